// Power and query-interface requests as the system delivers them: which
// states the device agrees to, what D3 and the return to D0 do to the
// board and to a channel that streams, and how a query-interface request
// is answered before, during and after a start.
#include <cstring>

#include "life_support.h"

using namespace lifetest;

namespace {

const DEVICE_POWER_STATE kStates[] = {PowerDeviceUnspecified, PowerDeviceD0, PowerDeviceD1,
                                      PowerDeviceD2, PowerDeviceD3};

TEST(DevicePower, AgreesToD0AndD3Only) {
    LifeRig rig;
    for (bool started : {false, true}) {
        if (started) {
            ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);
        }
        for (DEVICE_POWER_STATE to : kStates) {
            SCOPED_TRACE(std::string(started ? "started" : "added") + ", D" +
                         std::to_string(int(to) - 1));
            const bool agreed = to == PowerDeviceD0 || to == PowerDeviceD3;
            EXPECT_EQ(rig.session.queryPower(to), agreed ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED);
        }
    }
    EXPECT_EQ(rig.sys().verifier().count(), 0u) << rig.sys().verifier().summary();
}

// Register writes and chip commands of one power request, the device's
// recorded state after it, and its trace.
struct SetPowerCase {
    const char* name;
    DEVICE_POWER_STATE before, to;
    bool started;
    bool rearmed;  // DMA programmed again and front ends powered up
    ULONG recorded;
    const char* trace;  // after the ordinary prefix, or nullptr
    const char* error;  // after the error prefix, or nullptr
};

TEST(DevicePower, SetPowerTable) {
    const SetPowerCase cases[] = {
        {"D0 to D0", PowerDeviceD0, PowerDeviceD0, true, false, DEVICE_POWER_D0, nullptr, nullptr},
        {"D0 to D3", PowerDeviceD0, PowerDeviceD3, true, false, DEVICE_POWER_D3,
         "dispatchSetPower:low power state", nullptr},
        {"D3 to D3", PowerDeviceD3, PowerDeviceD3, true, false, DEVICE_POWER_D3, nullptr, nullptr},
        {"D3 to D0", PowerDeviceD3, PowerDeviceD0, true, true, DEVICE_POWER_D0, nullptr, nullptr},
        {"D3 to D0, not started", PowerDeviceD3, PowerDeviceD0, false, false, DEVICE_POWER_D0,
         nullptr, nullptr},
        {"D0 to D1", PowerDeviceD0, PowerDeviceD1, true, false, DEVICE_POWER_D0, nullptr,
         "Device::dispatchSetPower unsupported device state requested"},
        {"D0 to D2", PowerDeviceD0, PowerDeviceD2, true, false, DEVICE_POWER_D0, nullptr,
         "Device::dispatchSetPower unsupported device state requested"},
    };
    for (const SetPowerCase& c : cases) {
        SCOPED_TRACE(c.name);
        LifeRig rig;
        rig.board().enableBusLog(true);
        ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);
        if (c.before != PowerDeviceD0) rig.sys().setPower(rig.dev(), c.before);
        if (!c.started) rig.session.stop();
        Device* d = rig.d();
        if (c.started) memset(d->_common_buffer_virtual, 0xAB, COMMON_BUFFER_SIZE);
        std::vector<size_t> powerUps;
        for (unsigned n = 0; n < 8; ++n) powerUps.push_back(rig.powerUps(n));
        rig.board().clearBusLog();
        const size_t mark = rig.sys().log().entries().size();

        // Delivered as the system sends it, whether the device agreed or not.
        rig.sys().setPower(rig.dev(), c.to);

        EXPECT_EQ(d->_power_state, c.recorded);
        std::vector<uint32_t> written;
        for (const auto& [offset, value] : drvtest::writesOf(rig.board().busLog()))
            if (offset >= 0x8000 && offset < 0xC000) written.push_back(offset);
        if (c.rearmed) {
            // Address, region and block size of each of the eight channels.
            EXPECT_EQ(written.size(), 32u);
            const UCHAR* buffer = static_cast<const UCHAR*>(d->_common_buffer_virtual);
            size_t nonZero = 0;
            for (size_t i = 0; i < COMMON_BUFFER_SIZE; ++i) nonZero += buffer[i] != 0;
            EXPECT_EQ(nonZero, 0u);
        } else {
            EXPECT_TRUE(written.empty());
        }
        for (unsigned n = 0; n < 8; ++n)
            EXPECT_EQ(rig.powerUps(n), powerUps[n] + (c.rearmed ? 1 : 0)) << "channel " << n + 1;
        if (!c.rearmed) {
            EXPECT_TRUE(rig.board().busLog().empty());
        }

        std::vector<kstub::LogEntry> e = rig.sys().log().entries();
        auto printed = [&](const std::string& prefix, const char* text) {
            for (size_t i = mark + 1; i < e.size(); ++i)
                if (e[i - 1].text == prefix && drvtest::lineOf(e[i].text) == text) return true;
            return false;
        };
        if (c.trace) {
            EXPECT_TRUE(printed(drvtest::kPrefix, c.trace));
        }
        if (c.error) {
            EXPECT_TRUE(printed(drvtest::kErrorPrefix, c.error));
        }
        rig.session.removeDevice();
        EXPECT_EQ(rig.sys().verifier().count(), 0u) << rig.sys().verifier().summary();
    }
}

// The sequence numbers of the generated stream's packets in `frames`, each
// checked for its PID, tag and filler.
::testing::AssertionResult sequenceOf(const std::vector<vqxhost::Frame>& frames, unsigned n,
                                      std::vector<uint32_t>* out) {
    for (const vqxhost::Frame& f : frames) {
        if (f.status != STATUS_SUCCESS || f.bytesUsed != tstest::kFrame)
            return ::testing::AssertionFailure() << "a frame of " << f.bytesUsed << " bytes";
        for (size_t at = 0; at < f.bytes.size(); at += tstest::kPacket) {
            const uint8_t* p = f.bytes.data() + at;
            const uint32_t seq = tstest::be32(p + 4);
            tstest::PacketChecker one = tstest::streamOf(n, seq);
            ::testing::AssertionResult r = one.take(std::vector<uint8_t>(p, p + tstest::kPacket));
            if (!r) return r;
            out->push_back(seq);
        }
    }
    return ::testing::AssertionSuccess();
}

// D3, then D0 while channel 5 streams: the stream goes on in order, all
// eight front ends come up again, and what the return to D0 costs is the
// blocks of the DMA slice that had finished but were not appended yet,
// which the re-arm zeroes.
TEST(DevicePower, D3ThenD0WhileAChannelStreams) {
    struct Case {
        const char* name;
        unsigned heldBlocks;  // finished while the DPCs are held back, just before D0
        uint32_t lost;        // packets
    };
    const Case cases[] = {
        {"DPCs on time", 0, 0},
        {"two blocks not appended yet", 2, 2 * tstest::kPacketsPerBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LifeRig rig;
        for (unsigned n = 0; n < 8; ++n) rig.board().lockForTest(n);
        ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);
        const unsigned n = 4;
        tstest::CaptureChannel ch;
        ASSERT_EQ(ch.open(rig.captureFactories().at(n)), STATUS_SUCCESS);
        ASSERT_EQ(ch.run(64), STATUS_SUCCESS);
        kstub::Machine& m = rig.sys().machine();
        m.sleep(kstub::Ticks(6.5 * tstest::kBlockTicks));

        ASSERT_EQ(rig.session.setPower(PowerDeviceD3), STATUS_SUCCESS);
        m.sleep(kstub::Ticks(4 * tstest::kBlockTicks));
        if (c.heldBlocks != 0) {
            m.delayDpcsUntil(m.now() + kstub::Ticks((c.heldBlocks + 0.2) * tstest::kBlockTicks));
            m.sleep(kstub::Ticks(c.heldBlocks * tstest::kBlockTicks));
        }
        std::vector<size_t> powerUps;
        for (unsigned k = 0; k < 8; ++k) powerUps.push_back(rig.powerUps(k));
        ASSERT_EQ(rig.session.setPower(PowerDeviceD0), STATUS_SUCCESS);
        m.sleep(kstub::Ticks(20 * tstest::kBlockTicks));

        for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(rig.powerUps(k), powerUps[k] + 1) << k;
        std::vector<uint32_t> seq;
        ASSERT_TRUE(sequenceOf(ch.output.collect(), n, &seq));
        ASSERT_GT(seq.size(), 30 * tstest::kPacketsPerFrame);
        EXPECT_EQ(seq.front(), 0u);
        uint32_t lost = 0;
        for (size_t i = 1; i < seq.size(); ++i) {
            ASSERT_GT(seq[i], seq[i - 1]) << "packet " << i << ": out of order or twice";
            lost += seq[i] - seq[i - 1] - 1;
        }
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(ch.close(), STATUS_SUCCESS);
        rig.session.removeDevice();
        EXPECT_EQ(rig.sys().verifier().count(), 0u) << rig.sys().verifier().summary();
    }
}

TEST(DeviceQueryInterface, NotReadyUnlessStartedThenPassedDown) {
    LifeRig rig;
    EXPECT_EQ(rig.session.queryInterface(), STATUS_DEVICE_NOT_READY);
    ASSERT_EQ(rig.session.start(), STATUS_SUCCESS);
    // The device offers none of its own; the bus below offers none either.
    EXPECT_EQ(rig.session.queryInterface(), STATUS_NOT_SUPPORTED);
    rig.session.stop();
    EXPECT_EQ(rig.session.queryInterface(), STATUS_DEVICE_NOT_READY);
    // A start that failed leaves it not ready.
    rig.sys().faults().failNth("IoGetDmaAdapter", 1);
    EXPECT_EQ(rig.session.start(), STATUS_ADAPTER_HARDWARE_ERROR);
    EXPECT_EQ(rig.session.queryInterface(), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(rig.sys().verifier().count(), 0u) << rig.sys().verifier().summary();
}

}  // namespace
