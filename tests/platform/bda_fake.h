// A small tuner-like BDA minidriver for the tests of the BDA library and of
// the application's tuner side: an antenna and a transport pin, a tuner and
// a demodulator node joined between them, node properties whose handlers
// validate their node, and the filter's change and topology methods.
#pragma once

#include <kstub/automation.h>
#include <kstub/bdasup.h>

#include <cstring>

#include "platform/ks_fake.h"

namespace bdafake {

using namespace ksfake;
namespace ks = kstub::ks;

// The three set GUIDs differ only in their last byte, so a lookup has to compare the whole GUID to
// tell them apart.
constexpr GUID kTunerSet = {
    0x3C0F1A22, 0x5B6D, 0x4E7A, {0x91, 0x0B, 0x6A, 0x2E, 0x44, 0x17, 0xC3, 0x01}};
constexpr GUID kDemodSet = {
    0x3C0F1A22, 0x5B6D, 0x4E7A, {0x91, 0x0B, 0x6A, 0x2E, 0x44, 0x17, 0xC3, 0x02}};
// No table of BdaDescriptors carries this set, so a request naming it finds no handler here.
constexpr GUID kUnknownSet = {
    0x3C0F1A22, 0x5B6D, 0x4E7A, {0x91, 0x0B, 0x6A, 0x2E, 0x44, 0x17, 0xC3, 0x03}};

// The two values share no byte, and no byte repeats within either, so a swapped, truncated or
// mixed-up copy shows in a comparison.
constexpr LONG kTunerValue = 0x11223344;
constexpr LONG kDemodValue = 0x55667788;

// What the node handlers saw.
struct Seen {
    // Counts every entry that goes through note, also one that node validation then refuses.
    int calls = 0;
    ULONG inputLength = 0;
    ULONG outputLength = 0;
    // IoStatus.Information as the handler found it, taken before answer can overwrite it.
    ULONG informationOnEntry = 0;
    bool dataNull = false;
    uint8_t firstByte = 0;
    // Written by setTuner only after validation passes; a refused set leaves the earlier value
    // standing.
    LONG setValue = 0;
};
// Handlers are plain functions without a context argument, so they reach the running test's record
// through this pointer. It is null outside the life of a BdaRig, and note dereferences it
// unchecked: a rig must exist whenever a recording handler runs.
inline Seen* seen = nullptr;

// Per call: what the handler answers beyond its write.
inline NTSTATUS handlerStatus = STATUS_SUCCESS;
// Signed so that zero stays a real answer: 0 overwrites Information with 0, while a negative value
// leaves it alone.
inline LONG_PTR handlerInformation = -1;  // -1: leaves Information as it came

// The handlers call this before validating, so a test can see that a request arrived and with
// which lengths even when it is then refused.
inline void note(PIRP irp, PVOID data) {
    const IO_STACK_LOCATION& sl = irp->Stack[int(irp->CurrentLocation)];
    ++seen->calls;
    seen->inputLength = sl.Parameters.DeviceIoControl.InputBufferLength;
    seen->outputLength = sl.Parameters.DeviceIoControl.OutputBufferLength;
    seen->informationOnEntry = ULONG(irp->IoStatus.Information);
    seen->dataNull = data == nullptr;
    // Zero stands for a missing buffer as well as for a zero byte; dataNull tells the two apart.
    seen->firstByte = data ? *static_cast<uint8_t*>(data) : 0;
}

// Called last, after any data is copied, so a test can combine written data with a failure status
// or an Information value of its own choosing.
inline NTSTATUS answer(PIRP irp) {
    if (handlerInformation >= 0) irp->IoStatus.Information = ULONG_PTR(handlerInformation);
    return handlerStatus;
}

// Serves property 0 and the read-only property 3. The copy of a whole LONG relies on the MinData
// those items declare.
inline NTSTATUS getTuner(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    note(irp, data);
    NTSTATUS status = BdaValidateNodeProperty(irp, request);
    if (!NT_SUCCESS(status)) return status;
    memcpy(data, &kTunerValue, sizeof kTunerValue);
    return answer(irp);
}

// Only the first LONG of the buffer is kept: a put of 4711 leaves 4711 in seen->setValue.
inline NTSTATUS setTuner(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    note(irp, data);
    NTSTATUS status = BdaValidateNodeProperty(irp, request);
    if (!NT_SUCCESS(status)) return status;
    memcpy(&seen->setValue, data, sizeof(LONG));
    return answer(irp);
}

// A get with MinData 0: it takes whatever buffer comes, also none.
inline NTSTATUS getAnySize(PIRP irp, PKSIDENTIFIER, PVOID data) {
    // There is no node validation because the item accepts a bare KSPROPERTY, which carries no
    // node ID to check.
    note(irp, data);
    return answer(irp);
}

// Same path as getTuner but with its own value, so a reader can tell which node answered.
inline NTSTATUS getDemod(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    note(irp, data);
    NTSTATUS status = BdaValidateNodeProperty(irp, request);
    if (!NT_SUCCESS(status)) return status;
    memcpy(data, &kDemodValue, sizeof kDemodValue);
    return answer(irp);
}

// The change handlers adapt the three-argument KS handler signature to library calls that need
// only the IRP.
inline NTSTATUS startChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
    return BdaStartChanges(irp);
}
inline NTSTATUS checkChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
    return BdaCheckChanges(irp);
}
inline NTSTATUS commitChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
    return BdaCommitChanges(irp);
}
// The state is fetched before the buffer is looked at, so a library failure takes precedence over
// a size query.
inline NTSTATUS getChangeState(PIRP irp, PKSIDENTIFIER, PVOID data) {
    BDA_CHANGE_STATE state = BDA_CHANGES_COMPLETE;
    NTSTATUS status = BdaGetChangeState(irp, &state);
    if (!NT_SUCCESS(status)) return status;
    // Without a buffer the call is a size query: it reports 4 bytes with STATUS_MORE_ENTRIES. It
    // gets this far because methodItem leaves MinData at zero.
    if (data == nullptr) {
        irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_MORE_ENTRIES;
    }
    *static_cast<ULONG*>(data) = ULONG(state);
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}
inline NTSTATUS createTopology(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return BdaMethodCreateTopology(irp, request, data);
}

// A null get or set handler marks that direction as not offered; fields not passed here stay zero.
inline KSPROPERTY_ITEM propertyItem(ULONG id, PFNKSHANDLER get, ULONG minProperty, ULONG minData,
                                    PFNKSHANDLER set) {
    KSPROPERTY_ITEM i{};
    i.PropertyId = id;
    i.GetPropertyHandler = get;
    i.MinProperty = minProperty;
    i.MinData = minData;
    i.SetPropertyHandler = set;
    return i;
}

inline KSMETHOD_ITEM methodItem(ULONG id, PFNKSHANDLER handler, ULONG minMethod, ULONG flags) {
    KSMETHOD_ITEM i{};
    i.MethodId = id;
    i.MethodHandler = handler;
    i.MinMethod = minMethod;
    i.Flags = flags;
    return i;
}

inline KSNODE_DESCRIPTOR node(const KSAUTOMATION_TABLE* table, const GUID* type) {
    KSNODE_DESCRIPTOR n{};
    n.AutomationTable = table;
    n.Type = type;
    return n;
}

// Declared ahead because the BdaDescriptors constructor stores its address before the body
// appears.
inline NTSTATUS bdaFilterCreate(PKSFILTER filter, PIRP irp);

// The tuner-like filter: pin 0 antenna (in), pin 1 transport (out), node 0
// a tuner, node 1 a demodulator, joined at connection 1.
struct BdaDescriptors : Descriptors {
    // The tables below hold raw pointers to these member arrays, so a copied BdaDescriptors would
    // still point into the original.
    KSPROPERTY_ITEM tunerItems[4]{};
    KSPROPERTY_ITEM demodItems[1]{};
    KSPROPERTY_SET tunerSets[1]{};
    KSPROPERTY_SET demodSets[1]{};
    KSAUTOMATION_TABLE tunerTable{};
    KSAUTOMATION_TABLE demodTable{};
    KSNODE_DESCRIPTOR nodes[2]{};
    // Each entry reads from-node, from-pin, to-node, to-pin: filter pin 0 feeds node 0, node 0
    // feeds node 1, and node 1 feeds filter pin 1.
    KSTOPOLOGY_CONNECTION connections[3] = {
        {KSFILTER_NODE, 0, 0, 0}, {0, 1, 1, 0}, {1, 1, KSFILTER_NODE, 1}};
    KSMETHOD_ITEM changeItems[4]{};
    KSMETHOD_ITEM configItems[1]{};
    KSMETHOD_SET methodSets[2]{};
    KSAUTOMATION_TABLE filterTable{};
    KS_DATARANGE_BDA_ANTENNA antennaRange{};
    PKSDATARANGE antennaRanges[1];
    // An index into connections: entry 1, the link from node 0 to node 1, is where the antenna
    // pin's nodes end and the transport pin's begin.
    ULONG joints[1] = {1};
    // Input pin 0 pairs with output pin 1, at most and at least one of each per other, with one
    // joint.
    BDA_PIN_PAIRING pairing{0, 1, 1, 1, 1, 1, 1, joints};
    BDA_FILTER_TEMPLATE filterTemplate{&filter, 1, &pairing};

    // The base has already filled its pins and filter descriptor; this body overrides what a tuner
    // needs differently and leaves the rest as the base set it.
    BdaDescriptors() {
        tunerItems[0] = propertyItem(0, getTuner, sizeof(KSP_NODE), sizeof(LONG), setTuner);
        // A known ID with neither handler, which differs from an ID missing from the set.
        tunerItems[1] = propertyItem(1, nullptr, sizeof(KSP_NODE), sizeof(LONG), nullptr);
        tunerItems[2] = propertyItem(2, getAnySize, sizeof(KSPROPERTY), 0, nullptr);
        tunerItems[3] = propertyItem(3, getTuner, sizeof(KSP_NODE), sizeof(LONG), nullptr);
        demodItems[0] = propertyItem(0, getDemod, sizeof(KSP_NODE), sizeof(LONG), nullptr);
        // The literal counts here and in the other sets must follow the array sizes.
        tunerSets[0] = {&kTunerSet, 4, tunerItems, 0, nullptr};
        demodSets[0] = {&kDemodSet, 1, demodItems, 0, nullptr};
        tunerTable.PropertySetsCount = 1;
        tunerTable.PropertyItemSize = sizeof(KSPROPERTY_ITEM);
        tunerTable.PropertySets = tunerSets;
        demodTable.PropertySetsCount = 1;
        demodTable.PropertyItemSize = sizeof(KSPROPERTY_ITEM);
        demodTable.PropertySets = demodSets;
        // The position in this array is the node ID that connections and requests use.
        nodes[0] = node(&tunerTable, &KSNODE_BDA_RF_TUNER);
        nodes[1] = node(&demodTable, &KSNODE_BDA_COFDM_DEMODULATOR);

        changeItems[0] = methodItem(KSMETHOD_BDA_START_CHANGES, startChanges, sizeof(KSMETHOD),
                                    KSMETHOD_TYPE_NONE);
        changeItems[1] = methodItem(KSMETHOD_BDA_CHECK_CHANGES, checkChanges, sizeof(KSMETHOD),
                                    KSMETHOD_TYPE_NONE);
        changeItems[2] = methodItem(KSMETHOD_BDA_COMMIT_CHANGES, commitChanges, sizeof(KSMETHOD),
                                    KSMETHOD_TYPE_NONE);
        changeItems[3] = methodItem(KSMETHOD_BDA_GET_CHANGE_STATE, getChangeState, sizeof(KSMETHOD),
                                    KSMETHOD_TYPE_READ);
        // The two ULONGs are the input and output pin IDs that follow the KSMETHOD head, as
        // MethodRequest lays them out: 24 + 8 = 32 bytes.
        configItems[0] = methodItem(KSMETHOD_BDA_CREATE_TOPOLOGY, createTopology,
                                    sizeof(KSMETHOD) + 2 * sizeof(ULONG), KSMETHOD_TYPE_WRITE);
        methodSets[0] = {&KSMETHODSETID_BdaChangeSync, 4, changeItems, 0, nullptr};
        methodSets[1] = {&KSMETHODSETID_BdaDeviceConfiguration, 1, configItems, 0, nullptr};
        filterTable.MethodSetsCount = 2;
        filterTable.MethodItemSize = sizeof(KSMETHOD_ITEM);
        filterTable.MethodSets = methodSets;

        antennaRange.DataRange.FormatSize = sizeof antennaRange;
        antennaRange.DataRange.MajorFormat = KSDATAFORMAT_TYPE_BDA_ANTENNA;
        antennaRange.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_NONE;
        antennaRange.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
        antennaRanges[0] = &antennaRange.DataRange;
        // Pin 0 the antenna: no medium, the antenna range.
        pins[0].PinDescriptor.MediumsCount = 0;
        pins[0].PinDescriptor.Mediums = nullptr;
        // DataRangesCount keeps the base's value, which has to agree with the single entry of
        // antennaRanges.
        pins[0].PinDescriptor.DataRanges = antennaRanges;
        pins[0].PinDescriptor.Category = nullptr;
        pins[0].PinDescriptor.Name = nullptr;
        pins[0].IntersectHandler = nullptr;
        // Pin 1 the transport: the medium and the transport range.
        pins[1].PinDescriptor.MediumsCount = 1;
        // Points at the member, so a test sets inputMedium.Id before it creates the factory;
        // TunerHostTest uses 0x00070001 to match its second capture filter.
        pins[1].PinDescriptor.Mediums = &inputMedium;
        pins[1].PinDescriptor.DataRangesCount = 1;
        pins[1].PinDescriptor.DataRanges = inputRanges;
        pins[1].Flags = pins[0].Flags;
        pins[1].AllocatorFraming = nullptr;
        pins[1].IntersectHandler = nullptr;

        // Takes the place of the base's create, which bdaFilterCreate still calls first.
        filterDispatch.Create = bdaFilterCreate;
        filter.AutomationTable = &filterTable;
        filter.CategoriesCount = 1;
        category = KSCATEGORY_BDA_NETWORK_TUNER;
        filter.NodeDescriptorsCount = 2;
        filter.NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR);
        filter.NodeDescriptors = nodes;
        filter.ConnectionsCount = 3;
        filter.Connections = connections;
    }
    // KS describes ranges and formats with the same structure, so the pin's own range serves as
    // its connection format.
    const KSDATAFORMAT* antennaFormat() const { return &antennaRange.DataRange; }
};

// The filter's create initialises it from the factory's template unless
// told not to.
inline bool initialiseFilters = true;
// The base create runs first; its failure, or initialiseFilters being false, ends the call with
// its status and leaves the BDA library's filter setup undone.
inline NTSTATUS bdaFilterCreate(PKSFILTER filter, PIRP irp) {
    NTSTATUS status = filterCreate(filter, irp);
    if (!NT_SUCCESS(status) || !initialiseFilters) return status;
    return BdaInitFilter(filter, nullptr);
}

// A property request as an application builds it: a KSP_NODE, or only its
// KSPROPERTY head.
struct NodeRequest {
    KSP_NODE node{};
    NodeRequest(const GUID& set, ULONG id, ULONG flags, ULONG nodeId = 0) {
        node.Property.Set = set;
        node.Property.Id = id;
        node.Property.Flags = flags;
        node.NodeId = nodeId;
    }
};

// The pins must stay directly behind the method head, since topology creation reads them there; a
// request sent with only sizeof(KSMETHOD) leaves them out.
struct MethodRequest {
    KSMETHOD method{};
    ULONG pins[2] = {};
    MethodRequest(const GUID& set, ULONG id, ULONG in = 0, ULONG out = 0) {
        method.Set = set;
        method.Id = id;
        method.Flags = 1;
        pins[0] = in;
        pins[1] = out;
    }
};

// Fixture that ties the handlers' globals to one test. They outlive a test, so the constructor
// resets each switch and a changed status cannot leak into the next one.
class BdaRig : public Rig {
public:
    BdaRig() {
        seen = &seenRecord;
        handlerStatus = STATUS_SUCCESS;
        handlerInformation = -1;
        initialiseFilters = true;
    }
    // Runs before the Rig part is destroyed, so no handler that calls note may run during the
    // base's teardown.
    ~BdaRig() override { seen = nullptr; }

    // A failed creation is recorded as a test failure and returns null. Factories made by repeated
    // calls share the one bda descriptor.
    PKSFILTERFACTORY makeBdaFactory(int device = 0) {
        PKSFILTERFACTORY f = nullptr;
        EXPECT_EQ(BdaCreateFilterFactoryEx(devices[device]->ksDevice(), &bda.filter,
                                           &bda.filterTemplate, &f),
                  STATUS_SUCCESS);
        return f;
    }
    // An open filter with both pins.
    void openGraph() {
        // ASSERT returns only from openGraph, so after a failure the test goes on with null pins
        // unless it checks for it.
        filter = openFilter(makeBdaFactory());
        ASSERT_NE(filter, nullptr);
        ASSERT_EQ(ks::createPin(filter, 0, bda.antennaFormat(), nullptr, &antenna), STATUS_SUCCESS);
        ASSERT_EQ(ks::createPin(filter, 1, bda.inputFormat(), nullptr, &transport), STATUS_SUCCESS);
    }
    ULONG changeState() {
        MethodRequest r(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE);
        // A start value that is no change state, so an untouched buffer is not taken for an
        // answer.
        ULONG state = 0xFFFFFFFF;
        ks::Reply reply = ks::method(filter, &r.method, sizeof(KSMETHOD), &state, sizeof state);
        EXPECT_EQ(reply.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.information, sizeof state);
        return state;
    }
    // Hands back the reply unchecked, so a test can expect failures too. Asked for the change
    // state, it makes the size query, as it passes no buffer.
    ks::Reply changeMethod(ULONG id) {
        MethodRequest r(KSMETHODSETID_BdaChangeSync, id);
        return ks::method(filter, &r.method, sizeof(KSMETHOD), nullptr, 0);
    }

    BdaDescriptors bda;
    Seen seenRecord;
    // These three stay null until openGraph fills them, and BdaRig itself closes none of them.
    PKSFILTER filter = nullptr;
    PKSPIN antenna = nullptr;
    PKSPIN transport = nullptr;
};

}  // namespace bdafake
