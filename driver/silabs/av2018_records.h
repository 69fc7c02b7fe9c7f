// The AV2018 satellite tuner's context: its address, what it was last tuned
// to and the image of its 42 registers.
#pragma once

#include "silabs_types.h"

constexpr ULONG AV2018_REGISTERS = 42;

struct AV2018Context {
    L0Context* i2c;
    LONG RF;            // kHz, the frequency actually tuned
    LONG crystal_freq;  // MHz
    LONG LPF;           // kHz, the baseband filter bandwidth
    UCHAR regs[AV2018_REGISTERS];
    // Low bits of register 3: 0x50 when set, 0x54 when clear.
    UCHAR reg3_flag;

    L0Context i2cObj;
};
