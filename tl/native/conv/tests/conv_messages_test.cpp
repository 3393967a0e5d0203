// Every refusal of the convolution entries, in check order, for each
// spatial rank; a refused call writes nothing.
#include <gtest/gtest.h>

#include <functional>


#include "common/tests/descriptor.h"
#include "conv/tests/conv_support.h"

namespace kxtl::native {
namespace {

using namespace test;

// A valid grouped call over S spatial axes: fin [1, 3.., 4], weight
// [2, 2.., 2], groupNum 2, fout [1, 2.., 2], bias [2].
struct Operands {
  // Set before the constructor's body runs, as shape() relies on it there. run() picks the entry
  // by it, and the changes in the table read it to fit the rank under test.
  int S;
  Tensor fout, fin, weight, bias;
  std::vector<long> stride, pad, dilation;
  // Splits fin's 4 channels into 2 groups of 2, which is the weight's last extent; the weight's
  // leading extent 2 then leaves one output channel to each group.
  long groupNum = 2;

  // The extents depend on one another: with stride 1, dilation 1 and no pad, 3 input positions and
  // 2 taps give 3 - 2 + 1 = 2 output positions per axis. pad has two entries per axis, hence 2 *
  // S. If one extent changes alone, cases can fail on a rule they do not aim at.
  explicit Operands(int S) : S(S), stride(S, 1), pad(2 * S, 0), dilation(S, 1) {
    fin = ones(shape(1, 3, 4), ET::f32);
    weight = ones(shape(2, 2, 2), ET::f32);
    // Ones differ from what the valid call computes, 2^S taps times 2 channels plus the bias (5
    // for S = 1), so a stray write would show in the byte comparison.
    fout = ones(shape(1, 2, 2), ET::f32);
    bias = ones({2}, ET::f32);
  }
  // Serves the weight too: there lead is the number of output channels and channels the input
  // channels of one group.
  std::vector<long> shape(long lead, long spatial, long channels) const {
    return spatialShape(S, lead, spatial, channels);
  }
  LogicalResult run() { return convolve(S, fout, fin, weight, bias, stride, pad, dilation, groupNum); }
};

// One departure from the valid call. The message is a pattern, so a single table serves all three
// ranks.
struct Case {
  const char *what;
  std::function<void(Operands &)> change;
  // "{S}", "{S+1}", "{S+2}" and "{2S}" stand for those numbers.
  std::string message;
};

// The keys include their braces, so none matches inside another and their order has no effect. For
// S = 3, "{S+2}" becomes 5 and "{2S}" becomes 6.
std::string expand(std::string text, int S) {
  for (auto [key, value] : std::vector<std::pair<std::string, int>>{
           {"{S+2}", S + 2}, {"{2S}", 2 * S}, {"{S+1}", S + 1}, {"{S}", S}}) {
    // Each search restarts at the front and still ends, because the digits put in can never form a
    // key again.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, key.size(), std::to_string(value));
  }
  return text;
}

// Built once, on the first call, and shared by every rank, so a change must take S from its
// operands and keep no state of its own.
const std::vector<Case> &cases() {
  static const std::vector<Case> table = {
      {"fin invalid", [](Operands &o) { o.fin.type = ET::invalid; }, "operands for conv must be valid"},
      {"fout invalid", [](Operands &o) { o.fout.type = ET::invalid; }, "operands for conv must be valid"},
      {"weight invalid", [](Operands &o) { o.weight.type = ET::invalid; }, "operands for conv must be valid"},
      {"fin si8",
       [](Operands &o) {
         // The bias stays f32, so the same-type rule is broken as well; the expected message shows
         // that fin's own type is checked first.
         o.fin.type = ET::si8;
         o.weight.type = ET::si8;
       },
       "fin must be float32 or float16"},
      {"weight f16", [](Operands &o) { o.weight = ones(o.weight.getShape().vec(), ET::f16); },
       "fin, weight, bias type must be same type"},
      {"bias f16", [](Operands &o) { o.bias = ones({2}, ET::f16); },
       "fin, weight, bias type must be same type"},
      {"fout of another rank",
       [](Operands &o) {
         // An extra leading 1 keeps the element count and changes the rank alone, to S + 3.
         std::vector<long> shape = o.shape(1, 2, 2);
         shape.insert(shape.begin(), 1);
         o.fout = ones(shape, ET::f32);
       },
       "rank of conv input and output must be same"},
      {"weight of rank S + 3",
       [](Operands &o) {
         std::vector<long> shape = o.weight.getShape().vec();
         shape.insert(shape.begin(), 1);
         o.weight = ones(shape, ET::f32);
       },
       "rank of conv weight must be {S+2}"},
      {"bias of rank 2", [](Operands &o) { o.bias = ones({2, 1}, ET::f32); }, "rank of conv bias must be 1"},
      // It would be read once for every output channel.
      {"bias of rank 0 with data", [](Operands &o) { o.bias = ones({}, ET::f32); },
       "rank of conv bias must be 1"},
      {"pad and stride short",
       [](Operands &o) {
         // Two rules are broken at once to pin the order: the pad's message must win over the
         // stride's.
         o.pad.pop_back();
         o.stride.pop_back();
       },
       "size of pad must be {2S}"},
      {"stride short", [](Operands &o) { o.stride.pop_back(); }, "size of stride and dilation must be {S}"},
      {"dilation long", [](Operands &o) { o.dilation.push_back(1); }, "size of stride and dilation must be {S}"},
      // Ranks too low to hold the spatial axes and the channels.
      {"fin and fout of rank S",
       [](Operands &o) {
         // Both get the same rank, or the earlier equal-rank check would answer instead.
         std::vector<long> shape(static_cast<std::size_t>(o.S), 2);
         o.fin = ones(shape, ET::f32);
         o.fout = ones(shape, ET::f32);
       },
       "rank of conv input and output must be at least {S+1}"},
      {"scalar weight", [](Operands &o) { o.weight = ones({}, ET::f32); },
       "rank of conv weight must be {S+2}"},
      {"group number 3", [](Operands &o) { o.groupNum = 3; }, "tensor group number invalid"},
      {"group number 0", [](Operands &o) { o.groupNum = 0; }, "tensor group number invalid"},
      {"group number -2", [](Operands &o) { o.groupNum = -2; }, "tensor group number invalid"},
      {"group number 1", [](Operands &o) { o.groupNum = 1; }, "tensor group number invalid"},
      // Output channel 2 would belong to a third group.
      {"Cout not a multiple of the groups",
       [](Operands &o) {
         // Weight, fout and bias all move to 3 channels, so they still agree with each other and
         // only 3 % 2 != 0 is left to refuse.
         std::vector<long> shape = o.weight.getShape().vec();
         shape[0] = 3;
         o.weight = ones(shape, ET::f32);
         o.fout = ones(o.shape(1, 2, 3), ET::f32);
         o.bias = ones({3}, ET::f32);
       },
       "tensor group number invalid"},
      // A bias descriptor without data still takes part.
      {"bias of 3 without data", [](Operands &o) { o.bias = descriptor({3}, ET::f32); },
       "channel number for conv weight, bias and output must be same"},
      {"fout of 3 channels", [](Operands &o) { o.fout = ones(o.shape(1, 2, 3), ET::f32); },
       "channel number for conv weight, bias and output must be same"},
      {"fout without data", [](Operands &o) { o.fout = descriptor(o.fout.getShape().vec(), ET::f32); },
       "operands for conv must have data"},
      {"fin without data", [](Operands &o) { o.fin = descriptor(o.fin.getShape().vec(), ET::f32); },
       "operands for conv must have data"},
      {"weight without data", [](Operands &o) { o.weight = descriptor(o.weight.getShape().vec(), ET::f32); },
       "operands for conv must have data"},
      // fin would be read at batch coordinate 1.
      {"fout batch 2, fin batch 1", [](Operands &o) { o.fout = ones(o.shape(2, 2, 2), ET::f32); },
       "batch extents of conv input and output must be same"},
      {"fout si8",
       [](Operands &o) {
         // Only the type tag changes; shape and data stay valid, so the earlier checks pass and
         // this late one is reached.
         Tensor si8 = o.fout;
         si8.type = ET::si8;
         o.fout = si8;
       },
       "fout must be float32 or float16, got si8"},
  };
  return table;
}

TEST(ConvMessages, EachEntryRefusesInCheckOrder) {
  for (int S = 1; S <= 3; ++S)
    for (const Case &c : cases()) {
      SCOPED_TRACE(testing::Message() << "S=" << S << ": " << c.what);
      // Fresh operands for each case, so that no change carries over into the next.
      Operands operands(S);
      c.change(operands);
      // Taken after the change, which may have replaced fout or its type, and before the run.
      const std::vector<unsigned char> before = storageBytes(operands.fout);
      const LogicalResult result = operands.run();
      EXPECT_FALSE(result.succeeded);
      EXPECT_EQ(result.message, expand(c.message, S));
      // Raw bytes are compared because fout may carry a type, such as si8 or invalid, that does
      // not describe its contents.
      EXPECT_EQ(storageBytes(operands.fout), before);
    }
}

TEST(ConvMessages, TheValidCallAndItsAcceptedVariantsSucceed) {
  for (int S = 1; S <= 3; ++S) {
    SCOPED_TRACE(S);
    Operands plain(S);
    EXPECT_TRUE(plain.run().succeeded);
    // A bias of an invalid type counts as absent; f16 operands with an f32 fout
    // and f32 operands with an f16 fout are computed.
    Operands noBias(S);
    noBias.bias = Tensor();
    EXPECT_TRUE(noBias.run().succeeded);
    Operands halfIn(S);
    // fin, weight and bias must switch together, since mixed input types are refused; fout keeps
    // f32.
    halfIn.fin = ones(halfIn.fin.getShape().vec(), ET::f16);
    halfIn.weight = ones(halfIn.weight.getShape().vec(), ET::f16);
    halfIn.bias = ones({2}, ET::f16);
    EXPECT_TRUE(halfIn.run().succeeded);
    Operands halfOut(S);
    halfOut.fout = ones(halfOut.fout.getShape().vec(), ET::f16);
    EXPECT_TRUE(halfOut.run().succeeded);
    // With the weight's channels, groupNum equal to fin's: depthwise.
    Operands depthwise(S);
    // 4 output channels in 4 groups, each reading 4 / 4 = 1 input channel; fout and bias must
    // follow to 4 channels.
    depthwise.weight = ones(depthwise.shape(4, 2, 1), ET::f32);
    depthwise.fout = ones(depthwise.shape(1, 2, 4), ET::f32);
    depthwise.bias = ones({4}, ET::f32);
    depthwise.groupNum = 4;
    EXPECT_TRUE(depthwise.run().succeeded);
    // An empty batch, whose descriptors hold no data, gives the empty output;
    // its other extents are still checked.
    Operands emptyBatch(S);
    // Both batch extents become 0, as they must be equal. The weight and bias keep their data.
    emptyBatch.fin = descriptor(emptyBatch.shape(0, 3, 4), ET::f32);
    emptyBatch.fout = descriptor(emptyBatch.shape(0, 2, 2), ET::f32);
    EXPECT_TRUE(emptyBatch.run().succeeded);
    // 3 channels against the weight's 2: the refusal comes even though there is no element to
    // compute.
    emptyBatch.fout = descriptor(emptyBatch.shape(0, 2, 3), ET::f32);
    EXPECT_EQ(emptyBatch.run().message, "channel number for conv weight, bias and output must be same");
  }
}

} // namespace
} // namespace kxtl::native
