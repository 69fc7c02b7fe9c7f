// Signal statistics of the BDA tuner filter: the handlers of
// KSPROPSETID_BdaSignalStats on both nodes and of the frequency offset of
// KSPROPSETID_DemodExtension, per channel copy.
//
// A handler is a static member of the copy's pin or filter class through
// these records; the channel's item tables (bda_tables.h) name it as
// CAntennaPinT<Ch>::tunerGetSignalStrength and so on. NULL: the item is
// listed without a handler. To give an item its handler, replace its NULL
// here by a handler of the copy, e.g.
//     static constexpr PFNKSHANDLER tunerGetSignalStrength =
//         bdaChannelHandler<Ch, antennaTunerGetSignalStrength>;
// with the body (a BdaHandlerBody) declared here and defined in a file of
// this concern.
#pragma once

#include "bda_channel.h"

template <ULONG Ch>
struct AntennaPinSignalHandlers {
    static constexpr PFNKSHANDLER tunerGetSignalStrength = NULL;
    static constexpr PFNKSHANDLER tunerGetSignalPresent = NULL;
};

template <ULONG Ch>
struct TransportPinSignalHandlers {
    static constexpr PFNKSHANDLER demodGetSignalQuality = NULL;
    static constexpr PFNKSHANDLER demodGetSignalLocked = NULL;
    static constexpr PFNKSHANDLER demodGetFrequencyOffset = NULL;
};

template <ULONG Ch>
struct FilterSignalHandlers {};
