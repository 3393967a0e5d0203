// The element scatters called directly with an input that shares bytes with
// out: the result is the one separate buffers give, and no byte outside
// out's elements changes (indices read again after data was copied into out
// would address memory past it).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kxtl/native/scatter.h"
#include "scatter_test_support.h"

namespace kxtl::native {
namespace {

using namespace test;

using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &, const Tensor &, long)>;

struct NamedKernel {
  const char *name;
  Kernel run;
};

const std::vector<NamedKernel> &kernels() {
  static const std::vector<NamedKernel> all = {
      {"ScatterElement",
       [](Tensor &o, const Tensor &d, const Tensor &i, const Tensor &u, long dim) {
         return ScatterElement(o, d, i, u, dim, "none");
       }},
      {"ScatterElementV2",
       [](Tensor &o, const Tensor &d, const Tensor &i, const Tensor &u, long dim) {
         return ScatterElementV2(o, d, i, u, dim, "add", false);
       }},
      {"ScatterMean",
       [](Tensor &o, const Tensor &d, const Tensor &i, const Tensor &u, long dim) {
         return ScatterMean(o, d, i, u, dim, "mean");
       }},
      {"ScatterMeanV2",
       [](Tensor &o, const Tensor &d, const Tensor &i, const Tensor &u, long dim) {
         return ScatterMeanV2(o, d, i, u, dim, "mean", false);
       }},
  };
  return all;
}

// si32 operands over one 16-element buffer where a case puts them there.
struct SharedCall {
  Tensor buffer;
  Tensor out, data, indices, updates;
  long dim = 0;
  std::vector<long> outPositions; // buffer elements that out views
};

struct SharedCase {
  const char *what;
  std::function<SharedCall()> make;
};

Tensor over(const Tensor &buffer, std::vector<long> shape, std::vector<long> strides, long offset) {
  return Tensor(shape, strides, ET::si32, offset, buffer.storage);
}

std::vector<std::uint64_t> bufferWith(std::vector<std::uint64_t> head) {
  head.resize(16, 77);
  return head;
}

const std::vector<SharedCase> sharedCases = {
    {"indices a second view of out's bytes",
     [] {
       SharedCall c;
       c.buffer = makeBits(ET::si32, {16}, bufferWith({3, 2, 1, 0}));
       c.out = over(c.buffer, {4}, {4}, 0);
       c.indices = over(c.buffer, {4}, {4}, 0);
       c.data = makeBits(ET::si32, {4}, {5, 5, 5, 5});
       c.updates = makeBits(ET::si32, {4}, {10, 20, 30, 40});
       c.outPositions = {0, 1, 2, 3};
       return c;
     }},
    {"indices overlapping out from its second element",
     [] {
       SharedCall c;
       c.buffer = makeBits(ET::si32, {16}, bufferWith({9, 1, 0, 2, 3}));
       c.out = over(c.buffer, {4}, {4}, 0);
       c.indices = over(c.buffer, {4}, {4}, 4);
       c.data = makeBits(ET::si32, {4}, {6, 6, 6, 6});
       c.updates = makeBits(ET::si32, {4}, {10, 20, 30, 40});
       c.outPositions = {0, 1, 2, 3};
       return c;
     }},
    {"updates a second view of out's bytes",
     [] {
       SharedCall c;
       c.buffer = makeBits(ET::si32, {16}, bufferWith({10, 20, 30, 40}));
       c.out = over(c.buffer, {4}, {4}, 0);
       c.updates = over(c.buffer, {4}, {4}, 0);
       c.data = makeBits(ET::si32, {4}, {5, 5, 5, 5});
       c.indices = makeIndices(ET::si32, {4}, {3, 2, 1, 1});
       c.outPositions = {0, 1, 2, 3};
       return c;
     }},
    {"data overlapping rows of out, along the last axis",
     [] {
       SharedCall c;
       c.buffer = makeBits(ET::si32, {16}, bufferWith({1, 2, 3, 4, 5, 6, 7, 8}));
       c.out = over(c.buffer, {2, 2}, {16, 4}, 0);
       c.data = over(c.buffer, {2, 2}, {16, 4}, 4);
       c.indices = makeIndices(ET::si32, {2, 1}, {1, 0});
       c.updates = makeBits(ET::si32, {2, 1}, {10, 20});
       c.dim = 1;
       c.outPositions = {0, 1, 4, 5};
       return c;
     }},
    {"indices sharing out's bytes along a moved axis",
     [] {
       SharedCall c;
       c.buffer = makeBits(ET::si32, {16}, bufferWith({1, 0, 0, 1}));
       c.out = over(c.buffer, {2, 2}, {8, 4}, 0);
       c.indices = over(c.buffer, {2, 2}, {8, 4}, 0);
       c.data = makeBits(ET::si32, {2, 2}, {7, 7, 7, 7});
       c.updates = makeBits(ET::si32, {2, 2}, {10, 20, 30, 40});
       c.outPositions = {0, 1, 2, 3};
       return c;
     }},
};

// The same call on fresh buffers holding the operands' values.
std::vector<std::uint64_t> separateResult(const NamedKernel &kernel, const SharedCall &c) {
  const std::vector<long> shape(c.out.getShape().begin(), c.out.getShape().end());
  const std::vector<long> indexShape(c.indices.getShape().begin(), c.indices.getShape().end());
  Tensor out = allocateContiguousTensor(shape, ET::si32);
  const LogicalResult result = kernel.run(out, makeBits(ET::si32, shape, readBits(c.data)),
                                          makeBits(ET::si32, indexShape, readBits(c.indices)),
                                          makeBits(ET::si32, indexShape, readBits(c.updates)), c.dim);
  EXPECT_TRUE(result.succeeded) << result.message;
  return readBits(out);
}

TEST(ElementScatterSharedStorage, ResultOfSeparateBuffersAndNothingWrittenOutsideOut) {
  for (const NamedKernel &kernel : kernels()) {
    for (const SharedCase &sharedCase : sharedCases) {
      SCOPED_TRACE(std::string(kernel.name) + ", " + sharedCase.what);
      SharedCall c = sharedCase.make();
      const std::vector<std::uint64_t> expected = separateResult(kernel, c);
      const std::vector<std::uint64_t> before = readBits(c.buffer);
      const LogicalResult result = kernel.run(c.out, c.data, c.indices, c.updates, c.dim);
      ASSERT_TRUE(result.succeeded) << result.message;
      EXPECT_EQ(readBits(c.out), expected);
      const std::vector<std::uint64_t> after = readBits(c.buffer);
      for (long i = 0; i < 16; ++i) {
        if (std::find(c.outPositions.begin(), c.outPositions.end(), i) == c.outPositions.end()) {
          EXPECT_EQ(after[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]) << "buffer element " << i;
        }
      }
    }
  }
}

} // namespace
} // namespace kxtl::native
