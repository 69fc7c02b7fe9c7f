// DVB-C2 tuner-demod, the family body and its eight copies.
#include "tunerdemod_dvbc2.h"

#include "core/debug.h"

// The first channel of a pair takes the tuner's AGC on input 2 and its IF
// on output 0; the second channel records what it tunes.
const TunerDemodCopy kCDVBC2DemodCopies[8] = {
    {1, "CDVBC2Demod", "CDVBC2Demod", "~CDVBC2Demod   finished  ", 2, 0, SILABS_TRACE_ONE_BLANK, 16,
     FALSE, TRUE, FALSE, PLP_TRACES_OWN_NAME},
    {2, "CDVBC2Demod_B", "CDVBC2Demod", "~CDVBC2Demod_B   finished", 1, 1, SILABS_TRACE_FOUR_BLANKS,
     17, TRUE, FALSE, FALSE, PLP_TRACES_FAMILY_FIRST},
    {3, "CDVBC2Demod_C", "CDVBC2Demod", "~CDVBC2Demod_C   finished  ", 2, 0, SILABS_TRACE_ONE_BLANK,
     18, FALSE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {4, "CDVBC2Demod_D", "CDVBC2Demod", "~CDVBC2Demod_D   finished", 1, 1, SILABS_TRACE_FOUR_BLANKS,
     19, TRUE, FALSE, FALSE, PLP_TRACES_FAMILY_FIRST},
    {5, "CDVBC2Demod_E", "CDVBC2Demod", "~CDVBC2Demod_E   finished  ", 2, 0, SILABS_TRACE_ONE_BLANK,
     20, FALSE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {6, "CDVBC2Demod_F", "CDVBC2Demod", "~CDVBC2Demod_F   finished", 1, 1, SILABS_TRACE_FOUR_BLANKS,
     21, TRUE, FALSE, FALSE, PLP_TRACES_FAMILY_FIRST},
    {7, "CDVBC2Demod_G", "CDVBC2Demod", "~CDVBC2Demod_G   finished  ", 2, 0, SILABS_TRACE_ONE_BLANK,
     22, FALSE, FALSE, FALSE, PLP_TRACES_OWN_NAME},
    {8, "CDVBC2Demod_H", "CDVBC2Demod", "~CDVBC2Demod_H   finished", 1, 1, SILABS_TRACE_FOUR_BLANKS,
     23, TRUE, FALSE, FALSE, PLP_TRACES_FAMILY_FIRST},
};

// Unlike the DVB-T family, this one runs a single standard, so the front end is powered up in the
// same standard that each commit locks with.
void CDVBC2Family::apiInitEnvironment(PULONG ok) {
    powerUp(SILABS_DVB_C2, ok);
}

// Takes the pending frequency in kHz and makes at most one lock attempt. `*ok` is 1 even when
// nothing locks; the outcome is kept in `lockResult`.
void CDVBC2Family::commitChanges(PULONG ok) {
    *ok = 1;
    ULONG frequency, bandwidth;
    terrestrialCommitStart(COMMITTED_TRACE_NOW_CARRIER, &frequency, &bandwidth);
    ULONG bandwidthHz = bandwidthToHz(bandwidth);
    // The object mutex spans the `initialized` test, the attempt and the store of `lockResult`;
    // `noTune` also requires it held.
    lockObject();
    // The limit is checked in kHz before scaling: 950000 becomes 950000000 Hz, which still fits
    // the signed 32-bit frequency the front end takes.
    if (initialized == 1 && frequency <= 950000) {
        lockResult = lockChannel(SILABS_DVB_C2, frequency * 1000, 0, bandwidthHz, -1);
    } else {
        noTune();
    }
    unlockObject();
}

// Stored for the application; the demodulator chooses the PLP itself.
LONG CDVBC2Family::SetVQXPLPNumber(PVOID buffer) {
    // Zero uses, since no tune of this family consumes the selection: `commitChanges` passes -1 as
    // the PLP whatever was stored.
    selectPLP(static_cast<const UCHAR*>(buffer), 0);
    return 1;
}

LONG CDVBC2Family::GetVQXPLPNumber(PVOID buffer) {
    // Only copies B, D, F and H report a count, and it is zero; for the others the buffer stays
    // untouched, though the result is still 1.
    if (_copy.plpTraces == PLP_TRACES_FAMILY_FIRST) {
        TRACE_INFO("*******%s::GetVQXPLPNumber********", _copy.familyName);
        static_cast<TunerExtPLPInfo*>(buffer)->plpCount = 0;
    }
    return 1;
}
