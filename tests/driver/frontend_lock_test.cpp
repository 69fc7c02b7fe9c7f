// Tuning and lock detection against the board's chips: the time-out of each
// standard with no carrier (polls, waits and virtual time), the failure bit,
// T/T2 auto-detection, the MCNS symbol rates, the bandwidth codes, the
// DVB-C2 retune and a tune without a frequency.
#include "frontend_support.h"

using namespace fetest;

namespace {

// Nothing transmits here.
constexpr LONG kEmpty = 123250000;
constexpr kstub::Ticks kMs = kstub::kTicksPerMs;

class LockTest : public FrontEndFixture {
protected:
    void switchTo(SiLabsStandard standard) {
        ASSERT_EQ(a().silabs.SiLabs_API_switch_to_standard(dev(), a().fe.get(), standard, 0), 1);
        clearLogs();
    }
    LONG lock(SiLabsStandard standard, LONG freq, LONG sr, LONG bw, LONG plp = -1) {
        return a().silabs.SiLabs_API_Lock_Channel(dev(), a().fe.get(), standard, freq, sr, bw, plp);
    }
    // Status commands of the lock wait, each checked for flag 1.
    size_t polls(Command command) {
        size_t n = 0;
        for (const Bytes& f : frames(0, command)) {
            EXPECT_EQ(f.size(), 2u);
            EXPECT_EQ(f.size() > 1 ? f[1] : 0, 1) << "flag of a lock-wait poll";
            ++n;
        }
        return n;
    }
    // Word of a tuner property after the last write.
    uint16_t tunerWord(uint16_t code) { return tunerChip(0).property(code).value_or(0xDEAD); }
};

struct Attempt {
    const char* name;
    SiLabsStandard standard;
    LONG sr, bw;
    Command poll;
    size_t polls;
    int waits;  // calls of the kernel delay
    kstub::Ticks time;
};

// Kick 10 + 10 ms, restart 10 ms, then one 10 ms wait after every poll.
const Attempt kTimeOuts[] = {
    {"DVB-T", 0, 0, 8000000, Command::DD_STATUS, 500, 503, 5030 * kMs},
    {"DVB-T2", 5, 0, 8000000, Command::DD_STATUS, 450, 453, 4530 * kMs},
    {"DVB-C", 1, 6900000, 8000000, Command::DVBC_STATUS, 230, 233, 2330 * kMs},
    {"MCNS", 7, 5056941, 8000000, Command::DD_STATUS, 500, 503, 5030 * kMs},
    {"ISDB-T", 9, 0, 6000000, Command::DD_STATUS, 500, 503, 5030 * kMs},
    {"DVB-C2", 8, 0, 8000000, Command::DVBC2_STATUS, 500, 503, 5030 * kMs},
};

TEST_F(LockTest, WithNoCarrierEachStandardWaitsOutItsPolls) {
    for (const Attempt& c : kTimeOuts) {
        SCOPED_TRACE(c.name);
        switchTo(c.standard);
        const int waits0 = delays();
        const kstub::Ticks t0 = now();
        EXPECT_EQ(lock(c.standard, kEmpty, c.sr, c.bw), 0);
        EXPECT_EQ(polls(c.poll), c.polls);
        EXPECT_EQ(delays() - waits0, c.waits);
        EXPECT_EQ(now() - t0, c.time);
        EXPECT_EQ(count(0, Command::DD_BER), 0u);
        EXPECT_TRUE(printed(log(), "Si2183_lock_to_carrier at  123250000 (" +
                                       std::string(c.standard == 0 ? "DVB-T" : c.name) +
                                       ") failed"));
        EXPECT_EQ(tunerChip(0).frequency(), uint32_t(kEmpty));
        EXPECT_FALSE(chip(0).passthroughOpen());
        EXPECT_EQ(a().demod()->standard, c.standard);
    }
}

// The failure bit ends a DVB-T, DVB-T2 or ISDB-T attempt at the poll that
// shows it, with no wait after it; MCNS, DVB-C and DVB-C2 wait on.
TEST_F(LockTest, TheFailureBitEndsOnlyTheOfdmAttemptsEarly) {
    for (const Attempt& c : kTimeOuts) {
        SCOPED_TRACE(c.name);
        switchTo(c.standard);
        chip(0).setResponse(c.poll, {0x00, 0x20});
        const bool early = c.standard == 0 || c.standard == 5 || c.standard == 9;
        const int waits0 = delays();
        const kstub::Ticks t0 = now();
        EXPECT_EQ(lock(c.standard, kEmpty, c.sr, c.bw), 0);
        EXPECT_EQ(polls(c.poll), early ? 1u : c.polls);
        EXPECT_EQ(delays() - waits0, early ? 3 : c.waits);
        EXPECT_EQ(now() - t0, early ? 30 * kMs : c.time);
        chip(0).clearResponses();
    }
}

TEST_F(LockTest, AutoDetectionFindsADvbT2SignalForADvbTRequest) {
    switchTo(0);
    ASSERT_EQ(a().chips()->TT2_auto_detect, 1);
    // Locked, the standard found DVB-T2, on the second poll.
    chip(0).setResponse(Command::DD_STATUS, {0x00, 0x04, 0x07});
    const int waits0 = delays();
    EXPECT_EQ(lock(0, 474000000, 0, 8000000), 1);
    EXPECT_EQ(polls(Command::DD_STATUS), 1u);
    EXPECT_EQ(delays() - waits0, 3);
    EXPECT_EQ(a().demod()->standard, SILABS_DVB_T2);
    EXPECT_TRUE(printed(log(), "Si2183_lock_to_carrier: locked on a DVB-T2 signal\n"));
    EXPECT_TRUE(printed(log(), "Si2183_lock_to_carrier at  474000000 (DVB-T2) SUCCESS"));
    // Auto-detection asked for (modulation 15, detection 1), the chip's own
    // PLP choice, bit error counting started.
    EXPECT_EQ(chip(0).property(kDdMode), 0x02F8);
    EXPECT_EQ(frames(0, Command::DVBT2_PLP_SELECT), (std::vector<Bytes>{{0x52, 0x00, 0x00}}));
    EXPECT_EQ(frames(0, Command::DD_BER), (std::vector<Bytes>{{0x82, 0x01}}));
    // The tuner's FEF handling: off for the tune, on for T2, on again at the lock.
    EXPECT_EQ(tunerWrites(0, kTuner0711), (std::vector<uint16_t>{0x0001, 0x0003, 0x0003}));
    EXPECT_FALSE(chip(0).passthroughOpen());
}

TEST_F(LockTest, WithoutAutoDetectionEachStandardIsAskedForItself) {
    vqx::Si2183::Part part;
    part.part = 80;
    chip(0).setPart(part);
    switchTo(0);
    ASSERT_EQ(a().chips()->TT2_auto_detect, 0);
    chip(0).setResponse(Command::DD_STATUS, {0x00, 0x04, 0x02});
    EXPECT_EQ(lock(0, 474000000, 0, 8000000), 1);
    EXPECT_EQ(chip(0).property(kDdMode), 0x0428);
    EXPECT_TRUE(frames(0, Command::DVBT2_PLP_SELECT).empty());
    EXPECT_EQ(a().demod()->standard, SILABS_DVB_T);

    clearLogs();
    chip(0).setResponse(Command::DD_STATUS, {0x00, 0x04, 0x07});
    EXPECT_EQ(lock(5, 474000000, 0, 8000000, 3), 1);
    EXPECT_EQ(chip(0).property(kDdMode).value_or(0) & 0xF0, 0x70);
    EXPECT_EQ(frames(0, Command::DVBT2_PLP_SELECT), (std::vector<Bytes>{{0x52, 0x03, 0x01}}));
    EXPECT_EQ(a().demod()->standard, SILABS_DVB_T2);
}

TEST_F(LockTest, McnsSymbolRatesChooseTheConstellation) {
    struct Case {
        LONG sr;
        uint16_t rateK;
        uint16_t constellation;  // the chip's codes: 9 QAM64, 11 QAM256, 0 automatic
        LONG traced;
    };
    const Case cases[] = {
        {5056000, 5056, 9, 5056941},  {5056941, 5056, 9, 5056941}, {5360000, 5360, 11, 5360537},
        {5360537, 5360, 11, 5360537}, {6000000, 6000, 0, 6000000}, {5057000, 5057, 0, 5057000},
    };
    switchTo(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sr);
        chip(0).setResponse(Command::DD_STATUS, {0x00, 0x04, 0x01});
        clearLogs();
        EXPECT_EQ(lock(7, 591000000, c.sr, 8000000), 1);
        EXPECT_EQ(chip(0).property(0x1602), c.rateK);
        EXPECT_EQ(chip(0).property(0x1601), c.constellation);
        EXPECT_EQ(chip(0).property(kDdMode).value_or(0) & 0x0F, 8);
        EXPECT_TRUE(printed(log(), "sr " + std::to_string(c.traced) + " bps, constel " +
                                       std::to_string(c.constellation) + "\n"));
        EXPECT_TRUE(printed(log(), "MCNS lock\n"));
    }
}

// The bandwidth in dd_mode, the tuner's bandwidth and modulation codes in
// its DTV mode (0x0703), and bit 2 of its property 0x0710.
TEST_F(LockTest, TheBandwidthCodesOfBothChips) {
    struct Case {
        const char* name;
        SiLabsStandard standard;
        LONG bw;
        uint8_t ddBw;
        uint16_t dtvMode;
        int bit2;  // -1: 0x0710 not written by the tune
    };
    const Case cases[] = {
        {"DVB-T 1.7 MHz", 0, 1700000, 2, 0x0029, 0},  {"DVB-T 5 MHz", 0, 5000000, 5, 0x0026, 1},
        {"DVB-T 6 MHz", 0, 6000000, 6, 0x0026, 1},    {"DVB-T 7 MHz", 0, 7000000, 7, 0x0027, 1},
        {"DVB-T 8 MHz", 0, 8000000, 8, 0x0028, 1},    {"DVB-T 10 MHz", 0, 10000000, 10, 0x0028, 1},
        {"DVB-T2 1.7 MHz", 5, 1700000, 2, 0x0029, 0}, {"DVB-C", 1, 8000000, 8, 0x0038, -1},
        {"DVB-C2 8 MHz", 8, 8000000, 8, 0x0028, 0},   {"ISDB-T 6 MHz", 9, 6000000, 6, 0x0026, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        switchTo(c.standard);
        lock(c.standard, 474000000, 6900000, c.bw);
        EXPECT_EQ(chip(0).property(kDdMode).value_or(0) & 0x0F, c.ddBw);
        EXPECT_EQ(tunerWord(kTunerDtvMode), c.dtvMode);
        const auto bit2 = tunerWrites(0, kTuner0710);
        if (c.bit2 < 0) {
            EXPECT_TRUE(bit2.empty());
        } else {
            ASSERT_FALSE(bit2.empty());
            EXPECT_EQ((bit2.back() >> 2) & 1, c.bit2);
        }
        EXPECT_EQ(printed(log(), "Si2183_L2_Tune: Invalid dd_mode.bw (10)\n"), c.ddBw == 10);
        EXPECT_EQ(tunerChip(0).frequency(), 474000000u);
    }
}

// Each poll that asks for a retune tunes the Si2157 to the frequency of the
// status, resumes the demodulator there and waits 200 ms, then the poll's
// 10 ms; the poll counts.
TEST_F(LockTest, DvbC2FollowsTheRetuneRequestOfTheStatus) {
    switchTo(8);
    const uint32_t retune = 482000000;
    Bytes status(15, 0);
    status[7] = 4;  // byte 8
    for (int i = 0; i < 4; ++i) status[11 + i] = uint8_t(retune >> (8 * i));
    chip(0).setResponse(Command::DVBC2_STATUS, status);
    const int waits0 = delays();
    const kstub::Ticks t0 = now();
    EXPECT_EQ(lock(8, 474000000, 0, 8000000), 0);
    EXPECT_EQ(polls(Command::DVBC2_STATUS), 500u);
    const auto ctrl = frames(0, Command::DVBC2_CTRL);
    ASSERT_EQ(ctrl.size(), 501u);
    EXPECT_EQ(ctrl[0], (Bytes{0x92, 0x01, 0x00, 0x00, 0x80, 0xAA, 0x40, 0x1C}));
    EXPECT_EQ(ctrl[1], (Bytes{0x92, 0x02, 0x00, 0x00, 0x80, 0xBC, 0xBA, 0x1C}));
    EXPECT_EQ(tunerChip(0).frequency(), retune);
    EXPECT_EQ(delays() - waits0, 3 + 2 * 500);
    EXPECT_EQ(now() - t0, (30 + 500 * 210) * kMs);
    EXPECT_FALSE(chip(0).passthroughOpen());
}

TEST_F(LockTest, FrequencyZeroProgramsAndRestartsWithoutATune) {
    for (SiLabsStandard standard : {0, 1, 9}) {
        SCOPED_TRACE(standard);
        switchTo(standard);
        lock(standard, 0, 6900000, 8000000);
        EXPECT_TRUE(tunerChip(0).commands().empty());
        EXPECT_FALSE(writes(0, kDdMode).empty());
        EXPECT_EQ(count(0, Command::DD_RESTART), 1u);
        EXPECT_FALSE(chip(0).passthroughOpen());
    }
}

}  // namespace
