#pragma once
// What the vector engine's f16 elementwise models share: the name parsers,
// the f16 steps whose exact sequence of roundings is part of the model, the
// checks of the operands a host hands in, the preparation of fout-shaped
// working views, and the walk over fout's elements with its traced twin.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_type.h"
#include "kxtl/float_format.h"
#include "kxtl/half.h"
#include "kxtl/logical_result.h"
#include "kxtl/m30/sae.h"
#include "kxtl/softfloat.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "vae_support.h"

namespace kxtl::m30::intrinsic::vae {

// Mode codes; the last of each list stands for a name the unit lacks.
enum class ComplexBinaryFpMode : int { QUANT, DEQUANT, FMUL, FADD, FSUB, MAX, MIN, UNKNOWN };
enum class BinaryFpMode : int { FMUL, FADD, FSUB, MIN, MAX, GT, LE, EQ, NE, UNKNOWN };

ComplexBinaryFpMode parseEltComplexBinaryFpMode(const std::string &mode);
BinaryFpMode parseEltBinaryFpMode(const std::string &mode);
// "FABS" 0, any other name 1.
int parseEltUnaryFpMode(const std::string &mode);
// "EVEN", "ZERO", "PINF", "NINF"; 4 for any other name, which the soft
// float rounds like ZERO.
FloatRoundMode parseFloatRoundMode(const std::string &name);

// f16 widened to f32 bits exactly (subnormals normalised); an infinity or a
// NaN becomes the infinity of its sign.
inline std::uint32_t widen(std::uint32_t bits) {
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF16, bits, kFloatCodeF32, FloatRoundMode::EVEN, &out, false);
  return out;
}
inline std::uint16_t narrow(std::uint32_t bits, FloatRoundMode rm) {
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF32, bits, kFloatCodeF16, rm, &out, false);
  return static_cast<std::uint16_t>(out);
}
inline std::int32_t halfToInt32(std::uint16_t bits, FloatRoundMode rm) {
  std::uint32_t out = 0;
  softFloatToInt(kFloatCodeF16, bits, kIntCodeSI32, rm, &out, true);
  return static_cast<std::int32_t>(out);
}

// value x scale to int32: a NaN value gives INT32_MIN; the f16 product is
// rounded once by rm, then rounded to an integer by rm and saturated.
std::int32_t halfScaleToInt32(std::uint16_t value, std::uint16_t scale, FloatRoundMode rm);
// value x scale + bias: product rounded to f16, both widened, summed in f32,
// rounded back to f16, then to an integer, every rounding by rm.
std::int32_t halfScaleBiasToInt32(std::uint16_t value, std::uint16_t scale, std::uint16_t bias, FloatRoundMode rm);
// EQ and NE on patterns: a NaN makes both false; zeros of any sign are equal.
bool halfCompareEqual(std::uint16_t a, std::uint16_t b);
bool halfCompareNotEqual(std::uint16_t a, std::uint16_t b);
// An int32 result into an integer output: clamped to its range when
// clamp, else its low bits.
template <typename Out> Out storeInteger(std::int32_t r, bool clamp) {
  if constexpr (sizeof(Out) < sizeof(std::int32_t)) {
    if (clamp) {
      constexpr std::int32_t low = -(1 << (8 * sizeof(Out) - 1)), high = (1 << (8 * sizeof(Out) - 1)) - 1;
      return static_cast<Out>(r < low ? low : (r > high ? high : r));
    }
  }
  return static_cast<Out>(r);
}
template <typename Out> constexpr std::int64_t lowestOf() { return -(std::int64_t{1} << (8 * sizeof(Out) - 1)); }
template <typename Out> constexpr std::int64_t highestOf() { return (std::int64_t{1} << (8 * sizeof(Out) - 1)) - 1; }

// Whether an operand of this type sends a call to the f16 model: a float
// or opaque kind (the invalid code among them); integer kinds go to the
// older unit's model.
inline bool routesToFloatModel(ElementType type) {
  const ElementKind kind = getElementKind(type);
  return kind == ElementKind::floating || kind == ElementKind::opaque;
}

// "unknown element type: <name>".
std::string unknownType(ElementType type);

// An operand a host hands in, checked against fout before it is broadcast:
// no more dimensions than fout, no empty dimension where fout's is not,
// known extents, and every element inside its storage when fout has
// elements to compute. Empty when it may be used.
std::optional<std::string> checkOperand(const Tensor &operand, const Tensor &fout, const char *name);
// fout itself: at least one dimension, known and countable extents, inside
// its storage.
std::optional<std::string> checkOutput(const Tensor &fout);

// The first checks of the complex-binary family: a mode name of the unit
// ("unknown mode <name>"), then si32 quant info.
std::optional<std::string> checkModeAndQuantInfo(ComplexBinaryFpMode code, const std::string &mode,
                                                 const Tensor &quantInfo);

// The operand broadcast to fout's shape with a dense innermost dimension.
inline Tensor prepare(const Tensor &operand, const Tensor &fout) {
  return toInnerContiguous(broadcastView(operand, fout.getShape(), -1));
}

// One element as the walk hands it over: where it is, and whether the
// trace point names it.
struct ElementSite {
  ude::ArrayRef<long> outer;
  long row;
  long column;
  bool rank1;
  bool traced;
  // "[...]" of the outer coordinate, the row and the column; [0,i] for
  // element i of a rank-1 output.
  std::string coord() const {
    return formatCoordOfIndex(outer, ude::ArrayRef<long>(&row, 1), ude::ArrayRef<long>(&column, 1));
  }
  // The output lines of the integer results name element i of a rank-1
  // output as [i].
  std::string outCoord() const { return rank1 ? formatDims(ude::ArrayRef<long>(&column, 1)) : coord(); }
};

// Every element of out in row-major order, with the matching elements of
// the operands (all of out's shape, innermost dimension dense). Traced, the
// site says whether the call's trace point names the element: the outer
// coordinate, the row and the column, [0, i] for a rank-1 output.
template <bool Traced, std::size_t N, class Visit>
void walkElements(const Tensor &out, const std::array<const Tensor *, N> &operands, ude::ArrayRef<long> tracePoint,
                  Visit &&visit) {
  const long rank = out.rank;
  const long outerRank = rank >= 2 ? rank - 2 : 0;
  const long rows = rank >= 2 ? out.shape[rank - 2] : 1;
  const long columns = out.shape[rank - 1];
  long outerCount = 1;
  for (long d = 0; d < outerRank; ++d)
    outerCount *= out.shape[d];
  if (outerCount == 0 || rows == 0 || columns == 0)
    return;
  char *outBase = firstByteOf(out);
  std::array<const char *, N> bases{};
  for (std::size_t k = 0; k < N; ++k)
    bases[k] = firstByteOf(*operands[k]);
  std::vector<long> outer(static_cast<std::size_t>(outerRank), 0);
  const long outWidth = out.getElementByteWidth();
  for (long n = 0; n < outerCount; ++n) {
    long outOffset = 0;
    std::array<long, N> offsets{};
    for (long d = 0; d < outerRank; ++d) {
      outOffset += outer[d] * out.strides[d];
      for (std::size_t k = 0; k < N; ++k)
        offsets[k] += outer[d] * operands[k]->strides[d];
    }
    for (long i = 0; i < rows; ++i) {
      const long outRow = outOffset + (rank >= 2 ? i * out.strides[rank - 2] : 0);
      std::array<long, N> inRows = offsets;
      for (std::size_t k = 0; k < N; ++k)
        inRows[k] += rank >= 2 ? i * operands[k]->strides[rank - 2] : 0;
      for (long j = 0; j < columns; ++j) {
        std::array<const char *, N> in{};
        for (std::size_t k = 0; k < N; ++k)
          in[k] = bases[k] + inRows[k] + j * operands[k]->getElementByteWidth();
        ElementSite site{outer, i, j, rank == 1, false};
        if constexpr (Traced) {
          const long suffix[2] = {i, j};
          site.traced = matchesTracePoint(tracePoint, outer, suffix);
        }
        visit(outBase + outRow + j * outWidth, in, site);
      }
    }
    nextCoordinate(outer, out.shape);
  }
}

// The walk, traced or not as the call's trace point says; the element
// function takes the Traced flag as its first template argument.
template <std::size_t N, class Element>
void runWalk(const Tensor &out, const std::array<const Tensor *, N> &operands, ude::ArrayRef<long> tracePoint,
             Element &&element) {
  if (tracePoint.empty())
    walkElements<false>(out, operands, tracePoint, [&](char *o, const auto &in, const ElementSite &site) {
      element.template operator()<false>(o, in, site);
    });
  else
    walkElements<true>(out, operands, tracePoint, [&](char *o, const auto &in, const ElementSite &site) {
      element.template operator()<true>(o, in, site);
    });
}

// Whether an f16 tensor holds a value other than +0 and -0 (a NaN counts);
// false without data. A bias that holds none is left out.
bool hasNonZeroHalf(const Tensor &tensor);

// The output line of an integer result r of the traced element, before it
// is clamped (saturate) or cut: "fout{} = clamp(r({}), {}, {})" with the
// output type's bounds, or "fout{} = {}".
template <typename Out> void logIntegerOutput(const ElementSite &site, std::int32_t r, bool saturate) {
  if (saturate)
    spdlog::info("fout{} = clamp(r({}), {}, {})", site.outCoord(), r, lowestOf<Out>(), highestOf<Out>());
  else
    spdlog::info("fout{} = {}", site.outCoord(), r);
}

// The call's own copy of the trace point.
std::vector<long> copyTracePoint();

} // namespace kxtl::m30::intrinsic::vae
