/*
 * Prints a half by widening it to double first.
 */
#include "kxtl/half.h"

namespace kxtl {

std::ostream &operator<<(std::ostream &stream, const half &value) { return stream << static_cast<double>(value); }

} // namespace kxtl
