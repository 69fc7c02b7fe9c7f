// A tuner filter instance through the application's side: the change
// protocol and when a commit reaches the channel, the antenna pin's
// transitions, the data intersections, and two instances on one channel.
#include <gtest/gtest.h>

#include "bda_support.h"

using namespace bdatest;

namespace {

struct WalkStep {
    KSSTATE antenna;                    // where the antenna pin goes (one step)
    std::vector<std::string> onPin;     // what the transition asks of the channel
    LONG recorded;                      // the state the filter records afterwards
    std::vector<std::string> onCommit;  // what a commit then asks
};

}  // namespace

// A pin that goes STOP, ACQUIRE, PAUSE, RUN and back, with a commit after
// each transition: the filter records the state the pin left, and a commit
// tunes only an active instance that holds the channel.
TEST(BdaFilter, GraphWalkReachesTheChannelOnlyWhenActive) {
    TunerRig rig(kDVBT);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    Graph g;
    ASSERT_EQ(g.open(rig.tunerFactories().at(2)), STATUS_SUCCESS);
    EXPECT_EQ(g.instance()->bdaTuner, rig.tuner(3));

    size_t from = rig.sys.log().entries().size();
    EXPECT_EQ(g.filter.commitChanges().status, STATUS_SUCCESS);
    EXPECT_TRUE(tunerCalls(rig.sys.log(), from).empty());

    const WalkStep walk[] = {
        {KSSTATE_ACQUIRE, {"acquire"}, KSSTATE_STOP, {}},
        {KSSTATE_PAUSE, {}, KSSTATE_ACQUIRE, {"update"}},
        {KSSTATE_RUN, {}, KSSTATE_PAUSE, {"update"}},
        {KSSTATE_PAUSE, {}, KSSTATE_RUN, {"update"}},
        {KSSTATE_ACQUIRE, {}, KSSTATE_PAUSE, {"update"}},
        {KSSTATE_STOP, {"release"}, KSSTATE_ACQUIRE, {"acquire"}},
        {KSSTATE_ACQUIRE, {"update"}, KSSTATE_STOP, {}},
    };
    for (const WalkStep& s : walk) {
        SCOPED_TRACE(s.antenna);
        from = rig.sys.log().entries().size();
        ASSERT_EQ(g.antenna(s.antenna), STATUS_SUCCESS);
        EXPECT_EQ(tunerCalls(rig.sys.log(), from), s.onPin);
        EXPECT_EQ(g.instance()->antennaPinState, s.recorded);
        from = rig.sys.log().entries().size();
        EXPECT_EQ(g.filter.commitChanges().status, STATUS_SUCCESS);
        EXPECT_EQ(tunerCalls(rig.sys.log(), from), s.onCommit);
    }
    EXPECT_TRUE(g.instance()->resourcesAcquired);
    // Closing the filter steps the pin down and lets the channel go.
    from = rig.sys.log().entries().size();
    EXPECT_EQ(g.filter.close(), STATUS_SUCCESS);
    EXPECT_EQ(tunerCalls(rig.sys.log(), from), std::vector<std::string>{"release"});
}
