// The deterministic machine: virtual time, threads, dispatcher objects,
// DPCs and interrupt delivery.
#include <gtest/gtest.h>
#include <kstub/system.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using kstub::kTicksPerMs;
using kstub::kTicksPerSecond;

// A negative QuadPart means an interval from now. Ticks are 100 ns units, so 20 ms becomes
// -200000.
LARGE_INTEGER relative(kstub::Ticks t) {
    LARGE_INTEGER li;
    li.QuadPart = -LONGLONG(t);
    return li;
}

TEST(VirtualTime, LongDelayAndTimedOutWaitCostNoRealTime) {
    kstub::System sys;
    auto wallStart = std::chrono::steady_clock::now();

    LARGE_INTEGER fiveSeconds = relative(5 * kTicksPerSecond);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &fiveSeconds), STATUS_SUCCESS);
    // A new machine's clock starts at zero and the delay moves it by exactly the time asked for,
    // so equality can be tested.
    EXPECT_EQ(sys.machine().now(), 5 * kTicksPerSecond);

    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER twentyMs = relative(20 * kTicksPerMs);
    // Nobody sets the event and no other thread exists, so the machine can jump straight to the
    // timeout.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &twentyMs),
              STATUS_TIMEOUT);
    // 20 ms at 10000 ticks each, added to the five seconds already spent.
    EXPECT_EQ(sys.machine().now(), 5 * kTicksPerSecond + 200000);

    auto wall = std::chrono::steady_clock::now() - wallStart;
    // About five virtual seconds have passed by now; a real sleep anywhere would exceed this
    // bound.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count(), 200);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST(VirtualTime, NotificationEventStaysSetAndWakesEveryWaiter) {
    kstub::System sys;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    std::vector<std::pair<int, kstub::Ticks>> woke;
    // Builds a thread body. who is copied because the parameter is gone by the time the thread
    // runs; the event and the list outlive both threads, so references do.
    auto waiter = [&](int who) {
        return [&, who] {
            EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr),
                      STATUS_SUCCESS);
            woke.push_back({who, sys.machine().now()});
        };
    };
    int a = sys.machine().spawn("a", waiter(1));
    int b = sys.machine().spawn("b", waiter(2));
    // Lets both threads reach their wait before the event is set, and makes the wake time a known
    // 3 ms.
    sys.machine().sleep(3 * kTicksPerMs);
    KeSetEvent(&event, 0, FALSE);
    sys.machine().join(a);
    sys.machine().join(b);
    ASSERT_EQ(woke.size(), 2u);
    // The order is fixed too: the thread that was started first wakes first, at the same virtual
    // instant.
    EXPECT_EQ(woke[0], std::make_pair(1, 3 * kTicksPerMs));
    EXPECT_EQ(woke[1], std::make_pair(2, 3 * kTicksPerMs));
    // Still set: a later wait returns at once.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // Clearing ends the signalled state, so the poll with a zero timeout below finds nothing and
    // times out instead of blocking.
    KeClearEvent(&event);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

TEST(Mutex, RecursiveForItsOwnerAndHandedOverInFifoOrder) {
    kstub::System sys;
    KMUTEX m;
    KeInitializeMutex(&m, 0);
    ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // The second wait by the owner succeeds at once and adds a level of ownership, so two releases
    // are needed before another thread gets the mutex.
    ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    std::vector<std::string> order;
    auto taker = [&](std::string name) {
        return [&, name] {
            KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
            // Whole milliseconds of virtual time, recorded while the mutex is held, so the list
            // shows both order and moment of each handover.
            order.push_back(name + "@" + std::to_string(sys.machine().now() / kTicksPerMs));
            sys.machine().sleep(kTicksPerMs);
            KeReleaseMutex(&m, FALSE);
        };
    };
    int first = sys.machine().spawn("first", taker("first"));
    int second = sys.machine().spawn("second", taker("second"));
    // Both takers are queued on the mutex by the time this ends, first ahead of second.
    sys.machine().sleep(10 * kTicksPerMs);
    KeReleaseMutex(&m, FALSE);
    EXPECT_TRUE(order.empty()) << "still held once by its owner";
    KeReleaseMutex(&m, FALSE);
    sys.machine().join(first);
    sys.machine().join(second);
    // The final release at 10 ms lets first in; it holds the mutex for 1 ms, so second gets it at
    // 11.
    EXPECT_EQ(order, (std::vector<std::string>{"first@10", "second@11"}));
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST(Mutex, ReleaseByAnotherThreadAndLockOrderInversionAreReported) {
    kstub::System sys;
    KMUTEX a, b;
    KeInitializeMutex(&a, 0);
    KeInitializeMutex(&b, 0);
    KeWaitForSingleObject(&a, Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&b, Executive, KernelMode, FALSE, nullptr);
    KeReleaseMutex(&b, FALSE);
    KeReleaseMutex(&a, FALSE);
    // Taking b under a sets the order and is no fault in itself; the reverse order that follows is
    // what gets reported.
    EXPECT_EQ(sys.verifier().count(), 0u);
    KeWaitForSingleObject(&b, Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&a, Executive, KernelMode, FALSE, nullptr);
    EXPECT_TRUE(sys.verifier().any("lock-order"));
    KeReleaseMutex(&a, FALSE);
    KeReleaseMutex(&b, FALSE);

    KeWaitForSingleObject(&a, Executive, KernelMode, FALSE, nullptr);
    // This thread still owns a while the intruder tries to release it, and releases it itself at
    // the end.
    int t = sys.machine().spawn("intruder", [&] { KeReleaseMutex(&a, FALSE); });
    sys.machine().join(t);
    EXPECT_NE(sys.verifier().summary().find("does not own"), std::string::npos);
    KeReleaseMutex(&a, FALSE);
}

TEST(Deadlock, TwoThreadsWaitingOnEachOtherAreReportedNotHung) {
    kstub::System sys;
    KMUTEX a, b;
    KeInitializeMutex(&a, 0);
    KeInitializeMutex(&b, 0);
    int t = sys.machine().spawn("other", [&] {
        KeWaitForSingleObject(&b, Executive, KernelMode, FALSE, nullptr);
        sys.machine().sleep(kTicksPerMs);
        KeWaitForSingleObject(&a, Executive, KernelMode, FALSE, nullptr);
    });
    KeWaitForSingleObject(&a, Executive, KernelMode, FALSE, nullptr);
    // Staggers the two threads. This one holds a and asks for b at 0.5 ms; the other holds b and
    // asks for a at 1 ms. From then on neither can go on and no timeout is pending.
    sys.machine().sleep(kTicksPerMs / 2);
    NTSTATUS s = KeWaitForSingleObject(&b, Executive, KernelMode, FALSE, nullptr);
    // NTSTATUS errors are negative. The wait comes back with one instead of hanging, without b
    // having been acquired.
    EXPECT_LT(s, 0);
    EXPECT_TRUE(sys.machine().deadlocked());
    EXPECT_TRUE(sys.verifier().any("deadlock"));
    EXPECT_NE(sys.verifier().summary().find("owned by 'other'"), std::string::npos);
    // a is still held here despite the failed wait, so it is released before joining the other
    // thread.
    KeReleaseMutex(&a, FALSE);
    sys.machine().join(t);
    sys.verifier().take();
}

// What the DPCs leave behind, one entry per run in both lists, in the order they ran.
struct DpcRecord {
    std::vector<std::string> runs;
    std::vector<KIRQL> irqls;
};

// Identifies a run by the first argument given at insertion, not by the DPC object, so a test can
// see which insertion's arguments were delivered.
void recordDpc(PKDPC dpc, PVOID ctx, PVOID, PVOID) {
    auto* r = static_cast<DpcRecord*>(ctx);
    (void)dpc;
    r->irqls.push_back(KeGetCurrentIrql());
    r->runs.push_back(std::to_string(reinterpret_cast<uintptr_t>(dpc->SystemArgument1)));
}

TEST(Dpc, QueuedOnceRunInOrderAtDispatchOnlyAfterIrqlDrops) {
    kstub::System sys;
    DpcRecord rec;
    KDPC one, two;
    KeInitializeDpc(&one, recordDpc, &rec);
    KeInitializeDpc(&two, recordDpc, &rec);

    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    // Raises the thread to DISPATCH_LEVEL, which holds back the DPCs inserted below until the lock
    // is released.
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // Inserted before one although initialised after it, so the expected result shows that
    // insertion order counts.
    EXPECT_TRUE(KeInsertQueueDpc(&two, reinterpret_cast<PVOID>(2), nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&one, reinterpret_cast<PVOID>(1), nullptr));
    // Already queued, so the insert is refused and its argument 3 is dropped: the run below still
    // reports 2.
    EXPECT_FALSE(KeInsertQueueDpc(&two, reinterpret_cast<PVOID>(3), nullptr));
    EXPECT_TRUE(rec.runs.empty()) << "a DPC never runs under a held spin lock";
    // Lowering the IRQL runs both pending DPCs before this call returns, so the results can be
    // checked without a flush.
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(rec.runs, (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(rec.irqls, (std::vector<KIRQL>{DISPATCH_LEVEL, DISPATCH_LEVEL}));
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // Once run, it can be queued again.
    EXPECT_TRUE(KeInsertQueueDpc(&one, reinterpret_cast<PVOID>(4), nullptr));
    KeFlushQueuedDpcs();
    EXPECT_EQ(rec.runs.back(), "4");
}

TEST(BadInput, WaitsOnUninitialisedObjectsAndPoolMemoryAreReportedNotFatal) {
    kstub::System sys;
    auto* raw = static_cast<KEVENT*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(KEVENT), kstub::makeTag("Test")));
    LARGE_INTEGER twentyMs = relative(20 * kTicksPerMs);
    // With a real timeout the wait behaves as on an event that is never set: it uses up the 20 ms
    // and times out, besides being reported.
    EXPECT_EQ(KeWaitForSingleObject(raw, Executive, KernelMode, FALSE, &twentyMs), STATUS_TIMEOUT);
    EXPECT_EQ(sys.machine().now(), 20 * kTicksPerMs);
    EXPECT_NE(sys.verifier().summary().find("never initialised"), std::string::npos);
    ExFreePool(raw);
    sys.verifier().take();

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER oneMs = relative(kTicksPerMs);
    // Blocking at DISPATCH_LEVEL is reported, and control comes back so that the IRQL can be
    // restored.
    KeDelayExecutionThread(KernelMode, FALSE, &oneMs);
    KeLowerIrql(old);
    EXPECT_TRUE(sys.verifier().any("irql"));
    sys.verifier().take();
}

// Initialising reads nothing of the object: fresh memory that happens to
// look like a queued DPC or an initialised event is just fresh memory.
TEST(BadInput, InitialisingTrustsTheMachinesRecordsNotTheObjectsBytes) {
    kstub::System sys;
    auto* dpc = static_cast<KDPC*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(KDPC), kstub::makeTag("Test")));
    dpc->Magic = 0x4350444B;  // the marker an initialised DPC carries
    // Together with the marker this makes the bytes look like a DPC that is waiting in the queue.
    dpc->Inserted = 1;
    DpcRecord rec;
    KeInitializeDpc(dpc, recordDpc, &rec);
    EXPECT_EQ(sys.machine().queuedDpcs(), 0u);
    // A leftover Inserted value of 1 would make this insert fail as a duplicate; success shows
    // that initialising replaced it.
    EXPECT_TRUE(KeInsertQueueDpc(dpc, reinterpret_cast<PVOID>(7), nullptr));
    KeFlushQueuedDpcs();
    EXPECT_EQ(rec.runs, (std::vector<std::string>{"7"}));

    // An event's marker in memory that was never initialised does not pass a wait.
    auto* event = static_cast<KEVENT*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(KEVENT), kstub::makeTag("Test")));
    event->Header.Magic = 0x5456454B;
    // If the bytes were believed, the event would be signalled and the wait below would return
    // STATUS_SUCCESS.
    event->Header.SignalState = 1;
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &zero),
              STATUS_INVALID_PARAMETER);
    EXPECT_NE(sys.verifier().summary().find("never initialised"), std::string::npos);
    // Empties the report list, so the final count covers just the proper initialisation, the wait
    // and the two frees.
    sys.verifier().take();
    // The same memory becomes a known event here, and the same poll that was refused above now
    // succeeds.
    KeInitializeEvent(event, NotificationEvent, TRUE);
    EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    ExFreePool(event);
    ExFreePool(dpc);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

}  // namespace
