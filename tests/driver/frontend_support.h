// Shared pieces of the front-end tests: a started board with every pair out
// of reset and channels whose front ends are set up the way their tuner-demod
// objects set them up (software initialisation with the channel's addresses,
// then the clock, FEF, AGC and tuner-clock wiring), on the board's own
// Si2183s and Si2157s.
#pragma once

#include <board/board.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver_support.h"
#include "frontend_wiring.h"
#include "si2183_support.h"
#include "silabs/silabs.h"

namespace fetest {

using si2183test::Bytes;
using si2183test::printed;
using Command = vqx::Si2183::Command;
using Channel = fewiring::Channel;

// The board's property words the tests read back, by the chip's own codes.
constexpr uint16_t kDdMode = 0x100A;
constexpr uint16_t kTunerDtvMode = 0x0703;
constexpr uint16_t kTuner0710 = 0x0710;
constexpr uint16_t kTuner0711 = 0x0711;

inline vqx::BoardConfig releasedBoard(kstub::Ticks chunkTime) {
    vqx::BoardConfig c;
    c.demodResetInitial = 1;
    c.i2cChunkTime = chunkTime;
    return c;
}

// A started board and the front ends of channels A and B (more on request).
// With `chunkTime` 0 the bus takes no virtual time, so elapsed time is the
// driver's own waits alone.
class FrontEndFixture : public ::testing::Test {
protected:
    explicit FrontEndFixture(kstub::Ticks chunkTime = 0) : rig(releasedBoard(chunkTime)) {}

    void SetUp() override {
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        for (unsigned c = 0; c < 2; ++c) channels[c].configure(c);
        // Past the tuners' boot time.
        rig.sys.machine().sleep(10 * kstub::kTicksPerMs);
        clearLogs();
    }

    void clearLogs() {
        log().clear();
        rig.board.clearBusLog();
        for (unsigned c = 0; c < vqx::Board::kChannels; ++c) {
            chip(c).clearCommands();
            chip(c).clearPropertyLog();
            tunerChip(c).clearCommands();
            tunerChip(c).clearPropertyLog();
        }
    }

    Device* dev() { return rig.d; }
    kstub::DebugLog& log() { return rig.sys.log(); }
    kstub::Ticks now() { return rig.sys.machine().now(); }
    int delays() { return rig.sys.faults().calls("KeDelayExecutionThread"); }
    vqx::Si2183& chip(unsigned c) { return rig.board.demod(c); }
    vqx::Si2157& tunerChip(unsigned c) { return rig.board.tuner(c); }
    Channel& ch(unsigned c) { return channels[c]; }
    Channel& a() { return channels[0]; }

    // The tuner started with its crystal output on, which clocks the
    // demodulator; the passthrough closed again.
    void startTuner(Channel& c) {
        ASSERT_EQ(c.silabs.Si2183_PassthroughOn(dev(), c.chips()), 0);
        ASSERT_EQ(c.silabs.Si2157_Init(dev(), c.tuner()), 0);
        ASSERT_EQ(c.silabs.Si2157_XoutOn(dev(), c.tuner()), 0);
        ASSERT_EQ(c.silabs.Si2183_PassthroughOff(dev(), c.chips()), 0);
    }

    // Frames of one command the chip saw, in order.
    std::vector<Bytes> frames(unsigned c, Command command) {
        std::vector<Bytes> out;
        for (const auto& f : chip(c).commands())
            if (f.command == command) out.push_back(f.bytes);
        return out;
    }
    size_t count(unsigned c, Command command) { return frames(c, command).size(); }
    // Words written to one property of the chip, in order.
    std::vector<uint16_t> writes(unsigned c, uint16_t code) {
        std::vector<uint16_t> out;
        for (const auto& w : chip(c).propertyLog())
            if (w.code == code) out.push_back(w.value);
        return out;
    }
    std::vector<uint16_t> tunerWrites(unsigned c, uint16_t code) {
        std::vector<uint16_t> out;
        for (const auto& w : tunerChip(c).propertyLog())
            if (w.code == code) out.push_back(w.value);
        return out;
    }

    drvtest::Rig rig;
    std::array<Channel, vqx::Board::kChannels> channels;
};

}  // namespace fetest
