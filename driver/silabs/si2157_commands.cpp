// The Si2157 tuner: its response poll and status byte, its command set, the
// firmware table loader, and the start-up, crystal output and tune.
//
// The tuner frames its commands like the demodulator (code byte, packed
// arguments, status byte first in every response) and is reached only
// while the demodulator's I2C passthrough is open; callers open it.
#include "silabs.h"
#include "silabs_firmware.h"
#include "silabs_layout.h"

// Status byte: bit 7 CTS, bit 6 ERR, bit 2 DTVINT, bit 1 ATVINT, bit 0 TUNINT.
constexpr UCHAR Si2157_STATUS_CTS = 0x80;

// The ROM id of a part the driver takes: 'P'.
constexpr UCHAR Si2157_ROMID = 0x50;

// One command described as data. si2157Exchange packs, sends and unpacks from this record alone,
// so a change to a command's wire format is a change to its table, not to code.
struct Si2157CommandLayout {
    const char* name;
    UCHAR code;
    // Bytes in the whole frame, code byte included: a command without arguments has 1.
    UCHAR length;
    UCHAR argCount;
    // The order of these entries is the order of the values in the array given to si2157Exchange.
    const SiLabsArgField* args;
    // Bytes read on each poll, status byte included; 1 means the answer is the status byte alone.
    UCHAR rspLength;
    USHORT rspOffset;  // the command's response struct in Si2157_RspRecord
    UCHAR rspCount;
    // Null when rspCount is 0.
    const SiLabsRspField* rsp;
};

namespace {

// Frame byte, lowest bit and width in bits. ARG(2, 2, 3) is bits 2 to 4 of byte 2, so a value of 3
// there contributes 0x0C.
#define ARG(b, s, w) \
    { b, s, w }
// Besides the place in the response, each row keeps the offset and size of the member it fills.
// The offset counts from the start of S; the layout's rspOffset tells where S sits in the response
// record.
#define RSP(S, m, b, s, w, sgn) \
    { b, s, w, sgn, USHORT(offsetof(S, m)), UCHAR(sizeof(S::m)) }

// ---------------------------------------------------------------- POWER_UP
constexpr SiLabsArgField POWER_UP_ARGS[] = {
    ARG(1, 0, 8),  ARG(2, 0, 2),  ARG(2, 2, 3),  ARG(3, 0, 1),  ARG(4, 0, 8),  ARG(5, 0, 8),
    ARG(6, 0, 8),  ARG(7, 0, 8),  ARG(8, 0, 8),  ARG(9, 0, 8),  ARG(10, 0, 8), ARG(11, 0, 2),
    ARG(12, 0, 8), ARG(13, 0, 3), ARG(13, 3, 4), ARG(13, 7, 1), ARG(14, 0, 1)};
// The last argument sits in byte 14, hence a frame of 15 bytes. CONFIG_CLOCKS has the same code
// 0xC0 and the same first three fields, and differs by its frame of 3 bytes.
constexpr Si2157CommandLayout POWER_UP = {"POWER_UP",
                                          0xC0,
                                          15,
                                          countOf(POWER_UP_ARGS),
                                          POWER_UP_ARGS,
                                          1,
                                          offsetof(Si2157_RspRecord, power_up),
                                          0,
                                          nullptr};

// ---------------------------------------------------------------- PART_INFO
#define S Si2157_PART_INFO_RSP
// The list ends with romid in byte 12, which is why 13 bytes are read. Shortening the read would
// lose the value that start-up checks.
constexpr SiLabsRspField PART_INFO_FIELDS[] = {
    RSP(S, chiprev, 1, 0, 4, FALSE), RSP(S, part, 2, 0, 8, FALSE),   RSP(S, pmajor, 3, 0, 8, FALSE),
    RSP(S, pminor, 4, 0, 8, FALSE),  RSP(S, pbuild, 5, 0, 8, FALSE), RSP(S, w6_7, 6, 0, 16, FALSE),
    RSP(S, w8_11, 8, 0, 32, FALSE),  RSP(S, romid, 12, 0, 8, FALSE)};
#undef S
// Only the code byte goes out, so there is no argument table.
constexpr Si2157CommandLayout PART_INFO = {"PART_INFO",
                                           0x02,
                                           1,
                                           0,
                                           nullptr,
                                           13,
                                           offsetof(Si2157_RspRecord, part_info),
                                           countOf(PART_INFO_FIELDS),
                                           PART_INFO_FIELDS};

// ---------------------------------------------------------------- EXIT_BOOTLOADER
constexpr SiLabsArgField EXIT_BOOTLOADER_ARGS[] = {ARG(1, 0, 3), ARG(1, 7, 1)};
// Both arguments share byte 1: the first takes bits 0 to 2, the second bit 7. The pair 1, 0 that
// starts the firmware makes that byte 0x01.
constexpr Si2157CommandLayout EXIT_BOOTLOADER = {"EXIT_BOOTLOADER",
                                                 0x01,
                                                 2,
                                                 countOf(EXIT_BOOTLOADER_ARGS),
                                                 EXIT_BOOTLOADER_ARGS,
                                                 1,
                                                 offsetof(Si2157_RspRecord, exit_bootloader),
                                                 0,
                                                 nullptr};

// ---------------------------------------------------------------- SET_PROPERTY
constexpr SiLabsArgField SET_PROPERTY_ARGS[] = {ARG(1, 0, 8), ARG(2, 0, 16), ARG(4, 0, 16)};
// S shortens the rows of one table and is undefined right after it, so that the next table can
// name its own struct.
#define S Si2157_SET_PROPERTY_RSP
// The data word starts at byte 2 and is 16 bits wide, so the answer needs 4 bytes.
constexpr SiLabsRspField SET_PROPERTY_FIELDS[] = {RSP(S, reserved, 1, 0, 8, FALSE),
                                                  RSP(S, data, 2, 0, 16, FALSE)};
#undef S
// Byte 1 is the reserved argument, bytes 2 and 3 the property code, bytes 4 and 5 its word.
constexpr Si2157CommandLayout SET_PROPERTY = {"SET_PROPERTY",
                                              0x14,
                                              6,
                                              countOf(SET_PROPERTY_ARGS),
                                              SET_PROPERTY_ARGS,
                                              4,
                                              offsetof(Si2157_RspRecord, set_property),
                                              countOf(SET_PROPERTY_FIELDS),
                                              SET_PROPERTY_FIELDS};

// ---------------------------------------------------------------- CONFIG_CLOCKS
constexpr SiLabsArgField CONFIG_CLOCKS_ARGS[] = {ARG(1, 0, 8), ARG(2, 0, 2), ARG(2, 2, 3)};
// Two bytes follow the code: subcode fills the first, while clock_mode takes bits 0 and 1 and xout
// bits 2 to 4 of the second.
constexpr Si2157CommandLayout CONFIG_CLOCKS = {"CONFIG_CLOCKS",
                                               0xC0,
                                               3,
                                               countOf(CONFIG_CLOCKS_ARGS),
                                               CONFIG_CLOCKS_ARGS,
                                               1,
                                               offsetof(Si2157_RspRecord, config_clocks),
                                               0,
                                               nullptr};

// ---------------------------------------------------------------- TUNER_STATUS
constexpr SiLabsArgField TUNER_STATUS_ARGS[] = {ARG(1, 0, 1)};
#define S Si2157_TUNER_STATUS_RSP
// Two rows are signed, rssi and w10_11: an rssi byte of 0xCE means -50, not 206. Byte 9 belongs to
// no field, yet it is read because the last word lies behind it.
constexpr SiLabsRspField TUNER_STATUS_FIELDS[] = {
    RSP(S, b1_0, 1, 0, 1, FALSE),   RSP(S, b1_1, 1, 1, 1, FALSE),  RSP(S, b1_2, 1, 2, 1, FALSE),
    RSP(S, b2_0, 2, 0, 1, FALSE),   RSP(S, b2_1, 2, 1, 1, FALSE),  RSP(S, b2_2, 2, 2, 1, FALSE),
    RSP(S, rssi, 3, 0, 8, TRUE),    RSP(S, w4_7, 4, 0, 32, FALSE), RSP(S, b8_0, 8, 0, 1, FALSE),
    RSP(S, w10_11, 10, 0, 16, TRUE)};
#undef S
// The final field covers bytes 10 and 11, giving 12 bytes to read.
constexpr Si2157CommandLayout TUNER_STATUS = {"TUNER_STATUS",
                                              0x42,
                                              2,
                                              countOf(TUNER_STATUS_ARGS),
                                              TUNER_STATUS_ARGS,
                                              12,
                                              offsetof(Si2157_RspRecord, tuner_status),
                                              countOf(TUNER_STATUS_FIELDS),
                                              TUNER_STATUS_FIELDS};

// ---------------------------------------------------------------- TUNER_TUNE_FREQ
constexpr SiLabsArgField TUNER_TUNE_FREQ_ARGS[] = {ARG(1, 0, 1), ARG(4, 0, 32)};
// The frequency takes bytes 4 to 7, so the frame is 8 bytes long although bytes 2 and 3 carry no
// argument.
constexpr Si2157CommandLayout TUNER_TUNE_FREQ = {"TUNER_TUNE_FREQ",
                                                 0x41,
                                                 8,
                                                 countOf(TUNER_TUNE_FREQ_ARGS),
                                                 TUNER_TUNE_FREQ_ARGS,
                                                 1,
                                                 offsetof(Si2157_RspRecord, tuner_tune_freq),
                                                 0,
                                                 nullptr};

#undef ARG
#undef RSP

// The compile-time check below walks this list; a new command layout has to be added here or it
// goes unchecked.
constexpr const Si2157CommandLayout* LAYOUTS[] = {&POWER_UP,       &PART_INFO,     &EXIT_BOOTLOADER,
                                                  &SET_PROPERTY,   &CONFIG_CLOCKS, &TUNER_STATUS,
                                                  &TUNER_TUNE_FREQ};

// The two limits passed here are also the sizes of the stack buffers in si2157Exchange, so the
// tables are tested against the space they will really get.
constexpr bool layoutsAreSound() {
    for (const Si2157CommandLayout* l : LAYOUTS)
        if (!silabsLayoutIsSound(*l, Si2157_MAX_FRAME, Si2157_MAX_RESPONSE)) return false;
    return true;
}
// A bad table stops the build instead of failing on the bus.
static_assert(layoutsAreSound(), "Si2157 command layouts");

}  // namespace

// ---------------------------------------------------------------- protocol

SiLabsError CSiLabs::Si2157_DecodeStatus(Si2157Context* api, UCHAR status) {
    // All five flags are overwritten on each call, so the record describes the latest decoded
    // status byte only. For example, 0x84 sets CTS and DTVINT and clears the other three.
    api->status->TUNINT = status & 0x01;
    api->status->ATVINT = (status >> 1) & 0x01;
    api->status->DTVINT = (status >> 2) & 0x01;
    api->status->ERR = (status >> 6) & 0x01;
    api->status->CTS = (status >> 7) & 0x01;
    // ERR alone decides the result: 0xC0 has CTS set and still returns SILABS_ERR_STATUS_ERR. CTS
    // is merely recorded, as the poll has tested it already.
    return api->status->ERR ? SILABS_ERR_STATUS_ERR : SILABS_OK;
}

// Reads the full response again on each round until its first byte shows CTS, so the buffer must
// hold nbBytes and is complete only after a good return. The number of reads is the only limit;
// there is no wait between them.
SiLabsError CSiLabs::Si2157_pollForResponse(Device* p_device, Si2157Context* api, ULONG nbBytes,
                                            PUCHAR buffer) {
    for (ULONG i = 0; i < Si2157_POLL_READS; ++i) {
        // A short read ends the poll at once. Only a chip that answers without CTS is asked again.
        if (L0_ReadResponse(p_device, api->i2c, LONG(nbBytes), buffer) < LONG(nbBytes)) {
            DbgPrint("Si2158_pollForResponse ERROR reading byte 0!\n");
            return SILABS_ERR_POLLING_RESPONSE;
        }
        // The status flags change only here, once CTS is up. After a timeout or a failed read they
        // still hold what an earlier response left.
        if (buffer[0] & Si2157_STATUS_CTS) return Si2157_DecodeStatus(api, buffer[0]);
    }
    DbgPrint("Si2157_pollForResponse ERROR CTS Timeout!\n");
    return SILABS_ERR_CTS_TIMEOUT;
}

// Waits for the chip after power-on; the status record is left alone.
SiLabsError CSiLabs::Si2157_pollForCTS(Device* p_device, Si2157Context* api) {
    // Each round waits 1 ms before it reads, so the chip gets a pause even before the first read,
    // and the time allowed is at least Si2157_CTS_ROUNDS milliseconds.
    for (ULONG i = 0; i < Si2157_CTS_ROUNDS; ++i) {
        SiLabs_WaitMs(1);
        UCHAR rspByteBuffer[1] = {0};
        // As in the response poll, a read that fails is final and is not repeated.
        if (L0_ReadResponse(p_device, api->i2c, 1, rspByteBuffer) < 1) {
            DbgPrint("Si2157_pollForCTS ERROR reading byte 0!\n");
            return SILABS_ERR_POLLING_CTS;
        }
        DbgPrint("rspByteBuffer[0]=%x", ULONG(rspByteBuffer[0]));
        // ERR is not looked at here: a byte of 0xC0 counts as ready.
        if (rspByteBuffer[0] & Si2157_STATUS_CTS) return SILABS_OK;
    }
    DbgPrint("Si2157_pollForCTS ERROR CTS Timeout!\n");
    return SILABS_ERR_CTS_TIMEOUT;
}

// Refreshes the flags in api->status without sending a command; the tune loops depend on this to
// see the interrupt bits change.
SiLabsError CSiLabs::Si2157_CheckStatus(Device* p_device, Si2157Context* api) {
    UCHAR rsp[1] = {0};
    return Si2157_pollForResponse(p_device, api, 1, rsp);
}

// ---------------------------------------------------------------- the exchange

SiLabsError CSiLabs::si2157Exchange(Device* p_device, Si2157Context* api,
                                    const Si2157CommandLayout& layout, const ULONG* args) {
    // Comes before the send, so it is done even when the exchange then fails.
    silabsAttachStatus(api->rsp, layout.rspOffset, api->status);

    UCHAR frame[Si2157_MAX_FRAME];
    // args may be null only for a layout with argCount 0, as PART_INFO has.
    silabsPackFrame(frame, layout, args);
    // Only the first layout.length bytes of the buffer go out. A partial write counts as a
    // failure, and no response is then awaited.
    if (L0_SendCommand(p_device, api->i2c, layout.length, frame) < layout.length) {
        DbgPrint("Error writing %s bytes!\n", layout.name);
        return SILABS_ERR_SENDING_COMMAND;
    }

    UCHAR response[Si2157_MAX_RESPONSE];
    // The poll fills rspLength bytes at most; the rest of the buffer stays zero rather than
    // holding stack contents.
    RtlZeroMemory(response, sizeof(response));
    const SiLabsError error = Si2157_pollForResponse(p_device, api, layout.rspLength, response);
    if (error != SILABS_OK) {
        DbgPrint("Error polling %s response\n", layout.name);
        return error;
    }
    // Fields are unpacked only after a good poll. When a command fails, api->rsp does not get its
    // answer, so callers must test the result before they read from it.
    silabsUnpackResponse(*this, layout, api->rsp, response);
    return SILABS_OK;
}

// ---------------------------------------------------------------- the commands

SiLabsError CSiLabs::Si2157_L1_POWER_UP(Device* p_device, Si2157Context* api, UCHAR subcode,
                                        UCHAR clock_mode, UCHAR xout, UCHAR arg4, UCHAR arg5,
                                        UCHAR arg6, UCHAR arg7, UCHAR arg8, UCHAR arg9, UCHAR arg10,
                                        UCHAR arg11, UCHAR arg12, UCHAR arg13, UCHAR arg14,
                                        UCHAR arg15, UCHAR arg16, UCHAR arg17) {
    // Builds the args array handed on in the next statement. The values must stand in the order of
    // POWER_UP_ARGS, since position is all that ties a value to its bits.
    SILABS_ARGS(POWER_UP, subcode, clock_mode, xout, arg4, arg5, arg6, arg7, arg8, arg9, arg10,
                arg11, arg12, arg13, arg14, arg15, arg16, arg17);
    return si2157Exchange(p_device, api, POWER_UP, args);
}

SiLabsError CSiLabs::Si2157_L1_PART_INFO(Device* p_device, Si2157Context* api) {
    SILABS_NO_ARGS(PART_INFO);
    SILABS_NO_ARGS(PART_INFO);
    // The answer lands in api->rsp->part_info, where the start-up reads it.
    return si2157Exchange(p_device, api, PART_INFO, nullptr);
}

SiLabsError CSiLabs::Si2157_L1_EXIT_BOOTLOADER(Device* p_device, Si2157Context* api, UCHAR arg1,
                                               UCHAR arg2) {
    SILABS_ARGS(EXIT_BOOTLOADER, arg1, arg2);
    return si2157Exchange(p_device, api, EXIT_BOOTLOADER, args);
}

// The shadow would let a write equal to it be skipped, but only in write
// mode 1, which this very write ends: every property is sent. The shadow
// itself is not updated.
SiLabsError CSiLabs::Si2157_L1_SET_PROPERTY(Device* p_device, Si2157Context* api, UCHAR reserved,
                                            USHORT prop, USHORT data) {
    USHORT shadow = 0;
    const SiLabsError known = Si2157_EncodeProperty(api->prop_shadow, prop, &shadow);
    api->prop_write_mode = 0;
    if (api->prop_write_mode && known == SILABS_OK && data == shadow) return SILABS_OK;
    // The order is that of SET_PROPERTY_ARGS: reserved byte, property code, then the data word.
    SILABS_ARGS(SET_PROPERTY, reserved, prop, data);
    return si2157Exchange(p_device, api, SET_PROPERTY, args);
}

SiLabsError CSiLabs::Si2157_L1_CONFIG_CLOCKS(Device* p_device, Si2157Context* api, UCHAR subcode,
                                             UCHAR clock_mode, UCHAR xout) {
    // These are the first three values of POWER_UP, sent under the same code but in a frame of 3
    // bytes.
    SILABS_ARGS(CONFIG_CLOCKS, subcode, clock_mode, xout);
    return si2157Exchange(p_device, api, CONFIG_CLOCKS, args);
}

// On success the readings are in api->rsp->tuner_status; the return value tells only how the
// exchange went.
SiLabsError CSiLabs::Si2157_L1_TUNER_STATUS(Device* p_device, Si2157Context* api, UCHAR flag) {
    SILABS_ARGS(TUNER_STATUS, flag);
    return si2157Exchange(p_device, api, TUNER_STATUS, args);
}

// Returns once the chip has accepted the command, which is not yet the end of the tune;
// Si2157_TuneAndWait watches for that.
SiLabsError CSiLabs::Si2157_L1_TUNER_TUNE_FREQ(Device* p_device, Si2157Context* api, UCHAR mode,
                                               ULONG freq) {
    // mode has a single bit in the frame, bit 0 of byte 1; freq is passed on unscaled.
    SILABS_ARGS(TUNER_TUNE_FREQ, mode, freq);
    return si2157Exchange(p_device, api, TUNER_TUNE_FREQ, args);
}

// One record of a firmware table, sent as it stands, then its status byte.
SiLabsError CSiLabs::Si2157_L1_API_Patch(Device* p_device, Si2157Context* api, LONG n,
                                         const UCHAR* bytes) {
    // The shared sender does not know the chip, so it is given three callbacks: one writes the
    // bytes, one polls for a single status byte, and one turns an error code into text.
    return silabsSendRecord(
        "Si2157", n, bytes,
        [&](LONG count, const UCHAR* data) {
            return L0_SendCommand(p_device, api->i2c, count, data);
        },
        [&](PUCHAR rsp) { return Si2157_pollForResponse(p_device, api, 1, rsp); },
        [&](SiLabsError code) { return Si2157_ErrorText(code); });
}

// ---------------------------------------------------------------- start-up

SiLabsError CSiLabs::Si2157_LoadFirmware_16(Device* p_device, Si2157Context* api,
                                            const FirmwareLine16* records, LONG count) {
    LONG sent = 0;
    // Each record goes through Si2157_L1_API_Patch. With the table of one empty record nothing is
    // sent, and start-up carries on with the ROM firmware.
    const SiLabsError error = silabsLoadRecords(
        "Si2157", records, count,
        [&](LONG n, const UCHAR* bytes) { return Si2157_L1_API_Patch(p_device, api, n, bytes); },
        [&](SiLabsError code) { return Si2157_ErrorText(code); }, &sent);
    if (error != SILABS_OK) return error;
    DbgPrint("Si2157_LoadFirmware_16 complete...\n");
    return SILABS_OK;
}

// Takes the chip out of its boot loader. It belongs after the patch, because it is the boot loader
// that accepts patch records.
SiLabsError CSiLabs::Si2157_StartFirmware(Device* p_device, Si2157Context* api) {
    // Whatever went wrong in the exchange, the caller sees the one code
    // SILABS_ERR_STARTING_FIRMWARE.
    if (Si2157_L1_EXIT_BOOTLOADER(p_device, api, 1, 0) != SILABS_OK)
        return SILABS_ERR_STARTING_FIRMWARE;
    return SILABS_OK;
}

// The order is fixed: wait for CTS, power up, identify the part, load the patch, start the
// firmware. The first step that fails ends the sequence with its error, and nothing is undone.
SiLabsError CSiLabs::Si2157_PowerUpWithPatch(Device* p_device, Si2157Context* api) {
    SiLabsError error = Si2157_pollForCTS(p_device, api);
    if (error != SILABS_OK) {
        DbgPrint("Si2157_pollForCTS error 0x%02x\n", ULONG(error));
        return error;
    }

    // Only these two values come from the context, so api->cmd->power_up must be filled in before
    // start-up; the other arguments are constants.
    const Si2157_POWER_UP_CMD& clocks = api->cmd->power_up;
    // After the clock bits in byte 2, the constants give byte 3 = 1, byte 4 = 0, bytes 5 to 10 =
    // 1, byte 11 = 2, bytes 12 and 13 = 0 and byte 14 = 1.
    error = Si2157_L1_POWER_UP(p_device, api, 0, clocks.clock_mode, clocks.xout, 1, 0, 1, 1, 1, 1,
                               1, 1, 2, 0, 0, 0, 0, 1);
    if (error != SILABS_OK) {
        DbgPrint("Si2157_L1_POWER_UP error 0x%02x: %s\n", ULONG(error), Si2157_ErrorText(error));
        return error;
    }

    error = Si2157_L1_PART_INFO(p_device, api);
    if (error != SILABS_OK) {
        DbgPrint("Si2157_L1_PART_INFO error 0x%02x: %s\n", ULONG(error), Si2157_ErrorText(error));
        return error;
    }
    // A reference into the shared response record, not a copy: another PART_INFO exchange would
    // change what it shows.
    const Si2157_PART_INFO_RSP& part = api->rsp->part_info;
    DbgPrint("chiprev %d\n", ULONG(part.chiprev));
    DbgPrint("part    Si21%d\n", ULONG(part.part));
    DbgPrint("pmajor  %d\n", ULONG(part.pmajor));
    // A version number may arrive as an ASCII digit: 0x33 is printed first as 51 and then as '3'.
    // Values below '0' get the decimal form only.
    if (part.pmajor >= '0') DbgPrint("pmajor '%c'\n", part.pmajor);
    DbgPrint("pminor  %d\n", ULONG(part.pminor));
    if (part.pminor >= '0') DbgPrint("pminor '%c'\n", part.pminor);
    DbgPrint("pbuild %d\n", ULONG(part.pbuild));
    DbgPrint("romid %3d/0x%02x\n", ULONG(part.romid), ULONG(part.romid));
    // Tested before the patch is loaded, so an unexpected part receives no firmware records and
    // stays in its boot loader.
    if (part.romid != Si2157_ROMID) {
        DbgPrint("Invalid ROMID error 0x%02x: ROMID=%02x\n", ULONG(SILABS_ERR_INCOMPATIBLE_PART),
                 ULONG(part.romid));
        return SILABS_ERR_INCOMPATIBLE_PART;
    }

    error = Si2157_LoadFirmware_16(p_device, api, Si2157_Patch, Si2157_PATCH_LINES);
    if (error != SILABS_OK) {
        DbgPrint("Si2157_LoadFirmware error 0x%02x: %s\n", ULONG(error), Si2157_ErrorText(error));
        return error;
    }

    // Last step; the properties are sent only after it has succeeded.
    error = Si2157_StartFirmware(p_device, api);
    if (error != SILABS_OK) {
        DbgPrint("Si2157_StartFirmware error 0x%02x: %s\n", ULONG(error), Si2157_ErrorText(error));
        return error;
    }
    return SILABS_OK;
}

// Resets both property records to the board's values and then sends them from api->prop. An
// earlier channel's dtv_mode is lost here, so a tune has to follow, not precede, this call.
SiLabsError CSiLabs::Si2157_ConfigureTuner(Device* p_device, Si2157Context* api) {
    Si2157_storeUserProperties(api->prop_shadow);
    // Must come before the download, which packs its words from this record.
    Si2157_storeUserProperties(api->prop);
    // A group that fails is not fatal: the tuner runs with what it took.
    Si2157_downloadAllProperties(p_device, api);
    // The result is SILABS_OK whatever the download did.
    return SILABS_OK;
}

// Brings the tuner from power-on to configured. The demodulator's passthrough has to stay open
// throughout, as each step talks to the tuner.
SiLabsError CSiLabs::Si2157_Init(Device* p_device, Si2157Context* api) {
    DbgPrint("Si2157_Init starting...\n");
    const SiLabsError error = Si2157_PowerUpWithPatch(p_device, api);
    if (error != SILABS_OK) {
        DbgPrint("Si2157_PowerUpWithPatch error 0x%02x: %s\n", ULONG(error),
                 Si2157_ErrorText(error));
        return error;
    }
    // Reached only with the firmware started; its result is not tested because it is a constant.
    Si2157_ConfigureTuner(p_device, api);
    DbgPrint("Si2157_Init complete...\n");
    return SILABS_OK;
}

// The crystal output clocks the demodulator.
SiLabsError CSiLabs::Si2157_XoutOn(Device* p_device, Si2157Context* api) {
    DbgPrint("Si2157_XoutOn:  Turning Xout ON\n");
    // xout = 3 is shifted into bits 2 to 4, so the frame is 0xC0, 0x00, 0x0C.
    return Si2157_L1_CONFIG_CLOCKS(p_device, api, 0, 0, 3);
}

// ---------------------------------------------------------------- the tune

SiLabsError CSiLabs::Si2157_TuneDTV(Device* p_device, Si2157Context* api, ULONG freq, UCHAR bw,
                                    UCHAR modulation, UCHAR third) {
    DbgPrint("freq : %d ,bw : %d ,modulation : %d ", LONG(freq), ULONG(bw), ULONG(modulation));
    // The masks match the field widths in the property word, so an oversized value cannot spill
    // into its neighbour: a bw of 0x18 is stored as 8.
    api->prop->dtv_mode.bw = bw & 0x0F;
    api->prop->dtv_mode.modulation = modulation & 0x0F;
    api->prop->dtv_mode.b8 = third & 0x01;
    // Bandwidth and modulation are set before the frequency, so the tune runs with the new values.
    // If this write fails, the tune is not started, but api->prop keeps the new fields.
    if (Si2157_L1_SetProperty2(p_device, api, Si2157_DTV_MODE_PROP) != SILABS_OK)
        return SILABS_ERR_SENDING_COMMAND;
    // Mode 0 makes the wait below look for DTVINT rather than ATVINT.
    return Si2157_TuneAndWait(p_device, api, 0, freq);
}

// Each status check is a bus read of the status byte alone, repeated until
// the chip shows CTS; nothing waits between the checks.
SiLabsError CSiLabs::Si2157_TuneAndWait(Device* p_device, Si2157Context* api, UCHAR mode,
                                        ULONG freq) {
    // Any failure is reported as SILABS_ERR_SENDING_COMMAND, even when the command went out and
    // its response timed out.
    if (Si2157_L1_TUNER_TUNE_FREQ(p_device, api, mode, freq) != SILABS_OK)
        return SILABS_ERR_SENDING_COMMAND;

    // First stage: wait for TUNINT. A read failure or an ERR flag ends the tune at once with that
    // error; only a missing TUNINT uses up the checks.
    for (ULONG i = 0; i < Si2157_TUNINT_CHECKS; ++i) {
        const SiLabsError error = Si2157_CheckStatus(p_device, api);
        if (error != SILABS_OK) return error;
        if (api->status->TUNINT) break;
    }
    // The flag itself tells a break from a loop that ran out, so a TUNINT seen on the very last
    // check still counts.
    if (!api->status->TUNINT) {
        DbgPrint("Timeout waiting for TUNINT\n");
        return SILABS_ERR_TUNINT_TIMEOUT;
    }

    // Mode 1 alone selects the analog wait; any other value is treated as digital.
    const BOOLEAN analog = mode == 1;
    const ULONG checks = analog ? Si2157_ATVINT_CHECKS : Si2157_DTVINT_CHECKS;
    // Second stage: wait for the standard's own flag. It starts with a fresh read, so a flag that
    // came together with TUNINT must still be set to count.
    for (ULONG i = 0; i < checks; ++i) {
        const SiLabsError error = Si2157_CheckStatus(p_device, api);
        if (error != SILABS_OK) return error;
        if (analog ? api->status->ATVINT : api->status->DTVINT) break;
    }
    // The digital and analog timeouts share one error code; only the debug text tells them apart.
    if (analog) {
        if (api->status->ATVINT) {
            DbgPrint("ATV Tune Successful\n");
            return SILABS_OK;
        }
        DbgPrint("Timeout waiting for ATVINT\n");
        return SILABS_ERR_XTVINT_TIMEOUT;
    }
    if (api->status->DTVINT) {
        DbgPrint("DTV Tune Successful\n");
        return SILABS_OK;
    }
    DbgPrint("Timeout waiting for DTVINT\n");
    return SILABS_ERR_XTVINT_TIMEOUT;
}
