// The register block of one transport-stream DMA channel. For now it keeps
// what the driver programs; the DMA engine takes its parameters from here.
#pragma once

#include <cstdint>

#include <board/registers.h>

namespace vqx {

struct TsDmaChannel {
    uint32_t control = 0;
    uint32_t regionSize = 0;
    uint32_t addressHigh = 0;
    uint32_t addressLow = 0;
    uint32_t blockSize = 0;

    uint64_t busAddress() const { return (uint64_t(addressHigh) << 32) | addressLow; }

    uint32_t read(uint32_t reg) const;
    void write(uint32_t reg, uint32_t value);
};

}  // namespace vqx
