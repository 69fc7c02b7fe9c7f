// The per-board object: the KS device's context.
#pragma once

#include <kstub/ks.h>
#include <kstub/wdm.h>

#include "regs.h"

class BDATuner;
class TSOutputPinBase;
struct _KSPIN;
struct TSCaptureDescriptors;

constexpr ULONG DEVICE_BAR_COUNT = 7;
constexpr ULONG PCI_CONFIG_SIZE = 256;
constexpr ULONG BDA_TUNER_COUNT = 8;

// Values of Device::_power_state.
constexpr ULONG DEVICE_POWER_D0 = 1;
constexpr ULONG DEVICE_POWER_D3 = 4;

// DMA common buffer shared by the eight TS channels, one slice each.
constexpr ULONG COMMON_BUFFER_SIZE = 0x400000;
static_assert(TS_CHANNEL_COUNT * TS_DMA_CHANNEL_SIZE <= COMMON_BUFFER_SIZE, "slices fit");

// A channel's ring of transport-stream data: a 16-byte header, then the data area.
struct TSRingBuffer {
    ULONG size;
    ULONG read;
    ULONG write;
    ULONG spare;
    PUCHAR data() { return reinterpret_cast<PUCHAR>(this + 1); }
};
static_assert(sizeof(TSRingBuffer) == 16, "ring header");
constexpr ULONG TS_RING_SIZE = 0x100000;

// A frame of the capture output pin: two blocks, 512 packets.
constexpr ULONG TS_FRAME_SIZE = 0x17800;
static_assert(TS_FRAME_SIZE == 2 * TS_DMA_BLOCK_SIZE && TS_FRAME_SIZE == 512 * 188, "frame");

// Start of channel n's slice of the common buffer.
constexpr ULONG TS_SLICE_OFFSET(ULONG n) {
    return n * TS_DMA_CHANNEL_SIZE;
}

// One transport-stream channel as its DPC and its output pin share it.
struct TSChannelSlot {
    struct _KSPIN* pin;
    UCHAR running;
    // The next block of the slice to append to the ring. The DPC is queued
    // once however many blocks finished before it runs, so it appends every
    // block from here up to the one being written.
    UCHAR next_block;
    // Blocks dropped because the ring was full, since the device was added.
    ULONG dropped_blocks;
    // Blocks dropped since the ring last accepted one (0: not dropping).
    ULONG dropping;
    // Its registers may be touched: set by the hardware start, cleared by
    // the stop before anything goes away; both under the channel's lock.
    UCHAR usable;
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
    static NTSTATUS dispatchStart(PKSDEVICE ksDevice, PIRP irp, PCM_RESOURCE_LIST translated,
                                  PCM_RESOURCE_LIST untranslated);
    static void dispatchPnpStop(PKSDEVICE ksDevice, PIRP irp);
    static NTSTATUS dispatchQueryPower(PKSDEVICE ksDevice, PIRP irp, DEVICE_POWER_STATE to,
                                       DEVICE_POWER_STATE from, SYSTEM_POWER_STATE systemTo,
                                       SYSTEM_POWER_STATE systemFrom, POWER_ACTION action);
    static void dispatchSetPower(PKSDEVICE ksDevice, PIRP irp, DEVICE_POWER_STATE to,
                                 DEVICE_POWER_STATE from);
    static NTSTATUS dispatchQueryInterface(PKSDEVICE ksDevice, PIRP irp);

    // Start: the hardware, the eight channels of the EEPROM's tuner type,
    // the sixteen filter factories, then the front ends powered up.
    NTSTATUS init(PCM_RESOURCE_LIST translatedResources);
    NTSTATUS createTuners();
    NTSTATUS createFilterFactories();
    // Re-creates the eight channels with another tuner type; the capture
    // factories stay. Only on a started device.
    NTSTATUS changeTunerType(UCHAR tunerType);
    // The interfaces the device offers itself: none.
    NTSTATUS queryInterface(PIRP irp);

    BDATuner* getBDATuner1() { return _p_bda_tuner[0]; }
    BDATuner* getBDATuner2() { return _p_bda_tuner[1]; }
    BDATuner* getBDATuner3() { return _p_bda_tuner[2]; }
    BDATuner* getBDATuner4() { return _p_bda_tuner[3]; }
    BDATuner* getBDATuner5() { return _p_bda_tuner[4]; }
    BDATuner* getBDATuner6() { return _p_bda_tuner[5]; }
    BDATuner* getBDATuner7() { return _p_bda_tuner[6]; }
    BDATuner* getBDATuner8() { return _p_bda_tuner[7]; }
    // The BDATuner of channel 1..8 with a reference taken for the caller,
    // or NULL; the caller releases it.
    BDATuner* referenceBDATuner(ULONG channel);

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

    // Interrupt, DPCs and DMA.
    static BOOLEAN isr(PKINTERRUPT interrupt, PVOID context);
    static KDEFERRED_ROUTINE i2cDpc0, i2cDpc1, i2cDpc2, i2cDpc3;
    static KDEFERRED_ROUTINE tsDpc0, tsDpc1, tsDpc2, tsDpc3, tsDpc4, tsDpc5, tsDpc6, tsDpc7;
    static void rearmDMA(Device* device);

    // The channels' rings, filled and emptied by their DPCs under the channel's spin lock.
    static BOOLEAN ringWrite(Device* device, TSRingBuffer* ring, const UCHAR* source, ULONG length);
    static ULONG ringFill(Device* device, TSRingBuffer* ring);
    static BOOLEAN ringRead(Device* device, TSRingBuffer* ring, PUCHAR destination, ULONG length);
    // At most one frame from the ring into the pin's leading edge.
    static void deliverTSFrame(Device* device, TSRingBuffer* ring, struct _KSPIN* pin);

    // Capture filter factory of TS channel n (0..7), on this board's own copy
    // of the channel's descriptor with the board id in the input pin's medium.
    NTSTATUS createCaptureFilterFactory(ULONG channel);
    // Stop: releases what a start, or a start that failed half-way, holds.
    void unInit();

    // I2C, all transfers under _i2c_mutex.
    static NTSTATUS IICReadLocked(Device* device, ULONG masterBase, UCHAR chipAddress, UCHAR reg,
                                  PUCHAR buffer, UCHAR length);
    static NTSTATUS IICWriteLocked(Device* device, ULONG masterBase, UCHAR chipAddress, UCHAR value,
                                   const UCHAR* data, UCHAR length);
    static LONG DVB_SET_DemodReset(Device* device, UCHAR resetRegister);
    static void lockI2C(Device* device);
    static void unlockI2C(Device* device);

    // BAR 0 holds the mapped register range.
    BOOLEAN registersMapped() const;
    // The I2C, SPI and reset paths may touch registers: the hardware start
    // has programmed the board, the stop has not begun, BAR 0 is mapped.
    // Read under _i2c_mutex or _spi_mutex, which the stop passes through
    // when it clears it. A refusal prints "<who>: device not started".
    BOOLEAN registersUsable(const char* who) const;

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
    // Serialises the multi-transfer sequences of the SPI flash.
    KMUTEX _spi_mutex;
    // See registersUsable.
    BOOLEAN _registers_usable;

    // This board's copies of the eight capture filter descriptors, held in the
    // KS device's bag; NULL until the first capture factory is created.
    TSCaptureDescriptors* _capture_descriptors;
    // The capture factories this start created, deleted again by the stop
    // (or by the failed start itself).
    PKSFILTERFACTORY _capture_factory[TS_CHANNEL_COUNT];
    // Guards the channel pointers against a filter that takes its
    // reference while a stop or a tuner-type change lets the channel go.
    KSPIN_LOCK _tuner_lock;

private:
    NTSTATUS createTunerSet(UCHAR tunerType, BDATuner* tuners[BDA_TUNER_COUNT]);
    NTSTATUS createTunerFilterFactories();
    void retireTuners();
    void deleteCaptureFilterFactories();
    void releaseTuners(BDATuner* tuners[BDA_TUNER_COUNT]);
    void installTuner(BDATuner* tuners[BDA_TUNER_COUNT], ULONG k, BDATuner* tuner);
    void powerUpTuners();

    volatile ULONG* registerPointer(RegisterAddress address);
    void initDpcsAndEvents();
    void setChannelState(ULONG channel, UCHAR running, UCHAR usable);
    void setRegistersUsable(BOOLEAN usable);
    void programDMAChannels();
    void i2cDpc(ULONG master);

    friend NTSTATUS InitializeHW(Device* device, PCM_RESOURCE_LIST translatedResources);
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

// Hardware half of the start.
NTSTATUS InitializeHW(Device* device, PCM_RESOURCE_LIST translatedResources);

// Transport-stream DMA of channel n: startTSn is called with the channel's
// output pin object and TS_DMA_BASE(n); stopTS takes any of the eight bases.
void startTS0(Device* device, TSOutputPinBase* pin, ULONG base);
void startTS1(Device* device, TSOutputPinBase* pin, ULONG base);
void startTS2(Device* device, TSOutputPinBase* pin, ULONG base);
void startTS3(Device* device, TSOutputPinBase* pin, ULONG base);
void startTS4(Device* device, TSOutputPinBase* pin, ULONG base);
void startTS5(Device* device, TSOutputPinBase* pin, ULONG base);
void startTS6(Device* device, TSOutputPinBase* pin, ULONG base);
void startTS7(Device* device, TSOutputPinBase* pin, ULONG base);
void stopTS(Device* device, ULONG base);
// A running channel goes on from the block its engine is writing now.
void resyncTSChannel(Device* device, ULONG n);

// I2C transfers, chunk by chunk. Master bases 0x4000, 0x5000, 0x6000, 0x7000;
// chip addresses in their 8-bit form.
BOOLEAN IICReadChunked(Device* device, ULONG masterBase, UCHAR chipAddress, const UCHAR* subAddress,
                       ULONG subAddressLength, PUCHAR buffer, UCHAR length);
BOOLEAN IICWriteChunked(Device* device, ULONG masterBase, UCHAR chipAddress, UCHAR length,
                        const UCHAR* data);
BOOLEAN IICReadSub(Device* device, ULONG masterBase, UCHAR chipAddress, const UCHAR* subAddress,
                   ULONG subAddressLength, PUCHAR buffer, UCHAR length);
BOOLEAN IICReadReg(Device* device, ULONG masterBase, UCHAR chipAddress, UCHAR reg, PUCHAR buffer,
                   UCHAR length);
BOOLEAN IICWriteTries(Device* device, ULONG masterBase, UCHAR chipAddress, UCHAR length,
                      const UCHAR* data);
void IICClearComplete(Device* device, ULONG masterBase);
BOOLEAN IICWaitComplete(Device* device, ULONG masterBase);
void IICSetSpeed(Device* device, ULONG masterBase, UCHAR speed);

// SPI flash.
BOOLEAN spi_FlashCheck(Device* device, ULONG mode);
void spi_WriteEnable(Device* device);
void spi_WriteDisable(Device* device);
BOOLEAN spi_GetFlashID(Device* device, PUCHAR id);
BOOLEAN spi_ChipErase(Device* device);
BOOLEAN spi_ReadStatus(Device* device);
LONG spi_read32bit(Device* device, const UCHAR* address, PULONG value);
LONG spi_Write32bit(Device* device, const UCHAR* address, const UCHAR* data);
constexpr ULONG SPI_PAGE_SIZE = 256;

// EEPROM: MAC address of channel k at 0x10 * k, tuner type at 0x94.
constexpr ULONG EEPROM_MASTER_BASE = 0x4000;
constexpr UCHAR EEPROM_CHIP_ADDRESS = 0xA0;
constexpr UCHAR EEPROM_TUNER_TYPE_OFFSET = 0x94;
constexpr UCHAR EEPROM_MAX_WRITE = 55;
constexpr UCHAR EEPROM_MAC_OFFSET(ULONG channel) {
    return UCHAR(0x10 * channel);
}

constexpr UCHAR TUNER_TYPE_DVBT = 1;
constexpr UCHAR TUNER_TYPE_DVBS = 2;
constexpr UCHAR TUNER_TYPE_DVBC = 4;
constexpr UCHAR TUNER_TYPE_ISDBT = 5;
constexpr UCHAR TUNER_TYPE_MCNS = 6;
constexpr UCHAR TUNER_TYPE_DVBC2 = 7;
// The type a start or a change makes of an EEPROM byte: the satellite type,
// 3 and unknown values run DVB-T/T2.
UCHAR mapTunerType(UCHAR tunerType);

// The MAC address property's record, as applications lay it out.
struct MACAddressRecord {
    ULONG nIndex;
    UCHAR writebytes[6];
    UCHAR readbytes[6];
};
static_assert(sizeof(MACAddressRecord) == 16, "MACAddressRecord is 16 bytes");
static_assert(offsetof(MACAddressRecord, nIndex) == 0, "nIndex at 0");
static_assert(offsetof(MACAddressRecord, writebytes) == 4, "writebytes at 4");
static_assert(offsetof(MACAddressRecord, readbytes) == 10, "readbytes at 10");

BOOLEAN IICWriteEEPROMN(Device* device, UCHAR offset, const UCHAR* data, UCHAR count);
BOOLEAN IICReadEEPROMN(Device* device, UCHAR offset, PUCHAR buffer, UCHAR count);
// Channels 1 to 8 have an address; the routines refuse any other index.
BOOLEAN MACAddressIndexValid(ULONG index);
// 1 when the address was read (set: written), 0 for a wrong index or a
// failed transfer.
LONG MACAddress_get(Device* device, MACAddressRecord* record);
LONG MACAddress_set(Device* device, MACAddressRecord* record);
BOOLEAN TunerType_get(Device* device, PUCHAR tunerType);
BOOLEAN TunerType_set(Device* device, UCHAR tunerType);
