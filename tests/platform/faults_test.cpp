// The fault plan: which calls of a named platform function fail.
#include <gtest/gtest.h>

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

constexpr uint32_t K = makeTag("Kvtn");
constexpr uint32_t Z = makeTag("Zorb");
const std::string kAlloc = "ExAllocatePoolWithTag";
const std::string kMap = "MmMapIoSpace";

TEST(FaultPlan, FailsTheChosenCalls) {
    struct Case {
        const char* name;
        std::function<void(FaultPlan&)> plan;
        std::vector<std::pair<std::string, uint32_t>> calls;
        const char* want;  // one letter per call: x fails, . passes
    };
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
             f.shouldFail(kMap);
             f.shouldFail(kMap);
             f.failNth(kMap, 1);
         },
         {{kMap, 0}, {kMap, 0}},
         "x."},
        {"two rules on one function",
         [](FaultPlan& f) {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultPlan plan;
        c.plan(plan);
        std::string got;
        for (const auto& [api, tag] : c.calls) got += plan.shouldFail(api, tag) ? 'x' : '.';
        EXPECT_EQ(got, c.want);
    }
}

TEST(FaultPlan, CountsCallsPerFunctionAndTag) {
    FaultPlan plan;
    plan.shouldFail(kAlloc, K);
    plan.shouldFail(kAlloc, Z);
    plan.shouldFail(kAlloc, K);
    plan.shouldFail(kMap);
    EXPECT_EQ(plan.calls(kAlloc), 3);
    EXPECT_EQ(plan.calls(kAlloc, K), 2);
    EXPECT_EQ(plan.calls(kAlloc, Z), 1);
    EXPECT_EQ(plan.calls(kMap), 1);
    EXPECT_EQ(plan.calls("IoConnectInterrupt"), 0);
}

TEST(FaultPlan, PoolAllocationFailsByTag) {
    kstub::System sys;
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
    ExFreePool(a);
    ExFreePool(b);
    ExFreePool(d);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

}  // namespace
