// What the fixed-size variable descriptors that the DSP and SPU sides read
// have in common: little-endian writes, the element tags both sides take as
// they are, and a variable's place in the descriptor's variable table.
#pragma once

#include <cstdint>
#include <vector>

#include "variable.h"

namespace kxrt4_model {

// The simple element tags a device descriptor carries unchanged.
inline bool PassesThrough(uint32_t tag) {
    switch (tag) {
        case KXRT4_TYPE_TAG_SI8:
        case KXRT4_TYPE_TAG_UI8:
        case KXRT4_TYPE_TAG_BOOL:
        case KXRT4_TYPE_TAG_F16:
        case KXRT4_TYPE_TAG_SI16:
        case KXRT4_TYPE_TAG_UI16:
        case KXRT4_TYPE_TAG_F32:
        case KXRT4_TYPE_TAG_SI32:
        case KXRT4_TYPE_TAG_UI32:
        case KXRT4_TYPE_TAG_F64:
        case KXRT4_TYPE_TAG_SI64:
        case KXRT4_TYPE_TAG_UI64: return true;
        default: return false;
    }
}

// The index of v in table, or the table's size when it is not there.
inline size_t PositionOf(const std::vector<Arc<Variable>>& table, const Variable* v) {
    for (size_t i = 0; i < table.size(); ++i)
        if (SameVariable(table[i].get(), v)) return i;
    return table.size();
}

inline void PutLe(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace kxrt4_model
