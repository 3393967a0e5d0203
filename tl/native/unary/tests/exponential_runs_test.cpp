// The exponentials computed a run at a time, and the kernels built on them
// (Exp, Sigmoid, Swish), against the maths library's std::exp bit for bit:
// a strided sample of every float, the edges of its ranges, every rounding
// mode, in place and on views that overlap.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/float_exponentials.h"
#include "unary_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

constexpr float infinity = std::numeric_limits<float>::infinity();

// Every 509th float (an odd step, so that every low bit pattern occurs),
// about 8.4 million of them, NaNs and infinities included.
std::vector<float> strideOfAllFloats() {
  std::vector<float> values;
  values.reserve((std::uint64_t{1} << 32) / 509 + 1);
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 509)
    values.push_back(fbits(static_cast<std::uint32_t>(bits)));
  return values;
}

// The ends of the ranges: zeros, subnormals, the last normal results and
// the first overflowing and underflowing ones, NaNs with payloads and
// signs, infinities, and an input whose result lies next to a midpoint.
const std::vector<float> &edgeValues() {
  static const std::vector<float> values = {
      0.0f, -0.0f, fbits(0x00000001), fbits(0x80000001), fbits(0x007fffff), fbits(0x807fffff), 1e-30f, -1e-30f,
      // The fast range's ends, the last normal results, overflow.
      87.0f, -87.0f, 87.00001f, -87.00001f, 87.33654f, -87.33654f, 88.0f, -88.0f, 88.72283f, 88.72284f,
      -88.72284f, 89.0f, 103.0f,
      // Subnormal results, underflow.
      -103.0f, -103.27892f, -103.97208f, -103.98f, -104.0f, -200.0f,
      infinity, -infinity, fbits(0x7fc00000), fbits(0xffc00000), fbits(0x7fc12345), fbits(0x7f800001),
      std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
      // e^-2^-25 lies next to the midpoint below 1.
      -0x1p-25f, 0x1p-25f, 1.0f, -1.0f,
  };
  return values;
}

std::vector<float> libraryExponentials(const std::vector<float> &values) {
  std::vector<float> expected;
  expected.reserve(values.size());
  for (float x : values)
    expected.push_back(std::exp(x));
  return expected;
}

// The values through FloatExponentials, in runs of an odd length so that
// the runs start everywhere in the run length.
std::vector<float> runExponentials(std::vector<float> values) {
  const FloatExponentials exponentials;
  for (std::size_t start = 0; start < values.size(); start += 1001)
    exponentials(values.data() + start, values.data() + start, std::min<std::size_t>(1001, values.size() - start));
  return values;
}

// Bits equal, NaN payloads included (a NaN comes from the library itself);
// the first few differences are named by their inputs.
void expectSameFloatBits(const std::vector<float> &inputs, const std::vector<float> &expected,
                         const std::vector<float> &actual, const std::string &what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (bitsOf(expected[i]) != bitsOf(actual[i]) && ++mismatches <= 10) {
      ADD_FAILURE() << what << ": input bits 0x" << std::hex << bitsOf(inputs[i]) << " gave 0x" << bitsOf(actual[i])
                    << ", expected 0x" << bitsOf(expected[i]);
    }
  }
  EXPECT_EQ(mismatches, 0u) << what;
}

TEST(FloatExponentials, StrideOfAllFloatsIsTheLibrarys) {
  const std::vector<float> values = strideOfAllFloats();
  expectSameFloatBits(values, libraryExponentials(values), runExponentials(values), "stride");
}

TEST(FloatExponentials, RangeEdgesAreTheLibrarys) {
  expectSameFloatBits(edgeValues(), libraryExponentials(edgeValues()), runExponentials(edgeValues()), "edges");
}

// Made under a directed mode, every value is the library's under that mode.
TEST(FloatExponentials, DirectedRoundingIsTheLibrarys) {
  std::vector<float> values = edgeValues();
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 40009)
    values.push_back(fbits(static_cast<std::uint32_t>(bits)));
  const int saved = fegetround();
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST}) {
    fesetround(mode);
    const std::vector<float> expected = libraryExponentials(values);
    const std::vector<float> actual = runExponentials(values);
    fesetround(saved);
    expectSameFloatBits(values, expected, actual, "mode " + std::to_string(mode));
  }
}

struct RowKernel {
  const char *name;
  UnaryKernel kernel;
  float (*element)(float);
};

const std::vector<RowKernel> &rowKernels() {
  static const std::vector<RowKernel> kernels = {
      {"Exp", Exp, [](float x) { return std::exp(x); }},
      {"Sigmoid", Sigmoid, [](float x) { return 1.0f / (std::exp(-x) + 1.0f); }},
      {"Swish", Swish, [](float x) { return 1.0f / (std::exp(-x) + 1.0f) * x; }},
  };
  return kernels;
}

// Rows longer than a run and not a multiple of it: values in [-100, 100)
// from a multiplicative hash, the edges among them.
std::vector<float> rowValues() {
  std::vector<float> values;
  for (std::uint32_t i = 0; i < 3 * 700; ++i)
    values.push_back(static_cast<float>((i * 2654435761u) >> 8) / 16777216.0f * 200.0f - 100.0f);
  for (std::size_t i = 0; i < edgeValues().size(); ++i)
    values[i * 53 + 7] = edgeValues()[i];
  return values;
}

std::vector<float> elementByElement(const RowKernel &k, const std::vector<float> &values) {
  std::vector<float> expected;
  for (float x : values)
    expected.push_back(k.element(x));
  return expected;
}

TEST(FloatExponentials, KernelRowsMatchTheirElementFunction) {
  const std::vector<float> values = rowValues();
  const int saved = fegetround();
  for (const RowKernel &k : rowKernels()) {
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
      fesetround(mode);
      const std::vector<float> expected = elementByElement(k, values);
      const Tensor fin = makeTensor<float>({3, 700}, ET::f32, values);
      Tensor fout = allocateContiguousTensor({3, 700}, ET::f32);
      const bool succeeded = k.kernel(fout, fin).succeeded;
      // fout and fin one tensor.
      Tensor shared = makeTensor<float>({3, 700}, ET::f32, values);
      const bool sharedSucceeded = k.kernel(shared, shared).succeeded;
      fesetround(saved);
      const std::string what = std::string(k.name) + " mode " + std::to_string(mode);
      ASSERT_TRUE(succeeded && sharedSucceeded) << what;
      // A NaN's sign from Swish's two NaN factors is the compiler's choice.
      expectSameValues(expected, readElements<float>(fout), what);
      expectSameValues(expected, readElements<float>(shared), what + " in place");
    }
  }
}

// fout one element past fin in the same storage: each element is the
// function of fin's element as it was, as over separate buffers.
TEST(FloatExponentials, OverlappingViewsGiveTheSeparateResult) {
  const std::vector<float> values = rowValues();
  const long count = static_cast<long>(values.size()) - 1;
  for (const RowKernel &k : rowKernels()) {
    std::vector<float> expected = values;
    for (long i = 0; i < count; ++i)
      expected[static_cast<std::size_t>(i) + 1] = k.element(values[static_cast<std::size_t>(i)]);
    Tensor whole = makeTensor<float>({count + 1}, ET::f32, values);
    const Tensor fin(std::vector<long>{count}, std::vector<long>{4}, ET::f32, 0, whole.storage);
    Tensor fout(std::vector<long>{count}, std::vector<long>{4}, ET::f32, 4, whole.storage);
    ASSERT_TRUE(k.kernel(fout, fin).succeeded) << k.name;
    expectSameValues(expected, readElements<float>(whole), k.name);
  }
}

} // namespace
} // namespace kxtl::native::test
