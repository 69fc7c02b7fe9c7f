// A tuner-demod object for the BDA filter's tests, put in a channel's place:
// records every operation the filter calls, with the value a put hands it
// ("apiSetRange 3"); answers the lock state, strength, quality and frequency
// offset it is given; answers every forwarded operation as told, writes 0x11
// into the first byte of a get's record and keeps the first byte a set was
// handed. Built as the driver is (without RTTI), in its own file, so it
// derives from the driver's interface.
#pragma once

#include <string>
#include <vector>

#include "tuner/tunerdemod.h"

class FakeTunerDemod : public CTunerDemodType {
public:
    FakeTunerDemod();
    ~FakeTunerDemod() override;

    void apiGetStatus(PULONG status) override;
    void apiSetModulationType(ULONG value) override;
    void apiSetSymbolRate(ULONG value) override;
    void apiSetSpectralInversion(ULONG value) override;
    void apiSetInnerFECRate(ULONG value) override;
    void apiSetRange(ULONG value) override;
    ULONG apiGetSignalStrength() override;
    ULONG apiGetSignalQuality() override;
    void apiSetBandwidth(ULONG value) override;
    LONG apiGetFrequencyOffset() override;

    LONG GetBlindScan(PVOID buffer) override;
    LONG SetBlindScan(PVOID buffer) override;
    LONG GetSNRBER(PVOID buffer) override;
    LONG GetMediaInfo(PVOID buffer) override;
    LONG SetInputStreamID(PVOID buffer) override;
    LONG SetVQXGoldCode(PVOID buffer) override;
    LONG SetStreamType(PVOID buffer) override;
    LONG GetStreamType(PVOID buffer) override;
    LONG SetMODCODES(PVOID buffer) override;
    LONG GetVQXPLPNumber(PVOID buffer) override;
    LONG SetVQXPLPNumber(PVOID buffer) override;

    std::vector<std::string> calls;
    ULONG lock = 0, strength = 0, quality = 0;
    LONG offset = 0;
    LONG answer = 1;        // of the forwarded operations
    int setFirstByte = -1;  // -1: no buffer

private:
    void put(const char* name, ULONG value);
    LONG get(const char* name, PVOID buffer);
    LONG set(const char* name, PVOID buffer);
};
