// The fault points and the plan that fails their calls.
#include <kstub/faults.h>

#include <algorithm>

namespace kstub {

// Names here must equal the strings given to FaultPlan::shouldFail, or those calls are never
// failed. The table is built once and not changed, so pointers from findFaultPoint stay valid.
const std::vector<FaultPoint>& faultPoints() {
    static const std::vector<FaultPoint> points = {
        {"ExAllocatePoolWithTag", "returns NULL", true},
        {"MmMapIoSpace", "returns NULL", false},
        {"IoConnectInterrupt", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"IoGetDmaAdapter", "returns NULL", false},
        {"AllocateCommonBuffer", "returns NULL", false},
        {"IoBuildSynchronousFsdRequest", "returns NULL", false},
        {"IofCallDriver", "the lower driver completes the IRP with STATUS_UNSUCCESSFUL", false},
        {"IoGetDeviceProperty", "returns STATUS_UNSUCCESSFUL", false},
        {"KsInitializeDriver", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"KsAddItemToObjectBag", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"_KsEdit", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"KsCreateFilterFactory", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"KsFilterFactoryUpdateCacheData", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"KsRegisterFilterWithNoKSPins", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"BdaCreateFilterFactoryEx", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"BdaFilterFactoryUpdateCacheData", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"BdaInitFilter", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"BdaCreatePin", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"BdaCreateTopology", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"BdaMethodCreateTopology", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"BdaStartChanges", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"BdaCheckChanges", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"BdaCommitChanges", "returns STATUS_INSUFFICIENT_RESOURCES", false},
        {"BdaGetChangeState", "returns STATUS_INSUFFICIENT_RESOURCES", false},
    };
    return points;
}

namespace {

// Points a named rule may fail but the "any point" modes leave alone: a
// kernel-mode, non-alertable delay cannot fail on a real machine.
const char* const kNamedOnly[] = {"KeDelayExecutionThread"};

bool namedOnly(const std::string& api) {
    return std::find(std::begin(kNamedOnly), std::end(kNamedOnly), api) != std::end(kNamedOnly);
}

// A depth, not a flag, so that an inner PlatformScope ending does not end the outer one. Being per
// thread, it leaves other threads' calls open to faults.
thread_local int tlsPlatformDepth = 0;

// splitmix64: small, and the same sequence on every host.
uint64_t nextRandom(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

// Gives null for the named-only points too; callers test those with namedOnly.
const FaultPoint* findFaultPoint(const std::string& api) {
    for (const FaultPoint& p : faultPoints()) {
        if (api == p.api) return &p;
    }
    return nullptr;
}

// While a scope is alive on this thread, shouldFail returns false and does not count the call, so
// the platform's own calls do not shift the numbers.
PlatformScope::PlatformScope() {
    ++tlsPlatformDepth;
}
PlatformScope::~PlatformScope() {
    --tlsPlatformDepth;
}
bool PlatformScope::active() {
    return tlsPlatformDepth > 0;
}

void FaultPlan::noteUnknown(const std::string& api) {
    // The caller must hold `mutex_`. Each unknown name is kept once.
    if (std::find(unknown_.begin(), unknown_.end(), api) == unknown_.end()) unknown_.push_back(api);
}

// `n` starts at 1 and counts matching calls made after the rule was added. A tag of 0 matches
// every tag. A rule for an unknown name is stored but cannot fire, since shouldFail returns before
// the rules.
void FaultPlan::failNth(const std::string& api, int n, uint32_t tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!findFaultPoint(api) && !namedOnly(api)) noteUnknown(api);
    rules_.push_back(Rule{api, tag, n, true, 0});
}

void FaultPlan::failFrom(const std::string& api, int n, uint32_t tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!findFaultPoint(api) && !namedOnly(api)) noteUnknown(api);
    rules_.push_back(Rule{api, tag, n, false, 0});
}

// Counts calls over all listed points together, starting afresh from 1; a `k` of 0 fails none.
// Ends random mode but leaves the named rules in force.
void FaultPlan::failCall(int k) {
    std::lock_guard<std::mutex> lock(mutex_);
    failCall_ = k;
    random_ = false;
    counted_ = 0;
    injected_.clear();
}

// The first `grace` calls are spared. The same seed repeats the same failures only if the calls
// come in the same order.
void FaultPlan::failRandomly(uint64_t seed, double probability, int grace) {
    std::lock_guard<std::mutex> lock(mutex_);
    failCall_ = 0;
    random_ = true;
    rng_ = seed;
    probability_ = probability;
    grace_ = grace;
    counted_ = 0;
    injected_.clear();
}

// Removes rules and modes; the per-API totals that calls() reports carry on.
void FaultPlan::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
    failCall_ = 0;
    random_ = false;
    counted_ = 0;
    injected_.clear();
}

bool FaultPlan::shouldFail(const std::string& api, uint32_t tag) {
    if (PlatformScope::active()) return false;
    const bool known = findFaultPoint(api) != nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!known && !namedOnly(api)) {
        noteUnknown(api);
        return false;
    }
    ++counts_[{api, tag}];
    // A tagged call is counted under its tag and under 0, so calls() with tag 0 gives the total
    // for the API.
    if (tag != 0) ++counts_[{api, 0}];
    bool fail = false;
    // Every matching rule counts the call, so two rules never see
    // different call numbers for the same call.
    for (auto& r : rules_) {
        if (r.api != api || (r.tag != 0 && r.tag != tag)) continue;
        ++r.seen;
        // With `first` at 2, a failNth rule fails the second call alone, and a failFrom rule the
        // second and all later ones.
        if (r.onlyOne ? r.seen == r.first : r.seen >= r.first) fail = true;
    }
    if (known) {
        // Named-only points take no number, so a delay does not shift the call that failCall
        // picks.
        const int call = ++counted_;
        if (failCall_ != 0 && call == failCall_) fail = true;
        // A number is drawn even if the call already fails, which keeps the random sequence in
        // step with the call numbers.
        if (random_ && call > grace_) {
            // 53 random bits as a fraction in [0, 1).
            const double r = double(nextRandom(rng_) >> 11) * 0x1.0p-53;
            // The fraction stays below 1, so probability 1 fails each call past the grace and 0
            // fails none.
            if (r < probability_) fail = true;
        }
        if (fail) injected_.push_back(Injected{call, api, tag});
    }
    return fail;
}

int FaultPlan::calls(const std::string& api, uint32_t tag) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looks up without inserting, so asking about an API that was never called gives 0 and adds no
    // entry.
    auto it = counts_.find({api, tag});
    return it == counts_.end() ? 0 : it->second;
}

int FaultPlan::counted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counted_;
}

std::vector<FaultPlan::Injected> FaultPlan::injected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return injected_;
}

std::vector<std::string> FaultPlan::unknownPoints() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unknown_;
}

}  // namespace kstub
