// The shipped correction tables, in the unit's layout: each paged table its
// pages followed by its page index (the second-level tables also their
// chunks), sized by its block and page counts.
//
// The unit's correction data is not part of this source: every table holds
// zeros, so each function returns the maths library's rounded value (all
// pages share page 0, whose corrections are 0). The arrays are writable so
// that their zeros take no room in the library file; nothing writes them.
#include <array>

#include "correction_tables.h"

namespace kxtl::m30vpu {

namespace {

// Bytes of a paged table's pages and page index.
constexpr std::size_t pagedBytes(std::size_t pages, std::size_t pageBytes, std::size_t blocks, std::size_t W) {
  return pages * pageBytes + blocks * W;
}

struct TableSizes {
  std::size_t pages, pageBytes, blocks, W, chunks;
};

// pages, stored bytes of a page, blocks, page id bytes, 4-byte chunks.
constexpr TableSizes reciprocalSizes{129, 16384, 32257, 1, 0};
constexpr TableSizes squareRootSizes{1, 4194304, 127, 1, 0};
constexpr TableSizes exp2Sizes[5] = {{4531, 128, 480000, 2, 0},
                                     {10462, 32, 600000, 2, 0},
                                     {22482, 16, 480000, 2, 0},
                                     {26501, 8, 2400000, 2, 0},
                                     {961, 1024, 15001, 2, 0}};
constexpr TableSizes log2L1Sizes{393, 8192, 7945, 2, 18065};
constexpr TableSizes log2L2Sizes{4186, 4, 1303627, 2, 0};
constexpr TableSizes log2L3Sizes{3545, 4, 658079, 2, 0};
constexpr TableSizes log2L4Sizes{3079, 4, 168897, 2, 0};
constexpr TableSizes log2L5Sizes{14505, 16, 1108813, 2, 0};
constexpr TableSizes log2L6Sizes{793, 4096, 16147, 2, 17077};
constexpr TableSizes cosC1Sizes{10377, 32, 591443, 2, 0};
constexpr TableSizes cosC2Sizes{4507, 16, 556727, 2, 0};
constexpr TableSizes sinS1Sizes{6175, 32, 524289, 2, 0};
constexpr std::size_t sinS2Values = 166995;
constexpr std::size_t sinS3Values = 357292;

template <const TableSizes &S> struct Stored {
  std::array<std::uint8_t, pagedBytes(S.pages, S.pageBytes, S.blocks, S.W)> paged{};
  std::array<std::uint8_t, S.chunks * 4> chunks{};

  constexpr PagedTable view(std::uint32_t B, float entryBytes) const {
    const std::span<const std::uint8_t> all(paged);
    return PagedTable{all.subspan(S.pages * S.pageBytes),    all.first(S.pages * S.pageBytes),
                      std::span<const std::uint8_t>(chunks), B,
                      static_cast<std::uint32_t>(S.W),       entryBytes};
  }
};

Stored<reciprocalSizes> reciprocalData;
Stored<squareRootSizes> squareRootData;
Stored<exp2Sizes[0]> exp2T1Data;
Stored<exp2Sizes[1]> exp2T2Data;
Stored<exp2Sizes[2]> exp2T3Data;
Stored<exp2Sizes[3]> exp2T4Data;
Stored<exp2Sizes[4]> exp2T5Data;
Stored<log2L1Sizes> log2L1Data;
Stored<log2L2Sizes> log2L2Data;
Stored<log2L3Sizes> log2L3Data;
Stored<log2L4Sizes> log2L4Data;
Stored<log2L5Sizes> log2L5Data;
Stored<log2L6Sizes> log2L6Data;
Stored<cosC1Sizes> cosC1Data;
Stored<cosC2Sizes> cosC2Data;
Stored<sinS1Sizes> sinS1Data;
std::array<std::uint8_t, sinS2Values * 2> sinS2Data{};
std::array<std::uint8_t, sinS3Values * 2> sinS3Data{};

// The totals of the unit's layout: about 33.5 MiB.
static_assert(sizeof(reciprocalData.paged) == 2113536 + 32257);
static_assert(sizeof(log2L1Data.paged) == 3219456 + 15890 && sizeof(log2L1Data.chunks) == 72260);
static_assert(sizeof(log2L6Data.paged) == 3248128 + 32294 && sizeof(log2L6Data.chunks) == 68308);
constexpr std::size_t totalBytes() {
  std::size_t sum = 0;
  for (const TableSizes *s : {&reciprocalSizes, &squareRootSizes, &exp2Sizes[0], &exp2Sizes[1], &exp2Sizes[2],
                              &exp2Sizes[3], &exp2Sizes[4], &log2L1Sizes, &log2L2Sizes, &log2L3Sizes, &log2L4Sizes,
                              &log2L5Sizes, &log2L6Sizes, &cosC1Sizes, &cosC2Sizes, &sinS1Sizes})
    sum += pagedBytes(s->pages, s->pageBytes, s->blocks, s->W) + s->chunks * 4;
  return sum + (sinS2Values + sinS3Values) * 2;
}
static_assert(totalBytes() > 33 * 1024 * 1024 + 512 * 1024 - 65536 && totalBytes() < 34 * 1024 * 1024);

constexpr CorrectionTables makeTables() {
  CorrectionTables t;
  t.reciprocal = reciprocalData.view(65536, 0.25f);
  t.squareRoot = squareRootData.view(1u << 24, 0.25f);
  t.exp2[0] = exp2T1Data.view(512, 0.25f);
  t.exp2[1] = exp2T2Data.view(128, 0.25f);
  t.exp2[2] = exp2T3Data.view(64, 0.25f);
  t.exp2[3] = exp2T4Data.view(32, 0.25f);
  t.exp2[4] = exp2T5Data.view(4096, 0.25f);
  t.log2L1 = log2L1Data.view(131072, 0.125f);
  t.log2L2 = log2L2Data.view(16, 0.25f);
  t.log2L3 = log2L3Data.view(8, 0.5f);
  t.log2L4 = log2L4Data.view(4, 1.0f);
  t.log2L5 = log2L5Data.view(4, 4.0f);
  t.log2L6 = log2L6Data.view(65536, 0.125f);
  t.cosC1 = cosC1Data.view(128, 0.25f);
  t.cosC2 = cosC2Data.view(32, 0.5f);
  t.sinS1 = sinS1Data.view(32, 1.0f);
  t.sinS2 = sinS2Data;
  t.sinS3 = sinS3Data;
  return t;
}

constinit const CorrectionTables shippedTables = makeTables();

} // namespace

const CorrectionTables &unitCorrectionTables() { return shippedTables; }

} // namespace kxtl::m30vpu
