// Shared helpers of the driver's white-box tests.
#pragma once

#include <gtest/gtest.h>
#include <kstub/system.h>

#include <cstdint>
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

// True when one DbgPrint call printed `prefix` and the next one `message`.
inline bool printedAfter(const kstub::DebugLog& log, const std::string& prefix,
                         const std::string& message) {
    std::vector<kstub::LogEntry> e = log.entries();
    for (size_t i = 1; i < e.size(); ++i) {
        if (e[i].text == message && e[i - 1].text == prefix) return true;
    }
    return false;
}

// True when a call printed `message` with no driver prefix before it.
inline bool printedPlain(const kstub::DebugLog& log, const std::string& message) {
    std::vector<kstub::LogEntry> e = log.entries();
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i].text != message) continue;
        if (i == 0 || e[i - 1].text.rfind("pelvotan", 0) != 0) return true;
    }
    return false;
}

// True when some call's text starts with `start`, right after `prefix`.
inline bool printedStartingWith(const kstub::DebugLog& log, const std::string& prefix,
                                const std::string& start) {
    std::vector<kstub::LogEntry> e = log.entries();
    for (size_t i = 1; i < e.size(); ++i) {
        if (e[i].text.rfind(start, 0) == 0 && e[i - 1].text == prefix) return true;
    }
    return false;
}

inline const std::string kPrefix = "pelvotan: ";
inline const std::string kErrorPrefix = "pelvotan (error): ";

inline Device* contextOf(kstub::BusDevice& dev) {
    return static_cast<Device*>(dev.ksDevice()->Context);
}

}  // namespace drvtest
