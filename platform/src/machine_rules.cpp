/*
 * Turns breaches of the kernel's IRQL, wait, lock and DPC rules into worded reports for the
 * system's verifier, and learns the order in which locks are taken. The checks read and update the
 * thread record: acquired() appends to its held list, released() removes from it, and the DPC and
 * thread-end checks compare what is left. Lock order lives in a graph shared by the threads, where
 * an edge means that one lock was held while another was taken. A small cache of known edges sits
 * in front of the graph, and forget() must clear both before a lock's address is used again.
 */
#include "machine_rules.h"

#include <kstub/system.h>

#include <algorithm>
#include <cstdlib>

namespace kstub {

std::string irqlText(KIRQL irql) {
    switch (irql) {
        case PASSIVE_LEVEL:
            return "PASSIVE_LEVEL";
        case APC_LEVEL:
            return "APC_LEVEL";
        case DISPATCH_LEVEL:
            return "DISPATCH_LEVEL";
        default:
            return std::to_string(irql);
    }
}

// A non-zero seed in the environment replaces the whole range. Base 0 lets strtoull take hex as
// well, so "0x10" gives {16}. Zero or text that is no number parses as 0 and falls through to the
// range: first 5 and count 3 give {5, 6, 7}.
std::vector<uint64_t> preemptionSeeds(uint64_t first, uint64_t count) {
    if (const char* v = getenv(kPreemptSeedVariable)) {
        uint64_t seed = strtoull(v, nullptr, 0);
        if (seed != 0) return {seed};
    }
    std::vector<uint64_t> seeds;
    for (uint64_t k = 0; k < count; ++k) seeds.push_back(first + k);
    return seeds;
}

std::string replayHint(uint64_t seed) {
    return "seed " + std::to_string(seed) + " (replay with " + kPreemptSeedVariable + "=" +
           std::to_string(seed) + ")";
}

void Machine::Rules::report(const std::string& category, const std::string& message) {
    system_.verifier().report(category, message);
}

void Machine::Rules::raisedBelow(const Thread& t, KIRQL to) {
    report("irql",
           "KeRaiseIrql to " + irqlText(to) + " below the current IRQL " + irqlText(t.irql));
}

void Machine::Rules::loweredAbove(const Thread& t, KIRQL to) {
    report("irql",
           "KeLowerIrql to " + irqlText(to) + " above the current IRQL " + irqlText(t.irql));
}

void Machine::Rules::above(const Thread& t, KIRQL max, const char* what) {
    report("irql",
           std::string(what) + " at IRQL " + irqlText(t.irql) + " (above " + irqlText(max) + ")");
}

void Machine::Rules::below(const Thread& t, KIRQL min, const char* what) {
    report("irql",
           std::string(what) + " at IRQL " + irqlText(t.irql) + " (below " + irqlText(min) + ")");
}

// The two tests are independent, so one call at DISPATCH_LEVEL with a spin lock held makes two
// reports. APC_LEVEL itself passes.
void Machine::Rules::blocking(Thread& t, const char* what) {
    if (t.irql > APC_LEVEL) {
        report("irql",
               std::string(what) + " at IRQL " + irqlText(t.irql) + " (blocking above APC_LEVEL)");
    }
    if (t.spinLocksHeld > 0) report("lock", std::string(what) + " while holding a spin lock");
}

void Machine::Rules::waitMode(KPROCESSOR_MODE mode, bool alertable, const char* what) {
    if (mode != KernelMode) report("wait", std::string(what) + " in user mode");
    if (alertable) report("wait", std::string(what) + " that is alertable");
}

void Machine::Rules::uninitialised(const char* call, const char* object) {
    report("wait", std::string(call) + " on " + object + " that was never initialised");
}

void Machine::Rules::foreign(const char* call, const char* kind) {
    report("wait", std::string(call) + " on " + kind + ", not an event or a mutex");
}

KSTUB_HOT void Machine::Rules::acquired(Thread& t, const void* lock, bool spin, ULONG level) {
    // With nothing held there is no order to check or to record; with
    // orders seen before and levels that rise, nothing either. Calls that
    // overlap read the known edges only under the graph's lock.
    if (!t.held.empty() && (concurrent_ || !seenBefore(t, lock, spin, level)))
        ordered(t, lock, spin, level);
    // Added after the order check, so that check sees just the locks taken earlier. Taking the
    // same lock again adds a second entry, and each release removes one.
    t.held.push_back({lock, spin, level});
    if (spin) ++t.spinLocksHeld;
}

bool Machine::Rules::seenBefore(const Thread& t, const void* lock, bool spin, ULONG level) const {
    for (const Thread::Held& h : t.held) {
        if (h.lock == lock) continue;
        const Edge& known = known_[edgeSlot(h.lock, lock)];
        // Level 0 on either side opts out of the rule, as does a spin lock. Under a mutex of level
        // 3, levels 2 and 3 count as falling and 4 does not. A falling level forces the slow path
        // even for a known edge, so it is reported each time.
        const bool falling = !spin && !h.spin && level != 0 && h.level != 0 && level <= h.level;
        if (known.from != h.lock || known.to != lock || falling) return false;
    }
    return true;
}

void Machine::Rules::ordered(Thread& t, const void* lock, bool spin, ULONG level) {
    // Messages are gathered under the graph's lock and reported once it is released.
    std::vector<std::string> found;
    {
        auto hold = guard();
        for (const Thread::Held& h : t.held) {
            if (h.lock == lock) continue;
            if (!spin && !h.spin && level != 0 && h.level != 0 && level <= h.level) {
                found.push_back("mutex of level " + std::to_string(level) +
                                " taken while holding a mutex of level " + std::to_string(h.level) +
                                " (levels must rise)");
            }
            Edge& known = known_[edgeSlot(h.lock, lock)];
            if (known.from == h.lock && known.to == lock) continue;
            // Both ends of an edge are in spin_, so forget() finds it.
            spin_[h.lock] = h.spin;
            spin_[lock] = spin;
            // A miss in the cache does not prove the edge new, since another edge may have taken
            // its slot. The insert tells: an edge already in the graph just refills the slot and
            // skips the search, so its inversion is not reported again.
            const bool fresh = order_[h.lock].insert(lock).second;
            known = {h.lock, lock};
            if (!fresh) continue;
            under_[lock].insert(h.lock);
            // A path lock -> ... -> h.lock closes a cycle: two threads can deadlock.
            std::vector<const void*> stack{lock};
            // Cycles already reported stay in the graph, and without this set the search could
            // circle in them forever. Example: A then B stored A -> B; taking A while holding B
            // starts at A, reaches B and reports.
            std::set<const void*> seen;
            while (!stack.empty()) {
                const void* n = stack.back();
                stack.pop_back();
                if (n == h.lock) {
                    found.push_back(std::string("lock order inversion: ") +
                                    (spin ? "a spin lock" : "a mutex") + " taken while holding " +
                                    (h.spin ? "a spin lock" : "a mutex") +
                                    ", the reverse of an order seen before");
                    break;
                }
                if (!seen.insert(n).second) continue;
                auto it = order_.find(n);
                if (it == order_.end()) continue;
                for (const void* next : it->second)
                    if (next != n) stack.push_back(next);
            }
        }
    }
    for (const std::string& f : found) report("lock-order", f);
}

KSTUB_HOT void Machine::Rules::released(Thread& t, const void* lock, bool spin) {
    // Searches from the newest entry, so a lock taken twice loses its latest hold first. Releases
    // may come in any order.
    auto it = std::find_if(t.held.rbegin(), t.held.rend(),
                           [&](const Thread::Held& h) { return h.lock == lock; });
    if (it == t.held.rend()) return;
    // A reverse iterator's base() lies one element further on, hence the step. With {A, B, C} held
    // and B released, it.base() is C and next(it).base() is B.
    t.held.erase(std::next(it).base());
    if (spin) --t.spinLocksHeld;
}

void Machine::Rules::forget(const void* begin, size_t bytes) {
    auto* b = static_cast<const unsigned char*>(begin);
    auto inside = [&](const void* p) {
        auto* q = static_cast<const unsigned char*>(p);
        // A size of 0 counts as one byte, so a lock exactly at begin still matches.
        return q >= b && q < b + (bytes ? bytes : 1);
    };
    auto hold = guard();
    // Every lock of the graph inside the range is in spin_; for each, its
    // edges both ways go (the reverse map keeps this from walking the graph
    // on every free).
    auto first = spin_.lower_bound(begin);
    if (first == spin_.end() || !inside(first->first)) return;
    // A slot does not tell whether its lock is still the same one. Left in place, it would make a
    // new lock at a reused address look already checked, and its edges would never enter the
    // graph.
    for (Edge& e : known_) e = Edge{};
    for (auto it = first; it != spin_.end() && inside(it->first); ++it) {
        const void* lock = it->first;
        auto out = order_.find(lock);
        if (out != order_.end()) {
            for (const void* to : out->second) {
                auto back = under_.find(to);
                if (back != under_.end()) back->second.erase(lock);
            }
            order_.erase(out);
        }
        auto in = under_.find(lock);
        if (in != under_.end()) {
            for (const void* from : in->second) {
                auto fwd = order_.find(from);
                if (fwd != order_.end()) fwd->second.erase(lock);
            }
            under_.erase(in);
        }
    }
    // Done last, because the loop above walks spin_ to find the locks whose edges must go.
    for (auto it = spin_.lower_bound(begin); it != spin_.end() && inside(it->first);)
        it = spin_.erase(it);
}

KSTUB_HOT void Machine::Rules::dpcReturned(Thread& t, size_t heldBefore) {
    // Only the number of held locks is compared, not which ones they are.
    if (t.irql != DISPATCH_LEVEL || t.held.size() != heldBefore) {
        report("dpc", "a DPC returned at another IRQL or holding a lock");
        // Drops the newest entries so the next DPC on this record starts from a matching list:
        // with heldBefore 0 and two locks left, both go. The spin count is then rebuilt from what
        // remains, as the dropped entries may be of either kind.
        if (t.held.size() > heldBefore) t.held.resize(heldBefore);
        t.spinLocksHeld = int(std::count_if(t.held.begin(), t.held.end(),
                                            [](const Thread::Held& h) { return h.spin; }));
    }
}

void Machine::Rules::threadEnded(Thread& t) {
    // Several breaches at once still give a single report, and the record is left as it was.
    if (t.spinLocksHeld != 0 || !t.held.empty() || t.irql != PASSIVE_LEVEL) {
        report("thread", "thread '" + t.name + "' ended holding a lock or at raised IRQL");
    }
}

}  // namespace kstub
