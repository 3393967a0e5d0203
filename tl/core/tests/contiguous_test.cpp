/*
 * Exercises the helpers that pack, copy, flatten, reshape, retype and describe tensors. Views are
 * laid over a base whose elements count up from 0, so an element's value tells where it came from,
 * and comparing storage pointers tells a shared buffer from a new one. Strides and offsets are in
 * bytes: a packed f32 row of 3 steps by 4 and takes 12. Tensors with a null storage carry a shape
 * and type alone, for cases that need no buffer or whose extents no buffer could hold.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/element_copy.h"
#include "kxtl/make_view.h"
#include "kxtl/opaque_type.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/trace.h"
#include "kxtl/view_span.h"
#include "kxtl/with_element_type.h"
#include "tensor_test_support.h"

namespace kxtl {
namespace {

using test::makeIota;
using test::readElements;

// Being packed depends on the strides, not on where the view starts: [2, 3] f32 with strides {12,
// 4} is packed at offset 8 too, and ends at 8 + 24 = 32, the size of the base. The result has to
// keep that offset along with the storage.
TEST(ToContiguous, PackedTensorIsReturnedAsItsOwnView) {
  Tensor base = makeIota<float>({2, 4}, ElementType::f32);
  const Tensor offsetView = test::makeView(base, {2, 3}, {12, 4}, 8);
  const Tensor result = toContiguous(offsetView);
  EXPECT_EQ(result.storage, base.storage);
  EXPECT_EQ(result.offset, 8);
  // An extent of 1 is never stepped along, so its stride of 100 must not count as a gap and force
  // a copy.
  const Tensor unitDimension = test::makeView(base, {2, 1, 3}, {12, 100, 4}, 0);
  EXPECT_EQ(toContiguous(unitDimension).storage, base.storage);
}

// Permuting gives shape [3, 2] with strides {4, 12}, where packed ones would be {8, 4}. The copy
// follows the view's own index order, which yields 0, 3, 1, 4, 2, 5 in a new buffer of 6 * 4 = 24
// bytes.
TEST(ToContiguous, StridedViewIsCopiedInItsLogicalOrder) {
  const Tensor base = makeIota<float>({2, 3}, ElementType::f32);
  const Tensor transposed = base.permute({1, 0});
  const Tensor result = toContiguous(transposed);
  EXPECT_NE(result.storage, base.storage);
  EXPECT_EQ(result.storage->size, 24u);
  EXPECT_EQ(result.getStrides().vec(), (std::vector<long>{8, 4}));
  EXPECT_EQ(result.offset, 0);
  EXPECT_EQ(readElements<float>(result), (std::vector<float>{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(result.getData<float>().vec(), (std::vector<float>{0, 3, 1, 4, 2, 5}));
}

// The rows lie 100 bytes apart where packed ones would be 12, but each row is packed in itself.
// Starting at dimension 1, which -1 also names at rank 2, the gap between rows goes unnoticed and
// the storage is shared; starting at 0 forces a copy.
TEST(ToContiguous, FromDimTestsOnlyTheInnerDimensions) {
  const Tensor base = makeIota<float>({2, 25}, ElementType::f32);
  const Tensor rows = test::makeView(base, {2, 3}, {100, 4}, 0);
  EXPECT_EQ(toContiguous(rows, -1).storage, base.storage);
  EXPECT_EQ(toContiguous(rows, 1).storage, base.storage);
  EXPECT_NE(toContiguous(rows, 0).storage, base.storage);
}

// Neither tensor here has packed strides, yet no buffer is made: an extent of 0 leaves no element
// to move, so the storage is kept, and a null storage stays null even when a copy is asked for
// outright.
TEST(ToContiguous, TensorsWithoutDataAreCopiedAsRecords) {
  const Tensor base = makeIota<float>({4}, ElementType::f32);
  const Tensor empty = test::makeView(base, {3, 0}, {4, 4}, 0);
  EXPECT_EQ(toContiguous(empty).storage, base.storage);
  const Tensor typeOnly({2, 3}, {4, 12}, ElementType::f32, 0, nullptr);
  EXPECT_FALSE(toContiguous(typeOnly).storage);
  EXPECT_FALSE(makeContiguousCopy(typeOnly).storage);
}

// A working copy holds the elements alone: a column of a matrix takes its
// elements' bytes, not the rows between them; broadcast axes stay
// broadcast, reversed ones reversed, and a view no larger than its elements
// keeps its strides over its span.
TEST(CopyViewElements, HoldsEachElementOnce) {
  struct Case {
    const char *label;
    std::vector<long> shape, strides;
    long offset;
    std::uint64_t bytes; // of the copy's storage
    // The order and sign of the steps survive while the gaps close: strides {4, 128} over [2, 16]
    // become {4, 8}, so the axis with the smaller step still has it.
    std::vector<long> copyStrides;
  };
  // Over a [16, 32] f32 matrix of 2 KiB.
  const std::vector<Case> cases = {
      {"a column", {16}, {128}, 8, 64, {4}},
      {"two columns", {16, 2}, {128, 4}, 8, 128, {8, 4}},
      {"a column, reversed", {16}, {-128}, 1928, 64, {-4}},
      {"rows of a column, transposed", {2, 16}, {4, 128}, 0, 128, {4, 8}},
      {"a column broadcast", {16, 1000}, {128, 0}, 12, 64, {4, 0}},
      {"packed rows", {2, 32}, {128, 4}, 256, 256, {128, 4}},
      {"rows that overlap", {8, 32}, {4, 4}, 0, 156, {4, 4}},
  };
  // A row takes 32 * 4 = 128 bytes, the stride of a column. The reversed column starts at its last
  // element, 15 * 128 + 8 = 1928, and steps back to byte 8.
  const Tensor base = makeIota<float>({16, 32}, ElementType::f32);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const Tensor view = test::makeView(base, c.shape, c.strides, c.offset);
    const Tensor copy = copyViewElements(view);
    // Unlike toContiguous, this copies a packed view as well, as the packed rows show.
    ASSERT_NE(copy.storage, base.storage);
    // The size is the smaller of the elements' bytes, a broadcast axis counting once, and the
    // view's span. Two columns hold 32 elements, 128 bytes, against a span of 15 * 128 + 4 + 4 =
    // 1928, so they are packed. The overlapping rows name 8 * 32 elements, 1024 bytes, but span
    // only 7 * 4 + 31 * 4 + 4 = 156, so the span and its strides are kept.
    EXPECT_EQ(copy.storage->size, c.bytes);
    EXPECT_EQ(std::vector<long>(copy.getStrides().begin(), copy.getStrides().end()), c.copyStrides);
    EXPECT_TRUE(viewFitsStorage(copy));
    // Size and strides would also be right for a copy filled from the wrong place, so the contents
    // are compared; differing strides and storage must not make the two unequal.
    EXPECT_TRUE(Tensor::equal(copy, view));
  }
  // Without data: the tensor itself.
  const Tensor shapeOnly({4}, {4}, ElementType::f32, 0, nullptr);
  EXPECT_EQ(copyViewElements(shapeOnly).storage, nullptr);
}

// The working copies of a view of an alignment-1 type whose strides and
// offset are off its width hold the view's elements, byte for byte.
TEST(CopyViewElements, AlignmentOneViewsOffTheirWidthKeepTheirElements) {
  struct Case {
    const char *label;
    std::vector<long> shape, strides;
    long offset;
  };
  // An element is 16 bytes wide, so strides of 24 and 56 and an offset of 4 cannot be expressed in
  // whole elements. The views stay inside the 128 bytes: the second ends at 4 + 56 + 24 + 16 =
  // 100, and the reversed one runs from 60 down to 12.
  const std::vector<Case> cases = {
      {"opaque128 [3] every 24 bytes", {3}, {24}, 0},
      {"opaque128 [2, 2] rows of 56, columns of 24", {2, 2}, {56, 24}, 4},
      {"opaque128 [3] every 24 bytes, reversed", {3}, {-24}, 60},
  };
  // No byte value repeats in the buffer, so an element taken from a wrong offset cannot match the
  // expected one.
  const Tensor bytes = makeIota<unsigned char>({128}, ElementType::ui8);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const Tensor view(c.shape, c.strides, getOpaqueElementType(16), c.offset, bytes.storage);
    const auto expected = readElements<OpaqueType<16>>(view);
    EXPECT_EQ(readElements<OpaqueType<16>>(copyViewElements(view)), expected);
    EXPECT_EQ(readElements<OpaqueType<16>>(copyViewSpan(view)), expected);
  }
}

// A code of width 0 spans no byte: its span copy has nothing to copy and
// no buffer to copy into.
TEST(CopyViewSpan, ZeroWidthCodeCopiesNothing) {
  const Tensor bytes = makeIota<unsigned char>({8}, ElementType::ui8);
  const Tensor view({1}, {4}, static_cast<ElementType>(0x300), 4, bytes.storage);
  // One element and a storage count as data even at width 0, so this is not the case of a tensor
  // without data.
  ASSERT_TRUE(view.hasData());
  const Tensor copy = copyViewSpan(view);
  ASSERT_NE(copy.storage, nullptr);
  EXPECT_NE(copy.storage, bytes.storage);
  EXPECT_EQ(copy.storage->size, 0u);
  EXPECT_EQ(copy.getShape().vec(), (std::vector<long>{1}));
}

TEST(FillIfNotSameView, SkipsTheSameViewOnly) {
  Tensor base = makeIota<float>({8}, ElementType::f32);
  Tensor same = base;
  fillIfNotSameView(same, base);
  EXPECT_EQ(readElements<float>(base), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Target and source agree in storage, shape and strides and differ only in offset, 16 against 0,
  // so comparing anything less than the whole view would wrongly skip the fill. Elements 0 to 3
  // land on 4 to 7.
  Tensor target = test::makeView(base, {4}, {4}, 16);
  const Tensor source = test::makeView(base, {4}, {4}, 0);
  fillIfNotSameView(target, source);
  EXPECT_EQ(readElements<float>(base), (std::vector<float>{0, 1, 2, 3, 0, 1, 2, 3}));
}

TEST(FlattenDims, MergesOverThePackedForm) {
  const Tensor base = makeIota<float>({2, 3, 4}, ElementType::f32);
  const Tensor merged = flattenDims(base, 1, 2);
  EXPECT_EQ(merged.getShape().vec(), (std::vector<long>{2, 12}));
  EXPECT_EQ(merged.getStrides().vec(), (std::vector<long>{48, 4}));
  EXPECT_EQ(merged.storage, base.storage);
  const Tensor unchanged = flattenDims(base, 1, 1);
  EXPECT_EQ(unchanged.getShape().vec(), (std::vector<long>{2, 3, 4}));
  const Tensor all = flattenDims(base, 0, -1);
  EXPECT_EQ(all.getShape().vec(), (std::vector<long>{24}));
  const Tensor view = base.permute({2, 1, 0});
  // With from past to there is nothing to merge and the shape stays, but the result is still
  // brought into packed form, hence the new storage.
  const Tensor copy = flattenDims(view, 2, 1);
  EXPECT_EQ(copy.getShape().vec(), (std::vector<long>{4, 3, 2}));
  EXPECT_NE(copy.storage, base.storage);
  EXPECT_TRUE(copy.isContiguous(0));
}

// Extents at the ends of 64 bits: no signed overflow, no wrapped count.
TEST(FlattenDims, MergedExtentsPast64BitsAreHeld) {
  constexpr long least = std::numeric_limits<long>::min();
  constexpr long big = std::numeric_limits<long>::max();
  struct Case {
    std::vector<long> shape;
    long from, to;
    std::vector<long> merged;
  };
  // A product above 64 bits is held at the largest extent and one below them at 0: 2^40 * 2^40
  // gives big, while 2 * -2^63 = -2^64 gives 0. A negative product that fits is kept, as -1 * 5 =
  // -5.
  const std::vector<Case> cases = {
      {{2, least, 3}, 0, 1, {0, 3}},
      {{2, 3, least}, 1, 2, {2, 0}},
      {{least, 2}, 0, -1, {0}},
      {{1L << 40, 1L << 40, 2}, 0, 1, {big, 2}},
      {{-1, 5}, 0, 1, {-5}},
      {{3, 0, 4}, 0, 2, {0}},
  };
  for (const Case &c : cases) {
    const Tensor described(c.shape, std::vector<long>(c.shape.size(), 0), ElementType::f32, 0, nullptr);
    EXPECT_EQ(flattenDims(described, c.from, c.to).getShape().vec(), c.merged) << formatDims(c.shape);
  }
}

TEST(ContiguousByteExtent, ExtentsPast64BitsGiveTheLargest) {
  constexpr long least = std::numeric_limits<long>::min();
  constexpr long big = std::numeric_limits<long>::max();
  EXPECT_EQ(getContiguousByteExtent({2, 3}, 4), 24);
  EXPECT_EQ(getContiguousByteExtent({}, 4), 4);
  EXPECT_EQ(getContiguousByteExtent({2, 0}, 4), 0);
  EXPECT_EQ(getContiguousByteExtent({least}, 4), big);
  // The least extent gives the largest byte count here, yet allocating the same shape below yields
  // an empty storage, since a negative extent there means no elements.
  EXPECT_EQ(getContiguousByteExtent({3, least}, 4), big);
  EXPECT_EQ(getContiguousByteExtent({1L << 40, 1L << 40}, 8), big);
  // No elements: no bytes, whatever the extents.
  EXPECT_EQ(allocateContiguousTensor({3, least}, ElementType::f32).storage->size, 0u);
  EXPECT_EQ(allocateContiguousTensor({-1, 2}, ElementType::f32).storage->size, 0u);
}

TEST(Reshape, ViewsThePackedForm) {
  const Tensor base = makeIota<float>({2, 3}, ElementType::f32);
  const Tensor flat = reshape(base, {6});
  EXPECT_EQ(flat.storage, base.storage);
  EXPECT_EQ(flat.getStrides().vec(), (std::vector<long>{4}));
  const Tensor fromView = reshape(base.permute({1, 0}), {6});
  EXPECT_NE(fromView.storage, base.storage);
  EXPECT_EQ(fromView.getData<float>().vec(), (std::vector<float>{0, 3, 1, 4, 2, 5}));
}

TEST(Factories, ExtentsTypesAndFillValues) {
  const Tensor scalar = createF32Tensor({});
  EXPECT_EQ(scalar.storage->size, 4u);
  EXPECT_EQ(scalar.type, ElementType::f32);
  const Tensor matrix = createF32Tensor({2, 3});
  EXPECT_EQ(matrix.storage->size, 24u);
  EXPECT_EQ(matrix.getStrides().vec(), (std::vector<long>{12, 4}));
  EXPECT_EQ(createF32Tensor({2, 0}).storage->size, 0u);

  // Fill values are reduced to the element's width: 65537 - 65536 = 1, 300 - 256 = 44, -1 becomes
  // 255 and 70000 - 65536 = 4464.
  const Tensor shorts = createFilled<short>({2, 2}, 65537);
  EXPECT_EQ(shorts.type, ElementType::si16);
  EXPECT_EQ(shorts.getData<short>().vec(), (std::vector<short>(4, 1)));
  EXPECT_EQ(createFilled<signed char>({3}, 300).getData<signed char>().vec(), (std::vector<signed char>(3, 44)));
  EXPECT_EQ(createFilled<unsigned char>({2}, -1).type, ElementType::ui8);
  EXPECT_EQ(createFilled<unsigned char>({2}, -1).getData<unsigned char>().vec(),
            (std::vector<unsigned char>(2, 255)));
  EXPECT_EQ(createFilled<unsigned short>({1}, 70000).getData<unsigned short>().vec(),
            (std::vector<unsigned short>{4464}));
}

// The strides assume 4-byte elements whatever the type, which does no harm where only shapes are
// compared.
Tensor typed(std::vector<long> shape, ElementType type = ElementType::f32) {
  return Tensor(shape, getStrides(shape, 4), type, 0, nullptr);
}

// Shapes must match exactly, with no broadcasting of extents of 1; a rank-0 tensor goes with any
// shape here, and an operand of invalid type is passed over, so [4] beside [2] gives [2].
TEST(CommonShape, Cases) {
  EXPECT_EQ(getCommonShape(typed({2, 3}), typed({})), (std::vector<long>{2, 3}));
  EXPECT_EQ(getCommonShape(typed({}), typed({2, 3})), (std::vector<long>{2, 3}));
  EXPECT_FALSE(getCommonShape(typed({2, 3}), typed({3, 2})));
  EXPECT_FALSE(getCommonShape(typed({2, 3}), typed({2, 3, 1})));
  const auto scalars = getCommonShape(typed({}), typed({}));
  // Two scalars share the empty shape, which is a value and not the missing one that a mismatch
  // returns.
  ASSERT_TRUE(scalars);
  EXPECT_TRUE(scalars->empty());
  EXPECT_EQ(getCommonShape(typed({4}, ElementType::invalid), typed({2})), (std::vector<long>{2}));
  EXPECT_EQ(mergeCommonShape({2, 3}, typed({2, 3}), typed({})), (std::vector<long>{2, 3}));
  EXPECT_FALSE(mergeCommonShape({2, 3}, typed({2, 3}), typed({2, 4})));
  EXPECT_FALSE(mergeCommonShape({2, 3}, typed({3}), typed({2, 3})));
}

TEST(DynamicDims, MarkQueryAndMakeStatic) {
  Tensor output = createF32Tensor({4, 5});
  markDynamicDims(output, {1});
  // A dynamic extent is stored negated, so its magnitude survives for making it static again. The
  // strides stay as they were, but the storage is dropped.
  EXPECT_EQ(output.getShape().vec(), (std::vector<long>{4, -5}));
  EXPECT_EQ(output.getStrides().vec(), (std::vector<long>{20, 4}));
  EXPECT_FALSE(output.storage);
  EXPECT_EQ(getDynamicDims(output), (std::vector<long>{1}));
  const std::vector<Tensor> tensors = {createF32Tensor({2}), output};
  EXPECT_FALSE(allStaticShapes(tensors));
  EXPECT_TRUE(allStaticShapes(ude::ArrayRef<Tensor>(tensors.data(), 1)));

  const Tensor staticType = getStaticTensorType(output);
  EXPECT_EQ(staticType.getShape().vec(), (std::vector<long>{4, 5}));
  EXPECT_EQ(staticType.getStrides().vec(), (std::vector<long>{20, 4}));

  Tensor twice = createF32Tensor({4, 5});
  // Each mention flips the sign, and -1 names the last dimension: extent 5 becomes -5 and then 5
  // again, while 4 is flipped once.
  markDynamicDims(twice, {-1, 1, 0});
  EXPECT_EQ(twice.getShape().vec(), (std::vector<long>{-4, 5}));
  makeShapeStatic(twice);
  EXPECT_EQ(twice.getShape().vec(), (std::vector<long>{4, 5}));
}

// INT64_MIN, a dynamic extent without a positive twin, becomes the largest
// extent, which every count refuses, rather than being negated past 64 bits.
TEST(DynamicDims, LeastExtentIsHeldAtTheLargest) {
  constexpr long least = std::numeric_limits<long>::min();
  constexpr long big = std::numeric_limits<long>::max();
  const Tensor described({least, 2}, {8, 4}, ElementType::f32, 0, nullptr);
  EXPECT_EQ(getStaticTensorType(described).getShape().vec(), (std::vector<long>{big, 2}));
  Tensor shape = described;
  makeShapeStatic(shape);
  EXPECT_EQ(shape.getShape().vec(), (std::vector<long>{big, 2}));
  Tensor marked = described;
  // The second entry is a dimension index, not an extent. Even counted from the end, -2^63 + 2
  // names no dimension, so the extent 2 is left alone.
  markDynamicDims(marked, {0, least});
  EXPECT_EQ(marked.getShape().vec(), (std::vector<long>{big, 2}));
}

} // namespace
} // namespace kxtl

namespace kxtl {
namespace {

TEST(NativeViewHelpers, MakeViewIsAPackedViewAtTheBaseOffset) {
  const Tensor base = test::makeIota<float>({2, 6}, ElementType::f32);
  // Only the storage and offset of the inner view carry over. Its row stride of 24 is dropped: the
  // new [3, 4] si16 view covers bytes 8 to 31, though the inner view's second row starts at 32.
  const Tensor view = kxtl::makeView(test::makeView(base, {2, 3}, {24, 4}, 8), ElementType::si16, {3, 4});
  EXPECT_EQ(view.storage, base.storage);
  EXPECT_EQ(view.offset, 8);
  EXPECT_EQ(view.type, ElementType::si16);
  EXPECT_EQ(view.getShape().vec(), (std::vector<long>{3, 4}));
  EXPECT_EQ(view.getStrides().vec(), (std::vector<long>{8, 2}));
}

TEST(NativeViewHelpers, WithElementTypeKeepsTheViewAndChangesOnlyTheType) {
  const Tensor base = test::makeIota<float>({2, 6}, ElementType::f32);
  const Tensor view = test::makeView(base, {3, 2}, {4, 24}, 4);
  // Taken once base and view both hold the storage, so the single extra owner afterwards is the
  // retyped tensor, sharing the buffer.
  const long countBefore = base.storage.use_count();
  const Tensor opaque = withElementType(view, ElementType::opaque32);
  EXPECT_EQ(base.storage.use_count(), countBefore + 1);
  EXPECT_EQ(opaque.type, ElementType::opaque32);
  EXPECT_EQ(opaque.getShape().vec(), view.getShape().vec());
  EXPECT_EQ(opaque.getStrides().vec(), view.getStrides().vec());
  EXPECT_EQ(opaque.offset, 4);
  // Slots past the rank must be zero in both arrays; the OR is 0 only if both values are.
  for (long i = opaque.rank; i < Tensor::maxRank; ++i)
    EXPECT_EQ(opaque.shape[i] | opaque.strides[i], 0);
}

} // namespace
} // namespace kxtl
