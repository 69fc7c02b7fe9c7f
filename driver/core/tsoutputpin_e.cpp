// Output pin of channel 5 (copy E).
#include "tsoutputpin_body.h"

// Binds channel 5 to DMA base 0x8800, which lies 0x800 above channel 1 instead of following
// channel 4.
struct TSOutputPinTraits_E {
    static constexpr ULONG base = 0x8800;
    static constexpr TSStartRoutine* start = startTS4;
    static constexpr const char* name = "TSOutputPin_E";
};
static_assert(TSOutputPinTraits_E::base == TS_DMA_BASE(4), "channel 5");

template class TSOutputPinBody<TSOutputPinTraits_E>;
