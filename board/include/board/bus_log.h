// The bus log: one line per register access and per I2C transaction.
//
//   mmio <µs> <R|W> 0x<offset> 0x<value>[ unknown| write-only| read-only]
//   i2c <µs> 0x<master base> 0x<address> <W|R> <bytes>[ nack]
//
// Times are virtual microseconds (decimal). Offsets have at least four
// lowercase hex digits, values eight; I2C bytes are two hex digits each,
// space-separated. "unknown" marks an offset outside the register map,
// "write-only" a read of a write-only register (the value is the 0 it
// returned), "read-only" a write to a read-only register (the value is what
// was written, and changed nothing); the board reports both as driver
// faults. "nack" marks a transaction the chip did not acknowledge (its bytes are those
// the master had to send). A read with a sub-address is its write line
// followed by its read line. Lines are formatted only when asked for, unless
// a callback wants them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <kstub/hardware.h>

namespace vqx {

class BusLog {
public:
    using Callback = std::function<void(const std::string&)>;

    void enable(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }
    void setCallback(Callback cb);

    // What an mmio line is marked with.
    enum class Mark : uint8_t { None, Unknown, WriteOnly, ReadOnly };

    void mmio(kstub::Ticks at, bool write, uint32_t offset, uint32_t value, Mark mark) {
        if (!enabled_) return;
        raw_.push_back({at, offset, value, 0, 0, uint8_t(write ? kMmioW : kMmioR), uint8_t(mark)});
        if (callback_) flush();
    }
    void i2c(kstub::Ticks at, uint32_t base, uint8_t address8, bool write, const uint8_t* bytes,
             size_t count, bool nack);

    const std::vector<std::string>& lines() const;
    void clear();

private:
    enum Kind : uint8_t { kMmioR, kMmioW, kI2cR, kI2cW };
    struct Raw {
        kstub::Ticks at;
        uint32_t offset;  // register offset or master base
        uint32_t value;   // register value or chip address
        uint32_t first;   // I2C: index of the first byte in bytes_
        uint32_t count;   // I2C: number of bytes
        uint8_t kind;
        uint8_t mark;  // mmio: a Mark; i2c: 1 for a nack
    };
    static std::string format(const Raw& r, const uint8_t* bytes);
    void flush() const;

    bool enabled_ = true;
    Callback callback_;
    mutable std::vector<Raw> raw_;
    mutable std::vector<uint8_t> bytes_;
    mutable std::vector<std::string> lines_;
};

}  // namespace vqx
