// Signal statistics of the BDA tuner filter: the handlers of
// KSPROPSETID_BdaSignalStats on both nodes and of the frequency offset of
// KSPROPSETID_DemodExtension, per channel copy. One body serves every item
// and copy; the channel's item tables (bda_tables.h) name the handlers as
// CAntennaPinT<Ch>::tunerGetSignalStrength and so on.
#pragma once

#include "bda_channel.h"

enum SignalItem : ULONG {
    SIGNAL_STRENGTH,
    SIGNAL_QUALITY,
    SIGNAL_PRESENT,
    SIGNAL_LOCKED,
    SIGNAL_FREQUENCY_OFFSET,
    SIGNAL_ITEM_COUNT
};

NTSTATUS bdaSignalGet(PIRP p_irp, PKSIDENTIFIER p_ks_property, PVOID p_data,
                      const BdaChannelTraits& traits, SignalItem item);

template <SignalItem S>
NTSTATUS bdaSignalGetBody(PIRP irp, PKSIDENTIFIER request, PVOID data,
                          const BdaChannelTraits& traits) {
    return bdaSignalGet(irp, request, data, traits, S);
}

template <ULONG Ch, SignalItem S>
constexpr PFNKSHANDLER signalGetHandler = bdaChannelHandler<Ch, bdaSignalGetBody<S>>;

template <ULONG Ch>
struct AntennaPinSignalHandlers {
    static constexpr PFNKSHANDLER tunerGetSignalStrength = signalGetHandler<Ch, SIGNAL_STRENGTH>;
    static constexpr PFNKSHANDLER tunerGetSignalPresent = signalGetHandler<Ch, SIGNAL_PRESENT>;
};

template <ULONG Ch>
struct TransportPinSignalHandlers {
    static constexpr PFNKSHANDLER demodGetSignalQuality = signalGetHandler<Ch, SIGNAL_QUALITY>;
    static constexpr PFNKSHANDLER demodGetSignalLocked = signalGetHandler<Ch, SIGNAL_LOCKED>;
    static constexpr PFNKSHANDLER demodGetFrequencyOffset =
        signalGetHandler<Ch, SIGNAL_FREQUENCY_OFFSET>;
};

template <ULONG Ch>
struct FilterSignalHandlers {};
