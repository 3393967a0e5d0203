#pragma once
// Coordinate lists and their text for the kernels' trace lines, and the
// tests of a coordinate built from pieces against the trace point.

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "kxtl/native/long_array.h"
#include "ude/array_ref.h"

namespace kxtl::native {

// a followed by b.
std::vector<long> concatLongs(ude::ArrayRef<long> first, ude::ArrayRef<long> second);

// The printLongArray text of a fixed list of values.
template <std::size_t N>
std::string formatCoordArray(const std::array<long, N> &values) {
  std::ostringstream stream;
  printLongArray(stream, ude::ArrayRef<long>(values.data(), values.size()));
  return stream.str();
}

// Whether the trace point is exactly the concatenation of the pieces.
bool matchesTracePoint3(ude::ArrayRef<long> tracePoint, ude::ArrayRef<long> prefix, ude::ArrayRef<long> middle,
                        ude::ArrayRef<long> last);
bool matchesTracePoint4(ude::ArrayRef<long> tracePoint, ude::ArrayRef<long> prefix, ude::ArrayRef<long> first,
                        ude::ArrayRef<long> second, ude::ArrayRef<long> last);

} // namespace kxtl::native
