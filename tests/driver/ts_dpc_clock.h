// Real time spent in the transport-stream DPCs of one device: each
// channel's DPC object gets a wrapper as its deferred routine, which runs
// the driver's routine between two reads of a steady clock (nothing else
// in between, so the measurement does not disturb what it measures) and
// keeps the time of every run, in order, per channel. Asked to, it also
// keeps the processor time the calling thread spent in each run, which
// leaves out the time the host gave to other processes.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

#include "core/device.h"

namespace tstest {

class DpcClock {
public:
    // After the hardware start (which initialises the DPC objects); one
    // clock at a time, on the thread that runs the DPCs.
    explicit DpcClock(Device* device, bool threadTime = false)
        : device_(device), threadTime_(threadTime) {
        for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) {
            original_[n] = device->_ts_dpc[n].DeferredRoutine;
            device->_ts_dpc[n].DeferredRoutine = &DpcClock::timed;
        }
        active_.store(this);
    }
    ~DpcClock() {
        for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n)
            device_->_ts_dpc[n].DeferredRoutine = original_[n];
        active_.store(nullptr);
    }
    DpcClock(const DpcClock&) = delete;
    DpcClock& operator=(const DpcClock&) = delete;

    // Microseconds of each run of channel n's DPC.
    const std::vector<float>& runs(unsigned n) const { return runs_[n]; }
    // Microseconds of this thread's processor time in each run (threadTime).
    const std::vector<float>& threadRuns(unsigned n) const { return threadRuns_[n]; }
    void reserve(size_t perChannel) {
        for (auto& r : runs_) r.reserve(perChannel);
        if (threadTime_)
            for (auto& r : threadRuns_) r.reserve(perChannel);
    }

private:
    using Clock = std::chrono::steady_clock;

    static void timed(PKDPC dpc, PVOID context, PVOID a1, PVOID a2) {
        DpcClock* self = active_.load();
        const unsigned n = unsigned(dpc - self->device_->_ts_dpc);
        timespec cpuStart{}, cpuEnd{};
        if (self->threadTime_) clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
        const Clock::time_point start = Clock::now();
        self->original_[n](dpc, context, a1, a2);
        const Clock::time_point end = Clock::now();
        if (self->threadTime_) {
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
            self->threadRuns_[n].push_back(float(double(cpuEnd.tv_sec - cpuStart.tv_sec) * 1e6 +
                                                 double(cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e3));
        }
        self->runs_[n].push_back(std::chrono::duration<float, std::micro>(end - start).count());
    }

    static inline std::atomic<DpcClock*> active_{nullptr};
    Device* device_;
    PKDEFERRED_ROUTINE original_[TS_CHANNEL_COUNT];
    bool threadTime_;
    std::vector<float> runs_[TS_CHANNEL_COUNT];
    std::vector<float> threadRuns_[TS_CHANNEL_COUNT];
};

}  // namespace tstest
