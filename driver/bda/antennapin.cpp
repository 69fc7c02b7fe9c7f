// The antenna pin's body, shared by the eight copies, and what both kinds of
// pin object share. Channel A's copy (CAntennaPin) is instantiated here.
#include "antennapin.h"

#include "core/debug.h"
#include "core/memory.h"
#include "demodfilter.h"

template class CAntennaPinT<1>;

NTSTATUS BdaPinObject::attach(PKSPIN p_ks_pin, PIRP p_irp, BdaPinObject* object,
                              const char* source) {
    BDA_ASSERT(source, p_ks_pin);
    BDA_ASSERT(source, p_irp);
    PKSFILTER ks_filter = KsGetFilterFromIrp(p_irp);
    CFilterBody* p_filter =
        ks_filter != NULL ? static_cast<CFilterBody*>(ks_filter->Context) : NULL;
    BDA_ASSERT(source, p_filter);
    // Checked here so that the create functions can pass on a failed allocation as it is. The
    // pin's context is then left unset.
    if (object == NULL) return STATUS_INSUFFICIENT_RESOURCES;
    object->filter = p_filter;
    p_ks_pin->Context = object;
    return STATUS_SUCCESS;
}

BdaPinObject* BdaPinObject::detach(PKSPIN p_ks_pin) {
    BdaPinObject* object = static_cast<BdaPinObject*>(p_ks_pin->Context);
    // Ownership passes to the caller, who must delete the object. With the context cleared,
    // filterOfIrp() answers NULL for this pin instead of following a stale pointer.
    p_ks_pin->Context = NULL;
    return object;
}

NTSTATUS BdaPinObject::intersect(ULONG size, PIRP p_irp, PKSP_PIN p_pin,
                                 PKSDATARANGE p_caller_range, ULONG buffer_size, PVOID p_data,
                                 PULONG p_data_size, const char* source) {
    BDA_ASSERT(source, p_irp);
    BDA_ASSERT(source, p_pin);
    BDA_ASSERT(source, p_caller_range);
    BDA_ASSERT(source, p_data_size);
    // A caller may first ask with a buffer that is too small, even of size zero: it gets the
    // needed size and the overflow status, and can call again with enough room.
    if (buffer_size < size) {
        *p_data_size = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    // The platform has checked that the caller's range holds FormatSize bytes.
    if (p_caller_range->FormatSize < size) return STATUS_NO_MATCH;
    *p_data_size = size;
    // The resulting format is the caller's own range, copied unchanged; nothing in it is compared
    // with what the pin offers.
    RtlCopyMemory(p_data, p_caller_range, size);
    return STATUS_SUCCESS;
}

CFilterBody* CAntennaPinBody::filterOfIrp(PIRP p_irp) {
    PKSPIN pin = KsGetPinFromIrp(p_irp);
    // The context is NULL before attach() and after detach(), so a request arriving then gets no
    // filter.
    if (pin == NULL || pin->Context == NULL) return NULL;
    return getFilter(pin->Context);
}

NTSTATUS CAntennaPinBody::pinCreateFor(PKSPIN p_ks_pin, PIRP p_irp,
                                       const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::pinCreate", traits.antennaPinName);
    // Paged pool means the object may be touched only at an IRQL where page faults are allowed, in
    // line with the PAGED_CODE() checks in these functions.
    CAntennaPinBody* object = new (PagedPool, POOL_TAG_DRIVER) CAntennaPinBody();
    if (object != NULL) object->pinState = KSSTATE_STOP;
    // attach() fails only when the object is NULL, so no allocated object is left behind on an
    // error.
    return attach(p_ks_pin, p_irp, object, traits.antennaPinSource);
}

NTSTATUS CAntennaPinBody::pinCloseFor(PKSPIN p_ks_pin, PIRP p_irp, const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::pinClose", traits.antennaPinName);
    BDA_ASSERT(traits.antennaPinSource, p_ks_pin);
    BDA_ASSERT(traits.antennaPinSource, p_irp);
    // The cast is valid because pinCreateFor() attached a CAntennaPinBody. Only the pin object is
    // deleted below; the filter it points to is not owned.
    CAntennaPinBody* p_antenna_pin = static_cast<CAntennaPinBody*>(detach(p_ks_pin));
    BDA_ASSERT(traits.antennaPinSource, p_antenna_pin);
    if (p_antenna_pin != NULL) BDA_ASSERT(traits.antennaPinSource, p_antenna_pin->filter);
    delete p_antenna_pin;
    return STATUS_SUCCESS;
}

NTSTATUS CAntennaPinBody::intersectDataFormatFor(PVOID context, PIRP p_irp, PKSP_PIN p_pin,
                                                 PKSDATARANGE p_caller_range,
                                                 PKSDATARANGE p_descriptor_range, ULONG buffer_size,
                                                 PVOID p_data, PULONG p_data_size,
                                                 const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::intersectDataFormat", traits.antennaPinName);
    (void)context;
    (void)p_descriptor_range;
    return intersect(sizeof(KS_DATARANGE_BDA_ANTENNA), p_irp, p_pin, p_caller_range, buffer_size,
                     p_data, p_data_size, traits.antennaPinSource);
}

// Only two kinds of transition touch the channel: leaving STOP for ACQUIRE and coming back to STOP
// from another state. The others just record the new state.
NTSTATUS CAntennaPinBody::pinSetDeviceStateFor(PKSPIN p_ks_pin, KSSTATE to_state,
                                               KSSTATE from_state, const BdaChannelTraits& traits) {
    PAGED_CODE();
    TRACE_INFO("%s::pinSetDeviceState", traits.antennaPinName);
    BDA_ASSERT(traits.antennaPinSource, p_ks_pin);
    CAntennaPinBody* p_antenna_pin = static_cast<CAntennaPinBody*>(p_ks_pin->Context);
    BDA_ASSERT(traits.antennaPinSource, p_antenna_pin);
    CFilterBody* p_filter = getFilter(p_antenna_pin);
    BDA_ASSERT(traits.antennaPinSource, p_filter);

    // The filter records the state the pin leaves, not the one it enters.
    p_filter->setAntennaPinState(p_antenna_pin->pinState);

    // STOP to STOP does not match and falls through to the end, so the channel is not released a
    // second time.
    if (to_state == KSSTATE_STOP && from_state != KSSTATE_STOP) {
        NTSTATUS status = p_filter->releaseResources();
        p_antenna_pin->pinState = KSSTATE_STOP;
        // The pin is stopped whatever the channel answered; a refused
        // release (the hold was lost) changes nothing of that.
        if (!NT_SUCCESS(status))
            TRACE_NOTICE("%s::pinSetDeviceState - release failed 0x%08lx", traits.antennaPinName,
                         status);
        return STATUS_SUCCESS;
    }
    // The check on from_state matters on the way down: PAUSE to ACQUIRE must not acquire again,
    // and just records the state.
    if (to_state == KSSTATE_ACQUIRE && from_state == KSSTATE_STOP) {
        // The instance's own channel, also after a tuner-type change.
        p_filter->bdaTuner->clearCommittedTuning();
        // On failure the pin keeps its old pinState and the caller gets the error, but nothing
        // here brings back the committed tuning cleared above.
        NTSTATUS status = p_filter->acquireResources();
        if (NT_SUCCESS(status)) p_antenna_pin->pinState = KSSTATE_ACQUIRE;
        return status;
    }
    // KSSTATE values rise from STOP over ACQUIRE and PAUSE to RUN, so one comparison catches
    // values beyond the last state. pinState stays as it was.
    if (to_state > KSSTATE_RUN) {
        TRACE_INFO(
            "%s::pinSetDeviceState - Invalid Device State. to_state 0x%08x.  from_state "
            "0x%08x",
            traits.antennaPinName, to_state, from_state);
        return STATUS_INVALID_PARAMETER;
    }
    TRACE_INFO("new Antenna pin state, to_state 0x%08x from_state 0x%08x. ", to_state, from_state);
    // Reached for PAUSE and RUN, among others; the channel's resources stay as they are.
    p_antenna_pin->pinState = to_state;
    return STATUS_SUCCESS;
}
