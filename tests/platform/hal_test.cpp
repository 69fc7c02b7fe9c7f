// I/O space routing, interrupt delivery, DMA buffers and the bus driver,
// with a small register-file device.
#include <gtest/gtest.h>
#include <kstub/system.h>

#include <map>
#include <vector>

namespace {

// 4 KiB of registers; offset 0 is a status word whose bits latch, cleared by
// writing them back; offset 4 enables the line.
class FakeDevice : public kstub::BoardModel {
public:
    // The port stays null until this call and update() uses it unchecked, so a register write or
    // raise() has to come after the device is attached.
    void attach(kstub::HardwarePort* port) override { port_ = port; }
    uint32_t mmioRead(int bar, uint32_t offset) override {
        accesses.push_back({'R', offset});
        if (offset == 0) return status;
        return regs[offset];
    }
    void mmioWrite(int bar, uint32_t offset, uint32_t value) override {
        accesses.push_back({'W', offset});
        if (offset == 0) {
            // A one in value clears that latched bit and a zero keeps it: status 3 written with 1
            // leaves 2. An acknowledgement therefore cannot lose a bit that latched after status
            // was read.
            status &= ~value;
        } else {
            regs[offset] = value;
        }
        update();
    }
    void configRead(uint32_t offset, void* buffer, uint32_t length) override {
        for (uint32_t i = 0; i < length; ++i)
            static_cast<uint8_t*>(buffer)[i] = uint8_t(offset + i);
    }
    void configWrite(uint32_t, const void*, uint32_t) override {}
    void raise(uint32_t bit) {
        status |= bit;
        update();
    }
    // The line is a level worked out from the two registers, not a pulse, so it stays up until
    // status is cleared or the enable is zeroed.
    void update() { port_->setInterruptLine(regs[4] != 0 && status != 0); }
    kstub::HardwarePort* port_ = nullptr;
    uint32_t status = 0;
    std::map<uint32_t, uint32_t> regs;
    std::vector<std::pair<char, uint32_t>> accesses;
};

struct Isr {
    volatile ULONG* base = nullptr;
    int calls = 0;
    std::vector<KIRQL> irqls;
    KDPC dpc;
    int dpcRuns = 0;
    bool claimAll = false;
};

// Reads status and writes the same value back, which clears just the bits it saw and so lowers the
// line before it returns. A zero status means the device did not ask, so it returns FALSE and the
// next ISR on the vector gets its turn.
BOOLEAN fakeIsr(PKINTERRUPT, PVOID ctx) {
    auto* s = static_cast<Isr*>(ctx);
    ++s->calls;
    s->irqls.push_back(KeGetCurrentIrql());
    ULONG v = READ_REGISTER_ULONG(s->base);
    WRITE_REGISTER_ULONG(s->base, v);
    if (v == 0 && !s->claimAll) return FALSE;
    // Queueing a DPC that is already queued does nothing, so several interrupts before it runs end
    // in one run of countDpc.
    KeInsertQueueDpc(&s->dpc, nullptr, nullptr);
    return TRUE;
}

void countDpc(PKDPC, PVOID ctx, PVOID, PVOID) {
    ++static_cast<Isr*>(ctx)->dpcRuns;
}

struct Rig {
    kstub::System sys;
    FakeDevice dev;
    kstub::BusDevice* bus = nullptr;
    Rig(bool pending = false) {
        kstub::PciFunction f;
        f.resources.push_back(kstub::ResourceSpec::memory(0xE0000000, 0x1000, 0));
        f.resources.push_back(kstub::ResourceSpec::interrupt(0x40, 9));
        f.configPending = pending;
        bus = &sys.addDevice(f, dev);
    }
    // Makes a new mapping even over a range already mapped, and the caller unmaps it with the same
    // length. The pointer counts in ULONGs, so + 1 is byte offset 4.
    volatile ULONG* map(uint64_t phys = 0xE0000000, size_t len = 0x1000) {
        PHYSICAL_ADDRESS pa;
        pa.QuadPart = LONGLONG(phys);
        return static_cast<volatile ULONG*>(MmMapIoSpace(pa, len, MmNonCached));
    }
};

TEST(IoSpace, AccessesReachTheDeviceAndBadOnesAreReported) {
    Rig r;
    volatile ULONG* regs = r.map();
    ASSERT_NE(regs, nullptr);
    WRITE_REGISTER_ULONG(regs + 2, 0x1234);
    EXPECT_EQ(READ_REGISTER_ULONG(regs + 2), 0x1234u);
    EXPECT_EQ(r.dev.accesses.size(), 2u);
    EXPECT_EQ(r.sys.verifier().count(), 0u);

    struct Case {
        const char* what;
        volatile ULONG* address;
        const char* expect;
    };
    // Covers the first half of the same registers, so index 0x800 / 4 = 0x200 is the first ULONG
    // past this mapping although the device has a register there. The limit checked is the
    // mapping's, not the device's.
    volatile ULONG* half = r.map(0xE0000000, 0x800);
    volatile ULONG* unmapped = r.map();
    MmUnmapIoSpace(const_cast<ULONG*>(unmapped), 0x1000);
    ULONG local = 0;
    const Case cases[] = {
        {"outside the range", half + 0x800 / 4, "outside the mapped range"},
        {"after unmapping", unmapped, "after MmUnmapIoSpace"},
        {"not a mapping", &local, "not a mapped register address"},
    };
    for (const Case& c : cases) {
        size_t before = r.dev.accesses.size();
        EXPECT_EQ(READ_REGISTER_ULONG(c.address), 0xFFFFFFFFu) << c.what;
        WRITE_REGISTER_ULONG(c.address, 1);
        EXPECT_EQ(r.dev.accesses.size(), before) << c.what << ": nothing reaches the device";
        // Expects two reports, one for the read and one for the write. take() also empties the
        // list; otherwise the second case would find four.
        auto v = r.sys.verifier().take();
        ASSERT_EQ(v.size(), 2u) << c.what;
        EXPECT_NE(v[0].message.find(c.expect), std::string::npos) << v[0].message;
    }
    MmUnmapIoSpace(const_cast<ULONG*>(regs), 0x1000);
    MmUnmapIoSpace(const_cast<ULONG*>(half), 0x800);
    EXPECT_EQ(r.sys.liveMappings(), 0);
}

TEST(Interrupts, LevelLineRunsTheIsrAtDeviceIrqlThenTheDpc) {
    Rig r;
    Isr isr;
    isr.base = r.map();
    KeInitializeDpc(&isr.dpc, countDpc, &isr);
    PKINTERRUPT obj = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&obj, fakeIsr, &isr, nullptr, 0x40, 9, 9, LevelSensitive, TRUE, 1,
                                 FALSE),
              STATUS_SUCCESS);
    WRITE_REGISTER_ULONG(isr.base + 1, 1);  // enable
    EXPECT_EQ(isr.calls, 0);

    // Raised from a device event in virtual time, while the thread sleeps.
    r.sys.machine().schedule(100, [&] { r.dev.raise(1); });
    // Due at the same time as the first event, yet two calls are expected: the ISR has to run
    // between the events. If both bits latched first, status would be 3 and one call would clear
    // them together.
    r.sys.machine().schedule(100, [&] { r.dev.raise(2); });
    r.sys.machine().sleep(1000);
    EXPECT_EQ(isr.calls, 2);
    EXPECT_EQ(isr.irqls, (std::vector<KIRQL>{9, 9}));
    EXPECT_EQ(isr.dpcRuns, 2);

    // Raised while the thread holds a spin lock: the ISR runs, the DPC waits.
    KSPIN_LOCK lock = 0;
    KIRQL old;
    // Raises the thread to DISPATCH_LEVEL, which is below the device's IRQL 9, so the ISR can
    // still interrupt it while DPCs have to wait.
    KeAcquireSpinLock(&lock, &old);
    r.dev.raise(4);
    READ_REGISTER_ULONG(isr.base + 2);
    EXPECT_EQ(isr.calls, 3);
    r.dev.raise(8);
    READ_REGISTER_ULONG(isr.base + 2);
    EXPECT_EQ(isr.calls, 4);
    EXPECT_EQ(isr.dpcRuns, 2) << "no DPC at DISPATCH_LEVEL";
    // Lowering the IRQL is what lets the waiting DPC run. The second insert found the KDPC already
    // queued, so dpcRuns goes from 2 to 3, not 4.
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(isr.dpcRuns, 3) << "two completions before the DPC ran: one run";

    // A spurious call on the vector: nothing latched, not claimed.
    r.sys.machine().spuriousInterrupt(0x40);
    // The earlier calls cleared status, so fakeIsr counts this call, reads 0 and returns before
    // queueing, which leaves dpcRuns at 3.
    EXPECT_EQ(isr.calls, 5);
    EXPECT_EQ(isr.dpcRuns, 3);

    IoDisconnectInterrupt(obj);
    r.dev.raise(1);
    READ_REGISTER_ULONG(isr.base + 2);
    EXPECT_EQ(isr.calls, 5);
    EXPECT_EQ(r.sys.liveInterrupts(), 0);
    MmUnmapIoSpace(const_cast<ULONG*>(isr.base), 0x1000);
}

TEST(Interrupts, SharedVectorCallsEachIsrUntilOneClaims) {
    Rig r;
    Isr mine, other;
    mine.base = r.map();
    // Both contexts use the same status register, so the first ISR to run sees the bit, clears it
    // and claims; a second one would read 0.
    other.base = mine.base;
    KeInitializeDpc(&mine.dpc, countDpc, &mine);
    KeInitializeDpc(&other.dpc, countDpc, &other);
    PKINTERRUPT a = nullptr, b = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&b, fakeIsr, &other, nullptr, 0x40, 9, 9, LevelSensitive, TRUE, 1,
                                 FALSE),
              STATUS_SUCCESS);
    ASSERT_EQ(
        IoConnectInterrupt(&a, fakeIsr, &mine, nullptr, 0x40, 9, 9, LevelSensitive, TRUE, 1, FALSE),
        STATUS_SUCCESS);
    WRITE_REGISTER_ULONG(mine.base + 1, 1);
    r.dev.raise(1);
    READ_REGISTER_ULONG(mine.base + 2);
    EXPECT_EQ(other.calls, 1) << "first connected, first called";
    EXPECT_EQ(mine.calls, 0) << "the first claimed it";
    IoDisconnectInterrupt(a);
    IoDisconnectInterrupt(b);
    MmUnmapIoSpace(const_cast<ULONG*>(mine.base), 0x1000);
}

TEST(Interrupts, ALineThatNobodyClearsIsReportedAsAStorm) {
    Rig r;
    Isr isr;
    isr.base = r.map();
    isr.claimAll = true;
    KeInitializeDpc(&isr.dpc, countDpc, &isr);
    PKINTERRUPT obj = nullptr;
    // This ISR claims the interrupt without touching status, so the level line is still up when it
    // returns and would call it again without end. The platform has to break that loop and report
    // it for the test to go on.
    ASSERT_EQ(IoConnectInterrupt(
                  &obj, [](PKINTERRUPT, PVOID) -> BOOLEAN { return TRUE; }, &isr, nullptr, 0x40, 9,
                  9, LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);
    WRITE_REGISTER_ULONG(isr.base + 1, 1);
    r.dev.raise(1);
    READ_REGISTER_ULONG(isr.base + 2);
    EXPECT_NE(r.sys.verifier().summary().find("interrupt storm"), std::string::npos);
    r.sys.verifier().take();
    IoDisconnectInterrupt(obj);
    MmUnmapIoSpace(const_cast<ULONG*>(isr.base), 0x1000);
}

TEST(Dma, CommonBufferHasItsOwnBusAddressAndMisuseIsReported) {
    kstub::Options o;
    // Places bus addresses above 4 GiB, which makes HighPart 1. A driver that hands its device
    // just LowPart would then point it at the wrong address.
    o.dmaHighBusBase = 0x1'2000'0000ull;
    kstub::System sys(o);
    FakeDevice dev;
    kstub::PciFunction f;
    f.resources.push_back(kstub::ResourceSpec::memory(0xE0000000, 0x1000, 0));
    kstub::BusDevice& bus = sys.addDevice(f, dev);

    DEVICE_DESCRIPTION dd{};
    dd.Master = TRUE;
    dd.Dma32BitAddresses = TRUE;
    dd.InterfaceType = PCIBus;
    dd.MaximumLength = 0x400000;
    ULONG maps = 1024;
    PDMA_ADAPTER a = IoGetDmaAdapter(bus.pdo(), &dd, &maps);
    ASSERT_NE(a, nullptr);
    EXPECT_LE(maps, 1024u);
    PHYSICAL_ADDRESS logical;
    void* va = a->DmaOperations->AllocateCommonBuffer(a, 0x10000, &logical, FALSE);
    ASSERT_NE(va, nullptr);
    EXPECT_NE(uint64_t(logical.QuadPart), uint64_t(reinterpret_cast<uintptr_t>(va)));
    EXPECT_EQ(logical.HighPart, 1);

    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_TRUE(bus.port().dmaWrite(uint64_t(logical.QuadPart) + 8, bytes, 4));
    EXPECT_EQ(memcmp(static_cast<uint8_t*>(va) + 8, bytes, 4), 0);
    // Starts inside the buffer, but 0xFFFE + 4 = 0x10002 ends two bytes past its 0x10000, so the
    // write is refused.
    EXPECT_FALSE(bus.port().dmaWrite(uint64_t(logical.QuadPart) + 0xFFFE, bytes, 4));
    EXPECT_TRUE(sys.verifier().any("dma"));
    sys.verifier().take();

    // A free with the wrong length is reported and leaves the buffer allocated: the correct free
    // that follows draws no report.
    a->DmaOperations->FreeCommonBuffer(a, 0x8000, logical, va, FALSE);
    EXPECT_NE(sys.verifier().summary().find("other arguments"), std::string::npos);
    sys.verifier().take();
    a->DmaOperations->FreeCommonBuffer(a, 0x10000, logical, va, FALSE);
    EXPECT_EQ(sys.verifier().count(), 0u);
    a->DmaOperations->FreeCommonBuffer(a, 0x10000, logical, va, FALSE);
    EXPECT_NE(sys.verifier().summary().find("already freed"), std::string::npos);
    sys.verifier().take();
    EXPECT_FALSE(bus.port().dmaWrite(uint64_t(logical.QuadPart), bytes, 4)) << "after the free";
    EXPECT_NE(sys.verifier().summary().find("into a freed common buffer"), std::string::npos);
    sys.verifier().take();
    // The next buffer does not take the range just freed: a late write into
    // the old one is still caught.
    PHYSICAL_ADDRESS next;
    void* nextVa = a->DmaOperations->AllocateCommonBuffer(a, 0x10000, &next, FALSE);
    ASSERT_NE(nextVa, nullptr);
    EXPECT_NE(next.QuadPart, logical.QuadPart);
    EXPECT_FALSE(bus.port().dmaWrite(uint64_t(logical.QuadPart), bytes, 4));
    EXPECT_NE(sys.verifier().summary().find("into a freed common buffer"), std::string::npos);
    sys.verifier().take();
    a->DmaOperations->FreeCommonBuffer(a, 0x10000, next, nextVa, FALSE);
    a->DmaOperations->PutDmaAdapter(a);
    EXPECT_EQ(sys.liveAdapters(), 0);
    EXPECT_EQ(sys.liveCommonBuffers(), 0);
}

// Steps of a placement case: allocate `bytes` (and expect `bus`, 0 for a
// refusal), or free the buffer of step `freeStep`.
struct DmaStep {
    uint32_t bytes;
    uint64_t bus;
    // Index of the step whose buffer is freed; -1 marks an allocation. A freeing step ignores
    // bytes and bus.
    int freeStep = -1;
};

TEST(Dma, CommonBuffersLieWhereTheAdapterCanReachAndFreedRangesReturn) {
    constexpr uint64_t k4G = 1ull << 32;
    // In the first case 0x10000 bytes at 0xFFF00000 plus the gap put the next buffer at
    // 0xFFF20000. That one ends at 0xFFFA0000, so a third would start at 0xFFFB0000 and end at
    // 0x100030000, past 4 GiB, and is refused.
    struct Case {
        const char* name;
        uint64_t base, high;
        bool addresses64;
        // In the reuse case the third free ends the rest of the first range. 0x8001 bytes round up
        // to 0x9000 and fit at 0x3E000000. A further page cannot follow at 0x3E019000, which is
        // too close to the resting range at 0x3E020000, so it goes to 0x3E060000, one gap past the
        // last range.
        std::vector<DmaStep> steps;
    };
    // Neighbours keep a 64 KiB gap; sizes round up to pages; the two
    // latest freed ranges rest.
    // clang-format off
    const Case cases[] = {
        {"32-bit: below 4 GiB, never across it", k4G - 0x100000, 0, false,
         {{0x10000, k4G - 0x100000}, {0x80000, k4G - 0x100000 + 0x20000}, {0x80000, 0}}},
        {"32-bit: the last byte just below 4 GiB", k4G - 0x10000, 0, false,
         {{0x10000, k4G - 0x10000}, {1, 0}}},
        {"64-bit: may go above 4 GiB", k4G - 0x100000, 0, true,
         {{0x10000, k4G - 0x100000}, {0x100000, k4G - 0x100000 + 0x20000}}},
        {"a freed range is used again once two later frees rest", 0x3E000000, 0, false,
         {{0x10000, 0x3E000000}, {0x10000, 0x3E020000}, {0x10000, 0x3E040000},
          {0, 0, 0}, {0, 0, 1}, {0, 0, 2},
          {0x8001, 0x3E000000}, {0x1000, 0x3E060000}}},
        {"a resting range when nothing else fits", k4G - 0x40000, 0, false,
         {{0x10000, k4G - 0x40000}, {0, 0, 0}, {0x30000, k4G - 0x40000}}},
        {"high half on request, whatever the adapter", 0x3E000000, 0x1'2340'0000, false,
         {{0x400000, 0x1'2340'0000}, {0x1000, 0x1'2381'0000}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kstub::Options o;
        o.dmaBusBase = c.base;
        o.dmaHighBusBase = c.high;
        kstub::System sys(o);
        FakeDevice dev;
        kstub::PciFunction f;
        kstub::BusDevice& bus = sys.addDevice(f, dev);
        DEVICE_DESCRIPTION dd{};
        dd.Master = TRUE;
        dd.Dma32BitAddresses = TRUE;
        dd.Dma64BitAddresses = c.addresses64;
        dd.InterfaceType = PCIBus;
        ULONG maps = 1;
        PDMA_ADAPTER a = IoGetDmaAdapter(bus.pdo(), &dd, &maps);
        ASSERT_NE(a, nullptr);
        struct Held {
            void* va;
            PHYSICAL_ADDRESS logical;
            uint32_t bytes;
        };
        // Gets one entry per step, refusals and frees included, so that freeStep can index it by
        // step number.
        std::vector<Held> held;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const DmaStep& st = c.steps[i];
            if (st.freeStep >= 0) {
                // This reference points into held, so it must not be used after the push_back
                // below, which may move the elements.
                Held& h = held[size_t(st.freeStep)];
                a->DmaOperations->FreeCommonBuffer(a, h.bytes, h.logical, h.va, FALSE);
                // Keeps the sweep at the end from freeing the buffer a second time, which would be
                // reported and fail the count.
                h.va = nullptr;
                held.push_back({nullptr, {}, 0});
                continue;
            }
            PHYSICAL_ADDRESS logical;
            logical.QuadPart = 0;
            void* va = a->DmaOperations->AllocateCommonBuffer(a, st.bytes, &logical, FALSE);
            held.push_back({va, logical, st.bytes});
            if (st.bus == 0) {
                EXPECT_EQ(va, nullptr);
                continue;
            }
            ASSERT_NE(va, nullptr);
            EXPECT_EQ(uint64_t(logical.QuadPart), st.bus) << std::hex << logical.QuadPart;
            if (!c.addresses64 && c.high == 0) {
                // The end is exclusive and may equal 4 GiB: 0xFFFF0000 + 0x10000 is allowed, its
                // last byte lying at 0xFFFFFFFF.
                EXPECT_LE(uint64_t(logical.QuadPart) + st.bytes, k4G);
            }
        }
        for (Held& h : held) {
            if (h.va) a->DmaOperations->FreeCommonBuffer(a, h.bytes, h.logical, h.va, FALSE);
        }
        a->DmaOperations->PutDmaAdapter(a);
        EXPECT_EQ(sys.liveCommonBuffers(), 0);
        EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
    }
}

class ConfigSpace : public ::testing::TestWithParam<bool> {};

TEST_P(ConfigSpace, ReadThroughTheStackSynchronouslyOrPending) {
    Rig r(GetParam());
    // Returns the top of the stack with a reference added, which ObfDereferenceObject gives back
    // below; a missing release would leave the count at 1.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(r.bus->pdo());
    EXPECT_EQ(top, r.bus->fdo());
    EXPECT_EQ(r.sys.outstandingReferences(), 1);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // Ties the IRP to event and iosb, and the I/O manager frees it on completion, so irp must not
    // be touched after IofCallDriver. Both locals have to stay valid until the request has
    // finished.
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &iosb);
    ASSERT_NE(irp, nullptr);
    uint8_t buf[16] = {};
    PIO_STACK_LOCATION sl = IoGetNextIrpStackLocation(irp);
    sl->MinorFunction = IRP_MN_READ_CONFIG;
    sl->Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
    sl->Parameters.ReadWriteConfig.Buffer = buf;
    sl->Parameters.ReadWriteConfig.Offset = 0x10;
    sl->Parameters.ReadWriteConfig.Length = 16;
    // PnP requests start with this status because a driver that does not handle one passes it on
    // unchanged; without it an unhandled read could look like a success.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    NTSTATUS s = IofCallDriver(top, irp);
    if (GetParam()) {
        EXPECT_EQ(s, STATUS_PENDING);
        // The buffer and iosb can be relied on only once the event is set, so the wait has to come
        // before the checks. The final status is then in iosb; s still holds STATUS_PENDING.
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        s = iosb.Status;
    }
    EXPECT_EQ(s, STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 16u);
    EXPECT_EQ(buf[0], 0x10);
    EXPECT_EQ(buf[15], 0x1F);
    ObfDereferenceObject(top);
    EXPECT_EQ(r.sys.outstandingReferences(), 0);
    EXPECT_EQ(r.sys.verifier().count(), 0u) << r.sys.verifier().summary();
}

INSTANTIATE_TEST_SUITE_P(SyncAndPending, ConfigSpace, ::testing::Bool());

}  // namespace
