// Board access through the BDA tuner filter: the EEPROM's MAC addresses and
// tuner type, raw I2C transfers on a board bus and (channel A) the SPI
// flash, handlers on the RF tuner node in KSPROPSETID_TunerExtension. They
// act on the board's Device, not on the channel.
#pragma once

#include "bda_channel.h"
#include "core/device.h"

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

// Bodies of the handlers (antennapin_access.cpp).
NTSTATUS antennaIgnoreProperty(PIRP pIrp, PKSIDENTIFIER pKSProperty, PVOID pData);
BdaHandlerBody antennaReadMAC, antennaWriteMAC, antennaReadRegData, antennaSetRegData,
    antennaGetDemodMode, antennaSetDemodMode;
BdaHandlerBody antennaGetRDID, antennaGetEraseStatus, antennaSetFlashErase,
    antennaGetFlashWriteOnePage, antennaSetFlashWriteOnePage, antennaGetFlashReadWord,
    antennaSetFlashWriteEnable;

template <ULONG Ch>
struct AntennaPinAccessHandlers {
    static constexpr PFNKSHANDLER ignoreProperty = antennaIgnoreProperty;  // one for all copies
    static constexpr PFNKSHANDLER Static_ReadMAC = bdaChannelHandler<Ch, antennaReadMAC>;
    static constexpr PFNKSHANDLER Static_WriteMAC = bdaChannelHandler<Ch, antennaWriteMAC>;
    static constexpr PFNKSHANDLER Static_ReadRegData = bdaChannelHandler<Ch, antennaReadRegData>;
    static constexpr PFNKSHANDLER Static_SetRegData = bdaChannelHandler<Ch, antennaSetRegData>;
    static constexpr PFNKSHANDLER GetDemodMode = bdaChannelHandler<Ch, antennaGetDemodMode>;
    static constexpr PFNKSHANDLER SetDemodMode = bdaChannelHandler<Ch, antennaSetDemodMode>;
    // The SPI flash: the tables list these on channel A only.
    static constexpr PFNKSHANDLER tunerGetRDID = bdaChannelHandler<Ch, antennaGetRDID>;
    static constexpr PFNKSHANDLER tunerGetEraseStatus =
        bdaChannelHandler<Ch, antennaGetEraseStatus>;
    static constexpr PFNKSHANDLER tunerSetFlashErase = bdaChannelHandler<Ch, antennaSetFlashErase>;
    static constexpr PFNKSHANDLER tunerGetFlashWriteOnePage =
        bdaChannelHandler<Ch, antennaGetFlashWriteOnePage>;
    static constexpr PFNKSHANDLER tunerSetFlashWriteOnePage =
        bdaChannelHandler<Ch, antennaSetFlashWriteOnePage>;
    static constexpr PFNKSHANDLER tunerGetFlashReadWord =
        bdaChannelHandler<Ch, antennaGetFlashReadWord>;
    static constexpr PFNKSHANDLER tunerSetFlashWriteEnable =
        bdaChannelHandler<Ch, antennaSetFlashWriteEnable>;
};

template <ULONG Ch>
struct TransportPinAccessHandlers {};

template <ULONG Ch>
struct FilterAccessHandlers {};
