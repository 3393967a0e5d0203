// A host follows the protocol: the config on an output without data, then
// the kernel on an output of the shape and type the config gave. Each config
// must refuse what its kernel refuses and give what its kernel serves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "common/tests/integer_tensors.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/binary_config.h"
#include "config/gather_scatter_config.h"
#include "kxtl/native/data_movement_config.h"
#include "kxtl/native/gather.h"
#include "kxtl/native/move.h"
#include "kxtl/native/reduce.h"
#include "kxtl/native/reduction_config.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

// The same operands given to both functions of one kernel.
struct AgreementCase {
  const char *what;
  // Takes the output alone; the operands are bound inside the function, so kernels with different
  // parameter lists fit one table.
  std::function<LogicalResult(Tensor &)> config;
  std::function<LogicalResult(Tensor &)> kernel;
  // Whether the config must succeed. The kernel is then held to what the config answered.
  bool served;
  // The output the kernel gets when the config refuses.
  std::vector<long> refusedShape = {1};
  // Should suit the operands of a refused case, as should the shape: an output that is wrong in
  // itself could make the kernel fail for another reason than the one tested.
  ET refusedType = ET::si32;
};

// Fills a tensor with 1 to 7 in turn, so {2, 3} holds 1, 2, 3, 4, 5, 6. No element is 0, which
// lets the integer division cases use one tensor as both dividend and divisor.
Tensor ints(std::vector<long> shape, ET type = ET::si32) {
  // Starting at 1 gives a shape without axes one element; an extent of 0 brings the count to 0 and
  // leaves the values empty.
  long count = 1;
  for (long extent : shape)
    count *= extent;
  std::vector<long> values(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<long>(i % 7) + 1;
  return integerTensor(shape, type, values);
}

// Fills with 0, 0.5, 1 and so on. Element 0 is zero, so a tensor divided by itself starts with
// 0/0, which is a NaN in floating point; the division case looks at success alone.
Tensor floats(std::vector<long> shape) {
  Tensor tensor = allocateContiguousTensor(shape, ET::f32);
  const auto data = tensor.getMutableData<float>();
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<float>(i) * 0.5f;
  return tensor;
}

TEST(ConfigKernelAgreement, ConfigThenKernelOnTheSameOperands) {
  const Tensor row5 = ints({5});
  const Tensor grid = ints({2, 3});
  const Tensor f234 = floats({2, 3, 4});
  const Tensor si32x3 = ints({3});
  const Tensor si8x3 = ints({3}, ET::si8);
  // Builds config and kernel from one set of arguments, so the two cannot drift apart. The inner
  // lambdas capture by copy because src, start, end and step are parameters that are gone once
  // scatter returns.
  const auto scatter = [&](Tensor src, long start, long end, long step) {
    return std::pair<std::function<LogicalResult(Tensor &)>, std::function<LogicalResult(Tensor &)>>{
        [=](Tensor &o) { return SliceScatterConfig(o, row5, src, 0, start, end, step); },
        [=](Tensor &o) { return SliceScatter(o, row5, src, 0, start, end, step); }};
  };
  std::vector<AgreementCase> cases;
  const auto add = [&](const char *what, auto pair, bool served) {
    // The {5} is row5's shape, the one a scatter into row5 writes, so a refusing kernel has no
    // output shape to object to.
    cases.push_back({what, pair.first, pair.second, served, {5}});
  };
  // Src's extent must equal the number of positions walked: from 4 down to 1, exclusive, these are
  // 4, 3 and 2, hence 3.
  add("slice scatter downwards", scatter(ints({3}), 4, 1, -1), true);
  add("slice scatter start = end", scatter(ints({0}), 2, 2, 1), true);
  // A step of 0 counts as the single position start, so src has one element.
  add("slice scatter step 0", scatter(ints({1}), 2, 4, 0), true);
  // Positions 0 and 3; the next, 6, lies past the end, so a step that does not divide the range
  // still counts 2.
  add("slice scatter wide step", scatter(ints({2}), 0, 5, 3), true);
  // The same three positions as the first case, with a src of two.
  add("slice scatter count off", scatter(ints({2}), 4, 1, -1), false);
  // The refused output has the full shape of f234, which is what reducing over no axis would
  // leave.
  cases.push_back({"mean of no axes", [&](Tensor &o) { return ReduceMeanConfig(o, f234, {}, false); },
                   [&](Tensor &o) { return ReduceMean(o, f234, {}, false); }, false, {2, 3, 4}, ET::f32});
  cases.push_back({"mean", [&](Tensor &o) { return ReduceMeanConfig(o, f234, {1}, true); },
                   [&](Tensor &o) { return ReduceMean(o, f234, {1}, true); }, true});
  cases.push_back({"all of f32", [&](Tensor &o) { return ReduceAllConfig(o, f234, {0, 2}, false); },
                   [&](Tensor &o) { return ReduceAll(o, f234, {0, 2}, false); }, true});
  cases.push_back({"any of si32", [&](Tensor &o) { return ReduceAnyConfig(o, grid, {1}, true); },
                   [&](Tensor &o) { return ReduceAny(o, grid, {1}, true); }, true});
  cases.push_back({"div of si32", [&](Tensor &o) { return DivConfig(o, si32x3, si32x3); },
                   [&](Tensor &o) { return Div(o, si32x3, si32x3); }, true});
  cases.push_back({"div of si8", [&](Tensor &o) { return DivConfig(o, si8x3, si8x3); },
                   [&](Tensor &o) { return Div(o, si8x3, si8x3); }, true});
  cases.push_back({"div of f32", [&](Tensor &o) { return DivConfig(o, f234, f234); },
                   [&](Tensor &o) { return Div(o, f234, f234); }, true});
  cases.push_back({"transpose", [&](Tensor &o) { return TransposeConfig(o, grid, {1, 0}); },
                   [&](Tensor &o) { return Transpose(o, grid, {1, 0}); }, true});
  // Taking axis 0 twice from {2, 3} would give {2, 2}, so the refused output has that shape and
  // only the repeated axis is left to refuse.
  cases.push_back({"transpose repeated axis", [&](Tensor &o) { return TransposeConfig(o, grid, {0, 0}); },
                   [&](Tensor &o) { return Transpose(o, grid, {0, 0}); }, false, {2, 2}});

  for (const AgreementCase &c : cases) {
    Tensor described;
    const LogicalResult config = c.config(described);
    EXPECT_EQ(config.succeeded, c.served) << c.what << ": " << config.message;
    // Branches on what the config answered and not on c.served, so the kernel is still compared
    // with the config when the config's answer was unexpected.
    if (config.succeeded) {
      // Shape and type both come from the config; a type the kernel cannot write would show up as
      // a failure of the kernel below.
      Tensor fout = allocateContiguousTensor(described.getShape(), described.type);
      const LogicalResult kernel = c.kernel(fout);
      EXPECT_TRUE(kernel.succeeded) << c.what << ": " << kernel.message;
    } else {
      Tensor fout = allocateContiguousTensor(c.refusedShape, c.refusedType);
      EXPECT_TRUE(c.kernel(fout).failed()) << c.what;
    }
  }
}

// A config refusing a call answers as its kernel does on an output the host
// sized itself; one serving a call sizes what its kernel computes.
TEST(ConfigKernelAgreement, GathersRefuseWhatTheirKernelsRefuse) {
  struct Case {
    const char *what;
    std::function<LogicalResult(Tensor &)> config;
    std::function<LogicalResult(Tensor &)> kernel;
    // The refusal of both, or empty where both compute.
    std::string message;
    // Read only when message is set; it is the shape the call would have had if its indices were
    // acceptable.
    std::vector<long> refusedShape = {};
  };
  const Tensor fin = floats({2, 3, 4});
  const Tensor emptyRows = allocateContiguousTensor({2, 0, 4}, ET::f32);
  const Tensor emptyBatch = allocateContiguousTensor({0, 3, 4}, ET::f32);
  // Two tuples of one index each, 1 and 0, which pick on axis 0. They fit fin's extent 2 and no
  // index fits emptyBatch's extent 0, while noTuples asks for nothing and so fits even there.
  const Tensor tuples = integerTensor({2, 1}, ET::si32, {1, 0});
  const Tensor noTuples = integerTensor({0, 1}, ET::si32, {});
  const Tensor realIndices = floats({2, 1});
  // Values 0 to 3 are in range on fin's last axis of extent 4. The element gather takes ui8
  // indices and the select refuses them, so one tensor serves both cases.
  const Tensor byteIndex = makeTensor<unsigned char>({2, 3, 1}, ET::ui8, {0, 1, 2, 3, 0, 1});
  const std::vector<Case> cases = {
      {"nd rows", [&](Tensor &o) { return GatherNDConfig(o, fin, tuples, 0); },
       [&](Tensor &o) { return GatherND(o, fin, tuples, 0); }, ""},
      {"nd empty rows", [&](Tensor &o) { return GatherNDConfig(o, emptyRows, tuples, 0); },
       [&](Tensor &o) { return GatherND(o, emptyRows, tuples, 0); }, ""},
      {"nd no tuples", [&](Tensor &o) { return GatherNDConfig(o, emptyBatch, noTuples, 0); },
       [&](Tensor &o) { return GatherND(o, emptyBatch, noTuples, 0); }, ""},
      {"nd tuples into an empty axis", [&](Tensor &o) { return GatherNDConfig(o, emptyBatch, tuples, 0); },
       [&](Tensor &o) { return GatherND(o, emptyBatch, tuples, 0); }, "index value out of tensor range.", {2, 3, 4}},
      {"nd real indices", [&](Tensor &o) { return GatherNDConfig(o, fin, realIndices, 0); },
       [&](Tensor &o) { return GatherND(o, fin, realIndices, 0); },
       "indices element type f32 is not si8, si16, si32 or si64", {2, 3, 4}},
      {"elements ui8 index", [&](Tensor &o) { return GatherElementsConfig(o, fin, byteIndex, 2); },
       [&](Tensor &o) { return GatherElements(o, fin, byteIndex, 2); }, ""},
      {"elements index past fin off the axis",
       [&](Tensor &o) { return GatherElementsConfig(o, emptyRows, byteIndex, 2); },
       [&](Tensor &o) { return GatherElements(o, emptyRows, byteIndex, 2); },
       "index larger than input off the gather axis", {2, 3, 1}},
      {"elements index into an empty axis",
       [&](Tensor &o) { return GatherElementsConfig(o, emptyBatch, integerTensor({1, 3, 4}, ET::si8, std::vector<long>(12, 0)), 0); },
       [&](Tensor &o) { return GatherElements(o, emptyBatch, integerTensor({1, 3, 4}, ET::si8, std::vector<long>(12, 0)), 0); },
       "index value out of tensor range.", {1, 3, 4}},
      {"select from an empty axis", [&](Tensor &o) { return IndexSelectConfig(o, emptyRows, integerTensor({}, ET::si64, {0}), 1); },
       [&](Tensor &o) { return IndexSelect(o, emptyRows, integerTensor({}, ET::si64, {0}), 1); },
       "index value out of tensor range.", {2, 4}},
      {"select nothing", [&](Tensor &o) { return IndexSelectConfig(o, emptyRows, integerTensor({0}, ET::si64, {}), 1); },
       [&](Tensor &o) { return IndexSelect(o, emptyRows, integerTensor({0}, ET::si64, {}), 1); }, ""},
      {"select by bytes", [&](Tensor &o) { return IndexSelectConfig(o, fin, byteIndex, 0); },
       [&](Tensor &o) { return IndexSelect(o, fin, byteIndex, 0); },
       "index element type ui8 is not si8, si16, si32 or si64", {2, 3, 1, 3, 4}},
  };
  for (const Case &c : cases) {
    Tensor described;
    const LogicalResult config = c.config(described);
    if (c.message.empty()) {
      // Stops the whole test on failure, because the output below is allocated from what the
      // config described.
      ASSERT_TRUE(config.succeeded) << c.what << ": " << config.message;
      Tensor fout = allocateContiguousTensor(described.getShape(), described.type);
      const LogicalResult kernel = c.kernel(fout);
      EXPECT_TRUE(kernel.succeeded) << c.what << ": " << kernel.message;
      continue;
    }
    EXPECT_EQ(config.message, c.message) << c.what;
    // Every data operand in the table is f32, so one output type serves all refusals.
    Tensor fout = allocateContiguousTensor(c.refusedShape, ET::f32);
    // Equal text, not just failure, is asked of both, so the kernel must refuse for the same
    // reason as the config.
    EXPECT_EQ(c.kernel(fout).message, c.message) << c.what;
  }
}

} // namespace
} // namespace kxtl::native::test
