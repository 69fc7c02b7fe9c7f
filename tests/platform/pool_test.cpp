// The tracked pool: poison, redzones, quarantine, accounting and the
// reports for each kind of misuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <kstub/system.h>
#include <kstub/verifier.h>
#include <kstub/wdm.h>

namespace {

using kstub::makeTag;
using kstub::Pool;
using kstub::Verifier;

// The tag is one 32-bit word with the first character in the low byte, the order in which the
// reports print it back as 'Kvtn'.
constexpr uint32_t kKvtn = makeTag("Kvtn");
constexpr uint32_t kZorb = makeTag("Zorb");

// Puts the size first and defaults the rest, so a case spells out just what it varies. The IRQL is
// an argument, not machine state, which lets these tests drive a Pool without a System. The byte
// pointer makes b[24] and b - 1 plain byte offsets.
unsigned char* alloc(Pool& pool, size_t n, uint32_t tag = kKvtn, int type = NonPagedPool,
                     int irql = PASSIVE_LEVEL) {
    return static_cast<unsigned char*>(pool.allocate(type, n, tag, irql));
}

std::string messages(const std::vector<kstub::Violation>& vs) {
    std::string out;
    for (const auto& v : vs) out += v.category + ": " + v.message + "\n";
    return out;
}

TEST(Pool, FreshBlocksArePoisonedNeverZero) {
    struct Case {
        int type;
        size_t size;
        size_t alignment;
    };
    // The sizes run from one byte to many pages. The cache-aligned types must return addresses on
    // 64 bytes, the plain ones on 16.
    const Case cases[] = {
        {NonPagedPool, 1, 16},
        {NonPagedPool, 24, 16},
        {PagedPool, 4096, 16},
        {NonPagedPoolCacheAligned, 100, 64},
        {PagedPoolCacheAligned, 48128, 64},
    };
    Verifier v;
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " size " + std::to_string(c.size));
        // A block that was zeroed and freed must not come back zeroed.
        unsigned char* first = alloc(v.pool(), c.size, kKvtn, c.type);
        ASSERT_NE(first, nullptr);
        memset(first, 0, c.size);
        v.pool().free(first, kKvtn, PASSIVE_LEVEL);

        unsigned char* p = alloc(v.pool(), c.size, kKvtn, c.type);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
        size_t poisoned = 0;
        // Each comparison adds 0 or 1, so a bad fill fails once with the number of matching bytes
        // instead of once per byte.
        for (size_t i = 0; i < c.size; ++i) poisoned += p[i] == 0xC5;
        EXPECT_EQ(poisoned, c.size);
        // Every byte of the block is the caller's.
        memset(p, 0x5A, c.size);
        v.pool().free(p, kKvtn, PASSIVE_LEVEL);
    }
    // Filling all c.size bytes and freeing must leave no report, so the redzone may not overlap
    // the block, not even for the one-byte case.
    EXPECT_EQ(v.count(), 0u) << v.summary();
    EXPECT_EQ(v.pool().liveBlocks(), 0u);
}

// Each case does one thing to a fresh pool; `rule` and `expect` name the
// one report it must cause (no rule: no report at all). Cases that touch a
// redzone or a freed block themselves run only where the pool is not
// poisoned for AddressSanitizer; there the sanitizer stops them at once
// (Pool.SanitizerStopsTheFirstTouch).
TEST(Pool, ReportsEachMisuseOnce) {
    struct Case {
        const char* name;
        std::function<void(Pool&)> act;
        const char* rule;
        std::vector<std::string> expect;
        // Must be true for a case that writes outside a live block; left out, it is false and the
        // case also runs under AddressSanitizer, which would end the whole test program.
        bool touchesPoison = false;
    };
    const std::vector<Case> cases = {
        {"balanced tagged free at DISPATCH_LEVEL",
         [](Pool& p) { p.free(alloc(p, 24), kKvtn, DISPATCH_LEVEL); },
         nullptr,
         {}},
        {"paged pool at APC_LEVEL",
         [](Pool& p) { p.free(alloc(p, 8, kKvtn, PagedPool, APC_LEVEL), 0, APC_LEVEL); },
         nullptr,
         {}},
        {"leak",
         [](Pool& p) {
             alloc(p, 24);
             // The result is the number of blocks newly reported, here the one block whose pointer
             // was dropped above.
             EXPECT_EQ(p.reportLeaks("unload"), 1);
         },
         "pool.leak",
         {"leak at unload", "'Kvtn'", "24 bytes", "serial 1"}},
        {"leak since a serial, blocks held elsewhere left out, reported once",
         [](Pool& p) {
             unsigned char* before = alloc(p, 8);
             unsigned char* bagged = alloc(p, 8);
             alloc(p, 16, kZorb);
             unsigned char* after = alloc(p, 32);
             // The serials are 1 for before, 2 for bagged, 3 for the Zorb block and 4 for after.
             // The bounds 1 and 3 take serials above 1 up to and including 3, and the list removes
             // bagged, which leaves serial 3 alone.
             EXPECT_EQ(p.reportLeaks("device stop", 1, {bagged}, 3), 1);
             // Serial 3 is still live and in range, but it was reported at the stop, so the
             // removal adds nothing.
             EXPECT_EQ(p.reportLeaks("device removal", 1, {bagged}, 3), 0);
             // Tag 0 asks for no tag comparison, so freeing a tagged block this way causes no
             // mismatch report.
             p.free(before, 0, PASSIVE_LEVEL);
             p.free(bagged, 0, PASSIVE_LEVEL);
             p.free(after, 0, PASSIVE_LEVEL);
         },
         "pool.leak",
         {"leak at device stop", "'Zorb'", "16 bytes", "serial 3"}},
        {"double free",
         [](Pool& p) {
             unsigned char* b = alloc(p, 24);
             p.free(b, 0, PASSIVE_LEVEL);
             // The freed block is still known to the pool, which is how the report can give its
             // tag and size.
             p.free(b, 0, PASSIVE_LEVEL);
         },
         "pool.double-free",
         {"double free", "'Kvtn'", "24 bytes"}},
        {"foreign pointer",
         [](Pool& p) {
             int onStack = 0;
             p.free(&onStack, 0, PASSIVE_LEVEL);
         },
         "pool.bad-free",
         {"foreign pointer"}},
        {"NULL pointer",
         [](Pool& p) { p.free(nullptr, 0, PASSIVE_LEVEL); },
         "pool.bad-free",
         {"NULL pointer"}},
        {"interior pointer",
         [](Pool& p) {
             unsigned char* b = alloc(p, 24);
             // The bad free must leave the block live. Otherwise the proper free below would count
             // as a double free and the case would end with two reports.
             p.free(b + 4, 0, PASSIVE_LEVEL);
             EXPECT_TRUE(p.isLive(b));  // the block itself is untouched
             p.free(b, 0, PASSIVE_LEVEL);
         },
         "pool.bad-free",
         {"interior pointer", "+4", "'Kvtn'"}},
        {"tag mismatch",
         [](Pool& p) { p.free(alloc(p, 24, kKvtn), kZorb, PASSIVE_LEVEL); },
         "pool.tag-mismatch",
         {"tag mismatch", "'Kvtn'", "'Zorb'"}},
        {"one byte past the end",
         [](Pool& p) {
             unsigned char* b = alloc(p, 24);
             // Valid indexes are 0 to 23, so this is the first redzone byte. The store itself goes
             // unnoticed; the free finds the changed byte.
             b[24] = 0;
             p.free(b, 0, PASSIVE_LEVEL);
         },
         "pool.redzone-overwrite",
         {"redzone overwrite after", "byte +24", "'Kvtn'"},
         true},
        {"one byte before the start",
         [](Pool& p) {
             unsigned char* b = alloc(p, 24);
             b[-1] = 0;
             p.free(b, 0, PASSIVE_LEVEL);
         },
         "pool.redzone-overwrite",
         {"redzone overwrite before", "byte -1", "'Kvtn'"},
         true},
        {"overrun found by a check, reported once",
         [](Pool& p) {
             unsigned char* b = alloc(p, 10);
             // The block ends at byte 9, so byte 12 is outside it although still below the next
             // multiple of 16. The redzone has to start at the requested size, not at a rounded
             // one.
             b[12] = 1;
             EXPECT_EQ(p.checkAll(), 1);
             // The damage is still there at this free, but checkAll has already reported it, so
             // the total stays at one.
             p.free(b, 0, PASSIVE_LEVEL);
         },
         "pool.redzone-overwrite",
         {"redzone overwrite after", "byte +12"},
         true},
        {"paged allocation at DISPATCH_LEVEL",
         [](Pool& p) { p.free(alloc(p, 8, kKvtn, PagedPool, DISPATCH_LEVEL), 0, PASSIVE_LEVEL); },
         "pool.irql",
         {"PagedPool allocation at IRQL 2", "above APC_LEVEL", "'Kvtn'"}},
        {"paged free at DISPATCH_LEVEL",
         [](Pool& p) { p.free(alloc(p, 8, kKvtn, PagedPool), 0, DISPATCH_LEVEL); },
         "pool.irql",
         {"PagedPool", "IRQL 2", "above APC_LEVEL"}},
        {"nonpaged allocation above DISPATCH_LEVEL",
         [](Pool& p) { p.free(alloc(p, 8, kKvtn, NonPagedPool, 5), 0, PASSIVE_LEVEL); },
         "pool.irql",
         {"IRQL 5", "above DISPATCH_LEVEL"}},
        {"nonpaged free above DISPATCH_LEVEL",
         [](Pool& p) { p.free(alloc(p, 8), 0, 5); },
         "pool.irql",
         {"IRQL 5", "above DISPATCH_LEVEL"}},
        {"unknown pool type",
         [](Pool& p) { p.free(alloc(p, 8, kKvtn, 77), 0, PASSIVE_LEVEL); },
         "pool.type",
         {"unknown pool type 77"}},
        {"write after free, found when the block leaves the quarantine",
         [](Pool& p) {
             unsigned char* b = alloc(p, 24);
             p.free(b, 0, PASSIVE_LEVEL);
             b[3] = 0x11;
             // Each turn puts one more freed block into the quarantine. After kQuarantineBlocks
             // turns the oldest, b, has been pushed out, and its contents are checked as it
             // leaves.
             for (size_t i = 0; i < Pool::kQuarantineBlocks; ++i) {
                 p.free(alloc(p, 8, kZorb), 0, PASSIVE_LEVEL);
             }
         },
         "pool.use-after-free",
         {"use after free", "byte +3", "'Kvtn'", "serial 1"},
         true},
        {"write after free, found by a check",
         [](Pool& p) {
             unsigned char* b = alloc(p, 24);
             p.free(b, 0, PASSIVE_LEVEL);
             // Byte 23 is the last of the 24, so the check has to cover a freed block to its very
             // end. It also shows that checkAll looks at quarantined blocks, not just live ones.
             b[23] = 0;
             EXPECT_EQ(p.checkAll(), 1);
         },
         "pool.use-after-free",
         {"use after free", "byte +23"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.touchesPoison && Pool::poisonsForSanitizer()) continue;
        // A new Verifier for each case starts the serials at 1 again, which the expected texts
        // rely on, and keeps reports from leaking into the next case.
        Verifier v;
        c.act(v.pool());
        const auto vs = v.violations();
        if (c.rule == nullptr) {
            EXPECT_TRUE(vs.empty()) << messages(vs);
            continue;
        }
        // A failed ASSERT leaves the whole test, so the cases after it do not run. It has to come
        // before vs[0], which would not exist in an empty list.
        ASSERT_EQ(vs.size(), 1u) << messages(vs);
        EXPECT_EQ(vs[0].category, "pool");
        EXPECT_EQ(vs[0].rule, c.rule);
        for (const auto& word : c.expect) {
            EXPECT_NE(vs[0].message.find(word), std::string::npos)
                << "'" << word << "' not in: " << vs[0].message;
        }
    }
}

// Built with AddressSanitizer, the first touch of a redzone or of a
// quarantined block stops the run; the report names the pool's rule and the
// block beside the sanitizer's own.
TEST(Pool, SanitizerStopsTheFirstTouch) {
    if (!Pool::poisonsForSanitizer()) GTEST_SKIP() << "the pool is poisoned only under ASan";
    // The threadsafe style runs the test program afresh for each death check instead of continuing
    // in a bare fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void(Pool&)> act;
        const char* report;  // a regular expression
    };
    // The volatile read keeps the compiler from dropping a load whose result nobody uses; without
    // it there might be no access to stop.
    auto peek = [](const unsigned char* p) {
        return *static_cast<const volatile unsigned char*>(p);
    };
    const Case cases[] = {
        {"a read one byte past the end", [&](Pool& p) { peek(alloc(p, 24) + 24); },
         "pool.redzone-access: a read of 1 bytes at byte \\+24 of block .* \\(tag 'Kvtn', 24 "
         "bytes, serial 1\\)"},
        {"a read one byte before the start", [&](Pool& p) { peek(alloc(p, 24, kZorb) - 1); },
         "pool.redzone-access: a read of 1 bytes 1 bytes before block .* \\(tag 'Zorb'"},
        {"a read of the cache line before an aligned block",
         [&](Pool& p) { peek(alloc(p, 100, kKvtn, NonPagedPoolCacheAligned) - 64); },
         "pool.redzone-access: a read of 1 bytes 64 bytes before block"},
        {"a read after free",
         [&](Pool& p) {
             unsigned char* b = alloc(p, 24);
             p.free(b, 0, PASSIVE_LEVEL);
             peek(b + 8);
         },
         "pool.use-after-free: a read of 1 bytes at byte \\+8 of freed block .* \\(tag 'Kvtn'"},
        {"a write after free",
         [&](Pool& p) {
             unsigned char* b = alloc(p, 24);
             p.free(b, 0, PASSIVE_LEVEL);
             *static_cast<volatile unsigned char*>(b) = 1;
         },
         "pool.use-after-free: a write of 1 bytes at byte \\+0 of freed block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, and the pattern is matched against what that
        // child writes to stderr. The Verifier is made inside it, so the first block there has
        // serial 1.
        EXPECT_DEATH(
            {
                Verifier v;
                c.act(v.pool());
            },
            c.report);
    }
    // The caller's own bytes stay open to it.
    Verifier v;
    // Byte 23 is the last valid one, right beside the +24 that stops the run in the first case.
    unsigned char* b = alloc(v.pool(), 24);
    b[0] = peek(b + 23);
    v.pool().free(b, 0, PASSIVE_LEVEL);
    EXPECT_EQ(v.count(), 0u) << v.summary();
}

TEST(Pool, CountsPerTagAndPerType) {
    Verifier v;
    Pool& pool = v.pool();
    unsigned char* a = alloc(pool, 10, kKvtn, NonPagedPool);
    unsigned char* b = alloc(pool, 20, kKvtn, PagedPool);
    unsigned char* c = alloc(pool, 5, kZorb, NonPagedPool);
    pool.free(a, kKvtn, PASSIVE_LEVEL);
    // Kvtn goes 10, 30, 20 and now 23 live bytes, so its peak stays 30. NonPagedPool goes 10, 15,
    // 5 and now 8, with its peak at 15.
    unsigned char* d = alloc(pool, 3, kKvtn, NonPagedPool);

    struct Want {
        uint64_t live, bytes, total, peak;
    };
    auto check = [](const kstub::PoolTagStats& s, Want w, const char* what) {
        // The checks all fail at the same lines inside this lambda, so the trace is what tells
        // which call it was.
        SCOPED_TRACE(what);
        EXPECT_EQ(s.liveBlocks, w.live);
        EXPECT_EQ(s.liveBytes, w.bytes);
        EXPECT_EQ(s.totalAllocations, w.total);
        EXPECT_EQ(s.peakBytes, w.peak);
    };
    check(pool.stats(kKvtn), {2, 23, 3, 30}, "Kvtn");
    check(pool.stats(kZorb), {1, 5, 1, 5}, "Zorb");
    check(pool.stats(makeTag("None")), {0, 0, 0, 0}, "unused tag");
    check(pool.typeStats(NonPagedPool), {2, 8, 3, 15}, "NonPagedPool");
    check(pool.typeStats(PagedPool), {1, 20, 1, 20}, "PagedPool");
    EXPECT_EQ(pool.liveBlocks(), 3u);
    EXPECT_EQ(pool.blockSize(b), 20u);
    EXPECT_EQ(pool.blockTag(c), kZorb);
    // A freed block reports size 0, even though a was 10 bytes while live.
    EXPECT_EQ(pool.blockSize(a), 0u);
    // Asking for the unused tag above must not have created an entry: just Kvtn and Zorb count.
    EXPECT_EQ(pool.allStats().size(), 2u);

    pool.free(b, 0, PASSIVE_LEVEL);
    pool.free(c, 0, PASSIVE_LEVEL);
    pool.free(d, 0, PASSIVE_LEVEL);
    // Frees lower the live figures only; the total of 3 allocations and the peak of 30 bytes
    // remain.
    check(pool.stats(kKvtn), {0, 0, 3, 30}, "Kvtn after all freed");
    EXPECT_EQ(v.count(), 0u) << v.summary();
}

TEST(Pool, TagNamesReadLowByteFirst) {
    // From the low byte up, 0x4B, 0x76, 0x74 and 0x6E are K, v, t and n.
    EXPECT_EQ(kstub::tagName(0x6E74764Bu), "Kvtn");
    EXPECT_EQ(kstub::tagName(0x62726F5Au), "Zorb");
    // These bytes are not printable characters, so the name falls back to the value in
    // hexadecimal.
    EXPECT_EQ(kstub::tagName(0x00000001u), "0x00000001");
}

// ---------------------------------------------------------------- through the kernel calls

TEST(PoolCalls, WorkWithoutASystem) {
    // With a System alive the calls below would go to its pool, and the test would no longer cover
    // the case it is for.
    ASSERT_EQ(kstub::System::current(), nullptr);
    auto* p = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 16, kKvtn));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xC5);
    ExFreePoolWithTag(p, kKvtn);
    int onStack = 0;
    ExFreePool(&onStack);  // ignored, must not crash
}

TEST(PoolCalls, TrackTheDriversBlocks) {
    // A block from before the System existed goes back quietly.
    void* early = ExAllocatePoolWithTag(NonPagedPool, 8, kZorb);
    kstub::System sys;
    // The System's pool did not hand out this block, yet freeing it must not be reported as a
    // foreign pointer.
    ExFreePool(early);
    EXPECT_EQ(sys.verifier().count(), 0u) << sys.verifier().summary();

    auto* p = static_cast<unsigned char*>(ExAllocatePoolWithTag(PagedPool, 40, kKvtn));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[39], 0xC5);
    EXPECT_TRUE(sys.verifier().pool().isLive(p));
    EXPECT_EQ(sys.verifier().pool().stats(kKvtn).liveBytes, 40u);
    ExFreePoolWithTag(p, kKvtn);
    ExFreePool(p);
    // Taking the reports also empties the list, so the next take holds just what happens after
    // this point.
    auto vs = sys.verifier().take();
    ASSERT_EQ(vs.size(), 1u) << messages(vs);
    EXPECT_NE(vs[0].message.find("double free"), std::string::npos) << vs[0].message;

    KIRQL old = 0;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    void* q = ExAllocatePoolWithTag(PagedPool, 8, kKvtn);
    // The level is lowered before the free. A paged free at DISPATCH_LEVEL is a violation of its
    // own and would make two reports.
    KeLowerIrql(old);
    ExFreePool(q);
    vs = sys.verifier().take();
    ASSERT_EQ(vs.size(), 1u) << messages(vs);
    EXPECT_NE(vs[0].message.find("above APC_LEVEL"), std::string::npos) << vs[0].message;
    // The report carries the machine's time, and nothing since the allocation has advanced that
    // clock.
    EXPECT_EQ(vs[0].time, sys.machine().now());
}

}  // namespace
