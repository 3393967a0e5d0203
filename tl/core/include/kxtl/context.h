#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "kxtl/export.h"
#include "ude/array_ref.h"

namespace kxtl {

// The level handed to a host's log callback.
enum class LogLevel : int { info = 0, warn = 1, critical = 2, trace = 3, debug = 4, error = 5 };

using LogCallback = std::function<void(LogLevel, const char *, void *)>;

// The library's process-wide state: environment settings, log routing, the
// trace point, the verify flag, the library name and type ids.
class KXTL_EXPORT Context {
public:
  // The process-wide instance, made on the first call.
  static Context &get();

  // Reads the environment; independent of the process-wide instance.
  Context();
  ~Context();
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;

  void setTracePoint(ude::ArrayRef<long> coordinate);
  // Empty when tracing is off. The viewed values never change and stay
  // valid while the context lives, also when another thread sets a new
  // point meanwhile; a kernel still copies them once per call, so that one
  // call traces one point.
  ude::ArrayRef<long> getTracePoint() const;

  void setEnableVerify(bool enable);
  bool getEnableVerify() const;
  void setNumThreads(long count);
  long getNumThreads() const;
  bool getVerbose() const;

  unsigned long getTypeId(const char *name);
  const char *getTypeStr(unsigned long id) const;

  void regLogger(LogCallback callback, void *userData);
  void setMultiLibName(const char *name);
  const char *getMultiLibName() const;

  void trace(const char *message);
  void debug(const char *message);
  void info(const char *message);
  void warn(const char *message);
  void error(const char *message);
  void critical(const char *message);
  void log(LogLevel level, const char *message);

private:
  struct State;
  std::unique_ptr<State> state;
};

} // namespace kxtl
