// Board access through the antenna pin. The application's request and data
// lengths come from the IRP's stack location and are checked before any
// byte of a record is traced, validated or used: the item tables' minimum
// sizes do not cover these records.
#include "bda/bda_access.h"

#include <kstub/bdasup.h>

#include "core/debug.h"

namespace {

ULONG requestLength(PIRP irp) {
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength;
}

ULONG dataLength(PIRP irp) {
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

// The request and the data buffer hold what the handler reads and writes.
BOOLEAN buffersHold(PIRP irp, PVOID data, ULONG request, ULONG record) {
    return requestLength(irp) >= request && data != NULL && dataLength(irp) >= record;
}

// The board of the pin the request came through; NULL without a pin.
Device* deviceOfPin(PIRP irp) {
    PKSPIN pin = KsGetPinFromIrp(irp);
    if (pin == NULL) return NULL;
    PKSDEVICE ksDevice = KsGetDevice(pin);
    Device* p_device = ksDevice != NULL ? static_cast<Device*>(ksDevice->Context) : NULL;
    ASSERT(p_device);
    return p_device;
}

// A get whose returned count is the whole buffer: nothing in it is left
// as it came.
void clearData(PIRP irp, PVOID data) {
    RtlZeroMemory(data, dataLength(irp));
}

// Copies A to D reach the master of channels A and B (and of the EEPROM),
// copies E to H that of channels C and D.
ULONG regDataMaster(const BdaChannelTraits& traits) {
    return traits.channel <= 4 ? I2C_MASTER_BASE(0) : I2C_MASTER_BASE(1);
}

// What the register-data get trace has after its first byte.
const char* regDataGap(const BdaChannelTraits& traits) {
    return traits.channel == 1 ? "  " : "\t";
}

PUCHAR requestRecord(PKSPROPERTY request) {
    return reinterpret_cast<PUCHAR>(request) + ACCESS_RECORD_OFFSET;
}

// Node validation, then the pin's board.
NTSTATUS validated(PIRP irp, PKSPROPERTY request, Device** device) {
    NTSTATUS status = BdaValidateNodeProperty(irp, request);
    if (!NT_SUCCESS(status)) return status;
    *device = deviceOfPin(irp);
    return *device != NULL ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
}

// What every handler does first: the lengths, its entry trace when it has
// one before the validation, the validation, the board.
NTSTATUS enter(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData, ULONG request, ULONG record,
               const BdaChannelTraits& traits, const char* name, Device** device) {
    ASSERT(pIrp);
    ASSERT(pKSProperty);
    if (!buffersHold(pIrp, pData, request, record)) return STATUS_BUFFER_TOO_SMALL;
    if (name != NULL) TRACE_INFO("%s::%s", traits.antennaPinName, name);
    return validated(pIrp, pKSProperty, device);
}

}  // namespace

NTSTATUS antennaIgnoreProperty(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData) {
    // A get still answers with no stale bytes.
    if ((pKSProperty->Flags & KSPROPERTY_TYPE_GET) != 0 && pData != NULL) clearData(pIrp, pData);
    return STATUS_SUCCESS;
}

NTSTATUS antennaReadMAC(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData,
                        const BdaChannelTraits& traits) {
    Device* device = NULL;
    NTSTATUS status =
        enter(pIrp, pKSProperty, pData, ACCESS_RECORD_OFFSET + sizeof(MACAddressRecord),
              sizeof(MACAddressRecord), traits, NULL, &device);
    if (!NT_SUCCESS(status)) return status;

    MACAddressRecord record;
    RtlCopyMemory(&record, requestRecord(pKSProperty), sizeof record);
    TRACE_INFO("Info: %c VQXI2CRead MAC %d nIndex is:", traits.letter, (int)record.nIndex);
    // A wrong index answers with the record as sent; a failed read is not an address.
    if (!MACAddress_get(device, &record) && MACAddressIndexValid(record.nIndex))
        return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(pData, &record, sizeof record);
    pIrp->IoStatus.Information = sizeof record;
    return STATUS_SUCCESS;
}

NTSTATUS antennaWriteMAC(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData,
                         const BdaChannelTraits& traits) {
    Device* device = NULL;
    NTSTATUS status = enter(pIrp, pKSProperty, pData, sizeof(KSP_NODE), sizeof(MACAddressRecord),
                            traits, NULL, &device);
    if (!NT_SUCCESS(status)) return status;

    MACAddressRecord record;
    RtlCopyMemory(&record, pData, sizeof record);
    if (!MACAddress_set(device, &record)) {
        TRACE_ERROR(" Static_WriteMAC operation error! ");
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS antennaReadRegData(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData,
                            const BdaChannelTraits& traits) {
    const ULONG size = sizeof(TunerExtI2CTransfer);
    // The entry traces show the record, so the lengths come first.
    if (requestLength(pIrp) < ACCESS_RECORD_OFFSET + size || !buffersHold(pIrp, pData, 0, size))
        return STATUS_BUFFER_TOO_SMALL;
    TunerExtI2CTransfer record;
    RtlCopyMemory(&record, requestRecord(pKSProperty), size);
    TRACE_INFO("%s::Static_ReadRegData", traits.antennaPinName);
    TRACE_INFO("i2ctemp->data[0] %.2x%si2ctemp->data[1] %.2x i2ctemp->nbdata i2ctemp->nlenth %d",
               record.data[0], regDataGap(traits), record.data[1], record.nlenth);
    Device* device = NULL;
    NTSTATUS status = enter(pIrp, pKSProperty, pData, 0, size, traits, NULL, &device);
    if (!NT_SUCCESS(status)) return status;
    if (record.nlenth > I2C_TRANSFER_MAX) return STATUS_INVALID_PARAMETER;

    // No sub-address: a register address is written first by a set.
    status = Device::IICReadLocked(device, regDataMaster(traits), record.chipaddr, 0,
                                   record.readbuf, record.nlenth);
    if (!NT_SUCCESS(status)) return status;
    RtlCopyMemory(pData, &record, size);
    pIrp->IoStatus.Information = size;
    return status;
}

NTSTATUS antennaSetRegData(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData,
                           const BdaChannelTraits& traits) {
    Device* device = NULL;
    NTSTATUS status = enter(pIrp, pKSProperty, pData, sizeof(KSP_NODE), sizeof(TunerExtI2CTransfer),
                            traits, "Static_SetRegData", &device);
    if (!NT_SUCCESS(status)) return status;

    const TunerExtI2CTransfer* record = static_cast<const TunerExtI2CTransfer*>(pData);
    UCHAR count = record->nbdata;
    if (count == 0) return STATUS_UNSUCCESSFUL;
    if (count > I2C_TRANSFER_MAX) return STATUS_INVALID_PARAMETER;
    return Device::IICWriteLocked(device, regDataMaster(traits), record->chipaddr, 0, record->data,
                                  count);
}

NTSTATUS antennaGetDemodMode(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData,
                             const BdaChannelTraits& traits) {
    Device* device = NULL;
    NTSTATUS status = enter(pIrp, pKSProperty, pData, sizeof(KSP_NODE), sizeof(TunerExtDemodMode),
                            traits, NULL, &device);
    if (!NT_SUCCESS(status)) return status;
    TRACE_INFO("%s::GetDemodMode", traits.antennaPinName);

    TunerExtDemodMode* mode = static_cast<TunerExtDemodMode*>(pData);
    RtlZeroMemory(mode, sizeof *mode);
    UCHAR tunerType = 0;
    if (!TunerType_get(device, &tunerType)) return STATUS_UNSUCCESSFUL;
    mode->tunerType = tunerType;
    pIrp->IoStatus.Information = sizeof *mode;
    return STATUS_SUCCESS;
}

NTSTATUS antennaSetDemodMode(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData,
                             const BdaChannelTraits& traits) {
    Device* device = NULL;
    NTSTATUS status = enter(pIrp, pKSProperty, pData, sizeof(KSP_NODE), sizeof(TunerExtDemodMode),
                            traits, NULL, &device);
    if (!NT_SUCCESS(status)) return status;
    TRACE_NOTICE(" %s::SetDemodMode ", traits.antennaPinName);

    // Stored as given; the channels are re-created with it.
    UCHAR tunerType = static_cast<const TunerExtDemodMode*>(pData)->tunerType;
    return TunerType_set(device, tunerType) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// The flash handlers. Each SPI operation runs its whole sequence under the
// device's SPI mutex.

NTSTATUS antennaGetRDID(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData,
                        const BdaChannelTraits& traits) {
    Device* device = NULL;
    NTSTATUS status = enter(pIrp, pKSProperty, pData, sizeof(KSP_NODE), sizeof(TunerExtFlashId),
                            traits, "tunerGetRDID", &device);
    if (!NT_SUCCESS(status)) return status;

    clearData(pIrp, pData);
    TunerExtFlashId* id = static_cast<TunerExtFlashId*>(pData);
    UCHAR jedec[3] = {0, 0, 0};
    BOOLEAN ok = spi_GetFlashID(device, jedec);
    id->ok = ok ? 1 : 0;
    // A failed identification leaves the bytes at 0, not what the master last held.
    if (ok) RtlCopyMemory(id->jedecId, jedec, sizeof jedec);
    for (ULONG i = 0; i < 3; ++i) TRACE_INFO("SPI flash ID (%x)", id->jedecId[i]);
    return STATUS_SUCCESS;
}

NTSTATUS antennaSetFlashErase(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData,
                              const BdaChannelTraits& traits) {
    Device* device = NULL;
    NTSTATUS status = enter(pIrp, pKSProperty, pData, sizeof(KSP_NODE), sizeof(TunerExtFlashStatus),
                            traits, "tunerSetFlashErase", &device);
    if (!NT_SUCCESS(status)) return status;

    // The erase goes on in the flash; the status get tells when it is done.
    if (!spi_ChipErase(device)) return STATUS_UNSUCCESSFUL;
    static_cast<TunerExtFlashStatus*>(pData)->result = 1;
    return STATUS_SUCCESS;
}

NTSTATUS antennaGetEraseStatus(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData,
                               const BdaChannelTraits& traits) {
    Device* device = NULL;
    NTSTATUS status = enter(pIrp, pKSProperty, pData, sizeof(KSP_NODE), sizeof(TunerExtFlashStatus),
                            traits, "tunerGetEraseStatus", &device);
    if (!NT_SUCCESS(status)) return status;

    clearData(pIrp, pData);
    static_cast<TunerExtFlashStatus*>(pData)->result = spi_ReadStatus(device) ? 1 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS antennaGetFlashWriteOnePage(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData,
                                     const BdaChannelTraits& traits) {
    Device* device = NULL;
    NTSTATUS status = enter(pIrp, pKSProperty, pData, sizeof(KSP_NODE), sizeof(TunerExtFlashPage),
                            traits, NULL, &device);
    if (!NT_SUCCESS(status)) return status;

    clearData(pIrp, pData);
    static_cast<PUCHAR>(pData)[8] = 1;
    return STATUS_SUCCESS;
}

NTSTATUS antennaSetFlashWriteOnePage(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData,
                                     const BdaChannelTraits& traits) {
    Device* device = NULL;
    NTSTATUS status = enter(pIrp, pKSProperty, pData, sizeof(KSP_NODE), sizeof(TunerExtFlashPage),
                            traits, NULL, &device);
    if (!NT_SUCCESS(status)) return status;

    TunerExtFlashPage* page = static_cast<TunerExtFlashPage*>(pData);
    page->ok = spi_Write32bit(device, page->address, page->page) ? 1 : 0;
    if (page->ok == 0) {
        TRACE_ERROR(" tunerSetFlashWriteOnePage error! ");
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS antennaGetFlashReadWord(PIRP pIrp, PKSPROPERTY p_request, PVOID pData,
                                 const BdaChannelTraits& traits) {
    ASSERT(p_request);
    // The address stands in the node id's place.
    Device* device = NULL;
    NTSTATUS status = enter(pIrp, p_request, pData, sizeof(KSP_NODE), sizeof(TunerExtFlashWord),
                            traits, NULL, &device);
    if (!NT_SUCCESS(status)) return status;

    clearData(pIrp, pData);
    TunerExtFlashWord* word = static_cast<TunerExtFlashWord*>(pData);
    ULONG value = 0;
    word->ok = spi_read32bit(device, requestRecord(p_request), &value) ? 1 : 0;
    if (word->ok) word->value = value;
    return STATUS_SUCCESS;
}

NTSTATUS antennaSetFlashWriteEnable(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData,
                                    const BdaChannelTraits& traits) {
    Device* device = NULL;
    NTSTATUS status = enter(pIrp, pKSProperty, pData, sizeof(KSP_NODE), sizeof(TunerExtFlashWord),
                            traits, NULL, &device);
    if (!NT_SUCCESS(status)) return status;

    if (static_cast<const TunerExtFlashWord*>(pData)->value == 1) {
        spi_WriteEnable(device);
    } else {
        spi_WriteDisable(device);
    }
    return STATUS_SUCCESS;
}
