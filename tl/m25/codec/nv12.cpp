// NV12 (a luma plane and an interleaved chroma plane at half resolution)
// to interleaved YUV444, plain or re-centred to signed bytes; one row walk
// for both generations, traced by a compile-time flag.
#include "nv12.h"

#include <cstdint>
#include <type_traits>
#include <vector>

#include <spdlog/spdlog.h>

#include "codec_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/m25/codec.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/strides.h"

namespace kxtl::m25::codec {

namespace {

const char *const rankMessage = "invalid rank. Yuv, Y and Uv tensor should have same rank";

// A tensor without a type or rank is exempt from the rank comparisons; the channel and element
// type checks further on still refuse it.
bool counts(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank > 0; }

// The -1 for rank 0 equals no expected channel size, so such a tensor is refused without reading a
// shape entry before the first.
long lastDim(const Tensor &tensor) { return tensor.rank > 0 ? tensor.shape[tensor.rank - 1] : -1; }

// yuv's leading dimensions and H, W, with the plane's last three.
bool hasPlaneShape(const Tensor &plane, const Tensor &yuv, long height, long width, long channels) {
  // Equal ranks are established first, so the indexing below stays within both shapes; yuv must
  // already have rank 3 or more.
  if (plane.rank != yuv.rank)
    return false;
  for (std::int64_t i = 0; i + 3 < yuv.rank; ++i)
    if (plane.shape[i] != yuv.shape[i])
      return false;
  const std::int64_t r = yuv.rank;
  return plane.shape[r - 3] == height && plane.shape[r - 2] == width && plane.shape[r - 1] == channels;
}

LogicalResult checkPlanes(const Tensor &yuv, const Tensor &y, const Tensor &uv, bool anyRank) {
  const Tensor *planes[] = {&yuv, &y, &uv};
  // With anyRank a plane is compared with yuv, and only if yuv itself counts; otherwise each plane
  // that counts must have rank 3.
  for (const Tensor *plane : planes)
    if (counts(*plane) && (anyRank ? plane->rank != yuv.rank && counts(yuv) : plane->rank != 3))
      return LogicalResult::failure(rankMessage);
  // If yuv does not count, the loop above compared nothing, so the two input planes are still held
  // against each other here.
  if (anyRank && counts(y) && counts(uv) && y.rank != uv.rank)
    return LogicalResult::failure(rankMessage);
  // Below rank 3 there is no picture to convert.
  if (yuv.rank > 0 && yuv.rank < 3)
    return LogicalResult::failure(rankMessage);
  // This also stops a yuv of rank 0, which the test above lets through. The height and width reads
  // below rely on that.
  if (lastDim(yuv) != 3)
    return LogicalResult::failure(
        "invalid size of direction C. The size of direction C of tensor Yuv should be 3");
  if (lastDim(y) != 1)
    return LogicalResult::failure("invalid size of direction C. The size of direction C of tensor Y should be 1");
  if (lastDim(uv) != 2)
    return LogicalResult::failure("invalid size of direction C. The size of direction C of tensor UV should be 2");
  const long height = yuv.shape[yuv.rank - 3];
  const long width = yuv.shape[yuv.rank - 2];
  // Odd sizes round up, so the last row and column still have a chroma pair: a 5 x 7 picture needs
  // a 3 x 4 chroma plane. A uv that skips this test for want of a type is refused by the ui8 check
  // below.
  if (counts(uv) && !hasPlaneShape(uv, yuv, (height + 1) / 2, (width + 1) / 2, 2))
    return LogicalResult::failure("invalid shape. Uv tensor's shape must match Yuv tensor's {n, h/2, w/2, 2}");
  // Every luma sample the rows read lies in y.
  if (!hasPlaneShape(y, yuv, height, width, 1))
    return LogicalResult::failure("invalid shape. Y tensor's shape must match Yuv tensor's {n, h, w, 1}");
  if (y.type != ElementType::ui8 || uv.type != ElementType::ui8)
    return LogicalResult::failure("invalid ElementType. The ElementType of tensor Y and Uv should be ui8");
  if (yuv.type != ElementType::si8 && yuv.type != ElementType::ui8)
    return unknownElementType(yuv.type);
  return requireAllStored({{&yuv, "yuv"}, {&y, "y"}, {&uv, "uv"}});
}

// Nv12ToYuv444Row<si8 or ui8, Traced>: one picture row at row coordinate
// (l, r); a traced row logs the pixel at the trace point.
template <typename Out, bool Traced>
void Nv12ToYuv444Row(Tensor &yuv, const Tensor &y, const Tensor &uv, const std::vector<long> &tracePoint,
                     const std::vector<long> &row) {
  // The row coordinate without its last entry selects the picture. Chroma needs it separately
  // because its row index is r / 2, while luma uses the full coordinate.
  const ude::ArrayRef<long> batch(row.data(), row.size() - 1);
  const long r = row.back();
  Tensor outRow = yuv.getSubTensor(row);
  // The pixels go to work, which may be a dense copy instead of the row itself; the fill at the
  // end of the function then carries them back into yuv.
  const Tensor work = toContiguous(outRow, 0);
  const Tensor luma = toContiguous(y.getSubTensor(row), 0);
  const Tensor chroma = toContiguous(uv.getSubTensor(batch).getSubTensor(r / 2), 0);
  Out *out = work.getMutableData<Out>().data();
  const std::uint8_t *lumaBytes = luma.getData<std::uint8_t>().data();
  const std::uint8_t *chromaBytes = chroma.getData<std::uint8_t>().data();
  const long width = yuv.shape[yuv.rank - 2];
  for (std::int32_t c = 0; c < width; ++c) {
    // Halving and doubling c lands on the start of its chroma pair: columns 4 and 5 both take
    // bytes 4 and 5, the first as u and the second as v.
    const std::uint8_t sample[3] = {lumaBytes[c], chromaBytes[2 * (c / 2)], chromaBytes[2 * (c / 2) + 1]};
    Out stored[3];
    // Flipping the top bit equals subtracting 128 once the byte is read as signed: 0 becomes -128,
    // 128 becomes 0 and 255 becomes 127. Unsigned output keeps the sample unchanged.
    for (int k = 0; k < 3; ++k)
      stored[k] = static_cast<Out>(std::is_signed_v<Out> ? sample[k] ^ 0x80u : sample[k]);
    // The size comparison comes first in the condition, so the last entry is dropped only from a
    // trace point that has one coordinate per axis of yuv.
    if constexpr (Traced) {
      // The channel entry is not compared: any channel traces the pixel.
      const bool hit = tracePoint.size() == static_cast<std::size_t>(yuv.rank) &&
                       matchesTracePoint(ude::ArrayRef<long>(tracePoint.data(), tracePoint.size() - 1), row, {c});
      if (hit) {
        // Chroma is logged at its own halved coordinates, so the pixel at row 5, column 7 names
        // chroma row 2, column 3.
        const long half[2] = {r / 2, c / 2};
        spdlog::info("y = y{} -> {}", formatCoordOfIndex(row, {c}, {0}), static_cast<unsigned>(sample[0]));
        spdlog::info("u = u{} -> {}", formatCoordOfIndexWithPrefix(batch, {half[0]}, {half[1]}, {0}),
                     static_cast<unsigned>(sample[1]));
        spdlog::info("v = v{} -> {}", formatCoordOfIndexWithPrefix(batch, {half[0]}, {half[1]}, {1}),
                     static_cast<unsigned>(sample[2]));
        // Modulo 256, adding 128 is the same bit flip as above, so the logged result is the stored
        // byte read as signed.
        if constexpr (std::is_signed_v<Out>) {
          const char *names[3] = {"y", "u", "v"};
          for (int k = 0; k < 3; ++k)
            spdlog::info("{} += 128 -> {}", names[k], static_cast<int>(stored[k]));
        }
        const char *channels[3] = {"y", "u", "v"};
        for (long k = 0; k < 3; ++k)
          spdlog::info("yuv{} = {} -> {}", formatCoordOfIndex(row, {c}, {k}), channels[k], static_cast<int>(stored[k]));
      }
    }
    out[3 * c] = stored[0];
    out[3 * c + 1] = stored[1];
    out[3 * c + 2] = stored[2];
  }
  fillIfNotSameView(outRow, work);
}

template <typename Out>
void convertRows(Tensor &yuv, const Tensor &y, const Tensor &uv) {
  // The width and channel axes are left out, so each index stands for one picture row across all
  // leading axes: a 2 x 4 x 6 x 3 yuv gives 8 rows.
  const std::vector<long> rowShape(yuv.shape, yuv.shape + yuv.rank - 2);
  const std::vector<long> rowStrides = getStrides(rowShape, 1);
  const std::int64_t rows = checkedElementCount(rowShape).value_or(0);
  if (yuv.shape[yuv.rank - 2] < 1)
    return;
  // The trace point is copied once before the loop, so all rows are matched against the same one.
  const std::vector<long> tracePoint = copyTracePoint();
  for (std::int64_t index = 0; index < rows; ++index) {
    const std::vector<long> row = getCoord(index, rowShape, rowStrides);
    // The choice is made per row, which keeps the trace comparison out of the pixel loop when no
    // trace point is set.
    if (tracePoint.empty())
      Nv12ToYuv444Row<Out, false>(yuv, y, uv, tracePoint, row);
    else
      Nv12ToYuv444Row<Out, true>(yuv, y, uv, tracePoint, row);
  }
}

} // namespace

// All refusals come before the first row is converted, so a failed call leaves yuv unwritten. Past
// the check yuv is either si8 or ui8, which is why the else branch needs no test.
LogicalResult convertNv12ToYuv444(Tensor &yuv, const Tensor &y, const Tensor &uv, bool anyRank) {
  if (LogicalResult checked = checkPlanes(yuv, y, uv, anyRank); checked.failed())
    return checked;
  if (yuv.type == ElementType::si8)
    convertRows<std::int8_t>(yuv, y, uv);
  else
    convertRows<std::uint8_t>(yuv, y, uv);
  return LogicalResult::success();
}

} // namespace kxtl::m25::codec

namespace kxtl::m25::intrinsic {

// The false passed on at the end selects the strict rank rule, so a picture with a leading batch
// axis is refused here.
LogicalResult Nv12ToYuv444(Tensor &yuv, const Tensor &y, const Tensor &uv) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, yuv}}, {{0, y}, {1, uv}}); refused.failed())
    return refused;
  // A chroma row serves two picture rows and each chroma pair two pixels:
  // planes that meet the picture's bytes are read from copies.
  return callBesideOutputs<InputReading::elements>(&codec::convertNv12ToYuv444, yuv, y, uv, false);
}

} // namespace kxtl::m25::intrinsic
