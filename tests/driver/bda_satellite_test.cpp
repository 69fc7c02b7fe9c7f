// The satellite and DiSEqC properties as an application meets them on a
// DVB-C board's tuner filter: every satellite method answers from the
// tuner type (success on the satellite type only, where the gets return
// zeros and the LNB words of the current block), those that mark changes
// do so whatever they answer, the DiSEqC settings succeed for every type,
// the DiSEqC message comes back as the request carried it, and a request
// with short buffers is refused before the handler traces or reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bda_support.h"

using namespace bdatest;
using drvtest::kPrefix;
using drvtest::printedAfter;

namespace {

const GUID kTunerExtension = {
    0xFAA8F3E5, 0x31D4, 0x4E41, {0x88, 0xEF, 0xD9, 0xEB, 0x71, 0x6F, 0x6E, 0xC9}};
const GUID kDemodExtension = {
    0x0FE4E87A, 0x8E44, 0x4E27, {0xBE, 0x4A, 0x4F, 0x03, 0xFC, 0x7D, 0x85, 0x2B}};

constexpr uint8_t kPoison = 0x5A;

// A KSPROPERTY header and what follows it, `size` bytes in all.
std::vector<uint8_t> requestOf(const GUID& set, ULONG id, ULONG flags, ULONG size, ULONG node = 0) {
    std::vector<uint8_t> r(size, 0);
    KSP_NODE header{};
    header.Property.Set = set;
    header.Property.Id = id;
    header.Property.Flags = flags;
    header.NodeId = node;
    std::memcpy(r.data(), &header, std::min<size_t>(size, sizeof header));
    return r;
}

// The state the filter's change protocol reports.
ULONG changeState(Graph& g) {
    ULONG state = 0xEE;
    EXPECT_EQ(g.filter.getChangeState(&state).status, STATUS_SUCCESS);
    return state;
}

class Satellite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
        tuners = rig.tunerFactories();
        ASSERT_EQ(tuners.size(), 8u);
    }
    void TearDown() override {
        for (Graph* g : {&a, &b})
            if (g->filter.isOpen()) restoreTuner(*g), g->filter.close();
        if (satellite != nullptr) satellite->release();
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    }
    // The instance answers as a channel of the satellite type would.
    void makeSatellite(Graph& g) {
        if (satellite == nullptr)
            satellite = newTuner(rig.d, rig.dev->pdo(), g.instance()->traits->channel, kDVBS);
        real = g.instance()->bdaTuner;
        g.instance()->bdaTuner = satellite;
        // What the filter's create puts into a satellite block.
        g.instance()->currentResource.lnbLowBandLOF = 1207000;
        g.instance()->currentResource.lnbHighBandLOF = 0xFFFFFFFF;
        g.instance()->currentResource.lnbSwitchFrequency = 0xFFFFFFFF;
    }
    void restoreTuner(Graph& g) {
        if (real != nullptr && g.instance()->bdaTuner == satellite) g.instance()->bdaTuner = real;
    }

    TunerRig rig{kDVBC};
    std::vector<ks::FactoryInfo> tuners;
    Graph a, b;
    BDATuner* satellite = nullptr;
    BDATuner* real = nullptr;
};

// Every satellite method on a DVB-C channel (type 4) and on a satellite
// one (type 2): its status, the bytes a get returns over a poisoned buffer
// larger than its record, and whether it marked changes pending.
struct GateCase {
    const char* name;
    GUID set;
    ULONG id;
    bool get;
    ULONG pin;   // and node
    ULONG size;  // the record
    bool marks;
    NTSTATUS onDvbc;
    ULONG lnbValue = 0;  // a satellite LNB get returns it in its first four bytes
};

const GateCase kGates[] = {
    {"LnbLowGet", KSPROPSETID_BdaLNBInfo, 0, true, 0, 4, false, STATUS_NOT_SUPPORTED, 1207000},
    {"LnbHighGet", KSPROPSETID_BdaLNBInfo, 1, true, 0, 4, false, STATUS_NOT_SUPPORTED, 0xFFFFFFFF},
    {"LnbSwitchGet", KSPROPSETID_BdaLNBInfo, 2, true, 0, 4, false, STATUS_NOT_SUPPORTED,
     0xFFFFFFFF},
    {"LnbLowSet", KSPROPSETID_BdaLNBInfo, 0, false, 0, 4, true, STATUS_NOT_SUPPORTED},
    {"LnbHighSet", KSPROPSETID_BdaLNBInfo, 1, false, 0, 4, true, STATUS_NOT_SUPPORTED},
    {"LnbSwitchSet", KSPROPSETID_BdaLNBInfo, 2, false, 0, 4, true, STATUS_NOT_SUPPORTED},
    {"DiseqcInit", kTunerExtension, 1, false, 0, 16, true, STATUS_NOT_SUPPORTED},
    {"ChannelChangeGet", kTunerExtension, 3, true, 0, 48, true, STATUS_NOT_SUPPORTED},
    {"ChannelChangeSet", kTunerExtension, 3, false, 0, 48, true, STATUS_NOT_SUPPORTED},
    {"DemodInfo", kTunerExtension, 4, true, 0, 24, false, STATUS_NOT_SUPPORTED},
    {"EffectiveFrequency", kTunerExtension, 5, true, 0, 4, false, STATUS_NOT_SUPPORTED},
    {"LockStatus", kTunerExtension, 7, true, 0, 28, false, STATUS_NOT_SUPPORTED},
    {"ErrorControl", kTunerExtension, 8, false, 0, 12, false, STATUS_NOT_SUPPORTED},
    {"ChannelInfo", kTunerExtension, 9, true, 0, 28, false, STATUS_NOT_SUPPORTED},
    {"NbcParams", kTunerExtension, 10, false, 0, 20, true, STATUS_NOT_SUPPORTED},
    {"ViterbiCodeRate", kDemodExtension, 1, true, 1, 4, false, STATUS_NOT_SUPPORTED},
    // The DiSEqC settings succeed whatever the type and mark nothing.
    {"DiseqcEnableGet", KSPROPSETID_BdaDiseqCommand, 0, true, 0, 4, false, STATUS_SUCCESS},
    {"DiseqcEnableSet", KSPROPSETID_BdaDiseqCommand, 0, false, 0, 4, false, STATUS_SUCCESS},
    {"DiseqcSourceGet", KSPROPSETID_BdaDiseqCommand, 1, true, 0, 4, false, STATUS_SUCCESS},
    {"DiseqcSourceSet", KSPROPSETID_BdaDiseqCommand, 1, false, 0, 4, false, STATUS_SUCCESS},
    {"DiseqcToneBurstGet", KSPROPSETID_BdaDiseqCommand, 2, true, 0, 4, false, STATUS_SUCCESS},
    {"DiseqcToneBurstSet", KSPROPSETID_BdaDiseqCommand, 2, false, 0, 4, false, STATUS_SUCCESS},
    {"DiseqcRepeatsGet", KSPROPSETID_BdaDiseqCommand, 3, true, 0, 4, false, STATUS_SUCCESS},
    {"DiseqcRepeatsSet", KSPROPSETID_BdaDiseqCommand, 3, false, 0, 4, false, STATUS_SUCCESS},
    {"DiseqcSend", KSPROPSETID_BdaDiseqCommand, 4, false, 0, 16, false, STATUS_SUCCESS},
    {"DiseqcResponse", KSPROPSETID_BdaDiseqCommand, 5, true, 0, 16, false, STATUS_SUCCESS},
};

TEST_F(Satellite, GateOfEveryMethodOnDvbcAndOnTheSatelliteType) {
    ASSERT_EQ(a.open(tuners[0]), STATUS_SUCCESS);
    for (bool satelliteType : {false, true}) {
        if (satelliteType) makeSatellite(a);
        for (const GateCase& c : kGates) {
            SCOPED_TRACE(std::string(c.name) + (satelliteType ? " on type 2" : " on type 4"));
            ASSERT_EQ(a.filter.startChanges().status, STATUS_SUCCESS);
            ASSERT_EQ(changeState(a), ULONG(BDA_CHANGES_COMPLETE));
            // Eight bytes more than the record: none of them may come back stale.
            std::vector<uint8_t> data(c.size + 8, 0x42);
            vqxhost::NodeProperty p{c.set, c.id, c.pin};
            ks::Reply r = c.get ? a.filter.get(c.pin, p, data.data(), ULONG(data.size()))
                                : a.filter.set(c.pin, p, data.data(), ULONG(data.size()));
            const NTSTATUS expected = satelliteType ? STATUS_SUCCESS : c.onDvbc;
            EXPECT_EQ(r.status, expected);
            if (c.get && NT_SUCCESS(expected)) {
                std::vector<uint8_t> want(data.size(), 0);
                std::memcpy(want.data(), &c.lnbValue, sizeof c.lnbValue);
                EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + r.information),
                          std::vector<uint8_t>(want.begin(), want.begin() + r.information));
                EXPECT_EQ(r.information, data.size());
            }
            EXPECT_EQ(changeState(a), ULONG(c.marks ? BDA_CHANGES_PENDING : BDA_CHANGES_COMPLETE));
        }
    }
}

// LNB values set are not kept: after a set and a commit the gets still
// read the current block's words.
TEST_F(Satellite, LnbSetsAreNotStored) {
    ASSERT_EQ(a.open(tuners[0]), STATUS_SUCCESS);
    makeSatellite(a);
    ASSERT_EQ(a.filter.startChanges().status, STATUS_SUCCESS);
    for (ULONG id = 0; id < 3; ++id) {
        ULONG value = 10600000 + id;
        EXPECT_EQ(a.filter.set(0, {KSPROPSETID_BdaLNBInfo, id, 0}, &value, 4).status,
                  STATUS_SUCCESS);
    }
    ASSERT_EQ(a.filter.commitChanges().status, STATUS_SUCCESS);
    const ULONG expected[3] = {1207000, 0xFFFFFFFF, 0xFFFFFFFF};
    for (ULONG id = 0; id < 3; ++id) {
        ULONG value = 0;
        EXPECT_EQ(a.filter.get(0, {KSPROPSETID_BdaLNBInfo, id, 0}, &value, 4).status,
                  STATUS_SUCCESS);
        EXPECT_EQ(value, expected[id]) << id;
    }
}

// The DiSEqC message get takes its 188 bytes after the 24-byte header: a
// 200-byte request is refused before the handler, a 212-byte one comes
// back byte for byte (and marks changes, whatever the type answers).
TEST_F(Satellite, DiseqcMessageIsCopiedFromTheRequest) {
    ASSERT_EQ(a.open(tuners[0]), STATUS_SUCCESS);
    std::vector<uint8_t> message(188);
    for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(0xE0 ^ i);
    for (bool satelliteType : {false, true}) {
        SCOPED_TRACE(satelliteType ? "type 2" : "type 4");
        if (satelliteType) makeSatellite(a);
        ASSERT_EQ(a.filter.startChanges().status, STATUS_SUCCESS);
        size_t mark = rig.sys.log().entries().size();

        std::vector<uint8_t> shortRequest = requestOf(kTunerExtension, 0, KSPROPERTY_TYPE_GET, 200);
        std::memcpy(shortRequest.data() + 24, message.data(), 176);
        std::vector<uint8_t> data(196, 0x42);
        ks::Reply r = a.filter.request(0, shortRequest.data(), 200, data.data(), 196);
        EXPECT_NE(r.status, STATUS_SUCCESS);
        EXPECT_NE(r.status, STATUS_NOT_SUPPORTED);
        EXPECT_EQ(rig.sys.log().entries().size(), mark) << "the handler never ran";
        EXPECT_EQ(changeState(a), ULONG(BDA_CHANGES_COMPLETE));

        std::vector<uint8_t> request = requestOf(kTunerExtension, 0, KSPROPERTY_TYPE_GET, 212);
        std::memcpy(request.data() + 24, message.data(), 188);
        r = a.filter.request(0, request.data(), 212, data.data(), 196);
        EXPECT_EQ(r.status, satelliteType ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED);
        EXPECT_TRUE(printedAfter(rig.sys.log(), kPrefix, "CAntennaPin::tunerSetDiSEqCMessage"));
        EXPECT_EQ(changeState(a), ULONG(BDA_CHANGES_PENDING));
        if (satelliteType) {
            std::vector<uint8_t> want = message;
            want.resize(196, 0);
            EXPECT_EQ(data, want);
        }
    }
}

// Channel A reads the lock status with its trace and the channel
// information with its own; channels B to H read both silently and
// answer the channel information with the lock status.
TEST_F(Satellite, LockStatusAndChannelInfoOfEachCopy) {
    ASSERT_EQ(a.open(tuners[0]), STATUS_SUCCESS);
    ASSERT_EQ(b.open(tuners[1]), STATUS_SUCCESS);
    struct Case {
        Graph* g;
        ULONG id;
        const char* handler;
        const char* method;  // NULL: none traced
    };
    const Case cases[] = {
        {&a, 7, "CAntennaPin::tunerGetSatLockStatus", "CFilter::getLockStatus"},
        {&a, 9, "CAntennaPin::tunerGetSatChannelInfo", "CFilter::getChannelInfo"},
        {&b, 7, "CAntennaPin_B::tunerGetSatLockStatus", nullptr},
        {&b, 9, "CAntennaPin_B::tunerGetSatChannelInfo", "CFilter_B::getLockStatus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        rig.sys.log().clear();
        uint8_t data[28];
        EXPECT_EQ(c.g->filter.get(0, {kTunerExtension, c.id, 0}, data, 28).status,
                  STATUS_NOT_SUPPORTED);
        std::vector<kstub::LogEntry> e = rig.sys.log().entries();
        std::vector<std::string> lines;
        for (const kstub::LogEntry& x : e)
            if (x.text != kPrefix) lines.push_back(drvtest::lineOf(x.text));
        std::vector<std::string> want = {c.handler};
        if (c.method) want.push_back(c.method);
        EXPECT_EQ(lines, want);
    }
}

// A request whose node the pin does not control fails the node validation:
// the handler has traced, the filter's method has not run.
TEST_F(Satellite, ValidationFailureCallsNoMethod) {
    ASSERT_EQ(a.open(tuners[0]), STATUS_SUCCESS);
    ASSERT_EQ(a.filter.startChanges().status, STATUS_SUCCESS);
    rig.sys.log().clear();
    ULONG value = 9750000;
    ks::Reply r = a.filter.set(TUNER_TRANSPORT_PIN, {KSPROPSETID_BdaLNBInfo, 0, 0}, &value, 4);
    EXPECT_EQ(r.status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_TRUE(printedAfter(rig.sys.log(), kPrefix, "CAntennaPin::tunerSetLNBLowOscillator"));
    EXPECT_FALSE(
        drvtest::printedStartingWith(rig.sys.log(), kPrefix, "CFilter::putLNBLowOscillator"));
    EXPECT_EQ(changeState(a), ULONG(BDA_CHANGES_COMPLETE));
}

// A request that names the node on the filter's own handle reaches the
// handlers without a pin.
TEST_F(Satellite, NoPinNoAnswer) {
    ASSERT_EQ(a.open(tuners[0]), STATUS_SUCCESS);
    makeSatellite(a);
    struct Case {
        GUID set;
        ULONG id;
        ULONG flags;
        ULONG size;
    };
    const Case cases[] = {
        {KSPROPSETID_BdaLNBInfo, 0, KSPROPERTY_TYPE_GET, 4},
        {KSPROPSETID_BdaDiseqCommand, 0, KSPROPERTY_TYPE_SET, 4},
        {kTunerExtension, 4, KSPROPERTY_TYPE_GET, 24},
        {kDemodExtension, 1, KSPROPERTY_TYPE_GET, 4},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> request = requestOf(c.set, c.id, c.flags | KSPROPERTY_TYPE_TOPOLOGY,
                                                 32, c.set == kDemodExtension);
        std::vector<uint8_t> data(c.size, 0);
        EXPECT_EQ(ks::property(a.filter.handle(), request.data(), 32, data.data(), c.size).status,
                  STATUS_INVALID_DEVICE_REQUEST)
            << c.id;
    }
}

// Called with a request or data buffer one byte short (as the IRP's stack
// location tells), each handler refuses before it traces or reads a byte.
TEST_F(Satellite, ShortBuffersAreRefusedBeforeAnything) {
    struct Case {
        const char* name;
        PFNKSHANDLER handler;
        ULONG id;
        bool get;
        ULONG request, data;
    };
    const Case cases[] = {
        {"LnbGet", CAntennaPin::tunerGetLNBLowOscillator, 0, true, 32, 4},
        {"LnbSet", CAntennaPin::tunerSetLNBSwitchFrequency, 2, false, 32, 4},
        {"DiseqcGet", CAntennaPin::GetDiseqCProperty, 5, true, 32, 4},
        {"DiseqcSet", CAntennaPin::PutDiseqCProperty, 0, false, 32, 4},
        {"DiseqcMessage", CAntennaPin::tunerSetDiSEqCMessage, 0, true, 212, 188},
        {"DiseqcInit", CAntennaPin_B::tunerInitDiSEqC, 1, false, 32, 16},
        {"ChannelChangeGet", CAntennaPin::tunerGetSatChannelChange, 3, true, 32, 48},
        {"ChannelChangeSet", CAntennaPin::tunerSetSatChannelChange, 3, false, 32, 48},
        {"DemodInfo", CAntennaPin::tunerGetSatDemodInfo, 4, true, 32, 24},
        {"EffectiveFrequency", CAntennaPin::tunerGetSatEffectiveFrequency, 5, true, 32, 4},
        {"LockStatus", CAntennaPin_H::tunerGetSatLockStatus, 7, true, 32, 28},
        {"ErrorControl", CAntennaPin::tunerSetSatErrorControl, 8, false, 32, 12},
        {"ChannelInfo", CAntennaPin::tunerGetSatChannelInfo, 9, true, 32, 28},
        {"NbcParams", CAntennaPin::tunerSetNBCParams, 10, false, 32, 20},
        {"Viterbi", CTransportPin::demodGetViterbiCodeRate, 1, true, 32, 4},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.handler, nullptr) << c.name;
        for (int shortOne = 0; shortOne < 2; ++shortOne) {
            SCOPED_TRACE(std::string(c.name) + (shortOne ? " data" : " request"));
            const ULONG requestSize = c.request - (shortOne ? 0 : 1);
            const ULONG dataSize = c.data - (shortOne ? 1 : 0);
            std::vector<uint8_t> request = requestOf(
                kTunerExtension, c.id, c.get ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET, 300);
            std::vector<uint8_t> data(c.data, 0x42);
            IRP irp{};
            irp.StackCount = 1;
            irp.CurrentLocation = 0;
            irp.Stack[0].Parameters.DeviceIoControl.InputBufferLength = requestSize;
            irp.Stack[0].Parameters.DeviceIoControl.OutputBufferLength = dataSize;
            rig.sys.log().clear();
            EXPECT_EQ(c.handler(&irp, reinterpret_cast<PKSIDENTIFIER>(request.data()), data.data()),
                      STATUS_BUFFER_TOO_SMALL);
            EXPECT_TRUE(rig.sys.log().entries().empty());
            EXPECT_EQ(data, std::vector<uint8_t>(c.data, 0x42));
        }
    }
}

// A COFDM filter carries neither the LNB nor the DiSEqC set, but the
// satellite ids of the tuner extension, which answer as on any type but 2.
TEST(SatelliteOnCofdm, TunerExtensionIdsAnswerNotSupported) {
    TunerRig rig(kDVBT);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    Graph g;
    ASSERT_EQ(g.open(rig.tunerFactories()[3]), STATUS_SUCCESS);
    ULONG value = 0;
    EXPECT_EQ(g.filter.get(0, {KSPROPSETID_BdaLNBInfo, 0, 0}, &value, 4).status, STATUS_NOT_FOUND);
    EXPECT_EQ(g.filter.set(0, {KSPROPSETID_BdaDiseqCommand, 0, 0}, &value, 4).status,
              STATUS_NOT_FOUND);
    EXPECT_EQ(g.filter.get(1, {kDemodExtension, 1, 1}, &value, 4).status, STATUS_NOT_FOUND);
    ASSERT_EQ(g.filter.startChanges().status, STATUS_SUCCESS);
    uint8_t record[48] = {};
    EXPECT_EQ(g.filter.get(0, {kTunerExtension, 4, 0}, record, 24).status, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(changeState(g), ULONG(BDA_CHANGES_COMPLETE));
    EXPECT_EQ(g.filter.set(0, {kTunerExtension, 3, 0}, record, 48).status, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(changeState(g), ULONG(BDA_CHANGES_PENDING));
    g.filter.close();
}

}  // namespace
