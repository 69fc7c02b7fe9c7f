// What every fuzz target shares: the input as a stream of choices, a
// started board with the driver on it, and what counts as a finding (a
// verifier report, an assertion, a deadlock, a hang in virtual time, a
// result that follows memory nobody wrote). A finding prints what it is and
// aborts, so libFuzzer keeps the input.
#pragma once

#include <board/board.h>
#include <kstub/log.h>
#include <kstub/machine.h>
#include <kstub/system.h>
#include <kstub/verifier.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/debug.h"
#include "core/device.h"
#include "core/driver.h"

namespace vqxfuzz {

[[noreturn]] inline void finding(const std::string& what, const std::string& detail = "") {
    std::fprintf(stderr, "\n==== finding: %s\n%s\n", what.c_str(), detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// The input, read front to back. Past its end every read gives 0, the
// neutral choice of every decision, so a short input plays the rest of its
// scenario against well-behaved chips.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    size_t left() const { return size_t(end_ - p_); }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint16_t word() { return uint16_t(byte() | byte() << 8); }
    uint32_t dword() { return uint32_t(word()) | uint32_t(word()) << 16; }
    // The first `n` bytes as an input of their own; this one goes on after them.
    Input take(size_t n) {
        const uint8_t* from = p_;
        p_ = n < left() ? p_ + n : end_;
        return Input(from, size_t(p_ - from));
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// A board with the driver loaded and its hardware started, on the
// deterministic machine. Asserts abort. Starting a device costs far more
// than what a target drives on it (the transport-stream rings, the pool's
// checks at the stop), so a target keeps one for the whole process
// (`instance`) and puts the parts it drives back in their power-on state for
// each input; the fresh pool's pattern is chosen per run.
class StartedBoard {
public:
    explicit StartedBoard(vqx::BoardConfig config = vqx::BoardConfig())
        : board(config), sys(options()) {
        DebugLevel = 0;
        BreakOnError = 0;
        if (sys.loadDriver(&DriverEntry) != STATUS_SUCCESS) finding("the driver does not load");
        dev = &sys.addDevice(kstub::PciFunction::standard(), board);
        d = static_cast<Device*>(dev->ksDevice()->Context);
        if (d == nullptr) finding("no device context");
        if (InitializeHW(d, dev->translatedResources()) != STATUS_SUCCESS)
            finding("the hardware start fails on a well-behaved board");
        check("at the start");
        // The targets keep their own record of what the driver sent.
        board.enableBusLog(false);
    }
    ~StartedBoard() {
        if (d != nullptr) d->unInit();
    }
    StartedBoard(const StartedBoard&) = delete;
    StartedBoard& operator=(const StartedBoard&) = delete;

    // The process's board, started on first use.
    static StartedBoard& instance() {
        static StartedBoard* board = new StartedBoard();
        return *board;
    }

    kstub::Ticks now() { return sys.machine().now(); }
    void setPoison(uint8_t poison) { sys.verifier().pool().setFreshPoison(poison); }

    // Every verifier report and deadlock so far is a finding.
    void check(const char* when) {
        if (sys.machine().deadlocked()) finding(std::string("deadlock ") + when);
        if (sys.verifier().count() != 0)
            finding(std::string("verifier report ") + when, sys.verifier().summary());
    }

    vqx::Board board;
    kstub::System sys;
    kstub::BusDevice* dev = nullptr;
    Device* d = nullptr;

private:
    static kstub::Options options() {
        kstub::Options o;
        o.abortOnAssert = true;
        o.preemptionSeed = 0;
        return o;
    }
};

// Two runs of one input whose fresh pool differs (0x00 and 0xFF) must tell
// the same story; `Transcript` is what a run tells: its results and what the
// driver sent. Any difference is a decision or a returned byte taken from memory
// nobody wrote.
struct Transcript {
    std::vector<std::string> lines;
    void add(std::string line) { lines.push_back(std::move(line)); }
    void addBytes(const char* what, const void* p, size_t n) {
        std::string s = what;
        char hex[4];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(hex, sizeof hex, " %02x", static_cast<const uint8_t*>(p)[i]);
            s += hex;
        }
        add(std::move(s));
    }
};

inline void compareTranscripts(const Transcript& a, const Transcript& b) {
    const size_t n = a.lines.size() < b.lines.size() ? a.lines.size() : b.lines.size();
    for (size_t i = 0; i < n; ++i) {
        if (a.lines[i] != b.lines[i])
            finding("the result follows unwritten memory", "line " + std::to_string(i) +
                                                               "\n  pool 0x00: " + a.lines[i] +
                                                               "\n  pool 0xFF: " + b.lines[i]);
    }
    if (a.lines.size() != b.lines.size())
        finding("the result follows unwritten memory",
                "transcripts of " + std::to_string(a.lines.size()) + " and " +
                    std::to_string(b.lines.size()) + " lines");
}

// Runs `scenario(poison, transcript)` with both pool patterns and compares
// what they told. Each fuzz target's one-input entry point.
template <typename Scenario>
void runDifferential(Scenario scenario) {
    Transcript zeros, ones;
    scenario(uint8_t(0x00), zeros);
    scenario(uint8_t(0xFF), ones);
    compareTranscripts(zeros, ones);
}

}  // namespace vqxfuzz
