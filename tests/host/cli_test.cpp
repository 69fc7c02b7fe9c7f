// The command line's refusals: each bad command line, file or driver image
// gets one line naming what is wrong and its exit code, before any board
// work; --help succeeds. Then the output naming of --all and the capture
// analyser over streams with known faults.
#include <host/app.h>

#include <board/ts_source.h>

#include "cli_support.h"

namespace {

using namespace clitest;

struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;  // in the one line on stderr
};

TEST(CommandLine, BadCommandLinesAndFilesGetOneLineAndTheirExitCode) {
    Scratch scratch;
    ASSERT_FALSE(scratch.dir().empty());
    spit(scratch.path("short.eeprom"), std::string(10, '\xff'));
    spit(scratch.path("not-an-image.so"), "plain text\n");
    spit(scratch.path("air.toml"),
         "[[multiplex]]\nstandard = \"dvb-t\"\nfrequency = 474000000\npid = 8192\n");
    spit(scratch.path("page.bin"), std::string(256, '\0'));
    const Case cases[] = {
        {{"--bogus"}, 2, "--bogus"},
        {{"frobnicate"}, 2, "frobnicate"},
        {{"tune", "--channel", "9"}, 2, "--channel"},
        {{"tune", "--channel", "2", "--all"}, 2, "excludes"},
        {{"tune", "--tuner-type", "dvbs2"}, 2, "--tuner-type"},
        {{"tune", "--bandwidth", "9"}, 2, "--bandwidth"},
        {{"tune", "--frequency", "474"}, 2, "--frequency"},
        {{"tune", "--seconds", "0"}, 2, "--seconds"},
        {{"tune", "--modulation", "qam1024"}, 2, "--modulation"},
        {{"status", "--plp", "256"}, 2, "--plp"},
        {{"--output", "x.ts", "tune"}, 2, "--output"},
        {{"--debug-level", "7"}, 2, "--debug-level"},
        {{"mac"}, 2, "--channel"},
        {{"mac", "--channel", "1", "--set", "02:56:51"}, 2, "MAC address"},
        {{"tuner-type", "--set", "dvbs"}, 2, "--set"},
        {{"i2c", "--channel", "1", "--address", "0xA1", "--read", "2"}, 2, "bit 0"},
        {{"i2c", "--channel", "1", "--address", "0x1A0", "--read", "2"}, 2, "--address"},
        {{"i2c", "--channel", "1", "--address", "0xA0"}, 2, "--write, --read"},
        {{"i2c", "--channel", "1", "--address", "0xA0", "--write", "0g"}, 2, "--write"},
        {{"i2c", "--channel", "1", "--address", "0xA0", "--read", "129"}, 2, "--read"},
        {{"flash"}, 2, "subcommand"},
        {{"flash", "read", "0x1000000"}, 2, "24-bit"},
        {{"flash", "write", "0x80", "page.bin"}, 2, "256-byte page"},
        {{"--environment", "missing.toml"}, 3, "missing.toml"},
        {{"--environment", "air.toml"}, 3, "air.toml:4"},
        {{"--eeprom", "short.eeprom", "mac", "--channel", "1"}, 3, "256 bytes"},
        {{"--driver", "missing.so", "tuner-type"}, 4, "missing.so: No such file"},
        {{"--driver", "not-an-image.so", "tuner-type"}, 4, "not-an-image.so"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE("vqx7305" + line);
        Outcome r = vqx7305(scratch.dir(), c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("vqx7305: ", 0), 0u) << r.err;
        // Nothing of the refused work reached the verifier.
        EXPECT_EQ(r.out.find("rule violations: 1"), std::string::npos) << r.out;
    }
}

TEST(CommandLine, HelpPrintsTheUsageAndSucceeds) {
    Scratch scratch;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"tune", "--help"}, {"flash", "write", "--help"}}) {
        Outcome r = vqx7305(scratch.dir(), args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("Usage: vqx7305"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, AllNumbersEachChannelsFileBeforeItsExtension) {
    using vqxhost::app::numberedOutput;
    EXPECT_EQ(numberedOutput("ch.ts", 1), "ch-1.ts");
    EXPECT_EQ(numberedOutput("out/ch.ts", 8), "out/ch-8.ts");
    EXPECT_EQ(numberedOutput("capture", 3), "capture-3");
    EXPECT_EQ(numberedOutput("a.b/capture", 2), "a.b/capture-2");
    EXPECT_EQ(numberedOutput(".ts", 4), ".ts-4");
    EXPECT_EQ(numberedOutput("x.tar.ts", 5), "x.tar-5.ts");
}

// ---------------------------------------------------------------- analyser

std::vector<uint8_t> numberedStream(uint16_t pid, uint32_t first, size_t packets) {
    vqx::GeneratedTs source(pid, 0, first);
    std::vector<uint8_t> bytes(packets * vqxhost::app::kPacket);
    source.read(bytes.data(), bytes.size());
    return bytes;
}

TEST(CaptureSummary, CountsPacketsPidsContinuityAndDroppedBlocks) {
    using namespace vqxhost::app;
    // Two blocks, then two blocks lost, then one block; fed in odd pieces.
    std::vector<uint8_t> bytes = numberedStream(0x100, 0, 512);
    std::vector<uint8_t> later = numberedStream(0x100, 1024, 256);
    bytes.insert(bytes.end(), later.begin(), later.end());
    TsAnalyser a;
    for (size_t at = 0; at < bytes.size(); at += 1000)
        a.feed(bytes.data() + at, std::min<size_t>(1000, bytes.size() - at));
    TsSummary s = a.summary();
    EXPECT_EQ(s.bytes, bytes.size());
    EXPECT_EQ(s.packets, 768u);
    ASSERT_EQ(s.pids.size(), 1u);
    EXPECT_EQ(s.pids.at(0x100), 768u);
    // 512 packets lost keep the counter's sequence: only the numbers tell.
    EXPECT_EQ(s.continuityErrors, 0u);
    ASSERT_TRUE(s.blocksDropped.has_value());
    EXPECT_EQ(*s.blocksDropped, 2u);

    // One packet lost breaks the counter; a duplicate does not.
    std::vector<uint8_t> damaged = numberedStream(0x101, 0, 40);
    damaged.erase(damaged.begin() + 10 * kPacket, damaged.begin() + 11 * kPacket);
    damaged.insert(damaged.begin() + 20 * kPacket, damaged.begin() + 19 * kPacket,
                   damaged.begin() + 20 * kPacket);
    TsAnalyser b;
    b.feed(damaged.data(), damaged.size());
    s = b.summary();
    EXPECT_EQ(s.continuityErrors, 1u);
    // The repeat goes back in the numbering: not the stream as the board
    // plays it, so what was lost is not known.
    EXPECT_FALSE(s.blocksDropped.has_value());
}

TEST(CaptureSummary, FollowsARecordingThroughItsLoopAndLostBlocks) {
    using namespace vqxhost::app;
    // A recording of 300 packets on two PIDs, played from packet 100, looped,
    // with one block of 256 packets lost.
    std::vector<uint8_t> recording = numberedStream(0x200, 0, 300);
    for (size_t p = 0; p < 300; p += 3) recording[p * kPacket + 2] = 0x01;  // PID 0x201
    std::vector<uint8_t> played;
    auto packet = [&](size_t k) {
        const uint8_t* at = recording.data() + (k % 300) * kPacket;
        played.insert(played.end(), at, at + kPacket);
    };
    for (size_t k = 100; k < 500; ++k) packet(k);
    for (size_t k = 500 + 256; k < 1000; ++k) packet(k);
    TsAnalyser a;
    a.setReference(recording);
    a.feed(played.data(), played.size());
    TsSummary s = a.summary();
    EXPECT_EQ(s.packets, 644u);
    EXPECT_EQ(s.pids.size(), 2u);
    ASSERT_TRUE(s.blocksDropped.has_value());
    EXPECT_EQ(*s.blocksDropped, 1u);
    // A recording that repeats a run of packets, played from the repeat.
    std::vector<uint8_t> repeating = recording;
    std::copy(recording.begin(), recording.begin() + 10 * kPacket,
              repeating.begin() + 150 * kPacket);
    std::vector<uint8_t> fromRepeat(repeating.begin() + 150 * kPacket, repeating.end());
    fromRepeat.insert(fromRepeat.end(), repeating.begin(), repeating.begin() + 40 * kPacket);
    TsAnalyser r;
    r.setReference(repeating);
    r.feed(fromRepeat.data(), fromRepeat.size());
    ASSERT_TRUE(r.summary().blocksDropped.has_value());
    EXPECT_EQ(*r.summary().blocksDropped, 0u);
    // A packet that is not in the recording: no longer known.
    played[5 * kPacket + 100] ^= 0xFF;
    TsAnalyser b;
    b.setReference(recording);
    b.feed(played.data(), played.size());
    EXPECT_FALSE(b.summary().blocksDropped.has_value());
}

}  // namespace
