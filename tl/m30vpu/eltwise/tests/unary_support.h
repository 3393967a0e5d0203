#pragma once

#include "kxtl/m30vpu/unary_eltwise.h"
#include "test_tensors.h"
#include "unary/tests/unary_support.h"

namespace kxtl::m30vpu::test {

using native::test::tracedLine;

using native::test::UnaryKernel;

struct NamedUnary {
  const char *name;
  UnaryKernel kernel;
  UnaryKernel config;
  bool takesF16;
};

// The unary kernels of the unit, with their configs.
inline std::vector<NamedUnary> unaryKernels() {
  std::vector<NamedUnary> kernels;
#define KXTL_M30VPU_UNARY_ROW(op)                                                                                      \
  kernels.push_back({#op, UnaryEltwise##op, UnaryEltwise##op##Config,                                                  \
                     std::string_view(#op) != "Exp2" && std::string_view(#op) != "Log2" &&                             \
                         std::string_view(#op) != "SinPI" && std::string_view(#op) != "CosPI"});
  KXTL_M30VPU_UNARY_KERNELS(KXTL_M30VPU_UNARY_ROW)
#undef KXTL_M30VPU_UNARY_ROW
  return kernels;
}

inline half hbits(std::uint16_t bits) { return half::fromBits(bits); }
inline float fbits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// The kernel over a rank-1 tensor of the patterns as elements of type T
// (float or half); the output patterns. A failed call fails the test.
template <typename T, typename Bits>
std::vector<Bits> runPatterns(const UnaryKernel &kernel, const std::vector<Bits> &in) {
  const ET type = std::is_same_v<T, half> ? ET::f16 : ET::f32;
  std::vector<T> values;
  for (Bits bits : in)
    values.push_back(std::bit_cast<T>(bits));
  const Tensor fin = makeTensor<T>({static_cast<long>(in.size())}, type, values);
  Tensor fout = allocateContiguousTensor({static_cast<long>(in.size())}, type);
  const LogicalResult result = kernel(fout, fin);
  EXPECT_TRUE(result.succeeded) << result.message;
  std::vector<Bits> out;
  for (T value : readElements<T>(fout))
    out.push_back(std::bit_cast<Bits>(value));
  return out;
}

inline std::vector<std::uint32_t> runF32(const UnaryKernel &kernel, const std::vector<std::uint32_t> &in) {
  return runPatterns<float>(kernel, in);
}
inline std::vector<std::uint16_t> runF16(const UnaryKernel &kernel, const std::vector<std::uint16_t> &in) {
  return runPatterns<half>(kernel, in);
}

// A config gives fout fin's shape, and fin's type unless fout has one; an
// input without a type is refused with the kernel's message, and so is what
// the entry refuses: an output of another type than fin's, a type the
// kernel has no rows for.
inline void expectConfig(const std::string &name, const UnaryKernel &config, const std::string &prefix,
                         ET taken = ET::f16) {
  Tensor untyped = descriptor({}, ET::invalid);
  ASSERT_TRUE(config(untyped, descriptor({2, 5}, taken)).succeeded) << name;
  EXPECT_EQ(untyped.getShape().vec(), (std::vector<long>{2, 5})) << name;
  EXPECT_EQ(untyped.type, taken) << name;
  Tensor dynamic = descriptor({}, ET::invalid);
  ASSERT_TRUE(config(dynamic, descriptor({-3, 4}, taken)).succeeded) << name;
  EXPECT_EQ(dynamic.getShape().vec(), (std::vector<long>{-3, 4})) << name;
  Tensor typed = descriptor({7}, taken == ET::f32 ? ET::f16 : ET::f32);
  EXPECT_EQ(config(typed, descriptor({3, 1, 4}, taken)).message, prefix + "type mismatch") << name;
  EXPECT_EQ(typed.getShape().vec(), (std::vector<long>{7})) << name;
  Tensor out = descriptor({}, ET::invalid);
  EXPECT_EQ(config(out, descriptor({4}, ET::cf8)).message, prefix + "unknown element type: cf8") << name;
  const LogicalResult refused = config(out, descriptor({2}, ET::invalid));
  EXPECT_FALSE(refused.succeeded) << name;
  EXPECT_EQ(refused.message, prefix + "lhs and rhs must both valid");
}

} // namespace kxtl::m30vpu::test
