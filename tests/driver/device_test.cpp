// The Device object: add and remove, its initial state, the small services.
#include <board/board.h>

#include "driver_support.h"

using namespace drvtest;

namespace {

// The driver is loaded but no device is added here, so a test can arm a fault before its own
// addDevice call and see it strike the add itself.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS); }

    // Members are destroyed in reverse order: the system goes first, while the board its device
    // was built on still exists, and the debug switches are restored last.
    DebugSwitches restore;
    vqx::Board board;
    kstub::System sys;
};

TEST_F(DeviceTest, AllocationFailureAtAddLeavesNoContext) {
    // Must come before addDevice: the fault hits the first pool allocation with the device's tag,
    // which is the one the add makes for its context.
    sys.faults().failNth("ExAllocatePoolWithTag", 1, kTagKvtn);
    kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction::standard(), board);
    EXPECT_EQ(sys.lastAddStatus(), NTSTATUS(0xC000009A));
    EXPECT_EQ(dev.ksDevice()->Context, nullptr);
    EXPECT_EQ(sys.verifier().pool().stats(kTagKvtn).liveBlocks, 0u);
}

TEST_F(DeviceTest, AddBuildsAZeroedDeviceAndRemoveFreesIt) {
    kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction::standard(), board);
    ASSERT_EQ(sys.lastAddStatus(), STATUS_SUCCESS);
    Device* d = contextOf(dev);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(sys.verifier().pool().blockTag(d), kTagKvtn);
    // The block may be larger than the object, so only a lower bound is checked.
    EXPECT_GE(sys.verifier().pool().blockSize(d), sizeof(Device));

    EXPECT_EQ(d->_ks_device, dev.ksDevice());
    EXPECT_EQ(d->_next_device_object, dev.ksDevice()->NextDeviceObject);
    EXPECT_EQ(d->boardId(), 0u);
    EXPECT_EQ(d->_started, 0u);
    EXPECT_EQ(d->_power_state, 1u);
    BDATuner* const tuners[] = {d->getBDATuner1(), d->getBDATuner2(), d->getBDATuner3(),
                                d->getBDATuner4(), d->getBDATuner5(), d->getBDATuner6(),
                                d->getBDATuner7(), d->getBDATuner8()};
    for (BDATuner* t : tuners) EXPECT_EQ(t, nullptr);
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(d->_ts_channel[n].pin, nullptr);
        EXPECT_EQ(d->_ts_channel[n].running, 0);
        EXPECT_EQ(d->_ring[n], nullptr);
        // A zero spin lock is a released one, so the first acquire of each channel's lock would
        // not spin.
        EXPECT_EQ(d->_ts_spin_lock[n], 0u);
    }
    // Fields that only a start fills read zero, not pool junk.
    EXPECT_EQ(d->_bar_count, 0u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(d->_bar[i].present, 0);
        EXPECT_EQ(d->_bar[i].needs_mapping, 0);
        EXPECT_EQ(d->_bar[i].mapped_address, nullptr);
    }
    EXPECT_EQ(d->_interrupt_present, 0);
    EXPECT_EQ(d->_interrupt_object, nullptr);
    EXPECT_EQ(d->_dma_adapter, nullptr);
    EXPECT_EQ(d->_dma_adapter_valid, 0);
    EXPECT_EQ(d->_common_buffer_virtual, nullptr);
    EXPECT_EQ(d->_common_buffer_length, 0u);
    EXPECT_EQ(d->_common_buffer_logical.QuadPart, 0);
    for (ULONG word : d->_pci_config) EXPECT_EQ(word, 0u);
    // The I2C mutex is ready and free.
    EXPECT_EQ(KeReadStateMutex(&d->_i2c_mutex), 1);
    EXPECT_TRUE(printedAfter(sys.log(), kPrefix, "Entering Device::Device"));

    sys.remove(dev);
    // From here on d points to freed memory, so the checks go through the device object and the
    // pool counters only.
    EXPECT_EQ(dev.ksDevice()->Context, nullptr);
    EXPECT_EQ(sys.verifier().pool().stats(kTagKvtn).liveBlocks, 0u);
    EXPECT_TRUE(printedAfter(sys.log(), kPrefix, "Device::dispatchRemove "));
}

TEST_F(DeviceTest, IrpWithoutFilterHasNoDevice) {
    sys.addDevice(kstub::PciFunction::standard(), board);
    // Apart from the stack counters the IRP is all zero, so it leads to no filter; the lookup must
    // give null even though a device exists.
    IRP irp{};
    irp.StackCount = IRP_STACK_SIZE;
    irp.CurrentLocation = IRP_STACK_SIZE;
    EXPECT_EQ(getDeviceFromIrp(&irp), nullptr);
}

TEST_F(DeviceTest, DelayWaitsTheGivenMilliseconds) {
    // Time is read from the test system's own clock, which is why the waits can be compared
    // exactly, 5 ms as 5 * kTicksPerMs, with no tolerance.
    kstub::Ticks before = sys.machine().now();
    EXPECT_EQ(Device::delayMs(5), 1);
    EXPECT_EQ(sys.machine().now() - before, 5 * kstub::kTicksPerMs);
    before = sys.machine().now();
    EXPECT_EQ(Device::delayMsRaw(20), 1);
    EXPECT_EQ(sys.machine().now() - before, 20 * kstub::kTicksPerMs);
    EXPECT_FALSE(sys.log().contains("KeDelayExecutionThread terminated early!"));
}

TEST_F(DeviceTest, DelayCutShortIsReportedOnlyByTheCheckedForm) {
    sys.faults().failNth("KeDelayExecutionThread", 1);
    EXPECT_EQ(Device::delayMs(1), 1);
    EXPECT_TRUE(printedAfter(sys.log(), kPrefix, "KeDelayExecutionThread terminated early!"));
    // Without this the message of the checked form would still be in the log and fail the last
    // check.
    sys.log().clear();
    sys.faults().failNth("KeDelayExecutionThread", 1);
    EXPECT_EQ(Device::delayMsRaw(1), 1);
    EXPECT_FALSE(sys.log().contains("terminated early"));
}

}  // namespace
