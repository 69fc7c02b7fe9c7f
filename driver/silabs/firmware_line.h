// Firmware patch records: a chip's boot loader takes its patch as a run of
// writes, one per record, each answered with a status byte.
#pragma once

#include <kstub/wdm.h>

// Bytes a record can carry.
constexpr ULONG FIRMWARE_LINE_BYTES = 16;

// One record, 17 bytes, packed one after another in a table: the first `n`
// bytes of `data` go out as one write; a record with n = 0 is skipped.
struct FirmwareLine16 {
    UCHAR n;
    UCHAR data[FIRMWARE_LINE_BYTES];
};
static_assert(sizeof(FirmwareLine16) == 17, "a patch record is 17 bytes");
static_assert(alignof(FirmwareLine16) == 1, "records pack without padding");

// The Si2183's patch for parts whose memory holds firmware 6_0b1. The table
// built by default sends nothing (every n is 0), so such a part runs the
// firmware it holds; a build can supply the chip data in its place.
constexpr ULONG Si2183_PATCH_6_0b1_LINES = 799;
extern const FirmwareLine16 Si2183_Patch_6_0b1[Si2183_PATCH_6_0b1_LINES];

// The Si2157's table: one empty record; the tuner runs its ROM firmware.
constexpr ULONG Si2157_PATCH_LINES = 1;
extern const FirmwareLine16 Si2157_Patch[Si2157_PATCH_LINES];
