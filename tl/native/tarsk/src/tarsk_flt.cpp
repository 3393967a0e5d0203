/*
 * Runs the integer table kernel on si8 and si16 tensors, and on float tensors by way of quantized
 * codes. The exported call passes through callBesideOutputs to an inner function that picks the
 * form by element types, and both forms end in tarskFltCompute. That step checks the operands,
 * views the records and tables, runs the element loops and writes the output view back. The config
 * entry runs the same check function without asking for data, so a refusal there carries the
 * kernel's own text.
 */
#include "kxtl/native/tarsk_flt.h"

#include "kxtl/contiguous.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/round_mode.h"
#include "quantized_codes.h"
#include "tarsk_loop.h"

namespace kxtl::native {

namespace {

using namespace tarsk_text;
constexpr const char *kTypePair = "fout and fin must be si8 or si16.";
constexpr const char *kRoundMode = "roundMode must be FLOOR, ROUND or CEIL.";
constexpr const char *kNoTableCount = "entries must have a first dimension, the number of tables.";
constexpr const char *kTooFewRecords = "ranges must hold count + 2 range records of five si16 values.";
constexpr const char *kTooFewTables = "entries must hold count tables of 64 si16 values.";

// What any other round text parses to.
constexpr std::int32_t kUnknownRoundMode = 7;

// The match is exact and case-sensitive. All seven names parse, but hasShiftRounding admits only
// three of them, so "EVEN" and a misspelt "floor" end in the same refusal.
std::int32_t parseRoundMode(const std::string &text) {
  static constexpr std::pair<const char *, RoundMode> names[] = {
      {"ROUND", RoundMode::ROUND}, {"FLOOR", RoundMode::FLOOR}, {"CEIL", RoundMode::CEIL}, {"PINF", RoundMode::PINF},
      {"NINF", RoundMode::NINF},   {"ZERO", RoundMode::ZERO},   {"EVEN", RoundMode::EVEN}};
  for (const auto &[name, mode] : names)
    if (text == name)
      return static_cast<std::int32_t>(mode);
  // This value must stay apart from FLOOR, ROUND and CEIL, or unknown text would pass
  // hasShiftRounding.
  return kUnknownRoundMode;
}

// The shift steps of the unit round only these three ways.
bool hasShiftRounding(std::int32_t mode) {
  return mode == static_cast<std::int32_t>(RoundMode::FLOOR) || mode == static_cast<std::int32_t>(RoundMode::ROUND) ||
         mode == static_cast<std::int32_t>(RoundMode::CEIL);
}

// The config's extent check and the kernel's viewTarskUnit share these texts. By them, a count of
// 3 needs 3 + 2 = 5 range records and 3 * 64 = 192 si16 table values, which is 3 * 128 = 384
// bytes.
const TarskUnitTexts kUnitTexts = {kNoTableCount, kTooFewRecords, kTooFewTables};

// The integer step's checks before it reads an element, in its order;
// unchecked (a config), the data is not asked for and the records and
// tables are counted by their extents.
LogicalResult checkTarskFltStep(const Tensor &fout, const Tensor &fin, const Tensor &ranges, const Tensor &entries,
                                const std::string &symmetryMode, const std::string &roundMode, OperandData data) {
  // Each check returns at the first refusal, so the order of these blocks decides which message a
  // call with several bad operands gets.
  if (auto refused = checkTarskOperandTypes(fout, fin, ranges, entries))
    return *refused;
  if (!isTarskTypePair(fout.type, fin.type))
    return LogicalResult::failure(kTypePair);
  if (parseTarskSymmetry(symmetryMode) == kTarskNoSymmetry)
    return LogicalResult::failure(kSymmetry);
  if (!hasShiftRounding(parseRoundMode(roundMode)))
    return LogicalResult::failure(kRoundMode);
  if (auto refused = checkTarskShapes(fout, fin, data))
    return *refused;
  // Only a config counts the records and tables here. In a kernel run tarskFltCompute leaves that
  // to viewTarskUnit, which comes after this function and takes the same sizes and texts.
  if (data == OperandData::unchecked)
    if (auto refused = checkTarskUnitExtents(ranges, sizeof(TarskRange), entries, 128, kUnitTexts))
      return *refused;
  return LogicalResult::success();
}

// The integer step: checks before anything is written, then the loops.
LogicalResult tarskFltCompute(Tensor &fout, const Tensor &fin, const Tensor &ranges, const Tensor &entries,
                              const std::string &symmetryMode, const std::string &roundMode, bool saturate) {
  // Both texts are parsed before they are checked. The values may stand for unknown text until
  // checkTarskFltStep has passed, and nothing uses them before then.
  const std::int32_t mode = parseRoundMode(roundMode);
  const int symmetry = parseTarskSymmetry(symmetryMode);
  if (LogicalResult checked =
          checkTarskFltStep(fout, fin, ranges, entries, symmetryMode, roundMode, OperandData::checked);
      checked.failed())
    return checked;
  TarskUnitData unit;
  // This is the last step that can refuse. It comes before the loops, so a bad record or table
  // count is reported before any element is computed.
  if (auto refused = viewTarskUnit(ranges, sizeof(TarskRange), entries, 128, kUnitTexts, unit))
    return *refused;

  const TarskViews views = makeTarskViews(fout, fin);
  TraceState trace{copyTracePoint(), false};
  // The cast to TarskSymmetry relies on the check above having refused kTarskNoSymmetry.
  const TarskElementCtx element{
      trace, unit.recordBytes, mode, saturate, unit.count, unit.tableBytes, static_cast<TarskSymmetry>(symmetry)};
  // The params hold references to element and to the views, so these locals must outlive the loop
  // call.
  const TarskLoopParams params{element, views.fout, views.fin};
  // A non-empty trace point selects the traced loops for the whole walk; without one, the loops
  // compiled without trace code run.
  runTarskLoops(params, !trace.tracePoint.empty());

  // The loops write through views.fout and not through fout itself, so this has to follow them.
  writeBackTarskView(fout, views);
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult tarskFltApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, double, long, long, double,
                                   long, long, const std::string &, const std::string &, bool);

LogicalResult TarskFlt(Tensor &fout, const Tensor &fin, const Tensor &ranges, const Tensor &entries, double foutScale,
                       long foutZeroPoint, long foutBits, double finScale, long finZeroPoint, long finBits,
                       const std::string &symmetryMode, const std::string &roundMode, bool saturate) {
  return callBesideOutputs<InputReading::elements>(&tarskFltApart, fout, fin, ranges, entries, foutScale, foutZeroPoint,
                                                   foutBits, finScale, finZeroPoint, finBits, symmetryMode, roundMode,
                                                   saturate);
}

static LogicalResult tarskFltApart(Tensor &fout, const Tensor &fin, const Tensor &ranges, const Tensor &entries,
                                   double foutScale, long foutZeroPoint, long foutBits, double finScale,
                                   long finZeroPoint, long finBits, const std::string &symmetryMode,
                                   const std::string &roundMode, bool saturate) {
  // The element types alone choose the form. In the integer form the scales, zero points and bit
  // counts are ignored.
  const StepForm form = stepFormOf(fout.type, fin.type);
  if (form == StepForm::integer)
    return tarskFltCompute(fout, fin, ranges, entries, symmetryMode, roundMode, saturate);
  // A refused pairing of types returns an empty message, before any of the step's own checks can
  // give a text.
  if (form == StepForm::refused)
    return LogicalResult::failure("");
  const QuantizedCodes codes{foutScale, foutZeroPoint, foutBits, finScale, finZeroPoint, finBits};
  // The lambda runs the same integer step on the code tensors, so its checks on types, modes and
  // shapes apply to the codes and not to the float operands.
  return runOnQuantizedCodes(fout, fin, codes, [&](Tensor &codesOut, const Tensor &codesIn) {
    return tarskFltCompute(codesOut, codesIn, ranges, entries, symmetryMode, roundMode, saturate);
  });
}

// The second and third operands are the ranges and the entries, in the kernel's order. The
// saturate flag is unnamed because none of the checks depends on it.
LogicalResult TarskFltConfig(Tensor &fout, const Tensor &fin, const Tensor &second, const Tensor &third,
                             double foutScale, long foutZeroPoint, long foutBits, double finScale, long finZeroPoint,
                             long finBits, const std::string &symmetryMode, const std::string &roundMode, bool) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, second}, {2, third}}); refused.failed())
    return refused;
  // The kernel's checks on the output so sized, at the inputs' bounds: the
  // integer step's, directly or over the codes of its float form, once the
  // tables are described (the config's rule reads fin alone).
  if (second.type == ElementType::invalid || third.type == ElementType::invalid)
    return configureLikeInput(fout, fin);
  const Tensor ranges = roomView(second);
  const Tensor entries = roomView(third);
  // The lambda receives the tensors the integer step would see, which for float operands are the
  // codes, and unchecked keeps the check from asking for their data.
  return configureByStepForm(fout, fin, {foutScale, foutZeroPoint, foutBits, finScale, finZeroPoint, finBits},
                             [&](const Tensor &codesOut, const Tensor &codesIn) {
                               return checkTarskFltStep(codesOut, codesIn, ranges, entries, symmetryMode, roundMode,
                                                        OperandData::unchecked);
                             });
}

} // namespace kxtl::native
