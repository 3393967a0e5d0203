// Reading the library's environment variables: the number forms and
// switches that the configuration, the trace manager and the profiler use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantor::qvx::env {

// Leading white space, one optional sign, then at least one digit; the rest
// of the text is ignored. Empty when there is no number or it does not fit
// a signed 32-bit value.
std::optional<int32_t> ParseInt(const char* text);
// The same rule for an unsigned 64-bit value; a leading minus wraps around.
std::optional<uint64_t> ParseUnsigned(const char* text);

bool IsSet(const char* name);
// Value of a set variable, or empty.
std::optional<std::string> Text(const char* name);
// On only for exactly "true".
bool IsTrue(const char* name);
// Off only for exactly "false".
bool IsFalse(const char* name);

// A variable of the integer form: empty when unset. A value that cannot be
// read counts as unset, with a warning that names the variable.
std::optional<int32_t> Int(const char* name);
std::optional<uint64_t> Unsigned(const char* name);

// The warning of Int and Unsigned about a value that cannot be read, for a
// variable that has to be read before a warning can be written.
void WarnUnreadable(const char* name, const char* value);

// Int(name), or def when it is unset or unreadable.
int32_t IntOr(const char* name, int32_t def);

}  // namespace vantor::qvx::env
