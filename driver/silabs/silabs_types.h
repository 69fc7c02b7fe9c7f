// Types shared by every chip driver of the front-end layer.
#pragma once

#include <kstub/wdm.h>

// Result of every chip-layer function; 0 is success.
typedef UCHAR SiLabsError;

constexpr SiLabsError SILABS_OK = 0;
constexpr SiLabsError SILABS_ERR_OUT_OF_RANGE = 1;
constexpr SiLabsError SILABS_ERR_ALLOCATING_CONTEXT = 2;
constexpr SiLabsError SILABS_ERR_SENDING_COMMAND = 3;
constexpr SiLabsError SILABS_ERR_CTS_TIMEOUT = 4;
constexpr SiLabsError SILABS_ERR_STATUS_ERR = 5;
constexpr SiLabsError SILABS_ERR_POLLING_CTS = 6;
constexpr SiLabsError SILABS_ERR_POLLING_RESPONSE = 7;
constexpr SiLabsError SILABS_ERR_LOADING_FIRMWARE = 8;
constexpr SiLabsError SILABS_ERR_LOADING_BOOTBLOCK = 9;
constexpr SiLabsError SILABS_ERR_STARTING_FIRMWARE = 10;
constexpr SiLabsError SILABS_ERR_SW_RESET = 11;
constexpr SiLabsError SILABS_ERR_INCOMPATIBLE_PART = 12;
constexpr SiLabsError SILABS_ERR_TUNINT_TIMEOUT = 13;
constexpr SiLabsError SILABS_ERR_XTVINT_TIMEOUT = 14;
constexpr SiLabsError SILABS_ERR_UNKNOWN_COMMAND = 0xF0;
constexpr SiLabsError SILABS_ERR_UNKNOWN_PROPERTY = 0xF1;

// Standard codes of the front-end API (the chip's own codes are the dd_mode
// modulation values).
typedef LONG SiLabsStandard;

constexpr SiLabsStandard SILABS_DVB_T = 0;
constexpr SiLabsStandard SILABS_DVB_C = 1;
constexpr SiLabsStandard SILABS_DVB_S = 2;
constexpr SiLabsStandard SILABS_DVB_S2 = 3;
constexpr SiLabsStandard SILABS_ANALOG = 4;
constexpr SiLabsStandard SILABS_DVB_T2 = 5;
constexpr SiLabsStandard SILABS_DSS = 6;
constexpr SiLabsStandard SILABS_MCNS = 7;
constexpr SiLabsStandard SILABS_DVB_C2 = 8;
constexpr SiLabsStandard SILABS_ISDB_T = 9;
constexpr SiLabsStandard SILABS_SLEEP = 100;

// The demodulator's own standard codes: the values of the dd_mode modulation
// field, and what DD_STATUS reports as the standard found.
enum Si2183Standard : LONG {
    Si2183_STANDARD_NONE = -1,
    Si2183_MCNS = 1,
    Si2183_DVBT = 2,
    Si2183_DVBC = 3,
    Si2183_ISDBT = 4,
    Si2183_DVBT2 = 7,
    Si2183_DVBS = 8,
    Si2183_DVBS2 = 9,
    Si2183_DSS = 10,
    Si2183_DVBC2 = 11,
    Si2183_AUTO_T_T2 = 15,  // DVB-T/T2 auto-detection
    Si2183_ANALOG = 100,
};

// Media of a standard.
constexpr LONG SILABS_MEDIA_NONE = 0;
constexpr LONG SILABS_MEDIA_TERRESTRIAL = 1;
constexpr LONG SILABS_MEDIA_SATELLITE = 2;

// The chip code that identifies a Si2183 front end.
constexpr LONG SILABS_CHIP_SI2183 = 0x2183;

// A chip on the bus: its 8-bit (write) address; the bus master comes from the
// channel's CSiLabs.
struct L0Context {
    UCHAR address;
    UCHAR indexSize;
};
