/*
 * Tests whether a trace point equals several coordinate pieces laid end to end, comparing them in
 * place through one shared loop so that no joined list is built; a separate helper does join two
 * lists.
 */
#include "common/coord_text.h"

#include <algorithm>

namespace kxtl::native {

std::vector<long> concatLongs(ude::ArrayRef<long> first, ude::ArrayRef<long> second) {
  return concatLongs3(first, second, {});
}

namespace {

// Compares the pieces in order against the trace point from its start.
bool matchesPieces(ude::ArrayRef<long> tracePoint, std::initializer_list<ude::ArrayRef<long>> pieces) {
  std::size_t position = 0;
  for (ude::ArrayRef<long> piece : pieces) {
    // Must come before std::equal, which would read past a shorter trace point; position never
    // exceeds the size, so the unsigned difference cannot wrap.
    if (tracePoint.size() - position < piece.size())
      return false;
    if (!std::equal(piece.begin(), piece.end(), tracePoint.begin() + static_cast<std::ptrdiff_t>(position)))
      return false;
    position += piece.size();
  }
  // A longer trace point fails here: pieces {1}, {2}, {} against {1, 2, 3} end at position 2 of 3.
  return position == tracePoint.size();
}

} // namespace

bool matchesTracePoint3(ude::ArrayRef<long> tracePoint, ude::ArrayRef<long> prefix, ude::ArrayRef<long> middle,
                        ude::ArrayRef<long> last) {
  return matchesPieces(tracePoint, {prefix, middle, last});
}

bool matchesTracePoint4(ude::ArrayRef<long> tracePoint, ude::ArrayRef<long> prefix, ude::ArrayRef<long> first,
                        ude::ArrayRef<long> second, ude::ArrayRef<long> last) {
  return matchesPieces(tracePoint, {prefix, first, second, last});
}

} // namespace kxtl::native
