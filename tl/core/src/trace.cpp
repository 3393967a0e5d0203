/*
 * Formats dimension and coordinate lists as text and tests whether a coordinate given in two parts
 * is the traced one. The formatters join their parts into one list first, so the text does not
 * show where one part ends.
 */
#include "kxtl/trace.h"

#include <sstream>

#include "kxtl/long_array.h"

namespace kxtl {

namespace {
std::string printed(ude::ArrayRef<long> values) {
  std::ostringstream stream;
  printLongArray(stream, values);
  return stream.str();
}
} // namespace

std::string formatDims(ude::ArrayRef<long> dims) { return printed(dims); }

std::string formatCoord(ude::ArrayRef<long> prefix, ude::ArrayRef<long> suffix) {
  return printed(concatLongs3(prefix, suffix, {}));
}

std::string formatCoordOfIndex(ude::ArrayRef<long> first, ude::ArrayRef<long> second, ude::ArrayRef<long> third) {
  return printed(concatLongs3(first, second, third));
}

std::string formatCoordOfIndexWithPrefix(ude::ArrayRef<long> first, ude::ArrayRef<long> second,
                                         ude::ArrayRef<long> third, ude::ArrayRef<long> fourth) {
  std::vector<long> values = concatLongs3(first, second, third);
  values.insert(values.end(), fourth.begin(), fourth.end());
  return printed(values);
}

// Compares without building the joined list: {1, 2, 3} matches prefix {1} with suffix {2, 3}.
bool matchesTracePoint(ude::ArrayRef<long> tracePoint, ude::ArrayRef<long> prefix, ude::ArrayRef<long> suffix) {
  if (tracePoint.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (tracePoint[i] != prefix[i])
      return false;
  // The first size test keeps this unsigned difference from wrapping, and equality here keeps the
  // suffix loop within tracePoint.
  if (tracePoint.size() - prefix.size() != suffix.size())
    return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (tracePoint[prefix.size() + i] != suffix[i])
      return false;
  return true;
}

} // namespace kxtl
