// The Si2183 demodulator's records: the status of the last response, the
// arguments of every command, the fields of every response and the fields of
// every property.
//
// Field names follow the chip's byte layout where the field has no other
// meaning to the driver: bN is byte N, bN_M bit M of byte N, bN_M_K bits M to
// K of byte N, wN_M bytes N to M as one little-endian value.
//
// Widths: a command argument is held as wide as its field (a byte up to 8
// bits, 16 bits up to 16, else 32); a response field is a byte up to 8 bits,
// else 32 bits; a property field is a byte up to 8 bits, else 32 bits.
#pragma once

#include <kstub/wdm.h>

// The status byte that starts every response, decoded.
struct Si2183Status {
    // Each member holds 0 or 1, as written by Si2183_DecodeStatus. Bits 2 to 5 of the byte have no
    // member.
    UCHAR bit0;
    UCHAR bit1;
    // Bit 6 of the byte. When it is 1 the decoder returns SILABS_ERR_STATUS_ERR.
    UCHAR ERR;
    // Bit 7 of the byte. It is 1 after Si2183_pollForResponse has decoded a response, since the
    // poll decodes nothing before it sees this bit.
    UCHAR CTS;
};

// ------------------------------------------------------------ command arguments

struct Si2183_CONFIG_CLKIO_CMD {
    // Passed by the dispatcher in this order; as the types are equal, a changed order would not be
    // caught by the compiler.
    UCHAR arg1, arg2, arg3;
};
struct Si2183_CONFIG_I2C_CMD {
    UCHAR subcode, arg2;
};
struct Si2183_CONFIG_PINS_CMD {
    UCHAR pin0_mode, pin0_read, pin1_mode, pin1_read;
};
struct Si2183_DD_BER_CMD {
    UCHAR flag;
};
struct Si2183_DD_CBER_CMD {
    UCHAR flag;
};
struct Si2183_DD_DISEQC_SEND_CMD {
    // The twelve bytes are passed in declaration order.
    UCHAR arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10, arg11, arg12;
};
struct Si2183_DD_DISEQC_STATUS_CMD {
    UCHAR arg1;
};
struct Si2183_DD_EXT_AGC_SAT_CMD {
    // Modes and inversion flags alternate, first for AGC 1 and then for AGC 2, and the dispatcher
    // passes them in that order.
    UCHAR agc_1_mode, agc_1_inv, agc_2_mode, agc_2_inv, arg5, arg6, arg7, arg8;
};
struct Si2183_DD_EXT_AGC_TER_CMD {
    UCHAR agc_1_mode, agc_1_inv, agc_2_mode, agc_2_inv, arg5, arg6, arg7, arg8;
};
struct Si2183_DD_FER_CMD {
    UCHAR flag;
};
struct Si2183_DD_GET_REG_CMD {
    UCHAR arg1, arg2, arg3;
};
struct Si2183_DD_MP_DEFAULTS_CMD {
    UCHAR mp_a_mode, mp_b_mode, mp_c_mode, mp_d_mode;
};
struct Si2183_DD_PER_CMD {
    UCHAR flag;
};
struct Si2183_DD_RESTART_EXT_CMD {
    UCHAR arg1, arg2;
    // By the width rule above, this is a field of more than 16 bits.
    ULONG arg3;
};
struct Si2183_DD_SET_REG_CMD {
    UCHAR arg1, arg2, arg3;
    // The one wide argument; the three before it are single bytes.
    ULONG arg4;
};
struct Si2183_DD_SSI_SQI_CMD {
    UCHAR tuner_rssi;
};
struct Si2183_DD_STATUS_CMD {
    UCHAR flag;
};
struct Si2183_DD_TS_PINS_CMD {
    UCHAR arg1, arg2, arg3, arg4, arg5, arg6, arg7;
    // Wider than the seven bytes before it, so it must not be filled through a byte variable,
    // which would drop the upper bits.
    ULONG arg8;
};
struct Si2183_DD_UNCOR_CMD {
    UCHAR flag;
};
struct Si2183_DOWNLOAD_DATASET_CONTINUE_CMD {
    UCHAR arg1, arg2, arg3, arg4, arg5, arg6, arg7;
};
struct Si2183_DOWNLOAD_DATASET_START_CMD {
    // Seven bytes, the same number as the continue command carries, but here the first two are the
    // identifier and the checksum, which leaves five for data.
    UCHAR dataset_id, dataset_checksum, data0, data1, data2, data3, data4;
};
struct Si2183_DVBC2_CTRL_CMD {
    UCHAR action;
    // Needs 32 bits; a frequency cut to 16 bits would wrap at 65536.
    ULONG tuned_rf_freq;
};
struct Si2183_DVBC2_DS_INFO_CMD {
    UCHAR arg1, arg2;
};
struct Si2183_DVBC2_DS_PLP_SELECT_CMD {
    // plp_id comes first and ds_id last, and the dispatcher keeps that order.
    UCHAR plp_id, plp_sel, ds_id;
};
struct Si2183_DVBC2_PLP_INFO_CMD {
    UCHAR arg1, arg2, arg3;
};
struct Si2183_DVBC2_STATUS_CMD {
    UCHAR flag;
};
struct Si2183_DVBC_STATUS_CMD {
    UCHAR flag;
};
struct Si2183_DVBS2_PLS_INIT_CMD {
    UCHAR arg1;
    ULONG arg2;
};
struct Si2183_DVBS2_STATUS_CMD {
    UCHAR flag;
};
struct Si2183_DVBS2_STREAM_INFO_CMD {
    UCHAR arg1;
};
struct Si2183_DVBS2_STREAM_SELECT_CMD {
    UCHAR arg1, arg2;
};
struct Si2183_DVBS_STATUS_CMD {
    UCHAR flag;
};
struct Si2183_DVBT2_FEF_CMD {
    // The second byte goes with the first: the flag and its inversion are sent by the same
    // command.
    UCHAR tuner_flag, tuner_flag_inv;
};
struct Si2183_DVBT2_PLP_INFO_CMD {
    UCHAR plp_index;
};
struct Si2183_DVBT2_PLP_SELECT_CMD {
    UCHAR plp_id, plp_sel;
};
struct Si2183_DVBT2_STATUS_CMD {
    UCHAR flag;
};
struct Si2183_DVBT_STATUS_CMD {
    UCHAR flag;
};
struct Si2183_EXIT_BOOTLOADER_CMD {
    UCHAR arg1, arg2;
};
struct Si2183_GET_PROPERTY_CMD {
    UCHAR arg1;
    // Property codes run up to 0x1804, so a byte would lose the upper half, which tells the
    // property groups apart.
    USHORT prop;
};
struct Si2183_I2C_PASSTHROUGH_CMD {
    UCHAR subcode, i2c_passthru, reserved;
};
struct Si2183_ISDBT_LAYER_INFO_CMD {
    UCHAR arg1;
};
struct Si2183_ISDBT_STATUS_CMD {
    UCHAR flag;
};
struct Si2183_MCNS_STATUS_CMD {
    UCHAR flag;
};
struct Si2183_POWER_UP_CMD {
    // The order of the reserved members is that of the command function's parameters, not numeric.
    // The dispatcher passes them one by one in this order.
    UCHAR subcode, reset, reserved2, reserved4, reserved1, addr_mode, reserved5, func, clock_freq,
        ctsien, wake_up;
};
struct Si2183_RSSI_ADC_CMD {
    UCHAR arg1;
};
struct Si2183_SCAN_CTRL_CMD {
    UCHAR arg1;
    ULONG arg2;
};
struct Si2183_SCAN_STATUS_CMD {
    UCHAR flag;
};
struct Si2183_SET_PROPERTY_CMD {
    UCHAR reserved;
    USHORT prop;
    // All fields of a property share these 16 bits, so a field held in 32 bits in the property
    // structs must still fit in 0 to 65535 to be sent.
    USHORT data;
};
struct Si2183_START_CLK_CMD {
    UCHAR subcode, reserved1, tune_cap, reserved2;
    // The only argument of this command wider than a byte.
    USHORT clk_mode;
    UCHAR reserved3, reserved4, start_clk;
};

// The arguments the dispatcher passes (commands without arguments have none).
struct Si2183_CmdRecord {
    // A struct and not a union, so each command keeps its own arguments: filling one member leaves
    // the others intact, and a command can be sent again without refilling it. Nothing here sets
    // starting values; whoever allocates the record has to do that. Eight commands take no
    // arguments and have no member, for example dd_restart, get_rev and part_info, although each
    // of them has a response record.
    Si2183_CONFIG_CLKIO_CMD config_clkio;
    Si2183_CONFIG_I2C_CMD config_i2c;
    Si2183_CONFIG_PINS_CMD config_pins;
    Si2183_DD_BER_CMD dd_ber;
    Si2183_DD_CBER_CMD dd_cber;
    Si2183_DD_DISEQC_SEND_CMD dd_diseqc_send;
    Si2183_DD_DISEQC_STATUS_CMD dd_diseqc_status;
    Si2183_DD_EXT_AGC_SAT_CMD dd_ext_agc_sat;
    Si2183_DD_EXT_AGC_TER_CMD dd_ext_agc_ter;
    Si2183_DD_FER_CMD dd_fer;
    Si2183_DD_GET_REG_CMD dd_get_reg;
    Si2183_DD_MP_DEFAULTS_CMD dd_mp_defaults;
    Si2183_DD_PER_CMD dd_per;
    Si2183_DD_RESTART_EXT_CMD dd_restart_ext;
    Si2183_DD_SET_REG_CMD dd_set_reg;
    Si2183_DD_SSI_SQI_CMD dd_ssi_sqi;
    Si2183_DD_STATUS_CMD dd_status;
    Si2183_DD_TS_PINS_CMD dd_ts_pins;
    Si2183_DD_UNCOR_CMD dd_uncor;
    Si2183_DOWNLOAD_DATASET_CONTINUE_CMD download_dataset_continue;
    Si2183_DOWNLOAD_DATASET_START_CMD download_dataset_start;
    Si2183_DVBC2_CTRL_CMD dvbc2_ctrl;
    Si2183_DVBC2_DS_INFO_CMD dvbc2_ds_info;
    Si2183_DVBC2_DS_PLP_SELECT_CMD dvbc2_ds_plp_select;
    Si2183_DVBC2_PLP_INFO_CMD dvbc2_plp_info;
    Si2183_DVBC2_STATUS_CMD dvbc2_status;
    Si2183_DVBC_STATUS_CMD dvbc_status;
    Si2183_DVBS2_PLS_INIT_CMD dvbs2_pls_init;
    Si2183_DVBS2_STATUS_CMD dvbs2_status;
    Si2183_DVBS2_STREAM_INFO_CMD dvbs2_stream_info;
    Si2183_DVBS2_STREAM_SELECT_CMD dvbs2_stream_select;
    Si2183_DVBS_STATUS_CMD dvbs_status;
    Si2183_DVBT2_FEF_CMD dvbt2_fef;
    Si2183_DVBT2_PLP_INFO_CMD dvbt2_plp_info;
    Si2183_DVBT2_PLP_SELECT_CMD dvbt2_plp_select;
    Si2183_DVBT2_STATUS_CMD dvbt2_status;
    Si2183_DVBT_STATUS_CMD dvbt_status;
    Si2183_EXIT_BOOTLOADER_CMD exit_bootloader;
    Si2183_GET_PROPERTY_CMD get_property;
    Si2183_I2C_PASSTHROUGH_CMD i2c_passthrough;
    Si2183_ISDBT_LAYER_INFO_CMD isdbt_layer_info;
    Si2183_ISDBT_STATUS_CMD isdbt_status;
    Si2183_MCNS_STATUS_CMD mcns_status;
    Si2183_POWER_UP_CMD power_up;
    Si2183_RSSI_ADC_CMD rssi_adc;
    Si2183_SCAN_CTRL_CMD scan_ctrl;
    Si2183_SCAN_STATUS_CMD scan_status;
    Si2183_SET_PROPERTY_CMD set_property;
    Si2183_START_CLK_CMD start_clk;
};

// ------------------------------------------------------------ responses

// Every response record starts with the status record it was decoded into.
struct Si2183_CONFIG_CLKIO_RSP {
    // A pointer and not a copy: the flags seen through it change as soon as that status record is
    // decoded again, so they have to be read before the next command. Copying a response record
    // copies the pointer, not the flags.
    Si2183Status* STATUS;
    // b1_0_1 is a two-bit field, 0 to 3; in terms of SiLabs_Bits8 it is byte 1 with shift 0 and
    // mask 3.
    UCHAR b1_0_1, b2, b3;
};
struct Si2183_CONFIG_I2C_RSP {
    // No field besides the status is kept, so success or failure is all this response tells. The
    // same holds for the other records that contain just STATUS.
    Si2183Status* STATUS;
};
struct Si2183_CONFIG_PINS_RSP {
    Si2183Status* STATUS;
    // Two bytes, each split into seven low bits and the top bit: 0x85 gives 5 and 1.
    UCHAR b1_0_6, b1_7, b2_0_6, b2_7;
};
// `ber`: the bit-error figure the status call keeps.
struct Si2183_DD_BER_RSP {
    Si2183Status* STATUS;
    // ber stands where the similar records for CBER, FER and PER have b2.
    UCHAR b1_0_3, ber;
};
struct Si2183_DD_CBER_RSP {
    Si2183Status* STATUS;
    UCHAR b1_0_3, b2;
};
struct Si2183_DD_DISEQC_SEND_RSP {
    Si2183Status* STATUS;
};
struct Si2183_DD_DISEQC_STATUS_RSP {
    Si2183Status* STATUS;
    // Byte 1 is used completely: bit 0, two pairs and three single bits. The pair b1_3_4 is shift
    // 3 with mask 3.
    UCHAR b1_0, b1_1_2, b1_3_4, b1_5, b1_6, b1_7, b2, b3, b4;
};
struct Si2183_DD_EXT_AGC_SAT_RSP {
    Si2183Status* STATUS;
    UCHAR b1, b2;
};
struct Si2183_DD_EXT_AGC_TER_RSP {
    Si2183Status* STATUS;
    UCHAR b1, b2;
};
struct Si2183_DD_FER_RSP {
    Si2183Status* STATUS;
    UCHAR b1_0_3, b2;
};
struct Si2183_DD_GET_REG_RSP {
    Si2183Status* STATUS;
    UCHAR b1, b2, b3, b4;
};
struct Si2183_DD_MP_DEFAULTS_RSP {
    Si2183Status* STATUS;
    // Bit 7 of each of the four bytes has no field.
    UCHAR b1_0_6, b2_0_6, b3_0_6, b4_0_6;
};
struct Si2183_DD_PER_RSP {
    Si2183Status* STATUS;
    UCHAR b1_0_3, b2;
};
struct Si2183_DD_RESTART_RSP {
    Si2183Status* STATUS;
};
struct Si2183_DD_RESTART_EXT_RSP {
    Si2183Status* STATUS;
};
struct Si2183_DD_SET_REG_RSP {
    Si2183Status* STATUS;
};
// Signal strength (0..255) and signal quality (read as signed).
struct Si2183_DD_SSI_SQI_RSP {
    Si2183Status* STATUS;
    // sqi is stored unsigned, so it has to be converted to a signed byte before it is compared or
    // printed: a stored 246 (0xF6) means -10.
    UCHAR ssi, sqi;
};
// `b2_5` ends the lock wait; `modulation` is the standard found, as a chip code.
struct Si2183_DD_STATUS_RSP {
    Si2183Status* STATUS;
    // Single bits holding 0 or 1. Bit 0 of the byte has no field.
    UCHAR b1_1, b1_2, b1_3, b1_4, b1_5, b1_6, b1_7;
    // lock takes the place of b2_2 in this run of bits, and the standard-specific status records
    // place it the same way.
    UCHAR b2_1, lock, b2_3, b2_4, b2_5, b2_6, b2_7;
    // Pass it through Si2183_to_SiLabs_Standard before comparing it with the driver's own codes;
    // the two numberings are separate.
    UCHAR modulation;
    // Two bytes each, low byte first, so neither exceeds 65535 despite the 32-bit type.
    ULONG w4_5, w6_7;
};
struct Si2183_DD_TS_PINS_RSP {
    Si2183Status* STATUS;
    // Two three-bit fields per byte, leaving bits 6 and 7 without a field: 0x2A gives 2 for the
    // low one and 5 for the high one.
    UCHAR b1_0_2, b1_3_5, b2_0_2, b2_3_5;
};
struct Si2183_DD_UNCOR_RSP {
    Si2183Status* STATUS;
    UCHAR b1, b2;
};
struct Si2183_DEMOD_INFO_RSP {
    Si2183Status* STATUS;
    UCHAR b1;
    // Bytes 2 to 5 as two separate 16-bit values, not one 32-bit value.
    ULONG w2_3, w4_5;
};
struct Si2183_DOWNLOAD_DATASET_CONTINUE_RSP {
    Si2183Status* STATUS;
};
struct Si2183_DOWNLOAD_DATASET_START_RSP {
    Si2183Status* STATUS;
};
struct Si2183_DVBC2_CTRL_RSP {
    Si2183Status* STATUS;
};
struct Si2183_DVBC2_DS_INFO_RSP {
    Si2183Status* STATUS;
    UCHAR b1, b2, b3;
    // A four-byte value, so the response must reach byte 7 before this can be extracted.
    ULONG w4_7;
};
struct Si2183_DVBC2_DS_PLP_SELECT_RSP {
    Si2183Status* STATUS;
};
struct Si2183_DVBC2_PLP_INFO_RSP {
    Si2183Status* STATUS;
    // Byte 2 is split into five, two and one bits: 0xC3 gives 3, 2 and 1.
    UCHAR b1, b2_0_4, b2_5_6, b2_7;
};
struct Si2183_DVBC2_STATUS_RSP {
    Si2183Status* STATUS;
    // Bytes 1 to 7 follow the layout of Si2183_DD_STATUS_RSP, except that byte 3 is the plain b3
    // and not modulation.
    UCHAR b1_1, b1_2, b1_3, b1_4, b1_5, b1_6, b1_7;
    UCHAR b2_1, lock, b2_3, b2_4, b2_5, b2_6, b2_7;
    UCHAR b3;
    ULONG w4_5, w6_7;
    UCHAR b8_0_2, b8_3_6, b8_7, b9_0_3, b9_4_6, b10, b11;
    // The last field, so a full response is 16 bytes long, status byte included.
    ULONG w12_15;
};
struct Si2183_DVBC2_SYS_INFO_RSP {
    Si2183Status* STATUS;
    UCHAR b1;
    // The widths are mixed: two, four, four and two bytes.
    ULONG w2_3, w4_7, w8_11, w12_13;
    UCHAR b14, b15_0_2, b15_3_6, b15_7;
};
struct Si2183_DVBC_STATUS_RSP {
    Si2183Status* STATUS;
    // Shorter than the general status: bits 6 and 7 of bytes 1 and 2 have no field here.
    UCHAR b1_1, b1_2, b1_3, b1_4, b1_5;
    UCHAR b2_1, lock, b2_3, b2_4, b2_5;
    UCHAR b3;
    ULONG w4_5, w6_7;
    UCHAR b8_0_5, b8_6;
};
struct Si2183_DVBS2_PLS_INIT_RSP {
    Si2183Status* STATUS;
};
struct Si2183_DVBS2_STATUS_RSP {
    Si2183Status* STATUS;
    // Stops at bit 4, as in the DVB-S and MCNS status records; the DVB-C, DVB-T and DVB-T2 ones go
    // on to bit 5.
    UCHAR b1_1, b1_2, b1_3, b1_4;
    UCHAR b2_1, lock, b2_3, b2_4;
    UCHAR b3;
    ULONG w4_5, w6_7;
    // Byte 8 is used completely, while bytes 9 and 10 have bits without a field.
    UCHAR b8_0_5, b8_6, b8_7, b9_0_4, b10_0_2, b10_3, b10_4, b11, b12;
};
struct Si2183_DVBS2_STREAM_INFO_RSP {
    Si2183Status* STATUS;
    UCHAR b1, b2_0_5, b3_0_4;
};
struct Si2183_DVBS2_STREAM_SELECT_RSP {
    Si2183Status* STATUS;
};
struct Si2183_DVBS_STATUS_RSP {
    Si2183Status* STATUS;
    UCHAR b1_1, b1_2, b1_3, b1_4;
    UCHAR b2_1, lock, b2_3, b2_4;
    UCHAR b3;
    ULONG w4_5, w6_7;
    UCHAR b8_0_5, b8_6, b9_0_3;
};
struct Si2183_DVBT2_FEF_RSP {
    Si2183Status* STATUS;
    UCHAR b1_0_3;
    // Bytes 2 and 3 have no field. These two values end at byte 11, so the response is at least 12
    // bytes long.
    ULONG w4_7, w8_11;
};
struct Si2183_DVBT2_PLP_INFO_RSP {
    Si2183Status* STATUS;
    // plp_type follows b2_0_4 in byte order and comes before byte 3, so it belongs to the upper
    // bits of byte 2 and is not a byte of its own.
    UCHAR plp_id, b2_0_4, plp_type;
    UCHAR b3_0_3, b3_4_6, b3_7, b4_0_3, b4_4_7, b5_0, b5_1_3, b5_4_7;
    UCHAR b6_0_2, b6_3_4, b6_5, b6_6_7, b7_0, b7_1_7, b8_0, b8_1_7, b9_0, b9_1_7;
    // The fields run as far as bit 0 of byte 12, so the response has to be at least 13 bytes long.
    UCHAR b10_0_5, b10_6, b10_7, b11_0, b11_1_2, b11_3_7, b12_0;
};
struct Si2183_DVBT2_PLP_SELECT_RSP {
    Si2183Status* STATUS;
};
struct Si2183_DVBT2_STATUS_RSP {
    Si2183Status* STATUS;
    UCHAR b1_1, b1_2, b1_3, b1_4, b1_5;
    // pcl and lock stand where b2_1 and b2_2 would be; in the other status records the first of
    // them is called b2_1.
    UCHAR pcl, lock, b2_3, b2_4, b2_5;
    UCHAR b3;
    ULONG w4_5, w6_7;
    UCHAR b8_0_5, b8_6, b8_7, b9_0_3, b9_4_6, b9_7;
    // Lies between the fields of byte 9 and those of byte 11, so it is byte 10.
    UCHAR num_plp;
    UCHAR b11_0_3, b11_4, b11_5, b11_6, b11_7, b12_0_3, b12_4_7;
    // Follows byte 12 and ends the record. This is a status field; the plp_id in
    // Si2183_DVBT2_PLP_INFO_RSP belongs to a separate query.
    UCHAR plp_id;
};
struct Si2183_DVBT2_TX_ID_RSP {
    Si2183Status* STATUS;
    UCHAR b1;
    // Three 16-bit values one after another, each extracted low byte first.
    ULONG w2_3, w4_5, w6_7;
};
struct Si2183_DVBT_STATUS_RSP {
    Si2183Status* STATUS;
    UCHAR b1_1, b1_2, b1_3, b1_4, b1_5;
    UCHAR b2_1, lock, b2_3, b2_4, b2_5;
    UCHAR b3;
    ULONG w4_5, w6_7;
    // Of these four bytes only byte 9 is used in full; the spare top bits of the others have no
    // field.
    UCHAR b8_0_5, b8_6, b9_0_3, b9_4_7, b10_0_3, b10_4_6, b11_0_2, b12_0_6;
};
struct Si2183_DVBT_TPS_EXTRA_RSP {
    Si2183Status* STATUS;
    UCHAR b1_0, b1_1, b1_2, b1_3, b1_4;
    ULONG w2_3;
    // Two bytes of two four-bit fields each: 0x52 gives 2 for bits 0 to 3 and 5 for bits 4 to 7.
    UCHAR b4_0_3, b4_4_7, b5_0_3, b5_4_7;
};
struct Si2183_EXIT_BOOTLOADER_RSP {
    Si2183Status* STATUS;
};
struct Si2183_GET_PROPERTY_RSP {
    Si2183Status* STATUS;
    UCHAR b1;
    // Bytes 2 and 3 as one value, 16 bits like the data argument of the set command.
    ULONG w2_3;
};
// `fw_major`, `fw_minor`, `fw_build`: the running firmware's version characters.
struct Si2183_GET_REV_RSP {
    Si2183Status* STATUS;
    UCHAR b1, b2, b3;
    ULONG w4_5;
    // The version members are characters, so the digit 4 is stored as 0x34; subtract '0' before
    // doing arithmetic with it. b12_7 is a single bit of byte 12.
    UCHAR fw_major, fw_minor, fw_build, b9_0_3, mcm_die, b12_7;
};
struct Si2183_I2C_PASSTHROUGH_RSP {
    Si2183Status* STATUS;
};
struct Si2183_ISDBT_LAYER_INFO_RSP {
    Si2183Status* STATUS;
    UCHAR b1_0_3, b1_4_6, b2_0_2, b2_3_6;
};
struct Si2183_ISDBT_STATUS_RSP {
    Si2183Status* STATUS;
    // Bit 6 has no field here, nor in byte 2 below, so the last name jumps from bit 5 to bit 7.
    UCHAR b1_1, b1_2, b1_3, b1_4, b1_5, b1_7;
    UCHAR b2_1, lock, b2_3, b2_4, b2_5, b2_7;
    UCHAR b3;
    ULONG w4_5, w6_7;
    UCHAR b8_0_3, b8_4_6, b8_7, b9_0_3, b9_4_7, b10_0_3, b10_4, b10_5_6;
    // Ends with three single bits of byte 13, so the response is at least 14 bytes long.
    UCHAR b11_0_3, b11_4_6, b11_7, b12, b13_0, b13_1, b13_2;
};
struct Si2183_MCNS_STATUS_RSP {
    Si2183Status* STATUS;
    UCHAR b1_1, b1_2, b1_3, b1_4;
    UCHAR b2_1, lock, b2_3, b2_4;
    UCHAR b3;
    ULONG w4_5, w6_7;
    UCHAR b8_0_5, b8_6, b9_0_3;
};
struct Si2183_PART_INFO_RSP {
    Si2183Status* STATUS;
    // Five byte-wide members ahead of w6_7, covering bytes 1 to 5.
    UCHAR chiprev, part, pmajor, pminor, pbuild;
    ULONG w6_7, w8_11;
    UCHAR romid, b13_7;
};
struct Si2183_POWER_DOWN_RSP {
    Si2183Status* STATUS;
};
struct Si2183_POWER_UP_RSP {
    Si2183Status* STATUS;
};
struct Si2183_RSSI_ADC_RSP {
    Si2183Status* STATUS;
    UCHAR b1;
};
struct Si2183_SCAN_CTRL_RSP {
    Si2183Status* STATUS;
};
struct Si2183_SCAN_STATUS_RSP {
    Si2183Status* STATUS;
    // Two single bits each from bytes 1 and 2, then a six-bit field from byte 3, which ranges from
    // 0 to 63.
    UCHAR b1_0, b1_1, b2_0, b2_1, b3_0_5;
    // Unequal widths: four bytes, then two.
    ULONG w4_7, w8_9;
    UCHAR b10_0_3;
};
struct Si2183_SET_PROPERTY_RSP {
    Si2183Status* STATUS;
    // The same layout as the response to the get command.
    UCHAR b1;
    ULONG w2_3;
};
struct Si2183_START_CLK_RSP {
    Si2183Status* STATUS;
};

// One member for every command the dispatcher can send. As in the command record, these do not
// overlap, so the last decoded fields of one command remain after others have run and may be
// stale. The STATUS pointers are no record of that moment, because the flags behind them change
// with later decoding.
struct Si2183_RspRecord {
    Si2183_CONFIG_CLKIO_RSP config_clkio;
    Si2183_CONFIG_I2C_RSP config_i2c;
    Si2183_CONFIG_PINS_RSP config_pins;
    Si2183_DD_BER_RSP dd_ber;
    Si2183_DD_CBER_RSP dd_cber;
    Si2183_DD_DISEQC_SEND_RSP dd_diseqc_send;
    Si2183_DD_DISEQC_STATUS_RSP dd_diseqc_status;
    Si2183_DD_EXT_AGC_SAT_RSP dd_ext_agc_sat;
    Si2183_DD_EXT_AGC_TER_RSP dd_ext_agc_ter;
    Si2183_DD_FER_RSP dd_fer;
    Si2183_DD_GET_REG_RSP dd_get_reg;
    Si2183_DD_MP_DEFAULTS_RSP dd_mp_defaults;
    Si2183_DD_PER_RSP dd_per;
    Si2183_DD_RESTART_RSP dd_restart;
    Si2183_DD_RESTART_EXT_RSP dd_restart_ext;
    Si2183_DD_SET_REG_RSP dd_set_reg;
    Si2183_DD_SSI_SQI_RSP dd_ssi_sqi;
    Si2183_DD_STATUS_RSP dd_status;
    Si2183_DD_TS_PINS_RSP dd_ts_pins;
    Si2183_DD_UNCOR_RSP dd_uncor;
    Si2183_DEMOD_INFO_RSP demod_info;
    Si2183_DOWNLOAD_DATASET_CONTINUE_RSP download_dataset_continue;
    Si2183_DOWNLOAD_DATASET_START_RSP download_dataset_start;
    Si2183_DVBC2_CTRL_RSP dvbc2_ctrl;
    Si2183_DVBC2_DS_INFO_RSP dvbc2_ds_info;
    Si2183_DVBC2_DS_PLP_SELECT_RSP dvbc2_ds_plp_select;
    Si2183_DVBC2_PLP_INFO_RSP dvbc2_plp_info;
    Si2183_DVBC2_STATUS_RSP dvbc2_status;
    Si2183_DVBC2_SYS_INFO_RSP dvbc2_sys_info;
    Si2183_DVBC_STATUS_RSP dvbc_status;
    Si2183_DVBS2_PLS_INIT_RSP dvbs2_pls_init;
    Si2183_DVBS2_STATUS_RSP dvbs2_status;
    Si2183_DVBS2_STREAM_INFO_RSP dvbs2_stream_info;
    Si2183_DVBS2_STREAM_SELECT_RSP dvbs2_stream_select;
    Si2183_DVBS_STATUS_RSP dvbs_status;
    Si2183_DVBT2_FEF_RSP dvbt2_fef;
    Si2183_DVBT2_PLP_INFO_RSP dvbt2_plp_info;
    Si2183_DVBT2_PLP_SELECT_RSP dvbt2_plp_select;
    Si2183_DVBT2_STATUS_RSP dvbt2_status;
    Si2183_DVBT2_TX_ID_RSP dvbt2_tx_id;
    Si2183_DVBT_STATUS_RSP dvbt_status;
    Si2183_DVBT_TPS_EXTRA_RSP dvbt_tps_extra;
    Si2183_EXIT_BOOTLOADER_RSP exit_bootloader;
    Si2183_GET_PROPERTY_RSP get_property;
    Si2183_GET_REV_RSP get_rev;
    Si2183_I2C_PASSTHROUGH_RSP i2c_passthrough;
    Si2183_ISDBT_LAYER_INFO_RSP isdbt_layer_info;
    Si2183_ISDBT_STATUS_RSP isdbt_status;
    Si2183_MCNS_STATUS_RSP mcns_status;
    Si2183_PART_INFO_RSP part_info;
    Si2183_POWER_DOWN_RSP power_down;
    Si2183_POWER_UP_RSP power_up;
    Si2183_RSSI_ADC_RSP rssi_adc;
    Si2183_SCAN_CTRL_RSP scan_ctrl;
    Si2183_SCAN_STATUS_RSP scan_status;
    Si2183_SET_PROPERTY_RSP set_property;
    Si2183_START_CLK_RSP start_clk;
};

// ------------------------------------------------------------ properties

// Property codes.
constexpr USHORT Si2183_DD_TS_MODE_PROP = 0x1001;
// The property whose auto_detect field Si2183_StandardMedia falls back on.
constexpr USHORT Si2183_DD_MODE_PROP = 0x100A;
constexpr USHORT Si2183_DVBC_CONSTELLATION_PROP = 0x1101;
constexpr USHORT Si2183_DVBC_SYMBOL_RATE_PROP = 0x1102;
constexpr USHORT Si2183_DVBT_HIERARCHY_PROP = 0x1201;
constexpr USHORT Si2183_DVBT2_LOCK_MODE_PROP = 0x1304;
// DVB-S2 and DVB-S have separate codes for rate and AFC range although they share the struct
// types, so the code has to match the standard being tuned.
constexpr USHORT Si2183_DVBS2_SYMBOL_RATE_PROP = 0x1401;
constexpr USHORT Si2183_DVBS2_AFC_RANGE_PROP = 0x1402;
constexpr USHORT Si2183_DVBS_SYMBOL_RATE_PROP = 0x1501;
constexpr USHORT Si2183_DVBS_AFC_RANGE_PROP = 0x1502;
constexpr USHORT Si2183_MCNS_CONSTELLATION_PROP = 0x1601;
constexpr USHORT Si2183_MCNS_SYMBOL_RATE_PROP = 0x1602;

// One struct per property, its fields by bit position (bN_M: bits N to M, bN: bit N).
struct Si2183_P0302 {
    // The ranges cover all 16 bits. By the naming, the packed value is b0 | b1_5 << 1 | b6_12 << 6
    // | b13_15 << 13; with 1, 2, 3 and 1 that is 0x20C5.
    UCHAR b0, b1_5, b6_12, b13_15;
};
struct Si2183_P0303 {
    // The whole property is one number. The type is 32 bits wide, but a value above 65535 has no
    // bits to go to.
    ULONG b0_15;
};
struct Si2183_P0304 {
    ULONG b0_15;
};
struct Si2183_P0305 {
    ULONG b0_15;
};
struct Si2183_P0306 {
    ULONG b0_15;
};
struct Si2183_P0307 {
    // Four single bits with a gap: bits 2 to 7 have no field.
    UCHAR b0, b1, b8, b9;
};
struct Si2183_P0308 {
    UCHAR b0, b1;
};
struct Si2183_P0309 {
    // Ten bits, so 0 to 1023.
    ULONG b0_9;
};
struct Si2183_P030A {
    UCHAR b0_7;
};
struct Si2183_P0401 {
    UCHAR b0, b1, b6, b7;
};
struct Si2183_DD_TS_MODE {
    // mode lies below b4_5, which limits it to 0 to 15. Bits 14 and 15 have no field.
    UCHAR mode, b4_5, b6, b7, b8_9, b10, b11_13;
};
struct Si2183_P1002 {
    // Two four-bit fields, each 0 to 15; a larger value would spill into its neighbour when
    // packed.
    UCHAR b0_3, b4_7;
};
struct Si2183_P1003 {
    UCHAR b0_3, b4_7;
};
struct Si2183_P1004 {
    UCHAR b0_3, b4_7;
};
struct Si2183_P1005 {
    UCHAR b0_3, b4_7;
};
struct Si2183_P1006 {
    UCHAR b0, b1, b2, b3, b4, b5, b6, b7;
};
struct Si2183_P1007 {
    // One member per bit, so each should hold just 0 or 1.
    UCHAR b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15;
};
struct Si2183_P1008 {
    UCHAR b0_3, b4_5, b6_9, b10_11, b12, b13, b14;
};
struct Si2183_P1009 {
    // Differs from the property before it in the top bits, which form one three-bit field here and
    // no single b13 and b14.
    UCHAR b0_3, b4_5, b6_9, b10_11, b12, b13_15;
};
struct Si2183_DD_MODE {
    // auto_detect decides the media when no fixed standard is given: 1 means terrestrial, 2 and 3
    // satellite. The values are plain bytes, so a failed conversion of -1 must be caught before it
    // is stored; it would turn into 255.
    UCHAR bw, modulation, invert, auto_detect;
};
struct Si2183_P100B {
    ULONG b0_15;
};
struct Si2183_P100C {
    UCHAR b0_3, b4_7;
};
struct Si2183_P100D {
    // Fourteen bits, so 0 to 16383.
    ULONG b0_13;
};
struct Si2183_P100E {
    ULONG b0_15;
};
struct Si2183_P100F {
    UCHAR b0_4;
};
struct Si2183_P1010 {
    UCHAR b0, b1;
};
struct Si2183_P1012 {
    UCHAR b0_3, b4_5, b6_9, b10_11, b12, b13;
};
struct Si2183_P1014 {
    // Four groups of the same shape, three bits followed by one, which fill all 16 bits.
    UCHAR b0_2, b3, b4_6, b7, b8_10, b11, b12_14, b15;
};
struct Si2183_P1015 {
    UCHAR b0_3, b4_5, b6_9, b10_11;
};
struct Si2183_P1016 {
    UCHAR b0_3, b4_5, b6_9, b10_11;
};
struct Si2183_P1017 {
    UCHAR b0_2, b3, b4_6, b7, b8_10, b11, b12_14, b15;
};
struct Si2183_P1018 {
    UCHAR b0_3, b4_5, b6_9, b10_11, b12, b13;
};
struct Si2183_P1019 {
    ULONG b0_13;
};
struct Si2183_CONSTELLATION {
    // Shared by the DVB-C and MCNS properties. A byte cannot hold the -1 that
    // SiLabs_to_Si2183_Constel returns for a failure, so test the result before storing it.
    UCHAR constellation;
};
struct Si2183_SYMBOL_RATE {
    // In thousands of symbols per second, which keeps it within 16 bits: 27500 kSym/s is 0x6B6C,
    // whereas the rate in symbols per second would not fit.
    ULONG rate;
};
struct Si2183_P1103 {
    ULONG b0_15;
};
struct Si2183_P1104 {
    UCHAR b0_7;
};
struct Si2183_DVBT_HIERARCHY {
    // SiLabs_to_Si2183_Stream gives 0 or 1 for this; its -1 would be stored as 255.
    UCHAR stream;
};
struct Si2183_P1202 {
    ULONG b0_15;
};
struct Si2183_P1203 {
    UCHAR b0_7;
};
struct Si2183_P1301 {
    ULONG b0_15;
};
struct Si2183_P1302 {
    // Eight, four and four bits, together the full 16.
    UCHAR b0_7, b8_11, b12_15;
};
struct Si2183_P1303 {
    UCHAR b0_7;
};
struct Si2183_DVBT2_LOCK_MODE {
    UCHAR T2_lock_mode;
};
struct Si2183_AFC_RANGE {
    // Held in kHz, so a value in Hz has to be divided by 1000 first. The DVB-S2 and DVB-S
    // properties share this type.
    ULONG range_khz;
};
struct Si2183_P1403 {
    UCHAR b0_7;
};
struct Si2183_P1503 {
    UCHAR b0_7;
};
struct Si2183_P1603 {
    ULONG b0_15;
};
struct Si2183_P1604 {
    UCHAR b0_7;
};
struct Si2183_P1701 {
    ULONG b0_15;
};
struct Si2183_P1702 {
    UCHAR b0_7;
};
struct Si2183_P1801 {
    ULONG b0_15;
};
struct Si2183_P1802 {
    UCHAR b0_7;
};
struct Si2183_P1803 {
    // Six bits in all: the first field is 0 to 3, the second 0 to 15.
    UCHAR b0_1, b2_5;
};
struct Si2183_P1804 {
    UCHAR b0_4, b5_7;
};

// The driver's values for every property listed here, in ascending order of code. Changing a
// member changes memory alone; the chip learns of it when the property is sent. The number in a
// p-name is the property code, so p1012 is property 0x1012.
struct Si2183_PropRecord {
    Si2183_P0302 p0302;
    Si2183_P0303 p0303;
    Si2183_P0304 p0304;
    Si2183_P0305 p0305;
    Si2183_P0306 p0306;
    Si2183_P0307 p0307;
    Si2183_P0308 p0308;
    Si2183_P0309 p0309;
    Si2183_P030A p030A;
    Si2183_P0401 p0401;
    Si2183_DD_TS_MODE dd_ts_mode;  // 0x1001
    Si2183_P1002 p1002;
    Si2183_P1003 p1003;
    Si2183_P1004 p1004;
    Si2183_P1005 p1005;
    Si2183_P1006 p1006;
    Si2183_P1007 p1007;
    Si2183_P1008 p1008;
    Si2183_P1009 p1009;
    // Read by Si2183_StandardMedia through api->prop, so a change to auto_detect affects its
    // answer at once, even before the property is sent.
    Si2183_DD_MODE dd_mode;  // 0x100A
    Si2183_P100B p100B;
    Si2183_P100C p100C;
    Si2183_P100D p100D;
    Si2183_P100E p100E;
    Si2183_P100F p100F;
    Si2183_P1010 p1010;
    Si2183_P1012 p1012;
    Si2183_P1014 p1014;
    Si2183_P1015 p1015;
    Si2183_P1016 p1016;
    Si2183_P1017 p1017;
    Si2183_P1018 p1018;
    Si2183_P1019 p1019;
    // The same type as mcns_constellation but a separate value; setting one does not change the
    // other.
    Si2183_CONSTELLATION dvbc_constellation;  // 0x1101
    Si2183_SYMBOL_RATE dvbc_symbol_rate;      // 0x1102, kSym/s
    Si2183_P1103 p1103;
    Si2183_P1104 p1104;
    Si2183_DVBT_HIERARCHY dvbt_hierarchy;  // 0x1201
    Si2183_P1202 p1202;
    Si2183_P1203 p1203;
    Si2183_P1301 p1301;
    Si2183_P1302 p1302;
    Si2183_P1303 p1303;
    Si2183_DVBT2_LOCK_MODE dvbt2_lock_mode;  // 0x1304
    // Kept apart from dvbs_symbol_rate, so a rate meant for both satellite standards has to be
    // written to both members.
    Si2183_SYMBOL_RATE dvbs2_symbol_rate;    // 0x1401, kSym/s
    Si2183_AFC_RANGE dvbs2_afc_range;        // 0x1402
    Si2183_P1403 p1403;
    Si2183_SYMBOL_RATE dvbs_symbol_rate;  // 0x1501, kSym/s
    Si2183_AFC_RANGE dvbs_afc_range;      // 0x1502
    Si2183_P1503 p1503;
    Si2183_CONSTELLATION mcns_constellation;  // 0x1601
    Si2183_SYMBOL_RATE mcns_symbol_rate;      // 0x1602, kSym/s
    Si2183_P1603 p1603;
    Si2183_P1604 p1604;
    Si2183_P1701 p1701;
    Si2183_P1702 p1702;
    Si2183_P1801 p1801;
    Si2183_P1802 p1802;
    Si2183_P1803 p1803;
    Si2183_P1804 p1804;
};
