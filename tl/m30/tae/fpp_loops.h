#pragma once

// The fp24 post-processing loops as the entry dispatches them: thirty
// (fout, sumin) instances, each plain and traced, compiled in two units.

#include "kxtl/element_type.h"
#include "tae_common.h"
#include "ude/array_ref.h"

namespace kxtl::m30::tae::fpp {

struct FppFlags {
  bool directPsum = false;
  bool relu = false;
};

using FppLoop = void (*)(const LoopViews &, FppFlags, ude::ArrayRef<long>);

struct FppInstance {
  ElementType fout;
  ElementType sumin;
  FppLoop plain;
  FppLoop traced;
};

// The si8, si16 and si32 outputs, and the f16 and f32 outputs.
ude::ArrayRef<FppInstance> integerInstances();
ude::ArrayRef<FppInstance> floatInstances();

} // namespace kxtl::m30::tae::fpp
