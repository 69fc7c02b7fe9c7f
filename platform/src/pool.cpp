// The tracked pool behind ExAllocatePoolWithTag/ExFreePool.
//
// Block layout: [leading redzone][caller's bytes][trailing redzone]. The
// leading redzone is kRedzone bytes, or a cache line for the cache-aligned
// types so the caller's bytes start on one. Nothing the caller passes to a
// free is ever dereferenced unless the pool knows the block.
#include <kstub/verifier.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <kstub/system.h>
#include <kstub/wdm.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The test is nested so
// that a compiler without __has_feature does not have to parse the call.
#define KSTUB_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KSTUB_POOL_ASAN 1
#endif
#endif
#ifdef KSTUB_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace kstub {

namespace {

// Redzones and quarantined blocks are off limits to everyone but the pool.
void poison(const void* p, size_t n) {
#ifdef KSTUB_POOL_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}
// The pool lifts the poison before it refills a block and before it hands one back to the C heap.
// Without that the pool's own memset would be reported, and the heap would get memory that is
// still marked off limits.
void unpoison(const void* p, size_t n) {
#ifdef KSTUB_POOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

// The offset of the first of n bytes that is not v (n when all are); reads
// bytes the sanitizer holds poisoned.
__attribute__((no_sanitize_address)) size_t firstOther(const unsigned char* p, size_t n,
                                                       unsigned char v) {
    // Eight bytes at a time: a freed ring is a megabyte.
    const uint64_t word = 0x0101010101010101ull * v;
    // Both loops share i. The first stops at the word that differs or when fewer than eight bytes
    // are left, the second finds the exact byte. With n = 20 and a wrong byte at 13, the word at 0
    // matches, the word at 8 does not, and the byte loop walks from 8 to 13.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        // p + i may have any alignment, since a trailing redzone starts wherever the caller's
        // bytes end, so the word is copied and not read through a cast pointer. The builtin is
        // used because a library memcpy would be checked by the sanitizer and stumble over the
        // poisoned bytes.
        __builtin_memcpy(&w, p + i, 8);
        if (w != word) break;
    }
    for (; i < n; ++i) {
        if (p[i] != v) return i;
    }
    return n;
}
// Reads one byte that may be poisoned, for the reports that quote the value found. The volatile
// access keeps the read as written.
__attribute__((no_sanitize_address)) unsigned peek(const unsigned char* p) {
    return *static_cast<const volatile unsigned char*>(p);
}

// Every pool, for the sanitizer's report. Never destroyed, so pools that
// static destructors end still find it.
std::mutex& poolsMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// Guarded by poolsMutex(). Created on first use, so a pool built by a static initialiser in
// another source file finds it ready.
std::set<const Pool*>& pools() {
    static std::set<const Pool*>* s = new std::set<const Pool*>;
    return *s;
}

#ifdef KSTUB_POOL_ASAN
// Names the pool's rule and block beside the sanitizer's own report.
void onSanitizerReport(const char*) {
    const void* address = __asan_get_report_address();
    const bool write = __asan_get_report_access_type() != 0;
    const size_t size = __asan_get_report_access_size();
    // Runs in the middle of a sanitizer report, on whichever thread made the bad access. Waiting
    // for a lock could hang the report, so the extra line is given up when the lock is taken.
    std::unique_lock<std::mutex> lock(poolsMutex(), std::try_to_lock);
    if (!lock.owns_lock()) return;
    // An empty answer means the pool does not recognise the address, or could not take its own
    // lock; the search then goes on. The first pool that recognises it ends the search.
    for (const Pool* pool : pools()) {
        std::string what = pool->describeAccess(address, write, size);
        if (!what.empty()) {
            fprintf(stderr, "kstub verifier: %s\n", what.c_str());
            return;
        }
    }
}
// The comma expression registers the callback as a side effect of initialising the constant, so
// the hook is in place without a call from anyone.
const bool gReportHook = (__asan_set_error_report_callback(onSanitizerReport), true);
#endif

const char* poolTypeName(int type) {
    switch (type) {
        case NonPagedPool:
            return "NonPagedPool";
        case PagedPool:
            return "PagedPool";
        case NonPagedPoolCacheAligned:
            return "NonPagedPoolCacheAligned";
        case PagedPoolCacheAligned:
            return "PagedPoolCacheAligned";
        default:
            return "unknown pool type";
    }
}

// An unknown type is reported by allocate() but still served. The two bit tests below then decide
// how it is treated.
bool knownPoolType(int type) {
    return type == NonPagedPool || type == PagedPool || type == NonPagedPoolCacheAligned ||
           type == PagedPoolCacheAligned;
}

// Bit 0 of a pool type marks paged memory and bit 2 cache alignment. PagedPoolCacheAligned is 5 in
// the WDM numbering, binary 101, so it passes both tests; NonPagedPool is 0 and passes neither.
bool isPaged(int type) {
    return (type & 1) != 0;
}
bool isCacheAligned(int type) {
    return (type & 4) != 0;
}

// Declared apart from its definition because GCC does not accept the attribute there. With it the
// compiler checks the arguments against the format string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // vsnprintf stops at the buffer's size: a longer message is cut to 511 characters and stays
    // terminated.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Blocks handed out while no System existed (static initialisers). They
// come from the C heap untracked; remembering them lets a later free of
// one go back to the C heap instead of being taken for a foreign pointer.
// Never destroyed, so frees from static destructors still find it.
std::mutex& fallbackMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// Guarded by fallbackMutex().
std::set<void*>& fallbackBlocks() {
    static std::set<void*>* s = new std::set<void*>;
    return *s;
}

void* fallbackAllocate(size_t bytes) {
    // A request for zero bytes becomes one byte, because malloc(0) may return null and the caller
    // would take that for a failure. These blocks have no redzones, so they are checked neither at
    // free nor by checkAll().
    void* p = malloc(bytes ? bytes : 1);
    if (!p) return nullptr;
    memset(p, Pool::kPoolPoison, bytes);
    std::lock_guard<std::mutex> lock(fallbackMutex());
    fallbackBlocks().insert(p);
    return p;
}

// True when p was a fallback block (and is now freed).
bool fallbackFree(void* p) {
    {
        // erase() both looks the block up and claims it under the lock, so of two threads freeing
        // the same pointer just one goes on to the C heap.
        std::lock_guard<std::mutex> lock(fallbackMutex());
        if (fallbackBlocks().erase(p) == 0) return false;
    }
    ::free(p);
    return true;
}

}  // namespace

bool Pool::poisonsForSanitizer() {
#ifdef KSTUB_POOL_ASAN
    return true;
#else
    return false;
#endif
}

// Registers the pool so that onSanitizerReport can search it.
Pool::Pool() {
    std::lock_guard<std::mutex> lock(poolsMutex());
    pools().insert(this);
}

// Leaves the registry first, so the report hook cannot reach a pool that is being taken apart. The
// registry lock is released before releaseAll() takes the pool's own, so the two are not nested
// here.
Pool::~Pool() {
    {
        std::lock_guard<std::mutex> lock(poolsMutex());
        pools().erase(this);
    }
    releaseAll();
}

// Call without mutex_ held: the other methods gather their findings under the lock and send them
// after releasing it, so a reporter that calls back into the pool does not meet a lock its own
// thread holds. The pool's own reporter comes first, then the current System's verifier, then
// stderr. The strings are moved out, so the list is emptied at the end.
void Pool::emit(Reports& reports) {
    for (auto& r : reports) {
        if (reporter_) {
            reporter_->report("pool", std::move(r.rule), std::move(r.message));
        } else if (System* sys = System::current()) {
            sys->verifier().report("pool", std::move(r.rule), std::move(r.message));
        } else {
            fprintf(stderr, "kstub pool: %s: %s\n", r.rule.c_str(), r.message.c_str());
        }
    }
    reports.clear();
}

// Books a block under its tag and under its pool type; mutex_ must be held. Sizes are the caller's
// bytes without redzones. Allocating 100 and 50 bytes and then freeing the 100 leaves liveBytes
// 50, peakBytes 150 and totalAllocations 2, since a free lowers just the live figures.
void Pool::account(const Block& b, bool allocated) {
    for (PoolTagStats* s : {&stats_[b.tag], &typeStats_[b.poolType]}) {
        if (allocated) {
            ++s->liveBlocks;
            s->liveBytes += b.size;
            ++s->totalAllocations;
            s->peakBytes = std::max(s->peakBytes, s->liveBytes);
        } else {
            --s->liveBlocks;
            s->liveBytes -= b.size;
        }
    }
}

// Breaking an IRQL or type rule is reported but does not refuse the allocation, so the driver runs
// on. Null comes back for an oversized request or when the C heap has no memory.
void* Pool::allocate(int poolType, size_t bytes, uint32_t tag, int irql) {
    Reports reports;
    const std::string what = format("tag '%s', %zu bytes", tagName(tag).c_str(), bytes);
    // At most one IRQL report per call. Paged memory at DISPATCH_LEVEL passes the first test and
    // is caught by the second; above DISPATCH_LEVEL the first speaks for both kinds of pool.
    if (irql > DISPATCH_LEVEL) {
        reports.push_back(
            {"pool.irql", format("%s allocation at IRQL %d (above DISPATCH_LEVEL): %s",
                                 poolTypeName(poolType), irql, what.c_str())});
    } else if (isPaged(poolType) && irql > APC_LEVEL) {
        reports.push_back({"pool.irql", format("%s allocation at IRQL %d (above APC_LEVEL): %s",
                                               poolTypeName(poolType), irql, what.c_str())});
    }
    if (!knownPoolType(poolType)) {
        reports.push_back({"pool.type", format("allocation with unknown pool type %d: %s", poolType,
                                               what.c_str())});
    }

    const size_t head = isCacheAligned(poolType) ? kCacheLine : kRedzone;
    void* raw = nullptr;
    // Without this bound a request near SIZE_MAX would wrap the sum below to a small total, and
    // the fills would then run far past the memory obtained.
    if (bytes <= SIZE_MAX / 2) {
        const size_t total = head + bytes + kRedzone;
        if (isCacheAligned(poolType)) {
            // posix_memalign need not set raw when it fails, so it is cleared by hand. On success
            // raw starts a cache line, and so does the caller's pointer, because the head is
            // exactly one line long.
            if (posix_memalign(&raw, kCacheLine, total) != 0) raw = nullptr;
        } else {
            raw = malloc(total);
        }
    }
    // Findings made so far are still sent when the allocation fails.
    if (!raw) {
        emit(reports);
        return nullptr;
    }
    auto* r = static_cast<unsigned char*>(raw);
    unsigned char* user = r + head;
    // Filling comes before poisoning, since a write to a poisoned redzone would itself be
    // reported. The caller's bytes get a different fill, freshPoison_, so memory that was never
    // initialised is not mistaken for zeros.
    memset(r, kRedzoneFill, head);
    memset(user, freshPoison_, bytes);
    memset(user + bytes, kRedzoneFill, kRedzone);
    poison(r, head);
    poison(user + bytes, kRedzone);
    {
        // The memory is still private to this thread while it is filled, so the lock covers just
        // the registration. The serial is taken under it, which keeps serials unique and in order
        // of registration. live_ is keyed by the caller's pointer, not by raw.
        std::lock_guard<std::mutex> lock(mutex_);
        Block b{bytes, tag, poolType, ++serial_, r, head, false, false};
        live_[user] = b;
        account(b, true);
    }
    emit(reports);
    return user;
}

// Returns whether either redzone is damaged, even if that was reported before; b.reported mutes
// just the message. It is set after both sides are looked at, so one call can report an underrun
// and an overrun of the same block. mutex_ must be held.
bool Pool::checkRedzones(const void* p, Block& b, const char* when, Reports& out) {
    const unsigned char* user = b.raw + b.head;
    bool broken = false;
    // The byte nearest the block is the likeliest overrun: report it.
    for (size_t i = b.head; i-- > 0;) {
        // Scans backwards from the caller's first byte. A hit at i = head - 1 is printed as byte
        // -1, one at i = 0 as byte -head.
        if (peek(b.raw + i) != kRedzoneFill) {
            if (!b.reported) {
                out.push_back(
                    {"pool.redzone-overwrite",
                     format("redzone overwrite before block %p (tag '%s', %zu bytes, "
                            "serial %llu) found %s: byte -%zu is 0x%02X",
                            p, tagName(b.tag).c_str(), b.size, (unsigned long long)b.serial, when,
                            b.head - i, peek(b.raw + i))});
            }
            broken = true;
            break;
        }
    }
    // firstOther returns kRedzone when the trailing redzone is intact. The offset printed counts
    // from the caller's first byte, so writing one byte too many into a 100-byte block shows as
    // byte +100.
    const size_t after = firstOther(user + b.size, kRedzone, kRedzoneFill);
    if (after < kRedzone) {
        if (!b.reported) {
            const unsigned found = peek(user + b.size + after);
            out.push_back({"pool.redzone-overwrite",
                           format("redzone overwrite after block %p (tag '%s', %zu bytes, serial "
                                  "%llu) found %s: byte +%zu is 0x%02X",
                                  p, tagName(b.tag).c_str(), b.size, (unsigned long long)b.serial,
                                  when, b.size + after, found)});
        }
        broken = true;
    }
    if (broken) b.reported = true;
    return broken;
}

// While a block is in quarantine its whole allocation, redzones included, holds kFreedPoison, so a
// different byte means a write after the free. Returns true for damage already reported, without
// repeating the message. mutex_ must be held.
bool Pool::checkFreed(Freed& f, const char* when, Reports& out) {
    const Block& b = f.block;
    const size_t total = b.head + b.size + kRedzone;
    // i counts from raw, while the message counts from the caller's first byte and is signed. With
    // a head of 64, i = 72 prints as +8 and i = 60 as -4.
    const size_t i = firstOther(b.raw, total, kFreedPoison);
    if (i == total) return false;
    if (!b.reported) {
        const unsigned found = peek(b.raw + i);
        out.push_back(
            {"pool.use-after-free",
             format("write to freed block %p (tag '%s', %zu bytes, serial %llu) found "
                    "%s: byte %+lld is 0x%02X (use after free)",
                    static_cast<void*>(f.user), tagName(b.tag).c_str(), b.size,
                    (unsigned long long)b.serial, when, (long long)i - (long long)b.head, found)});
        f.block.reported = true;
    }
    return true;
}

// The last look at a freed block. It must come before the memory returns to the C heap, which may
// reuse it at once. The caller still has to take the entry out of quarantine_.
void Pool::recycle(Freed& f, Reports& out) {
    checkFreed(f, "when it left the quarantine", out);
    unpoison(f.block.raw, f.block.head + f.block.size + kRedzone);
    ::free(f.block.raw);
}

void Pool::free(void* p, uint32_t expectedTag, int irql) {
    // A zero tag stands for a free without a tag: it selects the name used in messages and
    // switches the tag comparison off.
    const char* api = expectedTag ? "ExFreePoolWithTag" : "ExFreePool";
    Reports reports;
    if (!p) {
        reports.push_back({"pool.bad-free", format("%s of a NULL pointer", api)});
        emit(reports);
        return;
    }
    // Decided under the lock but acted on after it, so the fallback blocks are searched without
    // holding mutex_.
    bool foreign = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = live_.find(p);
        if (it != live_.end()) {
            // A copy, because the entry is erased below while the block's details go on into the
            // quarantine.
            Block b = it->second;
            const std::string what =
                format("%p (tag '%s', %zu bytes, serial %llu)", p, tagName(b.tag).c_str(), b.size,
                       (unsigned long long)b.serial);
            if (irql > DISPATCH_LEVEL) {
                reports.push_back({"pool.irql", format("%s of %s at IRQL %d (above DISPATCH_LEVEL)",
                                                       api, what.c_str(), irql)});
            } else if (isPaged(b.poolType) && irql > APC_LEVEL) {
                reports.push_back(
                    {"pool.irql", format("%s of %s block %s at IRQL %d (above "
                                         "APC_LEVEL)",
                                         api, poolTypeName(b.poolType), what.c_str(), irql)});
            }
            if (expectedTag != 0 && expectedTag != b.tag) {
                reports.push_back(
                    {"pool.tag-mismatch", format("tag mismatch on ExFreePoolWithTag of %s: freed "
                                                 "as '%s'",
                                                 what.c_str(), tagName(expectedTag).c_str())});
            }
            // Must run before the refill below, which wipes out what an overrun left in the
            // redzones. The flag is then cleared in the copy, so a later write to the freed block
            // gets a report of its own even if the redzones were already reported.
            checkRedzones(p, it->second, "at free", reports);
            b.reported = false;
            account(b, false);
            live_.erase(it);
            const size_t total = b.head + b.size + kRedzone;
            // Lift the poison, overwrite everything, redzones too, then poison again. From here on
            // a sanitizer build catches the access itself; other builds find a changed byte in
            // checkFreed().
            unpoison(b.raw, total);
            memset(b.raw, kFreedPoison, total);
            poison(b.raw, total);
            quarantine_.push_back(Freed{static_cast<unsigned char*>(p), b});
            quarantineBytes_ += b.size;
            // Oldest blocks leave first, when there are too many or their bytes exceed the limit.
            // The size test spares the last one, so a single block larger than kQuarantineBytes
            // pushes out the older ones but stays itself and can still be checked.
            while (quarantine_.size() > kQuarantineBlocks ||
                   (quarantine_.size() > 1 && quarantineBytes_ > kQuarantineBytes)) {
                // The size has to be subtracted while the front entry still exists, and it is the
                // same measure that was added: the caller's bytes alone.
                quarantineBytes_ -= quarantine_.front().block.size;
                recycle(quarantine_.front(), reports);
                quarantine_.pop_front();
            }
        } else {
            // A second free is recognised while the block is still in quarantine and the pointer
            // is exactly the one that was handed out.
            auto q = std::find_if(quarantine_.begin(), quarantine_.end(),
                                  [p](const Freed& f) { return f.user == p; });
            if (q != quarantine_.end()) {
                reports.push_back(
                    {"pool.double-free",
                     format("double free: %s of %p (tag '%s', %zu bytes, serial %llu), freed "
                            "already",
                            api, p, tagName(q->block.tag).c_str(), q->block.size,
                            (unsigned long long)q->block.serial)});
            } else {
                // Inside a live block (its redzones included)?
                auto after = live_.upper_bound(p);
                // upper_bound gives the first block that starts above p, so the one before it is
                // the nearest start below. With blocks at 0x1000 and 0x2000 and p = 0x1010, the
                // second is found, its predecessor is checked, and the report says offset +16. The
                // block itself stays live.
                bool interior = false;
                if (after != live_.begin()) {
                    auto before = std::prev(after);
                    const Block& b = before->second;
                    auto* addr = static_cast<const unsigned char*>(p);
                    if (addr >= b.raw && addr < b.raw + b.head + b.size + kRedzone) {
                        interior = true;
                        reports.push_back(
                            {"pool.bad-free",
                             format("%s of an interior pointer %p: offset %+lld into block %p "
                                    "(tag '%s', %zu bytes, serial %llu)",
                                    api, p,
                                    (long long)(addr -
                                                static_cast<const unsigned char*>(before->first)),
                                    before->first, tagName(b.tag).c_str(), b.size,
                                    (unsigned long long)b.serial)});
                    }
                }
                foreign = !interior;
            }
            // The pointer is not a live block, so just the limit common to paged and nonpaged
            // memory is tested.
            if (irql > DISPATCH_LEVEL) {
                reports.push_back({"pool.irql", format("%s of %p at IRQL %d (above DISPATCH_LEVEL)",
                                                       api, p, irql)});
            }
        }
    }
    // A block handed out before the System existed is returned to the C heap here without a
    // report. A pointer unknown to both sides is reported and not freed.
    if (foreign && !fallbackFree(p)) {
        reports.push_back({"pool.bad-free", format("%s of a foreign pointer %p: not a block of "
                                                   "this pool",
                                                   api, p)});
    }
    emit(reports);
}

bool Pool::isLive(const void* p) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(p) != 0;
}

// Zero means either an unknown pointer or a live block of zero bytes; isLive() tells them apart.
size_t Pool::blockSize(const void* p) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(p);
    return it == live_.end() ? 0 : it->second.size;
}

uint32_t Pool::blockTag(const void* p) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(p);
    return it == live_.end() ? 0 : it->second.tag;
}

// Looks up without inserting, so asking about an unused tag gives zeros and does not add it to
// allStats().
PoolTagStats Pool::stats(uint32_t tag) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = stats_.find(tag);
    return it == stats_.end() ? PoolTagStats{} : it->second;
}

std::map<uint32_t, PoolTagStats> Pool::allStats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

PoolTagStats Pool::typeStats(int poolType) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = typeStats_.find(poolType);
    return it == typeStats_.end() ? PoolTagStats{} : it->second;
}

uint64_t Pool::liveBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
}

// Taken before a piece of work and passed to reportLeaks() as sinceSerial, it limits the report to
// blocks allocated after that moment.
uint64_t Pool::lastSerial() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serial_;
}

// Counts damaged blocks, both live and quarantined, including those reported earlier: a second
// call returns the same count for lasting damage but sends no new message.
int Pool::checkAll() {
    Reports reports;
    int broken = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [p, b] : live_) {
            if (checkRedzones(p, b, "by a pool check", reports)) ++broken;
        }
        for (auto& f : quarantine_) {
            if (checkFreed(f, "by a pool check", reports)) ++broken;
        }
    }
    emit(reports);
    return broken;
}

int Pool::reportLeaks(const char* when) {
    return reportLeaks(when, 0, {});
}

// The range excludes sinceSerial and includes untilSerial: 10 and 12 select serials 11 and 12.
// Blocks in held are exempt, matched by the caller's pointer. Each block is reported as a leak
// once, so the result counts new leaks, and the blocks stay live.
int Pool::reportLeaks(const char* when, uint64_t sinceSerial, const std::set<const void*>& held,
                      uint64_t untilSerial) {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // live_ is ordered by address; sorting by serial puts the reports in order of allocation.
        // The Block pointers hold because the lock is kept and nothing is erased meanwhile.
        std::vector<std::pair<const void*, Block*>> blocks;
        for (auto& [p, b] : live_) {
            if (b.serial > sinceSerial && b.serial <= untilSerial && !b.leakReported &&
                held.count(p) == 0)
                blocks.emplace_back(p, &b);
        }
        std::sort(blocks.begin(), blocks.end(),
                  [](const auto& a, const auto& b) { return a.second->serial < b.second->serial; });
        for (const auto& [p, b] : blocks) {
            b->leakReported = true;
            reports.push_back(
                {"pool.leak", format("leak at %s: %p tag '%s', %zu bytes, %s, "
                                     "serial %llu",
                                     when ? when : "check", p, tagName(b->tag).c_str(), b->size,
                                     poolTypeName(b->poolType), (unsigned long long)b->serial)});
        }
    }
    // Counted before emit(), which empties the list.
    const int n = int(reports.size());
    emit(reports);
    return n;
}

// Frees everything without checking or reporting, so checkAll() and reportLeaks() have to come
// first if their findings matter. Live figures drop, while peaks and totals stay. Quarantined
// blocks are not booked out here because free() already did that.
void Pool::releaseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [p, b] : live_) {
        account(b, false);
        unpoison(b.raw, b.head + b.size + kRedzone);
        ::free(b.raw);
    }
    live_.clear();
    for (auto& f : quarantine_) {
        unpoison(f.block.raw, f.block.head + f.block.size + kRedzone);
        ::free(f.block.raw);
    }
    quarantine_.clear();
    quarantineBytes_ = 0;
}

std::string Pool::describeAccess(const void* address, bool write, size_t size) const {
    // Reached from the sanitizer's report hook, so it does not wait for the lock; an empty string
    // makes the hook move on.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return {};
    auto* a = static_cast<const unsigned char*>(address);
    const char* access = write ? "a write" : "a read";
    for (const auto& [p, b] : live_) {
        const unsigned char* user = b.raw + b.head;
        std::string block = format("block %p (tag '%s', %zu bytes, serial %llu)", p,
                                   tagName(b.tag).c_str(), b.size, (unsigned long long)b.serial);
        if (a >= b.raw && a < user) {
            return format("pool.redzone-access: %s of %zu bytes %zu bytes before %s", access, size,
                          size_t(user - a), block.c_str());
        }
        // With 100 bytes at user, an access at user + 104 is reported as byte +104. Addresses
        // within the caller's own bytes match neither test, as they break no rule of the pool.
        if (a >= user + b.size && a < user + b.size + kRedzone) {
            return format("pool.redzone-access: %s of %zu bytes at byte +%zu of %s", access, size,
                          size_t(a - user), block.c_str());
        }
    }
    for (const auto& f : quarantine_) {
        const Block& b = f.block;
        if (a >= b.raw && a < b.raw + b.head + b.size + kRedzone) {
            return format(
                "pool.use-after-free: %s of %zu bytes at byte %+lld of freed block %p "
                "(tag '%s', %zu bytes, serial %llu)",
                access, size, (long long)(a - f.user), static_cast<void*>(f.user),
                tagName(b.tag).c_str(), b.size, (unsigned long long)b.serial);
        }
    }
    return {};
}

}  // namespace kstub

using kstub::System;

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    System* sys = System::current();
    if (!sys) return kstub::fallbackAllocate(NumberOfBytes);
    // A planned failure returns before the pool is asked, so it leaves no trace in the statistics
    // and no IRQL report.
    if (sys->faults().shouldFail("ExAllocatePoolWithTag", Tag)) return nullptr;
    return sys->verifier().pool().allocate(PoolType, NumberOfBytes, Tag, sys->machine().irql());
}

void ExFreePool(PVOID P) {
    System* sys = System::current();
    if (!sys) {
        // With no System just the fallback blocks can be recognised. Null is ignored silently
        // here, whereas Pool::free reports it.
        if (P && !kstub::fallbackFree(P)) {
            fprintf(stderr, "kstub pool: ExFreePool of %p with no system: ignored\n", P);
        }
        return;
    }
    // The machine is told first, while the block is still live: after the free, blockSize() would
    // return 0 and the memory would already be overwritten.
    sys->machine().freeingPool(P, sys->verifier().pool().blockSize(P));
    sys->verifier().pool().free(P, 0, sys->machine().irql());
}

void ExFreePoolWithTag(PVOID P, ULONG Tag) {
    System* sys = System::current();
    if (!sys) {
        if (P && !kstub::fallbackFree(P)) {
            fprintf(stderr, "kstub pool: ExFreePoolWithTag of %p with no system: ignored\n", P);
        }
        return;
    }
    sys->machine().freeingPool(P, sys->verifier().pool().blockSize(P));
    // Unlike ExFreePool this passes the caller's tag on for comparison. A mismatch is reported,
    // but the block is freed all the same.
    sys->verifier().pool().free(P, Tag, sys->machine().irql());
}

}  // extern "C"
