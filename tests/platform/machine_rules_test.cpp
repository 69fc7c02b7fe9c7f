// The kernel's rules, broken on purpose one at a time on both schedulers:
// each is reported, with the same words, on the deterministic machine and
// on free-running threads.
#include <gtest/gtest.h>
#include <kstub/system.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Report = std::pair<std::string, std::string>;  // category, message

// NT kernel waits read a negative QuadPart as an interval from now and a positive one as an
// absolute time, hence the minus. The cast comes before the negation so that the arithmetic is
// signed whatever type Ticks has. relative(1) gives -1, the shortest delay that is not zero.
LARGE_INTEGER relative(kstub::Ticks t) {
    LARGE_INTEGER li;
    li.QuadPart = -LONGLONG(t);
    return li;
}

const ULONG kTag = kstub::makeTag("Rule");

// Hands out pool memory as a T without running a constructor or a KeInitialize routine, so the
// machine has no record of an object there. Cases use it raw to break the initialisation rules, or
// initialise it first to break the rules about freeing. The caller returns it with ExFreePool.
template <typename T>
T* rawPool() {
    return static_cast<T*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(T), kTag));
}

// The least board a device can sit on: registers and configuration space read as zero and writes
// are dropped. Its use is the port it keeps, through which a case can drive the interrupt line by
// hand.
class LineBoard : public kstub::BoardModel {
public:
    void attach(kstub::HardwarePort* port) override { port_ = port; }
    uint32_t mmioRead(int, uint32_t) override { return 0; }
    void mmioWrite(int, uint32_t, uint32_t) override {}
    void configRead(uint32_t, void* b, uint32_t n) override { memset(b, 0, n); }
    void configWrite(uint32_t, const void*, uint32_t) override {}
    // Null until attach is called. The storm case dereferences it straight after addDevice, so the
    // board must be attached by then.
    kstub::HardwarePort* port_ = nullptr;
};

// Claims the interrupt without touching the board, so a level-sensitive line that was asserted
// stays asserted. The storm case depends on that.
BOOLEAN claimAll(PKINTERRUPT, PVOID) {
    return TRUE;
}

// Takes the lock passed as its context and returns still holding it, which is the violation. The
// AtDpcLevel form fits because a DPC already runs at DISPATCH_LEVEL, so the acquire itself breaks
// no rule.
void holdLockAndReturn(PKDPC, PVOID context, PVOID, PVOID) {
    KeAcquireSpinLockAtDpcLevel(static_cast<PKSPIN_LOCK>(context));
}

// For cases that need a valid DPC object but do not care whether it runs.
void nothing(PKDPC, PVOID, PVOID, PVOID) {}

// PAGED_CODE checks the IRQL at the moment of the call, so the same routine is fine or reported
// depending on its caller. The expected message contains this function's name: renaming it means
// changing the table too.
void pageableRoutine() {
    PAGED_CODE();
}

// Waits, bounded in real time, until `n` reports are in (the stress
// machine's interrupt thread reports on its own time).
void awaitReports(kstub::System& sys, size_t n) {
    auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Giving up after 30 seconds raises no failure here. The caller's comparison of the report
    // list then shows what is missing.
    while (sys.verifier().count() < n && std::chrono::steady_clock::now() < cap)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits, bounded in real time, until a thread waits on `object`.
void awaitWaiter(kstub::System& sys, const void* object) {
    auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Sleeps on the machine rather than on the host, so that the deterministic scheduler can hand
    // the turn to the thread that is about to wait. The cap is still measured in host time,
    // because virtual time says nothing about a hang.
    while (sys.machine().waiters(object) == 0 && std::chrono::steady_clock::now() < cap)
        sys.machine().sleep(kstub::kTicksPerUs * 100);
    // A fatal assertion leaves just this helper, not its caller, so the case goes on to its next
    // step even after a failure here.
    ASSERT_EQ(sys.machine().waiters(object), 1u) << "the waiter never waited";
}

// One row of the table: a piece of code that breaks a rule and the reports it must cause. The name
// becomes part of a gtest name, so it must be unique and made of letters, digits and underscores.
struct RuleCase {
    const char* name;
    // Runs on the test's own thread with a fresh System. It has to undo what it raised or
    // acquired, unless that is the violation, because a leftover could add a report that is not in
    // the list.
    std::function<void(kstub::System&)> violate;
    // Compared as a whole and in order: a missing, extra, reordered or reworded report fails the
    // case.
    std::vector<Report> expected;
};

// Built on the first call and kept for the life of the process, so the indices the suite hands out
// and the references the test takes stay valid.
const std::vector<RuleCase>& ruleCases() {
    static const std::vector<RuleCase> cases = {
        {"RaiseBelowCurrent",
         [](kstub::System&) {
             // The last call lowers to a, the level before the first raise, and not to b. That
             // brings the thread back to where it began whatever the machine did with the bad
             // raise.
             KIRQL a, b;
             KeRaiseIrql(DISPATCH_LEVEL, &a);
             KeRaiseIrql(APC_LEVEL, &b);
             KeLowerIrql(a);
         },
         {{"irql", "KeRaiseIrql to APC_LEVEL below the current IRQL DISPATCH_LEVEL"}}},
        {"LowerAboveCurrent",
         [](kstub::System&) {
             // At PASSIVE_LEVEL this call asks to go up, which lowering must not do. The next call
             // puts the thread back at PASSIVE_LEVEL and adds no report.
             KeLowerIrql(DISPATCH_LEVEL);
             KeLowerIrql(PASSIVE_LEVEL);
         },
         {{"irql", "KeLowerIrql to DISPATCH_LEVEL above the current IRQL PASSIVE_LEVEL"}}},
        {"WaitAboveApcLevel",
         [](kstub::System&) {
             KEVENT e;
             // Created signalled, so the wait is satisfied at once although it has no timeout.
             // With an unset event the case would hang on a machine that reports and then really
             // waits.
             KeInitializeEvent(&e, NotificationEvent, TRUE);
             KIRQL old;
             KeRaiseIrql(DISPATCH_LEVEL, &old);
             KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
             KeLowerIrql(old);
         },
         {{"irql", "KeWaitForSingleObject at IRQL DISPATCH_LEVEL (blocking above APC_LEVEL)"}}},
        {"DelayHoldingSpinLock",
         [](kstub::System&) {
             KSPIN_LOCK lock = 0;
             KIRQL old;
             // Acquiring raises the thread to DISPATCH_LEVEL, so the delay below breaks two rules
             // with one call: the IRQL report comes first, then the one about the held lock.
             KeAcquireSpinLock(&lock, &old);
             LARGE_INTEGER tick = relative(1);
             KeDelayExecutionThread(KernelMode, FALSE, &tick);
             KeReleaseSpinLock(&lock, old);
         },
         {{"irql", "KeDelayExecutionThread at IRQL DISPATCH_LEVEL (blocking above APC_LEVEL)"},
          {"lock", "KeDelayExecutionThread while holding a spin lock"}}},
        {"UserModeWait",
         [](kstub::System&) {
             KEVENT e;
             // Signalled from the start, so the processor mode is the one thing wrong with this
             // wait.
             KeInitializeEvent(&e, NotificationEvent, TRUE);
             KeWaitForSingleObject(&e, Executive, UserMode, FALSE, nullptr);
         },
         {{"wait", "KeWaitForSingleObject in user mode"}}},
        {"AlertableDelay",
         [](kstub::System&) {
             LARGE_INTEGER tick = relative(1);
             KeDelayExecutionThread(KernelMode, TRUE, &tick);
         },
         {{"wait", "KeDelayExecutionThread that is alertable"}}},
        {"WaitOnUninitialisedEvent",
         [](kstub::System&) {
             KEVENT* e = rawPool<KEVENT>();
             // A zero timeout makes the wait a poll. On an object the machine does not know it
             // comes back with STATUS_INVALID_PARAMETER rather than STATUS_TIMEOUT, so the caller
             // can tell the two apart.
             LARGE_INTEGER zero{};
             EXPECT_EQ(KeWaitForSingleObject(e, Executive, KernelMode, FALSE, &zero),
                       STATUS_INVALID_PARAMETER);
             ExFreePool(e);
         },
         {{"wait", "KeWaitForSingleObject on an object that was never initialised"}}},
        {"WaitOnDpc",
         [](kstub::System&) {
             KDPC dpc;
             // Properly initialised, so the report is about the wrong kind of object and not about
             // a missing initialisation.
             KeInitializeDpc(&dpc, nothing, nullptr);
             LARGE_INTEGER zero{};
             KeWaitForSingleObject(&dpc, Executive, KernelMode, FALSE, &zero);
         },
         {{"wait", "KeWaitForSingleObject on a DPC, not an event or a mutex"}}},
        {"WaitOnSpinLock",
         [](kstub::System&) {
             KSPIN_LOCK lock;
             // Other cases just set a lock to 0. This one calls the initialise routine, and the
             // expected message identifies the object as a spin lock.
             KeInitializeSpinLock(&lock);
             LARGE_INTEGER zero{};
             KeWaitForSingleObject(&lock, Executive, KernelMode, FALSE, &zero);
         },
         {{"wait", "KeWaitForSingleObject on a spin lock, not an event or a mutex"}}},
        {"SetUninitialisedEvent",
         [](kstub::System&) {
             KEVENT* e = rawPool<KEVENT>();
             // Both calls are reported separately, and neither makes the memory count as an event:
             // the second still finds it uninitialised.
             KeSetEvent(e, 0, FALSE);
             KeResetEvent(e);
             ExFreePool(e);
         },
         {{"wait", "KeSetEvent on an event that was never initialised"},
          {"wait", "KeResetEvent on an event that was never initialised"}}},
        {"ReleaseUninitialisedMutex",
         [](kstub::System&) {
             KMUTEX* m = rawPool<KMUTEX>();
             KeReleaseMutex(m, FALSE);
             ExFreePool(m);
         },
         {{"wait", "KeReleaseMutex on a mutex that was never initialised"}}},
        {"ReleaseMutexNotOwned",
         [](kstub::System&) {
             KMUTEX m;
             // Initialised but never acquired, so the mutex has no owner. Releasing a free mutex
             // gives the same words as releasing one that another thread holds.
             KeInitializeMutex(&m, 0);
             KeReleaseMutex(&m, FALSE);
         },
         {{"wait", "KeReleaseMutex by a thread that does not own the mutex"}}},
        {"EventsAndMutexAboveDispatchLevel",
         [](kstub::System&) {
             KEVENT e;
             KMUTEX m;
             KeInitializeEvent(&e, NotificationEvent, FALSE);
             KeInitializeMutex(&m, 0);
             // The mutex has to be taken before the raise. Otherwise the release below would also
             // be reported as coming from a thread that does not own it, and the wait itself would
             // be at too high an IRQL.
             KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
             KIRQL old;
             // HIGH_LEVEL appears in the messages as the number 31, whereas the lower levels used
             // in this table appear by name.
             KeRaiseIrql(HIGH_LEVEL, &old);
             KeSetEvent(&e, 0, FALSE);
             KeClearEvent(&e);
             KeResetEvent(&e);
             KeReleaseMutex(&m, FALSE);
             KeLowerIrql(old);
         },
         {{"irql", "KeSetEvent at IRQL 31 (above DISPATCH_LEVEL)"},
          {"irql", "KeClearEvent at IRQL 31 (above DISPATCH_LEVEL)"},
          {"irql", "KeResetEvent at IRQL 31 (above DISPATCH_LEVEL)"},
          {"irql", "KeReleaseMutex at IRQL 31 (above DISPATCH_LEVEL)"}}},
        {"IoCallsAboveDispatchLevel",
         [](kstub::System& sys) {
             // Static because the System refers to the board and is destroyed after this function
             // has returned. A local board would be gone by then.
             static LineBoard board;
             kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction(), board);
             // A zeroed IRP has no stack locations, so passing it down breaks a second rule
             // besides the IRQL one. That is the third report.
             IRP irp{};
             KIRQL old;
             KeRaiseIrql(HIGH_LEVEL, &old);
             PDEVICE_OBJECT top = IoGetAttachedDeviceReference(dev.pdo());
             IoCallDriver(dev.pdo(), &irp);
             KeLowerIrql(old);
             // The reference taken above is dropped after the IRQL is back down, so that the
             // dereference adds no report of its own.
             ObDereferenceObject(top);
         },
         {{"irql", "IoGetAttachedDeviceReference at IRQL 31 (above DISPATCH_LEVEL)"},
          {"irql", "IofCallDriver at IRQL 31 (above DISPATCH_LEVEL)"},
          {"irp", "IofCallDriver with no stack location left"}}},
        {"PageableCodeAtDispatchLevel",
         [](kstub::System&) {
             pageableRoutine();  // at PASSIVE_LEVEL: fine
             KIRQL old;
             KeRaiseIrql(DISPATCH_LEVEL, &old);
             pageableRoutine();
             KeLowerIrql(old);
         },
         {{"irql", "pageable code pageableRoutine at IRQL DISPATCH_LEVEL (above APC_LEVEL)"}}},
        {"MutexOrderInversion",
         [](kstub::System&) {
             KMUTEX a, b;
             KeInitializeMutex(&a, 0);
             KeInitializeMutex(&b, 0);
             // Round 0 takes a then b and teaches the machine that order; round 1 takes b then a
             // and is reported. One thread is enough, since the check compares orders and needs no
             // real deadlock. Both mutexes have level 0, which causes no level report.
             for (int round = 0; round < 2; ++round) {
                 PRKMUTEX first = round == 0 ? &a : &b;
                 PRKMUTEX second = round == 0 ? &b : &a;
                 KeWaitForSingleObject(first, Executive, KernelMode, FALSE, nullptr);
                 KeWaitForSingleObject(second, Executive, KernelMode, FALSE, nullptr);
                 KeReleaseMutex(second, FALSE);
                 KeReleaseMutex(first, FALSE);
             }
         },
         {{"lock-order",
           "lock order inversion: a mutex taken while holding a mutex, the reverse of an order "
           "seen before"}}},
        {"SpinLockOrderInversion",
         [](kstub::System&) {
             KSPIN_LOCK a = 0, b = 0;
             for (int round = 0; round < 2; ++round) {
                 PKSPIN_LOCK first = round == 0 ? &a : &b;
                 PKSPIN_LOCK second = round == 0 ? &b : &a;
                 KIRQL old;
                 KeAcquireSpinLock(first, &old);
                 // The first acquire has already raised the IRQL, so the second lock uses the
                 // DpcLevel pair. Releasing the inner lock first keeps the thread at
                 // DISPATCH_LEVEL until both are free.
                 KeAcquireSpinLockAtDpcLevel(second);
                 KeReleaseSpinLockFromDpcLevel(second);
                 KeReleaseSpinLock(first, old);
             }
         },
         {{"lock-order",
           "lock order inversion: a spin lock taken while holding a spin lock, the reverse of an "
           "order seen before"}}},
        {"SpinLockUnderMutexThenMutexUnderSpinLock",
         [](kstub::System&) {
             KMUTEX m;
             KSPIN_LOCK s = 0;
             KeInitializeMutex(&m, 0);
             KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
             KIRQL old;
             // Spin lock under mutex is legal and here just records the order. The second half
             // takes them the other way round.
             KeAcquireSpinLock(&s, &old);
             KeReleaseSpinLock(&s, old);
             KeReleaseMutex(&m, FALSE);
             KeAcquireSpinLock(&s, &old);
             // With a zero timeout the wait cannot block, so it is allowed at DISPATCH_LEVEL and
             // no IRQL report appears. The mutex is free, so the poll still acquires it and it
             // must be released.
             LARGE_INTEGER zero{};
             KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero);
             KeReleaseMutex(&m, FALSE);
             KeReleaseSpinLock(&s, old);
         },
         {{"lock-order",
           "lock order inversion: a mutex taken while holding a spin lock, the reverse of an "
           "order seen before"}}},
        {"MutexLevelsMustRise",
         [](kstub::System&) {
             KMUTEX high, low;
             // The second argument is the mutex's level. Taking low (1) and then high (2) rises
             // and is silent.
             KeInitializeMutex(&high, 2);
             KeInitializeMutex(&low, 1);
             KeWaitForSingleObject(&low, Executive, KernelMode, FALSE, nullptr);
             KeWaitForSingleObject(&high, Executive, KernelMode, FALSE, nullptr);
             KeReleaseMutex(&high, FALSE);
             KeReleaseMutex(&low, FALSE);
             KeWaitForSingleObject(&high, Executive, KernelMode, FALSE, nullptr);
             // This one wait breaks two rules: level 1 is taken under level 2, and the pair was
             // seen in the opposite order above. The level report comes first.
             KeWaitForSingleObject(&low, Executive, KernelMode, FALSE, nullptr);
             KeReleaseMutex(&low, FALSE);
             KeReleaseMutex(&high, FALSE);
         },
         {{"lock-order",
           "mutex of level 1 taken while holding a mutex of level 2 (levels must rise)"},
          {"lock-order",
           "lock order inversion: a mutex taken while holding a mutex, the reverse of an order "
           "seen before"}}},
        {"SpinLockTakenAgainByItsHolder",
         [](kstub::System&) {
             KSPIN_LOCK lock = 0;
             KIRQL old, again;
             KeAcquireSpinLock(&lock, &old);
             // A real CPU would spin here for ever; the machine reports and goes on. The saved
             // IRQL goes into a separate variable so that old still holds PASSIVE_LEVEL for the
             // release. One release is enough, as the repeated acquire does not nest.
             KeAcquireSpinLock(&lock, &again);
             KeReleaseSpinLock(&lock, old);
         },
         {{"lock", "spin lock acquired again by its holder (a deadlock on a real CPU)"}}},
        {"SpinLockReleasedByANonHolder",
         [](kstub::System&) {
             KSPIN_LOCK lock = 0;
             // No acquire supplied an IRQL to restore, so the level the thread is already at is
             // passed and the IRQL does not change.
             KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
         },
         {{"lock", "spin lock released by a thread that does not hold it"}}},
        {"SpinLockIrqls",
         [](kstub::System&) {
             KSPIN_LOCK lock = 0;
             // The AtDpcLevel form does not raise the IRQL and relies on the caller being at
             // DISPATCH_LEVEL already. At PASSIVE_LEVEL the acquire is reported, while its
             // matching release adds nothing.
             KeAcquireSpinLockAtDpcLevel(&lock);
             KeReleaseSpinLockFromDpcLevel(&lock);
             KIRQL high, old;
             KeRaiseIrql(HIGH_LEVEL, &high);
             KeAcquireSpinLock(&lock, &old);
             KeReleaseSpinLock(&lock, old);
             KeLowerIrql(high);
         },
         {{"irql", "KeAcquireSpinLockAtDpcLevel at IRQL PASSIVE_LEVEL (below DISPATCH_LEVEL)"},
          {"irql", "KeAcquireSpinLock at IRQL 31 (above DISPATCH_LEVEL)"}}},
        {"InsertUninitialisedDpc",
         [](kstub::System&) {
             KDPC* dpc = rawPool<KDPC>();
             // The insert is refused, so nothing is queued and freeing the memory below does not
             // count as freeing a queued DPC.
             EXPECT_FALSE(KeInsertQueueDpc(dpc, nullptr, nullptr));
             ExFreePool(dpc);
         },
         {{"dpc", "KeInsertQueueDpc of a DPC object that was never initialised"}}},
        {"InitialiseQueuedDpc",
         [](kstub::System& sys) {
             KDPC dpc;
             KeInitializeDpc(&dpc, nothing, nullptr);
             // At PASSIVE_LEVEL a DPC could run as soon as it is inserted. Holding delivery back
             // by 1000 machine seconds keeps it queued for the next step.
             sys.machine().delayDpcsUntil(sys.machine().now() + 1000 * kstub::kTicksPerSecond);
             KeInsertQueueDpc(&dpc, nullptr, nullptr);
             KeInitializeDpc(&dpc, nothing, nullptr);
             // Initialising again takes the DPC off the queue as well as reporting it, so the
             // queue does not keep an entry for a local that is about to go out of scope.
             EXPECT_EQ(sys.machine().queuedDpcs(), 0u);
         },
         {{"dpc", "KeInitializeDpc of a DPC that is queued"}}},
        {"DpcReturnsHoldingASpinLock",
         [](kstub::System&) {
             KSPIN_LOCK lock = 0;
             KDPC dpc;
             KeInitializeDpc(&dpc, holdLockAndReturn, &lock);
             KeInsertQueueDpc(&dpc, nullptr, nullptr);
             // The DPC uses the lock and the record on this stack frame, so it must have finished
             // before the function returns.
             KeFlushQueuedDpcs();
         },
         {{"dpc", "a DPC returned at another IRQL or holding a lock"}}},
        {"FlushAbovePassiveLevel",
         [](kstub::System&) {
             KIRQL old;
             // APC_LEVEL is the lowest level above PASSIVE_LEVEL, so this tests the edge of the
             // rule.
             KeRaiseIrql(APC_LEVEL, &old);
             KeFlushQueuedDpcs();
             KeLowerIrql(old);
         },
         {{"irql", "KeFlushQueuedDpcs at IRQL APC_LEVEL (above PASSIVE_LEVEL)"}}},
        {"VectorClash",
         [](kstub::System&) {
             PKINTERRUPT first = nullptr, second = nullptr;
             EXPECT_EQ(IoConnectInterrupt(&first, claimAll, nullptr, nullptr, 0x40, 9, 9,
                                          LevelSensitive, FALSE, 1, FALSE),
                       STATUS_SUCCESS);
             // The first connection refuses to share and the second is willing to; one exclusive
             // owner is enough for a clash. Vector 0x40 is the 64 in the message. The failed
             // connect leaves nothing to disconnect.
             EXPECT_EQ(IoConnectInterrupt(&second, claimAll, nullptr, nullptr, 0x40, 9, 9,
                                          LevelSensitive, TRUE, 1, FALSE),
                       STATUS_INVALID_PARAMETER);
             IoDisconnectInterrupt(first);
         },
         {{"interrupt", "vector 64 is connected and not shared"}}},
        {"InterruptObjectsAndIrqls",
         [](kstub::System&) {
             int notAnInterrupt = 0;
             // An ordinary int stands where an interrupt object should be. It must be recognised
             // as not connected, and the call must survive it.
             IoDisconnectInterrupt(reinterpret_cast<PKINTERRUPT>(&notAnInterrupt));
             PKINTERRUPT obj = nullptr;
             KIRQL old;
             KeRaiseIrql(DISPATCH_LEVEL, &old);
             // Reported but carried out all the same: obj is connected, and disconnecting it at
             // PASSIVE_LEVEL below gives no further report.
             IoConnectInterrupt(&obj, claimAll, nullptr, nullptr, 0x41, 9, 9, LevelSensitive, TRUE,
                                1, FALSE);
             KeLowerIrql(old);
             IoDisconnectInterrupt(obj);
         },
         {{"interrupt", "IoDisconnectInterrupt of an interrupt object that is not connected"},
          {"irql", "IoConnectInterrupt at IRQL DISPATCH_LEVEL (above PASSIVE_LEVEL)"}}},
        {"InterruptStorm",
         [](kstub::System& sys) {
             static LineBoard board;
             kstub::PciFunction f;
             // The resource names the same vector as the connect call, 0x42 or 66, which ties the
             // board's line to claimAll.
             f.resources.push_back(kstub::ResourceSpec::interrupt(0x42, 9));
             sys.addDevice(f, board);
             PKINTERRUPT obj = nullptr;
             IoConnectInterrupt(&obj, claimAll, nullptr, nullptr, 0x42, 9, 9, LevelSensitive, TRUE,
                                1, FALSE);
             board.port_->setInterruptLine(true);  // and nobody acknowledges it
             // Gives the deterministic machine a point at which to deliver the interrupt. On
             // free-running threads delivery happens elsewhere, so the wait below is needed before
             // disconnecting.
             sys.machine().safePoint();
             awaitReports(sys, 1);
             IoDisconnectInterrupt(obj);
         },
         {{"interrupt", "interrupt storm on vector 66: the line stays asserted"}}},
        {"ThreadEndsHoldingAMutex",
         [](kstub::System& sys) {
             KMUTEX m;
             KeInitializeMutex(&m, 0);
             // The thread ends without releasing. It uses m by reference, so the join must come
             // before m goes out of scope.
             int t = sys.machine().spawn("holder", [&] {
                 KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
             });
             sys.machine().join(t);
         },
         {{"thread", "thread 'holder' ended holding a lock or at raised IRQL"}}},
        {"FreeQueuedDpc",
         [](kstub::System& sys) {
             KDPC* dpc = rawPool<KDPC>();
             KeInitializeDpc(dpc, nothing, nullptr);
             // Keeps the DPC in the queue until the memory under it is freed.
             sys.machine().delayDpcsUntil(sys.machine().now() + 1000 * kstub::kTicksPerSecond);
             KeInsertQueueDpc(dpc, nullptr, nullptr);
             ExFreePool(dpc);
             EXPECT_EQ(sys.machine().queuedDpcs(), 0u) << "it must not run from freed memory";
         },
         {{"pool", "freeing pool that holds a queued DPC"}}},
        {"FreeEventWithAWaiter",
         [](kstub::System& sys) {
             KEVENT* e = rawPool<KEVENT>();
             KeInitializeEvent(e, NotificationEvent, FALSE);
             // Starts as success, so the failure status checked at the end can have come just from
             // the wait.
             NTSTATUS waited = STATUS_SUCCESS;
             int t = sys.machine().spawn("waiter", [&] {
                 waited = KeWaitForSingleObject(e, Executive, KernelMode, FALSE, nullptr);
             });
             // Without this the free could come before the wait has begun, and there would be no
             // waiter to report.
             awaitWaiter(sys, e);
             // Freeing has to end the wait with a failure status; the waiter has no timeout and
             // the join below would otherwise never return.
             ExFreePool(e);
             sys.machine().join(t);
             EXPECT_EQ(waited, STATUS_UNSUCCESSFUL);
         },
         {{"pool", "freeing pool that holds an event with waiters"}}},
        {"FreeOwnedMutex",
         [](kstub::System&) {
             KMUTEX* m = rawPool<KMUTEX>();
             KeInitializeMutex(m, 0);
             KeWaitForSingleObject(m, Executive, KernelMode, FALSE, nullptr);
             ExFreePool(m);
         },
         {{"pool", "freeing pool that holds an owned mutex"}}},
        {"FreeServiceContextOfAConnectedInterrupt",
         [](kstub::System&) {
             void* context = ExAllocatePoolWithTag(NonPagedPool, 64, kTag);
             PKINTERRUPT obj = nullptr;
             // The context lies 8 bytes inside the 64-byte block, so the check has to cover the
             // whole range and not just compare the start address.
             IoConnectInterrupt(&obj, claimAll, static_cast<char*>(context) + 8, nullptr, 0x43, 9,
                                9, LevelSensitive, TRUE, 1, FALSE);
             ExFreePool(context);
             IoDisconnectInterrupt(obj);
         },
         {{"pool", "freeing pool that holds the service context of a connected interrupt"}}},
    };
    return cases;
}

// The parameter is an index into ruleCases() and a flag that selects free-running threads.
class RuleTable : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(RuleTable, EachRuleIsReportedWithTheSameWordsOnBothSchedulers) {
    const RuleCase& c = ruleCases()[std::get<0>(GetParam())];
    kstub::Options o;
    o.stress = std::get<1>(GetParam());
    o.preemptionSeed = 0;
    kstub::System sys(o);
    c.violate(sys);
    std::vector<Report> got;
    for (const kstub::Violation& v : sys.verifier().take()) got.push_back({v.category, v.message});
    // Comparing the full lists proves both that the rule fires and that nothing else does.
    EXPECT_EQ(got, c.expected);
}

// Range leaves out its end, so 0 to size() covers the table exactly, and a new row is run on both
// schedulers without a change here.
INSTANTIATE_TEST_SUITE_P(Machine, RuleTable,
                         ::testing::Combine(::testing::Range<size_t>(0, ruleCases().size()),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<RuleTable::ParamType>& info) {
                             // Row 0 becomes RaiseBelowCurrent_Deterministic and
                             // RaiseBelowCurrent_Stress.
                             return std::string(ruleCases()[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_Stress" : "_Deterministic");
                         });

}  // namespace
