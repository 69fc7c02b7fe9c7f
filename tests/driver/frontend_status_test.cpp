// The front end outside a tune, against the board's chips: the status read
// and its readings, the first read after a switch, failed reads, the PLP
// list within the caller's record, the transport-stream mode and the reset.
#include "frontend_support.h"

using namespace fetest;

namespace {

class StatusTest : public FrontEndFixture {
protected:
    void switchTo(SiLabsStandard standard) {
        ASSERT_EQ(a().silabs.SiLabs_API_switch_to_standard(dev(), a().fe.get(), standard, 0), 1);
        clearLogs();
    }
    LONG status() { return a().silabs.SiLabs_API_Demod_Status(dev(), a().fe.get()); }
    // Locked DVB-T with a strength, a quality and a bit-error figure.
    void lockedDvbT() {
        chip(0).setResponse(Command::DVBT_STATUS, {0x00, 0x04, 0x5A});
        chip(0).setResponse(Command::DD_SSI_SQI, {200, 0xF6});
        chip(0).setResponse(Command::DD_BER, {0x00, 0x33});
    }
    CSiLabs& s() { return a().silabs; }
};

TEST_F(StatusTest, ALockedReadTakesStrengthQualityAndBitErrors) {
    switchTo(0);
    lockedDvbT();
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(s().lock, 1);
    EXPECT_EQ(s().statusByte, 0x5A);
    EXPECT_EQ(s().getSSI(), 200);
    EXPECT_EQ(s().getSQI(), -10);
    EXPECT_EQ(s().ber, 0x33);
    EXPECT_TRUE(printed(log(), "Si2183 ssi 200,sqi -10\n"));
    // The tuner's RSSI goes to the demodulator as a byte.
    const auto ssiSqi = frames(0, Command::DD_SSI_SQI);
    ASSERT_EQ(ssiSqi.size(), 1u);
    EXPECT_EQ(int8_t(ssiSqi[0][1]), s().tunerRssi);
    EXPECT_EQ(s().tunerRssi, tunerChip(0).rssi());
    EXPECT_EQ(frames(0, Command::DD_BER), (std::vector<Bytes>{{0x82, 0x00}}));
    EXPECT_FALSE(chip(0).passthroughOpen());

    // Not locked: nothing measured, the previous lock remembered.
    chip(0).clearResponses();
    clearLogs();
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(s().lastLock, 0);  // the tuner's own lock bit, not tuned
    EXPECT_EQ(s().getSSI(), 0);
    EXPECT_EQ(s().getSQI(), 0);
    EXPECT_EQ(s().ber, 1);
    EXPECT_EQ(count(0, Command::DD_SSI_SQI), 0u);
    EXPECT_EQ(count(0, Command::DD_BER), 0u);
}

// Between a switch and the first lock the context holds the channel's own
// standard, so the first read asks the chip about that standard.
TEST_F(StatusTest, TheFirstReadAfterASwitchUsesTheStandardsOwnCommand) {
    struct Case {
        SiLabsStandard standard;
        Command command;
        uint8_t code;
    };
    const Case cases[] = {
        {0, Command::DVBT_STATUS, 0xA0},  {5, Command::DVBT2_STATUS, 0x50},
        {1, Command::DVBC_STATUS, 0x90},  {7, Command::MCNS_STATUS, 0x98},
        {8, Command::DVBC2_STATUS, 0x91}, {9, Command::ISDBT_STATUS, 0xA4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.standard);
        switchTo(c.standard);
        status();
        EXPECT_EQ(frames(0, c.command), (std::vector<Bytes>{{c.code, 0x00}}));
        EXPECT_EQ(a().fe->standard, c.standard);
        EXPECT_EQ(count(0, Command::DVBS_STATUS) + count(0, Command::DVBS2_STATUS), 0u);
    }
}

// A status command that fails reads as not locked with nothing measured,
// never the answer an earlier read left behind.
TEST_F(StatusTest, AFailedStatusReadIsNotLockedWithZeroReadings) {
    for (auto fault : {vqx::Si2183::Fault::Err, vqx::Si2183::Fault::NoCts}) {
        switchTo(0);
        lockedDvbT();
        ASSERT_EQ(status(), 1);
        chip(0).fault(Command::DVBT_STATUS, fault, 1);
        clearLogs();
        EXPECT_EQ(status(), 0);
        EXPECT_EQ(s().lock, 0);
        EXPECT_EQ(s().lastLock, 0);
        EXPECT_EQ(s().statusByte, 0);
        EXPECT_EQ(s().getSSI(), 0);
        EXPECT_EQ(s().getSQI(), 0);
        EXPECT_EQ(s().ber, 1);
        EXPECT_EQ(count(0, Command::DD_SSI_SQI), 0u);
        chip(0).clearResponses();
    }
}

TEST_F(StatusTest, StrengthAndQualityThatCannotBeReadStayZero) {
    switchTo(0);
    lockedDvbT();
    chip(0).fault(Command::DD_SSI_SQI, vqx::Si2183::Fault::Err, 1);
    chip(0).fault(Command::DD_BER, vqx::Si2183::Fault::Err, 1);
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(s().getSSI(), 0);
    EXPECT_EQ(s().getSQI(), 0);
    EXPECT_EQ(s().ber, 1);
}

TEST_F(StatusTest, AChannelNotOnTerrestrialMediaReadsNothing) {
    switchTo(0);
    lockedDvbT();
    ASSERT_EQ(status(), 1);
    a().demod()->media = SILABS_MEDIA_NONE;
    clearLogs();
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(s().lock, 1);
    EXPECT_EQ(s().lastLock, 1);
    EXPECT_EQ(s().getSSI(), 0);
    EXPECT_EQ(s().ber, 1);
    EXPECT_TRUE(chip(0).commands().empty());
    EXPECT_TRUE(tunerChip(0).commands().empty());
}

// The caller's 260-byte record holds the PLP types from byte 3 (256 of
// them) and one PLP id at byte 259; guard bytes sit around it.
TEST_F(StatusTest, ThePlpListStaysInsideTheCallersRecord) {
    switchTo(5);
    chip(0).setResponse(Command::DVBT2_STATUS, {0x00, 0x06, 0x00, 0, 0, 0, 0, 0, 0, 255});
    chip(0).setResponse(Command::DVBT2_PLP_INFO, {0x07, 0x20});  // id 7, type 1
    constexpr size_t kGuard = 32;
    std::vector<uint8_t> buffer(kGuard + 260 + kGuard, 0xA5);
    uint8_t* record = buffer.data() + kGuard;
    EXPECT_EQ(s().SiLabs_API_DVBT2_PLP_List(dev(), a().fe.get(), record + 259, 1, record + 3, 256),
              255);
    EXPECT_EQ(count(0, Command::DVBT2_PLP_INFO), 255u);
    for (size_t i = 0; i < buffer.size(); ++i) {
        const size_t at = i - kGuard;
        uint8_t expected = 0xA5;
        if (i >= kGuard && at >= 3 && at < 3 + 255) expected = 1;
        if (i >= kGuard && at == 259) expected = 7;
        ASSERT_EQ(buffer[i], expected) << "byte " << long(i) - long(kGuard) << " of the record";
    }
    EXPECT_TRUE(printed(log(), "There are 255 PLPs in this stream\n"));
}

TEST_F(StatusTest, ThePlpListOfAChannelNotInDvbT2OrUnreadable) {
    uint8_t ids[4] = {9, 9, 9, 9}, types[4] = {9, 9, 9, 9};
    switchTo(0);
    EXPECT_EQ(s().SiLabs_API_DVBT2_PLP_List(dev(), a().fe.get(), ids, 4, types, 4), 0);
    EXPECT_TRUE(chip(0).commands().empty());

    switchTo(5);
    chip(0).fault(Command::DVBT2_STATUS, vqx::Si2183::Fault::Err, 1);
    EXPECT_EQ(s().SiLabs_API_DVBT2_PLP_List(dev(), a().fe.get(), ids, 4, types, 4), 0);
    EXPECT_TRUE(printed(log(), "Si2183_L1_DVBT2_STATUS error\n"));

    chip(0).setResponse(Command::DVBT2_STATUS, {0x00, 0x06, 0x00, 0, 0, 0, 0, 0, 0, 3});
    chip(0).fault(Command::DVBT2_PLP_INFO, vqx::Si2183::Fault::Err, 1);
    clearLogs();
    EXPECT_EQ(s().SiLabs_API_DVBT2_PLP_List(dev(), a().fe.get(), ids, 4, types, 4), -1);
    EXPECT_TRUE(printed(log(), "Si2183_L1_DVBT2_PLP_INFO error when checking PLP index 0!\n"));
    EXPECT_EQ(count(0, Command::DVBT2_PLP_INFO), 1u);
    EXPECT_EQ(std::vector<uint8_t>(std::begin(ids), std::end(ids)),
              (std::vector<uint8_t>{9, 9, 9, 9}));
    EXPECT_EQ(std::vector<uint8_t>(std::begin(types), std::end(types)),
              (std::vector<uint8_t>{9, 9, 9, 9}));
}

TEST_F(StatusTest, TransportStreamModes) {
    struct Case {
        LONG mode;
        std::vector<std::pair<uint16_t, uint16_t>> writes;  // after the switch, in order
        unsigned restarts;
    };
    // The board's words: 0x1001 0x0016, 0x1009 0x1104. Two-bit fields of
    // 0x1009 given 7 are sent as 3.
    const Case cases[] = {
        {0, {{0x1001, 0x0010}}, 0},
        {1, {{0x1001, 0x0013}}, 0},
        {2, {{0x1001, 0x0016}}, 0},
        {4, {{0x1001, 0x0011}}, 0},
        {9, {{0x1001, 0x0010}}, 0},
        {-1, {{0x1001, 0x0010}}, 0},
        {6, {{0x1001, 0x0016}}, 0},
        {3, {{0x1009, 0x1D34}, {0x1001, 0x0017}}, 0},
        {5, {{0x1009, 0x1D34}, {0x100D, 0x07D0}, {0x1001, 0x0026}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        switchTo(0);
        EXPECT_EQ(s().SiLabs_API_TS_Mode(dev(), a().fe.get(), c.mode), 1);
        std::vector<std::pair<uint16_t, uint16_t>> got;
        for (const auto& w : chip(0).propertyLog()) got.emplace_back(w.code, w.value);
        EXPECT_EQ(got, c.writes);
        EXPECT_EQ(count(0, Command::DD_RESTART), c.restarts);
    }
    a().fe->chip = 0;
    clearLogs();
    EXPECT_EQ(s().SiLabs_API_TS_Mode(dev(), a().fe.get(), 1), 1);
    EXPECT_TRUE(chip(0).commands().empty());
}

TEST_F(StatusTest, TheResetRestartsTheDemodulatorAndSaysWhenItCannot) {
    switchTo(0);
    s().SiLabs_API_Demod_Reset(dev(), a().fe.get());
    EXPECT_EQ(frames(0, Command::DD_RESTART), (std::vector<Bytes>{{0x85}}));
    EXPECT_FALSE(printed(log(), "Demod reset failed!\n"));
    chip(0).fault(Command::DD_RESTART, vqx::Si2183::Fault::Err, 1);
    s().SiLabs_API_Demod_Reset(dev(), a().fe.get());
    EXPECT_TRUE(printed(log(), "Demod reset failed!\n"));
}

}  // namespace
