// Streaming class services of the stand-in platform: the device, filter
// factory, filter and pin object model the minidriver plugs into, object
// bags, descriptor edits, data intersection and the output pin's frame
// queue with its stream pointers. Layouts that reach an application are
// fixed (checked below); values no caller depends on are this stand-in's own.
#pragma once

#include "wdm.h"

extern "C" {

typedef PVOID KSOBJECT_BAG;
typedef LONGLONG REFERENCE_TIME;

struct _KSDEVICE;
struct _KSFILTERFACTORY;
struct _KSFILTER;
struct _KSPIN;
struct _KSFILTER_DESCRIPTOR;
struct _KSPIN_DESCRIPTOR_EX;

// ---------------------------------------------------------------- identifiers

// A set GUID with an id and flags: properties, methods, events, mediums and
// interfaces all share this 24-byte record.
typedef struct _KSIDENTIFIER {
    union {
        struct {
            GUID Set;
            ULONG Id;
            ULONG Flags;
        };
        LONGLONG Alignment;
    };
} KSIDENTIFIER, *PKSIDENTIFIER;

typedef KSIDENTIFIER KSPROPERTY, *PKSPROPERTY;
typedef KSIDENTIFIER KSMETHOD, *PKSMETHOD;
typedef KSIDENTIFIER KSEVENT, *PKSEVENT;
typedef KSIDENTIFIER KSPIN_MEDIUM, *PKSPIN_MEDIUM;
typedef KSIDENTIFIER KSPIN_INTERFACE, *PKSPIN_INTERFACE;

// A property addressed to one node of a filter's topology.
typedef struct _KSP_NODE {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
} KSP_NODE, *PKSP_NODE;

// A property addressed to one pin type of a filter.
typedef struct _KSP_PIN {
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
} KSP_PIN, *PKSP_PIN;

// Request flags.
#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

#define KSMETHOD_TYPE_NONE 0x00000000
#define KSMETHOD_TYPE_READ 0x00000001
#define KSMETHOD_TYPE_WRITE 0x00000002

// Ids of the pin property set the stand-in itself answers.
#define KSPROPERTY_PIN_DATAINTERSECTION 6

// ---------------------------------------------------------------- data formats

typedef struct _KSDATAFORMAT {
    union {
        struct {
            ULONG FormatSize;
            ULONG Flags;
            ULONG SampleSize;
            ULONG Reserved;
            GUID MajorFormat;
            GUID SubFormat;
            GUID Specifier;
        };
        LONGLONG Alignment;
    };
} KSDATAFORMAT, *PKSDATAFORMAT, KSDATARANGE, *PKSDATARANGE;

typedef struct _KSMULTIPLE_ITEM {
    ULONG Size;
    ULONG Count;
} KSMULTIPLE_ITEM, *PKSMULTIPLE_ITEM;

typedef struct _KSATTRIBUTE_LIST KSATTRIBUTE_LIST;  // no attributes are used

// ---------------------------------------------------------------- states

typedef enum _KSSTATE {
    KSSTATE_STOP = 0,
    KSSTATE_ACQUIRE = 1,
    KSSTATE_PAUSE = 2,
    KSSTATE_RUN = 3,
} KSSTATE,
    *PKSSTATE;

typedef enum _KSPIN_DATAFLOW {
    KSPIN_DATAFLOW_IN = 1,
    KSPIN_DATAFLOW_OUT = 2,
} KSPIN_DATAFLOW;

typedef enum _KSPIN_COMMUNICATION {
    KSPIN_COMMUNICATION_NONE = 0,
    KSPIN_COMMUNICATION_SINK = 1,
    KSPIN_COMMUNICATION_SOURCE = 2,
    KSPIN_COMMUNICATION_BOTH = 3,
    KSPIN_COMMUNICATION_BRIDGE = 4,
} KSPIN_COMMUNICATION;

// ---------------------------------------------------------------- automation tables

// Handlers get the request (a writable copy of the whole input buffer) and
// the data buffer (NULL when the caller gave none).
typedef NTSTATUS (*PFNKSHANDLER)(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);

typedef struct _KSPROPERTY_ITEM {
    ULONG PropertyId;
    PFNKSHANDLER GetPropertyHandler;
    ULONG MinProperty;
    ULONG MinData;
    PFNKSHANDLER SetPropertyHandler;
    const VOID* Values;
    ULONG RelationsCount;
    const KSPROPERTY* Relations;
    PFNKSHANDLER SupportHandler;
    ULONG SerializedSize;
} KSPROPERTY_ITEM, *PKSPROPERTY_ITEM;

typedef struct _KSPROPERTY_SET {
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const VOID* FastIoTable;
} KSPROPERTY_SET, *PKSPROPERTY_SET;

typedef struct _KSMETHOD_ITEM {
    ULONG MethodId;
    PFNKSHANDLER MethodHandler;
    ULONG MinMethod;
    ULONG MinData;
    PFNKSHANDLER SupportHandler;
    ULONG Flags;
} KSMETHOD_ITEM, *PKSMETHOD_ITEM;

typedef struct _KSMETHOD_SET {
    const GUID* Set;
    ULONG MethodsCount;
    const KSMETHOD_ITEM* MethodItem;
    ULONG FastIoCount;
    const VOID* FastIoTable;
} KSMETHOD_SET, *PKSMETHOD_SET;

typedef struct _KSEVENT_SET {
    const GUID* Set;
    ULONG EventsCount;
    const VOID* EventItem;
} KSEVENT_SET, *PKSEVENT_SET;

typedef struct _KSAUTOMATION_TABLE {
    ULONG PropertySetsCount;
    ULONG PropertyItemSize;
    const KSPROPERTY_SET* PropertySets;
    ULONG MethodSetsCount;
    ULONG MethodItemSize;
    const KSMETHOD_SET* MethodSets;
    ULONG EventSetsCount;
    ULONG EventItemSize;
    const KSEVENT_SET* EventSets;
} KSAUTOMATION_TABLE, *PKSAUTOMATION_TABLE;

// ---------------------------------------------------------------- allocator framing

typedef struct _KS_FRAMING_RANGE {
    ULONG MinFrameSize;
    ULONG MaxFrameSize;
    ULONG Stepping;
} KS_FRAMING_RANGE;

typedef struct _KS_FRAMING_RANGE_WEIGHTED {
    KS_FRAMING_RANGE Range;
    ULONG InPlaceWeight;
    ULONG NotInPlaceWeight;
} KS_FRAMING_RANGE_WEIGHTED;

typedef struct _KS_COMPRESSION {
    ULONG RatioNumerator;
    ULONG RatioDenominator;
    ULONG RatioConstantMargin;
} KS_COMPRESSION;

typedef struct _KS_FRAMING_ITEM {
    GUID MemoryType;
    GUID BusType;
    ULONG MemoryFlags;
    ULONG BusFlags;
    ULONG Flags;  // KSALLOCATOR_REQUIREMENTF_*
    ULONG Frames;
    ULONG FileAlignment;  // 0: byte alignment
    KS_FRAMING_RANGE PhysicalRange;
    KS_FRAMING_RANGE_WEIGHTED FramingRange;
} KS_FRAMING_ITEM;

typedef struct _KSALLOCATOR_FRAMING_EX {
    ULONG CountItems;
    ULONG PinFlags;
    KS_COMPRESSION OutputCompression;
    ULONG PinWeight;
    KS_FRAMING_ITEM FramingItem[1];
} KSALLOCATOR_FRAMING_EX, *PKSALLOCATOR_FRAMING_EX;

#define KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER 0x00000001
#define KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY 0x00000002
#define KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY 0x00000004
#define KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE 0x00000008

// ---------------------------------------------------------------- stream data

typedef struct _KSTIME {
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
} KSTIME;

// One frame as the application posted it: FrameExtent bytes at Data, of
// which DataUsed are filled.
typedef struct _KSSTREAM_HEADER {
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
} KSSTREAM_HEADER, *PKSSTREAM_HEADER;

typedef struct _KSSTREAM_POINTER_OFFSET {
    PUCHAR Data;
    ULONG Count;      // bytes available from Data on: what is left of the frame
    ULONG Remaining;  // the same for a frame of one buffer
} KSSTREAM_POINTER_OFFSET, *PKSSTREAM_POINTER_OFFSET;

typedef struct _KSSTREAM_POINTER {
    PVOID Context;
    struct _KSPIN* Pin;
    PKSSTREAM_HEADER StreamHeader;
    PKSSTREAM_POINTER_OFFSET Offset;  // OffsetOut on an output pin, OffsetIn on an input pin
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
} KSSTREAM_POINTER, *PKSSTREAM_POINTER;

typedef enum _KSSTREAM_POINTER_STATE {
    KSSTREAM_POINTER_STATE_UNLOCKED = 0,
    KSSTREAM_POINTER_STATE_LOCKED = 1,
} KSSTREAM_POINTER_STATE;

// ---------------------------------------------------------------- dispatch tables

typedef NTSTATUS (*PFNKSFILTERIRP)(struct _KSFILTER* Filter, PIRP Irp);
typedef NTSTATUS (*PFNKSFILTERPROCESS)(struct _KSFILTER* Filter, PVOID Index);
typedef NTSTATUS (*PFNKSFILTERVOID)(struct _KSFILTER* Filter);

typedef struct _KSFILTER_DISPATCH {
    PFNKSFILTERIRP Create;
    PFNKSFILTERIRP Close;
    PFNKSFILTERPROCESS Process;
    PFNKSFILTERVOID Reset;
} KSFILTER_DISPATCH, *PKSFILTER_DISPATCH;

typedef NTSTATUS (*PFNKSPINIRP)(struct _KSPIN* Pin, PIRP Irp);
typedef NTSTATUS (*PFNKSPIN)(struct _KSPIN* Pin);
typedef void (*PFNKSPINVOID)(struct _KSPIN* Pin);
typedef NTSTATUS (*PFNKSPINSETDATAFORMAT)(struct _KSPIN* Pin, PKSDATAFORMAT OldFormat,
                                          PKSMULTIPLE_ITEM OldAttributeList,
                                          const KSDATARANGE* DataRange,
                                          const KSATTRIBUTE_LIST* AttributeRange);
typedef NTSTATUS (*PFNKSPINSETDEVICESTATE)(struct _KSPIN* Pin, KSSTATE ToState, KSSTATE FromState);

typedef struct _KSPIN_DISPATCH {
    PFNKSPINIRP Create;
    PFNKSPINIRP Close;
    PFNKSPIN Process;
    PFNKSPINVOID Reset;
    PFNKSPINSETDATAFORMAT SetDataFormat;
    PFNKSPINSETDEVICESTATE SetDeviceState;
    PFNKSPIN Connect;
    PFNKSPINVOID Disconnect;
    const VOID* Clock;      // no clocks
    const VOID* Allocator;  // no allocators of the minidriver's own
} KSPIN_DISPATCH, *PKSPIN_DISPATCH;

// Called for a range of the caller's that matched one of the pin's ranges
// in major format, sub-format and specifier. Context is the KSFILTER.
typedef NTSTATUS (*PFNKSINTERSECTHANDLEREX)(PVOID Context, PIRP Irp, PKSP_PIN Pin,
                                            PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,
                                            ULONG DataBufferSize, PVOID Data, PULONG DataSize);

// ---------------------------------------------------------------- descriptors

typedef struct _KSPIN_DESCRIPTOR {
    ULONG InterfacesCount;
    const KSPIN_INTERFACE* Interfaces;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    ULONG DataRangesCount;
    const PKSDATARANGE* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    ULONG ConstrainedDataRangesCount;
    PKSDATARANGE* ConstrainedDataRanges;
} KSPIN_DESCRIPTOR, *PKSPIN_DESCRIPTOR;

typedef struct _KSPIN_DESCRIPTOR_EX {
    const KSPIN_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR PinDescriptor;
    ULONG Flags;
    ULONG InstancesPossible;
    ULONG InstancesNecessary;
    const KSALLOCATOR_FRAMING_EX* AllocatorFraming;
    PFNKSINTERSECTHANDLEREX IntersectHandler;
} KSPIN_DESCRIPTOR_EX, *PKSPIN_DESCRIPTOR_EX;

#define KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING 0x00000010
#define KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING 0x00000040
#define KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT 0x00080000
#define KSPIN_FLAG_FIXED_FORMAT 0x00100000

typedef struct _KSNODE_DESCRIPTOR {
    const KSAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
} KSNODE_DESCRIPTOR, *PKSNODE_DESCRIPTOR;

typedef struct _KSTOPOLOGY_CONNECTION {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
} KSTOPOLOGY_CONNECTION, *PKSTOPOLOGY_CONNECTION;

#define KSFILTER_NODE 0xFFFFFFFF

typedef struct _KSCOMPONENTID {
    GUID Manufacturer;
    GUID Product;
    GUID Component;
    GUID Name;
    ULONG Version;
    ULONG Revision;
} KSCOMPONENTID, *PKSCOMPONENTID;

typedef struct _KSFILTER_DESCRIPTOR {
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    ULONG Version;
    ULONG Flags;
    const GUID* ReferenceGuid;
    ULONG PinDescriptorsCount;
    ULONG PinDescriptorSize;
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const KSCOMPONENTID* ComponentId;
} KSFILTER_DESCRIPTOR, *PKSFILTER_DESCRIPTOR;

#define KSFILTER_DESCRIPTOR_VERSION 0xFFFFFFFF

// ---------------------------------------------------------------- device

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

// ---------------------------------------------------------------- objects

typedef struct _KSFILTERFACTORY {
    const KSFILTER_DESCRIPTOR* FilterDescriptor;  // the pointer given at creation
    KSOBJECT_BAG Bag;
    PVOID Context;
} KSFILTERFACTORY, *PKSFILTERFACTORY;

typedef struct _KSFILTER {
    const KSFILTER_DESCRIPTOR* Descriptor;  // the factory's, until the filter edits its own
    KSOBJECT_BAG Bag;
    PVOID Context;  // NULL at creation
} KSFILTER, *PKSFILTER;

typedef struct _KSPIN {
    const KSPIN_DESCRIPTOR_EX* Descriptor;  // inside the filter's descriptor at creation
    KSOBJECT_BAG Bag;
    PVOID Context;  // the parent filter's Context at creation
    ULONG Id;
    KSPIN_COMMUNICATION Communication;
    BOOLEAN ConnectionIsExternal;
    KSPIN_INTERFACE ConnectionInterface;
    KSPIN_MEDIUM ConnectionMedium;
    PKSDATAFORMAT ConnectionFormat;
    KSPIN_DATAFLOW DataFlow;
    KSSTATE DeviceState;
    KSSTATE ClientState;
} KSPIN, *PKSPIN;

typedef void (*PFNKSFREE)(PVOID Data);
typedef void (*PFNKSFILTERFACTORYPOWER)(PKSFILTERFACTORY FilterFactory, DEVICE_POWER_STATE State);
typedef PVOID PSECURITY_DESCRIPTOR;

#define KSCREATE_ITEM_SECURITYCHANGED 0x00000001
#define KSCREATE_ITEM_WILDCARD 0x00000002
#define KSCREATE_ITEM_NOPARAMETERS 0x00000004
#define KSCREATE_ITEM_FREEONSTOP 0x00000008

// ---------------------------------------------------------------- calls

NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                            const KSDEVICE_DESCRIPTOR* Descriptor);

// Keeps the descriptor pointer: edits of the descriptor before a filter is
// opened show in that filter. A second factory on the device with the same
// reference GUID is refused with STATUS_OBJECT_NAME_COLLISION.
NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT DeviceObject, const KSFILTER_DESCRIPTOR* Descriptor,
                               PWSTR RefString, PSECURITY_DESCRIPTOR SecurityDescriptor,
                               ULONG CreateItemFlags, PFNKSFILTERFACTORYPOWER SleepCallback,
                               PFNKSFILTERFACTORYPOWER WakeCallback,
                               PKSFILTERFACTORY* FilterFactory);
// Writes the factory's registration (categories, pins, mediums, ranges) as
// the descriptor stands now; NULL means the factory's own descriptor.
NTSTATUS KsFilterFactoryUpdateCacheData(PKSFILTERFACTORY FilterFactory,
                                        const KSFILTER_DESCRIPTOR* FilterDescriptor);
// Removes the factory at once; filters already open stay until closed.
NTSTATUS KsDeleteFilterFactory(PKSFILTERFACTORY FilterFactory);

// The KS device of a device, factory, filter or pin.
PKSDEVICE KsGetDevice(PVOID Object);
PKSDEVICE KsFilterFactoryGetDevice(PKSFILTERFACTORY FilterFactory);
PKSFILTER KsPinGetParentFilter(PKSPIN Pin);
// The filter of a request on a filter or pin handle, also during the
// filter's own create and a pin's create; NULL for a device-level request.
PKSFILTER KsGetFilterFromIrp(PIRP Irp);
// The pin of a request on a pin handle (also during its create); else NULL.
PKSPIN KsGetPinFromIrp(PIRP Irp);

// The device mutex: held around factory creation outside Plug and Play start.
void KsAcquireDevice(PKSDEVICE Device);
void KsReleaseDevice(PKSDEVICE Device);

// On success the bag owns the item until its owner goes away; then Free
// runs, or the item goes back to the pool when Free is NULL. On failure
// the caller still owns the item.
NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free);
// Takes the item out of the bag; Free says whether its free routine runs.
ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, BOOLEAN Free);
// Replaces *PointerToPointerToItem by a copy of OldSize bytes (the rest of
// NewSize zeroed) that the bag owns; a copy the bag owns already and that
// is large enough stays. The original is never written.
NTSTATUS _KsEdit(KSOBJECT_BAG ObjectBag, PVOID* PointerToPointerToItem, ULONG NewSize,
                 ULONG OldSize, ULONG Tag);

// The locked leading edge: the first frame not yet filled, or NULL when no
// frame is queued or the pin is stopped. Callable up to DISPATCH_LEVEL.
PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State);
// Moves the pointer on by the bytes used and unlocks it; a frame filled to
// its end (or ejected) goes back to the application.
NTSTATUS KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed,
                                                ULONG OutUsed, BOOLEAN Eject);
// Unlocks without moving on; Eject hands the frame back as it stands.
void KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject);

}  // extern "C"

#define KsEdit(Object, PointerToPointer, Tag)                                        \
    _KsEdit((Object)->Bag, (PVOID*)(PointerToPointer), sizeof(**(PointerToPointer)), \
            sizeof(**(PointerToPointer)), (Tag))
#define KsEditSized(Object, PointerToPointer, NewSize, OldSize, Tag) \
    _KsEdit((Object)->Bag, (PVOID*)(PointerToPointer), (NewSize), (OldSize), (Tag))

static_assert(sizeof(KSIDENTIFIER) == 24, "a KS identifier is 24 bytes");
static_assert(sizeof(KSP_NODE) == 32, "a node request is 32 bytes");
static_assert(sizeof(KSP_PIN) == 32, "a pin request is 32 bytes");
static_assert(sizeof(KSPIN_MEDIUM) == 24, "a medium is 24 bytes");
static_assert(offsetof(KSPIN_MEDIUM, Id) == 16 && offsetof(KSPIN_MEDIUM, Flags) == 20,
              "medium layout");
static_assert(sizeof(KSDATARANGE) == 64, "a data range is 64 bytes");
static_assert(offsetof(KSDATARANGE, MajorFormat) == 16 && offsetof(KSDATARANGE, SubFormat) == 32 &&
                  offsetof(KSDATARANGE, Specifier) == 48,
              "data range layout");
static_assert(sizeof(KSTOPOLOGY_CONNECTION) == 16, "a topology connection is 16 bytes");
