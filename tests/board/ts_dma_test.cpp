/*
 * Runs the board's eight transport stream DMA engines on a simulated clock and checks which
 * packets land where and when. DmaRig programs a channel, start() sets it going, and advancing the
 * port's clock makes finished blocks appear in the buffer, in the index read from the control
 * register and in the status bit at 0xC000. isPacket and isBlock recompute the expected bytes from
 * a running packet number, so lost, repeated or misplaced data shows. Later tests swap the packet
 * source, program the engine wrongly, or check blocks inside the port's own write call during a
 * long run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "board/rig.h"

namespace vqxtest {
namespace {

// The eight channels as the board documents them: register block, interrupt
// enable, INT_STATUS bit, the slice of the common buffer the driver gives
// each, and the PID of the board's generated stream.
struct Channel {
    uint32_t base;
    uint32_t intEnable;
    unsigned bit;
    uint32_t slice;
    uint16_t pid;
};
// Apart from the base, the entries are regular: bit 4 + n, PID 0x100 + n and slice n * 0x5E000, so
// the slices touch and end at 0x2F0000. The bases are not in rising order: channel 4 sits at
// 0x8800, between channels 0 and 1.
constexpr Channel kChannels[8] = {
    {0x8000, 0xC018, 4, 0x000000, 0x100},  {0x9000, 0xC01C, 5, 0x05E000, 0x101},
    {0xA000, 0xC020, 6, 0x0BC000, 0x102},  {0xB000, 0xC024, 7, 0x11A000, 0x103},
    {0x8800, 0xC028, 8, 0x178000, 0x104},  {0x9800, 0xC02C, 9, 0x1D6000, 0x105},
    {0xA800, 0xC030, 10, 0x234000, 0x106}, {0xB800, 0xC034, 11, 0x292000, 0x107},
};

// The high address register gets 1 and the low one 0x3FC00000 plus the slice. The whole 4 MiB
// buffer ends at 0x140000000, so adding a slice does not carry into the high word.
constexpr uint64_t kBus = 0x13FC00000ull;  // a common buffer above 4 GiB
// 256 packets of 188 bytes, which is the 0xBC00 written to the block size register. It makes
// 385024 bits, hence 10 ms at 38502400 bit/s.
constexpr uint32_t kBlock = 48128;
constexpr kstub::Ticks kBlockTicks = 100000;  // 10 ms: the default 38502400 bit/s

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// One generated packet, byte for byte.
::testing::AssertionResult isPacket(const uint8_t* p, uint16_t pid, uint8_t tag, uint32_t seq) {
    auto fail = [&](const char* what, unsigned at) {
        return ::testing::AssertionFailure()
               << what << " wrong at byte " << at << " of packet " << seq << " (found 0x"
               << std::hex << int(p[at]) << ")";
    };
    if (p[0] != 0x47) return fail("sync", 0);
    if (p[1] != (pid >> 8)) return fail("PID", 1);
    if (p[2] != (pid & 0xFF)) return fail("PID", 2);
    // The continuity counter has four bits, so packet 517 carries 0x15. A loss of 16 packets would
    // leave it unchanged, which is why the full number in bytes 4 to 7 is compared as well.
    if (p[3] != (0x10 | (seq & 0xF))) return fail("flags/continuity", 3);
    if (be32(p + 4) != seq)
        return ::testing::AssertionFailure() << "sequence " << be32(p + 4) << ", expected " << seq;
    if (p[8] != tag) return fail("tag", 8);
    for (unsigned i = 9; i < 188; ++i)
        if (p[i] != i) return fail("filler", i);
    return ::testing::AssertionSuccess();
}

// A block of the generated stream of channel n: 256 packets from `first` on.
::testing::AssertionResult isBlock(const uint8_t* b, unsigned n, uint32_t first) {
    for (unsigned i = 0; i < 256; ++i) {
        ::testing::AssertionResult r =
            isPacket(b + 188 * i, kChannels[n].pid, uint8_t(n), first + i);
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

struct DmaRig : Rig {
    // The channels stream without being tuned: each delivers its configured
    // stream as if locked.
    explicit DmaRig(vqx::BoardConfig c = Rig::released()) : Rig(std::move(c)) {
        // The port needs memory at this address for the DMA writes to land. Starting from zeros
        // lets zero() show that a region was left untouched.
        port.memory[kBus].assign(0x400000, 0);
        wr(0xC004, 1);
        for (unsigned n = 0; n < 8; ++n) board.lockForTest(n);
    }
    // Programs channel n as the driver's start-up does.
    void program(unsigned n) {
        const Channel& c = kChannels[n];
        wr(c.base + 0x8, uint32_t(kBus >> 32));
        wr(c.base + 0xC, uint32_t(kBus) + c.slice);
        // The region size goes here and the block size to offset 0x10: 0x5E000 / 0xBC00 gives the
        // eight blocks after which the index wraps.
        wr(c.base + 0x4, 0x5E000);
        wr(c.base + 0x10, 0xBC00);
    }
    void start(unsigned n, uint32_t intEnable = 1) {
        program(n);
        wr(kChannels[n].intEnable, intEnable);
        // Writing 1 here starts the engine, so it comes after the address, the sizes and the
        // interrupt enable. A channel started again through this method is also programmed again.
        wr(kChannels[n].base, 1);
    }
    void stop(unsigned n) { wr(kChannels[n].base, 0); }
    // The value read is not the 1 that was written but the index, 0 to 7, of the block being
    // filled.
    uint32_t control(unsigned n) { return rd(kChannels[n].base); }
    // Writing back the bits just read clears them. Tests call this between blocks so that the next
    // completion is seen as a new one.
    uint32_t ack() {
        const uint32_t s = rd(0xC000);
        wr(0xC000, s);
        return s;
    }
    uint8_t* buffer() { return port.memory[kBus].data(); }
    const uint8_t* block(unsigned n, unsigned b) {
        return buffer() + kChannels[n].slice + b * kBlock;
    }
    // The block the DPC takes: the one before the block being written.
    const uint8_t* finished(unsigned n) { return block(n, (control(n) + 7) & 7); }
    // This count runs on across stops and starts, unlike the index in the control register, so
    // tests compare it with the total since the rig was built.
    uint64_t written(unsigned n) const { return board.tsDma(n).blocksWritten; }
    bool zero(size_t from, size_t length) {
        return std::all_of(buffer() + from, buffer() + from + length,
                           [](uint8_t b) { return b == 0; });
    }
};

vqx::BoardConfig withRate(unsigned n, uint64_t rate) {
    vqx::BoardConfig c = Rig::released();
    c.ts[n].bitRate = rate;
    return c;
}

TEST(TsDma, BlocksGoRoundTheSliceInOrder) {
    for (unsigned n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        DmaRig rig;
        rig.start(n);
        EXPECT_EQ(rig.control(n), 0u);
        // Twenty blocks are two full rounds of the slice and half of a third, so the wrap from
        // index 7 to 0 is passed twice.
        for (unsigned k = 0; k < 20; ++k) {
            SCOPED_TRACE(k);
            // Stopping one tick short and then adding that tick pins the completion to an exact
            // time. The zero status here also proves that ack() cleared the bit of the block
            // before.
            rig.port.advance(kBlockTicks - 1);
            EXPECT_EQ(rig.board.status(), 0u);
            EXPECT_EQ(rig.control(n), k % 8);
            rig.port.advance(1);
            EXPECT_EQ(rig.control(n), (k + 1) % 8);
            EXPECT_EQ(rig.ack(), 1u << kChannels[n].bit);
            EXPECT_TRUE(isBlock(rig.finished(n), n, 256 * k));
        }
        // Blocks 4..7 still hold the second round, 0..3 the third.
        for (unsigned b = 0; b < 8; ++b)
            EXPECT_TRUE(isBlock(rig.block(n, b), n, 256 * (b < 4 ? 16 + b : 8 + b))) << b;
        const uint32_t slice = kChannels[n].slice;
        // These two checks cover the buffer below and above the slice, so a block written into a
        // neighbour's slice fails the test.
        EXPECT_TRUE(rig.zero(0, slice));
        EXPECT_TRUE(rig.zero(slice + 0x5E000, 0x400000 - slice - 0x5E000));
        EXPECT_TRUE(rig.port.reports.empty());
    }
}

TEST(TsDma, InterruptBitOnlyWithTsIntEnable) {
    struct Case {
        const char* name;
        uint32_t own;     // TS_INT_ENABLE of channel 3
        uint32_t others;  // TS_INT_ENABLE of the seven others
        bool raised;
    };
    const Case cases[] = {
        {"enabled", 1, 0, true},
        {"disabled", 0, 0, false},
        {"disabled, the others enabled", 0, 1, false},
        {"bit 0 clear", 2, 0, false},
        {"all ones", 0xFFFFFFFF, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DmaRig rig;
        // This loop also writes channel 3, but start() then sets that channel's own value, so the
        // order matters.
        for (unsigned n = 0; n < 8; ++n) rig.wr(kChannels[n].intEnable, c.others);
        rig.start(3, c.own);
        rig.port.advance(kBlockTicks);
        // Channel 3 has status bit 7, hence 0x80. The row with value 2 shows that bit 0 alone
        // decides.
        EXPECT_EQ(rig.board.status(), c.raised ? 0x80u : 0u);
        EXPECT_EQ(rig.port.line, c.raised);
        EXPECT_TRUE(isBlock(rig.block(3, 0), 3, 0));  // written either way
    }
}

TEST(TsDma, StopAbandonsTheBlockInProgressAndStartGoesOn) {
    DmaRig rig;
    rig.start(5);
    rig.port.advance(kBlockTicks / 2);
    rig.wr(kChannels[5].base, 1);  // a second start changes nothing
    // This makes two and a half block times since the first start: blocks 0 and 1 are in, and
    // block 2 is half received when the stop comes.
    rig.port.advance(2 * kBlockTicks);
    EXPECT_EQ(rig.written(5), 2u);
    EXPECT_EQ(rig.control(5), 2u);
    rig.ack();

    rig.stop(5);
    EXPECT_EQ(rig.control(5), 0u);
    rig.port.advance(100 * kBlockTicks);
    EXPECT_EQ(rig.written(5), 2u);
    EXPECT_EQ(rig.board.status(), 0u);
    EXPECT_TRUE(rig.zero(kChannels[5].slice + 2 * kBlock, kBlock));  // block 2 never landed
    rig.stop(5);
    EXPECT_EQ(rig.port.pending(), 0u);

    // Again from block 0, one whole block time after the start, with the
    // packets that the abandoned block would have carried.
    rig.start(5);
    EXPECT_EQ(rig.control(5), 0u);
    rig.port.advance(kBlockTicks - 1);
    EXPECT_EQ(rig.written(5), 2u);
    rig.port.advance(1);
    EXPECT_EQ(rig.control(5), 1u);
    // Packets 512 to 767 belonged to the abandoned block 2. They now land in block 0, so an
    // unfinished block takes nothing from the stream. Block 1 still holds its data from before the
    // stop.
    EXPECT_TRUE(isBlock(rig.block(5, 0), 5, 512));
    EXPECT_TRUE(isBlock(rig.block(5, 1), 5, 256));
    EXPECT_TRUE(rig.port.reports.empty());
}

// The engine's index across a stop and a start, as each kind of engine
// shows it: the block the next start writes into is the same stream either
// way, only its place in the slice differs.
TEST(TsDma, IndexAtStopAndStart) {
    struct Case {
        const char* name;
        vqx::TsIndexAtStop mode;
        uint32_t afterStop, afterStart;  // control register reads
    };
    const Case cases[] = {
        {"back to 0 at the stop", vqx::TsIndexAtStop::Restart, 0, 0},
        {"kept at the stop, 0 at the start", vqx::TsIndexAtStop::KeepRestart, 3, 0},
        {"kept, and the start goes on", vqx::TsIndexAtStop::Resume, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vqx::BoardConfig config = Rig::released();
        config.tsIndexAtStop = c.mode;
        DmaRig rig(config);
        rig.start(2);
        // Half a block beyond the third leaves the engine inside block 3, so the index at the stop
        // differs from the 0 of a restart.
        rig.port.advance(3 * kBlockTicks + kBlockTicks / 2);
        EXPECT_EQ(rig.control(2), 3u);
        rig.stop(2);
        EXPECT_EQ(rig.control(2), c.afterStop);
        rig.port.advance(5 * kBlockTicks);
        EXPECT_EQ(rig.control(2), c.afterStop);

        // The control register is written directly, without program(), so the address and sizes
        // have to survive the stop.
        rig.wr(kChannels[2].base, 1);
        EXPECT_EQ(rig.control(2), c.afterStart);
        rig.port.advance(kBlockTicks);
        EXPECT_EQ(rig.control(2), (c.afterStart + 1) % 8);
        // The stream goes on at packet 768 in each mode. With Resume it lands in block 3, with the
        // other two in block 0.
        EXPECT_TRUE(isBlock(rig.block(2, c.afterStart), 2, 3 * 256));
        EXPECT_TRUE(rig.port.reports.empty());
    }
}

TEST(TsDma, PaceFollowsTheBitRate) {
    // Block k completes at ceil(k * 48128 * 8 / rate) seconds, in 100 ns ticks.
    struct Case {
        uint64_t rate;
        // Each time is rounded up from the start, not from the block before. At 83100000 bit/s one
        // block takes 46332.61 ticks. Adding up 46333 per block would put block 1000 at 46333000,
        // 388 ticks later than the value given here.
        kstub::Ticks at[4];  // blocks 1, 2, 3, 1000
    };
    const Case cases[] = {
        {38502400, {100000, 200000, 300000, 100000000}},
        {83100000, {46333, 92666, 138998, 46332612}},
        {24128342, {159574, 319147, 478721, 159573335}},
    };
    const uint64_t blocks[4] = {1, 2, 3, 1000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        DmaRig rig(withRate(6, c.rate));
        rig.port.advance(777);  // the start time is the origin
        rig.start(6);
        kstub::Ticks t = 0;
        for (unsigned i = 0; i < 4; ++i) {
            rig.port.advance(c.at[i] - 1 - t);
            EXPECT_EQ(rig.written(6), blocks[i] - 1);
            rig.port.advance(1);
            EXPECT_EQ(rig.written(6), blocks[i]);
            t = c.at[i];
        }
    }
}

TEST(TsDma, BitRateChangeAppliesToTheRestOfTheBlock) {
    // 38502400 bit/s; half the block (192512 bits) is in at 5 ms.
    struct Case {
        const char* name;
        uint64_t rate;           // set at 5 ms
        kstub::Ticks restoreAt;  // back to 38502400 (0: never)
        kstub::Ticks at[2];      // the next two completions
    };
    // The 192512 bits still missing arrive at the new rate, and later blocks take their full time
    // at it. At half rate the rest needs 100000 ticks and ends at 150000, then a whole block needs
    // 200000 more. Without a signal the received half is kept, so only 50000 ticks remain after
    // the rate returns.
    const Case cases[] = {
        {"half rate", 19251200, 0, {150000, 350000}},
        {"double rate", 77004800, 0, {75000, 125000}},
        {"no signal until 50 ms", 0, 500000, {550000, 650000}},
        {"same rate", 38502400, 0, {100000, 200000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DmaRig rig;
        rig.start(1);
        rig.port.advance(50000);
        rig.board.setBitRate(1, c.rate);
        if (c.restoreAt) {
            rig.port.advance(c.restoreAt - 50000);
            EXPECT_EQ(rig.written(1), 0u);
            rig.board.setBitRate(1, 38502400);
        }
        kstub::Ticks t = c.restoreAt ? c.restoreAt : 50000;
        for (unsigned i = 0; i < 2; ++i) {
            rig.port.advance(c.at[i] - 1 - t);
            EXPECT_EQ(rig.written(1), i);
            rig.port.advance(1);
            EXPECT_EQ(rig.written(1), i + 1);
            t = c.at[i];
        }
        // Packet numbers run on from block 0, so a rate change or a gap in the signal moves blocks
        // in time without dropping packets.
        EXPECT_TRUE(isBlock(rig.block(1, 1), 1, 256));
    }
}

TEST(TsDma, BurstCompletesSeveralBlocksInOneEvent) {
    DmaRig rig;
    rig.start(2);
    rig.port.advance(kBlockTicks + kBlockTicks / 2);
    rig.ack();
    rig.board.burstTsBlocks(2, 3);
    // Advancing by zero runs what is already due without moving the clock, so the three blocks
    // cannot come from normal pacing.
    rig.port.advance(0);
    EXPECT_EQ(rig.written(2), 4u);
    EXPECT_EQ(rig.control(2), 4u);
    // The first block of the burst sets the status bit again, and the other two arrive while it is
    // still set. The single ack below answers for the three of them.
    EXPECT_EQ(rig.board.tsDma(2).blocksUnacknowledged, 2u);
    EXPECT_EQ(rig.ack(), 0x40u);
    for (unsigned b = 0; b < 4; ++b) EXPECT_TRUE(isBlock(rig.block(2, b), 2, 256 * b)) << b;
    // Pacing starts again with a whole block after the burst.
    rig.port.advance(kBlockTicks - 1);
    EXPECT_EQ(rig.written(2), 4u);
    rig.port.advance(1);
    EXPECT_EQ(rig.written(2), 5u);

    // A burst asked for while stopped comes with the next start.
    rig.stop(2);
    rig.board.burstTsBlocks(2, 2);
    rig.port.advance(kBlockTicks);
    EXPECT_EQ(rig.written(2), 5u);
    rig.start(2);
    rig.port.advance(0);
    EXPECT_EQ(rig.written(2), 7u);
    // Five blocks were written before the stop, so the stream continues with its sixth, while the
    // index has gone back to 0.
    EXPECT_TRUE(isBlock(rig.block(2, 0), 2, 256 * 5));
    EXPECT_TRUE(isBlock(rig.block(2, 1), 2, 256 * 6));
}

TEST(TsDma, OverrunLosesPacketsFromTheStream) {
    DmaRig rig;
    rig.start(7);
    rig.port.advance(kBlockTicks);
    rig.board.overrunTs(7, 5);
    rig.port.advance(kBlockTicks);
    EXPECT_TRUE(isBlock(rig.block(7, 0), 7, 0));
    // The five packets are lost between the blocks: block 1 holds 261 to 516 without a gap inside.
    EXPECT_TRUE(isBlock(rig.block(7, 1), 7, 256 + 5));
}

// 300 packets with the sync byte and varied bytes between: the loop point
// falls inside a block.
std::vector<uint8_t> recording() {
    // That is 56400 bytes against a block of 48128, so the first repeat begins 8272 bytes, or 44
    // packets, into the second block.
    std::vector<uint8_t> b(300 * 188);
    uint32_t x = 12345;
    for (size_t i = 0; i < b.size(); ++i) {
        // The unsigned product wraps modulo 2^32 and the seed is fixed, so each run gets the same
        // bytes. Bits 16 to 23 are taken because the low bits of such a generator repeat after
        // short periods.
        x = x * 1103515245 + 12345;
        b[i] = i % 188 == 0 ? 0x47 : uint8_t(x >> 16);
    }
    return b;
}

std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = ::testing::TempDir() + name;
    // Binary mode keeps newline bytes as they are. The stream is a temporary that closes at the
    // end of the statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

TEST(TsDma, RecordedStreamPlaysByteForByte) {
    const std::vector<uint8_t> bytes = recording();
    const std::string path = writeFile("ts_dma_recording.ts", bytes);
    for (bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "file in the configuration" : "bytes in memory");
        vqx::BoardConfig config = Rig::released();
        if (fromFile) config.ts[4].file = path;
        DmaRig rig(config);
        // A source in memory replaces the channel's own after the board is built, while a file is
        // named in the configuration beforehand. Both have to play the same bytes.
        if (!fromFile) rig.board.setChannelSource(4, std::make_shared<vqx::RecordedTs>(bytes));
        rig.start(4);
        std::vector<uint8_t> got;
        for (int k = 0; k < 6; ++k) {
            rig.port.advance(kBlockTicks);
            // finished() reads the control register on each call. The clock stands still between
            // the two calls, so both pointers refer to the same block.
            got.insert(got.end(), rig.finished(4), rig.finished(4) + kBlock);
        }
        // The size stands for "no difference", and the loop ends at the first mismatch so that the
        // message can name its offset.
        size_t bad = got.size();
        for (size_t i = 0; i < got.size() && bad == got.size(); ++i)
            if (got[i] != bytes[i % bytes.size()]) bad = i;
        EXPECT_EQ(bad, got.size()) << "first difference at byte " << bad;
    }
    std::remove(path.c_str());

    // Back to the channel's own stream, which goes on where it was.
    DmaRig rig;
    rig.start(0);
    rig.port.advance(kBlockTicks);
    rig.board.setChannelSource(0, std::make_shared<vqx::RecordedTs>(bytes));
    rig.port.advance(kBlockTicks);
    rig.board.setChannelSource(0, nullptr);
    rig.port.advance(kBlockTicks);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + kBlock, rig.block(0, 1)));
    EXPECT_TRUE(isBlock(rig.block(0, 2), 0, 256));
}

TEST(TsDma, RecordingFileIsCheckedWhenOpened) {
    std::vector<uint8_t> noSync = recording();
    noSync.resize(2 * 188);
    noSync[188] = 0x00;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool create;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {"missing", {}, false, "cannot be opened"},
        {"empty", {}, true, "empty"},
        {"part of a packet", std::vector<uint8_t>(189, 0x47), true, "whole number"},
        {"sync lost", noSync, true, "no sync byte at offset 188"},
        {"two packets", std::vector<uint8_t>(376, 0x47), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ::testing::TempDir() + "ts_dma_check.ts";
        // A file left by an earlier run would make the "missing" case open successfully.
        std::remove(path.c_str());
        if (c.create) writeFile("ts_dma_check.ts", c.bytes);
        std::string error;
        const bool opened = vqx::RecordedTs::fromFile(path, &error) != nullptr;
        EXPECT_EQ(opened, *c.error == 0);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The same file is then named in a configuration: a bad one stops the board from being
        // built, before a channel is started.
        vqx::BoardConfig config;
        config.ts[2].file = path;
        if (*c.error) {
            EXPECT_THROW(vqx::Board{config}, std::runtime_error);
        } else {
            EXPECT_NO_THROW(vqx::Board{config});
        }
        std::remove(path.c_str());
    }
}

TEST(TsDma, ProgrammingFaults) {
    struct Case {
        const char* name;
        uint32_t blockSize, regionSize;
        uint64_t address;
        const char* report;  // empty: none
        unsigned wrapAfter;  // blocks before the index returns to 0 (0: does not run)
    };
    // 0xBBFF is one byte short of a block and 0x69C00 is nine blocks; both are refused. 0x5DFFF is
    // one byte short of eight blocks and runs with the seven that fit, so after the eighth block
    // the index is 8 % 7 = 1.
    const Case cases[] = {
        {"block size 0", 0, 0x5E000, kBus, "started with block size 0x0", 0},
        {"region below one block", 0xBC00, 0xBBFF, kBus, "region size 0xbbff", 0},
        {"nine blocks", 0xBC00, 0x69C00, kBus, "region size 0x69c00", 0},
        {"seven whole blocks", 0xBC00, 0x5DFFF, kBus, "", 7},
        {"outside the buffer", 0xBC00, 0x5E000, 0x80000000, "dma outside memory", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DmaRig rig;
        rig.wr(0x9008, uint32_t(c.address >> 32));
        rig.wr(0x900C, uint32_t(c.address));
        rig.wr(0x9004, c.regionSize);
        rig.wr(0x9010, c.blockSize);
        rig.wr(0xC01C, 1);
        rig.wr(0x9000, 1);
        for (unsigned k = 1; k <= 8; ++k) {
            rig.port.advance(kBlockTicks);
            EXPECT_EQ(rig.control(1), c.wrapAfter ? k % c.wrapAfter : 0) << k;
        }
        EXPECT_EQ(rig.written(1), c.wrapAfter ? 8u : 0u);
        // A running engine has its next block scheduled, while one that was refused or failed
        // leaves nothing behind.
        EXPECT_EQ(rig.port.pending(), c.wrapAfter ? 1u : 0u);
        // This has to be an ASSERT, since reports[0] is read below. It also shows that a fault is
        // reported once, not again in each of the eight block times.
        ASSERT_EQ(rig.port.reports.size(), *c.report ? 1u : 0u);
        if (*c.report) {
            EXPECT_NE(rig.port.reports[0].find(c.report), std::string::npos);
        }
    }
}

// Checks every block as it lands: at the next block of its channel's slice,
// with the next 256 packets of the channel's stream.
class CheckingPort : public FakePort {
public:
    bool dmaWrite(uint64_t busAddress, const void* data, size_t length) override {
        // The subtraction is unsigned, so an address below kBus wraps to a huge offset and fails
        // the position check.
        const uint64_t off = busAddress - kBus;
        const unsigned n = unsigned(off / 0x5E000);
        const auto* p = static_cast<const uint8_t*>(data);
        // The range test on n comes first, so the tables are not indexed beyond channel 7.
        // blocks[n] is still the count before this block and gives both its place and its first
        // packet: block 9 belongs at index 1 and starts with packet 2304.
        if (n >= 8 || length != kBlock ||
            off != kChannels[n].slice + (blocks[n] % 8) * uint64_t(kBlock) ||
            !isPacket(p, kChannels[n].pid, uint8_t(n), uint32_t(256 * blocks[n])) ||
            !isPacket(p + 255 * 188, kChannels[n].pid, uint8_t(n), uint32_t(256 * blocks[n] + 255)))
            ++wrong;
        // A block outside the eight slices is counted for channel 0 to stay within the array; it
        // has already been counted as wrong.
        ++blocks[n < 8 ? n : 0];
        return FakePort::dmaWrite(busAddress, data, length);
    }
    uint64_t blocks[8] = {};
    uint64_t wrong = 0;
};

TEST(TsDma, EightChannelsAt83MbitForSixtySeconds) {
    vqx::BoardConfig config = Rig::released();
    for (auto& t : config.ts) t.bitRate = 83100000;
    // Declared before the board, so it is destroyed after the board attached to it.
    CheckingPort port;
    port.memory[kBus].assign(0x400000, 0);
    vqx::Board board(config);
    board.attach(&port);
    board.enableBusLog(false);
    for (unsigned n = 0; n < 8; ++n) {
        board.lockForTest(n);
        const Channel& c = kChannels[n];
        board.mmioWrite(0, c.base + 0x8, uint32_t(kBus >> 32));
        board.mmioWrite(0, c.base + 0xC, uint32_t(kBus) + c.slice);
        board.mmioWrite(0, c.base + 0x4, 0x5E000);
        board.mmioWrite(0, c.base + 0x10, 0xBC00);
        board.mmioWrite(0, c.intEnable, 1);
        board.mmioWrite(0, c.base, 1);
    }
    port.advance(60 * kstub::kTicksPerSecond);
    EXPECT_EQ(port.wrong, 0u);
    for (unsigned n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        // floor(60 s * 83.1 Mbit/s / 385024 bit) blocks.
        EXPECT_EQ(port.blocks[n], 12949u);
        EXPECT_EQ(board.tsDma(n).blocksWritten, 12949u);
        // 12949 % 8 is 5, so the last finished block is at index 4. The port compared the first
        // and last packet of a block; here the final one is checked in full.
        EXPECT_EQ(board.mmioRead(0, kChannels[n].base), 5u);
        const uint8_t* last = port.memory[kBus].data() + kChannels[n].slice + 4 * kBlock;
        EXPECT_TRUE(isBlock(last, n, 256 * 12948));
    }
    EXPECT_TRUE(port.reports.empty());
}

}  // namespace
}  // namespace vqxtest
