// Tuning parameters of the BDA tuner filter: the handlers of
// KSPROPSETID_BdaFrequencyFilter on the RF tuner node and of
// KSPROPSETID_BdaDigitalDemodulator on the demodulator node, per channel
// copy. How a handler is added: see bda_signal.h.
#pragma once

#include "bda_channel.h"

template <ULONG Ch>
struct AntennaPinTuningHandlers {
    static constexpr PFNKSHANDLER tunerGetFrequency = NULL;
    static constexpr PFNKSHANDLER tunerSetFrequency = NULL;
    static constexpr PFNKSHANDLER tunerGetFrequencyMultiplier = NULL;
    static constexpr PFNKSHANDLER tunerSetFrequencyMultiplier = NULL;
    static constexpr PFNKSHANDLER tunerGetChannelBandwidth = NULL;
    static constexpr PFNKSHANDLER tunerSetChannelBandwidth = NULL;
    static constexpr PFNKSHANDLER tunerGetPolarity = NULL;
    static constexpr PFNKSHANDLER tunerSetPolarity = NULL;
    static constexpr PFNKSHANDLER tunerGetRange = NULL;
    static constexpr PFNKSHANDLER tunerSetRange = NULL;
};

template <ULONG Ch>
struct TransportPinTuningHandlers {
    static constexpr PFNKSHANDLER demodGetModulationType = NULL;
    static constexpr PFNKSHANDLER demodSetModulationType = NULL;
    static constexpr PFNKSHANDLER demodGetInnerFECMethod = NULL;
    static constexpr PFNKSHANDLER demodSetInnerFECMethod = NULL;
    static constexpr PFNKSHANDLER demodGetInnerFECRate = NULL;
    static constexpr PFNKSHANDLER demodSetInnerFECRate = NULL;
    static constexpr PFNKSHANDLER demodGetSymbolRate = NULL;
    static constexpr PFNKSHANDLER demodSetSymbolRate = NULL;
    static constexpr PFNKSHANDLER demodGetSpectralInversion = NULL;
    static constexpr PFNKSHANDLER demodSetSpectralInversion = NULL;
};

template <ULONG Ch>
struct FilterTuningHandlers {};
