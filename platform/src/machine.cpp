// The machine: dispatcher objects, DPCs, interrupts, spin locks and IRQL,
// once for both schedulers, and the deterministic scheduler itself.
//
// Deterministic: simulated threads are OS threads gated by one baton; only
// the thread that holds it runs, so the machine's state needs no lock of
// its own (the guards below are empty); the hand-off goes through handoff_.
// Stress: the guards take lock_ (objects, the DPC queue, line state) and
// interruptLock_ (the interrupt objects, held while an ISR runs).
#include <kstub/machine.h>

#include <kstub/system.h>

#include "machine_rules.h"
#include "machine_stress.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

// An empty base that completes the opaque type, so a PKINTERRUPT handed to a driver can point at
// the machine's own record derived from it.
struct _KINTERRUPT {};

namespace kstub {

// One connected service routine. The vector ties it to a line, irql is the level the routine runs
// at, and shared must be set on both sides before two records may use one vector.
struct Machine::Interrupt : _KINTERRUPT {
    PKSERVICE_ROUTINE isr = nullptr;
    void* context = nullptr;
    uint32_t vector = 0;
    KIRQL irql = 0;
    KINTERRUPT_MODE mode = LevelSensitive;
    bool shared = false;
};

// The machine thread that the current OS thread stands for. The constructor sets it for the main
// thread and threadMain for spawned ones; it stays null on a thread the machine does not know.
thread_local Machine::Thread* tlsMachineThread __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {
// A thread the stress machine did not start (it still gets its own IRQL).
Machine::Thread& foreignThread() {
    thread_local Machine::Thread t;
    // The initialiser runs once per OS thread and gives the record its id of -1, which
    // onSimulatedThread tests for.
    thread_local bool named = (t.id = -1, t.name = "?", true);
    (void)named;
    return t;
}
}  // namespace

Machine::Machine(System& system, Mode mode, double timeScale, uint64_t seed)
    : system_(system), rules_(std::make_unique<Rules>(system, mode == Mode::Stress)) {
    // The thread that builds the machine becomes thread 0. It has no OS thread of its own to join
    // and starts as the holder of the baton, so no hand-off is needed before it runs.
    auto main = std::make_unique<Thread>();
    main->id = 0;
    main->name = "main";
    main->state = Thread::Running;
    running_ = main.get();
    tlsMachineThread = main.get();
    threads_.push_back(std::move(main));
    if (mode == Mode::Stress) {
        stress_ = std::make_unique<Stress>(*this, timeScale);
        return;
    }
    // A seed of zero switches preemption off; see preemptionPoint.
    seed_ = seed;
    rng_ = seed;
}

Machine::~Machine() {
    if (stress_) {
        // The stress threads use the machine's members, so they are stopped before those members
        // are destroyed.
        stress_->shutdown();
        stress_.reset();
    } else {
        shutdown();
    }
    // The destructor may run on another thread than the constructor, so the pointer is dropped
    // only if it refers to this machine's main thread.
    if (tlsMachineThread == threads_[0].get()) tlsMachineThread = nullptr;
}

KSTUB_HOT std::unique_lock<std::mutex> Machine::guard(std::mutex& m) const {
    // The empty lock owns nothing, so callers can write the same code for both schedulers,
    // including the early release by assigning an empty lock.
    return stress_ ? std::unique_lock<std::mutex>(m) : std::unique_lock<std::mutex>();
}

KSTUB_HOT Machine::Thread* Machine::current() const {
    Thread* t = tlsMachineThread;
    if (t != nullptr) return t;
    return unknownThread();
}

// A thread the machine does not know (not spawned through it).
Machine::Thread* Machine::unknownThread() const {
    // The deterministic machine treats an unknown thread as the main thread; the stress machine
    // gives each its own record, so their IRQLs do not mix.
    return stress_ ? &foreignThread() : threads_[0].get();
}

int Machine::currentThreadId() const {
    return tlsMachineThread ? tlsMachineThread->id : -1;
}
std::string Machine::currentThreadName() const {
    return tlsMachineThread ? tlsMachineThread->name : "?";
}
bool Machine::onSimulatedThread() const {
    return tlsMachineThread != nullptr && tlsMachineThread->id >= 0;
}

// ---------------------------------------------------------------- threads

int Machine::spawn(const std::string& name, std::function<void()> body) {
    if (stress_) return stress_->spawn(name, std::move(body));
    auto t = std::make_unique<Thread>();
    Thread* raw = t.get();
    // The id is the index into threads_, which join relies on. Entries are not removed when a
    // thread ends, so an id stays valid.
    raw->id = int(threads_.size());
    raw->name = name;
    raw->body = std::move(body);
    raw->state = Thread::Ready;
    threads_.push_back(std::move(t));
    // The OS thread starts at once but waits in threadMain until running_ names it. The body
    // therefore begins when the scheduler takes it from ready_, whatever the host does.
    raw->os = std::thread([this, raw] { threadMain(raw); });
    ready_.push_back(raw);
    return raw->id;
}

void Machine::threadEnded(Thread* t) {
    rules_->threadEnded(*t);
}

void Machine::threadMain(Thread* t) {
    {
        std::unique_lock<std::mutex> lk(handoff_);
        t->cv.wait(lk, [&] { return running_ == t; });
    }
    tlsMachineThread = t;
    // A thread that first gets the baton during shutdown skips its body and goes straight to the
    // end.
    if (!shuttingDown_ && t->body) t->body();
    threadEnded(t);
    t->state = Thread::Done;
    // Joiners become ready before the baton is passed, so the loop below can already pick one of
    // them.
    for (Thread* j : t->joiners) wake(j, STATUS_SUCCESS);
    t->joiners.clear();
    // Hand the baton on; run the idle loop here until someone can run.
    for (;;) {
        if (!ready_.empty()) {
            Thread* next = ready_.front();
            ready_.pop_front();
            next->state = Thread::Running;
            // A null second argument means this thread does not wait for the baton again, so its
            // OS thread can finish.
            switchTo(next, nullptr);
            break;
        }
        // With no timer left, reportDeadlock makes the blocked threads ready with a failure, and
        // the next round of the loop finds one to run.
        if (!idleStep(nullptr)) reportDeadlock();
    }
    tlsMachineThread = nullptr;
}

// Passes the baton to next and, unless me is null, sleeps until it comes back. The callers take
// next off ready_ and mark it Running first, so the state is already right when that thread wakes.
void Machine::switchTo(Thread* next, Thread* me) {
    std::unique_lock<std::mutex> lk(handoff_);
    running_ = next;
    next->cv.notify_one();
    if (me != nullptr) {
        // The condition guards against spurious wakes, and against a baton that is returned before
        // this wait begins.
        me->cv.wait(lk, [&] { return running_ == me; });
    }
}

void Machine::makeRunnable(Thread* t) {
    // Threads in other states are left alone, so a second wake cannot put a thread into ready_
    // twice.
    if (t->state == Thread::Blocked) {
        t->state = Thread::Ready;
        ready_.push_back(t);
    }
}

// Gives up the CPU until another party has made this thread ready and it is picked. While nobody
// is ready, the blocked thread runs the idle loop itself.
void Machine::block(Thread* me) {
    me->state = Thread::Blocked;
    while (me->state != Thread::Running) {
        if (!ready_.empty()) {
            Thread* next = ready_.front();
            ready_.pop_front();
            next->state = Thread::Running;
            // The thread woke itself through a timer. A lone thread that sleeps 10 ticks finds
            // ready_ empty, idleStep moves the clock and runs its timer, and the thread then takes
            // itself off ready_ with no switch.
            if (next == me) break;
            switchTo(next, me);
            continue;
        }
        if (!idleStep(me)) reportDeadlock();
    }
}

void Machine::join(int id) {
    if (stress_) {
        stress_->join(id);
        return;
    }
    // The main thread and unknown ids are ignored; joining oneself is ignored too, as it would
    // block for ever.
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
    sleepFor(current(), ticks);
}

NTSTATUS Machine::sleepFor(Thread* me, Ticks ticks) {
    if (stress_) {
        stress_->sleep(ticks);
        return STATUS_SUCCESS;
    }
    // A null wait object marks a sleep or join, so unwait has no queue to search and the deadlock
    // report can tell it from a wait on an object.
    me->waitObject = nullptr;
    me->waitTimer = schedule(now_ + ticks, [this, me] {
        // The timer has already left timers_ when it runs, so its id is cleared and wake has
        // nothing to cancel.
        me->waitTimer = 0;
        wake(me, STATUS_SUCCESS);
    });
    block(me);
    return me->wakeStatus;
}

void Machine::runDueTimers() {
    while (!timers_.empty() && timers_.begin()->first.first <= now_) {
        auto it = timers_.begin();
        // The callback is moved out and its entry erased before the call, because the callback may
        // schedule or cancel timers itself. The loop starts from begin() again each time for the
        // same reason.
        auto fn = std::move(it->second.fn);
        timerIndex_.erase(it->first.second);
        timers_.erase(it);
        // A nonzero count tells preemptionPoint that a callback runs on a borrowed thread, which
        // must not yield in the middle.
        ++callbacks_;
        fn();
        --callbacks_;
        safePoint();
    }
}

void Machine::yield() {
    if (stress_) {
        std::this_thread::yield();
        return;
    }
    Thread* me = current();
    // Timers that are already due run first, so a thread they wake is in ready_ ahead of the
    // caller. The clock itself does not move here.
    runDueTimers();
    safePoint();
    if (ready_.empty()) return;
    me->state = Thread::Ready;
    // The caller goes to the back. With B and C ready, A yields to B and runs again after C has
    // had its turn, plus those queued before A.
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

KSTUB_HOT void Machine::preemptionPoint() {
    if (seed_ == 0) return;
    Thread* me = tlsMachineThread;
    // Only a simulated thread that runs on its own account can be preempted:
    // not one running the idle loop, a timer, an ISR or a DPC.
    if (me == nullptr || me->state != Thread::Running || me->irql >= DISPATCH_LEVEL || me->inIsr ||
        me->inDpc || callbacks_ > 0 || shuttingDown_)
        return;
    // splitmix64: the seed fixes the whole sequence of decisions.
    uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Two low bits must both be zero, so about one call in four yields. The same seed and the same
    // calls give the same switches, which makes a run repeatable.
    if ((z & 3) != 0) return;
    ++preemptions_;
    yield();
}

// Takes a woken or timed-out thread off its object's wait queue.
void Machine::unwait(Thread* t) {
    if (t->waitObject == nullptr) return;
    auto it = waiters_.find(t->waitObject);
    if (it != waiters_.end()) {
        auto& q = it->second;
        // Searches the whole queue instead of popping the front, since a thread that timed out can
        // stand anywhere in it.
        q.erase(std::remove(q.begin(), q.end(), t), q.end());
        // An empty queue is removed, so an entry in waiters_ means that somebody waits. initEvent
        // and setEvent depend on that.
        if (q.empty()) waiters_.erase(it);
    }
    t->waitObject = nullptr;
}

// Stress: called with lock_ held.
void Machine::wake(Thread* t, NTSTATUS status) {
    if (stress_) {
        // The first wake decides the result; a later one must not overwrite its status.
        if (t->woken) return;
        unwait(t);
        t->wakeStatus = status;
        t->woken = true;
        t->cv.notify_one();
        return;
    }
    if (t->state != Thread::Blocked) return;
    unwait(t);
    // Cancels the pending time-out. Left in place, it could fire during a later wait of this
    // thread and end that one too early.
    if (t->waitTimer != 0) {
        cancel(t->waitTimer);
        t->waitTimer = 0;
    }
    t->wakeStatus = status;
    makeRunnable(t);
}

// The calling thread is on its object's wait queue: block until woken, or
// until the deadline passes.
NTSTATUS Machine::blockOn(Thread* me, std::unique_lock<std::mutex>& lk, const Ticks* deadline) {
    if (stress_) {
        // A machine deadline is turned into host time once, so spurious wakes do not lengthen the
        // wait.
        auto until = deadline ? stress_->realAt(*deadline) : Stress::Clock::time_point::max();
        while (!me->woken) {
            if (deadline == nullptr) {
                me->cv.wait(lk);
            } else if (me->cv.wait_until(lk, until) == std::cv_status::timeout && !me->woken) {
                // Nobody woke the thread, so it takes itself off the queue. Otherwise a later
                // setEvent could spend its signal on a thread that has already left.
                unwait(me);
                return STATUS_TIMEOUT;
            }
        }
        return me->wakeStatus;
    }
    if (deadline != nullptr) {
        // In the deterministic machine the time-out is an ordinary timer. If the object is
        // signalled first, wake cancels it; if the timer runs first, the wait ends with
        // STATUS_TIMEOUT.
        me->waitTimer = schedule(*deadline, [this, me] {
            me->waitTimer = 0;
            wake(me, STATUS_TIMEOUT);
        });
    }
    block(me);
    return me->wakeStatus;
}

// Names each blocked thread with what it waits for, then fails all those waits. For a mutex the
// owner is given as well, which shows a cycle between two threads directly.
void Machine::reportDeadlock() {
    std::ostringstream os;
    os << "deadlock: no thread can run and no event is pending;";
    for (auto& t : threads_) {
        if (t->state != Thread::Blocked) continue;
        os << " thread '" << t->name << "' waits";
        if (t->waitObject != nullptr) {
            if (kindOf(t->waitObject) == Kind::Mutex) {
                auto* m = static_cast<PRKMUTEX>(t->waitObject);
                auto* owner = static_cast<Thread*>(m->OwnerThread);
                os << " on mutex " << t->waitObject << " owned by '"
                   << (owner ? owner->name : std::string("nobody")) << "'";
            } else {
                os << " on object " << t->waitObject;
            }
        } else {
            os << " (join or sleep)";
        }
        os << ";";
    }
    rules_->report("deadlock", os.str());
    deadlocked_ = true;
    // Break every blocked thread out with a failure so the run can end.
    for (auto& t : threads_) {
        // The waits return STATUS_UNSUCCESSFUL without their object: a woken thread does not own
        // the mutex it asked for.
        if (t->state == Thread::Blocked) wake(t.get(), STATUS_UNSUCCESSFUL);
    }
}

void Machine::shutdown() {
    if (stress_) {
        stress_->shutdown();
        return;
    }
    // From here on, new threads skip their bodies, and waits and delays by threads other than main
    // fail at once, so the threads run towards their end.
    shuttingDown_ = true;
    Thread* me = current();
    for (;;) {
        bool alive = false;
        for (auto& t : threads_) {
            if (t.get() == me || t->id == 0) continue;
            if (t->state == Thread::Done) continue;
            alive = true;
            // Repeated in each round, because a thread that was woken can block again, for
            // instance in a join, before it is done.
            if (t->state == Thread::Blocked) wake(t.get(), STATUS_UNSUCCESSFUL);
        }
        if (!alive) break;
        if (ready_.empty()) break;
        // Hands the baton to the ready threads; the main thread comes back after them and counts
        // again who is still alive.
        yield();
    }
    for (auto& t : threads_) {
        if (t->os.joinable()) t->os.join();
    }
}

// ---------------------------------------------------------------- time

KSTUB_HOT Ticks Machine::now() const {
    if (stress_) return stress_->now();
    return now_;
}

KSTUB_HOT std::mutex* Machine::hardwareLock() {
    // Null in the deterministic machine, where the baton already keeps device models from running
    // side by side.
    return stress_ ? stress_->hardwareLock() : nullptr;
}

uint64_t Machine::schedule(Ticks at, std::function<void()> fn) {
    if (stress_) return stress_->schedule(at, std::move(fn));
    // A time in the past becomes now, so the clock cannot run backwards when idleStep jumps to the
    // first timer.
    if (at < now_) at = now_;
    uint64_t id = ++timerSeq_;
    // The key is the time, then the id, so timers for the same tick run in the order they were
    // scheduled: with ids 4 and 5 both at 100, 4 goes first. timerIndex_ leads from an id back to
    // this key for cancel.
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
    // An id that has fired or was cancelled before is no longer indexed, so a late cancel does
    // nothing.
    if (it == timerIndex_.end()) return;
    timers_.erase(it->second);
    timerIndex_.erase(it);
}

bool Machine::idleStep(Thread* me) {
    (void)me;
    // False tells the caller that time has nothing to move to: with nobody ready either, that is a
    // deadlock.
    if (timers_.empty()) return false;
    auto it = timers_.begin();
    // Simulated time jumps straight to the next timer. With the clock at 100 and the first timer
    // at 250, it becomes 250 and no host time is spent waiting.
    now_ = it->first.first;
    auto fn = std::move(it->second.fn);
    timerIndex_.erase(it->first.second);
    timers_.erase(it);
    ++callbacks_;
    fn();
    --callbacks_;
    // Makes the safe point look at the lines and the DPC queue even if the callback noted no work
    // itself, for example when it only ended a DPC hold.
    pendingWork_ = true;
    safePoint();
    return true;
}

// ---------------------------------------------------------------- IRQL

KSTUB_HOT KIRQL Machine::irql() const {
    return current()->irql;
}

KSTUB_HOT void Machine::setIrql(Thread* t, KIRQL to) {
    const bool was = t->irql >= DISPATCH_LEVEL;
    t->irql = to;
    // raised_ counts threads at DISPATCH_LEVEL or above, so only crossing that border matters.
    // Going from 0 to 2 adds one, from 2 to 5 changes nothing, and from 5 to 0 takes one off.
    if (!stress_ || was == (to >= DISPATCH_LEVEL)) return;
    if (was) {
        // The last thread to drop below DISPATCH_LEVEL wakes those waiting on dpcCv_.
        if (--raised_ == 0) dpcCv_.notify_all();
    } else {
        ++raised_;
    }
}

KSTUB_HOT void Machine::raiseIrql(KIRQL to, KIRQL* old) {
    Thread* me = current();
    KIRQL previous = me->irql;
    // The rule sees the old level, so it has to run before the level changes.
    rules_->raise(*me, to);
    setIrql(me, to);
    if (old) *old = previous;
}

KSTUB_HOT void Machine::lowerIrql(KIRQL to) {
    Thread* me = current();
    rules_->lower(*me, to);
    setIrql(me, to);
    // Work held back by the raised level is taken up here in the deterministic machine, so
    // interrupts and DPCs can run inside this call.
    if (to < DISPATCH_LEVEL) safePoint();
}

bool Machine::irqlAtMost(KIRQL max, const char* what) {
    return rules_->atMost(*current(), max, what);
}

void Machine::pagedCode(const char* function) {
    // Touching pageable code can cause a page fault, which cannot be served at DISPATCH_LEVEL or
    // above.
    rules_->atMost(*current(), APC_LEVEL, (std::string("pageable code ") + function).c_str());
}

// ---------------------------------------------------------------- interrupts

void Machine::noteInterruptWork() {
    if (stress_)
        stress_->lineChanged();
    else
        pendingWork_ = true;
}

KSTUB_HOT void Machine::noteDpcWork() {
    if (stress_)
        dpcCv_.notify_all();
    else
        pendingWork_ = true;
}

Machine::Line* Machine::createLine(uint32_t vector) {
    auto g = guard(interruptLock_);
    auto l = std::make_unique<Line>();
    l->vector = vector;
    lines_.push_back(std::move(l));
    // The line is held through its own pointer, so the address given out stays valid when lines_
    // grows.
    return lines_.back().get();
}

void Machine::destroyLine(Line* line) {
    auto g = guard(interruptLock_);
    lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                                [&](const std::unique_ptr<Line>& l) { return l.get() == line; }),
                 lines_.end());
}

// Stress: a device model calls it with the hardware lock held.
void Machine::setLine(Line* line, bool asserted) {
    {
        auto g = guard(lock_);
        // An edge is recorded only on the change from low to high and outlives the line going low
        // again. Asserting twice and then dropping the line leaves one pending edge.
        if (asserted && !line->asserted) line->edgePending = true;
        line->asserted = asserted;
    }
    if (asserted) noteInterruptWork();
}

PKINTERRUPT Machine::connect(PKSERVICE_ROUTINE isr, void* context, uint32_t vector, KIRQL irql,
                             KINTERRUPT_MODE mode, bool shared, NTSTATUS* status) {
    if (current()->inIsr) return nullptr;  // reported by the IRQL rule; the ISR holds the list
    auto g = guard(interruptLock_);
    for (auto& i : interrupts_) {
        // Sharing needs the consent of both sides: a new shared routine is refused if the existing
        // one is exclusive, and the other way round.
        if (i->vector == vector && (!i->shared || !shared)) {
            *status = STATUS_INVALID_PARAMETER;
            // The list is released before the report, so reporting does not happen under
            // interruptLock_.
            g = {};
            rules_->report("interrupt",
                           "vector " + std::to_string(vector) + " is connected and not shared");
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
    PKINTERRUPT result = interrupts_.back().get();
    *status = STATUS_SUCCESS;
    g = {};
    // The line may have been asserted before anybody was connected, so it is looked at again now.
    noteInterruptWork();
    return result;
}

void Machine::disconnect(PKINTERRUPT interrupt) {
    if (current()->inIsr) return;  // reported by the IRQL rule; the ISR holds the list
    {
        // ISRs run under this lock. In stress mode the call thus waits for a running ISR, and once
        // it returns the removed routine is not entered again.
        auto g = guard(interruptLock_);
        for (auto it = interrupts_.begin(); it != interrupts_.end(); ++it) {
            if (it->get() == interrupt) {
                interrupts_.erase(it);
                return;
            }
        }
    }
    rules_->report("interrupt",
                   "IoDisconnectInterrupt of an interrupt object that is not connected");
}

int Machine::connectedInterrupts() const {
    auto g = guard(interruptLock_);
    return int(interrupts_.size());
}

uint64_t Machine::isrCalls() const {
    return isrCalls_.load();
}

// Every object on the vector, in connection order, until one claims it.
// Stress: called with interruptLock_ held.
KSTUB_HOT bool Machine::callIsrChain(Thread* me, uint32_t vector) {
    // The chain as it stands when the line fires; on the stack, as a line
    // fires for every completion the board signals.
    constexpr size_t kInline = 8;
    // Up to eight routines are kept without a heap allocation. A ninth has index 8 and goes to
    // more[0], which the loop below finds as k minus kInline.
    Interrupt* inline_[kInline];
    std::vector<Interrupt*> more;
    size_t n = 0;
    for (auto& i : interrupts_) {
        if (i->vector != vector) continue;
        if (n < kInline)
            inline_[n] = i.get();
        else
            more.push_back(i.get());
        ++n;
    }
    for (size_t k = 0; k < n; ++k) {
        Interrupt* i = k < kInline ? inline_[k] : more[k - kInline];
        KIRQL saved = me->irql;
        // The level is set directly, without the raise and lower rules, and restored after each
        // routine, so every routine starts from the level that was interrupted.
        setIrql(me, i->irql);
        me->inIsr = true;
        ++isrCalls_;
        BOOLEAN claimed = i->isr(i, i->context);
        me->inIsr = false;
        setIrql(me, saved);
        // A claim ends the chain, so routines connected later on the same vector are not asked.
        if (claimed) return true;
    }
    return false;
}

void Machine::spuriousInterrupt(uint32_t vector) {
    Thread* me = current();
    {
        auto g = guard(interruptLock_);
        // Calls the chain with no line involved, so the routines meet an interrupt their device
        // may not have raised. The claim is ignored.
        callIsrChain(me, vector);
    }
    if (!stress_) {
        pendingWork_ = true;
        safePoint();
    }
}

KSTUB_HOT void Machine::deliverInterrupts() {
    Thread* me = current();
    // An ISR that reaches this point must not start another; in stress mode it would also take
    // interruptLock_ a second time.
    if (me->inIsr) return;
    auto g = guard(interruptLock_);
    for (auto& line : lines_) {
        int rounds = 0;
        for (;;) {
            bool latched = false;
            Interrupt* first = nullptr;
            for (auto& i : interrupts_) {
                if (i->vector == line->vector) {
                    // The first object connected on the vector sets the trigger mode and the level
                    // for the whole line.
                    first = i.get();
                    latched = i->mode == Latched;
                    break;
                }
            }
            // At or above the interrupt's level the thread masks it. The line and its pending edge
            // stay as they are for a later call.
            if (first == nullptr || me->irql >= first->irql) break;
            bool storm = false;
            {
                // lock_ is taken inside interruptLock_, in that order, and released before the ISR
                // runs, since an ISR queues DPCs under lock_.
                auto l = guard(lock_);
                if (!(latched ? line->edgePending : line->asserted)) break;
                line->edgePending = false;
                // A level line is served again until the device lowers it. If no routine quiets
                // the device, this limit ends the loop, and the line is forced low so it does not
                // fire again at once.
                if (++rounds > kStormLimit) {
                    line->asserted = false;
                    storm = true;
                }
            }
            if (storm) {
                rules_->report("interrupt", "interrupt storm on vector " +
                                                std::to_string(line->vector) +
                                                ": the line stays asserted");
                break;
            }
            callIsrChain(me, line->vector);
            // A latched line gets one pass per visit. An edge that arrives while the ISR runs sets
            // edgePending again and noted work of its own, so it is served at the next safe point.
            if (latched) break;
        }
    }
}

KSTUB_HOT void Machine::safePoint() {
    if (stress_) return;
    if (!pendingWork_ && dpcQueue_.empty()) return;
    // Cleared before the work is done, so anything noted by an ISR or a DPC in the meantime sets
    // it again and is not lost.
    pendingWork_ = false;
    Thread* me = current();
    // Interrupts come first because their routines usually queue the DPCs that run next. The DPCs
    // are held back while the thread is raised or already inside one.
    deliverInterrupts();
    if (me->irql < DISPATCH_LEVEL && !me->inDpc && !me->inIsr) runDpcs();
}

// ---------------------------------------------------------------- DPCs

void Machine::initDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, void* context) {
    bool queued = false;
    {
        auto g = guard(lock_);
        auto it = std::find(dpcQueue_.begin(), dpcQueue_.end(), dpc);
        if (it != dpcQueue_.end()) {
            // Taken out before its fields are reset. With Inserted cleared but the entry left in
            // place, the next insert would queue the same DPC twice.
            dpcQueue_.erase(it);
            queued = true;
        }
        setKind(dpc, Kind::Dpc);
        dpc->Magic = kDpcMagic;
        dpc->Inserted = 0;
        dpc->DeferredRoutine = routine;
        dpc->DeferredContext = context;
        dpc->SystemArgument1 = nullptr;
        dpc->SystemArgument2 = nullptr;
        dpc->Next = nullptr;
    }
    if (queued) rules_->report("dpc", "KeInitializeDpc of a DPC that is queued");
}

KSTUB_HOT bool Machine::insertDpc(PRKDPC dpc, void* arg1, void* arg2) {
    {
        auto g = guard(lock_);
        if (kindOf(dpc) != Kind::Dpc || dpc->Magic != kDpcMagic) {
            g = {};
            rules_->report("dpc", "KeInsertQueueDpc of a DPC object that was never initialised");
            return false;
        }
        // A DPC can be queued once at a time. A second insert returns false and the arguments of
        // the first one stay.
        if (dpc->Inserted) return false;
        dpc->Inserted = 1;
        dpc->SystemArgument1 = arg1;
        dpc->SystemArgument2 = arg2;
        dpcQueue_.push_back(dpc);
    }
    noteDpcWork();
    return true;
}

// Withdraws a DPC that still waits in the queue. It does not wait for one that has started;
// flushDpcs does.
bool Machine::removeDpc(PRKDPC dpc) {
    auto g = guard(lock_);
    auto it = std::find(dpcQueue_.begin(), dpcQueue_.end(), dpc);
    if (it == dpcQueue_.end()) return false;
    dpcQueue_.erase(it);
    dpc->Inserted = 0;
    return true;
}

size_t Machine::queuedDpcs() const {
    auto g = guard(lock_);
    return dpcQueue_.size();
}

void Machine::delayDpcsUntil(Ticks at) {
    if (stress_) {
        {
            auto g = guard(lock_);
            dpcHoldUntil_ = at;
        }
        dpcCv_.notify_all();
        return;
    }
    dpcHoldUntil_ = at;
    if (dpcHoldTimer_) cancel(dpcHoldTimer_);
    // The timer gives the idle loop something to advance to. With held DPCs and no other timer, it
    // would otherwise find no event and report a deadlock.
    dpcHoldTimer_ = schedule(at, [this] {
        dpcHoldTimer_ = 0;
        pendingWork_ = true;
    });
}

KSTUB_HOT void Machine::runDpc(Thread* me, PRKDPC dpc, PKDEFERRED_ROUTINE routine, void* context,
                               void* arg1, void* arg2) {
    KIRQL saved = me->irql;
    // The number of locks held before the call goes to dpcReturned, so the rule can compare it
    // with what is held afterwards.
    size_t held = me->held.size();
    setIrql(me, DISPATCH_LEVEL);
    me->inDpc = true;
    routine(dpc, context, arg1, arg2);
    me->inDpc = false;
    rules_->dpcReturned(*me, held);
    setIrql(me, saved);
}

KSTUB_HOT void Machine::runDpcs() {
    Thread* me = current();
    // During a hold the DPCs stay queued; nothing is dropped or reordered.
    if (now_ < dpcHoldUntil_) return;
    while (!dpcQueue_.empty()) {
        PRKDPC dpc = dpcQueue_.front();
        dpcQueue_.pop_front();
        // Cleared before the routine runs, so the routine can queue its own DPC again and this
        // loop picks it up.
        dpc->Inserted = 0;
        // Routine and arguments are passed by value, read before the call, because the routine may
        // queue the DPC again with other arguments or free it.
        runDpc(me, dpc, dpc->DeferredRoutine, dpc->DeferredContext, dpc->SystemArgument1,
               dpc->SystemArgument2);
        // Gives interrupts a chance between two DPCs; those they queue are appended and run in
        // this same loop.
        deliverInterrupts();
    }
}

void Machine::flushDpcs() {
    if (!rules_->atMost(*current(), PASSIVE_LEVEL, "KeFlushQueuedDpcs")) return;
    if (stress_) {
        std::unique_lock<std::mutex> lk(lock_);
        ++flushers_;
        dpcCv_.notify_all();
        // An empty queue is not enough, since the last DPC may still be running. Shutdown ends the
        // wait as well.
        dpcCv_.wait(lk, [&] { return (dpcQueue_.empty() && !dpcRunning_) || stress_->stopping(); });
        --flushers_;
        return;
    }
    Ticks hold = dpcHoldUntil_;
    // A flush overrides the hold: with a hold until 500 at time 100, the queued DPCs run now. The
    // hold is put back afterwards and applies to DPCs queued later.
    dpcHoldUntil_ = 0;
    runDpcs();
    dpcHoldUntil_ = hold;
}

// ---------------------------------------------------------------- dispatcher objects

// Stress: called with lock_ held.
KSTUB_HOT Machine::Kind Machine::kindOf(const void* object) const {
    // Each address maps to one slot that remembers the last kind found there, which saves the map
    // lookup for objects used again and again. Unknown addresses are not remembered.
    KnownKind& known = kinds_[kindSlot(object)];
    if (known.object == object) return known.kind;
    auto it = objects_.find(object);
    if (it == objects_.end()) return Kind::None;
    known = {object, it->second};
    return it->second;
}

// Stress: called with lock_ held.
void Machine::setKind(const void* object, Kind kind) {
    objects_[object] = kind;
    KnownKind& known = kinds_[kindSlot(object)];
    // The slot has to follow, or kindOf would go on giving the old kind for an address initialised
    // as something else.
    if (known.object == object) known.kind = kind;
}

void Machine::initEvent(PRKEVENT event, EVENT_TYPE type, bool state) {
    bool waited;
    {
        auto g = guard(lock_);
        // Looked up before the fields are reset. The waiters stay queued, and the report follows
        // once the lock is released.
        waited = waiters_.count(event) != 0;
        setKind(event, Kind::Event);
        event->Header.Type = UCHAR(type);
        event->Header.SignalState = state ? 1 : 0;
        event->Header.Magic = kEventMagic;
        event->Header.Serial = ++serial_;
    }
    if (waited) rules_->report("wait", "KeInitializeEvent of an event that has waiters");
}

KSTUB_HOT LONG Machine::setEvent(PRKEVENT event) {
    rules_->atMost(*current(), DISPATCH_LEVEL, "KeSetEvent");
    auto g = guard(lock_);
    if (kindOf(event) != Kind::Event || event->Header.Magic != kEventMagic) {
        g = {};
        rules_->uninitialised("KeSetEvent", "an event");
        return 0;
    }
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    auto it = waiters_.find(event);
    if (it != waiters_.end()) {
        if (event->Header.Type == SynchronizationEvent) {
            // The signal goes to one waiter and is used up on its behalf, as a woken thread does
            // not test the event again. With three waiters the first returns, the state ends at 0
            // and two go on waiting.
            event->Header.SignalState = 0;
            wake(it->second.front(), STATUS_SUCCESS);
        } else {
            // A wake takes the thread off the queue: wake from a copy (the
            // one waiter of most events kept off the heap).
            if (it->second.size() == 1) {
                wake(it->second.front(), STATUS_SUCCESS);
            } else {
                std::vector<Thread*> q = it->second;
                for (Thread* t : q) wake(t, STATUS_SUCCESS);
            }
        }
    }
    return previous;
}

LONG Machine::clearEvent(PRKEVENT event, const char* what) {
    rules_->atMost(*current(), DISPATCH_LEVEL, what);
    auto g = guard(lock_);
    if (kindOf(event) != Kind::Event || event->Header.Magic != kEventMagic) {
        g = {};
        rules_->uninitialised(what, "an event");
        return 0;
    }
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

LONG Machine::readEventState(PRKEVENT event) {
    auto g = guard(lock_);
    return event->Header.SignalState;
}

void Machine::initMutex(PRKMUTEX mutex, ULONG level) {
    {
        auto g = guard(lock_);
        setKind(mutex, Kind::Mutex);
        mutex->Header.Type = 2;
        mutex->Header.SignalState = 1;
        mutex->Header.Magic = kMutexMagic;
        mutex->Header.Serial = ++serial_;
        mutex->OwnerThread = nullptr;
        mutex->RecursionCount = 0;
        mutex->Level = level;
    }
    rules_->forget(mutex, sizeof(KMUTEX));
}

// Satisfies a wait of `t` on `object` when its state allows. Stress: lock_ held.
bool Machine::acquireFor(Thread* t, void* object) {
    // Anything that is not an event is taken for a mutex, so the caller must have checked the
    // kind, as wait does.
    if (kindOf(object) == Kind::Event) {
        auto* event = static_cast<PRKEVENT>(object);
        if (!event->Header.SignalState) return false;
        // A synchronization event lets one wait through and resets itself; a notification event
        // stays set for the next one.
        if (event->Header.Type == SynchronizationEvent) event->Header.SignalState = 0;
        return true;
    }
    auto* mutex = static_cast<PRKMUTEX>(object);
    // The owner may take the mutex again without blocking and has to release it as many times:
    // after two waits the first release only lowers the count to one.
    if (mutex->OwnerThread == t) {
        ++mutex->RecursionCount;
        return true;
    }
    if (mutex->OwnerThread != nullptr) return false;
    mutex->OwnerThread = t;
    mutex->RecursionCount = 1;
    mutex->Header.SignalState = 0;
    rules_->acquired(*t, mutex, false, mutex->Level);
    return true;
}

LONG Machine::releaseMutex(PRKMUTEX mutex) {
    Thread* me = current();
    rules_->atMost(*me, DISPATCH_LEVEL, "KeReleaseMutex");
    auto g = guard(lock_);
    if (kindOf(mutex) != Kind::Mutex || mutex->Header.Magic != kMutexMagic) {
        g = {};
        rules_->uninitialised("KeReleaseMutex", "a mutex");
        return 0;
    }
    if (mutex->OwnerThread != me) {
        g = {};
        rules_->report("wait", "KeReleaseMutex by a thread that does not own the mutex");
        return 0;
    }
    if (--mutex->RecursionCount > 0) return 0;
    rules_->released(*me, mutex, false);
    auto it = waiters_.find(mutex);
    if (it != waiters_.end() && !it->second.empty()) {
        Thread* next = it->second.front();
        // Ownership passes to the first waiter before it runs, so no other thread can slip in and
        // take the mutex. The woken thread returns from its wait as the owner without trying
        // again.
        mutex->OwnerThread = next;
        mutex->RecursionCount = 1;
        mutex->Header.SignalState = 0;
        rules_->acquired(*next, mutex, false, mutex->Level);
        wake(next, STATUS_SUCCESS);
    } else {
        mutex->OwnerThread = nullptr;
        mutex->Header.SignalState = 1;
    }
    return 0;
}

NTSTATUS Machine::wait(void* object, KPROCESSOR_MODE mode, bool alertable,
                       const LARGE_INTEGER* timeout) {
    static const char* const call = "KeWaitForSingleObject";
    Thread* me = current();
    // A zero time-out only tests the object and does not block, so it is allowed up to
    // DISPATCH_LEVEL. Other waits fall under the stricter blocking rule.
    bool poll = timeout != nullptr && timeout->QuadPart == 0;
    if (poll)
        rules_->atMost(*me, DISPATCH_LEVEL, call);
    else
        rules_->blocking(*me, call);
    rules_->waitMode(mode, alertable, call);
    // Pending interrupts and DPCs run before the object is looked at, so a signal they give is
    // seen without blocking.
    safePoint();
    if (shuttingDown_ && me->id != 0) return STATUS_UNSUCCESSFUL;

    Kind kind = Kind::None;
    bool initialised = false;
    if (object != nullptr) {
        auto g = guard(lock_);
        kind = kindOf(object);
        auto* header = static_cast<DISPATCHER_HEADER*>(object);
        // The kind is tested first, so the header is read only for an address registered as an
        // event or a mutex. The magic value then shows whether the memory was overwritten since.
        initialised = (kind == Kind::Event && header->Magic == kEventMagic) ||
                      (kind == Kind::Mutex && header->Magic == kMutexMagic);
    }
    if (!initialised) {
        if (kind == Kind::Dpc)
            rules_->foreign(call, "a DPC");
        else if (kind == Kind::SpinLock)
            rules_->foreign(call, "a spin lock");
        else
            rules_->uninitialised(call, "an object");
        if (timeout != nullptr && timeout->QuadPart < 0) {
            // A relative time-out still takes its full time. A caller that polls such an object in
            // a loop therefore lets the clock advance instead of spinning at one tick.
            sleepFor(me, Ticks(-timeout->QuadPart));
            return STATUS_TIMEOUT;
        }
        return STATUS_INVALID_PARAMETER;
    }

    auto lk = guard(lock_);
    if (acquireFor(me, object)) return STATUS_SUCCESS;
    if (poll) return STATUS_TIMEOUT;
    me->waitObject = object;
    // Reset before the thread joins the queue, with lock_ held, so a wake from an earlier wait
    // does not count and a new one cannot be missed.
    me->woken = false;
    waiters_[object].push_back(me);
    if (timeout == nullptr) return blockOn(me, lk, nullptr);
    Ticks deadline;
    if (timeout->QuadPart < 0) {
        // A negative time-out counts from now: -250 at time 1000 gives a deadline of 1250.
        deadline = now() + Ticks(-timeout->QuadPart);
    } else {
        rules_->report("wait", "an absolute time-out (no caller uses one)");
        deadline = Ticks(timeout->QuadPart);
    }
    return blockOn(me, lk, &deadline);
}

NTSTATUS Machine::delay(KPROCESSOR_MODE mode, bool alertable, const LARGE_INTEGER* interval) {
    static const char* const call = "KeDelayExecutionThread";
    Thread* me = current();
    rules_->blocking(*me, call);
    rules_->waitMode(mode, alertable, call);
    if (interval == nullptr) {
        rules_->report("wait", "KeDelayExecutionThread without an interval");
        return STATUS_INVALID_PARAMETER;
    }
    // An injected fault ends the delay early with STATUS_ALERTED, before time has passed, so
    // callers can be tested against a short delay.
    if (system_.faults().shouldFail(call)) return STATUS_ALERTED;
    if (shuttingDown_ && me->id != 0) return STATUS_UNSUCCESSFUL;
    Ticks ticks;
    if (interval->QuadPart < 0) {
        ticks = Ticks(-interval->QuadPart);
    } else if (interval->QuadPart == 0) {
        yield();
        return STATUS_SUCCESS;
    } else {
        rules_->report("wait", "an absolute delay (no caller uses one)");
        Ticks until = Ticks(interval->QuadPart);
        // An absolute time that has already passed gives zero instead of wrapping round in the
        // subtraction.
        ticks = until > now() ? until - now() : 0;
    }
    return sleepFor(me, ticks);
}

size_t Machine::waiters(const void* object) const {
    auto g = guard(lock_);
    auto it = waiters_.find(const_cast<void*>(object));
    return it == waiters_.end() ? 0 : it->second.size();
}

// ---------------------------------------------------------------- spin locks

void Machine::initSpinLock(PKSPIN_LOCK lock) {
    *lock = 0;
    {
        auto g = guard(lock_);
        setKind(lock, Kind::SpinLock);
    }
    rules_->forget(lock, sizeof(KSPIN_LOCK));
}

KSTUB_HOT void Machine::acquireSpinLock(PKSPIN_LOCK lock, KIRQL* old, bool atDpcLevel) {
    Thread* me = current();
    if (atDpcLevel) {
        rules_->atLeast(*me, DISPATCH_LEVEL, "KeAcquireSpinLockAtDpcLevel");
    } else {
        rules_->atMost(*me, DISPATCH_LEVEL, "KeAcquireSpinLock");
        KIRQL previous = me->irql;
        // The level goes up before the lock is tried, so a DPC cannot interrupt the holder on its
        // own thread and then spin on the same lock.
        if (me->irql < DISPATCH_LEVEL) setIrql(me, DISPATCH_LEVEL);
        if (old) *old = previous;
    }
    // The lock word holds the address of the owning thread record, with zero for free, which is
    // how a repeated acquire and a release by the wrong thread are recognised.
    const ULONG_PTR mine = ULONG_PTR(me);
    ULONG_PTR holder = __atomic_load_n(lock, __ATOMIC_RELAXED);
    if (holder == mine) {
        rules_->report("lock", "spin lock acquired again by its holder (a deadlock on a real CPU)");
        // Returns with the lock still held once; spinning here would not end, as the holder is the
        // thread that waits.
        return;
    }
    if (stress_) {
        for (;;) {
            // Set anew in every round, because a failed exchange overwrites it with the holder's
            // address.
            ULONG_PTR expected = 0;
            if (__atomic_compare_exchange_n(lock, &expected, mine, false, __ATOMIC_ACQUIRE,
                                            __ATOMIC_RELAXED))
                break;
            std::this_thread::yield();
        }
    } else {
        // One CPU: nobody else can be inside, or it would spin for ever.
        if (holder != 0)
            rules_->report("lock", "spin lock held by another thread on the single CPU");
        *lock = mine;
    }
    rules_->acquired(*me, lock, true, 0);
}

KSTUB_HOT void Machine::releaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql, bool fromDpcLevel) {
    Thread* me = current();
    if (__atomic_load_n(lock, __ATOMIC_RELAXED) != ULONG_PTR(me)) {
        rules_->report("lock", "spin lock released by a thread that does not hold it");
    } else {
        rules_->released(*me, lock, true);
    }
    __atomic_store_n(lock, ULONG_PTR(0), __ATOMIC_RELEASE);
    // The lock is already free at this point. Lowering the level may run a DPC on this thread, and
    // that DPC may take this same lock.
    if (!fromDpcLevel) lowerIrql(newIrql);
}

// ---------------------------------------------------------------- pool frees

void Machine::freeingPool(const void* block, size_t bytes) {
    if (block == nullptr) return;
    auto* b = static_cast<const unsigned char*>(block);
    auto inside = [&](const void* p) {
        auto* q = static_cast<const unsigned char*>(p);
        // The end is exclusive: for a block of 64 bytes, offset 63 is inside and offset 64 belongs
        // to the neighbour.
        return q >= b && q < b + bytes;
    };
    std::vector<std::string> found;
    {
        auto g = guard(lock_);
        // The DPC leaves the queue: it would run from freed memory.
        for (auto it = dpcQueue_.begin(); it != dpcQueue_.end();) {
            if (!inside(*it)) {
                ++it;
                continue;
            }
            (*it)->Inserted = 0;
            it = dpcQueue_.erase(it);
            found.push_back("a queued DPC");
        }
        // Its waiters would wait on freed memory for ever: they fail instead.
        std::vector<Thread*> stranded;
        for (auto& [object, queue] : waiters_) {
            if (!inside(object) || queue.empty()) continue;
            found.push_back(kindOf(object) == Kind::Mutex ? "a mutex with waiters"
                                                          : "an event with waiters");
            stranded.insert(stranded.end(), queue.begin(), queue.end());
        }
        // Woken after the loop over waiters_ has ended, since wake erases entries from that map
        // and would invalidate the iteration.
        for (Thread* t : stranded) wake(t, STATUS_UNSUCCESSFUL);
        // objects_ is ordered by address, so the walk starts at the first object in the block and
        // stops at the first one past it.
        for (auto it = objects_.lower_bound(block); it != objects_.end() && inside(it->first);) {
            if (it->second == Kind::Mutex && static_cast<const KMUTEX*>(it->first)->OwnerThread)
                found.push_back("an owned mutex");
            it = objects_.erase(it);
        }
        // The cached kinds go as well; a new object at the same address would otherwise pass for
        // the old one.
        for (KnownKind& known : kinds_)
            if (inside(known.object)) known = KnownKind{};
    }
    {
        // Taken after lock_ has been released. deliverInterrupts takes interruptLock_ first and
        // lock_ inside it, so nesting them the other way round here could deadlock.
        auto g = guard(interruptLock_);
        for (auto& i : interrupts_)
            if (inside(i->context)) found.push_back("the service context of a connected interrupt");
    }
    rules_->forget(block, bytes);
    // The findings are reported after both locks are released.
    for (const std::string& what : found) rules_->report("pool", "freeing pool that holds " + what);
}

}  // namespace kstub
