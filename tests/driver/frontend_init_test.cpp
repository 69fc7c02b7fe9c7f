// The front end's software initialisation and configuration entry points:
// the wiring and defaults they leave, the values the board's wiring maps
// to, and what a front end does before it is initialised.
#include <cstring>
#include <functional>
#include <new>

#include "si2157_support.h"

using namespace si2157test;

namespace {

// Runs the set-up calls on a simulated kernel with no board attached and compares the fields they
// leave in memory with literal values. A new Channel has a null Si2183_FE until SiLabs_API_SW_Init
// points it at the object embedded in the same front end, so a test has to make that call before
// it uses demod(). The configuration calls then write in two places: the raw arguments into the
// front end, and the values the chips need into the demodulator's or tuner's context. Tables of
// cases after the initialisation run on one front end in turn, so a row must also replace what the
// row before it left.
class FrontEndInit : public ::testing::Test {
protected:
    kstub::System sys;  // the debug log and DebugLevel the driver prints with
    drvtest::DebugSwitches restore;
    CSiLabs silabs;
    Channel ch;
    SiLabsFrontEnd* fe() { return ch.fe.get(); }
    Si2183Context* demod() { return ch.fe->Si2183_FE->demod; }
};

struct Wiring {
    int channel;
    LONG demodAdd, tunerAdd_Ter, tunerAdd_Sat;
};
// The three addresses within a row differ, so arguments stored in each other's place fail a check.
// 0xC6 is in both rows, as channel 1's terrestrial and channel 2's satellite tuner.
const Wiring kChannels12[] = {{1, 0xC8, 0xC6, 0xC4}, {2, 0xCE, 0xC0, 0xC6}};

TEST_F(FrontEndInit, SoftwareInitialisationWiresTheContextsAndSetsTheirDefaults) {
    for (const Wiring& w : kChannels12) {
        SCOPED_TRACE(w.channel);
        // A fresh channel for each row, so the second row can't pass on values the first one left.
        Channel c;
        SiLabsFrontEnd* f = c.fe.get();
        ASSERT_EQ(silabs.SiLabs_API_SW_Init(f, w.demodAdd, w.tunerAdd_Ter, w.tunerAdd_Sat), 1);
        EXPECT_EQ(f->chip, 0x2183);
        EXPECT_EQ(f->standard, -1);
        EXPECT_EQ(f->demodAdd, w.demodAdd);
        EXPECT_EQ(f->tunerAdd_Ter, w.tunerAdd_Ter);
        EXPECT_EQ(f->tunerAdd_Sat, w.tunerAdd_Sat);

        // Every pointer into the same front end.
        Si2183FrontEnd* fe = f->Si2183_FE;
        // These four are assertions because the checks below read through the pointers. They point
        // into the object itself, so a bytewise copy of a front end would still refer to the
        // original's contexts.
        ASSERT_EQ(fe, &f->Si2183_FE_Obj);
        ASSERT_EQ(fe->demod, &fe->demodObj);
        ASSERT_EQ(fe->tuner_ter, &fe->tuner_terObj);
        ASSERT_EQ(fe->tuner_sat, &fe->tuner_satObj);
        EXPECT_EQ(fe->first_init_done, 0);
        EXPECT_EQ(fe->TT2_auto_detect, 1);
        EXPECT_EQ(fe->sat_spectrum_invert, 0);

        Si2183Context* d = fe->demod;
        EXPECT_EQ(d->i2c, &d->i2cObj);
        EXPECT_EQ(d->i2c->address, w.demodAdd);
        EXPECT_EQ(d->i2c->indexSize, 0);
        EXPECT_EQ(d->cmd, &d->cmdObj);
        EXPECT_EQ(d->rsp, &d->rspObj);
        EXPECT_EQ(d->prop, &d->propObj);
        EXPECT_EQ(d->prop_shadow, &d->propShadowObj);
        EXPECT_EQ(d->status, &d->statusObj);
        EXPECT_EQ(d->prop_write_mode, 1);
        EXPECT_EQ(
            (std::vector<LONG>{d->clock_source, d->clock_freq, d->clk_mode, d->clock_control}),
            (std::vector<LONG>{1, 24, 3328, 2}));
        EXPECT_EQ(d->sat_clock_freq, 16);
        EXPECT_EQ(d->sat_clk_mode, 1536);
        EXPECT_EQ(d->patch_loaded, 0);
        EXPECT_EQ(d->fef_mode, 0);
        // 1 is also the flag the FEF configuration gives for a pin outside 10 to 13, so this
        // default names none of those pins.
        EXPECT_EQ(d->cmd->dvbt2_fef.tuner_flag, 1);
        EXPECT_EQ(d->cmd->start_clk.tune_cap, 12);

        Si2157Context* t = fe->tuner_ter;
        EXPECT_EQ(t->i2c, &t->i2cObj);
        EXPECT_EQ(t->i2c->address, w.tunerAdd_Ter);
        EXPECT_EQ(t->cmd, &t->cmdObj);
        EXPECT_EQ(t->rsp, &t->rspObj);
        EXPECT_EQ(t->prop, &t->propObj);
        EXPECT_EQ(t->prop_shadow, &t->propShadowObj);
        EXPECT_EQ(t->status, &t->statusObj);
        EXPECT_EQ(t->prop_write_mode, 1);

        AV2018Context* s = fe->tuner_sat;
        EXPECT_EQ(s->i2c, &s->i2cObj);
        EXPECT_EQ(s->i2c->address, w.tunerAdd_Sat);
        EXPECT_EQ(s->crystal_freq, 27);
    }
}

TEST_F(FrontEndInit, AnotherInitialisationStartsFromTheSameDefaults) {
    ASSERT_EQ(silabs.SiLabs_API_SW_Init(fe(), 0xC8, 0xC6, 0xC4), 1);
    // Stays usable across the second initialisation, because it points at the object embedded in
    // the front end and not at a separate allocation.
    Si2183FrontEnd* f = fe()->Si2183_FE;
    // Each value written from here on differs from its default, for example 575 against 3328 for
    // clk_mode; a field set to its default would pass below without having been reset.
    fe()->standard = 5;
    f->first_init_done = 1;
    f->TT2_auto_detect = 0;
    f->sat_spectrum_invert = 1;
    demod()->clk_mode = 575;
    demod()->prop_write_mode = 0;
    demod()->patch_loaded = 1;
    demod()->fef_mode = 1;
    demod()->cmd->start_clk.tune_cap = 0;
    f->tuner_ter->prop_write_mode = 0;
    // Pointers must be set again too: the second call can't count on the wiring of the first.
    f->tuner_ter->i2c = nullptr;

    ASSERT_EQ(silabs.SiLabs_API_SW_Init(fe(), 0xC8, 0xC6, 0xC4), 1);
    EXPECT_EQ(fe()->standard, -1);
    EXPECT_EQ(f->first_init_done, 0);
    EXPECT_EQ(f->TT2_auto_detect, 1);
    EXPECT_EQ(f->sat_spectrum_invert, 0);
    EXPECT_EQ(demod()->clk_mode, 3328);
    EXPECT_EQ(demod()->prop_write_mode, 1);
    EXPECT_EQ(demod()->patch_loaded, 0);
    EXPECT_EQ(demod()->fef_mode, 0);
    EXPECT_EQ(demod()->cmd->start_clk.tune_cap, 12);
    EXPECT_EQ(f->tuner_ter->prop_write_mode, 1);
    EXPECT_EQ(f->tuner_ter->i2c, &f->tuner_ter->i2cObj);
}

TEST_F(FrontEndInit, ANewFrontEndIsAllZeroWhateverTheMemoryHeld) {
    alignas(SiLabsFrontEnd) static unsigned char memory[sizeof(SiLabsFrontEnd)];
    // Filled with a non-zero pattern first, so a byte the construction leaves alone shows up as
    // 0xCD and not as a zero that was there by chance.
    std::memset(memory, 0xCD, sizeof(memory));
    SiLabsFrontEnd* f = new (memory) SiLabsFrontEnd();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(f);
    size_t nonZero = 0;
    // Counts only the leading bytes that SiLabsFrontEndFields takes up; whatever the class holds
    // beyond them is not checked.
    for (size_t i = 0; i < sizeof(SiLabsFrontEndFields); ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    // An object made by placement new in a static buffer is ended by calling its destructor;
    // delete would try to free memory that never came from the heap.
    f->~SiLabsFrontEnd();
}

// Until the software initialisation has run there is no chip: every entry
// point refuses, names itself, and leaves the chip contexts as they are.
TEST_F(FrontEndInit, EntryPointsBeforeTheInitialisationRefuse) {
    // Needed for the SiLabs_API_TER_Clock message below, which is not printed at level 0.
    DebugLevel = 1;
    EXPECT_EQ(silabs.SiLabs_API_TER_Tuner_ClockConfig(fe(), 1, 1), 0);
    EXPECT_TRUE(printed(sys.log(),
                        "No tuner_ter defined, SiLabs_API_TER_Tuner_ClockConfig can't be "
                        "executed!\n"));
    // The clock, FEF and AGC calls return 0 after a good initialisation as well, so for these
    // three the message, not the result, shows the refusal.
    EXPECT_EQ(silabs.SiLabs_API_TER_Clock(fe(), 1, 44, 24, 1), 0);
    EXPECT_TRUE(
        drvtest::printedAfter(sys.log(), drvtest::kPrefix,
                              "SiLabs_API_TER_Clock not supporting the current chip '0'/'0x0'"));
    EXPECT_EQ(silabs.SiLabs_API_TER_FEF_Config(fe(), 1, 10, 1), 0);
    EXPECT_TRUE(
        printed(sys.log(), "SiLabs_API_TER_FEF not supporting the current chip '0'/'0x0'\n"));
    EXPECT_EQ(silabs.SiLabs_API_TER_AGC(fe(), 0, 0, 12, 0), 0);
    EXPECT_TRUE(
        printed(sys.log(), "SiLabs_API_TER_AGC not supporting the current chip '0'/'0x0'\n"));
    EXPECT_EQ(silabs.SiLabs_API_TER_Tuner_AGC_Input(fe(), 1), 0);
    EXPECT_TRUE(printed(sys.log(),
                        "SiLabs_API_TER_Tuner_AGC_Input not supporting the current chip "
                        "'0'/'0x0'\n"));
    EXPECT_EQ(silabs.SiLabs_API_TER_Tuner_IF_Output(fe(), 1), 0);
    EXPECT_TRUE(printed(sys.log(),
                        "SiLabs_API_TER_Tuner_IF_Output not supporting the current chip "
                        "'0'/'0x0'\n"));

    // The calls are on record; no chip context took anything.
    EXPECT_EQ((std::vector<LONG>{fe()->xtal, fe()->xout, fe()->clock_input, fe()->fef_pin,
                                 fe()->agc2_pin, fe()->agc_input, fe()->if_output}),
              (std::vector<LONG>{1, 1, 44, 10, 12, 1, 1}));
    EXPECT_EQ(fe()->Si2183_FE, nullptr);
    // Read through the embedded object, since the pointer that demod() follows is still null here.
    const Si2183FrontEnd& chips = fe()->Si2183_FE_Obj;
    EXPECT_EQ(chips.demodObj.clk_mode, 0);
    EXPECT_EQ(chips.demodObj.fef_mode, 0);
    EXPECT_EQ(chips.demodObj.agc_input, 0);
    EXPECT_EQ(chips.demodObj.cmdObj.dvbt2_fef.tuner_flag, 0);
    EXPECT_EQ(chips.demodObj.cmdObj.dd_ext_agc_ter.agc_2_mode, 0);
    EXPECT_EQ(chips.tuner_terObj.cmdObj.power_up.xout, 0);

    // The clock's refusal is a driver trace, gated by the debug level.
    DebugLevel = 0;
    // The log still holds the refusal printed at level 1, which would make the check below fail.
    sys.log().clear();
    silabs.SiLabs_API_TER_Clock(fe(), 1, 44, 24, 1);
    EXPECT_FALSE(sys.log().contains("SiLabs_API_TER_Clock not supporting"));
}

TEST_F(FrontEndInit, TheDemodulatorClockFollowsTheClockInput) {
    ASSERT_EQ(silabs.SiLabs_API_SW_Init(fe(), 0xC8, 0xC6, 0xC4), 1);
    struct Case {
        LONG input;
        LONG clk_mode;
    };
    // Only 33 and 44 have a mode of their own, and any other input here gives 575. The neighbours
    // 32 and 45 show that the match is exact and not a range. 33 comes first because 44 gives
    // 3328, which the initialisation has already set.
    for (const Case& c :
         {Case{33, 1536}, Case{44, 3328}, Case{0, 575}, Case{32, 575}, Case{45, 575}}) {
        SCOPED_TRACE(c.input);
        // Source 3, frequency 27 and control 4 differ from the defaults 1, 24 and 2, so the checks
        // below prove that they were copied.
        EXPECT_EQ(silabs.SiLabs_API_TER_Clock(fe(), 3, c.input, 27, 4), 0);
        EXPECT_EQ(demod()->clk_mode, c.clk_mode);
        EXPECT_EQ(demod()->clock_source, 3);
        EXPECT_EQ(demod()->clock_freq, 27);
        EXPECT_EQ(demod()->clock_control, 4);
        EXPECT_EQ(fe()->clock_input, c.input);
    }
}

TEST_F(FrontEndInit, FefConfigurationKeepsAPinOnlyInFreezePinMode) {
    ASSERT_EQ(silabs.SiLabs_API_SW_Init(fe(), 0xC8, 0xC6, 0xC4), 1);
    struct Case {
        LONG mode, pin, level;
        // What the demodulator's context should hold, as against the arguments above, which the
        // front end stores unchanged.
        LONG keptMode, keptPin, keptLevel;
        UCHAR tunerFlag, tunerFlagInv;
    };
    // In mode 1 pins 10 to 13 give flags 2 to 5, the pin less 8, and any other pin gives 1; the
    // inversion is 1 when the level is 0. So {1, 12, 0} gives flag 4, inverted. Modes 2 and 3 are
    // kept but their pin and level become 0, which leads to flag 1, inverted. Mode 7 is stored as
    // 0. The rows for the other modes follow mode 1 rows, so they also show that an earlier pin
    // and level are cleared.
    const Case cases[] = {
        {1, 10, 1, 1, 10, 1, 2, 0},  // channel 1: pin A
        {1, 11, 1, 1, 11, 1, 3, 0},  // channel 2: pin B
        {1, 12, 0, 1, 12, 0, 4, 1}, {1, 13, 1, 1, 13, 1, 5, 0}, {1, 9, 1, 1, 9, 1, 1, 0},
        {1, 14, 1, 1, 14, 1, 1, 0}, {2, 10, 1, 2, 0, 0, 1, 1},  {3, 11, 1, 3, 0, 0, 1, 1},
        {0, 10, 1, 0, 0, 0, 1, 1},  {7, 10, 1, 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << ", " << c.pin << ", " << c.level);
        EXPECT_EQ(silabs.SiLabs_API_TER_FEF_Config(fe(), c.mode, c.pin, c.level), 0);
        EXPECT_EQ((std::vector<LONG>{demod()->fef_mode, demod()->fef_pin, demod()->fef_level}),
                  (std::vector<LONG>{c.keptMode, c.keptPin, c.keptLevel}));
        EXPECT_EQ(demod()->cmd->dvbt2_fef.tuner_flag, c.tunerFlag);
        EXPECT_EQ(demod()->cmd->dvbt2_fef.tuner_flag_inv, c.tunerFlagInv);
        // The front end keeps what it was given.
        EXPECT_EQ((std::vector<LONG>{fe()->fef_mode, fe()->fef_pin, fe()->fef_level}),
                  (std::vector<LONG>{c.mode, c.pin, c.level}));
    }
}

TEST_F(FrontEndInit, AgcPinsBecomeTheExternalAgcModes) {
    ASSERT_EQ(silabs.SiLabs_API_SW_Init(fe(), 0xC8, 0xC6, 0xC4), 1);
    struct Case {
        LONG pin1, inv1, pin2, inv2;
        UCHAR mode1, minv1, mode2, minv2;
    };
    // Pins map as for the FEF flag: 10 to 13 become modes 2 to 5, and 0, 9 and 14 become 1. An
    // inversion is reduced to 0 or 1, so both 7 and -1 are stored as 1.
    const Case cases[] = {
        {0, 0, 12, 0, 1, 0, 4, 0},  // channel 1: AGC 2 on pin C
        {0, 0, 13, 0, 1, 0, 5, 0},  // channel 2: pin D
        {10, 1, 11, 7, 2, 1, 3, 1},
        {14, 0, 9, -1, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.pin1 << ", " << c.inv1 << ", " << c.pin2 << ", " << c.inv2);
        EXPECT_EQ(silabs.SiLabs_API_TER_AGC(fe(), c.pin1, c.inv1, c.pin2, c.inv2), 0);
        const Si2183_DD_EXT_AGC_TER_CMD& a = demod()->cmd->dd_ext_agc_ter;
        EXPECT_EQ((std::vector<int>{a.agc_1_mode, a.agc_1_inv, a.agc_2_mode, a.agc_2_inv}),
                  (std::vector<int>{c.mode1, c.minv1, c.mode2, c.minv2}));
        EXPECT_EQ(fe()->agc2_pin, c.pin2);
    }
}

TEST_F(FrontEndInit, TunerAgcInputAndIfOutputAreCopiedToTheDemodulator) {
    ASSERT_EQ(silabs.SiLabs_API_SW_Init(fe(), 0xC8, 0xC6, 0xC4), 1);
    // Unlike the pins, these values are not translated: 2 arrives as 2. Both calls return 1 on
    // success, where the clock, FEF and AGC calls return 0.
    EXPECT_EQ(silabs.SiLabs_API_TER_Tuner_AGC_Input(fe(), 2), 1);
    EXPECT_EQ(silabs.SiLabs_API_TER_Tuner_IF_Output(fe(), 0), 1);
    EXPECT_EQ(demod()->agc_input, 2);
    EXPECT_EQ(demod()->if_output, 0);
    EXPECT_EQ(fe()->agc_input, 2);
    EXPECT_EQ(fe()->if_output, 0);
}

TEST_F(FrontEndInit, TheTunerClockConfigurationSetsThePowerUpClocks) {
    ASSERT_EQ(silabs.SiLabs_API_SW_Init(fe(), 0xC8, 0xC6, 0xC4), 1);
    struct Case {
        LONG xtal, xout;
        UCHAR clockMode, crystalOut;
    };
    // A crystal argument of 1 gives clock mode 0, while 0 and 2 give mode 2. An output argument of
    // 1 gives 3, while 0 and 2 give 0. The last row, {1, 2}, shows that only exactly 1 turns the
    // output on, not just any non-zero value.
    for (const Case& c : {Case{1, 1, 0, 3}, Case{2, 0, 2, 0}, Case{0, 1, 2, 3}, Case{1, 2, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.xtal << ", " << c.xout);
        EXPECT_EQ(silabs.SiLabs_API_TER_Tuner_ClockConfig(fe(), c.xtal, c.xout), 1);
        // The call only fills in the tuner's power-up command in memory; it takes no device, so
        // nothing is sent to a chip here.
        const Si2157_POWER_UP_CMD& p = fe()->Si2183_FE->tuner_ter->cmd->power_up;
        EXPECT_EQ(p.clock_mode, c.clockMode);
        EXPECT_EQ(p.xout, c.crystalOut);
        EXPECT_EQ(fe()->xtal, c.xtal);
        EXPECT_EQ(fe()->xout, c.xout);
    }
}

}  // namespace
