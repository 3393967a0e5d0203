// The agreement sweep itself, over records whose config and kernel are
// known to disagree one way or the other: a config that takes what its
// kernel refuses, and one that refuses what its kernel computes (an empty
// extent, an extent not known yet, an output left unset), must each be
// reported on the cases that show it, over the outputs as the host presets
// them too, and a config that sizes what its kernel computes not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "element_offsets.h"
#include "kxtl/element_type.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "runner.h"
#include "ude/kernel_impl.h"

namespace {

using kxtl::LogicalResult;
using kxtl::Tensor;

using Signature = LogicalResult(Tensor &, const Tensor &);

// out takes in's type, rank and extents.
LogicalResult sameShape(Tensor &out, const Tensor &in) {
  out.type = in.type;
  out.rank = in.rank;
  std::copy(in.shape, in.shape + in.rank, out.shape);
  return LogicalResult::success();
}

// The same, but an element type a host preset stays, and one left unset is
// refused.
LogicalResult needsTheType(Tensor &out, const Tensor &in) {
  if (out.type == kxtl::ElementType::invalid)
    return LogicalResult::failure("fout's type unset");
  const kxtl::ElementType preset = out.type;
  sameShape(out, in);
  out.type = preset;
  return LogicalResult::success();
}

// A config that leaves out as the host made it.
LogicalResult leavesTheOutput(Tensor &, const Tensor &) { return LogicalResult::success(); }

// The same, but a config that refuses an empty extent.
LogicalResult refusesEmptyExtents(Tensor &out, const Tensor &in) {
  for (long d = 0; d < in.rank; ++d)
    if (in.shape[d] == 0)
      return LogicalResult::failure("an empty extent");
  return sameShape(out, in);
}

// The same, but a config that refuses an extent not known yet.
LogicalResult refusesUnknownExtents(Tensor &out, const Tensor &in) {
  for (long d = 0; d < in.rank; ++d)
    if (in.shape[d] < 0)
      return LogicalResult::failure("an extent not known yet");
  return sameShape(out, in);
}

// Copies in into out element by element, reading every element first; an
// empty tensor is copied by doing nothing.
LogicalResult copy(Tensor &out, const Tensor &in) {
  if (out.type != in.type || out.rank != in.rank || !std::equal(in.shape, in.shape + in.rank, out.shape) ||
      in.rank < 0 || in.rank > Tensor::maxRank)
    return LogicalResult::failure("out must have in's type, rank and extents");
  long count = 1;
  for (long d = 0; d < in.rank; ++d)
    if (in.shape[d] < 0 || __builtin_mul_overflow(count, in.shape[d], &count) || count > (1L << 20))
      return LogicalResult::failure("too many elements");
  if (count == 0)
    return LogicalResult::success();
  const long width = in.getElementByteWidth();
  if (!in.hasData() || !out.hasData() || width <= 0)
    return LogicalResult::failure("in and out must have data");
  std::vector<unsigned char> elements;
  const auto *from = static_cast<const unsigned char *>(in.storage->data);
  sweep::walkElements(in, count, [&](long at) { elements.insert(elements.end(), from + at, from + at + width); });
  auto *to = static_cast<unsigned char *>(out.storage->data);
  std::size_t next = 0;
  sweep::walkElements(out, count, [&](long at) {
    std::memcpy(to + at, elements.data() + next, static_cast<std::size_t>(width));
    next += static_cast<std::size_t>(width);
  });
  return LogicalResult::success();
}

// The copy of ranks up to 3 alone, where its config (sameShape) takes them
// all.
LogicalResult copyUpToRank3(Tensor &out, const Tensor &in) {
  if (in.rank > 3)
    return LogicalResult::failure("rank above 3");
  return copy(out, in);
}

// The copy of integer elements that are all 0 alone, as a kernel refuses
// an index past a one-element axis: the data decides, not the shape.
LogicalResult copyZeroIndices(Tensor &out, const Tensor &in) {
  const long width = in.getElementByteWidth();
  long count = 1;
  for (long d = 0; d < in.rank && d < Tensor::maxRank; ++d)
    count = in.shape[d] > 0 && count <= (1L << 20) ? count * in.shape[d] : 0;
  if (kxtl::isFloatType(in.type) || count == 0 || !in.hasData() || width <= 0 || width > 8 || in.rank < 0 ||
      in.rank > Tensor::maxRank)
    return copy(out, in);
  bool zero = true;
  const auto *from = static_cast<const unsigned char *>(in.storage->data);
  sweep::walkElements(in, count, [&](long at) {
    zero = zero && std::all_of(from + at, from + at + width, [](unsigned char b) { return b == 0; });
  });
  if (!zero)
    return LogicalResult::failure("an index out of range");
  return copy(out, in);
}

// The copy of real elements alone, whatever their values.
LogicalResult copyReals(Tensor &out, const Tensor &in) {
  if (!kxtl::isFloatType(in.type))
    return LogicalResult::failure("integer elements");
  return copy(out, in);
}

std::vector<sweep::Fault> disagreementsOf(const char *name, Signature *config, Signature *impl = &copy) {
  auto kernel = std::make_unique<ude::KernelImpl<1, Signature, Signature>>();
  kernel->setFunctions(config, impl);
  kernel->name = name;
  kernel->numOutputs = 1;
  kernel->numInputs = 1;
  kernel->outputTags[0] = ude::TypeTag::Tensor;
  kernel->inputTags[0] = ude::TypeTag::Tensor;
  const sweep::RecordSweep swept = sweep::sweepRecord(sweep::describeRecord(*kernel, "fixture"));
  EXPECT_FALSE(swept.baseFrom.empty()) << name << ": no base call";
  EXPECT_TRUE(swept.faults.empty()) << name << ": " << swept.faults.size() << " faults";
  EXPECT_GT(swept.agreementCases, 0u) << name;
  return swept.disagreements;
}

std::string lines(const std::vector<sweep::Fault> &faults) {
  std::string text;
  for (const sweep::Fault &fault : faults)
    text += fault.line() + "\n";
  return text;
}

// How many disagreements were found on the cases whose mutation starts with
// prefix, their text holding what.
std::size_t count(const std::vector<sweep::Fault> &faults, const std::string &prefix, const std::string &what) {
  return static_cast<std::size_t>(std::count_if(faults.begin(), faults.end(), [&](const sweep::Fault &fault) {
    return fault.mutation.rfind(prefix, 0) == 0 && fault.what.find(what) != std::string::npos;
  }));
}

TEST(ConfigAgreementSelf, AConfigThatSizesWhatItsKernelComputesAgrees) {
  const std::vector<sweep::Fault> disagreements = disagreementsOf("fixture::Agreeing", &sameShape);
  EXPECT_TRUE(disagreements.empty()) << lines(disagreements);
}

TEST(ConfigAgreementSelf, AConfigThatTakesWhatItsKernelRefusesIsReported) {
  const std::vector<sweep::Fault> disagreements = disagreementsOf("fixture::UpToRank3", &sameShape, &copyUpToRank3);
  EXPECT_GT(count(disagreements, "input 0 rank ", "the kernel refuses the outputs its config sized"), 0u)
      << lines(disagreements);
}

// The case of each axis of the base call's input: an extent of 0 there, on
// every tensor of its shape.
TEST(ConfigAgreementSelf, AConfigThatRefusesAnEmptyExtentItsKernelComputesIsReported) {
  const std::vector<sweep::Fault> disagreements = disagreementsOf("fixture::RefusesEmpty", &refusesEmptyExtents);
  const std::size_t empty = count(disagreements, "every tensor of input 0's shape extent[", "an empty extent");
  EXPECT_GT(empty, 0u) << lines(disagreements);
  EXPECT_EQ(count(disagreements, "", "the config refuses what its kernel computes"), disagreements.size())
      << lines(disagreements);
}

// Given at its bound, the extent not known yet is one the kernel computes.
TEST(ConfigAgreementSelf, AConfigThatRefusesAnExtentNotKnownYetIsReported) {
  const std::vector<sweep::Fault> disagreements = disagreementsOf("fixture::RefusesUnknown", &refusesUnknownExtents);
  EXPECT_GT(count(disagreements, "every input of input 0's shape extent[", "an extent not known yet"), 0u)
      << lines(disagreements);
}

// The sweep asks the config with every output unset too, and a host that
// sizes it itself then gives the kernel the call's own, which it computes.
TEST(ConfigAgreementSelf, AConfigThatRefusesAnUnsetOutputItsKernelComputesIsReported) {
  const std::vector<sweep::Fault> disagreements = disagreementsOf("fixture::NeedsTheType", &needsTheType);
  EXPECT_GT(count(disagreements, "", "fout's type unset (the config asked with every output unset)"), 0u)
      << lines(disagreements);
}

// And with each preset named_presets.def names for the record: the fixture
// takes the name of one whose output 0 is preset f32, which its kernel, a
// copy into in's own type, refuses over inputs of another.
TEST(ConfigAgreementSelf, APresetTheConfigKeepsAndItsKernelRefusesIsReported) {
  const std::vector<sweep::Fault> disagreements = disagreementsOf("native::Sigmoid", &needsTheType);
  EXPECT_GT(count(disagreements, "", "the kernel refuses the outputs its config sized (f32"), 0u)
      << lines(disagreements);
  EXPECT_GT(count(disagreements, "", "(the config asked with output 0 preset f32)"), 0u) << lines(disagreements);
}

// An output the host makes whole is asked for in each type its operands may
// have: the fixture takes the name of such a record, and its kernel copies
// real elements alone, which its config, leaving the output to the host,
// does not see.
TEST(ConfigAgreementSelf, AHostMadeOutputOfEveryOperandTypeIsAsked) {
  const std::vector<sweep::Fault> disagreements = disagreementsOf("native::Einsum", &leavesTheOutput, &copyReals);
  EXPECT_GT(count(disagreements, "", "integer elements (the config asked with output 0 made by the host, every tensor "
                                     "of the first input's type in si32)"),
            0u)
      << lines(disagreements);
}

// Its config cannot see the data: the same shapes over integer elements of
// 0, which the kernel computes, acquit it.
TEST(ConfigAgreementSelf, AKernelThatRefusesTheDataAloneIsNoConfigsFault) {
  const std::vector<sweep::Fault> disagreements = disagreementsOf("fixture::ZeroIndices", &sameShape, &copyZeroIndices);
  EXPECT_TRUE(disagreements.empty()) << lines(disagreements);
}

// A refusal whatever the data is not acquitted so.
TEST(ConfigAgreementSelf, AKernelThatRefusesAnElementTypeOverEveryDataIsReported) {
  const std::vector<sweep::Fault> disagreements = disagreementsOf("fixture::Reals", &sameShape, &copyReals);
  EXPECT_GT(count(disagreements, "input 0 type si32", "integer elements"), 0u) << lines(disagreements);
}

} // namespace
