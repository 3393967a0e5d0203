/*
 * Checks the typed windows a Tensor gives onto its storage: flat spans from getData and
 * getMutableData, and indexed references from getRef and getMutableRef. Both start at the view's
 * byte offset and cover the elements it reaches, gaps included. References add shape and strides,
 * and each subscript narrows them by one dimension. Views without data give null, empty results,
 * while a misaligned start or a wrongly claimed dense layout stops the process, which the trap
 * macro observes in a child process.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kxtl/tensor.h"
#include "tensor_test_support.h"

namespace kxtl {
namespace {

using test::makeIota;
using test::makeView;

TEST(TensorSpan, PointerAndCountOfTheView) {
  const Tensor base = makeIota<float>({2, 6}, ElementType::f32);
  const float *data = static_cast<const float *>(base.storage->data);
  struct Case {
    std::vector<long> shape, strides;
    long offset;
    // Counted in floats from the start of the storage, whereas offset is in bytes: offset 8 is
    // pointer offset 2.
    std::ptrdiff_t pointerOffset;
    std::size_t count;
  };
  // The count is the distance to the last element plus one, not the product of the sizes. For {2,
  // 3} with strides {24, 4} the last element is 24 + 2*4 = 32 bytes in, so 32/4 + 1 = 9. Zero
  // strides add nothing, which leaves broadcast rows with 3.
  const std::vector<Case> cases = {
      {{2, 3}, {12, 4}, 8, 2, 6},   // contiguous with a byte offset
      {{2, 3}, {24, 4}, 0, 0, 9},   // left half of [2, 6]: the gap counts
      {{4, 3}, {0, 4}, 0, 0, 3},    // broadcast rows
      {{}, {}, 12, 3, 1},           // scalar
      {{3, 1}, {8, 999}, 4, 1, 5},  // size-1 dimension adds nothing
  };
  for (const Case &c : cases) {
    const Tensor view = makeView(base, c.shape, c.strides, c.offset);
    const auto span = view.getData<float>();
    EXPECT_EQ(span.data(), data + c.pointerOffset) << view;
    EXPECT_EQ(span.size(), c.count) << view;
    const auto writable = view.getMutableData<float>();
    EXPECT_EQ(writable.data(), span.data());
    EXPECT_EQ(writable.size(), span.size());
  }
}

TEST(TensorSpan, EmptyWithoutData) {
  const Tensor base = makeIota<float>({4}, ElementType::f32);
  const Tensor zeroDimension = makeView(base, {3, 0, 2}, {0, 8, 4}, 0);
  // A Tensor copy has its own record but shares the storage, so clearing the type or dropping the
  // handle here leaves base and the other cases intact.
  Tensor untyped = base;
  untyped.type = ElementType::invalid;
  Tensor detached = base;
  detached.storage.reset();
  for (const Tensor &tensor : {zeroDimension, untyped, detached}) {
    EXPECT_EQ(tensor.getData<float>().data(), nullptr);
    EXPECT_EQ(tensor.getData<float>().size(), 0u);
    EXPECT_EQ(tensor.getMutableData<float>().data(), nullptr);
  }
}

TEST(TensorSpan, OpaqueSpanMatchesTheTypedOne) {
  const Tensor halves = makeIota<half>({3, 2}, ElementType::f16);
  const auto typed = halves.getData<half>();
  const auto opaque = halves.getData<OpaqueType<2>>();
  EXPECT_EQ(static_cast<const void *>(opaque.data()), static_cast<const void *>(typed.data()));
  EXPECT_EQ(opaque.size(), typed.size());
}

// A span of T is handed out only from a first element on T's alignment:
// one off it would be read misaligned. Another type of the same width and
// alignment 1 reads it as bytes.
TEST(TensorSpan, AFirstElementOffTheAlignmentStops) {
  const Tensor base = makeIota<float>({2, 6}, ElementType::f32);
  const char *const offAlignment =
      "tensor data off the 4-byte alignment of its element type when reading tensor data";
  // Offsets 2 and 1 put the first float off a 4-byte boundary. The three views are packed, gapped
  // and rank zero, so the check must hold for each layout.
  const Tensor packed = makeView(base, {3}, {4}, 2);
  const Tensor strided = makeView(base, {2, 3}, {24, 8}, 2);
  const Tensor element = makeView(base, {}, {}, 1);
  for (const Tensor &view : {packed, strided, element}) {
    SCOPED_TRACE(testing::PrintToString(view));
    EXPECT_KXTL_TRAP(((void)view.getData<float>()), offAlignment);
    EXPECT_KXTL_TRAP(((void)view.getMutableData<int>()), offAlignment);
    // The same views are readable through the opaque type of equal width, and the span still
    // begins exactly at the view's byte offset.
    const auto bytes = view.getData<OpaqueType<4>>();
    EXPECT_EQ(static_cast<const void *>(bytes.data()),
              static_cast<const char *>(base.storage->data) + view.offset);
  }
  // On the alignment, another kind of the same width is the same span.
  const Tensor aligned = makeView(base, {2, 3}, {24, 8}, 4);
  // Offset 4 is a multiple of the alignment, so float and int spans are both given although the
  // tensor's type is f32.
  EXPECT_EQ(static_cast<const void *>(aligned.getData<int>().data()),
            static_cast<const void *>(aligned.getData<float>().data()));
}

// A span of one-byte booleans is the tensor's own bytes, also past its first
// element.
TEST(TensorSpan, ABooleanSpanIsTheTensorsBytes) {
  // The bytes hold 0 to 5, not just 0 and 1. The checks compare addresses and sizes without
  // reading an element as a boolean.
  Tensor flags = makeIota<unsigned char>({2, 3}, ElementType::bool8);
  const auto *bytes = static_cast<const unsigned char *>(flags.storage->data);
  const ude::ArrayRef<UBool> span = flags.getData<UBool>();
  ASSERT_EQ(static_cast<const void *>(span.data()), static_cast<const void *>(bytes));
  EXPECT_EQ(span.size(), 6u);
  // Dropping two elements must move the pointer by exactly two bytes, which holds only while the
  // span's element is one byte wide.
  const ude::ArrayRef<UBool> rest = span.drop_front(2);
  EXPECT_EQ(static_cast<const void *>(rest.data()), static_cast<const void *>(bytes + 2));
  EXPECT_EQ(rest.size(), 4u);
  EXPECT_EQ(static_cast<const void *>(span.slice(1, 3).data()), static_cast<const void *>(bytes + 1));
  EXPECT_EQ(span.take_front(5).size(), 5u);
  EXPECT_EQ(static_cast<const void *>(flags.getMutableData<UBool>().data()), static_cast<const void *>(bytes));
}

TEST(TensorRef, ReferenceAtAPrefixOfAContiguousTensor) {
  const Tensor tensor = makeIota<float>({4, 2, 3}, ElementType::f32);
  const float *data = tensor.getData<float>().data();
  const long prefix[] = {1};
  // The prefix fixes the leading index, and the template rank 2 covers the dimensions left. Index
  // 1 skips 2*3 = 6 elements.
  const auto ref = tensor.getRef<float, 2, true>(prefix);
  EXPECT_EQ(ref.data.data(), data + 6);
  EXPECT_EQ(ref.data.size(), 6u);
  EXPECT_EQ(ref.shape.vec(), (std::vector<long>{2, 3}));
  EXPECT_EQ(ref.strides.vec(), (std::vector<long>{12, 4}));
  // The reference's shape points into the tensor's own array instead of copying it, so the tensor
  // must outlive the reference.
  EXPECT_EQ(ref.shape.data(), tensor.shape + 1);
  // Element (1, 2) of the reference is 6 from the prefix, 3 for one row and 2 for the column:
  // element 11 of the iota, whose value equals its position.
  EXPECT_EQ(&ref(1, 2), data + 6 + 3 + 2);
  EXPECT_EQ(ref(1, 2), 11.0f);
  EXPECT_EQ(ref[1][2], 11.0f);
  const auto row = ref[1];
  EXPECT_EQ(row.data.size(), 3u);
  EXPECT_EQ(row.shape.vec(), (std::vector<long>{3}));

  const auto whole = tensor.getRef<float, 3, true>();
  EXPECT_EQ(whole.data.size(), 24u);
  EXPECT_EQ(whole.shape.size(), 3u);
  EXPECT_EQ(whole(3, 1, 2), 23.0f);

  const long full[] = {3, 1, 2};
  // With all three indices in the prefix no dimension remains: the shape is empty although the
  // template rank is 1, and the span holds the single element 3*6 + 1*3 + 2 = 23.
  const auto element = tensor.getRef<float, 1, true>(full);
  EXPECT_EQ(element.shape.size(), 0u);
  EXPECT_EQ(element.data.size(), 1u);
  EXPECT_EQ(element.data.data(), data + 23);
}

TEST(TensorRef, StridedReferencesStepTheirLastIndexByStride) {
  const Tensor base = makeIota<short>({2, 6}, ElementType::si16);
  // Strides of 12 and 4 bytes are 6 and 2 shorts, so (1, 2) lands on 6 + 2*2 = 10.
  const Tensor everySecond = makeView(base, {2, 3}, {12, 4}, 0);
  const short *data = everySecond.getData<short>().data();
  const auto strided = everySecond.getRef<short, 2, false>();
  EXPECT_EQ(&strided(1, 2), data + 10);
  EXPECT_EQ(strided(1, 2), 10);
  EXPECT_EQ(strided[1][2], 10);
  // A dense reference would index the last dimension by elements, past the
  // view's own: it stops instead.
  EXPECT_KXTL_TRAP(((void)everySecond.getRef<short, 2, true>()),
                   "contiguous reference of a view whose last dimension is not packed when reading tensor data");
}

TEST(TensorRef, MutableReferencesWriteThroughAndSubscriptsShrinkTheExtent) {
  Tensor tensor = makeIota<int>({3, 4}, ElementType::si32);
  const auto ref = tensor.getMutableRef<int, 2, true>();
  // Row-major position 2*4 + 1 = 9; the chained subscript below reaches position 3. Both writes
  // land in the tensor's storage, although the reference itself is const.
  ref(2, 1) = -5;
  ref[0][3] = -7;
  EXPECT_EQ(test::readElements<int>(tensor)[9], -5);
  EXPECT_EQ(test::readElements<int>(tensor)[3], -7);
  const auto row = ref[2];
  // Row 2 starts 2*4 = 8 elements in, so the span shrinks from 12 to 4.
  EXPECT_EQ(row.data.size(), ref.data.size() - 8);
  row[0] = 99;
  EXPECT_EQ(tensor.getData<int>()[8], 99);
}

TEST(TensorRef, WithoutDataTheLoopsRunZeroTimes) {
  const Tensor base = makeIota<float>({4}, ElementType::f32);
  const Tensor empty = makeView(base, {2, 0}, {4, 4}, 0);
  // A zero extent is no error even for a dense reference: the pointer is null and the extents stay
  // {2, 0}, so the outer loop runs twice and the inner one not at all.
  const auto ref = empty.getRef<float, 2, true>();
  EXPECT_EQ(ref.data.data(), nullptr);
  long visited = 0;
  for (long i = 0; i < ref.getDim(0); ++i)
    for (long j = 0; j < ref.getDim(1); ++j)
      ++visited;
  EXPECT_EQ(visited, 0);
  // Subscripting must not advance the null pointer by a stride, or the result would look like real
  // data.
  EXPECT_EQ(ref[1].data.data(), nullptr);
}

} // namespace
} // namespace kxtl
