// The output pin's frame queue: the leading edge and its offsets, partial
// advances, unlocking without advancing, order of completion, cancellation
// at STOP, delivery from a DPC under a spin lock, waits in virtual time.
#include "platform/ks_fake.h"

namespace {

using namespace ksfake;
namespace ks = kstub::ks;

class StreamTest : public Rig {
protected:
    // The pin is left in STOP, so each test has to move it to RUN before it can post frames.
    void SetUp() override {
        filter = openFilter(makeFactory(&descriptors.filter));
        pin = outputPin(filter);
    }
    // Posts buffers of the given sizes; cookies count from 1.
    void post(std::vector<ULONG> sizes) {
        for (ULONG size : sizes) {
            buffers.emplace_back(size, 0);
            // The cookie is the number of buffers after the new one was added, so the first is 1,
            // and clearing the buffers restarts the count. STATUS_PENDING means the queue now
            // holds the frame.
            ASSERT_EQ(ks::postFrame(pin, buffers.back().data(), size, buffers.size()),
                      STATUS_PENDING);
        }
    }
    PKSFILTER filter = nullptr;
    PKSPIN pin = nullptr;
    // The queue works on pointers into these buffers, so each must stay in place until its frame
    // has come back.
    std::deque<std::vector<uint8_t>> buffers;
};

TEST_F(StreamTest, TheLeadingEdgeWalksThroughTheFramesInOrder) {
    // A stopped pin takes no frames; a running one with none queued has no leading edge.
    std::vector<uint8_t> early(100);
    // The cookie 99 is unlike those of the posted frames, so a refused frame that was queued
    // anyway would show up in the final list.
    EXPECT_EQ(ks::postFrame(pin, early.data(), 100, 99), STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(ks::setPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED), nullptr);
    post({100, 100, 50});

    // Edge locks the frame at the front, and the step after it lets that lock go in one of three
    // ways. Using 30 of 100 bytes moves the edge to offset 30 with 70 left, and a plain unlock
    // keeps it there. Using the remaining 70 finishes the frame, so the next edge is frame 1 at
    // offset 0.
    enum Op { Edge, Advance, Unlock, Eject };
    struct Step {
        Op op;
        ULONG bytes = 0;   // Advance: bytes used
        int frame = 0;     // Edge: index of the frame expected, -1 for none
        ULONG offset = 0;  // Edge: where Data points into that frame
        ULONG count = 0;   // Edge: OffsetOut.Count
    } steps[] = {
        {Edge, 0, 0, 0, 100}, {Advance, 30}, {Edge, 0, 0, 30, 70}, {Unlock},
        {Edge, 0, 0, 30, 70}, {Advance, 70}, {Edge, 0, 1, 0, 100}, {Advance, 100},
        {Edge, 0, 2, 0, 50},  {Advance, 10}, {Edge, 0, 2, 10, 40}, {Eject},
        {Edge, 0, -1, 0, 0},
    };
    // The pointer lives outside the loop because the step that unlocks it uses the one obtained by
    // the Edge step before.
    PKSSTREAM_POINTER p = nullptr;
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        switch (s.op) {
            case Edge:
                p = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
                if (s.frame < 0) {
                    EXPECT_EQ(p, nullptr);
                    break;
                }
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(p->Pin, pin);
                EXPECT_EQ(p->OffsetOut.Data, buffers[s.frame].data() + s.offset);
                EXPECT_EQ(p->OffsetOut.Count, s.count);
                // The extent stays the full size of the buffer, however far the offset has moved.
                EXPECT_EQ(p->StreamHeader->FrameExtent, buffers[s.frame].size());
                break;
            case Advance:
                KsStreamPointerAdvanceOffsetsAndUnlock(p, 0, s.bytes, FALSE);
                break;
            case Unlock:
                KsStreamPointerUnlock(p, FALSE);
                break;
            case Eject:
                // Ejecting completes the frame although 40 of its 50 bytes are unused, which is
                // why its bytesUsed is 10 below.
                KsStreamPointerUnlock(p, TRUE);
                break;
        }
    }
    auto done = ks::takeFrames(pin);
    ASSERT_EQ(done.size(), 3u);
    ULONG used[] = {100, 100, 10};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(done[k].cookie, k + 1);
        EXPECT_EQ(done[k].bytesUsed, used[k]);
        EXPECT_EQ(done[k].status, STATUS_SUCCESS);
    }
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST_F(StreamTest, StopCancelsWhatIsQueuedInOrder) {
    struct Case {
        const char* name;
        bool lockedAtStop;
    } cases[] = {{"nothing locked", false}, {"leading edge locked", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All frames of the previous row have been taken back by now, so their buffers can go and
        // the cookies start at 1 again.
        buffers.clear();
        ASSERT_EQ(ks::setPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
        post({100, 100, 100});
        PKSSTREAM_POINTER p = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        ASSERT_NE(p, nullptr);
        // Leaves the first frame partly used, to show that a cancelled frame still reports the
        // bytes already written.
        KsStreamPointerAdvanceOffsetsAndUnlock(p, 0, 20, FALSE);
        if (c.lockedAtStop)
            p = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        ASSERT_EQ(ks::setPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
        EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED), nullptr);
        // A frame the driver holds goes back when it lets go, the others behind it.
        auto done = ks::takeFrames(pin);
        if (c.lockedAtStop) {
            // The frames behind the locked one wait as well, since completing them first would
            // break the order.
            EXPECT_TRUE(done.empty());
            KsStreamPointerAdvanceOffsetsAndUnlock(p, 0, 5, FALSE);
            done = ks::takeFrames(pin);
        }
        ASSERT_EQ(done.size(), 3u);
        for (size_t k = 0; k < done.size(); ++k) {
            EXPECT_EQ(done[k].cookie, k + 1);
            EXPECT_EQ(done[k].status, STATUS_CANCELLED);
            // Only the first frame was touched: 20 bytes before the stop, plus 5 more in the row
            // where it was still locked, which gives 25.
            EXPECT_EQ(done[k].bytesUsed, k == 0 ? (c.lockedAtStop ? 25u : 20u) : 0u);
        }
        ks::PinStats s = ks::pinStats(pin);
        EXPECT_EQ(s.queued, 0u);
        // Cancelled frames do not count as completed.
        EXPECT_EQ(s.completed, 0u);
    }
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST_F(StreamTest, FramesFilledInADpcComeBackToAWaitInVirtualTime) {
    FrameSource source;
    kstub::Machine& m = sys.machine();
    kstub::Ticks t0 = m.now();
    // The source delivers six times, 1 ms apart, which is more often than there are frames posted.
    source.start(m, pin, 6, kstub::kTicksPerMs);
    ASSERT_EQ(ks::setPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    post({1000, 1000, 1000, 1000});

    // The wait ends when the fourth frame returns, at 4 ms, and not at its limit of 10 ms.
    EXPECT_EQ(ks::waitFrames(pin, 4, 10 * kstub::kTicksPerMs), 4u);
    EXPECT_EQ(m.now(), t0 + 4 * kstub::kTicksPerMs);
    auto done = ks::takeFrames(pin);
    ASSERT_EQ(done.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(done[k].cookie, k + 1);
        EXPECT_EQ(done[k].bytesUsed, 1000u);
        // Delivery k fills its whole frame with the value k + 1, so a frame that was skipped or
        // filled twice would be noticed.
        EXPECT_EQ(buffers[k], std::vector<uint8_t>(1000, uint8_t(k + 1)));
    }
    // With nothing posted the wait runs out at its time-out.
    EXPECT_EQ(ks::waitFrames(pin, 1, 3 * kstub::kTicksPerMs), 0u);
    // 4 ms for the first wait plus the full 3 ms of the second.
    EXPECT_EQ(m.now(), t0 + 7 * kstub::kTicksPerMs);
    EXPECT_EQ(source.irqls, std::vector<KIRQL>(6, DISPATCH_LEVEL));
    // Four calls got a frame. The deliveries at 5 and 6 ms fell into the second wait and found the
    // queue empty, but they still count.
    EXPECT_EQ(ks::pinStats(pin).leadingEdgeCalls[KSSTATE_RUN], 6u);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
}

TEST_F(StreamTest, CallsOnAClosedPinAreReported) {
    // The text is part of the report each misuse must produce. Both rows close the pin while it is
    // running with a frame queued, and differ only in whether that frame is locked.
    struct Case {
        const char* name;
        bool lockedAtClose;
        const char* report;
    } cases[] = {
        {"closed, then asked for its leading edge", false, "on a pin that was closed"},
        {"closed with its leading edge locked", true, "holds its leading edge locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before closed its pin, so this one needs a new pin on the same filter.
        if (!ks::pinIsOpen(pin)) pin = outputPin(filter);
        ASSERT_EQ(ks::setPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
        post({100});
        PKSSTREAM_POINTER p = nullptr;
        if (c.lockedAtClose)
            p = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        ks::closePin(pin);
        if (c.lockedAtClose) {
            // Lets the frame go only after the pin has closed, as a driver would that missed the
            // close.
            KsStreamPointerAdvanceOffsetsAndUnlock(p, 0, 100, FALSE);
        } else {
            EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED),
                      nullptr);
        }
        auto reports = sys.verifier().take();
        ASSERT_FALSE(reports.empty());
        // The first report has to match, so one left over from the previous row would fail the
        // check.
        EXPECT_NE(reports[0].message.find(c.report), std::string::npos) << reports[0].message;
    }
}

}  // namespace
