// Real cost of the stand-in's primitives, so later work can budget the
// simulation: one register access through the mapping to the board, and
// one timed-out 20 ms wait (virtual time, no real sleeping).
#include <benchmark/benchmark.h>
#include <board/board.h>
#include <kstub/system.h>

namespace {

// Puts the board on the simulated bus and maps a 64 KiB register window for the benchmark's
// lifetime. No driver is loaded, so the register loops time only the mapping and the board behind
// it.
struct Rig {
    kstub::System sys;
    vqx::Board board;
    volatile ULONG* regs = nullptr;
    Rig() {
        sys.addDevice(kstub::PciFunction::standard(), board);
        PHYSICAL_ADDRESS pa;
        pa.QuadPart = 0xF7E00000;
        regs = static_cast<volatile ULONG*>(MmMapIoSpace(pa, 0x10000, MmNonCached));
    }
    ~Rig() { MmUnmapIoSpace(const_cast<ULONG*>(regs), 0x10000); }
};

void BM_RegisterRead(benchmark::State& state) {
    Rig r;
    r.board.enableBusLog(state.range(0) != 0);
    for (auto _ : state) {
        // The pointer steps in ULONGs, so the byte offset 0xC008 is divided by 4.
        benchmark::DoNotOptimize(READ_REGISTER_ULONG(r.regs + 0xC008 / 4));
        // Keeps the log from growing without limit when logging is on; the size check and the
        // occasional clear count in the measured time.
        if (r.board.busLog().size() > 100000) r.board.clearBusLog();
    }
}
BENCHMARK(BM_RegisterRead)->Arg(0)->Arg(1)->ArgName("buslog");

void BM_RegisterWrite(benchmark::State& state) {
    Rig r;
    r.board.enableBusLog(state.range(0) != 0);
    ULONG v = 0;
    for (auto _ : state) {
        WRITE_REGISTER_ULONG(r.regs + 0xC008 / 4, ++v);
        if (r.board.busLog().size() > 100000) r.board.clearBusLog();
    }
}
BENCHMARK(BM_RegisterWrite)->Arg(0)->Arg(1)->ArgName("buslog");

void BM_TimedOutWait20ms(benchmark::State& state) {
    kstub::System sys;
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    LARGE_INTEGER t;
    // Negative means relative, in 100 ns units: 200000 * 100 ns = 20 ms. Nothing sets the event,
    // so the wait can end only by timeout.
    t.QuadPart = -200000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t));
    }
    state.counters["virtual_ms_per_wait"] =
        double(sys.machine().now()) / 10000.0 / double(state.iterations());
}
BENCHMARK(BM_TimedOutWait20ms);

}  // namespace
