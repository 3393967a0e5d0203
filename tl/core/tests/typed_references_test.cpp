#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tensor_test_support.h"

// The template arguments of a typed reference are checked against the view
// it is taken from: a Contiguous reference indexes its last dimension by
// elements, which only a dimension packed in elements of T holds, and a
// reference of more dimensions than the view's trailing ones (but the rank-1
// reference of the element at a full coordinate) would read its extents and
// strides past the record's arrays. Either stops with a message
// before the reference is handed out; the references that fit are handed
// out as before.
namespace kxtl {
namespace {

// 64 bytes on the heap, so that a read past them is caught.
struct Bytes {
  std::vector<char> bytes = std::vector<char>(64, 1);
  std::shared_ptr<Storage> storage =
      std::make_shared<Storage>(bytes.data(), bytes.size(), hostDevice, 0, true, false);
};

const char *const notPacked = "contiguous reference of a view whose last dimension is not packed when reading tensor data";

const char *const longerPrefix = "reference prefix longer than the view's rank when reading tensor data";

std::string pastTrailing(int rank, int trailing) {
  return "reference of rank " + std::to_string(rank) + " past the view's " + std::to_string(trailing) +
         " trailing dimensions when reading tensor data";
}

struct ReferenceCase {
  const char *name;
  std::vector<long> shape, strides;
  std::int64_t offset;
  std::vector<long> prefix;
  // The reference taken (each of getRef and getMutableRef).
  std::function<void(const Tensor &, ude::ArrayRef<long>)> take;
  // The stop's text, or empty where the reference is handed out.
  std::string stop;
};

template <int Rank, bool Contiguous, typename T = float>
std::function<void(const Tensor &, ude::ArrayRef<long>)> reference(bool isMutable) {
  if (isMutable)
    return [](const Tensor &t, ude::ArrayRef<long> prefix) {
      (void)t.getMutableRef<T, Rank, Contiguous>(prefix).data.size();
    };
  return [](const Tensor &t, ude::ArrayRef<long> prefix) {
    (void)t.getRef<T, Rank, Contiguous>(prefix).data.size();
  };
}

std::string otherWidth(int width) {
  return "reference of " + std::to_string(width) +
         "-byte elements over a view of 4-byte elements when reading tensor data";
}

std::string notWholeElements(const char *strides) {
  return std::string("reference of 4-byte elements over strides ") + strides +
         " that are not whole elements when reading tensor data";
}

std::vector<ReferenceCase> referenceCases(bool isMutable) {
  return {
      {"[5] stride 0, contiguous", {5}, {0}, 0, {}, reference<1, true>(isMutable), notPacked},
      {"[3] stride -4, contiguous", {3}, {-4}, 8, {}, reference<1, true>(isMutable), notPacked},
      {"[2, 3] inner stride 8, contiguous", {2, 3}, {24, 8}, 0, {}, reference<2, true>(isMutable), notPacked},
      {"[2, 3] inner stride 8 at a row, contiguous", {2, 3}, {24, 8}, 0, {1}, reference<1, true>(isMutable),
       notPacked},
      {"[3] as rank 3", {3}, {4}, 0, {}, reference<3, false>(isMutable), pastTrailing(3, 1)},
      {"[3] as rank 2, contiguous", {3}, {4}, 0, {}, reference<2, true>(isMutable), pastTrailing(2, 1)},
      {"[2, 3] at a row as rank 2", {2, 3}, {12, 4}, 0, {1}, reference<2, false>(isMutable), pastTrailing(2, 1)},
      {"[2, 3] at an element as rank 2", {2, 3}, {12, 4}, 0, {1, 2}, reference<2, false>(isMutable),
       pastTrailing(2, 0)},
      {"rank 0 as rank 2", {}, {}, 0, {}, reference<2, true>(isMutable), pastTrailing(2, 0)},
      // A contiguous reference of fewer dimensions than the trailing ones
      // indexes the rest flat through its last one.
      {"[2, 3, 2] rows 28 bytes apart as rank 1, contiguous", {2, 3, 2}, {28, 8, 4}, 0, {},
       reference<1, true>(isMutable), notPacked},
      {"[2, 3, 2] inner stride 8 as rank 2, contiguous", {2, 3, 2}, {24, 8, 8}, 0, {},
       reference<2, true>(isMutable), notPacked},
      // The extra indices of a prefix longer than the rank name no dimension.
      {"[2, 3] prefix of three", {2, 3}, {12, 4}, 0, {1, 2, 0}, reference<1, true>(isMutable), longerPrefix},
      {"[2, 3] prefix of three, strided", {2, 3}, {12, 4}, 0, {0, 0, 5}, reference<1, false>(isMutable),
       longerPrefix},
      {"rank 0 prefix of one", {}, {}, 0, {0}, reference<1, true>(isMutable), longerPrefix},
      // Elements of another width than the view's, placed in its width and
      // advanced in theirs, would land elsewhere (past the buffer too).
      {"[2, 3] as doubles at a row", {2, 3}, {12, 4}, 0, {1}, reference<1, false, double>(isMutable),
       otherWidth(8)},
      {"[2, 3] as doubles", {2, 3}, {12, 4}, 0, {}, reference<2, true, double>(isMutable), otherWidth(8)},
      {"[2, 3] as shorts", {2, 3}, {12, 4}, 0, {}, reference<2, false, short>(isMutable), otherWidth(2)},
      {"[2, 3] strides reversed as shorts", {2, 3}, {-12, -4}, 20, {}, reference<2, false, short>(isMutable),
       otherWidth(2)},
      // A stride of no whole elements would be truncated to one.
      {"[2, 3] rows 14 bytes apart", {2, 3}, {14, 4}, 0, {}, reference<2, false>(isMutable),
       notWholeElements("14,4")},
      {"[2, 3] rows 14 bytes apart at a row", {2, 3}, {14, 4}, 0, {1}, reference<1, true>(isMutable),
       notWholeElements("14,4")},
      {"[3] stride 6", {3}, {6}, 0, {}, reference<1, false>(isMutable), notWholeElements("6")},
      {"[3] stride -2", {3}, {-2}, 8, {}, reference<1, false>(isMutable), notWholeElements("-2")},
      // What fits.
      {"[1, 3] extent 1 of stride 14", {1, 3}, {14, 4}, 0, {}, reference<2, false>(isMutable), ""},
      {"[2, 3] as ints, the same width", {2, 3}, {12, 4}, 0, {1}, reference<1, true, int>(isMutable), ""},
      {"[3] packed, contiguous", {3}, {4}, 0, {}, reference<1, true>(isMutable), ""},
      {"[3] stride -4, strided", {3}, {-4}, 8, {}, reference<1, false>(isMutable), ""},
      {"[5] stride 0, strided", {5}, {0}, 0, {}, reference<1, false>(isMutable), ""},
      {"[2, 3] inner stride 8, strided", {2, 3}, {24, 8}, 0, {}, reference<2, false>(isMutable), ""},
      {"[3, 1] inner stride 0, contiguous", {3, 1}, {4, 0}, 0, {}, reference<2, true>(isMutable), ""},
      {"[2, 3] packed at a row, contiguous", {2, 3}, {12, 4}, 0, {1}, reference<1, true>(isMutable), ""},
      {"[2, 3, 2] packed as rank 1 of the last", {2, 3, 2}, {24, 8, 4}, 0, {}, reference<1, false>(isMutable), ""},
      {"[2, 3, 2] packed as rank 1, contiguous", {2, 3, 2}, {24, 8, 4}, 0, {}, reference<1, true>(isMutable), ""},
      {"[2, 3, 2] rows 40 bytes apart as rank 2, contiguous", {2, 3, 2}, {40, 8, 4}, 0, {},
       reference<2, true>(isMutable), ""},
      {"[2, 1, 3] extent 1 of stride 0 as rank 1, contiguous", {2, 1, 3}, {12, 0, 4}, 0, {},
       reference<1, true>(isMutable), ""},
      {"[1, 3] extent 1 of stride 40 as rank 1, contiguous", {1, 3}, {40, 4}, 0, {}, reference<1, true>(isMutable),
       ""},
      {"[2, 3, 2] packed at a row as rank 1, contiguous", {2, 3, 2}, {24, 8, 4}, 0, {1},
       reference<1, true>(isMutable), ""},
      {"[2, 0, 3] without elements as rank 1, contiguous", {2, 0, 3}, {0, 0, 0}, 0, {},
       reference<1, true>(isMutable), ""},
      // At a full coordinate, the element's own reference.
      {"[2, 3] inner stride 8 at an element, contiguous", {2, 3}, {24, 8}, 0, {1, 2}, reference<1, true>(isMutable),
       ""},
      {"rank 0, contiguous", {}, {}, 0, {}, reference<1, true>(isMutable), ""},
  };
}

TEST(TypedReferencesDeathTest, TemplateArgumentsAreCheckedAgainstTheView) {
  for (const bool isMutable : {false, true})
    for (const ReferenceCase &given : referenceCases(isMutable)) {
      SCOPED_TRACE(std::string(isMutable ? "getMutableRef of " : "getRef of ") + given.name);
      Bytes own;
      const Tensor tensor(given.shape, given.strides, ElementType::f32, given.offset, own.storage);
      if (!given.stop.empty()) {
        EXPECT_KXTL_TRAP(given.take(tensor, given.prefix), given.stop);
      } else {
        given.take(tensor, given.prefix);
      }
    }
}

// A contiguous reference of a packed view reads the elements a strided one
// reads.
TEST(TypedReferences, AContiguousReferenceReadsWhatTheStridedOneReads) {
  Bytes own;
  float *values = reinterpret_cast<float *>(own.bytes.data());
  for (int i = 0; i < 6; ++i)
    values[i] = static_cast<float>(i + 1);
  const Tensor rows({2, 3}, {12, 4}, ElementType::f32, 0, own.storage);
  const auto dense = rows.getRef<float, 2, true>();
  const auto strided = rows.getRef<float, 2, false>();
  for (long i = 0; i < 2; ++i)
    for (long j = 0; j < 3; ++j)
      EXPECT_EQ(&dense[i][j], &strided[i][j]) << i << ", " << j;
}

// Over a packed view, a rank-1 contiguous reference of more dimensions
// reaches every element by its flat index.
TEST(TypedReferences, ARankOneContiguousReferenceOfAPackedViewIndexesItFlat) {
  Bytes own;
  const Tensor packed({2, 3, 2}, {24, 8, 4}, ElementType::f32, 0, own.storage);
  const auto flat = packed.getRef<float, 1, true>();
  const auto strided = packed.getRef<float, 3, false>();
  for (long i = 0; i < 12; ++i)
    EXPECT_EQ(&flat[i], &strided(i / 6, i / 2 % 3, i % 2)) << i;
  // At a prefix, over the trailing dimensions there.
  const long one[1] = {1};
  const auto row = packed.getMutableRef<float, 1, true>(ude::ArrayRef<long>(one, 1));
  for (long i = 0; i < 6; ++i)
    EXPECT_EQ(&row[i], &strided(1, i / 2, i % 2)) << i;
}

} // namespace
} // namespace kxtl
