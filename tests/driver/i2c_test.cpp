// The I2C masters: chunk encoding, attempts and time-outs, the reset pulse.
#include <algorithm>
#include <functional>

#include "driver_support.h"

using namespace drvtest;

namespace {

constexpr ULONG kMaster1 = 0x5000;
constexpr UCHAR kChip = 0x52;

class I2cTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        rig.board.attachI2c(1, kChip, &chip);
        rig.board.clearBusLog();
    }
    // Command and data words written to master 1, in order.
    std::vector<Mmio> masterWrites() {
        std::vector<Mmio> out;
        for (const Mmio& m : mmioIn(rig.board.busLog(), kMaster1, kMaster1 + 4)) {
            if (m.dir == 'W') out.push_back(m);
        }
        return out;
    }
    Rig rig;
    RecordingChip chip;
};

TEST_F(I2cTest, ReadChunksCarryFlagsCountsAndSubAddress) {
    struct Case {
        UCHAR length;
        std::vector<UCHAR> sub;
        std::vector<uint32_t> commands;
    };
    const Case cases[] = {
        {1, {}, {0x000053C1}},
        {2, {0x12}, {0x001253D2}},
        {4, {0x12, 0x34}, {0x341253E4}},
        {5, {0x12}, {0x00125391, 0x00125344}},
        {8, {}, {0x00005384, 0x00005344}},
        {9, {0x12, 0x34}, {0x341253A1, 0x34125304, 0x34125344}},
        {255, {0x01}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.length));
        rig.board.clearBusLog();
        chip.writes.clear();
        std::vector<UCHAR> buffer(c.length, 0xEE);
        Device::lockI2C(rig.d);
        BOOLEAN ok = IICReadSub(rig.d, kMaster1, kChip, c.sub.empty() ? nullptr : c.sub.data(),
                                ULONG(c.sub.size()), buffer.data(), c.length);
        Device::unlockI2C(rig.d);
        ASSERT_TRUE(ok);

        std::vector<Mmio> writes = masterWrites();
        if (!c.commands.empty()) {
            ASSERT_EQ(writes.size(), c.commands.size());
            for (size_t i = 0; i < writes.size(); ++i) {
                EXPECT_EQ(writes[i].offset, kMaster1) << i;
                EXPECT_EQ(writes[i].value, c.commands[i]) << i;
            }
        } else {
            // 255 bytes: 3 first, then 63 chunks of four, the stop on the last only.
            ASSERT_EQ(writes.size(), 64u);
            EXPECT_EQ(writes[0].value, 0x00015393u);
            for (size_t i = 1; i < 63; ++i) EXPECT_EQ(writes[i].value, 0x00015304u) << i;
            EXPECT_EQ(writes[63].value, 0x00015344u);
        }
        for (size_t i = 0; i < c.length; ++i) EXPECT_EQ(buffer[i], UCHAR(0x30 + i)) << i;
        if (c.sub.empty()) {
            EXPECT_TRUE(chip.writes.empty());
        } else {
            ASSERT_EQ(chip.writes.size(), 1u);
            EXPECT_EQ(chip.writes[0], std::vector<uint8_t>(c.sub.begin(), c.sub.end()));
        }
    }
}

TEST_F(I2cTest, LockedReadAddressesRegisterZeroWithoutSubAddress) {
    struct Case {
        UCHAR reg;
        uint32_t command;
    };
    for (const Case& c : {Case{0x00, 0x000053C2}, Case{0x21, 0x002153D2}}) {
        SCOPED_TRACE(int(c.reg));
        rig.board.clearBusLog();
        UCHAR buffer[2] = {0, 0};
        EXPECT_EQ(Device::IICReadLocked(rig.d, kMaster1, kChip, c.reg, buffer, 2), STATUS_SUCCESS);
        std::vector<Mmio> writes = masterWrites();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].value, c.command);
        EXPECT_EQ(buffer[0], 0x30);
        EXPECT_EQ(buffer[1], 0x31);
    }
}

TEST_F(I2cTest, WriteChunksSendTheDataWordFirst) {
    struct Case {
        UCHAR length;
        std::vector<std::pair<uint32_t, uint32_t>> chunks;  // data word, command word
    };
    const Case cases[] = {
        {1, {{0x00000000, 0x000152C1}}},
        {6, {{0x06050403, 0x020152C6}}},
        {7, {{0x00000000, 0x00015281}, {0x07060504, 0x03025246}}},
        {12, {{0x06050403, 0x02015286}, {0x0C0B0A09, 0x08075246}}},
        {13, {{0x00000000, 0x00015281}, {0x07060504, 0x03025206}, {0x0D0C0B0A, 0x09085246}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.length));
        rig.board.clearBusLog();
        chip.writes.clear();
        std::vector<UCHAR> data(c.length);
        for (size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i + 1);
        EXPECT_EQ(Device::IICWriteLocked(rig.d, kMaster1, kChip, 0x77, data.data(), c.length),
                  STATUS_SUCCESS);

        std::vector<Mmio> writes = masterWrites();
        ASSERT_EQ(writes.size(), 2 * c.chunks.size());
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(writes[2 * i].offset, kMaster1 + 4) << i;
            EXPECT_EQ(writes[2 * i].value, c.chunks[i].first) << i;
            EXPECT_EQ(writes[2 * i + 1].offset, kMaster1) << i;
            EXPECT_EQ(writes[2 * i + 1].value, c.chunks[i].second) << i;
        }
        ASSERT_EQ(chip.writes.size(), 1u);
        EXPECT_EQ(chip.writes[0], std::vector<uint8_t>(data.begin(), data.end()));
    }
}

TEST_F(I2cTest, BadArgumentsFailWithoutBusTraffic) {
    UCHAR buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const UCHAR sub[3] = {1, 2, 3};
    rig.sys.log().clear();
    EXPECT_FALSE(IICReadChunked(rig.d, kMaster1, kChip, sub, 3, buffer, 0));
    EXPECT_TRUE(printedAfter(rig.sys.log(), kErrorPrefix,
                             " read sub address more than 16bit or less 8 bit !"));
    EXPECT_FALSE(rig.sys.log().contains("length is zero"));

    EXPECT_FALSE(IICReadChunked(rig.d, kMaster1, kChip, sub, 1, buffer, 0));
    EXPECT_TRUE(
        printedAfter(rig.sys.log(), kErrorPrefix, " error! read register length is zero !"));

    EXPECT_LT(Device::IICWriteLocked(rig.d, kMaster1, kChip, 0, buffer, 0), 0);
    EXPECT_LT(Device::IICReadLocked(rig.d, kMaster1, kChip, 0x10, buffer, 0), 0);

    IICClearComplete(rig.d, 0x4800);
    EXPECT_FALSE(IICWaitComplete(rig.d, 0x4800));
    EXPECT_EQ(rig.sys.log().count("----------i2c0 address error : 4800"), 2u);

    EXPECT_TRUE(mmioOf(rig.board.busLog()).empty());
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_TRUE(chip.writes.empty());
    EXPECT_EQ(chip.reads, 0);
    EXPECT_EQ(KeReadStateMutex(&rig.d->_i2c_mutex), 1);
}

TEST_F(I2cTest, AnAbsentChipFailsAfterThreeAttempts) {
    UCHAR buffer[2] = {0xEE, 0xEE};
    rig.sys.log().clear();
    kstub::Ticks before = rig.sys.machine().now();
    EXPECT_LT(Device::IICReadLocked(rig.d, 0x6000, 0x70, 0x05, buffer, 2), 0);
    EXPECT_NEAR(rig.elapsedMs(before), 60.0, 1.0);
    EXPECT_EQ(rig.sys.log().count(" read error! subaddr : 5"), 3u);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[1], 0xEE);

    const UCHAR data[3] = {1, 2, 3};
    before = rig.sys.machine().now();
    EXPECT_LT(Device::IICWriteLocked(rig.d, 0x6000, 0x70, 0, data, 3), 0);
    EXPECT_NEAR(rig.elapsedMs(before), 60.0, 1.0);
    EXPECT_EQ(KeReadStateMutex(&rig.d->_i2c_mutex), 1);
}

TEST_F(I2cTest, ThreadsOnDifferentMastersNeverOverlapOnTheBus) {
    // The board reports two masters busy at once; the driver's one I2C lock
    // keeps the four buses to one transfer at a time.
    RecordingChip other;
    rig.board.attachI2c(3, 0x52, &other);
    NTSTATUS a = STATUS_PENDING, b = STATUS_PENDING;
    auto reader = [&](ULONG base, NTSTATUS* result) {
        return [&, base, result] {
            UCHAR buffer[9];
            *result = STATUS_SUCCESS;
            for (int i = 0; i < 20 && NT_SUCCESS(*result); ++i)
                *result = Device::IICReadLocked(rig.d, base, kChip, 0x10, buffer, 9);
        };
    };
    int ta = rig.sys.machine().spawn("master 1", reader(kMaster1, &a));
    int tb = rig.sys.machine().spawn("master 3", reader(0x7000, &b));
    rig.sys.machine().join(ta);
    rig.sys.machine().join(tb);
    EXPECT_EQ(a, STATUS_SUCCESS);
    EXPECT_EQ(b, STATUS_SUCCESS);
    EXPECT_EQ(chip.reads, 20 * 3);
    EXPECT_EQ(other.reads, 20 * 3);
    // The two threads took turns.
    std::vector<std::string> order;
    for (const std::string& line : rig.board.busLog()) {
        if (line.rfind("i2c ", 0) == 0) order.push_back(line.substr(line.find("0x"), 6));
    }
    ASSERT_GE(order.size(), 4u);
    EXPECT_NE(std::adjacent_find(order.begin(), order.end(), std::not_equal_to<>()), order.end());
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    EXPECT_EQ(KeReadStateMutex(&rig.d->_i2c_mutex), 1);
}

TEST_F(I2cTest, OneLostCompletionIsRetried) {
    rig.board.faultI2cTransaction(rig.board.i2cTransactions() + 1,
                                  vqx::Board::I2cFault::NoCompletion);
    rig.sys.log().clear();
    UCHAR buffer[3] = {0, 0, 0};
    kstub::Ticks before = rig.sys.machine().now();
    EXPECT_EQ(Device::IICReadLocked(rig.d, kMaster1, kChip, 0x40, buffer, 3), STATUS_SUCCESS);
    EXPECT_GE(rig.elapsedMs(before), 20.0);
    EXPECT_EQ(rig.sys.log().count(" read error! subaddr : 40"), 1u);
    EXPECT_EQ(buffer[0], 0x30);
    EXPECT_EQ(buffer[2], 0x32);
}

TEST_F(I2cTest, ResetPulseHoldsTheBusLock) {
    std::vector<std::pair<unsigned, bool>> changes;
    rig.board.addResetListener(
        [&](unsigned pair, bool inReset) { changes.emplace_back(pair, inReset); });
    // The pair's line released, with other bits set that must survive.
    rig.d->writeRegister(0x04, 0xF1);
    changes.clear();
    rig.board.clearBusLog();

    // Another thread's transfer has to wait for the end of the pulse.
    NTSTATUS otherStatus = STATUS_PENDING;
    int other = rig.sys.machine().spawn("eeprom reader", [&] {
        UCHAR type = 0;
        otherStatus = Device::IICReadLocked(rig.d, 0x4000, 0xA0, 0x94, &type, 1);
    });
    kstub::Ticks before = rig.sys.machine().now();
    EXPECT_EQ(Device::DVB_SET_DemodReset(rig.d, 0x04), 0);
    EXPECT_GE(rig.elapsedMs(before), 10.0);
    rig.sys.machine().join(other);
    EXPECT_EQ(otherStatus, STATUS_SUCCESS);

    std::vector<Mmio> reset = mmioIn(rig.board.busLog(), 0x00, 0x0C);
    ASSERT_EQ(reset.size(), 3u);
    EXPECT_EQ(reset[0], (Mmio{0, 'R', 0x04, 0xF1}));
    EXPECT_EQ(reset[1], (Mmio{0, 'W', 0x04, 0xF0}));
    EXPECT_EQ(reset[2], (Mmio{0, 'W', 0x04, 0xF1}));
    EXPECT_GE(reset[2].us - reset[1].us, 5000.0);
    EXPECT_EQ(changes, (std::vector<std::pair<unsigned, bool>>{{1, true}, {1, false}}));

    std::vector<Mmio> eeprom = mmioIn(rig.board.busLog(), 0x4000, 0x4004);
    ASSERT_FALSE(eeprom.empty());
    EXPECT_GE(eeprom.front().us, reset[2].us);
    EXPECT_EQ(KeReadStateMutex(&rig.d->_i2c_mutex), 1);
}

}  // namespace
