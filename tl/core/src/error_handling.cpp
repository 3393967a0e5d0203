#include "kxtl/Support/ErrorHandling.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include "kxtl/context.h"
#include "trap_signal.h"

namespace kxtl {

void stopWithTrapSignal() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("int3");
#elif defined(__aarch64__)
  __asm__ volatile("brk #0xf000");
#endif
  // Only reached when something caught the trap signal and returned: the
  // process must still end, and with the same signal.
  std::signal(SIGTRAP, SIG_DFL);
  std::raise(SIGTRAP);
  std::_Exit(128 + SIGTRAP);
}

void trapAt(const char *file, int line, const char *message) {
  Context &context = Context::get();
  const std::string position = std::string("trapped at ") + file + ", line " + std::to_string(line);
  context.critical(position.c_str());
  context.critical(message);
  stopWithTrapSignal();
}

} // namespace kxtl
