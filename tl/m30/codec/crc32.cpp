// The current unit's CRC-32: the reflected IEEE 802.3 polynomial over the
// rows of a byte tensor, with no inversion, so that a register carries from
// one call into the next.
#include <array>
#include <cstdint>
#include <vector>

#include <spdlog/spdlog.h>

#include "kxtl/negative_extent.h"
#include "../../m25/codec/codec_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/m30/codec.h"
#include "kxtl/rank_check.h"
#include "kxtl/strides.h"

namespace kxtl::m30::intrinsic {

namespace {

constexpr std::uint32_t reflectedPolynomial = 0xEDB88320u;

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t entry = 0; entry < 256; ++entry) {
    std::uint32_t value = entry;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1u) != 0 ? (value >> 1) ^ reflectedPolynomial : value >> 1;
    table[entry] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> crcTable = makeCrcTable();
static_assert(crcTable[1] == 0x77073096u && crcTable[255] == 0x2D02EF8Du);

template <bool Traced>
std::uint32_t feedRow(std::uint32_t crc, const std::uint8_t *bytes, long length) {
  for (long j = 0; j < length; ++j) {
    crc = crcTable[(crc ^ bytes[j]) & 0xFFu] ^ (crc >> 8);
    // Every 16th byte the unit shows its progress, with the row's byte at
    // the iteration's index.
    if (Traced && j % 16 == 15)
      spdlog::info("crc32 iter {0} data 0x{1:08x} crc 0x{2:08x}", j / 16, static_cast<unsigned>(bytes[j / 16]), crc);
  }
  if (Traced)
    spdlog::info("crc32 final crc 0x{:08x}", crc);
  return crc;
}

} // namespace

LogicalResult crc32Checked(unsigned &crc, const Tensor &t) {
  if (LogicalResult refused = refuseRanksNoTensorHas({}, {{1, t}}); refused.failed())
    return refused;
  if (t.type != ElementType::ui8)
    return m25::codec::unknownElementType(t.type);
  // An extent below 0 holds no bytes to check: a checksum of nothing.
  if (std::optional<std::string> negative = negativeExtentText(t, "t"))
    return LogicalResult::failure(*negative);
  const std::int64_t leadingRank = t.rank > 0 ? t.rank - 1 : 0;
  const std::vector<long> leading(t.shape, t.shape + leadingRank);
  const std::vector<long> leadingStrides = getStrides(leading, 1);
  const std::int64_t rows = checkedElementCount(leading).value_or(0);
  const long length = t.rank > 0 && t.shape[t.rank - 1] > 0 ? t.shape[t.rank - 1] : 0;
  if (length > 0 && rows > 0)
    if (LogicalResult stored = m25::codec::requireStored(t, "t"); stored.failed())
      return stored;
  const bool traced = !m25::codec::copyTracePoint().empty();
  std::uint32_t reg = crc;
  for (std::int64_t index = 0; index < rows; ++index) {
    const std::uint8_t *bytes = nullptr;
    Tensor row;
    if (length > 0) {
      row = toContiguous(t.getSubTensor(getCoord(index, leading, leadingStrides)));
      bytes = row.getData<std::uint8_t>().data();
    }
    reg = traced ? feedRow<true>(reg, bytes, length) : feedRow<false>(reg, bytes, length);
  }
  crc = reg;
  return LogicalResult::success();
}

unsigned crc32(unsigned crc, const Tensor &t) {
  unsigned reg = crc;
  return crc32Checked(reg, t).succeeded ? reg : crc;
}

} // namespace kxtl::m30::intrinsic
