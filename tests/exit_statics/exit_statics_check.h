// The judgement of the libraries' exit registrations against the table of
// those kept on purpose (kept_at_exit.def), and of the units read against
// those each library was linked from.
#pragma once

#include <string>
#include <vector>

#include "exit_registrations.h"

namespace kx_exit {

struct KeptRow {
    Kind kind;
    const char* library;
    const char* object;
    const char* destructor;
    const char* why;
    // A row of what a sanitizer's instrumentation adds: it names nothing in
    // a tree without that sanitizer, which is no failure.
    bool instrumentation = false;
};

// The rows of kept_at_exit.def.
const std::vector<KeptRow>& KeptRows();

struct Library {
    std::string name;
    // The linked library; empty where the units alone are judged.
    std::string file;
    std::vector<Unit> units;
    // The names of the units its debug information says it was linked from.
    std::vector<std::string> linked;
    std::string linked_error;
    // Whether the library was found to hold no debug information at all.
    bool no_debug_information = false;
};

struct Judgement {
    // Each a line that fails the check.
    std::vector<std::string> failures;
    // Each a line of what the check could not read here (code of another
    // machine, a library without debug information where the tree is built
    // without it): with no failure, the check is skipped, saying so.
    std::vector<std::string> skipped;
    // What was read, a line for each library, and each row's matches.
    std::vector<std::string> report;
};

// Where the tree is built without debug information (without_debug_information),
// a library that holds none is a skipped line; elsewhere it fails.
Judgement Judge(const std::vector<Library>& libraries, const std::vector<KeptRow>& rows,
                bool without_debug_information = false);

// Reads the list of libraries and their units ("library <name> <file>"
// then "unit <object>" lines), and each of them.
std::vector<Library> ReadLibraries(const std::string& list, const std::string& objdump, const std::string& readelf,
                                   std::string* error);

}  // namespace kx_exit
