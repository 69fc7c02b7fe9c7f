// The application's capture side against the small fake minidriver: find
// the receiver filters, open one, connect both pins from what the factory
// registered, run the output pin and collect its frames.
#include <host/capture.h>

#include "platform/ks_fake.h"

namespace {

using namespace ksfake;

class CaptureTest : public Rig {};

TEST_F(CaptureTest, FramesFlowFromTheOutputPinToTheApplication) {
    Descriptors second, tuner(kReferenceB, kOtherCategory);
    descriptors.pins[1].IntersectHandler = nullptr;  // the platform's own intersection
    for (int d = 0; d < 2; ++d) {
        // Each board's factory registers its own medium id, as a device start does.
        Descriptors& desc = d == 0 ? descriptors : second;
        desc.inputMedium.Id = 0x00030000u + d;
        PKSFILTERFACTORY f = makeFactory(&desc.filter, d);
        ASSERT_EQ(KsFilterFactoryUpdateCacheData(f, nullptr), STATUS_SUCCESS);
    }
    makeFactory(&tuner.filter, 0);

    auto filters = vqxhost::captureFilters(sys);
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[1].pins[0].mediums[0].Id, 0x00030001u);
    const kstub::ks::FactoryInfo& entry = filters[0];
    ASSERT_EQ(entry.pins.size(), 2u);

    vqxhost::CaptureFilter filter;
    ASSERT_EQ(filter.open(entry), STATUS_SUCCESS);
    const std::vector<uint8_t>& outputRange = entry.pins[1].dataRanges[0];
    auto query = filter.intersect(1, outputRange, 0);
    EXPECT_EQ(query.status, STATUS_BUFFER_OVERFLOW);
    ASSERT_EQ(query.dataSize, 64u);
    auto format = filter.intersect(1, outputRange, query.dataSize);
    ASSERT_EQ(format.status, STATUS_SUCCESS);
    ASSERT_EQ(format.data.size(), 64u);

    vqxhost::CapturePin input, output;
    KSPIN_MEDIUM medium = entry.pins[0].mediums[0];
    ASSERT_EQ(
        filter.createPin(0, vqxhost::formatFromRange(entry.pins[0].dataRanges[0]), &medium, &input),
        STATUS_SUCCESS);
    ASSERT_EQ(filter.createPin(1, format.data, nullptr, &output), STATUS_SUCCESS);
    // The input pin carries no frames.
    EXPECT_EQ(input.postFrames(1, 188), STATUS_INVALID_DEVICE_REQUEST);

    EXPECT_EQ(output.postFrames(1), STATUS_INVALID_DEVICE_STATE);  // not while stopped
    ASSERT_EQ(output.setState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(output.postFrames(3), STATUS_SUCCESS);  // the framing's 96256 bytes
    ASSERT_EQ(output.setState(KSSTATE_RUN), STATUS_SUCCESS);
    FrameSource source;
    source.start(sys.machine(), output.handle(), 3, kstub::kTicksPerMs);
    auto frames = output.waitFrames(3, 10 * kstub::kTicksPerMs);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(frames[k].status, STATUS_SUCCESS);
        EXPECT_EQ(frames[k].bytesUsed, 96256u);
        EXPECT_EQ(frames[k].bytes, std::vector<uint8_t>(96256, uint8_t(k + 1)));
    }

    // Stopping hands back what is still posted, cancelled and empty.
    ASSERT_EQ(output.postFrames(2), STATUS_SUCCESS);
    ASSERT_EQ(output.setState(KSSTATE_STOP), STATUS_SUCCESS);
    frames = output.collect();
    ASSERT_EQ(frames.size(), 2u);
    for (auto& f : frames) {
        EXPECT_EQ(f.status, STATUS_CANCELLED);
        EXPECT_EQ(f.bytesUsed, 0u);
        EXPECT_TRUE(f.bytes.empty());
    }
    EXPECT_EQ(output.outstanding(), 0u);

    // Closing the filter closes its pins; the pin objects know it.
    EXPECT_EQ(filter.close(), STATUS_SUCCESS);
    EXPECT_FALSE(kstub::ks::pinIsOpen(output.handle()));
    EXPECT_EQ(output.close(), STATUS_SUCCESS);
    EXPECT_EQ(kstub::ks::livePins(sys), 0);
    EXPECT_EQ(live(kContextTag), 0u);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

}  // namespace
