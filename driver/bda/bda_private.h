// The forwarding handlers of KSPROPSETID_TunerExtension, static members of
// the filter's copies, which hand a record to the channel's tuner-demod
// object. How a handler is added: see bda_signal.h.
#pragma once

#include "bda_channel.h"

template <ULONG Ch>
struct AntennaPinPrivateHandlers {};

template <ULONG Ch>
struct TransportPinPrivateHandlers {};

template <ULONG Ch>
struct FilterPrivateHandlers {
    static constexpr PFNKSHANDLER Static_GetSNRBER = NULL;
    static constexpr PFNKSHANDLER Static_GetBlindScan = NULL;
    static constexpr PFNKSHANDLER Static_SetBlindScan = NULL;
    static constexpr PFNKSHANDLER Static_GetMediaInfo = NULL;
    static constexpr PFNKSHANDLER Static_GetStreamType = NULL;
    static constexpr PFNKSHANDLER Static_SetStreamType = NULL;
    static constexpr PFNKSHANDLER Static_SetInputStreamID = NULL;
    static constexpr PFNKSHANDLER Static_GetVQXPLPNumber = NULL;
    static constexpr PFNKSHANDLER Static_SetVQXPLPNumber = NULL;
    static constexpr PFNKSHANDLER Static_SetVQXGoldCode = NULL;
    static constexpr PFNKSHANDLER Static_SetMODCODES = NULL;
};
