// Filter factories: creation with the descriptor pointer, the registration
// an application enumerates (categories at creation, pins and mediums at
// each cache update), deletion, and the Plug and Play hooks that end them.
#include <kstub/ks.h>
#include <kstub/ksmedia.h>

#include <algorithm>

#include "ks_objects.h"

using kstub::sys;
using namespace kstub::ks;

namespace kstub {
namespace ks {

namespace {

// What the registry holds of the descriptor's pins as it stands now.
bool snapshotPins(const KSFILTER_DESCRIPTOR* d, std::vector<CachedPin>* out) {
    // The result holds copies of the GUIDs, mediums and range bytes, so a later change to the
    // descriptor shows only after another cache update. On false, out may hold the pins before the
    // bad one and is not to be used.
    out->clear();
    if (d->PinDescriptorsCount == 0) return true;
    // PinDescriptorSize is the stride of pinDescriptorAt. A stride below the record size would
    // make neighbouring records overlap, so it is refused before the first record is read.
    if (d->PinDescriptors == nullptr || d->PinDescriptorSize < sizeof(KSPIN_DESCRIPTOR_EX)) {
        reportKs(
            "a filter descriptor whose pin descriptor size is smaller than a "
            "KSPIN_DESCRIPTOR_EX or that has no pin descriptors");
        return false;
    }
    for (ULONG i = 0; i < d->PinDescriptorsCount; ++i) {
        const KSPIN_DESCRIPTOR& p = pinDescriptorAt(d, i)->PinDescriptor;
        CachedPin c;
        c.dataFlow = p.DataFlow;
        c.communication = p.Communication;
        if (p.Category) c.category = *p.Category, c.hasCategory = true;
        if (p.Name) c.name = *p.Name, c.hasName = true;
        // The pointer is part of the loop condition, so a count with a null array reads as no
        // mediums. The data ranges below are treated the same way.
        for (ULONG m = 0; m < p.MediumsCount && p.Mediums; ++m) c.mediums.push_back(p.Mediums[m]);
        for (ULONG r = 0; r < p.DataRangesCount && p.DataRanges; ++r) {
            const KSDATARANGE* range = p.DataRanges[r];
            // The copy below trusts FormatSize for its length, so it must cover at least the
            // common header. One bad range fails the whole snapshot.
            if (range == nullptr || range->FormatSize < sizeof(KSDATARANGE)) {
                reportKs("a pin data range that is shorter than a KSDATARANGE");
                return false;
            }
            // A range may be longer than KSDATARANGE, with format-specific data behind the header.
            // Copying FormatSize bytes keeps that tail: a range of 100 bytes becomes a vector of
            // 100 bytes.
            auto* bytes = reinterpret_cast<const uint8_t*>(range);
            c.dataRanges.emplace_back(bytes, bytes + range->FormatSize);
        }
        out->push_back(std::move(c));
    }
    return true;
}

// Call with state().lock held. The lists are copied so that the caller can read them after the
// lock is dropped, but the factory pointer still leads to the object itself.
FactoryInfo infoOf(const Factory& f) {
    FactoryInfo i;
    i.factory = const_cast<PKSFILTERFACTORY>(&f.pub);
    i.device = f.device;
    i.hasReference = f.hasReference;
    i.reference = f.reference;
    i.categories = f.categories;
    i.cached = f.cached;
    i.pins = f.pins;
    return i;
}

// Ends the factory's registration; it goes once no filter of it is open.
void retire(std::vector<Factory*> factories) {
    for (Factory* f : factories) {
        bool release;
        {
            // Clearing live and reading openFilters in one hold pairs with bury(Filter*), which
            // lowers the count and tests live under the same lock. With one filter open, release
            // is false here and closing that filter releases the factory, so exactly one side does
            // it.
            std::lock_guard<std::mutex> hold(state().lock);
            f->live = false;
            release = f->openFilters == 0;
        }
        // Called outside the hold because releaseFactory takes state().lock itself, and a
        // std::mutex cannot be locked twice by one thread.
        if (release) releaseFactory(f);
    }
}

}  // namespace

// Call without state().lock, and only once live is false and no filter is open. The factory
// pointer is dangling afterwards.
void releaseFactory(Factory* factory) {
    KSOBJECT_BAG bag = factory->pub.Bag;
    // The bag is freed before the lock is taken because its items' callbacks run here. The factory
    // is still in the object map and the list while they do.
    freeBag(bag);
    std::lock_guard<std::mutex> hold(state().lock);
    state().objects.erase(factory);
    auto& list = state().factories;
    // The list owns the factory, so this erase destroys it.
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [&](const std::unique_ptr<Factory>& f) { return f.get() == factory; }),
        list.end());
}

std::vector<FactoryInfo> factories(System& system) {
    (void)system;
    std::vector<FactoryInfo> out;
    // A retired factory that waits for its last filter is still in the list, which is why live is
    // tested below.
    std::lock_guard<std::mutex> hold(state().lock);
    for (auto& f : state().factories)
        if (f->live) out.push_back(infoOf(*f));
    return out;
}

std::vector<FactoryInfo> factories(System& system, const GUID& category) {
    std::vector<FactoryInfo> out;
    for (auto& i : factories(system)) {
        // These are the categories copied at creation; a cache update does not change them. A
        // factory that names the category twice is still returned once.
        if (std::find(i.categories.begin(), i.categories.end(), category) != i.categories.end())
            out.push_back(std::move(i));
    }
    return out;
}

NTSTATUS createFactory(PDEVICE_OBJECT DeviceObject, const KSFILTER_DESCRIPTOR* Descriptor,
                       PWSTR RefString, ULONG CreateItemFlags, PKSFILTERFACTORY* FilterFactory,
                       const _BDA_FILTER_TEMPLATE* bdaTemplate) {
    // Cleared before the checks, so the caller's pointer is null after each failure.
    if (FilterFactory) *FilterFactory = nullptr;
    kstub::BusDevice* device = sys().internals().deviceOf(DeviceObject);
    // The object must be the device's own functional object. Another object that leads to the same
    // device is refused as well.
    if (device == nullptr || device->fdo() != DeviceObject) {
        reportKs("a filter factory for an object that is no functional device object");
        return STATUS_INVALID_PARAMETER;
    }
    if (Descriptor == nullptr) return STATUS_INVALID_PARAMETER;

    auto f = std::make_unique<Factory>();
    f->device = device;
    f->createFlags = CreateItemFlags;
    f->bdaTemplate = bdaTemplate;
    f->hasReference = Descriptor->ReferenceGuid != nullptr;
    if (f->hasReference) f->reference = *Descriptor->ReferenceGuid;
    // Copied up to the terminator, which is not stored. A null RefString gives the same empty name
    // as an empty string.
    for (const WCHAR* c = RefString; c && *c; ++c) f->refString.push_back(*c);
    for (ULONG i = 0; i < Descriptor->CategoriesCount && Descriptor->Categories; ++i)
        f->categories.push_back(Descriptor->Categories[i]);
    // The descriptor has to outlive the factory and its filters: openFilter hands it to each
    // filter, and updateCache reads it when it is given no other.
    f->pub.FilterDescriptor = Descriptor;  // the pointer, not a copy

    // Held from the name check to the insertion, so two creations at once cannot both find the
    // name free.
    std::lock_guard<std::mutex> hold(state().lock);
    // The reference GUID and string name the factory's device interface: a
    // second one of the same name on the device is refused.
    for (auto& other : state().factories) {
        // A retired factory no longer blocks its name, even while filters of it are open.
        // Factories without a reference GUID compare equal in that part, so there the string alone
        // tells them apart.
        if (other->live && other->device == device && other->reference == f->reference &&
            other->refString == f->refString)
            return STATUS_OBJECT_NAME_COLLISION;
    }
    // The bag is made after the last check that can refuse, so a refused creation leaves no bag
    // behind.
    f->pub.Bag = newBagLocked();
    state().objects.emplace(f.get(), Kind::Factory);
    // The address is taken before the move below, which leaves f empty.
    if (FilterFactory) *FilterFactory = &f->pub;
    state().factories.push_back(std::move(f));
    return STATUS_SUCCESS;
}

NTSTATUS updateCache(PKSFILTERFACTORY FilterFactory, const KSFILTER_DESCRIPTOR* FilterDescriptor) {
    const KSFILTER_DESCRIPTOR* d;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        Factory* f = findFactoryLocked(FilterFactory);
        if (f == nullptr || !f->live) {
            reportKs("a cache update of a filter factory that does not exist");
            return STATUS_INVALID_PARAMETER;
        }
        // A descriptor passed by the caller serves this snapshot only. The factory keeps the one
        // from its creation, and filters opened later still use that.
        d = FilterDescriptor ? FilterDescriptor : f->pub.FilterDescriptor;
    }
    std::vector<CachedPin> pins;
    if (!snapshotPins(d, &pins)) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(state().lock);
    // The descriptor was read without the lock, and the factory may have been released meanwhile,
    // so it is looked up again instead of keeping the earlier pointer.
    Factory* f = findFactoryLocked(FilterFactory);
    if (f == nullptr) return STATUS_INVALID_PARAMETER;
    // Replaced only after a complete snapshot, so a failed update leaves the previous cache in
    // place.
    f->pins = std::move(pins);
    f->cached = true;
    return STATUS_SUCCESS;
}

int liveFactories(System& system) {
    return int(factories(system).size());
}

}  // namespace ks

// Ends only the factories created with KSCREATE_ITEM_FREEONSTOP. Their open filters stay open, and
// the last one closed releases the factory.
void ksDeviceStopped(BusDevice& device) {
    std::vector<ks::Factory*> gone;
    {
        std::lock_guard<std::mutex> hold(ks::state().lock);
        for (auto& f : ks::state().factories)
            if (f->device == &device && f->live && (f->createFlags & KSCREATE_ITEM_FREEONSTOP))
                gone.push_back(f.get());
    }
    ks::retire(gone);
}

void ksDeviceRemoving(BusDevice& device) {
    std::vector<PKSFILTER> open;
    std::vector<ks::Factory*> gone;
    {
        // The pointers are only collected here. closeFilter and retire both take this lock
        // themselves, so they run after it is dropped.
        std::lock_guard<std::mutex> hold(ks::state().lock);
        for (auto& f : ks::state().filters)
            if (f->device == &device && f->open) open.push_back(&f->pub);
        for (auto& f : ks::state().factories)
            if (f->device == &device && f->live) gone.push_back(f.get());
    }
    // Handles still open when the device goes are closed for the application.
    for (PKSFILTER f : open) ks::closeFilter(f);
    // The factories are retired after the filters have closed. They are still live during the
    // closing, so closeFilter does not release any factory in this list; retire then finds them
    // without open filters and releases them.
    ks::retire(gone);
}

}  // namespace kstub

extern "C" {

NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT DeviceObject, const KSFILTER_DESCRIPTOR* Descriptor,
                               PWSTR RefString, PSECURITY_DESCRIPTOR SecurityDescriptor,
                               ULONG CreateItemFlags, PFNKSFILTERFACTORYPOWER SleepCallback,
                               PFNKSFILTERFACTORYPOWER WakeCallback,
                               PKSFILTERFACTORY* FilterFactory) {
    (void)SecurityDescriptor;
    (void)SleepCallback;
    (void)WakeCallback;
    atPassive("KsCreateFilterFactory");
    if (FilterFactory) *FilterFactory = nullptr;
    kstub::BusDevice* device = sys().internals().deviceOf(DeviceObject);
    bool valid = device != nullptr && device->fdo() == DeviceObject && Descriptor != nullptr;
    // The fault plan is asked only about valid arguments. An invalid call gets its own status from
    // createFactory instead of an injected one.
    if (valid && sys().faults().shouldFail("KsCreateFilterFactory"))
        return STATUS_INSUFFICIENT_RESOURCES;
    return createFactory(DeviceObject, Descriptor, RefString, CreateItemFlags, FilterFactory,
                         nullptr);
}

NTSTATUS KsFilterFactoryUpdateCacheData(PKSFILTERFACTORY FilterFactory,
                                        const KSFILTER_DESCRIPTOR* FilterDescriptor) {
    atPassive("KsFilterFactoryUpdateCacheData");
    {
        // The factory is checked before the fault plan is asked, so a bad pointer is reported even
        // when a failure is planned. updateCache looks it up again.
        std::lock_guard<std::mutex> hold(state().lock);
        Factory* f = findFactoryLocked(FilterFactory);
        if (f == nullptr || !f->live) {
            reportKs("KsFilterFactoryUpdateCacheData of a factory that does not exist");
            return STATUS_INVALID_PARAMETER;
        }
    }
    if (sys().faults().shouldFail("KsFilterFactoryUpdateCacheData"))
        return STATUS_INSUFFICIENT_RESOURCES;
    return updateCache(FilterFactory, FilterDescriptor);
}

NTSTATUS KsDeleteFilterFactory(PKSFILTERFACTORY FilterFactory) {
    atPassive("KsDeleteFilterFactory");
    Factory* f;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        f = findFactoryLocked(FilterFactory);
        if (f == nullptr || !f->live) {
            reportKs("KsDeleteFilterFactory of a factory that does not exist");
            return STATUS_INVALID_PARAMETER;
        }
    }
    // With filters open this ends only the registration, and the object lasts until the last of
    // them closes. A second delete in that time finds live false and is reported.
    kstub::ks::retire({f});
    return STATUS_SUCCESS;
}

}  // extern "C"
