// The four I2C bus masters: transfers in chunks of at most four received or
// six sent bytes, each completed by the master's interrupt.
#include "debug.h"
#include "device.h"

// Command byte 0 of a chunk.
constexpr UCHAR I2C_START = 0x80;
constexpr UCHAR I2C_STOP = 0x40;
constexpr UCHAR I2C_SUBADDRESS_2 = 0x20;
constexpr UCHAR I2C_SUBADDRESS_1 = 0x10;
constexpr ULONG I2C_READ_CHUNK = 4;
constexpr ULONG I2C_WRITE_CHUNK = 6;
constexpr ULONG I2C_ATTEMPTS = 3;
// 20 ms, relative, in 100 ns units.
constexpr LONGLONG I2C_CHUNK_TIMEOUT = -200000;

static ULONG packWord(const UCHAR* bytes) {
    return ULONG(bytes[0]) | ULONG(bytes[1]) << 8 | ULONG(bytes[2]) << 16 | ULONG(bytes[3]) << 24;
}

// Master index of a base, or I2C_MASTER_COUNT for none.
static ULONG masterIndex(ULONG masterBase) {
    for (ULONG k = 0; k < I2C_MASTER_COUNT; ++k) {
        if (masterBase == I2C_MASTER_BASE(k)) return k;
    }
    return I2C_MASTER_COUNT;
}

void IICClearComplete(Device* device, ULONG masterBase) {
    ULONG k = masterIndex(masterBase);
    if (k == I2C_MASTER_COUNT) {
        TRACE_ERROR("----------i2c0 address error : %x", masterBase);
        return;
    }
    device->readRegister(masterBase + I2C_COMMAND_STATUS);
    KeClearEvent(&device->_i2c_event[k]);
}

BOOLEAN IICWaitComplete(Device* device, ULONG masterBase) {
    ULONG k = masterIndex(masterBase);
    if (k == I2C_MASTER_COUNT) {
        TRACE_ERROR("----------i2c0 address error : %x", masterBase);
        return FALSE;
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = I2C_CHUNK_TIMEOUT;
    NTSTATUS status =
        KeWaitForSingleObject(&device->_i2c_event[k], Executive, KernelMode, FALSE, &timeout);
    // The status word has no documented bits; only a missing completion fails the chunk.
    device->readRegister(masterBase + I2C_COMMAND_STATUS);
    return status == STATUS_SUCCESS;
}

void IICSetSpeed(Device* device, ULONG masterBase, UCHAR speed) {
    device->writeRegister(masterBase + I2C_SPEED, speed);
}

BOOLEAN IICReadChunked(Device* device, ULONG masterBase, UCHAR chipAddress, const UCHAR* subAddress,
                       ULONG subAddressLength, PUCHAR buffer, UCHAR length) {
    UCHAR command[4] = {I2C_START, UCHAR(chipAddress | 1), 0, 0};
    if (subAddressLength == 1) {
        command[0] += I2C_SUBADDRESS_1;
        command[2] = subAddress[0];
    } else if (subAddressLength == 2) {
        command[0] += I2C_SUBADDRESS_2;
        command[2] = subAddress[0];
        command[3] = subAddress[1];
    } else if (subAddressLength != 0) {
        TRACE_ERROR(" read sub address more than 16bit or less 8 bit !");
        return FALSE;
    }
    if (length == 0) {
        TRACE_ERROR(" error! read register length is zero !");
        return FALSE;
    }
    ULONG n = length;
    ULONG first = n % I2C_READ_CHUNK;
    if (first == 0) first = I2C_READ_CHUNK;
    ULONG further = (n - first) / I2C_READ_CHUNK;
    UCHAR shownSubAddress = subAddressLength != 0 ? subAddress[0] : 0;

    if (n <= I2C_READ_CHUNK) command[0] |= I2C_STOP;
    command[0] += UCHAR(first);
    IICClearComplete(device, masterBase);
    device->writeRegister(masterBase + I2C_COMMAND_STATUS, packWord(command));
    if (!IICWaitComplete(device, masterBase)) {
        TRACE_ERROR(" read error! subaddr : %x", shownSubAddress);
        return FALSE;
    }
    ULONG data = device->readRegister(masterBase + I2C_DATA);
    for (ULONG i = 0; i < first; ++i) buffer[i] = UCHAR(data >> (8 * i));

    ULONG position = first;
    for (ULONG chunk = 0; chunk < further; ++chunk) {
        command[0] = position == n - I2C_READ_CHUNK ? (I2C_STOP | I2C_READ_CHUNK) : I2C_READ_CHUNK;
        IICClearComplete(device, masterBase);
        device->writeRegister(masterBase + I2C_COMMAND_STATUS, packWord(command));
        if (!IICWaitComplete(device, masterBase)) {
            TRACE_ERROR(" read error! subaddr : %x", shownSubAddress);
            return FALSE;
        }
        data = device->readRegister(masterBase + I2C_DATA);
        for (ULONG i = 0; i < I2C_READ_CHUNK; ++i) buffer[position + i] = UCHAR(data >> (8 * i));
        position += I2C_READ_CHUNK;
    }
    return TRUE;
}

BOOLEAN IICWriteChunked(Device* device, ULONG masterBase, UCHAR chipAddress, UCHAR length,
                        const UCHAR* data) {
    // Nothing to send: a chunk would carry six bytes that are not the caller's.
    if (length == 0) {
        TRACE_ERROR(" error! write register length is zero !");
        return FALSE;
    }
    ULONG n = length;
    ULONG first = n % I2C_WRITE_CHUNK;
    if (first == 0) first = I2C_WRITE_CHUNK;
    ULONG further = (n - first) / I2C_WRITE_CHUNK;

    UCHAR frame[8] = {0};
    frame[0] = UCHAR(I2C_START + first);
    if (n <= I2C_WRITE_CHUNK) frame[0] |= I2C_STOP;
    frame[1] = UCHAR(chipAddress & 0xFE);
    for (ULONG i = 0; i < first; ++i) frame[2 + i] = data[i];
    IICClearComplete(device, masterBase);
    device->writeRegister(masterBase + I2C_DATA, packWord(frame + 4));
    device->writeRegister(masterBase + I2C_COMMAND_STATUS, packWord(frame));
    if (!IICWaitComplete(device, masterBase)) return FALSE;

    ULONG position = first;
    for (ULONG chunk = 0; chunk < further; ++chunk) {
        frame[0] = position == n - I2C_WRITE_CHUNK ? (I2C_STOP | I2C_WRITE_CHUNK) : I2C_WRITE_CHUNK;
        for (ULONG i = 0; i < I2C_WRITE_CHUNK; ++i) frame[2 + i] = data[position + i];
        IICClearComplete(device, masterBase);
        device->writeRegister(masterBase + I2C_DATA, packWord(frame + 4));
        device->writeRegister(masterBase + I2C_COMMAND_STATUS, packWord(frame));
        if (!IICWaitComplete(device, masterBase)) return FALSE;
        position += I2C_WRITE_CHUNK;
    }
    return TRUE;
}

BOOLEAN IICReadSub(Device* device, ULONG masterBase, UCHAR chipAddress, const UCHAR* subAddress,
                   ULONG subAddressLength, PUCHAR buffer, UCHAR length) {
    if (subAddress == NULL) subAddressLength = 0;
    for (ULONG attempt = 0; attempt < I2C_ATTEMPTS; ++attempt) {
        if (IICReadChunked(device, masterBase, chipAddress, subAddress, subAddressLength, buffer,
                           length)) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN IICReadReg(Device* device, ULONG masterBase, UCHAR chipAddress, UCHAR reg, PUCHAR buffer,
                   UCHAR length) {
    return IICReadSub(device, masterBase, chipAddress, reg != 0 ? &reg : NULL, 1, buffer, length);
}

BOOLEAN IICWriteTries(Device* device, ULONG masterBase, UCHAR chipAddress, UCHAR length,
                      const UCHAR* data) {
    for (ULONG attempt = 0; attempt < I2C_ATTEMPTS; ++attempt) {
        if (IICWriteChunked(device, masterBase, chipAddress, length, data)) return TRUE;
    }
    return FALSE;
}

void Device::lockI2C(Device* device) {
    KeWaitForSingleObject(&device->_i2c_mutex, Executive, KernelMode, FALSE, NULL);
}

void Device::unlockI2C(Device* device) {
    KeReleaseMutex(&device->_i2c_mutex, FALSE);
}

NTSTATUS Device::IICReadLocked(Device* device, ULONG masterBase, UCHAR chipAddress, UCHAR reg,
                               PUCHAR buffer, UCHAR length) {
    lockI2C(device);
    BOOLEAN ok = IICReadReg(device, masterBase, chipAddress, reg, buffer, length);
    unlockI2C(device);
    return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS Device::IICWriteLocked(Device* device, ULONG masterBase, UCHAR chipAddress, UCHAR value,
                                const UCHAR* data, UCHAR length) {
    lockI2C(device);
    BOOLEAN ok = IICWriteTries(device, masterBase, chipAddress, length, data);
    unlockI2C(device);
    return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

LONG Device::DVB_SET_DemodReset(Device* device, UCHAR resetRegister) {
    TRACE_INFO("Device::DVB_SET_DemodReset ");
    lockI2C(device);
    ULONG value = device->readRegister(resetRegister);
    device->writeRegister(resetRegister, value & ~DEMOD_RESET_RELEASE);
    delayMsRaw(5);
    device->writeRegister(resetRegister, value | DEMOD_RESET_RELEASE);
    delayMsRaw(5);
    unlockI2C(device);
    return 0;
}
