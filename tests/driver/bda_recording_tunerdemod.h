// A tuner-demod object for the tuning and signal tests: records every
// value a put hands to one of its operations ("apiSetRange 3"), and answers
// the lock state, strength, quality and frequency offset it is given. Built
// as the driver is (without RTTI), in its own file, so it derives from the
// driver's interface.
#pragma once

#include <string>
#include <vector>

#include "tuner/tunerdemod.h"

class RecordingTunerDemod : public CTunerDemodType {
public:
    RecordingTunerDemod();
    ~RecordingTunerDemod() override;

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

    std::vector<std::string> calls;
    ULONG lock = 0, strength = 0, quality = 0;
    LONG offset = 0;

private:
    void record(const char* name, ULONG value);
};
