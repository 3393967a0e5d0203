// Every refusal of the transposed convolution entries, in check order, for
// each spatial rank; a refused call writes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "common/tests/descriptor.h"
#include "conv/tests/conv_support.h"

namespace kxtl::native {
namespace {

using namespace test;

// A valid grouped call over S axes: fin [1, 2.., 4], weight [6, 2.., 2],
// group 2, fout [1, 3.., 6], bias [6].
struct Operands {
  int S;
  Tensor fout, fin, weight, bias;
  // There is one stride and one dilation per spatial axis but two pads: the begin pads of all axes
  // come first, then the end pads, so axis i has pad[i] and pad[S + i]. For S = 2, pad[0] and
  // pad[2] belong to the first spatial axis.
  std::vector<long> stride, pad, dilation;
  // Splits fin's 4 channels into 2 per group, the weight's last extent, and fout's 6 into 3 per
  // group.
  long group = 2;
  bool illegalWeight = false;

  // The extents agree with each other: at stride 1 and dilation 1, 2 inputs under a window of 2
  // give (2 - 1) + 2 = 3 outputs per axis. Each case starts from this valid call, so what it
  // changes is what gets refused.
  explicit Operands(int S) : S(S), stride(S, 1), pad(2 * S, 0), dilation(S, 1) {
    fin = ones(shape(1, 2, 4), ET::f32);
    weight = ones(shape(6, 2, 2), ET::f32);
    fout = ones(shape(1, 3, 6), ET::f32);
    bias = ones({6}, ET::f32);
  }
  std::vector<long> shape(long lead, long spatial, long channels) const {
    return spatialShape(S, lead, spatial, channels);
  }
  LogicalResult run() { return convolveTransposed(S, fout, fin, weight, bias, stride, pad, dilation, group, illegalWeight); }
};

struct Case {
  const char *what;
  // Edits a freshly built valid call. It gets the whole Operands, so it can break two rules at
  // once to show which is checked first, or drop the bias to keep a second fault out of the way.
  std::function<void(Operands &)> change;
  // Per S = 1, 2, 3.
  std::array<const char *, 3> message;
};

// For refusals worded alike at each rank. Messages naming axis 1 qualify too, since the first
// spatial axis is axis 1 at every S; those naming the last axis do not.
std::array<const char *, 3> same(const char *message) { return {message, message, message}; }

const std::vector<Case> &cases() {
  static const std::vector<Case> table = {
      {"fin invalid", [](Operands &o) { o.fin.type = ET::invalid; }, same("operands for transposed conv must be valid")},
      {"fout invalid", [](Operands &o) { o.fout.type = ET::invalid; }, same("operands for transposed conv must be valid")},
      {"weight invalid", [](Operands &o) { o.weight.type = ET::invalid; },
       same("operands for transposed conv must be valid")},
      {"fin f64",
       [](Operands &o) {
         // f64 views over bytes that hold them, as a record gives them.
         o.fin = ones(o.fin.getShape().vec(), ET::f64);
         // The bias stays f32, so the types differ as well; the expected message shows that fin's
         // own type is checked before the types are compared.
         o.weight = ones(o.weight.getShape().vec(), ET::f64);
       },
       same("fin must be float32 or float16")},
      {"weight f16", [](Operands &o) { o.weight = ones(o.weight.getShape().vec(), ET::f16); },
       same("fin, weight, bias type must be same type")},
      {"bias f16 without data", [](Operands &o) { o.bias = descriptor({6}, ET::f16); },
       same("fin, weight, bias type must be same type")},
      {"fout of another rank",
       [](Operands &o) {
         std::vector<long> shape = o.shape(1, 3, 6);
         shape.insert(shape.begin(), 1);
         o.fout = ones(shape, ET::f32);
       },
       same("rank of transposed conv input and output must be same")},
      {"weight of rank S + 3",
       [](Operands &o) {
         std::vector<long> shape = o.weight.getShape().vec();
         shape.insert(shape.begin(), 1);
         o.weight = ones(shape, ET::f32);
       },
       {"rank of transposed conv weight must be 3", "rank of transposed conv weight must be 4",
        "rank of transposed conv weight must be 5"}},
      // Only the three-dimensional kernel refuses a bias of rank 2.
      {"bias of rank 2 with data", [](Operands &o) { o.bias = ones({1, 6}, ET::f32); },
       {nullptr, nullptr, "rank of transposed conv bias must be 1"}},
      // It would be read once for every output channel.
      {"bias of rank 0 with data", [](Operands &o) { o.bias = ones({}, ET::f32); },
       same("rank of transposed conv bias must be 1")},
      {"pad and stride short",
       [](Operands &o) {
         // Both lists are one short, and the message is about pad: its size is checked before
         // those of stride and dilation.
         o.pad.pop_back();
         o.stride.pop_back();
       },
       {"wrong size of pad", "wrong size of pad", "size of pad must be 6"}},
      {"dilation short", [](Operands &o) { o.dilation.pop_back(); },
       {"wrong size of stride, dilation", "wrong size of stride, dilation", "size of stride and dilation must be 3"}},
      {"fin and fout of rank S",
       [](Operands &o) {
         // Both tensors get rank S so that the same-rank check passes and the minimum of S + 1,
         // spatial axes plus channels, is what refuses them.
         std::vector<long> shape(static_cast<std::size_t>(o.S), 2);
         o.fin = ones(shape, ET::f32);
         o.fout = ones(shape, ET::f32);
       },
       {"rank of transposed conv input and output must be at least 2",
        "rank of transposed conv input and output must be at least 3",
        "rank of transposed conv input and output must be at least 4"}},
      {"scalar weight", [](Operands &o) { o.weight = ones({}, ET::f32); },
       {"rank of transposed conv weight must be 3", "rank of transposed conv weight must be 4",
        "rank of transposed conv weight must be 5"}},
      // The window values the configs refuse, named by fin's axis.
      {"stride 0", [](Operands &o) { o.stride[0] = 0; }, same("axis 1 stride must be positive, got 0")},
      {"last dilation -1", [](Operands &o) { o.dilation.back() = -1; },
       {"axis 1 dilation must be positive, got -1", "axis 2 dilation must be positive, got -1",
        "axis 3 dilation must be positive, got -1"}},
      {"pads that leave no input",
       [](Operands &o) {
         // The check adds both pads to the extent: 2 - 1 - 1 = 0 elements are left on axis 1.
         o.pad[0] = -1;
         o.pad[static_cast<std::size_t>(o.S)] = -1;
       },
       same("axis 1 fin size must be positive after pad, got fin size: 2, padBegin: -1, padEnd: -1")},
      // An illegal weight [4, k.., 3] needs 2 x 3 output channels.
      {"illegal weight for 4 output channels",
       [](Operands &o) {
         o.illegalWeight = true;
         o.weight = ones(o.shape(4, 2, 3), ET::f32);
         o.fout = ones(o.shape(1, 3, 4), ET::f32);
         // The default bias of 6 would disagree with these 4 channels too.
         o.bias = Tensor();
       },
       same("tensor group number invalid for illegalWeight")},
      {"illegal weight, group 0",
       [](Operands &o) {
         o.illegalWeight = true;
         o.weight = ones(o.shape(4, 2, 3), ET::f32);
         o.group = 0;
       },
       same("tensor group number invalid for illegalWeight")},
      // Its first axis does not split into the groups.
      {"illegal weight of 3 input channels",
       [](Operands &o) {
         o.illegalWeight = true;
         o.weight = ones(o.shape(3, 2, 3), ET::f32);
       },
       same("tensor group number invalid for illegalWeight")},
      {"group 3", [](Operands &o) { o.group = 3; }, same("tensor group number invalid for legalWeight")},
      {"group 0", [](Operands &o) { o.group = 0; }, same("tensor group number invalid for legalWeight")},
      {"group -2", [](Operands &o) { o.group = -2; }, same("tensor group number invalid for legalWeight")},
      // Output channel 4 would belong to a third group.
      {"Cout not a multiple of the groups",
       [](Operands &o) {
         o.weight = ones(o.shape(5, 2, 2), ET::f32);
         // Weight and fout agree on 5 channels, so the remainder of 5 over 2 groups is the fault,
         // not a mismatch between the two.
         o.fout = ones(o.shape(1, 3, 5), ET::f32);
         o.bias = Tensor();
       },
       same("tensor group number invalid for legalWeight")},
      // Depthwise with Cout != Cin: 3 output channels over 2 groups of 1.
      {"depthwise with a third output channel",
       [](Operands &o) {
         o.fin = ones(o.shape(1, 2, 2), ET::f32);
         o.weight = ones(o.shape(3, 2, 1), ET::f32);
         o.fout = ones(o.shape(1, 3, 3), ET::f32);
         o.bias = Tensor();
       },
       same("tensor group number invalid for legalWeight")},
      {"bias of 5 without data", [](Operands &o) { o.bias = descriptor({5}, ET::f32); },
       same("channel number for transposed conv, bias and output must be same")},
      {"fout of 4 channels", [](Operands &o) { o.fout = ones(o.shape(1, 3, 4), ET::f32); },
       same("channel number for transposed conv, bias and output must be same")},
      {"fin without storage", [](Operands &o) { o.fin = descriptor(o.fin.getShape().vec(), ET::f32); },
       same("operands for transposed conv must have data")},
      {"fout without storage", [](Operands &o) { o.fout = descriptor(o.fout.getShape().vec(), ET::f32); },
       same("operands for transposed conv must have data")},
      {"weight without storage", [](Operands &o) { o.weight = descriptor(o.weight.getShape().vec(), ET::f32); },
       same("operands for transposed conv must have data")},
      {"fin batch 2, fout batch 1", [](Operands &o) { o.fin = ones(o.shape(2, 2, 4), ET::f32); },
       same("batch extents of transposed conv input and output must be same")},
      {"fout si16",
       [](Operands &o) {
         Tensor si16 = o.fout;
         si16.type = ET::si16;
         o.fout = si16;
       },
       same("fout must be float32 or float16, got si16")},
  };
  return table;
}

// Runs the whole table at each rank, building the operands anew per case so that no edit carries
// over to the next. The exact text is compared, so a call refused by a check with other wording
// fails here, and moving a check in the kernels can break a case that has two faults.
TEST(ConvTransposeMessages, EachEntryRefusesInCheckOrder) {
  for (int S = 1; S <= 3; ++S)
    for (const Case &c : cases()) {
      SCOPED_TRACE(testing::Message() << "S=" << S << ": " << c.what);
      Operands operands(S);
      c.change(operands);
      // Taken after the change, which may have replaced fout, and before the run.
      const std::vector<unsigned char> before = storageBytes(operands.fout);
      const LogicalResult result = operands.run();
      const char *expected = c.message[static_cast<std::size_t>(S - 1)];
      // No message means the call is accepted at this rank, as a bias of rank 2 is for S = 1 and
      // 2. Such a run writes fout, so the byte comparison is skipped.
      if (expected == nullptr) {
        EXPECT_TRUE(result.succeeded) << result.message;
        continue;
      }
      EXPECT_FALSE(result.succeeded);
      EXPECT_EQ(result.message, expected);
      // In most cases fout holds ones beforehand, so a kernel that cleared it before refusing
      // would show up as changed bytes.
      EXPECT_EQ(storageBytes(operands.fout), before);
    }
}

TEST(ConvTransposeMessages, AcceptedVariants) {
  for (int S = 1; S <= 3; ++S) {
    SCOPED_TRACE(S);
    Operands plain(S);
    // The unchanged operands must pass, or the refusals above could stem from the base call and
    // not from the edit.
    EXPECT_TRUE(plain.run().succeeded);
    // A bias of fin's type without data passes and counts as absent.
    Operands emptyBias(S);
    emptyBias.bias = descriptor({6}, ET::f32);
    EXPECT_TRUE(emptyBias.run().succeeded);
    Operands halfIn(S);
    halfIn.fin = ones(halfIn.fin.getShape().vec(), ET::f16);
    halfIn.weight = ones(halfIn.weight.getShape().vec(), ET::f16);
    // The f32 bias would no longer match fin's type. fout stays f32, which may differ from the
    // inputs.
    halfIn.bias = Tensor();
    EXPECT_TRUE(halfIn.run().succeeded);
    // A zero input extent leaves nothing to read (fin may have no memory):
    // the output is all zero, or the bias. A window of none is refused.
    Operands empty(S);
    empty.fin = descriptor(empty.shape(2, 0, 4), ET::f32);
    // Starting from ones, the zeros expected below can only come from the run.
    empty.fout = ones(empty.shape(2, 3, 6), ET::f32);
    empty.bias = Tensor();
    ASSERT_TRUE(empty.run().succeeded);
    EXPECT_EQ(values(empty.fout), std::vector<float>(static_cast<std::size_t>(elementCount(empty.shape(2, 3, 6))), 0));
    Operands noTaps(S);
    noTaps.weight = descriptor(noTaps.shape(6, 0, 2), ET::f32);
    noTaps.bias = floats({6}, ET::f32, {1, 2, 3, 4, 5, 6});
    // Unlike fin's, a window extent of 0 is an error, even with a bias that could fill the output.
    EXPECT_EQ(noTaps.run().message, "axis 1 kernel must be positive, got 0");
    Operands illegal(S);
    illegal.illegalWeight = true;
    // Here the input channels lead and the output channels per group come last: 4 matches fin, and
    // 2 groups x 3 give fout's 6, so the bias of 6 fits as well.
    illegal.weight = ones(illegal.shape(4, 2, 3), ET::f32);
    EXPECT_TRUE(illegal.run().succeeded);
  }
}

} // namespace
} // namespace kxtl::native
