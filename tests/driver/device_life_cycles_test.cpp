// A thousand lives of one device (fewer under the sanitizers): each cycle starts it, streams a
// channel, changes the tuner type with a tuner filter open, goes to D3 and back to D0 and stops it.
// Every cycle delivers its frames in order, the verifier stays clean, and each stop leaves the pool
// as it was before the start.
#include <chrono>
#include <cstdio>

#include "bda/bda_sets.h"
#include "bda_support.h"
#include "life_support.h"

using namespace lifetest;

namespace {

// Each cycle powers the eight front ends up three times, some 4500 chip
// transactions through the simulated buses: about 25 ms of an optimised
// build, a second of an unoptimised one under the sanitizers. Those run
// fewer cycles of the same kind; the count that shows accumulation is the
// optimised build's.
#if defined(__has_feature)
#define LIFE_HAS_FEATURE(x) __has_feature(x)
#else
#define LIFE_HAS_FEATURE(x) 0
#endif
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !LIFE_HAS_FEATURE(address_sanitizer) && !LIFE_HAS_FEATURE(thread_sanitizer)
constexpr int kCycles = 1000;
#else
constexpr int kCycles = 40;
#endif
const UCHAR kTypeCycle[] = {kDVBC, kISDBT, kMCNS, kDVBC2, kDVBT};

NTSTATUS setTunerType(vqxhost::TunerFilter& f, UCHAR type) {
    KSP_NODE request{};
    request.Property.Set = KSPROPSETID_TunerExtension;
    request.Property.Id = KSPROPERTY_TUNEREXT_DEMOD_MODE;
    request.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
    uint8_t mode[8] = {type};
    return f.request(TUNER_ANTENNA_PIN, &request, sizeof request, mode, sizeof mode).status;
}

TEST(DeviceLife, CyclesOfStartStreamTypeChangePowerAndStop) {
    LifeRig rig;
    DebugLevel = -1;
    rig.board().enableBusLog(false);
    for (unsigned n = 0; n < 8; ++n) rig.board().lockForTest(n);
    kstub::System& sys = rig.sys();
    kstub::Pool& pool = sys.verifier().pool();
    const uint64_t added = pool.liveBlocks();
    const auto begin = std::chrono::steady_clock::now();
    std::vector<tstest::PacketChecker> streams;
    for (unsigned n = 0; n < 8; ++n) streams.push_back(tstest::streamOf(n));

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const UCHAR type = kTypeCycle[cycle % 5];
        const unsigned n = unsigned(cycle % 8);
        ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);

        tstest::CaptureChannel capture;
        ASSERT_EQ(capture.open(rig.captureFactories().at(n)), STATUS_SUCCESS);
        ASSERT_EQ(capture.run(4), STATUS_SUCCESS);
        bdatest::Graph g;
        ASSERT_EQ(g.open(vqxhost::tunerFilters(sys).at(n)), STATUS_SUCCESS);
        ASSERT_EQ(g.antenna(KSSTATE_RUN), STATUS_SUCCESS);
        sys.machine().sleep(kstub::Ticks(2.5 * tstest::kBlockTicks));

        ASSERT_EQ(setTunerType(g.filter, type), STATUS_SUCCESS);
        ASSERT_TRUE(rig.tunersOf(mapTunerType(type)));
        ASSERT_EQ(rig.session.setPower(PowerDeviceD3), STATUS_SUCCESS);
        ASSERT_EQ(rig.session.setPower(PowerDeviceD0), STATUS_SUCCESS);
        sys.machine().sleep(kstub::Ticks(2 * tstest::kBlockTicks));

        // The channel's own stream, in order from where the last cycle on
        // it stopped; a frame in progress at the stop is not delivered.
        std::vector<vqxhost::Frame> frames = capture.output.collect();
        ASSERT_GE(frames.size(), 2u);
        ASSERT_TRUE(streams[n].take(frames));
        ASSERT_EQ(g.filter.close(), STATUS_SUCCESS);
        ASSERT_EQ(capture.close(), STATUS_SUCCESS);
        rig.session.stop();
        ASSERT_TRUE(rig.noTuners());
        ASSERT_EQ(kstub::ks::liveFactories(sys), 0);
        ASSERT_TRUE(rig.nothingMapped());
        // What the device holds between its starts: its capture descriptor copies.
        ASSERT_EQ(pool.liveBlocks(), added + 1);
        ASSERT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
        // The chip layer's own traces are not what this test reads.
        sys.log().clear();
        // The generated stream went on while nobody took it.
        for (unsigned k = 0; k < 8; ++k)
            streams[k] = tstest::streamOf(k, rig.board().generatedSource(k).nextSequence());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    printf("%d cycles in %.1f s (%.1f ms each)\n", kCycles, seconds, 1000 * seconds / kCycles);
    rig.session.removeDevice();
    EXPECT_EQ(kstub::heldResources(sys), std::vector<std::string>{});
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

}  // namespace
