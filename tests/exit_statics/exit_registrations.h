// What a compiled unit registers to run at the process's exit, or at a
// thread's end: each call of __cxa_atexit (an object of static storage
// with a destructor) and of __cxa_thread_atexit (a thread-local one), with
// the object and the destructor it names, read from the object file's
// machine code and relocations (objdump's disassembly, the unit's symbol
// table). A call whose arguments cannot be told is said so, never passed
// over.
#pragma once

#include <string>
#include <vector>

namespace kx_exit {

enum class Storage { kStatic, kThread };

struct Registration {
    Storage storage = Storage::kStatic;
    // Demangled; an offset into a symbol follows it as "+N".
    std::string object;
    std::string destructor;
    // The function that makes the call.
    std::string function;
    // Why the object or the destructor could not be told; empty when both
    // were.
    std::string unreadable;
};

struct Unit {
    std::string path;
    // Empty once read whole.
    std::string error;
    // The names of the compile units its debug information holds.
    std::vector<std::string> compile_units;
    std::vector<Registration> registrations;
};

// Reads one object file.
Unit ReadUnit(const std::string& objdump, const std::string& readelf, const std::string& path);

// The names of the compile units a linked library's debug information
// holds: the units it was linked from. Empty with an error where it has
// none.
std::vector<std::string> LinkedUnits(const std::string& readelf, const std::string& library, std::string* error);

// Whether text matches pattern, where '*' stands for any run of characters.
bool Matches(const std::string& pattern, const std::string& text);

}  // namespace kx_exit
