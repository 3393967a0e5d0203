#pragma once

namespace kxtl {

// Stops the process with a trap signal, as a debugger breakpoint would; if a
// handler catches the signal and returns, the process still ends with it.
[[noreturn]] void stopWithTrapSignal();

} // namespace kxtl
