// The per-board object: the KS device's context.
#pragma once

#include <kstub/ks.h>
#include <kstub/wdm.h>

#include "regs.h"

class BDATuner;
struct TSRingBuffer;
struct _KSPIN;

constexpr ULONG DEVICE_BAR_COUNT = 7;
constexpr ULONG PCI_CONFIG_SIZE = 256;
constexpr ULONG BDA_TUNER_COUNT = 8;

// Values of Device::_power_state.
constexpr ULONG DEVICE_POWER_D0 = 1;
constexpr ULONG DEVICE_POWER_D3 = 4;

// One transport-stream channel as its DPC and its output pin share it.
struct TSChannelSlot {
    struct _KSPIN* pin;
    UCHAR running;
};

// One port or memory range of the device.
struct DeviceBar {
    BOOLEAN present;
    BOOLEAN is_port;
    BOOLEAN needs_mapping;
    ULONG port_base;
    PVOID mapped_address;
    PHYSICAL_ADDRESS physical_start;
    ULONG length;
    USHORT flags;
    UCHAR type;
};

class Device {
public:
    explicit Device(PKSDEVICE ksDevice);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Device dispatch.
    static NTSTATUS dispatchCreate(PKSDEVICE ksDevice);
    static void dispatchRemove(PKSDEVICE ksDevice, PIRP irp);

    BDATuner* getBDATuner1() { return _p_bda_tuner[0]; }
    BDATuner* getBDATuner2() { return _p_bda_tuner[1]; }
    BDATuner* getBDATuner3() { return _p_bda_tuner[2]; }
    BDATuner* getBDATuner4() { return _p_bda_tuner[3]; }
    BDATuner* getBDATuner5() { return _p_bda_tuner[4]; }
    BDATuner* getBDATuner6() { return _p_bda_tuner[5]; }
    BDATuner* getBDATuner7() { return _p_bda_tuner[6]; }
    BDATuner* getBDATuner8() { return _p_bda_tuner[7]; }

    // PASSIVE_LEVEL wait; always 1.
    static LONG delayMs(ULONG milliseconds);
    // The same wait without the IRQL check and the message.
    static LONG delayMsRaw(ULONG milliseconds);

    // Around a tune; the channel's stream goes on.
    BOOLEAN notifyTSPreChannelChange();
    BOOLEAN notifyTSPostChannelChange();

    ULONG readRegister(RegisterAddress address);
    void writeRegister(RegisterAddress address, ULONG value);
    void readRegisterBuffer(RegisterAddress address, ULONG count, PULONG buffer);

    ULONG boardId() const { return _board_id; }

    // Fields, in this order.
    PDEVICE_OBJECT _next_device_object;
    TSChannelSlot _ts_channel[TS_CHANNEL_COUNT];
    TSRingBuffer* _ring[TS_CHANNEL_COUNT];
    KDPC _i2c_dpc[I2C_MASTER_COUNT];
    KDPC _ts_dpc[TS_CHANNEL_COUNT];
    KSPIN_LOCK _ts_spin_lock[TS_CHANNEL_COUNT];
    KMUTEX _i2c_mutex;
    PKSDEVICE _ks_device;
    ULONG _board_id;
    ULONG _started;
    ULONG _power_state;
    BDATuner* _p_bda_tuner[BDA_TUNER_COUNT];

    ULONG _bar_count;
    DeviceBar _bar[DEVICE_BAR_COUNT];
    ULONG _pci_config[PCI_CONFIG_SIZE / sizeof(ULONG)];

    PDMA_ADAPTER _dma_adapter;
    PHYSICAL_ADDRESS _common_buffer_logical;
    PVOID _common_buffer_virtual;
    ULONG _map_registers;
    BOOLEAN _dma_adapter_valid;
    ULONG _common_buffer_length;

    ULONG _bus_number;
    USHORT _device_number;
    USHORT _function_number;
    ULONG _ui_number;

    BOOLEAN _interrupt_present;
    ULONG _interrupt_vector;
    KIRQL _interrupt_irql;
    KINTERRUPT_MODE _interrupt_mode;
    KAFFINITY _interrupt_affinity;
    PKINTERRUPT _interrupt_object;

    KEVENT _i2c_event[I2C_MASTER_COUNT];

private:
    volatile ULONG* registerPointer(RegisterAddress address);
};

// The Device of the filter that an IRP belongs to, or NULL.
Device* getDeviceFromIrp(PIRP irp);

// PCI resources, configuration space and board id.
NTSTATUS RetrieveResources(Device* device, PCM_RESOURCE_LIST translatedResources);
void UnmapResources(Device* device);
NTSTATUS ReadWriteConfigSpace(Device* device, PDEVICE_OBJECT deviceObject, BOOLEAN write,
                              PVOID buffer, ULONG offset, ULONG length);
NTSTATUS getPCICfgRegs(Device* device);
ULONG getBoardId(PDEVICE_OBJECT physicalDeviceObject);
