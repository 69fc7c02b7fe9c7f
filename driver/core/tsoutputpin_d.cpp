// Output pin of channel 4 (copy D).
#include "tsoutputpin_body.h"

// Binds channel 4 to DMA base 0xB000, three 0x1000 steps above channel 1, and instantiates its pin
// class.
struct TSOutputPinTraits_D {
    static constexpr ULONG base = 0xB000;
    static constexpr TSStartRoutine* start = startTS3;
    static constexpr const char* name = "TSOutputPin_D";
};
static_assert(TSOutputPinTraits_D::base == TS_DMA_BASE(3), "channel 4");

template class TSOutputPinBody<TSOutputPinTraits_D>;
