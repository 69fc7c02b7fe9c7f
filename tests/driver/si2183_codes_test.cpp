// The front end's code sets: standards, constellations, streams and bands,
// their chip codes, media and texts, and the error texts of both chips.
#include <new>

#include "si2183_support.h"

using namespace si2183test;

namespace {

// Each test gets a fresh CSiLabs and its own Demod, so a test may overwrite fields such as chip or
// auto_detect without restoring them. fe() lends the raw pointer that demod holds; it is good for
// as long as the fixture lives.
class CodesTest : public ::testing::Test {
protected:
    CodesTest() : demod(kDemodA) {}
    CSiLabs s;
    Demod demod;
    SiLabsFrontEnd* fe() { return demod.fe.get(); }
};

TEST_F(CodesTest, Standards) {
    struct Case {
        LONG api;
        const char* text;
        LONG chip;  // -1: none
        const char* chipText;
        Si2183Standard code() const { return Si2183Standard(chip); }
    };
    // The two numberings cross, so a code must not be passed on unconverted: API 2 is DVB-S, while
    // chip code 2 is DVB-T. Analog has chip code 100, but that code reads "UNKNOWN" as chip text
    // and has no way back.
    const Case cases[] = {
        {0, "DVB-T", 2, "DVB-T"},     {1, "DVB-C", 3, "DVB-C"},      {2, "DVB-S", 8, "DVB-S"},
        {3, "DVB-S2", 9, "DVB-S2"},   {4, "ANALOG", 100, "UNKNOWN"}, {5, "DVB-T2", 7, "DVB-T2"},
        {6, "DSS", 10, "DSS"},        {7, "MCNS", 1, "MCNS"},        {8, "DVB-C2", 11, "DVB-C2"},
        {9, "ISDB-T", 4, "ISDB-T"},   {100, "SLEEP", -1, nullptr},   {10, "UNKNOWN", -1, nullptr},
        {-1, "UNKNOWN", -1, nullptr}, {99, "UNKNOWN", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        EXPECT_STREQ(s.SiLabs_StandardText(c.api), c.text);
        EXPECT_EQ(s.SiLabs_to_Si2183_Standard(fe(), c.api), c.chip);
        // Rows without a chip code end here: -1 marks a failed conversion and is tried as a chip
        // code in the second loop.
        if (c.chip < 0) continue;
        EXPECT_STREQ(s.Si2183_StandardText(c.code()), c.chipText);
        // Back again, except analog, which the chip never reports.
        EXPECT_EQ(s.Si2183_to_SiLabs_Standard(c.code()), c.api == 4 ? -1 : c.api);
    }
    // Chip codes without an API code.
    for (LONG chip : {0, 5, 6, 12, 15, 100, -1}) {
        SCOPED_TRACE(chip);
        EXPECT_EQ(s.Si2183_to_SiLabs_Standard(Si2183Standard(chip)), -1);
        EXPECT_STREQ(s.Si2183_StandardText(Si2183Standard(chip)), "UNKNOWN");
    }
}

TEST_F(CodesTest, MediaOfAStandard) {
    struct Case {
        LONG chip;
        LONG media;
    };
    // For these codes the standard alone settles the media: 8, 9 and 10 (DVB-S, DVB-S2, DSS) give
    // 2, the rest 1. The loop repeats them under three auto_detect values to show that the field
    // has no say.
    const Case fixed[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {7, 1}, {11, 1}, {8, 2}, {9, 2}, {10, 2}};
    Si2183Context* api = demod.api();
    for (UCHAR autoDetect : {0, 1, 2}) {
        api->prop->dd_mode.auto_detect = autoDetect;
        for (const Case& c : fixed)
            EXPECT_EQ(s.Si2183_StandardMedia(api, Si2183Standard(c.chip)), c.media) << c.chip;
    }
    // Any other code: the live auto-detection field decides.
    struct Auto {
        UCHAR autoDetect;
        LONG media;
    };
    // Values 2 and 3 both give media 2, while 0 and anything above 3 tried here give 0.
    const Auto autos[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 0}, {7, 0}};
    for (const Auto& a : autos) {
        api->prop->dd_mode.auto_detect = a.autoDetect;
        // Holding the shadow at 1 exposes a wrong read: in the rows that expect 0 or 2, using the
        // shadow would yield 1.
        api->prop_shadow->dd_mode.auto_detect = 1;  // the shadow does not count
        for (LONG chip : {15, 100, 0, 5}) {
            EXPECT_EQ(s.Si2183_StandardMedia(api, Si2183Standard(chip)), a.media)
                << "auto " << int(a.autoDetect) << " chip " << chip;
        }
    }
}

TEST_F(CodesTest, Constellations) {
    struct Case {
        LONG api;
        const char* text;
        LONG chip;
    };
    // A text does not imply a chip code: QAM1024 and QAM4096 have a name but convert to -1.
    // QAMAUTO converts to 0, so callers have to test for a negative result, not for zero.
    const Case cases[] = {
        {0, "QAM16", 7},      {1, "QAM32", 8},      {2, "QAM64", 9},      {3, "QAM128", 10},
        {4, "QAM256", 11},    {5, "QPSK", 3},       {6, "8PSK", 14},      {7, "QAM1024", -1},
        {8, "QAM4096", -1},   {9, "UNKNOWN", -1},   {10, "8APSK", 23},    {11, "16APSK", 20},
        {12, "16APSK_L", 24}, {13, "32APSK_1", 21}, {14, "32APSK_2", 26}, {15, "32APSK_L", 25},
        {16, "UNKNOWN", -1},  {100, "QAMAUTO", 0},  {-1, "UNKNOWN", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        EXPECT_STREQ(s.SiLabs_ConstelText(c.api), c.text);
        EXPECT_EQ(s.SiLabs_to_Si2183_Constel(fe(), c.api), c.chip);
    }
}

TEST_F(CodesTest, StreamsAndBands) {
    struct Case {
        LONG code;
        const char* stream;
        LONG chip;
        const char* band;
    };
    // "Low " carries a trailing blank that makes it as wide as "High", and EXPECT_STREQ counts it.
    // Code 2 is a valid band text but no stream.
    const Case cases[] = {
        {0, "HP", 0, "Low "},
        {1, "LP", 1, "High"},
        {2, "UNKNOWN", -1, "Unchanged"},
        {3, "UNKNOWN", -1, "UNKNOWN"},
        {-1, "UNKNOWN", -1, "UNKNOWN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(s.SiLabs_StreamText(c.code), c.stream);
        EXPECT_EQ(s.SiLabs_to_Si2183_Stream(fe(), c.code), c.chip);
        EXPECT_STREQ(s.SiLabs_BandText(c.code), c.band);
    }
}

TEST_F(CodesTest, NoChipCodeForAFrontEndThatIsNoSi2183) {
    // The arguments 0, 100 and 0 all convert to codes of 0 or more in the tests above, so the -1
    // here can come only from the chip field.
    for (LONG chip : {0, 0x2157, 0x2182}) {
        fe()->chip = chip;
        EXPECT_EQ(s.SiLabs_to_Si2183_Standard(fe(), 0), -1);
        EXPECT_EQ(s.SiLabs_to_Si2183_Constel(fe(), 100), -1);
        EXPECT_EQ(s.SiLabs_to_Si2183_Stream(fe(), 0), -1);
    }
}

TEST_F(CodesTest, ErrorTexts) {
    struct Case {
        LONG code;
        const char* si2183;
        const char* si2157;
    };
    // Both chips share codes 0 to 12, 0xF0 and 0xF1; 13 and 14 belong to the tuner. With the low 8
    // bits kept, 0x10D becomes 0x0D, which is 13, and -1 becomes 0xFF, which has no text either.
    const Case cases[] = {
        {0, "No Si2183 error", "No Si2157 error"},
        {1, "Si2183 parameter(s) out of range", "Si2157 parameter(s) out of range"},
        {2, "Error while allocating Si2183 context", "Error while allocating Si2157 context"},
        {3, "Error while sending Si2183 command", "Error while sending Si2157 command"},
        {4, "Si2183 CTS timeout", "Si2157 CTS timeout"},
        {5, "Si2183 Error (status 'err' bit 1)", "Si2157 Error (status 'err' bit 1)"},
        {6, "Si2183 Error while polling CTS", "Si2157 Error while polling CTS"},
        {7, "Si2183 Error while polling response", "Si2157 Error while polling response"},
        {8, "Si2183 Error while loading firmware", "Si2157 Error while loading firmware"},
        {9, "Si2183 Error while loading bootblock", "Si2157 Error while loading bootblock"},
        {10, "Si2183 Error while starting firmware", "Si2157 Error while starting firmware"},
        {11, "Si2183 Error during software reset", "Si2157 Error during software reset"},
        {12, "Si2183 Error Incompatible part", "Si2157 Error Incompatible part"},
        {13, "Unknown Si2183 error code", "Si2157 Error TUNINT Timeout"},
        {14, "Unknown Si2183 error code", "Si2157 Error xTVINT Timeout"},
        {15, "Unknown Si2183 error code", "Unknown Si2157 error code"},
        {0xF0, "Si2183 Error unknown command", "Si2157 Error unknown command"},
        {0xF1, "Si2183 Error unknown property", "Si2157 Error unknown property"},
        {0xF2, "Unknown Si2183 error code", "Unknown Si2157 error code"},
        // The tuner's text takes the low 8 bits of its argument, the demodulator's all of it.
        {0x10D, "Unknown Si2183 error code", "Si2157 Error TUNINT Timeout"},
        {0x1F0, "Unknown Si2183 error code", "Si2157 Error unknown command"},
        {-1, "Unknown Si2183 error code", "Unknown Si2157 error code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(s.Si2183_ErrorText(c.code), c.si2183);
        EXPECT_STREQ(s.Si2157_ErrorText(c.code), c.si2157);
    }
}

TEST_F(CodesTest, BitExtractorsReadLittleEndianAtAnyOffset) {
    // The leading 0x00 shifts the data so that bytes + 1 is an odd offset from the start of the
    // array.
    const UCHAR bytes[] = {0x00, 0xB6, 0x34, 0x12, 0x78, 0x56};
    // 0xB6 shifted right by 2 is 0x2D, and the mask 0x0F leaves 0xD: the shift comes before the
    // mask.
    EXPECT_EQ(s.SiLabs_Bits8(bytes + 1, 2, 0x0F), 0xDu);
    EXPECT_EQ(s.SiLabs_Bits16(bytes + 2, 4, 0xFF), 0x23u);
    EXPECT_EQ(s.SiLabs_Bits16(bytes + 1, 0, 0xFFFF), 0x34B6u);
    EXPECT_EQ(s.SiLabs_Bits32(bytes + 2, 0, 0xFFFFFFFF), 0x56781234u);
    // The four bytes read as 0x56781234; shifted by 12 that is 0x56781, and the mask drops the top
    // digit. The field spans three bytes, so no single 16-bit read would reach it.
    EXPECT_EQ(s.SiLabs_Bits32(bytes + 2, 12, 0xFFFF), 0x6781u);
}

// The front end starts all zero inside whatever memory its owner was given.
TEST(Si2183FrontEnd, StartsZeroedWhenItsOwnerIsBuilt) {
    std::vector<unsigned char> memory(sizeof(SiLabsFrontEnd), 0xA5);
    // Without parentheses after the type, new does not zero the object first. The 0xA5 fill would
    // show through wherever the constructor or the member initializers left a byte alone, padding
    // included.
    SiLabsFrontEnd* fe = new (memory.data()) SiLabsFrontEnd;
    for (size_t i = 0; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0) << "byte " << i;
    EXPECT_EQ(fe->chip, 0);
    EXPECT_EQ(fe->Si2183_FE, nullptr);
    EXPECT_EQ(fe->Si2183_FE_Obj.demodObj.rspObj.get_rev.mcm_die, 0);
    EXPECT_EQ(fe->Si2183_FE_Obj.demodObj.propObj.p0302.b13_15, 0);
    // Placement new has no matching delete: the destructor is called by hand, and the vector frees
    // the bytes.
    fe->~SiLabsFrontEnd();
}

TEST(Si2183CSiLabs, ConstructionSetsTheReadings) {
    std::vector<unsigned char> memory(sizeof(CSiLabs), 0xA5);
    CSiLabs* s = new (memory.data()) CSiLabs;
    EXPECT_EQ(s->lastLock, 0);
    EXPECT_EQ(s->lock, 0);
    EXPECT_EQ(s->tunerRssi, 0);
    EXPECT_EQ(s->statusByte, 0);
    // The error rate is the one reading that starts at 1, not 0.
    EXPECT_EQ(s->ber, 1);
    EXPECT_EQ(s->ssi, 0);
    EXPECT_EQ(s->sqi, 0);
    s->setI2CBase(0x6000);
    EXPECT_EQ(s->i2cBase, 0x6000u);
    s->~CSiLabs();
}

}  // namespace
