#include "bda_fake_tunerdemod.h"

FakeTunerDemod::FakeTunerDemod() {}
FakeTunerDemod::~FakeTunerDemod() {}

LONG FakeTunerDemod::get(const char* name, PVOID buffer) {
    calls.push_back(name);
    static_cast<UCHAR*>(buffer)[0] = 0x11;
    return answer;
}

LONG FakeTunerDemod::set(const char* name, PVOID buffer) {
    calls.push_back(name);
    setFirstByte = buffer != nullptr ? static_cast<UCHAR*>(buffer)[0] : -1;
    return answer;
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
LONG FakeTunerDemod::GetVQXPLPNumber(PVOID b) {
    return get("GetVQXPLPNumber", b);
}
LONG FakeTunerDemod::SetVQXPLPNumber(PVOID b) {
    return set("SetVQXPLPNumber", b);
}
