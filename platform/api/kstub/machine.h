// The deterministic machine: one simulated CPU, a virtual clock in 100 ns
// ticks, simulated threads that take turns (exactly one runs at a time), a
// timer queue, interrupt delivery and a FIFO DPC queue.
//
// When no simulated thread can run, the thread that blocked last runs the
// idle loop on its own stack: time jumps to the next timer, the timer fires
// (a thread wakes, or a device event runs and may raise its line), ISRs run
// at device IRQL, queued DPCs at DISPATCH_LEVEL, then waiters wake.
#pragma once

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

class Machine {
public:
    // Deterministic: one simulated CPU, threads take turns, time jumps.
    // Stress: the same calls on free-running threads (an interrupt thread, a
    // DPC thread, the caller's threads) against a real clock scaled by
    // `timeScale` virtual ticks per real tick, for ThreadSanitizer runs.
    enum class Mode { Deterministic, Stress };

    explicit Machine(System& system, Mode mode = Mode::Deterministic, double timeScale = 1.0);
    ~Machine();

    Mode mode() const { return stress_ ? Mode::Stress : Mode::Deterministic; }
    Ticks now() const;
    // Serialises the device models in stress mode (register accesses and
    // device events); null in deterministic mode, where calls never overlap.
    std::mutex* hardwareLock();
    LONG readEventState(PRKEVENT event);

    // Simulated threads. The calling thread of the System's constructor is
    // thread 0. spawn() makes a new one runnable; it runs when the current
    // thread blocks.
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

    // Timer queue for devices: fn runs from the idle loop at `at`.
    uint64_t schedule(Ticks at, std::function<void()> fn);
    void cancel(uint64_t id);

    // IRQL of the current thread.
    KIRQL irql() const;
    void raiseIrql(KIRQL to, KIRQL* old);
    void lowerIrql(KIRQL to);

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
    bool insertDpc(PRKDPC dpc, void* arg1, void* arg2);
    bool removeDpc(PRKDPC dpc);
    void flushDpcs();
    size_t queuedDpcs() const;
    // Holds queued DPCs back until the given virtual time (a busy CPU).
    void delayDpcsUntil(Ticks at);

    // Dispatcher objects.
    void initEvent(PRKEVENT event, EVENT_TYPE type, bool state);
    LONG setEvent(PRKEVENT event);
    LONG clearEvent(PRKEVENT event);
    void initMutex(PRKMUTEX mutex, ULONG level);
    LONG releaseMutex(PRKMUTEX mutex);
    NTSTATUS wait(void* object, KPROCESSOR_MODE mode, bool alertable, const LARGE_INTEGER* timeout);
    NTSTATUS delay(KPROCESSOR_MODE mode, bool alertable, const LARGE_INTEGER* interval);

    void acquireSpinLock(PKSPIN_LOCK lock, KIRQL* old, bool atDpcLevel);
    void releaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql, bool fromDpcLevel);

    // True once a deadlock has been reported.
    bool deadlocked() const { return deadlocked_; }
    System& system() { return system_; }
    // Ends every other simulated thread (their waits fail at once) and joins them.
    void shutdown();

    struct Thread;
    class Stress;

private:
    std::unique_ptr<Stress> stress_;
    struct Timer {
        std::function<void()> fn;
    };
    struct Waiter;
    struct Interrupt;

    Thread* current() const;
    void block(Thread* me);
    void switchTo(Thread* next, Thread* me);
    bool idleStep(Thread* me);
    void runDpcs();
    void deliverInterrupts();
    void wake(Thread* t, NTSTATUS status);
    void makeRunnable(Thread* t);
    void reportDeadlock(Thread* me);
    void noteMutexAcquired(Thread* t, PRKMUTEX m);
    void threadMain(Thread* t);
    void checkBlockingAllowed(const char* what);

    System& system_;
    Ticks now_ = 0;
    uint64_t timerSeq_ = 0;
    std::map<std::pair<Ticks, uint64_t>, Timer> timers_;
    std::map<uint64_t, std::pair<Ticks, uint64_t>> timerIndex_;

    std::vector<std::unique_ptr<Thread>> threads_;
    std::deque<Thread*> ready_;
    Thread* running_ = nullptr;
    std::mutex handoff_;

    std::deque<PRKDPC> dpcQueue_;
    bool inDpc_ = false;
    Ticks dpcHoldUntil_ = 0;
    uint64_t dpcHoldTimer_ = 0;

    std::vector<std::unique_ptr<Line>> lines_;
    std::vector<std::unique_ptr<Interrupt>> interrupts_;
    bool inIsr_ = false;
    uint64_t isrCalls_ = 0;
    bool pendingWork_ = false;

    std::map<void*, std::deque<Thread*>> waiters_;
    std::map<void*, std::set<void*>> lockOrder_;  // mutex held -> mutexes taken under it
    bool deadlocked_ = false;
    bool shuttingDown_ = false;
    uint32_t serial_ = 0;
};

}  // namespace kstub
