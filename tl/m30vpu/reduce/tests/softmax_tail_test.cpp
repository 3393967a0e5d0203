// SoftmaxTail: worked rows whose f16 row sum is a power of two (so the
// reciprocal is exact), the merged form over axes 1 and 3, the messages in
// check order, the trace lines and a run by name.
#include <gtest/gtest.h>

#include "host_run.h"
#include "kxtl/m30vpu/normalization.h"
#include "reduce_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

using Shorts = std::vector<short>;

Tensor shorts(ET type, std::vector<long> shape, const Shorts &values) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  auto span = tensor.getMutableData<short>();
  EXPECT_EQ(span.size(), values.size());
  std::copy(values.begin(), values.end(), span.begin());
  return tensor;
}

Shorts valuesOf(const Tensor &tensor) { return kxtl::test::readElements<short>(tensor); }

// 3333 and 6667 dequantize to 0.33325195 and 0.6669922 (f16), whose f32
// sum 1.0002441 rounds to 1 in f16; the quotients times 10000 round to the
// f16 grid (3332, 6668) and are cut toward zero. A sum of 0.5 doubles the
// row, and 40000 saturates.
TEST(SoftmaxTail, WorkedRows) {
  struct Case {
    Shorts fin;
    Shorts out;
  };
  const std::vector<Case> cases = {
      {{10000}, {10000}},
      {{5000, 5000}, {5000, 5000}},
      {{3333, 6667}, {3332, 6668}},
      {{30000, -20000}, {30000, -20000}},
      {{20000, -15000}, {32767, -30000}},
      {{2500, 2500, 0, 0}, {5000, 5000, 0, 0}},
  };
  for (const Case &c : cases) {
    const auto n = static_cast<long>(c.fin.size());
    Tensor fout = poisoned(ET::si16, {n});
    ASSERT_TRUE(SoftmaxTail(fout, shorts(ET::si16, {n}, c.fin), {0}).succeeded);
    EXPECT_EQ(valuesOf(fout), c.out) << ::testing::PrintToString(c.fin);
  }
  // Two rows of a matrix are normalised apart.
  Tensor fout = poisoned(ET::si16, {2, 2});
  ASSERT_TRUE(SoftmaxTail(fout, shorts(ET::si16, {2, 2}, {3333, 6667, 20000, -15000}), {1}).succeeded);
  EXPECT_EQ(valuesOf(fout), (Shorts{3332, 6668, 32767, -30000}));
}

// dims [1, 3]: the axis-1 and axis-3 elements of each (d0, d2, d4) position
// form one row, axis 1 slower, and the result lands in fout's own layout.
TEST(SoftmaxTail, MergedFormIsTheDirectFormOfTheMovedAxes) {
  const std::vector<long> shape = {2, 2, 3, 2, 1};
  Shorts values;
  for (int i = 0; i < 24; ++i)
    values.push_back(static_cast<short>(400 * i - 3000));
  const Tensor fin = shorts(ET::si16, shape, values);
  Tensor fout = poisoned(ET::si16, shape);
  ASSERT_TRUE(SoftmaxTail(fout, fin, {1, 3}).succeeded);

  const std::vector<long> order = {0, 2, 4, 1, 3};
  const Tensor rows = reshape(makeContiguousCopy(fin.permute(order)), std::vector<long>{2, 3, 1, 4});
  Tensor direct = poisoned(ET::si16, {2, 3, 1, 4});
  ASSERT_TRUE(SoftmaxTail(direct, rows, {3}).succeeded);
  EXPECT_EQ(valuesOf(fout.permute(order)), valuesOf(direct));
}

TEST(SoftmaxTail, MessagesInCheckOrderWriteNothing) {
  const Tensor row = shorts(ET::si16, {4}, {1, 2, 3, 4});
  const Tensor matrix = shorts(ET::si16, {2, 2}, {1, 2, 3, 4});
  const Tensor rank4 = allocateContiguousTensor(std::vector<long>{1, 2, 1, 2}, ET::si16);
  const Tensor si8 = allocateContiguousTensor(std::vector<long>{4}, ET::si8);
  Tensor untyped;
  untyped.rank = 1;
  untyped.shape[0] = 4;
  Tensor bare = untyped;
  bare.type = ET::si16;
  struct Case {
    ET out;
    std::vector<long> outShape;
    Tensor fin;
    std::vector<long> dims;
    std::string message;
  };
  const std::vector<Case> cases = {
      {ET::si16, {3}, row, {0}, "shape mismatch"},
      {ET::si8, {4}, row, {0}, "type mismatch"},
      {ET::si16, {4}, row, {-1}, "invalid dims"},
      {ET::si16, {2, 2}, matrix, {0}, "invalid dims"},
      {ET::si16, {2, 2}, matrix, {1, 3}, "invalid dims"},
      {ET::si16, {1, 2, 1, 2}, rank4, {1, 3}, "invalid dims"},
      {ET::si16, {2, 2}, matrix, {3, 1}, "invalid dims"},
      {ET::si8, {4}, si8, {0}, "unknown element type: si8"},
      {ET::si16, {4}, untyped, {0}, "unknown element type: invalid"},
      {ET::si16, {4}, bare, {0}, "fin has no data"},
  };
  for (const Case &c : cases) {
    Tensor fout = poisoned(c.out, c.outShape);
    const std::vector<unsigned char> before = storageBytes(fout);
    EXPECT_EQ(SoftmaxTail(fout, c.fin, c.dims).message, c.message) << c.message << formatDims(c.dims);
    EXPECT_EQ(storageBytes(fout), before) << c.message;
  }
}

// The trace point (c, 0) logs the row's sum, then its element; (c, j) only
// the element. Traced and untraced agree.
TEST(SoftmaxTail, TraceLines) {
  const Tensor fin = shorts(ET::si16, {2}, {3333, 6667});
  Tensor traced = poisoned(ET::si16, {2});
  EXPECT_EQ(traceLines({0}, [&] { ASSERT_TRUE(SoftmaxTail(traced, fin, {0}).succeeded); }),
            (std::vector<std::string>{
                "info|reduceSum: fout[0] += fin[0] // 0 += 0.33325195 -> 0.33325195",
                "info|reduceSum: fout[0] += fin[1] // 0.33325195 += 0.6669922 -> 1.0002441",
                "info|fout[0] = fin[0] / 1 // 3333 dequantize to 0.33325195 / 1 -> 0.33325195, quantize to 3332"}));
  EXPECT_EQ(traceLines({1}, [&] { ASSERT_TRUE(SoftmaxTail(traced, fin, {0}).succeeded); }),
            (std::vector<std::string>{
                "info|fout[1] = fin[1] / 1 // 6667 dequantize to 0.6669922 / 1 -> 0.6669922, quantize to 6668"}));
  Tensor plain = poisoned(ET::si16, {2});
  ASSERT_TRUE(SoftmaxTail(plain, fin, {0}).succeeded);
  EXPECT_EQ(valuesOf(traced), valuesOf(plain));

  // The merged form's rows are those of the moved layout: a five-entry
  // point names nothing, [0, 0, 0, 1] the second element of the first row.
  const Tensor five = shorts(ET::si16, {1, 2, 1, 1, 1}, {3333, 6667});
  Tensor merged = poisoned(ET::si16, {1, 2, 1, 1, 1});
  EXPECT_TRUE(traceLines({0, 1, 0, 0, 0}, [&] { ASSERT_TRUE(SoftmaxTail(merged, five, {1, 3}).succeeded); }).empty());
  EXPECT_EQ(traceLines({0, 0, 0, 1},
                       [&] {
                         ASSERT_TRUE(SoftmaxTail(merged, five, {1, 3}).succeeded);
                       }),
            (std::vector<std::string>{"info|fout[0,0,0,1] = fin[0,0,0,1] / 1 // 6667 dequantize to 0.6669922 / 1 -> "
                                      "0.6669922, quantize to 6668"}));
}

TEST(SoftmaxTail, RunByName) {
  host::HostArray fin = host::HostArray::of<short>(ET::si16, {2, 2}, {3333, 6667, 20000, -15000});
  const std::vector<long> dims = {1};
  const host::HostArray out =
      host::runRegistered("m30vpu::SoftmaxTail", {fin.value(), host::array(host::TypeTag::Int64Array, dims)});
  EXPECT_EQ(out.type, ET::si16);
  EXPECT_EQ(out.elements<short>(), (Shorts{3332, 6668, 32767, -30000}));
}

} // namespace
} // namespace kxtl::m30vpu::test
