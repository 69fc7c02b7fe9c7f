// The Si2157 tuner's context and records: the status of the last response,
// the arguments the configuration leaves for the power-up, the fields of
// every response and the fields of every property.
//
// Field names follow the chip's byte layout where the field has no other
// meaning to the driver: bN is byte (or, in a property, bit) N, bN_M bits N
// to M, wN_M bytes N to M as one little-endian value. A field up to 8 bits
// wide is a byte, a wider one 32 bits.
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

// ------------------------------------------------------------ command arguments

// The power-up's clock settings, as the tuner clock configuration leaves them.
struct Si2157_POWER_UP_CMD {
    UCHAR clock_mode;  // 2 bits: 0 crystal, 2 external clock
    UCHAR xout;        // 3 bits: crystal output, 0 off
};

struct Si2157_CmdRecord {
    Si2157_POWER_UP_CMD power_up;
};

// ------------------------------------------------------------ responses

// Every response record starts with the status record it was decoded into.
struct Si2157_POWER_UP_RSP {
    Si2157Status* STATUS;
};
struct Si2157_PART_INFO_RSP {
    Si2157Status* STATUS;
    UCHAR chiprev;
    UCHAR part;
    UCHAR pmajor;
    UCHAR pminor;
    UCHAR pbuild;
    ULONG w6_7;
    ULONG w8_11;
    UCHAR romid;
};
struct Si2157_EXIT_BOOTLOADER_RSP {
    Si2157Status* STATUS;
};
struct Si2157_SET_PROPERTY_RSP {
    Si2157Status* STATUS;
    UCHAR reserved;
    ULONG data;
};
struct Si2157_CONFIG_CLOCKS_RSP {
    Si2157Status* STATUS;
};
struct Si2157_TUNER_STATUS_RSP {
    Si2157Status* STATUS;
    UCHAR b1_0;
    UCHAR b1_1;
    UCHAR b1_2;
    UCHAR b2_0;  // tuned
    UCHAR b2_1;
    UCHAR b2_2;
    CHAR rssi;  // dBm
    ULONG w4_7;
    UCHAR b8_0;
    LONG w10_11;  // signed, sign-extended
};
struct Si2157_TUNER_TUNE_FREQ_RSP {
    Si2157Status* STATUS;
};

struct Si2157_RspRecord {
    Si2157_POWER_UP_RSP power_up;
    Si2157_PART_INFO_RSP part_info;
    Si2157_EXIT_BOOTLOADER_RSP exit_bootloader;
    Si2157_SET_PROPERTY_RSP set_property;
    Si2157_CONFIG_CLOCKS_RSP config_clocks;
    Si2157_TUNER_STATUS_RSP tuner_status;
    Si2157_TUNER_TUNE_FREQ_RSP tuner_tune_freq;
};

// ------------------------------------------------------------ properties

// Codes the tune, the standard switch and the FEF handling write.
constexpr USHORT Si2157_TUNER_0506_PROP = 0x0506;
constexpr USHORT Si2157_DTV_MODE_PROP = 0x0703;
constexpr USHORT Si2157_DTV_0708_PROP = 0x0708;
constexpr USHORT Si2157_DTV_070E_PROP = 0x070E;
constexpr USHORT Si2157_DTV_0710_PROP = 0x0710;
constexpr USHORT Si2157_DTV_0711_PROP = 0x0711;

// One struct per property, its fields by bit position.
struct Si2157_P0401 {
    UCHAR b0, b1, b2, b6, b7;
};
struct Si2157_P0402 {
    UCHAR b0_3;
};
struct Si2157_P0404 {
    UCHAR b0;
};
struct Si2157_P0501 {
    UCHAR b0, b1, b2;
};
struct Si2157_P0504 {
    ULONG b0_15;
};
struct Si2157_P0505 {
    UCHAR b0, b1, b2, b8, b9, b10;
};
struct Si2157_P0506 {
    UCHAR b0, b1, b2;
};
struct Si2157_P0507 {
    UCHAR b0_7, b8_15;
};
struct Si2157_P0701 {
    UCHAR b0;
};
struct Si2157_P0702 {
    UCHAR b0_3, b8_10;
};
// DTV mode: the channel's bandwidth code and modulation code.
struct Si2157_DTV_MODE {
    UCHAR bw;          // bits 0-3
    UCHAR modulation;  // bits 4-7
    UCHAR b8;
};
struct Si2157_P0704 {
    UCHAR b0_7, b8_15;
};
struct Si2157_P0705 {
    UCHAR b0_7, b8_15;
};
struct Si2157_P0706 {
    ULONG b0_15;
};
struct Si2157_P0707 {
    UCHAR b0_7, b8_15;
};
struct Si2157_P0708 {
    UCHAR b0_7, b8_9;
};
struct Si2157_P0709 {
    UCHAR b0_7;
};
struct Si2157_P070A {
    UCHAR b0, b8;
};
struct Si2157_P070D {
    UCHAR b0_7, b8_9;
};
struct Si2157_P070E {
    ULONG b0_15;
};
struct Si2157_P070F {
    UCHAR b0_7, b8;
};
struct Si2157_P0710 {
    UCHAR b0, b1, b2, b3, b4, b5, b6;
};
struct Si2157_P0711 {
    UCHAR b0, b1_3;
};
struct Si2157_P0712 {
    UCHAR b0_7;
};
struct Si2157_P0713 {
    UCHAR b0_7, b8_15;
};
// A property the chip knows whose fields the driver never touches: one word.
struct Si2157_PWord {
    ULONG b0_15;
};

struct Si2157_PropRecord {
    Si2157_P0401 p0401;
    Si2157_P0402 p0402;
    Si2157_P0404 p0404;
    Si2157_P0501 p0501;
    Si2157_P0504 p0504;
    Si2157_P0505 p0505;
    Si2157_P0506 p0506;
    Si2157_P0507 p0507;
    Si2157_PWord p0601;
    Si2157_PWord p0603, p0604, p0605, p0606, p0607, p0608, p0609, p060A;
    Si2157_PWord p060B, p060C, p060D, p060E, p060F, p0610, p0611;
    Si2157_P0701 p0701;
    Si2157_P0702 p0702;
    Si2157_DTV_MODE dtv_mode;  // 0x0703
    Si2157_P0704 p0704;
    Si2157_P0705 p0705;
    Si2157_P0706 p0706;
    Si2157_P0707 p0707;
    Si2157_P0708 p0708;
    Si2157_P0709 p0709;
    Si2157_P070A p070A;
    Si2157_P070D p070D;
    Si2157_P070E p070E;
    Si2157_P070F p070F;
    Si2157_P0710 p0710;
    Si2157_P0711 p0711;
    Si2157_P0712 p0712;
    Si2157_P0713 p0713;
};

// ------------------------------------------------------------ the context

struct Si2157Context {
    L0Context* i2c;
    Si2157_CmdRecord* cmd;
    Si2157_RspRecord* rsp;
    Si2157_PropRecord* prop;         // the values to send
    Si2157_PropRecord* prop_shadow;  // the values the chip is taken to hold
    Si2157Status* status;
    LONG prop_write_mode;

    L0Context i2cObj;
    Si2157_CmdRecord cmdObj;
    Si2157_RspRecord rspObj;
    Si2157_PropRecord propObj;
    Si2157_PropRecord propShadowObj;
    Si2157Status statusObj;
};
