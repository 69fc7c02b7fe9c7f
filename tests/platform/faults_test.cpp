// The fault plan: which calls of the platform's fault points fail, by name,
// by position among the driver's calls, or by a seeded draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <kstub/system.h>
#include <kstub/verifier.h>
#include <kstub/wdm.h>

namespace {

using kstub::FaultPlan;
using kstub::makeTag;

// Two different tags let the cases tell a rule bound to one tag from a rule that covers every call
// of a function.
constexpr uint32_t K = makeTag("Kvtn");
constexpr uint32_t Z = makeTag("Zorb");
// The names are matched as text, so they have to be spelled exactly as the fault points are.
const std::string kAlloc = "ExAllocatePoolWithTag";
const std::string kMap = "MmMapIoSpace";
const std::string kDelay = "KeDelayExecutionThread";

// Each case sets up a plan, asks it about a list of calls in order, and compares the answers as a
// string of one letter per call.
TEST(FaultPlan, FailsTheChosenCalls) {
    struct Case {
        const char* name;
        // Runs before the listed calls. It may also make calls of its own, to show what happened
        // before a rule was made.
        std::function<void(FaultPlan&)> plan;
        // The name and the tag of each call, with tag 0 for functions that take none.
        std::vector<std::pair<std::string, uint32_t>> calls;
        const char* want;  // one letter per call: x fails, . passes
    };
    // A rule with a tag counts only the calls that carry it. For the second K in the order K, Z,
    // K, Z, K, the third call fails. From the second Z on, in K, Z, K, Z, Z, K, the fourth and
    // fifth fail and the last K passes.
    const std::vector<Case> cases = {
        {"no rule", [](FaultPlan&) {}, {{kAlloc, K}, {kAlloc, K}}, ".."},
        {"third call",
         [](FaultPlan& f) { f.failNth(kAlloc, 3); },
         {{kAlloc, K}, {kAlloc, Z}, {kAlloc, K}, {kAlloc, Z}, {kAlloc, K}},
         "..x.."},
        {"from the second call on",
         [](FaultPlan& f) { f.failFrom(kAlloc, 2); },
         {{kAlloc, K}, {kAlloc, Z}, {kAlloc, K}, {kAlloc, K}},
         ".xxx"},
        {"second call with one tag",
         [](FaultPlan& f) { f.failNth(kAlloc, 2, K); },
         {{kAlloc, K}, {kAlloc, Z}, {kAlloc, K}, {kAlloc, Z}, {kAlloc, K}},
         "..x.."},
        {"every call with one tag from the second on",
         [](FaultPlan& f) { f.failFrom(kAlloc, 2, Z); },
         {{kAlloc, K}, {kAlloc, Z}, {kAlloc, K}, {kAlloc, Z}, {kAlloc, Z}, {kAlloc, K}},
         "...xx."},
        {"another function is not touched",
         [](FaultPlan& f) { f.failFrom(kMap, 1); },
         {{kAlloc, K}, {kMap, 0}, {kAlloc, K}, {kMap, 0}},
         ".x.x"},
        {"counted from when the rule is made",
         [](FaultPlan& f) {
             // These two calls come before the rule and do not count towards it, so call 1 of the
             // rule is the first one in the list.
             f.shouldFail(kMap);
             f.shouldFail(kMap);
             f.failNth(kMap, 1);
         },
         {{kMap, 0}, {kMap, 0}},
         "x."},
        {"two rules on one function",
         [](FaultPlan& f) {
             // Each rule keeps its own count and a failed call still counts for the other, so the
             // second rule fires at the third call and not at the fourth.
             f.failNth(kMap, 1);
             f.failNth(kMap, 3);
         },
         {{kMap, 0}, {kMap, 0}, {kMap, 0}, {kMap, 0}},
         "x.x."},
        {"cleared",
         [](FaultPlan& f) {
             f.failFrom(kAlloc, 1);
             f.clear();
         },
         {{kAlloc, K}, {kAlloc, Z}},
         ".."},
        {"the third call of any point",
         [](FaultPlan& f) { f.failCall(3); },
         {{kAlloc, K}, {kMap, 0}, {kMap, 0}, {kAlloc, Z}},
         "..x."},
        {"any point counts from when it is armed",
         [](FaultPlan& f) {
             // The same holds for the rule on any point: this earlier call is not counted, and the
             // first call after arming fails.
             f.shouldFail(kAlloc, K);
             f.failCall(1);
         },
         {{kMap, 0}, {kAlloc, K}},
         "x."},
        {"a delay that cannot fail is not counted by any point",
         [](FaultPlan& f) { f.failCall(2); },
         {{kDelay, 0}, {kMap, 0}, {kDelay, 0}, {kAlloc, K}},
         "...x"},
        {"a delay fails by name",
         [](FaultPlan& f) { f.failNth(kDelay, 2); },
         {{kDelay, 0}, {kDelay, 0}},
         ".x"},
        {"something that is no fault point never fails",
         [](FaultPlan& f) {
             // Neither rule touches a name that is not a fault point. The call does not use up the
             // count either, so failCall(1) falls on the mapping that follows.
             f.failFrom("ExAllocatePool", 1);
             f.failCall(1);
         },
         {{"ExAllocatePool", 0}, {kMap, 0}},
         ".x"},
        {"every call after a grace of three, seeded",
         [](FaultPlan& f) { f.failRandomly(7, 1.0, 3); },
         {{kAlloc, K}, {kMap, 0}, {kAlloc, Z}, {kMap, 0}, {kAlloc, K}},
         "...xx"},
        {"never at probability 0",
         [](FaultPlan& f) { f.failRandomly(7, 0.0); },
         {{kAlloc, K}, {kMap, 0}, {kAlloc, Z}},
         "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultPlan plan;
        c.plan(plan);
        std::string got;
        // Asking is what advances the counts, so each call must be put to the plan exactly once.
        for (const auto& [api, tag] : c.calls) got += plan.shouldFail(api, tag) ? 'x' : '.';
        EXPECT_EQ(got, c.want);
    }
}

TEST(FaultPlan, RecordsWhatItFailedAndWhatItDoesNotKnow) {
    FaultPlan plan;
    plan.failCall(2);
    plan.shouldFail(kAlloc, K);
    plan.shouldFail(kAlloc, Z);
    plan.shouldFail("IoAllocateIrp");
    // A rule for an unknown name is reported even though that function is never called, which
    // brings a misspelt name to light.
    plan.failNth("KeWaitForSingleObjectEx", 1);
    plan.shouldFail(kMap);
    // Five names were used but three calls counted: the two allocations and the mapping. The
    // unknown call is left out, and making a rule is not a call.
    EXPECT_EQ(plan.counted(), 3);
    const auto injected = plan.injected();
    ASSERT_EQ(injected.size(), 1u);
    // The position is the one among counted calls, here the allocation with the second tag.
    EXPECT_EQ(injected[0].call, 2);
    EXPECT_EQ(injected[0].api, kAlloc);
    EXPECT_EQ(injected[0].tag, Z);
    EXPECT_EQ(plan.unknownPoints(),
              (std::vector<std::string>{"IoAllocateIrp", "KeWaitForSingleObjectEx"}));
    // Every listed point is unique and describes its failure.
    std::vector<std::string> names;
    // Each name is looked up among those already seen and then added, so a repeated one would be
    // found at its second appearance.
    for (const auto& p : kstub::faultPoints()) {
        EXPECT_NE(std::string(p.failure), "") << p.api;
        EXPECT_EQ(std::count(names.begin(), names.end(), p.api), 0) << p.api;
        names.push_back(p.api);
    }
}

// The seeded mode: the same seed fails the same calls, another seed others,
// and about the asked share of them once the grace is over.
TEST(FaultPlan, RandomFailuresFollowTheirSeed) {
    // Builds a new plan for each run, so that two runs share nothing but their arguments. The 400
    // calls alternate between two functions, beginning with the mapping.
    auto draw = [](uint64_t seed, int grace) {
        FaultPlan plan;
        plan.failRandomly(seed, 0.25, grace);
        std::string got;
        for (int i = 0; i < 400; ++i) got += plan.shouldFail(i % 2 ? kAlloc : kMap, K) ? 'x' : '.';
        return got;
    };
    const std::string a = draw(1, 10);
    EXPECT_EQ(draw(1, 10), a);
    EXPECT_NE(draw(2, 10), a);
    EXPECT_EQ(a.substr(0, 10), std::string(10, '.'));
    const auto failed = std::count(a.begin(), a.end(), 'x');
    // After the grace of 10, 390 calls remain, and a quarter of them is about 97. The limits are
    // wide enough for an ordinary draw, and the fixed seed keeps the result the same from run to
    // run.
    EXPECT_GT(failed, 60);
    EXPECT_LT(failed, 130);
}

// The stand-in's own calls run in a PlatformScope: not counted, not failed.
TEST(FaultPlan, ThePlatformsOwnCallsAreNeitherCountedNorFailed) {
    FaultPlan plan;
    // Both rules would fail the very first allocation, so any call that slipped through the scope
    // would show at once.
    plan.failCall(1);
    plan.failFrom(kAlloc, 1);
    {
        kstub::PlatformScope own;
        EXPECT_FALSE(plan.shouldFail(kAlloc, K));
        {
            // Closing the inner scope must not end the outer one, which the allocation after this
            // block checks.
            kstub::PlatformScope nested;
            EXPECT_FALSE(plan.shouldFail(kMap));
        }
        EXPECT_FALSE(plan.shouldFail(kAlloc, K));
    }
    EXPECT_EQ(plan.counted(), 0);
    EXPECT_EQ(plan.calls(kAlloc), 0);
    // With the scopes gone, this is the first call that counts, and both rules are still waiting
    // for it.
    EXPECT_TRUE(plan.shouldFail(kAlloc, K));
    EXPECT_EQ(plan.counted(), 1);
}

TEST(FaultPlan, CountsCallsPerFunctionAndTag) {
    FaultPlan plan;
    plan.shouldFail(kAlloc, K);
    plan.shouldFail(kAlloc, Z);
    plan.shouldFail(kAlloc, K);
    plan.shouldFail(kMap);
    // Without a tag the count takes in every call of the function, here two with one tag and one
    // with the other. A function that was never called gives 0.
    EXPECT_EQ(plan.calls(kAlloc), 3);
    EXPECT_EQ(plan.calls(kAlloc, K), 2);
    EXPECT_EQ(plan.calls(kAlloc, Z), 1);
    EXPECT_EQ(plan.calls(kMap), 1);
    EXPECT_EQ(plan.calls("IoConnectInterrupt"), 0);
}

TEST(FaultPlan, PoolAllocationFailsByTag) {
    kstub::System sys;
    // The same kind of rule, now reached through the real allocation call. Only K is counted, so a
    // is the first, b is passed over, c is the second and fails, and d succeeds again.
    sys.faults().failNth(kAlloc, 2, K);
    void* a = ExAllocatePoolWithTag(NonPagedPool, 16, K);
    void* b = ExAllocatePoolWithTag(NonPagedPool, 16, Z);
    void* c = ExAllocatePoolWithTag(NonPagedPool, 16, K);
    void* d = ExAllocatePoolWithTag(NonPagedPool, 16, K);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    // The failed call left nothing behind.
    EXPECT_EQ(sys.verifier().pool().stats(K).totalAllocations, 2u);
    // c is null and has nothing to free. The other three are released before the verifier is read,
    // so that they are not still allocated at that point.
    ExFreePool(a);
    ExFreePool(b);
    ExFreePool(d);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

}  // namespace
