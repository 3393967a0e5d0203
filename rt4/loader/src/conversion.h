// Model conversion: the verified model-information table into the runtime
// objects of a loaded model, and the shorter road of the header.
#pragma once

#include <memory>
#include <span>

#include "kxm.h"
#include "kxrt4_fb/kxm_info.h"
#include "loader_error.h"
#include "parsed_kxm.h"

namespace kxrt4_loader::kxm4::conversion {

namespace kxm {
// The model contents; every node keeps a share of the model image.
Result<std::unique_ptr<kxrt4_model::Kxm>> convert(const ParsedKxm& parsed, const kxrt4_mem::SharedUnifiedBuffer& image);
}

namespace kxm_header {
Result<std::unique_ptr<kxrt4_model::KxmHeader>> convert(const kxrt4_fb::kxm_4fb::KxmInfo& root,
                                                        std::span<const uint8_t> string_info,
                                                        std::span<const uint8_t> checksum_section);
}

}  // namespace kxrt4_loader::kxm4::conversion
