// The Si2183 firmware patch 6_0b1 as shipped: 799 records that send
// nothing. The patch itself is chip data that comes with the chip; a build
// given its image (VQX_SI2183_PATCH_IMAGE) compiles a generated table in
// place of this file.
#include "firmware_line.h"

const FirmwareLine16 Si2183_Patch_6_0b1[Si2183_PATCH_6_0b1_LINES] = {};
