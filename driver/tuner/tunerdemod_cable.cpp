// Cable tuner-demods, the body DVB-C and MCNS share and their copies.
#include "tunerdemod_cable.h"

#include "core/debug.h"

// DVB-C takes the tuner's AGC on input 1 and its IF on output 1 on every
// channel.
const TunerDemodCopy kCDVBCDemodCopies[8] = {
    {1, "CDVBCDemod", "CDVBCDemod", "~CDVBCDemod   finished", 1, 1, SILABS_TRACE_ONE_BLANK, 8, TRUE,
     FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {2, "CDVBCDemod_B", "CDVBCDemod", "~CDVBCDemod_B   finished ", 1, 1, SILABS_TRACE_ONE_BLANK, 9,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {3, "CDVBCDemod_C", "CDVBCDemod", "~CDVBCDemod_C   finished", 1, 1, SILABS_TRACE_ONE_BLANK, 10,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {4, "CDVBCDemod_D", "CDVBCDemod", "~CDVBCDemod_D   finished ", 1, 1, SILABS_TRACE_ONE_BLANK, 11,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {5, "CDVBCDemod_E", "CDVBCDemod", "~CDVBCDemod_E   finished", 1, 1, SILABS_TRACE_ONE_BLANK, 12,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {6, "CDVBCDemod_F", "CDVBCDemod", "~CDVBCDemod_F   finished ", 1, 1, SILABS_TRACE_ONE_BLANK, 13,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {7, "CDVBCDemod_G", "CDVBCDemod", "~CDVBCDemod_G   finished", 1, 1, SILABS_TRACE_ONE_BLANK, 14,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {8, "CDVBCDemod_H", "CDVBCDemod", "~CDVBCDemod_H   finished ", 1, 1, SILABS_TRACE_ONE_BLANK, 15,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
};

// MCNS: the first channel of a pair takes the tuner's AGC on input 2 and
// its IF on output 0.
const TunerDemodCopy kCMCNSDemodCopies[8] = {
    {1, "CMCNSDemod", "CMCNSDemod", "~CMCNSDemod   finished", 2, 0, SILABS_TRACE_ONE_BLANK, 32,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {2, "CMCNSDemod_B", "CMCNSDemod", "~CMCNSDemod_B   finished ", 1, 1, SILABS_TRACE_ONE_BLANK, 33,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {3, "CMCNSDemod_C", "CMCNSDemod", "~CMCNSDemod_C   finished", 2, 0, SILABS_TRACE_ONE_BLANK, 34,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {4, "CMCNSDemod_D", "CMCNSDemod", "~CMCNSDemod_D   finished ", 1, 1, SILABS_TRACE_ONE_BLANK, 35,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {5, "CMCNSDemod_E", "CMCNSDemod", "~CMCNSDemod_E   finished", 2, 0, SILABS_TRACE_ONE_BLANK, 36,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {6, "CMCNSDemod_F", "CMCNSDemod", "~CMCNSDemod_F   finished ", 1, 1, SILABS_TRACE_ONE_BLANK, 37,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {7, "CMCNSDemod_G", "CMCNSDemod", "~CMCNSDemod_G   finished", 2, 0, SILABS_TRACE_ONE_BLANK, 38,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {8, "CMCNSDemod_H", "CMCNSDemod", "~CMCNSDemod_H   finished ", 1, 1, SILABS_TRACE_ONE_BLANK, 39,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
};

void CCableDemod::apiInitEnvironment(PULONG ok) {
    powerUp(_standard, ok);
}

ULONG CCableDemod::frequencyToHz(ULONG frequency) {
    if (frequency >= 10 && frequency <= 1000) frequency *= 1000;
    if (frequency >= 1000 && frequency <= 1000000) frequency *= 1000;
    return frequency;
}

// The committed frequency is the value as set; the pending one becomes Hz
// unless the application set a new one meanwhile.
void CCableDemod::commitChanges(PULONG ok) {
    *ok = 1;
    ULONG frequency = loadField(&pendingFrequency);
    ULONG symbolRate = loadField(&_symblerate);
    TRACE_INFO("%s::commitChanges", _copy.name);
    TRACE_INFO("new %d  %d  ", frequency, symbolRate);
    storeField(&committedFrequency, frequency);
    storeField(&committedSymbolRate, symbolRate);
    ULONG frequencyHz = frequencyToHz(frequency);
    InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&pendingFrequency),
                               LONG(frequencyHz), LONG(frequency));
    lockObject();
    if (initialized == 1 && frequencyHz <= _max_frequency_hz) {
        lockResult = lockChannel(_standard, frequencyHz, symbolRate * 1000, 8000000, -1);
    } else {
        noTune();
    }
    unlockObject();
    // MCNS ends quietly at a frequency it does not tune.
    if (frequencyHz <= _max_frequency_hz || _standard != SILABS_MCNS) {
        DbgPrint("__commitChanges_END__\n");
    }
}

void CCableDemod::apiSetBandwidth(ULONG value) {
    TRACE_INFO("%s::api Set bandwidth = %ld", _copy.name, value);
}
