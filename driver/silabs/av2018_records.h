// The AV2018 satellite tuner's context; its driver fills it in.
#pragma once

#include "silabs_types.h"

struct AV2018Context {
    L0Context* i2c;
    L0Context i2cObj;
};
