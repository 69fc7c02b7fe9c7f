// Standard switching: the tuner started through the demodulator's
// passthrough, the demodulator started and configured, the tuner's FEF
// handling set up, and the demodulator restarted in the standard.
#include "silabs.h"

LONG CSiLabs::SiLabs_API_switch_to_standard(Device* p_device, SiLabsFrontEnd* front_end,
                                            SiLabsStandard standard, UCHAR unused) {
    front_end->switchResult = 0;
    if (front_end->chip == SILABS_CHIP_SI2183) {
        const Si2183Standard code = SiLabs_to_Si2183_Standard(front_end, standard);
        front_end->switchResult =
            Si2183_switch_to_standard(p_device, front_end->Si2183_FE, Si2183Standard(code & 0xFF));
        // The switch leaves the chip's code in the context for the start-up;
        // from here on the context speaks the API's codes, so a status read
        // before the first lock asks for the channel's own standard.
        front_end->Si2183_FE->demod->standard = standard;
    }
    if (front_end->switchResult == 0)
        DbgPrint("Problem switching to %s\n", SiLabs_StandardText(standard));
    front_end->standard = standard;
    return front_end->switchResult;
}

LONG CSiLabs::Si2183_switch_to_standard(Device* p_device, Si2183FrontEnd* front_end,
                                        Si2183Standard standard) {
    DbgPrint("Si2183_switch_to_standard starting...\n");
    Si2183Context* demod = front_end->demod;
    demod->prop->dd_mode.modulation = UCHAR(standard);
    demod->media = Si2183_StandardMedia(demod, standard);
    demod->standard = standard;
    DbgPrint("front_end->demod->media :%d \n", demod->media);
    DbgPrint("front_end->first_init_done :%d \n", front_end->first_init_done);

    Si2183_PassthroughOn(p_device, front_end);
    if (demod->media == SILABS_MEDIA_SATELLITE)
        L1_RF_AV2018_InitAfterReset(p_device, front_end->tuner_sat);
    if (demod->media == SILABS_MEDIA_TERRESTRIAL) {
        Si2157Context* tuner = front_end->tuner_ter;
        if (Si2157_Init(p_device, tuner) != SILABS_OK) {
            Si2183_PassthroughOff(p_device, front_end);
            return 0;
        }
        SiLabs_WaitMs(10);
        if (Si2157_XoutOn(p_device, tuner) != SILABS_OK) {
            Si2183_PassthroughOff(p_device, front_end);
            return 0;
        }
        SiLabs_WaitMs(10);
        tuner->prop->p0506.b0 = 1;
        tuner->prop->p0506.b1 = 0;
        tuner->prop->p0506.b2 = 0;
        Si2157_L1_SetProperty2(p_device, tuner, Si2157_TUNER_0506_PROP);
    }
    Si2183_PassthroughOff(p_device, front_end);

    if (Si2183_Init(p_device, demod) != SILABS_OK) {
        DbgPrint("Demod init failed!\n");
    } else {
        DbgPrint("Demod init OK\n");
        // These parts find DVB-T and DVB-T2 separately.
        const UCHAR part = demod->rsp->part_info.part;
        if (part == 60 || part == 80 || part == 81) front_end->TT2_auto_detect = 0;
    }

    if (demod->media == SILABS_MEDIA_TERRESTRIAL)
        Si2168_L2_TER_FEF_SETUP(p_device, front_end, standard == Si2183_DVBT2 ? 1 : 0);

    // The start-up stored the board's property values, dd_mode's DVB-T among
    // them: the restart is in the standard asked for.
    demod->prop->dd_mode.modulation = UCHAR(standard);
    demod->prop->dd_mode.auto_detect = standard == Si2183_DSS ? 3 : 2;
    demod->prop->dd_mode.invert = UCHAR(Si2183_SatSpectrumInvert(front_end));
    if (Si2183_L1_SetProperty2(p_device, demod, Si2183_DD_MODE_PROP) != SILABS_OK)
        DbgPrint("Demod restart failed !\n");
    else
        Si2183_L1_DD_RESTART(p_device, demod);

    front_end->first_init_done = 1;
    standardSet = 1;
    DbgPrint("Si2183_switch_to_standard complete\n");
    return 1;
}

namespace {

// Slow normal AGC: the tuner's AGC slowed down while FEF handling is on.
void slowAgc(Si2157_PropRecord* prop, LONG on) {
    prop->p0708.b0_7 = on ? 39 : 0;
    prop->p0708.b8_9 = on ? 2 : 0;
}

}  // namespace

LONG CSiLabs::Si2168_L2_TER_FEF_SETUP(Device* p_device, Si2183FrontEnd* front_end, LONG on) {
    DbgPrint("Si2168_L2_TER_FEF_SETUP %d\n", on);
    Si2157Context* tuner = front_end->tuner_ter;
    Si2183_PassthroughOn(p_device, front_end);
    if (front_end->demod->fef_mode == 1) {
        DbgPrint("FEF mode Si2168_FEF_MODE_FREEZE_PIN\n");
        tuner->prop->p070E.b0_15 = 0;
        tuner->prop->p0708.b0_7 = 0;
        tuner->prop->p0708.b8_9 = 0;
        Si2157_L1_SetProperty2(p_device, tuner, Si2157_DTV_070E_PROP);
        Si2157_L1_SetProperty2(p_device, tuner, Si2157_DTV_0708_PROP);
    } else if (front_end->demod->fef_mode == 0) {
        DbgPrint("FEF mode Si2168_FEF_MODE_SLOW_NORMAL_AGC: AGC slowed down\n");
        slowAgc(tuner->prop, on);
        Si2157_L1_SetProperty2(p_device, tuner, Si2157_DTV_0708_PROP);
    }
    Si2168B_L2_TER_FEF(p_device, front_end, on);
    Si2183_PassthroughOff(p_device, front_end);
    DbgPrint("Si2168_L2_TER_FEF_SETUP done\n");
    return 1;
}

// Called with the passthrough open.
LONG CSiLabs::Si2168B_L2_TER_FEF(Device* p_device, Si2183FrontEnd* front_end, LONG on) {
    DbgPrint("Si2168B_L2_TER_FEF %d\n", on);
    Si2157Context* tuner = front_end->tuner_ter;
    if (front_end->demod->fef_mode == 1) {
        DbgPrint("FEF mode Si2168B_FEF_MODE_FREEZE_PIN\n");
        tuner->prop->p0711.b0 = 1;
        tuner->prop->p0711.b1_3 = on ? 1 : 0;
        Si2157_L1_SetProperty2(p_device, tuner, Si2157_DTV_0711_PROP);
    } else if (front_end->demod->fef_mode == 0) {
        slowAgc(tuner->prop, on);
        Si2157_L1_SetProperty2(p_device, tuner, Si2157_DTV_0708_PROP);
    }
    DbgPrint("Si2168B_L2_TER_FEF done\n");
    return 1;
}

LONG CSiLabs::Si2183_SatSpectrumInvert(Si2183FrontEnd* front_end) {
    return front_end->demod->media == SILABS_MEDIA_SATELLITE ? front_end->sat_spectrum_invert : 0;
}

LONG CSiLabs::Si2183_SatLPF(Si2183FrontEnd* front_end, LONG lpf_khz) {
    return L1_RF_AV2018_LPF(front_end->tuner_sat, lpf_khz);
}
