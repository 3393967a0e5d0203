// The vector unit's single-precision reciprocal, square root, exp2, log2,
// cos(pi x) and sin(pi x): fixed results for special patterns, otherwise the
// maths library's value rounded to single precision plus the unit's stored
// correction in units in the last place. Every test is on the input's
// pattern, as an unsigned number.
#include <bit>
#include <cmath>

#include "correction_tables.h"
#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/m30vpu/exact_math.h"

namespace kxtl::m30vpu {

namespace {

// Sorts an input's bit pattern into intervals: some patterns return a fixed answer at once, others
// take a base value from the maths library and look up a correction. decode unpacks a PagedTable
// for decodeCorrection, which finds the packed entry and adds it to the base's bits. cosPiF32 and
// sinPiF32 fold larger arguments onto smaller ones and call each other, so their interval bounds
// depend on one another. The two-argument functions keep no state; the one-argument forms pass the
// shipped tables.
constexpr std::uint32_t kPosInf = 0x7F800000;
constexpr std::uint32_t kNegInf = 0xFF800000;
constexpr std::uint32_t kNegZero = 0x80000000;
constexpr std::uint32_t kOne = 0x3F800000;
constexpr std::uint32_t kSign = 0x80000000;
// The double closest to pi.
constexpr double kPi = std::bit_cast<double>(std::uint64_t{0x400921FB54442D18});

std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }
float fromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
bool within(std::uint32_t bits, std::uint32_t low, std::uint32_t high) { return low <= bits && bits <= high; }

// The big-endian number of `bytes` bytes at offset; a read past the table
// means the table does not have the unit's layout.
std::uint32_t readBigEndian(std::span<const std::uint8_t> table, std::uint64_t offset, std::uint32_t bytes) {
  // Testing the offset first keeps the subtraction from wrapping, so an offset past the end traps.
  if (offset > table.size() || table.size() - offset < bytes)
    trap("vector-unit correction table read out of range");
  std::uint32_t value = 0;
  for (std::uint32_t k = 0; k < bytes; ++k)
    value = value << 8 | table[offset + k];
  return value;
}

std::uint32_t decode(const PagedTable &table, std::uint32_t index, std::uint32_t base) {
  const bool twoLevels = !table.chunks.empty();
  return decodeCorrection(index, base, table.pageIndex, table.pages, table.B, table.W, table.chunks, twoLevels ? 4 : 0,
                          table.entryBytes, twoLevels ? 2 : 0);
}

std::uint32_t reference(double value) { return bitsOf(static_cast<float>(value)); }

// A range of input patterns served by one table, the index counted from
// `first` (a negative range continues its table's index: first is then
// the pattern that index 0 would have).
struct IndexedRange {
  // Both ends are inclusive. exp2's first positive range holds 0x07300000 patterns, so the
  // negative range sharing its table starts at that index; a later positive range continues log2's
  // second table in the same way.
  std::uint32_t low, high;
  int table;
  std::uint32_t first;
};

// exp2's ranges and their tables T1 to T5 (0 to 4).
constexpr IndexedRange kExp2Ranges[] = {
    {0x34A00000, 0x3BCFFFFF, 0, 0x34A00000}, {0xB4100000, 0xBB85FFFF, 0, 0xB4100000 - 0x07300000},
    {0x3BD00000, 0x3E0EFFFF, 1, 0x3BD00000}, {0xBB860000, 0xBDDADFFF, 1, 0xBB860000 - 0x023F0000},
    {0x3E0F0000, 0x3EF4FFFF, 2, 0x3E0F0000}, {0xBDDAE000, 0xBEC99FFF, 2, 0xBDDAE000 - 0x00E60000},
    {0x3EF50000, 0x4133FFFF, 3, 0x3EF50000}, {0xBEC9A000, 0xC11E7FFF, 3, 0xBEC9A000 - 0x023F0000},
    {0x41340000, 0x42FFFFFF, 4, 0x41340000}, {0xC11E8000, 0xC2FC0000, 4, 0xC11E8000 - 0x01CC0000},
};

// log2's ranges over the positive normal numbers; tables L1 to L6 (0 to 5).
constexpr IndexedRange kLog2Ranges[] = {
    {0x00800000, 0x3E912B76, 0, 0x00800000}, {0x3E912B77, 0x3F24AB08, 1, 0x3E912B77},
    {0x3F24AB09, 0x3F74FFFF, 2, 0x3F24AB09}, {0x3F750000, 0x3F7F4F02, 3, 0x3F750000},
    {0x3F7F4F03, 0x3FC2FC34, 4, 0x3F7F4F03}, {0x3FC2FC35, 0x406DC14F, 1, 0x3F2F7CA3},
    {0x406DC150, 0x7F7FFFFF, 5, 0x406DC150},
};

const PagedTable &log2Table(const CorrectionTables &t, int table) {
  const PagedTable *tables[] = {&t.log2L1, &t.log2L2, &t.log2L3, &t.log2L4, &t.log2L5, &t.log2L6};
  return *tables[table];
}

// C1 keeps 2-bit codes meaning 0, +1, +2, -1 in pages of 32 bytes.
std::uint32_t cosC1(const PagedTable &table, std::uint32_t i, std::uint32_t base) {
  // A byte holds four codes, the first in its top bits: i = 133 takes the second page id, then
  // byte 1 of that page, shifted by 4. decodeCorrection would not do here, as it reads code 2 as
  // -2.
  const std::uint32_t page = readBigEndian(table.pageIndex, 2 * std::uint64_t{i / 128}, 2);
  const std::uint32_t byte = readBigEndian(table.pages, std::uint64_t{page} * 32 + (i / 4) % 32, 1);
  const std::uint32_t code = (byte >> (6 - 2 * (i % 4))) & 3;
  constexpr std::uint32_t kCorrection[4] = {0, 1, 2, 0xFFFFFFFF};
  return base + kCorrection[code];
}

// The little-endian signed 16-bit value number k.
std::int32_t readLittle16(std::span<const std::uint8_t> values, std::uint32_t k) {
  const std::uint32_t swapped = readBigEndian(values, 2 * std::uint64_t{k}, 2);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((swapped >> 8) | (swapped << 8)));
}

// sin(pi x) for 2^-23 <= x < 0.0625 (pattern a): every input with the same
// exponent and top e mantissa bits shares one result, pi times the
// truncated input with its low bits replaced by a stored value.
std::uint32_t sinPiSmall(std::uint32_t a, const CorrectionTables &t) {
  const std::uint32_t w = a - 0x34000000;
  const std::uint32_t e = w >> 23;
  const std::uint32_t step = 1u << (23 - e);
  const std::uint32_t q = (w & 0x7FFFFF) / step;
  // Smaller exponents use up 2^e - 1 slots, so h numbers the groups without gaps: a = 0x34C00000
  // gives e = 1, q = 1 and h = 2. The largest h, 524286, is the last value of S3.
  const std::uint32_t h = (1u << e) + q - 1;
  const float l = fromBits(q * step + ((e + 104) << 23));
  std::uint32_t m = 32;
  std::int32_t v = 0;
  if (h <= 166994) {
    v = readLittle16(t.sinS2, h);
  } else {
    v = readLittle16(t.sinS3, h - 166995);
    m = 8;
  }
  const std::uint32_t p = reference(static_cast<double>(l) * kPi);
  // Rounds p down to a multiple of m, then moves it by v such multiples; a negative v works
  // through unsigned wraparound. With m = 32 and v = -1, 0x34490FDB becomes 0x34490FC0, then
  // 0x34490FA0.
  return m * (p / m) + m * static_cast<std::uint32_t>(v);
}

float truncatedPart(float y) { return y - std::trunc(y); }

} // namespace

// Adding to the base's pattern moves a float by that many neighbouring values; negative
// corrections rely on the sum wrapping modulo 2^32.
std::uint32_t decodeCorrection(std::uint32_t index, std::uint32_t base, std::span<const std::uint8_t> pageIndex,
                               std::span<const std::uint8_t> pages, std::uint32_t B, std::uint32_t W,
                               std::span<const std::uint8_t> chunks, std::uint32_t chunkB, float entryBytes,
                               std::uint32_t chunkW) {
  const std::uint32_t block = index / B;
  const std::uint32_t pageId = readBigEndian(pageIndex, std::uint64_t{block} * W, W);
  const std::uint32_t m = index - block * B;
  const auto pageBytes = static_cast<std::uint64_t>(static_cast<float>(B) * entryBytes);
  const std::uint64_t pageOffset = pageBytes * pageId;
  if (entryBytes > 1.0f)
    return base + readBigEndian(pages, pageOffset + 4 * std::uint64_t{m}, 4);
  const auto E = static_cast<std::uint32_t>(entryBytes * 8);
  const std::uint64_t p = std::uint64_t{E} * m;
  const std::uint64_t q = pageOffset + p / 8;
  std::uint32_t byte = 0;
  if (chunks.empty()) {
    byte = readBigEndian(pages, q, 1);
  } else {
    if (q > 0xFFFFFFFFu)
      trap("vector-unit correction table read out of range");
    // Here q counts bytes of the expanded page, and the stored page serves the nested call as its
    // index of chunk ids. That call sign-extends its 8-bit entry, so the mask restores the plain
    // byte.
    byte = decodeCorrection(static_cast<std::uint32_t>(q), 0, pages, chunks, chunkB, chunkW, {}, 0, 1.0f, 0) & 0xFF;
  }
  // Entries fill a byte from its top bit down: E = 2 and m = 5 give p = 10, so the page's second
  // byte is shifted by 4.
  std::uint32_t u = (byte >> (8 - E - p % 8)) & ((1u << E) - 1);
  // Sign extension: 2-bit codes 0 to 3 mean 0, 1, -2 and -1, and a 1-bit entry means 0 or -1.
  if ((u & (1u << (E - 1))) != 0)
    u -= 1u << E;
  return base + u;
}

float reciprocalF32(float x, const CorrectionTables &t) {
  const std::uint32_t bits = bitsOf(x);
  if (bits <= 0x007FFFFF)
    return fromBits(kPosInf);
  // 2^126 itself still uses the table, its reciprocal being the smallest normal number; anything
  // larger, with infinity and positive NaNs, gives 0.
  if (within(bits, 0x7E800001, 0x7FFFFFFF))
    return 0.0f;
  if (within(bits, 0x80000000, 0x807FFFFF))
    return fromBits(kNegInf);
  if (bits > 0xFE800000)
    return fromBits(kNegZero);
  const std::uint32_t abs = bits & ~kSign;
  const std::uint32_t result = decode(t.reciprocal, abs - 0x00800000, bitsOf(1.0f / fromBits(abs)));
  return fromBits(result | (bits & kSign));
}

float sqrtF32(float x, const CorrectionTables &t) {
  const std::uint32_t bits = bitsOf(x);
  if (bits <= 0x007FFFFF)
    return 0.0f;
  if (within(bits, 0x7F800000, 0x7FFFFFFF) || bits >= 0x80800000)
    return fromBits(kPosInf);
  if (within(bits, 0x80000000, 0x807FFFFF))
    return fromBits(kNegZero);
  return fromBits(decode(t.squareRoot, bits - 0x00800000, bitsOf(std::sqrt(x))));
}

float exp2F32(float x, const CorrectionTables &t) {
  const std::uint32_t bits = bitsOf(x);
  if (bits <= 0x33FFFFFF || within(bits, 0x80000000, 0xB27FFFFF))
    return fromBits(kOne);
  if (within(bits, 0x34000000, 0x349FFFFF))
    return fromBits(0x3F800001);
  if (within(bits, 0x43000000, 0x7FFFFFFF))
    return fromBits(kPosInf);
  if (within(bits, 0xB2800000, 0xB40FFFFF))
    return fromBits(0x3F7FFFFF);
  // -126 still goes to the table, since 2^-126 is normal. Lower inputs give 0, as do negative
  // infinity and negative NaNs.
  if (bits > 0xC2FC0000)
    return 0.0f;
  const std::uint32_t base = reference(std::exp2(static_cast<double>(x)));
  // The ranges meet each other and the tests above without a gap; a bound moved alone would send
  // patterns to the trap or to the wrong table.
  for (const IndexedRange &range : kExp2Ranges)
    if (within(bits, range.low, range.high))
      return fromBits(decode(t.exp2[range.table], bits - range.first, base));
  trap("exp2F32: pattern outside every range");
}

float log2F32(float x, const CorrectionTables &t) {
  const std::uint32_t bits = bitsOf(x);
  if ((bits & 0x7F800000) == 0)
    return fromBits(kNegInf);
  if (within(bits, 0x7F800000, 0x7FFFFFFF) || bits >= 0x80800000)
    return fromBits(kPosInf);
  const std::uint32_t base = reference(std::log2(static_cast<double>(x)));
  for (const IndexedRange &range : kLog2Ranges)
    if (within(bits, range.low, range.high))
      return fromBits(decode(log2Table(t, range.table), bits - range.first, base));
  trap("log2F32: pattern outside every range");
}

float cosPiF32(float x, const CorrectionTables &t) {
  const std::uint32_t bits = bitsOf(x);
  const std::uint32_t a = bits & ~kSign;
  if (within(a, 0x4B800000, 0x7F7FFFFF) || a <= 0x38ECFFFF)
    return fromBits(kOne);
  if (a >= 0x7F800000)
    return fromBits(kPosInf);
  const float magnitude = fromBits(a);
  if (a <= 0x3E800001) {
    const std::uint32_t base = reference(std::cos(static_cast<double>(magnitude) * kPi));
    if (a <= 0x3D70293E)
      return fromBits(cosC1(t.cosC1, a - 0x38ED0000, base));
    return fromBits(decode(t.cosC2, a - 0x3D70293F, base));
  }
  // Uses cos(pi x) = sin(pi (0.5 - x)) with the pattern three below x. For x = 0.5 the difference
  // is 3 * 2^-25, under sinPiF32's 2^-23 limit, so the result is 0. The argument never exceeds
  // 0x3E800001, so sinPiF32 answers without calling back.
  if (a <= 0x3F000001)
    return sinPiF32(0.5f - fromBits(a - 3), t);
  if (a <= 0x3F7FFFFF) {
    // The pattern before x lies between 0.5 and 1, so d ends up as 1 minus it, below 0.5, which
    // the earlier branches handle. The reflection about 0.5 negates the cosine, hence the added
    // sign bit.
    float d = truncatedPart(fromBits(a - 1));
    if (d >= 0.5f)
      d = 1.0f - d;
    return fromBits(bitsOf(cosPiF32(d, t)) + kSign);
  }
  const float n = std::trunc(magnitude);
  const std::uint32_t r = bitsOf(cosPiF32(magnitude - n, t));
  const bool odd = std::fmod(n, 2.0f) != 0.0f;
  // An odd whole part negates the cosine, so 1 gives -1. A zero is left alone, so 1.5 gives +0 and
  // not -0.
  return fromBits(odd && r != 0 ? r ^ kSign : r);
}

float sinPiF32(float x, const CorrectionTables &t) {
  const std::uint32_t bits = bitsOf(x);
  const std::uint32_t a = bits & ~kSign;
  if (within(bits, 0x4B000000, 0x7F7FFFFF) || bits <= 0x33FFFFFF)
    return 0.0f;
  if (within(bits, 0x7F800000, 0x7FFFFFFF) || bits >= 0xFF800000)
    return fromBits(kPosInf);
  if (a <= 0x33FFFFFF || within(bits, 0xCB000000, 0xFF7FFFFF))
    return fromBits(kNegZero);
  // From here |x| is at least 2^-23 and below 2^23. c holds the result for |x|, and the last line
  // applies the input's sign.
  std::uint32_t c = 0;
  if (a <= 0x3D7FFFFF) {
    c = sinPiSmall(a, t);
  } else if (a <= 0x3E800001) {
    const double reduced = static_cast<double>(fromBits(a)) * kPi;
    c = decode(t.sinS1, a - 0x3D800000, reference(std::sin(reduced)));
  } else if (a <= 0x3F000000) {
    c = bitsOf(cosPiF32(0.5f - fromBits(a - 3), t));
  } else if (a <= 0x3F7FFFFF) {
    // Uses sin(pi x) = sin(pi (1 - x)) with the pattern one below x. For 0x3F7FFFFF this makes d =
    // 2^-23, the smallest argument sinPiSmall takes; x itself would give 2^-24, which returns 0.
    float d = truncatedPart(fromBits(a - 1));
    if (d >= 0.5f)
      d = 1.0f - d;
    c = bitsOf(sinPiF32(d, t));
  } else {
    const float magnitude = fromBits(a);
    const float n = std::trunc(magnitude);
    c = bitsOf(sinPiF32(magnitude - n, t));
    if (std::fmod(n, 2.0f) != 0.0f && c != 0)
      c ^= kSign;
  }
  // Sine is odd, so a negative input flips c, zero included: -1 gives -0, while -1.5 has c = -1
  // and returns 1.
  return fromBits((bits & kSign) != 0 ? c ^ kSign : c);
}

// The shipped tables are constant-initialised, so these forms also work while other static objects
// are still being initialised.
float reciprocalF32(float x) { return reciprocalF32(x, unitCorrectionTables()); }
float sqrtF32(float x) { return sqrtF32(x, unitCorrectionTables()); }
float exp2F32(float x) { return exp2F32(x, unitCorrectionTables()); }
float log2F32(float x) { return log2F32(x, unitCorrectionTables()); }
float cosPiF32(float x) { return cosPiF32(x, unitCorrectionTables()); }
float sinPiF32(float x) { return sinPiF32(x, unitCorrectionTables()); }

} // namespace kxtl::m30vpu
