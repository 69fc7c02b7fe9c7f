// Hardware start-up and teardown, the interrupt service routine and the DPCs.
#include "debug.h"
#include "device.h"
#include "memory.h"

static const ULONG INT_AUX_ENABLES[] = {INT_ENABLE, DMA4_MASK, INT_AUX_C00C, INT_AUX_C010,
                                        INT_AUX_C014};

void Device::initDpcsAndEvents() {
    static PKDEFERRED_ROUTINE const i2cRoutines[I2C_MASTER_COUNT] = {i2cDpc0, i2cDpc1, i2cDpc2,
                                                                     i2cDpc3};
    static PKDEFERRED_ROUTINE const tsRoutines[TS_CHANNEL_COUNT] = {tsDpc0, tsDpc1, tsDpc2, tsDpc3,
                                                                    tsDpc4, tsDpc5, tsDpc6, tsDpc7};
    for (ULONG k = 0; k < I2C_MASTER_COUNT; ++k) {
        KeInitializeEvent(&_i2c_event[k], NotificationEvent, FALSE);
        KeInitializeDpc(&_i2c_dpc[k], i2cRoutines[k], this);
    }
    for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) KeInitializeDpc(&_ts_dpc[n], tsRoutines[n], this);
    for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) _ts_spin_lock[n] = 0;
}

void Device::setChannelState(ULONG channel, UCHAR running, UCHAR usable) {
    KIRQL irql;
    KeAcquireSpinLock(&_ts_spin_lock[channel], &irql);
    _ts_channel[channel].running = running;
    _ts_channel[channel].usable = usable;
    KeReleaseSpinLock(&_ts_spin_lock[channel], irql);
}

// Written under _i2c_mutex; then the SPI mutex is passed once, so that an
// SPI sequence that saw the old value has ended and every later one sees
// the new value. Never both mutexes at once: nothing is taken under
// _i2c_mutex.
void Device::setRegistersUsable(BOOLEAN usable) {
    lockI2C(this);
    _registers_usable = usable;
    unlockI2C(this);
    KeWaitForSingleObject(&_spi_mutex, Executive, KernelMode, FALSE, NULL);
    KeReleaseMutex(&_spi_mutex, FALSE);
}

void Device::programDMAChannels() {
    for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) {
        RegisterAddress base = TS_DMA_BASE(n);
        writeRegister(base + TS_DMA_ADDRESS_HIGH, (ULONG)_common_buffer_logical.HighPart);
        writeRegister(base + TS_DMA_ADDRESS_LOW,
                      _common_buffer_logical.LowPart + n * TS_DMA_CHANNEL_SIZE);
        writeRegister(base + TS_DMA_REGION_SIZE, TS_DMA_CHANNEL_SIZE);
        writeRegister(base + TS_DMA_BLOCK_SIZE_REG, TS_DMA_BLOCK_SIZE);
    }
}

NTSTATUS InitializeHW(Device* device, PCM_RESOURCE_LIST translatedResources) {
    TRACE_INFO("enter InitializeHW");

    for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) {
        TSRingBuffer* ring = static_cast<TSRingBuffer*>(ExAllocatePoolWithTag(
            NonPagedPool, sizeof(TSRingBuffer) + TS_RING_SIZE, POOL_TAG_RING));
        if (ring == NULL) return STATUS_INSUFFICIENT_RESOURCES;
        ring->size = TS_RING_SIZE;
        ring->read = 0;
        ring->write = 0;
        ring->spare = 0;
        device->_ring[n] = ring;
    }

    NTSTATUS status = RetrieveResources(device, translatedResources);
    if (!NT_SUCCESS(status)) return status;
    if (device->_bar_count == 0) {
        TRACE_ERROR("ERROR! No memory (BARs) allocated to hardware!");
        UnmapResources(device);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    // The vector is shared and the board may still hold status bits from an
    // earlier run: everything the ISR can queue or a transfer can wait on is
    // ready before the interrupt is connected, and also when none is.
    device->initDpcsAndEvents();
    if (device->_interrupt_present) {
        TRACE_INFO("IoConnectInterrupt interrupt requested.!!!!!!!!!!!");
        status = IoConnectInterrupt(&device->_interrupt_object, Device::isr, device, NULL,
                                    device->_interrupt_vector, device->_interrupt_irql,
                                    device->_interrupt_irql, device->_interrupt_mode, TRUE,
                                    device->_interrupt_affinity, FALSE);
        if (!NT_SUCCESS(status)) {
            device->_interrupt_object = NULL;
            TRACE_ERROR("ERROR! IoConnectInterrupt failed!");
            return status;
        }
    } else {
        TRACE_INFO("No interrupt requested.");
    }

    device->writeRegister(INT_ENABLE, 0);
    for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) {
        device->writeRegister(TS_DMA_BASE(n) + TS_DMA_CONTROL, TS_DMA_STOP);
    }

    TRACE_INFO("calling IoGetDmaAdapter()");
    DEVICE_DESCRIPTION description;
    RtlZeroMemory(&description, sizeof(description));
    description.Version = DEVICE_DESCRIPTION_VERSION;
    description.Master = TRUE;
    description.ScatterGather = FALSE;
    description.Dma32BitAddresses = TRUE;
    description.InterfaceType = PCIBus;
    description.MaximumLength = COMMON_BUFFER_SIZE;
    device->_map_registers = 1024;
    device->_dma_adapter = IoGetDmaAdapter(device->_ks_device->PhysicalDeviceObject, &description,
                                           &device->_map_registers);
    if (device->_dma_adapter == NULL) {
        TRACE_ERROR("ERROR IoGetDmaAdapter");
        device->_dma_adapter_valid = FALSE;
        return STATUS_ADAPTER_HARDWARE_ERROR;
    }
    device->_dma_adapter_valid = TRUE;

    TRACE_INFO("calling AllocateCommonBuffer()");
    PHYSICAL_ADDRESS logical;
    logical.QuadPart = 0;
    PVOID buffer = device->_dma_adapter->DmaOperations->AllocateCommonBuffer(
        device->_dma_adapter, COMMON_BUFFER_SIZE, &logical, FALSE);
    if (buffer == NULL) {
        TRACE_ERROR("ERROR AllocateCommonBuffer");
        device->_dma_adapter_valid = FALSE;
        return STATUS_MEMORY_NOT_ALLOCATED;
    }
    device->_common_buffer_virtual = buffer;
    device->_common_buffer_logical = logical;
    TRACE_INFO("DMABuf physAdr=%x  ++  %x   kva=%p dmasize %d", (ULONG)logical.HighPart,
               logical.LowPart, buffer, (int)COMMON_BUFFER_SIZE);
    device->_common_buffer_length = COMMON_BUFFER_SIZE;
    RtlZeroMemory(buffer, COMMON_BUFFER_SIZE);

    device->programDMAChannels();

    getPCICfgRegs(device);

    PDEVICE_OBJECT pdo = device->_ks_device->PhysicalDeviceObject;
    ULONG value = 0;
    ULONG resultLength = 0;
    TRACE_INFO("Calling IoGetDeviceProperty(BusNum).");
    status =
        IoGetDeviceProperty(pdo, DevicePropertyBusNumber, sizeof(ULONG), &value, &resultLength);
    if (NT_SUCCESS(status)) {
        TRACE_INFO("retLen=%d  BusNum=%x", (int)resultLength, value);
        device->_bus_number = value;
    } else {
        TRACE_INFO("FAILED!");
    }
    TRACE_INFO("Calling IoGetDeviceProperty(Dev/Func)");
    status = IoGetDeviceProperty(pdo, DevicePropertyAddress, sizeof(ULONG), &value, &resultLength);
    if (NT_SUCCESS(status)) {
        device->_device_number = (USHORT)(value >> 16);
        device->_function_number = (USHORT)(value & 0xFFFF);
        TRACE_INFO("retLen=%d  Dev=%x  Func=%x", (int)resultLength, device->_device_number,
                   device->_function_number);
    } else {
        TRACE_INFO("FAILED!");
    }
    TRACE_INFO("Calling IoGetDeviceProperty(UINumber)");
    status = IoGetDeviceProperty(pdo, DevicePropertyUINumber, sizeof(ULONG), &value, &resultLength);
    if (NT_SUCCESS(status)) {
        TRACE_INFO("retLen=%d  UINum=%x", (int)resultLength, value);
        device->_ui_number = value;
    } else {
        TRACE_INFO("FAILED!");
    }

    // The board is programmed: from here its registers are in use.
    for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) device->setChannelState(n, 0, 1);
    device->setRegistersUsable(TRUE);

    for (ULONG r : INT_AUX_ENABLES) device->writeRegister(r, 1);

    for (ULONG k = 0; k < I2C_MASTER_COUNT; ++k) IICSetSpeed(device, I2C_MASTER_BASE(k), 18);

    TRACE_INFO("exit InitializeHW (%x)", 0);
    return STATUS_SUCCESS;
}

BOOLEAN Device::isr(PKINTERRUPT interrupt, PVOID context) {
    Device* device = static_cast<Device*>(context);
    ULONG status = 0;
    device->readRegisterBuffer(INT_STATUS, 1, &status);
    device->writeRegister(INT_STATUS, status);

    // All ones is what a board that has gone from the bus reads.
    if (status == REGISTER_GONE || (status & INT_SOURCES_MASK) == 0) {
        device->writeRegister(INT_ENABLE, INT_ENABLE_ON);
        return FALSE;
    }
    for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) {
        if (status & INT_STATUS_TS(n)) KeInsertQueueDpc(&device->_ts_dpc[n], NULL, NULL);
    }
    for (ULONG k = I2C_MASTER_COUNT; k-- > 0;) {
        if (status & INT_STATUS_I2C(k)) KeInsertQueueDpc(&device->_i2c_dpc[k], NULL, NULL);
    }
    device->writeRegister(INT_ENABLE, INT_ENABLE_ON);
    return TRUE;
}

void Device::i2cDpc(ULONG master) {
    ULONG status = 0;
    readRegisterBuffer(I2C_MASTER_BASE(master) + I2C_COMMAND_STATUS, 1, &status);
    KeSetEvent(&_i2c_event[master], 0, FALSE);
}

void Device::i2cDpc0(PKDPC, PVOID context, PVOID, PVOID) {
    static_cast<Device*>(context)->i2cDpc(0);
}
void Device::i2cDpc1(PKDPC, PVOID context, PVOID, PVOID) {
    static_cast<Device*>(context)->i2cDpc(1);
}
void Device::i2cDpc2(PKDPC, PVOID context, PVOID, PVOID) {
    static_cast<Device*>(context)->i2cDpc(2);
}
void Device::i2cDpc3(PKDPC, PVOID context, PVOID, PVOID) {
    static_cast<Device*>(context)->i2cDpc(3);
}

void Device::rearmDMA(Device* device) {
    if (device->_common_buffer_virtual == NULL) return;
    RtlZeroMemory(device->_common_buffer_virtual, device->_common_buffer_length);
    device->programDMAChannels();
    for (ULONG r : INT_AUX_ENABLES) device->writeRegister(r, 1);
    // The zeroed blocks are no stream: a running channel goes on from the
    // block its engine is writing now.
    for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) resyncTSChannel(device, n);
}

void Device::unInit() {
    TraceRoutine trace("Device::unInit");
    // No filter of this start is opened from here on; those open keep
    // their factory until they close.
    retireTuners();
    deleteCaptureFilterFactories();
    // No path touches a register after this: transfers in progress end
    // first, and each channel is marked under its lock.
    setRegistersUsable(FALSE);
    for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) setChannelState(n, 0, 0);

    // After a start that failed before the registers were mapped there is
    // nothing to switch off.
    if (registersMapped()) {
        writeRegister(INT_ENABLE, INT_ENABLE_OFF);
        TRACE_INFO("unInit enbale INTERRUPT");
        for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) {
            writeRegister(TS_DMA_BASE(n) + TS_DMA_CONTROL, TS_DMA_STOP);
        }
    }

    releaseTuners(_p_bda_tuner);

    if (_interrupt_object != NULL) {
        TRACE_INFO("calling IoDisconnectInterrupt()");
        IoDisconnectInterrupt(_interrupt_object);
        _interrupt_object = NULL;
        _interrupt_present = FALSE;
    }
    // A DPC the last interrupt queued reads registers and fills rings: let
    // it finish before either goes away.
    KeFlushQueuedDpcs();
    // An interrupt of another device on the shared line, or stale status
    // bits, may have run the ISR after the first write, and the ISR enables
    // the board interrupt: no ISR is connected any more to answer it.
    if (registersMapped()) writeRegister(INT_ENABLE, INT_ENABLE_OFF);

    UnmapResources(this);

    if (_common_buffer_virtual != NULL) {
        TRACE_INFO("FreeCommonBuffer!!!!");
        _dma_adapter->DmaOperations->FreeCommonBuffer(_dma_adapter, _common_buffer_length,
                                                      _common_buffer_logical,
                                                      _common_buffer_virtual, FALSE);
        _common_buffer_virtual = NULL;
        _common_buffer_logical.QuadPart = 0;
        _common_buffer_length = 0;
    }

    for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) {
        KIRQL irql;
        KeAcquireSpinLock(&_ts_spin_lock[n], &irql);
        TSRingBuffer* ring = _ring[n];
        _ring[n] = NULL;
        KeReleaseSpinLock(&_ts_spin_lock[n], irql);
        if (ring != NULL) ExFreePoolWithTag(ring, POOL_TAG_RING);
    }

    TRACE_INFO("calling PutDmaAdapter()");
    if (_dma_adapter != NULL) {
        _dma_adapter->DmaOperations->PutDmaAdapter(_dma_adapter);
        _dma_adapter = NULL;
        _dma_adapter_valid = FALSE;
    }

    _started = FALSE;
}
