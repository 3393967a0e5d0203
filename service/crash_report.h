// The crash report of the service: on SIGSEGV or SIGABRT it writes the
// signal, the process's memory map and a stack trace to standard error,
// then ends the process the way the signal would have.
#pragma once

namespace vantor::qvx {

// Installs CatchSignal for SIGSEGV and SIGABRT.
void InstallCrashHandler();

// Runs inside a signal handler: only async-signal-safe calls.
void CatchSignal(int signal);

// The lines of /proc/self/maps, written to fd.
void WriteMaps(int fd);

// "Function backtrace() return N address" and one numbered line per frame.
void WriteBacktrace(int fd);

}  // namespace vantor::qvx
