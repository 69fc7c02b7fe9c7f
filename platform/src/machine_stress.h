// The real-thread scheduler of the machine: free-running threads. An
// interrupt thread runs device events and delivers interrupts, a DPC thread
// runs DPCs (a second CPU), callers run on their own threads. Only the
// scheduling is here; the objects and their rules are the machine's own,
// shared with the deterministic scheduler. Device models are serialised by
// the hardware lock.
#pragma once

#include <kstub/machine.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kstub {

class Machine::Stress {
public:
    Stress(Machine& machine, double timeScale);
    ~Stress();

    using Clock = std::chrono::steady_clock;
    Ticks now() const;
    Clock::time_point realAt(Ticks t) const;
    std::mutex* hardwareLock() { return &hardware_; }

    int spawn(const std::string& name, std::function<void()> body);
    void join(int id);
    void sleep(Ticks ticks);
    void shutdown();

    uint64_t schedule(Ticks at, std::function<void()> fn);
    void cancel(uint64_t id);
    // A line changed or an interrupt was connected: the interrupt thread looks.
    void lineChanged();
    // A DPC was queued, or the hold on them ended.
    // The machine is shutting down: flushes stop waiting.
    bool stopping() const;

private:
    void interruptThread();
    void dpcThread();
    bool dpcsCaughtUp();
    bool idleLocked() const;  // machine's lock_ held
    void awaitDpcs();

    Machine& machine_;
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
    bool stopping_ = false;
    std::thread interruptThread_;
    std::thread dpcThread_;
    std::atomic<bool> dpcStopping_{false};

    // Threads the caller spawned.
    std::mutex threadsLock_;
    std::map<int, std::unique_ptr<Thread>> threads_;
    int nextThread_ = 1;
    std::unique_ptr<Thread> interruptContext_;
    std::unique_ptr<Thread> dpcContext_;
};

}  // namespace kstub
