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
#include <map>
#include <set>
#include <string>
#include <vector>

#include "call.h"
#include "exported.h"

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

TEST(ExportTable, EveryExportedFunctionIsSweptOrExcluded) {
  const std::vector<std::string> exported = sweep::exportedFunctions(KXTL_SWEEP_LIBRARY);
  ASSERT_FALSE(exported.empty()) << "no export table read from " << KXTL_SWEEP_LIBRARY;
  const std::map<std::string, std::string> swept = sweptFunctions();
  const std::vector<sweep::ExportExclusion> exclusions = sweep::exportExclusions();
  std::vector<std::string> unswept;
  std::set<std::string> exclusionsUsed;
  std::size_t counted = 0;
  const bool list = std::getenv("KXTL_SWEEP_LIST_EXPORTS") != nullptr;
  for (const std::string &name : exported) {
    if (!sweep::takesTensors(name))
      continue;
    ++counted;
    std::string how;
    if (const auto found = swept.find(name); found != swept.end()) {
      how = found->second;
    } else {
      const auto excluded = std::find_if(exclusions.begin(), exclusions.end(), [&](const sweep::ExportExclusion &e) {
        return name.rfind(e.prefix, 0) == 0;
      });
      if (excluded != exclusions.end()) {
        how = "excluded: " + excluded->reason;
        exclusionsUsed.insert(excluded->prefix);
      }
    }
    if (how.empty())
      unswept.push_back(name);
    if (list)
      std::printf("%s | %s\n", name.c_str(), how.empty() ? "NOT SWEPT" : how.c_str());
  }
  std::printf("%zu exported functions that take tensors, %zu swept by neither nor excluded\n", counted,
              unswept.size());
  EXPECT_TRUE(unswept.empty()) << "exported, neither swept nor excluded:\n" << testing::PrintToString(unswept);
  // An exclusion that matches nothing is stale.
  for (const sweep::ExportExclusion &exclusion : exclusions)
    EXPECT_TRUE(exclusionsUsed.count(exclusion.prefix) != 0) << "stale exclusion " << exclusion.prefix;
  // An own sweep of a function a record calls, or of one not exported, is
  // misplaced.
  for (const sweep::ExportedCall &call : sweep::exportedCalls()) {
    const std::string name = sweep::functionName(call.function);
    EXPECT_TRUE(std::binary_search(exported.begin(), exported.end(), name)) << name << " is not exported";
  }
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
  std::size_t swept = 0;
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < calls.size(); i += 4) {
    const std::vector<std::string> found = sweep::sweepExportedCall(calls[i], sweep::functionName(calls[i].function));
    faults.insert(faults.end(), found.begin(), found.end());
    ++swept;
  }
  std::printf("%zu functions swept directly, %zu faults\n", swept, faults.size());
  for (const std::string &fault : faults)
    std::printf("FAULT %s\n", fault.c_str());
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults (lines FAULT above)";
}

INSTANTIATE_TEST_SUITE_P(Shards, ExportedSweep, testing::Range(0, 4),
                         [](const testing::TestParamInfo<int> &info) { return "Shard" + std::to_string(info.param); });

} // namespace
