// Bus glue: chip transfers on the channel pair's I2C master, and the wait.
#include "core/device.h"
#include "silabs.h"

CSiLabs::CSiLabs() {
    lastLock = 0;
    lock = 0;
    tunerRssi = 0;
    statusByte = 0;
    ber = 1;
    ssi = 0;
    sqi = 0;
}

void CSiLabs::setI2CBase(ULONG base) {
    i2cBase = base;
}

LONG CSiLabs::L0_Write(Device* p_device, L0Context* i2c, LONG count, const UCHAR* bytes) {
    ASSERT(p_device);
    NTSTATUS status =
        Device::IICWriteLocked(p_device, i2cBase, i2c->address, 0, bytes, UCHAR(count));
    if (status < 0) {
        DbgPrint("write error!!!");
        return 0;
    }
    return count;
}

LONG CSiLabs::L0_Read(Device* p_device, L0Context* i2c, UCHAR reg, LONG count, PUCHAR buffer) {
    ASSERT(p_device);
    NTSTATUS status =
        Device::IICReadLocked(p_device, i2cBase, i2c->address, reg, buffer, UCHAR(count));
    if (status < 0) {
        DbgPrint("read error!!!");
        return 0;
    }
    return count;
}

LONG CSiLabs::L0_SendCommand(Device* p_device, L0Context* i2c, LONG count, const UCHAR* bytes) {
    ASSERT(p_device);
    return L0_Write(p_device, i2c, count, bytes);
}

LONG CSiLabs::L0_ReadResponse(Device* p_device, L0Context* i2c, LONG count, PUCHAR buffer) {
    ASSERT(p_device);
    return L0_Read(p_device, i2c, 0, count, buffer);
}

LONG CSiLabs::L0_WriteRegister(Device* p_device, L0Context* i2c, UCHAR reg, const UCHAR* bytes,
                               LONG count) {
    ASSERT(p_device);
    // The master sends the bytes alone: the register is not part of the frame.
    NTSTATUS status =
        Device::IICWriteLocked(p_device, i2cBase, i2c->address, reg, bytes, UCHAR(count));
    if (status < 0) DbgPrint("write error!!!");
    return 1;
}

// A bit field of a register read little-endian: `nbbits` bits from bit
// `offset`, sign-extended when asked. The field has to lie in the first four
// bytes; anything else is refused before the bus is touched.
LONG CSiLabs::L0_ReadRegister(Device* p_device, L0Context* i2c, UCHAR reg, UCHAR offset,
                              UCHAR nbbits, BOOLEAN isSigned) {
    ASSERT(p_device);
    const ULONG nbBytes = (ULONG(offset) + nbbits + 7) / 8;
    if (nbBytes < 1 || nbbits == 0 || ULONG(offset) + nbbits > 32) {
        DbgPrint("iNbBytes < 1 ! Check your input parameters to L0_ReadRegister!\n");
        return 0;
    }
    UCHAR bytes[4] = {0, 0, 0, 0};
    if (L0_Read(p_device, i2c, reg, LONG(nbBytes), bytes) < LONG(nbBytes)) return 0;

    ULONG value = 0;
    for (ULONG i = 0; i < nbBytes; ++i) value |= ULONG(bytes[i]) << (8 * i);

    // Bits of the last byte above the field, then bits of the first byte below it.
    const ULONG h = 8 * nbBytes - nbbits - offset;
    const ULONG top = (ULONG(bytes[nbBytes - 1]) >> (8 - h)) << (8 - h);
    value -= top << (8 * (nbBytes - 1));
    const ULONG lowMask = offset >= 8 ? 0xFF : (1u << offset) - 1;
    value -= bytes[0] & lowMask;

    value >>= offset;
    if (!isSigned) return LONG(value);
    const ULONG up = 32 - nbbits;
    return LONG(value << up) >> up;
}

void CSiLabs::SiLabs_WaitMs(ULONG ms) {
    ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    LARGE_INTEGER interval;
    interval.QuadPart = -LONGLONG(ms) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}
