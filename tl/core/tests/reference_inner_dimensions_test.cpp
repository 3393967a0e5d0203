#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tensor_test_support.h"

// A Contiguous reference indexes its own last dimension by elements. When the
// reference covers fewer dimensions than the view has trailing, its last
// dimension is one of the view's inner ones, not the view's last: a reference
// handed out over such a dimension that is not packed in elements of T reads
// elements at the wrong places, past the view's bytes when the dimension is a
// broadcast (stride 0) over a Storage that holds only the elements viewed.
namespace kxtl {
namespace {

const char *const notPacked = "contiguous reference of a view whose last dimension is not packed when reading tensor data";

// Exactly the bytes a view reaches, on the heap, so that a read past them is
// caught by the address sanitizer.
struct ExactBytes {
  explicit ExactBytes(std::size_t count) : bytes(count, 0) {}
  std::vector<char> bytes;
  std::shared_ptr<Storage> storage =
      std::make_shared<Storage>(bytes.data(), bytes.size(), hostDevice, 0, true, false);
};

struct InnerCase {
  const char *name;
  std::vector<long> shape, strides;
  std::size_t bytes;
  std::function<void(const Tensor &)> take;
};

// Reads every coordinate of the reference's own dimensions.
template <int Rank>
std::function<void(const Tensor &)> readAll() {
  return [](const Tensor &t) {
    const auto ref = t.getRef<float, Rank, true>();
    float sum = 0;
    if constexpr (Rank == 1) {
      for (long i = 0; i < ref.getDim(0); ++i)
        sum += ref[i];
    } else {
      for (long i = 0; i < ref.getDim(0); ++i)
        for (long j = 0; j < ref.getDim(1); ++j)
          sum += ref[i][j];
    }
    volatile float sink = sum;
    (void)sink;
  };
}

std::vector<InnerCase> innerCases() {
  return {
      // Rank 2 over three trailing dimensions: its last one is the view's
      // middle one, a broadcast of 10 over one row of 3 floats.
      {"[2, 10, 3] middle stride 0, rank 2", {2, 10, 3}, {12, 0, 4}, 24, readAll<2>()},
      // The same with the middle dimension stepping two elements at a time.
      {"[2, 4, 2] middle stride 16, rank 2", {2, 4, 2}, {64, 16, 4}, 128, readAll<2>()},
      // Rank 1 over two trailing dimensions, its dimension a broadcast.
      {"[10, 3] outer stride 0, rank 1", {10, 3}, {0, 4}, 12, readAll<1>()},
  };
}

TEST(ReferenceInnerDimensionsDeathTest, AContiguousReferenceOverAnUnpackedInnerDimensionStops) {
  for (const InnerCase &given : innerCases()) {
    SCOPED_TRACE(given.name);
    ExactBytes own(given.bytes);
    const Tensor tensor(given.shape, given.strides, ElementType::f32, 0, own.storage);
    EXPECT_KXTL_TRAP(given.take(tensor), notPacked);
  }
}

} // namespace
} // namespace kxtl
