// FakeCast: f32 values rounded to half precision (to nearest, ties to even)
// and widened back, so f32 data carries half precision's loss.
#include <spdlog/spdlog.h>

#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "unary/fake_cast_checks.h"
#include "unary/unary_frame.h"

namespace kxtl::native {

namespace {

float throughHalf(float x) { return static_cast<float>(half(x)); }

// Its own line: the fixed name and no blank at the end.
struct FakeCastLine {
  void operator()(const std::string &coordinate, const std::string &input, const std::string &output) const {
    spdlog::info("fout{} = fakecast(fin{}) // fakecast({}) -> {}", coordinate, coordinate, input, output);
  }
};

bool isF32OrInvalid(ElementType type) { return type == ElementType::f32 || type == ElementType::invalid; }

} // namespace

LogicalResult checkFakeCastOperands(const Tensor &fout, const Tensor &fin, ElementType type) {
  if (!isF32OrInvalid(fin.type) || !isF32OrInvalid(fout.type))
    return LogicalResult::failure("input and output type must be float32");
  if (type != ElementType::f16)
    return LogicalResult::failure("only float16 is supported as dtype");
  // fin is read at fout's coordinates: an untyped tensor holds nothing to
  // read or write, and the shapes must be equal.
  if (fin.type != ElementType::f32 || fout.type != ElementType::f32)
    return LogicalResult::failure("type mismatch");
  if (fout.rank < 0 || fout.rank > Tensor::maxRank || fout.rank != fin.rank || !(fout.getShape() == fin.getShape()))
    return LogicalResult::failure("shape mismatch");
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult fakeCastApart(Tensor &, const Tensor &, const ElementType &);

LogicalResult FakeCast(Tensor &fout, const Tensor &fin, const ElementType &type) {
  return callBesideOutputs<InputReading::elements>(&fakeCastApart, fout, fin, type);
}

static LogicalResult fakeCastApart(Tensor &fout, const Tensor &fin, const ElementType &type) {
  if (LogicalResult checked = checkFakeCastOperands(fout, fin, type); checked.failed())
    return checked;
  if (auto failure = unary::checkData(fout, fin))
    return *failure;
  if (fout.isScalar())
    unary::computeScalar<float, float>(fout, fin, throughHalf);
  else
    unary::unaryLoop<float, float>(fout, fin, throughHalf, FakeCastLine{});
  return LogicalResult::success();
}

} // namespace kxtl::native
