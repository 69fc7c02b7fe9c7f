// No decision of a power-up or a commit follows memory nobody wrote: the
// same run with fresh pool filled with two different patterns puts the same
// traffic on the bus, for every family.
#include <sstream>

#include "tuner_support.h"

using namespace drvtest;
using namespace tunertest;

namespace {

// The bus log of a pair's power-up and a commit on its second channel, the
// times left out.
std::vector<std::string> runWithPoison(uint8_t poison, ULONG tunerType) {
    DebugSwitches restore;
    vqx::Board board;
    kstub::System sys;
    sys.verifier().pool().setFreshPoison(poison);
    void* probe = ExAllocatePoolWithTag(NonPagedPool, 16, kTagKvtn);
    EXPECT_EQ(*static_cast<uint8_t*>(probe), poison) << "the pattern reaches fresh blocks";
    ExFreePool(probe);
    EXPECT_EQ(sys.loadDriver(&DriverEntry), STATUS_SUCCESS);
    kstub::BusDevice& dev = sys.addDevice(kstub::PciFunction::standard(), board);
    Device* d = contextOf(dev);
    EXPECT_EQ(InitializeHW(d, dev.translatedResources()), STATUS_SUCCESS);
    {
        TunerPtr a = makeTuner(d, 1, tunerType);
        TunerPtr b = makeTuner(d, 2, tunerType);
        a->powerUpThread();
        b->powerUpThread();
        CTunerDemodType& demod = *b->getTunerDemod();
        demod.setFrequency(474000);
        demod.apiSetBandwidth(8);
        demod.apiSetSymbolRate(6900);
        TunerResource block = blockWithFrequency(474000);
        ULONG id = 0;
        EXPECT_EQ(b->acquireResources(&block, &id), STATUS_SUCCESS);
        EXPECT_EQ(b->updateResources(&block, id), STATUS_SUCCESS);
        BDATunerStatus status;
        b->getStatus(&status);
    }
    d->unInit();
    std::vector<std::string> out;
    for (const std::string& line : board.busLog()) {
        std::istringstream in(line);
        std::string kind, us, rest;
        in >> kind >> us;
        std::getline(in, rest);
        out.push_back(kind + rest);
    }
    return out;
}

TEST(TunerPoison, PowerUpAndCommitDoNotDependOnFreshMemory) {
    for (ULONG type : {kDVBT, kDVBC, kISDBT, kMCNS, kDVBC2}) {
        SCOPED_TRACE(type);
        const std::vector<std::string> zeros = runWithPoison(0x00, type);
        const std::vector<std::string> ones = runWithPoison(0xFF, type);
        ASSERT_GT(zeros.size(), 100u);
        ASSERT_EQ(zeros.size(), ones.size());
        for (size_t i = 0; i < zeros.size(); ++i) ASSERT_EQ(zeros[i], ones[i]) << "line " << i;
    }
}

}  // namespace
