// The forwarding handlers of KSPROPSETID_TunerExtension, static members of
// the filter's copies, which hand a record to the channel's tuner-demod
// object. How a handler is added: see bda_signal.h. Bodies in
// demodfilter_private.cpp.
#pragma once

#include "bda_channel.h"

// The eleven forwarded requests, each with its tuner-demod operation.
enum BdaForwardedRequest : ULONG {
    BDA_FORWARD_GET_SNRBER,
    BDA_FORWARD_GET_BLIND_SCAN,
    BDA_FORWARD_SET_BLIND_SCAN,
    BDA_FORWARD_GET_MEDIA_INFO,
    BDA_FORWARD_GET_STREAM_TYPE,
    BDA_FORWARD_SET_STREAM_TYPE,
    BDA_FORWARD_SET_INPUT_STREAM_ID,
    BDA_FORWARD_GET_PLP_NUMBER,
    BDA_FORWARD_SET_PLP_NUMBER,
    BDA_FORWARD_SET_GOLD_CODE,
    BDA_FORWARD_SET_MODCODES,
    BDA_FORWARD_COUNT
};

NTSTATUS filterForward(PIRP pIrp, PKSIDENTIFIER p_ks_property, PVOID pData,
                       const BdaChannelTraits& traits, BdaForwardedRequest request);
template <BdaForwardedRequest Request>
NTSTATUS filterForwardBody(PIRP pIrp, PKSIDENTIFIER p_ks_property, PVOID pData,
                           const BdaChannelTraits& traits) {
    return filterForward(pIrp, p_ks_property, pData, traits, Request);
}

template <ULONG Ch>
struct AntennaPinPrivateHandlers {};

template <ULONG Ch>
struct TransportPinPrivateHandlers {};

template <ULONG Ch>
struct FilterPrivateHandlers {
    static constexpr PFNKSHANDLER Static_GetSNRBER =
        bdaChannelHandler<Ch, filterForwardBody<BDA_FORWARD_GET_SNRBER>>;
    static constexpr PFNKSHANDLER Static_GetBlindScan =
        bdaChannelHandler<Ch, filterForwardBody<BDA_FORWARD_GET_BLIND_SCAN>>;
    static constexpr PFNKSHANDLER Static_SetBlindScan =
        bdaChannelHandler<Ch, filterForwardBody<BDA_FORWARD_SET_BLIND_SCAN>>;
    static constexpr PFNKSHANDLER Static_GetMediaInfo =
        bdaChannelHandler<Ch, filterForwardBody<BDA_FORWARD_GET_MEDIA_INFO>>;
    static constexpr PFNKSHANDLER Static_GetStreamType =
        bdaChannelHandler<Ch, filterForwardBody<BDA_FORWARD_GET_STREAM_TYPE>>;
    static constexpr PFNKSHANDLER Static_SetStreamType =
        bdaChannelHandler<Ch, filterForwardBody<BDA_FORWARD_SET_STREAM_TYPE>>;
    static constexpr PFNKSHANDLER Static_SetInputStreamID =
        bdaChannelHandler<Ch, filterForwardBody<BDA_FORWARD_SET_INPUT_STREAM_ID>>;
    static constexpr PFNKSHANDLER Static_GetVQXPLPNumber =
        bdaChannelHandler<Ch, filterForwardBody<BDA_FORWARD_GET_PLP_NUMBER>>;
    static constexpr PFNKSHANDLER Static_SetVQXPLPNumber =
        bdaChannelHandler<Ch, filterForwardBody<BDA_FORWARD_SET_PLP_NUMBER>>;
    static constexpr PFNKSHANDLER Static_SetVQXGoldCode =
        bdaChannelHandler<Ch, filterForwardBody<BDA_FORWARD_SET_GOLD_CODE>>;
    static constexpr PFNKSHANDLER Static_SetMODCODES =
        bdaChannelHandler<Ch, filterForwardBody<BDA_FORWARD_SET_MODCODES>>;
};

// The lengths of a property request as the IRP's stack location gives them:
// the request holds `requestBytes` and the data buffer `dataBytes`.
inline BOOLEAN bdaRequestHolds(PIRP irp, PVOID data, ULONG requestBytes, ULONG dataBytes) {
    PIO_STACK_LOCATION stack = irp != NULL ? IoGetCurrentIrpStackLocation(irp) : NULL;
    if (stack == NULL) return FALSE;
    if (dataBytes > 0 && data == NULL) return FALSE;
    return stack->Parameters.DeviceIoControl.InputBufferLength >= requestBytes &&
           stack->Parameters.DeviceIoControl.OutputBufferLength >= dataBytes;
}

// Zeroes the whole data buffer of a get, which returns as many bytes as it
// has unless the handler says otherwise.
inline void bdaClearData(PIRP irp, PVOID data) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack != NULL && data != NULL)
        RtlZeroMemory(data, stack->Parameters.DeviceIoControl.OutputBufferLength);
}
