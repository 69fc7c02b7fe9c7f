// Helpers of the tuner-control tests: a channel's coordinator made the way
// the Device makes it, and reading the traces it leaves.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver_support.h"
#include "tuner/bdatuner.h"
#include "tuner/tunerdemod.h"

namespace tunertest {

// The board's tuner types as the EEPROM holds them.
constexpr ULONG kDVBT = 1, kDVBS = 2, kDVBC = 4, kISDBT = 5, kMCNS = 6, kDVBC2 = 7;

struct TunerDeleter {
    void operator()(BDATuner* t) const { delete t; }
};
using TunerPtr = std::unique_ptr<BDATuner, TunerDeleter>;

// A BDATuner of (channel, tuner type) with its tuner-demod object, as
// Device::createTuners makes it.
inline TunerPtr makeTuner(Device* device, ULONG channel, ULONG tunerType,
                          ULONG boardId = 0x00010002) {
    TunerPtr t(new BDATuner(device, nullptr, channel, tunerType));
    if (t) t->createTunerDemodObj(boardId);
    return t;
}

inline CStandardDemod* standardOf(BDATuner& t) {
    return static_cast<CStandardDemod*>(t.getTunerDemod());
}

// The texts of the log from entry `from` on, without their line ends and
// without the driver's prefix entries.
inline std::vector<std::string> messagesSince(const kstub::DebugLog& log, size_t from) {
    std::vector<std::string> out;
    std::vector<kstub::LogEntry> e = log.entries();
    for (size_t i = from; i < e.size(); ++i) {
        if (e[i].text == drvtest::kPrefix || e[i].text == drvtest::kErrorPrefix) continue;
        out.push_back(drvtest::lineOf(e[i].text));
    }
    return out;
}

// Index of the first message equal to `text` at or after `start`, or -1.
inline int indexOf(const std::vector<std::string>& messages, const std::string& text,
                   size_t start = 0) {
    for (size_t i = start; i < messages.size(); ++i)
        if (messages[i] == text) return int(i);
    return -1;
}

inline TunerResource blockWithFrequency(ULONG frequency) {
    TunerResource r = {};
    r.frequency = frequency;
    r.frequencyMultiplier = 1000;
    return r;
}

}  // namespace tunertest
