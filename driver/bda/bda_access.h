// Board access through the BDA tuner filter: MAC addresses, tuner type, I2C
// register data and (channel A) the SPI flash, handlers on the RF tuner
// node in KSPROPSETID_TunerExtension, per channel copy. How a handler is
// added: see bda_signal.h.
#pragma once

#include "bda_channel.h"

template <ULONG Ch>
struct AntennaPinAccessHandlers {
    static constexpr PFNKSHANDLER ignoreProperty = NULL;  // one for all copies
    static constexpr PFNKSHANDLER Static_ReadMAC = NULL;
    static constexpr PFNKSHANDLER Static_WriteMAC = NULL;
    static constexpr PFNKSHANDLER Static_ReadRegData = NULL;
    static constexpr PFNKSHANDLER Static_SetRegData = NULL;
    static constexpr PFNKSHANDLER GetDemodMode = NULL;
    static constexpr PFNKSHANDLER SetDemodMode = NULL;
    // The SPI flash: the tables list these on channel A only.
    static constexpr PFNKSHANDLER tunerGetRDID = NULL;
    static constexpr PFNKSHANDLER tunerGetEraseStatus = NULL;
    static constexpr PFNKSHANDLER tunerSetFlashErase = NULL;
    static constexpr PFNKSHANDLER tunerGetFlashWriteOnePage = NULL;
    static constexpr PFNKSHANDLER tunerSetFlashWriteOnePage = NULL;
    static constexpr PFNKSHANDLER tunerGetFlashReadWord = NULL;
    static constexpr PFNKSHANDLER tunerSetFlashWriteEnable = NULL;
};

template <ULONG Ch>
struct TransportPinAccessHandlers {};

template <ULONG Ch>
struct FilterAccessHandlers {};
