// The verifier: pool accounting, resource tracking and rule reports, always
// on. Reports are recorded, never fatal, so a test can look at them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <kstub/faults.h>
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
    // The rule broken ("pool.leak", "irp.unsent", ...); the category for a
    // report that names no rule of its own.
    std::string rule;
};

struct PoolTagStats {
    uint64_t liveBlocks = 0;
    uint64_t liveBytes = 0;
    uint64_t totalAllocations = 0;
    uint64_t peakBytes = 0;
};

class Verifier;
class System;

// What the System's driver still holds, one line per kind (pool blocks by
// tag, mappings, common buffers, adapters, interrupts, references, IRPs):
// empty when nothing is held.
std::vector<std::string> heldResources(System& system);

// The pool. Fresh blocks are filled with kPoolPoison, surrounded by
// redzones that are checked at free; freed blocks are poisoned with
// kFreedPoison and held in a quarantine before they go back to the C heap.
// A block whose poison changed while it sat in the quarantine was written
// after its free. Built with AddressSanitizer, the redzones and the
// quarantined blocks are poisoned for it too, so the first access to one,
// a read included, stops the run with a report naming the block and the
// rule. Reports go to the owning Verifier (category "pool").
class Pool {
public:
    static constexpr uint8_t kPoolPoison = 0xC5;
    static constexpr uint8_t kFreedPoison = 0xDF;
    static constexpr uint8_t kRedzoneFill = 0xFD;
    static constexpr size_t kRedzone = 32;
    static constexpr size_t kCacheLine = 64;
    static constexpr size_t kQuarantineBlocks = 256;
    static constexpr size_t kQuarantineBytes = 32u << 20;  // a few rings' worth

    // True when redzones and freed blocks are poisoned for AddressSanitizer
    // (then a test that touches one dies in the sanitizer's report instead).
    static bool poisonsForSanitizer();

    Pool();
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
    // The serial number of the latest allocation (0: none yet).
    uint64_t lastSerial() const;
    // Checks the redzones of every live block and the poison of every
    // quarantined one; reports and returns the number broken.
    int checkAll();
    // Reports every live block as a leak (tag, size, sequence number); returns how many.
    int reportLeaks(const char* when);
    // Reports the live blocks with serials in (sinceSerial, untilSerial]
    // that are not in `held` and were not reported as leaks before; returns
    // how many.
    int reportLeaks(const char* when, uint64_t sinceSerial, const std::set<const void*>& held,
                    uint64_t untilSerial = UINT64_MAX);
    // Frees everything still live without reporting (end of a System).
    void releaseAll();

    // The rule and the block when `address` lies in a live block's redzone
    // or in a quarantined block; empty otherwise. For the sanitizer's
    // report: never blocks.
    std::string describeAccess(const void* address, bool write, size_t size) const;

private:
    struct Block {
        size_t size;
        uint32_t tag;
        int poolType;
        uint64_t serial;
        unsigned char* raw;  // start of the leading redzone
        size_t head;         // length of the leading redzone
        bool reported;       // a broken redzone was reported already
        bool leakReported;
    };
    struct Freed {
        unsigned char* user;
        Block block;
    };
    struct Report {
        std::string rule;
        std::string message;
    };
    using Reports = std::vector<Report>;
    bool checkRedzones(const void* p, Block& b, const char* when, Reports& out);
    bool checkFreed(Freed& f, const char* when, Reports& out);
    void recycle(Freed& f, Reports& out);
    void account(const Block& b, bool allocated);
    void emit(Reports& reports);
    mutable std::mutex mutex_;
    std::map<const void*, Block> live_;
    std::deque<Freed> quarantine_;
    size_t quarantineBytes_ = 0;
    std::map<uint32_t, PoolTagStats> stats_;
    std::map<int, PoolTagStats> typeStats_;
    uint64_t serial_ = 0;
    Verifier* reporter_ = nullptr;
    uint8_t freshPoison_ = kPoolPoison;
};

class Verifier {
public:
    Verifier() { pool_.setReporter(this); }
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;

    [[gnu::cold]] void report(std::string category, std::string message);
    [[gnu::cold]] void report(std::string category, std::string rule, std::string message);
    std::vector<Violation> violations() const;
    // Returns and forgets the recorded violations.
    std::vector<Violation> take();
    bool any(std::string_view category) const;
    bool anyRule(std::string_view rule) const;
    size_t countRule(std::string_view rule) const;
    size_t count() const;
    std::string summary() const;  // one line per violation: time, rule, message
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
