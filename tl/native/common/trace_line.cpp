#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/binary_row.h"

namespace kxtl::native {

std::string traceText(int value) { return fmt::format("{}", value); }
std::string traceText(long value) { return fmt::format("{}", value); }
// Formatted as float: widening to double would print the longer digits of
// the widened value.
std::string traceText(float value) { return fmt::format("{}", value); }
std::string traceText(double value) { return fmt::format("{}", value); }
std::string traceText(bool value) { return fmt::format("{}", value); }

void writeTraceLine(std::string_view name, const std::string &foutText, const std::string &lhsText,
                    const std::string &rhsText, const std::string &a, const std::string &b, const std::string &result) {
  spdlog::info("fout{} = {}(lhs{}, rhs{}) // {}({}, {}) -> {} ", foutText, name, lhsText, rhsText, name, a, b, result);
}

} // namespace kxtl::native
