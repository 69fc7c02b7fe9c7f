// Helpers of the transport-stream tests: a board started with its capture
// factories by the Plug and Play start, a channel opened and
// connected like an application does it, and a checker of the board's
// generated stream.
#pragma once

#include <host/capture.h>
#include <kstub/streaming.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/tsinputpin.h"
#include "core/tsoutputpin.h"
#include "driver_support.h"

namespace tstest {

constexpr uint32_t kPacket = 188;
constexpr uint32_t kBlock = 48128;  // 256 packets
constexpr uint32_t kFrame = 96256;  // 512 packets, two blocks
constexpr uint32_t kPacketsPerBlock = 256;
constexpr uint32_t kPacketsPerFrame = 512;
// One block every 10 ms at the board's default 38502400 bit/s.
constexpr kstub::Ticks kBlockTicks = 100000;
constexpr uint32_t kTagKVTN = 0x4E54564B;

// TS channel n's register block, interrupt enable and INT_STATUS bit.
constexpr uint32_t kTsBase[8] = {0x8000, 0x9000, 0xA000, 0xB000, 0x8800, 0x9800, 0xA800, 0xB800};
constexpr uint32_t tsIntEnable(unsigned n) {
    return 0xC018 + 4 * n;
}

// The Plug and Play start: the driver's start creates the capture factories
// (each on the board's own descriptor, FREEONSTOP, cache data written).
inline NTSTATUS startWithCaptureFactories(kstub::System& sys, kstub::BusDevice& dev) {
    return sys.start(dev);
}

// The capture factories one device registered, in channel order.
inline std::vector<kstub::ks::FactoryInfo> captureFactoriesOf(kstub::System& sys,
                                                              kstub::BusDevice& dev) {
    std::vector<kstub::ks::FactoryInfo> out;
    for (auto& f : vqxhost::captureFilters(sys))
        if (f.device == &dev) out.push_back(f);
    return out;
}

// A capture filter opened from its registration, with its output pin
// connected in the format the pin's intersection offers.
struct CaptureChannel {
    vqxhost::CaptureFilter filter;
    vqxhost::CapturePin output;

    NTSTATUS open(const kstub::ks::FactoryInfo& entry) {
        NTSTATUS status = filter.open(entry);
        if (!NT_SUCCESS(status)) return status;
        const std::vector<uint8_t>& range = entry.pins.at(TS_CAPTURE_OUTPUT_PIN).dataRanges.at(0);
        auto format = filter.intersect(TS_CAPTURE_OUTPUT_PIN, range, sizeof(KSDATARANGE));
        if (!NT_SUCCESS(format.status)) return format.status;
        return filter.createPin(TS_CAPTURE_OUTPUT_PIN, format.data, nullptr, &output);
    }
    // PAUSE, `frames` frames posted, RUN.
    NTSTATUS run(size_t frames) {
        NTSTATUS status = output.setState(KSSTATE_PAUSE);
        if (NT_SUCCESS(status) && frames > 0) status = output.postFrames(frames);
        if (NT_SUCCESS(status)) status = output.setState(KSSTATE_RUN);
        return status;
    }
    size_t completed() { return size_t(kstub::ks::pinStats(output.handle()).completed); }
    // The filter first: it closes its pins (CapturePin::close on an open pin
    // takes its frames after the close, which the platform reports).
    NTSTATUS close() {
        NTSTATUS status = filter.close();
        output.close();
        return status;
    }
};

// A board with the driver loaded and the capture factories registered. The
// channels stream without being tuned: each delivers its configured stream
// as if its front end were locked.
struct CaptureRig : drvtest::Rig {
    explicit CaptureRig(const vqx::BoardConfig& config = vqx::BoardConfig(),
                        const kstub::PciFunction& function = kstub::PciFunction::standard(),
                        kstub::Options options = kstub::Options())
        : Rig(config, function, options) {
        for (unsigned n = 0; n < vqx::Board::kChannels; ++n) board.lockForTest(n);
    }
    NTSTATUS startCapture() { return startWithCaptureFactories(sys, *dev); }
    std::vector<kstub::ks::FactoryInfo> factories() { return captureFactoriesOf(sys, *dev); }
    NTSTATUS open(unsigned n, CaptureChannel* channel) { return channel->open(factories().at(n)); }
    // Lets `blocks` block times of virtual time pass (a half block is a
    // safe distance from the moment a block completes).
    void runBlocks(double blocks) { sys.machine().sleep(kstub::Ticks(blocks * kBlockTicks)); }
};

// A GUID from its registry form, "6BB81CCA-0312-4CBE-AAE0-31A21DFA8271".
inline GUID guidOf(const std::string& text) {
    auto hex = [&](size_t at, size_t digits) {
        return std::stoull(text.substr(at, digits), nullptr, 16);
    };
    GUID g{};
    g.Data1 = ULONG(hex(0, 8));
    g.Data2 = USHORT(hex(9, 4));
    g.Data3 = USHORT(hex(14, 4));
    for (size_t i = 0; i < 2; ++i) g.Data4[i] = UCHAR(hex(19 + 2 * i, 2));
    for (size_t i = 0; i < 6; ++i) g.Data4[2 + i] = UCHAR(hex(24 + 2 * i, 2));
    return g;
}

// Little-endian fields of a data range, as an application reads them.
inline void put32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(value >> (8 * i));
}
inline void putGuid(std::vector<uint8_t>& v, size_t at, const GUID& g) {
    memcpy(v.data() + at, &g, sizeof g);
}
// The input pin's 88-byte range: the transport range and its transport
// information (188-byte packets, 96256-byte frames).
inline std::vector<uint8_t> inputRangeBytes() {
    std::vector<uint8_t> v(88, 0);
    put32(v, 0, 88);
    putGuid(v, 16, KSDATAFORMAT_TYPE_STREAM);
    putGuid(v, 32, KSDATAFORMAT_TYPE_MPEG2_TRANSPORT);
    putGuid(v, 48, KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT);
    put32(v, 64, 188);
    put32(v, 68, 96256);
    return v;
}
// The output pin's 64-byte range: samples of 96256 bytes.
inline std::vector<uint8_t> outputRangeBytes() {
    std::vector<uint8_t> v(64, 0);
    put32(v, 0, 64);
    put32(v, 8, 96256);
    putGuid(v, 16, KSDATAFORMAT_TYPE_STREAM);
    putGuid(v, 32, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT);
    putGuid(v, 48, KSDATAFORMAT_SPECIFIER_NONE);
    return v;
}

inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Follows the board's generated stream of one channel packet by packet:
// every packet must be the next one (sequence number, continuity counter,
// PID, tag and filler exact).
class PacketChecker {
public:
    PacketChecker(uint16_t pid, uint8_t tag, uint32_t first = 0)
        : pid_(pid), tag_(tag), next_(first) {}

    ::testing::AssertionResult take(const std::vector<uint8_t>& bytes) {
        if (bytes.size() % kPacket != 0)
            return ::testing::AssertionFailure() << bytes.size() << " bytes: not whole packets";
        for (size_t at = 0; at < bytes.size(); at += kPacket) {
            ::testing::AssertionResult r = packet(bytes.data() + at);
            if (!r) return r << " (byte " << at << " of the frame)";
            ++next_;
        }
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult take(const std::vector<vqxhost::Frame>& frames) {
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].status != STATUS_SUCCESS || frames[i].bytesUsed != kFrame)
                return ::testing::AssertionFailure()
                       << "frame " << i << ": status 0x" << std::hex << frames[i].status << std::dec
                       << ", " << frames[i].bytesUsed << " bytes";
            ::testing::AssertionResult r = take(frames[i].bytes);
            if (!r) return r << " in frame " << i;
        }
        return ::testing::AssertionSuccess();
    }
    // The stream is expected to go on `packets` packets later.
    void skip(uint32_t packets) { next_ += packets; }
    uint32_t next() const { return next_; }

private:
    ::testing::AssertionResult packet(const uint8_t* p) const {
        uint32_t seq = be32(p + 4);
        if (p[0] != 0x47 || p[1] != (pid_ >> 8) || p[2] != (pid_ & 0xFF) || p[8] != tag_)
            return ::testing::AssertionFailure()
                   << "packet " << next_ << ": header " << std::hex << int(p[0]) << " " << int(p[1])
                   << " " << int(p[2]) << " tag " << int(p[8]);
        if (seq != next_)
            return ::testing::AssertionFailure()
                   << "packet " << next_ << " expected, sequence " << seq << " found";
        if (p[3] != (0x10 | (seq & 0xF)))
            return ::testing::AssertionFailure() << "continuity counter of packet " << seq;
        for (unsigned i = 9; i < kPacket; ++i)
            if (p[i] != i) return ::testing::AssertionFailure() << "filler of packet " << seq;
        return ::testing::AssertionSuccess();
    }

    uint16_t pid_;
    uint8_t tag_;
    uint32_t next_;
};

// The board's generated stream of TS channel n: PID 0x100 + n, tag n.
inline PacketChecker streamOf(unsigned n, uint32_t first = 0) {
    return PacketChecker(uint16_t(0x100 + n), uint8_t(n), first);
}

}  // namespace tstest
