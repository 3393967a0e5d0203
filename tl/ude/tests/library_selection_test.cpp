// Libraries are registered on first hand-out, unless disabled, and chosen by
// their managers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "kxtl/library_manager.h"
#include "log_capture.h"
#include "ude/add_kernel.h"

namespace {

using kxtl::LibraryChecker;
using kxtl::LibraryCheckerDefault;
using kxtl::LibraryManager;
using kxtl::LogLevel;

kxtl::LogicalResult unary(kxtl::Tensor &, const kxtl::Tensor &) { return kxtl::LogicalResult::success(); }

// Counts the runs of registerOne across the tests, so each test that checks it sets it to zero
// first. It is atomic because a faulty double registration could come from several threads at
// once.
std::atomic<int> registrations{0};
void registerOne(ude::Library *library) {
  registrations.fetch_add(1);
  ude::addKernel(library, "native::ReLU", &unary, &unary);
}

TEST(LibraryChecker, RegistersOnceOnFirstHandOut) {
  // Static storage lets the library outlive the checker, which holds a pointer to it.
  static UDE_LIBRARY(library, KXDNN, registerOne);
  registrations = 0;
  const LibraryCheckerDefault checker(&library);
  // Making the checker registers nothing; the first getLibrary call does.
  EXPECT_FALSE(library.registered.load());
  EXPECT_EQ(checker.getLibrary(), &library);
  EXPECT_EQ(checker.getLibrary(), &library);
  // Two hand-outs, one registration, and so a single kernel in the list.
  EXPECT_EQ(registrations.load(), 1);
  EXPECT_EQ(library.kernels.size(), 1u);
  EXPECT_TRUE(library.registered.load());
}

// The variable's name is built around the key's name, here UNKNOWN.
TEST(LibraryChecker, PresentVariableDisablesForGood) {
  static UDE_LIBRARY(library, UNKNOWN, registerOne);
  registrations = 0;
  // The value is empty on purpose: presence disables the library, whatever the variable holds.
  ASSERT_EQ(setenv("KXTL_DISABLE_UNKNOWN_KERNEL", "", 1), 0);
  const LibraryCheckerDefault checker(&library);
  EXPECT_TRUE(checker.getLibrary()->kernels.empty());
  // The library is marked registered although its function did not run. That mark is why unsetting
  // the variable below does not bring the kernels back.
  EXPECT_TRUE(library.registered.load());
  unsetenv("KXTL_DISABLE_UNKNOWN_KERNEL");
  EXPECT_TRUE(checker.getLibrary()->kernels.empty());
  EXPECT_EQ(registrations.load(), 0);
}

TEST(LibraryChecker, KeyOutsideTheTableHasItsOwnVariable) {
  // The named keys run from 0 to 8, so 42 falls outside and takes the name INVALID_DISPATCH_KEY,
  // which then appears in its variable.
  static constinit ude::Library library("test", static_cast<ude::DispatchKey>(42), 1, registerOne);
  ASSERT_EQ(setenv("KXTL_DISABLE_INVALID_DISPATCH_KEY_KERNEL", "1", 1), 0);
  EXPECT_TRUE(LibraryCheckerDefault(&library).getLibrary()->kernels.empty());
  unsetenv("KXTL_DISABLE_INVALID_DISPATCH_KEY_KERNEL");
}

TEST(LibraryChecker, ConcurrentFirstHandOutsRegisterOnce) {
  static UDE_LIBRARY(library, CUSTOM, registerOne);
  registrations = 0;
  const LibraryCheckerDefault checker(&library);
  constexpr int threads = 8;
  // Holds every thread until all eight have arrived, so that their first calls fall as close
  // together as possible.
  std::latch start(threads);
  std::vector<std::size_t> seen(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i)
    workers.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes its own slot in a vector sized beforehand, so no lock is needed. A
      // thread that loses the race must still see the finished list, not an empty one.
      seen[i] = checker.getLibrary()->kernels.size();
    });
  // The counts may be read only after every thread has been joined.
  for (std::thread &worker : workers)
    worker.join();
  EXPECT_EQ(registrations.load(), 1);
  for (std::size_t count : seen)
    EXPECT_EQ(count, 1u);
}

// A record that notes its destruction.
std::vector<int> destroyed;
// Both invokes return an empty result, since the test looks at nothing but the order in which the
// destructors run.
class NotingKernel final : public ude::Kernel {
public:
  explicit NotingKernel(int number) : number(number) {}
  ~NotingKernel() override { destroyed.push_back(number); }
  ude::InvokeResult invokeConfig(ude::ArrayRef<ude::Value *>, ude::ArrayRef<ude::Value *>) const noexcept override {
    return {};
  }
  ude::InvokeResult invokeImpl(ude::ArrayRef<ude::Value *>, ude::ArrayRef<ude::Value *>) const noexcept override {
    return {};
  }

private:
  int number;
};

// The inner block ends the library's life before the check. The list must match exactly, so a
// reversed order or a record destroyed twice would fail.
TEST(LibraryRecord, DestroysItsRecordsFirstToLastOnce) {
  destroyed.clear();
  {
    ude::Library library("test", ude::DispatchKey::CUSTOM, 1, nullptr);
    for (int i = 0; i < 3; ++i)
      library.kernels.push_back(std::make_unique<NotingKernel>(i));
  }
  EXPECT_EQ(destroyed, (std::vector<int>{0, 1, 2}));
}

TEST(DispatchKeyName, EveryKeyAndTheInvalid) {
  // The position in this array is the key's numeric value, so the order has to follow the
  // enumeration.
  const char *names[] = {"REFERENCE", "EXTENSION", "CUSTOM", "KXDNN", "QVX", "UNKNOWN", "SPU", "VPU", "DSP"};
  for (int key = 0; key < 9; ++key)
    EXPECT_STREQ(ude::getDispatchKeyName(static_cast<ude::DispatchKey>(key)), names[key]);
  // 9 and -1 are the nearest values outside the table on either side, which tests both bounds.
  EXPECT_STREQ(ude::getDispatchKeyName(static_cast<ude::DispatchKey>(9)), "INVALID_DISPATCH_KEY");
  EXPECT_STREQ(ude::getDispatchKeyName(static_cast<ude::DispatchKey>(-1)), "INVALID_DISPATCH_KEY");
}

// A candidate that is never usable.
class Busy : public LibraryChecker {
public:
  // Keeps the pointer and not a copy, so the text must outlive the checker; the tests pass string
  // literals.
  Busy(ude::Library *library, const char *name) : LibraryChecker(library), label(name) {}
  const char *name() const override { return label; }
  // Sets the reason before refusing, because the manager puts that text in its log line.
  bool isUsable(const char **reason) const override {
    *reason = "busy";
    return false;
  }

private:
  const char *label;
};

// Both stand at namespace scope because the factories are plain function pointers and cannot
// capture locals.
UDE_LIBRARY(firstLibrary, CUSTOM, nullptr);
UDE_LIBRARY(secondLibrary, CUSTOM, nullptr);

// The order matters: the unusable candidate comes first, so the manager has to pass over it to
// reach the default one.
LibraryManager::Checkers busyThenDefault() {
  LibraryManager::Checkers checkers;
  checkers.push_back(std::make_unique<Busy>(&firstLibrary, "first"));
  checkers.push_back(std::make_unique<LibraryCheckerDefault>(&secondLibrary));
  return checkers;
}

TEST(LibraryManager, FirstUsableCandidateIsSelected) {
  // The capture is in place before the manager exists, so no line of the selection is missed.
  host::LogCapture log;
  const LibraryManager manager("test", busyThenDefault);
  EXPECT_EQ(manager.select(), &secondLibrary);
  EXPECT_TRUE(log.has(LogLevel::trace,
                      "Not use library \"first\" in the LibraryManager with the name of \"test\", Reason: busy"));
  // Passing over a candidate is logged at trace level, the final choice at debug level.
  EXPECT_TRUE(log.has(LogLevel::debug, "Selected library \"default\" in the LibraryManager with the name of \"test\""));
}

// One way for a selection to end the process. A null multiLibName leaves the variable alone, and
// message is a regular expression, which is why a full stop in it is escaped.
struct DeathCase {
  const char *label;
  const char *multiLibName;
  LibraryManager::Checkers (*factory)();
  const char *message;
};

// Lets the test framework print a row by its label instead of its raw bytes.
void PrintTo(const DeathCase &row, std::ostream *stream) { *stream << row.label; }

class ManagerDeath : public testing::TestWithParam<DeathCase> {};

TEST_P(ManagerDeath, LogsAndEndsTheProcess) {
  // This style runs the test binary again for the child instead of going on from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const DeathCase &row = GetParam();
  // The child process starts afresh and reads the name when its context is made.
  if (row.multiLibName != nullptr)
    setenv("KXTL_MULTI_LIB_NAME", row.multiLibName, 1);
  // The block runs in the child only. Logging to standard error is needed there because that is
  // the stream the expected message is matched against.
  EXPECT_DEATH(
      {
        host::logToStandardError();
        LibraryManager("test", row.factory).select();
      },
      row.message);
}

// In the last row the user names a candidate that is not usable: the process ends even though a
// usable one follows, so there is no falling back from an explicit choice.
const DeathCase deathCases[] = {
    {"empty_list", nullptr, [] { return LibraryManager::Checkers(); }, "Empty library list"},
    {"duplicate_names", nullptr,
     [] {
       // The names are default, first, default. The equal ones are not neighbours, so comparing
       // adjacent names would not find them.
       LibraryManager::Checkers checkers;
       checkers.push_back(std::make_unique<LibraryCheckerDefault>(&firstLibrary));
       checkers.push_back(std::make_unique<Busy>(&secondLibrary, "first"));
       checkers.push_back(std::make_unique<Busy>(&secondLibrary, "default"));
       return checkers;
     },
     "Libraries with duplicate name \"default\" found"},
    {"none_usable", nullptr,
     [] {
       // The list is not empty, but its single candidate refuses, which is a different failure
       // from having no candidates.
       LibraryManager::Checkers checkers;
       checkers.push_back(std::make_unique<Busy>(&firstLibrary, "first"));
       return checkers;
     },
     "Fail to find a usable library in the LibraryManager with the name of \"test\""},
    {"user_names_no_candidate", "other", busyThenDefault,
     "Fail to find library with the name of \"other\" in the LibraryManager with the name of \"test\""},
    {"user_choice_not_usable", "first", busyThenDefault,
     "User selects library \"first\" in the LibraryManager with the name of \"test\", but it is not usable\\. "
     "Reason: busy"},
};

// The label becomes the end of each test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Configuration, ManagerDeath, testing::ValuesIn(deathCases),
                         [](const testing::TestParamInfo<DeathCase> &info) { return std::string(info.param.label); });

TEST(EntryPoints, EachHandsOutItsLibrary) {
  struct Entry {
    ude::Library *(*handle)();
    const char *manager;
    ude::DispatchKey key;
    const char *unit;
  };
  const Entry entries[] = {
      {kxtl::getSliverCHandle, "silverc", ude::DispatchKey::REFERENCE, "UdeRegSilverC.cpp"},
      {kxtl::getSpuCHandle, "spu", ude::DispatchKey::SPU, "Spu/SpuRegister.cpp"},
      {kxtl::getVpuCHandle, "vpu", ude::DispatchKey::VPU, "vpu_call_kernel.cpp"},
      {kxtl::getDspCHandle, "dsp", ude::DispatchKey::DSP, "Dsp/DspRegister.cpp"},
      {kxtl::getExternalHandle, "external", ude::DispatchKey::EXTENSION, "UdeRegExternal.cpp"},
      {kxtl::getQvxHandle, "qvx", ude::DispatchKey::QVX, "UdeRegQvx.cpp"},
  };
  for (const Entry &entry : entries) {
    SCOPED_TRACE(entry.manager);
    // Each entry has a capture of its own, so a line found below was logged during this entry's
    // calls.
    host::LogCapture log;
    ude::Library *library = entry.handle();
    ASSERT_NE(library, nullptr);
    // A second call must give the same library, not a new one.
    EXPECT_EQ(entry.handle(), library);
    EXPECT_EQ(library->key, entry.key);
    EXPECT_TRUE(library->registered.load());
    // Only the end of the path is compared, so the directory of the build does not matter.
    EXPECT_TRUE(std::string(library->file).ends_with(entry.unit)) << library->file;
    EXPECT_GT(library->line, 0u);
    EXPECT_TRUE(log.has(LogLevel::debug, std::string("Selected library \"default\" in the LibraryManager with the "
                                                     "name of \"") +
                                             entry.manager + "\""));
  }
  // These two libraries count as registered and yet hold no kernels.
  EXPECT_TRUE(kxtl::getDspCHandle()->kernels.empty());
  EXPECT_TRUE(kxtl::getExternalHandle()->kernels.empty());
}

TEST(EntryPoints, LibraryMainIsTheReferenceLibrary) {
  host::LogCapture log;
  for (int call = 0; call < 2; ++call) {
    // Both start at 7, so finding 1 and 0 shows that each call writes them, the second as well as
    // the first.
    std::int64_t first = 7;
    std::int64_t second = 7;
    EXPECT_EQ(UDE_LIBRARY_MAIN(&first, &second), kxtl::getSliverCHandle());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
  }
  // The manager's name is in capitals here, unlike the silverc one above, yet both hand out the
  // same library.
  EXPECT_TRUE(log.has(LogLevel::debug, "Selected library \"default\" in the LibraryManager with the name of \"SILVERC\""));
  EXPECT_EQ(UDE_ABI_CHECK(), UDE_ABI_CHECK());
  EXPECT_EQ(&kxtl::Dispatcher::singleton(), &kxtl::Dispatcher::singleton());
  EXPECT_TRUE(kxtl::Dispatcher::singleton().entries.empty());
}

} // namespace
