/*
 * Runs the half-precision table kernel on f32 and f16 tensors, with an optional special function.
 * The exported call passes through callBesideOutputs to an inner function that parses the mode
 * texts, checks the operands, views the records and tables, and picks the traced or untraced
 * loops. The loops write into a view of the output, which is written back at the end. The config
 * entry applies the same checks to a sized copy of the output before it sizes the real one.
 */
#include "kxtl/native/tarsk_flt_f16.h"

#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "tarsk_f16_loop.h"

namespace kxtl::native {

namespace {

using namespace tarsk_text;
constexpr const char *kTypePair = "fout and fin must be f32 or f16.";
constexpr const char *kNoTableCount = "ranges must have a first dimension, the number of tables.";
constexpr const char *kTooFewRecords = "entries must hold count + 2 range records of three words.";
constexpr const char *kTooFewTables = "ranges must hold count tables of 128 bytes.";

// No text is refused here: whatever is not "EVEN", "ZERO" or "PINF" gives NINF, the text "NINF"
// included.
FloatRoundMode parseRoundMode(const std::string &text) {
  if (text == "EVEN")
    return FloatRoundMode::EVEN;
  if (text == "ZERO")
    return FloatRoundMode::ZERO;
  if (text == "PINF")
    return FloatRoundMode::PINF;
  return FloatRoundMode::NINF;
}

// Any text but "rcp" and "rsqrt", the empty one included, selects none, so this parse cannot fail
// either.
TarskSpecialFunc parseSpecialFunc(const std::string &text) {
  if (text == "rcp")
    return TarskSpecialFunc::rcp;
  if (text == "rsqrt")
    return TarskSpecialFunc::rsqrt;
  return TarskSpecialFunc::none;
}

// The operands trade roles against the integer kernel: here entries holds the range records and
// ranges holds the tables. A count of 3 needs 3 + 2 = 5 records of 12 bytes, 60 in all, and 3 *
// 128 = 384 bytes of tables.
const TarskUnitTexts kUnitTexts = {kNoTableCount, kTooFewRecords, kTooFewTables};

// The kernel's checks before it reads an element, in its order; unchecked
// (its config), the data is not asked for and the records and tables are
// counted by their extents.
LogicalResult checkTarskFltF16(const Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges,
                               const std::string &symmetryMode, OperandData data) {
  // The first refusal is returned, so the order of the checks fixes which message is seen when
  // several operands are wrong.
  if (auto refused = checkTarskOperandTypes(fout, fin, ranges, entries))
    return *refused;
  if (!isTarskF16TypePair(fout.type, fin.type))
    return LogicalResult::failure(kTypePair);
  if (parseTarskSymmetry(symmetryMode) == kTarskNoSymmetry)
    return LogicalResult::failure(kSymmetry);
  if (auto refused = checkTarskShapes(fout, fin, data))
    return *refused;
  // In a kernel run this count is left to viewTarskUnit, which is given the same record size,
  // table size and texts.
  if (data == OperandData::unchecked)
    if (auto refused = checkTarskUnitExtents(entries, 12, ranges, 128, kUnitTexts))
      return *refused;
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult tarskFltF16Apart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const std::string &,
                                      const std::string &, const std::string &);

LogicalResult TarskFltF16(Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges,
                          const std::string &symmetryMode, const std::string &roundMode,
                          const std::string &specialFunc) {
  return callBesideOutputs<InputReading::elements>(&tarskFltF16Apart, fout, fin, entries, ranges, symmetryMode,
                                                   roundMode, specialFunc);
}

static LogicalResult tarskFltF16Apart(Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges,
                                      const std::string &symmetryMode, const std::string &roundMode,
                                      const std::string &specialFunc) {
  const FloatRoundMode mode = parseRoundMode(roundMode);
  const int symmetry = parseTarskSymmetry(symmetryMode);
  const TarskSpecialFunc function = parseSpecialFunc(specialFunc);

  // This must pass before the symmetry is cast below, since it refuses the value that stands for
  // unknown symmetry text.
  if (LogicalResult checked = checkTarskFltF16(fout, fin, entries, ranges, symmetryMode, OperandData::checked);
      checked.failed())
    return checked;
  TarskUnitData unit;
  if (auto refused = viewTarskUnit(entries, 12, ranges, 128, kUnitTexts, unit))
    return *refused;

  const TarskViews views = makeTarskViews(fout, fin);
  TraceState trace{copyTracePoint(), false};
  const TarskFltF16ElementCtx element{trace, unit.recordBytes, unit.count, mode, unit.tableBytes};
  // Symmetry and function together index a table of nine loops as symmetry * 3 + function, so each
  // must lie in 0 to 2; the largest index is 2 * 3 + 2 = 8. The params keep references to element
  // and the views, which must outlive the run.
  const TarskFltF16Params params{static_cast<TarskSymmetry>(symmetry), function, {element, views.fout, views.fin}};
  // The trace flag is a template argument, so the run-time choice is made once here and not for
  // each element.
  if (trace.tracePoint.empty())
    runTarskF16Loops<false>(params);
  else
    runTarskF16Loops<true>(params);

  // The results are in views.fout until this call, so it must come after the loops.
  writeBackTarskView(fout, views);
  return LogicalResult::success();
}

// The round mode and special function are unnamed because their parsers accept any text, which
// leaves nothing to refuse.
LogicalResult TarskFltF16Config(Tensor &fout, const Tensor &fin, const Tensor &second, const Tensor &third,
                                const std::string &symmetryMode, const std::string &, const std::string &) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, second}, {2, third}}); refused.failed())
    return refused;
  // The kernel's checks on the output so sized, at the inputs' bounds, once
  // the tables are described (the config's rule reads fin alone).
  if (second.type == ElementType::invalid || third.type == ElementType::invalid)
    return configureLikeInput(fout, fin);
  // The checks need an output that already has its shape and type. Sizing a copy leaves fout as
  // the caller gave it when a check refuses.
  Tensor sized = fout;
  configureLikeInput(sized, fin);
  if (LogicalResult refused = checkTarskFltF16(roomView(sized), roomView(fin), roomView(second), roomView(third),
                                               symmetryMode, OperandData::unchecked);
      refused.failed())
    return refused;
  // Only now, with all checks passed, is fout itself sized.
  return configureLikeInput(fout, fin);
}

} // namespace kxtl::native
