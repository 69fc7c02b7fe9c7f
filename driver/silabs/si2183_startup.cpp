// The Si2183's start-up: clock and power-up, the part check, the firmware
// patch for parts that hold firmware 6_0b1, the firmware start, and the
// configuration of the pins, AGC and properties.
#include "silabs.h"
#include "silabs_firmware.h"

namespace {

// Si2183_WAKEUP compares the configured clock mode with these three values. Only CLK_MODE_XTAL
// changes what is sent, since it keeps the tuning capacitance; the other two just select a trace
// line.
constexpr ULONG CLK_MODE_XTAL = 575;
constexpr ULONG CLK_MODE_XTAL_IN = 1536;
constexpr ULONG CLK_MODE_CLKIO = 3328;
// Si2183_PowerUpWithPatch asks for a reset, and Si2183_WAKEUP switches the stored request to
// resume once a power-up has succeeded.
constexpr UCHAR POWER_UP_RESET = 1;
constexpr UCHAR POWER_UP_RESUME = 8;

// The parts and revisions whose 6_0b1 firmware the patch fits.
struct PatchedPart {
    // The part number is the raw value from the part information, while the revision is the letter
    // that revisionLetter makes from chiprev.
    UCHAR part;
    CHAR revision;
};
// Both halves of a pair must match: part 60 with chiprev 3 gives 'C' and fits, while part 60 with
// chiprev 2 gives 'B' and does not.
constexpr PatchedPart PATCHED_PARTS[] = {
    {60, 'C'}, {62, 'C'}, {64, 'C'}, {66, 'D'}, {67, 'D'}, {68, 'D'},
    {69, 'D'}, {80, 'B'}, {81, 'B'}, {82, 'B'}, {83, 'B'},
};

// The external AGC arguments after the AGC modes and inversions.
template <typename Agc>
void agcTail(Agc& agc, UCHAR arg5, UCHAR arg6, UCHAR arg7, UCHAR arg8) {
    // A template serves both the terrestrial and the satellite AGC command, which are separate
    // types sharing these field names. The modes and inversions already in the record stay as they
    // are.
    agc.arg5 = arg5;
    agc.arg6 = arg6;
    agc.arg7 = arg7;
    agc.arg8 = arg8;
}

// Revision 1 becomes 'A' (0x41), 3 becomes 'C'. There is no range check, so zero gives '@' and the
// caller must expect characters that are not letters.
CHAR revisionLetter(UCHAR chiprev) {
    return CHAR(chiprev + 0x40);
}

}  // namespace

// The tests narrow from ROM to firmware version to part. The major and minor versions are compared
// as ASCII characters but the build as a plain number, so '6', '0' and 1 match while a minor of 0
// does not.
BOOLEAN CSiLabs::Si2183_Needs_Patch_6_0b1(const Si2183_PART_INFO_RSP& part) {
    if (part.romid != 2) return FALSE;
    if (part.pmajor != '6' || part.pminor != '0' || part.pbuild != 1) return FALSE;
    // A part number of zero is accepted on the ROM and firmware match alone, before the table and
    // whatever the revision.
    if (part.part == 0) return TRUE;
    for (const PatchedPart& p : PATCHED_PARTS)
        if (p.part == part.part && p.revision == revisionLetter(part.chiprev)) return TRUE;
    return FALSE;
}

// Power-up has to come first because the configuration reads the die number that it leaves in the
// get_rev response. A power-up error ends the start-up before any pin or property is touched.
SiLabsError CSiLabs::Si2183_Init(Device* p_device, Si2183Context* api) {
    DbgPrint("Si2183_Init starting...\n");
    const SiLabsError error = Si2183_PowerUpWithPatch(p_device, api);
    if (error != SILABS_OK) {
        DbgPrint("Si2183_PowerUpWithPatch error 0x%02x: %s\n", ULONG(error),
                 Si2183_ErrorText(error));
        return error;
    }
    Si2183_ConfigureDemod(p_device, api);
    DbgPrint("Si2183_Init complete...\n");
    return SILABS_OK;
}

// The order is fixed: wake the chip, read its identity, patch if that identity calls for it, then
// start the firmware and ask for its revision. Every step but the last aborts on error and returns
// that step's code.
SiLabsError CSiLabs::Si2183_PowerUpWithPatch(Device* p_device, Si2183Context* api) {
    patchPass = 0;
    // The command record outlives the call, and a successful wake-up leaves its reset field at
    // resume. Setting it again here makes a repeated initialisation start from a reset too.
    api->cmd->power_up.reset = POWER_UP_RESET;
    api->cmd->power_up.func = 0;

    SiLabsError error = Si2183_WAKEUP(p_device, api);
    if (error != SILABS_OK) {
        DbgPrint("Si2183_PowerUpWithPatch: WAKEUP error!\n");
        return error;
    }

    error = Si2183_L1_PART_INFO(p_device, api);
    if (error != SILABS_OK) {
        DbgPrint("Si2183_L1_PART_INFO error 0x%02x: %s\n", ULONG(error), Si2183_ErrorText(error));
        return error;
    }
    // This is a reference into the response record, not a copy, and the patch decision and the
    // later traces all read through it.
    const Si2183_PART_INFO_RSP& part = api->rsp->part_info;
    const CHAR letter = revisionLetter(part.chiprev);
    DbgPrint("part    Si21%02d \n", ULONG(part.part));
    // Values 1 to 5 print as 'A' to 'E'; anything else is shown as a number here because its
    // letter would mean little.
    if (part.chiprev >= 1 && part.chiprev <= 5)
        DbgPrint("%c\n", letter);
    else
        DbgPrint("\nchiprev %d\n", ULONG(part.chiprev));
    DbgPrint("romid   %d\n", ULONG(part.romid));
    DbgPrint("pmajor  0x%02x\n", ULONG(part.pmajor));
    DbgPrint("pminor  0x%02x\n", ULONG(part.pminor));
    DbgPrint("pbuild  %d\n", ULONG(part.pbuild));
    DbgPrint("chiprev 0x%02x\n", ULONG(part.chiprev));
    DbgPrint("chiprev %c\n", letter);
    if (part.pmajor >= '0' && part.pminor >= '0')
        DbgPrint("Full Info       'Si21%02d-%c%c%c ROM%x NVM%c_%cb%d'\n\n\n", ULONG(part.part),
                 letter, part.pmajor, part.pminor, ULONG(part.romid), part.pmajor, part.pminor,
                 ULONG(part.pbuild));

    DbgPrint("Checking if we can load firmware for a 6_0b1 part\n");
    // A part that does not match skips the download and goes on to start the firmware it already
    // holds.
    if (Si2183_Needs_Patch_6_0b1(part)) {
        DbgPrint("Updating FW for 'Si21%d NVM%c_%cb%d' (patch)\n", ULONG(part.part), part.pmajor,
                 part.pminor, ULONG(part.pbuild));
        error = Si2183_LoadFirmware_16(p_device, api, Si2183_Patch_6_0b1,
                                       LONG(Si2183_PATCH_6_0b1_LINES));
        if (error != SILABS_OK) {
            DbgPrint("Si2183_LoadFirmware_16 for 6_0b1 error 0x%02x: %s\n", ULONG(error),
                     Si2183_ErrorText(error));
            return error;
        }
    }
    // Reached both after a successful patch and when none was needed. It stays 0 if waking,
    // identification or patching failed.
    patchPass = 1;

    error = Si2183_StartFirmware(p_device, api);
    if (error != SILABS_OK) {
        DbgPrint("Si2183_StartFirmware error 0x%02x: %s\n", ULONG(error), Si2183_ErrorText(error));
        return error;
    }

    // The die number steers the pin defaults and the DD properties: a
    // revision that could not be read counts as a single-die part.
    Si2183_GET_REV_RSP& rev = api->rsp->get_rev;
    error = Si2183_L1_GET_REV(p_device, api);
    if (error != SILABS_OK) {
        DbgPrint("Si2183_L1_GET_REV error 0x%02x: %s\n", ULONG(error), Si2183_ErrorText(error));
        // Zeroing the record would also clear its pointer to the status, so the pointer is saved
        // and put back. The zeroed mcm_die then sends Si2183_ConfigureDemod down its branch for
        // neither die 1 nor die 2.
        Si2183Status* status = rev.STATUS;
        RtlZeroMemory(&rev, sizeof(rev));
        rev.STATUS = status;
    }
    // A non-zero die number is printed as a letter, 1 as 'A' and 2 as 'B', and the extra 2 follows
    // the part number, so part 83 shows as Si21832.
    if (rev.mcm_die != 0)
        DbgPrint("Si21%2d%d-%c%c%c Die %c Part running 'FW_%c_%cb%d'\n", ULONG(part.part), 2,
                 letter, part.pmajor, part.pminor, CHAR(rev.mcm_die + 0x40), rev.fw_major,
                 rev.fw_minor, ULONG(rev.fw_build));
    else
        DbgPrint("Si21%2d-%c%c%c Part running 'FW_%c_%cb%d'\n", ULONG(part.part), letter,
                 part.pmajor, part.pminor, rev.fw_major, rev.fw_minor, ULONG(rev.fw_build));
    return SILABS_OK;
}

SiLabsError CSiLabs::Si2183_WAKEUP(Device* p_device, Si2183Context* api) {
    // The medium comes from the selected standard, not from api->media, and it decides between the
    // satellite and the general clock settings below.
    const LONG media = Si2183_StandardMedia(api, Si2183Standard(api->standard));
    DbgPrint("Si2183_WAKEUP: media %d\n", media);

    Si2183_START_CLK_CMD& clk = api->cmd->start_clk;
    const LONG clkMode = media == SILABS_MEDIA_SATELLITE ? api->sat_clk_mode : api->clk_mode;
    clk.clk_mode = USHORT(clkMode);
    // The capacitance applies only to CLK_MODE_XTAL. For other modes the zero is written to the
    // stored command as well as sent, so returning to that mode requires the value to be set
    // again.
    if (ULONG(clkMode) != CLK_MODE_XTAL) clk.tune_cap = 0;
    Si2183_L1_START_CLK(p_device, api, 18, 0, clk.tune_cap, 0, clk.clk_mode, 22, 0, 0);

    Si2183_POWER_UP_CMD& up = api->cmd->power_up;
    const LONG freq = media == SILABS_MEDIA_SATELLITE ? api->sat_clock_freq : api->clock_freq;
    // The frequency in MHz maps to a command code: 16 gives 0 and 24 gives 2. Every other value,
    // including an unset 0, is treated as 27 MHz and gives 3.
    if (freq == 16) {
        DbgPrint("Si2183_POWER_UP_CMD_CLOCK_FREQ_CLK_16MHZ\n");
        up.clock_freq = 0;
    } else if (freq == 24) {
        DbgPrint("Si2183_POWER_UP_CMD_CLOCK_FREQ_CLK_24MHZ\n");
        up.clock_freq = 2;
    } else {
        DbgPrint("Si2183_POWER_UP_CMD_CLOCK_FREQ_CLK_27MHZ\n");
        up.clock_freq = 3;
    }
    const SiLabsError error = Si2183_L1_POWER_UP(p_device, api, 6, up.reset, 15, 0, 0, 0, 1,
                                                 up.func, up.clock_freq, 0, 1);

    if (clk.clk_mode == CLK_MODE_CLKIO) DbgPrint("Si2183_START_CLK_CMD_CLK_MODE_CLK_CLKIO\n");
    if (clk.clk_mode == CLK_MODE_XTAL_IN) DbgPrint("Si2183_START_CLK_CMD_CLK_MODE_CLK_XTAL_IN\n");
    if (clk.clk_mode == CLK_MODE_XTAL) DbgPrint("Si2183_START_CLK_CMD_CLK_MODE_XTAL\n");
    if (up.reset == POWER_UP_RESET) DbgPrint("Si2183_POWER_UP_CMD_RESET_RESET\n");
    if (up.reset == POWER_UP_RESUME) DbgPrint("Si2183_POWER_UP_CMD_RESET_RESUME\n");

    if (error != SILABS_OK) {
        DbgPrint("Si2183_WAKEUP: POWER_UP ERROR!\n");
        return error;
    }
    // Changed only after success, so a wake-up repeated after a failure still sends the original
    // request.
    up.reset = POWER_UP_RESUME;
    return SILABS_OK;
}

// The patch flag tells that patched firmware may run: only records that went
// out count, so the shipped table of empty records leaves it clear.
SiLabsError CSiLabs::Si2183_LoadFirmware_16(Device* p_device, Si2183Context* api,
                                            const FirmwareLine16* records, LONG count) {
    LONG sent = 0;
    // The lambdas bind this device and context, letting the shared loader send through
    // Si2183_L1_API_Patch and look up this chip's error texts. The loader reports through sent how
    // many records went out.
    const SiLabsError error = silabsLoadRecords(
        "Si2183", records, count,
        [&](LONG n, const UCHAR* bytes) { return Si2183_L1_API_Patch(p_device, api, n, bytes); },
        [&](SiLabsError code) { return Si2183_ErrorText(code); }, &sent);
    if (error != SILABS_OK) return error;
    DbgPrint("traces resume");
    DbgPrint("Si2183_storePropertiesDefaults\n");
    // The shadow copy returns to the defaults after every successful load, even one that sent
    // nothing. A failed load has already returned, leaving both the shadow and the patch flag
    // unchanged.
    Si2183_storePropertiesDefaults(api->prop_shadow);
    if (sent > 0) api->patch_loaded = 1;
    DbgPrint("Si2183_LoadFirmware_16 complete...\n");
    return SILABS_OK;
}

// Patch bytes go straight to L0_SendCommand instead of through a command record, and the response
// is then polled for with the same context.
SiLabsError CSiLabs::Si2183_L1_API_Patch(Device* p_device, Si2183Context* api, LONG n,
                                         const UCHAR* bytes) {
    return silabsSendRecord(
        "Si2183", n, bytes,
        [&](LONG count, const UCHAR* data) {
            return L0_SendCommand(p_device, api->i2c, count, data);
        },
        [&](PUCHAR rsp) { return Si2183_pollForResponse(p_device, api, 1, rsp); },
        [&](SiLabsError code) { return Si2183_ErrorText(code); });
}

// Any failure to leave the bootloader is reported as SILABS_ERR_STARTING_FIRMWARE, so the caller
// does not see the underlying code. A patch has to be loaded before this call.
SiLabsError CSiLabs::Si2183_StartFirmware(Device* p_device, Si2183Context* api) {
    if (Si2183_L1_EXIT_BOOTLOADER(p_device, api, 1, 0) != SILABS_OK)
        return SILABS_ERR_STARTING_FIRMWARE;
    return SILABS_OK;
}

// Each block fills fields of the shared command record and then sends by command code, so the
// assignments must stay ahead of their send.
SiLabsError CSiLabs::Si2183_ConfigureDemod(Device* p_device, Si2183Context* api) {
    DbgPrint("media %d\n", api->media);
    Si2183_CmdRecord* cmd = api->cmd;
    const UCHAR die = api->rsp->get_rev.mcm_die;

    Si2183_DD_MP_DEFAULTS_CMD& mp = cmd->dd_mp_defaults;
    // Dies 1 and 2 get complementary settings: die 1 has mode 1 on pins A and C, die 2 on pins B
    // and D, with 0 on the rest. Any other die number puts all four at 1.
    if (die == 1) {
        mp.mp_a_mode = 1;
        mp.mp_b_mode = 0;
        mp.mp_c_mode = 1;
        mp.mp_d_mode = 0;
    } else if (die == 2) {
        mp.mp_a_mode = 0;
        mp.mp_b_mode = 1;
        mp.mp_c_mode = 0;
        mp.mp_d_mode = 1;
    } else {
        mp.mp_a_mode = 1;
        mp.mp_b_mode = 1;
        mp.mp_c_mode = 1;
        mp.mp_d_mode = 1;
    }

    // A freeze pin on one of the multi-purpose pins drives the tuner's FEF
    // input: the pin gets its level, the FEF command its pin.
    if (api->fef_mode == 1 && api->fef_pin >= 2 && api->fef_pin <= 5) {
        cmd->dvbt2_fef.tuner_flag = UCHAR(api->fef_pin);
        // The array order ties pin numbers 2 to 5 to A to D, and the range check above keeps the
        // index within 0 to 3. With fef_pin 3 and fef_level 1, index 1 sets mp_b_mode to 2; any
        // other level sets it to 3. This replaces the die default, so it must follow it.
        UCHAR* pins[] = {&mp.mp_a_mode, &mp.mp_b_mode, &mp.mp_c_mode, &mp.mp_d_mode};
        *pins[api->fef_pin - 2] = api->fef_level == 1 ? 2 : 3;
    }
    Si2183_L1_SendCommandCode(p_device, api, 0x10051);
    Si2183_L1_SendCommandCode(p_device, api, 0x10088);

    // Only the AGC command of the current medium is sent; a medium that is neither terrestrial nor
    // satellite gets none.
    if (api->media == SILABS_MEDIA_TERRESTRIAL) {
        agcTail(cmd->dd_ext_agc_ter, 6, 18, 0, 0);
        Si2183_L1_SendCommandCode(p_device, api, 0x10089);
    }
    if (api->media == SILABS_MEDIA_SATELLITE) {
        // The 18 sits in arg5 here but in arg6 for terrestrial, so the two argument lists are not
        // interchangeable.
        agcTail(cmd->dd_ext_agc_sat, 18, 0, 0, 0);
        Si2183_L1_SendCommandCode(p_device, api, 0x1008A);
    }

    DbgPrint("mcm_die %d\n", ULONG(die));
    Si2183_CONFIG_PINS_CMD& pins = cmd->config_pins;
    // Only die 1 gets mode 0 on this pin; die 2 and a die number of zero both get 8.
    pins.pin0_mode = die == 1 ? 0 : 8;
    pins.pin0_read = 0;
    pins.pin1_mode = 4;
    pins.pin1_read = 0;
    Si2183_L1_SendCommandCode(p_device, api, 0x10012);

    // The user values must be in the property record before the download call that follows.
    Si2183_storeUserProperties(api->prop);
    Si2183_downloadAllProperties(p_device, api);
    return SILABS_OK;
}
