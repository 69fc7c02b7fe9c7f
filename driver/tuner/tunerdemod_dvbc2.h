// DVB-C2 tuner-demod: the channel runs DVB-C2; a commit makes one lock
// attempt with the data slice and PLP chosen by the demodulator.
#pragma once

#include "tunerdemod.h"

class CDVBC2Family : public CStandardDemod {
public:
    explicit CDVBC2Family(const TunerDemodCopy& copy) : CStandardDemod(copy) {}

    void apiInitEnvironment(PULONG ok) override;
    void commitChanges(PULONG ok) override;
    LONG GetVQXPLPNumber(PVOID buffer) override;
    LONG SetVQXPLPNumber(PVOID buffer) override;
};

extern const TunerDemodCopy kCDVBC2DemodCopies[8];

TUNER_DEMOD_COPY(CDVBC2Demod, CDVBC2Family, kCDVBC2DemodCopies, 0);
TUNER_DEMOD_COPY(CDVBC2Demod_B, CDVBC2Family, kCDVBC2DemodCopies, 1);
TUNER_DEMOD_COPY(CDVBC2Demod_C, CDVBC2Family, kCDVBC2DemodCopies, 2);
TUNER_DEMOD_COPY(CDVBC2Demod_D, CDVBC2Family, kCDVBC2DemodCopies, 3);
TUNER_DEMOD_COPY(CDVBC2Demod_E, CDVBC2Family, kCDVBC2DemodCopies, 4);
TUNER_DEMOD_COPY(CDVBC2Demod_F, CDVBC2Family, kCDVBC2DemodCopies, 5);
TUNER_DEMOD_COPY(CDVBC2Demod_G, CDVBC2Family, kCDVBC2DemodCopies, 6);
TUNER_DEMOD_COPY(CDVBC2Demod_H, CDVBC2Family, kCDVBC2DemodCopies, 7);
