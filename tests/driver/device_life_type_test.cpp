// A write of the tuner type: the EEPROM keeps the byte, a started device
// re-creates its eight channels with the type it stands for, keeps its
// capture factories and frees what the old channels held; a device that
// is not started changes nothing; a change that fails half-way leaves
// either the old channels or a stopped device, never a leak.
#include <cstdio>

#include "bda/bda_sets.h"
#include "bda_support.h"
#include "life_support.h"
#include "support/fault_sweep.h"

using namespace lifetest;

namespace {

uint64_t liveKvtn(kstub::System& sys) {
    return sys.verifier().pool().stats(drvtest::kTagKvtn).liveBlocks;
}

TEST(TunerTypeChange, RecreatesTheChannelsOfAStartedDevice) {
    struct Case {
        UCHAR written;
        UCHAR family;
    };
    const Case cases[] = {{4, kDVBC}, {3, kDVBT},  {5, kISDBT},
                          {6, kMCNS}, {7, kDVBC2}, {0xFF, kDVBT}};
    for (const Case& c : cases) {
        SCOPED_TRACE("tuner type " + std::to_string(c.written));
        LifeRig rig;
        ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);
        const uint64_t started = liveKvtn(rig.sys());
        std::vector<PKSFILTERFACTORY> capture;
        for (const auto& f : rig.captureFactories()) capture.push_back(f.factory);
        BDATuner* old = rig.tuner(0);
        ULONG oldInstance = 0;
        old->getDeviceInstance(&oldInstance);

        EXPECT_TRUE(TunerType_set(rig.d(), c.written));
        EXPECT_EQ(rig.board().eeprom().contents()[0x94], c.written);
        EXPECT_TRUE(rig.tunersOf(c.family));
        ULONG instance = 0;
        rig.tuner(0)->getDeviceInstance(&instance);
        EXPECT_EQ(instance, oldInstance + 8);
        for (unsigned n = 0; n < 8; ++n) {
            EXPECT_EQ(rig.powerUps(n), 2u) << n;
            EXPECT_EQ(rig.board().demod(n).ddMode().modulation, modulationOf(c.family)) << n;
        }
        // The capture side stays as it was; the old channels are gone.
        std::vector<PKSFILTERFACTORY> after;
        for (const auto& f : rig.captureFactories()) after.push_back(f.factory);
        EXPECT_EQ(after, capture);
        EXPECT_EQ(liveKvtn(rig.sys()), started);

        // The next start reads the byte again.
        rig.session.stop();
        ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);
        EXPECT_TRUE(rig.tunersOf(c.family));
        rig.session.removeDevice();
        EXPECT_EQ(kstub::heldResources(rig.sys()), std::vector<std::string>{});
        EXPECT_EQ(rig.sys().verifier().count(), 0u) << rig.sys().verifier().summary();
    }
}

TEST(TunerTypeChange, DoesNothingOnADeviceThatIsNotStarted) {
    LifeRig rig;
    EXPECT_EQ(rig.d()->changeTunerType(kDVBC), STATUS_DEVICE_NOT_READY);
    EXPECT_TRUE(rig.noTuners());
    ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);
    rig.session.stop();
    const uint64_t stopped = liveKvtn(rig.sys());
    EXPECT_EQ(rig.d()->changeTunerType(kDVBC), STATUS_DEVICE_NOT_READY);
    EXPECT_TRUE(rig.noTuners());
    EXPECT_TRUE(rig.captureFactories().empty());
    EXPECT_TRUE(rig.nothingMapped());
    EXPECT_EQ(liveKvtn(rig.sys()), stopped);
    EXPECT_EQ(rig.sys().verifier().count(), 0u) << rig.sys().verifier().summary();
}

// Every platform call of a change failed in turn: a change that fails
// before the new channels are complete keeps the old ones working; one
// that fails later has stopped the device; either way the removal leaves
// nothing.
TEST(TunerTypeChange, FailsCleanlyAtEachPlatformCallItMakes) {
    const faultsweep::Result r = faultsweep::sweepEveryCall([](faultsweep::Run& run) {
        LifeRig rig;
        DebugLevel = -1;
        EXPECT_EQ(rig.session.start(), STATUS_SUCCESS);
        BDATuner* before[8];
        for (ULONG k = 0; k < 8; ++k) before[k] = rig.tuner(k);
        run.arm(rig.sys());
        const NTSTATUS status = rig.d()->changeTunerType(kDVBC);
        run.disarm(rig.sys(), status);
        if (NT_SUCCESS(status)) {
            EXPECT_TRUE(rig.tunersOf(kDVBC));
        } else if (rig.d()->_started) {
            for (ULONG k = 0; k < 8; ++k) EXPECT_EQ(rig.tuner(k), before[k]) << k;
            EXPECT_TRUE(rig.tunersOf(kDVBT));
            EXPECT_EQ(rig.captureFactories().size(), 8u);
        } else {
            EXPECT_TRUE(rig.noTuners());
            EXPECT_TRUE(rig.nothingMapped());
        }
        rig.session.removeDevice();
        run.finish(rig.sys());
    });
    EXPECT_GT(r.failedWithStatus(), 0);
    printf("tuner-type change: %d platform calls; %s\n", r.calls, r.summary().c_str());
}

// The tuner type written through channel 3's own tuner filter while that
// filter holds the channel and channel 3's capture pin streams. The device
// runs the new type at once; the open filter keeps its old channel, which
// refuses tunes and reads not locked, and frees it when it closes; the
// capture side goes on untouched.
TEST(TunerTypeChange, AFilterOpenOnTheOldTypeFailsCleanlyAndFreesItsChannelWhenItCloses) {
    bdatest::TunerRig rig(bdatest::kDVBT);
    for (unsigned n = 0; n < 8; ++n) rig.board.lockForTest(n);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    tstest::CaptureChannel capture;
    ASSERT_EQ(capture.open(rig.factories().at(2)), STATUS_SUCCESS);
    ASSERT_EQ(capture.run(64), STATUS_SUCCESS);
    bdatest::Graph g;
    ASSERT_EQ(g.open(rig.tunerFactories().at(2)), STATUS_SUCCESS);
    ASSERT_EQ(g.antenna(KSSTATE_RUN), STATUS_SUCCESS);
    BDATuner* old = rig.tuner(3);
    ASSERT_EQ(g.instance()->bdaTuner, old);
    ASSERT_TRUE(g.instance()->resourcesAcquired);
    rig.runBlocks(4.5);

    KSP_NODE request{};
    request.Property.Set = KSPROPSETID_TunerExtension;
    request.Property.Id = KSPROPERTY_TUNEREXT_DEMOD_MODE;
    request.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
    uint8_t mode[8] = {kDVBC};
    EXPECT_EQ(
        g.filter.request(TUNER_ANTENNA_PIN, &request, sizeof request, mode, sizeof mode).status,
        STATUS_SUCCESS);
    EXPECT_EQ(rig.board.eeprom().contents()[0x94], kDVBC);

    // The device's channels are the new type's, with their own factories.
    ASSERT_NE(rig.tuner(3), old);
    for (ULONG k = 1; k <= 8; ++k) EXPECT_EQ(rig.tuner(k)->getTunerType(), ULONG(kDVBC)) << k;
    EXPECT_EQ(rig.tunerFactories().size(), 8u);
    bdatest::Graph fresh;
    ASSERT_EQ(fresh.open(rig.tunerFactories().at(2)), STATUS_SUCCESS);
    EXPECT_EQ(fresh.instance()->bdaTuner, rig.tuner(3));
    EXPECT_EQ(fresh.filter.close(), STATUS_SUCCESS);

    // The open filter's channel is retired: no tune, not locked, no chip.
    EXPECT_TRUE(old->isRetired());
    EXPECT_EQ(g.instance()->liveTunerDemod(), nullptr);
    rig.board.clearBusLog();
    EXPECT_FALSE(NT_SUCCESS(g.filter.commitChanges().status));
    ULONG locked = 0x5A5A5A5A;
    vqxhost::NodeProperty lock{KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED,
                               TUNER_DEMODULATOR_NODE, true};
    EXPECT_EQ(g.filter.get(TUNER_TRANSPORT_PIN, lock, &locked, sizeof locked).status,
              STATUS_SUCCESS);
    EXPECT_EQ(locked, 0u);
    EXPECT_TRUE(rig.board.busLog().empty());

    // It steps down and closes; the last reference frees the old channel.
    EXPECT_EQ(g.antenna(KSSTATE_STOP), STATUS_SUCCESS);
    const size_t from = rig.sys.log().entries().size();
    EXPECT_EQ(g.filter.close(), STATUS_SUCCESS);
    EXPECT_GE(
        tunertest::indexOf(tunertest::messagesSince(rig.sys.log(), from), "BDATuner::~BDATuner"),
        0);

    // The capture pin streamed through it all, in order.
    rig.runBlocks(4);
    tstest::PacketChecker stream = tstest::streamOf(2);
    std::vector<vqxhost::Frame> frames = capture.output.collect();
    EXPECT_GE(frames.size(), 4u);
    EXPECT_TRUE(stream.take(frames));
    EXPECT_EQ(capture.close(), STATUS_SUCCESS);
    // The stop finds nothing of the start left over, the old channels included.
    rig.sys.stop(*rig.dev);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

}  // namespace
