// Every kernel with a dynamic output (dynamic_outputs.cpp), given its
// outputs as its config makes them (or as a host states them where the
// config leaves them to it): each extent below 0 over bytes for its
// magnitude, the room the kernel writes within before it sets the extent
// it wrote. Through the record and directly, it gives what the same call
// with the bound stated as positive gives; a room too small for its data
// is refused naming the dynamic extent, and bytes that do not hold the
// room are refused as the records' conversion refuses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "call.h"
#include "dynamic_outputs.h"
#include "exported.h"
#include "failing_allocation.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/shape_helpers.h"
#include "ude/kernel_impl.h"

namespace {

using kxtl::Tensor;
using sweep::ArgSpec;
using sweep::CallSpec;
using sweep::HostCall;
using sweep::Record;
using sweep::ShortRoom;
using sweep::TensorSpec;

struct Answer {
  bool accepted = false;
  std::string message;
  std::vector<std::vector<unsigned char>> outputs;
  std::vector<std::vector<long>> extents;
  std::string damage;
};

// The call through the record, or with direct the exported function given
// the views as converted (each descriptor over a Storage of its own).
Answer invokeImpl(const ude::Kernel &kernel, const CallSpec &call, bool direct) {
  HostCall run(call, false);
  if (direct)
    ude::detail::setInvokeSeparation(ude::detail::InvokeSeparation::none);
  ude::InvokeResult result = run.invoke(kernel, false);
  ude::detail::setInvokeSeparation(ude::detail::InvokeSeparation::separate);
  Answer answer{result.success, result.message != nullptr ? result.message : "", run.outputBytes(), run.statedExtents(),
                run.damage()};
  std::free(result.message);
  return answer;
}

// The call with each output's extents stated as given, over the view and
// buffer of their magnitudes (positive: the bound stated as it is).
CallSpec withOutputs(CallSpec call, const std::vector<std::vector<long>> &stated,
                     const std::vector<kxtl::ElementType> &types, bool dynamic) {
  for (std::size_t o = 0; o < call.outputs.size() && o < stated.size(); ++o) {
    if (call.outputs[o].tag != ude::TypeTag::Tensor)
      continue;
    TensorSpec tensor;
    tensor.type = types[o];
    for (long extent : stated[o])
      tensor.shape.push_back(kxtl::extentMagnitude(extent));
    if (dynamic && std::any_of(stated[o].begin(), stated[o].end(), [](long extent) { return extent < 0; }))
      tensor.dynamicShape = stated[o];
    call.outputs[o].tensor = tensor;
    call.outputs[o].extentsForConfig = false;
  }
  return call;
}

// The first output and axis stated dynamic whose extent the bound call
// wrote as at least 2: where a room one smaller than that is too small.
bool shrinkableAxis(const std::vector<std::vector<long>> &stated, const std::vector<std::vector<long>> &written,
                    std::size_t &output, std::size_t &axis) {
  for (std::size_t o = 0; o < stated.size() && o < written.size(); ++o)
    for (std::size_t a = 0; a < stated[o].size() && a < written[o].size(); ++a)
      if (stated[o][a] < 0 && written[o][a] >= 2) {
        output = o;
        axis = a;
        return true;
      }
  return false;
}

const Record *findRecord(const std::vector<Record> &records, const sweep::DynamicOutputCall &row) {
  for (const Record &record : records)
    if (record.name == row.record && record.inputTags.size() == row.call.inputs.size())
      return &record;
  return nullptr;
}

// The outputs' extents and types as the record's config states them (the
// host's where it states them); false, with the config's refusal said, when
// the config refuses the call.
bool statedOutputs(const Record &record, const sweep::DynamicOutputCall &row, std::vector<std::vector<long>> &stated,
                   std::vector<kxtl::ElementType> &types) {
  stated.assign(row.call.outputs.size(), {});
  types.assign(row.call.outputs.size(), kxtl::ElementType::invalid);
  if (record.hasConfig()) {
    HostCall asked(row.call, true);
    ude::InvokeResult configured = asked.invoke(*record.kernel, true);
    const bool accepted = configured.success;
    if (!accepted)
      ADD_FAILURE() << "the config refuses: " << (configured.message != nullptr ? configured.message : "");
    std::free(configured.message);
    if (!accepted)
      return false;
    stated = asked.statedExtents();
    for (std::size_t o = 0; o < types.size(); ++o)
      types[o] = asked.statedTypes()[o];
  }
  for (std::size_t o = 0; o < row.hostExtents.size() && o < stated.size(); ++o) {
    if (!row.hostExtents[o].empty())
      stated[o] = row.hostExtents[o];
    if (types[o] == kxtl::ElementType::invalid)
      types[o] = row.call.outputs[o].tensor.type;
  }
  return true;
}

TEST(DynamicOutputs, EveryRecordWritesWithinTheRoomOfItsDynamicExtentsAndSetsThem) {
  const std::vector<Record> records = sweep::registeredRecords();
  const std::vector<sweep::DynamicOutputCall> rows = sweep::dynamicOutputCalls(records);
  for (const char *name : {"native::NonZero", "native::MaskedSelect", "native::BoolIndex", "spu::NonZero"})
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const auto &row) { return row.record == name; })) << name;
  std::size_t checked = 0;
  for (const sweep::DynamicOutputCall &row : rows) {
    SCOPED_TRACE(row.record);
    const Record *record = findRecord(records, row);
    ASSERT_NE(record, nullptr);
    const ude::Kernel &kernel = *record->kernel;
    // The outputs' types and extents, as the config makes them (the
    // host's where it states them).
    std::vector<std::vector<long>> stated;
    std::vector<kxtl::ElementType> types;
    ASSERT_TRUE(statedOutputs(*record, row, stated, types));
    ASSERT_TRUE(std::any_of(stated.begin(), stated.end(), [](const std::vector<long> &extents) {
      return std::any_of(extents.begin(), extents.end(), [](long extent) { return extent < 0; });
    })) << "no dynamic extent";

    const CallSpec bound = withOutputs(row.call, stated, types, false);
    const Answer positive = invokeImpl(kernel, bound, false);
    ASSERT_TRUE(positive.accepted) << "the bound stated positive: " << positive.message;
    const CallSpec dynamic = withOutputs(row.call, stated, types, true);
    for (const bool direct : {false, true}) {
      SCOPED_TRACE(direct ? "directly" : "through the record");
      const Answer answer = invokeImpl(kernel, dynamic, direct);
      EXPECT_TRUE(answer.damage.empty()) << answer.damage;
      ASSERT_TRUE(answer.accepted) << answer.message;
      // The extents written back and every byte of the room: as the bound
      // stated positive gives them.
      EXPECT_EQ(answer.extents, positive.extents);
      EXPECT_EQ(answer.outputs, positive.outputs);
    }

    // A room one smaller than the extent written, and bytes one short of
    // the room.
    std::size_t output = 0, axis = 0;
    if (row.shortRoom != ShortRoom::truncation && shrinkableAxis(stated, positive.extents, output, axis)) {
      std::vector<std::vector<long>> smaller = stated;
      const long room = positive.extents[output][axis] - 1;
      // Outputs that share that dynamic extent share the smaller one.
      for (std::vector<long> &extents : smaller)
        if (axis < extents.size() && extents[axis] == stated[output][axis])
          extents[axis] = -room;
      const std::string named = fmt::format("dynamic extent {} at axis {}", -room, axis);
      for (const bool direct : {false, true}) {
        const Answer answer = invokeImpl(kernel, withOutputs(row.call, smaller, types, true), direct);
        EXPECT_FALSE(answer.accepted) << (direct ? "directly: " : "") << "a room of " << room;
        if (row.shortRoom == ShortRoom::refusalNamingIt) {
          EXPECT_NE(answer.message.find(named), std::string::npos) << answer.message;
        }
      }
    }
    if (row.shortRoom == ShortRoom::truncation) {
      std::vector<std::vector<long>> smaller = stated;
      for (std::vector<long> &extents : smaller)
        for (long &extent : extents)
          extent = extent < 0 ? -1 : extent;
      const Answer answer = invokeImpl(kernel, withOutputs(row.call, smaller, types, true), false);
      EXPECT_TRUE(answer.accepted) << answer.message;
    }
    for (std::size_t o = 0; o < stated.size(); ++o) {
      if (std::none_of(stated[o].begin(), stated[o].end(), [](long extent) { return extent < 0; }))
        continue;
      CallSpec short_ = dynamic;
      short_.outputs[o].tensor.byteSizeDelta = -1;
      const Answer refused = invokeImpl(kernel, short_, false);
      EXPECT_FALSE(refused.accepted);
      EXPECT_NE(refused.message.find(fmt::format("(Impl invoke) The output params: The {}-th parameter fails to "
                                                 "convert. The tensor's ",
                                                 o)),
                std::string::npos)
          << refused.message;
      EXPECT_NE(refused.message.find("do not hold the room its dynamic extent"), std::string::npos) << refused.message;
      const Answer direct = invokeImpl(kernel, short_, true);
      EXPECT_FALSE(direct.accepted);
      if (!record->isDevice()) {
        EXPECT_NE(direct.message.find(refused.message), std::string::npos) << direct.message;
      }
      break;
    }
    ++checked;
  }
  std::printf("%zu records with dynamic outputs called as their configs make them\n", checked);
  EXPECT_EQ(checked, rows.size());
}

// The outputs' bytes a host sees after the call with allocation failing
// failing (0: none), or nothing where it succeeded; the allocations counted.
struct FailingAnswer {
  bool accepted = false;
  std::vector<std::vector<unsigned char>> given;
  std::vector<std::vector<unsigned char>> after;
  long counted = 0;
};

FailingAnswer invokeFailing(const ude::Kernel &kernel, const CallSpec &call, bool direct, long failing) {
  HostCall run(call, false);
  FailingAnswer answer;
  answer.given = run.outputBytes();
  if (direct)
    ude::detail::setInvokeSeparation(ude::detail::InvokeSeparation::none);
  const ude::InvokeResult result = run.invokeWithin(kernel, false, [&](const auto &record) {
    const sweep::AllocationWindow window(failing);
    ude::InvokeResult given = record();
    answer.counted = window.counted();
    return given;
  });
  ude::detail::setInvokeSeparation(ude::detail::InvokeSeparation::separate);
  answer.accepted = result.success;
  std::free(result.message);
  answer.after = run.outputBytes();
  return answer;
}

// The same calls, packed into the room of their dynamic extents, once with
// each of their allocations failing: a failure leaves every output (its
// descriptor's extents and its bytes) as the host gave it.
TEST(DynamicOutputs, AFailedAllocationLeavesEveryDynamicOutputAsGiven) {
  const std::vector<Record> records = sweep::registeredRecords();
  std::size_t calls = 0;
  for (const sweep::DynamicOutputCall &row : sweep::dynamicOutputCalls(records)) {
    SCOPED_TRACE(row.record);
    const Record *record = findRecord(records, row);
    ASSERT_NE(record, nullptr);
    const ude::Kernel &kernel = *record->kernel;
    std::vector<std::vector<long>> stated;
    std::vector<kxtl::ElementType> types;
    ASSERT_TRUE(statedOutputs(*record, row, stated, types));
    const CallSpec dynamic = withOutputs(row.call, stated, types, true);
    for (const bool direct : {false, true}) {
      SCOPED_TRACE(direct ? "directly" : "through the record");
      const FailingAnswer whole = invokeFailing(kernel, dynamic, direct, 0);
      ASSERT_TRUE(whole.accepted);
      for (long failing = 1; failing <= whole.counted; ++failing) {
        const FailingAnswer answer = invokeFailing(kernel, dynamic, direct, failing);
        ++calls;
        if (answer.accepted)
          EXPECT_EQ(answer.after, whole.after) << "allocation " << failing << " of " << whole.counted;
        else
          EXPECT_EQ(answer.after, answer.given) << "allocation " << failing << " of " << whole.counted;
      }
    }
  }
  std::printf("%zu calls with an allocation failing\n", calls);
  EXPECT_GT(calls, 0u);
}

// The exported functions no record calls, over their direct sweeps' base
// calls with the output's first extent stated dynamic.
TEST(DynamicOutputs, EveryExportedFunctionWritesWithinTheRoomOfItsDynamicExtent) {
  const std::vector<sweep::ExportedCall> calls = sweep::exportedCalls();
  for (const sweep::DynamicOutputFunction &function : sweep::dynamicOutputFunctions()) {
    const auto call = std::find_if(calls.begin(), calls.end(),
                                   [&](const sweep::ExportedCall &c) { return c.function == function.function; });
    ASSERT_NE(call, calls.end());
    const std::string name = sweep::functionName(function.function);
    SCOPED_TRACE(name);
    std::vector<Tensor> bound = call->tensors();
    ASSERT_TRUE(call->call(bound).succeeded);
    const long written = bound[function.output].shape[0];
    std::vector<Tensor> dynamic = call->tensors();
    const long room = dynamic[function.output].shape[0];
    dynamic[function.output].shape[0] = -room;
    const kxtl::LogicalResult result = call->call(dynamic);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(dynamic[function.output].getShape().vec(), bound[function.output].getShape().vec());
    // With each allocation failing in turn: a failure (a refusal or an
    // exception) leaves the room's bytes and its extent as given.
    long made = 0;
    {
      std::vector<Tensor> counted = call->tensors();
      counted[function.output].shape[0] = -room;
      const sweep::AllocationWindow window(0);
      (void)call->call(counted);
      made = window.counted();
    }
    for (long failing = 1; failing <= made; ++failing) {
      std::vector<Tensor> tensors = call->tensors();
      tensors[function.output].shape[0] = -room;
      const Tensor &output = tensors[function.output];
      const std::string given(static_cast<const char *>(output.storage->data), output.storage->size);
      bool failed = false;
      try {
        const sweep::AllocationWindow window(failing);
        failed = call->call(tensors).failed();
      } catch (const std::exception &) {
        failed = true;
      }
      if (failed) {
        EXPECT_EQ(std::string(static_cast<const char *>(output.storage->data), output.storage->size), given)
            << "allocation " << failing << " of " << made;
        EXPECT_EQ(output.shape[0], -room) << "allocation " << failing << " of " << made;
      }
    }
    EXPECT_EQ(std::string(static_cast<const char *>(dynamic[function.output].storage->data),
                          dynamic[function.output].storage->size),
              std::string(static_cast<const char *>(bound[function.output].storage->data),
                          bound[function.output].storage->size));
    if (written >= 2) {
      std::vector<Tensor> smaller = call->tensors();
      smaller[function.output].shape[0] = -(written - 1);
      const kxtl::LogicalResult refused = call->call(smaller);
      EXPECT_FALSE(refused.succeeded);
      EXPECT_NE(refused.message.find(fmt::format("dynamic extent {} at axis 0", -(written - 1))), std::string::npos)
          << refused.message;
    }
    // A room past the bytes: refused as a record's conversion refuses it.
    std::vector<Tensor> past = call->tensors();
    past[function.output].shape[0] = -(room + 1);
    const kxtl::LogicalResult refused = call->call(past);
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.message, std::string(kxtl::outputRefusalPrefix) +
                                   kxtl::dynamicRoomViewText(function.output, past[function.output]));
  }
}

} // namespace
