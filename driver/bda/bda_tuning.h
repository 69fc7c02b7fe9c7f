// Tuning parameters of the BDA tuner filter: the handlers of
// KSPROPSETID_BdaFrequencyFilter on the RF tuner node and of
// KSPROPSETID_BdaDigitalDemodulator on the demodulator node, per channel
// copy. One body per direction serves every parameter and copy.
#pragma once

#include "bda_channel.h"

class CFilterBody;

// The ten parameters, in the order of their rows in the filter's and the
// handlers' tables.
enum TuningParameter : ULONG {
    TUNING_FREQUENCY,
    TUNING_FREQUENCY_MULTIPLIER,
    TUNING_CHANNEL_BANDWIDTH,
    TUNING_POLARITY,
    TUNING_RANGE,
    TUNING_MODULATION_TYPE,
    TUNING_INNER_FEC_METHOD,
    TUNING_INNER_FEC_RATE,
    TUNING_SYMBOL_RATE,
    TUNING_SPECTRAL_INVERSION,
    TUNING_PARAMETER_COUNT
};

// A node property request as the pins' handlers take it: validated by the
// BDA library, then the filter instance of the request's pin. On failure
// the status says why and *filter is NULL.
NTSTATUS bdaNodePropertyFilter(PIRP p_irp, PKSIDENTIFIER p_ks_property, const char* source,
                               CFilterBody** filter);

NTSTATUS bdaTuningGet(PIRP p_irp, PKSIDENTIFIER p_ks_property, PVOID p_data,
                      const BdaChannelTraits& traits, TuningParameter parameter);
NTSTATUS bdaTuningSet(PIRP p_irp, PKSIDENTIFIER p_ks_property, PVOID p_data,
                      const BdaChannelTraits& traits, TuningParameter parameter);

template <TuningParameter P>
NTSTATUS bdaTuningGetBody(PIRP irp, PKSIDENTIFIER request, PVOID data,
                          const BdaChannelTraits& traits) {
    return bdaTuningGet(irp, request, data, traits, P);
}
template <TuningParameter P>
NTSTATUS bdaTuningSetBody(PIRP irp, PKSIDENTIFIER request, PVOID data,
                          const BdaChannelTraits& traits) {
    return bdaTuningSet(irp, request, data, traits, P);
}

// Copy Ch's get and set handler of parameter P.
template <ULONG Ch, TuningParameter P>
constexpr PFNKSHANDLER tuningGetHandler = bdaChannelHandler<Ch, bdaTuningGetBody<P>>;
template <ULONG Ch, TuningParameter P>
constexpr PFNKSHANDLER tuningSetHandler = bdaChannelHandler<Ch, bdaTuningSetBody<P>>;

template <ULONG Ch>
struct AntennaPinTuningHandlers {
    static constexpr PFNKSHANDLER tunerGetFrequency = tuningGetHandler<Ch, TUNING_FREQUENCY>;
    static constexpr PFNKSHANDLER tunerSetFrequency = tuningSetHandler<Ch, TUNING_FREQUENCY>;
    static constexpr PFNKSHANDLER tunerGetFrequencyMultiplier =
        tuningGetHandler<Ch, TUNING_FREQUENCY_MULTIPLIER>;
    static constexpr PFNKSHANDLER tunerSetFrequencyMultiplier =
        tuningSetHandler<Ch, TUNING_FREQUENCY_MULTIPLIER>;
    static constexpr PFNKSHANDLER tunerGetChannelBandwidth =
        tuningGetHandler<Ch, TUNING_CHANNEL_BANDWIDTH>;
    static constexpr PFNKSHANDLER tunerSetChannelBandwidth =
        tuningSetHandler<Ch, TUNING_CHANNEL_BANDWIDTH>;
    static constexpr PFNKSHANDLER tunerGetPolarity = tuningGetHandler<Ch, TUNING_POLARITY>;
    static constexpr PFNKSHANDLER tunerSetPolarity = tuningSetHandler<Ch, TUNING_POLARITY>;
    static constexpr PFNKSHANDLER tunerGetRange = tuningGetHandler<Ch, TUNING_RANGE>;
    static constexpr PFNKSHANDLER tunerSetRange = tuningSetHandler<Ch, TUNING_RANGE>;
};

template <ULONG Ch>
struct TransportPinTuningHandlers {
    static constexpr PFNKSHANDLER demodGetModulationType =
        tuningGetHandler<Ch, TUNING_MODULATION_TYPE>;
    static constexpr PFNKSHANDLER demodSetModulationType =
        tuningSetHandler<Ch, TUNING_MODULATION_TYPE>;
    static constexpr PFNKSHANDLER demodGetInnerFECMethod =
        tuningGetHandler<Ch, TUNING_INNER_FEC_METHOD>;
    static constexpr PFNKSHANDLER demodSetInnerFECMethod =
        tuningSetHandler<Ch, TUNING_INNER_FEC_METHOD>;
    static constexpr PFNKSHANDLER demodGetInnerFECRate =
        tuningGetHandler<Ch, TUNING_INNER_FEC_RATE>;
    static constexpr PFNKSHANDLER demodSetInnerFECRate =
        tuningSetHandler<Ch, TUNING_INNER_FEC_RATE>;
    static constexpr PFNKSHANDLER demodGetSymbolRate = tuningGetHandler<Ch, TUNING_SYMBOL_RATE>;
    static constexpr PFNKSHANDLER demodSetSymbolRate = tuningSetHandler<Ch, TUNING_SYMBOL_RATE>;
    static constexpr PFNKSHANDLER demodGetSpectralInversion =
        tuningGetHandler<Ch, TUNING_SPECTRAL_INVERSION>;
    static constexpr PFNKSHANDLER demodSetSpectralInversion =
        tuningSetHandler<Ch, TUNING_SPECTRAL_INVERSION>;
};

template <ULONG Ch>
struct FilterTuningHandlers {};
