// The unit's conversion between si8, si16, si32, bool8, f16 and f32: two's
// complement assignment between integers, the soft float's conversions
// otherwise (integer to float and float to float rounding to nearest even
// only, float to integer saturating). Its entry and trace line are its own;
// the walk over working views is the unary frame's.
#include <spdlog/spdlog.h>

#include "kxtl/contiguous.h"
#include "kxtl/m30vpu/unary_eltwise.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "unary_frame.h"
#include "unit_steps.h"

namespace kxtl::m30vpu {

namespace {

using namespace steps;
using ET = ElementType;
using native::ElementOf;
using CastTypes = ElementTypes<ET::si8, ET::si16, ET::si32, ET::bool8, ET::f16, ET::f32>;

// The soft float's code of each type: an integer code (bool8 converts as an
// unsigned 8-bit integer) or a float format code.
struct CastFormat {
  bool isFloat;
  std::uint32_t code;
};
constexpr CastFormat formatOf(ET type) {
  switch (type) {
  case ET::si8:
    return {false, kIntCodeSI8};
  case ET::si16:
    return {false, kIntCodeSI16};
  case ET::si32:
    return {false, kIntCodeSI32};
  case ET::bool8:
    return {false, kIntCodeUI8};
  case ET::f16:
    return {true, kFloatCodeF16};
  default:
    return {true, kFloatCodeF32};
  }
}

// The value of an integer element, a bool8 byte as 0 or 1; and an integer
// stored in an integer element: its low bits, bool8 as the non-zero test.
template <ET E> std::int32_t integerOf(ElementOf<E> x) {
  if constexpr (E == ET::bool8)
    return x != 0 ? 1 : 0;
  else
    return x;
}
template <ET E> ElementOf<E> storedInteger(std::int32_t value) {
  if constexpr (E == ET::bool8)
    return value != 0 ? 1 : 0;
  else
    return static_cast<ElementOf<E>>(value);
}

template <ET E> std::uint32_t floatBits(ElementOf<E> x) {
  if constexpr (E == ET::f16)
    return x.bits;
  else
    return patternOf(x);
}
template <ET E> ElementOf<E> storedFloat(std::uint32_t bits) {
  if constexpr (E == ET::f16)
    return half::fromBits(static_cast<std::uint16_t>(bits));
  else
    return valueOf(bits);
}

// One element of In converted to Out. An f32 source is taken in its
// canonical form (subnormals are zeros, NaNs infinities) except by f32 to
// f16 without subnormalFlag, which rounds the raw pattern; an f32 result is
// canonical.
template <ET Out, ET In> struct CastElement {
  FloatRoundMode mode;
  bool subnormalFlag;

  ElementOf<Out> operator()(ElementOf<In> x) const {
    constexpr CastFormat O = formatOf(Out), I = formatOf(In);
    std::uint32_t out = 0;
    if constexpr (!I.isFloat && !O.isFloat) {
      return storedInteger<Out>(integerOf<In>(x));
    } else if constexpr (!I.isFloat) {
      softIntToFloat(I.code, static_cast<std::uint32_t>(integerOf<In>(x)), O.code, kEven, &out);
      return storedFloat<Out>(Out == ET::f32 ? canonicalF32(out) : out);
    } else if constexpr (!O.isFloat) {
      const std::uint32_t bits = In == ET::f32 ? canonicalF32(floatBits<In>(x)) : floatBits<In>(x);
      softFloatToInt(I.code, bits, O.code, mode, &out, true);
      return storedInteger<Out>(static_cast<std::int32_t>(out));
    } else if constexpr (In == ET::f16) {
      return storedFloat<Out>(canonicalF32(widenF16(x.bits)));
    } else if (subnormalFlag) {
      // Keeps the unit's quirk at the top of the subnormal range: a carry
      // out of 0x03FF is dropped with the mantissa.
      softFloatConvert(kFloatCodeF32, canonicalF32(floatBits<In>(x)), kFloatCodeF16, kEven, &out, true);
      return storedFloat<Out>(out);
    } else {
      return storedFloat<Out>(softFloatF32ToF16(x));
    }
  }
};

// "fout[c] = (integer to integer cast)(x) // x -> y", for the integer pairs.
struct IntegerCastLine {
  void operator()(const std::string &coordinate, const std::string &input, const std::string &output) const {
    spdlog::info("fout{} = (integer to integer cast)({}) // {} -> {}", coordinate, input, input, output);
  }
};

// The float pairs trace nothing.
struct NoLine {
  void operator()(const std::string &, const std::string &, const std::string &) const {}
};

template <ET Out, ET In>
LogicalResult castTyped(Tensor &fout, const Tensor &fin, FloatRoundMode mode, bool subnormalFlag) {
  constexpr bool fromFloat = formatOf(In).isFloat, toFloat = formatOf(Out).isFloat;
  if (auto failure = native::unary::checkData(fout, fin))
    return *failure;
  // Refused at the first element, so never for a tensor without elements.
  if (mode != FloatRoundMode::EVEN && native::hasElements(fout)) {
    if (!fromFloat && toFloat)
      return LogicalResult::failure("Integer to float round_mode must be even now");
    if (fromFloat && toFloat)
      return LogicalResult::failure("Float to float round_mode must be even now");
  }
  using O = ElementOf<Out>;
  using I = ElementOf<In>;
  const CastElement<Out, In> convert{mode, subnormalFlag};
  if (fout.isScalar())
    native::unary::computeScalar<O, I>(fout, fin, convert);
  else if constexpr (!fromFloat && !toFloat)
    native::unary::unaryLoop<O, I>(fout, fin, convert, IntegerCastLine{});
  else
    native::unary::unaryLoop<O, I>(fout, fin, convert, NoLine{});
  return LogicalResult::success();
}

std::optional<FloatRoundMode> parseRoundMode(const std::string &roundMode) {
  if (roundMode == "EVEN")
    return FloatRoundMode::EVEN;
  if (roundMode == "ZERO")
    return FloatRoundMode::ZERO;
  return std::nullopt;
}

bool isDirectedMode(const std::string &roundMode) { return roundMode == "PINF" || roundMode == "NINF"; }

const char *const kUnknownMode = "fpRoundMode only support EVEN, ZERO, PINF or NINF now";

bool isCastType(ET type) { return native::selectElementType(type, CastTypes{}, [](auto) {}); }

// The kernel's checks of the element types and the round mode that need no
// data: equal types are copied (but the invalid one), other pairs are cast
// types, and a directed mode converts no float but from a float to an
// integer.
LogicalResult checkCastTypes(const Tensor &fout, const Tensor &fin, FloatRoundMode mode) {
  if (fout.type == fin.type)
    return fout.type == ET::invalid ? native::unknownElementType(fout.type) : LogicalResult::success();
  if (!isCastType(fout.type))
    return native::unknownElementType(fout.type);
  if (!isCastType(fin.type))
    return native::unknownElementType(fin.type);
  const bool fromFloat = formatOf(fin.type).isFloat, toFloat = formatOf(fout.type).isFloat;
  if (mode != FloatRoundMode::EVEN && native::hasElements(fout)) {
    if (!fromFloat && toFloat)
      return LogicalResult::failure("Integer to float round_mode must be even now");
    if (fromFloat && toFloat)
      return LogicalResult::failure("Float to float round_mode must be even now");
  }
  return LogicalResult::success();
}

} // namespace

// The round mode first, even for equal types; then the frame's shape check
// (a rank-0 fout converts fin's first element); equal types are copied.
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult unaryEltwiseCastApart(Tensor &, const Tensor &, const std::string &, bool);

LogicalResult UnaryEltwiseCast(Tensor &fout, const Tensor &fin, const std::string &roundMode, bool subnormalFlag) {
  return callBesideOutputs<InputReading::elements>(&unaryEltwiseCastApart, fout, fin, roundMode, subnormalFlag);
}

static LogicalResult unaryEltwiseCastApart(Tensor &fout, const Tensor &fin, const std::string &roundMode,
                                           bool subnormalFlag) {
  const std::optional<FloatRoundMode> mode = parseRoundMode(roundMode);
  if (!mode)
    return LogicalResult::failure(isDirectedMode(roundMode) ? "cast round_mode only support EVEN or ZERO now"
                                                            : kUnknownMode);
  if (auto failure = native::unary::checkShapes(fout, fin))
    return *failure;
  if (fout.type == fin.type) {
    if (fout.type == ET::invalid)
      return native::unknownElementType(fout.type);
    if (auto failure = native::unary::checkData(fout, fin))
      return *failure;
    // A rank-0 fout takes fin's first element, as a conversion gives it.
    const std::vector<long> origin(static_cast<std::size_t>(fout.isScalar() ? fin.rank : 0), 0);
    const Tensor source = fout.isScalar() ? fin.getSubTensor(origin) : fin;
    // Another view of fout's storage is copied from a copy of it: the
    // element copy would read bytes it had already written.
    const bool sameView = source.getShape() == fout.getShape() && source.getStrides() == fout.getStrides() &&
                          source.offset == fout.offset;
    fillIfNotSameView(fout, source.storage == fout.storage && !sameView ? makeContiguousCopy(source) : source);
    return LogicalResult::success();
  }
  std::optional<LogicalResult> result;
  const bool outKnown = native::selectElementType(fout.type, CastTypes{}, [&](auto outTag) {
    const bool inKnown = native::selectElementType(fin.type, CastTypes{}, [&](auto inTag) {
      constexpr ET Out = decltype(outTag)::value, In = decltype(inTag)::value;
      if constexpr (Out != In)
        result = castTyped<Out, In>(fout, fin, *mode, subnormalFlag);
    });
    if (!inKnown)
      result = native::unknownElementType(fin.type);
  });
  if (!outKnown)
    return native::unknownElementType(fout.type);
  return *result;
}

LogicalResult UnaryEltwiseCastConfig(Tensor &fout, const Tensor &fin, const std::string &roundMode, bool) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  if (isDirectedMode(roundMode))
    return LogicalResult::failure("UnaryEltwiseCast only support even or zero now.");
  const std::optional<FloatRoundMode> mode = parseRoundMode(roundMode);
  if (!mode)
    return LogicalResult::failure(kUnknownMode);
  Tensor sized = fout;
  if (LogicalResult refused = configureEltwise("UnaryEltwiseCast", sized, ude::ArrayRef<Tensor>(fin));
      refused.failed())
    return refused;
  // The kernel's checks on the output so sized, extents not known yet at
  // their bounds.
  if (LogicalResult refused = checkCastTypes(roomView(sized), roomView(fin), *mode); refused.failed())
    return LogicalResult::failure(fmt::format("UnaryEltwiseCast config error: {}", refused.message));
  native::setOutput(fout, sized.getShape().vec(), sized.type);
  return LogicalResult::success();
}

} // namespace kxtl::m30vpu
