// The elementwise unit's binary operation: maximum, minimum, comparisons and
// bitwise modes on si8, si16 and bool8 operands.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "elt_common.h"
#include "kxtl/m25/elt.h"
#include "kxtl/operand_separation.h"

namespace kxtl::m25::intrinsic {

namespace {

using Mode = EltBinaryMode;

// Computes one of nine operations on each pair of elements from two operands broadcast to the
// output's shape. EltBinary goes through callBesideOutputs to eltBinaryApart, which refuses bad
// modes, types and shapes before any loop runs and then builds views whose last axis is packed.
// From there the choice narrows step by step: the mode becomes a template argument, runMode adds
// the element type, and runLoop picks the traced or the plain loop. Results land in a packed view
// of fout and are copied back at the end if that view is not fout itself.
constexpr bool isComparison(Mode mode) {
  return mode == Mode::GT || mode == Mode::LE || mode == Mode::EQ || mode == Mode::NE;
}

// The last trace line of a mode.
constexpr const char *resultLine(Mode mode) {
  switch (mode) {
  case Mode::MAX:
    return "vo{} = max(a,b) // {}";
  case Mode::MIN:
    return "vo{} = min(a,b) // {}";
  case Mode::GT:
    return "vo{} = a > b // {}";
  case Mode::LE:
    return "vo{} = a <= b // {}";
  case Mode::EQ:
    return "vo{} = a == b // {}";
  case Mode::NE:
    return "vo{} = a != b // {}";
  case Mode::BITWISE_AND:
    return "vo{} = a & b // {}";
  case Mode::BITWISE_OR:
    return "vo{} = a | b // {}";
  default:
    return "vo{} = a ^ b // {}";
  }
}

// One operation on signed values, or on the truth values 0 and 1 of bool8
// operands, where it is the logical form (MAX or, MIN and, and so on).
template <Mode M> std::int32_t applyMode(std::int32_t a, std::int32_t b) {
  // The result always fits the operand's type again, since si8 and si16 values arrive
  // sign-extended: -128 ^ 127 gives -1, which is still a si8. On truth values GT means a and not
  // b, and LE means that a implies b.
  if constexpr (M == Mode::MAX)
    return a < b ? b : a;
  else if constexpr (M == Mode::MIN)
    return b < a ? b : a;
  else if constexpr (M == Mode::GT)
    return a > b;
  else if constexpr (M == Mode::LE)
    return a <= b;
  else if constexpr (M == Mode::EQ)
    return a == b;
  else if constexpr (M == Mode::NE)
    return a != b;
  else if constexpr (M == Mode::BITWISE_AND)
    return a & b;
  else if constexpr (M == Mode::BITWISE_OR)
    return a | b;
  else
    return a ^ b;
}

// Operand element types: what is stored, how it reads, how it prints.
struct Bool8 {
  using Stored = std::uint8_t;
  // Any nonzero byte counts as true, so the stored bytes 2 and 1 compare equal and their AND is 1,
  // where the raw bytes would give 0.
  static std::int32_t read(Stored byte) { return byte != 0 ? 1 : 0; }
  static std::string print(Stored byte) { return byte != 0 ? "true" : "false"; }
};
template <typename T> struct Signed {
  using Stored = T;
  static std::int32_t read(Stored value) { return value; }
  static std::string print(Stored value) { return std::to_string(value); }
};

// eltBinaryLoop<Mode, T>: fills every element of out, walking the leading
// coordinates, then rows, then columns; a rank-1 output is the one row 0.
template <Mode M, typename Operand, bool Traced>
void eltBinaryLoop(const Tensor &lhs, const Tensor &rhs, Tensor &out, const std::vector<long> &tracePoint) {
  using Out = std::conditional_t<isComparison(M), Bool8, Operand>;
  const long rank = out.rank;
  // For a shape of {2, 3, 4, 5} the leading part is {2, 3}, with 4 rows of 5 columns; for {5} it
  // is empty, with one row of 5.
  const ude::ArrayRef<long> leading = out.getShape().take_front(static_cast<std::size_t>(rank >= 2 ? rank - 2 : 0));
  const long rows = rank >= 2 ? out.shape[rank - 2] : 1;
  const long columns = out.shape[rank - 1];
  elt::forEachLeading(leading, [&](const std::vector<long> &prefix) {
    for (long e = 0; e < rows; ++e) {
      std::vector<long> rowPrefix = prefix;
      // At rank 1 the prefix must stay empty, because the only axis is the column axis and a row
      // index would address it.
      if (rank >= 2)
        rowPrefix.push_back(e);
      // Indexing by j steps one element at a time, so all three tensors need a packed last axis;
      // eltBinaryApart ensures this with packedLastAxis.
      const auto a = lhs.getSubTensor(rowPrefix).getData<typename Operand::Stored>();
      const auto b = rhs.getSubTensor(rowPrefix).getData<typename Operand::Stored>();
      const auto o = out.getSubTensor(rowPrefix).getMutableData<typename Out::Stored>();
      for (long j = 0; j < columns; ++j) {
        const std::int32_t result = applyMode<M>(Operand::read(a[j]), Operand::read(b[j]));
        // Stays false in the untraced loop, so the result line further down is never logged there.
        bool traced = false;
        if constexpr (Traced) {
          const long position[] = {e, j};
          traced = matchesTracePoint(tracePoint, prefix, position);
          if (traced) {
            const std::string coord = formatCoord(prefix, position);
            spdlog::info("a = lhs{} // {}", coord, Operand::print(a[j]));
            spdlog::info("b = rhs{} // {}", coord, Operand::print(b[j]));
          }
        }
        // bool8 results are 1 or 0, never a raw byte combination.
        if constexpr (std::is_same_v<Out, Bool8>)
          o[j] = result != 0 ? 1 : 0;
        else
          o[j] = static_cast<typename Out::Stored>(result);
        // Logged after the store, so the line shows the value as it was written. The text is
        // chosen by a function call and goes through fmt::runtime; each one takes the coordinate
        // first and the value second.
        if (traced) {
          const long position[] = {e, j};
          spdlog::info(fmt::runtime(resultLine(M)), formatCoord(prefix, position), Out::print(o[j]));
        }
      }
    }
  });
}

template <Mode M, typename Operand>
void runLoop(const Tensor &lhs, const Tensor &rhs, Tensor &out, const std::vector<long> &tracePoint) {
  // Tested once per call rather than per element, so the plain loop carries no trace matching.
  if (tracePoint.empty())
    eltBinaryLoop<M, Operand, false>(lhs, rhs, out, tracePoint);
  else
    eltBinaryLoop<M, Operand, true>(lhs, rhs, out, tracePoint);
}

template <Mode M>
void runMode(ElementType type, const Tensor &lhs, const Tensor &rhs, Tensor &out, const std::vector<long> &tracePoint) {
  // Every type other than si8 and si16 falls to the Bool8 loop, so callers must filter types
  // first, as eltBinaryApart does with isElementwiseType.
  switch (type) {
  case ElementType::si8:
    return runLoop<M, Signed<std::int8_t>>(lhs, rhs, out, tracePoint);
  case ElementType::si16:
    return runLoop<M, Signed<std::int16_t>>(lhs, rhs, out, tracePoint);
  default:
    return runLoop<M, Bool8>(lhs, rhs, out, tracePoint);
  }
}

// EQ, NE and the bitwise modes; false for the others.
bool dispatchEltBinaryEqualityBitwise(Mode mode, ElementType type, const Tensor &lhs, const Tensor &rhs, Tensor &out,
                                      const std::vector<long> &tracePoint) {
  // eltBinaryApart handles MAX, MIN, GT and LE itself and sends the rest here after refusing
  // UNKNOWN, so it does not look at the returned flag.
  switch (mode) {
  case Mode::EQ:
    runMode<Mode::EQ>(type, lhs, rhs, out, tracePoint);
    return true;
  case Mode::NE:
    runMode<Mode::NE>(type, lhs, rhs, out, tracePoint);
    return true;
  case Mode::BITWISE_AND:
    runMode<Mode::BITWISE_AND>(type, lhs, rhs, out, tracePoint);
    return true;
  case Mode::BITWISE_OR:
    runMode<Mode::BITWISE_OR>(type, lhs, rhs, out, tracePoint);
    return true;
  case Mode::BITWISE_XOR:
    runMode<Mode::BITWISE_XOR>(type, lhs, rhs, out, tracePoint);
    return true;
  default:
    return false;
  }
}

} // namespace

EltBinaryMode parseEltBinaryMode(const std::string &mode) {
  // The index is cast straight to the enum, so this order must follow the values of EltBinaryMode:
  // "LE" sits at index 3 and becomes the mode with value 3. The match is exact and case-sensitive.
  static const char *const names[] = {"MAX", "MIN", "GT", "LE", "EQ", "NE", "BITWISE_AND", "BITWISE_OR", "BITWISE_XOR"};
  for (int code = 0; code < static_cast<int>(std::size(names)); ++code)
    if (mode == names[code])
      return static_cast<EltBinaryMode>(code);
  return EltBinaryMode::UNKNOWN;
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult eltBinaryApart(Tensor &, const Tensor &, const Tensor &, const std::string &);

LogicalResult EltBinary(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const std::string &mode) {
  return callBesideOutputs<InputReading::elements>(&eltBinaryApart, fout, lhs, rhs, mode);
}

static LogicalResult eltBinaryApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const std::string &mode) {
  const Mode code = parseEltBinaryMode(mode);
  if (code == Mode::UNKNOWN)
    return LogicalResult::failure("unknown mode " + mode);
  if (!elt::isElementwiseType(lhs.type))
    return LogicalResult::failure(elt::unknownType(lhs.type));
  // rhs is read, and fout written, at the widths the mode implies.
  if (rhs.type != lhs.type)
    return LogicalResult::failure(std::string("rhs must have the element type of lhs, ") +
                                  getElementTypeName(lhs.type));
  // The loop derives its stored output type from the same isComparison test, so the two must
  // agree: GT on si16 writes one-byte bool8 results, while MAX on si16 writes si16.
  const ElementType resultType = isComparison(code) ? ElementType::bool8 : lhs.type;
  if (fout.type != resultType)
    return LogicalResult::failure(std::string("fout must be ") + getElementTypeName(resultType) + " for " + mode);
  // The loop reads the extent at rank - 1, which does not exist at rank 0.
  if (fout.rank < 1)
    return LogicalResult::failure("fout must have at least one dimension");
  const Tensor inputs[] = {lhs, rhs};
  if (std::string refusal = elt::checkBroadcastOperands(fout, inputs, "lhs and rhs must broadcast to the shape of fout",
                                                        "fout, lhs and rhs must hold data");
      !refusal.empty())
    return LogicalResult::failure(std::move(refusal));

  // Both operands take fout's shape, so one coordinate addresses lhs, rhs and the output alike.
  const Tensor lhsView = elt::packedLastAxis(broadcastView(lhs, fout.getShape(), -1));
  const Tensor rhsView = elt::packedLastAxis(broadcastView(rhs, fout.getShape(), -1));
  Tensor out = elt::packedLastAxis(fout);
  const std::vector<long> tracePoint = detail::copyTracePoint();
  switch (code) {
  case Mode::MAX:
    runMode<Mode::MAX>(lhs.type, lhsView, rhsView, out, tracePoint);
    break;
  case Mode::MIN:
    runMode<Mode::MIN>(lhs.type, lhsView, rhsView, out, tracePoint);
    break;
  case Mode::GT:
    runMode<Mode::GT>(lhs.type, lhsView, rhsView, out, tracePoint);
    break;
  case Mode::LE:
    runMode<Mode::LE>(lhs.type, lhsView, rhsView, out, tracePoint);
    break;
  default:
    dispatchEltBinaryEqualityBitwise(code, lhs.type, lhsView, rhsView, out, tracePoint);
  }
  // Without this copy the results would be lost whenever out is not the same view as fout.
  fillIfNotSameView(fout, out);
  return LogicalResult::success();
}

} // namespace kxtl::m25::intrinsic
