// The front end's bus glue and the demodulator's response poll, over the
// board's real I2C master: register fields, the wait, the poll's outcomes and
// how a failed transfer becomes the chip layer's error.
#include "si2183_support.h"

using namespace si2183test;

namespace {

// A register chip: a one-byte sub-address selects where reads start.
class RegisterChip : public vqx::I2cDevice {
public:
    // Records the whole write and acknowledges it. The first byte becomes the start of later
    // reads, whether the driver meant it as a sub-address or as a command.
    bool write(const uint8_t* data, size_t length) override {
        if (length >= 1) pointer = data[0];
        writes.emplace_back(data, data + length);
        return true;
    }
    // One bus read may arrive in several calls. A call at offset 0 opens a new entry in
    // readLengths, and later ones add to it, so the list has one total length per transaction.
    bool read(uint8_t* data, size_t length, size_t offset) override {
        if (offset == 0)
            readLengths.push_back(length);
        else
            readLengths.back() += length;
        // The address wraps at 256 registers. The pointer does not move, so another read without a
        // write starts at the same register again.
        for (size_t i = 0; i < length; ++i) data[i] = regs[(pointer + offset + i) & 0xFF];
        return true;
    }
    uint8_t regs[256] = {};
    uint8_t pointer = 0;
    std::vector<Bytes> writes;
    std::vector<size_t> readLengths;
};

class L0Test : public BusFixture {
protected:
    void SetUp() override {
        BusFixture::SetUp();
        // Puts the register chip at the address of channel A's demodulator, so the driver's calls
        // for that channel reach it.
        rig.board.attachI2c(0, kDemodA, &chip);
    }
    RegisterChip chip;
};

// Runs each field once unsigned and once signed. The bits must be the same, and only the sign
// extension from the field's top bit may differ.
TEST_F(L0Test, ReadRegisterExtractsTheFieldOrRefusesItWithoutTouchingTheBus) {
    struct Case {
        Bytes bytes;  // at register 0x10 on
        UCHAR offset, nbbits;
        LONG unsignedValue, signedValue;
        size_t readLength;  // 0: refused, no transfer
    };
    // Bytes are joined low byte first, shifted down by the offset and cut to nbbits. 0xB6 shifted
    // by 2 is 0x2D, of which four bits leave 0xD, or -3 signed. The read covers just the bytes
    // that the field touches: offset 7 with 2 bits ends at bit 9 and needs two bytes. Offset 30
    // with 3 bits ends at 33 and is refused.
    const Case cases[] = {
        {{0xB6}, 2, 4, 0xD, -3, 1},
        {{0x34, 0x12}, 4, 8, 0x23, 0x23, 2},
        {{0x80, 0x01}, 7, 9, 3, 3, 2},
        {{0x80, 0x01}, 7, 2, 3, -1, 2},
        {{0x78, 0x56, 0x34, 0x12}, 0, 32, 0x12345678, 0x12345678, 4},
        {{0xF0, 0xFF, 0xFF, 0xFF}, 4, 28, 0x0FFFFFFF, -1, 4},
        {{0xFF}, 0, 8, 0xFF, -1, 1},
        // Refused: no field, or one that ends past bit 32.
        {{0xFF}, 0, 0, 0, 0, 0},
        {{0xFF}, 3, 0, 0, 0, 0},
        {{0xFF}, 30, 3, 0, 0, 0},
        {{0xFF}, 0, 33, 0, 0, 0},
        {{0xFF}, 255, 255, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << int(c.offset) << " bits " << int(c.nbbits));
        for (size_t i = 0; i < c.bytes.size(); ++i) chip.regs[0x10 + i] = c.bytes[i];
        for (BOOLEAN isSigned : {FALSE, TRUE}) {
            chip.readLengths.clear();
            chip.writes.clear();
            log().clear();
            // Taken before the call, because a refused field must leave the count of transactions
            // as it was.
            const uint64_t before = rig.board.i2cTransactions();
            LONG v =
                silabs.L0_ReadRegister(dev(), &a()->i2cObj, 0x10, c.offset, c.nbbits, isSigned);
            // A refused field gives 0 in both forms, the same as a field that really holds 0. The
            // message in the log tells them apart.
            EXPECT_EQ(v, isSigned ? c.signedValue : c.unsignedValue);
            if (c.readLength == 0) {
                EXPECT_EQ(rig.board.i2cTransactions(), before);
                EXPECT_TRUE(printed(
                    log(), "iNbBytes < 1 ! Check your input parameters to L0_ReadRegister!\n"));
            } else {
                ASSERT_EQ(chip.readLengths.size(), 1u);
                EXPECT_EQ(chip.readLengths[0], c.readLength);
                ASSERT_EQ(chip.writes.size(), 1u);
                EXPECT_EQ(chip.writes[0], Bytes{0x10});  // the register as sub-address
                EXPECT_FALSE(log().contains("iNbBytes"));
            }
        }
    }
}

TEST_F(L0Test, TransfersReportFailureAsAShortCountWithTheirMessage) {
    const UCHAR frame[3] = {0xC0, 0x0D, 0x01};
    UCHAR buffer[4] = {0, 0, 0, 0};
    // On success the result is the number of bytes moved, so a caller compares it with the length
    // it asked for.
    EXPECT_EQ(silabs.L0_SendCommand(dev(), a()->i2c, 3, frame), 3);
    EXPECT_EQ(chip.writes.back(), (Bytes{0xC0, 0x0D, 0x01}));
    EXPECT_EQ(silabs.L0_ReadResponse(dev(), a()->i2c, 4, buffer), 4);
    EXPECT_EQ(chip.writes.size(), 1u);  // a plain read, no sub-address
    // The register is not sent: the chip receives the bytes alone.
    EXPECT_EQ(silabs.L0_WriteRegister(dev(), a()->i2c, 0x55, frame, 2), 1);
    // A length of 2 sends the first two bytes of the three-byte array.
    EXPECT_EQ(chip.writes.back(), (Bytes{0xC0, 0x0D}));
    EXPECT_FALSE(log().contains("error!!!"));

    rig.board.detachI2c(0, kDemodA);  // nothing answers any more
    // With no device at the address the count drops to 0.
    EXPECT_EQ(silabs.L0_SendCommand(dev(), a()->i2c, 3, frame), 0);
    EXPECT_TRUE(printed(log(), "write error!!!"));
    EXPECT_EQ(silabs.L0_ReadResponse(dev(), a()->i2c, 4, buffer), 0);
    EXPECT_TRUE(printed(log(), "read error!!!"));
    log().clear();
    EXPECT_EQ(silabs.L0_WriteRegister(dev(), a()->i2c, 0x55, frame, 2), 1);
    EXPECT_TRUE(log().contains("write error!!!"));
    // A failed read yields 0, which the return value alone does not distinguish from a register
    // holding 0.
    EXPECT_EQ(silabs.L0_ReadRegister(dev(), a()->i2c, 0x10, 0, 8, FALSE), 0);
}

TEST_F(L0Test, ChannelsOfAPairShareTheBusAndDifferByAddress) {
    RegisterChip chipB;
    rig.board.attachI2c(0, kDemodB, &chipB);
    CSiLabs channelB;
    // Channel B is driven through its own CSiLabs object, which needs the bus base set before its
    // first transfer. Both objects use the same base, so the address in each context is what
    // separates the chips.
    channelB.setI2CBase(kBusAB);
    const UCHAR frameA[2] = {0x87, 0x01};
    const UCHAR frameB[2] = {0x87, 0x00};
    rig.board.clearBusLog();
    EXPECT_EQ(silabs.L0_SendCommand(dev(), a()->i2c, 2, frameA), 2);
    EXPECT_EQ(channelB.L0_SendCommand(dev(), b()->i2c, 2, frameB), 2);
    EXPECT_EQ(chip.writes, (std::vector<Bytes>{{0x87, 0x01}}));
    EXPECT_EQ(chipB.writes, (std::vector<Bytes>{{0x87, 0x00}}));
    std::vector<std::string> lines;
    // Cuts off "i2c " and the field behind it by searching for the next space from position 4.
    // What remains is the base, the address, the direction and the bytes.
    for (const std::string& l : rig.board.busLog())
        if (l.rfind("i2c ", 0) == 0) lines.push_back(l.substr(l.find(' ', 4) + 1));
    EXPECT_EQ(lines, (std::vector<std::string>{"0x4000 0xc8 W 87 01", "0x4000 0xce W 87 00"}));
}

TEST(SiLabsWait, WaitsTheMillisecondsAtPassiveLevelOnly) {
    kstub::Options options;
    // Lets the test go on after a failed assertion and inspect the list; two are provoked below.
    options.abortOnAssert = false;
    kstub::System sys(options);
    CSiLabs silabs;
    const kstub::Ticks before = sys.machine().now();
    silabs.SiLabs_WaitMs(10);
    EXPECT_EQ(sys.machine().now() - before, 100000);  // 10 ms in 100 ns units
    EXPECT_TRUE(sys.asserts().empty());

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Waiting is allowed at PASSIVE_LEVEL alone. The raised level must trip the assertion exactly
    // once, and the old level is restored straight afterwards.
    silabs.SiLabs_WaitMs(1);
    KeLowerIrql(old);
    ASSERT_EQ(sys.asserts().size(), 1u);
    EXPECT_EQ(sys.asserts()[0].expression, "KeGetCurrentIrql() == PASSIVE_LEVEL");
    sys.verifier().take();

    // A transfer without a Device is the caller's error.
    L0Context chip = {0xC8, 0};
    UCHAR byte = 0;
    // A width of 0 is refused before any transfer, so the null device is checked by the assertion
    // but not used for the bus.
    silabs.L0_ReadRegister(nullptr, &chip, 0, 0, 0, FALSE);
    ASSERT_EQ(sys.asserts().size(), 2u);
    EXPECT_EQ(sys.asserts()[1].expression, "p_device");
    (void)byte;
}

// ---------------------------------------------------------------- the poll

class PollTest : public ScriptedFixture {};

// The poll repeats the whole read until the status byte has CTS (0x80) set, for at most 1500
// reads. With ERR (0x40) set as well it fetches seven debug bytes and returns 5. A timeout returns
// 4 and a failed read returns 7.
TEST_F(PollTest, OutcomesOfTheResponsePoll) {
    struct Case {
        const char* name;
        // Reads answered as busy before CTS appears, so 5 makes six reads in total.
        unsigned ctsAfter;
        uint8_t status;
        bool failReads;
        SiLabsError result;
        std::vector<size_t> reads;  // lengths of the read transactions
        // Taken from the status byte once CTS is seen: 0x83 gives {1, 1, 0, 1} and 0xC1 gives {1,
        // 0, 1, 1}. After a timeout or a failed read the record keeps the nines set before the
        // call.
        Si2183Status record;        // bit0, bit1, ERR, CTS
        Bytes buffer;               // the caller's buffer afterwards
        const char* message;
    };
    const Bytes fields = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // Busy reads reach the caller's buffer too, so after a timeout it holds these zeros and not
    // its earlier contents.
    const Bytes busy = {0, 0, 0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {"at once",
         0,
         0x80,
         false,
         0,
         {8},
         {0, 0, 0, 1},
         {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
         nullptr},
        {"after 5",
         5,
         0x80,
         false,
         0,
         std::vector<size_t>(6, 8),
         {0, 0, 0, 1},
         {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
         nullptr},
        {"flags",
         0,
         0x83,
         false,
         0,
         {8},
         {1, 1, 0, 1},
         {0x83, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
         nullptr},
        {"never",
         ~0u,
         0x80,
         false,
         4,
         std::vector<size_t>(1500, 8),
         {9, 9, 9, 9},
         busy,
         "Si2183_pollForResponse ERROR CTS Timeout!\n"},
        // ERR: one more read of seven bytes, which the caller's buffer does not get.
        {"err",
         0,
         0xC0,
         false,
         5,
         {8, 7},
         {0, 0, 1, 1},
         {0xC0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
         "Si2183 debug bytes 0xd1 0xd2 0xd3 0xd4 0xd5 0xd6 0xd7\n"},
        {"err after 2",
         2,
         0xC1,
         false,
         5,
         {8, 8, 8, 7},
         {1, 0, 1, 1},
         {0xC1, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
         "Si2183 debug bytes 0xd1 0xd2 0xd3 0xd4 0xd5 0xd6 0xd7\n"},
        {"read fails",
         0,
         0x80,
         true,
         7,
         {},
         {9, 9, 9, 9},
         {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
         "Si2183_pollForResponse ERROR reading byte 0!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.clear();
        // The poll writes nothing, as the check on chip.writes confirms, so the count since the
        // last write is put back by hand for each case.
        chip.readsSinceWrite = 0;
        chip.ctsAfter = c.ctsAfter;
        chip.status = c.status;
        chip.fields = fields;
        chip.failReads = c.failReads;
        log().clear();
        *a()->status = {9, 9, 9, 9};
        UCHAR buffer[8];
        // 0xEE is not among the scripted response bytes, so it shows whether the buffer was
        // touched. It survives when the read fails.
        memset(buffer, 0xEE, sizeof(buffer));

        EXPECT_EQ(silabs.Si2183_pollForResponse(dev(), a(), 8, buffer), c.result);
        EXPECT_EQ(chip.readLengths, c.reads);
        EXPECT_EQ(Bytes(buffer, buffer + 8), c.buffer);
        const Si2183Status& s = *a()->status;
        EXPECT_EQ(s.bit0, c.record.bit0);
        EXPECT_EQ(s.bit1, c.record.bit1);
        EXPECT_EQ(s.ERR, c.record.ERR);
        EXPECT_EQ(s.CTS, c.record.CTS);
        EXPECT_TRUE(chip.writes.empty());
        if (c.message) {
            EXPECT_TRUE(printed(log(), c.message));
        } else {
            // The poll must be silent when it succeeds.
            EXPECT_FALSE(log().contains("Si2183_pollForResponse"));
        }
    }
}

TEST_F(PollTest, TheErrorDetailReadFailingPrintsZeros) {
    // The chip answers ERR, then stops answering: the scratch bytes printed
    // are zeros, not whatever the stack held.
    struct FailSecondRead : vqx::I2cDevice {
        bool write(const uint8_t*, size_t) override { return true; }
        bool read(uint8_t* data, size_t length, size_t offset) override {
            // Counts transactions by their first call. The first one is answered in full, and from
            // the second on the read is refused.
            if (offset == 0 && ++reads > 1) return false;
            // The first byte 0xC0 has CTS and ERR set, so the poll goes straight on to the read of
            // the debug bytes, which then fails.
            for (size_t i = 0; i < length; ++i) data[i] = offset + i == 0 ? 0xC0 : 0xAB;
            return true;
        }
        int reads = 0;
    } chip2;
    rig.board.attachI2c(0, kDemodA, &chip2);
    UCHAR buffer[2] = {0, 0};
    // The result is still 5: the chip's error counts, not the failure to read its details.
    EXPECT_EQ(silabs.Si2183_pollForResponse(dev(), a(), 2, buffer), 5);
    EXPECT_TRUE(printed(log(), "Si2183 debug bytes 0x00 0x00 0x00 0x00 0x00 0x00 0x00\n"));
    // The buffer keeps the bytes of the first read.
    EXPECT_EQ(buffer[1], 0xAB);
}

// ---------------------------------------------------------------- failure mapping

TEST_F(PollTest, BusFailuresBecomeTheCommandsErrors) {
    // A good exchange first: its fields must survive the failures below.
    chip.fields = {0x00, 0x04, 0x07, 0x10, 0x00, 0x20, 0x00};
    // Gives the response record known contents. The scripted bytes follow the status byte, so
    // modulation 7 is byte 3, and bytes 4-5 and 6-7 make 16 and 32, low byte first.
    ASSERT_EQ(silabs.Si2183_L1_DD_STATUS(dev(), a(), 1), 0);
    // Refers to the record inside the context, not to a copy, so the checks in the loop see any
    // later change.
    const Si2183_DD_STATUS_RSP& r = a()->rsp->dd_status;
    ASSERT_EQ(r.lock, 1);
    ASSERT_EQ(r.modulation, 7);

    struct Case {
        const char* name;
        bool failWrites, failReads;
        SiLabsError result;
        std::vector<const char*> messages;
        size_t reads;
    };
    // A failed write is reported as 3 by the command itself and no read follows. A failure inside
    // the poll passes through as 7. The messages run from the bus layer up to the command.
    const Case cases[] = {
        {"write fails", true, false, 3, {"write error!!!", "Error writing DD_STATUS bytes!\n"}, 0},
        {"poll read fails",
         false,
         true,
         7,
         {"read error!!!", "Si2183_pollForResponse ERROR reading byte 0!\n",
          "Error polling DD_STATUS response\n"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.clear();
        chip.failWrites = c.failWrites;
        chip.failReads = c.failReads;
        // Differs from the good exchange in all four fields checked below, so a command that
        // decoded a response after a failure would be noticed.
        chip.fields = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        log().clear();
        const SiLabsError e = silabs.Si2183_L1_DD_STATUS(dev(), a(), 1);
        EXPECT_EQ(e, c.result);
        for (const char* m : c.messages) EXPECT_TRUE(printed(log(), m)) << m;
        EXPECT_EQ(chip.readLengths.size(), c.reads);
        // The response record keeps what the last good exchange wrote.
        EXPECT_EQ(r.lock, 1);
        EXPECT_EQ(r.modulation, 7);
        EXPECT_EQ(r.w4_5, 16u);
        EXPECT_EQ(r.w6_7, 32u);
        // The record also points to the context's status, and a failed command must leave that
        // link in place.
        EXPECT_EQ(r.STATUS, a()->status);
    }
    EXPECT_STREQ(silabs.Si2183_ErrorText(3), "Error while sending Si2183 command");
    EXPECT_STREQ(silabs.Si2183_ErrorText(7), "Si2183 Error while polling response");
}

}  // namespace
