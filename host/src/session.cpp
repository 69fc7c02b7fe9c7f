/*
 * Drives one driver and at most one device through a simulated kernel. An image or a linked entry
 * point is loaded first, then a device is added on the board, and start, stop, power and interface
 * requests go to that device. All of them depend on device_, which is null except between a
 * successful addDevice and removeDevice.
 */
#include <host/session.h>

#include <sstream>

namespace vqxhost {

Session::Session(SessionOptions options)
    : options_(options), board_(options.board), system_(options.kernel) {}

Session::~Session() = default;

NTSTATUS Session::loadImage(const std::string& path) {
    return system_.loadDriverImage(path);
}

NTSTATUS Session::loadLinked(DRIVER_INITIALIZE* entry) {
    return system_.loadDriver(entry);
}

NTSTATUS Session::addDevice() {
    device_ = &system_.addDevice(options_.pci, board_);
    NTSTATUS status = system_.lastAddStatus();
    // A failed add still yields a reference, so the pointer is dropped here and later requests
    // answer STATUS_DEVICE_NOT_CONNECTED.
    if (!NT_SUCCESS(status)) device_ = nullptr;
    return status;
}

void Session::removeDevice() {
    if (device_ != nullptr) system_.remove(*device_);
    device_ = nullptr;
}

NTSTATUS Session::start() {
    if (device_ == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
    return system_.start(*device_);
}

void Session::stop() {
    if (device_ != nullptr) system_.stop(*device_);
}

NTSTATUS Session::queryPower(DEVICE_POWER_STATE to) {
    if (device_ == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
    return system_.queryPower(*device_, to);
}

NTSTATUS Session::setPower(DEVICE_POWER_STATE to) {
    NTSTATUS status = queryPower(to);
    // Success also proves device_ is not null, since queryPower fails without a device.
    if (NT_SUCCESS(status)) system_.setPower(*device_, to);
    return status;
}

NTSTATUS Session::queryInterface() {
    if (device_ == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
    return system_.queryInterface(*device_);
}

namespace {
std::string liveAllocations(kstub::Verifier& v) {
    std::ostringstream os;
    os << "verifier: live pool allocations:";
    bool any = false;
    for (auto& [tag, stats] : v.pool().allStats()) {
        if (stats.liveBlocks == 0) continue;
        os << " " << kstub::tagName(tag) << " " << stats.liveBlocks << " block(s) "
           << stats.liveBytes << " bytes;";
        any = true;
    }
    if (!any) os << " none";
    os << "\n";
    return os.str();
}

std::string violations(kstub::Verifier& v) {
    std::ostringstream os;
    os << "verifier: rule violations: " << v.count() << "\n";
    os << v.summary();
    return os.str();
}
}  // namespace

std::string Session::verifierSummary() const {
    auto& v = const_cast<kstub::System&>(system_).verifier();
    return liveAllocations(v) + violations(v);
}

std::string Session::finish() {
    removeDevice();
    // Live pool is read after the device is gone but before the driver unloads, while violations
    // are read after the unload and so include any it raises.
    std::string live = liveAllocations(system_.verifier());
    if (system_.driverLoaded()) system_.unloadDriver();
    return live + violations(system_.verifier());
}

std::string defaultImagePath(const char* argv0) {
    std::string self = argv0 ? argv0 : "";
    auto slash = self.rfind('/');
    // "bin/tool" gives "bin/vqx7305.so", a bare "tool" gives "./vqx7305.so", and "/tool" leaves
    // dir empty, giving "/vqx7305.so".
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    return dir + "/vqx7305.so";
}

}  // namespace vqxhost
