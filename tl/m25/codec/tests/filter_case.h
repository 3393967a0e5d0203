#pragma once

// A filter-score case of the numpy fixtures (both generations' records),
// and the tensors it describes.

#include <cstdint>
#include <vector>

#include "codec_test_support.h"

namespace codectest {

struct FilterCase {
  int finBits, foutBits;
  std::vector<long> finShape, fin, score, offsets;
  long threshold;
  bool compareFirst;
  long kept, recordBytes;
  std::vector<long> records;
};

inline Tensor featuresOf(const FilterCase &c) {
  const std::vector<int> values(c.fin.begin(), c.fin.end());
  return c.finBits == 8 ? m25test::si8(c.finShape, values) : m25test::si16(c.finShape, values);
}

inline Tensor scoresOf(const FilterCase &c) {
  return m25test::si16({static_cast<long>(c.score.size())}, std::vector<int>(c.score.begin(), c.score.end()));
}

// rows records of recordBytes each, at the width of foutBits, zeroed.
inline Tensor recordRows(int foutBits, long rows, long recordBytes) {
  return foutBits == 8 ? m25test::si8({rows, recordBytes}, {}) : m25test::si16({rows, recordBytes / 2}, {});
}

inline std::vector<long> recordBytesOf(const Tensor &fout) {
  const std::vector<std::uint8_t> bytes = bytesOf(fout);
  return std::vector<long>(bytes.begin(), bytes.end());
}

} // namespace codectest
