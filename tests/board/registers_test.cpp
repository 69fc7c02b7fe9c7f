#include <gtest/gtest.h>

#include <cstring>

#include "board/rig.h"

namespace vqxtest {
namespace {

TEST(Registers, StoredRegistersKeepWhatIsWritten) {
    struct Case {
        uint32_t offset;
        bool unknown;
    };
    const Case cases[] = {
        {0x0014, false}, {0x0018, false}, {0x001C, false}, {0x4008, false}, {0x7008, false},
        {0x8004, false}, {0x8010, false}, {0xB80C, false}, {0x9804, false}, {0xC008, false},
        {0xC00C, false}, {0xC014, false}, {0xC018, false}, {0xC034, false}, {0x0020, true},
        {0x4010, true},  {0x8014, true},  {0xC038, true},  {0xFFFC, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Rig rig;
        rig.wr(c.offset, 0xA5C3F00F);
        EXPECT_EQ(rig.rd(c.offset), 0xA5C3F00Fu);
        const std::vector<std::string> l = rig.lines("mmio");
        ASSERT_EQ(l.size(), 2u);
        EXPECT_EQ(l[0].find(" unknown") != std::string::npos, c.unknown) << l[0];
        EXPECT_EQ(rig.board.status(), 0u);
        EXPECT_TRUE(rig.port.reports.empty());
    }
}

TEST(Registers, DmaRegistersReachTheirChannel) {
    Rig rig;
    const uint32_t bases[8] = {0x8000, 0x9000, 0xA000, 0xB000, 0x8800, 0x9800, 0xA800, 0xB800};
    for (uint32_t n = 0; n < 8; ++n) {
        rig.wr(bases[n] + 0x8, 0x1);
        rig.wr(bases[n] + 0xC, 0x20000000 + n * 0x5E000);
        rig.wr(bases[n] + 0x4, 0x5E000);
        rig.wr(bases[n] + 0x10, 0xBC00);
    }
    for (unsigned n = 0; n < 8; ++n) {
        EXPECT_EQ(rig.board.tsDma(n).busAddress(), 0x120000000ull + n * 0x5E000);
        EXPECT_EQ(rig.board.tsDma(n).regionSize, 0x5E000u);
        EXPECT_EQ(rig.board.tsDma(n).blockSize, 0xBC00u);
    }
}

TEST(Registers, LogLineFormatAndRounding) {
    Rig rig;
    rig.port.advance(1234 * kUs + 7);
    rig.wr(0xC00B, 1);  // the two low bits are ignored
    rig.board.mmioWrite(0, 0x2000, 0xDEADBEEF);
    rig.port.advance(10'000'000 * kUs);
    EXPECT_EQ(rig.board.mmioRead(0, 0xC009), 1u);
    EXPECT_EQ(rig.board.mmioRead(0, 0x0016), 0u);
    EXPECT_EQ(rig.board.busLog(), (std::vector<std::string>{
                                      "mmio 1234 W 0xc008 0x00000001",
                                      "mmio 1234 W 0x2000 0xdeadbeef unknown",
                                      "mmio 10001234 R 0xc008 0x00000001",
                                      "mmio 10001234 R 0x0014 0x00000000",
                                  }));
    rig.board.clearBusLog();
    rig.board.enableBusLog(false);
    rig.rd(0xC008);
    EXPECT_TRUE(rig.board.busLog().empty());
    rig.board.enableBusLog(true);
    std::vector<std::string> seen;
    rig.board.setBusLogCallback([&](const std::string& l) { seen.push_back(l); });
    rig.wr(0x0004, 0x7);
    EXPECT_EQ(seen, std::vector<std::string>{"mmio 10001234 W 0x0004 0x00000007"});
}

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
        if (c.force) rig.board.forceStatus(c.force);
        EXPECT_EQ(rig.rd(0xC000), c.statusBefore);
        EXPECT_EQ(rig.port.line, c.lineBefore);
        rig.wr(0xC000, c.ack);
        EXPECT_EQ(rig.rd(0xC000), c.statusAfter);
        EXPECT_EQ(rig.port.line, c.lineAfter);
    }
}

TEST(Interrupt, LineFollowsEnableAndStatus) {
    Rig rig;
    rig.board.raiseStatus(6);
    EXPECT_FALSE(rig.port.line);
    rig.wr(0xC004, 1);
    EXPECT_TRUE(rig.port.line);
    rig.wr(0xC004, 0);
    EXPECT_FALSE(rig.port.line);
    rig.wr(0xC004, 1);
    rig.board.raiseStatus(1);  // already asserted: no new edge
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
    rig.board.setGone(true);
    EXPECT_FALSE(rig.port.line);
    for (uint32_t off : {0xC000u, 0xC008u, 0x4000u, 0x0010u, 0x2000u})
        EXPECT_EQ(rig.rd(off), 0xFFFFFFFFu) << off;
    rig.wr(0xC008, 9);
    rig.wr(0xC000, 0xFFFFFFFF);
    uint8_t cfg[4];
    rig.board.configRead(0, cfg, 4);
    EXPECT_EQ(Rig::le(cfg), 0xFFFFFFFFu);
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
    EXPECT_EQ(Rig::le(c), 0xFFFF0000u);
    // Read-only identity.
    rig.board.configWrite(0x00, ones, 4);
    rig.board.configRead(0x00, c, 4);
    EXPECT_EQ(Rig::le(c), 0x73055651u);

    struct Bound {
        uint32_t offset, length;
        unsigned inside;  // bytes that come from the header
    };
    for (const Bound& b : {Bound{0xFC, 8, 4}, Bound{0x100, 4, 0}, Bound{0xFFFFFFFF, 2, 0}}) {
        SCOPED_TRACE(b.offset);
        rig.port.reports.clear();
        uint8_t out[12];
        std::memset(out, 0x11, sizeof out);
        rig.board.configRead(b.offset, out, b.length);
        for (unsigned i = b.inside; i < b.length; ++i) EXPECT_EQ(out[i], 0xFF);
        for (unsigned i = b.length; i < sizeof out; ++i) EXPECT_EQ(out[i], 0x11);  // untouched
        EXPECT_EQ(rig.port.reports.size(), 1u);
        rig.board.configWrite(b.offset, ones, b.length > 4 ? 4 : b.length);
    }
}

}  // namespace
}  // namespace vqxtest
