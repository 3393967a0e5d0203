// debug::PrintCompileInfo: three lines on how the library was built.
#include <iostream>

#include "kxtl/native/unary.h"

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

LogicalResult PrintCompileInfo(Tensor &) {
  std::cout << "Cpu architecture: " << architecture << "\n"
            << "Target operating system: " << operatingSystem << "\n"
            << "Defined NDEBUG: " << ndebug << "\n";
  return LogicalResult::success();
}

} // namespace kxtl::debug
