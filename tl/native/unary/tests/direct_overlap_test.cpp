// The unary kernels called directly over outputs that meet fin's bytes, as
// two host descriptors of one buffer give them (a Storage each), and over
// an output that reaches one element from two positions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "unary_support.h"

namespace kxtl::native::test {
namespace {

// Unsigned and bool8 Abs copies fin: with fout shifted over it (by part of
// a row, by rows, interleaved in its gaps) in a Storage of its own over
// the same buffer, the copy is that of separate buffers.
TEST(AbsOverOneBuffer, UnsignedAndBoolGiveTheSeparateBufferResult) {
  struct Placement {
    const char *name;
    long offset;
    std::vector<long> strides;
  };
  const Placement placements[] = {
      {"one before", 3, {4, 1}},  {"at its first byte", 4, {4, 1}}, {"one after", 5, {4, 1}},
      {"a row after", 8, {4, 1}}, {"rows across", 6, {2, 1}},       {"in the gaps", 5, {8, 2}},
  };
  for (ElementType type : {ElementType::ui8, ElementType::bool8}) {
    for (const Placement &p : placements) {
      const Tensor whole = makeIota<std::uint8_t>({40}, type);
      const Tensor fin(std::vector<long>{3, 2}, std::vector<long>{8, 2}, type, 4, whole.storage);
      Tensor separate = allocateContiguousTensor({3, 2}, type);
      ASSERT_TRUE(Abs(separate, makeContiguousCopy(fin)).succeeded);
      Tensor fout =
          kxtl::test::overOwnStorage(Tensor(std::vector<long>{3, 2}, p.strides, type, p.offset, whole.storage));
      const std::string what = fmt::format("{} {}", getElementTypeName(type), p.name);
      ASSERT_TRUE(Abs(fout, fin).succeeded) << what;
      EXPECT_EQ(readElements<std::uint8_t>(fout), readElements<std::uint8_t>(separate)) << what;
    }
  }
}

// fout its own fin over rows that run into each other: the refusal a host's
// call gets, with nothing written (the function of the function before).
TEST(UnaryOverRepeatedOutput, IsRefusedAsItsRecordRefusesIt) {
  const UnaryKernel kernels[] = {
      [](Tensor &o, const Tensor &i) { return Exp(o, i); },
      [](Tensor &o, const Tensor &i) { return Neg(o, i); },
      [](Tensor &o, const Tensor &i) { return Sigmoid(o, i); },
      [](Tensor &o, const Tensor &i) { return Sqrt(o, i); },
  };
  for (const UnaryKernel &kernel : kernels) {
    const Tensor whole = makeTensor<float>({4}, ElementType::f32, {0.5f, 1.0f, 2.0f, 4.0f});
    Tensor view(std::vector<long>{2, 3}, std::vector<long>{4, 4}, ElementType::f32, 0, whole.storage);
    const LogicalResult result = kernel(view, view);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message,
              "(Impl invoke) The output params: The 0-th output must not reach one element from two positions");
    EXPECT_EQ(readElements<float>(whole), (std::vector<float>{0.5f, 1.0f, 2.0f, 4.0f}));
  }
}

} // namespace
} // namespace kxtl::native::test
