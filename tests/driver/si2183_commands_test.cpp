// The demodulator's command set: the frame each command puts on the bus, the
// response length it reads and the fields it unpacks, written out from the
// chip's command layouts; the range checks, the commands with steps of their
// own, and the dispatcher.
#include "si2183_support.h"

using namespace si2183test;

namespace {

// The response every command gets in the table below: the status byte, then
// as many of these bytes as the command's response has.
const Bytes kResponse = {0x80, 0xAA, 0x24, 0x5A, 0x34, 0x12, 0x78, 0x56,
                         0xC5, 0x9B, 0x6D, 0xF3, 0xA5, 0x11, 0x22, 0x33};

// The status is kept as a pointer so that a test can check which object a reply refers to, not
// just its contents. The values are widened to 32 bits, which lets fields of one bit and of four
// bytes be compared in a single vector.
struct Got {
    Si2183Status* status;
    std::vector<uint32_t> values;
};
using Call = SiLabsError (*)(CSiLabs&, Device*, Si2183Context*);
using Fields = Got (*)(Si2183_RspRecord&);

// The lambda captures nothing, so it converts to the plain function pointer Call. The expression
// is pasted in as written: it must be a CSiLabs member call and use the names d and c for the
// device and the context. Its other arguments are thereby fixed in the row.
#define CALL(expr) [](CSiLabs& s, Device* d, Si2183Context* c) { return s.expr; }
// x is a reference to the reply record named by member, so the fields are read after the call has
// unpacked them. The fields are variadic because their list contains commas. Their order has to
// match the row's expected values, and one-bit flags come first where the flag test below uses the
// row.
#define FIELDS(member, ...)                  \
    [](Si2183_RspRecord& r) {                \
        auto& x = r.member;                  \
        return Got{x.STATUS, {__VA_ARGS__}}; \
    }
// For commands whose reply is the status byte alone, or that read nothing. The value list is
// empty, so such a row expects {}, and what remains to be checked is the STATUS pointer.
#define STATUS_ONLY(member) [](Si2183_RspRecord& r) { return Got{r.member.STATUS, {}}; }

// One command call with fixed arguments and everything it should cause. In the DVBC2_CTRL row,
// 474000000 is 0x1C40AA80 and goes out low byte first as 80 AA 40 1C. On the way back,
// DEMOD_INFO's w2_3 takes reply bytes 24 5A and becomes 0x5A24.
struct Row {
    // Labels the failure trace, and is also the key by which the flag test finds its row, so
    // renaming a row can break that test.
    const char* name;
    Call call;
    Bytes frame;
    // The count includes the status byte: CONFIG_CLKIO reads 4 bytes, 80 AA 24 5A. Its b1_0_1 is
    // the low two bits of 0xAA, which is 2.
    size_t response;  // bytes read; 0: written only
    Fields fields;
    // Listed in the order of the FIELDS arguments. A row may name just a few fields of its reply,
    // as the rows for single arguments do; the fields left out are not compared.
    std::vector<uint32_t> expected;
};

// clang-format off
const Row kRows[] = {
    {"CONFIG_CLKIO", CALL(Si2183_L1_CONFIG_CLKIO(d, c, 3, 2, 9)), {0x18, 0x9B}, 4,
     FIELDS(config_clkio, x.b1_0_1, x.b2, x.b3), {2, 0x24, 0x5A}},
    {"CONFIG_I2C", CALL(Si2183_L1_CONFIG_I2C(d, c, 13, 2)), {0xC0, 0x0D, 0x02}, 0,
     STATUS_ONLY(config_i2c), {}},
    {"CONFIG_PINS", CALL(Si2183_L1_CONFIG_PINS(d, c, 8, 0, 4, 1)), {0x12, 0x08, 0x84}, 3,
     FIELDS(config_pins, x.b1_0_6, x.b1_7, x.b2_0_6, x.b2_7), {0x2A, 1, 0x24, 0}},
    {"DD_BER", CALL(Si2183_L1_DD_BER(d, c, 1)), {0x82, 0x01}, 3,
     FIELDS(dd_ber, x.b1_0_3, x.ber), {0xA, 0x24}},
    {"DD_CBER", CALL(Si2183_L1_DD_CBER(d, c, 1)), {0x81, 0x01}, 3,
     FIELDS(dd_cber, x.b1_0_3, x.b2), {0xA, 0x24}},
    {"DD_DISEQC_SEND",
     CALL(Si2183_L1_DD_DISEQC_SEND(d, c, 1, 0, 1, 0, 1, 5, 0xE0, 0x10, 0x38, 0xF0, 0x11, 0x22)),
     {0x8C, 0xB5, 0xE0, 0x10, 0x38, 0xF0, 0x11, 0x22}, 1, STATUS_ONLY(dd_diseqc_send), {}},
    {"DD_DISEQC_STATUS", CALL(Si2183_L1_DD_DISEQC_STATUS(d, c, 2)), {0x8D, 0x02}, 5,
     FIELDS(dd_diseqc_status, x.b1_0, x.b1_1_2, x.b1_3_4, x.b1_5, x.b1_6, x.b1_7, x.b2, x.b3, x.b4),
     {0, 1, 1, 1, 0, 1, 0x24, 0x5A, 0x34}},
    {"DD_EXT_AGC_SAT", CALL(Si2183_L1_DD_EXT_AGC_SAT(d, c, 2, 1, 3, 0, 9, 18, 0x40, 0x81)),
     {0x8A, 0x3A, 0x09, 0x12, 0x40, 0x81}, 3, FIELDS(dd_ext_agc_sat, x.b1, x.b2), {0xAA, 0x24}},
    {"DD_EXT_AGC_TER", CALL(Si2183_L1_DD_EXT_AGC_TER(d, c, 1, 0, 4, 0, 6, 18, 0, 0)),
     {0x89, 0x41, 0x06, 0x12, 0x00, 0x00}, 3, FIELDS(dd_ext_agc_ter, x.b1, x.b2), {0xAA, 0x24}},
    {"DD_FER", CALL(Si2183_L1_DD_FER(d, c, 1)), {0x86, 0x01}, 3,
     FIELDS(dd_fer, x.b1_0_3, x.b2), {0xA, 0x24}},
    {"DD_GET_REG", CALL(Si2183_L1_DD_GET_REG(d, c, 0x12, 0x34, 0x56)), {0x8F, 0x12, 0x34, 0x56}, 5,
     FIELDS(dd_get_reg, x.b1, x.b2, x.b3, x.b4), {0xAA, 0x24, 0x5A, 0x34}},
    {"DD_MP_DEFAULTS", CALL(Si2183_L1_DD_MP_DEFAULTS(d, c, 1, 1, 1, 1)),
     {0x88, 0x01, 0x01, 0x01, 0x01}, 5,
     FIELDS(dd_mp_defaults, x.b1_0_6, x.b2_0_6, x.b3_0_6, x.b4_0_6), {0x2A, 0x24, 0x5A, 0x34}},
    {"DD_PER", CALL(Si2183_L1_DD_PER(d, c, 1)), {0x83, 0x01}, 3,
     FIELDS(dd_per, x.b1_0_3, x.b2), {0xA, 0x24}},
    {"DD_RESTART", CALL(Si2183_L1_DD_RESTART(d, c)), {0x85}, 1, STATUS_ONLY(dd_restart), {}},
    {"DD_RESTART_EXT", CALL(Si2183_L1_DD_RESTART_EXT(d, c, 1, 1, 474000000)),
     {0x85, 0x03, 0x00, 0x00, 0x80, 0xAA, 0x40, 0x1C}, 1, STATUS_ONLY(dd_restart_ext), {}},
    {"DD_SET_REG", CALL(Si2183_L1_DD_SET_REG(d, c, 0x12, 0x34, 0x56, 0x89ABCDEF)),
     {0x8E, 0x12, 0x34, 0x56, 0xEF, 0xCD, 0xAB, 0x89}, 1, STATUS_ONLY(dd_set_reg), {}},
    {"DD_SSI_SQI", CALL(Si2183_L1_DD_SSI_SQI(d, c, 200)), {0x8B, 0xC8}, 3,
     FIELDS(dd_ssi_sqi, x.ssi, x.sqi), {0xAA, 0x24}},
    {"DD_STATUS", CALL(Si2183_L1_DD_STATUS(d, c, 1)), {0x87, 0x01}, 8,
     FIELDS(dd_status, x.b1_1, x.b1_2, x.b1_3, x.b1_4, x.b1_5, x.b1_6, x.b1_7, x.b2_1, x.lock,
            x.b2_3, x.b2_4, x.b2_5, x.b2_6, x.b2_7, x.modulation, x.w4_5, x.w6_7),
     {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0xA, 0x1234, 0x5678}},
    {"DD_TS_PINS", CALL(Si2183_L1_DD_TS_PINS(d, c, 5, 1, 0, 3, 0, 1, 2, 0x01020304)),
     {0x80, 0x0D, 0x13, 0x02, 0x04, 0x03, 0x02, 0x01}, 3,
     FIELDS(dd_ts_pins, x.b1_0_2, x.b1_3_5, x.b2_0_2, x.b2_3_5), {2, 5, 4, 4}},
    {"DD_UNCOR", CALL(Si2183_L1_DD_UNCOR(d, c, 1)), {0x84, 0x01}, 3,
     FIELDS(dd_uncor, x.b1, x.b2), {0xAA, 0x24}},
    {"DEMOD_INFO", CALL(Si2183_L1_DEMOD_INFO(d, c)), {0xB7}, 6,
     FIELDS(demod_info, x.b1, x.w2_3, x.w4_5), {0xAA, 0x5A24, 0x1234}},
    {"DOWNLOAD_DATASET_CONTINUE", CALL(Si2183_L1_DOWNLOAD_DATASET_CONTINUE(d, c, 1, 2, 3, 4, 5, 6, 7)),
     {0xB9, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, 1, STATUS_ONLY(download_dataset_continue), {}},
    {"DOWNLOAD_DATASET_START", CALL(Si2183_L1_DOWNLOAD_DATASET_START(d, c, 0, 0x55, 1, 2, 3, 4, 5)),
     {0xB8, 0x00, 0x55, 0x01, 0x02, 0x03, 0x04, 0x05}, 1, STATUS_ONLY(download_dataset_start), {}},
    {"DVBC2_CTRL", CALL(Si2183_L1_DVBC2_CTRL(d, c, 2, 474000000)),
     {0x92, 0x02, 0x00, 0x00, 0x80, 0xAA, 0x40, 0x1C}, 1, STATUS_ONLY(dvbc2_ctrl), {}},
    {"DVBC2_DS_INFO", CALL(Si2183_L1_DVBC2_DS_INFO(d, c, 3, 1)), {0x95, 0x03, 0x01}, 8,
     FIELDS(dvbc2_ds_info, x.b1, x.b2, x.b3, x.w4_7), {0xAA, 0x24, 0x5A, 0x56781234}},
    {"DVBC2_DS_PLP_SELECT", CALL(Si2183_L1_DVBC2_DS_PLP_SELECT(d, c, 1, 1, 2)),
     {0x93, 0x01, 0x01, 0x02}, 1, STATUS_ONLY(dvbc2_ds_plp_select), {}},
    {"DVBC2_PLP_INFO", CALL(Si2183_L1_DVBC2_PLP_INFO(d, c, 4, 1, 5)), {0x94, 0x04, 0x01, 0x05}, 3,
     FIELDS(dvbc2_plp_info, x.b1, x.b2_0_4, x.b2_5_6, x.b2_7), {0xAA, 4, 1, 0}},
    {"DVBC2_STATUS", CALL(Si2183_L1_DVBC2_STATUS(d, c, 1)), {0x91, 0x01}, 16,
     FIELDS(dvbc2_status, x.b1_1, x.b1_2, x.b1_3, x.b1_4, x.b1_5, x.b1_6, x.b1_7, x.b2_1, x.lock,
            x.b2_3, x.b2_4, x.b2_5, x.b2_6, x.b2_7, x.b3, x.w4_5, x.w6_7, x.b8_0_2, x.b8_3_6,
            x.b8_7, x.b9_0_3, x.b9_4_6, x.b10, x.b11, x.w12_15),
     {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0x5A, 0x1234, 0x5678, 5, 8, 1, 0xB, 1, 0x6D, 0xF3,
      0x332211A5}},
    {"DVBC2_SYS_INFO", CALL(Si2183_L1_DVBC2_SYS_INFO(d, c)), {0x96}, 16,
     FIELDS(dvbc2_sys_info, x.b1, x.w2_3, x.w4_7, x.w8_11, x.w12_13, x.b14, x.b15_0_2, x.b15_3_6,
            x.b15_7),
     {0xAA, 0x5A24, 0x56781234, 0xF36D9BC5, 0x11A5, 0x22, 3, 6, 0}},
    {"DVBC_STATUS", CALL(Si2183_L1_DVBC_STATUS(d, c, 1)), {0x90, 0x01}, 9,
     FIELDS(dvbc_status, x.b1_1, x.b1_2, x.b1_3, x.b1_4, x.b1_5, x.b2_1, x.lock, x.b2_3, x.b2_4,
            x.b2_5, x.b3, x.w4_5, x.w6_7, x.b8_0_5, x.b8_6),
     {1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0x5A, 0x1234, 0x5678, 5, 1}},
    {"DVBS2_PLS_INIT", CALL(Si2183_L1_DVBS2_PLS_INIT(d, c, 1, 0x3FFFF)),
     {0x73, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00}, 1, STATUS_ONLY(dvbs2_pls_init), {}},
    {"DVBS2_STATUS", CALL(Si2183_L1_DVBS2_STATUS(d, c, 1)), {0x70, 0x01}, 13,
     FIELDS(dvbs2_status, x.b1_1, x.b1_2, x.b1_3, x.b1_4, x.b2_1, x.lock, x.b2_3, x.b2_4, x.b3,
            x.w4_5, x.w6_7, x.b8_0_5, x.b8_6, x.b8_7, x.b9_0_4, x.b10_0_2, x.b10_3, x.b10_4, x.b11,
            x.b12),
     {1, 0, 1, 0, 0, 1, 0, 0, 0x5A, 0x1234, 0x5678, 5, 1, 1, 0x1B, 5, 1, 0, 0xF3, 0xA5}},
    {"DVBS2_STREAM_INFO", CALL(Si2183_L1_DVBS2_STREAM_INFO(d, c, 7)), {0x72, 0x07}, 4,
     FIELDS(dvbs2_stream_info, x.b1, x.b2_0_5, x.b3_0_4), {0xAA, 0x24, 0x1A}},
    {"DVBS2_STREAM_SELECT", CALL(Si2183_L1_DVBS2_STREAM_SELECT(d, c, 9, 1)), {0x71, 0x09, 0x01}, 1,
     STATUS_ONLY(dvbs2_stream_select), {}},
    {"DVBS_STATUS", CALL(Si2183_L1_DVBS_STATUS(d, c, 1)), {0x60, 0x01}, 10,
     FIELDS(dvbs_status, x.b1_1, x.b1_2, x.b1_3, x.b1_4, x.b2_1, x.lock, x.b2_3, x.b2_4, x.b3,
            x.w4_5, x.w6_7, x.b8_0_5, x.b8_6, x.b9_0_3),
     {1, 0, 1, 0, 0, 1, 0, 0, 0x5A, 0x1234, 0x5678, 5, 1, 0xB}},
    {"DVBT2_FEF", CALL(Si2183_L1_DVBT2_FEF(d, c, 2, 0)), {0x51, 0x02}, 12,
     FIELDS(dvbt2_fef, x.b1_0_3, x.w4_7, x.w8_11), {0xA, 0x56781234, 0xF36D9BC5}},
    {"DVBT2_PLP_INFO", CALL(Si2183_L1_DVBT2_PLP_INFO(d, c, 3)), {0x53, 0x03}, 13,
     FIELDS(dvbt2_plp_info, x.plp_id, x.b2_0_4, x.plp_type, x.b3_0_3, x.b3_4_6, x.b3_7, x.b4_0_3,
            x.b4_4_7, x.b5_0, x.b5_1_3, x.b5_4_7, x.b6_0_2, x.b6_3_4, x.b6_5, x.b6_6_7, x.b7_0,
            x.b7_1_7, x.b8_0, x.b8_1_7, x.b9_0, x.b9_1_7, x.b10_0_5, x.b10_6, x.b10_7, x.b11_0,
            x.b11_1_2, x.b11_3_7, x.b12_0),
     {0xAA, 4, 1, 0xA, 5, 0, 4, 3, 0, 1, 1, 0, 3, 1, 1, 0, 0x2B, 1, 0x62, 1, 0x4D, 0x2D, 1, 0, 1, 1,
      0x1E, 1}},
    {"DVBT2_PLP_SELECT", CALL(Si2183_L1_DVBT2_PLP_SELECT(d, c, 5, 1)), {0x52, 0x05, 0x01}, 1,
     STATUS_ONLY(dvbt2_plp_select), {}},
    {"DVBT2_STATUS", CALL(Si2183_L1_DVBT2_STATUS(d, c, 1)), {0x50, 0x01}, 14,
     FIELDS(dvbt2_status, x.b1_1, x.b1_2, x.b1_3, x.b1_4, x.b1_5, x.pcl, x.lock, x.b2_3, x.b2_4,
            x.b2_5, x.b3, x.w4_5, x.w6_7, x.b8_0_5, x.b8_6, x.b8_7, x.b9_0_3, x.b9_4_6, x.b9_7,
            x.num_plp, x.b11_0_3, x.b11_4, x.b11_5, x.b11_6, x.b11_7, x.b12_0_3, x.b12_4_7,
            x.plp_id),
     {1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0x5A, 0x1234, 0x5678, 5, 1, 1, 0xB, 1, 1, 0x6D, 3, 1, 1, 1, 1,
      5, 0xA, 0x11}},
    {"DVBT2_TX_ID", CALL(Si2183_L1_DVBT2_TX_ID(d, c)), {0x54}, 8,
     FIELDS(dvbt2_tx_id, x.b1, x.w2_3, x.w4_5, x.w6_7), {0xAA, 0x5A24, 0x1234, 0x5678}},
    {"DVBT_STATUS", CALL(Si2183_L1_DVBT_STATUS(d, c, 1)), {0xA0, 0x01}, 13,
     FIELDS(dvbt_status, x.b1_1, x.b1_2, x.b1_3, x.b1_4, x.b1_5, x.b2_1, x.lock, x.b2_3, x.b2_4,
            x.b2_5, x.b3, x.w4_5, x.w6_7, x.b8_0_5, x.b8_6, x.b9_0_3, x.b9_4_7, x.b10_0_3,
            x.b10_4_6, x.b11_0_2, x.b12_0_6),
     {1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0x5A, 0x1234, 0x5678, 5, 1, 0xB, 9, 0xD, 6, 3, 0x25}},
    {"DVBT_TPS_EXTRA", CALL(Si2183_L1_DVBT_TPS_EXTRA(d, c)), {0xA1}, 6,
     FIELDS(dvbt_tps_extra, x.b1_0, x.b1_1, x.b1_2, x.b1_3, x.b1_4, x.w2_3, x.b4_0_3, x.b4_4_7,
            x.b5_0_3, x.b5_4_7),
     {0, 1, 0, 1, 0, 0x5A24, 4, 3, 2, 1}},
    {"EXIT_BOOTLOADER", CALL(Si2183_L1_EXIT_BOOTLOADER(d, c, 0, 1)), {0x01, 0x80}, 1,
     STATUS_ONLY(exit_bootloader), {}},
    {"GET_PROPERTY", CALL(Si2183_L1_GET_PROPERTY(d, c, 0, 0x100A)), {0x15, 0x00, 0x0A, 0x10}, 4,
     FIELDS(get_property, x.b1, x.w2_3), {0xAA, 0x5A24}},
    {"GET_REV", CALL(Si2183_L1_GET_REV(d, c)), {0x11}, 13,
     FIELDS(get_rev, x.b1, x.b2, x.b3, x.w4_5, x.fw_major, x.fw_minor, x.fw_build, x.b9_0_3,
            x.mcm_die, x.b12_7),
     {0xAA, 0x24, 0x5A, 0x1234, 0x78, 0x56, 0xC5, 0xB, 9, 1}},
    {"I2C_PASSTHROUGH", CALL(Si2183_L1_I2C_PASSTHROUGH(d, c, 13, 1, 0)), {0xC0, 0x0D, 0x01}, 0,
     STATUS_ONLY(i2c_passthrough), {}},
    {"ISDBT_LAYER_INFO", CALL(Si2183_L1_ISDBT_LAYER_INFO(d, c, 2)), {0xA5, 0x02}, 3,
     FIELDS(isdbt_layer_info, x.b1_0_3, x.b1_4_6, x.b2_0_2, x.b2_3_6), {0xA, 2, 4, 4}},
    {"ISDBT_STATUS", CALL(Si2183_L1_ISDBT_STATUS(d, c, 1)), {0xA4, 0x01}, 14,
     FIELDS(isdbt_status, x.b1_1, x.b1_2, x.b1_3, x.b1_4, x.b1_5, x.b1_7, x.b2_1, x.lock, x.b2_3,
            x.b2_4, x.b2_5, x.b2_7, x.b3, x.w4_5, x.w6_7, x.b8_0_3, x.b8_4_6, x.b8_7, x.b9_0_3,
            x.b9_4_7, x.b10_0_3, x.b10_4, x.b10_5_6, x.b11_0_3, x.b11_4_6, x.b11_7, x.b12,
            x.b13_0, x.b13_1, x.b13_2),
     {1, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0x5A, 0x1234, 0x5678, 5, 4, 1, 0xB, 9, 0xD, 0, 3, 3, 7, 1,
      0xA5, 1, 0, 0}},
    {"MCNS_STATUS", CALL(Si2183_L1_MCNS_STATUS(d, c, 1)), {0x98, 0x01}, 10,
     FIELDS(mcns_status, x.b1_1, x.b1_2, x.b1_3, x.b1_4, x.b2_1, x.lock, x.b2_3, x.b2_4, x.b3,
            x.w4_5, x.w6_7, x.b8_0_5, x.b8_6, x.b9_0_3),
     {1, 0, 1, 0, 0, 1, 0, 0, 0x5A, 0x1234, 0x5678, 5, 1, 0xB}},
    {"PART_INFO", CALL(Si2183_L1_PART_INFO(d, c)), {0x02}, 14,
     FIELDS(part_info, x.chiprev, x.part, x.pmajor, x.pminor, x.pbuild, x.w6_7, x.w8_11, x.romid,
            x.b13_7),
     {0xA, 0x24, 0x5A, 0x34, 0x12, 0x5678, 0xF36D9BC5, 0xA5, 0}},
    {"POWER_DOWN", CALL(Si2183_L1_POWER_DOWN(d, c)), {0x13}, 0, STATUS_ONLY(power_down), {}},
    {"POWER_UP", CALL(Si2183_L1_POWER_UP(d, c, 6, 1, 15, 0, 0, 0, 1, 0, 2, 0, 1)),
     {0xC0, 0x06, 0x01, 0x0F, 0x00, 0x20, 0x20, 0x01}, 1, STATUS_ONLY(power_up), {}},
    {"RSSI_ADC", CALL(Si2183_L1_RSSI_ADC(d, c, 1)), {0x17, 0x01}, 2,
     FIELDS(rssi_adc, x.b1), {0xAA}},
    {"SCAN_CTRL", CALL(Si2183_L1_SCAN_CTRL(d, c, 2, 0x00123456)),
     {0x31, 0x02, 0x00, 0x00, 0x56, 0x34, 0x12, 0x00}, 1, STATUS_ONLY(scan_ctrl), {}},
    {"SCAN_STATUS", CALL(Si2183_L1_SCAN_STATUS(d, c, 1)), {0x30, 0x01}, 11,
     FIELDS(scan_status, x.b1_0, x.b1_1, x.b2_0, x.b2_1, x.b3_0_5, x.w4_7, x.w8_9, x.b10_0_3),
     {0, 1, 0, 0, 0x1A, 0x56781234, 0x9BC5, 0xD}},
    {"SET_PROPERTY", CALL(Si2183_L1_SET_PROPERTY(d, c, 0, 0x100A, 0x0028)),
     {0x14, 0x00, 0x0A, 0x10, 0x28, 0x00}, 4, FIELDS(set_property, x.b1, x.w2_3), {0xAA, 0x5A24}},
    {"START_CLK", CALL(Si2183_L1_START_CLK(d, c, 18, 0, 0, 0, 3328, 22, 0, 0)),
     {0xC0, 0x12, 0x00, 0x00, 0x00, 0x0D, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0,
     STATUS_ONLY(start_clk), {}},
    // Arguments that are 0 in the rows above, each set alone.
    {"DVBT2_FEF inversion alone", CALL(Si2183_L1_DVBT2_FEF(d, c, 0, 1)), {0x51, 0x08}, 12,
     FIELDS(dvbt2_fef, x.b1_0_3), {0xA}},
    {"DD_EXT_AGC_TER AGC 2 inversion alone",
     CALL(Si2183_L1_DD_EXT_AGC_TER(d, c, 0, 0, 0, 1, 0, 0, 0, 0)),
     {0x89, 0x80, 0x00, 0x00, 0x00, 0x00}, 3, FIELDS(dd_ext_agc_ter, x.b1), {0xAA}},
    {"DD_EXT_AGC_SAT AGC 2 inversion alone",
     CALL(Si2183_L1_DD_EXT_AGC_SAT(d, c, 0, 0, 0, 1, 0, 0, 0, 0)),
     {0x8A, 0x80, 0x00, 0x00, 0x00, 0x00}, 3, FIELDS(dd_ext_agc_sat, x.b1), {0xAA}},
    {"POWER_UP address mode alone", CALL(Si2183_L1_POWER_UP(d, c, 6, 1, 15, 0, 0, 1, 1, 0, 0, 0, 1)),
     {0xC0, 0x06, 0x01, 0x0F, 0x00, 0x30, 0x00, 0x01}, 1, STATUS_ONLY(power_up), {}},
    {"POWER_UP function alone", CALL(Si2183_L1_POWER_UP(d, c, 6, 1, 15, 0, 0, 0, 1, 1, 0, 0, 1)),
     {0xC0, 0x06, 0x01, 0x0F, 0x00, 0x20, 0x01, 0x01}, 1, STATUS_ONLY(power_up), {}},
    {"POWER_UP CTS interrupt alone", CALL(Si2183_L1_POWER_UP(d, c, 6, 1, 15, 0, 0, 0, 1, 0, 0, 1, 1)),
     {0xC0, 0x06, 0x01, 0x0F, 0x00, 0x20, 0x80, 0x01}, 1, STATUS_ONLY(power_up), {}},
    {"DD_TS_PINS 3rd alone", CALL(Si2183_L1_DD_TS_PINS(d, c, 0, 0, 1, 0, 0, 0, 0, 0)),
     {0x80, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 3, FIELDS(dd_ts_pins, x.b1_0_2), {2}},
    {"DD_TS_PINS 5th alone", CALL(Si2183_L1_DD_TS_PINS(d, c, 0, 0, 0, 0, 1, 0, 0, 0)),
     {0x80, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}, 3, FIELDS(dd_ts_pins, x.b1_0_2), {2}},
    {"DD_DISEQC_SEND 2nd alone",
     CALL(Si2183_L1_DD_DISEQC_SEND(d, c, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)),
     {0x8C, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 1, STATUS_ONLY(dd_diseqc_send), {}},
    {"DD_DISEQC_SEND 4th alone",
     CALL(Si2183_L1_DD_DISEQC_SEND(d, c, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0)),
     {0x8C, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 1, STATUS_ONLY(dd_diseqc_send), {}},
    // Arguments wider than their fields lose their high bits.
    {"DD_STATUS flag 3", CALL(Si2183_L1_DD_STATUS(d, c, 3)), {0x87, 0x01}, 8,
     FIELDS(dd_status, x.lock), {1}},
    {"EXIT_BOOTLOADER masked", CALL(Si2183_L1_EXIT_BOOTLOADER(d, c, 0xFF, 2)), {0x01, 0x7F}, 1,
     STATUS_ONLY(exit_bootloader), {}},
    {"I2C_PASSTHROUGH masked", CALL(Si2183_L1_I2C_PASSTHROUGH(d, c, 13, 3, 0xFF)),
     {0xC0, 0x0D, 0xFF}, 0, STATUS_ONLY(i2c_passthrough), {}},
    {"START_CLK tuning capacitor", CALL(Si2183_L1_START_CLK(d, c, 18, 0, 12, 0, 1536, 22, 0, 0)),
     {0xC0, 0x12, 0x00, 0x0C, 0x00, 0x06, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0,
     STATUS_ONLY(start_clk), {}},
};
// clang-format on

class CommandTest : public ScriptedFixture {};

// Runs every row through the same scripted chip: one call, one frame on the bus, at most one read,
// then the unpacked record. The reply bytes are the same for all rows, so a wrong offset or width
// shows up as a wrong value.
TEST_F(CommandTest, EachCommandsFrameResponseAndFields) {
    // The scripted chip supplies the status byte itself, so its fields start at reply byte 1 and
    // the first entry of kResponse is left out. They are set once, before the loop, and serve
    // every row.
    chip.fields = Bytes(kResponse.begin() + 1, kResponse.end());
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        chip.clear();
        // The fill wipes out what the previous row unpacked, so no field can match by being left
        // over. It also overwrites the STATUS pointers in the record, which means that each
        // command has to set its own again, even one that reads no reply. The status gets 9s for
        // the same reason.
        RtlFillMemory(a()->rsp, sizeof(Si2183_RspRecord), 0xEE);
        *a()->status = {9, 9, 9, 9};
        EXPECT_EQ(row.call(silabs, dev(), a()), 0);
        // The next line indexes writes[0], so a missing frame has to end the test here.
        ASSERT_EQ(chip.writes.size(), 1u);
        EXPECT_EQ(chip.writes[0], row.frame);
        if (row.response == 0) {
            EXPECT_TRUE(chip.readLengths.empty());
        } else {
            // Exactly one entry: the chip is ready at once, and the poll that finds it ready
            // fetches the whole reply in the same read. A separate status read followed by a data
            // read would give two lengths.
            EXPECT_EQ(chip.readLengths, std::vector<size_t>{row.response});
        }
        Got got = row.fields(*a()->rsp);
        // Compares addresses: the reply record must point at the context's own status object, the
        // one that the CTS and ERR checks below look at.
        EXPECT_EQ(got.status, a()->status);
        EXPECT_EQ(got.values, row.expected);
        // Status 0x80 has bit 7 set, which is CTS, and bit 6 clear, which is ERR. A written-only
        // command fetches no status byte, so there is nothing to expect for it here.
        if (row.response != 0) {
            EXPECT_EQ(a()->status->CTS, 1);
            EXPECT_EQ(a()->status->ERR, 0);
        }
    }
}

// One response pattern cannot tell equal one-bit fields apart: each bit of
// the flag bytes set alone must land in its own field and no other. The
// positions are the chip's; the fields are those the rows above list first.
TEST_F(CommandTest, EachOneBitFlagLandsInItsOwnField) {
    using Bits = std::vector<std::pair<int, int>>;  // (byte, bit)
    // Both ends are included: span(2, 1, 5) gives bits 1 to 5 of byte 2, five entries.
    auto span = [](int byte, int from, int to) {
        Bits b;
        for (int bit = from; bit <= to; ++bit) b.emplace_back(byte, bit);
        return b;
    };
    // The first list is taken by value and extended, so the order of the arguments is kept. That
    // order matters, because entry j of a case is matched with value j of the row.
    auto join = [](Bits a, const Bits& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* row;
        Bits bits;
    };
    // Each list must follow the leading fields of its row one for one. ISDBT_STATUS leaves out bit
    // 6 of both flag bytes, as its row has no field for them, giving 5 + 1 + 5 + 1 = 12 bits.
    // SCAN_STATUS and DVBT_TPS_EXTRA start at bit 0, the other lists at bit 1.
    const Case cases[] = {
        {"DD_STATUS", join(span(1, 1, 7), span(2, 1, 7))},
        {"DVBC2_STATUS", join(span(1, 1, 7), span(2, 1, 7))},
        {"DVBC_STATUS", join(span(1, 1, 5), span(2, 1, 5))},
        {"DVBS2_STATUS", join(span(1, 1, 4), span(2, 1, 4))},
        {"DVBS_STATUS", join(span(1, 1, 4), span(2, 1, 4))},
        {"DVBT2_STATUS", join(span(1, 1, 5), span(2, 1, 5))},
        {"DVBT_STATUS", join(span(1, 1, 5), span(2, 1, 5))},
        {"ISDBT_STATUS",
         join(join(span(1, 1, 5), span(1, 7, 7)), join(span(2, 1, 5), span(2, 7, 7)))},
        {"MCNS_STATUS", join(span(1, 1, 4), span(2, 1, 4))},
        {"DVBT_TPS_EXTRA", span(1, 0, 4)},
        {"SCAN_STATUS", join(span(1, 0, 1), span(2, 0, 1))},
    };
    for (const Case& c : cases) {
        const Row* row = nullptr;
        // The whole name has to match, so "DD_STATUS" does not pick up the later row "DD_STATUS
        // flag 3".
        for (const Row& r : kRows)
            if (std::string(r.name) == c.row) row = &r;
        // A case whose name matches no row stops here instead of going on with a null pointer.
        ASSERT_NE(row, nullptr) << c.row;
        for (size_t j = 0; j < c.bits.size(); ++j) {
            SCOPED_TRACE(std::string(c.row) + " byte " + std::to_string(c.bits[j].first) + " bit " +
                         std::to_string(c.bits[j].second));
            chip.fields = Bytes(15, 0);
            // Reply byte 1 is chip.fields[0], hence the minus one. Byte 2 bit 3, for example,
            // becomes fields[1] = 0x08, with the other fourteen bytes zero.
            chip.fields[c.bits[j].first - 1] = uint8_t(1u << c.bits[j].second);
            ASSERT_EQ(row->call(silabs, dev(), a()), 0);
            std::vector<uint32_t> flags = row->fields(*a()->rsp).values;
            // Cuts off the wider fields that follow the flags. DD_STATUS unpacks 17 values, of
            // which the first 14 are flags; modulation, w4_5 and w6_7 are dropped before the
            // comparison.
            flags.resize(c.bits.size());
            std::vector<uint32_t> expected(c.bits.size(), 0);
            // Comparing the whole vector checks both halves of the rule: flag j is set, and the
            // bit has not leaked into a neighbour. Two swapped flags would fail for each of their
            // bits.
            expected[j] = 1;
            EXPECT_EQ(flags, expected);
        }
    }
}

// An error reply must not be unpacked: the record keeps the values of the last good reply, while
// the status takes on the new state. A caller therefore has to look at the return value before it
// trusts the fields.
TEST_F(CommandTest, TheChipsErrorLeavesTheFieldsAsTheyWere) {
    chip.fields = Bytes(kResponse.begin() + 1, kResponse.end());
    ASSERT_EQ(silabs.Si2183_L1_GET_REV(dev(), a()), 0);
    // Establishes the known old value, reply byte 6, that has to survive the failing call.
    ASSERT_EQ(a()->rsp->get_rev.fw_major, 0x78);
    // 0xC0 is CTS and ERR together: the chip is ready but refuses the command. The fields become
    // zero at the same time, so unpacking them by mistake would turn fw_major from 0x78 into 0.
    chip.status = 0xC0;
    chip.fields = Bytes(15, 0);
    // Drops the traces of the good call, so the message found below comes from the failing one.
    log().clear();
    EXPECT_EQ(silabs.Si2183_L1_GET_REV(dev(), a()), 5);
    EXPECT_TRUE(printed(log(), "Error polling GET_REV response\n"));
    EXPECT_EQ(a()->rsp->get_rev.fw_major, 0x78);
    // The 9 is the upper half of reply byte 9, 0x9B, from the first call.
    EXPECT_EQ(a()->rsp->get_rev.mcm_die, 9);
    EXPECT_EQ(a()->status->ERR, 1);
    EXPECT_STREQ(silabs.Si2183_ErrorText(5), "Si2183 Error (status 'err' bit 1)");
}

// ---------------------------------------------------------------- range checks

TEST_F(CommandTest, RangeChecksRefuseOutOfRangeArgumentsAndSendNothing) {
    // Each case gives a call and the number of arguments that its check should reject. The labels
    // are traces expected in the log; they are not limited to rejected arguments. DVBC2_CTRL with
    // action 0 has one bad argument but also logs its frequency.
    struct Case {
        const char* name;
        Call call;
        int outOfRange;  // 0: accepted and sent
        std::vector<const char*> labels;
    };
    // The checks run through all arguments instead of stopping at the first bad one: the POWER_UP
    // row with everything wrong counts 11. For the START_CLK clock the rows sit on both edges, 574
    // and 575 at the bottom, 3328 and 3329 at the top. The frequency 0xFFFFFFFF is accepted and
    // traced as -1, since the trace prints it as signed.
    const Case cases[] = {
        {"POWER_UP reset 9, wake-up 0",
         CALL(Si2183_L1_POWER_UP(d, c, 6, 9, 15, 0, 0, 0, 1, 0, 2, 0, 0)),
         2,
         {"RESET 9 ", "WAKE_UP 0 "}},
        {"POWER_UP all wrong",
         CALL(Si2183_L1_POWER_UP(d, c, 5, 0, 14, 1, 1, 2, 0, 2, 5, 2, 2)),
         11,
         {"SUBCODE 5 ", "CLOCK_FREQ 5 "}},
        // 0x106 reaches the check as 6: every argument is taken as a byte.
        {"POWER_UP reset 8, subcode as a byte",
         CALL(Si2183_L1_POWER_UP(d, c, UCHAR(0x106), 8, 15, 0, 0, 1, 1, 1, 4, 1, 1)),
         0,
         {}},
        {"START_CLK clock 574",
         CALL(Si2183_L1_START_CLK(d, c, 18, 0, 0, 0, 574, 22, 0, 0)),
         1,
         {"CLK_MODE 574 "}},
        {"START_CLK clock 575", CALL(Si2183_L1_START_CLK(d, c, 18, 0, 0, 0, 575, 22, 0, 0)), 0, {}},
        {"START_CLK clock 1536",
         CALL(Si2183_L1_START_CLK(d, c, 18, 0, 0, 0, 1536, 22, 0, 0)),
         0,
         {}},
        {"START_CLK clock 3329",
         CALL(Si2183_L1_START_CLK(d, c, 18, 0, 0, 0, 3329, 22, 0, 0)),
         1,
         {"CLK_MODE 3329 "}},
        // 32-bit check: 575 + 65536 is not 575.
        {"START_CLK clock 66111",
         CALL(Si2183_L1_START_CLK(d, c, 18, 0, 0, 0, 66111, 22, 0, 0)),
         1,
         {"CLK_MODE 66111 "}},
        {"START_CLK capacitor 16",
         CALL(Si2183_L1_START_CLK(d, c, 18, 0, 16, 0, 3328, 22, 0, 1)),
         2,
         {"TUNE_CAP 16 ", "START_CLK 1 "}},
        {"DVBC2_CTRL action 0",
         CALL(Si2183_L1_DVBC2_CTRL(d, c, 0, 474000000)),
         1,
         {"ACTION 0 ", "TUNED_RF_FREQ 474000000 "}},
        {"DVBC2_CTRL action 4", CALL(Si2183_L1_DVBC2_CTRL(d, c, 4, 0)), 1, {"ACTION 4 "}},
        {"DVBC2_CTRL action 3",
         CALL(Si2183_L1_DVBC2_CTRL(d, c, 3, 0xFFFFFFFF)),
         0,
         {"TUNED_RF_FREQ -1 "}},
        {"DOWNLOAD_DATASET_START id 1",
         CALL(Si2183_L1_DOWNLOAD_DATASET_START(d, c, 1, 255, 255, 255, 255, 255, 255)),
         1,
         {"DATASET_ID 1 ", "DATASET_CHECKSUM 255 ", "DATA4 255 "}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        chip.clear();
        log().clear();
        // Taken anew for each case, because accepted calls move the board's counter on.
        const uint64_t before = rig.board.i2cTransactions();
        const SiLabsError e = k.call(silabs, dev(), a());
        for (const char* label : k.labels) EXPECT_TRUE(log().contains(label)) << label;
        // Counts the complaints themselves, one per rejected argument; an accepted call must log
        // none.
        EXPECT_EQ(log().count("\nOut of range: "), size_t(k.outOfRange));
        if (k.outOfRange) {
            EXPECT_EQ(e, 1);
            // The board's counter covers more than the scripted chip's list of writes: a refused
            // command causes no transaction on the bus at all, not even a status read.
            EXPECT_EQ(rig.board.i2cTransactions(), before);
            EXPECT_TRUE(chip.writes.empty());
            // After the single complaints comes a summary with their number, for example "2 out of
            // range parameters".
            EXPECT_TRUE(
                printed(log(), std::to_string(k.outOfRange) + " out of range parameters\n"));
        } else {
            EXPECT_EQ(e, 0);
            // An accepted call has to reach the chip as exactly one frame. Its contents are left
            // to the table of rows.
            EXPECT_EQ(chip.writes.size(), 1u);
            EXPECT_FALSE(log().contains("out of range parameters"));
        }
    }
    EXPECT_STREQ(silabs.Si2183_ErrorText(1), "Si2183 parameter(s) out of range");
}

// ---------------------------------------------------------------- commands with steps of their own

TEST_F(CommandTest, RestartPollsOnlyAfterTenMilliseconds) {
    // DD_RESTART pauses between its write and its first poll.
    ASSERT_EQ(silabs.Si2183_L1_DD_RESTART(dev(), a()), 0);
    ASSERT_EQ(chip.writeTimes.size(), 1u);
    ASSERT_EQ(chip.readTimes.size(), 1u);
    EXPECT_GE(chip.readTimes[0] - chip.writeTimes[0], 10 * kstub::kTicksPerMs);
    // The upper bound matters too: the pause has to be the ten milliseconds and little more, so a
    // wait rounded up to a longer one would fail.
    EXPECT_LT(chip.readTimes[0] - chip.writeTimes[0], 11 * kstub::kTicksPerMs);

    chip.clear();
    chip.status = 0xC0;
    // Unlike POWER_UP below, a restart passes the chip's refusal on to its caller as error 5.
    EXPECT_EQ(silabs.Si2183_L1_DD_RESTART(dev(), a()), 5);
}

// The wait comes before the frame goes out, not after it: the time of the write is measured
// against a clock value taken before the call. No reply is read, so success here means only that
// the write went through.
TEST_F(CommandTest, PowerDownWaitsTwoMillisecondsAndReadsNothing) {
    const kstub::Ticks start = rig.sys.machine().now();
    ASSERT_EQ(silabs.Si2183_L1_POWER_DOWN(dev(), a()), 0);
    ASSERT_EQ(chip.writeTimes.size(), 1u);
    EXPECT_GE(chip.writeTimes[0] - start, 2 * kstub::kTicksPerMs);
    EXPECT_TRUE(chip.readLengths.empty());
    // The reply record is still tied to the context's status, although no status byte was fetched.
    EXPECT_EQ(a()->rsp->power_down.STATUS, a()->status);
}

TEST_F(CommandTest, PowerUpSucceedsWhateverTheChipAnswers) {
    struct Case {
        const char* name;
        unsigned ctsAfter;
        uint8_t status;
        size_t reads;
    };
    // The read count shows how each answer is handled. A ready chip needs one read, a refusal
    // costs a second one for the detail, and a chip that stays silent is polled 1500 times before
    // the command gives up. The result is 0 in all three, so a caller can't learn from it whether
    // the chip has started.
    const Case cases[] = {
        {"clear", 0, 0x80, 1},
        {"refused", 0, 0xC0, 2},  // the error detail is read too
        {"silent", ~0u, 0x80, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded reads have to be dropped for each case, or the counts would add up across
        // the cases.
        chip.clear();
        chip.ctsAfter = c.ctsAfter;
        chip.status = c.status;
        EXPECT_EQ(silabs.Si2183_L1_POWER_UP(dev(), a(), 6, 1, 15, 0, 0, 0, 1, 0, 2, 0, 1), 0);
        EXPECT_EQ(chip.readLengths.size(), c.reads);
        // Just the status byte is polled.
        EXPECT_EQ(chip.readLengths[0], 1u);
        // Ten milliseconds after the last read.
        EXPECT_GE(rig.sys.machine().now() - chip.readTimes.back(), 10 * kstub::kTicksPerMs);
    }
    // A write that fails is the one error it reports.
    chip.failWrites = true;
    // Code 3 is the "Error while sending Si2183 command" of the error texts.
    EXPECT_EQ(silabs.Si2183_L1_POWER_UP(dev(), a(), 6, 1, 15, 0, 0, 0, 1, 0, 2, 0, 1), 3);
}

// Covers traces whose text depends on data: the bytes of a reply and the arguments of two
// commands. The number format belongs to the expected text.
TEST_F(CommandTest, TracesThatCarryArguments) {
    chip.fields = Bytes(kResponse.begin() + 1, kResponse.end());
    ASSERT_EQ(silabs.Si2183_L1_PART_INFO(dev(), a()), 0);
    const char* bytes[] = {"Read 80", "Read aa", "Read 24", "Read 5a", "Read 34",
                           "Read 12", "Read 78", "Read 56", "Read c5", "Read 9b",
                           "Read 6d", "Read f3", "Read a5", "Read 11"};
    for (const char* b : bytes) EXPECT_TRUE(printed(log(), b)) << b;
    // PART_INFO reads 14 bytes, status included, and each gets one trace. The count rules out
    // extra ones, which the loop above would not notice.
    EXPECT_EQ(log().count("Read "), 14u);

    // UCHAR(-62) is 194, or 0xC2. The trace turns the byte back into a signed number, while the
    // frame carries it unchanged.
    ASSERT_EQ(silabs.Si2183_L1_DD_SSI_SQI(dev(), a(), UCHAR(-62)), 0);
    EXPECT_TRUE(printed(log(), "Si2183 DD_SSI_SQI TUNER_RSSI -62\n"));
    // The frame of PART_INFO is still in the list, so the newest one is taken from the end.
    EXPECT_EQ(chip.writes.back(), (Bytes{0x8B, 0xC2}));

    // The property number is traced in hex and its data in decimal, so 0x0028 appears as 40.
    ASSERT_EQ(silabs.Si2183_L1_SET_PROPERTY(dev(), a(), 0, 0x100A, 0x0028), 0);
    EXPECT_TRUE(printed(log(), "Si2183 SET_PROPERTY RESERVED 0  PROP 0x100a  DATA 40\n"));
}

// ---------------------------------------------------------------- the dispatcher

TEST_F(CommandTest, DispatcherSendsTheStartUpCommandsFromTheirRecords) {
    // The dispatcher gets nothing but a code; the arguments come from the context's command record
    // and must be stored there before the call. The brace lists fill each command's members in
    // order of declaration.
    Si2183_CmdRecord& cmd = *a()->cmd;
    cmd.config_pins = {8, 0, 4, 0};
    cmd.dvbt2_fef = {3, 0};
    cmd.dd_mp_defaults = {1, 2, 3, 4};
    cmd.dd_ext_agc_ter = {1, 0, 5, 0, 6, 18, 0, 0};
    cmd.dd_ext_agc_sat = {2, 1, 3, 0, 9, 18, 0x40, 0x81};
    struct Case {
        // The low byte is the command byte that opens the frame; the part from bit 16 up tells
        // apart commands that share it.
        ULONG code;
        Bytes frame;
        size_t response;
    };
    const Case cases[] = {
        {0x10012, {0x12, 0x08, 0x04}, 3},
        {0x10051, {0x51, 0x03}, 12},
        {0x10088, {0x88, 0x01, 0x02, 0x03, 0x04}, 5},
        {0x10089, {0x89, 0x51, 0x06, 0x12, 0x00, 0x00}, 3},
        {0x1008A, {0x8A, 0x3A, 0x09, 0x12, 0x40, 0x81}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        chip.clear();
        EXPECT_EQ(silabs.Si2183_L1_SendCommandCode(dev(), a(), c.code), 0);
        ASSERT_EQ(chip.writes.size(), 1u);
        EXPECT_EQ(chip.writes[0], c.frame);
        EXPECT_EQ(chip.readLengths, std::vector<size_t>{c.response});
    }
}

TEST_F(CommandTest, DispatcherReachesEveryCommandByItsCode) {
    // Arguments the range checks accept; everything else zero.
    Si2183_CmdRecord& cmd = *a()->cmd;
    // Zero is refused for some arguments, for example the action of DVBC2_CTRL, so those commands
    // get valid values below. A command added later whose range check rejects 0 needs a line here
    // as well.
    RtlZeroMemory(&cmd, sizeof(cmd));
    cmd.power_up = {6, 1, 15, 0, 0, 0, 1, 0, 2, 0, 1};
    cmd.start_clk = {18, 0, 0, 0, 3328, 22, 0, 0};
    cmd.dvbc2_ctrl = {1, 0};
    cmd.config_i2c = {13, 0};
    cmd.i2c_passthrough = {13, 1, 0};
    struct Case {
        // 0x10085 and 0x20085 show why the upper part is needed: both start with 0x85, but the
        // first sends one byte and the second eight. The 0xC0 commands use 1, 2, 3 and 6 there.
        ULONG code;
        uint8_t byte0;
        size_t length;
        size_t response;  // 0: written only
    };
    // clang-format off
    const Case cases[] = {
        {0x10018, 0x18, 2, 4},  {0x100C0, 0xC0, 3, 0},  {0x10012, 0x12, 3, 3},
        {0x10082, 0x82, 2, 3},  {0x10081, 0x81, 2, 3},  {0x1008C, 0x8C, 8, 1},
        {0x1008D, 0x8D, 2, 5},  {0x1008A, 0x8A, 6, 3},  {0x10089, 0x89, 6, 3},
        {0x10086, 0x86, 2, 3},  {0x1008F, 0x8F, 4, 5},  {0x10088, 0x88, 5, 5},
        {0x10083, 0x83, 2, 3},  {0x10085, 0x85, 1, 1},  {0x20085, 0x85, 8, 1},
        {0x1008E, 0x8E, 8, 1},  {0x1008B, 0x8B, 2, 3},  {0x10087, 0x87, 2, 8},
        {0x10080, 0x80, 8, 3},  {0x10084, 0x84, 2, 3},  {0x100B7, 0xB7, 1, 6},
        {0x100B9, 0xB9, 8, 1},  {0x100B8, 0xB8, 8, 1},  {0x10092, 0x92, 8, 1},
        {0x10095, 0x95, 3, 8},  {0x10093, 0x93, 4, 1},  {0x10094, 0x94, 4, 3},
        {0x10091, 0x91, 2, 16}, {0x10096, 0x96, 1, 16}, {0x10090, 0x90, 2, 9},
        {0x10073, 0x73, 8, 1},  {0x10070, 0x70, 2, 13}, {0x10072, 0x72, 2, 4},
        {0x10071, 0x71, 3, 1},  {0x10060, 0x60, 2, 10}, {0x10051, 0x51, 2, 12},
        {0x10053, 0x53, 2, 13}, {0x10052, 0x52, 3, 1},  {0x10050, 0x50, 2, 14},
        {0x10054, 0x54, 1, 8},  {0x100A0, 0xA0, 2, 13}, {0x100A1, 0xA1, 1, 6},
        {0x10001, 0x01, 2, 1},  {0x10015, 0x15, 4, 4},  {0x10011, 0x11, 1, 13},
        {0x200C0, 0xC0, 3, 0},  {0x100A5, 0xA5, 2, 3},  {0x100A4, 0xA4, 2, 14},
        {0x10098, 0x98, 2, 10}, {0x10002, 0x02, 1, 14}, {0x10013, 0x13, 1, 0},
        {0x300C0, 0xC0, 8, 1},  {0x10017, 0x17, 2, 2},  {0x10031, 0x31, 8, 1},
        {0x10030, 0x30, 2, 11}, {0x10014, 0x14, 6, 4},  {0x600C0, 0xC0, 13, 0},
    };
    // clang-format on
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), 57u);
    // Only the command byte, the frame length and the reply length are compared, enough to tell
    // that the right command was reached. The argument bytes are checked by the table of rows,
    // which calls the commands directly.
    for (const Case& c : cases) {
        // Streams the code in hex, so a failure shows it in the form used in the table.
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        chip.clear();
        EXPECT_EQ(silabs.Si2183_L1_SendCommandCode(dev(), a(), c.code), 0);
        ASSERT_EQ(chip.writes.size(), 1u);
        EXPECT_EQ(chip.writes[0][0], c.byte0);
        EXPECT_EQ(chip.writes[0].size(), c.length);
        if (c.response) {
            EXPECT_EQ(chip.readLengths, std::vector<size_t>{c.response});
        } else {
            EXPECT_TRUE(chip.readLengths.empty());
        }
    }
    // The three frames of code 0xC0 tell themselves apart by byte 1.
    chip.clear();
    // The list is not cleared between these calls, so the four frames end up at indices 0 to 3 in
    // call order. The results are not looked at again, as the loop above has already checked them.
    silabs.Si2183_L1_SendCommandCode(dev(), a(), 0x100C0);
    silabs.Si2183_L1_SendCommandCode(dev(), a(), 0x200C0);
    silabs.Si2183_L1_SendCommandCode(dev(), a(), 0x300C0);
    silabs.Si2183_L1_SendCommandCode(dev(), a(), 0x600C0);
    // The first two frames both have 13, 0x0D, in byte 1 and differ in byte 2, whose values 0 and
    // 1 come from the records filled in above.
    EXPECT_EQ(chip.writes[0], (Bytes{0xC0, 0x0D, 0x00}));
    EXPECT_EQ(chip.writes[1], (Bytes{0xC0, 0x0D, 0x01}));
    EXPECT_EQ(chip.writes[2][1], 0x06);
    // 0x12 is the 18 stored as the first member of start_clk.
    EXPECT_EQ(chip.writes[3][1], 0x12);
}

TEST_F(CommandTest, DispatcherRefusesAnUnknownCode) {
    // Near misses of valid codes: 0x87 is DD_STATUS without its upper part, 0x30085 is one step
    // past the second restart command, and 0x400C0 and 0x500C0 lie in the gap between 3 and 6. A
    // dispatcher that looked at the low byte alone would accept all four.
    const ULONG unknown[] = {0, 0x87, 0x10099, 0x10010, 0x30085, 0x400C0, 0x500C0, 0xFFFFFFFF};
    for (ULONG code : unknown) {
        SCOPED_TRACE(code);
        const uint64_t before = rig.board.i2cTransactions();
        EXPECT_EQ(silabs.Si2183_L1_SendCommandCode(dev(), a(), code), 0xF0);
        // The refusal comes before any bus access, so an unknown code leaves the chip untouched.
        EXPECT_EQ(rig.board.i2cTransactions(), before);
    }
    EXPECT_STREQ(silabs.Si2183_ErrorText(0xF0), "Si2183 Error unknown command");
}

}  // namespace
