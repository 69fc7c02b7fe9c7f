// Helpers of the BDA tuner filter tests: a started board whose eight
// channels have their BDATuner and tuner filter factory, the tuner filters
// as an application finds them, and the pieces of a graph.
#pragma once

#include <host/tuner.h>
#include <kstub/automation.h>
#include <kstub/streaming.h>

#include <cstring>
#include <vector>

#include "bda/bda_tables.h"
#include "bda/demodfilter.h"
#include "core/memory.h"
#include "ts_support.h"
#include "tuner_support.h"
#include "tuner/bdatuner.h"

namespace bdatest {

namespace ks = kstub::ks;

constexpr ULONG kDVBT = 1, kDVBS = 2, kDVBC = 4, kISDBT = 5, kMCNS = 6, kDVBC2 = 7;
constexpr ULONG kTunerTypes[] = {kDVBT, kDVBC, kISDBT, kMCNS, kDVBC2};
inline bool isCofdm(ULONG type) {
    return type == kDVBT || type == kISDBT || type == kDVBC2;
}

// A channel's coordinator made in the driver's pool, as the Device makes
// it (the driver frees it on its last release).
inline BDATuner* newTuner(Device* d, PDEVICE_OBJECT pdo, ULONG channel, ULONG tunerType) {
    return new (NonPagedPool, POOL_TAG_DRIVER) BDATuner(d, pdo, channel, tunerType);
}

// What the device start does for the tuner side, until the start itself
// does it: the eight channels' BDATuners of `tunerType` and their tuner
// filter factories, after the capture factories.
inline NTSTATUS createTunersAndFactories(kstub::BusDevice& dev, ULONG tunerType) {
    Device* d = drvtest::contextOf(dev);
    // The device's own start made them.
    if (d->_p_bda_tuner[0] != nullptr) return STATUS_SUCCESS;
    for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) {
        BDATuner* t = newTuner(d, dev.pdo(), k + 1, tunerType);
        if (t == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
        d->_p_bda_tuner[k] = t;
        if (!t->createTunerDemodObj(d->_board_id)) return STATUS_UNSUCCESSFUL;
    }
    for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) {
        NTSTATUS status = d->_p_bda_tuner[k]->createFilterFactories(dev.ksDevice());
        if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
}

// The Device lets its channels go, as its stop does.
inline void releaseTuners(Device* d) {
    for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) {
        BDATuner* t = d->_p_bda_tuner[k];
        d->_p_bda_tuner[k] = nullptr;
        if (t == nullptr) continue;
        t->retire();
        t->release();
    }
}

// A started board of one tuner type: capture and tuner filter factories of
// the eight channels. The channels' front ends are not powered up.
struct TunerRig : tstest::CaptureRig {
    explicit TunerRig(ULONG type = kDVBT, const vqx::BoardConfig& config = vqx::BoardConfig(),
                      const kstub::PciFunction& function = kstub::PciFunction::standard(),
                      kstub::Options options = kstub::Options())
        : CaptureRig(config, function, options), tunerType(type) {
        // The type the device's start reads from the EEPROM.
        board.eeprom().contents()[EEPROM_TUNER_TYPE_OFFSET] = uint8_t(type);
    }
    ~TunerRig() {
        tuners.clear();
        if (d != nullptr && d->_p_bda_tuner[0] != nullptr) releaseTuners(d);
        EXPECT_EQ(sys.verifier().summary(), "");
    }
    NTSTATUS startTuners() {
        NTSTATUS status = startCapture();
        if (!NT_SUCCESS(status)) return status;
        return createTunersAndFactories(*dev, tunerType);
    }
    // This board's tuner filters, in channel order.
    std::vector<ks::FactoryInfo> tunerFactories() {
        std::vector<ks::FactoryInfo> out;
        for (auto& f : vqxhost::tunerFilters(sys))
            if (f.device == dev) out.push_back(f);
        return out;
    }
    BDATuner* tuner(ULONG channel) { return d->_p_bda_tuner[channel - 1]; }

    ULONG tunerType;
    std::vector<ks::FactoryInfo> tuners;
};

// A method request with room for the two pin ids of a topology.
struct MethodRequestOf {
    KSMETHOD method{};
    ULONG pins[2] = {};
    MethodRequestOf(const GUID& set, ULONG id, ULONG flags = KSMETHOD_TYPE_NONE) {
        method.Set = set;
        method.Id = id;
        method.Flags = flags;
    }
};

// The instance behind an open tuner filter.
inline CFilterBody* filterOf(vqxhost::TunerFilter& f) {
    return static_cast<CFilterBody*>(f.handle()->Context);
}

}  // namespace bdatest

namespace bdatest {

// The resource calls the channels' BDATuners traced since log entry `from`:
// "acquire", "update" or "release", in order.
inline std::vector<std::string> tunerCalls(const kstub::DebugLog& log, size_t from) {
    std::vector<std::string> out;
    std::vector<kstub::LogEntry> e = log.entries();
    for (size_t i = from; i < e.size(); ++i) {
        std::string line = drvtest::lineOf(e[i].text);
        if (line == "BDATuner:acquireResources") out.push_back("acquire");
        if (line == "BDATuner:updateResources") out.push_back("update");
        if (line == "BDATuner:releaseResources") out.push_back("release");
    }
    return out;
}

// A channel's tuner filter opened with both pins connected.
struct Graph {
    vqxhost::TunerFilter filter;
    NTSTATUS open(const ks::FactoryInfo& entry) {
        NTSTATUS status = filter.open(entry);
        if (NT_SUCCESS(status)) status = filter.createPin(TUNER_ANTENNA_PIN);
        if (NT_SUCCESS(status)) status = filter.createPin(TUNER_TRANSPORT_PIN);
        return status;
    }
    NTSTATUS antenna(KSSTATE state) { return filter.setPinState(TUNER_ANTENNA_PIN, state); }
    CFilterBody* instance() { return filterOf(filter); }
};

}  // namespace bdatest
