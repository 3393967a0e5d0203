// Text or binary data attached to a model, a graph or a variable.
#pragma once

#include <cstdint>

#include "handle.hpp"

namespace kxrt4_model {

struct Description : kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::Description> {
    enum class Kind : int32_t { String = 1, Binary = 2 };
    Kind kind = Kind::String;
    const uint8_t* data = nullptr;  // not owned
    uint64_t length = 1;            // counts the terminating NUL
};

}  // namespace kxrt4_model
