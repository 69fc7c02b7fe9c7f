// The SPI master and the serial flash behind it.
#include "debug.h"
#include "device.h"

// Bounds the wait for a page program. It counts status reads, not time, and each of them is a full
// transfer with its own polling.
constexpr ULONG FLASH_PROGRAM_STATUS_READS = 250;

// The first byte lands in the lowest bits: 0x11, 0x22, 0x33, 0x44 become 0x44332211. Flash
// commands put the opcode there and the address bytes above it.
static ULONG packWord(UCHAR b0, UCHAR b1, UCHAR b2, UCHAR b3) {
    return ULONG(b0) | ULONG(b1) << 8 | ULONG(b2) << 16 | ULONG(b3) << 24;
}

static ULONG packWord(const UCHAR* bytes) {
    return packWord(bytes[0], bytes[1], bytes[2], bytes[3]);
}

// One transfer: transmit word 1, then the control word that starts it.
static void spiSend(Device* device, ULONG word1, ULONG control) {
    // The data must be in place before the control write, since that write starts the transfer.
    device->writeRegister(SPI_TX_WORD1, word1);
    device->writeRegister(SPI_CTRL, control);
}

static void spiSend(Device* device, ULONG word1, ULONG word2, ULONG control) {
    device->writeRegister(SPI_TX_WORD1, word1);
    device->writeRegister(SPI_TX_WORD2, word2);
    device->writeRegister(SPI_CTRL, control);
}

namespace {
// The flash sequences are many transfers long: one at a time.
class SpiLock {
public:
    // Waits without a timeout, and the destructor gives the mutex back on every return path. A
    // kernel mutex may be taken again by the thread that owns it.
    explicit SpiLock(Device* device) : _device(device) {
        KeWaitForSingleObject(&_device->_spi_mutex, Executive, KernelMode, FALSE, NULL);
    }
    ~SpiLock() { KeReleaseMutex(&_device->_spi_mutex, FALSE); }
    SpiLock(const SpiLock&) = delete;
    SpiLock& operator=(const SpiLock&) = delete;

private:
    Device* _device;
};
}  // namespace

// Polls until the control register reports the last transfer done. It takes no lock itself; the
// functions below call it with theirs held. The limit is a number of register reads with no delay
// between them, so the real time depends on how fast the bus answers.
BOOLEAN spi_FlashCheck(Device* device, ULONG mode) {
    if (!device->registersUsable("spi_FlashCheck")) return FALSE;
    ULONG polls = mode == 1 ? 200 : mode == 2 ? 400 : 500;
    ULONG value = 0;
    for (ULONG i = 0; i < polls; ++i) {
        value = device->readRegister(SPI_CTRL);
        if ((value & SPI_CTRL_STATUS_MASK) == SPI_CTRL_DONE) return TRUE;
    }
    TRACE_ERROR("----------spi flash check error! %x", value);
    return FALSE;
}

// For callers that already hold the SPI lock. TRUE says that the command transfer finished; the
// flash's own status is not read back.
static BOOLEAN writeEnable(Device* device) {
    spiSend(device, FLASH_WRITE_ENABLE, SPI_CTRL_COMMAND);
    if (!spi_FlashCheck(device, 1)) {
        TRACE_ERROR(" spi_WriteEnable error!");
        return FALSE;
    }
    return TRUE;
}

void spi_WriteEnable(Device* device) {
    SpiLock lock(device);
    if (!device->registersUsable("spi_WriteEnable")) return;
    writeEnable(device);
}

void spi_WriteDisable(Device* device) {
    SpiLock lock(device);
    if (!device->registersUsable("spi_WriteDisable")) return;
    spiSend(device, FLASH_WRITE_DISABLE, SPI_CTRL_COMMAND);
    if (!spi_FlashCheck(device, 1)) TRACE_ERROR(" spi_WriteDisable error!");
}

BOOLEAN spi_GetFlashID(Device* device, PUCHAR id) {
    SpiLock lock(device);
    if (!device->registersUsable("spi_GetFlashID")) return FALSE;
    device->writeRegister(SPI_RX_WORD, 1);
    // A flash in deep power-down ignores other commands, so it is woken before its ID is asked
    // for.
    spiSend(device, FLASH_RELEASE_POWER_DOWN, SPI_CTRL_COMMAND);
    if (!spi_FlashCheck(device, 1)) {
        TRACE_ERROR(" spi_GetFlashID error 00 !");
        return FALSE;
    }
    spiSend(device, FLASH_READ_ID, SPI_CTRL_READ_ID);
    if (!spi_FlashCheck(device, 1)) {
        TRACE_ERROR(" spi read ID error!");
        return FALSE;
    }
    ULONG value = device->readRegister(SPI_RX_WORD);
    id[0] = UCHAR(value);
    id[1] = UCHAR(value >> 8);
    id[2] = UCHAR(value >> 16);
    return TRUE;
}

// TRUE means the erase command was issued, not that the flash is blank. The caller has to poll
// spi_ReadStatus before the next flash command.
BOOLEAN spi_ChipErase(Device* device) {
    SpiLock lock(device);
    if (!device->registersUsable("spi_ChipErase")) return FALSE;
    writeEnable(device);
    spiSend(device, FLASH_CHIP_ERASE, SPI_CTRL_COMMAND);
    // The erase goes on inside the flash; the status tells when it is done.
    Device::delayMs(1);
    return TRUE;
}

// TRUE means the flash is idle. FALSE stands for a busy flash and also for a device that is not
// started, so a polling loop needs its own limit.
BOOLEAN spi_ReadStatus(Device* device) {
    SpiLock lock(device);
    if (!device->registersUsable("spi_ReadStatus")) return FALSE;
    spiSend(device, FLASH_READ_STATUS, SPI_CTRL_READ_STATUS);
    Device::delayMs(2);
    ULONG status = device->readRegister(SPI_RX_WORD) & 0xFF;
    TRACE_INFO("read status register: %x", status);
    return (status & FLASH_STATUS_BUSY) == 0;
}

// Returns 1 on success and 0 on failure, not an NTSTATUS. On failure value is left untouched.
LONG spi_read32bit(Device* device, const UCHAR* address, PULONG value) {
    SpiLock lock(device);
    if (!device->registersUsable("spi_read32bit")) return 0;
    spiSend(device, packWord(FLASH_READ, address[0], address[1], address[2]), SPI_CTRL_READ_DATA);
    if (!spi_FlashCheck(device, 2)) {
        TRACE_ERROR(" spi_read32bit error!");
        return 0;
    }
    *value = device->readRegister(SPI_RX_WORD);
    return 1;
}

// Programs a whole page despite the name: data must hold 256 bytes, sent as 4 with the command, 31
// times 8, and 4 at the end. Returns 1 only once the flash reports that it is no longer busy.
LONG spi_Write32bit(Device* device, const UCHAR* address, const UCHAR* data) {
    SpiLock lock(device);
    if (!device->registersUsable("spi_Write32bit")) return 0;
    // Without the write-enable latch the flash ignores the program and then
    // reads "not busy": that must not pass for a programmed page.
    if (!writeEnable(device)) return 0;

    spiSend(device, packWord(FLASH_PAGE_PROGRAM, address[0], address[1], address[2]),
            packWord(data), SPI_CTRL_PROGRAM_FIRST);
    BOOLEAN ok = spi_FlashCheck(device, 2);
    for (ULONG i = 0; ok && i < 31; ++i) {
        // Pass 0 sends bytes 4 to 11 and pass 30 sends bytes 244 to 251, which leaves 252 to 255
        // for the last transfer.
        spiSend(device, packWord(data + 8 * i + 4), packWord(data + 8 * i + 8),
                SPI_CTRL_PROGRAM_MIDDLE);
        ok = spi_FlashCheck(device, 2);
    }
    // After a failed transfer the remaining ones are skipped, the closing one included.
    if (ok) {
        spiSend(device, packWord(data + 252), SPI_CTRL_PROGRAM_LAST);
        ok = spi_FlashCheck(device, 2);
    }
    if (!ok) {
        TRACE_ERROR(" spi_Write32bit 1 error!");
        return 0;
    }

    ULONG status = 0;
    for (ULONG i = 0; i < FLASH_PROGRAM_STATUS_READS; ++i) {
        // The status command is sent anew for each look, because the receive word holds only the
        // answer to the latest transfer.
        spiSend(device, FLASH_READ_STATUS, SPI_CTRL_READ_STATUS);
        if (!spi_FlashCheck(device, 1)) {
            TRACE_ERROR(" spi_Write32bit 2 error!");
            return 0;
        }
        status = device->readRegister(SPI_RX_WORD) & 0xFF;
        if ((status & FLASH_STATUS_BUSY) == 0) return 1;
    }
    TRACE_ERROR("write 16 bit-------------------------------------------------------- register: %x",
                status);
    return 0;
}
