// What a compiled unit registers to run at the process's exit, or at a
// thread's end: each call of __cxa_atexit (an object of static storage
// with a destructor) and of __cxa_thread_atexit (a thread-local one), with
// the object and the destructor it names; each call of atexit, on_exit and
// at_quick_exit, with the function (and on_exit's argument) it names; and
// each entry of the unit's .fini_array (a function of
// __attribute__((destructor))). Read from the object file's machine code
// and relocations (GNU objdump's disassembly of x86-64 code, the unit's
// symbol and relocation tables). A call whose arguments cannot be told is
// said so, never passed over, and so is a unit that refers to a
// registration function whose calls were not found.
#pragma once

#include <string>
#include <vector>

namespace kx_exit {

// The ways a unit has code run at the exit or at a thread's end.
enum class Kind {
    kStatic,       // __cxa_atexit: an object's destructor
    kThread,       // __cxa_thread_atexit(_impl): a thread-local object's
    kAtExit,       // atexit(function)
    kOnExit,       // on_exit(function, argument)
    kAtQuickExit,  // at_quick_exit(function): at quick_exit alone
    kFini,         // a .fini_array entry: at the exit, or at a dlclose
};

// A kind's words in the check's lines ("static", "atexit", ...).
const char* KindName(Kind kind);

struct Registration {
    Kind kind = Kind::kStatic;
    // Demangled; an offset into a symbol follows it as "+N". "(none)" for
    // a way that names no object.
    std::string object;
    // The destructor, or the function registered.
    std::string destructor;
    // The function that makes the call (the section, for a .fini_array
    // entry).
    std::string function;
    // Why the object or the destructor could not be told; empty when both
    // were.
    std::string unreadable;
};

struct Unit {
    std::string path;
    // Empty once read whole.
    std::string error;
    // Why the check cannot read it (code of a machine other than x86-64):
    // the check then says so and is skipped.
    std::string unsupported;
    // The names of the compile units its debug information holds.
    std::vector<std::string> compile_units;
    std::vector<Registration> registrations;
};

// Reads one object file.
Unit ReadUnit(const std::string& objdump, const std::string& readelf, const std::string& path);

// The names of the compile units a linked library's debug information
// holds: the units it was linked from. Empty with an error where it has
// none.
// none is set where the library holds no debug information at all.
std::vector<std::string> LinkedUnits(const std::string& readelf, const std::string& library, std::string* error,
                                     bool* none = nullptr);

// Why the tools are not those whose output the check reads (GNU objdump's
// disassembly, GNU readelf's dump of the debug information); empty when
// they are.
std::string ToolsNotRead(const std::string& objdump, const std::string& readelf);

// Whether text matches pattern, where '*' stands for any run of characters.
bool Matches(const std::string& pattern, const std::string& text);

}  // namespace kx_exit
