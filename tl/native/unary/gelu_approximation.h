#pragma once
// GELUV2's approximate attribute: its kernel takes "none" and "tanh", and
// its config refuses what the kernel refuses.

#include <optional>
#include <string>

namespace kxtl::native {

// "only support none or tanh approximate." for any other text.
std::optional<std::string> geluApproximationFault(const std::string &approximate);

} // namespace kxtl::native
