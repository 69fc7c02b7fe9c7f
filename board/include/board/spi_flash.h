// A serial NOR flash as the SPI master sees it: bytes clocked in and out
// while it is selected; commands take effect as the bytes arrive or at
// deselect, as on the real parts.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <kstub/hardware.h>

namespace vqx {

class SpiFlash {
public:
    static constexpr unsigned kPageSize = 256;
    enum Opcode : uint8_t {
        kWriteEnable = 0x06,
        kWriteDisable = 0x04,
        kReadStatus = 0x05,
        kRead = 0x03,
        kPageProgram = 0x02,
        kChipErase = 0xC7,
        kChipEraseAlt = 0x60,
        kReadId = 0x9F,
        kPowerDown = 0xB9,
        kReleasePowerDown = 0xAB,
    };
    enum Status : uint8_t { kBusy = 0x01, kWriteEnableLatch = 0x02 };

    struct Timing {
        kstub::Ticks eraseTime = 0;
        kstub::Ticks programTime = 0;
        unsigned programBusyReads = 0;
    };

    SpiFlash(std::array<uint8_t, 3> id, uint32_t size, bool poweredDown, Timing timing);

    void select(kstub::Ticks now);
    void clockIn(uint8_t byte, kstub::Ticks now);
    uint8_t clockOut(kstub::Ticks now);
    void deselect(kstub::Ticks now);

    // Fault hook: the next n status reads show the flash busy.
    void stayBusyForStatusReads(unsigned n) { busyReads_ += n; }

    bool selected() const { return selected_; }
    bool poweredDown() const { return poweredDown_; }
    bool writeEnabled() const { return wel_; }
    bool busy(kstub::Ticks now) const { return now < busyUntil_ || busyReads_ > 0; }
    std::vector<uint8_t>& memory() { return mem_; }
    const std::vector<uint8_t>& memory() const { return mem_; }

private:
    uint8_t status(kstub::Ticks now) const;

    std::array<uint8_t, 3> id_;
    std::vector<uint8_t> mem_;
    Timing timing_;
    bool poweredDown_;
    bool wel_ = false;
    kstub::Ticks busyUntil_ = 0;
    unsigned busyReads_ = 0;

    // The current selection.
    bool selected_ = false;
    bool ignored_ = false;  // the command is not accepted (asleep, busy)
    unsigned in_ = 0;       // bytes clocked in so far
    unsigned out_ = 0;      // bytes clocked out so far
    uint8_t opcode_ = 0;
    uint32_t address_ = 0;
    std::array<uint8_t, kPageSize> page_{};
    std::array<bool, kPageSize> pageWritten_{};
};

}  // namespace vqx
