// The AV2018 satellite tuner: register image, synthesiser and baseband
// filter. It sits behind the demodulator's passthrough like the Si2157; no
// channel of this board switches to a satellite standard, so nothing here
// runs on the board.
#include "silabs.h"

namespace {

// Registers 0 to 41 after initialisation.
constexpr UCHAR AV2018_IMAGE[AV2018_REGISTERS] = {
    0x38, 0x00, 0x00, 0x50, 0x1F, 0xA3, 0xFD, 0x58, 0x3F, 0x82, 0x88, 0xB4, 0xD6, 0x40,
    0x94, 0x4A, 0x66, 0x40, 0x80, 0x2B, 0x6A, 0x50, 0x91, 0x27, 0x8F, 0xCC, 0x21, 0x10,
    0x80, 0xEE, 0xF5, 0x7F, 0x4A, 0x9B, 0xE0, 0xE0, 0x36, 0x00, 0xAB, 0x97, 0xC5, 0xA8};

// Addresses the tuner can be strapped to.
constexpr UCHAR AV2018_ADDRESSES[] = {0xC0, 0xC2, 0xC4, 0xC6};

constexpr LONG AV2018_LPF_MIN = 4000;   // kHz
constexpr LONG AV2018_LPF_MAX = 40000;  // kHz

// The synthesiser's fraction has 17 bits.
constexpr LONGLONG AV2018_FRACTION_ONE = 1 << 17;

// Rounds toward minus infinity, as an arithmetic shift does.
LONGLONG floorDiv(LONGLONG a, LONGLONG b) {
    const LONGLONG q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

LONG CSiLabs::L1_RF_AV2018_InitAfterReset(Device* p_device, AV2018Context* context) {
    DbgPrint("L1_RF_AV2018_InitAfterReset starting...\n");
    RtlCopyMemory(context->regs, AV2018_IMAGE, sizeof(AV2018_IMAGE));
    // Register 12 last: it starts the tuner on the rest.
    L0_WriteRegister(p_device, context->i2c, 0, &context->regs[0], 12);
    L0_WriteRegister(p_device, context->i2c, 13, &context->regs[13], 12);
    L0_WriteRegister(p_device, context->i2c, 25, &context->regs[25], 11);
    L0_WriteRegister(p_device, context->i2c, 36, &context->regs[36], 6);
    L0_WriteRegister(p_device, context->i2c, 12, &context->regs[12], 1);

    if (L0_ReadRegister(p_device, context->i2c, 12, 0, 8, FALSE) != context->regs[12]) {
        DbgPrint(
            "AV2018 read  error! Check your i2c implementation and/or i2c address for the "
            "AV2018!! (currently 0x%02x)\n",
            ULONG(context->i2c->address));
        // Look for the tuner at the other addresses it can have; the last
        // one tried stays.
        for (UCHAR address : AV2018_ADDRESSES) {
            context->i2c->address = address;
            L0_WriteRegister(p_device, context->i2c, 12, &context->regs[12], 1);
            if (L0_ReadRegister(p_device, context->i2c, 12, 0, 8, FALSE) == context->regs[12])
                DbgPrint(
                    "AV2018 READ working for i2c address 0x%02x. The AV2018 i2c address can be "
                    "0x%02x.\n",
                    ULONG(address), ULONG(address));
            else
                DbgPrint("AV2018 READ not working for i2c address 0x%02x...\n", ULONG(address));
        }
    }

    SiLabs_WaitMs(4);
    L1_RF_AV2018_Tune(p_device, context, context->RF);
    DbgPrint("L1_RF_AV2018_InitAfterReset complete...\n");
    return 0;
}

// The synthesiser divides the crystal: an integer part N and a 17-bit
// fraction F, negative when the channel lies below N times the crystal.
LONG CSiLabs::L1_RF_AV2018_Tune(Device* p_device, AV2018Context* context, LONG channel_freq_kHz) {
    DbgPrint("L1_RF_AV2018_Tune channel_freq_kHz %8d\n", channel_freq_kHz);
    const LONG X = context->crystal_freq * 1000;
    // Without a crystal frequency there is nothing to divide by.
    if (X <= 0) return context->RF;

    const LONG f = channel_freq_kHz;
    const LONG N = (f + X / 2) / X;
    const LONG F = LONG((LONGLONG(f) - LONGLONG(N) * X) * AV2018_FRACTION_ONE / X);
    DbgPrint("L1_RF_AV2018_Tune Channel_freq_kHz %8d, Int %3d, Frac %d\n", f, N, F);

    context->regs[0] = UCHAR(N);
    context->regs[1] = UCHAR(ULONG(F) >> 9);
    context->regs[2] = UCHAR(ULONG(F) >> 1);
    context->regs[3] = UCHAR(((ULONG(F) << 7) & 0x80) | (context->reg3_flag ? 0x50 : 0x54));

    const LONG BF = (context->LPF * 127 + 10550) / 21100;
    DbgPrint("L1_RF_AV2018_Tune Channel_freq_kHz %d LPF %d BW_kHz %d BF %8d\n", f, context->LPF,
             context->LPF, BF);
    context->regs[5] = UCHAR(BF);

    L0_WriteRegister(p_device, context->i2c, 0, &context->regs[0], 4);
    SiLabs_WaitMs(4);
    L0_WriteRegister(p_device, context->i2c, 5, &context->regs[5], 1);
    context->regs[37] = 6;
    L0_WriteRegister(p_device, context->i2c, 37, &context->regs[37], 1);
    context->regs[12] = 0x96;
    L0_WriteRegister(p_device, context->i2c, 12, &context->regs[12], 1);
    SiLabs_WaitMs(4);

    context->RF = LONG(LONGLONG(N) * X + floorDiv(LONGLONG(F) * X, AV2018_FRACTION_ONE));
    DbgPrint("L1_RF_AV2018_Tune context->RF %8d\n", context->RF);
    DbgPrint("L1_RF_AV2018_Tune context->RF - channel_freq_kHz %8d\n", context->RF - f);
    return context->RF;
}

LONG CSiLabs::L1_RF_AV2018_LPF(AV2018Context* context, LONG lpf_khz) {
    if (lpf_khz != 0) {
        LONG lpf = lpf_khz;
        if (lpf > AV2018_LPF_MAX) {
            DbgPrint(
                "L1_RF_AV2018_LPF requested lpf_khz %d higher than max, set to max (auto_scan "
                "mode)\n",
                lpf);
            lpf = AV2018_LPF_MAX;
        }
        if (lpf < AV2018_LPF_MIN) {
            DbgPrint("L1_RF_AV2018_LPF requested lpf_khz %d smaller than min, set to min\n", lpf);
            lpf = AV2018_LPF_MIN;
        }
        if (lpf < 6500) lpf += 6000;
        context->LPF = lpf;
    }
    DbgPrint("L1_RF_AV2018_LPF context->LPF %d\n", context->LPF);
    return context->LPF;
}
