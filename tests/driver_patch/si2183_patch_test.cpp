// The firmware patch end to end: this driver is built with the synthetic
// image of the patch build option as its 6_0b1 table, and the board's Si2183
// expects that image. Which parts take it, the whole download accepted, and
// a record refused at the first record or later.
#include <fstream>
#include <iterator>

#include "frontend_support.h"

using namespace fetest;

extern const FirmwareLine16 Si2183_Patch_Synthetic_FullFirst[Si2183_PATCH_6_0b1_LINES];

namespace {

std::vector<uint8_t> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Records with bytes, counted from the image file itself.
unsigned recordsWithBytes(const std::vector<uint8_t>& image) {
    unsigned n = 0;
    for (size_t i = 0; i + 17 <= image.size(); i += 17) n += image[i] != 0;
    return n;
}

class PatchTest : public FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        image = readFile(VQX_PATCH_SYNTHETIC);
        ASSERT_EQ(image.size(), 799u * 17);
        chip(0).setPatchImage(vqx::Si2183::PatchImage::fromTable(image));
        ASSERT_TRUE(chip(0).patchImage().has_value());
        startTuner(a());
        a().demod()->standard = Si2183_DVBT;
        a().demod()->media = SILABS_MEDIA_TERRESTRIAL;
        clearLogs();
    }
    SiLabsError init() { return a().silabs.Si2183_Init(dev(), a().demod()); }
    std::vector<uint8_t> image;
};

TEST_F(PatchTest, TheSyntheticImageGoesInWholeAndThePatchedFirmwareRuns) {
    ASSERT_EQ(init(), 0);
    const unsigned records = recordsWithBytes(image);
    ASSERT_GT(records, 700u);
    EXPECT_EQ(chip(0).patchRecords().size(), records);
    EXPECT_EQ(chip(0).recordsOffered(), records);
    // Each record's bytes as the image holds them, in order.
    size_t taken = 0;
    for (size_t i = 0; i < image.size(); i += 17) {
        if (image[i] == 0) continue;
        ASSERT_LT(taken, chip(0).patchRecords().size());
        EXPECT_EQ(chip(0).patchRecords()[taken++],
                  Bytes(image.begin() + i + 1, image.begin() + i + 1 + image[i]));
    }
    EXPECT_EQ(chip(0).firmware(), vqx::Si2183::Firmware::Patched);
    const auto& rev = a().demod()->rsp->get_rev;
    EXPECT_EQ(rev.fw_major, chip(0).patchImage()->fwMajor);
    EXPECT_EQ(rev.fw_minor, chip(0).patchImage()->fwMinor);
    EXPECT_EQ(rev.fw_build, chip(0).patchImage()->fwBuild);
    EXPECT_EQ(a().demod()->patch_loaded, 1);
    EXPECT_TRUE(printed(log(), "Si2183_LoadFirmware_16 complete...\n"));
    // The patch leaves the chip at its reset values; the shadow says so, and
    // the configuration then writes the board's values over them.
    EXPECT_EQ(chip(0).property(0x1001), 0x0016);
    EXPECT_EQ(a().demod()->prop_shadow->dd_ts_mode.mode, 6);
}

// The decision over romid, part, revision and the firmware in memory: the
// patch goes only to the 6_0b1 parts it fits.
TEST_F(PatchTest, OnlyThePartsThePatchFitsGetIt) {
    struct Case {
        uint8_t romid, part, chiprev, pmajor, pminor, pbuild;
        bool patched;
    };
    const Case cases[] = {
        {2, 62, 3, '6', '0', 1, true},  {2, 62, 4, '6', '0', 1, false},
        {2, 0, 1, '6', '0', 1, true},   {2, 0, 5, '6', '0', 1, true},
        {2, 0, 7, '6', '0', 1, true},   {2, 83, 2, '6', '1', 1, false},
        {2, 0, 3, '6', '1', 1, false},  {1, 62, 3, '6', '0', 1, false},
        {3, 83, 2, '6', '0', 1, false}, {2, 83, 2, '6', '0', 2, false},
        {2, 83, 2, '6', '0', 0, false}, {2, 83, 2, '5', '0', 1, false},
        {2, 60, 3, '6', '0', 1, true},  {2, 64, 3, '6', '0', 1, true},
        {2, 66, 4, '6', '0', 1, true},  {2, 66, 3, '6', '0', 1, false},
        {2, 67, 4, '6', '0', 1, true},  {2, 68, 4, '6', '0', 1, true},
        {2, 69, 4, '6', '0', 1, true},  {2, 80, 2, '6', '0', 1, true},
        {2, 81, 2, '6', '0', 1, true},  {2, 82, 2, '6', '0', 1, true},
        {2, 83, 2, '6', '0', 1, true},  {2, 83, 3, '6', '0', 1, false},
        {2, 61, 3, '6', '0', 1, false}, {2, 65, 3, '6', '0', 1, false},
        {2, 84, 2, '6', '0', 1, false}, {2, 80, 3, '6', '0', 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("romid " + std::to_string(c.romid) + " part " + std::to_string(c.part) +
                     " chiprev " + std::to_string(c.chiprev) + " " + char(c.pmajor) +
                     char(c.pminor) + " build " + std::to_string(c.pbuild));
        vqx::Si2183::Part part;
        part.romid = c.romid;
        part.part = c.part;
        part.chiprev = c.chiprev;
        part.pmajor = c.pmajor;
        part.pminor = c.pminor;
        part.pbuild = c.pbuild;
        chip(0).setPart(part);
        clearLogs();
        ASSERT_EQ(init(), 0);
        EXPECT_EQ(chip(0).recordsOffered() > 0, c.patched);
        EXPECT_EQ(chip(0).firmware(),
                  c.patched ? vqx::Si2183::Firmware::Patched : vqx::Si2183::Firmware::Rom);
        EXPECT_TRUE(printed(log(), "Checking if we can load firmware for a 6_0b1 part\n"));
    }
}

// A record the chip refuses or does not acknowledge ends the download with
// 8: the firmware is not started and nothing is configured. Only a failure at
// the table's first record says the firmware does not fit the part.
TEST_F(PatchTest, ARefusedRecordStopsTheStartUpWithEight) {
    struct Case {
        const char* name;
        unsigned k;  // the k-th record taken since the power-up
        vqx::Si2183::Fault fault;
        SiLabsError recordError;
    };
    const Case cases[] = {
        {"the first record sent refused", 0, vqx::Si2183::Fault::Err, 7},
        {"record 40 refused", 40, vqx::Si2183::Fault::Err, 7},
        {"record 40 never answered", 40, vqx::Si2183::Fault::NoCts, 7},
        {"record 40 not acknowledged", 40, vqx::Si2183::Fault::Nack, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table index of the k-th record with bytes.
        unsigned index = 0;
        for (unsigned seen = 0;; ++index)
            if (image[index * 17] != 0 && seen++ == c.k) break;
        ASSERT_GT(index, 0u);  // record 0 of this image is empty
        chip(0).clearFaults();
        // The bus makes three attempts at a write that is not acknowledged;
        // the chip counts each as a record offered.
        const unsigned attempts = c.fault == vqx::Si2183::Fault::Nack ? 3 : 1;
        for (unsigned i = 0; i < attempts; ++i) chip(0).faultRecord(c.k + i, c.fault);
        a().demod()->patch_loaded = 0;
        clearLogs();
        EXPECT_EQ(init(), 8);
        EXPECT_TRUE(printed(log(), "Si2183_LoadFirmware_16 error 0x0" +
                                       std::to_string(c.recordError) + " patching line " +
                                       std::to_string(index) + ": " +
                                       a().silabs.Si2183_ErrorText(c.recordError) + "\n"));
        EXPECT_FALSE(printed(log(), "The firmware is incompatible with the part!\n"));
        EXPECT_TRUE(printed(log(),
                            "Si2183_LoadFirmware_16 for 6_0b1 error 0x08: Si2183 Error "
                            "while loading firmware\n"));
        EXPECT_EQ(chip(0).recordsOffered(), c.k + attempts);
        EXPECT_EQ(count(0, Command::EXIT_BOOTLOADER), 0u);
        EXPECT_EQ(count(0, Command::DD_MP_DEFAULTS), 0u);
        EXPECT_EQ(chip(0).state(), vqx::Si2183::State::BootLoader);
        EXPECT_EQ(a().demod()->patch_loaded, 0);
    }
}

TEST_F(PatchTest, AFailureAtTheTablesFirstRecordSaysTheFirmwareDoesNotFit) {
    ASSERT_NE(Si2183_Patch_Synthetic_FullFirst[0].n, 0);
    Si2183Context* d = a().demod();
    d->cmd->power_up.reset = 1;
    ASSERT_EQ(a().silabs.Si2183_WAKEUP(dev(), d), 0);
    chip(0).faultRecord(0, vqx::Si2183::Fault::Err);
    clearLogs();
    EXPECT_EQ(a().silabs.Si2183_LoadFirmware_16(dev(), d, Si2183_Patch_Synthetic_FullFirst,
                                                LONG(Si2183_PATCH_6_0b1_LINES)),
              8);
    EXPECT_TRUE(printed(log(),
                        "Si2183_LoadFirmware_16 error 0x07 patching line 0: Si2183 Error "
                        "while polling response\n"));
    EXPECT_TRUE(printed(log(), "The firmware is incompatible with the part!\n"));
    EXPECT_EQ(chip(0).recordsOffered(), 1u);
    EXPECT_EQ(d->patch_loaded, 0);
}

// Records the chip did not expect (it takes no patch) are answered at the
// firmware start: the start-up reports 10.
TEST_F(PatchTest, AnImageTheChipDoesNotExpectEndsInTen) {
    chip(0).setPatchImage(std::nullopt);
    EXPECT_EQ(init(), 10);
    EXPECT_EQ(count(0, Command::EXIT_BOOTLOADER), 1u);
    EXPECT_EQ(count(0, Command::DD_MP_DEFAULTS), 0u);
}

}  // namespace
