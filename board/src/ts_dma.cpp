#include <board/ts_dma.h>

namespace vqx {

uint32_t TsDmaChannel::read(uint32_t reg) const {
    switch (reg) {
        case reg::TS_DMA_CONTROL:
            return control;
        case reg::TS_DMA_REGION_SIZE:
            return regionSize;
        case reg::TS_DMA_ADDRESS_HIGH:
            return addressHigh;
        case reg::TS_DMA_ADDRESS_LOW:
            return addressLow;
        case reg::TS_DMA_BLOCK_SIZE:
            return blockSize;
    }
    return 0;
}

void TsDmaChannel::write(uint32_t reg, uint32_t value) {
    switch (reg) {
        case reg::TS_DMA_CONTROL:
            control = value;
            break;
        case reg::TS_DMA_REGION_SIZE:
            regionSize = value;
            break;
        case reg::TS_DMA_ADDRESS_HIGH:
            addressHigh = value;
            break;
        case reg::TS_DMA_ADDRESS_LOW:
            addressLow = value;
            break;
        case reg::TS_DMA_BLOCK_SIZE:
            blockSize = value;
            break;
    }
}

}  // namespace vqx
