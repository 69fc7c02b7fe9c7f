// Filter factories: lifetime at stop, the registration snapshot, duplicate
// reference GUIDs, failures from the fault plan.
#include "platform/ks_fake.h"

namespace {

using kstub::ks::factories;
using namespace ksfake;

class FactoryTest : public Rig {};

// Counts items freed from a factory's bag. It is global because the bag's free callback gets
// nothing but the item, so each test that uses it sets it to 0 first.
int bagItemsFreed = 0;
void countFree(PVOID p) {
    ExFreePool(p);
    ++bagItemsFreed;
}

TEST_F(FactoryTest, FreeOnStopFactoriesEndAtStop) {
    struct Case {
        ULONG flags;
        bool survives;
    } cases[] = {{KSCREATE_ITEM_FREEONSTOP, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        PKSFILTERFACTORY f = makeFactory(&descriptors.filter, 0, c.flags);
        bagItemsFreed = 0;
        ASSERT_EQ(KsAddItemToObjectBag(f->Bag, ExAllocatePoolWithTag(NonPagedPool, 8, kContextTag),
                                       countFree),
                  STATUS_SUCCESS);
        sys.stop(*devices[0]);
        EXPECT_EQ(factories(sys, KSCATEGORY_BDA_RECEIVER_COMPONENT).size(), c.survives ? 1u : 0u);
        EXPECT_EQ(bagItemsFreed, c.survives ? 0 : 1);
        PKSFILTER filter = nullptr;
        // A factory without the flag is still listed after the stop, and a filter can be opened on
        // it even though the device is stopped; an ended one refuses with a status.
        EXPECT_EQ(kstub::ks::openFilter(f, &filter),
                  c.survives ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE);
        if (filter) kstub::ks::closeFilter(filter);
        // The stop did not end this factory, so it is deleted here. That also empties its bag,
        // which lets the check for live context blocks hold in both cases.
        if (c.survives) KsDeleteFilterFactory(f);
        EXPECT_EQ(live(kContextTag), 0u);
        sys.start(*devices[0]);
    }
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST_F(FactoryTest, AFilterOpenAtStopKeepsItsFactoryUntilItCloses) {
    PKSFILTERFACTORY f = makeFactory(&descriptors.filter);
    bagItemsFreed = 0;
    ASSERT_EQ(KsAddItemToObjectBag(f->Bag, ExAllocatePoolWithTag(NonPagedPool, 8, kContextTag),
                                   countFree),
              STATUS_SUCCESS);
    PKSFILTER filter = openFilter(f);
    sys.stop(*devices[0]);
    // The stop takes the factory off the list at once, while its bag and the filter's link to the
    // device last until the open filter closes.
    EXPECT_TRUE(factories(sys).empty());
    EXPECT_EQ(bagItemsFreed, 0);
    EXPECT_EQ(KsGetDevice(filter), devices[0]->ksDevice());
    EXPECT_EQ(kstub::ks::closeFilter(filter), STATUS_SUCCESS);
    EXPECT_EQ(bagItemsFreed, 1);
    EXPECT_EQ(kstub::ks::liveFilters(sys), 0);
}

TEST_F(FactoryTest, CacheDataIsTheDescriptorAtTheUpdate) {
    PKSFILTERFACTORY f = makeFactory(&descriptors.filter);
    EXPECT_EQ(f->FilterDescriptor, &descriptors.filter);
    auto before = factories(sys);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_FALSE(before[0].cached);
    EXPECT_TRUE(before[0].pins.empty());

    // The Id is changed before and after the update, so the values tell a copy from a live
    // pointer: the snapshot must hold 0x00030000, neither the initial value nor 0x00050000.
    descriptors.inputMedium.Id = 0x00030000;
    ASSERT_EQ(KsFilterFactoryUpdateCacheData(f, nullptr), STATUS_SUCCESS);
    descriptors.inputMedium.Id = 0x00050000;

    auto after = factories(sys);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].cached);
    ASSERT_EQ(after[0].pins.size(), 2u);
    const kstub::ks::CachedPin& in = after[0].pins[0];
    EXPECT_EQ(in.dataFlow, KSPIN_DATAFLOW_IN);
    ASSERT_EQ(in.mediums.size(), 1u);
    EXPECT_EQ(in.mediums[0].Set, kMedium);
    EXPECT_EQ(in.mediums[0].Id, 0x00030000u);
    ASSERT_EQ(in.dataRanges.size(), 1u);
    // The whole BDA transport range is in the snapshot, not just the 64-byte KSDATARANGE at its
    // start; 88 is also the FormatSize the range declares.
    EXPECT_EQ(in.dataRanges[0].size(), 88u);
    EXPECT_TRUE(after[0].pins[1].mediums.empty());
    EXPECT_EQ(after[0].pins[1].dataRanges.size(), 2u);

    // A filter opened now sees the descriptor as it stands, through the pointer.
    PKSFILTER filter = openFilter(f);
    EXPECT_EQ(filter->Descriptor, &descriptors.filter);
    EXPECT_EQ(filter->Descriptor->PinDescriptors[0].PinDescriptor.Mediums[0].Id, 0x00050000u);
    kstub::ks::closeFilter(filter);

    // An explicit descriptor is what the update reads.
    Descriptors other;
    other.inputMedium.Id = 0x00070000;
    ASSERT_EQ(KsFilterFactoryUpdateCacheData(f, &other.filter), STATUS_SUCCESS);
    EXPECT_EQ(factories(sys)[0].pins[0].mediums[0].Id, 0x00070000u);
}

TEST_F(FactoryTest, ASecondFactoryWithTheSameReferenceOnTheDeviceIsRefused) {
    struct Case {
        const char* name;
        int device;
        const GUID* reference;
        // A plain function pointer, so the lambdas below capture nothing and get the fixture as an
        // argument. Null leaves the first factory registered.
        void (*before)(FactoryTest&, PKSFILTERFACTORY);
        NTSTATUS expected;
    } cases[] = {
        {"same device, same reference", 0, &kReferenceA, nullptr, STATUS_OBJECT_NAME_COLLISION},
        {"other device, same reference", 1, &kReferenceA, nullptr, STATUS_SUCCESS},
        {"same device, other reference", 0, &kReferenceB, nullptr, STATUS_SUCCESS},
        {"first one deleted", 0, &kReferenceA,
         [](FactoryTest&, PKSFILTERFACTORY f) { KsDeleteFilterFactory(f); }, STATUS_SUCCESS},
        {"first one gone at stop", 0, &kReferenceA,
         [](FactoryTest& t, PKSFILTERFACTORY) {
             t.sys.stop(*t.devices[0]);
             t.sys.start(*t.devices[0]);
         },
         STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PKSFILTERFACTORY first = makeFactory(&descriptors.filter);
        if (c.before) c.before(*this, first);
        Descriptors second(*c.reference);
        PKSFILTERFACTORY f = nullptr;
        EXPECT_EQ(KsCreateFilterFactory(devices[c.device]->fdo(), &second.filter, nullptr, nullptr,
                                        KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &f),
                  c.expected);
        // With no before step the first factory still counts: a collision gives 1 + 0 = 1, another
        // device 1 + 1 = 2. After a before step it is gone, so the result is 0 + 1 = 1.
        size_t expectLive = (c.before ? 0 : 1) + (c.expected == STATUS_SUCCESS ? 1 : 0);
        EXPECT_EQ(factories(sys).size(), expectLive);
        // Ends the factories on both devices while second is still in scope, because a factory
        // keeps a pointer to its descriptor. The restart gives the next case started devices and
        // an empty list.
        sys.stop(*devices[0]);
        sys.stop(*devices[1]);
        sys.start(*devices[0]);
        sys.start(*devices[1]);
    }
}

TEST_F(FactoryTest, FaultPlanFailuresReturnTheirStatusAndRegisterNothing) {
    // Fails the next call of that name and not the one after it, which is why makeFactory can
    // succeed below.
    sys.faults().failNth("KsCreateFilterFactory", 1);
    PKSFILTERFACTORY f = nullptr;
    EXPECT_EQ(KsCreateFilterFactory(devices[0]->fdo(), &descriptors.filter, nullptr, nullptr,
                                    KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &f),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(f, nullptr);
    EXPECT_TRUE(factories(sys).empty());

    f = makeFactory(&descriptors.filter);
    sys.faults().failNth("KsFilterFactoryUpdateCacheData", 1);
    EXPECT_EQ(KsFilterFactoryUpdateCacheData(f, nullptr), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(factories(sys)[0].cached);
}

TEST_F(FactoryTest, EnumerationGoesByCategory) {
    Descriptors tuner(kReferenceB, kOtherCategory);
    makeFactory(&descriptors.filter, 0);
    // Shares device 0 with the first factory, which works because its reference differs.
    makeFactory(&tuner.filter, 0);
    makeFactory(&descriptors.filter, 1);
    // The checks below rely on the list keeping device 0 before device 1, the order in which these
    // factories were made.
    auto receivers = factories(sys, KSCATEGORY_BDA_RECEIVER_COMPONENT);
    ASSERT_EQ(receivers.size(), 2u);
    EXPECT_EQ(receivers[0].device, devices[0]);
    EXPECT_EQ(receivers[1].device, devices[1]);
    EXPECT_EQ(receivers[0].reference, kReferenceA);
    auto others = factories(sys, kOtherCategory);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].reference, kReferenceB);
}

}  // namespace
