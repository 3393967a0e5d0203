// Values read from and written to a unit's memory by address, unaligned.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <cstdint>
#include <cstring>

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

template <typename V>
V ReadAt(uint64_t address) {
    V value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(value));
    return value;
}

template <typename V>
void WriteAt(uint64_t address, const V& value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof(value));
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
