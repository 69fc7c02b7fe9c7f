// A tuner filter instance through the application's side: the change
// protocol and when a commit reaches the channel, the antenna pin's
// transitions, the data intersections, and two instances on one channel.
#include <gtest/gtest.h>

#include "bda_support.h"
#include "support/fault_sweep.h"

using namespace bdatest;

namespace {

struct WalkStep {
    KSSTATE antenna;                    // where the antenna pin goes (one step)
    std::vector<std::string> onPin;     // what the transition asks of the channel
    LONG recorded;                      // the state the filter records afterwards
    std::vector<std::string> onCommit;  // what a commit then asks
};

}  // namespace

// A pin that goes STOP, ACQUIRE, PAUSE, RUN and back, with a frequency put
// and a commit after each transition: the filter records the state the pin
// left, a commit tunes only an active instance that holds the channel, and
// the channel's front end is committed to what was put exactly when the
// channel is tuned.
TEST(BdaFilter, GraphWalkReachesTheChannelOnlyWhenActive) {
    TunerRig rig(kDVBC);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    Graph g;
    ASSERT_EQ(g.open(rig.tunerFactories().at(2)), STATUS_SUCCESS);
    EXPECT_EQ(g.instance()->bdaTuner, rig.tuner(3));
    CTunerDemodType* demod = rig.tuner(3)->getTunerDemod();
    const vqxhost::NodeProperty frequency{KSPROPSETID_BdaFrequencyFilter,
                                          KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 0};

    // What the channel's front end should be committed to: a tune commits
    // what the puts handed over (which the cable tuner-demod then keeps in
    // Hz), a clear or a release forgets it.
    ULONG pending = 0, committed = 0;
    auto follow = [&](const std::vector<std::string>& calls, bool clears) {
        if (clears) committed = 0;
        for (const std::string& c : calls) {
            if (c == "release") committed = 0;
            if (c != "update") continue;
            committed = pending;
            pending *= 1000;
        }
    };
    ULONG next = 474000;
    auto putAndCommit = [&]() {
        pending = next;
        EXPECT_EQ(g.filter.set(0, frequency, &next, sizeof next).status, STATUS_SUCCESS);
        next += 8000;
        const size_t from = rig.sys.log().entries().size();
        EXPECT_EQ(g.filter.commitChanges().status, STATUS_SUCCESS);
        return tunerCalls(rig.sys.log(), from);
    };

    EXPECT_TRUE(putAndCommit().empty());
    EXPECT_EQ(demod->getCommittedFrequency(), 0u);
    const WalkStep walk[] = {
        {KSSTATE_ACQUIRE, {"acquire"}, KSSTATE_STOP, {}},
        {KSSTATE_PAUSE, {}, KSSTATE_ACQUIRE, {"update"}},
        {KSSTATE_RUN, {}, KSSTATE_PAUSE, {"update"}},
        {KSSTATE_PAUSE, {}, KSSTATE_RUN, {"update"}},
        {KSSTATE_ACQUIRE, {}, KSSTATE_PAUSE, {"update"}},
        {KSSTATE_STOP, {"release"}, KSSTATE_ACQUIRE, {"acquire"}},
        {KSSTATE_ACQUIRE, {"update"}, KSSTATE_STOP, {}},
    };
    for (const WalkStep& s : walk) {
        SCOPED_TRACE(s.antenna);
        const KSSTATE before = ks::pinState(g.filter.pin(0));
        const size_t from = rig.sys.log().entries().size();
        ASSERT_EQ(g.antenna(s.antenna), STATUS_SUCCESS);
        EXPECT_EQ(tunerCalls(rig.sys.log(), from), s.onPin);
        follow(s.onPin, before == KSSTATE_STOP && s.antenna == KSSTATE_ACQUIRE);
        EXPECT_EQ(demod->getCommittedFrequency(), committed);
        EXPECT_EQ(g.instance()->antennaPinState, s.recorded);
        const std::vector<std::string> onCommit = putAndCommit();
        EXPECT_EQ(onCommit, s.onCommit);
        follow(onCommit, false);
        EXPECT_EQ(demod->getCommittedFrequency(), committed);
    }
    EXPECT_TRUE(g.instance()->resourcesAcquired);
    // Closing the filter steps the pin down and lets the channel go.
    const size_t from = rig.sys.log().entries().size();
    EXPECT_EQ(g.filter.close(), STATUS_SUCCESS);
    EXPECT_EQ(tunerCalls(rig.sys.log(), from), std::vector<std::string>{"release"});
    EXPECT_EQ(demod->getCommittedFrequency(), 0u);
}

namespace {

// A buffer of `size` bytes for the change state; the reply and the bytes.
struct StateReply {
    ks::Reply reply;
    std::vector<uint8_t> bytes;
};
StateReply changeState(Graph& g, ULONG size) {
    StateReply out;
    out.bytes.assign(size, 0xEE);
    MethodRequestOf r(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE,
                      KSMETHOD_TYPE_READ);
    out.reply = ks::method(g.filter.handle(), &r.method, sizeof(KSMETHOD),
                           size ? out.bytes.data() : nullptr, size);
    return out;
}

}  // namespace

// The change state is pending when the library or the filter says so; a
// missing buffer asks for four bytes, a shorter one is refused untouched.
TEST(BdaFilter, ChangeStateMatrixAndBufferSizes) {
    TunerRig rig(kDVBT);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    struct Case {
        bool libraryPending;
        bool filterPending;
        ULONG expected;
    } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 1}, {true, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libraryPending * 2 + c.filterPending);
        Graph g;
        ASSERT_EQ(g.open(rig.tunerFactories().at(0)), STATUS_SUCCESS);
        ASSERT_EQ(g.filter.startChanges().status, STATUS_SUCCESS);
        if (c.libraryPending) {
            ASSERT_EQ(g.filter.createTopology(0, 1).status, STATUS_SUCCESS);
        }
        if (c.filterPending)
            g.instance()->putPendingField(&g.instance()->pendingResource.frequency, 474000);
        ULONG state = 0xFFFFFFFF;
        ks::Reply reply = g.filter.getChangeState(&state);
        EXPECT_EQ(reply.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.information, 4u);
        EXPECT_EQ(state, c.expected);
        // A commit completes both.
        ASSERT_EQ(g.filter.commitChanges().status, STATUS_SUCCESS);
        EXPECT_EQ(g.filter.getChangeState(&state).status, STATUS_SUCCESS);
        EXPECT_EQ(state, 0u);
    }

    Graph g;
    ASSERT_EQ(g.open(rig.tunerFactories().at(0)), STATUS_SUCCESS);
    StateReply none = changeState(g, 0);
    EXPECT_EQ(none.reply.status, STATUS_MORE_ENTRIES);
    EXPECT_EQ(none.reply.information, 4u);
    for (ULONG size : {1u, 2u, 3u}) {
        StateReply shortOne = changeState(g, size);
        EXPECT_EQ(shortOne.reply.status, STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(shortOne.bytes, std::vector<uint8_t>(size, 0xEE));
    }
    // A larger buffer gets the four bytes of the state and no more.
    StateReply large = changeState(g, 8);
    EXPECT_EQ(large.reply.status, STATUS_SUCCESS);
    EXPECT_EQ(large.reply.information, 4u);
    EXPECT_EQ(std::vector<uint8_t>(large.bytes.begin(), large.bytes.begin() + 4),
              std::vector<uint8_t>(4, 0));
}

// Start discards what was put unless the library refuses it; a commit
// takes the pending block even when the library's commit fails.
TEST(BdaFilter, StartAndCommitMoveTheBlocks) {
    TunerRig rig(kDVBC);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    Graph g;
    ASSERT_EQ(g.open(rig.tunerFactories().at(5)), STATUS_SUCCESS);
    CFilterBody* f = g.instance();
    f->putPendingField(&f->pendingResource.frequency, 602000);

    rig.sys.faults().failNth("BdaStartChanges", 1);
    EXPECT_NE(g.filter.startChanges().status, STATUS_SUCCESS);
    EXPECT_EQ(f->pendingResource.frequency, 602000u);
    EXPECT_EQ(f->changesPending, 1);

    EXPECT_EQ(g.filter.startChanges().status, STATUS_SUCCESS);
    EXPECT_EQ(f->pendingResource.frequency, 0u);
    EXPECT_EQ(f->changesPending, 0);

    f->putPendingField(&f->pendingResource.symbolRate, 6900);
    rig.sys.faults().failNth("BdaCommitChanges", 1);
    EXPECT_NE(g.filter.commitChanges().status, STATUS_SUCCESS);
    EXPECT_EQ(f->currentResource.symbolRate, 6900u);
    EXPECT_EQ(f->changesPending, 0);
}

// The blocks a new instance starts from: on a satellite-type channel the
// satellite values, on every other type the plain defaults.
TEST(BdaFilter, DefaultBlocksByTunerType) {
    TunerRig rig(kMCNS);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    Graph plain;
    ASSERT_EQ(plain.open(rig.tunerFactories().at(0)), STATUS_SUCCESS);
    TunerResource expected{};
    expected.frequencyMultiplier = 1000;
    expected.polarisation = -1;
    expected.range = 0xFFFFFFFF;
    expected.channelBandwidth = 0xFFFFFFFF;
    EXPECT_EQ(memcmp(&plain.instance()->currentResource, &expected, sizeof expected), 0);
    EXPECT_EQ(memcmp(&plain.instance()->pendingResource, &expected, sizeof expected), 0);

    // Channel 1 handed to a satellite-type coordinator for the next open.
    BDATuner* satellite = newTuner(rig.d, rig.dev->pdo(), 1, kDVBS);
    BDATuner* own = rig.d->_p_bda_tuner[0];
    rig.d->_p_bda_tuner[0] = satellite;
    Graph sat;
    ASSERT_EQ(sat.open(rig.tunerFactories().at(0)), STATUS_SUCCESS);
    rig.d->_p_bda_tuner[0] = own;
    const TunerResource& r = sat.instance()->currentResource;
    EXPECT_EQ(r.frequency, 0u);
    EXPECT_EQ(r.frequencyMultiplier, 1000u);
    EXPECT_EQ(r.polarisation, 4);
    EXPECT_EQ(r.range, 0xFFFFFFFFu);
    EXPECT_EQ(r.channelBandwidth, 0xFFFFFFFFu);
    EXPECT_EQ(r.lnbLowBandLOF, 1207000u);
    EXPECT_EQ(r.lnbHighBandLOF, 0xFFFFFFFFu);
    EXPECT_EQ(r.lnbSwitchFrequency, 0xFFFFFFFFu);
    EXPECT_TRUE(r.demodulatorNodeType == KSNODE_BDA_QPSK_DEMODULATOR);
    EXPECT_EQ(r.modulationType, 20);
    EXPECT_EQ(r.innerFECMethod, 1);
    EXPECT_EQ(r.innerFECRate, 3);
    EXPECT_EQ(r.symbolRate, 20000u);
    EXPECT_EQ(r.spectralInversion, 1);
    EXPECT_EQ(memcmp(&sat.instance()->pendingResource, &r, sizeof r), 0);
    // The instance holds its coordinator until it closes.
    satellite->release();
    EXPECT_EQ(sat.filter.close(), STATUS_SUCCESS);
    EXPECT_TRUE(drvtest::printedAfter(rig.sys.log(), drvtest::kPrefix, "BDATuner::~BDATuner"));
}

// Two instances of one channel: the second's acquisition finds the channel
// busy (and frees it, as the coordinator does); the first's next commit
// then reports its failed tune, its stop still succeeds, and the channel
// is the second's to take.
TEST(BdaFilter, TwoInstancesOfOneChannel) {
    TunerRig rig(kDVBT);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    Graph first, second;
    ASSERT_EQ(first.open(rig.tunerFactories().at(1)), STATUS_SUCCESS);
    ASSERT_EQ(second.open(rig.tunerFactories().at(1)), STATUS_SUCCESS);
    ASSERT_EQ(first.antenna(KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(first.instance()->resourceId, 25u);
    const ULONG firstId = first.instance()->resourceId;
    EXPECT_EQ(first.filter.commitChanges().status, STATUS_SUCCESS);  // tunes

    EXPECT_EQ(second.antenna(KSSTATE_ACQUIRE), STATUS_DEVICE_BUSY);
    EXPECT_EQ(ks::pinState(second.filter.pin(0)), KSSTATE_STOP);
    EXPECT_FALSE(second.instance()->resourcesAcquired);

    EXPECT_EQ(first.filter.commitChanges().status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_TRUE(first.instance()->resourcesAcquired);
    const size_t from = rig.sys.log().entries().size();
    EXPECT_EQ(first.antenna(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(ks::pinState(first.filter.pin(0)), KSSTATE_STOP);
    EXPECT_FALSE(first.instance()->resourcesAcquired);
    EXPECT_EQ(first.instance()->resourceId, 0u);
    EXPECT_GE(tunertest::indexOf(tunertest::messagesSince(rig.sys.log(), from),
                                 "CAntennaPin_B::pinSetDeviceState - release failed 0xc0000010"),
              0);

    EXPECT_EQ(second.antenna(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_NE(second.instance()->resourceId, 0u);
    EXPECT_NE(second.instance()->resourceId, firstId) << "an id the first instance had";
}

namespace {

// The caller's range for pin `pinId`: the pin's own, with a sample size of
// its own so that the copy shows whose range came back.
std::vector<uint8_t> callerRange(ULONG pinId, ULONG formatSize) {
    std::vector<uint8_t> v = pinId == 0 ? std::vector<uint8_t>(64, 0) : tstest::inputRangeBytes();
    if (pinId == 0) {
        tstest::putGuid(v, 16, KSDATAFORMAT_TYPE_BDA_ANTENNA);
        tstest::putGuid(v, 32, KSDATAFORMAT_SUBTYPE_NONE);
        tstest::putGuid(v, 48, KSDATAFORMAT_SPECIFIER_NONE);
    }
    tstest::put32(v, 0, formatSize);
    tstest::put32(v, 8, 0x5A5A);
    return v;
}

}  // namespace

// Both pins' intersections: a short buffer learns the size, a range shorter
// than the pin's format matches nothing, and a match returns the caller's
// own range.
TEST(BdaFilter, IntersectionsOfBothPins) {
    TunerRig rig(kDVBT);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    Graph g;
    ASSERT_EQ(g.open(rig.tunerFactories().at(0)), STATUS_SUCCESS);
    for (ULONG pin : {0u, 1u}) {
        const ULONG n = pin == 0 ? 64 : 88;
        SCOPED_TRACE(n);
        struct Case {
            ULONG formatSize;
            ULONG buffer;
            NTSTATUS status;
            ULONG size;
        } cases[] = {
            {n, 0, STATUS_BUFFER_OVERFLOW, n}, {n, n - 1, STATUS_BUFFER_OVERFLOW, n},
            {n, n, STATUS_SUCCESS, n},         {n, 100, STATUS_SUCCESS, n},
            {n - 1, 100, STATUS_NO_MATCH, 0},  {n + 8, 100, STATUS_SUCCESS, n},
        };
        for (const Case& c : cases) {
            // A range shorter than a KSDATARANGE the platform refuses itself.
            if (c.formatSize < sizeof(KSDATARANGE)) continue;
            SCOPED_TRACE(testing::Message() << c.formatSize << " into " << c.buffer);
            std::vector<uint8_t> range = callerRange(pin, c.formatSize);
            range.resize(std::max<size_t>(range.size(), c.formatSize), 0);
            std::vector<uint8_t> buffer(c.buffer, 0xEE);
            ks::Intersection r =
                ks::intersect(g.filter.handle(), pin, range.data(), ULONG(range.size()),
                              c.buffer ? buffer.data() : nullptr, c.buffer);
            EXPECT_EQ(r.status, c.status);
            if (c.status != STATUS_NO_MATCH) {
                EXPECT_EQ(r.dataSize, c.size);
            }
            if (c.status == STATUS_SUCCESS) {
                EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n),
                          std::vector<uint8_t>(range.begin(), range.begin() + n));
                for (ULONG i = n; i < c.buffer; ++i) EXPECT_EQ(buffer[i], 0xEE);
            }
        }
    }
}

// The transitions the platform never steps: STOP to STOP only records, a
// target above RUN is refused on the antenna pin and taken by the
// transport pin.
TEST(BdaFilter, PinTransitionsOutsideTheSteps) {
    TunerRig rig(kDVBT);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    Graph g;
    ASSERT_EQ(g.open(rig.tunerFactories().at(6)), STATUS_SUCCESS);
    PKSPIN antenna = g.filter.pin(0);
    PKSPIN transport = g.filter.pin(1);
    auto* pin = static_cast<CAntennaPinBody*>(antenna->Context);

    size_t from = rig.sys.log().entries().size();
    EXPECT_EQ(CAntennaPin_G::pinSetDeviceState(antenna, KSSTATE_STOP, KSSTATE_STOP),
              STATUS_SUCCESS);
    EXPECT_TRUE(tunerCalls(rig.sys.log(), from).empty());
    EXPECT_EQ(pin->pinState, KSSTATE_STOP);
    EXPECT_GE(
        tunertest::indexOf(tunertest::messagesSince(rig.sys.log(), from),
                           "new Antenna pin state, to_state 0x00000000 from_state 0x00000000. "),
        0);

    ASSERT_EQ(g.antenna(KSSTATE_RUN), STATUS_SUCCESS);
    from = rig.sys.log().entries().size();
    EXPECT_EQ(CAntennaPin_G::pinSetDeviceState(antenna, KSSTATE(4), KSSTATE_RUN),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pin->pinState, KSSTATE_RUN);
    EXPECT_EQ(g.instance()->antennaPinState, KSSTATE_RUN);
    EXPECT_GE(tunertest::indexOf(tunertest::messagesSince(rig.sys.log(), from),
                                 "CAntennaPin_G::pinSetDeviceState - Invalid Device State. "
                                 "to_state 0x00000004.  from_state 0x00000003"),
              0);
    EXPECT_EQ(CTransportPin_G::pinSetDeviceState(transport, KSSTATE(7), KSSTATE_RUN),
              STATUS_SUCCESS);
}

// Every platform call of opening a filter and creating its pins failed in
// turn: each ends in an error status and closing leaves nothing of it.
TEST(BdaFilter, OpeningFaultSweep) {
    const faultsweep::Result r = faultsweep::sweepEveryCall([](faultsweep::Run& run) {
        TunerRig rig(kDVBC);
        ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
        auto tuners = rig.tunerFactories();
        const uint64_t before = rig.sys.verifier().pool().stats(drvtest::kTagKvtn).liveBlocks;
        {
            Graph g;
            run.arm(rig.sys);
            NTSTATUS status = g.open(tuners.at(3));
            if (NT_SUCCESS(status)) status = g.antenna(KSSTATE_ACQUIRE);
            run.disarm(rig.sys, status);
            if (!NT_SUCCESS(status) && g.filter.isOpen() && g.instance() != nullptr) {
                EXPECT_FALSE(g.instance()->resourcesAcquired);
            }
        }
        EXPECT_EQ(ks::liveFilters(rig.sys), 0);
        EXPECT_EQ(rig.sys.verifier().pool().stats(drvtest::kTagKvtn).liveBlocks, before);
        releaseTuners(rig.d);
        rig.d->unInit();
        rig.sys.remove(*rig.dev);
        rig.d = nullptr;
        run.finish(rig.sys);
    });
    EXPECT_GT(r.calls, 0);
    printf("tuner filter and pins: %s\n", r.summary().c_str());
}

// A channel the Device let go (a stop, a tuner-type change) under an open
// filter: the filter keeps its coordinator, which refuses tunes and reads
// not locked; no new filter opens on it; the filter's close frees it.
TEST(BdaFilter, RetiredChannelUnderAnOpenFilter) {
    TunerRig rig(kDVBT);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    Graph g;
    ASSERT_EQ(g.open(rig.tunerFactories().at(2)), STATUS_SUCCESS);
    ASSERT_EQ(g.antenna(KSSTATE_PAUSE), STATUS_SUCCESS);
    BDATuner* tuner = rig.tuner(3);
    ASSERT_EQ(g.instance()->bdaTuner, tuner);

    rig.d->_p_bda_tuner[2] = nullptr;
    tuner->retire();
    tuner->release();
    EXPECT_EQ(rig.tunerFactories().size(), 7u);
    EXPECT_TRUE(tuner->isRetired());
    EXPECT_EQ(g.instance()->liveTunerDemod(), nullptr);
    BDATunerStatus status{1, 1};
    EXPECT_EQ(tuner->getStatus(&status), STATUS_SUCCESS);
    EXPECT_EQ(status.signalPresent, 0);
    EXPECT_EQ(status.signalLocked, 0);

    EXPECT_EQ(g.filter.commitChanges().status, STATUS_DEVICE_NOT_CONNECTED);
    // The hold granted before lets go; the next acquisition is refused.
    EXPECT_EQ(g.antenna(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_FALSE(g.instance()->resourcesAcquired);
    EXPECT_EQ(g.antenna(KSSTATE_ACQUIRE), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(ks::pinState(g.filter.pin(0)), KSSTATE_STOP);

    const size_t from = rig.sys.log().entries().size();
    EXPECT_EQ(g.filter.close(), STATUS_SUCCESS);
    EXPECT_GE(
        tunertest::indexOf(tunertest::messagesSince(rig.sys.log(), from), "BDATuner::~BDATuner"),
        0);
}

// A filter that cannot be set up does not open, and says why: no
// coordinator for its channel (a device not started), or the library's
// refusal with the error trace.
TEST(BdaFilter, CreationFailures) {
    TunerRig rig(kDVBT);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    auto tuners = rig.tunerFactories();
    BDATuner* own = rig.d->_p_bda_tuner[4];
    rig.d->_p_bda_tuner[4] = nullptr;
    vqxhost::TunerFilter f;
    EXPECT_EQ(f.open(tuners.at(4)), STATUS_DEVICE_NOT_CONNECTED);
    rig.d->_p_bda_tuner[4] = own;
    EXPECT_EQ(ks::liveFilters(rig.sys), 0);

    rig.sys.faults().failNth("BdaInitFilter", 1);
    EXPECT_EQ(f.open(tuners.at(4)), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(drvtest::printedAfter(rig.sys.log(), drvtest::kErrorPrefix,
                                      "failed to initialize filter template topology"));
    EXPECT_EQ(ks::liveFilters(rig.sys), 0);
    EXPECT_EQ(f.open(tuners.at(4)), STATUS_SUCCESS);
}

// A STOP to ACQUIRE clears the channel's committed tuning first, also when
// the acquisition then finds the channel busy.
TEST(BdaFilter, AcquireClearsTheCommittedTuningFirst) {
    TunerRig rig(kDVBC);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    Graph first, second;
    ASSERT_EQ(first.open(rig.tunerFactories().at(0)), STATUS_SUCCESS);
    ASSERT_EQ(second.open(rig.tunerFactories().at(0)), STATUS_SUCCESS);
    ASSERT_EQ(first.antenna(KSSTATE_PAUSE), STATUS_SUCCESS);
    const ULONG frequency = 474000;
    vqxhost::NodeProperty f{KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 0};
    ASSERT_EQ(first.filter.set(0, f, &frequency, sizeof frequency).status, STATUS_SUCCESS);
    ASSERT_EQ(first.filter.commitChanges().status, STATUS_SUCCESS);
    CTunerDemodType* demod = rig.tuner(1)->getTunerDemod();
    ASSERT_EQ(demod->getCommittedFrequency(), frequency);

    EXPECT_EQ(second.antenna(KSSTATE_ACQUIRE), STATUS_DEVICE_BUSY);
    EXPECT_EQ(demod->getCommittedFrequency(), 0u);
}
