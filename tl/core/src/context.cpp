#include "kxtl/context.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

namespace kxtl {

// The trace points set so far, each kept for the context's life: a kernel
// on another thread may still be copying the one it read while a log sink
// sets the next. A point set again reuses its earlier snapshot, so the
// store grows only with the distinct points a program traces.
class TracePointStore {
public:
  TracePointStore() : current(&empty) {}
  void set(ude::ArrayRef<long> coordinate) {
    const std::lock_guard<std::mutex> lock(mutex);
    const std::vector<long> *snapshot = &empty;
    if (!coordinate.empty()) {
      auto found = std::find_if(snapshots.begin(), snapshots.end(),
                                [&](const auto &kept) { return ude::ArrayRef<long>(*kept) == coordinate; });
      if (found == snapshots.end()) {
        snapshots.push_back(std::make_unique<const std::vector<long>>(coordinate.begin(), coordinate.end()));
        found = snapshots.end() - 1;
      }
      snapshot = found->get();
    }
    current.store(snapshot, std::memory_order_release);
  }
  ude::ArrayRef<long> get() const { return *current.load(std::memory_order_acquire); }

private:
  const std::vector<long> empty;
  std::mutex mutex;
  std::vector<std::unique_ptr<const std::vector<long>>> snapshots;
  std::atomic<const std::vector<long> *> current;
};

struct Context::State {
  bool verbose = false;
  TracePointStore tracePoint;
  bool verify = true;
  unsigned long nextTypeId = 1000;
  std::map<std::string, unsigned long> typeIds;
  LogCallback callback;
  void *userData = nullptr;
  std::string libraryName;
};

namespace {

// One piece of the trace coordinate: leading white space, an optional sign,
// at least one digit, a value in the signed 32-bit range, then only white
// space. A number with trailing text ("3x", "0,3x") is refused as the other
// settings refuse it: a typo would otherwise trace a point nobody asked for.
std::optional<long> parseCoordinatePiece(const std::string &piece) {
  std::size_t position = 0;
  while (position < piece.size() && std::isspace(static_cast<unsigned char>(piece[position])))
    ++position;
  bool negative = false;
  if (position < piece.size() && (piece[position] == '+' || piece[position] == '-')) {
    negative = piece[position] == '-';
    ++position;
  }
  const std::size_t digitsStart = position;
  long long magnitude = 0;
  for (; position < piece.size() && std::isdigit(static_cast<unsigned char>(piece[position])); ++position) {
    magnitude = magnitude * 10 + (piece[position] - '0');
    if (magnitude > 2147483648LL)
      return std::nullopt;
  }
  if (position == digitsStart)
    return std::nullopt;
  while (position < piece.size() && std::isspace(static_cast<unsigned char>(piece[position])))
    ++position;
  if (position != piece.size())
    return std::nullopt;
  const long long value = negative ? -magnitude : magnitude;
  if (value > 2147483647LL)
    return std::nullopt;
  return static_cast<long>(value);
}

std::optional<std::vector<long>> parseTraceCoordinate(const std::string &text) {
  std::vector<long> coordinate;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::optional<long> value = parseCoordinatePiece(piece);
    if (!value)
      return std::nullopt;
    coordinate.push_back(*value);
    if (comma == std::string::npos)
      return coordinate;
    start = comma + 1;
  }
}

spdlog::level::level_enum toDefaultLoggerLevel(LogLevel level) {
  switch (level) {
  case LogLevel::info:
    return spdlog::level::info;
  case LogLevel::warn:
    return spdlog::level::warn;
  case LogLevel::critical:
    return spdlog::level::critical;
  case LogLevel::trace:
    return spdlog::level::trace;
  case LogLevel::debug:
    return spdlog::level::debug;
  case LogLevel::error:
    return spdlog::level::err;
  }
  return spdlog::level::off;
}

} // namespace

Context &Context::get() {
  // Never destroyed: a host's thread may still call in while the process
  // exits. So too the default logger it found: spdlog's registry is a
  // static of its own library, whose destruction at the exit would free
  // the logger while such a thread still writes to it.
  static Context *instance = [] {
    static const std::shared_ptr<spdlog::logger> *const keptLogger =
        new std::shared_ptr<spdlog::logger>(spdlog::default_logger());
    (void)keptLogger;
    return new Context;
  }();
  return *instance;
}

Context::Context() {
  auto record = std::make_unique<State>();
  record->verbose = std::getenv("KXTL_DISPATCHER_VERBOSE") != nullptr;
  if (const char *text = std::getenv("KXTL_TRACE_COORD")) {
    // A malformed value must not end the process: tracing stays off.
    if (auto coordinate = parseTraceCoordinate(text))
      record->tracePoint.set(*coordinate);
    else
      spdlog::warn("ignoring malformed KXTL_TRACE_COORD value \"{}\": expected decimal integers separated by \",\"",
                   text);
  }
  if (const char *name = std::getenv("KXTL_MULTI_LIB_NAME"))
    record->libraryName = name;
  state = std::move(record);
}

Context::~Context() = default;

void Context::setTracePoint(ude::ArrayRef<long> coordinate) { state->tracePoint.set(coordinate); }

ude::ArrayRef<long> Context::getTracePoint() const { return state->tracePoint.get(); }

void Context::setEnableVerify(bool enable) { state->verify = enable; }
bool Context::getEnableVerify() const { return state->verify; }

// The library computes on the caller's thread only.
void Context::setNumThreads(long) {}
long Context::getNumThreads() const { return 1; }

bool Context::getVerbose() const { return state->verbose; }

unsigned long Context::getTypeId(const char *name) {
  auto [entry, inserted] = state->typeIds.try_emplace(std::string(name), state->nextTypeId);
  if (inserted)
    ++state->nextTypeId;
  return entry->second;
}

const char *Context::getTypeStr(unsigned long id) const {
  for (const auto &[name, value] : state->typeIds)
    if (value == id)
      return name.c_str();
  return nullptr;
}

void Context::regLogger(LogCallback callback, void *userData) {
  state->callback = std::move(callback);
  state->userData = userData;
}

void Context::setMultiLibName(const char *name) { state->libraryName = name; }
const char *Context::getMultiLibName() const { return state->libraryName.c_str(); }

void Context::log(LogLevel level, const char *message) {
  if (message == nullptr)
    message = "";
  if (state->callback) {
    state->callback(level, message, state->userData);
    return;
  }
  const spdlog::level::level_enum target = toDefaultLoggerLevel(level);
  if (target == spdlog::level::off)
    return;
  // Plain text: the message is never a format string. A host may have
  // removed the default logger; then there is nowhere to write.
  if (spdlog::logger *logger = spdlog::default_logger_raw())
    logger->log(target, spdlog::string_view_t(message));
}

void Context::trace(const char *message) { log(LogLevel::trace, message); }
void Context::debug(const char *message) { log(LogLevel::debug, message); }
void Context::info(const char *message) { log(LogLevel::info, message); }
void Context::warn(const char *message) { log(LogLevel::warn, message); }
void Context::error(const char *message) { log(LogLevel::error, message); }
void Context::critical(const char *message) { log(LogLevel::critical, message); }

} // namespace kxtl
