// The BDA library and the requests an application sends a filter's handles,
// against the small BDA minidriver of bda_fake.h.
#include <functional>

#include "platform/bda_fake.h"

namespace {

using namespace bdafake;
namespace ks = kstub::ks;

// The fixture adds nothing to BdaRig, which supplies the system, the devices, the descriptors in
// bda and the filter, antenna and transport handles. Tests that send requests call openGraph
// before they use those handles. Those that look at creation itself start from makeBdaFactory, or
// call the library directly. Settings that shape how a filter is created have to be made before
// either call.
class BdaTest : public BdaRig {};

// Follows one factory from its creation to the stop of its device. The template is compared by
// address, so the factory refers to the caller's structure and not to a copy, and that structure
// has to stay in place while the factory uses it.
TEST_F(BdaTest, FactoryKeepsItsTemplateAndGoesAtTheStop) {
    PKSFILTERFACTORY factory = makeBdaFactory();
    EXPECT_EQ(ks::bdaFactoryTemplate(factory), &bda.filterTemplate);
    // Creation alone already lists the factory under the tuner category, but with cached still
    // false. The pin data is looked at after the update call below, on a listing fetched anew.
    auto tuners = ks::factories(sys, KSCATEGORY_BDA_NETWORK_TUNER);
    ASSERT_EQ(tuners.size(), 1u);
    EXPECT_FALSE(tuners[0].cached);
    ASSERT_EQ(BdaFilterFactoryUpdateCacheData(factory, &bda.filter), STATUS_SUCCESS);
    tuners = ks::factories(sys, KSCATEGORY_BDA_NETWORK_TUNER);
    // An ASSERT and not an EXPECT, because the next line indexes pins[1] and must not run on a
    // shorter list.
    ASSERT_EQ(tuners[0].pins.size(), 2u);
    EXPECT_EQ(tuners[0].pins[1].mediums.size(), 1u);

    // The same reference on the device again is a name collision.
    PKSFILTERFACTORY again = nullptr;
    EXPECT_EQ(
        BdaCreateFilterFactoryEx(devices[0]->ksDevice(), &bda.filter, &bda.filterTemplate, &again),
        STATUS_OBJECT_NAME_COLLISION);
    // The pointer was null before the call, so this shows that a refused creation hands out no
    // factory.
    EXPECT_EQ(again, nullptr);

    // A template whose joint is no connection of its descriptor is refused.
    ULONG badJoint = 3;
    // A copy of the rig's pairing in which the joint pointer alone is replaced. The rig's own
    // template keeps its valid joint for the factory that is still alive.
    BDA_PIN_PAIRING bad = bda.pairing;
    bad.pTopologyJoints = &badJoint;
    BDA_FILTER_TEMPLATE badTemplate{&bda.filter, 1, &bad};
    // A different reference string rules out the name collision seen above, so the refusal can
    // come only from the template and not from the name.
    BdaDescriptors other;
    other.reference = kReferenceB;
    EXPECT_EQ(BdaCreateFilterFactoryEx(devices[0]->ksDevice(), &other.filter, &badTemplate, &again),
              STATUS_INVALID_PARAMETER);

    // The stop comes last because it takes the factory's interface away, which the empty listing
    // shows. The verifier is read after it so that findings from the teardown count as well.
    sys.stop(*devices[0]);
    EXPECT_TRUE(ks::factories(sys, KSCATEGORY_BDA_NETWORK_TUNER).empty());
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

// The joint splits the path between the two nodes: pin 0 controls node 0 and pin 1 controls node
// 1. The second half of the test removes the joint and expects both nodes on both pins.
TEST_F(BdaTest, EachPinControlsTheNodesOnItsSideOfTheJoint) {
    openGraph();
    EXPECT_EQ(ks::bdaNodesOfPin(filter, 0), std::vector<ULONG>{0});
    EXPECT_EQ(ks::bdaNodesOfPin(filter, 1), std::vector<ULONG>{1});
    // Without a joint one pin controls the whole path.
    ks::closeFilter(filter);
    BdaDescriptors second;
    second.reference = kReferenceB;
    // With a joint count of 0 nothing divides the path, whatever the joint pointer holds. Pin 0
    // and pin 1 then both report nodes 0 and 1.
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

// Each row sends one property request and states how far it gets. Rows with handlerRuns false are
// turned away while the item is looked up or its sizes are checked. Rows that end in
// STATUS_INVALID_DEVICE_REQUEST do reach the handler, and the refusal is the handler's answer.
TEST_F(BdaTest, PropertyRequestsFindTheirItemAndAreCheckedBeforeTheHandler) {
    openGraph();
    // The topology flag changes where the item is looked up. Without it the pin's own sets are
    // searched, so the demodulator's set is not found on the antenna pin. With it the node id
    // selects the sets, so the same request for node 1 gets as far as the handler, which then
    // refuses it because that pin does not control node 1.
    const ULONG GET = KSPROPERTY_TYPE_GET, SET = KSPROPERTY_TYPE_SET,
                TOPO = KSPROPERTY_TYPE_TOPOLOGY;
    enum Handle { Filter, Antenna, Transport };
    struct Case {
        const char* name;
        Handle handle;
        GUID set;
        ULONG id, flags, node;
        // These are the lengths passed with the request, not the sizes of the arrays below. A node
        // request takes 32 bytes: the 24-byte property head, then the node id and padding. A row
        // with 24 therefore ends before the node id.
        ULONG requestSize, dataSize;
        NTSTATUS status;
        // The byte count reported with the status. A size query shows that it need not mean copied
        // data: it returns STATUS_BUFFER_OVERFLOW with 4, the length the item needs, and no
        // handler runs.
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
        // Cleared for each row, since calls is compared with 0 or 1 and would otherwise add up
        // over the table.
        seenRecord = Seen{};
        void* handle = c.handle == Filter    ? static_cast<void*>(filter)
                       : c.handle == Antenna ? static_cast<void*>(antenna)
                                             : static_cast<void*>(transport);
        // Forty bytes leave room beyond the 32 of a node request. The request is copied in whole,
        // and requestSize alone decides how much of it is presented.
        uint8_t request[40] = {};
        NodeRequest r(c.set, c.id, c.flags, c.node);
        memcpy(request, &r.node, sizeof r.node);
        uint8_t data[8];
        // Zero marks a byte as untouched. The checks below rely on it to tell what was copied back
        // from what was left alone.
        memset(data, 0x00, sizeof data);
        // A row without data passes a null pointer as well as length 0, which is the form of a
        // size query.
        ks::Reply reply =
            ks::property(handle, request, c.requestSize, c.dataSize ? data : nullptr, c.dataSize);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.information, c.information);
        EXPECT_EQ(seenRecord.calls, c.handlerRuns ? 1 : 0);
        if (c.handlerRuns) {
            EXPECT_EQ(seenRecord.inputLength, c.requestSize);
            EXPECT_EQ(seenRecord.outputLength, c.dataSize);
            // On a get, Information already holds the data length when the handler is entered. The
            // row with an 8-byte buffer also ends with 8, although the value itself takes up four
            // bytes.
            EXPECT_EQ(seenRecord.informationOnEntry, c.dataSize);
        }
        // Zero stands for a row that expects no value, so the comparison works only while the
        // expected tuner and demodulator values are not zero themselves.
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
        // STATUS_BUFFER_OVERFLOW is a warning, yet NT_SUCCESS is false for it, so it has to be
        // excluded by name. Warnings may carry data back, as the next test shows. After an error
        // status the caller's bytes must be unchanged.
        if (!NT_SUCCESS(c.status) && c.status != STATUS_BUFFER_OVERFLOW) {
            for (uint8_t b : data) EXPECT_EQ(b, 0x00);
        }
    }
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

// Here the handler is told what to return, and the rows show how its status and Information decide
// the number of bytes that reach the caller. With Information 16 and a 4-byte buffer, 16 is
// reported but 4 bytes are copied. With Information 2, two bytes are copied and the rest of the
// buffer stays as it was.
TEST_F(BdaTest, WhatComesBackFollowsTheHandlersInformationAndStatus) {
    openGraph();
    struct Case {
        const char* name;
        ULONG id;
        // Zero also means a null data pointer. Item 2 accepts that and its handler runs, whereas
        // item 0 answers the same request as a size query without reaching its handler.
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
        // Both values have to be in place before the request is sent, because the handler runs
        // during the call and uses them there.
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
        // The value is compared byte by byte so that a partial copy can be checked. With bytesBack
        // 2, bytes 0 and 1 must match the value and bytes 2 and 3 must still be zero.
        memcpy(expected, &kTunerValue, 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(data[i], i < c.bytesBack ? expected[i] : 0) << i;
    }
}

TEST_F(BdaTest, ASetHandsTheHandlerACopyOfTheCallersValue) {
    openGraph();
    NodeRequest r(kTunerSet, 0, KSPROPERTY_TYPE_SET);
    // In memory this is 0xFFFE1DC0, four different bytes, so a value that was cut short or shifted
    // would not compare equal.
    LONG value = -123456;
    ks::Reply reply = ks::property(antenna, &r.node, sizeof r.node, &value, sizeof value);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    // A set moves data only towards the handler, so Information is 0 both on entry and in the
    // reply, unlike a get, where it starts at the buffer's length.
    EXPECT_EQ(reply.information, 0u);
    EXPECT_EQ(seenRecord.setValue, value);
    EXPECT_EQ(seenRecord.informationOnEntry, 0u);
}

// Walks one filter through the change states in order. It starts complete, becomes pending with a
// topology, is complete again after the start call, pending with a new pin, still pending after
// the check, and complete after the commit. Each step relies on the state left by the one before
// it, so the calls cannot be reordered.
TEST_F(BdaTest, ChangeProtocolAndTopologyThroughTheFiltersMethods) {
    openGraph();
    // Read before any change is made, so that the pending state further down can be put down to
    // the topology request.
    EXPECT_EQ(changeState(), ULONG(BDA_CHANGES_COMPLETE));

    struct Topology {
        const char* name;
        // The pair is ordered: 0 to 1 is in the template, while 1 to 0 is refused. A request of 24
        // bytes ends before the two pin ids and fails on its size.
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
    // Three requests were sent but one pair is recorded, so the two refused ones left no trace.
    ASSERT_EQ(info.topologiesCreated.size(), 1u);
    EXPECT_EQ(info.topologiesCreated[0], std::make_pair(ULONG(0), ULONG(1)));
    EXPECT_EQ(changeState(), ULONG(BDA_CHANGES_PENDING));

    // Start begins a new set of changes; a pin is a change until the commit.
    EXPECT_EQ(changeMethod(KSMETHOD_BDA_START_CHANGES).status, STATUS_SUCCESS);
    // The topology made the state pending, and starting a new set of changes takes that mark away
    // without a commit.
    EXPECT_EQ(changeState(), ULONG(BDA_CHANGES_COMPLETE));
    // 99 is not a pin of this filter, so the 1 found afterwards must have been written by the
    // call.
    ULONG pinId = 99;
    EXPECT_EQ(BdaCreatePin(filter, 1, &pinId), STATUS_SUCCESS);
    EXPECT_EQ(pinId, 1u);
    // The template has pins 0 and 1, which makes 2 the first id out of range. The same variable is
    // read again by the deletions below.
    EXPECT_EQ(BdaCreatePin(filter, 2, &pinId), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(changeState(), ULONG(BDA_CHANGES_PENDING));
    // Checking succeeds but applies nothing, so the state must stay pending until the commit.
    EXPECT_EQ(changeMethod(KSMETHOD_BDA_CHECK_CHANGES).status, STATUS_SUCCESS);
    EXPECT_EQ(changeState(), ULONG(BDA_CHANGES_PENDING));
    EXPECT_EQ(changeMethod(KSMETHOD_BDA_COMMIT_CHANGES).status, STATUS_SUCCESS);
    EXPECT_EQ(changeState(), ULONG(BDA_CHANGES_COMPLETE));
    // The commit does not stop the pin from being deleted. The second deletion fails because the
    // id no longer names a created pin.
    EXPECT_EQ(BdaDeletePin(filter, &pinId), STATUS_SUCCESS);
    EXPECT_EQ(BdaDeletePin(filter, &pinId), STATUS_INVALID_PARAMETER);

    // A READ method without a buffer: the handler sees none and its count
    // comes back with nothing written.
    MethodRequest r(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE);
    // The plain KSMETHOD length is enough here, since reading the state takes no pin ids.
    ks::Reply reply = ks::method(filter, &r.method, sizeof(KSMETHOD), nullptr, 0);
    EXPECT_EQ(reply.status, STATUS_MORE_ENTRIES);
    EXPECT_EQ(reply.information, 4u);

    // The method sets are the filter's, not its pins'.
    EXPECT_EQ(ks::method(antenna, &r.method, sizeof(KSMETHOD), nullptr, 0).status,
              STATUS_NOT_FOUND);
    // The filter does have this method set, but its table does not list this id. The result is the
    // same STATUS_NOT_FOUND as for the pin above, where the whole set is absent.
    MethodRequest other(KSMETHODSETID_BdaDeviceConfiguration, KSMETHOD_BDA_CREATE_PIN_FACTORY);
    EXPECT_EQ(ks::method(filter, &other, sizeof other, nullptr, 0).status, STATUS_NOT_FOUND);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST_F(BdaTest, TheLibraryRefusesAFilterItDidNotInitialise) {
    // Has to be set before openGraph, because the choice takes effect while the filter is being
    // created.
    initialiseFilters = false;
    openGraph();
    EXPECT_FALSE(ks::bdaFilter(filter).initialised);
    // STATUS_INVALID_DEVICE_STATE, and not STATUS_NOT_FOUND, shows that the methods are still
    // found and that the refusal comes from the filter's state.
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

// Calls the validation directly with a prepared IRP instead of sending a request. That way it can
// be given lengths such as 31, which the size check of a dispatched request would stop earlier.
TEST_F(BdaTest, NodeValidationFollowsThePinAndTheTopologyFlag) {
    openGraph();
    struct Case {
        const char* name;
        bool onPin;  // else on the filter's handle
        bool antennaPin;
        // Without the topology flag the node field is not examined, so 3 passes although the
        // filter has nodes 0 and 1 only. With the flag the node must be one the pin controls: the
        // transport pin accepts 1 and refuses 0.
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
        // The IRP must be prepared first, because CurrentLocation selects the stack location
        // written here. The validation takes the request's length from this field, not from the
        // structure passed to it.
        irp.Stack[int(irp.CurrentLocation)].Parameters.DeviceIoControl.InputBufferLength =
            c.inputLength;
        NodeRequest r(kTunerSet, 0, c.flags, c.node);
        EXPECT_EQ(BdaValidateNodeProperty(&irp, &r.node.Property), c.status);
    }
}

// Each call is made twice in a row: the first fails by plan and the second must succeed with the
// same arguments. This also shows that the failure left nothing in the way. A factory registered
// by the failed creation, for instance, would turn the retry into a name collision.
TEST_F(BdaTest, EveryLibraryCallFailsWhenThePlanSays) {
    openGraph();
    struct Case {
        const char* api;
        std::function<NTSTATUS()> call;
    };
    // One IRP aimed at the filter serves the four change calls in the table, which find their
    // filter through it.
    IRP irp;
    ks::prepareIrp(irp, filter, IRP_MJ_DEVICE_CONTROL);
    BDA_CHANGE_STATE state;
    ULONG pinId;
    BdaDescriptors other;
    // The rig's factory already holds the first reference on this device, so the creation below
    // needs another name to succeed.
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
        // Ends this row's rule, so that the next row starts from a plan holding nothing but its
        // own.
        sys.faults().clear();
    }
    // A failed factory creation leaves no factory behind, and the library's
    // own factory call is not the driver's KsCreateFilterFactory.
    EXPECT_EQ(sys.faults().calls("KsCreateFilterFactory"), 0);
}

// The library's initialisation runs while the filter is being opened, and its failure becomes the
// result of the open. The caller gets no handle, no filter stays alive, and no allocation remains
// under the context tag.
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
    // The two arrays run in parallel with one entry per pin: pin 0 is an input with a zeroed
    // medium, and pin 1 is an output whose medium is filled in below.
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
    // Three calls succeeded but two records exist, because the second call replaced the first. The
    // records are in the order they were made, which the indexes below depend on.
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
    // The calls pass null for the category list, so the pins are recorded as having no category.
    EXPECT_FALSE(list[1].pins[1].hasCategory);

    sys.faults().failNth("KsRegisterFilterWithNoKSPins", 1);
    EXPECT_EQ(KsRegisterFilterWithNoKSPins(devices[0]->pdo(), &KSCATEGORY_BDA_NETWORK_TUNER, 2,
                                           directions, mediums, nullptr),
              STATUS_INSUFFICIENT_RESOURCES);
    // The failed call neither adds a record nor removes one.
    EXPECT_EQ(ks::registrations(sys).size(), 2u);
    // Checked before the next call, which is expected to produce a finding of its own.
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();

    // The registration belongs to the physical device object.
    EXPECT_EQ(KsRegisterFilterWithNoKSPins(devices[0]->fdo(), &KSCATEGORY_BDA_NETWORK_TUNER, 2,
                                           directions, mediums, nullptr),
              STATUS_INVALID_PARAMETER);
    // Passing the functional device object is refused and also reported: exactly one finding is
    // expected and collected here.
    EXPECT_EQ(sys.verifier().take().size(), 1u);
}

}  // namespace
