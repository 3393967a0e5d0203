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

using kxfw_fb::CommMsg;
using kxfw_fb::ElfSymbolReloc;
using kxfw_fb::FirmwareFeature;
using kxfw_fb::KxmElfIdentifier;
using kxfw_fb::KxmVpuIdentifier;
using kxfw_fb::MemKind;
using kxfw_fb::MemoryValueDesc;
using kxfw_fb::MemPermission;
using kxfw_fb::MemValueReloc;
using kxfw_fb::MessageInfo;
using kxfw_fb::SemanticVersion;
using kxfw_fb::SyncObject;
using kxfw_fb::SyncType;
using kxfw_fb::TableInfo;
using kxfw_fb::TaskHeader;
using kxfw_fb::TimeNanoSec;
using kxfw_fb::UInt32HeaderRelative;
using kxfw_fb::UInt64HeaderRelative;
using kxfw_fb::VariableRef;
using kxfw_fb::VariableReloc;
using kxfw_fb::Variables;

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

using kxfw_fb::CommMsg;
using kxfw_fb::ElfSymbolReloc;
using kxfw_fb::FirmwareFeature;
using kxfw_fb::KxmElfIdentifier;
using kxfw_fb::MemKind;
using kxfw_fb::MemoryValueDesc;
using kxfw_fb::MemPermission;
using kxfw_fb::MemValueReloc;
using kxfw_fb::MessageInfo;
using kxfw_fb::SemanticVersion;
using kxfw_fb::SyncObject;
using kxfw_fb::SyncType;
using kxfw_fb::TableInfo;
using kxfw_fb::TaskHeader;
using kxfw_fb::TimeNanoSec;
using kxfw_fb::UInt32HeaderRelative;
using kxfw_fb::UInt64HeaderRelative;
using kxfw_fb::VariableRef;
using kxfw_fb::VariableReloc;
using kxfw_fb::Variables;
}  // namespace dsp

}  // namespace kxfw_fb
