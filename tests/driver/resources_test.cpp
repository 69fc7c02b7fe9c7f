// Register access, the resource walk, configuration space and the board id.
#include <board/board.h>

#include <sstream>

#include "driver_support.h"

using namespace drvtest;
using kstub::PciFunction;
using kstub::PropertyAnswer;
using kstub::ResourceSpec;

namespace {

// Base of the register range that registers() hands out; the list test compares it with entry 0's
// physical_start to tell a register mapping from another range that landed there.
constexpr uint64_t kBar0 = 0xF7E00000ull;

// The default length reaches past the highest register used in this file, 0xC034; the list test
// passes shorter lengths to find where the walk starts to refuse the range.
ResourceSpec registers(uint32_t length = 0x10000) {
    return ResourceSpec::memory(kBar0, length, 0);
}
ResourceSpec levelInterrupt() {
    return ResourceSpec::interrupt(0x31, 7, false, 1);
}

// The resource list replaces the standard function's own, while its other answers stay standard.
// The vector comes in by value, so a caller's list, such as `eight`, survives the move.
PciFunction withResources(std::vector<ResourceSpec> resources) {
    PciFunction f = PciFunction::standard();
    f.resources = std::move(resources);
    return f;
}

// Offset and direction of the bus log's register lines ("mmio <us> R|W 0x<offset> 0x<value>").
struct MmioLine {
    // 'R' or 'W', the first letter of the third word of the line.
    char dir;
    uint32_t offset;
};

// Splits each log line at white space and keeps the register accesses in log order, so the size of
// the result is the number of accesses. "mmio 12 W 0xC018 0x0" becomes {'W', 0xC018}; the value
// word is never looked at.
std::vector<MmioLine> mmioLines(const std::vector<std::string>& log) {
    std::vector<MmioLine> out;
    for (const std::string& line : log) {
        std::istringstream in(line);
        std::string kind, time, dir, offset;
        in >> kind >> time >> dir >> offset;
        // This test must come before the line below: a line of another kind may have fewer words,
        // and std::stoul throws on text that is no number.
        if (kind != "mmio") continue;
        out.push_back({dir[0], uint32_t(std::stoul(offset, nullptr, 16))});
    }
    return out;
}

// Runs the resource walk alone, without a full start, because the accessors need nothing more than
// the mapping it makes. The bus log then shows the offset that really reached the board, not the
// one the caller passed.
TEST(RegisterAccess, LowTwoAddressBitsAreIgnored) {
    struct Case {
        RegisterAddress address;
        bool write;
        uint32_t offset;
    };
    // The expected offset is the address with bits 0 and 1 cleared: 0xC01B gives 0xC018 and 0x001E
    // gives 0x001C. 0x4000 to 0x4003 all read the same register.
    const Case cases[] = {
        {0x4000, false, 0x4000}, {0x4001, false, 0x4000}, {0x4002, false, 0x4000},
        {0x4003, false, 0x4000}, {0xC01B, true, 0xC018},  {0xC035, true, 0xC034},
        {0x001E, false, 0x001C},
    };
    // Locals die in reverse order, so the system goes first, then the board its device is attached
    // to, and the saved switches last. Keep this order in the other tests too.
    DebugSwitches restore;
    vqx::Board board;
    kstub::System sys;
    ASSERT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS);
    kstub::BusDevice& dev = sys.addDevice(PciFunction::standard(), board);
    Device* d = contextOf(dev);
    ASSERT_EQ(RetrieveResources(d, dev.translatedResources()), STATUS_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Empties the log so that the single line expected below can come from this access alone,
        // not from the walk or the case before.
        board.clearBusLog();
        if (c.write) {
            d->writeRegister(c.address, 0);
        } else {
            d->readRegister(c.address);
        }
        std::vector<MmioLine> lines = mmioLines(board.busLog());
        // Has to stop the test on a wrong count, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].dir, c.write ? 'W' : 'R');
        EXPECT_EQ(lines[0].offset, c.offset);
    }
    board.clearBusLog();
    ULONG value = 0;
    // The block read takes its own path through the driver, so its alignment is checked apart: a
    // count of 1 at 0xC002 must give one read at 0xC000.
    d->readRegisterBuffer(0xC002, 1, &value);
    std::vector<MmioLine> lines = mmioLines(board.busLog());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].offset, 0xC000u);
    UnmapResources(d);
}

struct ResourceCase {
    const char* name;
    std::vector<ResourceSpec> resources;
    // Makes the first MmMapIoSpace call fail, as if the system had no address space left.
    bool failFirstMapping;
    NTSTATUS status;
    // Expected _bar_count. Memory and port ranges both count, the interrupt does not, and neither
    // does a range whose mapping failed.
    ULONG entries;
    // True when the walk succeeded and entry 0 is the mapped register range. It is false for
    // "short range", where the range is mapped but the walk refuses it.
    bool bar0IsRegisters;
    bool interrupt;
    // Mappings still held when the walk returns, whatever its status: a refused short range leaves
    // 1, which the caller has to release through UnmapResources.
    int mappings;
    // Null means that no message is looked for, not that the log must be quiet.
    const char* error;
};

TEST(ResourceWalk, ResourceListTable) {
    // Eight memory ranges against a table of seven entries. The walk must record and map the first
    // seven, drop the eighth and still succeed.
    std::vector<ResourceSpec> eight = {registers()};
    for (uint32_t i = 1; i < 8; ++i) {
        // The further ranges lie 0x10000 apart from 0xF0010000 to 0xF0070000 and are 0x1000 long,
        // so they overlap neither one another nor the register range.
        eight.push_back(ResourceSpec::memory(0xF0000000ull + 0x10000ull * i, 0x1000, -1));
    }
    // What decides success is entry 0: with a port ahead of it the register range is recorded and
    // mapped as entry 1, yet the walk fails. A list without memory succeeds with no entry. On
    // length, 0xC038 just holds the 32-bit register at 0xC034 and passes, while 0xC034 ends before
    // it and is refused.
    const ResourceCase cases[] = {
        {"memory and interrupt",
         {registers(), levelInterrupt()},
         false,
         STATUS_SUCCESS,
         1,
         true,
         true,
         1,
         nullptr},
        {"memory only", {registers()}, false, STATUS_SUCCESS, 1, true, false, 1, nullptr},
        {"interrupt first",
         {levelInterrupt(), registers()},
         false,
         STATUS_SUCCESS,
         1,
         true,
         true,
         1,
         nullptr},
        {"mapping fails",
         {registers(), levelInterrupt()},
         true,
         NTSTATUS(0xC000009A),
         0,
         false,
         true,
         0,
         "ERROR! MmMapIoSpace failed!"},
        {"no memory range", {levelInterrupt()}, false, STATUS_SUCCESS, 0, false, true, 0, nullptr},
        {"a port first",
         {ResourceSpec::port(0xE000, 0x100), registers(), levelInterrupt()},
         false,
         NTSTATUS(0xC000009A),
         2,
         false,
         true,
         1,
         nullptr},
        {"eight memory ranges", eight, false, STATUS_SUCCESS, 7, true, false, 7, nullptr},
        {"short range",
         {registers(0x1000)},
         false,
         NTSTATUS(0xC000009A),
         1,
         false,
         false,
         1,
         nullptr},
        {"just long enough",
         {registers(0xC038)},
         false,
         STATUS_SUCCESS,
         1,
         true,
         false,
         1,
         nullptr},
        {"one byte short",
         {registers(0xC034)},
         false,
         NTSTATUS(0xC000009A),
         1,
         false,
         false,
         1,
         nullptr},
        {"unsupported type",
         {registers(), ResourceSpec::other(5)},
         false,
         STATUS_SUCCESS,
         1,
         true,
         false,
         1,
         "Unsupported resource type 5"},
    };
    for (const ResourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        DebugSwitches restore;
        vqx::Board board;
        kstub::System sys;
        ASSERT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS);
        kstub::BusDevice& dev = sys.addDevice(withResources(c.resources), board);
        Device* d = contextOf(dev);
        ASSERT_NE(d, nullptr);
        if (c.failFirstMapping) sys.faults().failNth("MmMapIoSpace", 1);

        EXPECT_EQ(RetrieveResources(d, dev.translatedResources()), c.status);
        EXPECT_EQ(d->_bar_count, c.entries);
        bool registersAt0 = d->_bar[0].present && !d->_bar[0].is_port &&
                            d->_bar[0].mapped_address != nullptr &&
                            d->_bar[0].physical_start.QuadPart == LONGLONG(kBar0);
        // Entry 0 alone is not enough: after a refused length it still describes a live mapping at
        // kBar0, so the status is part of the condition.
        EXPECT_EQ(registersAt0 && NT_SUCCESS(c.status), c.bar0IsRegisters);
        EXPECT_EQ(d->_interrupt_present != 0, c.interrupt);
        EXPECT_EQ(sys.liveMappings(), c.mappings);
        if (c.error != nullptr) {
            EXPECT_TRUE(sys.log().contains(c.error)) << sys.log().text();
        }
        // Entries past the recorded ones stay empty.
        for (ULONG i = c.entries; i < 7; ++i) EXPECT_EQ(d->_bar[i].present, 0) << i;

        // Called after failed walks as well. It must release whatever the walk left mapped and
        // leave a null mapped_address in all seven entries, so that no stale pointer can be used
        // or unmapped again.
        UnmapResources(d);
        EXPECT_EQ(sys.liveMappings(), 0);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(d->_bar[i].mapped_address, nullptr);
        // The driver is unloaded before the verifier is asked, so anything still held after unload
        // counts as well.
        sys.unloadDriver();
        EXPECT_FALSE(sys.verifier().any("leak")) << sys.verifier().summary();
        EXPECT_FALSE(sys.verifier().any("mmio")) << sys.verifier().summary();
    }
}

TEST(ResourceWalk, EntriesRecordTheRanges) {
    DebugSwitches restore;
    vqx::Board board;
    kstub::System sys;
    ASSERT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS);
    // The last argument of port() tells I/O space (true) from memory space (false). The two port
    // ranges differ in it, and needs_mapping has to follow it.
    kstub::BusDevice& dev =
        sys.addDevice(withResources({registers(), ResourceSpec::port(0xE000, 0x40, true),
                                     ResourceSpec::port(0xE100, 0x20, false)}),
                      board);
    Device* d = contextOf(dev);
    ASSERT_EQ(RetrieveResources(d, dev.translatedResources()), STATUS_SUCCESS);
    ASSERT_EQ(d->_bar_count, 3u);

    const DeviceBar& mem = d->_bar[0];
    EXPECT_TRUE(mem.present && !mem.is_port && mem.needs_mapping);
    EXPECT_EQ(mem.physical_start.QuadPart, 0xF7E00000ll);
    EXPECT_EQ(mem.length, 0x10000u);
    // The type is the system's own resource code, CmResourceTypeMemory (3) here and
    // CmResourceTypePort (1) for entry 1.
    EXPECT_EQ(mem.type, 3);

    const DeviceBar& io = d->_bar[1];
    EXPECT_TRUE(io.present && io.is_port);
    EXPECT_FALSE(io.needs_mapping);
    EXPECT_EQ(io.port_base, 0xE000u);
    EXPECT_EQ(io.length, 0x40u);
    EXPECT_EQ(io.mapped_address, nullptr);
    EXPECT_EQ(io.type, 1);

    // A port range in memory space is marked as needing a mapping, but is not mapped here.
    const DeviceBar& memPort = d->_bar[2];
    EXPECT_TRUE(memPort.present && memPort.is_port && memPort.needs_mapping);
    EXPECT_EQ(memPort.port_base, 0xE100u);
    EXPECT_EQ(memPort.mapped_address, nullptr);
    // Three entries but one mapping: the walk maps memory ranges and leaves ports alone, even one
    // marked as needing a mapping.
    EXPECT_EQ(sys.liveMappings(), 1);
    UnmapResources(d);
    EXPECT_EQ(sys.liveMappings(), 0);
}

TEST(ResourceWalk, InterruptParameters) {
    struct Case {
        ResourceSpec interrupt;
        KIRQL irql;
        KINTERRUPT_MODE mode;
    };
    // The last case gives a level wider than KIRQL, which is one byte: 0x10B must be stored as
    // 0x0B. The second differs from the others in being latched and in an affinity of two
    // processors, mask 3.
    const Case cases[] = {
        {ResourceSpec::interrupt(0x31, 7, false, 1), 7, LevelSensitive},
        {ResourceSpec::interrupt(0x52, 9, true, 3), 9, Latched},
        {ResourceSpec::interrupt(0x40, 0x10B, false, 1), 0x0B, LevelSensitive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interrupt.vector);
        DebugSwitches restore;
        vqx::Board board;
        kstub::System sys;
        ASSERT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS);
        kstub::BusDevice& dev = sys.addDevice(withResources({registers(), c.interrupt}), board);
        Device* d = contextOf(dev);
        ASSERT_EQ(RetrieveResources(d, dev.translatedResources()), STATUS_SUCCESS);
        EXPECT_TRUE(d->_interrupt_present);
        EXPECT_EQ(d->_interrupt_vector, c.interrupt.vector);
        EXPECT_EQ(d->_interrupt_irql, c.irql);
        EXPECT_EQ(d->_interrupt_mode, c.mode);
        EXPECT_EQ(d->_interrupt_affinity, KAFFINITY(c.interrupt.affinity));
        UnmapResources(d);
    }
}

// A null list is not an error to the caller: the walk prints its message but returns success with
// no entries and no interrupt. Nothing is mapped, so nothing is released here.
TEST(ResourceWalk, NoListAtAll) {
    DebugSwitches restore;
    vqx::Board board;
    kstub::System sys;
    ASSERT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS);
    Device* d = contextOf(sys.addDevice(PciFunction::standard(), board));
    EXPECT_EQ(RetrieveResources(d, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(d->_bar_count, 0u);
    EXPECT_FALSE(d->_interrupt_present);
    EXPECT_TRUE(printedAfter(sys.log(), kErrorPrefix, "ERROR! No allocated translated resources"));
}

// The id holds the bus number in its high word and the slot in its low word. The slot is the UI
// number or, if that is missing, the device number from the high word of the address property: bus
// 3 with address 0x00070002 gives 0x00030007.
TEST(BoardId, BusAndSlotFromTheDeviceProperties) {
    struct Case {
        const char* name;
        PropertyAnswer bus, ui, address;
        ULONG id;
        bool busMessage, slotMessage;
    };
    // An answer of all ones counts as no answer, like a failed query, and a missing part becomes 0
    // in the id. The wide UI number shows why the slot must be cut to 16 bits: OR-ing 0x12345
    // whole into bus 2 would give 0x00032345, another bus, instead of 0x00022345.
    const Case cases[] = {
        {"bus and UI number", PropertyAnswer::of(3), PropertyAnswer::of(5),
         PropertyAnswer::of(0x00070002), 0x00030005, false, false},
        {"no UI number", PropertyAnswer::of(3), PropertyAnswer::failing(),
         PropertyAnswer::of(0x00070002), 0x00030007, false, false},
        {"UI number all ones", PropertyAnswer::of(3), PropertyAnswer::allOnes(),
         PropertyAnswer::of(0x00070002), 0x00030007, false, false},
        {"no bus number", PropertyAnswer::failing(), PropertyAnswer::of(5),
         PropertyAnswer::of(0x00070002), 0x00000005, true, false},
        {"bus number all ones", PropertyAnswer::allOnes(), PropertyAnswer::failing(),
         PropertyAnswer::of(0x000A0000), 0x0000000A, true, false},
        {"no slot", PropertyAnswer::of(0x12), PropertyAnswer::failing(), PropertyAnswer::allOnes(),
         0x00120000, false, true},
        {"nothing", PropertyAnswer::allOnes(), PropertyAnswer::failing(), PropertyAnswer::failing(),
         0x00000000, true, true},
        {"wide UI number", PropertyAnswer::of(2), PropertyAnswer::of(0x00012345),
         PropertyAnswer::of(0x00070002), 0x00022345, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugSwitches restore;
        vqx::Board board;
        kstub::System sys;
        ASSERT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS);
        PciFunction f = PciFunction::standard();
        f.busNumberAnswer = c.bus;
        f.uiNumberAnswer = c.ui;
        f.addressAnswer = c.address;
        kstub::BusDevice& dev = sys.addDevice(f, board);
        EXPECT_EQ(getBoardId(dev.pdo()), c.id);
        // Compared with a bool rather than just expected, so a message printed without need fails
        // too. A missing UI number alone prints neither message as long as the address supplies
        // the slot.
        EXPECT_EQ(printedPlain(sys.log(), "getBoardId: Error! Failed to get the bus number!"),
                  c.busMessage);
        EXPECT_EQ(printedPlain(sys.log(), "getBoardId: Error! Failed to get slot number"),
                  c.slotMessage);
    }
}

// Covers the ways the read request can go: completed at once, completed later so that the driver
// has to wait for it, and never built because no IRP could be had.
TEST(ConfigSpace, ReadAnsweredNowOrLater) {
    struct Case {
        const char* name;
        bool pending;
        bool noIrp;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"synchronous", false, false, STATUS_SUCCESS},
        {"pending", true, false, STATUS_SUCCESS},
        {"no IRP", false, true, NTSTATUS(0xC000009A)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugSwitches restore;
        vqx::BoardConfig config;
        config.vendorId = 0x5651;
        config.deviceId = 0x7305;
        config.subsystemVendorId = 0x5651;
        config.subsystemId = 0x0008;
        vqx::Board board(config);
        kstub::System sys;
        ASSERT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS);
        PciFunction f = PciFunction::standard();
        f.configPending = c.pending;
        kstub::BusDevice& dev = sys.addDevice(f, board);
        Device* d = contextOf(dev);
        if (c.noIrp) sys.faults().failNth("IoBuildSynchronousFsdRequest", 1);

        EXPECT_EQ(getPCICfgRegs(d), c.status);
        // References taken for the request must be given back on all three paths, including the
        // one where no IRP was built.
        EXPECT_EQ(sys.outstandingReferences(), 0);
        // The inequality of the two flags means that the line is printed exactly when an IRP was
        // built.
        EXPECT_TRUE(printedAfter(sys.log(), kPrefix, "IRP_MN_READ_CONFIG") != c.noIrp);
        if (NT_SUCCESS(c.status)) {
            // Configuration words are little-endian with the vendor in the low half: device 0x7305
            // and vendor 0x5651 make 0x73055651. Index 11 is byte offset 0x2C, the subsystem ids.
            EXPECT_EQ(d->_pci_config[0], 0x73055651u);
            EXPECT_EQ(d->_pci_config[11], 0x00085651u);
            EXPECT_TRUE(sys.log().contains("PCICfgRegs 00: 73055651 "));
            EXPECT_FALSE(sys.log().contains("ERROR! reading PCICfgRegs!"));
        } else {
            EXPECT_TRUE(printedAfter(sys.log(), kErrorPrefix, "ERROR: IoBuildSyncReq failed"));
            EXPECT_TRUE(printedAfter(sys.log(), kErrorPrefix, "ERROR! reading PCICfgRegs!"));
        }
        sys.unloadDriver();
        EXPECT_FALSE(sys.verifier().any("reference")) << sys.verifier().summary();
        EXPECT_FALSE(sys.verifier().any("irp")) << sys.verifier().summary();
    }
}

}  // namespace
