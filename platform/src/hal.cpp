// I/O space and DMA: opaque register mappings routed to the device model,
// DMA adapters and common buffers with bus addresses of their own.
#include <kstub/wdm.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "internals.h"

using kstub::BusDevice;
using kstub::CommonBuffer;
using kstub::Mapping;
using kstub::sys;

namespace {

std::string hex(uint64_t v) {
    std::ostringstream os;
    os << "0x" << std::hex << v;
    return os.str();
}

// What is wrong with a register access that registerTarget refuses.
[[gnu::cold]] void reportRegisterAccess(const volatile ULONG* reg, const char* what,
                                        const Mapping* m) {
    if (m == nullptr) {
        sys().verifier().report("mmio", std::string(what) + " at " +
                                            hex(reinterpret_cast<uintptr_t>(reg)) +
                                            ", which is not a mapped register address");
        return;
    }
    size_t off = reinterpret_cast<const volatile unsigned char*>(reg) - m->base;
    // Tested before the bounds, so an access to a dead mapping is reported as use after unmap even
    // when its offset is also bad.
    if (!m->live) {
        sys().verifier().report(
            "mmio", std::string(what) + " at offset " + hex(off) + " after MmUnmapIoSpace");
    } else if (off + 4 > m->length) {
        sys().verifier().report("mmio", std::string(what) + " at offset " + hex(off) +
                                            " outside the mapped range of " + hex(m->length) +
                                            " bytes");
    } else {
        sys().verifier().report("mmio", std::string(what) + " at unaligned offset " + hex(off));
    }
}

// Resolves a register address to its mapping; reports what is wrong with it.
KSTUB_HOT Mapping* registerTarget(const volatile ULONG* reg, const char* what, uint32_t* offset) {
    Mapping* m = sys().internals().findMapping(reg);
    if (m == nullptr || !m->live) {
        reportRegisterAccess(reg, what, m);
        return nullptr;
    }
    size_t off = reinterpret_cast<const volatile unsigned char*>(reg) - m->base;
    // All four bytes must lie inside the length the driver asked for, not the page-rounded
    // reservation: with a length of 0x100, offset 0xFC passes and 0x100 is refused.
    if (off + 4 > m->length || (off & 3) != 0) {
        reportRegisterAccess(reg, what, m);
        return nullptr;
    }
    // A range without a device was already reported by MmMapIoSpace, so its accesses are dropped
    // here without another report. On success the offset becomes relative to the BAR: 0x10 into a
    // mapping that starts 0x1000 into the BAR gives 0x1010.
    if (m->device == nullptr || m->bar < 0) return nullptr;
    *offset = uint32_t(off) + m->barOffset;
    return m;
}

// Granularity of bus addresses and buffer sizes; the host's own page size, which MmMapIoSpace asks
// for, is a separate value.
constexpr size_t kPage = 4096;
constexpr uint64_t kBusGap = 0x10000;  // between neighbours, so they never touch
constexpr uint64_t k4GiB = 1ull << 32;
constexpr uint64_t kBusTop = 1ull << 48;
// How many freed ranges are held back; a larger number keeps stale device writes detectable for
// longer but ties up more bus space.
constexpr size_t kRestingRanges = 2;

// The lowest bus range of `bytes` (page multiple) in [at, limit) that
// overlaps none of `taken` (start -> end).
bool firstFit(const std::map<uint64_t, uint64_t>& taken, uint64_t at, uint64_t limit,
              uint64_t bytes, uint64_t* bus) {
    for (const auto& [start, end] : taken) {
        if (end <= at) continue;
        // The new range needs its own gap before the next start, because the caller records it
        // with that gap added.
        if (start >= at + bytes + kBusGap) break;
        at = end;
    }
    // Written as a subtraction after at < limit is known, so it cannot wrap as at + bytes could.
    if (at >= limit || bytes > limit - at) return false;
    *bus = at;
    return true;
}

// The lowest free bus range the adapter can address: first fit, so freed
// ranges are used again, but the most recently freed ones only when
// nothing else fits, so that a device still writing into a buffer just
// freed is caught instead of landing in its successor.
bool placeOnBus(const kstub::Adapter& a, uint64_t bytes, uint64_t* bus) {
    const kstub::Options& o = sys().options();
    auto& in = sys().internals();
    // A non-zero dmaHighBusBase replaces the normal base and also raises the limit to 1 << 48,
    // even for an adapter whose description did not ask for 64-bit addresses.
    uint64_t at = o.dmaHighBusBase != 0 ? o.dmaHighBusBase : o.dmaBusBase;
    const uint64_t limit = o.dmaHighBusBase != 0 || a.addresses64 ? kBusTop : k4GiB;
    // Rounds up to a page, so 0x10001 becomes 0x11000; firstFit keeps that alignment because the
    // recorded ends are page multiples too.
    at = (at + kPage - 1) & ~uint64_t(kPage - 1);
    // Works on a copy: the resting ranges block the first search only, and the second one sees
    // just the live buffers.
    std::map<uint64_t, uint64_t> resting = in.busRanges;
    for (const auto& r : in.busResting) resting.insert(r);
    return firstFit(resting, at, limit, bytes, bus) ||
           firstFit(in.busRanges, at, limit, bytes, bus);
}

// Declared ahead because dmaOperations takes their addresses while gDmaOperations is initialised,
// above their definitions.
void putAdapter(PDMA_ADAPTER adapter);
PVOID allocateCommonBuffer(PDMA_ADAPTER adapter, ULONG length, PPHYSICAL_ADDRESS logical,
                           BOOLEAN cacheEnabled);
void freeCommonBuffer(PDMA_ADAPTER adapter, ULONG length, PHYSICAL_ADDRESS logical, PVOID va,
                      BOOLEAN cacheEnabled);

// The routines the stand-in provides; the rest of the table stays NULL.
DMA_OPERATIONS dmaOperations() {
    DMA_OPERATIONS o{};
    o.Size = sizeof(DMA_OPERATIONS);
    o.PutDmaAdapter = putAdapter;
    o.AllocateCommonBuffer = allocateCommonBuffer;
    o.FreeCommonBuffer = freeCommonBuffer;
    return o;
}
// One table shared by the adapters IoGetDmaAdapter hands out, so a change to it affects them all.
DMA_OPERATIONS gDmaOperations = dmaOperations();

// Compares addresses without dereferencing the argument, so an unknown pointer simply gives
// nullptr. Adapters already put back are found as well, which is why callers also test live.
kstub::Adapter* adapterOf(PDMA_ADAPTER adapter) {
    for (auto& a : sys().internals().adapters)
        if (&a->adapter == adapter) return a.get();
    return nullptr;
}

void putAdapter(PDMA_ADAPTER adapter) {
    kstub::Adapter* a = adapterOf(adapter);
    if (a == nullptr || !a->live) {
        sys().verifier().report("dma", "PutDmaAdapter of an adapter that is not live");
        return;
    }
    // One report is enough however many buffers remain, and the adapter is still put back
    // afterwards. Its record stays in the list with live cleared, so a second put is recognised.
    for (auto& b : sys().internals().buffers) {
        if (b.live && b.adapter == adapter) {
            sys().verifier().report("dma",
                                    "PutDmaAdapter while a common buffer is still allocated");
            break;
        }
    }
    a->live = false;
}

// Returns nullptr with *logical untouched on every failure. The bus range is chosen first but
// recorded only once the memory exists, so a failed allocation leaves no range occupied.
PVOID allocateCommonBuffer(PDMA_ADAPTER adapter, ULONG length, PPHYSICAL_ADDRESS logical,
                           BOOLEAN cacheEnabled) {
    kstub::Adapter* a = adapterOf(adapter);
    if (a == nullptr || !a->live) {
        sys().verifier().report("dma", "AllocateCommonBuffer on an adapter that is not live");
        return nullptr;
    }
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        sys().verifier().report("irql", "AllocateCommonBuffer above PASSIVE_LEVEL");
    }
    if (sys().faults().shouldFail("AllocateCommonBuffer") || length == 0) return nullptr;
    // Widened to size_t before adding, so a length near the top of ULONG does not wrap. A request
    // for 5000 bytes becomes 8192, which also meets aligned_alloc's need for a multiple of the
    // alignment.
    size_t rounded = (size_t(length) + kPage - 1) & ~(kPage - 1);
    uint64_t bus = 0;
    if (!placeOnBus(*a, rounded, &bus)) return nullptr;
    void* va = aligned_alloc(kPage, rounded);
    if (va == nullptr) return nullptr;
    // A non-zero fill makes a driver that expects zeroed memory show it.
    memset(va, 0xC7, rounded);
    auto& in = sys().internals();
    // The end includes the gap firstFit counts on: 0x2000 bytes at 0x10000 are recorded as 0x10000
    // -> 0x22000.
    in.busRanges[bus] = bus + rounded + kBusGap;
    CommonBuffer b;
    b.va = static_cast<unsigned char*>(va);
    b.bus = bus;
    // The requested length is kept, not the rounded one, because the free must name the same
    // value.
    b.length = length;
    b.cached = cacheEnabled != 0;
    b.adapter = adapter;
    in.buffers.push_back(b);
    logical->QuadPart = LONGLONG(b.bus);
    return va;
}

void freeCommonBuffer(PDMA_ADAPTER adapter, ULONG length, PHYSICAL_ADDRESS logical, PVOID va,
                      BOOLEAN cacheEnabled) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        sys().verifier().report("irql", "FreeCommonBuffer above PASSIVE_LEVEL");
    }
    // The C heap may hand an address out again: only a live record counts.
    bool freedBefore = false;
    // Dead records stay in the list and may share an address with a live one, so the search goes
    // on past them and only remembers that one was seen.
    for (auto& b : sys().internals().buffers) {
        if (b.va != va) continue;
        if (!b.live) {
            freedBefore = true;
            continue;
        }
        // A mismatch leaves the buffer allocated and its record live, so the leak checks can still
        // find it.
        if (b.adapter != adapter || b.length != length || b.bus != uint64_t(logical.QuadPart) ||
            b.cached != (cacheEnabled != 0)) {
            sys().verifier().report("dma",
                                    "FreeCommonBuffer with other arguments than the "
                                    "allocation (adapter, length, address or caching)");
            return;
        }
        b.live = false;
        // The range moves from the live map to the resting queue. Once a third is queued the
        // oldest drops out, and its addresses become ordinary free space for placeOnBus.
        auto& in = sys().internals();
        auto range = in.busRanges.find(b.bus);
        if (range != in.busRanges.end()) {
            in.busResting.push_back(*range);
            if (in.busResting.size() > kRestingRanges) in.busResting.pop_front();
            in.busRanges.erase(range);
        }
        memset(b.va, 0xDF, length);
        free(b.va);
        return;
    }
    if (freedBefore) {
        sys().verifier().report("dma", "FreeCommonBuffer of a buffer already freed");
        return;
    }
    sys().verifier().report("dma", "FreeCommonBuffer of an address that is no common buffer");
}

}  // namespace

extern "C" {

// Reserves address space as a handle rather than usable memory: registers are reached only through
// the READ_ and WRITE_REGISTER routines, which turn the address back into a BAR offset.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes,
                   MEMORY_CACHING_TYPE CacheType) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        sys().verifier().report("irql", "MmMapIoSpace above DISPATCH_LEVEL");
    }
    if (sys().faults().shouldFail("MmMapIoSpace")) return nullptr;
    if (NumberOfBytes == 0) return nullptr;
    if (CacheType != MmNonCached) {
        sys().verifier().report("mmio", "device registers mapped cached");
    }
    auto& in = sys().internals();
    uint64_t phys = uint64_t(PhysicalAddress.QuadPart);
    Mapping m;
    m.physical = phys;
    m.length = NumberOfBytes;
    for (auto& d : in.devices) {
        for (auto& r : d->function().resources) {
            if (r.kind != kstub::ResourceSpec::Memory) continue;
            // The whole range must fit inside one memory resource. A mapping at 0xF0001000 in a
            // resource starting at 0xF0000000 gets barOffset 0x1000.
            if (phys >= r.start && phys + NumberOfBytes <= r.start + r.length) {
                m.device = d.get();
                m.model = &d->board();
                m.bar = r.bar;
                m.barOffset = uint32_t(phys - r.start);
            }
        }
    }
    // Reported but still mapped: the driver gets an address, its reads return all ones and its
    // writes vanish.
    if (m.device == nullptr) {
        sys().verifier().report("mmio",
                                "MmMapIoSpace of " + hex(phys) + ", which no device decodes");
    }
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    m.reserved = (NumberOfBytes + page - 1) / page * page;
    // PROT_NONE makes a direct dereference fault at once instead of silently bypassing the device
    // model.
    void* base = mmap(nullptr, m.reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    m.base = static_cast<unsigned char*>(base);
    // Growing the vector can move its elements, so a Mapping pointer must not be kept across this
    // call.
    in.mappings.push_back(m);
    return base;
}

void MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        sys().verifier().report("irql", "MmUnmapIoSpace above DISPATCH_LEVEL");
    }
    // The first match on base decides, unlike in freeCommonBuffer, because a kept reservation's
    // address is not handed out again.
    for (auto& m : sys().internals().mappings) {
        if (m.base != BaseAddress) continue;
        if (!m.live) {
            sys().verifier().report("mmio", "MmUnmapIoSpace of a range already unmapped");
            return;
        }
        // A wrong length is only reported; the range is unmapped all the same.
        if (m.length != NumberOfBytes) {
            sys().verifier().report("mmio", "MmUnmapIoSpace with another length than mapped");
        }
        // The reservation stays, so a later access is caught as "after unmap".
        m.live = false;
        return;
    }
    sys().verifier().report("mmio", "MmUnmapIoSpace of an address that was never mapped");
}

KSTUB_HOT ULONG READ_REGISTER_ULONG(volatile ULONG* Register) {
    // Comes before the lookup, so a mapping that was unmapped while other code ran here is noticed
    // by registerTarget.
    sys().machine().preemptionPoint();
    uint32_t offset = 0;
    Mapping* m = registerTarget(Register, "register read", &offset);
    // All ones is what a PCI read returns when no device answers.
    if (m == nullptr) return 0xFFFFFFFFu;
    ULONG v;
    // The lock covers the model call alone and is released before safePoint; std::mutex is not
    // recursive, so a register access made from there would otherwise deadlock.
    if (std::mutex* hw = sys().machine().hardwareLock()) {
        std::lock_guard<std::mutex> lk(*hw);
        v = m->model->mmioRead(m->bar, offset);
    } else {
        v = m->model->mmioRead(m->bar, offset);
    }
    sys().machine().safePoint();
    return v;
}

KSTUB_HOT void WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value) {
    sys().machine().preemptionPoint();
    uint32_t offset = 0;
    Mapping* m = registerTarget(Register, "register write", &offset);
    if (m == nullptr) return;
    if (std::mutex* hw = sys().machine().hardwareLock()) {
        std::lock_guard<std::mutex> lk(*hw);
        m->model->mmioWrite(m->bar, offset, Value);
    } else {
        m->model->mmioWrite(m->bar, offset, Value);
    }
    sys().machine().safePoint();
}

KSTUB_HOT void READ_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count) {
    // Register + i advances four bytes at a time, so three reads from offset 0x10 hit 0x10, 0x14
    // and 0x18. Each is checked singly: a refused one stores all ones and the loop goes on.
    for (ULONG i = 0; i < Count; ++i) Buffer[i] = READ_REGISTER_ULONG(Register + i);
}

PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT PhysicalDeviceObject,
                             PDEVICE_DESCRIPTION DeviceDescription, PULONG NumberOfMapRegisters) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        sys().verifier().report("irql", "IoGetDmaAdapter above PASSIVE_LEVEL");
    }
    BusDevice* d = sys().internals().deviceOf(PhysicalDeviceObject);
    // Other objects in the device's stack are refused too; only the physical one will do.
    if (d == nullptr || PhysicalDeviceObject != d->pdo()) {
        sys().verifier().report("dma",
                                "IoGetDmaAdapter for an object that is not a physical "
                                "device object");
        return nullptr;
    }
    if (DeviceDescription == nullptr || NumberOfMapRegisters == nullptr) return nullptr;
    if (DeviceDescription->Version > 2) return nullptr;
    if (sys().faults().shouldFail("IoGetDmaAdapter")) return nullptr;
    auto a = std::make_unique<kstub::Adapter>();
    a->adapter.Version = 1;
    a->adapter.Size = sizeof(DMA_ADAPTER);
    a->adapter.DmaOperations = &gDmaOperations;
    a->device = d;
    a->addresses64 = DeviceDescription->Dma64BitAddresses != 0;
    // The adapter grants fewer map registers than asked for, as real ones do.
    if (*NumberOfMapRegisters > 256) *NumberOfMapRegisters = 256;
    sys().internals().adapters.push_back(std::move(a));
    // The adapter sits in its own heap object, so this address stays valid when the vector grows,
    // and adapterOf can identify it later.
    return &sys().internals().adapters.back()->adapter;
}

}  // extern "C"
