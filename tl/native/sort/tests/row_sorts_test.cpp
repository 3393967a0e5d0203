// The row sorts on records: the arrangements the steps give to rows with
// NaN values, on the stable path with its full buffer, every smaller buffer
// and none, and on the introspective path; and agreement of all paths with
// the one order on rows without NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sort/row_sorts.h"
#include "sort/sort_record.h"

namespace kxtl::native::sort {
namespace {

using Record = SortRecord<float, int>;

// Buffers of at most this many records can be had while it is set.
std::size_t recordLimit = 0;
void *limitedAllocator(std::size_t bytes) {
  return bytes <= recordLimit * sizeof(Record) ? ::operator new(bytes, std::nothrow) : nullptr;
}

class BufferLimit {
public:
  explicit BufferLimit(std::size_t records) : previous(setSortBufferAllocator(&limitedAllocator)) {
    recordLimit = records;
  }
  ~BufferLimit() { setSortBufferAllocator(previous); }

private:
  BufferAllocator previous;
};

enum class Path { stableFullBuffer, stableNoBuffer, unstable };

std::vector<Record> records(const std::vector<float> &values) {
  std::vector<Record> row;
  for (std::size_t i = 0; i < values.size(); ++i)
    row.push_back({values[i], static_cast<int>(i)});
  return row;
}

template <typename Before>
std::vector<Record> sorted(std::vector<Record> row, Path path, Before before) {
  Record *first = row.data();
  Record *last = first + row.size();
  if (path == Path::unstable) {
    unstableRowSort(first, last, before);
  } else if (path == Path::stableNoBuffer) {
    BufferLimit none(0);
    stableRowSort(first, last, before);
  } else {
    stableRowSort(first, last, before);
  }
  return row;
}

// "v@p" per record, NaN as "nan", -0 as "-0": bit-level enough for the cases.
std::string text(const std::vector<Record> &row) {
  std::string out;
  for (const Record &r : row) {
    if (!out.empty())
      out += ' ';
    if (std::isnan(r.value))
      out += "nan";
    else if (r.value == 0 && std::signbit(r.value))
      out += "-0";
    else
      out += std::to_string(static_cast<int>(r.value));
    out += '@' + std::to_string(r.index);
  }
  return out;
}

const float nan = std::nanf("");

TEST(RowSorts, WholeRowCases) {
  struct Case {
    const char *name;
    std::vector<float> values;
    bool descending;
    std::vector<Path> paths;
    const char *expected;
  };
  const std::vector<Path> all = {Path::stableFullBuffer, Path::stableNoBuffer, Path::unstable};
  const std::vector<Case> cases = {
      {"equal values by position", {5, 5, 5}, false, all, "5@0 5@1 5@2"},
      {"descending, equal values by position", {2, 5, 2, 5}, true, all, "5@1 5@3 2@0 2@2"},
      {"zeros keep their signs", {0, -0.0f, 0}, false, all, "0@0 -0@1 0@2"},
      {"NaN, stable with its buffer", {3, 2, nan, 1}, false, {Path::stableFullBuffer}, "2@1 3@0 nan@2 1@3"},
      {"NaN, stable without a buffer and unstable", {3, 2, nan, 1}, false, {Path::stableNoBuffer, Path::unstable},
       "1@3 2@1 3@0 nan@2"},
      {"descending NaN, stable with its buffer", {1, nan, 2}, true, {Path::stableFullBuffer}, "1@0 nan@1 2@2"},
      {"descending NaN, unstable", {1, nan, 2}, true, {Path::unstable}, "2@2 1@0 nan@1"},
      {"NaN before the last, both paths", {7, 6, 5, 4, 3, 2, 1, nan, 0}, false,
       {Path::stableFullBuffer, Path::unstable}, "0@8 1@6 2@5 3@4 4@3 5@2 6@1 7@0 nan@7"},
      {"forward merge", {3, 2, 1, 0, nan, -1, -2, -3}, false, {Path::stableFullBuffer},
       "0@3 1@2 2@1 3@0 nan@4 -3@7 -2@6 -1@5"},
      {"backward merge", {nan, 3, 2, 1, 0, -1, -2, -3, -4}, false, {Path::stableFullBuffer},
       "nan@0 -4@8 -3@7 -2@6 -1@5 0@4 1@3 2@2 3@1"},
      {"descending with two NaN", {1, nan, 2, 0, 5, 4, nan, 3, 2}, true, {Path::stableFullBuffer},
       "5@4 2@2 1@0 nan@1 4@5 nan@6 3@7 2@8 0@3"},
      {"signed zeros among equals", {2, 1, 0, -0.0f, 0, 1, 2, 3}, false, all, "0@2 -0@3 0@4 1@1 1@5 2@0 2@6 3@7"},
      {"descending equal values", {3, 1, 3, 2, 1}, true, all, "3@0 3@2 2@3 1@1 1@4"},
      {"ascending equal values", {3, 1, 3, 2, 1}, false, all, "1@1 1@4 2@3 3@0 3@2"},
  };
  for (const Case &c : cases)
    for (Path path : c.paths) {
      const std::vector<Record> row = records(c.values);
      const std::string got =
          c.descending ? text(sorted(row, path, DescendingBefore{})) : text(sorted(row, path, AscendingBefore{}));
      EXPECT_EQ(got, c.expected) << c.name << ", path " << static_cast<int>(path);
    }
}

TEST(RowSorts, SingleOperations) {
  // The merge sort with a buffer: the 0 in the second chunk, behind the NaN,
  // never passes it.
  std::vector<Record> run = records({7, 6, 5, 4, 3, 2, 1, nan, 0});
  std::vector<Record> buffer(run.size());
  mergeSortWithBuffer(run.data(), run.data() + run.size(), buffer.data(), AscendingBefore{});
  EXPECT_EQ(text(run), "1@6 2@5 3@4 4@3 5@2 6@1 7@0 nan@7 0@8");

  // A NaN in first place stays first.
  std::vector<Record> short_ = records({nan, 1, 0});
  insertionSortRecords(short_.data(), short_.data() + 3, AscendingBefore{});
  EXPECT_EQ(text(short_), "nan@0 0@2 1@1");

  std::vector<Record> rotated = records({1, 2, 3});
  Record *first = rotated.data();
  EXPECT_EQ(rotateRecords(first, first, first + 3), first + 3);
  EXPECT_EQ(rotateRecords(first, first + 3, first + 3), first);
  EXPECT_EQ(text(rotated), "1@0 2@1 3@2");

  // Integer values compare signed.
  std::vector<SortRecord<signed char, int>> small = {{127, 0}, {-128, 1}};
  stableRowSort(small.data(), small.data() + 2, AscendingBefore{});
  EXPECT_EQ(small[0].value, -128);
}

TEST(RowSorts, BufferRequestHalvesUntilOneFits) {
  // A row of 9 asks for 5 records; with room for 2 the request goes 5, 3, 2.
  std::vector<std::size_t> requests;
  static std::vector<std::size_t> *seen = nullptr;
  seen = &requests;
  const BufferAllocator previous = setSortBufferAllocator([](std::size_t bytes) -> void * {
    seen->push_back(bytes / sizeof(Record));
    return bytes <= 2 * sizeof(Record) ? ::operator new(bytes, std::nothrow) : nullptr;
  });
  std::vector<Record> row = records({8, 7, 6, 5, 4, 3, 2, 1, 0});
  stableRowSort(row.data(), row.data() + row.size(), AscendingBefore{});
  setSortBufferAllocator(previous);
  EXPECT_EQ(requests, (std::vector<std::size_t>{5, 3, 2}));
  EXPECT_EQ(text(row), "0@8 1@7 2@6 3@5 4@4 5@3 6@2 7@1 8@0");

  // An empty row asks for nothing.
  requests.clear();
  setSortBufferAllocator([](std::size_t bytes) -> void * {
    seen->push_back(bytes);
    return nullptr;
  });
  stableRowSort(row.data(), row.data(), AscendingBefore{});
  setSortBufferAllocator(previous);
  EXPECT_TRUE(requests.empty());
}

// Rows without NaN: every path and every buffer the halving gives agree with
// the one arrangement of the order.
TEST(RowSorts, AllPathsAgreeWithoutNaN) {
  std::mt19937 random(7);
  for (int n : {0, 1, 2, 7, 8, 14, 15, 16, 17, 29, 30, 64, 100, 257}) {
    std::vector<float> values;
    for (int i = 0; i < n; ++i)
      values.push_back(static_cast<float>(static_cast<int>(random() % 12)) - 6);
    const std::vector<Record> row = records(values);
    for (bool descending : {false, true}) {
      std::vector<Record> expected = row;
      // Positions are distinct, so the order is total: a plain comparison
      // sort gives its one arrangement.
      std::sort(expected.begin(), expected.end(), [&](const Record &a, const Record &b) {
        return descending ? DescendingBefore{}(a, b) : AscendingBefore{}(a, b);
      });
      auto check = [&](std::vector<Record> got, const std::string &how) {
        EXPECT_EQ(text(got), text(expected)) << "n " << n << (descending ? " descending, " : " ascending, ") << how;
      };
      auto run = [&](auto before) {
        check(sorted(row, Path::unstable, before), "unstable");
        check(sorted(row, Path::stableNoBuffer, before), "no buffer");
        for (std::size_t limit = 1; limit <= static_cast<std::size_t>((n + 1) / 2); limit = limit * 2 + 1) {
          BufferLimit buffer(limit);
          check(sorted(row, Path::stableFullBuffer, before), "buffer of " + std::to_string(limit));
        }
        std::vector<Record> inPlace = row;
        inplaceStableSort(inPlace.data(), inPlace.data() + inPlace.size(), before);
        check(inPlace, "in place");
      };
      if (descending)
        run(DescendingBefore{});
      else
        run(AscendingBefore{});
    }
  }
}

TEST(RowSorts, DepthLimitFallsBackToHeapSort) {
  std::mt19937 random(11);
  std::vector<float> values;
  for (int i = 0; i < 40; ++i)
    values.push_back(static_cast<float>(random() % 50));
  std::vector<Record> expected = records(values);
  std::sort(expected.begin(), expected.end(), AscendingBefore{});
  for (std::int64_t limit : {0, 1}) {
    std::vector<Record> row = records(values);
    introsortLoop(row.data(), row.data() + row.size(), limit, AscendingBefore{});
    if (limit == 0) { // the whole range heap-sorted
      EXPECT_EQ(text(row), text(expected));
    }
    finalInsertionPass(row.data(), row.data() + row.size(), AscendingBefore{});
    EXPECT_EQ(text(row), text(expected)) << "limit " << limit;
  }
}

// Rows full of NaN: every path ends inside the row with a permutation of its
// records (the sanitizer build catches a step outside it).
TEST(RowSorts, RowsWithManyNaNStayPermutations) {
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(random() % 90);
    std::vector<float> values;
    for (int i = 0; i < n; ++i)
      values.push_back(random() % 3 == 0 ? nan : static_cast<float>(static_cast<int>(random() % 20)) - 10);
    const std::vector<Record> row = records(values);
    for (Path path : {Path::stableFullBuffer, Path::stableNoBuffer, Path::unstable}) {
      std::vector<Record> got = round % 2 ? sorted(row, path, DescendingBefore{}) : sorted(row, path, AscendingBefore{});
      std::vector<int> seen(static_cast<std::size_t>(n), 0);
      for (const Record &r : got)
        ++seen[static_cast<std::size_t>(r.index)];
      EXPECT_EQ(seen, std::vector<int>(static_cast<std::size_t>(n), 1)) << "round " << round;
    }
  }
}

} // namespace
} // namespace kxtl::native::sort
