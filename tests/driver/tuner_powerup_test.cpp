// A channel's power-up through its tuner-demod object, for each of the five
// families in each of its eight copies, checked in the simulated chips and
// the bus log: the pair reset, the bus and chip addresses, the FEF and AGC
// pins, the tuner's AGC input and IF output, the standard the front end runs
// and its transport-stream mode.
#include <sstream>

#include "tuner_support.h"

using namespace drvtest;
using namespace tunertest;

namespace {

// The board as its schematic has it, channel 1 to 8.
struct ChannelWiring {
    uint32_t master;
    int resetRegister;  // -1: the second channel of a pair resets nothing
    uint8_t demod, tuner;
    uint8_t fefFlag;   // DVBT2_FEF tuner flag of FEF pin 10 or 11
    uint8_t agc2Mode;  // DD_EXT_AGC_TER AGC 2 mode of AGC pin 12 or 13
};
const ChannelWiring kBoard[8] = {
    {0x4000, 0x00, 0xC8, 0xC6, 2, 4}, {0x4000, -1, 0xCE, 0xC0, 3, 5},
    {0x5000, 0x04, 0xC8, 0xC6, 2, 4}, {0x5000, -1, 0xCE, 0xC0, 3, 5},
    {0x6000, 0x08, 0xC8, 0xC6, 2, 4}, {0x6000, -1, 0xCE, 0xC0, 3, 5},
    {0x7000, 0x0C, 0xC8, 0xC6, 2, 4}, {0x7000, -1, 0xCE, 0xC0, 3, 5},
};

struct FamilyCase {
    ULONG tunerType;
    const char* name;
    LONG standard;           // the front-end API code of the family's standard
    uint8_t modulation;      // dd_mode modulation the chip runs
    LONG agcFirst, ifFirst;  // AGC input and IF output on the first channel of a pair
};
const FamilyCase kFamilies[] = {
    {kDVBT, "DVBT", 0, 2, 1, 1}, {kDVBC, "DVBC", 1, 3, 1, 1},    {kISDBT, "ISDBT", 9, 4, 2, 0},
    {kMCNS, "MCNS", 7, 1, 2, 0}, {kDVBC2, "DVBC2", 8, 11, 2, 0},
};

struct PowerUpCase {
    FamilyCase family;
    ULONG channel;
};

std::string caseName(const ::testing::TestParamInfo<PowerUpCase>& info) {
    return std::string(info.param.family.name) + "_channel" + std::to_string(info.param.channel);
}

std::vector<PowerUpCase> allCopies() {
    std::vector<PowerUpCase> out;
    for (const FamilyCase& f : kFamilies)
        for (ULONG ch = 1; ch <= 8; ++ch) out.push_back({f, ch});
    return out;
}

const vqx::Si2183::Frame* lastFrame(vqx::Si2183& chip, vqx::Si2183::Command command) {
    const vqx::Si2183::Frame* found = nullptr;
    for (const vqx::Si2183::Frame& f : chip.commands())
        if (f.command == command && !f.refused) found = &f;
    return found;
}

class PowerUp : public ::testing::TestWithParam<PowerUpCase> {};

TEST_P(PowerUp, WiresTheChannelsFrontEnd) {
    const PowerUpCase& c = GetParam();
    const ChannelWiring& w = kBoard[c.channel - 1];
    const unsigned index = c.channel - 1;
    Rig rig;
    ASSERT_EQ(rig.start(), STATUS_SUCCESS);
    // The Device powers the channels up in order: the first of a pair takes
    // the pair out of reset before the second one starts.
    TunerPtr partner;
    if (c.channel % 2 == 0) {
        partner = makeTuner(rig.d, c.channel - 1, c.family.tunerType);
        partner->powerUpThread();
        rig.board.demod(index - 1).clearCommands();
    }
    rig.board.clearBusLog();
    TunerPtr t = makeTuner(rig.d, c.channel, c.family.tunerType);
    ASSERT_NE(t->getTunerDemod(), nullptr);
    t->powerUpThread();

    // The pair's reset line pulsed low then high, by the first channel only.
    std::vector<std::pair<uint32_t, uint32_t>> resets;
    for (const auto& [offset, value] : writesOf(rig.board.busLog()))
        if (offset <= 0x0C) resets.emplace_back(offset, value & 1);
    if (w.resetRegister < 0) {
        EXPECT_TRUE(resets.empty());
    } else {
        const uint32_t r = uint32_t(w.resetRegister);
        EXPECT_EQ(resets, (std::vector<std::pair<uint32_t, uint32_t>>{{r, 0}, {r, 1}}));
    }

    // Every transfer went over the pair's master to the channel's two chips.
    for (const std::string& line : rig.board.busLog()) {
        if (line.rfind("i2c ", 0) != 0) continue;
        std::istringstream in(line);
        std::string kind, us, master, address;
        in >> kind >> us >> master >> address;
        EXPECT_EQ(std::stoul(master, nullptr, 16), w.master) << line;
        const unsigned a = unsigned(std::stoul(address, nullptr, 16));
        EXPECT_TRUE(a == w.demod || a == w.tuner) << line;
    }
    for (unsigned other = 0; other < 8; ++other) {
        if (other == index) continue;
        EXPECT_TRUE(rig.board.demod(other).commands().empty()) << "channel " << other + 1;
    }

    // The chips run, in the family's standard, with the channel's pins.
    vqx::Si2183& demod = rig.board.demod(index);
    EXPECT_EQ(demod.address(), w.demod);
    EXPECT_EQ(demod.state(), vqx::Si2183::State::Running);
    EXPECT_EQ(rig.board.tuner(index).state(), vqx::Si2157::State::Running);
    EXPECT_FALSE(demod.passthroughOpen());
    const vqx::Si2183::Frame* fef = lastFrame(demod, vqx::Si2183::Command::DVBT2_FEF);
    ASSERT_NE(fef, nullptr);
    EXPECT_EQ(fef->bytes.at(1) & 0x07, w.fefFlag);
    const vqx::Si2183::Frame* agc = lastFrame(demod, vqx::Si2183::Command::DD_EXT_AGC_TER);
    ASSERT_NE(agc, nullptr);
    EXPECT_EQ((agc->bytes.at(1) >> 4) & 0x07, w.agc2Mode);
    ASSERT_TRUE(demod.property(0x100A).has_value());
    EXPECT_EQ((*demod.property(0x100A) >> 4) & 0x0F, c.family.modulation);
    EXPECT_EQ(standardOf(*t)->frontEnd()->standard, c.family.standard);
    ASSERT_TRUE(demod.property(0x1001).has_value());
    EXPECT_EQ(*demod.property(0x1001) & 0x0F, 3) << "transport-stream mode";

    // The tuner's AGC input and IF output are recorded for the front end only.
    const bool first = c.channel % 2 == 1;
    SiLabsFrontEnd* fe = standardOf(*t)->frontEnd();
    EXPECT_EQ(fe->agc_input, first ? c.family.agcFirst : 1);
    EXPECT_EQ(fe->if_output, first ? c.family.ifFirst : 1);
    EXPECT_TRUE(standardOf(*t)->isInitialized());
    EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
}

INSTANTIATE_TEST_SUITE_P(EveryCopy, PowerUp, ::testing::ValuesIn(allCopies()), caseName);

}  // namespace

namespace {

unsigned statusReads(vqx::Si2183& demod) {
    unsigned n = 0;
    for (const vqx::Si2183::Frame& f : demod.commands()) {
        const std::string name = vqx::Si2183::commandName(f.command);
        if (name.size() > 7 && name.compare(name.size() - 7, 7, "_STATUS") == 0) ++n;
    }
    return n;
}

// A whole board of each tuner type powered up the way the Device does it,
// channel 1 to 8 in turn: every front end runs its family's standard. Then
// one channel's status thread reads the lock state every 100 ms until it is
// stopped, and the stop returns once the thread has ended: at the driver's
// unload nothing is running and no handle is open.
TEST(BoardPowerUp, EightChannelsOfEachTunerTypeRunTheirStandard) {
    for (const FamilyCase& f : kFamilies) {
        SCOPED_TRACE(f.name);
        Rig rig;
        ASSERT_EQ(rig.start(), STATUS_SUCCESS);
        std::vector<TunerPtr> tuners;
        for (ULONG ch = 1; ch <= 8; ++ch) tuners.push_back(makeTuner(rig.d, ch, f.tunerType));
        for (TunerPtr& t : tuners) t->powerUpThread();
        for (unsigned i = 0; i < 8; ++i) {
            vqx::Si2183& demod = rig.board.demod(i);
            EXPECT_EQ(demod.state(), vqx::Si2183::State::Running) << "channel " << i + 1;
            ASSERT_TRUE(demod.property(0x100A).has_value());
            EXPECT_EQ((*demod.property(0x100A) >> 4) & 0x0F, f.modulation) << "channel " << i + 1;
            EXPECT_EQ(rig.board.tuner(i).state(), vqx::Si2157::State::Running);
            EXPECT_TRUE(standardOf(*tuners[i])->isInitialized());
        }

        kstub::Machine& m = rig.sys.machine();
        CStandardDemod& third = *standardOf(*tuners[2]);
        vqx::Si2183& demod = rig.board.demod(2);
        demod.clearCommands();
        ASSERT_EQ(third.startStatusThread(), STATUS_SUCCESS);
        EXPECT_EQ(third.startStatusThread(), STATUS_SUCCESS) << "one thread at a time";
        m.sleep(1000 * kstub::kTicksPerMs);
        const unsigned reads = statusReads(demod);
        EXPECT_GE(reads, 9u);
        EXPECT_LE(reads, 11u);
        third.stopStatusThread();
        const unsigned atStop = statusReads(demod);
        m.sleep(1000 * kstub::kTicksPerMs);
        EXPECT_EQ(statusReads(demod), atStop) << "a read after the stop";

        // The destructor stops a thread still running.
        ASSERT_EQ(standardOf(*tuners[5])->startStatusThread(), STATUS_SUCCESS);
        m.sleep(250 * kstub::kTicksPerMs);
        tuners.clear();
        rig.d->unInit();
        rig.d = nullptr;
        rig.sys.unloadDriver();
        EXPECT_EQ(rig.sys.verifier().count(), 0u) << rig.sys.verifier().summary();
    }
}

}  // namespace
