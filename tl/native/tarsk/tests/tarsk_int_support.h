#pragma once
// Fixtures of the integer Tarsk and lookup-table tests: code tensors, a
// small unit of range records and tables, and captured trace lines.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/tests/integer_tensors.h"
#include "default_logger_capture.h"
#include "kxtl/native/tarsk_flt.h"

namespace kxtl::native::test {

using kxtl::test::DefaultLoggerCapture;

// The captured messages, one per line, without the level.
inline std::vector<std::string> capturedLines(const DefaultLoggerCapture &capture) {
  std::vector<std::string> lines;
  std::istringstream stream(capture.text());
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line.substr(line.find('|') + 1));
  return lines;
}

inline Tensor si16Tensor(std::vector<long> shape, const std::vector<long> &values) {
  return integerTensor(std::move(shape), ElementType::si16, values);
}

// The ranges operand: one row of five si16 values per record.
inline Tensor rangesOf(const std::vector<TarskRange> &records) {
  std::vector<long> values;
  for (const TarskRange &r : records)
    values.insert(values.end(), {r.b, r.k, r.s2, r.s1, r.max});
  return si16Tensor({static_cast<long>(records.size()), 5}, values);
}

// count tables of 64 entries, table t's entry i being 100 * i + t.
inline Tensor hundredsTables(long count) {
  std::vector<long> values;
  for (long t = 0; t < count; ++t)
    for (long i = 0; i < 64; ++i)
      values.push_back(100 * i + t);
  return si16Tensor({count, 64}, values);
}

// The unit most tests share: the identity up to -1, table 0 indexed by
// 256 * x up to 63 (so x gives entry x, 100 * x), and (16 + 2x) >> 1 =
// 8 + x above.
inline Tensor sharedRanges() { return rangesOf({{0, 1, 0, 0, -1}, {0, 256, 0, 0, 63}, {1, 2, 1, 4, 0}}); }
inline Tensor sharedEntries() { return hundredsTables(1); }

// The shared unit's value of x before saturation and symmetry.
inline long sharedUnitValue(long x) {
  if (x <= -1)
    return x;
  if (x <= 63)
    return 100 * x;
  return 8 + x;
}

} // namespace kxtl::native::test
