#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "kxtl/export.h"

// The row sorts of the Sort kernel, written out step by step: the orders are
// not strict weak orders on rows with NaN values, so the standard sorting
// algorithms may not be called with them, and the arrangement such a row
// gets is the one these exact steps give. Records are moved whole, blocks in
// one bulk move. Before(a, b) tells whether a goes before b.
namespace kxtl::native::sort {

// The allocation behind the stable sort's temporary buffer: storage for a
// byte count, or null. The default is nothrow operator new; storage is
// released with operator delete. Replacing it (tests do, to force every
// buffer size) returns the previous one.
using BufferAllocator = void *(*)(std::size_t bytes);
KXTL_EXPORT BufferAllocator setSortBufferAllocator(BufferAllocator allocator);
void *allocateSortBuffer(std::size_t bytes);

// Guarded insertion sort: a record that goes before the range's first moves
// there in one shift; any other moves back while it goes before its
// neighbour, never past the first, which it does not go before.
template <typename R, typename Before>
void insertionSortRecords(R *first, R *last, Before before) {
  if (first == last)
    return;
  for (R *i = first + 1; i != last; ++i) {
    const R record = *i;
    if (before(record, *first)) {
      std::copy_backward(first, i, i + 1);
      *first = record;
      continue;
    }
    R *hole = i;
    while (before(record, *(hole - 1))) {
      *hole = *(hole - 1);
      --hole;
    }
    *hole = record;
  }
}

// After the partition loop: the first 16 records by the guarded insertion
// sort, each later one moved back while it goes before its neighbour. A NaN
// row can break the loop's promise that the row's first record is among the
// first 16, so the moves stop at the row's first place at the latest.
template <typename R, typename Before>
void finalInsertionPass(R *first, R *last, Before before) {
  constexpr std::ptrdiff_t threshold = 16;
  if (last - first <= threshold) {
    insertionSortRecords(first, last, before);
    return;
  }
  insertionSortRecords(first, first + threshold, before);
  for (R *i = first + threshold; i != last; ++i) {
    const R record = *i;
    R *hole = i;
    while (hole != first && before(record, *(hole - 1))) {
      *hole = *(hole - 1);
      --hole;
    }
    *hole = record;
  }
}

// Heap of the records [first, first + length), rooted at first: the hole at
// `hole` sinks along the child that comes later (the right one on a tie),
// then record rises from it, no higher than `hole`.
template <typename R, typename Before>
void adjustHeap(R *first, std::ptrdiff_t hole, std::ptrdiff_t length, R record, Before before) {
  const std::ptrdiff_t top = hole;
  std::ptrdiff_t child = hole;
  while (child < (length - 1) / 2) {
    child = 2 * (child + 1);
    if (before(first[child], first[child - 1]))
      --child;
    first[hole] = first[child];
    hole = child;
  }
  if ((length & 1) == 0 && child == (length - 2) / 2) {
    child = 2 * (child + 1);
    first[hole] = first[child - 1];
    hole = child - 1;
  }
  std::ptrdiff_t parent = (hole - 1) / 2;
  while (hole > top && before(first[parent], record)) {
    first[hole] = first[parent];
    hole = parent;
    parent = (hole - 1) / 2;
  }
  first[hole] = record;
}

template <typename R, typename Before>
void heapSortRecords(R *first, R *last, Before before) {
  const std::ptrdiff_t length = last - first;
  if (length < 2)
    return;
  for (std::ptrdiff_t parent = (length - 2) / 2;; --parent) {
    adjustHeap(first, parent, length, first[parent], before);
    if (parent == 0)
      break;
  }
  for (std::ptrdiff_t k = length - 1; k > 0; --k) {
    const R record = first[k];
    first[k] = first[0];
    adjustHeap(first, std::ptrdiff_t{0}, k, record, before);
  }
}

// The median of a, b and c under the order swapped into result.
template <typename R, typename Before>
void moveMedianToFirst(R *result, R *a, R *b, R *c, Before before) {
  if (before(*a, *b)) {
    if (before(*b, *c))
      std::swap(*result, *b);
    else if (before(*a, *c))
      std::swap(*result, *c);
    else
      std::swap(*result, *a);
  } else if (before(*a, *c)) {
    std::swap(*result, *a);
  } else if (before(*b, *c)) {
    std::swap(*result, *c);
  } else {
    std::swap(*result, *b);
  }
}

// Partition of [first + 1, last) around the pivot at first; returns the cut.
// With NaN values the median may not stop a scan, so both scans stay inside
// the range; a row that never reaches a bound is partitioned as before.
template <typename R, typename Before>
R *partitionAroundFirst(R *first, R *last, Before before) {
  const R *pivot = first;
  R *left = first + 1;
  R *right = last;
  while (true) {
    while (left != last && before(*left, *pivot))
      ++left;
    --right;
    while (right != first && before(*pivot, *right))
      --right;
    if (!(left < right))
      return left;
    std::swap(*left, *right);
    ++left;
  }
}

template <typename R, typename Before>
void introsortLoop(R *first, R *last, std::int64_t depthLimit, Before before) {
  constexpr std::ptrdiff_t threshold = 16;
  while (last - first > threshold) {
    if (depthLimit == 0) {
      heapSortRecords(first, last, before);
      return;
    }
    --depthLimit;
    R *middle = first + (last - first) / 2;
    moveMedianToFirst(first, first + 1, middle, last - 1, before);
    R *cut = partitionAroundFirst(first, last, before);
    introsortLoop(cut, last, depthLimit, before);
    last = cut;
  }
}

// The unstable row sort: the partition loop with a depth limit of
// 2 * floor(log2 n), then the final insertion pass.
template <typename R, typename Before>
void unstableRowSort(R *first, R *last, Before before) {
  const std::int64_t n = last - first;
  if (n == 0)
    return;
  std::int64_t log2 = 0;
  while ((n >> (log2 + 1)) != 0)
    ++log2;
  introsortLoop(first, last, 2 * log2, before);
  finalInsertionPass(first, last, before);
}

// The first position whose record does not go before value, and the first
// whose record value goes before, by halving.
template <typename R, typename Before>
R *lowerBound(R *first, R *last, const R &value, Before before) {
  std::ptrdiff_t count = last - first;
  while (count > 0) {
    const std::ptrdiff_t half = count / 2;
    R *probe = first + half;
    if (before(*probe, value)) {
      first = probe + 1;
      count = count - half - 1;
    } else {
      count = half;
    }
  }
  return first;
}

template <typename R, typename Before>
R *upperBound(R *first, R *last, const R &value, Before before) {
  std::ptrdiff_t count = last - first;
  while (count > 0) {
    const std::ptrdiff_t half = count / 2;
    R *probe = first + half;
    if (before(value, *probe)) {
      count = half;
    } else {
      first = probe + 1;
      count = count - half - 1;
    }
  }
  return first;
}

// [middle, last) then [first, middle), in place; returns where first's record
// now stands.
template <typename R>
R *rotateRecords(R *first, R *middle, R *last) {
  return std::rotate(first, middle, last);
}

// The two cuts of a merge that cannot take either run whole: a's middle
// record and its lower bound in b when a is longer, else b's middle record
// and its upper bound in a.
template <typename R, typename Before>
void mergeCuts(R *first, R *middle, R *last, std::ptrdiff_t lengthA, std::ptrdiff_t lengthB, Before before,
               R *&firstCut, R *&secondCut, std::ptrdiff_t &cutA, std::ptrdiff_t &cutB) {
  if (lengthA > lengthB) {
    cutA = lengthA / 2;
    firstCut = first + cutA;
    secondCut = lowerBound(middle, last, *firstCut, before);
    cutB = secondCut - middle;
  } else {
    cutB = lengthB / 2;
    secondCut = middle + cutB;
    firstCut = upperBound(first, middle, *secondCut, before);
    cutA = firstCut - first;
  }
}

template <typename R, typename Before>
void mergeWithoutBuffer(R *first, R *middle, R *last, std::ptrdiff_t lengthA, std::ptrdiff_t lengthB,
                        Before before) {
  while (lengthA != 0 && lengthB != 0) {
    if (lengthA + lengthB == 2) {
      if (before(*middle, *first))
        std::swap(*first, *middle);
      return;
    }
    R *firstCut = nullptr;
    R *secondCut = nullptr;
    std::ptrdiff_t cutA = 0;
    std::ptrdiff_t cutB = 0;
    mergeCuts(first, middle, last, lengthA, lengthB, before, firstCut, secondCut, cutA, cutB);
    R *newMiddle = rotateRecords(firstCut, middle, secondCut);
    mergeWithoutBuffer(first, firstCut, newMiddle, cutA, cutB, before);
    first = newMiddle;
    middle = secondCut;
    lengthA -= cutA;
    lengthB -= cutB;
  }
}

// The stable sort without storage: halves of fewer than 15 records by the
// guarded insertion sort, joined by merges without a buffer.
template <typename R, typename Before>
void inplaceStableSort(R *first, R *last, Before before) {
  if (last - first < 15) {
    insertionSortRecords(first, last, before);
    return;
  }
  R *middle = first + (last - first) / 2;
  inplaceStableSort(first, middle, before);
  inplaceStableSort(middle, last, before);
  mergeWithoutBuffer(first, middle, last, middle - first, last - middle, before);
}

// Merges the blocks [a, aEnd) and [b, bEnd) into out; of two records neither
// of which goes before the other, a's comes first. Returns the end written.
template <typename R, typename Before>
R *moveMerge(const R *a, const R *aEnd, const R *b, const R *bEnd, R *out, Before before) {
  while (a != aEnd && b != bEnd) {
    if (before(*b, *a))
      *out++ = *b++;
    else
      *out++ = *a++;
  }
  out = std::copy(a, aEnd, out);
  return std::copy(b, bEnd, out);
}

// Blocks of `step` records of source merged pairwise into destination; a
// lone last block is copied.
template <typename R, typename Before>
void mergePass(const R *first, const R *last, R *destination, std::ptrdiff_t step, Before before) {
  const std::ptrdiff_t twoSteps = 2 * step;
  while (last - first >= twoSteps) {
    destination = moveMerge(first, first + step, first + step, first + twoSteps, destination, before);
    first += twoSteps;
  }
  step = std::min(static_cast<std::ptrdiff_t>(last - first), step);
  moveMerge(first, first + step, first + step, last, destination, before);
}

// Chunks of 7 by the insertion sort, then merge passes that alternate between
// the run and the buffer (room for the whole run), ending in the run.
template <typename R, typename Before>
void mergeSortWithBuffer(R *first, R *last, R *buffer, Before before) {
  constexpr std::ptrdiff_t chunk = 7;
  const std::ptrdiff_t length = last - first;
  R *chunkFirst = first;
  while (last - chunkFirst >= chunk) {
    insertionSortRecords(chunkFirst, chunkFirst + chunk, before);
    chunkFirst += chunk;
  }
  insertionSortRecords(chunkFirst, last, before);
  for (std::ptrdiff_t step = chunk; step < length;) {
    mergePass(first, last, buffer, step, before);
    step *= 2;
    mergePass(buffer, buffer + length, first, step, before);
    step *= 2;
  }
}

template <typename R>
R *bufferedRotation(R *first, R *middle, R *last, std::ptrdiff_t lengthA, std::ptrdiff_t lengthB, R *buffer,
                    std::ptrdiff_t bufferSize) {
  if (lengthA > lengthB && lengthB <= bufferSize) {
    if (lengthB == 0)
      return first;
    R *bufferEnd = std::copy(middle, last, buffer);
    std::copy_backward(first, middle, last);
    return std::copy(buffer, bufferEnd, first);
  }
  if (lengthA <= bufferSize) {
    if (lengthA == 0)
      return last;
    R *bufferEnd = std::copy(first, middle, buffer);
    std::copy(middle, last, first);
    return std::copy_backward(buffer, bufferEnd, last);
  }
  return rotateRecords(first, middle, last);
}

// Merges [first, middle) and [middle, last) in place through a buffer of
// bufferSize records: forward or backward when a run fits, else by cuts.
template <typename R, typename Before>
void adaptiveMerge(R *first, R *middle, R *last, std::ptrdiff_t lengthA, std::ptrdiff_t lengthB, R *buffer,
                   std::ptrdiff_t bufferSize, Before before) {
  if (lengthA <= lengthB && lengthA <= bufferSize) {
    R *bufferEnd = std::copy(first, middle, buffer);
    R *in = buffer;
    R *out = first;
    while (in != bufferEnd && middle != last) {
      if (before(*middle, *in))
        *out++ = *middle++;
      else
        *out++ = *in++;
    }
    std::copy(in, bufferEnd, out);
    return;
  }
  if (lengthB <= bufferSize) {
    R *bufferEnd = std::copy(middle, last, buffer);
    if (first == middle) {
      std::copy_backward(buffer, bufferEnd, last);
      return;
    }
    if (buffer == bufferEnd)
      return;
    R *a = middle - 1;
    R *b = bufferEnd - 1;
    R *out = last;
    while (true) {
      if (before(*b, *a)) {
        *--out = *a;
        if (a == first) {
          std::copy_backward(buffer, b + 1, out);
          return;
        }
        --a;
      } else {
        *--out = *b;
        if (b == buffer)
          return;
        --b;
      }
    }
  }
  R *firstCut = nullptr;
  R *secondCut = nullptr;
  std::ptrdiff_t cutA = 0;
  std::ptrdiff_t cutB = 0;
  mergeCuts(first, middle, last, lengthA, lengthB, before, firstCut, secondCut, cutA, cutB);
  R *newMiddle = bufferedRotation(firstCut, middle, secondCut, lengthA - cutA, cutB, buffer, bufferSize);
  adaptiveMerge(first, firstCut, newMiddle, cutA, cutB, buffer, bufferSize, before);
  adaptiveMerge(newMiddle, secondCut, last, lengthA - cutA, lengthB - cutB, buffer, bufferSize, before);
}

template <typename R, typename Before>
void adaptiveStableSort(R *first, R *last, R *buffer, std::ptrdiff_t bufferSize, Before before) {
  const std::ptrdiff_t length = (last - first + 1) / 2;
  R *middle = first + length;
  if (length > bufferSize) {
    adaptiveStableSort(first, middle, buffer, bufferSize, before);
    adaptiveStableSort(middle, last, buffer, bufferSize, before);
  } else {
    mergeSortWithBuffer(first, middle, buffer, before);
    mergeSortWithBuffer(middle, last, buffer, before);
  }
  adaptiveMerge(first, middle, last, middle - first, last - middle, buffer, bufferSize, before);
}

// The stable row sort: a buffer of half the row (rounded up) is asked for,
// the request halving (rounded up) after each failure; with none at all the
// row is sorted in place.
template <typename R, typename Before>
void stableRowSort(R *first, R *last, Before before) {
  if (first == last)
    return;
  std::ptrdiff_t count = (last - first + 1) / 2;
  count = std::min(count, std::numeric_limits<std::ptrdiff_t>::max() / static_cast<std::ptrdiff_t>(sizeof(R)));
  R *buffer = nullptr;
  while (count > 0) {
    buffer = static_cast<R *>(allocateSortBuffer(static_cast<std::size_t>(count) * sizeof(R)));
    if (buffer != nullptr)
      break;
    count = count == 1 ? 0 : (count + 1) / 2;
  }
  if (buffer == nullptr) {
    inplaceStableSort(first, last, before);
    return;
  }
  adaptiveStableSort(first, last, buffer, count, before);
  ::operator delete(buffer);
}

} // namespace kxtl::native::sort
