#pragma once
// Correction tables built by a test: one entry placed at one index and a
// sentinel everywhere else, so that a function reading any other entry
// gives a result off by the sentinel.

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "correction_tables.h"

namespace kxtl::m30vpu::test {

inline std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }
inline float fromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// The bytes behind injected tables, kept alive with the tables.
struct InjectedTables {
  CorrectionTables tables = unitCorrectionTables();
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> bytes;

  std::span<const std::uint8_t> keep(std::vector<std::uint8_t> data) {
    bytes.push_back(std::make_unique<std::vector<std::uint8_t>>(std::move(data)));
    return *bytes.back();
  }
};

// Writes the E-bit code of entry m into a page, packed from the top bit.
inline void putEntry(std::vector<std::uint8_t> &page, std::uint32_t E, std::uint32_t m, std::uint32_t code) {
  if (E == 32) {
    for (std::uint32_t k = 0; k < 4; ++k)
      page[4 * m + k] = static_cast<std::uint8_t>(code >> (24 - 8 * k));
    return;
  }
  const std::uint32_t bit = E * m;
  const std::uint32_t shift = 8 - E - bit % 8;
  const auto mask = static_cast<std::uint8_t>(((1u << E) - 1) << shift);
  page[bit / 8] = static_cast<std::uint8_t>((page[bit / 8] & ~mask) | ((code << shift) & mask));
}

inline void putBigEndian(std::vector<std::uint8_t> &bytes, std::size_t offset, std::uint32_t value, std::uint32_t W) {
  for (std::uint32_t k = 0; k < W; ++k)
    bytes[offset + k] = static_cast<std::uint8_t>(value >> (8 * (W - 1 - k)));
}

// Replaces `table` (its B, W, entry width and second level kept) by two
// pages over `blocks` blocks: page 0 all sentinel codes, page 1 the same but
// for `code` at the index's entry, named only by the index's block.
inline void inject(InjectedTables &owner, PagedTable &table, std::uint32_t blocks, std::uint32_t index,
                   std::uint32_t code, std::uint32_t sentinel) {
  const auto E = static_cast<std::uint32_t>(table.entryBytes * 8);
  const std::size_t pageBytes = static_cast<std::size_t>(table.B) * E / 8;
  std::vector<std::uint8_t> page(pageBytes);
  for (std::uint32_t m = 0; m < table.B; ++m)
    putEntry(page, E, m, sentinel);
  std::vector<std::uint8_t> special = page;
  putEntry(special, E, index % table.B, code);
  std::vector<std::uint8_t> pageIndex(static_cast<std::size_t>(blocks) * table.W);
  putBigEndian(pageIndex, static_cast<std::size_t>(index / table.B) * table.W, 1, table.W);
  table.pageIndex = owner.keep(std::move(pageIndex));
  if (table.chunks.empty()) {
    std::vector<std::uint8_t> pages = page;
    pages.insert(pages.end(), special.begin(), special.end());
    table.pages = owner.keep(std::move(pages));
    return;
  }
  // Chunk 0: four sentinel bytes; chunk 1: the four bytes around the entry.
  const std::size_t group = (static_cast<std::size_t>(E) * (index % table.B) / 8) / 4;
  std::vector<std::uint8_t> chunks(page.begin(), page.begin() + 4);
  chunks.insert(chunks.end(), special.begin() + 4 * group, special.begin() + 4 * group + 4);
  // Page 0's ids, then page 1's: one 2-byte id per 4-byte group.
  std::vector<std::uint8_t> ids(pageBytes);
  putBigEndian(ids, pageBytes / 2 + 2 * group, 1, 2);
  table.pages = owner.keep(std::move(ids));
  table.chunks = owner.keep(std::move(chunks));
}

// S2 or S3 with value v at position h and the sentinel elsewhere.
inline std::span<const std::uint8_t> injectValues(InjectedTables &owner, std::size_t count, std::uint32_t h,
                                                  std::int16_t v, std::int16_t sentinel) {
  std::vector<std::uint8_t> values(2 * count);
  for (std::size_t k = 0; k < count; ++k) {
    const auto word = static_cast<std::uint16_t>(k == h ? v : sentinel);
    values[2 * k] = static_cast<std::uint8_t>(word & 0xFF);
    values[2 * k + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  return owner.keep(std::move(values));
}

} // namespace kxtl::m30vpu::test
