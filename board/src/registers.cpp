/*
 * Finds a register by the 32-bit word containing the offset: 0x1006 finds 0x1004.
 */
#include <board/registers.h>

namespace vqx {
namespace reg {

const Register* find(uint32_t offset) {
    const uint32_t off = offset & ~3u;
    for (const Register& r : kRegisters)
        if (r.offset == off) return &r;
    return nullptr;
}

}  // namespace reg
}  // namespace vqx
