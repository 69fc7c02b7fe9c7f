// Pin states one step at a time, the step-down before a close, and data
// intersection with the handler's size conventions passed through.
#include "platform/ks_fake.h"

namespace {

using namespace ksfake;
namespace ks = kstub::ks;

// Every test starts with an open filter and its output pin, which is pin 1. Since the filter owns
// the pin, it has to be opened first, and closing it also ends the pin.
class StateTest : public Rig {
protected:
    void SetUp() override {
        filter = openFilter(makeFactory(&descriptors.filter));
        pin = outputPin(filter);
    }
    // The logs are cleared after the move, so what they hold later comes only from the step under
    // test. A failed assertion here leaves this helper but not the calling test.
    void moveTo(KSSTATE s) {
        ASSERT_EQ(ks::setPinState(pin, s), STATUS_SUCCESS);
        driver.transitions.clear();
        driver.calls.clear();
    }
    PKSFILTER filter = nullptr;
    PKSPIN pin = nullptr;
};

// Short names keep the transition tables readable. A Transition lists the pin id, the new state
// and the old state, so {1, A, S} is pin 1 going from STOP to ACQUIRE.
constexpr KSSTATE S = KSSTATE_STOP, A = KSSTATE_ACQUIRE, P = KSSTATE_PAUSE, R = KSSTATE_RUN;

TEST_F(StateTest, StatesMoveOneStepAtATimeAndStopAtTheFirstFailure) {
    // A refused step is still logged, because the driver was asked, but the pin stays in the state
    // before it. In the last row RUN to PAUSE succeeds and PAUSE to ACQUIRE is refused, so two
    // transitions are logged and the pin rests in PAUSE.
    struct Case {
        const char* name;
        KSSTATE from, to;
        bool fail;
        Transition failAt;
        std::vector<Transition> calls;
        KSSTATE reached;
    } cases[] = {
        {"stop to run", S, R, false, {}, {{1, A, S}, {1, P, A}, {1, R, P}}, R},
        {"run to stop", R, S, false, {}, {{1, P, R}, {1, A, P}, {1, S, A}}, S},
        {"pause to acquire", P, A, false, {}, {{1, A, P}}, A},
        {"stop to stop", S, S, false, {}, {}, S},
        {"acquire refused", S, R, true, {1, A, S}, {{1, A, S}}, S},
        {"pause refused", S, R, true, {1, P, A}, {{1, A, S}, {1, P, A}}, A},
        {"down from run refused at acquire", R, S, true, {1, A, P}, {{1, P, R}, {1, A, P}}, P},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        moveTo(c.from);
        driver.failTransition = c.fail;
        driver.failAt = c.failAt;
        driver.failStatus = STATUS_DEVICE_BUSY;
        // The driver's own status must reach the caller unchanged, not be replaced by a general
        // failure.
        EXPECT_EQ(ks::setPinState(pin, c.to), c.fail ? STATUS_DEVICE_BUSY : STATUS_SUCCESS);
        EXPECT_EQ(driver.transitions, c.calls);
        // The state the caller sees and the one stored in the pin must agree, even when the move
        // ended halfway.
        EXPECT_EQ(ks::pinState(pin), c.reached);
        EXPECT_EQ(pin->DeviceState, c.reached);
        // The refusal must be off before the next row positions the pin. "pause refused" leaves it
        // in ACQUIRE, and the row after it has to go through that same step to reach RUN.
        driver.failTransition = false;
    }
}

TEST_F(StateTest, AStateAboveRunIsRefusedUntouched) {
    // RUN is 3, so 4 is the first value out of range. It must be rejected before any step, or the
    // driver would see transitions towards a state that does not exist.
    EXPECT_EQ(ks::setPinState(pin, KSSTATE(4)), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(driver.transitions.empty());
}

TEST_F(StateTest, APinStepsDownToStopBeforeItCloses) {
    // The row that closes the filter has to come last, since no pin can be opened once the filter
    // is gone.
    struct Case {
        const char* name;
        bool closeTheFilter;
    } cases[] = {{"pin closed", false}, {"filter closed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row closed the pin but not the filter, so the second row needs a new pin on
        // the same filter.
        if (!ks::pinIsOpen(pin)) pin = outputPin(filter);
        moveTo(R);
        if (c.closeTheFilter) {
            ks::closeFilter(filter);
            filter = nullptr;
        } else {
            ks::closePin(pin);
        }
        EXPECT_EQ(driver.transitions, (std::vector<Transition>{{1, P, R}, {1, A, P}, {1, S, A}}));
        // The log was emptied on reaching RUN, so it holds only the close callbacks. The pin's
        // must come before the filter's, because a pin may still use its filter while closing.
        std::vector<std::string> calls{"pin 1 close"};
        if (c.closeTheFilter) calls.push_back("filter close");
        EXPECT_EQ(driver.calls, calls);
        EXPECT_EQ(ks::livePins(sys), 0);
    }
}

TEST_F(StateTest, IntersectionRunsForMatchingRangesAndPassesTheSizesThrough) {
    // Stands for a size the handler did not report, and the caller must then see 0.
    const NTSTATUS unset = 0;
    // The answers are what the handler returns on successive calls, one for each range of the pin
    // that matches. STATUS_NO_MATCH moves on to the next range and any other answer ends the
    // search, so {NO_MATCH, SUCCESS} takes two calls. Rows whose range differs have no answers,
    // because the handler must not run at all.
    struct Case {
        const char* name;
        ULONG pinId;
        void (*change)(KSDATARANGE&);  // makes the caller's range differ
        ULONG bufferSize;
        std::vector<std::pair<NTSTATUS, ULONG>> answers;
        size_t handlerCalls;
        NTSTATUS status;
        ULONG dataSize;
    } cases[] = {
        {"size query",
         1,
         nullptr,
         0,
         {{STATUS_BUFFER_OVERFLOW, 64}},
         1,
         STATUS_BUFFER_OVERFLOW,
         64},
        {"short buffer, no size",
         1,
         nullptr,
         40,
         {{STATUS_BUFFER_TOO_SMALL, unset}},
         1,
         STATUS_BUFFER_TOO_SMALL,
         0},
        {"short buffer, with size",
         0,
         nullptr,
         40,
         {{STATUS_BUFFER_OVERFLOW, 88}},
         1,
         STATUS_BUFFER_OVERFLOW,
         88},
        {"first range declines",
         1,
         nullptr,
         64,
         {{STATUS_NO_MATCH, 0}, {STATUS_SUCCESS, 64}},
         2,
         STATUS_SUCCESS,
         64},
        {"every range declines",
         1,
         nullptr,
         64,
         {{STATUS_NO_MATCH, 0}, {STATUS_NO_MATCH, 0}},
         2,
         STATUS_NO_MATCH,
         0},
        {"major format differs",
         1,
         [](KSDATARANGE& r) { r.MajorFormat = kOtherCategory; },
         64,
         {},
         0,
         STATUS_NO_MATCH,
         0},
        {"sub-format differs",
         1,
         [](KSDATARANGE& r) { r.SubFormat = kOtherCategory; },
         64,
         {},
         0,
         STATUS_NO_MATCH,
         0},
        {"specifier differs",
         1,
         [](KSDATARANGE& r) { r.Specifier = kOtherCategory; },
         64,
         {},
         0,
         STATUS_NO_MATCH,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.intersects.clear();
        driver.intersectAnswers = c.answers;
        // The caller's range is larger than a bare range, as an application's may be.
        std::vector<uint8_t> caller(96, 0);
        const KSDATARANGE& own =
            c.pinId == 0 ? descriptors.inputRange.DataRange : descriptors.outputRange;
        // Only the plain range is copied into the 96 zeroed bytes. FormatSize is then raised to 96
        // to match the buffer, and the handler must see that size and not the 64 of the pin's own
        // range.
        memcpy(caller.data(), &own, sizeof(KSDATARANGE));
        auto* range = reinterpret_cast<KSDATARANGE*>(caller.data());
        range->FormatSize = 96;
        if (c.change) c.change(*range);
        std::vector<uint8_t> buffer(c.bufferSize);
        ks::Intersection r = ks::intersect(filter, c.pinId, caller.data(), ULONG(caller.size()),
                                           buffer.data(), c.bufferSize);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.dataSize, c.dataSize);
        // Stops the test on a wrong count, since the loop below indexes the recorded calls.
        ASSERT_EQ(driver.intersects.size(), c.handlerCalls);
        for (size_t i = 0; i < c.handlerCalls; ++i) {
            const IntersectCall& call = driver.intersects[i];
            EXPECT_EQ(call.context, filter);
            EXPECT_EQ(call.pinId, c.pinId);
            EXPECT_EQ(call.callerFormatSize, 96u);
            EXPECT_EQ(call.bufferSize, c.bufferSize);
            // A size query has no buffer, so the handler must be given a null data pointer exactly
            // when the size is 0.
            EXPECT_EQ(call.dataNull, c.bufferSize == 0);
            // Ranges are offered in descriptor order, so call i must carry range i of the pin.
            const KSDATARANGE* expected =
                c.pinId == 0 ? descriptors.inputRanges[0] : descriptors.outputRanges[i];
            EXPECT_EQ(call.descriptorRange, expected);
        }
    }
}

TEST_F(StateTest, IntersectionTakesTheWildcardOfEitherSideFieldByField) {
    const GUID& anyType = KSDATAFORMAT_TYPE_WILDCARD;
    const GUID& anySub = KSDATAFORMAT_SUBTYPE_WILDCARD;
    const GUID& anySpec = KSDATAFORMAT_SPECIFIER_WILDCARD;
    // A wildcard frees only its own field. In "pin: any major format, sub-format differs" the
    // major format passes because of the pin's wildcard, but the sub-format must still be equal,
    // so the handler does not run.
    struct Case {
        const char* name;
        // The caller's range and the pin's first range, as given to the call.
        GUID callerMajor, callerSub, callerSpec;
        GUID pinMajor, pinSub, pinSpec;
        bool matches;  // the handler runs for the pin's first range
    };
    // These are copies, not references, because the loop overwrites the range they are read from.
    const GUID major = descriptors.outputRange.MajorFormat;
    const GUID sub = descriptors.outputRange.SubFormat;
    const GUID spec = descriptors.outputRange.Specifier;
    const GUID other = kOtherCategory;
    const Case cases[] = {
        {"caller: any major format", anyType, sub, spec, major, sub, spec, true},
        {"caller: any sub-format", major, anySub, spec, major, sub, spec, true},
        {"caller: any specifier", major, sub, anySpec, major, sub, spec, true},
        {"caller: all three wildcards", anyType, anySub, anySpec, major, sub, spec, true},
        {"caller: any major format, sub-format differs", anyType, other, spec, major, sub, spec,
         false},
        {"caller: any sub-format, specifier differs", major, anySub, other, major, sub, spec,
         false},
        {"caller: any specifier, major format differs", other, sub, anySpec, major, sub, spec,
         false},
        {"pin: any specifier", major, sub, other, major, sub, anySpec, true},
        {"pin: any major and sub-format", other, other, spec, anyType, anySub, spec, true},
        {"pin: any major format, sub-format differs", other, other, spec, anyType, sub, spec,
         false},
    };
    const KSDATARANGE saved = descriptors.outputRange;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The range is edited in place under the open filter, since the pin's descriptor points to
        // it. Each row starts again from the saved values.
        descriptors.outputRange = saved;
        descriptors.outputRange.MajorFormat = c.pinMajor;
        descriptors.outputRange.SubFormat = c.pinSub;
        descriptors.outputRange.Specifier = c.pinSpec;
        KSDATARANGE caller = saved;
        caller.MajorFormat = c.callerMajor;
        caller.SubFormat = c.callerSub;
        caller.Specifier = c.callerSpec;
        driver.intersects.clear();
        // One answer is enough: success on the first range ends the search, so a match gives
        // exactly one call.
        driver.intersectAnswers = {{STATUS_SUCCESS, 64}};
        uint8_t buffer[64];
        ks::Intersection r =
            ks::intersect(filter, 1, &caller, sizeof caller, buffer, sizeof buffer);
        EXPECT_EQ(r.status, c.matches ? STATUS_SUCCESS : STATUS_NO_MATCH);
        ASSERT_EQ(driver.intersects.size(), c.matches ? 1u : 0u);
        if (c.matches) {
            EXPECT_EQ(driver.intersects[0].descriptorRange, &descriptors.outputRange);
        }
    }
    descriptors.outputRange = saved;
}

TEST_F(StateTest, APinWithoutAHandlerAnswersWithItsOwnRange) {
    // With no handler the streaming class answers by itself, following the same size rules. No
    // buffer gives the needed 64 bytes with STATUS_BUFFER_OVERFLOW, 63 bytes are too small and
    // report no size, and 64 bytes receive the range.
    descriptors.pins[1].IntersectHandler = nullptr;
    struct Case {
        ULONG bufferSize;
        NTSTATUS status;
        ULONG dataSize;
    } cases[] = {{0, STATUS_BUFFER_OVERFLOW, 64},
                 {63, STATUS_BUFFER_TOO_SMALL, 0},
                 {64, STATUS_SUCCESS, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bufferSize);
        // The fill differs from the range's bytes, so the comparison below passes only if the
        // range was really written.
        std::vector<uint8_t> buffer(c.bufferSize, 0xEE);
        ks::Intersection r = ks::intersect(filter, 1, &descriptors.outputRange, sizeof(KSDATARANGE),
                                           buffer.data(), c.bufferSize);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.dataSize, c.dataSize);
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(memcmp(buffer.data(), &descriptors.outputRange, 64), 0);
        }
    }
}

}  // namespace
