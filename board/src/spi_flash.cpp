/*
 * Models a serial flash chip byte by byte: select() opens a command, clockIn() takes opcode,
 * address and data, clockOut() answers reads, and deselect() carries out what changes the chip.
 * Erase and program thus happen when the chip is deselected, not while bytes arrive. Both need the
 * write-enable latch, use it up and start a busy period counted from the caller's ticks.
 */
#include <board/spi_flash.h>

#include <algorithm>

namespace vqx {

// A size of zero still gives one page, so the reductions modulo mem_.size() never divide by zero.
SpiFlash::SpiFlash(std::array<uint8_t, 3> id, uint32_t size, bool poweredDown, Timing timing)
    : id_(id),
      mem_(size > 0 ? size : kPageSize, 0xFF),
      timing_(timing),
      poweredDown_(poweredDown) {}

void SpiFlash::select(kstub::Ticks) {
    selected_ = true;
    ignored_ = false;
    in_ = out_ = 0;
    opcode_ = 0;
    address_ = 0;
    pageWritten_.fill(false);
}

void SpiFlash::clockIn(uint8_t byte, kstub::Ticks now) {
    if (!selected_) return;
    // in_ counts the opcode too: byte 1 is the opcode, bytes 2 to 4 the address, byte 5 the first
    // data byte. ignored_ is settled at the opcode and holds until the next select(), even if the
    // chip turns idle meanwhile.
    if (in_++ == 0) {
        opcode_ = byte;
        // Asleep it hears only the wake-up; while a write runs only the status read.
        if (poweredDown_)
            ignored_ = opcode_ != kReleasePowerDown;
        else if (busy(now))
            ignored_ = opcode_ != kReadStatus;
        return;
    }
    if (ignored_ || (opcode_ != kRead && opcode_ != kPageProgram)) return;
    if (in_ <= 4) {
        address_ = (address_ << 8) | byte;  // most significant byte first
        return;
    }
    if (opcode_ == kPageProgram) {
        const unsigned pos = (address_ + (in_ - 5)) % kPageSize;  // wraps inside the page
        page_[pos] = byte;
        pageWritten_[pos] = true;
    }
}

uint8_t SpiFlash::clockOut(kstub::Ticks now) {
    if (!selected_ || ignored_ || in_ == 0) return 0xFF;  // nobody drives the line
    const unsigned n = out_++;
    switch (opcode_) {
        case kReadStatus: {
            const uint8_t s = status(now);
            // Counted down after the status is taken, so this answer still reflects the count
            // before this read.
            if (busyReads_ > 0) --busyReads_;
            return s;
        }
        case kReadId:
            return n < id_.size() ? id_[n] : 0xFF;
        case kRead:
            if (in_ < 4) return 0xFF;
            return mem_[(address_ + n) % mem_.size()];
        default:
            return 0xFF;
    }
}

void SpiFlash::deselect(kstub::Ticks now) {
    if (!selected_) return;
    selected_ = false;
    if (ignored_ || in_ == 0) return;
    switch (opcode_) {
        case kWriteEnable:
            // A stray extra byte voids the command; the release from power-down below has no such
            // condition.
            if (in_ == 1) wel_ = true;
            break;
        case kWriteDisable:
            if (in_ == 1) wel_ = false;
            break;
        case kReleasePowerDown:
            poweredDown_ = false;
            break;
        case kPowerDown:
            if (in_ == 1) poweredDown_ = true;
            break;
        case kChipErase:
        case kChipEraseAlt:
            if (in_ == 1 && wel_) {
                std::fill(mem_.begin(), mem_.end(), 0xFF);
                wel_ = false;
                busyUntil_ = now + timing_.eraseTime;
            }
            break;
        case kPageProgram:
            if (in_ > 4 && wel_) {
                // The mask finds the start of the page and relies on kPageSize being a power of
                // two.
                const uint32_t base = (address_ % mem_.size()) & ~uint32_t(kPageSize - 1);
                for (unsigned i = 0; i < kPageSize && base + i < mem_.size(); ++i)
                    if (pageWritten_[i])
                        mem_[base + i] &= page_[i];  // programming only clears bits
                wel_ = false;
                busyUntil_ = now + timing_.programTime;
                busyReads_ += timing_.programBusyReads;
            }
            break;
        default:
            break;
    }
}

uint8_t SpiFlash::status(kstub::Ticks now) const {
    return uint8_t((busy(now) ? kBusy : 0) | (wel_ ? kWriteEnableLatch : 0));
}

}  // namespace vqx
