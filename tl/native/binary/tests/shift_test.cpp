// The shift kernels: the rules at every width and at the extreme amounts,
// through the broadcasting body and the single-amount path; kinds, checks,
// and the trace lines of both paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "binary/tests/trace_check.h"
#include "common/tests/integer_tensors.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &)>;
using test::integerTensor;
using test::readIntegers;

// Checks BitShift and ArithShift against one large table of expected values, then checks refusals,
// empty outputs, strided views and trace text with smaller cases of their own. A positive amount
// shifts right and a negative one left. The shape of the amount decides the code path: shape [1]
// goes to the single-amount loop, while other shapes, rank 0 and [1, 1] among them, go through the
// broadcasting body. Most tests build operands with integerTensor, call a kernel on an allocated
// fout and read the result back as long values.
constexpr long longMin = std::numeric_limits<long>::min();
constexpr long longMax = std::numeric_limits<long>::max();
// The int limits are held as long so that they can stand in the long fields of the case table and
// be compared with values read back as long.
constexpr long intMin = std::numeric_limits<int>::min();
constexpr long intMax = std::numeric_limits<int>::max();

// One row of the rule table: shift a, of type lhs, by s, of type rhs, and expect the given value
// in an output of type fout. The three types are independent, since the width of lhs sets the
// shift rule, the width of fout sets how much of the result is kept, and the amount type only has
// to carry s exactly.
struct ShiftCase {
  // True selects ArithShift and false BitShift. The same operands can differ between them: an si8
  // -128 by 8 gives -1 arithmetically but 0 logically.
  bool arith;
  ET fout;
  ET lhs;
  ET rhs;
  // Operands are kept as long whatever their tensor type, so one struct serves all four widths;
  // integerTensor receives the type beside the value.
  long a;
  long s;
  // The value as stored in fout and read back with its sign, not the mathematical result. An si64
  // 300 shifted right by 1 is 150, which in an si8 fout reads as 150 - 256 = -106.
  long expected;
};

// Logical rows work on a 32-bit word for si8, si16 and si32 lhs and on a 64-bit word for si64,
// with the amount's magnitude taken modulo that word size. Narrow values enter with zeros above
// them: si8 -1 is 0xFF, so by 4 it gives 15, by 8 it gives 0, and by 33 it shifts by 1 and gives
// 127. The direction comes from the sign before the modulo is taken, so -33 is a left shift by 1,
// not a mask of the negative bits.
const std::vector<ShiftCase> &shiftCases() {
  // A left shift is cut to the width of lhs before it is widened: si8 64 by -1 is 0x80, stored as
  // -128 even in an si64 fout. Arithmetic rows do not wrap the amount: for an n-bit lhs, a right
  // shift beyond n - 1 leaves 0 or -1 by sign, and a left shift beyond n - 1 leaves 0. So si32 5
  // by 4294967297 must be 0; keeping only the amount's low 32 bits would shift by 1 and give 2.
  static const std::vector<ShiftCase> cases = {
      // Logical shifts: the n-bit pattern on a 32-bit word, count modulo 32.
      {false, ET::si8, ET::si8, ET::si64, -1, 4, 15},
      {false, ET::si8, ET::si8, ET::si64, -1, -4, -16},
      {false, ET::si8, ET::si8, ET::si64, -1, 8, 0},
      {false, ET::si8, ET::si8, ET::si64, -1, 31, 0},
      {false, ET::si8, ET::si8, ET::si64, -1, 32, -1},
      {false, ET::si8, ET::si8, ET::si64, -1, 33, 127},
      {false, ET::si64, ET::si8, ET::si32, -1, 4, 15},
      {false, ET::si64, ET::si8, ET::si32, -1, -4, -16},
      {false, ET::si64, ET::si8, ET::si16, -1, 32, -1},
      {false, ET::si64, ET::si8, ET::si8, -1, 33, 127},
      {false, ET::si64, ET::si8, ET::si8, -128, 33, 64},
      {false, ET::si64, ET::si64, ET::si8, -1, 1, longMax},
      {false, ET::si8, ET::si64, ET::si8, -1, 1, -1},
      {false, ET::si64, ET::si32, ET::si16, intMin, 31, 1},
      {false, ET::si64, ET::si32, ET::si16, intMin, -1, 0},
      {false, ET::si64, ET::si32, ET::si16, intMin, 32, intMin},
      {false, ET::si32, ET::si16, ET::si64, 1, -15, -32768},
      {false, ET::si32, ET::si16, ET::si64, 1, -16, 0},
      {false, ET::si32, ET::si16, ET::si64, 1, -32, 1},
      {false, ET::si32, ET::si16, ET::si64, 1, -33, 2},
      {false, ET::si64, ET::si64, ET::si64, 1, -64, 1},
      {false, ET::si64, ET::si64, ET::si64, 1, -65, 2},
      {false, ET::si16, ET::si16, ET::si8, -300, 0, -300},
      // The most negative amounts: magnitudes taken without overflow.
      {false, ET::si32, ET::si32, ET::si64, 1, longMin, 1},
      {false, ET::si64, ET::si64, ET::si64, 3, longMin, 3},
      {false, ET::si64, ET::si64, ET::si64, 3, longMax, 0},
      {false, ET::si8, ET::si8, ET::si8, 1, -128, 1},
      {false, ET::si32, ET::si32, ET::si32, 1, intMin, 1},
      // Arithmetic shifts: limit n - 1 by lhs type, sign beyond it.
      {true, ET::si8, ET::si8, ET::si32, -128, 7, -1},
      {true, ET::si8, ET::si8, ET::si32, -128, 8, -1},
      {true, ET::si8, ET::si8, ET::si32, -128, -7, 0},
      {true, ET::si8, ET::si8, ET::si32, -128, -8, 0},
      {true, ET::si8, ET::si8, ET::si32, 100, 8, 0},
      {true, ET::si8, ET::si8, ET::si16, 1, -7, -128},
      {true, ET::si64, ET::si8, ET::si16, 1, -7, -128},
      {true, ET::si32, ET::si32, ET::si64, -7, 1, -4},
      {true, ET::si32, ET::si32, ET::si64, -7, -1, -14},
      {true, ET::si32, ET::si32, ET::si64, -7, 1L << 32, -1},
      {true, ET::si32, ET::si32, ET::si64, 7, 1L << 32, 0},
      {true, ET::si32, ET::si32, ET::si64, -1, 31, -1},
      {true, ET::si32, ET::si32, ET::si64, -1, 32, -1},
      {true, ET::si32, ET::si32, ET::si64, -1, -32, 0},
      {true, ET::si64, ET::si64, ET::si8, 5, -128, 0},
      {true, ET::si64, ET::si64, ET::si8, -5, 127, -1},
      {true, ET::si32, ET::si32, ET::si32, 5, intMin, 0},
      {true, ET::si32, ET::si32, ET::si32, -5, intMax, -1},
      {true, ET::si16, ET::si16, ET::si8, 16384, -1, -32768},
      {true, ET::si64, ET::si16, ET::si8, 16384, -1, -32768},
      {true, ET::si64, ET::si64, ET::si64, -5, longMin, 0},
      {true, ET::si64, ET::si64, ET::si64, -5, longMax, -1},
      {true, ET::si64, ET::si64, ET::si64, longMin, 63, -1},
      {true, ET::si64, ET::si64, ET::si64, 1, -63, longMin},
      // si64 fout: the lhs's own width decides, the result is sign-extended.
      {false, ET::si64, ET::si8, ET::si64, -5, 0, -5},
      {false, ET::si64, ET::si8, ET::si8, -1, 1, 127},
      {false, ET::si64, ET::si16, ET::si64, -1, 4, 4095},
      {false, ET::si64, ET::si16, ET::si32, -1, 4, 4095},
      {false, ET::si64, ET::si16, ET::si16, -1, 4, 4095},
      {false, ET::si64, ET::si16, ET::si8, -1, 4, 4095},
      {false, ET::si64, ET::si32, ET::si32, -8, 1, 2147483644},
      {false, ET::si64, ET::si64, ET::si32, -8, 1, 9223372036854775804L},
      {false, ET::si64, ET::si8, ET::si16, -128, 7, 1},
      {false, ET::si64, ET::si32, ET::si8, -1, 31, 1},
      {false, ET::si64, ET::si64, ET::si8, -1, 63, 1},
      {false, ET::si64, ET::si64, ET::si8, -1, -1, -2},
      {false, ET::si64, ET::si8, ET::si8, 100, -2, -112},
      {false, ET::si64, ET::si16, ET::si8, 16384, -1, -32768},
      {false, ET::si64, ET::si32, ET::si8, 1073741824, -1, intMin},
      {false, ET::si64, ET::si32, ET::si8, 3, -1, 6},
      {false, ET::si64, ET::si32, ET::si8, -1, 1, intMax},
      {false, ET::si64, ET::si32, ET::si8, -1, -1, -2},
      {false, ET::si64, ET::si8, ET::si32, 1, -8, 0},
      {false, ET::si64, ET::si8, ET::si32, 1, -31, 0},
      {false, ET::si64, ET::si16, ET::si32, -1, 16, 0},
      {false, ET::si64, ET::si16, ET::si32, -1, 31, 0},
      {false, ET::si64, ET::si16, ET::si16, -8, 1, 32764},
      {false, ET::si64, ET::si16, ET::si16, -8, 16, 0},
      {false, ET::si64, ET::si16, ET::si16, -8, -1, -16},
      {false, ET::si64, ET::si16, ET::si16, -8, -16, 0},
      {false, ET::si64, ET::si8, ET::si8, -128, 1, 64},
      {false, ET::si64, ET::si8, ET::si8, -128, 8, 0},
      {false, ET::si64, ET::si8, ET::si8, 64, -1, -128},
      {true, ET::si64, ET::si64, ET::si8, -8, 2, -2},
      {true, ET::si64, ET::si64, ET::si8, -8, -2, -32},
      {true, ET::si64, ET::si64, ET::si8, -8, 0, -8},
      {true, ET::si64, ET::si64, ET::si8, -8, 63, -1},
      {true, ET::si64, ET::si64, ET::si8, 8, 63, 0},
      {true, ET::si64, ET::si64, ET::si8, 3, -63, longMin},
      {true, ET::si64, ET::si64, ET::si8, -8, 64, -1},
      {true, ET::si64, ET::si64, ET::si8, 8, 64, 0},
      {true, ET::si64, ET::si64, ET::si8, -8, -64, 0},
      {true, ET::si64, ET::si64, ET::si8, -8, -100, 0},
      {true, ET::si64, ET::si8, ET::si64, -1, 2147483648L, -1},
      {true, ET::si64, ET::si16, ET::si64, 1, 2147483648L, 0},
      {true, ET::si64, ET::si32, ET::si64, -1, 4294967296L, -1},
      {true, ET::si64, ET::si64, ET::si64, -1, 4294967296L, -1},
      {true, ET::si64, ET::si64, ET::si64, 1, 4294967296L, 0},
      {true, ET::si64, ET::si8, ET::si64, -1, -4294967296L, 0},
      {true, ET::si64, ET::si32, ET::si32, -1, intMin, 0},
      {true, ET::si64, ET::si16, ET::si16, -1, -32768, 0},
      {true, ET::si64, ET::si8, ET::si8, -1, -128, 0},
      {true, ET::si64, ET::si16, ET::si64, -1, longMin, 0},
      {true, ET::si64, ET::si8, ET::si8, 64, -1, -128},
      {true, ET::si64, ET::si8, ET::si8, 64, -2, 0},
      {true, ET::si64, ET::si8, ET::si8, -128, 7, -1},
      {true, ET::si64, ET::si8, ET::si8, -128, 8, -1},
      {true, ET::si64, ET::si8, ET::si8, -128, 100, -1},
      {true, ET::si64, ET::si8, ET::si8, -128, -1, 0},
      {true, ET::si64, ET::si8, ET::si8, -128, -8, 0},
      {true, ET::si64, ET::si8, ET::si8, 127, 8, 0},
      {true, ET::si64, ET::si16, ET::si16, -32768, 15, -1},
      {true, ET::si64, ET::si32, ET::si8, 1, -31, intMin},
      {true, ET::si64, ET::si32, ET::si8, intMin, 31, -1},
      {true, ET::si64, ET::si32, ET::si8, intMin, 32, -1},
      // si32 fout: an si64 result keeps its low 32 bits.
      {false, ET::si32, ET::si64, ET::si32, 4294967301L, 0, 5},
      {false, ET::si32, ET::si8, ET::si32, -1, 0, -1},
      {false, ET::si32, ET::si8, ET::si32, -1, 1, 127},
      {false, ET::si32, ET::si16, ET::si32, -1, 1, 32767},
      {false, ET::si32, ET::si32, ET::si32, -1, 1, intMax},
      {false, ET::si32, ET::si64, ET::si32, -1, 1, -1},
      {false, ET::si32, ET::si64, ET::si32, -1, 32, -1},
      {false, ET::si32, ET::si64, ET::si32, -1, 33, intMax},
      {false, ET::si32, ET::si32, ET::si32, -8, 1, 2147483644},
      {false, ET::si32, ET::si8, ET::si8, -1, -1, -2},
      {false, ET::si32, ET::si16, ET::si8, 1, -15, -32768},
      {false, ET::si32, ET::si32, ET::si8, 1, -31, intMin},
      {false, ET::si32, ET::si32, ET::si8, 1, 32, 1},
      {false, ET::si32, ET::si32, ET::si8, 1, -32, 1},
      {false, ET::si32, ET::si32, ET::si8, 1, 33, 0},
      {false, ET::si32, ET::si32, ET::si8, 5, 33, 2},
      {false, ET::si32, ET::si8, ET::si8, 5, 33, 2},
      {false, ET::si32, ET::si8, ET::si8, -1, 8, 0},
      {false, ET::si32, ET::si8, ET::si8, -1, 31, 0},
      {false, ET::si32, ET::si8, ET::si8, -1, 32, -1},
      {false, ET::si32, ET::si8, ET::si64, -1, -32, -1},
      {false, ET::si32, ET::si8, ET::si8, -1, 33, 127},
      {false, ET::si32, ET::si8, ET::si8, -1, -33, -2},
      {false, ET::si32, ET::si8, ET::si8, 64, -1, -128},
      {false, ET::si32, ET::si8, ET::si8, -128, -1, 0},
      {false, ET::si32, ET::si8, ET::si8, 100, -2, -112},
      {false, ET::si32, ET::si8, ET::si8, 100, -128, 100},
      {false, ET::si32, ET::si8, ET::si8, -1, 4, 15},
      {false, ET::si32, ET::si16, ET::si8, -32768, 32, -32768},
      {false, ET::si32, ET::si16, ET::si8, -1, 16, 0},
      {false, ET::si32, ET::si16, ET::si8, -1, -16, 0},
      {false, ET::si32, ET::si16, ET::si8, 16384, -1, -32768},
      {false, ET::si32, ET::si64, ET::si8, 5, -64, 5},
      {false, ET::si32, ET::si64, ET::si8, 1, -64, 1},
      {false, ET::si32, ET::si64, ET::si8, 1, -63, 0},
      {false, ET::si32, ET::si64, ET::si8, 1, -32, 0},
      {false, ET::si32, ET::si64, ET::si8, 3, -31, intMin},
      {false, ET::si32, ET::si32, ET::si64, 7, 4294967296L, 7},
      {false, ET::si32, ET::si64, ET::si64, 7, 4294967296L, 7},
      {false, ET::si32, ET::si16, ET::si64, -3, -4294967296L, -3},
      {false, ET::si32, ET::si8, ET::si64, -3, longMin, -3},
      {true, ET::si32, ET::si32, ET::si8, -8, 1, -4},
      {true, ET::si32, ET::si32, ET::si8, -8, -1, -16},
      {true, ET::si32, ET::si32, ET::si8, -8, 31, -1},
      {true, ET::si32, ET::si32, ET::si8, -8, 32, -1},
      {true, ET::si32, ET::si32, ET::si8, -8, -28, intMin},
      {true, ET::si32, ET::si32, ET::si8, -8, -29, 0},
      {true, ET::si32, ET::si32, ET::si8, -8, -32, 0},
      {true, ET::si32, ET::si32, ET::si32, -8, intMin, 0},
      {true, ET::si32, ET::si8, ET::si8, -128, 7, -1},
      {true, ET::si32, ET::si8, ET::si8, -128, 8, -1},
      {true, ET::si32, ET::si8, ET::si8, -128, -128, 0},
      {true, ET::si32, ET::si8, ET::si8, 100, -1, -56},
      {true, ET::si32, ET::si16, ET::si8, 16384, -1, -32768},
      {true, ET::si32, ET::si16, ET::si8, 16384, -2, 0},
      {true, ET::si32, ET::si64, ET::si8, (1L << 40) + 3, 0, 3},
      {true, ET::si32, ET::si64, ET::si8, -(1L << 40), 3, 0},
      {true, ET::si32, ET::si64, ET::si8, -(1L << 40), 9, intMin},
      {true, ET::si32, ET::si64, ET::si8, -(1L << 40), 40, -1},
      {true, ET::si32, ET::si64, ET::si8, -(1L << 40), 63, -1},
      {true, ET::si32, ET::si64, ET::si8, 1L << 40, 63, 0},
      {true, ET::si32, ET::si64, ET::si8, -4294967301L, 1, 2147483645},
      {true, ET::si32, ET::si64, ET::si8, -4294967301L, 32, -2},
      {true, ET::si32, ET::si64, ET::si8, 2147483648L, -1, 0},
      {true, ET::si32, ET::si64, ET::si8, 5, -128, 0},
      {true, ET::si32, ET::si32, ET::si8, -5, 32, -1},
      {true, ET::si32, ET::si32, ET::si8, 5, 32, 0},
      {true, ET::si32, ET::si32, ET::si64, -5, 4294967296L, -1},
      {true, ET::si32, ET::si32, ET::si64, 5, 4294967296L, 0},
      {true, ET::si32, ET::si32, ET::si64, -5, longMin, 0},
      // si16 fout: the low 16 bits of the working word, si8 first cut to 8.
      {false, ET::si16, ET::si64, ET::si8, 65537, 0, 1},
      {false, ET::si16, ET::si8, ET::si8, -1, 0, -1},
      {false, ET::si16, ET::si8, ET::si8, -1, 4, 15},
      {false, ET::si16, ET::si16, ET::si8, -1, 4, 4095},
      {false, ET::si16, ET::si32, ET::si8, -1, 4, -1},
      {false, ET::si16, ET::si32, ET::si8, -1, 16, -1},
      {false, ET::si16, ET::si32, ET::si8, -1, 17, 32767},
      {false, ET::si16, ET::si32, ET::si32, 74565, 0, 9029},
      {false, ET::si16, ET::si32, ET::si8, 1, -31, 0},
      {false, ET::si16, ET::si32, ET::si8, -1, 32, -1},
      {false, ET::si16, ET::si16, ET::si8, -1, 1, 32767},
      {false, ET::si16, ET::si16, ET::si8, -1, 15, 1},
      {false, ET::si16, ET::si16, ET::si8, -1, 16, 0},
      {false, ET::si16, ET::si16, ET::si8, -1, 31, 0},
      {false, ET::si16, ET::si16, ET::si8, -1, 32, -1},
      {false, ET::si16, ET::si16, ET::si8, -1, 33, 32767},
      {false, ET::si16, ET::si16, ET::si8, 1, -15, -32768},
      {false, ET::si16, ET::si16, ET::si8, 1, -16, 0},
      {false, ET::si16, ET::si16, ET::si8, 1, -32, 1},
      {false, ET::si16, ET::si16, ET::si8, 1, -33, 2},
      {false, ET::si16, ET::si16, ET::si8, 16384, 33, 8192},
      {false, ET::si16, ET::si16, ET::si16, 7, -32768, 7},
      {false, ET::si16, ET::si8, ET::si8, 1, -7, -128},
      {false, ET::si16, ET::si8, ET::si8, 1, -8, 0},
      {false, ET::si16, ET::si8, ET::si8, -1, 1, 127},
      {false, ET::si16, ET::si8, ET::si8, 64, -1, -128},
      {false, ET::si16, ET::si8, ET::si8, -128, -1, 0},
      {false, ET::si16, ET::si8, ET::si8, -1, 8, 0},
      {false, ET::si16, ET::si8, ET::si16, -1, 32, -1},
      {false, ET::si16, ET::si8, ET::si32, -1, -32, -1},
      {false, ET::si16, ET::si64, ET::si8, -1, 48, -1},
      {false, ET::si16, ET::si64, ET::si8, -1, 49, 32767},
      {false, ET::si16, ET::si64, ET::si8, -1, 64, -1},
      {false, ET::si16, ET::si64, ET::si8, 65537, -64, 1},
      {false, ET::si16, ET::si64, ET::si8, 1, -15, -32768},
      {false, ET::si16, ET::si64, ET::si8, 1, -63, 0},
      {false, ET::si16, ET::si64, ET::si8, 1, -64, 1},
      {false, ET::si16, ET::si64, ET::si64, -1, longMin, -1},
      {false, ET::si16, ET::si32, ET::si32, 65539, intMin, 3},
      {true, ET::si16, ET::si16, ET::si8, -8, 2, -2},
      {true, ET::si16, ET::si16, ET::si8, -1, 100, -1},
      {true, ET::si16, ET::si16, ET::si8, 5, 100, 0},
      {true, ET::si16, ET::si16, ET::si8, -5, -100, 0},
      {true, ET::si16, ET::si16, ET::si8, -32768, 15, -1},
      {true, ET::si16, ET::si16, ET::si8, -32768, 16, -1},
      {true, ET::si16, ET::si16, ET::si8, 32767, 16, 0},
      {true, ET::si16, ET::si16, ET::si8, 1, -15, -32768},
      {true, ET::si16, ET::si16, ET::si8, 1, -16, 0},
      {true, ET::si16, ET::si16, ET::si8, 3, -14, -16384},
      {true, ET::si16, ET::si16, ET::si8, 7, 1, 3},
      {true, ET::si16, ET::si16, ET::si8, -7, 1, -4},
      {true, ET::si16, ET::si16, ET::si16, 7, -32768, 0},
      {true, ET::si16, ET::si8, ET::si8, 64, -1, -128},
      {true, ET::si16, ET::si8, ET::si8, 64, -2, 0},
      {true, ET::si16, ET::si8, ET::si8, 1, -7, -128},
      {true, ET::si16, ET::si8, ET::si8, 1, -8, 0},
      {true, ET::si16, ET::si8, ET::si8, -128, 7, -1},
      {true, ET::si16, ET::si8, ET::si8, -128, 8, -1},
      {true, ET::si16, ET::si8, ET::si8, 127, 8, 0},
      {true, ET::si16, ET::si8, ET::si8, -128, -1, 0},
      {true, ET::si16, ET::si8, ET::si8, -1, -128, 0},
      {true, ET::si16, ET::si32, ET::si8, 1, -31, 0},
      {true, ET::si16, ET::si32, ET::si8, 1, -32, 0},
      {true, ET::si16, ET::si32, ET::si8, -65536, 16, -1},
      {true, ET::si16, ET::si32, ET::si8, 65536, 0, 0},
      {true, ET::si16, ET::si32, ET::si8, 100000, 1, -15536},
      {true, ET::si16, ET::si32, ET::si8, -1, 31, -1},
      {true, ET::si16, ET::si32, ET::si8, -1, 32, -1},
      {true, ET::si16, ET::si32, ET::si32, -1, intMin, 0},
      {true, ET::si16, ET::si64, ET::si8, -1, 63, -1},
      {true, ET::si16, ET::si64, ET::si8, -1, 64, -1},
      {true, ET::si16, ET::si64, ET::si8, 1099511627776L, 30, 1024},
      {true, ET::si16, ET::si64, ET::si8, 1, -63, 0},
      {true, ET::si16, ET::si64, ET::si64, -1, longMin, 0},
      {true, ET::si16, ET::si16, ET::si64, -3, 2147483648L, -1},
      {true, ET::si16, ET::si16, ET::si64, 3, 4294967296L, 0},
      {true, ET::si16, ET::si32, ET::si64, -3, 4294967299L, -1},
      // si8 fout: the low byte of the working word.
      {false, ET::si8, ET::si8, ET::si8, -1, 1, 127},
      {false, ET::si8, ET::si8, ET::si8, -1, 7, 1},
      {false, ET::si8, ET::si8, ET::si8, 64, -1, -128},
      {false, ET::si8, ET::si8, ET::si8, 64, -8, 0},
      {false, ET::si8, ET::si8, ET::si8, 64, -32, 64},
      {false, ET::si8, ET::si8, ET::si8, 64, 0, 64},
      {false, ET::si8, ET::si8, ET::si8, -128, 1, 64},
      {false, ET::si8, ET::si8, ET::si8, -128, -1, 0},
      {false, ET::si8, ET::si8, ET::si8, -128, 0, -128},
      {false, ET::si8, ET::si8, ET::si8, -128, 7, 1},
      {false, ET::si8, ET::si8, ET::si8, -128, 32, -128},
      {false, ET::si8, ET::si8, ET::si8, -128, 33, 64},
      {false, ET::si8, ET::si8, ET::si8, 1, -7, -128},
      {false, ET::si8, ET::si8, ET::si8, 5, -128, 5},
      {false, ET::si8, ET::si8, ET::si32, 5, 32, 5},
      {false, ET::si8, ET::si8, ET::si32, 5, 33, 2},
      {false, ET::si8, ET::si8, ET::si32, 5, -32, 5},
      {false, ET::si8, ET::si8, ET::si64, -2, 40, 0},
      {false, ET::si8, ET::si16, ET::si8, 256, 1, -128},
      {false, ET::si8, ET::si16, ET::si8, -1, 4, -1},
      {false, ET::si8, ET::si16, ET::si8, -1, 8, -1},
      {false, ET::si8, ET::si16, ET::si8, -1, 9, 127},
      {false, ET::si8, ET::si16, ET::si8, -1, 16, 0},
      {false, ET::si8, ET::si16, ET::si8, -1, 32, -1},
      {false, ET::si8, ET::si16, ET::si16, -1, -4, -16},
      {false, ET::si8, ET::si32, ET::si8, 0x1234, 4, 35},
      {false, ET::si8, ET::si32, ET::si8, 0x1234, -4, 64},
      {false, ET::si8, ET::si32, ET::si8, 0x1234, 32, 52},
      {false, ET::si8, ET::si32, ET::si8, 0x1234, 0, 52},
      {false, ET::si8, ET::si32, ET::si32, -1, 24, -1},
      {false, ET::si8, ET::si32, ET::si32, -1, 28, 15},
      {false, ET::si8, ET::si32, ET::si32, -1, 32, -1},
      {false, ET::si8, ET::si64, ET::si64, 4294967296L, 32, 1},
      {false, ET::si8, ET::si64, ET::si64, 4294967296L, 64, 0},
      {false, ET::si8, ET::si64, ET::si8, 1099511627776L, 40, 1},
      {false, ET::si8, ET::si64, ET::si64, 1099511627776L, 36, 16},
      {false, ET::si8, ET::si64, ET::si8, -1, 60, 15},
      {false, ET::si8, ET::si64, ET::si8, -1, 63, 1},
      {false, ET::si8, ET::si64, ET::si8, 256, 0, 0},
      {false, ET::si8, ET::si64, ET::si8, 256, 1, -128},
      {false, ET::si8, ET::si64, ET::si8, 256, 8, 1},
      {false, ET::si8, ET::si64, ET::si8, 300, 64, 44},
      {false, ET::si8, ET::si64, ET::si64, 300, 4294967296L, 44},
      {false, ET::si8, ET::si32, ET::si64, 300, -4294967296L, 44},
      {false, ET::si8, ET::si16, ET::si64, 300, longMin, 44},
      {false, ET::si8, ET::si16, ET::si16, 300, -32768, 44},
      {true, ET::si8, ET::si8, ET::si8, -128, 100, -1},
      {true, ET::si8, ET::si8, ET::si8, 100, 3, 12},
      {true, ET::si8, ET::si8, ET::si8, 100, 7, 0},
      {true, ET::si8, ET::si8, ET::si8, 100, -1, -56},
      {true, ET::si8, ET::si8, ET::si8, 100, -8, 0},
      {true, ET::si8, ET::si8, ET::si8, -1, -7, -128},
      {true, ET::si8, ET::si8, ET::si8, -1, -8, 0},
      {true, ET::si8, ET::si8, ET::si8, 64, -1, -128},
      {true, ET::si8, ET::si8, ET::si8, -5, -8, 0},
      {true, ET::si8, ET::si8, ET::si8, 3, -7, -128},
      {true, ET::si8, ET::si8, ET::si8, -1, -128, 0},
      {true, ET::si8, ET::si8, ET::si8, -128, -1, 0},
      {true, ET::si8, ET::si16, ET::si8, -32768, 8, -128},
      {true, ET::si8, ET::si16, ET::si8, -32768, 15, -1},
      {true, ET::si8, ET::si16, ET::si8, -32768, 16, -1},
      {true, ET::si8, ET::si16, ET::si8, 0x1234, 4, 35},
      {true, ET::si8, ET::si16, ET::si8, 300, 0, 44},
      {true, ET::si8, ET::si32, ET::si8, -256, 4, -16},
      {true, ET::si8, ET::si32, ET::si8, -256, 31, -1},
      {true, ET::si8, ET::si32, ET::si8, -256, 32, -1},
      {true, ET::si8, ET::si32, ET::si8, 256, -31, 0},
      {true, ET::si8, ET::si32, ET::si8, 256, -32, 0},
      {true, ET::si8, ET::si32, ET::si8, 256, 32, 0},
      {true, ET::si8, ET::si32, ET::si32, -1, intMax, -1},
      {true, ET::si8, ET::si64, ET::si8, -1, 63, -1},
      {true, ET::si8, ET::si64, ET::si8, -1, 64, -1},
      {true, ET::si8, ET::si64, ET::si8, 1099511627776L, 36, 16},
      {true, ET::si8, ET::si64, ET::si8, 1, -7, -128},
      {true, ET::si8, ET::si64, ET::si8, 1, -63, 0},
      {true, ET::si8, ET::si64, ET::si8, 1, -64, 0},
      {true, ET::si8, ET::si64, ET::si8, 300, 1, -106},
      {true, ET::si8, ET::si64, ET::si8, -4611686018427387904L, 63, -1},
      {true, ET::si8, ET::si64, ET::si8, -4611686018427387904L, 64, -1},
      {true, ET::si8, ET::si64, ET::si8, 5, -128, 0},
      {true, ET::si8, ET::si32, ET::si16, -5, -32768, 0},
      {true, ET::si8, ET::si64, ET::si64, -5, 2147483648L, -1},
      {true, ET::si8, ET::si64, ET::si64, 8, 2147483648L, 0},
      {true, ET::si8, ET::si64, ET::si64, -5, 4294967299L, -1},
      {true, ET::si8, ET::si64, ET::si64, 8, 4294967299L, 0},
      {true, ET::si8, ET::si64, ET::si64, 7, longMin, 0},
      {true, ET::si8, ET::si64, ET::si64, -7, longMin, 0},
      {true, ET::si8, ET::si64, ET::si64, -7, longMax, -1},
      {true, ET::si8, ET::si64, ET::si64, 7, longMax, 0},
      // Saturation by the exact magnitude of the amount at every amount
      // type: an si32 amount of -2^31 is no shift by 0, and an si64 amount
      // is not cut to its low 32 bits.
      {true, ET::si8, ET::si32, ET::si32, 1, intMin, 0},
      {true, ET::si8, ET::si8, ET::si32, 1, intMin, 0},
      {true, ET::si8, ET::si64, ET::si64, 5, 4294967297L, 0},
      {true, ET::si8, ET::si64, ET::si64, 5, 4294967296L, 0},
      {true, ET::si8, ET::si64, ET::si64, 5, 4294967396L, 0},
      {true, ET::si8, ET::si64, ET::si64, -5, 4294967396L, -1},
      {true, ET::si8, ET::si64, ET::si64, -5, 4294967297L, -1},
      {true, ET::si8, ET::si8, ET::si64, 5, -4294967297L, 0},
      {true, ET::si8, ET::si8, ET::si64, -5, 4294967297L, -1},
      {true, ET::si16, ET::si16, ET::si64, 5, -4294967297L, 0},
      {true, ET::si32, ET::si32, ET::si64, 5, 4294967297L, 0},
      {true, ET::si64, ET::si64, ET::si64, 5, 4294967297L, 0},
  };
  // The table is a function-local static, built on the first call and alive until the program
  // ends, so the reference stays valid for the caller's loop.
  return cases;
}

// Gives both kernels one callable type, so a test can pick one from a bool and share the rest of
// its body. Both branches are wrapped in Kernel so that the conditional has a single type.
Kernel kernelOf(bool arith) { return arith ? Kernel(ArithShift) : Kernel(BitShift); }

// Builds the label for a failed case in the form kernel, fout<-lhs,rhs, then a by s. The table
// rows carry no names, so this text is how a failure is traced back to its row. The leading
// std::string makes the later + operators join strings instead of adding pointers.
std::string describe(const ShiftCase &c) {
  return std::string(c.arith ? "ArithShift" : "BitShift") + " " + getElementTypeName(c.fout) + "<-" +
         getElementTypeName(c.lhs) + "," + getElementTypeName(c.rhs) + " " + std::to_string(c.a) + " by " +
         std::to_string(c.s);
}

// The same rule through the single-amount path (rhs [1]), the body with
// both operands varying, with a rank-0 amount (kind vs) and with a
// one-element lhs (kind sv).
TEST(ShiftRules, EveryPathStoresTheRule) {
  // Each row runs four times with the same expected value, differing only in operand shapes. A
  // result that is right in one run and wrong in another therefore points at a path and not at the
  // rule. A refused call ends the whole test through ASSERT_TRUE, while a wrong value is recorded
  // and the loop goes on.
  for (const ShiftCase &c : shiftCases()) {
    const Kernel kernel = kernelOf(c.arith);
    Tensor single = allocateContiguousTensor({1}, c.fout);
    ASSERT_TRUE(kernel(single, integerTensor({1}, c.lhs, {c.a}), integerTensor({1}, c.rhs, {c.s})).succeeded);
    // The braces make a one-element vector holding expected; parentheses would take the number as
    // a length.
    EXPECT_EQ(readIntegers(single), std::vector<long>{c.expected}) << describe(c) << " (single amount)";

    // Two equal pairs are enough to leave the single-amount path, as the amount now has shape [2].
    // The parentheses around the expected vector below are needed because the macro would
    // otherwise split its arguments at the comma inside the braces.
    Tensor pair = allocateContiguousTensor({2}, c.fout);
    ASSERT_TRUE(kernel(pair, integerTensor({2}, c.lhs, {c.a, c.a}), integerTensor({2}, c.rhs, {c.s, c.s})).succeeded);
    EXPECT_EQ(readIntegers(pair), (std::vector<long>{c.expected, c.expected})) << describe(c) << " (vv)";

    // The amount has one element here too, but its rank is 0 and not 1, so it is read by the
    // broadcasting body. This keeps the constant-amount loop of the body apart from the separate
    // loop used for shape [1].
    Tensor constant = allocateContiguousTensor({2}, c.fout);
    ASSERT_TRUE(kernel(constant, integerTensor({2}, c.lhs, {c.a, c.a}), integerTensor({}, c.rhs, {c.s})).succeeded);
    EXPECT_EQ(readIntegers(constant), (std::vector<long>{c.expected, c.expected})) << describe(c) << " (vs)";

    // The single lhs element must be spread over both outputs. A loop that advanced lhs along with
    // the amount would read past its end.
    Tensor constantLhs = allocateContiguousTensor({2}, c.fout);
    ASSERT_TRUE(kernel(constantLhs, integerTensor({1}, c.lhs, {c.a}), integerTensor({2}, c.rhs, {c.s, c.s})).succeeded);
    EXPECT_EQ(readIntegers(constantLhs), (std::vector<long>{c.expected, c.expected})) << describe(c) << " (sv)";
  }
}

// Uses differing elements, unlike the rule test, so that mixing up positions changes the result.
// The constant operand is checked on the left, on the right, and then along one dimension only.
TEST(ShiftKernels, KindsReadTheConstantOperandOnce) {
  // The constant -1 is 64 one-bits, and logical shifts by 1, 2 and 3 leave 63, 62 and 61 of them:
  // 2^63 - 1, 2^62 - 1 and 2^61 - 1.
  Tensor sv = allocateContiguousTensor({3}, ET::si64);
  ASSERT_TRUE(BitShift(sv, integerTensor({1}, ET::si64, {-1}), integerTensor({3}, ET::si32, {1, 2, 3})).succeeded);
  EXPECT_EQ(readIntegers(sv), (std::vector<long>{longMax, 4611686018427387903L, 2305843009213693951L}));
  // An amount of shape [1, 1] has one element but rank 2, so it goes through the body and not the
  // single-amount loop.
  Tensor vs = allocateContiguousTensor({1, 3}, ET::si16);
  ASSERT_TRUE(
      BitShift(vs, integerTensor({1, 3}, ET::si16, {16, 32, 64}), integerTensor({1, 1}, ET::si8, {4})).succeeded);
  EXPECT_EQ(readIntegers(vs), (std::vector<long>{1, 2, 4}));
  // A single amount for a 2-D lhs, every element shifted by it.
  Tensor scalar = allocateContiguousTensor({2, 3}, ET::si16);
  // The amount -3 multiplies by 8, so -7 becomes -56 and 12 becomes 96; none of the six products
  // leaves the si16 range.
  ASSERT_TRUE(ArithShift(scalar, integerTensor({2, 3}, ET::si16, {-8, -7, 9, 12, 1, -1}),
                         integerTensor({1}, ET::si8, {-3}))
                  .succeeded);
  EXPECT_EQ(readIntegers(scalar), (std::vector<long>{-64, -56, 72, 96, 8, -8}));
  // Writes over the previous result in the same fout. The amounts now vary by row: the first row
  // shifts by 1, where -7 rounds down to -4, and the second by 2, where 12 gives 3, 1 gives 0 and
  // -1 stays -1.
  ASSERT_TRUE(ArithShift(scalar, integerTensor({2, 3}, ET::si16, {-8, -7, 9, 12, 1, -1}),
                         integerTensor({2, 1}, ET::si8, {1, 2}))
                  .succeeded);
  EXPECT_EQ(readIntegers(scalar), (std::vector<long>{-4, -4, 4, 3, 0, -1}));
}

// One refused call: the three tensors as passed, the exact message expected, and a label for
// failures. The tensors are stored whole, since some cases need fields altered after allocation,
// which types and shapes alone could not express.
struct ShiftCheck {
  const char *what;
  Tensor fout;
  Tensor lhs;
  Tensor rhs;
  std::string message;
};

// Several cases hold more than one fault, and the message shows which check comes first. In the
// rank case fout is ui8 and lhs is f32, yet rank is reported, so ranks precede types. With a ui8
// fout and f32 amounts of shape [2] the body names ui8, whereas the single f32 amount with a ui8
// fout names f32: the single-amount path looks at the amount before fout. Reordering the checks in
// a kernel breaks these rows.
TEST(ShiftKernels, RefusalsInOrder) {
  const auto f32 = [](std::vector<long> shape) { return allocateContiguousTensor(shape, ET::f32); };
  const auto typed = [](std::vector<long> shape, ET type) { return allocateContiguousTensor(shape, type); };
  // Allocated with a real type and retagged afterwards, so the tensor has storage and only its
  // type is wrong.
  Tensor invalidOut = typed({2}, ET::si8);
  invalidOut.type = ET::invalid;
  // Keeps a valid type and shape but loses its storage, which leaves the missing data as the
  // fault. It serves both as an amount and as an lhs below.
  Tensor noStorage = integerTensor({1}, ET::si8, {1});
  noStorage.storage.reset();
  Tensor namelessAmount = integerTensor({1}, ET::si8, {1});
  // A value cast from a number that matches no type the kernels accept; the message must still be
  // well formed, and it prints the name as unreachable.
  namelessAmount.type = static_cast<ET>(0x12345);
  Tensor lhsOfRank12 = typed({1}, ET::si8);
  // Only the rank field is raised, to one past the limit, while the rest still describes a
  // one-element tensor. The kernel has to refuse it before using the rank to walk shape or
  // strides.
  lhsOfRank12.rank = Tensor::maxRank + 1;
  // Two elements keep this amount out of the single-amount path, so the missing-data check of the
  // body is reached as well.
  Tensor noStoragePair = integerTensor({2}, ET::si8, {1, 1});
  noStoragePair.storage.reset();
  const std::vector<ShiftCheck> cases = {
      {"floats", f32({4}), f32({4}), f32({4}), "unknown element type: f32"},
      {"ui8 lhs", typed({4}, ET::si8), typed({4}, ET::ui8), typed({4}, ET::bool8), "unknown element type: ui8"},
      {"single f32 amount", typed({1}, ET::ui8), typed({1}, ET::si8), f32({1}), "unknown element type: f32"},
      {"ui8 fout", typed({2}, ET::ui8), typed({2}, ET::si8), f32({2}), "unknown element type: ui8"},
      {"invalid fout", invalidOut, typed({2}, ET::si8), typed({2}, ET::si8), "unknown element type: invalid"},
      {"bool8 amount", typed({2}, ET::si8), typed({2}, ET::si8), typed({2}, ET::bool8), "unknown element type: bool8"},
      {"rank", typed({4}, ET::ui8), typed({2, 4}, ET::f32), typed({4}, ET::si8), "rank of fout is less than lhs and rhs"},
      {"amounts wider than fout", typed({3}, ET::si8), typed({3}, ET::si8), typed({2}, ET::si8),
       "rhs shape does not broadcast to fout"},
      {"single amount, lhs of another shape", typed({2, 3}, ET::si8), typed({3}, ET::si8), typed({1}, ET::si8),
       "lhs shape does not match fout"},
      {"single amount without storage", typed({1}, ET::si8), typed({1}, ET::si8), noStorage, "rhs has no data"},
      {"single amount, lhs without storage", typed({1}, ET::si32), noStorage, typed({1}, ET::si64), "lhs has no data"},
      {"single amount, rank-0 lhs for fout [2]", typed({2}, ET::si32), typed({}, ET::si8), typed({1}, ET::si8),
       "lhs shape does not match fout"},
      {"single amount, lhs transposed", typed({2, 3}, ET::si32), typed({3, 2}, ET::si8), typed({1}, ET::si8),
       "lhs shape does not match fout"},
      // A rank no tensor has is refused as a record's conversion refuses it.
      {"single amount, lhs of rank 12", typed({1}, ET::si32), lhsOfRank12, typed({1}, ET::si8),
       "(Impl invoke) The input params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a "
       "type invalid"},
      {"lhs without storage", typed({2}, ET::si64), noStorage, typed({2}, ET::si8), "lhs has no data"},
      {"amounts without storage", typed({2}, ET::si16), typed({2}, ET::si8), noStoragePair, "rhs has no data"},
      {"f64 amounts", typed({2}, ET::si32), typed({2}, ET::si32), typed({2}, ET::f64), "unknown element type: f64"},
      // Types are refused also where no row would run.
      {"f32 amounts, empty fout", typed({0, 2}, ET::si8), typed({2}, ET::si8), f32({2}), "unknown element type: f32"},
      {"single amount of a nameless type", typed({1}, ET::si32), typed({1}, ET::si32), namelessAmount,
       "unknown element type: unreachable"},
  };
  // Both kernels must refuse each case with the same message, which is why ShiftCheck has no field
  // for the kernel.
  for (const ShiftCheck &c : cases) {
    for (bool arith : {false, true}) {
      Tensor fout = c.fout;
      // The bytes are taken before the call and compared after it, so a refusal has to come before
      // the first write to fout; a kernel that failed halfway would be caught here.
      const std::vector<unsigned char> before = test::storageBytes(fout);
      const LogicalResult result = kernelOf(arith)(fout, c.lhs, c.rhs);
      EXPECT_FALSE(result.succeeded) << c.what;
      EXPECT_EQ(result.message, c.message) << c.what;
      EXPECT_EQ(test::storageBytes(fout), before) << c.what;
    }
  }
  // Every fout, lhs and rhs type pairs up, each kernel with 64 combinations.
  const ET types[] = {ET::si8, ET::si16, ET::si32, ET::si64};
  // The amounts {1, -1} broadcast along the rows, so 1, 2, 3, 4 become 0, 4, 1, 8. These values
  // are small and positive, so the result is the same at each width and one expected vector serves
  // all combinations. Only BitShift makes the 64 type combinations here;
  // TracedEqualsPlainForEveryTypeAndPath runs them for ArithShift.
  for (ET f : types)
    for (ET l : types)
      for (ET r : types) {
        Tensor fout = allocateContiguousTensor({2, 2}, f);
        EXPECT_TRUE(BitShift(fout, integerTensor({2, 2}, l, {1, 2, 3, 4}), integerTensor({2}, r, {1, -1})).succeeded);
        EXPECT_EQ(readIntegers(fout), (std::vector<long>{0, 4, 1, 8}));
      }
}

// The single-amount path reads lhs at fout's coordinates: lhs of fout's
// shape, or one element under a one-element fout, whatever the two ranks.
TEST(ShiftKernels, SingleAmountReadsLhsAtFoutsShape) {
  // A rank-0 lhs is accepted under a [1, 1] fout because both hold one element: -3 shifted left by
  // 1 is -6. The refusal cases show the limit of this, as the same rank-0 lhs is turned down for a
  // fout of shape [2].
  Tensor square = allocateContiguousTensor({1, 1}, ET::si16);
  ASSERT_TRUE(ArithShift(square, integerTensor({}, ET::si8, {-3}), integerTensor({1}, ET::si8, {-1})).succeeded);
  EXPECT_EQ(readIntegers(square), std::vector<long>{-6});
  // Here lhs has a higher rank than fout, which the broadcasting body refuses but this path
  // allows. 256 shifted right by 1 is 128, whose byte reads as -128 in si8.
  Tensor one = allocateContiguousTensor({1}, ET::si8);
  ASSERT_TRUE(BitShift(one, integerTensor({1, 1, 1}, ET::si64, {256}), integerTensor({1}, ET::si32, {1})).succeeded);
  EXPECT_EQ(readIntegers(one), std::vector<long>{-128});
  // With rank 0 on both sides there are no coordinates at all, yet one element must still be
  // computed: 0xFFFF shifted right by 4 is 4095.
  Tensor scalar = allocateContiguousTensor({}, ET::si32);
  ASSERT_TRUE(BitShift(scalar, integerTensor({}, ET::si16, {-1}), integerTensor({1}, ET::si16, {4})).succeeded);
  EXPECT_EQ(readIntegers(scalar), std::vector<long>{4095});
}

// A zero in the shape means no element to write, and that counts as success on both paths. The
// broadcasting call takes operands of shape [4] that do hold data. The single-amount call needs an
// lhs with fout's own shape, so that one is empty as well.
TEST(ShiftKernels, EmptyOutputsComputeNothing) {
  Tensor empty = allocateContiguousTensor({2, 0, 4}, ET::si8);
  EXPECT_TRUE(BitShift(empty, integerTensor({4}, ET::si8, {1, 2, 3, 4}), integerTensor({4}, ET::si8, {1, 1, 1, 1}))
                  .succeeded);
  Tensor emptyLhs = allocateContiguousTensor({2, 0, 4}, ET::si8);
  EXPECT_TRUE(ArithShift(empty, emptyLhs, integerTensor({1}, ET::si8, {1})).succeeded);
}

// Pins the exact text, including the prefix and the space before the newline. The point and the
// capture are made before the kernel runs, so that the call finds the trace point set and its
// output is collected. Body lines print each operand at its own coordinates, with 0 in a dimension
// of size 1, so an amount of shape [2, 1] shows as rhs[1,0].
TEST(ShiftTrace, LinesOfTheBodyAndOfTheSingleAmountPath) {
  struct TraceCase {
    bool arith;
    std::vector<long> lhsShape;
    std::vector<long> rhsShape;
    std::string line;
  };
  const std::vector<TraceCase> cases = {
      {false, {2, 3}, {2, 3}, "info|fout[1,2] = bit_shift(lhs[1,2], rhs[1,2]) // bit_shift(-1, 4) -> -1 \n"},
      {false, {2, 3}, {2, 1}, "info|fout[1,2] = bit_shift(lhs[1,2], rhs[1,0]) // bit_shift(-1, 4) -> -1 \n"},
      {true, {2, 1}, {2, 3}, "info|fout[1,2] = arith_shift(lhs[1,0], rhs[1,2]) // arith_shift(-1, 4) -> -1 \n"},
  };
  for (const TraceCase &c : cases) {
    test::TracePoint point({1, 2});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2, 3}, ET::si8);
    // Sizes the fill to the shape: six values for [2, 3] and two for [2, 1]. The parentheses give
    // a count and a value, so all elements are alike and only the printed coordinates tell the
    // operands apart.
    const std::vector<long> lhs(c.lhsShape[1] == 3 ? 6 : 2, -1);
    const std::vector<long> rhs(c.rhsShape[1] == 3 ? 6 : 2, 4);
    ASSERT_TRUE(kernelOf(c.arith)(fout, integerTensor(c.lhsShape, ET::si64, lhs), integerTensor(c.rhsShape, ET::si32, rhs))
                    .succeeded);
    // The result in the line is what fout holds. For the logical cases, -1 as si64 shifted right
    // by 4 is a large positive number, but its low byte is 0xFF, so the si8 output shows -1.
    EXPECT_EQ(capture.text(), c.line);
  }
  {
    // On the single-amount path the line has another operation name and prints rhs at fout's
    // coordinates, rhs[1,2], although the amount has shape [1]. The traced element is the last of
    // the six, so -1 by -3 gives -8.
    test::TracePoint point({1, 2});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2, 3}, ET::si16);
    ASSERT_TRUE(BitShift(fout, integerTensor({2, 3}, ET::si16, {1, 2, 3, 4, 5, -1}), integerTensor({1}, ET::si8, {-3}))
                    .succeeded);
    EXPECT_EQ(capture.text(), "info|fout[1,2] = ConstBitShift(lhs[1,2], rhs[1,2]) // ConstBitShift(-1, -3) -> -8 \n");
    ASSERT_TRUE(ArithShift(fout, integerTensor({2, 3}, ET::si16, {1, 2, 3, 4, 5, -9}), integerTensor({1}, ET::si64, {1}))
                    .succeeded);
    // The capture still holds the line of the first call, so the text is cut after its first
    // newline before comparing. The second call gives -9 shifted right by 1, which rounds down to
    // -5.
    EXPECT_EQ(capture.text().substr(capture.text().find('\n') + 1),
              "info|fout[1,2] = ConstArithShift(lhs[1,2], rhs[1,2]) // ConstArithShift(-9, 1) -> -5 \n");
  }
  // Trace points that name no element write nothing and change no result.
  for (std::vector<long> missing : {std::vector<long>{1}, std::vector<long>{1, 2, 0}, std::vector<long>{2, 0}}) {
    test::TracePoint point(missing);
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2, 3}, ET::si8);
    ASSERT_TRUE(BitShift(fout, integerTensor({2, 3}, ET::si8, {1, 2, 4, 8, 16, 32}), integerTensor({3}, ET::si8, {1, 2, 3}))
                    .succeeded);
    EXPECT_EQ(capture.text(), "");
    // The results are still computed in full: the amounts 1, 2, 3 apply to each row, so 1, 2, 4
    // shift down to 0 and 8, 16, 32 all become 4.
    EXPECT_EQ(readIntegers(fout), (std::vector<long>{0, 0, 0, 4, 4, 4}));
  }
}

// The lines of the rows and of the single-amount loops for the si64, si32
// and si16 outputs: the lhs and amount as read at their own types, the
// result as stored in fout.
TEST(ShiftTrace, LinesOfEveryOutputWidth) {
  // Each operand is described by type, shape and one fill value, because its elements are all
  // equal. The printed values then do not depend on which element was read, while the printed
  // coordinates do show it.
  struct TraceCase {
    bool arith;
    ET fout;
    ET lhsType;
    std::vector<long> lhsShape;
    long lhs;
    ET rhsType;
    std::vector<long> rhsShape;
    long rhs;
    // Coordinates in fout, not in the operands. A point {1, 2} with an lhs of shape [2, 1] is
    // printed as lhs[1,0] by the body.
    std::vector<long> point;
    // Holds the text without the info| prefix and the newline that the previous test spells out;
    // expectTraceLine does the comparison.
    std::string line;
  };
  // The amount shapes [1] and [1, 1] sit next to each other in the first two rows to show that the
  // first prints ConstBitShift and the second bit_shift. Operands print at full width even when
  // fout is narrow: 74565 is 0x12345, shifted left by 4 it is 0x123450, and an si16 fout keeps
  // 0x3450, printed as 13392. The last row prints a rank-0 lhs as lhs[0], again with fout's
  // coordinates; -300 by 1 is -150, whose low byte is 106.
  const std::vector<TraceCase> cases = {
      {false, ET::si64, ET::si16, {2, 3}, -8, ET::si8, {1}, 1, {1, 2},
       "fout[1,2] = ConstBitShift(lhs[1,2], rhs[1,2]) // ConstBitShift(-8, 1) -> 32764 "},
      {false, ET::si64, ET::si16, {1, 4}, -1, ET::si8, {1, 1}, 4, {0, 3},
       "fout[0,3] = bit_shift(lhs[0,3], rhs[0,0]) // bit_shift(-1, 4) -> 4095 "},
      {true, ET::si64, ET::si64, {2, 5}, -8, ET::si32, {2, 1}, 2, {1, 4},
       "fout[1,4] = arith_shift(lhs[1,4], rhs[1,0]) // arith_shift(-8, 2) -> -2 "},
      {true, ET::si64, ET::si8, {2, 3}, -3, ET::si8, {2, 3}, 65, {1, 2},
       "fout[1,2] = arith_shift(lhs[1,2], rhs[1,2]) // arith_shift(-3, 65) -> -1 "},
      {false, ET::si32, ET::si8, {2, 3}, -1, ET::si32, {2, 3}, 1, {1, 2},
       "fout[1,2] = bit_shift(lhs[1,2], rhs[1,2]) // bit_shift(-1, 1) -> 127 "},
      {true, ET::si32, ET::si32, {2, 1}, -8, ET::si32, {2, 3}, 1, {1, 2},
       "fout[1,2] = arith_shift(lhs[1,0], rhs[1,2]) // arith_shift(-8, 1) -> -4 "},
      {false, ET::si32, ET::si64, {2, 3}, -1, ET::si64, {2, 3}, 33, {1, 2},
       "fout[1,2] = bit_shift(lhs[1,2], rhs[1,2]) // bit_shift(-1, 33) -> 2147483647 "},
      {false, ET::si32, ET::si8, {2, 3}, -1, ET::si16, {1}, 1, {1, 2},
       "fout[1,2] = ConstBitShift(lhs[1,2], rhs[1,2]) // ConstBitShift(-1, 1) -> 127 "},
      {true, ET::si32, ET::si64, {2, 3}, -4294967301L, ET::si64, {1}, 4294967296L, {0, 0},
       "fout[0,0] = ConstArithShift(lhs[0,0], rhs[0,0]) // ConstArithShift(-4294967301, 4294967296) -> -1 "},
      {false, ET::si16, ET::si16, {1, 4}, -1, ET::si64, {1}, 1, {0, 3},
       "fout[0,3] = ConstBitShift(lhs[0,3], rhs[0,3]) // ConstBitShift(-1, 1) -> 32767 "},
      {true, ET::si16, ET::si32, {3}, 100000, ET::si8, {3}, 1, {2},
       "fout[2] = arith_shift(lhs[2], rhs[2]) // arith_shift(100000, 1) -> -15536 "},
      {false, ET::si16, ET::si64, {3, 1}, 65536, ET::si16, {3, 2}, 1, {2, 1},
       "fout[2,1] = bit_shift(lhs[2,0], rhs[2,1]) // bit_shift(65536, 1) -> -32768 "},
      {true, ET::si16, ET::si64, {3, 1}, 74565, ET::si16, {3, 2}, -4, {2, 1},
       "fout[2,1] = arith_shift(lhs[2,0], rhs[2,1]) // arith_shift(74565, -4) -> 13392 "},
      // si8 fout: lhs and amount as read, the stored byte with its sign.
      {false, ET::si8, ET::si64, {2, 1}, 256, ET::si8, {2, 3}, 1, {1, 2},
       "fout[1,2] = bit_shift(lhs[1,0], rhs[1,2]) // bit_shift(256, 1) -> -128 "},
      {true, ET::si8, ET::si64, {2, 3}, 1099511627776L, ET::si64, {2, 3}, 36, {1, 2},
       "fout[1,2] = arith_shift(lhs[1,2], rhs[1,2]) // arith_shift(1099511627776, 36) -> 16 "},
      {false, ET::si8, ET::si8, {2, 3}, -1, ET::si32, {2, 1}, 1, {1, 2},
       "fout[1,2] = bit_shift(lhs[1,2], rhs[1,0]) // bit_shift(-1, 1) -> 127 "},
      {true, ET::si8, ET::si16, {4}, -32768, ET::si8, {4}, 8, {3},
       "fout[3] = arith_shift(lhs[3], rhs[3]) // arith_shift(-32768, 8) -> -128 "},
      {false, ET::si8, ET::si8, {2, 3}, 5, ET::si8, {1}, 1, {1, 2},
       "fout[1,2] = ConstBitShift(lhs[1,2], rhs[1,2]) // ConstBitShift(5, 1) -> 2 "},
      {true, ET::si8, ET::si8, {2}, -5, ET::si64, {1}, longMin, {1},
       "fout[1] = ConstArithShift(lhs[1], rhs[1]) // ConstArithShift(-5, -9223372036854775808) -> 0 "},
      {true, ET::si8, ET::si64, {}, -300, ET::si8, {1}, 1, {0},
       "fout[0] = ConstArithShift(lhs[0], rhs[0]) // ConstArithShift(-300, 1) -> 106 "},
  };
  for (const TraceCase &c : cases) {
    const Tensor lhs = integerTensor(c.lhsShape, c.lhsType, std::vector<long>(test::elementCount(c.lhsShape), c.lhs));
    const Tensor rhs = integerTensor(c.rhsShape, c.rhsType, std::vector<long>(test::elementCount(c.rhsShape), c.rhs));
    test::expectTraceLine(kernelOf(c.arith), c.fout, lhs, rhs, c.point, c.line);
  }
}

// Traced rows and loops store what the plain ones store, for every output,
// lhs and amount type and every path; one line per call.
TEST(ShiftTrace, TracedEqualsPlainForEveryTypeAndPath) {
  const ET types[] = {ET::si8, ET::si16, ET::si32, ET::si64};
  std::vector<long> values, amounts;
  for (long i = 0; i < 12; ++i) {
    // The values stay within -128 to 127, so they fit the narrowest type and all four lhs types
    // see the same numbers. For i = 3, 121509 modulo 256 is 165, which gives 37.
    values.push_back((i * 40503) % 256 - 128);
    // Amounts lie between -40 and 39, so some pass the 32-bit word size in each direction: i = 0
    // gives -40 and i = 2 gives 34. They fit si8 too.
    amounts.push_back((i * 37) % 80 - 40);
  }
  struct Path {
    std::vector<long> lhsShape;
    std::vector<long> rhsShape;
  };
  // In order: both operands full, lhs constant along each row, one row of amounts repeated, one
  // amount per row, and the single amount. The last takes the first generated amount, -40, a left
  // shift that wraps to 8 for logical shifts on the 32-bit word and clears an arithmetic si8, si16
  // or si32 lhs.
  const std::vector<Path> paths = {{{3, 4}, {3, 4}}, {{3, 1}, {3, 4}}, {{3, 4}, {4}}, {{3, 4}, {3, 1}}, {{3, 4}, {1}}};
  for (bool arith : {false, true})
    for (ET f : types)
      for (ET l : types)
        for (ET r : types)
          for (const Path &path : paths) {
            const auto lhsCount = static_cast<long>(test::elementCount(path.lhsShape));
            const auto rhsCount = static_cast<long>(test::elementCount(path.rhsShape));
            // The braces hold two iterators, so the vector is built from that range: the first
            // lhsCount values, matching the operand's shape.
            const Tensor lhs = integerTensor(path.lhsShape, l, {values.begin(), values.begin() + lhsCount});
            const Tensor rhs = integerTensor(path.rhsShape, r, {amounts.begin(), amounts.begin() + rhsCount});
            // The plain run has to finish before the trace point below exists. Moved after it,
            // both runs would be traced, the comparison would prove nothing, and the capture would
            // count two lines.
            Tensor plain = allocateContiguousTensor({3, 4}, f);
            ASSERT_TRUE(kernelOf(arith)(plain, lhs, rhs).succeeded);
            // The point {2, 3} is the last element of the [3, 4] output, so the trace must work at
            // the end of the last row. Both objects are made anew in each iteration, so the text
            // holds this one call only.
            test::TracePoint point({2, 3});
            kxtl::test::DefaultLoggerCapture capture;
            Tensor traced = allocateContiguousTensor({3, 4}, f);
            ASSERT_TRUE(kernelOf(arith)(traced, lhs, rhs).succeeded);
            EXPECT_EQ(readIntegers(traced), readIntegers(plain));
            const std::string text = capture.text();
            // Exactly one newline means the chosen element was logged once. A row split into
            // pieces that each logged it, or a loop that missed the last element, would fail here.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
          }
}

// Transposed views: a strided lhs on both paths, a strided fout that keeps
// the bytes between its elements.
TEST(ShiftKernels, StridedViews) {
  const Tensor lhsBase = integerTensor({3, 2}, ET::si16, {-8, 16, -32, 64, -128, 256});
  // The strides are in bytes: with 2-byte elements, a step in i moves one element and a step in j
  // moves two, a whole row of the base. The view reads -8, -32, -128 and then 16, 64, 256, so a
  // kernel that ignored strides would give a different order.
  const Tensor lhs = kxtl::test::makeView(lhsBase, {2, 3}, {2, 4}, 0); // lhs[i][j] = lhsBase[j][i]
  Tensor scalar = allocateContiguousTensor({2, 3}, ET::si32);
  ASSERT_TRUE(ArithShift(scalar, lhs, integerTensor({1}, ET::si8, {2})).succeeded);
  EXPECT_EQ(readIntegers(scalar), (std::vector<long>{-2, -8, -32, 4, 16, 64}));
  Tensor rows = allocateContiguousTensor({2, 3}, ET::si32);
  // An amount per row sends the same view through the broadcasting body: the negative row is
  // shifted right by 2 and the positive row is doubled by -1.
  ASSERT_TRUE(ArithShift(rows, lhs, integerTensor({2, 1}, ET::si8, {2, -1})).succeeded);
  EXPECT_EQ(readIntegers(rows), (std::vector<long>{-2, -8, -32, 32, 128, 512}));

  // Filled with 7, a value none of the six results takes, so elements left alone can be told from
  // written ones.
  Tensor base = integerTensor({4, 2}, ET::si64, {7, 7, 7, 7, 7, 7, 7, 7});
  // The view covers the first six of the eight si64 elements in transposed order, since element
  // [i][j] lies at 8i + 16j bytes. The last row of the base is outside it.
  Tensor fout = kxtl::test::makeView(base, {2, 3}, {8, 16}, 0);
  ASSERT_TRUE(BitShift(fout, lhs, integerTensor({1}, ET::si64, {1})).succeeded);
  // The lhs is si16, so its 16-bit pattern is shifted and then widened: -8 is 0xFFF8, and by 1 it
  // gives 0x7FFC, or 32764, not a value near the si64 maximum.
  EXPECT_EQ(readIntegers(fout), (std::vector<long>{32764, 32752, 32704, 8, 32, 128}));
  // Reading the base shows where the results landed in memory: the two output rows alternate,
  // 32764 next to 8, and the final two elements still hold 7.
  EXPECT_EQ(readIntegers(base), (std::vector<long>{32764, 8, 32752, 32, 32704, 128, 7, 7}));
}

} // namespace
} // namespace kxtl::native
