// The tensor library's export table is the list of what is swept: every
// exported function of its namespaces that takes a tensor is the function
// of a record (its implementation or its config, which tl_sweep_direct
// calls directly with ranks no tensor has, views past their Storage and
// outputs over inputs), has a direct sweep of its own here, or is excluded
// for a reason given beside it. A function added to the library without
// any of them fails the first test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "call.h"
#include "compiled_paths.h"
#include "exported.h"
#include "known_writer_faults.h"

namespace {

// How each exported function is swept, by demangled name.
std::map<std::string, std::string> sweptFunctions() {
  std::map<std::string, std::string> swept;
  for (const sweep::Record &record : sweep::registeredRecords()) {
    const std::string impl = sweep::functionName(reinterpret_cast<const void *>(record.kernel->impl));
    if (!impl.empty())
      swept.emplace(impl, "record " + record.label());
    const std::string config = sweep::functionName(reinterpret_cast<const void *>(record.kernel->config));
    if (!config.empty())
      swept.emplace(config, "config of record " + record.label());
  }
  for (const sweep::ExportedCall &call : sweep::exportedCalls())
    swept.emplace(sweep::functionName(call.function), "its own direct sweep");
  return swept;
}

// The inline and template functions of the installed headers that a
// program including them gets, which the library's export table does not
// hold: those the header object defines and the library does not export.
std::vector<std::string> inlineFunctions(const std::vector<std::string> &exported) {
  std::vector<std::string> inline_;
  for (const std::string &name : sweep::definedFunctions(KXTL_SWEEP_INLINE_OBJECT))
    if (!std::binary_search(exported.begin(), exported.end(), name))
      inline_.push_back(name);
  return inline_;
}

TEST(ExportTable, EveryExportedFunctionIsSweptOrExcluded) {
  const std::vector<std::string> exported = sweep::exportedFunctions(KXTL_SWEEP_LIBRARY);
  ASSERT_FALSE(exported.empty()) << "no export table read from " << KXTL_SWEEP_LIBRARY;
  const std::vector<std::string> inline_ = inlineFunctions(exported);
  ASSERT_FALSE(inline_.empty()) << "no function read from " << KXTL_SWEEP_INLINE_OBJECT;
  std::vector<std::string> functions = exported;
  functions.insert(functions.end(), inline_.begin(), inline_.end());
  const std::map<std::string, std::string> swept = sweptFunctions();
  const std::vector<sweep::ExportExclusion> exclusions = sweep::exportExclusions();
  std::vector<std::string> unswept;
  std::set<std::string> exclusionsUsed;
  std::size_t counted = 0;
  std::size_t countedInline = 0;
  const bool list = std::getenv("KXTL_SWEEP_LIST_EXPORTS") != nullptr;
  for (const std::string &name : functions) {
    if (!sweep::takesTensors(name))
      continue;
    const bool isInline = !std::binary_search(exported.begin(), exported.end(), name);
    ++counted;
    countedInline += isInline ? 1 : 0;
    std::string how;
    if (const auto found = swept.find(name); found != swept.end()) {
      how = found->second;
    } else {
      // An exclusion names one function, whole.
      const auto excluded = std::find_if(exclusions.begin(), exclusions.end(),
                                         [&](const sweep::ExportExclusion &e) { return name == e.function; });
      if (excluded != exclusions.end()) {
        how = "excluded: " + excluded->reason;
        exclusionsUsed.insert(excluded->function);
      }
    }
    if (how.empty())
      unswept.push_back(name);
    if (list)
      std::printf("%s%s | %s\n", name.c_str(), isInline ? " (inline)" : "", how.empty() ? "NOT SWEPT" : how.c_str());
  }
  std::printf("%zu functions that take tensors (%zu of them inline or template members of the installed headers), "
              "%zu swept by neither nor excluded\n",
              counted, countedInline, unswept.size());
  EXPECT_TRUE(unswept.empty()) << "exported, neither swept nor excluded:\n" << testing::PrintToString(unswept);
  EXPECT_GT(countedInline, 0u) << "no inline member of the installed headers counted";
  // An exclusion that matches nothing is stale, and one function is
  // excluded once.
  std::set<std::string> listed;
  for (const sweep::ExportExclusion &exclusion : exclusions) {
    EXPECT_TRUE(exclusionsUsed.count(exclusion.function) != 0) << "stale exclusion " << exclusion.function;
    EXPECT_TRUE(listed.insert(exclusion.function).second) << "excluded twice: " << exclusion.function;
  }
  // An own sweep of a function a record calls, or of one not exported, is
  // misplaced.
  for (const sweep::ExportedCall &call : sweep::exportedCalls()) {
    const std::string name = sweep::functionName(call.function);
    EXPECT_TRUE(std::binary_search(exported.begin(), exported.end(), name)) << name << " is not exported";
  }
}

// The installed headers' paths in the checkout.
std::vector<std::string> installedHeaderPaths() {
  const char *const relative[] = {
#include "installed_header_paths.inc"
  };
  std::vector<std::string> paths;
  for (const char *path : relative)
    paths.push_back(std::string(KXTL_SWEEP_SOURCE_DIR) + path);
  return paths;
}

// Each function template of an installed header that is a member of
// Tensor or takes a Tensor has an instance among the functions the table
// lists (the library's, or the header object's): a new one that neither
// instantiates would stay outside it.
TEST(ExportTable, EveryTemplateMemberOfTheInstalledHeadersIsListed) {
  const std::vector<std::string> exported = sweep::exportedFunctions(KXTL_SWEEP_LIBRARY);
  std::vector<std::string> functions = exported;
  const std::vector<std::string> inline_ = inlineFunctions(exported);
  functions.insert(functions.end(), inline_.begin(), inline_.end());
  std::size_t templates = 0;
  for (const std::string &path : installedHeaderPaths()) {
    std::ifstream stream(path);
    ASSERT_TRUE(stream) << path;
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    for (const std::string &declared : sweep::templateFunctionsDeclared(text)) {
      ++templates;
      const bool instantiated = std::any_of(functions.begin(), functions.end(), [&](const std::string &name) {
        return name.compare(sweep::functionNameStart(name), declared.size(), declared) == 0;
      });
      EXPECT_TRUE(instantiated) << declared << "...> of " << path
                                << " has no instance in the library nor in installed_inline.cpp";
    }
  }
  std::printf("%zu function templates of the installed headers that take or are members of Tensor\n", templates);
  EXPECT_GT(templates, 0u);
}

// The header scan finds a member template and a template over a tensor, and
// leaves out deleted ones, class templates and other classes' members.
TEST(ExportTable, TemplateScanFindsTheDeclarationsThatCount) {
  const std::string header = R"(
namespace kxtl {
// template <typename T> void commented(const Tensor &);
template <typename T> class TensorRef { template <typename I> T &operator()(I i) const { return {}; } };
class KXTL_EXPORT Tensor {
public:
  template <typename T>
  ude::ArrayRef<T> getData() const { return {}; }
  template <typename T, int R> TensorRef<T> getRef(long p = {}) const && = delete;
  template <typename T> static Tensor full(ude::ArrayRef<long> shape, T value);
};
template <typename T> void fillWith(Tensor &tensor, T value) {}
template <typename T> Tensor createFilled(long count);
namespace inner { template <typename T> long countOf(const Tensor &t); }
}
template <> struct fmt::formatter<kxtl::Tensor> : fmt::ostream_formatter {};
)";
  EXPECT_EQ(sweep::templateFunctionsDeclared(header),
            (std::vector<std::string>{"kxtl::Tensor::full<", "kxtl::Tensor::getData<", "kxtl::fillWith<",
                                      "kxtl::inner::countOf<"}));
}

std::string fileText(const std::string &path) {
  std::ifstream stream(path);
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// Each installed header's text as the compiler reads it (after the
// preprocessor), by its path as installed_header_paths.inc gives it; a
// header the output does not hold has no text.
std::vector<std::pair<std::string, std::string>> installedHeadersPreprocessed() {
  const std::vector<std::pair<std::string, std::string>> files =
      sweep::preprocessedFiles(fileText(KXTL_SWEEP_PREPROCESSED_HEADERS));
  std::vector<std::pair<std::string, std::string>> texts;
  for (const std::string &path : installedHeaderPaths()) {
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(path);
    const auto found = std::find_if(files.begin(), files.end(), [&](const auto &file) {
      return std::filesystem::weakly_canonical(file.first) == wanted;
    });
    texts.emplace_back(path, found == files.end() ? std::string() : found->second);
  }
  return texts;
}

// The scan reads the installed headers as the compiler does: every header
// is in the preprocessor's output, and it finds each declaration the
// headers make as written and those their macros make (the fast binary
// kernels among them).
TEST(ExportTable, DeclarationScanReadsTheHeadersAfterThePreprocessor) {
  std::size_t asWritten = 0;
  std::size_t asCompiled = 0;
  std::vector<std::string> all;
  for (const auto &[path, text] : installedHeadersPreprocessed()) {
    EXPECT_FALSE(text.empty()) << path << " is not in " << KXTL_SWEEP_PREPROCESSED_HEADERS;
    const std::vector<std::string> written = sweep::functionsDeclared(fileText(path));
    const std::vector<std::string> compiled = sweep::functionsDeclared(text);
    asWritten += written.size();
    asCompiled += compiled.size();
    // Each name as often as written, or more often.
    for (const std::string &name : written)
      EXPECT_LE(std::count(written.begin(), written.end(), name), std::count(compiled.begin(), compiled.end(), name))
          << name << " of " << path;
    all.insert(all.end(), compiled.begin(), compiled.end());
  }
  std::printf("%zu declarations as the compiler reads the installed headers, %zu as written\n", asCompiled,
              asWritten);
  for (const char *name : {"kxtl::qvx::Add", "kxtl::qvx::LogicalAnd"})
    EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
  EXPECT_GT(asCompiled, asWritten);
  // A line marker's file, attributes blanked.
  const auto files = sweep::preprocessedFiles(
      "# 1 \"a.h\"\nvoid f(int);\n# 1 \"b.h\" 1\nclass __attribute__((visibility(\"default\"))) T {};\n"
      "# 3 \"a.h\" 2\nvoid g();\n");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].second, "void f(int);\nvoid g();\n");
  EXPECT_EQ(files[1].second, "class   T {};\n");
}

// Each function an installed header declares without a body has a
// definition a host program links with: among the library's exported
// functions or the header object's. One declared and never exported (the
// library keeps it hidden, or never defines it) fails a host's link, and
// stays outside the table, which counts what is defined.
TEST(ExportTable, EveryFunctionDeclaredInTheInstalledHeadersIsDefined) {
  const std::vector<std::string> exported = sweep::exportedFunctions(KXTL_SWEEP_LIBRARY);
  ASSERT_FALSE(exported.empty()) << "no export table read from " << KXTL_SWEEP_LIBRARY;
  std::vector<std::string> functions = exported;
  const std::vector<std::string> inline_ = inlineFunctions(exported);
  functions.insert(functions.end(), inline_.begin(), inline_.end());
  // Overloads: as many definitions of a name as declarations of it.
  std::map<std::string, std::size_t> defined;
  for (const std::string &name : functions)
    ++defined[sweep::qualifiedFunctionName(name)];
  std::map<std::string, std::size_t> declared;
  for (const auto &[path, text] : installedHeadersPreprocessed())
    for (const std::string &name : sweep::functionsDeclared(text))
      ++declared[name];
  std::vector<std::string> undefined;
  std::size_t count = 0;
  for (const auto &[name, declarations] : declared) {
    count += declarations;
    const auto found = defined.find(name);
    const std::size_t definitions = found == defined.end() ? 0 : found->second;
    if (definitions < declarations)
      undefined.push_back(name + " (" + std::to_string(declarations) + " declared, " + std::to_string(definitions) +
                          " defined)");
  }
  std::printf("%zu functions declared in the installed headers, %zu without a definition to link with\n", count,
              undefined.size());
  EXPECT_GT(count, 0u);
  EXPECT_TRUE(undefined.empty()) << "declared in an installed header, not exported:\n"
                                 << testing::PrintToString(undefined);
}

// The declaration scan finds free functions, overloads, members, operators
// and constructors, and leaves out definitions, deleted and defaulted
// members, templates, friends, class templates' members, internal
// functions, variables and macro invocations.
TEST(ExportTable, DeclarationScanFindsWhatAProgramLinksWith) {
  const std::string header = R"(
#define KXTL_DECLARE(name) \
  KXTL_EXPORT void name(const Tensor &t);
namespace kxtl {
// void commented(const Tensor &);
class KXTL_EXPORT Tensor {
public:
  Tensor() = default;
  Tensor(ude::ArrayRef<long> shape, long offset);
  bool hasData() const;
  long rank() const { return 0; }
  Tensor getSubTensor(ude::ArrayRef<long> prefix = {}) const &;
  Tensor getSubTensor(long index) const && = delete;
  template <typename T> T *data() const;
  friend bool operator==(const Tensor &, const Tensor &);
  explicit operator bool() const;
  virtual void pure() = 0;
  long size = count(3);
private:
  struct Span { long first; };
  Span span(std::size_t width) const;
};
template <typename T> class TensorRef { T &at(long i) const; };
const long *findNonPositiveDim(const long *first, const long *last);
const long *findNonPositiveDim(ude::ArrayRef<long> shape);
KXTL_EXPORT std::ostream &operator<<(std::ostream &stream, const Tensor &tensor);
inline bool storageHasBytes(const Tensor &tensor) { return tensor.storage != nullptr; }
static void internal();
using Callback = void (*)(int);
KXTL_DECLARE(declaredByMacro)
namespace native {
KXTL_NATIVE_CONFIGS(KXTL_NATIVE_DECLARE_CONFIG)
LogicalResult verifyReduceAxes(Tensor &fout, const Tensor &fin);
}
namespace { void hidden(); }
}
)";
  EXPECT_EQ(sweep::functionsDeclared(header),
            (std::vector<std::string>{"kxtl::Tensor::Tensor", "kxtl::Tensor::getSubTensor", "kxtl::Tensor::hasData",
                                      "kxtl::Tensor::operator bool", "kxtl::Tensor::span", "kxtl::findNonPositiveDim",
                                      "kxtl::findNonPositiveDim", "kxtl::native::verifyReduceAxes",
                                      "kxtl::operator<<"}));
  EXPECT_EQ(sweep::qualifiedFunctionName("kxtl::formatMismatchGrid[abi:cxx11](kxtl::Tensor const&)"),
            "kxtl::formatMismatchGrid");
  EXPECT_EQ(sweep::qualifiedFunctionName("kxtl::Tensor kxtl::Tensor::full<short>(ude::ArrayRef<long>, short)"),
            "kxtl::Tensor::full<short>");
  EXPECT_EQ(sweep::qualifiedFunctionName("kxtl::operator<<(std::ostream&, kxtl::Tensor const&)"), "kxtl::operator<<");
}

class ExportedSweep : public testing::TestWithParam<int> {};

// Each exported function no record calls, swept directly: the base call
// succeeds, and every hostile view of each tensor is refused (with the
// records' text where a record's conversion refuses it) without a crash or
// a sanitizer report; an output over an input gives what separate buffers
// give.
TEST_P(ExportedSweep, EveryFunctionNoRecordCallsRefusesHostileViews) {
  const std::vector<sweep::ExportedCall> calls = sweep::exportedCalls();
  std::vector<std::string> faults;
  std::vector<std::string> known;
  std::size_t swept = 0;
  std::size_t failingCalls = 0;
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < calls.size(); i += 4) {
    const std::string name = sweep::functionName(calls[i].function);
    std::vector<std::string> found = sweep::sweepExportedCall(calls[i], name, &failingCalls);
    // A failing allocation's faults name it: "<name>: <layout>: allocation
    // <k> of <n> failing: ...".
    const auto failing = [](const std::string &fault) {
      return fault.find(": allocation ") != std::string::npos && fault.find(" failing: ") != std::string::npos;
    };
    const std::size_t count = static_cast<std::size_t>(std::count_if(found.begin(), found.end(), failing));
    if (const sweep::KnownWriterFault *listed = sweep::knownWriterFault(name)) {
      if (listed->calls == count) {
        found.erase(std::remove_if(found.begin(), found.end(), failing), found.end());
        known.push_back(fmt::format("KNOWN FAULT {}: {} calls with an allocation failing changed an output, not "
                                    "judged: {}",
                                    name, count, listed->why));
      } else {
        found.push_back(fmt::format("known writer fault {}: {} calls with an allocation failing changed an output, "
                                    "{} listed",
                                    name, count, listed->calls));
      }
    }
    faults.insert(faults.end(), found.begin(), found.end());
    ++swept;
  }
  std::printf("%zu functions swept directly, %zu calls with an allocation failing, %zu faults\n", swept,
              failingCalls, faults.size());
  for (const std::string &line : known)
    std::printf("%s\n", line.c_str());
  for (const std::string &fault : faults)
    std::printf("FAULT %s\n", fault.c_str());
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults (lines FAULT above)";
}

INSTANTIATE_TEST_SUITE_P(Shards, ExportedSweep, testing::Range(0, 4),
                         [](const testing::TestParamInfo<int> &info) { return "Shard" + std::to_string(info.param); });

} // namespace
