// The unit's single-precision functions: the correction reader on tables of
// every layout, the fixed results of the special patterns, and the unit's
// known results reproduced from tables that hold only the entry each one
// implies.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "injected_tables.h"
#include "kxtl/m30vpu/exact_math.h"
#include "kxtl/softfloat.h"

namespace kxtl::m30vpu::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a table with one level: the chunk table is empty and the two sizes that belong to it are
// 0, so a page id leads straight to the page's own bytes.
std::uint32_t decodeFlat(std::uint32_t index, std::uint32_t base, const Bytes &pageIndex, const Bytes &pages,
                         std::uint32_t B, std::uint32_t W, float entryBytes) {
  return decodeCorrection(index, base, pageIndex, pages, B, W, {}, 0, entryBytes, 0);
}

// The reader splits the index into block index / B and entry index % B, takes the block's page id,
// cuts the entry from that page starting at the top bit, extends its sign and adds it to the base.
// In the E=4 row, index 2 is block 1, entry 0; page 1 is the byte 0x80, whose high four bits are
// -8, so 100 becomes 92.
TEST(DecodeCorrection, ReadsEachEntryWidth) {
  struct Case {
    const char *what;
    std::uint32_t B, W;
    // Width in bytes, a fraction for entries narrower than a byte: 0.125 is one bit and 0.5 is
    // four.
    float entryBytes;
    Bytes pageIndex, pages;
    // The sum is taken modulo 2^32, so a correction larger than the base wraps, as in the E=8 row,
    // where 100 - 128 is compared as an unsigned value.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> indexAndResult; // base 100
  };
  // In the 32-bit row block 0 names page 1, which holds 0xFFFFFF9C or -100, so the base 100
  // becomes 0; block 1 names page 0, which holds 5, so index 1 gives 105.
  const std::vector<Case> cases = {
      // Block 1 names page 1 = 1010 0000: -1, 0, -1, 0, ...
      {"E=1, W=1", 8, 1, 0.125f, {0, 1}, {0x00, 0xA0}, {{8, 99}, {9, 100}, {10, 99}, {0, 100}}},
      // Block 0 names page 1 = 00 01 10 11 through a 2-byte big-endian id.
      {"E=2, W=2",
       4,
       2,
       0.25f,
       {0x00, 0x01, 0x00, 0x00},
       {0x00, 0x1B},
       {{0, 100}, {1, 101}, {2, 98}, {3, 99}, {4, 100}}},
      {"E=4", 2, 1, 0.5f, {0, 1}, {0x7F, 0x80}, {{0, 107}, {1, 99}, {2, 92}, {3, 100}}},
      {"E=8", 2, 1, 1.0f, {0}, {0x80, 0x7F}, {{0, static_cast<std::uint32_t>(100 - 128)}, {1, 227}}},
      {"E=32 wraps", 1, 2, 4.0f, {0x00, 0x01, 0x00, 0x00}, {0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0x9C}, {{0, 0}, {1, 105}}},
      // A page id above 255 is read whole (page 256 of one-byte pages).
      {"W=2 high byte",
       8,
       2,
       0.125f,
       {0x01, 0x00},
       [] {
         // Page 256 has to exist, hence 257 one-byte pages. Of them all only entry 7 of the last
         // is set, so a reader that kept just one byte of the id would land on a zero page and
         // return 100 for index 7 instead of 99.
         Bytes p(257, 0);
         p[256] = 0x01;
         return p;
       }(),
       {{7, 99}, {6, 100}}},
  };
  for (const Case &c : cases)
    for (const auto &[index, expected] : c.indexAndResult)
      EXPECT_EQ(decodeFlat(index, 100, c.pageIndex, c.pages, c.B, c.W, c.entryBytes), expected)
          << c.what << " index " << index;
}

// With a second level the page id selects a run of chunk ids rather than entry bytes. Entry 31 is
// one bit in byte 3 of its page, which is group 0, so its byte comes from the chunk named by the
// page's first id; entry 32 is in byte 4 and needs the second id.
TEST(DecodeCorrection, SecondLevelReadsPageBytesThroughChunks) {
  // B = 64 one-bit entries: pages of 8 bytes, stored as two 2-byte chunk ids.
  const Bytes pageIndex = {0x00, 0x01};                               // block 0 -> page 1
  // A page takes two ids of two bytes, so page 1's ids start at byte 4 here, not at byte 8 as its
  // 8 bytes of entries would suggest.
  const Bytes ids = {0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}; // page 1: group 0 -> chunk 2
  // Chunk 1 is all ones and no id names it. A read that strayed there would return 6 where entries
  // 1, 30 and 32 expect 7.
  const Bytes chunks = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x01};
  const auto read = [&](std::uint32_t index) {
    // The 4 is the bytes in a chunk and the last 2 the bytes in a chunk id.
    return decodeCorrection(index, 7, pageIndex, ids, 64, 2, chunks, 4, 0.125f, 2);
  };
  EXPECT_EQ(read(0), 6u); // first bit of chunk 2
  EXPECT_EQ(read(1), 7u);
  EXPECT_EQ(read(31), 6u); // last bit of its fourth byte
  EXPECT_EQ(read(30), 7u);
  // Entry 32 would also be the first bit of a chunk, so it tells group 1's zero chunk from chunk
  // 2, whose first bit is set.
  EXPECT_EQ(read(32), 7u); // group 1 -> chunk 0
}

using Function = float (*)(float, const CorrectionTables &);

// Operands and results are bit patterns, because a float comparison takes -0 and +0 as equal and a
// NaN as unequal to itself.
struct Special {
  const char *name;
  Function f;
  std::uint32_t in, out;
};

// Results that come from the functions' own steps, whatever the tables hold.
TEST(ExactF32, SpecialPatterns) {
  // No row expects a NaN: invalid operands give +infinity, or a signed zero for the reciprocal.
  // Subnormal operands count as zeros of their sign, so sqrt of 0x80000005 is -0. Several rows sit
  // one pattern outside a table's range: 0x349FFFFF is just below exp2's first table at
  // 0x34A00000, and 0x38ECFFFF just below C1 at 0x38ED0000.
  const Special cases[] = {
      {"reciprocal +0", reciprocalF32, 0x00000000, 0x7F800000},
      {"reciprocal -0", reciprocalF32, 0x80000000, 0xFF800000},
      {"reciprocal subnormal", reciprocalF32, 0x00000001, 0x7F800000},
      {"reciprocal 2^127", reciprocalF32, 0x7F000000, 0x00000000},
      {"reciprocal +inf", reciprocalF32, 0x7F800000, 0x00000000},
      {"reciprocal -inf", reciprocalF32, 0xFF800000, 0x80000000},
      {"reciprocal +NaN", reciprocalF32, 0x7FC00000, 0x00000000},
      {"reciprocal -NaN", reciprocalF32, 0xFFC00000, 0x80000000},
      {"sqrt -4", sqrtF32, 0xC0800000, 0x7F800000},
      {"sqrt -0", sqrtF32, 0x80000000, 0x80000000},
      {"sqrt -subnormal", sqrtF32, 0x80000005, 0x80000000},
      {"sqrt +subnormal", sqrtF32, 0x00000005, 0x00000000},
      {"sqrt NaN", sqrtF32, 0x7FC00000, 0x7F800000},
      {"sqrt -inf", sqrtF32, 0xFF800000, 0x7F800000},
      {"exp2 +0", exp2F32, 0x00000000, 0x3F800000},
      {"exp2 -0", exp2F32, 0x80000000, 0x3F800000},
      {"exp2 just below 2^-23", exp2F32, 0x33FFFFFF, 0x3F800000},
      {"exp2 2^-23", exp2F32, 0x34000000, 0x3F800001},
      {"exp2 top of the 1.0000001 range", exp2F32, 0x349FFFFF, 0x3F800001},
      {"exp2 -1.49e-8", exp2F32, 0xB2800000, 0x3F7FFFFF},
      {"exp2 128", exp2F32, 0x43000000, 0x7F800000},
      {"exp2 +NaN", exp2F32, 0x7FC00000, 0x7F800000},
      {"exp2 -126.00001", exp2F32, 0xC2FC0001, 0x00000000},
      {"exp2 -inf", exp2F32, 0xFF800000, 0x00000000},
      {"log2 +0", log2F32, 0x00000000, 0xFF800000},
      {"log2 -subnormal", log2F32, 0x80000001, 0xFF800000},
      {"log2 -1", log2F32, 0xBF800000, 0x7F800000},
      {"log2 +inf", log2F32, 0x7F800000, 0x7F800000},
      {"log2 1 (L5 entry 0xB0FD is 0)", log2F32, 0x3F800000, 0x00000000},
      {"cospi 2.5", cosPiF32, 0x40200000, 0x00000000},
      {"cospi 1", cosPiF32, 0x3F800000, 0xBF800000},
      {"cospi -1", cosPiF32, 0xBF800000, 0xBF800000},
      {"cospi 3", cosPiF32, 0x40400000, 0xBF800000},
      {"cospi 2^24", cosPiF32, 0x4B800000, 0x3F800000},
      {"cospi tiny", cosPiF32, 0x38ECFFFF, 0x3F800000},
      {"cospi NaN", cosPiF32, 0xFFC00000, 0x7F800000},
      {"sinpi 1e-8", sinPiF32, 0x322BCC77, 0x00000000},
      {"sinpi -1e-8", sinPiF32, 0xB22BCC77, 0x80000000},
      {"sinpi 3", sinPiF32, 0x40400000, 0x00000000},
      {"sinpi -3", sinPiF32, 0xC0400000, 0x80000000},
      {"sinpi 1.5", sinPiF32, 0x3FC00000, 0xBF800000},
      {"sinpi -1.5", sinPiF32, 0xBFC00000, 0x3F800000},
      {"sinpi 0.5", sinPiF32, 0x3F000000, 0x3F800000},
      {"sinpi 2^23", sinPiF32, 0x4B000000, 0x00000000},
      {"sinpi -2^23", sinPiF32, 0xCB000000, 0x80000000},
      {"sinpi -inf", sinPiF32, 0xFF800000, 0x7F800000},
  };
  for (const Special &c : cases)
    EXPECT_EQ(bitsOf(c.f(fromBits(c.in), unitCorrectionTables())), c.out) << c.name;
  // 2^126 is still computed: its reciprocal is the smallest normal.
  EXPECT_EQ(bitsOf(reciprocalF32(fromBits(0x7E800000))) & 0x7F800000, 0x00800000u);
}

// Where a known result's correction lives.
enum class Kind { paged, cosC1, sinS2, sinS3 };
// For a paged row both the accessor and the block count matter. C1 has a null accessor, since its
// table is chosen by kind, but needs the block count. S2 and S3 are plain arrays of values and use
// only the index.
struct Site {
  Kind kind;
  // A function instead of a pointer to member, because a pointer to member cannot name one element
  // of an array such as exp2[3]. It is applied to the row's own copy of the tables.
  PagedTable &(*table)(CorrectionTables &);
  // Sizes the injected page index, so index / B must stay below it; otherwise the id would be
  // written past the end.
  std::uint32_t blocks;
  // For a paged table, the pattern that is looked up less the offset of its range; for S2 and S3,
  // the position in the value array.
  std::uint32_t index;
};

Site paged(PagedTable &(*table)(CorrectionTables &), std::uint32_t blocks, std::uint32_t index) {
  return {Kind::paged, table, blocks, index};
}
// The lambda captures nothing, so it converts to the plain function pointer that Site holds, and
// the argument may carry a subscript.
#define KXTL_TABLE(member) [](CorrectionTables &t) -> PagedTable & { return t.member; }

struct Known {
  const char *what;
  Function f;
  // Null in the rows that make no library comparison; their libraryValue is then 0 and is not
  // read.
  double (*library)(double); // the maths library's function of the row, or none
  std::uint32_t in;
  std::uint32_t libraryValue; // its single-precision rounding
  std::uint32_t out;
  Site site;
};

// The division is done in single precision so that it rounds once. Widening the quotient to double
// is exact, and narrowing it again in the test gives the same float.
double recip(double x) { return static_cast<double>(1.0f / static_cast<float>(x)); }
double root(double x) { return static_cast<double>(std::sqrt(static_cast<float>(x))); }
// Computed in double, where the rounding of x * M_PI is far below a single-precision step for the
// small operands of these rows.
double cosPi(double x) { return std::cos(x * M_PI); }
double sinPi(double x) { return std::sin(x * M_PI); }

// Index offsets are unsigned and may wrap. For exp2 of -3.7, 0xC06CCCCD + 0x43756000 is 0x03E22CCD
// modulo 2^32, which puts negative operands in the same table as positive ones such as 0x40533333.
// L2 of log2 likewise serves two ranges, so 0.5 and 2.5 use different offsets. Where a function
// folds its operand first, the index comes from the folded pattern.
std::vector<Known> knownResults() {
  return {
      {"reciprocal 7", reciprocalF32, recip, 0x40E00000, 0x3E124925, 0x3E124924,
       paged(KXTL_TABLE(reciprocal), 32257, 0x40E00000 - 0x00800000)},
      {"reciprocal 3", reciprocalF32, recip, 0x40400000, 0x3EAAAAAB, 0x3EAAAAAB,
       paged(KXTL_TABLE(reciprocal), 32257, 0x40400000 - 0x00800000)},
      {"sqrt 3", sqrtF32, root, 0x40400000, 0x3FDDB3D7, 0x3FDDB3D8,
       paged(KXTL_TABLE(squareRoot), 127, 0x40400000 - 0x00800000)},
      {"exp2 -3.7", exp2F32, ::exp2, 0xC06CCCCD, 0x3D9D9624, 0x3D9D9623,
       paged(KXTL_TABLE(exp2[3]), 2400000, 0xC06CCCCD + 0x43756000)},
      {"log2 0.9", log2F32, ::log2, 0x3F666666, 0xBE1BA6B5, 0xBE1BA6B4,
       paged(KXTL_TABLE(log2L3), 658079, 0x3F666666 - 0x3F24AB09)},
      {"log2 1.1", log2F32, ::log2, 0x3F8CCCCD, 0x3E0CCDBB, 0x3E0CCDBC,
       paged(KXTL_TABLE(log2L5), 1108813, 0x3F8CCCCD - 0x3F7F4F03)},
      {"cospi 0.2", cosPiF32, cosPi, 0x3E4CCCCD, 0x3F4F1BBD, 0x3F4F1BC0,
       paged(KXTL_TABLE(cosC2), 556727, 0x3E4CCCCD - 0x3D70293F)},
      // 0.7 -> 1 - 0.69999993 -> sin(pi (0.5 - 0.30000003)): S1 at 0x3E4CCCCE.
      {"cospi 0.7", cosPiF32, cosPi, 0x3F333333, 0xBF167918, 0xBF167916,
       paged(KXTL_TABLE(sinS1), 524289, 0x3E4CCCCE - 0x3D800000)},
      // e = 13, top mantissa bits 196: h = 2^13 + 196 - 1.
      {"sinpi 0.001", sinPiF32, sinPi, 0x3A83126F, 0x3B4DE318, 0x3B4DE000, {Kind::sinS2, nullptr, 0, 8387}},
      {"sinpi 0.1", sinPiF32, sinPi, 0x3DCCCCCD, 0x3E9E377A, 0x3E9E3770,
       paged(KXTL_TABLE(sinS1), 524289, 0x3DCCCCCD - 0x3D800000)},
      // 0.3 -> cos(pi (0.5 - 0.29999995)): C2 at 0x3E4CCCD2.
      {"sinpi 0.3", sinPiF32, sinPi, 0x3E99999A, 0x3F4F1BBD, 0x3F4F1BBC,
       paged(KXTL_TABLE(cosC2), 556727, 0x3E4CCCD2 - 0x3D70293F)},
      // 0.7 -> sin(pi 0.30000007) -> cos(pi 0.20000002): C2 at 0x3E4CCCCE.
      {"sinpi 0.7", sinPiF32, sinPi, 0x3F333333, 0x3F4F1BBD, 0x3F4F1BC0,
       paged(KXTL_TABLE(cosC2), 556727, 0x3E4CCCCE - 0x3D70293F)},
      {"exp2 T1", exp2F32, nullptr, 0x3A83126F, 0, 0x3F8016B8,
       paged(KXTL_TABLE(exp2[0]), 480000, 0x3A83126F - 0x34A00000)},
      {"exp2 T1 negative", exp2F32, nullptr, 0xBA83126F, 0, 0x3F7FD297,
       paged(KXTL_TABLE(exp2[0]), 480000, 0xBA83126F + 0x53200000)},
      {"exp2 T2", exp2F32, nullptr, 0x3D4CCCCD, 0, 0x3F84838F,
       paged(KXTL_TABLE(exp2[1]), 600000, 0x3D4CCCCD - 0x3BD00000)},
      {"exp2 T3", exp2F32, nullptr, 0x3E99999A, 0, 0x3F9D9624,
       paged(KXTL_TABLE(exp2[2]), 480000, 0x3E99999A - 0x3E0F0000)},
      {"exp2 T4", exp2F32, nullptr, 0x40533333, 0, 0x411D9623,
       paged(KXTL_TABLE(exp2[3]), 2400000, 0x40533333 - 0x3EF50000)},
      {"exp2 T5", exp2F32, nullptr, 0xC248CCCD, 0, 0x265EDC5F,
       paged(KXTL_TABLE(exp2[4]), 15001, 0xC248CCCD + 0x40AD8000)},
      {"log2 L1", log2F32, nullptr, 0x3DCCCCCD, 0, 0xC0549A78,
       paged(KXTL_TABLE(log2L1), 7945, 0x3DCCCCCD - 0x00800000)},
      {"log2 L2", log2F32, nullptr, 0x3F000000, 0, 0xBF800000,
       paged(KXTL_TABLE(log2L2), 1303627, 0x3F000000 - 0x3E912B77)},
      {"log2 L3", log2F32, nullptr, 0x3F4CCCCD, 0, 0xBEA4D3C2,
       paged(KXTL_TABLE(log2L3), 658079, 0x3F4CCCCD - 0x3F24AB09)},
      {"log2 L4", log2F32, nullptr, 0x3F7D70A4, 0, 0xBC6D8F80,
       paged(KXTL_TABLE(log2L4), 168897, 0x3F7D70A4 - 0x3F750000)},
      {"log2 L2 second range", log2F32, nullptr, 0x40200000, 0, 0x3FA934F0,
       paged(KXTL_TABLE(log2L2), 1303627, 0x40200000 - 0x3F2F7CA3)},
      {"log2 L6", log2F32, nullptr, 0x447A0000, 0, 0x411F73DA,
       paged(KXTL_TABLE(log2L6), 16147, 0x447A0000 - 0x406DC150)},
      {"cospi C1",
       cosPiF32,
       nullptr,
       0x3C23D70A,
       0,
       0x3F7FDFAA,
       {Kind::cosC1, nullptr, 591443, 0x3C23D70A - 0x38ED0000}},
      {"sinpi S1", sinPiF32, nullptr, 0x3E4CCCCD, 0, 0x3F167916,
       paged(KXTL_TABLE(sinS1), 524289, 0x3E4CCCCD - 0x3D800000)},
      // e = 18, top mantissa bits 157286: h = 2^18 + 157286 - 1, past S2's 166995.
      {"sinpi S3", sinPiF32, nullptr, 0x3D4CCCCD, 0, 0x3E203050, {Kind::sinS3, nullptr, 0, 419429 - 166995}},
  };
}

// The entry's code in E bits; C1 codes -1 as 3 and has no -2.
std::uint32_t codeOf(std::int64_t entry, std::uint32_t E, bool c1) {
  // C1's two bits hold -1 to 2, so 2 stays code 2, which two's complement would read back as -2.
  if (c1)
    return entry < 0 ? 3u : static_cast<std::uint32_t>(entry);
  // Thirty-two bits are handled apart because shifting 1u by 32 is undefined. Narrower entries
  // keep their low bits: -3 in four bits is 13.
  return E == 32 ? static_cast<std::uint32_t>(entry) : static_cast<std::uint32_t>(entry) & ((1u << E) - 1);
}

// Each row runs its function twice: first on the unit's tables to find the entry the result
// implies, then on tables where only the expected position holds that entry. The second run gives
// the known result only if the function looks up exactly that position.
TEST(ExactF32, KnownResultsFromTheirOwnEntries) {
  for (const Known &c : knownResults()) {
    SCOPED_TRACE(c.what);
    if (c.library != nullptr) {
      EXPECT_EQ(bitsOf(static_cast<float>(c.library(static_cast<double>(fromBits(c.in))))), c.libraryValue)
          << "this maths library rounds differently from the one the corrections hold against";
    }
    // With every correction 0 the function gives its uncorrected value, so
    // the row implies its one entry.
    const std::uint32_t uncorrected = bitsOf(c.f(fromBits(c.in), unitCorrectionTables()));
    // The difference of two bit patterns, taken modulo 2^32 and read as signed, counts steps in
    // the last place. For 0x3E124924 against 0x3E124925 it is 0xFFFFFFFF, that is -1.
    const auto entry = static_cast<std::int32_t>(c.out - uncorrected);
    // A fresh copy per row, so one row's sentinels cannot reach the next.
    InjectedTables injected;
    if (c.site.kind == Kind::sinS2 || c.site.kind == Kind::sinS3) {
      const bool s2 = c.site.kind == Kind::sinS2;
      // One unit of an S2 value is 32 steps of the result and one of an S3 value is 8, so the
      // difference has to be a multiple of that; the division below would drop a remainder.
      const std::int32_t scale = s2 ? 32 : 8;
      ASSERT_EQ(entry % scale, 0);
      const auto v = static_cast<std::int16_t>(entry / scale);
      // S3 positions count on from the end of S2, which is why S3's row subtracts 166995: 419429
      // becomes 252434, within the 357292 values.
      const std::size_t count = s2 ? 166995 : 357292;
      (s2 ? injected.tables.sinS2 : injected.tables.sinS3) =
          injectValues(injected, count, c.site.index, v, static_cast<std::int16_t>(v + 1));
    } else {
      // The kind is tested first because a C1 row's accessor is null and must not be called.
      PagedTable &table = c.site.kind == Kind::cosC1 ? injected.tables.cosC1 : c.site.table(injected.tables);
      const auto E = static_cast<std::uint32_t>(table.entryBytes * 8);
      const bool c1 = c.site.kind == Kind::cosC1;
      // An entry outside the field would be cut to its low bits and placed as some other value.
      // Two bits hold -2 to 1, or -1 to 2 in C1.
      if (E < 32) {
        ASSERT_GE(entry, c1 ? -1 : -(1 << (E - 1)));
        ASSERT_LE(entry, c1 ? 2 : (1 << (E - 1)) - 1);
      }
      const std::uint32_t code = codeOf(entry, E, c1);
      // The sentinel has to differ from the code within the same width. In two bits, code 3 gets
      // (3 + 1) % 4 = 0; in one bit the two codes swap.
      const std::uint32_t sentinel = E == 32 ? code + 7 : (code + 1) % (1u << E);
      inject(injected, table, c.site.blocks, c.site.index, code, sentinel);
    }
    EXPECT_EQ(bitsOf(c.f(fromBits(c.in), injected.tables)), c.out);
  }
}

// The core's correctly rounded reciprocal and the unit's are apart: 7.0
// gives 0x3E124925 there and 0x3E124924 here.
TEST(ExactF32, ReciprocalIsTheUnitsNotTheCores) {
  InjectedTables injected;
  // The sentinel 0 leaves other operands uncorrected, so the -1 shows only where this one entry is
  // read.
  inject(injected, injected.tables.reciprocal, 32257, 0x40E00000 - 0x00800000, 3 /* -1 */, 0);
  EXPECT_EQ(bitsOf(reciprocalF32(7.0f, injected.tables)), 0x3E124924u);
  std::uint32_t core = 0;
  softFloatReciprocal(kFloatCodeF32, 0x40E00000, &core);
  EXPECT_EQ(core, 0x3E124925u);
  // The table has a single -1, placed for +7, so the negative operand must look up the same entry
  // and take its sign separately.
  EXPECT_EQ(bitsOf(reciprocalF32(-7.0f, injected.tables)), 0xBE124924u);
}

// The periodic functions and exp2 are computed at their range ends from the
// tables, never from a wrong special step.
TEST(ExactF32, RangeEdgesReachTheTables) {
  // -126 is the pattern 0xC2FC0000, the neighbour of 0xC2FC0001, which already gives 0; here the
  // result is still 2^-126, the smallest normal.
  EXPECT_EQ(bitsOf(exp2F32(-126.0f)), bitsOf(static_cast<float>(std::exp2(-126.0))));
  EXPECT_EQ(bitsOf(sqrtF32(4.0f)), 0x40000000u);
  EXPECT_EQ(bitsOf(log2F32(0.5f)), 0xBF800000u);
  EXPECT_EQ(bitsOf(log2F32(1000.0f)), bitsOf(static_cast<float>(std::log2(1000.0))));
  // The smallest normal operand is index 0 of L1, whose range starts at 0x00800000. One pattern
  // lower is subnormal and counts as zero.
  EXPECT_EQ(bitsOf(log2F32(fromBits(0x00800000))), bitsOf(-126.0f));
}

} // namespace
} // namespace kxtl::m30vpu::test
