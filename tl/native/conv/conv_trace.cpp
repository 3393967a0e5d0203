#include <array>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/coord_text.h"
#include "conv/conv_operands.h"
#include "conv/deform_operands.h"

namespace kxtl::native::conv {

// The lines go to the process-wide default logger, not through the
// library context's host callback.
void writeStepLine(const std::string &foutCoord, const std::string &finCoord, const std::string &weightCoord,
                   float before, float input, float weight, float after) {
  spdlog::info("fout{} += fin{} * weight{} // {} += {} * {} -> {}", foutCoord, finCoord, weightCoord, before, input,
               weight, after);
}

void writeBiasLine(const std::string &foutCoord, long channel, float before, float bias, float after) {
  spdlog::info("fout{} += bias{} // {} += {} -> {}", foutCoord, formatCoordArray<1>({channel}), before, bias, after);
}

void writeScatterStepLine(float before, float input, float weight, float after) {
  spdlog::info("{} += {} * {} -> {}", before, input, weight, after);
}

void writeScatterBiasLine(float before, float bias, float after) {
  spdlog::info("{} += bias{} -> {}", before, bias, after);
}

// "tl = fin[[0,1,2]] // 0.5": the corner's coordinate text inside the
// brackets of the line.
void writeCornerLine(const char *corner, const std::string &coord, float value) {
  spdlog::info("{} = fin[{}] // {}", corner, coord, value);
}

// "tv = tl(1) + ( tr(2) - tl(1) ) * hDiff(0.5) -> 1.5".
void writeInterpolationLine(const char *result, const char *low, const char *high, const char *fraction, float lowValue,
                            float highValue, float fractionValue, float resultValue) {
  spdlog::info("{} = {}({}) + ( {}({}) - {}({}) ) * {}({}) -> {}", result, low, lowValue, high, highValue, low,
               lowValue, fraction, fractionValue, resultValue);
}

} // namespace kxtl::native::conv
