// Two applications on one channel's tuner filter at once, each on its own
// thread: tuning properties put and read back, changes committed, the
// antenna pin stepped through its states, while a third thread reads the
// change state. The instances' blocks and holds stay whole (meant for
// ThreadSanitizer), every answer is one an application can get, and when
// both have closed the channel is free and nothing is left.
#include <atomic>
#include <mutex>
#include <set>

#include "bda_support.h"

using namespace bdatest;

namespace {

// What a commit or a pin transition may answer while another instance
// takes the channel.
const std::set<NTSTATUS> kCommitAnswers = {STATUS_SUCCESS, STATUS_DEVICE_BUSY,
                                           STATUS_INVALID_DEVICE_REQUEST};

void twoApplications(const kstub::Options& options, int rounds) {
    TunerRig rig(kDVBC, vqx::BoardConfig(), kstub::PciFunction::standard(), options);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    // Channels whose front ends were never powered up: a commit does not
    // tune (a tune with nothing on the air waits out its lock time, which
    // is not what this test is about).
    releaseTuners(rig.d);
    ASSERT_EQ(createTunersAndFactories(*rig.dev, kDVBC), STATUS_SUCCESS);
    kstub::Machine& machine = rig.sys.machine();
    Graph apps[2];
    for (Graph& g : apps) ASSERT_EQ(g.open(rig.tunerFactories().at(0)), STATUS_SUCCESS);
    std::atomic<int> running{2};
    std::mutex seenLock;
    std::vector<std::string> seen;
    auto odd = [&](const char* what, NTSTATUS status) {
        std::lock_guard<std::mutex> hold(seenLock);
        char text[64];
        snprintf(text, sizeof text, "%s 0x%08X", what, unsigned(status));
        if (seen.size() < 10) seen.push_back(text);
    };
    const vqxhost::NodeProperty frequency{KSPROPSETID_BdaFrequencyFilter,
                                          KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 0};

    std::vector<int> threads;
    for (int a = 0; a < 2; ++a) {
        threads.push_back(machine.spawn("application " + std::to_string(a), [&, a] {
            Graph& g = apps[a];
            for (int round = 0; round < rounds; ++round) {
                const ULONG value = 100000u * (a + 1) + ULONG(round);
                NTSTATUS s = g.filter.startChanges().status;
                if (s != STATUS_SUCCESS) odd("start", s);
                s = g.filter.set(0, frequency, &value, sizeof value).status;
                if (s != STATUS_SUCCESS) odd("put", s);
                s = g.filter.commitChanges().status;
                if (kCommitAnswers.count(s) == 0) odd("commit", s);
                // What this instance committed is what it reads.
                ULONG read = 0;
                s = g.filter.get(0, frequency, &read, sizeof read).status;
                if (s != STATUS_SUCCESS || read != value) odd("get", LONG(read));
                const KSSTATE to = KSSTATE((round + a) % 4);
                s = g.antenna(to);
                // A hold the other instance took away fails the tune of STOP to
                // ACQUIRE too.
                if (kCommitAnswers.count(s) == 0) odd("antenna", s);
                machine.sleep(kstub::kTicksPerMs / 2);
            }
            NTSTATUS s = g.antenna(KSSTATE_STOP);
            if (s != STATUS_SUCCESS) odd("stop", s);
            --running;
        }));
    }
    threads.push_back(machine.spawn("observer", [&] {
        while (running > 0) {
            for (Graph& g : apps) {
                ULONG state = 0xFFFFFFFF;
                ks::Reply r = g.filter.getChangeState(&state);
                if (r.status != STATUS_SUCCESS || state > 1) odd("change state", r.status);
            }
            machine.sleep(kstub::kTicksPerMs / 3);
        }
    }));
    for (int t : threads) machine.join(t);

    std::string all;
    for (const std::string& line : seen) all += line + "\n";
    EXPECT_EQ(all, "");
    for (Graph& g : apps) EXPECT_EQ(g.filter.close(), STATUS_SUCCESS);
    // Neither closed instance still holds the channel.
    TunerResource block{};
    ULONG id = 0;
    EXPECT_EQ(rig.tuner(1)->acquireResources(&block, &id), STATUS_SUCCESS);
    EXPECT_EQ(rig.tuner(1)->releaseResources(id), STATUS_SUCCESS);
    EXPECT_EQ(ks::liveFilters(rig.sys), 0);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

}  // namespace

TEST(BdaFilterStress, TwoApplicationsOnOneChannelAtOnce) {
    kstub::Options options;
    options.stress = true;
    twoApplications(options, 200);
}

TEST(BdaFilterSeeded, TwoApplicationsOnOneChannelUnderPreemptionSeeds) {
    for (uint64_t seed : kstub::preemptionSeeds(1, 8)) {
        SCOPED_TRACE(kstub::replayHint(seed));
        kstub::Options options;
        options.preemptionSeed = seed;
        twoApplications(options, 40);
        if (::testing::Test::HasFailure()) break;
    }
}
