// How a Si2183 command is laid out on the bus: the frame's argument fields
// and the response's fields, as bit positions. One record per command drives
// packing and unpacking.
#pragma once

#include <kstub/wdm.h>

#include "si2183_records.h"

// An argument: `width` bits from bit `shift` of frame byte `byte` on,
// continuing little-endian into the bytes after it.
struct Si2183ArgField {
    UCHAR byte;
    UCHAR shift;
    UCHAR width;
};

// A response field, and where it goes in the command's response record.
struct Si2183RspField {
    UCHAR byte;
    UCHAR shift;
    UCHAR width;
    USHORT offset;  // in the command's response struct
    UCHAR size;     // 1 or 4
};

struct Si2183CommandLayout {
    const char* name;
    UCHAR code;
    ULONG dispatch;
    UCHAR length;
    UCHAR argCount;
    const Si2183ArgField* args;
    UCHAR rspLength;   // 0: written only
    USHORT rspOffset;  // the command's response struct in Si2183_RspRecord
    UCHAR rspCount;
    const Si2183RspField* rsp;
};
