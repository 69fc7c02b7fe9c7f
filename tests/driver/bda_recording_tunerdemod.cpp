/*
 * Appends one entry per operation to a single list, so sets and reads stay in the order they
 * arrived. A set changes no later answer: the reads return the public fields as they stand at the
 * call.
 */
#include "bda_recording_tunerdemod.h"

RecordingTunerDemod::RecordingTunerDemod() {}
RecordingTunerDemod::~RecordingTunerDemod() {}

void RecordingTunerDemod::record(const char* name, ULONG value) {
    // Unsigned decimal after one space, so 0xFFFFFFFF is kept as "apiSetRange 4294967295".
    calls.push_back(std::string(name) + " " + std::to_string(value));
}

// Reads log their bare name, without the value answered. The pointer is written unconditionally,
// so it must be valid.
void RecordingTunerDemod::apiGetStatus(PULONG status) {
    calls.push_back("apiGetStatus");
    *status = lock;
}
void RecordingTunerDemod::apiSetModulationType(ULONG value) {
    record("apiSetModulationType", value);
}
void RecordingTunerDemod::apiSetSymbolRate(ULONG value) {
    record("apiSetSymbolRate", value);
}
void RecordingTunerDemod::apiSetSpectralInversion(ULONG value) {
    record("apiSetSpectralInversion", value);
}
void RecordingTunerDemod::apiSetInnerFECRate(ULONG value) {
    record("apiSetInnerFECRate", value);
}
void RecordingTunerDemod::apiSetRange(ULONG value) {
    record("apiSetRange", value);
}
void RecordingTunerDemod::apiSetBandwidth(ULONG value) {
    record("apiSetBandwidth", value);
}
ULONG RecordingTunerDemod::apiGetSignalStrength() {
    calls.push_back("apiGetSignalStrength");
    return strength;
}
ULONG RecordingTunerDemod::apiGetSignalQuality() {
    calls.push_back("apiGetSignalQuality");
    return quality;
}
LONG RecordingTunerDemod::apiGetFrequencyOffset() {
    calls.push_back("apiGetFrequencyOffset");
    return offset;
}
