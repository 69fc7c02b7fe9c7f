// Kernel services of the stand-in platform, as the driver calls them.
// Records a driver fills or reads (resources, DMA, status blocks) have the
// platform's members, order and types; the dispatcher objects, the IRP and
// the device and driver objects carry this stand-in's own bookkeeping, and
// values nothing outside depends on are its own.
#pragma once

#include "ntdef.h"
#include "ntstatus.h"

extern "C" {

// ---------------------------------------------------------------- IRQL

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
// Code at this level or above must not block or touch pageable memory, since the scheduler cannot
// run there to switch threads or serve a page fault.
#define DISPATCH_LEVEL 2
#define DEVICE_LEVEL_BASE 5
#define HIGH_LEVEL 31

KIRQL KeGetCurrentIrql(void);
// The caller keeps the value stored through OldIrql and hands it back to KeLowerIrql. Nested
// raises therefore have to be undone in reverse order.
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
void KeLowerIrql(KIRQL NewIrql);

// ---------------------------------------------------------------- pool

typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    PagedPool = 1,
    // The cache-aligned kinds are the plain kinds plus 4, and an odd value means paged: 0 and 4
    // are nonpaged, 1 and 5 paged.
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
} POOL_TYPE;

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
void ExFreePool(PVOID P);
void ExFreePoolWithTag(PVOID P, ULONG Tag);

// ---------------------------------------------------------------- debug

// Windows format rules: %ld and %lx take 32-bit values, so no printf checking.
ULONG DbgPrint(PCSTR Format, ...);
void DbgBreakPoint(void);
void RtlAssert(PVOID FailedAssertion, PVOID FileName, ULONG LineNumber, PSTR Message);

// An expression rather than a statement: it yields TRUE when exp holds, and otherwise calls
// RtlAssert and yields FALSE through the comma operator. It can thus stand inside a condition. exp
// is evaluated once and no build switch removes it, so its side effects take place.
#define ASSERT(exp) \
    ((!(exp)) ? (RtlAssert((PVOID) #exp, (PVOID)__FILE__, __LINE__, NULL), FALSE) : TRUE)
#define ASSERTMSG(msg, exp) \
    ((!(exp)) ? (RtlAssert((PVOID) #exp, (PVOID)__FILE__, __LINE__, (PSTR)(msg)), FALSE) : TRUE)

// Pageable code runs at APC_LEVEL at most; the verifier reports a call above.
void KstubCheckPagedCode(PCSTR Function);
// A macro, so that __func__ names the function that uses it rather than a shared helper.
#define PAGED_CODE() KstubCheckPagedCode(__func__)

// ---------------------------------------------------------------- interlocked operations

// Compiler intrinsics on the real platform; each is one atomic step with a
// full barrier.
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
// Returns what Destination held before the call, whether or not the swap took place. On a mismatch
// the builtin writes the current value into the by-value Comperand; on a match Comperand already
// equals it. With 5 stored, (9, 5) stores 9 and returns 5, while (9, 4) leaves 5 in place and also
// returns 5. The swap happened exactly when the result equals the Comperand passed in.
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG ExChange, LONG Comperand) {
    __atomic_compare_exchange_n(Destination, &Comperand, ExChange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comperand;
}
// Returns the new value, unlike InterlockedExchange, which returns the old one: counting up from 0
// gives 1.
inline LONG InterlockedIncrement(LONG volatile* Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
// Also returns the new value, so of several threads dropping references from 2 to 0, just the one
// that receives 0 made the last release.
inline LONG InterlockedDecrement(LONG volatile* Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

// ---------------------------------------------------------------- memory helpers

#define RtlCopyMemory(d, s, n) memcpy((d), (s), (n))
// Use this one when source and destination may overlap; RtlCopyMemory maps to memcpy, which does
// not allow that.
#define RtlMoveMemory(d, s, n) memmove((d), (s), (n))
// The length comes before the fill value here, the reverse of memset, so the macro swaps the two.
// A call written in memset order still compiles but fills the wrong number of bytes.
#define RtlFillMemory(d, n, v) memset((d), (v), (n))
#define RtlZeroMemory(d, n) memset((d), 0, (n))
// True on equality, the opposite sense of memcmp's zero result. A length of 0 compares equal.
#define RtlEqualMemory(a, b, n) (memcmp((a), (b), (n)) == 0)

// ---------------------------------------------------------------- dispatcher objects

typedef enum _KPROCESSOR_MODE_ENUM { KernelMode = 0, UserMode = 1 } MODE;
typedef CHAR KPROCESSOR_MODE;

typedef enum _KWAIT_REASON { Executive = 0, UserRequest = 6 } KWAIT_REASON;

// A notification event stays signalled and releases its waiters until it is cleared. A
// synchronization event resets itself after it has satisfied one wait.
typedef enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;

// The stand-in keeps its bookkeeping in these headers; Magic tells an
// initialised object from raw pool memory.
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Reserved[3];
    LONG SignalState;
    ULONG Magic;
    ULONG Serial;
} DISPATCHER_HEADER;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

// The owner may acquire the mutex again without blocking, and must then release it as many times
// as it acquired it before another thread can get in.
typedef struct _KMUTANT {
    DISPATCHER_HEADER Header;
    PVOID OwnerThread;
    LONG RecursionCount;
    ULONG Level;
} KMUTANT, *PKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

struct _KDPC;
// Runs at DISPATCH_LEVEL, so it must not wait or touch paged memory. DeferredContext is the
// pointer fixed in KeInitializeDpc; the two system arguments come from the KeInsertQueueDpc call
// that queued this run.
typedef void KDEFERRED_ROUTINE(struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                               PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

// The driver provides the storage, and the object carries its own queue link in Next. It must stay
// allocated in nonpaged memory until its routine has run or it has been removed from the queue.
typedef struct _KDPC {
    ULONG Magic;
    UCHAR Inserted;
    UCHAR Reserved[3];
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    struct _KDPC* Next;
} KDPC, *PKDPC, *PRKDPC;

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
void KeClearEvent(PRKEVENT Event);
LONG KeResetEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);

void KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
LONG KeReadStateMutex(PRKMUTEX Mutex);

// Timeout is in units of 100 ns: a negative value is relative, so -10000000 waits up to one
// second, a positive one is an absolute system time, zero tests the object without blocking, and
// NULL waits without limit. STATUS_TIMEOUT is a non-negative code and passes NT_SUCCESS, so
// compare with STATUS_SUCCESS to learn whether the object was really signalled.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
// Interval follows the same sign rule as a wait timeout: -10000 sleeps for about one millisecond.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval);

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Raises to DISPATCH_LEVEL and saves the earlier level in OldIrql, which has to go to the matching
// KeReleaseSpinLock. The lock is not recursive: acquiring it twice on one processor deadlocks.
void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// For callers already at DISPATCH_LEVEL, such as a DPC routine. It leaves the IRQL alone, so pair
// it with KeReleaseSpinLockFromDpcLevel and not with the form that restores a level.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
void KeFlushQueuedDpcs(void);

void KeMemoryBarrier(void);
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
// Counts 100 ns units since boot and does not jump when the wall clock is set, which makes it the
// better base for measuring elapsed time than KeQuerySystemTime.
ULONGLONG KeQueryInterruptTime(void);

// ---------------------------------------------------------------- objects and devices

struct _IRP;
struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;

typedef NTSTATUS DRIVER_DISPATCH(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_DEVICE_CONTROL 0x0E
#define IRP_MJ_POWER 0x16
#define IRP_MJ_PNP 0x1B
// The highest valid index, not a count, hence the + 1 where MajorFunction is declared: 0x1B + 1
// gives 28 entries, the last of them for IRP_MJ_PNP.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1B

#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_READ_CONFIG 0x0F
#define IRP_MN_WRITE_CONFIG 0x10

#define PCI_WHICHSPACE_CONFIG 0x0
#define PCI_WHICHSPACE_ROM 0x52696350

typedef struct _DRIVER_OBJECT {
    SHORT Type;
    SHORT Size;
    struct _DEVICE_OBJECT* DeviceObject;
    PVOID DriverExtension;
    UNICODE_STRING DriverName;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    PVOID StandIn;  // the stand-in's own record of the loaded image
} DRIVER_OBJECT, *PDRIVER_OBJECT;

typedef struct _DEVICE_OBJECT {
    SHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    struct _DRIVER_OBJECT* DriverObject;
    struct _DEVICE_OBJECT* AttachedDevice;  // next higher device in the stack
    struct _DEVICE_OBJECT* LowerDevice;     // next lower device in the stack
    PVOID DeviceExtension;
    ULONG Flags;
    CHAR StackSize;
    PVOID StandIn;  // the stand-in's own record (bus device, KS device, ...)
} DEVICE_OBJECT, *PDEVICE_OBJECT;

typedef struct _FILE_OBJECT {
    SHORT Type;
    SHORT Size;
    PDEVICE_OBJECT DeviceObject;
    PVOID FsContext;
    PVOID FsContext2;
} FILE_OBJECT, *PFILE_OBJECT;

// Status fills just 4 bytes of a pointer-sized union, so on a 64-bit host storing a Status leaves
// the upper half of Pointer unchanged. Information is pointer-sized as well, since some requests
// return an address in it rather than a byte count.
typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

// The numbers run one ahead of the names: D0 is 1 and D3 is 4. A higher value means less power,
// and a zero-filled variable reads as unspecified, not as fully on.
typedef enum _DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5,
} DEVICE_POWER_STATE;

// Offset by one in the same way: working is 1 and the third sleep state is 4, so do not use the
// digit in a name as the value.
typedef enum _SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6,
    PowerSystemMaximum = 7,
} SYSTEM_POWER_STATE;

typedef enum _POWER_ACTION {
    PowerActionNone = 0,
    PowerActionSleep = 2,
    PowerActionHibernate = 3,
    PowerActionShutdown = 4,
} POWER_ACTION;

typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    // The members overlap, and the function codes above decide which one holds: ReadWriteConfig
    // for IRP_MN_READ_CONFIG and IRP_MN_WRITE_CONFIG, QueryInterface for IRP_MN_QUERY_INTERFACE,
    // DeviceIoControl for IRP_MJ_DEVICE_CONTROL. Set the codes and the member together, as filling
    // one member overwrites the others.
    union {
        struct {
            ULONG WhichSpace;
            PVOID Buffer;
            ULONG Offset;
            ULONG Length;
        } ReadWriteConfig;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            const GUID* InterfaceType;
            USHORT Size;
            USHORT Version;
            PVOID Interface;
            PVOID InterfaceSpecificData;
        } QueryInterface;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

// The locations sit inside the IRP as a fixed array, so one request can pass through at most this
// many devices of a stack.
#define IRP_STACK_SIZE 4

// Each driver in the stack has its own entry in Stack, while IoStatus is shared and carries the
// result back. With a StackCount of 3 the usable indexes are 0 to 2, so a CurrentLocation of 3
// points at no entry. After completion the IRP may already be gone; read the outcome from the
// caller's status block instead.
typedef struct _IRP {
    SHORT Type;
    USHORT Size;
    IO_STATUS_BLOCK IoStatus;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    PVOID UserBuffer;
    CHAR StackCount;
    CHAR CurrentLocation;  // index into Stack; StackCount means "none yet"
    BOOLEAN PendingReturned;
    BOOLEAN Cancel;
    IO_STACK_LOCATION Stack[IRP_STACK_SIZE];
    PVOID StandIn;  // the stand-in's own record (file object, request)
} IRP, *PIRP;

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp);
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp);

// Returns the top of the stack with a reference taken, which the caller must drop with
// ObDereferenceObject once its request is done.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject);
// Event and IoStatusBlock must stay valid until the request completes. When IoCallDriver returns
// STATUS_PENDING, wait on Event first and then take the status from IoStatusBlock. The caller does
// not free the IRP; completion does.
PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
                                  ULONG Length, PLARGE_INTEGER StartingOffset, PKEVENT Event,
                                  PIO_STATUS_BLOCK IoStatusBlock);
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
#define IoCallDriver(d, i) IofCallDriver((d), (i))
void IofCompleteRequest(PIRP Irp, CHAR PriorityBoost);
#define IoCompleteRequest(i, b) IofCompleteRequest((i), (b))
#define IO_NO_INCREMENT 0
LONG_PTR ObfReferenceObject(PVOID Object);
LONG_PTR ObfDereferenceObject(PVOID Object);
#define ObReferenceObject(o) ObfReferenceObject(o)
#define ObDereferenceObject(o) ObfDereferenceObject(o)

// The values are implicit and count up from 0, so DevicePropertyBusNumber is 14. Inserting or
// reordering a name would shift the ones after it.
typedef enum _DEVICE_REGISTRY_PROPERTY {
    DevicePropertyDeviceDescription,
    DevicePropertyHardwareID,
    DevicePropertyCompatibleIDs,
    DevicePropertyBootConfiguration,
    DevicePropertyBootConfigurationTranslated,
    DevicePropertyClassName,
    DevicePropertyClassGuid,
    DevicePropertyDriverKeyName,
    DevicePropertyManufacturer,
    DevicePropertyFriendlyName,
    DevicePropertyLocationInformation,
    DevicePropertyPhysicalDeviceObjectName,
    DevicePropertyBusTypeGuid,
    DevicePropertyLegacyBusType,
    DevicePropertyBusNumber,
    DevicePropertyEnumeratorName,
    DevicePropertyAddress,
    DevicePropertyUINumber,
    DevicePropertyInstallState,
    DevicePropertyRemovalPolicy,
    DevicePropertyResourceRequirements,
    DevicePropertyAllocatedResources,
    DevicePropertyContainerID,
} DEVICE_REGISTRY_PROPERTY;

// When the buffer is too small the call fails and ResultLength tells the size needed, so strings
// of unknown length are usually read with two calls.
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength);

// ---------------------------------------------------------------- resources

typedef enum _INTERFACE_TYPE {
    InterfaceTypeUndefined = -1,
    Internal = 0,
    Isa,
    Eisa,
    MicroChannel,
    TurboChannel,
    PCIBus,
    VMEBus,
    NuBus,
    PCMCIABus,
    CBus,
    MPIBus,
    MPSABus,
    ProcessorInternal,
    InternalPowerBus,
    PNPISABus,
    PNPBus,
    Vmcs,
    ACPIBus,
    MaximumInterfaceType,
} INTERFACE_TYPE;

#define CmResourceTypeNull 0
#define CmResourceTypePort 1
#define CmResourceTypeInterrupt 2
#define CmResourceTypeMemory 3
#define CmResourceTypeDma 4
#define CmResourceTypeDeviceSpecific 5
#define CmResourceTypeBusNumber 6

// These two numbers match LevelSensitive and Latched in KINTERRUPT_MODE. Flags is read according
// to the descriptor's Type: bit 0 means latched for an interrupt but I/O space for a port.
#define CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE 0
#define CM_RESOURCE_INTERRUPT_LATCHED 1
#define CM_RESOURCE_PORT_MEMORY 0x0000
#define CM_RESOURCE_PORT_IO 0x0001
#define CM_RESOURCE_MEMORY_READ_WRITE 0x0000

#pragma pack(push, 4)
// Type selects the valid member of u. The 4-byte packing places the union right after the 4 header
// bytes; natural alignment would move it to offset 8 on a 64-bit host and grow the record from 20
// to 24 bytes. The 8-byte fields inside are thus aligned to 4 only, so copy them out rather than
// keeping pointers to them.
typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    union {
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Generic;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Port;
        struct {
            USHORT Level;
            USHORT Group;
            ULONG Vector;
            KAFFINITY Affinity;
        } Interrupt;
        // Raw and Translated share storage but differ in their first two fields: Raw begins with
        // Group, Translated with Level. Translated has the same layout as Interrupt above, so a
        // translated message can be read through either.
        struct {
            union {
                struct {
                    USHORT Group;
                    USHORT MessageCount;
                    ULONG Vector;
                    KAFFINITY Affinity;
                } Raw;
                struct {
                    USHORT Level;
                    USHORT Group;
                    ULONG Vector;
                    KAFFINITY Affinity;
                } Translated;
            };
        } MessageInterrupt;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Memory;
        struct {
            ULONG Channel;
            ULONG Port;
            ULONG Reserved1;
        } Dma;
        struct {
            ULONG Channel;
            ULONG RequestLine;
            UCHAR TransferWidth;
            UCHAR Reserved1;
            UCHAR Reserved2;
            UCHAR Reserved3;
        } DmaV3;
        struct {
            ULONG Data[3];
        } DevicePrivate;
        struct {
            ULONG Start;
            ULONG Length;
            ULONG Reserved;
        } BusNumber;
        // DataSize bytes of private data follow this descriptor directly, so a descriptor of this
        // type belongs last in its list; indexing past it would land in that data.
        struct {
            ULONG DataSize;
            ULONG Reserved1;
            ULONG Reserved2;
        } DeviceSpecificData;
        // The length is stored scaled so that it fits 32 bits: Length40 counts units of 256 bytes,
        // Length48 units of 64 KiB and Length64 units of 4 GiB. A Length40 of 0x10000 means
        // 0x1000000 bytes, or 16 MiB.
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length40;
        } Memory40;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length48;
        } Memory48;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length64;
        } Memory64;
    } u;
} CM_PARTIAL_RESOURCE_DESCRIPTOR, *PCM_PARTIAL_RESOURCE_DESCRIPTOR;

// The array is declared with one element but holds Count of them. On a 64-bit host a list of three
// takes 8 + 3 * 20 = 68 bytes, so sizeof gives the size for one descriptor only.
typedef struct _CM_PARTIAL_RESOURCE_LIST {
    USHORT Version;
    USHORT Revision;
    ULONG Count;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
} CM_PARTIAL_RESOURCE_LIST, *PCM_PARTIAL_RESOURCE_LIST;

typedef struct _CM_FULL_RESOURCE_DESCRIPTOR {
    INTERFACE_TYPE InterfaceType;
    ULONG BusNumber;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
} CM_FULL_RESOURCE_DESCRIPTOR, *PCM_FULL_RESOURCE_DESCRIPTOR;

// Count is the number of full descriptors, each as long as its own partial list makes it. List[1]
// is right only if the first has exactly one partial descriptor: with three it takes 8 + 68 = 76
// bytes on a 64-bit host, whereas indexing steps by 36. Walk from the end of one to the start of
// the next.
typedef struct _CM_RESOURCE_LIST {
    ULONG Count;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
} CM_RESOURCE_LIST, *PCM_RESOURCE_LIST;
#pragma pack(pop)

// ---------------------------------------------------------------- interrupts

typedef enum _KINTERRUPT_MODE { LevelSensitive = 0, Latched = 1 } KINTERRUPT_MODE;

struct _KINTERRUPT;
typedef struct _KINTERRUPT* PKINTERRUPT;
// Returns TRUE if its own device raised the interrupt and FALSE otherwise, so that other handlers
// on a shared vector get their turn. It runs above DISPATCH_LEVEL and leaves longer work to a DPC.
typedef BOOLEAN KSERVICE_ROUTINE(PKINTERRUPT Interrupt, PVOID ServiceContext);
typedef KSERVICE_ROUTINE* PKSERVICE_ROUTINE;

// The service routine can run before this call returns, so ServiceContext must be fully set up
// first. Vector, Irql and ProcessorEnableMask come from the translated interrupt resource.
NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine,
                            PVOID ServiceContext, PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql,
                            KIRQL SynchronizeIrql, KINTERRUPT_MODE InterruptMode,
                            BOOLEAN ShareVector, KAFFINITY ProcessorEnableMask,
                            BOOLEAN FloatingSave);
// Call this before freeing anything the service routine uses, as the routine may still run until
// it returns.
void IoDisconnectInterrupt(PKINTERRUPT InterruptObject);

// ---------------------------------------------------------------- I/O space

typedef enum _MEMORY_CACHING_TYPE {
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2,
} MEMORY_CACHING_TYPE;

// Returns NULL on failure. Keep the length along with the address, because MmUnmapIoSpace needs
// the same NumberOfBytes again.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes,
                   MEMORY_CACHING_TYPE CacheType);
void MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes);

// The mapping is opaque: these accessors route each access to the device
// behind it. Dereferencing a mapped address directly faults.
ULONG READ_REGISTER_ULONG(volatile ULONG* Register);
void WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value);
// Count is in 32-bit registers, not bytes: a Count of 4 fills 16 bytes of Buffer.
void READ_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count);

// ---------------------------------------------------------------- DMA

struct _DMA_ADAPTER;

typedef void (*PPUT_DMA_ADAPTER)(struct _DMA_ADAPTER* DmaAdapter);
// Yields two addresses for one buffer: the returned pointer is for the processor, while
// LogicalAddress is the one to program into the device. FreeCommonBuffer wants both back, with the
// same Length and CacheEnabled.
typedef PVOID (*PALLOCATE_COMMON_BUFFER)(struct _DMA_ADAPTER* DmaAdapter, ULONG Length,
                                         PPHYSICAL_ADDRESS LogicalAddress, BOOLEAN CacheEnabled);
typedef void (*PFREE_COMMON_BUFFER)(struct _DMA_ADAPTER* DmaAdapter, ULONG Length,
                                    PHYSICAL_ADDRESS LogicalAddress, PVOID VirtualAddress,
                                    BOOLEAN CacheEnabled);

// The routines of the table this stand-in does not provide: their entries
// are NULL, and their types admit no call.
struct _KSTUB_DMA_ROUTINE_NOT_PROVIDED;
// A pointer to an incomplete type has the width of the function pointer it replaces on the usual
// hosts, so the slots after it keep their offsets. Calling through it fails at compile time
// instead of jumping to NULL at run time.
typedef const struct _KSTUB_DMA_ROUTINE_NOT_PROVIDED* PKSTUB_DMA_ROUTINE_NOT_PROVIDED;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PALLOCATE_ADAPTER_CHANNEL;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PFLUSH_ADAPTER_BUFFERS;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PFREE_ADAPTER_CHANNEL;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PFREE_MAP_REGISTERS;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PMAP_TRANSFER;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PGET_DMA_ALIGNMENT;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PREAD_DMA_COUNTER;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PGET_SCATTER_GATHER_LIST;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PPUT_SCATTER_GATHER_LIST;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PCALCULATE_SCATTER_GATHER_LIST_SIZE;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PBUILD_SCATTER_GATHER_LIST;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PBUILD_MDL_FROM_SCATTER_GATHER_LIST;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PGET_DMA_ADAPTER_INFO;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PGET_DMA_TRANSFER_INFO;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PINITIALIZE_DMA_TRANSFER_CONTEXT;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PALLOCATE_COMMON_BUFFER_EX;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PALLOCATE_ADAPTER_CHANNEL_EX;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PCONFIGURE_ADAPTER_CHANNEL;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PCANCEL_ADAPTER_CHANNEL;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PMAP_TRANSFER_EX;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PGET_SCATTER_GATHER_LIST_EX;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PBUILD_SCATTER_GATHER_LIST_EX;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PFLUSH_ADAPTER_BUFFERS_EX;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PFREE_ADAPTER_OBJECT;
typedef PKSTUB_DMA_ROUTINE_NOT_PROVIDED PCANCEL_MAPPED_TRANSFER;

// The order of the slots is the contract. Size and its padding take the first 8 bytes on a 64-bit
// host, then come 28 pointers, 232 bytes in all; a slot added or moved would send callers to the
// wrong routine.
typedef struct _DMA_OPERATIONS {
    ULONG Size;
    PPUT_DMA_ADAPTER PutDmaAdapter;
    PALLOCATE_COMMON_BUFFER AllocateCommonBuffer;
    PFREE_COMMON_BUFFER FreeCommonBuffer;
    PALLOCATE_ADAPTER_CHANNEL AllocateAdapterChannel;
    PFLUSH_ADAPTER_BUFFERS FlushAdapterBuffers;
    PFREE_ADAPTER_CHANNEL FreeAdapterChannel;
    PFREE_MAP_REGISTERS FreeMapRegisters;
    PMAP_TRANSFER MapTransfer;
    PGET_DMA_ALIGNMENT GetDmaAlignment;
    PREAD_DMA_COUNTER ReadDmaCounter;
    PGET_SCATTER_GATHER_LIST GetScatterGatherList;
    PPUT_SCATTER_GATHER_LIST PutScatterGatherList;
    PCALCULATE_SCATTER_GATHER_LIST_SIZE CalculateScatterGatherList;
    PBUILD_SCATTER_GATHER_LIST BuildScatterGatherList;
    PBUILD_MDL_FROM_SCATTER_GATHER_LIST BuildMdlFromScatterGatherList;
    PGET_DMA_ADAPTER_INFO GetDmaAdapterInfo;
    PGET_DMA_TRANSFER_INFO GetDmaTransferInfo;
    PINITIALIZE_DMA_TRANSFER_CONTEXT InitializeDmaTransferContext;
    PALLOCATE_COMMON_BUFFER_EX AllocateCommonBufferEx;
    PALLOCATE_ADAPTER_CHANNEL_EX AllocateAdapterChannelEx;
    PCONFIGURE_ADAPTER_CHANNEL ConfigureAdapterChannel;
    PCANCEL_ADAPTER_CHANNEL CancelAdapterChannel;
    PMAP_TRANSFER_EX MapTransferEx;
    PGET_SCATTER_GATHER_LIST_EX GetScatterGatherListEx;
    PBUILD_SCATTER_GATHER_LIST_EX BuildScatterGatherListEx;
    PFLUSH_ADAPTER_BUFFERS_EX FlushAdapterBuffersEx;
    PFREE_ADAPTER_OBJECT FreeAdapterObject;
    PCANCEL_MAPPED_TRANSFER CancelMappedTransfer;
} DMA_OPERATIONS, *PDMA_OPERATIONS;

// What the driver sees of an adapter; the stand-in keeps its own state
// around it.
typedef struct _DMA_ADAPTER {
    USHORT Version;
    USHORT Size;
    PDMA_OPERATIONS DmaOperations;
} DMA_ADAPTER, *PDMA_ADAPTER, *PADAPTER_OBJECT;

#define DEVICE_DESCRIPTION_VERSION 0
#define DEVICE_DESCRIPTION_VERSION1 1
#define DEVICE_DESCRIPTION_VERSION2 2
#define DEVICE_DESCRIPTION_VERSION3 3

typedef enum _DMA_WIDTH { Width8Bits = 0, Width16Bits = 1, Width32Bits = 2 } DMA_WIDTH;
typedef enum _DMA_SPEED { Compatible = 0, TypeA = 1, TypeB = 2, TypeC = 3 } DMA_SPEED;

// Zero the record before filling it, so that fields left unset are not read as random requests. On
// a 64-bit host 4 bytes of padding after DmaRequestLine bring DeviceAddress to offset 56.
typedef struct _DEVICE_DESCRIPTION {
    ULONG Version;
    BOOLEAN Master;
    BOOLEAN ScatterGather;
    BOOLEAN DemandMode;
    BOOLEAN AutoInitialize;
    BOOLEAN Dma32BitAddresses;
    BOOLEAN IgnoreCount;
    BOOLEAN Reserved1;
    BOOLEAN Dma64BitAddresses;
    ULONG BusNumber;
    ULONG DmaChannel;
    INTERFACE_TYPE InterfaceType;
    DMA_WIDTH DmaWidth;
    DMA_SPEED DmaSpeed;
    ULONG MaximumLength;
    ULONG DmaPort;
    ULONG DmaAddressWidth;
    ULONG DmaControllerInstance;
    ULONG DmaRequestLine;
    PHYSICAL_ADDRESS DeviceAddress;
} DEVICE_DESCRIPTION, *PDEVICE_DESCRIPTION;

// Returns NULL on failure. NumberOfMapRegisters is an output and limits how much a single mapped
// transfer can cover.
PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT PhysicalDeviceObject,
                             PDEVICE_DESCRIPTION DeviceDescription, PULONG NumberOfMapRegisters);

// ---------------------------------------------------------------- threads

typedef void KSTART_ROUTINE(PVOID StartContext);
typedef KSTART_ROUTINE* PKSTART_ROUTINE;
typedef PVOID HANDLE;
typedef HANDLE* PHANDLE;

// Object attributes name and secure what is created; system threads here
// take none (NULL).
typedef struct _OBJECT_ATTRIBUTES OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

typedef struct _CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

// The handle put in ThreadHandle must be closed with ZwClose, which does not stop the thread. To
// wait for its end, take the object with ObReferenceObjectByHandle before closing the handle.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess,
                              POBJECT_ATTRIBUTES ObjectAttributes, HANDLE ProcessHandle,
                              PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Ends the calling system thread; does not return.
NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);

// Access rights of a thread handle.
typedef ULONG ACCESS_MASK;
#define SYNCHRONIZE 0x00100000UL
// Includes the SYNCHRONIZE bit, which is the right needed to wait on the thread.
#define THREAD_ALL_ACCESS 0x001FFFFFUL

// The object behind a handle, referenced; a thread object is signalled when
// its thread has ended, so a caller can wait for that with
// KeWaitForSingleObject. ObjectType may be NULL in kernel mode.
typedef struct _OBJECT_TYPE* POBJECT_TYPE;
// On success the caller owns one reference to *Object and gives it up with ObDereferenceObject
// after the wait. It is independent of the handle, which may be closed earlier.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                   POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                   PVOID* Object, PVOID HandleInformation);
NTSTATUS ZwClose(HANDLE Handle);

}  // extern "C"

// Driver entry point type, as the loader calls it.
extern "C" typedef NTSTATUS DRIVER_INITIALIZE(PDRIVER_OBJECT DriverObject,
                                              PUNICODE_STRING RegistryPath);

// The records the driver reads or fills, as laid out on a 64-bit kernel.
static_assert(sizeof(IO_STATUS_BLOCK) == 2 * sizeof(PVOID), "IO_STATUS_BLOCK size");
// Holds only under the 4-byte packing; without it the union would move to offset 8 on a 64-bit
// host.
static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u) == 4, "resource union offset");
static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Interrupt.Group) == 6 &&
                  offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Interrupt.Vector) == 8 &&
                  offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Interrupt.Affinity) == 12,
              "interrupt resource layout");
static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Memory.Length) == 12 &&
                  offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.DeviceSpecificData.DataSize) == 4,
              "memory and device-specific resource layout");
static_assert(offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors) == 8, "partial list layout");
static_assert(offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList) == 8,
              "full descriptor layout");
static_assert(offsetof(CM_RESOURCE_LIST, List) == 4, "resource list layout");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// Checked on 64-bit hosts alone, because KAFFINITY is pointer-sized: there the largest union
// member takes 2 + 2 + 4 + 8 = 16 bytes, which with the 4 header bytes makes 20.
static_assert(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 20, "CM_PARTIAL_RESOURCE_DESCRIPTOR size");
static_assert(sizeof(DEVICE_DESCRIPTION) == 64, "DEVICE_DESCRIPTION size");
static_assert(offsetof(DEVICE_DESCRIPTION, BusNumber) == 12 &&
                  offsetof(DEVICE_DESCRIPTION, DmaPort) == 36 &&
                  offsetof(DEVICE_DESCRIPTION, DmaRequestLine) == 48 &&
                  offsetof(DEVICE_DESCRIPTION, DeviceAddress) == 56,
              "DEVICE_DESCRIPTION layout");
static_assert(sizeof(DMA_ADAPTER) == 16 && offsetof(DMA_ADAPTER, DmaOperations) == 8,
              "DMA_ADAPTER layout");
// One 8-byte slot for Size with its padding, then 28 pointers; the last starts at 8 + 27 * 8 =
// 224.
static_assert(sizeof(DMA_OPERATIONS) == 8 + 28 * 8, "DMA_OPERATIONS size");
static_assert(offsetof(DMA_OPERATIONS, PutDmaAdapter) == 8 &&
                  offsetof(DMA_OPERATIONS, AllocateCommonBuffer) == 16 &&
                  offsetof(DMA_OPERATIONS, FreeCommonBuffer) == 24 &&
                  offsetof(DMA_OPERATIONS, CancelMappedTransfer) == 8 + 27 * 8,
              "DMA_OPERATIONS layout");
static_assert(sizeof(CLIENT_ID) == 16, "CLIENT_ID size");
#endif
