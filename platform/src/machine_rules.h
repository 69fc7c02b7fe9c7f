// What both schedulers share: the record of a simulated thread and the
// kernel's rules, checked on it. A rule lives here once; the deterministic
// and the real-thread scheduler call the same check with the same words.
#pragma once

#include <kstub/machine.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kstub {

// Markers the initialising calls write into the objects.
constexpr ULONG kEventMagic = 0x5456454B;  // "KEVT"
constexpr ULONG kMutexMagic = 0x54554D4B;  // "KMUT"
constexpr ULONG kDpcMagic = 0x4350444B;    // "KDPC"
// Rounds of a level-triggered line that stays asserted before the storm is broken.
constexpr int kStormLimit = 1000;

struct Machine::Thread {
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

// The record of the calling OS thread, when the machine started it.
extern thread_local Machine::Thread* tlsMachineThread;

class Machine::Rules {
public:
    explicit Rules(System& system) : system_(system) {}

    void report(const std::string& category, const std::string& message);

    // IRQL (the checks of a change; the machine makes it).
    void raise(const Thread& t, KIRQL to);
    void lower(const Thread& t, KIRQL to);
    bool atMost(Thread& t, KIRQL max, const char* what);
    bool atLeast(Thread& t, KIRQL min, const char* what);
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
    System& system_;
    std::mutex lock_;
    std::map<const void*, std::set<const void*>> order_;  // lock held -> locks taken under it
    std::map<const void*, std::set<const void*>> under_;  // the reverse: lock -> locks held then
    std::map<const void*, bool> spin_;                    // kind of each lock in the graph
};

std::string irqlText(KIRQL irql);

}  // namespace kstub
