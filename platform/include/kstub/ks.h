// Streaming class services of the stand-in platform: the device object
// model the minidriver plugs into. Filters and pins grow here as the
// driver needs them.
#pragma once

#include "wdm.h"

extern "C" {

typedef PVOID KSOBJECT_BAG;

struct _KSDEVICE;
struct _KSFILTER;
struct _KSFILTER_DESCRIPTOR;

typedef NTSTATUS KSDEVICE_ADD(struct _KSDEVICE* Device);
typedef NTSTATUS KSDEVICE_START(struct _KSDEVICE* Device, PIRP Irp,
                                PCM_RESOURCE_LIST TranslatedResourceList,
                                PCM_RESOURCE_LIST UntranslatedResourceList);
typedef NTSTATUS KSDEVICE_POSTSTART(struct _KSDEVICE* Device);
typedef NTSTATUS KSDEVICE_QUERYSTOP(struct _KSDEVICE* Device, PIRP Irp);
typedef void KSDEVICE_CANCELSTOP(struct _KSDEVICE* Device, PIRP Irp);
typedef void KSDEVICE_STOP(struct _KSDEVICE* Device, PIRP Irp);
typedef NTSTATUS KSDEVICE_QUERYREMOVE(struct _KSDEVICE* Device, PIRP Irp);
typedef void KSDEVICE_CANCELREMOVE(struct _KSDEVICE* Device, PIRP Irp);
typedef void KSDEVICE_REMOVE(struct _KSDEVICE* Device, PIRP Irp);
typedef NTSTATUS KSDEVICE_QUERYCAPABILITIES(struct _KSDEVICE* Device, PIRP Irp, PVOID Capabilities);
typedef void KSDEVICE_SURPRISEREMOVAL(struct _KSDEVICE* Device, PIRP Irp);
typedef NTSTATUS KSDEVICE_QUERYPOWER(struct _KSDEVICE* Device, PIRP Irp,
                                     DEVICE_POWER_STATE DeviceTo, DEVICE_POWER_STATE DeviceFrom,
                                     SYSTEM_POWER_STATE SystemTo, SYSTEM_POWER_STATE SystemFrom,
                                     POWER_ACTION Action);
typedef void KSDEVICE_SETPOWER(struct _KSDEVICE* Device, PIRP Irp, DEVICE_POWER_STATE To,
                               DEVICE_POWER_STATE From);
typedef NTSTATUS KSDEVICE_QUERYINTERFACE(struct _KSDEVICE* Device, PIRP Irp);

typedef struct _KSDEVICE_DISPATCH {
    KSDEVICE_ADD* Add;
    KSDEVICE_START* Start;
    KSDEVICE_POSTSTART* PostStart;
    KSDEVICE_QUERYSTOP* QueryStop;
    KSDEVICE_CANCELSTOP* CancelStop;
    KSDEVICE_STOP* Stop;
    KSDEVICE_QUERYREMOVE* QueryRemove;
    KSDEVICE_CANCELREMOVE* CancelRemove;
    KSDEVICE_REMOVE* Remove;
    KSDEVICE_QUERYCAPABILITIES* QueryCapabilities;
    KSDEVICE_SURPRISEREMOVAL* SurpriseRemoval;
    KSDEVICE_QUERYPOWER* QueryPower;
    KSDEVICE_SETPOWER* SetPower;
    KSDEVICE_QUERYINTERFACE* QueryInterface;
} KSDEVICE_DISPATCH, *PKSDEVICE_DISPATCH;

typedef struct _KSDEVICE_DESCRIPTOR {
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    const struct _KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
} KSDEVICE_DESCRIPTOR, *PKSDEVICE_DESCRIPTOR;

typedef struct _KSDEVICE {
    const KSDEVICE_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    PDEVICE_OBJECT FunctionalDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    PDEVICE_OBJECT NextDeviceObject;
    BOOLEAN Started;
    SYSTEM_POWER_STATE SystemPowerState;
    DEVICE_POWER_STATE DevicePowerState;
} KSDEVICE, *PKSDEVICE;

typedef struct _KSFILTER {
    const struct _KSFILTER_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
} KSFILTER, *PKSFILTER;

typedef void (*PFNKSFREE)(PVOID Data);

NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                            const KSDEVICE_DESCRIPTOR* Descriptor);
PKSDEVICE KsGetDevice(PVOID Object);
PKSFILTER KsGetFilterFromIrp(PIRP Irp);
NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free);

}  // extern "C"
