// The check of the libraries' exit registrations on a unit of its own
// (fixture/unit_with_exit_destructors.cpp): what it reads of the unit, that
// it fails on each object no row keeps, that a row keeps what it names and
// a row naming nothing fails, and that the program fails on the unit and
// on a library linked from a unit it did not read.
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

using kx_exit::KeptRow;
using kx_exit::Library;
using kx_exit::Registration;
using kx_exit::Storage;

constexpr const char* kName = "kx_exit_fixture::(anonymous namespace)::kName";
constexpr const char* kSizes = "kx_exit_fixture::(anonymous namespace)::sizes";
constexpr const char* kOwn = "kx_exit_fixture::ThreadsOwn()::own";
constexpr const char* kStringDestructor = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::~basic_string()";
constexpr const char* kVectorDestructor = "std::vector<int, std::allocator<int> >::~vector()";

kx_exit::Unit Fixture() { return kx_exit::ReadUnit(OBJDUMP, READELF, FIXTURE_UNIT); }

bool Has(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(ExitStaticsCheck, ReadsEachRegistrationOfAUnitWithItsObjectAndDestructor) {
    const kx_exit::Unit unit = Fixture();
    ASSERT_EQ(unit.error, "");
    EXPECT_EQ(unit.compile_units.size(), 1u);
    struct Expected {
        Storage storage;
        const char* object;
        const char* destructor;
    };
    const Expected expected[] = {
        {Storage::kStatic, kName, kStringDestructor},
        {Storage::kStatic, kSizes, kVectorDestructor},
        {Storage::kThread, kOwn, kVectorDestructor},
    };
    for (const Registration& registration : unit.registrations) {
        EXPECT_EQ(registration.unreadable, "") << registration.function;
        const bool known = std::any_of(std::begin(expected), std::end(expected), [&](const Expected& e) {
            return e.storage == registration.storage && registration.object == e.object &&
                   registration.destructor == e.destructor;
        });
        EXPECT_TRUE(known) << "the unit registers " << registration.object << " (" << registration.destructor << ") in "
                           << registration.function;
    }
    for (const Expected& e : expected) {
        const bool found = std::any_of(unit.registrations.begin(), unit.registrations.end(), [&](const Registration& r) {
            return r.storage == e.storage && r.object == e.object && r.destructor == e.destructor;
        });
        EXPECT_TRUE(found) << e.object << " was not found";
    }
    // What the unit keeps in kx_static::ProcessStatic, and its constant,
    // have the exit destroy nothing.
    for (const Registration& registration : unit.registrations) {
        EXPECT_EQ(registration.object.find("KeptName"), std::string::npos);
        EXPECT_EQ(registration.object.find("kConstantName"), std::string::npos);
    }
}

TEST(ExitStaticsCheck, FailsOnEachObjectNoRowKeeps) {
    const kx_exit::Judgement judgement = kx_exit::Judge({Library{"kx_fixture", "", {Fixture()}, {}, ""}}, kx_exit::KeptRows());
    // Beside them the table's rows of every library, which name nothing
    // of the unit's.
    const auto destroyed = std::count_if(judgement.failures.begin(), judgement.failures.end(), [](const std::string& line) {
        return line.find(" destroys ") != std::string::npos;
    });
    EXPECT_EQ(destroyed, 3);
    EXPECT_TRUE(Has(judgement.failures, std::string("the exit destroys ") + kName));
    EXPECT_TRUE(Has(judgement.failures, std::string("the exit destroys ") + kSizes));
    EXPECT_TRUE(Has(judgement.failures, std::string("the thread's end destroys ") + kOwn));
}

TEST(ExitStaticsCheck, KeepsWhatARowNamesAndFailsOnARowThatNamesNothing) {
    const std::vector<KeptRow> rows = {
        {Storage::kStatic, "kx_fixture", "kx_exit_fixture::*", "std::*", "the fixture's"},
        {Storage::kThread, "kx_*", kOwn, "*::~vector()", "the fixture's"},
        // Of another library: not judged where the tree has none.
        {Storage::kStatic, "kx_other", "*", "*", "another library's"},
    };
    EXPECT_EQ(kx_exit::Judge({Library{"kx_fixture", "", {Fixture()}, {}, ""}}, rows).failures,
              std::vector<std::string>{});
    const std::vector<KeptRow> stale = {rows[0], rows[1], {Storage::kThread, "kx_fixture", "*", "*::~map()", "gone"}};
    const kx_exit::Judgement judgement = kx_exit::Judge({Library{"kx_fixture", "", {Fixture()}, {}, ""}}, stale);
    ASSERT_EQ(judgement.failures.size(), 1u);
    EXPECT_TRUE(Has(judgement.failures, "names nothing the libraries register"));
}

struct ProgramRun {
    int code = -1;
    std::string output;
};

ProgramRun RunCheck(const std::string& list_text) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      ("kx_exit_statics_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string list = (dir / "libraries.txt").string();
    const std::string out = (dir / "output.txt").string();
    std::ofstream(list) << list_text;
    const std::string command = std::string("'") + CHECK + "' --objdump '" + OBJDUMP + "' --readelf '" + READELF +
                                "' --list '" + list + "' >'" + out + "' 2>&1";
    ProgramRun run;
    const int status = std::system(command.c_str());
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    return run;
}

TEST(ExitStaticsCheck, TheProgramFailsOnTheUnitAndOnALinkedUnitItDidNotRead) {
    // The unit stands for the library it is linked into.
    const std::string library = std::string("library kx_fixture ") + FIXTURE_UNIT + "\n";
    const ProgramRun whole = RunCheck(library + "unit " + FIXTURE_UNIT + "\n");
    EXPECT_EQ(whole.code, 1) << whole.output;
    EXPECT_NE(whole.output.find(std::string("the exit destroys ") + kName), std::string::npos) << whole.output;
    EXPECT_NE(whole.output.find("1 units compiled, 1 read; unit_with_exit_destructors.cpp.o was linked from 1 units, 1 of them read"),
              std::string::npos)
        << whole.output;
    const ProgramRun unread = RunCheck(library);
    EXPECT_EQ(unread.code, 1) << unread.output;
    EXPECT_NE(unread.output.find("which is none of the units read"), std::string::npos) << unread.output;
}

}  // namespace
