// Padding with a constant (PadConst, PadConstF) or by repeating the border
// (PadBorder).
#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/half.h"
#include "kxtl/native/move.h"
#include "kxtl/operand_separation.h"
#include "common/element_types.h"
#include "move/move_checks.h"

namespace kxtl::native {

using move::failure;

namespace {

using PadConstTypes = ElementTypes<ElementType::si64, ElementType::ui64, ElementType::si32, ElementType::ui32,
                                   ElementType::si16, ElementType::ui16, ElementType::si8, ElementType::ui8,
                                   ElementType::f16>;
using PadConstFTypes = ElementTypes<ElementType::f64, ElementType::f32, ElementType::f16>;

template <typename Types>
LogicalResult checkTypeIn(const Tensor &fout, Types types) {
  return selectElementType(fout.type, types, [](auto) {}) ? LogicalResult::success()
                                                          : move::unknownElementType(fout.type);
}

} // namespace

LogicalResult move::checkPadConstType(const Tensor &fout) { return checkTypeIn(fout, PadConstTypes{}); }
LogicalResult move::checkPadConstFType(const Tensor &fout) { return checkTypeIn(fout, PadConstFTypes{}); }

namespace {

LogicalResult verifyPadOperands(const Tensor &fout, const Tensor &fin, const std::vector<long> &padBegin,
                                const std::vector<long> &padEnd) {
  if (fout.type != ElementType::invalid && fin.type != ElementType::invalid) {
    if (fout.type != fin.type)
      return failure("element type disagrees");
    if (fout.rank > 0 && fin.rank > 0 && fout.rank != fin.rank)
      return failure("rank disagrees");
  }
  // Every axis of fin reads one entry of each list.
  if (padBegin.size() != padEnd.size())
    return failure("sizes of begin or end attribute mismatch");
  if (static_cast<std::int64_t>(padBegin.size()) != std::max<std::int64_t>(fin.rank, 0))
    return failure("begin and size do not match the rank of fin");
  if (fin.rank <= 0)
    return LogicalResult::success();
  for (std::int64_t i = 0; i < fin.rank; ++i) {
    if (padBegin[i] < 0)
      return failure(" begin value must be a nonnegative integer");
    if (padEnd[i] < 0)
      return failure(" end value must be a nonnegative integer");
    // A padded extent beyond 64 bits matches no extent of fout.
    const std::optional<std::int64_t> padded = checkedAdd(fin.shape[i], padBegin[i]);
    const std::optional<std::int64_t> extent = padded ? checkedAdd(*padded, padEnd[i]) : std::nullopt;
    if (i >= fout.rank || !extent || fout.shape[i] != *extent)
      return failure("shape msmatch");
  }
  return LogicalResult::success();
}

// The interior box of fout, where fin goes.
LogicalResult checkInterior(const Tensor &fout, const Tensor &fin, const std::vector<long> &padBegin) {
  if (LogicalResult fits = move::checkCrop(fout, fin.getShape(), padBegin, {}); fits.failed())
    return fits;
  return move::checkFill(fout.crop(fin.getShape(), padBegin, {}), fin);
}

// value's bit pattern written to every element of fout: one pass over a
// dense output, else through its view from a single element repeated by
// stride 0, so that the bytes between a strided output's elements stay.
template <typename T>
void fillConstant(Tensor &fout, T value) {
  if (!fout.hasData())
    return;
  if (fout.isContiguous(0)) {
    const auto span = fout.getMutableData<T>();
    std::fill(span.begin(), span.end(), value);
    return;
  }
  Tensor element = allocateContiguousTensor({}, fout.type);
  std::memcpy(element.storage->data, &value, sizeof(T));
  const std::vector<long> zeros(static_cast<std::size_t>(fout.rank), 0);
  fout.fill(Tensor(fout.getShape(), zeros, fout.type, 0, element.storage), {}, {});
}

// PadConst and PadConstF after the constant: fin over the interior.
LogicalResult placeInterior(Tensor &fout, const Tensor &fin, const std::vector<long> &padBegin) {
  Tensor interior = fout.crop(fin.getShape(), padBegin, {});
  fillIfNotSameView(interior, fin);
  return LogicalResult::success();
}

// convert fills fout for each type of the list it is given.
template <typename Types, typename Convert>
LogicalResult padConstant(Tensor &fout, const Tensor &fin, const std::vector<long> &padBegin,
                          const std::vector<long> &padEnd, Types types, Convert &&convert) {
  if (LogicalResult valid = verifyPadOperands(fout, fin, padBegin, padEnd); valid.failed())
    return valid;
  if (LogicalResult fits = checkInterior(fout, fin, padBegin); fits.failed())
    return fits;
  if (LogicalResult typed = checkTypeIn(fout, types); typed.failed())
    return typed;
  selectElementType(fout.type, types, [&](auto tag) { convert(fout, tag); });
  return placeInterior(fout, fin, padBegin);
}

} // namespace

// A negative extent holds no elements either: its border would be read from
// before fin's first.
LogicalResult move::checkBorders(const Tensor &fin, const std::vector<long> &padBegin,
                                 const std::vector<long> &padEnd, OperandData data) {
  for (std::int64_t i = 0; i < fin.rank; ++i)
    if (fin.shape[i] < 1 && !(data == OperandData::unchecked && fin.shape[i] < 0) &&
        (padBegin[i] != 0 || padEnd[i] != 0))
      return failure(fmt::format("an empty axis has no border to repeat: axis {} of extent {}, padded by {} and {}",
                                 i, fin.shape[i], padBegin[i], padEnd[i]));
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult padConstApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &,
                                   long);

LogicalResult PadConst(Tensor &fout, const Tensor &fin, const std::vector<long> &padBegin,
                       const std::vector<long> &padEnd, long value) {
  return callBesideOutputs<InputReading::elements>(&padConstApart, fout, fin, padBegin, padEnd, value);
}

static LogicalResult padConstApart(Tensor &fout, const Tensor &fin, const std::vector<long> &padBegin,
                                   const std::vector<long> &padEnd, long value) {
  return padConstant(fout, fin, padBegin, padEnd, PadConstTypes{}, [value](Tensor &out, auto tag) {
    if constexpr (decltype(tag)::value == ElementType::f16) {
      // Exact in double for every magnitude half precision can hold, so the
      // one rounding is the one to half.
      fillConstant<half>(out, half(static_cast<double>(value)));
    } else {
      // The bit pattern, truncated to the integer's width.
      const auto bits = static_cast<unsigned long>(value);
      switch (out.getElementByteWidth()) {
      case 8:
        fillConstant<unsigned long>(out, bits);
        break;
      case 4:
        fillConstant<unsigned int>(out, static_cast<unsigned int>(bits));
        break;
      case 2:
        fillConstant<unsigned short>(out, static_cast<unsigned short>(bits));
        break;
      default:
        fillConstant<unsigned char>(out, static_cast<unsigned char>(bits));
        break;
      }
    }
  });
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult padConstFApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &,
                                    double);

LogicalResult PadConstF(Tensor &fout, const Tensor &fin, const std::vector<long> &padBegin,
                        const std::vector<long> &padEnd, double value) {
  return callBesideOutputs<InputReading::elements>(&padConstFApart, fout, fin, padBegin, padEnd, value);
}

static LogicalResult padConstFApart(Tensor &fout, const Tensor &fin, const std::vector<long> &padBegin,
                                    const std::vector<long> &padEnd, double value) {
  return padConstant(fout, fin, padBegin, padEnd, PadConstFTypes{}, [value](Tensor &out, auto tag) {
    using T = ElementOf<decltype(tag)::value>;
    if constexpr (std::is_same_v<T, half>)
      fillConstant<half>(out, half(value));
    else
      fillConstant<T>(out, static_cast<T>(value));
  });
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult padBorderApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &);

LogicalResult PadBorder(Tensor &fout, const Tensor &fin, const std::vector<long> &padBegin,
                        const std::vector<long> &padEnd) {
  return callBesideOutputs<InputReading::elements>(&padBorderApart, fout, fin, padBegin, padEnd);
}

static LogicalResult padBorderApart(Tensor &fout, const Tensor &fin, const std::vector<long> &padBegin,
                                    const std::vector<long> &padEnd) {
  if (LogicalResult valid = verifyPadOperands(fout, fin, padBegin, padEnd); valid.failed())
    return valid;
  if (LogicalResult fits = checkInterior(fout, fin, padBegin); fits.failed())
    return fits;
  // An output without elements has nothing to receive.
  if (!fout.hasData())
    return LogicalResult::success();
  if (LogicalResult bordered = move::checkBorders(fin, padBegin, padEnd); bordered.failed())
    return bordered;
  fout.fill(fin, padBegin, {});
  Tensor region = fin;
  std::vector<long> origin = padBegin;
  // Each padded side is one slab: the border slice repeated by stride 0,
  // made dense, placed with one fill. Later axes take their border from the
  // part of fout already complete, which carries the corners.
  const auto placeSide = [&](std::int64_t i, long from, long count) {
    Tensor side = sliceAxisView(region, i, from, from + 1);
    side.shape[i] = count;
    side.strides[i] = 0;
    fout.fill(makeContiguousCopy(side), origin, {});
  };
  for (std::int64_t i = 0; i < fin.rank; ++i) {
    if (padBegin[i] == 0 && padEnd[i] == 0)
      continue;
    if (padBegin[i] > 0) {
      origin[i] = 0;
      placeSide(i, 0, padBegin[i]);
    }
    if (padEnd[i] > 0) {
      origin[i] = region.shape[i] + padBegin[i];
      placeSide(i, region.shape[i] - 1, padEnd[i]);
    }
    origin[i] = 0;
    std::vector<long> grown = region.getShape().vec();
    grown[i] += padBegin[i] + padEnd[i];
    region = fout.crop(grown, origin, {});
  }
  return LogicalResult::success();
}

} // namespace kxtl::native
