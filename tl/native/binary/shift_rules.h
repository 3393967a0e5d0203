#pragma once

#include <cstdint>
#include <type_traits>

// The element rules of the shift kernels. A positive amount shifts right, a
// zero or negative one left by its magnitude. The magnitude is taken in
// unsigned arithmetic, so the most negative amount of any type is no
// undefined behaviour; every shift happens on a 32-bit word (64-bit for an
// si64 lhs) by a count below its width.
namespace kxtl::native::shift {

template <typename L>
using Word = std::conditional_t<sizeof(L) == 8, std::uint64_t, std::uint32_t>;
template <typename L>
using SignedWord = std::make_signed_t<Word<L>>;

// |s| without overflow.
inline std::uint64_t magnitude(std::int64_t s) {
  const auto bits = static_cast<std::uint64_t>(s);
  return s < 0 ? std::uint64_t{0} - bits : bits;
}

// Logical shift of the lhs bit pattern; the count is the amount's magnitude
// modulo the word width, the direction its sign.
struct BitShiftRule {
  template <typename L, typename S>
  L operator()(L a, S amount) const {
    constexpr std::uint64_t width = sizeof(Word<L>) * 8;
    const auto s = static_cast<std::int64_t>(amount);
    const Word<L> pattern = static_cast<std::make_unsigned_t<L>>(a);
    const unsigned count = static_cast<unsigned>(magnitude(s) % width);
    const Word<L> shifted = s <= 0 ? static_cast<Word<L>>(pattern << count) : static_cast<Word<L>>(pattern >> count);
    return static_cast<L>(static_cast<std::make_unsigned_t<L>>(shifted));
  }
};

// Arithmetic shift: within the lhs width a left shift wraps and a right
// shift rounds toward minus infinity; beyond it only the sign of a right
// shift is left.
struct ArithShiftRule {
  template <typename L, typename S>
  L operator()(L a, S amount) const {
    constexpr std::uint64_t bits = sizeof(L) * 8;
    const auto s = static_cast<std::int64_t>(amount);
    const std::uint64_t m = magnitude(s);
    SignedWord<L> r;
    if (m <= bits - 1) {
      const auto count = static_cast<unsigned>(m);
      if (s <= 0)
        r = static_cast<SignedWord<L>>(static_cast<Word<L>>(static_cast<SignedWord<L>>(a)) << count);
      else
        r = static_cast<SignedWord<L>>(static_cast<SignedWord<L>>(a) >> count);
    } else {
      r = s > 0 && a < 0 ? -1 : 0;
    }
    return static_cast<L>(r);
  }
};

} // namespace kxtl::native::shift
