// The application's tuner side against the small BDA minidriver: find the
// tuner filters, open one, connect both pins from the registration, build
// the topology, put and get node properties inside the change protocol,
// step the antenna pin and find the capture filter the transport pin feeds.
#include <host/capture.h>
#include <host/tuner.h>

#include "platform/bda_fake.h"

namespace {

using namespace bdafake;
namespace ks = kstub::ks;

class TunerHostTest : public BdaRig {
protected:
    TunerHostTest() {
        // Two capture filters on two media; the tuner's transport pin is on
        // the second one's.
        Descriptors* captures[2] = {&descriptors, &secondCapture};
        for (int d = 0; d < 2; ++d) {
            captures[d]->inputMedium.Id = 0x00070000u + d;
            PKSFILTERFACTORY f = makeFactory(&captures[d]->filter, d);
            EXPECT_EQ(KsFilterFactoryUpdateCacheData(f, nullptr), STATUS_SUCCESS);
        }
        bda.reference = kReferenceB;
        bda.inputMedium.Id = 0x00070001u;
        PKSFILTERFACTORY tuner = nullptr;
        EXPECT_EQ(BdaCreateFilterFactoryEx(devices[1]->ksDevice(), &bda.filter, &bda.filterTemplate,
                                           &tuner),
                  STATUS_SUCCESS);
        EXPECT_EQ(BdaFilterFactoryUpdateCacheData(tuner, nullptr), STATUS_SUCCESS);
    }
    Descriptors secondCapture;
};

TEST_F(TunerHostTest, TheApplicationWalksTheGraph) {
    auto tuners = vqxhost::tunerFilters(sys);
    ASSERT_EQ(tuners.size(), 1u);
    EXPECT_EQ(tuners[0].reference, kReferenceB);

    KSPIN_MEDIUM medium{};
    ASSERT_TRUE(vqxhost::transportMedium(tuners[0], &medium));
    auto captures = vqxhost::captureFilters(sys);
    const ks::FactoryInfo* capture = vqxhost::filterWithInputMedium(captures, medium);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->device, devices[1]);

    vqxhost::TunerFilter tuner;
    ASSERT_EQ(tuner.open(tuners[0]), STATUS_SUCCESS);
    ASSERT_EQ(tuner.createPin(0), STATUS_SUCCESS);
    ASSERT_EQ(tuner.createPin(1), STATUS_SUCCESS);
    EXPECT_EQ(tuner.pin(1)->ConnectionMedium.Id, 0x00070001u);
    EXPECT_EQ(tuner.createTopology(0, 1).status, STATUS_SUCCESS);

    ULONG state = 0;
    EXPECT_EQ(tuner.getChangeState(&state).status, STATUS_SUCCESS);
    EXPECT_EQ(state, ULONG(BDA_CHANGES_PENDING));
    EXPECT_EQ(tuner.startChanges().status, STATUS_SUCCESS);

    // The tuner node answers on the antenna pin, the demodulator's on the
    // transport pin; each refuses the other's node.
    vqxhost::NodeProperty tunerValue{kTunerSet, 0, 0};
    vqxhost::NodeProperty demodValue{kDemodSet, 0, 1};
    LONG put = 4711;
    EXPECT_EQ(tuner.set(0, tunerValue, &put, sizeof put).status, STATUS_SUCCESS);
    EXPECT_EQ(seenRecord.setValue, put);
    LONG value = 0;
    ks::Reply reply = tuner.get(1, demodValue, &value, sizeof value);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.information, sizeof value);
    EXPECT_EQ(value, kDemodValue);
    EXPECT_EQ(tuner.get(1, tunerValue, &value, sizeof value).status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(tuner.checkChanges().status, STATUS_SUCCESS);
    EXPECT_EQ(tuner.commitChanges().status, STATUS_SUCCESS);
    EXPECT_EQ(tuner.getChangeState(&state).status, STATUS_SUCCESS);
    EXPECT_EQ(state, ULONG(BDA_CHANGES_COMPLETE));
    // A size query of the state.
    reply = tuner.getChangeState(nullptr, 0);
    EXPECT_EQ(reply.status, STATUS_MORE_ENTRIES);
    EXPECT_EQ(reply.information, 4u);

    // The antenna pin steps up and back one state at a time.
    driver.transitions.clear();
    EXPECT_EQ(tuner.setPinState(0, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(tuner.setPinState(0, KSSTATE_STOP), STATUS_SUCCESS);
    std::vector<Transition> expected = {
        {0, KSSTATE_ACQUIRE, KSSTATE_STOP},  {0, KSSTATE_PAUSE, KSSTATE_ACQUIRE},
        {0, KSSTATE_RUN, KSSTATE_PAUSE},     {0, KSSTATE_PAUSE, KSSTATE_RUN},
        {0, KSSTATE_ACQUIRE, KSSTATE_PAUSE}, {0, KSSTATE_STOP, KSSTATE_ACQUIRE}};
    EXPECT_EQ(driver.transitions, expected);

    EXPECT_EQ(tuner.close(), STATUS_SUCCESS);
    EXPECT_EQ(ks::livePins(sys), 0);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

}  // namespace
