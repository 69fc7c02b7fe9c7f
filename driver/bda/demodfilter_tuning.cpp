// The tuning parameters of a filter instance, shared by the eight copies.
// A put marks the instance's changes pending, hands the value at once to
// the channel's tuner-demod object (which keeps it for the next tune,
// whether or not the change is ever committed) and writes it unchanged
// into the pending block; a get answers from the current block, that is
// the value of the last commit.
#include "core/debug.h"
#include "demodfilter.h"

namespace {

typedef void (CTunerDemodType::*TunerDemodSetter)(ULONG value);

// The tuner-demod object's side of a put; NULL: it is not told.
struct TuningParameterRow {
    const char* putFormat;  // class name, value (and the channel's device instance)
    const char* getFormat;  // class name
    // Polarity and spectral inversion answer on a satellite channel only.
    BOOLEAN satelliteOnly;
    TunerDemodSetter push;
    ULONG field;  // offset of the parameter in a TunerResource
    // The put stores what it was given, a fixed value, or nothing.
    enum Store { STORE_VALUE, STORE_FIXED, STORE_NOTHING } store;
    ULONG fixedValue;
    NTSTATUS result;
};

#define TUNING_FIELD(name) ULONG(offsetof(TunerResource, name))

const TuningParameterRow kTuningParameters[TUNING_PARAMETER_COUNT] = {
    // TUNING_FREQUENCY
    {"%s::putTunerFrequency = %ld, device instance = %x\n", "%s::getTunerFrequency\n", FALSE,
     &CTunerDemodType::setFrequency, TUNING_FIELD(frequency), TuningParameterRow::STORE_VALUE, 0,
     STATUS_SUCCESS},
    // TUNING_FREQUENCY_MULTIPLIER
    {"%s::putTunerFrequencyMultiplier = %ld\n", "%s::getTunerFrequencyMultiplier\n", FALSE,
     &CTunerDemodType::setFrequencyMultiplier, TUNING_FIELD(frequencyMultiplier),
     TuningParameterRow::STORE_VALUE, 0, STATUS_SUCCESS},
    // TUNING_CHANNEL_BANDWIDTH
    {"%s::putTunerChannelBandwidth = %ld\n", "%s::getTunerChannelBandwidth\n", FALSE,
     &CTunerDemodType::apiSetBandwidth, TUNING_FIELD(channelBandwidth),
     TuningParameterRow::STORE_VALUE, 0, STATUS_SUCCESS},
    // TUNING_POLARITY: nothing to tell and nothing kept, even on a satellite channel.
    {"%s::putTunerPolarity = %ld\n", "%s::getTunerPolarity\n", TRUE, NULL,
     TUNING_FIELD(polarisation), TuningParameterRow::STORE_NOTHING, 0, STATUS_SUCCESS},
    // TUNING_RANGE
    {"%s::putTunerRange = %ld\n", "%s::getTunerRange\n", FALSE, &CTunerDemodType::apiSetRange,
     TUNING_FIELD(range), TuningParameterRow::STORE_VALUE, 0, STATUS_SUCCESS},
    // TUNING_MODULATION_TYPE
    {"%s::putDemodModulationType =%ld\n", "%s::getDemodModulationType\n", FALSE,
     &CTunerDemodType::apiSetModulationType, TUNING_FIELD(modulationType),
     TuningParameterRow::STORE_VALUE, 0, STATUS_SUCCESS},
    // TUNING_INNER_FEC_METHOD: the demodulator decides; Viterbi is what the
    // block records, and the application is told that its choice is not taken.
    {"%s::putDemodInnerFECMethod = %ld\n", "%s::getDemodInnerFECMethod\n", FALSE, NULL,
     TUNING_FIELD(innerFECMethod), TuningParameterRow::STORE_FIXED, BDA_FEC_VITERBI,
     STATUS_NOT_SUPPORTED},
    // TUNING_INNER_FEC_RATE
    {"%s::putDemodInnerFECRate = %ld\n", "%s::getDemodInnerFECRate\n", FALSE,
     &CTunerDemodType::apiSetInnerFECRate, TUNING_FIELD(innerFECRate),
     TuningParameterRow::STORE_VALUE, 0, STATUS_SUCCESS},
    // TUNING_SYMBOL_RATE
    {"%s::putDemodSymbolRate = %ld\n", "%s::getDemodSymbolRate\n", FALSE,
     &CTunerDemodType::apiSetSymbolRate, TUNING_FIELD(symbolRate), TuningParameterRow::STORE_VALUE,
     0, STATUS_SUCCESS},
    // TUNING_SPECTRAL_INVERSION
    {"%s::putDemodSpectralInversion = %ld\n", "%s::getDemodSpectralInversion\n", TRUE,
     &CTunerDemodType::apiSetSpectralInversion, TUNING_FIELD(spectralInversion),
     TuningParameterRow::STORE_VALUE, 0, STATUS_SUCCESS},
};

#undef TUNING_FIELD

ULONG* fieldOf(TunerResource* block, ULONG offset) {
    return reinterpret_cast<ULONG*>(reinterpret_cast<UCHAR*>(block) + offset);
}

}  // namespace

void CFilterBody::markChangesPending() {
    lockBlocks();
    changesPending = 1;
    unlockBlocks();
}

NTSTATUS CFilterBody::putTuningParameter(TuningParameter parameter, ULONG value) {
    PAGED_CODE();
    const TuningParameterRow& row = kTuningParameters[parameter];
    markChangesPending();
    ULONG instance = 0;
    if (parameter == TUNING_FREQUENCY) bdaTuner->getDeviceInstance(&instance);
    if (traceBegin(1, TRACE_PREFIX)) DbgPrint(row.putFormat, traits->filterName, value, instance);

    if (row.satelliteOnly && !isSatelliteType()) return STATUS_NOT_SUPPORTED;

    NTSTATUS status = row.result;
    if (row.push != NULL) {
        // A retired channel (stopped device, changed tuner type) drives no
        // front end any more: the application hears that its value went
        // nowhere. A satellite channel has no front end to tell.
        CTunerDemodType* p_tuner_demod = liveTunerDemod();
        if (p_tuner_demod != NULL) {
            (p_tuner_demod->*row.push)(value);
        } else if (bdaTuner->isRetired()) {
            status = STATUS_DEVICE_NOT_READY;
        }
    }
    if (row.store != TuningParameterRow::STORE_NOTHING) {
        ULONG stored = row.store == TuningParameterRow::STORE_FIXED ? row.fixedValue : value;
        putPendingField(fieldOf(&pendingResource, row.field), stored);
    }
    return status;
}

NTSTATUS CFilterBody::getTuningParameter(TuningParameter parameter, PULONG value) {
    PAGED_CODE();
    const TuningParameterRow& row = kTuningParameters[parameter];
    if (traceBegin(1, TRACE_PREFIX)) DbgPrint(row.getFormat, traits->filterName);
    if (row.satelliteOnly && !isSatelliteType()) return STATUS_NOT_SUPPORTED;
    if (value == NULL) return STATUS_INVALID_PARAMETER;
    *value = getCurrentField(fieldOf(&currentResource, row.field));
    return STATUS_SUCCESS;
}

// ------------------------------------------------------------------ the named operations

NTSTATUS CFilterBody::putTunerFrequency(ULONG value) {
    return putTuningParameter(TUNING_FREQUENCY, value);
}
NTSTATUS CFilterBody::putTunerFrequencyMultiplier(ULONG value) {
    return putTuningParameter(TUNING_FREQUENCY_MULTIPLIER, value);
}
NTSTATUS CFilterBody::putTunerChannelBandwidth(ULONG value) {
    return putTuningParameter(TUNING_CHANNEL_BANDWIDTH, value);
}
NTSTATUS CFilterBody::putTunerPolarity(LONG value) {
    return putTuningParameter(TUNING_POLARITY, ULONG(value));
}
NTSTATUS CFilterBody::putTunerRange(ULONG value) {
    return putTuningParameter(TUNING_RANGE, value);
}
NTSTATUS CFilterBody::putDemodModulationType(LONG value) {
    return putTuningParameter(TUNING_MODULATION_TYPE, ULONG(value));
}
NTSTATUS CFilterBody::putDemodInnerFECMethod(LONG value) {
    return putTuningParameter(TUNING_INNER_FEC_METHOD, ULONG(value));
}
NTSTATUS CFilterBody::putDemodInnerFECRate(LONG value) {
    return putTuningParameter(TUNING_INNER_FEC_RATE, ULONG(value));
}
NTSTATUS CFilterBody::putDemodSymbolRate(ULONG value) {
    return putTuningParameter(TUNING_SYMBOL_RATE, value);
}
NTSTATUS CFilterBody::putDemodSpectralInversion(LONG value) {
    return putTuningParameter(TUNING_SPECTRAL_INVERSION, ULONG(value));
}

NTSTATUS CFilterBody::getTunerFrequency(PULONG value) {
    return getTuningParameter(TUNING_FREQUENCY, value);
}
NTSTATUS CFilterBody::getTunerFrequencyMultiplier(PULONG value) {
    return getTuningParameter(TUNING_FREQUENCY_MULTIPLIER, value);
}
NTSTATUS CFilterBody::getTunerChannelBandwidth(PULONG value) {
    return getTuningParameter(TUNING_CHANNEL_BANDWIDTH, value);
}
NTSTATUS CFilterBody::getTunerPolarity(PLONG value) {
    return getTuningParameter(TUNING_POLARITY, reinterpret_cast<PULONG>(value));
}
NTSTATUS CFilterBody::getTunerRange(PULONG value) {
    return getTuningParameter(TUNING_RANGE, value);
}
NTSTATUS CFilterBody::getDemodModulationType(PLONG value) {
    return getTuningParameter(TUNING_MODULATION_TYPE, reinterpret_cast<PULONG>(value));
}
NTSTATUS CFilterBody::getDemodInnerFECMethod(PLONG value) {
    return getTuningParameter(TUNING_INNER_FEC_METHOD, reinterpret_cast<PULONG>(value));
}
NTSTATUS CFilterBody::getDemodInnerFECRate(PLONG value) {
    return getTuningParameter(TUNING_INNER_FEC_RATE, reinterpret_cast<PULONG>(value));
}
NTSTATUS CFilterBody::getDemodSymbolRate(PULONG value) {
    return getTuningParameter(TUNING_SYMBOL_RATE, value);
}
NTSTATUS CFilterBody::getDemodSpectralInversion(PLONG value) {
    return getTuningParameter(TUNING_SPECTRAL_INVERSION, reinterpret_cast<PULONG>(value));
}
