// DbgPrint: Windows format rules and the captured log.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include <kstub/log.h>
#include <kstub/system.h>
#include <kstub/wdm.h>

// The kernel's %ld takes a 32-bit LONG; the host compiler's format check
// assumes a 64-bit long.
#pragma GCC diagnostic ignored "-Wformat"

namespace {

// Passes a variable argument list on to formatWindows, which takes a va_list. Arguments arrive
// after C's default promotions, so values for the short and char conversions come in as int and
// the formatter has to narrow them. The call must finish before va_end, as the list is not valid
// afterwards.
std::string fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = kstub::formatWindows(format, ap);
    va_end(ap);
    return s;
}

TEST(FormatWindows, FollowsWindowsRules) {
    // Spelled out one character at a time because WCHAR has two bytes here, which the host's wide
    // literals need not have.
    static const WCHAR wide[] = {'T', 'u', 'n', 'e', 'r', 0};
    // The lengths are in bytes. 8 covers four characters, so %wZ prints Tune and ignores the rest,
    // while %ws reads up to the terminator and prints Tuner.
    UNICODE_STRING name{8, 12, const_cast<WCHAR*>(wide)};
    struct Case {
        const char* format;
        // Formatted while the table is built, since each row passes arguments of different types.
        // The loop afterwards only compares strings.
        std::string got;
        const char* want;
    };
    // Narrow conversions keep the low bits: 0x18000 printed with %hd leaves 0x8000, which is
    // -32768, and 0x1FF with %hhx leaves ff. Rows with several arguments show that each conversion
    // takes exactly its own width, since a wrong one would spoil the values after it. An unknown
    // conversion is printed as it stands and takes no argument, so in the %q row the 3 still
    // reaches %d.
    const Case cases[] = {
        {"%ld", fmt("%ld", int32_t(-5)), "-5"},
        {"%ld x7 (args past the registers)",
         fmt("%ld %ld %ld %ld %ld %ld %ld", int32_t(-1), int32_t(-2), int32_t(-3), int32_t(-4),
             int32_t(-5), int32_t(-6), int32_t(-7)),
         "-1 -2 -3 -4 -5 -6 -7"},
        {"%li", fmt("%li", int32_t(-2147483647 - 1)), "-2147483648"},
        {"%lx", fmt("%lx", uint32_t(0xDEADBEEF)), "deadbeef"},
        {"%lu", fmt("%lu", uint32_t(0xFFFFFFFF)), "4294967295"},
        {"%lx %I64x %lx",
         fmt("%lx %I64x %lx", uint32_t(1), uint64_t(0x123456789ABCDEF0ull), uint32_t(2)),
         "1 123456789abcdef0 2"},
        {"%I64d", fmt("%I64d", int64_t(-9223372036854775807ll - 1)), "-9223372036854775808"},
        {"%lld", fmt("%lld", int64_t(-1)), "-1"},
        {"%llx", fmt("%llx", uint64_t(0xFFFFFFFF00000000ull)), "ffffffff00000000"},
        {"%llu", fmt("%llu", uint64_t(18446744073709551615ull)), "18446744073709551615"},
        {"%hd", fmt("%hd", 0x18000), "-32768"},
        {"%hx", fmt("%hx", 0x12345), "2345"},
        {"%hhx", fmt("%hhx", 0x1FF), "ff"},
        {"%d %i %u", fmt("%d %i %u", -7, 8, 4000000000u), "-7 8 4000000000"},
        {"%x %X %o", fmt("%x %X %o", 0xABu, 0xABu, 8u), "ab AB 10"},
        {"%08x", fmt("%08x", 0xBEEFu), "0000beef"},
        {"%.2x", fmt("%.2x", 5u), "05"},
        {"%3d", fmt("%3d", 7), "  7"},
        {"%-5d|", fmt("%-5d|", 42), "42   |"},
        {"%-05d|", fmt("%-05d|", 42), "42   |"},
        {"%05d", fmt("%05d", -42), "-0042"},
        {"%+d % d", fmt("%+d % d", 5, 5), "+5  5"},
        {"%#x %#o", fmt("%#x %#o", 255u, 8u), "0xff 010"},
        {"%#x of 0", fmt("%#x", 0u), "0"},
        {"%.0d of 0", fmt("[%.0d]", 0), "[]"},
        {"%*d", fmt("%*d", 5, 42), "   42"},
        {"%-*d|", fmt("%-*d|", 4, 1), "1   |"},
        {"%*d negative width", fmt("%*d|", -3, 1), "1  |"},
        {"%.*s", fmt("%.*s", 3, "abcdef"), "abc"},
        {"%p", fmt("%p", reinterpret_cast<void*>(uintptr_t(0xFFFF8000ABCD12ull))),
         "00FFFF8000ABCD12"},
        {"%p NULL", fmt("%p", static_cast<void*>(nullptr)), "0000000000000000"},
        {"%s", fmt("%s", "front end"), "front end"},
        {"%s NULL", fmt("%s", static_cast<const char*>(nullptr)), "(null)"},
        {"%-5s|", fmt("%-5s|", "ab"), "ab   |"},
        {"%5s", fmt("%5s", "ab"), "   ab"},
        {"%c", fmt("%c%c", 'O', 'K'), "OK"},
        {"%ws", fmt("%ws", wide), "Tuner"},
        {"%wZ", fmt("%wZ", &name), "Tune"},
        {"%%", fmt("100%% %d", 1), "100% 1"},
        {"unknown conversion", fmt("%q %d", 3), "%q 3"},
        {"trailing %", fmt("50%"), "50%"},
    };
    // The format member is just a label for the failure message, and some labels carry extra words
    // that were never part of the formatted string.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << "format " << c.format;
}

TEST(DebugLog, CountsAndFindsAcrossCalls) {
    kstub::DebugLog log;
    log.append(10, 0, "Lock ");
    log.append(20, 1, "ok\nLock ok\n");
    log.append(30, 0, "Lock failed\n");
    // Searches run over the joined text of the entries, not entry by entry. The three pieces join
    // to three lines, each starting with Lock.
    EXPECT_EQ(log.count("Lock"), 3u);
    EXPECT_EQ(log.count("Lock ok"), 2u);  // the first spans two calls
    EXPECT_EQ(log.count("nothing"), 0u);
    EXPECT_TRUE(log.contains("failed\n"));
    // Two spaces: joining the pieces adds no separator between them.
    EXPECT_FALSE(log.contains("Lock  "));
    ASSERT_EQ(log.entries().size(), 3u);
    EXPECT_EQ(log.entries()[1].thread, 1);
    EXPECT_EQ(log.entries()[1].time, 20u);
    EXPECT_EQ(log.text(), "Lock ok\nLock ok\nLock failed\n");
    log.clear();
    EXPECT_FALSE(log.contains("Lock"));
    EXPECT_TRUE(log.entries().empty());
}

// A time stamp is written where a line begins, not for each append. The piece that finishes a line
// gets none, and the text after its newline gets a stamp with the time of that append.
TEST(DebugLog, EchoesWithTheTimeAtEachLineStart) {
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    kstub::DebugLog log;
    log.echoTo(out);
    log.append(12345670, 0, "start ");       // 1.234567 s
    // 12345679 ticks are 1.2345679 seconds. The expected output shows 1.234567, so the time is cut
    // to microseconds and not rounded up to 1.234568.
    log.append(12345679, 0, "done\ntwo\n");  // rest of the line, then a new one
    log.append(5 * kstub::kTicksPerSecond, 0, "end\n");
    // Detaches the file before it is read and closed. The log still accepts the next append but no
    // longer echoes it.
    log.echoTo(nullptr);
    log.append(0, 0, "not echoed\n");
    // A stream that was just written has to be repositioned before it can be read.
    rewind(out);
    std::string got;
    // The character is held in an int so that EOF stays distinct from every byte value.
    for (int c; (c = fgetc(out)) != EOF;) got += char(c);
    fclose(out);
    EXPECT_EQ(got,
              "[    1.234567] start done\n"
              "[    1.234567] two\n"
              "[    5.000000] end\n");
}

// ---------------------------------------------------------------- the kernel calls

TEST(DbgPrintCall, AppendsToTheSystemLog) {
    // The system has to exist before DbgPrint is called, since the call writes to that system's
    // log.
    kstub::System sys;
    EXPECT_EQ(DbgPrint("status %lx, level %ld, %s\n", ULONG(0xC0000001), LONG(-40), "done"), 0u);
    const auto entries = sys.log().entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "status c0000001, level -40, done\n");
    EXPECT_EQ(entries[0].time, sys.machine().now());
    EXPECT_EQ(entries[0].thread, sys.machine().currentThreadId());
}

TEST(DbgPrintCall, BreaksAndAssertsAreRecorded) {
    kstub::Options options;
    // Must be set before the system is built from these options. The test needs to carry on after
    // each RtlAssert to look at the records.
    options.abortOnAssert = false;
    kstub::System sys(options);
    DbgBreakPoint();
    EXPECT_EQ(sys.breaks(), 1);
    RtlAssert((PVOID) "count < 8", (PVOID) "device.cpp", 120, (PSTR) "too many");
    RtlAssert((PVOID) "p != NULL", (PVOID) "pin.cpp", 7, nullptr);
    const auto asserts = sys.asserts();
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].expression, "count < 8");
    EXPECT_EQ(asserts[0].file, "device.cpp");
    EXPECT_EQ(asserts[0].line, 120u);
    EXPECT_EQ(asserts[0].message, "too many");
    // A null message is recorded as an empty string.
    EXPECT_EQ(asserts[1].message, "");
}

}  // namespace
