// System threads: the handle leads to a thread object a caller can wait on
// for the thread's end, however it ends; the handle is closed with ZwClose;
// and the verifier reports, at driver unload, a thread still running and a
// handle never closed.
#include <gtest/gtest.h>
#include <kstub/system.h>

#include <string>

namespace {

using kstub::kTicksPerMs;

LARGE_INTEGER relative(kstub::Ticks t) {
    LARGE_INTEGER li;
    li.QuadPart = -LONGLONG(t);
    return li;
}

struct Work {
    int steps = 0;
    bool pastTerminate = false;
    kstub::Ticks endedAt = 0;
    bool terminate = false;  // end by PsTerminateSystemThread, else return
};

void routine(PVOID context) {
    Work* w = static_cast<Work*>(context);
    for (; w->steps < 3; ++w->steps) {
        LARGE_INTEGER tenMs = relative(10 * kTicksPerMs);
        KeDelayExecutionThread(KernelMode, FALSE, &tenMs);
    }
    w->endedAt = kstub::System::current()->machine().now();
    if (w->terminate) {
        PsTerminateSystemThread(STATUS_SUCCESS);
        w->pastTerminate = true;
    }
}

// Waits for the thread behind the handle through its object, then closes it.
NTSTATUS waitAndClose(HANDLE handle) {
    PVOID thread = nullptr;
    NTSTATUS status =
        ObReferenceObjectByHandle(handle, SYNCHRONIZE, nullptr, KernelMode, &thread, nullptr);
    if (!NT_SUCCESS(status)) return status;
    status = KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    NTSTATUS closed = ZwClose(handle);
    return NT_SUCCESS(status) ? closed : status;
}

TEST(SystemThread, TheObjectBehindTheHandleSignalsTheEndHoweverItComes) {
    for (bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "PsTerminateSystemThread" : "return");
        kstub::System sys;
        Work w;
        w.terminate = terminate;
        HANDLE handle = nullptr;
        ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                       routine, &w),
                  STATUS_SUCCESS);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(waitAndClose(handle), STATUS_SUCCESS);
        EXPECT_EQ(w.steps, 3);
        EXPECT_EQ(w.endedAt, 30 * kTicksPerMs);
        EXPECT_EQ(sys.machine().now(), w.endedAt) << "the wait ended with the thread";
        EXPECT_FALSE(w.pastTerminate);
        sys.unloadDriver();
        EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
    }
}

// Two threads, two handles: each object signals its own thread's end.
TEST(SystemThread, EachHandleLeadsToItsOwnThread) {
    kstub::System sys;
    Work shorter, longer;
    longer.steps = -5;  // eight steps of 10 ms
    HANDLE a = nullptr, b = nullptr;
    ASSERT_EQ(
        PsCreateSystemThread(&a, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, &longer),
        STATUS_SUCCESS);
    ASSERT_EQ(
        PsCreateSystemThread(&b, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, &shorter),
        STATUS_SUCCESS);
    EXPECT_NE(a, b);
    EXPECT_EQ(waitAndClose(b), STATUS_SUCCESS);
    EXPECT_EQ(sys.machine().now(), 30 * kTicksPerMs);
    EXPECT_EQ(waitAndClose(a), STATUS_SUCCESS);
    EXPECT_EQ(sys.machine().now(), 80 * kTicksPerMs);
    sys.unloadDriver();
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

void forever(PVOID context) {
    KEVENT* never = static_cast<KEVENT*>(context);
    KeWaitForSingleObject(never, Executive, KernelMode, FALSE, nullptr);
}

// What the verifier says at unload: a thread still running, a handle that
// was never closed, and the misuse of handles and of the thread end.
TEST(SystemThread, UnloadReportsARunningThreadAndAnOpenHandle) {
    struct Case {
        const char* name;
        bool endThread;
        bool closeHandle;
        std::vector<std::string> categories;
    };
    for (const Case& c : {Case{"running, open", false, false, {"thread", "handle"}},
                          Case{"ended, open", true, false, {"handle"}},
                          Case{"running, closed", false, true, {"thread"}},
                          Case{"ended, closed", true, true, {}}}) {
        SCOPED_TRACE(c.name);
        kstub::System sys;
        KEVENT gate;
        KeInitializeEvent(&gate, NotificationEvent, FALSE);
        HANDLE handle = nullptr;
        ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                       forever, &gate),
                  STATUS_SUCCESS);
        LARGE_INTEGER oneMs = relative(kTicksPerMs);
        KeDelayExecutionThread(KernelMode, FALSE, &oneMs);
        if (c.endThread) {
            KeSetEvent(&gate, 0, FALSE);
            KeDelayExecutionThread(KernelMode, FALSE, &oneMs);
        }
        if (c.closeHandle) {
            EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
        }
        sys.unloadDriver();
        std::vector<std::string> seen;
        for (const kstub::Violation& v : sys.verifier().take()) seen.push_back(v.category);
        EXPECT_EQ(seen, c.categories);
        KeSetEvent(&gate, 0, FALSE);  // let it end before the System goes
        KeDelayExecutionThread(KernelMode, FALSE, &oneMs);
    }
}

TEST(SystemThread, HandleMisuseIsReported) {
    kstub::System sys;
    KEVENT gate;
    KeInitializeEvent(&gate, NotificationEvent, TRUE);
    HANDLE handle = nullptr;
    ASSERT_EQ(
        PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, forever, &gate),
        STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, nullptr, KernelMode, &object, nullptr),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);
    EXPECT_TRUE(sys.verifier().any("handle"));
    sys.verifier().take();
    EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER)
        << "the test's own thread is no system thread";
    EXPECT_TRUE(sys.verifier().any("thread"));
    sys.verifier().take();
}

}  // namespace
