// The application's requests on a filter or pin handle: properties and
// methods resolved through the automation tables of the object (and of the
// nodes a BDA filter's pin controls), the registrations written with
// KsRegisterFilterWithNoKSPins, and what the BDA library holds of a filter.
#pragma once

#include <kstub/bdasup.h>
#include <kstub/ks.h>

#include <cstdint>
#include <vector>

namespace kstub {

class System;
class BusDevice;

namespace ks {

// What comes back of a request: its status and IoStatus.Information.
struct Reply {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG information = 0;
};

// A property request (KSPROPERTY or longer, e.g. KSP_NODE) on a filter or
// pin handle, with the caller's data buffer (NULL when dataSize is 0).
//
// The set, id and direction are looked up in the object's automation table;
// on a pin of a BDA filter also in the tables of the nodes the pin
// controls; with KSPROPERTY_TYPE_TOPOLOGY (a KSP_NODE request) in the
// named node's table only. A set or id not found, or an item without a
// handler for the direction: STATUS_NOT_FOUND. A request shorter than the
// item's MinProperty: STATUS_INVALID_BUFFER_SIZE. Data shorter than
// MinData: STATUS_BUFFER_OVERFLOW with Information MinData for no data, else
// STATUS_BUFFER_TOO_SMALL. The handler gets a writable copy of exactly the
// request and an exact-size data buffer: a get's arrives poisoned, a set's
// is a copy of the caller's. The IRP's stack location carries the input
// (request) and output (data) lengths. Information starts at the data
// length for a get and at 0 for a set; a failing handler that leaves it
// reports 0. A get's bytes come back, up to min(Information, dataSize),
// unless the status is an error.
Reply property(void* filterOrPin, const void* request, ULONG requestSize, void* data,
               ULONG dataSize);

// A method request (KSMETHOD or longer), resolved the same way with the
// items' MinMethod and MinData. A READ method's buffer arrives poisoned and
// comes back as a get's does; a WRITE method's is a copy of the caller's;
// a method of type NONE gets no buffer.
Reply method(void* filterOrPin, const void* request, ULONG requestSize, void* data, ULONG dataSize);

// The byte a get's (and a READ method's) buffer is filled with before the
// handler runs: kDefaultGetPoison unless set. Two runs with two patterns
// tell a returned byte the handler never wrote from one that happens to
// have the pattern's value.
constexpr uint8_t kDefaultGetPoison = 0xD7;
void setGetPoison(uint8_t value);
uint8_t getPoison();

// One registration: the device, the interface class and the pins.
struct Registration {
    BusDevice* device = nullptr;
    GUID interfaceClass{};
    struct Pin {
        bool output = false;
        KSPIN_MEDIUM medium{};
        bool hasCategory = false;
        GUID category{};
    };
    std::vector<Pin> pins;
};
// Every registration written, oldest first; writing the same pins again
// for the device and class replaces the earlier record.
std::vector<Registration> registrations(System& system);

// What the BDA library holds of a filter.
struct BdaFilterInfo {
    bool initialised = false;  // BdaInitFilter succeeded
    const BDA_FILTER_TEMPLATE* filterTemplate = nullptr;
    std::vector<ULONG> pinsCreated;                          // BdaCreatePin, in order
    std::vector<std::pair<ULONG, ULONG>> topologiesCreated;  // input, output pin
    BDA_CHANGE_STATE changeState = BDA_CHANGES_COMPLETE;
};
BdaFilterInfo bdaFilter(PKSFILTER filter);
// The template a BDA factory was created with, or NULL.
const BDA_FILTER_TEMPLATE* bdaFactoryTemplate(PKSFILTERFACTORY factory);
// The nodes pin type `pinId` of an initialised filter controls: those on
// its side of the template's topology joints.
std::vector<ULONG> bdaNodesOfPin(PKSFILTER filter, ULONG pinId);

}  // namespace ks
}  // namespace kstub
