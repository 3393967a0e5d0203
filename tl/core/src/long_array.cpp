/*
 * Joins three lists of longs into one vector, and prints a list in a shortened form for messages.
 */
#include "kxtl/long_array.h"

namespace kxtl {

std::vector<long> concatLongs3(ude::ArrayRef<long> first, ude::ArrayRef<long> second, ude::ArrayRef<long> third) {
  std::vector<long> values;
  // Reserving the total up front means the three inserts cause no reallocation.
  values.reserve(first.size() + second.size() + third.size());
  values.insert(values.end(), first.begin(), first.end());
  values.insert(values.end(), second.begin(), second.end());
  values.insert(values.end(), third.begin(), third.end());
  return values;
}

std::ostream &printLongArray(std::ostream &stream, ude::ArrayRef<long> values) {
  constexpr std::size_t shown = 10;
  stream << "[";
  std::size_t written = 0;
  for (; written < values.size() && written < shown; ++written) {
    if (written != 0)
      stream << ",";
    stream << values[written];
  }
  // Elements remain only when the list has more than ten, so exactly ten print without the dots.
  if (written < values.size())
    stream << ",...";
  return stream << "]";
}

} // namespace kxtl
