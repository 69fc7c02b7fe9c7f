// The command line against the driver image and the simulated board, run
// as a user runs it: the default capture locks, captures and summarises a
// stream ffprobe reads; every channel of a DVB-C board locks and its
// capture is the multiplex's stream byte for byte; the board access
// commands reach the EEPROM, the I2C buses and the flash, the bus log shows
// their transfers, and what they write is there in the next run.
#include <board/ts_source.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "cli_support.h"

namespace {

using namespace clitest;

// A plain substring test, so the text around a match is ignored and each pattern has to be
// specific enough by itself: "channel 2: not locked" does not contain "channel 2: locked".
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Keeps the order of the output and returns a line once however often it contains the part, so the
// size of the result is a count of lines, not of matches.
std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (has(line, part)) out.push_back(line);
    return out;
}

TEST(CommandLineRun, TheDefaultCaptureLocksAndPlaysInFfprobe) {
    Scratch scratch;
    // With no arguments at all the program picks its own output name, and capture.ts lands in the
    // scratch directory because runIn starts the child there.
    Outcome r = vqx7305(scratch.dir(), {});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "channel 1: locked")) << r.out;
    EXPECT_TRUE(has(r.out, "rule violations: 0")) << r.out;
    EXPECT_TRUE(has(r.err, "capturing: 3.0 / 3.0 s")) << r.err;
    const std::string capture = slurp(scratch.path("capture.ts"));
    // An empty file would pass the remainder check that follows, since 0 leaves no remainder.
    ASSERT_GT(capture.size(), 0u);
    // 2 * 48128 is 96256 bytes, or 512 packets of 188, so whole frames also make the divisions by
    // 188 and 96256 in the later checks exact.
    EXPECT_EQ(capture.size() % (2 * 48128), 0u) << "whole frames";
    EXPECT_TRUE(has(r.out, "capture.ts: " + std::to_string(capture.size()) + " bytes, " +
                               std::to_string(capture.size() / 188) + " packets"))
        << r.out;
    EXPECT_TRUE(has(r.out, "  frames received: " + std::to_string(capture.size() / 96256)))
        << r.out;
    EXPECT_TRUE(has(r.out, "  blocks dropped: 0")) << r.out;

    // The name has no slash, so ffprobe is looked up on PATH; where it is not installed the exit
    // code is not 0 and the test fails instead of being skipped.
    Outcome probe = runIn(
        scratch.dir(), "ffprobe",
        {"-v", "error", "-show_entries", "stream=codec_type", "-of", "default=nw=1", "capture.ts"});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    // At "-v error" ffprobe writes only errors to stderr, so a single complaint about the stream
    // fails this even when it exits with 0.
    EXPECT_EQ(probe.err, "");
    EXPECT_TRUE(has(probe.out, "codec_type=video")) << probe.out;
    EXPECT_TRUE(has(probe.out, "codec_type=audio")) << probe.out;
}

TEST(CommandLineRun, EveryChannelOfACableBoardLocksAndCapturesItsMultiplexByteForByte) {
    Scratch scratch;
    Outcome r = vqx7305(scratch.dir(), {"tune", "--all", "--tuner-type", "dvbc", "--seconds", "0.5",
                                        "--output", "ch.ts"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "tuner type: dvbc (was dvbt)")) << r.out;
    for (unsigned channel = 1; channel <= 8; ++channel) {
        SCOPED_TRACE(channel);
        EXPECT_TRUE(has(r.out, "channel " + std::to_string(channel) + ": locked")) << r.out;
        const std::string bytes = slurp(scratch.path("ch-" + std::to_string(channel) + ".ts"));
        // At least one whole frame is required, because a missing or empty file reads as an empty
        // string and would equal an empty expectation.
        ASSERT_GE(bytes.size(), 96256u);
        // The built-in DVB-C multiplex's numbered stream as this channel
        // receives it, from its first packet.
        vqx::GeneratedTs onAir(0x300, uint8_t(channel - 1));
        // Sized from the capture, so the comparison covers every captured byte without fixing how
        // much half a second yields.
        std::string expected(bytes.size(), '\0');
        onAir.read(reinterpret_cast<uint8_t*>(expected.data()), expected.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print two binary streams.
        EXPECT_TRUE(bytes == expected);
    }
    // One summary line per channel: a channel that dropped blocks, or has no summary, brings the
    // count below 8.
    EXPECT_EQ(linesWith(r.out, "  blocks dropped: 0").size(), 8u) << r.out;
    EXPECT_TRUE(has(r.out, "rule violations: 0")) << r.out;
}

TEST(CommandLineRun, AChannelThatDoesNotLockExitsWithOne) {
    Scratch scratch;
    Outcome r = vqx7305(scratch.dir(),
                        {"tune", "--channel", "2", "--frequency", "602000", "--seconds", "0.1"});
    // Exit code 1 is a run that started and failed; bad command lines, bad files and bad driver
    // images have 2, 3 and 4 in cli_test.cpp.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "channel 2: not locked")) << r.out;
    EXPECT_TRUE(has(r.err, "vqx7305: channel 2 did not lock")) << r.err;
}

TEST(CommandLineRun, StatusReportsTheSignalAndTheT2PlpList) {
    Scratch scratch;
    Outcome r = vqx7305(scratch.dir(), {"status", "--channel", "4", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The JSON is matched as text, so field order and spacing count. This pattern stops after
    // "locked", leaving later fields free, while the closing bracket in the next one limits the
    // list to three entries.
    EXPECT_TRUE(has(r.out,
                    "{\"channel\": 4, \"tuner_type\": \"dvbt\", \"frequency_khz\": 498000, "
                    "\"present\": true, \"locked\": true"))
        << r.out;
    // The built-in DVB-T2 multiplex's three data PLPs, ids 0 to 2.
    EXPECT_TRUE(has(r.out,
                    "\"plps\": [{\"index\": 0, \"type\": 1, \"id\": 0}, "
                    "{\"index\": 1, \"type\": 1}, {\"index\": 2, \"type\": 2}]"))
        << r.out;
}

TEST(CommandLineRun, BoardAccessReachesTheEepromBusesAndFlashAndPersists) {
    Scratch scratch;
    // Each call below is a new process, so a value one run sets can reach the next only through
    // this file or the flash file.
    const std::string eeprom = "--eeprom=" + scratch.path("board.eeprom");
    const std::string flash = "--flash=" + scratch.path("board.flash");

    // The image file does not exist yet in the fresh directory, so this run shows the address the
    // board starts with.
    Outcome r = vqx7305(scratch.dir(), {"--bus-log", eeprom, "mac", "--channel", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "channel 3: MAC address 02:56:51:73:05:03")) << r.out;
    r = vqx7305(scratch.dir(), {eeprom, "mac", "--channel", "3", "--set", "0a:0b:0c:0d:0e:0f"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = vqx7305(scratch.dir(), {eeprom, "mac", "--channel", "3"});
    EXPECT_TRUE(has(r.out, "channel 3: MAC address 0a:0b:0c:0d:0e:0f")) << r.out;

    r = vqx7305(scratch.dir(), {eeprom, "tuner-type", "--set", "isdbt"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "tuner type: isdbt (was dvbt)")) << r.out;
    r = vqx7305(scratch.dir(), {eeprom, "tuner-type"});
    EXPECT_TRUE(has(r.out, "tuner type: isdbt")) << r.out;

    // The EEPROM's MAC bytes of channel 3 through a raw transfer on channel
    // 1's bus: the word address written, then six bytes read.
    r = vqx7305(scratch.dir(), {"--bus-log", eeprom, "i2c", "--channel", "1", "--address", "0xA0",
                                "--write", "30", "--read", "6"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "i2c: read from 0xA0: 0a 0b 0c 0d 0e 0f")) << r.out;
    // Exactly one line: a repeated transfer, or the same one made elsewhere in the run, would fail
    // the test.
    EXPECT_EQ(linesWith(r.out, " 0x4000 0xa0 W 30").size(), 1u) << r.out;
    EXPECT_EQ(linesWith(r.out, " 0x4000 0xa0 R 0a 0b 0c 0d 0e 0f").size(), 1u) << r.out;

    // Channel 5's filter reaches the bus at 0x5000; nothing answers at 0x10.
    r = vqx7305(scratch.dir(),
                {"--bus-log", "i2c", "--channel", "5", "--address", "0x10", "--write", "00"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "vqx7305: i2c: the write to 0x10 failed")) << r.err;
    // Only the presence of a refused write is required here, so more than one attempt is accepted.
    EXPECT_FALSE(linesWith(r.out, " 0x5000 0x10 W 00 nack").empty()) << r.out;

    r = vqx7305(scratch.dir(), {flash, "flash", "id"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "flash: JEDEC id a5 20 14 (1024 KiB)")) << r.out;
    // Programming flash can only clear bits, so the pages must be erased before the write for the
    // file's bytes to read back unchanged.
    r = vqx7305(scratch.dir(), {flash, "flash", "erase"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string page(300, '\0');
    // The value wraps after 255, so the 300 bytes are 00 to ff and then 00 to 2b; from 0x1000 they
    // fill one 256-byte page and 44 bytes of the next.
    for (size_t i = 0; i < page.size(); ++i) page[i] = char(i);
    spit(scratch.path("page.bin"), page);
    r = vqx7305(scratch.dir(), {flash, "--bus-log", "flash", "write", "0x1000", "page.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "flash: wrote 300 bytes in 2 page(s) at 0x001000")) << r.out;
    EXPECT_FALSE(linesWith(r.out, "mmio ").empty()) << "the SPI master's registers";
    // 0x1104 is offset 260 in the file, where the pattern has wrapped to 04; the four bytes 04 05
    // 06 07 form the word 0x07060504, lowest address in the lowest byte.
    r = vqx7305(scratch.dir(), {flash, "flash", "read", "0x1104"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Page bytes 0x104 to 0x107 of the file's second page.
    EXPECT_TRUE(has(r.out, "flash 0x001104: 0x07060504 (bytes 04 05 06 07)")) << r.out;
    const std::string saved = slurp(scratch.path("board.flash"));
    // Checked first because substr throws when it starts past the end; 1 << 20 bytes is the 1024
    // KiB that "flash id" printed.
    ASSERT_EQ(saved.size(), 1u << 20);
    EXPECT_EQ(saved.substr(0x1000, 300), page);
    // The byte just after the data is still erased, so the partly filled second page was not
    // padded with another value.
    EXPECT_EQ(saved[0x1000 + 300], '\xff');
}

TEST(CommandLineRun, ItFindsItsDriverFromAnyDirectoryAndThroughPath) {
    Scratch scratch;
    ASSERT_EQ(mkdir(scratch.path("bin").c_str(), 0700), 0);
    // The link has another name and is alone in its directory, so the driver cannot be found
    // beside the link or by the name typed. Its target must be an absolute path, as a relative one
    // would be resolved from bin.
    ASSERT_EQ(symlink(VQX7305_PROGRAM, scratch.path("bin/tv").c_str()), 0);
    const char* old = getenv("PATH");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    // Changed in the test process itself, because posix_spawnp searches the caller's PATH and the
    // child inherits it through environ.
    setenv("PATH", (scratch.path("bin") + ":" + saved).c_str(), 1);
    Outcome r = runIn(scratch.dir(), "tv", {"tuner-type"});
    // Put back before the checks, so that later tests in this process search the earlier PATH
    // whatever the outcome.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "tuner type: dvbt")) << r.out;
}

}  // namespace
