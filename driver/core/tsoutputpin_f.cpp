// Output pin of channel 6 (copy F).
#include "tsoutputpin_body.h"

// Binds channel 6 to DMA base 0x9800, which is 0x800 above channel 2, and instantiates its pin
// class.
struct TSOutputPinTraits_F {
    static constexpr ULONG base = 0x9800;
    static constexpr TSStartRoutine* start = startTS5;
    static constexpr const char* name = "TSOutputPin_F";
};
static_assert(TSOutputPinTraits_F::base == TS_DMA_BASE(5), "channel 6");

template class TSOutputPinBody<TSOutputPinTraits_F>;
