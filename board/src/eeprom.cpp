#include <board/eeprom.h>

namespace vqx {

bool Eeprom::acknowledge(uint8_t) {
    return !busy();
}

bool Eeprom::write(const uint8_t* data, size_t length) {
    if (busy()) return false;
    if (length == 0) return true;
    pointer_ = data[0];
    if (length == 1) return true;  // only sets the address for a following read
    // The address counter wraps inside the page being written.
    const uint8_t page = pointer_ & ~uint8_t(kPage - 1);
    for (size_t i = 1; i < length; ++i) {
        mem_[pointer_] = data[i];
        pointer_ = uint8_t(page | ((pointer_ + 1) & (kPage - 1)));
    }
    busyUntil_ = clock_() + writeTime_;
    return true;
}

bool Eeprom::read(uint8_t* data, size_t length, size_t) {
    if (busy()) return false;
    for (size_t i = 0; i < length; ++i) data[i] = mem_[pointer_++];
    return true;
}

}  // namespace vqx
