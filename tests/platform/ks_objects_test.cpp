// Filters and pins as objects: lookups from their requests, failed creates,
// object bags, descriptor edits, connection checks.
#include "platform/ks_fake.h"

namespace {

using namespace ksfake;
namespace ks = kstub::ks;

class ObjectsTest : public Rig {};

// The driver's create callbacks store what each lookup returned while the create request was being
// handled, and the test reads those fields after the open. The filter half is checked before any
// pin exists, so the pin lookup made during the filter's create has to be null.
TEST_F(ObjectsTest, CreatesFindTheirObjectsThroughTheRequest) {
    PKSFILTER filter = openFilter(makeFactory(&descriptors.filter));
    EXPECT_EQ(driver.filterFromCreateIrp, filter);
    EXPECT_EQ(driver.pinFromFilterCreateIrp, nullptr);
    EXPECT_EQ(driver.deviceOfFilter, devices[0]->ksDevice());

    PKSPIN pin = outputPin(filter);
    EXPECT_EQ(driver.filterFromPinCreateIrp, filter);
    EXPECT_EQ(driver.pinFromPinCreateIrp, pin);
    EXPECT_EQ(driver.deviceOfPin, devices[0]->ksDevice());
    EXPECT_EQ(driver.parentOfPin, filter);
    // The pin's context must be a live pool allocation for as long as the pin is open, not just
    // during its create.
    EXPECT_TRUE(sys.verifier().pool().isLive(pin->Context));

    // A request on either handle leads to the filter; only the pin's to the pin.
    IRP onFilter, onPin;
    ks::prepareIrp(onFilter, filter, IRP_MJ_DEVICE_CONTROL);
    ks::prepareIrp(onPin, pin, IRP_MJ_DEVICE_CONTROL);
    EXPECT_EQ(KsGetFilterFromIrp(&onFilter), filter);
    EXPECT_EQ(KsGetPinFromIrp(&onFilter), nullptr);
    EXPECT_EQ(KsGetFilterFromIrp(&onPin), filter);
    EXPECT_EQ(KsGetPinFromIrp(&onPin), pin);
    // A device-level request has none.
    IRP device{};
    // The braces zero the rest of the request, so it names no open handle. Setting the current
    // location equal to the stack count puts it at its top stack location, where a request stands
    // once it has been sent to a driver.
    device.StackCount = IRP_STACK_SIZE;
    device.CurrentLocation = IRP_STACK_SIZE;
    EXPECT_EQ(KsGetFilterFromIrp(&device), nullptr);
    EXPECT_EQ(KsGetPinFromIrp(&device), nullptr);

    // The pin is still open here and is closed along with its filter. The request prepared on the
    // pin is kept, so the next lookup starts from a handle that has gone.
    ks::closeFilter(filter);
    // A closed handle leads nowhere.
    EXPECT_EQ(KsGetFilterFromIrp(&onPin), nullptr);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST_F(ObjectsTest, AFailedCreateUndoesTheObjectWithoutClose) {
    // The three statuses are what the driver's callbacks will return, and expected is what the
    // caller must get back unchanged. The list of calls is the whole log in order, so a close
    // callback for an object whose create failed would break the comparison.
    // STATUS_BUFFER_OVERFLOW is a warning with the top bit set, so NT_SUCCESS is false for it and
    // the second row must end without a filter, just as an error does.
    struct Case {
        const char* name;
        NTSTATUS filterCreate, setFormat, pinCreate;
        NTSTATUS expected;
        std::vector<std::string> calls;
    } cases[] = {
        {"filter create fails",
         STATUS_DEVICE_NOT_CONNECTED,
         STATUS_SUCCESS,
         STATUS_SUCCESS,
         STATUS_DEVICE_NOT_CONNECTED,
         {"filter create"}},
        {"filter create warns",
         STATUS_BUFFER_OVERFLOW,
         STATUS_SUCCESS,
         STATUS_SUCCESS,
         STATUS_BUFFER_OVERFLOW,
         {"filter create"}},
        {"format refused",
         STATUS_SUCCESS,
         STATUS_NO_MATCH,
         STATUS_SUCCESS,
         STATUS_NO_MATCH,
         {"filter create", "pin 1 format", "filter close"}},
        {"pin create fails",
         STATUS_SUCCESS,
         STATUS_SUCCESS,
         STATUS_INSUFFICIENT_RESOURCES,
         STATUS_INSUFFICIENT_RESOURCES,
         {"filter create", "pin 1 format", "pin 1 create", "filter close"}},
    };
    PKSFILTERFACTORY factory = makeFactory(&descriptors.filter);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Driver empties the call log and drops the statuses of the row before, which would
        // otherwise leak into this one.
        driver = Driver();
        driver.filterCreateStatus = c.filterCreate;
        driver.setFormatStatus = c.setFormat;
        driver.pinCreateStatus = c.pinCreate;
        PKSFILTER filter = nullptr;
        NTSTATUS status = ks::openFilter(factory, &filter);
        // The first two rows get no filter, so the status of the open is final. The other two go
        // on to the pin, and its status replaces the successful one from the filter.
        if (filter != nullptr) {
            PKSPIN pin = nullptr;
            status = ks::createPin(filter, 1, descriptors.outputFormat(), nullptr, &pin);
            // A refused pin leaves the filter open and usable. It is closed here by hand, which is
            // why those rows end in "filter close" but have no "pin 1 close".
            EXPECT_EQ(pin, nullptr);
            EXPECT_EQ(ks::livePins(sys), 0);
            ks::closeFilter(filter);
        } else {
            EXPECT_EQ(ks::liveFilters(sys), 0);
        }
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(driver.calls, c.calls);
        // Every context the creates put in a bag went with it.
        EXPECT_EQ(live(kContextTag), 0u);
    }
}

// The edits go from the outside in: first the filter descriptor, then the pin array it points to,
// then the medium of pin 0. Each level must belong to the bag before the pointer inside it is
// redirected, because redirecting a pointer in a static structure would change the descriptor for
// whoever else uses it.
TEST_F(ObjectsTest, KsEditCopiesIntoTheBagAndLeavesTheStaticDescriptor) {
    PKSFILTER filter = openFilter(makeFactory(&descriptors.filter));
    auto* bag = filter->Bag;
    ASSERT_EQ(_KsEdit(bag, (PVOID*)&filter->Descriptor, sizeof(KSFILTER_DESCRIPTOR),
                      sizeof(KSFILTER_DESCRIPTOR), kEditTag),
              STATUS_SUCCESS);
    // Casting away const is allowed only after the edit, since the pointer now leads to the bag's
    // copy instead of the static descriptor.
    auto* d = const_cast<KSFILTER_DESCRIPTOR*>(filter->Descriptor);
    // The size covers both pins, because the copy replaces the whole array and pin 1 is read
    // through it below.
    ASSERT_EQ(_KsEdit(bag, (PVOID*)&d->PinDescriptors, 2 * sizeof(KSPIN_DESCRIPTOR_EX),
                      2 * sizeof(KSPIN_DESCRIPTOR_EX), kEditTag),
              STATUS_SUCCESS);
    auto* pins = const_cast<KSPIN_DESCRIPTOR_EX*>(d->PinDescriptors);
    ASSERT_EQ(_KsEdit(bag, (PVOID*)&pins[0].PinDescriptor.Mediums, sizeof(KSPIN_MEDIUM),
                      sizeof(KSPIN_MEDIUM), kEditTag),
              STATUS_SUCCESS);
    const_cast<KSPIN_MEDIUM*>(pins[0].PinDescriptor.Mediums)->Id = 0x00040001;

    EXPECT_NE(filter->Descriptor, &descriptors.filter);
    EXPECT_NE(d->PinDescriptors, descriptors.pins);
    // Each copy is shallow. Pointers that were not edited themselves, such as the reference GUID
    // and the framing of pin 1, still lead to the static objects.
    EXPECT_EQ(d->ReferenceGuid, &descriptors.reference);
    EXPECT_EQ(pins[1].AllocatorFraming, &descriptors.framing);
    EXPECT_EQ(pins[0].PinDescriptor.Mediums[0].Set, kMedium);
    EXPECT_EQ(pins[0].PinDescriptor.Mediums[0].Id, 0x00040001u);
    // The static descriptor is as it was.
    EXPECT_EQ(descriptors.filter.PinDescriptors, descriptors.pins);
    EXPECT_EQ(descriptors.pins[0].PinDescriptor.Mediums, &descriptors.inputMedium);
    EXPECT_EQ(descriptors.inputMedium.Id, 0u);
    // One allocation for each of the three levels edited.
    EXPECT_EQ(live(kEditTag), 3u);

    // Editing a copy the bag owns again keeps it.
    const KSFILTER_DESCRIPTOR* copy = filter->Descriptor;
    ASSERT_EQ(_KsEdit(bag, (PVOID*)&filter->Descriptor, sizeof(KSFILTER_DESCRIPTOR),
                      sizeof(KSFILTER_DESCRIPTOR), kEditTag),
              STATUS_SUCCESS);
    EXPECT_EQ(filter->Descriptor, copy);
    // Growing it copies the old bytes, zeroes the rest and frees the old copy.
    const KSPIN_MEDIUM* medium = pins[0].PinDescriptor.Mediums;
    // The new size is two mediums and the old size one, so entry 0 keeps its Id and entry 1 comes
    // out as zeros. The old address is compared afterwards but must not be read, as its memory has
    // been freed.
    ASSERT_EQ(_KsEdit(bag, (PVOID*)&pins[0].PinDescriptor.Mediums, 2 * sizeof(KSPIN_MEDIUM),
                      sizeof(KSPIN_MEDIUM), kEditTag),
              STATUS_SUCCESS);
    EXPECT_NE(pins[0].PinDescriptor.Mediums, medium);
    EXPECT_EQ(pins[0].PinDescriptor.Mediums[0].Id, 0x00040001u);
    const KSPIN_MEDIUM zero{};
    EXPECT_EQ(memcmp(&pins[0].PinDescriptor.Mediums[1], &zero, sizeof zero), 0);
    // The larger copy was added and the smaller one freed, so the number of live copies stays at
    // three.
    EXPECT_EQ(live(kEditTag), 3u);

    // Nothing frees the copies explicitly. They belong to the filter's bag and go when the filter
    // closes.
    ks::closeFilter(filter);
    EXPECT_EQ(live(kEditTag), 0u);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST_F(ObjectsTest, AFailedEditLeavesThePointer) {
    PKSFILTER filter = openFilter(makeFactory(&descriptors.filter));
    // The lambda reads the filter's fields again on every call, so the second attempt starts from
    // the static descriptor that the failed first one left in place.
    auto edit = [&] {
        return _KsEdit(filter->Bag, (PVOID*)&filter->Descriptor, sizeof(KSFILTER_DESCRIPTOR),
                       sizeof(KSFILTER_DESCRIPTOR), kEditTag);
    };
    sys.faults().failNth("_KsEdit", 1);
    EXPECT_EQ(edit(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(filter->Descriptor, &descriptors.filter);
    EXPECT_EQ(live(kEditTag), 0u);

    // The copy is the streaming class's own allocation: a pool rule on its
    // tag neither counts nor fails it.
    sys.faults().clear();
    // From the first call on, every pool allocation with this tag would fail, so the edit can
    // succeed only if it does not go through that rule.
    sys.faults().failFrom("ExAllocatePoolWithTag", 1, kEditTag);
    EXPECT_EQ(edit(), STATUS_SUCCESS);
    EXPECT_NE(filter->Descriptor, &descriptors.filter);
    EXPECT_EQ(live(kEditTag), 1u);
    EXPECT_EQ(sys.faults().calls("ExAllocatePoolWithTag", kEditTag), 0);
    sys.faults().clear();
    ks::closeFilter(filter);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST_F(ObjectsTest, AnItemWhoseAddFailedStaysWithTheCaller) {
    PKSFILTER filter = openFilter(makeFactory(&descriptors.filter));
    // Opening the filter has already run the driver's create, so the counter is reset to count
    // only what is freed from here on.
    driver.contextsFreed = 0;
    PVOID kept = ExAllocatePoolWithTag(NonPagedPool, 8, kContextTag);
    sys.faults().failNth("KsAddItemToObjectBag", 1);
    // Ownership passes to the bag only when the add succeeds. After a failure the caller still has
    // to free the item, which the test does for this one after the filter is closed.
    EXPECT_EQ(KsAddItemToObjectBag(filter->Bag, kept, freeContext), STATUS_INSUFFICIENT_RESOURCES);
    PVOID owned = ExAllocatePoolWithTag(NonPagedPool, 8, kContextTag);
    EXPECT_EQ(KsAddItemToObjectBag(filter->Bag, owned, freeContext), STATUS_SUCCESS);
    ks::closeFilter(filter);
    // The filter's own context and `owned` went with the bag; `kept` did not.
    EXPECT_EQ(driver.contextsFreed, 2);
    EXPECT_TRUE(sys.verifier().pool().isLive(kept));
    EXPECT_FALSE(sys.verifier().pool().isLive(owned));
    ExFreePool(kept);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST_F(ObjectsTest, APinConnectsOnlyWithAFormatAndMediumOfItsOwn) {
    PKSFILTER filter = openFilter(makeFactory(&descriptors.filter));
    // The filter is already open, but its descriptor still points to this medium, so the new Id is
    // what the connection is checked against. A value other than zero also keeps a zeroed medium
    // from matching by accident.
    descriptors.inputMedium.Id = 7;
    KS_DATARANGE_BDA_TRANSPORT format = descriptors.inputRange;
    KSPIN_MEDIUM medium{};
    medium.Set = kMedium;
    medium.Id = 7;
    // Each row changes one thing in a pair that would otherwise match. The order of the last two
    // matters: "matching" leaves its pin open, so the same request in "a second instance" runs
    // into the limit on instances. The filter has pins 0 and 1, which makes 2 the first invalid
    // id.
    struct Case {
        const char* name;
        void (*change)(KS_DATARANGE_BDA_TRANSPORT&, KSPIN_MEDIUM&);
        ULONG pinId;
        NTSTATUS expected;
    } cases[] = {
        {"major format differs",
         [](KS_DATARANGE_BDA_TRANSPORT& f, KSPIN_MEDIUM&) {
             f.DataRange.MajorFormat = kOtherCategory;
         },
         0, STATUS_NO_MATCH},
        {"sub-format differs",
         [](KS_DATARANGE_BDA_TRANSPORT& f, KSPIN_MEDIUM&) {
             f.DataRange.SubFormat = kOtherCategory;
         },
         0, STATUS_NO_MATCH},
        {"specifier differs",
         [](KS_DATARANGE_BDA_TRANSPORT& f, KSPIN_MEDIUM&) {
             f.DataRange.Specifier = kOtherCategory;
         },
         0, STATUS_NO_MATCH},
        {"medium id differs", [](KS_DATARANGE_BDA_TRANSPORT&, KSPIN_MEDIUM& m) { m.Id = 8; }, 0,
         STATUS_NO_MATCH},
        {"medium set differs",
         [](KS_DATARANGE_BDA_TRANSPORT&, KSPIN_MEDIUM& m) { m.Set = kOtherCategory; }, 0,
         STATUS_NO_MATCH},
        {"no such pin", [](KS_DATARANGE_BDA_TRANSPORT&, KSPIN_MEDIUM&) {}, 2,
         STATUS_INVALID_PARAMETER},
        {"matching", [](KS_DATARANGE_BDA_TRANSPORT&, KSPIN_MEDIUM&) {}, 0, STATUS_SUCCESS},
        {"a second instance", [](KS_DATARANGE_BDA_TRANSPORT&, KSPIN_MEDIUM&) {}, 0,
         STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row changes copies, so a difference made for one case does not carry over to the
        // next.
        KS_DATARANGE_BDA_TRANSPORT f = format;
        KSPIN_MEDIUM m = medium;
        c.change(f, m);
        driver.calls.clear();
        PKSPIN pin = nullptr;
        // The transport range begins with a KSDATARANGE, which has the same layout as
        // KSDATAFORMAT, so it can be passed as the connection format.
        EXPECT_EQ(ks::createPin(filter, c.pinId, reinterpret_cast<KSDATAFORMAT*>(&f), &m, &pin),
                  c.expected);
        if (c.expected != STATUS_SUCCESS) {
            // A refused connection must be turned down before the driver hears of it, so neither
            // its format callback nor its create callback may have run.
            EXPECT_TRUE(driver.calls.empty());
            continue;
        }
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->Id, 0u);
        EXPECT_EQ(pin->DeviceState, KSSTATE_STOP);
        EXPECT_EQ(pin->ResetState, KSRESET_END);
        EXPECT_EQ(pin->StreamHeaderSize, sizeof(KSSTREAM_HEADER));
        EXPECT_EQ(pin->DataFlow, KSPIN_DATAFLOW_IN);
        EXPECT_EQ(pin->ConnectionMedium.Id, 7u);
        // 88 bytes is the 64-byte data range plus 24 bytes of transport information. The
        // comparison below covers all 88, so the part after the plain range must have been kept
        // too.
        EXPECT_EQ(pin->ConnectionFormat->FormatSize, 88u);
        EXPECT_EQ(memcmp(pin->ConnectionFormat, &f, 88), 0);
        // The driver is handed the pin's own range that matched, by address, and not the format of
        // the caller.
        EXPECT_EQ(driver.formatRange, reinterpret_cast<KSDATARANGE*>(&descriptors.inputRange));
    }
    // The pin from the matching row is still open and closes together with the filter.
    ks::closeFilter(filter);
}

}  // namespace
