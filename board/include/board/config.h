// What a particular board looks like: its identity, the contents of its
// EEPROM, its flash part and the timing of its buses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <board/radio.h>
#include <board/registers.h>
#include <kstub/hardware.h>

namespace vqx {

// What a transport-stream channel carries when a test locks it on the model
// side (Board::lockForTest) instead of tuning it; a locked front end
// delivers its multiplex's stream instead.
struct TsChannelConfig {
    uint64_t bitRate = 38502400;  // bits per second: one 48128-byte block every 10 ms
    uint16_t pid = 0x100;         // of the generated stream (ts_source.h)
    std::string file;             // a transport-stream file to play instead, looping
};

// What a transport-stream DMA engine's block index does at a stop and at
// the next start (the index shows in bits 0-2 of the control register).
enum class TsIndexAtStop : uint8_t {
    Restart,      // back to block 0 at the stop; the start begins there
    KeepRestart,  // kept at the stop; the start begins again at block 0
    Resume,       // kept at the stop; the start goes on from it
};

struct BoardConfig {
    // PCI identity.
    uint16_t vendorId = 0x5651;
    uint16_t deviceId = 0x7305;
    uint8_t revision = 0x01;
    uint16_t subsystemVendorId = 0x5651;
    uint16_t subsystemId = 0x0008;
    uint32_t bar0Address = 0xF7E00000;
    uint8_t interruptLine = 0x0B;
    uint8_t interruptPin = 0x01;  // INTA#

    // EEPROM at 0xA0 on master 0.
    std::array<uint8_t, 256> eeprom = defaultEeprom();
    bool eepromPresent = true;
    kstub::Ticks eepromWriteTime = 5 * kstub::kTicksPerMs;

    // Serial NOR flash behind the SPI master.
    std::array<uint8_t, 3> flashId = {0xA5, 0x20, 0x14};
    uint32_t flashSize = 1u << 20;
    bool flashStartsPoweredDown = true;
    kstub::Ticks flashEraseTime = 40 * kstub::kTicksPerMs;
    kstub::Ticks flashProgramTime = 0;
    unsigned flashProgramBusyReads = 2;  // status reads that show busy after a page program
    unsigned spiBusyReads = 0;           // SPI_CTRL reads that show busy after each transfer

    // I2C masters.
    kstub::Ticks i2cChunkTime = 100 * kstub::kTicksPerUs;
    kstub::Ticks i2cLateTime = 25 * kstub::kTicksPerMs;  // a late completion (fault hook)

    // The registers of BAR 0 with their access rights: the board's own map
    // unless a test gives a variant (a register made read-only, ...).
    std::vector<reg::Register> registers{reg::kRegisters.begin(), reg::kRegisters.end()};

    // DEMOD_RESET registers at power-on (bit 0 clear: demodulators held in reset).
    uint32_t demodResetInitial = 0;

    // Transport-stream channels 0-7; the generated streams carry PIDs 0x100-0x107.
    std::array<TsChannelConfig, 8> ts = defaultTs();
    TsIndexAtStop tsIndexAtStop = TsIndexAtStop::Restart;

    // The radio environment: this one, else the TOML file named, else the
    // built-in one (radio.h).
    std::optional<RadioEnvironment> environment;
    std::string environmentFile;

    // A plausible programmed board: a locally administered MAC address for
    // channel k (1..8) at 0x10 * k and tuner type 1 (DVB-T) at 0x94; the
    // rest erased.
    static std::array<uint8_t, 256> defaultEeprom() {
        std::array<uint8_t, 256> e{};
        e.fill(0xFF);
        for (unsigned k = 1; k <= 8; ++k) {
            const uint8_t mac[6] = {0x02, 0x56, 0x51, 0x73, 0x05, uint8_t(k)};
            for (unsigned i = 0; i < 6; ++i) e[0x10 * k + i] = mac[i];
        }
        e[0x94] = 1;
        return e;
    }
    static std::array<TsChannelConfig, 8> defaultTs() {
        std::array<TsChannelConfig, 8> t{};
        for (unsigned n = 0; n < 8; ++n) t[n].pid = uint16_t(0x100 + n);
        return t;
    }
};

}  // namespace vqx
