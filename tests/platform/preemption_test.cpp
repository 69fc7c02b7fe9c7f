// Seeded preemption on the deterministic machine: a small driver whose
// thread updates a counter that its DPC also updates, while an application
// rings the device's doorbell. Without its spin lock
// the update is lost when the thread is preempted between the read and the
// write, which only a preempting seed brings about; a seed replays its run
// exactly; with the lock every seed keeps every update.
#include <gtest/gtest.h>
#include <kstub/system.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kUpdates = 40;
constexpr uint64_t kFirstSeed = 1;
constexpr uint64_t kSeeds = 32;

// A doorbell register (offset 8) raises the status bit (offset 0), which the
// ISR acknowledges by writing it back; offset 4 is a data register.
class DoorbellBoard : public kstub::BoardModel {
public:
    void attach(kstub::HardwarePort* port) override { port_ = port; }
    uint32_t mmioRead(int, uint32_t offset) override { return offset == 0 ? status_ : 0x5A; }
    void mmioWrite(int, uint32_t offset, uint32_t value) override {
        if (offset == 0) status_ &= ~value;
        if (offset == 8) status_ |= 1;
        port_->setInterruptLine(status_ != 0);
    }
    void configRead(uint32_t, void* b, uint32_t n) override { memset(b, 0, n); }
    void configWrite(uint32_t, const void*, uint32_t) override {}

private:
    kstub::HardwarePort* port_ = nullptr;
    uint32_t status_ = 0;
};

// The fake driver's device extension.
struct Extension {
    volatile ULONG* regs = nullptr;
    KDPC dpc;
    KSPIN_LOCK lock = 0;
    ULONG events = 0;  // counted by the thread and by the DPC
    ULONG dpcRuns = 0;
};

BOOLEAN pulseIsr(PKINTERRUPT, PVOID context) {
    auto* x = static_cast<Extension*>(context);
    ULONG status = READ_REGISTER_ULONG(x->regs);
    if (status == 0) return FALSE;
    WRITE_REGISTER_ULONG(x->regs, status);
    KeInsertQueueDpc(&x->dpc, nullptr, nullptr);
    return TRUE;
}

void pulseDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* x = static_cast<Extension*>(context);
    KeAcquireSpinLockAtDpcLevel(&x->lock);
    ++x->events;
    ++x->dpcRuns;
    KeReleaseSpinLockFromDpcLevel(&x->lock);
}

struct Outcome {
    ULONG events = 0;
    ULONG dpcRuns = 0;
    uint64_t preemptions = 0;
    kstub::Ticks end = 0;
    size_t reports = 0;
    bool lostUpdate() const { return events != kUpdates + dpcRuns; }
    bool operator==(const Outcome& o) const {
        return events == o.events && dpcRuns == o.dpcRuns && preemptions == o.preemptions &&
               end == o.end && reports == o.reports;
    }
};

// The thread counts kUpdates events of its own, reading the data register
// between reading and writing the counter; `locked` takes the DPC's spin lock
// around the update.
Outcome run(uint64_t seed, bool locked) {
    kstub::Options o;
    o.preemptionSeed = seed;
    DoorbellBoard board;
    kstub::System sys(o);
    kstub::PciFunction f;
    f.resources.push_back(kstub::ResourceSpec::memory(0xE0000000, 0x1000, 0));
    f.resources.push_back(kstub::ResourceSpec::interrupt(0x40, 9));
    sys.addDevice(f, board);

    Extension x;
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = 0xE0000000;
    x.regs = static_cast<volatile ULONG*>(MmMapIoSpace(pa, 0x1000, MmNonCached));
    KeInitializeSpinLock(&x.lock);
    KeInitializeDpc(&x.dpc, pulseDpc, &x);
    PKINTERRUPT interrupt = nullptr;
    EXPECT_EQ(IoConnectInterrupt(&interrupt, pulseIsr, &x, nullptr, 0x40, 9, 9, LevelSensitive,
                                 TRUE, 1, FALSE),
              STATUS_SUCCESS);

    // Both threads give up the CPU after each step (a zero delay), so they
    // take turns; only a preemption puts the other inside the update.
    LARGE_INTEGER turn{};
    int application = sys.machine().spawn("application", [&] {
        for (int i = 0; i < kUpdates; ++i) {
            WRITE_REGISTER_ULONG(x.regs + 2, 1);
            KeDelayExecutionThread(KernelMode, FALSE, &turn);
        }
    });
    int worker = sys.machine().spawn("worker", [&] {
        for (int i = 0; i < kUpdates; ++i) {
            KeDelayExecutionThread(KernelMode, FALSE, &turn);
            KIRQL old = PASSIVE_LEVEL;
            if (locked) KeAcquireSpinLock(&x.lock, &old);
            ULONG seen = x.events;
            (void)READ_REGISTER_ULONG(x.regs + 1);
            x.events = seen + 1;
            if (locked) KeReleaseSpinLock(&x.lock, old);
        }
    });
    sys.machine().join(application);
    sys.machine().join(worker);
    IoDisconnectInterrupt(interrupt);
    KeFlushQueuedDpcs();
    MmUnmapIoSpace(const_cast<ULONG*>(x.regs), 0x1000);

    Outcome out;
    out.events = x.events;
    out.dpcRuns = x.dpcRuns;
    out.preemptions = sys.machine().preemptions();
    out.end = sys.machine().now();
    out.reports = sys.verifier().count();
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
    return out;
}

TEST(Preemption, WithoutASeedTheThreadIsNeverPreemptedAndTheRaceStaysHidden) {
    Outcome o = run(0, false);
    EXPECT_EQ(o.preemptions, 0u);
    EXPECT_GT(o.dpcRuns, 0u);
    EXPECT_FALSE(o.lostUpdate()) << o.events << " events, " << o.dpcRuns << " DPC runs";
}

TEST(Preemption, AnUnlockedUpdateIsLostUnderSomeSeedAndItsSeedReplaysTheRun) {
    uint64_t found = 0, losing = 0, seeds = 0;
    Outcome first;
    for (uint64_t seed : kstub::preemptionSeeds(kFirstSeed, kSeeds)) {
        ++seeds;
        Outcome o = run(seed, false);
        if (!o.lostUpdate()) continue;
        ++losing;
        if (found == 0) {
            found = seed;
            first = o;
        }
    }
    ASSERT_NE(found, 0u) << "no seed from " << kFirstSeed << " to " << kFirstSeed + kSeeds - 1
                         << " preempted the update between its read and its write";
    printf(
        "lost updates under %llu of %llu seeds; first at %s: %u events for %d updates and %u "
        "DPC runs\n",
        (unsigned long long)losing, (unsigned long long)seeds, kstub::replayHint(found).c_str(),
        first.events, kUpdates, first.dpcRuns);
    Outcome again = run(found, false);
    EXPECT_EQ(again, first) << "the run did not replay from " << kstub::replayHint(found);
}

TEST(Preemption, TheEnvironmentVariableReplaysASeed) {
    const char* saved = getenv(kstub::kPreemptSeedVariable);
    std::string keep = saved ? saved : "";
    setenv(kstub::kPreemptSeedVariable, "17", 1);
    EXPECT_EQ(kstub::preemptionSeeds(1, 5), std::vector<uint64_t>{17});
    uint64_t seen;
    {
        kstub::System sys;  // the options leave the seed to the environment
        seen = sys.machine().preemptionSeed();
    }
    if (saved)
        setenv(kstub::kPreemptSeedVariable, keep.c_str(), 1);
    else
        unsetenv(kstub::kPreemptSeedVariable);
    EXPECT_EQ(seen, 17u);
}

TEST(Preemption, WithItsSpinLockTheUpdateSurvivesEverySeed) {
    uint64_t preempted = 0;
    for (uint64_t seed : kstub::preemptionSeeds(kFirstSeed, kSeeds)) {
        SCOPED_TRACE(kstub::replayHint(seed));
        Outcome o = run(seed, true);
        preempted += o.preemptions;
        EXPECT_GT(o.dpcRuns, 0u);
        EXPECT_FALSE(o.lostUpdate()) << o.events << " events, " << o.dpcRuns << " DPC runs";
    }
    EXPECT_GT(preempted, 0u);
}

}  // namespace
