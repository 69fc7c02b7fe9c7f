// Plug and Play start and stop, power, query-interface and the tuner-type
// change: what the device acquires for its channels and gives back.
#include "debug.h"
#include "device.h"
#include "memory.h"
#include "tuner/bdatuner.h"

static Device* deviceOf(PKSDEVICE ksDevice) {
    return static_cast<Device*>(ksDevice->Context);
}

NTSTATUS Device::dispatchStart(PKSDEVICE ksDevice, PIRP irp, PCM_RESOURCE_LIST translated,
                               PCM_RESOURCE_LIST untranslated) {
    ASSERT(irp);
    return deviceOf(ksDevice)->init(translated);
}

void Device::dispatchPnpStop(PKSDEVICE ksDevice, PIRP irp) {
    ASSERT(irp);
    TRACE_INFO("Device::dispatchPnpStop ");
    deviceOf(ksDevice)->unInit();
}

NTSTATUS Device::dispatchQueryPower(PKSDEVICE ksDevice, PIRP irp, DEVICE_POWER_STATE to,
                                    DEVICE_POWER_STATE from, SYSTEM_POWER_STATE systemTo,
                                    SYSTEM_POWER_STATE systemFrom, POWER_ACTION action) {
    if (to == PowerDeviceD0 || to == PowerDeviceD3) return STATUS_SUCCESS;
    return STATUS_NOT_SUPPORTED;
}

// D3 only records the state: the DMA channels and the interrupt stay as
// they are. Back in D0 the DMA channels are programmed again and the front
// ends powered up, as after a loss of power.
void Device::dispatchSetPower(PKSDEVICE ksDevice, PIRP irp, DEVICE_POWER_STATE to,
                              DEVICE_POWER_STATE from) {
    Device* device = deviceOf(ksDevice);
    if (to == from) return;
    switch (to) {
        case PowerDeviceD3:
            TRACE_INFO("dispatchSetPower:low power state");
            device->_power_state = DEVICE_POWER_D3;
            break;
        case PowerDeviceD0:
            device->_power_state = DEVICE_POWER_D0;
            if (device->_started) {
                rearmDMA(device);
                device->powerUpTuners();
            }
            break;
        default:
            TRACE_ERROR("%s unsupported device state requested", "Device::dispatchSetPower");
            break;
    }
}

NTSTATUS Device::dispatchQueryInterface(PKSDEVICE ksDevice, PIRP irp) {
    Device* device = deviceOf(ksDevice);
    if (!device->_started) return STATUS_DEVICE_NOT_READY;
    return device->queryInterface(irp);
}

// Not supported: the request goes on down the device stack.
NTSTATUS Device::queryInterface(PIRP irp) {
    return STATUS_NOT_SUPPORTED;
}

// ------------------------------------------------------------------ start

NTSTATUS Device::init(PCM_RESOURCE_LIST translatedResources) {
    TRACE_INFO("Device::init");
    if (_started) unInit();
    NTSTATUS status = InitializeHW(this, translatedResources);
    if (NT_SUCCESS(status)) status = createTuners();
    if (NT_SUCCESS(status)) status = createFilterFactories();
    if (!NT_SUCCESS(status)) {
        unInit();
        return status;
    }
    _started = TRUE;
    powerUpTuners();
    return STATUS_SUCCESS;
}

UCHAR mapTunerType(UCHAR tunerType) {
    if (tunerType == 0 || tunerType == TUNER_TYPE_DVBS || tunerType == 3 ||
        tunerType > TUNER_TYPE_DVBC2) {
        return TUNER_TYPE_DVBT;
    }
    return tunerType;
}

// Channels 1..8 of one tuner type into `tuners`; on a failure the ones made
// stay there for the caller to release.
NTSTATUS Device::createTunerSet(UCHAR tunerType, BDATuner* tuners[BDA_TUNER_COUNT]) {
    for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) {
        BDATuner* tuner = new BDATuner(this, _ks_device->PhysicalDeviceObject, k + 1, tunerType);
        if (tuner == NULL) return STATUS_INSUFFICIENT_RESOURCES;
        installTuner(tuners, k, tuner);
        if (tuner->createTunerDemodObj(_board_id) == 0) return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS Device::createTuners() {
    _board_id = getBoardId(_ks_device->PhysicalDeviceObject);
    UCHAR tunerType = TUNER_TYPE_DVBT;
    TunerType_get(this, &tunerType);
    return createTunerSet(mapTunerType(tunerType), _p_bda_tuner);
}

NTSTATUS Device::createFilterFactories() {
    for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) {
        NTSTATUS status = createCaptureFilterFactory(k);
        if (!NT_SUCCESS(status)) return status;
    }
    return createTunerFilterFactories();
}

NTSTATUS Device::createTunerFilterFactories() {
    for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) {
        if (_p_bda_tuner[k] == NULL) continue;
        NTSTATUS status = _p_bda_tuner[k]->createFilterFactories(_ks_device);
        if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
}

// No filter opens on the channels from here on: each deletes its factory.
// Filters already open keep theirs, and their channel, until they close.
void Device::retireTuners() {
    for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) {
        if (_p_bda_tuner[k] != NULL) _p_bda_tuner[k]->retire();
    }
}

void Device::deleteCaptureFilterFactories() {
    for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) {
        if (_capture_factory[n] == NULL) continue;
        KsDeleteFilterFactory(_capture_factory[n]);
        _capture_factory[n] = NULL;
    }
}

// The device's references go; a channel an open filter still uses lives
// on until that filter closes.
void Device::releaseTuners(BDATuner* tuners[BDA_TUNER_COUNT]) {
    for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) {
        BDATuner* tuner = tuners[k];
        if (tuner == NULL) continue;
        installTuner(tuners, k, NULL);
        tuner->release();
    }
}

// Under the lock the filters take their reference under.
void Device::installTuner(BDATuner* tuners[BDA_TUNER_COUNT], ULONG k, BDATuner* tuner) {
    KIRQL irql;
    KeAcquireSpinLock(&_tuner_lock, &irql);
    tuners[k] = tuner;
    KeReleaseSpinLock(&_tuner_lock, irql);
}

BDATuner* Device::referenceBDATuner(ULONG channel) {
    if (channel < 1 || channel > BDA_TUNER_COUNT) return NULL;
    KIRQL irql;
    KeAcquireSpinLock(&_tuner_lock, &irql);
    BDATuner* tuner = _p_bda_tuner[channel - 1];
    if (tuner != NULL) tuner->addRef();
    KeReleaseSpinLock(&_tuner_lock, irql);
    return tuner;
}

// Channel by channel, in order: the first of a pair takes the pair's
// demodulators out of reset. A front end that fails is only reported.
void Device::powerUpTuners() {
    for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) {
        if (_p_bda_tuner[k] != NULL) _p_bda_tuner[k]->powerUpThread();
    }
}

// ------------------------------------------------------------------ tuner type

// Runs from a property handler: the device mutex keeps it apart from the
// Plug and Play start, stop and power calls. A failed creation of the new
// channels leaves the old ones as they were.
NTSTATUS Device::changeTunerType(UCHAR tunerType) {
    TRACE_INFO("Device::changeTunerType");
    KsAcquireDevice(_ks_device);
    if (!_started) {
        KsReleaseDevice(_ks_device);
        return STATUS_DEVICE_NOT_READY;
    }
    BDATuner* fresh[BDA_TUNER_COUNT] = {};
    NTSTATUS status = createTunerSet(mapTunerType(tunerType), fresh);
    if (!NT_SUCCESS(status)) {
        releaseTuners(fresh);
        KsReleaseDevice(_ks_device);
        return status;
    }
    // The old channels' factories go before the new ones take their names.
    retireTuners();
    releaseTuners(_p_bda_tuner);
    for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) installTuner(_p_bda_tuner, k, fresh[k]);
    status = createTunerFilterFactories();
    if (!NT_SUCCESS(status)) {
        unInit();
        KsReleaseDevice(_ks_device);
        return status;
    }
    powerUpTuners();
    KsReleaseDevice(_ks_device);
    return STATUS_SUCCESS;
}
