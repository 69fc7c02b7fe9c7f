// The BDA support library: factories that keep their filter template,
// filters initialised from it, pin and topology creation checked against
// the template's pin pairings, the change protocol, the nodes each pin
// type controls, node-property validation, and filter registrations.
#include <kstub/automation.h>
#include <kstub/bdasup.h>

#include <algorithm>
#include <set>

#include "ks_objects.h"

using kstub::sys;

namespace kstub {
namespace bda {

// Attached to a filter by BdaInitFilter and changed under the library lock. The template pointer
// is borrowed, so the template must outlive the filter's use of it.
struct FilterState {
    const BDA_FILTER_TEMPLATE* filterTemplate = nullptr;
    // Pin types in order of creation; a type created twice stands here twice.
    std::vector<ULONG> pins;
    std::vector<std::pair<ULONG, ULONG>> topologies;
    bool pending = false;  // changes since the last start or commit
};

}  // namespace bda

namespace ks {

namespace {

// Whether the template can describe filters at all: its pairings name pins
// of its descriptor and its joints connections of it.
bool templateIsSound(const BDA_FILTER_TEMPLATE* t) {
    // The pairings are indexed without further checks later on, so everything they name is
    // range-checked here. With two pin descriptors, pin ids 0 and 1 pass and 2 fails. A template
    // with no pairings passes.
    if (t == nullptr || t->pFilterDescriptor == nullptr) return false;
    const KSFILTER_DESCRIPTOR* d = t->pFilterDescriptor;
    if (t->ulcPinPairs > 0 && t->pPinPairs == nullptr) return false;
    for (ULONG i = 0; i < t->ulcPinPairs; ++i) {
        const BDA_PIN_PAIRING& p = t->pPinPairs[i];
        if (p.ulInputPin >= d->PinDescriptorsCount || p.ulOutputPin >= d->PinDescriptorsCount)
            return false;
        if (p.ulcTopologyJoints > 0 && p.pTopologyJoints == nullptr) return false;
        for (ULONG j = 0; j < p.ulcTopologyJoints; ++j)
            if (p.pTopologyJoints[j] >= d->ConnectionsCount || d->Connections == nullptr)
                return false;
    }
    return true;
}

// `connection` is an index into the descriptor's Connections array, not a node id; joints are the
// connections where the input side of a pairing ends and the output side begins.
bool isJoint(const BDA_PIN_PAIRING& p, ULONG connection) {
    for (ULONG j = 0; j < p.ulcTopologyJoints; ++j)
        if (p.pTopologyJoints[j] == connection) return true;
    return false;
}

// The nodes reached from pin `pinId` through the descriptor's connections
// without crossing a joint of the pairing: downstream from an input pin,
// upstream from an output pin.
void walk(const KSFILTER_DESCRIPTOR* d, const BDA_PIN_PAIRING& p, ULONG pinId, bool downstream,
          std::set<ULONG>* nodes) {
    // Direction lives only in the `from` and `to` lambdas, so one search serves both ways.
    // Example: connections 0 (filter pin 0 to node 0), 1 (node 0 to node 1) and 2 (node 1 to
    // filter pin 1), with joint 1. Downstream from pin 0 stops at the joint and yields {0};
    // upstream from pin 1 yields {1}.
    std::vector<ULONG> frontier;
    auto from = [&](const KSTOPOLOGY_CONNECTION& c) {
        return downstream ? std::make_pair(c.FromNode, c.FromNodePin)
                          : std::make_pair(c.ToNode, c.ToNodePin);
    };
    auto to = [&](const KSTOPOLOGY_CONNECTION& c) { return downstream ? c.ToNode : c.FromNode; };
    // Seeds the search. KSFILTER_NODE stands for the filter's own edge, so these are the
    // connections that touch the pin itself. Only here does the pin number have to match.
    for (ULONG i = 0; i < d->ConnectionsCount; ++i) {
        const KSTOPOLOGY_CONNECTION& c = d->Connections[i];
        if (from(c) == std::make_pair(ULONG(KSFILTER_NODE), pinId) && !isJoint(p, i) &&
            to(c) != KSFILTER_NODE && nodes->insert(to(c)).second)
            frontier.push_back(to(c));
    }
    // A node is pushed only when its insertion into `nodes` succeeds, so the set doubles as the
    // visited mark and a loop in the topology still ends.
    while (!frontier.empty()) {
        ULONG node = frontier.back();
        frontier.pop_back();
        for (ULONG i = 0; i < d->ConnectionsCount; ++i) {
            const KSTOPOLOGY_CONNECTION& c = d->Connections[i];
            // Compares the node alone: entering a node by one of its pins reaches the connections
            // on all its pins. A connection to KSFILTER_NODE leaves the filter and adds nothing.
            if (from(c).first != node || isJoint(p, i) || to(c) == KSFILTER_NODE) continue;
            if (nodes->insert(to(c)).second) frontier.push_back(to(c));
        }
    }
}

// One pin can stand in several pairings, and on either side of them. Takes no lock and expects a
// template that passed templateIsSound.
std::vector<ULONG> nodesOf(const BDA_FILTER_TEMPLATE* t, ULONG pinId) {
    std::set<ULONG> nodes;
    const KSFILTER_DESCRIPTOR* d = t->pFilterDescriptor;
    for (ULONG i = 0; i < t->ulcPinPairs; ++i) {
        const BDA_PIN_PAIRING& p = t->pPinPairs[i];
        if (p.ulInputPin == pinId) walk(d, p, pinId, true, &nodes);
        if (p.ulOutputPin == pinId) walk(d, p, pinId, false, &nodes);
    }
    // The set gives ascending ids without duplicates. Node ids in connections are not checked by
    // templateIsSound, so those beyond the node descriptors are dropped here.
    std::vector<ULONG> out;
    for (ULONG n : nodes)
        if (n < d->NodeDescriptorsCount) out.push_back(n);
    return out;
}

// The BDA state of a filter (that of a request, looked up before the lock).
bda::FilterState* stateOfLocked(PKSFILTER filter) {
    // The caller must hold the library lock for as long as it uses the result, because
    // BdaInitFilter can replace the state. Null covers both an unknown filter and one that is not
    // initialised.
    Filter* f = findFilterLocked(filter);
    return f ? f->bda.get() : nullptr;
}

// One step of the change protocol on the filter of a request. Start and
// commit both close the set of changes made so far.
enum class Change { Start, Check, Commit, Get };

// Check alters nothing; it only proves that the filter has BDA state. Example: after BdaCreatePin,
// Get reports BDA_CHANGES_PENDING; after Commit it reports BDA_CHANGES_COMPLETE.
NTSTATUS change(PIRP irp, const char* api, Change what, PBDA_CHANGE_STATE out) {
    atPassive(api);
    // `api` is the entry point's own name, so each of the four can be failed separately. An
    // injected failure comes before the state is touched and leaves `pending` as it was.
    if (sys().faults().shouldFail(api)) return STATUS_INSUFFICIENT_RESOURCES;
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    std::lock_guard<std::mutex> hold(state().lock);
    bda::FilterState* s = stateOfLocked(filter);
    if (s == nullptr) return STATUS_INVALID_DEVICE_STATE;
    if (what == Change::Start || what == Change::Commit) s->pending = false;
    if (what == Change::Get && out) *out = s->pending ? BDA_CHANGES_PENDING : BDA_CHANGES_COMPLETE;
    return STATUS_SUCCESS;
}

ULONG inputLength(PIRP irp) {
    // The stack location indexes a fixed array, so it is checked first. The 0 returned for a
    // missing or out-of-range one makes the callers' minimum-size tests reject the request.
    if (irp == nullptr || irp->CurrentLocation < 0 || irp->CurrentLocation >= IRP_STACK_SIZE)
        return 0;
    return irp->Stack[int(irp->CurrentLocation)].Parameters.DeviceIoControl.InputBufferLength;
}

// The BDA state of an open filter, under the lock: STATUS_INVALID_DEVICE_STATE
// for a filter the library did not initialise.
NTSTATUS initialisedLocked(PKSFILTER filter, const char* what, bda::FilterState** out) {
    // A filter that is not open is reported as misuse, while an open one without BDA state just
    // gets a status. `out` is written on success only, and its pointer holds only under the
    // caller's lock.
    Filter* f = findFilterLocked(filter);
    if (f == nullptr) {
        reportKs(std::string(what) + " on a filter that is not open");
        return STATUS_INVALID_PARAMETER;
    }
    if (!f->bda) return STATUS_INVALID_DEVICE_STATE;
    *out = f->bda.get();
    return STATUS_SUCCESS;
}

// Shared by the direct call and the method handler, which do their own fault checks first. Takes
// the lock itself, so it must not be called with the lock held.
NTSTATUS createTopology(PKSFILTER filter, ULONG in, ULONG out) {
    std::lock_guard<std::mutex> hold(state().lock);
    bda::FilterState* b = nullptr;
    NTSTATUS status = initialisedLocked(filter, "BdaCreateTopology", &b);
    if (!NT_SUCCESS(status)) return status;
    const BDA_FILTER_TEMPLATE* t = b->filterTemplate;
    for (ULONG i = 0; i < t->ulcPinPairs; ++i) {
        // The pair is ordered: a pairing of input 0 with output 1 accepts (0, 1) but not (1, 0).
        // Returning at the first match records one entry per call, even if the template lists the
        // pair twice; repeated calls add further entries.
        if (t->pPinPairs[i].ulInputPin == in && t->pPinPairs[i].ulOutputPin == out) {
            b->topologies.emplace_back(in, out);
            b->pending = true;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

}  // namespace

// Takes the lock, which is not recursive; code that already holds it must use bdaNodesOfPinLocked.
// An empty result can mean an unknown filter, an uninitialised one, or a pin without nodes.
std::vector<ULONG> bdaNodesOfPin(PKSFILTER filter, ULONG pinId) {
    std::lock_guard<std::mutex> hold(state().lock);
    Filter* f = findFilterLocked(filter);
    if (f == nullptr || !f->bda) return {};
    return nodesOf(f->bda->filterTemplate, pinId);
}

// The return value tells an uninitialised filter from a pin that controls no nodes. `nodes` is
// left alone when the result is false, and `f` must not be null.
bool bdaNodesOfPinLocked(Filter* f, ULONG pinId, std::vector<ULONG>* nodes) {
    if (!f->bda) return false;
    *nodes = nodesOf(f->bda->filterTemplate, pinId);
    return true;
}

// Returns a snapshot copied under the lock, so later changes to the filter do not show in it.
// Without BDA state the defaults come back.
BdaFilterInfo bdaFilter(PKSFILTER filter) {
    BdaFilterInfo info;
    std::lock_guard<std::mutex> hold(state().lock);
    Filter* f = findFilterLocked(filter);
    if (f == nullptr || !f->bda) return info;
    info.initialised = true;
    info.filterTemplate = f->bda->filterTemplate;
    info.pinsCreated = f->bda->pins;
    info.topologiesCreated = f->bda->topologies;
    info.changeState = f->bda->pending ? BDA_CHANGES_PENDING : BDA_CHANGES_COMPLETE;
    return info;
}

// Null means either that the factory is unknown or that it was created without a BDA template.
const BDA_FILTER_TEMPLATE* bdaFactoryTemplate(PKSFILTERFACTORY factory) {
    std::lock_guard<std::mutex> hold(state().lock);
    Factory* f = findFactoryLocked(factory);
    return f ? f->bdaTemplate : nullptr;
}

// Returned by value so that the caller can go through the list after the lock is released.
std::vector<Registration> registrations(System& system) {
    (void)system;
    std::lock_guard<std::mutex> hold(state().lock);
    return state().registrations;
}

}  // namespace ks
}  // namespace kstub

using namespace kstub::ks;

extern "C" {

NTSTATUS BdaCreateFilterFactoryEx(PKSDEVICE pKSDevice, const KSFILTER_DESCRIPTOR* pFilterDescriptor,
                                  const BDA_FILTER_TEMPLATE* pBdaFilterTemplate,
                                  PKSFILTERFACTORY* ppKSFilterFactory) {
    atPassive("BdaCreateFilterFactoryEx");
    // Cleared before any check, so a caller that ignores a rejected call finds null here and not
    // an old pointer.
    if (ppKSFilterFactory) *ppKSFilterFactory = nullptr;
    if (pKSDevice == nullptr || pFilterDescriptor == nullptr || pBdaFilterTemplate == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The pairings are checked against the template's own descriptor, not against
    // pFilterDescriptor, which may be a different one.
    if (!templateIsSound(pBdaFilterTemplate)) return STATUS_INVALID_PARAMETER;
    // Comes after the argument checks, so a call with bad arguments does not use up a number in
    // the fault plan.
    if (sys().faults().shouldFail("BdaCreateFilterFactoryEx")) return STATUS_INSUFFICIENT_RESOURCES;
    // The factory goes at the device's stop, as the library's factories do.
    return createFactory(pKSDevice->FunctionalDeviceObject, pFilterDescriptor, nullptr,
                         KSCREATE_ITEM_FREEONSTOP, ppKSFilterFactory, pBdaFilterTemplate);
}

NTSTATUS BdaCreateFilterFactory(PKSDEVICE pKSDevice, const KSFILTER_DESCRIPTOR* pFilterDescriptor,
                                const BDA_FILTER_TEMPLATE* pBdaFilterTemplate) {
    // Goes through the Ex form, so its calls are counted and failed under the name
    // BdaCreateFilterFactoryEx.
    return BdaCreateFilterFactoryEx(pKSDevice, pFilterDescriptor, pBdaFilterTemplate, nullptr);
}

NTSTATUS BdaFilterFactoryUpdateCacheData(PKSFILTERFACTORY pFilterFactory,
                                         const KSFILTER_DESCRIPTOR* pFilterDescriptor) {
    atPassive("BdaFilterFactoryUpdateCacheData");
    {
        // The lock covers only this lookup and is released before the fault check and updateCache.
        std::lock_guard<std::mutex> hold(state().lock);
        Factory* f = findFactoryLocked(pFilterFactory);
        if (f == nullptr || !f->live) {
            reportKs("BdaFilterFactoryUpdateCacheData of a factory that does not exist");
            return STATUS_INVALID_PARAMETER;
        }
    }
    if (sys().faults().shouldFail("BdaFilterFactoryUpdateCacheData"))
        return STATUS_INSUFFICIENT_RESOURCES;
    return updateCache(pFilterFactory, pFilterDescriptor);
}

// The pin and topology calls return STATUS_INVALID_DEVICE_STATE until this has succeeded. A second
// call installs fresh state, which drops the pins and topologies recorded before.
NTSTATUS BdaInitFilter(PKSFILTER pKSFilter, const BDA_FILTER_TEMPLATE* pBdaFilterTemplate) {
    atPassive("BdaInitFilter");
    {
        std::lock_guard<std::mutex> hold(state().lock);
        Filter* f = findFilterLocked(pKSFilter);
        if (f == nullptr) {
            reportKs("BdaInitFilter on a filter that is not open");
            return STATUS_INVALID_PARAMETER;
        }
        // A null argument selects the template kept by the factory. If the factory has none
        // either, the pointer stays null and templateIsSound rejects it.
        if (pBdaFilterTemplate == nullptr) pBdaFilterTemplate = f->factory->bdaTemplate;
    }
    if (!templateIsSound(pBdaFilterTemplate)) return STATUS_INVALID_PARAMETER;
    if (sys().faults().shouldFail("BdaInitFilter")) return STATUS_INSUFFICIENT_RESOURCES;
    auto s = std::make_shared<kstub::bda::FilterState>();
    s->filterTemplate = pBdaFilterTemplate;
    std::lock_guard<std::mutex> hold(state().lock);
    // The lock was released during the checks, so the filter may have closed meanwhile; it is
    // looked up again instead of reusing the earlier pointer.
    Filter* f = findFilterLocked(pKSFilter);
    if (f == nullptr) return STATUS_INVALID_PARAMETER;
    f->bda = std::move(s);
    return STATUS_SUCCESS;
}

// The id handed back equals the pin type, so creating type 1 twice gives id 1 both times and two
// entries in `pins`. On failure pulPinId is not written.
NTSTATUS BdaCreatePin(PKSFILTER pKSFilter, ULONG ulPinType, PULONG pulPinId) {
    atPassive("BdaCreatePin");
    if (pulPinId == nullptr) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(state().lock);
    kstub::bda::FilterState* b = nullptr;
    NTSTATUS status = initialisedLocked(pKSFilter, "BdaCreatePin", &b);
    if (!NT_SUCCESS(status)) return status;
    // Bounded by the template's descriptor, since that is the one the pairings and nodesOf refer
    // to.
    if (ulPinType >= b->filterTemplate->pFilterDescriptor->PinDescriptorsCount)
        return STATUS_INVALID_PARAMETER;
    if (sys().faults().shouldFail("BdaCreatePin")) return STATUS_INSUFFICIENT_RESOURCES;
    // Every pin type of the template is one pin factory of the filter.
    b->pins.push_back(ulPinType);
    b->pending = true;
    *pulPinId = ulPinType;
    return STATUS_SUCCESS;
}

NTSTATUS BdaDeletePin(PKSFILTER pKSFilter, PULONG pulPinId) {
    atPassive("BdaDeletePin");
    if (pulPinId == nullptr) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(state().lock);
    kstub::bda::FilterState* b = nullptr;
    NTSTATUS status = initialisedLocked(pKSFilter, "BdaDeletePin", &b);
    if (!NT_SUCCESS(status)) return status;
    // Removes one entry per call: with pins {1, 1}, deleting id 1 leaves {1}, and a third delete
    // after that fails because none is left to find.
    auto it = std::find(b->pins.begin(), b->pins.end(), *pulPinId);
    if (it == b->pins.end()) return STATUS_INVALID_PARAMETER;
    b->pins.erase(it);
    b->pending = true;
    return STATUS_SUCCESS;
}

NTSTATUS BdaCreateTopology(PKSFILTER pKSFilter, ULONG InputPinId, ULONG OutputPinId) {
    atPassive("BdaCreateTopology");
    // createTopology has no fault check of its own, so each call counts once, under the name of
    // the entry point used.
    if (sys().faults().shouldFail("BdaCreateTopology")) return STATUS_INSUFFICIENT_RESOURCES;
    return createTopology(pKSFilter, InputPinId, OutputPinId);
}

NTSTATUS BdaMethodCreateTopology(PIRP pIrp, PKSMETHOD pKSMethod, PVOID pvIgnored) {
    (void)pvIgnored;
    atPassive("BdaMethodCreateTopology");
    // The two pin ids follow the KSMETHOD header directly, so the input must hold both. With a
    // 24-byte header that makes at least 32 bytes. A null IRP has length 0 and stops here too.
    if (pKSMethod == nullptr || inputLength(pIrp) < sizeof(KSMETHOD) + 2 * sizeof(ULONG))
        return STATUS_INVALID_PARAMETER;
    PKSFILTER filter = KsGetFilterFromIrp(pIrp);
    if (filter == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    if (sys().faults().shouldFail("BdaMethodCreateTopology")) return STATUS_INSUFFICIENT_RESOURCES;
    // Points just past the header: the first ULONG is the input pin, the second the output pin.
    const ULONG* pins = reinterpret_cast<const ULONG*>(pKSMethod + 1);
    return createTopology(filter, pins[0], pins[1]);
}

NTSTATUS BdaStartChanges(PIRP pIrp) {
    return change(pIrp, "BdaStartChanges", Change::Start, nullptr);
}

NTSTATUS BdaCheckChanges(PIRP pIrp) {
    return change(pIrp, "BdaCheckChanges", Change::Check, nullptr);
}

NTSTATUS BdaCommitChanges(PIRP pIrp) {
    return change(pIrp, "BdaCommitChanges", Change::Commit, nullptr);
}

// A null pChangeState is accepted; the call then only tells whether the filter has BDA state.
NTSTATUS BdaGetChangeState(PIRP pIrp, PBDA_CHANGE_STATE pChangeState) {
    return change(pIrp, "BdaGetChangeState", Change::Get, pChangeState);
}

// Accepts a node only if the pin that received the request controls it, by the same search as
// bdaNodesOfPin. In a chain where pin 0 reaches only node 0, a request on pin 0 for node 1 gets
// STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS BdaValidateNodeProperty(PIRP pIrp, PKSPROPERTY pProperty) {
    atPassive("BdaValidateNodeProperty");
    PKSPIN pin = KsGetPinFromIrp(pIrp);
    if (pin == nullptr || pProperty == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    // Applies to requests without the topology flag as well, and must precede the read of NodeId
    // below.
    if (inputLength(pIrp) < sizeof(KSP_NODE)) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(state().lock);
    Pin* p = findPinLocked(pin);
    if (p == nullptr || !p->filter->bda) return STATUS_INVALID_DEVICE_STATE;
    // Without the topology flag the bytes after the property are the
    // request's own record, not a node id.
    if ((pProperty->Flags & KSPROPERTY_TYPE_TOPOLOGY) == 0) return STATUS_SUCCESS;
    ULONG node = reinterpret_cast<const KSP_NODE*>(pProperty)->NodeId;
    std::vector<ULONG> nodes = nodesOf(p->filter->bda->filterTemplate, p->pub.Id);
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end())
        return STATUS_INVALID_DEVICE_REQUEST;
    return STATUS_SUCCESS;
}

NTSTATUS KsRegisterFilterWithNoKSPins(PDEVICE_OBJECT DeviceObject, const GUID* InterfaceClassGUID,
                                      ULONG PinCount, BOOL* PinDirection, KSPIN_MEDIUM* MediumList,
                                      GUID* CategoryList) {
    atPassive("KsRegisterFilterWithNoKSPins");
    kstub::BusDevice* device = sys().internals().deviceOf(DeviceObject);
    // The second test turns away an object that leads to a device but is not that device's
    // physical device object.
    if (device == nullptr || device->pdo() != DeviceObject) {
        reportKs("KsRegisterFilterWithNoKSPins for an object that is no physical device object");
        return STATUS_INVALID_PARAMETER;
    }
    if (InterfaceClassGUID == nullptr || PinCount == 0 || PinDirection == nullptr ||
        MediumList == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (sys().faults().shouldFail("KsRegisterFilterWithNoKSPins"))
        return STATUS_INSUFFICIENT_RESOURCES;
    Registration r;
    r.device = device;
    r.interfaceClass = *InterfaceClassGUID;
    for (ULONG i = 0; i < PinCount; ++i) {
        Registration::Pin pin;
        pin.output = PinDirection[i] != FALSE;
        pin.medium = MediumList[i];
        // The category list is optional; hasCategory records whether one was given.
        if (CategoryList) pin.hasCategory = true, pin.category = CategoryList[i];
        r.pins.push_back(pin);
    }
    // Tells whether an earlier registration describes the same device, class and pins, in the same
    // order. Categories are left out, so registering again with other categories replaces the old
    // entry.
    auto samePins = [&](const Registration& o) {
        if (o.device != r.device || !(o.interfaceClass == r.interfaceClass) ||
            o.pins.size() != r.pins.size())
            return false;
        for (size_t i = 0; i < r.pins.size(); ++i) {
            const auto &a = o.pins[i], &b = r.pins[i];
            if (a.output != b.output || !(a.medium.Set == b.medium.Set) ||
                a.medium.Id != b.medium.Id || a.medium.Flags != b.medium.Flags)
                return false;
        }
        return true;
    };
    std::lock_guard<std::mutex> hold(state().lock);
    auto& list = state().registrations;
    // Keeps at most one entry per match; a repeated registration moves to the end. samePins reads
    // `r` by reference, so `r` may be moved into the list only after this erase.
    list.erase(std::remove_if(list.begin(), list.end(), samePins), list.end());
    list.push_back(std::move(r));
    return STATUS_SUCCESS;
}

}  // extern "C"
