// The command layer against the simulated demodulators of the board: the
// property download, the chip's faults, two channels of one bus at once,
// and the passthrough to the tuner.
#include <board/si2183.h>

#include <algorithm>

#include "si2183_support.h"

using namespace si2183test;
using Cmd = vqx::Si2183::Command;

namespace {

// The table is searched from front to back, and an unknown code gives null. The download test
// dereferences the result unchecked, so a code added to its order lists must also have a row in
// kPropertyWords.
const Word* findWord(USHORT code) {
    for (const Word& w : kPropertyWords)
        if (w.code == code) return &w;
    return nullptr;
}

// Both chips are put straight into their running state, so the tests can send commands without
// going through Si2183_Init. The base SetUp has to come first because it starts the board and
// points silabs at the bus of the pair.
class SimTest : public BusFixture {
protected:
    // The board's chips of channels A and B, running their ROM firmware.
    void SetUp() override {
        BusFixture::SetUp();
        chipA().startForTest();
        chipB().startForTest();
    }
    vqx::Si2183& chipA() { return rig.board.demod(0); }
    vqx::Si2183& chipB() { return rig.board.demod(1); }
};

TEST_F(SimTest, TheWholeDownloadLeavesTheChipAtTheBoardValues) {
    // Group by group, in order; the four codes after 0x1005 only for a part
    // with a second die.
    const std::vector<USHORT> head = {0x0401, 0x1003, 0x1002, 0x100E, 0x1010, 0x100C,
                                      0x1006, 0x100B, 0x1007, 0x100A, 0x1004, 0x1005};
    // These four codes sit between the head and the tail, so their position matters as well as
    // their presence: the log is compared in order.
    const std::vector<USHORT> secondDie = {0x1018, 0x1015, 0x1016, 0x1017};
    const std::vector<USHORT> tail = {0x100F, 0x100D, 0x1019, 0x1001, 0x1012, 0x1009, 0x1008,
                                      0x1014, 0x1104, 0x1103, 0x1101, 0x1102, 0x1702, 0x1701,
                                      0x1503, 0x1502, 0x1501, 0x1403, 0x1402, 0x1401, 0x1203,
                                      0x1202, 0x1201, 0x1303, 0x1301, 0x1302, 0x1304, 0x1804,
                                      0x1802, 0x1801, 0x1803, 0x1604, 0x1603, 0x1601, 0x1602};
    for (uint8_t die : {0, 1}) {
        SCOPED_TRACE(int(die));
        vqx::Si2183::Part part;
        part.mcmDie = die;
        // The part is set before the reset and the restart, so each pass begins with a chip that
        // comes up as the die under test.
        chipA().setPart(part);
        chipA().setReset(true);
        chipA().setReset(false);
        chipA().startForTest();
        // prop holds the values wanted and prop_shadow the values the chip is taken to hold. Both
        // are filled again in each pass, since the first download has already moved the shadow to
        // the board's words.
        silabs.Si2183_storeUserProperties(a()->prop);
        silabs.Si2183_storePropertiesDefaults(a()->prop_shadow);
        // The download decides about the second die's codes from rsp->get_rev.mcm_die, so the
        // revision must be read before it.
        ASSERT_EQ(silabs.Si2183_L1_GET_REV(dev(), a()), 0);
        ASSERT_EQ(a()->rsp->get_rev.mcm_die, die);

        EXPECT_EQ(silabs.Si2183_downloadAllProperties(dev(), a()), 0);

        std::vector<USHORT> order = head;
        if (die) order.insert(order.end(), secondDie.begin(), secondDie.end());
        order.insert(order.end(), tail.begin(), tail.end());
        std::vector<std::pair<USHORT, USHORT>> expected, logged;
        for (USHORT c : order) expected.emplace_back(c, findWord(c)->board);
        for (const auto& w : chipA().propertyLog()) logged.emplace_back(w.code, w.value);
        EXPECT_EQ(logged, expected);
        // 12 codes in the head and 35 in the tail make 47; the second die's four bring it to 51.
        EXPECT_EQ(logged.size(), die ? 51u : 47u);

        // The chip's store: the board's word where it was sent, its reset word elsewhere.
        for (const Word& w : kPropertyWords) {
            SCOPED_TRACE(testing::Message() << std::hex << w.code);
            // For die 0 the code 0x1015 is not sent and must still read 0x04D3; for die 1 it is
            // sent and must read 0x08E3.
            const bool sent = std::find(order.begin(), order.end(), w.code) != order.end();
            EXPECT_EQ(chipA().property(w.code), sent ? w.board : w.reset);
            USHORT shadow = 0;
            // The shadow is kept as separate fields, so it is packed back into a property word
            // before the comparison.
            silabs.Si2183_EncodeProperty(a()->prop_shadow, w.code, &shadow);
            EXPECT_EQ(shadow, sent ? w.board : w.reset);
        }
        // Channel B's chip heard none of it.
        EXPECT_TRUE(chipB().propertyLog().empty());
        // The next pass compares the whole log, so this pass's entries must not remain in it.
        chipA().clearPropertyLog();
    }
}

TEST_F(SimTest, ARefusedPropertyDoesNotStopItsGroup) {
    silabs.Si2183_storeUserProperties(a()->prop);
    silabs.Si2183_storePropertiesDefaults(a()->prop_shadow);
    // Only one refusal is armed, so the properties sent after 0x1007 are accepted.
    chipA().faultProperty(0x1007, vqx::Si2183::Fault::Err, 1);
    // The group still returns 0: a refused property shows in the debug log and in the shadow, not
    // in the result.
    EXPECT_EQ(silabs.Si2183_downloadDDProperties(dev(), a()), 0);
    // The DD group has 19 codes for a single die, 11 from the head and 8 from the tail of the full
    // order. The refused one is not logged, which leaves 18.
    EXPECT_EQ(chipA().propertyLog().size(), 18u);
    EXPECT_EQ(chipA().property(0x1007), 0xFF00);
    EXPECT_EQ(chipA().property(0x1014), 0x0000);
    EXPECT_EQ(chipA().property(0x1008), 0x330C);
    USHORT shadow = 0;
    silabs.Si2183_EncodeProperty(a()->prop_shadow, 0x1007, &shadow);
    // The shadow keeps the reset word 0xFF00 instead of the wanted 0x2000, so it still agrees with
    // the chip after the refusal.
    EXPECT_EQ(shadow, 0xFF00);
    silabs.Si2183_EncodeProperty(a()->prop_shadow, 0x1008, &shadow);
    EXPECT_EQ(shadow, 0x330C);
    EXPECT_TRUE(printed(log(), "Error polling SET_PROPERTY response\n"));
}

TEST_F(SimTest, TheChipsFaultsBecomeTheirCodes) {
    struct Case {
        const char* name;
        vqx::Si2183::Fault fault;
        unsigned times;
        SiLabsError result;
        uint64_t reads;
        const char* message;
    };
    // Result 4 is the CTS timeout after 1500 reads, 5 an ERR answer, and 3 a write that failed on
    // every attempt. ERR costs two reads, because the error detail is fetched after the status.
    // Two NACKs are absorbed by the third attempt, so that case succeeds with a single read.
    const Case cases[] = {
        {"no CTS", vqx::Si2183::Fault::NoCts, 1, 4, 1500, "Error polling DD_STATUS response\n"},
        {"ERR", vqx::Si2183::Fault::Err, 1, 5, 2, "Error polling DD_STATUS response\n"},
        // The bus tries a write three times.
        {"NACK twice", vqx::Si2183::Fault::Nack, 2, 0, 1, nullptr},
        {"NACK on every attempt", vqx::Si2183::Fault::Nack, 3, 3, 0,
         "Error writing DD_STATUS bytes!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chipA().clearFaults();
        chipA().fault(Cmd::DD_STATUS, c.fault, c.times);
        // The first two cases expect the same message, so an old entry would let the second one
        // pass wrongly.
        log().clear();
        // The chip's read counter keeps running, so each case measures the difference.
        const uint64_t before = chipA().reads();
        EXPECT_EQ(silabs.Si2183_L1_DD_STATUS(dev(), a(), 1), c.result);
        EXPECT_EQ(chipA().reads() - before, c.reads);
        if (c.message) {
            EXPECT_TRUE(printed(log(), c.message));
        }
    }
    // And afterwards the chip answers again.
    EXPECT_EQ(silabs.Si2183_L1_DD_STATUS(dev(), a(), 1), 0);
}

TEST_F(SimTest, CtsAfterSomeReads) {
    // With k busy reads the answer arrives on read k + 1. For k = 1499 that is read 1500, the last
    // one allowed.
    for (unsigned k : {0u, 1u, 7u, 1499u}) {
        SCOPED_TRACE(k);
        chipA().setCtsAfter(k);
        const uint64_t before = chipA().reads();
        EXPECT_EQ(silabs.Si2183_L1_DD_STATUS(dev(), a(), 1), 0);
        EXPECT_EQ(chipA().reads() - before, k + 1);
    }
    // One more busy read would need read 1501, so the command gives up with the timeout code.
    chipA().setCtsAfter(1500);
    EXPECT_EQ(silabs.Si2183_L1_DD_STATUS(dev(), a(), 1), 4);
}

TEST_F(SimTest, TwoChannelsOfOneBusEachGetTheirOwnResponses) {
    vqx::Si2183::Part partA, partB;
    partA.part = 83;
    partA.pbuild = 1;
    partA.romid = 2;
    partB.part = 82;
    partB.pbuild = 7;
    partB.romid = 5;
    partB.fwMajor = '7';
    partB.mcmDie = 3;
    chipA().setPart(partA);
    chipB().setPart(partB);
    // The list starts after the status byte, so its entries are bytes 1 to 7 of the response. Byte
    // 2 holds the lock bit (0x04), byte 3 the modulation, and the words follow low byte first:
    // 0x10, 0x00 gives w4_5 = 16.
    chipA().setResponse(Cmd::DD_STATUS, {0x00, 0x04, 0x07, 0x10, 0x00, 0x20, 0x00});
    chipB().setResponse(Cmd::DD_STATUS, {0x00, 0x00, 0x03, 0x11, 0x00, 0x21, 0x00});
    // Several busy reads per command stretch each exchange and leave room for the other channel's
    // transfers; unequal counts keep the two from running in step.
    chipA().setCtsAfter(6);
    chipB().setCtsAfter(4);

    // Each channel has its own CSiLabs and context, so the bus and the device are what the two
    // threads share.
    CSiLabs silabsB;
    silabsB.setI2CBase(kBusAB);
    rig.board.clearBusLog();
    std::vector<std::string> failures;
    // The threads only collect the names of failed checks; the expectation is made after both have
    // been joined.
    auto check = [&](bool ok, const char* what) {
        if (!ok) failures.push_back(what);
    };
    int ta = rig.sys.machine().spawn("channel A", [&] {
        for (int i = 0; i < 4; ++i) {
            check(silabs.Si2183_L1_PART_INFO(dev(), a()) == 0, "A part info");
            check(silabs.Si2183_L1_DD_STATUS(dev(), a(), 1) == 0, "A status");
            const Si2183_DD_STATUS_RSP& r = a()->rsp->dd_status;
            check(r.lock == 1 && r.modulation == 7 && r.w4_5 == 16 && r.w6_7 == 32, "A fields");
        }
    });
    int tb = rig.sys.machine().spawn("channel B", [&] {
        for (int i = 0; i < 4; ++i) {
            // B asks for its revision while A asks for part information, so an answer that went to
            // the wrong channel would show up in a response record that should be untouched.
            check(silabsB.Si2183_L1_GET_REV(dev(), b()) == 0, "B revision");
            check(silabsB.Si2183_L1_DD_STATUS(dev(), b(), 1) == 0, "B status");
            const Si2183_DD_STATUS_RSP& r = b()->rsp->dd_status;
            check(r.lock == 0 && r.modulation == 3 && r.w4_5 == 17 && r.w6_7 == 33, "B fields");
        }
    });
    rig.sys.machine().join(ta);
    rig.sys.machine().join(tb);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();

    EXPECT_EQ(a()->rsp->part_info.part, 83);
    EXPECT_EQ(a()->rsp->part_info.pbuild, 1);
    EXPECT_EQ(a()->rsp->part_info.romid, 2);
    EXPECT_EQ(b()->rsp->get_rev.b1, 82);
    EXPECT_EQ(b()->rsp->get_rev.fw_major, '7');
    EXPECT_EQ(b()->rsp->get_rev.mcm_die, 3);
    EXPECT_EQ(b()->rsp->part_info.STATUS, nullptr);  // B never asked for it
    EXPECT_EQ(a()->rsp->get_rev.STATUS, nullptr);

    // The exchanges did interleave: B's transfers came between A's command
    // and A's last poll of its response.
    std::vector<std::string> lines;
    // The cut removes "i2c " and the word after it, so the lines start with bus, address and
    // direction, as in "0x4000 0xc8 W".
    for (const std::string& l : rig.board.busLog())
        if (l.rfind("i2c ", 0) == 0) lines.push_back(l.substr(l.find(' ', 4) + 1));
    size_t exchanges = 0, interleaved = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("0x4000 0xc8 W", 0) != 0) continue;
        // A's exchange: its write, then its reads up to its next write.
        size_t lastRead = i;
        for (size_t j = i + 1; j < lines.size() && lines[j].rfind("0x4000 0xc8 W", 0) != 0; ++j)
            if (lines[j].rfind("0x4000 0xc8 R", 0) == 0) lastRead = j;
        ++exchanges;
        // Without a read by A, lastRead stays at i and the exchange cannot count as interleaved.
        for (size_t j = i + 1; j < lastRead; ++j) {
            if (lines[j].rfind("0x4000 0xce", 0) == 0) {
                ++interleaved;
                // One transfer of B is enough; the break keeps an exchange from being counted
                // twice.
                break;
            }
        }
    }
    // Four rounds of two commands give eight writes by A. A repeated write would raise the number.
    EXPECT_EQ(exchanges, 8u);
    // How often the channels overlap depends on the scheduling, so only one overlap is required.
    EXPECT_GT(interleaved, 0u);
}

TEST_F(SimTest, ThePassthroughReachesTheTunerOnlyWhileOpen) {
    drvtest::RecordingChip tuner;
    chipA().attachTuner(&tuner);
    L0Context tunerA = {0xC6, 0};
    const UCHAR frame[2] = {0x11, 0x22};
    Si2183FrontEnd* fe = demodA.fe->Si2183_FE;

    // L0_SendCommand returns the number of bytes sent: 0 while nothing answers at the tuner's
    // address, 2 once the frame gets through.
    EXPECT_EQ(silabs.L0_SendCommand(dev(), &tunerA, 2, frame), 0);
    EXPECT_TRUE(tuner.writes.empty());

    ASSERT_EQ(silabs.Si2183_PassthroughOn(dev(), fe), 0);
    EXPECT_TRUE(chipA().passthroughOpen());
    // Both chips share the bus, so opening A's passthrough must leave B's closed.
    EXPECT_FALSE(chipB().passthroughOpen());
    EXPECT_EQ(silabs.L0_SendCommand(dev(), &tunerA, 2, frame), 2);
    EXPECT_EQ(tuner.writes, (std::vector<Bytes>{{0x11, 0x22}}));

    ASSERT_EQ(silabs.Si2183_PassthroughOff(dev(), fe), 0);
    EXPECT_FALSE(chipA().passthroughOpen());
    EXPECT_EQ(silabs.L0_SendCommand(dev(), &tunerA, 2, frame), 0);
    // The count stays at the one frame delivered while the passthrough was open.
    EXPECT_EQ(tuner.writes.size(), 1u);

    // A reset of the pair closes it.
    ASSERT_EQ(silabs.Si2183_PassthroughOn(dev(), fe), 0);
    // The passthrough is left open on purpose, with no call to Si2183_PassthroughOff, so the reset
    // alone has to close it.
    Device::DVB_SET_DemodReset(dev(), 0x00);
    EXPECT_FALSE(chipA().passthroughOpen());
    EXPECT_EQ(silabs.L0_SendCommand(dev(), &tunerA, 2, frame), 0);
    EXPECT_EQ(tuner.writes.size(), 1u);
}

}  // namespace
