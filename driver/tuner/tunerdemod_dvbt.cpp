// DVB-T/T2 tuner-demod, the family body and its eight copies.
#include "tunerdemod_dvbt.h"

#include "core/debug.h"

// The second channel of a pair records what it tunes and reads quality from
// the last reading; channel 1 reads quality from the chip.
const TunerDemodCopy kCDVBTDemodCopies[8] = {
    {1, "CDVBTDemod", "CDVBTDemod", "~CDVBTDemod   finished  ", 1, 1, SILABS_TRACE_ONE_BLANK, 0,
     FALSE, TRUE, TRUE, PLP_TRACES_OWN_NAME},
    {2, "CDVBTDemod_B", "CDVBTDemod", "~CDVBTDemod_B   finished ", 1, 1, SILABS_TRACE_FOUR_BLANKS,
     1, TRUE, FALSE, FALSE, PLP_TRACES_FAMILY_FIRST},
    {3, "CDVBTDemod_C", "CDVBTDemod", "~CDVBTDemod_C   finished  ", 1, 1, SILABS_TRACE_ONE_BLANK, 2,
     FALSE, FALSE, TRUE, PLP_TRACES_OWN_NAME},
    {4, "CDVBTDemod_D", "CDVBTDemod", "~CDVBTDemod_D   finished  ", 1, 1, SILABS_TRACE_FOUR_BLANKS,
     3, TRUE, FALSE, FALSE, PLP_TRACES_FAMILY_FIRST},
    {5, "CDVBTDemod_E", "CDVBTDemod", "~CDVBTDemod_E   finished  ", 1, 1, SILABS_TRACE_ONE_BLANK, 4,
     FALSE, FALSE, TRUE, PLP_TRACES_OWN_NAME},
    {6, "CDVBTDemod_F", "CDVBTDemod", "~CDVBTDemod_F   finished  ", 1, 1, SILABS_TRACE_FOUR_BLANKS,
     5, TRUE, FALSE, FALSE, PLP_TRACES_FAMILY_FIRST},
    {7, "CDVBTDemod_G", "CDVBTDemod", "~CDVBTDemod_G   finished  ", 1, 1, SILABS_TRACE_ONE_BLANK, 6,
     FALSE, FALSE, TRUE, PLP_TRACES_OWN_NAME},
    {8, "CDVBTDemod_H", "CDVBTDemod", "~CDVBTDemod_H   finished ", 1, 1, SILABS_TRACE_FOUR_BLANKS,
     7, TRUE, FALSE, FALSE, PLP_TRACES_FAMILY_FIRST},
};

// Power-up is in DVB-T, the standard `tune` tries first; DVB-T2 is entered only during a tune.
void CDVBTFamily::apiInitEnvironment(PULONG ok) {
    powerUp(SILABS_DVB_T, ok);
}

void CDVBTFamily::commitChanges(PULONG ok) {
    *ok = 1;
    ULONG frequency, bandwidth;
    terrestrialCommitStart(COMMITTED_TRACE_NOW_CARRIER, &frequency, &bandwidth);
    // Held across the whole tune, up to two lock attempts, because `tune` changes
    // `front_end.standard` and `lockResult` without locking for itself.
    lockObject();
    if (initialized == 1) {
        tune(frequency, bandwidth);
    } else {
        noTune();
    }
    unlockObject();
}

// DVB-T first, DVB-T2 when it fails; a chosen PLP skips DVB-T for the two
// DVB-T2 attempts it is kept for.
void CDVBTFamily::tune(ULONG frequencyKHz, ULONG bandwidth) {
    ULONG bandwidthHz = bandwidthToHz(bandwidth);
    // Returning here leaves a chosen PLP's use count alone, so an out-of-range frequency costs
    // none of its attempts.
    if (frequencyKHz > 950000) {
        noTune();
        return;
    }
    ULONG frequencyHz = frequencyKHz * 1000;
    front_end.standard = SILABS_DVB_T;
    if (_copy.tuneTrace) TRACE_INFO("frequency : %d; bw: %d", frequencyHz, bandwidthHz);
    // Read once, so that skipping DVB-T and picking the PLP below agree even if the application
    // changes the selection during the tune.
    BOOLEAN plpChosen = loadField(&plpSelectPending) != 0;
    LONG r = 0;
    if (!plpChosen) r = lockChannel(SILABS_DVB_T, frequencyHz, 0, bandwidthHz, -1);
    // Zero means no lock. `r` starts at zero, so a chosen PLP comes straight here without a DVB-T
    // attempt.
    if (r == 0) {
        front_end.standard = SILABS_DVB_T2;
        if (plpChosen) {
            r = lockChannel(SILABS_DVB_T2, frequencyHz, 0, bandwidthHz, LONG(loadField(&plpId)));
            // An attempt counts whether or not it locked. From a count of 2, the first tune leaves
            // 1 and keeps the choice; the second reaches 0 and clears it, so the next tune starts
            // with DVB-T again.
            if (InterlockedDecrement(&plpUseCount) <= 0) storeField(&plpSelectPending, 0);
        } else {
            r = lockChannel(SILABS_DVB_T2, frequencyHz, 0, bandwidthHz, -1);
        }
    }
    // Read back from the demodulator, replacing the value set before the attempts.
    front_end.standard = front_end.Si2183_FE->demod->standard;
    lockResult = r;
}

LONG CDVBTFamily::SetVQXPLPNumber(PVOID buffer) {
    // The 2 is the number of tunes the choice lasts, counted down in `tune`.
    selectPLP(static_cast<const UCHAR*>(buffer), 2);
    return 1;
}

LONG CDVBTFamily::GetVQXPLPNumber(PVOID buffer) {
    if (_copy.plpTraces == PLP_TRACES_FAMILY_FIRST) {
        TRACE_INFO("*******%s::GetVQXPLPNumber********", _copy.familyName);
    }
    TunerExtPLPInfo* info = static_cast<TunerExtPLPInfo*>(buffer);
    // Keeps a commit from retuning the channel while its PLPs are being listed.
    lockObject();
    if (initialized == 1) {
        listPLPs(_p_silabs, device, &front_end, info);
    } else {
        info->plpCount = 0;
    }
    unlockObject();
    return 1;
}

// The record holds the types at their PLP index and the id of index 0.
void listPLPs(CSiLabs* silabs, Device* device, SiLabsFrontEnd* frontEnd, TunerExtPLPInfo* info) {
    // The 1 is the room for ids: `plpIds` is a single byte at offset 259, the last of the 260-byte
    // record.
    LONG n = silabs->SiLabs_API_DVBT2_PLP_List(device, frontEnd, &info->plpIds, 1, info->plpType,
                                               sizeof(info->plpType));
    // The cast keeps the low byte, so a result of -1 is stored as 0xFF, the mark of a failed
    // query.
    info->plpCount = UCHAR(n);
}
