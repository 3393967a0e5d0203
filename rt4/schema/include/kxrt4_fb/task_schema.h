// The task schemas kxfw_fb of NMU and DSP task blobs: the header buffer and
// shared tables (kxfw_fb), the NMU schema (kxfw_fb::nmu) and the DSP schema
// (kxfw_fb::dsp), each with views, verification from the root, dumps and
// build operations. A detail-info buffer must be read with the schema of
// its task's kind: the same field has different ids in the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kxrt4_fb/dump.h"
#include "kxrt4_fb/expected.h"
#include "kxrt4_fb/schema_desc.h"
#include "kxrt4_fb/table_builder.h"
#include "kxrt4_fb/table_view.h"
#include "kxrt4_fb/verifier.h"

namespace kxfw_fb {

using ::kxrt4_fb::Expected;
using ::kxrt4_fb::Ref;
using ::kxrt4_fb::TableBuilder;
using SerializedBuffer = ::kxrt4_fb::Expected<std::vector<uint8_t>, ::kxrt4_fb::BuildError>;

#define KX_SCHEMA_DEF "kxrt4_fb/task_common.def"
#include "kxrt4_fb/detail/schema_header.inc"
#undef KX_SCHEMA_DEF

namespace nmu {
#define KX_SCHEMA_DEF "kxrt4_fb/task_nmu.def"
#include "kxrt4_fb/detail/schema_header.inc"
#undef KX_SCHEMA_DEF

#include "kxrt4_fb/detail/shared_task_types.inc"
using kxfw_fb::KxmVpuIdentifier;

// "AcuOrVpu", "Spu", or "Unknown Smmu category " and the number.
std::string SmmuCategoryText(SmmuCategory category);

// The typed value of a ValueDesc pair: nothing (discriminant 0), the memory
// place or the constant; any other discriminant fails with
// "Unhandled value type".
using TypedValueDesc = std::variant<std::monostate, MemoryValueDesc, ConstantValueDesc>;
Expected<TypedValueDesc, std::string> TypedValue(const GprDesc& gpr);
Expected<TypedValueDesc, std::string> TypedInstructions(const SimpleAcuFunccall& call);
}  // namespace nmu

namespace dsp {
#define KX_SCHEMA_DEF "kxrt4_fb/task_dsp.def"
#include "kxrt4_fb/detail/schema_header.inc"
#undef KX_SCHEMA_DEF

#include "kxrt4_fb/detail/shared_task_types.inc"
}  // namespace dsp

}  // namespace kxfw_fb
