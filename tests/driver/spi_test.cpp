// The SPI master and its flash: identification, read, erase, page program.
#include <functional>

#include "driver_support.h"

using namespace drvtest;

namespace {

// Control words written to SPI_CTRL, in order.
std::vector<uint32_t> controlWords(const std::vector<std::string>& log) {
    std::vector<uint32_t> out;
    // The range 0x10 to 0x10 selects the control register alone; its reads are the polls for
    // completion and are left out here.
    for (const Mmio& m : mmioIn(log, 0x10, 0x10)) {
        if (m.dir == 'W') out.push_back(m.value);
    }
    return out;
}

size_t controlReads(const std::vector<std::string>& log) {
    size_t n = 0;
    // The comparison adds 1 for a read and 0 for a write, so the sum is the number of completion
    // polls.
    for (const Mmio& m : mmioIn(log, 0x10, 0x10)) n += m.dir == 'R';
    return n;
}

// SPI register writes (transmit words, control word, receive word) in order.
std::vector<std::pair<uint32_t, uint32_t>> spiWrites(const std::vector<std::string>& log) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // Offsets 0x10 to 0x1C take in the control register, both transmit words and the receive word.
    // Polls are dropped, so the list does not depend on how long a transfer takes.
    for (const Mmio& m : mmioIn(log, 0x10, 0x1C)) {
        if (m.dir == 'W') out.emplace_back(m.offset, m.value);
    }
    return out;
}

// Every operation's transfers, word for word: the opcode and what goes with
// it in the transmit words, then the control word that runs it (flags in
// bits 0-7: 0x80 select, 0x40 deselect after, 0x20 go, 0x10 receive; bytes
// received in bits 8-11, bytes sent in bits 12-15).
TEST(SpiFlash, EveryOperationSendsItsWords) {
    using W = std::vector<std::pair<uint32_t, uint32_t>>;
    UCHAR page[256];
    // Each byte tells its own position. The values wrap past 0xFF, so bytes 252 to 255 are 0x3C to
    // 0x3F.
    for (int i = 0; i < 256; ++i) page[i] = UCHAR(0x40 + i);
    // A page program starts with its own write enable. The next transfer sends the low byte first:
    // opcode 0x02, the address AB CD EF, then page bytes 0 to 3. Its control word 0x80A0 means
    // eight bytes with select and go but no deselect, so the flash stays selected for the data
    // that follows.
    W program = {
        {0x14, 0x06}, {0x10, 0x10E0}, {0x14, 0xEFCDAB02}, {0x18, 0x43424140}, {0x10, 0x80A0}};
    // 31 transfers of eight bytes carry page bytes 4 to 251. With four bytes in the first transfer
    // and four in the last, that makes 256.
    for (int i = 0; i < 31; ++i) {
        auto word = [&](int at) {
            return uint32_t(page[at]) | uint32_t(page[at + 1]) << 8 | uint32_t(page[at + 2]) << 16 |
                   uint32_t(page[at + 3]) << 24;
        };
        program.push_back({0x14, word(8 * i + 4)});
        program.push_back({0x18, word(8 * i + 8)});
        // 0x8020 is go with eight bytes and neither select nor deselect, so the page continues as
        // one command.
        program.push_back({0x10, 0x8020});
    }
    program.push_back({0x14, 0x3F3E3D3C});
    // The last four bytes go out with the deselect flag, 0x40, which ends the command.
    program.push_back({0x10, 0x4060});
    program.push_back({0x14, 0x05});  // one status read: the flash is ready at once
    program.push_back({0x10, 0x11F0});

    struct Case {
        const char* name;
        std::function<void(Device*)> call;
        W words;
        bool latchAfter;  // the flash's write-enable latch
    };
    // The address is given most significant byte first and lands above the opcode in the transmit
    // word: opcode 0x03 gives 0xEFCDAB03.
    const UCHAR address[3] = {0xAB, 0xCD, 0xEF};
    const Case cases[] = {
        {"write enable",
         [](Device* d) { spi_WriteEnable(d); },
         {{0x14, 0x06}, {0x10, 0x10E0}},
         true},
        {"write disable",
         [](Device* d) { spi_WriteDisable(d); },
         {{0x14, 0x04}, {0x10, 0x10E0}},
         false},
        {"identification",
         [](Device* d) {
             UCHAR id[3];
             spi_GetFlashID(d, id);
         },
         {{0x1C, 1}, {0x14, 0xAB}, {0x10, 0x10E0}, {0x14, 0x9F}, {0x10, 0x13F0}},
         true},
        {"chip erase",
         [](Device* d) { spi_ChipErase(d); },
         {{0x14, 0x06}, {0x10, 0x10E0}, {0x14, 0xC7}, {0x10, 0x10E0}},
         false},
        {"status", [](Device* d) { spi_ReadStatus(d); }, {{0x14, 0x05}, {0x10, 0x11F0}}, true},
        {"read four bytes",
         [&](Device* d) {
             ULONG v;
             spi_read32bit(d, address, &v);
         },
         {{0x14, 0xEFCDAB03}, {0x10, 0x44F0}},
         true},
        {"page program", [&](Device* d) { spi_Write32bit(d, address, page); }, program, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vqx::BoardConfig config;
        // An awake flash takes commands at once, so each operation can be tested without the
        // wake-up that spi_GetFlashID sends.
        config.flashStartsPoweredDown = false;
        // With no busy reads the page program ends after one status read, which makes its list of
        // words exact.
        config.flashProgramBusyReads = 0;
        Rig rig(config);
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        // The latch set beforehand, so that clearing it shows.
        spi_WriteEnable(rig.d);
        // Write disable, chip erase and page program must clear the latch, while the status read,
        // the data read and the identification must leave it set.
        ASSERT_TRUE(rig.board.flash().writeEnabled());
        // The log is cleared after the preparation, so the extra write enable is not counted among
        // the operation's words.
        rig.board.clearBusLog();
        c.call(rig.d);
        EXPECT_EQ(spiWrites(rig.board.busLog()), c.words);
        EXPECT_EQ(rig.board.flash().writeEnabled(), c.latchAfter);
        EXPECT_FALSE(rig.board.flash().selected()) << "deselected after the operation";
        EXPECT_FALSE(rig.sys.log().contains("error"));
    }
}

TEST(SpiFlash, Identification) {
    struct Case {
        const char* name;
        uint32_t stallFirst, stallCount;  // transfers that never complete
        BOOLEAN ok;
        const char* error;
        size_t polls;
    };
    // The wake-up is transfer 1 and the ID read transfer 2. A transfer that completes takes one
    // poll and a stalled one is given up after 200, so a stall at the second transfer makes 1 +
    // 200 = 201.
    const Case cases[] = {
        {"answers", 0, 0, TRUE, nullptr, 2},
        {"never answers", 1, ~0u, FALSE, " spi_GetFlashID error 00 !", 200},
        {"stops after the wake-up", 2, ~0u, FALSE, " spi read ID error!", 201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vqx::BoardConfig config;
        config.flashId = {0xA5, 0x20, 0x14};
        Rig rig(config);
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        rig.board.clearBusLog();
        // The stall is set up after the start, so the driver starts on a working flash.
        if (c.stallCount != 0) rig.board.stallSpiTransfers(c.stallFirst, c.stallCount);

        UCHAR id[3] = {0, 0, 0};
        EXPECT_EQ(spi_GetFlashID(rig.d, id), c.ok);
        EXPECT_EQ(controlReads(rig.board.busLog()), c.polls);
        if (c.ok) {
            EXPECT_EQ(id[0], 0xA5);
            EXPECT_EQ(id[1], 0x20);
            EXPECT_EQ(id[2], 0x14);
            // 0x10E0 sends the one-byte wake-up; 0x13F0 sends the ID opcode and receives three
            // bytes while the flash stays selected.
            EXPECT_EQ(controlWords(rig.board.busLog()), (std::vector<uint32_t>{0x10E0, 0x13F0}));
            // The receive word is primed with 1 before the sequence.
            std::vector<Mmio> m = mmioIn(rig.board.busLog(), 0x1C, 0x1C);
            ASSERT_FALSE(m.empty());
            EXPECT_EQ(m[0], (Mmio{0, 'W', 0x1C, 1}));
        } else {
            EXPECT_TRUE(printedAfter(rig.sys.log(), kErrorPrefix, c.error));
        }
        // A state of 1 means the mutex is free. This is checked for the failing cases too, since a
        // path that kept it would block the next SPI operation.
        EXPECT_EQ(KeReadStateMutex(&rig.d->_spi_mutex), 1);
    }
}

TEST(SpiFlash, EraseProgramAndReadBack) {
    Rig rig;
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    Device* d = rig.d;
    UCHAR id[3];
    ASSERT_TRUE(spi_GetFlashID(d, id));  // wakes the flash up

    // The erase returns once its command is sent; the caller has to poll the status until the
    // flash is ready.
    EXPECT_TRUE(spi_ChipErase(d));
    // The count starts at 1 because the loop condition makes the first read before the body runs.
    // More than one read therefore proves that the flash was seen busy.
    int statusReads = 1;
    while (!spi_ReadStatus(d)) {
        ASSERT_LT(++statusReads, 1000);
    }
    EXPECT_GT(statusReads, 1);  // the erase takes a while

    UCHAR page[256];
    // 7 is odd, so the 256 values are all different and a swapped or repeated byte shows. The page
    // begins 03 0A 11 18.
    for (int i = 0; i < 256; ++i) page[i] = UCHAR(i * 7 + 3);
    const UCHAR address[3] = {0x01, 0x23, 0x00};
    rig.board.clearBusLog();
    EXPECT_EQ(spi_Write32bit(d, address, page), 1);

    std::vector<uint32_t> words = controlWords(rig.board.busLog());
    // One write enable, one transfer with opcode and address, 31 in the middle, the last one and
    // at least one status read make 35.
    ASSERT_GE(words.size(), 35u);
    EXPECT_EQ(words[0], 0x10E0u);
    EXPECT_EQ(words[1], 0x80A0u);
    for (int i = 2; i < 33; ++i) EXPECT_EQ(words[i], 0x8020u) << i;
    EXPECT_EQ(words[33], 0x4060u);
    // How many status reads follow depends on how long the flash stays busy, so only their form is
    // checked.
    for (size_t i = 34; i < words.size(); ++i) EXPECT_EQ(words[i], 0x11F0u) << i;
    // The first transfer carries the opcode and the address, most significant byte first.
    std::vector<Mmio> tx = mmioIn(rig.board.busLog(), 0x14, 0x18);
    ASSERT_GE(tx.size(), 3u);
    // tx[0] is the write enable's opcode, so the page program starts at tx[1].
    EXPECT_EQ(tx[1], (Mmio{0, 'W', 0x14, 0x00230102}));
    EXPECT_EQ(tx[2], (Mmio{0, 'W', 0x18, 0x18110A03}));

    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(rig.board.flash().memory()[0x012300 + i], page[i]) << i;
    }
    for (int w = 0; w < 64; ++w) {
        // The page is read back in 64 words of four bytes. The last offset is 252, which still
        // fits the low address byte.
        const UCHAR at[3] = {0x01, 0x23, UCHAR(4 * w)};
        ULONG value = 0;
        ASSERT_EQ(spi_read32bit(d, at, &value), 1);
        // The first byte read belongs in bits 0 to 7 of the value.
        ULONG expected = ULONG(page[4 * w]) | ULONG(page[4 * w + 1]) << 8 |
                         ULONG(page[4 * w + 2]) << 16 | ULONG(page[4 * w + 3]) << 24;
        EXPECT_EQ(value, expected) << w;
    }
}

TEST(SpiFlash, PageProgramWaitsAtMost250StatusReads) {
    struct Case {
        unsigned busyReads;
        LONG result;
    };
    // With 249 busy reads the 250th finds the flash ready and the program succeeds. With 250 the
    // limit is reached first and the result is 0.
    for (const Case& c : {Case{0, 1}, Case{249, 1}, Case{250, 0}}) {
        SCOPED_TRACE(c.busyReads);
        vqx::BoardConfig config;
        config.flashStartsPoweredDown = false;
        config.flashProgramBusyReads = c.busyReads;
        Rig rig(config);
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        UCHAR page[256] = {0};
        const UCHAR address[3] = {0, 0, 0};
        rig.board.clearBusLog();
        EXPECT_EQ(spi_Write32bit(rig.d, address, page), c.result);
        std::vector<uint32_t> words = controlWords(rig.board.busLog());
        size_t polls = 0;
        // 0x11F0 occurs only in status reads, so counting it gives the polls without the data
        // transfers.
        for (uint32_t w : words) polls += w == 0x11F0;
        // The read that finds the flash ready counts too: 0 busy reads give 1 poll and 249 give
        // 250. The limit holds 250 busy reads to 250 polls as well.
        EXPECT_EQ(polls, std::min<size_t>(c.busyReads + 1, 250));
        EXPECT_EQ(printedStartingWith(rig.sys.log(), kErrorPrefix, "write 16 bit---"),
                  c.result == 0);
    }
}

TEST(SpiFlash, NoWriteEnableNoProgram) {
    vqx::BoardConfig config;
    config.flashStartsPoweredDown = false;
    Rig rig(config);
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    rig.board.clearBusLog();
    // Only this one transfer stalls. Later ones would complete, so their absence from the log
    // shows that the driver stopped by itself.
    rig.board.stallSpiTransfers(1, 1);  // the write enable never completes
    UCHAR page[256];
    memset(page, 0x00, sizeof page);
    const UCHAR address[3] = {0, 1, 0};
    EXPECT_EQ(spi_Write32bit(rig.d, address, page), 0);
    EXPECT_TRUE(printedAfter(rig.sys.log(), kErrorPrefix, " spi_WriteEnable error!"));
    EXPECT_EQ(controlWords(rig.board.busLog()), std::vector<uint32_t>{0x10E0});
    // The page is all zeros and the erased byte reads 0xFF, so a program that went through would
    // show at 0x100.
    EXPECT_EQ(rig.board.flash().memory()[0x100], 0xFF);
    EXPECT_EQ(KeReadStateMutex(&rig.d->_spi_mutex), 1);
}

TEST(SpiFlash, ReadFailure) {
    vqx::BoardConfig config;
    config.flashStartsPoweredDown = false;
    Rig rig(config);
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    rig.board.spiNeverCompletes();
    rig.board.clearBusLog();
    const UCHAR address[3] = {0, 0, 0};
    // The marker value shows that a failed read leaves the caller's variable as it was.
    ULONG value = 0x12345678;
    EXPECT_EQ(spi_read32bit(rig.d, address, &value), 0);
    EXPECT_EQ(value, 0x12345678u);
    // The read polls its single transfer 400 times before giving up, twice as long as the
    // identification waits.
    EXPECT_EQ(controlReads(rig.board.busLog()), 400u);
    EXPECT_TRUE(printedAfter(rig.sys.log(), kErrorPrefix, " spi_read32bit error!"));
}

TEST(SpiFlash, SequencesDoNotInterleave) {
    vqx::BoardConfig config;
    config.flashStartsPoweredDown = false;
    Rig rig(config);
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    UCHAR page[256];
    for (int i = 0; i < 256; ++i) page[i] = UCHAR(255 - i);
    const UCHAR address[3] = {0, 2, 0};
    // -1 is neither result of spi_Write32bit, so a thread that never ran would be noticed.
    LONG programmed = -1;
    rig.board.clearBusLog();
    // The status read waits 2 ms between its command and its answer; a page
    // program from another thread must not get in between.
    int other = rig.sys.machine().spawn("programmer",
                                        [&] { programmed = spi_Write32bit(rig.d, address, page); });
    EXPECT_TRUE(spi_ReadStatus(rig.d));
    rig.sys.machine().join(other);
    EXPECT_EQ(programmed, 1);

    std::vector<Mmio> spi = mmioIn(rig.board.busLog(), 0x10, 0x1C);
    // The first three accesses must be the status opcode, its control word and the read of the
    // receive word. An access by the page program during the wait would take the third place.
    ASSERT_GE(spi.size(), 3u);
    EXPECT_EQ(spi[1], (Mmio{0, 'W', 0x10, 0x11F0}));
    EXPECT_EQ(spi[2].dir, 'R');
    EXPECT_EQ(spi[2].offset, 0x1Cu);
    // The page program has to be complete as well: it is held back by the status read, not
    // dropped.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(rig.board.flash().memory()[0x200 + i], page[i]);
}

}  // namespace
