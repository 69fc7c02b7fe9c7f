// The System: loads the driver image, plays the Plug and Play manager and
// the bus driver for the simulated PCI functions.
#include <kstub/system.h>

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "internals.h"

namespace kstub {

// The one System of the process, or null. The exported kernel functions carry no context argument,
// so they find their state through it and must cope with null before construction and after
// destruction.
static System* g_current = nullptr;

KSTUB_HOT System* System::current() {
    return g_current;
}

System::System(Options options) : options_(options) {
    if (g_current != nullptr) {
        fprintf(stderr, "kstub: a second System while one is current\n");
        abort();
    }
    // An explicit option wins over the environment variable, and without either the seed is 0.
    // Base 0 lets strtoull accept several notations: "16", "0x10" and "020" all give 16, and text
    // without a number gives 0.
    uint64_t seed = 0;
    if (options_.preemptionSeed)
        seed = *options_.preemptionSeed;
    else if (const char* v = getenv(kPreemptSeedVariable))
        seed = strtoull(v, nullptr, 0);
    machine_ = std::make_unique<Machine>(
        *this, options_.stress ? Machine::Mode::Stress : Machine::Mode::Deterministic,
        options_.stressTimeScale, seed);
    internals_ = std::make_unique<Internals>();
    // Published once the machine and the internals exist, so whoever finds a System through
    // current() finds those two in place.
    g_current = this;
    driverObject_.Type = 4;
    driverObject_.Size = sizeof(DRIVER_OBJECT);
}

// The order matters. The driver is unloaded while everything still works, then the machine is shut
// down so that no device event or DPC runs against memory released below.
System::~System() {
    if (loaded_) unloadDriver();
    machine_->shutdown();
    for (auto& m : internals_->mappings) {
        // Tests reserved and not live, because unloadDriver() marks mappings dead without
        // unmapping them. Their address ranges are given back here.
        if (m.reserved) munmap(m.base, m.reserved);
    }
    for (auto& b : internals_->buffers) {
        if (b.live) free(b.va);
    }
    for (auto& b : internals_->bags) {
        for (auto& item : b->items) {
            if (item.free == nullptr) verifier_.pool().free(item.item, 0, PASSIVE_LEVEL);
        }
    }
    verifier_.pool().releaseAll();
    // The internals go before the machine, since their devices were given interrupt lines by it.
    // g_current is cleared last, so code called by these destructors still finds the System.
    internals_.reset();
    machine_.reset();
    g_current = nullptr;
}

NTSTATUS System::loadDriver(DRIVER_INITIALIZE* entry) {
    // Static because registryPath_ keeps pointing at it after the call. Length counts bytes
    // without the terminator and MaximumLength includes it: with a two-byte WCHAR, 18 and 20.
    static WCHAR path[] = {'\\', 'R', 'e', 'g', 'i', 's', 't', 'r', 'y', 0};
    registryPath_.Buffer = path;
    registryPath_.Length = USHORT(9 * sizeof(WCHAR));
    registryPath_.MaximumLength = sizeof(path);
    NTSTATUS status = entry(&driverObject_, &registryPath_);
    // Set on success alone. After a failed entry the destructor therefore does not try to unload a
    // driver that never came up.
    loaded_ = NT_SUCCESS(status);
    return status;
}

NTSTATUS System::loadDriverImage(const std::string& path) {
    // RTLD_NOW resolves the image's functions here, so a kernel function that is not provided
    // fails the load with a message instead of stopping the driver at its first call. RTLD_LOCAL
    // keeps the driver's symbols out of later lookups by others.
    image_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (image_ == nullptr) {
        verifier_.report("loader", std::string("cannot load the driver image: ") + dlerror());
        return STATUS_UNSUCCESSFUL;
    }
    auto* entry = reinterpret_cast<DRIVER_INITIALIZE*>(dlsym(image_, "DriverEntry"));
    if (entry == nullptr) {
        verifier_.report("loader", "the driver image has no DriverEntry");
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = loadDriver(entry);
    if (!NT_SUCCESS(status)) {
        dlclose(image_);
        image_ = nullptr;
    }
    return status;
}

bool System::driverLoaded() const {
    return loaded_;
}

// Removing the devices runs the driver's Stop and Remove, so the image must stay open until the
// end. The checks follow once the driver has had its chance to clean up.
void System::unloadDriver() {
    for (auto& d : internals_->devices) {
        if (!d->removed_) remove(*d);
    }
    // Comes before the next steps, which mark the mappings dead and empty the pool: afterwards
    // there would be nothing left to see of what the driver forgot.
    checkAtUnload(*this);
    // The entries and their reserved ranges stay, so findMapping() can still name a mapping for a
    // late access.
    for (auto& m : internals_->mappings) m.live = false;
    reportSystemThreadsAtUnload(*this);
    verifier_.pool().releaseAll();
    loaded_ = false;
    if (image_ != nullptr) {
        dlclose(image_);
        image_ = nullptr;
    }
}

void System::recordAssert(AssertRecord record) {
    std::ostringstream os;
    os << "*** Assertion failed: " << record.expression;
    if (!record.message.empty()) os << " (" << record.message << ")";
    os << "\n***   Source File: " << record.file << ", line " << record.line << "\n";
    // Logged and stored before a possible abort. The text is then also printed to stderr, because
    // the log kept in memory ends with the process.
    log_.append(machine_->now(), machine_->currentThreadId(), os.str());
    asserts_.push_back(record);
    if (options_.abortOnAssert) {
        fprintf(stderr, "%s", os.str().c_str());
        abort();
    }
}

void System::recordBreak() {
    ++breaks_;
    log_.append(machine_->now(), machine_->currentThreadId(), "*** debugger break\n");
    if (options_.abortOnBreak) abort();
}

int System::liveMappings() const {
    int n = 0;
    for (auto& m : internals_->mappings) n += m.live ? 1 : 0;
    return n;
}
int System::liveInterrupts() const {
    return machine_->connectedInterrupts();
}
int System::liveAdapters() const {
    int n = 0;
    for (auto& a : internals_->adapters) n += a->live ? 1 : 0;
    return n;
}
int System::liveCommonBuffers() const {
    int n = 0;
    for (auto& b : internals_->buffers) n += b.live ? 1 : 0;
    return n;
}
int System::outstandingReferences() const {
    return internals_->references;
}

// ---------------------------------------------------------------- Plug and Play

BusDevice::BusDevice(const PciFunction& function, BoardModel& board)
    : function_(function), board_(&board) {}

// Defined here, where Hw is a complete type, as destroying the unique_ptr to it requires.
BusDevice::~BusDevice() = default;

// Valid once addDevice() has created hw; the constructor does not.
HardwarePort& BusDevice::port() {
    return *hw;
}

void BusDevice::buildResourceList() {
    size_t n = function_.resources.size();
    // The list ends in an array declared with one element, so the size is the offset of that array
    // plus the descriptors needed. Three resources take the header and three descriptors; with
    // none, room for one is kept and Count says 0.
    size_t header = offsetof(CM_RESOURCE_LIST, List[0].PartialResourceList.PartialDescriptors);
    // Zero-fills the storage, so fields not set below read as zero. It may also move the storage,
    // which makes a list returned earlier invalid.
    resourceList_.assign(header + (n ? n : 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR), 0);
    auto* list = reinterpret_cast<CM_RESOURCE_LIST*>(resourceList_.data());
    list->Count = 1;
    list->List[0].InterfaceType = PCIBus;
    list->List[0].BusNumber = function_.busNumber;
    list->List[0].PartialResourceList.Version = 1;
    list->List[0].PartialResourceList.Revision = 1;
    list->List[0].PartialResourceList.Count = ULONG(n);
    auto* d = list->List[0].PartialResourceList.PartialDescriptors;
    for (size_t i = 0; i < n; ++i) {
        const ResourceSpec& r = function_.resources[i];
        CM_PARTIAL_RESOURCE_DESCRIPTOR& p = d[i];
        p.Flags = r.flags;
        p.ShareDisposition = 3;  // shared
        switch (r.kind) {
            case ResourceSpec::Memory:
                p.Type = CmResourceTypeMemory;
                p.u.Memory.Start.QuadPart = LONGLONG(r.start);
                p.u.Memory.Length = r.length;
                break;
            case ResourceSpec::Port:
                p.Type = CmResourceTypePort;
                p.u.Port.Start.QuadPart = LONGLONG(r.start);
                p.u.Port.Length = r.length;
                break;
            case ResourceSpec::Interrupt:
                p.Type = CmResourceTypeInterrupt;
                p.u.Interrupt.Level = r.level;
                p.u.Interrupt.Vector = r.vector;
                p.u.Interrupt.Affinity = KAFFINITY(r.affinity);
                break;
            case ResourceSpec::Other:
                // Just the type and flags are passed on; the union stays zero.
                p.Type = r.rawType;
                break;
        }
    }
}

// Rebuilt at each call. The device owns the memory, so the pointer holds until the next call or
// the end of the device.
CM_RESOURCE_LIST* BusDevice::translatedResources() {
    buildResourceList();
    return reinterpret_cast<CM_RESOURCE_LIST*>(resourceList_.data());
}

BusDevice& System::addDevice(const PciFunction& function, BoardModel& board) {
    internals_->devices.push_back(std::unique_ptr<BusDevice>(new BusDevice(function, board)));
    // The list owns devices through pointers, so this reference, which is also returned, stays
    // valid when more devices are added.
    BusDevice& d = *internals_->devices.back();
    d.hw = std::make_unique<BusDevice::Hw>(*this, d);
    uint32_t vector = 0;
    bool hasInterrupt = false;
    // The first interrupt resource decides the line's vector; further ones still appear in the
    // resource list but get no line.
    for (auto& r : function.resources) {
        if (r.kind == ResourceSpec::Interrupt) {
            vector = r.vector;
            hasInterrupt = true;
            break;
        }
    }
    // The line has to exist before the board is attached, because the board gets the port that
    // carries it.
    if (hasInterrupt) d.hw->line = machine_->createLine(vector);
    board.attach(d.hw.get());

    // Builds a stack of two: the physical object below, the functional one above, linked in both
    // directions. StandIn leads from either object back to the device.
    d.pdo_.Type = 3;
    d.pdo_.Size = sizeof(DEVICE_OBJECT);
    d.pdo_.ReferenceCount = 1;
    d.pdo_.StandIn = &d;
    d.pdo_.AttachedDevice = &d.fdo_;
    d.fdo_.Type = 3;
    d.fdo_.Size = sizeof(DEVICE_OBJECT);
    d.fdo_.ReferenceCount = 1;
    d.fdo_.DriverObject = &driverObject_;
    d.fdo_.LowerDevice = &d.pdo_;
    d.fdo_.StandIn = &d;
    d.fdo_.StackSize = 2;

    d.ksDevice_.Descriptor = deviceDescriptor_;
    internals_->bags.push_back(std::make_unique<ObjectBag>());
    d.ksDevice_.Bag = internals_->bags.back().get();
    d.ksDevice_.Context = nullptr;
    d.ksDevice_.FunctionalDeviceObject = &d.fdo_;
    d.ksDevice_.PhysicalDeviceObject = &d.pdo_;
    d.ksDevice_.NextDeviceObject = &d.pdo_;
    d.ksDevice_.DevicePowerState = PowerDeviceD0;
    d.ksDevice_.SystemPowerState = PowerSystemWorking;

    // The function returns the device even when the driver refuses it, so this status is how a
    // caller learns of the failure. Without an Add routine the device counts as accepted.
    lastAddStatus_ = STATUS_SUCCESS;
    if (deviceDescriptor_ && deviceDescriptor_->Dispatch && deviceDescriptor_->Dispatch->Add) {
        noteDispatchBegins(d, Dispatch::Add);
        lastAddStatus_ = deviceDescriptor_->Dispatch->Add(&d.ksDevice_);
        noteDispatchEnds(d);
    }
    if (!NT_SUCCESS(lastAddStatus_)) {
        // The device never comes up; its bag goes with it.
        internals_->freeBag(d.ksDevice_.Bag);
        // From now on start() refuses the device, devices() leaves it out and remove() returns at
        // once.
        d.removed_ = true;
    }
    return d;
}

// Removed devices are left out but remain owned by the internals, so pointers handed out earlier
// do not dangle while the System lives.
std::vector<BusDevice*> System::devices() {
    std::vector<BusDevice*> out;
    for (auto& d : internals_->devices)
        if (!d->removed_) out.push_back(d.get());
    return out;
}

namespace {
// A Plug and Play request as the driver sees it: the current stack location is the last slot and
// carries the minor code. The status starts as not supported, the convention that lets an
// untouched request be told from a handled one.
struct PnpIrp {
    IRP irp{};
    PnpIrp(UCHAR minor) {
        irp.StackCount = IRP_STACK_SIZE;
        irp.CurrentLocation = IRP_STACK_SIZE - 1;
        irp.IoStatus.Status = STATUS_NOT_SUPPORTED;
        irp.Stack[IRP_STACK_SIZE - 1].MajorFunction = IRP_MJ_PNP;
        irp.Stack[IRP_STACK_SIZE - 1].MinorFunction = minor;
    }
};
}  // namespace

NTSTATUS System::start(BusDevice& d) {
    if (d.removed_) return STATUS_DEVICE_NOT_CONNECTED;
    const KSDEVICE_DISPATCH* disp = deviceDescriptor_ ? deviceDescriptor_->Dispatch : nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    noteDispatchBegins(d, Dispatch::Start);
    if (disp && disp->Start) {
        PnpIrp irp(IRP_MN_START_DEVICE);
        CM_RESOURCE_LIST* list = d.translatedResources();
        // The Plug and Play and power calls run under the device mutex, as
        // the driver's own factory work outside them does.
        KsAcquireDevice(&d.ksDevice_);
        // The same list serves as raw and translated resources, so bus addresses and processor
        // addresses are identical here. Without a Start routine the device starts successfully.
        status = disp->Start(&d.ksDevice_, &irp.irp, list, list);
        KsReleaseDevice(&d.ksDevice_);
    }
    noteDispatchEnds(d);
    // A failed start leaves the device unstarted, so a later stop() does nothing and remove() goes
    // straight to removal.
    if (NT_SUCCESS(status)) {
        d.started_ = true;
        d.ksDevice_.Started = TRUE;
    }
    return status;
}

void System::stop(BusDevice& d) {
    if (!d.started_) return;
    const KSDEVICE_DISPATCH* disp = deviceDescriptor_ ? deviceDescriptor_->Dispatch : nullptr;
    if (disp && disp->Stop) {
        PnpIrp irp(IRP_MN_STOP_DEVICE);
        noteDispatchBegins(d, Dispatch::Stop);
        KsAcquireDevice(&d.ksDevice_);
        disp->Stop(&d.ksDevice_, &irp.irp);
        KsReleaseDevice(&d.ksDevice_);
        noteDispatchEnds(d);
    }
    // Runs whether or not the driver has a Stop routine, and while the device still counts as
    // started. The check comes after the flags are cleared.
    ksDeviceStopped(d);
    d.started_ = false;
    d.ksDevice_.Started = FALSE;
    checkAfterStop(d);
}

void System::remove(BusDevice& d) {
    if (d.removed_) return;
    // A started device is stopped first, so the driver's Remove finds it at rest.
    if (d.started_) stop(d);
    ksDeviceRemoving(d);
    const KSDEVICE_DISPATCH* disp = deviceDescriptor_ ? deviceDescriptor_->Dispatch : nullptr;
    if (disp && disp->Remove) {
        PnpIrp irp(IRP_MN_REMOVE_DEVICE);
        noteDispatchBegins(d, Dispatch::Remove);
        disp->Remove(&d.ksDevice_, &irp.irp);
        noteDispatchEnds(d);
    }
    // Freed after Remove, which may still use objects kept in the bag. The handle is then cleared,
    // and the check for leftovers comes last.
    internals_->freeBag(d.ksDevice_.Bag);
    d.ksDevice_.Bag = nullptr;
    d.removed_ = true;
    checkAfterRemoval(d);
}

NTSTATUS System::queryPower(BusDevice& d, DEVICE_POWER_STATE to) {
    const KSDEVICE_DISPATCH* disp = deviceDescriptor_ ? deviceDescriptor_->Dispatch : nullptr;
    // A driver without the routine raises no objection. This call just asks: the recorded power
    // state does not change.
    if (!disp || !disp->QueryPower) return STATUS_SUCCESS;
    IRP irp{};
    irp.IoStatus.Status = STATUS_SUCCESS;
    // The system state is derived from the device state: a query for D0 reports a working system
    // and no action, one for D3 reports Sleeping3 and the sleep action.
    SYSTEM_POWER_STATE sys = to == PowerDeviceD0 ? PowerSystemWorking : PowerSystemSleeping3;
    return disp->QueryPower(&d.ksDevice_, &irp, to, d.power_, sys, PowerSystemWorking,
                            to == PowerDeviceD0 ? PowerActionNone : PowerActionSleep);
}

void System::setPower(BusDevice& d, DEVICE_POWER_STATE to) {
    const KSDEVICE_DISPATCH* disp = deviceDescriptor_ ? deviceDescriptor_->Dispatch : nullptr;
    DEVICE_POWER_STATE from = d.power_;
    if (disp && disp->SetPower) {
        IRP irp{};
        KsAcquireDevice(&d.ksDevice_);
        disp->SetPower(&d.ksDevice_, &irp, to, from);
        KsReleaseDevice(&d.ksDevice_);
    }
    // Recorded after the call, so during SetPower the driver still sees the old state in its
    // device structure. The routine returns no status, and both copies are updated together.
    d.power_ = to;
    d.ksDevice_.DevicePowerState = to;
}

NTSTATUS System::queryInterface(BusDevice& d) {
    const KSDEVICE_DISPATCH* disp = deviceDescriptor_ ? deviceDescriptor_->Dispatch : nullptr;
    NTSTATUS status = STATUS_NOT_SUPPORTED;
    // The entry exists from version KSDEVICE_DESCRIPTOR_VERSION on: an older
    // driver's table ends before it.
    const bool hasEntry = deviceDescriptor_->Version >= KSDEVICE_DESCRIPTOR_VERSION;
    // hasEntry is tested before the entry is read, since in an older driver's shorter table that
    // read would go past the end.
    if (disp && hasEntry && disp->QueryInterface) {
        PnpIrp irp(IRP_MN_QUERY_INTERFACE);
        status = disp->QueryInterface(&d.ksDevice_, &irp.irp);
    }
    // Not supported by the minidriver: passed down; the bus offers no interface.
    return status;
}

// ---------------------------------------------------------------- internals

KSTUB_HOT Mapping* System::Internals::findMapping(const volatile void* address) {
    auto* a = reinterpret_cast<const volatile unsigned char*>(address);
    // Per thread: interrupt and DPC threads of the stress mode look up at once.
    static thread_local size_t lastMapping __attribute__((tls_model("initial-exec"))) = 0;
    // Tries the mapping this thread found last before searching the list. The index can outlive
    // the mappings it was taken from, so it is checked against the current count, and the range
    // test keeps a stale one from giving a wrong answer.
    if (lastMapping < mappings.size()) {
        Mapping& m = mappings[lastMapping];
        if (a >= m.base && a < m.base + m.reserved) return &m;
    }
    for (size_t i = 0; i < mappings.size(); ++i) {
        Mapping& m = mappings[i];
        // The end is exclusive: base 0x1000 with 0x1000 reserved covers up to 0x1FFF. Dead
        // mappings match too, so the caller must look at live itself.
        if (a >= m.base && a < m.base + m.reserved) {
            lastMapping = i;
            return &m;
        }
    }
    return nullptr;
}

// Accepts either object of a device and also finds removed devices. An unknown object gives null.
BusDevice* System::Internals::deviceOf(PDEVICE_OBJECT object) {
    if (object == nullptr) return nullptr;
    for (auto& d : devices) {
        if (d->pdo() == object || d->fdo() == object) return d.get();
    }
    return nullptr;
}

// Compares the handle as an address and does not follow it, so a handle to a bag already freed
// gives null.
ObjectBag* System::Internals::bag(KSOBJECT_BAG handle) {
    for (auto& b : bags)
        if (b.get() == handle) return b.get();
    return nullptr;
}

// An unknown or null handle changes nothing. Items with their own routine are released by it, the
// others go to the pool without a tag check. The bag itself is erased after its items, and the
// return is needed because erasing invalidates the iterator.
void System::Internals::freeBag(KSOBJECT_BAG handle) {
    for (auto it = bags.begin(); it != bags.end(); ++it) {
        if (it->get() != handle) continue;
        for (auto& item : (*it)->items) {
            if (item.free)
                item.free(item.item);
            else
                sys().verifier().pool().free(item.item, 0, sys().machine().irql());
        }
        bags.erase(it);
        return;
    }
}

void System::Internals::freeIrp(PIRP irp) {
    for (auto it = irps.begin(); it != irps.end(); ++it) {
        if (it->get() == irp) {
            // The fill has to come before the erase, which ends the IRP's life. A pointer that is
            // not in the list is left alone.
            memset(irp, 0xDD, sizeof(IRP));
            irps.erase(it);
            return;
        }
    }
}

bool BusDevice::Hw::dmaWrite(uint64_t busAddress, const void* data, size_t length) {
    for (auto& b : system.internals().buffers) {
        if (!b.live) continue;
        // The whole transfer must fit in one live buffer. With a buffer at 0x1000 of length 0x100,
        // 0x10 bytes at 0x10F0 end exactly at 0x1100 and are copied to offset 0xF0, while 0x11
        // bytes are refused and nothing is written.
        if (busAddress >= b.bus && busAddress + length <= b.bus + b.length) {
            memcpy(b.va + (busAddress - b.bus), data, length);
            return true;
        }
    }
    // A device still writing into a buffer the driver has freed: its engine
    // was left running, or started again, after the free.
    bool freed = false;
    for (auto& b : system.internals().buffers) {
        // Any overlap with a dead buffer is enough, even a partial one. It affects just the
        // wording of the report, since live buffers were already tried and a reused bus address
        // would have matched there.
        if (!b.live && busAddress < b.bus + b.length && b.bus < busAddress + length) freed = true;
    }
    std::ostringstream os;
    os << "DMA write of " << length << " bytes at bus address 0x" << std::hex << busAddress
       << (freed ? " into a freed common buffer" : " outside every live common buffer");
    system.verifier().report("dma", os.str());
    return false;
}

}  // namespace kstub
