// The streaming class's device model: driver initialisation, object
// lookups, the device mutex, object bags and descriptor edits.
#include <kstub/ks.h>

#include <algorithm>

#include "ks_objects.h"

using kstub::sys;

namespace kstub {

void destroyKsState(KsState* state) {
    // The delete must be compiled where KsState is a complete type, or its destructor would not
    // run.
    delete state;
}

namespace ks {

KsState& state() {
    static std::mutex creation;
    // The state hangs off the system's internals and not off a static of its own, so a reference
    // returned here is good only as long as that slot keeps its object.
    auto& slot = sys().internals().ks;
    if (!slot) {
        std::lock_guard<std::mutex> hold(creation);
        if (!slot) slot.reset(new KsState);
    }
    return *slot;
}

void reportKs(const std::string& message) {
    sys().verifier().report("ks", message);
}

// Reports a wrong IRQL but stops nothing. KsAcquireDevice and _KsEdit ignore the result and carry
// on, so a violation shows up in the verifier's report and not as a failed call.
bool atPassive(const char* what) {
    KIRQL irql = sys().machine().irql();
    if (irql == PASSIVE_LEVEL) return true;
    sys().verifier().report(
        "irql", std::string(what) + " at IRQL " + std::to_string(irql) + " (PASSIVE_LEVEL only)");
    return false;
}

// The caller holds state().lock. The address is looked up before the cast, so an unknown pointer
// is never dereferenced. Drivers pass the address of the public structure, so the cast depends on
// that structure lying at the very start of the object; the filter and pin lookups below work the
// same way.
Factory* findFactoryLocked(const void* p) {
    auto it = state().objects.find(p);
    if (it == state().objects.end() || it->second != Kind::Factory) return nullptr;
    return reinterpret_cast<Factory*>(const_cast<void*>(p));
}

Filter* findFilterLocked(const void* p) {
    auto it = state().objects.find(p);
    if (it == state().objects.end() || it->second != Kind::Filter) return nullptr;
    return reinterpret_cast<Filter*>(const_cast<void*>(p));
}

Pin* findPinLocked(const void* p) {
    auto it = state().objects.find(p);
    if (it == state().objects.end() || it->second != Kind::Pin) return nullptr;
    return reinterpret_cast<Pin*>(const_cast<void*>(p));
}

KSOBJECT_BAG newBagLocked() {
    auto bag = std::make_unique<ObjectBag>();
    // The handle is the bag's own address, taken before the move empties the local pointer. Moving
    // the owner does not move the bag, so the handle stays valid until the map entry goes.
    KSOBJECT_BAG handle = bag.get();
    state().bags.emplace(handle, std::move(bag));
    return handle;
}

ObjectBag* findBagLocked(KSOBJECT_BAG bag) {
    auto it = state().bags.find(bag);
    if (it != state().bags.end()) return it->second.get();
    // A device's bag belongs to the Plug and Play side.
    return sys().internals().bag(bag);
}

// Takes the lock itself, so the caller must not hold it. The bag is unlinked under the lock, but
// its items are freed after the lock is dropped, because a free routine may call back into
// functions here that take it. A handle not in the map, such as one already freed, is ignored.
void freeBag(KSOBJECT_BAG handle) {
    std::unique_ptr<ObjectBag> bag;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        auto it = state().bags.find(handle);
        if (it == state().bags.end()) return;
        bag = std::move(it->second);
        state().bags.erase(it);
    }
    // Items go in the order they came; their owners are gone by now.
    for (auto& item : bag->items) {
        // An item without a free routine must be pool memory, as the copies made by _KsEdit are.
        if (item.free)
            item.free(item.item);
        else
            ExFreePool(item.item);
    }
}

namespace {
// Where a request's handle leads: the Filter or Pin of its file object.
void* objectOfIrp(PIRP irp, Kind* kind) {
    // The location must lie within both the request's own stack count and the fixed array, since
    // it is used as an index below. prepareIrp sets it to IRP_STACK_SIZE - 1, the last entry that
    // passes.
    if (irp == nullptr || irp->CurrentLocation < 0 || irp->CurrentLocation >= irp->StackCount ||
        irp->CurrentLocation >= IRP_STACK_SIZE)
        return nullptr;
    const FILE_OBJECT* file = irp->Stack[int(irp->CurrentLocation)].FileObject;
    if (file == nullptr) return nullptr;
    std::lock_guard<std::mutex> hold(state().lock);
    auto it = state().files.find(file);
    if (it == state().files.end()) return nullptr;
    // The file object leads to an address, which must itself still be registered. The kind is
    // written only when both lookups succeed, so callers test the returned pointer before they
    // read it.
    auto obj = state().objects.find(it->second);
    if (obj == state().objects.end()) return nullptr;
    *kind = obj->second;
    return it->second;
}
}  // namespace

// Builds a request whose current stack location is the last one, pointing at the handle's file
// object so that KsGetFilterFromIrp and KsGetPinFromIrp can find their way back. It takes the
// lock, so the caller must not hold it. An unknown handle leaves the file and device pointers
// null.
void prepareIrp(IRP& irp, void* filterOrPin, UCHAR major) {
    memset(&irp, 0, sizeof irp);
    irp.Type = 6;
    irp.Size = sizeof(IRP);
    irp.StackCount = IRP_STACK_SIZE;
    irp.CurrentLocation = IRP_STACK_SIZE - 1;
    irp.IoStatus.Status = STATUS_SUCCESS;
    IO_STACK_LOCATION& sl = irp.Stack[IRP_STACK_SIZE - 1];
    sl.MajorFunction = major;
    std::lock_guard<std::mutex> hold(state().lock);
    if (Filter* f = findFilterLocked(filterOrPin)) {
        sl.FileObject = &f->file;
        sl.DeviceObject = f->file.DeviceObject;
    } else if (Pin* p = findPinLocked(filterOrPin)) {
        sl.FileObject = &p->file;
        sl.DeviceObject = p->file.DeviceObject;
    }
}

}  // namespace ks
}  // namespace kstub

using namespace kstub::ks;

extern "C" {

NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                            const KSDEVICE_DESCRIPTOR* Descriptor) {
    (void)RegistryPath;
    if (DriverObject == nullptr) return STATUS_INVALID_PARAMETER;
    if (sys().faults().shouldFail("KsInitializeDriver")) return STATUS_INSUFFICIENT_RESOURCES;
    // Reached only after the null check and the injected failure, so a failed initialisation
    // leaves the device descriptor as it was.
    sys().setDeviceDescriptor(Descriptor);
    return STATUS_SUCCESS;
}

PKSDEVICE KsGetDevice(PVOID Object) {
    if (Object == nullptr) return nullptr;
    // A device is matched by its public pointer first, since the registry searched below covers
    // only factories, filters and pins. A pin gets to its device through its parent filter.
    for (kstub::BusDevice* d : sys().devices()) {
        if (d->ksDevice() == Object) return d->ksDevice();
    }
    kstub::BusDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        if (Factory* f = findFactoryLocked(Object))
            device = f->device;
        else if (Filter* f = findFilterLocked(Object))
            device = f->device;
        else if (Pin* p = findPinLocked(Object))
            device = p->filter->device;
    }
    if (device != nullptr) return device->ksDevice();
    reportKs("KsGetDevice of an object that is no live KS object");
    return nullptr;
}

PKSDEVICE KsFilterFactoryGetDevice(PKSFILTERFACTORY FilterFactory) {
    return KsGetDevice(FilterFactory);
}

PKSFILTER KsPinGetParentFilter(PKSPIN Pin) {
    std::lock_guard<std::mutex> hold(state().lock);
    if (kstub::ks::Pin* p = findPinLocked(Pin)) return &p->filter->pub;
    reportKs("KsPinGetParentFilter of an object that is no live pin");
    return nullptr;
}

PKSFILTER KsGetFilterFromIrp(PIRP Irp) {
    Kind kind;
    void* object = objectOfIrp(Irp, &kind);
    if (object == nullptr) return nullptr;
    // A request on a pin is answered with the pin's parent filter, so a handler shared by both
    // kinds of object can use this call.
    if (kind == Kind::Filter) return &static_cast<Filter*>(object)->pub;
    if (kind == Kind::Pin) return &static_cast<kstub::ks::Pin*>(object)->filter->pub;
    return nullptr;
}

PKSPIN KsGetPinFromIrp(PIRP Irp) {
    Kind kind;
    void* object = objectOfIrp(Irp, &kind);
    // The null test has to come first: objectOfIrp leaves the kind unset when it finds nothing. A
    // filter's request yields null without a report.
    if (object == nullptr || kind != Kind::Pin) return nullptr;
    return &static_cast<kstub::ks::Pin*>(object)->pub;
}

void KsAcquireDevice(PKSDEVICE Device) {
    atPassive("KsAcquireDevice");
    kstub::KsState::DeviceLock* lock = nullptr;
    for (kstub::BusDevice* d : sys().devices()) {
        if (d->ksDevice() != Device) continue;
        // The guard lasts for one pass of the loop and is gone before the wait below. Waiting with
        // it held would block KsReleaseDevice, which needs the same lock to find the mutex.
        std::lock_guard<std::mutex> hold(state().lock);
        auto& slot = state().deviceLocks[d];
        // Each lock has its own allocation, so its address stays put while the map changes and
        // threads wait on it.
        if (!slot) slot = std::make_unique<kstub::KsState::DeviceLock>();
        lock = slot.get();
        // The mutex is set up on first use only; initialising it again would wipe the state of a
        // mutex that may be held.
        if (!lock->initialised) {
            sys().machine().initMutex(&lock->mutex, 0);
            lock->initialised = true;
        }
    }
    if (lock == nullptr) {
        reportKs("KsAcquireDevice of a device that does not exist");
        return;
    }
    sys().machine().wait(&lock->mutex, KernelMode, false, nullptr);
}

void KsReleaseDevice(PKSDEVICE Device) {
    kstub::KsState::DeviceLock* lock = nullptr;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        for (auto& [device, slot] : state().deviceLocks) {
            // The map is keyed by the bus device, while the driver holds the public pointer, so
            // the entries are compared one by one.
            if (const_cast<kstub::BusDevice*>(device)->ksDevice() == Device) lock = slot.get();
        }
    }
    if (lock == nullptr) {
        reportKs("KsReleaseDevice of a device that was never acquired");
        return;
    }
    sys().machine().releaseMutex(&lock->mutex);
}

NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free) {
    // Being above APC_LEVEL is reported, but the item is still added.
    if (sys().machine().irql() > APC_LEVEL) {
        sys().verifier().report("irql", "KsAddItemToObjectBag above APC_LEVEL");
    }
    std::lock_guard<std::mutex> hold(state().lock);
    kstub::ObjectBag* bag = findBagLocked(ObjectBag);
    if (bag == nullptr) {
        reportKs("KsAddItemToObjectBag on a bag that does not exist");
        return STATUS_INVALID_PARAMETER;
    }
    if (Item == nullptr) return STATUS_INVALID_PARAMETER;
    // A failed add leaves the item with the caller.
    if (sys().faults().shouldFail("KsAddItemToObjectBag")) return STATUS_INSUFFICIENT_RESOURCES;
    // A duplicate is refused because freeBag would otherwise release the same item twice.
    for (auto& i : bag->items) {
        if (i.item == Item) {
            reportKs("KsAddItemToObjectBag of an item the bag holds already");
            return STATUS_INVALID_PARAMETER;
        }
    }
    bag->items.push_back({Item, Free});
    return STATUS_SUCCESS;
}

ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, BOOLEAN Free) {
    // A copy of the entry outlives the erase, so the free routine can run after the lock is
    // released. With Free false the item passes to the caller; the return value is the number of
    // items removed, 0 or 1.
    kstub::ObjectBag::Item removed{nullptr, nullptr};
    {
        std::lock_guard<std::mutex> hold(state().lock);
        kstub::ObjectBag* bag = findBagLocked(ObjectBag);
        if (bag == nullptr) {
            reportKs("KsRemoveItemFromObjectBag on a bag that does not exist");
            return 0;
        }
        auto it = std::find_if(bag->items.begin(), bag->items.end(),
                               [&](const kstub::ObjectBag::Item& i) { return i.item == Item; });
        if (it == bag->items.end()) return 0;
        removed = *it;
        bag->items.erase(it);
    }
    if (Free) {
        if (removed.free)
            removed.free(removed.item);
        else
            ExFreePool(removed.item);
    }
    return 1;
}

// Gives the driver a writable copy of an item, owned by the bag, and redirects its pointer to it.
// On every failure path the pointer and the old item stay unchanged.
NTSTATUS _KsEdit(KSOBJECT_BAG ObjectBag, PVOID* PointerToPointerToItem, ULONG NewSize,
                 ULONG OldSize, ULONG Tag) {
    atPassive("_KsEdit");
    if (PointerToPointerToItem == nullptr || NewSize == 0) return STATUS_INVALID_PARAMETER;
    void* old = *PointerToPointerToItem;
    bool owned = false;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        kstub::ObjectBag* bag = findBagLocked(ObjectBag);
        if (bag == nullptr) {
            reportKs("_KsEdit on a bag that does not exist");
            return STATUS_INVALID_PARAMETER;
        }
        for (auto& i : bag->items) {
            // Only an entry without a free routine counts as the bag's own pool copy. An item
            // registered with its own routine is copied, and the original stays in the bag.
            if (i.item == old && i.free == nullptr && old != nullptr) owned = true;
        }
    }
    if (sys().faults().shouldFail("_KsEdit")) return STATUS_INSUFFICIENT_RESOURCES;
    // A copy of the bag's own that is large enough already stays as it is.
    if (owned && sys().verifier().pool().blockSize(old) >= NewSize) return STATUS_SUCCESS;
    void* copy = nullptr;
    {
        // The copy is the streaming class's own allocation: the driver's
        // _KsEdit call is the one that may fail.
        kstub::PlatformScope own;
        copy = ExAllocatePoolWithTag(NonPagedPool, NewSize, Tag);
    }
    if (copy == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // With an old size of 40 and a new size of 64, 40 bytes are copied and the last 24 zeroed;
    // with a new size of 16, only 16 are copied. A null item gives a block of zeroes.
    size_t keep = old != nullptr ? std::min(OldSize, NewSize) : 0;
    if (keep) memcpy(copy, old, keep);
    memset(static_cast<char*>(copy) + keep, 0, NewSize - keep);
    {
        std::lock_guard<std::mutex> hold(state().lock);
        kstub::ObjectBag* bag = findBagLocked(ObjectBag);
        bag->items.push_back({copy, nullptr});
        if (owned) {
            bag->items.erase(
                std::find_if(bag->items.begin(), bag->items.end(),
                             [&](const kstub::ObjectBag::Item& i) { return i.item == old; }));
        }
    }
    *PointerToPointerToItem = copy;
    // Freed only after the contents are copied and the driver's pointer redirected. An item the
    // bag did not own is left alone, as it may be a constant descriptor.
    if (owned) ExFreePool(old);
    return STATUS_SUCCESS;
}

}  // extern "C"
