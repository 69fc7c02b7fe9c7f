// Cable tuner-demods, DVB-C and MCNS (J.83 annex B): one body; a commit
// takes the frequency in MHz, kHz or Hz and makes one lock attempt at the
// pending symbol rate with a fixed 8 MHz bandwidth.
#pragma once

#include "tunerdemod.h"

class CCableDemod : public CStandardDemod {
public:
    // `maxFrequencyHz`: the highest frequency the family tunes.
    CCableDemod(const TunerDemodCopy& copy, SiLabsStandard standard, ULONG maxFrequencyHz)
        : CStandardDemod(copy), _standard(standard), _max_frequency_hz(maxFrequencyHz) {}

    void apiInitEnvironment(PULONG ok) override;
    void commitChanges(PULONG ok) override;
    // Every lock uses 8 MHz: the value is only traced.
    void apiSetBandwidth(ULONG value) override;

    // 10 to 1000 are MHz, 1000 to 1000000 kHz, anything else Hz.
    static ULONG frequencyToHz(ULONG frequency);

private:
    SiLabsStandard _standard;
    ULONG _max_frequency_hz;
};

class CDVBCFamily : public CCableDemod {
public:
    explicit CDVBCFamily(const TunerDemodCopy& copy)
        : CCableDemod(copy, SILABS_DVB_C, ULONG(TUNER_MAX_FREQUENCY_HZ)) {}
};

class CMCNSFamily : public CCableDemod {
public:
    explicit CMCNSFamily(const TunerDemodCopy& copy) : CCableDemod(copy, SILABS_MCNS, 950000000) {}
};

extern const TunerDemodCopy kCDVBCDemodCopies[8];
extern const TunerDemodCopy kCMCNSDemodCopies[8];

TUNER_DEMOD_COPY(CDVBCDemod, CDVBCFamily, kCDVBCDemodCopies, 0);
TUNER_DEMOD_COPY(CDVBCDemod_B, CDVBCFamily, kCDVBCDemodCopies, 1);
TUNER_DEMOD_COPY(CDVBCDemod_C, CDVBCFamily, kCDVBCDemodCopies, 2);
TUNER_DEMOD_COPY(CDVBCDemod_D, CDVBCFamily, kCDVBCDemodCopies, 3);
TUNER_DEMOD_COPY(CDVBCDemod_E, CDVBCFamily, kCDVBCDemodCopies, 4);
TUNER_DEMOD_COPY(CDVBCDemod_F, CDVBCFamily, kCDVBCDemodCopies, 5);
TUNER_DEMOD_COPY(CDVBCDemod_G, CDVBCFamily, kCDVBCDemodCopies, 6);
TUNER_DEMOD_COPY(CDVBCDemod_H, CDVBCFamily, kCDVBCDemodCopies, 7);

TUNER_DEMOD_COPY(CMCNSDemod, CMCNSFamily, kCMCNSDemodCopies, 0);
TUNER_DEMOD_COPY(CMCNSDemod_B, CMCNSFamily, kCMCNSDemodCopies, 1);
TUNER_DEMOD_COPY(CMCNSDemod_C, CMCNSFamily, kCMCNSDemodCopies, 2);
TUNER_DEMOD_COPY(CMCNSDemod_D, CMCNSFamily, kCMCNSDemodCopies, 3);
TUNER_DEMOD_COPY(CMCNSDemod_E, CMCNSFamily, kCMCNSDemodCopies, 4);
TUNER_DEMOD_COPY(CMCNSDemod_F, CMCNSFamily, kCMCNSDemodCopies, 5);
TUNER_DEMOD_COPY(CMCNSDemod_G, CMCNSFamily, kCMCNSDemodCopies, 6);
TUNER_DEMOD_COPY(CMCNSDemod_H, CMCNSFamily, kCMCNSDemodCopies, 7);
