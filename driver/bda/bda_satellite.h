// Satellite and DiSEqC properties of the BDA tuner filter: the handlers of
// KSPROPSETID_BdaLNBInfo and KSPROPSETID_BdaDiseqCommand, the satellite ids
// of KSPROPSETID_TunerExtension and the Viterbi code rate of
// KSPROPSETID_DemodExtension, per channel copy. How a handler is added: see
// bda_signal.h.
//
// No tuner type reaches a satellite front end: these answer from the
// channel's tuner type and the filter's current block, and touch no
// hardware. Bodies in bda_satellite.cpp, the filter's operations in
// demodfilter_satellite.cpp.
#pragma once

#include "bda_channel.h"

// The three LNB words of the tuning block.
enum BdaLNBWord : ULONG {
    BDA_LNB_LOW_OSCILLATOR,
    BDA_LNB_HIGH_OSCILLATOR,
    BDA_LNB_SWITCH_FREQUENCY,
};

NTSTATUS antennaTunerGetLNB(PIRP p_irp, PKSIDENTIFIER p_ks_property, PVOID p_data,
                            const BdaChannelTraits& traits, BdaLNBWord word);
NTSTATUS antennaTunerSetLNB(PIRP p_irp, PKSIDENTIFIER p_request, PVOID p_data,
                            const BdaChannelTraits& traits, BdaLNBWord word);
template <BdaLNBWord Word>
NTSTATUS antennaTunerGetLNBWord(PIRP p_irp, PKSIDENTIFIER p_request, PVOID p_data,
                                const BdaChannelTraits& traits) {
    return antennaTunerGetLNB(p_irp, p_request, p_data, traits, Word);
}
template <BdaLNBWord Word>
NTSTATUS antennaTunerSetLNBWord(PIRP p_irp, PKSIDENTIFIER p_request, PVOID p_data,
                                const BdaChannelTraits& traits) {
    return antennaTunerSetLNB(p_irp, p_request, p_data, traits, Word);
}

BdaHandlerBody antennaGetDiseqCProperty;
BdaHandlerBody antennaPutDiseqCProperty;
BdaHandlerBody antennaTunerSetDiSEqCMessage;

// The satellite records of KSPROPSETID_TunerExtension and the Viterbi code
// rate: records of a fixed size that the driver never interprets.
enum BdaSatelliteRecord : ULONG {
    BDA_SAT_INIT_DISEQC,
    BDA_SAT_GET_CHANNEL_CHANGE,
    BDA_SAT_SET_CHANNEL_CHANGE,
    BDA_SAT_DEMOD_INFO,
    BDA_SAT_EFFECTIVE_FREQUENCY,
    BDA_SAT_LOCK_STATUS,
    BDA_SAT_ERROR_CONTROL,
    BDA_SAT_CHANNEL_INFO,
    BDA_SAT_NBC_PARAMS,
    BDA_SAT_VITERBI_CODE_RATE,
    BDA_SAT_RECORD_COUNT
};

NTSTATUS bdaSatelliteRecord(PIRP p_irp, PKSIDENTIFIER p_request, PVOID p_data,
                            const BdaChannelTraits& traits, BdaSatelliteRecord record);
template <BdaSatelliteRecord Record>
NTSTATUS bdaSatelliteRecordBody(PIRP p_irp, PKSIDENTIFIER p_request, PVOID p_data,
                                const BdaChannelTraits& traits) {
    return bdaSatelliteRecord(p_irp, p_request, p_data, traits, Record);
}

template <ULONG Ch>
struct AntennaPinSatelliteHandlers {
    static constexpr PFNKSHANDLER tunerGetLNBLowOscillator =
        bdaChannelHandler<Ch, antennaTunerGetLNBWord<BDA_LNB_LOW_OSCILLATOR>>;
    static constexpr PFNKSHANDLER tunerSetLNBLowOscillator =
        bdaChannelHandler<Ch, antennaTunerSetLNBWord<BDA_LNB_LOW_OSCILLATOR>>;
    static constexpr PFNKSHANDLER tunerGetLNBHighOscillator =
        bdaChannelHandler<Ch, antennaTunerGetLNBWord<BDA_LNB_HIGH_OSCILLATOR>>;
    static constexpr PFNKSHANDLER tunerSetLNBHighOscillator =
        bdaChannelHandler<Ch, antennaTunerSetLNBWord<BDA_LNB_HIGH_OSCILLATOR>>;
    static constexpr PFNKSHANDLER tunerGetLNBSwitchFrequency =
        bdaChannelHandler<Ch, antennaTunerGetLNBWord<BDA_LNB_SWITCH_FREQUENCY>>;
    static constexpr PFNKSHANDLER tunerSetLNBSwitchFrequency =
        bdaChannelHandler<Ch, antennaTunerSetLNBWord<BDA_LNB_SWITCH_FREQUENCY>>;
    static constexpr PFNKSHANDLER GetDiseqCProperty =
        bdaChannelHandler<Ch, antennaGetDiseqCProperty>;
    static constexpr PFNKSHANDLER PutDiseqCProperty =
        bdaChannelHandler<Ch, antennaPutDiseqCProperty>;
    static constexpr PFNKSHANDLER tunerSetDiSEqCMessage =
        bdaChannelHandler<Ch, antennaTunerSetDiSEqCMessage>;
    static constexpr PFNKSHANDLER tunerInitDiSEqC =
        bdaChannelHandler<Ch, bdaSatelliteRecordBody<BDA_SAT_INIT_DISEQC>>;
    static constexpr PFNKSHANDLER tunerGetSatChannelChange =
        bdaChannelHandler<Ch, bdaSatelliteRecordBody<BDA_SAT_GET_CHANNEL_CHANGE>>;
    static constexpr PFNKSHANDLER tunerSetSatChannelChange =
        bdaChannelHandler<Ch, bdaSatelliteRecordBody<BDA_SAT_SET_CHANNEL_CHANGE>>;
    static constexpr PFNKSHANDLER tunerGetSatDemodInfo =
        bdaChannelHandler<Ch, bdaSatelliteRecordBody<BDA_SAT_DEMOD_INFO>>;
    static constexpr PFNKSHANDLER tunerGetSatEffectiveFrequency =
        bdaChannelHandler<Ch, bdaSatelliteRecordBody<BDA_SAT_EFFECTIVE_FREQUENCY>>;
    static constexpr PFNKSHANDLER tunerGetSatLockStatus =
        bdaChannelHandler<Ch, bdaSatelliteRecordBody<BDA_SAT_LOCK_STATUS>>;
    static constexpr PFNKSHANDLER tunerSetSatErrorControl =
        bdaChannelHandler<Ch, bdaSatelliteRecordBody<BDA_SAT_ERROR_CONTROL>>;
    static constexpr PFNKSHANDLER tunerGetSatChannelInfo =
        bdaChannelHandler<Ch, bdaSatelliteRecordBody<BDA_SAT_CHANNEL_INFO>>;
    static constexpr PFNKSHANDLER tunerSetNBCParams =
        bdaChannelHandler<Ch, bdaSatelliteRecordBody<BDA_SAT_NBC_PARAMS>>;
};

template <ULONG Ch>
struct TransportPinSatelliteHandlers {
    static constexpr PFNKSHANDLER demodGetViterbiCodeRate =
        bdaChannelHandler<Ch, bdaSatelliteRecordBody<BDA_SAT_VITERBI_CODE_RATE>>;
};

template <ULONG Ch>
struct FilterSatelliteHandlers {};
