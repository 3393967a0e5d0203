// The top-k heap and quicksort shared by spu::TopK and spu::STopK, on the
// orders those kernels give them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "spu/Std.h"

namespace heaptest {
using spu::swap;
#include "heap.inc"
#include "qsort.inc"
} // namespace heaptest

namespace {

using Pair = spu::pair<int, std::int64_t>;
using Pairs = std::vector<std::pair<int, std::int64_t>>;

// Copies into std::pair, whose == and printing EXPECT_EQ can use.
Pairs plain(const std::vector<Pair> &pairs) {
  Pairs out;
  for (const Pair &p : pairs)
    out.emplace_back(p.first, p.second);
  return out;
}

// TopK heap orders, and the STopK greater (ties to the smaller position).
const auto topKLess = [](const Pair &a, const Pair &b) {
  // The element that comes first under the order goes to the root: here the smallest value and,
  // among equals, the latest position.
  return a.first < b.first || (a.first == b.first && a.second > b.second);
};
const auto topKGreater = [](const Pair &a, const Pair &b) {
  return a.first > b.first || (a.first == b.first && a.second > b.second);
};
// Differs from topKGreater only in the tie: the earlier position comes first.
const auto sTopKGreater = [](const Pair &a, const Pair &b) {
  return a.first > b.first || (a.first == b.first && a.second < b.second);
};
const auto sTopKLess = topKLess;

TEST(TopKHeap, BuildHeapOrders) {
  const std::vector<Pair> start = {{3, 0}, {1, 1}, {3, 2}, {1, 3}};
  std::vector<Pair> q = start;
  heaptest::buildHeap(q.data(), 4, topKLess);
  // The whole array is compared, not just the root. {1, 3} rises above {1, 1} on the tie and then
  // above {3, 0}, which sinks to the last slot.
  EXPECT_EQ(plain(q), (Pairs{{1, 3}, {1, 1}, {3, 2}, {3, 0}}));
  q = start;
  heaptest::buildHeap(q.data(), 4, topKGreater);
  EXPECT_EQ(plain(q), (Pairs{{3, 2}, {1, 3}, {3, 0}, {1, 1}}));
  q = start;
  heaptest::buildHeap(q.data(), 4, sTopKGreater);
  // The start is already a heap in this order, so nothing moves.
  EXPECT_EQ(plain(q), plain(start));
  for (std::int64_t n : {0, 1}) {
    q = start;
    heaptest::buildHeap(q.data(), n, topKLess);
    EXPECT_EQ(plain(q), plain(start));
  }
  // With a size of 1 the new root has no children to compare with: {9, 9} stays in front although
  // {1, 1} would come before it, and the rest is untouched.
  heaptest::replaceRoot(q.data(), 1, Pair{9, 9}, topKLess);
  EXPECT_EQ(plain(q), (Pairs{{9, 9}, {1, 1}, {3, 2}, {1, 3}}));
}

TEST(TopKHeap, NaNRootStays) {
  using FloatPair = spu::pair<float, std::int32_t>;
  std::vector<FloatPair> q = {{std::numeric_limits<float>::quiet_NaN(), 0}, {1, 1}, {0.5f, 2}};
  heaptest::buildHeap(q.data(), 3, [](const FloatPair &a, const FloatPair &b) {
    return a.first < b.first || (a.first == b.first && a.second > b.second);
  });
  // NaN is neither less than nor equal to a number, so no child comes before it and no swap takes
  // place.
  EXPECT_TRUE(std::isnan(q[0].first));
  EXPECT_EQ(q[1].second, 1);
}

TEST(TopKQuicksort, TieBreaksOfEachCaller) {
  const std::vector<Pair> start = {{3, 0}, {9, 1}, {3, 2}, {9, 3}};
  // Lambdas without captures convert to this pointer type, which lets one table hold different
  // orders.
  struct Case {
    bool (*before)(const Pair &, const Pair &);
    Pairs expected;
  };
  // Descending values, then ascending values, both with ties by rising position; the last has
  // ascending values with the later position first.
  const Case cases[] = {
      {[](const Pair &a, const Pair &b) { return a.first > b.first || (a.first == b.first && a.second < b.second); },
       {{9, 1}, {9, 3}, {3, 0}, {3, 2}}},
      {[](const Pair &a, const Pair &b) { return a.first < b.first || (a.first == b.first && a.second < b.second); },
       {{3, 0}, {3, 2}, {9, 1}, {9, 3}}},
      {[](const Pair &a, const Pair &b) { return sTopKLess(a, b); }, {{3, 2}, {3, 0}, {9, 3}, {9, 1}}},
  };
  for (const Case &c : cases) {
    std::vector<Pair> q = start;
    heaptest::qsort(q.data(), q.data() + q.size(), c.before);
    EXPECT_EQ(plain(q), c.expected);
  }
  std::vector<Pair> one = {{5, 5}};
  // Ranges of one element and of none must come back unchanged.
  heaptest::qsort(one.data(), one.data() + 1, cases[0].before);
  heaptest::qsort(one.data(), one.data(), cases[0].before);
  EXPECT_EQ(plain(one), (Pairs{{5, 5}}));
  // An si8 index compares as a signed byte: -1 before 5.
  using BytePair = spu::pair<int, std::int8_t>;
  std::vector<BytePair> bytes = {{1, 5}, {1, -1}};
  heaptest::qsort(bytes.data(), bytes.data() + 2, [](const BytePair &a, const BytePair &b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
  });
  // Read as an unsigned byte, -1 would be 255 and sort after 5.
  EXPECT_EQ(bytes[0].second, -1);
}

} // namespace
