// spu::NonZero, spu::Sigmoid and the two scatter kernels called as their CPU
// entries, and the batch walk they share.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "spu/TensorIterator.h"
#include "spu/kernels.h"
#include "spu_host.h"

namespace {

using spu::ElemType;
using spuhost::Buffer;
using spuhost::checkLine;

TEST(BatchWalk, RowMajorOrderOverTheLeadingDimensions) {
  struct Case {
    std::vector<long> dims;
    std::int64_t trailing;
    std::vector<std::vector<std::int64_t>> batches;
  };
  const Case cases[] = {
      {{2, 3, 4}, -1, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}},
      {{2, 3, 4}, -2, {{0}, {1}}},
      {{5}, -1, {{}}},
      {{5}, -2, {{}}},
      {{2, 5}, -2, {{}}},
      {{2, 3}, -1, {{0}, {1}}},
      {{3, 0, 5}, -1, {}},
      {{0, 5}, -1, {}},
  };
  for (const Case &c : cases) {
    Buffer<float> t(ElemType::f32, c.dims, {});
    std::vector<std::vector<std::int64_t>> seen;
    spu::runWithBatch(c.trailing, spu::TensorIterator(t.view()), [&](spu::Batch batch) {
      seen.emplace_back(&batch[0], &batch[0] + batch.size());
    });
    EXPECT_EQ(seen, c.batches);
  }
}

TEST(BatchWalk, OffsetsUseEachTensorsOwnSignedStrides) {
  Buffer<float> t(ElemType::f32, {3, 4}, std::vector<float>(12));
  t.strides[0] = -16;
  const std::int64_t index[] = {2};
  auto view = t.view();
  EXPECT_EQ(view.getOffsetPtr(spu::Batch(index, 1)), reinterpret_cast<char *>(t.data.data()) - 32);
  EXPECT_EQ(view.getOffsetPtr(spu::Batch(index, 0)), reinterpret_cast<char *>(t.data.data()));
  EXPECT_EQ(view.getShapeRef().back(), 4);
}

// ---- NonZero

template <typename T>
std::vector<std::int32_t> nonZeroRows(ElemType type, std::vector<long> dims, std::vector<T> data, long &count) {
  Buffer<T> input(type, dims, data);
  const long rank = static_cast<long>(dims.size());
  const long capacity = static_cast<long>(data.size());
  Buffer<std::int32_t> out(ElemType::si32, {capacity, rank}, std::vector<std::int32_t>(capacity * rank, -7));
  auto o = out.view();
  auto in = input.view();
  EXPECT_EQ(spu::NonZero(o, in), 0);
  count = out.shape[0];
  return std::vector<std::int32_t>(out.data.begin(), out.data.begin() + count * rank);
}

TEST(NonZero, WorkedExamples) {
  long count = -1;
  EXPECT_EQ(nonZeroRows<std::int32_t>(ElemType::si32, {4}, {0, 3, 0, -2}, count), (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(nonZeroRows<std::int8_t>(ElemType::si8, {2, 3}, {0, 1, 0, 2, 0, 3}, count),
            (std::vector<std::int32_t>{0, 1, 1, 0, 1, 2}));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(nonZeroRows<std::uint64_t>(ElemType::ui64, {2}, {std::numeric_limits<std::uint64_t>::max(), 0}, count),
            (std::vector<std::int32_t>{0}));
  EXPECT_EQ(nonZeroRows<std::int8_t>(ElemType::si8, {3}, {0, 0, 0}, count), (std::vector<std::int32_t>{}));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(nonZeroRows<std::int8_t>(ElemType::si8, {0, 3}, {}, count), (std::vector<std::int32_t>{}));
  EXPECT_EQ(count, 0);
}

// Axes of extent 1 are never stepped, whatever their strides: the one row
// of the output is written through the row's base alone.
TEST(NonZero, ExtentOneAxesAreNeverStepped) {
  const long strides[][2] = {{INT64_MIN, 4}, {INT64_MAX, 4}, {-(1L << 62), 4}};
  for (const auto &stride : strides) {
    SCOPED_TRACE(stride[0]);
    Buffer<std::int32_t> input(ElemType::si32, {1, 3}, {0, 0, 9});
    Buffer<std::int32_t> out(ElemType::si32, {1, 2}, {-7, -7});
    out.strides[0] = stride[0];
    out.strides[1] = stride[1];
    auto o = out.view();
    auto in = input.view();
    EXPECT_EQ(spu::NonZero(o, in), 0);
    EXPECT_EQ(out.shape[0], 1);
    EXPECT_EQ(out.data, (std::vector<std::int32_t>{0, 2}));
  }
}

TEST(NonZero, FloatThreshold) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float justBelow = 1e-6f; // the float nearest 1e-6 lies below the double
  const float next = std::nextafter(justBelow, 1.0f);
  long count = -1;
  EXPECT_EQ(nonZeroRows<float>(ElemType::f32, {8},
                               {justBelow, 1.5e-6f, -2e-6f, nan, -0.0f, 1e-7f, next,
                                std::numeric_limits<float>::infinity()},
                               count),
            (std::vector<std::int32_t>{1, 2, 6, 7}));
}

TEST(NonZero, ChecksAndUnknownTypes) {
  Buffer<std::int32_t> input(ElemType::si32, {2, 2}, {1, 0, 0, 1});
  Buffer<std::int32_t> rank3(ElemType::si32, {1, 4, 2}, std::vector<std::int32_t>(8));
  Buffer<std::int64_t> wide(ElemType::si64, {4, 2}, std::vector<std::int64_t>(8));
  Buffer<std::int32_t> narrow(ElemType::si32, {4, 1}, std::vector<std::int32_t>(4));
  Buffer<std::int32_t> good(ElemType::si32, {4, 2}, std::vector<std::int32_t>(8, -7));
  Buffer<std::uint16_t> half(ElemType::f16, {2, 2}, {0x3C00, 0, 0, 0});
  struct Case {
    spu::DynamicTensor out, in;
    int result;
    std::string printed;
  };
  const Case cases[] = {
      {rank3.view(), input.view(), 1, checkLine("out.getRank()==2", "non-zero output's rank should be equal to 2")},
      {wide.view(), input.view(), 1, checkLine("out.getType()==ElemType::si32", "non-zero output's type is si32")},
      {narrow.view(), input.view(), 1,
       checkLine("out.dims[1] == static_cast<int64_t>(in.getRank())",
                 "non-zero output's dim1 should be equal to rank of input")},
      // A type without a loop is refused, not served by writing nothing.
      {good.view(), half.view(), 1,
       spuhost::typeNotFound + checkLine("scanned", "non-zero input element type is not supported.")},
  };
  for (const Case &c : cases) {
    Case copy = c;
    int result = -1;
    EXPECT_EQ(spuhost::printed([&] { return spu::NonZero(copy.out, copy.in); }, result), c.printed);
    EXPECT_EQ(result, c.result);
  }
  EXPECT_EQ(good.shape[0], 4); // the unknown type left the first extent
  EXPECT_EQ(good.data, std::vector<std::int32_t>(8, -7));
}

// The first extent of the output is the room the host gave: a scan that
// finds more fails, with no row written, within the room or past it.
TEST(NonZero, OutputTooSmallFailsWithoutWritingPastIt) {
  Buffer<std::int32_t> input(ElemType::si32, {5}, {1, 1, 1, 1, 1});
  std::vector<std::int32_t> storage(6, -7); // room for 2 rows, then a guard
  Buffer<std::int32_t> out(ElemType::si32, {2, 1}, {});
  auto o = out.view();
  o.data = storage.data();
  auto in = input.view();
  int result = -1;
  EXPECT_EQ(spuhost::printed([&] { return spu::NonZero(o, in); }, result),
            checkLine("count <= capacity", "non-zero output has no room for every non-zero element"));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(storage, std::vector<std::int32_t>(6, -7));
  EXPECT_EQ(out.shape[0], 2);
}

// ---- Sigmoid

TEST(Sigmoid, ValuesAndStrides) {
  // Output [2, 3]; input rows 32 bytes apart with 8-byte steps.
  std::vector<float> in(16, 55.0f);
  const float xs[6] = {0, -100, 100, -89, 1, std::numeric_limits<float>::quiet_NaN()};
  for (int r = 0; r < 2; ++r)
    for (int j = 0; j < 3; ++j)
      in[r * 8 + j * 2] = xs[r * 3 + j];
  Buffer<float> input(ElemType::f32, {2, 3}, in);
  input.strides[0] = 32;
  input.strides[1] = 8;
  Buffer<float> out(ElemType::f32, {2, 3}, std::vector<float>(6));
  auto o = out.view();
  auto i = input.view();
  ASSERT_EQ(spu::Sigmoid(o, i), 0);
  EXPECT_EQ(out.data[0], 0.5f);
  EXPECT_EQ(out.data[1], 0.0f);
  EXPECT_EQ(out.data[2], 1.0f);
  EXPECT_EQ(out.data[3], 0.0f);
  EXPECT_EQ(out.data[4], 1.0f / (1.0f + std::exp(-1.0f)));
  EXPECT_TRUE(std::isnan(out.data[5]));
}

TEST(Sigmoid, OtherOutputTypesAndEmptyBatches) {
  Buffer<std::int32_t> out(ElemType::si32, {3}, {7, 7, 7});
  Buffer<std::int32_t> in(ElemType::si32, {3}, {0, 0, 0});
  auto o = out.view();
  auto i = in.view();
  int result = -1;
  EXPECT_EQ(spuhost::printed([&] { return spu::Sigmoid(o, i); }, result),
            spuhost::typeNotFound + checkLine("status != notDispatched", "sigmoid element type is not supported."));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out.data, (std::vector<std::int32_t>{7, 7, 7}));
  Buffer<float> empty(ElemType::f32, {0, 3}, {});
  auto e = empty.view();
  EXPECT_EQ(spu::Sigmoid(e, e), 0);
}

// The input is read at the output's indices with its own strides: an input
// that does not have them is refused.
TEST(Sigmoid, InputSmallerThanTheOutputIsRefused) {
  Buffer<float> out(ElemType::f32, {2, 3}, std::vector<float>(6, 7));
  Buffer<float> shorter(ElemType::f32, {2, 2}, std::vector<float>(4));
  Buffer<float> flat(ElemType::f32, {6}, std::vector<float>(6));
  for (Buffer<float> *in : {&shorter, &flat}) {
    auto o = out.view();
    auto i = in->view();
    int result = -1;
    spuhost::printed([&] { return spu::Sigmoid(o, i); }, result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.data, std::vector<float>(6, 7));
  }
}

// ---- ScatterND

template <typename I>
std::vector<float> scatter(std::vector<long> finDims, std::vector<float> fin, std::vector<long> indexDims,
                           std::vector<I> indices, ElemType indexType, std::vector<long> updateDims,
                           std::vector<float> update, bool inplace, int expected = 0) {
  Buffer<float> input(ElemType::f32, finDims, fin);
  Buffer<float> out(ElemType::f32, finDims, std::vector<float>(fin.size(), -1));
  Buffer<I> idx(indexType, indexDims, indices);
  Buffer<float> upd(ElemType::f32, updateDims, update);
  auto o = out.view();
  auto i = input.view();
  auto x = idx.view();
  auto u = upd.view();
  int result = -1;
  spuhost::printed([&] { return inplace ? spu::InplaceScatterND(o, i, x, u) : spu::ScatterND(o, i, x, u); }, result);
  EXPECT_EQ(result, expected);
  return out.data;
}

TEST(ScatterND, WorkedExamples) {
  const std::vector<float> fin = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (bool inplace : {false, true}) {
    EXPECT_EQ(scatter<std::int64_t>({4, 3}, fin, {2, 1}, {1, -1}, ElemType::si64, {2, 3}, {20, 21, 22, 30, 31, 32},
                                    inplace),
              (std::vector<float>{0, 1, 2, 20, 21, 22, 6, 7, 8, 30, 31, 32}));
    EXPECT_EQ(scatter<std::int64_t>({4, 3}, fin, {2, 1}, {2, 2}, ElemType::si64, {2, 3}, {20, 21, 22, 30, 31, 32},
                                    inplace),
              (std::vector<float>{0, 1, 2, 3, 4, 5, 30, 31, 32, 9, 10, 11}));
    EXPECT_EQ(scatter<std::int8_t>({2, 3}, {0, 1, 2, 3, 4, 5}, {1, 2}, {1, 2}, ElemType::si8, {1}, {50}, inplace),
              (std::vector<float>{0, 1, 2, 3, 4, 50}));
    // 7 on a dimension of 5 is 2; -7 is 4.
    EXPECT_EQ(scatter<std::int32_t>({5}, {0, 1, 2, 3, 4}, {2, 1}, {7, -7}, ElemType::si32, {2}, {70, 80}, inplace),
              (std::vector<float>{0, 1, 70, 3, 80}));
  }
}

TEST(ScatterND, SharedStorageWritesOnlyTheSlices) {
  Buffer<float> data(ElemType::f32, {3, 2}, {0, 1, 2, 3, 4, 5});
  Buffer<std::int16_t> idx(ElemType::si16, {1, 1}, {1});
  Buffer<float> upd(ElemType::f32, {1, 2}, {8, 9});
  auto o = data.view();
  auto x = idx.view();
  auto u = upd.view();
  EXPECT_EQ(spu::ScatterND(o, o, x, u), 0);
  EXPECT_EQ(data.data, (std::vector<float>{0, 1, 8, 9, 4, 5}));
}

TEST(ScatterND, ChecksAndUnknownIndexTypes) {
  const std::vector<float> fin = {0, 1, 2, 3};
  const std::vector<float> untouched(4, -1);
  // update of rank one too many
  EXPECT_EQ(scatter<std::int64_t>({2, 2}, fin, {1, 1}, {0}, ElemType::si64, {1, 2, 1}, {5, 5}, false, 1), untouched);
  // ui8 indices have no loop: refused, not served by writing nothing
  EXPECT_EQ(scatter<std::uint8_t>({2, 2}, fin, {1, 1}, {0}, ElemType::ui8, {1, 2}, {5, 5}, false, 1), untouched);

  Buffer<float> input(ElemType::f32, {2, 2}, fin);
  Buffer<std::int32_t> wrongOut(ElemType::si32, {2, 2}, std::vector<std::int32_t>(4));
  Buffer<std::int64_t> idx(ElemType::si64, {1, 1}, {0});
  Buffer<float> upd(ElemType::f32, {1, 2}, {5, 5});
  auto o = wrongOut.view();
  auto i = input.view();
  auto x = idx.view();
  auto u = upd.view();
  int result = -1;
  EXPECT_EQ(spuhost::printed([&] { return spu::ScatterND(o, i, x, u); }, result),
            checkLine("fout.getType() == fin.getType()", "fin and fout type should be same."));
  EXPECT_EQ(result, 1);
  Buffer<float> bigger(ElemType::f32, {1, 3, 1}, {5, 5, 5});
  auto b = bigger.view();
  auto out = input.view();
  EXPECT_EQ(spuhost::printed([&] { return spu::ScatterND(out, i, x, b); }, result),
            checkLine("(static_cast<int64_t>(update.getRank()) == (static_cast<int64_t>(indices.getRank()) - 1 + "
                      "static_cast<int64_t>(fin.getRank()) - static_cast<int64_t>(indices.getShapeRef().back())))",
                      "invalid update rank"));
}

// Slices are copied as blocks of the update's slice size: a slice that would
// run past fout or update, a tuple longer than the rank and an empty indexed
// dimension are refused before anything is written.
TEST(ScatterND, SlicesOutsideTheTensorsAreRefused) {
  const std::vector<float> fin = {0, 1, 2, 3, 4, 5};
  const std::vector<float> untouched(6, -1);
  // update slices of 4 elements into rows of 3: the last row's slice runs past.
  Buffer<float> input(ElemType::f32, {2, 3}, fin);
  Buffer<float> out(ElemType::f32, {2, 3}, untouched);
  Buffer<std::int64_t> idx(ElemType::si64, {1, 1}, {1});
  Buffer<float> upd(ElemType::f32, {1, 4}, {9, 9, 9, 9});
  // The rank rule holds (1 - 1 + 2 - 1 = 2) but a slice is 16 bytes.
  auto o = out.view();
  auto i = input.view();
  auto x = idx.view();
  auto u = upd.view();
  int result = -1;
  EXPECT_NE(spuhost::printed([&] { return spu::ScatterND(o, i, x, u); }, result).find("update slice does not fit"),
            std::string::npos);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out.data, untouched);
  // Tuples of 3 indices into a rank-2 tensor.
  EXPECT_EQ(scatter<std::int64_t>({2, 3}, fin, {1, 3}, {0, 0, 0}, ElemType::si64, {}, {5}, false, 1), untouched);
  // A single tuple (indices of rank 1) replaces one row.
  EXPECT_EQ(scatter<std::int64_t>({2, 3}, fin, {1}, {1}, ElemType::si64, {3}, {7, 8, 9}, false),
            (std::vector<float>{0, 1, 2, 7, 8, 9}));
  // An empty indexed dimension has no position.
  Buffer<float> empty(ElemType::f32, {0, 3}, {});
  auto e = empty.view();
  EXPECT_EQ(spuhost::printed([&] { return spu::ScatterND(e, e, x, u); }, result).find("Expected"), 0u);
  EXPECT_EQ(result, 1);
}

// fout receives fin's bytes and the slices over them: a separate fout larger
// than fin would keep bytes no step writes, and is refused before the copy,
// by the in-place entry too when its fout is not over fin's data.
TEST(ScatterND, FoutLargerThanFinIsRefused) {
  const std::vector<float> fin = {0, 1, 2, 3, 4, 5};
  for (const bool inplaceEntry : {false, true})
    for (const std::vector<long> &shape : {std::vector<long>{3, 3}, {2, 4}, {2, 3, 2}, {7}}) {
      SCOPED_TRACE(::testing::PrintToString(shape) + (inplaceEntry ? " in place entry" : ""));
      long n = 1;
      for (long e : shape)
        n *= e;
      const std::vector<float> untouched(static_cast<std::size_t>(n), -1);
      Buffer<float> input(ElemType::f32, {2, 3}, fin);
      Buffer<float> out(ElemType::f32, shape, untouched);
      Buffer<std::int64_t> idx(ElemType::si64, {1, 1}, {1});
      Buffer<float> upd(ElemType::f32, {1, 3}, {9, 9, 9});
      auto o = out.view();
      auto i = input.view();
      auto x = idx.view();
      auto u = upd.view();
      int result = -1;
      EXPECT_NE(
          spuhost::printed(
              [&] { return inplaceEntry ? spu::InplaceScatterND(o, i, x, u) : spu::ScatterND(o, i, x, u); }, result)
              .find("fout is larger than fin."),
          std::string::npos);
      EXPECT_EQ(result, 1);
      EXPECT_EQ(out.data, untouched);
    }
}

} // namespace
