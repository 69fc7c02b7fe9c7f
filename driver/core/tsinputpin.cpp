// Capture filter descriptors, the input pin, the filter context and the
// medium Id edits.
#include "tsinputpin.h"

#include "debug.h"
#include "memory.h"
#include "tsoutputpin.h"

namespace {

// Builds one constant filter descriptor per transport-stream channel and registers a board's
// private copies of them with AVStream. The tables at the top feed capturePins and captureFilter,
// which combine them into templates. createCaptureFilterFactory copies the templates into pool
// once per device, writes the board id into the input pin's medium and only then creates the
// channel's factory. When a filter is opened, static_Create attaches a context and writes the id
// again, this time into copies owned by that filter. The const templates keep Id 0 throughout.
constexpr ULONG TS_PACKET_SIZE = 188;

// The one format of the input pin: 188-byte packets in frames of TS_FRAME_SIZE bytes. The
// intersect handler returns this very record, so a change here also changes the negotiated format.
const KS_DATARANGE_BDA_TRANSPORT TSInputPinRange = {
    {{{sizeof(KS_DATARANGE_BDA_TRANSPORT), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM,
       KSDATAFORMAT_TYPE_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT}}},
    {TS_PACKET_SIZE, TS_FRAME_SIZE, 0, 0},
};
// 64 bytes of KSDATARANGE plus 24 of transport info, padding included.
static_assert(sizeof(TSInputPinRange) == 88, "input range");

// A bare 64-byte range header with no specifier block behind it; the frame size travels in
// SampleSize.
const KSDATARANGE TSOutputPinRange = {
    {{sizeof(KSDATARANGE), 0, TS_FRAME_SIZE, 0, KSDATAFORMAT_TYPE_STREAM,
      KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_NONE}}};
static_assert(sizeof(TSOutputPinRange) == 64, "output range");

// The list holds pointers to the common header, and FormatSize tells a reader that 88 bytes follow
// from there.
const PKSDATARANGE TSInputPinRanges[] = {const_cast<PKSDATARANGE>(&TSInputPinRange.DataRange)};
const PKSDATARANGE TSOutputPinRanges[] = {const_cast<PKSDATARANGE>(&TSOutputPinRange)};

// Asks for 64 nonpaged frames. Minimum and maximum size are both TS_FRAME_SIZE, which leaves no
// other frame size to choose.
const KSALLOCATOR_FRAMING_EX TSOutputPinFraming = {
    1,          // CountItems
    0,          // PinFlags
    {1, 1, 0},  // OutputCompression
    0,          // PinWeight
    {{
        KSMEMORY_TYPE_KERNEL_NONPAGED,
        GUID_NULL,
        0,  // MemoryFlags
        0,  // BusFlags
        KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY,
        64,   // Frames
        {0},  // FileAlignment: bytes
        0,    // MemoryTypeWeight
        {0, 0xFFFFFFFF, 1},
        {{TS_FRAME_SIZE, TS_FRAME_SIZE, 1}, 0, 0},
    }},
};

// No stream data crosses the tuner connection through the standard transport, and processing must
// not wait for frames on this pin.
constexpr ULONG TS_INPUT_PIN_FLAGS = KSPIN_FLAG_FIXED_FORMAT |
                                     KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT |
                                     KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING;
// A buffer queued by the application does not trigger the pin's Process routine; it stays in the
// queue until a frame is ready for it.
constexpr ULONG TS_OUTPUT_PIN_FLAGS =
    KSPIN_FLAG_FIXED_FORMAT | KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING;
static_assert(TS_INPUT_PIN_FLAGS == 0x00180040 && TS_OUTPUT_PIN_FLAGS == 0x00100010, "pin flags");

// A function cannot return a bare array, so the two pins are wrapped in a struct.
struct CapturePins {
    KSPIN_DESCRIPTOR_EX pin[TS_CAPTURE_PIN_COUNT];
};

// The input pin comes first and the output pin second, to match TS_CAPTURE_INPUT_PIN and
// TS_CAPTURE_OUTPUT_PIN; swapped, the medium edits would reach the wrong pin. Only the three
// arguments differ between channels. The output pin has no medium, so only the input side is tied
// to a particular board.
constexpr CapturePins capturePins(const KSPIN_MEDIUM* medium, const KSPIN_DISPATCH* outputDispatch,
                                  PFNKSINTERSECTHANDLEREX outputIntersect) {
    return {{
        {
            NULL,  // Dispatch
            NULL,  // AutomationTable
            {
                0,                         // InterfacesCount
                NULL,                      // Interfaces
                1,                         // MediumsCount
                medium,                    // Mediums
                1,                         // DataRangesCount
                TSInputPinRanges,          // DataRanges
                KSPIN_DATAFLOW_IN,         // DataFlow
                KSPIN_COMMUNICATION_BOTH,  // Communication
                &PINNAME_BDA_TRANSPORT,    // Category
                &PINNAME_BDA_TRANSPORT,    // Name
                {0},                       // Reserved
            },
            TS_INPUT_PIN_FLAGS,
            1,     // InstancesPossible
            0,     // InstancesNecessary
            NULL,  // AllocatorFraming
            TSInputPin::static_IntersectHandler,
        },
        {
            outputDispatch,
            NULL,  // AutomationTable
            {
                0,                         // InterfacesCount
                NULL,                      // Interfaces
                0,                         // MediumsCount
                NULL,                      // Mediums
                1,                         // DataRangesCount
                TSOutputPinRanges,         // DataRanges
                KSPIN_DATAFLOW_OUT,        // DataFlow
                KSPIN_COMMUNICATION_BOTH,  // Communication
                &PINNAME_BDA_TRANSPORT,    // Category
                &PINNAME_BDA_TRANSPORT,    // Name
                {0},                       // Reserved
            },
            TS_OUTPUT_PIN_FLAGS,
            1,  // InstancesPossible
            0,  // InstancesNecessary
            &TSOutputPinFraming,
            outputIntersect,
        },
    }};
}

// Row n joins medium n to the output class of channel n + 1. A mismatched row would connect one
// channel's tuner to another channel's DMA.
const CapturePins TSCapturePins[TS_CHANNEL_COUNT] = {
    capturePins(&TransportPinMedium[0], &TSOutputPin::TSOutputPinDispatch,
                TSOutputPin::static_IntersectHandler),
    capturePins(&TransportPinMedium[1], &TSOutputPin_B::TSOutputPinDispatch,
                TSOutputPin_B::static_IntersectHandler),
    capturePins(&TransportPinMedium[2], &TSOutputPin_C::TSOutputPinDispatch,
                TSOutputPin_C::static_IntersectHandler),
    capturePins(&TransportPinMedium[3], &TSOutputPin_D::TSOutputPinDispatch,
                TSOutputPin_D::static_IntersectHandler),
    capturePins(&TransportPinMedium[4], &TSOutputPin_E::TSOutputPinDispatch,
                TSOutputPin_E::static_IntersectHandler),
    capturePins(&TransportPinMedium[5], &TSOutputPin_F::TSOutputPinDispatch,
                TSOutputPin_F::static_IntersectHandler),
    capturePins(&TransportPinMedium[6], &TSOutputPin_G::TSOutputPinDispatch,
                TSOutputPin_G::static_IntersectHandler),
    capturePins(&TransportPinMedium[7], &TSOutputPin_H::TSOutputPinDispatch,
                TSOutputPin_H::static_IntersectHandler),
};

// The factory is created without a reference string, so AVStream names it by this GUID. The
// entries must differ, since all channels register on the same device object.
const GUID TSCaptureFilterReference[TS_CHANNEL_COUNT] = {
    {0x6BB81CCA, 0x0312, 0x4CBE, {0xAA, 0xE0, 0x31, 0xA2, 0x1D, 0xFA, 0x82, 0x71}},
    {0x08821E39, 0x5A0D, 0x48D9, {0xA9, 0xF8, 0xB8, 0x7D, 0x6E, 0xE2, 0x36, 0x22}},
    {0x8E1FC330, 0x63D3, 0x4FAC, {0x98, 0x13, 0x06, 0x25, 0xD9, 0x52, 0xC9, 0x45}},
    {0x15818FAF, 0x6C8A, 0x4FDE, {0x91, 0x2C, 0x1C, 0xF3, 0xEE, 0x8B, 0xEF, 0xF1}},
    {0xEE82DB91, 0x054D, 0x420A, {0x96, 0xA5, 0x7D, 0xB9, 0x54, 0x97, 0x95, 0x45}},
    {0xCD93A88A, 0x8FE9, 0x412F, {0xA1, 0x2B, 0x79, 0x9D, 0x5E, 0x49, 0x02, 0x94}},
    {0xE9E08B92, 0x7374, 0x483D, {0x94, 0x29, 0x1F, 0xAD, 0xCD, 0xAD, 0x1D, 0x24}},
    {0x652DDBA3, 0xCE0B, 0x4774, {0xB8, 0xA6, 0x31, 0xA0, 0x4C, 0xC6, 0x42, 0x1A}},
};

const GUID TSCaptureFilterCategories[] = {KSCATEGORY_BDA_RECEIVER_COMPONENT};

// The filter has no nodes, so its topology is a single direct line from the input pin to the
// output pin.
const KSTOPOLOGY_CONNECTION TSCaptureFilterConnections[] = {
    {KSFILTER_NODE, TS_CAPTURE_INPUT_PIN, KSFILTER_NODE, TS_CAPTURE_OUTPUT_PIN},
};

// Takes n below TS_CHANNEL_COUNT. The reference GUID and the pin pair depend on n; dispatch,
// category and connection tables are shared by all channels.
constexpr KSFILTER_DESCRIPTOR captureFilter(ULONG n) {
    return {
        &TSCaptureFilterDispatch,
        NULL,  // AutomationTable
        KSFILTER_DESCRIPTOR_VERSION,
        0,  // Flags
        &TSCaptureFilterReference[n],
        TS_CAPTURE_PIN_COUNT,
        sizeof(KSPIN_DESCRIPTOR_EX),
        TSCapturePins[n].pin,
        1,
        TSCaptureFilterCategories,
        0,  // NodeDescriptorsCount
        0,  // NodeDescriptorSize
        NULL,
        1,
        TSCaptureFilterConnections,
        NULL,  // ComponentId
    };
}

// Steps by the descriptor's own PinDescriptorSize, not by the C++ type, as the structure allows
// larger entries. It checks no bounds, so callers keep index below the pin count.
const KSPIN_DESCRIPTOR_EX* pinAt(const KSFILTER_DESCRIPTOR* descriptor, ULONG index) {
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(
        reinterpret_cast<const UCHAR*>(descriptor->PinDescriptors) +
        index * descriptor->PinDescriptorSize);
}

// A board's own copy of a channel's descriptor: the pins and the input
// pin's medium are the copy's, the rest is shared with the template.
void copyDescriptor(TSCaptureFilterCopy* copy, const KSFILTER_DESCRIPTOR& source) {
    // This leaves PinDescriptors pointing at the template's array until the end of the function.
    copy->filter = source;
    for (ULONG i = 0; i < TS_CAPTURE_PIN_COUNT; ++i) copy->pins[i] = *pinAt(&source, i);
    // The medium must be read before Mediums is redirected; in the other order the copy would be
    // filled from itself.
    copy->medium = copy->pins[TS_CAPTURE_INPUT_PIN].PinDescriptor.Mediums[0];
    copy->pins[TS_CAPTURE_INPUT_PIN].PinDescriptor.Mediums = &copy->medium;
    // From here the copy points into itself, so it must stay at its address and cannot be
    // duplicated by plain assignment.
    copy->filter.PinDescriptors = copy->pins;
    copy->filter.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
}

}  // namespace

// Each channel has its own medium GUID, with Id and Flags at 0. Two boards share the GUIDs, and
// only the Id written into their copies tells their connections apart.
const KSPIN_MEDIUM TransportPinMedium[TS_CHANNEL_COUNT] = {
    {{{{0xF102C41F, 0x7FA1, 0x4842, {0xA0, 0xC8, 0xDC, 0x41, 0x17, 0x6E, 0xC8, 0x44}}, 0, 0}}},
    {{{{0x161BB869, 0x07CF, 0x4D13, {0xA4, 0xB1, 0xBC, 0x64, 0xE6, 0x72, 0x09, 0xBE}}, 0, 0}}},
    {{{{0xD19226DD, 0x10F4, 0x47E4, {0x8D, 0x98, 0xD6, 0x3A, 0x11, 0x4B, 0x70, 0x11}}, 0, 0}}},
    {{{{0xB7452DA2, 0xAA72, 0x418B, {0xB3, 0xB6, 0x3B, 0xE3, 0x44, 0x32, 0x46, 0x99}}, 0, 0}}},
    {{{{0xCA1DD445, 0x05CE, 0x430A, {0x9C, 0x4E, 0x44, 0x21, 0x34, 0x87, 0xC5, 0xDA}}, 0, 0}}},
    {{{{0xE0325F00, 0x1D0F, 0x447B, {0x80, 0xB3, 0xC8, 0x89, 0x99, 0x5E, 0x06, 0xAC}}, 0, 0}}},
    {{{{0xCD37C643, 0x2A79, 0x49D0, {0xBB, 0xDF, 0x85, 0x00, 0xCC, 0x41, 0x33, 0x33}}, 0, 0}}},
    {{{{0xDE883725, 0xDC17, 0x4238, {0x86, 0x7A, 0x67, 0x92, 0x63, 0xD8, 0x03, 0x6E}}, 0, 0}}},
};

// Close is not needed because the object bag frees the context. Without a filter Process routine,
// processing is left to the pins.
const KSFILTER_DISPATCH TSCaptureFilterDispatch = {
    TSCaptureFilter::static_Create,  // Create
    NULL,                            // Close
    NULL,                            // Process
    NULL,                            // Reset
};

const KSFILTER_DESCRIPTOR TSCaptureFilterDescriptor[TS_CHANNEL_COUNT] = {
    captureFilter(0), captureFilter(1), captureFilter(2), captureFilter(3),
    captureFilter(4), captureFilter(5), captureFilter(6), captureFilter(7),
};

// Runs when a filter instance is opened. The returned status covers only the context; the outcome
// of the medium edit is not reported.
NTSTATUS TSCaptureFilter::static_Create(PKSFILTER filter, PIRP irp) {
    PAGED_CODE();
    TSCaptureFilter* context = new TSCaptureFilter(filter);
    if (context == NULL) return STATUS_INSUFFICIENT_RESOURCES;
    // Once this succeeds the bag owns the context and calls static_cleanup when the filter goes
    // away.
    NTSTATUS status = KsAddItemToObjectBag(filter->Bag, context, static_cleanup);
    if (NT_SUCCESS(status)) {
        filter->Context = context;
    } else {
        // The bag did not take the object, so it is still owned here.
        delete context;
    }
    // The factory's descriptor carries the board id already; the filter's
    // own copy gets it again. A failed edit leaves the factory's.
    Device* device = getDeviceFromIrp(irp);
    if (device != NULL) editPinMediumId(filter, TS_CAPTURE_INPUT_PIN, device->boardId());
    return status;
}

// The bag hands back an untyped pointer; the cast restores the type that delete needs.
void TSCaptureFilter::static_cleanup(PVOID object) {
    delete static_cast<TSCaptureFilter*>(object);
}

// Answers the usual two-step query. A length of 0 yields the needed size, 88, with
// STATUS_BUFFER_OVERFLOW; 1 to 87 fails; 88 or more receives the record. A KS data range has the
// same layout as a data format, so the range itself can serve as the agreed format.
NTSTATUS TSInputPin::static_IntersectHandler(PVOID p_filter, PIRP p_irp, PKSP_PIN p_pin_instance,
                                             PKSDATARANGE p_caller_data_range,
                                             PKSDATARANGE p_descriptor_data, ULONG buffer_size,
                                             PVOID p_data, PULONG p_data_size) {
    ASSERT(p_filter);
    ASSERT(p_irp);
    ASSERT(p_pin_instance);
    ASSERT(p_caller_data_range);
    ASSERT(p_descriptor_data);
    ASSERT(p_data_size);
    // Every range the platform matched to the pin's is taken as it is.
    const ULONG size = sizeof(KS_DATARANGE_BDA_TRANSPORT);
    // Must come before the size comparison, which would also catch 0 and return without reporting
    // the size.
    if (buffer_size == 0) {
        *p_data_size = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (buffer_size < size) return STATUS_BUFFER_TOO_SMALL;
    RtlCopyMemory(p_data, &TSInputPinRange, size);
    *p_data_size = size;
    return STATUS_SUCCESS;
}

// Writes in place through a const pointer, so the descriptor must be a board's copy and not a
// template. An index out of range is silently ignored.
void setPinMediumId(KSFILTER_DESCRIPTOR* descriptor, ULONG pinIndex, ULONG id) {
    if (pinIndex >= descriptor->PinDescriptorsCount) return;
    const KSPIN_DESCRIPTOR& pin = pinAt(descriptor, pinIndex)->PinDescriptor;
    // The output pin ends here, as its descriptor lists no mediums.
    if (pin.MediumsCount == 0 || pin.Mediums == NULL) return;
    const_cast<KSPIN_MEDIUM*>(pin.Mediums)->Id = id;
}

// _KsEdit replaces a pointer with a copy held in the filter's bag, unless the item is already
// there. The descriptor goes first because the second edit stores a new pointer inside it;
// otherwise that store would land in the factory's descriptor.
NTSTATUS editPinDescriptors(PKSFILTER filter) {
    NTSTATUS status = _KsEdit(filter->Bag, (PVOID*)&filter->Descriptor, sizeof(KSFILTER_DESCRIPTOR),
                              sizeof(KSFILTER_DESCRIPTOR), POOL_TAG_KS_EDIT);
    if (!NT_SUCCESS(status)) return status;
    KSFILTER_DESCRIPTOR* descriptor = const_cast<KSFILTER_DESCRIPTOR*>(filter->Descriptor);
    // Counts entries of the plain structure size, which matches the PinDescriptorSize set by
    // copyDescriptor.
    ULONG size = descriptor->PinDescriptorsCount * sizeof(KSPIN_DESCRIPTOR_EX);
    return _KsEdit(filter->Bag, (PVOID*)&descriptor->PinDescriptors, size, size, POOL_TAG_KS_EDIT);
}

// Three levels become private in turn: descriptor, pin array, medium. The Id is written last, so a
// failure on the way leaves the shared medium as it was.
NTSTATUS editPinMediumId(PKSFILTER filter, ULONG pinIndex, ULONG id) {
    NTSTATUS status = editPinDescriptors(filter);
    if (!NT_SUCCESS(status)) return status;
    if (pinIndex >= filter->Descriptor->PinDescriptorsCount) return STATUS_INVALID_PARAMETER;
    KSPIN_DESCRIPTOR_EX* pin =
        const_cast<KSPIN_DESCRIPTOR_EX*>(&filter->Descriptor->PinDescriptors[pinIndex]);
    // Copies a single medium, the first, which is all the input pin has.
    status = _KsEdit(filter->Bag, (PVOID*)&pin->PinDescriptor.Mediums, sizeof(KSPIN_MEDIUM),
                     sizeof(KSPIN_MEDIUM), POOL_TAG_KS_EDIT);
    if (!NT_SUCCESS(status)) return status;
    const_cast<KSPIN_MEDIUM*>(pin->PinDescriptor.Mediums)->Id = id;
    return STATUS_SUCCESS;
}

// Registers one channel's factory; channel is zero-based. The copies are made on the first call
// and reused by later ones.
NTSTATUS Device::createCaptureFilterFactory(ULONG channel) {
    if (channel >= TS_CHANNEL_COUNT) return STATUS_INVALID_PARAMETER;
    // All channels are copied at once into one block, and copyDescriptor fills every member of the
    // uninitialized pool memory.
    if (_capture_descriptors == NULL) {
        TSCaptureDescriptors* copies = static_cast<TSCaptureDescriptors*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(TSCaptureDescriptors), POOL_TAG_DRIVER));
        if (copies == NULL) return STATUS_INSUFFICIENT_RESOURCES;
        for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n) {
            copyDescriptor(&copies->channel[n], TSCaptureFilterDescriptor[n]);
        }
        // Open filters may point into the copies after a stop: they go
        // with the device.
        NTSTATUS status = KsAddItemToObjectBag(_ks_device->Bag, copies, NULL);
        if (!NT_SUCCESS(status)) {
            ExFreePoolWithTag(copies, POOL_TAG_DRIVER);
            return status;
        }
        // Set only after the bag owns the block, so a failed attempt leaves NULL and the next call
        // starts afresh.
        _capture_descriptors = copies;
    }
    KSFILTER_DESCRIPTOR* descriptor = &_capture_descriptors->channel[channel].filter;
    // The id must be in place before the factory is created and its medium data is cached.
    setPinMediumId(descriptor, TS_CAPTURE_INPUT_PIN, _board_id);
    PKSFILTERFACTORY factory = NULL;
    NTSTATUS status = KsCreateFilterFactory(_ks_device->FunctionalDeviceObject, descriptor, NULL,
                                            NULL, KSCREATE_ITEM_FREEONSTOP, NULL, NULL, &factory);
    if (!NT_SUCCESS(status)) return status;
    _capture_factory[channel] = factory;
    // NULL makes AVStream cache the factory's own descriptor. The factory already exists at this
    // point, so a failure is only traced.
    status = KsFilterFactoryUpdateCacheData(factory, NULL);
    if (!NT_SUCCESS(status)) TRACE_INFO("KsFilterFactoryUpdateCacheData failed (%lx)", status);
    return STATUS_SUCCESS;
}
