// Hardware start and stop, the interrupt service routine, the DPCs, re-arm.
#include <algorithm>
#include <functional>

#include "driver_support.h"

using namespace drvtest;
using kstub::PciFunction;
using kstub::ResourceSpec;
using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

namespace {

// TS DMA bases and slice offsets of channels 0..7.
const uint32_t kTsBase[8] = {0x8000, 0x9000, 0xA000, 0xB000, 0x8800, 0x9800, 0xA800, 0xB800};
// Slice n starts at n * 0x5E000 in the common buffer, so slice 3 is at 0x11A000. The last one ends
// at 0x292000 + 0x5E000 = 0x2F0000, inside the 0x400000 bytes the driver allocates.
const uint32_t kSlice[8] = {0x000000, 0x05E000, 0x0BC000, 0x11A000,
                            0x178000, 0x1D6000, 0x234000, 0x292000};

// The writes one DMA set-up must make, channel by channel in index order. The bus address goes in
// as a high half and a low half, and only the low half takes the slice offset: with low
// 0x23400000, channel 7 gets 0x23692000. The sum is 32 bits wide and carries nothing into the high
// half, so the slices must not cross a 4 GB boundary. The tests compare whole vectors, so the
// order of the four registers counts too.
Writes dmaProgramming(uint32_t high, uint32_t low) {
    Writes w;
    for (int n = 0; n < 8; ++n) {
        w.emplace_back(kTsBase[n] + 0x8, high);
        w.emplace_back(kTsBase[n] + 0xC, low + kSlice[n]);
        w.emplace_back(kTsBase[n] + 0x4, 0x5E000);
        w.emplace_back(kTsBase[n] + 0x10, 0xBC00);
    }
    return w;
}

// Sent after the channels are programmed. 0xC004 is the board's interrupt enable, the register
// that the stop and the ISR also write.
const Writes kEnables = {{0xC004, 1}, {0xC008, 1}, {0xC00C, 1}, {0xC010, 1}, {0xC014, 1}};

// The writes that quiet the board: the interrupt enable goes off first, then each channel gets 0
// at its base. The start is expected to begin with the same sequence, so a board left running is
// stopped before it is given new addresses.
Writes stopWrites() {
    Writes w = {{0xC004, 0}};
    for (uint32_t base : kTsBase) w.emplace_back(base, 0);
    return w;
}

void append(Writes& to, const Writes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Follows one device through a start and a stop. The register writes are compared as a single
// ordered list, then the memory, rings and PCI identity are checked, and finally every count of
// live kernel objects has to return to zero.
TEST(HardwareStart, ProgramsTheBoardInOrderAndStopReleasesEverything) {
    kstub::Options options;
    options.dmaHighBusBase = 0x123400000ull;  // a bus address with a high half
    Rig rig(vqx::BoardConfig(), PciFunction::standard(3, 9, 5), options);
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    Device* d = rig.d;

    // The expected order is quiet the board, program the DMA channels, enable, then write 18 to
    // offset 8 of the four I2C masters at 0x4000 to 0x7000. The DMA addresses must be in place
    // before the enables.
    Writes expected = stopWrites();
    append(expected, dmaProgramming(0x1, 0x23400000));
    append(expected, kEnables);
    append(expected, {{0x4008, 18}, {0x5008, 18}, {0x6008, 18}, {0x7008, 18}});
    EXPECT_EQ(writesOf(rig.board.busLog()), expected);

    EXPECT_EQ(d->_common_buffer_logical.QuadPart, 0x123400000ll);
    EXPECT_EQ(d->_common_buffer_length, 0x400000u);
    const unsigned char* buffer = static_cast<const unsigned char*>(d->_common_buffer_virtual);
    ASSERT_NE(buffer, nullptr);
    // Counting the non-zero bytes gives one figure in a failure report instead of up to 0x400000
    // separate failures.
    size_t nonZero = 0;
    for (size_t i = 0; i < 0x400000; ++i) nonZero += buffer[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    EXPECT_TRUE(d->_dma_adapter_valid);
    EXPECT_EQ(rig.sys.liveInterrupts(), 1);
    EXPECT_EQ(rig.sys.liveAdapters(), 1);
    EXPECT_EQ(rig.sys.liveCommonBuffers(), 1);

    EXPECT_EQ(rig.sys.verifier().pool().stats(kTagZorb).liveBlocks, 8u);
    for (int n = 0; n < 8; ++n) {
        const TSRingBuffer* ring = d->_ring[n];
        ASSERT_NE(ring, nullptr);
        // Each ring is a single pool block: 16 bytes of header followed by the data. The size
        // field counts the data alone, so the block is 0x100010 bytes while size is 0x100000.
        EXPECT_EQ(rig.sys.verifier().pool().blockSize(ring), 16u + 0x100000u);
        EXPECT_EQ(ring->size, 0x100000u);
        EXPECT_EQ(ring->read, 0u);
        EXPECT_EQ(ring->write, 0u);
        EXPECT_EQ(ring->spare, 0u);
        EXPECT_EQ(d->_ts_channel[n].running, 0);
    }
    // These are the 3, 9 and 5 given to PciFunction::standard above: bus, device and UI number.
    EXPECT_EQ(d->_bus_number, 3u);
    EXPECT_EQ(d->_device_number, 9u);
    EXPECT_EQ(d->_function_number, 0u);
    EXPECT_EQ(d->_ui_number, 5u);
    // The first dword of PCI configuration space has the vendor id in its low half, here 0x5651,
    // and the device id in its high half, 0x7305.
    EXPECT_EQ(d->_pci_config[0], 0x73055651u);

    rig.board.clearBusLog();
    d->unInit();
    // The board interrupt off once more after the disconnect.
    Writes stop = stopWrites();
    stop.emplace_back(0xC004, 0);
    EXPECT_EQ(writesOf(rig.board.busLog()), stop);
    EXPECT_EQ(rig.sys.liveMappings(), 0);
    EXPECT_EQ(rig.sys.liveInterrupts(), 0);
    EXPECT_EQ(rig.sys.liveAdapters(), 0);
    EXPECT_EQ(rig.sys.liveCommonBuffers(), 0);
    EXPECT_EQ(rig.sys.verifier().pool().stats(kTagZorb).liveBlocks, 0u);
    // The pointers must be cleared as well as the memory freed, because the same Device object can
    // be started again and would otherwise carry stale pointers into its next life.
    for (int n = 0; n < 8; ++n) EXPECT_EQ(d->_ring[n], nullptr);
    EXPECT_EQ(d->_interrupt_object, nullptr);
    EXPECT_EQ(d->_dma_adapter, nullptr);
    EXPECT_EQ(d->_common_buffer_virtual, nullptr);
    EXPECT_EQ(d->_started, 0u);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

// One way for a start to fail. The cause is either a resource list the driver cannot use or a
// kernel call made to fail, and the remaining fields say what the failed start must return, print
// and have touched.
struct FailureCase {
    const char* name;
    std::vector<ResourceSpec> resources;  // empty: the standard ones
    // Null when the resource list alone makes the start fail, in which case nth and tag are not
    // used.
    const char* api;
    // Counted from 1. The eighth pool allocation with the ring tag is the last ring, so seven
    // rings are already there to be released when it fails.
    int nth;
    uint32_t tag;
    NTSTATUS status;
    // Null when the case does not check the log.
    const char* message;
    // False for failures that come before the register range is mapped. From the interrupt
    // connection onwards the board has already been written to.
    bool registersTouched;
};

// The start does not have to clean up after itself: unInit is called after the failure and must
// release whatever the partial start had acquired, coping with the steps that never happened.
TEST(HardwareStart, EveryFailureIsReleasedByTheStop) {
    // 0x10000 bytes cover all the registers, up to 0xC014. The short range below has only 0x8000
    // bytes: it holds the I2C masters but ends just before the first DMA channel at 0x8000, so it
    // must be turned down.
    const ResourceSpec mem = ResourceSpec::memory(0xF7E00000ull, 0x10000, 0);
    const ResourceSpec irq = ResourceSpec::interrupt(0x31, 7, false, 1);
    // clang-format off
    const FailureCase cases[] = {
        {"first ring", {}, "ExAllocatePoolWithTag", 1, kTagZorb, NTSTATUS(0xC000009A), nullptr, false},
        {"last ring", {}, "ExAllocatePoolWithTag", 8, kTagZorb, NTSTATUS(0xC000009A), nullptr, false},
        {"mapping", {}, "MmMapIoSpace", 1, 0, NTSTATUS(0xC000009A), "ERROR! MmMapIoSpace failed!", false},
        {"no memory range", {irq}, nullptr, 0, 0, NTSTATUS(0xC000009A),
         "ERROR! No memory (BARs) allocated to hardware!", false},
        {"a port first", {ResourceSpec::port(0xE000, 0x100), mem, irq}, nullptr, 0, 0,
         NTSTATUS(0xC000009A), nullptr, false},
        {"short register range", {ResourceSpec::memory(0xF7E00000ull, 0x8000, 0), irq}, nullptr, 0, 0,
         NTSTATUS(0xC000009A), nullptr, false},
        {"interrupt connection", {}, "IoConnectInterrupt", 1, 0, NTSTATUS(0xC000009A),
         "ERROR! IoConnectInterrupt failed!", true},
        {"DMA adapter", {}, "IoGetDmaAdapter", 1, 0, NTSTATUS(0xC00000C2), "ERROR IoGetDmaAdapter", true},
        {"common buffer", {}, "AllocateCommonBuffer", 1, 0, NTSTATUS(0xC00000A0),
         "ERROR AllocateCommonBuffer", true},
    };
    // clang-format on
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        PciFunction function = PciFunction::standard();
        if (!c.resources.empty()) function.resources = c.resources;
        Rig rig(vqx::BoardConfig(), function);
        // Has to be armed before the start, since the start is what makes the call that is to
        // fail.
        if (c.api != nullptr) rig.sys.faults().failNth(c.api, c.nth, c.tag);

        EXPECT_EQ(rig.start(), c.status);
        if (c.message != nullptr) {
            EXPECT_TRUE(printedAfter(rig.sys.log(), kErrorPrefix, c.message));
        }
        rig.d->unInit();

        EXPECT_EQ(rig.sys.liveMappings(), 0);
        EXPECT_EQ(rig.sys.liveInterrupts(), 0);
        EXPECT_EQ(rig.sys.liveAdapters(), 0);
        EXPECT_EQ(rig.sys.liveCommonBuffers(), 0);
        EXPECT_EQ(rig.sys.verifier().pool().stats(kTagZorb).liveBlocks, 0u);
        EXPECT_EQ(rig.d->_started, 0u);
        // No register is touched unless the register range was mapped.
        EXPECT_EQ(!mmioOf(rig.board.busLog()).empty(), c.registersTouched);
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    }
}

// The same Device goes through all the cycles, so anything a stop leaves behind shows up in a
// later one. The verifier is read once at the end because its records add up over the cycles.
TEST(HardwareStart, StartsAndStopsAgainAndAgain) {
    Rig rig;
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        UCHAR type = 0;
        // A working transfer in each cycle shows that the restarted device is usable, interrupt
        // and DPC included. The byte starts at 0, so the 1 must come from the bus.
        EXPECT_EQ(Device::IICReadLocked(rig.d, 0x4000, 0xA0, 0x94, &type, 1), STATUS_SUCCESS);
        EXPECT_EQ(type, 1);
        rig.d->unInit();
        EXPECT_EQ(rig.sys.liveInterrupts(), 0);
        EXPECT_EQ(rig.sys.liveMappings(), 0);
        EXPECT_EQ(rig.sys.liveCommonBuffers(), 0);
        EXPECT_EQ(rig.sys.verifier().pool().stats(kTagZorb).liveBlocks, 0u);
    }
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

// A missing interrupt resource does not fail the start, unlike a missing memory range. Only the
// transfers suffer, because their completion is signalled through the ISR and its DPC.
TEST(HardwareStart, WithoutAnInterruptTransfersTimeOut) {
    PciFunction function = PciFunction::standard();
    function.resources = {ResourceSpec::memory(0xF7E00000ull, 0x10000, 0)};
    Rig rig(vqx::BoardConfig(), function);
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    EXPECT_TRUE(printedAfter(rig.sys.log(), kPrefix, "No interrupt requested."));
    EXPECT_EQ(rig.sys.liveInterrupts(), 0);

    // The board completes the chunks, but nobody hears it: every wait runs out.
    UCHAR type = 0x5A;
    kstub::Ticks before = rig.sys.machine().now();
    // An NTSTATUS is negative when it reports an error. The 0x5A put in beforehand shows that the
    // failed read left the caller's byte alone.
    EXPECT_LT(Device::IICReadLocked(rig.d, 0x4000, 0xA0, 0x94, &type, 1), 0);
    EXPECT_NEAR(rig.elapsedMs(before), 60.0, 0.5);
    EXPECT_EQ(type, 0x5A);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

// Replaces every DPC routine of the device by one that notes which ran.
std::vector<std::string>* gRan = nullptr;

// All twelve DPCs share this routine, so the address of the KDPC tells which one ran. Names are
// appended as the DPCs run, which lets a test check their order as well. gRan must point to a live
// vector whenever one of them can run.
void noteDpc(PKDPC dpc, PVOID context, PVOID, PVOID) {
    Device* d = static_cast<Device*>(context);
    for (int n = 0; n < 8; ++n) {
        if (dpc == &d->_ts_dpc[n]) gRan->push_back("ts" + std::to_string(n));
    }
    for (int k = 0; k < 4; ++k) {
        if (dpc == &d->_i2c_dpc[k]) gRan->push_back("i2c" + std::to_string(k));
    }
}

// Status bits 0 to 3 belong to the I2C masters and bits 4 to 11 to the TS channels. 0xF1 has bits
// 0 and 4 to 7 set, which gives i2c0 and ts0 to ts3. The TS DPCs run in rising order, then the I2C
// ones in falling order. Bits above 11 queue nothing, and on their own they leave the interrupt
// unclaimed, so that another device on the shared line can have it.
TEST(InterruptService, AcknowledgesAndQueuesOneDpcPerSource) {
    struct Case {
        const char* name;
        uint32_t status;
        // A DPC that is already queued is not queued again, so two interrupts with 0x20 before the
        // DPC runs give a single ts1.
        int calls;  // interrupts before the DPCs get to run
        bool gone;
        BOOLEAN handled;
        std::vector<std::string> ran;
    };
    const Case cases[] = {
        {"bit 12 only", 0x00001000, 1, false, FALSE, {}},
        {"nothing set", 0x00000000, 1, false, FALSE, {}},
        {"I2C 0 and TS 0-3", 0x000000F1, 1, false, TRUE, {"ts0", "ts1", "ts2", "ts3", "i2c0"}},
        {"every source",
         0x00000FFF,
         1,
         false,
         TRUE,
         {"ts0", "ts1", "ts2", "ts3", "ts4", "ts5", "ts6", "ts7", "i2c3", "i2c2", "i2c1", "i2c0"}},
        {"I2C 1 and 3 with high bits", 0xFFFF000A, 1, false, TRUE, {"i2c3", "i2c1"}},
        {"twice before the DPC", 0x00000020, 2, false, TRUE, {"ts1"}},
        {"board gone", 0, 1, true, FALSE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        Device* d = rig.d;
        // Only the routine pointers change. The KDPC objects stay the device's own, so the
        // queueing under test is still the driver's.
        for (KDPC& dpc : d->_ts_dpc) dpc.DeferredRoutine = noteDpc;
        for (KDPC& dpc : d->_i2c_dpc) dpc.DeferredRoutine = noteDpc;
        std::vector<std::string> ran;
        gRan = &ran;
        rig.board.clearBusLog();

        KIRQL old;
        // At the interrupt's IRQL neither DPCs nor this interrupt can come in, so the ISR runs
        // just when it is called below. Lowering the IRQL then runs the queued DPCs before the
        // call returns, and the result can be compared at once.
        KeRaiseIrql(d->_interrupt_irql, &old);
        for (int i = 0; i < c.calls; ++i) {
            if (c.gone) {
                rig.board.setGone(true);
            } else {
                rig.board.forceStatus(c.status);
            }
            EXPECT_EQ(Device::isr(d->_interrupt_object, d), c.handled);
        }
        EXPECT_TRUE(ran.empty());  // nothing runs inside the ISR
        KeLowerIrql(old);
        EXPECT_EQ(ran, c.ran);

        if (!c.gone) {
            // Written back (acknowledged), then the board interrupt enabled again.
            std::vector<Mmio> m = mmioOf(rig.board.busLog());
            // Three accesses per ISR call, so the case with two calls has six. Only the first
            // three are compared one by one. The acknowledgement is expected even when the ISR
            // returns FALSE.
            ASSERT_EQ(m.size(), size_t(3 * c.calls));
            EXPECT_EQ(m[0], (Mmio{0, 'R', 0xC000, c.status}));
            EXPECT_EQ(m[1], (Mmio{0, 'W', 0xC000, c.status}));
            EXPECT_EQ(m[2], (Mmio{0, 'W', 0xC004, 1}));
            EXPECT_EQ(rig.board.status(), 0u);
            rig.board.setGone(false);
        } else {
            rig.board.setGone(false);
        }
        // The vector is local to this pass of the loop, so the global pointer must not outlive it.
        gRan = nullptr;
    }
}

TEST(InterruptService, ASharedLineCallDuringStartUpWithStaleBits) {
    // Bits left latched from before the start, and another device on the
    // vector interrupting while the start waits for its configuration read:
    // the interrupt is connected, the board interrupt still disabled.
    PciFunction function = PciFunction::standard();
    // The pending configuration read makes the start wait, which gives the interrupt scheduled one
    // tick ahead a moment to arrive in mid-start.
    function.configPending = true;
    Rig rig(vqx::BoardConfig(), function);
    rig.board.forceStatus(0x00000031);
    uint32_t vector = 0;
    for (const ResourceSpec& r : function.resources)
        if (r.kind == ResourceSpec::Interrupt) vector = r.vector;
    uint64_t isrBefore = rig.sys.machine().isrCalls();
    rig.sys.machine().schedule(1, [&] { rig.sys.machine().spuriousInterrupt(vector); });
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    EXPECT_EQ(rig.sys.machine().isrCalls(), isrBefore + 1);
    EXPECT_EQ(rig.board.status(), 0u) << "the stale bits were acknowledged";
    // The stale I2C completion must not satisfy the next transfer's wait.
    UCHAR type = 0;
    EXPECT_EQ(Device::IICReadLocked(rig.d, 0x4000, 0xA0, 0x94, &type, 1), STATUS_SUCCESS);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

// Bit 2 is master 2, whose registers start at 0x4000 + 2 * 0x1000 = 0x6000. The log is filtered
// over all four masters, so finding one read also proves that the other three were left alone.
TEST(InterruptService, I2cDpcReadsItsMasterAndSetsItsEvent) {
    Rig rig;
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    Device* d = rig.d;
    rig.board.clearBusLog();
    rig.board.forceStatus(0x4);  // master 2
    rig.sys.machine().safePoint();
    EXPECT_EQ(KeReadStateEvent(&d->_i2c_event[2]), 1);
    for (int k : {0, 1, 3}) EXPECT_EQ(KeReadStateEvent(&d->_i2c_event[k]), 0) << k;
    std::vector<Mmio> status = mmioIn(rig.board.busLog(), 0x4000, 0x7FFF);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].dir, 'R');
    EXPECT_EQ(status[0].offset, 0x6000u);
}

TEST(HardwareStop, QueuedDpcsRunBeforeTheRegistersGo) {
    Rig rig;
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    Device* d = rig.d;
    // A busy CPU: the DPC the interrupt queues has not run when the stop comes.
    rig.sys.machine().delayDpcsUntil(rig.sys.machine().now() + kstub::kTicksPerSecond);
    rig.board.forceStatus(0x1);
    // Delivers the interrupt: the ISR runs and queues its DPC, which the delay then holds back.
    rig.sys.machine().safePoint();
    ASSERT_EQ(rig.sys.machine().queuedDpcs(), 1u);
    EXPECT_EQ(KeReadStateEvent(&d->_i2c_event[0]), 0);

    d->unInit();
    // The DPC reads its master's register, so the stop has to let it run while the registers are
    // still mapped. The event it sets is the proof that it ran and was not simply dropped.
    EXPECT_EQ(rig.sys.machine().queuedDpcs(), 0u);
    EXPECT_EQ(KeReadStateEvent(&d->_i2c_event[0]), 1);
    EXPECT_EQ(rig.sys.liveMappings(), 0);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

// After the stop, or before any start, the board's registers are not
// there: every I2C, SPI, EEPROM and reset entry point refuses with its
// failure, and nothing reaches the bus.
TEST(HardwareStop, NoEntryPointTouchesTheBoardOutsideTheDevicesLife) {
    struct Case {
        const char* name;
        std::function<bool(Device*)> failed;  // the call, true when it reported failure
    };
    // Static, so that the lambdas below can use them without a capture.
    static UCHAR buffer[256];
    static const UCHAR sub = 0x10;
    static const UCHAR address[3] = {0, 1, 0};
    const Case cases[] = {
        {"IICReadLocked",
         [](Device* d) { return Device::IICReadLocked(d, 0x4000, 0xA0, 0x94, buffer, 1) < 0; }},
        {"IICWriteLocked",
         [](Device* d) { return Device::IICWriteLocked(d, 0x5000, 0xC8, 0, buffer, 8) < 0; }},
        {"IICReadSub", [](Device* d) { return !IICReadSub(d, 0x4000, 0xA0, &sub, 1, buffer, 6); }},
        {"IICReadReg", [](Device* d) { return !IICReadReg(d, 0x6000, 0xC8, 0x10, buffer, 4); }},
        {"IICWriteTries", [](Device* d) { return !IICWriteTries(d, 0x7000, 0xC8, 3, buffer); }},
        {"IICReadChunked",
         [](Device* d) { return !IICReadChunked(d, 0x4000, 0xA0, &sub, 1, buffer, 9); }},
        {"IICWriteChunked", [](Device* d) { return !IICWriteChunked(d, 0x4000, 0xA0, 7, buffer); }},
        {"IICWaitComplete", [](Device* d) { return !IICWaitComplete(d, 0x4000); }},
        {"IICClearComplete",
         [](Device* d) {
             // This call returns nothing to judge by, so the case reports true and relies on the
             // empty bus log and the printed refusal. The other void calls in the table do the
             // same.
             IICClearComplete(d, 0x4000);
             return true;
         }},
        {"IICSetSpeed",
         [](Device* d) {
             IICSetSpeed(d, 0x5000, 18);
             return true;
         }},
        {"DVB_SET_DemodReset", [](Device* d) { return Device::DVB_SET_DemodReset(d, 0x04) < 0; }},
        {"spi_FlashCheck", [](Device* d) { return !spi_FlashCheck(d, 1); }},
        {"spi_WriteEnable",
         [](Device* d) {
             spi_WriteEnable(d);
             return true;
         }},
        {"spi_WriteDisable",
         [](Device* d) {
             spi_WriteDisable(d);
             return true;
         }},
        {"spi_GetFlashID", [](Device* d) { return !spi_GetFlashID(d, buffer); }},
        {"spi_ChipErase", [](Device* d) { return !spi_ChipErase(d); }},
        {"spi_ReadStatus", [](Device* d) { return !spi_ReadStatus(d); }},
        {"spi_read32bit",
         [](Device* d) {
             // A refused read must also leave the caller's value as it was, hence the pattern that
             // is checked afterwards.
             ULONG v = 0x5A5A5A5A;
             return spi_read32bit(d, address, &v) == 0 && v == 0x5A5A5A5A;
         }},
        {"spi_Write32bit", [](Device* d) { return spi_Write32bit(d, address, buffer) == 0; }},
        {"IICWriteEEPROMN", [](Device* d) { return !IICWriteEEPROMN(d, 0x20, buffer, 6); }},
        {"IICReadEEPROMN", [](Device* d) { return !IICReadEEPROMN(d, 0x20, buffer, 6); }},
        {"MACAddress_set",
         [](Device* d) {
             MACAddressRecord r = {2, {1, 2, 3, 4, 5, 6}, {9, 9, 9, 9, 9, 9}};
             return MACAddress_set(d, &r) == 0;
         }},
        // The get answers as it does for an EEPROM that does not answer: 0,
        // with the caller's bytes left as they were.
        {"MACAddress_get",
         [](Device* d) {
             MACAddressRecord r = {2, {1, 2, 3, 4, 5, 6}, {9, 9, 9, 9, 9, 9}};
             return MACAddress_get(d, &r) == 0 && r.readbytes[0] == 9 && r.readbytes[5] == 9;
         }},
        {"TunerType_get",
         [](Device* d) {
             UCHAR type = 0x42;
             return !TunerType_get(d, &type) && type == 0x42;
         }},
        {"TunerType_set", [](Device* d) { return TunerType_set(d, 4) == FALSE; }},
    };
    for (bool everStarted : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (everStarted ? " after the stop" : " before a start"));
            vqx::BoardConfig config;
            // The flash starts awake, so a powered-down chip cannot be the reason why an SPI call
            // fails.
            config.flashStartsPoweredDown = false;
            Rig rig(config);
            if (everStarted) {
                ASSERT_EQ(rig.start(), STATUS_SUCCESS);
                rig.d->unInit();
            }
            // The stop writes registers itself, so the log is emptied after it and holds only what
            // the call under test does.
            rig.board.clearBusLog();
            rig.sys.log().clear();
            EXPECT_TRUE(c.failed(rig.d));
            EXPECT_TRUE(rig.board.busLog().empty());
            EXPECT_TRUE(rig.sys.log().contains("device not started"));
            // A state of 1 means the mutex is free: a refused call must not return still holding
            // it.
            EXPECT_EQ(KeReadStateMutex(&rig.d->_i2c_mutex), 1);
            EXPECT_EQ(KeReadStateMutex(&rig.d->_spi_mutex), 1);
            EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
            EXPECT_TRUE(rig.sys.asserts().empty());
        }
    }
}

// The stop turns the board interrupt off, then disconnects. Another
// device's interrupt on the shared line in between runs the ISR, which
// enables the board interrupt again: once nothing answers it, it must be
// off.
TEST(HardwareStop, ASharedLineInterruptDuringTheStopLeavesTheBoardInterruptOff) {
    struct Case {
        const char* name;
        uint32_t latched;  // status bits the board holds when it comes
    };
    for (const Case& c : {Case{"nothing latched", 0}, Case{"a TS block latched", 0x20},
                          Case{"an I2C completion latched", 0x2}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        uint32_t vector = 0;
        for (const ResourceSpec& r : PciFunction::standard().resources)
            if (r.kind == ResourceSpec::Interrupt) vector = r.vector;
        const uint64_t isrCalls = rig.sys.machine().isrCalls();
        bool sent = false;
        // Right after the first write of 0, at the first engine's stop.
        rig.board.setBusLogCallback([&](const std::string& line) {
            // In the stop's sequence this write comes straight after the one that turns the board
            // interrupt off, so the interrupt lands before the disconnect. The flag is set before
            // the interrupt is raised because the ISR's own accesses are logged too and may come
            // back in here.
            if (sent || line.find(" W 0x8000 0x00000000") == std::string::npos) return;
            sent = true;
            if (c.latched != 0) rig.board.forceStatus(c.latched);
            rig.sys.machine().spuriousInterrupt(vector);
        });
        rig.d->unInit();
        // The callback refers to locals declared after the rig, which are destroyed before it, so
        // it must be removed first.
        rig.board.setBusLogCallback(nullptr);
        EXPECT_TRUE(sent);
        EXPECT_EQ(rig.sys.machine().isrCalls(), isrCalls + 1);
        // The ISR set this register to 1 during the stop. It ends at 0 because the stop writes 0
        // once more after the disconnect, when the ISR can no longer run.
        EXPECT_EQ(rig.board.peek(0xC004), 0u);
        EXPECT_FALSE(rig.board.interruptLine());
        EXPECT_EQ(rig.sys.liveInterrupts(), 0);
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    }
}

// Re-arming repeats the DMA set-up and the enables of a start, without the quieting writes before
// them or the I2C writes after them.
TEST(Rearm, ReprogramsTheDmaChannelsOnly) {
    Rig rig;
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    Device* d = rig.d;
    // Filled with something other than 0, so that the clearing done by the re-arm can be seen.
    memset(d->_common_buffer_virtual, 0xAB, 0x400000);
    uint64_t bus = uint64_t(d->_common_buffer_logical.QuadPart);
    rig.board.clearBusLog();

    Device::rearmDMA(d);
    Writes expected = dmaProgramming(uint32_t(bus >> 32), uint32_t(bus));
    append(expected, kEnables);
    EXPECT_EQ(writesOf(rig.board.busLog()), expected);
    const unsigned char* buffer = static_cast<const unsigned char*>(d->_common_buffer_virtual);
    size_t nonZero = 0;
    for (size_t i = 0; i < 0x400000; ++i) nonZero += buffer[i] != 0;
    EXPECT_EQ(nonZero, 0u);

    // Without a common buffer there is nothing to re-arm.
    d->unInit();
    rig.board.clearBusLog();
    Device::rearmDMA(d);
    EXPECT_TRUE(rig.board.busLog().empty());
}

// A register access that breaks the register's rights is the driver's fault:
// the board changes nothing (or reads 0), marks the bus log and the
// verifier records it. Here on a board whose DMA4_MASK is read-only.
TEST(HardwareStart, AnAccessAgainstARegistersRightsReachesTheVerifier) {
    vqx::BoardConfig config;
    // Only the access right of this one register changes; the rest of the board keeps its usual
    // map.
    for (vqx::reg::Register& r : config.registers)
        if (r.offset == 0xC008) r.access = vqx::reg::Access::ReadOnly;
    Rig rig(config);
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    EXPECT_EQ(rig.board.peek(0xC008), 0u);
    // take also empties the verifier, so the second take below returns only the violation caused
    // by the read.
    std::vector<kstub::Violation> v = rig.sys.verifier().take();
    ASSERT_EQ(v.size(), 1u) << rig.sys.verifier().summary();
    EXPECT_EQ(v[0].category, "device");
    EXPECT_EQ(v[0].message, "board: driver fault: write to read-only register DMA4_MASK (0xc008)");
    const std::vector<std::string>& log = rig.board.busLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.find(" W 0xc008 0x00000001 read-only") !=
                                       std::string::npos;
                            }),
              1);

    rig.board.clearBusLog();
    // The driver reads 0 although the register holds 1. peek looks at the board's value directly,
    // so it is not bound by the register's rights.
    EXPECT_EQ(rig.d->readRegister(0xC004), 0u);  // INT_ENABLE, which the start set to 1
    EXPECT_EQ(rig.board.peek(0xC004), 1u);
    v = rig.sys.verifier().take();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].message, "board: driver fault: read of write-only register INT_ENABLE (0xc004)");
    ASSERT_EQ(rig.board.busLog().size(), 1u);
    // Cut at the direction mark, so whatever the log line puts before it does not matter.
    EXPECT_EQ(rig.board.busLog()[0].substr(rig.board.busLog()[0].find(" R ")),
              " R 0xc004 0x00000000 write-only");
}

}  // namespace
