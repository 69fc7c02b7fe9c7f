// Standard switching against the board's chips: what each standard leaves in
// the Si2183's and the Si2157's property stores, the passthrough closed on
// every path, and the results of a tuner and a demodulator that do not start.
#include "frontend_support.h"

using namespace fetest;

namespace {

class SwitchTest : public FrontEndFixture {
protected:
    LONG switchTo(Channel& c, SiLabsStandard standard) {
        return c.silabs.SiLabs_API_switch_to_standard(dev(), c.fe.get(), standard, 0);
    }
    // True when the chip saw a frame starting with these bytes.
    bool sawFrame(unsigned c, const Bytes& head) {
        for (const auto& f : chip(c).commands())
            if (f.bytes.size() >= head.size() &&
                std::equal(head.begin(), head.end(), f.bytes.begin()))
                return true;
        return false;
    }
};

// dd_mode: bw 8 in bits 0-3, the chip's standard code in 4-7, automatic
// detection 2 in 9-11. FEF on the freeze pin: 0x0711 bit 0 set, bits 1-3
// set only for DVB-T2.
TEST_F(SwitchTest, EachStandardProgramsBothChips) {
    struct Case {
        SiLabsStandard standard;
        const char* name;
        uint16_t ddMode;
        uint16_t fef;
    };
    const Case cases[] = {
        {0, "DVB-T", 0x0428, 0x0001}, {5, "DVB-T2", 0x0478, 0x0003}, {1, "DVB-C", 0x0438, 0x0001},
        {7, "MCNS", 0x0418, 0x0001},  {8, "DVB-C2", 0x04B8, 0x0001}, {9, "ISDB-T", 0x0448, 0x0001},
    };
    for (unsigned channel : {0u, 1u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on channel " + std::to_string(channel));
            Channel& ch = channels[channel];
            clearLogs();
            EXPECT_EQ(switchTo(ch, c.standard), 1);
            EXPECT_EQ(ch.fe->switchResult, 1);
            EXPECT_FALSE(printed(log(), std::string("Problem switching to ") + c.name + "\n"));
            EXPECT_TRUE(printed(log(), "Demod init OK\n"));

            // The demodulator runs, restarted in the standard.
            EXPECT_EQ(chip(channel).state(), vqx::Si2183::State::Running);
            EXPECT_EQ(chip(channel).property(kDdMode), c.ddMode);
            const auto& log = chip(channel).commands();
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back().command, Command::DD_RESTART);
            EXPECT_EQ(writes(channel, kDdMode).back(), c.ddMode);

            // The tuner started, its crystal output on, 0x0506 set after its
            // start-up, the FEF handling of the freeze pin.
            EXPECT_EQ(tunerChip(channel).state(), vqx::Si2157::State::Running);
            EXPECT_TRUE(tunerChip(channel).xoutOn());
            EXPECT_EQ(tunerWrites(channel, 0x0506), (std::vector<uint16_t>{0x0001, 0x0001}));
            EXPECT_EQ(tunerChip(channel).property(0x070E), 0x0000);
            EXPECT_EQ(tunerChip(channel).property(0x0708), 0x0000);
            EXPECT_EQ(tunerChip(channel).property(kTuner0711), c.fef);

            EXPECT_FALSE(chip(channel).passthroughOpen());
            EXPECT_EQ(ch.fe->standard, c.standard);
            // The context speaks the API's codes after the switch.
            EXPECT_EQ(ch.demod()->standard, c.standard);
            EXPECT_EQ(ch.demod()->media, SILABS_MEDIA_TERRESTRIAL);
            EXPECT_EQ(ch.chips()->first_init_done, 1);
            EXPECT_EQ(ch.silabs.standardSet, 1);
        }
    }
}

TEST_F(SwitchTest, PartsThatFindTAndT2ApartLoseTheAutoDetection) {
    struct Case {
        uint8_t part, chiprev;
        UCHAR autoDetect;
    };
    for (const Case& c : {Case{60, 3, 0}, Case{80, 2, 0}, Case{81, 2, 0}, Case{83, 2, 1},
                          Case{82, 2, 1}, Case{62, 3, 1}}) {
        SCOPED_TRACE(int(c.part));
        vqx::Si2183::Part part;
        part.part = c.part;
        part.chiprev = c.chiprev;
        chip(0).setPart(part);
        a().configure(0);
        ASSERT_EQ(a().chips()->TT2_auto_detect, 1);
        EXPECT_EQ(switchTo(a(), 0), 1);
        EXPECT_EQ(a().chips()->TT2_auto_detect, c.autoDetect);
    }
}

// A tuner that does not start fails the switch before the demodulator is
// touched; the passthrough is closed and the standard still recorded.
TEST_F(SwitchTest, ATunerThatDoesNotStartFailsTheSwitch) {
    struct Case {
        const char* name;
        std::function<void(vqx::Si2157&)> breakIt;
        kstub::Ticks atLeast;
    };
    const Case cases[] = {
        {"dead tuner", [](vqx::Si2157& t) { t.setDead(true); }, 1000 * kstub::kTicksPerMs},
        {"not our part",
         [](vqx::Si2157& t) {
             vqx::Si2157::Part p;
             p.romid = 0x51;
             t.setPart(p);
         },
         0},
        {"crystal output refused",
         [](vqx::Si2157& t) {
             t.fault(vqx::Si2157::Command::CONFIG_CLOCKS, vqx::Si2157::Fault::Err);
         },
         10 * kstub::kTicksPerMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tunerChip(0).setDead(false);
        tunerChip(0).setPart(vqx::Si2157::Part());
        tunerChip(0).clearFaults();
        tunerChip(0).powerOn();
        rig.sys.machine().sleep(10 * kstub::kTicksPerMs);
        c.breakIt(tunerChip(0));
        a().configure(0);
        clearLogs();
        const kstub::Ticks t0 = now();
        EXPECT_EQ(switchTo(a(), 9), 0);
        EXPECT_GE(now() - t0, c.atLeast);
        EXPECT_EQ(a().fe->switchResult, 0);
        EXPECT_TRUE(printed(log(), "Problem switching to ISDB-T\n"));
        EXPECT_FALSE(chip(0).passthroughOpen());
        EXPECT_EQ(count(0, Command::START_CLK), 0u);
        EXPECT_EQ(count(0, Command::DD_RESTART), 0u);
        EXPECT_EQ(a().fe->standard, 9);
        EXPECT_EQ(a().demod()->standard, 9);
        EXPECT_EQ(a().chips()->first_init_done, 0);
    }
}

// A demodulator that does not start is reported and the switch goes on: the
// FEF set-up, dd_mode and the restart are still sent, and the result is 1.
TEST_F(SwitchTest, ADemodulatorThatDoesNotStartStillEndsTheSwitchWithOne) {
    struct Case {
        const char* name;
        Command command;
        vqx::Si2183::Fault fault;
    };
    const Case cases[] = {
        {"part information refused", Command::PART_INFO, vqx::Si2183::Fault::Err},
        {"part information never answered", Command::PART_INFO, vqx::Si2183::Fault::NoCts},
        {"firmware start refused", Command::EXIT_BOOTLOADER, vqx::Si2183::Fault::Err},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip(0).clearFaults();
        chip(0).fault(c.command, c.fault, 1);
        clearLogs();
        EXPECT_EQ(switchTo(a(), 0), 1);
        EXPECT_EQ(a().fe->switchResult, 1);
        EXPECT_TRUE(printed(log(), "Demod init failed!\n"));
        EXPECT_FALSE(printed(log(), "Problem switching to DVB-T\n"));
        EXPECT_EQ(count(0, Command::DD_MP_DEFAULTS), 0u);
        EXPECT_EQ(tunerWrites(0, kTuner0711), (std::vector<uint16_t>{0x0000, 0x0001}));
        // DVB-T with automatic detection 2; no configuration stored a bandwidth.
        EXPECT_TRUE(sawFrame(0, {0x14, 0x00, 0x0A, 0x10, 0x20, 0x04}));
        EXPECT_TRUE(sawFrame(0, {0x85}));
        EXPECT_FALSE(chip(0).passthroughOpen());
        EXPECT_EQ(a().chips()->first_init_done, 1);
    }
}

TEST_F(SwitchTest, AFrontEndThatIsNoSi2183SendsNothing) {
    a().fe->chip = 0;
    EXPECT_EQ(switchTo(a(), 1), 0);
    EXPECT_TRUE(printed(log(), "Problem switching to DVB-C\n"));
    EXPECT_EQ(a().fe->standard, 1);
    EXPECT_TRUE(chip(0).commands().empty());
    EXPECT_TRUE(tunerChip(0).commands().empty());
}

}  // namespace
