// The front end's software initialisation and its configuration entry
// points. Nothing here touches the bus: the contexts are wired and given
// their defaults, and the board's wiring is recorded for the chips'
// next start-up and tune.
#include "core/debug.h"
#include "silabs.h"

namespace {

// Multi-purpose pins A to D are 10 to 13; the chip codes them 2 to 5, and 1
// means none.
UCHAR mpPinMode(LONG pin) {
    // The range test runs on the full LONG before the narrowing cast, so a large value cannot wrap
    // into a valid code. Pin 10 gives 2 and pin 13 gives 5, while 0, 9 and 14 all give 1, which is
    // why callers can pass 0 for an unused pin.
    return pin >= 10 && pin <= 13 ? UCHAR(pin - 8) : 1;
}

}  // namespace

// ---------------------------------------------------------------- bus records

void CSiLabs::L0_Init(L0Context* i2c) {
    i2c->address = 0;
    i2c->indexSize = 0;
}

// The address stored here is the one the bus transfers hand to the I2C master, so it has to be set
// before the first transfer.
void CSiLabs::L0_SetAddress(L0Context* i2c, UCHAR address, UCHAR indexSize) {
    i2c->address = address;
    i2c->indexSize = indexSize;
}

// ---------------------------------------------------------------- chip contexts

void CSiLabs::Si2183_L1_API_Init(Si2183Context* api, LONG address) {
    // Each pointer refers to an object embedded in the same context, so the context must stay
    // where it is once wired. The wiring comes first because the defaults below are partly written
    // through these pointers.
    api->i2c = &api->i2cObj;
    L0_Init(api->i2c);
    L0_SetAddress(api->i2c, UCHAR(address), 0);
    api->cmd = &api->cmdObj;
    api->rsp = &api->rspObj;
    api->prop = &api->propObj;
    api->prop_shadow = &api->propShadowObj;
    api->status = &api->statusObj;
    api->prop_write_mode = 1;
    // 1 is the code for no pin, the same value mpPinMode gives for a pin outside 10 to 13. A FEF
    // configuration made before this call is therefore lost.
    api->cmd->dvbt2_fef.tuner_flag = 1;
    api->clock_source = 1;
    api->clock_freq = 24;
    // The default is a clock on CLKIO at 24 MHz, the same mode a clock_input of 44 selects in
    // Si2183_L2_TER_Clock. Each software initialisation puts it back, so a board with other wiring
    // must make its clock call afterwards.
    api->clk_mode = 3328;
    api->clock_control = 2;
    api->sat_clock_freq = 16;
    api->sat_clk_mode = 1536;
    api->patch_loaded = 0;
}

// This works like the demodulator's version but sets no clock values. The command record is not
// cleared, so the power_up clock arguments stored by SiLabs_TER_Tuner_ClockConfig survive a
// repeated initialisation.
void CSiLabs::Si2157_L1_API_Init(Si2157Context* api, LONG address) {
    api->i2c = &api->i2cObj;
    L0_Init(api->i2c);
    L0_SetAddress(api->i2c, UCHAR(address), 0);
    api->cmd = &api->cmdObj;
    api->rsp = &api->rspObj;
    api->prop = &api->propObj;
    api->prop_shadow = &api->propShadowObj;
    api->status = &api->statusObj;
    api->prop_write_mode = 1;
}

// The satellite tuner is never started on this board, but its driver
// divides by the crystal frequency: it gets its address and crystal here so
// that nothing in it runs on values nobody set.
void CSiLabs::av2018Init(AV2018Context* context, LONG address) {
    context->i2c = &context->i2cObj;
    L0_Init(context->i2c);
    L0_SetAddress(context->i2c, UCHAR(address), 0);
    context->RF = 0;
    context->crystal_freq = AV2018_CRYSTAL_MHZ;
    context->LPF = 0;
    context->reg3_flag = 1;  // register 3 as the register image has it
}

// Wires the three chip contexts and fills the demodulator's and the terrestrial tuner's. The
// satellite tuner only gets its pointer here; SiLabs_API_SW_Init fills that context afterwards
// through av2018Init.
LONG CSiLabs::Si2183_L2_EVB_SW_Init(Si2183FrontEnd* front_end, LONG demodAdd, LONG tunerAdd_Ter) {
    DbgPrint("Si2183_L2_EVB_SW_Init starting...\n");
    front_end->demod = &front_end->demodObj;
    front_end->first_init_done = 0;
    front_end->tuner_ter = &front_end->tuner_terObj;
    front_end->TT2_auto_detect = 1;
    front_end->tuner_sat = &front_end->tuner_satObj;
    Si2183_L1_API_Init(front_end->demod, demodAdd);
    Si2157_L1_API_Init(front_end->tuner_ter, tunerAdd_Ter);
    front_end->sat_spectrum_invert = 0;
    // This goes through the demodulator's cmd pointer, so it has to follow Si2183_L1_API_Init,
    // which sets that pointer.
    front_end->demod->cmd->start_clk.tune_cap = 12;
    front_end->demod->fef_mode = 0;
    DbgPrint("Si2183_L2_EVB_SW_Init complete\n");
    return 1;
}

// The board carries Si2183 demodulators only; there is nothing to ask.
LONG CSiLabs::SiLabs_Detect_Chip(LONG address) {
    DbgPrint("Detecting chip at address 0x%02x\n", address);
    DbgPrint("Chip  %d   (%X)\n", SILABS_CHIP_SI2183, SILABS_CHIP_SI2183);
    return SILABS_CHIP_SI2183;
}

// Must run before the configuration calls that reach the demodulator, since they go through
// pointers set here. It returns 1 on success and 0 on failure, and may be run again on the same
// front end.
LONG CSiLabs::SiLabs_API_SW_Init(SiLabsFrontEnd* front_end, LONG demodAdd, LONG tunerAdd_Ter,
                                 LONG tunerAdd_Sat) {
    front_end->demodAdd = demodAdd;
    front_end->tunerAdd_Ter = tunerAdd_Ter;
    front_end->tunerAdd_Sat = tunerAdd_Sat;
    DbgPrint("API CALL CONFIG: SiLabs_API_SW_Init(front_end, 0x%02x, 0x%02x, 0x%02x);\n", demodAdd,
             tunerAdd_Ter, tunerAdd_Sat);
    DbgPrint("tunerAdd_Ter 0x%02x\n", tunerAdd_Ter);
    DbgPrint("tunerAdd_Sat 0x%02x\n", tunerAdd_Sat);
    const LONG chip = SiLabs_Detect_Chip(demodAdd);
    DbgPrint("chip '%d' ('%X')\n", chip, chip);
    front_end->standard = -1;
    if (chip != SILABS_CHIP_SI2183) {
        DbgPrint("Unknown chip '%d'\n", front_end->chip);
        return 0;
    }
    front_end->Si2183_FE = &front_end->Si2183_FE_Obj;
    if (!Si2183_L2_EVB_SW_Init(front_end->Si2183_FE, demodAdd, tunerAdd_Ter)) {
        DbgPrint("ERROR initializing Si2183 context\n");
        return 0;
    }
    // tuner_sat is valid only once Si2183_L2_EVB_SW_Init has succeeded, so this call cannot move
    // above it.
    av2018Init(front_end->Si2183_FE->tuner_sat, tunerAdd_Sat);
    // The chip is recorded last, when every context is wired, because the configuration entry
    // points test it before they follow Si2183_FE.
    front_end->chip = SILABS_CHIP_SI2183;
    return 1;
}

// ---------------------------------------------------------------- configuration

void CSiLabs::Si2183_L2_TER_Clock(Si2183FrontEnd* front_end, LONG clock_source, LONG clock_input,
                                  LONG clock_freq, LONG clock_control) {
    Si2183Context* demod = front_end->demod;
    demod->clock_source = clock_source;
    // Input 44 selects the clock on CLKIO and 33 the crystal input; any other number falls back to
    // the crystal, 575, without an error. The raw input number is kept only in the outer front
    // end.
    switch (clock_input) {
        case 33:
            demod->clk_mode = 1536;
            break;
        case 44:
            demod->clk_mode = 3328;
            break;
        default:
            demod->clk_mode = 575;
            break;
    }
    demod->clock_freq = clock_freq;
    demod->clock_control = clock_control;
}

LONG CSiLabs::SiLabs_API_TER_Clock(SiLabsFrontEnd* front_end, LONG clock_source, LONG clock_input,
                                   LONG clock_freq, LONG clock_control) {
    DbgPrint("API CALL CONFIG: SiLabs_API_TER_Clock       (front_end, %d, %d, %d, %d);\n",
             clock_source, clock_input, clock_freq, clock_control);
    // The arguments are recorded before the chip is checked, so the outer record shows what was
    // asked for even when no demodulator context took it.
    front_end->clock_source = clock_source;
    front_end->clock_input = clock_input;
    front_end->clock_freq = clock_freq;
    front_end->clock_control = clock_control;
    if (front_end->chip == SILABS_CHIP_SI2183) {
        Si2183_L2_TER_Clock(front_end->Si2183_FE, clock_source, clock_input, clock_freq,
                            clock_control);
        return 0;
    }
    TRACE_INFO("SiLabs_API_TER_Clock not supporting the current chip '%d'/'0x%x'", front_end->chip,
               front_end->chip);
    return 0;
}

// FEF handling needs a pin only in freeze-pin mode (1); the DVBT2_FEF
// arguments the start-up sends follow from what is kept.
void CSiLabs::Si2183_L2_TER_FEF_Config(Si2183FrontEnd* front_end, LONG fef_mode, LONG fef_pin,
                                       LONG fef_level) {
    Si2183Context* demod = front_end->demod;
    // A mode outside 1 to 3 is kept as 0 here, while the outer front end keeps the number as
    // given.
    demod->fef_mode = fef_mode >= 1 && fef_mode <= 3 ? fef_mode : 0;
    demod->fef_pin = fef_mode == 1 ? fef_pin : 0;
    demod->fef_level = fef_mode == 1 ? fef_level : 0;
    // These two lines read the values just kept, not the arguments. Mode 1 with pin 11 and level 0
    // gives flag 3 and inversion 1; mode 2 with the same pin gives flag 1, no pin, and still
    // inversion 1 because the level was kept as 0.
    demod->cmd->dvbt2_fef.tuner_flag = mpPinMode(demod->fef_pin);
    demod->cmd->dvbt2_fef.tuner_flag_inv = demod->fef_level == 0 ? 1 : 0;
}

LONG CSiLabs::SiLabs_API_TER_FEF_Config(SiLabsFrontEnd* front_end, LONG fef_mode, LONG fef_pin,
                                        LONG fef_level) {
    DbgPrint("API CALL CONFIG: SiLabs_API_TER_FEF_Config           (front_end, %d, 0x%x, %d);\n",
             fef_mode, fef_pin, fef_level);
    front_end->fef_mode = fef_mode;
    front_end->fef_pin = fef_pin;
    front_end->fef_level = fef_level;
    if (front_end->chip == SILABS_CHIP_SI2183) {
        Si2183_L2_TER_FEF_Config(front_end->Si2183_FE, fef_mode, fef_pin, fef_level);
        return 0;
    }
    DbgPrint("SiLabs_API_TER_FEF not supporting the current chip '%d'/'0x%x'\n", front_end->chip,
             front_end->chip);
    return 0;
}

void CSiLabs::Si2183_L2_TER_AGC(Si2183FrontEnd* front_end, LONG agc1_pin, LONG agc1_inv,
                                LONG agc2_pin, LONG agc2_inv) {
    // The values go straight into the stored command arguments and nothing is sent here. Pins 10
    // and 0, for example, give modes 2 and 1, and any non-zero inversion becomes 1.
    Si2183_DD_EXT_AGC_TER_CMD& agc = front_end->demod->cmd->dd_ext_agc_ter;
    agc.agc_1_mode = mpPinMode(agc1_pin);
    agc.agc_1_inv = agc1_inv != 0 ? 1 : 0;
    agc.agc_2_mode = mpPinMode(agc2_pin);
    agc.agc_2_inv = agc2_inv != 0 ? 1 : 0;
}

LONG CSiLabs::SiLabs_API_TER_AGC(SiLabsFrontEnd* front_end, LONG agc1_pin, LONG agc1_inv,
                                 LONG agc2_pin, LONG agc2_inv) {
    DbgPrint("API CALL CONFIG: SiLabs_API_TER_AGC   (front_end, 0x%x, %d, 0x%x, %d);\n", agc1_pin,
             agc1_inv, agc2_pin, agc2_inv);
    front_end->agc1_pin = agc1_pin;
    front_end->agc1_inv = agc1_inv;
    front_end->agc2_pin = agc2_pin;
    front_end->agc2_inv = agc2_inv;
    if (front_end->chip == SILABS_CHIP_SI2183) {
        Si2183_L2_TER_AGC(front_end->Si2183_FE, agc1_pin, agc1_inv, agc2_pin, agc2_inv);
        return 0;
    }
    DbgPrint("SiLabs_API_TER_AGC not supporting the current chip '%d'/'0x%x'\n", front_end->chip,
             front_end->chip);
    return 0;
}

LONG CSiLabs::SiLabs_API_TER_Tuner_AGC_Input(SiLabsFrontEnd* front_end, LONG agc_input) {
    DbgPrint("API CALL CONFIG: SiLabs_API_TER_Tuner_AGC_Input (front_end, 0x%x);\n", agc_input);
    front_end->agc_input = agc_input;
    if (front_end->chip == SILABS_CHIP_SI2183) {
        // The value is stored unmapped, and in the demodulator's context rather than the tuner's.
        // Success is 1 here, whereas the clock, FEF and AGC pin calls return 0.
        front_end->Si2183_FE->demod->agc_input = agc_input;
        return 1;
    }
    DbgPrint("SiLabs_API_TER_Tuner_AGC_Input not supporting the current chip '%d'/'0x%x'\n",
             front_end->chip, front_end->chip);
    return 0;
}

LONG CSiLabs::SiLabs_API_TER_Tuner_IF_Output(SiLabsFrontEnd* front_end, LONG if_output) {
    DbgPrint("API CALL CONFIG: SiLabs_API_TER_Tuner_IF_Output (front_end, 0x%x);\n", if_output);
    front_end->if_output = if_output;
    if (front_end->chip == SILABS_CHIP_SI2183) {
        // Like the AGC input, this is kept as given in the demodulator's context.
        front_end->Si2183_FE->demod->if_output = if_output;
        return 1;
    }
    DbgPrint("SiLabs_API_TER_Tuner_IF_Output not supporting the current chip '%d'/'0x%x'\n",
             front_end->chip, front_end->chip);
    return 0;
}

void CSiLabs::SiLabs_TER_Tuner_ClockConfig(Si2157Context* api, LONG xtal, LONG xout) {
    DbgPrint("SiLabs_TER_Tuner_ClockConfig  xtal %d xout %d\n", xtal, xout);
    // Only the exact value 1 selects the first choice: xtal 1 and xout 1 give clock_mode 0 and
    // xout 3, and any other values give 2 and 0.
    api->cmd->power_up.clock_mode = xtal == 1 ? 0 : 2;
    api->cmd->power_up.xout = xout == 1 ? 3 : 0;
}

// Before the software initialisation there is no tuner context to take the
// values: the front end starts all zero, so that shows as no context.
LONG CSiLabs::SiLabs_API_TER_Tuner_ClockConfig(SiLabsFrontEnd* front_end, LONG xtal, LONG xout,
                                               SiLabsTraceSpacing spacing) {
    // The spacing changes only the trace text; both branches report the same values.
    if (spacing == SILABS_TRACE_FOUR_BLANKS)
        DbgPrint("API CALL CONFIG: SiLabs_API_TER_Tuner_ClockConfig    (front_end, %d, %d);\n",
                 xtal, xout);
    else
        DbgPrint("API CALL CONFIG: SiLabs_API_TER_Tuner_ClockConfig (front_end, %d, %d);\n", xtal,
                 xout);
    // Both values are recorded even when no tuner takes them, but the software initialisation does
    // not replay them, so a call that returned 0 has to be repeated after it.
    front_end->xtal = xtal;
    front_end->xout = xout;
    // The test is on the pointers, not on the chip number as in the other configuration calls.
    Si2157Context* tuner = front_end->Si2183_FE ? front_end->Si2183_FE->tuner_ter : nullptr;
    if (tuner) {
        SiLabs_TER_Tuner_ClockConfig(tuner, xtal, xout);
        return 1;
    }
    DbgPrint("No tuner_ter defined, SiLabs_API_TER_Tuner_ClockConfig can't be executed!\n");
    return 0;
}
