#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native::test {

// One call of a config on a preset output: the shape and type it must
// write, or the message it must fail with.
struct ConfigCase {
  const char *what;
  std::function<LogicalResult(Tensor &)> config;
  std::vector<long> expected;
  ElementType type;
  std::string message; // the failure, when not empty
  ElementType preset = ElementType::invalid;
};

// An output holding marks a failing config must leave as they are.
inline Tensor presetOutput(ElementType type = ElementType::invalid) {
  Tensor fout;
  fout.rank = 6;
  fout.shape[0] = 99;
  fout.strides[0] = 21;
  fout.type = type;
  return fout;
}

// Runs every case on a fresh preset output; check, when given, looks
// further at each successful one.
inline void expectConfigCases(const std::vector<ConfigCase> &cases,
                              const std::function<void(const ConfigCase &, const Tensor &)> &check = {}) {
  for (const ConfigCase &c : cases) {
    Tensor fout = presetOutput(c.preset);
    const LogicalResult result = c.config(fout);
    if (!c.message.empty()) {
      EXPECT_FALSE(result.succeeded) << c.what;
      EXPECT_EQ(result.message, c.message) << c.what;
      EXPECT_EQ(fout.rank, 6) << c.what << ": fout written on failure";
      EXPECT_EQ(fout.shape[0], 99) << c.what;
      EXPECT_EQ(fout.type, c.preset) << c.what;
      continue;
    }
    EXPECT_TRUE(result.succeeded) << c.what << ": " << result.message;
    if (!result.succeeded)
      continue;
    EXPECT_EQ(result.message, "") << c.what;
    EXPECT_EQ(fout.getShape().vec(), c.expected) << c.what;
    EXPECT_EQ(fout.type, c.type) << c.what;
    if (check)
      check(c, fout);
  }
}

// For configs that write only rank, shape and element type.
inline void expectOnlyDescriptorFields(const ConfigCase &c, const Tensor &fout) {
  EXPECT_EQ(fout.strides[0], 21) << c.what << ": only rank, shape and type are written";
}

} // namespace kxtl::native::test
