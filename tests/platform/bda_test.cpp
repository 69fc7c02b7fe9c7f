// The BDA library and the requests an application sends a filter's handles:
// a small tuner-like BDA minidriver (an antenna and a transport pin, a tuner
// and a demodulator node joined between them) driven through property and
// method requests.
#include <kstub/automation.h>
#include <kstub/bdasup.h>

#include <cstring>
#include <functional>

#include "platform/ks_fake.h"

namespace {

using namespace ksfake;
namespace ks = kstub::ks;

constexpr GUID kTunerSet = {
    0x3C0F1A22, 0x5B6D, 0x4E7A, {0x91, 0x0B, 0x6A, 0x2E, 0x44, 0x17, 0xC3, 0x01}};
constexpr GUID kDemodSet = {
    0x3C0F1A22, 0x5B6D, 0x4E7A, {0x91, 0x0B, 0x6A, 0x2E, 0x44, 0x17, 0xC3, 0x02}};
constexpr GUID kUnknownSet = {
    0x3C0F1A22, 0x5B6D, 0x4E7A, {0x91, 0x0B, 0x6A, 0x2E, 0x44, 0x17, 0xC3, 0x03}};

constexpr LONG kTunerValue = 0x11223344;
constexpr LONG kDemodValue = 0x55667788;

// What the node handlers saw.
struct Seen {
    int calls = 0;
    ULONG inputLength = 0;
    ULONG outputLength = 0;
    ULONG informationOnEntry = 0;
    bool dataNull = false;
    uint8_t firstByte = 0;
    LONG setValue = 0;
};
Seen* seen = nullptr;

// Per call: what the handler answers beyond its write.
NTSTATUS handlerStatus = STATUS_SUCCESS;
LONG_PTR handlerInformation = -1;  // -1: leaves Information as it came

void note(PIRP irp, PVOID data) {
    const IO_STACK_LOCATION& sl = irp->Stack[int(irp->CurrentLocation)];
    ++seen->calls;
    seen->inputLength = sl.Parameters.DeviceIoControl.InputBufferLength;
    seen->outputLength = sl.Parameters.DeviceIoControl.OutputBufferLength;
    seen->informationOnEntry = ULONG(irp->IoStatus.Information);
    seen->dataNull = data == nullptr;
    seen->firstByte = data ? *static_cast<uint8_t*>(data) : 0;
}

NTSTATUS answer(PIRP irp) {
    if (handlerInformation >= 0) irp->IoStatus.Information = ULONG_PTR(handlerInformation);
    return handlerStatus;
}

NTSTATUS getTuner(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    note(irp, data);
    NTSTATUS status = BdaValidateNodeProperty(irp, request);
    if (!NT_SUCCESS(status)) return status;
    memcpy(data, &kTunerValue, sizeof kTunerValue);
    return answer(irp);
}

NTSTATUS setTuner(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    note(irp, data);
    NTSTATUS status = BdaValidateNodeProperty(irp, request);
    if (!NT_SUCCESS(status)) return status;
    memcpy(&seen->setValue, data, sizeof(LONG));
    return answer(irp);
}

// A get with MinData 0: it takes whatever buffer comes, also none.
NTSTATUS getAnySize(PIRP irp, PKSIDENTIFIER, PVOID data) {
    note(irp, data);
    return answer(irp);
}

NTSTATUS getDemod(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    note(irp, data);
    NTSTATUS status = BdaValidateNodeProperty(irp, request);
    if (!NT_SUCCESS(status)) return status;
    memcpy(data, &kDemodValue, sizeof kDemodValue);
    return answer(irp);
}

NTSTATUS startChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
    return BdaStartChanges(irp);
}
NTSTATUS checkChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
    return BdaCheckChanges(irp);
}
NTSTATUS commitChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
    return BdaCommitChanges(irp);
}
NTSTATUS getChangeState(PIRP irp, PKSIDENTIFIER, PVOID data) {
    BDA_CHANGE_STATE state = BDA_CHANGES_COMPLETE;
    NTSTATUS status = BdaGetChangeState(irp, &state);
    if (!NT_SUCCESS(status)) return status;
    if (data == nullptr) {
        irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_MORE_ENTRIES;
    }
    *static_cast<ULONG*>(data) = ULONG(state);
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}
NTSTATUS createTopology(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return BdaMethodCreateTopology(irp, request, data);
}

KSPROPERTY_ITEM propertyItem(ULONG id, PFNKSHANDLER get, ULONG minProperty, ULONG minData,
                             PFNKSHANDLER set) {
    KSPROPERTY_ITEM i{};
    i.PropertyId = id;
    i.GetPropertyHandler = get;
    i.MinProperty = minProperty;
    i.MinData = minData;
    i.SetPropertyHandler = set;
    return i;
}

KSMETHOD_ITEM methodItem(ULONG id, PFNKSHANDLER handler, ULONG minMethod, ULONG flags) {
    KSMETHOD_ITEM i{};
    i.MethodId = id;
    i.MethodHandler = handler;
    i.MinMethod = minMethod;
    i.Flags = flags;
    return i;
}

KSNODE_DESCRIPTOR node(const KSAUTOMATION_TABLE* table, const GUID* type) {
    KSNODE_DESCRIPTOR n{};
    n.AutomationTable = table;
    n.Type = type;
    return n;
}

NTSTATUS bdaFilterCreate(PKSFILTER filter, PIRP irp);

// The tuner-like filter: pin 0 antenna (in), pin 1 transport (out), node 0
// a tuner, node 1 a demodulator, joined at connection 1.
struct BdaDescriptors : Descriptors {
    KSPROPERTY_ITEM tunerItems[4]{};
    KSPROPERTY_ITEM demodItems[1]{};
    KSPROPERTY_SET tunerSets[1]{};
    KSPROPERTY_SET demodSets[1]{};
    KSAUTOMATION_TABLE tunerTable{};
    KSAUTOMATION_TABLE demodTable{};
    KSNODE_DESCRIPTOR nodes[2]{};
    KSTOPOLOGY_CONNECTION connections[3] = {
        {KSFILTER_NODE, 0, 0, 0}, {0, 1, 1, 0}, {1, 1, KSFILTER_NODE, 1}};
    KSMETHOD_ITEM changeItems[4]{};
    KSMETHOD_ITEM configItems[1]{};
    KSMETHOD_SET methodSets[2]{};
    KSAUTOMATION_TABLE filterTable{};
    KS_DATARANGE_BDA_ANTENNA antennaRange{};
    PKSDATARANGE antennaRanges[1];
    ULONG joints[1] = {1};
    BDA_PIN_PAIRING pairing{0, 1, 1, 1, 1, 1, 1, joints};
    BDA_FILTER_TEMPLATE filterTemplate{&filter, 1, &pairing};

    BdaDescriptors() {
        tunerItems[0] = propertyItem(0, getTuner, sizeof(KSP_NODE), sizeof(LONG), setTuner);
        tunerItems[1] = propertyItem(1, nullptr, sizeof(KSP_NODE), sizeof(LONG), nullptr);
        tunerItems[2] = propertyItem(2, getAnySize, sizeof(KSPROPERTY), 0, nullptr);
        tunerItems[3] = propertyItem(3, getTuner, sizeof(KSP_NODE), sizeof(LONG), nullptr);
        demodItems[0] = propertyItem(0, getDemod, sizeof(KSP_NODE), sizeof(LONG), nullptr);
        tunerSets[0] = {&kTunerSet, 4, tunerItems, 0, nullptr};
        demodSets[0] = {&kDemodSet, 1, demodItems, 0, nullptr};
        tunerTable.PropertySetsCount = 1;
        tunerTable.PropertyItemSize = sizeof(KSPROPERTY_ITEM);
        tunerTable.PropertySets = tunerSets;
        demodTable.PropertySetsCount = 1;
        demodTable.PropertyItemSize = sizeof(KSPROPERTY_ITEM);
        demodTable.PropertySets = demodSets;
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
        pins[0].PinDescriptor.DataRanges = antennaRanges;
        pins[0].PinDescriptor.Category = nullptr;
        pins[0].PinDescriptor.Name = nullptr;
        pins[0].IntersectHandler = nullptr;
        // Pin 1 the transport: the medium and the transport range.
        pins[1].PinDescriptor.MediumsCount = 1;
        pins[1].PinDescriptor.Mediums = &inputMedium;
        pins[1].PinDescriptor.DataRangesCount = 1;
        pins[1].PinDescriptor.DataRanges = inputRanges;
        pins[1].Flags = pins[0].Flags;
        pins[1].AllocatorFraming = nullptr;
        pins[1].IntersectHandler = nullptr;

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
    const KSDATAFORMAT* antennaFormat() const { return &antennaRange.DataRange; }
};

// The filter's create initialises it from the factory's template unless
// told not to.
bool initialiseFilters = true;
NTSTATUS bdaFilterCreate(PKSFILTER filter, PIRP irp) {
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

class BdaTest : public Rig {
protected:
    BdaTest() {
        seen = &seenRecord;
        handlerStatus = STATUS_SUCCESS;
        handlerInformation = -1;
        initialiseFilters = true;
    }
    ~BdaTest() override { seen = nullptr; }

    PKSFILTERFACTORY makeBdaFactory(int device = 0) {
        PKSFILTERFACTORY f = nullptr;
        EXPECT_EQ(BdaCreateFilterFactoryEx(devices[device]->ksDevice(), &bda.filter,
                                           &bda.filterTemplate, &f),
                  STATUS_SUCCESS);
        return f;
    }
    // An open filter with both pins.
    void openGraph() {
        filter = openFilter(makeBdaFactory());
        ASSERT_NE(filter, nullptr);
        ASSERT_EQ(ks::createPin(filter, 0, bda.antennaFormat(), nullptr, &antenna), STATUS_SUCCESS);
        ASSERT_EQ(ks::createPin(filter, 1, bda.inputFormat(), nullptr, &transport), STATUS_SUCCESS);
    }
    ULONG changeState() {
        MethodRequest r(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE);
        ULONG state = 0xFFFFFFFF;
        ks::Reply reply = ks::method(filter, &r.method, sizeof(KSMETHOD), &state, sizeof state);
        EXPECT_EQ(reply.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.information, sizeof state);
        return state;
    }
    ks::Reply changeMethod(ULONG id) {
        MethodRequest r(KSMETHODSETID_BdaChangeSync, id);
        return ks::method(filter, &r.method, sizeof(KSMETHOD), nullptr, 0);
    }

    BdaDescriptors bda;
    Seen seenRecord;
    PKSFILTER filter = nullptr;
    PKSPIN antenna = nullptr;
    PKSPIN transport = nullptr;
};

TEST_F(BdaTest, FactoryKeepsItsTemplateAndGoesAtTheStop) {
    PKSFILTERFACTORY factory = makeBdaFactory();
    EXPECT_EQ(ks::bdaFactoryTemplate(factory), &bda.filterTemplate);
    auto tuners = ks::factories(sys, KSCATEGORY_BDA_NETWORK_TUNER);
    ASSERT_EQ(tuners.size(), 1u);
    EXPECT_FALSE(tuners[0].cached);
    ASSERT_EQ(BdaFilterFactoryUpdateCacheData(factory, &bda.filter), STATUS_SUCCESS);
    tuners = ks::factories(sys, KSCATEGORY_BDA_NETWORK_TUNER);
    ASSERT_EQ(tuners[0].pins.size(), 2u);
    EXPECT_EQ(tuners[0].pins[1].mediums.size(), 1u);

    // The same reference on the device again is a name collision.
    PKSFILTERFACTORY again = nullptr;
    EXPECT_EQ(
        BdaCreateFilterFactoryEx(devices[0]->ksDevice(), &bda.filter, &bda.filterTemplate, &again),
        STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(again, nullptr);

    // A template whose joint is no connection of its descriptor is refused.
    ULONG badJoint = 3;
    BDA_PIN_PAIRING bad = bda.pairing;
    bad.pTopologyJoints = &badJoint;
    BDA_FILTER_TEMPLATE badTemplate{&bda.filter, 1, &bad};
    BdaDescriptors other;
    other.reference = kReferenceB;
    EXPECT_EQ(BdaCreateFilterFactoryEx(devices[0]->ksDevice(), &other.filter, &badTemplate, &again),
              STATUS_INVALID_PARAMETER);

    sys.stop(*devices[0]);
    EXPECT_TRUE(ks::factories(sys, KSCATEGORY_BDA_NETWORK_TUNER).empty());
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST_F(BdaTest, EachPinControlsTheNodesOnItsSideOfTheJoint) {
    openGraph();
    EXPECT_EQ(ks::bdaNodesOfPin(filter, 0), std::vector<ULONG>{0});
    EXPECT_EQ(ks::bdaNodesOfPin(filter, 1), std::vector<ULONG>{1});
    // Without a joint one pin controls the whole path.
    ks::closeFilter(filter);
    BdaDescriptors second;
    second.reference = kReferenceB;
    second.pairing.ulcTopologyJoints = 0;
    PKSFILTERFACTORY f = nullptr;
    ASSERT_EQ(BdaCreateFilterFactoryEx(devices[0]->ksDevice(), &second.filter,
                                       &second.filterTemplate, &f),
              STATUS_SUCCESS);
    PKSFILTER whole = openFilter(f);
    EXPECT_EQ(ks::bdaNodesOfPin(whole, 0), (std::vector<ULONG>{0, 1}));
    EXPECT_EQ(ks::bdaNodesOfPin(whole, 1), (std::vector<ULONG>{0, 1}));
    ks::closeFilter(whole);
}

TEST_F(BdaTest, PropertyRequestsFindTheirItemAndAreCheckedBeforeTheHandler) {
    openGraph();
    const ULONG GET = KSPROPERTY_TYPE_GET, SET = KSPROPERTY_TYPE_SET,
                TOPO = KSPROPERTY_TYPE_TOPOLOGY;
    enum Handle { Filter, Antenna, Transport };
    struct Case {
        const char* name;
        Handle handle;
        GUID set;
        ULONG id, flags, node;
        ULONG requestSize, dataSize;
        NTSTATUS status;
        ULONG information;
        bool handlerRuns;
        LONG value;  // the first four bytes back, when information covers them
    } cases[] = {
        {"tuner get on the antenna pin", Antenna, kTunerSet, 0, GET, 0, 32, 4, STATUS_SUCCESS, 4,
         true, kTunerValue},
        {"a 24-byte head carries no node: its item asks 32", Antenna, kTunerSet, 0, GET, 0, 24, 4,
         STATUS_INVALID_BUFFER_SIZE, 0, false, 0},
        {"demodulator get on the transport pin", Transport, kDemodSet, 0, GET, 0, 32, 4,
         STATUS_SUCCESS, 4, true, kDemodValue},
        {"the tuner's set is not on the transport pin", Transport, kTunerSet, 0, GET, 0, 32, 4,
         STATUS_NOT_FOUND, 0, false, 0},
        {"the demodulator's set is not on the antenna pin", Antenna, kDemodSet, 0, GET, 0, 32, 4,
         STATUS_NOT_FOUND, 0, false, 0},
        {"a topology request names the other side's node", Antenna, kDemodSet, 0, GET | TOPO, 1, 32,
         4, STATUS_INVALID_DEVICE_REQUEST, 0, true, 0},
        {"a topology request names its own node", Antenna, kTunerSet, 0, GET | TOPO, 0, 32, 4,
         STATUS_SUCCESS, 4, true, kTunerValue},
        {"a topology request names no node", Antenna, kTunerSet, 0, GET | TOPO, 2, 32, 4,
         STATUS_NOT_FOUND, 0, false, 0},
        {"a topology request shorter than a node request", Antenna, kTunerSet, 0, GET | TOPO, 0, 24,
         4, STATUS_INVALID_BUFFER_SIZE, 0, false, 0},
        {"no such set", Antenna, kUnknownSet, 0, GET, 0, 32, 4, STATUS_NOT_FOUND, 0, false, 0},
        {"no such id", Antenna, kTunerSet, 9, GET, 0, 32, 4, STATUS_NOT_FOUND, 0, false, 0},
        {"an item listed without handlers", Antenna, kTunerSet, 1, GET, 0, 32, 4, STATUS_NOT_FOUND,
         0, false, 0},
        {"a set on a get-only item", Antenna, kTunerSet, 3, SET, 0, 32, 4, STATUS_NOT_FOUND, 0,
         false, 0},
        {"no direction", Antenna, kTunerSet, 0, 0, 0, 32, 4, STATUS_INVALID_PARAMETER, 0, false, 0},
        {"no data is a size query", Antenna, kTunerSet, 0, GET, 0, 32, 0, STATUS_BUFFER_OVERFLOW, 4,
         false, 0},
        {"data shorter than the item's", Antenna, kTunerSet, 0, GET, 0, 32, 3,
         STATUS_BUFFER_TOO_SMALL, 0, false, 0},
        {"a larger buffer: Information is its length", Antenna, kTunerSet, 0, GET, 0, 32, 8,
         STATUS_SUCCESS, 8, true, kTunerValue},
        {"a node item on the filter's handle", Filter, kTunerSet, 0, GET | TOPO, 0, 32, 4,
         STATUS_INVALID_DEVICE_REQUEST, 0, true, 0},
        {"the filter's own table has no property sets", Filter, kTunerSet, 0, GET, 0, 32, 4,
         STATUS_NOT_FOUND, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seenRecord = Seen{};
        void* handle = c.handle == Filter    ? static_cast<void*>(filter)
                       : c.handle == Antenna ? static_cast<void*>(antenna)
                                             : static_cast<void*>(transport);
        uint8_t request[40] = {};
        NodeRequest r(c.set, c.id, c.flags, c.node);
        memcpy(request, &r.node, sizeof r.node);
        uint8_t data[8];
        memset(data, 0x00, sizeof data);
        ks::Reply reply =
            ks::property(handle, request, c.requestSize, c.dataSize ? data : nullptr, c.dataSize);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.information, c.information);
        EXPECT_EQ(seenRecord.calls, c.handlerRuns ? 1 : 0);
        if (c.handlerRuns) {
            EXPECT_EQ(seenRecord.inputLength, c.requestSize);
            EXPECT_EQ(seenRecord.outputLength, c.dataSize);
            EXPECT_EQ(seenRecord.informationOnEntry, c.dataSize);
        }
        if (c.value != 0) {
            LONG value;
            memcpy(&value, data, sizeof value);
            EXPECT_EQ(value, c.value);
        }
        if (c.information == 8) {
            // Bytes the handler never wrote come back as the platform's
            // poison, never as the caller's.
            for (int i = 4; i < 8; ++i) EXPECT_NE(data[i], 0x00) << i;
        }
        if (!NT_SUCCESS(c.status) && c.status != STATUS_BUFFER_OVERFLOW) {
            for (uint8_t b : data) EXPECT_EQ(b, 0x00);
        }
    }
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST_F(BdaTest, WhatComesBackFollowsTheHandlersInformationAndStatus) {
    openGraph();
    struct Case {
        const char* name;
        ULONG id;
        ULONG dataSize;
        NTSTATUS handlerReturns;
        LONG_PTR handlerSets;
        NTSTATUS status;
        ULONG information;
        int bytesBack;  // of the handler's, from the start
    } cases[] = {
        {"Information cut to two bytes", 0, 4, STATUS_SUCCESS, 2, STATUS_SUCCESS, 2, 2},
        {"a failing handler sends nothing back", 0, 4, STATUS_UNSUCCESSFUL, -1, STATUS_UNSUCCESSFUL,
         0, 0},
        {"a warning with its size sends what fits", 0, 4, STATUS_BUFFER_OVERFLOW, 16,
         STATUS_BUFFER_OVERFLOW, 16, 4},
        {"MinData 0 and no buffer: NULL data", 2, 0, STATUS_MORE_ENTRIES, 4, STATUS_MORE_ENTRIES, 4,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seenRecord = Seen{};
        handlerStatus = c.handlerReturns;
        handlerInformation = c.handlerSets;
        NodeRequest r(kTunerSet, c.id, KSPROPERTY_TYPE_GET);
        uint8_t data[4] = {0, 0, 0, 0};
        ks::Reply reply =
            ks::property(antenna, &r.node, sizeof r.node, c.dataSize ? data : nullptr, c.dataSize);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.information, c.information);
        EXPECT_EQ(seenRecord.dataNull, c.dataSize == 0);
        uint8_t expected[4];
        memcpy(expected, &kTunerValue, 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(data[i], i < c.bytesBack ? expected[i] : 0) << i;
    }
}

TEST_F(BdaTest, ASetHandsTheHandlerACopyOfTheCallersValue) {
    openGraph();
    NodeRequest r(kTunerSet, 0, KSPROPERTY_TYPE_SET);
    LONG value = -123456;
    ks::Reply reply = ks::property(antenna, &r.node, sizeof r.node, &value, sizeof value);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.information, 0u);
    EXPECT_EQ(seenRecord.setValue, value);
    EXPECT_EQ(seenRecord.informationOnEntry, 0u);
}

TEST_F(BdaTest, ChangeProtocolAndTopologyThroughTheFiltersMethods) {
    openGraph();
    EXPECT_EQ(changeState(), ULONG(BDA_CHANGES_COMPLETE));

    struct Topology {
        const char* name;
        ULONG requestSize, in, out;
        NTSTATUS status;
    } topologies[] = {
        {"the template's pair", 32, 0, 1, STATUS_SUCCESS},
        {"a pair the template does not have", 32, 1, 0, STATUS_INVALID_PARAMETER},
        {"no pin ids", 24, 0, 1, STATUS_INVALID_BUFFER_SIZE},
    };
    for (const Topology& t : topologies) {
        SCOPED_TRACE(t.name);
        MethodRequest r(KSMETHODSETID_BdaDeviceConfiguration, KSMETHOD_BDA_CREATE_TOPOLOGY, t.in,
                        t.out);
        EXPECT_EQ(ks::method(filter, &r, t.requestSize, nullptr, 0).status, t.status);
    }
    ks::BdaFilterInfo info = ks::bdaFilter(filter);
    ASSERT_EQ(info.topologiesCreated.size(), 1u);
    EXPECT_EQ(info.topologiesCreated[0], std::make_pair(ULONG(0), ULONG(1)));
    EXPECT_EQ(changeState(), ULONG(BDA_CHANGES_PENDING));

    // Start begins a new set of changes; a pin is a change until the commit.
    EXPECT_EQ(changeMethod(KSMETHOD_BDA_START_CHANGES).status, STATUS_SUCCESS);
    EXPECT_EQ(changeState(), ULONG(BDA_CHANGES_COMPLETE));
    ULONG pinId = 99;
    EXPECT_EQ(BdaCreatePin(filter, 1, &pinId), STATUS_SUCCESS);
    EXPECT_EQ(pinId, 1u);
    EXPECT_EQ(BdaCreatePin(filter, 2, &pinId), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(changeState(), ULONG(BDA_CHANGES_PENDING));
    EXPECT_EQ(changeMethod(KSMETHOD_BDA_CHECK_CHANGES).status, STATUS_SUCCESS);
    EXPECT_EQ(changeState(), ULONG(BDA_CHANGES_PENDING));
    EXPECT_EQ(changeMethod(KSMETHOD_BDA_COMMIT_CHANGES).status, STATUS_SUCCESS);
    EXPECT_EQ(changeState(), ULONG(BDA_CHANGES_COMPLETE));
    EXPECT_EQ(BdaDeletePin(filter, &pinId), STATUS_SUCCESS);
    EXPECT_EQ(BdaDeletePin(filter, &pinId), STATUS_INVALID_PARAMETER);

    // A READ method without a buffer: the handler sees none and its count
    // comes back with nothing written.
    MethodRequest r(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE);
    ks::Reply reply = ks::method(filter, &r.method, sizeof(KSMETHOD), nullptr, 0);
    EXPECT_EQ(reply.status, STATUS_MORE_ENTRIES);
    EXPECT_EQ(reply.information, 4u);

    // The method sets are the filter's, not its pins'.
    EXPECT_EQ(ks::method(antenna, &r.method, sizeof(KSMETHOD), nullptr, 0).status,
              STATUS_NOT_FOUND);
    MethodRequest other(KSMETHODSETID_BdaDeviceConfiguration, KSMETHOD_BDA_CREATE_PIN_FACTORY);
    EXPECT_EQ(ks::method(filter, &other, sizeof other, nullptr, 0).status, STATUS_NOT_FOUND);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST_F(BdaTest, TheLibraryRefusesAFilterItDidNotInitialise) {
    initialiseFilters = false;
    openGraph();
    EXPECT_FALSE(ks::bdaFilter(filter).initialised);
    for (ULONG id :
         {KSMETHOD_BDA_START_CHANGES, KSMETHOD_BDA_CHECK_CHANGES, KSMETHOD_BDA_COMMIT_CHANGES}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(changeMethod(id).status, STATUS_INVALID_DEVICE_STATE);
    }
    MethodRequest r(KSMETHODSETID_BdaDeviceConfiguration, KSMETHOD_BDA_CREATE_TOPOLOGY, 0, 1);
    EXPECT_EQ(ks::method(filter, &r, sizeof r, nullptr, 0).status, STATUS_INVALID_DEVICE_STATE);
    ULONG pinId = 0;
    EXPECT_EQ(BdaCreatePin(filter, 0, &pinId), STATUS_INVALID_DEVICE_STATE);
    // Node handlers refuse too: their validation needs a BDA filter.
    NodeRequest get(kTunerSet, 0, KSPROPERTY_TYPE_GET);
    LONG value = 0;
    EXPECT_EQ(ks::property(antenna, &get.node, sizeof get.node, &value, sizeof value).status,
              STATUS_NOT_FOUND);
}

TEST_F(BdaTest, NodeValidationFollowsThePinAndTheTopologyFlag) {
    openGraph();
    struct Case {
        const char* name;
        bool onPin;  // else on the filter's handle
        bool antennaPin;
        ULONG flags, node, inputLength;
        NTSTATUS status;
    } cases[] = {
        {"a record where the node id goes", true, true, KSPROPERTY_TYPE_GET, 3, 32, STATUS_SUCCESS},
        {"the antenna pin's node", true, true, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, 0,
         32, STATUS_SUCCESS},
        {"the transport pin's node", true, false, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, 1,
         32, STATUS_SUCCESS},
        {"the other pin's node", true, false, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, 0, 32,
         STATUS_INVALID_DEVICE_REQUEST},
        {"a node the filter does not have", true, true,
         KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY, 7, 32, STATUS_INVALID_DEVICE_REQUEST},
        {"shorter than a node request", true, true, KSPROPERTY_TYPE_GET, 0, 31,
         STATUS_INVALID_PARAMETER},
        {"not through a pin", false, true, KSPROPERTY_TYPE_GET, 0, 32,
         STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IRP irp;
        ks::prepareIrp(irp,
                       c.onPin ? (c.antennaPin ? static_cast<void*>(antenna) : transport)
                               : static_cast<void*>(filter),
                       IRP_MJ_DEVICE_CONTROL);
        irp.Stack[int(irp.CurrentLocation)].Parameters.DeviceIoControl.InputBufferLength =
            c.inputLength;
        NodeRequest r(kTunerSet, 0, c.flags, c.node);
        EXPECT_EQ(BdaValidateNodeProperty(&irp, &r.node.Property), c.status);
    }
}

TEST_F(BdaTest, EveryLibraryCallFailsWhenThePlanSays) {
    openGraph();
    struct Case {
        const char* api;
        std::function<NTSTATUS()> call;
    };
    IRP irp;
    ks::prepareIrp(irp, filter, IRP_MJ_DEVICE_CONTROL);
    BDA_CHANGE_STATE state;
    ULONG pinId;
    BdaDescriptors other;
    other.reference = kReferenceB;
    PKSFILTERFACTORY factory = nullptr;
    Case cases[] = {
        {"BdaCreateFilterFactoryEx",
         [&] {
             return BdaCreateFilterFactoryEx(devices[0]->ksDevice(), &other.filter,
                                             &other.filterTemplate, &factory);
         }},
        {"BdaFilterFactoryUpdateCacheData",
         [&] { return BdaFilterFactoryUpdateCacheData(ks::factories(sys)[0].factory, nullptr); }},
        {"BdaInitFilter", [&] { return BdaInitFilter(filter, &bda.filterTemplate); }},
        {"BdaCreatePin", [&] { return BdaCreatePin(filter, 0, &pinId); }},
        {"BdaCreateTopology", [&] { return BdaCreateTopology(filter, 0, 1); }},
        {"BdaStartChanges", [&] { return BdaStartChanges(&irp); }},
        {"BdaCheckChanges", [&] { return BdaCheckChanges(&irp); }},
        {"BdaCommitChanges", [&] { return BdaCommitChanges(&irp); }},
        {"BdaGetChangeState", [&] { return BdaGetChangeState(&irp, &state); }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.api);
        sys.faults().failNth(c.api, 1);
        EXPECT_EQ(c.call(), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(c.call(), STATUS_SUCCESS);
        sys.faults().clear();
    }
    // A failed factory creation leaves no factory behind, and the library's
    // own factory call is not the driver's KsCreateFilterFactory.
    EXPECT_EQ(sys.faults().calls("KsCreateFilterFactory"), 0);
}

TEST_F(BdaTest, AFilterWhoseInitFailsIsNotOpened) {
    PKSFILTERFACTORY factory = makeBdaFactory();
    sys.faults().failNth("BdaInitFilter", 1);
    PKSFILTER f = nullptr;
    EXPECT_EQ(ks::openFilter(factory, &f), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(ks::liveFilters(sys), 0);
    EXPECT_EQ(live(kContextTag), 0u);
}

TEST_F(BdaTest, RegistrationsRecordTheirPinsMediums) {
    BOOL directions[2] = {FALSE, TRUE};
    KSPIN_MEDIUM mediums[2] = {};
    mediums[1].Set = kMedium;
    mediums[1].Id = 0x1234;
    EXPECT_EQ(KsRegisterFilterWithNoKSPins(devices[0]->pdo(), &KSCATEGORY_BDA_NETWORK_TUNER, 2,
                                           directions, mediums, nullptr),
              STATUS_SUCCESS);
    // The same pins again replace the record; another medium is another.
    EXPECT_EQ(KsRegisterFilterWithNoKSPins(devices[0]->pdo(), &KSCATEGORY_BDA_NETWORK_TUNER, 2,
                                           directions, mediums, nullptr),
              STATUS_SUCCESS);
    mediums[1].Id = 0x5678;
    EXPECT_EQ(KsRegisterFilterWithNoKSPins(devices[1]->pdo(), &KSCATEGORY_BDA_NETWORK_TUNER, 2,
                                           directions, mediums, nullptr),
              STATUS_SUCCESS);
    auto list = ks::registrations(sys);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].device, devices[0]);
    EXPECT_EQ(list[0].interfaceClass, KSCATEGORY_BDA_NETWORK_TUNER);
    ASSERT_EQ(list[0].pins.size(), 2u);
    EXPECT_FALSE(list[0].pins[0].output);
    EXPECT_EQ(list[0].pins[0].medium.Set, GUID_NULL);
    EXPECT_TRUE(list[0].pins[1].output);
    EXPECT_EQ(list[0].pins[1].medium.Set, kMedium);
    EXPECT_EQ(list[0].pins[1].medium.Id, 0x1234u);
    EXPECT_EQ(list[1].pins[1].medium.Id, 0x5678u);
    EXPECT_FALSE(list[1].pins[1].hasCategory);

    sys.faults().failNth("KsRegisterFilterWithNoKSPins", 1);
    EXPECT_EQ(KsRegisterFilterWithNoKSPins(devices[0]->pdo(), &KSCATEGORY_BDA_NETWORK_TUNER, 2,
                                           directions, mediums, nullptr),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ks::registrations(sys).size(), 2u);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();

    // The registration belongs to the physical device object.
    EXPECT_EQ(KsRegisterFilterWithNoKSPins(devices[0]->fdo(), &KSCATEGORY_BDA_NETWORK_TUNER, 2,
                                           directions, mediums, nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sys.verifier().take().size(), 1u);
}

}  // namespace
