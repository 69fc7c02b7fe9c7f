// The signal statistics of a filter instance, shared by the eight copies.
// Lock state comes from the channel at every request; strength, quality and
// frequency offset only while the instance is active (its antenna pin has
// left a state other than STOP since its last move out of STOP), else the
// idle values. Nothing is kept in the filter.
#include "core/debug.h"
#include "demodfilter.h"

BOOLEAN CFilterBody::isActive() {
    lockBlocks();
    LONG state = antennaPinState;
    unlockBlocks();
    return state != KSSTATE_STOP;
}

namespace {

typedef ULONG (*SignalReading)(CTunerDemodType* p_tuner_demod);

// What an active instance reads from the front end: the reading, or `idle`
// on an inactive instance and on a channel that is not driven any more
// (retired by a stop or a tuner-type change).
NTSTATUS readSignal(CFilterBody* filter, SignalReading reading, LONG idle, PLONG value) {
    if (value == NULL) return STATUS_INVALID_PARAMETER;
    LONG result = idle;
    if (filter->isActive()) {
        CTunerDemodType* p_tuner_demod = filter->liveTunerDemod();
        if (p_tuner_demod != NULL) result = LONG(reading(p_tuner_demod));
    }
    *value = result;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CFilterBody::getSignalStrength(PLONG value) {
    PAGED_CODE();
    // A satellite channel reports full strength while idle.
    return readSignal(
        this, [](CTunerDemodType* d) { return d->apiGetSignalStrength(); },
        isSatelliteType() ? 10000 : 0, value);
}

NTSTATUS CFilterBody::getSignalQuality(PLONG value) {
    PAGED_CODE();
    return readSignal(
        this, [](CTunerDemodType* d) { return d->apiGetSignalQuality(); }, 0, value);
}

NTSTATUS CFilterBody::getFrequencyOffset(PLONG value) {
    PAGED_CODE();
    return readSignal(
        this, [](CTunerDemodType* d) { return ULONG(d->apiGetFrequencyOffset()); }, 0, value);
}

// Both bytes come from one lock-state read, so present and locked agree.
NTSTATUS CFilterBody::getStatus(BDATunerStatus* status) {
    PAGED_CODE();
    if (status == NULL) return STATUS_INVALID_PARAMETER;
    return bdaTuner->getStatus(status);
}
