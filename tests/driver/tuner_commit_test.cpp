// Commits of each family through the simulated chips: what a tune hands the
// Si2157 and the Si2183 after the family's unit conversions, the DVB-T then
// DVB-T2 sequence and the PLP choice, and the frequencies a channel refuses
// to tune, with no bus traffic.
#include <functional>
#include <optional>

#include "tuner_support.h"

using namespace drvtest;
using namespace tunertest;

namespace {

// One lock attempt as the demodulator saw it: dd_mode's modulation and bw.
struct Attempt {
    int modulation;
    int bw;
    bool operator==(const Attempt& o) const { return modulation == o.modulation && bw == o.bw; }
};
std::ostream& operator<<(std::ostream& os, const Attempt& a) {
    return os << "{mod " << a.modulation << ", bw " << a.bw << "}";
}

struct CommitCase {
    const char* name;
    ULONG tunerType;
    ULONG channel;
    std::function<void(CTunerDemodType&)> set;
    // What reached the chips; no attempts means no bus traffic at all.
    std::vector<Attempt> attempts;
    uint32_t tunerHz;
    std::optional<std::pair<uint16_t, uint16_t>> symbolRate;     // property, kSym/s
    std::optional<std::pair<uint16_t, uint16_t>> constellation;  // property, chip code
    int t2Plp;                                                   // -1: the chip picks the PLP
    int polls;  // 10 ms status polls of the attempts, none locking
};

// dd_mode codes: 15 T/T2 auto-detection, 3 DVB-C, 1 MCNS, 4 ISDB-T, 11 DVB-C2.
// The board's parts detect T and T2 by themselves, so the DVB-T2 attempt
// shows as its PLP selection and its shorter wait (450 polls, not 500).
using Set = std::function<void(CTunerDemodType&)>;
Set frequencyBandwidth(ULONG f, ULONG bw) {
    return [=](CTunerDemodType& d) {
        d.setFrequency(f);
        d.apiSetBandwidth(bw);
    };
}
Set frequencySymbolRate(ULONG f, ULONG sr) {
    return [=](CTunerDemodType& d) {
        d.setFrequency(f);
        d.apiSetSymbolRate(sr);
        d.apiSetBandwidth(6);  // cable tunes 8 MHz whatever is set
    };
}
Set withPlp(Set set, UCHAR plp) {
    return [=](CTunerDemodType& d) {
        set(d);
        UCHAR record[260] = {plp};
        d.SetVQXPLPNumber(record);
    };
}
using Prop = std::optional<std::pair<uint16_t, uint16_t>>;
const Prop none;

const CommitCase kCases[] = {
    {"DvbtThenT2AtEightMHz",
     kDVBT,
     1,
     frequencyBandwidth(474000, 8),
     {{15, 8}, {15, 8}},
     474000000,
     none,
     none,
     -1,
     950},
    {"DvbtKilohertzBandwidth",
     kDVBT,
     2,
     frequencyBandwidth(610000, 7000),
     {{15, 7}, {15, 7}},
     610000000,
     none,
     none,
     -1,
     950},
    {"DvbtFiveMegahertzConvertedAtTheTune",
     kDVBT,
     3,
     frequencyBandwidth(177500, 5),
     {{15, 5}, {15, 5}},
     177500000,
     none,
     none,
     -1,
     950},
    {"DvbtOnePointSevenMegahertz",
     kDVBT,
     4,
     frequencyBandwidth(200000, 1700000),
     {{15, 2}, {15, 2}},
     200000000,
     none,
     none,
     -1,
     950},
    {"DvbtChosenPlpSkipsDvbt",
     kDVBT,
     5,
     withPlp(frequencyBandwidth(482000, 8), 3),
     {{15, 8}},
     482000000,
     none,
     none,
     3,
     450},
    {"DvbtAt950MHzTuned",
     kDVBT,
     7,
     frequencyBandwidth(950000, 8),
     {{15, 8}, {15, 8}},
     950000000,
     none,
     none,
     -1,
     950},
    {"DvbtAbove950MHzNotTuned", kDVBT, 6, frequencyBandwidth(950001, 8), {}, 0, none, none, -1, 0},
    {"DvbcMegahertzAndSymbolsPerSecond",
     kDVBC,
     1,
     frequencySymbolRate(474, 6900000),
     {{3, 8}},
     474000000,
     {{0x1102, 6900}},
     {{0x1101, 0}},
     -1,
     230},
    {"DvbcKilohertzAndKilosymbols",
     kDVBC,
     2,
     frequencySymbolRate(650000, 6875),
     {{3, 8}},
     650000000,
     {{0x1102, 6875}},
     {{0x1101, 0}},
     -1,
     230},
    {"DvbcHertzBeyondTheSignedArgumentNotTuned",
     kDVBC,
     3,
     frequencySymbolRate(3000000000u, 6900),
     {},
     0,
     none,
     none,
     -1,
     0},
    {"McnsAnnexBSixtyFourQam",
     kMCNS,
     1,
     frequencySymbolRate(573000000, 5056941),
     {{1, 8}},
     573000000,
     {{0x1602, 5056}},
     {{0x1601, 9}},
     -1,
     500},
    {"McnsAnnexBTwoFiftySixQam",
     kMCNS,
     2,
     frequencySymbolRate(579000, 5360),
     {{1, 8}},
     579000000,
     {{0x1602, 5360}},
     {{0x1601, 11}},
     -1,
     500},
    {"McnsOtherRateAutomaticConstellation",
     kMCNS,
     3,
     frequencySymbolRate(585, 5057),
     {{1, 8}},
     585000000,
     {{0x1602, 5057}},
     {{0x1601, 0}},
     -1,
     500},
    {"McnsAt950MHzTuned",
     kMCNS,
     5,
     frequencySymbolRate(950, 5056),
     {{1, 8}},
     950000000,
     {{0x1602, 5056}},
     {{0x1601, 9}},
     -1,
     500},
    {"McnsAbove950MHzNotTuned",
     kMCNS,
     4,
     frequencySymbolRate(950000001, 5056),
     {},
     0,
     none,
     none,
     -1,
     0},
    {"Dvbc2PlpStoredNotUsed",
     kDVBC2,
     1,
     withPlp(frequencyBandwidth(474000, 8), 5),
     {{11, 8}},
     474000000,
     none,
     none,
     -1,
     500},
    {"IsdbtSixMegahertz",
     kISDBT,
     1,
     frequencyBandwidth(557143, 6000),
     {{4, 6}},
     557143000,
     none,
     none,
     -1,
     500},
    {"IsdbtAbove950MHzTuned",
     kISDBT,
     3,
     frequencyBandwidth(1200000, 6000000),
     {{4, 6}},
     1200000000,
     none,
     none,
     -1,
     500},
    // 1700 kHz reaches the chip as 1700000 Hz, which ISDB-T takes as 1 MHz.
    {"IsdbtKilohertzBandwidthConvertedAtTheTune",
     kISDBT,
     5,
     frequencyBandwidth(473143, 1700),
     {{4, 1}},
     473143000,
     none,
     none,
     -1,
     500},
    {"DvbtTenIsMegahertz",
     kDVBT,
     8,
     frequencyBandwidth(506000, 10),
     {{15, 10}, {15, 10}},
     506000000,
     none,
     none,
     -1,
     950},
    {"IsdbtAboveTheSignedArgumentNotTuned",
     kISDBT,
     2,
     frequencyBandwidth(2147484, 6),
     {},
     0,
     none,
     none,
     -1,
     0},
};

class Commit : public ::testing::TestWithParam<CommitCase> {};

TEST_P(Commit, ReachesTheChipsConverted) {
    const CommitCase& c = GetParam();
    vqx::BoardConfig nothingOnAir;
    nothingOnAir.environment = vqx::RadioEnvironment();
    Rig rig(nothingOnAir);
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    TunerPtr partner;
    if (c.channel % 2 == 0) {
        partner = makeTuner(rig.d, c.channel - 1, c.tunerType);
        partner->powerUpThread();
    }
    TunerPtr t = makeTuner(rig.d, c.channel, c.tunerType);
    t->powerUpThread();
    vqx::Si2183& demod = rig.board.demod(c.channel - 1);
    vqx::Si2157& tuner = rig.board.tuner(c.channel - 1);
    demod.clearPropertyLog();
    tuner.clearPropertyLog();
    rig.board.clearBusLog();

    CTunerDemodType& d = *t->getTunerDemod();
    c.set(d);
    const unsigned restartsBefore = demod.acquisition().restarts;
    TunerResource block = blockWithFrequency(0);
    ULONG id = 0;
    ASSERT_EQ(t->acquireResources(&block, &id), STATUS_SUCCESS);
    const kstub::Ticks start = rig.sys.machine().now();
    EXPECT_EQ(t->updateResources(&block, id), STATUS_SUCCESS);
    const double ms = rig.elapsedMs(start);
    EXPECT_EQ(standardOf(*t)->getLockResult(), 0) << "nothing on the air";

    std::vector<Attempt> attempts;
    std::optional<std::pair<uint16_t, uint16_t>> symbolRate, constellation;
    for (const vqx::Si2183::PropertyWrite& w : demod.propertyLog()) {
        if (w.code == 0x100A) attempts.push_back({(w.value >> 4) & 0x0F, w.value & 0x0F});
        if (w.code == 0x1102 || w.code == 0x1602) symbolRate = {{w.code, w.value}};
        if (w.code == 0x1101 || w.code == 0x1601)
            constellation = {{w.code, uint16_t(w.value & 0x3F)}};
    }
    EXPECT_EQ(attempts, c.attempts);
    if (c.attempts.empty()) {
        EXPECT_TRUE(rig.board.busLog().empty()) << rig.board.busLog().front();
        return;
    }
    EXPECT_EQ(demod.acquisition().restarts - restartsBefore, c.attempts.size());
    ASSERT_TRUE(tuner.frequency().has_value());
    EXPECT_EQ(*tuner.frequency(), c.tunerHz);
    // The polls, plus the bus time of each status read (under 0.7 ms) and
    // each attempt's clock kick and restart: tight enough to tell 450 polls
    // from 500.
    EXPECT_GE(ms, 10.0 * c.polls);
    EXPECT_LT(ms, 10.7 * c.polls + 60.0 * c.attempts.size());
    EXPECT_EQ(symbolRate, c.symbolRate);
    EXPECT_EQ(constellation, c.constellation);
    EXPECT_EQ(demod.acquisition().t2PlpSelected, c.t2Plp >= 0);
    if (c.t2Plp >= 0) {
        EXPECT_EQ(demod.acquisition().t2PlpId, c.t2Plp);
    }
    if (c.tunerType == kDVBC2) {
        EXPECT_FALSE(demod.acquisition().c2PlpSelected);
    }
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

INSTANTIATE_TEST_SUITE_P(Families, Commit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommitCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
