// The application's side of the streaming class: the filter factories a
// device registered, opening filters, connecting pins with a format and a
// medium, data intersection, pin states, and the frames an application
// posts on a pin and collects again. The host and the tests call these;
// every call reaches the minidriver through its dispatch tables, with the
// checks the platform makes first.
#pragma once

#include <cstdint>
#include <vector>

#include <kstub/hardware.h>
#include <kstub/ks.h>

namespace kstub {

class System;
class BusDevice;

namespace ks {

// A pin as the factory's registration describes it.
struct CachedPin {
    KSPIN_DATAFLOW dataFlow = KSPIN_DATAFLOW_IN;
    KSPIN_COMMUNICATION communication = KSPIN_COMMUNICATION_NONE;
    bool hasCategory = false;
    GUID category{};
    bool hasName = false;
    GUID name{};
    std::vector<KSPIN_MEDIUM> mediums;
    std::vector<std::vector<uint8_t>> dataRanges;  // FormatSize bytes each
};

// One filter factory as an application finds it. The categories and the
// reference GUID are registered when the factory is created; the pins are
// what the last KsFilterFactoryUpdateCacheData wrote (none before it).
struct FactoryInfo {
    PKSFILTERFACTORY factory = nullptr;
    BusDevice* device = nullptr;
    bool hasReference = false;
    GUID reference{};
    std::vector<GUID> categories;
    bool cached = false;
    std::vector<CachedPin> pins;
};

// The live factories of every device, or those of one category.
std::vector<FactoryInfo> factories(System& system);
std::vector<FactoryInfo> factories(System& system, const GUID& category);

// Opens a filter of the factory: the filter's Create dispatch runs with the
// new KSFILTER. A failed create leaves nothing (Close is not called, the
// bag is freed). STATUS_INVALID_DEVICE_STATE when the factory is gone.
NTSTATUS openFilter(PKSFILTERFACTORY factory, PKSFILTER* filter);
// Closes the filter's pins first (each stepped down to STOP), then the filter.
NTSTATUS closeFilter(PKSFILTER filter);

// Connects pin `pinId` of the filter with a format (FormatSize bytes) that
// must match one of the pin's ranges (major, sub-format, specifier), and a
// medium that must be one of the pin's (NULL: its first). The pin starts in
// KSSTATE_STOP. SetDataFormat (no old format) runs before Create.
NTSTATUS createPin(PKSFILTER filter, ULONG pinId, const KSDATAFORMAT* format,
                   const KSPIN_MEDIUM* medium, PKSPIN* pin);
// Steps the pin down to STOP, cancels its frames and closes it.
NTSTATUS closePin(PKSPIN pin);

// Moves the pin one state at a time towards `state`; stops at the first
// failing SetDeviceState and returns its status (the pin keeps the last
// state reached). A state above RUN is refused.
NTSTATUS setPinState(PKSPIN pin, KSSTATE state);
KSSTATE pinState(PKSPIN pin);

// Data intersection on pin `pinId`: the caller's range (callerSize bytes,
// at least its FormatSize) against each of the pin's ranges; a range
// matches when its major format, sub-format and specifier each equal the
// caller's or either side names the wildcard there. The pin's
// handler runs for a range that matches and its status and data size come
// back unchanged. STATUS_NO_MATCH when no range matched or every handler
// said so. `buffer` may be NULL when bufferSize is 0.
struct Intersection {
    NTSTATUS status = STATUS_NO_MATCH;
    ULONG dataSize = 0;
};
Intersection intersect(PKSFILTER filter, ULONG pinId, const void* callerRange, ULONG callerSize,
                       void* buffer, ULONG bufferSize);

// Frames. The application's buffer stays its own: the minidriver writes
// into it through stream pointers until the frame comes back. Returns
// STATUS_PENDING when queued; a stopped pin takes no frames
// (STATUS_INVALID_DEVICE_STATE), and the way into STOP cancels those queued.
NTSTATUS postFrame(PKSPIN pin, void* data, ULONG size, uint64_t cookie);

struct CompletedFrame {
    uint64_t cookie = 0;
    void* data = nullptr;
    ULONG size = 0;                    // the buffer's size
    ULONG bytesUsed = 0;               // DataUsed
    NTSTATUS status = STATUS_SUCCESS;  // STATUS_CANCELLED when a stop flushed it
};
// Frames that came back, in order, and are not taken yet.
std::vector<CompletedFrame> takeFrames(PKSPIN pin, size_t max = SIZE_MAX);
// Waits (virtual time) until `count` completed frames are waiting to be
// taken or `timeout` has passed; returns how many are waiting.
size_t waitFrames(PKSPIN pin, size_t count, Ticks timeout);

struct PinStats {
    uint64_t posted = 0;
    uint64_t completed = 0;  // with STATUS_SUCCESS
    uint64_t cancelled = 0;
    uint64_t bytes = 0;                 // DataUsed of the frames completed
    size_t queued = 0;                  // posted and not yet back
    uint64_t leadingEdgeCalls[4] = {};  // KsPinGetLeadingEdgeStreamPointer by pin state
};
PinStats pinStats(PKSPIN pin);

// Whether a handle is still open (a filter closes its pins, a removed
// device its filters).
bool filterIsOpen(PKSFILTER filter);
bool pinIsOpen(PKSPIN pin);

// Live objects (for "nothing left open" checks).
int liveFactories(System& system);
int liveFilters(System& system);
int livePins(System& system);

// Makes `irp` a request of `major` on the handle of a filter or a pin, so
// that KsGetFilterFromIrp and KsGetPinFromIrp answer for it. For requests
// that other parts of the platform build (properties, methods).
void prepareIrp(IRP& irp, void* filterOrPin, UCHAR major);

}  // namespace ks
}  // namespace kstub
