/*
 * Blends four corner values while logging each step, and formats the samplers' trace lines. For a
 * matched element the traced sampler logs the corners, calls the blend, then logs the result.
 */
#include <array>

#include <spdlog/spdlog.h>

#include "grid/sample_image.h"

namespace kxtl::native {

// The arithmetic must stay equal to blendF32, or setting a trace point would change the output.
// Corners 1, 2, 3, 4 with both weights 0.5 give tv 1.5, bv 3.5 and rv 2.5.
float bilinearInterpF32(const TraceState &trace, float tl, float tr, float bl, float br, float hDiff, float vDiff) {
  const float tv = (tr - tl) * hDiff + tl;
  const float bv = (br - bl) * hDiff + bl;
  const float rv = (bv - tv) * vDiff + tv;
  if (trace.matched)
    spdlog::info("tv = tl({}) + ( tr({}) - tl({}) ) * hDiff({}) -> {}", tl, tr, tl, hDiff, tv);
  if (trace.matched)
    spdlog::info("bv = bl({}) + ( br({}) - bl({}) ) * hDiff({}) -> {}", bl, br, bl, hDiff, bv);
  if (trace.matched)
    spdlog::info("rv = tv({}) + ( bv({}) - tv({}) ) * vDiff({}) -> {}", tv, bv, tv, vDiff, rv);
  return rv;
}

namespace {

std::string coordText(ude::ArrayRef<long> batch, long row, long column, long channel) {
  return formatCoordOfIndexWithPrefix(batch, ude::ArrayRef<long>(&row, 1), ude::ArrayRef<long>(&column, 1),
                                      ude::ArrayRef<long>(&channel, 1));
}

} // namespace

// Without border padding the logged row or column can lie outside fin; value is then the pad's.
void logSampleCorner(const char *name, ude::ArrayRef<long> batch, long row, long column, long channel, float value) {
  spdlog::info("{} = fin[{}] // {}", name, coordText(batch, row, column, channel), value);
}

void logSampleResult(ude::ArrayRef<long> batch, long row, long column, long channel, float value) {
  spdlog::info("fout[{}] = res // {}", coordText(batch, row, column, channel), value);
}

} // namespace kxtl::native
