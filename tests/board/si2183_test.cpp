// The simulated Si2183 driven like the driver drives it: command frames
// written through the pair's I2C master, responses polled back. Frames and
// responses are written out byte by byte from the chip's command formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <board/registers.h>
#include <board/si2183.h>

#include "board/rig.h"

namespace vqxtest {
namespace {

using vqx::Si2183;
using Cmd = Si2183::Command;

// Turns "C0 0D 01" into bytes. An empty string gives an empty frame, a token that is not hex makes
// stoul throw, and a value above FF would be cut to its low byte.
std::vector<uint8_t> hx(const std::string& s) {
    std::vector<uint8_t> out;
    std::istringstream in(s);
    std::string byte;
    while (in >> byte) out.push_back(uint8_t(std::stoul(byte, nullptr, 16)));
    return out;
}
// The reverse of hx: upper-case pairs with single spaces, so answers can be compared as text. The
// buffer holds two digits and the terminator with one byte to spare.
std::string str(const std::vector<uint8_t>& b) {
    std::string s;
    char t[4];
    for (uint8_t v : b) {
        std::snprintf(t, sizeof t, "%02X", v);
        s += (s.empty() ? "" : " ") + std::string(t);
    }
    return s;
}
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += (s.empty() ? "" : " | ") + l;
    return s;
}
// "80" followed by n-1 zero bytes: a response with CTS and every field 0.
std::string ctsZeros(size_t n) {
    // ctsZeros(3) is "80 00 00". For n of 0 or 1 it is "80" alone.
    std::string s = "80";
    for (size_t i = 1; i < n; ++i) s += " 00";
    return s;
}

// Both pairs sit on master 0. The same four addresses recur on the other masters, so a channel is
// named by master and address together.
constexpr uint8_t kA = 0xC8, kB = 0xCE, kTunerA = 0xC6, kTunerB = 0xC0;

constexpr const char* kStartClk = "C0 12 00 00 00 0D 16 00 00 00 00 00 00";  // CLKIO
// Byte 2 chooses the kind of power-up: 01 resets the properties, 08 resumes and keeps them.
constexpr const char* kPowerUp = "C0 06 01 0F 00 20 20 01";
// Byte 2, 0C, turns the tuner's crystal output on, and the demodulator takes its clock from there.
constexpr const char* kTunerPowerUp = "C0 00 0C 01 00 01 01 01 01 01 01 02 00 00 01";

// The board with its eight front ends, reset lines released. Channels A and
// B are started the way the driver starts them: the tuner powered up with
// its crystal output on through the passthrough, then the demodulator's
// clock, power-up and boot loader exit; their command logs begin after.
struct Si2183Board : ::testing::Test {
    Rig rig;
    // References into `rig`, which must stay declared above them so that it exists when they are
    // bound.
    Si2183& a = rig.board.demod(0);
    Si2183& b = rig.board.demod(1);

    void SetUp() override {
        // Must come first: a tuner loses a frame sent during its boot time, so its output would
        // stay off and the demodulators would get no clock.
        rig.port.advance(10 * kMs);  // the tuners' boot time
        for (unsigned ch : {0u, 1u}) {
            clockOn(ch);
            boot(rig.board.demod(ch));
        }
    }
    uint8_t addressOf(const Si2183& chip) const { return chip.address(); }
    // The tuner of a channel of master 0 with its crystal output on.
    void clockOn(unsigned ch) {
        // The tuner is reachable just while its demodulator's gate is open, so its frame goes
        // between the opening and the closing one. The gate is left shut, as the passthrough tests
        // expect to find it.
        const uint8_t demod = vqx::Board::demodAddress(ch);
        ASSERT_TRUE(send(demod, "C0 0D 01"));
        ASSERT_TRUE(send(vqx::Board::tunerAddress(ch), kTunerPowerUp));
        ASSERT_TRUE(send(demod, "C0 0D 00"));
        ASSERT_TRUE(rig.board.tuner(ch).xoutOn());
    }
    // START_CLK and POWER_UP, then (unless `stayInBootLoader`) EXIT_BOOTLOADER.
    void boot(Si2183& chip, bool stayInBootLoader = false) {
        // The clock has to be started before POWER_UP, or POWER_UP is lost and the poll below
        // reads "00". clockOn() must have run for this channel before.
        ASSERT_TRUE(send(chip.address(), kStartClk));
        ASSERT_TRUE(send(chip.address(), kPowerUp));
        ASSERT_EQ(poll(chip.address(), 1), "80");
        if (!stayInBootLoader) {
            ASSERT_TRUE(send(chip.address(), "01 01"));
            ASSERT_EQ(poll(chip.address(), 1), "80");
            ASSERT_EQ(chip.state(), Si2183::State::Running);
        }
        // Drops the boot frames, so a test that expects exactly one logged command counts its own.
        chip.clearCommands();
    }
    void restart(Si2183& chip, bool stayInBootLoader = false) {
        // Pulses the reset line of this chip alone. The tuner is not touched and its output stays
        // on, so boot() works without another clockOn().
        chip.setReset(true);
        chip.setReset(false);
        boot(chip, stayInBootLoader);
    }

    bool send(uint8_t address, const std::string& frame, unsigned master = 0) {
        return rig.i2cWrite(master, address, hx(frame));
    }
    // A plain read of n bytes, as the response poll does it; "" on a failed
    // transfer.
    std::string poll(uint8_t address, size_t n, unsigned master = 0) {
        // An empty result stands for a failed transfer, so a test can tell a chip that does not
        // answer from one that answers "00".
        std::vector<uint8_t> out;
        if (!rig.i2cRead(master, address, {}, n, out)) return "";
        return str(out);
    }
};

// ---------------------------------------------------------------- commands of the board path

struct PathCase {
    const char* name;
    const char* frame;
    // The test adds the trailing FF itself. An empty string is checked as a bare "80".
    std::string response;     // read with the response length; "" written only
    bool bootLoader = false;  // sent in the boot loader, not to the running firmware
};

// Multi-byte fields are low byte first: 80 AA 40 1C in DVBC2_CTRL is 474000000. In DD_SSI_SQI the
// BA is -70 as a signed byte and the answer's 1E is 30.
const PathCase kPath[] = {
    {"START_CLK", "C0 12 00 00 00 0D 16 00 00 00 00 00 00", ""},
    {"POWER_UP", "C0 06 01 0F 00 20 20 01", "80"},
    // chiprev 2, part 83, NVM '6' '0' build 1, romid 2
    {"PART_INFO", "02", "80 02 53 36 30 01 00 00 00 00 00 00 02 00", true},
    {"EXIT_BOOTLOADER", "01 01", "80", true},
    // firmware '6' '0' build 1 in 6-8, chiprev 2 and die 0 in byte 9
    {"GET_REV", "11", "80 53 36 30 00 00 36 30 01 02 00 00 00"},
    {"DVBT2_FEF", "51 02", ctsZeros(12)},
    {"DD_MP_DEFAULTS", "88 01 01 01 01", "80 01 01 01 01"},
    {"DD_EXT_AGC_TER", "89 41 06 12 00 00", "80 00 00"},
    {"DD_EXT_AGC_SAT", "8A 41 12 00 00 00", "80 00 00"},
    {"CONFIG_PINS", "12 08 04", "80 08 04"},
    // 0x1003 := 0x0016; the answer carries the reset word 0x0017
    {"SET_PROPERTY", "14 00 03 10 16 00", "80 00 17 00"},
    {"I2C_PASSTHROUGH", "C0 0D 01", ""},
    {"DD_RESTART", "85", "80"},
    {"DVBT2_PLP_SELECT", "52 03 01", "80"},
    {"DVBC2_DS_PLP_SELECT", "93 01 01 02", "80"},
    {"DVBC2_CTRL", "92 02 00 00 80 AA 40 1C", "80"},
    {"DVBS2_STREAM_SELECT", "71 00 00", "80"},
    {"DD_STATUS", "87 01", ctsZeros(8)},
    {"DVBT_STATUS", "A0 00", ctsZeros(13)},
    {"DVBT2_STATUS", "50 00", ctsZeros(14)},
    {"DVBC_STATUS", "90 00", ctsZeros(9)},
    {"DVBC2_STATUS", "91 00", ctsZeros(16)},
    {"ISDBT_STATUS", "A4 00", ctsZeros(14)},
    {"MCNS_STATUS", "98 00", ctsZeros(10)},
    {"DVBS_STATUS", "60 00", ctsZeros(10)},
    {"DVBS2_STATUS", "70 00", ctsZeros(13)},
    // No lock: SSI from the RSSI given (-70 dBm: 30), SQI 0, BER 1 x 10^0.
    {"DD_SSI_SQI", "8B BA", "80 1E 00"},
    {"DD_BER", "82 01", "80 00 01"},
    {"DVBT2_PLP_INFO", "53 00", ctsZeros(13)},
};

TEST_F(Si2183Board, CommandsOfTheBoardPathAreDecodedAndAnswered) {
    for (const PathCase& c : kPath) {
        SCOPED_TRACE(c.name);
        // A fresh boot per row, since rows such as POWER_UP change the chip's state and
        // SET_PROPERTY expects the reset word in its answer.
        restart(a, c.bootLoader);
        ASSERT_TRUE(send(kA, c.frame));
        // The size is asserted before entry 0 is used in the checks that follow.
        ASSERT_EQ(a.commands().size(), 1u);
        EXPECT_STREQ(Si2183::commandName(a.commands()[0].command), c.name);
        EXPECT_FALSE(a.commands()[0].refused);
        EXPECT_EQ(str(a.commands()[0].bytes), c.frame);
        // One byte more than the response: past its end the bus reads high.
        const std::string response = c.response.empty() ? "80" : c.response;
        EXPECT_EQ(poll(kA, hx(response).size() + 1), response + " FF");
    }
}

// ---------------------------------------------------------------- power-up

TEST_F(Si2183Board, NothingRunsBeforeAClockAndPowerUpAndTheClockIsTheTunersOutput) {
    Si2183& c = rig.board.demod(2);  // channel C on master 1, its tuner not started
    const uint8_t kC = 0xC8;
    auto sendC = [&](const char* f) { return send(kC, f, 1); };
    auto pollC = [&](size_t n) { return poll(kC, n, 1); };
    // Opens channel C's gate, sends the tuner a power-up frame and shuts the gate again. The last
    // frame sent to the demodulator is then the closing one, so the caller has to send its own
    // before polling.
    auto tunerXout = [&](const char* powerUp) {
        ASSERT_TRUE(sendC("C0 0D 01"));  // the passthrough works from reset on
        ASSERT_TRUE(send(0xC6, powerUp, 1));
        ASSERT_TRUE(sendC("C0 0D 00"));
    };
    EXPECT_EQ(c.state(), Si2183::State::Off);
    // Acknowledged but not run: no CTS, however long one waits.
    for (const char* frame : {"02", "11", "87 01", "01 01", kPowerUp}) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(sendC(frame));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(pollC(1), "00");
        // A frame that is not run still enters the log, marked as refused. The bus write succeeds,
        // so the missing CTS is what a driver sees.
        EXPECT_TRUE(c.commands().back().refused);
        EXPECT_EQ(c.state(), Si2183::State::Off);
    }
    // The clock started while the tuner gives none, or from the crystal the
    // board does not fit: POWER_UP is lost.
    ASSERT_TRUE(sendC(kStartClk));
    // START_CLK itself is accepted on the bus; clockRunning() tells that no clock came of it.
    EXPECT_FALSE(c.clockRunning());
    ASSERT_TRUE(sendC(kPowerUp));
    EXPECT_EQ(pollC(1), "00");
    // The same frame as kTunerPowerUp but for byte 2, 00 in place of 0C, which leaves the crystal
    // output off.
    tunerXout("C0 00 00 01 00 01 01 01 01 01 01 02 00 00 01");  // crystal output off
    EXPECT_FALSE(rig.board.tuner(2).xoutOn());
    ASSERT_TRUE(sendC(kStartClk));
    ASSERT_TRUE(sendC(kPowerUp));
    EXPECT_EQ(pollC(1), "00");
    tunerXout(kTunerPowerUp);
    ASSERT_TRUE(sendC("C0 12 00 0C 00 3F 02 16 00 00 00 00 00 00"));  // 575, crystal
    ASSERT_TRUE(sendC(kPowerUp));
    EXPECT_EQ(pollC(1), "00");
    // The clock on CLKIO is there once the tuner's output is on; the clock
    // must be started before POWER_UP counts.
    ASSERT_TRUE(sendC(kPowerUp));
    EXPECT_EQ(pollC(1), "00");
    // With the tuner's output on, a START_CLK makes the clock run, yet the state stays Off until
    // the POWER_UP that follows.
    ASSERT_TRUE(sendC(kStartClk));
    EXPECT_TRUE(c.clockRunning());
    EXPECT_EQ(c.state(), Si2183::State::Off);
    ASSERT_TRUE(sendC(kPowerUp));
    EXPECT_EQ(pollC(1), "80");
    EXPECT_EQ(c.state(), Si2183::State::BootLoader);
    // No firmware runs until EXIT_BOOTLOADER chooses between ROM and patch.
    EXPECT_EQ(c.firmware(), Si2183::Firmware::None);
}

TEST_F(Si2183Board, TheBootLoaderTakesEveryOtherFrameAsAPatchRecord) {
    restart(a, true);
    ASSERT_TRUE(send(kA, "05 00 11 22"));
    EXPECT_EQ(poll(kA, 1), "80");
    // Running firmware refuses this one-byte frame for its length. The boot loader checks no such
    // thing and keeps it as a record.
    ASSERT_TRUE(send(kA, "87"));
    EXPECT_EQ(poll(kA, 1), "80");
    ASSERT_TRUE(send(kA, "02"));
    EXPECT_EQ(poll(kA, 14), "80 02 53 36 30 01 00 00 00 00 00 00 02 00");
    ASSERT_TRUE(send(kA, "C0 0D 01"));  // the passthrough is a boot command
    // PART_INFO and the passthrough frame went to the boot loader as well but are not among the
    // records.
    ASSERT_EQ(a.patchRecords().size(), 2u);
    EXPECT_EQ(str(a.patchRecords()[0]), "05 00 11 22");
    EXPECT_EQ(str(a.patchRecords()[1]), "87");
    EXPECT_EQ(a.recordsOffered(), 2u);
}

// Three records of an image and what EXIT_BOOTLOADER makes of what came.
TEST_F(Si2183Board, ExitBootLoaderRunsThePatchOnlyForTheWholeImageAndTheRomForNone) {
    // Records of 4, 16 and 1 bytes, so the longest and a very short one are both covered.
    const std::vector<std::vector<uint8_t>> image = {
        hx("05 10 11 12"), hx("06 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E"), hx("07")};
    Si2183::PatchImage expected;
    // The chip is given a count and a checksum to compare with what arrives, not the image itself.
    // Build 11 is the 0B expected in GET_REV byte 8 once the patch runs, in place of the ROM's 01.
    expected.records = 3;
    expected.checksum = Si2183::patchChecksum(image);
    expected.fwBuild = 11;
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> sent;
        bool imageSet;
        const char* exit;  // the reads after EXIT_BOOTLOADER
        Si2183::Firmware firmware;
        // Empty where EXIT_BOOTLOADER fails, which also selects the check that the chip is still
        // in its boot loader.
        const char* rev;  // GET_REV bytes 6 to 8 afterwards
    };
    // Too few, too many, altered and reordered records fail alike, and so do records without an
    // image to compare them with. Sending no record at all is fine with or without an image and
    // runs the ROM.
    const std::vector<Case> cases = {
        {"whole image", image, true, "80", Si2183::Firmware::Patched, "36 30 0B"},
        {"no record", {}, true, "80", Si2183::Firmware::Rom, "36 30 01"},
        {"no record, no image", {}, false, "80", Si2183::Firmware::Rom, "36 30 01"},
        {"partial", {image[0], image[1]}, true, "C0 C0 06 01", Si2183::Firmware::None, ""},
        {"one byte wrong",
         {image[0], hx("06 20"), image[2]},
         true,
         "C0 C0 06 01",
         Si2183::Firmware::None,
         ""},
        {"in another order",
         {image[1], image[0], image[2]},
         true,
         "C0 C0 06 01",
         Si2183::Firmware::None,
         ""},
        {"one too many",
         {image[0], image[1], image[2], image[2]},
         true,
         "C0 C0 06 01",
         Si2183::Firmware::None,
         ""},
        {"records, no image", image, false, "C0 C0 06 01", Si2183::Firmware::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the restart; the image survives the reset, while records of the previous case
        // are gone.
        a.setPatchImage(c.imageSet ? std::optional<Si2183::PatchImage>(expected) : std::nullopt);
        restart(a, true);
        for (const auto& r : c.sent) {
            ASSERT_TRUE(rig.i2cWrite(0, kA, r));
            ASSERT_EQ(poll(kA, 1), "80");
        }
        ASSERT_TRUE(send(kA, "01 01"));
        const std::string exit = c.exit;
        if (exit == "80") {
            EXPECT_EQ(poll(kA, 1), "80");
        } else {
            EXPECT_EQ(poll(kA, 1), "C0");
            // The second read after a refusal gives the cause and then the command's code, where
            // the first gave the status alone.
            EXPECT_EQ(poll(kA, 3), "C0 06 01");  // cause: the image, code 0x01
        }
        EXPECT_EQ(a.firmware(), c.firmware);
        if (*c.rev) {
            ASSERT_EQ(a.state(), Si2183::State::Running);
            ASSERT_TRUE(send(kA, "11"));
            // A byte takes three characters in the text, so byte 6 starts at 6 * 3 = 18, and three
            // bytes with two spaces make 8.
            EXPECT_EQ(poll(kA, 13).substr(18, 8), c.rev);
        } else {
            EXPECT_EQ(a.state(), Si2183::State::BootLoader);
        }
    }
}

TEST_F(Si2183Board, ExitBootLoaderIsRefusedOutsideTheBootLoader) {
    ASSERT_EQ(a.state(), Si2183::State::Running);
    ASSERT_TRUE(send(kA, "01 01"));
    EXPECT_EQ(poll(kA, 1), "C0");
    // Cause 05 here, against 06 in the boot loader when the image does not match.
    EXPECT_EQ(poll(kA, 3), "C0 05 01");
    EXPECT_EQ(a.state(), Si2183::State::Running);
    EXPECT_EQ(a.firmware(), Si2183::Firmware::Rom);
    ASSERT_TRUE(send(kA, "05 00 11 22"));  // no such command in the firmware
    EXPECT_EQ(poll(kA, 1), "C0");
    // A record sent to running firmware is treated as an unknown command and is not stored.
    EXPECT_TRUE(a.patchRecords().empty());
}

// A fault on record k hits record k whatever its bytes, and only it.
TEST_F(Si2183Board, RecordFaultsHitTheRecordOfTheirNumber) {
    using F = Si2183::Fault;
    // The bytes are the same four times, so a fault can find its record by number alone.
    const std::vector<std::string> records = {"05 10", "05 10", "05 10", "05 10"};
    struct Case {
        unsigned k;
        F fault;
        const char* answer;  // to record k
        // ERR and NACK cost the record, leaving 3. With NoCts it is stored although it gets no
        // answer, so 4 remain.
        unsigned taken;      // records taken after all four
    };
    const Case cases[] = {
        {0, F::Err, "C0", 3}, {2, F::Err, "C0", 3},   {0, F::Nack, "", 3},
        {3, F::Nack, "", 3},  {1, F::NoCts, "00", 4}, {0, F::NoCts, "00", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.k << " " << int(c.fault));
        // Faults outlive a reset. Clearing them comes before restart(), and the new one is armed
        // after it, so the boot sequence is not hit.
        a.clearFaults();
        restart(a, true);
        a.faultRecord(c.k, c.fault);
        for (unsigned i = 0; i < records.size(); ++i) {
            const bool written = send(kA, records[i]);
            // A written result of false is right in one case alone: record k with a NACK.
            EXPECT_EQ(written, i != c.k || c.fault != F::Nack) << i;
            if (!written) continue;
            const std::string first = poll(kA, 1);
            EXPECT_EQ(first, i == c.k ? c.answer : "80") << i;
            if (i == c.k && c.fault == F::NoCts) {
                // CTS must stay away over repeated reads, not merely come late.
                for (int r = 0; r < 20; ++r) ASSERT_EQ(poll(kA, 1), "00");
            }
        }
        EXPECT_EQ(a.patchRecords().size(), c.taken);
        // Offered counts a record that got a NACK or ERR too, so it stays 4 while the records
        // taken may be 3.
        EXPECT_EQ(a.recordsOffered(), 4u);
    }
}

std::vector<uint8_t> readFile(const char* path) {
    // A path that cannot be opened gives an empty vector, which the size check in the caller then
    // reports.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// The synthetic images of the patch build option, record by record over the
// bus: each is taken whole only as itself.
TEST_F(Si2183Board, TheSyntheticImagesAreTakenRecordByRecord) {
    const std::vector<uint8_t> plain = readFile(VQX_PATCH_SYNTHETIC);
    const std::vector<uint8_t> fullFirst = readFile(VQX_PATCH_SYNTHETIC_FULL_FIRST);
    // A table is 799 slots of 17 bytes, 13583 in all: one length byte and room for 16 bytes of
    // record.
    ASSERT_EQ(plain.size(), 799u * 17u);
    ASSERT_EQ(fullFirst.size(), 799u * 17u);
    struct Case {
        const std::vector<uint8_t>* sent;
        const std::vector<uint8_t>* expected;
        Si2183::Firmware firmware;
    };
    // The third row sends one image while the chip expects the other. Each record is still
    // acknowledged, and the mismatch shows at EXIT_BOOTLOADER.
    const Case cases[] = {
        {&plain, &plain, Si2183::Firmware::Patched},
        {&fullFirst, &fullFirst, Si2183::Firmware::Patched},
        {&plain, &fullFirst, Si2183::Firmware::None},
    };
    for (const Case& c : cases) {
        a.setPatchImage(Si2183::PatchImage::fromTable(*c.expected));
        ASSERT_TRUE(a.patchImage().has_value());
        restart(a, true);
        unsigned sent = 0;
        for (size_t at = 0; at < c.sent->size(); at += 17) {
            const size_t n = (*c.sent)[at];
            // A slot of length 0 sends nothing and is not counted, so `sent` can be lower than
            // 799.
            if (n == 0) continue;
            // The length byte at `at` stays behind; the bus gets the n bytes after it.
            ASSERT_TRUE(rig.i2cWrite(
                0, kA, {c.sent->begin() + long(at + 1), c.sent->begin() + long(at + 1 + n)}));
            ASSERT_EQ(poll(kA, 1), "80") << at / 17;
            ++sent;
        }
        EXPECT_EQ(a.patchRecords().size(), sent);
        ASSERT_TRUE(send(kA, "01 01"));
        EXPECT_EQ(poll(kA, 1), c.firmware == Si2183::Firmware::Patched ? "80" : "C0");
        EXPECT_EQ(a.firmware(), c.firmware);
    }
    // Tells the two images apart: one fills its first slot, the other leaves it empty. Loading
    // them covers a table that starts with an empty slot and one that does not.
    EXPECT_EQ(fullFirst[0] != 0, true);
    EXPECT_EQ(plain[0], 0);
}

TEST(Si2183, APatchImageIsCountedAndSummedFromItsTable) {
    // Three records of the table format; the middle one sends nothing.
    std::vector<uint8_t> table(3 * 17, 0);
    // Slot 0 holds 05 10. Slot 1 starts at 17 and stays at length 0. Slot 2 starts at 34, with its
    // 16 bytes from 35 on.
    table[0] = 2;
    table[1] = 0x05;
    table[2] = 0x10;
    table[34] = 16;
    for (int i = 0; i < 16; ++i) table[35 + i] = uint8_t(0xA0 + i);
    const auto image = Si2183::PatchImage::fromTable(table);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->records, 2u);
    // The empty slot adds nothing to the sum: the checksum equals that of the two records alone.
    EXPECT_EQ(image->checksum,
              Si2183::patchChecksum({hx("05 10"), hx("A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD "
                                                     "AE AF")}));
    // CRC-32 of the bytes 01 05: the length byte, then the record.
    EXPECT_EQ(Si2183::patchChecksum({hx("05")}), 0x28A8D731u);
    EXPECT_EQ(Si2183::patchChecksum({}), 0u);
    std::vector<uint8_t> bad = table;
    // 17 bytes do not fit behind the length byte of a 17-byte slot, so the whole table is refused.
    bad[17] = 17;
    EXPECT_FALSE(Si2183::PatchImage::fromTable(bad).has_value());
    // 18 bytes are one slot and a stray byte; a size that is no multiple of 17 gives no image.
    EXPECT_FALSE(Si2183::PatchImage::fromTable(std::vector<uint8_t>(18, 0)).has_value());
}

TEST_F(Si2183Board, PowerUpWithResetRestoresPropertiesAndResumeKeepsThem) {
    // Code and word are low byte first: property 0x100A becomes 0x0478. Its reset word is 0x0028,
    // which the last check expects again.
    ASSERT_TRUE(send(kA, "14 00 0A 10 78 04"));
    ASSERT_TRUE(send(kA, "C0 06 08 0F 00 20 20 01"));  // resume
    EXPECT_EQ(a.property(0x100A), 0x0478);
    ASSERT_TRUE(send(kA, "C0 06 01 0F 00 20 20 01"));  // reset
    EXPECT_EQ(a.property(0x100A), 0x0028);
}

TEST_F(Si2183Board, AcquisitionCommandsAreRemembered) {
    ASSERT_TRUE(send(kA, "52 03 01"));
    // PLP 5, the selected flag, data slice 2: the order of the bytes differs from that of the
    // checks below.
    ASSERT_TRUE(send(kA, "93 05 01 02"));
    // Action 2 and the frequency 474000000, low byte first. This action also restarts acquisition.
    ASSERT_TRUE(send(kA, "92 02 00 00 80 AA 40 1C"));
    ASSERT_TRUE(send(kA, "85"));
    ASSERT_TRUE(send(kA, "85 00 00 00 00 00 00 00"));
    const Si2183::Acquisition& q = a.acquisition();
    EXPECT_EQ(q.t2PlpId, 3);
    EXPECT_TRUE(q.t2PlpSelected);
    EXPECT_EQ(q.c2PlpId, 5);
    EXPECT_TRUE(q.c2PlpSelected);
    EXPECT_EQ(q.c2DataSlice, 2);
    EXPECT_EQ(q.c2Action, 2);
    EXPECT_EQ(q.c2TunedFrequency, 474000000u);
    EXPECT_EQ(q.restarts, 2u);
    // The acquisition record counts the two DD_RESTART frames, one short and one of eight bytes.
    // The chip's list has one more, from DVBC2_CTRL.
    EXPECT_EQ(a.restarts().size(), 3u);  // with the DVB-C2 resume
    // Byte 2 is the selected flag, so 0 takes the selection back.
    ASSERT_TRUE(send(kA, "52 00 00"));
    EXPECT_FALSE(a.acquisition().t2PlpSelected);
}

// ---------------------------------------------------------------- frame lengths

struct LengthCase {
    const char* name;
    // Long enough to settle which command it is. The property rows need a real code as well, as an
    // unknown property is refused whatever the length.
    const char* head;  // code (and sub-code or property code); the rest is 0
    size_t length;
    size_t response;  // 0: written only
};

// Every command's frame and response lengths, as the chip's formats give them.
const LengthCase kLengths[] = {
    {"CONFIG_CLKIO", "18", 2, 4},
    {"CONFIG_I2C", "C0 01", 3, 0},
    {"CONFIG_PINS", "12", 3, 3},
    {"DD_BER", "82", 2, 3},
    {"DD_CBER", "81", 2, 3},
    {"DD_DISEQC_SEND", "8C", 8, 1},
    {"DD_DISEQC_STATUS", "8D", 2, 5},
    {"DD_EXT_AGC_SAT", "8A", 6, 3},
    {"DD_EXT_AGC_TER", "89", 6, 3},
    {"DD_FER", "86", 2, 3},
    {"DD_GET_REG", "8F", 4, 5},
    {"DD_MP_DEFAULTS", "88", 5, 5},
    {"DD_PER", "83", 2, 3},
    {"DD_RESTART", "85", 1, 1},
    {"DD_RESTART_EXT", "85", 8, 1},
    {"DD_SET_REG", "8E", 8, 1},
    {"DD_SSI_SQI", "8B", 2, 3},
    {"DD_STATUS", "87", 2, 8},
    {"DD_TS_PINS", "80", 8, 3},
    {"DD_UNCOR", "84", 2, 3},
    {"DEMOD_INFO", "B7", 1, 6},
    {"DOWNLOAD_DATASET_CONTINUE", "B9", 8, 1},
    {"DOWNLOAD_DATASET_START", "B8", 8, 1},
    {"DVBC2_CTRL", "92", 8, 1},
    {"DVBC2_DS_INFO", "95", 3, 8},
    {"DVBC2_DS_PLP_SELECT", "93", 4, 1},
    {"DVBC2_PLP_INFO", "94", 4, 3},
    {"DVBC2_STATUS", "91", 2, 16},
    {"DVBC2_SYS_INFO", "96", 1, 16},
    {"DVBC_STATUS", "90", 2, 9},
    {"DVBS2_PLS_INIT", "73", 8, 1},
    {"DVBS2_STATUS", "70", 2, 13},
    {"DVBS2_STREAM_INFO", "72", 2, 4},
    {"DVBS2_STREAM_SELECT", "71", 3, 1},
    {"DVBS_STATUS", "60", 2, 10},
    {"DVBT2_FEF", "51", 2, 12},
    {"DVBT2_PLP_INFO", "53", 2, 13},
    {"DVBT2_PLP_SELECT", "52", 3, 1},
    {"DVBT2_STATUS", "50", 2, 14},
    {"DVBT2_TX_ID", "54", 1, 8},
    {"DVBT_STATUS", "A0", 2, 13},
    {"DVBT_TPS_EXTRA", "A1", 1, 6},
    {"EXIT_BOOTLOADER", "01", 2, 1},
    {"GET_PROPERTY", "15 00 01 10", 4, 4},
    {"GET_REV", "11", 1, 13},
    {"I2C_PASSTHROUGH", "C0 0D", 3, 0},
    {"ISDBT_LAYER_INFO", "A5", 2, 3},
    {"ISDBT_STATUS", "A4", 2, 14},
    {"MCNS_STATUS", "98", 2, 10},
    {"PART_INFO", "02", 1, 14},
    {"POWER_DOWN", "13", 1, 0},
    {"POWER_UP", "C0 06", 8, 1},
    {"RSSI_ADC", "17", 2, 2},
    {"SCAN_CTRL", "31", 8, 1},
    {"SCAN_STATUS", "30", 2, 11},
    {"SET_PROPERTY", "14 00 01 10", 6, 4},
    {"START_CLK", "C0 12", 13, 0},
};

// Straight through the chip's bus interface: one write, one read of n bytes.
std::vector<uint8_t> answerTo(Si2183& chip, const std::vector<uint8_t>& frame, size_t n) {
    // Skips address and acknowledge, so the result of the write is not looked at; a refusal shows
    // in the status byte. Reading at offset 0 makes this one read from the start of the answer.
    chip.write(frame.data(), frame.size());
    std::vector<uint8_t> out(n);
    chip.read(out.data(), n, 0);
    return out;
}
std::string statusAfter(Si2183& chip, const std::vector<uint8_t>& frame) {
    return str(answerTo(chip, frame, 1));
}
// A chip on its own with a clock, running its firmware, or in its boot loader.
void ready(Si2183& chip, bool bootLoader = false) {
    // A lone chip has no tuner to feed it, so the clock input is stubbed to say that a clock is
    // present.
    chip.setClockInput([] { return true; });
    chip.startForTest();
    // startForTest() leaves the firmware running. A POWER_UP then takes the chip back to its boot
    // loader.
    if (bootLoader) answerTo(chip, hx(kPowerUp), 1);
    chip.clearCommands();
}

TEST(Si2183, EveryCommandIsAcceptedAtItsLengthOnlyAndAnsweredAtItsLength) {
    // Keeps the table complete by count: adding or dropping a row fails the build until the number
    // is changed too.
    static_assert(sizeof kLengths / sizeof kLengths[0] == 57, "all commands");
    for (const LengthCase& c : kLengths) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = hx(c.head);
        // Pads the head with zeros up to the frame's length. A head that is already the whole
        // frame stays as it is.
        frame.resize(c.length, 0);
        Si2183 chip;
        // EXIT_BOOTLOADER is refused by running firmware, so its row alone needs the boot loader.
        ready(chip, std::string(c.name) == "EXIT_BOOTLOADER");
        // The status byte with CTS, fields of the response length, then 0xFF.
        const size_t driven = c.response > 0 ? c.response : 1;
        const std::vector<uint8_t> answer = answerTo(chip, frame, driven + 1);
        // POWER_DOWN is written only and leaves the chip asleep, with no CTS.
        EXPECT_EQ(answer[0], std::string(c.name) == "POWER_DOWN" ? 0x00 : 0x80);
        // Leaves out the extra byte at the end. No FF before it and an FF in it together fix the
        // answer's length exactly.
        EXPECT_EQ(std::count(answer.begin(), answer.end() - 1, 0xFF), 0);
        EXPECT_EQ(answer[driven], 0xFF);
        ASSERT_EQ(chip.commands().size(), 1u);
        EXPECT_STREQ(Si2183::commandName(chip.commands()[0].command), c.name);

        std::vector<uint8_t> longer = frame;
        longer.push_back(0);
        Si2183 fresh;
        // Running firmware on purpose: a boot loader would take the wrong length as a patch record
        // and answer 80.
        ready(fresh);
        EXPECT_EQ(statusAfter(fresh, longer), "C0");
        // Skipped where the head is the whole frame, since cutting it would damage the code and
        // not just the length. I2C_PASSTHROUGH, with a head of 2 and a length of 3, is still tried
        // as "C0 0D".
        if (c.length > hx(c.head).size()) {
            const std::vector<uint8_t> shorter(frame.begin(), frame.end() - 1);
            EXPECT_EQ(statusAfter(fresh, shorter), "C0");
        }
    }
}

// ---------------------------------------------------------------- refusals

struct RefusalCase {
    const char* what;
    const char* frame;
    size_t responseLength;
    const char* first;  // the poll's read
    // Status, cause, then the first byte of the refused frame; past these three the bus reads FF.
    const char* debug;  // the seven-byte read after it
};

// The cause tells the reasons apart: 01 for an unknown code, 02 for a wrong length, 03 for an
// unknown property. The refused frame is answered at the length its command has, with zeros after
// the status.
const RefusalCase kRefusals[] = {
    {"DD_STATUS without its flag", "87", 8, "C0 00 00 00 00 00 00 00", "C0 02 87 FF FF FF FF"},
    {"restart of two bytes", "85 00", 1, "C0", "C0 02 85 FF FF FF FF"},
    {"POWER_UP cut short", "C0 06 01", 1, "C0", "C0 02 C0 FF FF FF FF"},
    {"0xC0 without sub-code", "C0", 1, "C0", "C0 02 C0 FF FF FF FF"},
    {"unknown code", "FF 00", 1, "C0", "C0 01 FF FF FF FF FF"},
    {"unknown property", "14 00 11 10 00 00", 4, "C0 00 00 00", "C0 03 14 FF FF FF FF"},
};

TEST_F(Si2183Board, RefusedFramesAnswerErrThenTheirCause) {
    // The rows share one chip without a restart, so they also show that a refusal does not block
    // the next frame.
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(send(kA, c.frame));
        EXPECT_EQ(poll(kA, c.responseLength), c.first);
        EXPECT_EQ(poll(kA, 7), c.debug);
        EXPECT_TRUE(a.commands().back().refused);
    }
    EXPECT_TRUE(a.propertyLog().empty());
}

// ---------------------------------------------------------------- CTS

TEST_F(Si2183Board, CtsComesAfterTheGivenNumberOfReads) {
    struct Case {
        unsigned after;
        uint8_t flags;
        const char* busy;   // reads before CTS
        const char* ready;  // the read with CTS
    };
    // With 6, six reads give zeros and the seventh has CTS and data. In the last row the flags 03
    // are there before CTS, so the status byte goes from 03 to 83 while the data bytes stay 0
    // until then.
    const Case cases[] = {
        {0, 0, "", "80 00 01"},
        {1, 0, "00 00 00", "80 00 01"},
        {6, 0, "00 00 00", "80 00 01"},
        {2, 0x03, "03 00 00", "83 00 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        a.setCtsAfter(c.after);
        a.setStatusFlags(c.flags);
        ASSERT_TRUE(send(kA, "82 01"));
        for (unsigned i = 0; i < c.after; ++i) ASSERT_EQ(poll(kA, 3), c.busy) << "read " << i;
        EXPECT_EQ(poll(kA, 3), c.ready);
        // The read that brought CTS counts as well, hence one more than the delay.
        EXPECT_EQ(a.readsSinceCommand(), c.after + 1);
    }
}

TEST_F(Si2183Board, NoCtsCostsEveryReadOfThePoll) {
    // Applies to chip A alone; B on the same bus keeps its immediate CTS, which the end of the
    // test relies on.
    a.setCtsAfter(Si2183::kNever);
    ASSERT_TRUE(send(kA, "87 01"));
    const uint64_t before = a.reads();
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(poll(kA, 1), "00") << "read " << i;
    // Each one-byte poll counts as one read, with nothing merged or skipped, so reads can stand
    // for the cost of a driver's wait.
    EXPECT_EQ(a.reads() - before, 1500u);
    EXPECT_EQ(a.readsSinceCommand(), 1500u);
    // The other chip on the bus is not held up.
    ASSERT_TRUE(send(kB, "87 01"));
    EXPECT_EQ(poll(kB, 8), ctsZeros(8));
}

TEST_F(Si2183Board, ErrShowsWithCtsAndTheDebugReadFollows) {
    a.setCtsAfter(2);
    a.fault(Cmd::DD_STATUS, Si2183::Fault::Err);
    ASSERT_TRUE(send(kA, "87 01"));
    EXPECT_EQ(poll(kA, 8), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(poll(kA, 8), "00 00 00 00 00 00 00 00");
    // ERR is not shown early: two reads look busy, and the third carries CTS and ERR together.
    EXPECT_EQ(poll(kA, 8), "C0 00 00 00 00 00 00 00");
    // Cause 04 marks an ERR that was injected. The debug read comes at once and does not wait for
    // two reads again.
    EXPECT_EQ(poll(kA, 7), "C0 04 87 FF FF FF FF");
    a.setCtsAfter(0);
    ASSERT_TRUE(send(kA, "82 01"));  // other commands unaffected
    EXPECT_EQ(poll(kA, 3), "80 00 01");
}

// ---------------------------------------------------------------- fault hooks

TEST_F(Si2183Board, FaultHooksHitTheChosenCommandOnly) {
    using F = Si2183::Fault;
    struct Case {
        const char* what;
        // Run after the restart, so the boot frames do not meet the fault.
        std::function<void(Si2183&)> arm;
        const char* frame;
        bool written;       // the bus write completes
        const char* first;  // the first poll of four bytes ("" when not read)
        // Tells whether the write took effect: 0x2000 if it did, the reset word 0xFF00 if it did
        // not.
        uint16_t word;      // 0x1007 afterwards
    };
    // NoCts is the odd one out: the answer is missing, yet the word is stored. A normal answer is
    // 80 00 00 FF, where the last two bytes are the old word 0xFF00, low byte first.
    const Case cases[] = {
        {"NACK", [](Si2183& c) { c.fault(Cmd::SET_PROPERTY, F::Nack); }, "14 00 07 10 00 20", false,
         "", 0xFF00},
        {"no CTS", [](Si2183& c) { c.fault(Cmd::SET_PROPERTY, F::NoCts); }, "14 00 07 10 00 20",
         true, "00 00 00 00", 0x2000},
        {"ERR", [](Si2183& c) { c.fault(Cmd::SET_PROPERTY, F::Err); }, "14 00 07 10 00 20", true,
         "C0 00 00 00", 0xFF00},
        {"ERR on this property", [](Si2183& c) { c.faultProperty(0x1007, F::Err); },
         "14 00 07 10 00 20", true, "C0 00 00 00", 0xFF00},
        {"ERR on another property", [](Si2183& c) { c.faultProperty(0x1008, F::Err); },
         "14 00 07 10 00 20", true, "80 00 00 FF", 0x2000},
        {"ERR on another command", [](Si2183& c) { c.fault(Cmd::GET_PROPERTY, F::Err); },
         "14 00 07 10 00 20", true, "80 00 00 FF", 0x2000},
        {"ERR on any frame", [](Si2183& c) { c.fault(F::Err); }, "14 00 07 10 00 20", true,
         "C0 00 00 00", 0xFF00},
        {"NACK of the address", [](Si2183& c) { c.nack(); }, "14 00 07 10 00 20", false, "",
         0xFF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The order matters: an ERR on any frame left from the previous row would break the boot
        // inside restart().
        a.clearFaults();
        restart(a);
        c.arm(a);
        EXPECT_EQ(send(kA, c.frame), c.written);
        if (*c.first) {
            EXPECT_EQ(poll(kA, 4), c.first);
        }
        EXPECT_EQ(a.property(0x1007), c.word);
        // Channel B on the same bus answers as ever.
        ASSERT_TRUE(send(kB, "82 01"));
        EXPECT_EQ(poll(kB, 3), "80 00 01");
    }
}

TEST_F(Si2183Board, AFaultGivenForSomeTimesWearsOff) {
    a.fault(Cmd::DD_BER, Si2183::Fault::Err, 2);
    // The NACK is met first and the frame does not reach the command stage, so both ERRs are still
    // left: the writes go NACK, ERR, ERR, normal.
    a.nack(1);
    EXPECT_FALSE(send(kA, "82 01"));
    for (const char* expected : {"C0 00 00", "C0 00 00", "80 00 01"}) {
        ASSERT_TRUE(send(kA, "82 01"));
        EXPECT_EQ(poll(kA, 3), expected);
    }
}

// ---------------------------------------------------------------- properties

struct PropertyWord {
    uint16_t code;
    uint16_t word;
};
// The chip's reset words.
const PropertyWord kResetWords[] = {
    {0x0302, 0x0300}, {0x0303, 0x0000}, {0x0304, 0x0000}, {0x0305, 0x0000}, {0x0306, 0x0000},
    {0x0307, 0x0201}, {0x0308, 0x0000}, {0x0309, 0x0000}, {0x030A, 0x0032}, {0x0401, 0x0000},
    {0x1001, 0x0006}, {0x1002, 0x0015}, {0x1003, 0x0017}, {0x1004, 0x0015}, {0x1005, 0x00A1},
    {0x1006, 0x0000}, {0x1007, 0xFF00}, {0x1008, 0x1FFF}, {0x1009, 0x14D3}, {0x100A, 0x0028},
    {0x100B, 0x1388}, {0x100C, 0x0013}, {0x100D, 0x02D0}, {0x100E, 0x55F0}, {0x100F, 0x0001},
    {0x1010, 0x0000}, {0x1012, 0x0FFF}, {0x1014, 0x0000}, {0x1015, 0x04D3}, {0x1016, 0x0FF3},
    {0x1017, 0x0000}, {0x1018, 0x0FFF}, {0x1019, 0x38D6}, {0x1101, 0x0000}, {0x1102, 0x1AF4},
    {0x1103, 0x0064}, {0x1104, 0x0070}, {0x1201, 0x0000}, {0x1202, 0x0226}, {0x1203, 0x0082},
    {0x1301, 0x0226}, {0x1302, 0x1101}, {0x1303, 0x0082}, {0x1304, 0x0000}, {0x1401, 0x6B6C},
    {0x1402, 0x0FA0}, {0x1403, 0x0068}, {0x1501, 0x6B6C}, {0x1502, 0x0FA0}, {0x1503, 0x0068},
    {0x1601, 0x0000}, {0x1602, 0x14F1}, {0x1603, 0x0064}, {0x1604, 0x0070}, {0x1701, 0x0226},
    {0x1702, 0x0082}, {0x1801, 0x0226}, {0x1802, 0x0082}, {0x1803, 0x0000}, {0x1804, 0x0000},
};

TEST_F(Si2183Board, PropertiesStartAtTheirResetWords) {
    for (const PropertyWord& p : kResetWords) {
        SCOPED_TRACE(p.code);
        EXPECT_EQ(a.property(p.code), p.word);
        EXPECT_EQ(Si2183::resetValue(p.code), p.word);
        char frame[32];
        // Code and word are split low byte first: 0x1007 is asked for as "15 00 07 10" and its
        // 0xFF00 is answered as "80 00 00 FF".
        std::snprintf(frame, sizeof frame, "15 00 %02X %02X", p.code & 0xFF, p.code >> 8);
        ASSERT_TRUE(send(kA, frame));
        char answer[16];
        std::snprintf(answer, sizeof answer, "80 00 %02X %02X", p.word & 0xFF, p.word >> 8);
        EXPECT_EQ(poll(kA, 4), answer);
    }
    // Codes just outside the known ranges and in the gaps within them. They must give no value,
    // which is not the same as a word of 0.
    for (uint16_t unknown : {0x0301, 0x030B, 0x1000, 0x1011, 0x1013, 0x101A, 0x1805})
        EXPECT_FALSE(a.property(unknown).has_value()) << unknown;
}

TEST_F(Si2183Board, PropertyWritesAreStoredAndLoggedInOrderWithTheirTime) {
    ASSERT_TRUE(send(kA, "14 00 03 10 16 00"));
    rig.port.advance(3 * kMs);
    ASSERT_TRUE(send(kA, "14 00 07 10 00 20"));
    ASSERT_TRUE(send(kA, "14 00 11 10 34 12"));  // unknown: refused, not logged
    ASSERT_TRUE(send(kA, "14 00 03 10 16 00"));  // the same word again is a write again
    ASSERT_TRUE(send(kB, "14 00 0A 10 78 04"));

    const auto& log = a.propertyLog();
    // Two writes of 0x1003 and one of 0x1007. The refused 0x1011 and the write to chip B are not
    // in A's log.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].code, 0x1003);
    EXPECT_EQ(log[0].value, 0x0016);
    EXPECT_EQ(log[1].code, 0x1007);
    EXPECT_EQ(log[1].value, 0x2000);
    EXPECT_EQ(log[2].code, 0x1003);
    // A lower bound and not an exact time, so the check does not depend on how long a transfer
    // takes on the board's clock.
    EXPECT_GE(log[1].time, log[0].time + 3 * kMs);
    EXPECT_GE(log[2].time, log[1].time);
    EXPECT_EQ(a.property(0x1003), 0x0016);
    EXPECT_EQ(a.property(0x1007), 0x2000);
    EXPECT_EQ(a.property(0x100A), 0x0028);
    EXPECT_EQ(b.property(0x100A), 0x0478);
    ASSERT_EQ(b.propertyLog().size(), 1u);
    ASSERT_TRUE(send(kA, "15 00 07 10"));
    EXPECT_EQ(poll(kA, 4), "80 00 00 20");
}

// ---------------------------------------------------------------- passthrough

TEST_F(Si2183Board, PassthroughRoutesTheTunerAddressOnlyWhileOpen) {
    TestChip tunerA, tunerB, tunerH;
    a.attachTuner(&tunerA);
    b.attachTuner(&tunerB);
    rig.board.demod(7).attachTuner(&tunerH);
    // The gates keep their state from row to row, so a row's reach flags depend on the rows above
    // it.
    struct Step {
        unsigned master;
        uint8_t address;
        const char* frame;  // to the demodulator when address is one
        bool reachA, reachB, reachH;
    };
    const Step steps[] = {
        {0, 0, nullptr, false, false, false},
        {0, kA, "C0 0D 01", true, false, false},
        {0, kB, "C0 0D 03", true, true, false},  // bits 1-7 leave the gate alone
        {0, kA, "C0 0D 00", false, true, false},
        {0, kA, "C0 0D 01 00", false, true, false},  // refused: wrong length
        {3, kB, "C0 0D 01", false, true, true},
        {0, kB, "C0 0D 00", false, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.frame ? s.frame : "closed");
        if (s.frame) {
            // Sent before the transcripts are cleared, so they hold the probes of this row alone.
            ASSERT_TRUE(send(s.address, s.frame, s.master));
        }
        tunerA.transcript.clear();
        tunerB.transcript.clear();
        tunerH.transcript.clear();
        EXPECT_EQ(send(kTunerA, "12 34"), s.reachA);
        EXPECT_EQ(poll(kTunerA, 2), s.reachA ? "30 31" : "");
        EXPECT_EQ(send(kTunerB, "56"), s.reachB);
        // The same address on master 3. B and H must not answer for each other.
        EXPECT_EQ(send(kTunerB, "78", 3), s.reachH);
        EXPECT_EQ(joined(tunerA.transcript), s.reachA ? "W 12 34 | R 30 31" : "");
        EXPECT_EQ(joined(tunerB.transcript), s.reachB ? "W 56" : "");
        EXPECT_EQ(joined(tunerH.transcript), s.reachH ? "W 78" : "");
        EXPECT_EQ(a.passthroughOpen(), s.reachA);
    }
}

TEST_F(Si2183Board, APassthroughFrameRefusedWithErrLeavesTheGateShut) {
    TestChip tuner;
    a.attachTuner(&tuner);
    // Good for one frame: the first opening frame is refused, and the same one sent again opens
    // the gate.
    a.fault(Cmd::I2C_PASSTHROUGH, Si2183::Fault::Err, 1);
    // The write succeeds in spite of the ERR, so a driver that does not poll would not notice that
    // the gate is shut.
    ASSERT_TRUE(send(kA, "C0 0D 01"));
    EXPECT_FALSE(send(kTunerA, "12"));
    ASSERT_TRUE(send(kA, "C0 0D 01"));
    EXPECT_TRUE(send(kTunerA, "12"));
    // Without a tuner behind it the open gate answers nothing.
    a.attachTuner(nullptr);
    // The gate is open and the address still gets a NACK, because nothing sits behind it.
    EXPECT_FALSE(send(kTunerA, "12"));
}

// ---------------------------------------------------------------- reset line

TEST_F(Si2183Board, PairResetReturnsBothChipsToPowerOnAndSparesTheOtherPairs) {
    TestChip tuner;
    a.attachTuner(&tuner);
    Si2183& c = rig.board.demod(2);  // channel C, master 1
    // Channel C was not started by SetUp, and this brings it to running firmware without a tuner
    // clock.
    c.startForTest();
    ASSERT_TRUE(send(kA, "14 00 0A 10 78 04"));
    ASSERT_TRUE(send(kA, "C0 0D 01"));
    // Leaves A in its boot loader with the property, the open gate and a PART_INFO answer in
    // place, so the reset has four things to undo.
    ASSERT_TRUE(send(kA, "C0 06 08 0F 00 20 20 01"));  // resume: properties kept
    ASSERT_TRUE(send(kA, "02"));                       // PART_INFO left pending
    ASSERT_TRUE(send(kB, "14 00 01 10 16 00"));
    ASSERT_TRUE(send(0xC8, "14 00 0A 10 78 04", 1));
    ASSERT_TRUE(send(kTunerA, "12"));

    ASSERT_EQ(a.state(), Si2183::State::BootLoader);
    ASSERT_EQ(a.property(0x100A), 0x0478);

    // One register bit holds both chips of pair 0. They drop off the bus, and A's tuner goes out
    // of reach with them.
    rig.wr(vqx::reg::DEMOD_RESET(0), 0);
    EXPECT_EQ(a.state(), Si2183::State::Reset);
    EXPECT_EQ(b.state(), Si2183::State::Reset);
    EXPECT_FALSE(send(kA, "82 01"));
    EXPECT_EQ(poll(kB, 1), "");
    EXPECT_FALSE(send(kTunerA, "12"));

    rig.wr(vqx::reg::DEMOD_RESET(0), 1);
    // Release leads to Off and not back to the earlier state: clock and POWER_UP are needed again.
    EXPECT_EQ(a.state(), Si2183::State::Off);
    EXPECT_FALSE(a.passthroughOpen());
    EXPECT_FALSE(send(kTunerA, "12"));
    EXPECT_EQ(a.property(0x100A), 0x0028);
    EXPECT_EQ(b.property(0x1001), 0x0006);
    // One status byte without CTS, then the undriven bus.
    EXPECT_EQ(poll(kA, 2), "00 FF");        // the PART_INFO response is gone, nothing runs
    EXPECT_EQ(a.propertyLog().size(), 1u);  // the log outlives the reset

    // Channel C hangs on another pair's line and keeps both its firmware and its property.
    EXPECT_EQ(c.state(), Si2183::State::Running);
    EXPECT_EQ(c.property(0x100A), 0x0478);
}

TEST(Si2183, ChipsOfABoardHeldInResetAnswerOnlyOnceReleased) {
    vqx::BoardConfig held;
    // A zero bit holds a pair in reset, so with 0 the board starts with all four pairs held.
    held.demodResetInitial = 0;
    Rig rig(held);
    vqx::Board& board = rig.board;
    for (unsigned ch = 0; ch < vqx::Board::kChannels; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(board.demod(ch).state(), Si2183::State::Reset);
        // Two channels share a master, hence ch / 2: channels 6 and 7 are on master 3. Address
        // routing is in place even while the chips are in reset.
        EXPECT_EQ(board.i2cDevice(ch / 2, vqx::Board::demodAddress(ch)), &board.demod(ch));
        EXPECT_EQ(board.i2cDevice(ch / 2, vqx::Board::tunerAddress(ch)),
                  &board.demod(ch).tunerGate());
        EXPECT_EQ(board.demod(ch).tuner(), &board.tuner(ch));
    }
    EXPECT_FALSE(rig.i2cWrite(3, 0xCE, {0x82, 0x01}));
    // Releases channels 6 and 7 together; channel 5, in the next pair down, stays held.
    rig.wr(vqx::reg::DEMOD_RESET(3), 1);
    EXPECT_TRUE(rig.i2cWrite(3, 0xCE, {0x82, 0x01}));
    // One command: the frame sent while the chip was held got a NACK and was not logged.
    EXPECT_EQ(board.demod(7).commands().size(), 1u);
    EXPECT_EQ(board.demod(6).state(), Si2183::State::Off);
    EXPECT_EQ(board.demod(5).state(), Si2183::State::Reset);
}

// ---------------------------------------------------------------- two chips, one bus

TEST_F(Si2183Board, InterleavedExchangesOfOneBusKeepTheirOwnResponses) {
    // Chip B gets other values so that an answer from the wrong chip cannot pass. Part 82 is 0x52,
    // and GET_REV byte 9 holds the die above the revision: die 1, chiprev 3 give 0x13.
    Si2183::Part other;
    other.part = 82;
    other.chiprev = 3;
    other.mcmDie = 1;
    other.fwBuild = 2;
    b.setPart(other);
    // Seven bytes: the chip puts the status byte in front, which makes the eight of DD_STATUS.
    a.setResponse(Cmd::DD_STATUS, hx("00 04 07 10 00 20 00"));
    b.setCtsAfter(1);

    ASSERT_TRUE(send(kA, "02"));
    ASSERT_TRUE(send(kB, "11"));
    EXPECT_EQ(poll(kB, 13), "00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(poll(kA, 14), "80 02 53 36 30 01 00 00 00 00 00 00 02 00");
    ASSERT_TRUE(send(kA, "87 01"));
    // B's answer was pending while A was read and given a new command. A buffer shared between the
    // chips would show here.
    EXPECT_EQ(poll(kB, 13), "80 52 36 30 00 00 36 30 02 13 00 00 00");
    ASSERT_TRUE(send(kB, "87 01"));
    EXPECT_EQ(poll(kA, 8), "80 00 04 07 10 00 20 00");
    EXPECT_EQ(poll(kB, 8), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(poll(kB, 8), ctsZeros(8));
    // Back to the default answer with its zero fields.
    a.clearResponses();
    ASSERT_TRUE(send(kA, "87 01"));
    EXPECT_EQ(poll(kA, 8), ctsZeros(8));
}

}  // namespace
}  // namespace vqxtest
