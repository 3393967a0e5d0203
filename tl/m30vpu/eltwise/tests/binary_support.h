/*
 * Gives the binary kernel tests one way to reach the kernels and to feed them exact bit patterns.
 * The kernel list becomes a table of name, kernel and config, which a test can loop over. For
 * values, runPairs turns patterns into rank-1 tensors, calls the kernel and turns the result back
 * into patterns, so comparisons see signed zeros and NaN bits.
 */
#pragma once

#include "kxtl/m30vpu/binary_eltwise.h"
#include "test_tensors.h"

namespace kxtl::m30vpu::test {

using BinaryKernel = std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &)>;

struct NamedBinary {
  const char *name;
  BinaryKernel kernel;
  BinaryKernel config;
};

inline std::vector<NamedBinary> binaryKernels() {
  std::vector<NamedBinary> kernels;
// #op yields the bare name, such as "AddSi", from which tests rebuild the prefix of config
// messages.
#define KXTL_M30VPU_BINARY_ROW(op) kernels.push_back({#op, BinaryEltwise##op, BinaryEltwise##op##Config});
  KXTL_M30VPU_BINARY_KERNELS(KXTL_M30VPU_BINARY_ROW)
#undef KXTL_M30VPU_BINARY_ROW
  return kernels;
}

// The element type of a pattern word: f16 for 16-bit patterns, f32 or si32
// for 32-bit ones as asked.
template <typename Element> constexpr ET typeOf() {
  // Anything not named here falls through to si32, so a further element type needs its own branch.
  if constexpr (std::is_same_v<Element, half>)
    return ET::f16;
  else if constexpr (std::is_same_v<Element, float>)
    return ET::f32;
  else if constexpr (std::is_same_v<Element, short>)
    return ET::si16;
  else
    return ET::si32;
}

template <typename Element, typename Bits> Tensor tensorOf(std::vector<long> shape, const std::vector<Bits> &patterns) {
  std::vector<Element> values;
  // bit_cast compiles only when Element and Bits have the same size.
  for (Bits bits : patterns)
    values.push_back(std::bit_cast<Element>(bits));
  return makeTensor<Element>(shape, typeOf<Element>(), values);
}

template <typename Element, typename Bits> std::vector<Bits> patternsOf(const Tensor &tensor) {
  std::vector<Bits> out;
  for (Element value : readElements<Element>(tensor))
    out.push_back(std::bit_cast<Bits>(value));
  return out;
}

// kernel(lhs, rhs) elementwise on rank-1 tensors of patterns; a failed call
// fails the test.
template <typename Element, typename Bits>
std::vector<Bits> runPairs(const BinaryKernel &kernel, const std::vector<Bits> &lhs, const std::vector<Bits> &rhs) {
  const long count = static_cast<long>(lhs.size());
  Tensor fout = allocateContiguousTensor({count}, typeOf<Element>());
  const LogicalResult result =
      kernel(fout, tensorOf<Element>({count}, lhs), tensorOf<Element>({static_cast<long>(rhs.size())}, rhs));
  // EXPECT does not return, so fout is read back even after a failure.
  EXPECT_TRUE(result.succeeded) << result.message;
  return patternsOf<Element, Bits>(fout);
}

} // namespace kxtl::m30vpu::test
