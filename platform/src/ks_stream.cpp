// The output pin's frame queue: the application posts its buffers, the
// minidriver fills the leading edge through a stream pointer (at any IRQL
// up to DISPATCH_LEVEL, under its own spin lock), and filled frames go back
// in order to a list the application takes them from. Completion only
// records the frame and signals an event: no application code runs inside
// the minidriver's DPC.
#include <kstub/ks.h>

#include "ks_objects.h"

using kstub::sys;

namespace kstub {
namespace ks {

namespace {

// Holds a pin's queueLock for one scope. Taking it raises the thread to DISPATCH_LEVEL and keeps
// the earlier IRQL in old_, which the destructor gives back. The scope has to end before a wait,
// since blocking is not allowed at that level.
class QueueLock {
public:
    explicit QueueLock(Pin& p) : p_(p) {
        sys().machine().acquireSpinLock(&p_.queueLock, &old_, false);
    }
    ~QueueLock() { sys().machine().releaseSpinLock(&p_.queueLock, old_, false); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

private:
    Pin& p_;
    KIRQL old_ = PASSIVE_LEVEL;
};

[[gnu::cold]] void irqlTooHigh(const char* what, KIRQL irql) {
    sys().verifier().report(
        "irql", std::string(what) + " at IRQL " + std::to_string(irql) + " (above DISPATCH_LEVEL)");
}

// Reports a call from too high a level but lets the caller go on. DISPATCH_LEVEL itself is
// allowed, as a DPC fills frames there.
KSTUB_HOT void checkIrql(const char* what) {
    KIRQL irql = sys().machine().irql();
    if (irql > DISPATCH_LEVEL) irqlTooHigh(what, irql);
}

[[gnu::cold]] void reportNoPin(PKSPIN pin, const char* what) {
    if (pin == nullptr) {
        reportKs(std::string(what) + " without a pin");
        return;
    }
    uint32_t magic = reinterpret_cast<Pin*>(pin)->magic.load(std::memory_order_acquire);
    reportKs(std::string(what) +
             (magic == kPinDead ? " on a pin that was closed" : " on an object that is no pin"));
}

// The pin behind a minidriver's pointer, or nullptr (reported).
KSTUB_HOT Pin* livePin(PKSPIN pin, const char* what) {
    Pin* p = reinterpret_cast<Pin*>(pin);
    // No mutex is taken here, unlike in clientPin, because the minidriver may call at
    // DISPATCH_LEVEL. The atomic mark alone decides whether the pin is usable.
    if (p != nullptr && p->magic.load(std::memory_order_acquire) == kPinAlive) return p;
    reportNoPin(pin, what);
    return nullptr;
}

// A pin the application names (handle check under the state lock).
Pin* clientPin(PKSPIN pin, const char* what) {
    std::lock_guard<std::mutex> hold(state().lock);
    Pin* p = findPinLocked(pin);
    if (p == nullptr) reportKs(std::string(what) + " on a pin that is not open");
    return p;
}

// Copies what the application needs out of the frame, so the Frame object can go to the spare list
// straight afterwards. The queue lock must be held, and signalling is left to the caller. Bytes of
// a cancelled frame still appear in its record but are not added to the byte total.
KSTUB_HOT void complete(Pin& p, Frame& f, NTSTATUS status) {
    CompletedFrame c;
    c.cookie = f.cookie;
    c.data = f.header.Data;
    c.size = f.header.FrameExtent;
    c.bytesUsed = f.header.DataUsed;
    c.status = status;
    p.done.push_back(c);
    if (status == STATUS_CANCELLED) {
        ++p.stats.cancelled;
    } else {
        ++p.stats.completed;
        p.stats.bytes += c.bytesUsed;
    }
}

// Completes the front frame, then the cancelled ones that waited behind it.
// Under the queue lock; true when a frame went back.
KSTUB_HOT bool completeFront(Pin& p) {
    // The queue must not be empty here; both unlock paths check that before they call.
    Frame& f = *p.queue.front();
    complete(p, f, f.cancel ? STATUS_CANCELLED : STATUS_SUCCESS);
    p.spare.push_back(p.queue.take_front());
    // When a stop hits while the front frame is locked, cancelAll marks the whole queue and
    // returns nothing. With A locked and B and C behind it, unlocking A returns A, B and C in that
    // order. A frame posted later carries no mark and ends the loop.
    while (!p.queue.empty() && p.queue.front()->cancel) {
        complete(p, *p.queue.front(), STATUS_CANCELLED);
        p.spare.push_back(p.queue.take_front());
    }
    return true;
}

// Under the queue lock: every queued frame is cancelled; one the minidriver
// holds locked goes back (with those behind it) when it is unlocked.
bool cancelAll(Pin& p) {
    if (p.queue.empty()) return false;
    // The marks are set before the test for a locked edge, because the later unlock relies on them
    // to return the held frame and those behind it.
    for (size_t i = 0; i < p.queue.size(); ++i) p.queue[i]->cancel = true;
    if (p.locked) return false;
    while (!p.queue.empty()) {
        complete(p, *p.queue.front(), STATUS_CANCELLED);
        p.spare.push_back(p.queue.take_front());
    }
    return true;
}

// Called once the queue lock is released. The event is a notification event, so it stays set until
// waitFrames clears it, even when nobody is waiting yet.
KSTUB_HOT void signal(Pin& p) {
    sys().machine().setEvent(&p.doneEvent);
}

}  // namespace

void initQueue(Pin& p) {
    p.queueLock = 0;
    // A new pin is stopped, so postFrame refuses frames until setQueueState moves it to another
    // state.
    p.queueState = KSSTATE_STOP;
    sys().machine().initEvent(&p.doneEvent, NotificationEvent, false);
}

void setQueueState(Pin& p, KSSTATE state) {
    bool completed = false;
    {
        QueueLock lock(p);
        p.queueState = state;
        // Other state changes leave the queue as it is; only the move to KSSTATE_STOP returns the
        // frames, unfilled or part filled, as cancelled.
        if (state == KSSTATE_STOP) completed = cancelAll(p);
    }
    if (completed) signal(p);
}

void flushQueue(Pin& p, bool closing) {
    bool completed;
    {
        QueueLock lock(p);
        // Stopping and cancelling happen under one hold of the lock, so no frame can be posted
        // between them and stay behind in the queue.
        p.queueState = KSSTATE_STOP;
        if (closing && p.locked) {
            reportKs("a pin closed while the minidriver holds its leading edge locked");
            // Dropping the lock mark lets cancelAll return the held frame now. Without it the
            // frames would wait for an unlock that a closed pin no longer accepts. When the pin is
            // not closing, that later unlock is still awaited.
            p.locked = false;
        }
        completed = cancelAll(p);
    }
    if (completed) signal(p);
}

NTSTATUS postFrame(PKSPIN pin, void* data, ULONG size, uint64_t cookie) {
    Pin* p = clientPin(pin, "posting a frame");
    if (p == nullptr) return STATUS_INVALID_PARAMETER;
    // Only an output pin on the standard transport takes frames here.
    if (p->pub.DataFlow != KSPIN_DATAFLOW_OUT ||
        (p->pub.Descriptor->Flags & KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT))
        return STATUS_INVALID_DEVICE_REQUEST;
    if (data == nullptr || size == 0) return STATUS_INVALID_PARAMETER;
    // The state is tested under the same lock as the push, so a stop on another thread either
    // refuses this frame or cancels it.
    QueueLock lock(*p);
    // A stopped pin holds no frames.
    if (p->queueState == KSSTATE_STOP) return STATUS_INVALID_DEVICE_STATE;
    std::unique_ptr<Frame> f;
    if (p->spare.empty()) {
        f = std::make_unique<Frame>();
    } else {
        // Completed frames are reused to save an allocation. The assignment below wipes the old
        // cancel mark and fill position, which would otherwise end the new frame early.
        f = std::move(p->spare.back());
        p->spare.pop_back();
        *f = Frame{};
    }
    f->header.Size = sizeof(KSSTREAM_HEADER);
    f->header.FrameExtent = size;
    f->header.DataUsed = 0;
    f->header.Data = data;
    f->cookie = cookie;
    p->queue.push_back(std::move(f));
    ++p->stats.posted;
    // STATUS_PENDING is the success result: the buffer belongs to the queue until its record comes
    // out of takeFrames with the same cookie.
    return STATUS_PENDING;
}

std::vector<CompletedFrame> takeFrames(PKSPIN pin, size_t max) {
    std::vector<CompletedFrame> out;
    Pin* p = clientPin(pin, "taking frames");
    if (p == nullptr) return out;
    QueueLock lock(*p);
    // Takes what is there and does not wait; the result may hold fewer than max frames, or none.
    while (!p->done.empty() && out.size() < max) {
        out.push_back(p->done.take_front());
    }
    return out;
}

// Returns how many finished frames are ready and leaves them in the list for takeFrames. After a
// time-out the result can be below count; a count of zero returns at once.
size_t waitFrames(PKSPIN pin, size_t count, Ticks timeout) {
    Pin* p = clientPin(pin, "waiting for frames");
    if (p == nullptr) return 0;
    Machine& m = sys().machine();
    Ticks deadline = m.now() + timeout;
    for (;;) {
        {
            QueueLock lock(*p);
            if (p->done.size() >= count) return p->done.size();
            // The event is cleared under the lock that guards done. A frame finished before the
            // check is counted by it, and one finished later sets the event after this clear, so
            // no wake is lost.
            m.clearEvent(&p->doneEvent);
        }
        Ticks now = m.now();
        if (now >= deadline) break;
        LARGE_INTEGER wait;
        // A negative value is a time-out relative to now. With a deadline of 500 and a clock at
        // 420 it is -80, so repeated wakes do not stretch the total wait.
        wait.QuadPart = -LONGLONG(deadline - now);
        if (m.wait(&p->doneEvent, KernelMode, false, &wait) != STATUS_SUCCESS && m.now() < deadline)
            break;  // the machine is shutting down
    }
    QueueLock lock(*p);
    return p->done.size();
}

PinStats pinStats(PKSPIN pin) {
    Pin* p = clientPin(pin, "pin statistics");
    if (p == nullptr) return {};
    QueueLock lock(*p);
    PinStats s = p->stats;
    // The queue length is filled in on the copy; the pin's own counters do not track it.
    s.queued = p->queue.size();
    return s;
}

}  // namespace ks
}  // namespace kstub

using namespace kstub::ks;

extern "C" {

KSTUB_HOT PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin,
                                                             KSSTREAM_POINTER_STATE State) {
    checkIrql("KsPinGetLeadingEdgeStreamPointer");
    kstub::ks::Pin* p = livePin(Pin, "KsPinGetLeadingEdgeStreamPointer");
    if (p == nullptr) return nullptr;
    QueueLock lock(*p);
    // Counted before the refusals below, so calls that find a stopped pin or an empty queue show
    // up too, under the state they met.
    ++p->stats.leadingEdgeCalls[p->queueState];
    if (p->queueState == KSSTATE_STOP || p->queue.empty()) return nullptr;
    if (p->locked) {
        reportKs("KsPinGetLeadingEdgeStreamPointer while the leading edge is locked already");
        return nullptr;
    }
    Frame& f = *p->queue.front();
    ULONG left = f.header.FrameExtent - f.used;
    // The pin has a single edge, rewritten by each successful call, so a pointer kept from an
    // earlier call shows the new front frame.
    KSSTREAM_POINTER& e = p->edge;
    e.Context = nullptr;
    e.Pin = &p->pub;
    e.StreamHeader = &f.header;
    e.OffsetIn = KSSTREAM_POINTER_OFFSET{};
    // The pointer starts after the bytes already filled. A frame of 1000 bytes with 300 used gives
    // Data plus 300, and 700 for both Count and Remaining.
    e.OffsetOut.Data = static_cast<PUCHAR>(f.header.Data) + f.used;
    e.OffsetOut.Count = left;
    e.OffsetOut.Remaining = left;
    e.Offset = &e.OffsetOut;
    // Without the locked state the pointer is for looking only: an advance or unlock through it is
    // reported as not locked.
    if (State == KSSTREAM_POINTER_STATE_LOCKED) p->locked = true;
    return &e;
}

KSTUB_HOT void KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed,
                                                      ULONG OutUsed, BOOLEAN Eject) {
    checkIrql("KsStreamPointerAdvanceOffsetsAndUnlock");
    if (StreamPointer == nullptr) {
        reportKs("KsStreamPointerAdvanceOffsetsAndUnlock without a stream pointer");
        return;
    }
    kstub::ks::Pin* p = livePin(StreamPointer->Pin, "KsStreamPointerAdvanceOffsetsAndUnlock");
    if (p == nullptr) return;
    if (StreamPointer != &p->edge) {
        reportKs("KsStreamPointerAdvanceOffsetsAndUnlock of a stream pointer the pin never gave");
        return;
    }
    bool completed = false;
    {
        QueueLock lock(*p);
        if (!p->locked || p->queue.empty()) {
            reportKs(
                "KsStreamPointerAdvanceOffsetsAndUnlock of a stream pointer that is not locked");
            return;
        }
        if (InUsed != 0) reportKs("an output frame advanced on its input side");
        Frame& f = *p->queue.front();
        ULONG left = f.header.FrameExtent - f.used;
        if (OutUsed > left) {
            reportKs("a stream pointer advanced past the end of its frame");
            // Clamped so the fill position cannot pass the extent. With 300 of 1000 bytes used, an
            // advance of 900 is cut to 700, which fills the frame and completes it below.
            OutUsed = left;
        }
        f.used += OutUsed;
        f.header.DataUsed = f.used;
        p->locked = false;
        // A frame goes back when it is full, when the caller ejects it, or when a stop marked it
        // during the fill. Otherwise it stays in front and the next call continues behind the
        // bytes written so far.
        if (f.used == f.header.FrameExtent || Eject || f.cancel) completed = completeFront(*p);
    }
    // The event is set outside the lock, so a woken application thread does not run straight into
    // a held spin lock.
    if (completed) signal(*p);
}

KSTUB_HOT void KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject) {
    checkIrql("KsStreamPointerUnlock");
    if (StreamPointer == nullptr) {
        reportKs("KsStreamPointerUnlock without a stream pointer");
        return;
    }
    kstub::ks::Pin* p = livePin(StreamPointer->Pin, "KsStreamPointerUnlock");
    if (p == nullptr) return;
    if (StreamPointer != &p->edge) {
        reportKs("KsStreamPointerUnlock of a stream pointer the pin never gave");
        return;
    }
    bool completed = false;
    {
        QueueLock lock(*p);
        if (!p->locked || p->queue.empty()) {
            reportKs("KsStreamPointerUnlock of a stream pointer that is not locked");
            return;
        }
        p->locked = false;
        // Unlocking alone moves no offsets, so a part-filled frame keeps its place and position.
        // Ejecting it returns the frame as a success with the bytes recorded by earlier advances.
        if (Eject || p->queue.front()->cancel) completed = completeFront(*p);
    }
    if (completed) signal(*p);
}

}  // extern "C"
