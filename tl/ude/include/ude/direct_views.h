#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ude/value.h"

// Views a direct caller may give that no record's conversion lets through:
// the hostile-call sweep makes one converted tensor's view such a view, so
// that the exported function itself is reached with it and must refuse it.
namespace ude::detail {

enum class UnfitView {
  none,
  // Extents that reach past the Storage's last byte.
  extentsPastBytes,
  // A stride of 2^62 between two elements.
  hugeStride,
  // The first element past the Storage's end.
  offsetPastEnd,
  // Ranks no tensor has: -1, 12 and 2^31.
  rankMinusOne,
  rankTwelve,
  rankHuge,
  // Views a host's descriptor can give too, so that the record's answer is
  // the direct caller's: its elements over no Storage, over a Storage
  // without data of 0 bytes and over a null buffer of its byte count, and
  // a first or a last extent of -1. These are given in every separation,
  // the record's own included.
  noStorage,
  storageWithoutData,
  nullBuffer,
  negativeExtent,
  negativeLastExtent,
};

// Whether the view is one of a rank no tensor has.
constexpr bool malformedRank(UnfitView view) {
  return view == UnfitView::rankMinusOne || view == UnfitView::rankTwelve || view == UnfitView::rankHuge;
}

// Whether the view is one a record's invoke is given too.
constexpr bool givenToRecords(UnfitView view) {
  return view == UnfitView::noStorage || view == UnfitView::storageWithoutData || view == UnfitView::nullBuffer ||
         view == UnfitView::negativeExtent || view == UnfitView::negativeLastExtent;
}

// From the next conversion on, while the invoke separates nothing
// (InvokeSeparation::none; any separation for givenToRecords), the
// conversion-th tensor with bytes converted
// (inputs before outputs, each tensor of a list) gets the view.
void setUnfitView(UnfitView view, std::size_t conversion) noexcept;

struct UnfitViewGiven {
  // The host's value whose tensor got the view, its position in its list,
  // and its Storage's byte count.
  const Value *value = nullptr;
  std::uint64_t position = 0;
  std::uint64_t bytes = 0;
};
// The tensor that got the view since setUnfitView, if one did; the setting
// is cleared.
std::optional<UnfitViewGiven> takeUnfitView() noexcept;

} // namespace ude::detail
