// The forwarding handlers of KSPROPSETID_TunerExtension: a record handed to
// the channel's tuner-demod object as it stands, in any pin state and
// outside the change protocol. The item tables check no data length for
// them, so each checks its own before the operation is called; a get
// returns its record zeroed where the operation wrote nothing.
#include "bda_private.h"
#include "demodfilter.h"

namespace {

struct ForwardRow {
    const char* name;     // after the filter's class
    const char* failure;  // as it stands
    BOOLEAN get;
    // A get: the bytes it returns; a set: the bytes its operation reads.
    ULONG size;
    LONG (CTunerDemodType::*operation)(PVOID);
};

const ForwardRow kForwardRows[BDA_FORWARD_COUNT] = {
    {"Static_GetSNRBER", " Static_GetSNRBER Get error! ", TRUE, 12, &CTunerDemodType::GetSNRBER},
    {"Static_GetBlindScan", " Static_GetBlindScan Get error! ", TRUE, 4008,
     &CTunerDemodType::GetBlindScan},
    {"Static_SetBlindScan", " Static_SetBlindScan set error! ", FALSE, 0,
     &CTunerDemodType::SetBlindScan},
    {"Static_GetMediaInfo", " Static_GetMediaInfo set error! ", TRUE, 72,
     &CTunerDemodType::GetMediaInfo},
    {"Static_GetStreamType", " Static_GetStreamType set error! ", TRUE, 2,
     &CTunerDemodType::GetStreamType},
    {"Static_SetStreamType", " Static_SetStreamType set error! ", FALSE, 0,
     &CTunerDemodType::SetStreamType},
    {"Static_SetInputStreamID", " Static_SetInputStreamID set error! ", FALSE, 0,
     &CTunerDemodType::SetInputStreamID},
    {"Static_GetVQXPLPNumber", " Static_GetVQXPLPNumber set error! ", TRUE, sizeof(TunerExtPLPInfo),
     &CTunerDemodType::GetVQXPLPNumber},
    // The PLP the next tunes select, its first byte.
    {"Static_SetVQXPLPNumber", " Static_SetVQXPLPNumber set error! ", FALSE, 1,
     &CTunerDemodType::SetVQXPLPNumber},
    {"Static_SetVQXGoldCode", " Static_SetVQXGoldCode set error! ", FALSE, 0,
     &CTunerDemodType::SetVQXGoldCode},
    {"Static_SetMODCODES", " Static_SetMODCODES set error! ", FALSE, 0,
     &CTunerDemodType::SetMODCODES},
};

}  // namespace

// Their traces are plain prints, at every debug level.
NTSTATUS filterForward(PIRP pIrp, PKSIDENTIFIER p_ks_property, PVOID pData,
                       const BdaChannelTraits& traits, BdaForwardedRequest request) {
    const ForwardRow& row = kForwardRows[request];
    // The forwarders read nothing of the request beyond its header.
    if (!bdaRequestHolds(pIrp, pData, sizeof(KSPROPERTY), row.size)) return STATUS_BUFFER_TOO_SMALL;
    BDA_ASSERT(traits.filterSource, pIrp);
    BDA_ASSERT(traits.filterSource, p_ks_property);
    DbgPrint("%s::%s", traits.filterName, row.name);
    CFilterBody* pFilter = CFilterBody::fromIrp(pIrp);
    if (pFilter == NULL) return STATUS_INVALID_DEVICE_REQUEST;
    CTunerDemodType* p_tuner_demod = pFilter->liveTunerDemod();
    if (p_tuner_demod == NULL) return STATUS_DEVICE_NOT_READY;
    if (row.get) RtlZeroMemory(pData, row.size);
    if (!(p_tuner_demod->*row.operation)(pData)) {
        DbgPrint("%s", row.failure);
        return STATUS_UNSUCCESSFUL;
    }
    if (row.get) pIrp->IoStatus.Information = row.size;
    return STATUS_SUCCESS;
}
