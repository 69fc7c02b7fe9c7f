// The common buffer across many starts and stops: the adapter describes
// 32-bit addresses, so every placement stays below 4 GiB, and the range a
// stop frees is the one the next start gets.
#include "driver_support.h"

namespace {

TEST(DmaPlacement, AThousandStartsAndStopsKeepTheBufferBelow4GiB) {
    constexpr uint64_t k4GiB = 1ull << 32;
    drvtest::Rig rig;
    uint64_t first = 0;
    int moved = 0;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ASSERT_EQ(rig.start(), STATUS_SUCCESS) << "cycle " << cycle;
        const uint64_t bus = uint64_t(rig.d->_common_buffer_logical.QuadPart);
        const uint64_t end = bus + rig.d->_common_buffer_length;
        ASSERT_LE(end, k4GiB) << "cycle " << cycle << ": buffer at 0x" << std::hex << bus;
        if (cycle == 0) first = bus;
        moved += bus != first ? 1 : 0;
        rig.d->unInit();
        ASSERT_EQ(rig.sys.liveCommonBuffers(), 0) << "cycle " << cycle;
    }
    EXPECT_EQ(moved, 0) << "a freed range is handed out again";
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

}  // namespace
