// The board itself through a channel's antenna pin: the EEPROM's MAC
// addresses and tuner type, raw I2C transfers on a board bus, and (copy A
// only) the SPI flash. The handlers act on the board's Device, not on the
// channel.
#pragma once

#include <kstub/ks.h>

#include "core/device.h"

// KSPROPSETID_TunerExtension ids served here.
constexpr ULONG KSPROPERTY_TUNEREXT_RESERVED_2 = 2;
constexpr ULONG KSPROPERTY_TUNEREXT_MAC = 15;
constexpr ULONG KSPROPERTY_TUNEREXT_REG_DATA = 25;
constexpr ULONG KSPROPERTY_TUNEREXT_DEMOD_MODE = 60;
constexpr ULONG KSPROPERTY_TUNEREXT_FLASH_ID = 100;
constexpr ULONG KSPROPERTY_TUNEREXT_FLASH_ERASE = 101;
constexpr ULONG KSPROPERTY_TUNEREXT_FLASH_PAGE = 102;
constexpr ULONG KSPROPERTY_TUNEREXT_FLASH_WORD = 103;

// Records as applications lay them out (little-endian, byte offsets fixed).

constexpr ULONG I2C_TRANSFER_MAX = 128;

// A raw transfer: the set writes nbdata bytes of data, the get reads nlenth
// bytes into readbuf. chipaddr is the 8-bit write form; the master sets the
// read bit itself.
struct TunerExtI2CTransfer {
    UCHAR chipaddr;
    UCHAR data[I2C_TRANSFER_MAX];
    UCHAR nbdata;
    UCHAR readbuf[I2C_TRANSFER_MAX];
    UCHAR nlenth;
};
static_assert(sizeof(TunerExtI2CTransfer) == 259, "TunerExtI2CTransfer is 259 bytes");
static_assert(offsetof(TunerExtI2CTransfer, data) == 1, "data at 1");
static_assert(offsetof(TunerExtI2CTransfer, nbdata) == 129, "nbdata at 129");
static_assert(offsetof(TunerExtI2CTransfer, readbuf) == 130, "readbuf at 130");
static_assert(offsetof(TunerExtI2CTransfer, nlenth) == 258, "nlenth at 258");

struct TunerExtDemodMode {
    UCHAR tunerType;
    UCHAR reserved[7];
};
static_assert(sizeof(TunerExtDemodMode) == 8, "TunerExtDemodMode is 8 bytes");

struct TunerExtFlashId {
    UCHAR jedecId[3];
    UCHAR reserved1[33];
    UCHAR ok;
    UCHAR reserved2[3];
};
static_assert(sizeof(TunerExtFlashId) == 40, "TunerExtFlashId is 40 bytes");
static_assert(offsetof(TunerExtFlashId, ok) == 36, "ok at 36");

struct TunerExtFlashStatus {
    UCHAR reserved1[8];
    UCHAR result;
    UCHAR reserved2[3];
};
static_assert(sizeof(TunerExtFlashStatus) == 12, "TunerExtFlashStatus is 12 bytes");
static_assert(offsetof(TunerExtFlashStatus, result) == 8, "result at 8");

struct TunerExtFlashWord {
    UCHAR reserved1[4];
    ULONG value;
    UCHAR ok;
    UCHAR reserved2[3];
};
static_assert(sizeof(TunerExtFlashWord) == 12, "TunerExtFlashWord is 12 bytes");
static_assert(offsetof(TunerExtFlashWord, value) == 4, "value at 4");
static_assert(offsetof(TunerExtFlashWord, ok) == 8, "ok at 8");

// address: the 24-bit flash address, most significant byte first.
struct TunerExtFlashPage {
    UCHAR ok;
    UCHAR address[3];
    UCHAR reserved;
    UCHAR page[SPI_PAGE_SIZE];
};
static_assert(sizeof(TunerExtFlashPage) == 261, "TunerExtFlashPage is 261 bytes");
static_assert(offsetof(TunerExtFlashPage, address) == 1, "address at 1");
static_assert(offsetof(TunerExtFlashPage, page) == 5, "page at 5");

// Where a get carries its record after the KSPROPERTY header (the node
// id's place of a KSP_NODE).
constexpr ULONG ACCESS_RECORD_OFFSET = sizeof(KSPROPERTY);
static_assert(ACCESS_RECORD_OFFSET == 24, "record after the 24-byte header");

// What the board-access handlers of one antenna pin copy differ in.
struct AntennaAccessCopy {
    const char* className;   // in the traces: "CAntennaPin", "CAntennaPin_B", ...
    char letter;             // in the MAC-get trace
    ULONG regDataMaster;     // I2C master of the register-data items
    const char* regDataGap;  // after the first byte of the register-data get trace
};

// The handlers' one body; each copy's static members pass their copy record.
namespace antenna_access {
NTSTATUS ignoreProperty(PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData);
NTSTATUS readMAC(const AntennaAccessCopy& copy, PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData);
NTSTATUS writeMAC(const AntennaAccessCopy& copy, PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData);
NTSTATUS readRegData(const AntennaAccessCopy& copy, PIRP pIrp, PKSPROPERTY pKSProperty,
                     PVOID pData);
NTSTATUS setRegData(const AntennaAccessCopy& copy, PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData);
NTSTATUS getDemodMode(const AntennaAccessCopy& copy, PIRP pIrp, PKSPROPERTY pKSProperty,
                      PVOID pData);
NTSTATUS setDemodMode(const AntennaAccessCopy& copy, PIRP pIrp, PKSPROPERTY pKSProperty,
                      PVOID pData);
NTSTATUS getRDID(const AntennaAccessCopy& copy, PIRP pIrp, PKSPROPERTY pKSProperty, PVOID pData);
NTSTATUS setFlashErase(const AntennaAccessCopy& copy, PIRP pIrp, PKSPROPERTY pKSProperty,
                       PVOID pData);
NTSTATUS getEraseStatus(const AntennaAccessCopy& copy, PIRP pIrp, PKSPROPERTY pKSProperty,
                        PVOID pData);
NTSTATUS getFlashWriteOnePage(const AntennaAccessCopy& copy, PIRP pIrp, PKSPROPERTY pKSProperty,
                              PVOID pData);
NTSTATUS setFlashWriteOnePage(const AntennaAccessCopy& copy, PIRP pIrp, PKSPROPERTY pKSProperty,
                              PVOID pData);
NTSTATUS getFlashReadWord(const AntennaAccessCopy& copy, PIRP pIrp, PKSPROPERTY p_request,
                          PVOID pData);
NTSTATUS setFlashWriteEnable(const AntennaAccessCopy& copy, PIRP pIrp, PKSPROPERTY pKSProperty,
                             PVOID pData);
}  // namespace antenna_access
