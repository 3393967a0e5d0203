// The sweep itself: records whose faults are known, built as registration
// builds them, must each be reported, and a careful record not at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "host_values.h"
#include "kxtl/context.h"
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

// Over a view of rank 1 (each faulting call costs a child process).
LogicalResult writesPastOutput(Tensor &out, const Tensor &in) {
  if (!usable(out, in))
    return LogicalResult::failure("operands do not match");
  if (in.rank != 1)
    return careful(out, in);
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

// Reads the four bytes after the storage the host described, of a view of
// rank 1.
LogicalResult readsPastInput(Tensor &out, const Tensor &in) {
  if (!usable(out, in) || in.rank != 1)
    return careful(out, in);
  volatile unsigned char past[4];
  std::memcpy(const_cast<unsigned char *>(past), static_cast<const char *>(in.storage->data) + in.storage->size, 4);
  return careful(out, in);
}

// A fault only the sanitizer sees, of a view of rank 1: without it the call
// goes on to its result.
LogicalResult overflowsOnData(Tensor &out, const Tensor &in) {
  volatile int largest = INT_MAX;
  if (in.hasData() && in.rank == 1) {
    volatile int sum = largest + static_cast<int>(in.rank);
    (void)sum;
  }
  return careful(out, in);
}

// Stops the process as the opaque dispatch does, after its last words.
LogicalResult trapsOnScalar(Tensor &out, const Tensor &in) {
  if (in.rank == 0 && in.hasData()) {
    kxtl::Context::get().critical("no opaque type for this scalar");
    ::raise(SIGTRAP);
  }
  return careful(out, in);
}

// Blocks without using the processor.
LogicalResult waitsOnEmpty(Tensor &out, const Tensor &in) {
  while (in.rank > 0 && in.shape[0] == 0)
    ::pause();
  return careful(out, in);
}

// out[i] = in[i] + in[0], reading in[0] anew for each element: over shared
// bytes, in[0] is gone after the first element.
LogicalResult addsFirstElement(Tensor &out, const Tensor &in) {
  if (!usable(out, in) || in.type != kxtl::ElementType::f32 || !in.isContiguous() || !out.isContiguous())
    return LogicalResult::failure("operands do not match");
  const auto from = in.getData<float>();
  const auto to = out.getMutableData<float>();
  for (std::size_t i = 0; i < to.size() && i < from.size(); ++i)
    to.data()[i] = from.data()[i] + *static_cast<const volatile float *>(from.data());
  return LogicalResult::success();
}

// The same, saying that its own loop stands aside.
LogicalResult addsFirstElementAfterSayingSo(Tensor &out, const Tensor &in) {
  kxtl::Context::get().error("standing aside for the reference loop");
  return addsFirstElement(out, in);
}

using Signature = LogicalResult(Tensor &, const Tensor &);

template <ude::SharedStorage Sharing = ude::SharedStorage::copyInputs>
std::vector<sweep::Fault> sweepOf(const char *name, Signature *impl, int silentSeconds = sweep::silentCallSeconds) {
  auto kernel = std::make_unique<ude::KernelImpl<1, Signature, Signature, Sharing>>();
  kernel->name = name;
  kernel->setFunctions(&sameShape, impl);
  // What registration writes into a record beside its functions.
  kernel->numOutputs = 1;
  kernel->numInputs = 1;
  kernel->outputTags[0] = ude::TypeTag::Tensor;
  kernel->inputTags[0] = ude::TypeTag::Tensor;
  return sweep::sweepRecord(sweep::describeRecord(*kernel, "fixture"), silentSeconds).faults;
}

// A fault of that change (any, when empty) whose account contains what.
bool reports(const std::vector<sweep::Fault> &faults, const std::string &mutation, const std::string &what) {
  return std::any_of(faults.begin(), faults.end(), [&](const sweep::Fault &fault) {
    return (mutation.empty() || fault.mutation == mutation) && fault.what.find(what) != std::string::npos;
  });
}

// The invoker's own reading of the argument lists and of Ptr values is the
// library's, swept with every registered record; here only the kernels'
// faults count.
bool aboutTheKernel(const sweep::Fault &fault) {
  for (const char *count : {"one input fewer", "no inputs", "one output fewer", "no outputs"})
    if (fault.mutation == count)
      return false;
  return fault.mutation.find("a Ptr to a tensor") == std::string::npos;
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
      // The byte after the output lies in the page after its buffer.
      {"fixture::WritesPastOutput", &writesPastOutput, "input 0 rank 1", "SIGSEGV"},
      {"fixture::WritesInput", &writesInput, "", "changed byte 0 of input 0"},
      {"fixture::ReadsWithoutCheck", &readsWithoutCheck, "input 0 null data", ""},
      {"fixture::ReadsPastInput", &readsPastInput, "input 0 rank 1", "SIGSEGV"},
      {"fixture::OverflowsOnData", &overflowsOnData, "input 0 rank 1", "runtime error: signed integer overflow"},
      {"fixture::TrapsOnScalar", &trapsOnScalar, "input 0 rank 0", "SIGTRAP: no opaque type for this scalar"},
      {"fixture::SpinsOnEmpty", &spinsOnEmpty, "input 0 extent[0] 0", "hang: more than 5 s of processor time"},
  };
  for (const Case &c : cases) {
    const std::vector<sweep::Fault> faults = sweepOf(c.name, c.impl);
    EXPECT_TRUE(reports(faults, c.mutation, c.what)) << c.name << ":\n" << lines(faults);
  }
}

TEST(HostileCallSweepSelf, ReportsACallBlockedWithoutUsingTheProcessor) {
  const std::vector<sweep::Fault> faults = sweepOf("fixture::WaitsOnEmpty", &waitsOnEmpty, 3);
  EXPECT_TRUE(reports(faults, "input 0 extent[0] 0", "hang: no answer for 3 s")) << lines(faults);
}

// A record that gets the views as given and reads an input it has written
// over: a fault where it says its own loop stood aside, its definition
// where it does not.
TEST(HostileCallSweepSelf, ComparesSharedWithSeparateBuffersWhereTheKernelDoesNotDefineThem) {
  constexpr auto given = ude::SharedStorage::asGiven;
  const std::vector<sweep::Fault> standsAside =
      sweepOf<given>("fixture::AddsFirstElementAfterSayingSo", &addsFirstElementAfterSayingSo);
  EXPECT_TRUE(reports(standsAside, "output 0 over input 0", "success unlike separate buffers")) << lines(standsAside);
  const std::vector<sweep::Fault> ownLoop = sweepOf<given>("fixture::AddsFirstElement", &addsFirstElement);
  EXPECT_FALSE(reports(ownLoop, "", "unlike separate buffers")) << lines(ownLoop);
  // With a copy of the shared input, as the invoker gives by default, no
  // difference is left to see.
  const std::vector<sweep::Fault> copied = sweepOf("fixture::AddsFirstElementCopied", &addsFirstElement);
  EXPECT_FALSE(reports(copied, "", "unlike separate buffers")) << lines(copied);
}

} // namespace
