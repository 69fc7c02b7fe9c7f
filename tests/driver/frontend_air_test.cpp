// The front end against the board's radio environment: a lock on each
// standard the board serves with the readings its level, C/N and BER give,
// the DVB-T request that finds DVB-T2, the PLP lists of three and of 255
// PLPs inside the caller's record, and the locked channel's stream on the
// capture pin byte for byte.
#include <board/radio.h>

#include <algorithm>
#include <cmath>

#include "frontend_support.h"
#include "ts_support.h"

using namespace fetest;

namespace {

constexpr kstub::Ticks kMs = kstub::kTicksPerMs;

SiLabsStandard apiCode(vqx::Standard s) {
    switch (s) {
        case vqx::Standard::DvbT:
            return SILABS_DVB_T;
        case vqx::Standard::DvbT2:
            return SILABS_DVB_T2;
        case vqx::Standard::DvbC:
            return SILABS_DVB_C;
        case vqx::Standard::DvbC2:
            return SILABS_DVB_C2;
        case vqx::Standard::IsdbT:
            return SILABS_ISDB_T;
        case vqx::Standard::Mcns:
            return SILABS_MCNS;
    }
    return -1;
}

// The readings the board documents: SSI = RSSI + 100 and SQI = 5 x (C/N -
// 10 dB), both 0 to 100; the BER figure is its two significant digits.
LONG ssiOf(double level) {
    return std::clamp(LONG(std::lround(level)) + 100, 0, 100);
}
LONG sqiOf(double cn) {
    return std::clamp(LONG(std::lround(5 * (cn - 10))), 0, 100);
}
LONG berDigits(double ber) {
    if (ber <= 0) return 0;
    double m = ber;
    while (m < 10) m *= 10;
    return LONG(std::lround(m));
}

class AirTest : public FrontEndFixture {
protected:
    void switchTo(Channel& c, SiLabsStandard standard) {
        ASSERT_EQ(c.silabs.SiLabs_API_switch_to_standard(dev(), c.fe.get(), standard, 0), 1);
    }
    LONG lock(Channel& c, SiLabsStandard standard, const vqx::Multiplex& m, LONG plp = -1) {
        const bool cable = standard == SILABS_DVB_C || standard == SILABS_MCNS;
        return c.silabs.SiLabs_API_Lock_Channel(dev(), c.fe.get(), standard, LONG(m.frequency),
                                                LONG(m.symbolRate),
                                                cable ? 8000000 : LONG(m.bandwidth), plp);
    }
};

TEST_F(AirTest, EachStandardLocksWithTheReadingsOfItsMultiplex) {
    const auto& air = rig.board.environment().multiplexes();
    ASSERT_GE(air.size(), 6u);
    for (unsigned channel : {0u, 1u}) {
        Channel& c = channels[channel];
        for (const vqx::Multiplex& m : air) {
            SCOPED_TRACE(m.name + " on channel " + std::to_string(channel));
            const SiLabsStandard standard = apiCode(m.standard);
            switchTo(c, standard);
            const kstub::Ticks t0 = now();
            ASSERT_EQ(lock(c, standard, m), 1);
            // Kick and restart before the polls; lock within a poll of its time.
            const kstub::Ticks took = now() - t0;
            EXPECT_GE(took, m.lockTime);
            EXPECT_LE(took, m.lockTime + 50 * kMs);
            EXPECT_EQ(c.demod()->standard, standard);
            EXPECT_FALSE(chip(channel).passthroughOpen());

            EXPECT_EQ(c.silabs.SiLabs_API_Demod_Status(dev(), c.fe.get()), 1);
            EXPECT_EQ(c.fe->standard, standard);
            EXPECT_EQ(c.silabs.tunerRssi, LONG(std::lround(m.level)));
            EXPECT_EQ(c.silabs.lastLock, 1);
            EXPECT_EQ(c.silabs.getSSI(), ssiOf(m.level));
            EXPECT_EQ(c.silabs.getSQI(), sqiOf(m.cn));
            EXPECT_EQ(c.silabs.ber, berDigits(m.ber));
        }
    }
}

TEST_F(AirTest, ReadingsFollowLevelAndCarrierToNoise) {
    std::vector<vqx::Multiplex> air;
    for (double level : {-70.0, -45.0, -20.0}) {
        vqx::Multiplex m;
        m.name = "DVB-T at " + std::to_string(int(level)) + " dBm";
        m.frequency = uint32_t(500000000 + 16000000 * air.size());
        m.level = level;
        m.cn = 12 + 6 * double(air.size());
        m.ber = air.empty() ? 4.5e-5 : 2e-7;
        air.push_back(m);
    }
    rig.board.setEnvironment(vqx::RadioEnvironment(air));
    switchTo(a(), 0);
    LONG lastSsi = -1, lastSqi = -1;
    for (const vqx::Multiplex& m : air) {
        SCOPED_TRACE(m.name);
        ASSERT_EQ(lock(a(), 0, m), 1);
        ASSERT_EQ(a().silabs.SiLabs_API_Demod_Status(dev(), a().fe.get()), 1);
        EXPECT_EQ(a().silabs.getSSI(), ssiOf(m.level));
        EXPECT_EQ(a().silabs.getSQI(), sqiOf(m.cn));
        EXPECT_EQ(a().silabs.ber, berDigits(m.ber));
        EXPECT_GT(a().silabs.getSSI(), lastSsi);
        EXPECT_GT(a().silabs.getSQI(), lastSqi);
        lastSsi = a().silabs.getSSI();
        lastSqi = a().silabs.getSQI();
    }
}

TEST_F(AirTest, ADvbTRequestFindsTheDvbT2Multiplex) {
    const vqx::Multiplex* t2 = nullptr;
    for (const vqx::Multiplex& m : rig.board.environment().multiplexes())
        if (m.standard == vqx::Standard::DvbT2) t2 = &m;
    ASSERT_NE(t2, nullptr);
    switchTo(a(), 0);
    ASSERT_EQ(a().chips()->TT2_auto_detect, 1);
    clearLogs();
    EXPECT_EQ(lock(a(), 0, *t2), 1);
    EXPECT_EQ(a().demod()->standard, SILABS_DVB_T2);
    EXPECT_TRUE(printed(log(), "Si2183_lock_to_carrier: locked on a DVB-T2 signal\n"));
    EXPECT_EQ(tunerChip(0).property(kTuner0711), 0x0003);
    EXPECT_EQ(a().silabs.SiLabs_API_Demod_Status(dev(), a().fe.get()), 1);
    EXPECT_EQ(a().fe->standard, SILABS_DVB_T2);
    EXPECT_EQ(count(0, Command::DVBT2_STATUS), 1u);
}

// A DVB-C2 multiplex found at one frequency that asks for another: the
// tuner follows and the demodulator resumes there and locks.
TEST_F(AirTest, DvbC2FollowsTheRetuneRequestToItsLock) {
    vqx::Multiplex c2;
    c2.name = "DVB-C2 with a retune";
    c2.standard = vqx::Standard::DvbC2;
    c2.frequency = 650000000;
    c2.retuneFrequency = 666000000;
    c2.lockTime = 100 * kMs;
    rig.board.setEnvironment(vqx::RadioEnvironment({c2}));
    switchTo(a(), SILABS_DVB_C2);
    clearLogs();
    const kstub::Ticks t0 = now();
    EXPECT_EQ(lock(a(), SILABS_DVB_C2, c2), 1);
    EXPECT_EQ(tunerChip(0).frequency(), c2.retuneFrequency);
    const auto ctrl = frames(0, Command::DVBC2_CTRL);
    ASSERT_EQ(ctrl.size(), 2u);
    EXPECT_EQ(ctrl[0][1], 1);  // start at the frequency asked for
    EXPECT_EQ(ctrl[1],
              (Bytes{0x92, 0x02, 0x00, 0x00, 0x80, 0x5A, 0xB2, 0x27}));  // resume at 666 MHz
    // Kick 20 ms, restart 10 ms; the first poll asks for the retune (200 ms,
    // then its 10 ms); the second finds the lock, which came meanwhile.
    EXPECT_EQ(now() - t0, 240 * kMs);
    EXPECT_EQ(count(0, Command::DVBC2_STATUS), 2u);
    EXPECT_EQ(a().silabs.SiLabs_API_Demod_Status(dev(), a().fe.get()), 1);
}

// The caller's 260-byte record: PLP types from byte 3 (256 of them), one
// PLP id at byte 259; 32 guard bytes each side.
struct Record {
    static constexpr size_t kGuard = 32;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kGuard + 260 + kGuard, 0xA5);
    uint8_t* at(size_t offset) { return bytes.data() + kGuard + offset; }
    // What the record should hold after a list of these PLPs.
    std::vector<uint8_t> expected(const std::vector<vqx::Plp>& plps) const {
        std::vector<uint8_t> e(bytes.size(), 0xA5);
        for (size_t i = 0; i < plps.size(); ++i) {
            if (plps[i].type == 0) continue;
            if (i < 256) e[kGuard + 3 + i] = plps[i].type;
            if (i == 0) e[kGuard + 259] = plps[i].id;
        }
        return e;
    }
};

TEST_F(AirTest, PlpListsOfThreeAndOf255PlpsStayInsideTheRecord) {
    vqx::Multiplex three;
    three.name = "three PLPs";
    three.standard = vqx::Standard::DvbT2;
    three.frequency = 506000000;
    three.plps = {{10, 0}, {11, 1}, {12, 1}};
    vqx::Multiplex many = three;
    many.name = "255 PLPs";
    many.frequency = 522000000;
    many.plps.clear();
    for (unsigned i = 0; i < 255; ++i)
        many.plps.push_back({uint8_t(254 - i), uint8_t(i % 5 == 0 ? 0 : 1 + i % 2)});
    rig.board.setEnvironment(vqx::RadioEnvironment({three, many}));

    for (const vqx::Multiplex& m : {three, many}) {
        SCOPED_TRACE(m.name);
        LONG data = 0;
        for (const vqx::Plp& p : m.plps) data += p.type != 0;
        switchTo(a(), SILABS_DVB_T2);
        ASSERT_EQ(lock(a(), SILABS_DVB_T2, m), 1);
        ASSERT_EQ(a().silabs.SiLabs_API_Demod_Status(dev(), a().fe.get()), 1);
        Record r;
        EXPECT_EQ(
            a().silabs.SiLabs_API_DVBT2_PLP_List(dev(), a().fe.get(), r.at(259), 1, r.at(3), 256),
            data);
        EXPECT_EQ(r.bytes, r.expected(m.plps));
        EXPECT_EQ(count(0, Command::DVBT2_PLP_INFO), m.plps.size());

        // With room for every id, each data PLP's id at its own index.
        std::vector<uint8_t> ids(256, 0xEE), types(256, 0xEE);
        EXPECT_EQ(a().silabs.SiLabs_API_DVBT2_PLP_List(dev(), a().fe.get(), ids.data(), 256,
                                                       types.data(), 256),
                  data);
        for (size_t i = 0; i < 256; ++i) {
            const bool isData = i < m.plps.size() && m.plps[i].type != 0;
            ASSERT_EQ(ids[i], isData ? m.plps[i].id : 0xEE) << "index " << i;
            ASSERT_EQ(types[i], isData ? m.plps[i].type : 0xEE) << "index " << i;
        }
        clearLogs();
    }
}

// After its lock, channel A's capture pin gets the DVB-T multiplex's stream:
// the generated stream of its PID, packet after packet, from the first.
TEST(AirCapture, TheLockedMultiplexArrivesOnTheCapturePinByteForByte) {
    // Not the streaming tests' rig, which locks every channel on the board's side.
    drvtest::Rig rig(releasedBoard(100 * kstub::kTicksPerUs));
    ASSERT_EQ(tstest::startWithCaptureFactories(rig.sys, *rig.dev), STATUS_SUCCESS);
    const vqx::Multiplex* t = nullptr;
    for (const vqx::Multiplex& m : rig.board.environment().multiplexes())
        if (m.standard == vqx::Standard::DvbT) t = &m;
    ASSERT_NE(t, nullptr);

    Channel a;
    a.configure(0);
    rig.sys.machine().sleep(10 * kMs);
    ASSERT_EQ(a.silabs.SiLabs_API_switch_to_standard(rig.d, a.fe.get(), SILABS_DVB_T, 0), 1);
    ASSERT_EQ(a.silabs.SiLabs_API_TS_Mode(rig.d, a.fe.get(), 1), 1);

    tstest::CaptureChannel capture;
    ASSERT_EQ(capture.open(tstest::captureFactoriesOf(rig.sys, *rig.dev).at(0)), STATUS_SUCCESS);
    ASSERT_EQ(capture.run(6), STATUS_SUCCESS);
    // Nothing arrives before the lock.
    rig.sys.machine().sleep(100 * kMs);
    EXPECT_TRUE(capture.output.collect().empty());
    EXPECT_FALSE(rig.board.delivering(0));

    ASSERT_EQ(a.silabs.SiLabs_API_Lock_Channel(rig.d, a.fe.get(), SILABS_DVB_T, LONG(t->frequency),
                                               0, LONG(t->bandwidth), -1),
              1);
    EXPECT_TRUE(rig.board.delivering(0));
    // Four frames of two blocks at the multiplex's rate, and some.
    const kstub::Ticks frame = kstub::Ticks(2 * 48128 * 8 * kstub::kTicksPerSecond / t->bitRate);
    rig.sys.machine().sleep(4 * frame + frame / 2);
    std::vector<vqxhost::Frame> filled;
    for (vqxhost::Frame& f : capture.output.collect())
        if (f.status == STATUS_SUCCESS) filled.push_back(std::move(f));
    ASSERT_EQ(filled.size(), 4u);
    tstest::PacketChecker stream(t->pid, 0);
    EXPECT_TRUE(stream.take(filled));
    EXPECT_EQ(capture.close(), STATUS_SUCCESS);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

}  // namespace
