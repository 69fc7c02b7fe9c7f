// The streaming class's device model: driver initialisation, object
// lookups, object bags.
#include <kstub/ks.h>

#include "internals.h"

using kstub::sys;

extern "C" {

NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                            const KSDEVICE_DESCRIPTOR* Descriptor) {
    (void)RegistryPath;
    if (DriverObject == nullptr) return STATUS_INVALID_PARAMETER;
    if (sys().faults().shouldFail("KsInitializeDriver")) return STATUS_INSUFFICIENT_RESOURCES;
    sys().setDeviceDescriptor(Descriptor);
    return STATUS_SUCCESS;
}

PKSDEVICE KsGetDevice(PVOID Object) {
    if (Object == nullptr) return nullptr;
    for (kstub::BusDevice* d : sys().devices()) {
        if (d->ksDevice() == Object) return d->ksDevice();
    }
    // Filters and pins record their device; none exist yet on this path.
    sys().verifier().report("ks", "KsGetDevice of an object that is no KS object");
    return nullptr;
}

PKSFILTER KsGetFilterFromIrp(PIRP Irp) {
    if (Irp == nullptr) return nullptr;
    // An IRP carries its filter through its file object; a device-level
    // IRP has none.
    return static_cast<PKSFILTER>(Irp->StandIn);
}

NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free) {
    kstub::ObjectBag* bag = sys().internals().bag(ObjectBag);
    if (bag == nullptr) {
        sys().verifier().report("ks", "KsAddItemToObjectBag on a bag that does not exist");
        return STATUS_INVALID_PARAMETER;
    }
    if (sys().faults().shouldFail("KsAddItemToObjectBag")) return STATUS_INSUFFICIENT_RESOURCES;
    bag->items.push_back({Item, Free});
    return STATUS_SUCCESS;
}

}  // extern "C"
