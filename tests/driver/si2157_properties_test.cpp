// The Si2157's properties: the words the board values pack into, the codes
// the encoder knows, and the download groups against the simulated tuner.
#include <functional>

#include "si2157_support.h"

using namespace si2157test;

namespace {

class Properties : public TunerFixture {
protected:
    // Encodes one property and returns its word. The start value 0xDEAD makes an encoder that
    // reports success without writing a result stand out. The check is a non-fatal EXPECT because
    // a fatal ASSERT cannot be used in a function that returns a value.
    USHORT word(const Si2157_PropRecord* prop, USHORT code) {
        USHORT w = 0xDEAD;
        EXPECT_EQ(silabs.Si2157_EncodeProperty(prop, code, &w), 0) << std::hex << code;
        return w;
    }
    // Reduces the simulated tuner's property log to code and value pairs in the order of arrival,
    // the form of kStartupProperties, so whole sequences can be compared at once. A refused
    // property does not appear in it.
    std::vector<std::pair<USHORT, USHORT>> logged() {
        std::vector<std::pair<USHORT, USHORT>> out;
        for (const auto& w : simA.propertyLog()) out.emplace_back(w.code, w.value);
        return out;
    }
};

TEST_F(Properties, TheBoardValuesPackIntoTheBoardWords) {
    Si2157_PropRecord prop = {};
    silabs.Si2157_storeUserProperties(&prop);
    EXPECT_TRUE(printed(log(), "Si2157_storeUserProperties\n"));
    for (const auto& [code, board] : kStartupProperties) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        EXPECT_EQ(word(&prop, code), board);
    }
}

TEST_F(Properties, FieldsPackAtTheirBits) {
    Si2157_PropRecord prop = {};
    silabs.Si2157_storeUserProperties(&prop);
    struct Case {
        const char* name;
        std::function<void(Si2157_PropRecord&)> set;
        USHORT code;
        USHORT word;
    };
    // Each case changes one group of fields and names the word that must come out. The expected
    // words show where a field starts and how many bits of it survive.
    const Case cases[] = {
        {"DTV mode: bandwidth 6, modulation 3, bit 8",
         [](Si2157_PropRecord& p) {
             // Bandwidth sits in bits 0-3, modulation in bits 4-7 and the last field in bit 8:
             // 0x006 + 0x030 + 0x100 = 0x0136.
             p.dtv_mode = {6, 3, 1};
         },
         0x0703, 0x0136},
        {"DTV mode: each field kept to its bits",
         [](Si2157_PropRecord& p) {
             // Values too wide for their fields lose their upper bits instead of spilling into the
             // neighbour: 0x1F becomes 0xF, 0x12 becomes 2 and 0x03 becomes 1, which gives 0x012F.
             p.dtv_mode = {0x1F, 0x12, 0x03};
         },
         0x0703, 0x012F},
        {"0x0710 with bit 2 cleared", [](Si2157_PropRecord& p) { p.p0710.b2 = 0; }, 0x0710, 0x007B},
        {"0x0708: 39 and 2",
         [](Si2157_PropRecord& p) {
             // 39 is 0x27 in the low byte, and 2 lands in the high byte: 0x0227.
             p.p0708 = {39, 2};
         },
         0x0708, 0x0227},
        {"0x0711: bit 0 and bits 1-3 set",
         [](Si2157_PropRecord& p) {
             // 1 in bit 0 plus 7 shifted up by one is 0x000F.
             p.p0711 = {1, 7};
         },
         0x0711, 0x000F},
        {"0x0506: 1, 0, 0",
         [](Si2157_PropRecord& p) {
             p.p0506 = {1, 0, 0};
         },
         0x0506, 0x0001},
        {"0x0506: 0, 1, 1",
         [](Si2157_PropRecord& p) {
             // The second and third fields are bits 1 and 2, so 2 + 4 = 6.
             p.p0506 = {0, 1, 1};
         },
         0x0506, 0x0006},
        {"0x070E: a whole word", [](Si2157_PropRecord& p) { p.p070E.b0_15 = 0xBEEF; }, 0x070E,
         0xBEEF},
        // 0x061E packs the DTV mode fields too.
        {"0x061E follows the DTV mode",
         [](Si2157_PropRecord& p) {
             p.dtv_mode = {6, 3, 1};
         },
         0x061E, 0x0136},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy of the board values, so one case's change does not reach the next.
        Si2157_PropRecord p = prop;
        c.set(p);
        EXPECT_EQ(word(&p, c.code), c.word);
    }
}

// The fifty are the 25 start-up codes, 0x0601, the fifteen from 0x0603 to 0x0611 and the nine from
// 0x061D to 0x0625.
TEST_F(Properties, TheEncoderKnowsFiftyCodes) {
    Si2157_PropRecord prop = {};
    silabs.Si2157_storeUserProperties(&prop);
    // Beside the 25 it sends: 0x0601, 0x0603-0x0611, and 0x061D-0x0625,
    // which pack the fields of 0x0702-0x070A.
    const std::vector<std::pair<USHORT, USHORT>> aliases = {
        {0x061D, 0x0001}, {0x061E, 0x0028}, {0x061F, 0x00B0}, {0x0620, 0xC832}, {0x0621, 0x1388},
        {0x0622, 0x1BC1}, {0x0623, 0x0000}, {0x0624, 0x0000}, {0x0625, 0x0100}};
    // Each alias lies 0xE5 below the code whose fields it packs: 0x0620 gives 0xC832, the board
    // word of 0x0705.
    for (const auto& [code, w] : aliases) EXPECT_EQ(word(&prop, code), w) << std::hex << code;
    EXPECT_EQ(word(&prop, 0x0601), 0);
    for (USHORT code = 0x0603; code <= 0x0611; ++code) EXPECT_EQ(word(&prop, code), 0);

    // Mostly direct neighbours of known codes and the gaps between them, such as 0x0602 between
    // 0x0601 and 0x0603, so a range that is one too wide would be caught.
    for (USHORT code : {0x0000, 0x0403, 0x0502, 0x0600, 0x0602, 0x0612, 0x061C, 0x0626, 0x0700,
                        0x070B, 0x070C, 0x0714, 0x1001}) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        USHORT w = 0x1234;
        // A refused code must leave the caller's word alone, which is why w starts with a
        // recognisable value.
        EXPECT_EQ(silabs.Si2157_EncodeProperty(&prop, code, &w), 0xF1);
        EXPECT_EQ(w, 0x1234);
    }
}

// Checks the same 25 words three ways: the order in which they arrived, the value the tuner holds
// afterwards, and the raw frames. startA has cleared the command list, so the frames are those of
// the configuration alone.
TEST_F(Properties, TheStartUpSendsTheTwentyFiveInGroupOrder) {
    startA();
    EXPECT_EQ(silabs.Si2157_ConfigureTuner(dev(), tunerA()), 0);
    EXPECT_EQ(logged(), kStartupProperties);
    for (const auto& [code, board] : kStartupProperties)
        EXPECT_EQ(simA.property(code), board) << std::hex << code;
    EXPECT_TRUE(printed(log(), "Si2157_downloadTUNERProperties\n"));
    // Each is a SET_PROPERTY with its reserved byte 0.
    for (const Bytes& f : framesOf(simA)) {
        // Fatal on purpose, because the next lines index into the frame.
        ASSERT_EQ(f.size(), 6u);
        EXPECT_EQ(f[0], 0x14);
        EXPECT_EQ(f[1], 0x00);
    }
    EXPECT_TRUE(simB.propertyLog().empty());
}

TEST_F(Properties, ARefusedPropertyEndsItsGroupButNotTheNext) {
    startA();
    silabs.Si2157_storeUserProperties(tunerA()->prop_shadow);
    silabs.Si2157_storeUserProperties(tunerA()->prop);
    // The refusal hits the fourth property of the DTV group, so the three before it arrive and the
    // thirteen after it are never sent. With three COMMON and five TUNER properties that makes the
    // eleven expected below.
    simA.faultProperty(0x0705, vqx::Si2157::Fault::Err, 1);
    EXPECT_EQ(silabs.Si2157_downloadCOMMONProperties(dev(), tunerA()), 0);
    EXPECT_EQ(silabs.Si2157_downloadDTVProperties(dev(), tunerA()), 3);
    EXPECT_EQ(silabs.Si2157_downloadTUNERProperties(dev(), tunerA()), 0);
    EXPECT_TRUE(printed(log(), "Error polling SET_PROPERTY response\n"));
    const std::vector<std::pair<USHORT, USHORT>> expected = {
        {0x0402, 0x0008}, {0x0401, 0x0000}, {0x0404, 0x0000}, {0x0711, 0x0000},
        {0x0708, 0x0000}, {0x0702, 0x0001}, {0x0504, 0x8000}, {0x0501, 0x0001},
        {0x0505, 0x0700}, {0x0506, 0x0001}, {0x0507, 0x007F}};
    EXPECT_EQ(logged(), expected);

    // The whole configuration goes on in the same way and does not fail.
    simA.clearPropertyLog();
    simA.faultProperty(0x0402, vqx::Si2157::Fault::Err, 1);
    EXPECT_EQ(silabs.Si2157_ConfigureTuner(dev(), tunerA()), 0);
    // The first COMMON property is refused, which drops that whole group of three: 25 - 3 = 22.
    // The log then starts with the first DTV code.
    EXPECT_EQ(logged().size(), 22u);
    EXPECT_EQ(logged().front(), (std::pair<USHORT, USHORT>{0x0711, 0x0000}));
}

TEST_F(Properties, EveryWriteIsSentAndTheShadowStays) {
    startA();
    silabs.Si2157_storeUserProperties(tunerA()->prop_shadow);
    silabs.Si2157_storeUserProperties(tunerA()->prop);
    // The flag has to be 1 beforehand, or the check for 0 after the two writes would prove
    // nothing.
    ASSERT_EQ(tunerA()->prop_write_mode, 1);
    // Equal to the shadow, twice: both go out.
    EXPECT_EQ(silabs.Si2157_L1_SetProperty(dev(), tunerA(), 0x0402, 0x0008), 0);
    EXPECT_EQ(silabs.Si2157_L1_SetProperty(dev(), tunerA(), 0x0402, 0x0008), 0);
    EXPECT_EQ(tunerA()->prop_write_mode, 0);
    // Changes the live record and leaves the shadow as it was. Bandwidth 6 with modulation 2 is
    // sent as 0x0026, while the shadow must still encode to 0x0028 at the end.
    tunerA()->prop->dtv_mode.bw = 6;
    EXPECT_EQ(silabs.Si2157_L1_SetProperty2(dev(), tunerA(), 0x0703), 0);
    const std::vector<std::pair<USHORT, USHORT>> expected = {
        {0x0402, 0x0008}, {0x0402, 0x0008}, {0x0703, 0x0026}};
    EXPECT_EQ(logged(), expected);
    EXPECT_EQ(word(tunerA()->prop_shadow, 0x0703), 0x0028);
}

// The encoder's code 0xF1 is passed on unchanged, and the refusal comes before any frame is built.
// 0x0502 lies in a gap between the known codes 0x0501 and 0x0504.
TEST_F(Properties, AnUnknownCodeIsNamedAndNothingSent) {
    startA();
    EXPECT_EQ(silabs.Si2157_L1_SetProperty2(dev(), tunerA(), 0x0502), 0xF1);
    EXPECT_TRUE(
        printed(log(), "\nSi2157_L1_SetProperty2: Si2157 Error unknown property 0x0502!\n\n"));
    EXPECT_TRUE(simA.commands().empty());
}

}  // namespace
