// The capture side of a TV application: find the capture filters a board
// registered, open one, connect its pins, post buffers on the output pin,
// run it and collect the filled frames with their byte counts.
#pragma once

#include <kstub/bdamedia.h>
#include <kstub/streaming.h>
#include <kstub/system.h>

#include <cstdint>
#include <map>
#include <vector>

namespace vqxhost {

// The registered filters of a category (the receiver components by default),
// in the order their factories were created.
std::vector<kstub::ks::FactoryInfo> captureFilters(
    kstub::System& system, const GUID& category = KSCATEGORY_BDA_RECEIVER_COMPONENT);

// A format built from a data range as registered (a range and a format
// share their layout).
std::vector<uint8_t> formatFromRange(const std::vector<uint8_t>& range);

struct Frame {
    std::vector<uint8_t> bytes;  // the DataUsed bytes
    ULONG bytesUsed = 0;
    NTSTATUS status = STATUS_SUCCESS;
};

class CapturePin {
public:
    CapturePin() = default;
    ~CapturePin();
    CapturePin(CapturePin&& other) noexcept;
    CapturePin& operator=(CapturePin&& other) noexcept;
    CapturePin(const CapturePin&) = delete;
    CapturePin& operator=(const CapturePin&) = delete;

    bool isOpen() const { return pin_ != nullptr; }
    PKSPIN handle() const { return pin_; }

    NTSTATUS setState(KSSTATE state);
    KSSTATE state() const;
    // Posts n buffers of `size` bytes; 0 takes the largest frame of the
    // pin's allocator framing.
    NTSTATUS postFrames(size_t n, ULONG size = 0);
    // The frames that came back so far, in order (filled or cancelled).
    std::vector<Frame> collect();
    // Waits up to `timeout` of virtual time for n frames, then collects.
    std::vector<Frame> waitFrames(size_t n, kstub::Ticks timeout);
    size_t outstanding() const { return buffers_.size(); }
    // Stops the pin if it runs, cancels what is queued, closes it. The
    // cancelled frames are dropped.
    NTSTATUS close();

private:
    friend class CaptureFilter;
    PKSPIN pin_ = nullptr;
    std::map<uint64_t, std::vector<uint8_t>> buffers_;  // posted, by cookie
    uint64_t nextCookie_ = 1;
};

class CaptureFilter {
public:
    CaptureFilter() = default;
    ~CaptureFilter();
    CaptureFilter(CaptureFilter&& other) noexcept;
    CaptureFilter& operator=(CaptureFilter&& other) noexcept;
    CaptureFilter(const CaptureFilter&) = delete;
    CaptureFilter& operator=(const CaptureFilter&) = delete;

    NTSTATUS open(const kstub::ks::FactoryInfo& entry);
    bool isOpen() const { return filter_ != nullptr; }
    PKSFILTER handle() const { return filter_; }

    struct Intersection {
        NTSTATUS status = STATUS_NO_MATCH;
        ULONG dataSize = 0;
        std::vector<uint8_t> data;  // the first min(dataSize, bufferSize) bytes written
    };
    // Asks pin `pinId` for a format within `callerRange`, into a buffer of
    // exactly `bufferSize` bytes.
    Intersection intersect(ULONG pinId, const std::vector<uint8_t>& callerRange, ULONG bufferSize);
    // Connects pin `pinId` with `format` and a medium (NULL: the pin's first).
    NTSTATUS createPin(ULONG pinId, const std::vector<uint8_t>& format, const KSPIN_MEDIUM* medium,
                       CapturePin* pin);
    // Closes the filter (its pins close first).
    NTSTATUS close();

private:
    PKSFILTER filter_ = nullptr;
};

}  // namespace vqxhost
