// Two applications' tuner filters on one channel, through their pins and
// the change protocol against the board: a busy claim takes the channel
// from its holder, and what the old holder does afterwards never reaches
// the new holder's channel.
#include <gtest/gtest.h>

#include "bda_support.h"

using namespace bdatest;

namespace {

vqx::BoardConfig threeMultiplexes() {
    vqx::BoardConfig config;
    std::vector<vqx::Multiplex> on;
    for (uint32_t mhz : {474, 554, 602}) {
        vqx::Multiplex m;
        m.name = std::to_string(mhz) + " MHz";
        m.standard = vqx::Standard::DvbT;
        m.frequency = mhz * 1000000;
        on.push_back(m);
    }
    config.environment = vqx::RadioEnvironment(on);
    return config;
}

// Puts the frequency (kHz) and an 8 MHz bandwidth, then commits.
NTSTATUS tune(vqxhost::TunerFilter& f, ULONG kHz) {
    EXPECT_EQ(f.startChanges().status, STATUS_SUCCESS);
    for (auto [id, value] : {std::pair<ULONG, ULONG>{0, kHz}, {4, 8}}) {
        vqxhost::NodeProperty p{KSPROPSETID_BdaFrequencyFilter, id, TUNER_RF_TUNER_NODE, true};
        EXPECT_EQ(f.set(TUNER_ANTENNA_PIN, p, &value, sizeof value).status, STATUS_SUCCESS);
    }
    return f.commitChanges().status;
}

}  // namespace

// A holds the channel and has tuned it; B's claim is refused and frees the
// channel; B claims again and wins. A's tune and release are then refused
// and leave the tuner where B has it, and B tunes and releases as its own.
TEST(BdaArbitration, AStaleHolderNeitherTunesNorReleasesTheNewHoldersChannel) {
    TunerRig rig(kDVBT, threeMultiplexes());
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    const vqx::Si2157& tuner = rig.board.tuner(0);
    Graph a, b;
    ASSERT_EQ(a.open(rig.tunerFactories().at(0)), STATUS_SUCCESS);
    ASSERT_EQ(b.open(rig.tunerFactories().at(0)), STATUS_SUCCESS);

    ASSERT_EQ(a.antenna(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_EQ(a.antenna(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(tune(a.filter, 474000), STATUS_SUCCESS);
    EXPECT_EQ(tuner.frequency().value_or(0), 474000000u);
    const ULONG idA = a.instance()->resourceId;

    EXPECT_EQ(b.antenna(KSSTATE_ACQUIRE), STATUS_DEVICE_BUSY);
    EXPECT_EQ(kstub::ks::pinState(b.filter.pin(TUNER_ANTENNA_PIN)), KSSTATE_STOP);
    ASSERT_EQ(b.antenna(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_TRUE(b.instance()->resourcesAcquired);
    const ULONG idB = b.instance()->resourceId;
    EXPECT_NE(idB, idA);

    // A still believes it holds the channel.
    ASSERT_TRUE(a.instance()->resourcesAcquired);
    EXPECT_EQ(tune(a.filter, 554000), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(tuner.frequency().value_or(0), 474000000u) << "the refused tune reached the tuner";
    size_t from = rig.sys.log().entries().size();
    EXPECT_EQ(a.antenna(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_FALSE(a.instance()->resourcesAcquired);
    EXPECT_GE(tunertest::indexOf(tunertest::messagesSince(rig.sys.log(), from),
                                 "CAntennaPin::pinSetDeviceState - release failed 0xc0000010"),
              0);

    ASSERT_EQ(b.antenna(KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(tune(b.filter, 602000), STATUS_SUCCESS);
    EXPECT_EQ(tuner.frequency().value_or(0), 602000000u);
    EXPECT_EQ(b.instance()->resourceId, idB);
    from = rig.sys.log().entries().size();
    EXPECT_EQ(b.antenna(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(tunertest::indexOf(tunertest::messagesSince(rig.sys.log(), from),
                                 "CAntennaPin::pinSetDeviceState - release failed 0xc0000010"),
              -1);

    // B's release freed the channel: the next claim wins at once.
    EXPECT_EQ(a.antenna(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_NE(a.instance()->resourceId, idA);
    EXPECT_NE(a.instance()->resourceId, idB);
    EXPECT_EQ(a.antenna(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(a.filter.close(), STATUS_SUCCESS);
    EXPECT_EQ(b.filter.close(), STATUS_SUCCESS);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}
