// Output pin of channel 8 (copy H).
#include "tsoutputpin_body.h"

// Feeds the shared pin body its constants: the eighth channel uses DMA block 7, counting from
// zero.
struct TSOutputPinTraits_H {
    static constexpr ULONG base = 0xB800;
    static constexpr TSStartRoutine* start = startTS7;
    static constexpr const char* name = "TSOutputPin_H";
};
static_assert(TSOutputPinTraits_H::base == TS_DMA_BASE(7), "channel 8");

template class TSOutputPinBody<TSOutputPinTraits_H>;
