// Property and method requests on filter and pin handles: the item found
// by set and id in the object's automation tables (and the tables of the
// nodes a BDA pin controls, or the one node a topology request names), the
// size checks made before the handler, exact-size copies of the request
// and the data, and the bytes and count that come back.
#include <kstub/automation.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "ks_objects.h"

using kstub::sys;

namespace kstub {
namespace ks {

namespace {

// The byte a get's buffer holds before the handler writes it.
std::atomic<uint8_t> getPoisonByte{kDefaultGetPoison};

enum class Family { Property, Method };

bool isError(NTSTATUS status) {
    // Only the error severity counts, the top two bits both set. A warning such as
    // STATUS_BUFFER_OVERFLOW, 0x80000005, is not an error here, so its data still goes back to the
    // caller.
    return uint32_t(status) >= 0xC0000000u;
}

// The status matters only when both item pointers are null. It starts as not found, so a plain
// miss needs no further work.
struct Found {
    NTSTATUS status = STATUS_NOT_FOUND;
    const KSPROPERTY_ITEM* property = nullptr;
    const KSMETHOD_ITEM* method = nullptr;
};

const KSNODE_DESCRIPTOR* nodeAt(const KSFILTER_DESCRIPTOR* d, ULONG node) {
    if (d == nullptr || node >= d->NodeDescriptorsCount || d->NodeDescriptors == nullptr)
        return nullptr;
    // A size of zero means the plain structure. A larger size lets a driver append fields of its
    // own, so the entries are stepped over in bytes and not by array index.
    ULONG stride = d->NodeDescriptorSize ? d->NodeDescriptorSize : ULONG(sizeof(KSNODE_DESCRIPTOR));
    if (stride < sizeof(KSNODE_DESCRIPTOR)) {
        reportKs(
            "a filter descriptor whose node descriptor size is smaller than a "
            "KSNODE_DESCRIPTOR");
        return nullptr;
    }
    return reinterpret_cast<const KSNODE_DESCRIPTOR*>(
        reinterpret_cast<const char*>(d->NodeDescriptors) + size_t(node) * stride);
}

// Leaves the result untouched on a miss, so callers can search several tables in turn with the
// same one. A set whose GUID matches but lacks the id does not end the search: a later set with
// the same GUID is still tried.
void search(const KSAUTOMATION_TABLE* t, Family family, const KSIDENTIFIER& id, Found* found) {
    if (t == nullptr) return;
    if (family == Family::Property) {
        ULONG stride = t->PropertyItemSize ? t->PropertyItemSize : ULONG(sizeof(KSPROPERTY_ITEM));
        for (ULONG s = 0; s < t->PropertySetsCount && t->PropertySets; ++s) {
            const KSPROPERTY_SET& set = t->PropertySets[s];
            if (set.Set == nullptr || !(*set.Set == id.Set)) continue;
            for (ULONG i = 0; i < set.PropertiesCount && set.PropertyItem; ++i) {
                auto* item = reinterpret_cast<const KSPROPERTY_ITEM*>(
                    reinterpret_cast<const char*>(set.PropertyItem) + size_t(i) * stride);
                if (item->PropertyId == id.Id) {
                    found->property = item;
                    return;
                }
            }
        }
    } else {
        ULONG stride = t->MethodItemSize ? t->MethodItemSize : ULONG(sizeof(KSMETHOD_ITEM));
        for (ULONG s = 0; s < t->MethodSetsCount && t->MethodSets; ++s) {
            const KSMETHOD_SET& set = t->MethodSets[s];
            if (set.Set == nullptr || !(*set.Set == id.Set)) continue;
            for (ULONG i = 0; i < set.MethodsCount && set.MethodItem; ++i) {
                auto* item = reinterpret_cast<const KSMETHOD_ITEM*>(
                    reinterpret_cast<const char*>(set.MethodItem) + size_t(i) * stride);
                if (item->MethodId == id.Id) {
                    found->method = item;
                    return;
                }
            }
        }
    }
}

bool hit(const Found& f) {
    return f.property != nullptr || f.method != nullptr;
}

// The item of the request on the handle, with the lock held.
Found resolveLocked(void* handle, Family family, const uint8_t* request, ULONG requestSize) {
    Found found;
    KSIDENTIFIER id;
    // The request is a plain byte buffer, so the header is copied out and not read through a cast
    // pointer. The caller has already checked that it is long enough.
    memcpy(&id, request, sizeof id);
    Filter* filter = findFilterLocked(handle);
    Pin* pin = filter ? nullptr : findPinLocked(handle);
    if (filter == nullptr && pin == nullptr) {
        reportKs("a request on a handle that is not open");
        found.status = STATUS_INVALID_PARAMETER;
        return found;
    }
    Filter* owner = filter ? filter : pin->filter;
    const KSFILTER_DESCRIPTOR* d = owner->pub.Descriptor;
    // A topology request is answered from the named node's table alone. If the node does not exist
    // or lacks the item, there is no fallback to the filter's or pin's own table.
    if (id.Flags & KSPROPERTY_TYPE_TOPOLOGY) {
        // KSP_NODE and KSM_NODE put the node id at the same place.
        if (requestSize < sizeof(KSP_NODE)) {
            found.status = STATUS_INVALID_BUFFER_SIZE;
            return found;
        }
        ULONG node;
        memcpy(&node, request + offsetof(KSP_NODE, NodeId), sizeof node);
        const KSNODE_DESCRIPTOR* n = nodeAt(d, node);
        if (n == nullptr) return found;
        search(n->AutomationTable, family, id, &found);
        return found;
    }
    if (filter) {
        search(d ? d->AutomationTable : nullptr, family, id, &found);
        return found;
    }
    search(pin->pub.Descriptor->AutomationTable, family, id, &found);
    // A BDA filter's pin also answers for the nodes it controls.
    std::vector<ULONG> nodes;
    // The pin's own table takes precedence, and its nodes are asked only after a miss there. The
    // first node with the item wins, and an index with no descriptor is skipped.
    if (!hit(found) && bdaNodesOfPinLocked(owner, pin->pub.Id, &nodes)) {
        for (ULONG node : nodes) {
            const KSNODE_DESCRIPTOR* n = nodeAt(d, node);
            if (n) search(n->AutomationTable, family, id, &found);
            if (hit(found)) break;
        }
    }
    return found;
}

// Holds what the item says about the call, copied out under the lock so that the item need not be
// read again once the lock is released.
struct Call {
    PFNKSHANDLER handler = nullptr;
    ULONG minRequest = 0;
    ULONG minData = 0;
    bool dataIn = false;   // the caller's bytes go to the handler
    bool dataOut = false;  // the handler's bytes come back
    bool noData = false;   // the handler gets no buffer
};

// Resolves the item under the lock, then checks sizes, builds the request and calls the handler
// without it. The handler sees private copies of the request and data, so the caller's buffer
// changes only in the final copy back.
Reply run(void* handle, Family family, const void* request, ULONG requestSize, void* data,
          ULONG dataSize) {
    atPassive(family == Family::Property ? "a property request" : "a method request");
    if (request == nullptr || requestSize < sizeof(KSIDENTIFIER) ||
        (dataSize > 0 && data == nullptr))
        return {STATUS_INVALID_PARAMETER, 0};
    // The request is captured before anything reads it.
    std::unique_ptr<uint8_t[]> req(new uint8_t[requestSize]);
    memcpy(req.get(), request, requestSize);
    KSIDENTIFIER id;
    memcpy(&id, req.get(), sizeof id);

    Call call;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        Found found = resolveLocked(handle, family, req.get(), requestSize);
        if (!hit(found)) return {found.status, 0};
        if (family == Family::Property) {
            const KSPROPERTY_ITEM* item = found.property;
            call.minRequest = item->MinProperty;
            call.minData = item->MinData;
            // With the topology bit removed, the rest must equal exactly one direction. A get on a
            // node therefore counts as a get, while get and set combined is rejected.
            ULONG direction = id.Flags & ~ULONG(KSPROPERTY_TYPE_TOPOLOGY);
            if (direction == KSPROPERTY_TYPE_GET) {
                call.handler = item->GetPropertyHandler;
                call.dataOut = true;
            } else if (direction == KSPROPERTY_TYPE_SET) {
                call.handler = item->SetPropertyHandler;
                call.dataIn = true;
            } else if (direction == KSPROPERTY_TYPE_BASICSUPPORT) {
                call.handler = item->SupportHandler;
                call.dataOut = true;
                // The item's minimum describes its value, not the answer to a support query, so
                // the handler judges the size itself.
                call.minData = 0;
            } else {
                return {STATUS_INVALID_PARAMETER, 0};
            }
        } else {
            const KSMETHOD_ITEM* item = found.method;
            call.handler = item->MethodHandler;
            call.minRequest = item->MinMethod;
            call.minData = item->MinData;
            ULONG type = item->Flags & (KSMETHOD_TYPE_READ | KSMETHOD_TYPE_WRITE);
            call.dataOut = (type & KSMETHOD_TYPE_READ) != 0;
            call.dataIn = (type & KSMETHOD_TYPE_WRITE) != 0;
            call.noData = type == KSMETHOD_TYPE_NONE;
        }
    }
    // An item that exists but has no handler for this direction, such as a read-only property
    // being set, looks the same as a missing one.
    if (call.handler == nullptr) return {STATUS_NOT_FOUND, 0};
    if (requestSize < call.minRequest) return {STATUS_INVALID_BUFFER_SIZE, 0};
    if (dataSize < call.minData) {
        // An empty buffer is a query for the size. With a minimum of 8, a size of 0 returns the
        // overflow warning and 8, while a size of 4 returns too small and 0.
        if (dataSize == 0) return {STATUS_BUFFER_OVERFLOW, call.minData};
        return {STATUS_BUFFER_TOO_SMALL, 0};
    }

    // A method that neither reads nor writes gets a null buffer and zero length even if the caller
    // supplied data.
    ULONG bufferSize = call.noData ? 0 : dataSize;
    std::unique_ptr<uint8_t[]> buffer;
    if (bufferSize > 0) {
        buffer.reset(new uint8_t[bufferSize]);
        // The buffer has exactly the caller's size. When nothing goes in, the fill byte makes
        // output that the handler claims but never wrote stand out.
        if (call.dataIn)
            memcpy(buffer.get(), data, bufferSize);
        else
            memset(buffer.get(), getPoisonByte.load(), bufferSize);
    }

    IRP irp;
    // Takes the registry lock itself, which is why the block above had to release it first.
    prepareIrp(irp, handle, IRP_MJ_DEVICE_CONTROL);
    IO_STACK_LOCATION& sl = irp.Stack[int(irp.CurrentLocation)];
    sl.Parameters.DeviceIoControl.InputBufferLength = requestSize;
    sl.Parameters.DeviceIoControl.OutputBufferLength = bufferSize;
    sl.Parameters.DeviceIoControl.IoControlCode =
        family == Family::Property ? IOCTL_KS_PROPERTY : IOCTL_KS_METHOD;
    sl.Parameters.DeviceIoControl.Type3InputBuffer = req.get();
    irp.UserBuffer = buffer.get();
    // Output calls start with the full buffer size as the count, so a handler that succeeds
    // without setting it reports the whole buffer.
    const ULONG preset = call.dataOut ? bufferSize : 0;
    irp.IoStatus.Information = preset;

    // Called without the registry lock, since a handler may use KsGetFilterFromIrp or similar, and
    // a thread cannot take a std::mutex it already holds.
    NTSTATUS status = call.handler(&irp, reinterpret_cast<PKSIDENTIFIER>(req.get()), buffer.get());
    ULONG information = ULONG(irp.IoStatus.Information);
    if (isError(status)) {
        // On an error, an untouched count is only the preset and becomes 0. A count the handler
        // changed, such as a required size, is passed on.
        if (information == preset) information = 0;
        return {status, information};
    }
    // At most the buffer's size is copied, but the count is returned as the handler set it: with
    // 16 bytes and a count of 20, 16 are copied and 20 is reported.
    if (call.dataOut && bufferSize > 0)
        memcpy(data, buffer.get(), information < bufferSize ? information : bufferSize);
    return {status, information};
}

}  // namespace

void setGetPoison(uint8_t value) {
    // Applies to buffers filled from now on; a request already past its fill keeps the earlier
    // byte.
    getPoisonByte.store(value);
}

uint8_t getPoison() {
    return getPoisonByte.load();
}

Reply property(void* filterOrPin, const void* request, ULONG requestSize, void* data,
               ULONG dataSize) {
    return run(filterOrPin, Family::Property, request, requestSize, data, dataSize);
}

Reply method(void* filterOrPin, const void* request, ULONG requestSize, void* data,
             ULONG dataSize) {
    return run(filterOrPin, Family::Method, request, requestSize, data, dataSize);
}

}  // namespace ks
}  // namespace kstub
