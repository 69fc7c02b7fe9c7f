// All eight channels streaming at once at DVB-C2's highest rate for a
// minute of virtual time, the application keeping four frames posted on
// each: every packet the board wrote arrives once and in order.
#include "ts_support.h"

using namespace tstest;

namespace {

constexpr uint64_t kDvbC2MaxRate = 83100000;  // bits per second

TEST(TsLoad, EightChannelsForAMinuteLoseNothing) {
    vqx::BoardConfig config;
    for (auto& ts : config.ts) ts.bitRate = kDvbC2MaxRate;
    CaptureRig rig(config);
    rig.board.enableBusLog(false);
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);

    CaptureChannel channels[8];
    std::vector<PacketChecker> streams;
    for (unsigned n = 0; n < 8; ++n) {
        ASSERT_EQ(rig.open(n, &channels[n]), STATUS_SUCCESS);
        streams.push_back(streamOf(n));
    }
    for (CaptureChannel& ch : channels) ASSERT_EQ(ch.run(4), STATUS_SUCCESS);

    // A frame every 9.3 ms per channel; the application comes round every 4 ms.
    kstub::Machine& machine = rig.sys.machine();
    const kstub::Ticks end = machine.now() + 60 * kstub::kTicksPerSecond;
    while (machine.now() < end) {
        machine.sleep(4 * kstub::kTicksPerMs);
        for (unsigned n = 0; n < 8; ++n) {
            std::vector<vqxhost::Frame> frames = channels[n].output.collect();
            ASSERT_TRUE(streams[n].take(frames)) << "channel " << n;
            ASSERT_EQ(channels[n].output.postFrames(frames.size()), STATUS_SUCCESS);
        }
    }

    for (unsigned n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        CaptureChannel& ch = channels[n];
        ASSERT_EQ(ch.output.setState(KSSTATE_STOP), STATUS_SUCCESS);
        size_t cancelled = 0;
        std::vector<vqxhost::Frame> filled;
        for (vqxhost::Frame& f : ch.output.collect()) {
            if (f.status == STATUS_CANCELLED)
                ++cancelled;
            else
                filled.push_back(std::move(f));
        }
        EXPECT_TRUE(streams[n].take(filled));
        EXPECT_EQ(cancelled + filled.size(), 4u);
        // What the board wrote is what came out plus what the ring still holds.
        const uint64_t written = rig.board.tsDma(n).blocksWritten * kPacketsPerBlock;
        EXPECT_GE(written, 60u * kDvbC2MaxRate / (8 * kPacket) - kPacketsPerBlock);
        EXPECT_EQ(written, streams[n].next() + Device::ringFill(rig.d, rig.d->_ring[n]) / kPacket);
        EXPECT_EQ(rig.d->_ts_channel[n].dropped_blocks, 0u);
        EXPECT_EQ(kstub::ks::pinStats(ch.output.handle()).queued, 0u);
        EXPECT_EQ(ch.close(), STATUS_SUCCESS);
    }
    EXPECT_EQ(kstub::ks::livePins(rig.sys), 0);
    EXPECT_EQ(kstub::ks::liveFilters(rig.sys), 0);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

}  // namespace
