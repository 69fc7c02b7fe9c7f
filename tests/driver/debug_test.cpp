// Driver entry, trace gating and the traced name buffer.
#include <board/board.h>

#include <cstdio>
#include <cstring>

#include "driver_support.h"

using namespace drvtest;

namespace {

// One row pairs a DebugLevel with the kinds of message expected at it. Each flag is compared with
// the result of a log search, so false demands that the message is absent.
struct GatingCase {
    LONG level;
    bool entryExit;
    bool ordinary;
    bool error;
    bool allocation;
};

TEST(DebugPrint, EachKindIsPrintedFromItsOwnLevel) {
    // Entry, exit and error messages appear from level 0 and ordinary ones from level 1.
    // Allocation messages are absent at 1 and present at 3; level 2 is not tried.
    const GatingCase cases[] = {
        {-1, false, false, false, false},
        {0, true, false, true, false},
        {1, true, true, true, false},
        {3, true, true, true, true},
    };
    for (const GatingCase& c : cases) {
        SCOPED_TRACE("DebugLevel " + std::to_string(c.level));
        DebugSwitches restore;
        vqx::Board board;
        kstub::System sys;
        // Set before the load and addDevice, because the dispatchCreate and allocation messages
        // searched for below are printed while the device is being added.
        DebugLevel = c.level;
        ASSERT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS);

        kstub::PciFunction function = kstub::PciFunction::standard();
        // Makes the bus number lookup fail, so that getBoardId has an error to print.
        function.busNumberAnswer = kstub::PropertyAnswer::failing();
        kstub::BusDevice& dev = sys.addDevice(function, board);
        Device* d = contextOf(dev);
        ASSERT_NE(d, nullptr);
        d->notifyTSPreChannelChange();
        // The null resource list provokes the error message.
        RetrieveResources(d, nullptr);
        getBoardId(dev.pdo());

        const kstub::DebugLog& log = sys.log();
        EXPECT_EQ(printedAfter(log, kPrefix, "Entering Device::dispatchCreate"), c.entryExit);
        EXPECT_EQ(printedAfter(log, kPrefix, "Exiting  Device::dispatchCreate"), c.entryExit);
        EXPECT_EQ(printedAfter(log, kPrefix, "Device::notifyTSPreChannelChange"), c.ordinary);
        EXPECT_EQ(printedAfter(log, kErrorPrefix, "ERROR! No allocated translated resources"),
                  c.error);
        char size[64];
        // The size is printed in hex and taken from the class, so the text follows any change to
        // Device: 0x1a0 bytes would give "new(1a0) returned ". Only the start is matched.
        snprintf(size, sizeof size, "new(%x) returned ", unsigned(sizeof(Device)));
        EXPECT_EQ(printedStartingWith(log, kPrefix, size), c.allocation);
        // The board id messages print whatever the level.
        EXPECT_TRUE(printedPlain(log, "getBoardId: Error! Failed to get the bus number!"));
        // Nothing of the driver's own beyond what the level allows.
        if (c.level < 0) {
            EXPECT_EQ(log.count("pelvotan"), 0u);
        }
        // Errors are printed at levels 0, 1 and 3, yet none may break, since this test never sets
        // BreakOnError.
        EXPECT_EQ(sys.breaks(), 0);
    }
}

TEST(DebugPrint, ErrorsBreakIntoTheDebuggerWhenAsked) {
    struct Case {
        LONG level;
        LONG breakOnError;
        int breaks;
    };
    // A break needs both the switch and a level that lets errors through: level 0 with the switch
    // on gives one break, level -1 gives none.
    const Case cases[] = {{1, 0, 0}, {1, 1, 1}, {0, 1, 1}, {-1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("DebugLevel " + std::to_string(c.level) + " BreakOnError " +
                     std::to_string(c.breakOnError));
        DebugSwitches restore;
        vqx::Board board;
        kstub::System sys;
        ASSERT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS);
        kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction::standard(), board);
        Device* d = contextOf(dev);
        ASSERT_NE(d, nullptr);
        DebugLevel = c.level;
        BreakOnError = c.breakOnError;
        // An ordinary trace never breaks, an error does.
        d->notifyTSPostChannelChange();
        // Checked before the error is provoked, so the count below can come only from
        // RetrieveResources.
        EXPECT_EQ(sys.breaks(), 0);
        RetrieveResources(d, nullptr);
        EXPECT_EQ(sys.breaks(), c.breaks);
    }
}

TEST(DebugPrint, LongRoutineNamesAreCutTo255Characters) {
    DebugSwitches restore;
    kstub::System sys;
    DebugLevel = 0;
    std::string name(300, 'x');
    // The repeating alphabet exposes a shifted or dropped character, which a run of one letter
    // would hide.
    for (size_t i = 0; i < name.size(); ++i) name[i] = char('a' + i % 26);

    char buffer[256];
    // With no zero byte beforehand, the terminator found at index 255 must have been written by
    // traceEntering.
    memset(buffer, 0x55, sizeof buffer);
    char* result = traceEntering(buffer, name.c_str());
    EXPECT_EQ(result, buffer);
    EXPECT_EQ(buffer[255], '\0');
    EXPECT_EQ(std::string(buffer), name.substr(0, 255));
    // The exit message takes its name from the buffer, so it shows the cut name too.
    traceExiting(buffer);

    EXPECT_TRUE(printedAfter(sys.log(), kPrefix, "Entering " + name.substr(0, 255)));
    EXPECT_TRUE(printedAfter(sys.log(), kPrefix, "Exiting  " + name.substr(0, 255)));

    // A name that fits is kept whole.
    traceEntering(buffer, "Device::Device");
    // The buffer still holds the long name, so equality needs a new terminator after the 14
    // characters.
    EXPECT_STREQ(buffer, "Device::Device");
}

TEST(DriverEntryTest, FailedStreamingInitialisationFailsTheLoad) {
    DebugSwitches restore;
    kstub::System sys;
    sys.faults().failNth("KsInitializeDriver", 1);
    EXPECT_EQ(sys.loadDriver(&DriverEntry), NTSTATUS(0xC0000001));
    EXPECT_FALSE(sys.driverLoaded());
    EXPECT_TRUE(printedPlain(sys.log(), "KsInitializeDriver error!"));
    EXPECT_TRUE(printedAfter(sys.log(), kPrefix, "Entering DriverEntry"));
    // The exit message is required on the failure path as well.
    EXPECT_TRUE(printedAfter(sys.log(), kPrefix, "Exiting  DriverEntry"));
}

TEST(DriverEntryTest, LoadsWithoutFilterDescriptors) {
    DebugSwitches restore;
    kstub::System sys;
    ASSERT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS);
    const KSDEVICE_DESCRIPTOR* descriptor = sys.deviceDescriptor();
    ASSERT_NE(descriptor, nullptr);
    // A count of zero goes with a null table; the two must agree.
    EXPECT_EQ(descriptor->FilterDescriptorsCount, 0u);
    EXPECT_EQ(descriptor->FilterDescriptors, nullptr);
    // A version with the query-interface entry, which the table fills.
    EXPECT_EQ(descriptor->Version, ULONG(KSDEVICE_DESCRIPTOR_VERSION));
    EXPECT_TRUE(printedAfter(sys.log(), kPrefix, "Exiting  DriverEntry"));
    EXPECT_FALSE(sys.log().contains("KsInitializeDriver error!"));
}

}  // namespace
