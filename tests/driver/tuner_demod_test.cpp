// The tuner-demod interface itself: the base operations every class keeps,
// the private requests no class serves, a channel before its front end is
// initialised, and the PLP requests of the DVB-T and DVB-C2 families.
#include <cstring>

#include "tuner_support.h"

using namespace drvtest;
using namespace tunertest;

namespace {

class TunerDemod : public ::testing::Test {
protected:
    Rig rig;
    Device* dev() { return rig.d; }
    void powerUpPair(ULONG type, ULONG channel, TunerPtr& first, TunerPtr& second) {
        const ULONG a = channel % 2 ? channel : channel - 1;
        first = makeTuner(dev(), a, type);
        first->powerUpThread();
        second = makeTuner(dev(), a + 1, type);
        second->powerUpThread();
    }
};

const ULONG kAllTypes[] = {kDVBT, kDVBC, kISDBT, kMCNS, kDVBC2};

TEST_F(TunerDemod, FrequencyAndMultiplierSetters) {
    TunerPtr t = makeTuner(dev(), 1, kDVBT);
    CTunerDemodType& d = *t->getTunerDemod();
    EXPECT_EQ(d.getPendingFrequency(), 0u);
    EXPECT_EQ(d.getFrequencyMultiplier(), 1000u);
    struct Set {
        ULONG value;
        ULONG frequencyAfter;
    };
    for (const Set& s : {Set{474000, 474000}, Set{0, 474000}, Set{0xFFFFFFFF, 474000}, Set{1, 1},
                         Set{0xFFFFFFFE, 0xFFFFFFFE}}) {
        d.setFrequency(s.value);
        EXPECT_EQ(d.getPendingFrequency(), s.frequencyAfter) << s.value;
    }
    struct Multiplier {
        ULONG value;
        ULONG after;
    };
    for (const Multiplier& m : {Multiplier{5, 1000}, Multiplier{0, 1000}, Multiplier{2, 1000},
                                Multiplier{9, 1000}, Multiplier{0xFFFFFFFF, 1000}, Multiplier{1, 1},
                                Multiplier{10, 10}, Multiplier{1000000, 1000000}}) {
        d.setFrequencyMultiplier(m.value);
        EXPECT_EQ(d.getFrequencyMultiplier(), m.after) << m.value;
    }
}

TEST_F(TunerDemod, RoundedDivide) {
    TunerPtr t = makeTuner(dev(), 1, kISDBT);
    struct Case {
        LONGLONG a;
        ULONG b;
        LONGLONG q;
    };
    for (const Case& c : {Case{25, 10, 3}, Case{24, 10, 2}, Case{-25, 10, -2}, Case{-26, 10, -2},
                          Case{-35, 10, -3}, Case{1000, 3, 333}, Case{2000, 3, 667}, Case{7, 0, 0},
                          Case{0x7FFFFFFFFFFLL, 0xFFFFFFFF, 2048}}) {
        EXPECT_EQ(t->getTunerDemod()->roundedDivide(c.a, c.b), c.q) << c.a << " / " << c.b;
    }
}

// The private requests of slots 16 to 24 succeed on every class and leave
// the caller's buffer as it was.
TEST_F(TunerDemod, UnservedPrivateRequestsSucceedAndTouchNothing) {
    for (ULONG type : kAllTypes) {
        TunerPtr t = makeTuner(dev(), 3, type);
        CTunerDemodType& d = *t->getTunerDemod();
        using Request = LONG (CTunerDemodType::*)(PVOID);
        for (Request r : {&CTunerDemodType::GetBlindScan, &CTunerDemodType::SetBlindScan,
                          &CTunerDemodType::GetSNRBER, &CTunerDemodType::GetMediaInfo,
                          &CTunerDemodType::SetInputStreamID, &CTunerDemodType::SetVQXGoldCode,
                          &CTunerDemodType::SetStreamType, &CTunerDemodType::GetStreamType,
                          &CTunerDemodType::SetMODCODES}) {
            unsigned char buffer[64];
            std::memset(buffer, 0x5A, sizeof(buffer));
            EXPECT_EQ((d.*r)(buffer), 1);
            for (unsigned char b : buffer) ASSERT_EQ(b, 0x5A);
        }
        EXPECT_EQ(d.apiGetFrequencyOffset(), 0);
    }
}

// Before its power-up a channel reads as not locked, with strength and
// quality 0, and a commit records its values but reaches no chip.
TEST_F(TunerDemod, BeforeItsPowerUpAChannelIsNotLockedAndTunesNothing) {
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    for (ULONG type : kAllTypes) {
        for (ULONG channel : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(channel));
            TunerPtr t = makeTuner(dev(), channel, type);
            CTunerDemodType& d = *t->getTunerDemod();
            rig.board.clearBusLog();
            BDATunerStatus s = {7, 7};
            EXPECT_EQ(t->getStatus(&s), STATUS_SUCCESS);
            EXPECT_EQ(s.signalPresent, 0);
            EXPECT_EQ(s.signalLocked, 0);
            EXPECT_EQ(d.apiGetSignalStrength(), 0u);
            EXPECT_EQ(d.apiGetSignalQuality(), 0u);
            d.setFrequency(474000);
            d.apiSetBandwidth(8);
            TunerResource block = blockWithFrequency(474000);
            ULONG id = 0;
            ASSERT_EQ(t->acquireResources(&block, &id), STATUS_SUCCESS);
            EXPECT_EQ(t->updateResources(&block, id), STATUS_SUCCESS);
            EXPECT_EQ(standardOf(*t)->getLockResult(), 0);
            TunerExtPLPInfo info;
            std::memset(&info, 0xA5, sizeof(info));
            EXPECT_EQ(d.GetVQXPLPNumber(&info), 1);
            EXPECT_TRUE(info.plpCount == 0 || info.plpCount == 0xA5);
            EXPECT_TRUE(writesOf(rig.board.busLog()).empty());
            for (const std::string& line : rig.board.busLog())
                EXPECT_NE(line.rfind("i2c ", 0), 0u) << line;
        }
    }
}

// A chosen PLP serves the next two DVB-T2 attempts, which skip DVB-T; the
// third commit starts with DVB-T again. Each attempt is seen in the chip as
// its PLP selection (the DVB-T attempt selects none).
TEST_F(TunerDemod, ChosenPlpServesTwoCommits) {
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    TunerPtr a, b;
    powerUpPair(kDVBT, 1, a, b);
    vqx::Si2183& demod = rig.board.demod(0);
    CTunerDemodType& d = *a->getTunerDemod();
    d.setFrequency(506000);
    d.apiSetBandwidth(8);
    UCHAR record[260] = {};
    record[0] = 7;
    EXPECT_EQ(d.SetVQXPLPNumber(record), 1);
    struct Expect {
        unsigned selects;  // DVBT2_PLP_SELECT frames of the commit
        bool lastChosen;   // the last one selects PLP 7
    };
    for (const Expect& e : {Expect{1, true}, Expect{1, true}, Expect{2, false}}) {
        demod.clearCommands();
        ULONG ok = 0;
        d.commitChanges(&ok);
        EXPECT_EQ(ok, 1u);
        unsigned selects = 0;
        for (const vqx::Si2183::Frame& f : demod.commands())
            if (f.command == vqx::Si2183::Command::DVBT2_PLP_SELECT) ++selects;
        EXPECT_EQ(selects, e.selects);
        EXPECT_EQ(demod.acquisition().t2PlpSelected, e.lastChosen);
        if (e.lastChosen) {
            EXPECT_EQ(demod.acquisition().t2PlpId, 7);
        }
    }
}

// The PLP list of a channel that ended on DVB-T holds no PLPs; the DVB-C2
// family answers 0 on the second channel of a pair and leaves the record
// alone on the first.
TEST_F(TunerDemod, PlpNumberRequestsOutsideDvbt2) {
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    struct Case {
        ULONG type;
        ULONG channel;
        UCHAR count;  // 0xA5: untouched
    };
    for (const Case& c :
         {Case{kDVBT, 1, 0}, Case{kDVBT, 2, 0}, Case{kDVBC2, 3, 0xA5}, Case{kDVBC2, 4, 0}}) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.channel));
        TunerPtr a, b;
        powerUpPair(c.type, c.channel, a, b);
        CTunerDemodType& d = *(c.channel % 2 ? a : b)->getTunerDemod();
        TunerExtPLPInfo info;
        std::memset(&info, 0xA5, sizeof(info));
        EXPECT_EQ(d.GetVQXPLPNumber(&info), 1);
        EXPECT_EQ(info.plpCount, c.count);
        EXPECT_EQ(info.plpSelect, 0xA5);
        EXPECT_EQ(info.reserved, 0xA5);
        for (UCHAR type : info.plpType) ASSERT_EQ(type, 0xA5);
        EXPECT_EQ(info.plpIds, 0xA5);
    }
}

}  // namespace
