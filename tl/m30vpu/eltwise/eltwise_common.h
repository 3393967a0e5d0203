#pragma once
// What the unit's elementwise kernels share: the canonical f32 form and the
// config.

#include <bit>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/rank_check.h"
#include "kxtl/softfloat.h"

namespace kxtl::m30vpu {

// The unit's canonical form of an f32 pattern: zeros and subnormals become
// the zero of their sign, NaNs the infinity of their sign. Applying it twice
// gives the same bits as once.
inline std::uint32_t canonicalF32(std::uint32_t bits) { return softFloatCanonF32(std::bit_cast<float>(bits)); }
inline std::uint32_t canonicalF32(float value) { return softFloatCanonF32(value); }

// fout gets the broadcast shape of fins and, unless it has a type, the
// widest of theirs; a refusal names the kernel.
inline LogicalResult configureEltwise(std::string_view kernel, Tensor &fout, ude::ArrayRef<Tensor> fins) {
  // The inputs in order, as the config's conversion refuses them.
  for (std::size_t i = 0; i < fins.size(); ++i)
    if (!hasRankOfATensor(fins[i]))
      return refuseConfigRanksNoTensorHas({{i, fins[i]}});
  const ElementType type = native::resolveOutputElementType(fout.type, fins);
  const LogicalResult result = native::getBroadcastShape(fout, fins, type);
  if (!result.succeeded)
    return LogicalResult::failure(fmt::format("{} config error: {}", kernel, result.message));
  return LogicalResult::success();
}

} // namespace kxtl::m30vpu
