/*
 * Stores I2C transfers raw and leaves the costly text formatting until it is needed. i2c() appends
 * a record to raw_ and its data to the shared bytes_; flush() turns both into lines_ and hands
 * each new line to the callback, if one is set. With a callback, every transfer is flushed at
 * once; without one, they wait until lines() asks. clear() drops pending records along with
 * finished lines.
 */
#include <board/bus_log.h>

namespace vqx {
namespace {

const char kHex[] = "0123456789abcdef";

char* putDecimal(char* p, uint64_t v) {
    char tmp[24];
    int n = 0;
    // Digits come out lowest first, so they wait in tmp and are copied back reversed. The loop
    // runs at least once, so 0 prints as "0".
    do {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) *p++ = tmp[--n];
    return p;
}

// At least `digits` hex digits, more when the value needs them.
char* putHex(char* p, uint32_t v, int digits) {
    // Drops leading zero digits down to the minimum: with digits = 2, 0x5 gives "05" and 0x1234
    // gives "1234".
    int n = 8;
    while (n > digits && ((v >> (4 * (n - 1))) & 0xF) == 0) --n;
    for (int i = n - 1; i >= 0; --i) *p++ = kHex[(v >> (4 * i)) & 0xF];
    return p;
}

}  // namespace

void BusLog::setCallback(Callback cb) {
    // Pending records still belong to the old callback, so they go out before it is replaced.
    flush();
    callback_ = std::move(cb);
}

void BusLog::i2c(kstub::Ticks at, uint32_t base, uint8_t address8, bool write, const uint8_t* bytes,
                 size_t count, bool nack) {
    if (!enabled_) return;
    // The data is found by its index in bytes_, not by a pointer, because the vector may move as
    // it grows.
    raw_.push_back({at, base, address8, uint32_t(bytes_.size()), uint32_t(count),
                    uint8_t(write ? kI2cW : kI2cR), uint8_t(nack ? 1 : 0)});
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    if (callback_) flush();
}

std::string BusLog::format(const Raw& r, const uint8_t* bytes) {
    const bool mmio = r.kind == kMmioR || r.kind == kMmioW;
    std::string s;
    // The fixed part needs at most 60 characters (mmio, a 20-digit time, two 8-digit values, "
    // write-only"); each I2C data byte adds a space and two digits.
    s.resize(64 + (mmio ? 0 : 3 * size_t(r.count)));
    char* const b = &s[0];
    char* p = b;
    if (mmio) {
        *p++ = 'm', *p++ = 'm', *p++ = 'i', *p++ = 'o', *p++ = ' ';
        p = putDecimal(p, r.at / kstub::kTicksPerUs);
        *p++ = ' ';
        *p++ = r.kind == kMmioW ? 'W' : 'R';
        *p++ = ' ', *p++ = '0', *p++ = 'x';
        p = putHex(p, r.offset, 4);
        *p++ = ' ', *p++ = '0', *p++ = 'x';
        p = putHex(p, r.value, 8);
        static const char* const kMarks[] = {"", " unknown", " write-only", " read-only"};
        if (r.mark < 4)
            for (const char* m = kMarks[r.mark]; *m; ++m) *p++ = *m;
    } else {
        *p++ = 'i', *p++ = '2', *p++ = 'c', *p++ = ' ';
        p = putDecimal(p, r.at / kstub::kTicksPerUs);
        *p++ = ' ', *p++ = '0', *p++ = 'x';
        p = putHex(p, r.offset, 4);
        *p++ = ' ', *p++ = '0', *p++ = 'x';
        p = putHex(p, r.value, 2);
        *p++ = ' ';
        *p++ = r.kind == kI2cW ? 'W' : 'R';
        for (uint32_t i = 0; i < r.count; ++i) {
            *p++ = ' ';
            *p++ = kHex[bytes[i] >> 4];
            *p++ = kHex[bytes[i] & 0xF];
        }
        if (r.mark)
            for (const char* m = " nack"; *m; ++m) *p++ = *m;
    }
    s.resize(size_t(p - b));
    return s;
}

void BusLog::flush() const {
    for (const Raw& r : raw_) {
        lines_.push_back(format(r, bytes_.data() + r.first));
        if (callback_) callback_(lines_.back());
    }
    raw_.clear();
    bytes_.clear();
}

const std::vector<std::string>& BusLog::lines() const {
    flush();
    return lines_;
}

void BusLog::clear() {
    raw_.clear();
    bytes_.clear();
    lines_.clear();
}

}  // namespace vqx
