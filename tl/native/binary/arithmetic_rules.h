#pragma once

#include <math.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "kxtl/half.h"

// The element rules of the arithmetic kernels, for every element type they
// take. Integers of up to 32 bits compute in 32-bit arithmetic and si64 in
// 64-bit, wrapping (in unsigned arithmetic) to the stored width; f16 goes
// through binary32, which rounds its sums and quotients exactly as binary16.
namespace kxtl::native::arithmetic {

template <typename T>
using Wide = std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>;
template <typename T>
using WideUnsigned = std::make_unsigned_t<Wide<T>>;

template <typename T>
constexpr bool isInteger = std::is_integral_v<T>;

struct AddRule {
  template <typename T>
  T operator()(T a, T b) const {
    if constexpr (isInteger<T>)
      return static_cast<T>(static_cast<WideUnsigned<T>>(a) + static_cast<WideUnsigned<T>>(b));
    else if constexpr (std::is_same_v<T, half>)
      return half(static_cast<float>(a) + static_cast<float>(b));
    else
      return a + b;
  }
};

struct DivRule {
  template <typename T>
  T operator()(T a, T b) const {
    if constexpr (isInteger<T>) {
      if (b == 0)
        return 0;
      // The most negative value over -1 wraps to itself.
      if (b == -1)
        return static_cast<T>(WideUnsigned<T>{0} - static_cast<WideUnsigned<T>>(a));
      return static_cast<T>(static_cast<Wide<T>>(a) / static_cast<Wide<T>>(b));
    } else if constexpr (std::is_same_v<T, half>) {
      return half(static_cast<float>(a) / static_cast<float>(b));
    } else {
      return a / b;
    }
  }
};

// Truncated remainder with the sign of the dividend.
struct ModRule {
  template <typename T>
  T operator()(T a, T b) const {
    if constexpr (isInteger<T>) {
      if (b == 0)
        return a;
      if (b == -1)
        return 0;
      return static_cast<T>(static_cast<Wide<T>>(a) % static_cast<Wide<T>>(b));
    } else if constexpr (std::is_same_v<T, half>) {
      return half(::fmodf(static_cast<float>(a), static_cast<float>(b)));
    } else if constexpr (std::is_same_v<T, float>) {
      return ::fmodf(a, b);
    } else {
      return std::fmod(a, b);
    }
  }
};

// The remainder moved to the sign of the divisor; a zero remainder stays.
struct RemRule {
  template <typename T>
  T operator()(T a, T b) const {
    const T r = ModRule{}(a, b);
    if constexpr (std::is_same_v<T, half>) {
      const float rf = r;
      const float bf = b;
      if (rf != 0 && (rf > 0) != (bf > 0))
        return half(rf + bf);
      return r;
    } else {
      if (r != 0 && (r > 0) != (b > 0))
        return AddRule{}(r, b);
      return r;
    }
  }
};

// Integer powers go through binary64, truncate toward zero and saturate to
// the 32-bit range (64-bit for si64) before the low bits are stored.
struct PowRule {
  template <typename T>
  T operator()(T a, T b) const {
    if constexpr (isInteger<T>) {
      using Saturated = Wide<T>;
      const double power = std::trunc(std::pow(static_cast<double>(a), static_cast<double>(b)));
      // 2^31 or 2^63: the first value beyond the range, exact in binary64.
      constexpr double limit = static_cast<double>(std::numeric_limits<Saturated>::max()) + 1.0;
      Saturated saturated;
      if (std::isnan(power))
        saturated = 0;
      else if (power >= limit)
        saturated = std::numeric_limits<Saturated>::max();
      else if (power < -limit)
        saturated = std::numeric_limits<Saturated>::min();
      else
        saturated = static_cast<Saturated>(power);
      return static_cast<T>(saturated);
    } else if constexpr (std::is_same_v<T, half>) {
      return half(::powf(static_cast<float>(a), static_cast<float>(b)));
    } else if constexpr (std::is_same_v<T, float>) {
      return ::powf(a, b);
    } else {
      return std::pow(a, b);
    }
  }
};

// IEEE comparisons (f16 after exact widening): a NaN a stays, a NaN b never
// wins, and of equal operands (+0 and -0 among them) a is kept.
struct MaxRule {
  template <typename T>
  T operator()(T a, T b) const {
    if constexpr (std::is_same_v<T, half>)
      return static_cast<float>(a) < static_cast<float>(b) ? b : a;
    else
      return a < b ? b : a;
  }
};

struct MinRule {
  template <typename T>
  T operator()(T a, T b) const {
    if constexpr (std::is_same_v<T, half>)
      return static_cast<float>(b) < static_cast<float>(a) ? b : a;
    else
      return b < a ? b : a;
  }
};

} // namespace kxtl::native::arithmetic
