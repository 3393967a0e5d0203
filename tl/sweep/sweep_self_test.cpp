// The sweep itself: records whose faults are known, built as registration
// builds them, must each be reported, and a careful record not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host_values.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "runner.h"

namespace {

using kxtl::LogicalResult;
using kxtl::Tensor;

LogicalResult sameShape(Tensor &out, const Tensor &in) {
  out.type = in.type;
  out.rank = in.rank;
  std::copy(in.shape, in.shape + in.rank, out.shape);
  return LogicalResult::success();
}

bool usable(const Tensor &out, const Tensor &in) {
  return out.hasData() && in.hasData() && out.type == in.type && out.rank == in.rank &&
         std::equal(in.shape, in.shape + in.rank, out.shape);
}

// Copies the bytes both views span: safe for any pair of views.
LogicalResult careful(Tensor &out, const Tensor &in) {
  if (!usable(out, in))
    return LogicalResult::failure("operands do not match");
  const auto to = out.getMutableData<unsigned char>();
  const auto from = in.getData<unsigned char>();
  std::memmove(to.data(), from.data(), std::min(to.size(), from.size()));
  return LogicalResult::success();
}

LogicalResult writesPastOutput(Tensor &out, const Tensor &in) {
  if (!usable(out, in))
    return LogicalResult::failure("operands do not match");
  // The byte after the storage the host described.
  static_cast<unsigned char *>(out.storage->data)[out.storage->size] = 1;
  return LogicalResult::success();
}

LogicalResult writesInput(Tensor &out, const Tensor &in) {
  if (!usable(out, in))
    return LogicalResult::failure("operands do not match");
  in.getMutableData<unsigned char>().data()[0] ^= 1;
  return LogicalResult::success();
}

// Reads the first element whatever the descriptor says.
LogicalResult readsWithoutCheck(Tensor &out, const Tensor &in) {
  volatile float first =
      *reinterpret_cast<const float *>(static_cast<const char *>(in.storage ? in.storage->data : nullptr) + in.offset);
  (void)first;
  return careful(out, in);
}

LogicalResult spinsOnEmpty(Tensor &out, const Tensor &in) {
  volatile long turns = 0;
  while (in.rank > 0 && in.shape[0] == 0)
    turns = turns + 1;
  return careful(out, in);
}

using Signature = LogicalResult(Tensor &, const Tensor &);

std::vector<sweep::Fault> sweepOf(const char *name, Signature *impl) {
  const auto kernel = host::record<1, Signature, Signature>(name, &sameShape, impl);
  // What registration writes into a record beside its functions.
  kernel->numOutputs = 1;
  kernel->numInputs = 1;
  kernel->outputTags[0] = ude::TypeTag::Tensor;
  kernel->inputTags[0] = ude::TypeTag::Tensor;
  return sweep::sweepRecord(sweep::describeRecord(*kernel, "fixture")).faults;
}

// A fault of that change (any, when empty) whose account contains what.
bool reports(const std::vector<sweep::Fault> &faults, const std::string &mutation, const std::string &what) {
  return std::any_of(faults.begin(), faults.end(), [&](const sweep::Fault &fault) {
    return (mutation.empty() || fault.mutation == mutation) && fault.what.find(what) != std::string::npos;
  });
}

// The invoker's own reading of the argument lists is the library's, swept
// with every registered record; here only the kernels' faults count.
bool aboutTheKernel(const sweep::Fault &fault) {
  for (const char *count : {"one input fewer", "no inputs", "one output fewer", "no outputs"})
    if (fault.mutation == count)
      return false;
  return true;
}

std::string lines(const std::vector<sweep::Fault> &faults) {
  std::string text;
  for (const sweep::Fault &fault : faults)
    text += fault.line() + "\n";
  return text;
}

TEST(HostileCallSweepSelf, ACarefulRecordHasNoFault) {
  std::vector<sweep::Fault> faults = sweepOf("fixture::Careful", &careful);
  faults.erase(std::remove_if(faults.begin(), faults.end(), [](const sweep::Fault &f) { return !aboutTheKernel(f); }),
               faults.end());
  EXPECT_TRUE(faults.empty()) << lines(faults);
}

TEST(HostileCallSweepSelf, ReportsEachKindOfFaultAtTheChangeThatShowsIt) {
  struct Case {
    const char *name;
    Signature *impl;
    std::string mutation;
    std::string what;
  };
  const std::vector<Case> cases = {
      // Every call it accepts is a fault, its base call among them.
      {"fixture::WritesPastOutput", &writesPastOutput, "", "wrote byte 0 past the end of output 0"},
      {"fixture::WritesInput", &writesInput, "", "changed byte 0 of input 0"},
      {"fixture::ReadsWithoutCheck", &readsWithoutCheck, "input 0 null data", ""},
      {"fixture::SpinsOnEmpty", &spinsOnEmpty, "input 0 extent[0] 0", "hang: more than 1 s of processor time"},
  };
  for (const Case &c : cases) {
    const std::vector<sweep::Fault> faults = sweepOf(c.name, c.impl);
    EXPECT_TRUE(reports(faults, c.mutation, c.what)) << c.name << ":\n" << lines(faults);
  }
}

} // namespace
