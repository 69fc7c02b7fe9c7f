/*
 * Gives host code owning wrappers around the simulated system's capture filters and pins. A
 * CaptureFilter is opened from a factory entry, can then intersect formats and creates pins; a
 * CapturePin posts buffers under numbered cookies and takes them back as finished frames. The pin
 * owns each posted buffer until its frame is collected or the pin is closed. Destructors close
 * what is still held, and closing twice does nothing more.
 */
#include <host/capture.h>

#include <algorithm>

namespace vqxhost {

namespace ks = kstub::ks;

std::vector<ks::FactoryInfo> captureFilters(kstub::System& system, const GUID& category) {
    return ks::factories(system, category);
}

std::vector<uint8_t> formatFromRange(const std::vector<uint8_t>& range) {
    return range;
}

// ---------------------------------------------------------------- pin

CapturePin::~CapturePin() {
    close();
}

CapturePin::CapturePin(CapturePin&& other) noexcept {
    *this = std::move(other);
}

CapturePin& CapturePin::operator=(CapturePin&& other) noexcept {
    if (this != &other) {
        close();
        pin_ = other.pin_;
        // Moving the map leaves the byte arrays where they are, so frames already posted still
        // point at live memory. The cookie counter is carried over to keep new cookies distinct
        // from those in the map.
        buffers_ = std::move(other.buffers_);
        nextCookie_ = other.nextCookie_;
        other.pin_ = nullptr;
        other.buffers_.clear();
    }
    return *this;
}

NTSTATUS CapturePin::setState(KSSTATE state) {
    if (pin_ == nullptr) return STATUS_INVALID_DEVICE_STATE;
    return ks::setPinState(pin_, state);
}

KSSTATE CapturePin::state() const {
    return pin_ ? ks::pinState(pin_) : KSSTATE_STOP;
}

NTSTATUS CapturePin::postFrames(size_t n, ULONG size) {
    if (pin_ == nullptr) return STATUS_INVALID_DEVICE_STATE;
    // A size of 0 asks for the largest frame in the pin's first framing item.
    if (size == 0) {
        const KSALLOCATOR_FRAMING_EX* framing = pin_->Descriptor->AllocatorFraming;
        if (framing == nullptr || framing->CountItems == 0) return STATUS_INVALID_PARAMETER;
        size = framing->FramingItem[0].FramingRange.Range.MaxFrameSize;
    }
    for (size_t i = 0; i < n; ++i) {
        uint64_t cookie = nextCookie_++;
        // Filled with a pattern, so bytes the driver never wrote show.
        std::vector<uint8_t>& buffer = buffers_[cookie];
        buffer.assign(size, 0xA5);
        NTSTATUS status = ks::postFrame(pin_, buffer.data(), size, cookie);
        if (!NT_SUCCESS(status)) {
            // Only the refused buffer is dropped; those posted earlier in the loop stay with the
            // pin.
            buffers_.erase(cookie);
            return status;
        }
    }
    return STATUS_SUCCESS;
}

std::vector<Frame> CapturePin::collect() {
    std::vector<Frame> out;
    if (pin_ == nullptr) return out;
    for (const ks::CompletedFrame& c : ks::takeFrames(pin_)) {
        auto it = buffers_.find(c.cookie);
        if (it == buffers_.end()) continue;
        Frame f;
        f.bytesUsed = c.bytesUsed;
        f.status = c.status;
        f.bytes = std::move(it->second);
        // Cut to the bytes reported as used, and never grown: 376 used of 1024 leaves 376.
        f.bytes.resize(std::min<size_t>(c.bytesUsed, f.bytes.size()));
        buffers_.erase(it);
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<Frame> CapturePin::waitFrames(size_t n, kstub::Ticks timeout) {
    if (pin_ != nullptr) ks::waitFrames(pin_, n, timeout);
    // Takes whatever has completed, so the result can hold more or fewer than n frames.
    return collect();
}

NTSTATUS CapturePin::close() {
    if (pin_ == nullptr) return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    // The filter (or the device going) may have closed it already.
    if (ks::pinIsOpen(pin_)) {
        // Stopped first, so the cancelled frames are collected while the pin
        // still exists; our buffers go after the close.
        ks::setPinState(pin_, KSSTATE_STOP);
        ks::takeFrames(pin_);
        status = ks::closePin(pin_);
    }
    // Forgotten even if the close failed, so a later close() does nothing.
    pin_ = nullptr;
    buffers_.clear();
    return status;
}

// ---------------------------------------------------------------- filter

CaptureFilter::~CaptureFilter() {
    close();
}

CaptureFilter::CaptureFilter(CaptureFilter&& other) noexcept {
    *this = std::move(other);
}

CaptureFilter& CaptureFilter::operator=(CaptureFilter&& other) noexcept {
    if (this != &other) {
        close();
        filter_ = other.filter_;
        other.filter_ = nullptr;
    }
    return *this;
}

NTSTATUS CaptureFilter::open(const ks::FactoryInfo& entry) {
    // The old filter goes first and stays closed even if the new one fails to open.
    close();
    return ks::openFilter(entry.factory, &filter_);
}

CaptureFilter::Intersection CaptureFilter::intersect(ULONG pinId,
                                                     const std::vector<uint8_t>& callerRange,
                                                     ULONG bufferSize) {
    Intersection r;
    if (filter_ == nullptr) {
        r.status = STATUS_INVALID_DEVICE_STATE;
        return r;
    }
    std::vector<uint8_t> buffer(bufferSize, 0xA5);
    // A buffer size of 0 passes a null buffer, which asks only for the size needed; it comes back
    // in dataSize. Data is returned on success alone.
    ks::Intersection i =
        ks::intersect(filter_, pinId, callerRange.data(), ULONG(callerRange.size()),
                      bufferSize ? buffer.data() : nullptr, bufferSize);
    r.status = i.status;
    r.dataSize = i.dataSize;
    if (NT_SUCCESS(i.status)) {
        buffer.resize(std::min<size_t>(i.dataSize, bufferSize));
        r.data = std::move(buffer);
    }
    return r;
}

NTSTATUS CaptureFilter::createPin(ULONG pinId, const std::vector<uint8_t>& format,
                                  const KSPIN_MEDIUM* medium, CapturePin* pin) {
    if (filter_ == nullptr) return STATUS_INVALID_DEVICE_STATE;
    // FormatSize can only be read once the header is known to fit, and it may not claim more bytes
    // than the caller gave.
    if (format.size() < sizeof(KSDATAFORMAT)) return STATUS_INVALID_PARAMETER;
    // The request carries exactly the caller's bytes.
    std::vector<uint8_t> request(format);
    auto* f = reinterpret_cast<KSDATAFORMAT*>(request.data());
    if (f->FormatSize > request.size()) return STATUS_INVALID_PARAMETER;
    PKSPIN handle = nullptr;
    NTSTATUS status = ks::createPin(filter_, pinId, f, medium, &handle);
    if (NT_SUCCESS(status) && pin != nullptr) {
        // The pin's previous handle is closed only now, so a failed creation leaves it open.
        pin->close();
        pin->pin_ = handle;
    }
    return status;
}

NTSTATUS CaptureFilter::close() {
    if (filter_ == nullptr) return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    if (ks::filterIsOpen(filter_)) status = ks::closeFilter(filter_);
    filter_ = nullptr;
    return status;
}

}  // namespace vqxhost
