// The Si2157's firmware table: a single record of count 0, so the loader
// sends nothing and the tuner keeps its ROM firmware.
#include "firmware_line.h"

const FirmwareLine16 Si2157_Patch[Si2157_PATCH_LINES] = {};
