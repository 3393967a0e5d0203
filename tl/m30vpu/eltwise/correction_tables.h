#pragma once
// The stored corrections of the vector unit's single-precision functions,
// as views, so that a test can hand the functions tables of its own.

#include <cstdint>
#include <span>

namespace kxtl::m30vpu {

// One paged table as decodeCorrection reads it: pages, then one W-byte page
// id per block of B entries of 8 * entryBytes bits. A second-level table
// keeps 2-byte chunk ids in pages and the 4-byte chunks apart.
struct PagedTable {
  std::span<const std::uint8_t> pageIndex;
  std::span<const std::uint8_t> pages;
  std::span<const std::uint8_t> chunks;
  std::uint32_t B = 0;
  std::uint32_t W = 0;
  float entryBytes = 0;
};

// Every table the six functions read. exp2 holds T1 to T5; S2 and S3 are
// little-endian signed 16-bit values.
struct CorrectionTables {
  PagedTable reciprocal;
  PagedTable squareRoot;
  PagedTable exp2[5];
  PagedTable log2L1, log2L2, log2L3, log2L4, log2L5, log2L6;
  PagedTable cosC1, cosC2;
  PagedTable sinS1;
  std::span<const std::uint8_t> sinS2;
  std::span<const std::uint8_t> sinS3;
};

// The tables the library ships.
const CorrectionTables &unitCorrectionTables();

// The six functions over given tables; the exported ones use the shipped
// tables.
float reciprocalF32(float x, const CorrectionTables &tables);
float sqrtF32(float x, const CorrectionTables &tables);
float exp2F32(float x, const CorrectionTables &tables);
float log2F32(float x, const CorrectionTables &tables);
float cosPiF32(float x, const CorrectionTables &tables);
float sinPiF32(float x, const CorrectionTables &tables);

} // namespace kxtl::m30vpu
