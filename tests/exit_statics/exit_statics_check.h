// The judgement of the libraries' exit registrations against the table of
// those kept on purpose (kept_at_exit.def), and of the units read against
// those each library was linked from.
#pragma once

#include <string>
#include <vector>

#include "exit_registrations.h"

namespace kx_exit {

struct KeptRow {
    Storage storage;
    const char* library;
    const char* object;
    const char* destructor;
    const char* why;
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
};

struct Judgement {
    // Each a line that fails the check.
    std::vector<std::string> failures;
    // What was read, a line for each library, and each row's matches.
    std::vector<std::string> report;
};

Judgement Judge(const std::vector<Library>& libraries, const std::vector<KeptRow>& rows);

// Reads the list of libraries and their units ("library <name> <file>"
// then "unit <object>" lines), and each of them.
std::vector<Library> ReadLibraries(const std::string& list, const std::string& objdump, const std::string& readelf,
                                   std::string* error);

}  // namespace kx_exit
