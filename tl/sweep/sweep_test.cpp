// Every registered record under hostile calls. For each record of every
// library, as a host finds it, a base call its config and implementation
// accept is searched for (from the record's tags, or written by hand where a
// search cannot find one); then each argument in turn is changed to a
// hostile value: wrong tags and element types, ranks 0 to 12, extreme and
// broadcast extents, huge shapes without data, zero, negative and
// overlapping strides (any stride on an axis of extent 1), storage shorter
// than the view, null pointers, the invalid code with huge extents over
// real bytes, fewer arguments, an output over an input's bytes (that input
// broadcast or gapped too) or over another output's, integer, real and list
// parameters at their extremes; for a record that keeps an input that is
// its output's very view, that view on calls whose elements move (ranks 2
// and 3 where the base call has rank 1); for an SPU or VPU record, one
// element of each narrower type, each other type of the same width, and
// narrower types over the strides of the base type. Each call runs in a
// child process with guard bytes of its own around every host buffer; a
// call may refuse, but must not crash, hang (past its processor or wall
// time), allocate a block past 256 MiB (seen by the address sanitizer's
// hook, or by the programs' own allocation functions without it), draw a
// sanitizer report, change a byte outside its outputs or between the
// elements of a gapped output; a success with outputs over an input's or
// each other's bytes must give what separate buffers give, and an SPU or
// VPU record's success must write every element of its outputs. Every record
// must have a base call, and
// the records must be every row of the registration tables. A shard of the
// record list per test, so that shards run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "candidates.h"
#include "compiled_paths.h"
#include "known_writer_faults.h"
#include "runner.h"

namespace {

#ifdef KXTL_SWEEP_DIRECT_CALLS
bool failingAllocationPhase(const std::string &phase) {
  return phase == "allocation-failing" || phase == "direct-allocation-failing";
}

// The faults of a record's calls with an allocation failing that its row of
// the known list accounts for whole, taken out of faults; the lines to print.
std::vector<std::string> takeKnownWriterFaults(const std::string &label, std::vector<sweep::Fault> &faults) {
  const sweep::KnownWriterFault *known = sweep::knownWriterFault(label);
  const std::size_t count = static_cast<std::size_t>(std::count_if(
      faults.begin(), faults.end(), [&](const sweep::Fault &f) { return failingAllocationPhase(f.phase); }));
  if (known == nullptr)
    return {};
  if (count != known->calls)
    return {fmt::format("known writer fault {}: {} calls with an allocation failing changed an output, {} listed",
                        label, count, known->calls)};
  faults.erase(std::remove_if(faults.begin(), faults.end(),
                              [&](const sweep::Fault &f) { return failingAllocationPhase(f.phase); }),
               faults.end());
  return {fmt::format("KNOWN FAULT {}: {} calls with an allocation failing changed an output, not judged: {}", label,
                      count, known->why)};
}
#endif

class HostileCallSweep : public testing::TestWithParam<int> {};

TEST_P(HostileCallSweep, EveryRecordEndsEveryCallWithAResult) {
  const std::vector<sweep::Record> records = sweep::registeredRecords();
  ASSERT_FALSE(records.empty());
  std::vector<sweep::Fault> faults;
  std::vector<std::string> withoutBase;
  std::vector<std::string> slow;
  std::size_t calls = 0;
  std::size_t directCalls = 0;
  std::size_t refusalsChecked = 0;
  std::size_t failingAllocationCalls = 0;
  std::vector<std::string> knownWriters;
  sweep::RecordSweep slowest;
  // KXTL_SWEEP_RECORD=<name> sweeps the records of that name alone: a name
  // no record has would sweep nothing and pass.
  const char *only = std::getenv("KXTL_SWEEP_RECORD");
  if (only != nullptr) {
    const std::string unmatched = sweep::unmatchedRecordName(records, only);
    ASSERT_TRUE(unmatched.empty()) << unmatched;
  }
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < records.size(); i += KXTL_SWEEP_SHARDS) {
    if (only != nullptr && records[i].name != only)
      continue;
    const auto start = std::chrono::steady_clock::now();
    const sweep::RecordSweep result = sweep::sweepRecord(records[i]);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 2)
      slow.push_back(fmt::format("{} ({:.1f} s, {} calls, {} children)", records[i].label(), seconds, result.calls,
                                 result.children));
    calls += result.calls;
    directCalls += result.directCalls;
    refusalsChecked += result.refusalsChecked;
    failingAllocationCalls += result.failingAllocationCalls;
    if (only != nullptr)
      std::printf("%s: base call (%s) %s, %zu calls\n", records[i].label().c_str(), result.baseFrom.c_str(),
                  result.base.c_str(), result.calls);
    if (result.slowestProcessor > slowest.slowestProcessor) {
      slowest.slowestProcessor = result.slowestProcessor;
      slowest.slowestProcessorCall = records[i].label() + " | " + result.slowestProcessorCall;
    }
    if (result.slowestWall > slowest.slowestWall) {
      slowest.slowestWall = result.slowestWall;
      slowest.slowestWallCall = records[i].label() + " | " + result.slowestWallCall;
    }
    if (result.baseFrom.empty())
      withoutBase.push_back(records[i].label());
    else if (result.baseFrom == "search" && !sweep::writtenBaseCalls(records[i]).empty())
      withoutBase.push_back(records[i].label() + " (its written base call is refused)");
    std::vector<sweep::Fault> found = result.faults;
#ifdef KXTL_SWEEP_DIRECT_CALLS
    for (const std::string &line : takeKnownWriterFaults(records[i].label(), found)) {
      if (line.rfind("KNOWN FAULT", 0) == 0)
        knownWriters.push_back(line);
      else
        found.push_back({records[i].label(), "known-list", "", line});
    }
#endif
    faults.insert(faults.end(), found.begin(), found.end());
  }
  sweep::symbolizeFaults(faults);
  if (calls == 0)
    return;
  std::printf("sweep shard %d: %zu calls, %zu faults\n", GetParam(), calls, faults.size());
#ifdef KXTL_SWEEP_DIRECT_CALLS
  std::printf("direct calls: %zu; refused calls whose outputs were compared: %zu; calls with an allocation "
              "failing: %zu\n",
              directCalls, refusalsChecked, failingAllocationCalls);
#endif
  // What the per-call bounds leave room for.
  std::printf("slowest call: %.2f s of processor time (%s); %.2f s of wall time (%s)\n", slowest.slowestProcessor,
              slowest.slowestProcessorCall.c_str(), slowest.slowestWall, slowest.slowestWallCall.c_str());
  for (const std::string &record : withoutBase)
    std::printf("no base call: %s\n", record.c_str());
  for (const std::string &record : slow)
    std::printf("slow record: %s\n", record.c_str());
  for (const std::string &line : knownWriters)
    std::printf("%s\n", line.c_str());
  for (const sweep::Fault &fault : faults)
    std::printf("FAULT %s\n", fault.line().c_str());
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults (lines FAULT above)";
  EXPECT_TRUE(withoutBase.empty()) << withoutBase.size() << " records swept without a base call (lines above)";
}

// The rows of a registration table (tl/ude/tests/data).
std::size_t tableRows(const std::string &file) {
  std::ifstream stream(std::string(KXTL_SWEEP_SOURCE_DIR) + "tl/ude/tests/data/" + file);
  EXPECT_TRUE(stream.good()) << file;
  std::size_t rows = 0;
  for (std::string line; std::getline(stream, line);)
    if (!line.empty() && line[0] != '#')
      ++rows;
  return rows;
}

// A record registration leaves out is one the sweep never calls.
TEST(HostileCallSweep, SweepsEveryRowOfTheRegistrationTables) {
  const std::vector<sweep::Record> records = sweep::registeredRecords();
  const std::pair<const char *, const char *> tables[] = {
      {"reference", "reference_rows.txt"}, {"fast", "qvx_rows.txt"}, {"spu", "spu_rows.txt"}, {"vpu", "vpu_rows.txt"}};
  for (const auto &[library, file] : tables) {
    const auto swept = std::count_if(records.begin(), records.end(),
                                     [library = library](const sweep::Record &r) { return r.library == library; });
    EXPECT_EQ(static_cast<std::size_t>(swept), tableRows(file)) << library << " records against the rows of " << file;
  }
  const std::vector<std::string> unusable = sweep::unusableWrittenCalls(records);
  EXPECT_TRUE(unusable.empty()) << "written base calls skipped: " << testing::PrintToString(unusable);
}

INSTANTIATE_TEST_SUITE_P(Shards, HostileCallSweep, testing::Range(0, KXTL_SWEEP_SHARDS),
                         [](const testing::TestParamInfo<int> &info) { return "Shard" + std::to_string(info.param); });

} // namespace
