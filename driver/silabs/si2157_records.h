// The Si2157 tuner's context. Its records belong to the tuner driver, which
// fills them in; until then they hold nothing.
#pragma once

#include "silabs_types.h"

// The status byte of a tuner response, decoded.
struct Si2157Status {
    UCHAR TUNINT;
    UCHAR ATVINT;
    UCHAR DTVINT;
    UCHAR ERR;
    UCHAR CTS;
};

struct Si2157_CmdRecord {
    UCHAR unused;
};
struct Si2157_RspRecord {
    UCHAR unused;
};
struct Si2157_PropRecord {
    UCHAR unused;
};

struct Si2157Context {
    L0Context* i2c;
    Si2157_CmdRecord* cmd;
    Si2157_RspRecord* rsp;
    Si2157_PropRecord* prop;
    Si2157_PropRecord* prop_shadow;
    Si2157Status* status;
    LONG prop_write_mode;

    L0Context i2cObj;
    Si2157_CmdRecord cmdObj;
    Si2157_RspRecord rspObj;
    Si2157_PropRecord propObj;
    Si2157_PropRecord propShadowObj;
    Si2157Status statusObj;
};
