// The forwarded requests of the tuner filter's private set: each reaches
// the channel's tuner-demod object with the application's own buffer, in
// any pin state and outside the change protocol; a get returns its fixed
// count of bytes, zeroed where the operation wrote nothing; a buffer
// shorter than the operation needs is refused before the operation runs;
// a FALSE answer is a failure with its text. Then the one forwarded request
// with an effect on this board: the PLP list of a DVB-T2 multiplex and the
// PLP the next tune selects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bda_fake_tunerdemod.h"
#include "bda_support.h"

using namespace bdatest;
using drvtest::printedPlain;

namespace {

const GUID kTunerExtension = {
    0xFAA8F3E5, 0x31D4, 0x4E41, {0x88, 0xEF, 0xD9, 0xEB, 0x71, 0x6F, 0x6E, 0xC9}};

// A KSPROPERTY header, or a KSP_NODE naming the RF tuner.
std::vector<uint8_t> requestOf(ULONG id, ULONG flags, ULONG size) {
    KSP_NODE header{};
    header.Property.Set = kTunerExtension;
    header.Property.Id = id;
    header.Property.Flags = flags | (size >= sizeof(KSP_NODE) ? KSPROPERTY_TYPE_TOPOLOGY : 0);
    std::vector<uint8_t> r(size);
    std::memcpy(r.data(), &header, size);
    return r;
}

struct ForwardCase {
    ULONG id;
    bool get;
    ULONG size;  // a get's count; the bytes a set's operation reads
    const char* handler;
    const char* operation;
    const char* failure;
};

const ForwardCase kForwards[] = {
    {6, true, 12, "Static_GetSNRBER", "GetSNRBER", " Static_GetSNRBER Get error! "},
    {11, true, 4008, "Static_GetBlindScan", "GetBlindScan", " Static_GetBlindScan Get error! "},
    {11, false, 0, "Static_SetBlindScan", "SetBlindScan", " Static_SetBlindScan set error! "},
    {12, true, 72, "Static_GetMediaInfo", "GetMediaInfo", " Static_GetMediaInfo set error! "},
    {13, true, 2, "Static_GetStreamType", "GetStreamType", " Static_GetStreamType set error! "},
    {13, false, 0, "Static_SetStreamType", "SetStreamType", " Static_SetStreamType set error! "},
    {14, false, 0, "Static_SetInputStreamID", "SetInputStreamID",
     " Static_SetInputStreamID set error! "},
    {22, true, 260, "Static_GetVQXPLPNumber", "GetVQXPLPNumber",
     " Static_GetVQXPLPNumber set error! "},
    {22, false, 1, "Static_SetVQXPLPNumber", "SetVQXPLPNumber",
     " Static_SetVQXPLPNumber set error! "},
    {23, false, 0, "Static_SetVQXGoldCode", "SetVQXGoldCode", " Static_SetVQXGoldCode set error! "},
    {24, false, 0, "Static_SetMODCODES", "SetMODCODES", " Static_SetMODCODES set error! "},
};

class Forwarding : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
        tuners = rig.tunerFactories();
        ASSERT_EQ(tuners.size(), 8u);
    }
    void TearDown() override {
        if (faked != nullptr) faked->exchangeTunerDemod(original);
        if (g.filter.isOpen()) g.filter.close();
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    }
    void fake(ULONG channel) {
        faked = rig.tuner(channel);
        original = faked->exchangeTunerDemod(&fakeDemod);
    }
    ks::Reply send(const ForwardCase& c, ULONG requestSize, std::vector<uint8_t>& data) {
        std::vector<uint8_t> request =
            requestOf(c.id, c.get ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET, requestSize);
        return g.filter.request(TUNER_ANTENNA_PIN, request.data(), requestSize, data.data(),
                                ULONG(data.size()));
    }

    TunerRig rig{kDVBT};
    std::vector<ks::FactoryInfo> tuners;
    Graph g;
    FakeTunerDemod fakeDemod;
    BDATuner* faked = nullptr;
    CTunerDemodType* original = nullptr;
};

// Every forwarding handler: one byte short is refused with the operation
// not called; the exact size is served (a get's count in Information, its
// record zeroed but for what the operation wrote); a FALSE answer is
// STATUS_UNSUCCESSFUL with the handler's text. The pin is stopped, the
// change state stays complete throughout.
TEST_F(Forwarding, EveryHandlerChecksForwardsAndReports) {
    fake(1);
    ASSERT_EQ(g.open(tuners[0]), STATUS_SUCCESS);
    ASSERT_EQ(g.filter.startChanges().status, STATUS_SUCCESS);
    for (const ForwardCase& c : kForwards) {
        SCOPED_TRACE(c.handler);
        // The item of id 6 takes a KSP_NODE; the others a bare header too.
        for (ULONG requestSize : {24u, 32u}) {
            if (c.id == 6 && requestSize == 24) continue;
            SCOPED_TRACE(requestSize);
            if (c.size > 0) {
                std::vector<uint8_t> shortData(c.size - 1, 0x42);
                rig.sys.log().clear();
                fakeDemod.calls.clear();
                ks::Reply r = send(c, requestSize, shortData);
                EXPECT_EQ(r.status, STATUS_BUFFER_TOO_SMALL);
                EXPECT_TRUE(fakeDemod.calls.empty());
                EXPECT_TRUE(rig.sys.log().entries().empty()) << rig.sys.log().text();
            }

            fakeDemod.answer = 1;
            fakeDemod.calls.clear();
            std::vector<uint8_t> data(c.size, 0x42);
            if (!c.get && !data.empty()) data[0] = 7;
            ks::Reply r = send(c, requestSize, data);
            EXPECT_EQ(r.status, STATUS_SUCCESS);
            EXPECT_EQ(fakeDemod.calls, std::vector<std::string>{c.operation});
            EXPECT_TRUE(printedPlain(rig.sys.log(), std::string("CFilter::") + c.handler));
            if (c.get) {
                EXPECT_EQ(r.information, c.size);
                std::vector<uint8_t> want(c.size, 0);
                want[0] = 0x11;
                EXPECT_EQ(data, want);
            } else {
                EXPECT_EQ(r.information, 0u);
                EXPECT_EQ(fakeDemod.setFirstByte, c.size > 0 ? 7 : -1);
            }

            fakeDemod.answer = 0;
            rig.sys.log().clear();
            r = send(c, requestSize, data);
            EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
            EXPECT_EQ(r.information, 0u);
            EXPECT_TRUE(rig.sys.log().contains(c.failure));
        }
    }
    ULONG state = 0xEE;
    EXPECT_EQ(g.filter.getChangeState(&state).status, STATUS_SUCCESS);
    EXPECT_EQ(state, ULONG(BDA_CHANGES_COMPLETE));
}

// Each copy traces its own class; the handlers take the filter of the
// request's pin whatever the pin.
TEST_F(Forwarding, CopiesTraceTheirOwnClass) {
    ASSERT_EQ(g.open(tuners[5]), STATUS_SUCCESS);
    DebugLevel = 0;
    std::vector<uint8_t> data(12);
    std::vector<uint8_t> request = requestOf(6, KSPROPERTY_TYPE_GET, 32);
    ks::Reply r = g.filter.request(TUNER_TRANSPORT_PIN, request.data(), 32, data.data(), 12);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 12u);
    EXPECT_EQ(data, std::vector<uint8_t>(12, 0));
    EXPECT_TRUE(printedPlain(rig.sys.log(), "CFilter_F::Static_GetSNRBER"));
}

// A channel whose BDATuner the Device has let go drives nothing any more.
TEST_F(Forwarding, RetiredChannelForwardsNothing) {
    fake(2);
    ASSERT_EQ(g.open(tuners[1]), STATUS_SUCCESS);
    rig.tuner(2)->retire();
    std::vector<uint8_t> data(260);
    std::vector<uint8_t> request = requestOf(22, KSPROPERTY_TYPE_GET, 24);
    EXPECT_EQ(g.filter.request(TUNER_ANTENNA_PIN, request.data(), 24, data.data(), 260).status,
              STATUS_DEVICE_NOT_READY);
    EXPECT_TRUE(fakeDemod.calls.empty());
}

// The board's own classes on every tuner type: each forwarded get succeeds
// with its count of bytes, all zero (nothing on the air is locked), and
// each set succeeds.
TEST(ForwardingOnEveryType, TheBoardsClassesAnswerEveryRequest) {
    for (ULONG type : kTunerTypes) {
        SCOPED_TRACE(type);
        TunerRig rig(type);
        ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
        Graph g;
        ASSERT_EQ(g.open(rig.tunerFactories()[2]), STATUS_SUCCESS);
        for (const ForwardCase& c : kForwards) {
            SCOPED_TRACE(c.handler);
            std::vector<uint8_t> data(c.get ? c.size : 260, 0);
            std::vector<uint8_t> request =
                requestOf(c.id, c.get ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET, 32);
            ks::Reply r = g.filter.request(TUNER_ANTENNA_PIN, request.data(), 32, data.data(),
                                           ULONG(data.size()));
            EXPECT_EQ(r.status, STATUS_SUCCESS);
            if (c.get) {
                EXPECT_EQ(r.information, c.size);
                EXPECT_EQ(data, std::vector<uint8_t>(c.size, 0));
            }
        }
        g.filter.close();
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    }
}

// ------------------------------------------------------------------ PLPs

vqx::RadioEnvironment withT2() {
    vqx::Multiplex t2;
    t2.name = "T2 with four PLPs";
    t2.standard = vqx::Standard::DvbT2;
    t2.frequency = 538000000;
    t2.bandwidth = 8000000;
    // A data PLP at index 0, a common one at index 1, two more data PLPs.
    t2.plps = {{21, 1}, {0, 0}, {4, 2}, {9, 1}};
    return vqx::RadioEnvironment({t2});
}

vqx::BoardConfig t2Board() {
    vqx::BoardConfig c;
    c.environment = withT2();
    return c;
}

class Plp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
        ASSERT_EQ(g.open(rig.tunerFactories()[0]), STATUS_SUCCESS);
    }
    void TearDown() override {
        g.antenna(KSSTATE_STOP);
        g.filter.close();
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    }
    // The application tunes the multiplex: frequency (kHz) and bandwidth
    // (MHz), committed by an active instance.
    void tune() {
        ASSERT_EQ(g.filter.startChanges().status, STATUS_SUCCESS);
        ULONG frequency = 538000, bandwidth = 8;
        ASSERT_EQ(g.filter
                      .set(TUNER_ANTENNA_PIN,
                           {KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 0},
                           &frequency, 4)
                      .status,
                  STATUS_SUCCESS);
        ASSERT_EQ(g.filter
                      .set(TUNER_ANTENNA_PIN,
                           {KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, 0},
                           &bandwidth, 4)
                      .status,
                  STATUS_SUCCESS);
        ASSERT_EQ(g.filter.commitChanges().status, STATUS_SUCCESS);
    }
    BOOL locked() {
        BOOL value = FALSE;
        EXPECT_EQ(g.filter
                      .get(TUNER_TRANSPORT_PIN,
                           {KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED, 1}, &value, 4)
                      .status,
                  STATUS_SUCCESS);
        return value;
    }
    ks::Reply plp(ULONG flags, std::vector<uint8_t>& data) {
        KSPROPERTY header{kTunerExtension, 22, flags};
        return g.filter.request(TUNER_ANTENNA_PIN, &header, sizeof header, data.data(),
                                ULONG(data.size()));
    }

    TunerRig rig{kDVBT, t2Board()};
    Graph g;
};

TEST_F(Plp, ListAndSelectOnADvbt2Multiplex) {
    // Before any DVB-T2 lock: no PLPs.
    std::vector<uint8_t> info(260);
    ks::Reply r = plp(KSPROPERTY_TYPE_GET, info);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 260u);
    EXPECT_EQ(info, std::vector<uint8_t>(260, 0));

    ASSERT_EQ(g.antenna(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_EQ(g.antenna(KSSTATE_PAUSE), STATUS_SUCCESS);
    tune();
    ASSERT_TRUE(locked());

    // The data PLPs' types at their index from byte 3, the id of index 0
    // at byte 259, every other byte zero.
    r = plp(KSPROPERTY_TYPE_GET, info);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 260u);
    std::vector<uint8_t> want(260, 0);
    want[1] = 3;
    want[3 + 0] = 1;
    want[3 + 2] = 2;
    want[3 + 3] = 1;
    want[259] = 21;
    EXPECT_EQ(info, want);

    // PLP 4 for the next tunes.
    std::vector<uint8_t> select(260, 0);
    select[0] = 4;
    EXPECT_EQ(plp(KSPROPERTY_TYPE_SET, select).status, STATUS_SUCCESS);
    tune();
    EXPECT_TRUE(locked());
    EXPECT_TRUE(rig.board.demod(0).acquisition().t2PlpSelected);
    EXPECT_EQ(rig.board.demod(0).acquisition().t2PlpId, 4);

    // A set without its byte reaches nothing.
    std::vector<uint8_t> none;
    EXPECT_EQ(plp(KSPROPERTY_TYPE_SET, none).status, STATUS_BUFFER_TOO_SMALL);
}

}  // namespace
