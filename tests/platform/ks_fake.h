// A tiny minidriver for the streaming-class tests: one filter type with an
// input pin (a medium, an 88-byte transport range) and an output pin (a
// 64-byte range, framing, a queue), dispatch routines that record what the
// platform called and fail on request, and a machine with one device.
#pragma once

#include <gtest/gtest.h>
#include <kstub/bdamedia.h>
#include <kstub/streaming.h>
#include <kstub/system.h>

#include <string>
#include <vector>

namespace ksfake {

constexpr GUID kReferenceA = {
    0x1B7E3C51, 0x3A20, 0x4B6E, {0x9F, 0x11, 0x2C, 0x0D, 0x5E, 0x61, 0x70, 0x01}};
// Differs from kReferenceA in the last byte alone, so a comparison that stops early would take the
// two for equal.
constexpr GUID kReferenceB = {
    0x1B7E3C51, 0x3A20, 0x4B6E, {0x9F, 0x11, 0x2C, 0x0D, 0x5E, 0x61, 0x70, 0x02}};
constexpr GUID kMedium = {
    0x5D0C7A90, 0x66E1, 0x4C2B, {0x8A, 0x3F, 0x91, 0x22, 0x07, 0xB4, 0xC8, 0x5E}};
constexpr GUID kOtherCategory = {
    0x2A4E6F81, 0x0C93, 0x4D57, {0xB1, 0x68, 0x3E, 0x9A, 0x40, 0x12, 0x7C, 0xD5}};

// Holds 512 transport packets of 188 bytes: 512 * 188 = 96256.
constexpr ULONG kFrameBytes = 96256;
// Marks the context blocks in the pool, so that live(kContextTag) shows whether a bag has freed
// them.
const ULONG kContextTag = kstub::makeTag("Test");
const ULONG kEditTag = kstub::makeTag("KVTN");

// Holds the target state before the old one, the order in which pinSetState gets them; swapping
// them in an initializer still compiles.
struct Transition {
    ULONG pin;
    KSSTATE to;
    KSSTATE from;
    bool operator==(const Transition& o) const {
        return pin == o.pin && to == o.to && from == o.from;
    }
};

struct IntersectCall {
    PVOID context;
    ULONG pinId;
    const KSDATARANGE* descriptorRange;
    ULONG callerFormatSize;
    ULONG bufferSize;
    bool dataNull;
};

// What the dispatch routines do and what they saw.
struct Driver {
    NTSTATUS filterCreateStatus = STATUS_SUCCESS;
    NTSTATUS pinCreateStatus = STATUS_SUCCESS;
    NTSTATUS setFormatStatus = STATUS_SUCCESS;
    bool failTransition = false;
    // Looked at only while failTransition is set, because its zero value is itself a well-formed
    // transition of pin 0.
    Transition failAt{};
    NTSTATUS failStatus = STATUS_UNSUCCESSFUL;
    // Used up from the front; once it is empty, intersectHandler answers STATUS_NO_MATCH.
    std::vector<std::pair<NTSTATUS, ULONG>> intersectAnswers;  // per call: status, size (0: unset)

    std::vector<std::string> calls;
    std::vector<Transition> transitions;
    std::vector<IntersectCall> intersects;
    int contextsFreed = 0;
    // Lookups made inside the creates.
    PKSFILTER filterFromCreateIrp = nullptr;
    PKSPIN pinFromFilterCreateIrp = nullptr;
    PKSDEVICE deviceOfFilter = nullptr;
    PKSFILTER filterFromPinCreateIrp = nullptr;
    PKSPIN pinFromPinCreateIrp = nullptr;
    PKSDEVICE deviceOfPin = nullptr;
    PKSFILTER parentOfPin = nullptr;
    const KSDATARANGE* formatRange = nullptr;
};

// The dispatch routines are plain functions with no fixture to refer to, so they find their
// records here. Rig sets it and its destructor clears it. They use it unchecked, so none of them
// may run outside a Rig's life, and two Rigs cannot be alive together.
inline Driver* g = nullptr;

inline void freeContext(PVOID p) {
    ExFreePool(p);
    ++g->contextsFreed;
}

// A context in the object's bag, as a minidriver keeps its objects.
inline NTSTATUS addContext(KSOBJECT_BAG bag, PVOID* context) {
    // Who frees the block changes along the way: once the bag has taken it, the bag does so
    // through freeContext; if the bag refuses, it is freed on the spot and contextsFreed is not
    // raised. The context pointer is written on success alone.
    PVOID c = ExAllocatePoolWithTag(NonPagedPool, 32, kContextTag);
    if (c == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = KsAddItemToObjectBag(bag, c, freeContext);
    if (!NT_SUCCESS(status)) {
        ExFreePool(c);
        return status;
    }
    *context = c;
    return STATUS_SUCCESS;
}

inline NTSTATUS filterCreate(PKSFILTER filter, PIRP irp) {
    g->calls.push_back("filter create");
    g->filterFromCreateIrp = KsGetFilterFromIrp(irp);
    g->pinFromFilterCreateIrp = KsGetPinFromIrp(irp);
    g->deviceOfFilter = KsGetDevice(filter);
    // The context goes into the bag before the chosen status is returned, so a create told to fail
    // leaves an item behind that the platform has to free; contextsFreed shows whether it did.
    NTSTATUS status = addContext(filter->Bag, &filter->Context);
    if (!NT_SUCCESS(status)) return status;
    return g->filterCreateStatus;
}

inline NTSTATUS filterClose(PKSFILTER, PIRP) {
    g->calls.push_back("filter close");
    return STATUS_SUCCESS;
}

inline NTSTATUS pinCreate(PKSPIN pin, PIRP irp) {
    g->calls.push_back("pin " + std::to_string(pin->Id) + " create");
    g->filterFromPinCreateIrp = KsGetFilterFromIrp(irp);
    g->pinFromPinCreateIrp = KsGetPinFromIrp(irp);
    g->deviceOfPin = KsGetDevice(pin);
    g->parentOfPin = KsPinGetParentFilter(pin);
    NTSTATUS status = addContext(pin->Bag, &pin->Context);
    if (!NT_SUCCESS(status)) return status;
    return g->pinCreateStatus;
}

inline NTSTATUS pinClose(PKSPIN pin, PIRP) {
    g->calls.push_back("pin " + std::to_string(pin->Id) + " close");
    return STATUS_SUCCESS;
}

inline NTSTATUS pinSetFormat(PKSPIN pin, PKSDATAFORMAT old, PKSMULTIPLE_ITEM,
                             const KSDATARANGE* range, const KSATTRIBUTE_LIST*) {
    g->calls.push_back("pin " + std::to_string(pin->Id) + " format");
    // The format is expected to be the pin's first, so there is no old one. EXPECT is used because
    // ASSERT returns without a value and would not compile in a function returning NTSTATUS.
    EXPECT_EQ(old, nullptr);
    g->formatRange = range;
    return g->setFormatStatus;
}

inline NTSTATUS pinSetState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    Transition t{pin->Id, to, from};
    // Recorded before the failure check, so a refused transition also appears in the list.
    g->transitions.push_back(t);
    if (g->failTransition && g->failAt == t) return g->failStatus;
    return STATUS_SUCCESS;
}

inline NTSTATUS intersectHandler(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE caller,
                                 PKSDATARANGE descriptor, ULONG bufferSize, PVOID data,
                                 PULONG dataSize) {
    EXPECT_EQ(KsGetFilterFromIrp(irp), context);
    g->intersects.push_back(
        {context, pin->PinId, descriptor, caller->FormatSize, bufferSize, data == nullptr});
    if (g->intersectAnswers.empty()) return STATUS_NO_MATCH;
    auto answer = g->intersectAnswers.front();
    g->intersectAnswers.erase(g->intersectAnswers.begin());
    // A size of 0 leaves the caller's value as it was. The data buffer is not written in either
    // case: an answer is just a status and a size.
    if (answer.second) *dataSize = answer.second;
    return answer.first;
}

// One filter type. The descriptors are writable, as a minidriver's are.
struct Descriptors {
    // The ranges, pins and filter descriptor below hold pointers to other members of this object.
    // A copy would still point into the original, so it is used in place and has to outlive the
    // factories made from it.
    KSPIN_MEDIUM inputMedium{};
    KS_DATARANGE_BDA_TRANSPORT inputRange{};
    KSDATARANGE outputRange{};
    KSDATARANGE outputRangeAlike{};  // same GUIDs as outputRange, another size
    PKSDATARANGE inputRanges[1];
    PKSDATARANGE outputRanges[2];
    KSALLOCATOR_FRAMING_EX framing{};
    KSPIN_DISPATCH pinDispatch{};
    KSFILTER_DISPATCH filterDispatch{};
    KSPIN_DESCRIPTOR_EX pins[2]{};
    GUID category;
    GUID reference;
    // Runs straight from filter pin 0 to filter pin 1: KSFILTER_NODE stands for the filter itself,
    // so no topology node lies between.
    KSTOPOLOGY_CONNECTION connection{KSFILTER_NODE, 0, KSFILTER_NODE, 1};
    KSFILTER_DESCRIPTOR filter{};

    explicit Descriptors(const GUID& ref = kReferenceA,
                         const GUID& cat = KSCATEGORY_BDA_RECEIVER_COMPONENT)
        : category(cat), reference(ref) {
        inputMedium.Set = kMedium;
        // Gives the size of the whole extended structure, since readers go by FormatSize to find
        // where a range ends.
        inputRange.DataRange.FormatSize = sizeof(KS_DATARANGE_BDA_TRANSPORT);
        inputRange.DataRange.MajorFormat = KSDATAFORMAT_TYPE_STREAM;
        inputRange.DataRange.SubFormat = KSDATAFORMAT_TYPE_MPEG2_TRANSPORT;
        inputRange.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT;
        inputRange.BdaTransportInfo.ulcbPhyiscalPacket = 188;
        inputRange.BdaTransportInfo.ulcbPhyiscalFrame = kFrameBytes;
        outputRange.FormatSize = sizeof(KSDATARANGE);
        outputRange.SampleSize = kFrameBytes;
        outputRange.MajorFormat = KSDATAFORMAT_TYPE_STREAM;
        outputRange.SubFormat = KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT;
        outputRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
        // Copied after the other fields are set, so the two differ in SampleSize alone and
        // matching by GUIDs cannot separate them.
        outputRangeAlike = outputRange;
        outputRangeAlike.SampleSize = 188;
        inputRanges[0] = reinterpret_cast<PKSDATARANGE>(&inputRange);
        outputRanges[0] = &outputRange;
        outputRanges[1] = &outputRangeAlike;

        framing.CountItems = 1;
        framing.OutputCompression = {1, 1, 0};
        KS_FRAMING_ITEM& item = framing.FramingItem[0];
        item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
        item.Flags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY;
        item.Frames = 64;
        item.PhysicalRange = {0, 0xFFFFFFFF, 1};
        // Minimum and maximum are equal, which leaves a single frame size to choose.
        item.FramingRange.Range = {kFrameBytes, kFrameBytes, 1};

        pinDispatch.Create = pinCreate;
        pinDispatch.Close = pinClose;
        pinDispatch.SetDataFormat = pinSetFormat;
        pinDispatch.SetDeviceState = pinSetState;
        filterDispatch.Create = filterCreate;
        filterDispatch.Close = filterClose;

        KSPIN_DESCRIPTOR_EX& in = pins[0];
        in.Dispatch = &pinDispatch;
        in.PinDescriptor.MediumsCount = 1;
        in.PinDescriptor.Mediums = &inputMedium;
        in.PinDescriptor.DataRangesCount = 1;
        in.PinDescriptor.DataRanges = inputRanges;
        in.PinDescriptor.DataFlow = KSPIN_DATAFLOW_IN;
        in.PinDescriptor.Communication = KSPIN_COMMUNICATION_BOTH;
        in.PinDescriptor.Category = &PINNAME_BDA_TRANSPORT;
        in.PinDescriptor.Name = &PINNAME_BDA_TRANSPORT;
        in.Flags = KSPIN_FLAG_FIXED_FORMAT | KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT |
                   KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING;
        in.InstancesPossible = 1;
        in.IntersectHandler = intersectHandler;

        KSPIN_DESCRIPTOR_EX& out = pins[1];
        out.Dispatch = &pinDispatch;
        out.PinDescriptor.DataRangesCount = 2;
        out.PinDescriptor.DataRanges = outputRanges;
        out.PinDescriptor.DataFlow = KSPIN_DATAFLOW_OUT;
        out.PinDescriptor.Communication = KSPIN_COMMUNICATION_BOTH;
        out.PinDescriptor.Category = &PINNAME_BDA_TRANSPORT;
        out.PinDescriptor.Name = &PINNAME_BDA_TRANSPORT;
        out.Flags = KSPIN_FLAG_FIXED_FORMAT | KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING;
        out.InstancesPossible = 1;
        out.AllocatorFraming = &framing;
        out.IntersectHandler = intersectHandler;

        filter.Dispatch = &filterDispatch;
        filter.Version = KSFILTER_DESCRIPTOR_VERSION;
        filter.ReferenceGuid = &reference;
        filter.PinDescriptorsCount = 2;
        // This is the step from one pin descriptor to the next when the array is walked, so it
        // must match the element type of pins.
        filter.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
        filter.PinDescriptors = pins;
        filter.CategoriesCount = 1;
        filter.Categories = &category;
        filter.ConnectionsCount = 1;
        filter.Connections = &connection;
    }

    const KSDATAFORMAT* inputFormat() const {
        return reinterpret_cast<const KSDATAFORMAT*>(&inputRange);
    }
    const KSDATAFORMAT* outputFormat() const { return &outputRange; }
};

// A DPC that fills the leading edge of a pin under a spin lock of its own,
// as a transport-stream DPC does: frame k is filled with the byte k.
struct FrameSource {
    KDPC dpc;
    KSPIN_LOCK lock = 0;
    PKSPIN pin = nullptr;
    // Advances only when a frame was filled, so a run that finds none leaves no hole in the byte
    // sequence. It wraps to 0 after 255.
    UCHAR next = 1;
    std::vector<KIRQL> irqls;

    static void run(PKDPC, PVOID context, PVOID, PVOID) {
        auto* s = static_cast<FrameSource*>(context);
        // A DPC already runs at DISPATCH_LEVEL, so this form takes the lock without changing the
        // IRQL; the matching release below does not lower it either.
        KeAcquireSpinLockAtDpcLevel(&s->lock);
        s->irqls.push_back(KeGetCurrentIrql());
        PKSSTREAM_POINTER p =
            KsPinGetLeadingEdgeStreamPointer(s->pin, KSSTREAM_POINTER_STATE_LOCKED);
        if (p != nullptr) {
            memset(p->OffsetOut.Data, s->next++, p->OffsetOut.Count);
            // Uses up the whole remaining output count, which completes the frame and moves the
            // leading edge to the next one.
            KsStreamPointerAdvanceOffsetsAndUnlock(p, 0, p->OffsetOut.Count, FALSE);
        }
        KeReleaseSpinLockFromDpcLevel(&s->lock);
    }
    // Queues the DPC every `period` from now on, `count` times.
    void start(kstub::Machine& m, PKSPIN target, int count, kstub::Ticks period) {
        pin = target;
        KeInitializeDpc(&dpc, run, this);
        // Runs start one period from now: with t0 = 50, period 100 and count 3 they fall due at
        // 150, 250 and 350. The events hold this, so the object must stay alive until the last
        // one.
        kstub::Ticks t0 = m.now();
        for (int k = 1; k <= count; ++k)
            m.schedule(t0 + k * period, [this] { KeInsertQueueDpc(&dpc, nullptr, nullptr); });
    }
};

// Answers zero to every read and drops writes, for tests that need a device on the bus but not its
// registers.
class NullBoard : public kstub::BoardModel {
public:
    void attach(kstub::HardwarePort*) override {}
    uint32_t mmioRead(int, uint32_t) override { return 0; }
    void mmioWrite(int, uint32_t, uint32_t) override {}
    void configRead(uint32_t, void* buffer, uint32_t length) override { memset(buffer, 0, length); }
    void configWrite(uint32_t, const void*, uint32_t) override {}
};

// A machine with started devices and the fake driver's records. No
// minidriver image is loaded: the tests call the factory functions the way
// a device start would.
class Rig : public ::testing::Test {
protected:
    Rig() {
        g = &driver;
        for (int i = 0; i < 2; ++i) {
            kstub::PciFunction f;
            f.busNumber = 3 + i;
            devices[i] = &sys.addDevice(f, boards[i]);
            sys.start(*devices[i]);
        }
    }
    ~Rig() override { g = nullptr; }

    // The descriptor must stay alive as long as the factory, which keeps the pointer. With the
    // default flag the factory ends when its device stops; pass 0 to have it survive.
    PKSFILTERFACTORY makeFactory(const KSFILTER_DESCRIPTOR* d, int device = 0,
                                 ULONG flags = KSCREATE_ITEM_FREEONSTOP) {
        PKSFILTERFACTORY f = nullptr;
        EXPECT_EQ(KsCreateFilterFactory(devices[device]->fdo(), d, nullptr, nullptr, flags, nullptr,
                                        nullptr, &f),
                  STATUS_SUCCESS);
        return f;
    }
    PKSFILTER openFilter(PKSFILTERFACTORY factory) {
        PKSFILTER f = nullptr;
        EXPECT_EQ(kstub::ks::openFilter(factory, &f), STATUS_SUCCESS);
        return f;
    }
    PKSPIN outputPin(PKSFILTER filter) {
        PKSPIN p = nullptr;
        EXPECT_EQ(kstub::ks::createPin(filter, 1, descriptors.outputFormat(), nullptr, &p),
                  STATUS_SUCCESS);
        return p;
    }
    uint64_t live(ULONG tag) { return sys.verifier().pool().stats(tag).liveBlocks; }

public:
    // Declared before sys so that they are destroyed after it, since the devices in sys are bound
    // to these boards. The members here are public because lambdas in the factory tests reach sys
    // and devices through a FactoryTest reference.
    NullBoard boards[2];
    kstub::System sys;
    kstub::BusDevice* devices[2] = {};
    Driver driver;
    Descriptors descriptors;
};

}  // namespace ksfake
