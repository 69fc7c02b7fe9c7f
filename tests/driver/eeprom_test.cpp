// The board EEPROM: MAC addresses and the tuner type.
#include "driver_support.h"

using namespace drvtest;

namespace {

// Each test begins with a started device and empty logs, so any bus access or message it finds
// comes from its own calls and not from the start.
class EepromTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        rig.board.clearBusLog();
        rig.sys.log().clear();
    }
    // Reads count as well as writes, so even a status poll in this register range would make the
    // bus not quiet.
    bool busQuiet() { return mmioIn(rig.board.busLog(), 0x4000, 0x7FFF).empty(); }
    Rig rig;
};

TEST_F(EepromTest, MacAddressOfEachChannel) {
    for (ULONG k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        MACAddressRecord record;
        memset(&record, 0, sizeof record);
        record.nIndex = k;
        EXPECT_EQ(MACAddress_get(rig.d, &record), 1);
        // The last byte is the channel number, so a read from another channel's slot would show.
        const UCHAR expected[6] = {0x02, 0x56, 0x51, 0x73, 0x05, UCHAR(k)};
        EXPECT_EQ(memcmp(record.readbytes, expected, 6), 0);

        const UCHAR address[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, UCHAR(0x50 + k)};
        memcpy(record.writebytes, address, 6);
        // The get above used the same register; clearing the log leaves only the commands of the
        // set.
        rig.board.clearBusLog();
        EXPECT_EQ(MACAddress_set(rig.d, &record), 1);
        // Offset and six bytes: a chunk of one and a chunk of six with the stop.
        std::vector<uint32_t> commands;
        for (const Mmio& m : mmioIn(rig.board.busLog(), 0x4000, 0x4000)) {
            if (m.dir == 'W') commands.push_back(m.value & 0xFF);
        }
        // The low digit is the chunk length: 0x81 sends the one offset byte, 0x46 the six address
        // bytes, with 0x40 as the stop.
        EXPECT_EQ(commands, (std::vector<uint32_t>{0x81, 0x46}));
        const auto& mem = rig.board.eeprom().contents();
        // Channel k's address begins at 0x10 * k, so channel 3 fills 0x30 to 0x35 and channel 8
        // ends at 0x85.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(mem[0x10 * k + i], address[i]) << i;

        // Read straight after the write: the EEPROM is still busy, the retry gets it.
        memset(record.readbytes, 0, 6);
        EXPECT_EQ(MACAddress_get(rig.d, &record), 1);
        EXPECT_EQ(memcmp(record.readbytes, address, 6), 0);
    }
    // The tuner type lies beyond the last address, so eight address writes must leave it at its
    // initial 1.
    EXPECT_EQ(rig.board.eeprom().contents()[0x94], 1);
}

TEST_F(EepromTest, WrongMacIndexTouchesNoBus) {
    // Valid indexes are 1 to 8: 0 and 9 are the nearest wrong ones, and 0xFFFFFFFF would slip past
    // an upper bound compared as signed.
    for (ULONG index : {0u, 9u, 0x10u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        MACAddressRecord record;
        memset(&record, 0x77, sizeof record);
        record.nIndex = index;
        rig.sys.log().clear();
        EXPECT_EQ(MACAddress_get(rig.d, &record), 0);
        EXPECT_EQ(MACAddress_set(rig.d, &record), 0);
        // Get and set print the same text, so each index gives two entries.
        EXPECT_EQ(rig.sys.log().count("MACAddress_get wrong index value"), 2u);
        EXPECT_EQ(record.readbytes[0], 0x77);
    }
    EXPECT_TRUE(busQuiet());
}

TEST(Eeprom, AnEepromThatDoesNotAnswer) {
    vqx::BoardConfig config;
    config.eepromPresent = false;
    Rig rig(config);
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    MACAddressRecord record;
    memset(&record, 0, sizeof record);
    record.nIndex = 3;
    // Different fills tell the two buffers apart: a failed read must leave 0x22 in place.
    memset(record.writebytes, 0x11, 6);
    memset(record.readbytes, 0x22, 6);
    // The application learns of a lost write and of a failed read.
    EXPECT_EQ(MACAddress_set(rig.d, &record), 0);
    EXPECT_TRUE(printedAfter(rig.sys.log(), kErrorPrefix, "IICWriteEEPROMN false"));
    EXPECT_EQ(MACAddress_get(rig.d, &record), 0);
    EXPECT_TRUE(printedAfter(rig.sys.log(), kErrorPrefix, "IICReadEEPROMN false"));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(record.readbytes[i], 0x22) << i;

    // The start's preset stays when the read fails.
    for (UCHAR preset : {UCHAR(1), UCHAR(0x42)}) {
        UCHAR type = preset;
        EXPECT_FALSE(TunerType_get(rig.d, &type));
        EXPECT_EQ(type, preset);
    }
    EXPECT_FALSE(TunerType_set(rig.d, 5));
    // A failed transfer must release the I2C mutex as well, or the next one would wait on it; 1
    // means free.
    EXPECT_EQ(KeReadStateMutex(&rig.d->_i2c_mutex), 1);
}

// The read's first chunk arrives, the rest never completes on any attempt:
// two bytes of the record are filled, and that is no address.
TEST_F(EepromTest, AHalfReadMacAddressIsAFailure) {
    // 0xA1 is the EEPROM's address 0xA0 with the read bit set. Sparing the chunks that begin a
    // transfer lets the offset write and the first data chunk through on every retry, while the
    // rest fails each time.
    rig.board.setI2cChunkHook([](unsigned master, uint8_t address8, bool start) {
        vqx::Board::I2cChunkFault f;
        if (master == 0 && address8 == 0xA1 && !start) f.fault = vqx::Board::I2cFault::NoCompletion;
        return f;
    });
    MACAddressRecord record;
    memset(&record, 0x55, sizeof record);
    record.nIndex = 4;
    EXPECT_EQ(MACAddress_get(rig.d, &record), 0);
    // The record is changed although the call failed, so a caller has to go by the return value
    // and not by the bytes.
    EXPECT_EQ(record.readbytes[0], 0x02);  // the first chunk's
    EXPECT_TRUE(printedAfter(rig.sys.log(), kErrorPrefix, "IICReadEEPROMN false"));
}

// Values that name no tuner type, such as 0xFF, are neither refused nor mapped on the way in or
// out.
TEST_F(EepromTest, TunerTypeIsStoredAsWritten) {
    for (UCHAR value : {UCHAR(0), UCHAR(3), UCHAR(4), UCHAR(7), UCHAR(8), UCHAR(0xFF)}) {
        SCOPED_TRACE(int(value));
        EXPECT_TRUE(TunerType_set(rig.d, value));
        EXPECT_EQ(rig.board.eeprom().contents()[0x94], value);
        // 1 is not among the written values, so a read that left the variable alone would be
        // noticed.
        UCHAR read = 1;
        EXPECT_TRUE(TunerType_get(rig.d, &read));
        EXPECT_EQ(read, value);
    }
}

TEST_F(EepromTest, WriteLengthIsBounded) {
    UCHAR data[64];
    for (int i = 0; i < 64; ++i) data[i] = UCHAR(0xA0 + i);
    // Lengths 0 and 56 lie just outside the accepted 1 to 55 and are refused before the bus is
    // touched.
    EXPECT_FALSE(IICWriteEEPROMN(rig.d, 0x00, data, 0));
    EXPECT_FALSE(IICWriteEEPROMN(rig.d, 0x00, data, 56));
    EXPECT_TRUE(busQuiet());

    EXPECT_TRUE(IICWriteEEPROMN(rig.d, 0xA0, data, 55));
    // One transaction: the offset and 55 bytes.
    size_t transactions = 0;
    // An i2c line holds kind, time, master, address and direction, then the bytes up to the line's
    // end; register lines are skipped.
    for (const std::string& line : rig.board.busLog()) {
        if (line.rfind("i2c ", 0) != 0) continue;
        ++transactions;
        std::istringstream in(line);
        std::string kind, us, master, address, dir, byte;
        in >> kind >> us >> master >> address >> dir;
        EXPECT_EQ(master, "0x4000");
        EXPECT_EQ(address, "0xa0");
        EXPECT_EQ(dir, "W");
        size_t bytes = 0;
        while (in >> byte) ++bytes;
        EXPECT_EQ(bytes, 56u);
    }
    // This also proves that the loop's checks ran: with no i2c line at all they would pass unseen.
    EXPECT_EQ(transactions, 1u);
}

}  // namespace
