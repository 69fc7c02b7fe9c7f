#include "machine_stress.h"

#include <kstub/system.h>

#include "machine_rules.h"

namespace kstub {

namespace {
std::unique_ptr<Machine::Thread> context(int id, const char* name) {
    auto t = std::make_unique<Machine::Thread>();
    t->id = id;
    t->name = name;
    return t;
}
}  // namespace

Machine::Stress::Stress(Machine& machine, double timeScale)
    : machine_(machine), scale_(timeScale > 0 ? timeScale : 1.0), start_(Clock::now()) {
    interruptContext_ = context(-2, "interrupt");
    dpcContext_ = context(-3, "dpc");
    interruptThread_ = std::thread([this] { interruptThread(); });
    dpcThread_ = std::thread([this] { dpcThread(); });
}

Machine::Stress::~Stress() {
    shutdown();
}

void Machine::Stress::shutdown() {
    std::vector<Thread*> spawned;
    {
        std::lock_guard<std::mutex> lk(threadsLock_);
        for (auto& [id, t] : threads_) spawned.push_back(t.get());
    }
    for (Thread* t : spawned)
        if (t->os.joinable()) t->os.join();
    {
        std::lock_guard<std::mutex> lk(timerLock_);
        if (stopping_) return;
        stopping_ = true;
    }
    timerCv_.notify_all();
    {
        std::lock_guard<std::mutex> lk(machine_.lock_);
        dpcStopping_ = true;
    }
    machine_.dpcCv_.notify_all();
    if (interruptThread_.joinable()) interruptThread_.join();
    if (dpcThread_.joinable()) dpcThread_.join();
}

Ticks Machine::Stress::now() const {
    auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_);
    return Ticks(double(real.count()) / 100.0 * scale_);
}

Machine::Stress::Clock::time_point Machine::Stress::realAt(Ticks t) const {
    auto ns = std::chrono::nanoseconds(int64_t(double(t) * 100.0 / scale_));
    return start_ + std::chrono::duration_cast<Clock::duration>(ns);
}

// ---------------------------------------------------------------- threads

int Machine::Stress::spawn(const std::string& name, std::function<void()> body) {
    std::lock_guard<std::mutex> lk(threadsLock_);
    int id = nextThread_++;
    auto record = context(id, name.c_str());
    Thread* t = record.get();
    threads_[id] = std::move(record);
    t->os = std::thread([this, t, body = std::move(body)] {
        tlsMachineThread = t;
        body();
        machine_.threadEnded(t);
        tlsMachineThread = nullptr;
    });
    return id;
}

// The record stays: a mutex may still name its thread as the owner.
void Machine::Stress::join(int id) {
    Thread* t = nullptr;
    {
        std::lock_guard<std::mutex> lk(threadsLock_);
        auto it = threads_.find(id);
        if (it == threads_.end()) return;
        t = it->second.get();
    }
    if (t->os.joinable()) t->os.join();
}

void Machine::Stress::sleep(Ticks ticks) {
    if (ticks == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_until(realAt(now() + ticks));
}

// ---------------------------------------------------------------- timers, interrupts

uint64_t Machine::Stress::schedule(Ticks at, std::function<void()> fn) {
    uint64_t id;
    {
        std::lock_guard<std::mutex> lk(timerLock_);
        id = ++timerSeq_;
        timers_.emplace(std::make_pair(at, id), std::move(fn));
        timerIndex_.emplace(id, std::make_pair(at, id));
    }
    timerCv_.notify_all();
    return id;
}

void Machine::Stress::cancel(uint64_t id) {
    std::lock_guard<std::mutex> lk(timerLock_);
    auto it = timerIndex_.find(id);
    if (it == timerIndex_.end()) return;
    timers_.erase(it->second);
    timerIndex_.erase(it);
}

void Machine::Stress::lineChanged() {
    {
        std::lock_guard<std::mutex> lk(timerLock_);
        lineDirty_ = true;
    }
    timerCv_.notify_all();
}

bool Machine::Stress::stopping() const {
    return dpcStopping_.load();
}

// Device events and interrupt delivery, as a CPU that takes the interrupts.
void Machine::Stress::interruptThread() {
    tlsMachineThread = interruptContext_.get();
    std::unique_lock<std::mutex> lk(timerLock_);
    while (!stopping_) {
        if (lineDirty_) {
            lineDirty_ = false;
            lk.unlock();
            machine_.deliverInterrupts();
            lk.lock();
            continue;
        }
        if (timers_.empty()) {
            timerCv_.wait(lk);
            continue;
        }
        auto first = timers_.begin();
        if (first->first.first > now()) {
            timerCv_.wait_until(lk, realAt(first->first.first));
            continue;
        }
        if (!dpcsCaughtUp()) {
            lk.unlock();
            awaitDpcs();
            lk.lock();
            continue;
        }
        auto fn = std::move(first->second);
        timerIndex_.erase(first->first.second);
        timers_.erase(first);
        lk.unlock();
        {
            std::lock_guard<std::mutex> hw(hardware_);
            fn();
        }
        machine_.deliverInterrupts();
        lk.lock();
    }
    tlsMachineThread = nullptr;
}

// The device's next event waits for the DPCs its earlier ones queued and
// for every thread to be below DISPATCH_LEVEL: a CPU that keeps up with the
// device, and raised-IRQL code that takes no device time, however the host
// runs the threads. Without it a DPC the host starves for eight blocks
// finds the DMA ring lapped, and a start stalled under its spin lock sees a
// block finish before it reads the engine's index, which no real machine
// does. DPCs held back on purpose do not count.
bool Machine::Stress::dpcsCaughtUp() {
    std::lock_guard<std::mutex> lk(machine_.lock_);
    return idleLocked();
}

bool Machine::Stress::idleLocked() const {
    const Machine& m = machine_;
    bool held = m.flushers_ == 0 && now() < m.dpcHoldUntil_;
    return (m.dpcQueue_.empty() || held) && !m.dpcRunning_ && m.raised_.load() == 0;
}

void Machine::Stress::awaitDpcs() {
    std::unique_lock<std::mutex> lk(machine_.lock_);
    while (!idleLocked() && !dpcStopping_) {
        // A hold that ends, or an IRQL drop that missed the wait, is seen
        // at the next look.
        machine_.dpcCv_.wait_for(lk, std::chrono::milliseconds(1));
    }
}

// DPCs in order, as a second CPU at DISPATCH_LEVEL.
void Machine::Stress::dpcThread() {
    Thread* me = dpcContext_.get();
    tlsMachineThread = me;
    Machine& m = machine_;
    std::unique_lock<std::mutex> lk(m.lock_);
    for (;;) {
        if (m.dpcQueue_.empty()) {
            if (dpcStopping_) break;
            m.dpcCv_.wait(lk);
            continue;
        }
        if (!dpcStopping_ && m.flushers_ == 0 && now() < m.dpcHoldUntil_) {
            m.dpcCv_.wait_until(lk, realAt(m.dpcHoldUntil_));
            continue;
        }
        PRKDPC dpc = m.dpcQueue_.front();
        m.dpcQueue_.pop_front();
        dpc->Inserted = 0;
        PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
        void* context = dpc->DeferredContext;
        void* a1 = dpc->SystemArgument1;
        void* a2 = dpc->SystemArgument2;
        m.dpcRunning_ = true;
        lk.unlock();
        m.runDpc(me, dpc, routine, context, a1, a2);
        lk.lock();
        m.dpcRunning_ = false;
        m.dpcCv_.notify_all();
    }
    tlsMachineThread = nullptr;
}

}  // namespace kstub
