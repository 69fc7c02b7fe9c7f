// The transport pin's body, shared by the eight copies. Channel A's copy
// (CTransportPin) is instantiated here.
#include "transportpin.h"

#include "core/debug.h"
#include "core/memory.h"

// Attaches a body object to a KS pin at create and deletes it at close; between the two it answers
// format intersection and state changes. Each routine takes the channel's traits, used here only
// for the trace name and the source argument of assertions and base-class calls, so one body
// serves every channel.
template class CTransportPinT<1>;

NTSTATUS CTransportPinBody::pinCreateFor(PKSPIN p_ks_pin, PIRP p_irp,
                                         const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::pinCreate", traits.transportPinName);
    // Paged pool needs an IRQL below DISPATCH_LEVEL, which PAGED_CODE checks. The status of attach
    // is the result of the create.
    return attach(p_ks_pin, p_irp, new (PagedPool, POOL_TAG_DRIVER) CTransportPinBody(),
                  traits.transportPinSource);
}

NTSTATUS CTransportPinBody::pinCloseFor(PKSPIN p_ks_pin, PIRP p_irp,
                                        const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::pinClose", traits.transportPinName);
    BDA_ASSERT(traits.transportPinSource, p_ks_pin);
    BDA_ASSERT(traits.transportPinSource, p_irp);
    // The cast restores the type that pinCreateFor allocated; delete does nothing if detach yields
    // NULL.
    delete static_cast<CTransportPinBody*>(detach(p_ks_pin));
    return STATUS_SUCCESS;
}

NTSTATUS CTransportPinBody::intersectDataFormatFor(PVOID context, PIRP p_irp, PKSP_PIN p_pin,
                                                   PKSDATARANGE p_caller_range,
                                                   PKSDATARANGE p_descriptor_range,
                                                   ULONG buffer_size, PVOID p_data,
                                                   PULONG p_data_size,
                                                   const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::intersectDataFormat", traits.transportPinName);
    (void)context;
    (void)p_descriptor_range;
    // Only a trace: the call goes on and the caller gets the status of intersect. A buffer_size of
    // 0 prints it too.
    if (buffer_size < sizeof(KS_DATARANGE_BDA_TRANSPORT)) TRACE_INFO("STATUS_BUFFER_TOO_SMALL");
    return intersect(sizeof(KS_DATARANGE_BDA_TRANSPORT), p_irp, p_pin, p_caller_range, buffer_size,
                     p_data, p_data_size, traits.transportPinSource);
}

NTSTATUS CTransportPinBody::pinSetDeviceStateFor(PKSPIN p_ks_pin, KSSTATE to_state,
                                                 KSSTATE from_state,
                                                 const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::pinSetDeviceState", traits.transportPinName);
    BDA_ASSERT(traits.transportPinSource, p_ks_pin);
    TRACE_INFO("%s::pinSetDeviceState Device State. to_state 0x%08x.  from_state 0x%08x",
               traits.transportPinName, to_state, from_state);
    // Every transition succeeds, since this pin has nothing of its own to start or stop.
    return STATUS_SUCCESS;
}
