// The tuning block a BDA tuner filter builds and hands to its channel's
// BDATuner: plain 32-bit words and one GUID, copied as a whole.
#pragma once

#include <kstub/wdm.h>

struct TunerResource {
    ULONG frequency;
    ULONG frequencyMultiplier;
    LONG polarisation;
    ULONG range;
    ULONG channelBandwidth;
    ULONG lnbLowBandLOF;
    ULONG lnbHighBandLOF;
    ULONG lnbSwitchFrequency;
    GUID demodulatorNodeType;
    LONG modulationType;
    LONG innerFECMethod;
    LONG innerFECRate;
    ULONG symbolRate;
    LONG spectralInversion;
};
static_assert(sizeof(TunerResource) == 68, "TunerResource is 68 bytes");
static_assert(offsetof(TunerResource, demodulatorNodeType) == 32, "node type at 32");
static_assert(offsetof(TunerResource, spectralInversion) == 64, "spectral inversion at 64");
