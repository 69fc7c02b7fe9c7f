// The Si2183 command set: one function per command, each a frame layout and
// a response layout; the few commands with steps of their own say so.
#include "si2183_layout.h"
#include "silabs.h"

namespace {

// Arguments are placed by byte, first bit and width, so ARG(1, 4, 3) is bits 4 to 6 of byte 1. A
// width above 8 runs on into the following bytes: ARG(4, 0, 32) takes bytes 4 to 7. No argument in
// these tables starts in byte 0, which is left to the command code.
#define ARG(b, s, w) \
    { b, s, w }
// The first three numbers read as in ARG, but for the reply. Offset and size are taken from the
// member itself, so moving or resizing a member of the record needs no edit in the tables. S is an
// ordinary macro argument, so it expands to the record type defined just before each table.
#define RSP(S, m, b, s, w) \
    { b, s, w, FALSE, USHORT(offsetof(S, m)), UCHAR(sizeof(S::m)) }
// Fills a Si2183CommandLayout by position, so the order here has to follow the order of that
// struct's members. NAME is stringized and becomes the text in the debug log. Both lengths count
// byte 0, which makes each one the highest byte used plus one: a last argument in byte 3 means
// length 4.
#define LAYOUT(NAME, code, dispatch, length, args, rspLength, member, rsp) \
    {                                                                      \
#NAME, code, dispatch, length, countOf(args), args, rspLength,     \
            USHORT(offsetof(Si2183_RspRecord, member)), countOf(rsp), rsp  \
    }
// For a frame that is the command code alone. The argument count is a literal 0 because countOf
// needs a real array, and the commands built this way pass a null argument pointer.
#define LAYOUT_NOARGS(NAME, code, dispatch, length, rspLength, member, rsp) \
    {                                                                       \
#NAME, code, dispatch, length, 0, nullptr, rspLength,               \
            USHORT(offsetof(Si2183_RspRecord, member)), countOf(rsp), rsp   \
    }
// No fields to decode, yet rspLength still decides what happens after the send: with 1 the reply
// is polled and its status can report a failure, with 0 the exchange ends once the frame is
// written.
#define LAYOUT_NORSP(NAME, code, dispatch, length, args, rspLength, member) \
    {                                                                       \
#NAME, code, dispatch, length, countOf(args), args, rspLength,      \
            USHORT(offsetof(Si2183_RspRecord, member)), 0, nullptr          \
    }
// Neither arguments nor response fields. The record offset is still needed, because si2183Begin
// uses it for every command, including those that decode nothing.
#define LAYOUT_BARE(NAME, code, dispatch, length, rspLength, member) \
    {                                                                \
#NAME, code, dispatch, length, 0, nullptr, rspLength,        \
            USHORT(offsetof(Si2183_RspRecord, member)), 0, nullptr   \
    }

// The one-bit flag in bit 0 of byte 1 that most commands take.
constexpr SiLabsArgField FLAG_ARGS[] = {ARG(1, 0, 1)};
// A whole byte 1 as the only argument, shared by the signal quality, stream info, PLP info and
// layer info commands. A change here changes the frames of all of them.
constexpr SiLabsArgField BYTE1_ARGS[] = {ARG(1, 0, 8)};

// ---------------------------------------------------------------- CONFIG_CLKIO
constexpr SiLabsArgField CONFIG_CLKIO_ARGS[] = {ARG(1, 0, 2), ARG(1, 2, 2), ARG(1, 4, 4)};
// S names the record for the table that follows and is undefined right after it, because the next
// table defines it again with another type. Offsets taken with a stale S would point into the
// wrong record.
#define S Si2183_CONFIG_CLKIO_RSP
// Bytes 2 and 3 of the reply are whole values while byte 1 gives only its two lowest bits, so the
// reply is four bytes long counting byte 0.
constexpr SiLabsRspField CONFIG_CLKIO_FIELDS[] = {RSP(S, b1_0_1, 1, 0, 2), RSP(S, b2, 2, 0, 8),
                                                  RSP(S, b3, 3, 0, 8)};
#undef S
// The dispatch code is the command byte in the low 16 bits with a variant number above it: 0x10018
// is variant 1 of command 0x18. layoutIsSound below checks both halves at compile time.
constexpr Si2183CommandLayout CONFIG_CLKIO =
    LAYOUT(CONFIG_CLKIO, 0x18, 0x10018, 2, CONFIG_CLKIO_ARGS, 4, config_clkio, CONFIG_CLKIO_FIELDS);

// ---------------------------------------------------------------- CONFIG_I2C
constexpr SiLabsArgField CONFIG_I2C_ARGS[] = {ARG(1, 0, 8), ARG(2, 0, 2)};
// Command byte 0xC0 is shared with I2C_PASSTHROUGH, POWER_UP and START_CLK. The variant number
// keeps them apart on the driver's side (0x100C0, 0x200C0, 0x300C0, 0x600C0); in the frame the
// difference lies in the bytes after the code and in the length. No reply is polled.
constexpr Si2183CommandLayout CONFIG_I2C =
    LAYOUT_NORSP(CONFIG_I2C, 0xC0, 0x100C0, 3, CONFIG_I2C_ARGS, 0, config_i2c);

// ---------------------------------------------------------------- CONFIG_PINS
constexpr SiLabsArgField CONFIG_PINS_ARGS[] = {ARG(1, 0, 7), ARG(1, 7, 1), ARG(2, 0, 7),
                                               ARG(2, 7, 1)};
#define S Si2183_CONFIG_PINS_RSP
// The reply repeats the argument layout, seven bits and a top bit for each of two bytes, so the
// same positions serve in both directions.
constexpr SiLabsRspField CONFIG_PINS_FIELDS[] = {RSP(S, b1_0_6, 1, 0, 7), RSP(S, b1_7, 1, 7, 1),
                                                 RSP(S, b2_0_6, 2, 0, 7), RSP(S, b2_7, 2, 7, 1)};
#undef S
constexpr Si2183CommandLayout CONFIG_PINS =
    LAYOUT(CONFIG_PINS, 0x12, 0x10012, 3, CONFIG_PINS_ARGS, 3, config_pins, CONFIG_PINS_FIELDS);

// ---------------------------------------------------------------- DD_BER, DD_CBER, DD_FER, DD_PER
#define S Si2183_DD_BER_RSP
// Only the low four bits of byte 1 are decoded, and byte 2 holds the second value. The CBER, FER
// and PER tables below use the same two positions, each with the offsets of its own record.
constexpr SiLabsRspField DD_BER_FIELDS[] = {RSP(S, b1_0_3, 1, 0, 4), RSP(S, ber, 2, 0, 8)};
#undef S
constexpr Si2183CommandLayout DD_BER =
    LAYOUT(DD_BER, 0x82, 0x10082, 2, FLAG_ARGS, 3, dd_ber, DD_BER_FIELDS);

#define S Si2183_DD_CBER_RSP
constexpr SiLabsRspField DD_CBER_FIELDS[] = {RSP(S, b1_0_3, 1, 0, 4), RSP(S, b2, 2, 0, 8)};
#undef S
constexpr Si2183CommandLayout DD_CBER =
    LAYOUT(DD_CBER, 0x81, 0x10081, 2, FLAG_ARGS, 3, dd_cber, DD_CBER_FIELDS);

#define S Si2183_DD_FER_RSP
constexpr SiLabsRspField DD_FER_FIELDS[] = {RSP(S, b1_0_3, 1, 0, 4), RSP(S, b2, 2, 0, 8)};
#undef S
constexpr Si2183CommandLayout DD_FER =
    LAYOUT(DD_FER, 0x86, 0x10086, 2, FLAG_ARGS, 3, dd_fer, DD_FER_FIELDS);

#define S Si2183_DD_PER_RSP
constexpr SiLabsRspField DD_PER_FIELDS[] = {RSP(S, b1_0_3, 1, 0, 4), RSP(S, b2, 2, 0, 8)};
#undef S
constexpr Si2183CommandLayout DD_PER =
    LAYOUT(DD_PER, 0x83, 0x10083, 2, FLAG_ARGS, 3, dd_per, DD_PER_FIELDS);

// ---------------------------------------------------------------- DD_DISEQC_SEND
constexpr SiLabsArgField DD_DISEQC_SEND_ARGS[] = {
    ARG(1, 0, 1), ARG(1, 1, 1), ARG(1, 2, 1), ARG(1, 3, 1), ARG(1, 4, 1), ARG(1, 5, 3),
    ARG(2, 0, 8), ARG(3, 0, 8), ARG(4, 0, 8), ARG(5, 0, 8), ARG(6, 0, 8), ARG(7, 0, 8)};
// The reply is a single byte. Response fields start at byte 1, so there is nothing to decode, but
// the poll still reports whether the command was answered.
constexpr Si2183CommandLayout DD_DISEQC_SEND =
    LAYOUT_NORSP(DD_DISEQC_SEND, 0x8C, 0x1008C, 8, DD_DISEQC_SEND_ARGS, 1, dd_diseqc_send);

// ---------------------------------------------------------------- DD_DISEQC_STATUS
constexpr SiLabsArgField DD_DISEQC_STATUS_ARGS[] = {ARG(1, 0, 2)};
#define S Si2183_DD_DISEQC_STATUS_RSP
// Byte 1 is used completely: one bit, two fields of two bits, then three single bits (1 + 2 + 2 +
// 1 + 1 + 1 = 8). Bytes 2 to 4 are whole values.
constexpr SiLabsRspField DD_DISEQC_STATUS_FIELDS[] = {
    RSP(S, b1_0, 1, 0, 1), RSP(S, b1_1_2, 1, 1, 2), RSP(S, b1_3_4, 1, 3, 2),
    RSP(S, b1_5, 1, 5, 1), RSP(S, b1_6, 1, 6, 1),   RSP(S, b1_7, 1, 7, 1),
    RSP(S, b2, 2, 0, 8),   RSP(S, b3, 3, 0, 8),     RSP(S, b4, 4, 0, 8)};
#undef S
constexpr Si2183CommandLayout DD_DISEQC_STATUS =
    LAYOUT(DD_DISEQC_STATUS, 0x8D, 0x1008D, 2, DD_DISEQC_STATUS_ARGS, 5, dd_diseqc_status,
           DD_DISEQC_STATUS_FIELDS);

// ---------------------------------------------------------------- DD_EXT_AGC_SAT, DD_EXT_AGC_TER
constexpr SiLabsArgField DD_EXT_AGC_ARGS[] = {ARG(1, 0, 3), ARG(1, 3, 1), ARG(1, 4, 3),
                                              ARG(1, 7, 1), ARG(2, 0, 5), ARG(3, 0, 5),
                                              ARG(4, 0, 8), ARG(5, 0, 8)};
#define S Si2183_DD_EXT_AGC_SAT_RSP
constexpr SiLabsRspField DD_EXT_AGC_SAT_FIELDS[] = {RSP(S, b1, 1, 0, 8), RSP(S, b2, 2, 0, 8)};
#undef S
// Shares its argument table with DD_EXT_AGC_TER. Only the command byte (0x8A here, 0x89 there) and
// the response record differ, so an edit to DD_EXT_AGC_ARGS reaches both commands.
constexpr Si2183CommandLayout DD_EXT_AGC_SAT = LAYOUT(
    DD_EXT_AGC_SAT, 0x8A, 0x1008A, 6, DD_EXT_AGC_ARGS, 3, dd_ext_agc_sat, DD_EXT_AGC_SAT_FIELDS);
#define S Si2183_DD_EXT_AGC_TER_RSP
constexpr SiLabsRspField DD_EXT_AGC_TER_FIELDS[] = {RSP(S, b1, 1, 0, 8), RSP(S, b2, 2, 0, 8)};
#undef S
constexpr Si2183CommandLayout DD_EXT_AGC_TER = LAYOUT(
    DD_EXT_AGC_TER, 0x89, 0x10089, 6, DD_EXT_AGC_ARGS, 3, dd_ext_agc_ter, DD_EXT_AGC_TER_FIELDS);

// ---------------------------------------------------------------- DD_GET_REG
constexpr SiLabsArgField DD_GET_REG_ARGS[] = {ARG(1, 0, 8), ARG(2, 0, 8), ARG(3, 0, 8)};
#define S Si2183_DD_GET_REG_RSP
// The reply's four data bytes are decoded one by one rather than as one 32-bit field, so a caller
// who wants a wider register value has to join them.
constexpr SiLabsRspField DD_GET_REG_FIELDS[] = {RSP(S, b1, 1, 0, 8), RSP(S, b2, 2, 0, 8),
                                                RSP(S, b3, 3, 0, 8), RSP(S, b4, 4, 0, 8)};
#undef S
constexpr Si2183CommandLayout DD_GET_REG =
    LAYOUT(DD_GET_REG, 0x8F, 0x1008F, 4, DD_GET_REG_ARGS, 5, dd_get_reg, DD_GET_REG_FIELDS);

// ---------------------------------------------------------------- DD_MP_DEFAULTS
constexpr SiLabsArgField DD_MP_DEFAULTS_ARGS[] = {ARG(1, 0, 7), ARG(2, 0, 7), ARG(3, 0, 7),
                                                  ARG(4, 0, 7)};
#define S Si2183_DD_MP_DEFAULTS_RSP
// Each byte gives its low seven bits and bit 7 is not decoded, just as the arguments leave bit 7
// of their bytes without a field.
constexpr SiLabsRspField DD_MP_DEFAULTS_FIELDS[] = {
    RSP(S, b1_0_6, 1, 0, 7), RSP(S, b2_0_6, 2, 0, 7), RSP(S, b3_0_6, 3, 0, 7),
    RSP(S, b4_0_6, 4, 0, 7)};
#undef S
constexpr Si2183CommandLayout DD_MP_DEFAULTS =
    LAYOUT(DD_MP_DEFAULTS, 0x88, 0x10088, 5, DD_MP_DEFAULTS_ARGS, 5, dd_mp_defaults,
           DD_MP_DEFAULTS_FIELDS);

// ---------------------------------------------------------------- DD_RESTART, DD_RESTART_EXT
constexpr Si2183CommandLayout DD_RESTART = LAYOUT_BARE(DD_RESTART, 0x85, 0x10085, 1, 1, dd_restart);
// The 32-bit value sits in bytes 4 to 7, which makes the frame eight bytes long. Bytes 2 and 3
// have no argument.
constexpr SiLabsArgField DD_RESTART_EXT_ARGS[] = {ARG(1, 0, 1), ARG(1, 1, 1), ARG(4, 0, 32)};
// Same command byte as DD_RESTART, 0x85, but an eight-byte frame instead of one byte. The variant
// number 2 in 0x20085 keeps the two dispatch codes distinct.
constexpr Si2183CommandLayout DD_RESTART_EXT =
    LAYOUT_NORSP(DD_RESTART_EXT, 0x85, 0x20085, 8, DD_RESTART_EXT_ARGS, 1, dd_restart_ext);

// ---------------------------------------------------------------- DD_SET_REG
constexpr SiLabsArgField DD_SET_REG_ARGS[] = {ARG(1, 0, 8), ARG(2, 0, 8), ARG(3, 0, 8),
                                              ARG(4, 0, 32)};
// Three single bytes and a 32-bit value fill bytes 1 to 7 without a gap. The reply has no fields,
// so success shows only in the returned error code.
constexpr Si2183CommandLayout DD_SET_REG =
    LAYOUT_NORSP(DD_SET_REG, 0x8E, 0x1008E, 8, DD_SET_REG_ARGS, 1, dd_set_reg);

// ---------------------------------------------------------------- DD_SSI_SQI
#define S Si2183_DD_SSI_SQI_RSP
constexpr SiLabsRspField DD_SSI_SQI_FIELDS[] = {RSP(S, ssi, 1, 0, 8), RSP(S, sqi, 2, 0, 8)};
#undef S
// The byte sent is the tuner's signal strength, and the two values that come back are whole bytes
// in ssi and sqi.
constexpr Si2183CommandLayout DD_SSI_SQI =
    LAYOUT(DD_SSI_SQI, 0x8B, 0x1008B, 2, BYTE1_ARGS, 3, dd_ssi_sqi, DD_SSI_SQI_FIELDS);

// ---------------------------------------------------------------- DD_STATUS
#define S Si2183_DD_STATUS_RSP
// Bit 0 is decoded in neither byte 1 nor byte 2. The lock flag is bit 2 of byte 2, the same place
// as in the status reply of each standard below. Byte 3 gives only a four-bit modulation code,
// where those other replies take the whole byte.
constexpr SiLabsRspField DD_STATUS_FIELDS[] = {
    RSP(S, b1_1, 1, 1, 1),  RSP(S, b1_2, 1, 2, 1), RSP(S, b1_3, 1, 3, 1),
    RSP(S, b1_4, 1, 4, 1),  RSP(S, b1_5, 1, 5, 1), RSP(S, b1_6, 1, 6, 1),
    RSP(S, b1_7, 1, 7, 1),  RSP(S, b2_1, 2, 1, 1), RSP(S, lock, 2, 2, 1),
    RSP(S, b2_3, 2, 3, 1),  RSP(S, b2_4, 2, 4, 1), RSP(S, b2_5, 2, 5, 1),
    RSP(S, b2_6, 2, 6, 1),  RSP(S, b2_7, 2, 7, 1), RSP(S, modulation, 3, 0, 4),
    RSP(S, w4_5, 4, 0, 16), RSP(S, w6_7, 6, 0, 16)};
#undef S
constexpr Si2183CommandLayout DD_STATUS =
    LAYOUT(DD_STATUS, 0x87, 0x10087, 2, FLAG_ARGS, 8, dd_status, DD_STATUS_FIELDS);

// ---------------------------------------------------------------- DD_TS_PINS
constexpr SiLabsArgField DD_TS_PINS_ARGS[] = {ARG(1, 0, 3), ARG(1, 3, 1), ARG(1, 4, 1),
                                              ARG(2, 0, 3), ARG(2, 3, 1), ARG(2, 4, 1),
                                              ARG(3, 0, 2), ARG(4, 0, 32)};
#define S Si2183_DD_TS_PINS_RSP
// The reply is shorter than the frame, three bytes against eight, and packs two three-bit values
// into each of bytes 1 and 2. The top two bits of both bytes are not decoded.
constexpr SiLabsRspField DD_TS_PINS_FIELDS[] = {RSP(S, b1_0_2, 1, 0, 3), RSP(S, b1_3_5, 1, 3, 3),
                                                RSP(S, b2_0_2, 2, 0, 3), RSP(S, b2_3_5, 2, 3, 3)};
#undef S
constexpr Si2183CommandLayout DD_TS_PINS =
    LAYOUT(DD_TS_PINS, 0x80, 0x10080, 8, DD_TS_PINS_ARGS, 3, dd_ts_pins, DD_TS_PINS_FIELDS);

// ---------------------------------------------------------------- DD_UNCOR
#define S Si2183_DD_UNCOR_RSP
constexpr SiLabsRspField DD_UNCOR_FIELDS[] = {RSP(S, b1, 1, 0, 8), RSP(S, b2, 2, 0, 8)};
#undef S
constexpr Si2183CommandLayout DD_UNCOR =
    LAYOUT(DD_UNCOR, 0x84, 0x10084, 2, FLAG_ARGS, 3, dd_uncor, DD_UNCOR_FIELDS);

// ---------------------------------------------------------------- DEMOD_INFO
#define S Si2183_DEMOD_INFO_RSP
// One byte followed by two 16-bit values in bytes 2 to 3 and 4 to 5, so six bytes with byte 0.
constexpr SiLabsRspField DEMOD_INFO_FIELDS[] = {RSP(S, b1, 1, 0, 8), RSP(S, w2_3, 2, 0, 16),
                                                RSP(S, w4_5, 4, 0, 16)};
#undef S
constexpr Si2183CommandLayout DEMOD_INFO =
    LAYOUT_NOARGS(DEMOD_INFO, 0xB7, 0x100B7, 1, 6, demod_info, DEMOD_INFO_FIELDS);

// ---------------------------------------------------------------- DOWNLOAD_DATASET_*
constexpr SiLabsArgField SEVEN_BYTES_ARGS[] = {ARG(1, 0, 8), ARG(2, 0, 8), ARG(3, 0, 8),
                                               ARG(4, 0, 8), ARG(5, 0, 8), ARG(6, 0, 8),
                                               ARG(7, 0, 8)};
// Uses the same seven-byte argument table as the start command below. What a byte means depends on
// which of the two commands carries it, not on the table.
constexpr Si2183CommandLayout DOWNLOAD_DATASET_CONTINUE = LAYOUT_NORSP(
    DOWNLOAD_DATASET_CONTINUE, 0xB9, 0x100B9, 8, SEVEN_BYTES_ARGS, 1, download_dataset_continue);
constexpr Si2183CommandLayout DOWNLOAD_DATASET_START = LAYOUT_NORSP(
    DOWNLOAD_DATASET_START, 0xB8, 0x100B8, 8, SEVEN_BYTES_ARGS, 1, download_dataset_start);

// ---------------------------------------------------------------- DVBC2_CTRL
constexpr SiLabsArgField DVBC2_CTRL_ARGS[] = {ARG(1, 0, 4), ARG(4, 0, 32)};
// The four-bit action sits in byte 1 and the frequency in bytes 4 to 7. Four bits could hold 0 to
// 15, but the function that sends this lets only 1 to 3 through.
constexpr Si2183CommandLayout DVBC2_CTRL =
    LAYOUT_NORSP(DVBC2_CTRL, 0x92, 0x10092, 8, DVBC2_CTRL_ARGS, 1, dvbc2_ctrl);

// ---------------------------------------------------------------- DVBC2_DS_INFO
constexpr SiLabsArgField BYTE1_BIT2_0_ARGS[] = {ARG(1, 0, 8), ARG(2, 0, 1)};
#define S Si2183_DVBC2_DS_INFO_RSP
// The fields fill bytes 1 to 7 completely: three single bytes, then a 32-bit value that starts at
// byte 4.
constexpr SiLabsRspField DVBC2_DS_INFO_FIELDS[] = {RSP(S, b1, 1, 0, 8), RSP(S, b2, 2, 0, 8),
                                                   RSP(S, b3, 3, 0, 8), RSP(S, w4_7, 4, 0, 32)};
#undef S
constexpr Si2183CommandLayout DVBC2_DS_INFO = LAYOUT(
    DVBC2_DS_INFO, 0x95, 0x10095, 3, BYTE1_BIT2_0_ARGS, 8, dvbc2_ds_info, DVBC2_DS_INFO_FIELDS);

// ---------------------------------------------------------------- DVBC2_DS_PLP_SELECT,
// DVBC2_PLP_INFO
constexpr SiLabsArgField DVBC2_PLP_ARGS[] = {ARG(1, 0, 8), ARG(2, 0, 1), ARG(3, 0, 8)};
// The select and the info command take the same three arguments. The select gets a one-byte reply,
// the info three bytes with fields to decode.
constexpr Si2183CommandLayout DVBC2_DS_PLP_SELECT =
    LAYOUT_NORSP(DVBC2_DS_PLP_SELECT, 0x93, 0x10093, 4, DVBC2_PLP_ARGS, 1, dvbc2_ds_plp_select);
#define S Si2183_DVBC2_PLP_INFO_RSP
constexpr SiLabsRspField DVBC2_PLP_INFO_FIELDS[] = {RSP(S, b1, 1, 0, 8), RSP(S, b2_0_4, 2, 0, 5),
                                                    RSP(S, b2_5_6, 2, 5, 2), RSP(S, b2_7, 2, 7, 1)};
#undef S
constexpr Si2183CommandLayout DVBC2_PLP_INFO = LAYOUT(
    DVBC2_PLP_INFO, 0x94, 0x10094, 4, DVBC2_PLP_ARGS, 3, dvbc2_plp_info, DVBC2_PLP_INFO_FIELDS);

// ---------------------------------------------------------------- DVBC2_STATUS
#define S Si2183_DVBC2_STATUS_RSP
// The longest of the status replies at 16 bytes, and with DVBC2_SYS_INFO the longest reply in the
// set. Si2183_MAX_RESPONSE must not drop below it, because the response buffers have exactly that
// size.
constexpr SiLabsRspField DVBC2_STATUS_FIELDS[] = {
    RSP(S, b1_1, 1, 1, 1),    RSP(S, b1_2, 1, 2, 1),  RSP(S, b1_3, 1, 3, 1),
    RSP(S, b1_4, 1, 4, 1),    RSP(S, b1_5, 1, 5, 1),  RSP(S, b1_6, 1, 6, 1),
    RSP(S, b1_7, 1, 7, 1),    RSP(S, b2_1, 2, 1, 1),  RSP(S, lock, 2, 2, 1),
    RSP(S, b2_3, 2, 3, 1),    RSP(S, b2_4, 2, 4, 1),  RSP(S, b2_5, 2, 5, 1),
    RSP(S, b2_6, 2, 6, 1),    RSP(S, b2_7, 2, 7, 1),  RSP(S, b3, 3, 0, 8),
    RSP(S, w4_5, 4, 0, 16),   RSP(S, w6_7, 6, 0, 16), RSP(S, b8_0_2, 8, 0, 3),
    RSP(S, b8_3_6, 8, 3, 4),  RSP(S, b8_7, 8, 7, 1),  RSP(S, b9_0_3, 9, 0, 4),
    RSP(S, b9_4_6, 9, 4, 3),  RSP(S, b10, 10, 0, 8),  RSP(S, b11, 11, 0, 8),
    RSP(S, w12_15, 12, 0, 32)};
#undef S
constexpr Si2183CommandLayout DVBC2_STATUS =
    LAYOUT(DVBC2_STATUS, 0x91, 0x10091, 2, FLAG_ARGS, 16, dvbc2_status, DVBC2_STATUS_FIELDS);

// ---------------------------------------------------------------- DVBC2_SYS_INFO
#define S Si2183_DVBC2_SYS_INFO_RSP
// Byte 15 is split into three bits, four bits and one bit, and the fields before it cover bytes 1
// to 14 without a gap.
constexpr SiLabsRspField DVBC2_SYS_INFO_FIELDS[] = {
    RSP(S, b1, 1, 0, 8),       RSP(S, w2_3, 2, 0, 16),    RSP(S, w4_7, 4, 0, 32),
    RSP(S, w8_11, 8, 0, 32),   RSP(S, w12_13, 12, 0, 16), RSP(S, b14, 14, 0, 8),
    RSP(S, b15_0_2, 15, 0, 3), RSP(S, b15_3_6, 15, 3, 4), RSP(S, b15_7, 15, 7, 1)};
#undef S
constexpr Si2183CommandLayout DVBC2_SYS_INFO =
    LAYOUT_NOARGS(DVBC2_SYS_INFO, 0x96, 0x10096, 1, 16, dvbc2_sys_info, DVBC2_SYS_INFO_FIELDS);

// ---------------------------------------------------------------- DVBC_STATUS
#define S Si2183_DVBC_STATUS_RSP
// Follows the pattern of the status replies: flags in bytes 1 and 2, a whole byte 3, 16-bit values
// at bytes 4 and 6. Byte 8 then gives a six-bit field and one flag, and its bit 7 is not decoded.
constexpr SiLabsRspField DVBC_STATUS_FIELDS[] = {
    RSP(S, b1_1, 1, 1, 1),  RSP(S, b1_2, 1, 2, 1),   RSP(S, b1_3, 1, 3, 1), RSP(S, b1_4, 1, 4, 1),
    RSP(S, b1_5, 1, 5, 1),  RSP(S, b2_1, 2, 1, 1),   RSP(S, lock, 2, 2, 1), RSP(S, b2_3, 2, 3, 1),
    RSP(S, b2_4, 2, 4, 1),  RSP(S, b2_5, 2, 5, 1),   RSP(S, b3, 3, 0, 8),   RSP(S, w4_5, 4, 0, 16),
    RSP(S, w6_7, 6, 0, 16), RSP(S, b8_0_5, 8, 0, 6), RSP(S, b8_6, 8, 6, 1)};
#undef S
constexpr Si2183CommandLayout DVBC_STATUS =
    LAYOUT(DVBC_STATUS, 0x90, 0x10090, 2, FLAG_ARGS, 9, dvbc_status, DVBC_STATUS_FIELDS);

// ---------------------------------------------------------------- DVBS2_PLS_INIT
constexpr SiLabsArgField BIT1_0_WORD4_ARGS[] = {ARG(1, 0, 1), ARG(4, 0, 32)};
// A single bit in byte 1 and a 32-bit value in bytes 4 to 7. Bytes 2 and 3 are part of the
// eight-byte frame but have no argument.
constexpr Si2183CommandLayout DVBS2_PLS_INIT =
    LAYOUT_NORSP(DVBS2_PLS_INIT, 0x73, 0x10073, 8, BIT1_0_WORD4_ARGS, 1, dvbs2_pls_init);

// ---------------------------------------------------------------- DVBS2_STATUS
#define S Si2183_DVBS2_STATUS_RSP
// Byte 8 is used completely (6 + 1 + 1 bits), byte 9 gives five bits and byte 10 its lowest five.
// Byte 12 is the last one read, which gives the length of 13.
constexpr SiLabsRspField DVBS2_STATUS_FIELDS[] = {
    RSP(S, b1_1, 1, 1, 1),     RSP(S, b1_2, 1, 2, 1),   RSP(S, b1_3, 1, 3, 1),
    RSP(S, b1_4, 1, 4, 1),     RSP(S, b2_1, 2, 1, 1),   RSP(S, lock, 2, 2, 1),
    RSP(S, b2_3, 2, 3, 1),     RSP(S, b2_4, 2, 4, 1),   RSP(S, b3, 3, 0, 8),
    RSP(S, w4_5, 4, 0, 16),    RSP(S, w6_7, 6, 0, 16),  RSP(S, b8_0_5, 8, 0, 6),
    RSP(S, b8_6, 8, 6, 1),     RSP(S, b8_7, 8, 7, 1),   RSP(S, b9_0_4, 9, 0, 5),
    RSP(S, b10_0_2, 10, 0, 3), RSP(S, b10_3, 10, 3, 1), RSP(S, b10_4, 10, 4, 1),
    RSP(S, b11, 11, 0, 8),     RSP(S, b12, 12, 0, 8)};
#undef S
constexpr Si2183CommandLayout DVBS2_STATUS =
    LAYOUT(DVBS2_STATUS, 0x70, 0x10070, 2, FLAG_ARGS, 13, dvbs2_status, DVBS2_STATUS_FIELDS);

// ---------------------------------------------------------------- DVBS2_STREAM_INFO, _SELECT
#define S Si2183_DVBS2_STREAM_INFO_RSP
// The fields narrow from byte to byte: eight bits, then six, then five. The upper bits of bytes 2
// and 3 are left out of the decoded values.
constexpr SiLabsRspField DVBS2_STREAM_INFO_FIELDS[] = {RSP(S, b1, 1, 0, 8), RSP(S, b2_0_5, 2, 0, 6),
                                                       RSP(S, b3_0_4, 3, 0, 5)};
#undef S
constexpr Si2183CommandLayout DVBS2_STREAM_INFO =
    LAYOUT(DVBS2_STREAM_INFO, 0x72, 0x10072, 2, BYTE1_ARGS, 4, dvbs2_stream_info,
           DVBS2_STREAM_INFO_FIELDS);
// Borrows the argument table of DVBC2_DS_INFO, a whole byte 1 and bit 0 of byte 2.
// DVBT2_PLP_SELECT uses it too, so a change made for one of them alters all three frames.
constexpr Si2183CommandLayout DVBS2_STREAM_SELECT =
    LAYOUT_NORSP(DVBS2_STREAM_SELECT, 0x71, 0x10071, 3, BYTE1_BIT2_0_ARGS, 1, dvbs2_stream_select);

// ---------------------------------------------------------------- DVBS_STATUS, MCNS_STATUS
#define S Si2183_DVBS_STATUS_RSP
constexpr SiLabsRspField DVBS_STATUS_FIELDS[] = {
    RSP(S, b1_1, 1, 1, 1), RSP(S, b1_2, 1, 2, 1),  RSP(S, b1_3, 1, 3, 1),  RSP(S, b1_4, 1, 4, 1),
    RSP(S, b2_1, 2, 1, 1), RSP(S, lock, 2, 2, 1),  RSP(S, b2_3, 2, 3, 1),  RSP(S, b2_4, 2, 4, 1),
    RSP(S, b3, 3, 0, 8),   RSP(S, w4_5, 4, 0, 16), RSP(S, w6_7, 6, 0, 16), RSP(S, b8_0_5, 8, 0, 6),
    RSP(S, b8_6, 8, 6, 1), RSP(S, b9_0_3, 9, 0, 4)};
#undef S
constexpr Si2183CommandLayout DVBS_STATUS =
    LAYOUT(DVBS_STATUS, 0x60, 0x10060, 2, FLAG_ARGS, 10, dvbs_status, DVBS_STATUS_FIELDS);

#define S Si2183_MCNS_STATUS_RSP
// The positions are the same as in DVBS_STATUS_FIELDS, but each table needs its own copy because
// the offsets come from its own record type.
constexpr SiLabsRspField MCNS_STATUS_FIELDS[] = {
    RSP(S, b1_1, 1, 1, 1), RSP(S, b1_2, 1, 2, 1),  RSP(S, b1_3, 1, 3, 1),  RSP(S, b1_4, 1, 4, 1),
    RSP(S, b2_1, 2, 1, 1), RSP(S, lock, 2, 2, 1),  RSP(S, b2_3, 2, 3, 1),  RSP(S, b2_4, 2, 4, 1),
    RSP(S, b3, 3, 0, 8),   RSP(S, w4_5, 4, 0, 16), RSP(S, w6_7, 6, 0, 16), RSP(S, b8_0_5, 8, 0, 6),
    RSP(S, b8_6, 8, 6, 1), RSP(S, b9_0_3, 9, 0, 4)};
#undef S
constexpr Si2183CommandLayout MCNS_STATUS =
    LAYOUT(MCNS_STATUS, 0x98, 0x10098, 2, FLAG_ARGS, 10, mcns_status, MCNS_STATUS_FIELDS);

// ---------------------------------------------------------------- DVBT2_FEF
constexpr SiLabsArgField DVBT2_FEF_ARGS[] = {ARG(1, 0, 3), ARG(1, 3, 1)};
#define S Si2183_DVBT2_FEF_RSP
// Bytes 2 and 3 of the reply are skipped: the four-bit field in byte 1 is followed directly by
// 32-bit values at bytes 4 and 8.
constexpr SiLabsRspField DVBT2_FEF_FIELDS[] = {RSP(S, b1_0_3, 1, 0, 4), RSP(S, w4_7, 4, 0, 32),
                                               RSP(S, w8_11, 8, 0, 32)};
#undef S
constexpr Si2183CommandLayout DVBT2_FEF =
    LAYOUT(DVBT2_FEF, 0x51, 0x10051, 2, DVBT2_FEF_ARGS, 12, dvbt2_fef, DVBT2_FEF_FIELDS);

// ---------------------------------------------------------------- DVBT2_PLP_INFO
#define S Si2183_DVBT2_PLP_INFO_RSP
// Bytes 1 to 11 are covered bit for bit, and of byte 12 only bit 0 is read. When a field changes
// its width, its neighbour in the same byte has to change too: in byte 6 the widths are 3, 2, 1
// and 2, which add up to 8.
constexpr SiLabsRspField DVBT2_PLP_INFO_FIELDS[] = {
    RSP(S, plp_id, 1, 0, 8),   RSP(S, b2_0_4, 2, 0, 5),   RSP(S, plp_type, 2, 5, 3),
    RSP(S, b3_0_3, 3, 0, 4),   RSP(S, b3_4_6, 3, 4, 3),   RSP(S, b3_7, 3, 7, 1),
    RSP(S, b4_0_3, 4, 0, 4),   RSP(S, b4_4_7, 4, 4, 4),   RSP(S, b5_0, 5, 0, 1),
    RSP(S, b5_1_3, 5, 1, 3),   RSP(S, b5_4_7, 5, 4, 4),   RSP(S, b6_0_2, 6, 0, 3),
    RSP(S, b6_3_4, 6, 3, 2),   RSP(S, b6_5, 6, 5, 1),     RSP(S, b6_6_7, 6, 6, 2),
    RSP(S, b7_0, 7, 0, 1),     RSP(S, b7_1_7, 7, 1, 7),   RSP(S, b8_0, 8, 0, 1),
    RSP(S, b8_1_7, 8, 1, 7),   RSP(S, b9_0, 9, 0, 1),     RSP(S, b9_1_7, 9, 1, 7),
    RSP(S, b10_0_5, 10, 0, 6), RSP(S, b10_6, 10, 6, 1),   RSP(S, b10_7, 10, 7, 1),
    RSP(S, b11_0, 11, 0, 1),   RSP(S, b11_1_2, 11, 1, 2), RSP(S, b11_3_7, 11, 3, 5),
    RSP(S, b12_0, 12, 0, 1)};
#undef S
constexpr Si2183CommandLayout DVBT2_PLP_INFO =
    LAYOUT(DVBT2_PLP_INFO, 0x53, 0x10053, 2, BYTE1_ARGS, 13, dvbt2_plp_info, DVBT2_PLP_INFO_FIELDS);

// ---------------------------------------------------------------- DVBT2_PLP_SELECT
constexpr Si2183CommandLayout DVBT2_PLP_SELECT =
    LAYOUT_NORSP(DVBT2_PLP_SELECT, 0x52, 0x10052, 3, BYTE1_BIT2_0_ARGS, 1, dvbt2_plp_select);

// ---------------------------------------------------------------- DVBT2_STATUS
#define S Si2183_DVBT2_STATUS_RSP
// Apart from the usual lock flag in bit 2 of byte 2, the named values are pcl in bit 1 of the same
// byte, num_plp in byte 10 and plp_id in byte 13. That last byte gives the length of 14.
constexpr SiLabsRspField DVBT2_STATUS_FIELDS[] = {
    RSP(S, b1_1, 1, 1, 1),   RSP(S, b1_2, 1, 2, 1),     RSP(S, b1_3, 1, 3, 1),
    RSP(S, b1_4, 1, 4, 1),   RSP(S, b1_5, 1, 5, 1),     RSP(S, pcl, 2, 1, 1),
    RSP(S, lock, 2, 2, 1),   RSP(S, b2_3, 2, 3, 1),     RSP(S, b2_4, 2, 4, 1),
    RSP(S, b2_5, 2, 5, 1),   RSP(S, b3, 3, 0, 8),       RSP(S, w4_5, 4, 0, 16),
    RSP(S, w6_7, 6, 0, 16),  RSP(S, b8_0_5, 8, 0, 6),   RSP(S, b8_6, 8, 6, 1),
    RSP(S, b8_7, 8, 7, 1),   RSP(S, b9_0_3, 9, 0, 4),   RSP(S, b9_4_6, 9, 4, 3),
    RSP(S, b9_7, 9, 7, 1),   RSP(S, num_plp, 10, 0, 8), RSP(S, b11_0_3, 11, 0, 4),
    RSP(S, b11_4, 11, 4, 1), RSP(S, b11_5, 11, 5, 1),   RSP(S, b11_6, 11, 6, 1),
    RSP(S, b11_7, 11, 7, 1), RSP(S, b12_0_3, 12, 0, 4), RSP(S, b12_4_7, 12, 4, 4),
    RSP(S, plp_id, 13, 0, 8)};
#undef S
constexpr Si2183CommandLayout DVBT2_STATUS =
    LAYOUT(DVBT2_STATUS, 0x50, 0x10050, 2, FLAG_ARGS, 14, dvbt2_status, DVBT2_STATUS_FIELDS);

// ---------------------------------------------------------------- DVBT2_TX_ID
#define S Si2183_DVBT2_TX_ID_RSP
// One byte and three 16-bit values fill bytes 1 to 7.
constexpr SiLabsRspField DVBT2_TX_ID_FIELDS[] = {RSP(S, b1, 1, 0, 8), RSP(S, w2_3, 2, 0, 16),
                                                 RSP(S, w4_5, 4, 0, 16), RSP(S, w6_7, 6, 0, 16)};
#undef S
constexpr Si2183CommandLayout DVBT2_TX_ID =
    LAYOUT_NOARGS(DVBT2_TX_ID, 0x54, 0x10054, 1, 8, dvbt2_tx_id, DVBT2_TX_ID_FIELDS);

// ---------------------------------------------------------------- DVBT_STATUS
#define S Si2183_DVBT_STATUS_RSP
// Bytes 9 to 12 hold fields narrower than a byte. Only byte 9 is used completely, as two halves;
// byte 10 gives seven bits, byte 11 three and byte 12 seven.
constexpr SiLabsRspField DVBT_STATUS_FIELDS[] = {
    RSP(S, b1_1, 1, 1, 1),     RSP(S, b1_2, 1, 2, 1),     RSP(S, b1_3, 1, 3, 1),
    RSP(S, b1_4, 1, 4, 1),     RSP(S, b1_5, 1, 5, 1),     RSP(S, b2_1, 2, 1, 1),
    RSP(S, lock, 2, 2, 1),     RSP(S, b2_3, 2, 3, 1),     RSP(S, b2_4, 2, 4, 1),
    RSP(S, b2_5, 2, 5, 1),     RSP(S, b3, 3, 0, 8),       RSP(S, w4_5, 4, 0, 16),
    RSP(S, w6_7, 6, 0, 16),    RSP(S, b8_0_5, 8, 0, 6),   RSP(S, b8_6, 8, 6, 1),
    RSP(S, b9_0_3, 9, 0, 4),   RSP(S, b9_4_7, 9, 4, 4),   RSP(S, b10_0_3, 10, 0, 4),
    RSP(S, b10_4_6, 10, 4, 3), RSP(S, b11_0_2, 11, 0, 3), RSP(S, b12_0_6, 12, 0, 7)};
#undef S
constexpr Si2183CommandLayout DVBT_STATUS =
    LAYOUT(DVBT_STATUS, 0xA0, 0x100A0, 2, FLAG_ARGS, 13, dvbt_status, DVBT_STATUS_FIELDS);

// ---------------------------------------------------------------- DVBT_TPS_EXTRA
#define S Si2183_DVBT_TPS_EXTRA_RSP
// Five single flags in byte 1, a 16-bit value in bytes 2 to 3, and bytes 4 and 5 each split into
// two halves of four bits.
constexpr SiLabsRspField DVBT_TPS_EXTRA_FIELDS[] = {
    RSP(S, b1_0, 1, 0, 1),   RSP(S, b1_1, 1, 1, 1),   RSP(S, b1_2, 1, 2, 1),
    RSP(S, b1_3, 1, 3, 1),   RSP(S, b1_4, 1, 4, 1),   RSP(S, w2_3, 2, 0, 16),
    RSP(S, b4_0_3, 4, 0, 4), RSP(S, b4_4_7, 4, 4, 4), RSP(S, b5_0_3, 5, 0, 4),
    RSP(S, b5_4_7, 5, 4, 4)};
#undef S
constexpr Si2183CommandLayout DVBT_TPS_EXTRA =
    LAYOUT_NOARGS(DVBT_TPS_EXTRA, 0xA1, 0x100A1, 1, 6, dvbt_tps_extra, DVBT_TPS_EXTRA_FIELDS);

// ---------------------------------------------------------------- EXIT_BOOTLOADER
constexpr SiLabsArgField EXIT_BOOTLOADER_ARGS[] = {ARG(1, 0, 7), ARG(1, 7, 1)};
// The two arguments share byte 1, seven low bits and the top bit. With arg1 at 1 and arg2 at 0 the
// byte is 0x01; with arg2 at 1 it becomes 0x81.
constexpr Si2183CommandLayout EXIT_BOOTLOADER =
    LAYOUT_NORSP(EXIT_BOOTLOADER, 0x01, 0x10001, 2, EXIT_BOOTLOADER_ARGS, 1, exit_bootloader);

// ---------------------------------------------------------------- GET_PROPERTY
constexpr SiLabsArgField GET_PROPERTY_ARGS[] = {ARG(1, 0, 8), ARG(2, 0, 16)};
#define S Si2183_GET_PROPERTY_RSP
// The property's value comes back in bytes 2 to 3, the same place where the SET_PROPERTY reply has
// its 16-bit field.
constexpr SiLabsRspField GET_PROPERTY_FIELDS[] = {RSP(S, b1, 1, 0, 8), RSP(S, w2_3, 2, 0, 16)};
#undef S
constexpr Si2183CommandLayout GET_PROPERTY =
    LAYOUT(GET_PROPERTY, 0x15, 0x10015, 4, GET_PROPERTY_ARGS, 4, get_property, GET_PROPERTY_FIELDS);

// ---------------------------------------------------------------- GET_REV
#define S Si2183_GET_REV_RSP
// The firmware version is three separate bytes, 6 to 8. Byte 9 is shared: the low half is b9_0_3
// and the high half is mcm_die, so 0x21 gives 1 and 2. Bytes 10 and 11 are read but not decoded;
// the flag in byte 12 is what makes the reply 13 bytes long.
constexpr SiLabsRspField GET_REV_FIELDS[] = {RSP(S, b1, 1, 0, 8),       RSP(S, b2, 2, 0, 8),
                                             RSP(S, b3, 3, 0, 8),       RSP(S, w4_5, 4, 0, 16),
                                             RSP(S, fw_major, 6, 0, 8), RSP(S, fw_minor, 7, 0, 8),
                                             RSP(S, fw_build, 8, 0, 8), RSP(S, b9_0_3, 9, 0, 4),
                                             RSP(S, mcm_die, 9, 4, 4),  RSP(S, b12_7, 12, 7, 1)};
#undef S
constexpr Si2183CommandLayout GET_REV =
    LAYOUT_NOARGS(GET_REV, 0x11, 0x10011, 1, 13, get_rev, GET_REV_FIELDS);

// ---------------------------------------------------------------- I2C_PASSTHROUGH
constexpr SiLabsArgField I2C_PASSTHROUGH_ARGS[] = {ARG(1, 0, 8), ARG(2, 0, 1), ARG(2, 1, 7)};
// The response length of 0 means that the exchange returns right after the send. The caller learns
// whether the frame was written, not what the chip made of it.
constexpr Si2183CommandLayout I2C_PASSTHROUGH =
    LAYOUT_NORSP(I2C_PASSTHROUGH, 0xC0, 0x200C0, 3, I2C_PASSTHROUGH_ARGS, 0, i2c_passthrough);

// ---------------------------------------------------------------- ISDBT_LAYER_INFO
#define S Si2183_ISDBT_LAYER_INFO_RSP
// Both bytes split into seven used bits, four and three in byte 1, then three and four in byte 2.
// Bit 7 is decoded in neither.
constexpr SiLabsRspField ISDBT_LAYER_INFO_FIELDS[] = {
    RSP(S, b1_0_3, 1, 0, 4), RSP(S, b1_4_6, 1, 4, 3), RSP(S, b2_0_2, 2, 0, 3),
    RSP(S, b2_3_6, 2, 3, 4)};
#undef S
constexpr Si2183CommandLayout ISDBT_LAYER_INFO = LAYOUT(
    ISDBT_LAYER_INFO, 0xA5, 0x100A5, 2, BYTE1_ARGS, 3, isdbt_layer_info, ISDBT_LAYER_INFO_FIELDS);

// ---------------------------------------------------------------- ISDBT_STATUS
#define S Si2183_ISDBT_STATUS_RSP
// Unlike the DVB-T, DVB-T2 and DVB-C status tables, this one also decodes bit 7 of bytes 1 and 2.
// Three single flags in byte 13 close the reply, hence the length of 14.
constexpr SiLabsRspField ISDBT_STATUS_FIELDS[] = {
    RSP(S, b1_1, 1, 1, 1),     RSP(S, b1_2, 1, 2, 1),     RSP(S, b1_3, 1, 3, 1),
    RSP(S, b1_4, 1, 4, 1),     RSP(S, b1_5, 1, 5, 1),     RSP(S, b1_7, 1, 7, 1),
    RSP(S, b2_1, 2, 1, 1),     RSP(S, lock, 2, 2, 1),     RSP(S, b2_3, 2, 3, 1),
    RSP(S, b2_4, 2, 4, 1),     RSP(S, b2_5, 2, 5, 1),     RSP(S, b2_7, 2, 7, 1),
    RSP(S, b3, 3, 0, 8),       RSP(S, w4_5, 4, 0, 16),    RSP(S, w6_7, 6, 0, 16),
    RSP(S, b8_0_3, 8, 0, 4),   RSP(S, b8_4_6, 8, 4, 3),   RSP(S, b8_7, 8, 7, 1),
    RSP(S, b9_0_3, 9, 0, 4),   RSP(S, b9_4_7, 9, 4, 4),   RSP(S, b10_0_3, 10, 0, 4),
    RSP(S, b10_4, 10, 4, 1),   RSP(S, b10_5_6, 10, 5, 2), RSP(S, b11_0_3, 11, 0, 4),
    RSP(S, b11_4_6, 11, 4, 3), RSP(S, b11_7, 11, 7, 1),   RSP(S, b12, 12, 0, 8),
    RSP(S, b13_0, 13, 0, 1),   RSP(S, b13_1, 13, 1, 1),   RSP(S, b13_2, 13, 2, 1)};
#undef S
constexpr Si2183CommandLayout ISDBT_STATUS =
    LAYOUT(ISDBT_STATUS, 0xA4, 0x100A4, 2, FLAG_ARGS, 14, isdbt_status, ISDBT_STATUS_FIELDS);

// ---------------------------------------------------------------- PART_INFO
#define S Si2183_PART_INFO_RSP
// Only the low half of byte 1 is the chip revision, so 0xA3 gives a chiprev of 3. The single bit
// in byte 13 is the reason the length is 14 rather than 13.
constexpr SiLabsRspField PART_INFO_FIELDS[] = {
    RSP(S, chiprev, 1, 0, 4), RSP(S, part, 2, 0, 8),   RSP(S, pmajor, 3, 0, 8),
    RSP(S, pminor, 4, 0, 8),  RSP(S, pbuild, 5, 0, 8), RSP(S, w6_7, 6, 0, 16),
    RSP(S, w8_11, 8, 0, 32),  RSP(S, romid, 12, 0, 8), RSP(S, b13_7, 13, 7, 1)};
#undef S
constexpr Si2183CommandLayout PART_INFO =
    LAYOUT_NOARGS(PART_INFO, 0x02, 0x10002, 1, 14, part_info, PART_INFO_FIELDS);

// ---------------------------------------------------------------- POWER_DOWN, POWER_UP
constexpr Si2183CommandLayout POWER_DOWN = LAYOUT_BARE(POWER_DOWN, 0x13, 0x10013, 1, 0, power_down);
// The eleven arguments are packed tightly from byte 5 on: byte 5 holds a four-bit value and two
// flags, byte 6 a four-bit value, a three-bit value and a flag, byte 7 one flag.
// Si2183_L1_POWER_UP passes its parameters in this order.
constexpr SiLabsArgField POWER_UP_ARGS[] = {ARG(1, 0, 8), ARG(2, 0, 8), ARG(3, 0, 8), ARG(4, 0, 8),
                                            ARG(5, 0, 4), ARG(5, 4, 1), ARG(5, 5, 1), ARG(6, 0, 4),
                                            ARG(6, 4, 3), ARG(6, 7, 1), ARG(7, 0, 1)};
constexpr Si2183CommandLayout POWER_UP =
    LAYOUT_NORSP(POWER_UP, 0xC0, 0x300C0, 8, POWER_UP_ARGS, 1, power_up);

// ---------------------------------------------------------------- RSSI_ADC
#define S Si2183_RSSI_ADC_RSP
constexpr SiLabsRspField RSSI_ADC_FIELDS[] = {RSP(S, b1, 1, 0, 8)};
#undef S
constexpr Si2183CommandLayout RSSI_ADC =
    LAYOUT(RSSI_ADC, 0x17, 0x10017, 2, FLAG_ARGS, 2, rssi_adc, RSSI_ADC_FIELDS);

// ---------------------------------------------------------------- SCAN_CTRL, SCAN_STATUS
constexpr SiLabsArgField SCAN_CTRL_ARGS[] = {ARG(1, 0, 4), ARG(4, 0, 32)};
// The same frame shape as DVBC2_CTRL, four bits in byte 1 and 32 bits from byte 4, with bytes 2
// and 3 unassigned.
constexpr Si2183CommandLayout SCAN_CTRL =
    LAYOUT_NORSP(SCAN_CTRL, 0x31, 0x10031, 8, SCAN_CTRL_ARGS, 1, scan_ctrl);
#define S Si2183_SCAN_STATUS_RSP
// A 32-bit value in bytes 4 to 7 and a 16-bit one in bytes 8 to 9. The four bits taken from byte
// 10 make the reply 11 bytes long.
constexpr SiLabsRspField SCAN_STATUS_FIELDS[] = {
    RSP(S, b1_0, 1, 0, 1),  RSP(S, b1_1, 1, 1, 1),    RSP(S, b2_0, 2, 0, 1),
    RSP(S, b2_1, 2, 1, 1),  RSP(S, b3_0_5, 3, 0, 6),  RSP(S, w4_7, 4, 0, 32),
    RSP(S, w8_9, 8, 0, 16), RSP(S, b10_0_3, 10, 0, 4)};
#undef S
constexpr Si2183CommandLayout SCAN_STATUS =
    LAYOUT(SCAN_STATUS, 0x30, 0x10030, 2, FLAG_ARGS, 11, scan_status, SCAN_STATUS_FIELDS);

// ---------------------------------------------------------------- SET_PROPERTY
constexpr SiLabsArgField SET_PROPERTY_ARGS[] = {ARG(1, 0, 8), ARG(2, 0, 16), ARG(4, 0, 16)};
#define S Si2183_SET_PROPERTY_RSP
// The reply has the shape of the GET_PROPERTY reply, one byte and one 16-bit value, but it is
// decoded into its own record.
constexpr SiLabsRspField SET_PROPERTY_FIELDS[] = {RSP(S, b1, 1, 0, 8), RSP(S, w2_3, 2, 0, 16)};
#undef S
constexpr Si2183CommandLayout SET_PROPERTY =
    LAYOUT(SET_PROPERTY, 0x14, 0x10014, 6, SET_PROPERTY_ARGS, 4, set_property, SET_PROPERTY_FIELDS);

// ---------------------------------------------------------------- START_CLK
constexpr SiLabsArgField START_CLK_ARGS[] = {ARG(1, 0, 8), ARG(2, 0, 8),  ARG(3, 0, 4),
                                             ARG(3, 4, 4), ARG(4, 0, 12), ARG(6, 0, 8),
                                             ARG(7, 0, 1), ARG(12, 0, 1)};
// The longest frame in the set at 13 bytes, because the last argument is bit 0 of byte 12;
// Si2183_MAX_FRAME has to hold it. Bytes 8 to 11 have no argument. The 12-bit field at byte 4 also
// takes the low four bits of byte 5. No reply is polled.
constexpr Si2183CommandLayout START_CLK =
    LAYOUT_NORSP(START_CLK, 0xC0, 0x600C0, 13, START_CLK_ARGS, 0, start_clk);

#undef ARG
#undef RSP
#undef LAYOUT
#undef LAYOUT_NOARGS
#undef LAYOUT_NORSP
#undef LAYOUT_BARE

// Every command, for the checks below.
constexpr const Si2183CommandLayout* ALL_COMMANDS[] = {&CONFIG_CLKIO,
                                                       &CONFIG_I2C,
                                                       &CONFIG_PINS,
                                                       &DD_BER,
                                                       &DD_CBER,
                                                       &DD_DISEQC_SEND,
                                                       &DD_DISEQC_STATUS,
                                                       &DD_EXT_AGC_SAT,
                                                       &DD_EXT_AGC_TER,
                                                       &DD_FER,
                                                       &DD_GET_REG,
                                                       &DD_MP_DEFAULTS,
                                                       &DD_PER,
                                                       &DD_RESTART,
                                                       &DD_RESTART_EXT,
                                                       &DD_SET_REG,
                                                       &DD_SSI_SQI,
                                                       &DD_STATUS,
                                                       &DD_TS_PINS,
                                                       &DD_UNCOR,
                                                       &DEMOD_INFO,
                                                       &DOWNLOAD_DATASET_CONTINUE,
                                                       &DOWNLOAD_DATASET_START,
                                                       &DVBC2_CTRL,
                                                       &DVBC2_DS_INFO,
                                                       &DVBC2_DS_PLP_SELECT,
                                                       &DVBC2_PLP_INFO,
                                                       &DVBC2_STATUS,
                                                       &DVBC2_SYS_INFO,
                                                       &DVBC_STATUS,
                                                       &DVBS2_PLS_INIT,
                                                       &DVBS2_STATUS,
                                                       &DVBS2_STREAM_INFO,
                                                       &DVBS2_STREAM_SELECT,
                                                       &DVBS_STATUS,
                                                       &DVBT2_FEF,
                                                       &DVBT2_PLP_INFO,
                                                       &DVBT2_PLP_SELECT,
                                                       &DVBT2_STATUS,
                                                       &DVBT2_TX_ID,
                                                       &DVBT_STATUS,
                                                       &DVBT_TPS_EXTRA,
                                                       &EXIT_BOOTLOADER,
                                                       &GET_PROPERTY,
                                                       &GET_REV,
                                                       &I2C_PASSTHROUGH,
                                                       &ISDBT_LAYER_INFO,
                                                       &ISDBT_STATUS,
                                                       &MCNS_STATUS,
                                                       &PART_INFO,
                                                       &POWER_DOWN,
                                                       &POWER_UP,
                                                       &RSSI_ADC,
                                                       &SCAN_CTRL,
                                                       &SCAN_STATUS,
                                                       &SET_PROPERTY,
                                                       &START_CLK};
// The number guards this list only. A new layout that is not added here still compiles but skips
// the checks below, so a new command needs an entry and a new count.
static_assert(sizeof(ALL_COMMANDS) / sizeof(ALL_COMMANDS[0]) == 57, "57 commands");

// The layouts hold together, and each dispatch code names its command byte.
constexpr bool layoutIsSound(const Si2183CommandLayout& c) {
    // For 0x200C0 the low 16 bits give 0x00C0, which must equal the command byte, and the rest
    // must be at least variant 1. A bare 0x00C0 would match the code but fail the second test.
    if ((c.dispatch & 0xFFFF) != c.code || c.dispatch < 0x10000) return false;
    // Hands over the two buffer sizes used by si2183Send and the response buffers, so the layouts
    // are checked against the arrays they are packed into and read from.
    return silabsLayoutIsSound(c, Si2183_MAX_FRAME, Si2183_MAX_RESPONSE);
}

// Runs entirely at compile time, which is why the layouts are constexpr and the list holds
// pointers to them. The first bad layout ends the loop.
constexpr bool allLayoutsSound() {
    for (const Si2183CommandLayout* c : ALL_COMMANDS)
        if (!layoutIsSound(*c)) return false;
    // Reached only when no layout failed. The assertion below then passes; otherwise the build
    // stops, without saying which command is at fault.
    return true;
}
static_assert(allLayoutsSound(), "command layouts");

// One argument list for the checks that four commands make before sending.
struct RangeCheck {
    // Used directly as a format string, so each label needs exactly one integer conversion for the
    // value, and its trailing space separates the entries in the log.
    const char* label;
    ULONG value;
    ULONG min;
    ULONG max;
    // When FALSE the value is only printed and its limits are ignored, so they can stay at 0. When
    // TRUE both limits are inclusive; equal limits allow exactly one value.
    BOOLEAN checked;
};

// Prints every argument, each one out of range after a mark; 1 when any was.
SiLabsError checkRanges(const RangeCheck* checks, ULONG count) {
    // Counts the failures instead of returning at the first, so the log shows the full argument
    // list with every bad value marked.
    LONG errors = 0;
    for (ULONG i = 0; i < count; ++i) {
        const RangeCheck& c = checks[i];
        // The comparison is unsigned, so a minimum of 0 accepts any value up to the maximum. With
        // limits 1 and 8, a value of 0 fails on the lower test and 9 on the upper one.
        if (c.checked && (c.value < c.min || c.value > c.max)) {
            ++errors;
            DbgPrint("\nOut of range: ");
        }
        // Printed for good and bad values alike. The mark above is written first, so it stands
        // directly before the argument it refers to.
        DbgPrint(c.label, c.value);
    }
    // One bad argument is enough to refuse the whole command. The callers test the result before
    // they pack or send anything, so the chip sees nothing of a refused call.
    if (errors) {
        DbgPrint("%d out of range parameters\n", errors);
        return SILABS_ERR_OUT_OF_RANGE;
    }
    return SILABS_OK;
}

}  // namespace

// ---------------------------------------------------------------- the generic exchange

void CSiLabs::si2183Begin(Si2183Context* api, const Si2183CommandLayout& layout) {
    // The first step of every command. The layout's offset picks the command's record inside the
    // shared response record, and the context's one status record is attached to it. Doing this
    // before the send means the link is there even when a later step fails.
    silabsAttachStatus(api->rsp, layout.rspOffset, api->status);
}

SiLabsError CSiLabs::si2183Send(Device* p_device, Si2183Context* api,
                                const Si2183CommandLayout& layout, const ULONG* args) {
    // Sized for the longest frame; only the first layout.length bytes are sent. args may be null
    // for a layout without arguments, since its argument count is 0.
    UCHAR frame[Si2183_MAX_FRAME];
    silabsPackFrame(frame, layout, args);
    // The result is compared as a byte count: a partly written frame is an error just like one
    // that was not written at all. The command is not tried again here.
    if (L0_SendCommand(p_device, api->i2c, layout.length, frame) < layout.length) {
        DbgPrint("Error writing %s bytes!\n", layout.name);
        return SILABS_ERR_SENDING_COMMAND;
    }
    return SILABS_OK;
}

SiLabsError CSiLabs::si2183Poll(Device* p_device, Si2183Context* api,
                                const Si2183CommandLayout& layout, PUCHAR response) {
    // Asks for the number of bytes the layout names, so the buffer must hold at least
    // layout.rspLength bytes. The callers pass one of Si2183_MAX_RESPONSE.
    SiLabsError error = Si2183_pollForResponse(p_device, api, layout.rspLength, response);
    // The log line adds the command's name, and the error itself goes back to the caller
    // unchanged.
    if (error != SILABS_OK) DbgPrint("Error polling %s response\n", layout.name);
    return error;
}

void CSiLabs::si2183Unpack(Si2183Context* api, const Si2183CommandLayout& layout,
                           const UCHAR* response) {
    // Call this only after a successful poll: it reads the buffer by the layout's positions and
    // has no way to tell a real reply from the zeros the buffer starts with.
    silabsUnpackResponse(*this, layout, api->rsp, response);
}

SiLabsError CSiLabs::si2183Exchange(Device* p_device, Si2183Context* api,
                                    const Si2183CommandLayout& layout, const ULONG* args) {
    // The path most commands take: attach the status, send, poll, decode. Each step that fails
    // ends the exchange with its own error, so the later steps can rely on the earlier ones. The
    // functions that do not use it need another log line, a wait, or a different treatment of the
    // reply.
    DbgPrint("Si2183 %s \n", layout.name);
    si2183Begin(api, layout);
    SiLabsError error = si2183Send(p_device, api, layout, args);
    // Two cases leave here: a failed send with its error, and a command without a reply with
    // SILABS_OK. CONFIG_I2C, I2C_PASSTHROUGH and START_CLK take the second way.
    if (error != SILABS_OK || layout.rspLength == 0) return error;
    UCHAR response[Si2183_MAX_RESPONSE];
    // Clears the buffer so that a byte the poll does not fill reads as 0 rather than as leftover
    // stack contents.
    RtlZeroMemory(response, sizeof(response));
    error = si2183Poll(p_device, api, layout, response);
    // A failed poll returns before the decoding, so its buffer is never unpacked into the record.
    if (error != SILABS_OK) return error;
    // Also called for one-byte replies. Their layouts list no fields, so there is nothing to store
    // from the buffer beyond byte 0.
    si2183Unpack(api, layout, response);
    return SILABS_OK;
}

// ---------------------------------------------------------------- the commands

SiLabsError CSiLabs::Si2183_L1_CONFIG_CLKIO(Device* p_device, Si2183Context* api, UCHAR arg1,
                                            UCHAR arg2, UCHAR arg3) {
    // Values are matched to the argument table by position, so their order must follow
    // CONFIG_CLKIO_ARGS. With 2, 1 and 5, byte 1 becomes 2 + (1 << 2) + (5 << 4) = 0x56.
    SILABS_ARGS(CONFIG_CLKIO, arg1, arg2, arg3);
    return si2183Exchange(p_device, api, CONFIG_CLKIO, args);
}

SiLabsError CSiLabs::Si2183_L1_CONFIG_I2C(Device* p_device, Si2183Context* api, UCHAR subcode,
                                          UCHAR arg2) {
    // The subcode fills byte 1 and arg2 has only two bits in byte 2. As the layout polls no reply,
    // SILABS_OK means that the frame was written.
    SILABS_ARGS(CONFIG_I2C, subcode, arg2);
    return si2183Exchange(p_device, api, CONFIG_I2C, args);
}

SiLabsError CSiLabs::Si2183_L1_CONFIG_PINS(Device* p_device, Si2183Context* api, UCHAR pin0_mode,
                                           UCHAR pin0_read, UCHAR pin1_mode, UCHAR pin1_read) {
    // Mode and read flag of a pin share one byte: pin0_mode 1 with pin0_read 1 gives 0x81 in byte
    // 1, and pin 1 is packed the same way into byte 2.
    SILABS_ARGS(CONFIG_PINS, pin0_mode, pin0_read, pin1_mode, pin1_read);
    return si2183Exchange(p_device, api, CONFIG_PINS, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_BER(Device* p_device, Si2183Context* api, UCHAR flag) {
    // The flag is bit 0 of byte 1. The result is not returned but left in the command's response
    // record, and a caller should read it only after SILABS_OK.
    SILABS_ARGS(DD_BER, flag);
    return si2183Exchange(p_device, api, DD_BER, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_CBER(Device* p_device, Si2183Context* api, UCHAR flag) {
    SILABS_ARGS(DD_CBER, flag);
    return si2183Exchange(p_device, api, DD_CBER, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_DISEQC_SEND(Device* p_device, Si2183Context* api, UCHAR arg1,
                                              UCHAR arg2, UCHAR arg3, UCHAR arg4, UCHAR arg5,
                                              UCHAR arg6, UCHAR arg7, UCHAR arg8, UCHAR arg9,
                                              UCHAR arg10, UCHAR arg11, UCHAR arg12) {
    // The first six values share byte 1 and the other six fill bytes 2 to 7. With arg1 at 1, arg2
    // to arg5 at 0 and arg6 at 6, byte 1 is 1 + (6 << 5) = 0xC1.
    SILABS_ARGS(DD_DISEQC_SEND, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10, arg11,
                arg12);
    return si2183Exchange(p_device, api, DD_DISEQC_SEND, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_DISEQC_STATUS(Device* p_device, Si2183Context* api, UCHAR arg1) {
    // Only two bits of arg1 have a place in the frame, so its useful values are 0 to 3.
    SILABS_ARGS(DD_DISEQC_STATUS, arg1);
    return si2183Exchange(p_device, api, DD_DISEQC_STATUS, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_EXT_AGC_SAT(Device* p_device, Si2183Context* api,
                                              UCHAR agc_1_mode, UCHAR agc_1_inv, UCHAR agc_2_mode,
                                              UCHAR agc_2_inv, UCHAR arg5, UCHAR arg6, UCHAR arg7,
                                              UCHAR arg8) {
    // Byte 1 carries the first four values. Mode 1, not inverted, for the first AGC and mode 2,
    // inverted, for the second give 1 + (2 << 4) + (1 << 7) = 0xA1.
    SILABS_ARGS(DD_EXT_AGC_SAT, agc_1_mode, agc_1_inv, agc_2_mode, agc_2_inv, arg5, arg6, arg7,
                arg8);
    return si2183Exchange(p_device, api, DD_EXT_AGC_SAT, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_EXT_AGC_TER(Device* p_device, Si2183Context* api,
                                              UCHAR agc_1_mode, UCHAR agc_1_inv, UCHAR agc_2_mode,
                                              UCHAR agc_2_inv, UCHAR arg5, UCHAR arg6, UCHAR arg7,
                                              UCHAR arg8) {
    // Packed as for the satellite command above, but the reply goes into the dd_ext_agc_ter
    // record, so the two results do not overwrite each other.
    SILABS_ARGS(DD_EXT_AGC_TER, agc_1_mode, agc_1_inv, agc_2_mode, agc_2_inv, arg5, arg6, arg7,
                arg8);
    return si2183Exchange(p_device, api, DD_EXT_AGC_TER, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_FER(Device* p_device, Si2183Context* api, UCHAR flag) {
    SILABS_ARGS(DD_FER, flag);
    return si2183Exchange(p_device, api, DD_FER, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_GET_REG(Device* p_device, Si2183Context* api, UCHAR arg1,
                                          UCHAR arg2, UCHAR arg3) {
    // The three values only select what is read. The data arrives in b1 to b4 of the dd_get_reg
    // record.
    SILABS_ARGS(DD_GET_REG, arg1, arg2, arg3);
    return si2183Exchange(p_device, api, DD_GET_REG, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_MP_DEFAULTS(Device* p_device, Si2183Context* api, UCHAR mp_a_mode,
                                              UCHAR mp_b_mode, UCHAR mp_c_mode, UCHAR mp_d_mode) {
    // Each mode has seven bits in a byte of its own, so the useful range is 0 to 127. The reply
    // gives four seven-bit values back in the same places.
    SILABS_ARGS(DD_MP_DEFAULTS, mp_a_mode, mp_b_mode, mp_c_mode, mp_d_mode);
    return si2183Exchange(p_device, api, DD_MP_DEFAULTS, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_PER(Device* p_device, Si2183Context* api, UCHAR flag) {
    SILABS_ARGS(DD_PER, flag);
    return si2183Exchange(p_device, api, DD_PER, args);
}

// The restart takes its time: the response is polled only after 10 ms.
SiLabsError CSiLabs::Si2183_L1_DD_RESTART(Device* p_device, Si2183Context* api) {
    // Runs the steps itself because the wait has to fall between the send and the poll, where the
    // common exchange has no room for one.
    DbgPrint("Si2183 %s \n", DD_RESTART.name);
    si2183Begin(api, DD_RESTART);
    SILABS_NO_ARGS(DD_RESTART);
    SiLabsError error = si2183Send(p_device, api, DD_RESTART, nullptr);
    // A failed send returns before the wait, so the 10 ms are spent only when the command went
    // out.
    if (error != SILABS_OK) return error;
    SiLabs_WaitMs(10);
    UCHAR response[Si2183_MAX_RESPONSE];
    RtlZeroMemory(response, sizeof(response));
    // The poll's result is the function's result. There is no unpack step because the layout has
    // no response fields.
    return si2183Poll(p_device, api, DD_RESTART, response);
}

SiLabsError CSiLabs::Si2183_L1_DD_RESTART_EXT(Device* p_device, Si2183Context* api, UCHAR arg1,
                                              UCHAR arg2, ULONG arg3) {
    // Goes through the common exchange, so unlike the plain restart it polls right after the send.
    SILABS_ARGS(DD_RESTART_EXT, arg1, arg2, arg3);
    return si2183Exchange(p_device, api, DD_RESTART_EXT, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_SET_REG(Device* p_device, Si2183Context* api, UCHAR arg1,
                                          UCHAR arg2, UCHAR arg3, ULONG arg4) {
    // arg4 is the 32-bit value in bytes 4 to 7; the three bytes before it are packed one to a
    // byte.
    SILABS_ARGS(DD_SET_REG, arg1, arg2, arg3, arg4);
    return si2183Exchange(p_device, api, DD_SET_REG, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_SSI_SQI(Device* p_device, Si2183Context* api, UCHAR tuner_rssi) {
    // The strength is a signed number carried in an unsigned byte, so it is cast for the log: 0xC4
    // prints as -60. This line is also the reason the function does its own steps instead of
    // calling si2183Exchange, which would log only the command's name.
    DbgPrint("Si2183 DD_SSI_SQI TUNER_RSSI %d\n", LONG(CHAR(tuner_rssi)));
    si2183Begin(api, DD_SSI_SQI);
    // Sent as the raw byte, without the sign extension used for the log: -60 goes out as 0xC4.
    SILABS_ARGS(DD_SSI_SQI, tuner_rssi);
    SiLabsError error = si2183Send(p_device, api, DD_SSI_SQI, args);
    if (error != SILABS_OK) return error;
    UCHAR response[Si2183_MAX_RESPONSE];
    RtlZeroMemory(response, sizeof(response));
    error = si2183Poll(p_device, api, DD_SSI_SQI, response);
    if (error != SILABS_OK) return error;
    // Stores ssi and sqi in the dd_ssi_sqi record. Both early returns above skip this, so a failed
    // call brings no new values.
    si2183Unpack(api, DD_SSI_SQI, response);
    return SILABS_OK;
}

SiLabsError CSiLabs::Si2183_L1_DD_STATUS(Device* p_device, Si2183Context* api, UCHAR flag) {
    // This status is not tied to one standard. Lock and modulation can be read from the dd_status
    // record after SILABS_OK.
    SILABS_ARGS(DD_STATUS, flag);
    return si2183Exchange(p_device, api, DD_STATUS, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_TS_PINS(Device* p_device, Si2183Context* api, UCHAR arg1,
                                          UCHAR arg2, UCHAR arg3, UCHAR arg4, UCHAR arg5,
                                          UCHAR arg6, UCHAR arg7, ULONG arg8) {
    // The first three values share byte 1 and the next three share byte 2 in the same pattern:
    // three bits, a flag, a flag. With 5, 1 and 0, byte 1 is 5 + (1 << 3) = 0x0D. arg8 fills bytes
    // 4 to 7.
    SILABS_ARGS(DD_TS_PINS, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8);
    return si2183Exchange(p_device, api, DD_TS_PINS, args);
}

SiLabsError CSiLabs::Si2183_L1_DD_UNCOR(Device* p_device, Si2183Context* api, UCHAR flag) {
    SILABS_ARGS(DD_UNCOR, flag);
    return si2183Exchange(p_device, api, DD_UNCOR, args);
}

SiLabsError CSiLabs::Si2183_L1_DEMOD_INFO(Device* p_device, Si2183Context* api) {
    SILABS_NO_ARGS(DEMOD_INFO);
    SILABS_NO_ARGS(DEMOD_INFO);
    return si2183Exchange(p_device, api, DEMOD_INFO, nullptr);
}

SiLabsError CSiLabs::Si2183_L1_DOWNLOAD_DATASET_CONTINUE(Device* p_device, Si2183Context* api,
                                                         UCHAR arg1, UCHAR arg2, UCHAR arg3,
                                                         UCHAR arg4, UCHAR arg5, UCHAR arg6,
                                                         UCHAR arg7) {
    // Seven data bytes per call go out in the order given. No range is checked here, since any
    // byte value fits its place.
    SILABS_ARGS(DOWNLOAD_DATASET_CONTINUE, arg1, arg2, arg3, arg4, arg5, arg6, arg7);
    return si2183Exchange(p_device, api, DOWNLOAD_DATASET_CONTINUE, args);
}

SiLabsError CSiLabs::Si2183_L1_DOWNLOAD_DATASET_START(Device* p_device, Si2183Context* api,
                                                      UCHAR dataset_id, UCHAR dataset_checksum,
                                                      UCHAR data0, UCHAR data1, UCHAR data2,
                                                      UCHAR data3, UCHAR data4) {
    // Only the dataset number has limits, and they admit just 0. The checksum and the data bytes
    // are listed with checked at FALSE so that they appear in the log.
    const RangeCheck checks[] = {
        {"DATASET_ID %d ", dataset_id, 0, 0, TRUE},
        {"DATASET_CHECKSUM %d ", dataset_checksum, 0, 0, FALSE},
        {"DATA0 %d ", data0, 0, 0, FALSE},
        {"DATA1 %d ", data1, 0, 0, FALSE},
        {"DATA2 %d ", data2, 0, 0, FALSE},
        {"DATA3 %d ", data3, 0, 0, FALSE},
        {"DATA4 %d ", data4, 0, 0, FALSE},
    };
    // Refuses the call before anything is attached or sent. All seven values are already in the
    // log by then.
    if (checkRanges(checks, countOf(checks)) != SILABS_OK) return SILABS_ERR_OUT_OF_RANGE;
    SILABS_ARGS(DOWNLOAD_DATASET_START, dataset_id, dataset_checksum, data0, data1, data2, data3,
                data4);
    return si2183Exchange(p_device, api, DOWNLOAD_DATASET_START, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBC2_CTRL(Device* p_device, Si2183Context* api, UCHAR action,
                                          ULONG tuned_rf_freq) {
    // Only actions 1, 2 and 3 pass, although the field has four bits. The frequency is printed but
    // not limited; as a ULONG it fits its 32-bit place exactly.
    const RangeCheck checks[] = {
        {"ACTION %d ", action, 1, 3, TRUE},
        {"TUNED_RF_FREQ %ld ", tuned_rf_freq, 0, 0, FALSE},
    };
    if (checkRanges(checks, countOf(checks)) != SILABS_OK) return SILABS_ERR_OUT_OF_RANGE;
    SILABS_ARGS(DVBC2_CTRL, action, tuned_rf_freq);
    return si2183Exchange(p_device, api, DVBC2_CTRL, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBC2_DS_INFO(Device* p_device, Si2183Context* api, UCHAR arg1,
                                             UCHAR arg2) {
    SILABS_ARGS(DVBC2_DS_INFO, arg1, arg2);
    return si2183Exchange(p_device, api, DVBC2_DS_INFO, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBC2_DS_PLP_SELECT(Device* p_device, Si2183Context* api,
                                                   UCHAR plp_id, UCHAR plp_sel, UCHAR ds_id) {
    // The order on the wire is PLP, select flag, data slice: plp_id in byte 1, plp_sel as bit 0 of
    // byte 2, ds_id in byte 3.
    SILABS_ARGS(DVBC2_DS_PLP_SELECT, plp_id, plp_sel, ds_id);
    return si2183Exchange(p_device, api, DVBC2_DS_PLP_SELECT, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBC2_PLP_INFO(Device* p_device, Si2183Context* api, UCHAR arg1,
                                              UCHAR arg2, UCHAR arg3) {
    SILABS_ARGS(DVBC2_PLP_INFO, arg1, arg2, arg3);
    return si2183Exchange(p_device, api, DVBC2_PLP_INFO, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBC2_STATUS(Device* p_device, Si2183Context* api, UCHAR flag) {
    SILABS_ARGS(DVBC2_STATUS, flag);
    return si2183Exchange(p_device, api, DVBC2_STATUS, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBC2_SYS_INFO(Device* p_device, Si2183Context* api) {
    SILABS_NO_ARGS(DVBC2_SYS_INFO);
    SILABS_NO_ARGS(DVBC2_SYS_INFO);
    return si2183Exchange(p_device, api, DVBC2_SYS_INFO, nullptr);
}

SiLabsError CSiLabs::Si2183_L1_DVBC_STATUS(Device* p_device, Si2183Context* api, UCHAR flag) {
    SILABS_ARGS(DVBC_STATUS, flag);
    return si2183Exchange(p_device, api, DVBC_STATUS, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBS2_PLS_INIT(Device* p_device, Si2183Context* api, UCHAR arg1,
                                              ULONG arg2) {
    // Only bit 0 of arg1 has a place in the frame, while arg2 is sent with its full 32 bits.
    SILABS_ARGS(DVBS2_PLS_INIT, arg1, arg2);
    return si2183Exchange(p_device, api, DVBS2_PLS_INIT, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBS2_STATUS(Device* p_device, Si2183Context* api, UCHAR flag) {
    SILABS_ARGS(DVBS2_STATUS, flag);
    return si2183Exchange(p_device, api, DVBS2_STATUS, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBS2_STREAM_INFO(Device* p_device, Si2183Context* api, UCHAR arg1) {
    SILABS_ARGS(DVBS2_STREAM_INFO, arg1);
    return si2183Exchange(p_device, api, DVBS2_STREAM_INFO, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBS2_STREAM_SELECT(Device* p_device, Si2183Context* api, UCHAR arg1,
                                                   UCHAR arg2) {
    // arg1 fills byte 1 and arg2 is a single bit in byte 2, so 5 and 1 give the bytes 0x05 and
    // 0x01 after the command code.
    SILABS_ARGS(DVBS2_STREAM_SELECT, arg1, arg2);
    return si2183Exchange(p_device, api, DVBS2_STREAM_SELECT, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBS_STATUS(Device* p_device, Si2183Context* api, UCHAR flag) {
    SILABS_ARGS(DVBS_STATUS, flag);
    return si2183Exchange(p_device, api, DVBS_STATUS, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBT2_FEF(Device* p_device, Si2183Context* api, UCHAR tuner_flag,
                                         UCHAR tuner_flag_inv) {
    // Both values share byte 1, the flag number in three bits and the inversion above it: flag 5,
    // inverted, gives 5 + (1 << 3) = 0x0D.
    SILABS_ARGS(DVBT2_FEF, tuner_flag, tuner_flag_inv);
    return si2183Exchange(p_device, api, DVBT2_FEF, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBT2_PLP_INFO(Device* p_device, Si2183Context* api,
                                              UCHAR plp_index) {
    // The argument is an index, and the PLP's own number comes back in plp_id. To find a certain
    // PLP, a caller goes through the indexes and compares that field after each call.
    SILABS_ARGS(DVBT2_PLP_INFO, plp_index);
    return si2183Exchange(p_device, api, DVBT2_PLP_INFO, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBT2_PLP_SELECT(Device* p_device, Si2183Context* api, UCHAR plp_id,
                                                UCHAR plp_sel) {
    // plp_sel is only bit 0 of byte 2. plp_id takes the whole of byte 1, so any value from 0 to
    // 255 can be sent.
    SILABS_ARGS(DVBT2_PLP_SELECT, plp_id, plp_sel);
    return si2183Exchange(p_device, api, DVBT2_PLP_SELECT, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBT2_STATUS(Device* p_device, Si2183Context* api, UCHAR flag) {
    // Among the decoded values are num_plp and plp_id. Each call writes the same dvbt2_status
    // record, so values needed later must be copied first.
    SILABS_ARGS(DVBT2_STATUS, flag);
    return si2183Exchange(p_device, api, DVBT2_STATUS, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBT2_TX_ID(Device* p_device, Si2183Context* api) {
    SILABS_NO_ARGS(DVBT2_TX_ID);
    SILABS_NO_ARGS(DVBT2_TX_ID);
    return si2183Exchange(p_device, api, DVBT2_TX_ID, nullptr);
}

SiLabsError CSiLabs::Si2183_L1_DVBT_STATUS(Device* p_device, Si2183Context* api, UCHAR flag) {
    SILABS_ARGS(DVBT_STATUS, flag);
    return si2183Exchange(p_device, api, DVBT_STATUS, args);
}

SiLabsError CSiLabs::Si2183_L1_DVBT_TPS_EXTRA(Device* p_device, Si2183Context* api) {
    SILABS_NO_ARGS(DVBT_TPS_EXTRA);
    SILABS_NO_ARGS(DVBT_TPS_EXTRA);
    return si2183Exchange(p_device, api, DVBT_TPS_EXTRA, nullptr);
}

SiLabsError CSiLabs::Si2183_L1_EXIT_BOOTLOADER(Device* p_device, Si2183Context* api, UCHAR arg1,
                                               UCHAR arg2) {
    SILABS_ARGS(EXIT_BOOTLOADER, arg1, arg2);
    return si2183Exchange(p_device, api, EXIT_BOOTLOADER, args);
}

SiLabsError CSiLabs::Si2183_L1_GET_PROPERTY(Device* p_device, Si2183Context* api, UCHAR arg1,
                                            USHORT prop) {
    // The property code is 16 bits wide and sits in bytes 2 to 3; its value is in w2_3 of the
    // get_property record after SILABS_OK.
    SILABS_ARGS(GET_PROPERTY, arg1, prop);
    return si2183Exchange(p_device, api, GET_PROPERTY, args);
}

SiLabsError CSiLabs::Si2183_L1_GET_REV(Device* p_device, Si2183Context* api) {
    SILABS_NO_ARGS(GET_REV);
    SILABS_NO_ARGS(GET_REV);
    return si2183Exchange(p_device, api, GET_REV, nullptr);
}

SiLabsError CSiLabs::Si2183_L1_I2C_PASSTHROUGH(Device* p_device, Si2183Context* api, UCHAR subcode,
                                               UCHAR i2c_passthru, UCHAR reserved) {
    // The pass-through flag is bit 0 of byte 2 and reserved fills the seven bits above it. With
    // reserved at 0, the byte is 0x01 to switch on and 0x00 to switch off.
    SILABS_ARGS(I2C_PASSTHROUGH, subcode, i2c_passthru, reserved);
    return si2183Exchange(p_device, api, I2C_PASSTHROUGH, args);
}

SiLabsError CSiLabs::Si2183_L1_ISDBT_LAYER_INFO(Device* p_device, Si2183Context* api, UCHAR arg1) {
    SILABS_ARGS(ISDBT_LAYER_INFO, arg1);
    return si2183Exchange(p_device, api, ISDBT_LAYER_INFO, args);
}

SiLabsError CSiLabs::Si2183_L1_ISDBT_STATUS(Device* p_device, Si2183Context* api, UCHAR flag) {
    SILABS_ARGS(ISDBT_STATUS, flag);
    return si2183Exchange(p_device, api, ISDBT_STATUS, args);
}

SiLabsError CSiLabs::Si2183_L1_MCNS_STATUS(Device* p_device, Si2183Context* api, UCHAR flag) {
    SILABS_ARGS(MCNS_STATUS, flag);
    return si2183Exchange(p_device, api, MCNS_STATUS, args);
}

SiLabsError CSiLabs::Si2183_L1_PART_INFO(Device* p_device, Si2183Context* api) {
    // Does the steps of si2183Exchange itself because it prints the raw reply between the poll and
    // the decoding.
    DbgPrint("Si2183 %s \n", PART_INFO.name);
    si2183Begin(api, PART_INFO);
    SILABS_NO_ARGS(PART_INFO);
    SiLabsError error = si2183Send(p_device, api, PART_INFO, nullptr);
    if (error != SILABS_OK) return error;
    UCHAR response[Si2183_MAX_RESPONSE];
    RtlZeroMemory(response, sizeof(response));
    error = si2183Poll(p_device, api, PART_INFO, response);
    if (error != SILABS_OK) return error;
    // Prints all 14 bytes, byte 0 included, before they are split into fields, so the log also
    // shows bits that no field covers.
    for (ULONG i = 0; i < PART_INFO.rspLength; ++i) DbgPrint("Read %x", response[i]);
    si2183Unpack(api, PART_INFO, response);
    return SILABS_OK;
}

SiLabsError CSiLabs::Si2183_L1_POWER_DOWN(Device* p_device, Si2183Context* api) {
    DbgPrint("Si2183 %s \n", POWER_DOWN.name);
    si2183Begin(api, POWER_DOWN);
    // The wait comes before the frame, which leaves the chip 2 ms after whatever command was sent
    // last.
    SiLabs_WaitMs(2);
    SILABS_NO_ARGS(POWER_DOWN);
    SILABS_NO_ARGS(POWER_DOWN);
    // Ends with the send. The layout's response length is 0, so there is no poll and the result
    // only tells whether the frame was written.
    return si2183Send(p_device, api, POWER_DOWN, nullptr);
}

// The chip's answer to a power-up is not trusted: the part information read
// next shows whether it came up.
SiLabsError CSiLabs::Si2183_L1_POWER_UP(Device* p_device, Si2183Context* api, UCHAR subcode,
                                        UCHAR reset, UCHAR reserved2, UCHAR reserved4,
                                        UCHAR reserved1, UCHAR addr_mode, UCHAR reserved5,
                                        UCHAR func, UCHAR clock_freq, UCHAR ctsien, UCHAR wake_up) {
    // Six of the eleven values have equal limits and so allow one value each: subcode 6, reserved2
    // 15, reserved4 0, reserved1 0, reserved5 1 and wake_up 1. The others have a real range, such
    // as 0 to 4 for clock_freq, which fits its three bits.
    const RangeCheck checks[] = {
        {"SUBCODE %d ", subcode, 6, 6, TRUE},       {"RESET %d ", reset, 1, 8, TRUE},
        {"RESERVED2 %d ", reserved2, 15, 15, TRUE}, {"RESERVED4 %d ", reserved4, 0, 0, TRUE},
        {"RESERVED1 %d ", reserved1, 0, 0, TRUE},   {"ADDR_MODE %d ", addr_mode, 0, 1, TRUE},
        {"RESERVED5 %d ", reserved5, 1, 1, TRUE},   {"FUNC %d ", func, 0, 1, TRUE},
        {"CLOCK_FREQ %d ", clock_freq, 0, 4, TRUE}, {"CTSIEN %d ", ctsien, 0, 1, TRUE},
        {"WAKE_UP %d ", wake_up, 1, 1, TRUE},
    };
    if (checkRanges(checks, countOf(checks)) != SILABS_OK) return SILABS_ERR_OUT_OF_RANGE;
    DbgPrint("Si2183 %s \n", POWER_UP.name);
    si2183Begin(api, POWER_UP);
    // Bytes 5 and 6 mix several values. reserved1 0, addr_mode 0 and reserved5 1 give 1 << 5 =
    // 0x20 in byte 5; func 1, clock_freq 3 and ctsien 0 give 1 + (3 << 4) = 0x31 in byte 6.
    SILABS_ARGS(POWER_UP, subcode, reset, reserved2, reserved4, reserved1, addr_mode, reserved5,
                func, clock_freq, ctsien, wake_up);
    SiLabsError error = si2183Send(p_device, api, POWER_UP, args);
    // A frame that could not be written is still an error. Only the result of the poll below is
    // ignored.
    if (error != SILABS_OK) return error;
    UCHAR response[Si2183_MAX_RESPONSE];
    RtlZeroMemory(response, sizeof(response));
    si2183Poll(p_device, api, POWER_UP, response);
    // Waits whether or not the poll succeeded, so the next command comes at least 10 ms after it.
    SiLabs_WaitMs(10);
    return SILABS_OK;
}

SiLabsError CSiLabs::Si2183_L1_RSSI_ADC(Device* p_device, Si2183Context* api, UCHAR arg1) {
    // Only bit 0 of arg1 is sent, as this command shares the one-bit argument table. The reply is
    // the single byte b1.
    SILABS_ARGS(RSSI_ADC, arg1);
    return si2183Exchange(p_device, api, RSSI_ADC, args);
}

SiLabsError CSiLabs::Si2183_L1_SCAN_CTRL(Device* p_device, Si2183Context* api, UCHAR arg1,
                                         ULONG arg2) {
    // arg1 has four bits in byte 1 and arg2 its full 32 bits in bytes 4 to 7. Neither is checked
    // against limits here, unlike in the similar DVBC2_CTRL.
    SILABS_ARGS(SCAN_CTRL, arg1, arg2);
    return si2183Exchange(p_device, api, SCAN_CTRL, args);
}

SiLabsError CSiLabs::Si2183_L1_SCAN_STATUS(Device* p_device, Si2183Context* api, UCHAR flag) {
    SILABS_ARGS(SCAN_STATUS, flag);
    return si2183Exchange(p_device, api, SCAN_STATUS, args);
}

SiLabsError CSiLabs::Si2183_L1_SET_PROPERTY(Device* p_device, Si2183Context* api, UCHAR reserved,
                                            USHORT prop, USHORT data) {
    // Logs the code and the value, which the common exchange could not do because it knows only
    // the command's name. That is why the steps are written out below.
    DbgPrint("Si2183 SET_PROPERTY RESERVED %d  PROP 0x%04x  DATA %d\n", LONG(reserved), ULONG(prop),
             ULONG(data));
    si2183Begin(api, SET_PROPERTY);
    // reserved goes to byte 1, the property code to bytes 2 to 3 and the value to bytes 4 to 5,
    // six bytes in all with the command code.
    SILABS_ARGS(SET_PROPERTY, reserved, prop, data);
    SiLabsError error = si2183Send(p_device, api, SET_PROPERTY, args);
    if (error != SILABS_OK) return error;
    UCHAR response[Si2183_MAX_RESPONSE];
    RtlZeroMemory(response, sizeof(response));
    error = si2183Poll(p_device, api, SET_PROPERTY, response);
    // After an error the caller cannot tell from the record whether the property took effect,
    // since the reply was not decoded.
    if (error != SILABS_OK) return error;
    si2183Unpack(api, SET_PROPERTY, response);
    return SILABS_OK;
}

SiLabsError CSiLabs::Si2183_L1_START_CLK(Device* p_device, Si2183Context* api, UCHAR subcode,
                                         UCHAR reserved1, UCHAR tune_cap, UCHAR reserved2,
                                         ULONG clk_mode, UCHAR reserved3, UCHAR reserved4,
                                         UCHAR start_clk) {
    // subcode, reserved1, reserved2, reserved3, reserved4 and start_clk have one allowed value
    // each. tune_cap may use all 16 values of its four bits. clk_mode is checked as a range, so
    // any number from 575 to 3328 passes, and the upper limit fits its 12 bits (at most 4095).
    const RangeCheck checks[] = {
        {"SUBCODE %d ", subcode, 18, 18, TRUE},      {"RESERVED1 %d ", reserved1, 0, 0, TRUE},
        {"TUNE_CAP %d ", tune_cap, 0, 15, TRUE},     {"RESERVED2 %d ", reserved2, 0, 0, TRUE},
        {"CLK_MODE %d ", clk_mode, 575, 3328, TRUE}, {"RESERVED3 %d ", reserved3, 22, 22, TRUE},
        {"RESERVED4 %d ", reserved4, 0, 0, TRUE},    {"START_CLK %d ", start_clk, 0, 0, TRUE},
    };
    if (checkRanges(checks, countOf(checks)) != SILABS_OK) return SILABS_ERR_OUT_OF_RANGE;
    // tune_cap and reserved2 share byte 3 as low and high half, so a tune_cap of 8 with reserved2
    // at 0 gives 0x08. reserved4 is bit 0 of byte 7 and start_clk bit 0 of byte 12.
    SILABS_ARGS(START_CLK, subcode, reserved1, tune_cap, reserved2, clk_mode, reserved3, reserved4,
                start_clk);
    // With a response length of 0 the exchange stops after the send, so SILABS_OK does not show
    // that the clock is running.
    return si2183Exchange(p_device, api, START_CLK, args);
}
