// The Si2157 driver against the simulated tuner behind channel A's
// demodulator: the start-up and its failures, and the tune with its waits
// for the tuner's interrupts.
#include <functional>

#include "si2157_support.h"

using namespace si2157test;
using Cmd = vqx::Si2157::Command;
using Fault = vqx::Si2157::Fault;

namespace {

// One I2C chunk takes no virtual time: what time passes is the driver's.
class TunerSim : public TunerFixture {
protected:
    TunerSim() : TunerFixture(0) {}
    // Counts the driver's calls to the kernel's delay function since the start of the test, so
    // tests compare the count before and after a call.
    int delays() { return rig.sys.faults().calls("KeDelayExecutionThread"); }
};

TEST_F(TunerSim, TheStartUpPowersChecksStartsAndConfigures) {
    openA();
    EXPECT_EQ(silabs.Si2157_Init(dev(), tunerA()), 0);

    // The start-up takes 28 frames: POWER_UP, PART_INFO, EXIT_BOOTLOADER and then one SET_PROPERTY
    // for each of the 25 properties. Code and value go out low byte first, so 0x0402 with 0x0008
    // becomes 14 00 02 04 08 00.
    std::vector<Bytes> expected = {kPowerUpFrame, {0x02}, {0x01, 0x01}};
    for (const auto& [code, w] : kStartupProperties)
        expected.push_back({0x14, 0x00, UCHAR(code), UCHAR(code >> 8), UCHAR(w), UCHAR(w >> 8)});
    EXPECT_EQ(framesOf(simA), expected);
    // The command list holds refused frames as well, so matching bytes alone would not prove that
    // the tuner accepted them.
    for (const vqx::Si2157::Frame& f : simA.commands()) EXPECT_FALSE(f.refused);
    EXPECT_EQ(simA.state(), vqx::Si2157::State::Running);
    EXPECT_TRUE(simA.patchRecords().empty());  // the firmware table sends nothing
    EXPECT_EQ(simA.powerUpFrame(), kPowerUpFrame);
    // The letter 'P' is 0x50, or 80, the value printed in the log below.
    EXPECT_EQ(tunerA()->rsp->part_info.romid, 'P');
    EXPECT_TRUE(printed(log(), "part    Si2157\n"));
    EXPECT_TRUE(printed(log(), "romid  80/0x50\n"));
    EXPECT_TRUE(printed(log(), "Si2157_Init complete...\n"));

    // Empties the list so that the frame of Si2157_XoutOn stands alone. It is the first three
    // bytes of the power-up frame, sent without the rest.
    simA.clearCommands();
    EXPECT_EQ(silabs.Si2157_XoutOn(dev(), tunerA()), 0);
    EXPECT_EQ(framesOf(simA), (std::vector<Bytes>{{0xC0, 0x00, 0x0C}}));
    EXPECT_EQ(simA.clocks().clockMode, 0);
    EXPECT_EQ(simA.clocks().xout, 3);
    // Nothing of it went to channel B's tuner.
    EXPECT_TRUE(simB.commands().empty());
}

// The first ready poll gives up after 1000 status reads with one delay each, 1000 ms in all. The
// figure is exact because the bus itself takes no virtual time in this fixture. POWER_UP is never
// sent, and the poll's code 4 becomes the result of Si2157_Init.
TEST_F(TunerSim, ADeadTunerCostsOneSecondOfWaiting) {
    openA();
    simA.setDead(true);
    // Time, delays and reads are all compared with their values here, since opening the
    // passthrough has already used the bus.
    const kstub::Ticks before = now();
    const int delaysBefore = delays();
    const uint64_t readsBefore = simA.reads();
    EXPECT_EQ(silabs.Si2157_Init(dev(), tunerA()), 4);
    EXPECT_EQ(now() - before, 1000 * kstub::kTicksPerMs);
    EXPECT_EQ(delays() - delaysBefore, 1000);
    EXPECT_EQ(simA.reads() - readsBefore, 1000u);
    EXPECT_TRUE(simA.commands().empty());
    EXPECT_TRUE(printed(log(), "Si2157_pollForCTS ERROR CTS Timeout!\n"));
    EXPECT_TRUE(printed(log(), "Si2157_pollForCTS error 0x04\n"));
    EXPECT_TRUE(printed(log(), "Si2157_PowerUpWithPatch error 0x04: Si2157 CTS timeout\n"));
    EXPECT_FALSE(printed(log(), "Si2157_Init complete...\n"));
}

// Si2157_Init passes on the code of the step that failed, so the result tells the steps apart. The
// frame count shows how far it came: 0 when the tuner never answered, 1 for POWER_UP, 2 with
// PART_INFO and 3 with EXIT_BOOTLOADER.
TEST_F(TunerSim, AStartUpStepThatFailsEndsItWithItsCode) {
    struct Case {
        const char* name;
        std::function<void(vqx::Si2157&)> arrange;
        SiLabsError result;
        size_t frames;  // accepted or not, before the start-up gave up
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"power-up refused",
         [](vqx::Si2157& t) { t.fault(Cmd::POWER_UP, Fault::Err, 1); },
         5,
         1,
         {"Error polling POWER_UP response\n",
          "Si2157_L1_POWER_UP error 0x05: Si2157 Error (status 'err' bit 1)\n"}},
        {"part information never ready",
         [](vqx::Si2157& t) { t.fault(Cmd::PART_INFO, Fault::NoCts, 1); },
         4,
         2,
         {"Si2157_pollForResponse ERROR CTS Timeout!\n",
          "Si2157_L1_PART_INFO error 0x04: Si2157 CTS timeout\n"}},
        {"a part of another ROM",
         [](vqx::Si2157& t) {
             // A default part with nothing but the ROM id changed, from 0x50 to 0x51. PART_INFO
             // itself succeeds, and the comparison after it ends the start-up before any firmware
             // step.
             vqx::Si2157::Part p;
             p.romid = 0x51;
             t.setPart(p);
         },
         12,
         2,
         {"Invalid ROMID error 0x0c: ROMID=51\n",
          "Si2157_PowerUpWithPatch error 0x0c: Si2157 Error Incompatible part\n"}},
        {"the firmware does not start",
         [](vqx::Si2157& t) { t.fault(Cmd::EXIT_BOOTLOADER, Fault::Err, 1); },
         10,
         3,
         {"Si2157_StartFirmware error 0x0a: Si2157 Error while starting firmware\n"}},
        {"the tuner does not answer on the bus",
         [](vqx::Si2157& t) { t.nack(); },
         6,
         0,
         {"Si2157_pollForCTS ERROR reading byte 0!\n", "Si2157_pollForCTS error 0x06\n"}},
    };
    openA();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings the tuner back to a fresh state: no faults, the default part, power on and then
        // time to boot. The case is arranged after that, since clearing the faults later would
        // undo it. The passthrough was opened once before the loop and stays open.
        simA.clearFaults();
        simA.setPart(vqx::Si2157::Part());
        simA.powerOn();
        rig.sys.machine().sleep(10 * kstub::kTicksPerMs);
        c.arrange(simA);
        simA.clearCommands();
        simA.clearPropertyLog();
        log().clear();
        EXPECT_EQ(silabs.Si2157_Init(dev(), tunerA()), c.result);
        // Counts refused frames too, so a refused POWER_UP gives 1.
        EXPECT_EQ(simA.commands().size(), c.frames);
        // A tuner that did not start is not configured.
        EXPECT_TRUE(simA.propertyLog().empty());
        for (const std::string& m : c.messages) EXPECT_TRUE(printed(log(), m)) << m;
        EXPECT_FALSE(printed(log(), "Si2157_Init complete...\n"));
    }
}

TEST_F(TunerSim, TheDigitalTuneSendsTheModeThenTheFrequency) {
    startA();
    silabs.Si2157_storeUserProperties(tunerA()->prop_shadow);
    silabs.Si2157_storeUserProperties(tunerA()->prop);
    // Puts one signal on the air at the frequency tuned to first. Its level of -42 is what the
    // status read at the end must report as rssi.
    vqx::Multiplex onAir;
    onAir.frequency = 474000000;
    onAir.level = -42;
    rig.board.setEnvironment(vqx::RadioEnvironment({onAir}));
    const int delaysBefore = delays();
    EXPECT_EQ(silabs.Si2157_TuneDTV(dev(), tunerA(), 474000000, 8, 2, 0), 0);
    // Two frames in a fixed order. The mode word 0x0028 holds bandwidth 8 and modulation 2, and
    // the frequency goes out low byte first: 474000000 is 0x1C40AA80, sent as 80 AA 40 1C.
    EXPECT_EQ(framesOf(simA),
              (std::vector<Bytes>{{0x14, 0x00, 0x03, 0x07, 0x28, 0x00},
                                  {0x41, 0x00, 0x00, 0x00, 0x80, 0xAA, 0x40, 0x1C}}));
    EXPECT_EQ(delays(), delaysBefore);  // nothing waits between the checks
    EXPECT_EQ(tunerA()->status->TUNINT, 1);
    EXPECT_EQ(tunerA()->status->DTVINT, 1);
    EXPECT_TRUE(printed(log(), "DTV Tune Successful\n"));
    EXPECT_EQ(simA.frequency(), 474000000u);
    EXPECT_EQ(simA.tuneMode(), 0);
    EXPECT_EQ(simA.property(0x0703), 0x0028);

    // Another channel width and modulation: only the mode word changes.
    EXPECT_EQ(silabs.Si2157_TuneDTV(dev(), tunerA(), 610000000, 7, 3, 1), 0);
    // Bandwidth 7, modulation 3 and the last argument as bit 8: 0x007 + 0x030 + 0x100 = 0x0137.
    EXPECT_EQ(simA.property(0x0703), 0x0137);
    EXPECT_EQ(simA.frequency(), 610000000u);

    // What the status read then reports of the tune.
    ASSERT_EQ(silabs.Si2157_TuneDTV(dev(), tunerA(), 474000000, 8, 2, 0), 0);
    ASSERT_EQ(silabs.Si2157_L1_TUNER_STATUS(dev(), tunerA(), 0), 0);
    const Si2157_TUNER_STATUS_RSP& s = tunerA()->rsp->tuner_status;
    EXPECT_EQ(s.w4_7, 474000000u);
    EXPECT_EQ(s.rssi, -42);
    EXPECT_EQ(s.b2_0, 1);
}

// The wait has two stages with separate limits: 260 checks for TUNINT, then 20 checks for DTVINT
// in mode 0 or 350 for ATVINT in mode 1. Running out gives 13 in the first stage and 14 in the
// second. Each limit is tested at the last check that still succeeds and one beyond it.
TEST_F(TunerSim, TheTuneWaitsAtMost260ChecksForTunintThenItsShareForTheRest) {
    constexpr unsigned never = vqx::Si2157::kNever;
    struct Case {
        UCHAR mode;
        unsigned tunintAfter;  // reads without TUNINT, the tune's own response read first
        unsigned xtvintAfter;  // further reads before DTVINT or ATVINT
        SiLabsError result;
        uint64_t reads;
        const char* message;
        const char* text;
    };
    // The reads add up as the tune's own response, the checks for TUNINT and the checks for the
    // second interrupt. In the first row, reads 1 to 3 show nothing, read 4 shows TUNINT and read
    // 6 shows DTVINT. The read that shows TUNINT already counts towards xtvintAfter, so 20 still
    // succeeds at read 4 + 20 = 24, while 21 times out there.
    const Case cases[] = {
        {0, 3, 2, 0, 6, "DTV Tune Successful\n", "No Si2157 error"},
        {0, 0, 0, 0, 3, "DTV Tune Successful\n", "No Si2157 error"},
        // TUNINT at the 260th check.
        {0, 260, 0, 0, 262, "DTV Tune Successful\n", "No Si2157 error"},
        {0, 261, 0, 13, 261, "Timeout waiting for TUNINT\n", "Si2157 Error TUNINT Timeout"},
        {0, never, 0, 13, 261, "Timeout waiting for TUNINT\n", "Si2157 Error TUNINT Timeout"},
        // DTVINT at the 20th check.
        {0, 3, 20, 0, 24, "DTV Tune Successful\n", "No Si2157 error"},
        {0, 3, 21, 14, 24, "Timeout waiting for DTVINT\n", "Si2157 Error xTVINT Timeout"},
        {0, 3, never, 14, 24, "Timeout waiting for DTVINT\n", "Si2157 Error xTVINT Timeout"},
        {1, 3, 350, 0, 354, "ATV Tune Successful\n", "No Si2157 error"},
        {1, 3, 351, 14, 354, "Timeout waiting for ATVINT\n", "Si2157 Error xTVINT Timeout"},
    };
    startA();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << ", TUNINT after "
                                        << c.tunintAfter << ", xTVINT after " << c.xtvintAfter);
        // Both settings are written for each case, so nothing carries over from the one before.
        simA.setTunintAfter(c.tunintAfter);
        simA.setXtvintAfter(c.xtvintAfter);
        log().clear();
        const uint64_t before = simA.reads();
        const kstub::Ticks started = now();
        const SiLabsError result = silabs.Si2157_TuneAndWait(dev(), tunerA(), c.mode, 474000000);
        EXPECT_EQ(result, c.result);
        EXPECT_STREQ(silabs.Si2157_ErrorText(result), c.text);
        EXPECT_EQ(simA.reads() - before, c.reads);
        // No virtual time passes even when the wait runs out: the limits are numbers of checks,
        // not durations.
        EXPECT_EQ(now(), started);
        EXPECT_TRUE(printed(log(), c.message));
    }
}

// Each fault is used up by one command, so the three attempts do not disturb each other. All of
// them return 3, whether the command was refused or never answered.
TEST_F(TunerSim, AFailingTuneRequestOrCheckEndsTheTune) {
    startA();
    silabs.Si2157_storeUserProperties(tunerA()->prop);
    // The mode word refused: no tune.
    simA.faultProperty(0x0703, Fault::Err, 1);
    EXPECT_EQ(silabs.Si2157_TuneDTV(dev(), tunerA(), 474000000, 8, 2, 0), 3);
    // The tuner has no frequency at all yet, which proves that the tune request did not follow the
    // refused mode word.
    EXPECT_FALSE(simA.frequency().has_value());
    // The tune request refused, or never answered.
    simA.fault(Cmd::TUNER_TUNE_FREQ, Fault::Err, 1);
    EXPECT_EQ(silabs.Si2157_TuneAndWait(dev(), tunerA(), 0, 474000000), 3);
    EXPECT_TRUE(printed(log(), "Error polling TUNER_TUNE_FREQ response\n"));
    simA.fault(Cmd::TUNER_TUNE_FREQ, Fault::NoCts, 1);
    EXPECT_EQ(silabs.Si2157_TuneAndWait(dev(), tunerA(), 0, 474000000), 3);
    // The log has not been cleared since startA, so this covers all three attempts: none of them
    // got as far as waiting for the interrupt.
    EXPECT_FALSE(printed(log(), "Timeout waiting for TUNINT\n"));
}

}  // namespace
