// debug::PrintCompileInfo: three lines on how the library was built.
#include <iostream>

#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"

namespace kxtl::debug {

namespace {

#if defined(__aarch64__)
constexpr const char *architecture = "aarch64";
#elif defined(__x86_64__)
constexpr const char *architecture = "x86_64";
#elif defined(__arm__)
constexpr const char *architecture = "arm";
#else
constexpr const char *architecture = "unknown";
#endif

#if defined(__linux__)
constexpr const char *operatingSystem = "Linux";
#else
constexpr const char *operatingSystem = "unknown";
#endif

#if defined(NDEBUG)
constexpr const char *ndebug = "True";
#else
constexpr const char *ndebug = "False";
#endif

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult printCompileInfoApart(Tensor &);

LogicalResult PrintCompileInfo(Tensor &p0) {
  return callBesideOutputs<InputReading::elements>(&printCompileInfoApart, p0);
}

static LogicalResult printCompileInfoApart(Tensor &) {
  std::cout << "Cpu architecture: " << architecture << "\n"
            << "Target operating system: " << operatingSystem << "\n"
            << "Defined NDEBUG: " << ndebug << "\n";
  return LogicalResult::success();
}

} // namespace kxtl::debug
