// Real cost of the front end on the deterministic machine, each beside a
// reference measured in the same run:
// - a DVB-T lock attempt with no carrier (500 status polls, about 5 s of
//   virtual time), beside the same 500 status commands sent alone: "ratio"
//   is the attempt's time over theirs;
// - the eight channels' power-up and standard switch with the synthetic
//   firmware patch (799 records each, the chips expecting that image),
//   beside one channel's: "ratio" is eight over one.
// Medians and the worst of the repeats are reported; the virtual time each
// run covers is a counter.
#include <benchmark/benchmark.h>
#include <board/board.h>
#include <kstub/system.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "core/debug.h"
#include "core/device.h"
#include "core/driver.h"
#include "../tests/driver/frontend_wiring.h"
#include "silabs/silabs.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr LONG kEmpty = 123250000;  // no carrier there

double secondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

using fewiring::Channel;

// A started board, every pair out of reset, its chips expecting the
// synthetic patch; the traces of the driver core off.
struct Bench {
    LONG level = DebugLevel;
    vqx::Board board;
    kstub::System sys;
    Device* d = nullptr;
    std::array<Channel, vqx::Board::kChannels> channels;
    bool ok = false;

    static vqx::BoardConfig released() {
        vqx::BoardConfig c;
        c.demodResetInitial = 1;
        return c;
    }
    Bench() : board(released()) {
        DebugLevel = -1;
        sys.loadDriver(&DriverEntry);
        kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction::standard(), board);
        d = static_cast<Device*>(dev.ksDevice()->Context);
        if (!NT_SUCCESS(InitializeHW(d, dev.translatedResources()))) return;
        std::ifstream in(VQX_PATCH_SYNTHETIC, std::ios::binary);
        const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
        const auto patch = vqx::Si2183::PatchImage::fromTable(image);
        if (!patch) return;
        for (unsigned c = 0; c < vqx::Board::kChannels; ++c) board.demod(c).setPatchImage(patch);
        ok = true;
    }
    ~Bench() {
        d->unInit();
        DebugLevel = level;
    }
    kstub::Ticks now() { return sys.machine().now(); }
    // Every chip from power-on again, as after the board's reset.
    void powerOn() {
        for (unsigned c = 0; c < vqx::Board::kChannels; ++c) {
            board.demod(c).setReset(true);
            board.demod(c).setReset(false);
            board.tuner(c).powerOn();
        }
        sys.machine().sleep(10 * kstub::kTicksPerMs);
        sys.log().clear();
    }
    bool up(unsigned c) {
        Channel& ch = channels[c];
        ch.configure(c);
        return ch.silabs.SiLabs_API_switch_to_standard(d, ch.fe.get(), SILABS_DVB_T, 0) == 1 &&
               board.demod(c).firmware() == vqx::Si2183::Firmware::Patched;
    }
};

void addMax(benchmark::internal::Benchmark* b) {
    b->Repetitions(7)->ReportAggregatesOnly(true)->UseManualTime()->ComputeStatistics(
        "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

void BM_FailedDvbTLock(benchmark::State& state) {
    Bench bench;
    if (!bench.ok || !bench.up(0)) {
        state.SkipWithError("front end did not start");
        return;
    }
    Channel& a = bench.channels[0];
    Si2183Context* demod = a.fe->Si2183_FE->demod;
    double lockS = 0, refS = 0, virtualS = 0;
    for (auto _ : state) {
        bench.sys.log().clear();
        const kstub::Ticks v0 = bench.now();
        const Clock::time_point t0 = Clock::now();
        const LONG locked = a.silabs.SiLabs_API_Lock_Channel(bench.d, a.fe.get(), SILABS_DVB_T,
                                                             kEmpty, 0, 8000000, -1);
        const Clock::time_point t1 = Clock::now();
        virtualS += double(bench.now() - v0) / kstub::kTicksPerSecond;
        for (int i = 0; i < 500; ++i) a.silabs.Si2183_L1_DD_STATUS(bench.d, demod, 1);
        const Clock::time_point t2 = Clock::now();
        if (locked) state.SkipWithError("locked with no carrier");
        lockS += secondsBetween(t0, t1);
        refS += secondsBetween(t1, t2);
        state.SetIterationTime(secondsBetween(t0, t1));
    }
    state.counters["ratio"] = refS > 0 ? lockS / refS : 0;
    state.counters["virtual_s"] = benchmark::Counter(virtualS, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FailedDvbTLock)->Unit(benchmark::kMillisecond)->Iterations(3)->Apply(addMax);

void BM_EightChannelPowerUpWithPatch(benchmark::State& state) {
    Bench bench;
    if (!bench.ok) {
        state.SkipWithError("board did not start");
        return;
    }
    double eightS = 0, oneS = 0, virtualS = 0;
    for (auto _ : state) {
        bench.powerOn();
        const Clock::time_point r0 = Clock::now();
        const bool oneUp = bench.up(0);
        const Clock::time_point r1 = Clock::now();
        bench.powerOn();
        const kstub::Ticks v0 = bench.now();
        const Clock::time_point t0 = Clock::now();
        bool allUp = true;
        for (unsigned c = 0; c < vqx::Board::kChannels; ++c) allUp = bench.up(c) && allUp;
        const Clock::time_point t1 = Clock::now();
        virtualS += double(bench.now() - v0) / kstub::kTicksPerSecond;
        if (!oneUp || !allUp) state.SkipWithError("a channel did not start with the patch");
        oneS += secondsBetween(r0, r1);
        eightS += secondsBetween(t0, t1);
        state.SetIterationTime(secondsBetween(t0, t1));
    }
    state.counters["ratio"] = oneS > 0 ? eightS / oneS : 0;
    state.counters["virtual_s"] = benchmark::Counter(virtualS, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EightChannelPowerUpWithPatch)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Apply(addMax);

}  // namespace
