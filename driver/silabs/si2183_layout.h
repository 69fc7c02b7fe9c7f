// How a Si2183 command is laid out on the bus: the frame's argument fields
// and the response's fields, as bit positions. One record per command drives
// packing and unpacking.
#pragma once

#include <kstub/wdm.h>

#include "si2183_records.h"
#include "silabs_layout.h"

struct Si2183CommandLayout {
    const char* name;
    UCHAR code;
    ULONG dispatch;
    UCHAR length;
    UCHAR argCount;
    const SiLabsArgField* args;
    UCHAR rspLength;   // 0: written only
    USHORT rspOffset;  // the command's response struct in Si2183_RspRecord
    UCHAR rspCount;
    const SiLabsRspField* rsp;
};
