// A hardware port for board tests: a virtual clock with a timer queue that
// the test runs, the interrupt line level, reports, and host memory for DMA.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <kstub/hardware.h>

namespace vqxtest {

class FakePort : public kstub::HardwarePort {
public:
    kstub::Ticks now() const override { return now_; }
    void setInterruptLine(bool asserted) override {
        line = asserted;
        lineChanges.push_back(asserted);
    }
    uint64_t schedule(kstub::Ticks at, std::function<void()> fn) override {
        const uint64_t id = ++nextId_;
        timers_.emplace(std::make_pair(at < now_ ? now_ : at, id), std::move(fn));
        return id;
    }
    void cancel(uint64_t id) override {
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->first.second == id) {
                timers_.erase(it);
                return;
            }
    }
    bool dmaWrite(uint64_t busAddress, const void* data, size_t length) override {
        for (auto& [base, bytes] : memory) {
            if (busAddress >= base && busAddress + length <= base + bytes.size()) {
                std::memcpy(bytes.data() + (busAddress - base), data, length);
                return true;
            }
        }
        reports.push_back("dma outside memory");
        return false;
    }
    void report(const std::string& message) override { reports.push_back(message); }

    // Moves the clock forward by `ticks`, running every event due on the way.
    void advance(kstub::Ticks ticks) {
        const kstub::Ticks end = now_ + ticks;
        while (!timers_.empty() && timers_.begin()->first.first <= end) {
            auto node = timers_.extract(timers_.begin());
            now_ = node.key().first;
            node.mapped()();
        }
        now_ = end;
    }
    size_t pending() const { return timers_.size(); }

    bool line = false;
    std::vector<bool> lineChanges;
    std::vector<std::string> reports;
    std::map<uint64_t, std::vector<uint8_t>> memory;  // bus address -> bytes

private:
    kstub::Ticks now_ = 0;
    uint64_t nextId_ = 0;
    std::map<std::pair<kstub::Ticks, uint64_t>, std::function<void()>> timers_;
};

}  // namespace vqxtest
