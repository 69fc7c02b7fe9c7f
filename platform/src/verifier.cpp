// Verifier reports, the fault plan and pool tag names.
#include <kstub/verifier.h>

#include <cstdio>

#include <kstub/system.h>

namespace kstub {

std::string tagName(uint32_t tag) {
    char c[4];
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        c[i] = char((tag >> (8 * i)) & 0xFF);
        if (c[i] < 0x20 || c[i] > 0x7E) printable = false;
    }
    if (printable) return std::string(c, 4);
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", tag);
    return buf;
}

// ---------------------------------------------------------------- Verifier

void Verifier::report(std::string category, std::string message) {
    Violation v;
    v.category = std::move(category);
    v.message = std::move(message);
    if (clock_) {
        v.time = clock_->now();
    } else if (System* sys = System::current()) {
        v.time = sys->machine().now();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (echo_) {
        fprintf(stderr, "[%5llu.%06llu] verifier %s: %s\n",
                (unsigned long long)(v.time / kTicksPerSecond),
                (unsigned long long)(v.time % kTicksPerSecond / kTicksPerUs), v.category.c_str(),
                v.message.c_str());
    }
    violations_.push_back(std::move(v));
}

std::vector<Violation> Verifier::violations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_;
}

std::vector<Violation> Verifier::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Violation> out;
    out.swap(violations_);
    return out;
}

bool Verifier::any(std::string_view category) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& v : violations_) {
        if (v.category == category) return true;
    }
    return false;
}

size_t Verifier::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_.size();
}

std::string Verifier::summary() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& v : violations_) {
        char time[32];
        snprintf(time, sizeof time, "[%5llu.%06llu] ",
                 (unsigned long long)(v.time / kTicksPerSecond),
                 (unsigned long long)(v.time % kTicksPerSecond / kTicksPerUs));
        out += time;
        out += v.category;
        out += ": ";
        out += v.message;
        out += '\n';
    }
    return out;
}

// ---------------------------------------------------------------- FaultPlan

void FaultPlan::failNth(const std::string& api, int n, uint32_t tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back(Rule{api, tag, n, true, 0});
}

void FaultPlan::failFrom(const std::string& api, int n, uint32_t tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back(Rule{api, tag, n, false, 0});
}

void FaultPlan::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
}

bool FaultPlan::shouldFail(const std::string& api, uint32_t tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[{api, tag}];
    if (tag != 0) ++counts_[{api, 0}];
    bool fail = false;
    // Every matching rule counts the call, so two rules never see
    // different call numbers for the same call.
    for (auto& r : rules_) {
        if (r.api != api || (r.tag != 0 && r.tag != tag)) continue;
        ++r.seen;
        if (r.onlyOne ? r.seen == r.first : r.seen >= r.first) fail = true;
    }
    return fail;
}

int FaultPlan::calls(const std::string& api, uint32_t tag) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find({api, tag});
    return it == counts_.end() ? 0 : it->second;
}

}  // namespace kstub
