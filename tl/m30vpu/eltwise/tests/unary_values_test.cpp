// What each unary kernel computes, on the inputs whose results need no
// correction entry beyond those known; and the registered kernels by name.
#include <gtest/gtest.h>

#include "host_run.h"
#include "unary_support.h"

namespace kxtl::m30vpu::test {
namespace {

constexpr std::uint32_t kPosSub = 0x00000005, kNegSub = 0x80000005;
constexpr std::uint32_t kPosInf = 0x7F800000, kNegInf = 0xFF800000;
constexpr std::uint32_t kPosNan = 0x7FC00001, kNegNan = 0xFFC00001;
constexpr std::uint32_t kOne = 0x3F800000, kNegZero = 0x80000000;

struct F32Row {
  const char *name;
  UnaryKernel kernel;
  std::vector<std::uint32_t> in, out;
};

// f32 results by input class: canonicalisation first (a subnormal is a
// signed zero, a NaN a signed infinity), then the function's own steps.
TEST(UnaryValues, F32ByInputClass) {
  const std::vector<std::uint32_t> classes = {0, kPosSub, kNegZero, kNegSub, kPosInf, kPosNan, kNegInf, kNegNan};
  const std::vector<F32Row> rows = {
      {"Exp2", UnaryEltwiseExp2, classes, {kOne, kOne, kOne, kOne, kPosInf, kPosInf, 0, 0}},
      {"Log2", UnaryEltwiseLog2, classes, {kNegInf, kNegInf, kNegInf, kNegInf, kPosInf, kPosInf, kPosInf, kPosInf}},
      {"SinPI", UnaryEltwiseSinPI, classes, {0, 0, kNegZero, kNegZero, kPosInf, kPosInf, kPosInf, kPosInf}},
      {"CosPI", UnaryEltwiseCosPI, classes, {kOne, kOne, kOne, kOne, kPosInf, kPosInf, kPosInf, kPosInf}},
      {"Reciprocal", UnaryEltwiseReciprocal, classes, {kPosInf, kPosInf, kNegInf, kNegInf, 0, 0, kNegZero, kNegZero}},
      {"Sqrt", UnaryEltwiseSqrt, classes, {0, 0, kNegZero, kNegZero, kPosInf, kPosInf, kPosInf, kPosInf}},
      {"Rsqrt", UnaryEltwiseRsqrt, classes, {kPosInf, kPosInf, kNegInf, kNegInf, 0, 0, 0, 0}},
      {"Exp", UnaryEltwiseExp, classes, {kOne, kOne, kOne, kOne, kPosInf, kPosInf, 0, 0}},
      {"Log", UnaryEltwiseLog, classes, {kNegInf, kNegInf, kNegInf, kNegInf, kPosInf, kPosInf, kPosInf, kPosInf}},
      // Negative normal numbers, and the results of the fixed steps.
      {"Log2 -1, 1", UnaryEltwiseLog2, {0xBF800000, kOne}, {kPosInf, 0}},
      {"Log -1, 1", UnaryEltwiseLog, {0xBF800000, kOne}, {kPosInf, 0}},
      {"Sqrt -4", UnaryEltwiseSqrt, {0xC0800000}, {kPosInf}},
      {"Rsqrt -4", UnaryEltwiseRsqrt, {0xC0800000}, {0}},
      {"SinPI 3, -3", UnaryEltwiseSinPI, {0x40400000, 0xC0400000}, {0, kNegZero}},
      {"CosPI 0.5, 2.5, 1", UnaryEltwiseCosPI, {0x3F000000, 0x40200000, kOne}, {0, 0, 0xBF800000}},
      {"Exp2 2^-23, 128", UnaryEltwiseExp2, {0x34000000, 0x43000000}, {0x3F800001, kPosInf}},
  };
  for (const F32Row &row : rows)
    EXPECT_EQ(runF32(row.kernel, row.in), row.out) << row.name;
}

struct F16Row {
  const char *name;
  UnaryKernel kernel;
  std::vector<std::uint16_t> in, out;
};

// f16 results are table reads: no canonicalisation, subnormals looked up.
TEST(UnaryValues, F16FromTheTables) {
  const std::vector<F16Row> rows = {
      {"Reciprocal",
       UnaryEltwiseReciprocal,
       {0x0000, 0x8000, 0x0001, 0x7C00, 0xFC00, 0x7E00, 0xFE01, 0x3C00, 0x4000, 0xBC00, 0x7BFF},
       {0x7C00, 0xFC00, 0x7C00, 0x0000, 0x8000, 0x7C01, 0x7C01, 0x3C00, 0x3800, 0xBC00, 0x0100}},
      {"Sqrt",
       UnaryEltwiseSqrt,
       {0x0000, 0x8000, 0xBC00, 0x7C00, 0xFC00, 0x7E00, 0x0001, 0x4400},
       {0x0000, 0x8000, 0x7C01, 0x7C00, 0x7C01, 0x7C01, 0x0C00, 0x4000}},
      // Rsqrt of 0x3C01: the square root 0x3C01 then its reciprocal 0x3BFE,
      // one below the correctly rounded 0x3BFF.
      {"Rsqrt",
       UnaryEltwiseRsqrt,
       {0x0000, 0x8000, 0x7C00, 0xBC00, 0x4400, 0x3C01},
       {0x7C00, 0xFC00, 0x0000, 0x7C01, 0x3800, 0x3BFE}},
      // The product x log2 e is rounded to f16 first: 11.09375 gives 16.0.
      {"Exp",
       UnaryEltwiseExp,
       {0x0000, 0x8000, 0x498C, 0x7BFF, 0x7C00, 0xFC00, 0x7E00},
       {0x3C00, 0x3C00, 0x7C00, 0x7C00, 0x7C00, 0x0000, 0x7C01}},
      // ln 2 is 0x398B, one below the nearest f16.
      {"Log",
       UnaryEltwiseLog,
       {0x3C00, 0x4000, 0x4400, 0x3800, 0x0000, 0x8000, 0x7C00, 0xBC00, 0xFC00, 0x7E00},
       {0x0000, 0x398B, 0x3D8B, 0xB98B, 0xFC00, 0xFC00, 0x7C00, 0x7C01, 0x7C01, 0x7C01}},
  };
  for (const F16Row &row : rows)
    EXPECT_EQ(runF16(row.kernel, row.in), row.out) << row.name;
}

// Every input from 11.09375 up overflows Exp; the f32 kernels never store a
// NaN or a subnormal.
TEST(UnaryValues, WholeRanges) {
  std::vector<std::uint16_t> large;
  for (std::uint16_t bits = 0x498C; bits <= 0x7C00; ++bits)
    large.push_back(bits);
  EXPECT_EQ(runF16(UnaryEltwiseExp, large), std::vector<std::uint16_t>(large.size(), 0x7C00));
  std::vector<std::uint32_t> sample;
  for (std::uint32_t bits = 0; bits < 0xFFFF0000u; bits += 0x00FF00FF)
    sample.push_back(bits);
  for (const NamedUnary &k : unaryKernels())
    for (std::uint32_t out : runF32(k.kernel, sample)) {
      const std::uint32_t exponent = out & 0x7F800000;
      EXPECT_FALSE(exponent == 0x7F800000 && (out & 0x7FFFFF) != 0) << k.name;
      EXPECT_FALSE(exponent == 0 && (out & 0x7FFFFF) != 0) << k.name;
    }
}

// A host runs the registered kernels by name: config, allocation, kernel.
TEST(UnaryValues, RegisteredKernelsByName) {
  struct Registered {
    const char *name;
    std::vector<std::uint32_t> in, out;
  };
  const Registered cases[] = {
      {"m30vpu::UnaryEltwiseExp", {0, kNegInf, kPosInf}, {kOne, 0, kPosInf}},
      {"m30vpu::UnaryEltwiseReciprocal", {0, kPosInf, kNegZero}, {kPosInf, 0, kNegInf}},
      {"m30vpu::UnaryEltwiseRsqrt", {0, kPosInf, 0xC0800000}, {kPosInf, 0, 0}},
      {"m30vpu::UnaryEltwiseSqrt", {kNegZero, 0xC0800000, kPosSub}, {kNegZero, kPosInf, 0}},
      {"m30vpu::UnaryEltwiseLog", {kOne, 0, 0xBF800000}, {0, kNegInf, kPosInf}},
  };
  for (const Registered &c : cases) {
    host::HostArray fin = host::HostArray::of<std::uint32_t>(ET::f32, {1, 3}, c.in);
    const host::HostArray out = host::runRegistered(c.name, {fin.value()});
    EXPECT_EQ(out.type, ET::f32) << c.name;
    EXPECT_EQ(out.rank, 2) << c.name;
    EXPECT_EQ(out.elements<std::uint32_t>(), c.out) << c.name;
  }
  host::HostArray halves = host::HostArray::of<std::uint16_t>(ET::f16, {2}, {0x4400, 0x3C01});
  EXPECT_EQ(host::runRegistered("m30vpu::UnaryEltwiseRsqrt", {halves.value()}).elements<std::uint16_t>(),
            (std::vector<std::uint16_t>{0x3800, 0x3BFE}));
}

} // namespace
} // namespace kxtl::m30vpu::test
