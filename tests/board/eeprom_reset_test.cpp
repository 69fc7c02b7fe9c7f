/*
 * Exercises the board's EEPROM and the demodulator reset registers from the software side, through
 * register writes and the I2C masters of a Rig. Rigs are not shared between tests or table cases,
 * so memory contents, clock and reset state do not carry over. The transfer helpers return whether
 * the transfer succeeded, and false is the expected result where a device is busy, held in reset
 * or not fitted.
 */
#include <gtest/gtest.h>

#include "board/rig.h"

namespace vqxtest {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Eeprom, FactoryContentsOverTheBus) {
    Rig rig(Rig::released(vqx::BoardConfig()));
    Bytes got;
    for (uint8_t k = 1; k <= 8; ++k) {
        ASSERT_TRUE(rig.i2cRead(0, 0xA0, {uint8_t(0x10 * k)}, 6, got));
        EXPECT_EQ(got, (Bytes{0x02, 0x56, 0x51, 0x73, 0x05, k}));
    }
    ASSERT_TRUE(rig.i2cRead(0, 0xA0, {0x94}, 1, got));
    EXPECT_EQ(got, Bytes{0x01});
    // Only master 0 reaches it.
    EXPECT_FALSE(rig.i2cRead(1, 0xA0, {0x94}, 1, got));
}

// One read chunk at the EEPROM's address: does it acknowledge?
bool answers(Rig& rig) {
    rig.board.clearBusLog();
    // 0xA1 is the read form of 0xA0, and the low byte 0xC1 asks for start, stop and one byte. A
    // raw register write leaves the clock where it is, which the checks around the 5 ms limit
    // depend on.
    rig.wr(0x4000, 0x0000A1C1);
    const std::vector<std::string> l = rig.lines("i2c");
    const bool acked = !l.empty() && l.back().find("nack") == std::string::npos;
    // An accepted read completes later, so the clock runs on and the status bit is cleared for the
    // next transfer. A refused one has nothing to wait for.
    if (acked) {
        rig.port.advance(1 * kMs);
        rig.wr(0xC000, 1);
    }
    return acked;
}

TEST(Eeprom, WriteCycleRoundTripAndPageWrap) {
    struct Case {
        const char* name;
        Bytes write;  // offset, then data
        uint8_t readAt;
        Bytes readBack;  // 8 bytes from readAt
    };
    // A write wraps within its 16-byte page while a read runs on. Six bytes written at 0x1C fill
    // 0x1C to 0x1F, then 0x10 and 0x11; reading eight from 0x1C crosses into 0x20 and finds the
    // next block's 02 56 51 73.
    const Case cases[] = {
        {"mac of channel 3",
         {0x30, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6},
         0x30,
         {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xFF, 0xFF}},
        {"wraps inside the page",
         {0x1C, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6},
         0x1C,
         {0xB1, 0xB2, 0xB3, 0xB4, 0x02, 0x56, 0x51, 0x73}},
        {"wrapped bytes land at the page start",
         {0x1C, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6},
         0x10,
         {0xB5, 0xB6, 0x51, 0x73, 0x05, 0x01, 0xFF, 0xFF}},
        {"tuner type", {0x94, 0x04}, 0x90, {0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Bytes got;
        ASSERT_TRUE(rig.i2cWrite(0, 0xA0, c.write));
        const kstub::Ticks stop = rig.port.now() - 100 * kUs;  // the last chunk's start
        // Busy with its write cycle for 5 ms: it does not answer its address.
        EXPECT_FALSE(answers(rig));
        // Advancing to an absolute deadline keeps the check exact: one tick before stop + 5 ms the
        // device is still busy, on it the device answers.
        rig.port.advance(stop + 5 * kMs - 1 - rig.port.now());
        EXPECT_FALSE(answers(rig));
        rig.port.advance(1);
        EXPECT_TRUE(answers(rig));
        ASSERT_TRUE(rig.i2cRead(0, 0xA0, {c.readAt}, 8, got));
        EXPECT_EQ(got, c.readBack);
    }
}

TEST(Eeprom, AddressOnlyWriteStartsNoCycleAndReadsAreSequential) {
    Rig rig;
    Bytes got;
    ASSERT_TRUE(rig.i2cWrite(0, 0xA0, {0x24}));
    ASSERT_TRUE(rig.i2cRead(0, 0xA0, {}, 2, got));  // no sub-address: from the pointer
    // These are 0x24 and 0x25, the end of block 2. The pointer then stands at 0x26, where the next
    // read continues.
    EXPECT_EQ(got, (Bytes{0x05, 0x02}));
    ASSERT_TRUE(rig.i2cRead(0, 0xA0, {}, 2, got));
    EXPECT_EQ(got, (Bytes{0xFF, 0xFF}));
    ASSERT_TRUE(rig.i2cRead(0, 0xA0, {0xFE}, 4, got));  // wraps at the end
    EXPECT_EQ(got, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(rig.board.eeprom().pointer(), 0x02);
}

TEST(Eeprom, AbsentWhenConfigured) {
    vqx::BoardConfig cfg = Rig::released();
    cfg.eepromPresent = false;
    Rig rig(cfg);
    Bytes got;
    EXPECT_FALSE(rig.i2cRead(0, 0xA0, {0x94}, 1, got));
}

// While bit 0 of a pair's reset register is 0, that pair's demodulators
// (0xC8, 0xCE on the pair's master) do not answer; nothing else changes.
TEST(DemodReset, HoldsThePairsDemodulators) {
    for (unsigned pair = 0; pair < 4; ++pair) {
        SCOPED_TRACE(pair);
        Rig rig(vqx::BoardConfig{});  // power-on: every pair held
        std::vector<std::pair<unsigned, bool>> heard;
        // Added before the first register write, so it hears all four releases as well as the
        // later reset of the tested pair.
        rig.board.addResetListener([&](unsigned p, bool inReset) {
            heard.push_back({p, inReset});
        });
        TestChip chips[4][3];
        for (unsigned k = 0; k < 4; ++k) {
            rig.board.attachI2c(k, 0xC8, &chips[k][0]);
            rig.board.attachI2c(k, 0xCE, &chips[k][1]);
            rig.board.attachI2c(k, 0xC6, &chips[k][2]);
        }
        const uint32_t reg = 0x4 * pair;
        Bytes got;
        EXPECT_FALSE(rig.i2cRead(pair, 0xC8, {}, 1, got));
        for (unsigned k = 0; k < 4; ++k) rig.wr(0x4 * k, 0x1);
        rig.wr(reg, 0xF0);  // into reset, other bits kept
        EXPECT_EQ(rig.rd(reg), 0xF0u);
        for (unsigned k = 0; k < 4; ++k) {
            const bool held = k == pair;
            EXPECT_EQ(rig.i2cRead(k, 0xC8, {0x01}, 1, got), !held) << k;
            EXPECT_EQ(rig.i2cWrite(k, 0xCE, {0x01, 0x02}), !held) << k;
            EXPECT_TRUE(rig.i2cRead(k, 0xC6, {}, 1, got)) << k;  // not a demodulator
        }
        EXPECT_TRUE(chips[pair][0].transcript.empty());
        EXPECT_TRUE(chips[pair][1].transcript.empty());
        Bytes eeprom;
        EXPECT_TRUE(rig.i2cRead(0, 0xA0, {0x94}, 1, eeprom));
        rig.wr(reg, 0xF1);
        EXPECT_TRUE(rig.i2cRead(pair, 0xC8, {0x01}, 1, got));
        rig.wr(reg, 0xF3);  // no change of bit 0: nothing heard
        const std::vector<std::pair<unsigned, bool>> expected = {
            {0, false}, {1, false}, {2, false}, {3, false}, {pair, true}, {pair, false}};
        EXPECT_EQ(heard, expected);
    }
}

}  // namespace
}  // namespace vqxtest
