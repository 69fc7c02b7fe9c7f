// The eight transport-stream DMA engines. Each completed block is one
// bus-master write and one device event; the block's bytes are taken from
// the channel's source at that moment. Timing follows ts_dma.h.
#include <board/board.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vqx {
namespace {

using Wide = unsigned __int128;

// Ticks for `bits` to arrive at `rate` bits per second, rounded up: a block
// is never complete before its last bit is in.
kstub::Ticks ticksFor(Wide bits, uint64_t rate) {
    // The 128-bit product cannot overflow for real block sizes. Adding rate - 1 rounds up: a
    // product of 10 at rate 3 gives 12 / 3 = 4, not 3. The rate must not be zero, which
    // tsDmaRetime() checks before calling.
    return kstub::Ticks((bits * kstub::kTicksPerSecond + rate - 1) / rate);
}

}  // namespace

// Values are just stored here. A running engine works from the copies tsDmaStart() took, so a
// write during a run counts from the next start.
void TsDmaChannel::write(uint32_t reg, uint32_t value) {
    switch (reg) {
        case reg::TS_DMA_REGION_SIZE:
            regionSize = value;
            break;
        case reg::TS_DMA_ADDRESS_HIGH:
            addressHigh = value;
            break;
        case reg::TS_DMA_ADDRESS_LOW:
            addressLow = value;
            break;
        case reg::TS_DMA_BLOCK_SIZE:
            blockSize = value;
            break;
    }
}

void Board::tsDmaInit() {
    for (unsigned n = 0; n < reg::kTsChannels; ++n) {
        TsDmaChannel& c = tsDma_[n];
        const TsChannelConfig& cfg = config_.ts[n];
        // The channel's own generator is kept even when a recording replaces it, because
        // setChannelSource() falls back to it when given null.
        c.ownSource = std::make_shared<GeneratedTs>(cfg.pid, uint8_t(n));
        c.source = c.ownSource;
        c.bitRate = cfg.bitRate;
        if (!cfg.file.empty()) {
            std::string error;
            c.source = RecordedTs::fromFile(cfg.file, &error);
            if (!c.source)
                throw std::runtime_error("TS channel " + std::to_string(n) + ": " + error);
        }
    }
}

void Board::tsDmaWrite(unsigned n, uint32_t reg, uint32_t value) {
    if (reg != reg::TS_DMA_CONTROL) {
        tsDma_[n].write(reg, value);
        return;
    }
    if (value & 1)
        tsDmaStart(n);
    else
        tsDmaStop(n);
}

void Board::tsDmaStart(unsigned n) {
    TsDmaChannel& c = tsDma_[n];
    // Starting a running engine changes nothing: neither the registers nor the block index are
    // taken anew.
    if (c.running) return;
    // Division drops a partial block at the end: region 0x1000 with block 0x600 gives 2 blocks. A
    // block size of zero counts as no blocks and is reported below instead of dividing by zero.
    const unsigned blocks = c.blockSize ? c.regionSize / c.blockSize : 0;
    if (blocks == 0 || blocks > TsDmaChannel::kMaxBlocks) {
        char msg[128];
        std::snprintf(msg, sizeof msg,
                      "board: TS DMA 0x%x started with block size 0x%x and region size 0x%x",
                      reg::TS_DMA_BASE(n), c.blockSize, c.regionSize);
        report(msg);
        return;
    }
    // Address, block size and count are frozen for the whole run, so the staging buffer and the
    // wrap of the index stay consistent with each other.
    c.runAddress = c.busAddress();
    c.runBlockSize = c.blockSize;
    c.runBlocks = blocks;
    c.staging.resize(c.blockSize);
    c.running = true;
    // The region may now hold fewer blocks than before, hence the modulo: a kept index of 5 with 4
    // blocks resumes at 1.
    c.index = config_.tsIndexAtStop == TsIndexAtStop::Resume ? c.index % blocks : 0;
    c.anchorTime = now();
    c.anchorBits = 0;
    c.done = 0;
    tsDmaRetime(n);
}

void Board::tsDmaStop(unsigned n) {
    TsDmaChannel& c = tsDma_[n];
    tsDmaCancel(n);
    c.running = false;
    if (config_.tsIndexAtStop == TsIndexAtStop::Restart) c.index = 0;
}

void Board::tsDmaCancel(unsigned n) {
    TsDmaChannel& c = tsDma_[n];
    // Raising the generation makes a callback that can no longer be cancelled harmless, since
    // tsDmaComplete() drops one whose number is out of date.
    ++c.generation;
    if (c.timer && port_) port_->cancel(c.timer);
    c.timer = 0;
}

void Board::tsDmaSchedule(unsigned n, kstub::Ticks at) {
    tsDmaCancel(n);
    if (!port_) return;
    TsDmaChannel& c = tsDma_[n];
    // The callback holds its own copy of alive_ and looks at it before touching the board, which
    // may be gone by then. The generation is captured after tsDmaCancel() raised it, so this timer
    // is the current one.
    c.timer = port_->schedule(at, [this, alive = alive_, n, g = c.generation] {
        if (*alive) tsDmaComplete(n, g);
    });
}

// The next completion from the pacing state: a burst at once, else when the
// rest of the block in progress has arrived.
void Board::tsDmaRetime(unsigned n) {
    TsDmaChannel& c = tsDma_[n];
    if (!c.running) return;
    if (c.burst > 0) {
        tsDmaSchedule(n, now());
        return;
    }
    // Counts from the anchor, not from the last completion, so rounding does not add up from block
    // to block. With 1000-byte blocks, done 2 and anchorBits 3000, the next block is due 3 * 8000
    // - 3000 = 21000 bits after anchorTime. Zero means the block had fully arrived at the anchor;
    // a rate of zero leaves no timer at all.
    const Wide needed = Wide(c.done + 1) * (uint64_t(c.runBlockSize) * 8) - c.anchorBits;
    if (needed == 0)
        tsDmaSchedule(n, c.anchorTime);
    else if (c.rate() == 0)
        tsDmaCancel(n);
    else
        tsDmaSchedule(n, c.anchorTime + ticksFor(needed, c.rate()));
}

void Board::tsDmaComplete(unsigned n, uint64_t generation) {
    TsDmaChannel& c = tsDma_[n];
    if (!c.running || generation != c.generation) return;
    // This timer has fired, so its handle is forgotten before tsDmaCancel() could try to cancel
    // it.
    c.timer = 0;
    if (gone_) {
        c.running = false;
        return;
    }
    if (c.burst > 0) {
        // The request is cleared before the blocks are written, so a failed write drops the rest
        // of the burst.
        const unsigned count = c.burst;
        c.burst = 0;
        for (unsigned i = 0; i < count; ++i)
            if (!tsDmaWriteBlock(n)) return;
        // Normal pacing starts over after a burst: the next block needs its full time from now,
        // and a part that had arrived before is not counted.
        c.anchorTime = now();
        c.anchorBits = 0;
        c.done = 0;
    } else {
        if (!tsDmaWriteBlock(n)) return;
        ++c.done;
    }
    tsDmaRetime(n);
}

bool Board::tsDmaWriteBlock(unsigned n) {
    TsDmaChannel& c = tsDma_[n];
    // The lost bytes are dropped just before the read, so the gap falls at the start of this
    // block.
    if (c.pendingSkip > 0) {
        c.source->skip(size_t(c.pendingSkip));
        c.pendingSkip = 0;
    }
    c.source->read(c.staging.data(), c.runBlockSize);
    const uint64_t at = c.runAddress + uint64_t(c.index) * c.runBlockSize;
    if (!port_->dmaWrite(at, c.staging.data(), c.runBlockSize)) {
        // The platform reports the failed write; the engine halts.
        tsDmaCancel(n);
        c.running = false;
        return false;
    }
    // Count and index move on before the status is raised, so whatever raiseStatus() sets off
    // finds them up to date.
    ++c.blocksWritten;
    c.index = (c.index + 1) % c.runBlocks;
    if (reg::int_enable::Enable::test(regs_[reg::TS_INT_ENABLE(n) / 4])) {
        const unsigned bit = reg::int_status::tsBit(n);
        // A bit still set means the previous block's event was not acknowledged. Blocks completed
        // with the interrupt disabled are not counted here.
        if (status_ & (1u << bit)) ++c.blocksUnacknowledged;
        raiseStatus(bit);
    }
    return true;
}

// ---------------------------------------------------------------- front-end side

void Board::setChannelSource(unsigned channel, std::shared_ptr<TsSource> source) {
    TsDmaChannel& c = tsDma_.at(channel);
    // Timing is untouched; the new source supplies the next block written.
    c.source = source ? std::move(source) : c.ownSource;
}

void Board::setBitRate(unsigned channel, uint64_t bitsPerSecond) {
    tsDeliver(channel, tsDma_.at(channel).carrier, bitsPerSecond);
}

void Board::lockForTest(unsigned channel) {
    tsDeliver(channel, true, tsDma_.at(channel).bitRate);
}

// The front end's lock: the multiplex's stream at its rate, or nothing.
void Board::frontEndLock(unsigned channel, int multiplex) {
    TsDmaChannel& c = tsDma_.at(channel);
    const Multiplex* m = environment_.multiplex(multiplex);
    if (!m) {
        tsDeliver(channel, false, c.bitRate);
        return;
    }
    // One stream is kept per channel and multiplex, so tuning back continues where it was left.
    // When the recording fails to load, the generated stream takes its place in the map, so the
    // file is not tried or reported again.
    std::shared_ptr<TsSource>& stream = muxStreams_[{channel, multiplex}];
    if (!stream && !m->tsFile.empty()) {
        std::string error;
        stream = RecordedTs::fromFile(m->tsFile, &error);
        if (!stream) report("board: multiplex " + m->name + ": " + error);
    }
    if (!stream) stream = std::make_shared<GeneratedTs>(m->pid, uint8_t(channel));
    // Set before tsDeliver(), which may schedule the next completion.
    c.source = stream;
    tsDeliver(channel, true, m->bitRate);
}

void Board::tsDeliver(unsigned channel, bool carrier, uint64_t bitsPerSecond) {
    TsDmaChannel& c = tsDma_.at(channel);
    const uint64_t rate = carrier ? bitsPerSecond : 0;
    if (rate == c.rate()) {  // no re-anchoring, no rounding drift
        c.carrier = carrier;
        c.bitRate = bitsPerSecond;
        return;
    }
    if (c.running && c.burst == 0) {
        // What has arrived of the block in progress, at the old rate.
        const uint64_t block = uint64_t(c.runBlockSize) * 8;
        // With 8000-bit blocks, done 2 and 20000 bits arrived since the anchor, 20000 - 16000 =
        // 4000 bits belong to the block in progress and become the new anchorBits. The comparison
        // keeps the unsigned subtraction from wrapping, and the cap at one block covers a
        // completion that is due but has not run yet.
        Wide bits = c.anchorBits;
        if (c.rate() > 0) bits += Wide(now() - c.anchorTime) * c.rate() / kstub::kTicksPerSecond;
        const Wide before = Wide(c.done) * block;
        bits = bits > before ? bits - before : 0;
        c.anchorTime = now();
        c.anchorBits = uint64_t(std::min<Wide>(bits, block));
        c.done = 0;
    }
    c.carrier = carrier;
    c.bitRate = bitsPerSecond;
    tsDmaRetime(channel);
}

void Board::burstTsBlocks(unsigned channel, unsigned blocks) {
    TsDmaChannel& c = tsDma_.at(channel);
    if (blocks == 0) return;
    // Replaces a burst still waiting rather than adding to it. On a stopped channel it waits for
    // tsDmaStart(), whose retiming then finds it.
    c.burst = blocks;
    tsDmaRetime(channel);
}

void Board::overrunTs(unsigned channel, unsigned packets) {
    // Adds up over several calls until the next block is written.
    tsDma_.at(channel).pendingSkip += uint64_t(packets) * kTsPacketSize;
}

}  // namespace vqx
