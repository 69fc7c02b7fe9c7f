// The demodulator's start-up against the board's Si2183: wake-up frames,
// the part check, the shipped patch table of empty records, the firmware
// start, the revision and the configuration that follows from it.
#include "frontend_support.h"

using namespace fetest;

namespace {

const Bytes kBoardStartClk = {0xC0, 0x12, 0x00, 0x00, 0x00, 0x0D, 0x16,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kBoardPowerUp = {0xC0, 0x06, 0x01, 0x0F, 0x00, 0x20, 0x20, 0x01};

class StartUpTest : public FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        startTuner(a());
        asSwitched(a());
        clearLogs();
    }
    // What the standard switch leaves before it starts the demodulator.
    static void asSwitched(Channel& c) {
        c.demod()->standard = Si2183_DVBT;
        c.demod()->media = SILABS_MEDIA_TERRESTRIAL;
    }
    SiLabsError init() { return a().silabs.Si2183_Init(dev(), a().demod()); }
};

TEST_F(StartUpTest, TheShippedTableSendsNothingAndTheChipRunsItsRom) {
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(chip(0).firmware(), vqx::Si2183::Firmware::Rom);
    EXPECT_EQ(chip(0).state(), vqx::Si2183::State::Running);
    // The board's part takes the patch; its 799 records are all empty.
    EXPECT_TRUE(printed(log(), "Updating FW for 'Si2183 NVM6_0b1' (patch)\n"));
    EXPECT_TRUE(printed(log(), "Si2183_LoadFirmware_16 nbLines 799\n"));
    EXPECT_EQ(chip(0).recordsOffered(), 0u);
    EXPECT_EQ(a().demod()->patch_loaded, 0);
    EXPECT_EQ(a().silabs.patchPass, 1);
    EXPECT_TRUE(printed(log(), "Si2183-B60 Part running 'FW_6_0b1'\n"));
    EXPECT_TRUE(printed(log(), "Si2183_Init complete...\n"));

    // Woken with the board's clock: CLKIO, no tuning capacitor, 24 MHz, reset.
    ASSERT_EQ(frames(0, Command::START_CLK).size(), 1u);
    EXPECT_EQ(frames(0, Command::START_CLK)[0], kBoardStartClk);
    ASSERT_EQ(frames(0, Command::POWER_UP).size(), 1u);
    EXPECT_EQ(frames(0, Command::POWER_UP)[0], kBoardPowerUp);
    EXPECT_EQ(a().demod()->cmd->power_up.reset, 8);

    // Every property at the board's value, the DD group without the second die's.
    const std::pair<uint16_t, uint16_t> words[] = {
        {0x1001, 0x0016}, {0x1003, 0x0016}, {0x1007, 0x2000}, {0x1008, 0x330C},
        {0x1009, 0x1104}, {0x100D, 0x2710}, {0x100F, 0x001E}, {0x1402, 0x1388}};
    for (const auto& w : words) EXPECT_EQ(chip(0).property(w.first), w.second) << w.first;
    EXPECT_TRUE(writes(0, 0x1018).empty());

    // A second start-up wakes the chip with reset again, not resume.
    clearLogs();
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(frames(0, Command::POWER_UP).size(), 1u);
    EXPECT_EQ(frames(0, Command::POWER_UP)[0], kBoardPowerUp);
}

// The board's clock, and the two clocks the board does not have: a satellite
// clock of 27 MHz, and a crystal, which keeps the tuning capacitor.
TEST_F(StartUpTest, WakeUpFramesFollowTheClock) {
    struct Case {
        const char* name;
        Si2183Standard standard;
        LONG clkMode, clockFreq, satClkMode, satClockFreq;
        Bytes startClk, powerUp;
    };
    const Case cases[] = {
        {"terrestrial, CLKIO at 24 MHz", Si2183_DVBT, 3328, 24, 1536, 16, kBoardStartClk,
         kBoardPowerUp},
        {"satellite at 27 MHz",
         Si2183_DVBS,
         3328,
         24,
         1536,
         27,
         {0xC0, 0x12, 0x00, 0x00, 0x00, 0x06, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xC0, 0x06, 0x01, 0x0F, 0x00, 0x20, 0x30, 0x01}},
        {"terrestrial crystal at 16 MHz",
         Si2183_DVBC,
         575,
         16,
         1536,
         16,
         {0xC0, 0x12, 0x00, 0x0C, 0x3F, 0x02, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xC0, 0x06, 0x01, 0x0F, 0x00, 0x20, 0x00, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Channel fresh;
        fresh.configure(0);
        Si2183Context* d = fresh.demod();
        d->standard = c.standard;
        d->clk_mode = c.clkMode;
        d->clock_freq = c.clockFreq;
        d->sat_clk_mode = c.satClkMode;
        d->sat_clock_freq = c.satClockFreq;
        d->cmd->power_up.reset = 1;
        clearLogs();
        EXPECT_EQ(fresh.silabs.Si2183_WAKEUP(dev(), d), 0);
        EXPECT_EQ(frames(0, Command::START_CLK), std::vector<Bytes>{c.startClk});
        EXPECT_EQ(frames(0, Command::POWER_UP), std::vector<Bytes>{c.powerUp});
        EXPECT_EQ(d->cmd->power_up.reset, 8);
    }
}

TEST_F(StartUpTest, TheDieChoosesThePinDefaultsAndAFreezePinOnAPinItsLevel) {
    struct Case {
        uint8_t die;
        LONG fefPin, fefLevel;  // 0: the board's wiring (pin code 10)
        Bytes fef, mpDefaults, configPins;
        size_t secondDieProperties;
    };
    const Case cases[] = {
        {0, 0, 0, {0x51, 0x02}, {0x88, 0x01, 0x01, 0x01, 0x01}, {0x12, 0x08, 0x04}, 0},
        {1, 0, 0, {0x51, 0x02}, {0x88, 0x01, 0x00, 0x01, 0x00}, {0x12, 0x00, 0x04}, 4},
        {2, 0, 0, {0x51, 0x02}, {0x88, 0x00, 0x01, 0x00, 0x01}, {0x12, 0x08, 0x04}, 4},
        {3, 0, 0, {0x51, 0x02}, {0x88, 0x01, 0x01, 0x01, 0x01}, {0x12, 0x08, 0x04}, 4},
        // Freeze pin on pin A (code 2) at level 1, on pin D (code 5) at level 0.
        {0, 2, 1, {0x51, 0x02}, {0x88, 0x02, 0x01, 0x01, 0x01}, {0x12, 0x08, 0x04}, 0},
        {1, 5, 0, {0x51, 0x0D}, {0x88, 0x01, 0x00, 0x01, 0x03}, {0x12, 0x00, 0x04}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("die " + std::to_string(c.die) + " pin " + std::to_string(c.fefPin));
        vqx::Si2183::Part part;
        part.mcmDie = c.die;
        chip(0).setPart(part);
        a().configure(0);
        if (c.fefPin != 0)
            a().silabs.SiLabs_API_TER_FEF_Config(a().fe.get(), 1, c.fefPin, c.fefLevel);
        asSwitched(a());
        clearLogs();
        ASSERT_EQ(init(), 0);
        EXPECT_EQ(frames(0, Command::DVBT2_FEF), std::vector<Bytes>{c.fef});
        EXPECT_EQ(frames(0, Command::DD_MP_DEFAULTS), std::vector<Bytes>{c.mpDefaults});
        EXPECT_EQ(frames(0, Command::CONFIG_PINS), std::vector<Bytes>{c.configPins});
        // AGC 2 on pin C, then the fixed arguments.
        EXPECT_EQ(frames(0, Command::DD_EXT_AGC_TER),
                  (std::vector<Bytes>{{0x89, 0x41, 0x06, 0x12, 0x00, 0x00}}));
        size_t secondDie = 0;
        for (uint16_t code : {0x1018, 0x1015, 0x1016, 0x1017}) secondDie += writes(0, code).size();
        EXPECT_EQ(secondDie, c.secondDieProperties);
    }
}

// A revision that cannot be read is a single-die part: never the die of an
// earlier start-up.
TEST_F(StartUpTest, AFailedRevisionReadCountsAsDieZero) {
    vqx::Si2183::Part part;
    part.mcmDie = 1;
    chip(0).setPart(part);
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(a().demod()->rsp->get_rev.mcm_die, 1);

    for (auto fault : {vqx::Si2183::Fault::Err, vqx::Si2183::Fault::NoCts}) {
        clearLogs();
        chip(0).fault(Command::GET_REV, fault, 1);
        ASSERT_EQ(init(), 0);
        EXPECT_EQ(a().demod()->rsp->get_rev.mcm_die, 0);
        EXPECT_EQ(frames(0, Command::DD_MP_DEFAULTS),
                  (std::vector<Bytes>{{0x88, 0x01, 0x01, 0x01, 0x01}}));
        EXPECT_EQ(frames(0, Command::CONFIG_PINS), (std::vector<Bytes>{{0x12, 0x08, 0x04}}));
        EXPECT_TRUE(writes(0, 0x1018).empty());
    }
}

TEST_F(StartUpTest, AnErrAtTheFirmwareStartGivesTenAndNoConfiguration) {
    chip(0).fault(Command::EXIT_BOOTLOADER, vqx::Si2183::Fault::Err, 1);
    EXPECT_EQ(init(), 10);
    EXPECT_TRUE(printed(log(),
                        "Si2183_StartFirmware error 0x0a: Si2183 Error while starting "
                        "firmware\n"));
    EXPECT_TRUE(printed(log(),
                        "Si2183_PowerUpWithPatch error 0x0a: Si2183 Error while starting "
                        "firmware\n"));
    EXPECT_EQ(count(0, Command::GET_REV), 0u);
    EXPECT_EQ(count(0, Command::DD_MP_DEFAULTS), 0u);
    EXPECT_TRUE(chip(0).propertyLog().empty());
}

// The demodulator's clock is its tuner's crystal output: without it the
// chip never answers, and the start-up ends at the part information.
TEST_F(StartUpTest, WithoutTheTunersClockThePartInformationTimesOut) {
    ASSERT_EQ(a().silabs.Si2183_PassthroughOn(dev(), a().chips()), 0);
    ASSERT_EQ(a().silabs.Si2157_L1_CONFIG_CLOCKS(dev(), a().tuner(), 0, 0, 0), 0);
    ASSERT_EQ(a().silabs.Si2183_PassthroughOff(dev(), a().chips()), 0);
    chip(0).setReset(true);
    chip(0).setReset(false);
    clearLogs();
    EXPECT_EQ(init(), 4);
    EXPECT_TRUE(printed(log(), "Si2183_L1_PART_INFO error 0x04: Si2183 CTS timeout\n"));
    EXPECT_EQ(count(0, Command::EXIT_BOOTLOADER), 0u);
    EXPECT_NE(chip(0).state(), vqx::Si2183::State::Running);
}

// A record that claims more than 16 bytes is refused before any of it is
// read, wherever it stands, as a record the chip did not take.
TEST_F(StartUpTest, ARecordOfMoreThanSixteenBytesIsRefusedUnsent) {
    struct Case {
        LONG bad;  // index of the oversized record
        unsigned offered;
        bool incompatible;
    };
    for (const Case& c : {Case{0, 0, true}, Case{2, 2, false}}) {
        SCOPED_TRACE(c.bad);
        FirmwareLine16 table[4] = {};
        for (FirmwareLine16& r : table) {
            r.n = 3;
            r.data[0] = 0x5A;
        }
        table[c.bad].n = 17;
        Si2183Context* d = a().demod();
        d->cmd->power_up.reset = 1;
        ASSERT_EQ(a().silabs.Si2183_WAKEUP(dev(), d), 0);
        clearLogs();
        EXPECT_EQ(a().silabs.Si2183_LoadFirmware_16(dev(), d, table, 4), 8);
        EXPECT_EQ(chip(0).recordsOffered(), c.offered);
        EXPECT_TRUE(printed(log(), "Si2183_LoadFirmware_16 error 0x08 patching line " +
                                       std::to_string(c.bad) +
                                       ": Si2183 Error while loading firmware\n"));
        EXPECT_EQ(printed(log(), "The firmware is incompatible with the part!\n"), c.incompatible);
        EXPECT_EQ(d->patch_loaded, 0);
    }
}

}  // namespace
