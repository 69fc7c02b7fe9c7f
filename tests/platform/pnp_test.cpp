// Plug and Play and power delivery to a small minidriver: the
// query-interface entry exists only from the descriptor version that
// introduced it, and the start, stop and power calls run under the device
// mutex that the minidriver's own factory work outside them takes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <kstub/ks.h>
#include <kstub/system.h>
#include <kstub/wdm.h>

namespace {

class NullBoard : public kstub::BoardModel {
public:
    void attach(kstub::HardwarePort*) override {}
    uint32_t mmioRead(int, uint32_t) override { return 0; }
    void mmioWrite(int, uint32_t, uint32_t) override {}
    void configRead(uint32_t, void* buffer, uint32_t length) override { memset(buffer, 0, length); }
    void configWrite(uint32_t, const void*, uint32_t) override {}
};

int gQueries = 0;
NTSTATUS gAnswer = STATUS_SUCCESS;
// Dispatch calls during which another thread could not take the device
// mutex, the probe threads, and how many got it in the end.
int gHeldDuring = 0;
std::vector<int> gProbes;
int gAcquired = 0;

NTSTATUS queryInterface(PKSDEVICE, PIRP) {
    ++gQueries;
    return gAnswer;
}

// A second thread tries the device mutex while the dispatch call runs.
void probeDeviceMutex(PKSDEVICE device) {
    kstub::Machine& m = kstub::System::current()->machine();
    const int before = gAcquired;
    gProbes.push_back(m.spawn("probe", [device] {
        KsAcquireDevice(device);
        ++gAcquired;
        KsReleaseDevice(device);
    }));
    m.sleep(10 * kstub::kTicksPerMs);
    if (gAcquired == before) ++gHeldDuring;
}
NTSTATUS start(PKSDEVICE d, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    probeDeviceMutex(d);
    return STATUS_SUCCESS;
}
void stop(PKSDEVICE d, PIRP) {
    probeDeviceMutex(d);
}
void setPower(PKSDEVICE d, PIRP, DEVICE_POWER_STATE, DEVICE_POWER_STATE) {
    probeDeviceMutex(d);
}

KSDEVICE_DISPATCH gDispatch = {};
KSDEVICE_DESCRIPTOR gDescriptor = {};

NTSTATUS entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return KsInitializeDriver(driver, path, &gDescriptor);
}

TEST(PnpDelivery, QueryInterfaceReachesOnlyADriverOfTheVersionThatHasTheEntry) {
    struct Case {
        ULONG version;
        NTSTATUS answer;
        int calls;
        NTSTATUS result;
    };
    const Case cases[] = {
        {0, STATUS_SUCCESS, 0, STATUS_NOT_SUPPORTED},
        {KSDEVICE_DESCRIPTOR_VERSION, STATUS_SUCCESS, 1, STATUS_SUCCESS},
        {KSDEVICE_DESCRIPTOR_VERSION, STATUS_DEVICE_NOT_READY, 1, STATUS_DEVICE_NOT_READY},
        // Not supported by the minidriver: down the stack to the bus, which has none.
        {KSDEVICE_DESCRIPTOR_VERSION, STATUS_NOT_SUPPORTED, 1, STATUS_NOT_SUPPORTED},
        {KSDEVICE_DESCRIPTOR_VERSION_2, STATUS_SUCCESS, 1, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + ", answer " + std::to_string(c.answer));
        gDispatch = {};
        gDispatch.QueryInterface = queryInterface;
        gDescriptor = {};
        gDescriptor.Dispatch = &gDispatch;
        gDescriptor.Version = c.version;
        gQueries = 0;
        gAnswer = c.answer;
        NullBoard board;
        kstub::System sys;
        ASSERT_EQ(sys.loadDriver(entry), STATUS_SUCCESS);
        kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction::standard(), board);
        EXPECT_EQ(sys.queryInterface(dev), c.result);
        EXPECT_EQ(gQueries, c.calls);
    }
}

TEST(PnpDelivery, StartStopAndSetPowerRunUnderTheDeviceMutex) {
    gDispatch = {};
    gDispatch.Start = start;
    gDispatch.Stop = stop;
    gDispatch.SetPower = setPower;
    gDescriptor = {};
    gDescriptor.Dispatch = &gDispatch;
    gHeldDuring = 0;
    gAcquired = 0;
    gProbes.clear();
    NullBoard board;
    kstub::System sys;
    ASSERT_EQ(sys.loadDriver(entry), STATUS_SUCCESS);
    kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction::standard(), board);
    EXPECT_EQ(sys.start(dev), STATUS_SUCCESS);
    sys.setPower(dev, PowerDeviceD3);
    sys.stop(dev);
    EXPECT_EQ(gHeldDuring, 3);
    // And free after each: the probes all got it in the end.
    for (int id : gProbes) sys.machine().join(id);
    EXPECT_EQ(gAcquired, 3);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

}  // namespace
