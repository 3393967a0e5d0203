/*
 * Covers what a Context takes from environment variables, the settings that can be changed on it,
 * its type ids, and where its log messages go. Most tests build their own Context so that settings
 * do not carry over; one uses the shared instance from Context::get() to show that other threads
 * and the library's own failure paths reach the same logger. Messages go to a registered callback
 * if there is one, and otherwise to the default logger, which DefaultLoggerCapture records as
 * text. The last test checks how half values print.
 */
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kxtl/context.h"
#include "kxtl/half.h"
#include "kxtl/tensor.h"
#include "default_logger_capture.h"

namespace kxtl {
namespace {

// Every case runs in a process of its own, so the environment may be set.
class ContextEnvironment : public ::testing::Test {
protected:
  // Clears variables inherited from the caller's environment, so that a test sees only what it
  // sets itself.
  void SetUp() override {
    for (const char *name : {"KXTL_DISPATCHER_VERBOSE", "KXTL_TRACE_COORD", "KXTL_MULTI_LIB_NAME", "KXTL_THREAD_NUM"})
      unsetenv(name);
  }
};

using test::DefaultLoggerCapture;

// The value does not matter: even an empty string or "0" turns verbose on, and only an unset
// variable leaves it off.
TEST_F(ContextEnvironment, VerboseIsThePresenceOfTheVariable) {
  EXPECT_FALSE(Context().getVerbose());
  for (const char *value : {"", "0", "1"}) {
    setenv("KXTL_DISPATCHER_VERBOSE", value, 1);
    EXPECT_TRUE(Context().getVerbose()) << '"' << value << '"';
  }
}

TEST_F(ContextEnvironment, LibraryNameComesFromTheEnvironmentAndIsNeverNull) {
  Context unset;
  ASSERT_NE(unset.getMultiLibName(), nullptr);
  EXPECT_STREQ(unset.getMultiLibName(), "");
  setenv("KXTL_MULTI_LIB_NAME", "UdeRegQvx", 1);
  Context named;
  EXPECT_STREQ(named.getMultiLibName(), "UdeRegQvx");
  // A name set in code takes the place of the one from the environment.
  named.setMultiLibName("Other");
  EXPECT_STREQ(named.getMultiLibName(), "Other");
}

// White space may stand around a number and a sign before it. The coordinates are returned as
// long, but the accepted range is that of 32 bits, whose two limits form the last case.
TEST_F(ContextEnvironment, TraceCoordinateIsDecimalIntegersWithWhiteSpaceAround) {
  const std::vector<std::pair<const char *, std::vector<long>>> cases = {
      {"4,0,12", {4, 0, 12}},
      {"2,0,5,1", {2, 0, 5, 1}},
      {" 7", {7}},
      {"1 ,2\t", {1, 2}},
      {"-3,+4", {-3, 4}},
      {"2147483647,-2147483648", {2147483647, -2147483648L}},
  };
  for (const auto &[text, expected] : cases) {
    setenv("KXTL_TRACE_COORD", text, 1);
    Context context;
    EXPECT_EQ(context.getTracePoint().vec(), expected) << text;
  }
}

TEST_F(ContextEnvironment, MalformedTraceCoordinateIsIgnoredWithAWarning) {
  DefaultLoggerCapture capture;
  // One bad piece discards the whole value: "0,3x" does not leave a point of {0}. The list covers
  // missing numbers, trailing text, fractions, hexadecimal, a lone sign, and numbers one past
  // either 32-bit limit.
  for (const char *text : {"", "1,,2", ",1", "1,", "x", "1, ", "2147483648", "-2147483649", "99999999999999999999",
                           "0,3x", "3x,5", "1.5", "2 3", "0x10", "4,-"}) {
    setenv("KXTL_TRACE_COORD", text, 1);
    Context context;
    EXPECT_TRUE(context.getTracePoint().empty()) << '"' << text << '"';
  }
  // The capture spans the whole loop, so the warnings are searched for in the combined text; each
  // quotes the rejected value as it was given.
  const std::string logged = capture.text();
  for (const char *text : {"1,,2", "0,3x"})
    EXPECT_NE(logged.find(std::string("warning|ignoring malformed KXTL_TRACE_COORD value \"") + text + "\""),
              std::string::npos)
        << logged;
}

TEST_F(ContextEnvironment, UnsetTraceCoordinateLeavesTracingOff) {
  EXPECT_TRUE(Context().getTracePoint().empty());
}

TEST(ContextSettings, TracePointIsReplacedAndEmptiedBySetTracePoint) {
  Context context;
  const long point[] = {1, 2, 3};
  context.setTracePoint(point);
  EXPECT_EQ(context.getTracePoint().vec(), (std::vector<long>{1, 2, 3}));
  context.setTracePoint({});
  EXPECT_TRUE(context.getTracePoint().empty());
}

// A point read on one thread stays whole and readable while another thread
// sets points of other lengths: each copy is one of the points set.
TEST(ContextSettings, TracePointReadWhileAnotherThreadSetsOne) {
  Context context;
  const std::vector<std::vector<long>> points = {{1, 2}, {3, 4, 5, 6, 7, 8, 9, 10}, {}, {11, 12, 13}};
  // Equal to the first entry of points, so a copy made before the setter's first round is also
  // found in the list.
  const long first[] = {1, 2};
  context.setTracePoint(first);
  // Held across all the later calls to setTracePoint, which must not change or release the
  // elements it refers to.
  const ude::ArrayRef<long> held = context.getTracePoint();
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int round = 0; round < 2000; ++round)
      context.setTracePoint(points[static_cast<std::size_t>(round) % points.size()]);
    done = true;
  });
  std::size_t copies = 0;
  // The second condition forces at least one copy even if the setter finishes before this loop
  // begins.
  while (!done || copies == 0) {
    const std::vector<long> copy = context.getTracePoint().vec();
    // A torn read, such as the length of one point with the elements of another, would match none
    // of the entries. The empty point is a valid match too.
    EXPECT_NE(std::find(points.begin(), points.end(), copy), points.end());
    ++copies;
  }
  setter.join();
  // What was read before the other thread began is still the first point.
  EXPECT_EQ(held.vec(), (std::vector<long>{1, 2}));
}

TEST(ContextSettings, VerifyFlagAndThreadCount) {
  Context context;
  EXPECT_TRUE(context.getEnableVerify());
  context.setEnableVerify(false);
  EXPECT_FALSE(context.getEnableVerify());
  // The requested count has no effect on what is reported: getNumThreads still gives 1.
  context.setNumThreads(8);
  EXPECT_EQ(context.getNumThreads(), 1);
}

// The instance a host configures is the one the library's own code and every
// other thread reach: a host's logger set on it receives the library's messages.
TEST(ContextSettings, ProcessInstanceIsOneObject) {
  std::vector<std::string> messages;
  // The callback holds a reference to the local messages, so it must not stay registered on the
  // shared instance after this test ends.
  Context::get().regLogger([&messages](LogLevel, const char *message, void *) { messages.push_back(message); },
                           nullptr);
  Context *seenByOtherThread = nullptr;
  std::thread([&seenByOtherThread] {
    seenByOtherThread = &Context::get();
    seenByOtherThread->warn("from another thread");
  }).join();
  // The other thread was joined above, so both its pointer and its message can be read here
  // without a lock.
  EXPECT_EQ(seenByOtherThread, &Context::get());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "from another thread");

  // The library's own failure paths log through the same instance.
  const std::vector<char> nothing;
  (void)Tensor::deserialize(nothing, true);
  ASSERT_EQ(messages.size(), 2u);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(messages[1].rfind("refusing serialized tensor: ", 0), 0u) << messages[1];
  // An empty callback detaches the lambda before messages is destroyed.
  Context::get().regLogger(LogCallback(), nullptr);
}

// A repeated name gets its first id back and uses up no new one, so "A" is 1000 both times and "B"
// is 1001. Ids on either side of those handed out give a null pointer, not an empty string.
TEST(ContextTypeIds, NamesGetIdsFrom1000InOrderOfFirstRequest) {
  Context context;
  EXPECT_EQ(context.getTypeId("A"), 1000u);
  EXPECT_EQ(context.getTypeId("B"), 1001u);
  EXPECT_EQ(context.getTypeId("A"), 1000u);
  EXPECT_STREQ(context.getTypeStr(1001), "B");
  EXPECT_STREQ(context.getTypeStr(1000), "A");
  EXPECT_EQ(context.getTypeStr(999), nullptr);
  EXPECT_EQ(context.getTypeStr(1002), nullptr);
}

// The level is kept as an int so that a number outside the named levels can be compared, and the
// text is copied so that it outlives the callback.
struct Received {
  int level;
  std::string message;
  void *userData;
};

TEST(ContextLogging, CallbackReceivesEveryLevelAndTheUserData) {
  Context context;
  std::vector<Received> received;
  int marker = 0;
  context.regLogger(
      [&received](LogLevel level, const char *message, void *userData) {
        received.push_back({static_cast<int>(level), message, userData});
      },
      &marker);
  context.info("i");
  context.warn("w");
  context.critical("c");
  context.trace("t");
  context.debug("d");
  // Braces and percent signs must arrive unchanged: the message is plain text, not a format
  // string.
  context.error("e {} %s");
  // A level without a name still reaches the callback with its number, whereas the default logger
  // writes nothing for it.
  context.log(static_cast<LogLevel>(6), "six");
  const std::vector<std::pair<int, std::string>> expected = {{0, "i"}, {1, "w"}, {2, "c"}, {3, "t"},
                                                             {4, "d"}, {5, "e {} %s"}, {6, "six"}};
  ASSERT_EQ(received.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(received[i].level, expected[i].first);
    EXPECT_EQ(received[i].message, expected[i].second);
    EXPECT_EQ(received[i].userData, &marker);
  }
}

TEST(ContextLogging, WithoutCallbackMessagesGoToTheDefaultLoggerAsPlainText) {
  DefaultLoggerCapture capture;
  Context context;
  context.info("value {} and %d");
  context.warn("w");
  context.error("e");
  context.critical("c");
  context.debug("dropped at the default threshold");
  context.log(LogLevel::warn, "through log");
  context.log(static_cast<LogLevel>(6), "nothing");
  // The missing lines matter as much as those present: debug is below the default threshold and
  // level 6 is dropped, while log with LogLevel::warn writes the same form as warn.
  EXPECT_EQ(capture.text(), "info|value {} and %d\nwarning|w\nerror|e\ncritical|c\nwarning|through log\n");
}

TEST(ContextLogging, EmptyCallbackRestoresTheDefaultLoggerAndKeepsUserData) {
  DefaultLoggerCapture capture;
  Context context;
  int calls = 0;
  context.regLogger([&calls](LogLevel, const char *, void *) { ++calls; }, nullptr);
  context.info("to callback");
  int marker = 0;
  // Registering an empty function removes the callback, so the next message reaches the captured
  // logger and calls stays at 1.
  context.regLogger(LogCallback(), &marker);
  context.info("to logger");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(capture.text(), "info|to logger\n");
  // The user data given with the empty function is handed to the next one.
  void *seen = nullptr;
  LogCallback callback = [&seen](LogLevel, const char *, void *userData) { seen = userData; };
  context.regLogger(callback, &marker);
  context.info("x");
  EXPECT_EQ(seen, &marker);
}

TEST(HalfPrinting, WritesTheValueAsADouble) {
  std::ostringstream stream;
  // Negative zero keeps its sign, and 65504, the largest finite half, prints in full.
  stream << half(1.5f) << " " << half(-0.0f) << " " << half(65504.0f);
  EXPECT_EQ(stream.str(), "1.5 -0 65504");
}

} // namespace
} // namespace kxtl
