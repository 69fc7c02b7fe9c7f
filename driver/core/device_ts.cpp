// Transport-stream DMA: per-channel start and stop, the TS DPCs, the rings
// and the frame delivery into the capture output pins.
//
// The board writes block after block into the eight blocks of a channel's
// slice and shows the index of the block being written in bits 0-2 of the
// channel's control register. The DPC appends the finished blocks to the
// channel's ring and hands one frame (two blocks) to the pin's leading edge.
#include "debug.h"
#include "device.h"
#include "tsoutputpin.h"

namespace {

ULONG blockBeingWritten(ULONG control) {
    return (control & 0xFF) & TS_DMA_BLOCK_INDEX_MASK;
}

// Under the channel's spin lock: the channel's registers may be touched.
BOOLEAN channelUsable(Device* device, ULONG n) {
    return device->_ts_channel[n].usable && device->registersMapped();
}

// Under the channel's spin lock: the channel goes on from the block its
// engine is writing (unless the board has gone).
void followEngine(Device* device, ULONG n) {
    ULONG control = device->readRegister(TS_DMA_BASE(n) + TS_DMA_CONTROL);
    if (control != REGISTER_GONE) {
        device->_ts_channel[n].next_block = UCHAR(blockBeingWritten(control));
    }
}

// Under the channel's spin lock: appends every block from the one the
// channel is at up to (not including) the block being written. A block
// that does not fit is dropped and counted; the drops are traced when they
// begin and, with their number, when the ring takes blocks again. Eight or
// more blocks finished since the last append look like none: the slice
// holds only eight, and the oldest of them is already overwritten. A
// control word of all ones is a board that has gone: no block is known to
// be finished, and nothing is appended.
void appendFinishedBlocks(Device* device, ULONG n, ULONG control) {
    TSChannelSlot& slot = device->_ts_channel[n];
    TSRingBuffer* ring = device->_ring[n];
    if (control == REGISTER_GONE) return;
    if (device->_common_buffer_virtual == NULL || slot.running != 1 || ring == NULL) return;
    const ULONG writing = blockBeingWritten(control);
    const UCHAR* slice =
        static_cast<const UCHAR*>(device->_common_buffer_virtual) + TS_SLICE_OFFSET(n);
    while (slot.next_block != writing) {
        ULONG block = slot.next_block;
        if (Device::ringWrite(device, ring, slice + block * TS_DMA_BLOCK_SIZE, TS_DMA_BLOCK_SIZE)) {
            if (slot.dropping != 0) {
                TRACE_NOTICE("tsDpc%d: ring takes blocks again, %lu dropped", (int)n,
                             slot.dropping);
                slot.dropping = 0;
            }
        } else {
            ++slot.dropped_blocks;
            if (slot.dropping++ == 0) {
                TRACE_NOTICE("tsDpc%d: ring full, block %d dropped (%lu dropped)", (int)n,
                             (int)block, slot.dropped_blocks);
            }
        }
        slot.next_block = UCHAR((block + 1) & TS_DMA_BLOCK_INDEX_MASK);
    }
}

void tsDpc(Device* device, ULONG n) {
    KeAcquireSpinLockAtDpcLevel(&device->_ts_spin_lock[n]);
    // Read under the lock, so that a start or stop in between cannot move
    // the channel's position past what this read shows.
    if (channelUsable(device, n)) {
        ULONG control = 0;
        device->readRegisterBuffer(TS_DMA_BASE(n) + TS_DMA_CONTROL, 1, &control);
        appendFinishedBlocks(device, n, control);
        TSChannelSlot& slot = device->_ts_channel[n];
        if (slot.running == 1 && device->_ring[n] != NULL && slot.pin != NULL) {
            Device::deliverTSFrame(device, device->_ring[n], slot.pin);
        }
    }
    KeReleaseSpinLockFromDpcLevel(&device->_ts_spin_lock[n]);
}

void startTS(ULONG n, Device* device, TSOutputPinBase* pin, ULONG base) {
    ASSERT(base == TS_DMA_BASE(n));
    TSChannelSlot& slot = device->_ts_channel[n];
    KIRQL irql;
    KeAcquireSpinLock(&device->_ts_spin_lock[n], &irql);
    slot.pin = pin->pin();
    slot.running = 1;
    // Registers under the lock: the device stop marks the channel under it
    // before it stops the engines and frees the buffer they write into.
    BOOLEAN touched = channelUsable(device, n);
    ULONG mask = 0;
    if (touched) {
        device->readRegister(base + TS_DMA_CONTROL);
        device->writeRegister(TS_INT_ENABLE(n), INT_ENABLE_ON);
        device->writeRegister(base + TS_DMA_CONTROL, TS_DMA_START);
        // Where the first block goes, read once the engine runs: it may have
        // begun again at block 0, kept its index or resumed from it. The
        // ring is kept.
        followEngine(device, n);
        if (n == 4) mask = device->readRegister(DMA4_MASK);
    }
    KeReleaseSpinLock(&device->_ts_spin_lock[n], irql);

    TRACE_INFO("@@@@@@@@@@startTS%d ", (int)n);
    if (touched && n == 4) TRACE_INFO("@@@@@@@@@@startTS4 DMA4_MASK %x", mask);
}

// A long forward copy whose destination lies 1 to 63 bytes past its source
// modulo 4 KiB runs about fifteen times slower on processors whose string
// moves stall on false store-to-load aliasing (a block in 26 us instead of
// 1.6 us). The ring's data start 16 bytes into the ring and the blocks at
// page offsets that are multiples of 1 KiB: with the ring on a page, one of
// the four ways a ring position and a block can meet is that way, for every
// block after it, and the frame buffers lie wherever the application put
// them. Such copies go in pieces short enough for the copy routine's vector
// loop, which does not stall.
constexpr ULONG_PTR ALIASING_PAGE = 0x1000;
constexpr ULONG_PTR ALIASING_WINDOW = 64;
constexpr ULONG ALIASING_PIECE = 0x800;

void copyBytes(PUCHAR to, const UCHAR* from, ULONG length) {
    const ULONG_PTR distance = (ULONG_PTR(to) - ULONG_PTR(from)) & (ALIASING_PAGE - 1);
    if (distance == 0 || distance >= ALIASING_WINDOW) {
        RtlCopyMemory(to, from, length);
        return;
    }
    for (ULONG done = 0; done < length; done += ALIASING_PIECE) {
        const ULONG piece = length - done < ALIASING_PIECE ? length - done : ALIASING_PIECE;
        RtlCopyMemory(to + done, from + done, piece);
    }
}

}  // namespace

void resyncTSChannel(Device* device, ULONG n) {
    TSChannelSlot& slot = device->_ts_channel[n];
    KIRQL irql;
    KeAcquireSpinLock(&device->_ts_spin_lock[n], &irql);
    if (slot.running == 1 && channelUsable(device, n)) followEngine(device, n);
    KeReleaseSpinLock(&device->_ts_spin_lock[n], irql);
}

void startTS0(Device* device, TSOutputPinBase* pin, ULONG base) {
    startTS(0, device, pin, base);
}
void startTS1(Device* device, TSOutputPinBase* pin, ULONG base) {
    startTS(1, device, pin, base);
}
void startTS2(Device* device, TSOutputPinBase* pin, ULONG base) {
    startTS(2, device, pin, base);
}
void startTS3(Device* device, TSOutputPinBase* pin, ULONG base) {
    startTS(3, device, pin, base);
}
void startTS4(Device* device, TSOutputPinBase* pin, ULONG base) {
    startTS(4, device, pin, base);
}
void startTS5(Device* device, TSOutputPinBase* pin, ULONG base) {
    startTS(5, device, pin, base);
}
void startTS6(Device* device, TSOutputPinBase* pin, ULONG base) {
    startTS(6, device, pin, base);
}
void startTS7(Device* device, TSOutputPinBase* pin, ULONG base) {
    startTS(7, device, pin, base);
}

void stopTS(Device* device, ULONG base) {
    ULONG n = 0;
    while (n < TS_CHANNEL_COUNT && TS_DMA_BASE(n) != base) ++n;
    if (n == TS_CHANNEL_COUNT) {
        ASSERT(n < TS_CHANNEL_COUNT);
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&device->_ts_spin_lock[n], &irql);
    if (channelUsable(device, n)) {
        // Blocks that finished while their DPC had not run yet are taken
        // here, from the index read right before the engine stops (a block
        // finishing between the two is lost: the board does not tell). The
        // blocks stay in the slice; where the next start writes is read
        // then.
        ULONG control = device->readRegister(base + TS_DMA_CONTROL);
        device->writeRegister(TS_INT_ENABLE(n), INT_ENABLE_OFF);
        device->writeRegister(base + TS_DMA_CONTROL, TS_DMA_STOP);
        appendFinishedBlocks(device, n, control);
    }
    device->_ts_channel[n].running = 0;
    KeReleaseSpinLock(&device->_ts_spin_lock[n], irql);

    TRACE_INFO("@@@@@@@@@@@@@@@@stopTS");
}

void Device::tsDpc0(PKDPC, PVOID context, PVOID, PVOID) {
    tsDpc(static_cast<Device*>(context), 0);
}
void Device::tsDpc1(PKDPC, PVOID context, PVOID, PVOID) {
    tsDpc(static_cast<Device*>(context), 1);
}
void Device::tsDpc2(PKDPC, PVOID context, PVOID, PVOID) {
    tsDpc(static_cast<Device*>(context), 2);
}
void Device::tsDpc3(PKDPC, PVOID context, PVOID, PVOID) {
    tsDpc(static_cast<Device*>(context), 3);
}
void Device::tsDpc4(PKDPC, PVOID context, PVOID, PVOID) {
    tsDpc(static_cast<Device*>(context), 4);
}
void Device::tsDpc5(PKDPC, PVOID context, PVOID, PVOID) {
    tsDpc(static_cast<Device*>(context), 5);
}
void Device::tsDpc6(PKDPC, PVOID context, PVOID, PVOID) {
    tsDpc(static_cast<Device*>(context), 6);
}
void Device::tsDpc7(PKDPC, PVOID context, PVOID, PVOID) {
    tsDpc(static_cast<Device*>(context), 7);
}

BOOLEAN Device::ringWrite(Device* device, TSRingBuffer* ring, const UCHAR* source, ULONG length) {
    ULONG room = ring->size - 1 - ringFill(device, ring);
    if (room < length) return FALSE;
    ULONG first = ring->size - ring->write;
    if (length <= first) {
        copyBytes(ring->data() + ring->write, source, length);
    } else {
        copyBytes(ring->data() + ring->write, source, first);
        copyBytes(ring->data(), source + first, length - first);
    }
    ring->write = (ring->write + length) % ring->size;
    return TRUE;
}

ULONG Device::ringFill(Device*, TSRingBuffer* ring) {
    return ring->write >= ring->read ? ring->write - ring->read
                                     : ring->size - ring->read + ring->write;
}

BOOLEAN Device::ringRead(Device* device, TSRingBuffer* ring, PUCHAR destination, ULONG length) {
    if (ringFill(device, ring) < length) return FALSE;
    ULONG first = ring->size - ring->read;
    if (length <= first) {
        copyBytes(destination, ring->data() + ring->read, length);
    } else {
        copyBytes(destination, ring->data() + ring->read, first);
        copyBytes(destination + first, ring->data(), length - first);
    }
    ring->read = (ring->read + length) % ring->size;
    return TRUE;
}

void Device::deliverTSFrame(Device* device, TSRingBuffer* ring, struct _KSPIN* pin) {
    if (ringFill(device, ring) < TS_FRAME_SIZE) return;
    PKSSTREAM_POINTER pointer =
        KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (pointer == NULL) return;
    // The pin's framing makes this a whole frame.
    ULONG count = pointer->OffsetOut.Count;
    ASSERT(count != 0);
    if (ringRead(device, ring, pointer->OffsetOut.Data, count)) {
        KsStreamPointerAdvanceOffsetsAndUnlock(pointer, 0, count, FALSE);
    } else {
        KsStreamPointerUnlock(pointer, FALSE);
    }
}
