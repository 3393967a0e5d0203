/*
 * Checks the soft-float routines bit for bit by comparing the words they store with tabulated
 * ones. The work comes in two layers: a generated reference table replayed through one dispatcher,
 * then hand-written tables for arithmetic, fused multiply-add, format conversion, integers and
 * reciprocal. Values travel as raw bit patterns in uint32_t, and numeric codes select the format.
 * The hand-written mode tables hold four expected results per row, indexed in step with kModes, so
 * that array and those columns must keep the same order. Output words start from a recognisable
 * filler, which makes a result that was not stored show up as a mismatch.
 */
#include "kxtl/softfloat.h"

#include <cfenv>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kxtl {
namespace {

// Short names for the format codes, to keep the table rows narrow. A code is more than a label:
// the regime test further down reads the fraction width from its low byte and the exponent width
// from the four bits above that.
constexpr uint32_t F16 = kFloatCodeF16;
constexpr uint32_t BF16 = kFloatCodeBF16;
constexpr uint32_t F24 = kFloatCodeF24;
constexpr uint32_t F32 = kFloatCodeF32;

// These aliases have to stay constexpr, because modeName uses them as case labels.
constexpr FloatRoundMode EVEN = FloatRoundMode::EVEN;
constexpr FloatRoundMode ZERO = FloatRoundMode::ZERO;
constexpr FloatRoundMode PINF = FloatRoundMode::PINF;
constexpr FloatRoundMode NINF = FloatRoundMode::NINF;
// The position in this array is also the column in every expected[4] below: 0 is EVEN, 1 ZERO, 2
// PINF, 3 NINF. Reordering it would pair modes with the wrong expected results.
constexpr FloatRoundMode kModes[] = {EVEN, ZERO, PINF, NINF};

// Turns a mode into text for failure messages; no check depends on the wording.
std::string modeName(FloatRoundMode mode) {
    switch (mode) {
        case EVEN:
            return "EVEN";
        case ZERO:
            return "ZERO";
        case PINF:
            return "PINF";
        case NINF:
            return "NINF";
    }
    // Reached only for a value that matches none of the four cases, which is then shown as its
    // number.
    return std::to_string(static_cast<uint32_t>(mode));
}

// ---------------------------------------------------------------------------
// Reference cases from MPFR (see tools/gen_softfloat_cases.py), IEEE regime.

enum ReferenceOp { kAdd, kMul, kFma, kCvt, kI2F, kF2I, kRcp };

// One generated row. The rows are positional initialisers, so the order of these members is the
// layout of the data file, and moving a member means generating the file again. Which members
// matter depends on op: runReference passes on only those its routine takes.
struct ReferenceCase {
    ReferenceOp op;
    uint32_t code1;  // operand format, source format or integer code
    uint32_t code2;  // accumulator, destination or integer code
    // Stored as a plain number and cast back in runReference, so the numbering of FloatRoundMode
    // is part of the data's contract. The reciprocal takes no mode and ignores it.
    uint32_t mode;
    // Addition and multiplication use a and b, the fused form uses all three, and conversions,
    // integer cases and the reciprocal read only a.
    uint32_t a, b, c;
    uint32_t expected;
};

// The rows are pasted in as text inside the braces, so the data file can hold nothing but
// initialisers and comments. The table is constexpr, so a value that would need narrowing is
// rejected at compile time.
constexpr ReferenceCase kReferenceCases[] = {
#include "data/softfloat_cases.inc"
};

// Dispatches one row to the routine named by op and returns the word it stored. The trailing flags
// are fixed here and not read from the row, so the data has to be generated for exactly these
// settings.
uint32_t runReference(const ReferenceCase& r) {
    const auto mode = static_cast<FloatRoundMode>(r.mode);
    // A filler that makes an output left unwritten visible as a wrong result, where a start value
    // of zero could pass for a correct zero.
    uint32_t out = 0xDEADBEEF;
    switch (r.op) {
        case kAdd:
            // The final true selects the IEEE regime, in which subnormal operands count as values:
            // 0x0001 + 0x0001 in fp16 gives 0x0002, not zero.
            softFloatAdd(r.a, r.b, mode, r.code1, &out, true);
            break;
        case kMul:
            softFloatMul(r.a, r.b, mode, r.code1, &out, true);
            break;
        case kFma:
            softFloatFma(r.a, r.b, r.c, mode, r.code1, r.code2, &out, true);
            break;
        case kCvt:
            // The flag here is carryToZero, not a regime. With false, an fp16 result that rounds
            // up out of the subnormal range stays the smallest normal number, 0x0400.
            softFloatConvert(r.code1, r.a, r.code2, mode, &out, false);
            break;
        case kI2F:
            softIntToFloat(r.code1, r.a, r.code2, mode, &out);
            break;
        case kF2I:
            softFloatToInt(r.code1, r.a, r.code2, mode, &out, true);
            break;
        case kRcp:
            // No mode is passed; the literal cases below show the fp32 quotient rounded to
            // nearest.
            softFloatReciprocal(r.code1, r.a, &out);
            break;
    }
    return out;
}

// Runs every reference case of one operation; reports the first mismatches.
void checkReference(ReferenceOp op, size_t minimumCases) {
    // Counts the rows that were really run, for the minimum check at the end.
    size_t count = 0;
    size_t failures = 0;
    std::string report;
    for (const ReferenceCase& r : kReferenceCases) {
        if (r.op != op) continue;
        ++count;
        const uint32_t got = runReference(r);
        if (got == r.expected) continue;
        // Every mismatch is counted, but only the first 20 are written out, so a broken routine
        // does not bury the log under thousands of lines.
        if (++failures <= 20) {
            report += fmt::format(
                "codes {:#x}/{:#x} mode {} a={:#x} b={:#x} c={:#x}: got {:#x}, "
                "want {:#x}\n",
                r.code1, r.code2, r.mode, r.a, r.b, r.c, got, r.expected);
        }
    }
    // Guards against a vacuous pass: with a truncated table, or none of this operation's rows in
    // it, the failure count would be zero as well.
    EXPECT_GE(count, minimumCases);
    EXPECT_EQ(failures, 0u) << report;
}

TEST(SoftFloatReference, AdditionMatchesMpfr) {
    checkReference(kAdd, 1000);
}
TEST(SoftFloatReference, MultiplicationMatchesMpfr) {
    checkReference(kMul, 1000);
}
TEST(SoftFloatReference, FusedMultiplyAddMatchesMpfr) {
    // The minimum is a floor and not the exact row count, so rows can be added without touching
    // it. Each operation has its own floor.
    checkReference(kFma, 500);
}
TEST(SoftFloatReference, FormatConversionsMatchMpfr) {
    checkReference(kCvt, 1000);
}
TEST(SoftFloatReference, IntegerToFloatMatchesMpfr) {
    checkReference(kI2F, 1000);
}
TEST(SoftFloatReference, FloatToIntegerMatchesExactRounding) {
    checkReference(kF2I, 1000);
}
TEST(SoftFloatReference, ReciprocalMatchesMpfr) {
    checkReference(kRcp, 100);
}

// The routines never use the host's floating point: its rounding mode must
// not show in any result.
TEST(SoftFloatReference, ResultsIgnoreHostRoundingMode) {
    // The rounding mode is state of the running thread, so it is saved here and put back after
    // each pass; otherwise it would leak into later tests.
    const int saved = std::fegetround();
    for (int hostMode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        // A failed fesetround leaves the mode as it was, so returning from the test at this point
        // needs no restore.
        ASSERT_EQ(std::fesetround(hostMode), 0);
        size_t failures = 0;
        // Only a counter is updated while the altered mode is in force. Formatting and test macros
        // are kept out of this stretch.
        for (const ReferenceCase& r : kReferenceCases) failures += runReference(r) != r.expected;
        // Restored before the expectation, so that the reporting code runs under the usual mode.
        std::fesetround(saved);
        EXPECT_EQ(failures, 0u) << "host rounding mode " << hostMode;
    }
}

// ---------------------------------------------------------------------------
// Addition and multiplication: the literal cases, both regimes.

enum class Arith { Add, Mul };

// One addition or multiplication in one format and regime, with its result under each of the four
// modes. Operands and results share the format given by code.
struct ArithCase {
    Arith op;
    uint32_t code;
    uint32_t a, b;
    // True selects the IEEE regime, false the flush regime. The regime changes how subnormals,
    // NaNs and tiny results are treated, so many operand pairs appear once for each.
    bool ieee;
    // Expected result under EVEN, ZERO, PINF, NINF.
    uint32_t expected[4];
};

// Runs one operation and returns the stored word. Anything other than Add is taken as a
// multiplication, so a new Arith value needs its own branch here.
uint32_t arith(Arith op, uint32_t code, uint32_t a, uint32_t b, FloatRoundMode mode, bool ieee) {
    uint32_t out = 0xDEADBEEF;
    if (op == Arith::Add) {
        softFloatAdd(a, b, mode, code, &out, ieee);
    } else {
        softFloatMul(a, b, mode, code, &out, ieee);
    }
    return out;
}

// Readable names for the ieee argument of arith. They do not fit the other boolean flags in this
// suite, such as carryToZero, which mean something else.
constexpr bool IEEE = true;
constexpr bool FLUSH = false;

// Two rows show how to read the columns. In fp16, 0x7BFF + 0x7BFF is 65504 + 65504 = 131008,
// beyond the largest finite value: EVEN and PINF give infinity 0x7C00, while ZERO and NINF stop at
// 0x7BFF. In the flush regime, 0x0401 + 0x8400 leaves exactly 2^-24, which is below the normal
// range: PINF moves it out to the smallest normal, 0x0400, and the other modes give zero. The IEEE
// regime keeps the same sum as 0x0001 under every mode.
const ArithCase kArithCases[] = {
    // Exact sums in each format, either regime.
    {Arith::Add, F16, 0x3C00, 0x3C00, IEEE, {0x4000, 0x4000, 0x4000, 0x4000}},
    {Arith::Add, F16, 0x3C00, 0x3C00, FLUSH, {0x4000, 0x4000, 0x4000, 0x4000}},
    {Arith::Add, BF16, 0x3F80, 0x3F80, IEEE, {0x4000, 0x4000, 0x4000, 0x4000}},
    {Arith::Add, BF16, 0x3F80, 0x3F80, FLUSH, {0x4000, 0x4000, 0x4000, 0x4000}},
    {Arith::Add, F24, 0x3F8000, 0x3F8000, IEEE, {0x400000, 0x400000, 0x400000, 0x400000}},
    {Arith::Add, F24, 0x3F8000, 0x3F8000, FLUSH, {0x400000, 0x400000, 0x400000, 0x400000}},
    {Arith::Add,
     F32,
     0x3F800000,
     0x3F800000,
     FLUSH,
     {0x40000000, 0x40000000, 0x40000000, 0x40000000}},
    // Overflow by mode.
    {Arith::Add, F16, 0x7BFF, 0x7BFF, IEEE, {0x7C00, 0x7BFF, 0x7C00, 0x7BFF}},
    {Arith::Add, F16, 0x7BFF, 0x7BFF, FLUSH, {0x7C00, 0x7BFF, 0x7C00, 0x7BFF}},
    {Arith::Add, F16, 0xFBFF, 0xFBFF, IEEE, {0xFC00, 0xFBFF, 0xFBFF, 0xFC00}},
    // Infinities and NaNs: the fixed NaN in the IEEE regime, infinities in the flush regime.
    {Arith::Add, F16, 0x7C00, 0xFC00, IEEE, {0x7C01, 0x7C01, 0x7C01, 0x7C01}},
    {Arith::Add, F16, 0x7C00, 0xFC00, FLUSH, {0x7C00, 0x7C00, 0x7C00, 0x7C00}},
    {Arith::Add, F16, 0x7E00, 0x3C00, IEEE, {0x7C01, 0x7C01, 0x7C01, 0x7C01}},
    {Arith::Add, F16, 0xFE00, 0x3C00, IEEE, {0x7C01, 0x7C01, 0x7C01, 0x7C01}},
    {Arith::Add, F16, 0x7E00, 0x3C00, FLUSH, {0x7C00, 0x7C00, 0x7C00, 0x7C00}},
    {Arith::Add, F16, 0xFE00, 0x3C00, FLUSH, {0xFC00, 0xFC00, 0xFC00, 0xFC00}},
    {Arith::Add, F16, 0xFC00, 0xFC00, IEEE, {0xFC00, 0xFC00, 0xFC00, 0xFC00}},
    {Arith::Add, F16, 0xFC00, 0xFC00, FLUSH, {0xFC00, 0xFC00, 0xFC00, 0xFC00}},
    {Arith::Add, F16, 0xFE00, 0xFC01, FLUSH, {0xFC00, 0xFC00, 0xFC00, 0xFC00}},
    {Arith::Add, F16, 0x3C00, 0xFC00, IEEE, {0xFC00, 0xFC00, 0xFC00, 0xFC00}},
    {Arith::Add,
     F32,
     0x7F800000,
     0xFF800000,
     IEEE,
     {0x7F800001, 0x7F800001, 0x7F800001, 0x7F800001}},
    {Arith::Add,
     F32,
     0xFFC00000,
     0x3F800000,
     IEEE,
     {0x7F800001, 0x7F800001, 0x7F800001, 0x7F800001}},
    // Signs of zero sums.
    {Arith::Add, F16, 0x8000, 0x8000, IEEE, {0x0000, 0x0000, 0x0000, 0x8000}},
    {Arith::Add, F16, 0x8000, 0x8000, FLUSH, {0x8000, 0x8000, 0x8000, 0x8000}},
    {Arith::Add, F16, 0x0000, 0x0000, IEEE, {0x0000, 0x0000, 0x0000, 0x0000}},
    {Arith::Add, F16, 0x8000, 0x0000, IEEE, {0x0000, 0x0000, 0x0000, 0x8000}},
    {Arith::Add, F16, 0x8000, 0x0000, FLUSH, {0x0000, 0x0000, 0x0000, 0x8000}},
    {Arith::Add, F16, 0x3C00, 0xBC00, IEEE, {0x0000, 0x0000, 0x0000, 0x8000}},
    {Arith::Add, F16, 0x3C00, 0xBC00, FLUSH, {0x0000, 0x0000, 0x0000, 0x8000}},
    // Subnormal operands: values in the IEEE regime, zeros in the flush regime.
    {Arith::Add, F16, 0x0001, 0x0001, IEEE, {0x0002, 0x0002, 0x0002, 0x0002}},
    {Arith::Add, F16, 0x0001, 0x0001, FLUSH, {0x0000, 0x0000, 0x0000, 0x0000}},
    {Arith::Add, F16, 0x8001, 0x8001, FLUSH, {0x8000, 0x8000, 0x8000, 0x8000}},
    {Arith::Add, F16, 0x0400, 0x8001, IEEE, {0x03FF, 0x03FF, 0x03FF, 0x03FF}},
    {Arith::Add, F16, 0x0400, 0x8001, FLUSH, {0x0400, 0x0400, 0x0400, 0x0400}},
    {Arith::Add, F16, 0x7BFF, 0x0001, IEEE, {0x7BFF, 0x7BFF, 0x7C00, 0x7BFF}},
    {Arith::Add, F16, 0x7BFF, 0x0001, FLUSH, {0x7BFF, 0x7BFF, 0x7BFF, 0x7BFF}},
    // A tiny exact sum goes to the flush rule.
    {Arith::Add, F16, 0x0401, 0x8400, FLUSH, {0x0000, 0x0000, 0x0400, 0x0000}},
    {Arith::Add, F16, 0x8401, 0x0400, FLUSH, {0x8000, 0x8000, 0x8000, 0x8400}},
    {Arith::Add, F16, 0x0401, 0x8400, IEEE, {0x0001, 0x0001, 0x0001, 0x0001}},
    // Directed rounding of an inexact sum.
    {Arith::Add, F16, 0x3C00, 0x0001, IEEE, {0x3C00, 0x3C00, 0x3C01, 0x3C00}},
    {Arith::Add, F16, 0xBC00, 0x8001, IEEE, {0xBC00, 0xBC00, 0xBC00, 0xBC01}},
    // Bits above the sign bit are ignored.
    {Arith::Add, F16, 0xFFFF3C00, 0x00013C00, IEEE, {0x4000, 0x4000, 0x4000, 0x4000}},
    {Arith::Add, F24, 0xFF3F8000, 0x3F8000, FLUSH, {0x400000, 0x400000, 0x400000, 0x400000}},

    // Multiplication specials.
    {Arith::Mul, F16, 0x7C00, 0x0000, IEEE, {0x7C01, 0x7C01, 0x7C01, 0x7C01}},
    {Arith::Mul, F16, 0x7C00, 0x0000, FLUSH, {0x7C00, 0x7C00, 0x7C00, 0x7C00}},
    {Arith::Mul, F16, 0x0000, 0xFC00, FLUSH, {0x7C00, 0x7C00, 0x7C00, 0x7C00}},
    {Arith::Mul, F16, 0x0001, 0xFC00, FLUSH, {0x7C00, 0x7C00, 0x7C00, 0x7C00}},
    {Arith::Mul, F16, 0x7C00, 0xBC00, IEEE, {0xFC00, 0xFC00, 0xFC00, 0xFC00}},
    {Arith::Mul, F16, 0x7C00, 0xBC00, FLUSH, {0xFC00, 0xFC00, 0xFC00, 0xFC00}},
    {Arith::Mul, F16, 0x7C00, 0x8001, IEEE, {0xFC00, 0xFC00, 0xFC00, 0xFC00}},
    {Arith::Mul, F16, 0x7E00, 0x3C00, IEEE, {0x7C01, 0x7C01, 0x7C01, 0x7C01}},
    {Arith::Mul, F16, 0x7E00, 0xBC00, FLUSH, {0xFC00, 0xFC00, 0xFC00, 0xFC00}},
    {Arith::Mul, F16, 0x8000, 0x3C00, IEEE, {0x8000, 0x8000, 0x8000, 0x8000}},
    {Arith::Mul, F16, 0x8001, 0x3C00, FLUSH, {0x8000, 0x8000, 0x8000, 0x8000}},
    // Products in and below the subnormal range.
    {Arith::Mul, F16, 0x0400, 0x0400, IEEE, {0x0000, 0x0000, 0x0001, 0x0000}},
    {Arith::Mul, F16, 0x8400, 0x0400, IEEE, {0x8000, 0x8000, 0x8000, 0x8001}},
    {Arith::Mul, F16, 0x0200, 0x4000, IEEE, {0x0400, 0x0400, 0x0400, 0x0400}},
    {Arith::Mul, F16, 0x0200, 0x4000, FLUSH, {0x0000, 0x0000, 0x0000, 0x0000}},
    {Arith::Mul, F16, 0x3BFF, 0x0400, IEEE, {0x0400, 0x03FF, 0x0400, 0x03FF}},
    {Arith::Mul, F16, 0x3BFF, 0x0400, FLUSH, {0x0400, 0x0000, 0x0400, 0x0000}},
    {Arith::Mul, F16, 0x3BFF, 0x8400, FLUSH, {0x8400, 0x8000, 0x8000, 0x8400}},
    // fp32 products far below the subnormal range.
    {Arith::Mul,
     F32,
     0x00800000,
     0x00800000,
     IEEE,
     {0x00000000, 0x00000000, 0x00000001, 0x00000000}},
    {Arith::Mul,
     F32,
     0x80800000,
     0x00800000,
     IEEE,
     {0x80000000, 0x80000000, 0x80000000, 0x80000001}},
    {Arith::Mul,
     F32,
     0x00000001,
     0x00000001,
     IEEE,
     {0x00000000, 0x00000000, 0x00000001, 0x00000000}},
    // Just above half the smallest subnormal: EVEN rounds up only for the excess.
    {Arith::Mul,
     F32,
     0x3F000001,
     0x00000001,
     IEEE,
     {0x00000001, 0x00000000, 0x00000001, 0x00000000}},
    {Arith::Mul,
     F32,
     0x3F000000,
     0x00000001,
     IEEE,
     {0x00000000, 0x00000000, 0x00000001, 0x00000000}},
    {Arith::Mul,
     F32,
     0x3F400000,
     0x00000003,
     IEEE,
     {0x00000002, 0x00000002, 0x00000003, 0x00000002}},
    // Overflowing products.
    {Arith::Mul,
     F32,
     0x7F7FFFFF,
     0x40000000,
     IEEE,
     {0x7F800000, 0x7F7FFFFF, 0x7F800000, 0x7F7FFFFF}},
    {Arith::Mul,
     F32,
     0xFF7FFFFF,
     0x40000000,
     FLUSH,
     {0xFF800000, 0xFF7FFFFF, 0xFF7FFFFF, 0xFF800000}},
    {Arith::Mul, F24, 0x7F7FFF, 0x3F8001, FLUSH, {0x7F8000, 0x7F7FFF, 0x7F8000, 0x7F7FFF}},
};

TEST(SoftFloatArithmetic, LiteralCasesUnderEveryMode) {
    for (const ArithCase& c : kArithCases) {
        // The index m picks both the mode and the expected column.
        for (int m = 0; m < 4; ++m) {
            EXPECT_EQ(arith(c.op, c.code, c.a, c.b, kModes[m], c.ieee), c.expected[m])
                << fmt::format("{} code {:#x} {:#x} {:#x} {} {}",
                               c.op == Arith::Add ? "add" : "mul", c.code, c.a, c.b,
                               c.ieee ? "ieee" : "flush", modeName(kModes[m]));
        }
    }
}

// Casts numbers that name no mode and expects the ZERO column each time. The inputs are ones where
// rounding toward zero differs from at least one other mode.
TEST(SoftFloatArithmetic, ModesOutsideTheFourRoundTowardZero) {
    for (uint32_t value : {4u, 5u, 0xFFFFFFFFu}) {
        const auto mode = static_cast<FloatRoundMode>(value);
        // The sum is 1 + 2^-24, just above 1. PINF would give 0x3C01; dropping the excess leaves
        // 0x3C00.
        EXPECT_EQ(arith(Arith::Add, F16, 0x3C00, 0x0001, mode, IEEE), 0x3C00u) << value;
        // The overflow stops at the largest finite value, where EVEN would give the infinity
        // 0x7C00.
        EXPECT_EQ(arith(Arith::Add, F16, 0x7BFF, 0x7BFF, mode, IEEE), 0x7BFFu) << value;
        // The product is 2^-14 - 2^-25, halfway between 0x03FF and 0x0400. Toward zero it becomes
        // 0x03FF, which is subnormal, and the flush regime turns that into zero. EVEN would round
        // up to the normal 0x0400 and keep it.
        EXPECT_EQ(arith(Arith::Mul, F16, 0x3BFF, 0x0400, mode, FLUSH), 0x0000u) << value;
    }
}

// Away from the subnormal range the two regimes agree: they differ only in
// what they make of subnormals, NaNs and tiny results.
TEST(SoftFloatArithmetic, RegimesAgreeOnNormalOperandsAndResults) {
    // A constant start value makes the operand sequence repeatable, so a failure comes back when
    // the same build is run again.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        // A linear congruential step; the unsigned product wraps modulo 2^64 by design. The upper
        // half is returned because the low bits of such a generator repeat with short periods.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 32);
    };
    for (uint32_t code : {F16, BF16, F24, F32}) {
        // Takes the field widths out of the code itself. For fp16 that is 10 fraction and 5
        // exponent bits, which makes allOnes 31 and puts the sign at bit 15.
        const int man = static_cast<int>(code & 0xFF);
        const int exp = static_cast<int>((code >> 8) & 0xF);
        // This exponent field is reserved for infinities and NaNs.
        const uint32_t allOnes = (1u << exp) - 1;
        auto normal = [&] {
            // Yields 1 to allOnes - 1. For fp16, next() % 30 is 0 to 29, so the field runs from 1
            // to 30 and avoids both the zeros and subnormals at 0 and the infinities and NaNs at
            // 31.
            const uint32_t field = 1 + next() % (allOnes - 1);
            // Joins sign, exponent and fraction. The shifts bind tighter than the bitwise or, so
            // the three parts land in separate bit ranges.
            return (next() & 1u) << (exp + man) | field << man | (next() & ((1u << man) - 1));
        };
        int compared = 0;
        for (int i = 0; i < 4000; ++i) {
            const uint32_t a = normal();
            const uint32_t b = normal();
            // Cycling through the modes gives each of them 1000 of the 4000 operand pairs.
            const FloatRoundMode mode = kModes[i % 4];
            for (Arith op : {Arith::Add, Arith::Mul}) {
                const uint32_t ieee = arith(op, code, a, b, mode, IEEE);
                // Masking after the shift removes the sign, leaving the exponent field of the IEEE
                // result.
                const uint32_t field = (ieee >> man) & allOnes;
                // The check looks at the rounded result, not the exact one. A product that rounds
                // up to the smallest normal, such as 0x3BFF * 0x0400 under EVEN, is still
                // compared, and both regimes give 0x0400 for it.
                if (field == 0) continue;  // tiny or zero: the regimes may differ
                ++compared;
                // An assertion and not an expectation: after one mismatch the rest of the random
                // run would add little but noise.
                ASSERT_EQ(arith(op, code, a, b, mode, FLUSH), ieee)
                    << fmt::format("code {:#x} {:#x} {:#x} {}", code, a, b, modeName(mode));
            }
        }
        // At most 8000 comparisons are possible per format, two operations on 4000 pairs.
        // Requiring more than half makes sure that the skip above has not emptied the test.
        EXPECT_GT(compared, 4000) << code;
    }
}

// ---------------------------------------------------------------------------
// Fused multiply-add.

struct FmaCase {
    // The factors a and b are fp16 patterns, while c and the expected result are fp32 patterns.
    uint32_t a, b, c;
    FloatRoundMode mode;
    // Governs the fp16 factors only. The rows with a subnormal accumulator treat it as a zero of
    // its sign even when this is true.
    bool subnormals;
    uint32_t expected;
};

// The second row proves that the product is not rounded on its own. 0x3C01 is 1 + 2^-10 and its
// square is 1 + 2^-9 + 2^-20; subtracting 1 leaves 2^-9 + 2^-20, which is 0x3B001000. Rounding the
// product to fp16 first would lose the last term and give 0x3B000000. Among the specials, an
// infinite or NaN accumulator with a finite product follows the overflow rule of the mode, so ZERO
// gives 0x7F7FFFFF, whereas an infinite product stays infinite under ZERO.
const FmaCase kFmaCases[] = {
    {0x3C00, 0x3C00, 0x3F800000, EVEN, true, 0x40000000},
    {0x3C01, 0x3C01, 0xBF800000, EVEN, true, 0x3B001000},  // one rounding
    {0x0001, 0x0001, 0x00000000, EVEN, true, 0x27800000},
    {0x0001, 0x0001, 0x00000000, EVEN, false, 0x00000000},
    {0x3C00, 0x3C00, 0xBF800000, EVEN, true, 0x00000000},
    {0x3C00, 0x3C00, 0xBF800000, NINF, true, 0x80000000},
    {0x3C00, 0x3C00, 0xBF800000, PINF, false, 0x00000000},
    // Zero product and zero accumulator: the common sign, or +0 (-0 under NINF).
    {0x8000, 0x3C00, 0x80000000, EVEN, true, 0x80000000},
    {0x8000, 0x3C00, 0x00000000, EVEN, true, 0x00000000},
    {0x8000, 0x3C00, 0x00000000, NINF, true, 0x80000000},
    // A subnormal accumulator is a zero of its sign.
    {0x8000, 0x3C00, 0x80000001, ZERO, true, 0x80000000},
    {0x3C00, 0x3C00, 0x007FFFFF, ZERO, true, 0x3F800000},
    // A subnormal multiplicand is a zero of its sign when subnormals are off.
    {0x8001, 0x3C00, 0x80000000, EVEN, false, 0x80000000},
    {0x0001, 0x3C00, 0x3F800000, PINF, false, 0x3F800000},
    {0x0001, 0x3C00, 0x3F800000, PINF, true, 0x3F800001},
    // Specials.
    {0x7E00, 0x3C00, 0x00000000, EVEN, true, 0x7F800000},
    {0xFE00, 0x3C00, 0x00000000, EVEN, true, 0x7F800000},
    {0xFE00, 0x0000, 0x00000000, EVEN, false, 0xFF800000},
    {0x7C00, 0x0000, 0xFF800000, EVEN, true, 0x7F800000},
    {0x7C00, 0x0000, 0xFF800000, EVEN, false, 0x7F800000},
    {0xFC00, 0x0000, 0x00000000, EVEN, true, 0x7F800000},
    {0xFC00, 0x0000, 0x00000000, EVEN, false, 0xFF800000},
    {0xBC00, 0x7C00, 0x7F800000, EVEN, true, 0x7F800000},
    {0xBC00, 0x7C00, 0xFF800000, EVEN, true, 0xFF800000},
    {0xBC00, 0x7C00, 0x3F800000, ZERO, true, 0xFF800000},
    {0x3C00, 0x3C00, 0x7FC00000, EVEN, true, 0x7F800000},
    {0x3C00, 0x3C00, 0x7FC00000, ZERO, true, 0x7F7FFFFF},
    {0x3C00, 0x3C00, 0x7FC00000, PINF, true, 0x7F800000},
    {0x3C00, 0x3C00, 0x7FC00000, NINF, true, 0x7F7FFFFF},
    {0x3C00, 0x3C00, 0xFF800000, EVEN, true, 0xFF800000},
    {0x3C00, 0x3C00, 0xFF800000, ZERO, true, 0xFF7FFFFF},
    {0x3C00, 0x3C00, 0xFF800000, PINF, true, 0xFF7FFFFF},
    {0x3C00, 0x3C00, 0xFF800000, NINF, true, 0xFF800000},
};

TEST(SoftFloatFma, LiteralCasesWithFp32Accumulator) {
    for (const FmaCase& c : kFmaCases) {
        uint32_t out = 0xDEADBEEF;
        // The formats are fixed at this call, so the table rows carry none. A row for another
        // accumulator format needs a separate table, as in the next test.
        softFloatFma(c.a, c.b, c.c, c.mode, F16, F32, &out, c.subnormals);
        EXPECT_EQ(out, c.expected) << fmt::format("{:#x} * {:#x} + {:#x} {} subnormals {}", c.a,
                                                  c.b, c.c, modeName(c.mode), c.subnormals);
    }
}

TEST(SoftFloatFma, Bf16AccumulatorRoundsOnce) {
    struct Case {
        uint32_t a, b, c;
        FloatRoundMode mode;
        uint32_t expected;
    };
    // A bf16 number has 7 fraction bits, so neighbours just above 2 are 2^-6 apart. The sum 2 +
    // 2^-10 therefore falls back to 0x4000 under EVEN and moves up to 0x4001 under PINF.
    const Case cases[] = {
        {0x3C00, 0x3C00, 0x3F80, EVEN, 0x4000},
        {0x3C01, 0x3C00, 0x3F80, EVEN, 0x4000},  // 2 + 2^-10 is below half an ulp
        {0x3C01, 0x3C00, 0x3F80, PINF, 0x4001},
        {0x3C00, 0x3C00, 0xBF80, NINF, 0x8000},
        {0x3C00, 0x3C00, 0x7FC0, ZERO, 0x7F7F},
        {0x7C00, 0x3C00, 0xFF80, EVEN, 0x7F80},
    };
    for (const Case& c : cases) {
        uint32_t out = 0xDEADBEEF;
        // Only the accumulator and the result are bf16; the factors are still read as fp16.
        softFloatFma(c.a, c.b, c.c, c.mode, F16, BF16, &out, true);
        EXPECT_EQ(out, c.expected) << fmt::format("{:#x} * {:#x} + {:#x}", c.a, c.b, c.c);
    }
}

// ---------------------------------------------------------------------------
// Conversions between formats.

struct ConvertCase {
    // Initialisers are positional: source code, source bits, destination code. src and dst have
    // the same type, so swapping them compiles without complaint.
    uint32_t src;
    uint32_t bits;
    uint32_t dst;
    // When set, an fp32 value whose fp16 rounding carries from the subnormal range into the
    // smallest normal becomes a zero of its sign instead. Values that are normal in fp16 before
    // rounding are unaffected.
    bool carryToZero;
    uint32_t expected[4];  // EVEN, ZERO, PINF, NINF
};

// The carry rows follow one value. 0x387FE000 is 2^-14 - 2^-25, halfway between fp16 0x03FF and
// 0x0400. EVEN rounds up to 0x0400, or to 0x0000 with carryToZero, while ZERO and NINF stay at
// 0x03FF either way. At the top end, 65520 lies halfway between 65504 and 65536 and still obeys
// the mode, but from 65536 on the result is infinity even under ZERO.
const ConvertCase kConvertCases[] = {
    // fp16 to bf16, fp32 and fp16.
    {F16, 0x3C01, BF16, false, {0x3F80, 0x3F80, 0x3F81, 0x3F80}},
    {F16, 0xBC01, BF16, false, {0xBF80, 0xBF80, 0xBF80, 0xBF81}},
    {F16, 0x7E00, BF16, false, {0x7F80, 0x7F80, 0x7F80, 0x7F80}},
    {F16, 0xFC00, BF16, false, {0xFF80, 0xFF80, 0xFF80, 0xFF80}},
    {F16, 0x8000, BF16, false, {0x8000, 0x8000, 0x8000, 0x8000}},
    {F16, 0x0001, BF16, false, {0x3380, 0x3380, 0x3380, 0x3380}},
    {F16, 0xFC00, F32, false, {0xFF800000, 0xFF800000, 0xFF800000, 0xFF800000}},
    {F16, 0x7C01, F32, false, {0x7F800000, 0x7F800000, 0x7F800000, 0x7F800000}},
    {F16, 0x0001, F32, false, {0x33800000, 0x33800000, 0x33800000, 0x33800000}},
    {F16, 0x83FF, F32, false, {0xB87FC000, 0xB87FC000, 0xB87FC000, 0xB87FC000}},
    {F16, 0x7E00, F16, false, {0x7C00, 0x7C00, 0x7C00, 0x7C00}},
    {F16, 0xFC01, F16, false, {0xFC00, 0xFC00, 0xFC00, 0xFC00}},
    {F16, 0x0001, F16, false, {0x0001, 0x0001, 0x0001, 0x0001}},
    // fp32 to fp16: saturation from 2^16, overflow rules below it.
    {F32, 0x477FF000, F16, false, {0x7C00, 0x7BFF, 0x7C00, 0x7BFF}},  // 65520
    {F32, 0x4788B800, F16, false, {0x7C00, 0x7C00, 0x7C00, 0x7C00}},  // 70000
    {F32, 0xC788B800, F16, false, {0xFC00, 0xFC00, 0xFC00, 0xFC00}},  // -70000
    {F32, 0x47800000, F16, false, {0x7C00, 0x7C00, 0x7C00, 0x7C00}},  // 65536
    {F32, 0x7FC00000, F16, false, {0x7C00, 0x7C00, 0x7C00, 0x7C00}},
    {F32, 0xFF800000, F16, false, {0xFC00, 0xFC00, 0xFC00, 0xFC00}},
    // fp32 to fp16 near and below the subnormal range.
    {F32, 0x33000000, F16, false, {0x0000, 0x0000, 0x0001, 0x0000}},  // 2^-25
    {F32, 0xB3000000, F16, false, {0x8000, 0x8000, 0x8000, 0x8001}},
    {F32, 0x33400000, F16, false, {0x0001, 0x0000, 0x0001, 0x0000}},  // 1.5 * 2^-25
    {F32, 0x00000001, F16, false, {0x0000, 0x0000, 0x0000, 0x0000}},
    {F32, 0x807FFFFF, F16, false, {0x8000, 0x8000, 0x8000, 0x8000}},
    // The carry out of the subnormal range, with and without carryToZero.
    {F32, 0x387FE000, F16, false, {0x0400, 0x03FF, 0x0400, 0x03FF}},
    {F32, 0x387FE000, F16, true, {0x0000, 0x03FF, 0x0000, 0x03FF}},
    {F32, 0x387FF000, F16, false, {0x0400, 0x03FF, 0x0400, 0x03FF}},
    {F32, 0x387FF000, F16, true, {0x0000, 0x03FF, 0x0000, 0x03FF}},
    {F32, 0x387FFFFF, F16, false, {0x0400, 0x03FF, 0x0400, 0x03FF}},
    {F32, 0x387FFFFF, F16, true, {0x0000, 0x03FF, 0x0000, 0x03FF}},
    {F32, 0x387FC000, F16, false, {0x03FF, 0x03FF, 0x03FF, 0x03FF}},
    {F32, 0x387FC000, F16, true, {0x03FF, 0x03FF, 0x03FF, 0x03FF}},
    {F32, 0x387FC001, F16, true, {0x03FF, 0x03FF, 0x0000, 0x03FF}},
    {F32, 0xB87FE000, F16, false, {0x8400, 0x83FF, 0x83FF, 0x8400}},
    {F32, 0xB87FE000, F16, true, {0x8000, 0x83FF, 0x83FF, 0x8000}},
    {F32, 0xB87FC001, F16, true, {0x83FF, 0x83FF, 0x83FF, 0x8000}},
    {F32, 0x38800000, F16, true, {0x0400, 0x0400, 0x0400, 0x0400}},  // already normal
    // fp32 to bf16.
    {F32, 0x3F808000, BF16, false, {0x3F80, 0x3F80, 0x3F81, 0x3F80}},
    {F32, 0x3F818000, BF16, false, {0x3F82, 0x3F81, 0x3F82, 0x3F81}},
    {F32, 0x7F7FFFFF, BF16, false, {0x7F80, 0x7F7F, 0x7F80, 0x7F7F}},
    {F32, 0xFF7FFFFF, BF16, false, {0xFF80, 0xFF7F, 0xFF7F, 0xFF80}},
    {F32, 0x7FC00001, BF16, false, {0x7F80, 0x7F80, 0x7F80, 0x7F80}},
    {F32, 0x807FFFFF, BF16, false, {0x8000, 0x8000, 0x8000, 0x8000}},
    // fp32 to fp24 drops the low eight bits whatever the mode.
    {F32, 0x3F8000FF, F24, false, {0x3F8000, 0x3F8000, 0x3F8000, 0x3F8000}},
    {F32, 0xBF8000FF, F24, false, {0xBF8000, 0xBF8000, 0xBF8000, 0xBF8000}},
    {F32, 0x7F800001, F24, false, {0x7F8000, 0x7F8000, 0x7F8000, 0x7F8000}},
    {F32, 0x7FC00000, F24, false, {0x7FC000, 0x7FC000, 0x7FC000, 0x7FC000}},
    // fp24 to fp32 appends eight zero bits; a NaN stays a NaN.
    {F24, 0x7F8001, F32, false, {0x7F800100, 0x7F800100, 0x7F800100, 0x7F800100}},
    {F24, 0x000001, F32, false, {0x00000100, 0x00000100, 0x00000100, 0x00000100}},
    // Canonicalisation.
    {F32, 0x7FC00000, F32, false, {0x7F800000, 0x7F800000, 0x7F800000, 0x7F800000}},
    {F32, 0xFF800001, F32, false, {0xFF800000, 0xFF800000, 0xFF800000, 0xFF800000}},
    {F32, 0x80000001, F32, false, {0x80000000, 0x80000000, 0x80000000, 0x80000000}},
    {F32, 0x3F800001, F32, false, {0x3F800001, 0x3F800001, 0x3F800001, 0x3F800001}},
    {BF16, 0x0001, BF16, false, {0x0000, 0x0000, 0x0000, 0x0000}},
    {BF16, 0xFFC1, BF16, false, {0xFF80, 0xFF80, 0xFF80, 0xFF80}},
    {BF16, 0x3F81, BF16, false, {0x3F81, 0x3F81, 0x3F81, 0x3F81}},
    // bf16 to fp32 flushes subnormals; bf16 to fp16 follows fp32 to fp16.
    {BF16, 0x8001, F32, false, {0x80000000, 0x80000000, 0x80000000, 0x80000000}},
    {BF16, 0x7FC1, F32, false, {0x7F800000, 0x7F800000, 0x7F800000, 0x7F800000}},
    {BF16, 0x3F81, F32, false, {0x3F810000, 0x3F810000, 0x3F810000, 0x3F810000}},
    {BF16, 0x4780, F16, false, {0x7C00, 0x7C00, 0x7C00, 0x7C00}},  // 65536
    {BF16, 0x477F, F16, false, {0x7BF8, 0x7BF8, 0x7BF8, 0x7BF8}},
    {BF16, 0x3FFF, F16, false, {0x3FF8, 0x3FF8, 0x3FF8, 0x3FF8}},
    {BF16, 0x33C0, F16, false, {0x0002, 0x0001, 0x0002, 0x0001}},  // 1.5 * 2^-24
    {BF16, 0x387F, F16, true, {0x03FC, 0x03FC, 0x03FC, 0x03FC}},   // carryToZero is fp32's only
};

TEST(SoftFloatConvert, LiteralCasesUnderEveryMode) {
    for (const ConvertCase& c : kConvertCases) {
        for (int m = 0; m < 4; ++m) {
            uint32_t out = 0xDEADBEEF;
            softFloatConvert(c.src, c.bits, c.dst, kModes[m], &out, c.carryToZero);
            EXPECT_EQ(out, c.expected[m])
                << fmt::format("{:#x} -> {:#x}: {:#x} {} carryToZero {}", c.src, c.dst, c.bits,
                               modeName(kModes[m]), c.carryToZero);
        }
    }
}

// Every pair a unit uses converts without a message; every other pair says so.
TEST(SoftFloatConvert, UnsupportedPairsSayNotSupported) {
    // The last code stands for no known format. The five codes form 25 pairs, of which 11 are
    // supported and 14 have to be refused.
    const uint32_t codes[] = {F16, BF16, F24, F32, 0x123};
    // The relation is not symmetric: fp32 converts to fp24, but fp24 converts only to fp32 and not
    // even to itself. Support for a new pair has to be entered here too, or the silent conversion
    // will be reported as a failure.
    auto supported = [](uint32_t src, uint32_t dst) {
        if (src == F32) return dst == F16 || dst == BF16 || dst == F24 || dst == F32;
        if (src == F16 || src == BF16) return dst == F16 || dst == BF16 || dst == F32;
        if (src == F24) return dst == F32;
        return false;
    };
    for (uint32_t src : codes) {
        for (uint32_t dst : codes) {
            uint32_t out = 0xDEADBEEF;
            // Capturing cannot be nested, so each capture is closed by GetCapturedStdout before
            // the next pair starts. Only the conversion runs in between, which keeps other output
            // out of the compared text.
            testing::internal::CaptureStdout();
            // The input pattern hardly matters, since for supported pairs only the silence is
            // checked; their numeric results are covered by the table above.
            softFloatConvert(src, 0x3C00, dst, EVEN, &out, false);
            const std::string printed = testing::internal::GetCapturedStdout();
            if (supported(src, dst)) {
                EXPECT_EQ(printed, "") << fmt::format("{:#x} -> {:#x}", src, dst);
            } else {
                EXPECT_EQ(printed, "NOT SUPPORTED\n") << fmt::format("{:#x} -> {:#x}", src, dst);
                // A refused conversion still writes its output: the filler has to be replaced by
                // zero.
                EXPECT_EQ(out, 0u);
            }
        }
    }
}

// These helpers take a host float and no mode; the expected values are those of rounding to
// nearest even, apart from fp24, which truncates. bit_cast supplies exact patterns, including
// subnormals and NaNs that are awkward to write as literals.
TEST(SoftFloatConvert, HostValueHelpers) {
    // 65520 is the tie between the largest finite fp16 value, 65504, and 65536, and the even
    // choice is infinity.
    EXPECT_EQ(softFloatF32ToF16(65520.0f), 0x7C00);
    EXPECT_EQ(softFloatF32ToF16(1.0f), 0x3C00);
    EXPECT_EQ(softFloatF32ToF16(std::bit_cast<float>(0x387FE000u)), 0x0400);  // carry kept
    EXPECT_EQ(softFloatF32ToF16(std::bit_cast<float>(0x00000001u)), 0x0000);
    // This and the next line are both ties. 0x3F80 is already even and stays, while 0x3F81 is odd
    // and moves up to 0x3F82.
    EXPECT_EQ(softFloatF32ToBF16(std::bit_cast<float>(0x3F808000u)), 0x3F80);
    EXPECT_EQ(softFloatF32ToBF16(std::bit_cast<float>(0x3F818000u)), 0x3F82);
    EXPECT_EQ(softFloatF32ToBF16(std::bit_cast<float>(0x7FC00000u)), 0x7F80);
    // The low byte 0xFF is dropped, although rounding to nearest would have carried into the next
    // value.
    EXPECT_EQ(softFloatF32ToF24(std::bit_cast<float>(0xBF8000FFu)), 0xBF8000u);
    EXPECT_EQ(softFloatCanonF32(std::bit_cast<float>(0x7FC00000u)), 0x7F800000u);
    EXPECT_EQ(softFloatCanonF32(std::bit_cast<float>(0x80000001u)), 0x80000000u);
    // An ordinary number has to pass through canonicalisation unchanged.
    EXPECT_EQ(softFloatCanonF32(-2.5f), 0xC0200000u);
}

// ---------------------------------------------------------------------------
// Integers.

struct IntToFloatCase {
    // Selects both the width and the signedness with which value is read.
    uint32_t intCode;
    // Always passed as a full 32-bit word; for narrow types the bits above the width are ignored.
    // 0x1FF read as SI8 is 0xFF, that is -1 and 0xBC00 in fp16, while as UI8 it is 255 and 0x5BF8.
    uint32_t value;
    uint32_t dst;
    uint32_t expected[4];  // EVEN, ZERO, PINF, NINF
};

// 16777217 is 2^24 + 1, one bit too long for fp32, and lies halfway between 2^24 and 2^24 + 2.
// EVEN, ZERO and NINF give 0x4B800000, and PINF gives 0x4B800001. The fp16 rows around 65520 mark
// the overflow boundary: 65519 still rounds to 0x7BFF under EVEN, while 65520 goes to infinity.
const IntToFloatCase kIntToFloatCases[] = {
    {kIntCodeSI32, 0xFFFFFFFF, F32, {0xBF800000, 0xBF800000, 0xBF800000, 0xBF800000}},
    {kIntCodeSI32, 16777217, F32, {0x4B800000, 0x4B800000, 0x4B800001, 0x4B800000}},
    {kIntCodeSI32, 0x80000000, F32, {0xCF000000, 0xCF000000, 0xCF000000, 0xCF000000}},
    {kIntCodeUI32, 0x80000000, F32, {0x4F000000, 0x4F000000, 0x4F000000, 0x4F000000}},
    {kIntCodeUI32, 0xFFFFFFFF, F32, {0x4F800000, 0x4F7FFFFF, 0x4F800000, 0x4F7FFFFF}},
    {kIntCodeSI32, 0, F32, {0, 0, 0, 0}},
    {kIntCodeSI16, 65535, F16, {0xBC00, 0xBC00, 0xBC00, 0xBC00}},
    {kIntCodeUI16, 65535, F16, {0x7C00, 0x7BFF, 0x7C00, 0x7BFF}},
    {kIntCodeUI16, 65519, F16, {0x7BFF, 0x7BFF, 0x7C00, 0x7BFF}},
    {kIntCodeUI16, 65520, F16, {0x7C00, 0x7BFF, 0x7C00, 0x7BFF}},
    {kIntCodeSI32, 0xFFFF0010, F16, {0xFC00, 0xFBFF, 0xFBFF, 0xFC00}},  // -65520
    {kIntCodeSI8, 0x1FF, F16, {0xBC00, 0xBC00, 0xBC00, 0xBC00}},
    {kIntCodeUI8, 0x1FF, F16, {0x5BF8, 0x5BF8, 0x5BF8, 0x5BF8}},
    {kIntCodeSI8, 0x80, F16, {0xD800, 0xD800, 0xD800, 0xD800}},
    {kIntCodeUI8, 0x100, F16, {0, 0, 0, 0}},  // the low byte is zero
    {kIntCodeSI32, 0x01000001, F24, {0x4B8000, 0x4B8000, 0x4B8001, 0x4B8000}},
    {kIntCodeSI32, 0xFEFFFFFF, F24, {0xCB8000, 0xCB8000, 0xCB8000, 0xCB8001}},
    {kIntCodeSI16, 0x0101, BF16, {0x4380, 0x4380, 0x4381, 0x4380}},
};

TEST(SoftFloatIntegers, IntToFloatLiteralCases) {
    for (const IntToFloatCase& c : kIntToFloatCases) {
        for (int m = 0; m < 4; ++m) {
            uint32_t out = 0xDEADBEEF;
            softIntToFloat(c.intCode, c.value, c.dst, kModes[m], &out);
            EXPECT_EQ(out, c.expected[m]) << fmt::format("int {:#x} {:#x} -> {:#x} {}", c.intCode,
                                                         c.value, c.dst, modeName(kModes[m]));
        }
    }
}

// One conversion to an integer type. Expected words are full 32-bit results: narrow signed types
// are sign-extended, so -128 as SI8 is 0xFFFFFF80, and unsigned ones are zero-extended.
struct FloatToIntCase {
    uint32_t src;
    uint32_t bits;
    uint32_t intCode;
    // Decides whether a subnormal input counts as its tiny value or as zero. It shows only in
    // directed modes: the smallest fp32 subnormal gives 1 under PINF when this is on and 0 when it
    // is off.
    bool subnormals;
    uint32_t expected[4];  // EVEN, ZERO, PINF, NINF
};

// Rounding comes with clamping to the target range. 255.5 as UI8 is 255 even under PINF, and -129
// as SI8 is -128. Under NINF, -0.5 becomes -1 as SI32 but 0 as UI32. Infinities and NaNs go to the
// end of the range that matches their sign, so 0xFFC00000 as SI16 gives 0xFFFF8000.
const FloatToIntCase kFloatToIntCases[] = {
    {F32, 0x40200000, kIntCodeSI32, true, {2, 2, 3, 2}},  // 2.5
    {F32, 0xC0200000, kIntCodeSI32, true, {0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFD}},
    {F32, 0x40600000, kIntCodeSI32, true, {4, 3, 4, 3}},           // 3.5
    {F32, 0xBF000000, kIntCodeSI32, true, {0, 0, 0, 0xFFFFFFFF}},  // -0.5
    {F32, 0xBF000000, kIntCodeUI32, true, {0, 0, 0, 0}},
    {F32, 0x437F8000, kIntCodeUI8, true, {255, 255, 255, 255}},  // 255.5
    {F32, 0x501502F9, kIntCodeSI32, true, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
    {F32, 0xFF800000, kIntCodeSI32, true, {0x80000000, 0x80000000, 0x80000000, 0x80000000}},
    {F32, 0x7FC00000, kIntCodeSI32, true, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
    {F32, 0xFFC00000, kIntCodeSI16, true, {0xFFFF8000, 0xFFFF8000, 0xFFFF8000, 0xFFFF8000}},
    {F32, 0x7F800000, kIntCodeUI16, true, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
    {F32, 0xFF800000, kIntCodeUI8, true, {0, 0, 0, 0}},
    {F32, 0x00000000, kIntCodeSI32, true, {0, 0, 0, 0}},
    {F32, 0x80000000, kIntCodeSI32, true, {0, 0, 0, 0}},
    {F32, 0x4F000000, kIntCodeUI32, true, {0x80000000, 0x80000000, 0x80000000, 0x80000000}},
    {F32, 0x4F800000, kIntCodeUI32, true, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    {F32, 0xBF800000, kIntCodeSI8, true, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    {F32, 0xC3010000, kIntCodeSI8, true, {0xFFFFFF80, 0xFFFFFF80, 0xFFFFFF80, 0xFFFFFF80}},
    {F16, 0x3E00, kIntCodeSI32, true, {2, 1, 2, 1}},  // 1.5
    {F16, 0xBE00, kIntCodeSI16, true, {0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE}},
    {F24, 0x402000, kIntCodeSI32, true, {2, 2, 3, 2}},
    {BF16, 0x4020, kIntCodeSI32, true, {2, 2, 3, 2}},
    // Subnormals: zero when off, their tiny value when on.
    {F32, 0x00000001, kIntCodeSI32, false, {0, 0, 0, 0}},
    {F32, 0x00000001, kIntCodeSI32, true, {0, 0, 1, 0}},
    {F32, 0x80000001, kIntCodeSI32, true, {0, 0, 0, 0xFFFFFFFF}},
    {F16, 0x0001, kIntCodeSI32, true, {0, 0, 1, 0}},
    {F16, 0x0001, kIntCodeSI32, false, {0, 0, 0, 0}},
};

TEST(SoftFloatIntegers, FloatToIntLiteralCases) {
    for (const FloatToIntCase& c : kFloatToIntCases) {
        for (int m = 0; m < 4; ++m) {
            uint32_t out = 0xDEADBEEF;
            // Here the last flag is the subnormal switch of the row, unlike runReference, which
            // fixes it to true.
            softFloatToInt(c.src, c.bits, c.intCode, kModes[m], &out, c.subnormals);
            EXPECT_EQ(out, c.expected[m])
                << fmt::format("{:#x} {:#x} -> int {:#x} {} subnormals {}", c.src, c.bits,
                               c.intCode, modeName(kModes[m]), c.subnormals);
        }
    }
}

// ---------------------------------------------------------------------------
// Reciprocal.

TEST(SoftFloatReciprocal, LiteralCases) {
    struct Case {
        uint32_t code, bits, expected;
    };
    // One third shows how the narrow formats differ. The fp32 quotient is 0x3EAAAAAB; bf16 rounds
    // it to 0x3EAB, but fp24 expects 0x3EAAAA, the same word with its low byte cut off, where
    // rounding to nearest would give 0x3EAAAB.
    const Case cases[] = {
        {F32, 0x40000000, 0x3F000000},  // 2
        {F32, 0x40400000, 0x3EAAAAAB},  // 3, rounded to nearest
        {F32, 0xC0400000, 0xBEAAAAAB},
        {F32, 0x00000000, 0x7F800000},
        {F32, 0x80000000, 0xFF800000},
        {F32, 0x7F800000, 0x00000000},
        {F32, 0xFF800000, 0x80000000},
        {F32, 0x7FC00000, 0x00000000},  // a NaN widens to an infinity
        {F32, 0x00000001, 0x7F800000},  // a subnormal widens to a zero
        {F32, 0x7F000000, 0x00000000},  // the subnormal quotient 2^-127 becomes zero
        {F16, 0x4000, 0x3800},
        {F16, 0x4200, 0x3555},
        {F16, 0x0001, 0x7C00},  // 2^24 saturates
        {F16, 0x7E00, 0x0000},
        {BF16, 0x4040, 0x3EAB},
        {BF16, 0x0001, 0x7F80},
        {F24, 0x404000, 0x3EAAAA},
        {F24, 0x800000, 0xFF8000},
        {F24, 0x7F8001, 0x7FC001},  // an fp24 NaN stays one: quietened, payload kept
        {F24, 0x000001, 0x7F8000},  // an fp24 subnormal keeps its value: the quotient overflows
    };
    for (const Case& c : cases) {
        uint32_t out = 0xDEADBEEF;
        softFloatReciprocal(c.code, c.bits, &out);
        EXPECT_EQ(out, c.expected) << fmt::format("1 / {:#x} in {:#x}", c.bits, c.code);
    }
}

TEST(SoftFloatReciprocal, UnsupportedCodeSaysSoTwice) {
    uint32_t out = 0xDEADBEEF;
    testing::internal::CaptureStdout();
    softFloatReciprocal(0x123, 0x3C00, &out);
    // The comparison is exact, so one message or three would fail. The text is twice what a single
    // refused softFloatConvert prints.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NOT SUPPORTED\nNOT SUPPORTED\n");
    // As with a refused conversion, the output ends up as zero and does not keep the filler.
    EXPECT_EQ(out, 0u);
}

}  // namespace
}  // namespace kxtl
