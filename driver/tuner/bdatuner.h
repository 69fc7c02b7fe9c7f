// The coordinator of one channel (1..8): owns the channel's tuner-demod
// object, powers its front end up, arbitrates the channel between the BDA
// tuner filters that applications open, commits their tunes with channel
// change notices to the Device, and answers the channel's lock state.
#pragma once

#include <kstub/ks.h>
#include <kstub/wdm.h>

#include "tunerdemod.h"
#include "tunerresource.h"

class Device;
struct _BDA_FILTER_TEMPLATE;
struct _KSDEVICE;
struct _KSFILTERFACTORY;

// The record of BDATuner::getStatus.
struct BDATunerStatus {
    UCHAR signalPresent;
    UCHAR signalLocked;
};
static_assert(sizeof(BDATunerStatus) == 2, "two bytes");

// Resource ids grow by this much with every acquire.
constexpr ULONG BDA_TUNER_RESOURCE_ID_STEP = 25;

// Most memory blocks a BDATuner keeps in the KS device's bag: its filter
// template and the descriptor copy with its pins and their medium lists.
constexpr ULONG BDA_TUNER_BAG_ITEMS = 8;

// Shared by reference: the Device holds one from creation, every open BDA
// tuner filter of the channel one for its lifetime; the last release frees
// it. A retired channel (its Device let it go at a stop or a tuner-type
// change) takes no acquisitions and no tunes any more and reads not locked.
// The Device changes its channel pointers under its own lock, under which
// a filter's create takes its reference (Device::referenceBDATuner).
class BDATuner {
public:
    // The new object holds one reference, its creator's.
    BDATuner(Device* device, PDEVICE_OBJECT physicalDeviceObject, ULONG channel, ULONG tunerType);
    // Frees the tuner-demod object and the template and descriptor copies.
    // Through release(), unless nothing else ever referenced the object.
    ~BDATuner();
    BDATuner(const BDATuner&) = delete;
    BDATuner& operator=(const BDATuner&) = delete;

    void addRef();
    // The last reference deletes the object.
    void release();
    // Refuses acquisitions and tunes from now on (a hold already granted
    // may still be released) and deletes the channel's filter factory, so
    // no filter opens on it any more. Called by the Device while it is
    // still started (at its stop, a failed start, a tuner-type change).
    void retire();
    BOOLEAN isRetired();

    // The tuner-demod object of (tuner type, channel); 1 made, 0 not.
    ULONG createTunerDemodObj(ULONG boardId);

    CTunerDemodType* getTunerDemod() { return _p_tuner_demod; }
    // Gives the channel another tuner-demod object, owned from now on, and
    // hands back the one it had, which the caller owns. For tools and tests.
    CTunerDemodType* exchangeTunerDemod(CTunerDemodType* object) {
        CTunerDemodType* previous = _p_tuner_demod;
        _p_tuner_demod = object;
        return previous;
    }
    ULONG getTunerType() const { return _tuner_type; }
    const _BDA_FILTER_TEMPLATE* getFilterTemplate() const { return _filter_template; }
    // The channel's BDA tuner filter factory, NULL before
    // createFilterFactories or after deleteFilterFactory.
    _KSFILTERFACTORY* getFilterFactory() const { return _filter_factory; }
    // Deletes the factory (KsDeleteFilterFactory) if there is one; filters
    // open on it stay.
    NTSTATUS deleteFilterFactory();
    PDEVICE_OBJECT getPhysicalDeviceObject() const { return _physical_device_object; }

    // The channel's BDA tuner filter factory, its template and the
    // descriptor copy with the board id in its mediums, registered with the
    // two pins' mediums.
    NTSTATUS createFilterFactories(_KSDEVICE* ksDevice);
    // Memory added to the KS device's bag on this object's behalf: taken
    // out again and freed with the object.
    void keepBagItem(KSOBJECT_BAG bag, PVOID item);
    ULONG getBoardId() const { return _board_id; }
    ULONG getChannel() const { return _channel; }

    NTSTATUS getChannelGuid(GUID* guid);
    NTSTATUS getDeviceInstance(PULONG instance);
    NTSTATUS getStatus(BDATunerStatus* status);

    NTSTATUS acquireResources(const TunerResource* resource, PULONG resourceId);
    NTSTATUS updateResources(const TunerResource* resource, ULONG resourceId);
    NTSTATUS releaseResources(ULONG resourceId);

    // Synchronous power-up of the channel's front end.
    void powerUpThread();
    void clearCommittedTuning();

    // The GUID of a channel; numbers outside 1..8 take channel 1's.
    static const GUID& channelGuid(ULONG channel);

private:
    // Fields, in this order.
    Device* _device;
    CTunerDemodType* _p_tuner_demod;
    GUID _channel_guid;
    ULONG _device_instance;
    TunerResource _tuner_resource;
    ULONG _resource_id;
    ULONG _acquire_count;
    ULONG _channel;
    ULONG _tuner_type;
    PDEVICE_OBJECT _physical_device_object;
    ULONG _board_id;
    const _BDA_FILTER_TEMPLATE* _filter_template;

    // Beyond them: the reference count, the retired mark, the factory and
    // what this object put into the KS device's bag.
    volatile LONG _references;
    BOOLEAN _retired;
    _KSFILTERFACTORY* _filter_factory;
    KSOBJECT_BAG _bag;
    PVOID _bag_items[BDA_TUNER_BAG_ITEMS];
    ULONG _bag_item_count;
    // Makes each check-and-store of the count and the id one step. Never
    // held across a commit, which takes seconds.
    KMUTEX _resource_mutex;
};

// The descriptor copies of the tuner filter factories.
class CDevice {
public:
    // A copy of `source`, its pin descriptor array and each pin's medium
    // list, all in `bag` (and noted with `tuner`), every medium's Id the
    // tuner's board id. Memory added before a failure stays in the bag.
    static NTSTATUS allocateFilterDescriptorForMediums(BDATuner* tuner,
                                                       const KSFILTER_DESCRIPTOR* source,
                                                       KSOBJECT_BAG bag,
                                                       KSFILTER_DESCRIPTOR** copy);
};

// Registers the channel's tuner filter: an input pin with no medium and the
// output pin on the channel's transport medium with the board id.
NTSTATUS registerFilter_dw_tuner_model(BDATuner* tuner);
