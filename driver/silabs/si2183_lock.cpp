// Tuning and lock detection: the clock kick, the standard's preset and
// properties, the tune through the passthrough, the restart and the status
// polls until lock, a definite failure or the standard's time-out.
#include "silabs.h"

namespace {

// The START_CLK frame of the clock kick: tuning capacitor 12, clock on CLKIO.
constexpr UCHAR KICK_START_CLK[] = {0xC0, 0x12, 0x00, 0x0C, 0x00, 0x0D, 0x16,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// MCNS symbol rates that fix the constellation.
constexpr LONG MCNS_QAM64_RATE = 5056941;
constexpr LONG MCNS_QAM256_RATE = 5360537;
// These are numbers on the API side. SiLabs_API_lock_to_carrier converts them with
// SiLabs_to_Si2183_Constel before a constellation reaches a chip property, so they must not be
// stored in the property record directly.
constexpr LONG API_QAM64 = 2;
constexpr LONG API_QAM256 = 4;
constexpr LONG API_QAMAUTO = 100;

// Status polls before a lock attempt gives up, 10 ms apart.
LONG pollsFor(Si2183Standard standard) {
    // With 10 ms between polls, 230 polls mean 2.3 s of waiting and 500 mean 5 s. The time the
    // status commands take comes on top, and so do the longer waits after a DVB-C2 retune. The
    // requested standard picks the count, even when auto detect may end on the other one.
    switch (standard) {
        case Si2183_DVBC:
            return 230;
        case Si2183_DVBT2:
            return 450;
        case Si2183_DVBS:
        case Si2183_DSS:
            return 300;
        default:
            return 500;
    }
}

// DVBC2_STATUS asks for a retune with this value in byte 8 bits 0-2.
constexpr UCHAR DVBC2_RETUNE = 4;
// START opens an attempt at the frequency the caller asked for. RESUME continues it after the poll
// loop has moved the tuner to the frequency the status reported.
constexpr UCHAR DVBC2_CTRL_START = 1;
constexpr UCHAR DVBC2_CTRL_RESUME = 2;

}  // namespace

// Sends the prepared frame as raw bytes and fetches the one-byte reply, which is then dropped. The
// result is 1 on every path, so it carries no information about the chip's answer.
LONG CSiLabs::Si2183_KickStartClock(Device* p_device, Si2183Context* api) {
    L0_SendCommand(p_device, api->i2c, sizeof(KICK_START_CLK), KICK_START_CLK);
    UCHAR rsp[1] = {0};
    Si2183_pollForResponse(p_device, api, 1, rsp);
    // Together the two waits give the clock 20 ms before the caller's next command.
    SiLabs_WaitMs(10);
    SiLabs_WaitMs(10);
    return 1;
}

// Runs the steps in a fixed order: clock, preset, lock. The preset has to come before the lock
// because it puts the modulation into the dd_mode record, which Si2183_L2_Tune later reads to set
// up the terrestrial tuner. The result is 1 for a lock and 0 for anything else. A standard without
// a case returns 0 after the clock kick, with the property record unchanged.
LONG CSiLabs::SiLabs_API_Lock_Channel(Device* p_device, SiLabsFrontEnd* front_end,
                                      SiLabsStandard standard, LONG freq, LONG symbol_rate_bps,
                                      LONG bandwidth_Hz, LONG plp_id) {
    Si2183Context* demod = front_end->Si2183_FE->demod;
    Si2183_KickStartClock(p_device, demod);
    switch (standard) {
        // The -1 is the PLP id and means that no particular PLP is wanted. It matters here too,
        // since a front end with auto detect sends a PLP selection even for a DVB-T request.
        case SILABS_DVB_T:
            Si2183_Preset_DVBT(p_device, demod);
            return SiLabs_API_lock_to_carrier(p_device, front_end, standard, freq, bandwidth_Hz, 0,
                                              0, 0, 0, 0, -1, 0);
        case SILABS_DVB_T2:
            Si2183_Preset_DVBT2(p_device, demod);
            return SiLabs_API_lock_to_carrier(p_device, front_end, standard, freq, bandwidth_Hz, 0,
                                              0, 0, 0, 0, plp_id, 0);
        // Bandwidth goes as 0 because the lock code sets dd_mode.bw to 8 for cable by itself. The
        // constellation is left to automatic detection.
        case SILABS_DVB_C:
            Si2183_Preset_DVBC(p_device, demod);
            return SiLabs_API_lock_to_carrier(p_device, front_end, standard, freq, 0, 0,
                                              symbol_rate_bps, API_QAMAUTO, 0, 0, -1, 0);
        case SILABS_MCNS: {
            Si2183_Preset_MCNS(p_device, demod);
            LONG rate = symbol_rate_bps;
            LONG constellation = API_QAMAUTO;
            // Both the rounded and the exact rate are accepted. A caller's 5056000 becomes 5056941
            // and selects QAM64, 5360000 becomes 5360537 and selects QAM256. The rate property is
            // in thousands, so either spelling of the first rate ends as 5056 there, and the gain
            // from the match is the fixed constellation. Another rate, such as 5057000, passes
            // unchanged with automatic constellation.
            if (rate == 5056000 || rate == MCNS_QAM64_RATE) {
                rate = MCNS_QAM64_RATE;
                constellation = API_QAM64;
            } else if (rate == 5360000 || rate == MCNS_QAM256_RATE) {
                rate = MCNS_QAM256_RATE;
                constellation = API_QAM256;
            }
            return SiLabs_API_lock_to_carrier(p_device, front_end, standard, freq, 0, 0, rate,
                                              constellation, 0, 0, -1, 0);
        }
        // Data slice and PLP both go as -1, which makes the lock code send its slice selection
        // with zeros instead of a chosen slice.
        case SILABS_DVB_C2:
            Si2183_Preset_DVBC2(p_device, demod);
            return SiLabs_API_lock_to_carrier(p_device, front_end, standard, freq, bandwidth_Hz, 0,
                                              0, API_QAMAUTO, 0, -1, -1, 0);
        case SILABS_ISDB_T:
            Si2183_Preset_ISDBT(p_device, demod);
            return SiLabs_API_lock_to_carrier(p_device, front_end, standard, freq, bandwidth_Hz, 0,
                                              0, 0, 0, 0, -1, 0);
        // No bandwidth is passed for satellite, because the lock code derives the low-pass width
        // from the symbol rate. With -1 as the PLP id, DVB-S2 asks for no particular stream.
        case SILABS_DVB_S:
        case SILABS_DVB_S2:
            if (standard == SILABS_DVB_S)
                Si2183_Preset_DVBS(p_device, demod);
            else
                Si2183_Preset_DVBS2(p_device, demod);
            return SiLabs_API_lock_to_carrier(p_device, front_end, standard, freq, 0, 0,
                                              symbol_rate_bps, 0, 0, 0, -1, 0);
        default:
            return 0;
    }
}

// Translates standard, constellation and stream from API numbers to chip numbers and hands
// everything else on as it came. The band is logged and goes no further. The result is that of
// Si2183_lock_to_carrier, 1 for a lock and 0 otherwise.
LONG CSiLabs::SiLabs_API_lock_to_carrier(Device* p_device, SiLabsFrontEnd* front_end,
                                         SiLabsStandard standard, LONG freq, LONG bandwidth_Hz,
                                         LONG stream, LONG symbol_rate_bps, LONG constellation,
                                         LONG band, LONG data_slice_id, LONG plp_id,
                                         LONG T2_lock_mode) {
    DbgPrint(
        "API CALL LOCK  : SiLabs_API_lock_to_carrier (front_end, %8d, %d, %d, %2d, %9d, %8d,  "
        "%4d, %4d, %4d, %4d);\n",
        standard, freq, bandwidth_Hz, stream, symbol_rate_bps, constellation, band, data_slice_id,
        plp_id, T2_lock_mode);
    const Si2183Standard code = SiLabs_to_Si2183_Standard(front_end, standard);
    const LONG chipConstellation = SiLabs_to_Si2183_Constel(front_end, constellation);
    const LONG chipStream = SiLabs_to_Si2183_Stream(front_end, stream);
    // The text helpers are given the API numbers, so this line shows the caller's values and not
    // the converted ones.
    DbgPrint(
        "SiLabs_API_lock_to_carrier (front_end, standard %8s, freq %d, bandwidth_Hz %d, stream "
        "%2s, symbol_rate_bps %9d, constellation %8s, band %4s, data_slice_id %4d, plp_id "
        "%4d, T2_lock_mode %4d)\n",
        SiLabs_StandardText(standard), freq, bandwidth_Hz, SiLabs_StreamText(stream),
        symbol_rate_bps, SiLabs_ConstelText(constellation), SiLabs_BandText(band), data_slice_id,
        plp_id, T2_lock_mode);
    // Another chip gets 0, the same result as a failed lock, before its front end is handed to
    // Si2183 code.
    if (front_end->chip != SILABS_CHIP_SI2183) return 0;
    return Si2183_lock_to_carrier(p_device, front_end->Si2183_FE, code, freq, bandwidth_Hz,
                                  chipStream, symbol_rate_bps, chipConstellation, data_slice_id,
                                  plp_id, UCHAR(T2_lock_mode));
}

// Works in three stages: set up filter, properties, tuner and restart; poll the status; then
// record the outcome. Frequency 0 writes the properties and restarts without moving the tuner.
// Expects a preset to have filled dd_mode.modulation, which not every branch here sets. A failed
// command, a refusal by the chip and a time-out all return 0.
LONG CSiLabs::Si2183_lock_to_carrier(Device* p_device, Si2183FrontEnd* front_end,
                                     Si2183Standard standard, LONG freq, LONG bandwidth_Hz,
                                     LONG stream, LONG symbol_rate_bps, LONG constellation,
                                     LONG data_slice_id, LONG plp_id, UCHAR T2_lock_mode) {
    Si2183Context* demod = front_end->demod;
    Si2183_PropRecord* prop = demod->prop;
    Si2183_RspRecord* rsp = demod->rsp;
    DbgPrint("relock to %s at %d\n", Si2183_StandardText(standard), freq);

    // A negative frequency only polls the carrier already set up.
    if (freq >= 0) {
        if (demod->media == SILABS_MEDIA_SATELLITE) {
            // This width stays in force for a standard on satellite media that is none of the
            // three handled below.
            LONG lpf_khz = 63000;
            if (standard == Si2183_DVBS || standard == Si2183_DSS) {
                DbgPrint("dvbs_afc_range.range_khz = %d\n", prop->dvbs_afc_range.range_khz);
                // The width is 0.675 of the symbol rate, half of 1.35 times it, plus the range the
                // carrier may be off. For 27500000 and a range of 5000 this gives 687 * 27 + 5000
                // = 23549 kHz. Dividing first keeps the product small enough for a LONG at high
                // rates and costs less than 27 kHz through truncation.
                lpf_khz = (symbol_rate_bps / 40000) * 27 + LONG(prop->dvbs_afc_range.range_khz);
            } else if (standard == Si2183_DVBS2) {
                DbgPrint("dvbs2_afc_range.range_khz = %d\n", prop->dvbs2_afc_range.range_khz);
                lpf_khz = (symbol_rate_bps / 40000) * 27 + LONG(prop->dvbs2_afc_range.range_khz);
            }
            DbgPrint("lpf_khz = %d \n", lpf_khz);
            // The satellite tune call in Si2183_L2_Tune takes a frequency and no width, so the
            // width is handed over here, ahead of it.
            Si2183_SatLPF(front_end, lpf_khz);
        }

        switch (standard) {
            case Si2183_MCNS:
            case Si2183_DVBC:
                // Cable callers pass bandwidth 0, which Si2183_L2_Tune would reject as an invalid
                // dd_mode.bw for MCNS, so 8 MHz is set outright.
                prop->dd_mode.bw = 8;
                if (standard == Si2183_MCNS) {
                    // The record has to be filled before the writes below, because
                    // Si2183_L1_SetProperty2 builds each word from it. The rate is stored in
                    // thousands: 5056941 becomes 5056.
                    prop->mcns_symbol_rate.rate = ULONG(symbol_rate_bps / 1000);
                    prop->mcns_constellation.constellation = UCHAR(constellation);
                    Si2183_L1_SetProperty2(p_device, demod, Si2183_DD_MODE_PROP);
                    Si2183_L1_SetProperty2(p_device, demod, Si2183_MCNS_SYMBOL_RATE_PROP);
                    Si2183_L1_SetProperty2(p_device, demod, Si2183_MCNS_CONSTELLATION_PROP);
                } else {
                    prop->dvbc_symbol_rate.rate = ULONG(symbol_rate_bps / 1000);
                    prop->dvbc_constellation.constellation = UCHAR(constellation);
                    Si2183_L1_SetProperty2(p_device, demod, Si2183_DD_MODE_PROP);
                    Si2183_L1_SetProperty2(p_device, demod, Si2183_DVBC_SYMBOL_RATE_PROP);
                    Si2183_L1_SetProperty2(p_device, demod, Si2183_DVBC_CONSTELLATION_PROP);
                }
                DbgPrint("sr %d bps, constel %d\n", symbol_rate_bps, constellation);
                break;
            case Si2183_DVBT:
            case Si2183_DVBT2:
                // Whole megahertz fit the field directly, so 8000000 gives 8. For 1700000 the
                // division gives 1, which the test further down replaces with 2, the value
                // Si2183_L2_Tune knows for this width. That correction has to stay ahead of the
                // DD_MODE write.
                prop->dd_mode.bw = UCHAR(bandwidth_Hz / 1000000);
                prop->dvbt_hierarchy.stream = UCHAR(stream);
                Si2183_L1_SetProperty2(p_device, demod, Si2183_DVBT_HIERARCHY_PROP);
                if (bandwidth_Hz == 1700000) prop->dd_mode.bw = 2;
                // Auto detect replaces the preset's modulation with the combined T/T2 value. Both
                // that value and auto_detect must be set, since Si2183_L2_Tune checks the pair
                // before it treats the signal as possibly T2.
                if (front_end->TT2_auto_detect) {
                    DbgPrint("DVB-T/T2 auto detect\n");
                    // An explicit id goes out with 1 as the last argument. The id -1 becomes 0
                    // with 0, so that PLP 0 is not mistaken for a request.
                    if (plp_id != -1)
                        Si2183_L1_DVBT2_PLP_SELECT(p_device, demod, UCHAR(plp_id), 1);
                    else
                        Si2183_L1_DVBT2_PLP_SELECT(p_device, demod, 0, 0);
                    prop->dd_mode.modulation = UCHAR(Si2183_AUTO_T_T2);
                    prop->dd_mode.auto_detect = 1;
                    prop->dvbt2_lock_mode.T2_lock_mode = T2_lock_mode;
                    Si2183_L1_SetProperty2(p_device, demod, Si2183_DVBT2_LOCK_MODE_PROP);
                    DbgPrint("T2_lock_mode %d\n", ULONG(T2_lock_mode));
                } else if (standard == Si2183_DVBT) {
                    prop->dvbt_hierarchy.stream = UCHAR(stream);
                    Si2183_L1_SetProperty2(p_device, demod, Si2183_DVBT_HIERARCHY_PROP);
                } else {
                    if (plp_id != -1)
                        Si2183_L1_DVBT2_PLP_SELECT(p_device, demod, UCHAR(plp_id), 1);
                    else
                        Si2183_L1_DVBT2_PLP_SELECT(p_device, demod, 0, 0);
                    prop->dvbt2_lock_mode.T2_lock_mode = T2_lock_mode;
                    Si2183_L1_SetProperty2(p_device, demod, Si2183_DVBT2_LOCK_MODE_PROP);
                    DbgPrint("T2_lock_mode %d\n", ULONG(T2_lock_mode));
                }
                // Sent after the branches, so that the word carries the modulation, detection flag
                // and bandwidth they settled on.
                Si2183_L1_SetProperty2(p_device, demod, Si2183_DD_MODE_PROP);
                DbgPrint("bw %d Hz\n", bandwidth_Hz);
                break;
            case Si2183_ISDBT:
                prop->dd_mode.modulation = UCHAR(Si2183_ISDBT);
                // Cleared here because an earlier T/T2 auto detect leaves 1 in the same record.
                prop->dd_mode.auto_detect = 0;
                prop->dd_mode.bw = UCHAR(bandwidth_Hz / 1000000);
                Si2183_L1_SetProperty2(p_device, demod, Si2183_DD_MODE_PROP);
                DbgPrint("bw %d Hz\n", bandwidth_Hz);
                break;
            case Si2183_DVBS:
            case Si2183_DSS:
            case Si2183_DVBS2:
                // DSS shares the DVB-S symbol rate property; DVB-S2 has its own. Both hold
                // thousands, so 27500000 is stored as 27500.
                if (standard == Si2183_DVBS2) {
                    prop->dvbs2_symbol_rate.rate = ULONG(symbol_rate_bps / 1000);
                    Si2183_L1_SetProperty2(p_device, demod, Si2183_DVBS2_SYMBOL_RATE_PROP);
                    // Stream selection is sent only when the context says that the patch is
                    // loaded.
                    if (demod->patch_loaded) {
                        if (plp_id != -1)
                            Si2183_L1_DVBS2_STREAM_SELECT(p_device, demod, UCHAR(plp_id), 1);
                        else
                            Si2183_L1_DVBS2_STREAM_SELECT(p_device, demod, 0, 0);
                    }
                } else {
                    prop->dvbs_symbol_rate.rate = ULONG(symbol_rate_bps / 1000);
                    Si2183_L1_SetProperty2(p_device, demod, Si2183_DVBS_SYMBOL_RATE_PROP);
                }
                DbgPrint("sr %d bps\n", symbol_rate_bps);
                break;
            case Si2183_DVBC2:
                // The slice id decides, not the PLP id. A caller that names a slice has to name
                // the PLP as well, because plp_id is then narrowed as it stands and -1 would go
                // out as 255.
                if (data_slice_id != -1)
                    Si2183_L1_DVBC2_DS_PLP_SELECT(p_device, demod, UCHAR(plp_id), 1,
                                                  UCHAR(data_slice_id));
                else
                    Si2183_L1_DVBC2_DS_PLP_SELECT(p_device, demod, 0, 0, 0);
                prop->dd_mode.bw = UCHAR(bandwidth_Hz / 1000000);
                Si2183_L1_SetProperty2(p_device, demod, Si2183_DD_MODE_PROP);
                // DVB-C2 is restarted before the tune, since after it the START command takes the
                // place of the restart the other standards get.
                Si2183_L1_DD_RESTART(p_device, demod);
                break;
            default:
                DbgPrint("'%d' standard (%s) is not managed by Si2183_lock_to_carrier\n", standard,
                         Si2183_StandardText(standard));
                return 0;
        }

        if (freq > 0) Si2183_L2_Tune(p_device, front_end, freq);

        // Acquisition starts after the tuner has been moved, so the demodulator works on the new
        // signal.
        if (standard == Si2183_DVBC2)
            Si2183_L1_DVBC2_CTRL(p_device, demod, DVBC2_CTRL_START, ULONG(freq));
        else
            Si2183_L1_DD_RESTART(p_device, demod);
    }

    // Every status command of the wait goes with flag 1, the flag DD_STATUS
    // takes for the OFDM standards; the status reads outside a tune use 0.
    const LONG polls = pollsFor(standard);
    // Starts as the requested standard and changes when a DVB-T request turns out to have locked
    // on T2.
    Si2183Standard found = standard;
    BOOLEAN locked = FALSE;
    // A break inside the switch leaves only the switch, so the cases set done to end the loop. The
    // flag locked then tells success from the other ways out.
    for (LONG poll = 0; poll < polls; ++poll) {
        BOOLEAN done = FALSE;
        switch (standard) {
            case Si2183_DVBT:
            case Si2183_DVBT2:
            case Si2183_ISDBT:
                // A status command that fails ends the attempt at once; it is not retried on the
                // next poll.
                if (Si2183_L1_DD_STATUS(p_device, demod, 1) != SILABS_OK) {
                    DbgPrint("Si2183_lock_to_carrier: Si2183_L1_DD_STATUS error\n");
                    done = TRUE;
                    break;
                }
                if (rsp->dd_status.lock) {
                    const Si2183Standard signal = Si2183Standard(rsp->dd_status.modulation);
                    DbgPrint("Si2183_lock_to_carrier: locked on a %s signal\n",
                             Si2183_StandardText(signal));
                    locked = done = TRUE;
                    // Once the chip reports T2, the tuner's FEF handling is switched on. The tuner
                    // sits behind the demodulator, so the call needs the passthrough open around
                    // it.
                    if (standard != Si2183_ISDBT && signal == Si2183_DVBT2) {
                        Si2183_PassthroughOn(p_device, front_end);
                        Si2168B_L2_TER_FEF(p_device, front_end, 1);
                        Si2183_PassthroughOff(p_device, front_end);
                        found = Si2183_DVBT2;
                    }
                } else if (rsp->dd_status.b2_5) {
                    done = TRUE;  // the demodulator gave up
                }
                break;
            case Si2183_MCNS:
            case Si2183_DVBS:
            case Si2183_DSS:
            case Si2183_DVBS2:
                if (Si2183_L1_DD_STATUS(p_device, demod, 1) != SILABS_OK) {
                    DbgPrint("Si2183_lock_to_carrier: Si2183_L1_DD_STATUS error\n");
                    done = TRUE;
                    break;
                }
                // There is no early refusal for these standards: without a lock or a command error
                // they use up all their polls.
                if (rsp->dd_status.lock) {
                    if (standard == Si2183_MCNS)
                        DbgPrint("%s lock\n",
                                 Si2183_StandardText(Si2183Standard(rsp->dd_status.modulation)));
                    locked = done = TRUE;
                }
                break;
            case Si2183_DVBC:
                if (Si2183_L1_DVBC_STATUS(p_device, demod, 1) != SILABS_OK) {
                    DbgPrint("Si2183_lock_to_carrier: Si2183_L1_DD_STATUS error\n");
                    done = TRUE;
                    break;
                }
                if (rsp->dvbc_status.lock) {
                    DbgPrint("%s lock\n", Si2183_StandardText(Si2183_DVBC));
                    locked = done = TRUE;
                }
                break;
            case Si2183_DVBC2:
                if (Si2183_L1_DVBC2_STATUS(p_device, demod, 1) != SILABS_OK) {
                    DbgPrint("Si2183_lock_to_carrier: Si2183_DVBC2_STATUS error\n");
                    done = TRUE;
                    break;
                }
                // The chip names another frequency to continue on. It replaces freq, so the RESUME
                // command and the later log lines use the new one. The tune must precede RESUME.
                if (rsp->dvbc2_status.b8_0_2 == DVBC2_RETUNE) {
                    freq = LONG(rsp->dvbc2_status.w12_15);
                    Si2183_L2_Tune(p_device, front_end, freq);
                    if (Si2183_L1_DVBC2_CTRL(p_device, demod, DVBC2_CTRL_RESUME, ULONG(freq)) !=
                        SILABS_OK) {
                        DbgPrint(
                            "Si2183_lock_to_carrier: Si2183_L1_DVBC2_CTRL error "
                            "(dvbc2_ctrl/RESUME)\n");
                        done = TRUE;
                        break;
                    }
                    // This wait is added to the usual 10 ms but the round still counts as one
                    // poll. Three retunes therefore lengthen the attempt by 600 ms.
                    SiLabs_WaitMs(200);
                } else if (rsp->dvbc2_status.lock) {
                    DbgPrint("%s lock on DS_ID %3d, PLP_ID %3d at %d Hz, bw %d MHz\n",
                             Si2183_StandardText(Si2183Standard(rsp->dd_status.modulation)),
                             ULONG(rsp->dvbc2_status.b10), ULONG(rsp->dvbc2_status.b11), freq,
                             bandwidth_Hz / 1000000);
                    locked = done = TRUE;
                }
                break;
            // Reached only with a negative frequency, because the setup switch above has already
            // returned 0 for such a standard otherwise.
            default:
                done = TRUE;  // no status command for it
                break;
        }
        // Tested before the wait, so a finished attempt returns without another 10 ms.
        if (done) break;
        SiLabs_WaitMs(10);
    }

    if (locked) {
        // The result of this read is not looked at, so it cannot turn a lock into a failure.
        Si2183_L1_DD_BER(p_device, demod, 1);
        DbgPrint("Si2183_lock_to_carrier at %10d (%s) SUCCESS", freq, Si2183_StandardText(found));
    } else {
        DbgPrint("Si2183_lock_to_carrier at %10d (%s) failed", freq, Si2183_StandardText(found));
    }
    // Stored after a failure too, so this field tells which standard was tried last and not that
    // it is locked.
    demod->standard = Si2183_to_SiLabs_Standard(found);
    return locked ? 1 : 0;
}

// Takes modulation and bandwidth from the dd_mode record, not from arguments, so both must be set
// before the call. The returned value is the frequency passed in and no sign of success.
LONG CSiLabs::Si2183_L2_Tune(Device* p_device, Si2183FrontEnd* front_end, LONG freq) {
    DbgPrint("Si2183_L2_Tune at %d\n", freq);
    // Stays open for all tuner access below and is closed on the single way out. A return added in
    // between would leave the bus forwarded.
    Si2183_PassthroughOn(p_device, front_end);
    Si2183Context* demod = front_end->demod;
    const Si2183_DD_MODE& mode = demod->prop->dd_mode;
    if (demod->media == SILABS_MEDIA_TERRESTRIAL) {
        Si2157Context* tuner = front_end->tuner_ter;
        // FEF handling is off during the tune and comes back on afterwards if the signal may be
        // T2.
        Si2168B_L2_TER_FEF(p_device, front_end, 0);

        UCHAR modulation = 2;
        UCHAR bandwidth = 8;
        if (mode.modulation == Si2183_DVBC) {
            modulation = 3;
        } else {
            // Converts dd_mode.bw to the tuner's own codes. The 1.7 MHz case arrives as 2 and
            // leaves as 9, and 5 MHz shares the 6 MHz setting. An unknown value is logged and the
            // tune goes on with 8.
            switch (mode.bw) {
                case 2:
                    bandwidth = 9;
                    break;
                case 5:
                case 6:
                    bandwidth = 6;
                    break;
                case 7:
                    bandwidth = 7;
                    break;
                case 8:
                    bandwidth = 8;
                    break;
                default:
                    DbgPrint("Si2183_L2_Tune: Invalid dd_mode.bw (%d)\n", ULONG(mode.bw));
                    break;
            }
        }

        const BOOLEAN t2Possible = mode.modulation == Si2183_DVBT2 ||
                                   (mode.modulation == Si2183_AUTO_T_T2 && mode.auto_detect == 1);
        // The width is tested first, so a 1.7 MHz T2 signal gets 0 here and not 1. A standard that
        // matches none of these tests leaves the tuner property as the previous tune set it.
        if (mode.bw == 2) {
            tuner->prop->p0710.b2 = 0;
            Si2157_L1_SetProperty2(p_device, tuner, Si2157_DTV_0710_PROP);
        } else if (mode.modulation == Si2183_DVBT || t2Possible) {
            tuner->prop->p0710.b2 = 1;
            Si2157_L1_SetProperty2(p_device, tuner, Si2157_DTV_0710_PROP);
        }
        if (mode.modulation == Si2183_DVBC2) {
            tuner->prop->p0710.b2 = 0;
            Si2157_L1_SetProperty2(p_device, tuner, Si2157_DTV_0710_PROP);
        }

        Si2157_TuneDTV(p_device, tuner, ULONG(freq), bandwidth, modulation, 0);
        if (t2Possible) Si2168B_L2_TER_FEF(p_device, front_end, 1);
    }
    if (demod->media == SILABS_MEDIA_SATELLITE)
        L1_RF_AV2018_Tune(p_device, front_end->tuner_sat, freq);
    Si2183_PassthroughOff(p_device, front_end);
    return freq;
}
