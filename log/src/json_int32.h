// Numbers the command channel and the configuration file read as int32.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace vantor::vnlog {

// The value as an int32, as the readers have always taken it (a boolean is 0
// or 1, a float is cut towards zero), except that a number int32 cannot hold
// raises the JSON library's type error like a value of the wrong type: such a
// float has no int32 value at all, and such an integer would otherwise wrap
// into a small one.
inline int32_t JsonInt32(const nlohmann::json& value) {
    constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
    constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();
    bool fits = true;
    if (value.is_number_unsigned()) {
        fits = value.get<uint64_t>() <= static_cast<uint64_t>(kHigh);
    } else if (value.is_number_integer()) {
        fits = value.get<int64_t>() >= kLow && value.get<int64_t>() <= kHigh;
    } else if (value.is_number_float()) {
        double cut = std::trunc(value.get<double>());
        fits = cut >= static_cast<double>(kLow) && cut <= static_cast<double>(kHigh);
    }
    if (!fits)
        throw nlohmann::json::type_error::create(302, "number " + value.dump() + " is out of the int32 range",
                                                 &value);
    return value.get<int32_t>();
}

}  // namespace vantor::vnlog
