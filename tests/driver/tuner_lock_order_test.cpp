// A commit holds its channel's object mutex for the whole lock attempt:
// the channel's own status read waits behind it, the other channel of the
// pair reads at once, sharing only the bus; and the verifier sees every
// lock taken in order (object mutex, then the I2C mutex).
#include "tuner_support.h"

using namespace drvtest;
using namespace tunertest;

namespace {

TEST(TunerLockOrder, AStatusReadWaitsForItsChannelsCommitOnly) {
    vqx::BoardConfig nothingOnAir;
    nothingOnAir.environment = vqx::RadioEnvironment();
    Rig rig(nothingOnAir);
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    TunerPtr a = makeTuner(rig.d, 1, kDVBT);
    TunerPtr b = makeTuner(rig.d, 2, kDVBT);
    a->powerUpThread();
    b->powerUpThread();
    a->getTunerDemod()->setFrequency(474000);
    a->getTunerDemod()->apiSetBandwidth(8);

    kstub::Machine& m = rig.sys.machine();
    const kstub::Ticks start = m.now();
    kstub::Ticks commitEnd = 0, aRead = 0, bRead = 0;
    TunerResource block = blockWithFrequency(474000);
    ULONG id = 0;
    ASSERT_EQ(a->acquireResources(&block, &id), STATUS_SUCCESS);
    const int commit = m.spawn("commit A", [&] {
        EXPECT_EQ(a->updateResources(&block, id), STATUS_SUCCESS);
        commitEnd = m.now();
    });
    const kstub::Ticks second = 1000 * kstub::kTicksPerMs;
    const int readA = m.spawn("status A", [&] {
        m.sleep(second);
        BDATunerStatus s;
        a->getStatus(&s);
        EXPECT_EQ(s.signalLocked, 0);
        aRead = m.now();
    });
    const int readB = m.spawn("status B", [&] {
        m.sleep(second);
        BDATunerStatus s;
        b->getStatus(&s);
        b->getTunerDemod()->apiGetSignalStrength();
        b->getTunerDemod()->apiGetSignalQuality();
        bRead = m.now();
    });
    m.join(commit);
    m.join(readA);
    m.join(readB);

    // DVB-T then DVB-T2 with nothing on the air: about 9.6 s.
    EXPECT_GT(commitEnd - start, 9500 * kstub::kTicksPerMs);
    EXPECT_LT(bRead - start, second + 50 * kstub::kTicksPerMs) << "B waited for A";
    EXPECT_GE(aRead, commitEnd) << "A's read came in the middle of its tune";
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

}  // namespace
