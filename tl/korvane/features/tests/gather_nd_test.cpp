/*
 * Checks the KorvaneGatherND kernel and KorvaneGatherNDConfig, which sizes its output. The last
 * dimension of the indices holds tuples; a tuple picks one row along the last dimension of fin,
 * and the dimensions in front of those it addresses are batch dimensions shared by both inputs. A
 * normal call runs config on an empty Tensor, allocates a dense output from the resulting shape
 * and type, then runs the kernel. Tests that need a special layout build fout themselves and go
 * straight to the kernel. Refusals are compared by message and must leave the output as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "image_test_support.h"
#include "kxtl/korvane/features.h"

namespace kxtl::korvane {
namespace {

using namespace test;

// fin [2, 4, 3] holding 0..23: row (n, h) is 12n + 3h + (0, 1, 2).
Tensor gatherData() { return kxtl::test::makeIota<std::int16_t>({2, 4, 3}, ElementType::si16); }

// Runs config, allocation and kernel on one fixed set of index values, stored as Index. Index and
// indexType have to name the same integer type, since makeTensor takes them separately.
template <typename Index>
std::vector<std::int16_t> gatherWith(ElementType indexType) {
  const Tensor fin = gatherData();
  // One-element tuples against a rank 3 fin leave 3 - 1 - 1 = 1 batch dimension, so 3 and 0 pick
  // rows of batch 0 and the two 1s pick rows of batch 1.
  const Tensor indices = makeTensor<Index>({2, 2, 1}, indexType, {3, 0, 1, 1});
  Tensor fout;
  EXPECT_TRUE(KorvaneGatherNDConfig(fout, fin, indices).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{2, 2, 3}));
  fout = allocateContiguousTensor(fout.getShape(), fout.type);
  const LogicalResult result = KorvaneGatherND(fout, fin, indices);
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<std::int16_t>(fout);
}

TEST(KorvaneGatherND, BatchRowsForEveryIndexWidth) {
  // Rows (0, 3), (0, 0) and (1, 1) start at 9, 0 and 15. The last one is asked for twice, so a
  // repeated index is legal and copies its row again.
  const std::vector<std::int16_t> expected = {9, 10, 11, 0, 1, 2, 15, 16, 17, 15, 16, 17};
  EXPECT_EQ(gatherWith<std::int8_t>(ElementType::si8), expected);
  EXPECT_EQ(gatherWith<std::int16_t>(ElementType::si16), expected);
  EXPECT_EQ(gatherWith<std::int32_t>(ElementType::si32), expected);
  EXPECT_EQ(gatherWith<std::int64_t>(ElementType::si64), expected);
}

TEST(KorvaneGatherND, TuplesWithoutBatchFromStridedIndices) {
  // (n, h) tuples address every leading dimension of fin; the index tensor
  // [2, 1, 2] is a transposed view: entry (p, 0, k) at element p + 2k.
  const Tensor stored = makeTensor<std::int32_t>({4}, ElementType::si32, {1, 0, 2, 3});
  // Strides are in bytes. Tuple 0 reads elements 0 and 2, which is (1, 2) and the row from 18;
  // tuple 1 reads elements 1 and 3, which is (0, 3) and the row from 9. Ignoring the strides would
  // give (1, 0) and (2, 3).
  const Tensor indices = kxtl::test::makeView(stored, {2, 1, 2}, {4, 4, 8}, 0);
  Tensor fout = allocateContiguousTensor({2, 1, 3}, ElementType::si16);
  ASSERT_TRUE(KorvaneGatherND(fout, gatherData(), indices).succeeded);
  EXPECT_EQ(readElements<std::int16_t>(fout), (std::vector<std::int16_t>{18, 19, 20, 9, 10, 11}));
}

TEST(KorvaneGatherND, RowsOfAnyElementTypeIntoAStridedOutput) {
  // f64 rows of [3, 2], copied as raw bytes into every other row of fout.
  const Tensor fin = makeTensor<double>({3, 2}, ElementType::f64, {0.5, -1, 2.25, 3, 1e300, -0.0});
  const Tensor indices = makeTensor<std::int8_t>({2, 1}, ElementType::si8, {2, 0});
  Tensor base = makeTensor<double>({4, 2}, ElementType::f64, {9, 9, 9, 9, 9, 9, 9, 9});
  // The row stride of 32 bytes is two rows of base, so the output lands in base rows 0 and 2. Rows
  // 1 and 3 must keep their 9s, which is why the check reads base and not fout.
  Tensor fout = kxtl::test::makeView(base, {2, 2}, {32, 8}, 0);
  ASSERT_TRUE(KorvaneGatherND(fout, fin, indices).succeeded);
  EXPECT_EQ(readElements<double>(base), (std::vector<double>{1e300, -0.0, 9, 9, 0.5, -1, 9, 9}));
}

TEST(KorvaneGatherND, ConfigMessagesInCheckOrder) {
  struct Case {
    const char *label;
    Tensor fin;
    Tensor indices;
    std::string message;
  };
  // An input that breaks two rules shows which check comes first: rank 0 indices also differ in
  // rank from fin, yet the tuple length message wins. In "u equal to r" a tuple of length 3 would
  // leave 3 - 1 - 3 = -1 batch dimensions.
  const std::vector<Case> cases = {
      {"dynamic fin", shapeOnly({2, -4, 3}, ElementType::si8), shapeOnly({2, 5, 1}, ElementType::si32),
       "KorvaneGatherND input should not have dynamic shape"},
      {"tuple length 0", shapeOnly({2, 4, 3}, ElementType::si8), shapeOnly({2, 5, 0}, ElementType::si32),
       "the size of the last dimension of index cannot be dynamic"},
      {"rank 0 indices", shapeOnly({2, 4, 3}, ElementType::si8), shapeOnly({}, ElementType::si32),
       "the size of the last dimension of index cannot be dynamic"},
      {"rank", shapeOnly({2, 4, 3}, ElementType::si8), shapeOnly({5, 1}, ElementType::si32),
       "fin and indices should have same rank"},
      {"u equal to r", shapeOnly({2, 4, 3}, ElementType::si8), shapeOnly({2, 5, 3}, ElementType::si32),
       "the num of the batch dimension of input should greater or equal 0"},
      {"batch", shapeOnly({2, 4, 3}, ElementType::si8), shapeOnly({3, 5, 1}, ElementType::si32),
       "fin and indices's batch shape miss"},
      // The kernel's refusals, made on the output the config sizes.
      {"f32 indices", shapeOnly({2, 4, 3}, ElementType::si8), shapeOnly({2, 5, 1}, ElementType::f32),
       "unknown element type: f32"},
      {"ui8 indices", shapeOnly({2, 4, 3}, ElementType::si8), shapeOnly({2, 5, 1}, ElementType::ui8),
       "unknown element type: ui8"},
      {"untyped indices", shapeOnly({2, 4, 3}, ElementType::si8), shapeOnly({2, 5, 1}, ElementType::invalid),
       "unknown element type: invalid"},
      // Every tuple would address an empty dimension.
      {"empty addressed dimension", shapeOnly({2, 0, 3}, ElementType::si8), shapeOnly({2, 5, 1}, ElementType::si32),
       "index 0 out of range for dimension 1 of size 0"},
  };
  for (const Case &c : cases) {
    Tensor fout;
    EXPECT_EQ(KorvaneGatherNDConfig(fout, c.fin, c.indices).message, c.message) << c.label;
    EXPECT_EQ(fout.rank, 0) << c.label;
  }
  Tensor fout;
  // A negative extent is dynamic. It is refused in fin but allowed for the number of tuples, where
  // config passes it on unchanged as -5. The element type comes from fin.
  ASSERT_TRUE(KorvaneGatherNDConfig(fout, shapeOnly({2, 4, 3}, ElementType::ui8), shapeOnly({2, -5, 1}, ElementType::si32))
                  .succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{2, -5, 3}));
  EXPECT_EQ(fout.type, ElementType::ui8);
  // No tuples, or rows of no elements: nothing is addressed, both compute.
  for (const auto &[fin, indices, shape] :
       {std::tuple{std::vector<long>{2, 0, 3}, std::vector<long>{2, 0, 1}, std::vector<long>{2, 0, 3}},
        std::tuple{std::vector<long>{2, 4, 0}, std::vector<long>{2, 5, 1}, std::vector<long>{2, 5, 0}}}) {
    Tensor sized;
    ASSERT_TRUE(KorvaneGatherNDConfig(sized, shapeOnly(fin, ElementType::si8), shapeOnly(indices, ElementType::si32))
                    .succeeded);
    EXPECT_EQ(sized.getShape().vec(), shape);
    Tensor out = allocateContiguousTensor(sized.getShape(), sized.type);
    // The product of the index extents, 0 for the first pair and 2 * 5 * 1 = 10 for the second,
    // gives the value list the length its shape needs.
    long tuples = 1;
    for (long extent : indices)
      tuples *= extent;
    const LogicalResult result =
        KorvaneGatherND(out, allocateContiguousTensor(fin, ElementType::si8),
                        makeTensor<std::int32_t>(indices, ElementType::si32,
                                                 std::vector<std::int32_t>(static_cast<std::size_t>(tuples), 0)));
    EXPECT_TRUE(result.succeeded) << result.message;
  }
}

TEST(KorvaneGatherND, KernelRefusesWhatItCannotAddressNothingWritten) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor indices;
    std::string message;
  };
  // The 0x5A fill makes a stray write visible in the byte comparison, unless it stores that same
  // value.
  auto out = [](std::vector<long> shape, ElementType type = ElementType::si16) {
    return filledBytes(shape, type, 0x5A);
  };
  auto idx = [](std::vector<std::int32_t> values) {
    return makeTensor<std::int32_t>({2, 2, 1}, ElementType::si32, values);
  };
  // The index values have to be checked before the first row is copied: in "index past the end"
  // the tuples 0, 1 and 2 are valid and only 4 is not, yet no byte may change. Negative indices do
  // not count from the end. A ui16 output is refused although its elements are as wide as those of
  // si16.
  const std::vector<Case> cases = {
      {"rank", out({2, 2, 3}), makeTensor<std::int32_t>({2, 1}, ElementType::si32, {0, 1}),
       "fin and indices should have same rank"},
      {"tuple length 0", out({2, 2, 3}), shapeOnly({2, 2, 0}, ElementType::si32),
       "the size of the last dimension of index cannot be dynamic"},
      {"batch", out({2, 2, 3}), makeTensor<std::int32_t>({1, 2, 1}, ElementType::si32, {0, 1}),
       "fin and indices's batch shape miss"},
      {"leading fout", out({2, 3, 3}), idx({0, 1, 2, 3}), "fout and indices's shape miss"},
      {"last fout extent", out({2, 2, 2}), idx({0, 1, 2, 3}), "fout and fin's last dimension miss"},
      {"fout type", out({2, 2, 3}, ElementType::ui16), idx({0, 1, 2, 3}),
       "fout and fin should have same element type"},
      {"f32 indices", out({2, 2, 3}), makeTensor<float>({2, 2, 1}, ElementType::f32, {0, 1, 2, 3}),
       "unknown element type: f32"},
      {"ui8 indices", out({2, 2, 3}), makeTensor<std::uint8_t>({2, 2, 1}, ElementType::ui8, {0, 1, 2, 3}),
       "unknown element type: ui8"},
      {"indices without storage", out({2, 2, 3}), shapeOnly({2, 2, 1}, ElementType::si32),
       "indices has no storage for its shape"},
      {"index past the end", out({2, 2, 3}), idx({0, 1, 2, 4}), "index 4 out of range for dimension 1 of size 4"},
      {"negative index", out({2, 2, 3}), idx({-1, 1, 2, 3}), "index -1 out of range for dimension 1 of size 4"},
  };
  const Tensor fin = gatherData();
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    const std::vector<unsigned char> before = storageBytes(fout);
    const LogicalResult result = KorvaneGatherND(fout, fin, c.indices);
    EXPECT_FALSE(result.succeeded) << c.label;
    EXPECT_EQ(result.message, c.message) << c.label;
    EXPECT_EQ(storageBytes(fout), before) << c.label;
  }
}

} // namespace
} // namespace kxtl::korvane

namespace kxtl::korvane {
namespace {

// fout over the index tuples, before, on and after them, in their storage
// and in a second storage over the same bytes: the rows of separate buffers.
TEST(KorvaneGatherND, OutputOverItsIndexTuplesGivesTheSeparateBufferResult) {
  const Tensor fin = makeTensor<float>({4, 2}, ElementType::f32, {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f});
  const std::vector<std::int32_t> tuples = {3, 2, 1, 0, 3, 1};
  // The tuples occupy elements 6 to 11, and fout takes 12 elements from 6 + shift, ending at 21 at
  // most. At shift -4 copying row by row fails in both directions: forwards, row 4 lands on
  // elements 10 and 11 and covers tuple 5 before it is read; backwards, row 3 lands on 8 and 9 and
  // covers tuple 2 too early.
  for (long shift : {-4L, -1L, 0L, 1L, 4L}) {
    for (bool ownStorage : {false, true}) {
      std::vector<std::int32_t> buffer(24, 0);
      std::copy(tuples.begin(), tuples.end(), buffer.begin() + 6);
      const Tensor whole = makeTensor<std::int32_t>({24}, ElementType::si32, buffer);
      const Tensor indices(std::vector<long>{6, 1}, std::vector<long>{4, 4}, ElementType::si32, 6 * 4, whole.storage);
      Tensor separate = makeTensor<float>({6, 2}, ElementType::f32, std::vector<float>(12, 0.0f));
      // The reference result has to be computed before the overlapping call, which overwrites the
      // tuples. For the same reason the buffer is rebuilt in each round.
      ASSERT_TRUE(KorvaneGatherND(separate, fin, makeContiguousCopy(indices)).succeeded);
      Tensor fout(std::vector<long>{6, 2}, std::vector<long>{8, 4}, ElementType::f32, (6 + shift) * 4, whole.storage);
      // With a second storage object over the same bytes, comparing storage objects would find no
      // overlap; only the memory addresses reveal it.
      if (ownStorage)
        fout = kxtl::test::overOwnStorage(fout);
      ASSERT_TRUE(KorvaneGatherND(fout, fin, indices).succeeded) << shift;
      EXPECT_EQ(readElements<float>(fout), readElements<float>(separate)) << shift << (ownStorage ? " two" : " one");
    }
  }
}

} // namespace
} // namespace kxtl::korvane
