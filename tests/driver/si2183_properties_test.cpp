// The demodulator's properties: every word packed from its fields and
// unpacked again against the chip's reset word and the board's word, the
// property write, the download groups in their order, the presets and the
// passthrough switch.
#include <set>

#include "si2183_support.h"

using namespace si2183test;

namespace {

// The lookup is linear, and a code missing from the table gives 0. ADD_FAILURE marks the test
// failed without ending it, so that 0 cannot pass for a real word.
USHORT boardWord(USHORT code) {
    for (const Word& w : kPropertyWords)
        if (w.code == code) return w.board;
    ADD_FAILURE() << "no property " << code;
    return 0;
}

// memset also clears the padding bytes, which the memcmp checks on whole records below compare
// along with the fields. It also gives a known 0 to bits that the store functions leave alone,
// such as bits 13-15 of 0x0302.
std::unique_ptr<Si2183_PropRecord> zeroed() {
    auto r = std::make_unique<Si2183_PropRecord>();
    memset(r.get(), 0, sizeof(*r));
    return r;
}

// The table of words and the encoder are checked against each other in both directions: each
// listed code must give the listed word from both records, and no code outside the list may be
// accepted.
TEST(Si2183Properties, EveryWordFromItsFieldsAtResetAndOnTheBoard) {
    CSiLabs s;
    auto reset = zeroed(), board = zeroed();
    s.Si2183_storePropertiesDefaults(reset.get());
    s.Si2183_storeUserProperties(board.get());
    for (const Word& w : kPropertyWords) {
        SCOPED_TRACE(testing::Message() << std::hex << w.code);
        // The 0xBEEF mark shows whether the encoder wrote its output. It is set again before the
        // second call so that a word left from the first one cannot pass.
        USHORT word = 0xBEEF;
        EXPECT_EQ(s.Si2183_EncodeProperty(reset.get(), w.code, &word), 0);
        EXPECT_EQ(word, w.reset);
        word = 0xBEEF;
        EXPECT_EQ(s.Si2183_EncodeProperty(board.get(), w.code, &word), 0);
        EXPECT_EQ(word, w.board);
    }
    // The encoder knows exactly these codes.
    std::set<USHORT> known;
    // The counter is wider than the code on purpose: a USHORT would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (ULONG code = 0; code <= 0xFFFF; ++code) {
        USHORT word = 0xBEEF;
        const SiLabsError e = s.Si2183_EncodeProperty(board.get(), USHORT(code), &word);
        if (e == 0) {
            known.insert(USHORT(code));
        } else {
            EXPECT_EQ(e, 0xF1);
            EXPECT_EQ(word, 0xBEEF);  // untouched
        }
    }
    std::set<USHORT> listed;
    for (const Word& w : kPropertyWords) listed.insert(w.code);
    // Comparing sets reports a code missing on either side. A code listed twice in the table
    // counts once here.
    EXPECT_EQ(known, listed);
}

// The decoded record starts from zero and is filled only by the table's words. Encoding each word
// again checks it alone; the comparison at the end checks the record as a whole.
TEST(Si2183Properties, EveryWordDecodesBackIntoTheSameFields) {
    CSiLabs s;
    for (bool onBoard : {false, true}) {
        SCOPED_TRACE(onBoard ? "board" : "reset");
        auto stored = zeroed(), decoded = zeroed();
        if (onBoard)
            s.Si2183_storeUserProperties(stored.get());
        else
            s.Si2183_storePropertiesDefaults(stored.get());
        for (const Word& w : kPropertyWords) {
            const USHORT word = onBoard ? w.board : w.reset;
            s.Si2183_DecodeProperty(decoded.get(), w.code, word);
            USHORT again = 0;
            EXPECT_EQ(s.Si2183_EncodeProperty(decoded.get(), w.code, &again), 0);
            EXPECT_EQ(again, word) << std::hex << w.code;
        }
        // This finds what the word-by-word check cannot: a field that a store function sets but no
        // word carries, a stored value wider than its field, or a decode that writes into another
        // property's field.
        EXPECT_EQ(memcmp(stored.get(), decoded.get(), sizeof(Si2183_PropRecord)), 0);
    }
}

TEST(Si2183Properties, NamedFieldsAndTheirBits) {
    CSiLabs s;
    auto p = zeroed();
    s.Si2183_storeUserProperties(p.get());
    EXPECT_EQ(p->dd_ts_mode.mode, 6);
    EXPECT_EQ(p->dd_ts_mode.b4_5, 1);
    EXPECT_EQ(p->dd_mode.bw, 8);
    EXPECT_EQ(p->dd_mode.modulation, 2);
    EXPECT_EQ(p->dd_mode.invert, 0);
    EXPECT_EQ(p->dd_mode.auto_detect, 0);
    EXPECT_EQ(p->dvbs2_afc_range.range_khz, 5000u);
    EXPECT_EQ(p->dvbs_afc_range.range_khz, 5000u);
    EXPECT_EQ(p->dvbc_symbol_rate.rate, 6900u);
    EXPECT_EQ(p->mcns_symbol_rate.rate, 5361u);
    EXPECT_EQ(p->dvbt2_lock_mode.T2_lock_mode, 0);
    EXPECT_EQ(p->p100D.b0_13, 10000u);

    struct Case {
        UCHAR bw, modulation, invert, auto_detect;
        USHORT word;
    };
    // bw takes bits 0-3, modulation bits 4-7, invert bit 8 and auto_detect bits 9-11. The first
    // case is 8 + (7 << 4) + (2 << 9) = 0x0478. In the last one 0x1F is cut to 0xF twice, 3 to 1
    // and 0xF to 7, which fills the low twelve bits and leaves bits 12-15 clear.
    const Case cases[] = {
        {8, 7, 0, 2, 0x0478},
        {8, 15, 0, 1, 0x02F8},
        {6, 3, 1, 0, 0x0136},
        {0x1F, 0x1F, 3, 0xF, 0x0FFF},  // each value cut to its field
    };
    for (const Case& c : cases) {
        p->dd_mode = {c.bw, c.modulation, c.invert, c.auto_detect};
        USHORT word = 0;
        EXPECT_EQ(s.Si2183_EncodeProperty(p.get(), 0x100A, &word), 0);
        EXPECT_EQ(word, c.word);
    }

    p->dvbt2_lock_mode.T2_lock_mode = 2;
    USHORT word = 0;
    s.Si2183_EncodeProperty(p.get(), 0x1304, &word);
    EXPECT_EQ(word, 0x0002);

    // 0xE301 puts a different pattern in each field: bit 0 is 1, bits 1-5 are 0, bits 6-12 are
    // (0xE301 >> 6) & 0x7F = 12, and bits 13-15 are 7.
    s.Si2183_DecodeProperty(p.get(), 0x0302, 0xE301);
    EXPECT_EQ(p->p0302.b0, 1);
    EXPECT_EQ(p->p0302.b1_5, 0);
    EXPECT_EQ(p->p0302.b6_12, 12);
    EXPECT_EQ(p->p0302.b13_15, 7);
    // Neither store function touches bits 13-15 of 0x0302.
    s.Si2183_storePropertiesDefaults(p.get());
    s.Si2183_storeUserProperties(p.get());
    EXPECT_EQ(p->p0302.b13_15, 7);
    EXPECT_EQ(p->p0302.b6_12, 12);

    // An unknown code decodes into nothing.
    auto before = zeroed();
    memcpy(before.get(), p.get(), sizeof(Si2183_PropRecord));
    // 0x1011 lies in a gap between the known codes 0x1010 and 0x1012, and 0x0000 lies below them
    // all. With all bits set in the word, any field wrongly decoded from it would very likely
    // change.
    s.Si2183_DecodeProperty(p.get(), 0x1011, 0xFFFF);
    s.Si2183_DecodeProperty(p.get(), 0x0000, 0xFFFF);
    EXPECT_EQ(memcmp(before.get(), p.get(), sizeof(Si2183_PropRecord)), 0);
}

// ---------------------------------------------------------------- writes on the bus

class PropertyBusTest : public ScriptedFixture {
protected:
    // The record to send holds the board's words and the shadow holds the reset words. Where the
    // two differ, as for 0x1007 with 0x2000 against 0xFF00, the shadow tells whether a write was
    // taken over.
    void SetUp() override {
        ScriptedFixture::SetUp();
        silabs.Si2183_storeUserProperties(a()->prop);
        silabs.Si2183_storePropertiesDefaults(a()->prop_shadow);
    }
    // The SET_PROPERTY frames written, as (code, word).
    std::vector<std::pair<USHORT, USHORT>> written() {
        // A frame is 0x14, 0x00, then the code and the word, each low byte first: 0x100A with
        // 0x0028 goes out as 14 00 0A 10 28 00. A frame of any other command fails the checks
        // here, so a matching list also means that nothing else was written since the last clear.
        std::vector<std::pair<USHORT, USHORT>> out;
        for (const Bytes& f : chip.writes) {
            EXPECT_EQ(f.size(), 6u);
            EXPECT_EQ(f[0], 0x14);
            EXPECT_EQ(f[1], 0x00);
            out.emplace_back(USHORT(f[2] | f[3] << 8), USHORT(f[4] | f[5] << 8));
        }
        return out;
    }
    // The expected words come from the table, not from the context, so they hold only while the
    // test has left the listed properties at their board values.
    std::vector<std::pair<USHORT, USHORT>> atBoardValues(const std::vector<USHORT>& codes) {
        std::vector<std::pair<USHORT, USHORT>> out;
        for (USHORT c : codes) out.emplace_back(c, boardWord(c));
        return out;
    }
};

TEST_F(PropertyBusTest, EveryWriteIsSentAndTheShadowFollowsOnlySuccess) {
    EXPECT_EQ(a()->prop_write_mode, 1);
    // The same word twice: sent twice.
    EXPECT_EQ(silabs.Si2183_L1_SetProperty2(dev(), a(), 0x100A), 0);
    // After the first write the shadow already holds 0x0028, so a driver that skipped unchanged
    // words would send one frame here instead of two.
    EXPECT_EQ(silabs.Si2183_L1_SetProperty2(dev(), a(), 0x100A), 0);
    EXPECT_EQ(a()->prop_write_mode, 0);
    EXPECT_EQ(written(),
              (std::vector<std::pair<USHORT, USHORT>>{{0x100A, 0x0028}, {0x100A, 0x0028}}));
    // One read of four bytes belongs to each write.
    EXPECT_EQ(chip.readLengths, (std::vector<size_t>{4, 4}));
    EXPECT_TRUE(printed(log(), "Si2183_L1_SetProperty: Setting Property 0x100a to 0x0028(40)\n"));

    // A value wider than its field is cut to it; the shadow takes the word sent.
    chip.clear();
    // The board's word for 0x1009 is 0x1104, with bits 4-5 clear. The 7 is cut to 3, which adds
    // 0x30 and gives 0x1134. The shadow must then hold 3 and not 7, although the record it was
    // sent from still holds 7.
    a()->prop->p1009.b4_5 = 7;
    EXPECT_EQ(silabs.Si2183_L1_SetProperty2(dev(), a(), 0x1009), 0);
    EXPECT_EQ(written(), (std::vector<std::pair<USHORT, USHORT>>{{0x1009, 0x1134}}));
    EXPECT_EQ(a()->prop_shadow->p1009.b4_5, 3);
    EXPECT_EQ(a()->prop_shadow->p1009.b0_3, 4);

    // Refused by the chip: the shadow keeps its word.
    chip.clear();
    // The frame does reach the bus, and the refusal shows only in the status read afterwards. The
    // shadow may therefore change only once the answer is in, or it would hold 0x2000 here.
    chip.status = 0xC0;
    EXPECT_EQ(silabs.Si2183_L1_SetProperty2(dev(), a(), 0x1007), 5);
    EXPECT_EQ(written(), (std::vector<std::pair<USHORT, USHORT>>{{0x1007, 0x2000}}));
    USHORT shadow = 0;
    silabs.Si2183_EncodeProperty(a()->prop_shadow, 0x1007, &shadow);
    EXPECT_EQ(shadow, 0xFF00);

    // Not answering: the CTS time-out, and the shadow keeps its word.
    chip.clear();
    // The status is set again so that the error comes from the waiting and not from the refusal
    // above. This call takes its word as an argument, so 0x1234 is what a shadow updated too early
    // would show.
    chip.status = 0x80;
    chip.ctsAfter = ~0u;
    EXPECT_EQ(silabs.Si2183_L1_SetProperty(dev(), a(), 0x100D, 0x1234), 4);
    silabs.Si2183_EncodeProperty(a()->prop_shadow, 0x100D, &shadow);
    EXPECT_EQ(shadow, 0x02D0);
}

TEST_F(PropertyBusTest, AnUnknownCodeSendsAndPrintsNothing) {
    const uint64_t before = rig.board.i2cTransactions();
    EXPECT_EQ(silabs.Si2183_L1_SetProperty2(dev(), a(), 0x1011), 0xF1);
    EXPECT_EQ(silabs.Si2183_L1_SetProperty(dev(), a(), 0x1013, 0x0001), 0xF1);
    // The counter covers the whole bus, so an unchanged value rules out reads as well as writes.
    // The code has to be refused before any traffic starts.
    EXPECT_EQ(rig.board.i2cTransactions(), before);
    EXPECT_FALSE(log().contains("Setting Property"));
    EXPECT_STREQ(silabs.Si2183_ErrorText(0xF1), "Si2183 Error unknown property");
}

TEST_F(PropertyBusTest, TheDDGroupInItsOrderWithAndWithoutASecondDie) {
    const std::vector<USHORT> single = {0x1003, 0x1002, 0x100E, 0x1010, 0x100C, 0x1006, 0x100B,
                                        0x1007, 0x100A, 0x1004, 0x1005, 0x100F, 0x100D, 0x1019,
                                        0x1001, 0x1012, 0x1009, 0x1008, 0x1014};
    const std::vector<USHORT> dual = {0x1003, 0x1002, 0x100E, 0x1010, 0x100C, 0x1006,
                                      0x100B, 0x1007, 0x100A, 0x1004, 0x1005, 0x1018,
                                      0x1015, 0x1016, 0x1017, 0x100F, 0x100D, 0x1019,
                                      0x1001, 0x1012, 0x1009, 0x1008, 0x1014};
    // A non-zero mcm_die adds 0x1018, 0x1015, 0x1016 and 0x1017 between 0x1005 and 0x100F, which
    // makes 23 writes instead of 19. The rest keeps its order.
    a()->rsp->get_rev.mcm_die = 0;
    EXPECT_EQ(silabs.Si2183_downloadDDProperties(dev(), a()), 0);
    EXPECT_EQ(written(), atBoardValues(single));
    EXPECT_TRUE(printed(log(), "Si2183_downloadDDProperties\n"));

    chip.clear();
    a()->rsp->get_rev.mcm_die = 2;
    EXPECT_EQ(silabs.Si2183_downloadDDProperties(dev(), a()), 0);
    EXPECT_EQ(written(), atBoardValues(dual));
    // The words that differ from the chip's reset values.
    const std::vector<std::pair<USHORT, USHORT>> w = written();
    // These words are written out because the lists above take theirs from the table. An error
    // shared by the table and the stored record would pass there and fail here. The indexes count
    // in the longer list, where 0x1014 comes last at 22.
    EXPECT_EQ(w[0], (std::pair<USHORT, USHORT>{0x1003, 0x0016}));
    EXPECT_EQ(w[7], (std::pair<USHORT, USHORT>{0x1007, 0x2000}));
    EXPECT_EQ(w[22], (std::pair<USHORT, USHORT>{0x1014, 0x0000}));
    EXPECT_EQ(w[21], (std::pair<USHORT, USHORT>{0x1008, 0x330C}));
    EXPECT_EQ(w[20], (std::pair<USHORT, USHORT>{0x1009, 0x1104}));
    EXPECT_EQ(w[16], (std::pair<USHORT, USHORT>{0x100D, 0x2710}));
    EXPECT_EQ(w[18], (std::pair<USHORT, USHORT>{0x1001, 0x0016}));
}

TEST_F(PropertyBusTest, EveryGroupInItsOrder) {
    using Download = SiLabsError (CSiLabs::*)(Device*, Si2183Context*);
    struct Case {
        const char* name;
        Download download;
        std::vector<USHORT> codes;
    };
    const Case cases[] = {
        {"Si2183_downloadCOMMONProperties\n", &CSiLabs::Si2183_downloadCOMMONProperties, {0x0401}},
        {"Si2183_downloadDVBCProperties\n",
         &CSiLabs::Si2183_downloadDVBCProperties,
         {0x1104, 0x1103, 0x1101, 0x1102}},
        {"Si2183_downloadDVBC2Properties\n",
         &CSiLabs::Si2183_downloadDVBC2Properties,
         {0x1702, 0x1701}},
        {"Si2183_downloadDVBSProperties\n",
         &CSiLabs::Si2183_downloadDVBSProperties,
         {0x1503, 0x1502, 0x1501}},
        {"Si2183_downloadDVBS2Properties\n",
         &CSiLabs::Si2183_downloadDVBS2Properties,
         {0x1403, 0x1402, 0x1401}},
        {"Si2183_downloadDVBTProperties\n",
         &CSiLabs::Si2183_downloadDVBTProperties,
         {0x1203, 0x1202, 0x1201}},
        {"Si2183_downloadDVBT2Properties\n",
         &CSiLabs::Si2183_downloadDVBT2Properties,
         {0x1303, 0x1301, 0x1302, 0x1304}},
        {"Si2183_downloadISDBTProperties\n",
         &CSiLabs::Si2183_downloadISDBTProperties,
         {0x1804, 0x1802, 0x1801, 0x1803}},
        {"Si2183_downloadMCNSProperties\n",
         &CSiLabs::Si2183_downloadMCNSProperties,
         {0x1604, 0x1603, 0x1601, 0x1602}},
    };
    std::vector<USHORT> all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Frames and log are both cleared for each group, so a message or a write left from the
        // group before cannot satisfy the checks.
        chip.clear();
        log().clear();
        EXPECT_EQ((silabs.*c.download)(dev(), a()), 0);
        EXPECT_EQ(written(), atBoardValues(c.codes));
        EXPECT_TRUE(printed(log(), c.name));
    }

    // All of them: COMMON, DD, DVBC, DVBC2, DVBS, DVBS2, DVBT, DVBT2, ISDBT, MCNS.
    chip.clear();
    // With no second die the DD part has 19 codes, and the list below has 47 in all.
    a()->rsp->get_rev.mcm_die = 0;
    EXPECT_EQ(silabs.Si2183_downloadAllProperties(dev(), a()), 0);
    const std::vector<USHORT> order = {
        0x0401, 0x1003, 0x1002, 0x100E, 0x1010, 0x100C, 0x1006, 0x100B, 0x1007, 0x100A,
        0x1004, 0x1005, 0x100F, 0x100D, 0x1019, 0x1001, 0x1012, 0x1009, 0x1008, 0x1014,
        0x1104, 0x1103, 0x1101, 0x1102, 0x1702, 0x1701, 0x1503, 0x1502, 0x1501, 0x1403,
        0x1402, 0x1401, 0x1203, 0x1202, 0x1201, 0x1303, 0x1301, 0x1302, 0x1304, 0x1804,
        0x1802, 0x1801, 0x1803, 0x1604, 0x1603, 0x1601, 0x1602};
    EXPECT_EQ(written(), atBoardValues(order));
}

TEST_F(PropertyBusTest, PresetsSetTheStandardAndOnlyDVBCSendsAnything) {
    using Preset = SiLabsError (CSiLabs::*)(Device*, Si2183Context*);
    struct Case {
        const char* name;
        Preset preset;
        UCHAR modulation;
        std::vector<USHORT> sent;
    };
    const Case cases[] = {
        {"MCNS", &CSiLabs::Si2183_Preset_MCNS, 1, {}},
        {"DVBT", &CSiLabs::Si2183_Preset_DVBT, 2, {}},
        {"DVBC", &CSiLabs::Si2183_Preset_DVBC, 3, {0x1104, 0x1103, 0x1101, 0x1102}},
        {"ISDBT", &CSiLabs::Si2183_Preset_ISDBT, 4, {}},
        {"DVBT2", &CSiLabs::Si2183_Preset_DVBT2, 7, {}},
        {"DVBS", &CSiLabs::Si2183_Preset_DVBS, 8, {}},
        {"DVBS2", &CSiLabs::Si2183_Preset_DVBS2, 9, {}},
        {"DVBC2", &CSiLabs::Si2183_Preset_DVBC2, 11, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.clear();
        // The start values make each effect visible: no preset uses modulation 0, invert is set so
        // that clearing it shows, and bw and auto_detect hold values that must survive.
        a()->prop->dd_mode = {8, 0, 1, 2};
        EXPECT_EQ((silabs.*c.preset)(dev(), a()), 0);
        EXPECT_EQ(a()->prop->dd_mode.modulation, c.modulation);
        EXPECT_EQ(a()->prop->dd_mode.invert, 0);
        EXPECT_EQ(a()->prop->dd_mode.bw, 8);
        EXPECT_EQ(a()->prop->dd_mode.auto_detect, 2);
        // A preset changes dd_mode in the record only. Even the DVBC one does not send 0x100A, so
        // the chip learns of the new standard only when that property is written later.
        EXPECT_EQ(written(), atBoardValues(c.sent));
    }
}

TEST_F(PropertyBusTest, PassthroughSwitchFrames) {
    Si2183FrontEnd* fe = demodA.fe->Si2183_FE;
    EXPECT_EQ(silabs.Si2183_PassthroughOn(dev(), fe), 0);
    EXPECT_EQ(silabs.Si2183_PassthroughOff(dev(), fe), 0);
    EXPECT_EQ(chip.writes, (std::vector<Bytes>{{0xC0, 0x0D, 0x01}, {0xC0, 0x0D, 0x00}}));
    // The switch reads no status back, so a refusal by the chip would go unnoticed. The failure
    // shown here is that of the bus write itself, returned as 3.
    EXPECT_TRUE(chip.readLengths.empty());
    chip.failWrites = true;
    EXPECT_EQ(silabs.Si2183_PassthroughOn(dev(), fe), 3);
}

}  // namespace
