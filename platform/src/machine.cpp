// The deterministic machine. Simulated threads are OS threads gated by one
// baton: only the thread that holds it runs, so the machine's state needs no
// lock of its own; the hand-off itself goes through handoff_.
#include <kstub/machine.h>

#include <kstub/system.h>

#include "machine_stress.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

struct _KINTERRUPT {};

namespace kstub {

namespace {
constexpr ULONG kEventMagic = 0x5456454B;  // "KEVT"
constexpr ULONG kMutexMagic = 0x54554D4B;  // "KMUT"
constexpr ULONG kDpcMagic = 0x4350444B;    // "KDPC"
constexpr int kStormLimit = 1000;
}  // namespace

struct Machine::Thread {
    int id = 0;
    std::string name;
    std::function<void()> body;
    std::thread os;
    std::condition_variable cv;
    enum State { Ready, Running, Blocked, Done } state = Ready;
    KIRQL irql = PASSIVE_LEVEL;
    int spinLocksHeld = 0;
    std::vector<PRKMUTEX> mutexesHeld;
    void* waitObject = nullptr;
    uint64_t waitTimer = 0;
    NTSTATUS wakeStatus = STATUS_SUCCESS;
    std::vector<Thread*> joiners;
};

struct Machine::Interrupt : _KINTERRUPT {
    PKSERVICE_ROUTINE isr = nullptr;
    void* context = nullptr;
    uint32_t vector = 0;
    KIRQL irql = 0;
    KINTERRUPT_MODE mode = LevelSensitive;
    bool shared = false;
    bool connected = false;
};

static thread_local Machine::Thread* tlsThread = nullptr;

Machine::Machine(System& system, Mode mode, double timeScale) : system_(system) {
    if (mode == Mode::Stress) {
        stress_ = std::make_unique<Stress>(*this, system, timeScale);
        return;
    }
    auto main = std::make_unique<Thread>();
    main->id = 0;
    main->name = "main";
    main->state = Thread::Running;
    running_ = main.get();
    tlsThread = main.get();
    threads_.push_back(std::move(main));
}

Machine::~Machine() {
    if (stress_) {
        stress_.reset();
        return;
    }
    shutdown();
    if (tlsThread == threads_[0].get()) tlsThread = nullptr;
}

Machine::Thread* Machine::current() const {
    Thread* t = tlsThread;
    if (t == nullptr) {
        // A thread the machine does not know (not spawned through it).
        return threads_[0].get();
    }
    return t;
}

int Machine::currentThreadId() const {
    if (stress_) return stress_->currentThreadId();
    return tlsThread ? tlsThread->id : -1;
}
std::string Machine::currentThreadName() const {
    if (stress_) return stress_->currentThreadName();
    return tlsThread ? tlsThread->name : "?";
}
bool Machine::onSimulatedThread() const {
    if (stress_) return stress_->onSimulatedThread();
    return tlsThread != nullptr;
}

// ---------------------------------------------------------------- threads

int Machine::spawn(const std::string& name, std::function<void()> body) {
    if (stress_) return stress_->spawn(name, std::move(body));
    auto t = std::make_unique<Thread>();
    Thread* raw = t.get();
    raw->id = int(threads_.size());
    raw->name = name;
    raw->body = std::move(body);
    raw->state = Thread::Ready;
    threads_.push_back(std::move(t));
    raw->os = std::thread([this, raw] { threadMain(raw); });
    ready_.push_back(raw);
    return raw->id;
}

void Machine::threadMain(Thread* t) {
    {
        std::unique_lock<std::mutex> lk(handoff_);
        t->cv.wait(lk, [&] { return running_ == t; });
    }
    tlsThread = t;
    if (!shuttingDown_ && t->body) t->body();
    if (t->spinLocksHeld != 0 || !t->mutexesHeld.empty() || t->irql != PASSIVE_LEVEL) {
        system_.verifier().report(
            "thread", "thread '" + t->name + "' ended holding a lock or at raised IRQL");
    }
    t->state = Thread::Done;
    for (Thread* j : t->joiners) wake(j, STATUS_SUCCESS);
    t->joiners.clear();
    // Hand the baton on; run the idle loop here until someone can run.
    for (;;) {
        if (!ready_.empty()) {
            Thread* next = ready_.front();
            ready_.pop_front();
            next->state = Thread::Running;
            switchTo(next, nullptr);
            break;
        }
        if (!idleStep(nullptr)) reportDeadlock(nullptr);
    }
    tlsThread = nullptr;
}

void Machine::switchTo(Thread* next, Thread* me) {
    std::unique_lock<std::mutex> lk(handoff_);
    running_ = next;
    next->cv.notify_one();
    if (me != nullptr) {
        me->cv.wait(lk, [&] { return running_ == me; });
    }
}

void Machine::makeRunnable(Thread* t) {
    if (t->state == Thread::Blocked) {
        t->state = Thread::Ready;
        ready_.push_back(t);
    }
}

void Machine::block(Thread* me) {
    me->state = Thread::Blocked;
    while (me->state != Thread::Running) {
        if (!ready_.empty()) {
            Thread* next = ready_.front();
            ready_.pop_front();
            next->state = Thread::Running;
            if (next == me) break;
            switchTo(next, me);
            continue;
        }
        if (!idleStep(me)) reportDeadlock(me);
    }
}

void Machine::join(int id) {
    if (stress_) {
        stress_->join(id);
        return;
    }
    if (id <= 0 || id >= int(threads_.size())) return;
    Thread* t = threads_[id].get();
    Thread* me = current();
    if (t == me) return;
    if (t->state != Thread::Done) {
        t->joiners.push_back(me);
        block(me);
    }
    if (t->os.joinable()) t->os.join();
}

void Machine::sleep(Ticks ticks) {
    if (stress_) {
        stress_->sleep(ticks);
        return;
    }
    Thread* me = current();
    me->waitObject = nullptr;
    me->waitTimer = schedule(now_ + ticks, [this, me] { wake(me, STATUS_SUCCESS); });
    block(me);
}

void Machine::yield() {
    if (stress_) {
        stress_->yield();
        return;
    }
    Thread* me = current();
    while (!timers_.empty() && timers_.begin()->first.first <= now_) {
        auto it = timers_.begin();
        auto fn = std::move(it->second.fn);
        timerIndex_.erase(it->first.second);
        timers_.erase(it);
        fn();
        safePoint();
    }
    safePoint();
    if (ready_.empty()) return;
    me->state = Thread::Ready;
    ready_.push_back(me);
    // The queue is served in order, so the others run first.
    while (me->state != Thread::Running) {
        Thread* next = ready_.front();
        ready_.pop_front();
        next->state = Thread::Running;
        if (next == me) break;
        switchTo(next, me);
    }
}

void Machine::wake(Thread* t, NTSTATUS status) {
    if (t->state != Thread::Blocked) return;
    if (t->waitObject != nullptr) {
        auto it = waiters_.find(t->waitObject);
        if (it != waiters_.end()) {
            auto& q = it->second;
            q.erase(std::remove(q.begin(), q.end(), t), q.end());
            if (q.empty()) waiters_.erase(it);
        }
        t->waitObject = nullptr;
    }
    if (t->waitTimer != 0) {
        cancel(t->waitTimer);
        t->waitTimer = 0;
    }
    t->wakeStatus = status;
    makeRunnable(t);
}

void Machine::reportDeadlock(Thread* me) {
    std::ostringstream os;
    os << "deadlock: no thread can run and no event is pending;";
    for (auto& t : threads_) {
        if (t->state != Thread::Blocked) continue;
        os << " thread '" << t->name << "' waits";
        if (t->waitObject != nullptr) {
            auto* h = static_cast<DISPATCHER_HEADER*>(t->waitObject);
            if (h->Magic == kMutexMagic) {
                auto* m = static_cast<PRKMUTEX>(t->waitObject);
                auto* owner = static_cast<Thread*>(m->OwnerThread);
                os << " on mutex " << t->waitObject << " owned by '"
                   << (owner ? owner->name : std::string("nobody")) << "'";
            } else {
                os << " on object " << t->waitObject;
            }
        } else if (!t->joiners.empty() || true) {
            os << " (join or sleep)";
        }
        os << ";";
    }
    system_.verifier().report("deadlock", os.str());
    deadlocked_ = true;
    // Break every blocked thread out with a failure so the run can end.
    for (auto& t : threads_) {
        if (t->state == Thread::Blocked) wake(t.get(), STATUS_UNSUCCESSFUL);
    }
    (void)me;
}

void Machine::shutdown() {
    if (stress_) {
        stress_->shutdown();
        return;
    }
    shuttingDown_ = true;
    Thread* me = current();
    for (;;) {
        bool alive = false;
        for (auto& t : threads_) {
            if (t.get() == me || t->id == 0) continue;
            if (t->state == Thread::Done) continue;
            alive = true;
            if (t->state == Thread::Blocked) wake(t.get(), STATUS_UNSUCCESSFUL);
        }
        if (!alive) break;
        if (ready_.empty()) break;
        yield();
    }
    for (auto& t : threads_) {
        if (t->os.joinable()) t->os.join();
    }
}

// ---------------------------------------------------------------- time

Ticks Machine::now() const {
    if (stress_) return stress_->now();
    return now_;
}

std::mutex* Machine::hardwareLock() {
    return stress_ ? stress_->hardwareLock() : nullptr;
}

LONG Machine::readEventState(PRKEVENT event) {
    if (stress_) return stress_->readEventState(event);
    return event->Header.SignalState;
}

uint64_t Machine::schedule(Ticks at, std::function<void()> fn) {
    if (stress_) return stress_->schedule(at, std::move(fn));
    if (at < now_) at = now_;
    uint64_t id = ++timerSeq_;
    timers_.emplace(std::make_pair(at, id), Timer{std::move(fn)});
    timerIndex_.emplace(id, std::make_pair(at, id));
    return id;
}

void Machine::cancel(uint64_t id) {
    if (stress_) {
        stress_->cancel(id);
        return;
    }
    auto it = timerIndex_.find(id);
    if (it == timerIndex_.end()) return;
    timers_.erase(it->second);
    timerIndex_.erase(it);
}

bool Machine::idleStep(Thread* me) {
    (void)me;
    if (timers_.empty()) return false;
    auto it = timers_.begin();
    now_ = it->first.first;
    auto fn = std::move(it->second.fn);
    timerIndex_.erase(it->first.second);
    timers_.erase(it);
    fn();
    pendingWork_ = true;
    safePoint();
    return true;
}

// ---------------------------------------------------------------- IRQL

KIRQL Machine::irql() const {
    if (stress_) return stress_->irql();
    return current()->irql;
}

void Machine::raiseIrql(KIRQL to, KIRQL* old) {
    if (stress_) {
        stress_->raiseIrql(to, old);
        return;
    }
    Thread* me = current();
    if (to < me->irql) {
        system_.verifier().report("irql", "KeRaiseIrql to " + std::to_string(to) +
                                              " below the current IRQL " +
                                              std::to_string(me->irql));
    }
    if (old) *old = me->irql;
    me->irql = to;
}

void Machine::lowerIrql(KIRQL to) {
    if (stress_) {
        stress_->lowerIrql(to);
        return;
    }
    Thread* me = current();
    if (to > me->irql) {
        system_.verifier().report("irql", "KeLowerIrql to " + std::to_string(to) +
                                              " above the current IRQL " +
                                              std::to_string(me->irql));
    }
    me->irql = to;
    if (to < DISPATCH_LEVEL) safePoint();
}

void Machine::checkBlockingAllowed(const char* what) {
    Thread* me = current();
    if (me->irql > APC_LEVEL) {
        system_.verifier().report("irql", std::string(what) + " at IRQL " +
                                              std::to_string(me->irql) +
                                              " (blocking above APC_LEVEL)");
    }
    if (me->spinLocksHeld > 0) {
        system_.verifier().report("lock", std::string(what) + " while holding a spin lock");
    }
}

// ---------------------------------------------------------------- interrupts

Machine::Line* Machine::createLine(uint32_t vector) {
    if (stress_) return stress_->createLine(vector);
    auto l = std::make_unique<Line>();
    l->vector = vector;
    lines_.push_back(std::move(l));
    return lines_.back().get();
}

void Machine::destroyLine(Line* line) {
    if (stress_) {
        stress_->destroyLine(line);
        return;
    }
    lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                                [&](const std::unique_ptr<Line>& l) { return l.get() == line; }),
                 lines_.end());
}

void Machine::setLine(Line* line, bool asserted) {
    if (stress_) {
        stress_->setLine(line, asserted);
        return;
    }
    if (asserted && !line->asserted) line->edgePending = true;
    line->asserted = asserted;
    if (asserted) pendingWork_ = true;
}

PKINTERRUPT Machine::connect(PKSERVICE_ROUTINE isr, void* context, uint32_t vector, KIRQL irql,
                             KINTERRUPT_MODE mode, bool shared, NTSTATUS* status) {
    if (stress_) return stress_->connect(isr, context, vector, irql, mode, shared, status);
    for (auto& i : interrupts_) {
        if (i->connected && i->vector == vector && (!i->shared || !shared)) {
            *status = STATUS_INVALID_PARAMETER;
            system_.verifier().report(
                "interrupt", "vector " + std::to_string(vector) + " is connected and not shared");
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
    obj->connected = true;
    interrupts_.push_back(std::move(obj));
    *status = STATUS_SUCCESS;
    pendingWork_ = true;
    return interrupts_.back().get();
}

void Machine::disconnect(PKINTERRUPT interrupt) {
    if (stress_) {
        stress_->disconnect(interrupt);
        return;
    }
    for (auto it = interrupts_.begin(); it != interrupts_.end(); ++it) {
        if (it->get() == interrupt) {
            if (!(*it)->connected) break;
            interrupts_.erase(it);
            return;
        }
    }
    system_.verifier().report("interrupt",
                              "IoDisconnectInterrupt of an interrupt object that is not connected");
}

int Machine::connectedInterrupts() const {
    if (stress_) return stress_->connectedInterrupts();
    return int(interrupts_.size());
}

void Machine::spuriousInterrupt(uint32_t vector) {
    if (stress_) {
        stress_->spuriousInterrupt(vector);
        return;
    }
    Thread* me = current();
    for (auto& i : interrupts_) {
        if (i->vector != vector) continue;
        KIRQL saved = me->irql;
        bool savedIsr = inIsr_;
        me->irql = i->irql;
        inIsr_ = true;
        ++isrCalls_;
        BOOLEAN claimed = i->isr(i.get(), i->context);
        inIsr_ = savedIsr;
        me->irql = saved;
        if (claimed) break;
    }
    pendingWork_ = true;
    safePoint();
}

void Machine::deliverInterrupts() {
    if (inIsr_) return;
    Thread* me = current();
    for (auto& line : lines_) {
        int rounds = 0;
        for (;;) {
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
            bool due = latched ? line->edgePending : line->asserted;
            if (!due) break;
            if (me->irql >= first->irql) break;
            line->edgePending = false;
            if (++rounds > kStormLimit) {
                system_.verifier().report("interrupt", "interrupt storm on vector " +
                                                           std::to_string(line->vector) +
                                                           ": the line stays asserted");
                line->asserted = false;
                break;
            }
            // Every object on the vector, in connection order, until one claims it.
            std::vector<Interrupt*> chain;
            for (auto& i : interrupts_)
                if (i->vector == line->vector) chain.push_back(i.get());
            for (Interrupt* i : chain) {
                KIRQL saved = me->irql;
                me->irql = i->irql;
                inIsr_ = true;
                ++isrCalls_;
                BOOLEAN claimed = i->isr(i, i->context);
                inIsr_ = false;
                me->irql = saved;
                if (claimed) break;
            }
            if (latched) break;
        }
    }
}

void Machine::safePoint() {
    if (stress_) {
        stress_->safePoint();
        return;
    }
    if (!pendingWork_ && dpcQueue_.empty()) return;
    pendingWork_ = false;
    Thread* me = current();
    deliverInterrupts();
    if (me->irql < DISPATCH_LEVEL && !inDpc_ && !inIsr_) runDpcs();
}

// ---------------------------------------------------------------- DPCs

bool Machine::insertDpc(PRKDPC dpc, void* arg1, void* arg2) {
    if (stress_) return stress_->insertDpc(dpc, arg1, arg2);
    if (dpc->Magic != kDpcMagic) {
        system_.verifier().report("dpc",
                                  "KeInsertQueueDpc of a DPC object that was never initialised");
        return false;
    }
    if (dpc->Inserted) return false;
    dpc->Inserted = 1;
    dpc->SystemArgument1 = arg1;
    dpc->SystemArgument2 = arg2;
    dpcQueue_.push_back(dpc);
    pendingWork_ = true;
    return true;
}

size_t Machine::queuedDpcs() const {
    if (stress_) return stress_->queuedDpcs();
    return dpcQueue_.size();
}

uint64_t Machine::isrCalls() const {
    if (stress_) return stress_->isrCalls();
    return isrCalls_;
}

bool Machine::removeDpc(PRKDPC dpc) {
    if (stress_) return stress_->removeDpc(dpc);
    auto it = std::find(dpcQueue_.begin(), dpcQueue_.end(), dpc);
    if (it == dpcQueue_.end()) return false;
    dpcQueue_.erase(it);
    dpc->Inserted = 0;
    return true;
}

void Machine::delayDpcsUntil(Ticks at) {
    if (stress_) {
        stress_->delayDpcsUntil(at);
        return;
    }
    dpcHoldUntil_ = at;
    if (dpcHoldTimer_) cancel(dpcHoldTimer_);
    dpcHoldTimer_ = schedule(at, [this] {
        dpcHoldTimer_ = 0;
        pendingWork_ = true;
    });
}

void Machine::runDpcs() {
    Thread* me = current();
    if (now_ < dpcHoldUntil_) return;
    while (!dpcQueue_.empty()) {
        PRKDPC dpc = dpcQueue_.front();
        dpcQueue_.pop_front();
        dpc->Inserted = 0;
        KIRQL saved = me->irql;
        int locks = me->spinLocksHeld;
        me->irql = DISPATCH_LEVEL;
        inDpc_ = true;
        dpc->DeferredRoutine(dpc, dpc->DeferredContext, dpc->SystemArgument1, dpc->SystemArgument2);
        inDpc_ = false;
        if (me->irql != DISPATCH_LEVEL || me->spinLocksHeld != locks) {
            system_.verifier().report("dpc",
                                      "a DPC returned at another IRQL or holding a spin lock");
            me->spinLocksHeld = locks;
        }
        me->irql = saved;
        deliverInterrupts();
    }
}

void Machine::flushDpcs() {
    if (stress_) {
        stress_->flushDpcs();
        return;
    }
    Thread* me = current();
    if (me->irql > PASSIVE_LEVEL) {
        system_.verifier().report("irql", "KeFlushQueuedDpcs above PASSIVE_LEVEL");
        return;
    }
    Ticks hold = dpcHoldUntil_;
    dpcHoldUntil_ = 0;
    runDpcs();
    dpcHoldUntil_ = hold;
}

// ---------------------------------------------------------------- dispatcher objects

void Machine::initEvent(PRKEVENT event, EVENT_TYPE type, bool state) {
    if (stress_) {
        stress_->initEvent(event, type, state);
        return;
    }
    if (event->Header.Magic == kEventMagic && waiters_.count(event)) {
        system_.verifier().report("wait", "KeInitializeEvent of an event that has waiters");
    }
    event->Header.Type = UCHAR(type);
    event->Header.SignalState = state ? 1 : 0;
    event->Header.Magic = kEventMagic;
    event->Header.Serial = ++serial_;
}

LONG Machine::setEvent(PRKEVENT event) {
    if (stress_) return stress_->setEvent(event);
    if (event->Header.Magic != kEventMagic) {
        system_.verifier().report("wait", "KeSetEvent on an event that was never initialised");
        return 0;
    }
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    auto it = waiters_.find(event);
    if (it != waiters_.end()) {
        std::deque<Thread*> q = it->second;
        if (event->Header.Type == SynchronizationEvent) {
            event->Header.SignalState = 0;
            wake(q.front(), STATUS_SUCCESS);
        } else {
            for (Thread* t : q) wake(t, STATUS_SUCCESS);
        }
    }
    return previous;
}

LONG Machine::clearEvent(PRKEVENT event) {
    if (stress_) return stress_->clearEvent(event);
    if (event->Header.Magic != kEventMagic) {
        system_.verifier().report("wait", "KeClearEvent on an event that was never initialised");
        return 0;
    }
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

void Machine::initMutex(PRKMUTEX mutex, ULONG level) {
    if (stress_) {
        stress_->initMutex(mutex, level);
        return;
    }
    mutex->Header.Type = 2;
    mutex->Header.SignalState = 1;
    mutex->Header.Magic = kMutexMagic;
    mutex->Header.Serial = ++serial_;
    mutex->OwnerThread = nullptr;
    mutex->RecursionCount = 0;
    mutex->Level = level;
}

void Machine::noteMutexAcquired(Thread* t, PRKMUTEX m) {
    for (PRKMUTEX held : t->mutexesHeld) {
        if (held == m) continue;
        lockOrder_[held].insert(m);
        // An edge m -> ... -> held closes a cycle: two threads can deadlock.
        std::vector<void*> stack{m};
        std::set<void*> seen;
        while (!stack.empty()) {
            void* n = stack.back();
            stack.pop_back();
            if (n == held) {
                std::ostringstream os;
                os << "lock order inversion: mutex " << static_cast<void*>(m)
                   << " taken while holding " << static_cast<void*>(held)
                   << ", and the reverse order was seen before";
                system_.verifier().report("lock-order", os.str());
                break;
            }
            if (!seen.insert(n).second) continue;
            auto it = lockOrder_.find(n);
            if (it == lockOrder_.end()) continue;
            for (void* next : it->second)
                if (!(n == m && next == m)) stack.push_back(next);
        }
    }
    t->mutexesHeld.push_back(m);
}

LONG Machine::releaseMutex(PRKMUTEX mutex) {
    if (stress_) return stress_->releaseMutex(mutex);
    Thread* me = current();
    if (mutex->Header.Magic != kMutexMagic) {
        system_.verifier().report("wait", "KeReleaseMutex on a mutex that was never initialised");
        return 0;
    }
    if (mutex->OwnerThread != me) {
        system_.verifier().report("wait", "KeReleaseMutex by a thread that does not own the mutex");
        return 0;
    }
    if (--mutex->RecursionCount > 0) return 0;
    auto& held = me->mutexesHeld;
    auto pos = std::find(held.rbegin(), held.rend(), mutex);
    if (pos != held.rend()) held.erase(std::next(pos).base());
    auto it = waiters_.find(mutex);
    if (it != waiters_.end() && !it->second.empty()) {
        Thread* next = it->second.front();
        mutex->OwnerThread = next;
        mutex->RecursionCount = 1;
        mutex->Header.SignalState = 0;
        noteMutexAcquired(next, mutex);
        wake(next, STATUS_SUCCESS);
    } else {
        mutex->OwnerThread = nullptr;
        mutex->Header.SignalState = 1;
    }
    return 0;
}

NTSTATUS Machine::wait(void* object, KPROCESSOR_MODE mode, bool alertable,
                       const LARGE_INTEGER* timeout) {
    if (stress_) return stress_->wait(object, mode, alertable, timeout);
    Thread* me = current();
    bool poll = timeout != nullptr && timeout->QuadPart == 0;
    if (!poll) checkBlockingAllowed("KeWaitForSingleObject");
    if (mode != KernelMode || alertable) {
        system_.verifier().report("wait", "a kernel wait that is user-mode or alertable");
    }
    safePoint();
    if (shuttingDown_ && me->id != 0) return STATUS_UNSUCCESSFUL;
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    if (object == nullptr || (header->Magic != kEventMagic && header->Magic != kMutexMagic)) {
        system_.verifier().report("wait",
                                  "KeWaitForSingleObject on an object that was never "
                                  "initialised (not an event or a mutex)");
        if (timeout != nullptr && timeout->QuadPart < 0) {
            sleep(Ticks(-timeout->QuadPart));
            return STATUS_TIMEOUT;
        }
        return STATUS_INVALID_PARAMETER;
    }
    if (header->Magic == kEventMagic) {
        auto* event = static_cast<PRKEVENT>(object);
        if (event->Header.SignalState) {
            if (event->Header.Type == SynchronizationEvent) event->Header.SignalState = 0;
            return STATUS_SUCCESS;
        }
    } else {
        auto* mutex = static_cast<PRKMUTEX>(object);
        if (mutex->OwnerThread == me) {
            ++mutex->RecursionCount;
            return STATUS_SUCCESS;
        }
        if (mutex->OwnerThread == nullptr) {
            mutex->OwnerThread = me;
            mutex->RecursionCount = 1;
            mutex->Header.SignalState = 0;
            noteMutexAcquired(me, mutex);
            return STATUS_SUCCESS;
        }
    }
    if (poll) return STATUS_TIMEOUT;
    me->waitObject = object;
    waiters_[object].push_back(me);
    if (timeout != nullptr) {
        Ticks deadline;
        if (timeout->QuadPart < 0) {
            deadline = now_ + Ticks(-timeout->QuadPart);
        } else {
            system_.verifier().report("wait", "an absolute time-out (no caller uses one)");
            deadline = Ticks(timeout->QuadPart);
        }
        me->waitTimer = schedule(deadline, [this, me] {
            me->waitTimer = 0;
            wake(me, STATUS_TIMEOUT);
        });
    }
    block(me);
    return me->wakeStatus;
}

NTSTATUS Machine::delay(KPROCESSOR_MODE mode, bool alertable, const LARGE_INTEGER* interval) {
    if (stress_) return stress_->delay(mode, alertable, interval);
    Thread* me = current();
    checkBlockingAllowed("KeDelayExecutionThread");
    if (mode != KernelMode || alertable) {
        system_.verifier().report("wait", "a kernel delay that is user-mode or alertable");
    }
    if (interval == nullptr) {
        system_.verifier().report("wait", "KeDelayExecutionThread without an interval");
        return STATUS_INVALID_PARAMETER;
    }
    if (system_.faults().shouldFail("KeDelayExecutionThread")) return STATUS_ALERTED;
    if (shuttingDown_ && me->id != 0) return STATUS_UNSUCCESSFUL;
    Ticks until;
    if (interval->QuadPart < 0) {
        until = now_ + Ticks(-interval->QuadPart);
    } else if (interval->QuadPart == 0) {
        yield();
        return STATUS_SUCCESS;
    } else {
        system_.verifier().report("wait", "an absolute delay (no caller uses one)");
        until = Ticks(interval->QuadPart);
    }
    me->waitObject = nullptr;
    me->waitTimer = schedule(until, [this, me] {
        me->waitTimer = 0;
        wake(me, STATUS_SUCCESS);
    });
    block(me);
    return me->wakeStatus;
}

// ---------------------------------------------------------------- spin locks

void Machine::acquireSpinLock(PKSPIN_LOCK lock, KIRQL* old, bool atDpcLevel) {
    if (stress_) {
        stress_->acquireSpinLock(lock, old, atDpcLevel);
        return;
    }
    Thread* me = current();
    if (atDpcLevel) {
        if (me->irql < DISPATCH_LEVEL) {
            system_.verifier().report("irql", "KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
        }
    } else {
        if (me->irql > DISPATCH_LEVEL) {
            system_.verifier().report("irql", "KeAcquireSpinLock above DISPATCH_LEVEL");
        }
        KIRQL prev = me->irql;
        if (me->irql < DISPATCH_LEVEL) me->irql = DISPATCH_LEVEL;
        if (old) *old = prev;
    }
    if (*lock != 0) {
        system_.verifier().report(
            "lock", *lock == ULONG_PTR(me)
                        ? "spin lock acquired again by its holder (a deadlock on a real CPU)"
                        : "spin lock held by another thread on the single CPU");
    }
    *lock = ULONG_PTR(me);
    ++me->spinLocksHeld;
}

void Machine::releaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql, bool fromDpcLevel) {
    if (stress_) {
        stress_->releaseSpinLock(lock, newIrql, fromDpcLevel);
        return;
    }
    Thread* me = current();
    if (*lock != ULONG_PTR(me)) {
        system_.verifier().report("lock", "spin lock released by a thread that does not hold it");
    } else {
        --me->spinLocksHeld;
    }
    *lock = 0;
    if (!fromDpcLevel) lowerIrql(newIrql);
}

}  // namespace kstub
