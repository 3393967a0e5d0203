// Sizes computed from relayed or caller values: 64-bit, never negative, and
// marked invalid on the first overflow instead of wrapping. The DSP records
// keep 32-bit size fields, so FitsDsp tells whether a size may go there.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <cstdint>
#include <limits>

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class CheckedSize {
public:
    constexpr CheckedSize() = default;
    // A negative extent or stride makes the size invalid.
    constexpr explicit CheckedSize(int64_t value) : value_(value), valid_(value >= 0) {}

    constexpr CheckedSize operator*(int64_t factor) const {
        CheckedSize result;
        result.valid_ = valid_ && factor >= 0 && !__builtin_mul_overflow(value_, factor, &result.value_);
        return result;
    }
    constexpr CheckedSize operator+(CheckedSize other) const {
        CheckedSize result;
        result.valid_ = valid_ && other.valid_ && !__builtin_add_overflow(value_, other.value_, &result.value_);
        return result;
    }
    constexpr CheckedSize operator/(int64_t divisor) const {
        CheckedSize result = *this;
        if (divisor <= 0) result.valid_ = false;
        else result.value_ = value_ / divisor;
        return result;
    }

    constexpr bool Valid() const { return valid_; }
    constexpr bool FitsDsp() const { return valid_ && value_ <= std::numeric_limits<int32_t>::max(); }
    // The size, or -1 when it is invalid or too large for a DSP record.
    constexpr int64_t DspOrInvalid() const { return FitsDsp() ? value_ : -1; }

private:
    int64_t value_ = 0;
    bool valid_ = false;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
