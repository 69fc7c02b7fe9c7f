/*
 * Prints trace text through DbgPrint after traceBegin has compared DebugLevel with the message's
 * level and written the prefix.
 */
#include "debug.h"

LONG DebugLevel = 1;
LONG BreakOnError = 0;

const char TRACE_PREFIX[] = "pelvotan: ";
const char TRACE_ERROR_PREFIX[] = "pelvotan (error): ";

char* traceEntering(char* buffer, const char* name) {
    ULONG i = 0;
    // Copies at most 255 characters, which leaves room for the terminator; longer names are cut.
    for (; i < TRACE_NAME_LENGTH - 1 && name[i] != '\0'; ++i) buffer[i] = name[i];
    buffer[i] = '\0';
    buffer[TRACE_NAME_LENGTH - 1] = '\0';
    if (traceBegin(0, TRACE_PREFIX)) DbgPrint("Entering %s\n", buffer);
    return buffer;
}

void traceExiting(const char* buffer) {
    if (traceBegin(0, TRACE_PREFIX)) DbgPrint("Exiting  %s\n", buffer);
}

BOOLEAN traceBegin(LONG minimumLevel, const char* prefix) {
    // With DebugLevel 1, levels 0 and 1 print and level 3 does not.
    if (DebugLevel < minimumLevel) return FALSE;
    DbgPrint("%s", prefix);
    return TRUE;
}

void traceErrorBreak(void) {
    if (BreakOnError != 0) DbgBreakPoint();
}
