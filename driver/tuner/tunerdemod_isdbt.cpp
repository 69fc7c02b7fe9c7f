// ISDB-T tuner-demod, the family body and its eight copies.
#include "tunerdemod_isdbt.h"

#include "core/debug.h"

// Every copy records what it tunes; the first channel of a pair takes the
// tuner's AGC on input 2 and its IF on output 0.
const TunerDemodCopy kISDBTDemodCopies[8] = {
    {1, "ISDBTDemod", "ISDBTDemod", "~ISDBTDemod   finished  ", 2, 0, SILABS_TRACE_ONE_BLANK, 24,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {2, "ISDBTDemod_B", "ISDBTDemod", "~ISDBTDemod_B   finished ", 1, 1, SILABS_TRACE_ONE_BLANK, 25,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {3, "ISDBTDemod_C", "ISDBTDemod", "~ISDBTDemod_C   finished  ", 2, 0, SILABS_TRACE_ONE_BLANK,
     26, TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {4, "ISDBTDemod_D", "ISDBTDemod", "~ISDBTDemod_D   finished ", 1, 1, SILABS_TRACE_ONE_BLANK, 27,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {5, "ISDBTDemod_E", "ISDBTDemod", "~ISDBTDemod_E   finished  ", 2, 0, SILABS_TRACE_ONE_BLANK,
     28, TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {6, "ISDBTDemod_F", "ISDBTDemod", "~ISDBTDemod_F   finished ", 1, 1, SILABS_TRACE_ONE_BLANK, 29,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {7, "ISDBTDemod_G", "ISDBTDemod", "~ISDBTDemod_G   finished  ", 2, 0, SILABS_TRACE_ONE_BLANK,
     30, TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {8, "ISDBTDemod_H", "ISDBTDemod", "~ISDBTDemod_H   finished ", 1, 1, SILABS_TRACE_ONE_BLANK, 31,
     TRUE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
};

void ISDBTFamily::apiInitEnvironment(PULONG ok) {
    powerUp(SILABS_ISDB_T, ok);
}

void ISDBTFamily::commitChanges(PULONG ok) {
    *ok = 1;
    ULONG frequency, bandwidth;
    terrestrialCommitStart(COMMITTED_TRACE_CURRENT, &frequency, &bandwidth);
    lockObject();
    if (initialized == 1) {
        tuneChannel(frequency, bandwidth);
    } else {
        noTune();
    }
    unlockObject();
}

// Object mutex held. Any frequency whose Hz value fits the chip's argument
// is tuned.
BOOLEAN ISDBTFamily::tuneChannel(ULONG frequencyKHz, ULONG bandwidth) {
    ULONG bandwidthHz = bandwidthToHz(bandwidth);
    ULONGLONG frequencyHz = ULONGLONG(frequencyKHz) * 1000;
    if (frequencyHz > TUNER_MAX_FREQUENCY_HZ) {
        noTune();
        return TRUE;
    }
    lockResult = lockChannel(SILABS_ISDB_T, ULONG(frequencyHz), 0, bandwidthHz, -1);
    return TRUE;
}

void ISDBTFamily::setPLPNumber(ULONG value) {
    TRACE_INFO("%s::setPLPNumber = %ld", _copy.name, value);
}

void ISDBTFamily::getPLPNumber(PVOID) {
    TRACE_INFO("%s::getPLPNumber = ", _copy.name);
}
