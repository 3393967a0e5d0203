// The elementwise unit's unary operation: absolute value, arithmetic and
// logical shift of every element by its quant word.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "elt_common.h"
#include "kxtl/m25/elt.h"
#include "kxtl/operand_separation.h"

namespace kxtl::m25::intrinsic {

namespace {

enum class UnaryMode { abs = 0, logicShift = 1, arithShift = 2 };

// How the unit reads and writes one element type of the unary operation.
template <ElementType Type> struct UnaryElement;
template <> struct UnaryElement<ElementType::si8> {
  using Stored = std::int8_t;
  static constexpr std::int32_t low = -128, high = 127, mask = 255;
  static constexpr int width = 8;
  static std::int32_t read(Stored value) { return value; }
  static Stored store(std::int32_t value) { return static_cast<Stored>(value); }
  static std::string print(Stored value) { return std::to_string(value); }
};
template <> struct UnaryElement<ElementType::si16> {
  using Stored = std::int16_t;
  static constexpr std::int32_t low = -32768, high = 32767, mask = 65535;
  static constexpr int width = 16;
  static std::int32_t read(Stored value) { return value; }
  static Stored store(std::int32_t value) { return static_cast<Stored>(value); }
  static std::string print(Stored value) { return std::to_string(value); }
};
// Bytes, not bool: any non-zero byte of a host's tensor counts as true.
template <> struct UnaryElement<ElementType::bool8> {
  using Stored = std::uint8_t;
  static constexpr std::int32_t low = 0, high = 1, mask = 255;
  static constexpr int width = 8;
  static std::int32_t read(Stored value) { return value != 0 ? 1 : 0; }
  static Stored store(std::int32_t value) { return value != 0 ? 1 : 0; }
  static std::string print(Stored value) { return value != 0 ? "true" : "false"; }
};

struct UnaryRows {
  const Tensor &finView;
  const Tensor &quantView;
  Tensor &out;
  RoundMode roundMode;
  bool clamp;
  const std::vector<long> &tracePoint;
};

// One row of the leading coordinate prefix; traced, the element at the
// trace point logs its steps.
template <UnaryMode Mode, ElementType FinType, ElementType FoutType, bool Traced>
void unaryRow(const UnaryRows &rows, const std::vector<long> &prefix) {
  using Fin = UnaryElement<FinType>;
  using Fout = UnaryElement<FoutType>;
  const auto fin = rows.finView.getSubTensor(prefix).getData<typename Fin::Stored>();
  const auto quant = rows.quantView.getSubTensor(prefix).getData<std::uint32_t>();
  const auto out = rows.out.getSubTensor(prefix).getMutableData<typename Fout::Stored>();
  for (std::size_t j = 0; j < out.size(); ++j) {
    bool traced = false;
    std::string coord;
    if constexpr (Traced) {
      const std::vector<long> last{static_cast<long>(j)};
      traced = matchesTracePoint(rows.tracePoint, prefix, last);
      if (traced)
        coord = formatCoord(prefix, last);
    }
    const std::uint32_t word = quant[j];
    const auto field = static_cast<std::uint8_t>(word >> 8);
    if (traced) {
      spdlog::info("a = fin{} // {}", coord, Fin::print(fin[j]));
      spdlog::info("q = quant{} // {}", coord, static_cast<unsigned>(field));
    }
    std::int32_t psum = Fin::read(fin[j]);
    if constexpr (Mode == UnaryMode::abs) {
      psum = psum < 0 ? -psum : psum;
      if (traced)
        spdlog::info("psum = abs(a) // {}", psum);
    } else {
      if constexpr (Mode == UnaryMode::logicShift) {
        psum &= Fin::mask;
        if (traced)
          spdlog::info("a &= mask{} // {}", Fin::mask, psum);
      }
      psum = shiftPsumByField(field, psum, traced);
    }
    const std::uint32_t rounding = word & 31;
    if constexpr (Traced)
      psum = static_cast<std::int32_t>(shiftPsumTraced(rounding, psum, rows.roundMode, traced));
    else
      psum = static_cast<std::int32_t>(shiftRightRounded(psum, rounding, rows.roundMode));
    if (rows.clamp) {
      psum = psum < Fout::low ? Fout::low : (psum > Fout::high ? Fout::high : psum);
      if (traced)
        spdlog::info("psum = clamp{}(psum) // {}", Fout::width, psum);
    }
    out[j] = Fout::store(psum);
    if (traced)
      spdlog::info("fout{} = psum // {}", coord, Fout::print(out[j]));
  }
}

template <UnaryMode Mode, ElementType FinType, ElementType FoutType> void unaryRows(const UnaryRows &rows) {
  elt::forEachLeading(elt::rowsOf(rows.out), [&](const std::vector<long> &prefix) {
    if (rows.tracePoint.empty())
      unaryRow<Mode, FinType, FoutType, false>(rows, prefix);
    else
      unaryRow<Mode, FinType, FoutType, true>(rows, prefix);
  });
}

// The mode's rows for the pair of element types, both already checked.
template <UnaryMode Mode> void dispatchUnaryTypes(ElementType finType, ElementType foutType, const UnaryRows &rows) {
  auto byFin = [&]<ElementType FoutType>() {
    switch (finType) {
    case ElementType::si8:
      return unaryRows<Mode, ElementType::si8, FoutType>(rows);
    case ElementType::si16:
      return unaryRows<Mode, ElementType::si16, FoutType>(rows);
    default:
      return unaryRows<Mode, ElementType::bool8, FoutType>(rows);
    }
  };
  switch (foutType) {
  case ElementType::si8:
    return byFin.template operator()<ElementType::si8>();
  case ElementType::si16:
    return byFin.template operator()<ElementType::si16>();
  default:
    return byFin.template operator()<ElementType::bool8>();
  }
}

} // namespace

int parseEltUnaryMode(const std::string &mode) {
  if (mode == "ABS")
    return 0;
  if (mode == "LOGIC_SHIFT")
    return 1;
  if (mode == "ARITH_SHIFT")
    return 2;
  return 3;
}

std::int32_t shiftPsumByField(std::uint8_t field, std::int32_t psum, bool traced) {
  const std::int32_t result = elt::shiftByField(field, psum);
  if (traced) {
    const unsigned amount = field & 31u;
    if (field & 0x20)
      spdlog::info("psum <<= {} // -> {}", amount, result);
    else
      spdlog::info("psum >>{}= {} // {}", "floor", amount, result);
  }
  return result;
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult eltUnaryApart(Tensor &, const Tensor &, const Tensor &, const std::string &, const std::string &,
                                   bool);

LogicalResult EltUnary(Tensor &fout, const Tensor &fin, const Tensor &quant, const std::string &mode,
                       const std::string &roundMode, bool saturate) {
  return callBesideOutputs<InputReading::elements>(&eltUnaryApart, fout, fin, quant, mode, roundMode, saturate);
}

static LogicalResult eltUnaryApart(Tensor &fout, const Tensor &fin, const Tensor &quant, const std::string &mode,
                                   const std::string &roundMode, bool saturate) {
  const bool finShaped = fin.rank != 0 && fin.type != ElementType::invalid;
  const bool foutShaped = fout.rank != 0 && fout.type != ElementType::invalid;
  if (finShaped && foutShaped && fin.getShape() != fout.getShape())
    return LogicalResult::failure("fin and fout should have same shape");
  const int modeCode = parseEltUnaryMode(mode);
  if (modeCode == 3)
    return LogicalResult::failure("unknown mode " + mode);
  const RoundMode rounding = elt::parseRoundModeName(roundMode);
  if (!elt::isElementwiseType(fout.type))
    return LogicalResult::failure(elt::unknownType(fout.type));
  if (!elt::isElementwiseType(fin.type))
    return LogicalResult::failure(elt::unknownType(fin.type));
  // The rows take one 32-bit word of quant per element.
  if (quant.type != ElementType::si32)
    return LogicalResult::failure("quant must be si32, not " + std::string(getElementTypeName(quant.type)));
  const Tensor inputs[] = {fin, quant};
  if (std::string refusal = elt::checkBroadcastOperands(
          fout, inputs, "fin and quant must broadcast to the shape of fout", "fout, fin and quant must hold data");
      !refusal.empty())
    return LogicalResult::failure(std::move(refusal));

  const Tensor quantView = elt::packedLastAxis(broadcastView(quant, fout.getShape(), -1));
  const Tensor finView = elt::packedLastAxis(broadcastView(fin, fout.getShape(), -1));
  Tensor out = elt::packedLastAxis(fout);
  const std::vector<long> tracePoint = detail::copyTracePoint();
  const UnaryRows rows{finView, quantView, out, rounding, saturate, tracePoint};
  switch (static_cast<UnaryMode>(modeCode)) {
  case UnaryMode::abs:
    dispatchUnaryTypes<UnaryMode::abs>(fin.type, fout.type, rows);
    break;
  case UnaryMode::logicShift:
    dispatchUnaryTypes<UnaryMode::logicShift>(fin.type, fout.type, rows);
    break;
  case UnaryMode::arithShift:
    dispatchUnaryTypes<UnaryMode::arithShift>(fin.type, fout.type, rows);
    break;
  }
  fillIfNotSameView(fout, out);
  return LogicalResult::success();
}

} // namespace kxtl::m25::intrinsic
