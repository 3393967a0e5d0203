#include "kxrt4_fb/kxm_info.h"

#include <iterator>

#include "kxrt4_fb/detail/schema_fields.h"

namespace kxrt4_fb::kxm_4fb {

#define KX_SCHEMA_DEF "kxrt4_fb/kxm_info.def"
#include "kxrt4_fb/detail/schema_source.inc"
#undef KX_SCHEMA_DEF

}  // namespace kxrt4_fb::kxm_4fb
