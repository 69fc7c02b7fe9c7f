// The boundary between the platform stand-in and a simulated device.
// A device model implements BoardModel; the platform hands it a
// HardwarePort through which it sees time, raises its interrupt line,
// schedules its own events and writes host memory by bus address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kstub {

// Virtual time in 100 ns ticks, the kernel's own unit.
using Ticks = uint64_t;
constexpr Ticks kTicksPerUs = 10;
constexpr Ticks kTicksPerMs = 10000;
constexpr Ticks kTicksPerSecond = 10000000;

class HardwarePort {
public:
    virtual ~HardwarePort() = default;
    virtual Ticks now() const = 0;
    // Level of the device's interrupt line (a latched line fires on the rising edge).
    virtual void setInterruptLine(bool asserted) = 0;
    // Runs fn at virtual time `at` (not before now). Returns an id for cancel().
    virtual uint64_t schedule(Ticks at, std::function<void()> fn) = 0;
    virtual void cancel(uint64_t id) = 0;
    // Bus-master write into host memory; false (and a verifier report) when
    // the range is not inside a live common buffer.
    virtual bool dmaWrite(uint64_t busAddress, const void* data, size_t length) = 0;
    // A rule broken by the software, seen from the device side (two I2C
    // masters busy at once, ...). Recorded by the verifier.
    virtual void report(const std::string& message) = 0;
};

class BoardModel {
public:
    virtual ~BoardModel() = default;
    virtual void attach(HardwarePort* port) = 0;
    virtual uint32_t mmioRead(int bar, uint32_t offset) = 0;
    virtual void mmioWrite(int bar, uint32_t offset, uint32_t value) = 0;
    // PCI configuration space (256 bytes).
    virtual void configRead(uint32_t offset, void* buffer, uint32_t length) = 0;
    virtual void configWrite(uint32_t offset, const void* buffer, uint32_t length) = 0;
};

// How the bus driver describes one PCI function to the system: the
// resources it assigns and how its device properties answer.
struct ResourceSpec {
    enum Kind { Memory, Port, Interrupt, Other };
    Kind kind = Memory;
    uint64_t start = 0;     // memory or port start
    uint32_t length = 0;    // memory or port length
    uint16_t flags = 0;     // resource flags as the descriptor carries them
    int bar = -1;           // memory: which BAR of the model answers (-1: none)
    uint32_t level = 0;     // interrupt
    uint32_t vector = 0;    // interrupt
    uint64_t affinity = 1;  // interrupt
    uint8_t rawType = 0;    // Other: the descriptor's type byte

    static ResourceSpec memory(uint64_t start, uint32_t length, int bar = 0);
    static ResourceSpec port(uint64_t start, uint32_t length, bool ioSpace = true);
    static ResourceSpec interrupt(uint32_t vector, uint32_t level, bool latched = false,
                                  uint64_t affinity = 1);
    static ResourceSpec other(uint8_t type);
};

struct PropertyAnswer {
    enum Mode { Value, Fail, AllOnes };
    Mode mode = Value;
    uint32_t value = 0;
    static PropertyAnswer of(uint32_t v) { return {Value, v}; }
    static PropertyAnswer failing() { return {Fail, 0}; }
    static PropertyAnswer allOnes() { return {AllOnes, 0xFFFFFFFFu}; }
};

struct PciFunction {
    uint32_t busNumber = 3;
    uint16_t deviceNumber = 0;
    uint16_t functionNumber = 0;
    PropertyAnswer busNumberAnswer = PropertyAnswer::of(3);
    PropertyAnswer addressAnswer = PropertyAnswer::of(0);  // device << 16 | function
    PropertyAnswer uiNumberAnswer = PropertyAnswer::of(0);
    std::vector<ResourceSpec> resources;  // translated list, in this order
    bool configPending = false;           // the bus completes config IRPs asynchronously

    // The usual board: BAR 0 of 64 KiB, a level-triggered shared interrupt.
    static PciFunction standard(uint32_t bus = 3, uint16_t device = 0, uint32_t uiNumber = 5);
};

inline ResourceSpec ResourceSpec::memory(uint64_t start, uint32_t length, int bar) {
    ResourceSpec r;
    r.kind = Memory;
    r.start = start;
    r.length = length;
    r.bar = bar;
    return r;
}

inline ResourceSpec ResourceSpec::port(uint64_t start, uint32_t length, bool ioSpace) {
    ResourceSpec r;
    r.kind = Port;
    r.start = start;
    r.length = length;
    r.flags = ioSpace ? 0x0001 : 0x0000;
    return r;
}

inline ResourceSpec ResourceSpec::interrupt(uint32_t vector, uint32_t level, bool latched,
                                            uint64_t affinity) {
    ResourceSpec r;
    r.kind = Interrupt;
    r.vector = vector;
    r.level = level;
    r.flags = latched ? 0x0001 : 0x0000;
    r.affinity = affinity;
    return r;
}

inline ResourceSpec ResourceSpec::other(uint8_t type) {
    ResourceSpec r;
    r.kind = Other;
    r.rawType = type;
    return r;
}

inline PciFunction PciFunction::standard(uint32_t bus, uint16_t device, uint32_t uiNumber) {
    PciFunction f;
    f.busNumber = bus;
    f.deviceNumber = device;
    f.busNumberAnswer = PropertyAnswer::of(bus);
    f.addressAnswer = PropertyAnswer::of(uint32_t(device) << 16);
    f.uiNumberAnswer = PropertyAnswer::of(uiNumber);
    f.resources.push_back(ResourceSpec::memory(0xF7E00000ull, 0x10000, 0));
    f.resources.push_back(ResourceSpec::interrupt(0x31, 7, false, 1));
    return f;
}

}  // namespace kstub
