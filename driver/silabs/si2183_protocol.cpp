// The Si2183's command protocol: the response poll, the status byte, the
// field extractors, the code conversions and texts, and the dispatcher.
#include "silabs.h"

// Status byte bits.
constexpr UCHAR Si2183_STATUS_CTS = 0x80;
// Looked at only after CTS is set: 0x80 is a finished command, 0xC0 a finished command that
// failed, and 0x40 alone just keeps the poll going.
constexpr UCHAR Si2183_STATUS_ERR = 0x40;

// Reads the response again and again until its first byte shows CTS, then lets Si2183_DecodeStatus
// turn that byte into the result. nbBytes must be at least 1, because buffer[0] is tested after
// each read, and buffer must hold nbBytes. On SILABS_ERR_POLLING_RESPONSE and
// SILABS_ERR_CTS_TIMEOUT the decoder is not reached, so api->status still describes an earlier
// response.
SiLabsError CSiLabs::Si2183_pollForResponse(Device* p_device, Si2183Context* api, ULONG nbBytes,
                                            PUCHAR buffer) {
    // The limit counts reads, not time, and the loop itself does not wait between them. How long a
    // timeout takes therefore depends on how long one L0_ReadResponse takes.
    for (ULONG i = 0; i < Si2183_POLL_READS; ++i) {
        // Both sides are compared as LONG so that a negative result counts as a short read. As
        // ULONG, -1 would become 0xFFFFFFFF and pass for a full one. A short read ends the poll at
        // once, with no second try.
        if (L0_ReadResponse(p_device, api->i2c, LONG(nbBytes), buffer) < LONG(nbBytes)) {
            DbgPrint("Si2183_pollForResponse ERROR reading byte 0!\n");
            return SILABS_ERR_POLLING_RESPONSE;
        }
        // Until CTS is set the bytes just read are not used. The next round reads the full
        // response over them, so the buffer the caller gets comes from the same read as the status
        // byte.
        if (!(buffer[0] & Si2183_STATUS_CTS)) continue;
        if (buffer[0] & Si2183_STATUS_ERR) {
            // What the chip says about the error; the response stays as read.
            UCHAR debug[7];
            // Cleared first because the result of the next read is not checked: bytes it does not
            // fill are then logged as zero instead of leftover stack contents.
            RtlZeroMemory(debug, sizeof(debug));
            // A separate buffer is used so that buffer[0], decoded below, is still the polled
            // status. These bytes go to the log and do not change the return value.
            L0_ReadResponse(p_device, api->i2c, sizeof(debug), debug);
            DbgPrint("Si2183 debug bytes 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x\n",
                     debug[0], debug[1], debug[2], debug[3], debug[4], debug[5], debug[6]);
        }
        // Taken for success and for a chip error alike: 0x80 gives SILABS_OK, 0xC0 gives
        // SILABS_ERR_STATUS_ERR.
        return Si2183_DecodeStatus(api, buffer[0]);
    }
    // Reached when the bus reads were all complete but none of them showed CTS, which keeps a busy
    // chip apart from a bus failure.
    DbgPrint("Si2183_pollForResponse ERROR CTS Timeout!\n");
    return SILABS_ERR_CTS_TIMEOUT;
}

// Splits the status byte into fields of 0 or 1 and derives the result from ERR alone. With 0x81,
// bit0 and CTS become 1, ERR stays 0 and the result is SILABS_OK. CTS does not affect the result,
// so 0x00 also gives SILABS_OK; the caller has to test CTS beforehand, as the poll does. Bits 2 to
// 5 are dropped.
SiLabsError CSiLabs::Si2183_DecodeStatus(Si2183Context* api, UCHAR status) {
    api->status->bit0 = status & 0x01;
    api->status->bit1 = (status >> 1) & 0x01;
    // Shifts 6 and 7 must stay in step with the masks 0x40 and 0x80 that the poll tests.
    api->status->ERR = (status >> 6) & 0x01;
    api->status->CTS = (status >> 7) & 0x01;
    return api->status->ERR ? SILABS_ERR_STATUS_ERR : SILABS_OK;
}

// Takes a field out of one byte. The mask is applied after the shift, so it is given
// right-aligned: for bits 3 to 4 use shift 3 and mask 3, and 0x58 becomes 0x0B, then 3.
ULONG CSiLabs::SiLabs_Bits8(const UCHAR* p, ULONG shift, ULONG mask) {
    return (ULONG(p[0]) >> shift) & mask;
}

// Takes a field out of two bytes, low byte first: 0x34 0x12 form 0x1234, and shift 4 with mask
// 0xFF gives 0x23. Both bytes are read whatever the mask keeps, so p[1] must lie within the
// response.
ULONG CSiLabs::SiLabs_Bits16(const UCHAR* p, ULONG shift, ULONG mask) {
    // Building the word byte by byte keeps the result independent of the alignment of p and of the
    // host's byte order.
    const ULONG word = ULONG(p[0]) | ULONG(p[1]) << 8;
    return (word >> shift) & mask;
}

// Takes a field out of four bytes, low byte first: 0x78 0x56 0x34 0x12 form 0x12345678. It reads
// p[0] to p[3] even for a narrow mask, and shift must be below 32.
ULONG CSiLabs::SiLabs_Bits32(const UCHAR* p, ULONG shift, ULONG mask) {
    // Each byte is widened before its shift. Without the cast p[3] would be promoted to int, and a
    // value of 0x80 or more would be shifted into the sign bit.
    const ULONG word = ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24;
    return (word >> shift) & mask;
}

// ---------------------------------------------------------------- code conversions

namespace {

// One row of a conversion table. The members are signed so that -1 can stand for a code with no
// counterpart on the chip.
struct CodePair {
    LONG api;
    LONG chip;
};

// Searched in both directions: by api through toChip and by chip in Si2183_to_SiLabs_Standard. The
// first match wins, so a code must not be repeated in either column. SILABS_SLEEP has a text but
// no row, and so converts to -1.
constexpr CodePair STANDARDS[] = {
    {SILABS_DVB_T, Si2183_DVBT},   {SILABS_DVB_C, Si2183_DVBC},    {SILABS_DVB_S, Si2183_DVBS},
    {SILABS_DVB_S2, Si2183_DVBS2}, {SILABS_ANALOG, Si2183_ANALOG}, {SILABS_DVB_T2, Si2183_DVBT2},
    {SILABS_DSS, Si2183_DSS},      {SILABS_MCNS, Si2183_MCNS},     {SILABS_DVB_C2, Si2183_DVBC2},
    {SILABS_ISDB_T, Si2183_ISDBT},
};

// The left column uses the numbering of SiLabs_ConstelText, so {5, 3} is QPSK and {100, 0} is
// QAMAUTO. The rows for 7 and 8 (QAM1024 and QAM4096) hold -1 and give the same answer as a code
// that is not listed, such as 9.
constexpr CodePair CONSTELLATIONS[] = {
    {0, 7},  {1, 8},   {2, 9},   {3, 10},  {4, 11},  {5, 3},   {6, 14},  {7, -1},
    {8, -1}, {10, 23}, {11, 20}, {12, 24}, {13, 21}, {14, 26}, {15, 25}, {100, 0},
};

// Taking the array by reference lets the compiler deduce its length, so a row can be added to
// either table without changing a count.
template <ULONG N>
LONG toChip(const CodePair (&pairs)[N], LONG api) {
    // A plain search from the top; the tables need not be sorted, and the constellation column on
    // the chip side is not.
    for (const CodePair& p : pairs)
        if (p.api == api) return p.chip;
    // The same value that the -1 rows return, so a caller cannot tell an unlisted code from one
    // marked as having no counterpart.
    return -1;
}

}  // namespace

// Converts the driver's standard to the chip's code. The two ways to fail give their own values: a
// front end with another chip yields Si2183_STANDARD_NONE, while a standard missing from the table
// yields -1 cast to the type.
Si2183Standard CSiLabs::SiLabs_to_Si2183_Standard(SiLabsFrontEnd* front_end,
                                                  SiLabsStandard standard) {
    if (front_end->chip != SILABS_CHIP_SI2183) return Si2183_STANDARD_NONE;
    return Si2183Standard(toChip(STANDARDS, standard));
}

// Returns -1 for another chip, an unlisted code or a constellation without a chip code. Failure
// has to be tested as negative, not as zero, because 0 is the valid answer for QAMAUTO (100).
LONG CSiLabs::SiLabs_to_Si2183_Constel(SiLabsFrontEnd* front_end, LONG constel) {
    if (front_end->chip != SILABS_CHIP_SI2183) return -1;
    return toChip(CONSTELLATIONS, constel);
}

// The numbers are the same on both sides, 0 for HP and 1 for LP, so this only checks the range. As
// 0 is a valid stream, failure is shown by -1.
LONG CSiLabs::SiLabs_to_Si2183_Stream(SiLabsFrontEnd* front_end, LONG stream) {
    if (front_end->chip != SILABS_CHIP_SI2183) return -1;
    // The condition groups as (stream == 0 || stream == 1), because ?: binds more loosely than ||.
    return stream == 0 || stream == 1 ? stream : -1;
}

// The reverse of SiLabs_to_Si2183_Standard, for codes that came from the chip. It takes no front
// end, so the caller must already know that the code is a Si2183 one. The analog test has to
// precede the search, since the table does contain an analog row.
SiLabsStandard CSiLabs::Si2183_to_SiLabs_Standard(Si2183Standard standard) {
    // Analog has a chip code but the chip never reports it as found.
    if (standard == Si2183_ANALOG) return -1;
    // Searches the right-hand column; Si2183_DVBT2, for example, gives SILABS_DVB_T2.
    for (const CodePair& p : STANDARDS)
        if (p.chip == standard) return p.api;
    return -1;
}

// Tells which side of the demodulator a standard belongs to. Cable standards are grouped with
// terrestrial ones. A code not listed in the first switch, analog included, is decided by the
// stored dd_mode.auto_detect property, so that property must be up to date before the call.
LONG CSiLabs::Si2183_StandardMedia(Si2183Context* api, Si2183Standard standard) {
    switch (standard) {
        case Si2183_MCNS:
        case Si2183_DVBT:
        case Si2183_DVBC:
        case Si2183_ISDBT:
        case Si2183_DVBT2:
        case Si2183_DVBC2:
            return SILABS_MEDIA_TERRESTRIAL;
        case Si2183_DVBS:
        case Si2183_DVBS2:
        case Si2183_DSS:
            return SILABS_MEDIA_SATELLITE;
        // Leaves the first switch without an answer and goes on to the auto_detect test.
        default:
            break;
    }
    // Automatic detection: the chip's own choice of media.
    switch (api->prop->dd_mode.auto_detect) {
        // For example, an unlisted standard with auto_detect 1 gives terrestrial, and with 2 or 3
        // satellite.
        case 1:
            return SILABS_MEDIA_TERRESTRIAL;
        case 2:
        case 3:
            return SILABS_MEDIA_SATELLITE;
        // Any other setting, 0 included, names no media.
        default:
            return SILABS_MEDIA_NONE;
    }
}

// ---------------------------------------------------------------- texts

const char* CSiLabs::Si2183_StandardText(Si2183Standard standard) {
    // These are chip codes, not the driver's own; those go to SiLabs_StandardText. Analog has no
    // case here and reads "UNKNOWN", whereas the other function names it.
    switch (standard) {
        case Si2183_MCNS:
            return "MCNS";
        case Si2183_DVBT:
            return "DVB-T";
        case Si2183_DVBC:
            return "DVB-C";
        case Si2183_ISDBT:
            return "ISDB-T";
        case Si2183_DVBT2:
            return "DVB-T2";
        case Si2183_DVBS:
            return "DVB-S";
        case Si2183_DVBS2:
            return "DVB-S2";
        case Si2183_DSS:
            return "DSS";
        case Si2183_DVBC2:
            return "DVB-C2";
        default:
            return "UNKNOWN";
    }
}

// Names the driver's own codes. The result is a string literal, so it must be neither changed nor
// freed. The -1 from a failed Si2183_to_SiLabs_Standard comes out as "UNKNOWN".
const char* CSiLabs::SiLabs_StandardText(SiLabsStandard standard) {
    switch (standard) {
        case SILABS_DVB_T:
            return "DVB-T";
        case SILABS_DVB_C:
            return "DVB-C";
        case SILABS_DVB_S:
            return "DVB-S";
        case SILABS_DVB_S2:
            return "DVB-S2";
        case SILABS_ANALOG:
            return "ANALOG";
        case SILABS_DVB_T2:
            return "DVB-T2";
        case SILABS_DSS:
            return "DSS";
        case SILABS_MCNS:
            return "MCNS";
        case SILABS_DVB_C2:
            return "DVB-C2";
        case SILABS_ISDB_T:
            return "ISDB-T";
        case SILABS_SLEEP:
            return "SLEEP";
        default:
            return "UNKNOWN";
    }
}

// Expects the driver's numbering, the left column of CONSTELLATIONS. A chip code passed by mistake
// still gets a plausible but wrong name: 3 is the chip's QPSK but reads "QAM128" here.
const char* CSiLabs::SiLabs_ConstelText(LONG constel) {
    switch (constel) {
        case 0:
            return "QAM16";
        case 1:
            return "QAM32";
        case 2:
            return "QAM64";
        case 3:
            return "QAM128";
        case 4:
            return "QAM256";
        case 5:
            return "QPSK";
        case 6:
            return "8PSK";
        case 7:
            return "QAM1024";
        case 8:
            return "QAM4096";
        case 10:
            return "8APSK";
        case 11:
            return "16APSK";
        case 12:
            return "16APSK_L";
        case 13:
            return "32APSK_1";
        case 14:
            return "32APSK_2";
        case 15:
            return "32APSK_L";
        // Stands apart from the consecutive codes and maps to 0 on the chip.
        case 100:
            return "QAMAUTO";
        default:
            return "UNKNOWN";
    }
}

// Names the same two values that SiLabs_to_Si2183_Stream accepts.
const char* CSiLabs::SiLabs_StreamText(LONG stream) {
    switch (stream) {
        case 0:
            return "HP";
        case 1:
            return "LP";
        default:
            return "UNKNOWN";
    }
}

const char* CSiLabs::SiLabs_BandText(LONG band) {
    switch (band) {
        case 0:
            // The trailing space is part of the text and brings it to the four characters of
            // "High"; a string comparison has to include it.
            return "Low ";
        case 1:
            return "High";
        case 2:
            return "Unchanged";
        default:
            return "UNKNOWN";
    }
}

const char* CSiLabs::Si2183_ErrorText(LONG error_code) {
    // The full LONG is compared here, so 0x104 is unknown; Si2157_ErrorText would reduce the same
    // value to 4.
    switch (error_code) {
        case 0:
            return "No Si2183 error";
        case 1:
            return "Si2183 parameter(s) out of range";
        case 2:
            return "Error while allocating Si2183 context";
        case 3:
            return "Error while sending Si2183 command";
        case 4:
            return "Si2183 CTS timeout";
        case 5:
            return "Si2183 Error (status 'err' bit 1)";
        case 6:
            return "Si2183 Error while polling CTS";
        case 7:
            return "Si2183 Error while polling response";
        case 8:
            return "Si2183 Error while loading firmware";
        case 9:
            return "Si2183 Error while loading bootblock";
        case 10:
            return "Si2183 Error while starting firmware";
        case 11:
            return "Si2183 Error during software reset";
        case 12:
            return "Si2183 Error Incompatible part";
        case 0xF0:
            return "Si2183 Error unknown command";
        case 0xF1:
            return "Si2183 Error unknown property";
        default:
            return "Unknown Si2183 error code";
    }
}

const char* CSiLabs::Si2157_ErrorText(LONG error_code) {
    // Only the low byte chooses the text, so bits above it do not matter: 0x10D is read as 13, the
    // TUNINT timeout.
    switch (UCHAR(error_code)) {
        case 0:
            return "No Si2157 error";
        case 1:
            return "Si2157 parameter(s) out of range";
        case 2:
            return "Error while allocating Si2157 context";
        case 3:
            return "Error while sending Si2157 command";
        case 4:
            return "Si2157 CTS timeout";
        case 5:
            return "Si2157 Error (status 'err' bit 1)";
        case 6:
            return "Si2157 Error while polling CTS";
        case 7:
            return "Si2157 Error while polling response";
        case 8:
            return "Si2157 Error while loading firmware";
        case 9:
            return "Si2157 Error while loading bootblock";
        case 10:
            return "Si2157 Error while starting firmware";
        case 11:
            return "Si2157 Error during software reset";
        case 12:
            return "Si2157 Error Incompatible part";
        // This code and the next have texts here but none in Si2183_ErrorText.
        case 13:
            return "Si2157 Error TUNINT Timeout";
        case 14:
            return "Si2157 Error xTVINT Timeout";
        case 0xF0:
            return "Si2157 Error unknown command";
        case 0xF1:
            return "Si2157 Error unknown property";
        default:
            return "Unknown Si2157 error code";
    }
}

// ---------------------------------------------------------------- dispatcher

// Sends the command named by its dispatch code with the arguments kept in the
// context's command record. A code that names no command sends nothing and
// says so.
SiLabsError CSiLabs::Si2183_L1_SendCommandCode(Device* p_device, Si2183Context* api, ULONG cmd) {
    // The caller must fill the command's member before the call. Its values are passed on as they
    // stand, with no range check here, and they are not cleared, so sending the same code again
    // repeats the last arguments.
    Si2183_CmdRecord* c = api->cmd;
    switch (cmd) {
        case 0x10018:
            return Si2183_L1_CONFIG_CLKIO(p_device, api, c->config_clkio.arg1, c->config_clkio.arg2,
                                          c->config_clkio.arg3);
        // The named codes share one switch with the literal ones. A new code that equals an
        // existing one is rejected by the compiler as a duplicate case.
        case Si2183_CONFIG_I2C_CODE:
            return Si2183_L1_CONFIG_I2C(p_device, api, c->config_i2c.subcode, c->config_i2c.arg2);
        case 0x10012:
            return Si2183_L1_CONFIG_PINS(p_device, api, c->config_pins.pin0_mode,
                                         c->config_pins.pin0_read, c->config_pins.pin1_mode,
                                         c->config_pins.pin1_read);
        case 0x10082:
            return Si2183_L1_DD_BER(p_device, api, c->dd_ber.flag);
        case 0x10081:
            return Si2183_L1_DD_CBER(p_device, api, c->dd_cber.flag);
        // The braces are needed because a reference is declared inside the case; without them the
        // later labels would jump past its initialisation, which does not compile.
        case 0x1008C: {
            const Si2183_DD_DISEQC_SEND_CMD& d = c->dd_diseqc_send;
            return Si2183_L1_DD_DISEQC_SEND(p_device, api, d.arg1, d.arg2, d.arg3, d.arg4, d.arg5,
                                            d.arg6, d.arg7, d.arg8, d.arg9, d.arg10, d.arg11,
                                            d.arg12);
        }
        case 0x1008D:
            return Si2183_L1_DD_DISEQC_STATUS(p_device, api, c->dd_diseqc_status.arg1);
        case 0x1008A: {
            const Si2183_DD_EXT_AGC_SAT_CMD& a = c->dd_ext_agc_sat;
            return Si2183_L1_DD_EXT_AGC_SAT(p_device, api, a.agc_1_mode, a.agc_1_inv, a.agc_2_mode,
                                            a.agc_2_inv, a.arg5, a.arg6, a.arg7, a.arg8);
        }
        // The record has the same field names as the satellite one above, so pairing the wrong
        // record with a call would still compile.
        case 0x10089: {
            const Si2183_DD_EXT_AGC_TER_CMD& a = c->dd_ext_agc_ter;
            return Si2183_L1_DD_EXT_AGC_TER(p_device, api, a.agc_1_mode, a.agc_1_inv, a.agc_2_mode,
                                            a.agc_2_inv, a.arg5, a.arg6, a.arg7, a.arg8);
        }
        case 0x10086:
            return Si2183_L1_DD_FER(p_device, api, c->dd_fer.flag);
        case 0x1008F:
            return Si2183_L1_DD_GET_REG(p_device, api, c->dd_get_reg.arg1, c->dd_get_reg.arg2,
                                        c->dd_get_reg.arg3);
        case 0x10088: {
            const Si2183_DD_MP_DEFAULTS_CMD& m = c->dd_mp_defaults;
            return Si2183_L1_DD_MP_DEFAULTS(p_device, api, m.mp_a_mode, m.mp_b_mode, m.mp_c_mode,
                                            m.mp_d_mode);
        }
        case 0x10083:
            return Si2183_L1_DD_PER(p_device, api, c->dd_per.flag);
        // Takes no arguments and has no member in the command record, unlike the extended restart
        // that follows.
        case 0x10085:
            return Si2183_L1_DD_RESTART(p_device, api);
        case Si2183_DD_RESTART_EXT_CODE:
            return Si2183_L1_DD_RESTART_EXT(p_device, api, c->dd_restart_ext.arg1,
                                            c->dd_restart_ext.arg2, c->dd_restart_ext.arg3);
        case 0x1008E:
            return Si2183_L1_DD_SET_REG(p_device, api, c->dd_set_reg.arg1, c->dd_set_reg.arg2,
                                        c->dd_set_reg.arg3, c->dd_set_reg.arg4);
        case 0x1008B:
            return Si2183_L1_DD_SSI_SQI(p_device, api, c->dd_ssi_sqi.tuner_rssi);
        case 0x10087:
            return Si2183_L1_DD_STATUS(p_device, api, c->dd_status.flag);
        case 0x10080: {
            const Si2183_DD_TS_PINS_CMD& t = c->dd_ts_pins;
            return Si2183_L1_DD_TS_PINS(p_device, api, t.arg1, t.arg2, t.arg3, t.arg4, t.arg5,
                                        t.arg6, t.arg7, t.arg8);
        }
        case 0x10084:
            return Si2183_L1_DD_UNCOR(p_device, api, c->dd_uncor.flag);
        case 0x100B7:
            return Si2183_L1_DEMOD_INFO(p_device, api);
        case 0x100B9: {
            const Si2183_DOWNLOAD_DATASET_CONTINUE_CMD& d = c->download_dataset_continue;
            return Si2183_L1_DOWNLOAD_DATASET_CONTINUE(p_device, api, d.arg1, d.arg2, d.arg3,
                                                       d.arg4, d.arg5, d.arg6, d.arg7);
        }
        case 0x100B8: {
            const Si2183_DOWNLOAD_DATASET_START_CMD& d = c->download_dataset_start;
            return Si2183_L1_DOWNLOAD_DATASET_START(p_device, api, d.dataset_id, d.dataset_checksum,
                                                    d.data0, d.data1, d.data2, d.data3, d.data4);
        }
        case 0x10092:
            return Si2183_L1_DVBC2_CTRL(p_device, api, c->dvbc2_ctrl.action,
                                        c->dvbc2_ctrl.tuned_rf_freq);
        case 0x10095:
            return Si2183_L1_DVBC2_DS_INFO(p_device, api, c->dvbc2_ds_info.arg1,
                                           c->dvbc2_ds_info.arg2);
        // All three arguments are bytes, so the compiler would not notice if their order changed.
        case 0x10093:
            return Si2183_L1_DVBC2_DS_PLP_SELECT(p_device, api, c->dvbc2_ds_plp_select.plp_id,
                                                 c->dvbc2_ds_plp_select.plp_sel,
                                                 c->dvbc2_ds_plp_select.ds_id);
        case 0x10094:
            return Si2183_L1_DVBC2_PLP_INFO(p_device, api, c->dvbc2_plp_info.arg1,
                                            c->dvbc2_plp_info.arg2, c->dvbc2_plp_info.arg3);
        case 0x10091:
            return Si2183_L1_DVBC2_STATUS(p_device, api, c->dvbc2_status.flag);
        case 0x10096:
            return Si2183_L1_DVBC2_SYS_INFO(p_device, api);
        case 0x10090:
            return Si2183_L1_DVBC_STATUS(p_device, api, c->dvbc_status.flag);
        case 0x10073:
            return Si2183_L1_DVBS2_PLS_INIT(p_device, api, c->dvbs2_pls_init.arg1,
                                            c->dvbs2_pls_init.arg2);
        case 0x10070:
            return Si2183_L1_DVBS2_STATUS(p_device, api, c->dvbs2_status.flag);
        case 0x10072:
            return Si2183_L1_DVBS2_STREAM_INFO(p_device, api, c->dvbs2_stream_info.arg1);
        case 0x10071:
            return Si2183_L1_DVBS2_STREAM_SELECT(p_device, api, c->dvbs2_stream_select.arg1,
                                                 c->dvbs2_stream_select.arg2);
        case 0x10060:
            return Si2183_L1_DVBS_STATUS(p_device, api, c->dvbs_status.flag);
        case 0x10051:
            return Si2183_L1_DVBT2_FEF(p_device, api, c->dvbt2_fef.tuner_flag,
                                       c->dvbt2_fef.tuner_flag_inv);
        case 0x10053:
            return Si2183_L1_DVBT2_PLP_INFO(p_device, api, c->dvbt2_plp_info.plp_index);
        case 0x10052:
            return Si2183_L1_DVBT2_PLP_SELECT(p_device, api, c->dvbt2_plp_select.plp_id,
                                              c->dvbt2_plp_select.plp_sel);
        case 0x10050:
            return Si2183_L1_DVBT2_STATUS(p_device, api, c->dvbt2_status.flag);
        case 0x10054:
            return Si2183_L1_DVBT2_TX_ID(p_device, api);
        case 0x100A0:
            return Si2183_L1_DVBT_STATUS(p_device, api, c->dvbt_status.flag);
        case 0x100A1:
            return Si2183_L1_DVBT_TPS_EXTRA(p_device, api);
        case 0x10001:
            return Si2183_L1_EXIT_BOOTLOADER(p_device, api, c->exit_bootloader.arg1,
                                             c->exit_bootloader.arg2);
        // The property code has to be in get_property.prop beforehand, for example
        // Si2183_DD_MODE_PROP.
        case 0x10015:
            return Si2183_L1_GET_PROPERTY(p_device, api, c->get_property.arg1,
                                          c->get_property.prop);
        case 0x10011:
            return Si2183_L1_GET_REV(p_device, api);
        case Si2183_I2C_PASSTHROUGH_CODE:
            return Si2183_L1_I2C_PASSTHROUGH(p_device, api, c->i2c_passthrough.subcode,
                                             c->i2c_passthrough.i2c_passthru,
                                             c->i2c_passthrough.reserved);
        case 0x100A5:
            return Si2183_L1_ISDBT_LAYER_INFO(p_device, api, c->isdbt_layer_info.arg1);
        case 0x100A4:
            return Si2183_L1_ISDBT_STATUS(p_device, api, c->isdbt_status.flag);
        case 0x10098:
            return Si2183_L1_MCNS_STATUS(p_device, api, c->mcns_status.flag);
        case 0x10002:
            return Si2183_L1_PART_INFO(p_device, api);
        case 0x10013:
            return Si2183_L1_POWER_DOWN(p_device, api);
        // The reserved arguments are not in numeric order (2, 4, 1, then 5). The call follows the
        // order of the record's declaration; since all eleven are bytes, a swap would go
        // unnoticed.
        case Si2183_POWER_UP_CODE: {
            const Si2183_POWER_UP_CMD& p = c->power_up;
            return Si2183_L1_POWER_UP(p_device, api, p.subcode, p.reset, p.reserved2, p.reserved4,
                                      p.reserved1, p.addr_mode, p.reserved5, p.func, p.clock_freq,
                                      p.ctsien, p.wake_up);
        }
        case 0x10017:
            return Si2183_L1_RSSI_ADC(p_device, api, c->rssi_adc.arg1);
        case 0x10031:
            return Si2183_L1_SCAN_CTRL(p_device, api, c->scan_ctrl.arg1, c->scan_ctrl.arg2);
        case 0x10030:
            return Si2183_L1_SCAN_STATUS(p_device, api, c->scan_status.flag);
        // prop and data are both 16 bits wide and adjacent, so exchanging them would compile and
        // address the wrong property.
        case 0x10014:
            return Si2183_L1_SET_PROPERTY(p_device, api, c->set_property.reserved,
                                          c->set_property.prop, c->set_property.data);
        case Si2183_START_CLK_CODE: {
            const Si2183_START_CLK_CMD& s = c->start_clk;
            return Si2183_L1_START_CLK(p_device, api, s.subcode, s.reserved1, s.tune_cap,
                                       s.reserved2, s.clk_mode, s.reserved3, s.reserved4,
                                       s.start_clk);
        }
        // No command function runs here, so api->status still holds the previous command's flags;
        // the return value is what tells the caller.
        default:
            return SILABS_ERR_UNKNOWN_COMMAND;
    }
}
