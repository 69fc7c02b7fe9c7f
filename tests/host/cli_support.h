// Runs the vqx7305 program as a child process with fixed arguments (no
// shell), in a directory of its own, and collects its exit code and output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace clitest {

struct Outcome {
    int exitCode = -1;  // -1: killed by a signal or not started
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch directory, removed with what is in it.
class Scratch {
public:
    Scratch() {
        std::string base = ::testing::TempDir();
        if (base.empty() || base.back() != '/') base += '/';
        std::string pattern = base + "vqx-cli-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    }
    ~Scratch() {
        if (dir_.empty()) return;
        std::string command = "rm -rf '" + dir_ + "'";
        if (system(command.c_str()) != 0) {
        }
    }
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// `program` (a path, or a name on PATH) with `args`, run in `dir`.
inline Outcome runIn(const std::string& dir, const std::string& program,
                     const std::vector<std::string>& args) {
    Outcome r;
    const std::string outPath = dir + "/.stdout", errPath = dir + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    // The child starts in `dir`: spawn from there.
    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr || chdir(dir.c_str()) != 0) return r;
    pid_t pid = 0;
    int error = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
    if (chdir(previous) != 0) {
    }
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        r.err = program + ": " + strerror(error);
        return r;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

inline Outcome vqx7305(const std::string& dir, const std::vector<std::string>& args) {
    return runIn(dir, VQX7305_PROGRAM, args);
}

inline size_t lines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

}  // namespace clitest
