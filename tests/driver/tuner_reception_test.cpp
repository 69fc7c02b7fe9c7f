// Tunes of each family against the board's radio environment: the channel
// locks where a multiplex of its standard is on the air, and its lock
// state, strength and quality read back as the environment sets them
// (strength = tuner RSSI + 100, quality = 5 x (C/N - 10 dB), both 0 to 100,
// as the board documents them). DVB-T finds a DVB-T2 multiplex and lists
// its data PLPs; DVB-C2 follows a retune request.
#include <cstring>
#include <functional>

#include "tuner_support.h"

using namespace drvtest;
using namespace tunertest;

namespace {

// Frequencies, bandwidths and symbol rates are in hertz and symbols per second here, while the
// driver's setters also take kHz and MHz. Fields specific to one standard, such as PLPs or a
// constellation, are filled in by the caller before the multiplex is stored.
vqx::Multiplex mux(vqx::Standard standard, uint32_t frequency, uint32_t bandwidth, double level,
                   double cn) {
    vqx::Multiplex m;
    m.standard = standard;
    m.frequency = frequency;
    m.bandwidth = bandwidth;
    m.level = level;
    m.cn = cn;
    return m;
}

// No two multiplexes share a frequency or a level, so a strength reading also tells which carrier
// was received: -40 reads as 60, -55 as 45.
vqx::RadioEnvironment onTheAir() {
    std::vector<vqx::Multiplex> all;
    all.push_back(mux(vqx::Standard::DvbT, 474000000, 8000000, -40, 25));
    vqx::Multiplex t2 = mux(vqx::Standard::DvbT2, 506000000, 8000000, -55, 20);
    // Each pair is a PLP's id and its type. Type 0 is the common PLP and type 1 a data PLP, so two
    // of the three can be listed.
    t2.plps = {{0, 0}, {1, 1}, {2, 1}};
    all.push_back(t2);
    vqx::Multiplex c = mux(vqx::Standard::DvbC, 650000000, 8000000, -45, 35);
    c.symbolRate = 6900000;
    c.constellation = 256;
    all.push_back(c);
    vqx::Multiplex b64 = mux(vqx::Standard::Mcns, 573000000, 6000000, -60, 28);
    b64.symbolRate = 5056941;
    b64.constellation = 64;
    all.push_back(b64);
    vqx::Multiplex b256 = mux(vqx::Standard::Mcns, 579000000, 6000000, -52, 30);
    b256.symbolRate = 5360537;
    b256.constellation = 256;
    all.push_back(b256);
    all.push_back(mux(vqx::Standard::IsdbT, 557143000, 6000000, -48, 22));
    vqx::Multiplex c2 = mux(vqx::Standard::DvbC2, 602000000, 8000000, -50, 26);
    c2.dataSlice = 1;
    c2.c2Plp = 2;
    all.push_back(c2);
    // The carrier at 634 MHz sends the receiver on to 642 MHz, which is where the matching case
    // expects the tuner to end up.
    vqx::Multiplex moved = mux(vqx::Standard::DvbC2, 634000000, 8000000, -58, 24);
    moved.retuneFrequency = 642000000;
    all.push_back(moved);
    return vqx::RadioEnvironment(all);
}

struct ReceptionCase {
    const char* name;
    ULONG tunerType;
    ULONG channel;
    std::function<void(CTunerDemodType&)> set;
    ULONG strength, quality;
    uint32_t tunerHz;  // where the tuner ends up
};

// The lambda captures by value because it outlives this call, being stored in the case tables. A
// symbol rate of 0 skips its setter, leaving whatever rate the object already holds.
std::function<void(CTunerDemodType&)> tune(ULONG frequency, ULONG bandwidth, ULONG symbolRate = 0) {
    return [=](CTunerDemodType& d) {
        d.setFrequency(frequency);
        d.apiSetBandwidth(bandwidth);
        if (symbolRate != 0) d.apiSetSymbolRate(symbolRate);
    };
}

// The units vary on purpose: 650000 and 650 both mean 650 MHz, bandwidth 8 and 8000 both mean 8
// MHz, and 6900 and 6900000 are one symbol rate. Quality is clamped: DVB-C at C/N 35 gives 5 x 25
// = 125, read as 100, while 256-QAM MCNS at 30 gives exactly 100.
const ReceptionCase kReception[] = {
    {"DvbtChannelOneReadsQualityFromTheChip", kDVBT, 1, tune(474000, 8), 60, 75, 474000000},
    {"DvbtSecondChannel", kDVBT, 2, tune(474000, 8000), 60, 75, 474000000},
    {"DvbtFindsDvbt2", kDVBT, 3, tune(506000, 8), 45, 50, 506000000},
    {"DvbcKilohertz", kDVBC, 4, tune(650000, 8, 6900), 55, 100, 650000000},
    {"DvbcMegahertz", kDVBC, 1, tune(650, 8, 6900000), 55, 100, 650000000},
    {"McnsSixtyFourQam", kMCNS, 5, tune(573, 6, 5056941), 40, 90, 573000000},
    {"McnsTwoFiftySixQam", kMCNS, 6, tune(579000, 6, 5360), 48, 100, 579000000},
    {"IsdbtSixMegahertz", kISDBT, 7, tune(557143, 6), 52, 60, 557143000},
    {"Dvbc2DataSliceAndPlpOfTheDemodulatorsChoice", kDVBC2, 8, tune(602000, 8), 50, 80, 602000000},
    {"Dvbc2FollowsARetuneRequest", kDVBC2, 2, tune(634000, 8), 42, 70, 642000000},
};

class Reception : public ::testing::TestWithParam<ReceptionCase> {
protected:
    static vqx::BoardConfig config() {
        vqx::BoardConfig c;
        c.environment = onTheAir();
        return c;
    }
    Rig rig{config()};
    // Declared after the rig so that they are destroyed before it, since both tuners are built on
    // its Device.
    TunerPtr first, second;
    // Brings up both channels of the pair, odd one first, because the odd channel's power-up
    // pulses the reset line they share. Channel 4 gives a = 3 and returns the second tuner. The
    // reference lasts until the next call, which replaces both tuners.
    BDATuner& powerUp(ULONG type, ULONG channel) {
        const ULONG a = channel % 2 ? channel : channel - 1;
        first = makeTuner(rig.d, a, type);
        first->powerUpThread();
        second = makeTuner(rig.d, a + 1, type);
        second->powerUpThread();
        return channel % 2 ? *first : *second;
    }
    NTSTATUS commit(BDATuner& t) {
        // The block's frequency is 0, so the expected tuner frequency has to come from the value
        // the case set on the tuner-demod object beforehand.
        TunerResource block = blockWithFrequency(0);
        ULONG id = 0;
        NTSTATUS s = t.acquireResources(&block, &id);
        if (!NT_SUCCESS(s)) return s;
        s = t.updateResources(&block, id);
        // The resources are released even when the update failed, and the update's status is what
        // the caller gets.
        t.releaseResources(id);
        return s;
    }
};

TEST_P(Reception, LocksAndReadsBackWhatIsOnTheAir) {
    const ReceptionCase& c = GetParam();
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    BDATuner& t = powerUp(c.tunerType, c.channel);
    CTunerDemodType& d = *t.getTunerDemod();
    c.set(d);
    ASSERT_EQ(commit(t), STATUS_SUCCESS);
    // Checked apart from the commit's status, because a commit that does not tune also returns
    // success.
    EXPECT_EQ(standardOf(t)->getLockResult(), 1);
    BDATunerStatus s = {0, 0};
    EXPECT_EQ(t.getStatus(&s), STATUS_SUCCESS);
    EXPECT_EQ(s.signalPresent, 1);
    EXPECT_EQ(s.signalLocked, 1);
    EXPECT_EQ(d.apiGetSignalStrength(), c.strength);
    EXPECT_EQ(d.apiGetSignalQuality(), c.quality);
    ASSERT_TRUE(rig.board.tuner(c.channel - 1).frequency().has_value());
    EXPECT_EQ(*rig.board.tuner(c.channel - 1).frequency(), c.tunerHz);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

INSTANTIATE_TEST_SUITE_P(OnTheAir, Reception, ::testing::ValuesIn(kReception),
                         [](const ::testing::TestParamInfo<ReceptionCase>& i) {
                             // The test framework accepts just letters, digits and underscores in
                             // this name, and it must be unique within the suite.
                             return std::string(i.param.name);
                         });

// A DVB-T channel that ended on DVB-T2 lists the multiplex's data PLPs at
// their index (the common PLP at index 0 is left alone), and a chosen PLP
// reaches the demodulator.
TEST_F(Reception, DvbtChannelListsAndChoosesDvbt2Plps) {
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    BDATuner& t = powerUp(kDVBT, 2);
    CTunerDemodType& d = *t.getTunerDemod();
    tune(506000, 8)(d);
    ASSERT_EQ(commit(t), STATUS_SUCCESS);
    ASSERT_EQ(standardOf(t)->getLockResult(), 1);
    EXPECT_EQ(standardOf(t)->frontEnd()->standard, 5) << "ended on DVB-T2";
    TunerExtPLPInfo info;
    // The 0xA5 fill tells an entry the driver left alone from one it wrote as 0.
    std::memset(&info, 0xA5, sizeof(info));
    EXPECT_EQ(d.GetVQXPLPNumber(&info), 1);
    // The count covers data PLPs, but entries sit at their PLP index: with a count of 2 the
    // entries are 1 and 2, so a loop from 0 to count - 1 would miss the last.
    EXPECT_EQ(info.plpCount, 2);
    EXPECT_EQ(info.plpType[0], 0xA5) << "the common PLP's entry";
    EXPECT_EQ(info.plpType[1], 1);
    EXPECT_EQ(info.plpType[2], 1);
    EXPECT_EQ(info.plpType[3], 0xA5);
    EXPECT_EQ(info.plpIds, 0xA5) << "index 0 is no data PLP";
    EXPECT_EQ(info.plpSelect, 0xA5);

    UCHAR record[260] = {};
    record[0] = 2;
    EXPECT_EQ(d.SetVQXPLPNumber(record), 1);
    // Uses the first of the two DVB-T2 attempts the choice serves; the second is still pending
    // when the channel moves to 474 MHz below.
    ASSERT_EQ(commit(t), STATUS_SUCCESS);
    EXPECT_EQ(standardOf(t)->getLockResult(), 1);
    EXPECT_TRUE(rig.board.demod(1).acquisition().t2PlpSelected);
    EXPECT_EQ(rig.board.demod(1).acquisition().t2PlpId, 2);

    // A DVB-T multiplex: the list is empty.
    tune(474000, 8)(d);
    record[0] = 0;
    ASSERT_EQ(commit(t), STATUS_SUCCESS);  // the chosen PLP's second DVB-T2 attempt fails
    ASSERT_EQ(commit(t), STATUS_SUCCESS);  // then DVB-T again
    EXPECT_EQ(standardOf(t)->getLockResult(), 1);
    EXPECT_EQ(standardOf(t)->frontEnd()->standard, 0);
    std::memset(&info, 0xA5, sizeof(info));
    EXPECT_EQ(d.GetVQXPLPNumber(&info), 1);
    EXPECT_EQ(info.plpCount, 0);
}

// A commit that does not tune leaves the channel reading as not locked
// until the next status read, never as the previous carrier's lock.
TEST_F(Reception, ACommitThatDoesNotTuneClearsTheLock) {
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    struct Case {
        ULONG type;
        ULONG channel;
        std::function<void(CTunerDemodType&)> locking, refused;
    };
    // Each pair holds a setting that locks and one that must not tune. 950001 kHz and 951 MHz lie
    // just above 950 MHz, and 2147484 kHz is 2147484000 Hz, just past the signed 32-bit limit of
    // 2147483647. The last case powers channels 1 and 2 up again, now as DVB-C2.
    for (const Case& c : {Case{kDVBT, 2, tune(474000, 8), tune(950001, 8)},
                          Case{kMCNS, 4, tune(573, 6, 5056941), tune(951, 6, 5056941)},
                          Case{kDVBC, 6, tune(650000, 8, 6900), tune(3000000000u, 8, 6900)},
                          Case{kISDBT, 8, tune(557143, 6), tune(2147484, 6)},
                          Case{kDVBC2, 2, tune(602000, 8), tune(950001, 8)}}) {
        SCOPED_TRACE(c.type);
        BDATuner& t = powerUp(c.type, c.channel);
        CTunerDemodType& d = *t.getTunerDemod();
        c.locking(d);
        ASSERT_EQ(commit(t), STATUS_SUCCESS);
        // The lock and a quality above 0 are established first; otherwise the zeros expected after
        // the refused commit would prove nothing.
        ASSERT_EQ(standardOf(t)->getLockResult(), 1);
        BDATunerStatus status;
        t.getStatus(&status);
        ASSERT_EQ(status.signalLocked, 1);
        ASSERT_GT(d.apiGetSignalQuality(), 0u);
        c.refused(d);
        ASSERT_EQ(commit(t), STATUS_SUCCESS);
        // No status read comes between the commit and these checks, since it would refresh the
        // lock state and hide a stale one.
        EXPECT_EQ(standardOf(t)->getLockResult(), 0);
        EXPECT_EQ(d.apiGetSignalQuality(), 0u);
    }
}

}  // namespace
