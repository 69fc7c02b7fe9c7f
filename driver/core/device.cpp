/*
 * Ties a Device to its KS device through the Context pointer: dispatchCreate stores it,
 * getDeviceFromIrp finds it again from an IRP's filter, and dispatchRemove deletes it. The
 * constructor only sets an idle state and touches no hardware. The waits and the channel-change
 * notices use no fields.
 */
#include "device.h"

#include "debug.h"
#include "memory.h"

Device::Device(PKSDEVICE ksDevice) {
    // Pool memory arrives with junk in it; start every field from zero.
    RtlZeroMemory((void*)this, sizeof(*this));
    TraceRoutine trace("Device::Device");

    // Fields not set below, such as _registers_usable and _capture_descriptors, rely on the
    // zeroing for FALSE and NULL. A virtual function in Device would have its table pointer wiped
    // by it.
    _next_device_object = ksDevice->NextDeviceObject;
    for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) {
        _ts_channel[n].pin = NULL;
        _ts_channel[n].running = 0;
        _ring[n] = NULL;
        _ts_spin_lock[n] = 0;
    }
    _ks_device = ksDevice;
    _board_id = 0;
    _started = FALSE;
    _power_state = DEVICE_POWER_D0;
    for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) _p_bda_tuner[k] = NULL;
    _dma_adapter = NULL;
    _common_buffer_virtual = NULL;
    _interrupt_object = NULL;
    KeInitializeMutex(&_i2c_mutex, 0);
    KeInitializeMutex(&_spi_mutex, 0);
}

Device::~Device() {}

NTSTATUS Device::dispatchCreate(PKSDEVICE ksDevice) {
    TraceRoutine trace("Device::dispatchCreate");
    Device* device = new Device(ksDevice);
    // Stored before the test, so after a failed allocation Context is NULL.
    ksDevice->Context = device;
    return device != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void Device::dispatchRemove(PKSDEVICE ksDevice, PIRP irp) {
    TRACE_INFO("Device::dispatchRemove ");
    delete static_cast<Device*>(ksDevice->Context);
    // Cleared so that getDeviceFromIrp returns NULL instead of a freed object.
    ksDevice->Context = NULL;
}

Device* getDeviceFromIrp(PIRP irp) {
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    if (filter == NULL) return NULL;
    PKSDEVICE ksDevice = KsGetDevice(filter);
    if (ksDevice == NULL) return NULL;
    return static_cast<Device*>(ksDevice->Context);
}

LONG Device::delayMs(ULONG milliseconds) {
    ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    LARGE_INTEGER interval;
    // A negative interval is relative to now, in units of 100 ns: 5 ms gives -50000. The cast
    // comes first, so the product is formed in 64 bits and a large ULONG cannot overflow it.
    interval.QuadPart = -(LONGLONG)milliseconds * 10000;
    NTSTATUS status = KeDelayExecutionThread(KernelMode, FALSE, &interval);
    if (status != STATUS_SUCCESS) TRACE_INFO("KeDelayExecutionThread terminated early!");
    return 1;
}

LONG Device::delayMsRaw(ULONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -(LONGLONG)milliseconds * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    return 1;
}

BOOLEAN Device::notifyTSPreChannelChange() {
    TRACE_INFO("Device::notifyTSPreChannelChange");
    return FALSE;
}

BOOLEAN Device::notifyTSPostChannelChange() {
    TRACE_INFO("Device::notifyTSPostChannelChange");
    return FALSE;
}
