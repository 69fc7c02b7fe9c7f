// The tuner side of a TV application: find the BDA network tuner filters a
// board registered, open one, connect its antenna and transport pins,
// create the topology, run the change protocol, put and get the node
// properties, and find the capture filter its transport pin feeds.
#pragma once

#include <kstub/automation.h>
#include <kstub/bdamedia.h>
#include <kstub/streaming.h>
#include <kstub/system.h>

#include <cstdint>
#include <vector>

namespace vqxhost {

// The registered tuner filters, in the order their factories were created.
std::vector<kstub::ks::FactoryInfo> tunerFilters(kstub::System& system);

// The medium of the registration's first output pin; false when it has none.
bool transportMedium(const kstub::ks::FactoryInfo& tuner, KSPIN_MEDIUM* medium);

// The filter among `candidates` with an input pin on `medium` (set and id),
// or NULL: where a tuner's transport stream goes.
const kstub::ks::FactoryInfo* filterWithInputMedium(
    const std::vector<kstub::ks::FactoryInfo>& candidates, const KSPIN_MEDIUM& medium);

// A property of a node as the application addresses it: a KSP_NODE whose
// node id counts only with the topology flag.
struct NodeProperty {
    GUID set{};
    ULONG id = 0;
    ULONG node = 0;
    bool topology = true;
};

class TunerFilter {
public:
    TunerFilter() = default;
    ~TunerFilter();
    TunerFilter(const TunerFilter&) = delete;
    TunerFilter& operator=(const TunerFilter&) = delete;

    NTSTATUS open(const kstub::ks::FactoryInfo& entry);
    bool isOpen() const { return filter_ != nullptr; }
    PKSFILTER handle() const { return filter_; }

    // Connects pin `pinId` with the first range it registered as the format
    // and its first registered medium, if any.
    NTSTATUS createPin(ULONG pinId);
    PKSPIN pin(ULONG pinId) const { return pinId < 2 ? pins_[pinId] : nullptr; }
    NTSTATUS setPinState(ULONG pinId, KSSTATE state);
    NTSTATUS closePin(ULONG pinId);

    // The filter's methods.
    kstub::ks::Reply createTopology(ULONG inputPin, ULONG outputPin);
    kstub::ks::Reply startChanges();
    kstub::ks::Reply checkChanges();
    kstub::ks::Reply commitChanges();
    // The state in a 4-byte buffer, or with `bufferSize` bytes (0: none).
    kstub::ks::Reply getChangeState(ULONG* state, ULONG bufferSize = sizeof(ULONG));

    // Node properties through pin `pinId`, with a buffer of exactly `size`.
    kstub::ks::Reply get(ULONG pinId, const NodeProperty& property, void* data, ULONG size);
    kstub::ks::Reply set(ULONG pinId, const NodeProperty& property, const void* data, ULONG size);
    // A property request through pin `pinId` as the caller lays it out: a
    // KSPROPERTY header and what follows it (a node id, or a record where a
    // node id would stand), with a data buffer of exactly `size`.
    kstub::ks::Reply request(ULONG pinId, const void* request, ULONG requestSize, void* data,
                             ULONG size);

    // Closes the filter (its pins close first).
    NTSTATUS close();

private:
    kstub::ks::Reply changeMethod(ULONG id, void* data, ULONG size);
    kstub::ks::FactoryInfo entry_;
    PKSFILTER filter_ = nullptr;
    PKSPIN pins_[2] = {};
};

}  // namespace vqxhost
