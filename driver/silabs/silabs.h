// The front-end layer of one channel: the bus glue, the Si2183 demodulator's
// command protocol, commands and properties, the code conversions, the
// Si2157 and AV2018 tuner drivers, and the front end's software
// initialisation and configuration.
//
// Every function is a member of the channel's CSiLabs and takes the Device
// and the chip context it works on; the bus master is the CSiLabs', the chip
// address the context's. Functions that touch no hardware ignore the object.
#pragma once

#include <kstub/wdm.h>

#include "firmware_line.h"
#include "silabs_context.h"
#include "silabs_types.h"

// Forward declarations suffice here because this header only passes these types by pointer or
// reference. A source file that looks inside a Device or a command layout needs the full
// definition.
class Device;
struct Si2183CommandLayout;
struct Si2157CommandLayout;

// Register bases of the pairs' I2C masters.
constexpr ULONG SILABS_I2C_BASE_AB = 0x4000;
// The bases lie 0x1000 apart, from 0x4000 for AB to 0x7000 for GH. They share the ULONG type of
// the i2cBase field.
constexpr ULONG SILABS_I2C_BASE_CD = 0x5000;
constexpr ULONG SILABS_I2C_BASE_EF = 0x6000;
constexpr ULONG SILABS_I2C_BASE_GH = 0x7000;

// Dispatch codes of the commands whose command byte is shared.
constexpr ULONG Si2183_DD_RESTART_EXT_CODE = 0x20085;
// The low byte of each code is the shared command byte and the bits above it tell the commands
// apart: 0x100C0, 0x200C0, 0x300C0 and 0x600C0 all end in 0xC0, while 0x20085 ends in 0x85. A code
// must therefore stay a ULONG until it has been dispatched, as a cast to UCHAR would turn four
// different commands into the same 0xC0.
constexpr ULONG Si2183_CONFIG_I2C_CODE = 0x100C0;
constexpr ULONG Si2183_I2C_PASSTHROUGH_CODE = 0x200C0;
constexpr ULONG Si2183_POWER_UP_CODE = 0x300C0;
constexpr ULONG Si2183_START_CLK_CODE = 0x600C0;

// Size of the largest Si2183 command frame and response.
constexpr ULONG Si2183_MAX_FRAME = 13;
// The two chips have their limits the other way round: 13 and 16 bytes here, 16 and 13 for the
// Si2157. A buffer sized with the other chip's constant would be three bytes short in one
// direction.
constexpr ULONG Si2183_MAX_RESPONSE = 16;
// Reads of a response before the chip counts as not answering.
constexpr ULONG Si2183_POLL_READS = 1500;

// The Si2157's polls: reads of a response, and 1 ms rounds waiting for the
// chip after power-on.
constexpr ULONG Si2157_POLL_READS = 1000;
// With rounds of 1 ms the wait for the chip gives up after roughly one second, plus the time the
// bus reads take.
constexpr ULONG Si2157_CTS_ROUNDS = 1000;
// Size of the largest Si2157 command frame and response.
constexpr ULONG Si2157_MAX_FRAME = 16;
constexpr ULONG Si2157_MAX_RESPONSE = 13;
// Status checks of a tune: for TUNINT, then for DTVINT or ATVINT.
constexpr ULONG Si2157_TUNINT_CHECKS = 260;
// The two waits follow each other, so their limits add up: a digital tune makes at most 260 + 20 =
// 280 checks and an analog one at most 260 + 350 = 610.
constexpr ULONG Si2157_DTVINT_CHECKS = 20;
constexpr ULONG Si2157_ATVINT_CHECKS = 350;

// How a caller spells the tuner clock configuration trace: the DVB-T and
// DVB-C2 objects of the even channels put four blanks before "(front_end".
enum SiLabsTraceSpacing : UCHAR { SILABS_TRACE_ONE_BLANK, SILABS_TRACE_FOUR_BLANKS };

// The AV2018's crystal, set at software initialisation.
constexpr LONG AV2018_CRYSTAL_MHZ = 27;

// Calls go down in layers. A SiLabs_API_ function takes the SiLabsFrontEnd and the API's codes,
// hands its Si2183_FE with the chip's codes to a Si2183_ function, and that one passes demod,
// tuner_ter or tuner_sat to the functions of a single chip. Two result conventions meet here:
// SiLabsError functions report success as SILABS_OK, whereas the LONG switching functions return 1
// for success and 0 for failure, so a result must not be handed from one kind to the other
// unchanged.
class CSiLabs {
public:
    CSiLabs();

    // An object holds a single base, so it can serve only one bus master at a time.
    void setI2CBase(ULONG base);

    // ------------------------------------------------ bus glue
    LONG L0_Write(Device* p_device, L0Context* i2c, LONG count, const UCHAR* bytes);
    LONG L0_Read(Device* p_device, L0Context* i2c, UCHAR reg, LONG count, PUCHAR buffer);
    LONG L0_SendCommand(Device* p_device, L0Context* i2c, LONG count, const UCHAR* bytes);
    LONG L0_ReadResponse(Device* p_device, L0Context* i2c, LONG count, PUCHAR buffer);
    LONG L0_WriteRegister(Device* p_device, L0Context* i2c, UCHAR reg, const UCHAR* bytes,
                          LONG count);
    LONG L0_ReadRegister(Device* p_device, L0Context* i2c, UCHAR reg, UCHAR offset, UCHAR nbbits,
                         BOOLEAN isSigned);
    // A terrestrial switch asks for 10 ms after Si2157_Init and another 10 ms after Si2157_XoutOn,
    // before the first tuner property is written. That is 20 ms per switch, spent with the
    // passthrough open.
    void SiLabs_WaitMs(ULONG ms);

    // ------------------------------------------------ Si2183 protocol
    SiLabsError Si2183_pollForResponse(Device* p_device, Si2183Context* api, ULONG nbBytes,
                                       PUCHAR buffer);
    SiLabsError Si2183_DecodeStatus(Si2183Context* api, UCHAR status);
    ULONG SiLabs_Bits8(const UCHAR* p, ULONG shift, ULONG mask);
    ULONG SiLabs_Bits16(const UCHAR* p, ULONG shift, ULONG mask);
    ULONG SiLabs_Bits32(const UCHAR* p, ULONG shift, ULONG mask);

    // The switch keeps only the low eight bits of the result and later stores them in
    // dd_mode.modulation as a UCHAR, so a chip code has to lie between 0 and 255. A value of -1,
    // for instance, would go on as 255.
    Si2183Standard SiLabs_to_Si2183_Standard(SiLabsFrontEnd* front_end, SiLabsStandard standard);
    LONG SiLabs_to_Si2183_Constel(SiLabsFrontEnd* front_end, LONG constel);
    LONG SiLabs_to_Si2183_Stream(SiLabsFrontEnd* front_end, LONG stream);
    // Take care with the source of the argument. The standard field of the demodulator context
    // holds the chip's code while Si2183_switch_to_standard runs and the API's code once
    // SiLabs_API_switch_to_standard has returned. The field accepts both enumerations, so the
    // compiler does not notice when an API code is treated as a chip code.
    SiLabsStandard Si2183_to_SiLabs_Standard(Si2183Standard standard);
    // The switch stores the result in demod->media before it touches any chip, and the later steps
    // branch on that field. Satellite starts the AV2018, terrestrial starts the Si2157 and sets up
    // FEF handling, and any other value starts neither tuner but still starts the demodulator.
    LONG Si2183_StandardMedia(Si2183Context* api, Si2183Standard standard);

    const char* Si2183_StandardText(Si2183Standard standard);
    // Takes the API's code, not the chip's. The result goes straight into a %s of DbgPrint when a
    // switch fails, so it has to be a terminated string for whatever standard the caller asked
    // for.
    const char* SiLabs_StandardText(SiLabsStandard standard);
    const char* SiLabs_ConstelText(LONG constel);
    const char* SiLabs_StreamText(LONG stream);
    const char* SiLabs_BandText(LONG band);
    const char* Si2183_ErrorText(LONG error_code);
    const char* Si2157_ErrorText(LONG error_code);

    SiLabsError Si2183_L1_SendCommandCode(Device* p_device, Si2183Context* api, ULONG cmd);

    // ------------------------------------------------ Si2183 commands
    SiLabsError Si2183_L1_CONFIG_CLKIO(Device* p_device, Si2183Context* api, UCHAR arg1, UCHAR arg2,
                                       UCHAR arg3);
    SiLabsError Si2183_L1_CONFIG_I2C(Device* p_device, Si2183Context* api, UCHAR subcode,
                                     UCHAR arg2);
    SiLabsError Si2183_L1_CONFIG_PINS(Device* p_device, Si2183Context* api, UCHAR pin0_mode,
                                      UCHAR pin0_read, UCHAR pin1_mode, UCHAR pin1_read);
    SiLabsError Si2183_L1_DD_BER(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_DD_CBER(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_DD_DISEQC_SEND(Device* p_device, Si2183Context* api, UCHAR arg1,
                                         UCHAR arg2, UCHAR arg3, UCHAR arg4, UCHAR arg5, UCHAR arg6,
                                         UCHAR arg7, UCHAR arg8, UCHAR arg9, UCHAR arg10,
                                         UCHAR arg11, UCHAR arg12);
    SiLabsError Si2183_L1_DD_DISEQC_STATUS(Device* p_device, Si2183Context* api, UCHAR arg1);
    SiLabsError Si2183_L1_DD_EXT_AGC_SAT(Device* p_device, Si2183Context* api, UCHAR agc_1_mode,
                                         UCHAR agc_1_inv, UCHAR agc_2_mode, UCHAR agc_2_inv,
                                         UCHAR arg5, UCHAR arg6, UCHAR arg7, UCHAR arg8);
    SiLabsError Si2183_L1_DD_EXT_AGC_TER(Device* p_device, Si2183Context* api, UCHAR agc_1_mode,
                                         UCHAR agc_1_inv, UCHAR agc_2_mode, UCHAR agc_2_inv,
                                         UCHAR arg5, UCHAR arg6, UCHAR arg7, UCHAR arg8);
    SiLabsError Si2183_L1_DD_FER(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_DD_GET_REG(Device* p_device, Si2183Context* api, UCHAR arg1, UCHAR arg2,
                                     UCHAR arg3);
    SiLabsError Si2183_L1_DD_MP_DEFAULTS(Device* p_device, Si2183Context* api, UCHAR mp_a_mode,
                                         UCHAR mp_b_mode, UCHAR mp_c_mode, UCHAR mp_d_mode);
    SiLabsError Si2183_L1_DD_PER(Device* p_device, Si2183Context* api, UCHAR flag);
    // The switch calls this last, and only after the chip has accepted the DD_MODE property. The
    // restart then runs with the new modulation, auto-detect and inversion values; restarting
    // before that write would use the ones left by the start-up.
    SiLabsError Si2183_L1_DD_RESTART(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_L1_DD_RESTART_EXT(Device* p_device, Si2183Context* api, UCHAR arg1,
                                         UCHAR arg2, ULONG arg3);
    SiLabsError Si2183_L1_DD_SET_REG(Device* p_device, Si2183Context* api, UCHAR arg1, UCHAR arg2,
                                     UCHAR arg3, ULONG arg4);
    SiLabsError Si2183_L1_DD_SSI_SQI(Device* p_device, Si2183Context* api, UCHAR tuner_rssi);
    SiLabsError Si2183_L1_DD_STATUS(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_DD_TS_PINS(Device* p_device, Si2183Context* api, UCHAR arg1, UCHAR arg2,
                                     UCHAR arg3, UCHAR arg4, UCHAR arg5, UCHAR arg6, UCHAR arg7,
                                     ULONG arg8);
    SiLabsError Si2183_L1_DD_UNCOR(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_DEMOD_INFO(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_L1_DOWNLOAD_DATASET_CONTINUE(Device* p_device, Si2183Context* api,
                                                    UCHAR arg1, UCHAR arg2, UCHAR arg3, UCHAR arg4,
                                                    UCHAR arg5, UCHAR arg6, UCHAR arg7);
    SiLabsError Si2183_L1_DOWNLOAD_DATASET_START(Device* p_device, Si2183Context* api,
                                                 UCHAR dataset_id, UCHAR dataset_checksum,
                                                 UCHAR data0, UCHAR data1, UCHAR data2, UCHAR data3,
                                                 UCHAR data4);
    SiLabsError Si2183_L1_DVBC2_CTRL(Device* p_device, Si2183Context* api, UCHAR action,
                                     ULONG tuned_rf_freq);
    SiLabsError Si2183_L1_DVBC2_DS_INFO(Device* p_device, Si2183Context* api, UCHAR arg1,
                                        UCHAR arg2);
    SiLabsError Si2183_L1_DVBC2_DS_PLP_SELECT(Device* p_device, Si2183Context* api, UCHAR plp_id,
                                              UCHAR plp_sel, UCHAR ds_id);
    SiLabsError Si2183_L1_DVBC2_PLP_INFO(Device* p_device, Si2183Context* api, UCHAR arg1,
                                         UCHAR arg2, UCHAR arg3);
    SiLabsError Si2183_L1_DVBC2_STATUS(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_DVBC2_SYS_INFO(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_L1_DVBC_STATUS(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_DVBS2_PLS_INIT(Device* p_device, Si2183Context* api, UCHAR arg1,
                                         ULONG arg2);
    SiLabsError Si2183_L1_DVBS2_STATUS(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_DVBS2_STREAM_INFO(Device* p_device, Si2183Context* api, UCHAR arg1);
    SiLabsError Si2183_L1_DVBS2_STREAM_SELECT(Device* p_device, Si2183Context* api, UCHAR arg1,
                                              UCHAR arg2);
    SiLabsError Si2183_L1_DVBS_STATUS(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_DVBT2_FEF(Device* p_device, Si2183Context* api, UCHAR tuner_flag,
                                    UCHAR tuner_flag_inv);
    SiLabsError Si2183_L1_DVBT2_PLP_INFO(Device* p_device, Si2183Context* api, UCHAR plp_index);
    SiLabsError Si2183_L1_DVBT2_PLP_SELECT(Device* p_device, Si2183Context* api, UCHAR plp_id,
                                           UCHAR plp_sel);
    SiLabsError Si2183_L1_DVBT2_STATUS(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_DVBT2_TX_ID(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_L1_DVBT_STATUS(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_DVBT_TPS_EXTRA(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_L1_EXIT_BOOTLOADER(Device* p_device, Si2183Context* api, UCHAR arg1,
                                          UCHAR arg2);
    SiLabsError Si2183_L1_GET_PROPERTY(Device* p_device, Si2183Context* api, UCHAR arg1,
                                       USHORT prop);
    SiLabsError Si2183_L1_GET_REV(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_L1_I2C_PASSTHROUGH(Device* p_device, Si2183Context* api, UCHAR subcode,
                                          UCHAR i2c_passthru, UCHAR reserved);
    SiLabsError Si2183_L1_ISDBT_LAYER_INFO(Device* p_device, Si2183Context* api, UCHAR arg1);
    SiLabsError Si2183_L1_ISDBT_STATUS(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_MCNS_STATUS(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_PART_INFO(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_L1_POWER_DOWN(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_L1_POWER_UP(Device* p_device, Si2183Context* api, UCHAR subcode, UCHAR reset,
                                   UCHAR reserved2, UCHAR reserved4, UCHAR reserved1,
                                   UCHAR addr_mode, UCHAR reserved5, UCHAR func, UCHAR clock_freq,
                                   UCHAR ctsien, UCHAR wake_up);
    SiLabsError Si2183_L1_RSSI_ADC(Device* p_device, Si2183Context* api, UCHAR arg1);
    SiLabsError Si2183_L1_SCAN_CTRL(Device* p_device, Si2183Context* api, UCHAR arg1, ULONG arg2);
    SiLabsError Si2183_L1_SCAN_STATUS(Device* p_device, Si2183Context* api, UCHAR flag);
    SiLabsError Si2183_L1_SET_PROPERTY(Device* p_device, Si2183Context* api, UCHAR reserved,
                                       USHORT prop, USHORT data);
    SiLabsError Si2183_L1_START_CLK(Device* p_device, Si2183Context* api, UCHAR subcode,
                                    UCHAR reserved1, UCHAR tune_cap, UCHAR reserved2,
                                    ULONG clk_mode, UCHAR reserved3, UCHAR reserved4,
                                    UCHAR start_clk);

    // ------------------------------------------------ Si2183 properties
    SiLabsError Si2183_EncodeProperty(const Si2183_PropRecord* prop, USHORT code, USHORT* data);
    // Writes into the record, while Si2183_EncodeProperty takes it as const and only reads it.
    // Decoding therefore replaces what the record held for that property.
    void Si2183_DecodeProperty(Si2183_PropRecord* prop, USHORT code, USHORT data);
    // Sends the value given by the caller. Si2183_L1_SetProperty2 has no data argument and is the
    // one to use for values kept in the context's property record.
    SiLabsError Si2183_L1_SetProperty(Device* p_device, Si2183Context* api, USHORT code,
                                      USHORT data);
    // The value comes from api->prop, so the fields must be filled in before the call. For DD_MODE
    // the switch first sets modulation, auto_detect (3 for DSS, 2 for the other standards) and
    // invert, then passes only the property's code. Calling first and assigning afterwards would
    // send the previous values.
    SiLabsError Si2183_L1_SetProperty2(Device* p_device, Si2183Context* api, USHORT code);
    void Si2183_storePropertiesDefaults(Si2183_PropRecord* prop);
    void Si2183_storeUserProperties(Si2183_PropRecord* prop);

    SiLabsError Si2183_downloadCOMMONProperties(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_downloadDDProperties(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_downloadDVBCProperties(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_downloadDVBC2Properties(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_downloadDVBSProperties(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_downloadDVBS2Properties(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_downloadDVBTProperties(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_downloadDVBT2Properties(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_downloadISDBTProperties(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_downloadMCNSProperties(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_downloadAllProperties(Device* p_device, Si2183Context* api);

    SiLabsError Si2183_Preset_MCNS(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_Preset_DVBT(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_Preset_DVBC(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_Preset_ISDBT(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_Preset_DVBT2(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_Preset_DVBS(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_Preset_DVBS2(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_Preset_DVBC2(Device* p_device, Si2183Context* api);

    // The tuners are reached through the demodulator, so each tuner access in the switching code
    // sits between this call and Si2183_PassthroughOff. The pairs are not nested: the switch
    // closes its own before it starts the demodulator, and Si2168_L2_TER_FEF_SETUP then opens and
    // closes another.
    SiLabsError Si2183_PassthroughOn(Device* p_device, Si2183FrontEnd* front_end);
    // Needed on each way out once the passthrough is open. The switch also calls it before
    // returning 0 when Si2157_Init or Si2157_XoutOn fails; an early return added between the two
    // calls must do the same, or the passthrough stays open.
    SiLabsError Si2183_PassthroughOff(Device* p_device, Si2183FrontEnd* front_end);

    // ------------------------------------------------ Si2183 start-up
    SiLabsError Si2183_Init(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_PowerUpWithPatch(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_WAKEUP(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_LoadFirmware_16(Device* p_device, Si2183Context* api,
                                       const FirmwareLine16* records, LONG count);
    SiLabsError Si2183_L1_API_Patch(Device* p_device, Si2183Context* api, LONG n,
                                    const UCHAR* bytes);
    SiLabsError Si2183_StartFirmware(Device* p_device, Si2183Context* api);
    SiLabsError Si2183_ConfigureDemod(Device* p_device, Si2183Context* api);
    // Whether a part of this PART_INFO takes the patch for firmware 6_0b1.
    BOOLEAN Si2183_Needs_Patch_6_0b1(const Si2183_PART_INFO_RSP& part);

    // ------------------------------------------------ standard switching
    LONG SiLabs_API_switch_to_standard(Device* p_device, SiLabsFrontEnd* front_end,
                                       SiLabsStandard standard, UCHAR unused);
    // Expects the chip's code. The order is fixed: media is stored first because the branches
    // depend on it, the tuner is started through the passthrough, then the demodulator is started,
    // and FEF handling follows for terrestrial standards. Modulation is written to the record
    // twice because the demodulator start-up overwrites it in between. A Si2157 that fails to
    // start ends the switch with 0 before the demodulator is touched; demodulator errors are
    // traced and leave the result at 1.
    LONG Si2183_switch_to_standard(Device* p_device, Si2183FrontEnd* front_end,
                                   Si2183Standard standard);
    // Opens and closes the passthrough itself, so call it with the passthrough closed. The switch
    // passes 1 for DVB-T2 and 0 for the other terrestrial standards; the call with 0 matters too,
    // as it writes the off values. In mode 0 the 0708 fields become 39 and 2 when on, and 0 and 0
    // when off. In mode 1 the 070E and 0708 fields are cleared whatever the argument, and on is
    // left to Si2168B_L2_TER_FEF.
    LONG Si2168_L2_TER_FEF_SETUP(Device* p_device, Si2183FrontEnd* front_end, LONG on);
    // Leaves the passthrough as it finds it, since Si2168_L2_TER_FEF_SETUP closes it afterwards.
    // In mode 1 the argument selects the second field of property 0711, 1 for on and 0 for off,
    // while the first field is set to 1 in both cases.
    LONG Si2168B_L2_TER_FEF(Device* p_device, Si2183FrontEnd* front_end, LONG on);
    // Reads demod->media, so the result is right only after the switch has stored the media of the
    // new standard. The board's sat_spectrum_invert counts for satellite alone; with that setting
    // at 1, a terrestrial standard still gets 0. The switch narrows the result to a UCHAR for
    // dd_mode.invert.
    LONG Si2183_SatSpectrumInvert(Si2183FrontEnd* front_end);
    // Forwards to the AV2018 with the front end's tuner_sat and does not check the media or the
    // pointer, so the front end must have its satellite tuner context set.
    LONG Si2183_SatLPF(Si2183FrontEnd* front_end, LONG lpf_khz);

    // ------------------------------------------------ tuning and lock
    LONG SiLabs_API_Lock_Channel(Device* p_device, SiLabsFrontEnd* front_end,
                                 SiLabsStandard standard, LONG freq, LONG symbol_rate_bps,
                                 LONG bandwidth_Hz, LONG plp_id);
    LONG Si2183_KickStartClock(Device* p_device, Si2183Context* api);
    LONG SiLabs_API_lock_to_carrier(Device* p_device, SiLabsFrontEnd* front_end,
                                    SiLabsStandard standard, LONG freq, LONG bandwidth_Hz,
                                    LONG stream, LONG symbol_rate_bps, LONG constellation,
                                    LONG band, LONG data_slice_id, LONG plp_id, LONG T2_lock_mode);
    // T2_lock_mode is a UCHAR here but a LONG in SiLabs_API_lock_to_carrier. A wider value loses
    // its upper bits when it is passed on, so 256 would arrive as 0.
    LONG Si2183_lock_to_carrier(Device* p_device, Si2183FrontEnd* front_end,
                                Si2183Standard standard, LONG freq, LONG bandwidth_Hz, LONG stream,
                                LONG symbol_rate_bps, LONG constellation, LONG data_slice_id,
                                LONG plp_id, UCHAR T2_lock_mode);
    // No standard is passed, so the choice of tuner can rest only on what the front end already
    // holds, such as the media stored by the last switch. Switch to the standard before tuning.
    LONG Si2183_L2_Tune(Device* p_device, Si2183FrontEnd* front_end, LONG freq);

    // ------------------------------------------------ status, strength and quality, PLPs
    LONG SiLabs_API_Demod_Status(Device* p_device, SiLabsFrontEnd* front_end);
    // Without a Device or a context there is no chip to address, so this has only the object's
    // fields to work from. A value is as old as the call that last stored it. The same holds for
    // getSQI.
    LONG getSSI();
    LONG getSQI();
    // Writes the data PLPs' ids and types at their PLP index, each only below
    // its array's capacity; returns the number of data PLPs the chip lists.
    LONG SiLabs_API_DVBT2_PLP_List(Device* p_device, SiLabsFrontEnd* front_end, PUCHAR plp_ids,
                                   ULONG idCapacity, PUCHAR plp_types, ULONG typeCapacity);
    LONG SiLabs_API_TS_Mode(Device* p_device, SiLabsFrontEnd* front_end, LONG ts_mode);
    void SiLabs_API_Demod_Reset(Device* p_device, SiLabsFrontEnd* front_end);

    // ------------------------------------------------ Si2157 protocol and commands
    SiLabsError Si2157_pollForResponse(Device* p_device, Si2157Context* api, ULONG nbBytes,
                                       PUCHAR buffer);
    SiLabsError Si2157_pollForCTS(Device* p_device, Si2157Context* api);
    SiLabsError Si2157_DecodeStatus(Si2157Context* api, UCHAR status);
    SiLabsError Si2157_CheckStatus(Device* p_device, Si2157Context* api);

    // The 17 arguments cannot each take a byte of their own, because a Si2157 frame is at most 16
    // bytes long including the command. Do not read the argument number as a byte position.
    SiLabsError Si2157_L1_POWER_UP(Device* p_device, Si2157Context* api, UCHAR subcode,
                                   UCHAR clock_mode, UCHAR xout, UCHAR arg4, UCHAR arg5, UCHAR arg6,
                                   UCHAR arg7, UCHAR arg8, UCHAR arg9, UCHAR arg10, UCHAR arg11,
                                   UCHAR arg12, UCHAR arg13, UCHAR arg14, UCHAR arg15, UCHAR arg16,
                                   UCHAR arg17);
    SiLabsError Si2157_L1_PART_INFO(Device* p_device, Si2157Context* api);
    SiLabsError Si2157_L1_EXIT_BOOTLOADER(Device* p_device, Si2157Context* api, UCHAR arg1,
                                          UCHAR arg2);
    SiLabsError Si2157_L1_SET_PROPERTY(Device* p_device, Si2157Context* api, UCHAR reserved,
                                       USHORT prop, USHORT data);
    SiLabsError Si2157_L1_CONFIG_CLOCKS(Device* p_device, Si2157Context* api, UCHAR subcode,
                                        UCHAR clock_mode, UCHAR xout);
    SiLabsError Si2157_L1_TUNER_STATUS(Device* p_device, Si2157Context* api, UCHAR flag);
    SiLabsError Si2157_L1_TUNER_TUNE_FREQ(Device* p_device, Si2157Context* api, UCHAR mode,
                                          ULONG freq);
    SiLabsError Si2157_L1_API_Patch(Device* p_device, Si2157Context* api, LONG n,
                                    const UCHAR* bytes);

    // ------------------------------------------------ Si2157 properties
    SiLabsError Si2157_EncodeProperty(const Si2157_PropRecord* prop, USHORT code, USHORT* data);
    void Si2157_storeUserProperties(Si2157_PropRecord* prop);
    SiLabsError Si2157_L1_SetProperty(Device* p_device, Si2157Context* api, USHORT code,
                                      USHORT data);
    // Works like its Si2183 counterpart: the value is taken from api->prop, so set the fields
    // first. The passthrough must be open as well. The switch sets the three fields of p0506 to 1,
    // 0 and 0 and then sends Si2157_TUNER_0506_PROP, all before it closes the passthrough.
    SiLabsError Si2157_L1_SetProperty2(Device* p_device, Si2157Context* api, USHORT code);
    SiLabsError Si2157_downloadCOMMONProperties(Device* p_device, Si2157Context* api);
    SiLabsError Si2157_downloadDTVProperties(Device* p_device, Si2157Context* api);
    SiLabsError Si2157_downloadTUNERProperties(Device* p_device, Si2157Context* api);
    SiLabsError Si2157_downloadAllProperties(Device* p_device, Si2157Context* api);

    // ------------------------------------------------ Si2157 start-up and tune
    SiLabsError Si2157_Init(Device* p_device, Si2157Context* api);
    SiLabsError Si2157_PowerUpWithPatch(Device* p_device, Si2157Context* api);
    SiLabsError Si2157_LoadFirmware_16(Device* p_device, Si2157Context* api,
                                       const FirmwareLine16* records, LONG count);
    SiLabsError Si2157_StartFirmware(Device* p_device, Si2157Context* api);
    SiLabsError Si2157_ConfigureTuner(Device* p_device, Si2157Context* api);
    // Comes after Si2157_Init in the switch and before the demodulator is started. If it fails,
    // the switch closes the passthrough and returns 0, so the demodulator start-up is not
    // attempted.
    SiLabsError Si2157_XoutOn(Device* p_device, Si2157Context* api);
    // The bandwidth is a single byte, so a value in hertz has to be converted before the call.
    // Passing 8,000,000 directly would keep only its low eight bits, which are 0.
    SiLabsError Si2157_TuneDTV(Device* p_device, Si2157Context* api, ULONG freq, UCHAR bw,
                               UCHAR modulation, UCHAR third);
    SiLabsError Si2157_TuneAndWait(Device* p_device, Si2157Context* api, UCHAR mode, ULONG freq);

    // ------------------------------------------------ AV2018 satellite tuner
    LONG L1_RF_AV2018_InitAfterReset(Device* p_device, AV2018Context* context);
    // The frequency is in kilohertz, which keeps satellite channels within a LONG: 2,150 MHz is
    // 2,150,000 here, but in hertz it would exceed the largest LONG, 2,147,483,647.
    LONG L1_RF_AV2018_Tune(Device* p_device, AV2018Context* context, LONG channel_freq_kHz);
    // Has no Device and so no way to write to the bus. A new filter value can reach the chip only
    // through a later call that does take a Device, so set it before the tune that needs it.
    LONG L1_RF_AV2018_LPF(AV2018Context* context, LONG lpf_khz);

    // ------------------------------------------------ software initialisation
    // None of these touches the bus.
    void L0_Init(L0Context* i2c);
    void L0_SetAddress(L0Context* i2c, UCHAR address, UCHAR indexSize);
    void Si2183_L1_API_Init(Si2183Context* api, LONG address);
    void Si2157_L1_API_Init(Si2157Context* api, LONG address);
    LONG Si2183_L2_EVB_SW_Init(Si2183FrontEnd* front_end, LONG demodAdd, LONG tunerAdd_Ter);
    // Only the address is available, so the answer does not come from asking the chip. The chip
    // type matters to switching: for a front end whose chip is not SILABS_CHIP_SI2183,
    // SiLabs_API_switch_to_standard returns 0 without any bus access.
    LONG SiLabs_Detect_Chip(LONG address);
    LONG SiLabs_API_SW_Init(SiLabsFrontEnd* front_end, LONG demodAdd, LONG tunerAdd_Ter,
                            LONG tunerAdd_Sat);

    // ------------------------------------------------ configuration entry points
    // They record the board's wiring in the front end and copy what the chips
    // need into the chip contexts; the chips see it at the next start-up.
    LONG SiLabs_API_TER_Clock(SiLabsFrontEnd* front_end, LONG clock_source, LONG clock_input,
                              LONG clock_freq, LONG clock_control);
    // The FEF code knows two values of the mode in the demodulator context: 0 slows the tuner's
    // AGC and 1 uses the freeze pin. With any other value the passthrough is still opened and
    // closed, but no tuner property is written.
    LONG SiLabs_API_TER_FEF_Config(SiLabsFrontEnd* front_end, LONG fef_mode, LONG fef_pin,
                                   LONG fef_level);
    LONG SiLabs_API_TER_AGC(SiLabsFrontEnd* front_end, LONG agc1_pin, LONG agc1_inv, LONG agc2_pin,
                            LONG agc2_inv);
    LONG SiLabs_API_TER_Tuner_AGC_Input(SiLabsFrontEnd* front_end, LONG agc_input);
    LONG SiLabs_API_TER_Tuner_IF_Output(SiLabsFrontEnd* front_end, LONG if_output);
    LONG SiLabs_API_TER_Tuner_ClockConfig(SiLabsFrontEnd* front_end, LONG xtal, LONG xout,
                                          SiLabsTraceSpacing spacing = SILABS_TRACE_ONE_BLANK);

    void Si2183_L2_TER_Clock(Si2183FrontEnd* front_end, LONG clock_source, LONG clock_input,
                             LONG clock_freq, LONG clock_control);
    void Si2183_L2_TER_FEF_Config(Si2183FrontEnd* front_end, LONG fef_mode, LONG fef_pin,
                                  LONG fef_level);
    void Si2183_L2_TER_AGC(Si2183FrontEnd* front_end, LONG agc1_pin, LONG agc1_inv, LONG agc2_pin,
                           LONG agc2_inv);
    void SiLabs_TER_Tuner_ClockConfig(Si2157Context* api, LONG xtal, LONG xout);

    // ------------------------------------------------ fields, in this order
    ULONG i2cBase;
    // Set to 1 at the end of a Si2183 switch. A switch that stops at the Si2157 does not clear it,
    // so 1 means that some switch has run to its end, not that the latest one did.
    UCHAR standardSet;
    // Single bytes between LONG fields leave padding. With 4-byte LONGs and natural alignment,
    // standardSet is at offset 4, this field at 8, lastLock at 12, lock at 13 and tunerRssi at 16.
    // Changing a type or the order moves the fields behind it.
    LONG patchPass;
    UCHAR lastLock;
    UCHAR lock;
    LONG tunerRssi;
    LONG statusByte;
    LONG ber;
    LONG ssi;
    LONG sqi;

private:
    // The generic exchange, in its steps: trace and status pointer, frame
    // and write, poll and unpack.
    void si2183Begin(Si2183Context* api, const Si2183CommandLayout& layout);
    // Arguments travel as ULONGs so that one array type serves both byte-sized and wider
    // parameters. No count goes with the array, so it must have an entry for each argument the
    // layout refers to.
    SiLabsError si2183Send(Device* p_device, Si2183Context* api, const Si2183CommandLayout& layout,
                           const ULONG* args);
    // The buffer's size is not passed, so the caller must provide room for the layout's whole
    // response; Si2183_MAX_RESPONSE bytes are enough for any command.
    SiLabsError si2183Poll(Device* p_device, Si2183Context* api, const Si2183CommandLayout& layout,
                           PUCHAR response);
    // Unlike the send and poll steps this one has no error to return, so a failed exchange has to
    // be noticed before it.
    void si2183Unpack(Si2183Context* api, const Si2183CommandLayout& layout, const UCHAR* response);
    SiLabsError si2183Exchange(Device* p_device, Si2183Context* api,
                               const Si2183CommandLayout& layout, const ULONG* args);
    // Takes property codes but no values, so the values can come only from the context's record,
    // which must be complete before the call.
    SiLabsError si2183SetProperties(Device* p_device, Si2183Context* api, const USHORT* codes,
                                    ULONG count);
    // Has no Device, unlike the public Si2183_Preset_ functions, so it can work on the context but
    // cannot send anything to the chip.
    SiLabsError si2183Preset(Si2183Context* api, Si2183Standard standard);

    // The Si2157 exchange: status pointer, frame and write, poll and unpack.
    SiLabsError si2157Exchange(Device* p_device, Si2157Context* api,
                               const Si2157CommandLayout& layout, const ULONG* args);
    // As with the Si2183 version, the record in the context supplies the values. For the tuner the
    // passthrough also has to be open for the whole list.
    SiLabsError si2157SetProperties(Device* p_device, Si2157Context* api, const USHORT* codes,
                                    ULONG count);
    // Prepares only the context, as no Device is passed. The chip itself is started by
    // L1_RF_AV2018_InitAfterReset, which the switch calls with the passthrough open.
    void av2018Init(AV2018Context* context, LONG address);
};
