#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kxtl/context.h"

namespace host {

// Collects what the library logs through its context while alive.
struct LogCapture {
  struct Line {
    kxtl::LogLevel level;
    std::string text;
  };
  std::vector<Line> lines;

  LogCapture() {
    kxtl::Context::get().regLogger(
        [this](kxtl::LogLevel level, const char *text, void *) { lines.push_back({level, text}); }, nullptr);
  }
  ~LogCapture() { kxtl::Context::get().regLogger(kxtl::LogCallback(), nullptr); }
  bool has(kxtl::LogLevel level, const std::string &text) const {
    for (const Line &line : lines)
      if (line.level == level && line.text == text)
        return true;
    return false;
  }
};

// For death tests: the library's last words go to standard error.
inline void logToStandardError() {
  kxtl::Context::get().regLogger([](kxtl::LogLevel, const char *text, void *) { std::fprintf(stderr, "%s\n", text); },
                                 nullptr);
}

} // namespace host
