// The streaming class's objects behind the public KS records: factories,
// filters and pins, their bags, and the output pin's frame queue.
//
// Locking: KsState::lock guards the object lists and the bags of filters,
// pins and factories; it is never held across a call into the minidriver
// or anything that can block or run DPCs. Each filter has a control mutex
// (a kernel mutex, so waits take turns on the machine) held around the
// Create, Close and SetDeviceState calls of the filter and its pins. Each
// pin's frame queue has a spin lock of its own, taken at DISPATCH_LEVEL, so
// the stream-pointer calls work from a DPC under the caller's spin lock.
#pragma once

#include <kstub/automation.h>
#include <kstub/streaming.h>
#include <kstub/system.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internals.h"

struct _BDA_FILTER_TEMPLATE;

namespace kstub {

namespace bda {
struct FilterState;  // bda.cpp
}

namespace ks {

enum class Kind { Factory, Filter, Pin };

struct Filter;
struct Pin;

struct Factory {
    KSFILTERFACTORY pub{};
    BusDevice* device = nullptr;
    ULONG createFlags = 0;
    GUID reference{};  // GUID_NULL when the descriptor has none
    bool hasReference = false;
    std::vector<WCHAR> refString;
    std::vector<GUID> categories;  // registered at creation
    bool cached = false;
    std::vector<CachedPin> pins;  // the last cache update
    bool live = true;             // enumerable and openable
    int openFilters = 0;
    const _BDA_FILTER_TEMPLATE* bdaTemplate = nullptr;  // a BDA factory's
};

struct Filter {
    KSFILTER pub{};  // first: a PKSFILTER is the object's address
    FILE_OBJECT file{};
    Factory* factory = nullptr;
    BusDevice* device = nullptr;
    KMUTEX control{};
    std::vector<Pin*> pins;  // open pins
    bool open = true;
    std::shared_ptr<bda::FilterState> bda;  // after BdaInitFilter, under state().lock
};

// A first-in first-out queue that keeps its storage: once it has held
// its most, pushes and pops allocate and free nothing, so a DPC that
// completes frames does not call the C heap. Elements move when it grows.
template <class T>
class Ring {
public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    T& front() { return slots_[head_]; }
    T& operator[](size_t i) { return slots_[(head_ + i) & (slots_.size() - 1)]; }
    void push_back(T value) {
        if (count_ == slots_.size()) grow();
        slots_[(head_ + count_) & (slots_.size() - 1)] = std::move(value);
        ++count_;
    }
    // The front element, moved out.
    T take_front() {
        T value = std::move(slots_[head_]);
        head_ = (head_ + 1) & (slots_.size() - 1);
        --count_;
        return value;
    }
    void pop_front() { take_front(); }

private:
    void grow() {
        std::vector<T> bigger(slots_.empty() ? 8 : 2 * slots_.size());
        for (size_t i = 0; i < count_; ++i) bigger[i] = std::move((*this)[i]);
        slots_.swap(bigger);
        head_ = 0;
    }
    std::vector<T> slots_;  // a power of two of them
    size_t head_ = 0;
    size_t count_ = 0;
};

struct Frame {
    KSSTREAM_HEADER header{};
    uint64_t cookie = 0;
    ULONG used = 0;  // bytes the stream pointer moved over
    bool cancel = false;
};

constexpr uint32_t kPinAlive = 0x4E49504B;  // "KPIN"
constexpr uint32_t kPinDead = 0x44495044;   // "DPID"

struct Pin {
    KSPIN pub{};  // first: a PKSPIN is the object's address
    std::atomic<uint32_t> magic{kPinAlive};
    FILE_OBJECT file{};
    Filter* filter = nullptr;
    std::vector<uint8_t> format;  // ConnectionFormat points here
    const KSDATARANGE* matchedRange = nullptr;

    // Frame queue, under queueLock.
    KSPIN_LOCK queueLock = 0;
    KSSTATE queueState = KSSTATE_STOP;  // the pin's state as the queue sees it
    // Front: the leading edge. The records stay where they are while the
    // queue grows (a stream pointer points into the front one), and go
    // back to `spare` when they leave it.
    Ring<std::unique_ptr<Frame>> queue;
    std::vector<std::unique_ptr<Frame>> spare;
    Ring<CompletedFrame> done;
    bool locked = false;  // the leading edge is locked
    KSSTREAM_POINTER edge{};
    KEVENT doneEvent{};
    PinStats stats;
};

}  // namespace ks

struct KsState {
    std::mutex lock;
    std::vector<std::unique_ptr<ks::Factory>> factories;
    std::vector<std::unique_ptr<ks::Filter>> filters;
    std::vector<std::unique_ptr<ks::Pin>> pins;
    // Closed filters and pins stay allocated for a while, so that a late
    // call with their address is reported instead of reading freed memory.
    std::deque<std::unique_ptr<ks::Filter>> closedFilters;
    std::deque<std::unique_ptr<ks::Pin>> closedPins;
    std::unordered_map<const void*, ks::Kind> objects;                 // live public records
    std::unordered_map<const FILE_OBJECT*, void*> files;               // handle -> Filter or Pin
    std::unordered_map<const void*, std::unique_ptr<ObjectBag>> bags;  // of KS objects
    struct DeviceLock {
        KMUTEX mutex{};
        bool initialised = false;
    };
    std::map<const BusDevice*, std::unique_ptr<DeviceLock>> deviceLocks;
    std::vector<ks::Registration> registrations;  // KsRegisterFilterWithNoKSPins
};

namespace ks {

KsState& state();

// Lookups under state().lock: a live object or nullptr.
Factory* findFactoryLocked(const void* p);
Filter* findFilterLocked(const void* p);
Pin* findPinLocked(const void* p);

// Bags of KS objects (under the caller's hold of state().lock for the
// create and the lookup); the free runs the items' callbacks unlocked.
KSOBJECT_BAG newBagLocked();
ObjectBag* findBagLocked(KSOBJECT_BAG bag);
void freeBag(KSOBJECT_BAG bag);

// Factory teardown once it is gone and its last filter closed.
void releaseFactory(Factory* factory);

// Factory creation and cache update without the fault plan, for the
// platform's own callers (the BDA library).
NTSTATUS createFactory(PDEVICE_OBJECT deviceObject, const KSFILTER_DESCRIPTOR* descriptor,
                       PWSTR refString, ULONG createFlags, PKSFILTERFACTORY* factory,
                       const _BDA_FILTER_TEMPLATE* bdaTemplate);
NTSTATUS updateCache(PKSFILTERFACTORY factory, const KSFILTER_DESCRIPTOR* descriptor);

// The nodes a pin type of a BDA filter controls (bda.cpp); false for a
// filter that is no BDA filter.
bool bdaNodesOfPinLocked(Filter* filter, ULONG pinId, std::vector<ULONG>* nodes);

// The pin's frame queue (ks_stream.cpp).
void initQueue(Pin& pin);
void setQueueState(Pin& pin, KSSTATE state);  // a step reached; STOP flushes
void flushQueue(Pin& pin, bool closing);

// Pin descriptor i, stepping by the descriptor's own pin descriptor size.
inline const KSPIN_DESCRIPTOR_EX* pinDescriptorAt(const KSFILTER_DESCRIPTOR* d, ULONG i) {
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(
        reinterpret_cast<const char*>(d->PinDescriptors) + size_t(i) * d->PinDescriptorSize);
}

[[gnu::cold]] void reportKs(const std::string& message);
bool atPassive(const char* what);

}  // namespace ks
}  // namespace kstub
