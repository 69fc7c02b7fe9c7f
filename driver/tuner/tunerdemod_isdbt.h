// ISDB-T tuner-demod: the channel runs ISDB-T; a commit makes one lock
// attempt at the pending bandwidth.
#pragma once

#include "tunerdemod.h"

class ISDBTFamily : public CStandardDemod {
public:
    explicit ISDBTFamily(const TunerDemodCopy& copy) : CStandardDemod(copy) {}

    void apiInitEnvironment(PULONG ok) override;
    void commitChanges(PULONG ok) override;

    // Slots 34 and 35: traces only; the PLP requests reach slots 25 and 26.
    virtual void setPLPNumber(ULONG value);
    virtual void getPLPNumber(PVOID pointer);

    BOOLEAN tuneChannel(ULONG frequencyKHz, ULONG bandwidth);
};

extern const TunerDemodCopy kISDBTDemodCopies[8];

TUNER_DEMOD_COPY(ISDBTDemod, ISDBTFamily, kISDBTDemodCopies, 0);
TUNER_DEMOD_COPY(ISDBTDemod_B, ISDBTFamily, kISDBTDemodCopies, 1);
TUNER_DEMOD_COPY(ISDBTDemod_C, ISDBTFamily, kISDBTDemodCopies, 2);
TUNER_DEMOD_COPY(ISDBTDemod_D, ISDBTFamily, kISDBTDemodCopies, 3);
TUNER_DEMOD_COPY(ISDBTDemod_E, ISDBTFamily, kISDBTDemodCopies, 4);
TUNER_DEMOD_COPY(ISDBTDemod_F, ISDBTFamily, kISDBTDemodCopies, 5);
TUNER_DEMOD_COPY(ISDBTDemod_G, ISDBTFamily, kISDBTDemodCopies, 6);
TUNER_DEMOD_COPY(ISDBTDemod_H, ISDBTFamily, kISDBTDemodCopies, 7);
