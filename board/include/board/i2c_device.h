// A chip on one of the board's I2C buses, addressed by its 8-bit address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vqx {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // Address phase of a transaction; `address8` carries the direction in
    // bit 0. false: the chip does not acknowledge (busy, asleep, ...).
    virtual bool acknowledge(uint8_t address8) { return true; }
    // A whole write transaction: the bytes after the address, delivered at
    // the stop (or at a repeated start). false: a byte was not acknowledged.
    virtual bool write(const uint8_t* data, size_t length) = 0;
    // The next bytes of a read transaction, as the master clocks them in.
    // `offset` is the position of data[0] in the transaction (0 right after
    // the start); a long read arrives in several calls. false: no answer.
    virtual bool read(uint8_t* data, size_t length, size_t offset) = 0;
};

}  // namespace vqx
