// A 256-byte serial EEPROM with 16-byte pages and an internal write cycle
// during which it does not acknowledge its address.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include <board/i2c_device.h>
#include <kstub/hardware.h>

namespace vqx {

class Eeprom : public I2cDevice {
public:
    static constexpr unsigned kPage = 16;

    Eeprom(const std::array<uint8_t, 256>& contents, kstub::Ticks writeTime,
           std::function<kstub::Ticks()> clock)
        : mem_(contents), writeTime_(writeTime), clock_(std::move(clock)) {}

    bool acknowledge(uint8_t address8) override;
    bool write(const uint8_t* data, size_t length) override;
    bool read(uint8_t* data, size_t length, size_t offset) override;

    const std::array<uint8_t, 256>& contents() const { return mem_; }
    std::array<uint8_t, 256>& contents() { return mem_; }
    uint8_t pointer() const { return pointer_; }
    bool busy() const { return clock_() < busyUntil_; }

private:
    std::array<uint8_t, 256> mem_;
    kstub::Ticks writeTime_;
    std::function<kstub::Ticks()> clock_;
    kstub::Ticks busyUntil_ = 0;
    uint8_t pointer_ = 0;
};

}  // namespace vqx
