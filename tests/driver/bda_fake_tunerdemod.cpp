/*
 * Stands in for a channel's tuner-demod by logging calls instead of touching hardware. Every
 * operation appends to the one calls list, so a test can check order across puts, reads and
 * forwarded operations alike. Replies come from public fields that the test sets beforehand.
 */
#include "bda_fake_tunerdemod.h"

FakeTunerDemod::FakeTunerDemod() {}
FakeTunerDemod::~FakeTunerDemod() {}

void FakeTunerDemod::put(const char* name, ULONG value) {
    // The value is written in decimal, so 0xFFFFFFFF is recorded as 4294967295.
    calls.push_back(std::string(name) + " " + std::to_string(value));
}

LONG FakeTunerDemod::get(const char* name, PVOID buffer) {
    calls.push_back(name);
    // Written whatever answer holds, so a failing get also changes the record; buffer must point
    // to at least one byte.
    static_cast<UCHAR*>(buffer)[0] = 0x11;
    return answer;
}

LONG FakeTunerDemod::set(const char* name, PVOID buffer) {
    calls.push_back(name);
    // Going through UCHAR keeps a real byte in 0 to 255: 0xFF is stored as 255 and cannot be
    // mistaken for the -1 of a null buffer. Each set overwrites the last one's byte.
    setFirstByte = buffer != nullptr ? static_cast<UCHAR*>(buffer)[0] : -1;
    return answer;
}

void FakeTunerDemod::apiGetStatus(PULONG status) {
    calls.push_back("apiGetStatus");
    *status = lock;
}
void FakeTunerDemod::apiSetModulationType(ULONG value) {
    put("apiSetModulationType", value);
}
void FakeTunerDemod::apiSetSymbolRate(ULONG value) {
    put("apiSetSymbolRate", value);
}
void FakeTunerDemod::apiSetSpectralInversion(ULONG value) {
    put("apiSetSpectralInversion", value);
}
void FakeTunerDemod::apiSetInnerFECRate(ULONG value) {
    put("apiSetInnerFECRate", value);
}
void FakeTunerDemod::apiSetRange(ULONG value) {
    put("apiSetRange", value);
}
void FakeTunerDemod::apiSetBandwidth(ULONG value) {
    put("apiSetBandwidth", value);
}
ULONG FakeTunerDemod::apiGetSignalStrength() {
    calls.push_back("apiGetSignalStrength");
    return strength;
}
ULONG FakeTunerDemod::apiGetSignalQuality() {
    calls.push_back("apiGetSignalQuality");
    return quality;
}
LONG FakeTunerDemod::apiGetFrequencyOffset() {
    calls.push_back("apiGetFrequencyOffset");
    return offset;
}

LONG FakeTunerDemod::GetBlindScan(PVOID b) {
    return get("GetBlindScan", b);
}
LONG FakeTunerDemod::SetBlindScan(PVOID b) {
    return set("SetBlindScan", b);
}
LONG FakeTunerDemod::GetSNRBER(PVOID b) {
    return get("GetSNRBER", b);
}
LONG FakeTunerDemod::GetMediaInfo(PVOID b) {
    return get("GetMediaInfo", b);
}
LONG FakeTunerDemod::SetInputStreamID(PVOID b) {
    return set("SetInputStreamID", b);
}
LONG FakeTunerDemod::SetVQXGoldCode(PVOID b) {
    return set("SetVQXGoldCode", b);
}
LONG FakeTunerDemod::SetStreamType(PVOID b) {
    return set("SetStreamType", b);
}
LONG FakeTunerDemod::GetStreamType(PVOID b) {
    return get("GetStreamType", b);
}
LONG FakeTunerDemod::SetMODCODES(PVOID b) {
    return set("SetMODCODES", b);
}
// Gets leave setFirstByte alone, so the byte from an earlier set can still be checked after this
// call.
LONG FakeTunerDemod::GetVQXPLPNumber(PVOID b) {
    return get("GetVQXPLPNumber", b);
}
LONG FakeTunerDemod::SetVQXPLPNumber(PVOID b) {
    return set("SetVQXPLPNumber", b);
}
