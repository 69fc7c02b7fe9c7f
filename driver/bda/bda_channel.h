// What the eight copies of the BDA tuner filter's classes differ in: one
// traits record per channel (1..8, copies A..H). Every body takes its copy's
// record; the copies are thin classes that hand it over.
#pragma once

#include <kstub/ks.h>

#include "core/device.h"

class BDATuner;

struct BdaChannelTraits {
    ULONG channel;  // 1..8
    char letter;    // 'A'..'H'
    // Class names as the copies print them.
    const char* filterName;
    const char* antennaPinName;
    const char* transportPinName;
    // Source names as the copies' assertions report them.
    const char* filterSource;
    const char* antennaPinSource;
    const char* transportPinSource;
    // The channel's coordinator as the Device holds it.
    BDATuner* (Device::*getBDATuner)();
    // Channel A alone carries the SPI flash properties.
    BOOLEAN hasFlash;
};

constexpr BdaChannelTraits kBdaChannelTraits[BDA_TUNER_COUNT] = {
    {1, 'A', "CFilter", "CAntennaPin", "CTransportPin", "demodfilter", "antennapin", "transportpin",
     &Device::getBDATuner1, TRUE},
    {2, 'B', "CFilter_B", "CAntennaPin_B", "CTransportPin_B", "demodfilter_b", "antennapin_b",
     "transportpin_b", &Device::getBDATuner2, FALSE},
    {3, 'C', "CFilter_C", "CAntennaPin_C", "CTransportPin_C", "demodfilter_c", "antennapin_c",
     "transportpin_c", &Device::getBDATuner3, FALSE},
    {4, 'D', "CFilter_D", "CAntennaPin_D", "CTransportPin_D", "demodfilter_d", "antennapin_d",
     "transportpin_d", &Device::getBDATuner4, FALSE},
    {5, 'E', "CFilter_E", "CAntennaPin_E", "CTransportPin_E", "demodfilter_e", "antennapin_e",
     "transportpin_e", &Device::getBDATuner5, FALSE},
    {6, 'F', "CFilter_F", "CAntennaPin_F", "CTransportPin_F", "demodfilter_f", "antennapin_f",
     "transportpin_f", &Device::getBDATuner6, FALSE},
    {7, 'G', "CFilter_G", "CAntennaPin_G", "CTransportPin_G", "demodfilter_g", "antennapin_g",
     "transportpin_g", &Device::getBDATuner7, FALSE},
    {8, 'H', "CFilter_H", "CAntennaPin_H", "CTransportPin_H", "demodfilter_h", "antennapin_h",
     "transportpin_h", &Device::getBDATuner8, FALSE},
};

// Channel 1..8; any other number takes channel 1's record.
constexpr const BdaChannelTraits& bdaChannelTraits(ULONG channel) {
    return kBdaChannelTraits[channel >= 1 && channel <= BDA_TUNER_COUNT ? channel - 1 : 0];
}

// An assertion that names the copy's own source.
#define BDA_ASSERT(source, exp) \
    ((!(exp)) ? (RtlAssert((PVOID) #exp, (PVOID)(source), __LINE__, NULL), FALSE) : TRUE)

// A property or method handler body shared by the eight copies; the copy's
// handler hands it the copy's traits.
typedef NTSTATUS BdaHandlerBody(PIRP irp, PKSIDENTIFIER request, PVOID data,
                                const BdaChannelTraits& traits);

// Channel Ch's handler over a shared body:
//   static constexpr PFNKSHANDLER tunerGetFrequency =
//       bdaChannelHandler<Ch, antennaTunerGetFrequency>;
template <ULONG Ch, BdaHandlerBody* Body>
NTSTATUS bdaChannelHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return Body(irp, request, data, bdaChannelTraits(Ch));
}
