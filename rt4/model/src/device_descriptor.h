// Little-endian writes into the fixed-size variable descriptors that the DSP
// and SPU sides read.
#pragma once

#include <cstdint>
#include <vector>

namespace kxrt4_model {

inline void PutLe(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace kxrt4_model
