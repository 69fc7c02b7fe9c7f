/*
 * Supplies transport-stream bytes as an endless stream that can be read in pieces of any length,
 * across packet borders. GeneratedTs computes its packets from the stream position and stores no
 * data, while RecordedTs loops over a read-only buffer that several players may share, each at its
 * own position. Skipping moves a source on as if the bytes had been read.
 */
#include <board/ts_source.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vqx {

// Works for any source by reading into a scratch buffer and discarding the result; RecordedTs
// replaces it with plain arithmetic.
void TsSource::skip(size_t length) {
    uint8_t scratch[4 * kTsPacketSize];
    while (length > 0) {
        const size_t n = std::min(length, sizeof scratch);
        read(scratch, n);
        length -= n;
    }
}

// ---------------------------------------------------------------- generated

GeneratedTs::GeneratedTs(uint16_t pid, uint8_t tag, uint32_t firstSequence)
    : pid_(pid & 0x1FFF), tag_(tag), first_(firstSequence) {
    template_[0] = kTsSync;
    // The 13-bit PID is split over two bytes: 0x1234 gives 0x12 and 0x34. The mask in the
    // initialiser keeps the flag bits above it zero.
    template_[1] = uint8_t(pid_ >> 8);
    template_[2] = uint8_t(pid_);
    template_[3] = 0x10;
    template_[8] = tag_;
    for (size_t i = 9; i < kTsPacketSize; ++i) template_[i] = uint8_t(i);
}

void GeneratedTs::packet(uint64_t number, uint8_t* out) const {
    std::memcpy(out, template_, kTsPacketSize);
    // The sequence number wraps at 32 bits. Its low four bits serve as the continuity counter,
    // which stays continuous over that wrap because 2^32 is a multiple of 16.
    const uint32_t s = uint32_t(first_ + number);
    out[3] = uint8_t(0x10 | (s & 0xF));
    out[4] = uint8_t(s >> 24);
    out[5] = uint8_t(s >> 16);
    out[6] = uint8_t(s >> 8);
    out[7] = uint8_t(s);
}

void GeneratedTs::read(uint8_t* out, size_t length) {
    while (length > 0) {
        const uint64_t number = position_ / kTsPacketSize;
        const size_t offset = size_t(position_ % kTsPacketSize);
        if (offset == 0 && length >= kTsPacketSize) {
            packet(number, out);
            out += kTsPacketSize;
            length -= kTsPacketSize;
            position_ += kTsPacketSize;
            continue;
        }
        // A partial packet is built whole and the wanted part copied: at position 200 this is
        // packet 1 from offset 12, at most 176 bytes.
        uint8_t p[kTsPacketSize];
        packet(number, p);
        const size_t n = std::min(length, kTsPacketSize - offset);
        std::memcpy(out, p + offset, n);
        out += n;
        length -= n;
        position_ += n;
    }
}

// ---------------------------------------------------------------- recorded

RecordedTs::RecordedTs(std::vector<uint8_t> bytes)
    : RecordedTs(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

RecordedTs::RecordedTs(std::shared_ptr<const std::vector<uint8_t>> bytes)
    : bytes_(std::move(bytes)) {
    // An empty buffer would keep read() looping forever and make skip() divide by zero.
    if (bytes_->empty()) throw std::invalid_argument("an empty transport-stream recording");
}

std::shared_ptr<RecordedTs> RecordedTs::fromFile(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::shared_ptr<RecordedTs> {
        if (error) *error = path + ": " + why;
        return nullptr;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot be opened");
    // In one read: recordings run to tens of megabytes.
    in.seekg(0, std::ios::end);
    // tellg() gives -1 on failure, which must be caught before the size is cast to an unsigned
    // type.
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0) return fail("read error");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return fail("read error");
    if (bytes.empty()) return fail("empty");
    if (bytes.size() % kTsPacketSize != 0)
        return fail("not a whole number of 188-byte packets (" + std::to_string(bytes.size()) +
                    " bytes)");
    for (size_t at = 0; at < bytes.size(); at += kTsPacketSize)
        if (bytes[at] != kTsSync) return fail("no sync byte at offset " + std::to_string(at));
    return std::shared_ptr<RecordedTs>(new RecordedTs(std::move(bytes)));
}

std::shared_ptr<RecordedTs> RecordedTs::replay() const {
    // The new player shares the bytes without copying them but keeps its own position.
    return std::shared_ptr<RecordedTs>(new RecordedTs(bytes_));
}

void RecordedTs::read(uint8_t* out, size_t length) {
    const std::vector<uint8_t>& b = *bytes_;
    played_ += length;
    while (length > 0) {
        // at_ stays below the buffer size, so n is at least 1 and the loop advances.
        const size_t n = std::min(length, b.size() - at_);
        std::memcpy(out, b.data() + at_, n);
        out += n;
        length -= n;
        at_ += n;
        if (at_ == b.size()) at_ = 0;
    }
}

void RecordedTs::skip(size_t length) {
    played_ += length;
    // With 376 bytes, position 300 and a skip of 200, the new position is 500 % 376 = 124.
    at_ = size_t((at_ + length) % bytes_->size());
}

}  // namespace vqx
