// DVB-T/T2 tuner-demod: the channel runs DVB-T; a commit tunes DVB-T and,
// when that fails, DVB-T2, with the PLP an application may choose.
#pragma once

#include "tunerdemod.h"

class CDVBTFamily : public CStandardDemod {
public:
    explicit CDVBTFamily(const TunerDemodCopy& copy) : CStandardDemod(copy) {}

    void apiInitEnvironment(PULONG ok) override;
    void commitChanges(PULONG ok) override;
    LONG GetVQXPLPNumber(PVOID buffer) override;
    LONG SetVQXPLPNumber(PVOID buffer) override;

private:
    void tune(ULONG frequencyKHz, ULONG bandwidth);
};

// The data PLPs of the signal the channel is locked to, into the record;
// nothing outside the record is written. Object mutex held.
void listPLPs(CSiLabs* silabs, Device* device, SiLabsFrontEnd* frontEnd, TunerExtPLPInfo* info);

extern const TunerDemodCopy kCDVBTDemodCopies[8];

TUNER_DEMOD_COPY(CDVBTDemod, CDVBTFamily, kCDVBTDemodCopies, 0);
TUNER_DEMOD_COPY(CDVBTDemod_B, CDVBTFamily, kCDVBTDemodCopies, 1);
TUNER_DEMOD_COPY(CDVBTDemod_C, CDVBTFamily, kCDVBTDemodCopies, 2);
TUNER_DEMOD_COPY(CDVBTDemod_D, CDVBTFamily, kCDVBTDemodCopies, 3);
TUNER_DEMOD_COPY(CDVBTDemod_E, CDVBTFamily, kCDVBTDemodCopies, 4);
TUNER_DEMOD_COPY(CDVBTDemod_F, CDVBTFamily, kCDVBTDemodCopies, 5);
TUNER_DEMOD_COPY(CDVBTDemod_G, CDVBTFamily, kCDVBTDemodCopies, 6);
TUNER_DEMOD_COPY(CDVBTDemod_H, CDVBTFamily, kCDVBTDemodCopies, 7);
