#include "dynamic_outputs.h"

#include <algorithm>
#include <utility>

#include "arg_specs.h"
#include "candidates.h"
#include "kxtl/m25/codec.h"
#include "kxtl/m30/codec.h"

namespace sweep {

namespace {

using namespace args;
using ET = ElementType;

// A row: the record's name, its inputs (or, empty, its written base call
// with the inputs changed as given), and the extents a host states.
struct Row {
  const char *record;
  std::vector<ArgSpec> inputs;
  // On the written base call: each (input, value) set in turn.
  std::vector<std::pair<std::size_t, ArgSpec>> changes = {};
  std::vector<std::vector<long>> hostExtents = {};
  ShortRoom shortRoom = ShortRoom::refusalNamingIt;
};

const std::vector<Row> &rows() {
  // The detection calls' largest box count, the candidate store's: the
  // config gives their rows as a dynamic extent of it.
  constexpr long everyBox = 4096;
  static const std::vector<Row> table = {
      // Three non-zero elements of six: [-6, 2].
      {"native::NonZero", {tensor(ET::f32, {2, 3}, {0, 1, 0, 2, 3, 0})}},
      // Three marked of six, the room for all six: [-6].
      {"native::MaskedSelect",
       {tensor(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6}), tensor(ET::bool8, {2, 3}, {1, 0, 1, 0, 0, 1})}},
      // Rows 0 and 2 of three: [-3, 2].
      {"native::BoolIndex", {tensor(ET::f32, {3, 2}, {1, 2, 3, 4, 5, 6}), tensor(ET::bool8, {3}, {1, 0, 1})}},
      // Four positions of three channels, three of them at or above 1.5:
      // [-4], [-4], [-4, 2], [-4, 3].
      {"native::Filter",
       {tensor(ET::f32, {2, 2, 3}, {0, 1, 2, 0, 0, 1, 3, 0, 0, 0, 2, 0}), integer(0), integer(3), real64(1.5)}},
      // Two boxes apart, each kept: [-4, 3].
      {"native::NonMaxSuppression",
       {tensor(ET::f32, {1, 2, 4}, {0, 0, 1, 1, 2, 2, 3, 3}), tensor(ET::f32, {1, 1, 2}, {0.5, 0.9}), text("xyxy"),
        real32(0.5f), real32(0.1f), integer(4)}},
      // Every extent dynamic: [-2, -3] of which [2, 2] is written.
      {"native::DynamicSlice", {}},
      // Runs of 1, 2 and 3: [-5, 2].
      {"korvane::RunLengthEncode", {tensor(ET::si8, {5}, {1, 1, 2, 2, 2})}},
      // One packed item: each output's first extent -4.
      {"korvane::FilterCopy", {}},
      // Every box of the top_n of -1: rows of a dynamic extent.
      {"korvane::RcnnPostProcess", {}, {{8, integer(-1)}}},
      {"korvane::DetectionPostProcessQuantized", {}, {{12, integer(everyBox)}}},
      {"korvane::DppQuantized1", {}, {{12, integer(everyBox)}}},
      {"korvane::DppQuantized2", {}, {{13, integer(everyBox)}}},
      {"korvane::DppQuantized3", {}, {{14, integer(everyBox)}}},
      {"korvane::DppQuantized4", {}, {{15, integer(everyBox)}}},
      {"korvane::DppQuantized5", {}, {{16, integer(everyBox)}}},
      {"korvane::FilterPostProcess", {}, {{8, integers({0, 128, 0, 12345, 5, 0, everyBox, 4})}}},
      {"korvane::FPP1", {}, {{8, integers({0, 128, 0, 12345, 5, 0, everyBox, 4})}}},
      {"korvane::FPP2", {}, {{9, integers({0, 128, 0, 12345, 5, 0, everyBox, 4})}}},
      {"korvane::FPP3", {}, {{10, integers({0, 128, 0, 12345, 5, 0, everyBox, 4})}}},
      {"korvane::FPP4", {}, {{11, integers({0, 128, 0, 12345, 5, 0, everyBox, 4})}}},
      {"korvane::FPP5", {}, {{12, integers({0, 128, 0, 12345, 5, 0, everyBox, 4})}}},
      // Configs that leave the count to the host, who states a dynamic one:
      // two non-zero elements of four within a room of four rows.
      {"spu::NonZero", {}, {}, {{-4, 2}}, ShortRoom::refusal},
      // The count, then five pairs' room for the runs of 1, 2 and 3.
      {"m25::RunLengthEncode", {tensor(ET::si8, {5}, {1, 1, 2, 2, 2})}, {}, {{1}, {-5, 2}}, ShortRoom::refusal},
      // The two pairs after a count of 2, in a room of five.
      {"korvane::RlePostProcess",
       {tensor(ET::si8, {8}, {2, 0, 0, 0, 5, 2, 7, 3}), integer(5), integer(4)},
       {},
       {{-5, 2}},
       ShortRoom::truncation},
  };
  return table;
}

} // namespace

std::vector<DynamicOutputCall> dynamicOutputCalls(const std::vector<Record> &records) {
  std::vector<DynamicOutputCall> calls;
  for (const Row &row : rows()) {
    const auto record = std::find_if(records.begin(), records.end(), [&](const Record &r) {
      return r.name == row.record && (row.inputs.empty() || r.inputTags.size() == row.inputs.size());
    });
    if (record == records.end())
      continue;
    CallSpec call;
    if (row.inputs.empty()) {
      const std::vector<CallSpec> written = writtenBaseCalls(*record);
      if (written.empty())
        continue;
      call = written.front();
      for (const auto &[input, value] : row.changes)
        if (input < call.inputs.size())
          call.inputs[input] = value;
    } else {
      call = declaredCall(*record);
      call.inputs = row.inputs;
    }
    calls.push_back({row.record, std::move(call), row.hostExtents, row.shortRoom});
  }
  return calls;
}

std::vector<DynamicOutputFunction> dynamicOutputFunctions() {
  namespace m25 = kxtl::m25::intrinsic;
  namespace m30 = kxtl::m30::intrinsic;
  const auto of = [](auto function) { return reinterpret_cast<const void *>(function); };
  return {
      {of(&m25::RunLengthEncode), 0},
      {of(&m25::CompressPacket), 0},
      {of(&m25::FilterScore), 0},
      {of(&m30::FilterScore), 0},
  };
}

bool hasDynamicOutputCall(const std::string &record) {
  return std::any_of(rows().begin(), rows().end(), [&](const Row &row) { return record == row.record; });
}

} // namespace sweep
