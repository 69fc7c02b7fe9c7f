// Register map of BAR 0.
#pragma once

#include <kstub/wdm.h>

// Index of the BAR table entry in bits 28-31, byte offset in bits 0-27;
// every access is a 32-bit access at the offset rounded down to a multiple of 4.
typedef ULONG RegisterAddress;

constexpr ULONG REGISTER_BAR_SHIFT = 28;
constexpr ULONG REGISTER_OFFSET_MASK = 0x0FFFFFFC;

// Demodulator reset line of channel pair 0..3 (A/B, C/D, E/F, G/H); bit 0 low
// holds both demodulators of the pair in reset.
constexpr RegisterAddress DEMOD_RESET(ULONG pair) {
    return 0x00 + 4 * pair;
}
constexpr ULONG DEMOD_RESET_COUNT = 4;
constexpr ULONG DEMOD_RESET_RELEASE = 0x00000001;

// SPI master.
constexpr RegisterAddress SPI_CTRL = 0x10;
constexpr RegisterAddress SPI_TX_WORD1 = 0x14;
constexpr RegisterAddress SPI_TX_WORD2 = 0x18;
constexpr RegisterAddress SPI_RX_WORD = 0x1C;

// SPI_CTRL as written: flags in bits 0-7, the number of bytes to receive in
// bits 8-11 and to send in bits 12-15, bits 16-31 zero. Bytes go out of
// SPI_TX_WORD1, then SPI_TX_WORD2, lowest byte first; bytes received land in
// SPI_RX_WORD, lowest byte first.
constexpr ULONG SPI_CTRL_BEGIN = 0x80;    // select the flash
constexpr ULONG SPI_CTRL_END = 0x40;      // deselect after the transfer
constexpr ULONG SPI_CTRL_GO = 0x20;       // run the transfer
constexpr ULONG SPI_CTRL_RECEIVE = 0x10;  // receive phase after the bytes sent
constexpr ULONG SPI_CTRL_RX_COUNT_SHIFT = 8;
constexpr ULONG SPI_CTRL_TX_COUNT_SHIFT = 12;
constexpr ULONG SPI_CTRL_COUNT_MASK = 0xF;
// SPI_CTRL as read: bits 0-7 read 1 once the transfer is done.
constexpr ULONG SPI_CTRL_STATUS_MASK = 0xFF;
constexpr ULONG SPI_CTRL_DONE = 1;

constexpr ULONG spiControlWord(ULONG flags, ULONG sent, ULONG received) {
    return (sent & SPI_CTRL_COUNT_MASK) << SPI_CTRL_TX_COUNT_SHIFT |
           (received & SPI_CTRL_COUNT_MASK) << SPI_CTRL_RX_COUNT_SHIFT | (flags & 0xFF);
}

// The transfers the flash commands use.
// One opcode byte, nothing received: write enable and disable, release from
// power-down, chip erase.
constexpr ULONG SPI_CTRL_COMMAND =
    spiControlWord(SPI_CTRL_BEGIN | SPI_CTRL_END | SPI_CTRL_GO, 1, 0);
// Opcode, then the three identification bytes.
constexpr ULONG SPI_CTRL_READ_ID =
    spiControlWord(SPI_CTRL_BEGIN | SPI_CTRL_END | SPI_CTRL_GO | SPI_CTRL_RECEIVE, 1, 3);
// Opcode, then the status byte.
constexpr ULONG SPI_CTRL_READ_STATUS =
    spiControlWord(SPI_CTRL_BEGIN | SPI_CTRL_END | SPI_CTRL_GO | SPI_CTRL_RECEIVE, 1, 1);
// Opcode and three address bytes, then four data bytes.
constexpr ULONG SPI_CTRL_READ_DATA =
    spiControlWord(SPI_CTRL_BEGIN | SPI_CTRL_END | SPI_CTRL_GO | SPI_CTRL_RECEIVE, 4, 4);
// A page program is one selection over 33 transfers: opcode, address and
// four bytes; 31 times eight bytes; the last four bytes and the deselect.
constexpr ULONG SPI_CTRL_PROGRAM_FIRST = spiControlWord(SPI_CTRL_BEGIN | SPI_CTRL_GO, 8, 0);
constexpr ULONG SPI_CTRL_PROGRAM_MIDDLE = spiControlWord(SPI_CTRL_GO, 8, 0);
constexpr ULONG SPI_CTRL_PROGRAM_LAST = spiControlWord(SPI_CTRL_END | SPI_CTRL_GO, 4, 0);
static_assert(SPI_CTRL_COMMAND == 0x10E0, "command transfer");
static_assert(SPI_CTRL_READ_ID == 0x13F0, "identification transfer");
static_assert(SPI_CTRL_READ_STATUS == 0x11F0, "status transfer");
static_assert(SPI_CTRL_READ_DATA == 0x44F0, "read transfer");
static_assert(SPI_CTRL_PROGRAM_FIRST == 0x80A0, "first page program transfer");
static_assert(SPI_CTRL_PROGRAM_MIDDLE == 0x8020, "middle page program transfer");
static_assert(SPI_CTRL_PROGRAM_LAST == 0x4060, "last page program transfer");

// Serial flash opcodes.
constexpr UCHAR FLASH_WRITE_ENABLE = 0x06;
constexpr UCHAR FLASH_WRITE_DISABLE = 0x04;
constexpr UCHAR FLASH_RELEASE_POWER_DOWN = 0xAB;
constexpr UCHAR FLASH_READ_ID = 0x9F;
constexpr UCHAR FLASH_CHIP_ERASE = 0xC7;
constexpr UCHAR FLASH_READ_STATUS = 0x05;
constexpr UCHAR FLASH_READ = 0x03;
constexpr UCHAR FLASH_PAGE_PROGRAM = 0x02;
// Flash status register: bit 0 set while a write is in progress.
constexpr ULONG FLASH_STATUS_BUSY = 0x01;

// I2C master k (0..3) serves channel pair k; master 0 also reaches the EEPROM.
constexpr ULONG I2C_MASTER_COUNT = 4;
constexpr RegisterAddress I2C_MASTER_BASE(ULONG k) {
    return 0x4000 + 0x1000 * k;
}
constexpr ULONG I2C_COMMAND_STATUS = 0x0;
constexpr ULONG I2C_DATA = 0x4;
constexpr ULONG I2C_SPEED = 0x8;

// The command word of one chunk, byte 0 lowest. Byte 0: start with the
// address, one or two sub-address bytes follow, stop after this chunk, and
// in bits 0-3 the number of bytes the chunk moves. Byte 1: the chip address
// with the direction in bit 0. Bytes 2 and 3: the sub-address bytes of a
// read, or the first two data bytes of a write (the data word carries the
// other four).
constexpr ULONG I2C_CMD_START = 0x80;
constexpr ULONG I2C_CMD_STOP = 0x40;
constexpr ULONG I2C_CMD_SUBADDRESS_2 = 0x20;
constexpr ULONG I2C_CMD_SUBADDRESS_1 = 0x10;
constexpr ULONG I2C_CMD_COUNT_MASK = 0x0F;
constexpr ULONG I2C_CMD_ADDRESS_SHIFT = 8;
constexpr ULONG I2C_CMD_BYTE2_SHIFT = 16;
constexpr ULONG I2C_CMD_BYTE3_SHIFT = 24;
constexpr UCHAR I2C_ADDRESS_READ = 0x01;
// At most four bytes received or six sent per chunk.
constexpr ULONG I2C_READ_CHUNK = 4;
constexpr ULONG I2C_WRITE_CHUNK = 6;
// The status word as read: its low byte is 1 once the chunk the master is
// working on has completed, and only then.
constexpr ULONG I2C_STATUS_MASK = 0xFF;
constexpr ULONG I2C_STATUS_DONE = 1;

// Byte 0 of a read chunk: the first carries the start and the sub-address
// flag; the last carries the stop.
constexpr UCHAR i2cReadCommand(bool first, ULONG subAddressLength, bool last, ULONG count) {
    return UCHAR((first ? I2C_CMD_START : 0) |
                 (!first                  ? 0
                  : subAddressLength == 1 ? I2C_CMD_SUBADDRESS_1
                  : subAddressLength == 2 ? I2C_CMD_SUBADDRESS_2
                                          : 0) |
                 (last ? I2C_CMD_STOP : 0) | (count & I2C_CMD_COUNT_MASK));
}
// Byte 0 of a write chunk.
constexpr UCHAR i2cWriteCommand(bool first, bool last, ULONG count) {
    return UCHAR((first ? I2C_CMD_START : 0) | (last ? I2C_CMD_STOP : 0) |
                 (count & I2C_CMD_COUNT_MASK));
}
static_assert(i2cReadCommand(true, 1, true, 2) == 0xD2, "2-byte read of a one-byte register");
static_assert(i2cReadCommand(false, 1, false, I2C_READ_CHUNK) == 0x04, "later read chunk");
static_assert(i2cReadCommand(false, 1, true, I2C_READ_CHUNK) == 0x44, "last read chunk");
static_assert(i2cWriteCommand(true, true, 6) == 0xC6, "6-byte write");
static_assert(i2cWriteCommand(true, false, 1) == 0x81, "first chunk of a 7-byte write");
static_assert(i2cWriteCommand(true, false, 6) == 0x86, "first chunk of a 12-byte write");
static_assert(i2cWriteCommand(false, false, I2C_WRITE_CHUNK) == 0x06, "later write chunk");
static_assert(i2cWriteCommand(false, true, I2C_WRITE_CHUNK) == 0x46, "last write chunk");

// Transport-stream DMA channel n (0..7): 0x8000, 0x9000, 0xA000, 0xB000,
// then 0x8800, 0x9800, 0xA800, 0xB800.
constexpr ULONG TS_CHANNEL_COUNT = 8;
constexpr RegisterAddress TS_DMA_BASE(ULONG n) {
    return 0x8000 + 0x1000 * (n % 4) + 0x800 * (n / 4);
}
constexpr ULONG TS_DMA_CONTROL = 0x0;
constexpr ULONG TS_DMA_REGION_SIZE = 0x4;
constexpr ULONG TS_DMA_ADDRESS_HIGH = 0x8;
constexpr ULONG TS_DMA_ADDRESS_LOW = 0xC;
constexpr ULONG TS_DMA_BLOCK_SIZE_REG = 0x10;

constexpr ULONG TS_DMA_START = 1;
constexpr ULONG TS_DMA_STOP = 0;
constexpr ULONG TS_DMA_BLOCK_INDEX_MASK = 0x7;

// Slice of the common buffer per channel and the block the board writes at a time.
constexpr ULONG TS_DMA_CHANNEL_SIZE = 0x5E000;
constexpr ULONG TS_DMA_BLOCK_SIZE = 0xBC00;
constexpr ULONG TS_DMA_BLOCKS_PER_CHANNEL = TS_DMA_CHANNEL_SIZE / TS_DMA_BLOCK_SIZE;
static_assert(TS_DMA_BLOCKS_PER_CHANNEL == 8, "eight blocks per channel slice");

// Interrupt status: bits 0-3 I2C masters 0-3, bits 4-11 TS channels 0-7;
// acknowledged by writing back the value read.
constexpr RegisterAddress INT_STATUS = 0xC000;
constexpr RegisterAddress INT_ENABLE = 0xC004;
constexpr RegisterAddress DMA4_MASK = 0xC008;
// Written 1 together with the enables; nothing else is known of them.
constexpr RegisterAddress INT_AUX_C00C = 0xC00C;
constexpr RegisterAddress INT_AUX_C010 = 0xC010;
constexpr RegisterAddress INT_AUX_C014 = 0xC014;
constexpr RegisterAddress TS_INT_ENABLE(ULONG n) {
    return 0xC018 + 4 * n;
}

// INT_STATUS: bit k for I2C master k, bit 4 + n for TS channel n; bits
// 12-31 are not the board's sources.
constexpr ULONG INT_I2C_SHIFT = 0;
constexpr ULONG INT_TS_SHIFT = 4;
constexpr ULONG INT_STATUS_I2C(ULONG k) {
    return 1u << (INT_I2C_SHIFT + k);
}
constexpr ULONG INT_STATUS_TS(ULONG n) {
    return 1u << (INT_TS_SHIFT + n);
}
constexpr ULONG INT_SOURCES_MASK = 0x00000FFF;
static_assert(INT_STATUS_I2C(0) == 0x001 && INT_STATUS_I2C(3) == 0x008, "I2C bits 0-3");
static_assert(INT_STATUS_TS(0) == 0x010 && INT_STATUS_TS(7) == 0x800, "TS bits 4-11");
static_assert((INT_STATUS_I2C(0) | INT_STATUS_I2C(1) | INT_STATUS_I2C(2) | INT_STATUS_I2C(3) |
               INT_STATUS_TS(0) | INT_STATUS_TS(1) | INT_STATUS_TS(2) | INT_STATUS_TS(3) |
               INT_STATUS_TS(4) | INT_STATUS_TS(5) | INT_STATUS_TS(6) | INT_STATUS_TS(7)) ==
                  INT_SOURCES_MASK,
              "bits 0-11 are the twelve sources");
// INT_ENABLE and TS_INT_ENABLE n: 1 on, 0 off.
constexpr ULONG INT_ENABLE_ON = 1;
constexpr ULONG INT_ENABLE_OFF = 0;
// A register of a board that has gone from the bus reads all ones.
constexpr ULONG REGISTER_GONE = 0xFFFFFFFF;

// The highest register the driver touches is TS_INT_ENABLE(7) at 0xC034.
constexpr ULONG BAR0_MINIMUM_LENGTH = TS_INT_ENABLE(TS_CHANNEL_COUNT - 1) + 4;
static_assert(BAR0_MINIMUM_LENGTH == 0xC038, "register range of BAR 0");
static_assert(TS_DMA_BASE(4) == 0x8800 && TS_DMA_BASE(7) == 0xB800, "TS DMA channel bases");
