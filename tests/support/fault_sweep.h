// Sweeps one scenario over every fault-point call the driver makes in it:
// one run with no fault counts the calls, then one run per call fails that
// call. Each run builds its own System, so on the deterministic machine the
// runs replay the same calls up to the one that fails.
//
// A scenario builds its world, calls run.arm(sys) where the swept part
// begins and run.disarm(status) where it ends, tears its world down (stop,
// removal) and calls run.finish(sys) before its System goes. Every run must
// end in an error status or a success, with nothing held and no verifier
// report; a scenario checks what a success must still do itself.
#pragma once

#include <gtest/gtest.h>
#include <kstub/system.h>
#include <kstub/verifier.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace faultsweep {

class Run {
public:
    explicit Run(int k) : k_(k) {}
    // A run whose calls fail at random, after a grace of calls that do not.
    struct Seeded {
        uint64_t seed;
        double probability;
        int grace;
    };
    explicit Run(Seeded seeded) : k_(0), seeded_(seeded), random_(true) {}
    // The call that fails (1-based); 0 in the counting run and a seeded one.
    int k() const { return k_; }

    void arm(kstub::System& sys) {
        sys.faults().clear();
        if (random_)
            sys.faults().failRandomly(seeded_.seed, seeded_.probability, seeded_.grace);
        else if (k_ != 0)
            sys.faults().failCall(k_);
        armed_ = true;
    }
    void disarm(kstub::System& sys, NTSTATUS status) {
        calls_ = sys.faults().counted();
        injected_ = sys.faults().injected();
        sys.faults().clear();
        status_ = status;
        disarmed_ = true;
    }
    void finish(kstub::System& sys) {
        held_ = kstub::heldResources(sys);
        reports_ = sys.verifier().summary();
        finished_ = true;
    }

    bool armed() const { return armed_ && disarmed_ && finished_; }
    int calls() const { return calls_; }
    NTSTATUS status() const { return status_; }
    const std::vector<kstub::FaultPlan::Injected>& injected() const { return injected_; }
    const std::vector<std::string>& held() const { return held_; }
    const std::string& reports() const { return reports_; }

private:
    int k_;
    Seeded seeded_{};
    bool random_ = false;
    bool armed_ = false, disarmed_ = false, finished_ = false;
    int calls_ = 0;
    NTSTATUS status_ = STATUS_SUCCESS;
    std::vector<kstub::FaultPlan::Injected> injected_;
    std::vector<std::string> held_;
    std::string reports_;
};

struct Case {
    int k;
    std::string point;
    uint32_t tag;
    NTSTATUS status;
};

struct Result {
    int calls = 0;            // fault-point calls of the swept part without a fault
    std::vector<Case> cases;  // one per call, in call order
    int failedWithStatus() const {
        int n = 0;
        for (const Case& c : cases) n += NT_SUCCESS(c.status) ? 0 : 1;
        return n;
    }
    // How many cases, how they ended, and the calls per point.
    std::string summary() const {
        std::string out = std::to_string(cases.size()) +
                          " cases: " + std::to_string(failedWithStatus()) +
                          " fail with a status, " +
                          std::to_string(int(cases.size()) - failedWithStatus()) + " succeed;";
        std::vector<std::pair<std::string, int>> perPoint;
        for (const Case& c : cases) {
            auto it = perPoint.begin();
            while (it != perPoint.end() && it->first != c.point) ++it;
            if (it == perPoint.end())
                perPoint.emplace_back(c.point, 1);
            else
                ++it->second;
        }
        for (const auto& [point, n] : perPoint) out += " " + point + " x" + std::to_string(n);
        return out;
    }
};

inline std::string lines(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += "  " + s + "\n";
    return out;
}

inline std::string describe(const Case& c) {
    char status[16];
    snprintf(status, sizeof status, "0x%08X", unsigned(c.status));
    std::string point = c.point;
    if (c.tag != 0) point += " '" + kstub::tagName(c.tag) + "'";
    return "call " + std::to_string(c.k) + " (" + point + ") failed, status " + status;
}

// Runs the scenario with no fault, then once failing each call it counted.
inline Result sweepEveryCall(const std::function<void(Run&)>& scenario) {
    Result result;
    {
        Run run(0);
        scenario(run);
        if (!run.armed()) {
            ADD_FAILURE() << "the scenario did not arm, disarm and finish its run";
            return result;
        }
        EXPECT_TRUE(NT_SUCCESS(run.status()))
            << "without a fault the scenario fails: 0x" << std::hex << unsigned(run.status());
        EXPECT_TRUE(run.held().empty()) << "held without a fault:\n" << lines(run.held());
        EXPECT_EQ(run.reports(), "") << "without a fault";
        EXPECT_TRUE(run.injected().empty());
        result.calls = run.calls();
    }
    for (int k = 1; k <= result.calls; ++k) {
        Run run(k);
        scenario(run);
        if (!run.armed()) {
            ADD_FAILURE() << "call " << k << ": the scenario did not arm, disarm and finish";
            continue;
        }
        Case c{k, "?", 0, run.status()};
        if (run.injected().size() == 1 && run.injected()[0].call == k) {
            c.point = run.injected()[0].api;
            c.tag = run.injected()[0].tag;
        } else {
            ADD_FAILURE() << "call " << k << " was not reached, or not alone in failing: the "
                          << "scenario is not reproducible";
        }
        result.cases.push_back(c);
        SCOPED_TRACE(describe(c));
        // A failure comes back as an error status, never as a warning.
        EXPECT_TRUE(NT_SUCCESS(c.status) || (uint32_t(c.status) >> 30) == 3);
        EXPECT_TRUE(run.held().empty()) << "still held:\n" << lines(run.held());
        EXPECT_EQ(run.reports(), "");
    }
    return result;
}

// Runs the scenario once per seed with calls failing at random after the
// grace; each run must end like a swept one. Returns the calls failed in
// all runs together. A failing run names its seed.
inline int runSeeded(const std::vector<uint64_t>& seeds, double probability, int grace,
                     const std::function<void(Run&)>& scenario) {
    int failed = 0;
    for (uint64_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Run run(Run::Seeded{seed, probability, grace});
        scenario(run);
        if (!run.armed()) {
            ADD_FAILURE() << "the scenario did not arm, disarm and finish its run";
            continue;
        }
        for (const auto& f : run.injected()) EXPECT_GT(f.call, grace) << f.api;
        failed += int(run.injected().size());
        std::string points;
        for (const auto& f : run.injected()) points += " " + std::to_string(f.call) + ":" + f.api;
        SCOPED_TRACE("failed calls:" + points);
        EXPECT_TRUE(NT_SUCCESS(run.status()) || (uint32_t(run.status()) >> 30) == 3);
        EXPECT_TRUE(run.held().empty()) << "still held:\n" << lines(run.held());
        EXPECT_EQ(run.reports(), "");
    }
    return failed;
}

}  // namespace faultsweep
