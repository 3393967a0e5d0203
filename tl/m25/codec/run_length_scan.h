#pragma once

// The run scan both generations' run-length encoders share: (value, count)
// pairs of si8 or si16 data, runs split at the count's cap, and the lines
// of the traced element. Where a pair lands and how its place is written in
// a trace line is the caller's.

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include <spdlog/spdlog.h>

#include "codec_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/trace.h"

namespace kxtl::m25::codec {

// The number of pairs of n values (n at least 1).
template <typename Data>
std::int64_t countRuns(const Data *values, std::int64_t n) {
  using Word = std::make_unsigned_t<Data>;
  std::int64_t pairs = 1;
  Word count = 0;
  Data current = values[0];
  for (std::int64_t i = 0; i < n; ++i) {
    if (values[i] == current && count < std::numeric_limits<Word>::max()) {
      ++count;
      continue;
    }
    ++pairs;
    current = values[i];
    count = 1;
  }
  return pairs;
}

// Writes the pairs of n values (n at least 1) into pairs[2k] (the value's
// bits) and pairs[2k + 1] (the count) and returns their number. The element
// at index traced, when Traced, logs its step; place(k, column) renders
// where column 0 or 1 of pair k lies.
template <typename Data, bool Traced, typename Place>
std::int64_t encodeRuns(const Data *values, std::int64_t n, std::make_unsigned_t<Data> *pairs, std::int64_t traced,
                        const Place &place) {
  using Word = std::make_unsigned_t<Data>;
  auto logStored = [&](std::int64_t k) {
    spdlog::info("emplace new fout! previous fout:");
    spdlog::info(" fout{} = {}", place(k, 0), static_cast<long>(static_cast<Data>(pairs[2 * k])));
    spdlog::info(" fout{} = {}", place(k, 1), static_cast<unsigned long>(pairs[2 * k + 1]));
  };
  Data current = values[0];
  Word count = 0;
  std::int64_t stored = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const Data value = values[i];
    const bool hit = Traced && i == traced;
    if (hit)
      spdlog::info("val = fin{} // {}", formatDims({static_cast<long>(i)}), static_cast<long>(value));
    if (value == current && count < std::numeric_limits<Word>::max()) {
      ++count;
      if (hit) {
        spdlog::info("append to:");
        spdlog::info(" fout{} = {}", place(stored, 0), static_cast<long>(current));
        spdlog::info(" fout{}++ // {}", place(stored, 1), static_cast<unsigned long>(count));
      }
      continue;
    }
    pairs[2 * stored] = static_cast<Word>(current);
    pairs[2 * stored + 1] = count;
    if (hit)
      logStored(stored);
    ++stored;
    current = value;
    count = 1;
  }
  pairs[2 * stored] = static_cast<Word>(current);
  pairs[2 * stored + 1] = count;
  if (Traced && traced == n - 1)
    logStored(stored);
  return stored + 1;
}

// Writes the values of count pairs (value bits, count) from pairs into fout
// from element 0. The counts are the stream's: pairs that expand past
// fout's end are refused before anything is written.
template <typename Data>
LogicalResult expandPairs(const std::make_unsigned_t<Data> *pairs, std::int64_t count, Tensor &fout) {
  using Word = std::make_unsigned_t<Data>;
  const std::int64_t room = elementsOf(fout).value_or(0);
  std::int64_t total = 0;
  for (std::int64_t k = 0; k < count; ++k)
    total += pairs[2 * k + 1];
  if (total > room)
    return LogicalResult::failure(fmt::format("the pairs expand to {} elements, more than the {} of fout", total, room));
  if (total == 0)
    return LogicalResult::success();
  Tensor work = toContiguous(fout);
  Data *out = work.getMutableData<Data>().data();
  std::int64_t position = 0;
  for (std::int64_t k = 0; k < count; ++k)
    for (Word c = 0; c < pairs[2 * k + 1]; ++c)
      out[position++] = static_cast<Data>(pairs[2 * k]);
  fillIfNotSameView(fout, work);
  return LogicalResult::success();
}

} // namespace kxtl::m25::codec
