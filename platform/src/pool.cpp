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

namespace kstub {

namespace {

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

bool knownPoolType(int type) {
    return type == NonPagedPool || type == PagedPool || type == NonPagedPoolCacheAligned ||
           type == PagedPoolCacheAligned;
}

bool isPaged(int type) {
    return (type & 1) != 0;
}
bool isCacheAligned(int type) {
    return (type & 4) != 0;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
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
std::set<void*>& fallbackBlocks() {
    static std::set<void*>* s = new std::set<void*>;
    return *s;
}

void* fallbackAllocate(size_t bytes) {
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
        std::lock_guard<std::mutex> lock(fallbackMutex());
        if (fallbackBlocks().erase(p) == 0) return false;
    }
    ::free(p);
    return true;
}

}  // namespace

Pool::~Pool() {
    releaseAll();
}

void Pool::emit(Reports& reports) {
    for (auto& message : reports) {
        if (reporter_) {
            reporter_->report("pool", std::move(message));
        } else if (System* sys = System::current()) {
            sys->verifier().report("pool", std::move(message));
        } else {
            fprintf(stderr, "kstub pool: %s\n", message.c_str());
        }
    }
    reports.clear();
}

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

void* Pool::allocate(int poolType, size_t bytes, uint32_t tag, int irql) {
    Reports reports;
    const std::string what = format("tag '%s', %zu bytes", tagName(tag).c_str(), bytes);
    if (irql > DISPATCH_LEVEL) {
        reports.push_back(format("%s allocation at IRQL %d (above DISPATCH_LEVEL): %s",
                                 poolTypeName(poolType), irql, what.c_str()));
    } else if (isPaged(poolType) && irql > APC_LEVEL) {
        reports.push_back(format("%s allocation at IRQL %d (above APC_LEVEL): %s",
                                 poolTypeName(poolType), irql, what.c_str()));
    }
    if (!knownPoolType(poolType)) {
        reports.push_back(
            format("allocation with unknown pool type %d: %s", poolType, what.c_str()));
    }

    const size_t head = isCacheAligned(poolType) ? kCacheLine : kRedzone;
    void* raw = nullptr;
    if (bytes <= SIZE_MAX / 2) {
        const size_t total = head + bytes + kRedzone;
        if (isCacheAligned(poolType)) {
            if (posix_memalign(&raw, kCacheLine, total) != 0) raw = nullptr;
        } else {
            raw = malloc(total);
        }
    }
    if (!raw) {
        emit(reports);
        return nullptr;
    }
    auto* r = static_cast<unsigned char*>(raw);
    unsigned char* user = r + head;
    memset(r, kRedzoneFill, head);
    memset(user, freshPoison_, bytes);
    memset(user + bytes, kRedzoneFill, kRedzone);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Block b{bytes, tag, poolType, ++serial_, r, head, false};
        live_[user] = b;
        account(b, true);
    }
    emit(reports);
    return user;
}

bool Pool::checkRedzones(const void* p, Block& b, const char* when, Reports& out) {
    const unsigned char* user = b.raw + b.head;
    bool broken = false;
    // The byte nearest the block is the likeliest overrun: report it.
    for (size_t i = b.head; i-- > 0;) {
        if (b.raw[i] != kRedzoneFill) {
            if (!b.reported) {
                out.push_back(
                    format("redzone overwrite before block %p (tag '%s', %zu bytes, serial %llu) "
                           "found %s: byte -%zu is 0x%02X",
                           p, tagName(b.tag).c_str(), b.size, (unsigned long long)b.serial, when,
                           b.head - i, b.raw[i]));
            }
            broken = true;
            break;
        }
    }
    for (size_t i = 0; i < kRedzone; ++i) {
        if (user[b.size + i] != kRedzoneFill) {
            if (!b.reported) {
                out.push_back(
                    format("redzone overwrite after block %p (tag '%s', %zu bytes, serial %llu) "
                           "found %s: byte +%zu is 0x%02X",
                           p, tagName(b.tag).c_str(), b.size, (unsigned long long)b.serial, when,
                           b.size + i, user[b.size + i]));
            }
            broken = true;
            break;
        }
    }
    if (broken) b.reported = true;
    return broken;
}

bool Pool::checkFreed(Freed& f, const char* when, Reports& out) {
    const Block& b = f.block;
    const size_t total = b.head + b.size + kRedzone;
    for (size_t i = 0; i < total; ++i) {
        if (b.raw[i] != kFreedPoison) {
            if (!b.reported) {
                out.push_back(
                    format("write to freed block %p (tag '%s', %zu bytes, serial %llu) found %s: "
                           "byte %+lld is 0x%02X (use after free)",
                           static_cast<void*>(f.user), tagName(b.tag).c_str(), b.size,
                           (unsigned long long)b.serial, when, (long long)i - (long long)b.head,
                           b.raw[i]));
                f.block.reported = true;
            }
            return true;
        }
    }
    return false;
}

void Pool::recycle(Freed& f, Reports& out) {
    checkFreed(f, "when it left the quarantine", out);
    ::free(f.block.raw);
}

void Pool::free(void* p, uint32_t expectedTag, int irql) {
    const char* api = expectedTag ? "ExFreePoolWithTag" : "ExFreePool";
    Reports reports;
    if (!p) {
        reports.push_back(format("%s of a NULL pointer", api));
        emit(reports);
        return;
    }
    bool foreign = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = live_.find(p);
        if (it != live_.end()) {
            Block b = it->second;
            const std::string what =
                format("%p (tag '%s', %zu bytes, serial %llu)", p, tagName(b.tag).c_str(), b.size,
                       (unsigned long long)b.serial);
            if (irql > DISPATCH_LEVEL) {
                reports.push_back(
                    format("%s of %s at IRQL %d (above DISPATCH_LEVEL)", api, what.c_str(), irql));
            } else if (isPaged(b.poolType) && irql > APC_LEVEL) {
                reports.push_back(format("%s of %s block %s at IRQL %d (above APC_LEVEL)", api,
                                         poolTypeName(b.poolType), what.c_str(), irql));
            }
            if (expectedTag != 0 && expectedTag != b.tag) {
                reports.push_back(format("tag mismatch on ExFreePoolWithTag of %s: freed as '%s'",
                                         what.c_str(), tagName(expectedTag).c_str()));
            }
            checkRedzones(p, it->second, "at free", reports);
            b.reported = false;
            account(b, false);
            live_.erase(it);
            memset(b.raw, kFreedPoison, b.head + b.size + kRedzone);
            quarantine_.push_back(Freed{static_cast<unsigned char*>(p), b});
            while (quarantine_.size() > kQuarantineBlocks) {
                recycle(quarantine_.front(), reports);
                quarantine_.pop_front();
            }
        } else {
            auto q = std::find_if(quarantine_.begin(), quarantine_.end(),
                                  [p](const Freed& f) { return f.user == p; });
            if (q != quarantine_.end()) {
                reports.push_back(
                    format("double free: %s of %p (tag '%s', %zu bytes, serial "
                           "%llu), freed already",
                           api, p, tagName(q->block.tag).c_str(), q->block.size,
                           (unsigned long long)q->block.serial));
            } else {
                // Inside a live block (its redzones included)?
                auto after = live_.upper_bound(p);
                bool interior = false;
                if (after != live_.begin()) {
                    auto before = std::prev(after);
                    const Block& b = before->second;
                    auto* addr = static_cast<const unsigned char*>(p);
                    if (addr >= b.raw && addr < b.raw + b.head + b.size + kRedzone) {
                        interior = true;
                        reports.push_back(format(
                            "%s of an interior pointer %p: offset %+lld into block %p (tag '%s', "
                            "%zu bytes, serial %llu)",
                            api, p,
                            (long long)(addr - static_cast<const unsigned char*>(before->first)),
                            before->first, tagName(b.tag).c_str(), b.size,
                            (unsigned long long)b.serial));
                    }
                }
                foreign = !interior;
            }
            if (irql > DISPATCH_LEVEL) {
                reports.push_back(
                    format("%s of %p at IRQL %d (above DISPATCH_LEVEL)", api, p, irql));
            }
        }
    }
    if (foreign && !fallbackFree(p)) {
        reports.push_back(format("%s of a foreign pointer %p: not a block of this pool", api, p));
    }
    emit(reports);
}

bool Pool::isLive(const void* p) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(p) != 0;
}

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
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::pair<const void*, Block>> blocks(live_.begin(), live_.end());
        std::sort(blocks.begin(), blocks.end(),
                  [](const auto& a, const auto& b) { return a.second.serial < b.second.serial; });
        for (const auto& [p, b] : blocks) {
            reports.push_back(format("leak at %s: %p tag '%s', %zu bytes, %s, serial %llu",
                                     when ? when : "check", p, tagName(b.tag).c_str(), b.size,
                                     poolTypeName(b.poolType), (unsigned long long)b.serial));
        }
    }
    const int n = int(reports.size());
    emit(reports);
    return n;
}

void Pool::releaseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [p, b] : live_) {
        account(b, false);
        ::free(b.raw);
    }
    live_.clear();
    for (auto& f : quarantine_) ::free(f.block.raw);
    quarantine_.clear();
}

}  // namespace kstub

using kstub::System;

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    System* sys = System::current();
    if (!sys) return kstub::fallbackAllocate(NumberOfBytes);
    if (sys->faults().shouldFail("ExAllocatePoolWithTag", Tag)) return nullptr;
    return sys->verifier().pool().allocate(PoolType, NumberOfBytes, Tag, sys->machine().irql());
}

void ExFreePool(PVOID P) {
    System* sys = System::current();
    if (!sys) {
        if (P && !kstub::fallbackFree(P)) {
            fprintf(stderr, "kstub pool: ExFreePool of %p with no system: ignored\n", P);
        }
        return;
    }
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
    sys->verifier().pool().free(P, Tag, sys->machine().irql());
}

}  // extern "C"
