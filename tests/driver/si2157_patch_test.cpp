// Firmware tables: the shipped ones, and the Si2157 loader against the
// simulated tuner's boot loader.
#include <functional>

#include "si2157_support.h"

using namespace si2157test;
using Fault = vqx::Si2157::Fault;

namespace {

// Builds a record whose length byte matches its contents: line({0x05, 0xA1}) has n = 2 and
// fourteen zero bytes behind the two. The copy has no bounds check, so a caller may pass at most
// the 16 bytes that data holds.
FirmwareLine16 line(std::initializer_list<UCHAR> bytes) {
    FirmwareLine16 l = {};
    l.n = UCHAR(bytes.size());
    UCHAR* at = l.data;
    for (UCHAR b : bytes) *at++ = b;
    return l;
}

// Fills all sixteen data bytes first and then overwrites n, so the stated length can differ from
// what the record holds. claiming(16) is a full valid record, claiming(17) claims one byte more
// than there is.
FirmwareLine16 claiming(UCHAR n) {
    FirmwareLine16 l = line({0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x10,
                             0x20, 0x30, 0x40, 0x50});
    l.n = n;
    return l;
}

TEST(FirmwareTables, TheTablesHaveTheirSizesAndTheTunersIsEmpty) {
    static_assert(sizeof(Si2183_Patch_6_0b1) == 799 * 17, "799 records of 17 bytes");
    static_assert(sizeof(Si2157_Patch) == 17, "one record");
    // A length above 16 would make the loader reach past the record's own data.
    for (const FirmwareLine16& l : Si2183_Patch_6_0b1) EXPECT_LE(l.n, 16);
    const UCHAR* raw = reinterpret_cast<const UCHAR*>(Si2157_Patch);
    // The single record is compared as raw bytes, its length byte included. A length of 0 is what
    // makes the loader pass over it.
    EXPECT_EQ(Bytes(raw, raw + 17), Bytes(17, 0));
}

// The tuner powered up and in its boot loader, which takes any frame that
// is not one of its commands as a patch record.
class Loader : public TunerFixture {
protected:
    // The order matters: the demodulator's passthrough is opened before the tuner is addressed,
    // the tuner must report ready before POWER_UP, and POWER_UP leaves it in the boot loader. The
    // logs are cleared last, so that the tests count the traffic of the load alone.
    void SetUp() override {
        TunerFixture::SetUp();
        openA();
        ASSERT_EQ(silabs.Si2157_pollForCTS(dev(), tunerA()), 0);
        ASSERT_EQ(silabs.Si2157_L1_POWER_UP(dev(), tunerA(), 0, 0, 3, 1, 0, 1, 1, 1, 1, 1, 1, 2, 0,
                                            0, 0, 0, 1),
                  0);
        ASSERT_EQ(simA.state(), vqx::Si2157::State::BootLoader);
        simA.clearCommands();
        rig.board.clearBusLog();
        log().clear();
    }
    SiLabsError load(const std::vector<FirmwareLine16>& table) {
        return silabs.Si2157_LoadFirmware_16(dev(), tunerA(), table.data(), LONG(table.size()));
    }
    // I2C transactions with the tuner, either way.
    size_t tunerTransfers() {
        size_t n = 0;
        // Matches the bus base and the tuner's address together with the spaces around them, so
        // the demodulator's traffic is left out. Reads and writes both count.
        for (const std::string& l : rig.board.busLog())
            if (l.rfind("i2c ", 0) == 0 && l.find(" 0x4000 0xc6 ") != std::string::npos) ++n;
        return n;
    }
};

TEST_F(Loader, TheTunersTableLoadsWithoutAWrite) {
    EXPECT_EQ(silabs.Si2157_LoadFirmware_16(dev(), tunerA(), Si2157_Patch, 1), 0);
    EXPECT_EQ(tunerTransfers(), 0u);
    EXPECT_TRUE(simA.commands().empty());
    EXPECT_TRUE(printed(log(), "Si2157_LoadFirmware_16 nbLines 1\n"));
    EXPECT_TRUE(printed(log(), "Si2157_LoadFirmware_16 complete...\n"));
}

TEST_F(Loader, RecordsGoOutInOrderAndEmptyOnesNotAtAll) {
    // Empty records stand first, in the middle and last, to show that skipping one neither ends
    // the load nor shifts what follows. The others have 2, 16 and 1 bytes, which covers both ends
    // of the allowed length.
    const std::vector<FirmwareLine16> table = {
        line({}),
        line({0x05, 0xA1}),
        line({}),
        line({0x06, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
              0x1D, 0x1E}),
        line({0x07}),
        line({}),
    };
    EXPECT_EQ(load(table), 0);
    const std::vector<Bytes> records = {{0x05, 0xA1},
                                        {0x06, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                         0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E},
                                        {0x07}};
    EXPECT_EQ(simA.patchRecords(), records);
    // A write and its one-byte answer per record sent.
    EXPECT_EQ(tunerTransfers(), 6u);
    EXPECT_TRUE(printed(log(), "traces suspend"));
}

// Whatever stops a record, the load returns 8. The cause shows in the log alone: code 0x07 when
// polling the answer failed, 0x08 when the record was not sent. The extra message about an
// incompatible part belongs to a failure at index 0.
TEST_F(Loader, ARecordThatIsNotTakenEndsTheLoad) {
    struct Case {
        const char* name;
        std::vector<FirmwareLine16> table;
        std::function<void(vqx::Si2157&)> arrange;
        size_t sent;  // records the chip received
        std::vector<std::string> messages;
        bool incompatible;  // the first record failed
    };
    // The faults are used up by the first record, so a loader that went on would get the later
    // ones through. A count of 0 there proves that it stopped.
    const Case cases[] = {
        {"a record claims 17 bytes",
         {line({0x05}), claiming(17), line({0x07})},
         nullptr,
         1,
         {"Si2157_LoadFirmware_16 error 0x08 patching line 1: Si2157 Error while loading "
          "firmware\n"},
         false},
        {"the first record claims 255 bytes",
         {claiming(255), line({0x07})},
         nullptr,
         0,
         {"Si2157_LoadFirmware_16 error 0x08 patching line 0: Si2157 Error while loading "
          "firmware\n"},
         true},
        {"the chip refuses a record",
         {line({0x05}), line({0x06}), line({0x07})},
         [](vqx::Si2157& t) { t.fault(vqx::Si2157::Command::PatchRecord, Fault::Err, 1); },
         0,
         {"Si2157_L1_API_Patch error 0x05 polling response: Si2157 Error (status 'err' bit 1)\n",
          "Si2157_LoadFirmware_16 error 0x07 patching line 0: Si2157 Error while polling "
          "response\n"},
         true},
        {"a record is not acknowledged",
         {line({0x05}), line({0x06}), line({0x07})},
         // Every try of the write.
         [](vqx::Si2157& t) { t.fault(vqx::Si2157::Command::PatchRecord, Fault::Nack, 3); },
         0,
         {"Si2157_L1_API_Patch error writing bytes: Si2157 Error while loading firmware\n",
          "Si2157_LoadFirmware_16 error 0x08 patching line 0: Si2157 Error while loading "
          "firmware\n"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftover faults go first, since they could hit the new POWER_UP. The counts expected
        // below start from zero in each case, so they cover the records taken since this POWER_UP.
        simA.clearFaults();
        ASSERT_EQ(silabs.Si2157_L1_POWER_UP(dev(), tunerA(), 0, 0, 3, 1, 0, 1, 1, 1, 1, 1, 1, 2, 0,
                                            0, 0, 0, 1),
                  0);
        if (c.arrange) c.arrange(simA);
        // Drops the messages of the power-up and of the previous case, which the checks for absent
        // text would otherwise find.
        log().clear();
        EXPECT_EQ(load(c.table), 8);
        EXPECT_EQ(simA.patchRecords().size(), c.sent);
        for (const std::string& m : c.messages) EXPECT_TRUE(printed(log(), m)) << m;
        // Compared in both directions: the message must also be missing when an earlier record was
        // taken.
        EXPECT_EQ(printed(log(), "The firmware is incompatible with the part!\n"), c.incompatible);
        EXPECT_FALSE(printed(log(), "Si2157_LoadFirmware_16 complete...\n"));
    }
}

TEST_F(Loader, ARecordClaimingMoreThanItHoldsSendsNothingOfIt) {
    // Sixteen bytes are the most a record carries; one more is refused
    // before the bus is touched.
    EXPECT_EQ(load({claiming(16)}), 0);
    ASSERT_EQ(simA.patchRecords().size(), 1u);
    EXPECT_EQ(simA.patchRecords()[0].size(), 16u);
    // Removes the transfers of the 16-byte record, so that the zero below speaks for the refused
    // one. The chip's record list is not cleared and therefore stays at 1.
    rig.board.clearBusLog();
    EXPECT_EQ(load({claiming(17)}), 8);
    EXPECT_EQ(tunerTransfers(), 0u);
    EXPECT_EQ(simA.patchRecords().size(), 1u);
}

}  // namespace
