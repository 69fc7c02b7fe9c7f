/*
 * Checks what software sees of the board through its registers, its interrupt line and its
 * configuration space. The tests drive a board on a fake port through Rig, then compare the value
 * read, the line written to the bus log and the fault reports the port collected. Where a bus read
 * cannot show the result, as with write-only registers, they look at the board's own state
 * instead. Every test builds a fresh Rig, so no register content or report carries over, but
 * within a test the log or the reports must be cleared after setup wherever they are compared in
 * full.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/rig.h"

namespace vqxtest {
namespace {

// The board holds the driver to each register's access rights: what a
// write and a read then do, how the bus log marks them, and what the board
// reports as the driver's fault.
TEST(Registers, AccessRightsOfEveryKind) {
    using vqx::reg::Access;
    // All four bytes differ, so a swapped or lost byte changes the value read back.
    constexpr uint32_t kValue = 0xA5C3F00F;
    struct Case {
        const char* name;
        uint32_t offset;
        bool readOnlyVariant;  // a board whose map makes this register read-only
        void (*before)(Rig&);  // may be null
        uint32_t written;
        uint32_t read;          // what the read that follows returns
        const char* writeMark;  // the log's suffix of the write and the read
        const char* readMark;
        const char* report;   // the board's report, or null
        bool (*after)(Rig&);  // the effect of the write (and none of the read), or null
    };
    // Stored registers return what was written, while refused reads return 0 and refused writes
    // leave the register as it was. Offsets outside the map still store their word and give it
    // back; they are marked in the log but not reported as a fault.
    const Case cases[] = {
        {"read-write, stored", 0xC008, false, nullptr, kValue, kValue, "", "", nullptr,
         [](Rig& r) { return r.board.peek(0xC008) == kValue; }},
        {"read-write, SPI receive word", 0x001C, false, nullptr, kValue, kValue, "", "", nullptr,
         nullptr},
        {"read-write, read gives status", 0x0010, false, nullptr, 0, 1, "", "", nullptr, nullptr},
        {"write-only, SPI transmit word", 0x0014, false, nullptr, kValue, 0, "", " write-only",
         "board: driver fault: read of write-only register SPI_TX1 (0x14)",
         [](Rig& r) { return r.board.peek(0x0014) == kValue; }},
        {"write-only, I2C speed of master 2", 0x6008, false, nullptr, 18, 0, "", " write-only",
         "board: driver fault: read of write-only register I2C_SPEED 2 (0x6008)",
         [](Rig& r) { return r.board.peek(0x6008) == 18u; }},
        {"write-only, DMA address of channel 5", 0x980C, false, nullptr, 0x2005E000, 0, "",
         " write-only",
         "board: driver fault: read of write-only register TS_DMA_ADDRESS_LOW 5 (0x980c)",
         [](Rig& r) { return r.board.tsDma(5).addressLow == 0x2005E000u; }},
        {"write-only, interrupt enable", 0xC004, false, [](Rig& r) { r.board.raiseStatus(2); }, 1,
         0, "", " write-only",
         "board: driver fault: read of write-only register INT_ENABLE (0xc004)",
         [](Rig& r) { return r.port.line && r.board.peek(0xC004) == 1u; }},
        {"write-only, TS interrupt enable of channel 7", 0xC034, false, nullptr, 1, 0, "",
         " write-only", "board: driver fault: read of write-only register TS_INT_ENABLE 7 (0xc034)",
         [](Rig& r) { return r.board.peek(0xC034) == 1u; }},
        {"write-one-to-clear", 0xC000, false,
         [](Rig& r) {
             // Bits 3 and 5 make the status 0x28. Writing 0x8 clears bit 3 alone, so the read
             // gives 0x20.
             r.board.raiseStatus(3);
             r.board.raiseStatus(5);
         },
         0x8, 0x20, "", "", nullptr, nullptr},
        {"read-only, stored", 0xC008, true, nullptr, kValue, 0, " read-only", "",
         "board: driver fault: write to read-only register DMA4_MASK (0xc008)",
         [](Rig& r) { return r.board.peek(0xC008) == 0u; }},
        {"read-only, DMA control of channel 0", 0x8000, true, nullptr, 1, 0, " read-only", "",
         "board: driver fault: write to read-only register TS_DMA_CONTROL 0 (0x8000)",
         [](Rig& r) { return !r.board.tsDma(0).running; }},
        {"read-only, interrupt status", 0xC000, true,
         [](Rig& r) {
             // The line is brought up first so that an acknowledgement that wrongly took effect
             // would show twice, as a cleared status and as a dropped line.
             r.wr(0xC004, 1);
             r.board.raiseStatus(0);
         },
         0x1, 0x1, " read-only", "",
         "board: driver fault: write to read-only register INT_STATUS (0xc000)",
         [](Rig& r) { return r.port.line && r.board.status() == 1u; }},
        {"outside the map", 0x2000, false, nullptr, kValue, kValue, " unknown", " unknown", nullptr,
         nullptr},
        {"outside the map, last word", 0xFFFC, false, nullptr, kValue, kValue, " unknown",
         " unknown", nullptr, nullptr},
        {"outside the map, after a master's speed", 0x4010, false, nullptr, kValue, kValue,
         " unknown", " unknown", nullptr, nullptr},
    };
    // The width comes from the argument, so an offset prints as 0xc008 and a value with eight
    // digits. The longest result needs 11 bytes with its terminator.
    auto hex = [](uint32_t v, int digits) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%0*x", digits, v);
        return std::string(b);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vqx::BoardConfig config = Rig::released();
        if (c.readOnlyVariant) {
            // The map belongs to this case's own configuration, and the change has to come before
            // the Rig is built from it.
            for (vqx::reg::Register& r : config.registers)
                if (r.offset == c.offset) r.access = Access::ReadOnly;
        }
        Rig rig(config);
        if (c.before) c.before(rig);
        // Setup may access registers itself, and the comparison below expects exactly one write
        // and one read.
        rig.board.clearBusLog();
        rig.wr(c.offset, c.written);
        EXPECT_EQ(rig.rd(c.offset), c.read);
        EXPECT_EQ(rig.lines("mmio"),
                  (std::vector<std::string>{
                      "mmio W " + hex(c.offset, 4) + " " + hex(c.written, 8) + c.writeMark,
                      "mmio R " + hex(c.offset, 4) + " " + hex(c.read, 8) + c.readMark}));
        std::vector<std::string> reports;
        // Without an expected report the list stays empty, so the comparison also fails on a
        // report nobody asked for.
        if (c.report) reports.push_back(c.report);
        EXPECT_EQ(rig.port.reports, reports);
        if (c.after) {
            EXPECT_TRUE(c.after(rig));
        }
    }
}

// Every word of BAR 0 read once: exactly the write-only registers of the
// map refuse, each with its report and its mark.
TEST(Registers, OnlyWriteOnlyRegistersRefuseAReadAcrossTheWholeBar) {
    // These lists are written out by hand instead of taken from the board's map, so that a wrong
    // entry in the map shows up. They come to 50 registers: 6 single ones, 4 of the I2C masters,
    // 32 of the DMA channels and 8 TS interrupt enables.
    std::vector<uint32_t> writeOnly = {0x0014, 0x0018, 0xC004, 0xC00C, 0xC010, 0xC014};
    for (uint32_t k = 0; k < 4; ++k) writeOnly.push_back(0x4008 + 0x1000 * k);
    for (uint32_t base : {0x8000u, 0x9000u, 0xA000u, 0xB000u, 0x8800u, 0x9800u, 0xA800u, 0xB800u})
        for (uint32_t reg : {0x4u, 0x8u, 0xCu, 0x10u}) writeOnly.push_back(base + reg);
    for (uint32_t n = 0; n < 8; ++n) writeOnly.push_back(0xC018 + 4 * n);
    std::vector<uint32_t> readable = {0x0000, 0x0004, 0x0008, 0x000C,
                                      0x0010, 0x001C, 0xC000, 0xC008};
    for (uint32_t k = 0; k < 4; ++k) {
        readable.push_back(0x4000 + 0x1000 * k);
        readable.push_back(0x4004 + 0x1000 * k);
    }
    for (uint32_t base : {0x8000u, 0x9000u, 0xA000u, 0xB000u, 0x8800u, 0x9800u, 0xA800u, 0xB800u})
        readable.push_back(base);

    Rig rig;
    // One read per word gives 0x4000 log lines in offset order, which lets the loop below find the
    // line of an offset at index off / 4.
    for (uint32_t off = 0; off < 0x10000; off += 4) rig.rd(off);
    const std::vector<std::string> l = rig.lines("mmio");
    ASSERT_EQ(l.size(), 0x4000u);
    for (uint32_t off = 0; off < 0x10000; off += 4) {
        const bool wo = std::find(writeOnly.begin(), writeOnly.end(), off) != writeOnly.end();
        const bool known = wo || std::find(readable.begin(), readable.end(), off) != readable.end();
        char head[32];
        // The head ends before the value, because what a readable register holds is not the
        // concern here.
        std::snprintf(head, sizeof head, "mmio R 0x%04x 0x", off);
        const std::string mark = wo ? " write-only" : known ? "" : " unknown";
        const std::string& line = l[off / 4];
        // The length check does the real work for registers without a mark: comparing an empty
        // suffix succeeds on any line, so only the length shows that nothing follows the eight
        // digits. It also keeps the substr positions below in range.
        ASSERT_EQ(line.size(), std::strlen(head) + 8 + mark.size()) << line;
        EXPECT_EQ(line.substr(0, std::strlen(head)), head) << line;
        EXPECT_EQ(line.substr(line.size() - mark.size()), mark) << line;
        if (wo) {
            EXPECT_EQ(line.substr(std::strlen(head), 8), "00000000") << line;
        }
    }
    // Unknown offsets were read as well, so an equal count means that none of them was reported.
    ASSERT_EQ(rig.port.reports.size(), writeOnly.size());
    for (const std::string& r : rig.port.reports)
        EXPECT_EQ(r.rfind("board: driver fault: read of write-only register ", 0), 0u) << r;
}

TEST(Registers, DmaRegistersReachTheirChannel) {
    Rig rig;
    // The bases do not rise with the channel number: channels 0 to 3 start at 0x8000 in steps of
    // 0x1000, and channels 4 to 7 sit 0x800 above them.
    const uint32_t bases[8] = {0x8000, 0x9000, 0xA000, 0xB000, 0x8800, 0x9800, 0xA800, 0xB800};
    for (uint32_t n = 0; n < 8; ++n) {
        rig.wr(bases[n] + 0x8, 0x1);
        // A different address for each channel exposes crossed channels; the size and block size
        // are the same for all.
        rig.wr(bases[n] + 0xC, 0x20000000 + n * 0x5E000);
        rig.wr(bases[n] + 0x4, 0x5E000);
        rig.wr(bases[n] + 0x10, 0xBC00);
    }
    for (unsigned n = 0; n < 8; ++n) {
        // The high word 1 becomes bit 32 of the address, so channel 1 must give 0x12005E000.
        // Checking starts after all writes, which also catches a later write that disturbed an
        // earlier channel.
        EXPECT_EQ(rig.board.tsDma(n).busAddress(), 0x120000000ull + n * 0x5E000);
        EXPECT_EQ(rig.board.tsDma(n).regionSize, 0x5E000u);
        EXPECT_EQ(rig.board.tsDma(n).blockSize, 0xBC00u);
    }
}

TEST(Registers, LogLineFormatAndRounding) {
    Rig rig;
    // The log shows whole microseconds, so the 7 extra ticks must vanish and the time read 1234.
    rig.port.advance(1234 * kUs + 7);
    rig.wr(0xC00B, 1);  // the two low bits are ignored
    rig.board.mmioWrite(0, 0x2000, 0xDEADBEEF);
    rig.port.advance(10'000'000 * kUs);
    // Reads are aligned down to a word as writes are: 0xC009 reads and logs 0xc008, and 0x0016
    // becomes 0x0014.
    EXPECT_EQ(rig.board.mmioRead(0, 0xC009), 1u);
    EXPECT_EQ(rig.board.mmioRead(0, 0x0016), 0u);
    EXPECT_EQ(rig.board.busLog(), (std::vector<std::string>{
                                      "mmio 1234 W 0xc008 0x00000001",
                                      "mmio 1234 W 0x2000 0xdeadbeef unknown",
                                      "mmio 10001234 R 0xc008 0x00000001",
                                      "mmio 10001234 R 0x0014 0x00000000 write-only",
                                  }));
    rig.board.clearBusLog();
    rig.board.enableBusLog(false);
    rig.rd(0xC008);
    EXPECT_TRUE(rig.board.busLog().empty());
    rig.board.enableBusLog(true);
    std::vector<std::string> seen;
    // The callback receives the finished line, time included, at the moment of the access.
    rig.board.setBusLogCallback([&](const std::string& l) { seen.push_back(l); });
    rig.wr(0x0004, 0x7);
    EXPECT_EQ(seen, std::vector<std::string>{"mmio 10001234 W 0x0004 0x00000007"});
}

// 0x10000 is the first offset past the 64 KiB of BAR 0, and the other two accesses name different
// BARs. The write has no value to return, so its report is its only trace.
TEST(Registers, OutsideBarZeroReadsAllOnesAndIsReported) {
    Rig rig;
    EXPECT_EQ(rig.board.mmioRead(0, 0x10000), 0xFFFFFFFFu);
    EXPECT_EQ(rig.board.mmioRead(1, 0x0), 0xFFFFFFFFu);
    rig.board.mmioWrite(2, 0x0, 1);
    EXPECT_EQ(rig.port.reports.size(), 3u);
}

TEST(Interrupt, StatusWriteOneToClearAndLevelLine) {
    struct Case {
        const char* name;
        std::vector<unsigned> raise;
        uint32_t force;  // replaces the word when non-zero
        uint32_t enable;
        uint32_t ack;  // written to INT_STATUS
        uint32_t statusBefore, statusAfter;
        bool lineBefore, lineAfter;
    };
    // The line is high while bit 0 of the enable is set and any status bit is set. Bits 4, 11 and
    // 2 make 0x814, and writing that value back clears them all. With bits 0 and 5 raised,
    // acknowledging 0x1 leaves 0x20 and the line stays high. An enable of 2 has bit 0 clear and so
    // does nothing.
    const Case cases[] = {
        {"i2c 0 acked", {0}, 0, 1, 0x1, 0x1, 0x0, true, false},
        {"write-back of the value read", {4, 11, 2}, 0, 1, 0x814, 0x814, 0x0, true, false},
        {"only the ones written clear", {0, 5}, 0, 1, 0x1, 0x21, 0x20, true, true},
        {"zero clears nothing", {7}, 0, 1, 0x0, 0x80, 0x80, true, true},
        {"disabled line stays low", {3}, 0, 0, 0x0, 0x8, 0x8, false, false},
        {"enable is bit 0", {3}, 0, 2, 0x0, 0x8, 0x8, false, false},
        {"forced high bits", {}, 0x1000, 1, 0x1000, 0x1000, 0x0, true, false},
        {"forced word", {}, 0xFFFFFFFF, 1, 0x0000FFFF, 0xFFFFFFFF, 0xFFFF0000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.wr(0xC004, c.enable);
        for (unsigned b : c.raise) rig.board.raiseStatus(b);
        // Comes after the raised bits because it replaces the whole word.
        if (c.force) rig.board.forceStatus(c.force);
        // Reading the status must not clear it; the line is checked after this read and is still
        // at its earlier level.
        EXPECT_EQ(rig.rd(0xC000), c.statusBefore);
        EXPECT_EQ(rig.port.line, c.lineBefore);
        rig.wr(0xC000, c.ack);
        EXPECT_EQ(rig.rd(0xC000), c.statusAfter);
        EXPECT_EQ(rig.port.line, c.lineAfter);
    }
}

TEST(Interrupt, LineFollowsEnableAndStatus) {
    Rig rig;
    // The bit is kept although the line is disabled, so enabling later raises the line without a
    // new event.
    rig.board.raiseStatus(6);
    EXPECT_FALSE(rig.port.line);
    rig.wr(0xC004, 1);
    EXPECT_TRUE(rig.port.line);
    rig.wr(0xC004, 0);
    EXPECT_FALSE(rig.port.line);
    rig.wr(0xC004, 1);
    rig.board.raiseStatus(1);  // already asserted: no new edge
    // Clears bit 6 only. Bit 1 still holds the line up, and it falls when the next write clears
    // that too.
    rig.wr(0xC000, 0x40);
    EXPECT_TRUE(rig.port.line);
    rig.wr(0xC000, 0x2);
    EXPECT_FALSE(rig.port.line);
    // attach reports the initial low level, then only changes
    EXPECT_EQ(rig.port.lineChanges, (std::vector<bool>{false, true, false, true, false}));
}

TEST(Interrupt, GoneBoardReadsAllOnes) {
    Rig rig;
    rig.wr(0xC004, 1);
    rig.wr(0xC008, 5);
    rig.board.raiseStatus(4);
    ASSERT_TRUE(rig.port.line);
    // Going away drops the line at once, though the status and the enable are kept for the return.
    rig.board.setGone(true);
    EXPECT_FALSE(rig.port.line);
    for (uint32_t off : {0xC000u, 0xC008u, 0x4000u, 0x0010u, 0x2000u})
        EXPECT_EQ(rig.rd(off), 0xFFFFFFFFu) << off;
    // Writes to a board that is gone are lost: after it returns, the mask is still 5 and status
    // bit 4 is still set, despite the acknowledgement of every bit.
    rig.wr(0xC008, 9);
    rig.wr(0xC000, 0xFFFFFFFF);
    uint8_t cfg[4];
    rig.board.configRead(0, cfg, 4);
    EXPECT_EQ(Rig::le(cfg), 0xFFFFFFFFu);
    // The line rises again without any register access, from the kept status and enable.
    rig.board.setGone(false);
    EXPECT_EQ(rig.rd(0xC008), 5u);
    EXPECT_EQ(rig.rd(0xC000), 0x10u);
    EXPECT_TRUE(rig.port.line);
}

TEST(ConfigSpace, HeaderAndBounds) {
    Rig rig;
    uint8_t c[256];
    std::memset(c, 0, sizeof c);
    rig.board.configRead(0, c, 256);
    EXPECT_EQ(Rig::le(c + 0x00), 0x73055651u);     // device, vendor
    // The class code fills the upper three bytes of this word; the shift removes the revision in
    // the lowest one.
    EXPECT_EQ(Rig::le(c + 0x08) >> 8, 0x048000u);  // multimedia, other
    EXPECT_EQ(Rig::le(c + 0x10), 0xF7E00000u);     // BAR 0, 32-bit memory
    EXPECT_EQ(Rig::le(c + 0x14), 0u);              // no other BAR
    EXPECT_EQ(c[0x3D], 1u);                        // INTA#
    EXPECT_EQ(c[0x0E], 0u);                        // type 0 header
    EXPECT_TRUE(rig.port.reports.empty());

    // BAR sizing: all ones reads back the 64 KiB decode.
    const uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    rig.board.configWrite(0x10, ones, 4);
    rig.board.configRead(0x10, c, 4);
    // The zero low 16 bits state the size: inverting 0xFFFF0000 and adding one gives 0x10000.
    EXPECT_EQ(Rig::le(c), 0xFFFF0000u);
    // Read-only identity.
    rig.board.configWrite(0x00, ones, 4);
    rig.board.configRead(0x00, c, 4);
    EXPECT_EQ(Rig::le(c), 0x73055651u);

    struct Bound {
        uint32_t offset, length;
        unsigned inside;  // bytes that come from the header
    };
    // The first read straddles the end of the 256 bytes, so 4 bytes come from the header and 4 are
    // filled with 0xFF. The second starts just past the end. In the third, offset plus length
    // wraps around to 1 in 32 bits, so a bounds check on that sum would let it through.
    for (const Bound& b : {Bound{0xFC, 8, 4}, Bound{0x100, 4, 0}, Bound{0xFFFFFFFF, 2, 0}}) {
        SCOPED_TRACE(b.offset);
        // Cleared in every round so that the count below belongs to this one read.
        rig.port.reports.clear();
        uint8_t out[12];
        std::memset(out, 0x11, sizeof out);
        rig.board.configRead(b.offset, out, b.length);
        for (unsigned i = b.inside; i < b.length; ++i) EXPECT_EQ(out[i], 0xFF);
        // The buffer is longer than any read, and the 0x11 filler shows that nothing is written
        // beyond the requested length.
        for (unsigned i = b.length; i < sizeof out; ++i) EXPECT_EQ(out[i], 0x11);  // untouched
        EXPECT_EQ(rig.port.reports.size(), 1u);
        // The source holds only 4 bytes, so the 8-byte case is cut to 4.
        rig.board.configWrite(b.offset, ones, b.length > 4 ? 4 : b.length);
    }
}

}  // namespace
}  // namespace vqxtest
