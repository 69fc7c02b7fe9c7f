// A board on a fake port, with register helpers and a plain I2C client that
// drives a master the way software does: one chunk, then wait for the
// master's interrupt bit (at most 20 ms) and acknowledge it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <board/board.h>

#include "board/fake_port.h"

namespace vqxtest {

constexpr kstub::Ticks kMs = kstub::kTicksPerMs;
constexpr kstub::Ticks kUs = kstub::kTicksPerUs;

struct Rig {
    // By default the demodulator reset lines start released, so chips at the
    // demodulator addresses answer.
    static vqx::BoardConfig released(vqx::BoardConfig c = vqx::BoardConfig()) {
        c.demodResetInitial = 1;
        return c;
    }
    explicit Rig(vqx::BoardConfig config = released()) : board(std::move(config)) {
        board.attach(&port);
    }

    uint32_t rd(uint32_t offset) { return board.mmioRead(0, offset); }
    void wr(uint32_t offset, uint32_t value) { board.mmioWrite(0, offset, value); }

    // Log lines of one kind ("mmio" or "i2c"), with the time field taken out.
    std::vector<std::string> lines(const std::string& kind) const {
        std::vector<std::string> out;
        for (const std::string& l : board.busLog()) {
            if (l.compare(0, kind.size() + 1, kind + " ") != 0) continue;
            const size_t t = l.find(' ', kind.size() + 1);
            out.push_back(kind + l.substr(t));
        }
        return out;
    }

    // One chunk on master k: data word (writes), command word, wait. True
    // when the master's bit came within 20 ms; the bit is acknowledged.
    bool chunk(unsigned k, uint32_t command, uint32_t data, bool write) {
        const uint32_t base = 0x4000 + 0x1000 * k;
        rd(base);
        if (write) wr(base + 4, data);
        wr(base, command);
        for (int i = 0; i < 200; ++i) {
            if (board.status() & (1u << k)) break;
            port.advance(100 * kUs);
        }
        const uint32_t s = rd(0xC000);
        wr(0xC000, s);
        return (s & (1u << k)) != 0;
    }

    // Chunked transfers as software frames them.
    bool i2cWrite(unsigned k, uint8_t address, const std::vector<uint8_t>& d) {
        const size_t n = d.size();
        const size_t c0 = n % 6 ? n % 6 : 6;
        size_t i = 0;
        for (bool first = true; i < n; first = false) {
            const size_t c = first ? c0 : 6;
            uint8_t f[8] = {};
            f[0] = uint8_t((first ? 0x80 : 0) | c | (i + c == n ? 0x40 : 0));
            f[1] = address & 0xFE;
            for (size_t j = 0; j < c; ++j) f[2 + j] = d[i + j];
            i += c;
            if (!chunk(k, le(f), le(f + 4), true)) return false;
        }
        return true;
    }
    bool i2cRead(unsigned k, uint8_t address, const std::vector<uint8_t>& sub, size_t n,
                 std::vector<uint8_t>& out) {
        out.clear();
        const size_t c0 = n % 4 ? n % 4 : 4;
        uint8_t f[4] = {0, uint8_t(address | 1), 0, 0};
        for (size_t j = 0; j < sub.size(); ++j) f[2 + j] = sub[j];
        const uint8_t subFlag = sub.size() == 2 ? 0x20 : sub.size() == 1 ? 0x10 : 0;
        for (bool first = true; out.size() < n; first = false) {
            const size_t c = first ? c0 : 4;
            f[0] = uint8_t((first ? 0x80 | subFlag : 0) | c | (out.size() + c == n ? 0x40 : 0));
            if (!chunk(k, le(f), 0, false)) return false;
            const uint32_t w = rd(0x4000 + 0x1000 * k + 4);
            for (size_t j = 0; j < c; ++j) out.push_back(uint8_t(w >> (8 * j)));
        }
        return true;
    }

    static uint32_t le(const uint8_t* b) {
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }

    FakePort port;
    vqx::Board board;
};

// A chip that acknowledges everything, answers reads with 0x30 + position
// and keeps a transcript in the log's own form ("W 12 34", "R 30 31").
class TestChip : public vqx::I2cDevice {
public:
    bool write(const uint8_t* data, size_t length) override {
        transcript.push_back("W" + hex(data, length));
        return ackWrites;
    }
    bool read(uint8_t* data, size_t length, size_t offset) override {
        for (size_t i = 0; i < length; ++i) data[i] = uint8_t(0x30 + offset + i);
        if (offset == 0) transcript.push_back("R");
        transcript.back() += hex(data, length);
        return true;
    }
    static std::string hex(const uint8_t* d, size_t n) {
        static const char* digits = "0123456789abcdef";
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            s += ' ';
            s += digits[d[i] >> 4];
            s += digits[d[i] & 15];
        }
        return s;
    }
    std::vector<std::string> transcript;
    bool ackWrites = true;
};

}  // namespace vqxtest
