// The tuning parameters of a tuner filter through the application's
// property requests (get buffers arrive poisoned): what a put answers and
// marks, what reaches the channel's tuner-demod object at once, and what
// the gets answer before and after the commit, on the COFDM and the QAM
// filters; then the cases around them.
#include <gtest/gtest.h>

#include <cstring>

#include "bda_fake_tunerdemod.h"
#include "bda_support.h"
#include "tuner_support.h"

using namespace bdatest;

namespace {

// What the channel's tuner-demod object keeps for its next tune.
struct Kept {
    ULONG frequency, multiplier, bandwidth, symbolRate;
    bool operator==(const Kept& o) const {
        return frequency == o.frequency && multiplier == o.multiplier && bandwidth == o.bandwidth &&
               symbolRate == o.symbolRate;
    }
};
std::ostream& operator<<(std::ostream& os, const Kept& k) {
    return os << "{frequency " << k.frequency << ", multiplier " << k.multiplier << ", bandwidth "
              << k.bandwidth << ", symbol rate " << k.symbolRate << "}";
}
Kept keptBy(CTunerDemodType* d) {
    return {d->getPendingFrequency(), d->getFrequencyMultiplier(), d->getPendingBandwidth(),
            d->getPendingSymbolRate()};
}

enum KeptField { KEEPS_NOTHING, KEEPS_FREQUENCY, KEEPS_MULTIPLIER, KEEPS_BANDWIDTH, KEEPS_SYMBOL };
Kept with(Kept k, KeptField field, ULONG value) {
    if (field == KEEPS_FREQUENCY) k.frequency = value;
    if (field == KEEPS_MULTIPLIER) k.multiplier = value;
    if (field == KEEPS_BANDWIDTH) k.bandwidth = value;
    if (field == KEEPS_SYMBOL) k.symbolRate = value;
    return k;
}

vqxhost::NodeProperty onNode(const GUID& set, ULONG id, ULONG node) {
    return {set, id, node, true};
}
// The pin that controls a node: the RF tuner's is the antenna pin.
ULONG pinOf(ULONG node) {
    return node == TUNER_RF_TUNER_NODE ? TUNER_ANTENNA_PIN : TUNER_TRANSPORT_PIN;
}

ULONG changeState(vqxhost::TunerFilter& f) {
    ULONG state = 0xDEAD;
    EXPECT_EQ(f.getChangeState(&state).status, STATUS_SUCCESS);
    return state;
}

// A 32-bit get; the value is `untouched` when nothing came back.
struct Got {
    NTSTATUS status;
    ULONG information;
    ULONG value;
};
constexpr ULONG kUntouched = 0x5A5A5A5A;
Got get32(vqxhost::TunerFilter& f, const vqxhost::NodeProperty& p) {
    ULONG value = kUntouched;
    kstub::ks::Reply r = f.get(pinOf(p.node), p, &value, sizeof value);
    return {r.status, r.information, value};
}
NTSTATUS set32(vqxhost::TunerFilter& f, const vqxhost::NodeProperty& p, ULONG value) {
    return f.set(pinOf(p.node), p, &value, sizeof value).status;
}

const GUID& kFreq = KSPROPSETID_BdaFrequencyFilter;
const GUID& kDemod = KSPROPSETID_BdaDigitalDemodulator;
constexpr ULONG kTuner = TUNER_RF_TUNER_NODE, kDemodNode = TUNER_DEMODULATOR_NODE;
constexpr NTSTATUS kNoItem = STATUS_NOT_FOUND;  // the platform finds no handler
constexpr ULONG kUnset = 0xFFFFFFFF;

struct TuningCase {
    const char* name;
    GUID set;
    ULONG id;
    ULONG node;
    ULONG value;
    NTSTATUS put;     // kNoItem: the request reaches no handler
    bool pending;     // the change state after the put
    NTSTATUS get;     // of every get (kNoItem: none reaches a handler)
    ULONG before;     // the get after the put, before the commit
    ULONG after;      // the get after the commit
    KeptField keeps;  // what the tuner-demod object keeps of the value
    ULONG kept;
    const char* call;  // the operation that was handed the value (the virtual ones)
};

// COFDM filters (DVB-T): frequency, multiplier and bandwidth; the
// demodulator lists its ids without handlers.
const TuningCase kCofdm[] = {
    {"frequency", kFreq, 0, kTuner, 474000, STATUS_SUCCESS, true, STATUS_SUCCESS, 0, 474000,
     KEEPS_FREQUENCY, 474000, nullptr},
    {"frequency of 0", kFreq, 0, kTuner, 0, STATUS_SUCCESS, true, STATUS_SUCCESS, 0, 0,
     KEEPS_NOTHING, 0, nullptr},
    {"frequency of all ones", kFreq, 0, kTuner, kUnset, STATUS_SUCCESS, true, STATUS_SUCCESS, 0,
     kUnset, KEEPS_NOTHING, 0, nullptr},
    {"multiplier in Hz", kFreq, 5, kTuner, 1, STATUS_SUCCESS, true, STATUS_SUCCESS, 1000, 1,
     KEEPS_MULTIPLIER, 1, nullptr},
    {"multiplier of 5", kFreq, 5, kTuner, 5, STATUS_SUCCESS, true, STATUS_SUCCESS, 1000, 5,
     KEEPS_NOTHING, 0, nullptr},
    {"bandwidth in MHz", kFreq, 4, kTuner, 8, STATUS_SUCCESS, true, STATUS_SUCCESS, kUnset, 8,
     KEEPS_BANDWIDTH, 8000000, "apiSetBandwidth 8"},
    {"bandwidth in kHz", kFreq, 4, kTuner, 7000, STATUS_SUCCESS, true, STATUS_SUCCESS, kUnset, 7000,
     KEEPS_BANDWIDTH, 7000000, "apiSetBandwidth 7000"},
    {"polarity", kFreq, 1, kTuner, 1, kNoItem, false, kNoItem, 0, 0, KEEPS_NOTHING, 0, nullptr},
    {"range", kFreq, 2, kTuner, 3, kNoItem, false, kNoItem, 0, 0, KEEPS_NOTHING, 0, nullptr},
    {"modulation", kDemod, 0, kDemodNode, 11, kNoItem, false, kNoItem, 0, 0, KEEPS_NOTHING, 0,
     nullptr},
    {"inner FEC type", kDemod, 1, kDemodNode, 1, kNoItem, false, kNoItem, 0, 0, KEEPS_NOTHING, 0,
     nullptr},
    {"inner FEC rate", kDemod, 2, kDemodNode, 3, kNoItem, false, kNoItem, 0, 0, KEEPS_NOTHING, 0,
     nullptr},
    {"symbol rate", kDemod, 5, kDemodNode, 6900000, kNoItem, false, kNoItem, 0, 0, KEEPS_NOTHING, 0,
     nullptr},
    {"spectral inversion", kDemod, 6, kDemodNode, 1, kNoItem, false, kNoItem, 0, 0, KEEPS_NOTHING,
     0, nullptr},
};

// QAM filters (DVB-C): no bandwidth; polarity and spectral inversion are a
// satellite channel's; the inner FEC type is never taken.
const TuningCase kQam[] = {
    {"frequency", kFreq, 0, kTuner, 346000, STATUS_SUCCESS, true, STATUS_SUCCESS, 0, 346000,
     KEEPS_FREQUENCY, 346000, nullptr},
    {"multiplier", kFreq, 5, kTuner, 1000000, STATUS_SUCCESS, true, STATUS_SUCCESS, 1000, 1000000,
     KEEPS_MULTIPLIER, 1000000, nullptr},
    {"bandwidth", kFreq, 4, kTuner, 8, kNoItem, false, kNoItem, 0, 0, KEEPS_NOTHING, 0, nullptr},
    {"polarity", kFreq, 1, kTuner, 1, STATUS_NOT_SUPPORTED, true, STATUS_NOT_SUPPORTED, 0, 0,
     KEEPS_NOTHING, 0, nullptr},
    {"range", kFreq, 2, kTuner, 3, STATUS_SUCCESS, true, STATUS_SUCCESS, kUnset, 3, KEEPS_NOTHING,
     0, "apiSetRange 3"},
    {"modulation", kDemod, 0, kDemodNode, 11, STATUS_SUCCESS, true, STATUS_SUCCESS, 0, 11,
     KEEPS_NOTHING, 0, "apiSetModulationType 11"},
    {"inner FEC type", kDemod, 1, kDemodNode, 2, STATUS_NOT_SUPPORTED, true, STATUS_SUCCESS, 0, 1,
     KEEPS_NOTHING, 0, nullptr},
    {"inner FEC rate", kDemod, 2, kDemodNode, 3, STATUS_SUCCESS, true, STATUS_SUCCESS, 0, 3,
     KEEPS_NOTHING, 0, "apiSetInnerFECRate 3"},
    {"symbol rate in Sym/s", kDemod, 5, kDemodNode, 6900000, STATUS_SUCCESS, true, STATUS_SUCCESS,
     0, 6900000, KEEPS_SYMBOL, 6900, "apiSetSymbolRate 6900000"},
    {"symbol rate in kSym/s", kDemod, 5, kDemodNode, 6875, STATUS_SUCCESS, true, STATUS_SUCCESS, 0,
     6875, KEEPS_SYMBOL, 6875, "apiSetSymbolRate 6875"},
    {"spectral inversion", kDemod, 6, kDemodNode, 1, STATUS_NOT_SUPPORTED, true,
     STATUS_NOT_SUPPORTED, 0, 0, KEEPS_NOTHING, 0, nullptr},
    {"outer FEC type", kDemod, 3, kDemodNode, 1, kNoItem, false, kNoItem, 0, 0, KEEPS_NOTHING, 0,
     nullptr},
};

// A started board of one tuner type with one channel's filter open, both
// pins connected, the antenna pin stopped.
struct OpenFilter {
    OpenFilter(ULONG tunerType, ULONG channel) : rig(tunerType) {
        EXPECT_EQ(rig.startTuners(), STATUS_SUCCESS);
        EXPECT_EQ(g.open(rig.tunerFactories().at(channel - 1)), STATUS_SUCCESS);
        demod = rig.tuner(channel)->getTunerDemod();
    }
    TunerRig rig;
    Graph g;
    vqxhost::TunerFilter& f = g.filter;
    CTunerDemodType* demod = nullptr;
};

void runTable(ULONG tunerType, const TuningCase* cases, size_t count) {
    TunerRig rig(tunerType);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    const ULONG channel = 3;
    CTunerDemodType* demod = rig.tuner(channel)->getTunerDemod();
    ASSERT_NE(demod, nullptr);
    for (size_t i = 0; i < count; ++i) {
        const TuningCase& c = cases[i];
        SCOPED_TRACE(c.name);
        // A fresh instance per case; the tuner-demod object is the channel's.
        Graph g;
        ASSERT_EQ(g.open(rig.tunerFactories().at(channel - 1)), STATUS_SUCCESS);
        vqxhost::TunerFilter& f = g.filter;
        const vqxhost::NodeProperty p = onNode(c.set, c.id, c.node);
        ASSERT_EQ(f.startChanges().status, STATUS_SUCCESS);
        ASSERT_EQ(changeState(f), ULONG(BDA_CHANGES_COMPLETE));

        const Kept before = keptBy(demod);
        EXPECT_EQ(set32(f, p, c.value), c.put);
        EXPECT_EQ(changeState(f), ULONG(c.pending ? BDA_CHANGES_PENDING : BDA_CHANGES_COMPLETE));
        EXPECT_EQ(keptBy(demod), with(before, c.keeps, c.kept));

        Got g1 = get32(f, p);
        EXPECT_EQ(g1.status, c.get);
        // A get that fails leaves the caller's buffer as it was.
        const bool ok = c.get == STATUS_SUCCESS;
        EXPECT_EQ(g1.value, ok ? c.before : kUntouched);
        EXPECT_EQ(g1.information, ok ? 4u : 0u);

        // The antenna pin is stopped: the commit swaps the blocks only.
        ASSERT_EQ(f.commitChanges().status, STATUS_SUCCESS);
        EXPECT_EQ(changeState(f), ULONG(BDA_CHANGES_COMPLETE));
        Got g2 = get32(f, p);
        EXPECT_EQ(g2.status, c.get);
        EXPECT_EQ(g2.value, ok ? c.after : kUntouched);
        EXPECT_EQ(keptBy(demod), with(before, c.keeps, c.kept));
        EXPECT_EQ(f.close(), STATUS_SUCCESS);
    }

    // Again with a recorder in the channel's place: the one operation each
    // put hands its value to, unconverted.
    FakeTunerDemod recorder;
    ASSERT_EQ(rig.tuner(channel)->exchangeTunerDemod(&recorder), demod);
    for (size_t i = 0; i < count; ++i) {
        const TuningCase& c = cases[i];
        SCOPED_TRACE(c.name);
        Graph g;
        ASSERT_EQ(g.open(rig.tunerFactories().at(channel - 1)), STATUS_SUCCESS);
        recorder.calls.clear();
        EXPECT_EQ(set32(g.filter, onNode(c.set, c.id, c.node), c.value), c.put);
        std::vector<std::string> expected;
        if (c.call != nullptr) expected.push_back(c.call);
        EXPECT_EQ(recorder.calls, expected);
        EXPECT_EQ(g.filter.close(), STATUS_SUCCESS);
    }
    rig.tuner(channel)->exchangeTunerDemod(demod);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

}  // namespace

// Every tuner type of the group: the values land in its own family.
TEST(BdaTuning, TheTenParametersOnACofdmFilter) {
    for (ULONG type : {kDVBT, kISDBT, kDVBC2}) {
        SCOPED_TRACE(type);
        runTable(type, kCofdm, std::size(kCofdm));
    }
}

TEST(BdaTuning, TheTenParametersOnAQamFilter) {
    for (ULONG type : {kDVBC, kMCNS}) {
        SCOPED_TRACE(type);
        runTable(type, kQam, std::size(kQam));
    }
}

// A satellite channel (type 2, which no EEPROM value reaches and no
// tuner-demod family serves): polarity and spectral inversion answer, the
// polarity put keeps nothing, nothing is told to a front end it has not
// got, and an idle strength reads 10000.
TEST(BdaTuning, ASatelliteChannelAnswersPolarityAndSpectralInversion) {
    drvtest::Rig rig;
    tunertest::TunerPtr tuner = tunertest::makeTuner(rig.d, 1, kDVBS);
    ASSERT_EQ(tuner->getTunerDemod(), nullptr);
    KMUTEX lock;
    KeInitializeMutex(&lock, 0);
    CFilterBody f{};
    f.bdaTuner = tuner.get();
    f.traits = &bdaChannelTraits(1);
    f.blockLock = &lock;
    f.currentResource.polarisation = 4;
    f.currentResource.spectralInversion = 1;
    f.pendingResource = f.currentResource;

    EXPECT_EQ(f.putTunerPolarity(2), STATUS_SUCCESS);
    EXPECT_EQ(f.changesPending, 1);
    EXPECT_EQ(f.pendingResource.polarisation, 4);
    EXPECT_EQ(f.putDemodSpectralInversion(2), STATUS_SUCCESS);
    EXPECT_EQ(f.pendingResource.spectralInversion, 2);
    LONG value = 0;
    EXPECT_EQ(f.getTunerPolarity(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(f.getDemodSpectralInversion(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(f.getSignalStrength(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 10000);
    f.antennaPinState = KSSTATE_PAUSE;  // active, and still no front end to read
    EXPECT_EQ(f.getSignalStrength(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 10000);
    EXPECT_EQ(f.getSignalQuality(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0);
}

// The value reaches the tuner-demod object when it is put, not at the
// commit: a later start of changes drops it from the pending block but not
// from the object; a frequency of 0 reaches the block but not the object.
TEST(BdaTuning, TheTuneUsesTheValuesLastPutNotTheBlock) {
    OpenFilter o(kDVBT, 1);
    vqxhost::TunerFilter& f = o.f;
    const vqxhost::NodeProperty frequency = onNode(kFreq, 0, kTuner);

    ASSERT_EQ(f.startChanges().status, STATUS_SUCCESS);
    EXPECT_EQ(set32(f, frequency, 474000), STATUS_SUCCESS);
    ASSERT_EQ(f.commitChanges().status, STATUS_SUCCESS);
    EXPECT_EQ(get32(f, frequency).value, 474000u);

    ASSERT_EQ(f.startChanges().status, STATUS_SUCCESS);
    EXPECT_EQ(set32(f, frequency, 0), STATUS_SUCCESS);
    EXPECT_EQ(get32(f, frequency).value, 474000u);  // the last commit's
    ASSERT_EQ(f.commitChanges().status, STATUS_SUCCESS);
    EXPECT_EQ(get32(f, frequency).value, 0u);
    EXPECT_EQ(o.demod->getPendingFrequency(), 474000u);

    // Put, then thrown away by a new start: the block forgets, the object not.
    ASSERT_EQ(f.startChanges().status, STATUS_SUCCESS);
    EXPECT_EQ(set32(f, frequency, 498000), STATUS_SUCCESS);
    ASSERT_EQ(f.startChanges().status, STATUS_SUCCESS);
    EXPECT_EQ(changeState(f), ULONG(BDA_CHANGES_COMPLETE));
    ASSERT_EQ(f.commitChanges().status, STATUS_SUCCESS);
    EXPECT_EQ(get32(f, frequency).value, 0u);
    EXPECT_EQ(o.demod->getPendingFrequency(), 498000u);
}

// A request for the RF tuner's frequency through the transport pin, with
// the node named: found in the node's table, refused by the validation. The
// antenna pin's handler has traced, no put follows, nothing is pending.
TEST(BdaTuning, ARequestFromTheWrongSideOfTheJointChangesNothing) {
    OpenFilter o(kDVBT, 1);
    vqxhost::TunerFilter& f = o.f;
    ASSERT_EQ(f.startChanges().status, STATUS_SUCCESS);

    const vqxhost::NodeProperty frequency = onNode(kFreq, 0, kTuner);
    ULONG value = 474000;
    size_t from = o.rig.sys.log().entries().size();
    NTSTATUS status = f.set(TUNER_TRANSPORT_PIN, frequency, &value, sizeof value).status;
    EXPECT_FALSE(NT_SUCCESS(status));
    EXPECT_NE(status, kNoItem);
    auto messages = tunertest::messagesSince(o.rig.sys.log(), from);
    EXPECT_NE(tunertest::indexOf(messages, "CAntennaPin::tunerSetFrequency"), -1);
    for (const std::string& m : messages) EXPECT_EQ(m.find("putTunerFrequency"), std::string::npos);
    EXPECT_EQ(changeState(f), ULONG(BDA_CHANGES_COMPLETE));
    EXPECT_EQ(o.demod->getPendingFrequency(), 0u);

    value = kUntouched;
    kstub::ks::Reply r = f.get(TUNER_TRANSPORT_PIN, frequency, &value, sizeof value);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(value, kUntouched);
}

// A get into a buffer larger than the value returns the value's four bytes
// and nothing of the rest.
TEST(BdaTuning, AGetReturnsOnlyTheBytesOfTheValue) {
    OpenFilter o(kDVBC, 2);
    const vqxhost::NodeProperty props[] = {onNode(kFreq, 5, kTuner), onNode(kDemod, 5, kDemodNode),
                                           onNode(KSPROPSETID_BdaSignalStats, 0, kTuner),
                                           onNode(KSPROPSETID_BdaSignalStats, 3, kDemodNode)};
    for (const vqxhost::NodeProperty& p : props) {
        SCOPED_TRACE(p.id);
        uint8_t buffer[12];
        memset(buffer, 0x5A, sizeof buffer);
        kstub::ks::Reply r = o.f.get(pinOf(p.node), p, buffer, sizeof buffer);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.information, 4u);
        for (size_t i = 4; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x5A) << i;
    }
}

// Channel H's filter behaves as channel A's and names its own classes.
TEST(BdaTuning, EachChannelTracesItsOwnClasses) {
    TunerRig rig(kDVBT);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    drvtest::DebugSwitches restore;
    for (ULONG channel : {1u, 8u}) {
        SCOPED_TRACE(channel);
        Graph g;
        ASSERT_EQ(g.open(rig.tunerFactories().at(channel - 1)), STATUS_SUCCESS);
        const std::string filter = channel == 1 ? "CFilter" : "CFilter_H";
        const std::string antenna = channel == 1 ? "CAntennaPin" : "CAntennaPin_H";
        ULONG instance = 0;
        ASSERT_EQ(rig.tuner(channel)->getDeviceInstance(&instance), STATUS_SUCCESS);
        char hex[16];
        snprintf(hex, sizeof hex, "%x", unsigned(instance));

        size_t from = rig.sys.log().entries().size();
        EXPECT_EQ(set32(g.filter, onNode(kFreq, 0, kTuner), 474000), STATUS_SUCCESS);
        EXPECT_EQ(set32(g.filter, onNode(kFreq, 4, kTuner), 8), STATUS_SUCCESS);
        EXPECT_EQ(get32(g.filter, onNode(kFreq, 4, kTuner)).status, STATUS_SUCCESS);
        auto m = tunertest::messagesSince(rig.sys.log(), from);
        int at = tunertest::indexOf(m, antenna + "::tunerSetFrequency");
        EXPECT_NE(at, -1);
        EXPECT_NE(tunertest::indexOf(
                      m, filter + "::putTunerFrequency = 474000, device instance = " + hex),
                  -1);
        EXPECT_NE(tunertest::indexOf(m, antenna + "::tunerSetChannelBandwidth"), -1);
        EXPECT_NE(tunertest::indexOf(m, filter + "::putTunerChannelBandwidth = 8"), -1);
        EXPECT_NE(tunertest::indexOf(m, antenna + "::tunerGetChannelBandwidth"), -1);
        EXPECT_NE(tunertest::indexOf(m, filter + "::getTunerChannelBandwidth"), -1);
        EXPECT_EQ(rig.tuner(channel)->getTunerDemod()->getPendingBandwidth(), 8000000u);
    }
}

// A filter left open when its channel is retired (here by a tuner-type
// write through the filter itself): its puts reach no front end and say so,
// its gets still answer from its blocks, its signal reads idle.
TEST(BdaTuning, AChannelRetiredUnderAnOpenFilterTakesNoValues) {
    OpenFilter o(kDVBC, 5);
    vqxhost::TunerFilter& f = o.f;
    EXPECT_EQ(set32(f, onNode(kDemod, 5, kDemodNode), 6900000), STATUS_SUCCESS);
    ASSERT_EQ(f.commitChanges().status, STATUS_SUCCESS);
    ASSERT_EQ(o.g.antenna(KSSTATE_PAUSE), STATUS_SUCCESS);  // active

    // The tuner type written again through the filter: the device makes
    // its channels anew; this filter keeps the old one, retired.
    UCHAR mode[8] = {UCHAR(kDVBC)};
    vqxhost::NodeProperty demodMode{KSPROPSETID_TunerExtension, KSPROPERTY_TUNEREXT_DEMOD_MODE,
                                    kTuner, true};
    ASSERT_EQ(f.set(TUNER_ANTENNA_PIN, demodMode, mode, sizeof mode).status, STATUS_SUCCESS);
    EXPECT_NE(o.g.instance()->bdaTuner, o.rig.tuner(5));
    EXPECT_TRUE(o.g.instance()->bdaTuner->isRetired());
    ASSERT_EQ(f.startChanges().status, STATUS_SUCCESS);
    EXPECT_EQ(set32(f, onNode(kFreq, 0, kTuner), 346000), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(set32(f, onNode(kDemod, 1, kDemodNode), 2), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(changeState(f), ULONG(BDA_CHANGES_PENDING));
    EXPECT_EQ(get32(f, onNode(kDemod, 5, kDemodNode)).value, 6900000u);
    // The commit swaps the blocks; the tune it asks for is refused.
    EXPECT_FALSE(NT_SUCCESS(f.commitChanges().status));
    EXPECT_EQ(get32(f, onNode(kFreq, 0, kTuner)).value, 346000u);
    Got strength = get32(f, onNode(KSPROPSETID_BdaSignalStats, 0, kTuner));
    EXPECT_EQ(strength.status, STATUS_SUCCESS);
    EXPECT_EQ(strength.value, 0u);
    Got locked = get32(f, onNode(KSPROPSETID_BdaSignalStats, 3, kDemodNode));
    EXPECT_EQ(locked.status, STATUS_SUCCESS);
    EXPECT_EQ(locked.value, 0u);
    EXPECT_EQ(f.close(), STATUS_SUCCESS);
    EXPECT_EQ(o.rig.sys.verifier().count(), 0u) << o.rig.sys.verifier().summary();
}
