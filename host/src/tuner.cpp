// The tuner filter as an application drives it.
#include <host/tuner.h>

#include <cstring>

namespace vqxhost {

namespace ks = kstub::ks;

std::vector<ks::FactoryInfo> tunerFilters(kstub::System& system) {
    return ks::factories(system, KSCATEGORY_BDA_NETWORK_TUNER);
}

// Takes the first medium of the first output pin that has one. When it returns false, *medium is
// left untouched.
bool transportMedium(const ks::FactoryInfo& tuner, KSPIN_MEDIUM* medium) {
    for (const ks::CachedPin& pin : tuner.pins) {
        if (pin.dataFlow != KSPIN_DATAFLOW_OUT || pin.mediums.empty()) continue;
        *medium = pin.mediums[0];
        return true;
    }
    return false;
}

// Compares Set and Id only, so mediums that differ just in Flags still match. The result points
// into candidates and is valid only while that vector lives unchanged.
const ks::FactoryInfo* filterWithInputMedium(const std::vector<ks::FactoryInfo>& candidates,
                                             const KSPIN_MEDIUM& medium) {
    for (const ks::FactoryInfo& f : candidates) {
        for (const ks::CachedPin& pin : f.pins) {
            if (pin.dataFlow != KSPIN_DATAFLOW_IN) continue;
            for (const KSPIN_MEDIUM& m : pin.mediums)
                if (m.Set == medium.Set && m.Id == medium.Id) return &f;
        }
    }
    return nullptr;
}

TunerFilter::~TunerFilter() {
    close();
}

NTSTATUS TunerFilter::open(const ks::FactoryInfo& entry) {
    close();
    // Kept because createPin later reads each pin's data ranges and mediums from it, so pin ids
    // index the entry opened last.
    entry_ = entry;
    return ks::openFilter(entry.factory, &filter_);
}

NTSTATUS TunerFilter::createPin(ULONG pinId) {
    // pins_ has two slots, so ids stop at 1 even if the entry lists more pins. The dataRanges
    // check guards the [0] access below.
    if (filter_ == nullptr || pinId >= 2 || pinId >= entry_.pins.size() ||
        entry_.pins[pinId].dataRanges.empty())
        return STATUS_INVALID_PARAMETER;
    const ks::CachedPin& cached = entry_.pins[pinId];
    const std::vector<uint8_t>& range = cached.dataRanges[0];
    const KSPIN_MEDIUM* medium = cached.mediums.empty() ? nullptr : &cached.mediums[0];
    // The pin's first data range doubles as the connection format, and its first medium, or null
    // when it has none, is the one connected.
    return ks::createPin(filter_, pinId, reinterpret_cast<const KSDATAFORMAT*>(range.data()),
                         medium, &pins_[pinId]);
}

NTSTATUS TunerFilter::setPinState(ULONG pinId, KSSTATE state) {
    if (pin(pinId) == nullptr) return STATUS_INVALID_PARAMETER;
    return ks::setPinState(pins_[pinId], state);
}

NTSTATUS TunerFilter::closePin(ULONG pinId) {
    if (pin(pinId) == nullptr) return STATUS_INVALID_PARAMETER;
    // The pin may already be closed underneath this object, in which case only the slot needs
    // clearing. The slot is cleared even when the close fails, so a second closePin for the same
    // id is rejected.
    NTSTATUS status = ks::pinIsOpen(pins_[pinId]) ? ks::closePin(pins_[pinId]) : STATUS_SUCCESS;
    pins_[pinId] = nullptr;
    return status;
}

ks::Reply TunerFilter::createTopology(ULONG inputPin, ULONG outputPin) {
    // The two pin ids travel inside the request, directly behind the KSMETHOD header, input first.
    // That is why sizeof request covers them and the data buffer is null.
    struct {
        KSMETHOD method;
        ULONG pins[2];
    } request{};
    request.method.Set = KSMETHODSETID_BdaDeviceConfiguration;
    request.method.Id = KSMETHOD_BDA_CREATE_TOPOLOGY;
    request.method.Flags = KSMETHOD_TYPE_WRITE;
    request.pins[0] = inputPin;
    request.pins[1] = outputPin;
    return ks::method(filter_, &request, sizeof request, nullptr, 0);
}

ks::Reply TunerFilter::changeMethod(ULONG id, void* data, ULONG size) {
    KSMETHOD request{};
    request.Set = KSMETHODSETID_BdaChangeSync;
    request.Id = id;
    request.Flags = KSMETHOD_TYPE_NONE;
    return ks::method(filter_, &request, sizeof request, data, size);
}

// Changes to a BDA filter are bracketed: start opens the set of changes, check asks whether they
// would be accepted, and commit applies them.
ks::Reply TunerFilter::startChanges() {
    return changeMethod(KSMETHOD_BDA_START_CHANGES, nullptr, 0);
}

ks::Reply TunerFilter::checkChanges() {
    return changeMethod(KSMETHOD_BDA_CHECK_CHANGES, nullptr, 0);
}

ks::Reply TunerFilter::commitChanges() {
    return changeMethod(KSMETHOD_BDA_COMMIT_CHANGES, nullptr, 0);
}

ks::Reply TunerFilter::getChangeState(ULONG* state, ULONG bufferSize) {
    // An exact buffer of the size asked for; the state is its first four bytes.
    std::vector<uint8_t> buffer(bufferSize);
    ks::Reply reply = changeMethod(KSMETHOD_BDA_GET_CHANGE_STATE,
                                   bufferSize ? buffer.data() : nullptr, bufferSize);
    // The copy ignores the reply's status, so check the reply before using the state. With a
    // bufferSize below 4, *state keeps its old value.
    if (state && bufferSize >= sizeof(ULONG)) memcpy(state, buffer.data(), sizeof(ULONG));
    return reply;
}

namespace {
KSP_NODE nodeRequest(const NodeProperty& p, ULONG direction) {
    KSP_NODE request{};
    request.Property.Set = p.set;
    request.Property.Id = p.id;
    // With the topology flag the request is resolved only in the table of node p.node; without it,
    // in the tables of the pin and of the nodes it controls. NodeId is filled in either way.
    request.Property.Flags = direction | (p.topology ? KSPROPERTY_TYPE_TOPOLOGY : 0);
    request.NodeId = p.node;
    return request;
}
}  // namespace

ks::Reply TunerFilter::get(ULONG pinId, const NodeProperty& property, void* data, ULONG size) {
    if (pin(pinId) == nullptr) return {STATUS_INVALID_PARAMETER, 0};
    KSP_NODE request = nodeRequest(property, KSPROPERTY_TYPE_GET);
    return ks::property(pins_[pinId], &request, sizeof request, size ? data : nullptr, size);
}

ks::Reply TunerFilter::set(ULONG pinId, const NodeProperty& property, const void* data,
                           ULONG size) {
    if (pin(pinId) == nullptr) return {STATUS_INVALID_PARAMETER, 0};
    KSP_NODE request = nodeRequest(property, KSPROPERTY_TYPE_SET);
    // Dropping const is sound here because a set's handler works on a copy of the caller's bytes.
    return ks::property(pins_[pinId], &request, sizeof request,
                        size ? const_cast<void*>(data) : nullptr, size);
}

// Unlike get and set, this sends the caller's bytes and length as they are, so the caller supplies
// the set, id and direction flags and can send a request shorter than a KSP_NODE.
ks::Reply TunerFilter::request(ULONG pinId, const void* request, ULONG requestSize, void* data,
                               ULONG size) {
    if (pin(pinId) == nullptr) return {STATUS_INVALID_PARAMETER, 0};
    return ks::property(pins_[pinId], request, requestSize, size ? data : nullptr, size);
}

NTSTATUS TunerFilter::close() {
    if (filter_ == nullptr) return STATUS_SUCCESS;
    // A removed device has closed it already.
    NTSTATUS status = ks::filterIsOpen(filter_) ? ks::closeFilter(filter_) : STATUS_SUCCESS;
    // The handles are forgotten even if the close failed, so a repeated close, such as the
    // destructor's, returns STATUS_SUCCESS without touching them. Pins are not closed one by one;
    // their slots are just cleared, as pin handles are of no use once their filter is closed.
    filter_ = nullptr;
    pins_[0] = pins_[1] = nullptr;
    return status;
}

}  // namespace vqxhost
