// The soundness check of the command layouts covers what packing and
// unpacking do: a response field is read as an 8-, 16- or 32-bit word from
// its first byte, so a field whose word would pass the response, or that
// ends past bit 32 of its word, is refused; so is a frame longer than the
// frame buffer.
#include "si2183_support.h"
#include "silabs/si2183_layout.h"

namespace {

struct Probe {
    SiLabsArgField arg;
    SiLabsRspField rsp;
    UCHAR length;
    UCHAR rspLength;
};

bool sound(const Probe& p) {
    static SiLabsArgField arg;
    static SiLabsRspField rsp;
    arg = p.arg;
    rsp = p.rsp;
    const Si2183CommandLayout layout = {"PROBE", 0x42,        0x10042, p.length, 1,
                                        &arg,    p.rspLength, 0,       1,        &rsp};
    return silabsLayoutIsSound(layout, Si2183_MAX_FRAME, Si2183_MAX_RESPONSE);
}

SiLabsRspField field(UCHAR byte, UCHAR shift, UCHAR width) {
    return {byte, shift, width, FALSE, USHORT(sizeof(void*)), UCHAR(width <= 8 ? 1 : 4)};
}

TEST(LayoutCheck, AcceptsOnlyWhatTheReadsAndBuffersHold) {
    const SiLabsArgField flag = {1, 0, 1};
    struct Case {
        const char* name;
        Probe probe;
        bool sound;
    };
    const Case cases[] = {
        {"8-bit field in the last byte", {flag, field(15, 0, 8), 2, 16}, true},
        {"16-bit field in the last two bytes", {flag, field(14, 0, 16), 2, 16}, true},
        {"32-bit field in the last four bytes", {flag, field(12, 0, 32), 2, 16}, true},
        {"24-bit field at the end: a 4-byte read past it", {flag, field(13, 0, 24), 2, 16}, false},
        {"17-bit field at the end: a 4-byte read past it", {flag, field(13, 0, 17), 2, 16}, false},
        {"24-bit field with a byte to spare", {flag, field(12, 0, 24), 2, 16}, true},
        {"9 bits from bit 7 of the last two bytes", {flag, field(14, 7, 9), 2, 16}, true},
        {"10 bits from bit 7 of the last two bytes", {flag, field(14, 7, 10), 2, 16}, false},
        {"field ending past bit 32", {flag, field(1, 4, 32), 2, 16}, false},
        {"field ending at bit 32", {flag, field(1, 4, 28), 2, 16}, true},
        {"argument ending past bit 32", {{4, 1, 32}, field(1, 0, 8), 13, 2}, false},
        {"frame as long as the frame buffer", {flag, field(1, 0, 8), 13, 2}, true},
        {"frame longer than the frame buffer", {flag, field(1, 0, 8), 14, 2}, false},
        {"response longer than the response buffer", {flag, field(1, 0, 8), 2, 17}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(sound(c.probe), c.sound) << c.name;
}

}  // namespace
