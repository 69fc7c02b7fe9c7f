// The antenna input pin (pin 0) of a channel's BDA tuner filter. Its state
// changes drive the channel's resources: STOP to ACQUIRE takes the channel
// (or tunes it when the instance holds it already), every return to STOP
// releases it, and each transition first tells the filter the state the
// pin had before it. The node property handlers reached through this pin
// are static members of the copies (handler records of the concerns).
//
// Eight copies: CAntennaPin (A), CAntennaPin_B .. CAntennaPin_H, thin
// classes over one body.
#pragma once

#include <kstub/bdamedia.h>
#include <kstub/ks.h>

#include "bda_access.h"
#include "bda_channel.h"
#include "bda_private.h"
#include "bda_satellite.h"
#include "bda_signal.h"
#include "bda_tuning.h"

class CFilterBody;

// What both kinds of pin object begin with: the filter instance (not owned).
struct BdaPinObject {
    CFilterBody* filter;

    // Makes `object` (NULL: its allocation failed) the pin's context, bound
    // to the filter instance the pin is created on.
    static NTSTATUS attach(PKSPIN p_ks_pin, PIRP p_irp, BdaPinObject* object, const char* source);
    // The pin's context, taken off the pin; NULL when it has none.
    static BdaPinObject* detach(PKSPIN p_ks_pin);
    // A data intersection for a pin whose format is the caller's range of
    // `size` bytes.
    static NTSTATUS intersect(ULONG size, PIRP p_irp, PKSP_PIN p_pin, PKSDATARANGE p_caller_range,
                              ULONG buffer_size, PVOID p_data, PULONG p_data_size,
                              const char* source);
};

class CAntennaPinBody : public BdaPinObject {
public:
    // After `filter`: the state the pin reached by its last transition.
    LONG pinState;

    // The filter instance of either kind of pin object.
    static CFilterBody* getFilter(PVOID p_pin) { return static_cast<BdaPinObject*>(p_pin)->filter; }
    static void setFilter(PVOID p_pin, CFilterBody* p_filter) {
        static_cast<BdaPinObject*>(p_pin)->filter = p_filter;
    }
    // The instance of a property request on a pin, or NULL.
    static CFilterBody* filterOfIrp(PIRP p_irp);

    // Bodies of the KS entry points of every copy.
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

// The KS entry points of copy Ch of a pin over its body.
template <class Body, ULONG Ch>
struct BdaPinDispatch {
    static NTSTATUS pinCreate(PKSPIN p_ks_pin, PIRP p_irp) {
        return Body::pinCreateFor(p_ks_pin, p_irp, bdaChannelTraits(Ch));
    }
    static NTSTATUS pinClose(PKSPIN p_ks_pin, PIRP p_irp) {
        return Body::pinCloseFor(p_ks_pin, p_irp, bdaChannelTraits(Ch));
    }
    static NTSTATUS intersectDataFormat(PVOID context, PIRP p_irp, PKSP_PIN p_pin,
                                        PKSDATARANGE p_caller_range,
                                        PKSDATARANGE p_descriptor_range, ULONG buffer_size,
                                        PVOID p_data, PULONG p_data_size) {
        return Body::intersectDataFormatFor(context, p_irp, p_pin, p_caller_range,
                                            p_descriptor_range, buffer_size, p_data, p_data_size,
                                            bdaChannelTraits(Ch));
    }
    static NTSTATUS pinSetDeviceState(PKSPIN p_ks_pin, KSSTATE to_state, KSSTATE from_state) {
        return Body::pinSetDeviceStateFor(p_ks_pin, to_state, from_state, bdaChannelTraits(Ch));
    }
};

template <ULONG Ch>
class CAntennaPinT : public CAntennaPinBody,
                     public BdaPinDispatch<CAntennaPinBody, Ch>,
                     public AntennaPinSignalHandlers<Ch>,
                     public AntennaPinTuningHandlers<Ch>,
                     public AntennaPinSatelliteHandlers<Ch>,
                     public AntennaPinPrivateHandlers<Ch>,
                     public AntennaPinAccessHandlers<Ch> {};

// Each copy is instantiated in its own file (antennapin.cpp,
// antennapin_b.cpp .. antennapin_h.cpp).
typedef CAntennaPinT<1> CAntennaPin;
typedef CAntennaPinT<2> CAntennaPin_B;
typedef CAntennaPinT<3> CAntennaPin_C;
typedef CAntennaPinT<4> CAntennaPin_D;
typedef CAntennaPinT<5> CAntennaPin_E;
typedef CAntennaPinT<6> CAntennaPin_F;
typedef CAntennaPinT<7> CAntennaPin_G;
typedef CAntennaPinT<8> CAntennaPin_H;
