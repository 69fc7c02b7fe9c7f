// The radio environment: the built-in one, the TOML file and its errors,
// and what a tuner so tuned receives.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>

#include <board/board.h>
#include <board/radio.h>

namespace vqxtest {
namespace {

using vqx::Multiplex;
using vqx::RadioEnvironment;
using vqx::Standard;

// The built-in environment has to be unambiguous: a tuner set to a multiplex's own frequency finds
// that multiplex and no other, and each entry carries enough data to lock.
TEST(Radio, TheBuiltInEnvironmentHasOneMultiplexPerStandardOnItsOwnChannel) {
    const RadioEnvironment env = RadioEnvironment::builtIn();
    std::set<Standard> standards;
    for (const Multiplex& m : env.multiplexes()) {
        SCOPED_TRACE(m.name);
        // The insert reports false for a standard already seen, so a repeat fails at the entry
        // that causes it. Together with the size check after the loop this proves six entries with
        // six different standards.
        EXPECT_TRUE(standards.insert(m.standard).second);
        // The lookup returns an index into the list, and the pointer difference gives the index of
        // the current entry. That works only because the loop binds by reference; a copy would not
        // lie inside the array. Narrower multiplexes are looked up with an 8 MHz tuner, since a
        // tuner wider than the carrier still finds it.
        EXPECT_EQ(env.carrierAt(m.frequency, m.bandwidth < 8000000 ? 8000000 : m.bandwidth),
                  int(&m - env.multiplexes().data()));
        EXPECT_GT(m.bitRate, 0u);
        EXPECT_NE(m.lockTime, Multiplex::kNever);
        if (m.standard == Standard::DvbC || m.standard == Standard::Mcns) {
            EXPECT_GT(m.symbolRate, 0u);
            EXPECT_GT(m.constellation, 0u);
        }
        if (m.standard == Standard::DvbT2) {
            EXPECT_FALSE(m.plps.empty());
        }
    }
    EXPECT_EQ(standards.size(), 6u);
    // The board starts with it.
    vqx::Board board;
    EXPECT_EQ(board.environment().multiplexes().size(), 6u);
}

TEST(Radio, TheExampleFileReadsAsWritten) {
    const RadioEnvironment env = RadioEnvironment::load(VQX_EXAMPLES "/radio.toml");
    // This stops the test when the count is wrong, because the indexes up to 6 used below would
    // otherwise run past the end of the list.
    ASSERT_EQ(env.multiplexes().size(), 7u);
    const Multiplex& t = env.multiplexes()[0];
    EXPECT_EQ(t.name, "City DVB-T");
    EXPECT_EQ(t.standard, Standard::DvbT);
    EXPECT_EQ(t.frequency, 474000000u);
    EXPECT_EQ(t.bandwidth, 8000000u);
    EXPECT_DOUBLE_EQ(t.level, -45.0);
    EXPECT_DOUBLE_EQ(t.cn, 28.0);
    EXPECT_DOUBLE_EQ(t.ber, 2e-7);
    // Times are written in milliseconds in the file but held in ticks, so the expected value is
    // scaled here.
    EXPECT_EQ(t.lockTime, 300 * kstub::kTicksPerMs);
    EXPECT_EQ(t.failureTime, 800 * kstub::kTicksPerMs);
    EXPECT_EQ(t.bitRate, 24128342u);
    EXPECT_EQ(t.pid, 0x100);
    const Multiplex& t2 = env.multiplexes()[1];
    // Fatal for the same reason as the multiplex count: entry 2 is read next.
    ASSERT_EQ(t2.plps.size(), 3u);
    EXPECT_EQ(t2.plps[0].type, 0);
    EXPECT_EQ(t2.plps[2].id, 2);
    EXPECT_EQ(t2.plps[2].type, 2);
    EXPECT_EQ(t2.failureTime, 1500 * kstub::kTicksPerMs);
    const Multiplex& weak = env.multiplexes()[2];
    EXPECT_EQ(weak.bandwidth, 1700000u);
    EXPECT_EQ(weak.lockTime, Multiplex::kNever);
    const Multiplex& c = env.multiplexes()[3];
    EXPECT_EQ(c.symbolRate, 6900000u);
    EXPECT_EQ(c.constellation, 256u);
    EXPECT_EQ(c.failureTime, Multiplex::kNever);  // not given
    const Multiplex& c2 = env.multiplexes()[4];
    EXPECT_EQ(c2.dataSlice, 0);
    EXPECT_EQ(c2.c2Plp, 1);
    EXPECT_EQ(c2.retuneFrequency, 658000000u);
    EXPECT_EQ(env.multiplexes()[5].bandwidth, 6000000u);
    EXPECT_EQ(env.multiplexes()[6].standard, Standard::Mcns);
    EXPECT_EQ(env.multiplexes()[6].bandwidth, 6000000u);  // the MCNS default
    // A board given the file.
    vqx::BoardConfig config;
    config.environmentFile = VQX_EXAMPLES "/radio.toml";
    vqx::Board board(config);
    EXPECT_EQ(board.environment().multiplexes().size(), 7u);
}

// Gives the message of the error that parsing raises, or an empty string when the text is
// accepted, so one comparison covers both outcomes. The second argument is the file name that
// messages start with. An exception that is not a runtime_error passes through and fails the test.
std::string errorOf(const std::string& text) {
    try {
        RadioEnvironment::parse(text, "air.toml");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(Radio, ABadEntryIsReportedWithItsLine) {
    const std::string t = "[[multiplex]]\nstandard = \"dvb-t\"\nfrequency = 474000000\n";
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {t + "bandwidth = 7500000\n",
         "air.toml:4: 'bandwidth' is 1700000 or 5 to 8 MHz in whole MHz"},
        {t + "levl = -40\n", "air.toml:4: unknown key 'levl'"},
        {t + "level = \"loud\"\n", "air.toml:4: 'level' must be a number"},
        {t + "level = -300\n", "air.toml:4: 'level' = -300 is out of range (-128 to 127)"},
        {t + "pid = 0x2000\n", "air.toml:4: 'pid' = 8192 is out of range (0 to 8191)"},
        {t + "lock_time_ms = \"soon\"\n",
         "air.toml:4: 'lock_time_ms' must be milliseconds or \"never\""},
        {t + "symbol_rate = 6900000\n",
         "air.toml:4: 'symbol_rate' is for cable (dvb-c, mcns) "
         "multiplexes"},
        {t + "plps = [{ id = 1 }]\n", "air.toml:4: 'plps' is for dvb-t2 multiplexes"},
        {t + "ts_file = \"/nonexistent/air.ts\"\n",
         "air.toml:4: /nonexistent/air.ts: cannot be opened"},
        {t + "\n[[multiplex]]\nfrequency = 1\n", "air.toml:5: multiplex without 'standard'"},
        {"[[multiplex]]\nstandard = \"dvb-s\"\nfrequency = 1\n",
         "air.toml:2: unknown standard 'dvb-s' (dvb-t, dvb-t2, dvb-c, dvb-c2, isdb-t, mcns)"},
        {"[[multiplex]]\nstandard = \"dvb-t\"\n", "air.toml:1: multiplex without 'frequency'"},
        {"[[multiplex]]\nstandard = \"dvb-c\"\nfrequency = 346000000\nconstellation = "
         "\"qam256\"\n",
         "air.toml:1: a cable multiplex needs 'symbol_rate'"},
        {"[[multiplex]]\nstandard = \"dvb-c\"\nfrequency = 346000000\nsymbol_rate = 6900000\n"
         "constellation = \"qam512\"\n",
         "air.toml:5: unknown constellation 'qam512' (qam16, qam32, qam64, qam128, qam256)"},
        {"[[multiplex]]\nstandard = \"dvb-t2\"\nfrequency = 1\nplps = [\n  { id = 1 },\n  { id = "
         "1, type = 2 },\n]\n",
         "air.toml:6: PLP id 1 appears twice"},
        {"[[multiplex]]\nstandard = \"dvb-t2\"\nfrequency = 1\nplps = [{ id = 1, kind = 2 }]\n",
         "air.toml:4: unknown PLP key 'kind'"},
        {"noise = -100\n", "air.toml:1: unknown key 'noise' (only [[multiplex]] entries)"},
        {"[multiplex]\nstandard = \"dvb-t\"\n",
         "air.toml:1: 'multiplex' is an array of tables: write [[multiplex]]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(errorOf(c.text), c.error);
    }
    // A TOML syntax error names its line too.
    const std::string syntax = errorOf(t + "level = -40\nname = \"unterminated\n");
    EXPECT_EQ(syntax.rfind("air.toml:5: ", 0), 0u) << syntax;
    // 255 PLPs are fine, 256 are not.
    std::string many = "[[multiplex]]\nstandard = \"dvb-t2\"\nfrequency = 1\nplps = [";
    // Ids run from 0 to 254 and the array stays open, so the same text can be closed as it is or
    // given one more entry. The extra entry has the unused id 255, which makes the count the only
    // thing wrong with it.
    for (int i = 0; i < 255; ++i) many += "{ id = " + std::to_string(i) + " },";
    EXPECT_EQ(errorOf(many + "]\n"), "");
    EXPECT_EQ(errorOf(many + "{ id = 255 }]\n"), "air.toml:4: at most 255 PLPs");
    EXPECT_EQ(errorOf(""), "");  // nothing on air
}

TEST(Radio, ATsFileIsTakenRelativeToTheEnvironmentFile) {
    const std::string dir = ::testing::TempDir();
    {
        // The streams live in an inner block so that they are flushed and closed before the loads
        // below read the files.
        std::ofstream ts(dir + "radio_test.ts", std::ios::binary);
        // The smallest content that looks like a transport stream: 188-byte packets that begin
        // with the sync byte 0x47.
        std::string packet(188, '\0');
        packet[0] = 0x47;
        ts << packet << packet;
        std::ofstream bad(dir + "radio_bad.ts", std::ios::binary);
        // Nine bytes, which is no multiple of 188.
        bad << "no stream";
        std::ofstream env(dir + "radio_test.toml");
        env << "[[multiplex]]\nstandard = \"dvb-t\"\nfrequency = 474000000\n"
               "ts_file = \"radio_test.ts\"\n";
        std::ofstream broken(dir + "radio_broken.toml");
        broken << "[[multiplex]]\nstandard = \"dvb-t\"\nfrequency = 474000000\n\n"
                  "ts_file = \"radio_bad.ts\"\n";
    }
    const RadioEnvironment env = RadioEnvironment::load(dir + "radio_test.toml");
    ASSERT_EQ(env.multiplexes().size(), 1u);
    std::string base = dir;
    // Drops one trailing slash so that the expected path has a single separator whether or not the
    // temporary directory ends in one.
    if (!base.empty() && base.back() == '/') base.pop_back();
    EXPECT_EQ(env.multiplexes()[0].tsFile, base + "/radio_test.ts");
    try {
        RadioEnvironment::load(dir + "radio_broken.toml");
        // Reached only if the load returns normally, which would otherwise let the test pass
        // without checking a message.
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        // The message is searched instead of compared whole, because the path before the file name
        // depends on the machine.
        EXPECT_NE(what.find("radio_broken.toml:5: "), std::string::npos) << what;
        EXPECT_NE(what.find("not a whole number of 188-byte packets"), std::string::npos) << what;
    }
    EXPECT_THROW(RadioEnvironment::load(dir + "radio_none.toml"), std::runtime_error);
}

TEST(Radio, ACarrierIsFoundWithinTheCaptureRangeBehindAWideEnoughTuner) {
    Multiplex t;
    t.frequency = 474000000;
    t.bandwidth = 8000000;
    Multiplex c2;
    c2.standard = Standard::DvbC2;
    c2.frequency = 650000000;
    c2.retuneFrequency = 700000000;
    // The order fixes the expected results: index 0 is the first carrier, 1 the DVB-C2 one, and -1
    // means nothing was found.
    const RadioEnvironment env({t, c2});
    struct Case {
        uint32_t hz, bw;
        int found;
    };
    // The capture range reaches 250 kHz to either side with the limit included: 474250000 is found
    // and 474250001 is not. A 7 MHz tuner misses the 8 MHz carrier even when exactly on frequency.
    // The DVB-C2 multiplex answers at its own frequency and also around its retune frequency, as
    // at 700.1 MHz, but not at 675 MHz between them.
    const Case cases[] = {
        {474000000, 8000000, 0},  {474250000, 8000000, 0},  {473750000, 8000000, 0},
        {474250001, 8000000, -1}, {474000000, 7000000, -1}, {650000000, 8000000, 1},
        {700100000, 8000000, 1},  {675000000, 8000000, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(env.carrierAt(c.hz, c.bw), c.found) << c.hz;
}

}  // namespace
}  // namespace vqxtest
