// Pyramid: a ui8 Y plane copied into an unsigned output, or moved into the
// signed range by adding 128 modulo 256. One row template per output type,
// with a compile-time trace flag.
#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <spdlog/spdlog.h>

#include "image_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/korvane/image.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/trace.h"

namespace kxtl::korvane {

namespace {

using image::isDeterminate;
using image::lastDim;

template <typename Out>
struct PyramidOutput {
  static constexpr bool isSigned = std::is_signed_v<Out>;
};

// The byte with its top bit inverted, as the output reads it: si8 sees
// x - 128, si16 keeps the byte unsigned.
template <typename Out>
Out mapLuma(std::uint8_t x) {
  if constexpr (PyramidOutput<Out>::isSigned)
    return static_cast<Out>(static_cast<std::make_unsigned_t<Out>>(static_cast<std::uint8_t>(x ^ 0x80u)));
  else
    return static_cast<Out>(x);
}

template <typename Out, bool Traced>
void pyramidPlanes(const Tensor &fout, const Tensor &fin, const std::vector<long> &tracePoint) {
  image::forEachOuter(image::leadingDims(fout, fout.rank - 2), [&](const std::vector<long> &c) {
    Tensor outBlock = fout.getSubTensor(c);
    Tensor outView = toContiguous(outBlock);
    const Tensor inView = toContiguous(fin.getSubTensor(c));
    auto out = outView.getMutableData<Out>();
    auto in = inView.getData<std::uint8_t>();
    const long positions = fout.shape[fout.rank - 2];
    const long values = lastDim(fin);
    for (long j = 0; j < positions; ++j) {
      // The last entry of the trace point, the channel, is not compared.
      const bool hit = Traced && tracePoint.size() == c.size() + 2 &&
                       matchesTracePoint(ude::ArrayRef<long>(tracePoint.data(), c.size() + 1), c, {j});
      for (long k = 0; k < values; ++k) {
        const std::size_t at = static_cast<std::size_t>(j * values + k);
        const std::uint8_t x = in[at];
        const Out stored = mapLuma<Out>(x);
        if constexpr (Traced)
          if (hit) {
            const std::string place = formatCoordOfIndex(c, {j}, {k});
            spdlog::info("y = y{} -> {}", place, static_cast<unsigned>(x));
            if constexpr (PyramidOutput<Out>::isSigned)
              spdlog::info("{} += 128 -> {}", "y", static_cast<int>(stored));
            spdlog::info("yuv{} = y -> {}", place, static_cast<long>(stored));
          }
        out[at] = stored;
      }
    }
    fillIfNotSameView(outBlock, outView);
  });
}

template <typename Out>
void pyramidAll(const Tensor &fout, const Tensor &fin, const std::vector<long> &tracePoint) {
  if (tracePoint.empty())
    pyramidPlanes<Out, false>(fout, fin, tracePoint);
  else
    pyramidPlanes<Out, true>(fout, fin, tracePoint);
}

using PyramidOutputs = image::TypeList<std::int8_t, std::uint8_t, std::int16_t, std::uint16_t>;

const char *const rankMessage = "y, uv and output must be at least 3d";

// The kernel's checks before any write, in its order; unchecked (its
// config), the storage is not asked for.
LogicalResult checkPyramid(const Tensor &fout, const Tensor &fin, image::OperandData data) {
  if (isDeterminate(fout) && isDeterminate(fin) && fout.rank != fin.rank)
    return LogicalResult::failure("invalid rank. Yuv and Ytensor should have same rank");
  if (lastDim(fin) != lastDim(fout))
    return LogicalResult::failure(
        "invalid size of direction C. The size of direction C of tensor Yuv should be equal to Y");
  if (fin.type != ElementType::ui8 && fin.type != ElementType::invalid)
    return LogicalResult::failure("invalid ElementType. The ElementType of tensor Y should be ui8");
  // What the loop needs beyond the checks above, refused before any write.
  if (fin.type != ElementType::ui8)
    return image::unknownElementType(fin.type);
  if (!PyramidOutputs::contains(fout.type))
    return image::unknownElementType(fout.type);
  if (fin.rank <= 2 || fout.rank <= 2)
    return LogicalResult::failure(rankMessage);
  if (fout.rank != fin.rank || !std::equal(fin.shape, fin.shape + fin.rank, fout.shape))
    return LogicalResult::failure("invalid shape. The shape of tensor Yuv should be equal to Y");
  if (LogicalResult stored = image::requireStorage(fin, "Y", data); stored.failed())
    return stored;
  if (LogicalResult stored = image::requireStorage(fout, "Yuv", data); stored.failed())
    return stored;
  return LogicalResult::success();
}

} // namespace

LogicalResult PyramidConfig(Tensor &fout, const Tensor &fin) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  if (!allStaticShapes({fin}))
    return LogicalResult::failure("ImageConvert inputs should not have dynamic shape");
  if (fin.rank <= 2)
    return LogicalResult::failure(rankMessage);
  Tensor sized = fout;
  sized.rank = fin.rank;
  std::copy(fin.shape, fin.shape + fin.rank, sized.shape);
  if (sized.type == ElementType::invalid)
    sized.type = ElementType::si8;
  // The kernel's checks on the output so sized.
  if (LogicalResult checked = checkPyramid(sized, fin, image::OperandData::unchecked); checked.failed())
    return checked;
  fout = sized;
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult pyramidApart(Tensor &, const Tensor &);

LogicalResult Pyramid(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elements>(&pyramidApart, fout, fin);
}

static LogicalResult pyramidApart(Tensor &fout, const Tensor &fin) {
  if (LogicalResult checked = checkPyramid(fout, fin, image::OperandData::checked); checked.failed())
    return checked;
  const std::vector<long> tracePoint = image::copyTracePoint();
  PyramidOutputs::dispatch(fout.type, [&]<typename Out>() { pyramidAll<Out>(fout, fin, tracePoint); });
  return LogicalResult::success();
}

} // namespace kxtl::korvane
