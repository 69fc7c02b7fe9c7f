// Shared pieces of the demodulator command-layer tests: a started board with
// a channel's CSiLabs, a wired demodulator context, and a scripted chip.
#pragma once

#include <board/board.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver_support.h"
#include "silabs/silabs.h"

namespace si2183test {

using Bytes = std::vector<uint8_t>;

constexpr ULONG kBusAB = 0x4000;
constexpr UCHAR kDemodA = 0xC8;
constexpr UCHAR kDemodB = 0xCE;

// True when one DbgPrint call printed exactly `text` (line end included) with
// no driver prefix before it: the front-end layer prints plainly.
inline bool printed(const kstub::DebugLog& log, const std::string& text) {
    std::vector<kstub::LogEntry> e = log.entries();
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i].text != text) continue;
        if (i == 0 || e[i - 1].text.rfind("pelvotan", 0) != 0) return true;
    }
    return false;
}

struct Word {
    USHORT code;
    USHORT reset;
    USHORT board;
};

// The 60 properties the chip knows, with the word after reset and the word
// this board runs with.
inline const Word kPropertyWords[] = {
    {0x0302, 0x0300, 0x0300}, {0x0303, 0x0000, 0x0000}, {0x0304, 0x0000, 0x0000},
    {0x0305, 0x0000, 0x0000}, {0x0306, 0x0000, 0x0000}, {0x0307, 0x0201, 0x0201},
    {0x0308, 0x0000, 0x0000}, {0x0309, 0x0000, 0x0000}, {0x030A, 0x0032, 0x0032},
    {0x0401, 0x0000, 0x0000}, {0x1001, 0x0006, 0x0016}, {0x1002, 0x0015, 0x0015},
    {0x1003, 0x0017, 0x0016}, {0x1004, 0x0015, 0x0015}, {0x1005, 0x00A1, 0x00A1},
    {0x1006, 0x0000, 0x0000}, {0x1007, 0xFF00, 0x2000}, {0x1008, 0x1FFF, 0x330C},
    {0x1009, 0x14D3, 0x1104}, {0x100A, 0x0028, 0x0028}, {0x100B, 0x1388, 0x1388},
    {0x100C, 0x0013, 0x0013}, {0x100D, 0x02D0, 0x2710}, {0x100E, 0x55F0, 0x55F0},
    {0x100F, 0x0001, 0x001E}, {0x1010, 0x0000, 0x0000}, {0x1012, 0x0FFF, 0x0FFF},
    {0x1014, 0x0000, 0x0000}, {0x1015, 0x04D3, 0x08E3}, {0x1016, 0x0FF3, 0x00C3},
    {0x1017, 0x0000, 0x0000}, {0x1018, 0x0FFF, 0x0FFF}, {0x1019, 0x38D6, 0x38D6},
    {0x1101, 0x0000, 0x0000}, {0x1102, 0x1AF4, 0x1AF4}, {0x1103, 0x0064, 0x0064},
    {0x1104, 0x0070, 0x0070}, {0x1201, 0x0000, 0x0000}, {0x1202, 0x0226, 0x0226},
    {0x1203, 0x0082, 0x0082}, {0x1301, 0x0226, 0x0226}, {0x1302, 0x1101, 0x1101},
    {0x1303, 0x0082, 0x0082}, {0x1304, 0x0000, 0x0000}, {0x1401, 0x6B6C, 0x6B6C},
    {0x1402, 0x0FA0, 0x1388}, {0x1403, 0x0068, 0x0068}, {0x1501, 0x6B6C, 0x6B6C},
    {0x1502, 0x0FA0, 0x1388}, {0x1503, 0x0068, 0x0068}, {0x1601, 0x0000, 0x0000},
    {0x1602, 0x14F1, 0x14F1}, {0x1603, 0x0064, 0x0064}, {0x1604, 0x0070, 0x0070},
    {0x1701, 0x0226, 0x0226}, {0x1702, 0x0082, 0x0082}, {0x1801, 0x0226, 0x0226},
    {0x1802, 0x0082, 0x0082}, {0x1803, 0x0000, 0x0000}, {0x1804, 0x0000, 0x0000},
};

// A channel's front end with its demodulator context wired the way the
// software initialisation wires it: records embedded, address set.
struct Demod {
    explicit Demod(UCHAR address) : fe(std::make_unique<SiLabsFrontEnd>()) {
        fe->chip = 0x2183;
        fe->Si2183_FE = &fe->Si2183_FE_Obj;
        Si2183FrontEnd& f = fe->Si2183_FE_Obj;
        f.demod = &f.demodObj;
        Si2183Context& c = f.demodObj;
        c.i2c = &c.i2cObj;
        c.i2cObj.address = address;
        c.cmd = &c.cmdObj;
        c.rsp = &c.rspObj;
        c.prop = &c.propObj;
        c.prop_shadow = &c.propShadowObj;
        c.status = &c.statusObj;
        c.prop_write_mode = 1;
    }
    Si2183Context* api() { return fe->Si2183_FE->demod; }
    std::unique_ptr<SiLabsFrontEnd> fe;
};

// A chip that records every write and read transaction and answers from a
// script: `ctsAfter` reads without CTS after each write, then `status` with
// `fields`; reads after that give `extra` (the chip's error detail).
class ScriptedChip : public vqx::I2cDevice {
public:
    explicit ScriptedChip(vqx::Board& board) : board_(board) {}

    bool acknowledge(uint8_t address8) override {
        return (address8 & 1) ? !failReads : !failWrites;
    }
    bool write(const uint8_t* data, size_t length) override {
        writes.emplace_back(data, data + length);
        writeTimes.push_back(board_.now());
        readsSinceWrite = 0;
        return true;
    }
    bool read(uint8_t* data, size_t length, size_t offset) override {
        if (offset == 0) {
            readLengths.push_back(length);
            readTimes.push_back(board_.now());
            ++readsSinceWrite;
        } else {
            readLengths.back() += length;
        }
        for (size_t i = 0; i < length; ++i) data[i] = byteAt(offset + i);
        return true;
    }

    void clear() {
        writes.clear();
        writeTimes.clear();
        readLengths.clear();
        readTimes.clear();
    }

    // Script.
    unsigned ctsAfter = 0;  // ~0u: never
    uint8_t status = 0x80;
    Bytes fields;
    Bytes extra = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
    bool failWrites = false;
    bool failReads = false;

    // Record.
    std::vector<Bytes> writes;
    std::vector<kstub::Ticks> writeTimes;
    std::vector<size_t> readLengths;
    std::vector<kstub::Ticks> readTimes;
    unsigned readsSinceWrite = 0;

private:
    uint8_t byteAt(size_t i) const {
        if (ctsAfter != ~0u && readsSinceWrite == ctsAfter + 1) {
            if (i == 0) return status;
            return i - 1 < fields.size() ? fields[i - 1] : 0;
        }
        if (ctsAfter != ~0u && readsSinceWrite > ctsAfter + 1)
            return i < extra.size() ? extra[i] : 0;
        return 0x00;  // busy: no CTS
    }
    vqx::Board& board_;
};

// A started board whose pair A/B is out of reset, a channel's CSiLabs on
// bus 0x4000 and the demodulator context of channel A.
class BusFixture : public ::testing::Test {
protected:
    static vqx::BoardConfig released() {
        vqx::BoardConfig c;
        c.demodResetInitial = 1;
        return c;
    }
    BusFixture() : rig(released()), demodA(kDemodA), demodB(kDemodB) {}
    void SetUp() override {
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        silabs.setI2CBase(kBusAB);
        rig.sys.log().clear();
        rig.board.clearBusLog();
    }
    Device* dev() { return rig.d; }
    Si2183Context* a() { return demodA.api(); }
    Si2183Context* b() { return demodB.api(); }
    kstub::DebugLog& log() { return rig.sys.log(); }

    drvtest::Rig rig;
    CSiLabs silabs;
    Demod demodA;
    Demod demodB;
};

// A scripted chip at channel A's demodulator address.
class ScriptedFixture : public BusFixture {
protected:
    ScriptedFixture() : chip(rig.board) {}
    void SetUp() override {
        BusFixture::SetUp();
        rig.board.attachI2c(0, kDemodA, &chip);
    }
    ScriptedChip chip;
};

}  // namespace si2183test
