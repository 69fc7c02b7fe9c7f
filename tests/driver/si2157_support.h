// Shared pieces of the tuner and front-end tests: a started board whose pair
// A/B is out of reset, the board's demodulators and their Si2157s, and the
// front ends of channels A and B after the software initialisation.
#pragma once

#include <board/si2157.h>
#include <board/si2183.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "si2183_support.h"

namespace si2157test {

using si2183test::Bytes;
using si2183test::printed;

constexpr UCHAR kTunerA = 0xC6;
constexpr UCHAR kTunerB = 0xC0;

// The 25 properties the start-up sends, in the order it sends them, with
// the word each carries on this board.
inline const std::vector<std::pair<USHORT, USHORT>> kStartupProperties = {
    // COMMON
    {0x0402, 0x0008},
    {0x0401, 0x0000},
    {0x0404, 0x0000},
    // DTV
    {0x0711, 0x0000},
    {0x0708, 0x0000},
    {0x0702, 0x0001},
    {0x0705, 0xC832},
    {0x0701, 0x0001},
    {0x070D, 0x0000},
    {0x070E, 0x0000},
    {0x0710, 0x007F},
    {0x070A, 0x0100},
    {0x0706, 0x1388},
    {0x0707, 0x1BC1},
    {0x0703, 0x0028},
    {0x0713, 0xFFFF},
    {0x070F, 0x0000},
    {0x0709, 0x0000},
    {0x0704, 0x00B0},
    {0x0712, 0x0010},
    // TUNER
    {0x0504, 0x8000},
    {0x0501, 0x0001},
    {0x0505, 0x0700},
    {0x0506, 0x0001},
    {0x0507, 0x007F},
};

// The power-up frame with the board's clock settings (crystal, output on).
inline const Bytes kPowerUpFrame = {0xC0, 0x00, 0x0C, 0x01, 0x00, 0x01, 0x01, 0x01,
                                    0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x01};

inline vqx::BoardConfig releasedBoard(kstub::Ticks chunkTime) {
    vqx::BoardConfig c;
    c.demodResetInitial = 1;
    c.i2cChunkTime = chunkTime;
    return c;
}

// One channel's front end on the heap, as a tuner-demod object holds it.
struct Channel {
    Channel() : fe(std::make_unique<SiLabsFrontEnd>()) {}
    Si2157Context* tuner() { return fe->Si2183_FE->tuner_ter; }
    Si2183FrontEnd* chips() { return fe->Si2183_FE; }
    std::unique_ptr<SiLabsFrontEnd> fe;
};

// The board's demodulators, a simulated tuner behind each of channels A and
// B, and the two channels' front ends initialised with their addresses.
// `chunkTime` is the virtual time one I2C chunk takes (0 lets a test see
// the driver's own waits alone).
class TunerFixture : public ::testing::Test {
protected:
    explicit TunerFixture(kstub::Ticks chunkTime = 100 * kstub::kTicksPerUs)
        : rig(releasedBoard(chunkTime)), simA(rig.board.tuner(0)), simB(rig.board.tuner(1)) {}

    void SetUp() override {
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        silabs.setI2CBase(si2183test::kBusAB);
        silabsB.setI2CBase(si2183test::kBusAB);
        ASSERT_EQ(silabs.SiLabs_API_SW_Init(a.fe.get(), 0xC8, 0xC6, 0xC4), 1);
        ASSERT_EQ(silabsB.SiLabs_API_SW_Init(b.fe.get(), 0xCE, 0xC0, 0xC6), 1);
        silabs.SiLabs_API_TER_Tuner_ClockConfig(a.fe.get(), 1, 1);
        silabsB.SiLabs_API_TER_Tuner_ClockConfig(b.fe.get(), 1, 1);
        // Well past the tuners' boot time.
        rig.sys.machine().sleep(10 * kstub::kTicksPerMs);
        log().clear();
        rig.board.clearBusLog();
    }

    Device* dev() { return rig.d; }
    kstub::DebugLog& log() { return rig.sys.log(); }
    kstub::Ticks now() { return rig.sys.machine().now(); }
    Si2157Context* tunerA() { return a.tuner(); }
    Si2157Context* tunerB() { return b.tuner(); }
    void openA() { ASSERT_EQ(silabs.Si2183_PassthroughOn(dev(), a.chips()), 0); }

    // POWER_UP through EXIT_BOOTLOADER by hand, so the tuner takes commands.
    void startA() {
        openA();
        ASSERT_EQ(silabs.Si2157_PowerUpWithPatch(dev(), tunerA()), 0);
        ASSERT_EQ(simA.state(), vqx::Si2157::State::Running);
        simA.clearCommands();
        log().clear();
    }

    drvtest::Rig rig;
    vqx::Si2157& simA;  // the board's tuners of channels A and B
    vqx::Si2157& simB;
    CSiLabs silabs;
    CSiLabs silabsB;
    Channel a;
    Channel b;
};

// The frames a simulated tuner took, as bytes.
inline std::vector<Bytes> framesOf(const vqx::Si2157& sim) {
    std::vector<Bytes> out;
    for (const vqx::Si2157::Frame& f : sim.commands()) out.push_back(f.bytes);
    return out;
}

}  // namespace si2157test
