/*
 * Checks a captured transport stream as it arrives in pieces of any length. feed() cuts the bytes
 * into packets, holding an unfinished one until the next call, and each packet is first compared
 * with the expected stream and then checked for its sync byte and counter. The expected stream is
 * a reference recording, or the board's numbered packets when none is set. A packet that fits
 * nowhere ends the comparison for good, while the other counts go on.
 */
#include <host/app_ts.h>

#include <algorithm>
#include <cstring>

namespace vqxhost::app {

namespace {

constexpr uint16_t kNullPid = 0x1FFF;

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A packet of the board's numbered stream: payload only, its counter the
// low bits of the sequence number in bytes 4-7, bytes 9 on their offsets.
bool numbered(const uint8_t* p) {
    if ((p[3] & 0xF0) != 0x10 || (p[3] & 0x0F) != (p[7] & 0x0F)) return false;
    for (size_t i = 9; i < kPacket; ++i)
        if (p[i] != i) return false;
    return true;
}

}  // namespace

void TsAnalyser::setReference(std::vector<uint8_t> recording) {
    reference_ = std::move(recording);
    // Only whole packets count; a recording shorter than one packet leaves the numbered stream
    // expected. Set it before the first feed(), since a position already found is not reset.
    referencePackets_ = reference_.size() / kPacket;
}

void TsAnalyser::feed(const uint8_t* data, size_t length) {
    summary_.bytes += length;
    if (partialLength_ > 0) {
        size_t take = std::min(length, kPacket - partialLength_);
        memcpy(partial_ + partialLength_, data, take);
        partialLength_ += take;
        data += take;
        length -= take;
        if (partialLength_ < kPacket) return;
        packet(partial_);
        partialLength_ = 0;
    }
    for (; length >= kPacket; data += kPacket, length -= kPacket) packet(data);
    memcpy(partial_, data, length);
    partialLength_ = length;
}

void TsAnalyser::packet(const uint8_t* p) {
    ++summary_.packets;
    // Runs ahead of the sync check, so a packet with a bad sync byte still takes part in the
    // comparison.
    follow(p);
    if (p[0] != 0x47) {
        ++summary_.syncErrors;
        return;
    }
    const uint16_t pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
    ++summary_.pids[pid];
    if (pid == kNullPid) return;
    const unsigned control = (p[3] >> 4) & 3;
    const uint8_t counter = p[3] & 0x0F;
    const bool discontinuity = (control & 2) && p[4] > 0 && (p[5] & 0x80);
    auto last = lastCounter_.find(pid);
    if (last != lastCounter_.end() && !discontinuity) {
        // The counter wraps from 15 to 0. With 5 last seen, 6 is in order; 5, 5, 6 passes as one
        // duplicate, and a third 5 is an error.
        bool& repeated = repeated_[pid];
        if (!(control & 1)) {
            // No payload: the counter stays.
            if (counter != last->second) ++summary_.continuityErrors;
        } else if (counter == ((last->second + 1) & 0x0F)) {
            repeated = false;
        } else if (counter == last->second && !repeated) {
            repeated = true;  // one duplicate is allowed
        } else {
            ++summary_.continuityErrors;
            repeated = false;
        }
    }
    lastCounter_[pid] = counter;
}

bool TsAnalyser::atReference(uint64_t index, const uint8_t* p) const {
    return memcmp(reference_.data() + (index % referencePackets_) * kPacket, p, kPacket) == 0;
}

void TsAnalyser::follow(const uint8_t* p) {
    if (!following_) return;
    if (referencePackets_ == 0) {
        if (!numbered(p)) {
            following_ = false;
            return;
        }
        const uint32_t sequence = be32(p + 4);
        if (started_) {
            // The subtraction wraps at 32 bits: expecting 0xFFFFFFFE and getting 2 is a gap of 4.
            const uint32_t gap = sequence - uint32_t(next_);
            if (gap >= 0x80000000u) {
                following_ = false;  // went backwards
                return;
            }
            // Rounded up, so a gap of a single packet counts as one lost block.
            dropped_ += (uint64_t(gap) + kPacketsPerBlock - 1) / kPacketsPerBlock;
        }
        next_ = uint32_t(sequence + 1);
        started_ = true;
        return;
    }
    if (!started_) {
        // Where in the recording the capture begins: every place its first
        // packets fit, until one is left (a recording may repeat a packet).
        std::vector<uint64_t> fit;
        if (!searched_) {
            for (uint64_t i = 0; i < referencePackets_; ++i)
                if (atReference(i, p)) fit.push_back(i + 1);
            searched_ = true;
        } else {
            for (uint64_t at : candidates_)
                if (atReference(at, p)) fit.push_back(at + 1);
        }
        // Each candidate is the position after the match. While several remain none is settled,
        // and losses are not counted until one is.
        candidates_ = std::move(fit);
        if (candidates_.empty()) following_ = false;
        if (candidates_.size() == 1) {
            next_ = candidates_[0] % referencePackets_;
            started_ = true;
        }
        return;
    }
    // Where the recording goes on after whole blocks lost.
    const uint64_t loops = referencePackets_ / kPacketsPerBlock + 1;
    // The smallest number of lost blocks that fits is taken, starting from none.
    for (uint64_t k = 0; k <= loops; ++k) {
        if (atReference(next_ + k * kPacketsPerBlock, p)) {
            dropped_ += k;
            next_ = (next_ + k * kPacketsPerBlock + 1) % referencePackets_;
            return;
        }
    }
    following_ = false;
}

TsSummary TsAnalyser::summary() const {
    TsSummary s = summary_;
    if (following_) s.blocksDropped = dropped_;
    return s;
}

}  // namespace vqxhost::app
