// One transport-stream DMA channel: its register block and the state of its
// engine. The engine itself is part of the Board (ts_dma.cpp).
//
// Registers, from TS_DMA_BASE n:
//   +0x0   control   write: bit 0 runs the engine: 1 starts it (a 1 while
//                    running changes nothing), 0 stops it; the other bits
//                    are ignored.
//                    read: bits 0-2 the index of the block being written,
//                    bits 3-31 zero.
//   +0x4   region size, +0x8 address high, +0xC address low, +0x10 block
//          size: kept as written; the engine takes them when it starts.
//
// The engine. A start takes the bus address (high << 32 | low), the block
// size and the number of blocks (region size / block size, whole blocks,
// 1 to 8) and begins with block 0 (or, with TsIndexAtStop::Resume, with the
// block the index shows). A start with a block size of 0, a region
// smaller than one block or of more than 8 blocks is reported and does not
// run. The front end fills the block in progress at the channel's bit rate:
// with no change of rate, the k-th block after the start completes at
//   start + ceil(k * blockSize * 8 * 10^7 / bitRate) ticks,
// without drift. A completed block goes to the host in one bus-master write
// at address + index * blockSize; then the index moves on (to 0 after the
// last block), and then INT_STATUS bit 4+n is raised if TS_INT_ENABLE n
// reads 1. So a read of the control register after the interrupt shows the
// block after the one just finished. A block's bytes are taken from the
// channel's source when it completes. A bus write that fails, or a board
// that is gone, halts the engine (it reads as stopped, the index stays).
// A written block stays in place until the engine comes round to it again,
// eight blocks later, however late software reads it.
//
// Stop. The block in progress is abandoned: none of its bytes are written,
// no bit is raised, and the source keeps the bytes it would have carried,
// so the stream goes on without a gap at the next start. What the index
// does is the board's TsIndexAtStop (config.h): by default it returns to 0
// at the stop, so a read after the stop shows the block where the next
// start begins; it may instead stay at the stop and go back to 0 at the
// start, or stay and let the start go on from it.
//
// Bit rate 0, or a front end without lock, means nothing is delivered: the
// engine keeps running and the block in progress waits. A change of rate applies from the moment
// it is made, to what is left of the block in progress.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <kstub/hardware.h>

#include <board/registers.h>
#include <board/ts_source.h>

namespace vqx {

struct TsDmaChannel {
    static constexpr unsigned kMaxBlocks = 8;  // the index is three bits

    // Registers as written.
    uint32_t regionSize = 0;
    uint32_t addressHigh = 0;
    uint32_t addressLow = 0;
    uint32_t blockSize = 0;

    uint64_t busAddress() const { return (uint64_t(addressHigh) << 32) | addressLow; }

    // Inline: it is read in every TS DPC, within the board's register path.
    uint32_t read(uint32_t reg) const {
        switch (reg) {
            case reg::TS_DMA_CONTROL:
                return index & 7;
            case reg::TS_DMA_REGION_SIZE:
                return regionSize;
            case reg::TS_DMA_ADDRESS_HIGH:
                return addressHigh;
            case reg::TS_DMA_ADDRESS_LOW:
                return addressLow;
            case reg::TS_DMA_BLOCK_SIZE:
                return blockSize;
        }
        return 0;
    }
    void write(uint32_t reg, uint32_t value);  // control: see Board

    // Engine.
    bool running = false;
    unsigned index = 0;  // block being written
    uint64_t bitRate = 0;
    bool carrier = false;  // the front end is locked and delivers
    uint64_t rate() const { return carrier ? bitRate : 0; }
    std::shared_ptr<TsSource> source;        // what the front end delivers
    std::shared_ptr<GeneratedTs> ownSource;  // the channel's generated stream

    // Counters since power-on.
    uint64_t blocksWritten = 0;
    // Blocks completed while the channel's INT_STATUS bit was still set from
    // an earlier block (one interrupt for several blocks).
    uint64_t blocksUnacknowledged = 0;

    // Taken at start.
    uint64_t runAddress = 0;
    uint32_t runBlockSize = 0;
    unsigned runBlocks = 0;

    // Pacing: at anchorTime the block in progress held anchorBits bits;
    // since then `done` blocks completed at the current rate.
    kstub::Ticks anchorTime = 0;
    uint64_t anchorBits = 0;
    uint64_t done = 0;
    uint64_t timer = 0;        // pending completion event, 0 = none
    uint64_t generation = 0;   // bumped at every start, stop and re-timing
    unsigned burst = 0;        // blocks still to complete at once
    uint64_t pendingSkip = 0;  // bytes to lose before the next block
    std::vector<uint8_t> staging;
};

}  // namespace vqx
