// Output descriptors of the sequence, sampling and detection configs, their
// messages in check order, and the inputs they must refuse instead of
// dividing by zero or reading extents a tensor does not have.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "config/sequence_sampling_config.h"

#include "common/tests/descriptor.h"
#include "config/tests/config_cases.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::descriptor;
using Shape = std::vector<long>;
using Case = test::ConfigCase;

// Runs the shape and type rules of sort, top-k, cumsum, rope, kv cache, sampling, resize,
// correlation, filter, NMS and point cloud configs on tensors described by a shape and a type. A
// config test starts from outputs made here, calls the config, and compares the shape, type or
// message it leaves. Rules for a single output go through tables handed to expectCases, while
// configs that fill several outputs are also called directly. A preset type lets a test tell a
// type that is kept from one that is replaced, and a rank still at 6 after a refusal shows that no
// shape was written.
Tensor output(ElementType type = ET::invalid) { return test::presetOutput(type); }

// Hands a table to the shared runner with expectOnlyDescriptorFields as the extra check. A row
// names its case, calls one config on the single output it is given, and lists the expected shape,
// type and message, with an optional preset type at the end. An empty message stands for success
// in these tables, so a refusal that carries no text needs assertions of its own.
void expectCases(const std::vector<Case> &cases) { test::expectConfigCases(cases, test::expectOnlyDescriptorFields); }

// The extent along the sorted axis decides the index type: the narrowest signed type that fits it,
// unless the preset is already wide enough. Extent 300 passes si8's 127 and gives si16, 40000
// passes si16's 32767 and gives si32, and a preset si64 stays.
TEST(SequenceConfigs, SortIndexTypes) {
  struct SortCase {
    Shape shape;
    // Counts from the back when negative: for {3, 300}, -2 is axis 0 with extent 3, so si8 is
    // enough.
    long dim;
    // Type the index tensor carries into the call; invalid leaves the choice to the config.
    ElementType preset;
    ElementType expected;
  };
  // The {3, 300} rows differ only in axis and preset, which shows that the sorted axis counts and
  // not the largest extent. The presets si8 and si16 are too narrow for 200 and 40000 and have to
  // be widened.
  const std::vector<SortCase> cases = {
      {{3, 300}, 1, ET::invalid, ET::si16}, {{3, 300}, 0, ET::invalid, ET::si8}, {{3, 300}, 1, ET::si64, ET::si64},
      {{127}, 0, ET::invalid, ET::si8},     {{200}, -1, ET::invalid, ET::si16},  {{40000}, 0, ET::si16, ET::si32},
      {{200}, 0, ET::si8, ET::si16},        {{3, 300}, -2, ET::invalid, ET::si8},
  };
  for (const SortCase &c : cases) {
    // Starts as si8 while fin is f16, so a config that kept the preset type would fail the type
    // check below.
    Tensor values = output(ET::si8);
    Tensor indices = output(c.preset);
    const Tensor fin = descriptor(c.shape, ET::f16);
    // Stops the test on a refusal, since the outputs compared next would then still describe the
    // preset.
    ASSERT_TRUE(SortConfig(values, indices, fin, c.dim, false, false).succeeded);
    EXPECT_EQ(values.getShape().vec(), c.shape);
    EXPECT_EQ(values.type, ET::f16) << "values always take fin's type";
    EXPECT_EQ(indices.getShape().vec(), c.shape);
    EXPECT_EQ(indices.type, c.expected) << c.shape.back() << " along " << c.dim;
  }
}

// Top-k takes fin's shape with the chosen axis cut to k, while the index type still follows fin's
// full extent, because a position can point at the end of the row. With {2, 1000} and k 5 the
// outputs are {2, 5}, yet the indices are si16 and not si8.
TEST(SequenceConfigs, TopKIndexTypes) {
  struct TopKCase {
    Shape shape;
    long k;
    // Wraps by remainder over the rank, unlike sort's dim. LONG_MAX is odd, so over rank 2 it
    // names axis 1, and {2, 100} with k 3 becomes {2, 3}.
    long dim;
    ElementType preset;
    Shape expected;
    ElementType type;
  };
  // Along axis 0 of {2, 1000} the positions are only 0 and 1, so si8 is enough although the other
  // extent is 1000. 70000 exceeds 32767, so the si16 preset gives way to si32, while the si32 and
  // si64 presets are wide enough and stay.
  const std::vector<TopKCase> cases = {
      {{2, 1000}, 5, -1, ET::invalid, {2, 5}, ET::si16}, {{2, 1000}, 5, -1, ET::si32, {2, 5}, ET::si32},
      {{2, 1000}, 1, 0, ET::invalid, {1, 1000}, ET::si8}, {{70000}, 2, 0, ET::si16, {2}, ET::si32},
      {{2, 100}, 3, LONG_MAX, ET::si64, {2, 3}, ET::si64},
  };
  for (const TopKCase &c : cases) {
    Tensor values = output();
    Tensor indices = output(c.preset);
    ASSERT_TRUE(TopKConfig(values, indices, descriptor(c.shape, ET::f32), c.k, c.dim, true, true).succeeded);
    EXPECT_EQ(values.getShape().vec(), c.expected);
    EXPECT_EQ(values.type, ET::f32);
    EXPECT_EQ(indices.getShape().vec(), c.expected);
    EXPECT_EQ(indices.type, c.type);
  }
}

// The kernels' checks on the outputs sized: value types they sort, signed
// index types, k within the row.
TEST(SequenceConfigs, SortAndTopKRefuseWhatTheirKernelsRefuse) {
  // Hides the file-wide Case inside this test, because sort and top-k fill two outputs and the
  // shared one calls its config with a single tensor.
  struct Case {
    const char *what;
    // Gets the values first and the indices second, the order in which both configs take them.
    std::function<LogicalResult(Tensor &, Tensor &)> config;
    // Type of the index tensor before the call. A preset that is not a signed integer must be
    // refused, not quietly replaced by a type that fits.
    ElementType preset;
    std::string message;
  };
  // Captured by reference in the rows below, so it has to be declared before them and outlive the
  // loop.
  const Tensor f32x = descriptor({2, 100}, ET::f32);
  // The rows refuse either an element type or a k. The range for k is closed at both ends, so on a
  // row of 100 the nearest refused values are 101 and -1, while 100 itself passes in the dynamic
  // check further down.
  const std::vector<Case> cases = {
      {"sort f64", [](Tensor &v, Tensor &i) { return SortConfig(v, i, descriptor({2, 3}, ET::f64), 1, false, false); },
       ET::invalid, "unknown element type: f64"},
      {"sort into f32 positions", [&](Tensor &v, Tensor &i) { return SortConfig(v, i, f32x, 1, false, false); },
       ET::f32, "unknown element type: f32"},
      {"sort into ui32 positions", [&](Tensor &v, Tensor &i) { return SortConfig(v, i, f32x, 1, false, false); },
       ET::ui32, "unknown element type: ui32"},
      {"top-k of bool8", [](Tensor &v, Tensor &i) { return TopKConfig(v, i, descriptor({4}, ET::bool8), 2, 0, true, true); },
       ET::invalid, "unknown element type: bool8"},
      {"top-k into ui8 positions", [&](Tensor &v, Tensor &i) { return TopKConfig(v, i, f32x, 3, 1, true, true); },
       ET::ui8, "unknown element type: ui8"},
      {"top-k k past the row", [&](Tensor &v, Tensor &i) { return TopKConfig(v, i, f32x, 101, 1, true, true); },
       ET::invalid, "k 101 out of range [0, 100]"},
      {"top-k k below 0", [&](Tensor &v, Tensor &i) { return TopKConfig(v, i, f32x, -1, 1, true, true); },
       ET::invalid, "k -1 out of range [0, 100]"},
  };
  for (const Case &c : cases) {
    Tensor values = output();
    Tensor indices = output(c.preset);
    // Compares the whole text, and no expected message is empty, so a refusal for another reason
    // fails here too.
    EXPECT_EQ(c.config(values, indices).message, c.message) << c.what;
    // The inputs have rank 1 or 2, so a shape written before the refusal would show as a rank
    // other than the preset's 6.
    EXPECT_EQ(values.rank, 6) << c.what;
    EXPECT_EQ(indices.rank, 6) << c.what;
  }
  // A dynamic row: k is judged against its bound.
  Tensor values = output();
  Tensor indices = output();
  // A negative extent is not known yet and its magnitude is the upper bound, so k 100 just fits a
  // row of -100. The output extent becomes k itself, a plain 100.
  ASSERT_TRUE(TopKConfig(values, indices, descriptor({2, -100}, ET::f32), 100, 1, true, true).succeeded);
  EXPECT_EQ(values.getShape().vec(), (Shape{2, 100}));
}

// A rank-0 fin has no axis (its remainder would divide by zero), and a dim
// below minus the rank names a negative one. Sort's dim names one of fin's
// axes: one past them is refused, not wrapped (TopK's wraps).
TEST(SequenceConfigs, SortAndTopKRefuseMissingAxes) {
  // Both outputs pass through the five calls below, which works because a refusal must leave them
  // alone; the rank checks at the end cover the five together.
  Tensor values = output();
  Tensor indices = output();
  EXPECT_EQ(SortConfig(values, indices, descriptor({}, ET::f32), 0, false, false).message,
            "dim 0 out of range for fin rank 0");
  // Rank 2 allows dims from -2 to 1, so -3 here and 2 in the next call are the nearest refused
  // values on either side.
  EXPECT_EQ(SortConfig(values, indices, descriptor({4, 5}, ET::f32), -3, false, false).message,
            "dim -3 out of range for fin rank 2");
  EXPECT_EQ(SortConfig(values, indices, descriptor({4, 5}, ET::f32), 2, false, false).message,
            "dim 2 out of range for fin rank 2");
  // The value that top-k wraps to axis 1 in its index type test stays an error here. It also shows
  // that the range test copes with the largest long, to which the rank cannot be added without
  // overflow.
  EXPECT_EQ(SortConfig(values, indices, descriptor({3, 300}, ET::f32), LONG_MAX, false, false).message,
            "dim 9223372036854775807 out of range for fin rank 2");
  // The wrapping of top-k does not rescue a dim here: with no axis at all, even -1, the usual name
  // for the last one, is refused.
  EXPECT_EQ(TopKConfig(values, indices, descriptor({}, ET::f32), 1, -1, true, true).message,
            "dim -1 out of range for fin rank 0");
  EXPECT_EQ(values.rank, 6);
  EXPECT_EQ(indices.rank, 6);
}

// Cumsum and rope return fin's shape and type, and the cache update returns the cached tensor's
// shape with its head axis repeated. Several rows break one rule while meeting others, which ties
// each message to its own condition.
TEST(SequenceConfigs, CumSumRopeKvCache) {
  // Read as batch 1, 8 heads, sequence length 16 and 64 values per head, so a position_id has to
  // end in 16. This rank 4 form passes the shape checks but then meets the refusal of batch rope;
  // the success below uses rank 3.
  const Tensor fin = descriptor({1, 8, 16, 64}, ET::f32);
  // The position rows change one property of position_id at a time: si32 instead of si64, rank 1
  // beside a rank 4 fin, and length 64 against 16. Only {1, 16} of si64 gets past them, and it
  // then meets the batch refusal. In the cumsum rows, {-3, 4} keeps its sign in the result, since
  // an extent that is unknown in fin stays unknown in the output. In the cache rows, the local c
  // receives the second output, which the table does not look at.
  expectCases({
      {"cumsum", [](Tensor &o) { return CumSumConfig(o, descriptor({3, 4}, ET::si8), 1, false, false); }, {3, 4}, ET::si8, ""},
      {"cumsum preset", [](Tensor &o) { return CumSumConfig(o, descriptor({3, 4}, ET::si8), 1, false, false); }, {3, 4}, ET::si8, "", ET::si8},
      // The kernel sums into fin's own type, along an axis of fin.
      {"cumsum preset of another type", [](Tensor &o) { return CumSumConfig(o, descriptor({3, 4}, ET::si8), 1, false, false); }, {}, ET::si32,
       "input and output element type miss", ET::si32},
      {"cumsum axis", [](Tensor &o) { return CumSumConfig(o, descriptor({3, 4}, ET::si8), 2, false, false); }, {}, ET::f32,
       "cumsum axis 2 out of range for rank 2"},
      {"cumsum type", [](Tensor &o) { return CumSumConfig(o, descriptor({3, 4}, ET::f64), 0, false, false); }, {}, ET::f32,
       "cumsum fin should be in [si8, si16, s32, s64, f16, f32]"},
      // Over extents not known yet, every check but of their values.
      {"cumsum dynamic", [](Tensor &o) { return CumSumConfig(o, descriptor({-3, 4}, ET::si8), 0, false, false); }, {-3, 4}, ET::si8, ""},
      {"cumsum dynamic axis", [](Tensor &o) { return CumSumConfig(o, descriptor({-3, 4}, ET::si8), 2, false, false); }, {}, ET::f32,
       "cumsum axis 2 out of range for rank 2"},
      {"cumsum dynamic type", [](Tensor &o) { return CumSumConfig(o, descriptor({-3, 4}, ET::f64), 0, false, false); }, {}, ET::f32,
       "cumsum fin should be in [si8, si16, s32, s64, f16, f32]"},
      {"rope dynamic half", [](Tensor &o) { return RopeConfig(o, descriptor({8, -16, 64}, ET::f16), descriptor({-16}, ET::si64)); }, {}, ET::f32,
       "ERROR: Rope logit for float16 is not implemented for now"},
      {"rope dynamic odd dim", [](Tensor &o) { return RopeConfig(o, descriptor({8, -16, 63}, ET::f32), descriptor({-16}, ET::si64)); }, {}, ET::f32,
       "ERROR: Rope needs an even last dimension, got 63"},
      {"rope type", [](Tensor &o) { return RopeConfig(o, descriptor({1, 8, 16, 64}, ET::si8), descriptor({1, 16}, ET::si64)); }, {}, ET::f32,
       "dtype of fin should be float32 or float16"},
      {"rope rank", [](Tensor &o) { return RopeConfig(o, descriptor({8, 16}, ET::f16), descriptor({16}, ET::si64)); }, {}, ET::f32,
       "rank of tensor must be 3 or 4 [batch, n_kv_head, seq_len, n_kv_dim]"},
      {"rope position type", [&](Tensor &o) { return RopeConfig(o, fin, descriptor({1, 16}, ET::si32)); }, {}, ET::f32,
       "dtype of position_id should be int64"},
      {"rope position rank", [&](Tensor &o) { return RopeConfig(o, fin, descriptor({16}, ET::si64)); }, {}, ET::f32,
       "rank of position should be 1 or 2 [batch, position_id]"},
      {"rope position length", [&](Tensor &o) { return RopeConfig(o, fin, descriptor({1, 64}, ET::si64)); }, {}, ET::f32,
       "last dim of position_id must be equal to seq_len 16, got 64"},
      // The forms the kernel does not compute, refused with its messages.
      {"rope batched", [&](Tensor &o) { return RopeConfig(o, fin, descriptor({1, 16}, ET::si64)); }, {}, ET::f32,
       "ERROR: support for batch Rope is not implemented for now"},
      {"rope half", [](Tensor &o) { return RopeConfig(o, descriptor({8, 16, 64}, ET::f16), descriptor({16}, ET::si64)); }, {}, ET::f32,
       "ERROR: Rope logit for float16 is not implemented for now"},
      {"rope odd dim", [](Tensor &o) { return RopeConfig(o, descriptor({8, 16, 63}, ET::f32), descriptor({16}, ET::si64)); }, {}, ET::f32,
       "ERROR: Rope needs an even last dimension, got 63"},
      {"kv invalid", [](Tensor &o) { Tensor c; return KvCacheUpdateConfig(o, c, descriptor({1, 4, 8, 2}, ET::f32), descriptor({1, 4, 1, 2}, ET::invalid), 0, 1); }, {}, ET::f32,
       "Invalid input"},
      {"kv float", [](Tensor &o) { Tensor c; return KvCacheUpdateConfig(o, c, descriptor({1, 4, 8, 2}, ET::si8), descriptor({1, 4, 1, 2}, ET::f32), 0, 1); }, {}, ET::f32,
       "input and cached input must be float"},
      {"kv input rank", [](Tensor &o) { Tensor c; return KvCacheUpdateConfig(o, c, descriptor({1, 4, 8, 2}, ET::f32), descriptor({1, 2}, ET::f32), 0, 1); }, {}, ET::f32,
       "input rank must greater equal 3"},
      {"kv rank", [](Tensor &o) { Tensor c; return KvCacheUpdateConfig(o, c, descriptor({4, 8, 2}, ET::f32), descriptor({1, 4, 1, 2}, ET::f32), 0, 1); }, {}, ET::f32,
       "input rank must equal"},
      // A rank-0 cached has no last extent nor head axis.
      {"kv rank-0 cached", [](Tensor &o) { Tensor c; return KvCacheUpdateConfig(o, c, descriptor({}, ET::f32), descriptor({1, 4, 1, 2}, ET::f32), 0, 1); }, {}, ET::f32,
       "input rank must equal"},
      {"kv last", [](Tensor &o) { Tensor c; return KvCacheUpdateConfig(o, c, descriptor({1, 4, 8, 2}, ET::f32), descriptor({1, 4, 1, 3}, ET::f32), 0, 1); }, {}, ET::f32,
       "last dim must be equal"},
      {"kv heads", [](Tensor &o) { Tensor c; return KvCacheUpdateConfig(o, c, descriptor({1, 4, 8, 2}, ET::f32), descriptor({1, 3, 1, 2}, ET::f32), 0, 1); }, {}, ET::f32,
       "input and cached must same except last 2 dim"},
  });

  Tensor fout = output();
  const Tensor heads = descriptor({8, 16, 64}, ET::f32);
  // Rank 3 with a rank 1 position_id is the accepted form: the 16 in {8, 16, 64} pairs with 16
  // positions.
  ASSERT_TRUE(RopeConfig(fout, heads, descriptor({16}, ET::si64)).succeeded);
  EXPECT_EQ(fout.getShape().vec(), heads.getShape().vec());
  EXPECT_EQ(fout.strides[0], heads.strides[0]) << "fout is a copy of fin";

  // Both outputs start as si8, so the f16 checks below prove that the preset type was replaced.
  Tensor cachedOut = output(ET::si8);
  fout = output(ET::si8);
  // The cached tensor holds 128 sequence steps and the input brings 1, along axis 2. The repeat of
  // 2 turns 4 heads into 8 in fout, whose sequence extent stays at 128. The input's unknown batch
  // of -1 is accepted beside a cached batch of 1.
  ASSERT_TRUE(KvCacheUpdateConfig(fout, cachedOut, descriptor({1, 4, 128, 64}, ET::f16),
                                  descriptor({-1, 4, 1, 64}, ET::f16), 2, 2)
                  .succeeded);
  EXPECT_EQ(fout.getShape().vec(), (Shape{1, 8, 128, 64}));
  EXPECT_EQ(fout.type, ET::f16);
  // The second output takes the input's shape, unknown batch included, and not the shape of the
  // 128 step cache.
  EXPECT_EQ(cachedOut.getShape().vec(), (Shape{-1, 4, 1, 64}));
  EXPECT_EQ(cachedOut.type, ET::f16);
  // The kernel's checks on the outputs so sized: the sequence axis, the
  // repeat, and the two caches the concat joins.
  const auto kv = [](const Tensor &cached, const Tensor &input, long axis, long repeat) {
    // Makes new outputs for each call, so the shapes or types left by one call cannot influence
    // the next.
    Tensor out = output(), cache = output();
    return KvCacheUpdateConfig(out, cache, cached, input, axis, repeat).message;
  };
  const Tensor cached = descriptor({1, 4, 128, 64}, ET::f16);
  // Rank 4 has axes 0 to 3. This call and the next two each change one argument of the accepted
  // call at the end: the axis, the repeat, or the input type, where f16 takes 2 bytes and f32
  // takes 4.
  EXPECT_EQ(kv(cached, descriptor({1, 4, 1, 64}, ET::f16), 7, 2), "axis out of range");
  EXPECT_EQ(kv(cached, descriptor({1, 4, 1, 64}, ET::f16), 2, 0), "cached head repeat num must greater equal 1");
  EXPECT_EQ(kv(cached, descriptor({1, 4, 1, 64}, ET::f32), 2, 2), "element widths differ when filling tensor");
  EXPECT_EQ(kv(cached, descriptor({1, 4, 1, 64}, ET::f16), 2, 2), "");
}

// Sampling takes height and width from the grid and channels and type from fin: fin {2, 32, 32, 3}
// with a {2, 16, 8, 2} grid gives {2, 16, 8, 3} in f16, even over a preset of si8. Resizing keeps
// batch and channels and replaces height and width, either by a given size or by the extent times
// a ratio.
TEST(SamplingConfigs, SampleAndResize) {
  const Tensor fin = descriptor({2, 32, 32, 3}, ET::f16);
  // Height and width of 10 make the ratio rows easy to follow: 10 * 0.35 = 3.5 is cut to 3, and 10
  // * 2.0 gives 20.
  const Tensor fin10 = descriptor({1, 10, 10, 3}, ET::f32);
  // Zeros count as not given, like an empty list, so {0.0, 0.0} beside size {4, 6} is one
  // attribute while {} beside {0, 0} is none. A ratio counts by its magnitude, so -0.35 also gives
  // 3. With 0.05 the product 0.5 is cut to 0 and refused as empty, while nan and 1e300 give no
  // usable extent and get a message of their own. The last dimension of a grid must be 2, so 3 is
  // refused.
  expectCases({
      {"grid sample", [&](Tensor &o) { return GridSample2dBilinearNHWCConfig(o, fin, descriptor({2, 16, 8, 2}, ET::f32), false, false, 0); },
       {2, 16, 8, 3}, ET::f16, "", ET::si8},
      {"nearest", [&](Tensor &o) { return GridSample2dNearestNHWCConfig(o, fin, descriptor({2, 16, 8, 2}, ET::f32), false, false, 0); }, {2, 16, 8, 3}, ET::f16, ""},
      {"warp", [&](Tensor &o) { return Warp2dBilinearConfig(o, fin, descriptor({1, 16, 8, 2}, ET::f32), false, 0); }, {}, ET::f32,
       "warp batch need be same"},
      {"warp nearest rank", [&](Tensor &o) { return Warp2dNearestConfig(o, fin, descriptor({16, 8, 2}, ET::f32), false, 0); }, {}, ET::f32,
       "invalid rank. Fin and Grid should have same rank"},
      {"fin type", [](Tensor &o) { return sampleConfig(o, descriptor({2, 32, 32, 3}, ET::si8), descriptor({2, 16, 8, 2}, ET::f32), false); }, {}, ET::f32,
       "fin should be f16 or f32"},
      {"fin rank 0", [](Tensor &o) { return sampleConfig(o, descriptor({}, ET::f32), descriptor({2, 16, 8, 2}, ET::f32), false); }, {}, ET::f32,
       "invalid rank. Fin rank should be > 2"},
      {"fin rank", [](Tensor &o) { return sampleConfig(o, descriptor({4, 2}, ET::invalid), descriptor({4, 2}, ET::f32), false); }, {}, ET::f32,
       "invalid rank. Fin rank should be > 2"},
      {"grid C", [&](Tensor &o) { return sampleConfig(o, fin, descriptor({2, 16, 8, 3}, ET::f32), false); }, {}, ET::f32,
       "invalid grid C value, should be 2"},
      // An untyped grid skips the rank comparison but has no axes to read.
      {"rank-0 grid", [&](Tensor &o) { return sampleConfig(o, fin, descriptor({}, ET::invalid), false); }, {}, ET::f32,
       "invalid rank. Fin and Grid should have same rank"},
      {"ratio", [&](Tensor &o) { return Resize2dBilinearNHWCConfig(o, fin10, {0, 0}, {1, 1}, false, 0, {0.35, 2.0}, {}); }, {1, 3, 20, 3}, ET::f32, ""},
      {"negative ratio", [&](Tensor &o) { return resize2dConfig(o, fin10, {0, 0}, {1, 1}, false, {-0.35, 1.0}, {0, 0}); }, {1, 3, 10, 3}, ET::f32, ""},
      {"size", [&](Tensor &o) { return Resize2dBicubicNHWCConfig(o, fin10, {0, 0}, {1, 1}, false, 0, -0.75, {0.0, 0.0}, {4, 6}); }, {1, 4, 6, 3}, ET::f32, ""},
      {"empty height", [&](Tensor &o) { return Resize2dNearestNHWCConfig(o, fin10, {0, 0}, {1, 1}, false, 0, {0.05, 1.0}, {}); }, {}, ET::f32,
       "empty resize output (10 * 0.05 = 0 ) on axis"},
      {"both", [&](Tensor &o) { return resize2dConfig(o, fin10, {0, 0}, {1, 1}, false, {2.0, 2.0}, {4, 4}); }, {}, ET::f32,
       "should provide one and only one of ratio and size attr"},
      {"neither", [&](Tensor &o) { return resize2dConfig(o, fin10, {0, 0}, {1, 1}, false, {}, {0, 0}); }, {}, ET::f32,
       "should provide one and only one of ratio and size attr"},
      {"negative size", [&](Tensor &o) { return resize2dConfig(o, fin10, {0, 0}, {1, 1}, false, {}, {4, -2}); }, {}, ET::f32,
       "size should be positive, but got -2"},
      {"rank", [](Tensor &o) { return resize2dConfig(o, descriptor({10, 3}, ET::f32), {0, 0}, {1, 1}, false, {}, {4, 4}); }, {}, ET::f32,
       "fin rank should be larger than 2"},
      // One entry would have its second one read past the end.
      {"one ratio", [&](Tensor &o) { return resize2dConfig(o, fin10, {0, 0}, {1, 1}, false, {2.0}, {}); }, {}, ET::f32, "ratio should hold 2 values, got 1"},
      {"one size", [&](Tensor &o) { return resize2dConfig(o, fin10, {0, 0}, {1, 1}, false, {}, {4}); }, {}, ET::f32, "size should hold 2 values, got 1"},
      {"nan ratio", [&](Tensor &o) { return resize2dConfig(o, fin10, {0, 0}, {1, 1}, false, {std::nan(""), 1.0}, {}); }, {}, ET::f32,
       "invalid resize output (10 * nan) on axis"},
      {"huge ratio", [&](Tensor &o) { return resize2dConfig(o, fin10, {0, 0}, {1, 1}, false, {1.0, 1e300}, {}); }, {}, ET::f32,
       "invalid resize output (10 * 1e+300) on axis"},
      // The kernels' checks, made on the output sized.
      {"resize si8", [](Tensor &o) { return Resize2dBilinearNHWCConfig(o, descriptor({1, 10, 10, 3}, ET::si8), {0, 0}, {1, 1}, false, 0, {}, {4, 4}); }, {}, ET::f32,
       "unknown element type: si8"},
      {"resize one offset", [&](Tensor &o) { return Resize2dNearestNHWCConfig(o, fin10, {0}, {1, 1}, false, 0, {}, {4, 4}); }, {}, ET::f32,
       "invalid offset info. Should contain 2 elements: offsetH and offsetW"},
      {"resize three steps", [&](Tensor &o) { return Resize2dBicubicNHWCConfig(o, fin10, {0, 0}, {1, 1, 1}, false, 0, -0.75, {}, {4, 4}); }, {}, ET::f32,
       "invalid step info. Should contain 2 elements: stepH and stepW"},
      {"resize clamp over no rows", [](Tensor &o) { return Resize2dNearestNHWCConfig(o, descriptor({1, 0, 10, 3}, ET::f32), {0, 0}, {1, 1}, true, 0, {}, {4, 4}); }, {}, ET::f32,
       "empty fin plane (0 x 10): clamp mode has no pixel to clamp to"},
      {"grid sample cf8", [](Tensor &o) { return GridSample2dNearestNHWCConfig(o, descriptor({2, 32, 32, 3}, ET::cf8), descriptor({2, 16, 8, 2}, ET::f32), false, false, 0); }, {}, ET::f32,
       "unknown element type: cf8"},
      {"grid of ui8", [&](Tensor &o) { return GridSample2dBilinearNHWCConfig(o, fin, descriptor({2, 16, 8, 2}, ET::ui8), false, false, 0); }, {}, ET::f32,
       "unknown element type: ui8"},
      {"warp border over no columns", [](Tensor &o) { return Warp2dNearestConfig(o, descriptor({2, 32, 0, 3}, ET::f32), descriptor({2, 16, 8, 2}, ET::f32), true, 0); }, {}, ET::f32,
       "invalid shape. Fin should have rows and columns with border padding"},
  });
}

// The roi resizes take the batch from the regions, height and width from size, and have 3 channels
// for NV12 or 1 for Y alone. Without a preset the type is si8, or si16 for the mixed precision
// form, while a ui8 preset is kept. Correlation instead works out its extents from fin1, the
// padding and the strides, and takes fin1's type.
TEST(SamplingConfigs, RoiResizeAndCorrelation) {
  // A plane for each of the five regions.
  const Tensor y = descriptor({5, 64, 64, 1}, ET::ui16);
  // NV12 chroma has half the luma height and width, here 32 for 64, and two values per pixel.
  const Tensor uv = descriptor({5, 32, 32, 2}, ET::ui16);
  // The NV12 and Y resizes accept these 8-bit planes. The mixed form wants y in ui16 together with
  // uv8, so the ui16 uv above appears only in rows that must be refused.
  const Tensor y8 = descriptor({5, 64, 64, 1}, ET::ui8);
  const Tensor uv8 = descriptor({5, 32, 32, 2}, ET::ui8);
  // Holds one row of four values for each region. Planes of rank 4 need this rank 2 form, while a
  // plane of rank 3 takes a single region of shape {4}.
  const Tensor roi = descriptor({5, 4}, ET::si32);
  // Height comes first, then width, and both are required: an empty list is refused.
  const std::vector<long> size{32, 48};
  // NV12 needs two pad values, while the Y resize accepts the single one in its row.
  const std::vector<long> pads{0, 0};
  // Some mixed rows hold more than one mismatch, which pins the order of checks: "mixed y C" has a
  // ui16 uv as well as a two channel y, and "mixed rank-0 y" also differs in rank from uv, yet
  // both report the channel. In the correlation rows a padding of 4 keeps 48 x 64, while 0 costs 4
  // on each side and leaves 40 x 56. The 25 channels are 5 x 5 offsets, from -4 to 4 in steps of
  // stride2 2.
  expectCases({
      {"nv12", [&](Tensor &o) { return RoiResizeNV12Config(o, y8, uv8, roi, pads, "bilinear", "constant", size); }, {5, 32, 48, 3}, ET::si8, ""},
      {"nv12 preset", [&](Tensor &o) { return RoiResizeNV12Config(o, y8, uv8, roi, pads, "nearest", "", size); }, {5, 32, 48, 3}, ET::ui8, "", ET::ui8},
      {"y only rank 3", [&](Tensor &o) { return RoiResizeYConfig(o, descriptor({64, 64, 1}, ET::ui8), descriptor({4}, ET::si32), {0}, "bilinear", "", size); }, {32, 48, 1}, ET::si8, ""},
      // The kernels' checks that need no data, on the output so sized.
      {"nv12 planes of ui16", [&](Tensor &o) { return RoiResizeNV12Config(o, y, uv, roi, pads, "bilinear", "", size); }, {}, ET::f32,
       "unknown element type: ui16"},
      {"nv12 pad values", [&](Tensor &o) { return RoiResizeNV12Config(o, y8, uv8, roi, {}, "bilinear", "", size); }, {}, ET::f32,
       "padValue should hold 2 values, got 0"},
      // Each region reads the plane of its own batch position.
      {"nv12 fewer planes than regions", [&](Tensor &o) { return RoiResizeNV12Config(o, descriptor({2, 64, 64, 1}, ET::ui8), descriptor({2, 32, 32, 2}, ET::ui8), roi, pads, "bilinear", "", size); }, {}, ET::f32,
       "y dim 0: 2 is smaller than fout's 5"},
      {"y of f16", [&](Tensor &o) { return RoiResizeYConfig(o, descriptor({64, 64, 1}, ET::f16), descriptor({4}, ET::si32), {0}, "nearest", "", size); }, {}, ET::f32,
       "unknown element type: f16"},
      {"mixed chroma of ui16", [&](Tensor &o) { return RoiResizeNV12MixedPrecisionConfig(o, y, uv, roi, 0, pads, "bilinear", "", size); }, {}, ET::f32,
       "invalid ElementType. The ElementType of tensor UV should be ui8"},
      {"y rank", [&](Tensor &o) { return RoiResizeYConfig(o, descriptor({64, 1}, ET::ui8), roi, {}, "", "", size); }, {}, ET::f32,
       "invalid rank. Y rank should be greater than 2."},
      {"roi rank", [&](Tensor &o) { return RoiResizeNV12Config(o, y, uv, descriptor({4}, ET::si32), {}, "", "", size); }, {}, ET::f32,
       "invalid rank. roi rank should be equal to 2, when y rank greater than 3."},
      {"empty size", [&](Tensor &o) { return RoiResizeNV12Config(o, y, uv, roi, {}, "", "", {}); }, {}, ET::f32,
       "size should hold the output height and width"},
      {"mixed", [&](Tensor &o) { return RoiResizeNV12MixedPrecisionConfig(o, y, uv8, roi, 0, pads, "bilinear", "", size); }, {5, 32, 48, 3}, ET::si16, ""},
      {"mixed ranks", [&](Tensor &o) { return RoiResizeNV12MixedPrecisionConfig(o, y, descriptor({32, 32, 2}, ET::ui16), roi, 0, {}, "", "", size); }, {}, ET::f32,
       "invalid rank. y and uv tensor should have same rank"},
      {"mixed y C", [&](Tensor &o) { return RoiResizeNV12MixedPrecisionConfig(o, descriptor({2, 64, 64, 2}, ET::ui16), uv, roi, 0, {}, "", "", size); }, {}, ET::f32,
       "invalid size of direction C. The size of direction C of tensor y should be 1"},
      {"mixed uv C", [&](Tensor &o) { return RoiResizeNV12MixedPrecisionConfig(o, y, descriptor({2, 32, 32, 1}, ET::ui16), roi, 0, {}, "", "", size); }, {}, ET::f32,
       "invalid size of direction C. The size of direction C of tensor uv should be 2"},
      {"mixed y rank", [&](Tensor &o) { return RoiResizeNV12MixedPrecisionConfig(o, descriptor({64, 1}, ET::ui16), descriptor({32, 2}, ET::ui16), roi, 0, {}, "", "", size); }, {}, ET::f32,
       "invalid rank. y rank should be greater than 2."},
      {"mixed y type", [&](Tensor &o) { return RoiResizeNV12MixedPrecisionConfig(o, descriptor({2, 64, 64, 1}, ET::ui8), uv, roi, 0, {}, "", "", size); }, {}, ET::f32,
       "invalid ElementType. The ElementType of tensor y should be ui16"},
      {"mixed roi", [&](Tensor &o) { return RoiResizeNV12MixedPrecisionConfig(o, y, uv, descriptor({4}, ET::si32), 0, {}, "", "", size); }, {}, ET::f32,
       "invalid rank. roi rank should be equal to 2, when y rank greater than 3."},
      // Rank-0 planes have no direction C to read.
      {"mixed rank-0 y", [&](Tensor &o) { return RoiResizeNV12MixedPrecisionConfig(o, descriptor({}, ET::ui16), uv, roi, 0, {}, "", "", size); }, {}, ET::f32,
       "invalid size of direction C. The size of direction C of tensor y should be 1"},
      {"mixed rank-0 uv", [&](Tensor &o) { return RoiResizeNV12MixedPrecisionConfig(o, y, descriptor({}, ET::invalid), roi, 0, {}, "", "", size); }, {}, ET::f32,
       "invalid size of direction C. The size of direction C of tensor uv should be 2"},
      {"correlation", [](Tensor &o) { return CorrelationConfig(o, descriptor({1, 48, 64, 256}, ET::f32), Tensor{}, 1, 4, 1, 2, 4, false); }, {1, 48, 64, 25}, ET::f32, "", ET::si8},
      {"correlation no pad", [](Tensor &o) { return CorrelationConfig(o, descriptor({1, 48, 64, 256}, ET::f32), Tensor{}, 1, 0, 1, 2, 4, false); }, {1, 40, 56, 25}, ET::f32, ""},
      {"correlation rank", [](Tensor &o) { return CorrelationConfig(o, descriptor({48, 64, 256}, ET::f32), Tensor{}, 1, 0, 1, 2, 4, false); }, {}, ET::f32,
       "input rank must be 4"},
      {"correlation stride1 0", [](Tensor &o) { return CorrelationConfig(o, descriptor({1, 48, 64, 256}, ET::f32), Tensor{}, 1, 0, 0, 2, 4, false); }, {}, ET::f32,
       "strides must be positive, got stride1: 0, stride2: 2"},
      {"correlation stride2 0", [](Tensor &o) { return CorrelationConfig(o, descriptor({1, 48, 64, 256}, ET::f32), Tensor{}, 1, 0, 1, 0, 4, false); }, {}, ET::f32,
       "strides must be positive, got stride1: 1, stride2: 0"},
      // The kernel's checks that need no data, on the output so sized.
      {"correlation channels", [](Tensor &o) { return CorrelationConfig(o, descriptor({1, 48, 64, 256}, ET::f32), descriptor({1, 48, 64, 128}, ET::f32), 1, 4, 1, 2, 4, false); }, {}, ET::f32,
       "fin2 channel dims must be same with fin1"},
      {"correlation batches", [](Tensor &o) { return CorrelationConfig(o, descriptor({2, 48, 64, 256}, ET::f32), descriptor({1, 48, 64, 256}, ET::f32), 1, 4, 1, 2, 4, false); }, {}, ET::f32,
       "fout, fin1 and fin2 must have same batch dims"},
      {"correlation of cf8", [](Tensor &o) { return CorrelationConfig(o, descriptor({1, 48, 64, 256}, ET::cf8), Tensor{}, 1, 4, 1, 2, 4, false); }, {}, ET::f32,
       "unsupported element type: cf8"},
  });
  // An unknown interpolation mode is refused with the kernel's empty message.
  Tensor unknownMode = output();
  // Stays out of the table, where an empty message stands for success. Planes, roi, pads and size
  // are those of the accepted row, so only the mode is left to refuse.
  const LogicalResult moded = RoiResizeNV12Config(unknownMode, y8, uv8, roi, pads, "", "", size);
  // Needed beside the message check, which alone could not tell this refusal from a success.
  EXPECT_FALSE(moded.succeeded);
  EXPECT_EQ(moded.message, "");
}

// How many positions are kept depends on the data, so the four outputs get a negative first extent
// whose magnitude is height times width: 20 * 30 = 600 gives -600. The channel range and the
// threshold are checked here as well, because both can be judged without data.
TEST(DetectionConfigs, Filter) {
  // No preset matches its expected type, so each one must be replaced: f16 from the input for
  // maxValue and data, si16 for maxIndex and coord.
  Tensor maxValue = output(ET::si8), maxIndex = output(ET::f32), coord = output(ET::f32), data = output(ET::si8);
  ASSERT_TRUE(FilterConfig(maxValue, maxIndex, coord, data, descriptor({1, 20, 30, 16}, ET::f16), 0, 16, 0.5).succeeded);
  EXPECT_EQ(maxValue.getShape().vec(), (Shape{-600}));
  EXPECT_EQ(maxValue.type, ET::f16);
  EXPECT_EQ(maxIndex.getShape().vec(), (Shape{-600}));
  EXPECT_EQ(maxIndex.type, ET::si16);
  EXPECT_EQ(coord.getShape().vec(), (Shape{-600, 2}));
  EXPECT_EQ(coord.type, ET::si16);
  EXPECT_EQ(data.getShape().vec(), (Shape{-600, 16}));
  EXPECT_EQ(data.type, ET::f16);
  // A dynamic extent counts by its magnitude: the length stays a bound.
  ASSERT_TRUE(FilterConfig(maxValue, maxIndex, coord, data, descriptor({-20, 30, 16}, ET::f16), 2, 4, 0).succeeded);
  EXPECT_EQ(maxValue.getShape().vec(), (Shape{-600}));

  // Makes four new outputs for each call and returns only the message, since the calls below
  // differ just in the input and the limits.
  const auto filter = [](Shape shape, ElementType type, long begin, long end, double threshold) {
    Tensor a = output(), b = output(), c = output(), d = output();
    const LogicalResult result = FilterConfig(a, b, c, d, descriptor(shape, type), begin, end, threshold);
    // After a success the outputs hold real shapes, so the preset's rank is expected only on
    // failure.
    if (result.failed()) {
      EXPECT_EQ(a.rank, 6) << "outputs written on failure";
    }
    return result.message;
  };
  EXPECT_EQ(filter({16}, ET::f32, 0, 1, 0), "rank of filter input should only be 3 or 4, given 1.");
  // Rank 4 is accepted only with a batch of 1, as in the first call of this test, so the 2 is
  // refused although the rank is fine.
  EXPECT_EQ(filter({2, 4, 4, 16}, ET::f32, 0, 1, 0),
            "do not support batch filter, 1st dim size must be 1 when rank of filter input is 4, given batch size 2.");
  // The channel range is half open, so equal ends name no channel. On 16 channels begin may go
  // from 0 to 15 and end from 1 to 16, and the next two calls step just outside with -1 and 17.
  EXPECT_EQ(filter({4, 4, 16}, ET::f32, 3, 3, 0), "filter op channelBegin 3 must be less than channelEnd 3.");
  EXPECT_EQ(filter({4, 4, 16}, ET::f32, -1, 3, 0), "filter op channelBegin must be in [0, 16), given -1.");
  EXPECT_EQ(filter({4, 4, 16}, ET::f32, 2, 17, 0), "filter op channelEnd must be in (0, 16], given 17.");
  // A channel extent of 0 fails before M is divided by it.
  EXPECT_EQ(filter({4, 4, 0}, ET::f32, 0, 1, 0), "filter op channelBegin must be in [0, 0), given 0.");
  // For si8 and si16 input the threshold must fit the element type, and 200 is past 127. The f32
  // call with 1e9 further down has no such limit.
  EXPECT_EQ(filter({4, 4, 16}, ET::si8, 0, 16, 200), "filter op int8 input, threshold must be in [-128, 127], given 200.");
  // Nan compares false with both limits, so a test for "below the minimum or above the maximum"
  // would let it through. The check has to refuse whatever is not inside the range.
  EXPECT_EQ(filter({4, 4, 16}, ET::si8, 0, 16, std::nan("")),
            "filter op int8 input, threshold must be in [-128, 127], given nan.");
  // Lies below -32768. The message still shows the fraction, so the threshold is judged as a
  // double, before it is turned into the element type.
  EXPECT_EQ(filter({4, 4, 16}, ET::si16, 0, 16, -40000.5),
            "filter op int16 input, threshold must be in [-32768, 32767], given -40000.5.");
  EXPECT_EQ(filter({4, 4, 16}, ET::f32, 0, 16, 1e9), "");
  // The kernel's checks that need no data, on the outputs so sized.
  EXPECT_EQ(filter({4, 4, 16}, ET::cf8, 0, 16, 0), "filter input must be f64, f32, f16, si16 or si8");
  // The accepted types are signed or floating, so ui8 is refused although si8 is not.
  EXPECT_EQ(filter({4, 4, 16}, ET::ui8, 0, 16, 0), "filter input must be f64, f32, f16, si16 or si8");
}

// NMS, bev pooling and pillar scatter share the table, and pillar preprocessing follows with
// direct calls because it fills two outputs. NMS bounds its rows by batches * classes * boxes per
// class, with that last factor capped by the number of boxes. Bev pooling and scatter take the
// output shape from the caller and check it against their inputs.
TEST(DetectionConfigs, NonMaxSuppressionBevAndPillars) {
  // Two batches of 100 boxes with four values each. The scores below must agree on the 2 and the
  // 100, and hold their 3 classes between them.
  const Tensor boxes = descriptor({2, 100, 4}, ET::f32);
  const Tensor scores = descriptor({2, 3, 100}, ET::f32);
  // Ends in the 16 x 44 plane, which feat holds one place earlier, before its 80 channels. The
  // leading 1 and 6 must match between the two.
  const Tensor depth = descriptor({1, 6, 59, 16, 44}, ET::f16);
  const Tensor feat = descriptor({1, 6, 16, 44, 80}, ET::f16);
  // Used for all three rank lists in the rows that pass, since these must share both shape and
  // type.
  const Tensor ranks = descriptor({1000}, ET::si32);
  const Tensor intervals = descriptor({50}, ET::si32);
  // The last entry must equal feat's 80 channels; the row that asks for 64 is refused.
  const Shape bev{1, 1, 128, 128, 80};
  // Builds the config call of a table row and takes as arguments the parts that the bev rows vary.
  const auto bevPool = [&](const Tensor &d, const Tensor &f, const Tensor &rb, const Tensor &is, Shape shape) {
    // Captures by copy, because the parameters are references, often to tensors created in the row
    // itself, and the closure runs later inside expectCases. The first two rank lists and the last
    // interval list stay fixed, so changing rb or is alone is enough to break the match.
    return [=](Tensor &o) { return BevPoolV2Config(o, d, f, ranks, ranks, rb, is, intervals, shape); };
  };
  // For NMS, 2 batches * 3 classes * 10 boxes bound the rows at 60, and a limit of 500 is capped
  // at the 100 boxes, which gives 600. The real count depends on the data, so the extents are
  // written as -60 and -600; unknown input extents such as -2 and -100 count by magnitude. With 0
  // classes the bound is 0 and the config refuses. Shapes given by the caller may have up to 11
  // entries, so 12 is the shortest length refused.
  expectCases({
      {"nms", [&](Tensor &o) { return NonMaxSuppressionConfig(o, boxes, scores, "xyxy", 0.5f, 0.1f, 10); }, {-60, 3}, ET::si64, "", ET::f32},
      {"nms capped", [&](Tensor &o) { return NonMaxSuppressionConfig(o, boxes, scores, "xywh", 0.5f, 0.1f, 500); }, {-600, 3}, ET::si64, ""},
      {"nms dynamic", [&](Tensor &o) { return NonMaxSuppressionConfig(o, descriptor({2, -100, 4}, ET::f32), descriptor({-2, 3, 100}, ET::f32), "yxyx", 0, 0, 10); }, {-60, 3}, ET::si64, ""},
      // The kernel's checks that need no data, on the indices so sized.
      {"nms box type", [&](Tensor &o) { return NonMaxSuppressionConfig(o, boxes, scores, "", 0, 0, 10); }, {}, ET::f32,
       "invalid box type. The box type only support [x1, y1, x2, y2], [y1, x1, y2, x2] and [x_center, y_center, width, height]"},
      {"nms scores of another type", [&](Tensor &o) { return NonMaxSuppressionConfig(o, boxes, descriptor({2, 3, 100}, ET::f16), "xyxy", 0, 0, 10); }, {}, ET::f32,
       "invalid tensor type. scores should have the element type of boxes"},
      {"nms boxes of f64", [&](Tensor &o) { return NonMaxSuppressionConfig(o, descriptor({2, 100, 4}, ET::f64), descriptor({2, 3, 100}, ET::f64), "xyxy", 0, 0, 10); }, {}, ET::f32,
       "unknown element type: f64"},
      {"nms over no class", [&](Tensor &o) { return NonMaxSuppressionConfig(o, boxes, descriptor({2, 0, 100}, ET::f32), "xyxy", 0, 0, 10); }, {}, ET::f32,
       "indices should be an int64 tensor of shape [rows, 3] with data"},
      {"nms rank", [&](Tensor &o) { return NonMaxSuppressionConfig(o, descriptor({100, 4}, ET::f32), scores, "", 0, 0, 10); }, {}, ET::f32,
       "invalid rank. boxes and scores should have rank 3"},
      {"nms box", [&](Tensor &o) { return NonMaxSuppressionConfig(o, descriptor({2, 100, 5}, ET::f32), scores, "", 0, 0, 10); }, {}, ET::f32,
       "invalid tensor shape. The most inner dimension in boxes must have 4 data"},
      {"nms batches", [&](Tensor &o) { return NonMaxSuppressionConfig(o, descriptor({1, 100, 4}, ET::f32), scores, "", 0, 0, 10); }, {}, ET::f32,
       "invalid tensor shape. boxes and scores should have same batches"},
      {"nms spatial", [&](Tensor &o) { return NonMaxSuppressionConfig(o, descriptor({2, 90, 4}, ET::f32), scores, "", 0, 0, 10); }, {}, ET::f32,
       "invalid tensor shape. boxes and scores should have same spatial dimension"},
      {"nms max", [&](Tensor &o) { return NonMaxSuppressionConfig(o, boxes, scores, "", 0, 0, 0); }, {}, ET::f32,
       "invalid maxOutputBoxesPerClass. maxOutputBoxesPerClass should greater than 0"},
      // Untyped operands skip the rank test but have no axes to read.
      {"nms untyped rank 1", [&](Tensor &o) { return NonMaxSuppressionConfig(o, descriptor({4}, ET::invalid), scores, "", 0, 0, 10); }, {}, ET::f32,
       "invalid rank. boxes and scores should have rank 3"},
      {"nms rank-0 scores", [&](Tensor &o) { return NonMaxSuppressionConfig(o, boxes, descriptor({}, ET::f32), "", 0, 0, 10); }, {}, ET::f32,
       "invalid rank. boxes and scores should have rank 3"},
      {"bev", bevPool(depth, feat, ranks, intervals, bev), bev, ET::f16, "", ET::f32},
      {"bev rank 4", bevPool(descriptor({6, 59, 16, 44}, ET::f16), descriptor({6, 16, 44, 80}, ET::f16), ranks, intervals, {128, 128, 80}), {128, 128, 80}, ET::f16, ""},
      {"bev types", bevPool(depth, descriptor({1, 6, 16, 44, 80}, ET::f32), ranks, intervals, bev), {}, ET::f32, "depth and feat type must be same"},
      // The kernel's checks that need no index values, on the output so sized.
      {"bev value type", bevPool(descriptor({1, 6, 59, 16, 44}, ET::ui8), descriptor({1, 6, 16, 44, 80}, ET::ui8), ranks, intervals, bev), {}, ET::f32,
       "unknown element type: ui8"},
      {"bev depth rank", bevPool(descriptor({59, 16, 44}, ET::f16), feat, ranks, intervals, bev), {}, ET::f32, "depth must have rank larger than 4, got 3"},
      {"bev feat rank", bevPool(depth, descriptor({16, 44, 80}, ET::f16), ranks, intervals, bev), {}, ET::f32, "feat must have rank larger than 4, got 3"},
      {"bev ranks", bevPool(depth, descriptor({6, 16, 44, 80}, ET::f16), ranks, intervals, bev), {}, ET::f32, "feat rank 4 must be equal to depth rank 5"},
      {"bev plane", bevPool(depth, descriptor({1, 6, 16, 45, 80}, ET::f16), ranks, intervals, bev), {}, ET::f32,
       "depth's fh depth[4]: 44 and fw depth[3]: 16 must be the same as feat's fh feat[3]:45 and fw feat[2]:16"},
      {"bev batch", bevPool(depth, descriptor({1, 5, 16, 44, 80}, ET::f16), ranks, intervals, bev), {}, ET::f32, "feat[1]:5 must be equal to depth[1]:6"},
      {"bev ranks shape", bevPool(depth, feat, descriptor({999}, ET::si32), intervals, bev), {}, ET::f32,
       "ranks_depth, ranks_feat and ranks_bev shape must be same"},
      {"bev ranks type", bevPool(depth, feat, descriptor({1000}, ET::si64), intervals, bev), {}, ET::f32,
       "ranks_depth, ranks_feat and ranks_bev type must be same"},
      {"bev intervals", bevPool(depth, feat, ranks, descriptor({51}, ET::si32), bev), {}, ET::f32,
       "interval_starts and interval_lengths shape must be same"},
      {"bev channels", bevPool(depth, feat, ranks, intervals, {1, 1, 128, 128, 64}), {}, ET::f32,
       "bev_feat_shape's C:64 must be equal to feat_shape's C:80"},
      {"bev empty shape", bevPool(depth, feat, ranks, intervals, {}), {}, ET::f32, "bev_feat_shape must not be empty"},
      {"bev long shape", bevPool(depth, feat, ranks, intervals, Shape(12, 80)), {}, ET::f32,
       "bev_feat_shape has 12 entries, more than 11"},
      {"scatter", [](Tensor &o) { return PointPillarScatterConfig(o, descriptor({1, 64, 12000}, ET::f16), Tensor{}, {1, 64, 496, 432}); }, {1, 64, 496, 432}, ET::f16, "", ET::f32},
      {"scatter long shape", [](Tensor &o) { return PointPillarScatterConfig(o, descriptor({1}, ET::f16), Tensor{}, Shape(12, 1)); }, {}, ET::f32,
       "output shape has 12 entries, more than 11"},
  });

  // The si8 preset must give way to the f32 of the points, while coords starts without a type and
  // gets the default.
  Tensor fout = output(ET::si8);
  Tensor coords = output();
  // Three lower limits followed by three upper ones, so a voxel size of 1 divides each axis into 4
  // cells.
  const std::vector<double> range = {0, 0, 0, 4, 4, 4};
  const std::vector<double> voxel = {1, 1, 1};
  // The outputs are sized by the limits passed in, 12000 and 32, and not by the points, so their
  // extents are known although the number of points, at most 30000, is not. The 4 that ends fout's
  // shape is the number of features per point.
  ASSERT_TRUE(PointPillarPreProcessConfig(fout, coords, descriptor({-30000, 4}, ET::f32), range, {}, {}, voxel, 12000,
                                          32)
                  .succeeded);
  EXPECT_EQ(fout.getShape().vec(), (Shape{1, 12000, 32, 4}));
  EXPECT_EQ(fout.type, ET::f32);
  EXPECT_EQ(coords.getShape().vec(), (Shape{12000, 4}));
  // The default when no type is preset; the next call presets si32, which is kept.
  EXPECT_EQ(coords.type, ET::si64);
  // Starts over, because the call above left coords typed as si64 and a preset of that type would
  // hide the choice of si32.
  coords = output(ET::si32);
  ASSERT_TRUE(PointPillarPreProcessConfig(fout, coords, descriptor({10, 4}, ET::f16), range, {}, {}, voxel, 5, 2)
                  .succeeded);
  EXPECT_EQ(coords.type, ET::si32);
  // The range and voxel lists are empty too, so this message also shows that the rank of points is
  // checked before them.
  EXPECT_EQ(PointPillarPreProcessConfig(fout, coords, descriptor({}, ET::f16), {}, {}, {}, {}, 5, 2).message,
            "points must have rank larger than 0");
  // The kernel's checks that need no data, on the outputs so sized.
  const auto preProcess = [&](const Tensor &points, const std::vector<double> &pointRange,
                              const std::vector<double> &voxelSize, ElementType coordType) {
    // Only the coords output takes a preset from the caller, since its type is the one a preset
    // can decide: both si64 and si32 were accepted above.
    Tensor pillars = output(), rows = output(coordType);
    return PointPillarPreProcessConfig(pillars, rows, points, pointRange, {}, {}, voxelSize, 5, 2).message;
  };
  // This call and the four after it each break one rule: the features per point, the range, the
  // voxel size, the type of the points, and the type of coords.
  EXPECT_EQ(preProcess(descriptor({10, 3}, ET::f32), range, voxel, ET::invalid), "points must have at least 4 features, got 3");
  EXPECT_EQ(preProcess(descriptor({10, 4}, ET::f32), {}, voxel, ET::invalid), "pointRange must hold 6 values, got 0");
  // Axes count from 0, so the middle entry is axis 1. The size is a divisor when cells are
  // counted, so zero has to be refused before that.
  EXPECT_EQ(preProcess(descriptor({10, 4}, ET::f32), range, {1, 0, 1}, ET::invalid),
            "voxelSize must be greater than zero on axis 1, got 0");
  EXPECT_EQ(preProcess(descriptor({10, 4}, ET::ui8), range, voxel, ET::invalid), "unknown element type: ui8");
  // The points are fine here and the preset of coords is at fault: f32 is refused and not replaced
  // by the si64 default.
  EXPECT_EQ(preProcess(descriptor({10, 4}, ET::f32), range, voxel, ET::f32), "unknown element type: f32");
  // Passes features, coords and the output shape to the config with a new canvas, and returns the
  // message alone.
  const auto scatter = [](const Tensor &features, const Tensor &rows, const Shape &shape) {
    Tensor canvas = output();
    return PointPillarScatterConfig(canvas, features, rows, shape).message;
  };
  // The accepted form, which the next three calls each break in one place: 64 rows of 8 features,
  // 64 rows of 4 coords, and a shape of four entries that ends in the same 8.
  EXPECT_EQ(scatter(descriptor({1, 64, 8}, ET::f16), descriptor({1, 64, 4}, ET::si32), {1, 4, 4, 8}), "");
  EXPECT_EQ(scatter(descriptor({1, 64, 8}, ET::f16), descriptor({1, 64, 3}, ET::si32), {1, 4, 4, 8}),
            "coords rows must hold at least 4 components, got 3");
  // Features and coords describe the same pillars row by row, so 32 rows against 64 leave half of
  // the coords without features.
  EXPECT_EQ(scatter(descriptor({1, 32, 8}, ET::f16), descriptor({1, 64, 4}, ET::si32), {1, 4, 4, 8}),
            "features must have the leading dimensions of coords");
  EXPECT_EQ(scatter(descriptor({1, 64, 8}, ET::f16), descriptor({1, 64, 4}, ET::si32), {4, 4, 8}),
            "fout must have rank 4 [N, H, W, C], got 3");
}

// The tensors must agree on one shape, but those with rank 0 or an invalid type take no part. The
// result is an optional, which holds no value when the remaining shapes differ.
TEST(DetectionConfigs, ThreeTensorCommonShape) {
  const Tensor a = descriptor({3, 4}, ET::si32);
  // The first tensor is empty and the last is a typed scalar; both are passed over, and the middle
  // one alone sets the shape.
  EXPECT_EQ(getCommonShape(Tensor{}, a, descriptor({}, ET::si32)), (Shape{3, 4}));
  // The shape {5} would clash with {3, 4}, but its invalid type takes it out of the comparison.
  EXPECT_EQ(getCommonShape(a, descriptor({5}, ET::invalid), a), (Shape{3, 4}));
  EXPECT_FALSE(getCommonShape(a, a, descriptor({3, 5}, ET::si64)).has_value());
  // The shapes that differ are first and last with an ignored tensor between them, so the
  // comparison has to reach across the gap. {4, 3} holds as many elements as {3, 4}, so it is the
  // extents that count and not the total.
  EXPECT_FALSE(getCommonShape(descriptor({4, 3}, ET::si32), Tensor{}, a).has_value());
  // With no shape to agree on, the answer is the shape of rank 0. It is a value that is present,
  // unlike the result of a mismatch.
  EXPECT_EQ(getCommonShape(Tensor{}, Tensor{}, descriptor({}, ET::f32)), Shape{});
}

} // namespace
} // namespace kxtl::native
