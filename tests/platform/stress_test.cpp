// The machine's stress mode: the same kernel calls on free-running threads,
// meant to run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <kstub/system.h>

#include <atomic>
#include <mutex>

namespace {

// Raises a status bit from a device event every period while running; the
// ISR acknowledges by writing the status back.
class Ticker : public kstub::BoardModel {
public:
    void attach(kstub::HardwarePort* port) override { port_ = port; }
    uint32_t mmioRead(int, uint32_t offset) override { return offset == 0 ? status_ : 0; }
    void mmioWrite(int, uint32_t offset, uint32_t value) override {
        if (offset == 0) status_ &= ~value;
        port_->setInterruptLine(status_ != 0);
    }
    void configRead(uint32_t, void* b, uint32_t n) override { memset(b, 0, n); }
    void configWrite(uint32_t, const void*, uint32_t) override {}
    void start(int count) {
        left_ = count;
        tick();
    }

private:
    void tick() {
        if (left_-- <= 0) return;
        status_ |= 1;
        port_->setInterruptLine(true);
        port_->schedule(port_->now() + 2000, [this] { tick(); });
    }
    kstub::HardwarePort* port_ = nullptr;
    uint32_t status_ = 0;
    int left_ = 0;
};

struct Shared {
    volatile ULONG* regs = nullptr;
    KDPC dpc;
    KSPIN_LOCK lock = 0;
    KEVENT done;
    int dpcRuns = 0;  // guarded by lock
    int target = 0;
    std::atomic<int> isrCalls{0};
};

BOOLEAN tickIsr(PKINTERRUPT, PVOID ctx) {
    auto* s = static_cast<Shared*>(ctx);
    ULONG v = READ_REGISTER_ULONG(s->regs);
    WRITE_REGISTER_ULONG(s->regs, v);
    if (v == 0) return FALSE;
    ++s->isrCalls;
    KeInsertQueueDpc(&s->dpc, nullptr, nullptr);
    return TRUE;
}

void tickDpc(PKDPC, PVOID ctx, PVOID, PVOID) {
    auto* s = static_cast<Shared*>(ctx);
    KeAcquireSpinLockAtDpcLevel(&s->lock);
    int runs = ++s->dpcRuns;
    KeReleaseSpinLockFromDpcLevel(&s->lock);
    if (runs == s->target) KeSetEvent(&s->done, 0, FALSE);
}

TEST(StressMode, InterruptsDpcsSpinLocksAndMutexesOnRealThreads) {
    kstub::Options o;
    o.stress = true;
    o.stressTimeScale = 10.0;
    Ticker dev;  // outlives the machine, whose interrupt thread may still run its events
    kstub::System sys(o);
    ASSERT_EQ(sys.machine().mode(), kstub::Machine::Mode::Stress);
    kstub::PciFunction f;
    f.resources.push_back(kstub::ResourceSpec::memory(0xE0000000, 0x1000, 0));
    f.resources.push_back(kstub::ResourceSpec::interrupt(0x40, 9));
    sys.addDevice(f, dev);

    Shared s;
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = 0xE0000000;
    s.regs = static_cast<volatile ULONG*>(MmMapIoSpace(pa, 0x1000, MmNonCached));
    KeInitializeDpc(&s.dpc, tickDpc, &s);
    KeInitializeEvent(&s.done, NotificationEvent, FALSE);
    PKINTERRUPT obj = nullptr;
    ASSERT_EQ(
        IoConnectInterrupt(&obj, tickIsr, &s, nullptr, 0x40, 9, 9, LevelSensitive, TRUE, 1, FALSE),
        STATUS_SUCCESS);

    // Application threads contend on a mutex and read the DPC's counter
    // under the spin lock while the device ticks.
    KMUTEX m;
    KeInitializeMutex(&m, 0);
    int inside = 0;
    int maxInside = 0;
    std::atomic<int> reads{0};
    auto app = [&] {
        for (int i = 0; i < 200; ++i) {
            KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
            maxInside = std::max(maxInside, ++inside);
            --inside;
            KeReleaseMutex(&m, FALSE);
            KIRQL old;
            KeAcquireSpinLock(&s.lock, &old);
            reads += s.dpcRuns >= 0 ? 1 : 0;
            KeReleaseSpinLock(&s.lock, old);
        }
    };
    int a = sys.machine().spawn("app-a", app);
    int b = sys.machine().spawn("app-b", app);
    // Each tick's DPC runs at least once; ticks that land before it runs merge.
    s.target = 1;
    {
        std::lock_guard<std::mutex> hw(*sys.machine().hardwareLock());
        dev.start(300);
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = -LONGLONG(600) * kstub::kTicksPerSecond;
    EXPECT_EQ(KeWaitForSingleObject(&s.done, Executive, KernelMode, FALSE, &timeout),
              STATUS_SUCCESS);
    sys.machine().join(a);
    sys.machine().join(b);
    sys.machine().sleep(300 * 2000 + 10000);
    IoDisconnectInterrupt(obj);
    KeFlushQueuedDpcs();
    MmUnmapIoSpace(const_cast<ULONG*>(s.regs), 0x1000);
    EXPECT_EQ(maxInside, 1);
    EXPECT_EQ(reads.load(), 400);
    EXPECT_GE(s.isrCalls.load(), 1);
    EXPECT_LE(s.dpcRuns, s.isrCalls.load());
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

}  // namespace
