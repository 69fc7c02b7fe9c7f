// Output pin of channel 2 (copy B).
#include "tsoutputpin_body.h"

// Binds channel 2 to DMA base 0x9000, one 0x1000 step above channel 1, and instantiates its pin
// class.
struct TSOutputPinTraits_B {
    static constexpr ULONG base = 0x9000;
    static constexpr TSStartRoutine* start = startTS1;
    static constexpr const char* name = "TSOutputPin_B";
};
static_assert(TSOutputPinTraits_B::base == TS_DMA_BASE(1), "channel 2");

template class TSOutputPinBody<TSOutputPinTraits_B>;
