/*
 * Checks the Tensor record and the views derived from it. A view operation rewrites only shape,
 * strides and byte offset and shares the base's storage handle, so most cases compare those
 * fields, and some read elements back to confirm the addressing. Bad input takes different paths:
 * out-of-range dimensions in permute and getSubTensorAlongDim stop the process, out-of-range
 * unsqueeze positions leave the view as it was, and an offset past 64 bits yields a view without
 * storage.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "kxtl/tensor.h"
#include "tensor_test_support.h"

namespace kxtl {
namespace {

using test::makeIota;

// What a derived view should look like. Strides and offset are in bytes, and the rank is implied
// by the length of the vectors.
struct ViewExpectation {
  std::vector<long> shape;
  std::vector<long> strides;
  long offset;
};

// Type and storage are compared with the base itself. Storage equality is equality of the handles,
// so an operation that copied the elements would fail even with the right values.
void expectView(const Tensor &view, const Tensor &base, const ViewExpectation &expected) {
  EXPECT_EQ(view.getShape().vec(), expected.shape);
  EXPECT_EQ(view.getStrides().vec(), expected.strides);
  EXPECT_EQ(view.offset, expected.offset);
  EXPECT_EQ(view.type, base.type);
  EXPECT_EQ(view.storage, base.storage);
  // Entries past the rank stay 0.
  for (long i = view.rank; i < Tensor::maxRank; ++i) {
    EXPECT_EQ(view.shape[i], 0);
    EXPECT_EQ(view.strides[i], 0);
  }
}

TEST(TensorRecord, DefaultTensorHasNothing) {
  Tensor tensor;
  EXPECT_EQ(tensor.rank, 0);
  EXPECT_EQ(tensor.type, ElementType::invalid);
  EXPECT_EQ(tensor.offset, 0);
  EXPECT_FALSE(tensor.storage);
  for (long i = 0; i < Tensor::maxRank; ++i)
    EXPECT_EQ(tensor.shape[i] | tensor.strides[i], 0);
  EXPECT_FALSE(tensor.hasData());
}

TEST(TensorRecord, ConstructorTakesOverTheStorageHandle) {
  auto storage = Storage::createUninit(24, 0, 0);
  Storage *raw = storage.get();
  const long shape[] = {2, 3};
  const long strides[] = {12, 4};
  Tensor tensor(shape, strides, ElementType::f32, 8, std::move(storage));
  // The handle was moved, not copied: the source is left empty and the count stays at 1.
  EXPECT_FALSE(storage);
  EXPECT_EQ(tensor.storage.get(), raw);
  EXPECT_EQ(tensor.storage.use_count(), 1);
  EXPECT_EQ(tensor.rank, 2);
  EXPECT_EQ(tensor.offset, 8);
}

TEST(TensorRecord, CopyAndAssignmentShareTheStorage) {
  Tensor a = makeIota<float>({2, 3}, ElementType::f32);
  Tensor b = a;
  EXPECT_EQ(a.storage.use_count(), 2);
  Tensor c = makeIota<float>({4}, ElementType::f32);
  // A weak handle watches the storage without adding to its count, so it shows whether the
  // assignment below released the old buffer.
  std::weak_ptr<Storage> old = c.storage;
  c = a;
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(a.storage.use_count(), 3);
  const Tensor &alias = c;
  // Self-assignment through the reference: the count must stay at 3 for a, b and c, and the shape
  // must survive.
  c = alias; // the same storage: nothing changes
  EXPECT_EQ(a.storage.use_count(), 3);
  EXPECT_EQ(c.getShape().vec(), (std::vector<long>{2, 3}));
}

TEST(TensorRecordDeathTest, ShapesBeyondTheArraysTrap) {
  const std::vector<long> twelve(12, 1);
  // Twelve dimensions are one more than the record's arrays hold. The null storage shows that the
  // check needs no data.
  EXPECT_KXTL_TRAP(Tensor(twelve, twelve, ElementType::f32, 0, nullptr), "tensor rank above 11");
  const long shape[] = {2, 3};
  const long strides[] = {4};
  EXPECT_KXTL_TRAP(Tensor(shape, ude::ArrayRef<long>(strides), ElementType::f32, 0, nullptr),
                   "fewer strides than dimensions in tensor");
}

TEST(TensorViewsDeathTest, DimensionsOutsideTheTensorTrap) {
  const Tensor base = makeIota<float>({2, 3}, ElementType::f32);
  // For rank 2 the valid entries run from -2 to 1: 2 is one past the end, and -3 is still negative
  // after adding the rank.
  EXPECT_KXTL_TRAP(base.permute({0, 2}), "permutation entry out of range");
  EXPECT_KXTL_TRAP(base.permute({-3, 0}), "permutation entry out of range");
  EXPECT_KXTL_TRAP(getSubTensorAlongDim(base, 2, 0), "dimension out of range when taking a sub-tensor");
  EXPECT_KXTL_TRAP(broadcastView(base, {3}, -1), "broadcast target shorter than the tensor's rank");
}

TEST(TensorHasData, StorageValidTypeAndNoDimensionBelowOne) {
  const Tensor withData = makeIota<float>({2, 3}, ElementType::f32);
  EXPECT_TRUE(withData.hasData());
  EXPECT_TRUE(makeIota<float>({}, ElementType::f32).hasData());
  EXPECT_FALSE(test::makeView(withData, {3, 0}, {4, 4}, 0).hasData());
  EXPECT_FALSE(test::makeView(withData, {3, -2}, {4, 4}, 0).hasData());
  // Each negative case works on its own copy or view, so the one missing condition is the only
  // difference from the tensor that has data.
  Tensor untyped = withData;
  untyped.type = ElementType::invalid;
  EXPECT_FALSE(untyped.hasData());
  Tensor detached = withData;
  detached.storage.reset();
  EXPECT_FALSE(detached.hasData());
}

TEST(FindNonPositiveDim, PositionOfTheFirstSizeBelowOne) {
  const std::vector<long> shape = {3, 1, 0, -1};
  // The result is a pointer into the shape at the first size below 1, here the 0 at position 2.
  // When there is none it is the end pointer, so callers compare with the end and do not test for
  // null.
  EXPECT_EQ(findNonPositiveDim(shape), shape.data() + 2);
  const std::vector<long> full = {3, 1, 2};
  EXPECT_EQ(findNonPositiveDim(full), full.data() + 3);
  EXPECT_EQ(findNonPositiveDim(full.data(), full.data() + 1), full.data() + 1);
}

TEST(TensorViews, TableOfCases) {
  const Tensor base = makeIota<float>({2, 3, 4}, ElementType::f32);
  // The base has strides {48, 16, 4}, so prefix {1, 2} starts at 1*48 + 2*16 = 80 bytes and leaves
  // the last dimension.
  expectView(base.getSubTensor(ude::ArrayRef<long>({1, 2})), base, {{4}, {4}, 80});
  expectView(base.getSubTensor(1L), base, {{3, 4}, {16, 4}, 48});
  expectView(base.getSubTensor(1L, 2L), base, {{4}, {4}, 80});
  expectView(base.getSubTensor(ude::ArrayRef<long>()), base, {{2, 3, 4}, {48, 16, 4}, 0});
  // Both the dimension and the index count from the end here: dimension -2 is 1, index -1 is 2,
  // and the offset is 2*16 = 32.
  expectView(getSubTensorAlongDim(base, -2, -1), base, {{2, 4}, {48, 4}, 32});
  expectView(getSubTensorAlongDim(base, 0, 1), base, {{3, 4}, {16, 4}, 48});
  expectView(base.permute({2, 0, 1}), base, {{4, 2, 3}, {4, 48, 16}, 0});
  expectView(base.permute({-1, 0, 1}), base, {{4, 2, 3}, {4, 48, 16}, 0});
  // A permutation may repeat a dimension and leave others out; the result has one dimension for
  // each entry.
  expectView(base.permute({0, 0}), base, {{2, 2}, {48, 48}, 0});
}

TEST(TensorViews, SubTensorReadsTheAddressedElements) {
  const Tensor base = makeIota<float>({2, 3, 4}, ElementType::f32);
  EXPECT_EQ(test::readElements<float>(base.getSubTensor(1L, 2L)), (std::vector<float>{20, 21, 22, 23}));
  // Fixing the last index at 3 leaves strides {48, 16}, so the values start at 3 and step by 16/4
  // = 4.
  EXPECT_EQ(test::readElements<float>(getSubTensorAlongDim(base, 2, 3)), (std::vector<float>{3, 7, 11, 15, 19, 23}));
}

// Offsets past 64 bits (the saturated strides of an extent of INT64_MIN, an
// index far outside the shape) reach no byte: the view has no data.
TEST(TensorViews, SubTensorOffsetsPast64BitsHoldNoData) {
  constexpr long least = std::numeric_limits<long>::min();
  constexpr long big = std::numeric_limits<long>::max();
  const Tensor base = makeIota<float>({2, 3, 4}, ElementType::f32);
  const Tensor saturated({3, 2}, {big, 4}, ElementType::f32, 0, base.storage);
  // Index 2 times the largest stride passes 64 bits. The view keeps its remaining shape but gets
  // no storage, so hasData is false.
  const Tensor far = saturated.getSubTensor(2L);
  EXPECT_FALSE(far.storage);
  EXPECT_FALSE(far.hasData());
  EXPECT_EQ(far.getShape().vec(), (std::vector<long>{2}));
  EXPECT_FALSE(base.getSubTensor(least, 1L).storage);
  EXPECT_FALSE(base.getSubTensor(1L, big).storage);
  // Unlike getSubTensorAlongDim, a negative index is not counted from the end here: 1*48 - 1*16 =
  // 32, where wrapping would give 80.
  expectView(base.getSubTensor(1L, -1L), base, {{4}, {4}, 32});
}

// References over extents of INT64_MIN or reaches past 64 bits are empty.
// A view without elements gives an empty reference; one whose reach passes
// 64 bits lies past its Storage and stops before any reference is made, as
// does a prefix outside the shape.
TEST(TensorViewsDeathTest, ReferencesPast64BitsStop) {
  constexpr long least = std::numeric_limits<long>::min();
  constexpr long big = std::numeric_limits<long>::max();
  const Tensor base = makeIota<float>({2, 3, 4}, ElementType::f32);
  const Tensor leastExtent({2, least}, {16, 4}, ElementType::f32, 0, base.storage);
  const std::vector<long> one{1}, far{big}, inside{1, 2};
  // The prefix leaves only the extent far below 1, so there are no elements and the reference is
  // empty instead of trapping.
  const auto trailing = leastExtent.getRef<float, 1, true>(one);
  EXPECT_EQ(trailing.data.size(), 0u);
  // The last element would lie at twice the largest 64-bit value, so the reach overflows although
  // the shape has only four elements.
  const Tensor farStrides({2, 2}, {big, big}, ElementType::f32, 0, base.storage);
  const char *const past = "view does not fit its storage when reading tensor data";
  EXPECT_KXTL_TRAP((void)(farStrides.getRef<float, 2, false>().data.size()), past);
  EXPECT_KXTL_TRAP((void)farStrides.getData<float>().size(), past);
  EXPECT_KXTL_TRAP((void)(farStrides.getRef<float, 1, false>(far).data.size()),
                   "reference prefix outside the shape when reading tensor data");
  const auto row = base.getRef<float, 1, true>(inside);
  EXPECT_EQ(row.data.size(), 4u);
}

TEST(TensorViews, Unsqueeze) {
  const Tensor base = makeIota<float>({3}, ElementType::f32);
  // The new dimension has size 1 and stride 0. Negative positions count in the resulting rank, so
  // -1 on a rank-1 tensor appends at position 1.
  expectView(base.unsqueeze(0), base, {{1, 3}, {0, 4}, 0});
  expectView(base.unsqueeze(-1), base, {{3, 1}, {4, 0}, 0});
  expectView(base.unsqueeze(1), base, {{3, 1}, {4, 0}, 0});
  // A position outside the resulting rank returns the view unchanged and does not trap.
  expectView(base.unsqueeze(5), base, {{3}, {4}, 0});
  expectView(base.unsqueeze(-5), base, {{3}, {4}, 0});
}

TEST(TensorViews, BroadcastView) {
  const Tensor column = test::makeView(makeIota<float>({3}, ElementType::f32), {3, 1}, {4, 4}, 0);
  // Shapes are aligned at the right: the added leading 2 and the 1 stretched to 5 get stride 0,
  // while the matching 3 keeps its stride of 4.
  expectView(broadcastView(column, {2, 3, 5}, -1), column, {{2, 3, 5}, {0, 4, 0}, 0});
  const Tensor matrices = makeIota<double>({1, 2, 2}, ElementType::f64);
  // A lastDim of -3 is dimension 0 here, so only that one is stretched from 1 to 4 and the matrix
  // strides 16 and 8 remain.
  expectView(broadcastView(matrices, {4, 2, 2}, -3), matrices, {{4, 2, 2}, {0, 16, 8}, 0});
  // Dimensions after lastDim keep their sizes whatever the target says.
  expectView(broadcastView(matrices, {4, 7, 7}, -3), matrices, {{4, 2, 2}, {0, 16, 8}, 0});
}

} // namespace
} // namespace kxtl
