// The output pin's one body, instantiated once per copy in the copy's own
// file. Traces: plain DbgPrint with the copy's class name, except the three
// of static_Create, which are ordinary driver traces.
#pragma once

#include "debug.h"
#include "tsoutputpin.h"

// Connects AVStream's pin callbacks to a per-pin object and turns state changes into starts and
// stops of one channel's DMA. static_Create must run first, because static_Process and
// static_SetState find the object through pin->Context. The pin's object bag owns that object and
// destroys it through static_cleanup, so the table needs no Close entry. Traits supply the DMA
// base, the start routine and the trace name.
template <class Traits>
const KSPIN_DISPATCH TSOutputPinBody<Traits>::TSOutputPinDispatch = {
    TSOutputPinBody<Traits>::static_Create,    // Create
    NULL,                                      // Close
    TSOutputPinBody<Traits>::static_Process,   // Process
    NULL,                                      // Reset
    TSOutputPinBase::static_SetDataFormat,     // SetDataFormat
    TSOutputPinBody<Traits>::static_SetState,  // SetDeviceState
    NULL,                                      // Connect
    NULL,                                      // Disconnect
    NULL,                                      // Clock
    NULL,                                      // Allocator
};

template <class Traits>
TSOutputPinBody<Traits>::TSOutputPinBody(PKSPIN pin, Device* device)
    : TSOutputPinBase(pin, device) {
    DbgPrint("%s::%s\n", Traits::name, Traits::name);
}

// Only traces; the DMA is stopped by setState, not here.
template <class Traits>
TSOutputPinBody<Traits>::~TSOutputPinBody() {
    DbgPrint("%s::~%s\n", Traits::name, Traits::name);
}

// The device pointer is looked up once and kept in the object, where setState later uses it.
template <class Traits>
NTSTATUS TSOutputPinBody<Traits>::static_Create(PKSPIN pin, PIRP) {
    TRACE_INFO("%s::static_Create ", Traits::name);
    PKSDEVICE ksDevice = KsGetDevice(pin);
    Device* device = ksDevice != NULL ? static_cast<Device*>(ksDevice->Context) : NULL;
    TSOutputPinBody* object = new TSOutputPinBody(pin, device);
    if (object == NULL) {
        TRACE_INFO("%s::STATUS_INSUFFICIENT_RESOURCES ", Traits::name);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // On success the bag owns the object; on failure it is deleted below and pin->Context is not
    // set.
    NTSTATUS status = KsAddItemToObjectBag(pin->Bag, object, static_cleanup);
    if (NT_SUCCESS(status)) {
        pin->Context = object;
    } else {
        delete object;
    }
    TRACE_INFO("%s::static_Create end ", Traits::name);
    return status;
}

template <class Traits>
void TSOutputPinBody<Traits>::static_cleanup(PVOID object) {
    DbgPrint("%s::static_cleanup\n", Traits::name);
    delete static_cast<TSOutputPinBody*>(object);
}

template <class Traits>
NTSTATUS TSOutputPinBody<Traits>::static_Process(PKSPIN pin) {
    DbgPrint("%s::static_Process\n", Traits::name);
    return static_cast<TSOutputPinBody*>(pin->Context)->Process();
}

// Frames are pushed by the channel's DPC, never pulled here.
template <class Traits>
NTSTATUS TSOutputPinBody<Traits>::Process() {
    // STATUS_PENDING tells AVStream to wait for another trigger; success would invite repeated
    // calls while buffers are queued.
    return STATUS_PENDING;
}

template <class Traits>
NTSTATUS TSOutputPinBody<Traits>::static_SetState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    DbgPrint("%s::static_SetState\n", Traits::name);
    return static_cast<TSOutputPinBody*>(pin->Context)->setState(to, from);
}

// The channel runs exactly while the pin is in RUN. Every way down stops
// it; a stop of a stopped channel writes the same zeros again.
template <class Traits>
NTSTATUS TSOutputPinBody<Traits>::setState(KSSTATE to, KSSTATE from) {
    DbgPrint("%s::setState\n", Traits::name);
    // On the way up from STOP, ACQUIRE and PAUSE touch nothing and RUN starts the channel. On the
    // way down, RUN to PAUSE stops it, and PAUSE to ACQUIRE and ACQUIRE to STOP each stop it
    // again.
    switch (to) {
        case KSSTATE_STOP:
            stopTS(_device, Traits::base);
            break;
        case KSSTATE_ACQUIRE:
            if (from == KSSTATE_PAUSE || from == KSSTATE_RUN) stopTS(_device, Traits::base);
            break;
        case KSSTATE_PAUSE:
            if (from == KSSTATE_RUN) stopTS(_device, Traits::base);
            break;
        case KSSTATE_RUN:
            // Passes this pin along, so the start routine knows which pin the channel serves.
            Traits::start(_device, this, Traits::base);
            break;
    }
    return STATUS_SUCCESS;
}

// A length of 0 returns the needed size, 64, with STATUS_BUFFER_OVERFLOW; 1 to 63 is refused
// without a size; 64 or more receives the range.
template <class Traits>
NTSTATUS TSOutputPinBody<Traits>::static_IntersectHandler(
    PVOID p_filter, PIRP p_irp, PKSP_PIN p_pin_instance, PKSDATARANGE p_caller_data_range,
    PKSDATARANGE p_descriptor_data, ULONG buffer_size, PVOID p_data, PULONG p_data_size) {
    ASSERT(p_filter);
    ASSERT(p_irp);
    ASSERT(p_pin_instance);
    ASSERT(p_caller_data_range);
    ASSERT(p_descriptor_data);
    ASSERT(p_data_size);
    DbgPrint("%s::static_IntersectHandler\n", Traits::name);
    const ULONG size = sizeof(KSDATARANGE);
    if (buffer_size == 0) {
        *p_data_size = size;
        DbgPrint("%s::static_IntersectHandler STATUS_BUFFER_OVERFLOW\n", Traits::name);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (buffer_size < size) {
        DbgPrint("%s::static_IntersectHandler STATUS_BUFFER_TOO_SMALL\n", Traits::name);
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Copies the pin's own range, not the caller's, so the result carries the fixed frame size.
    RtlCopyMemory(p_data, p_descriptor_data, size);
    *p_data_size = size;
    return STATUS_SUCCESS;
}
