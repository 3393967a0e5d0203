// The runtime as an application developer gets it: `cmake --install` of the
// build into a temporary prefix, then the installed programs, the CMake
// package and the pkg-config files used from there, with no
// LD_LIBRARY_PATH.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiled_paths.h"
#include "user_support.h"

namespace {

using kx_user_test::Install;
using kx_user_test::Quote;
using kx_user_test::Shell;
using kx_user_test::TempDir;

const std::string kLib = KX_TEST_LIBDIR;
const std::string kInclude = KX_TEST_INCLUDEDIR;

// Every file below a prefix, relative to it.
std::set<std::string> FilesBelow(const std::string& prefix) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix)) {
        if (!entry.is_directory()) files.insert(entry.path().lexically_relative(prefix).string());
    }
    return files;
}

// The product and the stand-ins install apart: no file is in both, the
// product's component has none of the stand-ins' headers (interfaces and
// test controls alike), and each has its own package files.
TEST(InstallTree, ComponentsKeepTheStandInsApartFromTheProduct) {
    TempDir dir;
    ASSERT_EQ(Install(dir.path() + "/runtime", "runtime"), "");
    ASSERT_EQ(Install(dir.path() + "/standins", "standins"), "");
    const std::set<std::string> product = FilesBelow(dir.path() + "/runtime");
    const std::set<std::string> standins = FilesBelow(dir.path() + "/standins");
    for (const std::string& file : product) EXPECT_EQ(standins.count(file), 0u) << file << " is in both components";

    for (const std::string& file : {kLib + "/libvnlog_wrapper.so.3", kLib + "/libkxqvx.so.3", kInclude + "/kx_qvx.h",
                                    kInclude + "/vnlog_wrapper/vnlog_wrapper.h",
                                    kLib + "/cmake/KxRuntime/KxRuntimeConfig.cmake",
                                    kLib + "/cmake/KxRuntime/KxRuntimeTargets.cmake", kLib + "/pkgconfig/kxqvx.pc",
                                    std::string("share/kx_runtime/examples/CMakeLists.txt")}) {
        EXPECT_EQ(product.count(file), 1u) << file;
    }
    for (const std::string& file : {kLib + "/libkxmem.so.1", kLib + "/libplog.so", kInclude + "/kx_mem.h",
                                    kInclude + "/kx_mem_stub.h", kLib + "/pkgconfig/kxmem.pc",
                                    kLib + "/cmake/KxRuntime/KxPlatformTargets.cmake"}) {
        EXPECT_EQ(standins.count(file), 1u) << file;
    }
    const std::filesystem::path platform = std::string(KX_TEST_SOURCE_DIR) + "/platform";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(platform)) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() != ".h" || path.parent_path().filename() != "include") continue;
        EXPECT_EQ(product.count(kInclude + "/" + path.filename().string()), 0u) << path;
    }
}

// Installed, then moved: everything below finds its libraries through run
// paths relative to itself.
class MovedPrefix : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string staged = dir_.path() + "/staged";
        ASSERT_EQ(Install(staged), "");
        prefix_ = dir_.path() + "/moved";
        std::filesystem::rename(staged, prefix_);
    }

    TempDir dir_;
    std::string prefix_;
};

#ifdef KX_TEST_HAVE_SERVICE
TEST_F(MovedPrefix, TheServiceProgramRuns) {
    auto result = Shell(Quote(prefix_ + "/bin/qvx_service") + " -V");
    EXPECT_EQ(result.status, 0) << result.output;
    // The version line is the program's last output, after the libraries'
    // announcements of their log levels.
    const std::string line = "QVX SERVICE version: 3.13.6\n";
    ASSERT_GE(result.output.size(), line.size()) << result.output;
    EXPECT_EQ(result.output.substr(result.output.size() - line.size()), line) << result.output;

    auto help = Shell(Quote(prefix_ + "/bin/qvx_service") + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find("Usage: qvx_service"), std::string::npos) << help.output;
}
#endif

// Configures and builds a CMake project against the moved prefix into
// <build>; empty on success, else the output.
std::string BuildAgainst(const std::string& prefix, const std::string& source, const std::string& build,
                         const std::string& options = "") {
    const std::string flags = kx_user_test::ExtraCompileFlags();
    auto configure = Shell(Quote(KX_TEST_CMAKE) + " -S " + Quote(source) + " -B " + Quote(build) + " -G " +
                         Quote(KX_TEST_GENERATOR) + " -DCMAKE_MAKE_PROGRAM=" + Quote(KX_TEST_MAKE) +
                         " -DCMAKE_CXX_COMPILER=" + Quote(KX_TEST_CXX) + " -DCMAKE_BUILD_TYPE=Debug" +
                         " -DCMAKE_PREFIX_PATH=" + Quote(prefix) + " -DCMAKE_CXX_FLAGS=" + Quote(flags) +
                         " -DCMAKE_EXE_LINKER_FLAGS=" + Quote(flags) + " " + options);
    if (configure.status != 0) return configure.output;
    auto make = Shell(Quote(KX_TEST_CMAKE) + " --build " + Quote(build));
    return make.status == 0 ? std::string() : make.output;
}

// The installed example builds against the package as its own project and
// runs: it logs and runs a task. The project asks for C++17; the exported
// targets raise what their headers need.
TEST_F(MovedPrefix, TheInstalledExampleBuildsWithFindPackageAndRuns) {
    const std::string build = dir_.path() + "/example";
    ASSERT_EQ(BuildAgainst(prefix_, prefix_ + "/share/kx_runtime/examples", build, "-DCMAKE_CXX_STANDARD=17"), "");

    auto demo = Shell(Quote(build + "/kx_demo"));
    EXPECT_EQ(demo.status, 0) << demo.output;
    EXPECT_NE(demo.output.find("kx_demo started: log library ready"), std::string::npos) << demo.output;
    EXPECT_NE(demo.output.find("kx_demo: CPU task result 0 (Runs successfully), sum of 1..10 = 55"), std::string::npos)
        << demo.output;
}

// The product installed without the stand-ins, as on a device whose driver
// libraries are the system's: the package finds them by name (here the
// stand-ins play the system's, in a prefix of their own).
TEST(InstallTree, TheProductAloneTakesTheDriversFromTheSystem) {
    TempDir dir;
    const std::string product = dir.path() + "/product";
    const std::string drivers = dir.path() + "/drivers";
    ASSERT_EQ(Install(product, "runtime"), "");
    ASSERT_EQ(Install(drivers, "standins"), "");
    const std::string build = dir.path() + "/example";
    ASSERT_EQ(BuildAgainst(product + ";" + drivers, product + "/share/kx_runtime/examples", build), "");
    auto demo = Shell("LD_LIBRARY_PATH=" + Quote(drivers + "/" + kLib) + " " + Quote(build + "/kx_demo"));
    EXPECT_EQ(demo.status, 0) << demo.output;
    EXPECT_NE(demo.output.find("sum of 1..10 = 55"), std::string::npos) << demo.output;
}

#ifdef KX_TEST_HAVE_KXTL
// A C++17 application that includes headers written in C++20 and takes the
// exported kernels it calls directly.
TEST_F(MovedPrefix, ACxx17ApplicationGetsTheStandardTheHeadersNeed) {
    const std::string build = dir_.path() + "/cxx17";
    ASSERT_EQ(BuildAgainst(prefix_, std::string(KX_TEST_SOURCE_DIR) + "/tests/install/cxx17_consumer", build), "");
    auto run = Shell(Quote(build + "/consumer"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("3.13.6 3c00\n"), std::string::npos) << run.output;
    // The korvane and quantization kernels and the half-precision comparisons,
    // through their installed headers.
    EXPECT_NE(run.output.find("84 exported kernels\n"), std::string::npos) << run.output;
}
#endif

// A small program that names each installed library through pkg-config
// compiles, links and runs from the moved prefix.
TEST_F(MovedPrefix, PkgConfigFilesBuildAProgram) {
    const std::string pcdir = prefix_ + "/" + kLib + "/pkgconfig";
    const std::string env = "PKG_CONFIG_PATH=" + Quote(pcdir) + " ";
    auto kxqvx = Shell(env + Quote(KX_TEST_PKG_CONFIG) + " --cflags --libs kxqvx");
    ASSERT_EQ(kxqvx.status, 0) << kxqvx.output;
    // The directories named are the moved prefix's.
    std::set<std::string> named;
    std::istringstream words(kxqvx.output);
    for (std::string word; words >> word;) {
        if (word.rfind("-I", 0) == 0 || word.rfind("-L", 0) == 0) {
            named.insert(word.substr(0, 2) + std::filesystem::weakly_canonical(word.substr(2)).string());
        }
    }
    EXPECT_EQ(named.count("-I" + prefix_ + "/" + kInclude), 1u) << kxqvx.output;
    EXPECT_EQ(named.count("-L" + prefix_ + "/" + kLib), 1u) << kxqvx.output;

    for (const auto& entry : std::filesystem::directory_iterator(pcdir)) {
        const std::string name = entry.path().stem();
        auto check = Shell(env + Quote(KX_TEST_PKG_CONFIG) + " --exists --print-errors " + Quote(name));
        EXPECT_EQ(check.status, 0) << name << ": " << check.output;
    }

    const std::string source = dir_.path() + "/version.cpp";
    std::ofstream(source) << "#include <cstdio>\n#include \"kx_qvx.h\"\n"
                             "int main() { std::printf(\"%s\\n\", kxQVXGetVersion()); return 0; }\n";
    const std::string program = dir_.path() + "/version";
    auto compile = Shell(Quote(KX_TEST_CXX) + " -std=c++20 " + kx_user_test::ExtraCompileFlags() + " " + Quote(source) +
                       " -o " + Quote(program) + " $(" + env + Quote(KX_TEST_PKG_CONFIG) + " --cflags --libs kxqvx)");
    ASSERT_EQ(compile.status, 0) << compile.output;
    auto run = Shell(Quote(program));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("3.13.6\n"), std::string::npos) << run.output;
}

// The README's two ways of building against the install name the same
// libraries, and its pkg-config line builds the installed example, which
// logs and runs a task, and the program runs from the moved prefix.
TEST_F(MovedPrefix, TheReadmesPkgConfigLineBuildsAProgramThatLogsAndMakesATask) {
    const std::string readme = kx_user_test::ReadFile(std::string(KX_TEST_SOURCE_DIR) + "/README.md");
    std::smatch cmake_line;
    ASSERT_TRUE(std::regex_search(readme, cmake_line, std::regex(R"(\n    target_link_libraries\(app PRIVATE ([^)]*)\)\n)")))
        << "README.md has no CMake line";
    std::smatch pkg_config_line;
    ASSERT_TRUE(std::regex_search(readme, pkg_config_line,
                                  std::regex(R"(\n    g\+\+ ([^\n]*) app\.cpp \$\(pkg-config --cflags --libs ([^)]*)\)\n)")))
        << "README.md has no pkg-config line";
    std::set<std::string> targets;
    std::istringstream target_words(cmake_line[1].str());
    for (std::string word; target_words >> word;) {
        const size_t scope = word.find("::");
        targets.insert(scope == std::string::npos ? word : word.substr(scope + 2));
    }
    std::set<std::string> packages;
    std::istringstream package_words(pkg_config_line[2].str());
    for (std::string word; package_words >> word;) packages.insert(word);
    EXPECT_EQ(packages, targets) << pkg_config_line[0] << " against " << cmake_line[0];

    const std::string env = "PKG_CONFIG_PATH=" + Quote(prefix_ + "/" + kLib + "/pkgconfig") + " ";
    const std::string program = dir_.path() + "/app";
    auto compile = Shell(Quote(KX_TEST_CXX) + " " + pkg_config_line[1].str() + " " + kx_user_test::ExtraCompileFlags() +
                         " -DKX_DEMO_WITH_QVX " + Quote(prefix_ + "/share/kx_runtime/examples/kx_demo.cpp") + " -o " +
                         Quote(program) + " $(" + env + Quote(KX_TEST_PKG_CONFIG) + " --cflags --libs " +
                         pkg_config_line[2].str() + ")");
    ASSERT_EQ(compile.status, 0) << compile.output;
    auto run = Shell(Quote(program));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("kx_demo started: log library ready"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("kx_demo: CPU task result 0 (Runs successfully), sum of 1..10 = 55"), std::string::npos)
        << run.output;
}

}  // namespace
