// Streaming class services of the stand-in platform: the device, filter
// factory, filter and pin object model the minidriver plugs into, object
// bags, descriptor edits, data intersection and the output pin's frame
// queue with its stream pointers. Every record has the platform's members
// in the platform's order and types, so a minidriver builds unchanged
// (sizes and offsets checked below); values no caller depends on are this
// stand-in's own.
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
        } _IDENTIFIER;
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
typedef KSIDENTIFIER KSDEGRADE, *PKSDEGRADE;

// A property addressed to one node of a filter's topology.
typedef struct _KSP_NODE {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
} KSP_NODE, *PKSP_NODE;

// A method addressed to one node of a filter's topology.
typedef struct _KSM_NODE {
    KSMETHOD Method;
    ULONG NodeId;
    ULONG Reserved;
} KSM_NODE, *PKSM_NODE;

// A property addressed to one pin type of a filter.
typedef struct _KSP_PIN {
    KSPROPERTY Property;
    ULONG PinId;
    union {
        ULONG Reserved;
        ULONG Flags;
    };
} KSP_PIN, *PKSP_PIN;

// Request flags.
#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

// Control codes of property and method requests on a filter or pin handle.
#define IOCTL_KS_PROPERTY 0x002F0003
#define IOCTL_KS_METHOD 0x002F000F

#define KSMETHOD_TYPE_NONE 0x00000000
#define KSMETHOD_TYPE_READ 0x00000001
#define KSMETHOD_TYPE_WRITE 0x00000002

// Ids of the pin property set.
typedef enum {
    KSPROPERTY_PIN_CINSTANCES,
    KSPROPERTY_PIN_CTYPES,
    KSPROPERTY_PIN_DATAFLOW,
    KSPROPERTY_PIN_DATARANGES,
    KSPROPERTY_PIN_DATAINTERSECTION,
    KSPROPERTY_PIN_INTERFACES,
    KSPROPERTY_PIN_MEDIUMS,
    KSPROPERTY_PIN_COMMUNICATION,
    KSPROPERTY_PIN_GLOBALCINSTANCES,
    KSPROPERTY_PIN_NECESSARYINSTANCES,
    KSPROPERTY_PIN_PHYSICALCONNECTION,
    KSPROPERTY_PIN_CATEGORY,
    KSPROPERTY_PIN_NAME,
    KSPROPERTY_PIN_CONSTRAINEDDATARANGES,
    KSPROPERTY_PIN_PROPOSEDATAFORMAT,
    KSPROPERTY_PIN_PROPOSEDATAFORMAT2,
    KSPROPERTY_PIN_MODEDATAFORMATS,
} KSPROPERTY_PIN;

// ---------------------------------------------------------------- data formats

#define KSDATAFORMAT_ATTRIBUTES 0x00000002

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

typedef struct _KSPRIORITY {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
} KSPRIORITY, *PKSPRIORITY;

typedef enum _KSRESET { KSRESET_BEGIN = 0, KSRESET_END = 1 } KSRESET;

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

// Value descriptions, fast-I/O items and event items: the stand-in offers
// none of them, so the records stay opaque and the tables hold NULL.
typedef struct _KSPROPERTY_VALUES KSPROPERTY_VALUES, *PKSPROPERTY_VALUES;
typedef struct _KSFASTPROPERTY_ITEM KSFASTPROPERTY_ITEM, *PKSFASTPROPERTY_ITEM;
typedef struct _KSFASTMETHOD_ITEM KSFASTMETHOD_ITEM, *PKSFASTMETHOD_ITEM;
typedef struct _KSEVENT_ITEM KSEVENT_ITEM, *PKSEVENT_ITEM;

// A handler, or for a property answered by the stand-in itself a flag that
// it is supported.
typedef struct _KSPROPERTY_ITEM {
    ULONG PropertyId;
    union {
        PFNKSHANDLER GetPropertyHandler;
        BOOLEAN GetSupported;
    };
    ULONG MinProperty;
    ULONG MinData;
    union {
        PFNKSHANDLER SetPropertyHandler;
        BOOLEAN SetSupported;
    };
    const KSPROPERTY_VALUES* Values;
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
    const KSFASTPROPERTY_ITEM* FastIoTable;
} KSPROPERTY_SET, *PKSPROPERTY_SET;

typedef struct _KSMETHOD_ITEM {
    ULONG MethodId;
    union {
        PFNKSHANDLER MethodHandler;
        BOOLEAN MethodSupported;
    };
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
    const KSFASTMETHOD_ITEM* FastIoTable;
} KSMETHOD_SET, *PKSMETHOD_SET;

typedef struct _KSEVENT_SET {
    const GUID* Set;
    ULONG EventsCount;
    const KSEVENT_ITEM* EventItem;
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
    PVOID Alignment;  // reserved for the streaming class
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
    union {
        ULONG FileAlignment;  // 0: byte alignment
        LONG FramePitch;
    };
    ULONG MemoryTypeWeight;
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
    ULONG Reserved;
} KSSTREAM_HEADER, *PKSSTREAM_HEADER;

// Mapped frames: the stand-in's pins use virtual addresses only.
typedef struct _KSMAPPING KSMAPPING, *PKSMAPPING;

typedef struct _KSSTREAM_POINTER_OFFSET {
    union {
        PUCHAR Data;
        PKSMAPPING Mappings;
    };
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

// Clocks and allocators of a minidriver's own: the stand-in has neither.
typedef struct _KSCLOCK_DISPATCH KSCLOCK_DISPATCH, *PKSCLOCK_DISPATCH;
typedef struct _KSALLOCATOR_DISPATCH KSALLOCATOR_DISPATCH, *PKSALLOCATOR_DISPATCH;

typedef struct _KSPIN_DISPATCH {
    PFNKSPINIRP Create;
    PFNKSPINIRP Close;
    PFNKSPIN Process;
    PFNKSPINVOID Reset;
    PFNKSPINSETDATAFORMAT SetDataFormat;
    PFNKSPINSETDEVICESTATE SetDeviceState;
    PFNKSPIN Connect;
    PFNKSPINVOID Disconnect;
    const KSCLOCK_DISPATCH* Clock;          // no clocks
    const KSALLOCATOR_DISPATCH* Allocator;  // no allocators of the minidriver's own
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
    union {
        LONGLONG Reserved;
        struct {
            ULONG ConstrainedDataRangesCount;
            PKSDATARANGE* ConstrainedDataRanges;
        };
    };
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
    PVOID Alignment;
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

struct _DEVICE_CAPABILITIES;
typedef struct _DEVICE_CAPABILITIES* PDEVICE_CAPABILITIES;

typedef NTSTATUS (*PFNKSDEVICECREATE)(struct _KSDEVICE* Device);
typedef NTSTATUS (*PFNKSDEVICEPNPSTART)(struct _KSDEVICE* Device, PIRP Irp,
                                        PCM_RESOURCE_LIST TranslatedResourceList,
                                        PCM_RESOURCE_LIST UntranslatedResourceList);
typedef NTSTATUS (*PFNKSDEVICE)(struct _KSDEVICE* Device);
typedef NTSTATUS (*PFNKSDEVICEIRP)(struct _KSDEVICE* Device, PIRP Irp);
typedef void (*PFNKSDEVICEIRPVOID)(struct _KSDEVICE* Device, PIRP Irp);
typedef NTSTATUS (*PFNKSDEVICEQUERYCAPABILITIES)(struct _KSDEVICE* Device, PIRP Irp,
                                                 PDEVICE_CAPABILITIES Capabilities);
typedef NTSTATUS (*PFNKSDEVICEQUERYPOWER)(struct _KSDEVICE* Device, PIRP Irp,
                                          DEVICE_POWER_STATE DeviceTo,
                                          DEVICE_POWER_STATE DeviceFrom,
                                          SYSTEM_POWER_STATE SystemTo,
                                          SYSTEM_POWER_STATE SystemFrom, POWER_ACTION Action);
typedef void (*PFNKSDEVICESETPOWER)(struct _KSDEVICE* Device, PIRP Irp, DEVICE_POWER_STATE To,
                                    DEVICE_POWER_STATE From);

typedef struct _KSDEVICE_DISPATCH {
    PFNKSDEVICECREATE Add;
    PFNKSDEVICEPNPSTART Start;
    PFNKSDEVICE PostStart;
    PFNKSDEVICEIRP QueryStop;
    PFNKSDEVICEIRPVOID CancelStop;
    PFNKSDEVICEIRPVOID Stop;
    PFNKSDEVICEIRP QueryRemove;
    PFNKSDEVICEIRPVOID CancelRemove;
    PFNKSDEVICEIRPVOID Remove;
    PFNKSDEVICEQUERYCAPABILITIES QueryCapabilities;
    PFNKSDEVICEIRPVOID SurpriseRemoval;
    PFNKSDEVICEQUERYPOWER QueryPower;
    PFNKSDEVICESETPOWER SetPower;
    PFNKSDEVICEIRP QueryInterface;
} KSDEVICE_DISPATCH, *PKSDEVICE_DISPATCH;

// Version 0 is a driver older than both: it has no QueryInterface dispatch
// and no Flags.
#define KSDEVICE_DESCRIPTOR_VERSION 0x100
#define KSDEVICE_DESCRIPTOR_VERSION_2 0x110
#define KSDEVICE_FLAG_ENABLE_REMOTE_WAKEUP 0x00000001

typedef struct _KSDEVICE_DESCRIPTOR {
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    const struct _KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
    ULONG Flags;
    PVOID Alignment;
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
    KSPRIORITY ConnectionPriority;
    PKSDATAFORMAT ConnectionFormat;
    PKSMULTIPLE_ITEM AttributeList;
    ULONG StreamHeaderSize;
    KSPIN_DATAFLOW DataFlow;
    KSSTATE DeviceState;
    KSRESET ResetState;
    KSSTATE ClientState;
} KSPIN, *PKSPIN;

typedef void (*PFNKSFREE)(PVOID Data);
typedef void (*PFNKSFILTERFACTORYPOWER)(PKSFILTERFACTORY FilterFactory, DEVICE_POWER_STATE State);
typedef PVOID PSECURITY_DESCRIPTOR;

#define KSCREATE_ITEM_SECURITY_CHANGED 0x00000001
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
// Writes a filter's registration for the device's interfaces of the class:
// its pins' directions (TRUE: output) and mediums, and optionally their
// categories.
NTSTATUS KsRegisterFilterWithNoKSPins(PDEVICE_OBJECT DeviceObject, const GUID* InterfaceClassGUID,
                                      ULONG PinCount, BOOL* PinDirection, KSPIN_MEDIUM* MediumList,
                                      GUID* CategoryList);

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
// its end (or ejected) goes back to the application. A misuse (a pointer
// that is not locked, an advance past the frame) is the verifier's report.
void KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed,
                                            ULONG OutUsed, BOOLEAN Eject);
// Unlocks without moving on; Eject hands the frame back as it stands.
void KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject);

}  // extern "C"

#define KsEdit(Object, PointerToPointer, Tag)                                        \
    _KsEdit((Object)->Bag, (PVOID*)(PointerToPointer), sizeof(**(PointerToPointer)), \
            sizeof(**(PointerToPointer)), (Tag))
#define KsEditSized(Object, PointerToPointer, NewSize, OldSize, Tag) \
    _KsEdit((Object)->Bag, (PVOID*)(PointerToPointer), (NewSize), (OldSize), (Tag))

// The records an application or AVStream reads, as laid out on a 64-bit
// kernel.
#define KSTUB_AT(type, member, offset) \
    static_assert(offsetof(type, member) == (offset), #type "." #member " offset")
#define KSTUB_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")

KSTUB_SIZE(KSIDENTIFIER, 24);
KSTUB_AT(KSIDENTIFIER, Id, 16);
KSTUB_AT(KSIDENTIFIER, Flags, 20);
KSTUB_AT(KSIDENTIFIER, _IDENTIFIER.Id, 16);
KSTUB_AT(KSIDENTIFIER, _IDENTIFIER.Flags, 20);
KSTUB_SIZE(KSP_NODE, 32);
KSTUB_AT(KSP_NODE, NodeId, 24);
KSTUB_SIZE(KSM_NODE, 32);
KSTUB_SIZE(KSP_PIN, 32);
KSTUB_AT(KSP_PIN, PinId, 24);
KSTUB_AT(KSP_PIN, Flags, 28);
KSTUB_SIZE(KSDATARANGE, 64);
KSTUB_AT(KSDATARANGE, MajorFormat, 16);
KSTUB_AT(KSDATARANGE, SubFormat, 32);
KSTUB_AT(KSDATARANGE, Specifier, 48);
KSTUB_SIZE(KSMULTIPLE_ITEM, 8);
KSTUB_SIZE(KSPRIORITY, 8);
KSTUB_SIZE(KSTOPOLOGY_CONNECTION, 16);
KSTUB_SIZE(KSCOMPONENTID, 72);

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
KSTUB_SIZE(KSPROPERTY_ITEM, 72);
KSTUB_AT(KSPROPERTY_ITEM, GetPropertyHandler, 8);
KSTUB_AT(KSPROPERTY_ITEM, GetSupported, 8);
KSTUB_AT(KSPROPERTY_ITEM, MinProperty, 16);
KSTUB_AT(KSPROPERTY_ITEM, MinData, 20);
KSTUB_AT(KSPROPERTY_ITEM, SetSupported, 24);
KSTUB_AT(KSPROPERTY_ITEM, Values, 32);
KSTUB_AT(KSPROPERTY_ITEM, Relations, 48);
KSTUB_AT(KSPROPERTY_ITEM, SupportHandler, 56);
KSTUB_AT(KSPROPERTY_ITEM, SerializedSize, 64);
KSTUB_SIZE(KSPROPERTY_SET, 40);
KSTUB_AT(KSPROPERTY_SET, FastIoTable, 32);
KSTUB_SIZE(KSMETHOD_ITEM, 40);
KSTUB_AT(KSMETHOD_ITEM, MethodSupported, 8);
KSTUB_AT(KSMETHOD_ITEM, MinMethod, 16);
KSTUB_AT(KSMETHOD_ITEM, SupportHandler, 24);
KSTUB_AT(KSMETHOD_ITEM, Flags, 32);
KSTUB_SIZE(KSMETHOD_SET, 40);
KSTUB_SIZE(KSEVENT_SET, 24);
KSTUB_SIZE(KSAUTOMATION_TABLE, 56);
KSTUB_AT(KSAUTOMATION_TABLE, MethodSets, 24);
KSTUB_AT(KSAUTOMATION_TABLE, EventSets, 40);
KSTUB_AT(KSAUTOMATION_TABLE, Alignment, 48);

KSTUB_SIZE(KS_FRAMING_RANGE, 12);
KSTUB_SIZE(KS_FRAMING_RANGE_WEIGHTED, 20);
KSTUB_SIZE(KS_COMPRESSION, 12);
KSTUB_SIZE(KS_FRAMING_ITEM, 88);
KSTUB_AT(KS_FRAMING_ITEM, Frames, 44);
KSTUB_AT(KS_FRAMING_ITEM, FramePitch, 48);
KSTUB_AT(KS_FRAMING_ITEM, MemoryTypeWeight, 52);
KSTUB_AT(KS_FRAMING_ITEM, PhysicalRange, 56);
KSTUB_AT(KS_FRAMING_ITEM, FramingRange, 68);
KSTUB_SIZE(KSALLOCATOR_FRAMING_EX, 112);
KSTUB_AT(KSALLOCATOR_FRAMING_EX, PinWeight, 20);
KSTUB_AT(KSALLOCATOR_FRAMING_EX, FramingItem, 24);

KSTUB_SIZE(KSTIME, 16);
KSTUB_SIZE(KSSTREAM_HEADER, 56);
KSTUB_AT(KSSTREAM_HEADER, PresentationTime, 8);
KSTUB_AT(KSSTREAM_HEADER, Duration, 24);
KSTUB_AT(KSSTREAM_HEADER, FrameExtent, 32);
KSTUB_AT(KSSTREAM_HEADER, Data, 40);
KSTUB_AT(KSSTREAM_HEADER, OptionsFlags, 48);
KSTUB_AT(KSSTREAM_HEADER, Reserved, 52);
KSTUB_SIZE(KSSTREAM_POINTER_OFFSET, 16);
KSTUB_AT(KSSTREAM_POINTER_OFFSET, Mappings, 0);
KSTUB_AT(KSSTREAM_POINTER_OFFSET, Count, 8);
KSTUB_AT(KSSTREAM_POINTER_OFFSET, Remaining, 12);
KSTUB_SIZE(KSSTREAM_POINTER, 64);
KSTUB_AT(KSSTREAM_POINTER, OffsetIn, 32);
KSTUB_AT(KSSTREAM_POINTER, OffsetOut, 48);

KSTUB_SIZE(KSFILTER_DISPATCH, 32);
KSTUB_SIZE(KSPIN_DISPATCH, 80);
KSTUB_AT(KSPIN_DISPATCH, Clock, 64);
KSTUB_AT(KSPIN_DISPATCH, Allocator, 72);
KSTUB_SIZE(KSPIN_DESCRIPTOR, 88);
KSTUB_AT(KSPIN_DESCRIPTOR, DataFlow, 48);
KSTUB_AT(KSPIN_DESCRIPTOR, Communication, 52);
KSTUB_AT(KSPIN_DESCRIPTOR, Category, 56);
KSTUB_AT(KSPIN_DESCRIPTOR, Reserved, 72);
KSTUB_AT(KSPIN_DESCRIPTOR, ConstrainedDataRangesCount, 72);
KSTUB_AT(KSPIN_DESCRIPTOR, ConstrainedDataRanges, 80);
KSTUB_SIZE(KSPIN_DESCRIPTOR_EX, 136);
KSTUB_AT(KSPIN_DESCRIPTOR_EX, PinDescriptor, 16);
KSTUB_AT(KSPIN_DESCRIPTOR_EX, Flags, 104);
KSTUB_AT(KSPIN_DESCRIPTOR_EX, InstancesNecessary, 112);
KSTUB_AT(KSPIN_DESCRIPTOR_EX, AllocatorFraming, 120);
KSTUB_AT(KSPIN_DESCRIPTOR_EX, IntersectHandler, 128);
KSTUB_SIZE(KSNODE_DESCRIPTOR, 32);
KSTUB_AT(KSNODE_DESCRIPTOR, Alignment, 24);
KSTUB_SIZE(KSFILTER_DESCRIPTOR, 104);
KSTUB_AT(KSFILTER_DESCRIPTOR, ReferenceGuid, 24);
KSTUB_AT(KSFILTER_DESCRIPTOR, PinDescriptorSize, 36);
KSTUB_AT(KSFILTER_DESCRIPTOR, NodeDescriptorSize, 68);
KSTUB_AT(KSFILTER_DESCRIPTOR, Connections, 88);
KSTUB_AT(KSFILTER_DESCRIPTOR, ComponentId, 96);

KSTUB_SIZE(KSDEVICE_DISPATCH, 112);
KSTUB_AT(KSDEVICE_DISPATCH, QueryInterface, 104);
KSTUB_SIZE(KSDEVICE_DESCRIPTOR, 40);
KSTUB_AT(KSDEVICE_DESCRIPTOR, Version, 24);
KSTUB_AT(KSDEVICE_DESCRIPTOR, Flags, 28);
KSTUB_AT(KSDEVICE_DESCRIPTOR, Alignment, 32);
KSTUB_SIZE(KSDEVICE, 64);
KSTUB_AT(KSDEVICE, Started, 48);
KSTUB_AT(KSDEVICE, DevicePowerState, 56);
KSTUB_SIZE(KSFILTERFACTORY, 24);
KSTUB_SIZE(KSFILTER, 24);
KSTUB_SIZE(KSPIN, 136);
KSTUB_AT(KSPIN, Id, 24);
KSTUB_AT(KSPIN, ConnectionIsExternal, 32);
KSTUB_AT(KSPIN, ConnectionInterface, 40);
KSTUB_AT(KSPIN, ConnectionMedium, 64);
KSTUB_AT(KSPIN, ConnectionPriority, 88);
KSTUB_AT(KSPIN, ConnectionFormat, 96);
KSTUB_AT(KSPIN, AttributeList, 104);
KSTUB_AT(KSPIN, StreamHeaderSize, 112);
KSTUB_AT(KSPIN, DataFlow, 116);
KSTUB_AT(KSPIN, DeviceState, 120);
KSTUB_AT(KSPIN, ResetState, 124);
KSTUB_AT(KSPIN, ClientState, 128);
#endif
