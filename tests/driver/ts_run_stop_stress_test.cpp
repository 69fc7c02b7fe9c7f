// The capture path on free-running threads (meant for ThreadSanitizer):
// for each of four channels one application thread moves the output pin
// between STOP, PAUSE and RUN at odd moments while the board completes
// blocks and the channel's DPC fills frames, and another keeps four frames
// posted and checks what comes back.
//
// What a stop may cost: the ring keeps its data across a stop, and the
// stop takes the blocks that finished before it read the engine's index.
// A block that finishes between that read and the engine's stop is lost
// (the board cannot tell of it), so the stream may jump there, by whole
// blocks, to exactly where the board's stream stood when the engine
// stopped. Nowhere else: while a pin runs, every packet arrives, once and
// in order.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "ts_support.h"

using namespace tstest;

namespace {

namespace ks = kstub::ks;

// A small deterministic generator for the moments of the state changes.
class Lcg {
public:
    explicit Lcg(uint32_t seed) : x_(seed * 2654435761u + 1) {}
    uint32_t below(uint32_t n) {
        x_ = x_ * 1664525u + 1013904223u;
        return (x_ >> 8) % n;
    }

private:
    uint32_t x_;
};

struct Gap {
    uint32_t expected, found;
};

// One channel: its pin, what its application threads saw.
struct Lane {
    unsigned n = 0;
    CaptureChannel ch;
    std::atomic<bool> toggling{true};

    // The toggler's: where the board's stream stood each time the pin left
    // RUN (the engine stopped).
    std::vector<uint32_t> resumeAt;
    int runs = 0;

    // The consumer's.
    std::map<uint64_t, std::vector<uint8_t>> posted;
    uint64_t cookie = 0;
    uint32_t next = 0;  // the sequence number expected next
    uint64_t packets = 0, filled = 0, cancelled = 0;
    std::vector<Gap> gaps;
    std::string failure;
};

// Checks a frame that came back and follows the stream through it.
void take(Lane& lane, const ks::CompletedFrame& c) {
    auto it = lane.posted.find(c.cookie);
    if (it == lane.posted.end()) {
        lane.failure = "a frame came back that was not posted";
        return;
    }
    std::vector<uint8_t> bytes = std::move(it->second);
    lane.posted.erase(it);
    if (c.status == STATUS_CANCELLED) {
        ++lane.cancelled;
        if (c.bytesUsed != 0) lane.failure = "a cancelled frame carried data";
        return;
    }
    ++lane.filled;
    if (c.status != STATUS_SUCCESS || c.bytesUsed != kFrame) {
        lane.failure = "a frame came back with status " + std::to_string(c.status) + " and " +
                       std::to_string(c.bytesUsed) + " bytes";
        return;
    }
    uint8_t expected[kPacket];
    expected[0] = 0x47;
    expected[1] = 0x01;
    expected[2] = uint8_t(lane.n);
    expected[8] = uint8_t(lane.n);
    for (unsigned i = 9; i < kPacket; ++i) expected[i] = uint8_t(i);
    for (size_t at = 0; at < kFrame; at += kPacket) {
        const uint8_t* p = bytes.data() + at;
        const uint32_t seq = be32(p + 4);
        memcpy(expected + 3, p + 3, 5);
        expected[3] = uint8_t(0x10 | (seq & 0xF));
        if (memcmp(p, expected, kPacket) != 0) {
            lane.failure = "packet " + std::to_string(seq) + " is not the board's";
            return;
        }
        // The stream starts at 0; a stop before the first frame may cost
        // blocks too, so the first packet is held to the same rule as any.
        if (seq < lane.next) {
            lane.failure = "packet " + std::to_string(seq) + " where " + std::to_string(lane.next) +
                           " was due (again or out of order)";
            return;
        }
        if (seq != lane.next) lane.gaps.push_back({lane.next, seq});
        lane.next = seq + 1;
        ++lane.packets;
    }
}

// The board's state is the hardware lock's on real threads; on the
// deterministic machine nothing runs beside the caller.
std::unique_lock<std::mutex> holdHardware(kstub::Machine& machine) {
    std::mutex* lock = machine.hardwareLock();
    return lock ? std::unique_lock<std::mutex>(*lock) : std::unique_lock<std::mutex>();
}

// Four channels, each with a toggler and a consumer, `cycles` runs each.
void runAndStop(const kstub::Options& options, int cycles) {
    CaptureRig rig(vqx::BoardConfig(), kstub::PciFunction::standard(), options);
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
    kstub::Machine& machine = rig.sys.machine();

    const unsigned used[] = {1, 2, 4, 7};
    const int kCycles = cycles;
    Lane lanes[std::size(used)];
    for (size_t i = 0; i < std::size(used); ++i) {
        lanes[i].n = used[i];
        ASSERT_EQ(rig.open(used[i], &lanes[i].ch), STATUS_SUCCESS);
    }

    std::vector<int> threads;
    for (Lane& lane : lanes) {
        threads.push_back(machine.spawn("toggler " + std::to_string(lane.n), [&] {
            Lcg random(lane.n);
            auto left = [&] {
                auto hold = holdHardware(machine);
                lane.resumeAt.push_back(rig.board.generatedSource(lane.n).nextSequence());
            };
            for (int cycle = 0; cycle <= kCycles; ++cycle) {
                EXPECT_EQ(lane.ch.output.setState(KSSTATE_RUN), STATUS_SUCCESS);
                ++lane.runs;
                // From a fifth of a block to twelve blocks; the last run is long.
                const kstub::Ticks run = cycle == kCycles
                                             ? 40 * kBlockTicks
                                             : kBlockTicks / 5 + random.below(12 * kBlockTicks);
                machine.sleep(run);
                const bool pause = random.below(3) == 0;
                EXPECT_EQ(lane.ch.output.setState(pause ? KSSTATE_PAUSE : KSSTATE_STOP),
                          STATUS_SUCCESS);
                left();
                machine.sleep(random.below(3 * kBlockTicks));
            }
            EXPECT_EQ(lane.ch.output.setState(KSSTATE_STOP), STATUS_SUCCESS);
            lane.toggling = false;
        }));
        threads.push_back(machine.spawn("consumer " + std::to_string(lane.n), [&] {
            PKSPIN pin = lane.ch.output.handle();
            for (bool last = false; !last;) {
                last = !lane.toggling;
                for (const ks::CompletedFrame& c : ks::takeFrames(pin)) take(lane, c);
                while (!last && lane.posted.size() < 4) {
                    std::vector<uint8_t>& buffer = lane.posted[++lane.cookie];
                    buffer.assign(kFrame, 0xA5);
                    if (ks::postFrame(pin, buffer.data(), kFrame, lane.cookie) == STATUS_PENDING)
                        continue;
                    lane.posted.erase(lane.cookie);  // stopped: it takes none
                    break;
                }
                machine.sleep(2 * kstub::kTicksPerMs);
            }
        }));
    }
    for (int t : threads) machine.join(t);

    for (Lane& lane : lanes) {
        SCOPED_TRACE(lane.n);
        EXPECT_EQ(lane.failure, "");
        EXPECT_EQ(lane.runs, kCycles + 1);
        EXPECT_TRUE(lane.posted.empty()) << "every frame posted came back";

        // A consumer the host starves lets the ring fill: the DPC then drops
        // whole blocks and counts them. Nothing else may be missing.
        ULONG dropped = 0;
        ULONG held = 0;
        {
            KIRQL irql;
            KeAcquireSpinLock(&rig.d->_ts_spin_lock[lane.n], &irql);
            held = Device::ringFill(rig.d, rig.d->_ring[lane.n]);
            dropped = rig.d->_ts_channel[lane.n].dropped_blocks;
            KeReleaseSpinLock(&rig.d->_ts_spin_lock[lane.n], irql);
        }
        const uint64_t droppedPackets = uint64_t(dropped) * kPacketsPerBlock;

        // Gaps where the engine stopped, by whole blocks; elsewhere only
        // blocks the DPC dropped.
        const std::set<uint32_t> resume(lane.resumeAt.begin(), lane.resumeAt.end());
        uint64_t lost = 0, lostWhileRunning = 0;
        size_t stopGaps = 0;
        for (const Gap& g : lane.gaps) {
            EXPECT_EQ(g.expected % kPacketsPerBlock, 0u) << g.expected;
            EXPECT_EQ(g.found % kPacketsPerBlock, 0u) << g.found;
            if (resume.count(g.found) == 1)
                ++stopGaps;
            else
                lostWhileRunning += g.found - g.expected;
            lost += g.found - g.expected;
        }
        EXPECT_LE(lostWhileRunning, droppedPackets) << "packets lost while running";
        EXPECT_LE(stopGaps, lane.resumeAt.size());

        // What the board wrote: delivered, lost at a stop, or still in the ring.
        uint64_t written = 0;
        {
            auto hold = holdHardware(machine);
            written = rig.board.tsDma(lane.n).blocksWritten * kPacketsPerBlock;
        }
        // Dropped blocks not followed by a delivered packet make no gap.
        const uint64_t accounted = lane.packets + lost + held / kPacket;
        if (dropped == 0) {
            EXPECT_EQ(written, accounted);
        } else {
            EXPECT_GE(written, accounted);
            EXPECT_LE(written, accounted + droppedPackets);
        }
        EXPECT_GT(lane.filled, 20u) << "the last run alone delivers 20 frames";

        // The DPC never asked a stopped pin for a frame.
        ks::PinStats stats = ks::pinStats(lane.ch.output.handle());
        EXPECT_EQ(stats.leadingEdgeCalls[KSSTATE_STOP], 0u);
        EXPECT_EQ(stats.leadingEdgeCalls[KSSTATE_ACQUIRE], 0u);
        EXPECT_EQ(stats.completed, lane.filled);
        EXPECT_EQ(stats.cancelled, lane.cancelled);
        EXPECT_EQ(stats.queued, 0u);
        if (machine.mode() == kstub::Machine::Mode::Stress)
            printf("channel %u: %llu frames, %llu cancelled, %zu stops, %zu gaps (%llu packets)\n",
                   lane.n, (unsigned long long)lane.filled, (unsigned long long)lane.cancelled,
                   lane.resumeAt.size(), lane.gaps.size(), (unsigned long long)lost);
        EXPECT_EQ(lane.ch.close(), STATUS_SUCCESS);
    }
    EXPECT_EQ(ks::livePins(rig.sys), 0);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    if (machine.preemptionSeed() != 0)
        printf("%s: %llu preemptions\n", kstub::replayHint(machine.preemptionSeed()).c_str(),
               (unsigned long long)machine.preemptions());
}

TEST(TsRunStopStress, PinsStopAndRunOnApplicationThreadsWhileTheirDpcsRun) {
    kstub::Options options;
    options.stress = true;
    options.stressTimeScale = 1.0;  // a block every 10 ms of real time
    runAndStop(options, 30);
}

// The same on the deterministic machine, under preemption seeds: the
// togglers, the consumers and the DPCs interleave anywhere a platform call
// or a register access lets them.
TEST(TsRunStopSeeded, PinsStopAndRunWhileTheirDpcsRunUnderEverySeed) {
    for (uint64_t seed : kstub::preemptionSeeds(1, 8)) {
        SCOPED_TRACE(kstub::replayHint(seed));
        kstub::Options options;
        options.preemptionSeed = seed;
        runAndStop(options, 12);
        if (::testing::Test::HasFailure()) {
            printf("failed under %s\n", kstub::replayHint(seed).c_str());
            break;
        }
    }
}

}  // namespace

namespace {

// Pins moved between STOP, PAUSE and RUN on application threads while the
// device stops under them (a Plug and Play stop with the pins still open):
// once the stop has begun no pin touches a register, so once it returns
// the bus stays quiet, and no engine is left running into the common
// buffer the stop frees (the platform reports a DMA write outside every
// live buffer).
void pinsRaceADeviceStop(const kstub::Options& options, uint32_t round) {
    CaptureRig rig(vqx::BoardConfig(), kstub::PciFunction::standard(), options);
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
    kstub::Machine& machine = rig.sys.machine();

    const unsigned used[] = {0, 3, 5, 6};
    CaptureChannel channels[std::size(used)];
    for (size_t i = 0; i < std::size(used); ++i)
        ASSERT_EQ(rig.open(used[i], &channels[i]), STATUS_SUCCESS);

    std::atomic<bool> stopped{false};
    std::atomic<int> changesAfterStop{0};
    std::vector<int> threads;
    for (size_t i = 0; i < std::size(used); ++i) {
        threads.push_back(machine.spawn("pin " + std::to_string(used[i]), [&, i] {
            Lcg random(round * 8 + used[i]);
            const KSSTATE states[] = {KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_STOP};
            // Until a good while after the stop: every state change after
            // it must leave the board alone.
            for (int k = 0; changesAfterStop.load() < 200; ++k) {
                EXPECT_EQ(channels[i].output.setState(states[k % 4]), STATUS_SUCCESS);
                if (stopped.load()) changesAfterStop.fetch_add(1);
                if (random.below(4) == 0)
                    machine.sleep(random.below(kBlockTicks / 4));
                else
                    machine.yield();
            }
            EXPECT_EQ(channels[i].output.setState(KSSTATE_STOP), STATUS_SUCCESS);
        }));
    }
    // Let a few blocks flow, then stop the device in the middle of it, at
    // a moment the round chooses among the pins' turns.
    Lcg when(round);
    machine.sleep(2 * kBlockTicks + when.below(kBlockTicks));
    for (uint32_t turns = when.below(400); turns > 0; --turns) machine.yield();
    rig.d->unInit();
    size_t linesAtStop = 0;
    {
        auto hold = holdHardware(machine);
        linesAtStop = rig.board.busLog().size();
    }
    stopped = true;
    for (int t : threads) machine.join(t);
    // Long enough for an engine left running to write a block or two.
    machine.sleep(3 * kBlockTicks);
    {
        auto hold = holdHardware(machine);
        EXPECT_EQ(rig.board.busLog().size(), linesAtStop) << "register access after the stop";
        for (unsigned n : used) EXPECT_FALSE(rig.board.tsDma(n).running) << n;
    }
    for (CaptureChannel& ch : channels) EXPECT_EQ(ch.close(), STATUS_SUCCESS);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

TEST(TsRunStopStress, PinStateChangesRacingADeviceStop) {
    for (uint32_t round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        kstub::Options options;
        options.stress = true;
        options.stressTimeScale = 1.0;
        pinsRaceADeviceStop(options, round);
    }
}

// The same on the deterministic machine under preemption seeds: a state
// change may lose the processor at any platform call or register access
// below DISPATCH_LEVEL, to the device stop among others.
TEST(TsRunStopSeeded, PinStateChangesRacingADeviceStopUnderEverySeed) {
    for (uint64_t seed : kstub::preemptionSeeds(1, 16)) {
        SCOPED_TRACE(kstub::replayHint(seed));
        kstub::Options options;
        options.preemptionSeed = seed;
        pinsRaceADeviceStop(options, uint32_t(seed));
        if (::testing::Test::HasFailure()) {
            printf("failed under %s\n", kstub::replayHint(seed).c_str());
            break;
        }
    }
}

}  // namespace
