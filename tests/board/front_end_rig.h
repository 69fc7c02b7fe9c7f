// A board whose front ends are driven the way the driver drives them: frames
// written out byte by byte through the pair's I2C master, responses polled
// back, the tuner reached through its demodulator's passthrough.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <board/board.h>

#include "board/rig.h"

namespace vqxtest {

inline std::vector<uint8_t> hx(const std::string& s) {
    std::vector<uint8_t> out;
    std::istringstream in(s);
    std::string byte;
    while (in >> byte) out.push_back(uint8_t(std::stoul(byte, nullptr, 16)));
    return out;
}
inline std::string str(const std::vector<uint8_t>& b) {
    std::string s;
    char t[4];
    for (uint8_t v : b) {
        std::snprintf(t, sizeof t, "%02X", v);
        s += (s.empty() ? "" : " ") + std::string(t);
    }
    return s;
}

constexpr const char* kStartClk = "C0 12 00 00 00 0D 16 00 00 00 00 00 00";  // CLKIO
constexpr const char* kPowerUp = "C0 06 01 0F 00 20 20 01";
constexpr const char* kTunerPowerUp = "C0 00 0C 01 00 01 01 01 01 01 01 02 00 00 01";

struct FrontEndRig : Rig {
    explicit FrontEndRig(vqx::BoardConfig config = released()) : Rig(std::move(config)) {}

    static unsigned masterOf(unsigned ch) { return vqx::Board::master(ch); }
    bool send(unsigned ch, uint8_t address, const std::string& frame) {
        return i2cWrite(masterOf(ch), address, hx(frame));
    }
    // A plain read of n bytes, as the response poll does it; "" on a failed
    // transfer.
    std::string poll(unsigned ch, uint8_t address, size_t n) {
        std::vector<uint8_t> out;
        if (!i2cRead(masterOf(ch), address, {}, n, out)) return "";
        return str(out);
    }
    // To channel ch's demodulator: one frame, then its response of n bytes.
    std::string demod(unsigned ch, const std::string& frame, size_t n) {
        if (!send(ch, vqx::Board::demodAddress(ch), frame)) return "NACK";
        return poll(ch, vqx::Board::demodAddress(ch), n);
    }
    // To its tuner, the passthrough opened before and closed after.
    std::string tuner(unsigned ch, const std::string& frame, size_t n) {
        const uint8_t d = vqx::Board::demodAddress(ch), t = vqx::Board::tunerAddress(ch);
        if (!send(ch, d, "C0 0D 01")) return "NACK";
        std::string out = send(ch, t, frame) ? poll(ch, t, n) : "NACK";
        send(ch, d, "C0 0D 00");
        return out;
    }

    // The tuner powered up with its crystal output on (after its boot time),
    // then the demodulator's clock, power-up and boot loader exit; the logs
    // of the demodulator begin after.
    void start(unsigned ch) {
        port.advance(10 * kMs);
        ASSERT_EQ(tuner(ch, kTunerPowerUp, 1), "80");
        ASSERT_EQ(tuner(ch, "01 01", 1), "80");
        ASSERT_TRUE(board.tuner(ch).xoutOn());
        ASSERT_TRUE(send(ch, vqx::Board::demodAddress(ch), kStartClk));  // written only
        ASSERT_EQ(demod(ch, kPowerUp, 1), "80");
        ASSERT_EQ(demod(ch, "01 01", 1), "80");
        ASSERT_EQ(board.demod(ch).state(), vqx::Si2183::State::Running);
        board.demod(ch).clearCommands();
    }
    // One property word, as SET_PROPERTY sends it.
    std::string setProperty(unsigned ch, uint16_t code, uint16_t word) {
        char f[32];
        std::snprintf(f, sizeof f, "14 00 %02X %02X %02X %02X", code & 0xFF, code >> 8, word & 0xFF,
                      word >> 8);
        return demod(ch, f, 4);
    }
    std::string tunerProperty(unsigned ch, uint16_t code, uint16_t word) {
        char f[32];
        std::snprintf(f, sizeof f, "14 00 %02X %02X %02X %02X", code & 0xFF, code >> 8, word & 0xFF,
                      word >> 8);
        return tuner(ch, f, 4);
    }
    // The tuner's DTV mode (bandwidth and modulation codes), then the tune;
    // each answered with CTS (the interrupt bits of an earlier tune may show).
    void tune(unsigned ch, uint32_t hz, uint8_t bandwidthCode, uint8_t modulation) {
        const std::vector<uint8_t> mode =
            hx(tunerProperty(ch, 0x0703, uint16_t(bandwidthCode | modulation << 4)));
        ASSERT_FALSE(mode.empty());
        ASSERT_EQ(mode[0] & 0xC0, 0x80);
        char f[40];
        std::snprintf(f, sizeof f, "41 00 00 00 %02X %02X %02X %02X", hz & 0xFF, (hz >> 8) & 0xFF,
                      (hz >> 16) & 0xFF, hz >> 24);
        ASSERT_EQ(tuner(ch, f, 1), "80");
    }
};

}  // namespace vqxtest
