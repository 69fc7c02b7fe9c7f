// The I2C masters: chunk encoding, attempts and time-outs, the reset pulse.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "driver_support.h"

using namespace drvtest;

namespace {

// The command word goes to the base address and the data word to base + 4, which is how the write
// test tells the two apart.
constexpr ULONG kMaster1 = 0x5000;
// Bit 0 of this value is left for the direction: the expected command words carry 0x53 for reads
// and 0x52 for writes in bits 8 to 15.
constexpr UCHAR kChip = 0x52;

// Each test gets a fresh board, driver and chip, so faults, logs and counters cannot carry over
// from one test to the next.
class I2cTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        rig.board.attachI2c(1, kChip, &chip);
        // Clearing the log after start-up lets the tests demand an empty log or an exact number of
        // accesses without counting what start-up did.
        rig.board.clearBusLog();
    }
    // Command and data words written to master 1, in order.
    std::vector<Mmio> masterWrites() {
        std::vector<Mmio> out;
        // The upper bound counts as inside the range: the write test expects the data words at
        // kMaster1 + 4 in this list. Reads of the same two registers are dropped, so polling
        // cannot disturb the counts.
        for (const Mmio& m : mmioIn(rig.board.busLog(), kMaster1, kMaster1 + 4)) {
            if (m.dir == 'W') out.push_back(m);
        }
        return out;
    }
    Rig rig;
    RecordingChip chip;
};

// The low byte of a command holds the byte count plus flags: 0x80 on the first chunk, 0x40 on the
// last, 0x10 or 0x20 for a sub address of one or two bytes. Sub address bytes sit in bits 16 to
// 31. Two bytes from 0x12 give 0x001253D2, where D2 is 0x80 + 0x40 + 0x10 + 2.
TEST_F(I2cTest, ReadChunksCarryFlagsCountsAndSubAddress) {
    struct Case {
        UCHAR length;
        std::vector<UCHAR> sub;
        std::vector<uint32_t> commands;
    };
    // A length that is not a multiple of four puts the remainder in the first chunk, so 9 bytes go
    // as 1, 4 and 4. Later chunks repeat the sub address bytes but not their flag: 0x341253A1 is
    // followed by 0x34125304. The empty command list of the last case selects the separate
    // 255-byte check below.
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
        // IICReadSub is called with the I2C lock already held, unlike IICReadLocked, which the
        // other tests call without taking it first.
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
        // The chip answers 0x30, 0x31 and so on across chunk borders, so a chunk stored at the
        // wrong place shows. The cast matters for the long read: from i = 208 on the value wraps
        // past 0xFF to 0.
        for (size_t i = 0; i < c.length; ++i) EXPECT_EQ(buffer[i], UCHAR(0x30 + i)) << i;
        if (c.sub.empty()) {
            EXPECT_TRUE(chip.writes.empty());
        } else {
            // The chip must see the sub address once per transfer, although each command word of
            // the transfer carries its bytes.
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
    // Register 0 is sent as a read without a sub address, so the 0x10 flag is missing: C2 instead
    // of D2 in the low byte. Register 0x21 sets the flag and puts 0x21 in bits 16 to 23.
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

// A write chunk holds up to six bytes, and as with reads the remainder goes first: 13 bytes are
// sent as 1, 6 and 6. A chunk of one or two bytes fits in the command word, yet its data word is
// still written, as zero.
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
        {255, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.length));
        rig.board.clearBusLog();
        chip.writes.clear();
        std::vector<UCHAR> data(c.length);
        for (size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i + 1);
        // The register argument 0x77 turns up neither in the expected words nor in the bytes the
        // chip receives: a write sends just the buffer, so a register number has to be part of the
        // data.
        EXPECT_EQ(Device::IICWriteLocked(rig.d, kMaster1, kChip, 0x77, data.data(), c.length),
                  STATUS_SUCCESS);

        std::vector<Mmio> writes = masterWrites();
        std::vector<std::pair<uint32_t, uint32_t>> chunks = c.chunks;
        if (chunks.empty()) {
            // 255 bytes: three first, then 42 chunks of six, the stop on the
            // last only. Bytes 1 and 2 of a chunk ride in the command word,
            // bytes 3 to 6 in the data word.
            auto word = [&](size_t at) {
                // The lowest address lands in the lowest byte. For the chunk at 3 the bytes are 4
                // to 9, so the data word is 0x09080706 and the command word 0x05045206.
                uint32_t w = 0;
                for (size_t i = 0; i < 4; ++i) w |= uint32_t(data[at + i]) << (8 * i);
                return w;
            };
            chunks.emplace_back(0x00000003, 0x02015283);
            for (size_t at = 3; at < 255; at += 6) {
                // The chunk at 249 ends at byte 255 and is the last, so it gets the stop flag 0x40
                // on top of the count of 6.
                uint32_t flags = at == 249 ? 0x46 : 0x06;
                chunks.emplace_back(word(at + 2), uint32_t(data[at + 1]) << 24 |
                                                      uint32_t(data[at]) << 16 | 0x5200 | flags);
            }
            ASSERT_EQ(chunks.size(), 43u);
        }
        // Each chunk is exactly two writes, data before command. A read starts with the command
        // word alone, so that word is what sets the master going, and the data has to be in place
        // by then.
        ASSERT_EQ(writes.size(), 2 * chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(writes[2 * i].offset, kMaster1 + 4) << i;
            EXPECT_EQ(writes[2 * i].value, chunks[i].first) << i;
            EXPECT_EQ(writes[2 * i + 1].offset, kMaster1) << i;
            EXPECT_EQ(writes[2 * i + 1].value, chunks[i].second) << i;
        }
        // Start on the first chunk and stop on the last make one bus transaction of all chunks, so
        // the chip records a single write.
        ASSERT_EQ(chip.writes.size(), 1u);
        EXPECT_EQ(chip.writes[0], std::vector<uint8_t>(data.begin(), data.end()));
    }
}

TEST_F(I2cTest, BadArgumentsFailWithoutBusTraffic) {
    UCHAR buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const UCHAR sub[3] = {1, 2, 3};
    rig.sys.log().clear();
    // Both arguments are wrong here, and only the sub address message may appear: that check comes
    // before the length check.
    EXPECT_FALSE(IICReadChunked(rig.d, kMaster1, kChip, sub, 3, buffer, 0));
    EXPECT_TRUE(printedAfter(rig.sys.log(), kErrorPrefix,
                             " read sub address more than 16bit or less 8 bit !"));
    EXPECT_FALSE(rig.sys.log().contains("length is zero"));

    EXPECT_FALSE(IICReadChunked(rig.d, kMaster1, kChip, sub, 1, buffer, 0));
    EXPECT_TRUE(
        printedAfter(rig.sys.log(), kErrorPrefix, " error! read register length is zero !"));

    // Nothing a retry could change: one failure, one message.
    rig.sys.log().clear();
    // The Locked calls normally make three attempts. A zero length must end the call at once,
    // which the single message proves.
    EXPECT_LT(Device::IICWriteLocked(rig.d, kMaster1, kChip, 0, buffer, 0), 0);
    EXPECT_EQ(rig.sys.log().count(" error! write register length is zero !"), 1u);
    EXPECT_LT(Device::IICReadLocked(rig.d, kMaster1, kChip, 0x10, buffer, 0), 0);
    rig.sys.log().clear();

    // 0x4800 is no master's base, so both calls report it and leave the registers alone, hence two
    // messages.
    IICClearComplete(rig.d, 0x4800);
    EXPECT_FALSE(IICWaitComplete(rig.d, 0x4800));
    EXPECT_EQ(rig.sys.log().count("----------i2c0 address error : 4800"), 2u);

    EXPECT_TRUE(mmioOf(rig.board.busLog()).empty());
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_TRUE(chip.writes.empty());
    EXPECT_EQ(chip.reads, 0);
    // A mutex state of 1 means signalled, that is, owned by nobody. A failure path that returned
    // without releasing the lock would leave 0 here and block later transfers.
    EXPECT_EQ(KeReadStateMutex(&rig.d->_i2c_mutex), 1);
}

TEST_F(I2cTest, AnAbsentChipFailsAfterThreeAttempts) {
    UCHAR buffer[2] = {0xEE, 0xEE};
    rig.sys.log().clear();
    kstub::Ticks before = rig.sys.machine().now();
    EXPECT_LT(Device::IICReadLocked(rig.d, 0x6000, 0x70, 0x05, buffer, 2), 0);
    // Each of the three attempts waits out a completion time-out of 20 ms, which makes 60 ms for
    // the call.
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
        // base and result are captured by value because they are parameters of the outer lambda
        // and are gone by the time the thread runs. The status objects they lead to live until
        // both joins are done.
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
    // Nine bytes are read as chunks of 1, 4 and 4, and the chip counts one read per chunk.
    EXPECT_EQ(chip.reads, 20 * 3);
    EXPECT_EQ(other.reads, 20 * 3);
    // The two threads took turns.
    std::vector<std::string> order;
    for (const std::string& line : rig.board.busLog()) {
        // Only the master's base is kept from each line, six characters such as 0x5000.
        if (line.rfind("i2c ", 0) == 0) order.push_back(line.substr(line.find("0x"), 6));
    }
    ASSERT_GE(order.size(), 4u);
    // With not_equal_to, adjacent_find returns the first place where two neighbours differ. Any
    // result but end() means the bus passed from one master to the other at least once.
    EXPECT_NE(std::adjacent_find(order.begin(), order.end(), std::not_equal_to<>()), order.end());
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    EXPECT_EQ(KeReadStateMutex(&rig.d->_i2c_mutex), 1);
}

TEST_F(I2cTest, OneLostCompletionIsRetried) {
    // The fault is numbered from the transactions counted so far, so it hits the first attempt of
    // the read below whatever start-up did on the bus.
    rig.board.faultI2cTransaction(rig.board.i2cTransactions() + 1,
                                  vqx::Board::I2cFault::NoCompletion);
    rig.sys.log().clear();
    UCHAR buffer[3] = {0, 0, 0};
    kstub::Ticks before = rig.sys.machine().now();
    EXPECT_EQ(Device::IICReadLocked(rig.d, kMaster1, kChip, 0x40, buffer, 3), STATUS_SUCCESS);
    // The lost attempt costs its full 20 ms time-out. The retry then reads from the start again,
    // so the buffer begins with 0x30.
    EXPECT_GE(rig.elapsedMs(before), 20.0);
    EXPECT_EQ(rig.sys.log().count(" read error! subaddr : 40"), 1u);
    EXPECT_EQ(buffer[0], 0x30);
    EXPECT_EQ(buffer[2], 0x32);
}

// Answers each read transaction with bytes of its own (byte i of the t-th
// is t * 37 + i), so a byte of another chunk or of another transaction
// shows; keeps every write it is sent.
class NumberedChip : public vqx::I2cDevice {
public:
    bool write(const uint8_t* data, size_t length) override {
        writes.emplace_back(data, data + length);
        return true;
    }
    bool read(uint8_t* data, size_t length, size_t offset) override {
        // A long read reaches the chip as several calls with growing offsets, and offset 0 marks a
        // new transaction. A retry therefore gets a new number and an empty record. Byte 1 of the
        // second transaction is 2 * 37 + 1 = 75.
        if (offset == 0) {
            ++transactions;
            last.clear();
        }
        for (size_t i = 0; i < length; ++i) data[i] = uint8_t(transactions * 37 + offset + i);
        last.insert(last.end(), data, data + length);
        return true;
    }
    uint32_t transactions = 0;
    std::vector<uint8_t> last;  // the latest read transaction's bytes
    std::vector<std::vector<uint8_t>> writes;
};

// One transfer on master 1: a read of register 0x10 or a write of
// `length` bytes. True when the call reported success; a read's bytes are
// then the chip's latest transaction, a write's the chip's latest write.
::testing::AssertionResult transfer(Device* d, NumberedChip& chip, bool write, UCHAR length,
                                    bool* succeeded) {
    std::vector<UCHAR> buffer(length, 0xEE);
    if (write) {
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = UCHAR(0x91 + 3 * i);
        *succeeded =
            NT_SUCCESS(Device::IICWriteLocked(d, kMaster1, kChip, 0, buffer.data(), length));
        // Only the latest write is compared, since attempts that were given up may have left
        // earlier entries. A call that reports failure is not held against the driver here; the
        // caller decides through succeeded.
        if (*succeeded &&
            (chip.writes.empty() ||
             chip.writes.back() != std::vector<uint8_t>(buffer.begin(), buffer.end())))
            return ::testing::AssertionFailure()
                   << "a write passed for success, the chip got others";
    } else {
        *succeeded =
            NT_SUCCESS(Device::IICReadLocked(d, kMaster1, kChip, 0x10, buffer.data(), length));
        if (*succeeded && std::vector<uint8_t>(buffer.begin(), buffer.end()) != chip.last) {
            size_t wrong = 0;
            // An index past the end of the chip's record counts as wrong too, so a short last
            // transaction cannot cause an out-of-range access.
            for (size_t i = 0; i < length; ++i)
                wrong += i >= chip.last.size() || buffer[i] != chip.last[i];
            return ::testing::AssertionFailure()
                   << "a read passed for success with " << wrong << " wrong bytes";
        }
    }
    return ::testing::AssertionSuccess();
}

// A chunk's completion that comes after its wait gave up raises the
// master's bit while a later chunk waits: the later chunk must not take it
// for its own. The retry starts at once; the stray completion lands on one
// of its chunks or on a later transfer.
TEST(I2cLateCompletion, NeverPassesForAnotherChunksCompletion) {
    struct Transfer {
        bool write;
        UCHAR length;
        uint64_t chunks;
    };
    // The chunk counts follow from the chunk sizes: 255 bytes are 3 + 63 * 4 for a read, 64
    // chunks, and 3 + 42 * 6 for a write, 43 chunks. They must change if the chunking does, or the
    // fault would miss its place.
    const Transfer transfers[] = {{false, 1, 1}, {false, 8, 2}, {false, 255, 64},
                                  {true, 1, 1},  {true, 8, 2},  {true, 255, 43}};
    const int lateAfterTimeoutMs[] = {1, 5, 30};
    int cases = 0, succeeded = 0, failed = 0;
    for (const Transfer& t : transfers) {
        // First, middle and last chunk. The set drops duplicates: one chunk gives {1}, two give
        // {1, 2}, 64 give {1, 32, 64}. With three delays each, that makes 36 cases.
        for (uint64_t chunk : std::set<uint64_t>{1, (t.chunks + 1) / 2, t.chunks}) {
            for (int late : lateAfterTimeoutMs) {
                SCOPED_TRACE(std::string(t.write ? "write" : "read") + " of " +
                             std::to_string(t.length) + ", chunk " + std::to_string(chunk) +
                             " completes " + std::to_string(late) + " ms after its time-out");
                ++cases;
                Rig rig;
                ASSERT_EQ(rig.start(), STATUS_SUCCESS);
                NumberedChip chip;
                rig.board.attachI2c(1, kChip, &chip);
                const kstub::Ticks start = rig.sys.machine().now();
                // The delay counts the 20 ms time-out in, so the completion comes 21, 25 or 50 ms
                // late. The longest outlasts a second time-out as well.
                rig.board.faultI2cChunk(rig.board.i2cChunks() + chunk, vqx::Board::I2cFault::Late,
                                        (20 + late) * kstub::kTicksPerMs);
                bool ok = false;
                // Either outcome is accepted for the disturbed transfer. What must not happen is
                // success with wrong bytes.
                EXPECT_TRUE(transfer(rig.d, chip, t.write, t.length, &ok));
                (ok ? succeeded : failed) += 1;

                // Back to back, past the moment the stray completion lands:
                // every one of them succeeds with its own bytes.
                const kstub::Ticks until = start + (20 + late + 10) * kstub::kTicksPerMs;
                // At least 20 transfers run, and more if the clock has not yet passed the stray
                // completion by 10 ms. Every third one is a write, and the lengths alternate
                // between 5 and 8, so single-chunk and two-chunk transfers both meet it.
                for (int k = 0; k < 20 || rig.sys.machine().now() < until; ++k) {
                    SCOPED_TRACE(k);
                    bool next = false;
                    ASSERT_TRUE(transfer(rig.d, chip, k % 3 == 2, k % 2 ? 8 : 5, &next));
                    ASSERT_TRUE(next);
                }
                EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
            }
        }
    }
    printf("late completions: %d cases, %d succeeded, %d reported failure\n", cases, succeeded,
           failed);
}

// Every way in refuses an unknown master or reset register before its first
// register access: no bus traffic, its failure, its message.
TEST_F(I2cTest, UnknownMastersAndResetRegistersAreRefused) {
    UCHAR buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const UCHAR sub = 0x10;
    // Between the masters, inside one, a TS DMA channel, the interrupt
    // block, beyond BAR 0, a BAR index of its own, all ones.
    const ULONG bases[] = {0x0,    0x3000,  0x4004,     0x4800,    0x8000,
                           0xC000, 0x14000, 0x10004000, 0xFFFFFFFF};
    for (ULONG base : bases) {
        SCOPED_TRACE(base);
        rig.sys.log().clear();
        EXPECT_LT(Device::IICReadLocked(rig.d, base, kChip, 0x10, buffer, 4), 0);
        EXPECT_LT(Device::IICWriteLocked(rig.d, base, kChip, 0, buffer, 3), 0);
        Device::lockI2C(rig.d);
        EXPECT_FALSE(IICReadSub(rig.d, base, kChip, &sub, 1, buffer, 2));
        EXPECT_FALSE(IICReadReg(rig.d, base, kChip, 0x10, buffer, 2));
        EXPECT_FALSE(IICWriteTries(rig.d, base, kChip, 3, buffer));
        EXPECT_FALSE(IICReadChunked(rig.d, base, kChip, &sub, 1, buffer, 2));
        EXPECT_FALSE(IICWriteChunked(rig.d, base, kChip, 3, buffer));
        IICClearComplete(rig.d, base);
        EXPECT_FALSE(IICWaitComplete(rig.d, base));
        IICSetSpeed(rig.d, base, 18);
        Device::unlockI2C(rig.d);
        char message[64];
        snprintf(message, sizeof message, "----------i2c0 address error : %lx",
                 (unsigned long)base);
        // Ten calls were made with this base. A higher count would mean that a refusal was retried
        // or reported again by an outer layer.
        EXPECT_EQ(rig.sys.log().count(message), 10u) << "one message per call";
    }
    for (UCHAR reg : {UCHAR(0x01), UCHAR(0x02), UCHAR(0x03), UCHAR(0x10), UCHAR(0x14), UCHAR(0xC4),
                      UCHAR(0xFC)}) {
        SCOPED_TRACE(int(reg));
        rig.sys.log().clear();
        EXPECT_LT(Device::DVB_SET_DemodReset(rig.d, reg), 0);
        char message[64];
        snprintf(message, sizeof message, "Device::DVB_SET_DemodReset register error : %x", reg);
        EXPECT_TRUE(printedAfter(rig.sys.log(), kErrorPrefix, message));
    }
    EXPECT_TRUE(mmioOf(rig.board.busLog()).empty());
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(chip.reads, 0);
    EXPECT_TRUE(chip.writes.empty());
    EXPECT_EQ(KeReadStateMutex(&rig.d->_i2c_mutex), 1);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

// A register address beyond the BAR table or past the mapped range reaches
// nothing: all ones read, the write dropped, a checked build stops.
TEST(RegisterAccess, AnAddressOutsideTheMappedRangeReachesNothing) {
    kstub::Options options;
    // The failed assertions are expected here. Without this the first one would stop the run
    // instead of being counted.
    options.abortOnAssert = false;
    Rig rig(vqx::BoardConfig(), kstub::PciFunction::standard(), options);
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    rig.board.clearBusLog();
    // The first four addresses differ from a plain offset in their top hex digit, which picks the
    // BAR. The last two keep that digit 0 and are out of range through the offset alone.
    const RegisterAddress addresses[] = {0x10000010, 0x70000010, 0x80000010,
                                         0xF0004000, 0x00010000, 0x0FFFFFFC};
    for (RegisterAddress a : addresses) {
        SCOPED_TRACE(a);
        size_t asserts = rig.sys.asserts().size();
        EXPECT_EQ(rig.d->readRegister(a), 0xFFFFFFFFu);
        rig.d->writeRegister(a, 0x12345678);
        ULONG word = 0;
        rig.d->readRegisterBuffer(a, 1, &word);
        EXPECT_EQ(word, 0xFFFFFFFFu);
        // One assertion each for the read, the write and the buffer read.
        EXPECT_EQ(rig.sys.asserts().size(), asserts + 3);
    }
    EXPECT_TRUE(mmioOf(rig.board.busLog()).empty());
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

TEST_F(I2cTest, ResetPulseHoldsTheBusLock) {
    std::vector<std::pair<unsigned, bool>> changes;
    rig.board.addResetListener(
        [&](unsigned pair, bool inReset) { changes.emplace_back(pair, inReset); });
    // The pair's line released, with other bits set that must survive.
    rig.d->writeRegister(0x04, 0xF1);
    // Changes caused by the set-up write above are dropped, so that the list holds the pulse
    // alone.
    changes.clear();
    rig.board.clearBusLog();

    // Another thread's transfer has to wait for the end of the pulse.
    NTSTATUS otherStatus = STATUS_PENDING;
    // The reader uses another master, so only the shared lock can hold it back. The order checked
    // at the end relies on the reset getting the lock first.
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
    // One read, then two writes: bit 0 goes low and high again while 0xF0 stays as it was. A write
    // built without the read would disturb the other bits.
    ASSERT_EQ(reset.size(), 3u);
    EXPECT_EQ(reset[0], (Mmio{0, 'R', 0x04, 0xF1}));
    EXPECT_EQ(reset[1], (Mmio{0, 'W', 0x04, 0xF0}));
    EXPECT_EQ(reset[2], (Mmio{0, 'W', 0x04, 0xF1}));
    // The line stays low for at least 5 ms. The whole call takes at least 10 ms, so it does not
    // return right after releasing the line.
    EXPECT_GE(reset[2].us - reset[1].us, 5000.0);
    EXPECT_EQ(changes, (std::vector<std::pair<unsigned, bool>>{{1, true}, {1, false}}));

    std::vector<Mmio> eeprom = mmioIn(rig.board.busLog(), 0x4000, 0x4004);
    ASSERT_FALSE(eeprom.empty());
    // The reader's first register access must not come before the write that ends the pulse.
    EXPECT_GE(eeprom.front().us, reset[2].us);
    EXPECT_EQ(KeReadStateMutex(&rig.d->_i2c_mutex), 1);
}

}  // namespace
