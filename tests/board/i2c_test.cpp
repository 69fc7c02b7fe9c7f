/*
 * Drives the board's I2C masters through their registers and checks how chunks, each started by a
 * write to a command register, join into whole transactions on the chip and in the bus log. Master
 * n has its command and status register at 0x4000 + 0x1000 * n and its data word 4 above.
 * Completion sets bit n of the board status, and writing that bit to 0xC000 clears it. Time moves
 * only when the port's clock is advanced, so completion, delay and loss can be checked at chosen
 * ticks.
 */
#include <gtest/gtest.h>

#include "board/rig.h"

namespace vqxtest {
namespace {

// "30 31 ..." for n bytes: what TestChip answers.
std::string pattern(size_t n) {
    // Values wrap at a byte: index 207 gives 0xFF and index 208 gives 0x00, which the 255-byte
    // reads reach. The hex helper puts a space before each byte, so the result can follow R
    // directly.
    std::vector<uint8_t> b;
    for (size_t i = 0; i < n; ++i) b.push_back(uint8_t(0x30 + i));
    return TestChip::hex(b.data(), b.size());
}
std::string repeated(const char* byte, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += std::string(" ") + byte;
    return s;
}

// In the command's low byte, bits 0 to 3 are the byte count, bits 4 and 5 the number of
// sub-address bytes, 0x40 the stop and 0x80 the start. The next byte is the address with the read
// bit. The upper half holds the sub-address, or the first two bytes of a write, low byte first;
// data holds the four that follow. So 0x0201C8C6 with 0x06050403 writes 01 to 06 to 0xC8.
struct Chunk {
    uint32_t command;
    uint32_t data;
    unsigned repeat;
};
struct DecodeCase {
    const char* name;
    unsigned master;
    bool write;
    std::vector<Chunk> chunks;
    std::vector<std::string> lines;  // without the time field
};

// These two must stay ahead of kDecode, whose initializer uses them: such objects in one source
// file are initialized in order of definition.
const std::string R = "i2c 0x4000 0xc8 R";
const std::string W = "i2c 0x4000 0xc8 W";

// A long transfer is a start chunk, middle chunks with neither flag, and a stop chunk. Reading 255
// bytes takes 3 + 62 * 4 + 4, writing them 3 + 41 * 6 + 6. In split reads the continuation words
// still hold the sub-address in their upper half, but its length field is zero, so it is not sent
// again.
const DecodeCase kDecode[] = {
    {"read1", 0, false, {{0x0000C9C1, 0, 1}}, {R + " 30"}},
    {"read1sub1", 0, false, {{0x0012C9D1, 0, 1}}, {W + " 12", R + " 30"}},
    {"read1sub2", 0, false, {{0x3412C9E1, 0, 1}}, {W + " 12 34", R + " 30"}},
    {"read2", 0, false, {{0x0000C9C2, 0, 1}}, {R + " 30 31"}},
    {"read2sub1", 0, false, {{0x0012C9D2, 0, 1}}, {W + " 12", R + " 30 31"}},
    {"read2sub2", 0, false, {{0x3412C9E2, 0, 1}}, {W + " 12 34", R + " 30 31"}},
    {"read4", 0, false, {{0x0000C9C4, 0, 1}}, {R + " 30 31 32 33"}},
    {"read4sub1", 0, false, {{0x0012C9D4, 0, 1}}, {W + " 12", R + " 30 31 32 33"}},
    {"read4sub2", 0, false, {{0x3412C9E4, 0, 1}}, {W + " 12 34", R + " 30 31 32 33"}},
    {"read5", 0, false, {{0x0000C981, 0, 1}, {0x0000C944, 0, 1}}, {R + " 30 31 32 33 34"}},
    {"read5sub1",
     0,
     false,
     {{0x0012C991, 0, 1}, {0x0012C944, 0, 1}},
     {W + " 12", R + " 30 31 32 33 34"}},
    {"read5sub2",
     0,
     false,
     {{0x3412C9A1, 0, 1}, {0x3412C944, 0, 1}},
     {W + " 12 34", R + " 30 31 32 33 34"}},
    {"read8", 0, false, {{0x0000C984, 0, 1}, {0x0000C944, 0, 1}}, {R + pattern(8)}},
    {"read8sub1", 0, false, {{0x0012C994, 0, 1}, {0x0012C944, 0, 1}}, {W + " 12", R + pattern(8)}},
    {"read8sub2",
     0,
     false,
     {{0x3412C9A4, 0, 1}, {0x3412C944, 0, 1}},
     {W + " 12 34", R + pattern(8)}},
    {"read255",
     0,
     false,
     {{0x0000C983, 0, 1}, {0x0000C904, 0, 62}, {0x0000C944, 0, 1}},
     {R + pattern(255)}},
    {"read255sub1",
     0,
     false,
     {{0x0012C993, 0, 1}, {0x0012C904, 0, 62}, {0x0012C944, 0, 1}},
     {W + " 12", R + pattern(255)}},
    {"read255sub2",
     0,
     false,
     {{0x3412C9A3, 0, 1}, {0x3412C904, 0, 62}, {0x3412C944, 0, 1}},
     {W + " 12 34", R + pattern(255)}},
    {"write1", 0, true, {{0x0001C8C1, 0, 1}}, {W + " 01"}},
    {"write6", 0, true, {{0x0201C8C6, 0x06050403, 1}}, {W + " 01 02 03 04 05 06"}},
    {"write7",
     0,
     true,
     {{0x0001C881, 0, 1}, {0x0302C846, 0x07060504, 1}},
     {W + " 01 02 03 04 05 06 07"}},
    {"write12",
     0,
     true,
     {{0x0201C886, 0x06050403, 1}, {0x0807C846, 0x0C0B0A09, 1}},
     {W + " 01 02 03 04 05 06 07 08 09 0a 0b 0c"}},
    {"write255",
     0,
     true,
     {{0xAAAAC883, 0x000000AA, 1}, {0xAAAAC806, 0xAAAAAAAA, 41}, {0xAAAAC846, 0xAAAAAAAA, 1}},
     {W + repeated("aa", 255)}},
    {"write2master2", 2, true, {{0x2211C0C2, 0, 1}}, {"i2c 0x6000 0xc0 W 11 22"}},
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChunkDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ChunkDecode, ChunksBecomeWholeTransactions) {
    const DecodeCase& c = GetParam();
    Rig rig;
    TestChip chip;
    rig.board.attachI2c(c.master, c.master == 2 ? 0xC0 : 0xC8, &chip);
    std::vector<uint8_t> received;
    for (const Chunk& ch : c.chunks) {
        for (unsigned r = 0; r < ch.repeat; ++r) {
            ASSERT_TRUE(rig.chunk(c.master, ch.command, ch.data, c.write));
            EXPECT_EQ(rig.rd(0x4000 + 0x1000 * c.master), 1u);  // status: done
            if (c.write) continue;
            const uint32_t w = rig.rd(0x4000 + 0x1000 * c.master + 4);
            for (unsigned j = 0; j < (ch.command & 0xF); ++j)
                received.push_back(uint8_t(w >> (8 * j)));
        }
    }
    EXPECT_EQ(rig.lines("i2c"), c.lines);
    // The chip saw the same transactions, whole.
    std::vector<std::string> expected;
    for (const std::string& l : c.lines) expected.push_back(l.substr(16));
    EXPECT_EQ(chip.transcript, expected);
    if (!c.write) {
        // With a sub-address there are two lines, and the data is in the last. The cut after R
        // keeps the leading space that hex also produces.
        const std::string& last = c.lines.back();
        EXPECT_EQ(TestChip::hex(received.data(), received.size()),
                  last.substr(last.find(" R") + 2));
    }
    EXPECT_TRUE(rig.port.reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ChunkDecode, ::testing::ValuesIn(kDecode),
                         [](const auto& info) { return std::string(info.param.name); });

// Chunks that must never complete: no chip there, a chip that refuses the
// data, a continuation with no transaction open.
TEST(I2c, NoCompletionWithoutAcknowledge) {
    struct Case {
        const char* name;
        bool write;
        uint32_t command;
        const char* line;  // expected log line, or "" for none
        bool reported;
    };
    // 0x46 has a stop but no start, so with nothing open it is reported and leaves no log line;
    // 0xC5 asks for five bytes where the data word holds four. Refused transfers do get a line
    // ending in nack, and a refused sub-address ends the transfer before its read part.
    const Case cases[] = {
        {"write to nobody", true, 0x0201D0C2, "i2c 0x4000 0xd0 W 01 02 nack", false},
        {"read from nobody", false, 0x0000D1C1, "i2c 0x4000 0xd0 R nack", false},
        {"sub-address read from nobody", false, 0x0005D1D1, "i2c 0x4000 0xd0 W 05 nack", false},
        {"refused write data", true, 0x0201C8C2, "i2c 0x4000 0xc8 W 01 02 nack", false},
        {"continuation alone", true, 0x0201C846, "", true},
        {"read count 5", false, 0x0000C9C5, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        TestChip chip;
        chip.ackWrites = false;
        rig.board.attachI2c(0, 0xC8, &chip);
        EXPECT_FALSE(rig.chunk(0, c.command, 0, c.write));
        // Runs well past the 25 ms of a late completion, so a delayed one would show too.
        rig.port.advance(100 * kMs);
        EXPECT_EQ(rig.board.status(), 0u);
        EXPECT_EQ(rig.rd(0x4000), 0u);  // status: not done
        EXPECT_EQ(rig.port.pending(), 0u);
        const std::vector<std::string> l = rig.lines("i2c");
        EXPECT_EQ(l, *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
        EXPECT_EQ(!rig.port.reports.empty(), c.reported);
    }
}

TEST(I2c, CompletionTimeAndLineFormat) {
    vqx::BoardConfig cfg = Rig::released();
    cfg.i2cChunkTime = 250 * kUs;
    Rig rig(cfg);
    TestChip chip;
    rig.board.attachI2c(3, 0xCE, &chip);
    rig.port.advance(1500 * kUs);
    // The command write after this starts the chunk, so a data word has to be in place first. Here
    // both bytes travel in the command's upper half.
    rig.wr(0x7004, 0);
    rig.wr(0x7000, 0x0201CEC2);
    rig.port.advance(249 * kUs);
    EXPECT_EQ(rig.board.status(), 0u);
    EXPECT_EQ(rig.rd(0x7000), 0u);
    rig.port.advance(1 * kUs);
    EXPECT_EQ(rig.board.status(), 0x8u);
    EXPECT_EQ(rig.rd(0x7000), 1u);
    EXPECT_EQ(rig.board.busLog(), (std::vector<std::string>{
                                      "mmio 1500 W 0x7004 0x00000000",
                                      "mmio 1500 W 0x7000 0x0201cec2",
                                      "i2c 1500 0x7000 0xce W 01 02",
                                      "mmio 1749 R 0x7000 0x00000000",
                                      "mmio 1750 R 0x7000 0x00000001",
                                  }));
}

TEST(I2c, FaultHooks) {
    // Three one-byte reads; which of them complete, and when.
    struct Case {
        const char* name;
        std::function<void(vqx::Board&)> arm;
        kstub::Ticks completion[3];  // 0 = never
    };
    using F = vqx::Board::I2cFault;
    // Ordinals count from 1, and a one-byte read is both one transaction and one chunk. The
    // address match ignores the read bit: 0xC9 and 0xC8 both hit these reads. With a count of 2
    // the third read passes; without a count all three are hit. A late time runs from the chunk's
    // start and replaces the normal 100 us, so 21 ms means 21 ms, not 21.1.
    const Case cases[] = {
        {"none", [](vqx::Board&) {}, {100 * kUs, 100 * kUs, 100 * kUs}},
        {"second transaction lost",
         [](vqx::Board& b) { b.faultI2cTransaction(2, F::NoCompletion); },
         {100 * kUs, 0, 100 * kUs}},
        {"third transaction late",
         [](vqx::Board& b) { b.faultI2cTransaction(3, F::Late); },
         {100 * kUs, 100 * kUs, 25 * kMs}},
        {"address lost twice",
         [](vqx::Board& b) { b.faultI2cAddress(0, 0xC9, F::NoCompletion, 2); },
         {0, 0, 100 * kUs}},
        {"address late on any master",
         [](vqx::Board& b) { b.faultI2cAddress(vqx::Board::kAnyMaster, 0xC8, F::Late); },
         {25 * kMs, 25 * kMs, 25 * kMs}},
        {"other address untouched",
         [](vqx::Board& b) { b.faultI2cAddress(0, 0xCE, F::NoCompletion); },
         {100 * kUs, 100 * kUs, 100 * kUs}},
        {"second chunk 21 ms late",
         [](vqx::Board& b) { b.faultI2cChunk(2, F::Late, 21 * kMs); },
         {100 * kUs, 21 * kMs, 100 * kUs}},
        {"first chunk late as configured",
         [](vqx::Board& b) { b.faultI2cChunk(1, F::Late); },
         {25 * kMs, 100 * kUs, 100 * kUs}},
        {"third chunk lost",
         [](vqx::Board& b) { b.faultI2cChunk(3, F::NoCompletion); },
         {100 * kUs, 100 * kUs, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        TestChip chip;
        rig.board.attachI2c(0, 0xC8, &chip);
        c.arm(rig.board);
        for (int i = 0; i < 3; ++i) {
            rig.wr(0x4000, 0x0000C9C1);
            kstub::Ticks waited = 0;
            // Polls in steps of one chunk time up to 50 ms, beyond the 25 ms late completion. A
            // lost completion runs into that limit and is recorded as 0.
            while (!(rig.board.status() & 1) && waited < 50 * kMs) {
                rig.port.advance(100 * kUs);
                waited += 100 * kUs;
            }
            EXPECT_EQ((rig.board.status() & 1) ? waited : 0, c.completion[i]) << "read " << i;
            // Left set, the bit would end the next read's wait at once with a time of 0.
            rig.wr(0xC000, 1);
        }
        // The chip still saw every read: a lost completion is the master's.
        EXPECT_EQ(chip.transcript.size(), 3u);
    }
}

// A chunk fault takes one chunk of a transaction; its neighbours complete
// on time, and the chunks are counted over all masters.
TEST(I2c, ChunkFaultTakesOneChunkOfATransaction) {
    Rig rig;
    TestChip chip, other;
    rig.board.attachI2c(0, 0xC8, &chip);
    rig.board.attachI2c(2, 0xC8, &other);
    rig.wr(0x6000, 0x0000C9C1);  // chunk 1, on master 2
    rig.port.advance(200 * kUs);
    rig.wr(0xC000, 0xF);
    EXPECT_EQ(rig.board.i2cChunks(), 1u);
    // The ordinal counts from the board's start, not from this call: one chunk has gone by, so 3
    // is the middle chunk of the read below.
    rig.board.faultI2cChunk(3, vqx::Board::I2cFault::Late, 7 * kMs);
    // A 9-byte read on master 0: chunks 2, 3 and 4.
    const uint32_t chunks[] = {0x0010C991, 0x0010C904, 0x0010C944};
    // The chunks fetch 1 + 4 + 4 bytes. Each time runs from that chunk's own command write, so the
    // delayed second chunk does not lengthen the third.
    const kstub::Ticks took[] = {100 * kUs, 7 * kMs, 100 * kUs};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        rig.wr(0x4000, chunks[i]);
        rig.port.advance(took[i] - 1);
        EXPECT_EQ(rig.rd(0x4000) & 0xFF, 0u);
        rig.port.advance(1);
        EXPECT_EQ(rig.rd(0x4000) & 0xFF, 1u);
        EXPECT_EQ(rig.board.status(), 1u);
        rig.wr(0xC000, 1);
    }
    EXPECT_EQ(rig.board.i2cChunks(), 4u);
    ASSERT_EQ(chip.transcript.size(), 2u);  // the sub-address, then the nine bytes
}

// Software that gave up mid-write leaves the transaction open; the chip at
// that address is then replaced (a test fixture swapping its wrapper). The
// next start must not end the old transaction on the chip that left.
TEST(I2c, AChipReplacedMidTransactionTakesItsOpenTransactionWithIt) {
    Rig rig;
    TestChip left, next;
    rig.board.attachI2c(0, 0xC8, &left);
    // The chunk itself completes, but 0x81 carries no stop, so the transaction stays open and has
    // no entry yet in the transcript or the bus log.
    ASSERT_TRUE(rig.chunk(0, 0x0001C881, 0, true));  // start, no stop
    rig.board.attachI2c(0, 0xC8, &next);
    ASSERT_TRUE(rig.chunk(0, 0x0201C8C6, 0x06050403, true));
    EXPECT_TRUE(left.transcript.empty());
    EXPECT_EQ(next.transcript, std::vector<std::string>{"W 01 02 03 04 05 06"});
    EXPECT_EQ(rig.lines("i2c"), std::vector<std::string>{W + " 01 02 03 04 05 06"});
}

TEST(I2c, LateCompletionOfOldChunkOnlyRaisesTheBit) {
    Rig rig;
    TestChip chip;
    rig.board.attachI2c(0, 0xC8, &chip);
    // A sub-address read counts as one transaction although it logs two lines, so the two-byte
    // read below is number 2 and the four-byte read number 3.
    rig.board.faultI2cTransaction(1, vqx::Board::I2cFault::Late);
    rig.board.faultI2cTransaction(3, vqx::Board::I2cFault::NoCompletion);
    rig.wr(0x4000, 0x0000C9C1);  // completes only after 25 ms
    rig.port.advance(20 * kMs);
    rig.wr(0x4000, 0x0012C9D2);  // software gave up and tries again
    rig.port.advance(100 * kUs);
    EXPECT_EQ(rig.board.status(), 1u);
    EXPECT_EQ(rig.rd(0x4004), 0x3130u);
    rig.wr(0xC000, 1);
    rig.wr(0x4000, 0x0012C9D4);  // in flight (and never completing) when the stale one lands
    // The clock stands at 20.1 ms. This step ends at 24.9 ms and the next at 25 ms, when the first
    // read, started at 0, falls due.
    rig.port.advance(5 * kMs - 200 * kUs);
    EXPECT_EQ(rig.board.status(), 0u);
    rig.port.advance(100 * kUs);
    EXPECT_EQ(rig.board.status(), 1u);   // the stale completion raises the bit ...
    EXPECT_EQ(rig.rd(0x4000), 0u);       // ... but the chunk in flight is not done
    EXPECT_EQ(rig.rd(0x4004), 0x3130u);  // and its data word is not replaced
}

TEST(I2c, TwoMastersBusyAtOnceIsReported) {
    Rig rig;
    TestChip a, b;
    rig.board.attachI2c(0, 0xC8, &a);
    rig.board.attachI2c(1, 0xC8, &b);
    rig.wr(0x4000, 0x0000C9C1);
    // Half a chunk time in, master 0 is still busy, so the start on master 1 overlaps it and is
    // reported. After the later 200 us both have completed.
    rig.port.advance(50 * kUs);
    EXPECT_TRUE(rig.port.reports.empty());
    rig.wr(0x5000, 0x0000C9C1);
    ASSERT_EQ(rig.port.reports.size(), 1u);
    EXPECT_NE(rig.port.reports[0].find("0x4000 and 0x5000"), std::string::npos);
    rig.port.advance(200 * kUs);
    rig.wr(0x4000, 0x0000C9C1);  // one after the other is fine
    EXPECT_EQ(rig.port.reports.size(), 1u);
}

TEST(I2c, CompletionAfterTheBoardIsGoneIsHarmless) {
    FakePort port;
    TestChip chip;
    {
        vqx::Board board(Rig::released());
        board.attach(&port);
        board.attachI2c(0, 0xC8, &chip);
        board.mmioWrite(0, 0x4000, 0x0000C9C1);
    }
    // The timer outlives the board, so its callback runs in the advance below and must not touch
    // the destroyed object.
    EXPECT_EQ(port.pending(), 1u);
    port.advance(1 * kMs);
    EXPECT_TRUE(port.reports.empty());
}

}  // namespace
}  // namespace vqxtest
