// The machine's stress mode: the same kernel calls on free-running threads,
// meant to run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <kstub/system.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Raises a status bit from a device event every period while running; the
// ISR acknowledges by writing the status back. A tick that finds the bit
// still set merges with the pending one. Guarded by the hardware lock.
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
    // Every tick raised and acknowledged.
    bool settled() const { return left_ <= 0 && status_ == 0; }
    int raised = 0;
    int merged = 0;

private:
    void tick() {
        if (left_-- <= 0) return;
        ++raised;
        if (status_ & 1) ++merged;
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
    int dpcRuns = 0;              // guarded by lock
    std::atomic<int> claimed{0};  // ISR calls that found a tick
    std::atomic<int> inserted{0};
};

BOOLEAN tickIsr(PKINTERRUPT, PVOID ctx) {
    auto* s = static_cast<Shared*>(ctx);
    ULONG v = READ_REGISTER_ULONG(s->regs);
    if (v == 0) return FALSE;
    WRITE_REGISTER_ULONG(s->regs, v);
    ++s->claimed;
    // Counted before it is queued: the DPC may run on the other CPU at once.
    ++s->inserted;
    if (!KeInsertQueueDpc(&s->dpc, nullptr, nullptr)) --s->inserted;
    return TRUE;
}

void tickDpc(PKDPC, PVOID ctx, PVOID, PVOID) {
    auto* s = static_cast<Shared*>(ctx);
    KeAcquireSpinLockAtDpcLevel(&s->lock);
    ++s->dpcRuns;
    KeReleaseSpinLockFromDpcLevel(&s->lock);
}

TEST(StressMode, InterruptsDpcsSpinLocksAndMutexesOnRealThreads) {
    kstub::Options o;
    o.stress = true;
    o.stressTimeScale = 10.0;
    Ticker dev;  // outlives the machine, whose interrupt thread may still run its events
    kstub::System sys(o);
    ASSERT_EQ(sys.machine().mode(), kstub::Machine::Mode::Stress);
    std::mutex& hardware = *sys.machine().hardwareLock();
    kstub::PciFunction f;
    f.resources.push_back(kstub::ResourceSpec::memory(0xE0000000, 0x1000, 0));
    f.resources.push_back(kstub::ResourceSpec::interrupt(0x40, 9));
    sys.addDevice(f, dev);

    Shared s;
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = 0xE0000000;
    s.regs = static_cast<volatile ULONG*>(MmMapIoSpace(pa, 0x1000, MmNonCached));
    KeInitializeDpc(&s.dpc, tickDpc, &s);
    PKINTERRUPT obj = nullptr;
    ASSERT_EQ(
        IoConnectInterrupt(&obj, tickIsr, &s, nullptr, 0x40, 9, 9, LevelSensitive, TRUE, 1, FALSE),
        STATUS_SUCCESS);

    // Application threads contend on a mutex and read the DPC's counter
    // under the spin lock while the device ticks: one owner at a time, and
    // the counter never goes back nor runs ahead of the DPCs queued.
    KMUTEX m;
    KeInitializeMutex(&m, 0);
    int inside = 0;
    int maxInside = 0;
    std::atomic<int> wrongReads{0};
    auto app = [&] {
        int last = 0;
        for (int i = 0; i < 200; ++i) {
            KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
            maxInside = std::max(maxInside, ++inside);
            --inside;
            KeReleaseMutex(&m, FALSE);
            KIRQL old;
            KeAcquireSpinLock(&s.lock, &old);
            const int runs = s.dpcRuns;
            KeReleaseSpinLock(&s.lock, old);
            if (runs < last || runs > s.inserted.load()) ++wrongReads;
            last = runs;
        }
    };
    int a = sys.machine().spawn("app-a", app);
    int b = sys.machine().spawn("app-b", app);
    constexpr int kTicks = 300;
    {
        std::lock_guard<std::mutex> hw(hardware);
        dev.start(kTicks);
    }
    sys.machine().join(a);
    sys.machine().join(b);

    // Progress: every tick raised and acknowledged, however slowly the host
    // runs the interrupt thread.
    const auto cap = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < cap) {
        {
            std::lock_guard<std::mutex> hw(hardware);
            settled = dev.settled();
        }
        if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    IoDisconnectInterrupt(obj);
    KeFlushQueuedDpcs();
    MmUnmapIoSpace(const_cast<ULONG*>(s.regs), 0x1000);
    int raised, merged;
    {
        std::lock_guard<std::mutex> hw(hardware);
        raised = dev.raised;
        merged = dev.merged;
    }
    ASSERT_TRUE(settled) << "after two minutes the device had raised " << raised << " of " << kTicks
                         << " ticks and the ISR had taken " << s.claimed.load();
    EXPECT_EQ(maxInside, 1);
    EXPECT_EQ(wrongReads.load(), 0);
    EXPECT_EQ(raised, kTicks);
    // Each tick the ISR took was one that did not merge into a pending one,
    // and each DPC queued ran once.
    EXPECT_EQ(s.claimed.load(), raised - merged);
    EXPECT_EQ(s.dpcRuns, s.inserted.load());
    EXPECT_GE(s.inserted.load(), 1);
    EXPECT_LE(s.inserted.load(), s.claimed.load());
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

}  // namespace
