// Bicubic NHWC resize: Keys' cubic convolution with the caller's
// coefficient, in double precision, along the width and then the height.
#include <array>

#include "kxtl/operand_separation.h"
#include "resize/nhwc_frame.h"
#include "resize/resize.h"

namespace kxtl::native {
namespace {

using resize::Frame;

// Entry n weighs the sample at floor(position) + n - 1, so coeff[1] belongs to the sample at or
// just before the position.
struct CubicWeights {
  double coeff[4];
};

// The weights of the samples at distances t + 1, t, 1 - t and 2 - t.
CubicWeights cubicWeights(double t, double a) {
  // Each argument is a distance to a sample, and the polynomials below are in Horner form. With t
  // = 0.5 and a = -0.5 the outer weights are -0.0625 and the inner ones 0.5625, which add up to 1.
  const double t1 = t + 1;
  const double oneMinus = 1 - t;
  const double twoMinus = 2 - t;
  const double a2 = a + 2.0;
  const double a3 = a + 3.0;
  const double a5 = 5.0 * a;
  const double a8 = 8.0 * a;
  const double a4 = 4.0 * a;
  // The outer pair uses the polynomial for distances 1 to 2, the inner pair the one for 0 to 1. At
  // t = 0 the weights come to 0, 1, 0, 0, so a position that falls on a sample gives that sample
  // back.
  return {{((a * t1 - a5) * t1 + a8) * t1 - a4, (a2 * t - a3) * t * t + 1.0,
           (a2 * oneMinus - a3) * oneMinus * oneMinus + 1.0, ((a * twoMinus - a5) * twoMinus + a8) * twoMinus - a4}};
}

// The terms are added in the same order as in cubicInterpolate; keep the two in step, or turning
// on a trace point could change the result. A weight of 0 does not hide a NaN sample, since 0 *
// NaN is NaN.
double blend(const double (&p)[4], const CubicWeights &w) {
  double acc = +0.0;
  for (int n = 0; n < 4; ++n)
    acc = acc + p[n] * w.coeff[n];
  return acc;
}

// The traced form: the same operations, each step printed.
double cubicInterpolate(const double (&p)[4], double t, double a) {
  // The weights are worked out again from t and a by the function that the untraced path uses, so
  // the printed coefficients are the ones that path applies.
  const CubicWeights w = cubicWeights(t, a);
  spdlog::info("coeff0 = (({} * ({} + 1) - 5.0 * {}) * ({} + 1) + 8.0 * {}) * ({} + 1) - 4.0 * {} -> {}", a, t, a, t,
               a, t, a, w.coeff[0]);
  spdlog::info("coeff1 = (({} + 2.0) * {} - ({} + 3.0)) * {} * {} + 1.0 -> {}", a, t, a, t, t, w.coeff[1]);
  spdlog::info("coeff2 = (({} + 2.0) * (1 - {}) - ({} + 3.0)) * (1 - {}) * (1 - {}) + 1.0 -> {}", a, t, a, t, t,
               w.coeff[2]);
  spdlog::info("coeff3 = (({} * (2 - {}) - 5.0 * {}) * (2 - {}) + 8.0 * {}) * (2 - {}) - 4.0 * {} -> {}", a, t, a, t,
               a, t, a, w.coeff[3]);
  spdlog::info("coeff = array({}, {}, {}, {})", w.coeff[0], w.coeff[1], w.coeff[2], w.coeff[3]);
  double acc = +0.0;
  for (int n = 0; n < 4; ++n) {
    // Kept only so that the line below can show the sum before and after the term.
    const double before = acc;
    acc = acc + p[n] * w.coeff[n];
    spdlog::info("{} += {} * {} -> {}", before, p[n], w.coeff[n], acc);
  }
  return acc;
}

// Built by runNhwcResize as an aggregate, {frame, extra...}, so the field order matters: frame
// first, then the coefficient. Both the walk and the trace flag come from there, and one call
// fills the channel vector of one output pixel.
template <typename T, bool Traced>
struct BicubicSampler {
  const Frame<T> &frame;
  double coefficient;

  void operator()(ude::ArrayRef<long> p, T *out) const {
    // p holds the batch coordinates, then h and w, without the channel. The check that the rank is
    // at least 3 makes k at least 2, so k - 2 cannot wrap.
    const std::size_t k = p.size();
    const ude::ArrayRef<long> batch = p.take_front(k - 2);
    // No half-pixel shift is added here; the offset has to carry it. With step 0.5 and offset
    // -0.25, output row 3 lands at 1.25: floor 1, fraction 0.25.
    const double srcH = static_cast<double>(p[k - 2]) * frame.step[0] + frame.offset[0];
    const double srcW = static_cast<double>(p[k - 1]) * frame.step[1] + frame.offset[1];
    const long fH = resize::floorToLong(srcH);
    const long fW = resize::floorToLong(srcW);
    // The fraction comes from the position itself, not from the saturated index. A NaN position
    // therefore reads around index 0 but has a NaN fraction, and the weights carry that NaN to the
    // output.
    const double tH = srcH - std::floor(srcH);
    const double tW = srcW - std::floor(srcW);
    std::array<long, 4> hIdx;
    std::array<long, 4> wIdx;
    for (int i = 0; i < 4; ++i) {
      // The four taps run from floor - 1 to floor + 2. The floor may already sit at a 64-bit
      // bound, where a plain addition would overflow.
      hIdx[i] = resize::saturatingAdd(fH, i - 1);
      wIdx[i] = resize::saturatingAdd(fW, i - 1);
      // Each tap is clamped by itself, so border pixels repeat: a floor of -1 on a width of 8
      // gives -2, -1, 0, 1, which becomes 0, 0, 0, 1.
      if (frame.clampToBorder) {
        hIdx[i] = resize::clampIndex(hIdx[i], frame.inH);
        wIdx[i] = resize::clampIndex(wIdx[i], frame.inW);
      }
    }
    // Found once per pixel and indexed by channel below. In pad mode an entry may point to
    // frame.pad, which has one value per channel just as a pixel does.
    const T *neighbours[4][4];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        neighbours[i][j] = frame.neighbour(batch, hIdx[i], wIdx[j]);
    // The fractions do not depend on the channel, so one pair of weight sets serves the whole
    // pixel.
    const CubicWeights alongW = cubicWeights(tW, coefficient);
    const CubicWeights alongH = cubicWeights(tH, coefficient);
    for (long c = 0; c < frame.channels; ++c) {
      double v[4][4];
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
          v[i][j] = static_cast<double>(neighbours[i][j][c]);
      bool traced = false;
      if constexpr (Traced)
        traced = frame.traces(p, c);
      double rows[4];
      double res = 0;
      if (traced) {
        for (int i = 0; i < 4; ++i) {
          // These are the indices after clamping, so in clamp mode the line names the pixel that
          // was really read; in pad mode they may lie outside the image.
          const long row[1] = {hIdx[i]};
          std::string at[4];
          for (int j = 0; j < 4; ++j) {
            const long col[1] = {wIdx[j]};
            at[j] = formatCoordOfIndex(batch, ude::ArrayRef<long>(row, 1), ude::ArrayRef<long>(col, 1));
          }
          spdlog::info("ptsY0 = array(fin[{}], fin[{}], fin[{}], fin[{}]) // array({}, {}, {}, {})", at[0], at[1],
                       at[2], at[3], resize::printed(neighbours[i][0][c]), resize::printed(neighbours[i][1][c]),
                       resize::printed(neighbours[i][2][c]), resize::printed(neighbours[i][3][c]));
        }
        for (int i = 0; i < 4; ++i)
          rows[i] = cubicInterpolate(v[i], tW, coefficient);
        res = cubicInterpolate(rows, tH, coefficient);
      } else {
        // Four blends along the width reduce the 4 x 4 block to one value per row, then one blend
        // along the height joins them. The traced branch keeps this order.
        for (int i = 0; i < 4; ++i)
          rows[i] = blend(v[i], alongW);
        res = blend(rows, alongH);
      }
      if constexpr (std::is_same_v<T, half>)
        out[c] = half(res);
      else
        out[c] = static_cast<float>(res);
      if (traced) {
        const long channel[1] = {c};
        // Prints the double result, before it is narrowed to the element type stored in out[c].
        spdlog::info("fout[{}] = res // {}", formatCoord(p, ude::ArrayRef<long>(channel, 1)), res);
      }
    }
  }
};

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult resize2dBicubicNHWCApart(Tensor &, const Tensor &, const std::vector<double> &,
                                              const std::vector<double> &, bool, double, double,
                                              const std::vector<double> &, const std::vector<long> &);

// The last two vectors are passed along only to match the signature; the kernel leaves them
// unnamed and unused.
LogicalResult Resize2dBicubicNHWC(Tensor &p0, const Tensor &p1, const std::vector<double> &p2,
                                  const std::vector<double> &p3, bool p4, double p5, double p6,
                                  const std::vector<double> &p7, const std::vector<long> &p8) {
  return callBesideOutputs<InputReading::elements>(&resize2dBicubicNHWCApart, p0, p1, p2, p3, p4, p5, p6, p7, p8);
}

static LogicalResult resize2dBicubicNHWCApart(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                                              const std::vector<double> &step, bool clampToBorder, double padValue,
                                              double cubicCoeff, const std::vector<double> &,
                                              const std::vector<long> &) {
  // The output extents come from fout's shape alone. cubicCoeff travels as the extra argument and
  // becomes the sampler's coefficient.
  return resize::runNhwcResize<BicubicSampler>(fout, fin, offset, step, clampToBorder, padValue, cubicCoeff);
}

} // namespace kxtl::native
