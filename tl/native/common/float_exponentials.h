#pragma once
// The maths library's single-precision exponential over runs of elements,
// bit for bit the values std::exp(float) gives, several times faster where
// the compiler can compute many of them at once.

#include <algorithm>
#include <cstddef>

namespace kxtl::native {

// The exponentials of one kernel call. Each value is first estimated in
// double precision, far more accurately than the library computes it; where
// the estimate lies well away from the midpoint between two floats, both
// round to the same float, which is the result. Other values (results that
// are not normal floats, NaN, infinities, and the few estimates near a
// midpoint) are the library's own call. The estimate holds the library's
// results only when rounding to nearest, read once per call: under another
// mode every value is the library's call.
class FloatExponentials {
public:
  // The elements one run holds, the scratch kept on the stack.
  static constexpr std::size_t runLength = 256;

  FloatExponentials();

  // out[i] = std::exp(in[i]) for i < count; out is in itself or apart from
  // it.
  void operator()(const float *in, float *out, std::size_t count) const;

  // For each run of at most runLength of the count elements from start:
  // e[j] = std::exp(argument(start + j)), then consume(start, e, n). Every
  // argument of a run is read before its consume, so consume may write over
  // the elements argument read.
  template <typename Argument, typename Consume>
  void forEachRun(std::size_t count, Argument &&argument, Consume &&consume) const {
    float x[runLength];
    float e[runLength];
    for (std::size_t start = 0; start < count; start += runLength) {
      const std::size_t n = std::min(runLength, count - start);
      for (std::size_t j = 0; j < n; ++j)
        x[j] = argument(start + j);
      (*this)(x, e, n);
      consume(start, static_cast<const float *>(e), n);
    }
  }

private:
  bool estimates_;
};

} // namespace kxtl::native
