// The AV2018 satellite tuner driver against a test device on bus 0x4000 at
// channel A's satellite tuner address: the register writes of the start-up
// and of a tune, the read-back of register 12, the address probe, and the
// synthesiser and filter arithmetic.
#include "si2157_support.h"

using namespace si2157test;

namespace {

// Records each transaction as 'W' and its bytes, or 'R' and the number of
// bytes read; every read answers `answer`.
class RegisterChip : public vqx::I2cDevice {
public:
    bool write(const uint8_t* data, size_t length) override {
        events.push_back({'W', Bytes(data, data + length)});
        return true;
    }
    bool read(uint8_t* data, size_t length, size_t offset) override {
        if (offset == 0) events.push_back({'R', Bytes()});
        events.back().second.resize(events.back().second.size() + length, 0);
        for (size_t i = 0; i < length; ++i) data[i] = answer;
        return true;
    }
    uint8_t answer = 0xD6;
    std::vector<std::pair<char, Bytes>> events;
};

using Events = std::vector<std::pair<char, Bytes>>;

class AV2018 : public ::testing::Test {
protected:
    AV2018() : rig(releasedBoard(0)) {}
    void SetUp() override {
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        silabs.setI2CBase(si2183test::kBusAB);
        ASSERT_EQ(silabs.SiLabs_API_SW_Init(ch.fe.get(), 0xC8, 0xC6, 0xC4), 1);
        rig.board.attachI2c(0, 0xC4, &chip);
        rig.sys.log().clear();
    }
    AV2018Context* sat() { return ch.fe->Si2183_FE->tuner_sat; }
    int delays() { return rig.sys.faults().calls("KeDelayExecutionThread"); }
    size_t transfers() {
        size_t n = 0;
        for (const std::string& l : rig.board.busLog()) n += l.rfind("i2c ", 0) == 0;
        return n;
    }

    drvtest::Rig rig;
    RegisterChip chip;
    CSiLabs silabs;
    Channel ch;
};

const Bytes kRegisters0To11 = {0x38, 0x00, 0x00, 0x50, 0x1F, 0xA3,
                               0xFD, 0x58, 0x3F, 0x82, 0x88, 0xB4};
const Bytes kRegisters13To24 = {0x40, 0x94, 0x4A, 0x66, 0x40, 0x80,
                                0x2B, 0x6A, 0x50, 0x91, 0x27, 0x8F};
const Bytes kRegisters25To35 = {0xCC, 0x21, 0x10, 0x80, 0xEE, 0xF5, 0x7F, 0x4A, 0x9B, 0xE0, 0xE0};
const Bytes kRegisters36To41 = {0x36, 0x00, 0xAB, 0x97, 0xC5, 0xA8};

TEST_F(AV2018, TheStartUpWritesTheImageChecksRegister12AndTunes) {
    const int before = delays();
    EXPECT_EQ(silabs.L1_RF_AV2018_InitAfterReset(rig.d, sat()), 0);
    const Events expected = {
        {'W', kRegisters0To11},
        {'W', kRegisters13To24},
        {'W', kRegisters25To35},
        {'W', kRegisters36To41},
        {'W', {0xD6}},  // register 12
        // Register 12 read back: its number as the sub-address, one byte.
        {'W', {0x0C}},
        {'R', {0x00}},
        // The tune to the context's RF (0 kHz) with the filter at 0.
        {'W', {0x00, 0x00, 0x00, 0x50}},
        {'W', {0x00}},
        {'W', {0x06}},
        {'W', {0x96}},
    };
    EXPECT_EQ(chip.events, expected);
    EXPECT_EQ(delays() - before, 3);  // 4 ms before the tune, two inside it
    EXPECT_EQ(sat()->i2c->address, 0xC4);
    EXPECT_FALSE(rig.sys.log().contains("AV2018 read  error!"));
    EXPECT_TRUE(printed(rig.sys.log(), "L1_RF_AV2018_InitAfterReset complete...\n"));
}

TEST_F(AV2018, AWrongReadBackProbesTheOtherAddresses) {
    chip.answer = 0x00;
    RegisterChip other;  // a tuner strapped to 0xC2
    rig.board.attachI2c(0, 0xC2, &other);
    EXPECT_EQ(silabs.L1_RF_AV2018_InitAfterReset(rig.d, sat()), 0);
    const kstub::DebugLog& log = rig.sys.log();
    EXPECT_TRUE(printed(log,
                        "AV2018 read  error! Check your i2c implementation and/or i2c address for "
                        "the AV2018!! (currently 0xc4)\n"));
    EXPECT_TRUE(printed(log, "AV2018 READ not working for i2c address 0xc0...\n"));
    EXPECT_TRUE(printed(log,
                        "AV2018 READ working for i2c address 0xc2. The AV2018 i2c address can be "
                        "0xc2.\n"));
    EXPECT_TRUE(printed(log, "AV2018 READ not working for i2c address 0xc4...\n"));
    EXPECT_TRUE(printed(log, "AV2018 READ not working for i2c address 0xc6...\n"));
    // Register 12 was written to each and read back; the last address tried stays.
    EXPECT_EQ(other.events, (Events{{'W', {0xD6}}, {'W', {0x0C}}, {'R', {0x00}}}));
    EXPECT_EQ(sat()->i2c->address, 0xC6);
}

TEST_F(AV2018, TheSynthesiserAndFilterFollowFrequencyCrystalAndBandwidth) {
    struct Case {
        LONG kHz;
        LONG lpf;
        UCHAR flag;
        Bytes synthesiser;  // registers 0 to 3
        UCHAR filter;       // register 5
        LONG rf;
    };
    const Case cases[] = {
        // N 37, F 4854.
        {1000000, 40000, 1, {0x25, 0x09, 0x7B, 0x50}, 241, 999999},
        {1000000, 40000, 0, {0x25, 0x09, 0x7B, 0x54}, 241, 999999},
        // N 57, F 53399: bit 0 of F goes to bit 7 of register 3.
        {1550000, 11000, 1, {0x39, 0x68, 0x4B, 0xD0}, 66, 1549999},
        // Below N times the crystal: N 37, F -4854.
        {998000, 10000, 1, {0x25, 0xF6, 0x85, 0x50}, 60, 998000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kHz);
        sat()->LPF = c.lpf;
        sat()->reg3_flag = c.flag;
        chip.events.clear();
        EXPECT_EQ(silabs.L1_RF_AV2018_Tune(rig.d, sat(), c.kHz), c.rf);
        EXPECT_EQ(sat()->RF, c.rf);
        const Events expected = {
            {'W', c.synthesiser}, {'W', {c.filter}}, {'W', {0x06}}, {'W', {0x96}}};
        EXPECT_EQ(chip.events, expected);
    }
}

TEST_F(AV2018, TheFilterBandwidthIsKeptWithinItsRange) {
    struct Case {
        LONG requested;
        LONG kept;
    };
    sat()->LPF = 22000;
    for (const Case& c : {Case{5000, 11000}, Case{3000, 10000}, Case{50000, 40000}, Case{0, 40000},
                          Case{4000, 10000}, Case{6499, 12499}, Case{6500, 6500},
                          Case{40000, 40000}, Case{40001, 40000}}) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(silabs.L1_RF_AV2018_LPF(sat(), c.requested), c.kept);
        EXPECT_EQ(sat()->LPF, c.kept);
    }
    EXPECT_TRUE(rig.sys.log().contains("L1_RF_AV2018_LPF requested lpf_khz 50000 higher than max"));
    EXPECT_TRUE(rig.sys.log().contains("L1_RF_AV2018_LPF requested lpf_khz 3000 smaller than min"));
}

// A context nobody set up has no crystal to divide by: the tune does
// nothing rather than divide by zero.
TEST_F(AV2018, ATuneWithoutACrystalTouchesNothing) {
    AV2018Context blank = {};
    blank.i2c = &blank.i2cObj;
    blank.i2cObj.address = 0xC4;
    rig.board.clearBusLog();
    EXPECT_EQ(silabs.L1_RF_AV2018_Tune(rig.d, &blank, 1000000), 0);
    EXPECT_EQ(transfers(), 0u);
    EXPECT_TRUE(chip.events.empty());
}

}  // namespace
