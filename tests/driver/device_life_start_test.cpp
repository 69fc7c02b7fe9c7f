// The device's Plug and Play start and stop as the system delivers them:
// the channels of the EEPROM's tuner type, the factories, the front ends
// powered up; a second start without a stop; a stop that gives everything
// back; and a start failed at each platform call it makes.
#include <cstdio>
#include <set>
#include <string>

#include "life_support.h"
#include "support/fault_sweep.h"

using namespace lifetest;

namespace {

// EEPROM byte 0x94 as programmed, and the channels a start makes of it.
struct TypeCase {
    uint8_t eeprom;
    UCHAR family;
};
const TypeCase kTypes[] = {
    {0, kDVBT},  {1, kDVBT}, {2, kDVBT},  {3, kDVBT}, {4, kDVBC},
    {5, kISDBT}, {6, kMCNS}, {7, kDVBC2}, {8, kDVBT}, {0xFF, kDVBT},
};

TEST(DeviceStart, MakesEightChannelsOfTheEepromsTunerTypeAndPowersThemUp) {
    for (const TypeCase& c : kTypes) {
        SCOPED_TRACE("EEPROM tuner type " + std::to_string(c.eeprom));
        vqx::BoardConfig config;
        config.eeprom[0x94] = c.eeprom;
        LifeRig rig(config);
        EXPECT_TRUE(rig.noTuners());
        ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);
        EXPECT_TRUE(rig.dev().started());
        EXPECT_TRUE(rig.tunersOf(c.family));
        EXPECT_EQ(rig.captureFactories().size(), 8u);
        for (unsigned n = 0; n < 8; ++n) {
            SCOPED_TRACE("channel " + std::to_string(n + 1));
            EXPECT_EQ(rig.powerUps(n), 1u);
            EXPECT_EQ(rig.board().demod(n).ddMode().modulation, modulationOf(c.family));
            EXPECT_EQ(rig.tuner(n)->getBoardId(), 0x00020007u);  // bus 2, UI number 7
        }
        // The byte stays as it was programmed.
        EXPECT_EQ(rig.board().eeprom().contents()[0x94], c.eeprom);
        rig.session.stop();
        EXPECT_TRUE(rig.noTuners());
        EXPECT_EQ(rig.sys().verifier().count(), 0u) << rig.sys().verifier().summary();
    }
}

// A front end that does not answer costs only its own channel: the start
// succeeds and the other seven come up.
TEST(DeviceStart, AFrontEndThatDoesNotAnswerLeavesTheOthersUp) {
    LifeRig rig;
    rig.board().demod(2).nack();
    ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);
    EXPECT_TRUE(rig.tunersOf(kDVBT));
    for (unsigned n = 0; n < 8; ++n) EXPECT_EQ(rig.powerUps(n), n == 2 ? 0u : 1u) << n;
}

// Pool blocks, by tag, that are no item of an object bag.
uint64_t liveBlocks(kstub::System& sys, uint32_t tag) {
    return sys.verifier().pool().stats(tag).liveBlocks;
}

TEST(DeviceStart, ASecondStartWithoutAStopFirstStopsEverything) {
    LifeRig rig;
    ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);
    const uint64_t kvtn = liveBlocks(rig.sys(), drvtest::kTagKvtn);
    const uint64_t zorb = liveBlocks(rig.sys(), drvtest::kTagZorb);
    ULONG first = 0;
    ASSERT_EQ(rig.tuner(0)->getDeviceInstance(&first), STATUS_SUCCESS);
    const size_t mark = rig.sys().log().entries().size();

    ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);
    // The stop ran inside the start, before the hardware came up again.
    std::vector<std::string> after;
    for (size_t i = mark; i < rig.sys().log().entries().size(); ++i)
        after.push_back(drvtest::lineOf(rig.sys().log().entries()[i].text));
    auto at = [&](const std::string& text) {
        for (size_t i = 0; i < after.size(); ++i)
            if (after[i] == text) return int(i);
        return -1;
    };
    ASSERT_GE(at("Device::init"), 0);
    EXPECT_GT(at("Entering Device::unInit"), at("Device::init"));
    EXPECT_GT(at("enter InitializeHW"), at("Exiting  Device::unInit"));

    EXPECT_TRUE(rig.tunersOf(kDVBT));
    for (ULONG k = 0; k < 8; ++k) {
        ULONG instance = 0;
        rig.tuner(k)->getDeviceInstance(&instance);
        EXPECT_EQ(instance, first + 8 + k);
        EXPECT_EQ(rig.powerUps(k), 2u);
    }
    // One set of everything, not two.
    EXPECT_EQ(rig.captureFactories().size(), 8u);
    EXPECT_EQ(rig.sys().liveMappings(), 1);
    EXPECT_EQ(rig.sys().liveCommonBuffers(), 1);
    EXPECT_EQ(rig.sys().liveAdapters(), 1);
    EXPECT_EQ(rig.sys().liveInterrupts(), 1);
    EXPECT_EQ(liveBlocks(rig.sys(), drvtest::kTagKvtn), kvtn);
    EXPECT_EQ(liveBlocks(rig.sys(), drvtest::kTagZorb), zorb);
    rig.session.stop();
    EXPECT_EQ(rig.sys().verifier().count(), 0u) << rig.sys().verifier().summary();
}

TEST(DeviceStop, GivesBackWhatTheStartTook) {
    LifeRig rig;
    ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);
    rig.session.stop();
    EXPECT_TRUE(rig.noTuners());
    EXPECT_TRUE(rig.captureFactories().empty());
    EXPECT_TRUE(rig.nothingMapped());
    EXPECT_EQ(liveBlocks(rig.sys(), drvtest::kTagZorb), 0u);
    EXPECT_FALSE(rig.d()->_started);
    EXPECT_TRUE(
        drvtest::printedAfter(rig.sys().log(), drvtest::kPrefix, "Device::dispatchPnpStop "));
    // The platform's own check after the stop found nothing left.
    EXPECT_EQ(rig.sys().verifier().count(), 0u) << rig.sys().verifier().summary();
    // And the device starts again.
    ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);
    EXPECT_TRUE(rig.tunersOf(kDVBT));
    EXPECT_EQ(rig.captureFactories().size(), 8u);
    rig.session.removeDevice();
    EXPECT_EQ(kstub::heldResources(rig.sys()), std::vector<std::string>{});
    EXPECT_EQ(rig.sys().verifier().count(), 0u) << rig.sys().verifier().summary();
}

// Every platform call of a clean start failed in turn. A start that fails
// returns the failure, is not started, holds no channel, factory or kernel
// object, and the device starts again; one that succeeds has its channels.
TEST(DeviceStart, FailsCleanlyAtEachPlatformCallItMakes) {
    std::set<std::string> retried;
    const faultsweep::Result r = faultsweep::sweepEveryCall([&](faultsweep::Run& run) {
        LifeRig rig;
        DebugLevel = -1;
        run.arm(rig.sys());
        const NTSTATUS status = rig.session.start();
        run.disarm(rig.sys(), status);
        if (NT_SUCCESS(status)) {
            EXPECT_TRUE(rig.tunersOf(kDVBT));
            EXPECT_EQ(rig.captureFactories().size(), 8u);
        } else {
            SCOPED_TRACE("failed start");
            EXPECT_FALSE(rig.dev().started());
            EXPECT_FALSE(rig.d()->_started);
            EXPECT_TRUE(rig.noTuners());
            EXPECT_TRUE(rig.captureFactories().empty());
            EXPECT_EQ(kstub::ks::liveFactories(rig.sys()), 0);
            EXPECT_TRUE(rig.nothingMapped());
            EXPECT_EQ(liveBlocks(rig.sys(), drvtest::kTagZorb), 0u);
            // Nothing of the failed start stands in the way of the next:
            // shown once per kind of call that failed (a start costs its
            // eight power-ups).
            const std::string point = run.injected().empty() ? "" : run.injected()[0].api;
            if (retried.insert(point).second) {
                EXPECT_EQ(rig.session.start(), STATUS_SUCCESS);
                EXPECT_TRUE(rig.tunersOf(kDVBT));
                EXPECT_EQ(rig.captureFactories().size(), 8u);
            }
        }
        rig.session.removeDevice();
        run.finish(rig.sys());
    });
    EXPECT_GT(r.failedWithStatus(), 0);
    printf("device start: %d platform calls; %s\n", r.calls, r.summary().c_str());
}

}  // namespace
