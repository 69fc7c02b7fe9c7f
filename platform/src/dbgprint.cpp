// DbgPrint and its capture, the debugger break and the assertion hook.
//
// The driver passes its arguments at Windows sizes: a ULONG for %lx, a
// LONG for %ld. So 'l' fetches an int here, never a long; 64 bits need
// 'll' or 'I64'.
#include <kstub/log.h>

#include <cstdint>
#include <cstdlib>

#include <kstub/system.h>
#include <kstub/wdm.h>

namespace kstub {

// ---------------------------------------------------------------- DebugLog

namespace {

// The fraction is the rest of the second in microseconds, padded to six digits: 12 s and 345 us
// print as "[   12.000345] ".
void printPrefix(FILE* out, Ticks time) {
    fprintf(out, "[%5llu.%06llu] ", (unsigned long long)(time / kTicksPerSecond),
            (unsigned long long)(time % kTicksPerSecond / kTicksPerUs));
}

}  // namespace

// `entries_` keeps the calls apart, while `text_` joins them for searching. `text` is moved last
// because the echo and `text_` read it first.
void DebugLog::append(Ticks time, int thread, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (echo_) {
        for (char c : text) {
            // The prefix is written just before the first character of a line, so "a" followed by
            // "b\n" in a second call gets one prefix, and a final newline leaves no dangling one.
            if (echoAtLineStart_) printPrefix(echo_, time);
            fputc(c, echo_);
            echoAtLineStart_ = c == '\n';
        }
        fflush(echo_);
    }
    text_ += text;
    entries_.push_back(LogEntry{time, thread, std::move(text)});
}

std::vector<LogEntry> DebugLog::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::string DebugLog::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

// Searches the joined text, so a needle split over two DbgPrint calls is found.
bool DebugLog::contains(std::string_view needle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::string_view(text_).find(needle) != std::string_view::npos;
}

size_t DebugLog::count(std::string_view needle) const {
    // An empty needle would match at the same place for ever, because the step below would be 0.
    if (needle.empty()) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    std::string_view all(text_);
    size_t n = 0;
    for (size_t at = all.find(needle); at != std::string_view::npos;
         at = all.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

void DebugLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    text_.clear();
}

// Null turns the echo off. The stream is not closed here and stays with the caller. Text captured
// earlier is not echoed.
void DebugLog::echoTo(FILE* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = out;
    echoAtLineStart_ = true;
}

// ---------------------------------------------------------------- formatWindows

namespace {

// One parsed conversion. A width of 0 means no padding, whereas precision needs -1 for "none"
// because 0 has its own meaning.
struct Spec {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    int width = 0;
    int precision = -1;  // -1: none
};

// A fill of zero or less adds nothing, so a body wider than its field is never cut.
void pad(std::string& out, int n, char c) {
    if (n > 0) out.append(size_t(n), c);
}

// Strings, characters and pointers come through here; the zero flag has no effect on them.
void putField(std::string& out, const Spec& s, const std::string& body) {
    const int fill = s.width - int(body.size());
    if (!s.left) pad(out, fill, ' ');
    out += body;
    if (s.left) pad(out, fill, ' ');
}

// Sign and magnitude come apart so that the most negative 64-bit value, which has no positive
// counterpart, still prints.
void putInteger(std::string& out, const Spec& s, char conv, uint64_t magnitude, bool negative) {
    const bool isSigned = conv == 'd' || conv == 'i';
    const unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    const char* digitsOf = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    std::string digits;
    for (uint64_t v = magnitude; v != 0; v /= base)
        digits.insert(digits.begin(), digitsOf[v % base]);
    // The loop leaves zero without digits. It becomes "0" unless the precision is an explicit 0,
    // so "%.0d" of 0 prints nothing.
    if (magnitude == 0 && s.precision != 0) digits = "0";
    // For integers precision is the least number of digits: "%.5d" of 42 gives 00042.
    if (s.precision > int(digits.size()))
        digits.insert(0, size_t(s.precision) - digits.size(), '0');
    // The alternative octal form needs a leading 0, added only if there is none yet: 8 becomes
    // 010.
    if (s.alt && base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(0, 1, '0');

    std::string prefix;
    if (isSigned) {
        if (negative)
            prefix = "-";
        else if (s.plus)
            prefix = "+";
        else if (s.space)
            prefix = " ";
    }
    if (s.alt && base == 16 && magnitude != 0) prefix += conv == 'X' ? "0X" : "0x";

    // For -42, "%-6d" gives "-42   ", "%06d" gives "-00042" and "%6d" gives "   -42". Zeros go
    // between sign and digits. A precision switches zero filling off, so "%06.3d" gives "  -042".
    const int fill = s.width - int(prefix.size() + digits.size());
    if (s.left) {
        out += prefix;
        out += digits;
        pad(out, fill, ' ');
    } else if (s.zero && s.precision < 0) {
        out += prefix;
        pad(out, fill, '0');
        out += digits;
    } else {
        pad(out, fill, ' ');
        out += prefix;
        out += digits;
    }
}

void putString(std::string& out, const Spec& s, const char* str) {
    // The replacement obeys width and precision like other text: "%.3s" of null prints "(nu".
    if (!str) str = "(null)";
    size_t n = 0;
    while (str[n] && (s.precision < 0 || n < size_t(s.precision))) ++n;
    putField(out, s, std::string(str, n));
}

// Wide characters are narrowed; anything outside ASCII shows as '?'.
void putWide(std::string& out, const Spec& s, const WCHAR* str, size_t maxChars) {
    if (!str) {
        putString(out, s, nullptr);
        return;
    }
    std::string narrow;
    // The limit is tested before the character is read, so a counted string needs no terminator. A
    // zero character still ends the text early.
    for (size_t i = 0; i < maxChars && str[i]; ++i) {
        if (s.precision >= 0 && narrow.size() >= size_t(s.precision)) break;
        narrow += str[i] < 0x80 ? char(str[i]) : '?';
    }
    putField(out, s, narrow);
}

}  // namespace

std::string formatWindows(const char* format, va_list args) {
    std::string out;
    if (!format) return out;
    va_list ap;
    // Works on a copy, so the caller's list is not advanced and the caller still ends its own.
    va_copy(ap, args);
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* start = p++;
        Spec s;
        // Flags may come in any order. A '0' here is a flag, not part of the width: "%08x" sets
        // `zero` and then reads width 8.
        for (;; ++p) {
            if (*p == '-')
                s.left = true;
            else if (*p == '+')
                s.plus = true;
            else if (*p == ' ')
                s.space = true;
            else if (*p == '0')
                s.zero = true;
            else if (*p == '#')
                s.alt = true;
            else
                break;
        }
        if (*p == '*') {
            s.width = va_arg(ap, int);
            // A negative width taken from an argument means left-justified: -6 acts like "%-6".
            if (s.width < 0) {
                s.left = true;
                s.width = -s.width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') s.width = s.width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            // A dot without digits means precision 0; a negative precision from an argument means
            // none.
            s.precision = 0;
            if (*p == '*') {
                s.precision = va_arg(ap, int);
                if (s.precision < 0) s.precision = -1;
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') s.precision = s.precision * 10 + (*p++ - '0');
            }
        }
        // Argument size in bits: 0 is the default int.
        int bits = 0;
        bool wide = false;
        // Longer prefixes are tested before their shorter beginnings: "hh" before "h", "ll" before
        // "l", "I64" and "I32" before a bare "I". Otherwise the rest would be taken for the
        // conversion.
        if (p[0] == 'h' && p[1] == 'h') {
            bits = 8;
            p += 2;
        } else if (*p == 'h') {
            bits = 16;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            bits = 64;
            p += 2;
        } else if (*p == 'l') {
            bits = 32;
            wide = true;  // %lc, %ls
            ++p;
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            bits = 64;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            bits = 32;
            p += 3;
        } else if (*p == 'I' || *p == 'z') {
            bits = int(sizeof(size_t) * 8);
            ++p;
        } else if (*p == 'w') {
            wide = true;
            ++p;
        }

        const char conv = *p;
        switch (conv) {
            case 'd':
            case 'i': {
                int64_t v;
                if (bits == 64)
                    v = va_arg(ap, long long);
                else if (bits == 16)
                    v = int16_t(va_arg(ap, int));
                else if (bits == 8)
                    v = int8_t(va_arg(ap, int));
                else
                    v = va_arg(ap, int);
                const bool negative = v < 0;
                // Negating in unsigned arithmetic avoids overflow: -5 gives 5, and the smallest
                // 64-bit value gives 2 to the power 63.
                const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(v) : uint64_t(v);
                putInteger(out, s, conv, magnitude, negative);
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                uint64_t v;
                if (bits == 64)
                    v = va_arg(ap, unsigned long long);
                else if (bits == 16)
                    v = uint16_t(va_arg(ap, unsigned int));
                else if (bits == 8)
                    v = uint8_t(va_arg(ap, unsigned int));
                else
                    v = va_arg(ap, unsigned int);
                putInteger(out, s, conv, v, false);
                break;
            }
            case 'p': {
                // Prints fixed-width uppercase hex without a 0x prefix: 16 digits with 8-byte
                // pointers. The buffer holds those digits and the terminator.
                const auto v = uintptr_t(va_arg(ap, void*));
                char buf[2 * sizeof(void*) + 1];
                snprintf(buf, sizeof buf, "%0*llX", int(2 * sizeof(void*)), (unsigned long long)v);
                putField(out, s, buf);
                break;
            }
            case 'c':
            case 'C': {
                const int c = va_arg(ap, int);
                const bool isWide = conv == 'C' || wide;
                // A wide character outside ASCII shows as '?', as in putWide; only its low 16 bits
                // are looked at.
                const char ch = isWide && (c & 0xFFFF) >= 0x80 ? '?' : char(c);
                putField(out, s, std::string(1, ch));
                break;
            }
            case 's':
            case 'S':
                if (conv == 'S' || wide)
                    putWide(out, s, va_arg(ap, const WCHAR*), SIZE_MAX);
                else
                    putString(out, s, va_arg(ap, const char*));
                break;
            case 'Z': {
                // %wZ: a UNICODE_STRING; %Z: the same record with 8-bit characters.
                const auto* u = va_arg(ap, const UNICODE_STRING*);
                if (!u || !u->Buffer) {
                    putString(out, s, nullptr);
                } else if (wide) {
                    // Length is in bytes, so 8 bytes are four WCHARs when a WCHAR takes two.
                    putWide(out, s, u->Buffer, u->Length / sizeof(WCHAR));
                } else {
                    Spec limited = s;
                    const int n = int(u->Length);
                    // Precision can shorten the counted string but not extend it: with Length 5,
                    // "%.3Z" shows 3 characters and "%.9Z" shows 5.
                    if (limited.precision < 0 || limited.precision > n) limited.precision = n;
                    putField(out, limited,
                             std::string(reinterpret_cast<const char*>(u->Buffer),
                                         size_t(limited.precision)));
                }
                break;
            }
            case '%':
                out += '%';
                break;
            default:
                // Not a conversion this formatter knows: copy the text as it stands,
                // taking no argument.
                if (conv == '\0') {
                    // The format ended inside a conversion, so a trailing "%5" is printed as such.
                    // `continue` skips the step below, which would move `p` past the terminator.
                    out.append(start, p);
                    continue;
                }
                out.append(start, p + 1);
                break;
        }
        ++p;
    }
    va_end(ap);
    return out;
}

}  // namespace kstub

using kstub::System;

extern "C" {

ULONG DbgPrint(PCSTR Format, ...) {
    va_list ap;
    va_start(ap, Format);
    std::string text = kstub::formatWindows(Format, ap);
    va_end(ap);
    // With a current system the text goes to its log with time and thread; without one it goes to
    // stderr, so early or late output still shows.
    if (System* sys = System::current()) {
        kstub::Machine& m = sys->machine();
        sys->log().append(m.now(), m.currentThreadId(), std::move(text));
    } else {
        fputs(text.c_str(), stderr);
    }
    return STATUS_SUCCESS;
}

void DbgBreakPoint(void) {
    if (System* sys = System::current()) {
        sys->recordBreak();
    } else {
        fputs("kstub: DbgBreakPoint with no system\n", stderr);
    }
}

void RtlAssert(PVOID FailedAssertion, PVOID FileName, ULONG LineNumber, PSTR Message) {
    // A null argument leaves its field at the default.
    kstub::AssertRecord record;
    if (FailedAssertion) record.expression = static_cast<const char*>(FailedAssertion);
    if (FileName) record.file = static_cast<const char*>(FileName);
    record.line = LineNumber;
    if (Message) record.message = Message;
    if (System* sys = System::current()) {
        // Returns after recording, so the driver's code goes on past the failed assertion.
        sys->recordAssert(std::move(record));
        return;
    }
    // No system to record it: a checked build stops here.
    fprintf(stderr, "*** Assertion failed: %s%s%s\n***   Source File: %s, line %u\n",
            record.message.c_str(), record.message.empty() ? "" : " ", record.expression.c_str(),
            record.file.c_str(), record.line);
    abort();
}

}  // extern "C"
