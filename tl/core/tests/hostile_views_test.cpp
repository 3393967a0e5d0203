#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kxtl/block_layout.h"
#include "tensor_test_support.h"

// Tensor records a caller may hand the members that take tensors: ranks past
// the fixed arrays, views that reach past their Storage's bytes, Storages
// without a buffer. Each member stops with a trap or answers soundly before
// it touches an element.
namespace kxtl {
namespace {

// Exactly 16 bytes on the heap, so that a read or write past them is caught.
struct Bytes {
  std::vector<char> bytes = std::vector<char>(16, 1);
  std::shared_ptr<Storage> storage =
      std::make_shared<Storage>(bytes.data(), bytes.size(), hostDevice, 0, true, false);
};

struct Hostile {
  const char *name;
  std::int64_t rank;
  std::vector<long> shape, strides;
  std::int64_t offset;
  bool nullBuffer = false;
  // Whether the record's view holds data that lies past its bytes (the
  // others have a rank past the arrays or hold no data).
  bool pastItsBytes = false;
  bool rankOutOfRange = false;
};

const Hostile kHostile[] = {
    {"rank -1", -1, {4}, {4}, 0, false, false, true},
    {"rank 12", 12, {1}, {4}, 0, false, false, true},
    {"rank 2^31", std::int64_t{1} << 31, {4}, {4}, 0, false, false, true},
    {"an extent past its bytes", 1, {5}, {4}, 0, false, true},
    {"a stride of 2^62", 1, {2}, {long{1} << 62}, 0, false, true},
    {"the first element past the end", 1, {1}, {4}, 16, false, true},
    {"the first element before the start", 1, {2}, {4}, -4, false, true},
    {"a null buffer beside elements", 1, {4}, {4}, 0, true},
    {"a negative extent", 1, {-1}, {4}, 0},
};

// An f32 record over the bytes, its fields set as given.
Tensor record(const Hostile &hostile, const Bytes &bytes) {
  Tensor tensor;
  tensor.rank = hostile.rank;
  for (std::size_t i = 0; i < hostile.shape.size(); ++i) {
    tensor.shape[i] = hostile.shape[i];
    tensor.strides[i] = hostile.strides[i];
  }
  tensor.type = ElementType::f32;
  tensor.offset = hostile.offset;
  tensor.storage = hostile.nullBuffer ? std::make_shared<Storage>(nullptr, 16, hostDevice, 0, true, false)
                                      : bytes.storage;
  return tensor;
}

// Four f32 elements over 16 bytes of its own.
Tensor wellFormed(const Bytes &bytes) { return Tensor({4}, {4}, ElementType::f32, 0, bytes.storage); }

TEST(HostileViewsDeathTest, FillStopsBeforeAnyElementIsTouched) {
  for (const Hostile &hostile : kHostile) {
    SCOPED_TRACE(hostile.name);
    const char *const stop = hostile.rankOutOfRange ? "rank out of range when filling tensor"
                             : hostile.pastItsBytes ? "view does not fit its storage when filling tensor"
                                                    : nullptr;
    // As the source of a well-formed tensor of the same extents.
    {
      Bytes own;
      Bytes other;
      Tensor dst = wellFormed(other);
      dst.shape[0] = hostile.shape[0] > 0 && hostile.shape[0] <= 4 ? hostile.shape[0] : 4;
      const Tensor src = record(hostile, own);
      if (stop != nullptr) {
        EXPECT_KXTL_TRAP(dst.fill(src, {}, {}), stop);
      } else {
        // No data: nothing is copied.
        dst.fill(src, {}, {});
        EXPECT_EQ(other.bytes, std::vector<char>(16, 1));
      }
    }
    // As the tensor filled from a well-formed one.
    {
      Bytes own;
      Bytes other;
      Tensor dst = record(hostile, own);
      Tensor src = wellFormed(other);
      src.shape[0] = hostile.shape[0] > 0 && hostile.shape[0] <= 4 ? hostile.shape[0] : 1;
      EXPECT_KXTL_TRAP(dst.fill(src, {}, {}),
                       stop != nullptr ? stop : "end position out of bound when filling tensor");
    }
  }
}

TEST(HostileViews, EqualAnswersWithoutReadingPastTheBytes) {
  for (const Hostile &hostile : kHostile) {
    SCOPED_TRACE(hostile.name);
    Bytes own, same;
    // The record and its copy over other bytes of the same values.
    const Tensor tensor = record(hostile, own), copy = record(hostile, same);
    const bool holdsNoData = !hostile.rankOutOfRange && !hostile.pastItsBytes;
    // Two records without data are equal; a record past its rank or its
    // bytes equals nothing, not even itself.
    EXPECT_EQ(Tensor::equal(tensor, copy), holdsNoData);
    EXPECT_EQ(Tensor::equal(copy, tensor), holdsNoData);
    EXPECT_EQ(Tensor::equal(tensor, tensor), holdsNoData);
  }
}

// Both compare addresses alone: a view past its bytes is compared by the
// addresses it reaches, a record past its rank or without data shares none.
TEST(HostileViews, ByteSharingAnswersWithoutReadingPastTheBytes) {
  for (const Hostile &hostile : kHostile) {
    SCOPED_TRACE(hostile.name);
    Bytes own;
    Bytes other;
    const Tensor tensor = record(hostile, own);
    const Tensor apart = wellFormed(other);
    // A range of 2^62 bytes may take in the other buffer; its elements do not.
    if (!hostile.pastItsBytes) {
      EXPECT_FALSE(tensor.mayShareBytes(apart));
    }
    EXPECT_FALSE(apart.sharesBytes(tensor));
    const Tensor firstElement({1}, {4}, ElementType::f32, 0, own.storage);
    const bool reachesByteZero = hostile.pastItsBytes && hostile.offset <= 0;
    EXPECT_EQ(tensor.mayShareBytes(firstElement), reachesByteZero);
    EXPECT_EQ(tensor.sharesBytes(firstElement), reachesByteZero);
    EXPECT_EQ(firstElement.sharesBytes(tensor), reachesByteZero);
  }
}

TEST(HostileViewsDeathTest, BlockConversionsStopBeforeAnyElementIsRead) {
  for (const Hostile &hostile : kHostile) {
    SCOPED_TRACE(hostile.name);
    Bytes own;
    Tensor tensor = record(hostile, own);
    const std::string stop = hostile.rankOutOfRange
                                 ? "layout conversion of a tensor of rank " + std::to_string(hostile.rank)
                             : hostile.pastItsBytes ? "layout conversion of a view that does not fit its storage"
                                                    : "";
    // Four-byte blocks of the innermost dimension, native opaque8.
    const Block block({{-1, 4}});
    if (!stop.empty()) {
      EXPECT_KXTL_TRAP(block.toNative(tensor), stop);
      tensor.type = ElementType::opaque8;
      tensor.shape[0] *= hostile.rankOutOfRange ? 1 : 4;
      tensor.strides[0] = hostile.strides[0] == 4 ? 1 : tensor.strides[0];
      EXPECT_KXTL_TRAP(block.fromNative(tensor), stop);
    } else {
      EXPECT_KXTL_TRAP(block.toNative(tensor), "layout conversion of a tensor without data");
    }
  }
}

} // namespace
} // namespace kxtl
