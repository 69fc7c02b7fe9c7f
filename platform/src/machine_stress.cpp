#include "machine_stress.h"

#include <kstub/system.h>

#include <algorithm>

struct _KINTERRUPT;

namespace kstub {

namespace {
constexpr ULONG kEventMagic = 0x5456454B;
constexpr ULONG kMutexMagic = 0x54554D4B;
constexpr ULONG kDpcMagic = 0x4350444B;
constexpr int kStormLimit = 1000;
}  // namespace

struct Machine::Stress::Context {
    int id = -1;
    std::string name = "?";
    KIRQL irql = PASSIVE_LEVEL;
    int spinLocksHeld = 0;
};

struct Machine::Stress::Interrupt {
    PKSERVICE_ROUTINE isr = nullptr;
    void* context = nullptr;
    uint32_t vector = 0;
    KIRQL irql = 0;
    KINTERRUPT_MODE mode = LevelSensitive;
    bool shared = false;
};

static thread_local Machine::Stress::Context tlsContext;

Machine::Stress::Stress(Machine& machine, System& system, double timeScale)
    : machine_(machine),
      system_(system),
      scale_(timeScale > 0 ? timeScale : 1.0),
      start_(Clock::now()) {
    tlsContext = Context{};
    tlsContext.id = 0;
    tlsContext.name = "main";
    interruptThread_ = std::thread([this] { interruptThread(); });
    dpcThread_ = std::thread([this] { dpcThread(); });
}

Machine::Stress::~Stress() {
    shutdown();
}

void Machine::Stress::shutdown() {
    {
        std::lock_guard<std::mutex> lk(threadsLock_);
        for (auto& [id, t] : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }
    {
        std::lock_guard<std::mutex> lk(timerLock_);
        if (stopping_) return;
        stopping_ = true;
    }
    timerCv_.notify_all();
    { std::lock_guard<std::mutex> lk(dpcLock_); }
    dpcCv_.notify_all();
    if (interruptThread_.joinable()) interruptThread_.join();
    if (dpcThread_.joinable()) dpcThread_.join();
}

void Machine::Stress::report(const std::string& category, const std::string& message) {
    system_.verifier().report(category, message);
}

Ticks Machine::Stress::now() const {
    auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_);
    return Ticks(double(real.count()) / 100.0 * scale_);
}

Machine::Stress::Clock::time_point Machine::Stress::realAt(Ticks t) const {
    auto ns = std::chrono::nanoseconds(int64_t(double(t) * 100.0 / scale_));
    return start_ + std::chrono::duration_cast<Clock::duration>(ns);
}

Machine::Stress::Context& Machine::Stress::self() const {
    return tlsContext;
}

// ---------------------------------------------------------------- threads

int Machine::Stress::spawn(const std::string& name, std::function<void()> body) {
    std::lock_guard<std::mutex> lk(threadsLock_);
    int id = nextThread_++;
    threads_[id] = std::thread([name, id, body = std::move(body)] {
        tlsContext = Context{};
        tlsContext.id = id;
        tlsContext.name = name;
        body();
    });
    return id;
}

void Machine::Stress::join(int id) {
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(threadsLock_);
        auto it = threads_.find(id);
        if (it == threads_.end()) return;
        t = std::move(it->second);
        threads_.erase(it);
    }
    if (t.joinable()) t.join();
}

void Machine::Stress::sleep(Ticks ticks) {
    std::this_thread::sleep_until(realAt(now() + ticks));
}
void Machine::Stress::yield() {
    std::this_thread::yield();
}
int Machine::Stress::currentThreadId() const {
    return self().id;
}
std::string Machine::Stress::currentThreadName() const {
    return self().name;
}
bool Machine::Stress::onSimulatedThread() const {
    return self().id >= 0;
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

void Machine::Stress::interruptThread() {
    tlsContext = Context{};
    tlsContext.id = -2;
    tlsContext.name = "interrupt";
    std::unique_lock<std::mutex> lk(timerLock_);
    while (!stopping_) {
        if (lineDirty_) {
            lineDirty_ = false;
            lk.unlock();
            deliver();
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
        auto fn = std::move(first->second);
        timerIndex_.erase(first->first.second);
        timers_.erase(first);
        lk.unlock();
        {
            std::lock_guard<std::mutex> hw(hardware_);
            fn();
        }
        deliver();
        lk.lock();
    }
}

Machine::Line* Machine::Stress::createLine(uint32_t vector) {
    std::lock_guard<std::mutex> lk(interruptLock_);
    auto l = std::make_unique<Line>();
    l->vector = vector;
    lines_.push_back(std::move(l));
    return lines_.back().get();
}

void Machine::Stress::destroyLine(Line* line) {
    std::lock_guard<std::mutex> lk(interruptLock_);
    lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                                [&](const std::unique_ptr<Line>& l) { return l.get() == line; }),
                 lines_.end());
}

void Machine::Stress::setLine(Line* line, bool asserted) {
    // Called by a device model with the hardware lock held.
    {
        std::lock_guard<std::mutex> lk(timerLock_);
        if (asserted && !line->asserted) line->edgePending = true;
        line->asserted = asserted;
        if (asserted) lineDirty_ = true;
    }
    if (asserted) timerCv_.notify_all();
}

void Machine::Stress::deliver() {
    std::lock_guard<std::mutex> lk(interruptLock_);
    Context& me = self();
    for (auto& line : lines_) {
        for (int rounds = 0;; ++rounds) {
            bool due;
            bool latched = false;
            Interrupt* first = nullptr;
            for (auto& i : interrupts_) {
                if (i->vector == line->vector) {
                    first = i.get();
                    latched = i->mode == Latched;
                    break;
                }
            }
            if (first == nullptr) break;
            {
                std::lock_guard<std::mutex> tl(timerLock_);
                due = latched ? line->edgePending : line->asserted;
                line->edgePending = false;
            }
            if (!due) break;
            if (rounds > kStormLimit) {
                report("interrupt", "interrupt storm on vector " + std::to_string(line->vector));
                std::lock_guard<std::mutex> tl(timerLock_);
                line->asserted = false;
                break;
            }
            for (auto& i : interrupts_) {
                if (i->vector != line->vector) continue;
                me.irql = i->irql;
                ++isrCalls_;
                BOOLEAN claimed = i->isr(reinterpret_cast<PKINTERRUPT>(i.get()), i->context);
                me.irql = PASSIVE_LEVEL;
                if (claimed) break;
            }
            if (latched) break;
        }
    }
}

PKINTERRUPT Machine::Stress::connect(PKSERVICE_ROUTINE isr, void* context, uint32_t vector,
                                     KIRQL irql, KINTERRUPT_MODE mode, bool shared,
                                     NTSTATUS* status) {
    std::lock_guard<std::mutex> lk(interruptLock_);
    for (auto& i : interrupts_) {
        if (i->vector == vector && (!i->shared || !shared)) {
            *status = STATUS_INVALID_PARAMETER;
            return nullptr;
        }
    }
    auto obj = std::make_unique<Interrupt>();
    obj->isr = isr;
    obj->context = context;
    obj->vector = vector;
    obj->irql = irql;
    obj->mode = mode;
    obj->shared = shared;
    interrupts_.push_back(std::move(obj));
    *status = STATUS_SUCCESS;
    {
        std::lock_guard<std::mutex> tl(timerLock_);
        lineDirty_ = true;
    }
    timerCv_.notify_all();
    return reinterpret_cast<PKINTERRUPT>(interrupts_.back().get());
}

void Machine::Stress::disconnect(PKINTERRUPT interrupt) {
    std::lock_guard<std::mutex> lk(interruptLock_);
    for (auto it = interrupts_.begin(); it != interrupts_.end(); ++it) {
        if (reinterpret_cast<PKINTERRUPT>(it->get()) == interrupt) {
            interrupts_.erase(it);
            return;
        }
    }
    report("interrupt", "IoDisconnectInterrupt of an interrupt object that is not connected");
}

int Machine::Stress::connectedInterrupts() const {
    std::lock_guard<std::mutex> lk(interruptLock_);
    return int(interrupts_.size());
}

void Machine::Stress::spuriousInterrupt(uint32_t vector) {
    std::lock_guard<std::mutex> lk(interruptLock_);
    Context& me = self();
    KIRQL saved = me.irql;
    for (auto& i : interrupts_) {
        if (i->vector != vector) continue;
        me.irql = i->irql;
        ++isrCalls_;
        BOOLEAN claimed = i->isr(reinterpret_cast<PKINTERRUPT>(i.get()), i->context);
        me.irql = saved;
        if (claimed) break;
    }
}

// ---------------------------------------------------------------- IRQL

KIRQL Machine::Stress::irql() const {
    return self().irql;
}

void Machine::Stress::raiseIrql(KIRQL to, KIRQL* old) {
    Context& me = self();
    if (to < me.irql) report("irql", "KeRaiseIrql below the current IRQL");
    if (old) *old = me.irql;
    me.irql = to;
}

void Machine::Stress::lowerIrql(KIRQL to) {
    Context& me = self();
    if (to > me.irql) report("irql", "KeLowerIrql above the current IRQL");
    me.irql = to;
}

// ---------------------------------------------------------------- DPCs

bool Machine::Stress::insertDpc(PRKDPC dpc, void* arg1, void* arg2) {
    {
        std::lock_guard<std::mutex> lk(dpcLock_);
        if (dpc->Magic != kDpcMagic) {
            report("dpc", "KeInsertQueueDpc of a DPC object that was never initialised");
            return false;
        }
        if (dpc->Inserted) return false;
        dpc->Inserted = 1;
        dpc->SystemArgument1 = arg1;
        dpc->SystemArgument2 = arg2;
        dpcQueue_.push_back(dpc);
    }
    dpcCv_.notify_all();
    return true;
}

bool Machine::Stress::removeDpc(PRKDPC dpc) {
    std::lock_guard<std::mutex> lk(dpcLock_);
    auto it = std::find(dpcQueue_.begin(), dpcQueue_.end(), dpc);
    if (it == dpcQueue_.end()) return false;
    dpcQueue_.erase(it);
    dpc->Inserted = 0;
    return true;
}

size_t Machine::Stress::queuedDpcs() const {
    std::lock_guard<std::mutex> lk(dpcLock_);
    return dpcQueue_.size();
}

void Machine::Stress::delayDpcsUntil(Ticks at) {
    (void)at;
}

void Machine::Stress::dpcThread() {
    tlsContext = Context{};
    tlsContext.id = -3;
    tlsContext.name = "dpc";
    std::unique_lock<std::mutex> lk(dpcLock_);
    for (;;) {
        dpcCv_.wait(lk, [&] { return !dpcQueue_.empty() || stopping_; });
        if (dpcQueue_.empty() && stopping_) return;
        PRKDPC dpc = dpcQueue_.front();
        dpcQueue_.pop_front();
        dpc->Inserted = 0;
        PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
        void* ctx = dpc->DeferredContext;
        void* a1 = dpc->SystemArgument1;
        void* a2 = dpc->SystemArgument2;
        dpcRunning_ = true;
        lk.unlock();
        tlsContext.irql = DISPATCH_LEVEL;
        routine(dpc, ctx, a1, a2);
        if (tlsContext.irql != DISPATCH_LEVEL || tlsContext.spinLocksHeld != 0) {
            report("dpc", "a DPC returned at another IRQL or holding a spin lock");
            tlsContext.spinLocksHeld = 0;
        }
        tlsContext.irql = PASSIVE_LEVEL;
        lk.lock();
        dpcRunning_ = false;
        dpcCv_.notify_all();
    }
}

void Machine::Stress::flushDpcs() {
    if (self().irql > PASSIVE_LEVEL) {
        report("irql", "KeFlushQueuedDpcs above PASSIVE_LEVEL");
        return;
    }
    std::unique_lock<std::mutex> lk(dpcLock_);
    dpcCv_.wait(lk, [&] { return (dpcQueue_.empty() && !dpcRunning_) || stopping_; });
}

// ---------------------------------------------------------------- dispatcher objects

void Machine::Stress::initEvent(PRKEVENT event, EVENT_TYPE type, bool state) {
    std::lock_guard<std::mutex> lk(dispatcher_);
    event->Header.Type = UCHAR(type);
    event->Header.SignalState = state ? 1 : 0;
    event->Header.Magic = kEventMagic;
}

LONG Machine::Stress::setEvent(PRKEVENT event) {
    LONG previous;
    {
        std::lock_guard<std::mutex> lk(dispatcher_);
        if (event->Header.Magic != kEventMagic) {
            report("wait", "KeSetEvent on an event that was never initialised");
            return 0;
        }
        previous = event->Header.SignalState;
        event->Header.SignalState = 1;
    }
    dispatcherCv_.notify_all();
    return previous;
}

LONG Machine::Stress::clearEvent(PRKEVENT event) {
    std::lock_guard<std::mutex> lk(dispatcher_);
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

LONG Machine::Stress::readEventState(PRKEVENT event) {
    std::lock_guard<std::mutex> lk(dispatcher_);
    return event->Header.SignalState;
}

void Machine::Stress::initMutex(PRKMUTEX mutex, ULONG level) {
    std::lock_guard<std::mutex> lk(dispatcher_);
    mutex->Header.Type = 2;
    mutex->Header.SignalState = 1;
    mutex->Header.Magic = kMutexMagic;
    mutex->OwnerThread = nullptr;
    mutex->RecursionCount = 0;
    mutex->Level = level;
}

LONG Machine::Stress::releaseMutex(PRKMUTEX mutex) {
    {
        std::lock_guard<std::mutex> lk(dispatcher_);
        if (mutex->OwnerThread != &self()) {
            report("wait", "KeReleaseMutex by a thread that does not own the mutex");
            return 0;
        }
        if (--mutex->RecursionCount > 0) return 0;
        mutex->OwnerThread = nullptr;
        mutex->Header.SignalState = 1;
    }
    dispatcherCv_.notify_all();
    return 0;
}

NTSTATUS Machine::Stress::wait(void* object, KPROCESSOR_MODE mode, bool alertable,
                               const LARGE_INTEGER* timeout) {
    (void)mode;
    (void)alertable;
    bool poll = timeout != nullptr && timeout->QuadPart == 0;
    if (!poll && self().irql > APC_LEVEL) report("irql", "KeWaitForSingleObject above APC_LEVEL");
    auto deadline = Clock::time_point::max();
    if (timeout != nullptr && timeout->QuadPart < 0)
        deadline = realAt(now() + Ticks(-timeout->QuadPart));
    std::unique_lock<std::mutex> lk(dispatcher_);
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    if (header->Magic != kEventMagic && header->Magic != kMutexMagic) {
        report("wait", "KeWaitForSingleObject on an object that was never initialised");
        return STATUS_INVALID_PARAMETER;
    }
    for (;;) {
        if (header->Magic == kEventMagic) {
            auto* e = static_cast<PRKEVENT>(object);
            if (e->Header.SignalState) {
                if (e->Header.Type == SynchronizationEvent) e->Header.SignalState = 0;
                return STATUS_SUCCESS;
            }
        } else {
            auto* m = static_cast<PRKMUTEX>(object);
            if (m->OwnerThread == &self()) {
                ++m->RecursionCount;
                return STATUS_SUCCESS;
            }
            if (m->OwnerThread == nullptr) {
                m->OwnerThread = &self();
                m->RecursionCount = 1;
                m->Header.SignalState = 0;
                return STATUS_SUCCESS;
            }
        }
        if (poll) return STATUS_TIMEOUT;
        if (deadline == Clock::time_point::max()) {
            dispatcherCv_.wait(lk);
        } else if (dispatcherCv_.wait_until(lk, deadline) == std::cv_status::timeout) {
            if (Clock::now() >= deadline) return STATUS_TIMEOUT;
        }
    }
}

NTSTATUS Machine::Stress::delay(KPROCESSOR_MODE mode, bool alertable,
                                const LARGE_INTEGER* interval) {
    (void)mode;
    (void)alertable;
    if (self().irql > APC_LEVEL) report("irql", "KeDelayExecutionThread above APC_LEVEL");
    if (interval == nullptr) return STATUS_INVALID_PARAMETER;
    if (interval->QuadPart < 0) sleep(Ticks(-interval->QuadPart));
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- spin locks

void Machine::Stress::acquireSpinLock(PKSPIN_LOCK lock, KIRQL* old, bool atDpcLevel) {
    Context& me = self();
    if (atDpcLevel) {
        if (me.irql < DISPATCH_LEVEL)
            report("irql", "KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    } else {
        if (old) *old = me.irql;
        if (me.irql < DISPATCH_LEVEL) me.irql = DISPATCH_LEVEL;
    }
    ULONG_PTR mine = reinterpret_cast<ULONG_PTR>(&me);
    if (__atomic_load_n(lock, __ATOMIC_RELAXED) == mine) {
        report("lock", "spin lock acquired again by its holder");
        return;
    }
    for (;;) {
        ULONG_PTR expected = 0;
        if (__atomic_compare_exchange_n(lock, &expected, mine, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
            break;
        std::this_thread::yield();
    }
    ++me.spinLocksHeld;
}

void Machine::Stress::releaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql, bool fromDpcLevel) {
    Context& me = self();
    if (__atomic_load_n(lock, __ATOMIC_RELAXED) != reinterpret_cast<ULONG_PTR>(&me)) {
        report("lock", "spin lock released by a thread that does not hold it");
    } else {
        --me.spinLocksHeld;
    }
    __atomic_store_n(lock, ULONG_PTR(0), __ATOMIC_RELEASE);
    if (!fromDpcLevel) me.irql = newIrql;
}

}  // namespace kstub
