// The capture filters' pins as an application meets them: the output pin's
// states against the DMA registers, both pins' intersections, failed
// creations, and each channel's copy wired to its own DMA channel.
#include "ts_support.h"

using namespace tstest;
using drvtest::Mmio;

namespace {

// Register accesses of the TS DMA blocks and the TS interrupt enables.
std::vector<Mmio> tsAccesses(const vqx::Board& board) {
    // Keeps only the TS DMA blocks (0x8000 to 0xBFFF) and the eight enables (0xC018 to 0xC034), in
    // bus order. Reads and writes at 0xC000 and 0xC004 fall outside both ranges, so interrupt
    // handling does not show up in a pin's expected list.
    std::vector<Mmio> out;
    for (const Mmio& m : drvtest::mmioOf(board.busLog())) {
        if ((m.offset >= 0x8000 && m.offset <= 0xBFFF) ||
            (m.offset >= 0xC018 && m.offset <= 0xC034))
            out.push_back(m);
    }
    return out;
}

// Repeats the list end to end: times(2, stop) is the three accesses of a stop, twice, six in all.
// Callers compare whole vectors, so both the order and the number of accesses count.
std::vector<Mmio> times(int n, const std::vector<Mmio>& v) {
    std::vector<Mmio> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), v.begin(), v.end());
    return out;
}

// Walks one pin through a fixed chain of states and holds each move to an exact list of register
// accesses. Every entry starts from the state the entry before it left, so adding, dropping or
// moving one changes what the later ones must expect.
TEST(TsOutputPin, StateChangesAgainstTheDmaRegisters) {
    CaptureRig rig;
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
    CaptureChannel ch;
    ASSERT_EQ(rig.open(5, &ch), STATUS_SUCCESS);  // channel 6: 0x9800, TS_INT_ENABLE 0xC02C
    // The index read again once the engine runs: where its first block goes.
    const std::vector<Mmio> start = {
        {0, 'R', 0x9800, 0}, {0, 'W', 0xC02C, 1}, {0, 'W', 0x9800, 1}, {0, 'R', 0x9800, 0}};
    // The index is read first, while the engine still runs, then the interrupt is disabled, and
    // the engine is stopped last.
    const std::vector<Mmio> stop = {{0, 'R', 0x9800, 0}, {0, 'W', 0xC02C, 0}, {0, 'W', 0x9800, 0}};
    // One request by the application and what it must cause: the accesses in order and the
    // driver's running flag afterwards.
    struct Step {
        KSSTATE to;
        std::vector<Mmio> accesses;  // one step or several, as the platform moves the pin
        UCHAR running;
    };
    // Moves up to ACQUIRE or PAUSE touch no register, but each single step down issues a full stop
    // even when the engine is already idle. That is why the last entry, PAUSE to STOP, expects two
    // stops although the pin was not running.
    const Step steps[] = {
        {KSSTATE_ACQUIRE, {}, 0},
        {KSSTATE_PAUSE, {}, 0},
        {KSSTATE_RUN, start, 1},
        {KSSTATE_PAUSE, stop, 0},
        {KSSTATE_RUN, start, 1},
        {KSSTATE_STOP, times(3, stop), 0},  // through PAUSE and ACQUIRE: three stops
        {KSSTATE_RUN, start, 1},            // only the last of the three steps starts
        {KSSTATE_ACQUIRE, times(2, stop), 0},
        {KSSTATE_PAUSE, {}, 0},
        {KSSTATE_STOP, times(2, stop), 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        // Emptied before each move, so the comparison below sees the accesses of this move alone.
        rig.board.clearBusLog();
        ASSERT_EQ(ch.output.setState(steps[i].to), STATUS_SUCCESS);
        EXPECT_EQ(ch.output.state(), steps[i].to);
        EXPECT_EQ(tsAccesses(rig.board), steps[i].accesses);
        EXPECT_EQ(rig.d->_ts_channel[5].running, steps[i].running);
        // The driver's flag and the board's engine are checked separately, since a flag could
        // change without the register write that should go with it.
        EXPECT_EQ(rig.board.tsDma(5).running, steps[i].running == 1);
    }
    // Stops add up as 1 + 3 + 2 + 2 = 8. Single state steps, entry by entry, are 1 + 1 + 1 + 1 + 1
    // + 3 + 3 + 2 + 1 + 2 = 16. Both counts must be taken before the pin is closed and have to be
    // redone when the table changes.
    EXPECT_EQ(rig.sys.log().count("@@@@@@@@@@@@@@@@stopTS"), 8u);
    EXPECT_EQ(rig.sys.log().count("TSOutputPin_F::setState"), 16u);
    EXPECT_EQ(ch.close(), STATUS_SUCCESS);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

// A stop of the device with the pin still open, as a Plug and Play stop
// leaves it: the pin still changes state, and no register is touched.
TEST(TsOutputPin, AfterTheDeviceStopsItTouchesNoRegister) {
    CaptureRig rig;
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
    CaptureChannel ch;
    ASSERT_EQ(rig.open(1, &ch), STATUS_SUCCESS);
    ASSERT_EQ(ch.run(4), STATUS_SUCCESS);
    // A frame takes two blocks, so two and a half complete exactly one of the four posted frames.
    // The other three stay queued for the check after the device stop.
    rig.runBlocks(2.5);
    ASSERT_EQ(ch.completed(), 1u);

    // The device is stopped directly, with the pin still in RUN. The log is cleared only
    // afterwards, so register accesses made by the stop itself are not held against the pin.
    rig.d->unInit();
    rig.board.clearBusLog();
    // The running flag goes on following the pin's state after the stop, so a value of 1 here does
    // not mean that an engine runs.
    const std::pair<KSSTATE, UCHAR> steps[] = {
        {KSSTATE_PAUSE, 0}, {KSSTATE_RUN, 1}, {KSSTATE_ACQUIRE, 0}, {KSSTATE_RUN, 1}};
    for (const auto& [to, running] : steps) {
        ASSERT_EQ(ch.output.setState(to), STATUS_SUCCESS);
        EXPECT_EQ(rig.d->_ts_channel[1].running, running);
    }
    // The pin is back in RUN with three frames queued, so a live engine would fill two of them in
    // four blocks. The count staying at 1 shows that no data moves.
    rig.runBlocks(4);
    EXPECT_EQ(ch.completed(), 1u);
    EXPECT_EQ(ch.close(), STATUS_SUCCESS);
    // Looked at after the close, so the steps down from RUN are covered too. It takes every
    // register access on the bus, not just those that tsAccesses picks out.
    EXPECT_TRUE(drvtest::mmioOf(rig.board.busLog()).empty());
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

TEST(TsPins, IntersectionAnswersBySize) {
    CaptureRig rig;
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
    // The third channel's filter, whose output pin traces under the name TSOutputPin_C that the
    // table expects.
    auto factory = rig.factories().at(2);
    vqxhost::CaptureFilter filter;
    ASSERT_EQ(filter.open(factory), STATUS_SUCCESS);

    struct Case {
        ULONG pin;
        ULONG buffer;
        NTSTATUS status;
        ULONG size;
        const char* trace;  // the output pin's second line
    };
    // An empty buffer asks for the size and gets STATUS_BUFFER_OVERFLOW (0x80000005) with the size
    // needed. A buffer that is too short gets STATUS_BUFFER_TOO_SMALL (0xC0000023) and size 0. The
    // rows at 87 and 88 bytes, and at 63 and 64, sit on either side of the limit.
    const Case cases[] = {
        {0, 0, NTSTATUS(0x80000005), 88, nullptr},
        {0, 1, NTSTATUS(0xC0000023), 0, nullptr},
        {0, 64, NTSTATUS(0xC0000023), 0, nullptr},
        {0, 87, NTSTATUS(0xC0000023), 0, nullptr},
        {0, 88, STATUS_SUCCESS, 88, nullptr},
        {0, 200, STATUS_SUCCESS, 88, nullptr},
        {1, 0, NTSTATUS(0x80000005), 64,
         "TSOutputPin_C::static_IntersectHandler STATUS_BUFFER_OVERFLOW"},
        {1, 1, NTSTATUS(0xC0000023), 0,
         "TSOutputPin_C::static_IntersectHandler STATUS_BUFFER_TOO_SMALL"},
        {1, 63, NTSTATUS(0xC0000023), 0,
         "TSOutputPin_C::static_IntersectHandler STATUS_BUFFER_TOO_SMALL"},
        {1, 64, STATUS_SUCCESS, 64, nullptr},
        {1, 100, STATUS_SUCCESS, 64, nullptr},
    };
    for (const Case& c : cases) {
        // The caller's range as registered, and one that only shares its
        // formats: the pins do not compare them.
        std::vector<uint8_t> registered = factory.pins.at(c.pin).dataRanges.at(0);
        std::vector<uint8_t> other = registered;
        // Offset 8 is SampleSize in KSDATARANGE, so this copy differs from the registered range
        // there while its format GUIDs stay the same.
        put32(other, 8, 188);
        for (const std::vector<uint8_t>& caller : {registered, other}) {
            SCOPED_TRACE(testing::Message() << "pin " << c.pin << ", " << c.buffer << " bytes");
            rig.sys.log().clear();
            // The 0xEE fill makes stray writes visible. The vector has at least one byte even when
            // the case passes none; the call then gets a null pointer and the byte must stay as it
            // is.
            std::vector<uint8_t> buffer(std::max<ULONG>(c.buffer, 1), 0xEE);
            kstub::ks::Intersection r =
                kstub::ks::intersect(filter.handle(), c.pin, caller.data(), ULONG(caller.size()),
                                     c.buffer ? buffer.data() : nullptr, c.buffer);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.dataSize, c.size);
            // After a failure the whole buffer must still be 0xEE. After a success only the range
            // may be written: with 200 bytes at pin 0, the first 88 hold the range and the
            // remaining 112 keep the fill.
            std::vector<uint8_t> expected(buffer.size(), 0xEE);
            if (c.status == STATUS_SUCCESS) {
                std::vector<uint8_t> range = c.pin == 0 ? inputRangeBytes() : outputRangeBytes();
                std::copy(range.begin(), range.end(), expected.begin());
            }
            EXPECT_EQ(buffer, expected);
            if (c.pin == 1) {
                EXPECT_TRUE(
                    drvtest::printedPlain(rig.sys.log(), "TSOutputPin_C::static_IntersectHandler"));
            }
            if (c.trace != nullptr) {
                EXPECT_TRUE(drvtest::printedPlain(rig.sys.log(), c.trace));
            }
        }
    }
    EXPECT_EQ(filter.close(), STATUS_SUCCESS);
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

// Every creation step that can fail, with the status the application sees
// and nothing left behind once the filter is closed.
TEST(TsPins, FailedCreationsReturnTheirStatusAndLeaveNothing) {
    // Names one call to fail: the nth call of api, narrowed by a pool tag for allocations. The tag
    // matters because the driver's own objects and the descriptor copies are allocated under
    // different tags.
    struct Case {
        const char* name;
        const char* api;
        int nth;
        uint32_t tag;
        bool atPin;  // while the output pin is created (else the filter)
        NTSTATUS status;
        const char* trace;  // printed as it fails (plain when not prefixed)
        bool prefixed;
    };
    // Failed context, bag and pin object steps reach the application as
    // STATUS_INSUFFICIENT_RESOURCES (0xC000009A). A failed descriptor or medium copy does not: the
    // filter still opens, and the second half of the loop then shows that it works.
    const Case cases[] = {
        {"filter context", "ExAllocatePoolWithTag", 1, drvtest::kTagKvtn, false,
         NTSTATUS(0xC000009A), nullptr, false},
        {"filter bag", "KsAddItemToObjectBag", 1, 0, false, NTSTATUS(0xC000009A), nullptr, false},
        {"filter descriptor copy", "_KsEdit", 1, 0, false, STATUS_SUCCESS, nullptr, false},
        {"pin descriptor copy", "_KsEdit", 2, 0, false, STATUS_SUCCESS, nullptr, false},
        {"medium copy", "_KsEdit", 3, 0, false, STATUS_SUCCESS, nullptr, false},
        {"memory of a copy", "ExAllocatePoolWithTag", 2, kTagKVTN, false, STATUS_SUCCESS, nullptr,
         false},
        {"pin object", "ExAllocatePoolWithTag", 1, drvtest::kTagKvtn, true, NTSTATUS(0xC000009A),
         "TSOutputPin_B::STATUS_INSUFFICIENT_RESOURCES ", true},
        {"pin bag", "KsAddItemToObjectBag", 1, 0, true, NTSTATUS(0xC000009A),
         "TSOutputPin_B::~TSOutputPin_B", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig(vqx::BoardConfig(), kstub::PciFunction::standard(6, 2, 9));
        ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
        auto& pool = rig.sys.verifier().pool();
        // The driver holds blocks under this tag before any filter is open, so the check at the
        // end compares with this figure and not with zero.
        const uint64_t driverBlocks = pool.stats(drvtest::kTagKvtn).liveBlocks;
        auto factory = rig.factories().at(1);
        vqxhost::CapturePin input;
        CaptureChannel ch;

        if (!c.atPin) rig.sys.faults().failNth(c.api, c.nth, c.tag);
        NTSTATUS status = ch.filter.open(factory);
        if (!c.atPin) {
            EXPECT_EQ(status, c.status);
        } else {
            ASSERT_EQ(status, STATUS_SUCCESS);
            // Armed only once the filter is open. Filter creation allocates with the same tag, so
            // arming earlier would make the first allocation fail there and the pin would never be
            // reached.
            rig.sys.faults().failNth(c.api, c.nth, c.tag);
            auto format = ch.filter.intersect(1, factory.pins[1].dataRanges[0], 64);
            ASSERT_EQ(format.status, STATUS_SUCCESS);
            EXPECT_EQ(ch.filter.createPin(1, format.data, nullptr, &ch.output), c.status);
        }
        if (c.trace != nullptr) {
            EXPECT_TRUE(c.prefixed ? drvtest::printedAfter(rig.sys.log(), drvtest::kPrefix, c.trace)
                                   : drvtest::printedPlain(rig.sys.log(), c.trace));
        }
        // This is the status of opening the filter, so the cases that fail at the pin come through
        // here as well.
        if (NT_SUCCESS(status)) {
            // The filter still pairs with its tuner by the board id, and streams.
            const KSPIN_MEDIUM medium = factory.pins[0].mediums.at(0);
            // The first argument of standard(6, 2, 9) lands in the high word and the third in the
            // low word: 6 and 9 give 0x00060009. The 2 does not appear.
            EXPECT_EQ(medium.Id, 0x00060009u);
            EXPECT_EQ(ch.filter.createPin(0, inputRangeBytes(), &medium, &input), STATUS_SUCCESS);
            rig.sys.faults().clear();
            // In the filter cases the output pin has not been tried yet, and in the pin cases its
            // creation has just failed. With the faults cleared, a new attempt on the same filter
            // must succeed.
            if (!ch.output.isOpen()) {
                auto format = ch.filter.intersect(1, factory.pins[1].dataRanges[0], 64);
                ASSERT_EQ(ch.filter.createPin(1, format.data, nullptr, &ch.output), STATUS_SUCCESS);
            }
            ASSERT_EQ(ch.run(1), STATUS_SUCCESS);
            rig.runBlocks(2.5);
            EXPECT_EQ(ch.completed(), 1u);
        }
        // The result is not checked because in some cases the filter never opened. What counts is
        // the state left behind, checked next.
        ch.close();
        EXPECT_EQ(pool.stats(drvtest::kTagKvtn).liveBlocks, driverBlocks);
        EXPECT_EQ(pool.stats(kTagKVTN).liveBlocks, 0u);
        EXPECT_EQ(kstub::ks::livePins(rig.sys), 0);
        EXPECT_EQ(kstub::ks::liveFilters(rig.sys), 0);
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    }
}

// Each channel's filter and output pin copy against the board's channel:
// identifiers, DMA registers, interrupt bit, slice and trace names.
TEST(TsPins, EachChannelDrivesItsOwnDmaChannel) {
    // What sets one channel apart from the others; slice is the byte offset of its ring in the
    // common buffer.
    struct Wiring {
        const char* reference;
        const char* medium;
        uint32_t base;
        uint32_t intEnable;
        unsigned bit;
        uint32_t slice;
        const char* name;
    };
    // The enables step by 4, the interrupt bits by 1 and the slices by 0x5E000, but the DMA bases
    // do not run straight on: channels 4 to 7 sit 0x800 above channels 0 to 3. Index 5 thus has
    // base 0x9000 + 0x800 = 0x9800, enable 0xC018 + 5 * 4 = 0xC02C, bit 4 + 5 = 9 and slice 5 *
    // 0x5E000 = 0x1D6000.
    const Wiring wiring[8] = {
        {"6BB81CCA-0312-4CBE-AAE0-31A21DFA8271", "F102C41F-7FA1-4842-A0C8-DC41176EC844", 0x8000,
         0xC018, 4, 0x000000, "TSOutputPin"},
        {"08821E39-5A0D-48D9-A9F8-B87D6EE23622", "161BB869-07CF-4D13-A4B1-BC64E67209BE", 0x9000,
         0xC01C, 5, 0x05E000, "TSOutputPin_B"},
        {"8E1FC330-63D3-4FAC-9813-0625D952C945", "D19226DD-10F4-47E4-8D98-D63A114B7011", 0xA000,
         0xC020, 6, 0x0BC000, "TSOutputPin_C"},
        {"15818FAF-6C8A-4FDE-912C-1CF3EE8BEFF1", "B7452DA2-AA72-418B-B3B6-3BE344324699", 0xB000,
         0xC024, 7, 0x11A000, "TSOutputPin_D"},
        {"EE82DB91-054D-420A-96A5-7DB954979545", "CA1DD445-05CE-430A-9C4E-44213487C5DA", 0x8800,
         0xC028, 8, 0x178000, "TSOutputPin_E"},
        {"CD93A88A-8FE9-412F-A12B-799D5E490294", "E0325F00-1D0F-447B-80B3-C889995E06AC", 0x9800,
         0xC02C, 9, 0x1D6000, "TSOutputPin_F"},
        {"E9E08B92-7374-483D-9429-1FADCDAD1D24", "CD37C643-2A79-49D0-BBDF-8500CC413333", 0xA800,
         0xC030, 10, 0x234000, "TSOutputPin_G"},
        {"652DDBA3-CE0B-4774-B8A6-31A04CC6421A", "DE883725-DC17-4238-867A-679263D8036E", 0xB800,
         0xC034, 11, 0x292000, "TSOutputPin_H"},
    };
    CaptureRig rig(vqx::BoardConfig(), kstub::PciFunction::standard(2, 0, 4));
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
    auto factories = rig.factories();
    ASSERT_EQ(factories.size(), 8u);
    for (unsigned n = 0; n < 8; ++n) {
        const Wiring& w = wiring[n];
        const std::string name = w.name;
        SCOPED_TRACE(name);
        const kstub::ks::FactoryInfo& f = factories[n];
        EXPECT_EQ(f.reference, guidOf(w.reference));
        ASSERT_EQ(f.pins.size(), 2u);
        ASSERT_EQ(f.pins[0].mediums.size(), 1u);
        EXPECT_EQ(f.pins[0].mediums[0].Set, guidOf(w.medium));
        EXPECT_EQ(f.pins[0].mediums[0].Id, 0x00020004u);

        // One rig serves all eight rounds, so both logs are emptied to keep an earlier channel's
        // writes and traces out of this round.
        rig.board.clearBusLog();
        rig.sys.log().clear();
        CaptureChannel ch;
        ASSERT_EQ(ch.open(f), STATUS_SUCCESS);
        ASSERT_EQ(ch.run(1), STATUS_SUCCESS);
        rig.runBlocks(2.5);
        std::vector<vqxhost::Frame> frames = ch.output.collect();
        ASSERT_EQ(frames.size(), 1u);
        PacketChecker stream = streamOf(n);
        EXPECT_TRUE(stream.take(frames));
        // The frame's first block is still in the channel's slice.
        const uint8_t* slice = static_cast<const uint8_t*>(rig.d->_common_buffer_virtual) + w.slice;
        EXPECT_TRUE(std::equal(slice, slice + kBlock, frames[0].bytes.begin()));
        ASSERT_EQ(ch.close(), STATUS_SUCCESS);

        std::vector<std::pair<uint32_t, uint32_t>> tsWrites;
        bool interrupted = false;
        for (const Mmio& m : drvtest::mmioOf(rig.board.busLog())) {
            // Wider than this channel's own registers on purpose: a write to another channel's
            // block or enable would land in the list and break the comparison. The two registers
            // at 0xC000 and 0xC004 are left out.
            if (m.dir == 'W' && (m.offset >= 0x8000 && m.offset <= 0xC034) && m.offset != 0xC000 &&
                m.offset != 0xC004)
                tsWrites.emplace_back(m.offset, m.value);
            // The value must be this channel's bit alone, so a read that shows further bits does
            // not count.
            if (m.dir == 'R' && m.offset == 0xC000 && m.value == (1u << w.bit)) interrupted = true;
        }
        // Started once; the close steps down from RUN and stops three times.
        const std::vector<std::pair<uint32_t, uint32_t>> expected = {
            {w.intEnable, 1}, {w.base, 1}, {w.intEnable, 0}, {w.base, 0},
            {w.intEnable, 0}, {w.base, 0}, {w.intEnable, 0}, {w.base, 0}};
        EXPECT_EQ(tsWrites, expected);
        EXPECT_TRUE(interrupted);

        const kstub::DebugLog& log = rig.sys.log();
        EXPECT_TRUE(drvtest::printedAfter(log, drvtest::kPrefix, name + "::static_Create "));
        EXPECT_TRUE(drvtest::printedAfter(log, drvtest::kPrefix, name + "::static_Create end "));
        // Checked after the close, because the cleanup and destructor lines are printed only as
        // the pin goes away.
        for (const std::string& plain :
             {name + "::" + name, name + "::static_SetState", name + "::setState",
              name + "::static_IntersectHandler", name + "::static_cleanup", name + "::~" + name}) {
            EXPECT_TRUE(drvtest::printedPlain(log, plain)) << plain;
        }
        EXPECT_TRUE(drvtest::printedAfter(log, drvtest::kPrefix,
                                          "@@@@@@@@@@startTS" + std::to_string(n) + " "));
        // Only index 4 prints this line, so the expected result is true for that channel and false
        // for the other seven.
        EXPECT_EQ(drvtest::printedAfter(log, drvtest::kPrefix, "@@@@@@@@@@startTS4 DMA4_MASK 1"),
                  n == 4);
        // No other copy's name.
        for (unsigned k = 0; k < 8; ++k) {
            if (k == n) continue;
            // The "::" right after the name keeps the first channel's plain TSOutputPin from
            // matching inside a longer name such as TSOutputPin_B.
            EXPECT_FALSE(log.contains(std::string(wiring[k].name) + "::setState"));
        }
    }
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

}  // namespace
