#pragma once
// The step loggers of the channel max reduction: one per fixed line form,
// each one info line on the default logger. The traced twin calls them only
// for the position the trace point names; the logger's own level test comes
// before any formatting.
#include <string>

#include <spdlog/spdlog.h>

namespace kxtl::m30::intrinsic::vae {

// "val // {}": an int for integer data, a float for f16 data.
template <typename Value> void logStepVal(Value value) { spdlog::info("val // {}", value); }
inline void logStepArg(unsigned arg) { spdlog::info("arg // {}", arg); }
inline void logStepArgFromPsum(const std::string &coord, unsigned arg) {
  spdlog::info("arg = psum{}[15:0] // {}", coord, arg);
}
inline void logStepValFromPsum(const std::string &coord, unsigned long topBit, int val) {
  spdlog::info("val = psum{}[{}:16] // {}", coord, topBit, val);
}
inline void logStepValF16FromPsum(const std::string &coord, unsigned long topBit, float val) {
  spdlog::info("val = fp::F16(psum{}[{}:16]) // {}", coord, topBit, val);
}
// sum is c + startC in 64 bits, printed whether or not it was taken.
inline void logStepArgSelect(bool taken, long sum, unsigned before, unsigned after) {
  spdlog::info("arg = (val < a)? c + startC : arg // ({})? {} : {} -> {}", taken, sum, before, after);
}
template <typename Value> void logStepValMax(Value val) { spdlog::info("val = max(a, val) // {}", val); }
inline void logStepValFixedNan(float val) { spdlog::info("val = fp::F16::getFixedNan() // {}", val); }
inline void logStepArgStartC(int c, long startC, unsigned arg) {
  spdlog::info("arg = c + startC // {} + {} -> {}", c, startC, arg);
}

} // namespace kxtl::m30::intrinsic::vae
