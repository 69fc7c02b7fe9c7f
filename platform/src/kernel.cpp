// The kernel's C entry points: dispatcher objects, IRQL, DPCs, interrupts.
#include <kstub/wdm.h>

#include <atomic>

#include "internals.h"

using kstub::sys;

namespace {
// Every kernel entry point is a place where seeded preemption may switch
// threads, as a real scheduler may at any instruction below DISPATCH_LEVEL.
KSTUB_HOT kstub::Machine& enter() {
    kstub::Machine& m = sys().machine();
    m.preemptionPoint();
    return m;
}
}  // namespace

extern "C" {

KSTUB_HOT KIRQL KeGetCurrentIrql(void) {
    // The read goes straight to the machine without enter(), so asking for the current IRQL adds
    // no preemption point of its own.
    return sys().machine().irql();
}
KSTUB_HOT void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
    enter().raiseIrql(NewIrql, OldIrql);
}
KSTUB_HOT void KeLowerIrql(KIRQL NewIrql) {
    // Unlike KeRaiseIrql, this skips enter(), so no preemption point comes before the lowering.
    sys().machine().lowerIrql(NewIrql);
}

// State is a byte, so comparing it with zero makes any nonzero value count as signalled.
void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    enter().initEvent(Event, Type, State != 0);
}
// Neither the priority increment nor the Wait promise has an effect here: a caller that passes
// Wait as TRUE gets the same call as one that passes FALSE.
KSTUB_HOT LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait) {
    (void)Increment;
    (void)Wait;
    return enter().setEvent(Event);
}
void KeClearEvent(PRKEVENT Event) {
    // KeClearEvent and KeResetEvent share one operation. The name tells it which entry point was
    // used, and only the reset form hands the result back.
    enter().clearEvent(Event, "KeClearEvent");
}
LONG KeResetEvent(PRKEVENT Event) {
    return enter().clearEvent(Event, "KeResetEvent");
}
LONG KeReadStateEvent(PRKEVENT Event) {
    return enter().readEventState(Event);
}

void KeInitializeMutex(PRKMUTEX Mutex, ULONG Level) {
    enter().initMutex(Mutex, Level);
}
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait) {
    (void)Wait;
    return enter().releaseMutex(Mutex);
}
LONG KeReadStateMutex(PRKMUTEX Mutex) {
    // Read directly from the dispatcher header with no preemption point and no null test, so Mutex
    // must point to an initialised mutex.
    return Mutex->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
    (void)WaitReason;
    // Timeout is passed on as a pointer, which keeps a null timeout distinct from a timeout of
    // zero. KsAcquireDevice relies on the null form when it waits on the machine directly.
    return enter().wait(Object, WaitMode, Alertable != 0, Timeout);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval) {
    return enter().delay(WaitMode, Alertable != 0, Interval);
}

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
    enter().initSpinLock(SpinLock);
}
KSTUB_HOT void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    enter().acquireSpinLock(SpinLock, OldIrql, false);
}
KSTUB_HOT void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    sys().machine().releaseSpinLock(SpinLock, NewIrql, false);
}
KSTUB_HOT void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    // The caller has no old IRQL to save at this level, hence the null pointer; the true flag
    // marks the DPC-level form, as it does in the matching release.
    sys().machine().acquireSpinLock(SpinLock, nullptr, true);
}
KSTUB_HOT void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    sys().machine().releaseSpinLock(SpinLock, DISPATCH_LEVEL, true);
}

void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    enter().initDpc(Dpc, DeferredRoutine, DeferredContext);
}
KSTUB_HOT BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
    return enter().insertDpc(Dpc, SystemArgument1, SystemArgument2) ? TRUE : FALSE;
}
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
    return enter().removeDpc(Dpc) ? TRUE : FALSE;
}
void KeFlushQueuedDpcs(void) {
    enter().flushDpcs();
}

void KstubCheckPagedCode(const char* Function) {
    sys().machine().pagedCode(Function);
}

KSTUB_HOT void KeMemoryBarrier(void) {
    // Sequential consistency also orders an earlier store against a later load, which an acquire
    // or release fence alone would not.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    // System time and interrupt time come from the same clock here, so the two queries differ only
    // in the type of the result.
    CurrentTime->QuadPart = LONGLONG(enter().now());
}
ULONGLONG KeQueryInterruptTime(void) {
    return enter().now();
}

NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine,
                            PVOID ServiceContext, PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql,
                            KIRQL SynchronizeIrql, KINTERRUPT_MODE InterruptMode,
                            BOOLEAN ShareVector, KAFFINITY ProcessorEnableMask,
                            BOOLEAN FloatingSave) {
    (void)SpinLock;
    (void)ProcessorEnableMask;
    (void)FloatingSave;
    enter().irqlAtMost(PASSIVE_LEVEL, "IoConnectInterrupt");
    if (InterruptObject == nullptr || ServiceRoutine == nullptr) return STATUS_INVALID_PARAMETER;
    *InterruptObject = nullptr;
    // The output pointer has been cleared by now, so a caller that ignores an injected failure
    // finds null and not a stale object.
    if (sys().faults().shouldFail("IoConnectInterrupt")) return STATUS_INSUFFICIENT_RESOURCES;
    // This mismatch is only reported and the connection goes ahead, whereas an IRQL that is too
    // low, tested next, also fails the call. DISPATCH_LEVEL is 2, so 2 is refused and 3 passes.
    if (SynchronizeIrql < Irql) {
        sys().verifier().report("interrupt", "synchronise IRQL below the interrupt's IRQL");
    }
    if (Irql <= DISPATCH_LEVEL) {
        sys().verifier().report("interrupt", "an interrupt IRQL at or below DISPATCH_LEVEL");
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Calls the machine directly because enter() has already run its preemption point for this
    // entry.
    PKINTERRUPT obj = sys().machine().connect(ServiceRoutine, ServiceContext, Vector, Irql,
                                              InterruptMode, ShareVector != 0, &status);
    if (NT_SUCCESS(status)) *InterruptObject = obj;
    return status;
}

void IoDisconnectInterrupt(PKINTERRUPT InterruptObject) {
    enter().irqlAtMost(PASSIVE_LEVEL, "IoDisconnectInterrupt");
    sys().machine().disconnect(InterruptObject);
}

}  // extern "C"
