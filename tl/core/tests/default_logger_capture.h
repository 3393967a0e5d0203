#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

namespace kxtl::test {

// Replaces the default logger, for the object's lifetime, by one that writes
// "level|message" lines into a string.
class DefaultLoggerCapture {
public:
  DefaultLoggerCapture() : previous(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
    sink->set_pattern("%l|%v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
  }
  ~DefaultLoggerCapture() { spdlog::set_default_logger(previous); }
  std::string text() const { return stream.str(); }

private:
  std::ostringstream stream;
  std::shared_ptr<spdlog::logger> previous;
};

} // namespace kxtl::test
