// Helpers of the device-life tests: a board whose device the system adds,
// starts, stops and powers through its Plug and Play and power delivery,
// the way the host plays the system.
#pragma once

#include <host/session.h>
#include <kstub/verifier.h>

#include <string>
#include <vector>

#include "driver_support.h"
#include "ts_support.h"
#include "tuner/bdatuner.h"

namespace lifetest {

// The board's tuner types as the EEPROM holds them.
constexpr UCHAR kDVBT = 1, kDVBC = 4, kISDBT = 5, kMCNS = 6, kDVBC2 = 7;

// The modulation field of dd_mode a powered-up demodulator runs, by the
// family of its channel (the chip's own codes).
inline uint8_t modulationOf(UCHAR family) {
    switch (family) {
        case kDVBC:
            return 3;
        case kISDBT:
            return 4;
        case kMCNS:
            return 1;
        case kDVBC2:
            return 11;
        default:
            return 2;  // DVB-T
    }
}

inline vqxhost::SessionOptions sessionOptions(const vqx::BoardConfig& board,
                                              const kstub::PciFunction& pci) {
    vqxhost::SessionOptions o;
    o.board = board;
    o.pci = pci;
    return o;
}

struct LifeRig {
    explicit LifeRig(const vqx::BoardConfig& board = vqx::BoardConfig(),
                     const kstub::PciFunction& pci = kstub::PciFunction::standard(2, 5, 7))
        : session(sessionOptions(board, pci)) {
        EXPECT_EQ(session.loadLinked(&DriverEntry), STATUS_SUCCESS);
        EXPECT_EQ(session.addDevice(), STATUS_SUCCESS);
    }
    kstub::System& sys() { return session.system(); }
    vqx::Board& board() { return session.board(); }
    kstub::BusDevice& dev() { return *session.device(); }
    Device* d() { return drvtest::contextOf(dev()); }
    BDATuner* tuner(ULONG k) { return d()->_p_bda_tuner[k]; }
    std::vector<kstub::ks::FactoryInfo> captureFactories() {
        return tstest::captureFactoriesOf(sys(), dev());
    }
    // Channels 1..8 exist, each of `family`, numbered in order.
    ::testing::AssertionResult tunersOf(UCHAR family) {
        for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) {
            BDATuner* t = tuner(k);
            if (t == nullptr) return ::testing::AssertionFailure() << "no channel " << k + 1;
            if (t->getChannel() != k + 1 || t->getTunerType() != family ||
                t->getTunerDemod() == nullptr)
                return ::testing::AssertionFailure()
                       << "channel " << k + 1 << ": number " << t->getChannel() << ", type "
                       << t->getTunerType();
        }
        return ::testing::AssertionSuccess();
    }
    bool noTuners() {
        for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k)
            if (tuner(k) != nullptr) return false;
        return true;
    }
    // The kernel objects a start takes: none held.
    ::testing::AssertionResult nothingMapped() {
        kstub::System& s = sys();
        if (s.liveMappings() || s.liveCommonBuffers() || s.liveAdapters() || s.liveInterrupts())
            return ::testing::AssertionFailure()
                   << s.liveMappings() << " mappings, " << s.liveCommonBuffers()
                   << " common buffers, " << s.liveAdapters() << " adapters, " << s.liveInterrupts()
                   << " interrupts";
        return ::testing::AssertionSuccess();
    }
    // POWER_UP commands channel n's demodulator has taken so far.
    size_t powerUps(unsigned n) {
        size_t count = 0;
        for (const auto& f : board().demod(n).commands())
            count += f.command == vqx::Si2183::Command::POWER_UP && !f.refused;
        return count;
    }

    drvtest::DebugSwitches restore;
    vqxhost::Session session;
};

}  // namespace lifetest
