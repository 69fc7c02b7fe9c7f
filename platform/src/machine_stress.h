// The stress mode of the machine: free-running threads. An interrupt
// thread runs device events and ISRs, a DPC thread runs DPCs (a second
// CPU), callers run on their own threads. Dispatcher objects share one
// lock, like a dispatcher database; device models are serialised by the
// hardware lock.
#pragma once

#include <kstub/machine.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kstub {

class Machine::Stress {
public:
    Stress(Machine& machine, System& system, double timeScale);
    ~Stress();

    Ticks now() const;
    std::mutex* hardwareLock() { return &hardware_; }

    int spawn(const std::string& name, std::function<void()> body);
    void join(int id);
    void sleep(Ticks ticks);
    void yield();
    void shutdown();
    int currentThreadId() const;
    std::string currentThreadName() const;
    bool onSimulatedThread() const;

    uint64_t schedule(Ticks at, std::function<void()> fn);
    void cancel(uint64_t id);

    KIRQL irql() const;
    void raiseIrql(KIRQL to, KIRQL* old);
    void lowerIrql(KIRQL to);

    Line* createLine(uint32_t vector);
    void destroyLine(Line* line);
    void setLine(Line* line, bool asserted);
    void spuriousInterrupt(uint32_t vector);
    PKINTERRUPT connect(PKSERVICE_ROUTINE isr, void* context, uint32_t vector, KIRQL irql,
                        KINTERRUPT_MODE mode, bool shared, NTSTATUS* status);
    void disconnect(PKINTERRUPT interrupt);
    int connectedInterrupts() const;
    uint64_t isrCalls() const { return isrCalls_.load(); }
    void safePoint() {}

    bool insertDpc(PRKDPC dpc, void* arg1, void* arg2);
    bool removeDpc(PRKDPC dpc);
    void flushDpcs();
    size_t queuedDpcs() const;
    void delayDpcsUntil(Ticks at);

    void initEvent(PRKEVENT event, EVENT_TYPE type, bool state);
    LONG setEvent(PRKEVENT event);
    LONG clearEvent(PRKEVENT event);
    LONG readEventState(PRKEVENT event);
    void initMutex(PRKMUTEX mutex, ULONG level);
    LONG releaseMutex(PRKMUTEX mutex);
    NTSTATUS wait(void* object, KPROCESSOR_MODE mode, bool alertable, const LARGE_INTEGER* timeout);
    NTSTATUS delay(KPROCESSOR_MODE mode, bool alertable, const LARGE_INTEGER* interval);

    void acquireSpinLock(PKSPIN_LOCK lock, KIRQL* old, bool atDpcLevel);
    void releaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql, bool fromDpcLevel);

    struct Context;  // per OS thread: IRQL, name, locks held

private:
    struct Interrupt;
    using Clock = std::chrono::steady_clock;
    Clock::time_point realAt(Ticks t) const;
    Context& self() const;
    void interruptThread();
    void dpcThread();
    void deliver();
    void report(const std::string& category, const std::string& message);

    Machine& machine_;
    System& system_;
    double scale_;
    Clock::time_point start_;
    std::mutex hardware_;

    // Timers and the interrupt thread.
    std::mutex timerLock_;
    std::condition_variable timerCv_;
    std::map<std::pair<Ticks, uint64_t>, std::function<void()>> timers_;
    std::map<uint64_t, std::pair<Ticks, uint64_t>> timerIndex_;
    uint64_t timerSeq_ = 0;
    bool lineDirty_ = false;
    std::atomic<bool> stopping_{false};
    std::thread interruptThread_;

    // Interrupt objects and lines; an ISR runs with interruptLock_ held, so
    // a disconnect waits for it.
    mutable std::mutex interruptLock_;
    std::vector<std::unique_ptr<Interrupt>> interrupts_;
    std::vector<std::unique_ptr<Line>> lines_;
    std::atomic<uint64_t> isrCalls_{0};

    // DPCs.
    mutable std::mutex dpcLock_;
    std::condition_variable dpcCv_;
    std::deque<PRKDPC> dpcQueue_;
    bool dpcRunning_ = false;
    std::thread dpcThread_;

    // Dispatcher objects.
    std::mutex dispatcher_;
    std::condition_variable dispatcherCv_;

    // Threads the caller spawned.
    std::mutex threadsLock_;
    std::map<int, std::thread> threads_;
    int nextThread_ = 1;
};

}  // namespace kstub
