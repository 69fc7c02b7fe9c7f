// CFilter's body, shared by the eight copies: creation and closing of a
// filter instance, the change methods, and the instance's hold on the
// channel. Channel A's copy (CFilter) and its tables are instantiated here.
#include "demodfilter.h"

#include "bda_tables.h"
#include "core/debug.h"
#include "core/memory.h"

template class CFilterT<1>;
template struct TunerFilterTables<1>;

void CFilterBody::lockBlocks() {
    KeWaitForSingleObject(blockLock, Executive, KernelMode, FALSE, NULL);
}

void CFilterBody::unlockBlocks() {
    KeReleaseMutex(blockLock, FALSE);
}

void CFilterBody::putPendingField(ULONG* field, ULONG value) {
    lockBlocks();
    *field = value;
    changesPending = 1;
    unlockBlocks();
}

ULONG CFilterBody::getCurrentField(const ULONG* field) {
    lockBlocks();
    ULONG value = *field;
    unlockBlocks();
    return value;
}

CTunerDemodType* CFilterBody::liveTunerDemod() {
    if (bdaTuner == NULL || bdaTuner->isRetired()) return NULL;
    return bdaTuner->getTunerDemod();
}

BOOLEAN CFilterBody::isSatelliteType() {
    return bdaTuner != NULL && bdaTuner->getTunerType() == TUNER_TYPE_DVBS;
}

CFilterBody* CFilterBody::fromIrp(PIRP irp) {
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    return filter != NULL ? static_cast<CFilterBody*>(filter->Context) : NULL;
}

void CFilterBody::fillDefaults() {
    antennaPinState = KSSTATE_STOP;
    changesPending = 0;
    resourceId = 0;
    resourcesAcquired = FALSE;
    TunerResource& r = currentResource;
    RtlZeroMemory(&r, sizeof(r));
    r.frequencyMultiplier = 1000;
    r.polarisation = -1;
    r.range = ULONG(-1);
    r.channelBandwidth = ULONG(-1);
    if (isSatelliteType()) {
        r.polarisation = 4;
        r.lnbLowBandLOF = 1207000;
        r.lnbHighBandLOF = 0xFFFFFFFF;
        r.lnbSwitchFrequency = 0xFFFFFFFF;
        r.demodulatorNodeType = KSNODE_BDA_QPSK_DEMODULATOR;
        r.modulationType = BDA_MOD_QPSK;
        r.innerFECMethod = BDA_FEC_VITERBI;
        r.innerFECRate = BDA_BCC_RATE_3_4;
        r.symbolRate = 20000;
        r.spectralInversion = BDA_SPECTRAL_INVERSION_AUTOMATIC;
    }
    pendingResource = currentResource;
}

// ------------------------------------------------------------------ create and close

// Frees what create made of the instance: its lock, its reference on the
// channel and the object.
static void destroy(CFilterBody* p_filter) {
    if (p_filter->bdaTuner != NULL) p_filter->bdaTuner->release();
    p_filter->bdaTuner = NULL;
    delete p_filter->blockLock;
    delete p_filter;
}

NTSTATUS CFilterBody::createFor(PKSFILTER p_ks_filter, PIRP p_irp, const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::create", traits.filterName);
    BDA_ASSERT(traits.filterSource, p_ks_filter);
    BDA_ASSERT(traits.filterSource, p_irp);

    CFilterBody* p_filter = new (PagedPool, POOL_TAG_DRIVER) CFilterBody();
    if (p_filter == NULL) return STATUS_INSUFFICIENT_RESOURCES;
    // A dispatcher object lives in non-paged memory.
    p_filter->blockLock = new (NonPagedPool, POOL_TAG_DRIVER) KMUTEX;
    if (p_filter->blockLock == NULL) {
        delete p_filter;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KeInitializeMutex(p_filter->blockLock, 0);
    p_filter->traits = &traits;
    p_ks_filter->Context = p_filter;

    NTSTATUS status = STATUS_DEVICE_NOT_CONNECTED;
    PKSDEVICE p_ks_device = KsGetDevice(p_ks_filter);
    Device* p_Device = p_ks_device != NULL ? static_cast<Device*>(p_ks_device->Context) : NULL;
    // A device that is not started has no channels. The reference is
    // taken under the Device's lock: a stop or a tuner-type change may be
    // letting the channel go at this moment.
    BDATuner* tuner = p_Device != NULL ? p_Device->referenceBDATuner(traits.channel) : NULL;
    if (tuner != NULL) {
        p_filter->bdaTuner = tuner;
        p_filter->fillDefaults();
        status = BdaInitFilter(p_ks_filter, tuner->getFilterTemplate());
        // A warning leaves no usable filter either.
        if (NT_SUCCESS(status)) return status;
        TRACE_ERROR("failed to initialize filter template topology");
    }
    destroy(p_filter);
    p_ks_filter->Context = NULL;
    return status;
}

NTSTATUS CFilterBody::filterCloseFor(PKSFILTER p_ks_filter, PIRP p_irp,
                                     const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::filterClose", traits.filterName);
    BDA_ASSERT(traits.filterSource, p_ks_filter);
    BDA_ASSERT(traits.filterSource, p_irp);
    CFilterBody* p_filter = static_cast<CFilterBody*>(p_ks_filter->Context);
    BDA_ASSERT(traits.filterSource, p_filter);
    if (p_filter == NULL) return STATUS_SUCCESS;
    // An instance closed while it holds the channel lets it go, so the next
    // application does not find it busy.
    p_filter->releaseResources();
    destroy(p_filter);
    p_ks_filter->Context = NULL;
    return STATUS_SUCCESS;
}

// ------------------------------------------------------------------ change methods

// The instance a change method addresses (asserted).
static CFilterBody* methodFilter(PIRP p_irp, PKSIDENTIFIER p_ks_method,
                                 const BdaChannelTraits& traits) {
    BDA_ASSERT(traits.filterSource, p_irp);
    BDA_ASSERT(traits.filterSource, p_ks_method);
    CFilterBody* p_filter = CFilterBody::fromIrp(p_irp);
    BDA_ASSERT(traits.filterSource, p_filter);
    return p_filter;
}

NTSTATUS CFilterBody::startChangesFor(PIRP p_irp, PKSIDENTIFIER p_ks_method, PVOID,
                                      const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::startChanges", traits.filterName);
    CFilterBody* p_filter = methodFilter(p_irp, p_ks_method, traits);
    NTSTATUS status = BdaStartChanges(p_irp);
    if (NT_SUCCESS(status)) {
        // What was put since the last commit is dropped.
        p_filter->lockBlocks();
        p_filter->pendingResource = p_filter->currentResource;
        p_filter->changesPending = 0;
        p_filter->unlockBlocks();
    }
    return status;
}

NTSTATUS CFilterBody::checkChangesFor(PIRP p_irp, PKSIDENTIFIER p_ks_method, PVOID,
                                      const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::checkChanges", traits.filterName);
    methodFilter(p_irp, p_ks_method, traits);
    return BdaCheckChanges(p_irp);
}

NTSTATUS CFilterBody::commitChangesFor(PIRP p_irp, PKSIDENTIFIER p_ks_method, PVOID,
                                       const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::commitChanges", traits.filterName);
    CFilterBody* p_filter = methodFilter(p_irp, p_ks_method, traits);
    p_filter->lockBlocks();
    p_filter->currentResource = p_filter->pendingResource;
    p_filter->changesPending = 0;
    LONG pinState = p_filter->antennaPinState;
    p_filter->unlockBlocks();

    // An active instance takes the channel, or tunes it when it holds it.
    NTSTATUS acquired = STATUS_SUCCESS;
    if (pinState != KSSTATE_STOP) acquired = p_filter->acquireResources();
    NTSTATUS status = BdaCommitChanges(p_irp);
    // The application learns that its tune did not happen.
    if (NT_SUCCESS(status) && !NT_SUCCESS(acquired)) status = acquired;
    return status;
}

NTSTATUS CFilterBody::getChangeStateFor(PIRP p_irp, PKSIDENTIFIER p_ks_method, PVOID p_data,
                                        const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::getChangeState", traits.filterName);
    CFilterBody* p_filter = methodFilter(p_irp, p_ks_method, traits);
    if (p_data == NULL) {
        p_irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_MORE_ENTRIES;
    }
    // The item takes any buffer; a state does not fit in fewer than 4 bytes.
    if (IoGetCurrentIrpStackLocation(p_irp)->Parameters.DeviceIoControl.OutputBufferLength <
        sizeof(ULONG))
        return STATUS_BUFFER_TOO_SMALL;
    BDA_CHANGE_STATE state = BDA_CHANGES_COMPLETE;
    NTSTATUS status = BdaGetChangeState(p_irp, &state);
    if (!NT_SUCCESS(status)) return status;
    p_filter->lockBlocks();
    BOOLEAN pending = state == BDA_CHANGES_PENDING || p_filter->changesPending == 1;
    p_filter->unlockBlocks();
    *static_cast<PULONG>(p_data) = pending ? BDA_CHANGES_PENDING : BDA_CHANGES_COMPLETE;
    p_irp->IoStatus.Information = sizeof(ULONG);
    return status;
}

NTSTATUS CFilterBody::createTopologyFor(PIRP p_irp, PKSIDENTIFIER p_ks_method, PVOID p_data,
                                        const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::createTopology", traits.filterName);
    methodFilter(p_irp, p_ks_method, traits);
    return BdaMethodCreateTopology(p_irp, p_ks_method, p_data);
}

// ------------------------------------------------------------------ resources

NTSTATUS CFilterBody::setAntennaPinState(LONG state) {
    lockBlocks();
    antennaPinState = state;
    unlockBlocks();
    return STATUS_SUCCESS;
}

NTSTATUS CFilterBody::acquireResources() {
    PAGED_CODE();
    TRACE_INFO("%s::acquireResources", traits->filterName);
    lockBlocks();
    TunerResource block = currentResource;
    BOOLEAN holding = resourcesAcquired;
    ULONG id = resourceId;
    unlockBlocks();

    if (holding) {
        // The tune; the hold stays whatever it answers.
        return bdaTuner->updateResources(&block, id);
    }
    NTSTATUS status = bdaTuner->acquireResources(&block, &id);
    lockBlocks();
    resourcesAcquired = NT_SUCCESS(status);
    if (resourcesAcquired) resourceId = id;
    unlockBlocks();
    return status;
}

NTSTATUS CFilterBody::releaseResources() {
    PAGED_CODE();
    TRACE_INFO("%s::releaseResources", traits->filterName);
    lockBlocks();
    BOOLEAN holding = resourcesAcquired;
    ULONG id = resourceId;
    unlockBlocks();
    if (!holding) return STATUS_SUCCESS;

    NTSTATUS status = bdaTuner->releaseResources(id);
    lockBlocks();
    resourceId = 0;
    resourcesAcquired = FALSE;
    unlockBlocks();
    return status;
}
