// Nv12ToYuv444Sub128 and MixedPrecisionNv12ToYuv444: one plane layout, one
// set of checks, one row walk and one trace rule; a policy per kernel holds
// its luma type, its channel values and its own trace lines. Each walk is a
// template over the policy, the output type and a compile-time trace flag.
#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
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
using image::elementTypeOf;
using image::TypeList;
using image::lastDim;

const char *const rankMessage = "y, uv and output must be at least 3d";

// The low bits of a value stored as the output's bit pattern.
template <typename Out>
Out narrow(std::uint32_t bits) {
  return static_cast<Out>(static_cast<std::make_unsigned_t<Out>>(bits));
}

// What a walk needs from its call; shift and pack concern the mixed kernel.
struct Nv12Call {
  const Tensor &fout;
  const Tensor &y;
  const Tensor &uv;
  const std::vector<long> &tracePoint;
  unsigned shift = 0;
  bool pack = false;
};

// Where a traced pixel writes: the outer coordinate and the pixel index.
struct PixelPlace {
  ude::ArrayRef<long> c;
  long w;
  std::string channel(long k) const { return formatCoordOfIndex(c, {w}, {k}); }
};

struct Sub128Policy {
  using Luma = std::uint8_t;
  using Outputs = TypeList<std::int8_t, std::uint8_t>;

  template <typename Out, bool Traced>
  static void pixel(const Nv12Call &, Out *dst, Luma y, std::uint8_t u, std::uint8_t v, const PixelPlace *place) {
    constexpr std::uint32_t flip = std::is_signed_v<Out> ? 0x80u : 0u;
    const Out values[3] = {narrow<Out>(y ^ flip), narrow<Out>(u ^ flip), narrow<Out>(v ^ flip)};
    if constexpr (Traced)
      if (place != nullptr) {
        if constexpr (std::is_signed_v<Out>) {
          spdlog::info("{} += 128 -> {}", "y", static_cast<int>(values[0]));
          spdlog::info("{} += 128 -> {}", "u", static_cast<int>(values[1]));
          spdlog::info("{} += 128 -> {}", "v", static_cast<int>(values[2]));
        }
        spdlog::info("yuv{} = y -> {}", place->channel(0), static_cast<int>(values[0]));
        spdlog::info("yuv{} = u -> {}", place->channel(1), static_cast<int>(values[1]));
        spdlog::info("yuv{} = v -> {}", place->channel(2), static_cast<int>(values[2]));
      }
    std::copy(values, values + 3, dst);
  }
};

struct MixedPolicy {
  using Luma = std::uint16_t;
  using Outputs = TypeList<std::int16_t, std::uint16_t, std::int8_t, std::uint8_t>;

  template <typename Out, bool Traced>
  static void pixel(const Nv12Call &call, Out *dst, Luma y, std::uint8_t u, std::uint8_t v, const PixelPlace *place) {
    constexpr bool isSigned = std::is_signed_v<Out>;
    // At most 15 bits of shift: the shifted sample fits in 31 bits.
    const auto shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) << call.shift);
    const std::int32_t centred = shifted - 32768;
    const std::int32_t luma = isSigned ? centred : shifted;
    const auto bits = static_cast<std::uint32_t>(luma);
    const Out chromaU = narrow<Out>(isSigned ? (u - 128u) & 0xFFu : u);
    const Out chromaV = narrow<Out>(isSigned ? (v - 128u) & 0xFFu : v);
    Out values[4];
    long count = 3;
    if (call.pack) {
      values[0] = narrow<Out>(static_cast<std::uint32_t>(shifted) & 0xFFu);
      values[1] = narrow<Out>((bits >> 8) & 0xFFu);
      values[2] = chromaU;
      values[3] = chromaV;
      count = 4;
    } else {
      values[0] = narrow<Out>(bits & 0xFFFFu);
      values[1] = chromaU;
      values[2] = chromaV;
    }
    if constexpr (Traced)
      if (place != nullptr) {
        spdlog::info("y = {} >> {} -> {}", static_cast<unsigned>(y), static_cast<std::uint64_t>(call.shift), shifted);
        if constexpr (isSigned) {
          spdlog::info("{} += {} -> {}", "y", -32768, centred);
          spdlog::info("{} += {} -> {}", "u", -128, static_cast<int>(chromaU));
          spdlog::info("{} += {} -> {}", "v", -128, static_cast<int>(chromaV));
        }
        spdlog::info("yuv{} = y -> {}", place->channel(0), luma);
        spdlog::info("yuv{} = u -> {}", place->channel(count - 2), static_cast<int>(chromaU));
        spdlog::info("yuv{} = v -> {}", place->channel(count - 1), static_cast<int>(chromaV));
      }
    std::copy(values, values + count, dst);
  }
};

// The row walk: one output row per outer coordinate (leading dimensions and
// h), read and written through contiguous row buffers.
template <typename Policy, typename Out, bool Traced>
void nv12Rows(const Nv12Call &call) {
  const Tensor &fout = call.fout;
  const long depth = lastDim(fout);
  const long width = fout.shape[fout.rank - 2];
  image::forEachOuter(image::leadingDims(fout, fout.rank - 2), [&](const std::vector<long> &c) {
    Tensor outBlock = fout.getSubTensor(c);
    Tensor outView = toContiguous(outBlock);
    const Tensor lumaView = toContiguous(call.y.getSubTensor(c));
    const long h = c.back();
    const ude::ArrayRef<long> batch(c.data(), c.size() - 1);
    const Tensor chromaView = toContiguous(call.uv.getSubTensor(batch).getSubTensor(h / 2));
    auto out = outView.getMutableData<Out>();
    auto luma = lumaView.getData<typename Policy::Luma>();
    auto chroma = chromaView.getData<std::uint8_t>();
    for (long w = 0; w < width; ++w) {
      const std::size_t p = static_cast<std::size_t>(2 * (w / 2));
      const auto y = luma[static_cast<std::size_t>(w)];
      const std::uint8_t u = chroma[p];
      const std::uint8_t v = chroma[p + 1];
      const PixelPlace place{c, w};
      bool hit = false;
      if constexpr (Traced) {
        // The last entry, a channel, is not compared: the whole pixel is traced.
        hit = call.tracePoint.size() == c.size() + 2 &&
              matchesTracePoint(ude::ArrayRef<long>(call.tracePoint.data(), c.size() + 1), c, {w});
        if (hit) {
          spdlog::info("y = y{} -> {}", formatCoordOfIndex(c, {w}, {0}), static_cast<unsigned>(y));
          spdlog::info("u = u{} -> {}", formatCoordOfIndexWithPrefix(batch, {h / 2}, {w / 2}, {0}),
                       static_cast<unsigned>(u));
          spdlog::info("v = v{} -> {}", formatCoordOfIndexWithPrefix(batch, {h / 2}, {w / 2}, {1}),
                       static_cast<unsigned>(v));
        }
      }
      Policy::template pixel<Out, Traced>(call, &out[static_cast<std::size_t>(depth * w)], y, u, v,
                                          hit ? &place : nullptr);
    }
    fillIfNotSameView(outBlock, outView);
  });
}

template <typename Policy>
void runNv12(const Nv12Call &call) {
  Policy::Outputs::dispatch(call.fout.type, [&]<typename Out>() {
    if (call.tracePoint.empty())
      nv12Rows<Policy, Out, false>(call);
    else
      nv12Rows<Policy, Out, true>(call);
  });
}

// The config steps both kernels share; fout's shape and type come after.
LogicalResult configChecks(const Tensor &y, const Tensor &uv) {
  if (!allStaticShapes({y, uv}))
    return LogicalResult::failure("ImageConvert inputs should not have dynamic shape");
  if (y.type != ElementType::invalid) {
    if (y.rank <= 0)
      return LogicalResult::failure(rankMessage);
    if (isDeterminate(uv) && uv.rank != y.rank)
      return LogicalResult::failure("invalid rank. Y and Uv tensor should have same rank");
  }
  if (y.rank <= 2)
    return LogicalResult::failure(rankMessage);
  return LogicalResult::success();
}

void inferOutput(Tensor &fout, const Tensor &y, long depth, ElementType unsetType) {
  fout.rank = y.rank;
  std::copy(y.shape, y.shape + y.rank, fout.shape);
  fout.shape[fout.rank - 1] = depth;
  if (fout.type == ElementType::invalid)
    fout.type = unsetType;
}

// Kernel checks 1 and 3 to 5 of the shared layout; check 2, the output's
// channel count, differs between the kernels.
LogicalResult rankCheck(const Tensor &fout, const Tensor &y, const Tensor &uv) {
  long rank = -1;
  for (const Tensor *operand : {&fout, &y, &uv})
    if (isDeterminate(*operand)) {
      if (rank >= 0 && operand->rank != rank)
        return LogicalResult::failure("invalid rank. Yuv, Y and Uv tensor should have same rank");
      rank = operand->rank;
    }
  return LogicalResult::success();
}

LogicalResult planeChecks(const Tensor &fout, const Tensor &y, const Tensor &uv) {
  if (lastDim(y) != 1)
    return LogicalResult::failure("invalid size of direction C. The size of direction C of tensor Y should be 1");
  if (lastDim(uv) != 2)
    return LogicalResult::failure("invalid size of direction C. The size of direction C of tensor UV should be 2");
  // Without H and W in fout there is no chroma shape to expect; the rank
  // check after the listed ones refuses such an output.
  if (isDeterminate(uv) && fout.rank >= 3) {
    std::vector<long> expected = image::leadingDims(fout, fout.rank - 3);
    expected.push_back((fout.shape[fout.rank - 3] + 1) / 2);
    expected.push_back((fout.shape[fout.rank - 2] + 1) / 2);
    expected.push_back(2);
    if (uv.getShape() != ude::ArrayRef<long>(expected))
      return LogicalResult::failure("invalid shape. Uv tensor's shape must match Yuv tensor's {n, h/2, w/2, 2}");
  }
  return LogicalResult::success();
}

// What the walk needs beyond the listed checks, refused before any write:
// types with a loop, rank 3 or more, a luma plane of the output's size, and
// (of checked data) storage for every view.
template <typename Policy>
LogicalResult walkChecks(const Tensor &fout, const Tensor &y, const Tensor &uv, image::OperandData data) {
  if (!Policy::Outputs::contains(fout.type))
    return image::unknownElementType(fout.type);
  if (y.type != elementTypeOf<typename Policy::Luma>())
    return image::unknownElementType(y.type);
  if (uv.type == ElementType::invalid || uv.getElementByteWidth() != 1)
    return image::unknownElementType(uv.type);
  if (fout.rank < 3 || y.rank < 3 || uv.rank < 3)
    return LogicalResult::failure(rankMessage);
  if (!std::equal(fout.shape, fout.shape + fout.rank - 1, y.shape))
    return LogicalResult::failure("invalid shape. Y tensor's shape must match Yuv tensor's {n, h, w, 1}");
  for (auto [operand, name] : {std::pair{&fout, "Yuv"}, std::pair{&y, "Y"}, std::pair{&uv, "Uv"}})
    if (LogicalResult stored = image::requireStorage(*operand, name, data); stored.failed())
      return stored;
  return LogicalResult::success();
}

// Shifts below 0 do not exist: yMode must be -16 or more.
LogicalResult checkYMode(long yMode) {
  if (yMode < -16)
    return LogicalResult::failure(fmt::format("invalid yMode {}. yMode should be -16 or more", yMode));
  return LogicalResult::success();
}

bool packActive(long yMode, bool pack) { return pack && yMode != 8; }

// Each kernel's checks before any write, in its order; unchecked (its
// config), the storage is not asked for.
LogicalResult checkSub128(const Tensor &fout, const Tensor &y, const Tensor &uv, image::OperandData data) {
  if (LogicalResult checked = rankCheck(fout, y, uv); checked.failed())
    return checked;
  if (lastDim(fout) != 3)
    return LogicalResult::failure("invalid size of direction C. The size of direction C of tensor Yuv should be 3");
  if (LogicalResult checked = planeChecks(fout, y, uv); checked.failed())
    return checked;
  for (const Tensor *plane : {&y, &uv})
    if (plane->type != ElementType::ui8 && plane->type != ElementType::invalid)
      return LogicalResult::failure("invalid ElementType. The ElementType of tensor Y and Uv should be ui8");
  return walkChecks<Sub128Policy>(fout, y, uv, data);
}

LogicalResult checkMixed(const Tensor &fout, const Tensor &y, const Tensor &uv, long yMode, bool pack,
                         image::OperandData data) {
  const bool packed = packActive(yMode, pack);
  if (LogicalResult checked = rankCheck(fout, y, uv); checked.failed())
    return checked;
  if (lastDim(fout) != (packed ? 4 : 3))
    return LogicalResult::failure("invalid size of direction C. The size of Nv12 direction C of tensor Yuv pack "
                                  "mode should be 4, others should be 3");
  if (LogicalResult checked = planeChecks(fout, y, uv); checked.failed())
    return checked;
  if (y.type != ElementType::ui16 && y.type != ElementType::invalid)
    return LogicalResult::failure("invalid ElementType. The ElementType of tensor Y should be ui16");
  if (LogicalResult checked = checkYMode(yMode); checked.failed())
    return checked;
  return walkChecks<MixedPolicy>(fout, y, uv, data);
}

// The config's shape of fout, then the kernel's checks on it once both
// planes are described (its rule takes a plane not described yet).
template <typename Check>
LogicalResult configureOutput(Tensor &fout, const Tensor &y, const Tensor &uv, long depth, ElementType unsetType,
                              Check &&check) {
  Tensor sized = fout;
  inferOutput(sized, y, depth, unsetType);
  if (y.type != ElementType::invalid && uv.type != ElementType::invalid)
    if (LogicalResult checked = check(sized); checked.failed())
      return checked;
  fout = sized;
  return LogicalResult::success();
}

} // namespace

LogicalResult Nv12ToYuv444Sub128Config(Tensor &fout, const Tensor &y, const Tensor &uv) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, y}, {1, uv}}); refused.failed())
    return refused;
  if (LogicalResult checked = configChecks(y, uv); checked.failed())
    return checked;
  return configureOutput(fout, y, uv, 3, ElementType::si8,
                         [&](const Tensor &sized) { return checkSub128(sized, y, uv, image::OperandData::unchecked); });
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult nv12ToYuv444Sub128Apart(Tensor &, const Tensor &, const Tensor &);

LogicalResult Nv12ToYuv444Sub128(Tensor &fout, const Tensor &y, const Tensor &uv) {
  return callBesideOutputs<InputReading::elements>(&nv12ToYuv444Sub128Apart, fout, y, uv);
}

static LogicalResult nv12ToYuv444Sub128Apart(Tensor &fout, const Tensor &y, const Tensor &uv) {
  if (LogicalResult checked = checkSub128(fout, y, uv, image::OperandData::checked); checked.failed())
    return checked;
  const std::vector<long> tracePoint = image::copyTracePoint();
  runNv12<Sub128Policy>(Nv12Call{fout, y, uv, tracePoint});
  return LogicalResult::success();
}

LogicalResult MixedPrecisionNv12ToYuv444Config(Tensor &fout, const Tensor &y, const Tensor &uv, long yMode,
                                               bool pack) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, y}, {1, uv}}); refused.failed())
    return refused;
  if (LogicalResult checked = configChecks(y, uv); checked.failed())
    return checked;
  if (LogicalResult checked = checkYMode(yMode); checked.failed())
    return checked;
  return configureOutput(
      fout, y, uv, packActive(yMode, pack) ? 4 : 3, pack ? ElementType::si8 : ElementType::si16,
      [&](const Tensor &sized) { return checkMixed(sized, y, uv, yMode, pack, image::OperandData::unchecked); });
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult mixedPrecisionNv12ToYuv444Apart(Tensor &, const Tensor &, const Tensor &, long, bool);

LogicalResult MixedPrecisionNv12ToYuv444(Tensor &fout, const Tensor &y, const Tensor &uv, long yMode, bool pack) {
  return callBesideOutputs<InputReading::elements>(&mixedPrecisionNv12ToYuv444Apart, fout, y, uv, yMode, pack);
}

static LogicalResult mixedPrecisionNv12ToYuv444Apart(Tensor &fout, const Tensor &y, const Tensor &uv, long yMode,
                                                     bool pack) {
  if (LogicalResult checked = checkMixed(fout, y, uv, yMode, pack, image::OperandData::checked); checked.failed())
    return checked;
  const bool packed = packActive(yMode, pack);
  const std::vector<long> tracePoint = image::copyTracePoint();
  Nv12Call call{fout, y, uv, tracePoint};
  call.shift = yMode < 0 ? static_cast<unsigned>(16 + yMode) : 0u;
  call.pack = packed;
  runNv12<MixedPolicy>(call);
  return LogicalResult::success();
}

} // namespace kxtl::korvane
