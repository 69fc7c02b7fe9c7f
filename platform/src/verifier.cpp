// Verifier reports and pool tag names.
#include <kstub/verifier.h>

#include <cstdio>

#include <kstub/system.h>

namespace kstub {

// Formats pool tags as text and collects rule violations in a list guarded by a mutex. Each report
// is stamped with a time, echoed to stderr if that is on, and appended, so the list keeps the
// order in which reports took the lock. The queries take the same lock and return copies or
// counts, never references into the list.
std::string tagName(uint32_t tag) {
    char c[4];
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte comes first: 0x64636261 gives "abcd", while 0x00636261 has an
        // unprintable byte and gives "0x00636261".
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
    // Copied first, because category is moved from in the call below.
    std::string rule = category;
    report(std::move(category), std::move(rule), std::move(message));
}

void Verifier::report(std::string category, std::string rule, std::string message) {
    Violation v;
    v.category = std::move(category);
    v.rule = std::move(rule);
    v.message = std::move(message);
    // An own clock wins over the current System's machine. The time is read before the lock is
    // taken, so neither is called with the mutex held.
    if (clock_) {
        v.time = clock_->now();
    } else if (System* sys = System::current()) {
        v.time = sys->machine().now();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Must precede the push_back, which moves the strings away.
    if (echo_) {
        fprintf(stderr, "[%5llu.%06llu] verifier %s: %s\n",
                (unsigned long long)(v.time / kTicksPerSecond),
                (unsigned long long)(v.time % kTicksPerSecond / kTicksPerUs), v.rule.c_str(),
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
    // Swapping under one lock means a concurrent report lands either in this result or in the next
    // one, never lost between a copy and a clear.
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

bool Verifier::anyRule(std::string_view rule) const {
    // Takes no lock itself: countRule does, and a std::mutex must not be locked twice by one
    // thread.
    return countRule(rule) != 0;
}

size_t Verifier::countRule(std::string_view rule) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& v : violations_) n += v.rule == rule ? 1 : 0;
    return n;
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
        out += v.rule;
        out += ": ";
        out += v.message;
        out += '\n';
    }
    return out;
}

}  // namespace kstub
