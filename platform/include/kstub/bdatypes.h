// Types and values of the broadcast driver architecture that tuning
// requests and replies carry: the change state, DiSEqC messages and the
// modulation, error-correction and spectral-inversion codes.
#pragma once

#include "ntdef.h"

extern "C" {

typedef UCHAR BYTE;

typedef enum {
    BDA_CHANGES_COMPLETE = 0,
    BDA_CHANGES_PENDING = 1,
} BDA_CHANGE_STATE,
    *PBDA_CHANGE_STATE;

// The packet array is fixed at eight bytes whatever ulPacketLength holds, so a length must be
// checked against 8 before it governs a copy.
typedef struct _BDA_DISEQC_SEND {
    ULONG ulRequestId;
    ULONG ulPacketLength;
    BYTE argbPacketData[8];
} BDA_DISEQC_SEND, *PBDA_DISEQC_SEND;

typedef struct _BDA_DISEQC_RESPONSE {
    ULONG ulRequestId;
    ULONG ulPacketLength;
    BYTE argbPacketData[8];
} BDA_DISEQC_RESPONSE, *PBDA_DISEQC_RESPONSE;

// The codes have gaps (64QAM is 3, 128QAM is 7, QPSK is 20), so they cannot index a packed table.
// A zeroed variable reads as NOT_DEFINED, not as NOT_SET, which is -1.
typedef enum ModulationType {
    BDA_MOD_NOT_SET = -1,
    BDA_MOD_NOT_DEFINED = 0,
    BDA_MOD_16QAM = 1,
    BDA_MOD_32QAM = 2,
    BDA_MOD_64QAM = 3,
    BDA_MOD_128QAM = 7,
    BDA_MOD_256QAM = 11,
    BDA_MOD_QPSK = 20,
    BDA_MOD_BPSK = 21,
    BDA_MOD_OQPSK = 22,
    BDA_MOD_8VSB = 23,
    BDA_MOD_16VSB = 24,
} ModulationType;

typedef enum FECMethod {
    BDA_FEC_METHOD_NOT_SET = -1,
    BDA_FEC_METHOD_NOT_DEFINED = 0,
    BDA_FEC_VITERBI = 1,
    BDA_FEC_RS_204_188 = 2,
} FECMethod;

// Codes do not rise with the rate: 5/11, about 0.45, is the lowest rate yet has code 7, so compare
// codes for equality only.
typedef enum BinaryConvolutionCodeRate {
    BDA_BCC_RATE_NOT_SET = -1,
    BDA_BCC_RATE_NOT_DEFINED = 0,
    BDA_BCC_RATE_1_2 = 1,
    BDA_BCC_RATE_2_3 = 2,
    BDA_BCC_RATE_3_4 = 3,
    BDA_BCC_RATE_3_5 = 4,
    BDA_BCC_RATE_4_5 = 5,
    BDA_BCC_RATE_5_6 = 6,
    BDA_BCC_RATE_5_11 = 7,
    BDA_BCC_RATE_7_8 = 8,
} BinaryConvolutionCodeRate;

typedef enum SpectralInversion {
    BDA_SPECTRAL_INVERSION_NOT_SET = -1,
    BDA_SPECTRAL_INVERSION_NOT_DEFINED = 0,
    BDA_SPECTRAL_INVERSION_AUTOMATIC = 1,
    BDA_SPECTRAL_INVERSION_NORMAL = 2,
    BDA_SPECTRAL_INVERSION_INVERTED = 3,
    // One past the last real setting: a bound for range checks, not a value to request.
    BDA_SPECTRAL_INVERSION_MAX = 4,
} SpectralInversion;

}  // extern "C"

static_assert(sizeof(BDA_DISEQC_SEND) == 16 && sizeof(BDA_DISEQC_RESPONSE) == 16,
              "a DiSEqC message record is 16 bytes");
// C++ leaves the width of such enums to the compiler, so the 32-bit size is checked here.
static_assert(sizeof(BDA_CHANGE_STATE) == 4 && sizeof(ModulationType) == 4, "BDA codes are 32-bit");
