// The vector engine's select: integer operands to the older unit's model,
// the rest to the f16 model, which passes the chosen value through and
// canonicalises a NaN.
#include "elt_fp_common.h"
#include "kxtl/m25/elt.h"
#include "kxtl/m30/vae.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace kxtl::m30::intrinsic {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult vaeSelectApart(Tensor &, const Tensor &, const Tensor &, const Tensor &);

LogicalResult VaeSelect(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &sel) {
  return callBesideOutputs<InputReading::elements>(&vaeSelectApart, fout, lhs, rhs, sel);
}

static LogicalResult vaeSelectApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &sel) {
  if (vae::routesToFloatModel(lhs.type) || vae::routesToFloatModel(rhs.type) || vae::routesToFloatModel(fout.type))
    return EltSelectFp(fout, lhs, rhs, sel);
  return m25::intrinsic::EltSelect(fout, lhs, rhs, sel);
}

namespace {

// The f16 select over operands apart from fout, or fout's very view: each
// element reads the three operands at its own position alone, before it is
// stored.
LogicalResult eltSelectFpApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &sel) {
  using namespace vae;
  if (lhs.type != rhs.type)
    return LogicalResult::failure("lhs and rhs should have same elementType");
  using Expected = std::pair<const Tensor *, ElementType>;
  for (const auto &[tensor, wanted] :
       {Expected{&fout, ElementType::f16}, Expected{&lhs, ElementType::f16}, Expected{&sel, ElementType::bool8}})
    if (tensor->type != wanted)
      return LogicalResult::failure(unknownType(tensor->type));
  std::optional<std::string> refusal = checkOutput(fout);
  using Named = std::pair<const Tensor *, const char *>;
  for (const auto &[tensor, name] : {Named{&lhs, "lhs"}, Named{&rhs, "rhs"}, Named{&sel, "sel"}})
    if (!refusal)
      refusal = checkOperand(*tensor, fout, name);
  if (refusal)
    return LogicalResult::failure(std::move(*refusal));

  const Tensor a = prepare(lhs, fout), b = prepare(rhs, fout), s = prepare(sel, fout);
  const Tensor o = toInnerContiguous(fout);
  const std::vector<long> tracePoint = copyTracePoint();
  runWalk(o, std::array<const Tensor *, 3>{&a, &b, &s}, tracePoint,
          [&]<bool Traced>(char *out, const std::array<const char *, 3> &in, const ElementSite &site) {
            const auto x = loadElement<std::uint16_t>(in[0]), y = loadElement<std::uint16_t>(in[1]);
            const bool chosen = loadElement<std::uint8_t>(in[2]) != 0;
            if (Traced && site.traced) {
              spdlog::info("EltSelectFp a = lhs{} // {}", site.coord(), exactValue(x));
              spdlog::info("EltSelectFp b = rhs{} // {}", site.coord(), exactValue(y));
              spdlog::info("EltSelectFp sel = sel{} // {}", site.coord(), chosen);
            }
            const std::uint16_t m = chosen ? x : y;
            const std::uint16_t result = isNan16(m) ? kFixedNan : m;
            storeElement(out, result);
            if (Traced && site.traced)
              spdlog::info("c({}) ? a({},{}) : b({},{}) // fout({}) = {}", chosen ? 1 : 0, x, softValue(x), y,
                           softValue(y), site.coord(), exactValue(result));
          });
  fillIfNotSameView(fout, o);
  return LogicalResult::success();
}

} // namespace

LogicalResult EltSelectFp(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &sel) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, lhs}, {1, rhs}, {2, sel}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elementsInPlace>(&eltSelectFpApart, fout, lhs, rhs, sel);
}

} // namespace kxtl::m30::intrinsic
