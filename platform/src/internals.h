// State of the stand-in that the C entry points share: mappings, DMA,
// references, object bags, IRPs.
#pragma once

#include <kstub/system.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "hot.h"

namespace kstub {

struct Mapping {
    unsigned char* base = nullptr;  // opaque: inside a PROT_NONE reservation
    size_t length = 0;
    size_t reserved = 0;
    BusDevice* device = nullptr;  // nullptr: no device behind the range
    BoardModel* model = nullptr;  // the device's, so an access reads no more than this
    int bar = -1;
    uint32_t barOffset = 0;  // offset of the mapping inside the BAR
    uint64_t physical = 0;
    bool live = true;
    bool leakReported = false;
};

struct CommonBuffer {
    unsigned char* va = nullptr;
    uint64_t bus = 0;
    uint32_t length = 0;
    bool cached = false;
    PDMA_ADAPTER adapter = nullptr;
    bool live = true;
    bool leakReported = false;
};

struct Adapter {
    DMA_ADAPTER adapter{};
    BusDevice* device = nullptr;
    bool live = true;
    bool addresses64 = false;  // the description allows 64-bit bus addresses
    bool leakReported = false;
};

struct ObjectBag {
    struct Item {
        void* item;
        PFNKSFREE free;
    };
    std::vector<Item> items;
};

// The streaming class's objects; created on first use, destroyed with the
// System without calling the driver.
struct KsState;
void destroyKsState(KsState* state);
struct KsStateDeleter {
    void operator()(KsState* state) const { destroyKsState(state); }
};
// Plug and Play hooks of the streaming class: after the Stop dispatch
// (factories made with KSCREATE_ITEM_FREEONSTOP go), before the Remove
// dispatch (open filters are closed, every factory goes).
void ksDeviceStopped(BusDevice& device);
void ksDeviceRemoving(BusDevice& device);

// The verifier's record of one device: pool serials at its add and its
// latest start, and the serial ranges of its dispatch calls.
enum class Dispatch { Add, Start, Stop, Remove };
struct DeviceLedger {
    uint64_t added = 0;
    uint64_t started = 0;
    std::vector<std::pair<uint64_t, uint64_t>> windows;
};
// Around each Plug and Play dispatch call, and the checks after a stop, a
// removal and at unload (held.cpp).
void noteDispatchBegins(BusDevice& device, Dispatch what);
void noteDispatchEnds(BusDevice& device);
void checkAfterStop(BusDevice& device);
void checkAfterRemoval(BusDevice& device);
void checkAtUnload(System& system);
// System threads, their handles and their ends (threads.cpp).
struct SystemThreads;
// A thread object from ObReferenceObjectByHandle: drops that reference and
// returns true; false for any other object.
bool dereferenceSystemThread(PVOID object);
// At driver unload: a thread still running, a handle never closed.
void reportSystemThreadsAtUnload(System& system);

struct System::Internals {
    // The mappings' room is taken with the record, beside it: a register
    // access meets one page of the stand-in's state, not two.
    Internals() { mappings.reserve(8); }

    std::vector<std::unique_ptr<BusDevice>> devices;
    std::vector<Mapping> mappings;
    std::vector<CommonBuffer> buffers;
    std::vector<std::unique_ptr<Adapter>> adapters;
    // Bus ranges of live common buffers, start -> end (a guard gap included).
    std::map<uint64_t, uint64_t> busRanges;
    // The latest freed ones, handed out again only when nothing else fits.
    std::deque<std::pair<uint64_t, uint64_t>> busResting;
    int references = 0;
    std::vector<std::unique_ptr<ObjectBag>> bags;
    std::vector<std::unique_ptr<IRP>> irps;  // live IRPs built by the I/O manager
    std::set<const IRP*> unsentIrps;         // built and not sent yet
    std::map<const BusDevice*, DeviceLedger> ledgers;
    int interruptsReported = 0;  // counts reported as leaks already
    int referencesReported = 0;
    std::unique_ptr<KsState, KsStateDeleter> ks;  // factories, filters, pins (ks_objects.cpp)
    std::shared_ptr<SystemThreads> threads;

    Mapping* findMapping(const volatile void* address);
    BusDevice* deviceOf(PDEVICE_OBJECT object);
    ObjectBag* bag(KSOBJECT_BAG handle);
    void freeBag(KSOBJECT_BAG handle);
    void freeIrp(PIRP irp);
};

// Shortcuts for the C entry points.
inline System& sys() {
    return *System::current();
}

}  // namespace kstub

namespace kstub {
struct BusDevice::Hw : HardwarePort {
    System& system;
    BusDevice& device;
    Machine::Line* line = nullptr;
    Hw(System& s, BusDevice& d) : system(s), device(d) {}
    Ticks now() const override { return system.machine().now(); }
    void setInterruptLine(bool asserted) override {
        if (line) system.machine().setLine(line, asserted);
    }
    uint64_t schedule(Ticks at, std::function<void()> fn) override {
        return system.machine().schedule(at, std::move(fn));
    }
    void cancel(uint64_t id) override { system.machine().cancel(id); }
    bool dmaWrite(uint64_t busAddress, const void* data, size_t length) override;
    void report(const std::string& message) override {
        system.verifier().report("device", message);
    }
};
}  // namespace kstub
