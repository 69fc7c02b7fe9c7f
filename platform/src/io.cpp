// The I/O manager and the PCI bus driver: device stacks and references,
// synchronous IRPs, device properties, configuration space.
#include <kstub/wdm.h>

#include "internals.h"

using kstub::BusDevice;
using kstub::sys;

namespace {

// The order matters: the status block is filled before the event is set, because the waiter reads
// it on waking, and the IRP is freed last. Callers must not touch the IRP afterwards.
void completeIrp(PIRP irp) {
    if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
    if (irp->UserEvent) KeSetEvent(irp->UserEvent, 0, FALSE);
    sys().internals().freeIrp(irp);
}

// The bus driver's answer to a configuration-space request.
NTSTATUS busConfig(BusDevice& d, PIRP irp, PIO_STACK_LOCATION sl) {
    // Only reported; the request is still carried out. IoBuildSynchronousFsdRequest presets
    // STATUS_SUCCESS, so the driver has to change it before sending.
    if (irp->IoStatus.Status != STATUS_NOT_SUPPORTED) {
        sys().verifier().report("irp",
                                "a PnP IRP sent without its status preset to "
                                "STATUS_NOT_SUPPORTED");
    }
    auto& p = sl->Parameters.ReadWriteConfig;
    NTSTATUS status;
    ULONG done = 0;
    // Offset is checked first because 256 - Offset would wrap for larger values. Offset 0xFC with
    // length 4 passes, with length 8 it fails.
    if (p.WhichSpace != PCI_WHICHSPACE_CONFIG || p.Buffer == nullptr || p.Offset > 256 ||
        p.Length > 256 - p.Offset) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        // IofCallDriver lets only the two configuration requests through, so anything but a read
        // is a write here.
        if (sl->MinorFunction == IRP_MN_READ_CONFIG)
            d.board().configRead(p.Offset, p.Buffer, p.Length);
        else
            d.board().configWrite(p.Offset, p.Buffer, p.Length);
        status = STATUS_SUCCESS;
        done = p.Length;
    }
    // The access itself is already done; only its completion is delayed. The caller gets
    // STATUS_PENDING even for invalid parameters and learns the real status from its status block
    // once the event is set.
    if (d.function().configPending) {
        // Completed later from the bus driver's own context.
        irp->PendingReturned = TRUE;
        // Status and count are captured by value, since this call's locals are gone when the
        // callback runs 5 microseconds later. The IRP must stay allocated until then.
        sys().machine().schedule(sys().machine().now() + 5 * kstub::kTicksPerUs,
                                 [irp, status, done] {
                                     irp->IoStatus.Status = status;
                                     irp->IoStatus.Information = done;
                                     completeIrp(irp);
                                 });
        return STATUS_PENDING;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = done;
    completeIrp(irp);
    return status;
}

}  // namespace

extern "C" {

// Locations are used from the highest index down. A newly built IRP has CurrentLocation equal to
// StackCount, so it has no current location until it is sent.
PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) {
    if (Irp->CurrentLocation < 0 || Irp->CurrentLocation >= Irp->StackCount) return nullptr;
    return &Irp->Stack[int(Irp->CurrentLocation)];
}

// Does not move CurrentLocation: the driver fills in this slot, and IofCallDriver then steps down
// to it.
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) {
    if (Irp->CurrentLocation <= 0) return nullptr;
    return &Irp->Stack[Irp->CurrentLocation - 1];
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
    sys().machine().irqlAtMost(DISPATCH_LEVEL, "IoGetAttachedDeviceReference");
    PDEVICE_OBJECT top = DeviceObject;
    while (top->AttachedDevice != nullptr) top = top->AttachedDevice;
    // Counted twice, on the object and in the total that the leak checks read. The caller must
    // give the reference back through ObfDereferenceObject, even when nothing is attached and the
    // top is DeviceObject itself.
    ++top->ReferenceCount;
    ++sys().internals().references;
    return top;
}

LONG_PTR ObfReferenceObject(PVOID Object) {
    auto* d = static_cast<PDEVICE_OBJECT>(Object);
    ++sys().internals().references;
    return ++d->ReferenceCount;
}

LONG_PTR ObfDereferenceObject(PVOID Object) {
    // Must come first: a thread object is no DEVICE_OBJECT, so the cast and the counter below
    // would touch unrelated memory.
    if (kstub::dereferenceSystemThread(Object)) return 0;
    auto* d = static_cast<PDEVICE_OBJECT>(Object);
    // The last count belongs to the object itself and is not the driver's to drop. An unmatched
    // call leaves both counters as they were.
    if (sys().internals().references <= 0 || d->ReferenceCount <= 1) {
        sys().verifier().report("reference", "ObfDereferenceObject without a matching reference");
        return d->ReferenceCount;
    }
    --sys().internals().references;
    return --d->ReferenceCount;
}

// Builds an IRP owned by the internals list; the returned pointer is good until completeIrp frees
// it. Event and IoStatusBlock are stored as pointers, so they must outlive the request. Buffer,
// Length and StartingOffset are ignored, so the driver sets such parameters in the next stack
// location.
PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
                                  ULONG Length, PLARGE_INTEGER StartingOffset, PKEVENT Event,
                                  PIO_STATUS_BLOCK IoStatusBlock) {
    (void)Buffer;
    (void)Length;
    (void)StartingOffset;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        sys().verifier().report("irql", "IoBuildSynchronousFsdRequest above PASSIVE_LEVEL");
    }
    if (sys().faults().shouldFail("IoBuildSynchronousFsdRequest")) return nullptr;
    auto irp = std::make_unique<IRP>();
    memset(irp.get(), 0, sizeof(IRP));
    irp->Type = 6;
    irp->Size = sizeof(IRP);
    irp->StackCount = IRP_STACK_SIZE;
    irp->CurrentLocation = IRP_STACK_SIZE;
    irp->UserEvent = Event;
    irp->UserIosb = IoStatusBlock;
    irp->IoStatus.Status = STATUS_SUCCESS;
    PIO_STACK_LOCATION next = &irp->Stack[IRP_STACK_SIZE - 1];
    next->MajorFunction = UCHAR(MajorFunction);
    next->DeviceObject = DeviceObject;
    // Has to precede the move below, after which irp is empty. An entry still in this set at a
    // device check is reported as never sent.
    sys().internals().unsentIrps.insert(irp.get());
    sys().internals().irps.push_back(std::move(irp));
    return sys().internals().irps.back().get();
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    sys().machine().irqlAtMost(DISPATCH_LEVEL, "IofCallDriver");
    // Done before any check, so a request that fails below still counts as sent.
    sys().internals().unsentIrps.erase(Irp);
    if (Irp->CurrentLocation <= 0) {
        sys().verifier().report("irp", "IofCallDriver with no stack location left");
        return STATUS_INVALID_PARAMETER;
    }
    // On the first send this goes from IRP_STACK_SIZE to IRP_STACK_SIZE - 1, the slot the builder
    // and the driver filled in.
    --Irp->CurrentLocation;
    PIO_STACK_LOCATION sl = &Irp->Stack[int(Irp->CurrentLocation)];
    sl->DeviceObject = DeviceObject;
    BusDevice* d = sys().internals().deviceOf(DeviceObject);
    if (d == nullptr) {
        sys().verifier().report("irp", "IofCallDriver to a device object nobody owns");
        Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        completeIrp(Irp);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (sys().faults().shouldFail("IofCallDriver")) {
        // A lower driver fails the request.
        Irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        Irp->IoStatus.Information = 0;
        completeIrp(Irp);
        return STATUS_UNSUCCESSFUL;
    }
    // The functional device's class driver passes PnP requests it does not
    // handle down to the physical device, whose bus driver answers.
    if (sl->MajorFunction == IRP_MJ_PNP &&
        (sl->MinorFunction == IRP_MN_READ_CONFIG || sl->MinorFunction == IRP_MN_WRITE_CONFIG)) {
        return busConfig(*d, Irp, sl);
    }
    // Any other request ends with the status it already carries, saved first because completeIrp
    // frees the IRP.
    NTSTATUS status = Irp->IoStatus.Status;
    completeIrp(Irp);
    return status;
}

void IofCompleteRequest(PIRP Irp, CHAR PriorityBoost) {
    (void)PriorityBoost;
    // Shares the path of the bus driver's own completions, so the IRP is freed here as well.
    completeIrp(Irp);
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        sys().verifier().report("irql", "IoGetDeviceProperty above PASSIVE_LEVEL");
    }
    BusDevice* d = sys().internals().deviceOf(DeviceObject);
    if (d == nullptr || DeviceObject != d->pdo()) {
        sys().verifier().report("irp",
                                "IoGetDeviceProperty for an object that is not a "
                                "physical device object");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (sys().faults().shouldFail("IoGetDeviceProperty")) return STATUS_UNSUCCESSFUL;
    // Each property has its own configured answer, so a test can make one fail while the others
    // succeed.
    const kstub::PropertyAnswer* a = nullptr;
    switch (DeviceProperty) {
        case DevicePropertyBusNumber:
            a = &d->function().busNumberAnswer;
            break;
        case DevicePropertyAddress:
            a = &d->function().addressAnswer;
            break;
        case DevicePropertyUINumber:
            a = &d->function().uiNumberAnswer;
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    if (a->mode == kstub::PropertyAnswer::Fail) return STATUS_NOT_FOUND;
    // Set before the size check, so a caller can pass a zero-length buffer to learn the size. A
    // property configured to fail leaves it untouched.
    if (ResultLength) *ResultLength = sizeof(ULONG);
    if (BufferLength < sizeof(ULONG) || PropertyBuffer == nullptr) return STATUS_BUFFER_TOO_SMALL;
    // AllOnes still returns success: the driver itself has to recognise 0xFFFFFFFF as no usable
    // value.
    ULONG v = a->mode == kstub::PropertyAnswer::AllOnes ? 0xFFFFFFFFu : a->value;
    memcpy(PropertyBuffer, &v, sizeof v);
    return STATUS_SUCCESS;
}

}  // extern "C"
