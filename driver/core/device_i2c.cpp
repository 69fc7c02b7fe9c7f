// The four I2C bus masters: transfers in chunks of at most four received or
// six sent bytes, each completed by the master's interrupt.
//
// Completion. The master raises its INT_STATUS bit when a chunk completes,
// and its status word reads 1 in the low byte only for the chunk it is
// working on. A chunk that timed out may still complete later: its bit then
// wakes whichever chunk is waiting at that moment, on this transfer or a
// later one. So a wake-up counts only when the status word says the chunk in
// flight is done; any other wake-up is an earlier chunk's, and the wait goes
// on for what is left of its 20 ms. A retry starts at once: the outstanding
// completion, whenever it comes, only raises the bit, and the status word
// keeps it from passing for one of the retry's chunks.
#include "debug.h"
#include "device.h"

constexpr ULONG I2C_ATTEMPTS = 3;
// 20 ms in 100 ns units.
constexpr LONGLONG I2C_CHUNK_TIMEOUT = 200000;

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

// A transfer may start on this master: a known base, and a board whose
// registers are there. Checked before the first register access.
static BOOLEAN masterUsable(Device* device, ULONG masterBase) {
    if (masterIndex(masterBase) == I2C_MASTER_COUNT) {
        TRACE_ERROR("----------i2c0 address error : %x", masterBase);
        return FALSE;
    }
    return device->registersUsable("i2c");
}

void IICClearComplete(Device* device, ULONG masterBase) {
    ULONG k = masterIndex(masterBase);
    if (k == I2C_MASTER_COUNT) {
        TRACE_ERROR("----------i2c0 address error : %x", masterBase);
        return;
    }
    if (!device->registersUsable("IICClearComplete")) return;
    device->readRegister(masterBase + I2C_COMMAND_STATUS);
    KeClearEvent(&device->_i2c_event[k]);
}

BOOLEAN IICWaitComplete(Device* device, ULONG masterBase) {
    ULONG k = masterIndex(masterBase);
    if (k == I2C_MASTER_COUNT) {
        TRACE_ERROR("----------i2c0 address error : %x", masterBase);
        return FALSE;
    }
    if (!device->registersUsable("IICWaitComplete")) return FALSE;
    const ULONGLONG deadline = KeQueryInterruptTime() + I2C_CHUNK_TIMEOUT;
    for (;;) {
        ULONGLONG now = KeQueryInterruptTime();
        LARGE_INTEGER timeout;
        timeout.QuadPart = now < deadline ? -LONGLONG(deadline - now) : 0;
        NTSTATUS status =
            KeWaitForSingleObject(&device->_i2c_event[k], Executive, KernelMode, FALSE, &timeout);
        ULONG word = device->readRegister(masterBase + I2C_COMMAND_STATUS);
        if (status != STATUS_SUCCESS) return FALSE;
        if ((word & I2C_STATUS_MASK) == I2C_STATUS_DONE) return TRUE;
        // An earlier chunk's late completion. Cleared first, then the status
        // looked at again: the chunk in flight may have completed in between.
        KeClearEvent(&device->_i2c_event[k]);
        word = device->readRegister(masterBase + I2C_COMMAND_STATUS);
        if ((word & I2C_STATUS_MASK) == I2C_STATUS_DONE) return TRUE;
        if (KeQueryInterruptTime() >= deadline) return FALSE;
    }
}

void IICSetSpeed(Device* device, ULONG masterBase, UCHAR speed) {
    if (!masterUsable(device, masterBase)) return;
    device->writeRegister(masterBase + I2C_SPEED, speed);
}

// One chunk: clear, data word (writes), command word, wait.
static BOOLEAN runChunk(Device* device, ULONG masterBase, const ULONG* dataWord, ULONG command) {
    IICClearComplete(device, masterBase);
    if (dataWord != NULL) device->writeRegister(masterBase + I2C_DATA, *dataWord);
    device->writeRegister(masterBase + I2C_COMMAND_STATUS, command);
    return IICWaitComplete(device, masterBase);
}

BOOLEAN IICReadChunked(Device* device, ULONG masterBase, UCHAR chipAddress, const UCHAR* subAddress,
                       ULONG subAddressLength, PUCHAR buffer, UCHAR length) {
    UCHAR command[4] = {0, UCHAR(chipAddress | I2C_ADDRESS_READ), 0, 0};
    if (subAddressLength == 1) {
        command[2] = subAddress[0];
    } else if (subAddressLength == 2) {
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
    if (!masterUsable(device, masterBase)) return FALSE;
    ULONG n = length;
    ULONG first = n % I2C_READ_CHUNK;
    if (first == 0) first = I2C_READ_CHUNK;
    ULONG further = (n - first) / I2C_READ_CHUNK;
    UCHAR shownSubAddress = subAddressLength != 0 ? subAddress[0] : 0;

    command[0] = i2cReadCommand(true, subAddressLength, n <= I2C_READ_CHUNK, first);
    if (!runChunk(device, masterBase, NULL, packWord(command))) {
        TRACE_ERROR(" read error! subaddr : %x", shownSubAddress);
        return FALSE;
    }
    ULONG data = device->readRegister(masterBase + I2C_DATA);
    for (ULONG i = 0; i < first; ++i) buffer[i] = UCHAR(data >> (8 * i));

    ULONG position = first;
    for (ULONG chunk = 0; chunk < further; ++chunk) {
        command[0] =
            i2cReadCommand(false, subAddressLength, position == n - I2C_READ_CHUNK, I2C_READ_CHUNK);
        if (!runChunk(device, masterBase, NULL, packWord(command))) {
            TRACE_ERROR(" read error! subaddr : %x", shownSubAddress);
            return FALSE;
        }
        data = device->readRegister(masterBase + I2C_DATA);
        for (ULONG i = 0; i < I2C_READ_CHUNK; ++i) buffer[position + i] = UCHAR(data >> (8 * i));
        position += I2C_READ_CHUNK;
    }
    return TRUE;
}

// Nothing to send: a chunk would carry six bytes that are not the caller's.
static BOOLEAN writeLengthValid(UCHAR length) {
    if (length != 0) return TRUE;
    TRACE_ERROR(" error! write register length is zero !");
    return FALSE;
}

BOOLEAN IICWriteChunked(Device* device, ULONG masterBase, UCHAR chipAddress, UCHAR length,
                        const UCHAR* data) {
    if (!writeLengthValid(length)) return FALSE;
    if (!masterUsable(device, masterBase)) return FALSE;
    ULONG n = length;
    ULONG first = n % I2C_WRITE_CHUNK;
    if (first == 0) first = I2C_WRITE_CHUNK;
    ULONG further = (n - first) / I2C_WRITE_CHUNK;

    UCHAR frame[8] = {0};
    frame[0] = i2cWriteCommand(true, n <= I2C_WRITE_CHUNK, first);
    frame[1] = UCHAR(chipAddress & ~I2C_ADDRESS_READ);
    for (ULONG i = 0; i < first; ++i) frame[2 + i] = data[i];
    ULONG dataWord = packWord(frame + 4);
    if (!runChunk(device, masterBase, &dataWord, packWord(frame))) return FALSE;

    ULONG position = first;
    for (ULONG chunk = 0; chunk < further; ++chunk) {
        frame[0] = i2cWriteCommand(false, position == n - I2C_WRITE_CHUNK, I2C_WRITE_CHUNK);
        for (ULONG i = 0; i < I2C_WRITE_CHUNK; ++i) frame[2 + i] = data[position + i];
        dataWord = packWord(frame + 4);
        if (!runChunk(device, masterBase, &dataWord, packWord(frame))) return FALSE;
        position += I2C_WRITE_CHUNK;
    }
    return TRUE;
}

BOOLEAN IICReadSub(Device* device, ULONG masterBase, UCHAR chipAddress, const UCHAR* subAddress,
                   ULONG subAddressLength, PUCHAR buffer, UCHAR length) {
    if (subAddress == NULL) subAddressLength = 0;
    // A refused master is refused once, not three times.
    if (!masterUsable(device, masterBase)) return FALSE;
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
    // Nothing a retry could change.
    if (!writeLengthValid(length) || !masterUsable(device, masterBase)) return FALSE;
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

// The reset line of a pair: one of the four DEMOD_RESET registers.
static BOOLEAN isDemodReset(UCHAR resetRegister) {
    for (ULONG pair = 0; pair < DEMOD_RESET_COUNT; ++pair) {
        if (resetRegister == DEMOD_RESET(pair)) return TRUE;
    }
    return FALSE;
}

LONG Device::DVB_SET_DemodReset(Device* device, UCHAR resetRegister) {
    TRACE_INFO("Device::DVB_SET_DemodReset ");
    if (!isDemodReset(resetRegister)) {
        TRACE_ERROR("Device::DVB_SET_DemodReset register error : %x", resetRegister);
        return -1;
    }
    lockI2C(device);
    if (!device->registersUsable("Device::DVB_SET_DemodReset")) {
        unlockI2C(device);
        return -1;
    }
    ULONG value = device->readRegister(resetRegister);
    device->writeRegister(resetRegister, value & ~DEMOD_RESET_RELEASE);
    delayMsRaw(5);
    device->writeRegister(resetRegister, value | DEMOD_RESET_RELEASE);
    delayMsRaw(5);
    unlockI2C(device);
    return 0;
}
