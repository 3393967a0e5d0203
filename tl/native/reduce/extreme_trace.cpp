/*
 * Turns the progress of the traced max/min loop into log lines for one output element: the start
 * value, two lines per row element, then the stored result. The loop formats values with
 * extremeText first, so the trace functions handle only finished text.
 */
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "reduce/extreme_loop.h"

namespace kxtl::native {

// Also serves 8- and 16-bit signed elements, which ExtremeRule::print casts to int first.
std::string extremeText(int value) { return fmt::format("{}", value); }
std::string extremeText(unsigned value) { return fmt::format("{}", value); }
std::string extremeText(long value) { return fmt::format("{}", value); }
std::string extremeText(unsigned long value) { return fmt::format("{}", value); }
// Formatted as float: the shortest text that reads back as the same float.
std::string extremeText(float value) { return fmt::format("{}", value); }
std::string extremeText(bool value) { return fmt::format("{}", value); }

void traceExtremeStart(const std::string &value) { spdlog::info("val = {}", value); }

void traceExtremeStep(Extreme extreme, const std::string &finText, std::uint32_t position, const std::string &element,
                      const std::string &before, const std::string &after, std::uint32_t positionBefore,
                      std::uint32_t positionAfter) {
  const char *name = extreme == Extreme::max ? "max" : "min";
  const char *relation = extreme == Extreme::max ? ">" : "<";
  spdlog::info("val = {}(fin{}, val) // {}({}, {}) -> {}", name, finText, name, element, before, after);
  // Shows the state before the step, as the loop has already updated it: 5 at position 2 against 3
  // at position 0 prints (5 > 3) ? 2 : 0 -> 2.
  spdlog::info("arg = (fin{} {} val) ? {} : arg // ({} {} {}) ? {} : {} -> {}", finText, relation, position, element,
               relation, before, position, positionBefore, positionAfter);
}

void traceExtremeResult(ExtremeResult result, const std::string &foutText, const std::string &value) {
  spdlog::info("fout{} = {} // {}", foutText, result == ExtremeResult::value ? "val" : "arg", value);
}

} // namespace kxtl::native
