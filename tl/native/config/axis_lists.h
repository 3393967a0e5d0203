#pragma once
// Attribute rules that a config and its kernel must apply alike, so that a
// host following config then kernel is never refused by one and served by
// the other.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kxtl::native {

// The axis (dim + rank) % rank names, for a positive rank and dim at least
// -rank, without the sum that overflows for a dim near INT64_MAX.
long wrappedAxis(long dim, long rank);

// The axis dim names among rank axes, negative counting from the end, or
// none outside [-rank, rank): Sort's rule, its config's and its kernel's.
std::optional<long> axisInRange(long dim, long rank);

// A slice bound on an axis of extent h: negative counts from the end, and
// the result is clamped to [0, h].
long normaliseSliceBound(long bound, long h);

// The positions SliceScatter writes on its axis: from start towards end, end
// itself excluded, by step (down for a negative step); a step of 0 writes
// start alone. start = end gives none.
long sliceScatterPositions(long start, long end, long step);

// Why permutes is no permutation of rank axes (an entry, negative counting
// from the end, outside the axes: "invalid rank"; an axis named twice:
// "repeated axis <a>"), or nothing when it is one. The length is the
// caller's check.
std::optional<std::string> checkPermutation(const std::vector<long> &permutes, std::int64_t rank);

} // namespace kxtl::native
