/*
 * Compares what compiled units register to run at the process's exit or a thread's end with the
 * table of rows that keep such registrations on purpose. ReadLibraries turns a text list into
 * Library values, reading the units on several threads, and Judge then works on those values
 * alone, starting no tool itself. Judge goes through the libraries first, matching each
 * registration to a row and each linked unit to one read, and through the rows afterwards, since a
 * row can be called stale only once every library has been seen. What fails, what could not be
 * read and what was counted go to three separate lists.
 */
#include "exit_statics_check.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace kx_exit {

// The table is included inside the initializer, so each macro call in it becomes one element. Rows
// for instrumentation take "*" as library and object and set the last field, which the other
// macros leave false.
const std::vector<KeptRow>& KeptRows() {
    static const std::vector<KeptRow> rows = {
#define KEPT_AT_EXIT(library, object, destructor, why) {Kind::kStatic, library, object, destructor, why},
#define KEPT_TO_THREAD_END(library, object, destructor, why) {Kind::kThread, library, object, destructor, why},
#define KEPT_EXIT_HANDLER(library, kind, argument, function, why) {Kind::kind, library, argument, function, why},
#define KEPT_FOR_INSTRUMENTATION(kind, function, why) {Kind::kind, "*", "*", function, why, true},
#include "kept_at_exit.def"
#undef KEPT_AT_EXIT
#undef KEPT_TO_THREAD_END
#undef KEPT_EXIT_HANDLER
#undef KEPT_FOR_INSTRUMENTATION
    };
    return rows;
}

namespace {

// Whether a row's libraries (names or patterns, separated by blanks) name
// this one.
bool NamesLibrary(const KeptRow& row, const std::string& library) {
    // Reading with >> splits at blanks, so "kx_task kx_dsp" is tried as two patterns and kx_dsp
    // matches the second. A row with a blank library field names no library.
    std::istringstream names(row.library);
    for (std::string name; names >> name;)
        if (Matches(name, library)) return true;
    return false;
}

// Whether a row names the registration, in whichever library.
bool RowNames(const KeptRow& row, const Registration& registration) {
    // The kind must be equal, while the object and destructor are patterns. A row for atexit
    // therefore needs an object pattern that matches "(none)".
    return row.kind == registration.kind && Matches(row.object, registration.object) &&
           Matches(row.destructor, registration.destructor);
}

// The file name alone.
std::string Base(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a registration has run, and when, in a failure's words.
std::string WhatRuns(const Registration& registration) {
    switch (registration.kind) {
        case Kind::kStatic: return "the exit destroys " + registration.object + " (" + registration.destructor + ")";
        case Kind::kThread:
            return "the thread's end destroys " + registration.object + " (" + registration.destructor + ")";
        case Kind::kOnExit:
            return "the exit runs " + registration.destructor + " (on_exit, with " + registration.object + ")";
        case Kind::kAtQuickExit: return "quick_exit runs " + registration.destructor + " (at_quick_exit)";
        // Reached by kAtExit and kFini, which have no object to show; the kind's own word tells
        // them apart.
        default:
            return "the exit runs " + registration.destructor + " (" + KindName(registration.kind) + ")";
    }
}

}  // namespace

Judgement Judge(const std::vector<Library>& libraries, const std::vector<KeptRow>& rows,
                bool without_debug_information) {
    Judgement judgement;
    // Matches of each row over all the libraries together; the map below splits the same count by
    // library.
    std::vector<size_t> matched(rows.size(), 0);
    // The libraries of the tree each row names, with what each registers of
    // it: every one must hold the row's object, so that the tree of any one
    // component, which builds some of them alone, finds it too.
    std::vector<std::map<std::string, size_t>> named(rows.size());
    for (const Library& library : libraries) {
        // The zero entry goes in before any unit is looked at, so a library that registers nothing
        // is still there to be found by the row pass. A count already made under the same name is
        // left as it is by emplace.
        for (size_t r = 0; r < rows.size(); ++r)
            if (NamesLibrary(rows[r], library.name)) named[r].emplace(library.name, 0);
        size_t read = 0;
        size_t unsupported = 0;
        size_t registrations = 0;
        size_t kept = 0;
        // A multiset, as two units may carry the same compile unit name, and each has to answer
        // for one linked unit of that name.
        std::multiset<std::string> read_units;
        for (const Unit& unit : library.units) {
            // Tested before the error, so a unit with both texts set is a skipped line and not a
            // failure.
            if (!unit.unsupported.empty()) {
                judgement.skipped.push_back(library.name + ": " + unit.path + " was not read: " + unit.unsupported);
                ++unsupported;
                continue;
            }
            if (!unit.error.empty()) {
                judgement.failures.push_back(library.name + ": " + unit.path + " was not read: " + unit.error);
                continue;
            }
            ++read;
            read_units.insert(unit.compile_units.begin(), unit.compile_units.end());
            for (const Registration& registration : unit.registrations) {
                ++registrations;
                const std::string where = library.name + ": " + Base(unit.path) + ", in " + registration.function;
                // No row is tried here, since a pattern such as "*" would keep a registration
                // nobody could identify. It still counts among the registrations, but not among
                // those kept.
                if (!registration.unreadable.empty()) {
                    judgement.failures.push_back(where + ": a " + KindName(registration.kind) +
                                                 " registration whose arguments cannot be told (" +
                                                 registration.unreadable + "destructor " +
                                                 (registration.destructor.empty() ? "?" : registration.destructor) +
                                                 ", object " + (registration.object.empty() ? "?" : registration.object) +
                                                 ")");
                    continue;
                }
                bool found = false;
                const KeptRow* of_others = nullptr;
                // The first row that names both the registration and this library takes the match,
                // so a later row that overlaps it gets no count from this registration. A row that
                // fits in all but the library is remembered only to word the failure better.
                for (size_t r = 0; r < rows.size(); ++r) {
                    if (!RowNames(rows[r], registration)) continue;
                    if (!NamesLibrary(rows[r], library.name)) {
                        if (of_others == nullptr) of_others = &rows[r];
                        continue;
                    }
                    ++matched[r];
                    ++named[r][library.name];
                    found = true;
                    break;
                }
                if (found) {
                    ++kept;
                } else if (of_others != nullptr) {
                    judgement.failures.push_back(where + ": " + WhatRuns(registration) +
                                                 ": the row that keeps it names other libraries (" +
                                                 of_others->library + "): name " + library.name + " in it");
                } else {
                    judgement.failures.push_back(where + ": " + WhatRuns(registration) +
                                                 ": keep it in kx_static::ProcessStatic, make it a constant, or give "
                                                 "it a row of tests/exit_statics/kept_at_exit.def that says why");
                }
            }
        }
        std::string line = library.name + ": " + std::to_string(library.units.size()) + " units compiled, " +
                           std::to_string(read) + " read";
        if (!library.file.empty() && unsupported > 0) {
            // The units not read name none of the units it was linked from.
            line += "; " + std::to_string(unsupported) + " of another machine";
        } else if (!library.file.empty()) {
            if (!library.linked_error.empty()) {
                // Both conditions are needed: in a tree built without debug information, any other
                // error in reading the linked library still fails.
                if (without_debug_information && library.no_debug_information) {
                    judgement.skipped.push_back(library.name + ": " + library.linked_error +
                                                ", as the tree is built without it: the units it was linked from "
                                                "cannot be told from those read");
                } else {
                    judgement.failures.push_back(library.name + ": " + library.linked_error);
                }
            } else {
                size_t unread = 0;
                for (const std::string& name : library.linked) {
                    // Erasing through the iterator takes out one copy only. With "a.cpp" linked
                    // twice and read once, the first finds its copy and the second is reported as
                    // unread.
                    const auto found = read_units.find(name);
                    if (found != read_units.end()) {
                        read_units.erase(found);
                        continue;
                    }
                    ++unread;
                    judgement.failures.push_back(library.name + ": " + Base(library.file) + " was linked from " + name +
                                                 ", which is none of the units read");
                }
                line += "; " + Base(library.file) + " was linked from " + std::to_string(library.linked.size()) +
                        " units, " + std::to_string(library.linked.size() - unread) + " of them read";
            }
        }
        line += "; " + std::to_string(registrations) + " registrations, " + std::to_string(kept) + " of them in the table";
        judgement.report.push_back(line);
    }
    // Where not every unit could be told read, a row may name what one of
    // the others registers.
    const bool every_unit_read = judgement.skipped.empty();
    size_t untold = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::string row = std::string(KindName(rows[r].kind)) + " row " + rows[r].library + " " +
                                rows[r].object + " (" + rows[r].destructor + ")";
        // These rows leave before the tests below, as their "*" names every library and would
        // otherwise have to match in each one.
        if (rows[r].instrumentation) {
            if (matched[r] > 0) judgement.report.push_back(row + ": " + std::to_string(matched[r]) + " registrations");
            continue;
        }
        // None of the row's libraries is in this tree, so nothing can be said of it.
        if (named[r].empty()) continue;
        // A row that matched nowhere gives one failure for the whole row, instead of one for each
        // library it names.
        if (matched[r] == 0) {
            if (every_unit_read) judgement.failures.push_back(row + " names nothing the libraries register: take it out");
            else ++untold;
            continue;
        }
        judgement.report.push_back(row + ": " + std::to_string(matched[r]) + " registrations");
        // The row matched somewhere, so only the libraries left at zero are at fault. A "*" row
        // with kx_task at 1 and kx_log at 0 fails for kx_log alone.
        for (const auto& [library, registrations] : named[r]) {
            if (registrations > 0) continue;
            if (every_unit_read)
                judgement.failures.push_back(row + " names nothing " + library +
                                             " registers: name only the libraries that hold it");
            else ++untold;
        }
    }
    if (untold > 0)
        judgement.skipped.push_back(std::to_string(untold) +
                                    " rows name nothing read, which may name what the units not told register");
    return judgement;
}

// Parses the whole list first, then reads the units, then the linked libraries. An unreadable list
// or an unknown line sets *error and gives no libraries, so error must not be null; trouble with a
// single library or unit is left in its own fields for Judge to report.
std::vector<Library> ReadLibraries(const std::string& list, const std::string& objdump, const std::string& readelf,
                                   std::string* error) {
    std::vector<Library> libraries;
    std::ifstream in(list);
    if (!in) {
        *error = "cannot read " + list;
        return libraries;
    }
    // Each unit is held with its library's index, not a pointer, because the vector of libraries
    // still grows while the list is parsed.
    std::vector<std::pair<size_t, std::string>> units;
    // A unit two of a library's targets list is read once.
    std::set<std::pair<size_t, std::string>> listed;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        std::string rest;
        // The rest of the line is taken whole, so an object's path may contain blanks.
        std::getline(words, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        // A unit line before the first library line has nothing to belong to and ends in the error
        // branch; a blank line leaves kind empty and is passed over.
        if (kind == "library") {
            Library library;
            // Only the first blank separates name from file. Without one, the name is the whole
            // rest and file stays empty, so Judge makes no comparison with linked units.
            const size_t space = rest.find(' ');
            library.name = rest.substr(0, space);
            if (space != std::string::npos) library.file = rest.substr(space + 1);
            libraries.push_back(std::move(library));
        } else if (kind == "unit" && !libraries.empty()) {
            // A library's target that compiles nothing of its own names none.
            if (!rest.empty() && listed.insert({libraries.size() - 1, rest}).second)
                units.emplace_back(libraries.size() - 1, rest);
        } else if (!kind.empty()) {
            *error = list + ": a line neither a library nor one of its units: " + line;
            return {};
        }
    }
    // Sized before the threads start and not resized while they run: each thread writes only the
    // elements whose index it took, so no lock is needed.
    std::vector<Unit> read(units.size());
    std::atomic<size_t> next{0};
    auto reader = [&] {
        // The atomic increment gives each index to one thread. With two units, the threads that
        // draw 2 or more stop at once.
        for (size_t i = next++; i < units.size(); i = next++) read[i] = ReadUnit(objdump, readelf, units[i].second);
    };
    // Objdump's disassembly of a unit takes most of the time: four at once.
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) readers.emplace_back(reader);
    // All must have finished before the results are moved out, and the lambda refers to this
    // function's locals.
    for (std::thread& t : readers) t.join();
    // Handed out in the order of the list, so the lines of the judgement do not depend on which
    // thread finished first.
    for (size_t i = 0; i < units.size(); ++i) libraries[units[i].first].units.push_back(std::move(read[i]));
    for (Library& library : libraries)
        if (!library.file.empty())
            library.linked =
                LinkedUnits(readelf, library.file, &library.linked_error, &library.no_debug_information);
    return libraries;
}

}  // namespace kx_exit
