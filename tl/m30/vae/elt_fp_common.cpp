// The f16 elementwise models' shared parsers, f16 steps and operand checks.
#include "elt_fp_common.h"

#include <fmt/format.h>

#include "kxtl/context.h"
#include "kxtl/element_count.h"
#include "kxtl/view_span.h"

namespace kxtl::m30::intrinsic::vae {

namespace {

// The position of a name in its table becomes the enumerator's value, so each table must list its
// names in the order of its enum. Matching is exact and case-sensitive; a miss gives `other`.
template <typename Code, std::size_t N>
Code parseName(const std::string &name, const char *const (&names)[N], Code other) {
  for (std::size_t i = 0; i < N; ++i)
    if (name == names[i])
      return static_cast<Code>(i);
  return other;
}

// Masking off the sign makes 0x0000 and 0x8000 both zero, while the smallest subnormal, 0x0001, is
// not.
bool isZero16(std::uint16_t bits) { return (bits & 0x7FFF) == 0; }

} // namespace

ComplexBinaryFpMode parseEltComplexBinaryFpMode(const std::string &mode) {
  static const char *const names[] = {"QUANT", "DEQUANT", "FMUL", "FADD", "FSUB", "MAX", "MIN"};
  return parseName(mode, names, ComplexBinaryFpMode::UNKNOWN);
}

BinaryFpMode parseEltBinaryFpMode(const std::string &mode) {
  // MIN precedes MAX here but follows it in the complex-binary table, as in the two enums; sharing
  // one table would swap the two codes.
  static const char *const names[] = {"FMUL", "FADD", "FSUB", "MIN", "MAX", "GT", "LE", "EQ", "NE"};
  return parseName(mode, names, BinaryFpMode::UNKNOWN);
}

int parseEltUnaryFpMode(const std::string &mode) { return mode == "FABS" ? 0 : 1; }

FloatRoundMode parseFloatRoundMode(const std::string &name) {
  if (name == "PINF")
    return FloatRoundMode::PINF;
  if (name == "NINF")
    return FloatRoundMode::NINF;
  if (name == "ZERO")
    return FloatRoundMode::ZERO;
  if (name == "EVEN")
    return FloatRoundMode::EVEN;
  return static_cast<FloatRoundMode>(4);
}

std::int32_t halfScaleToInt32(std::uint16_t value, std::uint16_t scale, FloatRoundMode rm) {
  if (isNan16(value))
    return INT32_MIN;
  // Two roundings by rm: 0x3E00 (1.5) times 0x4200 (3.0) gives exactly 4.5, which becomes 5 under
  // PINF and 4 under ZERO.
  return halfToInt32(softFloatMulF16(value, scale, rm, true), rm);
}

std::int32_t halfScaleBiasToInt32(std::uint16_t value, std::uint16_t scale, std::uint16_t bias, FloatRoundMode rm) {
  if (isNan16(value))
    return INT32_MIN;
  const std::uint16_t product = softFloatMulF16(value, scale, rm, true);
  const std::uint32_t sum = softFloatAddF32(widen(product), widen(bias), rm, false);
  return halfToInt32(narrow(sum, rm), rm);
}

bool halfCompareEqual(std::uint16_t a, std::uint16_t b) {
  if (isNan16(a) || isNan16(b))
    return false;
  // Apart from the two zeros, distinct non-NaN patterns are distinct values, so comparing bits is
  // enough.
  return (isZero16(a) && isZero16(b)) || a == b;
}

bool halfCompareNotEqual(std::uint16_t a, std::uint16_t b) {
  // Without this test the negation below would turn a NaN's false into true, as the IEEE != does.
  if (isNan16(a) || isNan16(b))
    return false;
  return !halfCompareEqual(a, b);
}

std::string unknownType(ElementType type) { return std::string("unknown element type: ") + getElementTypeName(type); }

std::optional<std::string> checkModeAndQuantInfo(ComplexBinaryFpMode code, const std::string &mode,
                                                 const Tensor &quantInfo) {
  if (code == ComplexBinaryFpMode::UNKNOWN)
    return fmt::format("unknown mode {}", mode);
  if (quantInfo.type != ElementType::si32)
    return std::string("quant info should be i32 type");
  return std::nullopt;
}

std::optional<std::string> checkOutput(const Tensor &fout) {
  // A tensor without dimensions has no row to walk.
  if (fout.rank < 1)
    return std::string("fout must have at least one dimension");
  for (long extent : fout.getShape())
    if (extent < 0)
      return std::string("fout must have known dimensions");
  const std::optional<std::int64_t> count = checkedElementCount(fout);
  if (!count)
    return tooManyElements("fout").message;
  // An empty output passes without storage, as there is nothing to write.
  if (*count > 0 && !viewFitsStorage(fout))
    return std::string("fout must hold data");
  return std::nullopt;
}

std::optional<std::string> checkOperand(const Tensor &operand, const Tensor &fout, const char *name) {
  if (operand.rank > fout.rank)
    return fmt::format("{} should not have more dimensions than fout", name);
  // Shapes align at their last dimension: operand [1,8] against fout [4,6,8] gives skip 1, pairing
  // 1 with 6 and 8 with 8. The rank check above keeps skip from going negative.
  const long skip = fout.rank - operand.rank;
  for (long d = 0; d < operand.rank; ++d) {
    if (operand.shape[d] < 0)
      return fmt::format("{} must have known dimensions", name);
    // A broadcast reads element 0 along the dimension: it must have one.
    if (operand.shape[d] == 0 && fout.shape[skip + d] != 0)
      return fmt::format("{} must not be empty where fout is not", name);
  }
  if (!checkedElementCount(operand))
    return tooManyElements(name).message;
  // A fout whose count overflows is taken as empty here, so callers run checkOutput first to
  // refuse it.
  if (checkedElementCount(fout).value_or(0) > 0 && !(storageHasBytes(operand) && viewFitsStorage(operand)))
    return fmt::format("{} must hold data", name);
  return std::nullopt;
}

bool hasNonZeroHalf(const Tensor &tensor) {
  if (!tensor.hasData())
    return false;
  // The elements are read as 16-bit words whatever the tensor's type, so the caller must have
  // checked for f16 beforehand. Packing first lets one flat loop cover a strided view.
  const Tensor packed = toContiguous(tensor);
  for (std::uint16_t bits : packed.getData<std::uint16_t>())
    if (!isZero16(bits))
      return true;
  return false;
}

// runWalk takes this as an ArrayRef, so the caller must keep the vector alive until the walk ends;
// an empty one selects the untraced walk.
std::vector<long> copyTracePoint() { return Context::get().getTracePoint().vec(); }

} // namespace kxtl::m30::intrinsic::vae
