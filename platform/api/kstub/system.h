// One simulated machine with its kernel, the loaded driver image and the
// devices on its bus. Tests and the host create one System at a time; the
// kernel calls the driver makes reach the System that is current.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kstub/hardware.h>
#include <kstub/ks.h>
#include <kstub/log.h>
#include <kstub/machine.h>
#include <kstub/verifier.h>

namespace kstub {

struct Options {
    // An assertion failure aborts (a checked build stopping in the debugger);
    // when false it is recorded in the log and the code goes on.
    bool abortOnAssert = true;
    // A debugger break is always recorded; when set it also aborts.
    bool abortOnBreak = false;
    // Bus addresses handed out for common buffers start here, below 4 GiB.
    // A 32-bit adapter's buffers lie below 4 GiB without crossing it, and
    // a freed range is handed out again.
    uint64_t dmaBusBase = 0x3E000000ull;
    // When not zero, every common buffer is placed from here up, whatever
    // its adapter describes: a high half for a test of how a driver programs
    // the upper address word.
    uint64_t dmaHighBusBase = 0;
    // Free-running threads on a scaled real clock instead of the
    // deterministic machine (stress tests under ThreadSanitizer).
    bool stress = false;
    double stressTimeScale = 1.0;  // virtual ticks per real tick
    // Seeded preemption of the deterministic machine: unset takes the seed
    // from KSTUB_PREEMPT_SEED when that is set; 0 runs without preemption.
    std::optional<uint64_t> preemptionSeed;
};

class BusDevice;  // the stand-in's record of one PCI function and its stacks

struct AssertRecord {
    std::string expression;
    std::string file;
    unsigned line = 0;
    std::string message;
};

class System {
public:
    explicit System(Options options = {});
    ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    static System* current();

    Machine& machine() { return *machine_; }
    DebugLog& log() { return log_; }
    Verifier& verifier() { return verifier_; }
    FaultPlan& faults() { return faults_; }
    Options& options() { return options_; }

    // Driver image: either a shared object on disk (dlopen, DriverEntry) or
    // an entry point linked into the caller. Calls DriverEntry.
    NTSTATUS loadDriverImage(const std::string& path);
    NTSTATUS loadDriver(DRIVER_INITIALIZE* entry);
    bool driverLoaded() const;
    const KSDEVICE_DESCRIPTOR* deviceDescriptor() const { return deviceDescriptor_; }
    // Removes every device, checks the pool for leaks, unloads the image.
    void unloadDriver();

    // Plug and Play. addDevice builds the physical device object from the
    // PCI function and the functional one with its KS device, then calls Add.
    BusDevice& addDevice(const PciFunction& function, BoardModel& board);
    NTSTATUS lastAddStatus() const { return lastAddStatus_; }
    NTSTATUS start(BusDevice& device);
    void stop(BusDevice& device);
    void remove(BusDevice& device);  // stops a started device first
    NTSTATUS queryPower(BusDevice& device, DEVICE_POWER_STATE to);
    void setPower(BusDevice& device, DEVICE_POWER_STATE to);
    NTSTATUS queryInterface(BusDevice& device);
    std::vector<BusDevice*> devices();

    // Asserts and breaks recorded so far.
    std::vector<AssertRecord> asserts() const { return asserts_; }
    int breaks() const { return breaks_; }

    // Resource tracking (for "nothing left held" checks).
    int liveMappings() const;
    int liveInterrupts() const;
    int liveAdapters() const;
    int liveCommonBuffers() const;
    int outstandingReferences() const;  // IoGetAttachedDeviceReference not yet released

    // Internal hooks used by the platform's own modules.
    void recordAssert(AssertRecord record);
    void recordBreak();
    void setDeviceDescriptor(const KSDEVICE_DESCRIPTOR* d) { deviceDescriptor_ = d; }
    DRIVER_OBJECT* driverObject() { return &driverObject_; }
    struct Internals;
    Internals& internals() { return *internals_; }

private:
    Options options_;
    DebugLog log_;
    Verifier verifier_;
    FaultPlan faults_;
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<Internals> internals_;
    DRIVER_OBJECT driverObject_{};
    UNICODE_STRING registryPath_{};
    const KSDEVICE_DESCRIPTOR* deviceDescriptor_ = nullptr;
    void* image_ = nullptr;
    bool loaded_ = false;
    NTSTATUS lastAddStatus_ = STATUS_SUCCESS;
    std::vector<AssertRecord> asserts_;
    int breaks_ = 0;
};

// A PCI function on the simulated bus: its physical device object, the
// driver's functional device object and KS device, and its resources.
class BusDevice {
public:
    KSDEVICE* ksDevice() { return &ksDevice_; }
    DEVICE_OBJECT* pdo() { return &pdo_; }
    DEVICE_OBJECT* fdo() { return &fdo_; }
    BoardModel& board() { return *board_; }
    PciFunction& function() { return function_; }
    bool started() const { return started_; }
    bool removed() const { return removed_; }
    DEVICE_POWER_STATE powerState() const { return power_; }
    // The port the board was attached to (time, line, DMA).
    HardwarePort& port();
    // The translated resource list built from the function's resources.
    CM_RESOURCE_LIST* translatedResources();

private:
    friend class System;
    BusDevice(const PciFunction& function, BoardModel& board);
    void buildResourceList();
    PciFunction function_;
    BoardModel* board_;
    DEVICE_OBJECT pdo_{};
    DEVICE_OBJECT fdo_{};
    KSDEVICE ksDevice_{};
    std::vector<unsigned char> resourceList_;
    bool started_ = false;
    bool removed_ = false;
    DEVICE_POWER_STATE power_ = PowerDeviceD0;

public:
    struct Hw;  // the platform's port to the board: mappings, interrupt line
    std::unique_ptr<Hw> hw;
    ~BusDevice();
};

}  // namespace kstub
