// The firmware patch download both chips' boot loaders take: a table of
// records walked in order, each record one write answered by a status byte.
#pragma once

#include <kstub/wdm.h>

#include "firmware_line.h"
#include "silabs_types.h"

// One record as it stands, then its 1-byte status. `write` returns the bytes
// written, `poll` the poll's result; `text` names an error code.
template <typename Write, typename Poll, typename Text>
SiLabsError silabsSendRecord(const char* chip, LONG n, const UCHAR* bytes, Write write, Poll poll,
                             Text text) {
    if (write(n, bytes) < n) {
        DbgPrint("%s_L1_API_Patch error writing bytes: %s\n", chip,
                 text(SILABS_ERR_LOADING_FIRMWARE));
        return SILABS_ERR_LOADING_FIRMWARE;
    }
    UCHAR rsp[1] = {0};
    const SiLabsError error = poll(rsp);
    if (error != SILABS_OK) {
        DbgPrint("%s_L1_API_Patch error 0x%02x polling response: %s\n", chip, ULONG(error),
                 text(error));
        return SILABS_ERR_POLLING_RESPONSE;
    }
    return SILABS_OK;
}

// Walks a firmware table. A record with n = 0 is skipped; one claiming more
// bytes than it holds is refused like a record the chip did not take, before
// anything of it is read. `sent` counts the records that went out.
template <typename Send, typename Text>
SiLabsError silabsLoadRecords(const char* chip, const FirmwareLine16* records, LONG count,
                              Send send, Text text, LONG* sent) {
    DbgPrint("%s_LoadFirmware_16 starting...\n", chip);
    DbgPrint("%s_LoadFirmware_16 nbLines %d\n", chip, count);
    *sent = 0;
    for (LONG line = 0; line < count; ++line) {
        const FirmwareLine16& record = records[line];
        if (record.n != 0) {
            const SiLabsError error = record.n > FIRMWARE_LINE_BYTES
                                          ? SILABS_ERR_LOADING_FIRMWARE
                                          : send(LONG(record.n), record.data);
            if (error != SILABS_OK) {
                DbgPrint("%s_LoadFirmware_16 error 0x%02x patching line %d: %s\n", chip,
                         ULONG(error), line, text(error));
                if (line == 0) DbgPrint("The firmware is incompatible with the part!\n");
                return SILABS_ERR_LOADING_FIRMWARE;
            }
            ++*sent;
        }
        if (line == 3) DbgPrint("traces suspend");
    }
    return SILABS_OK;
}
