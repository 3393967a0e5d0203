/*
 * Checks how a filled tensor is laid out in memory and how references into it are cut.
 * Tensor::full must give row-major byte strides, storage of the exact size and whole elements;
 * getRef and getMutableRef then take a coordinate prefix and must return the right start, element
 * count and remaining shape and strides. The references borrow the tensor's own shape and stride
 * arrays, so the tensor has to outlive them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "kxtl/storage.h"
#include "kxtl/tensor.h"
#include "tensor_test_support.h"

namespace kxtl {
namespace {

// A view taken from a temporary tensor would point into its dead shape and
// strides: the builders refuse rvalues at compile time.
template <typename T>
concept ReadViewFromRvalue = requires { std::declval<T>().template getRef<signed char, 1, true>(); };
template <typename T>
concept WriteViewFromRvalue = requires { std::declval<T>().template getMutableRef<signed char, 1, true>(); };
// declval of a plain Tensor is an rvalue, of Tensor & an lvalue. The two positive checks show that
// the calls are well formed, so the refusals come from the value category alone. A const Tensor &
// can still give a mutable reference: constness covers the record, not its elements.
static_assert(!ReadViewFromRvalue<Tensor>);
static_assert(!WriteViewFromRvalue<Tensor>);
static_assert(ReadViewFromRvalue<Tensor &>);
static_assert(WriteViewFromRvalue<const Tensor &>);

void expectRecord(const Tensor &tensor, ElementType type, const std::vector<long> &shape,
                  const std::vector<long> &strides) {
  EXPECT_EQ(tensor.type, type);
  EXPECT_EQ(tensor.getShape().vec(), shape);
  EXPECT_EQ(tensor.getStrides().vec(), strides);
  EXPECT_EQ(tensor.offset, 0);
  // Dimensions past the rank must be zero; the bitwise or is zero only when shape and stride both
  // are.
  for (long i = tensor.rank; i < Tensor::maxRank; ++i)
    EXPECT_EQ(tensor.shape[i] | tensor.strides[i], 0) << i;
}

TEST(ResizeFullTensor, EightBitFillWritesEveryByte) {
  const Tensor tensor = Tensor::full<signed char>({4}, static_cast<signed char>(-1));
  expectRecord(tensor, ElementType::si8, {4}, {1});
  ASSERT_TRUE(tensor.storage);
  const auto *bytes = static_cast<const unsigned char *>(tensor.storage->data);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(bytes[i], 0xFF) << i;

  const Tensor unsignedBytes = Tensor::full<unsigned char>({2, 3}, static_cast<unsigned char>(200));
  expectRecord(unsignedBytes, ElementType::ui8, {2, 3}, {3, 1});
  for (unsigned char value : unsignedBytes.getData<unsigned char>())
    EXPECT_EQ(value, 200);
  EXPECT_EQ(unsignedBytes.getData<unsigned char>().size(), 6u);
}

TEST(ResizeFullTensor, SixteenBitFillStoresWholeElements) {
  // The two bytes differ, so a fill that repeated the low byte, giving 0xCDCD, would be caught.
  const Tensor tensor = Tensor::full<unsigned short>({3}, static_cast<unsigned short>(0xABCD));
  expectRecord(tensor, ElementType::ui16, {3}, {2});
  ASSERT_TRUE(tensor.storage);
  EXPECT_EQ(tensor.storage->size, 6u);
  // Stops on a wrong size, since the loop below would pass over an empty range without checking
  // anything.
  ASSERT_EQ(tensor.getData<unsigned short>().size(), 3u);
  for (unsigned short value : tensor.getData<unsigned short>())
    EXPECT_EQ(value, 0xABCD);

  const Tensor signedShorts = Tensor::full<short>({2}, static_cast<short>(-300));
  expectRecord(signedShorts, ElementType::si16, {2}, {2});
  for (short value : signedShorts.getData<short>())
    EXPECT_EQ(value, -300);
}

TEST(ResizeFullTensor, EmptyShapeHoldsOneElement) {
  // The product of no extents is 1, so rank 0 means one scalar, not an empty tensor.
  const Tensor tensor = Tensor::full<short>({}, static_cast<short>(7));
  expectRecord(tensor, ElementType::si16, {}, {});
  const auto view = tensor.getMutableRef<short, 1, true>();
  EXPECT_EQ(view.data.size(), 1u);
  EXPECT_EQ(view.getShape().size(), 0u);
  EXPECT_EQ(view.getStrides().size(), 0u);
  ASSERT_NE(view.getMutableData(), nullptr);
  EXPECT_EQ(*view.getMutableData(), 7);
}

TEST(ResizeFullTensor, ZeroDimensionWritesNothing) {
  const Tensor tensor = Tensor::full<unsigned short>({0}, static_cast<unsigned short>(5));
  expectRecord(tensor, ElementType::ui16, {0}, {2});
  // The storage object exists but holds no bytes, so a non-null storage does not prove there is
  // data to read.
  ASSERT_TRUE(tensor.storage);
  EXPECT_EQ(tensor.storage->size, 0u);
  EXPECT_EQ(tensor.storage->data, nullptr);
  EXPECT_FALSE(tensor.hasData());
  const auto view = tensor.getMutableRef<unsigned short, 1, true>();
  EXPECT_EQ(view.getMutableData(), nullptr);
  EXPECT_EQ(view.data.size(), 0u);
}

TEST(ResizeViews, WholeViewOfTensorWithoutStorageKeepsExtent) {
  // Rows of three shorts take 6 bytes but start 8 apart, leaving a 2-byte gap.
  const Tensor tensor({2, 3}, {8, 2}, ElementType::si16, 0, nullptr);
  // Rank 2: a contiguous rank-1 reference would index the gapped rows flat.
  const auto view = tensor.getMutableRef<short, 2, true>();
  EXPECT_EQ(view.getMutableData(), nullptr);
  // (2 + 8 + 4) / 2 elements, the gaps included.
  EXPECT_EQ(view.data.size(), 7u);
  EXPECT_EQ(view.getShape().data(), tensor.shape);
  EXPECT_EQ(view.getStrides().data(), tensor.strides);
}

// elementsIn and extent count elements, while keptStrides counts bytes. The kept lists describe
// the dimensions after prefix.
struct ResizeViewCase {
  const char *name;
  ElementType type;
  std::vector<long> shape;
  std::vector<long> prefix;
  long elementsIn;
  std::size_t extent;
  std::vector<long> keptShape, keptStrides;
};

TEST(ResizeViews, CoordinateViewsTable) {
  // Offsets follow row-major order: {1, 2} in {2, 6, 8, 3} is 1 * 144 + 2 * 24 = 192 elements in,
  // with 8 * 3 = 24 left. The ui16 image has the element counts of the ui8 one but doubled
  // strides.
  const std::vector<ResizeViewCase> cases = {
      {"ui8 image", ElementType::ui8, {2, 4, 5, 3}, {1}, 60, 60, {4, 5, 3}, {15, 3, 1}},
      {"ui8 row", ElementType::ui8, {2, 6, 8, 3}, {1, 2}, 192, 24, {8, 3}, {3, 1}},
      {"ui16 image", ElementType::ui16, {2, 4, 5, 3}, {1}, 60, 60, {4, 5, 3}, {30, 6, 2}},
      {"full coordinate", ElementType::ui8, {2, 3}, {1, 2}, 5, 1, {}, {}},
  };
  for (const ResizeViewCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Tensor tensor = getElementByteWidth(c.type) == 1 ? Tensor::full<unsigned char>(c.shape, 0)
                                                           : Tensor::full<unsigned short>(c.shape, 0);
    ASSERT_TRUE(tensor.hasData());
    if (getElementByteWidth(c.type) == 1) {
      const auto base = tensor.getData<unsigned char>().data();
      // At a full coordinate only the element's own reference, of rank 1, fits.
      if (c.keptShape.empty()) {
        const auto element = tensor.getMutableRef<unsigned char, 1, true>(c.prefix);
        EXPECT_EQ(element.data.data(), base + c.elementsIn);
        EXPECT_EQ(element.data.size(), c.extent);
        EXPECT_EQ(element.getShape().data(), tensor.shape + c.prefix.size());
        continue;
      }
      // The rank argument 2 serves both the three-dimensional image and the two-dimensional row;
      // getShape tells which dimensions remain.
      const auto view = tensor.getMutableRef<unsigned char, 2, true>(c.prefix);
      EXPECT_EQ(view.data.data(), base + c.elementsIn);
      EXPECT_EQ(view.data.size(), c.extent);
      EXPECT_EQ(view.getShape().vec(), c.keptShape);
      EXPECT_EQ(view.getStrides().vec(), c.keptStrides);
      EXPECT_EQ(view.getShape().data(), tensor.shape + c.prefix.size());
      EXPECT_EQ(view.getStrides().data(), tensor.strides + c.prefix.size());
    } else {
      const auto base = tensor.getData<unsigned short>().data();
      const auto view = tensor.getRef<unsigned short, 3, true>(c.prefix);
      EXPECT_EQ(view.data.data(), base + c.elementsIn);
      EXPECT_EQ(view.data.size(), c.extent);
      EXPECT_EQ(view.getShape().vec(), c.keptShape);
      EXPECT_EQ(view.getStrides().vec(), c.keptStrides);
    }
  }
}

TEST(ResizeViews, UnsignedViewOverSignedBytesIsBuiltAlike) {
  Tensor tensor = Tensor::full<signed char>({2, 4, 5, 3}, static_cast<signed char>(-2));
  // Both types are one byte wide, so image 1 still starts 4 * 5 * 3 = 60 elements in; the stored
  // -2 reads as 0xFE.
  const auto view = tensor.getRef<unsigned char, 3, true>({1});
  EXPECT_EQ(view.data.data(), reinterpret_cast<const unsigned char *>(tensor.getData<signed char>().data()) + 60);
  EXPECT_EQ(view.data.size(), 60u);
  EXPECT_EQ(view(0, 0, 0), 0xFE);
}

// A byte count past 64 bits would wrap to a Storage shorter than the view:
// the shape stops the process instead.
TEST(ResizeFullTensorDeathTest, ShapesPast64BitsStop) {
  // (2^61 + 1) * 8 is 2^64 + 8, which would wrap to just 8 bytes.
  EXPECT_KXTL_TRAP((void)Tensor::full<signed char>({(long{1} << 61) + 1, 8}, 1),
                   "shape past 64 bits when making a full tensor");
  // 2^32 * 2^32 wraps to 0 even before the element width is applied.
  EXPECT_KXTL_TRAP((void)Tensor::full<short>({long{1} << 32, long{1} << 32}, 1),
                   "shape past 64 bits when making a full tensor");
  // An extent below 1 holds nothing: no bytes, no data.
  EXPECT_FALSE(Tensor::full<short>({-1, 4}, 1).hasData());
}

} // namespace
} // namespace kxtl
