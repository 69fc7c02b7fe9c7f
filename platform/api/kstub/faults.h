// The fault plan: makes chosen calls of the platform's failing functions
// fail, the way a low-resource machine or a misbehaving bus would.
//
// Every function the driver can see fail is a fault point, listed in
// faultPoints(). A call counts only when the driver makes it: the
// stand-in's own calls (a `_KsEdit` copy, a bag of its own) run inside a
// PlatformScope and are neither counted nor failed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kstub {

struct FaultPoint {
    const char* api;      // the platform's function name
    const char* failure;  // what the caller sees when it fails
    bool tagged;          // calls carry a pool tag a rule can narrow to
};
// Every fault point, in a fixed order.
const std::vector<FaultPoint>& faultPoints();
const FaultPoint* findFaultPoint(const std::string& api);

// While one lives on a thread, that thread's calls of fault points are the
// platform's own: not counted, never failed.
class PlatformScope {
public:
    PlatformScope();
    ~PlatformScope();
    PlatformScope(const PlatformScope&) = delete;
    PlatformScope& operator=(const PlatformScope&) = delete;
    static bool active();
};

class FaultPlan {
public:
    // One failed call: its number among the driver's calls since the plan
    // was last armed or cleared (1-based), the point and the tag.
    struct Injected {
        int call;
        std::string api;
        uint32_t tag;
    };

    // By name: fails the n-th call (1-based) of `api` from now on; a tag
    // narrows a pool rule to one tag.
    void failNth(const std::string& api, int n, uint32_t tag = 0);
    // By name: fails every call from the n-th on.
    void failFrom(const std::string& api, int n, uint32_t tag = 0);
    // Any point: the k-th call (1-based) from now, whatever it calls, fails.
    void failCall(int k);
    // Any point, seeded: after `grace` calls, each call fails with the
    // given probability. The same seed fails the same calls of the same run.
    void failRandomly(uint64_t seed, double probability, int grace = 0);
    // Removes every rule and restarts the count of calls.
    void clear();

    // Counts the call and says whether it must fail. Unknown points and
    // calls inside a PlatformScope never fail.
    bool shouldFail(const std::string& api, uint32_t tag = 0);
    // Calls of one point (0: every tag) since the plan was made.
    int calls(const std::string& api, uint32_t tag = 0) const;
    // The driver's calls of any point since the last failCall,
    // failRandomly or clear.
    int counted() const;
    // The calls failed so far, in order.
    std::vector<Injected> injected() const;
    // Points called or named in a rule that faultPoints() does not list.
    std::vector<std::string> unknownPoints() const;

private:
    void noteUnknown(const std::string& api);
    struct Rule {
        std::string api;
        uint32_t tag;
        int first;
        bool onlyOne;
        int seen;
    };
    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    std::map<std::pair<std::string, uint32_t>, int> counts_;
    int counted_ = 0;
    int failCall_ = 0;  // 0: no "any point" rule
    bool random_ = false;
    uint64_t rng_ = 0;
    double probability_ = 0;
    int grace_ = 0;
    std::vector<Injected> injected_;
    std::vector<std::string> unknown_;
};

}  // namespace kstub
