/*
 * Holds the type-name lookups, the trace loggers and the scale tests that decide which arithmetic
 * a quantizing call uses. chooseQuantizePath runs the tests over the whole scale list and returns
 * two flags, so one unsuitable scale decides for the entire call. The tests lean on frexp, whose
 * exponent is one above the usual power of two: 8 is 0.5 * 2^4. The functions keep no state
 * between calls.
 */
#include "quant_common.h"

#include <array>
#include <cmath>
#include <utility>

namespace kxtl::quant {

namespace {
constexpr double kTolerance = 2.220446049250313e-16; // 2^-52

// frexp returns a magnitude in [0.5, 1), which is 0.5 just for powers of two. Negative values give
// -0.5 and zero gives 0, so both fail.
bool isPowerOfTwoMantissa(double value, int *exponent) {
  const double mantissa = std::frexp(value, exponent);
  return std::fabs(mantissa - 0.5) < kTolerance;
}
} // namespace

ElementType parseElementType(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ElementType>, 17> names = {{
      {"si4x2", ElementType::si4x2}, {"si8", ElementType::si8},     {"si16", ElementType::si16},
      {"si32", ElementType::si32},   {"si64", ElementType::si64},   {"ui8", ElementType::ui8},
      {"ui16", ElementType::ui16},   {"ui32", ElementType::ui32},   {"ui64", ElementType::ui64},
      {"bool8", ElementType::bool8}, {"cf8", ElementType::cf8},     {"f16", ElementType::f16},
      {"f32", ElementType::f32},     {"f64", ElementType::f64},     {"vbf16", ElementType::vbf16},
      {"vf32", ElementType::vf32},   {"tf32", ElementType::tf32},
  }};
  for (const auto &[text, type] : names)
    if (text == name)
      return type;
  return ElementType::invalid;
}

ElementType signedTypeOfBitWidth(long bitWidth) {
  // Keeps the index bitWidth - 8 within the table's 25 entries.
  if (bitWidth < 8 || bitWidth > 32)
    return ElementType::invalid;
  static constexpr auto table = [] {
    std::array<ElementType, 25> widths{};
    // Widths between the three known ones must read as invalid: 12 bits lands on entry 4, while 16
    // lands on entry 8 and gives si16.
    widths.fill(ElementType::invalid);
    widths[0] = ElementType::si8;
    widths[8] = ElementType::si16;
    widths[24] = ElementType::si32;
    return widths;
  }();
  return table[static_cast<std::size_t>(bitWidth - 8)];
}

bool matchesTracePoint1D(ude::ArrayRef<long> tracePoint, const long *coord, long count) {
  return tracePoint.size() == 1 && count == 1 && tracePoint[0] == coord[0];
}

void logStepScaleDivFactor(double scaleDivFactor, double scale) {
  spdlog::info("scaleDivFactor {} = 1.0 / scale {}", scaleDivFactor, scale);
}
void logStepResFin(float value, const std::string &coord) { spdlog::info("res {} = fin[{}]", value, coord); }
void logStepFoutRes(const std::string &coord, float value) { spdlog::info("fout[{}] = res {}", coord, value); }
void logStepFoutRes(const std::string &coord, int value) { spdlog::info("fout[{}] = res {}", coord, value); }

bool isPowerOfTwoReciprocal(double scale) {
  int exponent = 0;
  // The limits are frexp exponents, so they admit reciprocals from 2^-28 to 2^28. shiftStep can
  // split such a shift into two factors of at most 14 each way. A scale of 0.25 gives 4 and
  // exponent 3.
  return isPowerOfTwoMantissa(1.0 / scale, &exponent) && exponent >= -27 && exponent <= 29;
}

bool isInF16Range(double x) {
  constexpr double smallest = 5.960464477539063e-8; // 2^-24
  constexpr double largest = 65504.0;
  const double a = std::fabs(x);
  return std::fabs(a - smallest) < kTolerance || std::fabs(a - largest) < kTolerance ||
         (a > smallest && a < largest);
}

bool isExactInF16(double scale) { return std::fabs(scale - static_cast<double>(half(scale))) < kTolerance; }

const double *findScaleNotF16Normal(const double *first, const double *last) {
  for (; first != last; ++first) {
    const double reciprocal = 1.0 / *first;
    int exponent = 0;
    // An infinite or NaN reciprocal keeps exponent 0 and so is not reported, matching
    // shiftOfFactor.
    if (std::isfinite(reciprocal))
      std::frexp(reciprocal, &exponent);
    // Accepts magnitudes from 2^-14 up to but not including 2^15; a scale of 2^-15 gives 32768,
    // exponent 16, and is returned.
    if (exponent < -13 || exponent > 15)
      return first;
  }
  return last;
}

bool scalesFitF16Path(const std::vector<double> &scales, ElementType quantType, ElementType floatType) {
  if (getElementByteWidth(floatType) != 2)
    return false;
  switch (getElementByteWidth(quantType)) {
  case 1:
    for (double scale : scales)
      if (!isExactInF16(scale) || !isInF16Range(1.0 / scale))
        return false;
    return true;
  // Two-byte integers need every reciprocal to be a power of two; wider ones never take this form.
  case 2:
    for (double scale : scales)
      if (!isPowerOfTwoReciprocal(scale))
        return false;
    return true;
  default:
    return false;
  }
}

bool scalesFitF16Dequant(const std::vector<double> &scales, ElementType quantType) {
  for (double scale : scales) {
    if (!isExactInF16(scale))
      return false;
    int exponent = 0;
    // Here the scale itself is tested, not its reciprocal, and the exponent is left unused.
    if (getElementByteWidth(quantType) == 2 && !isPowerOfTwoMantissa(scale, &exponent))
      return false;
  }
  return true;
}

QuantizePath chooseQuantizePath(const std::vector<double> &scales, ElementType quantType, ElementType floatType) {
  QuantizePath path;
  path.f16Quantize = scalesFitF16Path(scales, quantType, floatType);
  const double *first = scales.data();
  const double *last = first + scales.size();
  // Set as soon as one scale is out of range, whether or not f16Quantize holds.
  path.byShift = findScaleNotF16Normal(first, last) != last;
  return path;
}

} // namespace kxtl::quant
