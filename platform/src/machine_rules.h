// What both schedulers share: the record of a simulated thread and the
// kernel's rules, checked on it. A rule lives here once; the deterministic
// and the real-thread scheduler call the same check with the same words.
#pragma once

#include <kstub/machine.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hot.h"

namespace kstub {

// Markers the initialising calls write into the objects.
constexpr ULONG kEventMagic = 0x5456454B;  // "KEVT"
constexpr ULONG kMutexMagic = 0x54554D4B;  // "KMUT"
constexpr ULONG kDpcMagic = 0x4350444B;    // "KDPC"
// Rounds of a level-triggered line that stays asserted before the storm is broken.
constexpr int kStormLimit = 1000;

struct Machine::Thread {
    // Room for the locks a thread usually holds, taken with the record so
    // that it sits beside it: a lock's bookkeeping meets one page, not two.
    Thread() { held.reserve(8); }

    int id = 0;
    std::string name;

    // What the rules look at.
    KIRQL irql = PASSIVE_LEVEL;
    int spinLocksHeld = 0;
    struct Held {
        const void* lock;
        bool spin;
        ULONG level;
    };
    std::vector<Held> held;  // in the order taken
    bool inIsr = false;
    bool inDpc = false;

    // Deterministic scheduling: an OS thread gated by the baton.
    std::function<void()> body;
    std::thread os;
    std::condition_variable cv;
    enum State { Ready, Running, Blocked, Done } state = Ready;
    std::vector<Thread*> joiners;

    // A wait in progress (both modes).
    void* waitObject = nullptr;
    uint64_t waitTimer = 0;
    NTSTATUS wakeStatus = STATUS_SUCCESS;
    bool woken = false;  // stress: set by the waker, under the machine's lock
};

// The record of the calling OS thread, when the machine started it. The
// library is loaded with the program, so the static TLS model holds and a
// look-up is one load, not a call into the dynamic loader.
extern thread_local Machine::Thread* tlsMachineThread __attribute__((tls_model("initial-exec")));

class Machine::Rules {
public:
    // `concurrent`: calls may overlap (the stress scheduler); else one
    // simulated thread runs at a time and the graph needs no lock.
    Rules(System& system, bool concurrent) : system_(system), concurrent_(concurrent) {}

    [[gnu::cold]] void report(const std::string& category, const std::string& message);

    // IRQL (the checks of a change; the machine makes it). The checks sit
    // on every platform call: the test is inline, the report out of line.
    void raise(const Thread& t, KIRQL to) {
        if (to < t.irql) raisedBelow(t, to);
    }
    void lower(const Thread& t, KIRQL to) {
        if (to > t.irql) loweredAbove(t, to);
    }
    bool atMost(Thread& t, KIRQL max, const char* what) {
        if (t.irql <= max) return true;
        above(t, max, what);
        return false;
    }
    bool atLeast(Thread& t, KIRQL min, const char* what) {
        if (t.irql >= min) return true;
        below(t, min, what);
        return false;
    }
    // Blocking: at most APC_LEVEL, no spin lock held.
    void blocking(Thread& t, const char* what);
    // Kernel waits of a driver are kernel-mode and not alertable.
    void waitMode(KPROCESSOR_MODE mode, bool alertable, const char* what);
    void uninitialised(const char* call, const char* object);
    void foreign(const char* call, const char* kind);

    // Locks: the lock-order graph over mutexes and spin locks, mutex levels.
    void acquired(Thread& t, const void* lock, bool spin, ULONG level);
    void released(Thread& t, const void* lock, bool spin);
    // The memory of a lock was initialised again or freed: its edges go.
    void forget(const void* begin, size_t bytes);

    // A DPC routine returned: at DISPATCH_LEVEL, holding what it held before.
    void dpcReturned(Thread& t, size_t heldBefore);
    // A thread ended: at PASSIVE_LEVEL, holding nothing.
    void threadEnded(Thread& t);

private:
    [[gnu::cold]] void raisedBelow(const Thread& t, KIRQL to);
    [[gnu::cold]] void loweredAbove(const Thread& t, KIRQL to);
    [[gnu::cold]] void above(const Thread& t, KIRQL max, const char* what);
    [[gnu::cold]] void below(const Thread& t, KIRQL min, const char* what);
    // A lock taken while others are held: the level rule, and the edges
    // from each held lock to it into the graph (a new edge is checked for
    // a cycle).
    void ordered(Thread& t, const void* lock, bool spin, ULONG level);
    // Every edge from a held lock to `lock` is known and no level falls.
    bool seenBefore(const Thread& t, const void* lock, bool spin, ULONG level) const;
    std::unique_lock<std::mutex> guard() {
        return concurrent_ ? std::unique_lock<std::mutex>(lock_) : std::unique_lock<std::mutex>();
    }

    // Edges known to be in the graph, so that taking two locks in an order
    // seen before costs one look-up here instead of a walk of the maps.
    // Direct-mapped; emptied whenever edges leave the graph.
    struct Edge {
        const void* from = nullptr;
        const void* to = nullptr;
    };
    static constexpr unsigned kEdgeBits = 6;
    static size_t edgeSlot(const void* from, const void* to) {
        const uint64_t h = (uint64_t(uintptr_t(from)) * 0x9E3779B97F4A7C15ull) ^
                           (uint64_t(uintptr_t(to)) * 0xC2B2AE3D27D4EB4Full);
        return size_t(h >> (64 - kEdgeBits));
    }

    System& system_;
    const bool concurrent_;
    Edge known_[size_t(1) << kEdgeBits];
    std::mutex lock_;
    std::map<const void*, std::set<const void*>> order_;  // lock held -> locks taken under it
    std::map<const void*, std::set<const void*>> under_;  // the reverse: lock -> locks held then
    std::map<const void*, bool> spin_;                    // kind of each lock in the graph
};

std::string irqlText(KIRQL irql);

}  // namespace kstub
