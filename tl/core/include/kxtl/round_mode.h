#pragma once

namespace kxtl {

enum class RoundMode : int { FLOOR = 0, ROUND = 1, CEIL = 2, EVEN = 3, ZERO = 4, PINF = 5, NINF = 6 };

} // namespace kxtl
