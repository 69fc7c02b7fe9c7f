// Every platform call of the hardware start, and of the capture side's
// factories, filter and pins, failed in turn: each ends in an error status
// or a start that still works, and the stop and removal leave nothing held.
#include <cstdio>

#include "support/fault_sweep.h"
#include "ts_support.h"

namespace {

using tstest::CaptureChannel;
using tstest::CaptureRig;

// The stop and the removal the way the platform runs them today: the
// driver's stop work, then the removal.
void tearDown(drvtest::Rig& rig) {
    rig.d->unInit();
    rig.sys.remove(*rig.dev);
    rig.d = nullptr;
}

TEST(FaultSweep, HardwareStart) {
    const faultsweep::Result r = faultsweep::sweepEveryCall([](faultsweep::Run& run) {
        drvtest::Rig rig;
        run.arm(rig.sys);
        NTSTATUS status = rig.start();
        run.disarm(rig.sys, status);
        if (NT_SUCCESS(status)) {
            // A start that succeeded with a failed call still reaches the board.
            UCHAR type = 0;
            EXPECT_EQ(Device::IICReadLocked(rig.d, 0x4000, 0xA0, 0x94, &type, 1), STATUS_SUCCESS);
            EXPECT_EQ(type, 1);
        }
        tearDown(rig);
        run.finish(rig.sys);
    });
    EXPECT_GT(r.calls, 0);
    printf("hardware start: %s\n", r.summary().c_str());
}

// The capture start, a channel's filter and both its pins; a success
// must stream.
void captureScenario(faultsweep::Run& run) {
    CaptureRig rig(vqx::BoardConfig(), kstub::PciFunction::standard(6, 2, 9));
    CaptureChannel ch;
    vqxhost::CapturePin input;
    run.arm(rig.sys);
    NTSTATUS status = rig.startCapture();
    if (NT_SUCCESS(status) && rig.factories().size() != 8) {
        ADD_FAILURE() << "call " << run.k() << ": the start succeeded with "
                      << rig.factories().size() << " capture filters registered";
        status = STATUS_UNSUCCESSFUL;
    }
    // A failed cache update leaves a factory whose pins an application
    // cannot learn: it takes the next channel.
    unsigned n = 1;
    while (NT_SUCCESS(status) && n < 7 && !rig.factories().at(n).cached) ++n;
    if (NT_SUCCESS(status)) status = rig.open(n, &ch);
    if (NT_SUCCESS(status)) {
        const KSPIN_MEDIUM medium = rig.factories().at(n).pins.at(0).mediums.at(0);
        status = ch.filter.createPin(0, tstest::inputRangeBytes(), &medium, &input);
    }
    run.disarm(rig.sys, status);
    if (NT_SUCCESS(status)) {
        // Whatever failed on the way, the channel streams.
        EXPECT_EQ(ch.run(1), STATUS_SUCCESS);
        rig.runBlocks(2.5);
        EXPECT_EQ(ch.completed(), 1u);
    }
    ch.close();
    input.close();
    tearDown(rig);
    EXPECT_EQ(kstub::ks::liveFilters(rig.sys), 0);
    EXPECT_EQ(kstub::ks::liveFactories(rig.sys), 0);
    run.finish(rig.sys);
}

TEST(FaultSweep, CaptureStartFilterAndPins) {
    const faultsweep::Result r = faultsweep::sweepEveryCall(captureScenario);
    EXPECT_GT(r.calls, 0);
    printf("capture start, filter and pins: %s\n", r.summary().c_str());
}

// The same with calls failing at random once the hardware start's first
// ten have passed.
TEST(FaultSweep, CaptureStartWithRandomFailures) {
    std::vector<uint64_t> seeds;
    for (uint64_t seed = 1; seed <= 24; ++seed) seeds.push_back(seed);
    const int failed = faultsweep::runSeeded(seeds, 0.05, 10, captureScenario);
    EXPECT_GT(failed, 0);
    printf("capture start with random failures: %zu seeds, %d calls failed\n", seeds.size(),
           failed);
}

}  // namespace
