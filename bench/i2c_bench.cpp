// Real cost of one I2C chunk through the driver, the stand-in and the board,
// beside the virtual bus time the chunk takes.
#include <benchmark/benchmark.h>
#include <board/board.h>
#include <kstub/system.h>

#include "core/debug.h"
#include "core/device.h"
#include "core/driver.h"

namespace {

struct Started {
    vqx::Board board;
    kstub::System sys;
    Device* d = nullptr;
    Started() {
        sys.loadDriver(&DriverEntry);
        kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction::standard(), board);
        d = static_cast<Device*>(dev.ksDevice()->Context);
        InitializeHW(d, dev.translatedResources());
        board.enableBusLog(false);
    }
    ~Started() { d->unInit(); }
};

// A 4-byte read with a one-byte sub-address: one chunk.
void BM_I2cChunkRead(benchmark::State& state) {
    LONG level = DebugLevel;
    DebugLevel = -1;
    Started s;
    UCHAR buf[4];
    kstub::Ticks start = s.sys.machine().now();
    for (auto _ : state) {
        Device::IICReadLocked(s.d, 0x4000, 0xA0, 0x10, buf, 4);
    }
    state.counters["virtual_us_per_chunk"] =
        double(s.sys.machine().now() - start) / kstub::kTicksPerUs / double(state.iterations());
    DebugLevel = level;
}
BENCHMARK(BM_I2cChunkRead);

// A 6-byte write to a chip that only listens: one chunk.
class Sink : public vqx::I2cDevice {
public:
    bool write(const uint8_t*, size_t) override { return true; }
    bool read(uint8_t* data, size_t n, size_t) override {
        memset(data, 0, n);
        return true;
    }
};

void BM_I2cChunkWrite(benchmark::State& state) {
    LONG level = DebugLevel;
    DebugLevel = -1;
    Started s;
    Sink sink;
    s.board.attachI2c(1, 0x50, &sink);
    UCHAR data[6] = {1, 2, 3, 4, 5, 6};
    kstub::Ticks start = s.sys.machine().now();
    for (auto _ : state) {
        Device::IICWriteLocked(s.d, 0x5000, 0x50, 0, data, 6);
    }
    state.counters["virtual_us_per_chunk"] =
        double(s.sys.machine().now() - start) / kstub::kTicksPerUs / double(state.iterations());
    DebugLevel = level;
}
BENCHMARK(BM_I2cChunkWrite);

}  // namespace
