// The Si2157 command layer against a scripted chip at the tuner's address:
// command frames, response fields, the response poll and the CTS wait.
#include <algorithm>
#include <functional>

#include "si2157_support.h"

using namespace si2157test;
using si2183test::ScriptedChip;

namespace {

// A started board, channel A's front end after the software
// initialisation, and a scripted chip where its tuner answers. One I2C
// chunk takes no virtual time, so time is the driver's own waits.
class ScriptedTuner : public ::testing::Test {
protected:
    // The chip is built on the rig's board, so `rig` must stay declared before `chip`: members are
    // initialised in the order of declaration, not of this list.
    ScriptedTuner() : rig(releasedBoard(0)), chip(rig.board) {}
    // The order matters: the board starts and the software contexts are set up before the scripted
    // chip takes the tuner's address, so it sees none of the start's traffic. The log is cleared
    // last, leaving each test only its own messages. SiLabs_API_SW_Init reports success as 1,
    // unlike the tuner commands, which return 0.
    void SetUp() override {
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        silabs.setI2CBase(si2183test::kBusAB);
        ASSERT_EQ(silabs.SiLabs_API_SW_Init(a.fe.get(), 0xC8, kTunerA, 0xC4), 1);
        rig.board.attachI2c(0, kTunerA, &chip);
        log().clear();
    }
    Device* dev() { return rig.d; }
    Si2157Context* t() { return a.tuner(); }
    kstub::DebugLog& log() { return rig.sys.log(); }
    kstub::Ticks now() { return rig.sys.machine().now(); }
    // A running count of the driver's sleeps; a test takes the difference of two readings.
    int delays() { return rig.sys.faults().calls("KeDelayExecutionThread"); }

    drvtest::Rig rig;
    ScriptedChip chip;
    CSiLabs silabs;
    Channel a;
};

// Sends each command once and compares the raw bytes on the bus. One write and one read per
// command are expected, so a frame split in two or an additional status read would fail as well.
TEST_F(ScriptedTuner, CommandFramesAreTheChipsBytes) {
    struct Case {
        const char* name;
        std::function<SiLabsError(CSiLabs&, Device*, Si2157Context*)> send;
        Bytes frame;
        // Length of the one read that fetches the answer, status byte included: part info is the
        // status and 12 bytes of fields, so 13.
        size_t response;
    };
    const Case cases[] = {
        {"power-up, crystal and output on",
         [](CSiLabs& s, Device* d, Si2157Context* c) {
             // The second and third arguments share byte 2, the third shifted up by two: 3 << 2 |
             // 0 gives 0x0C. The next case has 2 and 0 there and gives 0x02.
             return s.Si2157_L1_POWER_UP(d, c, 0, 0, 3, 1, 0, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 1);
         },
         {0xC0, 0x00, 0x0C, 0x01, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x01},
         1},
        {"power-up, external clock, output off",
         [](CSiLabs& s, Device* d, Si2157Context* c) {
             return s.Si2157_L1_POWER_UP(d, c, 0, 2, 0, 1, 0, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 1);
         },
         {0xC0, 0x00, 0x02, 0x01, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x01},
         1},
        {"power-up, every argument all ones: each kept to its field",
         [](CSiLabs& s, Device* d, Si2157Context* c) {
             // Shows the width of each field. Byte 2 comes out as 0x1F, two bits and three bits
             // side by side; byte 3 and the last byte keep one bit and byte 11 keeps two, while
             // the rest pass whole. Without the masks an oversized argument would spill into its
             // neighbour.
             return s.Si2157_L1_POWER_UP(d, c, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF);
         },
         {0xC0, 0xFF, 0x1F, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0x01},
         1},
        {"part info",
         [](CSiLabs& s, Device* d, Si2157Context* c) { return s.Si2157_L1_PART_INFO(d, c); },
         {0x02},
         13},
        {"exit boot loader",
         [](CSiLabs& s, Device* d, Si2157Context* c) {
             return s.Si2157_L1_EXIT_BOOTLOADER(d, c, 1, 0);
         },
         {0x01, 0x01},
         1},
        {"exit boot loader, fields at their edges",
         [](CSiLabs& s, Device* d, Si2157Context* c) {
             // 0x87 is a three-bit field at the bottom and a one-bit field at bit 7; bits 3 to 6
             // stay clear.
             return s.Si2157_L1_EXIT_BOOTLOADER(d, c, 0xFF, 0xFF);
         },
         {0x01, 0x87},
         1},
        {"set property",
         [](CSiLabs& s, Device* d, Si2157Context* c) {
             // Property number and value both go out low byte first: 0x0703 becomes 03 07 and
             // 0x0028 becomes 28 00.
             return s.Si2157_L1_SET_PROPERTY(d, c, 0, 0x0703, 0x0028);
         },
         {0x14, 0x00, 0x03, 0x07, 0x28, 0x00},
         4},
        {"set property with the reserved byte",
         [](CSiLabs& s, Device* d, Si2157Context* c) {
             return s.Si2157_L1_SET_PROPERTY(d, c, 0x5A, 0x0504, 0x8000);
         },
         {0x14, 0x5A, 0x04, 0x05, 0x00, 0x80},
         4},
        {"crystal output on",
         [](CSiLabs& s, Device* d, Si2157Context* c) { return s.Si2157_XoutOn(d, c); },
         {0xC0, 0x00, 0x0C},
         1},
        {"clocks, fields at their edges",
         [](CSiLabs& s, Device* d, Si2157Context* c) {
             // Shares the command byte 0xC0 and the layout of byte 2 with the power-up, but ends
             // after three bytes.
             return s.Si2157_L1_CONFIG_CLOCKS(d, c, 0x00, 0xFF, 0xFF);
         },
         {0xC0, 0x00, 0x1F},
         1},
        {"tuner status",
         [](CSiLabs& s, Device* d, Si2157Context* c) { return s.Si2157_L1_TUNER_STATUS(d, c, 0); },
         {0x42, 0x00},
         12},
        {"tuner status, flag set",
         [](CSiLabs& s, Device* d, Si2157Context* c) { return s.Si2157_L1_TUNER_STATUS(d, c, 1); },
         {0x42, 0x01},
         12},
        {"digital tune to 474 MHz",
         [](CSiLabs& s, Device* d, Si2157Context* c) {
             // The frequency is in hertz, low byte first, from byte 4 on: 474000000 is 0x1C40AA80.
             // Bytes 2 and 3 are zero filling.
             return s.Si2157_L1_TUNER_TUNE_FREQ(d, c, 0, 474000000);
         },
         {0x41, 0x00, 0x00, 0x00, 0x80, 0xAA, 0x40, 0x1C},
         1},
        {"analog tune",
         [](CSiLabs& s, Device* d, Si2157Context* c) {
             return s.Si2157_L1_TUNER_TUNE_FREQ(d, c, 1, 0x12345678);
         },
         {0x41, 0x01, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.clear();
        EXPECT_EQ(c.send(silabs, dev(), t()), 0);
        EXPECT_EQ(chip.writes, std::vector<Bytes>{c.frame});
        EXPECT_EQ(chip.readLengths, std::vector<size_t>{c.response});
    }
}

// chip.fields holds the answer after the status byte, so fields[0] is response byte 1. The filler
// bits around the narrow fields are set on purpose, to catch a missing mask.
TEST_F(ScriptedTuner, ResponseFieldsLandInTheirRecords) {
    chip.fields = {0xA3, 57, '4', '0', 5, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 'P'};
    ASSERT_EQ(silabs.Si2157_L1_PART_INFO(dev(), t()), 0);
    const Si2157_PART_INFO_RSP& p = t()->rsp->part_info;
    // Compares pointers: the response record refers to the context's one status record instead of
    // holding a copy, so a later command changes what it shows.
    EXPECT_EQ(p.STATUS, t()->status);
    // The byte was 0xA3; its upper bits do not belong to the revision.
    EXPECT_EQ(p.chiprev, 3);
    EXPECT_EQ(p.part, 57);
    EXPECT_EQ(p.pmajor, '4');
    EXPECT_EQ(p.pminor, '0');
    EXPECT_EQ(p.pbuild, 5);
    EXPECT_EQ(p.w6_7, 0x1234u);
    EXPECT_EQ(p.w8_11, 0xDEADBEEFu);
    EXPECT_EQ(p.romid, 'P');

    // Bits 1.0-2 and 2.0-2, a signed RSSI, a frequency, a mode bit and a
    // signed 16-bit value; byte 9 is not used.
    chip.fields = {0xFD, 0xFA, 0xC4, 0x80, 0xAA, 0x40, 0x1C, 0xFF, 0x99, 0x38, 0xFF};
    // Byte 1 is 0xFD, whose low bits read 1, 0, 1 from bit 0 up; byte 2 is 0xFA and gives 0, 1, 0.
    // 0xC4 as a signed byte is -60, and 38 FF is 0xFF38, or -200 as a signed 16-bit value. Losing
    // the sign would give 196 and 65336.
    ASSERT_EQ(silabs.Si2157_L1_TUNER_STATUS(dev(), t(), 0), 0);
    const Si2157_TUNER_STATUS_RSP& s = t()->rsp->tuner_status;
    EXPECT_EQ(s.STATUS, t()->status);
    EXPECT_EQ(s.b1_0, 1);
    EXPECT_EQ(s.b1_1, 0);
    EXPECT_EQ(s.b1_2, 1);
    EXPECT_EQ(s.b2_0, 0);
    EXPECT_EQ(s.b2_1, 1);
    EXPECT_EQ(s.b2_2, 0);
    EXPECT_EQ(s.rssi, -60);
    EXPECT_EQ(s.w4_7, 474000000u);
    EXPECT_EQ(s.b8_0, 1);
    EXPECT_EQ(s.w10_11, -200);

    chip.fields = {0x00, 0x28, 0x00};
    // The value comes back in response bytes 2 and 3; byte 1 is skipped.
    ASSERT_EQ(silabs.Si2157_L1_SetProperty(dev(), t(), 0x0703, 0x0028), 0);
    EXPECT_EQ(t()->rsp->set_property.STATUS, t()->status);
    EXPECT_EQ(t()->rsp->set_property.data, 0x0028u);
}

TEST_F(ScriptedTuner, StatusBytesDecode) {
    struct Case {
        UCHAR status;
        Si2157Status record;  // TUNINT, ATVINT, DTVINT, ERR, CTS
        SiLabsError result;
    };
    // CTS is bit 7, ERR bit 6, DTVINT, ATVINT and TUNINT bits 2 to 0. Only ERR makes the result
    // nonzero: 0x07 lacks CTS and still returns 0, so a caller that waits for the chip has to look
    // at the CTS field itself.
    const Case cases[] = {
        {0x85, {1, 0, 1, 0, 1}, 0}, {0x82, {0, 1, 0, 0, 1}, 0}, {0xC0, {0, 0, 0, 1, 1}, 5},
        {0x07, {1, 1, 1, 0, 0}, 0}, {0x38, {0, 0, 0, 0, 0}, 0},  // bits 3-5 are not decoded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        EXPECT_EQ(silabs.Si2157_DecodeStatus(t(), c.status), c.result);
        const Si2157Status& s = *t()->status;
        EXPECT_EQ((std::vector<int>{s.TUNINT, s.ATVINT, s.DTVINT, s.ERR, s.CTS}),
                  (std::vector<int>{c.record.TUNINT, c.record.ATVINT, c.record.DTVINT, c.record.ERR,
                                    c.record.CTS}));
    }
}

TEST_F(ScriptedTuner, TheResponsePollEndsAtCtsAfterAtMost1000Reads) {
    struct Case {
        const char* name;
        // Busy reads before the chip shows CTS: 5 means that the sixth read succeeds. ~0u lies far
        // beyond the poll's limit of 1000 reads.
        unsigned ctsAfter;
        UCHAR status;
        bool failWrites;
        bool failReads;
        SiLabsError result;
        size_t reads;
        std::vector<std::string> messages;
    };
    // The result tells the failing stage: 3 for the write, 7 for a read, 4 for the timeout and 5
    // for an ERR from the chip. An ERR ends the poll at its first read, and a failed read is not
    // retried.
    const Case cases[] = {
        {"CTS at once", 0, 0x80, false, false, 0, 1, {}},
        {"CTS after five busy reads", 5, 0x80, false, false, 0, 6, {}},
        {"never CTS",
         ~0u,
         0x80,
         false,
         false,
         4,
         1000,
         {"Si2157_pollForResponse ERROR CTS Timeout!\n", "Error polling TUNER_STATUS response\n"}},
        // No further bytes are read after an ERR.
        {"ERR", 0, 0xC0, false, false, 5, 1, {"Error polling TUNER_STATUS response\n"}},
        {"reads fail",
         0,
         0x80,
         false,
         true,
         7,
         0,
         {"Si2158_pollForResponse ERROR reading byte 0!\n",
          "Error polling TUNER_STATUS response\n"}},
        {"the write fails", 0, 0x80, true, false, 3, 0, {"Error writing TUNER_STATUS bytes!\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.clear();
        chip.ctsAfter = c.ctsAfter;
        chip.status = c.status;
        chip.failWrites = c.failWrites;
        chip.failReads = c.failReads;
        log().clear();
        const kstub::Ticks before = now();
        EXPECT_EQ(silabs.Si2157_L1_TUNER_STATUS(dev(), t(), 0), c.result);
        EXPECT_EQ(chip.readLengths.size(), c.reads);
        for (const std::string& m : c.messages) EXPECT_TRUE(printed(log(), m)) << m;
        // The poll itself never waits; only a failing bus costs time.
        if (!c.failReads && !c.failWrites) {
            // Bus transfers take no virtual time here, so an unchanged clock proves that even the
            // 1000-read case never sleeps.
            EXPECT_EQ(now(), before);
        }
    }
}

// Unlike the response poll, this wait sleeps 1 ms per round, so even a chip that is already ready
// costs one. It also returns 6 for a failed read, where the poll returns 7.
TEST_F(ScriptedTuner, TheCtsWaitTakesOneMillisecondPerRound) {
    struct Case {
        const char* name;
        unsigned ctsAfter;
        bool failReads;
        SiLabsError result;
        int rounds;
        const char* message;
    };
    const Case cases[] = {
        {"ready at once", 0, false, 0, 1, nullptr},
        {"ready after three rounds", 3, false, 0, 4, nullptr},
        {"never ready", ~0u, false, 4, 1000, "Si2157_pollForCTS ERROR CTS Timeout!\n"},
        {"reads fail", 0, true, 6, 1, "Si2157_pollForCTS ERROR reading byte 0!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.clear();
        chip.ctsAfter = c.ctsAfter;
        chip.failReads = c.failReads;
        // Reads count from the last write: one before the wait.
        const UCHAR nothing[1] = {0x00};
        // Any write restarts the chip's count of busy reads, so each case begins with its full
        // ctsAfter. A direct one-byte send does that without a response poll using up some of
        // those reads.
        silabs.L0_SendCommand(dev(), t()->i2c, 1, nothing);
        // Drops that write from the recording but keeps the script set above, so readLengths below
        // holds the wait's reads alone.
        chip.clear();
        *t()->status = Si2157Status{9, 9, 9, 9, 9};
        log().clear();
        const int delaysBefore = delays();
        const kstub::Ticks before = now();
        EXPECT_EQ(silabs.Si2157_pollForCTS(dev(), t()), c.result);
        EXPECT_EQ(delays() - delaysBefore, c.rounds);
        if (!c.failReads) {
            // One single-byte read per round: the wait asks for the status and leaves the response
            // to others.
            EXPECT_EQ(chip.readLengths, std::vector<size_t>(c.rounds, 1));
            EXPECT_EQ(now() - before, c.rounds * kstub::kTicksPerMs);
        }
        if (c.message) {
            EXPECT_TRUE(printed(log(), c.message));
        }
        // The wait leaves the status record alone.
        EXPECT_EQ(t()->status->CTS, 9);
        EXPECT_EQ(t()->status->TUNINT, 9);
    }
}

}  // namespace
