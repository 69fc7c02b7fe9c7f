// The context of one open instance of a channel's BDA network tuner filter:
// the instance's current and pending tuning blocks, its uncommitted-changes
// flag, the state it recorded for its antenna pin, and its hold on the
// channel's BDATuner. The change methods and the resource operations that
// the antenna pin and the commit use live here; the property operations of
// the tuning, signal, satellite, private and board-access properties are
// further members (sections below, bodies in their own files).
//
// Eight copies, one per channel: CFilter (A) and CFilter_B .. CFilter_H.
// One body, CFilterBody, takes the copy's BdaChannelTraits; CFilterT<Ch> is
// the thin copy the channel's tables name.
#pragma once

#include <kstub/bdasup.h>
#include <kstub/ks.h>

#include "bda_access.h"
#include "bda_channel.h"
#include "bda_private.h"
#include "bda_satellite.h"
#include "bda_signal.h"
#include "bda_tuning.h"
#include "tuner/bdatuner.h"
#include "tuner/tunerresource.h"

class CFilterBody {
public:
    // Fields, in this order.
    BDATuner* bdaTuner;  // referenced for the instance's lifetime
    LONG antennaPinState;
    LONG changesPending;
    TunerResource currentResource;
    TunerResource pendingResource;
    ULONG resourceId;
    BOOLEAN resourcesAcquired;
    // The copy this instance is.
    const BdaChannelTraits* traits;
    // Guards the two blocks and the flag against a put, a get or a commit on
    // another thread. Non-paged, apart from the object. Never held across a
    // BDATuner or tuner-demod call.
    PKMUTEX blockLock;

    // KS entry points of every copy (the copy hands its traits over).
    static NTSTATUS createFor(PKSFILTER p_ks_filter, PIRP p_irp, const BdaChannelTraits& traits);
    static NTSTATUS filterCloseFor(PKSFILTER p_ks_filter, PIRP p_irp,
                                   const BdaChannelTraits& traits);
    static BdaHandlerBody startChangesFor;
    static BdaHandlerBody checkChangesFor;
    static BdaHandlerBody commitChangesFor;
    static BdaHandlerBody getChangeStateFor;
    static BdaHandlerBody createTopologyFor;

    // For the pins and the commit.
    NTSTATUS setAntennaPinState(LONG state);
    NTSTATUS acquireResources();
    NTSTATUS releaseResources();

    // The blocks and the flag are read and written between these two.
    void lockBlocks();
    void unlockBlocks();
    // Marks changes pending and writes one 32-bit field of the pending
    // block (`field` points into pendingResource), under the lock.
    void putPendingField(ULONG* field, ULONG value);
    // One 32-bit field of the current block (`field` points into
    // currentResource), read under the lock.
    ULONG getCurrentField(const ULONG* field);
    // The channel's tuner-demod object, or NULL once the channel has been
    // retired (stop, tuner-type change) or has none: such a channel is not
    // driven any more.
    CTunerDemodType* liveTunerDemod();
    // Satellite defaults apply on a channel of type TUNER_TYPE_DVBS.
    BOOLEAN isSatelliteType();

    // The instance of a request on the filter, or on one of its pins.
    static CFilterBody* fromIrp(PIRP irp);

    // ---------------------------------------------------------------- signal statistics
    // (signal-statistics operations of the filter; bodies in demodfilter_signal.cpp)
    // An inactive instance reads 0 (strength 10000 on a satellite channel)
    // without asking the front end; lock state is read in any state.
    NTSTATUS getSignalStrength(PLONG value);
    NTSTATUS getSignalQuality(PLONG value);
    NTSTATUS getFrequencyOffset(PLONG value);
    NTSTATUS getStatus(BDATunerStatus* status);
    // The instance's recorded antenna-pin state is not STOP.
    BOOLEAN isActive();

    // ---------------------------------------------------------------- end of signal statistics

    // ---------------------------------------------------------------- tuning parameters
    // (put and get methods of the tuning parameters; bodies in demodfilter_tuning.cpp)
    NTSTATUS putTunerFrequency(ULONG value);
    NTSTATUS putTunerFrequencyMultiplier(ULONG value);
    NTSTATUS putTunerChannelBandwidth(ULONG value);
    NTSTATUS putTunerPolarity(LONG value);
    NTSTATUS putTunerRange(ULONG value);
    NTSTATUS putDemodModulationType(LONG value);
    NTSTATUS putDemodInnerFECMethod(LONG value);
    NTSTATUS putDemodInnerFECRate(LONG value);
    NTSTATUS putDemodSymbolRate(ULONG value);
    NTSTATUS putDemodSpectralInversion(LONG value);
    // The output is written on success only.
    NTSTATUS getTunerFrequency(PULONG value);
    NTSTATUS getTunerFrequencyMultiplier(PULONG value);
    NTSTATUS getTunerChannelBandwidth(PULONG value);
    NTSTATUS getTunerPolarity(PLONG value);
    NTSTATUS getTunerRange(PULONG value);
    NTSTATUS getDemodModulationType(PLONG value);
    NTSTATUS getDemodInnerFECMethod(PLONG value);
    NTSTATUS getDemodInnerFECRate(PLONG value);
    NTSTATUS getDemodSymbolRate(PULONG value);
    NTSTATUS getDemodSpectralInversion(PLONG value);
    // The bodies of the named operations, by parameter.
    NTSTATUS putTuningParameter(TuningParameter parameter, ULONG value);
    NTSTATUS getTuningParameter(TuningParameter parameter, PULONG value);
    // Marks changes pending without writing a field, under the lock.
    void markChangesPending();

    // ---------------------------------------------------------------- end of tuning parameters

    // ---------------------------------------------------------------- satellite and DiSEqC
    // (satellite operations; bodies in demodfilter_satellite.cpp)

    // The gate: STATUS_SUCCESS on a channel of type TUNER_TYPE_DVBS, else
    // STATUS_NOT_SUPPORTED. Those marked so set changesPending whatever the
    // gate answers. No satellite state is kept: the LNB values set are
    // traced, not stored, and the record pointers are never dereferenced.
    NTSTATUS putLNBLowOscillator(ULONG value);    // marks
    NTSTATUS putLNBHighOscillator(ULONG value);   // marks
    NTSTATUS putLNBSwitchFrequency(ULONG value);  // marks
    // The current block's word; a null pointer passes the gate first.
    NTSTATUS getLNBLowOscillator(PULONG value);
    NTSTATUS getLNBHighOscillator(PULONG value);
    NTSTATUS getLNBSwitchFrequency(PULONG value);
    NTSTATUS initDiSEqC(PVOID p_diseqc_init);           // marks
    NTSTATUS putDiSEqCMessage(PVOID p_diseqc_message);  // marks
    NTSTATUS putChannelChange(PVOID p_channel_obj);     // marks
    NTSTATUS getChannelChange(PVOID p_channel_obj);     // marks
    NTSTATUS initNBCParams(PVOID p_nbc_params);         // marks
    NTSTATUS getDemodInfo(PVOID p_demod_info);
    NTSTATUS getLockStatus(PVOID p_lock_status);
    NTSTATUS getSatLockStatus(PVOID p_lock_status);
    NTSTATUS getChannelInfo(PVOID p_channel_info);
    NTSTATUS setErrorControl(PVOID p_error_control);
    NTSTATUS getEffectiveFrequency(PVOID p_effective_freq);
    NTSTATUS getViterbiCodeRate(PVOID p_virterbi_code_rate);
    // Succeeds for every tuner type; the value is not stored.
    NTSTATUS putDiSEqCSetting(ULONG value);
    // The gate of the methods above, with their traces ("%s::<method>"
    // after the filter's class; NULL: none).
    NTSTATUS satelliteGate(const char* method, BOOLEAN marksPending);

    // ---------------------------------------------------------------- end of satellite and DiSEqC

    // ---------------------------------------------------------------- private sets
    // (operations behind the private sets; bodies in demodfilter_private.cpp)

    // ---------------------------------------------------------------- end of private sets

    // ---------------------------------------------------------------- board access
    // (board-access operations; bodies in demodfilter_access.cpp)

    // ---------------------------------------------------------------- end of board access

private:
    void fillDefaults();
};

// Channel Ch's copy. The static handlers of the private sets come from the
// handler records of the concerns (bda_private.h and the others).
template <ULONG Ch>
class CFilterT : public CFilterBody,
                 public FilterSignalHandlers<Ch>,
                 public FilterTuningHandlers<Ch>,
                 public FilterSatelliteHandlers<Ch>,
                 public FilterPrivateHandlers<Ch>,
                 public FilterAccessHandlers<Ch> {
public:
    static NTSTATUS create(PKSFILTER p_ks_filter, PIRP p_irp) {
        return CFilterBody::createFor(p_ks_filter, p_irp, bdaChannelTraits(Ch));
    }
    static NTSTATUS filterClose(PKSFILTER p_ks_filter, PIRP p_irp) {
        return CFilterBody::filterCloseFor(p_ks_filter, p_irp, bdaChannelTraits(Ch));
    }
    static constexpr PFNKSHANDLER startChanges =
        bdaChannelHandler<Ch, CFilterBody::startChangesFor>;
    static constexpr PFNKSHANDLER checkChanges =
        bdaChannelHandler<Ch, CFilterBody::checkChangesFor>;
    static constexpr PFNKSHANDLER commitChanges =
        bdaChannelHandler<Ch, CFilterBody::commitChangesFor>;
    static constexpr PFNKSHANDLER getChangeState =
        bdaChannelHandler<Ch, CFilterBody::getChangeStateFor>;
    static constexpr PFNKSHANDLER createTopology =
        bdaChannelHandler<Ch, CFilterBody::createTopologyFor>;
};

// The copies; each is instantiated in its own file (demodfilter.cpp,
// demodfilter_b.cpp .. demodfilter_h.cpp).
typedef CFilterT<1> CFilter;
typedef CFilterT<2> CFilter_B;
typedef CFilterT<3> CFilter_C;
typedef CFilterT<4> CFilter_D;
typedef CFilterT<5> CFilter_E;
typedef CFilterT<6> CFilter_F;
typedef CFilterT<7> CFilter_G;
typedef CFilterT<8> CFilter_H;
