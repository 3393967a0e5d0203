// The model-information schema kxm_4fb (section ".korvane.kxm_info"):
// read-only views, struct values, enums and unions, verification from the
// root, one-line dumps and build operations, for every table of the schema.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kxrt4_fb/dump.h"
#include "kxrt4_fb/expected.h"
#include "kxrt4_fb/schema_desc.h"
#include "kxrt4_fb/table_builder.h"
#include "kxrt4_fb/table_view.h"
#include "kxrt4_fb/verifier.h"

namespace kxrt4_fb::kxm_4fb {

#define KX_SCHEMA_DEF "kxrt4_fb/kxm_info.def"
#include "kxrt4_fb/detail/schema_header.inc"
#undef KX_SCHEMA_DEF

// Messages name schema types by their full path.
inline constexpr std::string_view kTypePathPrefix = "kxrt4_fb::kxm_info_generated::mlir::kxdk::kxm_4fb::";

}  // namespace kxrt4_fb::kxm_4fb
