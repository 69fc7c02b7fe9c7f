// The captured debug output: every DbgPrint call, with the virtual time and
// the simulated thread it came from, and the recorded asserts and breaks.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <kstub/hardware.h>

namespace kstub {

struct LogEntry {
    Ticks time = 0;
    int thread = 0;
    std::string text;  // one DbgPrint call, formatted
};

class DebugLog {
public:
    void append(Ticks time, int thread, std::string text);
    std::vector<LogEntry> entries() const;
    // Everything printed so far, concatenated.
    std::string text() const;
    bool contains(std::string_view needle) const;
    size_t count(std::string_view needle) const;
    void clear();
    // Print every entry as it arrives ("[    1.234567] text", the time in seconds).
    void echoTo(FILE* out);

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
    std::string text_;  // every entry, concatenated
    FILE* echo_ = nullptr;
    bool echoAtLineStart_ = true;
};

// Windows DbgPrint format rules: %ld/%lx/%lu are 32-bit, %I64d/%lld 64-bit,
// %hd 16-bit, %hhx 8-bit, %p pointer-sized (16 upper-case hex digits, no 0x),
// %s/%c/%d/%i/%u/%x/%X/%o with flags, width and precision (also *), %ws and
// %wZ for wide strings. An unknown conversion is copied through.
std::string formatWindows(const char* format, va_list args);

}  // namespace kstub
