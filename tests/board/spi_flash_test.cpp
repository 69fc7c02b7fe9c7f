/*
 * Drives the board's SPI flash the way software does: data words to 0x14 and 0x18, a control word
 * to 0x10, polling until done, then the answer from 0x1C. Spi wraps that sequence into flash
 * commands, and the tests check the state behind them: power-down, the write-enable latch, busy
 * periods and page contents. That state lives in the rig's board, so unless the flash is
 * configured awake it needs 0xAB before it answers, and 0x06 again ahead of a program or erase.
 */
#include <gtest/gtest.h>

#include "board/rig.h"

namespace vqxtest {
namespace {

struct Spi {
    Rig& rig;
    // One transfer; returns the number of SPI_CTRL reads until it read done
    // (1 = at once), or 0 when it did not within `max`.
    int transfer(uint32_t ctrl, uint32_t tx1, uint32_t tx2 = 0, int max = 200) {
        // Both data words are in place before the control write, because the polling below takes
        // that write as the start. The first poll counts as 1, which leaves 0 free to mean a
        // timeout.
        rig.wr(0x14, tx1);
        rig.wr(0x18, tx2);
        rig.wr(0x10, ctrl);
        for (int i = 1; i <= max; ++i)
            if ((rig.rd(0x10) & 0xFF) == 1) return i;
        return 0;
    }
    uint32_t rx() { return rig.rd(0x1C); }
    uint8_t status() {
        EXPECT_NE(transfer(0x11F0, 0x05), 0);
        return uint8_t(rx());
    }
    void command(uint8_t op) { EXPECT_NE(transfer(0x10E0, op), 0); }
    uint32_t read4(uint32_t a) {
        EXPECT_NE(transfer(0x44F0,
                           0x03 | (a >> 16 & 0xFF) << 8 | (a >> 8 & 0xFF) << 16 | (a & 0xFF) << 24),
                  0);
        return rx();
    }
    // Page program as software sends it: 4 + 31 x 8 + 4 bytes, one selection.
    void program(uint32_t a, const uint8_t* d) {
        auto w = [&](int i) { return Rig::le(d + i); };
        command(0x06);
        // Command first, then the address from its high byte down: 0x012300 gives 0x00230102. Data
        // bytes 0 to 3 travel in the same transfer.
        const uint32_t head =
            0x02 | (a >> 16 & 0xFF) << 8 | (a >> 8 & 0xFF) << 16 | (a & 0xFF) << 24;
        EXPECT_NE(transfer(0x80A0, head, w(0)), 0);
        // i = 0 sends bytes 4 to 11 and i = 30 sends 244 to 251, which leaves 252 to 255 for the
        // closing transfer.
        for (int i = 0; i < 31; ++i) EXPECT_NE(transfer(0x8020, w(8 * i + 4), w(8 * i + 8)), 0);
        EXPECT_NE(transfer(0x4060, w(252)), 0);
    }
};

vqx::BoardConfig flashConfig() {
    vqx::BoardConfig c;
    // The first byte received ends up lowest in the receive register, so these read back as
    // 0x00563412.
    c.flashId = {0x12, 0x34, 0x56};
    return c;
}

TEST(SpiFlash, IdentificationNeedsReleaseFromPowerDown) {
    Rig rig(flashConfig());
    Spi spi{rig};
    // The receive register holds a written value, so the ones read after the next transfer come
    // from that transfer.
    rig.wr(0x1C, 1);
    EXPECT_EQ(spi.rx(), 1u);
    EXPECT_EQ(spi.transfer(0x13F0, 0x9F), 1);
    EXPECT_EQ(spi.rx(), 0x00FFFFFFu);  // asleep: nobody drives the line
    spi.command(0xAB);
    EXPECT_EQ(spi.transfer(0x13F0, 0x9F), 1);
    EXPECT_EQ(spi.rx(), 0x00563412u);  // manufacturer, type, capacity
    spi.command(0xB9);
    spi.transfer(0x13F0, 0x9F);
    EXPECT_EQ(spi.rx(), 0x00FFFFFFu);

    vqx::BoardConfig awake = flashConfig();
    awake.flashStartsPoweredDown = false;
    Rig rig2(awake);
    Spi spi2{rig2};
    spi2.transfer(0x13F0, 0x9F);
    EXPECT_EQ(spi2.rx(), 0x00563412u);
}

TEST(SpiFlash, EraseNeedsTheLatchAndStaysBusy) {
    Rig rig;
    Spi spi{rig};
    spi.command(0xAB);
    std::fill(rig.board.flash().memory().begin(), rig.board.flash().memory().end(), 0x00);
    EXPECT_EQ(spi.status(), 0x00);
    spi.command(0xC7);  // no write enable: ignored
    EXPECT_EQ(spi.status(), 0x00);
    EXPECT_EQ(spi.read4(0x000100), 0x00000000u);
    spi.command(0x06);
    EXPECT_EQ(spi.status(), 0x02);
    spi.command(0x04);
    EXPECT_EQ(spi.status(), 0x00);
    spi.command(0x06);
    spi.command(0xC7);
    EXPECT_EQ(spi.status(), 0x01);  // busy, latch cleared
    spi.command(0x06);              // not heard while busy
    // A read during the erase gives ones, just as erased memory does later, so it is the status
    // checks that tell the two apart.
    EXPECT_EQ(spi.read4(0x000100), 0xFFFFFFFFu);
    rig.port.advance(40 * kMs - 1);
    EXPECT_EQ(spi.status(), 0x01);
    rig.port.advance(1);
    // Had the 0x06 sent while busy been latched, this would read 0x02.
    EXPECT_EQ(spi.status(), 0x00);
    EXPECT_EQ(spi.read4(0x000100), 0xFFFFFFFFu);
    EXPECT_EQ(spi.read4(0x0FFFFC), 0xFFFFFFFFu);
}

TEST(SpiFlash, PageProgramRoundTrip) {
    Rig rig;
    Spi spi{rig};
    spi.command(0xAB);
    uint8_t page[256];
    // 7 is odd, so the 256 values are distinct and a byte stored at the wrong offset shows up.
    for (int i = 0; i < 256; ++i) page[i] = uint8_t(i * 7 + 3);
    spi.program(0x012300, page);
    EXPECT_EQ(spi.status(), 0x01);  // committed at deselect, busy for two status reads
    EXPECT_EQ(spi.status(), 0x01);
    EXPECT_EQ(spi.status(), 0x00);  // latch cleared too
    for (uint32_t i = 0; i < 256; i += 4)
        EXPECT_EQ(spi.read4(0x012300 + i), Rig::le(page + i)) << i;
    EXPECT_EQ(spi.read4(0x0122FC), 0xFFFFFFFFu);
    EXPECT_EQ(spi.read4(0x012400), 0xFFFFFFFFu);

    // Without the latch nothing is written.
    spi.transfer(0x80A0, 0x00400102, 0);
    for (int i = 0; i < 31; ++i) spi.transfer(0x8020, 0, 0);
    spi.transfer(0x4060, 0);
    // 0x00400102 addresses 0x014000. The data sent was zero, so a write would have cleared these
    // ones.
    EXPECT_EQ(spi.read4(0x014000), 0xFFFFFFFFu);
}

TEST(SpiFlash, ProgramWrapsInsideItsPageAndOnlyClearsBits) {
    Rig rig;
    Spi spi{rig};
    spi.command(0xAB);
    spi.command(0x06);
    // Eight bytes from page offset 0xFC: the last four wrap to the page start.
    spi.transfer(0x80A0, 0xFC230102, 0xF4F3F2F1);
    spi.transfer(0x4060, 0x0F0F0F0F);
    while (spi.status() & 1) {
    }
    EXPECT_EQ(spi.read4(0x0123FC), 0xF4F3F2F1u);
    EXPECT_EQ(spi.read4(0x012300), 0x0F0F0F0Fu);
    EXPECT_EQ(spi.read4(0x012400), 0xFFFFFFFFu);
    // The previous program cleared the latch, so it is set again. 0x0F0F0F0F AND 0xF0F0F0F0 is 0,
    // whereas a plain overwrite would leave 0xF0F0F0F0.
    spi.command(0x06);
    spi.transfer(0x80A0, 0x00230102, 0xF0F0F0F0);
    spi.transfer(0x4060, 0);
    while (spi.status() & 1) {
    }
    EXPECT_EQ(spi.read4(0x012300), 0x00000000u);
}

TEST(SpiFlash, CompletionFaults) {
    struct Case {
        const char* name;
        std::function<void(vqx::Board&)> arm;
        int polls[3];  // reads until done for three transfers (0: not within 500)
    };
    const Case cases[] = {
        {"done at once", [](vqx::Board&) {}, {1, 1, 1}},
        {"never", [](vqx::Board& b) { b.spiNeverCompletes(); }, {0, 0, 0}},
        {"from the third", [](vqx::Board& b) { b.spiCompletesFromTransfer(3); }, {0, 0, 1}},
        {"only the first", [](vqx::Board& b) { b.stallSpiTransfers(2, ~0u); }, {1, 0, 0}},
        {"busy for five reads", [](vqx::Board& b) { b.setSpiBusyReads(5); }, {6, 6, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(flashConfig());
        Spi spi{rig};
        c.arm(rig.board);
        EXPECT_EQ(spi.transfer(0x10E0, 0xAB, 0, 500), c.polls[0]);
        // In the row "only the first" the flash is already awake but this transfer stalls, so the
        // receive register stays 0 instead of showing the ones of a sleeping flash.
        EXPECT_EQ(spi.transfer(0x13F0, 0x9F, 0, 500), c.polls[1]);
        // A transfer that never completes did not reach the flash.
        EXPECT_EQ(spi.rx(), c.polls[1] ? 0x00563412u : 0u);
        EXPECT_EQ(spi.transfer(0x10E0, 0x06, 0, 500), c.polls[2]);
    }
}

TEST(SpiFlash, StaysBusyForChosenStatusReads) {
    Rig rig;
    Spi spi{rig};
    spi.command(0xAB);
    rig.board.flash().stayBusyForStatusReads(249);
    int busy = 0;
    while (spi.status() & 1) ++busy;
    EXPECT_EQ(busy, 249);  // the 250th read shows it ready
}

}  // namespace
}  // namespace vqxtest
