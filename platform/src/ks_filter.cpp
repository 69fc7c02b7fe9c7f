// Filters and pins: open and close through the minidriver's dispatch
// tables, pin connection with format and medium checks, pin states moved
// one step at a time, and data intersection.
#include <kstub/ks.h>
#include <kstub/ksmedia.h>

#include <algorithm>

#include "ks_objects.h"

using kstub::sys;

namespace kstub {
namespace ks {

namespace {

// Closed filters and closed pins are kept in separate lists with this limit each. Burying one more
// than 1024 of a kind drops the oldest of that kind.
constexpr size_t kClosedKept = 1024;

// The filter's control mutex, held around create, close and state calls.
class Control {
public:
    // Waits without a timeout, so it must not be constructed while state().lock is held: the
    // thread that owns the mutex may need that lock to finish.
    explicit Control(Filter* f) : f_(f) {
        sys().machine().wait(&f_->control, KernelMode, false, nullptr);
    }
    ~Control() { sys().machine().releaseMutex(&f_->control); }
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

private:
    Filter* f_;
};

// A request that lives on the caller's stack for the length of one operation, so a dispatch
// routine must not keep its address. The callers here take the routine's return value as the
// result and do not read IoStatus back.
struct ObjectIrp {
    IRP irp;
    ObjectIrp(FILE_OBJECT* file, UCHAR major) {
        memset(&irp, 0, sizeof irp);
        irp.Type = 6;
        irp.Size = sizeof(IRP);
        irp.StackCount = IRP_STACK_SIZE;
        // Names the last stack slot, the same one that is filled in below.
        irp.CurrentLocation = IRP_STACK_SIZE - 1;
        irp.IoStatus.Status = STATUS_SUCCESS;
        irp.Stack[IRP_STACK_SIZE - 1].MajorFunction = major;
        irp.Stack[IRP_STACK_SIZE - 1].FileObject = file;
        irp.Stack[IRP_STACK_SIZE - 1].DeviceObject = file->DeviceObject;
    }
};

// One GUID of two ranges agrees when it is the same or either side names
// the wildcard for it.
bool guidMatches(const GUID& a, const GUID& b, const GUID& wildcard) {
    return a == b || a == wildcard || b == wildcard;
}

// All three GUIDs have to agree. A pin range with a fixed major format and a wildcard subformat
// takes any subformat of that major format, provided the specifier agrees too. A null entry
// matches nothing.
bool rangeMatches(const KSDATARANGE* range, const KSDATARANGE& wanted) {
    return range != nullptr &&
           guidMatches(range->MajorFormat, wanted.MajorFormat, KSDATAFORMAT_TYPE_WILDCARD) &&
           guidMatches(range->SubFormat, wanted.SubFormat, KSDATAFORMAT_SUBTYPE_WILDCARD) &&
           guidMatches(range->Specifier, wanted.Specifier, KSDATAFORMAT_SPECIFIER_WILDCARD);
}

// With two pins, ids 0 and 1 are valid and 2 gives nullptr. Only a bad descriptor size is
// reported; an id out of range is an ordinary caller error.
const KSPIN_DESCRIPTOR_EX* pinDescriptorOf(const KSFILTER_DESCRIPTOR* d, ULONG pinId) {
    if (d == nullptr || pinId >= d->PinDescriptorsCount || d->PinDescriptors == nullptr)
        return nullptr;
    if (d->PinDescriptorSize < sizeof(KSPIN_DESCRIPTOR_EX)) {
        reportKs(
            "a filter descriptor whose pin descriptor size is smaller than a "
            "KSPIN_DESCRIPTOR_EX");
        return nullptr;
    }
    return pinDescriptorAt(d, pinId);
}

// Steps towards `to` with the control mutex held; the first failure ends it.
NTSTATUS stepTo(Pin* p, KSSTATE to) {
    const KSPIN_DISPATCH* d = p->pub.Descriptor->Dispatch;
    while (p->pub.DeviceState != to) {
        KSSTATE from = p->pub.DeviceState;
        // One step up or down: from STOP to RUN the minidriver sees ACQUIRE, PAUSE and RUN in
        // three calls, and the reverse order on the way back. The target must be a real state, or
        // the loop would step past the valid ones.
        KSSTATE next = KSSTATE(from < to ? from + 1 : from - 1);
        NTSTATUS status = STATUS_SUCCESS;
        if (d && d->SetDeviceState) status = d->SetDeviceState(&p->pub, next, from);
        if (!NT_SUCCESS(status)) return status;
        // Recorded only after the minidriver accepted the step, so after a failure DeviceState is
        // the last state reached. Without a SetDeviceState routine each step succeeds.
        p->pub.DeviceState = next;
        setQueueState(*p, next);
    }
    return STATUS_SUCCESS;
}

void bury(Pin* p) {
    // Declared outside the hold so that the old pin is destroyed when the function returns, after
    // freeingPool has been given its address and with the lock released.
    std::unique_ptr<Pin> dropped;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        // Once the pin is out of this map, findPinLocked no longer returns it, though its memory
        // stays allocated in closedPins.
        state().objects.erase(p);
        state().files.erase(&p->file);
        auto& open = p->filter->pins;
        open.erase(std::remove(open.begin(), open.end(), p), open.end());
        auto& list = state().pins;
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const std::unique_ptr<Pin>& q) { return q.get() == p; });
        state().closedPins.push_back(std::move(*it));
        list.erase(it);
        if (state().closedPins.size() > kClosedKept) {
            dropped = std::move(state().closedPins.front());
            state().closedPins.pop_front();
        }
    }
    // The machine forgets the queue's lock and event with the memory, or
    // its records grow with every pin ever opened.
    if (dropped) sys().machine().freeingPool(dropped.get(), sizeof(Pin));
}

// Returns the factory to release when this was its last filter after it went.
Factory* bury(Filter* f) {
    std::unique_ptr<Filter> dropped;
    Factory* factory = f->factory;
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        state().objects.erase(f);
        state().files.erase(&f->file);
        f->open = false;
        // Undoes the increment in openFilter, in the same hold that tests live below. If a deleted
        // factory has two filters open, the first burial leaves 1 and returns nullptr, and the
        // second leaves 0 and returns the factory.
        --factory->openFilters;
        auto& list = state().filters;
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const std::unique_ptr<Filter>& q) { return q.get() == f; });
        state().closedFilters.push_back(std::move(*it));
        list.erase(it);
        if (state().closedFilters.size() > kClosedKept) {
            dropped = std::move(state().closedFilters.front());
            state().closedFilters.pop_front();
        }
        last = !factory->live && factory->openFilters == 0;
    }
    // The machine forgets the control mutex with the memory (see above).
    if (dropped) sys().machine().freeingPool(dropped.get(), sizeof(Filter));
    // The factory is handed back instead of released here, so that the caller can free it as its
    // last act on this filter.
    return last ? factory : nullptr;
}

// Stepped down to STOP, frames cancelled, Close, bag freed.
void closePinObject(Pin* p) {
    Filter* f = p->filter;
    {
        // The control mutex covers the state steps, the flush and Close. It is released before the
        // bag is freed, so the bag's callbacks run without it.
        Control control(f);
        // The status is ignored: a minidriver that refuses a step does not stop the close.
        stepTo(p, KSSTATE_STOP);
        // Needed even after the step down, because a pin that is already in STOP takes no step and
        // so its queue hears nothing from stepTo.
        flushQueue(*p, true);
        const KSPIN_DISPATCH* d = p->pub.Descriptor->Dispatch;
        if (d && d->Close) {
            ObjectIrp irp(&p->file, IRP_MJ_CLOSE);
            d->Close(&p->pub, &irp.irp);
        }
        // Marked after Close has returned, so the pin still counts as alive while the minidriver
        // handles the call.
        p->magic.store(kPinDead);
    }
    freeBag(p->pub.Bag);
    bury(p);
}

}  // namespace

NTSTATUS openFilter(PKSFILTERFACTORY factory, PKSFILTER* filter) {
    atPassive("opening a filter");
    if (filter) *filter = nullptr;
    auto owned = std::make_unique<Filter>();
    Filter* f = owned.get();
    {
        // The filter is entered in the maps and lists before its Create runs, so calls the
        // minidriver makes from Create can find it.
        std::lock_guard<std::mutex> hold(state().lock);
        Factory* fac = findFactoryLocked(factory);
        if (fac == nullptr || !fac->live) return STATUS_INVALID_DEVICE_STATE;
        f->factory = fac;
        f->device = fac->device;
        f->pub.Descriptor = fac->pub.FilterDescriptor;
        f->pub.Bag = newBagLocked();
        f->pub.Context = nullptr;
        f->file.Type = 5;
        f->file.Size = sizeof(FILE_OBJECT);
        f->file.DeviceObject = fac->device->fdo();
        f->file.FsContext = f;
        // Keeps the factory allocated while this filter exists, even if it is deleted meanwhile.
        // bury takes the count back, after a failed create as well as after a close.
        ++fac->openFilters;
        state().objects.emplace(f, Kind::Filter);
        state().files.emplace(&f->file, f);
        state().filters.push_back(std::move(owned));
    }
    // Has to come before the first Control on this filter, which waits on the mutex.
    sys().machine().initMutex(&f->control, 0);

    NTSTATUS status = STATUS_SUCCESS;
    {
        Control control(f);
        // Both the descriptor and its dispatch table may be null. Such a filter opens without a
        // call into the minidriver.
        const KSFILTER_DISPATCH* d = f->pub.Descriptor ? f->pub.Descriptor->Dispatch : nullptr;
        if (d && d->Create) {
            ObjectIrp irp(&f->file, IRP_MJ_CREATE);
            status = d->Create(&f->pub, &irp.irp);
        }
    }
    if (!NT_SUCCESS(status)) {
        // A failed create undoes the filter; Close is never called for it.
        freeBag(f->pub.Bag);
        // bury returns a factory here if it was deleted while Create ran and this was its only
        // remaining filter.
        if (Factory* gone = bury(f)) releaseFactory(gone);
        return status;
    }
    if (filter) *filter = &f->pub;
    return status;
}

NTSTATUS closeFilter(PKSFILTER filter) {
    atPassive("closing a filter");
    Filter* f;
    std::vector<Pin*> pins;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        f = findFilterLocked(filter);
        if (f == nullptr) {
            reportKs("closing a filter that is not open");
            return STATUS_INVALID_PARAMETER;
        }
        // A copy, because closing a pin removes it from f->pins and would upset a loop over the
        // original.
        pins = f->pins;
    }
    // Pins close before their filter.
    for (Pin* p : pins) closePinObject(p);
    {
        Control control(f);
        const KSFILTER_DISPATCH* d = f->pub.Descriptor ? f->pub.Descriptor->Dispatch : nullptr;
        if (d && d->Close) {
            ObjectIrp irp(&f->file, IRP_MJ_CLOSE);
            d->Close(&f->pub, &irp.irp);
        }
    }
    // The bag outlives the filter's Close, so the minidriver can still use what it put there. The
    // burial follows, and the factory goes last because the filter refers to it.
    freeBag(f->pub.Bag);
    if (Factory* gone = bury(f)) releaseFactory(gone);
    return STATUS_SUCCESS;
}

NTSTATUS createPin(PKSFILTER filter, ULONG pinId, const KSDATAFORMAT* format,
                   const KSPIN_MEDIUM* medium, PKSPIN* pin) {
    atPassive("creating a pin");
    if (pin) *pin = nullptr;
    // FormatSize is the length of the copy made below, so it has to cover at least the
    // KSDATAFORMAT header. The caller must supply that many readable bytes.
    if (format == nullptr || format->FormatSize < sizeof(KSDATAFORMAT))
        return STATUS_INVALID_PARAMETER;
    auto owned = std::make_unique<Pin>();
    Pin* p = owned.get();
    const KSPIN_DESCRIPTOR_EX* pd;
    {
        // The checks and the registration share one hold. That keeps the instance limit when two
        // callers create pins at once, and a refusal leaves nothing to undo because the pin is not
        // yet in a list.
        std::lock_guard<std::mutex> hold(state().lock);
        Filter* f = findFilterLocked(filter);
        if (f == nullptr) {
            reportKs("creating a pin on a filter that is not open");
            return STATUS_INVALID_PARAMETER;
        }
        pd = pinDescriptorOf(f->pub.Descriptor, pinId);
        if (pd == nullptr) return STATUS_INVALID_PARAMETER;
        ULONG instances = 0;
        // Counts the open pins of this type on this filter. With InstancesPossible at 1, one open
        // pin gives 1 >= 1 and the second is refused.
        for (Pin* q : f->pins) instances += q->pub.Id == pinId ? 1 : 0;
        if (instances >= pd->InstancesPossible) return STATUS_INVALID_DEVICE_REQUEST;

        const KSPIN_DESCRIPTOR& desc = pd->PinDescriptor;
        // The first matching range in descriptor order wins. It is kept in the pin and offered to
        // SetDataFormat below.
        for (ULONG r = 0; r < desc.DataRangesCount && desc.DataRanges; ++r) {
            if (rangeMatches(desc.DataRanges[r], *format)) {
                p->matchedRange = desc.DataRanges[r];
                break;
            }
        }
        if (p->matchedRange == nullptr) return STATUS_NO_MATCH;

        KSPIN_MEDIUM connection{};
        if (desc.MediumsCount > 0 && desc.Mediums) {
            // A caller that names no medium gets the pin's first one. A named one must agree with
            // an entry in Set and Id; its other contents are not compared.
            connection = medium ? *medium : desc.Mediums[0];
            bool found = false;
            for (ULONG m = 0; m < desc.MediumsCount; ++m)
                found |=
                    desc.Mediums[m].Set == connection.Set && desc.Mediums[m].Id == connection.Id;
            if (!found) return STATUS_NO_MATCH;
        } else {
            // A pin without mediums connects only through the standard set. The Id the caller gave
            // is not checked, and the connection records ANYINSTANCE in its place.
            if (medium && medium->Set != KSMEDIUMSETID_Standard) return STATUS_NO_MATCH;
            connection.Set = KSMEDIUMSETID_Standard;
            connection.Id = KSMEDIUM_TYPE_ANYINSTANCE;
        }

        p->filter = f;
        auto* bytes = reinterpret_cast<const uint8_t*>(format);
        // The pin keeps its own copy, so the caller may free the format after the call.
        // ConnectionFormat points into this vector, so resizing it later means setting that
        // pointer again.
        p->format.assign(bytes, bytes + format->FormatSize);
        p->pub.Descriptor = pd;
        p->pub.Bag = newBagLocked();
        // The pin starts with its filter's context, and the minidriver can replace it in the pin's
        // Create.
        p->pub.Context = f->pub.Context;
        p->pub.Id = pinId;
        p->pub.Communication = desc.Communication;
        p->pub.ConnectionIsExternal = TRUE;
        p->pub.ConnectionInterface.Set = KSINTERFACESETID_Standard;
        p->pub.ConnectionInterface.Id = KSINTERFACE_STANDARD_STREAMING;
        p->pub.ConnectionMedium = connection;
        p->pub.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(p->format.data());
        p->pub.StreamHeaderSize = sizeof(KSSTREAM_HEADER);  // no extension
        p->pub.DataFlow = desc.DataFlow;
        p->pub.DeviceState = KSSTATE_STOP;
        p->pub.ResetState = KSRESET_END;  // not in a reset
        p->pub.ClientState = KSSTATE_STOP;
        p->file.Type = 5;
        p->file.Size = sizeof(FILE_OBJECT);
        p->file.DeviceObject = f->file.DeviceObject;
        p->file.FsContext = p;
        f->pins.push_back(p);
        state().objects.emplace(p, Kind::Pin);
        state().files.emplace(&p->file, p);
        state().pins.push_back(std::move(owned));
    }
    // The queue is ready before the minidriver is called, since its routines may already use the
    // pin.
    initQueue(*p);

    NTSTATUS status = STATUS_SUCCESS;
    {
        Control control(p->filter);
        const KSPIN_DISPATCH* d = pd->Dispatch;
        // The first format is offered before the pin's create.
        if (d && d->SetDataFormat)
            status = d->SetDataFormat(&p->pub, nullptr, nullptr, p->matchedRange, nullptr);
        // A refused format skips Create. With neither routine present the pin opens with success.
        if (NT_SUCCESS(status) && d && d->Create) {
            ObjectIrp irp(&p->file, IRP_MJ_CREATE);
            status = d->Create(&p->pub, &irp.irp);
        }
        // Set while the control mutex is still held, so the failed pin is marked dead before
        // another state or close call on the filter can get in.
        if (!NT_SUCCESS(status)) p->magic.store(kPinDead);
    }
    if (!NT_SUCCESS(status)) {
        // As with a failed filter, Close is not called; only the bag and the registration are
        // undone.
        freeBag(p->pub.Bag);
        bury(p);
        return status;
    }
    if (pin) *pin = &p->pub;
    return status;
}

NTSTATUS closePin(PKSPIN pin) {
    atPassive("closing a pin");
    Pin* p;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        p = findPinLocked(pin);
    }
    if (p == nullptr) {
        reportKs("closing a pin that is not open");
        return STATUS_INVALID_PARAMETER;
    }
    closePinObject(p);
    return STATUS_SUCCESS;
}

NTSTATUS setPinState(PKSPIN pin, KSSTATE to) {
    atPassive("a pin state change");
    Pin* p;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        p = findPinLocked(pin);
    }
    if (p == nullptr) {
        reportKs("a state change of a pin that is not open");
        return STATUS_INVALID_PARAMETER;
    }
    // stepTo walks until it reaches the target, so a value outside STOP to RUN has to be stopped
    // here.
    if (to < KSSTATE_STOP || to > KSSTATE_RUN) return STATUS_INVALID_PARAMETER;
    Control control(p->filter);
    // The state asked for, set before the steps. If the minidriver refuses PAUSE on the way from
    // STOP to RUN, ClientState is RUN while DeviceState stays at ACQUIRE.
    p->pub.ClientState = to;
    return stepTo(p, to);
}

// Gives the last state reached, not the one asked for. A pin that is not open reads as STOP and is
// not reported, so use pinIsOpen to tell the two apart.
KSSTATE pinState(PKSPIN pin) {
    std::lock_guard<std::mutex> hold(state().lock);
    Pin* p = findPinLocked(pin);
    return p ? p->pub.DeviceState : KSSTATE_STOP;
}

Intersection intersect(PKSFILTER filter, ULONG pinId, const void* callerRange, ULONG callerSize,
                       void* buffer, ULONG bufferSize) {
    atPassive("a data intersection");
    Filter* f;
    const KSPIN_DESCRIPTOR_EX* pd;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        f = findFilterLocked(filter);
        if (f == nullptr) {
            reportKs("a data intersection on a filter that is not open");
            return {STATUS_INVALID_PARAMETER, 0};
        }
        pd = pinDescriptorOf(f->pub.Descriptor, pinId);
    }
    if (pd == nullptr || callerRange == nullptr || callerSize < sizeof(KSDATARANGE))
        return {STATUS_INVALID_PARAMETER, 0};
    KSDATARANGE head;
    // The header is copied out before it is read, so the caller's buffer needs no particular
    // alignment.
    memcpy(&head, callerRange, sizeof head);
    // The range's own size must fit in what the caller passed: a FormatSize of 88 with a
    // callerSize of 80 is refused. Bytes beyond FormatSize are left out of the copy below.
    if (head.FormatSize < sizeof(KSDATARANGE) || head.FormatSize > callerSize)
        return {STATUS_INVALID_PARAMETER, 0};
    // The handler sees a copy of exactly the caller's range.
    auto* bytes = static_cast<const uint8_t*>(callerRange);
    std::vector<uint8_t> caller(bytes, bytes + head.FormatSize);

    KSP_PIN request{};
    request.Property.Set = KSPROPSETID_Pin;
    request.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    request.PinId = pinId;
    ObjectIrp irp(&f->file, IRP_MJ_DEVICE_CONTROL);
    auto& io = irp.irp.Stack[IRP_STACK_SIZE - 1].Parameters.DeviceIoControl;
    // The lengths describe one input buffer with the request followed by the range, although the
    // handler receives the two as separate pointers.
    io.InputBufferLength = ULONG(sizeof request + caller.size());
    io.OutputBufferLength = bufferSize;

    const KSPIN_DESCRIPTOR& desc = pd->PinDescriptor;
    for (ULONG r = 0; r < desc.DataRangesCount && desc.DataRanges; ++r) {
        KSDATARANGE* range = desc.DataRanges[r];
        // Only the GUIDs are compared here. The finer limits of the format are left to the
        // handler.
        if (!rangeMatches(range, head)) continue;
        if (pd->IntersectHandler) {
            // Starts at 0 for each range, so a size left by a handler that declined an earlier
            // range is not returned with a later one.
            ULONG size = 0;
            NTSTATUS status = pd->IntersectHandler(
                &f->pub, &irp.irp, &request, reinterpret_cast<PKSDATARANGE>(caller.data()), range,
                bufferSize, bufferSize ? buffer : nullptr, &size);
            // Only NO_MATCH moves on to the next range. Any other status, success or failure, ends
            // the search and goes back with the handler's size.
            if (status == STATUS_NO_MATCH) continue;
            return {status, size};
        }
        // No handler: the pin's own range is the format.
        if (bufferSize == 0) return {STATUS_BUFFER_OVERFLOW, range->FormatSize};
        // For a range of 88 bytes, a size of 0 returns BUFFER_OVERFLOW with 88 as the size to
        // allocate, a size of 64 returns BUFFER_TOO_SMALL with 0, and 88 or more gets the copy.
        if (bufferSize < range->FormatSize) return {STATUS_BUFFER_TOO_SMALL, 0};
        memcpy(buffer, range, range->FormatSize);
        return {STATUS_SUCCESS, range->FormatSize};
    }
    // Reached when no range matched, when the handler declined each one that did, or when the pin
    // has no ranges.
    return {STATUS_NO_MATCH, 0};
}

bool filterIsOpen(PKSFILTER filter) {
    std::lock_guard<std::mutex> hold(state().lock);
    return findFilterLocked(filter) != nullptr;
}

bool pinIsOpen(PKSPIN pin) {
    std::lock_guard<std::mutex> hold(state().lock);
    return findPinLocked(pin) != nullptr;
}

int liveFilters(System& system) {
    (void)system;
    std::lock_guard<std::mutex> hold(state().lock);
    // Counts the shared list whatever system is passed. A filter whose Create is still running is
    // included; closed ones kept for late calls are in another list and are not.
    return int(state().filters.size());
}

int livePins(System& system) {
    (void)system;
    std::lock_guard<std::mutex> hold(state().lock);
    return int(state().pins.size());
}

}  // namespace ks
}  // namespace kstub
