/*
 * Builds small tensors and views and checks two operations on them: whether two tensors hold equal
 * elements, and how a tensor's bytes are read under another element type. Equality depends on
 * type, shape and element bits, not on strides or offset. Reinterpreting rescales the innermost
 * dimension and keeps the storage, unless that dimension has gaps, in which case the elements are
 * packed into new storage first. The death tests cover element widths that neither operation can
 * handle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tensor_test_support.h"

namespace kxtl {
namespace {

using test::makeIota;
using test::makeTensor;
using test::makeView;

TEST(TensorEqual, SameValuesWhateverTheLayout) {
  const Tensor rows = makeTensor<float>({2, 3}, ElementType::f32, {0, 1, 2, 3, 4, 5});
  const Tensor columns = makeTensor<float>({3, 2}, ElementType::f32, {0, 3, 1, 4, 2, 5});
  // The permuted view has shape {2, 3} and byte strides {4, 8}, so it reads 0, 1, 2, 3, 4, 5 from
  // storage that holds 0, 3, 1, 4, 2, 5.
  EXPECT_TRUE(Tensor::equal(rows, columns.permute({1, 0})));
  EXPECT_TRUE(Tensor::equal(columns.permute({1, 0}), rows));
  const Tensor changed = makeTensor<float>({2, 3}, ElementType::f32, {0, 1, 2, 3, 4, 6});
  EXPECT_FALSE(Tensor::equal(rows, changed));
}

TEST(TensorEqual, TypesAndShapesMustMatch) {
  const Tensor floats = makeTensor<float>({6}, ElementType::f32, {0, 1, 2, 3, 4, 5});
  Tensor sameBytes = floats;
  // Only the type tag changes; shape, strides and storage stay those of floats, so the type alone
  // must make the two unequal.
  sameBytes.type = ElementType::si32;
  EXPECT_FALSE(Tensor::equal(floats, sameBytes));
  EXPECT_FALSE(Tensor::equal(floats, makeView(floats, {2, 3}, {12, 4}, 0)));
}

TEST(TensorEqual, ElementsCompareAsBitPatterns) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A float comparison would give the opposite answer in both checks: NaN differs from itself, and
  // 0.0f equals -0.0f although the sign bits differ.
  EXPECT_TRUE(Tensor::equal(makeTensor<float>({1}, ElementType::f32, {nan}),
                            makeTensor<float>({1}, ElementType::f32, {nan})));
  EXPECT_FALSE(Tensor::equal(makeTensor<float>({1}, ElementType::f32, {0.0f}),
                             makeTensor<float>({1}, ElementType::f32, {-0.0f})));
}

TEST(TensorEqual, TensorsWithoutElements) {
  const Tensor base = makeIota<float>({4}, ElementType::f32);
  // A zero extent leaves nothing to compare, so different strides and offsets do not matter.
  EXPECT_TRUE(Tensor::equal(makeView(base, {2, 0}, {4, 4}, 0), makeView(base, {2, 0}, {0, 4}, 8)));
  const Tensor typeOnly({4}, {4}, ElementType::f32, 0, nullptr);
  EXPECT_TRUE(Tensor::equal(typeOnly, typeOnly));
  // A tensor without storage equals another such tensor, but not one with data, in either argument
  // order.
  EXPECT_FALSE(Tensor::equal(typeOnly, base));
  EXPECT_FALSE(Tensor::equal(base, typeOnly));
}

TEST(TensorEqual, EveryOpaqueWidth) {
  for (long width : {1L, 2L, 4L, 8L, 16L, 32L, 64L, 128L, 256L}) {
    const ElementType type = getOpaqueElementType(width);
    const Tensor a = makeIota<unsigned char>({2, 2 * width}, ElementType::ui8).reinterpret(type);
    Tensor b = makeIota<unsigned char>({2, 2 * width}, ElementType::ui8).reinterpret(type);
    EXPECT_TRUE(Tensor::equal(a, b)) << width;
    // The tensor is {2, 2} elements of this width, 4 * width bytes, so this flips one bit in the
    // very last byte. A comparison that stopped short of the end would miss it.
    static_cast<unsigned char *>(b.storage->data)[4 * width - 1] ^= 1;
    EXPECT_FALSE(Tensor::equal(a, b)) << width;
  }
}

TEST(TensorEqualDeathTest, WidthsWithoutAnOpaqueTypeTrap) {
  // Two elements at stride 3 fit the 6 bytes exactly, so the width is what traps, even when a
  // tensor is compared with itself.
  const Tensor odd({2}, {3}, static_cast<ElementType>(0x30001), 0, Storage::createUninit(6, 0, 0));
  EXPECT_KXTL_TRAP(Tensor::equal(odd, odd), "no opaque type for byte size 3");
}

// Both directions must trap, a zero width as the target and as the source, since the rescaling
// divides by a width.
TEST(TensorReinterpretDeathTest, AWidthOfZeroTraps) {
  const Tensor floats = makeIota<float>({2}, ElementType::f32);
  EXPECT_KXTL_TRAP(floats.reinterpret(static_cast<ElementType>(0x7)), "no opaque type for byte size 0");
  Tensor zeroWidth = floats;
  zeroWidth.type = static_cast<ElementType>(0x7);
  EXPECT_EQ(zeroWidth.getData<float>().data(), nullptr);
  EXPECT_KXTL_TRAP(zeroWidth.reinterpret(ElementType::si8), "no opaque type for byte size 0");
}

// One view and its expected result; strides are in bytes, and sharesStorage is false where a
// packed copy is expected.
struct ReinterpretCase {
  std::vector<long> shape, strides;
  ElementType from, to;
  std::vector<long> resultShape, resultStrides;
  bool sharesStorage;
};

TEST(TensorReinterpret, TableOfCases) {
  // Three floats become 12 bytes at stride 1. Six bytes hold one float, so the 2 left over drop
  // out while the outer stride stays 6. An inner stride of 12 on 4-byte elements forces a copy,
  // but a stride of 1000 on an extent of 1 does not. Rank 0 gains a dimension when the width
  // changes: f64 to f16 gives {4}, si8 to f32 gives {0}.
  const std::vector<ReinterpretCase> cases = {
      {{2, 3}, {12, 4}, ElementType::f32, ElementType::si8, {2, 12}, {12, 1}, true},
      {{2, 8}, {8, 1}, ElementType::si8, ElementType::f32, {2, 2}, {8, 4}, true},
      {{2, 6}, {6, 1}, ElementType::si8, ElementType::f32, {2, 1}, {6, 4}, true},
      {{3, 2}, {4, 12}, ElementType::f32, ElementType::si8, {3, 8}, {8, 1}, false},
      {{3, 1}, {4, 1000}, ElementType::f32, ElementType::si8, {3, 4}, {4, 1}, true},
      {{}, {}, ElementType::f64, ElementType::f16, {4}, {2}, true},
      {{}, {}, ElementType::si8, ElementType::f32, {0}, {4}, true},
      {{}, {}, ElementType::f32, ElementType::si32, {}, {}, true},
      {{4, 2}, {0, 4}, ElementType::f32, ElementType::f64, {4, 1}, {0, 8}, true},
  };
  for (const ReinterpretCase &c : cases) {
    const Tensor base = makeIota<unsigned char>({64}, ElementType::ui8);
    Tensor view = makeView(base, c.shape, c.strides, 0);
    // The view is cut from a byte tensor and then retagged, so the strides of each case apply to
    // the raw bytes as written.
    view.type = c.from;
    const Tensor result = view.reinterpret(c.to);
    EXPECT_EQ(result.type, c.to);
    EXPECT_EQ(result.getShape().vec(), c.resultShape) << view;
    EXPECT_EQ(result.getStrides().vec(), c.resultStrides) << view;
    EXPECT_EQ(result.storage == base.storage, c.sharesStorage) << view;
  }
}

TEST(TensorReinterpret, PackedCopyIsApartFromTheSource) {
  Tensor source = makeTensor<float>({2, 3}, ElementType::f32, {0, 1, 2, 3, 4, 5}).permute({1, 0});
  Tensor bytes = source.reinterpret(ElementType::si8);
  EXPECT_EQ(bytes.offset, 0);
  // The permuted source has an inner stride of 12, so bytes owns a copy and this write must not
  // reach source.
  static_cast<signed char *>(bytes.storage->data)[0] = 1;
  EXPECT_EQ(source.getData<float>()[0], 0.0f);
  // The bytes are those of the packed logical order.
  const Tensor back = bytes.reinterpret(ElementType::f32);
  EXPECT_EQ(back.getShape().vec(), (std::vector<long>{3, 2}));
  // Element 0 is left unchecked because its first byte was overwritten above.
  EXPECT_EQ(test::readElements<float>(back)[1], 3.0f);
}

TEST(TensorReinterpret, KeepsTheViewOffset) {
  const Tensor base = makeIota<int>({8}, ElementType::si32);
  // The offset counts bytes, so it stays 4 when the element width halves.
  const Tensor view = makeView(base, {2, 2}, {16, 4}, 4);
  const Tensor result = view.reinterpret(ElementType::si16);
  EXPECT_EQ(result.offset, 4);
  EXPECT_EQ(result.getShape().vec(), (std::vector<long>{2, 4}));
  EXPECT_EQ(result.getStrides().vec(), (std::vector<long>{16, 2}));
}

} // namespace
} // namespace kxtl
