#pragma once

#include <algorithm>
#include <utility>

namespace kxtl {

// Inclusive run of window offsets.
struct OffsetRun {
  long first = 0, last = -1;
  bool empty() const { return first > last; }
  bool holds(long p) const { return p >= first && p <= last; }
};

// The offsets p in [-r, r] with 0 <= centre + p < extent, computed wide so
// that a host's extreme window or centre cannot overflow.
inline OffsetRun insideRun(long centre, long r, long extent) {
  const __int128 first = std::max<__int128>(-static_cast<__int128>(r), -static_cast<__int128>(centre));
  const __int128 last = std::min<__int128>(r, static_cast<__int128>(extent) - 1 - centre);
  if (first > last)
    return {};
  return {static_cast<long>(first), static_cast<long>(last)};
}

// Every offset of the union of two runs, in increasing order: the taps of a
// window where either of two maps is read, so that a window far wider than
// the maps costs what the maps hold.
template <typename Visit>
void forEachInUnion(OffsetRun a, OffsetRun b, Visit &&visit) {
  if (a.empty())
    std::swap(a, b);
  if (a.empty())
    return;
  if (!b.empty() && b.first < a.first)
    std::swap(a, b);
  for (long p = a.first; p <= a.last; ++p)
    visit(p);
  if (b.empty() || b.last <= a.last)
    return;
  for (long p = std::max(b.first, a.last + 1); p <= b.last; ++p)
    visit(p);
}

} // namespace kxtl
