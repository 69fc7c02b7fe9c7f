// What a channel's front end hands the transport-stream DMA engine: a byte
// stream of 188-byte packets, taken as the engine fills its blocks.
//
// GeneratedTs makes a stream whose every packet tells where it belongs, so
// that loss, duplication and reordering are exact to detect downstream.
// Packet number s (s = 0, 1, ... from the first packet of the stream, plus
// the first sequence number given) is:
//
//   byte 0       0x47 sync
//   byte 1       PID bits 12-8 (transport error, payload unit start and
//                priority flags all 0)
//   byte 2       PID bits 7-0
//   byte 3       0x10 | (s & 0xF): not scrambled, payload only, continuity
//                counter = low 4 bits of the sequence number
//   bytes 4-7    s, 32 bits, most significant byte first (wraps at 2^32)
//   byte 8       the tag given at construction (the board uses the channel
//                index 0-7)
//   bytes 9-187  each holds its own offset in the packet (0x09 ... 0xBB)
//
// RecordedTs plays bytes recorded from a real transport stream, from a file
// or from memory, and starts again at the beginning after the last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vqx {

constexpr size_t kTsPacketSize = 188;
constexpr uint8_t kTsSync = 0x47;

class TsSource {
public:
    virtual ~TsSource() = default;
    // The next `length` bytes of the stream. Packets run on across calls:
    // a call may start or end inside a packet.
    virtual void read(uint8_t* out, size_t length) = 0;
    // Loses the next `length` bytes (the engine's input overran).
    virtual void skip(size_t length);
};

class GeneratedTs : public TsSource {
public:
    explicit GeneratedTs(uint16_t pid, uint8_t tag = 0, uint32_t firstSequence = 0);

    void read(uint8_t* out, size_t length) override;
    void skip(size_t length) override { position_ += length; }

    uint16_t pid() const { return pid_; }
    // Bytes handed out or skipped so far.
    uint64_t position() const { return position_; }
    // Sequence number of the packet that the next byte belongs to.
    uint32_t nextSequence() const { return uint32_t(first_ + position_ / kTsPacketSize); }

private:
    void packet(uint64_t number, uint8_t* out) const;

    uint16_t pid_;
    uint8_t tag_;
    uint32_t first_;
    uint64_t position_ = 0;
    uint8_t template_[kTsPacketSize];
};

class RecordedTs : public TsSource {
public:
    // Plays `bytes` as they are, looping; an empty recording is refused
    // (std::invalid_argument).
    explicit RecordedTs(std::vector<uint8_t> bytes);
    // A transport-stream file: not empty, a whole number of packets, each
    // starting with the sync byte. nullptr (and *error) when it is not.
    static std::shared_ptr<RecordedTs> fromFile(const std::string& path,
                                                std::string* error = nullptr);

    // Another player of the same bytes, from their beginning.
    std::shared_ptr<RecordedTs> replay() const;

    void read(uint8_t* out, size_t length) override;
    void skip(size_t length) override;

    const std::vector<uint8_t>& bytes() const { return *bytes_; }
    uint64_t position() const { return played_; }  // bytes handed out or skipped, loops included

private:
    explicit RecordedTs(std::shared_ptr<const std::vector<uint8_t>> bytes);

    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    size_t at_ = 0;
    uint64_t played_ = 0;
};

}  // namespace vqx
