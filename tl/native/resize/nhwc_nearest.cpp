// Nearest NHWC resize: the source index of each axis is computed in single
// precision and rounded half up.
#include "kxtl/operand_separation.h"
#include "resize/nhwc_frame.h"
#include "resize/resize.h"

namespace kxtl::native {
namespace {

using resize::Frame;

// Copies one source pixel per output pixel. Its trace has two parts: the index arithmetic, printed
// once per pixel, and the copied value, printed for the traced channel.
template <typename T, bool Traced>
struct NearestSampler {
  const Frame<T> &frame;

  // curIdx = d * step + offset and floor(curIdx + 0.5), all single precision.
  long sourceIndex(long index, std::size_t axis, bool printLines) const {
    // Index, step and offset are narrowed before the arithmetic, not after. Doing this in double
    // could choose another pixel where the position falls close to a half.
    const float dst = static_cast<float>(index);
    const float step = static_cast<float>(frame.step[axis]);
    const float offset = static_cast<float>(frame.offset[axis]);
    const float product = dst * step;
    const float curIdx = product + offset;
    // Adding 0.5 before the floor sends ties upward: 1.5 becomes 2 and -1.5 becomes -1. For
    // example, index 3 with step 0.5 and offset 0 gives 1.5, hence source index 2.
    const float shifted = curIdx + 0.5f;
    // Out-of-range positions saturate and NaN gives 0, so the cast to long is defined for every
    // input.
    const long srcIdx = resize::floorToLong(shifted);
    if (Traced && printLines) {
      spdlog::info("curIdx = dstIdx({})*step({}) + offset({}) -> {}", dst, step, offset, curIdx);
      spdlog::info("srcIdx = floor(curIdx + 0.5) = floor({} + 0.5) -> {}", curIdx, srcIdx);
    }
    return srcIdx;
  }

  void operator()(ude::ArrayRef<long> p, T *out) const {
    const std::size_t k = p.size();
    const ude::ArrayRef<long> batch = p.take_front(k - 2);
    bool pixelTraced = false;
    // Compares only the pixel part of the trace point, since the index lines do not depend on the
    // channel. The size test comes first because the view takes k entries, one fewer than the
    // rank, from the trace point.
    if constexpr (Traced)
      pixelTraced = frame.tracePoint.size() == static_cast<std::size_t>(frame.rank) &&
                    ude::ArrayRef<long>(frame.tracePoint.data(), k).equals(p);
    // Axis 0 of step and offset is the height and axis 1 the width, the same order as the last two
    // entries of p.
    const long srcH = sourceIndex(p[k - 2], 0, pixelTraced);
    const long srcW = sourceIndex(p[k - 1], 1, pixelTraced);
    // The index lines have already shown the unclamped values; from here on y and x name the pixel
    // to read.
    long y = srcH;
    long x = srcW;
    if (frame.clampToBorder) {
      y = resize::clampIndex(srcH, frame.inH);
      x = resize::clampIndex(srcW, frame.inW);
    }
    // One pointer serves all channels: either a packed source pixel or the pad vector, which
    // runNhwcResize sizes to the channel count.
    const T *source = frame.neighbour(batch, y, x);
    for (long c = 0; c < frame.channels; ++c) {
      // The element is copied without arithmetic or conversion, so f16 values are not rounded
      // again.
      out[c] = source[c];
      if constexpr (Traced) {
        if (frame.traces(p, c)) {
          // Kept in one array so that y, x and the channel can each be passed as a one-element
          // view.
          const long yx[3] = {y, x, c};
          spdlog::info("fout[{}] = input[{}]({}) // {}", formatCoord(p, ude::ArrayRef<long>(yx + 2, 1)),
                       formatCoordOfIndexWithPrefix(batch, ude::ArrayRef<long>(yx, 1), ude::ArrayRef<long>(yx + 1, 1),
                                                    ude::ArrayRef<long>(yx + 2, 1)),
                       resize::printed(source[c]), resize::printed(out[c]));
        }
      }
    }
  }
};

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult resize2dNearestNHWCApart(Tensor &, const Tensor &, const std::vector<double> &,
                                              const std::vector<double> &, bool, double, const std::vector<double> &,
                                              const std::vector<long> &);

// The arguments keep the order of the kernel's parameters. p6 and p7 are accepted but do not
// affect which pixel is chosen.
LogicalResult Resize2dNearestNHWC(Tensor &p0, const Tensor &p1, const std::vector<double> &p2,
                                  const std::vector<double> &p3, bool p4, double p5, const std::vector<double> &p6,
                                  const std::vector<long> &p7) {
  return callBesideOutputs<InputReading::elements>(&resize2dNearestNHWCApart, p0, p1, p2, p3, p4, p5, p6, p7);
}

static LogicalResult resize2dNearestNHWCApart(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                                              const std::vector<double> &step, bool clampToBorder, double padValue,
                                              const std::vector<double> &, const std::vector<long> &) {
  // Checks, packing of the input and the walk over fout all happen in this call; a failed check
  // returns before the first pixel is written.
  return resize::runNhwcResize<NearestSampler>(fout, fin, offset, step, clampToBorder, padValue);
}

} // namespace kxtl::native
