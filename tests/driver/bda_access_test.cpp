// The board through a channel's tuner filter, as an application reaches it:
// MAC addresses and tuner type in the EEPROM, raw I2C on a board bus, the
// SPI flash on channel A. Requests go through the antenna pin with exact
// buffers between guard bytes; the bus log shows what reached the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bda/bda_access.h"
#include "bda/bda_sets.h"
#include "bda_support.h"

namespace {

using namespace bdatest;

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xEE;
constexpr uint8_t kFill = 0xC3;    // what the application's data buffer holds before a request
constexpr uint8_t kPoison = 0xD7;  // what a get's buffer holds before the handler writes it

// A data buffer with guard bytes on both sides.
struct Guarded {
    explicit Guarded(size_t n) : bytes(n + 2 * kGuard, kGuardByte), size(ULONG(n)) {
        std::fill_n(data(), n, kFill);
    }
    uint8_t* data() { return bytes.data() + kGuard; }
    uint8_t& operator[](size_t i) { return data()[i]; }
    bool guardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (bytes[i] != kGuardByte || bytes[kGuard + size + i] != kGuardByte) return false;
        return true;
    }
    bool untouched() const {
        return std::all_of(bytes.begin() + kGuard, bytes.begin() + kGuard + size,
                           [](uint8_t b) { return b == kFill; });
    }
    std::vector<uint8_t> bytes;
    ULONG size;
};

// A request of `size` bytes: the KSPROPERTY header, node 0 after it when
// there is room, with the topology flag when asked.
std::vector<uint8_t> nodeRequest(ULONG id, ULONG direction, size_t size = sizeof(KSP_NODE),
                                 bool topology = true) {
    KSP_NODE node{};
    node.Property.Set = KSPROPSETID_TunerExtension;
    node.Property.Id = id;
    node.Property.Flags = direction | (topology ? KSPROPERTY_TYPE_TOPOLOGY : 0);
    std::vector<uint8_t> request(size, 0);
    memcpy(request.data(), &node, std::min(size, sizeof node));
    return request;
}

// A get that carries its record after the header, where a node id would
// stand; `size` bytes in all (the record cut or padded).
std::vector<uint8_t> recordRequest(ULONG id, const void* record, size_t recordSize, size_t size) {
    std::vector<uint8_t> request = nodeRequest(id, KSPROPERTY_TYPE_GET, size, false);
    if (size > ACCESS_RECORD_OFFSET)
        memcpy(request.data() + ACCESS_RECORD_OFFSET, record,
               std::min(recordSize, size - ACCESS_RECORD_OFFSET));
    return request;
}

// A chip of the test's own on a board bus: what it was sent, and reads
// that answer 0x20 plus the byte's position.
struct Probe : vqx::I2cDevice {
    bool write(const uint8_t* data, size_t length) override {
        writes.emplace_back(data, data + length);
        return true;
    }
    bool read(uint8_t* data, size_t length, size_t offset) override {
        for (size_t i = 0; i < length; ++i) data[i] = uint8_t(0x20 + offset + i);
        ++reads;
        return true;
    }
    std::vector<std::vector<uint8_t>> writes;
    int reads = 0;
};
constexpr uint8_t kProbe = 0x50;  // free on masters 0 and 1

class AccessTest : public ::testing::Test {
protected:
    explicit AccessTest(const vqx::BoardConfig& config = vqx::BoardConfig()) : rig(kDVBT, config) {}
    void SetUp() override {
        ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
        ASSERT_EQ(rig.tunerFactories().size(), 8u);
        rig.board.attachI2c(0, kProbe, &probes[0]);
        rig.board.attachI2c(1, kProbe, &probes[1]);
        rig.board.clearBusLog();
    }
    void TearDown() override {
        for (auto& f : filters) f.close();
        rig.board.detachI2c(0, kProbe);
        rig.board.detachI2c(1, kProbe);
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
        EXPECT_TRUE(rig.sys.asserts().empty());
    }
    // Channel `channel`'s filter, open with its antenna pin.
    vqxhost::TunerFilter& filter(ULONG channel) {
        vqxhost::TunerFilter& f = filters[channel - 1];
        if (!f.isOpen()) {
            EXPECT_EQ(f.open(rig.tunerFactories().at(channel - 1)), STATUS_SUCCESS);
            EXPECT_EQ(f.createPin(0), STATUS_SUCCESS);
        }
        return f;
    }
    ks::Reply send(ULONG channel, const std::vector<uint8_t>& request, Guarded& data) {
        return filter(channel).request(0, request.data(), ULONG(request.size()), data.data(),
                                       data.size);
    }
    // The bus log since the last call.
    std::vector<std::string> traffic() {
        std::vector<std::string> lines = rig.board.busLog();
        rig.board.clearBusLog();
        return lines;
    }
    std::vector<std::string> i2cLines() {
        std::vector<std::string> out;
        for (const std::string& line : traffic())
            if (line.rfind("i2c ", 0) == 0) out.push_back(line);
        return out;
    }

    TunerRig rig;
    Probe probes[2];
    vqxhost::TunerFilter filters[8];
};

TunerExtI2CTransfer transfer(uint8_t chip, uint8_t nbdata, uint8_t nlenth) {
    TunerExtI2CTransfer t;
    memset(&t, 0x5A, sizeof t);
    t.chipaddr = chip;
    for (int i = 0; i < 128; ++i) t.data[i] = uint8_t(i);
    t.nbdata = nbdata;
    t.nlenth = nlenth;
    return t;
}

MACAddressRecord macRecord(ULONG index) {
    MACAddressRecord r;
    r.nIndex = index;
    memset(r.writebytes, 0x11, 6);
    memset(r.readbytes, 0x22, 6);
    return r;
}

// An application wakes the flash by identifying it first.
void identify(vqxhost::TunerFilter& f) {
    std::vector<uint8_t> request = nodeRequest(KSPROPERTY_TUNEREXT_FLASH_ID, KSPROPERTY_TYPE_GET);
    TunerExtFlashId id;
    ASSERT_EQ(f.request(0, request.data(), ULONG(request.size()), &id, sizeof id).status,
              STATUS_SUCCESS);
    ASSERT_EQ(id.ok, 1);
}

// Every bound of the records' requests and buffers, on channel A.
TEST_F(AccessTest, BoundsOfEveryRequestAndBuffer) {
    struct Case {
        const char* name;
        ULONG id;
        ULONG direction;
        size_t request;  // bytes of the request
        size_t data;     // bytes of the data buffer
        int field;  // record byte to set (-1: none): in the request for a record get, else in the
                    // data
        uint8_t value;
        NTSTATUS status;
        ULONG information;
        bool traffic;
    };
    const ULONG G = KSPROPERTY_TYPE_GET, S = KSPROPERTY_TYPE_SET;
    const ULONG MAC = KSPROPERTY_TUNEREXT_MAC, REG = KSPROPERTY_TUNEREXT_REG_DATA,
                MODE = KSPROPERTY_TUNEREXT_DEMOD_MODE;
    const NTSTATUS SMALL = STATUS_BUFFER_TOO_SMALL, OK = STATUS_SUCCESS,
                   BAD = STATUS_INVALID_PARAMETER, FAIL = STATUS_UNSUCCESSFUL;
    const int nbdata = offsetof(TunerExtI2CTransfer, nbdata);
    const int nlenth = offsetof(TunerExtI2CTransfer, nlenth);
    const Case cases[] = {
        {"MAC get, request 39", MAC, G, 39, 16, -1, 0, SMALL, 0, false},
        {"MAC get, data 15", MAC, G, 40, 15, -1, 0, SMALL, 0, false},
        {"MAC get, data 0", MAC, G, 40, 0, -1, 0, SMALL, 0, false},
        {"MAC get", MAC, G, 40, 16, -1, 0, OK, 16, true},
        {"MAC get, data 17", MAC, G, 40, 17, -1, 0, OK, 16, true},
        {"MAC set, request 24", MAC, S, 24, 16, -1, 0, SMALL, 0, false},
        {"MAC set, data 15", MAC, S, 32, 15, -1, 0, SMALL, 0, false},
        {"MAC set", MAC, S, 32, 16, -1, 0, OK, 0, true},
        {"register get, request 282", REG, G, 282, 259, -1, 0, SMALL, 0, false},
        {"register get, data 258", REG, G, 283, 258, -1, 0, SMALL, 0, false},
        {"register get, nlenth 0", REG, G, 283, 259, nlenth, 0, FAIL, 0, false},
        {"register get, nlenth 1", REG, G, 283, 259, nlenth, 1, OK, 259, true},
        {"register get, nlenth 128", REG, G, 283, 259, nlenth, 128, OK, 259, true},
        {"register get, nlenth 129", REG, G, 283, 259, nlenth, 129, BAD, 0, false},
        {"register get, nlenth 255", REG, G, 283, 259, nlenth, 255, BAD, 0, false},
        {"register set, request 24", REG, S, 24, 259, -1, 0, SMALL, 0, false},
        {"register set, data 258", REG, S, 32, 258, -1, 0, SMALL, 0, false},
        {"register set, nbdata 0", REG, S, 32, 259, nbdata, 0, FAIL, 0, false},
        {"register set, nbdata 1", REG, S, 32, 259, nbdata, 1, OK, 0, true},
        {"register set, nbdata 128", REG, S, 32, 259, nbdata, 128, OK, 0, true},
        {"register set, nbdata 129", REG, S, 32, 259, nbdata, 129, BAD, 0, false},
        {"register set, nbdata 255", REG, S, 32, 259, nbdata, 255, BAD, 0, false},
        {"tuner type get, request 24", MODE, G, 24, 8, -1, 0, SMALL, 0, false},
        {"tuner type get, data 7", MODE, G, 32, 7, -1, 0, SMALL, 0, false},
        {"tuner type get", MODE, G, 32, 8, -1, 0, OK, 8, true},
        {"tuner type set, request 24", MODE, S, 24, 8, -1, 0, SMALL, 0, false},
        {"tuner type set, data 7", MODE, S, 32, 7, -1, 0, SMALL, 0, false},
        {"reserved get", KSPROPERTY_TUNEREXT_RESERVED_2, G, 32, 16, -1, 0, OK, 16, false},
        {"reserved set", KSPROPERTY_TUNEREXT_RESERVED_2, S, 32, 16, -1, 0, OK, 0, false},
        {"flash word get", KSPROPERTY_TUNEREXT_FLASH_WORD, G, 32, 12, -1, 0, OK, 12, true},
        {"flash page get, data 300", KSPROPERTY_TUNEREXT_FLASH_PAGE, G, 32, 300, -1, 0, OK, 300,
         false},
        {"flash id get, data 39", KSPROPERTY_TUNEREXT_FLASH_ID, G, 32, 39, -1, 0, SMALL, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool recordGet = c.direction == G && (c.id == MAC || c.id == REG);
        bool isMac = c.id == MAC;
        MACAddressRecord mac = macRecord(3);
        TunerExtI2CTransfer i2c = transfer(kProbe, 1, 1);
        uint8_t* record =
            isMac ? reinterpret_cast<uint8_t*>(&mac) : reinterpret_cast<uint8_t*>(&i2c);
        size_t recordSize = isMac ? sizeof mac : sizeof i2c;
        if (c.field >= 0) record[c.field] = c.value;

        std::vector<uint8_t> request = recordGet
                                           ? recordRequest(c.id, record, recordSize, c.request)
                                           : nodeRequest(c.id, c.direction, c.request, false);
        Guarded data(c.data);
        if (c.direction == S && (c.id == MAC || c.id == REG))
            memcpy(data.data(), record, std::min(recordSize, c.data));
        if (c.direction == S && c.id == MODE) data[0] = 1;
        Guarded before = data;

        ks::Reply reply = send(1, request, data);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.information, c.information);
        EXPECT_TRUE(data.guardsIntact());
        std::vector<std::string> lines = traffic();
        EXPECT_EQ(!lines.empty(), c.traffic) << (lines.empty() ? "" : lines[0]);
        if (!NT_SUCCESS(c.status) || c.direction == S) {
            EXPECT_TRUE(data.bytes == before.bytes);
            continue;
        }
        // Nothing comes back that the driver did not write or the
        // application did not send.
        for (ULONG i = 0; i < c.information && i < c.data; ++i) EXPECT_NE(data[i], kPoison) << i;
    }
    EXPECT_EQ(rig.board.eeprom().contents()[0x94], 1);
}

// Copies A to D reach the bus of channels A and B, copies E to H that of C and D.
TEST_F(AccessTest, RegisterDataRouting) {
    DebugLevel = 1;
    for (ULONG channel = 1; channel <= 8; ++channel) {
        SCOPED_TRACE(channel);
        unsigned master = channel <= 4 ? 0 : 1;
        const std::string base = channel <= 4 ? "0x4000" : "0x5000";
        Probe& probe = probes[master];
        probes[0].writes.clear();
        probes[1].writes.clear();

        TunerExtI2CTransfer t = transfer(kProbe, 3, 2);
        t.data[0] = 0x0A, t.data[1] = 0x0B, t.data[2] = uint8_t(channel);
        Guarded set(sizeof t);
        memcpy(set.data(), &t, sizeof t);
        rig.sys.log().clear();
        ASSERT_EQ(send(channel, nodeRequest(KSPROPERTY_TUNEREXT_REG_DATA, KSPROPERTY_TYPE_SET), set)
                      .status,
                  STATUS_SUCCESS);
        ASSERT_EQ(probe.writes.size(), 1u);
        EXPECT_EQ(probe.writes[0], (std::vector<uint8_t>{0x0A, 0x0B, uint8_t(channel)}));
        EXPECT_TRUE(probes[1 - master].writes.empty());
        std::vector<std::string> lines = i2cLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(base + " 0x50 W 0a 0b 0" + std::to_string(channel)),
                  std::string::npos)
            << lines[0];
        const std::string& name = bdaChannelTraits(channel).antennaPinName;
        EXPECT_TRUE(rig.sys.log().contains(name + "::Static_SetRegData"));

        // The get: nlenth bytes from the chip, the rest of the record as sent.
        t.nlenth = 2;
        Guarded get(sizeof t);
        ks::Reply reply = send(
            channel, recordRequest(KSPROPERTY_TUNEREXT_REG_DATA, &t, sizeof t, 24 + sizeof t), get);
        ASSERT_EQ(reply.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.information, sizeof t);
        TunerExtI2CTransfer expected = t;
        expected.readbuf[0] = 0x20, expected.readbuf[1] = 0x21;
        EXPECT_EQ(memcmp(get.data(), &expected, sizeof t), 0);
        lines = i2cLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(base + " 0x50 R 20 21"), std::string::npos) << lines[0];
        // Copy A's trace has two blanks where the others have a tab.
        const char* gap = channel == 1 ? "  " : "\t";
        EXPECT_TRUE(
            rig.sys.log().contains(std::string("i2ctemp->data[0] 0a") + gap +
                                   "i2ctemp->data[1] 0b i2ctemp->nbdata i2ctemp->nlenth 2"));
    }
}

// A transfer the chip does not answer is not a success, and returns nothing.
TEST_F(AccessTest, RegisterDataReportsTheBus) {
    const uint8_t nobody = 0x52;
    TunerExtI2CTransfer t = transfer(nobody, 2, 2);
    Guarded get(sizeof t);
    ks::Reply reply =
        send(1, recordRequest(KSPROPERTY_TUNEREXT_REG_DATA, &t, sizeof t, 24 + sizeof t), get);
    EXPECT_FALSE(NT_SUCCESS(reply.status));
    EXPECT_EQ(reply.information, 0u);
    EXPECT_TRUE(get.untouched());
    Guarded set(sizeof t);
    memcpy(set.data(), &t, sizeof t);
    EXPECT_FALSE(NT_SUCCESS(
        send(5, nodeRequest(KSPROPERTY_TUNEREXT_REG_DATA, KSPROPERTY_TYPE_SET), set).status));
    EXPECT_FALSE(i2cLines().empty());
}

// Any channel's filter reads and writes every channel's address.
TEST_F(AccessTest, MacAddressesOfEveryChannel) {
    DebugLevel = 1;
    for (ULONG k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        MACAddressRecord r = macRecord(k);
        const uint8_t address[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, uint8_t(0x50 + k)};
        memcpy(r.writebytes, address, 6);
        Guarded set(sizeof r);
        memcpy(set.data(), &r, sizeof r);
        ASSERT_EQ(send(k, nodeRequest(KSPROPERTY_TUNEREXT_MAC, KSPROPERTY_TYPE_SET), set).status,
                  STATUS_SUCCESS);
        const auto& eeprom = rig.board.eeprom().contents();
        EXPECT_TRUE(std::equal(address, address + 6, eeprom.begin() + 0x10 * k));

        // Read back through the next channel's filter.
        MACAddressRecord q = macRecord(k);
        Guarded get(sizeof q);
        ks::Reply reply =
            send(k % 8 + 1, recordRequest(KSPROPERTY_TUNEREXT_MAC, &q, sizeof q, 40), get);
        ASSERT_EQ(reply.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.information, 16u);
        const std::string trace = std::string("Info: ") + bdaChannelTraits(k % 8 + 1).letter +
                                  " VQXI2CRead MAC " + std::to_string(k) + " nIndex is:";
        EXPECT_TRUE(rig.sys.log().contains(trace)) << trace;
        MACAddressRecord back;
        memcpy(&back, get.data(), sizeof back);
        EXPECT_EQ(back.nIndex, k);
        EXPECT_EQ(memcmp(back.writebytes, q.writebytes, 6), 0);  // as sent
        EXPECT_EQ(memcmp(back.readbytes, address, 6), 0);
    }
    // The other addresses are the factory's.
    EXPECT_EQ(rig.board.eeprom().contents()[0x94], 1);
}

TEST_F(AccessTest, AWrongMacIndexTouchesNoBus) {
    for (ULONG index : {0u, 9u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        MACAddressRecord r = macRecord(index);
        Guarded get(sizeof r);
        ks::Reply reply = send(2, recordRequest(KSPROPERTY_TUNEREXT_MAC, &r, sizeof r, 40), get);
        EXPECT_EQ(reply.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.information, 16u);
        EXPECT_EQ(memcmp(get.data(), &r, sizeof r), 0);  // the record as it was sent
        Guarded set(sizeof r);
        memcpy(set.data(), &r, sizeof r);
        EXPECT_EQ(send(2, nodeRequest(KSPROPERTY_TUNEREXT_MAC, KSPROPERTY_TYPE_SET), set).status,
                  STATUS_UNSUCCESSFUL);
        EXPECT_TRUE(traffic().empty());
    }
}

// The EEPROM answers the first chunk of the read and no more: two bytes of
// an address are no address. A write it does not take fails too.
TEST_F(AccessTest, AFailedEepromTransferIsAFailure) {
    rig.board.setI2cChunkHook([](unsigned master, uint8_t address8, bool start) {
        vqx::Board::I2cChunkFault f;
        if (master == 0 && (address8 & 0xFE) == 0xA0 && !start)
            f.fault = vqx::Board::I2cFault::NoCompletion;
        return f;
    });
    MACAddressRecord r = macRecord(4);
    Guarded get(sizeof r);
    ks::Reply reply = send(1, recordRequest(KSPROPERTY_TUNEREXT_MAC, &r, sizeof r, 40), get);
    EXPECT_EQ(reply.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(reply.information, 0u);
    EXPECT_TRUE(get.untouched());

    Guarded set(sizeof r);
    memcpy(set.data(), &r, sizeof r);
    // The bytes may have reached the EEPROM; the driver cannot tell, and says so.
    EXPECT_EQ(send(1, nodeRequest(KSPROPERTY_TUNEREXT_MAC, KSPROPERTY_TYPE_SET), set).status,
              STATUS_UNSUCCESSFUL);

    rig.board.setI2cChunkHook(nullptr);
    rig.board.faultI2cAddress(0, 0xA0, vqx::Board::I2cFault::NoCompletion);
    Guarded mode(8);
    reply = send(1, nodeRequest(KSPROPERTY_TUNEREXT_DEMOD_MODE, KSPROPERTY_TYPE_GET), mode);
    EXPECT_EQ(reply.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(reply.information, 0u);
    BDATuner* first = rig.tuner(1);
    mode[0] = 4;
    EXPECT_EQ(
        send(1, nodeRequest(KSPROPERTY_TUNEREXT_DEMOD_MODE, KSPROPERTY_TYPE_SET), mode).status,
        STATUS_UNSUCCESSFUL);
    EXPECT_EQ(rig.tuner(1), first);  // the channels stay as they are
}

TEST_F(AccessTest, TunerTypeGet) {
    for (uint8_t stored : {uint8_t(1), uint8_t(3), uint8_t(0xFF)}) {
        rig.board.eeprom().contents()[0x94] = stored;
        for (ULONG channel : {1u, 8u}) {
            Guarded mode(8);
            ks::Reply reply = send(
                channel, nodeRequest(KSPROPERTY_TUNEREXT_DEMOD_MODE, KSPROPERTY_TYPE_GET), mode);
            ASSERT_EQ(reply.status, STATUS_SUCCESS);
            EXPECT_EQ(reply.information, 8u);
            const uint8_t expected[8] = {stored, 0, 0, 0, 0, 0, 0, 0};
            EXPECT_EQ(memcmp(mode.data(), expected, 8), 0);
        }
    }
}

// The flash ids are channel A's alone; the reserved id is on every channel
// and does nothing.
TEST_F(AccessTest, ItemsOfEachChannel) {
    for (ULONG channel = 1; channel <= 8; ++channel) {
        Guarded get(16), set(16);
        ks::Reply reply =
            send(channel, nodeRequest(KSPROPERTY_TUNEREXT_RESERVED_2, KSPROPERTY_TYPE_GET), get);
        EXPECT_EQ(reply.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.information, 16u);
        EXPECT_TRUE(std::all_of(get.data(), get.data() + 16, [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(
            send(channel, nodeRequest(KSPROPERTY_TUNEREXT_RESERVED_2, KSPROPERTY_TYPE_SET), set)
                .status,
            STATUS_SUCCESS);
    }
    for (ULONG channel = 2; channel <= 8; ++channel) {
        for (ULONG id = KSPROPERTY_TUNEREXT_FLASH_ID; id <= KSPROPERTY_TUNEREXT_FLASH_WORD; ++id) {
            Guarded data(300);
            EXPECT_EQ(send(channel, nodeRequest(id, KSPROPERTY_TYPE_GET), data).status,
                      STATUS_NOT_FOUND);
        }
    }
    EXPECT_TRUE(traffic().empty());
}

// Identification, erase until the status says ready, a page program, a word read back.
TEST_F(AccessTest, FlashIdentifyEraseProgramRead) {
    Guarded id(sizeof(TunerExtFlashId));
    ASSERT_EQ(send(1, nodeRequest(KSPROPERTY_TUNEREXT_FLASH_ID, KSPROPERTY_TYPE_GET), id).status,
              STATUS_SUCCESS);
    uint8_t expected[40] = {0xA5, 0x20, 0x14};
    expected[36] = 1;
    EXPECT_EQ(memcmp(id.data(), expected, 40), 0);

    Guarded erase(sizeof(TunerExtFlashStatus));
    ASSERT_EQ(
        send(1, nodeRequest(KSPROPERTY_TUNEREXT_FLASH_ERASE, KSPROPERTY_TYPE_SET), erase).status,
        STATUS_SUCCESS);
    int busy = 0;
    for (;;) {
        Guarded status(sizeof(TunerExtFlashStatus));
        ASSERT_EQ(send(1, nodeRequest(KSPROPERTY_TUNEREXT_FLASH_ERASE, KSPROPERTY_TYPE_GET), status)
                      .status,
                  STATUS_SUCCESS);
        uint8_t ready[12] = {};
        ready[8] = 1;
        if (memcmp(status.data(), ready, 12) == 0) break;
        uint8_t notReady[12] = {};
        ASSERT_EQ(memcmp(status.data(), notReady, 12), 0);
        ASSERT_LT(++busy, 100);
    }
    EXPECT_GT(busy, 0);  // the erase takes its time
    const std::vector<uint8_t>& mem = rig.board.flash().memory();
    EXPECT_TRUE(std::all_of(mem.begin(), mem.end(), [](uint8_t b) { return b == 0xFF; }));

    TunerExtFlashPage page{};
    page.address[0] = 0x01, page.address[1] = 0x23, page.address[2] = 0x00;
    for (unsigned i = 0; i < 256; ++i) page.page[i] = uint8_t(i ^ 0x5C);
    Guarded program(sizeof page);
    memcpy(program.data(), &page, sizeof page);
    ASSERT_EQ(
        send(1, nodeRequest(KSPROPERTY_TUNEREXT_FLASH_PAGE, KSPROPERTY_TYPE_SET), program).status,
        STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(page.page, page.page + 256, mem.begin() + 0x012300));

    // The word at 0x012304, its address most significant byte first where the node id stands.
    std::vector<uint8_t> request =
        nodeRequest(KSPROPERTY_TUNEREXT_FLASH_WORD, KSPROPERTY_TYPE_GET, sizeof(KSP_NODE), false);
    request[24] = 0x01, request[25] = 0x23, request[26] = 0x04;
    Guarded word(sizeof(TunerExtFlashWord));
    ASSERT_EQ(send(1, request, word).status, STATUS_SUCCESS);
    TunerExtFlashWord w;
    memcpy(&w, word.data(), sizeof w);
    EXPECT_EQ(w.value, ULONG(page.page[4]) | ULONG(page.page[5]) << 8 | ULONG(page.page[6]) << 16 |
                           ULONG(page.page[7]) << 24);
    EXPECT_EQ(w.ok, 1);
    const uint8_t zero[4] = {};
    EXPECT_EQ(memcmp(w.reserved1, zero, 4), 0);
    EXPECT_EQ(memcmp(w.reserved2, zero, 3), 0);
}

// The page get answers byte 8 and nothing else; the word set sets or
// clears the write-enable latch.
TEST_F(AccessTest, FlashPageGetAndWriteEnable) {
    Guarded page(sizeof(TunerExtFlashPage));
    ASSERT_EQ(
        send(1, nodeRequest(KSPROPERTY_TUNEREXT_FLASH_PAGE, KSPROPERTY_TYPE_GET), page).status,
        STATUS_SUCCESS);
    for (ULONG i = 0; i < page.size; ++i) EXPECT_EQ(page[i], i == 8 ? 1 : 0) << i;
    EXPECT_TRUE(traffic().empty());

    identify(filter(1));
    for (ULONG value : {1u, 2u, 1u, 0u}) {
        TunerExtFlashWord w{};
        w.value = value;
        Guarded set(sizeof w);
        memcpy(set.data(), &w, sizeof w);
        ASSERT_EQ(
            send(1, nodeRequest(KSPROPERTY_TUNEREXT_FLASH_WORD, KSPROPERTY_TYPE_SET), set).status,
            STATUS_SUCCESS);
        EXPECT_EQ(rig.board.flash().writeEnabled(), value == 1) << value;
    }
}

// A page program waits for at most 250 status reads.
TEST(AccessFlash, APageProgramIsReadyByThe250thStatusRead) {
    for (unsigned busyReads : {249u, 250u}) {
        SCOPED_TRACE(busyReads);
        vqx::BoardConfig config;
        config.flashProgramBusyReads = busyReads;
        TunerRig rig(kDVBT, config);
        ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
        vqxhost::TunerFilter f;
        ASSERT_EQ(f.open(rig.tunerFactories().at(0)), STATUS_SUCCESS);
        ASSERT_EQ(f.createPin(0), STATUS_SUCCESS);
        identify(f);
        TunerExtFlashPage page{};
        memset(page.page, 0x3C, sizeof page.page);
        std::vector<uint8_t> request =
            nodeRequest(KSPROPERTY_TUNEREXT_FLASH_PAGE, KSPROPERTY_TYPE_SET);
        rig.sys.log().clear();
        ks::Reply reply = f.request(0, request.data(), ULONG(request.size()), &page, sizeof page);
        // Busy for 249 reads: the 250th shows it ready. Busy for 250: still busy then.
        EXPECT_EQ(reply.status, busyReads == 249 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        EXPECT_EQ(rig.sys.log().contains(" tunerSetFlashWriteOnePage error! "), busyReads == 250);
        EXPECT_EQ(rig.board.flash().memory()[0], 0x3C);  // programmed either way, late or not
        f.close();
    }
}

// A flash that never answers: the identification says so, with no stale bytes.
TEST(AccessFlash, AFailedIdentification) {
    TunerRig rig(kDVBT);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    vqxhost::TunerFilter f;
    ASSERT_EQ(f.open(rig.tunerFactories().at(0)), STATUS_SUCCESS);
    ASSERT_EQ(f.createPin(0), STATUS_SUCCESS);
    rig.board.spiNeverCompletes();
    std::vector<uint8_t> request = nodeRequest(KSPROPERTY_TUNEREXT_FLASH_ID, KSPROPERTY_TYPE_GET);
    uint8_t id[40];
    memset(id, kFill, sizeof id);
    ks::Reply reply = f.request(0, request.data(), ULONG(request.size()), id, sizeof id);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    const uint8_t zero[40] = {};
    EXPECT_EQ(memcmp(id, zero, 40), 0);  // ok 0 and no identification
    f.close();
}

// A request on the filter's own handle reaches the node's handlers without
// a pin: nothing to find the board by.
TEST_F(AccessTest, WithoutAPin) {
    struct Case {
        ULONG id;
        ULONG direction;
        size_t request;
        size_t data;
    };
    const ULONG G = KSPROPERTY_TYPE_GET, S = KSPROPERTY_TYPE_SET;
    const Case cases[] = {
        {KSPROPERTY_TUNEREXT_MAC, G, 40, 16},         {KSPROPERTY_TUNEREXT_MAC, S, 32, 16},
        {KSPROPERTY_TUNEREXT_REG_DATA, G, 283, 259},  {KSPROPERTY_TUNEREXT_REG_DATA, S, 32, 259},
        {KSPROPERTY_TUNEREXT_DEMOD_MODE, G, 32, 8},   {KSPROPERTY_TUNEREXT_DEMOD_MODE, S, 32, 8},
        {KSPROPERTY_TUNEREXT_FLASH_ID, G, 32, 40},    {KSPROPERTY_TUNEREXT_FLASH_ERASE, G, 32, 12},
        {KSPROPERTY_TUNEREXT_FLASH_ERASE, S, 32, 12}, {KSPROPERTY_TUNEREXT_FLASH_PAGE, G, 32, 261},
        {KSPROPERTY_TUNEREXT_FLASH_PAGE, S, 32, 261}, {KSPROPERTY_TUNEREXT_FLASH_WORD, G, 32, 12},
        {KSPROPERTY_TUNEREXT_FLASH_WORD, S, 32, 12},
    };
    vqxhost::TunerFilter& f = filter(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << (c.direction == G ? " get" : " set"));
        // Node 0 named with the topology flag (a record's first bytes are 0 here).
        std::vector<uint8_t> request = nodeRequest(c.id, c.direction, c.request);
        std::vector<uint8_t> data(c.data, 0);
        if (c.id == KSPROPERTY_TUNEREXT_REG_DATA) data[offsetof(TunerExtI2CTransfer, nbdata)] = 1;
        ks::Reply reply = ks::property(f.handle(), request.data(), ULONG(request.size()),
                                       data.data(), ULONG(data.size()));
        EXPECT_EQ(reply.status, STATUS_INVALID_DEVICE_REQUEST);
    }
    EXPECT_TRUE(traffic().empty());
}

// A tuner type of 4 on a DVB-T board: stored as sent, and the eight
// channels come back as DVB-C ones behind QAM filters. The filter that
// asked stays open and answers.
TEST_F(AccessTest, ATunerTypeSetRecreatesTheChannels) {
    BDATuner* before[8];
    for (ULONG k = 1; k <= 8; ++k) before[k - 1] = rig.tuner(k);
    TunerExtDemodMode mode;
    mode.tunerType = 4;
    memset(mode.reserved, 0x77, sizeof mode.reserved);
    Guarded set(sizeof mode);
    memcpy(set.data(), &mode, sizeof mode);
    ASSERT_EQ(send(3, nodeRequest(KSPROPERTY_TUNEREXT_DEMOD_MODE, KSPROPERTY_TYPE_SET), set).status,
              STATUS_SUCCESS);
    EXPECT_EQ(rig.board.eeprom().contents()[0x94], 4);

    std::vector<ks::FactoryInfo> factories = rig.tunerFactories();
    ASSERT_EQ(factories.size(), 8u);
    for (ULONG k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        ASSERT_NE(rig.tuner(k), nullptr);
        EXPECT_NE(rig.tuner(k), before[k - 1]);
        EXPECT_EQ(rig.tuner(k)->getTunerType(), 4u);
        vqxhost::TunerFilter f;
        ASSERT_EQ(f.open(factories[k - 1]), STATUS_SUCCESS);
        const KSFILTER_DESCRIPTOR* d = f.handle()->Descriptor;
        ASSERT_GE(d->NodeDescriptorsCount, 2u);
        EXPECT_TRUE(*d->NodeDescriptors[1].Type == KSNODE_BDA_QAM_DEMODULATOR);
        f.close();
    }

    Guarded get(8);
    ks::Reply reply =
        send(3, nodeRequest(KSPROPERTY_TUNEREXT_DEMOD_MODE, KSPROPERTY_TYPE_GET), get);
    ASSERT_EQ(reply.status, STATUS_SUCCESS);
    const uint8_t expected[8] = {4, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(get.data(), expected, 8), 0);
}

}  // namespace
