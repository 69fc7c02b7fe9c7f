// The transport-stream path on free-running threads (run under
// ThreadSanitizer): application threads move the output pins of three
// channels between STOP and RUN, posting and collecting frames, while the
// board completes blocks and the channels' DPCs fill the pins.
#include <map>

#include "ts_support.h"

using namespace tstest;

namespace {

TEST(TsStress, OutputPinsStopAndRunWhileTheirDpcsRun) {
    kstub::Options options;
    options.stress = true;
    options.stressTimeScale = 1.0;
    vqx::BoardConfig config;
    for (auto& ts : config.ts) ts.bitRate = 19251200;  // a block every 20 ms
    CaptureRig rig(config, kstub::PciFunction::standard(), options);
    rig.board.enableBusLog(false);
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);

    const unsigned used[] = {0, 3, 6};
    constexpr int kCycles = 12;
    constexpr int kPolls = 6;
    const kstub::Ticks poll = 15 * kstub::kTicksPerMs;
    std::map<unsigned, CaptureChannel> channels;
    std::map<unsigned, std::vector<vqxhost::Frame>> filled;
    std::map<unsigned, size_t> cancelled;
    for (unsigned n : used) ASSERT_EQ(rig.open(n, &channels[n]), STATUS_SUCCESS);

    kstub::Machine& machine = rig.sys.machine();
    std::vector<int> threads;
    for (unsigned n : used) {
        CaptureChannel& ch = channels[n];
        std::vector<vqxhost::Frame>& got = filled[n];
        size_t& lost = cancelled[n];
        auto take = [&](bool repost) {
            size_t back = 0;
            for (vqxhost::Frame& f : ch.output.collect()) {
                ++back;
                if (f.status == STATUS_CANCELLED)
                    ++lost;
                else
                    got.push_back(std::move(f));
            }
            if (repost && back > 0) {
                EXPECT_EQ(ch.output.postFrames(back), STATUS_SUCCESS);
            }
        };
        threads.push_back(machine.spawn("application " + std::to_string(n), [&, take] {
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                EXPECT_EQ(ch.run(4), STATUS_SUCCESS);
                for (int k = 0; k < kPolls; ++k) {
                    machine.sleep(poll);
                    take(true);
                }
                EXPECT_EQ(ch.output.setState(KSSTATE_STOP), STATUS_SUCCESS);
                take(false);
            }
        }));
    }
    for (int t : threads) machine.join(t);

    for (unsigned n : used) {
        SCOPED_TRACE(n);
        CaptureChannel& ch = channels[n];
        // The DPC never asked a stopped pin for a frame.
        kstub::ks::PinStats stats = kstub::ks::pinStats(ch.output.handle());
        EXPECT_EQ(stats.leadingEdgeCalls[KSSTATE_STOP], 0u);
        EXPECT_EQ(stats.leadingEdgeCalls[KSSTATE_ACQUIRE], 0u);
        EXPECT_EQ(stats.queued, 0u);
        EXPECT_EQ(stats.completed, filled[n].size());
        EXPECT_EQ(stats.cancelled, cancelled[n]);
        ASSERT_GT(filled[n].size(), size_t(kCycles));

        // Packets in order, none twice. A gap can only be whole blocks: one
        // dropped by a full ring, or one that finished just as a stop read
        // the engine's index (the board cannot tell); at most one per stop.
        uint32_t next = 0, gapBlocks = 0;
        for (const vqxhost::Frame& f : filled[n]) {
            ASSERT_EQ(f.bytesUsed, kFrame);
            for (size_t at = 0; at < kFrame; at += kPacket) {
                uint32_t seq = be32(f.bytes.data() + at + 4);
                if (seq != next) {
                    ASSERT_GT(seq, next) << "a packet again or out of order";
                    ASSERT_EQ(next % kPacketsPerBlock, 0u);
                    ASSERT_EQ((seq - next) % kPacketsPerBlock, 0u);
                    gapBlocks += (seq - next) / kPacketsPerBlock;
                    next = seq;
                }
                PacketChecker one = streamOf(n, seq);
                ASSERT_TRUE(one.take(
                    std::vector<uint8_t>(f.bytes.begin() + at, f.bytes.begin() + at + kPacket)));
                ++next;
            }
        }
        EXPECT_LE(gapBlocks, rig.d->_ts_channel[n].dropped_blocks + kCycles);
        EXPECT_EQ(ch.close(), STATUS_SUCCESS);
    }
    EXPECT_EQ(kstub::ks::livePins(rig.sys), 0);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

}  // namespace
