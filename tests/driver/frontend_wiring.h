// A channel's front end as its tuner-demod object owns it and sets it up at
// power-up, with the channel's wiring; for the tests and the benchmarks.
#pragma once

#include <board/board.h>

#include <memory>

#include "silabs/silabs.h"

namespace fewiring {

// One channel's front end, as its tuner-demod object owns it.
struct Channel {
    unsigned index = 0;
    CSiLabs silabs;
    std::unique_ptr<SiLabsFrontEnd> fe = std::make_unique<SiLabsFrontEnd>();
    Si2183FrontEnd* chips() { return fe->Si2183_FE; }
    Si2183Context* demod() { return fe->Si2183_FE->demod; }
    Si2157Context* tuner() { return fe->Si2183_FE->tuner_ter; }

    // The configuration calls of a power-up, with this channel's wiring:
    // the first of a pair freezes FEF on pin A and takes AGC 2 on pin C,
    // the second pin B and pin D.
    void configure(unsigned channel) {
        index = channel;
        const bool first = channel % 2 == 0;
        silabs.setI2CBase(0x4000 + 0x1000 * (channel / 2));
        silabs.SiLabs_API_SW_Init(fe.get(), vqx::Board::demodAddress(channel),
                                  vqx::Board::tunerAddress(channel), first ? 0xC4 : 0xC6);
        silabs.SiLabs_API_TER_Tuner_ClockConfig(fe.get(), 1, 1);
        silabs.SiLabs_API_TER_Clock(fe.get(), 1, 44, 24, 1);
        silabs.SiLabs_API_TER_FEF_Config(fe.get(), 1, first ? 10 : 11, 1);
        silabs.SiLabs_API_TER_AGC(fe.get(), 0, 0, first ? 12 : 13, 0);
        silabs.SiLabs_API_TER_Tuner_AGC_Input(fe.get(), first ? 2 : 1);
        silabs.SiLabs_API_TER_Tuner_IF_Output(fe.get(), first ? 0 : 1);
    }
};

}  // namespace fewiring
