// A writer that fails for want of memory leaves its destination as given:
// each allocation of a call that succeeds fails in turn, into destinations
// with gaps (every other float of a buffer twice as long, written through
// copies and Tensor::fill), and where the call then fails (or throws), no
// byte of any destination's buffer has changed. The writers here write
// their destination in parts (rows, slabs, blocks, positions) or write two
// destinations, where an allocation between two parts would leave the
// first part written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "counted_allocations.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/gather.h"
#include "kxtl/native/move.h"
#include "kxtl/native/reduce.h"
#include "kxtl/storage.h"

namespace {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using kxtl::test::allocationsOf;
using kxtl::test::withAllocationFailing;

// Multiplies the extents, so an empty shape counts 1 and a zero extent makes the count 0.
long countOf(const std::vector<long> &shape) {
  long count = 1;
  for (const long extent : shape)
    count *= extent;
  return count;
}

// f32 of shape over every other float of a buffer twice as long, its floats
// first, first + 1, ...
Tensor gapped(const std::vector<long> &shape, float first) {
  std::vector<long> wide = shape;
  // Doubling the last extent leaves a gap behind every float: {2, 3, 4} is allocated as {2, 3, 8},
  // 48 floats of which the view addresses 24. The shape needs at least one extent, as back() of an
  // empty vector is undefined.
  wide.back() *= 2;
  Tensor buffer = kxtl::allocateContiguousTensor(wide, ElementType::f32);
  auto *floats = static_cast<float *>(buffer.storage->data);
  // The gaps are filled too, so a write that strays into one changes a known value.
  for (long i = 0; i < countOf(wide); ++i)
    floats[i] = first + static_cast<float>(i);
  buffer.shape[buffer.rank - 1] = shape.back();
  // Strides count bytes: 8 steps over two 4-byte floats, so a row of extent 4 uses floats 0, 2, 4
  // and 6. The outer strides stay those of the wide buffer.
  buffer.strides[buffer.rank - 1] = 8;
  return buffer;
}

// Packed source values 1, 2, 3, ... in row-major order. The largest source in the table has 48
// elements, so a copied value stays below the 100 at which gapped destinations start and cannot
// equal what it overwrites.
Tensor iota(const std::vector<long> &shape) {
  Tensor tensor = kxtl::allocateContiguousTensor(shape, ElementType::f32);
  auto *floats = static_cast<float *>(tensor.storage->data);
  for (long i = 0; i < countOf(shape); ++i)
    floats[i] = 1.0f + static_cast<float>(i);
  return tensor;
}

Tensor marks(const std::vector<unsigned char> &entries) {
  Tensor mask = kxtl::allocateContiguousTensor({static_cast<long>(entries.size())}, ElementType::bool8);
  std::memcpy(mask.storage->data, entries.data(), entries.size());
  return mask;
}

// Takes each Storage whole rather than the elements of the view, so gaps are compared as well and
// a negative extent in the shape does not matter.
std::string bytesOf(const std::vector<Tensor> &tensors) {
  std::string all;
  for (const Tensor &tensor : tensors)
    all += std::string(static_cast<const char *>(tensor.storage->data), tensor.storage->size);
  return all;
}

struct Writer {
  const char *name;
  // The destinations, made afresh for each call.
  std::function<std::vector<Tensor>()> destinations;
  // Builds its sources inside the call, so their allocations are counted and made to fail along
  // with the writer's own.
  std::function<LogicalResult(std::vector<Tensor> &)> call;
};

// The shape is captured by value because the returned function outlives the argument; each
// invocation fills a new buffer counting from 100.
std::function<std::vector<Tensor>()> oneGapped(std::vector<long> shape) {
  return [shape] { return std::vector<Tensor>{gapped(shape, 100)}; };
}

// Filter's four dynamic outputs, packed (it writes their rows densely),
// each of room for four positions.
std::vector<Tensor> filterOutputs() {
  std::vector<Tensor> outputs{kxtl::allocateContiguousTensor({4}, ElementType::f32),
                              kxtl::allocateContiguousTensor({4}, ElementType::si16),
                              kxtl::allocateContiguousTensor({4, 2}, ElementType::si16),
                              kxtl::allocateContiguousTensor({4, 3}, ElementType::f32)};
  for (Tensor &output : outputs) {
    // Gives every byte a known value, going by the Storage's size and not by the shape, whose
    // first extent turns negative next.
    std::memset(output.storage->data, 0x5a, output.storage->size);
    // A negative first extent marks the output as dynamic, its magnitude being the room: -4 for up
    // to four rows.
    output.shape[0] = -4;
  }
  return outputs;
}

// Each row must succeed when no allocation fails, since the test first runs it that way to count
// allocations; a new row needs destination shapes that fit its sources.
const Writer kWriters[] = {
    {"native::BoolIndex", oneGapped({2, 3, 4}),
     [](std::vector<Tensor> &o) { return kxtl::native::BoolIndex(o[0], iota({2, 3, 4}), marks({1, 1})); }},
    {"native::BoolIndex dynamic", oneGapped({2, 3, 4}),
     [](std::vector<Tensor> &o) {
       // Set within the call, after the bytes were recorded; only the shape changes, which bytesOf
       // does not read.
       o[0].shape[0] = -2;
       return kxtl::native::BoolIndex(o[0], iota({2, 3, 4}), marks({1, 1}));
     }},
    {"native::BoolIndex dynamic, one row marked", oneGapped({3, 3, 4}),
     [](std::vector<Tensor> &o) {
       o[0].shape[0] = -3;
       return kxtl::native::BoolIndex(o[0], iota({3, 3, 4}), marks({0, 1, 1}));
     }},
    {"native::Concat of two", oneGapped({2, 3, 4}),
     [](std::vector<Tensor> &o) { return kxtl::native::Concat(o[0], {iota({1, 3, 4}), iota({1, 3, 4})}, 0); }},
    {"native::Concat of three on the last axis", oneGapped({2, 3, 6}),
     [](std::vector<Tensor> &o) {
       // The last extents 2 + 3 + 1 fill the destination's 6, so each of its 2 x 3 rows takes
       // floats from all three sources.
       return kxtl::native::Concat(o[0], {iota({2, 3, 2}), iota({2, 3, 3}), iota({2, 3, 1})}, 2);
     }},
    {"native::Stack of two", oneGapped({2, 3, 4}),
     [](std::vector<Tensor> &o) { return kxtl::native::Stack(o[0], {iota({3, 4}), iota({3, 4})}, 0); }},
    {"native::Stack of four on the last axis", oneGapped({3, 2, 4}),
     [](std::vector<Tensor> &o) {
       return kxtl::native::Stack(o[0], {iota({3, 2}), iota({3, 2}), iota({3, 2}), iota({3, 2})}, 2);
     }},
    {"native::Tile", oneGapped({2, 3, 4}),
     [](std::vector<Tensor> &o) { return kxtl::native::Tile(o[0], iota({1, 3, 4}), {2, 1, 1}); }},
    {"native::Tile on every axis", oneGapped({2, 3, 4}),
     [](std::vector<Tensor> &o) { return kxtl::native::Tile(o[0], iota({1, 1, 2}), {2, 3, 2}); }},
    {"native::ReduceSum keepDim over the last axis", oneGapped({2, 3, 4, 1}),
     [](std::vector<Tensor> &o) { return kxtl::native::ReduceSum(o[0], iota({2, 3, 4, 2}), {3}, true); }},
    {"native::ReduceSum keepDim over a middle axis", oneGapped({2, 1, 4}),
     [](std::vector<Tensor> &o) { return kxtl::native::ReduceSum(o[0], iota({2, 3, 4}), {1}, true); }},
    {"native::ReduceSum keepDim over two axes", oneGapped({1, 3, 1}),
     [](std::vector<Tensor> &o) { return kxtl::native::ReduceSum(o[0], iota({2, 3, 4}), {2, 0}, true); }},
    {"native::ReduceMax over two axes", oneGapped({3, 4}),
     [](std::vector<Tensor> &o) { return kxtl::native::ReduceMax(o[0], iota({2, 3, 4, 2}), {3, 0}, false); }},
    {"native::Filter", filterOutputs,
     [](std::vector<Tensor> &o) {
       return kxtl::native::Filter(o[0], o[1], o[2], o[3], iota({2, 2, 3}), 0, 3, 0.0);
     }},
    {"native::KvCacheUpdate", [] { return std::vector<Tensor>{gapped({1, 4, 4}, 100), gapped({1, 1, 4}, 500)}; },
     [](std::vector<Tensor> &o) {
       return kxtl::native::KvCacheUpdate(o[0], o[1], iota({1, 4, 4}), iota({1, 1, 4}), -2, 1);
     }},
    {"native::KvCacheUpdate of two heads",
     [] { return std::vector<Tensor>{gapped({2, 4, 4}, 100), gapped({1, 1, 4}, 500)}; },
     [](std::vector<Tensor> &o) {
       return kxtl::native::KvCacheUpdate(o[0], o[1], iota({1, 4, 4}), iota({1, 1, 4}), -2, 2);
     }},
};

TEST(WritersLeftAsGiven, AFailingWriterLeavesEveryDestinationAsGiven) {
  long calls = 0;
  for (const Writer &writer : kWriters) {
    SCOPED_TRACE(writer.name);
    long made = 0;
    {
      // Made outside the counted function, so the destinations' own allocations are not among
      // those that fail later.
      std::vector<Tensor> destinations = writer.destinations();
      made = allocationsOf([&] {
        const LogicalResult result = writer.call(destinations);
        EXPECT_TRUE(result.succeeded) << result.message;
      });
    }
    // Without an allocation the loop below would not run and the writer would pass unchecked.
    EXPECT_GT(made, 0);
    // Failures are numbered from 1 up to and including the count, with fresh destinations each
    // time so that an earlier call's writes cannot hide a change.
    for (long failing = 1; failing <= made; ++failing) {
      std::vector<Tensor> destinations = writer.destinations();
      const std::string given = bytesOf(destinations);
      bool failed = false;
      try {
        // A failure may come back as a failed result or as an exception; both count.
        failed = withAllocationFailing(failing, [&] { return writer.call(destinations); }).failed();
      } catch (const std::bad_alloc &) {
        failed = true;
      } catch (const std::exception &) {
        failed = true;
      }
      ++calls;
      // A call may succeed although one allocation failed; its destinations are then written as
      // they should be and are not compared.
      if (failed) {
        EXPECT_EQ(bytesOf(destinations), given) << "allocation " << failing << " of " << made << " failed";
      }
    }
  }
  std::printf("%ld calls with an allocation failing\n", calls);
}

} // namespace
