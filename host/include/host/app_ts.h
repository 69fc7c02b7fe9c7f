// What an application makes of a captured transport stream: bytes, whole
// packets, the PIDs seen, continuity-counter errors, and the DMA blocks
// (256 packets each) missing from it. Missing blocks are exact where the
// stream is known: the board's numbered test stream (each packet carries
// its sequence number) or a recording the multiplex plays in a loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vqxhost::app {

constexpr size_t kPacket = 188;
constexpr size_t kPacketsPerBlock = 256;

struct TsSummary {
    uint64_t bytes = 0;
    uint64_t packets = 0;               // whole packets
    uint64_t syncErrors = 0;            // packets without the sync byte
    std::map<uint16_t, uint64_t> pids;  // packets per PID
    uint64_t continuityErrors = 0;
    // Blocks the stream lacks; unset when the stream is not one the
    // analyser can follow.
    std::optional<uint64_t> blocksDropped;
};

class TsAnalyser {
public:
    // The recording the multiplex plays in a loop (a whole number of
    // packets); without one the board's numbered stream is recognised.
    void setReference(std::vector<uint8_t> recording);
    // Bytes as captured; packets may run across calls.
    void feed(const uint8_t* data, size_t length);
    TsSummary summary() const;

private:
    void packet(const uint8_t* p);
    void follow(const uint8_t* p);
    bool atReference(uint64_t index, const uint8_t* p) const;

    TsSummary summary_;
    uint8_t partial_[kPacket] = {};
    size_t partialLength_ = 0;
    std::map<uint16_t, uint8_t> lastCounter_;
    std::map<uint16_t, bool> repeated_;  // the last packet was a permitted duplicate

    std::vector<uint8_t> reference_;
    uint64_t referencePackets_ = 0;
    bool following_ = true;  // every packet so far fits the known stream
    bool started_ = false;
    bool searched_ = false;
    std::vector<uint64_t> candidates_;  // where the capture may have begun
    uint64_t next_ = 0;                 // the sequence number or reference packet expected next
    uint64_t dropped_ = 0;
};

}  // namespace vqxhost::app
