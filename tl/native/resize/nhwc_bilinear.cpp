// Bilinear NHWC resize: positions in double, blends in single precision.
#include "kxtl/operand_separation.h"
#include "resize/nhwc_frame.h"
#include "resize/resize.h"

namespace kxtl::native {
namespace {

using resize::Frame;

// Fills one output pixel from the 2 x 2 source pixels around its position. runNhwcResize builds it
// from the frame alone and picks Traced by whether a trace point is set.
template <typename T, bool Traced>
struct BilinearSampler {
  const Frame<T> &frame;

  void operator()(ude::ArrayRef<long> p, T *out) const {
    const std::size_t k = p.size();
    const ude::ArrayRef<long> batch = p.take_front(k - 2);
    // The position stays in double until its whole part has been taken off, so a large coordinate
    // does not cost the fraction its precision.
    const double srcH = static_cast<double>(p[k - 2]) * frame.step[0] + frame.offset[0];
    const double srcW = static_cast<double>(p[k - 1]) * frame.step[1] + frame.offset[1];
    long r0 = resize::floorToLong(srcH);
    long c0 = resize::floorToLong(srcW);
    // The second neighbour is derived from the unclamped floor. Taking it after the clamp would
    // turn floor -1 into rows 0 and 1 instead of 0 and 0, and blend in a row that the position has
    // not reached.
    long r1 = resize::saturatingAdd(r0, 1);
    long c1 = resize::saturatingAdd(c0, 1);
    // Left as it is when the indices are clamped. At position -0.25 the fraction is 0.75, but both
    // neighbours become index 0, so the weight has no effect on finite values.
    const float vDiff = static_cast<float>(srcH - std::floor(srcH));
    const float hDiff = static_cast<float>(srcW - std::floor(srcW));
    if (frame.clampToBorder) {
      r0 = resize::clampIndex(r0, frame.inH);
      r1 = resize::clampIndex(r1, frame.inH);
      c0 = resize::clampIndex(c0, frame.inW);
      c1 = resize::clampIndex(c1, frame.inW);
    }
    // Each corner is tested on its own in pad mode. A position half a pixel beyond the last column
    // thus mixes the edge pixel and the pad value evenly, giving a soft border.
    const T *tl = frame.neighbour(batch, r0, c0);
    const T *tr = frame.neighbour(batch, r0, c1);
    const T *bl = frame.neighbour(batch, r1, c0);
    const T *br = frame.neighbour(batch, r1, c1);
    for (long c = 0; c < frame.channels; ++c) {
      bool traced = false;
      if constexpr (Traced)
        traced = frame.traces(p, c);
      const float tlv = static_cast<float>(tl[c]);
      const float trv = static_cast<float>(tr[c]);
      const float blv = static_cast<float>(bl[c]);
      const float brv = static_cast<float>(br[c]);
      // Width first, then height. Corners 10, 20 over 30, 40 with hDiff 0.25 and vDiff 0.5 give tv
      // = 12.5, bv = 32.5 and rv = 22.5.
      const float tv = tlv + (trv - tlv) * hDiff;
      const float bv = blv + (brv - blv) * hDiff;
      const float rv = tv + (bv - tv) * vDiff;
      if (traced) {
        const long rows[2] = {r0, r1};
        const long cols[2] = {c0, c1};
        // Takes one-element views into the two arrays, which must outlive the formatting call; row
        // and col are 0 or 1.
        auto at = [&](int row, int col) {
          return formatCoordOfIndex(batch, ude::ArrayRef<long>(rows + row, 1), ude::ArrayRef<long>(cols + col, 1));
        };
        spdlog::info("tl = fin[{}] // {}", at(0, 0), tlv);
        spdlog::info("tr = fin[{}] // {}", at(0, 1), trv);
        spdlog::info("bl = fin[{}] // {}", at(1, 0), blv);
        spdlog::info("br = fin[{}] // {}", at(1, 1), brv);
        spdlog::info("tv = tl({}) + ( tr({}) - tl({}) ) * hDiff({}) -> {}", tlv, trv, tlv, hDiff, tv);
        spdlog::info("bv = bl({}) + ( br({}) - bl({}) ) * hDiff({}) -> {}", blv, brv, blv, hDiff, bv);
        spdlog::info("rv = tv({}) + ( bv({}) - tv({}) ) * vDiff({}) -> {}", tv, bv, tv, vDiff, rv);
      }
      out[c] = T(rv);
      if (traced) {
        const long channel[1] = {c};
        // Prints the stored element widened again, so for f16 this value can differ from the rv
        // printed above by the rounding to half.
        spdlog::info("fout[{}] = res // {}", formatCoord(p, ude::ArrayRef<long>(channel, 1)), resize::printed(out[c]));
      }
    }
  }
};

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult resize2dBilinearNHWCApart(Tensor &, const Tensor &, const std::vector<double> &,
                                               const std::vector<double> &, bool, double, const std::vector<double> &,
                                               const std::vector<long> &);

// Forwards its arguments in the kernel's parameter order; p6 and p7 have no influence on the
// samples.
LogicalResult Resize2dBilinearNHWC(Tensor &p0, const Tensor &p1, const std::vector<double> &p2,
                                   const std::vector<double> &p3, bool p4, double p5, const std::vector<double> &p6,
                                   const std::vector<long> &p7) {
  return callBesideOutputs<InputReading::elements>(&resize2dBilinearNHWCApart, p0, p1, p2, p3, p4, p5, p6, p7);
}

static LogicalResult resize2dBilinearNHWCApart(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                                               const std::vector<double> &step, bool clampToBorder, double padValue,
                                               const std::vector<double> &, const std::vector<long> &) {
  // No extra arguments follow padValue, which matches a sampler whose only field is the frame.
  return resize::runNhwcResize<BilinearSampler>(fout, fin, offset, step, clampToBorder, padValue);
}

} // namespace kxtl::native
