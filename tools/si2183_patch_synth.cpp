// Writes a synthetic Si2183 patch image for the tests: 799 records of 17
// bytes in the chip's table format, from a fixed seed, so every build makes
// the same bytes. It is no firmware. Counts run over 0 to 16 (every 37th
// record is empty, record 0 among them), and no record starts like a
// boot-loader command (0x01, 0x02, 0x11, 0xC0), so a simulated chip takes
// each as a patch record. With --full-first record 0 carries bytes too, so
// a failure of the very first record sent can be shown.
//
//   si2183_patch_synth [--full-first] <image> [seed]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
    const bool fullFirst = argc > 1 && std::strcmp(argv[1], "--full-first") == 0;
    if (fullFirst) {
        --argc;
        ++argv;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: si2183_patch_synth [--full-first] <image> [seed]\n");
        return 2;
    }
    uint32_t x = argc == 3 ? uint32_t(std::strtoul(argv[2], nullptr, 0)) : 0x2183u;
    if (x == 0) x = 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };

    std::vector<uint8_t> image;
    for (unsigned r = 0; r < 799; ++r) {
        const unsigned n = r % 37 == 0 && !(fullFirst && r == 0) ? 0 : 1 + next() % 16;
        image.push_back(uint8_t(n));
        for (unsigned i = 0; i < 16; ++i) {
            uint8_t b = uint8_t(next());
            if (i == 0)
                while (b == 0x01 || b == 0x02 || b == 0x11 || b == 0xC0) b = uint8_t(next());
            // Bytes past the count are not sent; the image keeps them 0.
            image.push_back(i < n ? b : 0);
        }
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "si2183_patch_synth: %s: cannot be written\n", argv[1]);
        return 2;
    }
    return 0;
}
