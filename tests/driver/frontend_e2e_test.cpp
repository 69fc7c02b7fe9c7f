// Channels A and B of bus 0x4000 end to end through the simulated board:
// software initialisation with each channel's wiring, the configuration
// entry points, then through the demodulator's passthrough the tuner's
// start-up, crystal output and a digital tune, the two channels at once.
#include <string>

#include "si2157_support.h"

using namespace si2157test;

namespace {

struct ChannelRun {
    const char* name;
    CSiLabs* silabs;
    SiLabsFrontEnd* fe;
    LONG demodAdd, tunerAdd_Ter, tunerAdd_Sat, fefPin, agcPin;
    SiLabsTraceSpacing spacing;
    ULONG frequency;
    UCHAR bandwidth;
    std::vector<std::string> failures;
};

// What a DVB-T channel's power-up does with the front end before its
// standard switch, and then the tuner part of the switch and of a tune.
void bringUp(Device* dev, ChannelRun& c) {
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) c.failures.push_back(std::string(c.name) + ": " + what);
    };
    CSiLabs& s = *c.silabs;
    check(s.SiLabs_API_SW_Init(c.fe, c.demodAdd, c.tunerAdd_Ter, c.tunerAdd_Sat) == 1, "SW init");
    check(s.SiLabs_API_TER_Tuner_ClockConfig(c.fe, 1, 1, c.spacing) == 1, "tuner clock");
    s.SiLabs_API_TER_Clock(c.fe, 1, 44, 24, 1);
    s.SiLabs_API_TER_FEF_Config(c.fe, 1, c.fefPin, 1);
    s.SiLabs_API_TER_AGC(c.fe, 0, 0, c.agcPin, 0);
    check(s.SiLabs_API_TER_Tuner_AGC_Input(c.fe, 1) == 1, "AGC input");
    check(s.SiLabs_API_TER_Tuner_IF_Output(c.fe, 1) == 1, "IF output");

    Si2183FrontEnd* chips = c.fe->Si2183_FE;
    check(s.Si2183_PassthroughOn(dev, chips) == 0, "passthrough on");
    check(s.Si2157_Init(dev, chips->tuner_ter) == 0, "tuner start-up");
    check(s.Si2157_XoutOn(dev, chips->tuner_ter) == 0, "crystal output");
    check(s.Si2157_TuneDTV(dev, chips->tuner_ter, c.frequency, c.bandwidth, 2, 0) == 0, "tune");
    check(s.Si2183_PassthroughOff(dev, chips) == 0, "passthrough off");
}

class EndToEnd : public TunerFixture {
protected:
    // The fixture's front ends are left alone: these channels start afresh.
    Channel freshA, freshB;
};

TEST_F(EndToEnd, ChannelsAAndBStartAndTuneTheirTunersSideBySide) {
    ChannelRun runA = {"A", &silabs, freshA.fe.get(),        0xC8,      0xC6, 0xC4,
                       10,  12,      SILABS_TRACE_ONE_BLANK, 474000000, 8,    {}};
    ChannelRun runB = {"B", &silabsB, freshB.fe.get(),          0xCE,      0xC0, 0xC6,
                       11,  13,       SILABS_TRACE_FOUR_BLANKS, 610000000, 7,    {}};
    int ta = rig.sys.machine().spawn("channel A", [&] { bringUp(dev(), runA); });
    int tb = rig.sys.machine().spawn("channel B", [&] { bringUp(dev(), runB); });
    rig.sys.machine().join(ta);
    rig.sys.machine().join(tb);
    for (const std::string& f : runA.failures) ADD_FAILURE() << f;
    for (const std::string& f : runB.failures) ADD_FAILURE() << f;

    // Each tuner started with the board's clocks, took the 25 properties and
    // then the tune's DTV mode, and is tuned where its channel asked.
    struct Expect {
        vqx::Si2157* sim;
        vqx::Si2183* demod;
        uint32_t frequency;
        USHORT dtvMode;
    };
    for (const Expect& e : {Expect{&simA, &rig.board.demod(0), 474000000, 0x0028},
                            Expect{&simB, &rig.board.demod(1), 610000000, 0x0027}}) {
        SCOPED_TRACE(e.frequency);
        EXPECT_EQ(e.sim->state(), vqx::Si2157::State::Running);
        EXPECT_EQ(e.sim->powerUpFrame(), kPowerUpFrame);
        EXPECT_TRUE(e.sim->xoutOn());
        EXPECT_EQ(e.sim->clocks().clockMode, 0);
        EXPECT_TRUE(e.sim->patchRecords().empty());
        std::vector<std::pair<USHORT, USHORT>> logged, expected = kStartupProperties;
        expected.emplace_back(0x0703, e.dtvMode);
        for (const auto& w : e.sim->propertyLog()) logged.emplace_back(w.code, w.value);
        EXPECT_EQ(logged, expected);
        for (const auto& [code, board] : kStartupProperties)
            EXPECT_EQ(e.sim->property(code), code == 0x0703 ? e.dtvMode : board)
                << std::hex << code;
        EXPECT_EQ(e.sim->frequency(), e.frequency);
        EXPECT_EQ(e.sim->tuneMode(), 0);
        EXPECT_FALSE(e.demod->passthroughOpen());
        for (const vqx::Si2157::Frame& f : e.sim->commands()) EXPECT_FALSE(f.refused);
    }

    // The configuration left each channel's wiring in its chip contexts.
    struct Wired {
        SiLabsFrontEnd* fe;
        UCHAR fefFlag, agc2Mode;
    };
    for (const Wired& w : {Wired{freshA.fe.get(), 2, 4}, Wired{freshB.fe.get(), 3, 5}}) {
        const Si2183Context* d = w.fe->Si2183_FE->demod;
        EXPECT_EQ(d->clk_mode, 3328);
        EXPECT_EQ(d->clock_freq, 24);
        EXPECT_EQ(d->clock_source, 1);
        EXPECT_EQ(d->clock_control, 1);
        EXPECT_EQ(d->fef_mode, 1);
        EXPECT_EQ(d->cmd->dvbt2_fef.tuner_flag, w.fefFlag);
        EXPECT_EQ(d->cmd->dvbt2_fef.tuner_flag_inv, 0);
        EXPECT_EQ(d->cmd->dd_ext_agc_ter.agc_1_mode, 1);
        EXPECT_EQ(d->cmd->dd_ext_agc_ter.agc_2_mode, w.agc2Mode);
        EXPECT_EQ(d->agc_input, 1);
        EXPECT_EQ(d->if_output, 1);
    }

    // Everything went over bus 0x4000, and the two channels' exchanges
    // interleaved: B's transfers came between A's tuner command and the
    // last read of its answer, and the other way round.
    std::vector<std::string> lines;
    for (const std::string& l : rig.board.busLog()) {
        if (l.rfind("i2c ", 0) != 0) continue;
        const std::string rest = l.substr(l.find(' ', 4) + 1);
        EXPECT_EQ(rest.rfind("0x4000 ", 0), 0u) << l;
        lines.push_back(rest);
    }
    auto interleaved = [&](const std::string& mine, const std::string& other) {
        size_t count = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind(mine + " W", 0) != 0) continue;
            size_t lastRead = i;
            for (size_t j = i + 1; j < lines.size() && lines[j].rfind(mine + " W", 0) != 0; ++j)
                if (lines[j].rfind(mine + " R", 0) == 0) lastRead = j;
            for (size_t j = i + 1; j < lastRead; ++j)
                if (lines[j].rfind(other, 0) == 0) {
                    ++count;
                    break;
                }
        }
        return count;
    };
    EXPECT_GT(interleaved("0x4000 0xc6", "0x4000 0xc0"), 0u);
    EXPECT_GT(interleaved("0x4000 0xc0", "0x4000 0xc6"), 0u);
}

}  // namespace
