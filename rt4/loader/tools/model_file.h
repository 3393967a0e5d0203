// What the model tools share: the runtime's error records kept for the
// tool's own message, and an account of why a file is not a model that names
// the real cause (the system's error, or the loader's status and its text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kxrt4/kxrt4_status.h"

namespace kxrt4_tools {

// Installs a logger that writes the runtime's warnings to standard error and
// keeps the messages of its error records, which the tool reports itself.
// Call before anything else of the runtime. False when the runtime does not
// start (a KXRT4_* setting it refuses, after its own report), which the
// tool's own line on standard error then names.
bool InstallErrorCapture(const char* tool);

// Makes the runtime instance of the march with that logger; false on failure.
bool MakeInstance(int32_t march);

// "<status name> (<code>)", followed for a failure by ": <error messages>"
// when the runtime logged any since the last call (which clears them).
std::string StatusWithCause(Kxrt4Status status);

// The messages of the error records since the last call, the first (the
// cause) first, joined by "; ", or "".
std::string TakeLastError();

// Why the file cannot be read as a model ("No such file or directory",
// "Is a directory", "the file is empty"), or "" when it can be opened.
std::string UnreadableFile(const char* path);

// Writes the bytes to a new file there: "" when done, else the system's
// error text.
std::string WriteWhole(const char* path, const uint8_t* bytes, size_t size);

// Whether the argument asks for the usage.
bool IsHelp(const char* argument);

}  // namespace kxrt4_tools
