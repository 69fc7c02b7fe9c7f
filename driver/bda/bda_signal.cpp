// The property handlers of the signal statistics, shared by the eight
// copies of both pins: KSPROPSETID_BdaSignalStats on either node and the
// frequency offset of KSPROPSETID_DemodExtension. None traces on its
// normal path.
#include "bda_signal.h"

#include "bda_tuning.h"
#include "core/debug.h"
#include "demodfilter.h"

namespace {

struct SignalHandlerRow {
    BOOLEAN antenna;          // an antenna pin handler (its assertions name its source)
    const char* requestName;  // as the assertions name the request and the value
    const char* valueName;    // NULL: the value is not asserted
};

constexpr SignalHandlerRow kSignalHandlers[SIGNAL_ITEM_COUNT] = {
    {TRUE, "p_ks_property", "p_l_property"},     // SIGNAL_STRENGTH
    {FALSE, "p_ks_property", NULL},              // SIGNAL_QUALITY
    {TRUE, "p_ks_property", "p_b_property"},     // SIGNAL_PRESENT
    {FALSE, "p_ks_property", "p_b_property"},    // SIGNAL_LOCKED
    {FALSE, "p_request", "p_frequency_offset"},  // SIGNAL_FREQUENCY_OFFSET
};

void assertPresent(const void* pointer, const char* name, const char* source) {
    if (pointer == NULL && name != NULL)
        RtlAssert(const_cast<char*>(name), const_cast<char*>(source), __LINE__, NULL);
}

}  // namespace

NTSTATUS bdaSignalGet(PIRP p_irp, PKSIDENTIFIER p_ks_property, PVOID p_data,
                      const BdaChannelTraits& traits, SignalItem item) {
    PAGED_CODE();
    const SignalHandlerRow& row = kSignalHandlers[item];
    const char* source = row.antenna ? traits.antennaPinSource : traits.transportPinSource;
    BDA_ASSERT(source, p_irp);
    assertPresent(p_ks_property, row.requestName, source);
    assertPresent(p_data, row.valueName, source);

    CFilterBody* p_filter = NULL;
    NTSTATUS status = bdaNodePropertyFilter(p_irp, p_ks_property, source, &p_filter);
    if (!NT_SUCCESS(status)) return status;
    if (p_data == NULL) return STATUS_INVALID_PARAMETER;

    PLONG value = static_cast<PLONG>(p_data);
    switch (item) {
        case SIGNAL_STRENGTH:
            status = p_filter->getSignalStrength(value);
            break;
        case SIGNAL_QUALITY:
            status = p_filter->getSignalQuality(value);
            break;
        case SIGNAL_FREQUENCY_OFFSET:
            status = p_filter->getFrequencyOffset(value);
            break;
        default: {
            BDATunerStatus lock = {0, 0};
            status = p_filter->getStatus(&lock);
            UCHAR flag = item == SIGNAL_PRESENT ? lock.signalPresent : lock.signalLocked;
            // The whole BOOL, whatever the buffer held.
            if (NT_SUCCESS(status)) *value = flag == 1 ? TRUE : FALSE;
            break;
        }
    }
    // The value and nothing more goes back, whatever the caller's buffer.
    if (NT_SUCCESS(status)) p_irp->IoStatus.Information = sizeof(LONG);
    return status;
}
