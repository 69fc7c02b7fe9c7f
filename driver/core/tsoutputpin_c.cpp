// Output pin of channel 3 (copy C).
#include "tsoutputpin_body.h"

// Binds channel 3 to DMA base 0xA000, two 0x1000 steps above channel 1, and instantiates its pin
// class.
struct TSOutputPinTraits_C {
    static constexpr ULONG base = 0xA000;
    static constexpr TSStartRoutine* start = startTS2;
    static constexpr const char* name = "TSOutputPin_C";
};
static_assert(TSOutputPinTraits_C::base == TS_DMA_BASE(2), "channel 3");

template class TSOutputPinBody<TSOutputPinTraits_C>;
