// The coordinator of one channel (1..8): owns the channel's tuner-demod
// object, powers its front end up, arbitrates the channel between the BDA
// tuner filters that applications open, commits their tunes with channel
// change notices to the Device, and answers the channel's lock state.
#pragma once

#include <kstub/wdm.h>

#include "tunerdemod.h"
#include "tunerresource.h"

class Device;
struct _BDA_FILTER_TEMPLATE;

// The record of BDATuner::getStatus.
struct BDATunerStatus {
    UCHAR signalPresent;
    UCHAR signalLocked;
};
static_assert(sizeof(BDATunerStatus) == 2, "two bytes");

// Resource ids grow by this much with every acquire.
constexpr ULONG BDA_TUNER_RESOURCE_ID_STEP = 25;

class BDATuner {
public:
    BDATuner(Device* device, PDEVICE_OBJECT physicalDeviceObject, ULONG channel, ULONG tunerType);
    ~BDATuner();
    BDATuner(const BDATuner&) = delete;
    BDATuner& operator=(const BDATuner&) = delete;

    // The tuner-demod object of (tuner type, channel); 1 made, 0 not.
    ULONG createTunerDemodObj(ULONG boardId);

    CTunerDemodType* getTunerDemod() { return _p_tuner_demod; }
    ULONG getTunerType() const { return _tuner_type; }
    const _BDA_FILTER_TEMPLATE* getFilterTemplate() const { return _filter_template; }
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
    // Makes each check-and-store of the count and the id one step. Never
    // held across a commit, which takes seconds.
    KMUTEX _resource_mutex;
};
