// The property handlers of the tuning parameters, shared by the eight
// copies of both pins: KSPROPSETID_BdaFrequencyFilter on the RF tuner node
// (the antenna pin's handlers, which trace their entry) and
// KSPROPSETID_BdaDigitalDemodulator on the demodulator node (the transport
// pin's, which do not). Each validates the node request, finds the filter
// instance through the request's pin and calls the instance's put or get.
#include "bda_tuning.h"

#include "antennapin.h"
#include "core/debug.h"
#include "demodfilter.h"

NTSTATUS bdaNodePropertyFilter(PIRP p_irp, PKSIDENTIFIER p_ks_property, const char* source,
                               CFilterBody** filter) {
    *filter = NULL;
    NTSTATUS status = BdaValidateNodeProperty(p_irp, reinterpret_cast<PKSPROPERTY>(p_ks_property));
    if (!NT_SUCCESS(status)) return status;
    // A request that passed validation came through one of the filter's pins.
    PKSPIN ks_pin = KsGetPinFromIrp(p_irp);
    PVOID p_pin = ks_pin != NULL ? ks_pin->Context : NULL;
    BDA_ASSERT(source, p_pin);
    if (p_pin == NULL) return STATUS_INVALID_DEVICE_REQUEST;
    CFilterBody* p_filter = CAntennaPinBody::getFilter(p_pin);
    BDA_ASSERT(source, p_filter);
    if (p_filter == NULL) return STATUS_INVALID_DEVICE_REQUEST;
    *filter = p_filter;
    return STATUS_SUCCESS;
}

namespace {

struct TuningHandlerRow {
    // The antenna pin's entry traces; NULL: a transport pin handler, silent.
    const char* getTrace;
    const char* setTrace;
    // The polarity and range sets assert nothing.
    BOOLEAN setAsserts;
    NTSTATUS (*get)(CFilterBody* filter, PULONG value);
    NTSTATUS (*put)(CFilterBody* filter, ULONG value);
};

constexpr TuningHandlerRow kTuningHandlers[TUNING_PARAMETER_COUNT] = {
    // TUNING_FREQUENCY
    {"%s::tunerGetFrequency\n", "%s::tunerSetFrequency\n", TRUE,
     [](CFilterBody* f, PULONG v) { return f->getTunerFrequency(v); },
     [](CFilterBody* f, ULONG v) { return f->putTunerFrequency(v); }},
    // TUNING_FREQUENCY_MULTIPLIER
    {"%s::tunerGetFrequencyMultiplier\n", "%s::tunerSetFrequencyMultiplier\n", TRUE,
     [](CFilterBody* f, PULONG v) { return f->getTunerFrequencyMultiplier(v); },
     [](CFilterBody* f, ULONG v) { return f->putTunerFrequencyMultiplier(v); }},
    // TUNING_CHANNEL_BANDWIDTH
    {"%s::tunerGetChannelBandwidth\n", "%s::tunerSetChannelBandwidth\n", TRUE,
     [](CFilterBody* f, PULONG v) { return f->getTunerChannelBandwidth(v); },
     [](CFilterBody* f, ULONG v) { return f->putTunerChannelBandwidth(v); }},
    // TUNING_POLARITY
    {"%s::tunerGetPolarity\n", "%s::tunerSetPolarity\n", FALSE,
     [](CFilterBody* f, PULONG v) { return f->getTunerPolarity(reinterpret_cast<PLONG>(v)); },
     [](CFilterBody* f, ULONG v) { return f->putTunerPolarity(LONG(v)); }},
    // TUNING_RANGE
    {"%s::tunerGetRange\n", "%s::tunerSetRange\n", FALSE,
     [](CFilterBody* f, PULONG v) { return f->getTunerRange(v); },
     [](CFilterBody* f, ULONG v) { return f->putTunerRange(v); }},
    // TUNING_MODULATION_TYPE
    {NULL, NULL, TRUE,
     [](CFilterBody* f, PULONG v) { return f->getDemodModulationType(reinterpret_cast<PLONG>(v)); },
     [](CFilterBody* f, ULONG v) { return f->putDemodModulationType(LONG(v)); }},
    // TUNING_INNER_FEC_METHOD
    {NULL, NULL, TRUE,
     [](CFilterBody* f, PULONG v) { return f->getDemodInnerFECMethod(reinterpret_cast<PLONG>(v)); },
     [](CFilterBody* f, ULONG v) { return f->putDemodInnerFECMethod(LONG(v)); }},
    // TUNING_INNER_FEC_RATE
    {NULL, NULL, TRUE,
     [](CFilterBody* f, PULONG v) { return f->getDemodInnerFECRate(reinterpret_cast<PLONG>(v)); },
     [](CFilterBody* f, ULONG v) { return f->putDemodInnerFECRate(LONG(v)); }},
    // TUNING_SYMBOL_RATE
    {NULL, NULL, TRUE, [](CFilterBody* f, PULONG v) { return f->getDemodSymbolRate(v); },
     [](CFilterBody* f, ULONG v) { return f->putDemodSymbolRate(v); }},
    // TUNING_SPECTRAL_INVERSION
    {NULL, NULL, TRUE,
     [](CFilterBody* f, PULONG v) {
         return f->getDemodSpectralInversion(reinterpret_cast<PLONG>(v));
     },
     [](CFilterBody* f, ULONG v) { return f->putDemodSpectralInversion(LONG(v)); }},
};

// What every tuning handler does first: its entry trace (antenna pin
// only), its assertions, the validation and the filter instance.
NTSTATUS begin(const TuningHandlerRow& row, const char* trace, BOOLEAN asserts, PIRP p_irp,
               PKSIDENTIFIER p_ks_property, const BdaChannelTraits& traits, CFilterBody** filter) {
    // The antenna pin's parameters are the ones with a trace.
    const char* source = row.getTrace != NULL ? traits.antennaPinSource : traits.transportPinSource;
    if (trace != NULL && traceBegin(1, TRACE_PREFIX)) DbgPrint(trace, traits.antennaPinName);
    if (asserts) {
        BDA_ASSERT(source, p_irp);
        BDA_ASSERT(source, p_ks_property);
    }
    return bdaNodePropertyFilter(p_irp, p_ks_property, source, filter);
}

}  // namespace

NTSTATUS bdaTuningGet(PIRP p_irp, PKSIDENTIFIER p_ks_property, PVOID p_data,
                      const BdaChannelTraits& traits, TuningParameter parameter) {
    PAGED_CODE();
    const TuningHandlerRow& row = kTuningHandlers[parameter];
    CFilterBody* p_filter = NULL;
    NTSTATUS status = begin(row, row.getTrace, TRUE, p_irp, p_ks_property, traits, &p_filter);
    if (!NT_SUCCESS(status)) return status;
    status = row.get(p_filter, static_cast<PULONG>(p_data));
    // The value and nothing more goes back, whatever the caller's buffer.
    if (NT_SUCCESS(status)) p_irp->IoStatus.Information = sizeof(ULONG);
    return status;
}

NTSTATUS bdaTuningSet(PIRP p_irp, PKSIDENTIFIER p_ks_property, PVOID p_data,
                      const BdaChannelTraits& traits, TuningParameter parameter) {
    PAGED_CODE();
    const TuningHandlerRow& row = kTuningHandlers[parameter];
    CFilterBody* p_filter = NULL;
    NTSTATUS status =
        begin(row, row.setTrace, row.setAsserts, p_irp, p_ks_property, traits, &p_filter);
    if (!NT_SUCCESS(status)) return status;
    // The item's MinData makes the value present.
    if (p_data == NULL) return STATUS_INVALID_PARAMETER;
    return row.put(p_filter, *static_cast<PULONG>(p_data));
}
