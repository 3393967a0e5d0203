// Error kinds that appear as causes in the runtime's error chains.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "march.hpp"

namespace kxrt4 {

// A position that fell outside a buffer.
struct OutOfBoundError {
    uint64_t pos;
    uint64_t buffer_begin;
    uint64_t buffer_end;
    std::string to_string() const {
        return fmt::format("Out of bound: pos={}, buffer_begin={}, buffer_end={}", pos,
                           buffer_begin, buffer_end);
    }
};

// A byte range that failed to reinterpret as an array of an element type.
struct BadCastError {
    std::string type_name;
    uint64_t pos;
    uint64_t number;
    uint64_t end_pos;
    std::string cause;
    std::string to_string() const {
        return fmt::format("Fail to cast {}, pos={}, number={}, end_pos={}: {}", type_name, pos,
                           number, end_pos, cause);
    }
};

// A march that the requested operation does not handle.
struct UnsupportedMarch {
    NmuMarch march;
    std::string to_string() const {
        return std::string("Unsupported march ") + march.DisplayName();
    }
};

}  // namespace kxrt4

namespace kxrt4_support::num {

// The operation marker of a checked addition.
struct Add {
    static constexpr const char* name = "Add";
};

// A checked integer operation that overflowed.
template <typename Op, typename L, typename R>
struct BinaryOpOverflowError {
    L lhs;
    R rhs;
    const char* lhs_type;
    const char* rhs_type;
    std::string to_string() const {
        return fmt::format("Compute overflows during \"{}\": lhs({})={}, rhs({})={}", Op::name,
                           lhs_type, lhs, rhs_type, rhs);
    }
};

}  // namespace kxrt4_support::num
