// IndexSelect, GatherND and GatherElements: the worked cases, every message
// in check order with the output left untouched, and elements moved as raw
// bytes whatever their type.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/gather.h"
#include "kxtl/strides.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::makeTensor;
using test::readElements;
using test::storageBytes;

// Element i in row-major order holds i, so an expected value is also the flat position of its
// source: [1, 2] of a [4, 5] tensor holds 1 * 5 + 2 = 7.
Tensor iota(std::vector<long> shape) { return kxtl::test::makeIota<float>(std::move(shape), ET::f32); }
Tensor zeros(std::vector<long> shape, ET type = ET::f32) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (tensor.storage && tensor.storage->data != nullptr)
    std::memset(tensor.storage->data, 0, tensor.storage->size);
  return tensor;
}
// The tensor with its first extent replaced, over the same bytes.
Tensor withFirstExtent(Tensor tensor, long extent) {
  // The tensor is a by-value parameter, so the caller's shape stays as it was. Only the shape
  // entry changes: strides and storage keep the old layout, and the new extent can describe more
  // than the bytes hold.
  tensor.shape[0] = extent;
  return tensor;
}
// The indices with their tuple length replaced, over the same bytes.
Tensor withLastExtent(Tensor indices, long extent) {
  // Needs a rank of at least 1, since the last extent is found at rank - 1.
  indices.shape[indices.rank - 1] = extent;
  return indices;
}
template <typename I>
Tensor indexOf(ET type, std::vector<long> shape, std::vector<I> values) {
  // The C++ type and the element type are given separately and the caller keeps them in step:
  // signed char with si8, short with si16, int with si32, long with si64.
  return makeTensor<I>(std::move(shape), type, values);
}

TEST(IndexSelect, WorkedCases) {
  // Rows 3, 0, 3 (from -1) and 1 of a [4, 5] input.
  Tensor out = zeros({2, 2, 5});
  // The index's shape takes the place of the selected dimension: [2, 2] for the 4 in [4, 5] gives
  // [2, 2, 5]. The value -1 counts from the end, -1 + 4 = 3.
  ASSERT_TRUE(IndexSelect(out, iota({4, 5}), indexOf<int>(ET::si32, {2, 2}, {3, 0, -1, 1}), 0).succeeded);
  std::vector<float> expected;
  for (int row : {3, 0, 3, 1})
    for (int c = 0; c < 5; ++c)
      expected.push_back(static_cast<float>(row * 5 + c));
  EXPECT_EQ(readElements<float>(out), expected);

  // dim -1 of [2, 3, 4] with [1, 3]: fin[:, :, 1] and fin[:, :, 3].
  Tensor last = zeros({2, 3, 2});
  // Dimension -1 is 2 here, so each run of four values gives its second and fourth: 1 and 3 from
  // the first row, 5 and 7 from the second.
  ASSERT_TRUE(IndexSelect(last, iota({2, 3, 4}), indexOf<signed char>(ET::si8, {2}, {1, 3}), -1).succeeded);
  EXPECT_EQ(readElements<float>(last), (std::vector<float>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23}));

  // dim -r is dimension 0, and -S is slice 0.
  Tensor first = zeros({1, 3});
  // Both the dimension and the value wrap: -2 + rank 2 = 0 and -2 + size 2 = 0, the lowest that
  // either accepts.
  ASSERT_TRUE(IndexSelect(first, iota({2, 3}), indexOf<long>(ET::si64, {1}, {-2}), -2).succeeded);
  EXPECT_EQ(readElements<float>(first), (std::vector<float>{0, 1, 2}));

  // A rank-0 index gives the one slice, without a dimension of its own.
  Tensor slice = zeros({3});
  // The output rank is the input's minus 1 plus the index's, so 2 - 1 + 0 leaves [3], filled from
  // row 1.
  ASSERT_TRUE(IndexSelect(slice, iota({2, 3}), indexOf<short>(ET::si16, {}, {1}), 0).succeeded);
  EXPECT_EQ(readElements<float>(slice), (std::vector<float>{3, 4, 5}));
}

TEST(IndexSelect, MovesEveryElementTypeAlike) {
  // The same selection on 1-, 2- and 256-byte elements.
  for (ET type : {ET::si8, ET::f16, ET::opaque2048}) {
    // Offsets below are in bytes, scaled by the element's width; a row holds two elements, so
    // slice s starts at 2 * s * width.
    const long width = getElementByteWidth(type);
    Tensor in = allocateContiguousTensor({3, 2}, type);
    auto *bytes = static_cast<unsigned char *>(in.storage->data);
    for (long i = 0; i < 6 * width; ++i)
      bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    Tensor out = zeros({2, 2}, type);
    ASSERT_TRUE(IndexSelect(out, in, indexOf<int>(ET::si32, {2}, {2, 0}), 0).succeeded) << getElementTypeName(type);
    const auto *moved = static_cast<const unsigned char *>(out.storage->data);
    // Output slice 0 comes from input slice 2, at byte 2 * 2 * width.
    EXPECT_EQ(std::memcmp(moved, bytes + 4 * width, 2 * width), 0) << getElementTypeName(type);
    EXPECT_EQ(std::memcmp(moved + 2 * width, bytes, 2 * width), 0) << getElementTypeName(type);
  }
}

// One refused call: the output it is given, the call and its message.
struct Refusal {
  const char *name;
  // Takes the output as a parameter because expectRefusals allocates it from outShape and outType
  // and inspects its bytes after the call.
  std::function<LogicalResult(Tensor &)> call;
  std::vector<long> outShape;
  const char *message;
  // Overridden in the cases where the output's element width must differ from the input's 4 bytes.
  ET outType = ET::f32;
};

// Runs each case on an output of its own, so no call sees what an earlier one left. The checks are
// EXPECT, so one failing case does not hide the ones after it.
void expectRefusals(const std::vector<Refusal> &cases) {
  for (const Refusal &c : cases) {
    Tensor out = allocateContiguousTensor(c.outShape, c.outType);
    auto *bytes = static_cast<unsigned char *>(out.storage->data);
    // A varying pattern rather than zeros, so that a stray element of zeros would show in the
    // comparison.
    for (std::size_t i = 0; i < out.storage->size; ++i)
      bytes[i] = static_cast<unsigned char>(i * 31 + 7);
    const std::vector<unsigned char> before = storageBytes(out);
    const LogicalResult result = c.call(out);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(storageBytes(out), before) << c.name;
  }
}

TEST(IndexSelect, RefusalsInCheckOrder) {
  // Four slices along dimension 0, so index values from -4 to 3 are accepted: 4 and -5 in the
  // cases below are the nearest values outside.
  const Tensor fin = iota({4, 5});
  const Tensor rows = indexOf<int>(ET::si32, {2}, {3, 1});
  // The lambdas capture fin and rows by reference, which works because expectRefusals runs them
  // before returning. The outputs of the value cases have the shape a valid call would need, [2,
  // 1, 5] for an index of [2, 1], so that the shape checks pass and the values are reached.
  expectRefusals({
      {"rank-0 input, any dim", [&](Tensor &out) { return IndexSelect(out, iota({}), rows, 7); }, {2},
       "input rank0 tensor error"},
      {"dim equal to the rank", [&](Tensor &out) { return IndexSelect(out, fin, rows, 2); }, {2, 5},
       "dim out of range"},
      {"dim below -rank", [&](Tensor &out) { return IndexSelect(out, fin, rows, -3); }, {2, 5}, "dim out of range"},
      {"fout rank", [&](Tensor &out) { return IndexSelect(out, fin, rows, 0); }, {2, 5, 1}, "output rank miss"},
      {"ui8 index",
       [&](Tensor &out) { return IndexSelect(out, fin, indexOf<unsigned char>(ET::ui8, {2}, {3, 1}), 0); },
       {2, 5}, "index element type ui8 is not si8, si16, si32 or si64"},
      {"fout sizes", [&](Tensor &out) { return IndexSelect(out, fin, rows, 0); }, {2, 4},
       "fout shape must be the input's with the selected dimension replaced by index's"},
      {"fout width", [&](Tensor &out) { return IndexSelect(out, fin, rows, 0); }, {2, 5},
       "fout and input element widths differ", ET::f16},
      // The first row is valid: the pass over all values comes first.
      {"value equal to the size",
       [&](Tensor &out) { return IndexSelect(out, fin, indexOf<int>(ET::si32, {2, 1}, {1, 4}), 0); }, {2, 1, 5},
       "index value out of tensor range."},
      {"value below -size",
       [&](Tensor &out) { return IndexSelect(out, fin, indexOf<long>(ET::si64, {2}, {0, -5}), 0); }, {2, 5},
       "index value out of tensor range."},
      // fout holds no element, so no data is asked for; the values are still checked.
      {"value on an INT64_MIN axis",
       [&](Tensor &out) { return IndexSelect(out, withFirstExtent(iota({4, 0}), LONG_MIN), rows, 0); }, {2, 0},
       "index value out of tensor range."},
  });
}

TEST(GatherND, WorkedCases) {
  Tensor elements = zeros({2});
  // A tuple as long as the rank names one element: (1, 0) is 1 * 3 + 0 = 3 and (0, 2) is 2.
  ASSERT_TRUE(GatherND(elements, iota({2, 3}), indexOf<long>(ET::si64, {2, 2}, {1, 0, 0, 2}), 0).succeeded);
  EXPECT_EQ(readElements<float>(elements), (std::vector<float>{3, 2}));

  Tensor rows = zeros({2, 3});
  // Tuples of length 1 on a rank-2 input leave the last dimension free, so each names a whole row.
  ASSERT_TRUE(GatherND(rows, iota({2, 3}), indexOf<int>(ET::si32, {2, 1}, {1, 0}), 0).succeeded);
  EXPECT_EQ(readElements<float>(rows), (std::vector<float>{3, 4, 5, 0, 1, 2}));

  // batchDim 1: fin[0, 1, :] and fin[1, 2, :].
  Tensor batched = zeros({2, 4});
  // The batch dimension pairs entry b of indices with entry b of the input: 0 * 12 + 1 * 4 = 4
  // starts the first row and 1 * 12 + 2 * 4 = 20 the second.
  ASSERT_TRUE(GatherND(batched, iota({2, 3, 4}), indexOf<signed char>(ET::si8, {2, 1}, {1, 2}), 1).succeeded);
  EXPECT_EQ(readElements<float>(batched), (std::vector<float>{4, 5, 6, 7, 20, 21, 22, 23}));
}

TEST(GatherND, RefusalsInCheckOrder) {
  const Tensor fin = iota({2, 3, 4});
  const Tensor pairs = indexOf<int>(ET::si32, {2, 2}, {1, 0, 0, 2});
  // Cases meant for a check after the rank check give an output whose rank fits q + r - b - 1 - k,
  // so that the intended check answers. Input [2, 3] with tuples of length 3 gives 2 + 2 - 0 - 1 -
  // 3 = 0, hence the empty shape, and a length of -1 gives 2 + 3 - 0 - 1 + 1 = 5, hence five
  // extents. In the batched value case the first tuple entry addresses input dimension 1, because
  // the batch takes dimension 0.
  expectRefusals({
      {"fout rank", [&](Tensor &out) { return GatherND(out, fin, pairs, 0); }, {2, 4, 1}, "output rank miss"},
      // The ranks q + r - b - 1 - k such values give lie past 64 bits.
      {"batchDim INT64_MIN", [&](Tensor &out) { return GatherND(out, fin, pairs, LONG_MIN); }, {2, 4},
       "output rank miss"},
      {"tuple length INT64_MIN",
       [&](Tensor &out) { return GatherND(out, fin, withLastExtent(pairs, LONG_MIN), 0); }, {2, 4},
       "(Impl invoke) The input params: The 1-th parameter fails to convert. The tensor's extent -9223372036854775808 at axis 1 is below 0"},
      {"batchDim not below indices' rank",
       [&](Tensor &out) { return GatherND(out, fin, indexOf<int>(ET::si32, {2}, {0, 1}), 1); }, {},
       "batchDim 1 out of range for indices of rank 1 and input of rank 3"},
      {"batch sizes",
       [&](Tensor &out) { return GatherND(out, fin, indexOf<int>(ET::si32, {3, 1}, {0, 1, 2}), 1); }, {3, 4},
       "input and indices shape miss"},
      {"position sizes", [&](Tensor &out) { return GatherND(out, fin, pairs, 0); }, {3, 4},
       "fout and indices's shape miss"},
      {"tuple longer than fin's rank",
       [&](Tensor &out) { return GatherND(out, iota({2, 3}), indexOf<int>(ET::si32, {1, 3}, {0, 0, 0}), 0); },
       {}, "indices shape greater than input's rank"},
      {"ui8 indices",
       [&](Tensor &out) { return GatherND(out, fin, indexOf<unsigned char>(ET::ui8, {2, 2}, {1, 0, 0, 2}), 0); },
       {2, 4}, "indices element type ui8 is not si8, si16, si32 or si64"},
      // k = 3 equals fin's rank but exceeds the two dimensions after the batch.
      {"tuple longer than the batch view",
       [&](Tensor &out) { return GatherND(out, fin, indexOf<int>(ET::si32, {2, 3}, {0, 0, 0, 1, 0, 0}), 1); },
       {}, "indices shape greater than input's rank after the batch dimensions"},
      // A negative tuple length would walk fin's extents from before its first.
      {"negative tuple length",
       [&](Tensor &out) { return GatherND(out, fin, withLastExtent(indexOf<int>(ET::si32, {1, 1}, {0}), -1), 0); },
       {1, 2, 3, 4, 1}, "(Impl invoke) The input params: The 1-th parameter fails to convert. The tensor's extent -1 at axis 1 is below 0"},
      {"fout slice sizes", [&](Tensor &out) { return GatherND(out, fin, pairs, 0); }, {2, 5},
       "fout and input's slice shape miss"},
      // Values count from the end down to -size; the first outside is named
      // by its place in indices and the dimension it addresses.
      {"value below -size",
       [&](Tensor &out) { return GatherND(out, fin, indexOf<int>(ET::si32, {2, 2}, {1, 0, -3, 0}), 0); }, {2, 4},
       "index value -3 at indices[1,0] out of tensor range [-2, 2) of input dimension 0"},
      {"value equal to the size",
       [&](Tensor &out) { return GatherND(out, fin, indexOf<int>(ET::si32, {2, 2}, {1, -3, 0, 3}), 0); }, {2, 4},
       "index value 3 at indices[1,1] out of tensor range [-3, 3) of input dimension 1"},
      {"batched dimension",
       [&](Tensor &out) { return GatherND(out, fin, indexOf<int>(ET::si32, {2, 1}, {-1, 3}), 1); }, {2, 4},
       "index value 3 at indices[1,0] out of tensor range [-3, 3) of input dimension 1"},
      {"INT64_MIN", [&](Tensor &out) { return GatherND(out, fin, indexOf<long>(ET::si64, {1, 1}, {LONG_MIN}), 0); },
       {1, 3, 4}, "index value -9223372036854775808 at indices[0,0] out of tensor range [-2, 2) of input dimension 0"},
  });
}

// fout[c] = fin[c with c[dim] = index[c]], element by element.
std::vector<float> gatherElementsReference(const Tensor &fin, const Tensor &index, long dim) {
  const std::vector<float> in = readElements<float>(fin);
  const std::vector<long> idx = readElements<long>(index);
  // An element size of 1 gives strides counted in elements, which suits the dense vector: [3, 4]
  // gives 4 and 1.
  const std::vector<long> finStrides = getStrides(fin.getShape(), 1);
  const std::vector<long> indexStrides = getStrides(index.getShape(), 1);
  std::vector<float> out;
  for (std::size_t i = 0; i < idx.size(); ++i) {
    std::vector<long> c = getCoord(static_cast<long>(i), index.getShape(), indexStrides);
    // The other coordinates stay those of the index entry. The value is used as it is, with no
    // wrap from the end, so the index given here must hold values from 0 to size - 1.
    c[static_cast<std::size_t>(dim)] = idx[i];
    long at = 0;
    // For fin [3, 4], index [2, 4] and dim 0, entry 5 is at (1, 1) and holds (5 * 7 + 3) % 3 = 2,
    // so the source is (2, 1) at 2 * 4 + 1 = 9.
    for (std::size_t d = 0; d < c.size(); ++d)
      at += c[d] * finStrides[d];
    out.push_back(in[static_cast<std::size_t>(at)]);
  }
  return out;
}

TEST(GatherElements, EachAxisByTheFormula) {
  struct Case {
    const char *name;
    std::vector<long> finShape;
    std::vector<long> indexShape;
    long dim;
    // The axis as a number from 0, for the size lookup and the reference; the kernel gets dim,
    // which may be negative.
    long normalised;
  };
  const std::vector<Case> cases = {
      {"last axis of rank 3 as -1", {2, 3, 4}, {2, 3, 4}, -1, 2},
      {"axis 0 of rank 2", {3, 4}, {2, 4}, 0, 0},
      {"axis 1 of rank 3", {2, 3, 4}, {2, 5, 4}, 1, 1},
      {"rank 1", {5}, {7}, 0, 0},
      {"values repeat along the axis", {2, 3}, {2, 5}, 1, 1},
      {"index smaller than fin off the axis", {4, 5, 3}, {2, 2, 3}, 2, 2},
  };
  for (const Case &c : cases) {
    const Tensor fin = iota(c.finShape);
    const long size = c.finShape[static_cast<std::size_t>(c.normalised)];
    long count = 1;
    for (long extent : c.indexShape)
      count *= extent;
    std::vector<long> values;
    // The remainder keeps the values in [0, size), as the reference needs. For the [2, 5] index on
    // three columns they start 0, 1, 2, 0, 1, so the output can be longer than the input along the
    // axis.
    for (long i = 0; i < count; ++i)
      values.push_back((i * 7 + 3) % size);
    const Tensor index = indexOf<long>(ET::si64, c.indexShape, values);
    Tensor out = zeros(c.indexShape);
    ASSERT_TRUE(GatherElements(out, fin, index, c.dim).succeeded) << c.name;
    EXPECT_EQ(readElements<float>(out), gatherElementsReference(fin, index, c.normalised)) << c.name;
  }
}

TEST(GatherElements, MovesRawBytes) {
  // NaN payloads and -0 keep their bits; ui8 indices are read unsigned.
  const std::vector<std::uint32_t> bits = {0x7FC01234u, 0x80000000u, 0xFF800001u, 0x3F800000u};
  // The words are stored as uint32 under an f32 tensor, so no float conversion can alter a NaN's
  // bits before the kernel sees them.
  Tensor fin = makeTensor<std::uint32_t>({4}, ET::f32, bits);
  Tensor out = zeros({4});
  ASSERT_TRUE(GatherElements(out, fin, indexOf<unsigned char>(ET::ui8, {4}, {2, 0, 1, 3}), 0).succeeded);
  // Compared as integers: as floats a NaN equals nothing, itself included, and -0 equals 0.
  EXPECT_EQ(readElements<std::uint32_t>(out), (std::vector<std::uint32_t>{0xFF800001u, 0x7FC01234u, 0x80000000u, 0x3F800000u}));

  // 256-byte elements move whole; si4x2 bytes move with both halves.
  for (ET type : {ET::opaque2048, ET::si4x2}) {
    const long width = getElementByteWidth(type);
    Tensor wide = allocateContiguousTensor({2}, type);
    auto *in = static_cast<unsigned char *>(wide.storage->data);
    for (long i = 0; i < 2 * width; ++i)
      in[i] = static_cast<unsigned char>(i * 13 + 5);
    Tensor moved = zeros({3}, type);
    ASSERT_TRUE(GatherElements(moved, wide, indexOf<short>(ET::si16, {3}, {1, 1, 0}), 0).succeeded);
    const auto *got = static_cast<const unsigned char *>(moved.storage->data);
    EXPECT_EQ(std::memcmp(got, in + width, width), 0) << getElementTypeName(type);
    EXPECT_EQ(std::memcmp(got + width, in + width, width), 0) << getElementTypeName(type);
    EXPECT_EQ(std::memcmp(got + 2 * width, in, width), 0) << getElementTypeName(type);
  }
}

TEST(GatherElements, TransposedOutputViewGetsItsPositionsOnly) {
  // fout is the transpose of a [3, 2] buffer: the results land at the view's
  // positions, and the buffer has no other bytes to disturb.
  Tensor buffer = makeTensor<float>({3, 2}, ET::f32, std::vector<float>(6, -1.0f));
  // Byte strides of 4 and 8 put view position (r, c) at float r + 2 * c of the buffer, so the
  // second output value, at (0, 1), lands in float 2.
  Tensor out = kxtl::test::makeView(buffer, {2, 3}, {4, 8}, 0);
  const Tensor fin = iota({2, 4});
  ASSERT_TRUE(GatherElements(out, fin, indexOf<int>(ET::si32, {2, 3}, {3, 0, 1, 2, 2, 0}), 1).succeeded);
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{3, 0, 1, 6, 6, 4}));
  EXPECT_EQ(readElements<float>(buffer), (std::vector<float>{3, 6, 0, 6, 1, 4}));

  // A strided row view inside a larger buffer: the gaps stay.
  Tensor wide = makeTensor<float>({2, 4}, ET::f32, std::vector<float>(8, -1.0f));
  // The view covers columns 0 and 2 of each row of four; columns 1 and 3 keep their -1.
  Tensor strided = kxtl::test::makeView(wide, {2, 2}, {16, 8}, 0);
  ASSERT_TRUE(GatherElements(strided, iota({2, 3}), indexOf<int>(ET::si32, {2, 2}, {2, 1, 0, 0}), 1).succeeded);
  EXPECT_EQ(readElements<float>(wide), (std::vector<float>{2, -1, 1, -1, 3, -1, 3, -1}));
}

TEST(GatherElements, EmptyIndexSucceedsWithoutWriting) {
  Tensor out = zeros({2, 0});
  EXPECT_TRUE(GatherElements(out, iota({2, 3}), indexOf<int>(ET::si32, {2, 0}, {}), 1).succeeded);
}

TEST(GatherElements, RefusalsInCheckOrder) {
  const Tensor fin = iota({2, 3});
  // Valid along axis 1, which has three columns, but not along axis 0, which has two rows. Cases
  // that pass it with dim 0 and get a shape, rank or width message thus show that those checks
  // come before the values.
  const Tensor index = indexOf<int>(ET::si32, {2, 3}, {0, 1, 2, 2, 1, 0});
  expectRefusals({
      {"rank-0 input, any dim", [&](Tensor &out) { return GatherElements(out, iota({}), index, 9); }, {2, 3},
       "input rank0 tensor error"},
      {"dim equal to the rank", [&](Tensor &out) { return GatherElements(out, fin, index, 2); }, {2, 3},
       "dim out of range"},
      {"dim below -rank", [&](Tensor &out) { return GatherElements(out, fin, index, -3); }, {2, 3},
       "dim out of range"},
      {"ranks", [&](Tensor &out) { return GatherElements(out, fin, index, 0); }, {2, 3, 1},
       "input, output and index rank miss"},
      {"fout and index shapes", [&](Tensor &out) { return GatherElements(out, fin, index, 0); }, {2, 2},
       "index and fout shape miss"},
      {"ui16 index",
       [&](Tensor &out) { return GatherElements(out, fin, indexOf<unsigned short>(ET::ui16, {2, 3}, {0, 0, 0, 0, 0, 0}), 0); },
       {2, 3}, "index should be int64/int32/int16/int8 type"},
      {"rank-0 index", [&](Tensor &out) { return GatherElements(out, fin, indexOf<int>(ET::si32, {}, {0}), 0); },
       {2, 3}, "fout and index must have the input's rank and one shape"},
      {"index larger than fin off the axis",
       [&](Tensor &out) { return GatherElements(out, fin, indexOf<int>(ET::si32, {3, 1}, {0, 0, 0}), 1); }, {3, 1},
       "index larger than input off the gather axis"},
      {"fin without an element width",
       [&](Tensor &out) {
         // A copy, so the fin the later cases share keeps its type.
         Tensor untyped = fin;
         untyped.type = ET::invalid;
         return GatherElements(out, untyped, index, 0);
       },
       {2, 3}, "no opaque type for byte size 65535"},
      {"fout width", [&](Tensor &out) { return GatherElements(out, fin, index, 0); }, {2, 3},
       "fout and input element widths differ", ET::si16},
      {"value equal to the size", [&](Tensor &out) { return GatherElements(out, fin, index, 0); }, {2, 3},
       "index value 2 at index[0,2] out of tensor range [-2, 2)"},
      {"value below -size",
       [&](Tensor &out) { return GatherElements(out, fin, indexOf<int>(ET::si32, {2, 3}, {0, 1, -2, 1, -3, 0}), 0); },
       {2, 3}, "index value -3 at index[1,1] out of tensor range [-2, 2)"},
      {"the last axis",
       [&](Tensor &out) { return GatherElements(out, fin, indexOf<int>(ET::si32, {2, 3}, {0, -3, 2, 1, 2, -4}), -1); },
       {2, 3}, "index value -4 at index[1,2] out of tensor range [-3, 3)"},
      {"INT64_MIN",
       [&](Tensor &out) { return GatherElements(out, fin, indexOf<long>(ET::si64, {1, 1}, {LONG_MIN}), 0); }, {1, 1},
       "index value -9223372036854775808 at index[0,0] out of tensor range [-2, 2)"},
  });
}

// Random gathers checked against numpy, whose index values count from the
// end below 0 (fixtures/make_gather_fixture.py).
struct NumpyGather {
  std::vector<long> finShape;
  // The gather axis for GatherElements, and batchDim for GatherND.
  long axis;
  std::vector<long> indexShape;
  std::string indexType;
  std::vector<float> fin;
  std::vector<long> index;
  std::vector<float> expected;
};

#include "fixtures/gather_fixture.inc"

// The values in the named index type.
Tensor indexOfType(const std::string &type, const std::vector<long> &shape, const std::vector<long> &values) {
  if (type == "si8")
    return indexOf<signed char>(ET::si8, shape, std::vector<signed char>(values.begin(), values.end()));
  if (type == "si16")
    return indexOf<short>(ET::si16, shape, std::vector<short>(values.begin(), values.end()));
  if (type == "si32")
    return indexOf<int>(ET::si32, shape, std::vector<int>(values.begin(), values.end()));
  // Any name other than the three above is taken as si64.
  return indexOf<long>(ET::si64, shape, values);
}

TEST(Gathers, NegativeIndexValuesCountFromTheEndAsNumpys) {
  const std::vector<NumpyGather> elements = {KXTL_NATIVE_GATHER_ELEMENTS_CASES};
  const std::vector<NumpyGather> tuples = {KXTL_NATIVE_GATHER_ND_CASES};
  // The counts guard against an empty or shortened fixture, for which the loop below would pass
  // with little or nothing checked.
  ASSERT_EQ(elements.size(), 40u);
  ASSERT_EQ(tuples.size(), 40u);
  for (const bool nd : {false, true})
    for (const NumpyGather &c : nd ? tuples : elements) {
      SCOPED_TRACE(testing::PrintToString(c.finShape) + " " + std::to_string(c.axis) + " " +
                   testing::PrintToString(c.indexShape) + " " + c.indexType);
      const Tensor fin = makeTensor<float>(c.finShape, ET::f32, c.fin);
      const Tensor index = indexOfType(c.indexType, c.indexShape, c.index);
      std::vector<long> outShape = c.indexShape;
      // GatherND's output is the indices' shape without its last extent k, then the input's
      // extents past the batch and tuple dimensions: indices [2, 1] on [2, 3, 4] with axis 1 gives
      // [2] and then [4]. GatherElements keeps the index's shape.
      if (nd) {
        outShape.pop_back();
        const long k = c.indexShape.back();
        outShape.insert(outShape.end(), c.finShape.begin() + c.axis + k, c.finShape.end());
      }
      Tensor out = zeros(outShape);
      const LogicalResult result = nd ? GatherND(out, fin, index, c.axis) : GatherElements(out, fin, index, c.axis);
      ASSERT_TRUE(result.succeeded) << result.message;
      // Exact equality suits floats here, since the kernels move values and compute none.
      EXPECT_EQ(readElements<float>(out), c.expected);
    }
}

TEST(IndexKernels, TracePointChangesNothing) {
  const Tensor fin = iota({3, 4});
  const Tensor index = indexOf<int>(ET::si32, {2}, {2, 0});
  Tensor plain = zeros({2, 4});
  ASSERT_TRUE(IndexSelect(plain, fin, index, 0).succeeded);
  // Lives to the end of the test, so the second call runs under it while the first ran before it
  // existed.
  test::TracePoint point({1, 2});
  Tensor traced = zeros({2, 4});
  ASSERT_TRUE(IndexSelect(traced, fin, index, 0).succeeded);
  EXPECT_TRUE(Tensor::equal(plain, traced));
}

} // namespace
} // namespace kxtl::native

namespace kxtl::native {
namespace {

// fout over GatherND's own index tuples, before, on and after them, in the
// tuples' storage and in a second storage over the same bytes: the checked
// tuples are the ones read, and the values are those of separate buffers
// (the tuples read after results had overwritten them addressed wild
// memory).
TEST(GatherND, OutputOverItsIndexTuplesGivesTheSeparateBufferResult) {
  const Tensor fin = makeTensor<float>({4}, ET::f32, {1.5f, 2.5f, 3.5f, 4.5f});
  const std::vector<std::int32_t> tuples = {3, 2, 1, 0, 3, 1};
  for (long shift : {-4L, -1L, 0L, 1L, 4L}) {
    for (bool ownStorage : {false, true}) {
      std::vector<std::int32_t> buffer(16, 0);
      // Tuples occupy ints 5 to 10 of 16, which leaves room for the six outputs at every shift:
      // they start at 1 for -4 and end at 14 for 4. The buffer is rebuilt each time because the
      // call overwrites part of the tuples.
      std::copy(tuples.begin(), tuples.end(), buffer.begin() + 5);
      const Tensor whole = makeTensor<std::int32_t>({16}, ET::si32, buffer);
      const Tensor indices(std::vector<long>{6, 1}, std::vector<long>{4, 4}, ET::si32, 5 * 4, whole.storage);
      Tensor separate = makeTensor<float>({6}, ET::f32, std::vector<float>(6, 0.0f));
      // The reference works from a copy of the tuples and writes elsewhere, so the shared bytes
      // are intact for the overlapping call.
      ASSERT_TRUE(GatherND(separate, fin, makeContiguousCopy(indices), 0).succeeded);
      // f32 and si32 are both 4 bytes wide, so output i covers exactly the slot of tuple i +
      // shift. With shift 1 the first result, 4.5, lands on the second tuple; its bits read as an
      // si32 would be 1083179008, far outside [-4, 4).
      Tensor fout(std::vector<long>{6}, std::vector<long>{4}, ET::f32, (5 + shift) * 4, whole.storage);
      if (ownStorage)
        fout = kxtl::test::overOwnStorage(fout);
      ASSERT_TRUE(GatherND(fout, fin, indices, 0).succeeded) << shift;
      EXPECT_EQ(readElements<float>(fout), readElements<float>(separate)) << shift << (ownStorage ? " two" : " one");
    }
  }
}

} // namespace
} // namespace kxtl::native
