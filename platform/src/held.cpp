// What a driver still holds: checked after a device's stop and removal and
// at unload, and listed for the tests' "nothing held" checks.
//
// A stop must give back what the start took, a removal what the device
// took since it was added. Pool blocks are told apart by their serial
// numbers: a block allocated since the device's start (or add) that no
// object bag holds is the device's leak. While other devices live, only the
// blocks allocated inside this device's own dispatch calls are its for sure,
// and only those are checked. Objects the kernel tracks per device
// (mappings, adapters, common buffers, unsent IRPs) are checked per device;
// connected interrupts and object references only when no other device
// lives.
#include <cstdio>
#include <set>

#include "internals.h"
#include "ks_objects.h"

namespace kstub {

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Every item of every object bag: the platform frees those itself.
std::set<const void*> bagItems(System& sys) {
    std::set<const void*> out;
    for (auto& b : sys.internals().bags) {
        for (auto& item : b->items) out.insert(item.item);
    }
    if (sys.internals().ks) {
        std::lock_guard<std::mutex> hold(ks::state().lock);
        for (auto& [handle, b] : ks::state().bags) {
            for (auto& item : b->items) out.insert(item.item);
        }
    }
    return out;
}

bool hasOpenFilters(System& sys, const BusDevice& device) {
    if (!sys.internals().ks) return false;
    std::lock_guard<std::mutex> hold(ks::state().lock);
    for (auto& f : ks::state().filters) {
        if (f->device == &device && f->open) return true;
    }
    return false;
}

bool otherDeviceLives(System& sys, const BusDevice& device) {
    for (auto& d : sys.internals().devices) {
        if (d.get() != &device && !d->removed()) return true;
    }
    return false;
}

bool ownedBy(System& sys, PDMA_ADAPTER adapter, const BusDevice* device) {
    for (auto& a : sys.internals().adapters) {
        if (&a->adapter == adapter) return device == nullptr || a->device == device;
    }
    return false;
}

BusDevice* irpTarget(System& sys, const IRP& irp) {
    return sys.internals().deviceOf(irp.Stack[IRP_STACK_SIZE - 1].DeviceObject);
}

// Reports the kernel objects `device` (every device when null) still holds.
void reportObjects(System& sys, const BusDevice* device, const char* when) {
    auto& in = sys.internals();
    Verifier& v = sys.verifier();
    for (auto& m : in.mappings) {
        if (m.live && !m.leakReported && (device == nullptr || m.device == device)) {
            m.leakReported = true;
            v.report("leak", "leak.mapping",
                     format("an I/O mapping of 0x%llx bytes at 0x%llx is still mapped at %s",
                            (unsigned long long)m.length, (unsigned long long)m.physical, when));
        }
    }
    for (auto& b : in.buffers) {
        if (b.live && !b.leakReported && ownedBy(sys, b.adapter, device)) {
            b.leakReported = true;
            v.report("leak", "leak.common-buffer",
                     format("a common buffer of %u bytes at bus address 0x%llx is still "
                            "allocated at %s",
                            b.length, (unsigned long long)b.bus, when));
        }
    }
    for (auto& a : in.adapters) {
        if (a->live && !a->leakReported && (device == nullptr || a->device == device)) {
            a->leakReported = true;
            v.report("leak", "leak.adapter", format("a DMA adapter was not put back at %s", when));
        }
    }
    for (auto& irp : in.irps) {
        if (in.unsentIrps.count(irp.get()) == 0) continue;
        if (device != nullptr && irpTarget(sys, *irp) != device) continue;
        in.unsentIrps.erase(irp.get());
        v.report("irp", "irp.unsent",
                 format("an IRP (major function %u) built by IoBuildSynchronousFsdRequest was "
                        "never sent, found at %s",
                        unsigned(irp->Stack[IRP_STACK_SIZE - 1].MajorFunction), when));
    }
    if (device == nullptr || !otherDeviceLives(sys, *device)) {
        const int interrupts = sys.liveInterrupts();
        if (interrupts > in.interruptsReported) {
            v.report("leak", "leak.interrupt",
                     format("%d interrupt(s) still connected at %s", interrupts, when));
        }
        in.interruptsReported = interrupts;
        if (in.references > in.referencesReported) {
            v.report(
                "leak", "leak.reference",
                format("%d device object reference(s) outstanding at %s", in.references, when));
        }
        in.referencesReported = in.references;
    }
    // System threads still running belong here once the kernel tracks them.
}

// Pool blocks of the device allocated after `since`, or only those inside
// its own dispatch calls while other devices live.
void reportPool(System& sys, const BusDevice& device, uint64_t since, bool onlyWindows,
                const char* when) {
    const auto held = bagItems(sys);
    Pool& pool = sys.verifier().pool();
    if (!onlyWindows) {
        pool.reportLeaks(when, since, held);
        return;
    }
    auto it = sys.internals().ledgers.find(&device);
    if (it == sys.internals().ledgers.end()) return;
    for (const auto& [first, last] : it->second.windows) {
        if (first >= since) pool.reportLeaks(when, first, held, last);
    }
}

}  // namespace

void noteDispatchBegins(BusDevice& device, Dispatch what) {
    auto& ledger = sys().internals().ledgers[&device];
    const uint64_t serial = sys().verifier().pool().lastSerial();
    if (what == Dispatch::Add) ledger.added = serial;
    if (what == Dispatch::Start) ledger.started = serial;
    ledger.windows.emplace_back(serial, serial);
}

void noteDispatchEnds(BusDevice& device) {
    auto& ledger = sys().internals().ledgers[&device];
    if (!ledger.windows.empty())
        ledger.windows.back().second = sys().verifier().pool().lastSerial();
}

void checkAfterStop(BusDevice& device) {
    System& s = sys();
    auto& ledger = s.internals().ledgers[&device];
    const char* when = "device stop";
    // Filters left open keep what they took; the start's own blocks must go.
    const bool onlyWindows = otherDeviceLives(s, device) || hasOpenFilters(s, device);
    reportPool(s, device, ledger.started, onlyWindows, when);
    reportObjects(s, &device, when);
}

void checkAfterRemoval(BusDevice& device) {
    System& s = sys();
    auto& ledger = s.internals().ledgers[&device];
    const char* when = "device removal";
    reportPool(s, device, ledger.added, otherDeviceLives(s, device), when);
    reportObjects(s, &device, when);
}

void checkAtUnload(System& s) {
    s.verifier().pool().checkAll();
    s.verifier().pool().reportLeaks("driver unload");
    reportObjects(s, nullptr, "driver unload");
    for (const std::string& api : s.faults().unknownPoints()) {
        s.verifier().report("faults", "faults.unknown-point",
                            "the fault plan was given '" + api + "', which is no fault point");
    }
}

std::vector<std::string> heldResources(System& s) {
    std::vector<std::string> out;
    auto& in = s.internals();
    const uint64_t blocks = s.verifier().pool().liveBlocks();
    if (blocks != 0) {
        std::string tags;
        for (const auto& [tag, st] : s.verifier().pool().allStats()) {
            if (st.liveBlocks == 0) continue;
            tags += format(" '%s' %llu", tagName(tag).c_str(), (unsigned long long)st.liveBlocks);
        }
        out.push_back(format("pool: %llu block(s):%s", (unsigned long long)blocks, tags.c_str()));
    }
    auto add = [&out](const char* what, int n) {
        if (n != 0) out.push_back(format("%s: %d", what, n));
    };
    add("mappings", s.liveMappings());
    add("common buffers", s.liveCommonBuffers());
    add("adapters", s.liveAdapters());
    add("interrupts", s.liveInterrupts());
    add("references", in.references);
    add("IRPs not completed", int(in.irps.size()));
    return out;
}

}  // namespace kstub
