// A log sink that sets a new trace point at every line it receives, as a
// host's sink may: each traced family keeps tracing the point it read when
// the call began, whether the new point has the same length (another
// element) or is longer (new storage for the values).
#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_run.h"
#include "host_values.h"
#include "kxtl/context.h"

namespace {

using host::HostArray;
using kxtl::Context;
using kxtl::ElementType;
using ude::TypeTag;

// Keeps every line; when moving, sets the next of its points after each.
class MovingPointSink : public spdlog::sinks::base_sink<std::mutex> {
public:
  std::vector<std::vector<long>> points;
  bool moving = false;
  std::string text;

protected:
  void sink_it_(const spdlog::details::log_msg &message) override {
    text.append(message.payload.data(), message.payload.size());
    text += '\n';
    if (moving && !points.empty()) {
      Context::get().setTracePoint(points[next % points.size()]);
      ++next;
    }
  }
  void flush_() override {}

private:
  std::size_t next = 0;
};

// Installs the sink as the default logger for the test's lifetime.
class SinkScope {
public:
  SinkScope() : previous(spdlog::default_logger()), sink(std::make_shared<MovingPointSink>()) {
    auto logger = std::make_shared<spdlog::logger>("moving-trace-point", sink);
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
  }
  ~SinkScope() {
    spdlog::set_default_logger(previous);
    Context::get().setTracePoint({});
  }
  MovingPointSink &get() { return *sink; }

private:
  std::shared_ptr<spdlog::logger> previous;
  std::shared_ptr<MovingPointSink> sink;
};

struct TracedFamily {
  const char *kernel;
  // The first element the kernel computes, and a later one of the same length.
  std::vector<long> point;
  std::vector<long> later;
  // Inputs of one call; the lists they view live in the case.
  std::function<std::vector<host::Value>(std::vector<HostArray> &)> inputs;
  ElementType preset = ElementType::invalid;
};

std::vector<TracedFamily> tracedFamilies() {
  static const std::vector<double> offset = {0, 0}, step = {1, 0.5}, noRatio = {};
  static const std::vector<long> resized = {2, 3}, roiPad = {0, 0}, roiSize = {2, 2};
  static const std::vector<long> one = {1}, window = {2, 2}, unit = {1, 1}, noPad = {0, 0, 0, 0};
  static const std::vector<long> kernel3 = {3}, padOne = {1, 1};
  static const std::string mode = "bilinear", padMode = "constant";
  const auto f32 = [](std::vector<long> shape, std::vector<float> values) {
    return HostArray::of<float>(ElementType::f32, std::move(shape), values);
  };
  return {
      {"native::Add", {0, 0}, {1, 1},
       [=](std::vector<HostArray> &arrays) {
         arrays = {f32({2, 3}, {1, 2, 3, 4, 5, 6}), f32({2, 3}, {6, 5, 4, 3, 2, 1})};
         return std::vector<host::Value>{arrays[0].value(), arrays[1].value()};
       }},
      {"native::MatMul", {0, 0}, {1, 1},
       [=](std::vector<HostArray> &arrays) {
         arrays = {f32({2, 3}, {1, 2, 3, 4, 5, 6}), f32({3, 2}, {1, 0, 0, 1, 1, 1})};
         return std::vector<host::Value>{arrays[0].value(), arrays[1].value()};
       }},
      {"native::Linear", {0, 0}, {1, 1},
       [=](std::vector<HostArray> &arrays) {
         arrays = {f32({2, 3}, {1, 2, 3, 4, 5, 6}), f32({2, 3}, {1, 0, 1, 0, 1, 0}), f32({2}, {0.5f, -0.5f})};
         return std::vector<host::Value>{arrays[0].value(), arrays[1].value(), arrays[2].value()};
       }},
      {"native::Conv2dNHWCNoBias", {0, 0, 0, 0}, {0, 1, 1, 0},
       [=](std::vector<HostArray> &arrays) {
         arrays = {f32({1, 3, 3, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}), f32({1, 2, 2, 1}, {1, 2, 3, 4})};
         return std::vector<host::Value>{arrays[0].value(),
                                         arrays[1].value(),
                                         host::array(TypeTag::Int64Array, unit),
                                         host::array(TypeTag::Int64Array, noPad),
                                         host::array(TypeTag::Int64Array, unit),
                                         host::int64(1)};
       }},
      {"native::MaxPool", {0, 0, 0}, {0, 2, 0},
       [=](std::vector<HostArray> &arrays) {
         arrays = {f32({1, 3, 1}, {3, 6, 9})};
         return std::vector<host::Value>{arrays[0].value(),
                                         host::array(TypeTag::Int64Array, kernel3),
                                         host::array(TypeTag::Int64Array, one),
                                         host::array(TypeTag::Int64Array, padOne),
                                         host::array(TypeTag::Int64Array, one),
                                         host::boolean(false)};
       }},
      {"native::Resize2dNearestNHWC", {0, 0, 0, 0}, {0, 1, 1, 0},
       [=](std::vector<HostArray> &arrays) {
         arrays = {f32({1, 2, 2, 1}, {1, 2, 3, 4})};
         return std::vector<host::Value>{arrays[0].value(),
                                         host::array(TypeTag::DoubleArray, offset),
                                         host::array(TypeTag::DoubleArray, step),
                                         host::boolean(true),
                                         host::float64(0),
                                         host::array(TypeTag::DoubleArray, noRatio),
                                         host::array(TypeTag::Int64Array, resized)};
       }},
      {"native::RoiResizeY", {0, 0, 0}, {0, 1, 1},
       [=](std::vector<HostArray> &arrays) {
         arrays = {HostArray::of<unsigned char>(ElementType::ui8, {1, 2, 2, 1}, {10, 20, 30, 40}),
                   HostArray::of<int>(ElementType::si32, {1, 4}, {0, 0, 1, 1})};
         return std::vector<host::Value>{arrays[0].value(),
                                         arrays[1].value(),
                                         host::array(TypeTag::Int64Array, roiPad),
                                         host::str(mode),
                                         host::str(padMode),
                                         host::array(TypeTag::Int64Array, roiSize)};
       }},
  };
}

// The trace text and the output of one call at the family's point.
std::pair<std::string, std::vector<unsigned char>> tracedRun(const TracedFamily &family, MovingPointSink &sink,
                                                             bool moving) {
  // A kernel that read the point again would trace the later element too,
  // or read values a longer point has freed.
  // Longer than any point set before, so that no storage can be reused.
  static std::size_t extra = 0;
  extra += 16;
  std::vector<long> longer = family.point;
  longer.resize(longer.size() + extra, 1);
  sink.points = {family.later, longer, family.point};
  sink.text.clear();
  sink.moving = moving;
  Context::get().setTracePoint(family.point);
  std::vector<HostArray> arrays;
  const HostArray out = host::runRegistered(family.kernel, family.inputs(arrays), family.preset);
  sink.moving = false;
  return {sink.text, out.bytes};
}

TEST(MovingTracePoint, EachTracedFamilyTracesThePointItReadFirst) {
  SinkScope scope;
  for (const TracedFamily &family : tracedFamilies()) {
    SCOPED_TRACE(family.kernel);
    const auto still = tracedRun(family, scope.get(), false);
    const auto moved = tracedRun(family, scope.get(), true);
    EXPECT_FALSE(still.first.empty()) << "the point names an element of the output";
    EXPECT_EQ(moved.first, still.first);
    EXPECT_EQ(moved.second, still.second);
  }
}

} // namespace
