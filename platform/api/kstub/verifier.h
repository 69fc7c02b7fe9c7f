// The verifier: pool accounting, resource tracking and rule reports, always
// on. Reports are recorded, never fatal, so a test can look at them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <kstub/hardware.h>

namespace kstub {

// Pool tags are four characters, the first in the lowest byte.
constexpr uint32_t makeTag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}
std::string tagName(uint32_t tag);

struct Violation {
    std::string category;  // "pool", "irql", "mmio", "wait", "lock-order", "dma", ...
    std::string message;
    Ticks time = 0;
};

struct PoolTagStats {
    uint64_t liveBlocks = 0;
    uint64_t liveBytes = 0;
    uint64_t totalAllocations = 0;
    uint64_t peakBytes = 0;
};

class Verifier;

// The pool. Fresh blocks are filled with kPoolPoison, surrounded by
// redzones that are checked at free; freed blocks are poisoned with
// kFreedPoison and held in a quarantine before they go back to the C heap.
// A block whose poison changed while it sat in the quarantine was written
// after its free. Reports go to the owning Verifier (category "pool").
class Pool {
public:
    static constexpr uint8_t kPoolPoison = 0xC5;
    static constexpr uint8_t kFreedPoison = 0xDF;
    static constexpr uint8_t kRedzoneFill = 0xFD;
    static constexpr size_t kRedzone = 32;
    static constexpr size_t kCacheLine = 64;
    static constexpr size_t kQuarantineBlocks = 256;

    Pool() = default;
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Where reports go; without one they go to the current System's verifier.
    void setReporter(Verifier* verifier) { reporter_ = verifier; }
    // The byte fresh blocks are filled with (kPoolPoison unless set): two
    // runs with two patterns show a decision that follows unwritten memory.
    void setFreshPoison(uint8_t value) { freshPoison_ = value; }
    uint8_t freshPoison() const { return freshPoison_; }

    void* allocate(int poolType, size_t bytes, uint32_t tag, int irql);
    // expectedTag 0: untagged free.
    void free(void* p, uint32_t expectedTag, int irql);

    bool isLive(const void* p) const;
    size_t blockSize(const void* p) const;  // 0 when not live
    uint32_t blockTag(const void* p) const;

    PoolTagStats stats(uint32_t tag) const;
    std::map<uint32_t, PoolTagStats> allStats() const;
    // The same counters per pool type (NonPagedPool, PagedPool, ...).
    PoolTagStats typeStats(int poolType) const;
    uint64_t liveBlocks() const;
    // Checks the redzones of every live block and the poison of every
    // quarantined one; reports and returns the number broken.
    int checkAll();
    // Reports every live block as a leak (tag, size, sequence number); returns how many.
    int reportLeaks(const char* when);
    // Frees everything still live without reporting (end of a System).
    void releaseAll();

private:
    struct Block {
        size_t size;
        uint32_t tag;
        int poolType;
        uint64_t serial;
        unsigned char* raw;  // start of the leading redzone
        size_t head;         // length of the leading redzone
        bool reported;       // a broken redzone was reported already
    };
    struct Freed {
        unsigned char* user;
        Block block;
    };
    using Reports = std::vector<std::string>;
    bool checkRedzones(const void* p, Block& b, const char* when, Reports& out);
    bool checkFreed(Freed& f, const char* when, Reports& out);
    void recycle(Freed& f, Reports& out);
    void account(const Block& b, bool allocated);
    void emit(Reports& reports);
    mutable std::mutex mutex_;
    std::map<const void*, Block> live_;
    std::deque<Freed> quarantine_;
    std::map<uint32_t, PoolTagStats> stats_;
    std::map<int, PoolTagStats> typeStats_;
    uint64_t serial_ = 0;
    Verifier* reporter_ = nullptr;
    uint8_t freshPoison_ = kPoolPoison;
};

// Makes chosen calls of named platform functions fail. The api names are the
// platform's function names ("ExAllocatePoolWithTag", "MmMapIoSpace", ...);
// a tag narrows a pool rule to one tag.
class FaultPlan {
public:
    // Fails the n-th call (1-based) from now on.
    void failNth(const std::string& api, int n, uint32_t tag = 0);
    // Fails every call from the n-th on.
    void failFrom(const std::string& api, int n, uint32_t tag = 0);
    void clear();
    // Counts the call and says whether it must fail.
    bool shouldFail(const std::string& api, uint32_t tag = 0);
    int calls(const std::string& api, uint32_t tag = 0) const;

private:
    struct Rule {
        std::string api;
        uint32_t tag;
        int first;
        bool onlyOne;
        int seen;
    };
    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    std::map<std::pair<std::string, uint32_t>, int> counts_;
};

class Verifier {
public:
    Verifier() { pool_.setReporter(this); }
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;

    void report(std::string category, std::string message);
    std::vector<Violation> violations() const;
    // Returns and forgets the recorded violations.
    std::vector<Violation> take();
    bool any(std::string_view category) const;
    size_t count() const;
    std::string summary() const;  // one line per violation
    Pool& pool() { return pool_; }
    const Pool& pool() const { return pool_; }
    void setTimeSource(const HardwarePort* clock) { clock_ = clock; }
    // Each report is also printed to stderr when set (the host's verbose mode).
    void setEcho(bool echo) { echo_ = echo; }

private:
    mutable std::mutex mutex_;
    std::vector<Violation> violations_;
    Pool pool_;
    const HardwarePort* clock_ = nullptr;
    bool echo_ = false;
};

}  // namespace kstub
