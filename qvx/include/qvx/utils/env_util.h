// Reading the runtime's environment variables: the number forms, switches
// and log levels that the platform core and the DSP client read, with one
// wording for every warning about them. A warning is a record of the log
// module whose setting it is (`module`, the platform core's "QVX" unless the
// reader names another), so that silencing one module hides no other's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace env {

// One optional sign and at least one digit, with nothing but white space
// before or after: "5MB" or "2x" is no number. Empty when there is no
// number or it does not fit a signed 32-bit value.
QVX_EXPORT std::optional<int32_t> ParseInt(const char* text);
// The same rule for an unsigned 64-bit value; a number with a minus sign is
// none (it would wrap around to a huge one).
QVX_EXPORT std::optional<uint64_t> ParseUnsigned(const char* text);
// Whether the text is a whole number with a minus sign.
QVX_EXPORT bool IsNegativeNumber(const char* text);

inline constexpr const char* kPlatformModule = "QVX";

QVX_EXPORT bool IsSet(const char* name);
// Value of a set variable, or empty.
QVX_EXPORT std::optional<std::string> Text(const char* name);
// On only for exactly "true".
QVX_EXPORT bool IsTrue(const char* name);
// Off only for exactly "false".
QVX_EXPORT bool IsFalse(const char* name);

// A variable of the integer form: empty when unset. A value that cannot be
// read counts as unset, with a warning that names the variable; so does a
// negative value of an unsigned variable, with a warning of its own.
QVX_EXPORT std::optional<int32_t> Int(const char* name, const char* module = kPlatformModule);
QVX_EXPORT std::optional<uint64_t> Unsigned(const char* name, const char* module = kPlatformModule);

// The warning of Int and Unsigned about a value that cannot be read, for a
// variable that has to be read before a warning can be written.
QVX_EXPORT void WarnUnreadable(const char* name, const char* value,
                               const char* module = kPlatformModule);

// Int(name), or def when it is unset or unreadable.
QVX_EXPORT int32_t IntOr(const char* name, int32_t def, const char* module = kPlatformModule);
// IntOr for a count (threads, dispatches ahead): a negative value is no
// count either, and gets the warning of a negative unsigned value and def.
QVX_EXPORT int32_t NonNegativeIntOr(const char* name, int32_t def, const char* module = kPlatformModule);
// NonNegativeIntOr for a count whose 0 would leave its work no thread or
// place: 0 gets a warning and def too.
QVX_EXPORT int32_t PositiveIntOr(const char* name, int32_t def, const char* module = kPlatformModule);

// The default level of a log module, 3 (warn).
inline constexpr int32_t kDefaultLogLevel = 3;

// Whether a level is one the log library takes: 0 (trace) to 6 (never).
QVX_EXPORT bool IsLogLevel(int32_t level);
// The warning about a level variable whose value is a number outside 0-6;
// kept says what is used instead.
QVX_EXPORT void WarnRefusedLevel(const char* name, const std::string& kept,
                                 const char* module = kPlatformModule);
// The level that log module `module` takes from variable `name`: def when
// it is unset, and, with a warning, when its value cannot be read or is
// outside 0-6 (the log library would refuse it without a word). The warning
// is a record of `reader`, the library that reads the setting.
QVX_EXPORT int32_t ModuleLogLevel(const char* name, const char* module,
                                  int32_t def = kDefaultLogLevel,
                                  const char* reader = kPlatformModule);
// Gives log module `module` the level of variable `name` (default 3), says
// on standard output the level in effect ("[VP]: log level = 3") and then
// warns, as ModuleLogLevel does, with a record of that module.
QVX_EXPORT int32_t SetModuleLogLevel(const char* name, const char* module);

}  // namespace env
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
