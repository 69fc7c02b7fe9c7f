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
constexpr ULONG DEMOD_RESET_RELEASE = 0x00000001;

// SPI master.
constexpr RegisterAddress SPI_CTRL = 0x10;
constexpr RegisterAddress SPI_TX_WORD1 = 0x14;
constexpr RegisterAddress SPI_TX_WORD2 = 0x18;
constexpr RegisterAddress SPI_RX_WORD = 0x1C;

// I2C master k (0..3) serves channel pair k; master 0 also reaches the EEPROM.
constexpr ULONG I2C_MASTER_COUNT = 4;
constexpr RegisterAddress I2C_MASTER_BASE(ULONG k) {
    return 0x4000 + 0x1000 * k;
}
constexpr ULONG I2C_COMMAND_STATUS = 0x0;
constexpr ULONG I2C_DATA = 0x4;
constexpr ULONG I2C_SPEED = 0x8;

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

constexpr ULONG INT_I2C_SHIFT = 0;
constexpr ULONG INT_TS_SHIFT = 4;
constexpr ULONG INT_SOURCES_MASK = 0x00000FFF;

// The highest register the driver touches is TS_INT_ENABLE(7) at 0xC034.
constexpr ULONG BAR0_MINIMUM_LENGTH = TS_INT_ENABLE(TS_CHANNEL_COUNT - 1) + 4;
static_assert(BAR0_MINIMUM_LENGTH == 0xC038, "register range of BAR 0");
static_assert(TS_DMA_BASE(4) == 0x8800 && TS_DMA_BASE(7) == 0xB800, "TS DMA channel bases");
