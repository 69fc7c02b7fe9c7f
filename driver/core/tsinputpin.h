// The transport-stream capture filter of each channel: its descriptor with
// the input pin (joined to the channel's BDA tuner filter by a medium whose
// Id is the board id) and the output pin (the channel's stream), the
// filter's context, and the descriptor edits that carry the board id.
#pragma once

#include <kstub/bdamedia.h>
#include <kstub/ks.h>

#include "device.h"

constexpr ULONG TS_CAPTURE_PIN_COUNT = 2;
constexpr ULONG TS_CAPTURE_INPUT_PIN = 0;
constexpr ULONG TS_CAPTURE_OUTPUT_PIN = 1;

// Per TS channel n (channel n + 1, copy A + n). The static descriptors are
// templates: each board registers its factories on a copy of its own.
extern const KSFILTER_DESCRIPTOR TSCaptureFilterDescriptor[TS_CHANNEL_COUNT];
extern const KSPIN_MEDIUM TransportPinMedium[TS_CHANNEL_COUNT];
extern const KSFILTER_DISPATCH TSCaptureFilterDispatch;

// One board's copy of a channel's descriptor, its pins and its medium.
struct TSCaptureFilterCopy {
    KSFILTER_DESCRIPTOR filter;
    KSPIN_DESCRIPTOR_EX pins[TS_CAPTURE_PIN_COUNT];
    KSPIN_MEDIUM medium;
};
struct TSCaptureDescriptors {
    TSCaptureFilterCopy channel[TS_CHANNEL_COUNT];
};

// The capture filter's context.
class TSCaptureFilter {
public:
    explicit TSCaptureFilter(PKSFILTER filter) : _filter(filter) {}
    static NTSTATUS static_Create(PKSFILTER filter, PIRP irp);
    static void static_cleanup(PVOID object);

private:
    // The filter this context belongs to; kept for the debugger, no code reads it.
    [[maybe_unused]] PKSFILTER _filter;
};

class TSInputPin {
public:
    static NTSTATUS static_IntersectHandler(PVOID p_filter, PIRP p_irp, PKSP_PIN p_pin_instance,
                                            PKSDATARANGE p_caller_data_range,
                                            PKSDATARANGE p_descriptor_data, ULONG buffer_size,
                                            PVOID p_data, PULONG p_data_size);
};

// The Id of the first medium of pin `pinIndex`, written in the descriptor itself.
void setPinMediumId(KSFILTER_DESCRIPTOR* descriptor, ULONG pinIndex, ULONG id);
// Gives the filter its own copies of its descriptor and pin descriptor array.
NTSTATUS editPinDescriptors(PKSFILTER filter);
// The same, then the filter's own copy of the pin's medium, with `id` in it.
NTSTATUS editPinMediumId(PKSFILTER filter, ULONG pinIndex, ULONG id);
