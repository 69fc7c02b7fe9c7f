// The TV-application side of one simulated machine: the stand-in, one
// simulated board on its bus, and the driver image loaded into it.
#pragma once

#include <board/board.h>
#include <kstub/system.h>

#include <cstdio>
#include <memory>
#include <string>

namespace vqxhost {

struct SessionOptions {
    kstub::Options kernel;
    vqx::BoardConfig board;
    kstub::PciFunction pci = kstub::PciFunction::standard();
};

class Session {
public:
    explicit Session(SessionOptions options = SessionOptions());
    ~Session();

    kstub::System& system() { return system_; }
    vqx::Board& board() { return board_; }
    kstub::BusDevice* device() { return device_; }

    // Loads the image from disk (the way the command-line host does) or an
    // entry point linked into the caller (white-box tests).
    NTSTATUS loadImage(const std::string& path);
    NTSTATUS loadLinked(DRIVER_INITIALIZE* entry);
    // Plug and Play add of the board; the status of the driver's Add.
    NTSTATUS addDevice();
    void removeDevice();

    // Plug and Play and power as the system delivers them to the added
    // device; STATUS_DEVICE_NOT_CONNECTED when none is added.
    NTSTATUS start();
    void stop();
    // The power manager's query, then, when the driver agrees, the change;
    // the status of the query.
    NTSTATUS setPower(DEVICE_POWER_STATE to);
    NTSTATUS queryPower(DEVICE_POWER_STATE to);
    // What the stack answers a query-interface request (the driver's
    // answer, or the bus's when the driver passes it down).
    NTSTATUS queryInterface();

    // Live pool allocations per tag and the rule violations, one per line.
    std::string verifierSummary() const;
    // Removes the device, unloads the driver (the unload's leak check runs)
    // and returns the summary: what was still allocated after the removal,
    // then every violation.
    std::string finish();

private:
    SessionOptions options_;
    vqx::Board board_;  // outlives the System, which may still touch it while it shuts down
    kstub::System system_;
    kstub::BusDevice* device_ = nullptr;
};

// The driver image beside the running program.
std::string defaultImagePath(const char* argv0);

}  // namespace vqxhost
