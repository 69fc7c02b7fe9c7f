// The Si2183 patch table generator: the table it made at build time from
// the synthetic image holds that image record for record, and images that
// are no patch table are refused with no table left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "silabs/firmware_line.h"

// Declared outside the unnamed namespace and as extern, so that the names refer to the generated
// tables linked into this test; inside it they would have internal linkage and never meet those
// definitions.
extern const FirmwareLine16 Si2183_Patch_Synthetic[Si2183_PATCH_6_0b1_LINES];
extern const FirmwareLine16 Si2183_Patch_Synthetic_FullFirst[Si2183_PATCH_6_0b1_LINES];

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector and no error, so callers assert the size
// before they index into the result.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool exists(const std::string& path) {
    return std::ifstream(path).good();
}

// The status is the generator's exit code, or -1 if it did not exit normally; the errors are all
// it wrote to stderr.
struct Outcome {
    int status;
    std::string errors;
};

// Runs the generator on `image`, writing `output`.
Outcome generate(const std::string& image, const std::string& output) {
    // The error file is named after the output, and it is deleted once read, so only the
    // generator's own files can remain.
    const std::string errors = output + ".stderr";
    const std::string command =
        std::string("'") + VQX_PATCH_GEN + "' '" + image + "' '" + output + "' 2> '" + errors + "'";
    // std::system returns a wait status, not the exit code, so it must be unpacked. The -1 for a
    // killed process cannot be mistaken for the codes 1 and 2 the tests expect.
    const int raw = std::system(command.c_str());
    const Bytes e = readFile(errors);
    std::remove(errors.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(e.begin(), e.end())};
}

TEST(Si2183PatchGenerator, TheBuiltTableHoldsTheImageRecordForRecord) {
    const Bytes image = readFile(VQX_PATCH_SYNTHETIC);
    // 799 records of 17 bytes make 13583 bytes. The assertion also guards the loop, whose last
    // record ends at 798 * 17 + 17 = 13583, exactly the end of the image.
    ASSERT_EQ(image.size(), 799u * 17u);
    unsigned sent = 0;
    for (size_t r = 0; r < 799; ++r) {
        SCOPED_TRACE(r);
        const FirmwareLine16& line = Si2183_Patch_Synthetic[r];
        // A record is one count byte followed by 16 data bytes: record 1 has its count at offset
        // 17 and its data at 18 to 33. All 16 are compared, even those beyond the count.
        EXPECT_EQ(line.n, image[r * 17]);
        EXPECT_EQ(Bytes(line.data, line.data + 16),
                  Bytes(image.begin() + r * 17 + 1, image.begin() + r * 17 + 17));
        if (line.n != 0) ++sent;
    }
    // The synthetic image has empty records among full ones; record 0 is one.
    EXPECT_EQ(Si2183_Patch_Synthetic[0].n, 0);
    EXPECT_GT(sent, 700u);
    EXPECT_LT(sent, 799u);
}

// The variant for the first-record failure: record 0 carries bytes, the
// image is another one, and it still has its empty records.
TEST(Si2183PatchGenerator, TheFullFirstVariantSendsItsRecord0) {
    const Bytes image = readFile(VQX_PATCH_SYNTHETIC_FULL_FIRST);
    ASSERT_EQ(image.size(), 799u * 17u);
    EXPECT_NE(image, readFile(VQX_PATCH_SYNTHETIC));
    unsigned empty = 0;
    for (size_t r = 0; r < 799; ++r) {
        SCOPED_TRACE(r);
        const FirmwareLine16& line = Si2183_Patch_Synthetic_FullFirst[r];
        EXPECT_EQ(line.n, image[r * 17]);
        EXPECT_LE(line.n, 16);
        if (line.n == 0) ++empty;
        // An empty record sends nothing, so its first data byte is not held to these limits.
        if (line.n > 0) {
            EXPECT_NE(line.data[0], 0x01);
            EXPECT_NE(line.data[0], 0x02);
            EXPECT_NE(line.data[0], 0x11);
            EXPECT_NE(line.data[0], 0xC0);
        }
    }
    EXPECT_GT(Si2183_Patch_Synthetic_FullFirst[0].n, 0);
    // 21 * 37 = 777, and the next multiple, 814, lies beyond the last record, 798. Record 0 is a
    // multiple too, but the line above requires it to carry bytes.
    EXPECT_EQ(empty, 21u);  // records 37, 74, ... 777
}

TEST(Si2183PatchGenerator, AcceptsAnyRecordOfUpTo16Bytes) {
    Bytes image = readFile(VQX_PATCH_SYNTHETIC);
    ASSERT_EQ(image.size(), 799u * 17u);
    // Sixteen is the largest count a record can hold. It is set in record 5 and in the last one,
    // whose count byte is at 798 * 17 = 13566, so the upper limit is tried at the table's end as
    // well.
    image[5 * 17] = 16;
    image[798 * 17] = 16;
    const std::string in = ::testing::TempDir() + "patch_gen_good.bin";
    const std::string out = ::testing::TempDir() + "patch_gen_good.cpp";
    writeFile(in, image);
    const Outcome run = generate(in, out);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(run.errors.empty()) << run.errors;
    const Bytes table = readFile(out);
    const std::string text(table.begin(), table.end());
    // Given just the two paths, the generator uses this table name, not one of the synthetic names
    // declared above.
    EXPECT_NE(text.find("const FirmwareLine16 Si2183_Patch_6_0b1[Si2183_PATCH_6_0b1_LINES]"),
              std::string::npos);
    EXPECT_NE(text.find("{16, {"), std::string::npos);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(Si2183PatchGenerator, RefusesWhatIsNoPatchTable) {
    const Bytes good = readFile(VQX_PATCH_SYNTHETIC);
    ASSERT_EQ(good.size(), 799u * 17u);
    // Changes one count byte and leaves the size right, so the count is the only reason to refuse
    // the image.
    auto withCount = [&](size_t record, uint8_t n) {
        Bytes b = good;
        b[record * 17] = n;
        return b;
    };
    // Growing pads with zeros, so an added record has count 0 and only the size is wrong.
    auto resized = [&](size_t size) {
        Bytes b = good;
        b.resize(size, 0);
        return b;
    };
    struct Case {
        const char* name;
        Bytes image;
        const char* says;
    };
    const Case cases[] = {
        {"one record short", resized(798 * 17), "(798 records), not 799 records of 17 bytes"},
        {"one record over", resized(800 * 17), "(800 records), not 799 records of 17 bytes"},
        {"one byte short", resized(799 * 17 - 1), "13582 bytes, not 799"},
        {"empty", Bytes(), "0 bytes"},
        {"first record sends 17", withCount(0, 17), "record 0 sends 17 bytes"},
        {"a middle record sends 17", withCount(400, 17), "record 400 sends 17 bytes"},
        {"last record sends 255", withCount(798, 255), "record 798 sends 255 bytes"},
    };
    const std::string in = ::testing::TempDir() + "patch_gen_bad.bin";
    const std::string out = ::testing::TempDir() + "patch_gen_bad.cpp";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(in, c.image);
        // A table from an earlier, good image must not survive the refusal.
        writeFile(out, Bytes{'o', 'l', 'd'});
        const Outcome run = generate(in, out);
        // Exit code 1 means the image was read and refused; an image that cannot be read gives 2,
        // as the last test checks.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        EXPECT_FALSE(exists(out));
        EXPECT_FALSE(exists(out + ".tmp"));
    }
    // Only the input is removed here, since each round has already checked that no output is left.
    std::remove(in.c_str());
}

TEST(Si2183PatchGenerator, AMissingImageIsAnErrorOfItsOwn) {
    const std::string out = ::testing::TempDir() + "patch_gen_missing.cpp";
    const Outcome run = generate(::testing::TempDir() + "no_such_image.bin", out);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("cannot be read"), std::string::npos) << run.errors;
    // Unlike in the refusal test, no old table is put here first, so this shows that a failed read
    // creates none.
    EXPECT_FALSE(exists(out));
}

}  // namespace
