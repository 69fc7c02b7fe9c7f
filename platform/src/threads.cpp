// System threads: PsCreateSystemThread runs the start routine on a new
// simulated thread and hands out a handle; the thread object behind it is
// signalled when the thread ends, by returning from its start routine or by
// PsTerminateSystemThread. ZwClose closes the handle. At driver unload the
// verifier reports a thread still running and a handle never closed.
#include <kstub/wdm.h>

#include <csetjmp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internals.h"

namespace kstub {

namespace {

// Keeps one shared record per created thread in a list that hangs off the System. Creation, handle
// lookup, reference counting, closing and the unload report all work on that record under the
// list's mutex. A record is added before its thread is spawned and nothing here removes it, so the
// event's address stays a valid key after the thread ends or its handle is closed. Running, open
// handle and reference count are independent: changing one leaves the others alone.
struct ThreadRecord {
    KEVENT ended;  // first: the object a waiter waits on
    bool running = true;
    bool handleOpen = true;
    int references = 0;  // from ObReferenceObjectByHandle
    HANDLE handle = nullptr;
};

// Where PsTerminateSystemThread leaves the start routine for.
thread_local std::jmp_buf* terminateTarget = nullptr;

}  // namespace

struct SystemThreads {
    std::mutex mutex;
    std::vector<std::shared_ptr<ThreadRecord>> records;
    // Values step by 4 (0x104, 0x108, ...) and are not handed out again, so a closed handle cannot
    // match a newer thread.
    uintptr_t nextHandle = 0x104;

    // The caller must hold the mutex. A record whose handle was closed is skipped, so a second
    // close or a late reference finds nothing.
    std::shared_ptr<ThreadRecord> byHandle(HANDLE handle) {
        for (auto& r : records)
            if (r->handle == handle && r->handleOpen) return r;
        return nullptr;
    }
};

static SystemThreads& threadsOf(System& system) {
    std::shared_ptr<SystemThreads>& t = system.internals().threads;
    if (!t) t = std::make_shared<SystemThreads>();
    return *t;
}

// Returns true when the object is a thread's event, even if the call was reported, and false when
// it belongs to no thread. Reaching zero frees nothing.
bool dereferenceSystemThread(PVOID object) {
    SystemThreads& t = threadsOf(sys());
    std::lock_guard<std::mutex> hold(t.mutex);
    for (auto& r : t.records) {
        if (static_cast<void*>(&r->ended) != object) continue;
        // The count stays at 0 here. If it fell to -1, the next reference would bring it to 0 and
        // a missing dereference would go unreported at unload.
        if (r->references <= 0) {
            sys().verifier().report("reference",
                                    "ObDereferenceObject of a thread object without a reference");
        } else {
            --r->references;
        }
        return true;
    }
    return false;
}

// The checks are separate, so one record can yield three reports.
void reportSystemThreadsAtUnload(System& system) {
    SystemThreads& t = threadsOf(system);
    std::lock_guard<std::mutex> hold(t.mutex);
    for (auto& r : t.records) {
        if (r->running)
            system.verifier().report("thread", "a system thread is still running at driver unload");
        if (r->handleOpen)
            system.verifier().report("handle", "a thread handle was never closed at driver unload");
        if (r->references > 0)
            system.verifier().report("reference",
                                     "a thread object is still referenced at driver unload");
    }
}

}  // namespace kstub

using kstub::sys;

extern "C" {

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess,
                              POBJECT_ATTRIBUTES ObjectAttributes, HANDLE ProcessHandle,
                              PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext) {
    (void)DesiredAccess;
    (void)ObjectAttributes;
    (void)ProcessHandle;
    (void)ClientId;
    kstub::Machine& machine = sys().machine();
    machine.preemptionPoint();
    machine.irqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread");
    if (StartRoutine == nullptr || ThreadHandle == nullptr) return STATUS_INVALID_PARAMETER;
    kstub::SystemThreads& t = kstub::threadsOf(sys());
    auto record = std::make_shared<kstub::ThreadRecord>();
    // The event must be ready before the record is listed or the thread starts. A notification
    // event stays signalled, so waits begun after the thread's end succeed too.
    machine.initEvent(&record->ended, NotificationEvent, false);
    {
        // Released before the spawn, because the thread body takes the same mutex.
        std::lock_guard<std::mutex> hold(t.mutex);
        record->handle = reinterpret_cast<HANDLE>(t.nextHandle);
        t.nextHandle += 4;
        t.records.push_back(record);
    }
    *ThreadHandle = record->handle;
    kstub::System* system = &sys();
    machine.spawn("system thread", [record, system, StartRoutine, StartContext] {
        std::jmp_buf target;
        // setjmp gives 0 on the first pass and 1 when PsTerminateSystemThread jumps back, so both
        // ways of ending reach the cleanup below.
        if (setjmp(target) == 0) {
            kstub::terminateTarget = &target;
            StartRoutine(StartContext);
        }
        // The jump buffer dies with this lambda's frame, so the pointer must not outlast it.
        kstub::terminateTarget = nullptr;
        {
            kstub::SystemThreads& threads = kstub::threadsOf(*system);
            std::lock_guard<std::mutex> hold(threads.mutex);
            record->running = false;
        }
        // Signalled only after running is cleared: a driver that waits for the thread and then
        // unloads must not be told it still runs.
        system->machine().setEvent(&record->ended);
    });
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) {
    (void)ExitStatus;
    // The target is per thread and set only while a start routine runs, so other callers get an
    // error instead of a jump.
    if (kstub::terminateTarget == nullptr) {
        sys().verifier().report("thread", "PsTerminateSystemThread outside a system thread");
        return STATUS_INVALID_PARAMETER;
    }
    sys().machine().irqlAtMost(PASSIVE_LEVEL, "PsTerminateSystemThread");
    std::longjmp(*kstub::terminateTarget, 1);
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                   POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                   PVOID* Object, PVOID HandleInformation) {
    (void)DesiredAccess;
    (void)ObjectType;
    (void)AccessMode;
    (void)HandleInformation;
    sys().machine().irqlAtMost(PASSIVE_LEVEL, "ObReferenceObjectByHandle");
    if (Object == nullptr) return STATUS_INVALID_PARAMETER;
    kstub::SystemThreads& t = kstub::threadsOf(sys());
    std::lock_guard<std::mutex> hold(t.mutex);
    std::shared_ptr<kstub::ThreadRecord> r = t.byHandle(Handle);
    if (!r) return STATUS_INVALID_HANDLE;
    // Counted under the same lock as the lookup. The caller gets the event's address, which
    // dereferenceSystemThread later matches.
    ++r->references;
    *Object = &r->ended;
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE Handle) {
    sys().machine().irqlAtMost(PASSIVE_LEVEL, "ZwClose");
    kstub::SystemThreads& t = kstub::threadsOf(sys());
    std::lock_guard<std::mutex> hold(t.mutex);
    std::shared_ptr<kstub::ThreadRecord> r = t.byHandle(Handle);
    if (!r) {
        sys().verifier().report("handle", "ZwClose of a handle that is not open");
        return STATUS_INVALID_HANDLE;
    }
    // Only the handle goes: the thread runs on, and object pointers already obtained stay usable.
    r->handleOpen = false;
    return STATUS_SUCCESS;
}

}  // extern "C"
