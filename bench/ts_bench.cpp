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
#include <ctime>
#include <memory>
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
        board.lockForTest(kChannel);  // streams without a tune
        sys.loadDriver(&DriverEntry);
        kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction::standard(), board);
        d = static_cast<Device*>(dev.ksDevice()->Context);
        // The device start creates the capture factories.
        if (!NT_SUCCESS(sys.start(dev))) return;
        std::vector<kstub::ks::FactoryInfo> found = vqxhost::captureFilters(sys);
        if (found.size() <= kChannel || !NT_SUCCESS(filter.open(found[kChannel]))) return;
        auto format = filter.intersect(
            TS_CAPTURE_OUTPUT_PIN, found[kChannel].pins.at(TS_CAPTURE_OUTPUT_PIN).dataRanges.at(0),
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

// ---------------------------------------------------------------- bounds
//
// The longest DPC run is bounded at 100 us of real time. Two figures hold
// it: a DPC with seven blocks to catch up on (it was held back while seven
// blocks finished: the most the slice keeps), from memory that is not in
// the processor's caches, and the worst run of all eight channels at
// DVB-C2's highest rate as it was observed. Each reports its worst run as
// measured (not the shortest of repeats) beside the median.
constexpr double kBoundUs = 100.0;

// How many runs took longer than the bound.
double overBound(const std::vector<double>& v) {
    return double(std::count_if(v.begin(), v.end(), [](double us) { return us >= kBoundUs; }));
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

// Evicts the caches: a buffer well beyond any last-level cache, written
// and read once.
struct Evictor {
    std::vector<uint8_t> scratch = std::vector<uint8_t>(128u << 20);
    uint64_t sum = 0;
    void run() {
        for (size_t i = 0; i < scratch.size(); i += 64) scratch[i] = uint8_t(scratch[i] + 1);
        for (size_t i = 0; i < scratch.size(); i += 64) sum += scratch[i];
        benchmark::DoNotOptimize(sum);
    }
};

// Channel 0's DPC with the caches evicted before each run and the run
// timed on its own.
struct ColdDpc {
    static inline PKDEFERRED_ROUTINE original = nullptr;
    static inline Evictor* evictor = nullptr;
    static inline double lastUs = 0;
    static inline uint64_t runs = 0;
    static inline double lastThreadUs = 0;
    static double threadNowUs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
    }
    static void routine(PKDPC dpc, PVOID context, PVOID a1, PVOID a2) {
        if (evictor != nullptr) evictor->run();
        const double threadStart = threadNowUs();
        const Clock::time_point start = Clock::now();
        original(dpc, context, a1, a2);
        lastUs = usBetween(start, Clock::now());
        lastThreadUs = threadNowUs() - threadStart;
        ++runs;
    }
};

// Storage for copies that meet the same cache sets and the same page
// offsets as the driver's: a pointer into it with the address of `like`
// modulo a page.
struct Mirror {
    static constexpr uintptr_t kPage = 4096;
    std::vector<uint8_t> storage;
    explicit Mirror(size_t bytes) : storage(bytes + kPage) {}
    uint8_t* like(const void* like) {
        const uintptr_t base = uintptr_t(storage.data());
        return storage.data() + ((uintptr_t(like) - base) & (kPage - 1));
    }
};

// Each iteration holds channel 0's DPC back while seven blocks finish, then
// times the run that appends all seven and delivers a frame; six ordinary
// blocks after it drain the ring again. Beside it, memcpy of the same bytes
// from evicted caches, to and from the same ring positions and page offsets
// (the frame into a buffer at the application buffer's offset). With
// ring_phase 1 the empty ring starts where each block lands 16 bytes past
// its source modulo a page, as on a pool that puts large blocks on pages.
void BM_TsDpcSevenBlockCatchUp(benchmark::State& state) {
    Capture c(false);
    if (!c.ok) {
        state.SkipWithError("capture setup failed");
        return;
    }
    Evictor evictor;
    KDPC& dpc = c.d->_ts_dpc[kChannel];
    TSRingBuffer* ring = c.d->_ring[kChannel];
    if (state.range(0) != 0) {
        const uintptr_t apart = uintptr_t(ring->data()) - uintptr_t(c.slice());
        ring->read = ring->write = ULONG((16 - apart) & (Mirror::kPage - 1));
    }
    ColdDpc::original = dpc.DeferredRoutine;
    dpc.DeferredRoutine = &ColdDpc::routine;
    c.pin.postFrames(8);
    c.pin.setState(KSSTATE_RUN);
    kstub::Machine& machine = c.sys.machine();
    machine.sleep(kBlockTicks / 2);  // half way through a block from here on
    Mirror refRing(TS_RING_SIZE), refFrame(kFrame);
    std::vector<double> runs, threadRuns, copies, clockCosts;
    uint64_t delivered = c.completed();
    for (auto _ : state) {
        const ULONG held = Device::ringFill(c.d, ring);
        const ULONG write = ring->write, read = ring->read;
        const uint64_t before = ColdDpc::runs;
        machine.delayDpcsUntil(machine.now() + 7 * kBlockTicks);
        ColdDpc::evictor = &evictor;
        machine.sleep(7 * kBlockTicks + kBlockTicks / 4);
        ColdDpc::evictor = nullptr;
        const uint64_t now = c.completed();
        const ULONG expected = held + 7 * kBlock - (now != delivered ? kFrame : 0);
        if (ColdDpc::runs != before + 1 || now != delivered + 1 ||
            Device::ringFill(c.d, ring) != expected) {
            state.SkipWithError("not one DPC run with seven blocks and a frame");
            break;
        }
        const double us = ColdDpc::lastUs;
        const unsigned writing = c.board.tsDma(kChannel).index;
        const std::vector<vqxhost::Frame> frames = c.pin.collect();
        if (frames.size() != 1 || frames[0].bytes.size() != kFrame) {
            state.SkipWithError("the frame did not come back");
            break;
        }

        // The same copies by memcpy: seven blocks in, a frame out.
        uint8_t* to = refRing.like(ring->data());
        uint8_t* frame = refFrame.like(frames[0].bytes.data());
        evictor.run();
        const Clock::time_point start = Clock::now();
        ULONG at = write;
        for (unsigned k = 7; k > 0; --k) {
            const uint8_t* block = c.slice() + ((writing + 8 - k) % 8) * kBlock;
            const ULONG first = std::min<ULONG>(kBlock, TS_RING_SIZE - at);
            memcpy(to + at, block, first);
            memcpy(to, block + first, kBlock - first);
            at = (at + kBlock) % TS_RING_SIZE;
        }
        const ULONG first = std::min<ULONG>(kFrame, TS_RING_SIZE - read);
        memcpy(frame, to + read, first);
        memcpy(frame + first, to, kFrame - first);
        benchmark::DoNotOptimize(frame);
        const double copied = usBetween(start, Clock::now());

        // What the thread-time reading itself costs from evicted caches: the
        // same clock calls around nothing (two system calls' worth of cold
        // kernel code are inside the span).
        evictor.run();
        const double clockStart = ColdDpc::threadNowUs();
        const Clock::time_point emptyStart = Clock::now();
        const Clock::time_point emptyEnd = Clock::now();
        const double clockUs = ColdDpc::threadNowUs() - clockStart;
        benchmark::DoNotOptimize(emptyEnd - emptyStart);

        state.SetIterationTime(us / 1e6);
        runs.push_back(us);
        threadRuns.push_back(ColdDpc::lastThreadUs);
        copies.push_back(copied);
        clockCosts.push_back(clockUs);
        c.pin.postFrames(1);
        delivered = now;
        machine.sleep(6 * kBlockTicks - kBlockTicks / 4);
        const uint64_t back = c.completed();
        c.pin.collect();
        c.pin.postFrames(back - delivered);
        delivered = back;
    }
    dpc.DeferredRoutine = ColdDpc::original;
    if (runs.empty()) return;
    state.counters["median_us"] = percentile(runs, 0.5);
    state.counters["worst_us"] = percentile(runs, 1.0);
    state.counters["thread_worst_us"] = percentile(threadRuns, 1.0);
    state.counters["thread_median_us"] = percentile(threadRuns, 0.5);
    state.counters["thread_clock_median_us"] = percentile(clockCosts, 0.5);
    state.counters["thread_clock_worst_us"] = percentile(clockCosts, 1.0);
    state.counters["memcpy_median_us"] = percentile(copies, 0.5);
    state.counters["memcpy_worst_us"] = percentile(copies, 1.0);
    state.counters["ratio"] = percentile(runs, 0.5) / percentile(copies, 0.5);
    state.counters["bound_us"] = kBoundUs;
    state.counters["within_bound"] = percentile(runs, 1.0) < kBoundUs;
    state.counters["runs_over_bound"] = overBound(runs);
    state.SetBytesProcessed(int64_t(state.iterations()) * (7 * kBlock + kFrame));
}
BENCHMARK(BM_TsDpcSevenBlockCatchUp)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("ring_phase")
    ->UseManualTime()
    ->Iterations(60);

// The stand-in's part of such a run on its own, from evicted caches: the
// channel's spin lock, the control register read through the simulated
// board, the leading edge taken and advanced by a frame (its bytes not
// written), the lock released; each step timed, and the whole. The
// seven-block run's time less this is the driver's.
void BM_TsDpcPlatformCallsCold(benchmark::State& state) {
    Capture c(false);
    if (!c.ok) {
        state.SkipWithError("capture setup failed");
        return;
    }
    Evictor evictor;
    PKSPIN pin = c.pin.handle();
    PKSPIN_LOCK lock = &c.d->_ts_spin_lock[kChannel];
    const char* names[] = {"lock_us", "register_us", "leading_edge_us", "advance_us", "unlock_us"};
    std::vector<double> runs, steps[5];
    for (auto _ : state) {
        c.pin.postFrames(1);
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        evictor.run();
        Clock::time_point t[6];
        t[0] = Clock::now();
        KeAcquireSpinLockAtDpcLevel(lock);
        t[1] = Clock::now();
        ULONG control = 0;
        c.d->readRegisterBuffer(TS_DMA_BASE(kChannel) + TS_DMA_CONTROL, 1, &control);
        t[2] = Clock::now();
        PKSSTREAM_POINTER pointer =
            KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        t[3] = Clock::now();
        if (pointer != NULL)
            KsStreamPointerAdvanceOffsetsAndUnlock(pointer, 0, pointer->OffsetOut.Count, FALSE);
        t[4] = Clock::now();
        KeReleaseSpinLockFromDpcLevel(lock);
        t[5] = Clock::now();
        KeLowerIrql(irql);
        benchmark::DoNotOptimize(control);
        if (pointer == NULL || c.pin.collect().size() != 1) {
            state.SkipWithError("no frame to advance");
            break;
        }
        const double us = usBetween(t[0], t[5]);
        state.SetIterationTime(us / 1e6);
        runs.push_back(us);
        for (int k = 0; k < 5; ++k) steps[k].push_back(usBetween(t[k], t[k + 1]));
    }
    if (runs.empty()) return;
    state.counters["median_us"] = percentile(runs, 0.5);
    state.counters["worst_us"] = percentile(runs, 1.0);
    for (int k = 0; k < 5; ++k) state.counters[names[k]] = percentile(steps[k], 0.5);
}
BENCHMARK(BM_TsDpcPlatformCallsCold)->UseManualTime()->Iterations(60);

// All eight channels at 83.1 Mbit/s, four frames posted on each and the
// application coming round every 2 ms, ten seconds of virtual time per
// iteration: every DPC run timed, the worst as observed.
void BM_TsEightChannelsWorstDpc(benchmark::State& state) {
    LONG level = DebugLevel;
    DebugLevel = -1;
    vqx::BoardConfig config;
    for (auto& ts : config.ts) ts.bitRate = 83100000;
    vqx::Board board(config);
    board.enableBusLog(false);
    for (unsigned n = 0; n < vqx::Board::kChannels; ++n) board.lockForTest(n);  // no tune
    kstub::System sys;
    sys.loadDriver(&DriverEntry);
    kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction::standard(), board);
    Device* d = static_cast<Device*>(dev.ksDevice()->Context);
    vqxhost::CaptureFilter filters[8];
    vqxhost::CapturePin pins[8];
    bool ok = NT_SUCCESS(sys.start(dev));
    std::vector<kstub::ks::FactoryInfo> found = vqxhost::captureFilters(sys);
    ok = ok && found.size() == 8;
    for (unsigned n = 0; ok && n < 8; ++n) {
        ok = NT_SUCCESS(filters[n].open(found[n]));
        auto format = filters[n].intersect(TS_CAPTURE_OUTPUT_PIN,
                                           found[n].pins.at(TS_CAPTURE_OUTPUT_PIN).dataRanges.at(0),
                                           sizeof(KSDATARANGE));
        ok = ok && NT_SUCCESS(format.status) &&
             NT_SUCCESS(
                 filters[n].createPin(TS_CAPTURE_OUTPUT_PIN, format.data, nullptr, &pins[n])) &&
             NT_SUCCESS(pins[n].setState(KSSTATE_PAUSE)) && NT_SUCCESS(pins[n].postFrames(4)) &&
             NT_SUCCESS(pins[n].setState(KSSTATE_RUN));
    }
    if (!ok) {
        state.SkipWithError("capture setup failed");
    } else {
        kstub::Machine& machine = sys.machine();
        auto clock = std::make_unique<tstest::DpcClock>(d, true);
        clock->reserve(size_t(state.max_iterations) * 2200);
        for (auto _ : state) {
            const kstub::Ticks end = machine.now() + 10 * kstub::kTicksPerSecond;
            const Clock::time_point start = Clock::now();
            while (machine.now() < end) {
                machine.sleep(2 * kstub::kTicksPerMs);
                for (unsigned n = 0; n < 8; ++n) pins[n].postFrames(pins[n].collect().size());
            }
            state.SetIterationTime(usBetween(start, Clock::now()) / 1e6);
        }
        std::vector<double> all, cpu;
        for (unsigned n = 0; n < 8; ++n) {
            for (float us : clock->runs(n)) all.push_back(us);
            for (float us : clock->threadRuns(n)) cpu.push_back(us);
        }
        clock.reset();
        // The same runs in this thread's processor time: what is left when
        // the time the host gave to other processes is taken out.
        state.counters["thread_worst_us"] = percentile(cpu, 1.0);
        state.counters["thread_median_us"] = percentile(cpu, 0.5);
        state.counters["dpc_runs"] = double(all.size());
        state.counters["median_us"] = percentile(all, 0.5);
        state.counters["p999_us"] = percentile(all, 0.999);
        state.counters["worst_us"] = percentile(all, 1.0);
        state.counters["bound_us"] = kBoundUs;
        state.counters["within_bound"] = percentile(all, 1.0) < kBoundUs;
        state.counters["runs_over_bound"] = overBound(all);
        state.counters["thread_runs_over_bound"] = overBound(cpu);
    }
    for (unsigned n = 0; n < 8; ++n) {
        filters[n].close();
        pins[n].close();
    }
    d->unInit();
    DebugLevel = level;
}
BENCHMARK(BM_TsEightChannelsWorstDpc)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
