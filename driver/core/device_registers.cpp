// 32-bit uncached access to the board's registers.
#include "debug.h"
#include "device.h"

// The BAR index has four bits, the table seven entries: an address outside
// a mapped entry reaches nothing.
volatile ULONG* Device::registerPointer(RegisterAddress address) {
    // The top bits choose the table entry and the rest is a byte offset into it, so an address
    // with no top bits set lands in entry 0.
    ULONG index = address >> REGISTER_BAR_SHIFT;
    ULONG offset = address & REGISTER_OFFSET_MASK;
    if (index >= DEVICE_BAR_COUNT) return NULL;
    const DeviceBar& bar = _bar[index];
    // A port entry keeps a NULL mapped_address, so it is refused here just like an unused one.
    if (!bar.present || bar.mapped_address == NULL || offset >= bar.length) return NULL;
    return reinterpret_cast<volatile ULONG*>(static_cast<PUCHAR>(bar.mapped_address) + offset);
}

ULONG Device::readRegister(RegisterAddress address) {
    volatile ULONG* r = registerPointer(address);
    ASSERT(r != NULL);
    // ASSERT is empty in a free build, so this test is what stops a NULL read there.
    if (r == NULL) return REGISTER_GONE;
    return READ_REGISTER_ULONG(r);
}

void Device::writeRegister(RegisterAddress address, ULONG value) {
    volatile ULONG* r = registerPointer(address);
    ASSERT(r != NULL);
    if (r == NULL) return;
    WRITE_REGISTER_ULONG(r, value);
    // Keeps register writes in program order: callers write a data word first and then the command
    // word that starts the transfer.
    KeMemoryBarrier();
}

void Device::readRegisterBuffer(RegisterAddress address, ULONG count, PULONG buffer) {
    volatile ULONG* r = registerPointer(address);
    ASSERT(r != NULL);
    if (r == NULL) {
        for (ULONG i = 0; i < count; ++i) buffer[i] = REGISTER_GONE;
        return;
    }
    READ_REGISTER_BUFFER_ULONG(r, buffer, count);
}

BOOLEAN Device::registersUsable(const char* who) const {
    if (_registers_usable && registersMapped()) return TRUE;
    TRACE_ERROR("%s: device not started", who);
    return FALSE;
}
