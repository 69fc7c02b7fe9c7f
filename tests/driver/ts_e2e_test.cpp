// End to end with a real transport stream: ffmpeg makes a few seconds of
// video and audio, the board plays the file on a channel, the application
// captures exactly the file's length from that channel's output pin, and
// ffprobe decodes the capture. The tools run as child processes with fixed
// arguments (no shell); a missing tool fails the test.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ts_support.h"

extern char** environ;

using namespace tstest;

namespace {

struct Child {
    bool started = false;
    std::string failure;  // why it could not start
    int exitCode = -1;    // -1: killed by a signal
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `argv` (argv[0] looked up on PATH), its output and errors into
// files of `dir`.
Child spawnChild(const std::vector<std::string>& argv, const std::string& dir) {
    Child r;
    const std::string outPath = dir + "/stdout", errPath = dir + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        r.failure = argv[0] + ": " + strerror(error);
        if (error == ENOENT)
            r.failure += " (not on PATH; scripts/install-deps.sh installs ffmpeg and ffprobe)";
        return r;
    }
    r.started = true;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

::testing::AssertionResult ranCleanly(const Child& r) {
    if (!r.started) return ::testing::AssertionFailure() << r.failure;
    if (r.exitCode != 0 || !r.err.empty())
        return ::testing::AssertionFailure() << "exit code " << r.exitCode << ", errors:\n"
                                             << r.err;
    return ::testing::AssertionSuccess();
}

// "key=value" lines of ffprobe's default writer without section wrappers.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The streams of a file and the frames ffprobe decodes from each: reads
// the whole file, so damage anywhere in it shows as an error.
std::vector<std::string> probe(const std::string& path, const std::string& dir, Child* r) {
    *r = spawnChild(
        {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "stream=index,codec_type,codec_name,nb_read_frames", "-of", "default=nw=1", path},
        dir);
    return linesOf(r->out);
}

class TsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::string base = ::testing::TempDir();
        if (base.empty() || base.back() != '/') base += '/';
        std::string pattern = base + "vqx-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << strerror(errno);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const char* name : {"source.ts", "captured_1.ts", "captured_6.ts", "stdout", "stderr"})
            unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(TsEndToEnd, AnFfmpegStreamComesOutOfItsChannelByteForByte) {
    const std::string source = dir_ + "/source.ts";
    Child made = spawnChild({"ffmpeg",
                             "-nostdin",
                             "-hide_banner",
                             "-loglevel",
                             "error",
                             "-f",
                             "lavfi",
                             "-i",
                             "testsrc=size=320x240:rate=25",
                             "-f",
                             "lavfi",
                             "-i",
                             "sine=frequency=1000",
                             "-t",
                             "4",
                             "-c:v",
                             "mpeg2video",
                             "-c:a",
                             "mp2",
                             "-f",
                             "mpegts",
                             source},
                            dir_);
    ASSERT_TRUE(ranCleanly(made)) << "making the stream";
    const std::string fileText = slurp(source);
    const std::vector<uint8_t> file(fileText.begin(), fileText.end());
    ASSERT_GT(file.size(), 2u * kFrame) << "a stream of several frames";
    ASSERT_EQ(file.size() % kPacket, 0u);
    Child reference;
    const std::vector<std::string> streams = probe(source, dir_, &reference);
    ASSERT_TRUE(ranCleanly(reference)) << "probing the source";
    auto has = [&](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    ASSERT_TRUE(has(streams, "codec_type=video") && has(streams, "codec_type=audio"))
        << reference.out;

    // The file on two channels at two rates, the generated streams on the
    // others; each channel's pin carries its own.
    struct Case {
        unsigned channel;
        uint64_t bitRate;
    };
    const Case cases[] = {{1, 38502400}, {6, 83100000}};
    vqx::BoardConfig config;
    for (const Case& c : cases) {
        config.ts[c.channel].file = source;
        config.ts[c.channel].bitRate = c.bitRate;
    }
    CaptureRig rig(config);
    rig.board.enableBusLog(false);
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);

    // Exactly the frames that hold the file; the last one runs on into the
    // file's start again, where the board loops it.
    const size_t frames = (file.size() + kFrame - 1) / kFrame;
    CaptureChannel channels[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(rig.open(cases[i].channel, &channels[i]), STATUS_SUCCESS);
        ASSERT_EQ(channels[i].run(frames), STATUS_SUCCESS);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].channel);
        CaptureChannel& ch = channels[i];
        ASSERT_EQ(kstub::ks::waitFrames(ch.output.handle(), frames, 30 * kstub::kTicksPerSecond),
                  frames);
        std::vector<uint8_t> captured;
        for (const vqxhost::Frame& f : ch.output.collect()) {
            ASSERT_EQ(f.status, STATUS_SUCCESS);
            ASSERT_EQ(f.bytesUsed, kFrame);
            captured.insert(captured.end(), f.bytes.begin(), f.bytes.end());
        }
        ASSERT_EQ(captured.size(), frames * kFrame);
        size_t first = 0;
        while (first < captured.size() && captured[first] == file[first % file.size()]) ++first;
        ASSERT_EQ(first, captured.size())
            << "first byte that differs: " << first << " of " << file.size();

        const std::string saved = dir_ + "/captured_" + std::to_string(cases[i].channel) + ".ts";
        {
            std::ofstream out(saved, std::ios::binary);
            out.write(reinterpret_cast<const char*>(captured.data()), std::streamsize(file.size()));
            ASSERT_TRUE(out.good());
        }
        Child probed;
        const std::vector<std::string> got = probe(saved, dir_, &probed);
        EXPECT_TRUE(ranCleanly(probed)) << "probing the capture";
        EXPECT_EQ(got, streams);
        EXPECT_EQ(ch.close(), STATUS_SUCCESS);
    }

    // The other channels carried their generated streams, not the file.
    CaptureChannel other;
    ASSERT_EQ(rig.open(0, &other), STATUS_SUCCESS);
    ASSERT_EQ(other.run(1), STATUS_SUCCESS);
    std::vector<vqxhost::Frame> one = other.output.waitFrames(1, kstub::kTicksPerSecond);
    ASSERT_EQ(one.size(), 1u);
    PacketChecker stream = streamOf(0);
    EXPECT_TRUE(stream.take(one));
    EXPECT_EQ(other.close(), STATUS_SUCCESS);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

}  // namespace
