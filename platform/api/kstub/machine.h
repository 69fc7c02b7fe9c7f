// The execution machine: simulated threads, a clock, interrupt lines, a
// FIFO DPC queue and the dispatcher objects, with one set of kernel rules
// checked on every call. Two schedulers run it:
//
// Deterministic (the default): one simulated CPU, a virtual clock in 100 ns
// ticks, threads that take turns (exactly one runs at a time). When no
// simulated thread can run, the thread that blocked last runs the idle loop
// on its own stack: time jumps to the next timer, the timer fires (a thread
// wakes, or a device event runs and may raise its line), ISRs run at device
// IRQL, queued DPCs at DISPATCH_LEVEL, then waiters wake. With a preemption
// seed, the running thread may also yield at any platform call or register
// access below DISPATCH_LEVEL, as the seed decides; a run is reproducible
// from its seed.
//
// Stress: the same calls on free-running threads (an interrupt thread, a
// DPC thread, the caller's threads) against a real clock, for
// ThreadSanitizer runs. A device event waits for the DPCs that earlier
// events queued and for every thread to be below DISPATCH_LEVEL, so
// however the host schedules the threads, raised-IRQL code takes no device
// time, as on a real CPU.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <kstub/hardware.h>
#include <kstub/wdm.h>

namespace kstub {

class System;

// The environment variable that replays a preemption seed: a System whose
// options leave the seed open takes it from there.
constexpr const char* kPreemptSeedVariable = "KSTUB_PREEMPT_SEED";
// The seeds a seeded test runs: the replayed one alone when the variable
// is set, else `count` seeds from `first` on.
std::vector<uint64_t> preemptionSeeds(uint64_t first, uint64_t count);
// "seed 7 (replay with KSTUB_PREEMPT_SEED=7)", for a failing test's trace.
std::string replayHint(uint64_t seed);

class Machine {
public:
    enum class Mode { Deterministic, Stress };

    // `timeScale` (stress only): virtual ticks per real tick. `seed`
    // (deterministic only): 0 runs without preemption.
    explicit Machine(System& system, Mode mode = Mode::Deterministic, double timeScale = 1.0,
                     uint64_t seed = 0);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Mode mode() const { return stress_ ? Mode::Stress : Mode::Deterministic; }
    Ticks now() const;
    // Serialises the device models in stress mode (register accesses and
    // device events); null in deterministic mode, where calls never overlap.
    std::mutex* hardwareLock();
    LONG readEventState(PRKEVENT event);

    // Simulated threads. The calling thread of the System's constructor is
    // thread 0. spawn() makes a new one runnable; it runs when the current
    // thread blocks (or yields).
    int spawn(const std::string& name, std::function<void()> body);
    // Blocks the calling simulated thread until thread `id` has finished.
    void join(int id);
    // The calling thread sleeps `ticks` of virtual time (others run meanwhile).
    void sleep(Ticks ticks);
    // Lets every other runnable thread run and pending events due now fire.
    void yield();
    int currentThreadId() const;
    std::string currentThreadName() const;
    bool onSimulatedThread() const;

    // Seeded preemption: called at the platform's entry points and register
    // accesses. Yields when the seed says so (deterministic mode, below
    // DISPATCH_LEVEL, on a running simulated thread); otherwise nothing.
    void preemptionPoint();
    uint64_t preemptionSeed() const { return seed_; }
    uint64_t preemptions() const { return preemptions_; }

    // Timer queue for devices: fn runs from the idle loop at `at`.
    uint64_t schedule(Ticks at, std::function<void()> fn);
    void cancel(uint64_t id);

    // IRQL of the current thread.
    KIRQL irql() const;
    void raiseIrql(KIRQL to, KIRQL* old);
    void lowerIrql(KIRQL to);
    // Reports `what` when the current IRQL is above `max`; returns whether it is not.
    bool irqlAtMost(KIRQL max, const char* what);
    // The pageable-code check: pageable code runs at APC_LEVEL at most.
    void pagedCode(const char* function);

    // Interrupt lines. A device's line feeds one vector; every interrupt
    // object connected to that vector sees it.
    struct Line {
        uint32_t vector = 0;
        bool asserted = false;
        bool edgePending = false;
    };
    Line* createLine(uint32_t vector);
    void destroyLine(Line* line);
    void setLine(Line* line, bool asserted);
    // One ISR call with no line raised (a spurious interrupt on the vector).
    void spuriousInterrupt(uint32_t vector);
    PKINTERRUPT connect(PKSERVICE_ROUTINE isr, void* context, uint32_t vector, KIRQL irql,
                        KINTERRUPT_MODE mode, bool shared, NTSTATUS* status);
    void disconnect(PKINTERRUPT interrupt);
    int connectedInterrupts() const;
    // Number of ISR calls so far (all vectors).
    uint64_t isrCalls() const;

    // Delivers pending interrupts and runs queued DPCs when the current
    // IRQL allows; called after register accesses and IRQL drops.
    void safePoint();

    // DPCs.
    void initDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, void* context);
    bool insertDpc(PRKDPC dpc, void* arg1, void* arg2);
    bool removeDpc(PRKDPC dpc);
    void flushDpcs();
    size_t queuedDpcs() const;
    // Holds queued DPCs back until the given virtual time (a busy CPU).
    void delayDpcsUntil(Ticks at);

    // Dispatcher objects.
    void initEvent(PRKEVENT event, EVENT_TYPE type, bool state);
    LONG setEvent(PRKEVENT event);
    LONG clearEvent(PRKEVENT event, const char* what = "KeClearEvent");
    void initMutex(PRKMUTEX mutex, ULONG level);
    LONG releaseMutex(PRKMUTEX mutex);
    NTSTATUS wait(void* object, KPROCESSOR_MODE mode, bool alertable, const LARGE_INTEGER* timeout);
    NTSTATUS delay(KPROCESSOR_MODE mode, bool alertable, const LARGE_INTEGER* interval);
    // Threads waiting on `object` now.
    size_t waiters(const void* object) const;

    void initSpinLock(PKSPIN_LOCK lock);
    void acquireSpinLock(PKSPIN_LOCK lock, KIRQL* old, bool atDpcLevel);
    void releaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql, bool fromDpcLevel);

    // The pool's free path: reports (and defuses) kernel objects still live
    // inside the block being freed: a queued DPC, an event or mutex with
    // waiters, an owned mutex, a connected interrupt's service context.
    void freeingPool(const void* block, size_t bytes);

    // True once a deadlock has been reported.
    bool deadlocked() const { return deadlocked_; }
    System& system() { return system_; }
    // Ends every other simulated thread (their waits fail at once) and joins them.
    void shutdown();

    struct Thread;
    class Rules;
    class Stress;

private:
    friend class Stress;
    struct Timer {
        std::function<void()> fn;
    };
    struct Interrupt;
    enum class Kind { None, Event, Mutex, Dpc, SpinLock };

    Thread* current() const;
    [[gnu::cold]] Thread* unknownThread() const;
    bool stressMode() const { return stress_ != nullptr; }
    std::unique_lock<std::mutex> guard(std::mutex& m) const;

    // Deterministic scheduling.
    void block(Thread* me);
    void switchTo(Thread* next, Thread* me);
    bool idleStep(Thread* me);
    void runDueTimers();
    void makeRunnable(Thread* t);
    void reportDeadlock();
    void threadMain(Thread* t);

    // Shared by both schedulers.
    void threadEnded(Thread* t);
    void setIrql(Thread* t, KIRQL to);
    void runDpc(Thread* me, PRKDPC dpc, PKDEFERRED_ROUTINE routine, void* context, void* arg1,
                void* arg2);
    void runDpcs();
    void deliverInterrupts();
    bool callIsrChain(Thread* me, uint32_t vector);
    void wake(Thread* t, NTSTATUS status);
    void unwait(Thread* t);
    NTSTATUS blockOn(Thread* me, std::unique_lock<std::mutex>& lk, const Ticks* deadline);
    NTSTATUS sleepFor(Thread* me, Ticks ticks);
    bool acquireFor(Thread* t, void* object);
    Kind kindOf(const void* object) const;
    void setKind(const void* object, Kind kind);
    void noteInterruptWork();
    void noteDpcWork();

    System& system_;
    std::unique_ptr<Rules> rules_;
    std::unique_ptr<Stress> stress_;

    // Deterministic clock, timers and threads.
    Ticks now_ = 0;
    uint64_t timerSeq_ = 0;
    std::map<std::pair<Ticks, uint64_t>, Timer> timers_;
    std::map<uint64_t, std::pair<Ticks, uint64_t>> timerIndex_;
    std::vector<std::unique_ptr<Thread>> threads_;
    std::deque<Thread*> ready_;
    Thread* running_ = nullptr;
    std::mutex handoff_;
    int callbacks_ = 0;  // timer callbacks running (no preemption inside)
    bool pendingWork_ = false;

    // Seeded preemption.
    uint64_t seed_ = 0;
    uint64_t rng_ = 0;
    uint64_t preemptions_ = 0;

    // Objects; in stress mode lock_ guards them (a dispatcher database).
    mutable std::mutex lock_;
    std::map<const void*, Kind> objects_;  // initialised kernel objects by address
    // kindOf's latest answers, in front of the map: the same few objects
    // come back (the event each frame completion sets). Direct-mapped, kept
    // in step with objects_ by setKind and the erase of a freed block.
    struct KnownKind {
        const void* object = nullptr;
        Kind kind = Kind::None;
    };
    static constexpr unsigned kKindBits = 4;
    static size_t kindSlot(const void* object) {
        return size_t((uint64_t(uintptr_t(object)) * 0x9E3779B97F4A7C15ull) >> (64 - kKindBits));
    }
    mutable KnownKind kinds_[size_t(1) << kKindBits];
    // A vector: a wait queue rarely holds more than one thread, and a deque
    // allocates its first block for every wait.
    std::map<void*, std::vector<Thread*>> waiters_;
    std::deque<PRKDPC> dpcQueue_;
    bool dpcRunning_ = false;  // stress: the DPC thread is inside a routine
    int flushers_ = 0;         // stress: threads in KeFlushQueuedDpcs (the hold does not apply)
    std::condition_variable dpcCv_;
    Ticks dpcHoldUntil_ = 0;
    uint64_t dpcHoldTimer_ = 0;

    // Interrupts; in stress mode an ISR runs with interruptLock_ held, so a
    // disconnect waits for it.
    mutable std::mutex interruptLock_;
    std::vector<std::unique_ptr<Line>> lines_;
    std::vector<std::unique_ptr<Interrupt>> interrupts_;
    std::atomic<uint64_t> isrCalls_{0};

    // Stress: threads at DISPATCH_LEVEL or above. Device time waits for
    // them, as raised-IRQL code on a real CPU takes no time a device sees.
    std::atomic<int> raised_{0};

    bool deadlocked_ = false;
    bool shuttingDown_ = false;
    uint32_t serial_ = 0;
};

}  // namespace kstub
