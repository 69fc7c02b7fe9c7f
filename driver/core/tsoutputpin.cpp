// Output pin of channel 1 (copy A), and what all copies share.
#include "tsoutputpin_body.h"

NTSTATUS TSOutputPinBase::static_SetDataFormat(PKSPIN, PKSDATAFORMAT, PKSMULTIPLE_ITEM,
                                               const KSDATARANGE*, const KSATTRIBUTE_LIST*) {
    return STATUS_SUCCESS;
}

struct TSOutputPinTraits_A {
    static constexpr ULONG base = 0x8000;
    static constexpr TSStartRoutine* start = startTS0;
    static constexpr const char* name = "TSOutputPin";
};
static_assert(TSOutputPinTraits_A::base == TS_DMA_BASE(0), "channel 1");

template class TSOutputPinBody<TSOutputPinTraits_A>;
