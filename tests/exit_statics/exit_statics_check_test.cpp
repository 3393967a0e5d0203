// The check of the libraries' exit registrations on units of its own
// (fixture/): what it reads of a unit, each way of registering among it,
// that it fails on each registration no row keeps, that a row keeps what it
// names and a row naming nothing fails, that a row is judged in each library
// of the tree it names (a tree without the task interface among them), and
// that the program fails on the unit, on a library linked from a unit it did
// not read and on a unit that refers to a registration function without a
// call it read, and is skipped, saying why, where the tools, the machine or
// the debug information are not what it reads.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiled_paths.h"
#include "exit_statics_check.h"

namespace {

using kx_exit::Kind;
using kx_exit::KeptRow;
using kx_exit::Library;
using kx_exit::Registration;

constexpr const char* kName = "kx_exit_fixture::(anonymous namespace)::kName";
constexpr const char* kSizes = "kx_exit_fixture::(anonymous namespace)::sizes";
constexpr const char* kLabels = "kx_exit_fixture::(anonymous namespace)::labels";
constexpr const char* kOwn = "kx_exit_fixture::ThreadsOwn()::own";
constexpr const char* kStringDestructor = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::~basic_string()";
constexpr const char* kVectorDestructor = "std::vector<int, std::allocator<int> >::~vector()";
constexpr const char* kOnExitArgument = "kx_exit_fixture::(anonymous namespace)::on_exit_owned";

// Each way of registering, as the fixture's unit has it: the kind, the
// object (or on_exit's argument), the destructor or function (a prefix,
// where a cleanup function's name follows), and the line that fails.
struct Expected {
    Kind kind;
    const char* object;
    const char* destructor;
    const char* failure;
};

const Expected kExpected[] = {
    {Kind::kStatic, kName, kStringDestructor, "the exit destroys kx_exit_fixture::(anonymous namespace)::kName ("},
    {Kind::kStatic, kSizes, kVectorDestructor, "the exit destroys kx_exit_fixture::(anonymous namespace)::sizes ("},
    {Kind::kStatic, kLabels, "__tcf_", "the exit destroys kx_exit_fixture::(anonymous namespace)::labels (__tcf_"},
    {Kind::kThread, kOwn, kVectorDestructor, "the thread's end destroys kx_exit_fixture::ThreadsOwn()::own ("},
    {Kind::kAtExit, "(none)", "kx_exit_fixture::(anonymous namespace)::FreeAtExit()",
     "the exit runs kx_exit_fixture::(anonymous namespace)::FreeAtExit() (atexit)"},
    {Kind::kOnExit, kOnExitArgument, "kx_exit_fixture::(anonymous namespace)::FreeOnExit(int, void*)",
     "the exit runs kx_exit_fixture::(anonymous namespace)::FreeOnExit(int, void*) (on_exit, with "
     "kx_exit_fixture::(anonymous namespace)::on_exit_owned)"},
    {Kind::kAtQuickExit, "(none)", "kx_exit_fixture::(anonymous namespace)::FreeAtQuickExit()",
     "quick_exit runs kx_exit_fixture::(anonymous namespace)::FreeAtQuickExit() (at_quick_exit)"},
    {Kind::kFini, "(none)", "kx_exit_fixture::(anonymous namespace)::FreeAtFini()",
     "the exit runs kx_exit_fixture::(anonymous namespace)::FreeAtFini() (fini_array)"},
};

kx_exit::Unit Fixture() { return kx_exit::ReadUnit(OBJDUMP, READELF, FIXTURE_UNIT); }

bool Has(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

bool Instrumentation(const Registration& registration) {
    const std::vector<KeptRow>& rows = kx_exit::KeptRows();
    return std::any_of(rows.begin(), rows.end(), [&](const KeptRow& row) {
        return row.instrumentation && row.kind == registration.kind && kx_exit::Matches(row.destructor, registration.destructor);
    });
}

bool IsExpected(const Expected& e, const Registration& r) {
    return e.kind == r.kind && r.object == e.object && r.destructor.rfind(e.destructor, 0) == 0;
}

TEST(ExitStaticsCheck, ReadsEachWayOfRegisteringWithItsObjectAndFunction) {
    const kx_exit::Unit unit = Fixture();
    ASSERT_EQ(unit.error, "");
    EXPECT_EQ(unit.compile_units.size(), 1u);
    for (const Registration& registration : unit.registrations) {
        if (Instrumentation(registration)) continue;
        EXPECT_EQ(registration.unreadable, "") << registration.function;
        const bool known = std::any_of(std::begin(kExpected), std::end(kExpected),
                                       [&](const Expected& e) { return IsExpected(e, registration); });
        EXPECT_TRUE(known) << "the unit registers " << registration.object << " (" << registration.destructor << ") in "
                           << registration.function << " as " << kx_exit::KindName(registration.kind);
    }
    for (const Expected& e : kExpected) {
        const bool found = std::any_of(unit.registrations.begin(), unit.registrations.end(),
                                       [&](const Registration& r) { return IsExpected(e, r); });
        EXPECT_TRUE(found) << kx_exit::KindName(e.kind) << " " << e.object << " (" << e.destructor << ") was not found";
    }
    // What the unit keeps in kx_static::ProcessStatic, and its constant,
    // have the exit destroy nothing.
    for (const Registration& registration : unit.registrations) {
        EXPECT_EQ(registration.object.find("KeptName"), std::string::npos);
        EXPECT_EQ(registration.object.find("kConstantName"), std::string::npos);
    }
}

TEST(ExitStaticsCheck, FailsOnEachRegistrationNoRowKeeps) {
    const kx_exit::Judgement judgement = kx_exit::Judge({Library{"kx_fixture", "", {Fixture()}, {}, ""}}, kx_exit::KeptRows());
    // Beside them the table's rows of every library, which name nothing
    // of the unit's.
    const auto kept_nowhere = std::count_if(judgement.failures.begin(), judgement.failures.end(), [](const std::string& line) {
        return line.find("give it a row of") != std::string::npos;
    });
    EXPECT_EQ(kept_nowhere, static_cast<long>(std::size(kExpected)));
    for (const Expected& e : kExpected) EXPECT_TRUE(Has(judgement.failures, e.failure)) << e.failure;
}

TEST(ExitStaticsCheck, KeepsWhatARowNamesAndFailsOnARowThatNamesNothing) {
    const std::vector<KeptRow> rows = {
        {Kind::kStatic, "kx_fixture", "kx_exit_fixture::*", "*", "the fixture's"},
        {Kind::kThread, "kx_*", kOwn, "*::~vector()", "the fixture's"},
        {Kind::kAtExit, "kx_fixture", "(none)", "kx_exit_fixture::*::FreeAtExit()", "the fixture's"},
        {Kind::kOnExit, "kx_fixture", kOnExitArgument, "kx_exit_fixture::*::FreeOnExit(int, void*)", "the fixture's"},
        {Kind::kAtQuickExit, "kx_fixture", "(none)", "kx_exit_fixture::*::FreeAtQuickExit()", "the fixture's"},
        {Kind::kFini, "kx_fixture", "(none)", "kx_exit_fixture::*::FreeAtFini()", "the fixture's"},
        {Kind::kFini, "*", "*", "_sub_D_00099_*", "a sanitizer's", true},
        // Of another library: not judged where the tree has none.
        {Kind::kStatic, "kx_other", "*", "*", "another library's"},
    };
    const kx_exit::Unit unit = Fixture();
    EXPECT_EQ(kx_exit::Judge({Library{"kx_fixture", "", {unit}, {}, ""}}, rows).failures, std::vector<std::string>{});
    std::vector<KeptRow> stale = rows;
    stale.push_back({Kind::kOnExit, "kx_fixture", "*", "*::Gone(int, void*)", "gone"});
    const kx_exit::Judgement judgement = kx_exit::Judge({Library{"kx_fixture", "", {unit}, {}, ""}}, stale);
    ASSERT_EQ(judgement.failures.size(), 1u);
    EXPECT_TRUE(Has(judgement.failures, "names nothing the libraries register"));
}

// A row is judged in each library of the tree it names, and each must hold
// its object: the tree of one component builds a few libraries, and the
// whole tree's check then answers for it. Here the fixture's unit stands for
// the libraries that hold a thread-local, as the task interface and the DSP
// client hold the fork's, and kx_log for a library of none, as a tree of the
// log library builds alone.
TEST(ExitStaticsCheck, ARowIsJudgedInEachLibraryOfTheTreeItNames) {
    constexpr const char* kHolders = "kx_task kx_dsp";
    struct Case {
        const char* thread_row;  // the libraries the thread-local's row names
        std::vector<std::string> tree;
        std::string failure;  // the one failing line's text, or "" where the tree passes
    };
    const Case cases[] = {
        {kHolders, {"kx_log"}, ""},
        {kHolders, {"kx_log", "kx_task"}, ""},
        {kHolders, {"kx_task", "kx_dsp"}, ""},
        // A row for any library of an object some hold: the whole tree fails,
        // not only the log's tree alone.
        {"*", {"kx_log", "kx_task"}, "thread-local row * " + std::string(kOwn) +
                                         " (*::~vector()) names nothing kx_log registers: name only the libraries "
                                         "that hold it"},
        {"*", {"kx_log"}, "names nothing the libraries register: take it out"},
        {"kx_task kx_log", {"kx_task", "kx_log"}, "names nothing kx_log registers"},
        // A library that holds it, and that the row does not name.
        {"kx_dsp", {"kx_task"}, "the row that keeps it names other libraries (kx_dsp): name kx_task in it"},
    };
    const kx_exit::Unit unit = Fixture();
    ASSERT_EQ(unit.error, "");
    for (const Case& c : cases) {
        const std::vector<KeptRow> rows = {
            {Kind::kStatic, kHolders, "kx_exit_fixture::*", "*", "the fixture's"},
            {Kind::kThread, c.thread_row, kOwn, "*::~vector()", "the fixture's"},
            {Kind::kAtExit, kHolders, "(none)", "kx_exit_fixture::*::FreeAtExit()", "the fixture's"},
            {Kind::kOnExit, kHolders, kOnExitArgument, "kx_exit_fixture::*::FreeOnExit(int, void*)", "the fixture's"},
            {Kind::kAtQuickExit, kHolders, "(none)", "kx_exit_fixture::*::FreeAtQuickExit()", "the fixture's"},
            {Kind::kFini, kHolders, "(none)", "kx_exit_fixture::*::FreeAtFini()", "the fixture's"},
            {Kind::kFini, "*", "*", "_sub_D_00099_*", "a sanitizer's", true},
        };
        std::vector<Library> tree;
        std::string names;
        for (const std::string& name : c.tree) {
            tree.push_back(Library{name, "", {}, {}, ""});
            if (name != "kx_log") tree.back().units.push_back(unit);
            names += " " + name;
        }
        const kx_exit::Judgement judgement = kx_exit::Judge(tree, rows);
        if (c.failure.empty()) {
            EXPECT_EQ(judgement.failures, std::vector<std::string>{}) << "row " << c.thread_row << ", tree" << names;
        } else {
            ASSERT_EQ(judgement.failures.size(), 1u) << "row " << c.thread_row << ", tree" << names;
            EXPECT_TRUE(Has(judgement.failures, c.failure))
                << "row " << c.thread_row << ", tree" << names << ": " << judgement.failures[0];
        }
    }
}

struct ProgramRun {
    int code = -1;
    std::string output;
};

std::string TempDir() {
    return (std::filesystem::path(::testing::TempDir()) / ("kx_exit_statics_" + std::to_string(::getpid()))).string();
}

ProgramRun RunCheck(const std::string& list_text, const std::string& objdump = OBJDUMP, const std::string& extra = "") {
    const std::filesystem::path dir = TempDir();
    std::filesystem::create_directories(dir);
    const std::string list = (dir / "libraries.txt").string();
    const std::string out = (dir / "output.txt").string();
    std::ofstream(list) << list_text;
    const std::string command = std::string("'") + CHECK + "' --objdump '" + objdump + "' --readelf '" + READELF +
                                "' --list '" + list + "' " + extra + " >'" + out + "' 2>&1";
    ProgramRun run;
    const int status = std::system(command.c_str());
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove(list);
    std::filesystem::remove(out);
    // The directory goes once it is empty: a caller's own file in it takes
    // it away with its file.
    std::error_code kept;
    std::filesystem::remove(dir, kept);
    return run;
}

// A unit stands for the library it is linked into.
std::string LibraryOf(const std::string& unit) { return "library kx_fixture " + unit + "\nunit " + unit + "\n"; }

constexpr int kSkipped = 77;

TEST(ExitStaticsCheck, TheProgramFailsOnTheUnitAndOnALinkedUnitItDidNotRead) {
    const ProgramRun whole = RunCheck(LibraryOf(FIXTURE_UNIT));
    EXPECT_EQ(whole.code, 1) << whole.output;
    for (const Expected& e : kExpected) EXPECT_NE(whole.output.find(e.failure), std::string::npos) << e.failure;
    EXPECT_NE(whole.output.find("1 units compiled, 1 read; unit_with_exit_destructors.cpp.o was linked from 1 units, 1 of them read"),
              std::string::npos)
        << whole.output;
    const ProgramRun unread = RunCheck(std::string("library kx_fixture ") + FIXTURE_UNIT + "\n");
    EXPECT_EQ(unread.code, 1) << unread.output;
    EXPECT_NE(unread.output.find("which is none of the units read"), std::string::npos) << unread.output;
}

TEST(ExitStaticsCheck, TheProgramFailsOnAUnitReferringToARegistrarWithoutACallItRead) {
    const ProgramRun run = RunCheck(LibraryOf(UNCALLED_UNIT));
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("it refers to atexit, but no call of it was read"), std::string::npos) << run.output;
}

// Where the check cannot read what it is given, it says why and is
// skipped, never passed; where it is given no debug information in a tree
// that should have it, it fails.
TEST(ExitStaticsCheck, TheProgramIsSkippedSayingWhyWhereItCannotRead) {
    std::vector<std::string> not_gnu_objdump = {READELF};
    if (std::string(LLVM_OBJDUMP) != "") not_gnu_objdump.push_back(LLVM_OBJDUMP);
    for (const std::string& objdump : not_gnu_objdump) {
        const ProgramRun run = RunCheck(LibraryOf(FIXTURE_UNIT), objdump);
        EXPECT_EQ(run.code, kSkipped) << objdump << ": " << run.output;
        EXPECT_NE(run.output.find("skipped: " + objdump + " is not GNU objdump"), std::string::npos) << run.output;
    }

    // The fixture's unit as another machine's code.
    const std::filesystem::path dir = TempDir();
    std::filesystem::create_directories(dir);
    const std::string other = (dir / "other_machine.o").string();
    std::filesystem::copy_file(FIXTURE_UNIT, other, std::filesystem::copy_options::overwrite_existing);
    {
        std::fstream file(other, std::ios::in | std::ios::out | std::ios::binary);
        const char aarch64[2] = {static_cast<char>(183), 0};  // e_machine, little-endian
        file.seekp(18);
        file.write(aarch64, 2);
    }
    const ProgramRun machine = RunCheck(LibraryOf(other));
    std::filesystem::remove(other);
    std::filesystem::remove(dir);
    EXPECT_EQ(machine.code, kSkipped) << machine.output;
    EXPECT_NE(machine.output.find("its code is of ELF machine 183, and the check reads x86-64 code alone"), std::string::npos)
        << machine.output;

    // A tree built without debug information is skipped, saying why; a
    // library without it in a tree built with it fails.
    const ProgramRun release = RunCheck(LibraryOf(NO_DEBUG_UNIT), OBJDUMP, "--without-debug-information");
    EXPECT_EQ(release.code, kSkipped) << release.output;
    EXPECT_NE(release.output.find("as the tree is built without it"), std::string::npos) << release.output;
    const ProgramRun lost = RunCheck(LibraryOf(NO_DEBUG_UNIT));
    EXPECT_EQ(lost.code, 1) << lost.output;
    EXPECT_NE(lost.output.find("holds no debug information"), std::string::npos) << lost.output;
    // Without debug information, a registration no row keeps still fails.
    const ProgramRun failing = RunCheck(LibraryOf(FIXTURE_UNIT), OBJDUMP, "--without-debug-information");
    EXPECT_EQ(failing.code, 1) << failing.output;
}

}  // namespace
