#pragma once
// What the Tarsk kernels (integer and half precision) and the lookup table
// share: the symmetry modes, the per-call trace record, the refusal texts
// common to both Tarsk kernels and the config that mirrors fin into fout.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/binary_checks.h"
#include "kxtl/element_count.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

enum class TarskSymmetry : int { ASYM = 0, YSYM = 1, CSYM = 2 };
// What any other symmetry text parses to: no evaluation exists for it.
inline constexpr int kTarskNoSymmetry = 3;

// "ASYM" 0, "YSYM" 1, "CSYM" 2, anything else 3; whole, case-sensitive.
int parseTarskSymmetry(const std::string &text);

// The kernel's own copy of the trace point, taken once per call, and
// whether the element evaluated last is the traced one.
struct TraceState {
  std::vector<long> tracePoint;
  bool active = false;
};

// The trace point of the process-wide context, copied: another thread may
// set a new one while the kernel runs.
std::vector<long> copyTracePoint();

namespace tarsk_text {
inline constexpr const char *kInvalidOperands = "fout, fin ,entries and ranges must be all valid.";
inline constexpr const char *kRankMismatch = "fout and fin should have same rank.";
inline constexpr const char *kSymmetry = "symmetryMode must be ASYM, YSYM or CSYM.";
inline constexpr const char *kShapeMismatch = "fout and fin should have same shape.";
inline constexpr const char *kNoData = "fout and fin must have data.";
} // namespace tarsk_text

// Whether every element of the tensor lies in bytes it owns: no element, or
// a storage with a buffer.
bool hasBytesForElements(const Tensor &tensor);

// The Tarsk loops write fout at fin's positions: one shape, or a scalar
// beside a one-element tensor.
bool sameShapeOrOneElement(const Tensor &fout, const Tensor &fin);

// The first viewed byte and the bytes up to the last viewed element;
// {null, 0} without data.
std::pair<const unsigned char *, std::int64_t> rawBytes(const Tensor &tensor);

// A rank-1 view of the one element of a scalar or one-element tensor, over
// its own storage: the loops then see two views of one shape.
Tensor oneElementView(const Tensor &tensor);

// The first checks of both Tarsk kernels, in their order: typed fout and
// fin, equal ranks where both have one, typed tables and records.
std::optional<LogicalResult> checkTarskOperandTypes(const Tensor &fout, const Tensor &fin, const Tensor &ranges,
                                                    const Tensor &entries);
// Their last checks on fout and fin: one shape (a scalar beside a
// one-element tensor counts), and bytes under every element.
std::optional<LogicalResult> checkTarskShapes(const Tensor &fout, const Tensor &fin,
                                              OperandData data = OperandData::checked);

// The range records and the interpolation tables of one kernel call: dense
// forms of the two operands (kept alive here) and their first bytes. count,
// the number of tables, is the tables operand's first dimension.
struct TarskUnitData {
  Tensor records;
  Tensor tables;
  const unsigned char *recordBytes = nullptr;
  const unsigned char *tableBytes = nullptr;
  std::int64_t count = 0;
};
// The refusals of a tables operand without a first dimension, of too few
// records and of too few tables.
struct TarskUnitTexts {
  const char *noTableCount;
  const char *tooFewRecords;
  const char *tooFewTables;
};
// Checks that the records hold count + 2 records of recordSize bytes and
// the tables count tables of tableSize bytes, before anything reads them.
std::optional<LogicalResult> viewTarskUnit(const Tensor &records, std::int64_t recordSize, const Tensor &tables,
                                           std::int64_t tableSize, const TarskUnitTexts &texts, TarskUnitData &unit);
// The same checks by the extents alone, the records and tables packed (a
// config's, which reads no data).
std::optional<LogicalResult> checkTarskUnitExtents(const Tensor &records, std::int64_t recordSize,
                                                   const Tensor &tables, std::int64_t tableSize,
                                                   const TarskUnitTexts &texts);

// The views the loops walk: fout and fin with a dense innermost dimension,
// or, when either is a scalar, one rank-1 element of each one's storage.
struct TarskViews {
  Tensor fin;
  Tensor fout;
  bool oneElement;
};
TarskViews makeTarskViews(const Tensor &fout, const Tensor &fin);
// A dense copy of fout goes back into fout; a view of fout's own bytes
// needs nothing.
void writeBackTarskView(Tensor &fout, const TarskViews &views);

// fout takes fin's rank and shape, and fin's element type when it has none;
// strides, offset and storage stay. Always succeeds.
LogicalResult configureLikeInput(Tensor &fout, const Tensor &fin);

} // namespace kxtl::native
