// Output pin of channel 7 (copy G).
#include "tsoutputpin_body.h"

// Binds channel 7 to DMA base 0xA800, which is 0x800 above channel 3, and instantiates its pin
// class.
struct TSOutputPinTraits_G {
    static constexpr ULONG base = 0xA800;
    static constexpr TSStartRoutine* start = startTS6;
    static constexpr const char* name = "TSOutputPin_G";
};
static_assert(TSOutputPinTraits_G::base == TS_DMA_BASE(6), "channel 7");

template class TSOutputPinBody<TSOutputPinTraits_G>;
