// The register map of BAR 0, described once: offsets, fields and a table of
// every register with its name, access and the role it plays on the board.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vqx {
namespace reg {

constexpr uint32_t kBar0Size = 0x10000;
constexpr uint32_t kWords = kBar0Size / 4;

// A field of a 32-bit register.
template <unsigned Lsb, unsigned Width>
struct Field {
    static_assert(Width >= 1 && Lsb + Width <= 32, "field outside the word");
    static constexpr uint32_t kLsb = Lsb;
    static constexpr uint32_t kMask = (Width == 32 ? 0xFFFFFFFFu : ((1u << (Width % 32)) - 1u))
                                      << Lsb;
    static constexpr uint32_t get(uint32_t word) { return (word & kMask) >> Lsb; }
    static constexpr uint32_t make(uint32_t value) { return (value << Lsb) & kMask; }
    static constexpr bool test(uint32_t word) { return (word & kMask) != 0; }
};
template <unsigned Bit>
using Flag = Field<Bit, 1>;

// Demodulator reset lines, one register per channel pair (A/B, C/D, E/F, G/H).
constexpr unsigned kResetPairs = 4;
constexpr uint32_t DEMOD_RESET(unsigned pair) {
    return 0x00 + 4 * pair;
}
namespace demod_reset {
using Release = Flag<0>;  // 0 = the pair's demodulators are held in reset
}

// SPI master.
constexpr uint32_t SPI_CTRL = 0x10;
constexpr uint32_t SPI_TX1 = 0x14;
constexpr uint32_t SPI_TX2 = 0x18;
constexpr uint32_t SPI_RX = 0x1C;
namespace spi_ctrl {
using Flags = Field<0, 8>;
using Receive = Flag<4>;  // receive phase after the bytes sent
using Go = Flag<5>;
using End = Flag<6>;    // deselect after the transfer
using Begin = Flag<7>;  // select before the transfer
using RxCount = Field<8, 4>;
using TxCount = Field<12, 4>;
constexpr uint32_t kDone = 1;  // low byte read when the transfer is done
}  // namespace spi_ctrl

// I2C masters, one per channel pair; master 0 also reaches the EEPROM.
constexpr unsigned kI2cMasters = 4;
constexpr uint32_t I2C_MASTER_BASE(unsigned k) {
    return 0x4000 + 0x1000 * k;
}
constexpr uint32_t I2C_COMMAND = 0x0;  // command word (write) / status (read)
constexpr uint32_t I2C_DATA = 0x4;     // bytes 4-7 of a write chunk / bytes received
constexpr uint32_t I2C_SPEED = 0x8;
namespace i2c_cmd {
using Count = Field<0, 4>;  // bytes in this chunk
using Sub1 = Flag<4>;       // one sub-address byte follows the address
using Sub2 = Flag<5>;       // two sub-address bytes follow the address
using Stop = Flag<6>;
using Start = Flag<7>;
using Address = Field<8, 8>;  // 8-bit chip address, bit 0 = read
using Byte2 = Field<16, 8>;
using Byte3 = Field<24, 8>;
constexpr uint32_t kDone = 1;  // status low byte once the chunk completed
constexpr unsigned kMaxRead = 4;
constexpr unsigned kMaxWrite = 6;
}  // namespace i2c_cmd

// Transport-stream DMA channels.
constexpr unsigned kTsChannels = 8;
constexpr uint32_t TS_DMA_BASE(unsigned n) {
    return 0x8000 + 0x1000 * (n & 3) + 0x800 * (n >> 2);
}
constexpr uint32_t TS_DMA_CONTROL = 0x0;
constexpr uint32_t TS_DMA_REGION_SIZE = 0x4;
constexpr uint32_t TS_DMA_ADDRESS_HIGH = 0x8;
constexpr uint32_t TS_DMA_ADDRESS_LOW = 0xC;
constexpr uint32_t TS_DMA_BLOCK_SIZE = 0x10;
constexpr unsigned kTsDmaRegisters = 5;

// Interrupt block.
constexpr uint32_t INT_STATUS = 0xC000;
constexpr uint32_t INT_ENABLE = 0xC004;
constexpr uint32_t DMA4_MASK = 0xC008;
constexpr uint32_t INT_AUX(unsigned i) {
    return 0xC00C + 4 * i;
}  // i = 0..2
constexpr uint32_t TS_INT_ENABLE(unsigned n) {
    return 0xC018 + 4 * n;
}
namespace int_status {
using I2c = Field<0, 4>;
using Ts = Field<4, 8>;
using Sources = Field<0, 12>;
constexpr unsigned i2cBit(unsigned master) {
    return master;
}
constexpr unsigned tsBit(unsigned channel) {
    return 4 + channel;
}
}  // namespace int_status
namespace int_enable {
using Enable = Flag<0>;
}

// Access rights of a register. The board holds the driver to them: a read
// of a write-only register returns 0 (nothing drives the data lines, and
// software must not rely on anything else), a write to a read-only one
// changes nothing; both are reported as driver faults and marked in the bus
// log. A write-one-to-clear register reads its bits and clears those
// written as 1.
enum class Access : uint8_t { ReadWrite, ReadOnly, WriteOnly, WriteOneToClear };

constexpr bool readable(Access a) {
    return a != Access::WriteOnly;
}
constexpr bool writable(Access a) {
    return a != Access::ReadOnly;
}
constexpr const char* accessName(Access a) {
    return a == Access::ReadWrite   ? "read-write"
           : a == Access::ReadOnly  ? "read-only"
           : a == Access::WriteOnly ? "write-only"
                                    : "write-one-to-clear";
}

// What a register does on the board; the register file dispatches on it.
enum class Role : uint8_t {
    Unknown,  // not in the map: kept and marked in the log
    DemodReset,
    SpiControl,
    SpiTransmit,
    SpiReceive,
    I2cCommand,
    I2cData,
    I2cSpeed,
    TsDma,
    IntStatus,
    IntEnable,
    Plain,  // kept as written (DMA4_MASK, 0xC00C-0xC014, TS_INT_ENABLE)
};

struct Register {
    uint32_t offset;
    const char* name;
    int8_t index;  // pair, master, channel or -1
    Access access;
    Role role;
};

namespace detail {
constexpr size_t kRegisterCount =
    kResetPairs + 4 + 3 * kI2cMasters + kTsDmaRegisters * kTsChannels + 3 + 3 + kTsChannels;

constexpr std::array<Register, kRegisterCount> makeRegisters() {
    std::array<Register, kRegisterCount> t{};
    size_t i = 0;
    for (unsigned p = 0; p < kResetPairs; ++p)
        t[i++] = {DEMOD_RESET(p), "DEMOD_RESET", int8_t(p), Access::ReadWrite, Role::DemodReset};
    t[i++] = {SPI_CTRL, "SPI_CTRL", -1, Access::ReadWrite, Role::SpiControl};
    t[i++] = {SPI_TX1, "SPI_TX1", -1, Access::WriteOnly, Role::SpiTransmit};
    t[i++] = {SPI_TX2, "SPI_TX2", -1, Access::WriteOnly, Role::SpiTransmit};
    t[i++] = {SPI_RX, "SPI_RX", -1, Access::ReadWrite, Role::SpiReceive};
    for (unsigned k = 0; k < kI2cMasters; ++k) {
        const uint32_t b = I2C_MASTER_BASE(k);
        t[i++] = {b + I2C_COMMAND, "I2C_COMMAND", int8_t(k), Access::ReadWrite, Role::I2cCommand};
        t[i++] = {b + I2C_DATA, "I2C_DATA", int8_t(k), Access::ReadWrite, Role::I2cData};
        t[i++] = {b + I2C_SPEED, "I2C_SPEED", int8_t(k), Access::WriteOnly, Role::I2cSpeed};
    }
    for (unsigned n = 0; n < kTsChannels; ++n) {
        const uint32_t b = TS_DMA_BASE(n);
        t[i++] = {b + TS_DMA_CONTROL, "TS_DMA_CONTROL", int8_t(n), Access::ReadWrite, Role::TsDma};
        t[i++] = {b + TS_DMA_REGION_SIZE, "TS_DMA_REGION_SIZE", int8_t(n), Access::WriteOnly,
                  Role::TsDma};
        t[i++] = {b + TS_DMA_ADDRESS_HIGH, "TS_DMA_ADDRESS_HIGH", int8_t(n), Access::WriteOnly,
                  Role::TsDma};
        t[i++] = {b + TS_DMA_ADDRESS_LOW, "TS_DMA_ADDRESS_LOW", int8_t(n), Access::WriteOnly,
                  Role::TsDma};
        t[i++] = {b + TS_DMA_BLOCK_SIZE, "TS_DMA_BLOCK_SIZE", int8_t(n), Access::WriteOnly,
                  Role::TsDma};
    }
    t[i++] = {INT_STATUS, "INT_STATUS", -1, Access::WriteOneToClear, Role::IntStatus};
    t[i++] = {INT_ENABLE, "INT_ENABLE", -1, Access::WriteOnly, Role::IntEnable};
    t[i++] = {DMA4_MASK, "DMA4_MASK", -1, Access::ReadWrite, Role::Plain};
    for (unsigned a = 0; a < 3; ++a)
        t[i++] = {INT_AUX(a), "INT_AUX", int8_t(a), Access::WriteOnly, Role::Plain};
    for (unsigned n = 0; n < kTsChannels; ++n)
        t[i++] = {TS_INT_ENABLE(n), "TS_INT_ENABLE", int8_t(n), Access::WriteOnly, Role::Plain};
    return t;
}
}  // namespace detail

inline constexpr std::array<Register, detail::kRegisterCount> kRegisters = detail::makeRegisters();

// The register at `offset` (rounded down to a word) in the map, or nullptr.
const Register* find(uint32_t offset);

}  // namespace reg
}  // namespace vqx
