// All eight channels at once at DVB-C2's highest rate (83.1 Mbit/s, a block
// every 4.63 ms on each) for a minute of virtual time, the application
// keeping four frames posted on every channel: each channel's packets all
// arrive, once and in order; nothing is left held once the pins stop and
// close and the device goes. The longest DPC run is reported as observed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "ts_dpc_clock.h"
#include "ts_support.h"

using namespace tstest;

namespace {

constexpr uint64_t kDvbC2MaxRate = 83100000;

// Times from a build with sanitizers or without optimisation are marked.
#if defined(__has_feature)
#define TS_HAS_FEATURE(x) __has_feature(x)
#else
#define TS_HAS_FEATURE(x) 0
#endif
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !TS_HAS_FEATURE(address_sanitizer) && !TS_HAS_FEATURE(thread_sanitizer)
constexpr bool kTimed = true;
#else
constexpr bool kTimed = false;
#endif

// Follows channel n's generated stream at speed: every packet is compared
// whole with the one the board makes for the next sequence number (sync,
// PID 0x100 + n, continuity counter, sequence number, tag n, filler).
class Follower {
public:
    explicit Follower(unsigned n) {
        expected_[0] = 0x47;
        expected_[1] = 0x01;
        expected_[2] = uint8_t(n);
        expected_[8] = uint8_t(n);
        for (unsigned i = 9; i < kPacket; ++i) expected_[i] = uint8_t(i);
    }
    ::testing::AssertionResult take(const std::vector<uint8_t>& bytes) {
        if (bytes.size() % kPacket != 0)
            return ::testing::AssertionFailure() << bytes.size() << " bytes: not whole packets";
        for (size_t at = 0; at < bytes.size(); at += kPacket, ++next_) {
            expected_[3] = uint8_t(0x10 | (next_ & 0xF));
            expected_[4] = uint8_t(next_ >> 24);
            expected_[5] = uint8_t(next_ >> 16);
            expected_[6] = uint8_t(next_ >> 8);
            expected_[7] = uint8_t(next_);
            const uint8_t* p = bytes.data() + at;
            if (memcmp(p, expected_, kPacket) == 0) continue;
            const uint32_t found = be32(p + 4);
            return ::testing::AssertionFailure()
                   << "packet " << next_ << " expected, " << found
                   << (found > next_   ? " found (packets lost)"
                       : found < next_ ? " found (a packet again)"
                                       : " found with other contents");
        }
        return ::testing::AssertionSuccess();
    }
    uint32_t next() const { return next_; }

private:
    uint8_t expected_[kPacket] = {};
    uint32_t next_ = 0;
};

struct Live {
    uint64_t blocks = 0, bytes = 0;
    bool operator==(const Live& o) const { return blocks == o.blocks && bytes == o.bytes; }
};
std::map<uint32_t, Live> livePool(const kstub::Pool& pool) {
    std::map<uint32_t, Live> out;
    for (const auto& [tag, s] : pool.allStats())
        if (s.liveBlocks != 0) out[tag] = {s.liveBlocks, s.liveBytes};
    return out;
}

using DpcTimes = std::vector<float>[8];

// One minute of all eight channels, every check on the way; the time of
// each DPC run goes to `times`.
void streamAMinute(DpcTimes& times) {
    vqx::BoardConfig config;
    for (auto& ts : config.ts) ts.bitRate = kDvbC2MaxRate;
    CaptureRig rig(config);
    rig.board.enableBusLog(false);
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
    kstub::Pool& pool = rig.sys.verifier().pool();
    const std::map<uint32_t, Live> started = livePool(pool);
    auto clock = std::make_unique<DpcClock>(rig.d);
    clock->reserve(13000);

    CaptureChannel channels[8];
    std::vector<Follower> streams;
    for (unsigned n = 0; n < 8; ++n) {
        ASSERT_EQ(rig.open(n, &channels[n]), STATUS_SUCCESS);
        streams.emplace_back(n);
    }
    for (CaptureChannel& ch : channels) ASSERT_EQ(ch.run(4), STATUS_SUCCESS);

    // A frame every 9.27 ms per channel; the application comes round every
    // 2 ms and posts again what came back.
    kstub::Machine& machine = rig.sys.machine();
    const kstub::Ticks end = machine.now() + 60 * kstub::kTicksPerSecond;
    while (machine.now() < end) {
        machine.sleep(2 * kstub::kTicksPerMs);
        for (unsigned n = 0; n < 8; ++n) {
            std::vector<vqxhost::Frame> frames = channels[n].output.collect();
            for (const vqxhost::Frame& f : frames) {
                ASSERT_EQ(f.status, STATUS_SUCCESS) << "channel " << n;
                ASSERT_EQ(f.bytesUsed, kFrame) << "channel " << n;
                ASSERT_TRUE(streams[n].take(f.bytes)) << "channel " << n;
            }
            ASSERT_EQ(channels[n].output.postFrames(frames.size()), STATUS_SUCCESS);
        }
    }

    for (unsigned n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        CaptureChannel& ch = channels[n];
        ASSERT_EQ(ch.output.setState(KSSTATE_STOP), STATUS_SUCCESS);
        size_t back = 0;
        for (const vqxhost::Frame& f : ch.output.collect()) {
            ++back;
            if (f.status == STATUS_CANCELLED) continue;
            ASSERT_EQ(f.bytesUsed, kFrame);
            ASSERT_TRUE(streams[n].take(f.bytes));
        }
        EXPECT_EQ(back, 4u) << "every frame still posted comes back";
        // A minute's worth, all of it either delivered or still in the ring.
        const uint64_t written = rig.board.tsDma(n).blocksWritten;
        EXPECT_GE(written, 12949u) << "60 s at 83.1 Mbit/s in 48128-byte blocks";
        EXPECT_EQ(written * kPacketsPerBlock,
                  streams[n].next() + Device::ringFill(rig.d, rig.d->_ring[n]) / kPacket);
        EXPECT_EQ(rig.d->_ts_channel[n].dropped_blocks, 0u);
        // One DPC run per block: it appends the block, every second run
        // delivers a frame too.
        EXPECT_EQ(clock->runs(n).size(), written);
        kstub::ks::PinStats stats = kstub::ks::pinStats(ch.output.handle());
        EXPECT_EQ(stats.queued, 0u);
        EXPECT_EQ(stats.leadingEdgeCalls[KSSTATE_STOP], 0u);
        EXPECT_EQ(ch.close(), STATUS_SUCCESS);
    }
    for (unsigned n = 0; n < 8; ++n) times[n] = clock->runs(n);
    clock.reset();

    // Pins and filters closed: the pool is as the start left it.
    EXPECT_EQ(kstub::ks::livePins(rig.sys), 0);
    EXPECT_EQ(kstub::ks::liveFilters(rig.sys), 0);
    EXPECT_EQ(livePool(pool), started);
    // The capture and tuner filter factories of the eight channels.
    EXPECT_EQ(kstub::ks::liveFactories(rig.sys), 16);

    // The device stops and goes: the factories, the rings, the descriptor
    // copies and everything else with them.
    rig.sys.remove(*rig.dev);
    rig.d = nullptr;
    EXPECT_EQ(kstub::ks::liveFactories(rig.sys), 0);
    EXPECT_EQ(pool.liveBlocks(), 0u);
    EXPECT_EQ(rig.sys.liveCommonBuffers(), 0);
    EXPECT_EQ(rig.sys.liveInterrupts(), 0);
    EXPECT_EQ(rig.sys.liveMappings(), 0);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

float longestOf(const DpcTimes& times) {
    float longest = 0;
    for (const auto& t : times)
        for (float us : t) longest = std::max(longest, us);
    return longest;
}

TEST(TsEightChannels, AMinuteAtTheHighestRateLosesNothingAndLeavesNothing) {
    DpcTimes times;
    streamAMinute(times);
    if (HasFatalFailure()) return;
    // The real time of a run depends on what else the host runs, so it is
    // reported here as observed and held to its bound by the benchmark
    // (bench/ts_bench.cpp, BM_TsEightChannelsWorstDpc), not checked.
    double total = 0;
    size_t runs = 0;
    for (const auto& t : times) {
        for (float us : t) total += us;
        runs += t.size();
    }
    const float longest = longestOf(times);
    printf("longest DPC %.1f us of real time, as observed (mean %.1f us over %zu runs%s)\n",
           longest, total / double(runs ? runs : 1), runs, kTimed ? "" : ", an instrumented build");
    RecordProperty("longest_dpc_us", std::to_string(longest));
}

}  // namespace
