// The transport output pin (pin 1) of a channel's BDA tuner filter, joined
// to the channel's capture filter by the channel's transport medium. It
// keeps no state; the node property handlers reached through it are static
// members of the copies (handler records of the concerns).
//
// Eight copies: CTransportPin (A), CTransportPin_B .. CTransportPin_H, thin
// classes over one body.
#pragma once

#include <kstub/ks.h>

#include "antennapin.h"

class CTransportPinBody : public BdaPinObject {
public:
    static NTSTATUS pinCreateFor(PKSPIN p_ks_pin, PIRP p_irp, const BdaChannelTraits& traits);
    static NTSTATUS pinCloseFor(PKSPIN p_ks_pin, PIRP p_irp, const BdaChannelTraits& traits);
    static NTSTATUS intersectDataFormatFor(PVOID context, PIRP p_irp, PKSP_PIN p_pin,
                                           PKSDATARANGE p_caller_range,
                                           PKSDATARANGE p_descriptor_range, ULONG buffer_size,
                                           PVOID p_data, PULONG p_data_size,
                                           const BdaChannelTraits& traits);
    static NTSTATUS pinSetDeviceStateFor(PKSPIN p_ks_pin, KSSTATE to_state, KSSTATE from_state,
                                         const BdaChannelTraits& traits);
};

template <ULONG Ch>
class CTransportPinT : public CTransportPinBody,
                       public BdaPinDispatch<CTransportPinBody, Ch>,
                       public TransportPinSignalHandlers<Ch>,
                       public TransportPinTuningHandlers<Ch>,
                       public TransportPinSatelliteHandlers<Ch>,
                       public TransportPinPrivateHandlers<Ch>,
                       public TransportPinAccessHandlers<Ch> {};

// Each copy is instantiated in its own file (transportpin.cpp,
// transportpin_b.cpp .. transportpin_h.cpp).
typedef CTransportPinT<1> CTransportPin;
typedef CTransportPinT<2> CTransportPin_B;
typedef CTransportPinT<3> CTransportPin_C;
typedef CTransportPinT<4> CTransportPin_D;
typedef CTransportPinT<5> CTransportPin_E;
typedef CTransportPinT<6> CTransportPin_F;
typedef CTransportPinT<7> CTransportPin_G;
typedef CTransportPinT<8> CTransportPin_H;
