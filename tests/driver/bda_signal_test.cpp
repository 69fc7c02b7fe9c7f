// The signal statistics of a tuner filter through the application's
// property requests (get buffers arrive poisoned), against a board whose
// channel locks to a multiplex of the radio environment: lock state at
// every request, strength and quality from the front end only while the
// instance is active, the same answers on both nodes.
#include <gtest/gtest.h>

#include "bda_fake_tunerdemod.h"
#include "bda_support.h"

using namespace bdatest;

namespace {

// A DVB-T multiplex at 474 MHz; the board reports strength = level + 100
// and quality = 5 x (C/N - 10), both 0 to 100.
vqx::BoardConfig boardWith(vqx::Standard standard, uint32_t frequency, double level, double cn) {
    vqx::Multiplex m;
    m.name = "test multiplex";
    m.standard = standard;
    m.frequency = frequency;
    m.bandwidth = 8000000;
    m.level = level;
    m.cn = cn;
    if (standard == vqx::Standard::DvbC) {
        m.symbolRate = 6900000;
        m.constellation = 256;
    }
    vqx::BoardConfig config;
    config.environment = vqx::RadioEnvironment({m});
    return config;
}

const GUID& kStats = KSPROPSETID_BdaSignalStats;

// The four values as node `node` answers them, through the pin on its side.
struct Signal {
    LONG strength, quality, present, locked;
    bool operator==(const Signal& o) const {
        return strength == o.strength && quality == o.quality && present == o.present &&
               locked == o.locked;
    }
};
std::ostream& operator<<(std::ostream& os, const Signal& s) {
    return os << "{strength " << s.strength << ", quality " << s.quality << ", present "
              << s.present << ", locked " << s.locked << "}";
}

LONG read(vqxhost::TunerFilter& f, ULONG id, ULONG node) {
    LONG value = 0x5A5A5A5A;
    vqxhost::NodeProperty p{kStats, id, node, true};
    ULONG pin = node == TUNER_RF_TUNER_NODE ? TUNER_ANTENNA_PIN : TUNER_TRANSPORT_PIN;
    kstub::ks::Reply r = f.get(pin, p, &value, sizeof value);
    EXPECT_EQ(r.status, STATUS_SUCCESS) << "id " << id << " node " << node;
    EXPECT_EQ(r.information, 4u);
    return value;
}
// Lock state first, as an application asks: the strength is the reading
// of the channel's last status read.
Signal signalOn(vqxhost::TunerFilter& f, ULONG node) {
    Signal s{};
    s.locked = read(f, KSPROPERTY_BDA_SIGNAL_LOCKED, node);
    s.present = read(f, KSPROPERTY_BDA_SIGNAL_PRESENT, node);
    s.strength = read(f, KSPROPERTY_BDA_SIGNAL_STRENGTH, node);
    s.quality = read(f, KSPROPERTY_BDA_SIGNAL_QUALITY, node);
    return s;
}
// Both nodes answer alike.
Signal signalOf(vqxhost::TunerFilter& f) {
    Signal tuner = signalOn(f, TUNER_RF_TUNER_NODE);
    EXPECT_EQ(signalOn(f, TUNER_DEMODULATOR_NODE), tuner);
    return tuner;
}

NTSTATUS put(vqxhost::TunerFilter& f, const GUID& set, ULONG id, ULONG node, ULONG value) {
    vqxhost::NodeProperty p{set, id, node, true};
    ULONG pin = node == TUNER_RF_TUNER_NODE ? TUNER_ANTENNA_PIN : TUNER_TRANSPORT_PIN;
    return f.set(pin, p, &value, sizeof value).status;
}

struct SignalStep {
    const char* event;
    KSSTATE antenna;  // the pin's next state, or the same for a commit
    bool commit;
    Signal expected;
};

constexpr LONG kStrength = 60, kQuality = 75;  // level -40 dBm, C/N 25 dB
const Signal kIdle = {0, 0, 0, 0};
const Signal kIdleLocked = {0, 0, 1, 1};
const Signal kLive = {kStrength, kQuality, 1, 1};

}  // namespace

// One instance's antenna pin walks up and down around a tune: an instance
// is active from its pin's move out of ACQUIRE into PAUSE until its next
// move out of STOP; lock state comes from the front end in every state. A
// second instance of the channel, never started, stays idle throughout.
TEST(BdaSignal, StrengthAndQualityComeFromTheFrontEndOnlyWhileActive) {
    TunerRig rig(kDVBT, boardWith(vqx::Standard::DvbT, 474000000, -40, 25));
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    const ULONG channel = 1;
    Graph g, idle;
    ASSERT_EQ(g.open(rig.tunerFactories().at(channel - 1)), STATUS_SUCCESS);
    ASSERT_EQ(idle.open(rig.tunerFactories().at(channel - 1)), STATUS_SUCCESS);
    vqxhost::TunerFilter& f = g.filter;
    EXPECT_EQ(signalOf(f), kIdle);

    ASSERT_EQ(f.startChanges().status, STATUS_SUCCESS);
    ASSERT_EQ(put(f, KSPROPSETID_BdaFrequencyFilter, 0, TUNER_RF_TUNER_NODE, 474000),
              STATUS_SUCCESS);
    ASSERT_EQ(put(f, KSPROPSETID_BdaFrequencyFilter, 4, TUNER_RF_TUNER_NODE, 8), STATUS_SUCCESS);

    const SignalStep walk[] = {
        {"commit while stopped: no tune", KSSTATE_STOP, true, kIdle},
        {"STOP to ACQUIRE: the channel taken, no tune", KSSTATE_ACQUIRE, false, kIdle},
        {"ACQUIRE to PAUSE", KSSTATE_PAUSE, false, kIdle},
        {"commit while paused: the tune", KSSTATE_PAUSE, true, kLive},
        {"PAUSE to RUN", KSSTATE_RUN, false, kLive},
        {"RUN to PAUSE", KSSTATE_PAUSE, false, kLive},
        {"PAUSE to ACQUIRE", KSSTATE_ACQUIRE, false, kLive},
        {"ACQUIRE to STOP: released, still read", KSSTATE_STOP, false, kLive},
        {"STOP to ACQUIRE: idle again, still locked", KSSTATE_ACQUIRE, false, kIdleLocked},
    };
    for (const SignalStep& s : walk) {
        SCOPED_TRACE(s.event);
        if (s.commit) {
            ASSERT_EQ(f.commitChanges().status, STATUS_SUCCESS);
        } else {
            ASSERT_EQ(g.antenna(s.antenna), STATUS_SUCCESS);
        }
        EXPECT_EQ(signalOf(f), s.expected);
        Signal other = signalOf(idle.filter);
        EXPECT_EQ(other.strength, 0);
        EXPECT_EQ(other.quality, 0);
        EXPECT_EQ(other.present, s.expected.present);
        EXPECT_EQ(other.locked, s.expected.locked);
    }
    EXPECT_EQ(g.filter.close(), STATUS_SUCCESS);
    EXPECT_EQ(idle.filter.close(), STATUS_SUCCESS);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

// The frequency offset stands on the QAM demodulator only and reads 0, idle
// or active; a request refused by the validation leaves the buffer alone.
TEST(BdaSignal, FrequencyOffsetAndRefusedRequests) {
    for (ULONG type : {kDVBC, kDVBT}) {
        SCOPED_TRACE(type);
        TunerRig rig(type);
        ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
        Graph g;
        ASSERT_EQ(g.open(rig.tunerFactories().at(5)), STATUS_SUCCESS);
        vqxhost::NodeProperty offset{KSPROPSETID_DemodExtension, 0, TUNER_DEMODULATOR_NODE, true};
        for (KSSTATE state : {KSSTATE_STOP, KSSTATE_PAUSE}) {
            ASSERT_EQ(g.antenna(state), STATUS_SUCCESS);
            LONG value = 0x5A5A5A5A;
            kstub::ks::Reply r = g.filter.get(TUNER_TRANSPORT_PIN, offset, &value, sizeof value);
            if (type == kDVBC) {
                EXPECT_EQ(r.status, STATUS_SUCCESS);
                EXPECT_EQ(r.information, 4u);
                EXPECT_EQ(value, 0);
            } else {
                EXPECT_EQ(r.status, STATUS_NOT_FOUND);  // a COFDM filter has no such item
                EXPECT_EQ(value, 0x5A5A5A5A);
            }
        }
        // The RF tuner's strength through the transport pin.
        vqxhost::NodeProperty strength{kStats, 0, TUNER_RF_TUNER_NODE, true};
        LONG value = 0x5A5A5A5A;
        kstub::ks::Reply r = g.filter.get(TUNER_TRANSPORT_PIN, strength, &value, sizeof value);
        EXPECT_FALSE(NT_SUCCESS(r.status));
        EXPECT_NE(r.status, STATUS_NOT_FOUND);
        EXPECT_EQ(value, 0x5A5A5A5A);
    }
}

// With a recorder in the channel's place: an idle instance asks the
// tuner-demod object for the lock state only; an active one for every value
// at every request (nothing is kept in the filter), passed through as read.
TEST(BdaSignal, AnActiveInstanceAsksTheChannelAtEveryRequest) {
    TunerRig rig(kDVBC);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    FakeTunerDemod recorder;
    recorder.lock = 1;
    recorder.strength = 1234;
    recorder.quality = 567;
    recorder.offset = -77;
    CTunerDemodType* own = rig.tuner(2)->exchangeTunerDemod(&recorder);
    Graph g;
    ASSERT_EQ(g.open(rig.tunerFactories().at(1)), STATUS_SUCCESS);
    vqxhost::NodeProperty offset{KSPROPSETID_DemodExtension, 0, TUNER_DEMODULATOR_NODE, true};
    auto offsetOf = [&] {
        LONG value = 0x5A5A5A5A;
        EXPECT_EQ(g.filter.get(TUNER_TRANSPORT_PIN, offset, &value, sizeof value).status,
                  STATUS_SUCCESS);
        return value;
    };

    const std::vector<std::string> lockOnly(4, "apiGetStatus");  // two reads on each node
    EXPECT_EQ(signalOf(g.filter), (Signal{0, 0, 1, 1}));
    EXPECT_EQ(offsetOf(), 0);
    EXPECT_EQ(recorder.calls, lockOnly);

    ASSERT_EQ(g.antenna(KSSTATE_PAUSE), STATUS_SUCCESS);
    for (int round = 0; round < 2; ++round) {
        recorder.calls.clear();
        EXPECT_EQ(signalOf(g.filter), (Signal{1234, 567, 1, 1}));
        EXPECT_EQ(offsetOf(), -77);
        const std::vector<std::string> node = {"apiGetStatus", "apiGetStatus",
                                               "apiGetSignalStrength", "apiGetSignalQuality"};
        std::vector<std::string> expected = node;
        expected.insert(expected.end(), node.begin(), node.end());
        expected.push_back("apiGetFrequencyOffset");
        EXPECT_EQ(recorder.calls, expected);
    }
    recorder.lock = 0;
    EXPECT_EQ(signalOf(g.filter), (Signal{1234, 567, 0, 0}));
    EXPECT_EQ(g.filter.close(), STATUS_SUCCESS);
    rig.tuner(2)->exchangeTunerDemod(own);
}
