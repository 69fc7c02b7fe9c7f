// A channel's coordinator: its arbitration between the BDA tuner filters of
// several applications, the channel change notices around a tune, channel
// GUIDs, device instances and the tuner-demod class each (tuner type,
// channel) gets.
#include <algorithm>
#include <cstring>

#include "tuner_support.h"

using namespace drvtest;
using namespace tunertest;

namespace {

class Arbitration : public ::testing::Test {
protected:
    Rig rig;
    Device* dev() { return rig.d; }
};

enum class Op { Acquire, Update, Release };
constexpr int kNone = -1;
struct Step {
    Op op;
    int holder;  // an update or release passes the id of this earlier acquire
    NTSTATUS status;
};

// Two filters share one channel: the second acquire is refused and frees
// the channel, so the first filter's update fails and the next acquire wins.
// Every acquire that wins hands out an id no earlier holder had, so a
// holder the channel was taken from can neither tune nor release it.
TEST_F(Arbitration, TwoFiltersSequenceOfAcquireUpdateAndRelease) {
    TunerPtr t = makeTuner(dev(), 1, kDVBT);
    const Step steps[] = {
        {Op::Acquire, kNone, STATUS_SUCCESS},             // 0
        {Op::Release, 0, STATUS_SUCCESS},                 // 1
        {Op::Acquire, kNone, STATUS_SUCCESS},             // 2
        {Op::Update, 2, STATUS_SUCCESS},                  // 3
        {Op::Update, 0, STATUS_INVALID_DEVICE_REQUEST},   // 4: stale id
        {Op::Acquire, kNone, STATUS_DEVICE_BUSY},         // 5: a second filter
        {Op::Update, 2, STATUS_INVALID_DEVICE_REQUEST},   // 6: the first one's tune
        {Op::Release, 2, STATUS_INVALID_DEVICE_REQUEST},  // 7
        {Op::Acquire, kNone, STATUS_SUCCESS},             // 8: a third filter
        {Op::Update, 2, STATUS_INVALID_DEVICE_REQUEST},   // 9: the first one again
        {Op::Release, 2, STATUS_INVALID_DEVICE_REQUEST},  // 10
        {Op::Update, 0, STATUS_INVALID_DEVICE_REQUEST},   // 11: the channel's first id
        {Op::Update, 8, STATUS_SUCCESS},                  // 12: the third one's hold
        {Op::Release, 8, STATUS_SUCCESS},                 // 13
        {Op::Release, 8, STATUS_INVALID_DEVICE_REQUEST},  // 14: count already 0
        {Op::Update, 8, STATUS_INVALID_DEVICE_REQUEST},   // 15
    };
    TunerResource block = blockWithFrequency(474000);
    std::vector<ULONG> idOf(std::size(steps), 0);  // by the step that handed it out
    std::vector<ULONG> handedOut;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        if (s.op == Op::Acquire) {
            ULONG id = 0xDEAD;
            EXPECT_EQ(t->acquireResources(&block, &id), s.status);
            if (s.status != STATUS_SUCCESS) {
                EXPECT_EQ(id, 0xDEADu) << "no id on a refusal";
                continue;
            }
            EXPECT_NE(id, 0u);
            EXPECT_EQ(std::count(handedOut.begin(), handedOut.end(), id), 0) << "id " << id;
            handedOut.push_back(id);
            idOf[i] = id;
        } else if (s.op == Op::Update) {
            EXPECT_EQ(t->updateResources(&block, idOf[s.holder]), s.status);
        } else {
            EXPECT_EQ(t->releaseResources(idOf[s.holder]), s.status);
        }
    }
}

// Every release clears the committed tuning, the refused ones too.
TEST_F(Arbitration, ReleaseClearsTheCommittedTuningWhateverItsResult) {
    TunerPtr t = makeTuner(dev(), 4, kDVBC);
    CTunerDemodType* demod = t->getTunerDemod();
    TunerResource block = blockWithFrequency(0);
    ULONG id = 0;
    ASSERT_EQ(t->acquireResources(&block, &id), STATUS_SUCCESS);
    struct Case {
        ULONG releaseId;
        NTSTATUS status;
    };
    for (const Case& c : {Case{id + 25, STATUS_INVALID_DEVICE_REQUEST}, Case{id, STATUS_SUCCESS},
                          Case{id, STATUS_INVALID_DEVICE_REQUEST}}) {
        SCOPED_TRACE(c.releaseId);
        demod->setFrequency(474);
        demod->apiSetSymbolRate(6900);
        ULONG ok = 0;
        demod->commitChanges(&ok);
        ASSERT_EQ(demod->getCommittedFrequency(), 474u);
        ASSERT_EQ(demod->getCommittedSymbolRate(), 6900u);
        EXPECT_EQ(t->releaseResources(c.releaseId), c.status);
        EXPECT_EQ(demod->getCommittedFrequency(), 0u);
        EXPECT_EQ(demod->getCommittedSymbolRate(), 0u);
    }
}

// The notices come before and after the commit, on success and on failure;
// a channel without a tuner-demod object (a tuner type no class serves)
// fails its tune and still sends both.
TEST_F(Arbitration, UpdateSendsPreNoticeCommitPostNoticeInOrder) {
    DebugLevel = 1;
    struct Case {
        ULONG tunerType;
        NTSTATUS status;
        const char* commitTrace;
    };
    for (const Case& c : {Case{kDVBT, STATUS_SUCCESS, "CDVBTDemod_C::commitChanges"},
                          Case{kDVBS, STATUS_UNSUCCESSFUL, "commitChanges failed"}}) {
        SCOPED_TRACE(c.tunerType);
        TunerPtr t = makeTuner(dev(), 3, c.tunerType);
        TunerResource block = blockWithFrequency(0);
        ULONG id = 0;
        ASSERT_EQ(t->acquireResources(&block, &id), STATUS_SUCCESS);
        const size_t from = rig.sys.log().entries().size();
        EXPECT_EQ(t->updateResources(&block, id), c.status);
        std::vector<std::string> m = messagesSince(rig.sys.log(), from);
        const int pre = indexOf(m, "Sending pre-channel change");
        const int preNotice = indexOf(m, "Device::notifyTSPreChannelChange");
        const int commit = indexOf(m, c.commitTrace);
        const int post = indexOf(m, "Sending post-channel change");
        const int postNotice = indexOf(m, "Device::notifyTSPostChannelChange");
        ASSERT_GE(pre, 0);
        EXPECT_LT(pre, preNotice);
        EXPECT_LT(preNotice, commit);
        EXPECT_LT(commit, post);
        EXPECT_LT(post, postNotice);
    }
}

// Acquires that come at once from several application threads: whatever
// the interleaving, they alternate between a win and a refusal that frees
// the channel, so the winners are every other one, each with an id of its
// own, and in the end the channel is held once, by the last winner, when
// their number is odd. Two winners in a row, an id handed out twice or a
// lost refusal would show a check-and-store interleaved.
void acquireAtOnce(kstub::Machine& machine, BDATuner& t, int n) {
    std::vector<NTSTATUS> status(n);
    std::vector<ULONG> ids(n, 0);
    std::vector<int> threads;
    TunerResource block = blockWithFrequency(0);
    for (int i = 0; i < n; ++i)
        threads.push_back(machine.spawn("filter " + std::to_string(i), [&, i] {
            status[i] = t.acquireResources(&block, &ids[i]);
        }));
    for (int id : threads) machine.join(id);
    std::vector<ULONG> won;
    for (int i = 0; i < n; ++i) {
        if (status[i] == STATUS_SUCCESS) {
            EXPECT_NE(ids[i], 0u);
            EXPECT_EQ(std::count(won.begin(), won.end(), ids[i]), 0) << "id " << ids[i];
            won.push_back(ids[i]);
        } else {
            EXPECT_EQ(status[i], STATUS_DEVICE_BUSY);
        }
    }
    EXPECT_EQ(int(won.size()), (n + 1) / 2);
    int held = 0;
    for (ULONG id : won)
        if (t.releaseResources(id) == STATUS_SUCCESS) ++held;
    EXPECT_EQ(held, n % 2);
}

TEST_F(Arbitration, ThreadsAcquiringAtOnceLeaveOneHolder) {
    for (int n : {2, 5, 9}) {
        SCOPED_TRACE(n);
        TunerPtr t = makeTuner(dev(), 2, kISDBT);
        acquireAtOnce(rig.sys.machine(), *t, n);
    }
}

// The same over the deterministic machine's preemption seeds: each seed
// switches threads at its own choice of kernel calls, so the acquires
// interleave differently from seed to seed.
TEST(ArbitrationSeeds, ThreadsAcquiringAtOnceUnderEveryPreemptionSeed) {
    uint64_t preempted = 0, seeds = 0;
    for (uint64_t seed : kstub::preemptionSeeds(1, 256)) {
        SCOPED_TRACE(kstub::replayHint(seed));
        kstub::Options options;
        options.preemptionSeed = seed;
        Rig rig(vqx::BoardConfig(), kstub::PciFunction::standard(), options);
        TunerPtr t = makeTuner(rig.d, 7, kDVBC);
        acquireAtOnce(rig.sys.machine(), *t, 5);
        preempted += rig.sys.machine().preemptions() > 0;
        ++seeds;
        if (HasFailure()) break;
    }
    EXPECT_GT(preempted, seeds / 2) << "the seeds hardly preempted";
}

TEST(ArbitrationStress, ThreadsAcquiringAtOnceOnFreeRunningThreads) {
    kstub::Options options;
    options.stress = true;
    Rig rig(vqx::BoardConfig(), kstub::PciFunction::standard(), options);
    for (int round = 0; round < 50; ++round) {
        TunerPtr t = makeTuner(rig.d, 5, kMCNS);
        acquireAtOnce(rig.sys.machine(), *t, 7);
    }
}

TEST_F(Arbitration, ChannelGuidsAndTheirFallback) {
    const char* expected[] = {
        "A6293C19-1998-414F-9DDC-CD4DA602EE8B", "F4A4DF01-FFAE-411A-A8BD-2B61E1F81581",
        "EAD708AD-D98F-43EA-9CFA-0D8BC57CE3E4", "B9CB43AA-1EDF-4B14-9BE4-9F33308A79C1",
        "ED972301-3738-4AB6-AB46-1962C7CB1D1F", "9A3A7F93-A331-41B4-BA05-A048A751B8F7",
        "62CE84AF-8894-4B77-A1C7-BA9AD5655467", "7266A27B-99CE-4AF6-8107-CB41832D474F",
    };
    auto text = [](const GUID& g) {
        char s[40];
        snprintf(s, sizeof(s), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
                 g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                 g.Data4[6], g.Data4[7]);
        return std::string(s);
    };
    for (ULONG channel : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 100u}) {
        SCOPED_TRACE(channel);
        TunerPtr t = makeTuner(dev(), channel, kDVBT);
        GUID g;
        std::memset(&g, 0xEE, sizeof(g));
        ASSERT_EQ(t->getChannelGuid(&g), STATUS_SUCCESS);
        const bool inRange = channel >= 1 && channel <= 8;
        EXPECT_EQ(text(g), expected[inRange ? channel - 1 : 0]);
    }
    TunerPtr t = makeTuner(dev(), 1, kDVBT);
    EXPECT_EQ(t->getChannelGuid(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(t->getDeviceInstance(nullptr), STATUS_INVALID_PARAMETER);
}

// One counter for every coordinator ever made: a second set of eight
// channels continues where the first ended.
TEST_F(Arbitration, DeviceInstancesCountOnAcrossCreations) {
    std::vector<ULONG> instances;
    for (int round = 0; round < 2; ++round) {
        std::vector<TunerPtr> tuners;
        for (ULONG ch = 1; ch <= 8; ++ch) tuners.push_back(makeTuner(dev(), ch, kDVBC2));
        for (TunerPtr& t : tuners) {
            ULONG v = 0xFFFFFFFF;
            ASSERT_EQ(t->getDeviceInstance(&v), STATUS_SUCCESS);
            instances.push_back(v);
        }
    }
    for (size_t i = 0; i < instances.size(); ++i) EXPECT_EQ(instances[i], instances[0] + i);
}

// The class each (tuner type, channel) gets, seen by the name its commit
// traces; channels outside 1..8 take the copy without suffix, other tuner
// types get none.
TEST_F(Arbitration, TunerDemodClassByTunerTypeAndChannel) {
    DebugLevel = 1;
    struct Family {
        ULONG type;
        const char* name;
    };
    const Family families[] = {{kDVBT, "CDVBTDemod"},
                               {kDVBC, "CDVBCDemod"},
                               {kISDBT, "ISDBTDemod"},
                               {kMCNS, "CMCNSDemod"},
                               {kDVBC2, "CDVBC2Demod"}};
    const char* suffix[] = {"", "_B", "_C", "_D", "_E", "_F", "_G", "_H"};
    for (const Family& f : families) {
        for (ULONG channel = 0; channel <= 9; ++channel) {
            SCOPED_TRACE(std::string(f.name) + " channel " + std::to_string(channel));
            TunerPtr t(new BDATuner(dev(), nullptr, channel, f.type));
            ASSERT_EQ(t->createTunerDemodObj(0x00030004), 1u);
            EXPECT_EQ(t->getBoardId(), 0x00030004u);
            ASSERT_NE(t->getTunerDemod(), nullptr);
            EXPECT_EQ(t->getTunerDemod()->getDevice(), dev());
            const size_t from = rig.sys.log().entries().size();
            ULONG ok = 0;
            t->getTunerDemod()->commitChanges(&ok);
            EXPECT_EQ(ok, 1u);
            const std::string name =
                std::string(f.name) + (channel >= 1 && channel <= 8 ? suffix[channel - 1] : "");
            EXPECT_GE(indexOf(messagesSince(rig.sys.log(), from), name + "::commitChanges"), 0);
        }
    }
    for (ULONG type : {0u, 2u, 3u, 8u, 255u}) {
        SCOPED_TRACE(type);
        const size_t from = rig.sys.log().entries().size();
        TunerPtr t(new BDATuner(dev(), nullptr, 1, type));
        EXPECT_EQ(t->createTunerDemodObj(0), 0u);
        EXPECT_EQ(t->getTunerDemod(), nullptr);
        std::vector<std::string> m = messagesSince(rig.sys.log(), from);
        EXPECT_GE(indexOf(m, "createTunerDemodObj failed, invalid tuner type value !!!!"), 0);
        EXPECT_EQ(indexOf(m, "BDATuner::BDATuner - tuner type error !!!!") >= 0, type == 0);
        BDATunerStatus s = {7, 7};
        EXPECT_EQ(t->getStatus(&s), STATUS_SUCCESS);
        EXPECT_EQ(s.signalPresent, 0);
        EXPECT_EQ(s.signalLocked, 0);
        t->powerUpThread();  // nothing to power up: a message, no fault
        EXPECT_TRUE(rig.sys.log().contains("powerUpThread failed !!!!"));
    }
}

// The object's CSiLabs is its second allocation: when it fails the object
// is not made at all, and nothing stays allocated.
TEST_F(Arbitration, FailedFrontEndAllocationFailsTheCreation) {
    for (ULONG type : {kDVBT, kDVBC, kISDBT, kMCNS, kDVBC2}) {
        SCOPED_TRACE(type);
        const uint64_t before = rig.sys.verifier().pool().stats(kTagKvtn).liveBlocks;
        rig.sys.faults().failNth("ExAllocatePoolWithTag", 2, kTagKvtn);
        TunerPtr t(new BDATuner(dev(), nullptr, 6, type));
        EXPECT_EQ(t->createTunerDemodObj(0), 0u);
        EXPECT_EQ(t->getTunerDemod(), nullptr);
        EXPECT_EQ(rig.sys.verifier().pool().stats(kTagKvtn).liveBlocks, before);
        rig.sys.faults().clear();
        ULONG id = 0;
        TunerResource block = blockWithFrequency(0);
        ASSERT_EQ(t->acquireResources(&block, &id), STATUS_SUCCESS);
        EXPECT_EQ(t->updateResources(&block, id), STATUS_UNSUCCESSFUL);
    }
}

}  // namespace
