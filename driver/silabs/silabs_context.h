// The front-end context of one channel: the demodulator's, the terrestrial
// tuner's and the satellite tuner's contexts, all embedded, and the record of
// the configuration calls.
#pragma once

#include "av2018_records.h"
#include "si2157_records.h"
#include "si2183_records.h"
#include "silabs_types.h"

struct Si2183Context {
    L0Context* i2c;
    Si2183_CmdRecord* cmd;
    Si2183_RspRecord* rsp;
    Si2183_PropRecord* prop;         // the values to send
    Si2183_PropRecord* prop_shadow;  // the values last written
    Si2183Status* status;
    // A chip standard code after a switch; the API code of what was found
    // after a lock attempt.
    LONG standard;
    LONG media;
    LONG prop_write_mode;
    // Terrestrial clock.
    LONG clock_source;
    LONG clock_freq;  // MHz
    LONG clk_mode;    // 575 crystal, 1536 crystal input, 3328 clock on CLKIO
    LONG clock_control;
    LONG agc_input;
    LONG if_output;
    LONG fef_mode;
    LONG fef_pin;
    LONG fef_level;
    // Satellite clock.
    LONG sat_clock_freq;  // MHz
    LONG sat_clk_mode;
    LONG patch_loaded;

    L0Context i2cObj;
    Si2183_CmdRecord cmdObj;
    Si2183_RspRecord rspObj;
    Si2183_PropRecord propObj;
    Si2183_PropRecord propShadowObj;
    Si2183Status statusObj;
};

struct Si2183FrontEnd {
    Si2183Context* demod;
    Si2157Context* tuner_ter;
    AV2018Context* tuner_sat;
    Si2183Context demodObj;
    Si2157Context tuner_terObj;
    AV2018Context tuner_satObj;
    LONG first_init_done;
    UCHAR TT2_auto_detect;
    UCHAR sat_spectrum_invert;
};

// The fields of the front end, in order.
struct SiLabsFrontEndFields {
    LONG chip;
    Si2183FrontEnd* Si2183_FE;
    Si2183FrontEnd Si2183_FE_Obj;
    SiLabsStandard standard;
    LONG switchResult;
    LONG demodAdd;
    LONG tunerAdd_Ter;
    LONG xtal;
    LONG xout;
    LONG clock_source;
    LONG clock_input;
    LONG clock_freq;
    LONG clock_control;
    LONG fef_mode;
    LONG fef_pin;
    LONG fef_level;
    LONG agc1_pin;
    LONG agc1_inv;
    LONG agc2_pin;
    LONG agc2_inv;
    LONG agc_input;
    LONG if_output;
    LONG tunerAdd_Sat;
};

// A channel's front end. It starts all zero when its owner is built, so
// nothing in it is pool garbage before the software initialisation fills it;
// the initialisation itself rewires and resets it on every power-up.
struct SiLabsFrontEnd : SiLabsFrontEndFields {
    SiLabsFrontEnd() : SiLabsFrontEndFields() {}
    // The context points into itself: a copy would point into the original.
    SiLabsFrontEnd(const SiLabsFrontEnd&) = delete;
    SiLabsFrontEnd& operator=(const SiLabsFrontEnd&) = delete;
};
