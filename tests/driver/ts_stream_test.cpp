// The transport-stream path end to end on the simulated board: DMA blocks,
// the DPC, the ring and the frames an application collects from a capture
// output pin.
#include "ts_support.h"

using namespace tstest;

namespace {

// Frames that came back filled, checked against the stream; the cancelled
// ones are counted.
struct Collected {
    std::vector<vqxhost::Frame> filled;
    size_t cancelled = 0;
};
Collected collect(CaptureChannel& ch) {
    Collected c;
    for (vqxhost::Frame& f : ch.output.collect()) {
        if (f.status == STATUS_CANCELLED)
            ++c.cancelled;
        else
            c.filled.push_back(std::move(f));
    }
    return c;
}

// What a DMA engine's index does at a stop and the next start: back to 0 at
// the stop, kept there and back to 0 at the start, or kept and resumed. The
// driver reads where the engine writes after each start, so the stream is
// the same with each.
struct EngineKind {
    const char* name;
    vqx::TsIndexAtStop index;
};
const EngineKind kEngines[] = {
    {"index back to 0 at the stop", vqx::TsIndexAtStop::Restart},
    {"index kept at the stop, 0 at the start", vqx::TsIndexAtStop::KeepRestart},
    {"index kept, the start resumes", vqx::TsIndexAtStop::Resume},
};
vqx::BoardConfig engine(const EngineKind& kind) {
    vqx::BoardConfig config;
    config.tsIndexAtStop = kind.index;
    return config;
}

TEST(TsStream, EveryPacketArrivesOnceAndInOrder) {
    for (const EngineKind& kind : kEngines) {
        SCOPED_TRACE(kind.name);
        CaptureRig rig(engine(kind));
        ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
        CaptureChannel ch;
        ASSERT_EQ(rig.open(2, &ch), STATUS_SUCCESS);
        PacketChecker stream = streamOf(2);

        // 61 blocks through the 1 MiB ring: its write index passes the end twice,
        // and the 22nd block (bytes 1010688 to 1058816) is split across it.
        ASSERT_EQ(ch.run(40), STATUS_SUCCESS);
        rig.runBlocks(61.5);
        Collected c = collect(ch);
        ASSERT_EQ(c.filled.size(), 30u);
        EXPECT_TRUE(stream.take(c.filled));
        EXPECT_EQ(Device::ringFill(rig.d, rig.d->_ring[2]), kBlock);

        // Paused, the channel stands still with one block held.
        ASSERT_EQ(ch.output.setState(KSSTATE_PAUSE), STATUS_SUCCESS);
        EXPECT_FALSE(rig.board.tsDma(2).running);
        rig.runBlocks(5);
        EXPECT_TRUE(ch.output.collect().empty());

        // Running again: the held block comes first, the board's stream goes on.
        ASSERT_EQ(ch.output.setState(KSSTATE_RUN), STATUS_SUCCESS);
        rig.runBlocks(6.5);
        c = collect(ch);
        ASSERT_EQ(c.filled.size(), 3u);
        EXPECT_TRUE(stream.take(c.filled));

        // A stop cancels the frames still posted; the ring keeps its block.
        ASSERT_EQ(ch.output.setState(KSSTATE_STOP), STATUS_SUCCESS);
        c = collect(ch);
        EXPECT_TRUE(c.filled.empty());
        EXPECT_EQ(c.cancelled, 7u);
        EXPECT_EQ(Device::ringFill(rig.d, rig.d->_ring[2]), kBlock);
        rig.runBlocks(3);

        ASSERT_EQ(ch.run(10), STATUS_SUCCESS);
        rig.runBlocks(9.5);
        c = collect(ch);
        ASSERT_EQ(c.filled.size(), 5u);
        EXPECT_TRUE(stream.take(c.filled));

        EXPECT_EQ(rig.d->_ts_channel[2].dropped_blocks, 0u);
        EXPECT_EQ(ch.close(), STATUS_SUCCESS);
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    }
}

TEST(TsStream, FirstFrameWithTheSecondBlockThenOneEveryTwo) {
    CaptureRig rig;
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
    CaptureChannel ch;
    ASSERT_EQ(rig.open(0, &ch), STATUS_SUCCESS);
    ASSERT_EQ(ch.run(8), STATUS_SUCCESS);
    const kstub::Ticks start = rig.sys.machine().now();

    // Frames that have come back after each block time.
    const size_t expected[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5};
    for (size_t blocks = 0; blocks < std::size(expected); ++blocks) {
        SCOPED_TRACE(blocks);
        rig.sys.machine().sleep(start + blocks * kBlockTicks + kBlockTicks / 2 -
                                rig.sys.machine().now());
        EXPECT_EQ(ch.completed(), expected[blocks]);
    }
    // Each one in the DPC run of the block that completed it.
    ASSERT_EQ(ch.close(), STATUS_SUCCESS);
    CaptureChannel again;
    ASSERT_EQ(rig.open(1, &again), STATUS_SUCCESS);
    ASSERT_EQ(again.run(3), STATUS_SUCCESS);
    const kstub::Ticks t0 = rig.sys.machine().now();
    for (size_t k = 1; k <= 3; ++k) {
        ASSERT_EQ(kstub::ks::waitFrames(again.output.handle(), k, 10 * kBlockTicks), k);
        EXPECT_EQ(rig.sys.machine().now() - t0, kstub::Ticks(2 * k * kBlockTicks));
    }
    EXPECT_EQ(again.close(), STATUS_SUCCESS);
}

TEST(TsStream, AFullRingDropsWholeBlocksAndDrainsAFramePerDpc) {
    CaptureRig rig;
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
    CaptureChannel ch;
    ASSERT_EQ(rig.open(3, &ch), STATUS_SUCCESS);
    const TSChannelSlot& slot = rig.d->_ts_channel[3];

    // No frame posted: 21 blocks fit into the ring (1 MiB less one byte).
    ASSERT_EQ(ch.run(0), STATUS_SUCCESS);
    rig.runBlocks(21.5);
    EXPECT_EQ(Device::ringFill(rig.d, rig.d->_ring[3]), 21u * kBlock);
    EXPECT_EQ(slot.dropped_blocks, 0u);
    rig.runBlocks(1);
    EXPECT_EQ(Device::ringFill(rig.d, rig.d->_ring[3]), 1010688u);
    EXPECT_EQ(slot.dropped_blocks, 1u);
    EXPECT_TRUE(drvtest::printedAfter(rig.sys.log(), drvtest::kPrefix,
                                      "tsDpc3: ring full, block 5 dropped (1 dropped)"));

    // Frames again: each DPC run delivers one. The first run still finds the
    // ring full and drops its block before it delivers.
    ASSERT_EQ(ch.output.postFrames(30), STATUS_SUCCESS);
    for (uint32_t run = 1; run <= 20; ++run) {
        SCOPED_TRACE(run);
        rig.runBlocks(1);
        EXPECT_EQ(ch.completed(), run);
        EXPECT_EQ(Device::ringFill(rig.d, rig.d->_ring[3]), (20u - run) * kBlock);
    }
    EXPECT_EQ(slot.dropped_blocks, 2u);
    // Told once when the drops begin and once, with their number, when the
    // ring takes blocks again; not for every block.
    EXPECT_EQ(rig.sys.log().count("ring full"), 1u);
    EXPECT_TRUE(drvtest::printedAfter(rig.sys.log(), drvtest::kPrefix,
                                      "tsDpc3: ring takes blocks again, 2 dropped"));
    EXPECT_EQ(rig.sys.log().count("ring takes blocks again"), 1u);

    // Blocks 0 to 20, then 23 on: the 22nd and 23rd are missing whole.
    Collected c = collect(ch);
    ASSERT_EQ(c.filled.size(), 20u);
    PacketChecker stream = streamOf(3);
    std::vector<vqxhost::Frame> first(c.filled.begin(), c.filled.begin() + 10);
    EXPECT_TRUE(stream.take(first));
    const std::vector<uint8_t>& split = c.filled[10].bytes;
    EXPECT_TRUE(stream.take(std::vector<uint8_t>(split.begin(), split.begin() + kBlock)));
    stream.skip(2 * kPacketsPerBlock);
    EXPECT_TRUE(stream.take(std::vector<uint8_t>(split.begin() + kBlock, split.end())));
    EXPECT_TRUE(stream.take(std::vector<vqxhost::Frame>(c.filled.begin() + 11, c.filled.end())));
    EXPECT_EQ(ch.close(), STATUS_SUCCESS);
}

// Several blocks finish before the channel's DPC runs (it is queued once):
// a busy processor, or a board that completes blocks back to back.
TEST(TsStream, ALateDpcAppendsEveryBlockThatFinished) {
    struct Case {
        const char* name;
        unsigned blocks;  // finished before the DPC runs
        bool burst;       // the board completes them at once
    };
    const Case cases[] = {
        {"two blocks, DPCs held", 2, false},   {"five blocks, DPCs held", 5, false},
        {"seven blocks, DPCs held", 7, false}, {"three blocks in a burst", 3, true},
        {"seven blocks in a burst", 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
        CaptureChannel ch;
        ASSERT_EQ(rig.open(6, &ch), STATUS_SUCCESS);
        ASSERT_EQ(ch.run(30), STATUS_SUCCESS);
        rig.runBlocks(4.5);
        ASSERT_EQ(ch.completed(), 2u);

        const uint64_t isrCalls = rig.sys.machine().isrCalls();
        if (c.burst) {
            rig.board.burstTsBlocks(6, c.blocks);
            rig.runBlocks(0.25);
        } else {
            rig.sys.machine().delayDpcsUntil(rig.sys.machine().now() + c.blocks * kBlockTicks);
            rig.runBlocks(c.blocks + 0.25);
        }
        // One interrupt for the burst; the held DPC has run once by now.
        if (c.burst) {
            EXPECT_EQ(rig.sys.machine().isrCalls() - isrCalls, 1u);
        }
        EXPECT_EQ(ch.completed(), 3u);
        rig.runBlocks(20);

        EXPECT_EQ(rig.d->_ts_channel[6].dropped_blocks, 0u);
        Collected got = collect(ch);
        const uint32_t blocks = 4 + c.blocks + 20;
        EXPECT_EQ(got.filled.size(), blocks / 2);
        PacketChecker stream = streamOf(6);
        EXPECT_TRUE(stream.take(got.filled));
        EXPECT_EQ(ch.close(), STATUS_SUCCESS);
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    }
}

// A stop while the DPC of finished blocks has not run yet: the stop takes
// them, wherever the engine starts again.
TEST(TsStream, StopTakesTheBlocksItsDpcHasNotSeen) {
    for (const EngineKind& kind : kEngines) {
        SCOPED_TRACE(kind.name);
        CaptureRig rig(engine(kind));
        ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
        CaptureChannel ch;
        ASSERT_EQ(rig.open(4, &ch), STATUS_SUCCESS);
        ASSERT_EQ(ch.run(20), STATUS_SUCCESS);
        rig.runBlocks(2.5);
        rig.sys.machine().delayDpcsUntil(rig.sys.machine().now() + 10 * kBlockTicks);
        rig.runBlocks(3);
        ASSERT_EQ(ch.output.setState(KSSTATE_PAUSE), STATUS_SUCCESS);
        EXPECT_EQ(Device::ringFill(rig.d, rig.d->_ring[4]), 3u * kBlock);
        rig.runBlocks(10);  // the held DPC runs, for a stopped channel
        EXPECT_EQ(ch.completed(), 1u);

        ASSERT_EQ(ch.output.setState(KSSTATE_RUN), STATUS_SUCCESS);
        rig.runBlocks(5.5);
        Collected c = collect(ch);
        ASSERT_EQ(c.filled.size(), 5u);
        PacketChecker stream = streamOf(4);
        EXPECT_TRUE(stream.take(c.filled));
        EXPECT_EQ(ch.close(), STATUS_SUCCESS);
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    }
}

// A board that has gone from the bus reads all ones, which as an index is
// block 7: no block is known to be finished then. What the ring holds stays
// the stream, and nothing the board never wrote is appended.
TEST(TsStream, ABoardThatGoesLeavesNothingStaleInTheRing) {
    struct Case {
        const char* name;
        bool dpcHeld;  // a finished block's DPC has not run when it goes
        KSSTATE then;
    };
    const Case cases[] = {
        {"a DPC still queued when it goes", true, KSSTATE_RUN},
        {"the pin paused after it went", false, KSSTATE_PAUSE},
        {"the pin stopped after it went", false, KSSTATE_STOP},
        {"a DPC queued, then the pin paused", true, KSSTATE_PAUSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
        CaptureChannel ch;
        ASSERT_EQ(rig.open(1, &ch), STATUS_SUCCESS);
        ASSERT_EQ(ch.run(0), STATUS_SUCCESS);  // no frames: everything stays in the ring
        rig.runBlocks(3.5);
        ASSERT_EQ(Device::ringFill(rig.d, rig.d->_ring[1]), 3 * kBlock);
        if (c.dpcHeld) {
            rig.sys.machine().delayDpcsUntil(rig.sys.machine().now() + kBlockTicks);
            rig.runBlocks(0.75);
            ASSERT_EQ(rig.sys.machine().queuedDpcs(), 1u);
        }
        rig.board.setGone(true);
        rig.runBlocks(2);
        if (c.then != KSSTATE_RUN) {
            ASSERT_EQ(ch.output.setState(c.then), STATUS_SUCCESS);
        }
        EXPECT_EQ(rig.d->_ts_channel[1].running, c.then == KSSTATE_RUN);

        // The three blocks the DPC took before, and nothing after them.
        ASSERT_EQ(Device::ringFill(rig.d, rig.d->_ring[1]), 3 * kBlock);
        std::vector<uint8_t> held(3 * kBlock);
        ASSERT_TRUE(Device::ringRead(rig.d, rig.d->_ring[1], held.data(), 3 * kBlock));
        PacketChecker stream = streamOf(1);
        EXPECT_TRUE(stream.take(held));
        EXPECT_EQ(ch.close(), STATUS_SUCCESS);
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    }
}

// A return to D0 zeroes the common buffer under a running channel: blocks
// that finished before it and were not appended yet are zeros now, and are
// no part of the stream. The channel goes on from the block its engine
// writes.
TEST(TsStream, ARearmSkipsTheBlocksItZeroed) {
    CaptureRig rig;
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
    CaptureChannel ch;
    ASSERT_EQ(rig.open(7, &ch), STATUS_SUCCESS);
    ASSERT_EQ(ch.run(0), STATUS_SUCCESS);
    rig.runBlocks(3.5);
    ASSERT_EQ(Device::ringFill(rig.d, rig.d->_ring[7]), 3 * kBlock);
    // Blocks 3 and 4 finish while the DPCs are held back.
    rig.sys.machine().delayDpcsUntil(rig.sys.machine().now() + kstub::Ticks(2.2 * kBlockTicks));
    rig.runBlocks(2);
    Device::rearmDMA(rig.d);
    rig.runBlocks(3);

    // Blocks 0-2, then 5-7.
    ASSERT_EQ(Device::ringFill(rig.d, rig.d->_ring[7]), 6 * kBlock);
    std::vector<uint8_t> held(6 * kBlock);
    ASSERT_TRUE(Device::ringRead(rig.d, rig.d->_ring[7], held.data(), 6 * kBlock));
    PacketChecker stream = streamOf(7);
    EXPECT_TRUE(stream.take(std::vector<uint8_t>(held.begin(), held.begin() + 3 * kBlock)));
    stream.skip(2 * kPacketsPerBlock);
    EXPECT_TRUE(stream.take(std::vector<uint8_t>(held.begin() + 3 * kBlock, held.end())));
    EXPECT_EQ(ch.close(), STATUS_SUCCESS);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

// The ring on its own, small enough to see every byte: all or nothing, in
// two pieces across the end.
TEST(TsRing, WritesAndReadsAcrossTheEnd) {
    struct Case {
        const char* name;
        bool write;
        uint32_t read, at;  // indexes before
        uint32_t length;
        BOOLEAN result;
        uint32_t readAfter, writeAfter;
        std::vector<int> touched;  // data bytes written (write) or read (read), in order
    };
    const Case cases[] = {
        {"write into an empty ring", true, 0, 0, 5, TRUE, 0, 5, {0, 1, 2, 3, 4}},
        {"write up to one byte short of full",
         true,
         3,
         3,
         15,
         TRUE,
         3,
         2,
         {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1}},
        {"write of a full ring", true, 3, 3, 16, FALSE, 3, 3, {}},
        {"write past the free space", true, 10, 4, 6, FALSE, 10, 4, {}},
        {"write across the end", true, 10, 12, 6, TRUE, 10, 2, {12, 13, 14, 15, 0, 1}},
        {"write ending at the end", true, 4, 12, 4, TRUE, 4, 0, {12, 13, 14, 15}},
        {"read across the end", false, 14, 3, 5, TRUE, 3, 3, {14, 15, 0, 1, 2}},
        {"read of all that is held", false, 2, 9, 7, TRUE, 9, 9, {2, 3, 4, 5, 6, 7, 8}},
        {"read past what is held", false, 14, 3, 6, FALSE, 14, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> storage(16 + 16);
        TSRingBuffer* ring = reinterpret_cast<TSRingBuffer*>(storage.data());
        *ring = TSRingBuffer{16, c.read, c.at, 0};
        uint8_t* data = storage.data() + 16;
        for (int i = 0; i < 16; ++i) data[i] = uint8_t(0xA0 + i);
        std::vector<uint8_t> other(c.length);
        for (uint32_t i = 0; i < c.length; ++i) other[i] = uint8_t(0x10 + i);
        std::vector<uint8_t> before(storage.begin() + 16, storage.end());
        std::vector<uint8_t> otherBefore = other;

        BOOLEAN result = c.write ? Device::ringWrite(nullptr, ring, other.data(), c.length)
                                 : Device::ringRead(nullptr, ring, other.data(), c.length);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ring->read, c.readAfter);
        EXPECT_EQ(ring->write, c.writeAfter);
        EXPECT_EQ(ring->size, 16u);
        std::vector<uint8_t> expectData = before, expectOther = otherBefore;
        for (size_t i = 0; i < c.touched.size(); ++i) {
            if (c.write)
                expectData[c.touched[i]] = uint8_t(0x10 + i);
            else
                expectOther[i] = uint8_t(0xA0 + c.touched[i]);
        }
        EXPECT_EQ(std::vector<uint8_t>(storage.begin() + 16, storage.end()), expectData);
        EXPECT_EQ(other, expectOther);
    }
}

// A block in and a frame's worth out at every kind of distance between
// the two buffers modulo a page, the short-distance ones included (they
// are copied in pieces), in one piece and across the ring's end: every
// byte where it belongs, nothing beside it touched.
TEST(TsRing, ABlockComesBackWholeAtEveryDistanceFromItsSource) {
    constexpr uint32_t kSize = 0x20000, kBlock = 48128, kPage = 4096;
    // A pointer into buf, a page in, with the address of want modulo a page.
    auto placed = [](std::vector<uint8_t>& buf, uintptr_t want) {
        uint8_t* p = buf.data() + kPage;
        return p + ((want - uintptr_t(p)) & (kPage - 1));
    };
    const uint32_t distances[] = {0, 1, 15, 16, 17, 31, 32, 63, 64, 1024, kPage - 16, kPage - 1};
    const uint32_t starts[] = {0x100, kSize - 1000};  // the second crosses the end
    std::vector<uint8_t> storage(16 + kSize + kPage);
    std::vector<uint8_t> source(kBlock + 3 * kPage), back(kBlock + 3 * kPage);
    for (uint32_t d : distances) {
        for (uint32_t at : starts) {
            SCOPED_TRACE(testing::Message() << "distance " << d << " at " << at);
            // The source d bytes before the ring position and the read's
            // destination d bytes after it, modulo a page.
            uint8_t* ringData = storage.data() + 16;
            uint8_t* from = placed(source, uintptr_t(ringData + at) - d);
            uint8_t* to = placed(back, uintptr_t(ringData + at) + d);
            TSRingBuffer* ring = reinterpret_cast<TSRingBuffer*>(storage.data());
            *ring = TSRingBuffer{kSize, at, at, 0};
            for (uint32_t i = 0; i < kBlock; ++i) from[i] = uint8_t(i * 7 + i / 251 + 1);
            std::fill(back.begin(), back.end(), 0x5A);

            ASSERT_TRUE(Device::ringWrite(nullptr, ring, from, kBlock));
            ASSERT_TRUE(Device::ringRead(nullptr, ring, to, kBlock));
            EXPECT_EQ(ring->read, (at + kBlock) % kSize);
            EXPECT_EQ(ring->write, (at + kBlock) % kSize);
            EXPECT_TRUE(std::equal(from, from + kBlock, to));
            EXPECT_EQ(to[-1], 0x5A);
            EXPECT_EQ(to[kBlock], 0x5A);
        }
    }
}

TEST(TsRing, FillIsWhatLiesBetweenReadAndWrite) {
    std::vector<uint8_t> storage(16 + 16);
    TSRingBuffer* ring = reinterpret_cast<TSRingBuffer*>(storage.data());
    const uint32_t cases[][3] = {{0, 0, 0}, {5, 5, 0}, {2, 9, 7}, {9, 2, 9}, {15, 14, 15}};
    for (const auto& c : cases) {
        *ring = TSRingBuffer{16, c[0], c[1], 0};
        EXPECT_EQ(Device::ringFill(nullptr, ring), c[2]) << c[0] << " " << c[1];
    }
}

}  // namespace
