// Debug print: a prefix and a message, gated by DebugLevel; errors may break
// into the debugger.
#pragma once

#include <kstub/wdm.h>

extern LONG DebugLevel;
extern LONG BreakOnError;

// Size of the name buffer a traced routine keeps between its entry and exit trace.
#define TRACE_NAME_LENGTH 256

extern const char TRACE_PREFIX[];
extern const char TRACE_ERROR_PREFIX[];

char* traceEntering(char* buffer, const char* name);
void traceExiting(const char* buffer);

// Prints the prefix and returns TRUE when DebugLevel is at least minimumLevel.
BOOLEAN traceBegin(LONG minimumLevel, const char* prefix);
// Ends an error message: a debugger break when BreakOnError is set.
void traceErrorBreak(void);

// Each message is one line: the text, then a line end.

// Ordinary traces and warnings.
#define TRACE_INFO(format, ...)                                                \
    do {                                                                       \
        if (traceBegin(1, TRACE_PREFIX)) DbgPrint(format "\n", ##__VA_ARGS__); \
    } while (0)

// Warnings that are printed with the ordinary prefix at level 0 already.
#define TRACE_NOTICE(format, ...)                                              \
    do {                                                                       \
        if (traceBegin(0, TRACE_PREFIX)) DbgPrint(format "\n", ##__VA_ARGS__); \
    } while (0)

#define TRACE_ERROR(format, ...)                  \
    do {                                          \
        if (traceBegin(0, TRACE_ERROR_PREFIX)) {  \
            DbgPrint(format "\n", ##__VA_ARGS__); \
            traceErrorBreak();                    \
        }                                         \
    } while (0)

// Allocation traces and other chatty detail.
#define TRACE_VERBOSE(format, ...)                                             \
    do {                                                                       \
        if (traceBegin(3, TRACE_PREFIX)) DbgPrint(format "\n", ##__VA_ARGS__); \
    } while (0)

// Entry trace at construction, exit trace when the scope ends, so every
// return path is covered.
class TraceRoutine {
public:
    explicit TraceRoutine(const char* name) { traceEntering(_name, name); }
    ~TraceRoutine() { traceExiting(_name); }
    TraceRoutine(const TraceRoutine&) = delete;
    TraceRoutine& operator=(const TraceRoutine&) = delete;
    const char* name() const { return _name; }

private:
    char _name[TRACE_NAME_LENGTH];
};
