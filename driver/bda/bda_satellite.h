// Satellite and DiSEqC properties of the BDA tuner filter: the handlers of
// KSPROPSETID_BdaLNBInfo and KSPROPSETID_BdaDiseqCommand, the satellite ids
// of KSPROPSETID_TunerExtension and the Viterbi code rate of
// KSPROPSETID_DemodExtension, per channel copy. How a handler is added: see
// bda_signal.h.
#pragma once

#include "bda_channel.h"

template <ULONG Ch>
struct AntennaPinSatelliteHandlers {
    static constexpr PFNKSHANDLER tunerGetLNBLowOscillator = NULL;
    static constexpr PFNKSHANDLER tunerSetLNBLowOscillator = NULL;
    static constexpr PFNKSHANDLER tunerGetLNBHighOscillator = NULL;
    static constexpr PFNKSHANDLER tunerSetLNBHighOscillator = NULL;
    static constexpr PFNKSHANDLER tunerGetLNBSwitchFrequency = NULL;
    static constexpr PFNKSHANDLER tunerSetLNBSwitchFrequency = NULL;
    static constexpr PFNKSHANDLER GetDiseqCProperty = NULL;
    static constexpr PFNKSHANDLER PutDiseqCProperty = NULL;
    static constexpr PFNKSHANDLER tunerSetDiSEqCMessage = NULL;
    static constexpr PFNKSHANDLER tunerInitDiSEqC = NULL;
    static constexpr PFNKSHANDLER tunerGetSatChannelChange = NULL;
    static constexpr PFNKSHANDLER tunerSetSatChannelChange = NULL;
    static constexpr PFNKSHANDLER tunerGetSatDemodInfo = NULL;
    static constexpr PFNKSHANDLER tunerGetSatEffectiveFrequency = NULL;
    static constexpr PFNKSHANDLER tunerGetSatLockStatus = NULL;
    static constexpr PFNKSHANDLER tunerSetSatErrorControl = NULL;
    static constexpr PFNKSHANDLER tunerGetSatChannelInfo = NULL;
    static constexpr PFNKSHANDLER tunerSetNBCParams = NULL;
};

template <ULONG Ch>
struct TransportPinSatelliteHandlers {
    static constexpr PFNKSHANDLER demodGetViterbiCodeRate = NULL;
};

template <ULONG Ch>
struct FilterSatelliteHandlers {};
