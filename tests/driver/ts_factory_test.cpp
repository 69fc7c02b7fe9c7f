// The capture filter factories a board registers: what an application
// finds, one board beside another, and the start's failures.
#include "ts_support.h"

using namespace tstest;

namespace {

// Starts one board, then compares each factory's cached pin data with the expected values and,
// after that, the descriptor structures the factory points to. The factories are taken by index as
// channels 0 to 7.
TEST(TsCaptureFactories, RegisterTheChannelsAsReceiverComponents) {
    // The arguments differ from one another, so the medium Id checked below shows where each one
    // goes: 3 lands in the upper 16 bits, 5 in the lower, and 9 in neither.
    CaptureRig rig(vqx::BoardConfig(), kstub::PciFunction::standard(3, 9, 5));
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
    auto factories = rig.factories();
    // Fatal on a mismatch, because the loop indexes eight entries without a bounds check.
    ASSERT_EQ(factories.size(), 8u);
    for (unsigned n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        const kstub::ks::FactoryInfo& f = factories[n];
        EXPECT_EQ(f.categories, std::vector<GUID>{KSCATEGORY_BDA_RECEIVER_COMPONENT});
        ASSERT_TRUE(f.cached);
        // Also fatal: pins[0] and pins[1] are bound by reference right after this.
        ASSERT_EQ(f.pins.size(), 2u);
        const kstub::ks::CachedPin& in = f.pins[0];
        const kstub::ks::CachedPin& out = f.pins[1];
        EXPECT_EQ(in.dataFlow, KSPIN_DATAFLOW_IN);
        EXPECT_EQ(out.dataFlow, KSPIN_DATAFLOW_OUT);
        for (const kstub::ks::CachedPin* p : {&in, &out}) {
            EXPECT_EQ(p->communication, KSPIN_COMMUNICATION_BOTH);
            EXPECT_EQ(p->category, PINNAME_BDA_TRANSPORT);
            EXPECT_EQ(p->name, PINNAME_BDA_TRANSPORT);
        }
        ASSERT_EQ(in.mediums.size(), 1u);
        EXPECT_EQ(in.mediums[0].Id, 0x00030005u);  // bus 3, UI number 5
        EXPECT_EQ(in.mediums[0].Flags, 0u);
        EXPECT_TRUE(out.mediums.empty());
        // Whole lists are compared, so each pin must offer exactly one data range, equal byte for
        // byte; an additional range fails as well.
        EXPECT_EQ(in.dataRanges, std::vector<std::vector<uint8_t>>{inputRangeBytes()});
        EXPECT_EQ(out.dataRanges, std::vector<std::vector<uint8_t>>{outputRangeBytes()});

        // What the platform reads of the pins when it connects them.
        const KSFILTER_DESCRIPTOR* d = f.factory->FilterDescriptor;
        // KSFILTER_NODE stands for the filter itself, so the single connection leads from input
        // pin 0 straight to output pin 1 with no processing node between.
        EXPECT_EQ(d->ConnectionsCount, 1u);
        EXPECT_EQ(d->Connections[0].FromNode, KSFILTER_NODE);
        EXPECT_EQ(d->Connections[0].FromNodePin, 0u);
        EXPECT_EQ(d->Connections[0].ToNode, KSFILTER_NODE);
        EXPECT_EQ(d->Connections[0].ToNodePin, 1u);
        const KSPIN_DESCRIPTOR_EX& pin0 = d->PinDescriptors[0];
        const KSPIN_DESCRIPTOR_EX& pin1 = d->PinDescriptors[1];
        EXPECT_EQ(pin0.Flags, 0x00180040u);
        EXPECT_EQ(pin1.Flags, 0x00100010u);
        EXPECT_EQ(pin0.InstancesPossible, 1u);
        EXPECT_EQ(pin1.InstancesPossible, 1u);
        EXPECT_EQ(pin0.AllocatorFraming, nullptr);
        // Only the output pin carries framing; the check is fatal because the next line
        // dereferences the pointer.
        ASSERT_NE(pin1.AllocatorFraming, nullptr);
        const KSALLOCATOR_FRAMING_EX& framing = *pin1.AllocatorFraming;
        EXPECT_EQ(framing.CountItems, 1u);
        const KS_FRAMING_ITEM& item = framing.FramingItem[0];
        EXPECT_EQ(item.MemoryType, KSMEMORY_TYPE_KERNEL_NONPAGED);
        EXPECT_EQ(item.Flags, ULONG(KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY));
        EXPECT_EQ(item.Frames, 64u);
        EXPECT_EQ(item.FileAlignment, 0u);
        EXPECT_EQ(item.MemoryTypeWeight, 0u);
        EXPECT_EQ(item.PhysicalRange.MinFrameSize, 0u);
        EXPECT_EQ(item.PhysicalRange.MaxFrameSize, 0xFFFFFFFFu);
        EXPECT_EQ(item.PhysicalRange.Stepping, 1u);
        // Minimum and maximum are equal, which fixes the frame size: 96256 bytes is two 48128-byte
        // blocks, or 512 packets of 188 bytes. The physical range above stays wide open, so this
        // range alone sets the size.
        EXPECT_EQ(item.FramingRange.Range.MinFrameSize, 96256u);
        EXPECT_EQ(item.FramingRange.Range.MaxFrameSize, 96256u);
        EXPECT_EQ(framing.OutputCompression.RatioNumerator, 1u);
        EXPECT_EQ(framing.OutputCompression.RatioDenominator, 1u);
    }
    // They go with the device's stop.
    rig.sys.stop(*rig.dev);
    EXPECT_TRUE(rig.factories().empty());
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

// Two boards in one machine: the same filters, each pairing only with the
// tuner filters of its own board.
TEST(TsCaptureFactories, TwoBoardsRegisterTheirOwnMediumIds) {
    drvtest::DebugSwitches restore;
    // The boards are declared before the system and so are destroyed after it; the devices added
    // below refer to them.
    vqx::Board boardA, boardB;
    kstub::System sys;
    ASSERT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS);
    kstub::BusDevice& a = sys.addDevice(kstub::PciFunction::standard(3, 0, 5), boardA);
    kstub::BusDevice& b = sys.addDevice(kstub::PciFunction::standard(4, 0, 7), boardB);
    ASSERT_EQ(startWithCaptureFactories(sys, a), STATUS_SUCCESS);
    ASSERT_EQ(startWithCaptureFactories(sys, b), STATUS_SUCCESS);

    auto fa = captureFactoriesOf(sys, a);
    auto fb = captureFactoriesOf(sys, b);
    ASSERT_EQ(fa.size(), 8u);
    ASSERT_EQ(fb.size(), 8u);
    for (unsigned n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        // The references match between boards, so they tell channels apart but not boards.
        EXPECT_EQ(fa[n].reference, fb[n].reference);
        // at() throws if a pin or medium is absent, where plain indexing would read out of bounds.
        // The medium is copied because its address is passed to createPin below.
        const KSPIN_MEDIUM ma = fa[n].pins.at(0).mediums.at(0);
        const KSPIN_MEDIUM mb = fb[n].pins.at(0).mediums.at(0);
        // The Set is shared, so only the Id separates the boards: bus 3 with UI number 5 gives
        // 0x00030005, bus 4 with 7 gives 0x00040007.
        EXPECT_EQ(ma.Set, mb.Set);
        EXPECT_EQ(ma.Id, 0x00030005u);
        EXPECT_EQ(mb.Id, 0x00040007u);

        // A filter's input pin connects by its own board's medium only.
        for (const auto& [mine, theirs] : {std::make_pair(std::make_pair(fa[n], ma), mb),
                                           std::make_pair(std::make_pair(fb[n], mb), ma)}) {
            vqxhost::CapturePin own, foreign;
            vqxhost::CaptureFilter filter;
            ASSERT_EQ(filter.open(mine.first), STATUS_SUCCESS);
            // The foreign medium is tried first, while the input pin's single possible instance is
            // still free, so the instance limit cannot be what refuses it. The data range is the
            // same in both calls, which leaves the medium as the only difference.
            EXPECT_EQ(filter.createPin(0, inputRangeBytes(), &theirs, &foreign), STATUS_NO_MATCH);
            EXPECT_EQ(filter.createPin(0, inputRangeBytes(), &mine.second, &own), STATUS_SUCCESS);
            EXPECT_EQ(filter.close(), STATUS_SUCCESS);
        }
        // The driver's own descriptors are templates and stay as they are.
        EXPECT_EQ(TSCaptureFilterDescriptor[n].PinDescriptors[0].PinDescriptor.Mediums[0].Id, 0u);
    }
    sys.stop(a);
    sys.stop(b);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

// A start whose capture factory fails returns the status and takes back
// the factories it had made; the fault sweep of the start covers every
// other call.
TEST(TsCaptureFactories, FailedCreationEndsTheStartAndLeavesNoFactory) {
    // One injected failure per row: the nth call of `api` fails, and a null `api` means an
    // undisturbed start. In the sixth-factory row five factories already exist when the call
    // fails, yet `created` is 0, so the start has to take those five back.
    struct Case {
        const char* name;
        const char* api;
        int nth;
        NTSTATUS status;
        size_t created;  // factories that exist after it
    };
    const Case cases[] = {
        {"none", nullptr, 0, STATUS_SUCCESS, 8},
        {"descriptor copies to the device bag", "KsAddItemToObjectBag", 1, NTSTATUS(0xC000009A), 0},
        {"first factory", "KsCreateFilterFactory", 1, NTSTATUS(0xC000009A), 0},
        {"sixth factory", "KsCreateFilterFactory", 6, NTSTATUS(0xC000009A), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row, so call counts and leftovers of one case cannot reach the next.
        CaptureRig rig;
        // Armed before the start, since the calls to be failed happen during it.
        if (c.api != nullptr) rig.sys.faults().failNth(c.api, c.nth);
        EXPECT_EQ(rig.startCapture(), c.status);
        // Cleared before the removal below, so that the teardown runs without injected failures.
        rig.sys.faults().clear();
        EXPECT_EQ(rig.factories().size(), c.created);
        // Read while the device still exists; a failed start must leave the flag at FALSE.
        EXPECT_EQ(rig.d->_started, NT_SUCCESS(c.status) ? ULONG(TRUE) : ULONG(FALSE));

        // The stop and the removal take everything.
        rig.sys.remove(*rig.dev);
        // The removal ends the device this pointed to, so the checks that follow go through the
        // system and its pool instead.
        rig.d = nullptr;
        auto& pool = rig.sys.verifier().pool();
        // Blocks are counted by tag, so a descriptor copy or other allocation left under either
        // tag by a half-finished start is caught even when no factory remains.
        EXPECT_EQ(pool.stats(drvtest::kTagKvtn).liveBlocks, 0u);
        EXPECT_EQ(pool.stats(kTagKVTN).liveBlocks, 0u);
        EXPECT_EQ(kstub::ks::liveFactories(rig.sys), 0);
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    }
}

}  // namespace
