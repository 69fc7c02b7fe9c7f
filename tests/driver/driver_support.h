// Shared helpers of the driver's white-box tests.
#pragma once

#include <board/board.h>
#include <gtest/gtest.h>
#include <kstub/system.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/debug.h"
#include "core/device.h"
#include "core/driver.h"

namespace drvtest {

constexpr uint32_t kTagKvtn = 0x6E74764B;
constexpr uint32_t kTagZorb = 0x62726F5A;

// Restores the driver's debug switches when a test ends.
class DebugSwitches {
public:
    DebugSwitches() : level_(DebugLevel), breakOnError_(BreakOnError) {}
    ~DebugSwitches() {
        DebugLevel = level_;
        BreakOnError = breakOnError_;
    }

private:
    LONG level_;
    LONG breakOnError_;
};

// A message without the line end every driver trace carries.
inline std::string lineOf(const std::string& text) {
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
    return text;
}

// True when one DbgPrint call printed `prefix` and the next one `message`.
inline bool printedAfter(const kstub::DebugLog& log, const std::string& prefix,
                         const std::string& message) {
    std::vector<kstub::LogEntry> e = log.entries();
    for (size_t i = 1; i < e.size(); ++i) {
        if (lineOf(e[i].text) == message && e[i - 1].text == prefix) return true;
    }
    return false;
}

// True when a call printed `message` with no driver prefix before it.
inline bool printedPlain(const kstub::DebugLog& log, const std::string& message) {
    std::vector<kstub::LogEntry> e = log.entries();
    for (size_t i = 0; i < e.size(); ++i) {
        if (lineOf(e[i].text) != message) continue;
        if (i == 0 || e[i - 1].text.rfind("pelvotan", 0) != 0) return true;
    }
    return false;
}

// True when some call's text starts with `start`, right after `prefix`.
inline bool printedStartingWith(const kstub::DebugLog& log, const std::string& prefix,
                                const std::string& start) {
    std::vector<kstub::LogEntry> e = log.entries();
    for (size_t i = 1; i < e.size(); ++i) {
        if (lineOf(e[i].text).rfind(start, 0) == 0 && e[i - 1].text == prefix) return true;
    }
    return false;
}

inline const std::string kPrefix = "pelvotan: ";
inline const std::string kErrorPrefix = "pelvotan (error): ";

inline Device* contextOf(kstub::BusDevice& dev) {
    return static_cast<Device*>(dev.ksDevice()->Context);
}

// A board with the driver loaded and the device added; start() runs the
// hardware start, and whatever it acquired is released at the end.
struct Rig {
    explicit Rig(const vqx::BoardConfig& config = vqx::BoardConfig(),
                 const kstub::PciFunction& function = kstub::PciFunction::standard(),
                 kstub::Options options = kstub::Options())
        : board(config), sys(options) {
        EXPECT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS);
        dev = &sys.addDevice(function, board);
        d = contextOf(*dev);
    }
    ~Rig() {
        if (d != nullptr) d->unInit();
    }
    NTSTATUS start() { return InitializeHW(d, dev->translatedResources()); }
    double elapsedMs(kstub::Ticks since) {
        return double(sys.machine().now() - since) / kstub::kTicksPerMs;
    }

    DebugSwitches restore;
    vqx::Board board;
    kstub::System sys;
    kstub::BusDevice* dev = nullptr;
    Device* d = nullptr;
};

// One register line of the bus log.
struct Mmio {
    double us;
    char dir;  // 'R' or 'W'
    uint32_t offset;
    uint32_t value;
    bool operator==(const Mmio& o) const {
        return dir == o.dir && offset == o.offset && value == o.value;
    }
};

inline std::vector<Mmio> mmioOf(const std::vector<std::string>& log) {
    std::vector<Mmio> out;
    for (const std::string& line : log) {
        std::istringstream in(line);
        std::string kind, us, dir, offset, value;
        in >> kind >> us >> dir >> offset >> value;
        if (kind != "mmio") continue;
        out.push_back({std::stod(us), dir[0], uint32_t(std::stoul(offset, nullptr, 16)),
                       uint32_t(std::stoul(value, nullptr, 16))});
    }
    return out;
}

// Register writes only, as (offset, value).
inline std::vector<std::pair<uint32_t, uint32_t>> writesOf(const std::vector<std::string>& log) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Mmio& m : mmioOf(log)) {
        if (m.dir == 'W') out.emplace_back(m.offset, m.value);
    }
    return out;
}

// Register accesses inside [first, last].
inline std::vector<Mmio> mmioIn(const std::vector<std::string>& log, uint32_t first,
                                uint32_t last) {
    std::vector<Mmio> out;
    for (const Mmio& m : mmioOf(log)) {
        if (m.offset >= first && m.offset <= last) out.push_back(m);
    }
    return out;
}

// An I2C chip that records what it is sent and answers 0x30 + position.
class RecordingChip : public vqx::I2cDevice {
public:
    bool write(const uint8_t* data, size_t length) override {
        writes.emplace_back(data, data + length);
        return true;
    }
    bool read(uint8_t* data, size_t length, size_t offset) override {
        for (size_t i = 0; i < length; ++i) data[i] = uint8_t(0x30 + offset + i);
        ++reads;
        return true;
    }
    std::vector<std::vector<uint8_t>> writes;
    int reads = 0;
};

}  // namespace drvtest
