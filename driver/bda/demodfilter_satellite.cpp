// The filter's satellite operations. No tuner type reaches a satellite
// front end, so they answer from the channel's tuner type alone; only the
// LNB gets read anything, the current block's words.
#include "core/debug.h"
#include "demodfilter.h"

// Marking comes before the type test, so a request answered STATUS_NOT_SUPPORTED still leaves
// changesPending at 1. The lock covers just the flag write and is released before the type is
// looked at. With a NULL method no trace is printed here.
NTSTATUS CFilterBody::satelliteGate(const char* method, BOOLEAN marksPending) {
    if (method != NULL) TRACE_INFO("%s::%s", traits->filterName, method);
    if (marksPending) {
        lockBlocks();
        changesPending = 1;
        unlockBlocks();
    }
    return isSatelliteType() ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}

NTSTATUS CFilterBody::putLNBLowOscillator(ULONG value) {
    TRACE_INFO("%s::putLNBLowOscillator = %ld", traits->filterName, value);
    // NULL because the line above has already traced the call with its value. The pending block is
    // not touched, so a later get does not return this value.
    return satelliteGate(NULL, TRUE);
}

NTSTATUS CFilterBody::putLNBHighOscillator(ULONG value) {
    TRACE_INFO("%s::putLNBHighOscillator = %ld", traits->filterName, value);
    return satelliteGate(NULL, TRUE);
}

NTSTATUS CFilterBody::putLNBSwitchFrequency(ULONG value) {
    TRACE_INFO("%s::putLNBSwitchFrequency = %ld", traits->filterName, value);
    return satelliteGate(NULL, TRUE);
}

// The type test comes before the pointer test.
static NTSTATUS lnbWord(CFilterBody* filter, const ULONG* word, PULONG value) {
    // A null pointer therefore gives STATUS_NOT_SUPPORTED on a non-satellite channel and
    // STATUS_INVALID_PARAMETER on a satellite one. Either failure leaves the output unwritten.
    if (!filter->isSatelliteType()) return STATUS_NOT_SUPPORTED;
    if (value == NULL) return STATUS_INVALID_PARAMETER;
    *value = filter->getCurrentField(word);
    return STATUS_SUCCESS;
}

// Bypasses satelliteGate, so reading leaves changesPending alone. Only the word's address is
// passed on; the read itself happens under the lock in getCurrentField.
NTSTATUS CFilterBody::getLNBLowOscillator(PULONG value) {
    TRACE_INFO("%s::getLNBLowOscillator", traits->filterName);
    return lnbWord(this, &currentResource.lnbLowBandLOF, value);
}

NTSTATUS CFilterBody::getLNBHighOscillator(PULONG value) {
    TRACE_INFO("%s::getLNBHighOscillator", traits->filterName);
    return lnbWord(this, &currentResource.lnbHighBandLOF, value);
}

NTSTATUS CFilterBody::getLNBSwitchFrequency(PULONG value) {
    TRACE_INFO("%s::getLNBSwitchFrequency", traits->filterName);
    return lnbWord(this, &currentResource.lnbSwitchFrequency, value);
}

NTSTATUS CFilterBody::initDiSEqC(PVOID) {
    return satelliteGate("initDiSEqC", TRUE);
}

NTSTATUS CFilterBody::putDiSEqCMessage(PVOID) {
    return satelliteGate("putDiSEqCMessage", TRUE);
}

NTSTATUS CFilterBody::putChannelChange(PVOID) {
    return satelliteGate(NULL, TRUE);
}

// Marks changes pending like the put, although it is named a get, and writes nothing to the
// record.
NTSTATUS CFilterBody::getChannelChange(PVOID) {
    return satelliteGate(NULL, TRUE);
}

NTSTATUS CFilterBody::initNBCParams(PVOID) {
    return satelliteGate("initNBCParams", TRUE);
}

// On a satellite channel this succeeds with the caller's record unwritten, so success does not
// mean it was filled.
NTSTATUS CFilterBody::getDemodInfo(PVOID) {
    return satelliteGate("getDemodInfo", FALSE);
}

NTSTATUS CFilterBody::getLockStatus(PVOID) {
    return satelliteGate("getLockStatus", FALSE);
}

NTSTATUS CFilterBody::getSatLockStatus(PVOID) {
    return satelliteGate(NULL, FALSE);
}

NTSTATUS CFilterBody::getChannelInfo(PVOID) {
    return satelliteGate("getChannelInfo", FALSE);
}

NTSTATUS CFilterBody::setErrorControl(PVOID) {
    return satelliteGate("setErrorControl", FALSE);
}

NTSTATUS CFilterBody::getEffectiveFrequency(PVOID) {
    return satelliteGate("getEffectiveFrequency", FALSE);
}

NTSTATUS CFilterBody::getViterbiCodeRate(PVOID) {
    return satelliteGate("getViterbiCodeRate", FALSE);
}

// Skips the gate, so there is no trace, type test or pending mark.
NTSTATUS CFilterBody::putDiSEqCSetting(ULONG) {
    return STATUS_SUCCESS;
}
