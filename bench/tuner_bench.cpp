// Real cost of the tuner control's long operations, each beside the virtual
// time it covers: the power-up of a board's eight channels, and a DVB-T
// commit that fails and tries DVB-T2 (about 9.6 s of virtual time with
// nothing on the air). Both must cost well under a second; the worst
// iteration is reported beside the mean.
#include <benchmark/benchmark.h>
#include <board/board.h>
#include <kstub/system.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/debug.h"
#include "core/device.h"
#include "core/driver.h"
#include "tuner/bdatuner.h"

namespace {

// Nothing on the air: every lock attempt runs to its time-out.
vqx::BoardConfig nothingOnAir() {
    vqx::BoardConfig config;
    config.environment = vqx::RadioEnvironment();
    return config;
}

struct Board {
    vqx::Board board{nothingOnAir()};
    kstub::System sys;
    Device* d = nullptr;
    BDATuner* tuners[8] = {};
    explicit Board(ULONG tunerType) {
        sys.loadDriver(&DriverEntry);
        kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction::standard(), board);
        d = static_cast<Device*>(dev.ksDevice()->Context);
        InitializeHW(d, dev.translatedResources());
        board.enableBusLog(false);
        for (ULONG ch = 1; ch <= 8; ++ch) {
            tuners[ch - 1] = new BDATuner(d, nullptr, ch, tunerType);
            tuners[ch - 1]->createTunerDemodObj(0);
        }
    }
    ~Board() {
        for (BDATuner* t : tuners) delete t;
        d->unInit();
    }
};

using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, double virtualMs, double worstMs) {
    state.counters["virtual_ms"] = virtualMs / double(state.iterations());
    state.counters["worst_real_ms"] = worstMs;
    // Virtual time covered per unit of real time (the mean).
    state.counters["virtual_per_real"] =
        benchmark::Counter(virtualMs / 1000.0, benchmark::Counter::kIsRate);
}

void BM_TunerEightChannelPowerUp(benchmark::State& state) {
    LONG level = DebugLevel;
    DebugLevel = -1;
    double virtualMs = 0, worstMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto b = std::make_unique<Board>(ULONG(state.range(0)));
        state.ResumeTiming();
        const kstub::Ticks start = b->sys.machine().now();
        const Clock::time_point t0 = Clock::now();
        for (BDATuner* t : b->tuners) t->powerUpThread();
        worstMs =
            std::max(worstMs, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        virtualMs += double(b->sys.machine().now() - start) / kstub::kTicksPerMs;
        state.PauseTiming();
        b.reset();
        state.ResumeTiming();
    }
    report(state, virtualMs, worstMs);
    DebugLevel = level;
}
BENCHMARK(BM_TunerEightChannelPowerUp)
    ->ArgName("tuner_type")
    ->Arg(TUNER_TYPE_DVBT)
    ->Arg(TUNER_TYPE_DVBC2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TunerFailedDvbtThenDvbt2Commit(benchmark::State& state) {
    LONG level = DebugLevel;
    DebugLevel = -1;
    Board b(TUNER_TYPE_DVBT);
    b.tuners[0]->powerUpThread();
    CTunerDemodType* demod = b.tuners[0]->getTunerDemod();
    demod->setFrequency(474000);
    demod->apiSetBandwidth(8);
    double virtualMs = 0, worstMs = 0;
    for (auto _ : state) {
        const kstub::Ticks start = b.sys.machine().now();
        const Clock::time_point t0 = Clock::now();
        ULONG ok = 0;
        demod->commitChanges(&ok);
        worstMs =
            std::max(worstMs, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        virtualMs += double(b.sys.machine().now() - start) / kstub::kTicksPerMs;
        b.sys.log().clear();
    }
    report(state, virtualMs, worstMs);
    DebugLevel = level;
}
BENCHMARK(BM_TunerFailedDvbtThenDvbt2Commit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
