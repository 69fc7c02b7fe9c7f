// The demodulator against the radio environment at the byte level: what a
// restart finds behind the tuner for what dd_mode and the properties ask,
// when the lock or the failure bit comes, the DVB-C2 retune, the readings
// and the PLPs, the tuner's level, and the stream the DMA engine carries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <board/radio.h>

#include "board/front_end_rig.h"

namespace vqxtest {
namespace {

using vqx::Multiplex;
using vqx::RadioEnvironment;
using vqx::Si2183;
using vqx::Standard;
using Outcome = Si2183::Outcome;

constexpr kstub::Ticks kNever = Multiplex::kNever;

Multiplex mux(Standard s, uint32_t hz, uint32_t bw, kstub::Ticks lockMs, kstub::Ticks failMs) {
    Multiplex m;
    m.standard = s;
    m.frequency = hz;
    m.bandwidth = bw;
    m.lockTime = lockMs == kNever ? kNever : lockMs * kMs;
    m.failureTime = failMs == kNever ? kNever : failMs * kMs;
    return m;
}

// What is on air for these tests.
RadioEnvironment air() {
    std::vector<Multiplex> all;
    all.push_back(mux(Standard::DvbT, 474000000, 8000000, 300, 800));
    Multiplex t2 = mux(Standard::DvbT2, 498000000, 8000000, 600, 1500);
    t2.plps = {{1, 0}, {2, 1}, {3, 2}};  // a common PLP, then two data PLPs
    all.push_back(t2);
    Multiplex c = mux(Standard::DvbC, 346000000, 8000000, 150, 500);
    c.symbolRate = 6900000;
    c.constellation = 256;
    all.push_back(c);
    Multiplex c2 = mux(Standard::DvbC2, 650000000, 8000000, 400, 900);
    c2.dataSlice = 3;
    c2.c2Plp = 5;
    c2.retuneFrequency = 658000000;
    all.push_back(c2);
    all.push_back(mux(Standard::IsdbT, 557142857, 6000000, 500, 1200));
    Multiplex m = mux(Standard::Mcns, 699000000, 6000000, 150, 500);
    m.symbolRate = 5360537;
    m.constellation = 256;
    all.push_back(m);
    all.push_back(mux(Standard::DvbT2, 220000000, 1700000, 700, 1500));   // no PLP list
    all.push_back(mux(Standard::DvbT, 186500000, 7000000, kNever, 900));  // never locks
    return RadioEnvironment(all);
}

vqx::BoardConfig onAir() {
    vqx::BoardConfig c = Rig::released();
    c.environment = air();
    return c;
}

// dd_mode words: bw | modulation << 4 | auto_detect << 9.
constexpr uint16_t dd(unsigned bw, unsigned modulation, unsigned autoDetect = 2) {
    return uint16_t(bw | modulation << 4 | autoDetect << 9);
}

struct Property {
    uint16_t code;
    uint16_t word;
};

struct Case {
    const char* what;
    uint32_t hz;
    uint8_t tunerBw, tunerModulation;
    uint16_t ddMode;
    std::vector<Property> properties;
    const char* select;  // a PLP selection frame before the restart, or ""
    Outcome outcome;
    kstub::Ticks after;  // ms from the restart to the lock or the failure bit
    uint8_t found;       // DD_STATUS 3.0-3 then
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"DVB-T", 474000000, 8, 2, dd(8, 2), {}, "", Outcome::Lock, 300, 2},
        {"DVB-T 30 kHz off", 474030000, 8, 2, dd(8, 2), {}, "", Outcome::Lock, 300, 2},
        {"DVB-T 300 kHz off: no carrier",
         474300000,
         8,
         2,
         dd(8, 2),
         {},
         "",
         Outcome::NoCarrier,
         0,
         2},
        {"DVB-T asked 7 MHz", 474000000, 8, 2, dd(7, 2), {}, "", Outcome::Failure, 800, 2},
        {"DVB-T behind a 7 MHz tuner", 474000000, 7, 2, dd(8, 2), {}, "", Outcome::NoCarrier, 0, 2},
        {"DVB-T asked as DVB-T2",
         474000000,
         8,
         2,
         dd(8, 7),
         {},
         "",
         Outcome::Failure,
         1500 - 700,
         7},
        {"DVB-T, tuner in cable mode", 474000000, 8, 3, dd(8, 2), {}, "", Outcome::Failure, 800, 2},
        {"T/T2 auto-detection finds DVB-T",
         474000000,
         8,
         2,
         dd(8, 15, 1),
         {},
         "",
         Outcome::Lock,
         300,
         2},
        {"T/T2 auto-detection finds DVB-T2",
         498000000,
         8,
         2,
         dd(8, 15, 1),
         {},
         "",
         Outcome::Lock,
         600,
         7},
        {"15 without auto_detect 1",
         498000000,
         8,
         2,
         dd(8, 15, 2),
         {},
         "",
         Outcome::Failure,
         1500,
         15},
        {"DVB-T2, the chip's PLP",
         498000000,
         8,
         2,
         dd(8, 7),
         {},
         "52 00 00",
         Outcome::Lock,
         600,
         7},
        {"DVB-T2, data PLP 3", 498000000, 8, 2, dd(8, 7), {}, "52 03 01", Outcome::Lock, 600, 7},
        {"DVB-T2, the common PLP",
         498000000,
         8,
         2,
         dd(8, 7),
         {},
         "52 01 01",
         Outcome::Failure,
         1500,
         7},
        {"DVB-T2, no such PLP",
         498000000,
         8,
         2,
         dd(8, 7),
         {},
         "52 09 01",
         Outcome::Failure,
         1500,
         7},
        {"DVB-T2 1.7 MHz", 220000000, 9, 2, dd(2, 7), {}, "", Outcome::Lock, 700, 7},
        {"DVB-T2 1.7 MHz asked 8", 220000000, 9, 2, dd(8, 7), {}, "", Outcome::Failure, 1500, 7},
        {"DVB-T that never locks", 186500000, 7, 2, dd(7, 2), {}, "", Outcome::Failure, 900, 2},
        {"DVB-C",
         346000000,
         8,
         3,
         dd(8, 3),
         {{0x1102, 6900}, {0x1101, 11}},
         "",
         Outcome::Lock,
         150,
         3},
        {"DVB-C automatic constellation",
         346000000,
         8,
         3,
         dd(8, 3),
         {{0x1102, 6900}, {0x1101, 0}},
         "",
         Outcome::Lock,
         150,
         3},
        // Cable never gives up: no failure bit, however long.
        {"DVB-C wrong rate",
         346000000,
         8,
         3,
         dd(8, 3),
         {{0x1102, 6875}, {0x1101, 0}},
         "",
         Outcome::Never,
         0,
         3},
        {"DVB-C wrong constellation",
         346000000,
         8,
         3,
         dd(8, 3),
         {{0x1102, 6900}, {0x1101, 9}},
         "",
         Outcome::Never,
         0,
         3},
        {"DVB-C, tuner in terrestrial mode",
         346000000,
         8,
         2,
         dd(8, 3),
         {{0x1102, 6900}, {0x1101, 0}},
         "",
         Outcome::Never,
         0,
         3},
        {"MCNS",
         699000000,
         8,
         2,
         dd(8, 1),
         {{0x1602, 5360}, {0x1601, 11}},
         "",
         Outcome::Lock,
         150,
         1},
        {"MCNS at the other rate",
         699000000,
         8,
         2,
         dd(8, 1),
         {{0x1602, 5056}, {0x1601, 9}},
         "",
         Outcome::Never,
         0,
         1},
        {"ISDB-T", 557142857, 6, 2, dd(6, 4, 0), {}, "", Outcome::Lock, 500, 4},
        {"ISDB-T asked 8 MHz", 557142857, 8, 2, dd(8, 4, 0), {}, "", Outcome::Failure, 1200, 4},
        {"DVB-C2 at its retune frequency",
         658000000,
         8,
         2,
         dd(8, 11),
         {},
         "93 05 01 03",
         Outcome::Lock,
         400,
         11},
        {"DVB-C2 wrong data slice",
         658000000,
         8,
         2,
         dd(8, 11),
         {},
         "93 05 01 02",
         Outcome::Never,
         0,
         11},
        {"nothing on air", 600000000, 8, 2, dd(8, 2), {}, "", Outcome::NoCarrier, 0, 2},
    };
    return all;
}

std::string ddStatus(FrontEndRig& rig) {
    return rig.demod(0, "87 01", 8);
}
uint8_t ddByte(FrontEndRig& rig, size_t i) {
    return hx(ddStatus(rig)).at(i);
}

TEST(Acquisition, ARestartLocksFailsOrWaitsByWhatItFindsAndWhatItIsAsked) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        FrontEndRig rig(onAir());
        rig.start(0);
        Si2183& chip = rig.board.demod(0);
        rig.tune(0, c.hz, c.tunerBw, c.tunerModulation);
        for (const Property& p : c.properties)
            ASSERT_EQ(rig.setProperty(0, p.code, p.word).substr(0, 2), "80");
        if (*c.select) {
            ASSERT_EQ(rig.demod(0, c.select, 1), "80");
        }
        ASSERT_EQ(rig.setProperty(0, 0x100A, c.ddMode).substr(0, 2), "80");
        ASSERT_EQ(rig.demod(0, "85", 1), "80");
        ASSERT_EQ(chip.restarts().size(), 1u);
        const Si2183::Restart r = chip.restarts().back();
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.tuning.frequency, c.hz);
        EXPECT_EQ(r.mode.modulation, (c.ddMode >> 4) & 0x0F);

        const bool carrier = c.outcome != Outcome::NoCarrier;
        const uint8_t seen = carrier ? 0x02 : 0x00;
        if (c.outcome == Outcome::Lock || c.outcome == Outcome::Failure) {
            const uint8_t bit = c.outcome == Outcome::Lock ? 0x04 : 0x20;
            rig.port.advance(r.time + c.after * kMs - kMs - rig.port.now());
            EXPECT_EQ(ddByte(rig, 2), seen) << "a millisecond before";
            rig.port.advance(r.time + c.after * kMs - rig.port.now());
            const std::vector<uint8_t> s = hx(ddStatus(rig));
            EXPECT_EQ(s[2], seen | bit) << "at the time";
            EXPECT_EQ(s[3], c.found);
            EXPECT_EQ(chip.locked(), c.outcome == Outcome::Lock);
            EXPECT_EQ(chip.failed(), c.outcome == Outcome::Failure);
        }
        // Long after, the same; without lock or failure nothing comes at all.
        rig.port.advance(20 * kstub::kTicksPerSecond);
        const std::vector<uint8_t> late = hx(ddStatus(rig));
        const uint8_t end = c.outcome == Outcome::Lock      ? 0x04
                            : c.outcome == Outcome::Failure ? 0x20
                                                            : 0x00;
        EXPECT_EQ(late[2], seen | end);
        EXPECT_EQ(late[3], c.found);
    }
}

// The standard's own STATUS command shows the lock only for its standard.
TEST(Acquisition, EachStatusCommandShowsTheLockOfItsOwnStandard) {
    struct Status {
        const char* frame;
        size_t length;
        uint8_t standard;
    };
    const Status commands[] = {{"A0 00", 13, 2},  {"50 00", 14, 7}, {"90 00", 9, 3},
                               {"91 00", 16, 11}, {"A4 00", 14, 4}, {"98 00", 10, 1}};
    for (const Case& c : cases()) {
        if (c.outcome != Outcome::Lock) continue;
        SCOPED_TRACE(c.what);
        FrontEndRig rig(onAir());
        rig.start(0);
        rig.tune(0, c.hz, c.tunerBw, c.tunerModulation);
        for (const Property& p : c.properties) rig.setProperty(0, p.code, p.word);
        if (*c.select) rig.demod(0, c.select, 1);
        rig.setProperty(0, 0x100A, c.ddMode);
        rig.demod(0, "85", 1);
        for (const Status& s : commands) {
            EXPECT_EQ(hx(rig.demod(0, s.frame, s.length)).at(2), 0x02) << s.frame << " before";
        }
        rig.port.advance(c.after * kMs);
        for (const Status& s : commands) {
            SCOPED_TRACE(s.frame);
            const std::vector<uint8_t> r = hx(rig.demod(0, s.frame, s.length));
            ASSERT_EQ(r.size(), s.length);
            EXPECT_EQ(r[2], s.standard == c.found ? 0x06 : 0x02);
            // C/N 30 dB in quarter dB
            EXPECT_EQ(r[3], s.standard == c.found ? 120 : 0);
        }
    }
}

// No carrier: a DVB-T restart waits the whole time-out with no failure bit;
// DD_STATUS reads the same on every poll of the driver's lock wait.
TEST(Acquisition, WithoutACarrierNothingEverComes) {
    FrontEndRig rig(onAir());
    rig.start(0);
    rig.tune(0, 602000000, 8, 2);
    rig.setProperty(0, 0x100A, dd(8, 15, 1));
    rig.demod(0, "85", 1);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(ddStatus(rig), "80 00 00 0F 00 00 00 00") << i;
        rig.port.advance(10 * kMs);
    }
}

// Told to give up with no carrier, a DVB-T restart shows the failure bit
// from that time on, whether the tuner found nothing or was never tuned; a
// DVB-C restart, which has no failure bit, still waits.
TEST(Acquisition, WithoutACarrierAChipToldToGiveUpFails) {
    struct Case {
        const char* name;
        bool tune;
        uint8_t modulation;
        uint8_t failed;  // byte 2 from the give-up time
    } cases[] = {
        {"DVB-T, nothing at 602 MHz", true, 2, 0x20},
        {"auto T/T2, never tuned", false, 15, 0x20},
        {"DVB-C, nothing at 602 MHz", true, 3, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrontEndRig rig(onAir());
        rig.start(0);
        rig.board.demod(0).setNoCarrierFailure(30 * kMs);
        if (c.tune) rig.tune(0, 602000000, 8, c.modulation == 3 ? 3 : 2);
        rig.setProperty(0, 0x100A, dd(8, c.modulation, 1));
        rig.demod(0, "85", 1);
        rig.port.advance(29 * kMs);
        EXPECT_EQ(ddByte(rig, 2), 0x00);
        rig.port.advance(1 * kMs);
        EXPECT_EQ(ddByte(rig, 2), c.failed);
    }
}

// A snapshot puts back what the chips ran and answered: after a tune, a
// lock and a property write, both chips read again as when it was taken.
TEST(Acquisition, ASnapshotPutsTheChipsBackWhole) {
    FrontEndRig rig(onAir());
    rig.start(0);
    Si2183& chip = rig.board.demod(0);
    const auto demodBefore = chip.snapshot();
    const auto tunerBefore = rig.board.tuner(0).snapshot();
    const std::string statusBefore = ddStatus(rig);
    const std::optional<uint16_t> modeBefore = chip.property(0x100A);
    rig.tune(0, 474000000, 8, 2);
    rig.setProperty(0, 0x100A, dd(8, 2));
    rig.demod(0, "85", 1);
    rig.port.advance(300 * kMs);
    ASSERT_TRUE(chip.locked());
    chip.restore(*demodBefore);
    rig.board.tuner(0).restore(tunerBefore);
    EXPECT_FALSE(chip.locked());
    EXPECT_EQ(chip.property(0x100A), modeBefore);
    EXPECT_FALSE(rig.board.tuner(0).tuning().tuned);
    EXPECT_EQ(ddStatus(rig), statusBefore);
}

// A new restart forgets the lock at once; a pair reset too.
TEST(Acquisition, ARestartOrAResetDropsTheLock) {
    FrontEndRig rig(onAir());
    rig.start(0);
    Si2183& chip = rig.board.demod(0);
    rig.tune(0, 474000000, 8, 2);
    rig.setProperty(0, 0x100A, dd(8, 2));
    rig.demod(0, "85", 1);
    rig.port.advance(300 * kMs);
    ASSERT_TRUE(chip.locked());
    EXPECT_EQ(chip.lockedMultiplex(), 0);
    rig.demod(0, "85", 1);
    EXPECT_FALSE(chip.locked());
    EXPECT_EQ(ddByte(rig, 2), 0x02);
    rig.port.advance(300 * kMs);
    ASSERT_TRUE(chip.locked());
    rig.wr(vqx::reg::DEMOD_RESET(0), 0);
    rig.wr(vqx::reg::DEMOD_RESET(0), 1);
    EXPECT_FALSE(chip.locked());
    EXPECT_EQ(chip.lockedMultiplex(), -1);
}

// Each restart is stamped with its virtual time and what dd_mode asked.
TEST(Acquisition, RestartsAreStampedWithTheirTimeAndDdMode) {
    FrontEndRig rig(onAir());
    rig.start(0);
    Si2183& chip = rig.board.demod(0);
    rig.setProperty(0, 0x100A, 0x0478);  // bw 8, DVB-T2, invert 0, auto_detect 2
    const kstub::Ticks t1 = rig.port.now();
    rig.demod(0, "85", 1);
    rig.port.advance(123 * kMs);
    rig.setProperty(0, 0x100A, 0x03F6);  // bw 6, auto-detection, invert 1, auto_detect 1
    const kstub::Ticks t2 = rig.port.now();
    rig.demod(0, "85 00 00 00 00 00 00 00", 1);
    ASSERT_EQ(chip.restarts().size(), 2u);
    const Si2183::Restart& a = chip.restarts()[0];
    const Si2183::Restart& b = chip.restarts()[1];
    EXPECT_GE(a.time, t1);
    EXPECT_LT(a.time, t1 + kMs);
    EXPECT_GE(b.time, t2);
    EXPECT_GE(b.time - a.time, 123 * kMs);
    EXPECT_EQ(a.command, Si2183::Command::DD_RESTART);
    EXPECT_EQ(b.command, Si2183::Command::DD_RESTART_EXT);
    EXPECT_EQ(a.mode.bw, 8);
    EXPECT_EQ(a.mode.modulation, 7);
    EXPECT_FALSE(a.mode.invert);
    EXPECT_EQ(a.mode.autoDetect, 2);
    EXPECT_EQ(b.mode.bw, 6);
    EXPECT_EQ(b.mode.modulation, 15);
    EXPECT_TRUE(b.mode.invert);
    EXPECT_EQ(b.mode.autoDetect, 1);
    EXPECT_EQ(chip.acquisition().restarts, 2u);
}

// DVB-C2: started at the system's frequency the chip asks for the retune;
// retuned and resumed there, it locks.
TEST(Acquisition, DvbC2AsksForItsRetuneAndLocksAfterTheResume) {
    FrontEndRig rig(onAir());
    rig.start(0);
    Si2183& chip = rig.board.demod(0);
    rig.demod(0, "93 05 01 03", 1);
    rig.setProperty(0, 0x100A, dd(8, 11));
    rig.tune(0, 650000000, 8, 2);
    rig.demod(0, "92 01 00 00 80 36 BE 26", 1);  // start at 650 MHz
    EXPECT_EQ(chip.restarts().back().outcome, Outcome::Retune);
    // 658000000 = 0x27384880
    const std::string asking = "80 00 02 00 00 00 00 00 04 00 00 00 80 48 38 27";
    EXPECT_EQ(rig.demod(0, "91 00", 16), asking);
    rig.port.advance(2 * kstub::kTicksPerSecond);
    EXPECT_EQ(rig.demod(0, "91 01", 16), asking);  // until the resume
    EXPECT_FALSE(chip.locked());

    rig.tune(0, 658000000, 8, 2);
    rig.demod(0, "92 02 00 00 80 48 38 27", 1);
    EXPECT_EQ(chip.restarts().back().outcome, Outcome::Lock);
    EXPECT_EQ(rig.demod(0, "91 00", 16), "80 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00");
    rig.port.advance(400 * kMs);
    EXPECT_EQ(rig.demod(0, "91 00", 16), "80 00 06 78 00 00 00 00 00 00 03 05 00 00 00 00");
    EXPECT_EQ(chip.acquisition().c2Action, 2);
    EXPECT_EQ(chip.acquisition().c2TunedFrequency, 658000000u);
}

// The readings of a locked channel from its multiplex's level, C/N and BER.
TEST(Acquisition, ReadingsFollowLevelCnAndBer) {
    struct Reading {
        double level, cn, ber;
        const char* ssiSqi;  // DD_SSI_SQI with the tuner's RSSI
        const char* ber3;    // DD_BER
        uint8_t status3;     // DVBT_STATUS byte 3
    };
    const Reading cases[] = {
        {-45, 28, 2e-7, "80 37 5A", "80 08 14", 112},     // SSI 55, SQI 90, 20 x 10^-8
        {-90, 10, 1e-3, "80 0A 00", "80 04 0A", 40},      // 10, 0, 10 x 10^-4
        {-20, 40, 0, "80 50 64", "80 00 00", 160},        // SQI capped at 100, BER 0
        {-70, 14.5, 3.4e-5, "80 1E 17", "80 06 22", 58},  // 30, 22.5 -> 23, 34 x 10^-6
        {-110, -3, 0.5, "80 00 00", "80 02 32", 0},       // clamped at 0; 50 x 10^-2
    };
    for (const Reading& c : cases) {
        SCOPED_TRACE(c.level);
        Multiplex m = mux(Standard::DvbT, 474000000, 8000000, 100, kNever);
        m.level = c.level;
        m.cn = c.cn;
        m.ber = c.ber;
        vqx::BoardConfig config = Rig::released();
        config.environment = RadioEnvironment({m});
        FrontEndRig rig(config);
        rig.start(0);
        rig.tune(0, 474000000, 8, 2);
        rig.setProperty(0, 0x100A, dd(8, 2));
        rig.demod(0, "85", 1);
        // Before the lock: no SQI, BER 1.
        const std::vector<uint8_t> rssi = hx(rig.tuner(0, "42 00", 12));
        EXPECT_EQ(int8_t(rssi.at(3)), int(std::lround(std::max(c.level, -128.0))));
        char f[8];
        std::snprintf(f, sizeof f, "8B %02X", rssi[3]);
        EXPECT_EQ(rig.demod(0, f, 3).substr(6), "00");
        EXPECT_EQ(rig.demod(0, "82 00", 3), "80 00 01");
        rig.port.advance(100 * kMs);
        EXPECT_EQ(rig.demod(0, f, 3), c.ssiSqi);
        EXPECT_EQ(rig.demod(0, "82 00", 3), c.ber3);
        EXPECT_EQ(hx(rig.demod(0, "A0 00", 13)).at(3), c.status3);
    }
}

// DVBT2_STATUS and DVBT2_PLP_INFO list the multiplex's PLPs, up to 255.
TEST(Acquisition, TheT2StatusAndPlpInfoListThePlps) {
    for (unsigned count : {3u, 255u}) {
        SCOPED_TRACE(count);
        Multiplex m = mux(Standard::DvbT2, 498000000, 8000000, 100, kNever);
        for (unsigned i = 0; i < count; ++i)
            m.plps.push_back({uint8_t(count == 3 ? 10 * i : 254 - i), uint8_t(i % 3)});
        vqx::BoardConfig config = Rig::released();
        config.environment = RadioEnvironment({m});
        FrontEndRig rig(config);
        rig.start(0);
        rig.tune(0, 498000000, 8, 2);
        rig.setProperty(0, 0x100A, dd(8, 7));
        rig.demod(0, "85", 1);
        EXPECT_EQ(hx(rig.demod(0, "50 00", 14)).at(10), 0) << "no list before the lock";
        rig.port.advance(100 * kMs);
        const std::vector<uint8_t> s = hx(rig.demod(0, "50 00", 14));
        EXPECT_EQ(s[2], 0x06);
        EXPECT_EQ(s[10], count);
        EXPECT_EQ(s[13], m.plps[1].id);  // the first data PLP
        for (unsigned i = 0; i < count; ++i) {
            char f[16];
            std::snprintf(f, sizeof f, "53 %02X", i);
            const std::vector<uint8_t> p = hx(rig.demod(0, f, 13));
            ASSERT_EQ(p[0], 0x80) << i;
            EXPECT_EQ(p[1], m.plps[i].id) << i;
            EXPECT_EQ(p[2] >> 5, m.plps[i].type) << i;
            EXPECT_EQ(p[2] & 0x1F, 0) << i;
        }
    }
}

// The tuner's level and carrier bit: whatever overlaps the band tuned.
TEST(Acquisition, TheTunerReadsWhateverOverlapsItsBand) {
    Multiplex a = mux(Standard::DvbT, 474000000, 8000000, 100, kNever);
    a.level = -45;
    Multiplex b = mux(Standard::DvbT, 482000000, 8000000, 100, kNever);
    b.level = -30;
    Multiplex narrow = mux(Standard::DvbT2, 220000000, 1700000, 100, kNever);
    narrow.level = -60;
    Multiplex c2 = mux(Standard::DvbC2, 650000000, 8000000, 100, kNever);
    c2.retuneFrequency = 700000000;
    c2.level = -40;
    struct Tune {
        uint32_t hz;
        uint8_t bw;
        int rssi;
        bool carrier;
    };
    const Tune tunes[] = {
        // The multiplex the band overlaps most; of two alike, the stronger.
        {474000000, 8, -45, true},   {474004000, 8, -45, true}, {470500000, 8, -45, true},
        {478000000, 8, -30, true},   {481990000, 8, -30, true}, {466000000, 8, -100, false},
        {490000000, 8, -100, false}, {220000000, 9, -60, true}, {222000000, 9, -100, false},
        {650000000, 8, -40, true},   {700002000, 8, -40, true}, {675000000, 8, -100, false},
    };
    vqx::BoardConfig config = Rig::released();
    config.environment = RadioEnvironment({a, b, narrow, c2});
    FrontEndRig rig(config);
    rig.start(0);
    for (const Tune& t : tunes) {
        SCOPED_TRACE(t.hz);
        rig.tune(0, t.hz, t.bw, 2);
        std::vector<uint8_t> s;
        for (int i = 0; i < 8; ++i) s = hx(rig.tuner(0, "42 00", 12));  // past TUNINT and DTVINT
        EXPECT_EQ(s[0], 0x85);
        EXPECT_EQ(int8_t(s[3]), t.rssi);
        EXPECT_EQ(s[2], t.carrier ? 0x05 : 0x04);
    }
}

// The DMA engine carries the locked multiplex's stream at its bit rate, and
// nothing without a lock.
TEST(Acquisition, TheDmaEngineCarriesTheLockedMultiplex) {
    constexpr uint64_t kBus = 0x12340000;
    constexpr uint32_t kBlock = 0xBC00;  // 48128 bytes, 256 packets
    Multiplex m = mux(Standard::DvbT, 474000000, 8000000, 300, kNever);
    m.bitRate = 48128 * 8 * 20;  // 20 blocks a second
    m.pid = 0x321;
    vqx::BoardConfig config = Rig::released();
    config.environment = RadioEnvironment({m});
    FrontEndRig rig(config);
    rig.port.memory[kBus].assign(8 * kBlock, 0);
    rig.wr(0xC004, 1);
    const uint32_t base = vqx::reg::TS_DMA_BASE(0);
    rig.wr(base + 0x8, 0);
    rig.wr(base + 0xC, uint32_t(kBus));
    rig.wr(base + 0x4, 8 * kBlock);
    rig.wr(base + 0x10, kBlock);
    rig.wr(base, 1);
    rig.start(0);
    rig.port.advance(kstub::kTicksPerSecond);
    EXPECT_EQ(rig.board.tsDma(0).blocksWritten, 0u) << "nothing before a tune";
    rig.tune(0, 474000000, 8, 2);
    rig.setProperty(0, 0x100A, dd(8, 2));
    rig.demod(0, "85", 1);
    const kstub::Ticks t0 = rig.board.demod(0).restarts().back().time;
    rig.port.advance(t0 + 300 * kMs - rig.port.now());
    EXPECT_TRUE(rig.board.delivering(0));
    EXPECT_EQ(rig.board.tsDma(0).blocksWritten, 0u);
    // From the lock on, one block every 50 ms.
    rig.port.advance(500 * kMs);
    EXPECT_EQ(rig.board.tsDma(0).blocksWritten, 10u);
    const uint8_t* b = rig.port.memory[kBus].data();
    for (unsigned p = 0; p < 256 * 8; ++p) {
        const uint8_t* packet = b + (p % (256 * 8)) * 188;
        ASSERT_EQ(packet[0], 0x47);
        ASSERT_EQ((packet[1] & 0x1F) << 8 | packet[2], 0x321);
        ASSERT_EQ(packet[8], 0);  // the channel
    }
    // The first packet of block 0 is the stream's tenth block's (wrapped).
    const uint8_t* first = b;
    EXPECT_EQ(uint32_t(first[4] << 24 | first[5] << 16 | first[6] << 8 | first[7]), 8u * 256);
    // A restart drops the lock and the stream stops.
    rig.demod(0, "85", 1);
    EXPECT_FALSE(rig.board.delivering(0));
    const uint64_t written = rig.board.tsDma(0).blocksWritten;
    rig.port.advance(250 * kMs);
    EXPECT_EQ(rig.board.tsDma(0).blocksWritten, written);
    // Locked again it goes on where it stopped: the next block's packets
    // follow the last one's.
    rig.port.advance(100 * kMs);
    EXPECT_TRUE(rig.board.delivering(0));
    rig.port.advance(60 * kMs);
    ASSERT_GT(rig.board.tsDma(0).blocksWritten, written);
    const uint8_t* next = b + (written % 8) * kBlock;
    EXPECT_EQ(uint32_t(next[4] << 24 | next[5] << 16 | next[6] << 8 | next[7]), written * 256);
}

// A multiplex that carries a transport-stream file plays it byte for byte
// once locked, looping, at the multiplex's bit rate.
TEST(Acquisition, AMultiplexWithATsFileCarriesItByteForByte) {
    constexpr uint64_t kBus = 0x20000000;
    constexpr uint32_t kBlock = 0xBC00;
    std::vector<uint8_t> file(3 * 188);  // three packets: a block is 85 1/3 loops
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i % 188 == 0 ? 0x47 : i * 7);
    const std::string path = ::testing::TempDir() + "acquisition_test.ts";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    Multiplex m = mux(Standard::IsdbT, 557142857, 6000000, 100, kNever);
    m.tsFile = path;
    m.bitRate = uint64_t(kBlock) * 8 * 10;  // 10 blocks a second
    vqx::BoardConfig config = Rig::released();
    config.environment = RadioEnvironment({m});
    FrontEndRig rig(config);
    rig.port.memory[kBus].assign(8 * kBlock, 0);
    const uint32_t base = vqx::reg::TS_DMA_BASE(3);
    rig.wr(base + 0x8, 0);
    rig.wr(base + 0xC, uint32_t(kBus));
    rig.wr(base + 0x4, 8 * kBlock);
    rig.wr(base + 0x10, kBlock);
    rig.wr(base, 1);
    rig.start(3);
    rig.tune(3, 557142857, 6, 2);
    rig.setProperty(3, 0x100A, dd(6, 4, 0));
    rig.demod(3, "85", 1);
    rig.port.advance(100 * kMs + 350 * kMs);
    ASSERT_EQ(rig.board.tsDma(3).blocksWritten, 3u);
    const uint8_t* b = rig.port.memory[kBus].data();
    for (size_t i = 0; i < 3 * size_t(kBlock); ++i) ASSERT_EQ(b[i], file[i % file.size()]) << i;
    EXPECT_EQ(rig.board.tsDma(0).blocksWritten, 0u) << "another channel carries nothing";
}

}  // namespace
}  // namespace vqxtest
