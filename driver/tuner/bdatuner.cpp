// The channel coordinator: tuner-demod creation, power-up, the channel's
// arbitration between BDA tuner filters, and its lock state.
#include "bdatuner.h"

#include "core/debug.h"
#include "core/device.h"
#include "tunerdemod_cable.h"
#include "tunerdemod_dvbc2.h"
#include "tunerdemod_dvbt.h"
#include "tunerdemod_isdbt.h"

// Every BDATuner ever made draws the next number; nothing resets it.
static volatile LONG deviceInstanceCounter = 0;

// Slot n - 1 holds channel n's GUID, so the order of the rows is what ties a GUID to a channel.
// Slot 0 also answers for channel numbers outside 1..8.
static const GUID kChannelGuids[8] = {
    {0xA6293C19, 0x1998, 0x414F, {0x9D, 0xDC, 0xCD, 0x4D, 0xA6, 0x02, 0xEE, 0x8B}},
    {0xF4A4DF01, 0xFFAE, 0x411A, {0xA8, 0xBD, 0x2B, 0x61, 0xE1, 0xF8, 0x15, 0x81}},
    {0xEAD708AD, 0xD98F, 0x43EA, {0x9C, 0xFA, 0x0D, 0x8B, 0xC5, 0x7C, 0xE3, 0xE4}},
    {0xB9CB43AA, 0x1EDF, 0x4B14, {0x9B, 0xE4, 0x9F, 0x33, 0x30, 0x8A, 0x79, 0xC1}},
    {0xED972301, 0x3738, 0x4AB6, {0xAB, 0x46, 0x19, 0x62, 0xC7, 0xCB, 0x1D, 0x1F}},
    {0x9A3A7F93, 0xA331, 0x41B4, {0xBA, 0x05, 0xA0, 0x48, 0xA7, 0x51, 0xB8, 0xF7}},
    {0x62CE84AF, 0x8894, 0x4B77, {0xA1, 0xC7, 0xBA, 0x9A, 0xD5, 0x65, 0x54, 0x67}},
    {0x7266A27B, 0x99CE, 0x4AF6, {0x81, 0x07, 0xCB, 0x41, 0x83, 0x2D, 0x47, 0x4F}},
};

const GUID& BDATuner::channelGuid(ULONG channel) {
    return kChannelGuids[channel >= 1 && channel <= 8 ? channel - 1 : 0];
}

// Builds only the arbitration state. The front end comes from createTunerDemodObj, which also sets
// the board id, and the factory from createFilterFactories, which writes that id into the mediums,
// so the two have to run in that order. Until the first has run, getStatus reads not locked and
// updateResources ends in STATUS_UNSUCCESSFUL even for a valid holder.
BDATuner::BDATuner(Device* device, PDEVICE_OBJECT physicalDeviceObject, ULONG channel,
                   ULONG tunerType)
    : _device(device),
      _p_tuner_demod(NULL),
      _device_instance(0),
      _resource_id(0),
      _acquire_count(0),
      _channel(channel),
      _tuner_type(tunerType),
      _physical_device_object(physicalDeviceObject),
      _board_id(0),
      _filter_template(NULL),
      _references(1),
      _retired(FALSE),
      _filter_factory(NULL),
      _bag(NULL),
      _bag_item_count(0) {
    TRACE_INFO("BDATuner::BDATuner");
    RtlZeroMemory(&_tuner_resource, sizeof(_tuner_resource));
    RtlZeroMemory(&_resource_mutex, sizeof(_resource_mutex));
    RtlZeroMemory(_bag_items, sizeof(_bag_items));
    KeInitializeMutex(&_resource_mutex, 0);
    // InterlockedIncrement returns the new value, so 1 is taken off: the first object gets
    // instance 0, the second 1. Two objects made at the same moment still get different numbers.
    _device_instance = ULONG(InterlockedIncrement(&deviceInstanceCounter) - 1);
    RtlCopyMemory(&_channel_guid, &channelGuid(channel), sizeof(GUID));
    if (tunerType == 0) TRACE_INFO("BDATuner::BDATuner - tuner type error !!!!");
}

BDATuner::~BDATuner() {
    TRACE_INFO("BDATuner::~BDATuner");
    delete _p_tuner_demod;
    _p_tuner_demod = NULL;
    // The filters that used the template and the descriptor copies have
    // all let go of this object; a tuner-type change or a restart does not
    // leave them behind in the bag.
    for (ULONG i = _bag_item_count; i > 0; --i) {
        // TRUE frees the block as well as taking it out. The blocks go in the reverse of the order
        // they were added, so a medium list goes before the pin array that points at it. With
        // nothing noted _bag may be NULL, but then the loop does not run.
        KsRemoveItemFromObjectBag(_bag, _bag_items[i - 1], TRUE);
    }
    _bag_item_count = 0;
    _filter_template = NULL;
}

// ------------------------------------------------------------------ references

void BDATuner::addRef() {
    InterlockedIncrement(&_references);
}

// The caller gives up its reference here and must not touch the object afterwards, since this call
// may have deleted it.
void BDATuner::release() {
    LONG left = InterlockedDecrement(&_references);
    ASSERT(left >= 0);
    if (left == 0) delete this;
}

void BDATuner::retire() {
    // Setting the mark under the mutex orders it against acquireResources and updateResources: a
    // call either sees the mark and refuses, or has already passed its check. A tune past that
    // check still runs to its end.
    KeWaitForSingleObject(&_resource_mutex, Executive, KernelMode, FALSE, NULL);
    _retired = TRUE;
    KeReleaseMutex(&_resource_mutex, FALSE);
    // No filter opens on a retired channel; those open stay.
    deleteFilterFactory();
}

BOOLEAN BDATuner::isRetired() {
    KeWaitForSingleObject(&_resource_mutex, Executive, KernelMode, FALSE, NULL);
    BOOLEAN retired = _retired;
    KeReleaseMutex(&_resource_mutex, FALSE);
    return retired;
}

void BDATuner::keepBagItem(KSOBJECT_BAG bag, PVOID item) {
    // Beyond the room here, or in another bag, an item stays in its bag
    // until the bag's owner goes.
    if (_bag == NULL) _bag = bag;
    // Only items of the first bag are noted, because the destructor takes the noted items out of
    // _bag and no other.
    if (bag == _bag && _bag_item_count < BDA_TUNER_BAG_ITEMS) _bag_items[_bag_item_count++] = item;
}

NTSTATUS BDATuner::deleteFilterFactory() {
    // A second call finds NULL and succeeds. The pointer is cleared even when
    // KsDeleteFilterFactory fails, so a deletion is tried once.
    if (_filter_factory == NULL) return STATUS_SUCCESS;
    NTSTATUS status = KsDeleteFilterFactory(_filter_factory);
    _filter_factory = NULL;
    return status;
}

// ------------------------------------------------------------------ creation

template <class Copy>
static CStandardDemod* makeCopy() {
    // The family table needs plain function pointers and a constructor has no address to take, so
    // each class gets its own instance of this function.
    return new Copy();
}

typedef CStandardDemod* MakeCopy();

struct TunerFamilyRow {
    ULONG tunerType;
    MakeCopy* copies[8];
};

// One row per tuner type, one column per channel: column 0 is channel 1's class, column 7 channel
// 8's. TUNER_TYPE_DVBC on channel 3 reads copies[2] and makes a CDVBCDemod_C. A new tuner type
// needs a row here and a case in createFilterFactories, or the channel gets no front end or no
// filter.
static const TunerFamilyRow kFamilies[] = {
    {TUNER_TYPE_DVBT,
     {makeCopy<CDVBTDemod>, makeCopy<CDVBTDemod_B>, makeCopy<CDVBTDemod_C>, makeCopy<CDVBTDemod_D>,
      makeCopy<CDVBTDemod_E>, makeCopy<CDVBTDemod_F>, makeCopy<CDVBTDemod_G>,
      makeCopy<CDVBTDemod_H>}},
    {TUNER_TYPE_DVBC,
     {makeCopy<CDVBCDemod>, makeCopy<CDVBCDemod_B>, makeCopy<CDVBCDemod_C>, makeCopy<CDVBCDemod_D>,
      makeCopy<CDVBCDemod_E>, makeCopy<CDVBCDemod_F>, makeCopy<CDVBCDemod_G>,
      makeCopy<CDVBCDemod_H>}},
    {TUNER_TYPE_ISDBT,
     {makeCopy<ISDBTDemod>, makeCopy<ISDBTDemod_B>, makeCopy<ISDBTDemod_C>, makeCopy<ISDBTDemod_D>,
      makeCopy<ISDBTDemod_E>, makeCopy<ISDBTDemod_F>, makeCopy<ISDBTDemod_G>,
      makeCopy<ISDBTDemod_H>}},
    {TUNER_TYPE_MCNS,
     {makeCopy<CMCNSDemod>, makeCopy<CMCNSDemod_B>, makeCopy<CMCNSDemod_C>, makeCopy<CMCNSDemod_D>,
      makeCopy<CMCNSDemod_E>, makeCopy<CMCNSDemod_F>, makeCopy<CMCNSDemod_G>,
      makeCopy<CMCNSDemod_H>}},
    {TUNER_TYPE_DVBC2,
     {makeCopy<CDVBC2Demod>, makeCopy<CDVBC2Demod_B>, makeCopy<CDVBC2Demod_C>,
      makeCopy<CDVBC2Demod_D>, makeCopy<CDVBC2Demod_E>, makeCopy<CDVBC2Demod_F>,
      makeCopy<CDVBC2Demod_G>, makeCopy<CDVBC2Demod_H>}},
};

// A copy whose CSiLabs could not be allocated is not kept: the creation
// fails as a whole.
CTunerDemodType* createTunerDemod(ULONG tunerType, ULONG channel) {
    for (const TunerFamilyRow& row : kFamilies) {
        if (row.tunerType != tunerType) continue;
        CStandardDemod* object = row.copies[channel >= 1 && channel <= 8 ? channel - 1 : 0]();
        if (object != NULL && !object->constructed()) {
            delete object;
            object = NULL;
        }
        // The caller owns the object. NULL stands for an unknown type as well as for a failed
        // allocation.
        return object;
    }
    return NULL;
}

ULONG BDATuner::createTunerDemodObj(ULONG boardId) {
    TRACE_INFO("BDATuner::createTunerDemodObj");
    BOOLEAN known = FALSE;
    // The type is looked up first only to trace an unknown one apart from an allocation failure;
    // createTunerDemod returns NULL for both. Either failure leaves an earlier object and the
    // board id as they were.
    for (const TunerFamilyRow& row : kFamilies) known = known || row.tunerType == _tuner_type;
    if (!known) {
        TRACE_INFO("createTunerDemodObj failed, invalid tuner type value !!!!");
        return 0;
    }
    CTunerDemodType* object = createTunerDemod(_tuner_type, _channel);
    if (object == NULL) return 0;
    // A repeated creation replaces the earlier object.
    delete _p_tuner_demod;
    _p_tuner_demod = object;
    _board_id = boardId;
    // A new object's device is NULL, and its power-up and status reads hand that pointer to the
    // chip layer, so it has to be set before powerUpThread or getStatus uses the object.
    _p_tuner_demod->setDevice(_device);
    return 1;
}

// ------------------------------------------------------------------ getters

NTSTATUS BDATuner::getChannelGuid(GUID* guid) {
    if (guid == NULL) return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(guid, &_channel_guid, sizeof(GUID));
    return STATUS_SUCCESS;
}

NTSTATUS BDATuner::getDeviceInstance(PULONG instance) {
    if (instance == NULL) return STATUS_INVALID_PARAMETER;
    *instance = _device_instance;
    return STATUS_SUCCESS;
}

NTSTATUS BDATuner::getStatus(BDATunerStatus* status) {
    TRACE_VERBOSE("BDATuner::getStatus");
    ULONG lock = 0;
    // lock starts at 0 because the base class's apiGetStatus leaves it untouched. A channel
    // without a front end, or a retired one, therefore reads not locked and the call still
    // succeeds.
    if (_p_tuner_demod != NULL && !isRetired()) _p_tuner_demod->apiGetStatus(&lock);
    status->signalPresent = lock != 0 ? 1 : 0;
    status->signalLocked = lock != 0 ? 1 : 0;
    return STATUS_SUCCESS;
}

// ------------------------------------------------------------------ arbitration

NTSTATUS BDATuner::acquireResources(const TunerResource* resource, PULONG resourceId) {
    TRACE_INFO("BDATuner:acquireResources");
    KeWaitForSingleObject(&_resource_mutex, Executive, KernelMode, FALSE, NULL);
    if (_retired) {
        KeReleaseMutex(&_resource_mutex, FALSE);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // A second claim frees the channel: the holder's update and release
    // then fail, and the next acquire wins. The id goes on from where it
    // was, so the winner's id is one the old holder never had.
    if (_acquire_count != 0) {
        // For example, A holds id 25 and B asks: B gets STATUS_DEVICE_BUSY and the count drops to
        // 0. B asks again and gets id 50; A's later update or release with 25 no longer matches.
        _acquire_count = 0;
        KeReleaseMutex(&_resource_mutex, FALSE);
        TRACE_INFO("BDATuner:acquireResources  STATUS_DEVICE_BUSY");
        return STATUS_DEVICE_BUSY;
    }
    RtlCopyMemory(&_tuner_resource, resource, sizeof(TunerResource));
    // The step is odd: an id comes round again (0 included) only after
    // 2^32 acquires of the channel.
    _resource_id += BDA_TUNER_RESOURCE_ID_STEP;
    *resourceId = _resource_id;
    // The count is only ever 0 or 1: an acquire gets this far just when it was 0.
    _acquire_count = 1;
    KeReleaseMutex(&_resource_mutex, FALSE);
    return STATUS_SUCCESS;
}

// The tune: the values the filter's put methods handed to the tuner-demod
// object, between the channel change notices.
NTSTATUS BDATuner::updateResources(const TunerResource* resource, ULONG resourceId) {
    TRACE_INFO("BDATuner:updateResources");
    KeWaitForSingleObject(&_resource_mutex, Executive, KernelMode, FALSE, NULL);
    if (_retired) {
        KeReleaseMutex(&_resource_mutex, FALSE);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // The id alone is not enough. It keeps its value after a release, so a former holder's id
    // still matches until the next acquire, and only the count of 0 refuses it.
    if (_acquire_count == 0 || resourceId != _resource_id) {
        KeReleaseMutex(&_resource_mutex, FALSE);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    RtlCopyMemory(&_tuner_resource, resource, sizeof(TunerResource));
    KeReleaseMutex(&_resource_mutex, FALSE);

    TRACE_INFO("Sending pre-channel change");
    _device->notifyTSPreChannelChange();
    // ok starts at 0, so a missing front end, or a class that keeps the empty base commitChanges,
    // counts as a failed tune. The post-change notice goes out in that case too, so each
    // pre-change notice gets its partner.
    ULONG ok = 0;
    if (_p_tuner_demod != NULL) _p_tuner_demod->commitChanges(&ok);
    NTSTATUS result = STATUS_SUCCESS;
    if (ok == 0) {
        TRACE_NOTICE("commitChanges failed");
        result = STATUS_UNSUCCESSFUL;
    }
    TRACE_INFO("Sending post-channel change");
    _device->notifyTSPostChannelChange();
    return result;
}

NTSTATUS BDATuner::releaseResources(ULONG resourceId) {
    TRACE_INFO("BDATuner:releaseResources");
    KeWaitForSingleObject(&_resource_mutex, Executive, KernelMode, FALSE, NULL);
    NTSTATUS result = STATUS_INVALID_DEVICE_REQUEST;
    // There is no check of _retired here: a holder from before the retirement can still give the
    // channel back. Only the count changes; the id stays, so that the next acquire steps on from
    // it.
    if (_acquire_count != 0 && resourceId == _resource_id) {
        _acquire_count -= 1;
        result = STATUS_SUCCESS;
    }
    KeReleaseMutex(&_resource_mutex, FALSE);
    clearCommittedTuning();
    return result;
}

// ------------------------------------------------------------------ power

void BDATuner::powerUpThread() {
    ULONG ok = 0;
    if (_p_tuner_demod != NULL) _p_tuner_demod->apiInitEnvironment(&ok);
    if (ok == 0) TRACE_NOTICE("powerUpThread failed !!!!");
    // After a power-up no earlier tune counts as committed, so hasTuningChanged sees the next one
    // as new even at the same frequency.
    clearCommittedTuning();
}

void BDATuner::clearCommittedTuning() {
    if (_p_tuner_demod != NULL) _p_tuner_demod->clearCommittedTuning();
}
