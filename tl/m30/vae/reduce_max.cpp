// The channel max reduction's entry: checks in the unit's order, working
// copies with a dense channel dimension, the choice of the (fout, fin)
// instance and the write-back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "elt_fp_common.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/m30/vae.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/view_span.h"
#include "reduce_checks.h"
#include "reduce_max_kernel.h"

namespace kxtl::m30::intrinsic {

namespace {

using vae::PackedForm;
using vae::unknownType;
using vae::ReduceMaxCall;

// One row per admitted (fout, fin) pair, from the pair list.
struct PairRow {
  ElementType out;
  ElementType in;
  bool storesIndex;
  PackedForm packed;
  void (*run)(const ReduceMaxCall &);
};

constexpr PairRow pairRows[] = {
#define KXTL_VAE_MAX_PAIR(file, out, in)                                                                                 \
  {ElementType::out, ElementType::in, vae::MaxOutput<ElementType::out>::storesIndex,                                   \
   vae::MaxOutput<ElementType::out>::packed, &vae::runReduceMax<ElementType::out, ElementType::in>},
#include "reduce_max_pairs.def"
#undef KXTL_VAE_MAX_PAIR
};

} // namespace

std::optional<std::string> vae::maxPairRefusal(ElementType out, ElementType in) {
  return pairRefusal(pairRows, out, in);
}

namespace {

// The checks of the unit itself, in its order: valid types, equal ranks and
// equal leading dimensions (a fout dimension of -1 takes fin's).
std::optional<std::string> checkShapes(const Tensor &fout, const Tensor &psum, const Tensor &fin) {
  if (fout.type == ElementType::invalid || fin.type == ElementType::invalid)
    return "fout and fin must be valid.";
  // Without a dimension there is no channel to reduce and no position.
  if (fout.rank < 1 || fin.rank < 1)
    return "fout and fin must have at least one dimension.";
  if (fout.rank != fin.rank)
    return "fout and fin should have same rank.";
  const bool hasPsum = psum.type != ElementType::invalid;
  for (long i = 0; i < fout.rank - 1; ++i) {
    long extent = fout.shape[i];
    if (extent == -1)
      extent = fin.shape[i];
    else if (fin.shape[i] != extent)
      return "n,h,w of fin and fout must be identical";
    // Dimensions beyond psum's rank hold 0.
    if (hasPsum && psum.rank > 0 && extent != -1 && psum.shape[i] != extent)
      return "n,h,w of fin and fout must be identical";
  }
  return std::nullopt;
}

// What the unit leaves unchecked and its loops rely on: a fout row long
// enough for what func writes, a psum of fin's rank with a word per
// position, known extents, countable elements, and every element reached
// inside its storage.
std::optional<std::string> checkOperands(const Tensor &fout, const Tensor &psum, const Tensor &fin, const PairRow &pair,
                                         std::int32_t func, vae::Judged judged) {
  const long last = fout.rank - 1;
  if ((func == 4 && !pair.storesIndex) || (func == 5 && pair.packed == PackedForm::none))
    return fmt::format("fout of element type {} cannot hold what func {} writes", getElementTypeName(fout.type), func);
  const long written = func == 5 && pair.packed == PackedForm::twoHalves ? 2 : 1;
  if (fout.shape[last] < written)
    return fmt::format("last dimension of fout must hold {} element(s) for func {}", written, func);
  return vae::checkChannelOperands(fout, psum, fin, judged);
}

const PairRow *pairOf(ElementType out, ElementType in) {
  for (const PairRow &row : pairRows)
    if (row.out == out && row.in == in)
      return &row;
  return nullptr;
}

} // namespace

std::optional<std::string> vae::maxRefusal(const Tensor &fout, const Tensor &psum, const Tensor &fin, std::int32_t func,
                                           Judged judged) {
  if (std::optional<std::string> refusal = checkShapes(fout, psum, fin))
    return refusal;
  if (std::optional<std::string> refusal = maxPairRefusal(fout.type, fin.type))
    return refusal;
  if (psum.type != ElementType::invalid && psum.type != ElementType::si32 && psum.type != ElementType::f32)
    return unknownType(psum.type);
  if (func < 3 || func > 5)
    return "Unexpected value";
  return checkOperands(fout, psum, fin, *pairOf(fout.type, fin.type), func, judged);
}

namespace {

// The channel max over inputs apart from fout: each position reads its
// whole row of fin channels, which an output over their bytes would change
// under the positions after it.
LogicalResult vaeReduceMaxApart(Tensor &fout, const Tensor &psum, const Tensor &fin, ReduceMaxFunc func, long startC) {
  const auto function = static_cast<std::int32_t>(func);
  if (std::optional<std::string> refusal = vae::maxRefusal(fout, psum, fin, function, vae::Judged::extentsAndStorage))
    return LogicalResult::failure(std::move(*refusal));
  const PairRow *pair = pairOf(fout.type, fin.type);

  const Tensor psumWork = psum.type == ElementType::invalid ? psum : toContiguous(psum, psum.rank - 1);
  const Tensor finWork = toContiguous(fin, fin.rank - 1);
  const Tensor foutWork = toContiguous(fout, fout.rank - 1);
  const std::vector<long> tracePoint = Context::get().getTracePoint().vec();
  pair->run(ReduceMaxCall{finWork, foutWork, psumWork, function, startC, tracePoint});
  fillIfNotSameView(fout, foutWork);
  return LogicalResult::success();
}

} // namespace

LogicalResult VaeReduceMax(Tensor &fout, const Tensor &psum, const Tensor &fin, ReduceMaxFunc func, long startC) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}, {1, fin}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&vaeReduceMaxApart, fout, psum, fin, func, startC);
}

} // namespace kxtl::m30::intrinsic
