// The common buffer across many starts and stops: the adapter describes
// 32-bit addresses, so every placement stays below 4 GiB, and the ranges
// the stops free are handed out again.
#include <set>

#include "driver_support.h"

namespace {

TEST(DmaPlacement, AThousandStartsAndStopsKeepTheBufferBelow4GiB) {
    constexpr uint64_t k4GiB = 1ull << 32;
    drvtest::Rig rig;
    std::set<uint64_t> placements;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ASSERT_EQ(rig.start(), STATUS_SUCCESS) << "cycle " << cycle;
        const uint64_t bus = uint64_t(rig.d->_common_buffer_logical.QuadPart);
        const uint64_t end = bus + rig.d->_common_buffer_length;
        ASSERT_LE(end, k4GiB) << "cycle " << cycle << ": buffer at 0x" << std::hex << bus;
        placements.insert(bus);
        rig.d->unInit();
        ASSERT_EQ(rig.sys.liveCommonBuffers(), 0) << "cycle " << cycle;
    }
    // The last two freed ranges rest while a third is free: three places.
    EXPECT_EQ(placements.size(), 3u);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

}  // namespace
