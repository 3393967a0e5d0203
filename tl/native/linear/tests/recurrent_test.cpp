// Rnn, Gru and Lstm on the sequence driver: random bidirectional two-layer
// networks against numpy, the driver's edge cases (no layer, no step, one
// direction, shared state tensors, strided and batch-first sequences), the
// gates' worked cases and the checks that come before any write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "fixture_cases.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/linear.h"
#include "linear/recurrent_driver.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::makeTensor;
using test::readElements;
using test::storageBytes;

Tensor filled(std::vector<long> shape, float value) {
  Tensor tensor = allocateContiguousTensor(shape, ET::f32);
  for (float &element : tensor.getMutableData<float>())
    element = value;
  return tensor;
}

// Values are sin(i * scale + shift) over the row-major index i, so they are repeatable, lie within
// [-1, 1] and differ between lists given different shifts; a mixed-up operand then changes the
// result.
Tensor ramp(std::vector<long> shape, float scale, float shift = 0) {
  Tensor tensor = allocateContiguousTensor(shape, ET::f32);
  long i = 0;
  for (float &element : tensor.getMutableData<float>())
    element = std::sin(static_cast<float>(i++) * scale + shift);
  return tensor;
}

// A network's operands; lists[k][l] is entry l of parameter list k.
struct Network {
  std::string kind; // "rnn", "gru" or "lstm"
  std::string activation = "Tanh";
  long layers = 1;
  bool bidirectional = false;
  bool batchFirst = false;
  Tensor input, h0, c0;
  // Lists 0 to 3 are the input weights, input biases, recurrent weights and recurrent biases of
  // the forward direction; 4 to 7 are the same four for the reverse direction. Each holds one
  // tensor per layer.
  std::vector<Tensor> lists[8];
  Tensor output, hn, cn;

  // The kind picks the kernel, and a kind other than rnn or gru falls through to Lstm. Only Rnn is
  // given the activation, and only Lstm is given c0 and cn.
  LogicalResult run() {
    const auto &l = lists;
    if (kind == "rnn")
      return Rnn(output, hn, input, l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], h0, layers, activation, batchFirst,
                 bidirectional);
    if (kind == "gru")
      return Gru(output, hn, input, l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], h0, layers, batchFirst,
                 bidirectional);
    return Lstm(output, hn, cn, input, l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], h0, c0, layers, batchFirst,
                bidirectional);
  }
};

// The gate blocks are stacked along the rows of every weight and bias, so this factor times the
// hidden size is their row count: one block for rnn, r, z, n for gru and i, f, g, o for lstm. A
// hidden size of 2 gives 8 rows for lstm.
long gatesOf(const std::string &kind) { return kind == "rnn" ? 1 : kind == "gru" ? 3 : 4; }

// A small network with deterministic parameters and outputs set to 9.
Network makeNetwork(const std::string &kind, long steps, long batch, long inputs, long hidden, long layers,
                    bool bidirectional) {
  Network net;
  net.kind = kind;
  net.layers = layers;
  net.bidirectional = bidirectional;
  const long directions = bidirectional ? 2 : 1;
  const long rows = gatesOf(kind) * hidden;
  net.input = ramp({steps, batch, inputs}, 0.7f);
  net.h0 = ramp({layers * directions, batch, hidden}, 0.3f, 1);
  net.c0 = ramp({layers * directions, batch, hidden}, 0.4f, 2);
  for (long l = 0; l < layers; ++l)
    for (long k = 0; k < 4 * directions; ++k) {
      // Each list and layer gets its own shift, for example 21 for list 2 of layer 1, so swapping
      // parameters between lists or layers gives other numbers.
      const float shift = static_cast<float>(k * 10 + l);
      // Recurrent weights (k % 4 == 2) act on the hidden state and have H columns. Input weights
      // act on the sequence in layer 0 and on the joined directions of the layer below after that:
      // with H = 2 and both directions, layer 1 needs 4 columns. For the odd lists, the biases,
      // the width is unused.
      const long columns = k % 4 == 2 ? hidden : l == 0 ? inputs : directions * hidden;
      net.lists[k].push_back(k % 2 == 0 ? ramp({rows, columns}, 0.45f, shift) : ramp({rows}, 0.6f, shift));
    }
  // With the default Tanh, or the gru and lstm gates, and these initial states, a hidden output
  // stays within [-1, 1], so a remaining 9 marks an element that was not written.
  net.output = filled({steps, batch, directions * hidden}, 9);
  net.hn = filled({layers * directions, batch, hidden}, 9);
  net.cn = filled({layers * directions, batch, hidden}, 9);
  return net;
}

// Rounding in exp and tanh may differ from numpy's, so elements are compared within an absolute
// 2e-5 instead of bit for bit; a NaN on either side fails.
void expectNear(const Tensor &expected, const Tensor &actual, const std::string &label) {
  const std::vector<float> want = readElements<float>(expected);
  const std::vector<float> got = readElements<float>(actual);
  ASSERT_EQ(want.size(), got.size()) << label;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(want[i], got[i], 2e-5f) << label << " element " << i;
}

TEST(Recurrent, BidirectionalTwoLayerNetworksMatchNumpy) {
  const auto cases = test::readFixtureCases("recurrent_cases.txt");
  ASSERT_EQ(cases.size(), 5u);
  for (const auto &c : cases) {
    const std::string label = c.header[0] + " " + c.header[1];
    for (bool batchFirst : {false, true}) {
      Network net;
      net.kind = c.header[0];
      net.activation = c.header[1];
      net.layers = std::stol(c.header[2]);
      net.bidirectional = c.header[3] == "2";
      net.batchFirst = batchFirst;
      const Tensor &input = c.tensors.at("input");
      // Batch-first: the same sequence as [B, T, I].
      net.input = batchFirst ? makeContiguousCopy(input.permute({1, 0, 2})) : input;
      net.h0 = c.tensors.at("h0");
      if (net.kind == "lstm")
        net.c0 = c.tensors.at("c0");
      for (long k = 0; k < 8; ++k)
        for (long l = 0; l < net.layers; ++l)
          net.lists[k].push_back(c.tensors.at("p" + std::to_string(k) + "_" + std::to_string(l)));
      // The batch-first run keeps the output in the fixture's step-first shape and is compared
      // with the same expected values: the flag changes how the input is read, not how the output
      // is laid out.
      net.output = filled(c.tensors.at("output").getShape().vec(), 9);
      net.hn = filled(c.tensors.at("hn").getShape().vec(), 9);
      net.cn = filled(c.tensors.at("hn").getShape().vec(), 9);
      const std::vector<unsigned char> inputBefore = storageBytes(net.input);
      const LogicalResult result = net.run();
      ASSERT_TRUE(result.succeeded) << label << ": " << result.message;
      EXPECT_TRUE(result.message.empty());
      const std::string where = label + (batchFirst ? " batch-first" : "");
      expectNear(c.tensors.at("output"), net.output, where + " output");
      expectNear(c.tensors.at("hn"), net.hn, where + " final hidden");
      if (net.kind == "lstm") {
        expectNear(c.tensors.at("cn"), net.cn, where + " final cell");
      }
      EXPECT_EQ(storageBytes(net.input), inputBefore) << where;
    }
  }
}

TEST(Recurrent, FewerThanOneLayerTouchesNothing) {
  for (const char *kind : {"rnn", "gru", "lstm"}) {
    for (long layers : {0L, -1L}) {
      Network net = makeNetwork(kind, 2, 1, 2, 2, 1, false);
      // The network is built with one layer so that its tensors have real sizes, then the count is
      // lowered. The run must report success and leave the outputs as they were, not refuse the
      // count or the empty lists.
      net.layers = layers;
      for (auto &list : net.lists)
        list.clear(); // no list is read, not even for the hidden size
      const auto output = storageBytes(net.output), hn = storageBytes(net.hn), cn = storageBytes(net.cn);
      EXPECT_TRUE(net.run().succeeded) << kind;
      EXPECT_EQ(storageBytes(net.output), output) << kind;
      EXPECT_EQ(storageBytes(net.hn), hn) << kind;
      EXPECT_EQ(storageBytes(net.cn), cn) << kind;
    }
  }
}

TEST(Recurrent, ZeroStepsPassTheInitialStates) {
  for (const char *kind : {"rnn", "gru", "lstm"}) {
    // The input is [0, 2, 3], so there is no step to compute. hn has to receive h0 for all four
    // layer and direction pairs, and the comparison is exact because a copy involves no
    // arithmetic.
    Network net = makeNetwork(kind, 0, 2, 3, 2, 2, true);
    ASSERT_TRUE(net.run().succeeded) << kind;
    EXPECT_EQ(readElements<float>(net.hn), readElements<float>(net.h0)) << kind;
    if (std::string(kind) == "lstm") {
      EXPECT_EQ(readElements<float>(net.cn), readElements<float>(net.c0));
    }
  }
}

TEST(Recurrent, OneDirectionLeavesTheWiderFeaturesAndReverseListsAlone) {
  for (const char *kind : {"rnn", "gru", "lstm"}) {
    Network net = makeNetwork(kind, 3, 2, 2, 2, 2, false);
    net.output = filled({3, 2, 5}, 9); // wider than H
    for (long k = 4; k < 8; ++k)
      net.lists[k].clear();
    ASSERT_TRUE(net.run().succeeded) << kind;
    const std::vector<float> out = readElements<float>(net.output);
    for (std::size_t i = 0; i < out.size(); ++i)
      if (i % 5 >= 2) {
        // With 5 features per step and batch entry and H = 2, positions 2 to 4 of each group lie
        // beyond the kernel's features and must keep their 9.
        EXPECT_EQ(out[i], 9.0f) << kind << " element " << i;
      }
    // The last layer's final state is the last output step.
    const std::vector<float> hn = readElements<float>(net.hn);
    // hn is [2, 2, 2], so layer 1 starts at index 4; out holds 2 * 5 = 10 values per step, so step
    // 2 starts at 20. hn[4] is batch entry 0, feature 0, and hn[7] is entry 1, feature 1, found at
    // 20 + 5 + 1 = 26.
    EXPECT_EQ(hn[4], out[2 * 10 + 0]) << kind;
    EXPECT_EQ(hn[7], out[2 * 10 + 5 + 1]) << kind;
  }
}

TEST(Recurrent, StatesMayShareTensorsAndOutputsMayBeStrided) {
  for (const char *kind : {"rnn", "gru", "lstm"}) {
    Network reference = makeNetwork(kind, 3, 2, 3, 2, 2, true);
    ASSERT_TRUE(reference.run().succeeded) << kind;

    Network shared = makeNetwork(kind, 3, 2, 3, 2, 2, true);
    shared.hn = makeContiguousCopy(shared.h0);
    // From here h0 and hn use the same storage, holding the initial states. Writing a final state
    // overwrites the initial state in the same slot, so the run matches the reference only if each
    // initial state is read before that.
    shared.h0 = shared.hn;
    shared.cn = makeContiguousCopy(shared.c0);
    shared.c0 = shared.cn;
    // The output as a [T, B, 2H] view of a [B, T, 2H] buffer.
    Tensor store = filled({2, 3, 4}, 0);
    // The view has shape [3, 2, 4], with 4 floats between steps and 12 between batch entries, so a
    // step's output is not one packed block.
    shared.output = store.permute({1, 0, 2});
    ASSERT_TRUE(shared.run().succeeded) << kind;
    EXPECT_EQ(readElements<float>(shared.output), readElements<float>(reference.output)) << kind;
    EXPECT_EQ(readElements<float>(shared.hn), readElements<float>(reference.hn)) << kind;
    if (std::string(kind) == "lstm") {
      EXPECT_EQ(readElements<float>(shared.cn), readElements<float>(reference.cn));
    }
  }
}

TEST(Recurrent, BidirectionalStepsReadTheirOwnDirection) {
  Network net = makeNetwork("rnn", 3, 1, 2, 2, 1, true);
  ASSERT_TRUE(net.run().succeeded);
  const std::vector<float> out = readElements<float>(net.output); // [3, 1, 4]
  const std::vector<float> hn = readElements<float>(net.hn);      // [2, 1, 2]
  // Forward final state = last step's first half; reverse = step 0's second.
  EXPECT_EQ((std::vector<float>{hn[0], hn[1]}), (std::vector<float>{out[8], out[9]}));
  // The reverse direction visits step 2 first and step 0 last, so its final state sits at step 0,
  // in features 2 and 3 after the forward pair.
  EXPECT_EQ((std::vector<float>{hn[2], hn[3]}), (std::vector<float>{out[2], out[3]}));
}

TEST(Rnn, ActivationNamesAreComparedWholeWithCase) {
  // One step, one feature: the sum is x * 1 + h * 1 = -0.5 + 0.25 = -0.25.
  struct Case {
    const char *activation;
    float expected;
  };
  // Only the exact names Relu, Tanh and Sigmoid select a function; a lower-case spelling or a
  // trailing space leaves the sum as it is. The negative sum separates the cases: Relu gives 0,
  // Sigmoid about 0.438, Tanh about -0.245 and no function -0.25.
  const std::vector<Case> cases = {
      {"Relu", 0.0f},         {"relu", -0.25f}, {"", -0.25f}, {"Tanh", std::tanh(-0.25f)},
      {"tanh", -0.25f},       {"Sigmoid", 1.0f / (std::exp(0.25f) + 1.0f)},
      {"Relu ", -0.25f},
  };
  for (const Case &c : cases) {
    Network net = makeNetwork("rnn", 1, 1, 1, 1, 1, false);
    net.activation = c.activation;
    net.input = filled({1, 1, 1}, -0.5f);
    net.h0 = filled({1, 1, 1}, 0.25f);
    net.lists[0] = {filled({1, 1}, 1)};
    net.lists[1] = {filled({1}, 0)};
    net.lists[2] = {filled({1, 1}, 1)};
    net.lists[3] = {filled({1}, 0)};
    ASSERT_TRUE(net.run().succeeded) << c.activation;
    EXPECT_NEAR(readElements<float>(net.output)[0], c.expected, 1e-7f) << "'" << c.activation << "'";
  }
}

TEST(Gru, GateWorkedCases) {
  // H = 1, I = 1; blocks r, z, n.
  auto gru = [](std::vector<float> inputBias, std::vector<float> recurrentBias) {
    Network net = makeNetwork("gru", 3, 1, 1, 1, 1, false);
    net.input = makeTensor<float>({3, 1, 1}, ET::f32, {0.5f, -1, 2});
    net.h0 = filled({1, 1, 1}, 0.75f);
    // The update gate, row 1, has zero weights in this matrix and in the recurrent one, so z
    // depends on its biases alone and is the same at every step.
    net.lists[0] = {makeTensor<float>({3, 1}, ET::f32, {0.5f, 0, 1})};
    net.lists[1] = {makeTensor<float>({3}, ET::f32, inputBias)};
    net.lists[2] = {makeTensor<float>({3, 1}, ET::f32, {0.25f, 0, 0.5f})};
    net.lists[3] = {makeTensor<float>({3}, ET::f32, recurrentBias)};
    EXPECT_TRUE(net.run().succeeded);
    return readElements<float>(net.output);
  };
  // A large update bias: z = 1, every step repeats the initial state.
  EXPECT_EQ(gru({0, 100, 0}, {0, 0, 0}), (std::vector<float>{0.75f, 0.75f, 0.75f}));
  // Zero update weights and bias: z = 0.5; first step 0.5 n + 0.5 h0.
  const float r = 1.0f / (std::exp(-(0.25f + 0.1875f)) + 1.0f);
  // The reset gate scales the recurrent product 0.5 * 0.75 = 0.375, not the input term 1 * 0.5.
  // With r about 0.608 this gives n = tanh(0.728), about 0.622, and a first output of about 0.686.
  const float n = std::tanh(0.5f + r * 0.375f);
  EXPECT_NEAR(gru({0, 0, 0}, {0, 0, 0})[0], 0.5f * n + 0.5f * 0.75f, 1e-6f);
  // A closed reset gate hides the new gate's recurrent bias, not its input bias.
  EXPECT_EQ(gru({-100, 0, 0}, {0, 0, 5}), gru({-100, 0, 0}, {0, 0, -5}));
  // The input bias is added outside the reset product, so it still counts when r is almost 0: at
  // the first step n is tanh(0.5 + 5) against tanh(0.5 - 5).
  EXPECT_NE(gru({-100, 0, 5}, {0, 0, 0}), gru({-100, 0, -5}, {0, 0, 0}));
  // Block 0 is the reset gate: swapping it with the update block changes the result.
  EXPECT_NE(gru({-100, 0, 0}, {0, 0, 0}), gru({0, -100, 0}, {0, 0, 0}));
}

TEST(Lstm, GateWorkedCases) {
  // H = 1, I = 1; blocks i, f, g, o, all weights 0.5 and the biases given.
  auto lstm = [](std::vector<float> bias) {
    Network net = makeNetwork("lstm", 3, 1, 1, 1, 1, false);
    net.input = makeTensor<float>({3, 1, 1}, ET::f32, {0.5f, -1, 2});
    net.h0 = filled({1, 1, 1}, 0.25f);
    net.c0 = filled({1, 1, 1}, 0.6f);
    net.lists[0] = {filled({4, 1}, 0.5f)};
    net.lists[1] = {makeTensor<float>({4}, ET::f32, bias)};
    net.lists[2] = {filled({4, 1}, 0.5f)};
    net.lists[3] = {filled({4}, 0)};
    EXPECT_TRUE(net.run().succeeded);
    return net;
  };
  // Forget 1, input 0: the initial cell state is carried through.
  Network carry = lstm({-100, 100, 0, 0});
  // Near 100 the sigmoid is 1 in f32, and near -100 it is so small that adding its product with g
  // leaves 0.6 unchanged. Three steps therefore return the exact starting value.
  EXPECT_EQ(readElements<float>(carry.cn), (std::vector<float>{0.6f}));
  // Forget 0, input 1: the cell state is the last candidate g.
  Network replace = lstm({100, -100, 0, 0});
  const std::vector<float> out = readElements<float>(replace.output);
  // The last candidate is formed from the input 2 and the hidden state left by the second step,
  // out[1]; the bias of g is 0.
  const float g = std::tanh(0.5f * 2 + 0.5f * out[1]);
  EXPECT_NEAR(readElements<float>(replace.cn)[0], g, 1e-6f);
  // The order is i, f, g, o: swapping the first two blocks changes the result.
  EXPECT_NE(readElements<float>(lstm({100, -100, 0, 0}).output), readElements<float>(lstm({-100, 100, 0, 0}).output));
}

TEST(Recurrent, RefusesBadOperandsBeforeAnyWrite) {
  struct Case {
    const char *kind;
    const char *message;
    void (*spoil)(Network &);
  };
  // The network has 3 steps, 2 batch entries, 3 inputs, H = 2, two layers and both directions,
  // which gives the sizes in the messages: states [4, 2, 2], outputs at least 4 wide, 4 * 2 = 8
  // lstm rows and 3 * 2 = 6 gru rows. H is taken from the columns of the first recurrent weight,
  // which the last row relies on.
  const std::vector<Case> cases = {
      {"rnn", "input sequence must be f32 of rank 3", [](Network &n) { n.input = filled({3, 2}, 1); }},
      {"gru", "input sequence must be f32 of rank 3",
       [](Network &n) { n.input = allocateContiguousTensor({2, 2, 3}, ET::f16); }},
      {"lstm", "recurrent weights of layer 0 must have rank 2", [](Network &n) { n.lists[2][0] = filled({8}, 1); }},
      {"rnn", "input weights must hold 2 layers", [](Network &n) { n.lists[0].pop_back(); }},
      {"gru", "reverse recurrent biases must hold 2 layers", [](Network &n) { n.lists[7].clear(); }},
      {"lstm", "input weights of layer 1 must be f32 [8, 4]", [](Network &n) { n.lists[0][1] = filled({8, 3}, 1); }},
      {"gru", "input biases of layer 0 must be f32 [6]", [](Network &n) { n.lists[1][0] = filled({5}, 1); }},
      {"rnn", "reverse recurrent weights of layer 1 must be f32 [2, 2]",
       [](Network &n) { n.lists[6][1] = allocateContiguousTensor({2, 2}, ET::f16); }},
      {"lstm", "recurrent biases of layer 0 must be f32 [8]",
       [](Network &n) { n.lists[3][0].storage.reset(); }},
      {"rnn", "initial hidden states must be f32 [4, 2, 2]", [](Network &n) { n.h0 = filled({2, 2, 2}, 1); }},
      {"lstm", "initial cell states must be f32 [4, 2, 2]", [](Network &n) { n.c0 = filled({4, 1, 2}, 1); }},
      {"gru", "final hidden states must be f32 [4, 2, 2]", [](Network &n) { n.hn = filled({4, 2, 3}, 1); }},
      {"lstm", "final cell states must be f32 [4, 2, 2]", [](Network &n) { n.cn = filled({3, 2, 2}, 1); }},
      {"rnn", "sequence output must be f32 [3, 2, 4 or more]", [](Network &n) { n.output = filled({3, 2, 3}, 1); }},
      {"lstm", "sequence output must be f32 [3, 2, 4 or more]", [](Network &n) { n.output = filled({2, 2, 4}, 1); }},
      // A sequence of steps still unknown, in the input and output alike, is
      // no sequence to run.
      {"gru",
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -1 at axis 0 is below 0",
       [](Network &n) { n.input.shape[0] = n.output.shape[0] = -1; }},
      {"rnn",
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -1 at axis 1 is below 0",
       [](Network &n) { n.input.shape[1] = n.output.shape[1] = n.h0.shape[1] = n.hn.shape[1] = -1; }},
      // Weights of no rows may claim any hidden size; the gate rows, four
      // times it, would not fit in 64 bits.
      {"lstm", "a hidden state has too many elements",
       [](Network &n) { n.lists[2][0].shape[0] = 0, n.lists[2][0].shape[1] = long{1} << 62; }},
  };
  for (const Case &c : cases) {
    Network net = makeNetwork(c.kind, 3, 2, 3, 2, 2, true);
    c.spoil(net);
    // The snapshots follow the spoil, which may have replaced hn, cn or the output; taken earlier
    // they would describe other tensors.
    const auto output = storageBytes(net.output), hn = storageBytes(net.hn), cn = storageBytes(net.cn);
    const LogicalResult result = net.run();
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message) << c.kind;
    EXPECT_EQ(storageBytes(net.output), output) << c.message;
    EXPECT_EQ(storageBytes(net.hn), hn) << c.message;
    EXPECT_EQ(storageBytes(net.cn), cn) << c.message;
  }
}

TEST(RecurrentDriver, ReturnsTheFirstCellFailureAndStops) {
  Network net = makeNetwork("rnn", 4, 1, 2, 2, 2, true);
  // The two null pointers are the final and initial cell states, which an rnn does not have. The
  // call holds the addresses of the lists, so net must outlive it.
  const RecurrentCall call{net.output, net.hn, nullptr, net.input,
                           {&net.lists[0], &net.lists[1], &net.lists[2], &net.lists[3], &net.lists[4], &net.lists[5],
                            &net.lists[6], &net.lists[7]},
                           net.h0, nullptr, net.layers, false, true, 1};
  int calls = 0;
  const LogicalResult result = runRecurrentLayers(
      call, [&calls](Tensor &, Tensor *, const Tensor &, const CellParameters &, const Tensor &, const Tensor *) {
        // This cell computes nothing and only counts. The network has 4 steps * 2 layers * 2
        // directions = 16 cell steps, so a final count of 3 shows that the driver stopped early.
        return ++calls == 3 ? LogicalResult::failure("third step refused") : LogicalResult::success();
      });
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "third step refused");
  EXPECT_EQ(calls, 3);
}

TEST(RecurrentDriver, KernelChainKeepsTheFirstFailure) {
  Tensor out = filled({1, 2}, 0), sum = filled({1, 2}, 0);
  const Tensor x = filled({1, 3}, 1);
  KernelChain chain;
  // A weight of 2 columns for 3 input features, then a sum that would succeed.
  chain(Linear, out, x, filled({2, 2}, 1), Tensor())(Add, sum, out, out);
  // The Add would have succeeded, so a chain that kept only the latest result would give no
  // message here.
  EXPECT_EQ(chain.result().message, "channel number for linear weight and input must be same");
  EXPECT_EQ(readElements<float>(sum), (std::vector<float>{0, 0}));
}

} // namespace
} // namespace kxtl::native
