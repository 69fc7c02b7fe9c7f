// Real cost of the transport-stream path, beside a plain memcpy of the same
// bytes measured in the same iterations: per block, the ISR and the DPC
// (which copies the block into the ring and, every second block, a frame
// out of it into the application's buffer); and one frame delivery on its
// own. The "ratio" counter is the path's time over the memcpy's.
#include <benchmark/benchmark.h>
#include <board/board.h>
#include <host/capture.h>
#include <kstub/streaming.h>
#include <kstub/system.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "../tests/driver/ts_dpc_clock.h"
#include "core/debug.h"
#include "core/device.h"
#include "core/driver.h"
#include "core/tsinputpin.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr ULONG kBlock = 48128;
constexpr ULONG kFrame = 96256;
constexpr kstub::Ticks kBlockTicks = 100000;  // 10 ms at the board's default rate
constexpr unsigned kChannel = 0;

double usBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// The ISR between two reads of a steady clock.
double isrUs = 0;
BOOLEAN timedIsr(PKINTERRUPT interrupt, PVOID context) {
    const Clock::time_point start = Clock::now();
    BOOLEAN claimed = Device::isr(interrupt, context);
    isrUs += usBetween(start, Clock::now());
    return claimed;
}

// A started board with channel 0's capture filter open and its output pin
// connected, the traces off.
struct Capture {
    LONG level = DebugLevel;
    vqx::Board board;
    kstub::System sys;
    Device* d = nullptr;
    vqxhost::CaptureFilter filter;
    vqxhost::CapturePin pin;
    bool ok = false;

    explicit Capture(bool busLog) {
        DebugLevel = -1;
        board.enableBusLog(busLog);
        sys.loadDriver(&DriverEntry);
        kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction::standard(), board);
        d = static_cast<Device*>(dev.ksDevice()->Context);
        // What the device start will do for the capture side.
        if (!NT_SUCCESS(sys.start(dev)) || !NT_SUCCESS(InitializeHW(d, dev.translatedResources())))
            return;
        d->_board_id = getBoardId(dev.pdo());
        if (!NT_SUCCESS(d->createCaptureFilterFactory(kChannel))) return;
        d->_started = TRUE;
        std::vector<kstub::ks::FactoryInfo> found = vqxhost::captureFilters(sys);
        if (found.empty() || !NT_SUCCESS(filter.open(found[0]))) return;
        auto format = filter.intersect(TS_CAPTURE_OUTPUT_PIN,
                                       found[0].pins.at(TS_CAPTURE_OUTPUT_PIN).dataRanges.at(0),
                                       sizeof(KSDATARANGE));
        ok = NT_SUCCESS(format.status) &&
             NT_SUCCESS(filter.createPin(TS_CAPTURE_OUTPUT_PIN, format.data, nullptr, &pin)) &&
             NT_SUCCESS(pin.setState(KSSTATE_PAUSE));
    }
    ~Capture() {
        filter.close();
        pin.close();
        d->unInit();
        DebugLevel = level;
    }
    const UCHAR* slice() const {
        return static_cast<const UCHAR*>(d->_common_buffer_virtual) + TS_SLICE_OFFSET(kChannel);
    }
    uint64_t completed() { return kstub::ks::pinStats(pin.handle()).completed; }
};

// Where the memcpy reference copies to: a ring of the driver's size and
// application buffers that rotate like posted frames do.
struct Reference {
    std::vector<uint8_t> ring = std::vector<uint8_t>(TS_RING_SIZE);
    std::vector<std::vector<uint8_t>> frames =
        std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(kFrame));
    size_t write = 0, read = 0, next = 0;

    // As the ring does it: in two pieces at the end.
    void in(const uint8_t* block) {
        const size_t first = std::min<size_t>(kBlock, ring.size() - write);
        memcpy(ring.data() + write, block, first);
        memcpy(ring.data(), block + first, kBlock - first);
        write = (write + kBlock) % ring.size();
    }
    void out() {
        outOf(ring.data(), ring.size(), read);
        read = (read + kFrame) % ring.size();
    }
    // A frame from another ring's bytes.
    void outOf(const uint8_t* data, size_t size, size_t at) {
        uint8_t* to = frames[next++ % frames.size()].data();
        const size_t first = std::min<size_t>(kFrame, size - at);
        memcpy(to, data + at, first);
        memcpy(to + first, data, kFrame - first);
        benchmark::DoNotOptimize(to);
    }
};

// One block per iteration: the board completes it, the ISR queues the
// DPC, the DPC appends it to the ring and every second time delivers a
// frame. Timed: the ISR and the DPC. Beside it: the same copies by memcpy.
void BM_TsBlockIsrAndDpc(benchmark::State& state) {
    Capture c(state.range(0) != 0);
    if (!c.ok) {
        state.SkipWithError("capture setup failed");
        return;
    }
    IoDisconnectInterrupt(c.d->_interrupt_object);
    IoConnectInterrupt(&c.d->_interrupt_object, timedIsr, c.d, NULL, c.d->_interrupt_vector,
                       c.d->_interrupt_irql, c.d->_interrupt_irql, c.d->_interrupt_mode, TRUE,
                       c.d->_interrupt_affinity, FALSE);
    tstest::DpcClock dpcs(c.d);
    c.pin.postFrames(4);
    c.pin.setState(KSSTATE_RUN);
    kstub::Machine& machine = c.sys.machine();
    machine.sleep(kBlockTicks / 2);  // between two block completions from here on
    Reference ref;
    double pathUs = 0, copyUs = 0;
    uint64_t delivered = c.completed();
    for (auto _ : state) {
        isrUs = 0;
        const size_t runs = dpcs.runs(kChannel).size();
        machine.sleep(kBlockTicks);
        if (dpcs.runs(kChannel).size() != runs + 1) {
            state.SkipWithError("not one DPC run per block");
            break;
        }
        const double us = isrUs + dpcs.runs(kChannel).back();

        // The block just finished sits before the one being written.
        const unsigned block = (c.board.tsDma(kChannel).index + 7) % 8;
        const uint64_t now = c.completed();
        const Clock::time_point start = Clock::now();
        ref.in(c.slice() + block * kBlock);
        if (now != delivered) ref.out();
        const double copied = usBetween(start, Clock::now());

        state.SetIterationTime(us / 1e6);
        pathUs += us;
        copyUs += copied;
        if (now != delivered) {
            c.pin.collect();
            c.pin.postFrames(now - delivered);
            delivered = now;
        }
    }
    const double n = double(state.iterations());
    state.counters["path_us_per_block"] = pathUs / n;
    state.counters["memcpy_us_per_block"] = copyUs / n;
    state.counters["ratio"] = copyUs > 0 ? pathUs / copyUs : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kBlock);
}
BENCHMARK(BM_TsBlockIsrAndDpc)->Arg(0)->Arg(1)->ArgName("buslog")->UseManualTime();

// One frame from a ring that holds it into a posted buffer, as the DPC
// does it (under the channel's spin lock); the channel's DMA stays off.
void BM_TsFrameDelivery(benchmark::State& state) {
    Capture c(false);
    if (!c.ok) {
        state.SkipWithError("capture setup failed");
        return;
    }
    TSRingBuffer* ring = c.d->_ring[kChannel];
    PKSPIN pin = c.pin.handle();
    Reference ref;
    double pathUs = 0, copyUs = 0;
    uint64_t delivered = c.completed();
    for (auto _ : state) {
        Device::ringWrite(c.d, ring, c.slice(), kBlock);
        Device::ringWrite(c.d, ring, c.slice() + kBlock, kBlock);
        c.pin.postFrames(1);
        const ULONG from = ring->read;

        KIRQL irql;
        KeAcquireSpinLock(&c.d->_ts_spin_lock[kChannel], &irql);
        const Clock::time_point start = Clock::now();
        Device::deliverTSFrame(c.d, ring, pin);
        const Clock::time_point end = Clock::now();
        KeReleaseSpinLock(&c.d->_ts_spin_lock[kChannel], irql);

        // The same bytes again, by memcpy.
        const Clock::time_point copyStart = Clock::now();
        ref.outOf(ring->data(), ring->size, from);
        const double copied = usBetween(copyStart, Clock::now());

        const double us = usBetween(start, end);
        state.SetIterationTime(us / 1e6);
        pathUs += us;
        copyUs += copied;
        if (c.completed() != ++delivered) {
            state.SkipWithError("the frame was not delivered");
            break;
        }
        c.pin.collect();
    }
    const double n = double(state.iterations());
    state.counters["path_us_per_frame"] = pathUs / n;
    state.counters["memcpy_us_per_frame"] = copyUs / n;
    state.counters["ratio"] = copyUs > 0 ? pathUs / copyUs : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrame);
}
BENCHMARK(BM_TsFrameDelivery)->UseManualTime();

}  // namespace
