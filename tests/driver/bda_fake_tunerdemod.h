// A tuner-demod object for the BDA filter's tests: answers every forwarded
// operation as told, writes 0x11 into the first byte of a get's record and
// keeps the first byte a set was handed. Built as the driver is (without
// RTTI), in its own file, so it derives from the driver's interface.
#pragma once

#include <string>
#include <vector>

#include "tuner/tunerdemod.h"

class FakeTunerDemod : public CTunerDemodType {
public:
    FakeTunerDemod();
    ~FakeTunerDemod() override;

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

    LONG answer = 1;
    std::vector<std::string> calls;
    int setFirstByte = -1;  // -1: no buffer

private:
    LONG get(const char* name, PVOID buffer);
    LONG set(const char* name, PVOID buffer);
};
