// 32-bit uncached access to the board's registers.
#include "device.h"

volatile ULONG* Device::registerPointer(RegisterAddress address) {
    ULONG index = address >> REGISTER_BAR_SHIFT;
    ULONG offset = address & REGISTER_OFFSET_MASK;
    return reinterpret_cast<volatile ULONG*>(static_cast<PUCHAR>(_bar[index].mapped_address) +
                                             offset);
}

ULONG Device::readRegister(RegisterAddress address) {
    return READ_REGISTER_ULONG(registerPointer(address));
}

void Device::writeRegister(RegisterAddress address, ULONG value) {
    WRITE_REGISTER_ULONG(registerPointer(address), value);
    KeMemoryBarrier();
}

void Device::readRegisterBuffer(RegisterAddress address, ULONG count, PULONG buffer) {
    READ_REGISTER_BUFFER_ULONG(registerPointer(address), buffer, count);
}
