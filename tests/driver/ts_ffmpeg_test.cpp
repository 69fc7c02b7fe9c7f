// End to end with a real transport stream: a few seconds of video and audio
// made by ffmpeg, played by the board on one channel, captured from that
// channel's output pin byte for byte, and read back by ffprobe.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ts_support.h"

using namespace tstest;

namespace {

struct Shell {
    int status = -1;
    std::string output;  // stdout and stderr
};

Shell shell(const std::string& command) {
    Shell r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class TsFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        if (shell("command -v ffmpeg && command -v ffprobe").status != 0)
            GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
        char pattern[] = "/tmp/vqx-ts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) shell("rm -rf '" + dir_ + "'");
    }
    std::string dir_;
};

TEST_F(TsFfmpeg, ARealStreamComesOutOfTheCapturePinByteForByte) {
    const std::string source = dir_ + "/source.ts";
    Shell made = shell(
        "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -c:v mpeg2video "
        "-b:v 800k -c:a mp2 -f mpegts '" +
        source + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<uint8_t> file = readFile(source);
    ASSERT_GT(file.size(), 4u * kFrame);
    ASSERT_EQ(file.size() % kPacket, 0u);

    const unsigned n = 3;
    vqx::BoardConfig config;
    config.ts[n].file = source;
    CaptureRig rig(config);
    rig.board.enableBusLog(false);
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
    CaptureChannel ch;
    ASSERT_EQ(rig.open(n, &ch), STATUS_SUCCESS);

    // The whole file and then some: the board starts it again at its end.
    const size_t frames = file.size() / kFrame + 3;
    ASSERT_EQ(ch.run(frames), STATUS_SUCCESS);
    rig.runBlocks(2.0 * frames + 0.5);
    std::vector<uint8_t> captured;
    for (const vqxhost::Frame& f : ch.output.collect()) {
        ASSERT_EQ(f.status, STATUS_SUCCESS);
        ASSERT_EQ(f.bytesUsed, kFrame);
        captured.insert(captured.end(), f.bytes.begin(), f.bytes.end());
    }
    ASSERT_EQ(captured.size(), frames * kFrame);
    for (size_t i = 0; i < captured.size(); ++i) {
        ASSERT_EQ(captured[i], file[i % file.size()]) << "byte " << i;
    }
    EXPECT_EQ(ch.close(), STATUS_SUCCESS);

    // One pass of the capture, as an application would save it.
    const std::string saved = dir_ + "/captured.ts";
    {
        std::ofstream out(saved, std::ios::binary);
        out.write(reinterpret_cast<const char*>(captured.data()), std::streamsize(file.size()));
    }
    Shell probe =
        shell("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + saved + "'");
    EXPECT_EQ(probe.status, 0) << probe.output;
    EXPECT_NE(probe.output.find("video"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("audio"), std::string::npos) << probe.output;
    EXPECT_EQ(probe.output.find("rror"), std::string::npos) << probe.output;
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

}  // namespace
