// Every record with a config, called as a host calls it: for each case the
// hostile sweep makes of its base call (but changes of the outputs
// themselves, which a host takes from the config), the config sizes the
// outputs and the kernel is called on them; where the config refuses the
// case, the kernel is called on the outputs the case gives, as a host that
// sized them itself calls it. The two disagree where the config takes what
// its kernel refuses, sizes an output other than the one the kernel writes
// (an extent the kernel sets otherwise; a dynamic one within the room the
// config gave is its own), or refuses what its kernel computes; a kernel
// that computes the same shapes over integer inputs of 0 refused the data,
// which no config sees. The records known to disagree are listed in
// known_disagreements.def with their counts of each kind: each is printed
// with its reason, and any other count fails the shard, as does a
// disagreement of any other record, a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "candidates.h"
#include "runner.h"

namespace {

struct KnownDisagreement {
  const char *record;
  std::size_t cases;
  const char *why;
};

// The config takes what its kernel refuses, or sizes another output.
const std::vector<KnownDisagreement> kKnown = {
#define KXTL_KNOWN_DISAGREEMENT(record, cases, why) {record, cases, why},
#define KXTL_KNOWN_REFUSAL(record, cases, why)
#include "known_disagreements.def"
#undef KXTL_KNOWN_REFUSAL
#undef KXTL_KNOWN_DISAGREEMENT
};

// The config refuses what its kernel computes.
const std::vector<KnownDisagreement> kRefusals = {
#define KXTL_KNOWN_DISAGREEMENT(record, cases, why)
#define KXTL_KNOWN_REFUSAL(record, cases, why) {record, cases, why},
#include "known_disagreements.def"
#undef KXTL_KNOWN_REFUSAL
#undef KXTL_KNOWN_DISAGREEMENT
};

const KnownDisagreement *listedIn(const std::vector<KnownDisagreement> &list, const std::string &label) {
  for (const KnownDisagreement &known : list)
    if (label == known.record)
      return &known;
  return nullptr;
}

// The text with which the sweep reports a config's refusal of a call its
// kernel computes.
bool isRefusal(const sweep::Fault &disagreement) {
  return disagreement.what.rfind("the config refuses what its kernel computes", 0) == 0;
}

// The records with a config, in registration order.
std::vector<sweep::Record> configuredRecords() {
  std::vector<sweep::Record> records;
  for (const sweep::Record &record : sweep::registeredRecords())
    if (record.hasConfig())
      records.push_back(record);
  return records;
}

class ConfigAgreement : public testing::TestWithParam<int> {};

TEST_P(ConfigAgreement, EveryConfigSizesWhatItsKernelComputes) {
  const std::vector<sweep::Record> records = configuredRecords();
  ASSERT_FALSE(records.empty());
  // KXTL_SWEEP_RECORD=<name> takes the records of that name alone.
  const char *only = std::getenv("KXTL_SWEEP_RECORD");
  if (only != nullptr) {
    const std::string unmatched = sweep::unmatchedRecordName(records, only);
    ASSERT_TRUE(unmatched.empty()) << unmatched;
  }
  std::size_t swept = 0;
  std::size_t cases = 0;
  std::size_t disagreeing = 0;
  std::size_t disagreements = 0;
  std::vector<sweep::Fault> faults;
  std::vector<std::string> unexpected;
  std::vector<std::string> known;
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < records.size(); i += KXTL_AGREEMENT_SHARDS) {
    if (only != nullptr && records[i].name != only)
      continue;
    const sweep::RecordSweep result = sweep::sweepRecord(records[i]);
    const std::string label = records[i].label();
    ++swept;
    cases += result.agreementCases;
    faults.insert(faults.end(), result.faults.begin(), result.faults.end());
    if (result.baseFrom.empty())
      faults.push_back({label, "agreement", "", "no base call"});
    disagreements += result.disagreements.size();
    disagreeing += !result.disagreements.empty();
    // Each kind against its own list.
    for (const bool refusals : {false, true}) {
      std::vector<const sweep::Fault *> found;
      for (const sweep::Fault &disagreement : result.disagreements)
        if (isRefusal(disagreement) == refusals)
          found.push_back(&disagreement);
      const std::size_t count = found.size();
      const KnownDisagreement *listed = listedIn(refusals ? kRefusals : kKnown, label);
      const char *kind = refusals ? "cases its config refuses and its kernel computes" : "cases disagree";
      if (listed != nullptr && listed->cases == count) {
        known.push_back(fmt::format("{} {}: {} of {} {}, not judged: {}", refusals ? "KNOWN REFUSAL" : "KNOWN FAULT",
                                    label, count, result.agreementCases, kind, listed->why));
        continue;
      }
      if (listed == nullptr && count == 0)
        continue;
      unexpected.push_back(fmt::format("{}: {} of {} {}, {} listed", label, count, result.agreementCases, kind,
                                       listed != nullptr ? std::to_string(listed->cases) : std::string("none")));
      // The first few, which name the calls.
      for (std::size_t d = 0; d < count && d < 5; ++d)
        unexpected.push_back("  " + found[d]->line());
    }
  }
  if (swept == 0)
    return;
  sweep::symbolizeFaults(faults);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("agreement shard %d: %zu records with a config, %zu cases, %zu disagreements in %zu records, %.0f s\n",
              GetParam(), swept, cases, disagreements, disagreeing, seconds);
  for (const std::string &line : known)
    std::printf("%s\n", line.c_str());
  for (const std::string &line : unexpected)
    std::printf("DISAGREEMENT %s\n", line.c_str());
  for (const sweep::Fault &fault : faults)
    std::printf("FAULT %s\n", fault.line().c_str());
  EXPECT_TRUE(unexpected.empty()) << "counts other than the known ones (lines DISAGREEMENT above)";
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults (lines FAULT above)";
}

// A listed row is judged in the shard of its record: one that names no
// record with a config (renamed, gone, or without its config now), or
// counts no case, would agree unseen. So would a preset of no such record.
TEST(KnownDisagreements, EveryRowNamesARecordWithAConfig) {
  const std::vector<sweep::Record> records = configuredRecords();
  const auto labelled = [&](const std::string &label) {
    return std::any_of(records.begin(), records.end(),
                       [&](const sweep::Record &record) { return record.label() == label; });
  };
  for (const std::vector<KnownDisagreement> *list : {&kKnown, &kRefusals})
    for (const KnownDisagreement &known : *list) {
      EXPECT_TRUE(labelled(known.record)) << known.record << ": no record with a config has the label";
      EXPECT_GT(known.cases, 0u) << known.record;
    }
  struct Preset {
    const char *record;
    std::size_t output;
  };
  const Preset presets[] = {
#define KXTL_NAMED_PRESET(record, output, type) {record, output},
#define KXTL_NAMED_HOST_OUTPUT(record, output) {record, output},
#include "named_presets.def"
#undef KXTL_NAMED_HOST_OUTPUT
#undef KXTL_NAMED_PRESET
  };
  for (const Preset &preset : presets)
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const sweep::Record &record) {
      return record.name == preset.record && preset.output < record.outputTags.size();
    })) << preset.record << " output " << preset.output << ": no record with a config has it";
}

INSTANTIATE_TEST_SUITE_P(Shards, ConfigAgreement, testing::Range(0, KXTL_AGREEMENT_SHARDS),
                         [](const testing::TestParamInfo<int> &info) { return "Shard" + std::to_string(info.param); });

} // namespace
