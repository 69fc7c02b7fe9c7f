// The board EEPROM: per-channel MAC addresses and the tuner type.
#include "debug.h"
#include "device.h"

BOOLEAN IICWriteEEPROMN(Device* device, UCHAR offset, const UCHAR* data, UCHAR count) {
    UCHAR frame[1 + EEPROM_MAX_WRITE];
    if (count == 0 || count > EEPROM_MAX_WRITE) {
        TRACE_ERROR("IICWriteEEPROMN false");
        return FALSE;
    }
    frame[0] = offset;
    for (ULONG i = 0; i < count; ++i) frame[1 + i] = data[i];
    Device::lockI2C(device);
    BOOLEAN ok =
        IICWriteTries(device, EEPROM_MASTER_BASE, EEPROM_CHIP_ADDRESS, UCHAR(count + 1), frame);
    Device::unlockI2C(device);
    if (!ok) TRACE_ERROR("IICWriteEEPROMN false");
    return ok;
}

BOOLEAN IICReadEEPROMN(Device* device, UCHAR offset, PUCHAR buffer, UCHAR count) {
    Device::lockI2C(device);
    BOOLEAN ok =
        IICReadSub(device, EEPROM_MASTER_BASE, EEPROM_CHIP_ADDRESS, &offset, 1, buffer, count);
    Device::unlockI2C(device);
    if (!ok) TRACE_ERROR("IICReadEEPROMN false");
    return ok;
}

BOOLEAN MACAddressIndexValid(ULONG index) {
    return index >= 1 && index <= 8;
}

LONG MACAddress_get(Device* device, MACAddressRecord* record) {
    ULONG index = record->nIndex;
    TRACE_INFO("MACAddress_get Info: Read MAC %d nIndex is:", (int)index);
    if (!MACAddressIndexValid(index)) {
        TRACE_ERROR("MACAddress_get wrong index value");
        return 0;
    }
    BOOLEAN ok = IICReadEEPROMN(device, EEPROM_MAC_OFFSET(index), record->readbytes, 6);
    for (ULONG i = 0; i < 6; ++i) {
        TRACE_INFO("Tuner %d !!!!!readbytes[%d]=%x", (int)index, (int)i, record->readbytes[i]);
    }
    // A failed read may have filled some of the bytes: they are no address.
    return ok ? 1 : 0;
}

LONG MACAddress_set(Device* device, MACAddressRecord* record) {
    ULONG index = record->nIndex;
    TRACE_INFO("MACAddress_get Info: Write MAC %d nIndex is:", (int)index);
    if (!MACAddressIndexValid(index)) {
        TRACE_ERROR("MACAddress_get wrong index value");
        return 0;
    }
    BOOLEAN ok = IICWriteEEPROMN(device, EEPROM_MAC_OFFSET(index), record->writebytes, 6);
    for (ULONG i = 0; i < 6; ++i) {
        TRACE_INFO("Tuner %d !!!!!writebytes[%d]=%x", (int)index, (int)i, record->writebytes[i]);
    }
    // The application has to learn that its address was not stored.
    return ok ? 1 : 0;
}

// FALSE when the read failed; the caller's preset is then left in place
// (the start goes on with it).
BOOLEAN TunerType_get(Device* device, PUCHAR tunerType) {
    return IICReadEEPROMN(device, EEPROM_TUNER_TYPE_OFFSET, tunerType, 1);
}

BOOLEAN TunerType_set(Device* device, UCHAR tunerType) {
    // A type the EEPROM did not take is not reported as stored, and the
    // channels stay as they are.
    if (!IICWriteEEPROMN(device, EEPROM_TUNER_TYPE_OFFSET, &tunerType, 1)) return FALSE;
    // The change's own result is not the caller's.
    device->changeTunerType(tunerType);
    return TRUE;
}
