// The satellite and DiSEqC property handlers of every copy. The request and
// data lengths come from the IRP's stack location and are checked before a
// handler traces, validates or reads a byte of them; a get that succeeds
// returns no byte the driver did not write.
#include "bda_satellite.h"

#include <kstub/bdasup.h>

#include "antennapin.h"
#include "bda_private.h"
#include "core/debug.h"
#include "demodfilter.h"

// A trace that carries its own line end, or none.
#define TRACE_INFO_RAW(format, ...)                                       \
    do {                                                                  \
        if (traceBegin(1, TRACE_PREFIX)) DbgPrint(format, ##__VA_ARGS__); \
    } while (0)

namespace {

// After the KSPROPERTY header, where a KSP_NODE keeps its node id.
constexpr ULONG DISEQC_MESSAGE_OFFSET = sizeof(KSPROPERTY);
constexpr ULONG DISEQC_MESSAGE_SIZE = 188;

// Node validation, then the filter instance of the pin the request came
// through.
NTSTATUS pinFilter(PIRP p_irp, PKSIDENTIFIER p_request, CFilterBody** p_filter) {
    if (KsGetPinFromIrp(p_irp) == NULL) return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS status = BdaValidateNodeProperty(p_irp, p_request);
    if (!NT_SUCCESS(status)) return status;
    *p_filter = CAntennaPinBody::filterOfIrp(p_irp);
    return *p_filter != NULL ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
}

// A 32-bit value of the data buffer, which need not be aligned.
ULONG valueOf(PVOID p_data) {
    ULONG value;
    RtlCopyMemory(&value, p_data, sizeof value);
    return value;
}

struct LNBRow {
    const char* getHandler;
    const char* setHandler;
    NTSTATUS (CFilterBody::*get)(PULONG);
    NTSTATUS (CFilterBody::*put)(ULONG);
};

const LNBRow kLNBRows[] = {
    {"tunerGetLNBLowOscillator", "tunerSetLNBLowOscillator", &CFilterBody::getLNBLowOscillator,
     &CFilterBody::putLNBLowOscillator},
    {"tunerGetLNBHighOscillator", "tunerSetLNBHighOscillator", &CFilterBody::getLNBHighOscillator,
     &CFilterBody::putLNBHighOscillator},
    {"tunerGetLNBSwitchFrequency", "tunerSetLNBSwitchFrequency",
     &CFilterBody::getLNBSwitchFrequency, &CFilterBody::putLNBSwitchFrequency},
};

struct RecordRow {
    const char* handler;  // after the antenna pin's class; NULL: no trace
    ULONG size;
    BOOLEAN transportPin;
    BOOLEAN get;
    NTSTATUS (CFilterBody::*method)(PVOID);
    // What copies B to H call instead; NULL: the same.
    NTSTATUS (CFilterBody::*otherCopies)(PVOID);
};

const RecordRow kRecordRows[BDA_SAT_RECORD_COUNT] = {
    {"tunerInitDiSEqC", 16, FALSE, FALSE, &CFilterBody::initDiSEqC, NULL},
    {"tunerGetSatChannelChange", 48, FALSE, TRUE, &CFilterBody::getChannelChange, NULL},
    {"tunerSetSatChannelChange", 48, FALSE, FALSE, &CFilterBody::putChannelChange, NULL},
    {"tunerGetSatDemodInfo", 24, FALSE, TRUE, &CFilterBody::getDemodInfo, NULL},
    {"tunerGetSatEffectiveFrequency", 4, FALSE, TRUE, &CFilterBody::getEffectiveFrequency, NULL},
    // Channel A reads the lock status with its trace, the others without.
    {"tunerGetSatLockStatus", 28, FALSE, TRUE, &CFilterBody::getLockStatus,
     &CFilterBody::getSatLockStatus},
    {"tunerSetSatErrorControl", 12, FALSE, FALSE, &CFilterBody::setErrorControl, NULL},
    // The others answer the channel information with the lock status.
    {"tunerGetSatChannelInfo", 28, FALSE, TRUE, &CFilterBody::getChannelInfo,
     &CFilterBody::getLockStatus},
    {"tunerSetNBCParams", 20, FALSE, FALSE, &CFilterBody::initNBCParams, NULL},
    // On the demodulator node, through the transport pin.
    {NULL, 4, TRUE, TRUE, &CFilterBody::getViterbiCodeRate, NULL},
};

}  // namespace

NTSTATUS antennaTunerGetLNB(PIRP p_irp, PKSIDENTIFIER p_ks_property, PVOID p_data,
                            const BdaChannelTraits& traits, BdaLNBWord word) {
    if (!bdaRequestHolds(p_irp, p_data, sizeof(KSP_NODE), sizeof(ULONG)))
        return STATUS_BUFFER_TOO_SMALL;
    const LNBRow& row = kLNBRows[word];
    TRACE_INFO("%s::%s", traits.antennaPinName, row.getHandler);
    BDA_ASSERT(traits.antennaPinSource, p_irp);
    BDA_ASSERT(traits.antennaPinSource, p_ks_property);
    CFilterBody* p_filter = NULL;
    NTSTATUS status = pinFilter(p_irp, p_ks_property, &p_filter);
    if (!NT_SUCCESS(status)) return status;
    ULONG value = 0;
    status = (p_filter->*row.get)(&value);
    if (NT_SUCCESS(status)) {
        bdaClearData(p_irp, p_data);
        RtlCopyMemory(p_data, &value, sizeof value);
    }
    return status;
}

NTSTATUS antennaTunerSetLNB(PIRP p_irp, PKSIDENTIFIER p_request, PVOID p_data,
                            const BdaChannelTraits& traits, BdaLNBWord word) {
    if (!bdaRequestHolds(p_irp, p_data, sizeof(KSP_NODE), sizeof(ULONG)))
        return STATUS_BUFFER_TOO_SMALL;
    const LNBRow& row = kLNBRows[word];
    TRACE_INFO("%s::%s", traits.antennaPinName, row.setHandler);
    CFilterBody* p_filter = NULL;
    NTSTATUS status = pinFilter(p_irp, p_request, &p_filter);
    if (!NT_SUCCESS(status)) return status;
    return (p_filter->*row.put)(valueOf(p_data));
}

// The DiSEqC settings: every id 0 to 5 answers, for every tuner type, and
// nothing is kept.
NTSTATUS antennaGetDiseqCProperty(PIRP pIrp, PKSIDENTIFIER pKSProperty, PVOID pulProperty,
                                  const BdaChannelTraits& traits) {
    if (!bdaRequestHolds(pIrp, pulProperty, sizeof(KSP_NODE), sizeof(ULONG)))
        return STATUS_BUFFER_TOO_SMALL;
    BDA_ASSERT(traits.antennaPinSource, pIrp);
    BDA_ASSERT(traits.antennaPinSource, pKSProperty);
    CFilterBody* pFilter = NULL;
    NTSTATUS status = pinFilter(pIrp, pKSProperty, &pFilter);
    if (!NT_SUCCESS(status)) return status;
    if (pKSProperty->Id > KSPROPERTY_BDA_DISEQC_RESPONSE) return STATUS_INVALID_PARAMETER;
    // Nothing to report: the value reads as zero.
    bdaClearData(pIrp, pulProperty);
    return STATUS_SUCCESS;
}

NTSTATUS antennaPutDiseqCProperty(PIRP pIrp, PKSIDENTIFIER pKSProperty, PVOID pulProperty,
                                  const BdaChannelTraits& traits) {
    if (!bdaRequestHolds(pIrp, pulProperty, sizeof(KSP_NODE), sizeof(ULONG)))
        return STATUS_BUFFER_TOO_SMALL;
    ULONG value = valueOf(pulProperty);
    TRACE_INFO_RAW("PutDiseqCProperty ------------ %d :\n", value);
    BDA_ASSERT(traits.antennaPinSource, pIrp);
    BDA_ASSERT(traits.antennaPinSource, pKSProperty);
    CFilterBody* pFilter = NULL;
    NTSTATUS status = pinFilter(pIrp, pKSProperty, &pFilter);
    if (!NT_SUCCESS(status)) return status;
    switch (pKSProperty->Id) {
        case KSPROPERTY_BDA_DISEQC_ENABLE:
            TRACE_INFO_RAW("@@PutDiseqCProperty KSPROPERTY_BDA_DISEQC_ENABLE %d", value);
            return pFilter->putDiSEqCSetting(value);
        case KSPROPERTY_BDA_DISEQC_LNB_SOURCE:
            status = pFilter->putDiSEqCSetting(value);
            TRACE_INFO_RAW("@@PutDiseqCProperty KSPROPERTY_BDA_DISEQC_LNB_SOURCE %d", value);
            return status;
        case KSPROPERTY_BDA_DISEQC_USETONEBURST:
        case KSPROPERTY_BDA_DISEQC_REPEATS:
        case KSPROPERTY_BDA_DISEQC_SEND:
        case KSPROPERTY_BDA_DISEQC_RESPONSE:
            return STATUS_SUCCESS;
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

// A get that hands the message of the request back in the data buffer,
// whatever the filter answered.
NTSTATUS antennaTunerSetDiSEqCMessage(PIRP p_irp, PKSIDENTIFIER p_request, PVOID p_diseqc_message,
                                      const BdaChannelTraits& traits) {
    if (!bdaRequestHolds(p_irp, p_diseqc_message, DISEQC_MESSAGE_OFFSET + DISEQC_MESSAGE_SIZE,
                         DISEQC_MESSAGE_SIZE))
        return STATUS_BUFFER_TOO_SMALL;
    TRACE_INFO("%s::tunerSetDiSEqCMessage", traits.antennaPinName);
    BDA_ASSERT(traits.antennaPinSource, p_irp);
    BDA_ASSERT(traits.antennaPinSource, p_request);
    CFilterBody* p_filter = NULL;
    NTSTATUS status = pinFilter(p_irp, p_request, &p_filter);
    if (!NT_SUCCESS(status)) return status;
    PUCHAR message = reinterpret_cast<PUCHAR>(p_request) + DISEQC_MESSAGE_OFFSET;
    status = p_filter->putDiSEqCMessage(message);
    bdaClearData(p_irp, p_diseqc_message);
    RtlCopyMemory(p_diseqc_message, message, DISEQC_MESSAGE_SIZE);
    return status;
}

NTSTATUS bdaSatelliteRecord(PIRP p_irp, PKSIDENTIFIER p_request, PVOID p_data,
                            const BdaChannelTraits& traits, BdaSatelliteRecord record) {
    const RecordRow& row = kRecordRows[record];
    if (!bdaRequestHolds(p_irp, p_data, sizeof(KSP_NODE), row.size)) return STATUS_BUFFER_TOO_SMALL;
    if (row.handler != NULL) TRACE_INFO("%s::%s", traits.antennaPinName, row.handler);
    const char* source = row.transportPin ? traits.transportPinSource : traits.antennaPinSource;
    BDA_ASSERT(source, p_irp);
    BDA_ASSERT(source, p_request);
    CFilterBody* p_filter = NULL;
    NTSTATUS status = pinFilter(p_irp, p_request, &p_filter);
    if (!NT_SUCCESS(status)) return status;
    NTSTATUS(CFilterBody::*method)
    (PVOID) = traits.channel == 1 || row.otherCopies == NULL ? row.method : row.otherCopies;
    status = (p_filter->*method)(p_data);
    // Nothing fills these records: a get that succeeds returns zeros.
    if (NT_SUCCESS(status) && row.get) bdaClearData(p_irp, p_data);
    return status;
}
