// The output pin's frame queue on free-running threads (run under
// ThreadSanitizer): a DPC fills frames while one application thread moves
// the pin between STOP and RUN and another posts and collects frames.
#include <gtest/gtest.h>
#include <kstub/ksmedia.h>
#include <kstub/streaming.h>
#include <kstub/system.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <deque>
#include <map>

#include "platform/ks_fake.h"

namespace {

using namespace ksfake;
namespace ks = kstub::ks;

TEST(KsStress, PinStatesFramesAndTheDpcOnRealThreads) {
    kstub::Options o;
    o.stress = true;
    o.stressTimeScale = 10.0;
    NullBoard board;
    kstub::System sys(o);
    Driver driver;
    g = &driver;
    Descriptors descriptors;
    kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction(), board);
    sys.start(dev);
    PKSFILTERFACTORY factory = nullptr;
    ASSERT_EQ(KsCreateFilterFactory(dev.fdo(), &descriptors.filter, nullptr, nullptr,
                                    KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &factory),
              STATUS_SUCCESS);
    PKSFILTER filter = nullptr;
    ASSERT_EQ(ks::openFilter(factory, &filter), STATUS_SUCCESS);
    PKSPIN pin = nullptr;
    ASSERT_EQ(ks::createPin(filter, 1, descriptors.outputFormat(), nullptr, &pin), STATUS_SUCCESS);

    const kstub::Ticks period = 5 * kstub::kTicksPerUs * 100;  // 0.5 ms
    kstub::Machine& machine = sys.machine();
    FrameSource source;
    source.start(machine, pin, 0, period);
    // The source queues its DPC every period until told to stop, however
    // late the host runs it.
    std::atomic<bool> stopSource{false};
    std::atomic<bool> sourceStopped{false};
    std::function<void()> tick = [&] {
        KeInsertQueueDpc(&source.dpc, nullptr, nullptr);
        if (stopSource) {
            sourceStopped = true;
            return;
        }
        machine.schedule(machine.now() + period, tick);
    };
    machine.schedule(machine.now() + period, tick);

    std::atomic<bool> done{false};
    std::atomic<uint64_t> filled{0};
    bool starved = false;
    int toggler = machine.spawn("toggler", [&] {
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(ks::setPinState(pin, i % 2 ? KSSTATE_STOP : KSSTATE_RUN), STATUS_SUCCESS);
            machine.sleep(period * 3);
        }
        // Progress: the pin runs until a frame has come back filled.
        EXPECT_EQ(ks::setPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
        const auto cap = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (filled == 0 && std::chrono::steady_clock::now() < cap) machine.sleep(period);
        starved = filled == 0;
        done = true;
    });
    std::map<uint64_t, std::vector<uint8_t>> posted;
    std::vector<ks::CompletedFrame> back;
    uint64_t cookie = 0;
    auto collect = [&] {
        for (auto& f : ks::takeFrames(pin)) {
            if (f.status == STATUS_SUCCESS) ++filled;
            back.push_back(f);
        }
    };
    int consumer = machine.spawn("consumer", [&] {
        while (!done) {
            collect();
            while (posted.size() - back.size() < 4) {
                auto& b = posted[++cookie];
                b.assign(1000, 0);
                if (ks::postFrame(pin, b.data(), 1000, cookie) == STATUS_PENDING) continue;
                posted.erase(cookie--);  // stopped: no frames taken
                break;
            }
            machine.sleep(period / 2);
        }
    });
    machine.join(toggler);
    machine.join(consumer);
    ASSERT_FALSE(starved) << "no frame came back filled within two minutes of RUN";
    ASSERT_EQ(ks::setPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    // A DPC that held the leading edge locked at the stop hands the
    // cancelled frames back only when it lets go: wait for it.
    const auto drained = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (ks::pinStats(pin).queued != 0 && std::chrono::steady_clock::now() < drained)
        machine.sleep(period);
    ASSERT_EQ(ks::pinStats(pin).queued, 0u) << "the stop's frames never came back";
    collect();

    // Every frame came back once, in order; a filled one holds one DPC's bytes.
    ks::PinStats s = ks::pinStats(pin);
    EXPECT_EQ(s.queued, 0u);
    EXPECT_EQ(s.posted, posted.size());
    EXPECT_EQ(s.completed + s.cancelled, posted.size());
    ASSERT_EQ(back.size(), posted.size());
    for (size_t k = 0; k < back.size(); ++k) {
        EXPECT_EQ(back[k].cookie, k + 1);
        if (back[k].status != STATUS_SUCCESS) continue;
        const std::vector<uint8_t>& b = posted[back[k].cookie];
        EXPECT_EQ(b, std::vector<uint8_t>(1000, b[0]));
    }
    EXPECT_GT(s.completed, 0u);
    stopSource = true;
    const auto cap = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!sourceStopped && std::chrono::steady_clock::now() < cap) machine.sleep(period);
    ASSERT_TRUE(sourceStopped) << "the source's timer never ran again";
    KeFlushQueuedDpcs();
    EXPECT_EQ(ks::closeFilter(filter), STATUS_SUCCESS);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();
    g = nullptr;
}

}  // namespace
