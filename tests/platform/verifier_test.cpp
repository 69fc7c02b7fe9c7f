// The verifier's checks at a device's stop and removal and at unload, each
// broken on purpose once by a small minidriver, and the pool's sanitizer
// checks through the kernel calls. Each report names its rule.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <kstub/ks.h>
#include <kstub/system.h>
#include <kstub/wdm.h>

namespace {

using kstub::makeTag;

// The death-test patterns below look for the four letters of these tags in the reports, so a
// changed tag needs its pattern changed too.
constexpr ULONG kStartTag = makeTag("Strt");
constexpr ULONG kAddTag = makeTag("Addd");
constexpr uint64_t kBar = 0xF0000000;
constexpr ULONG kVector = 0x33;

// Reads give zeros and writes are dropped, so the hardware adds nothing to a case: what a report
// finds comes from the hooks or from `before`.
class NullBoard : public kstub::BoardModel {
public:
    void attach(kstub::HardwarePort*) override {}
    uint32_t mmioRead(int, uint32_t) override { return 0; }
    void mmioWrite(int, uint32_t, uint32_t) override {}
    void configRead(uint32_t, void* buffer, uint32_t length) override { memset(buffer, 0, length); }
    void configWrite(uint32_t, const void*, uint32_t) override {}
};

// What the minidriver does in each dispatch call (nothing by default).
struct Hooks {
    // The cases fill these by position, in the order add, start, stop, remove. A nullptr there
    // makes an empty function, which the dispatch routines test for before they call it.
    std::function<void(PKSDEVICE)> add, start, stop, remove;
};
// The dispatch entries are plain functions with no room for a test's context, so they reach the
// current case through this pointer. They read it unchecked: it must be set before a device is
// added and stay valid until the device is removed.
Hooks* gHooks = nullptr;

// Success is returned whatever the hook did, so a case cannot fail the add or the start; it can
// only leave something behind for the verifier to find.
NTSTATUS fakeAdd(PKSDEVICE d) {
    if (gHooks->add) gHooks->add(d);
    return STATUS_SUCCESS;
}
NTSTATUS fakeStart(PKSDEVICE d, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    if (gHooks->start) gHooks->start(d);
    return STATUS_SUCCESS;
}
void fakeStop(PKSDEVICE d, PIRP) {
    if (gHooks->stop) gHooks->stop(d);
}
void fakeRemove(PKSDEVICE d, PIRP) {
    if (gHooks->remove) gHooks->remove(d);
}

KSDEVICE_DISPATCH makeDispatch() {
    KSDEVICE_DISPATCH d{};
    d.Add = fakeAdd;
    d.Start = fakeStart;
    d.Stop = fakeStop;
    d.Remove = fakeRemove;
    return d;
}
// The descriptor keeps the address of this object and the driver gets the address of the
// descriptor, so both have static storage.
const KSDEVICE_DISPATCH gDispatch = makeDispatch();
KSDEVICE_DESCRIPTOR makeDescriptor() {
    KSDEVICE_DESCRIPTOR d{};
    d.Dispatch = &gDispatch;
    return d;
}
const KSDEVICE_DESCRIPTOR gDescriptor = makeDescriptor();

NTSTATUS fakeEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return KsInitializeDriver(driver, path, &gDescriptor);
}

// What the start took, for a stop that gives it back.
struct Taken {
    PVOID block = nullptr;
    PVOID registers = nullptr;
    PDMA_ADAPTER adapter = nullptr;
    PVOID buffer = nullptr;
    PHYSICAL_ADDRESS logical{};
    PKINTERRUPT interrupt = nullptr;
};
// Reset before each case, so no case sees a pointer that an earlier one left here.
Taken gTaken;

BOOLEAN neverMine(PKINTERRUPT, PVOID) {
    return FALSE;
}

// Maps the whole 0x1000 bytes that the test declares as the device's memory resource. The unmap in
// the clean case passes the same length.
void mapRegisters(PKSDEVICE) {
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = LONGLONG(kBar);
    gTaken.registers = MmMapIoSpace(pa, 0x1000, MmNonCached);
}
void takeAdapter(PKSDEVICE d) {
    DEVICE_DESCRIPTION dd{};
    dd.Master = TRUE;
    dd.Dma32BitAddresses = TRUE;
    dd.InterfaceType = PCIBus;
    ULONG maps = 1;
    gTaken.adapter = IoGetDmaAdapter(d->PhysicalDeviceObject, &dd, &maps);
}
// The buffer is allocated through the adapter's own operations table, so the adapter has to come
// first. That is why the case which leaves the buffer behind expects two reports, one for the
// buffer and one for the adapter.
void takeCommonBuffer(PKSDEVICE d) {
    takeAdapter(d);
    gTaken.buffer = gTaken.adapter->DmaOperations->AllocateCommonBuffer(gTaken.adapter, 0x1000,
                                                                        &gTaken.logical, FALSE);
}
// Both interrupt levels are 7 and the vector is kVector, matching the interrupt resource the test
// gives the PCI function.
void connect(PKSDEVICE) {
    IoConnectInterrupt(&gTaken.interrupt, neverMine, nullptr, nullptr, kVector, 7, 7,
                       LevelSensitive, TRUE, 1, FALSE);
}

// Each case breaks one rule (or none) once; `when` is where the report
// must say it was found.
TEST(VerifierRules, EachCheckReportsItsRuleWhereItIsFound) {
    struct Case {
        const char* name;
        Hooks hooks;
        std::function<void(kstub::System&)> before;  // after the load, before the add
        std::vector<std::string> rules;              // the reports, in order
        // Null only where no report is expected. A case with several rules needs a text that
        // occurs in every one of its messages, such as "at device stop" for the buffer and its
        // adapter.
        const char* when;
    };
    const std::vector<Case> cases = {
        {"a clean start and stop",
         {nullptr,
          [](PKSDEVICE d) {
              gTaken.block = ExAllocatePoolWithTag(NonPagedPool, 16, kStartTag);
              mapRegisters(d);
              takeCommonBuffer(d);
              connect(d);
          },
          [](PKSDEVICE) {
              // Gives everything back in the reverse order of the start. The common buffer must go
              // before PutDmaAdapter, because it is freed through the adapter, and with the same
              // length and logical address it was allocated with.
              IoDisconnectInterrupt(gTaken.interrupt);
              gTaken.adapter->DmaOperations->FreeCommonBuffer(gTaken.adapter, 0x1000,
                                                              gTaken.logical, gTaken.buffer, FALSE);
              gTaken.adapter->DmaOperations->PutDmaAdapter(gTaken.adapter);
              MmUnmapIoSpace(gTaken.registers, 0x1000);
              ExFreePool(gTaken.block);
          },
          nullptr},
         nullptr,
         {},
         nullptr},
        {"a block the start took, left after the stop",
         {nullptr, [](PKSDEVICE) { ExAllocatePoolWithTag(PagedPool, 40, kStartTag); }, nullptr,
          nullptr},
         nullptr,
         {"pool.leak"},
         "leak at device stop: 0x"},
        {"a block the start put in the device's bag is the platform's to free",
         {nullptr,
          [](PKSDEVICE d) {
              // No free routine is passed and the case has no stop hook, so an empty report list
              // shows that the bag itself released the block.
              KsAddItemToObjectBag(d->Bag, ExAllocatePoolWithTag(PagedPool, 40, kStartTag),
                                   nullptr);
          },
          nullptr, nullptr},
         nullptr,
         {},
         nullptr},
        {"a block the add took, left after the removal",
         {[](PKSDEVICE d) { d->Context = ExAllocatePoolWithTag(NonPagedPool, 24, kAddTag); },
          nullptr, nullptr, nullptr},
         nullptr,
         {"pool.leak"},
         "leak at device removal"},
        {"a mapping left after the stop",
         {nullptr, mapRegisters, nullptr, nullptr},
         nullptr,
         {"leak.mapping"},
         "still mapped at device stop"},
        {"an adapter and its common buffer left after the stop",
         {nullptr, takeCommonBuffer, nullptr, nullptr},
         nullptr,
         {"leak.common-buffer", "leak.adapter"},
         "at device stop"},
        {"an interrupt left connected after the stop",
         {nullptr, connect, nullptr, nullptr},
         nullptr,
         {"leak.interrupt"},
         "still connected at device stop"},
        {"a device reference never released",
         {nullptr, [](PKSDEVICE d) { IoGetAttachedDeviceReference(d->PhysicalDeviceObject); },
          nullptr, nullptr},
         nullptr,
         {"leak.reference"},
         "outstanding at device stop"},
        {"an IRP built and never sent",
         {nullptr,
          [](PKSDEVICE d) {
              // The request keeps pointers to the event and the status block, and it still exists
              // when this lambda returns. Static storage keeps both valid; locals would leave the
              // unsent IRP pointing into a dead stack frame.
              static KEVENT event;
              static IO_STATUS_BLOCK iosb;
              KeInitializeEvent(&event, NotificationEvent, FALSE);
              IoBuildSynchronousFsdRequest(IRP_MJ_PNP, d->FunctionalDeviceObject, nullptr, 0,
                                           nullptr, &event, &iosb);
          },
          nullptr, nullptr},
         nullptr,
         {"irp.unsent"},
         "never sent, found at device stop"},
        {"a fault rule on something that is no fault point",
         {},
         [](kstub::System& s) { s.faults().failNth("ExAllocatePool", 1); },
         {"faults.unknown-point"},
         "'ExAllocatePool', which is no fault point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are const while gHooks points to mutable Hooks, so each round works on a copy.
        Hooks hooks = c.hooks;
        gHooks = &hooks;
        gTaken = Taken{};
        // Board and report list are declared outside the inner block: the board outlives the
        // System that uses it, and the reports can be judged after that System is gone.
        NullBoard board;
        std::vector<kstub::Violation> seen;
        {
            kstub::System sys;
            ASSERT_EQ(sys.loadDriver(fakeEntry), STATUS_SUCCESS);
            if (c.before) c.before(sys);
            kstub::PciFunction f;
            f.resources = {kstub::ResourceSpec::memory(kBar, 0x1000, 0),
                           kstub::ResourceSpec::interrupt(kVector, 7)};
            kstub::BusDevice& dev = sys.addDevice(f, board);
            ASSERT_EQ(sys.start(dev), STATUS_SUCCESS);
            // Stop and removal are separate checkpoints. A block the add took may stay through the
            // stop and is reported only at the removal, while what the start took is already
            // reported at the stop.
            sys.stop(dev);
            sys.remove(dev);
            sys.unloadDriver();
            // Taken once, after the unload, so the list holds the reports of the whole run in the
            // order they were made.
            seen = sys.verifier().take();
        }
        std::vector<std::string> rules;
        std::string all;
        for (const auto& v : seen) {
            rules.push_back(v.rule);
            all += v.rule + ": " + v.message + "\n";
        }
        // Compares the full list, so a missing, extra or reordered report fails the case; the
        // joined messages show which.
        EXPECT_EQ(rules, c.rules) << all;
        for (const auto& v : seen) {
            EXPECT_NE(v.message.find(c.when), std::string::npos) << v.message;
        }
    }
    // The copy it pointed to ended with the loop's last round.
    gHooks = nullptr;
}

// Through the kernel calls the pool is the same special pool: a driver's
// read in a redzone or after a free stops the run at that read.
TEST(VerifierRules, ADriversReadInARedzoneOrAfterAFreeStopsTheRun) {
    if (!kstub::Pool::poisonsForSanitizer()) GTEST_SKIP() << "the pool is poisoned only under ASan";
    // The threadsafe style runs the test program anew for the child instead of carrying on from a
    // bare fork, so the child does not depend on the state of threads in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* report;
    };
    // The reports are regular expressions: the plus sign and the parenthesis are escaped, and ".*"
    // stands for the block's address, which differs between runs.
    const Case cases[] = {
        {"a read past the end",
         [] {
             // The block holds bytes 0 to 5, so p[6] is the first byte past it, reported as a
             // 1-byte read at +6. Volatile keeps the compiler from dropping a read whose value is
             // unused.
             auto* p =
                 static_cast<volatile UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 6, kStartTag));
             (void)p[6];
         },
         "pool.redzone-access: a read of 1 bytes at byte \\+6 of block .* \\(tag 'Strt', 6 bytes"},
        {"a read after free",
         [] {
             // Elements are 4 bytes wide, so p[2] reads 4 bytes at offset 2 * 4 = 8, the "+8" in
             // the pattern.
             auto* p = static_cast<volatile ULONG*>(ExAllocatePoolWithTag(PagedPool, 64, kAddTag));
             ExFreePoolWithTag(const_cast<ULONG*>(p), kAddTag);
             (void)p[2];
         },
         "pool.use-after-free: a read of 4 bytes at byte \\+8 of freed block .* \\(tag 'Addd'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The System is built inside the statement, so it exists only in the child that is meant
        // to die and each case starts with a fresh pool state.
        EXPECT_DEATH(
            {
                kstub::System sys;
                c.act();
            },
            c.report);
    }
}

}  // namespace
