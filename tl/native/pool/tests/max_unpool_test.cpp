// MaxUnpoolChannelLast: the worked windows, the ONNX case, round trips
// through MaxPoolWithIndicesChannelLast on one to three axes and every
// element type, refusals in check order, views and the trace lines.
#include <gtest/gtest.h>

#include <random>

#include "host_run.h"
#include "pool_support.h"

namespace kxtl::native::test {
namespace {

// One value per spatial axis in each list. pad too has a single value per axis, where the pooling
// kernels take two, so a pad of 2 x dim values is refused.
struct Unpool {
  Longs outputShape, kernel, stride, pad;
};

// The call into a fresh fout of outShape whose bytes start as 0x5A.
template <typename T>
std::vector<T> unpooled(const Tensor &fin, const Tensor &indices, const Unpool &u, const Longs &outShape) {
  Tensor fout = allocateContiguousTensor(outShape, fin.type);
  // The fill is non-zero on purpose: an element the kernel forgot to write would otherwise read as
  // the zero that the tests expect there.
  std::memset(fout.storage->data, 0x5A, fout.storage->size);
  const LogicalResult result = MaxUnpoolChannelLast(fout, fin, indices, u.outputShape, u.kernel, u.stride, u.pad);
  // EXPECT rather than ASSERT, because ASSERT returns nothing and so cannot be used in a function
  // with a result. After a failed call the elements are still read and returned.
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<T>(fout);
}

// An output element looks at the inputs whose window may hold it and takes a value where such an
// input's index names its position. Batch and channel extents are 1 here, so an index is directly
// a place in the expected list.
TEST(MaxUnpool, CandidateWindowsDecide) {
  struct Case {
    const char *name;
    Unpool window;
    std::vector<float> fin;
    std::vector<long> indices;
    // The spatial extent that fout really gets. It is kept apart from window.outputShape so that
    // one case can let the two disagree.
    long outExtent;
    std::vector<float> expected;
  };
  // With kernel and stride 2 and no pad, input 0 covers positions 0 and 1, and input 1 covers 2
  // and 3. A leading pad of 1 moves them to -1..0 and 1..2, which is why the indices 0 and 2 of
  // that case both land.
  const std::vector<Case> cases = {
      // Position 2 has the candidates 0, 1 and 2: of the two that name it
      // the later wins.
      {"later candidate wins", {{0}, {3}, {1}, {0}}, {10, 20, 30}, {2, 0, 2}, 5, {20, 0, 30, 0, 0}},
      // Position 3's only candidate is 1; input 0's index 3 lies outside its
      // own window and is ignored.
      {"outside its window", {{0}, {2}, {2}, {0}}, {10, 20}, {3, 2}, 4, {0, 0, 20, 0}},
      {"outside the plane", {{0}, {2}, {2}, {0}}, {10, 20}, {-1, 4}, 4, {0, 0, 0, 0}},
      // outputShape values do not count: only fout's shape does.
      {"outputShape ignored", {{9}, {2}, {2}, {0}}, {10, 20}, {1, 2}, 4, {0, 10, 20, 0}},
      {"leading pad", {{0}, {2}, {2}, {1}}, {10, 20}, {0, 2}, 3, {10, 0, 20}},
      // kernel / stride + 1 candidates from the rounded-down start: with a
      // kernel below its stride, position 0 has only the candidate -1, so
      // input 0's index 0 has no effect.
      {"kernel below stride", {{0}, {2}, {3}, {0}}, {10, 20}, {0, 4}, 5, {0, 0, 0, 0, 20}},
  };
  for (const Case &c : cases) {
    const long in = static_cast<long>(c.fin.size());
    const Tensor fin = makeTensor<float>({1, in, 1}, ET::f32, c.fin);
    const Tensor indices = makeTensor<long>({1, in, 1}, ET::si64, c.indices);
    const std::vector<float> out = unpooled<float>(fin, indices, c.window, {1, c.outExtent, 1});
    EXPECT_EQ(out, c.expected) << c.name;
    // Unnamed elements are all bits zero, +0.0.
    for (float value : out) {
      // -0.0 compares equal to +0.0, so the vector comparison above cannot tell them apart; the
      // sign bit has to be looked at separately.
      if (value == 0) {
        EXPECT_FALSE(std::signbit(value)) << c.name;
      }
    }
  }
}

TEST(MaxUnpool, OnnxWithoutOutputShape) {
  // xT [[1, 2], [3, 4]] with indices [[5, 7], [13, 15]], kernel and stride 2.
  const Tensor fin = makeTensor<float>({1, 2, 2, 1}, ET::f32, {1, 2, 3, 4});
  const Tensor indices = makeTensor<long>({1, 2, 2, 1}, ET::si64, {5, 7, 13, 15});
  // Indices count row by row through the 4 x 4 spatial plane: 5 is row 1, column 1; 7 is row 1,
  // column 3; 13 is row 3, column 1; 15 is row 3, column 3.
  EXPECT_EQ(unpooled<float>(fin, indices, {{0, 0}, {2, 2}, {2, 2}, {0, 0}}, {1, 4, 4, 1}),
            (std::vector<float>{0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 3, 0, 4}));
}

// Each pooled value goes back to the position its index names; every other
// element is zero (a scatter of the pooled values, written here by hand).
// Every window below is reached by the candidate rule: each kernel is a
// multiple of its stride or leaves a remainder of 1.
TEST(MaxUnpool, RoundTripsThroughMaxPoolWithIndices) {
  // pad holds one value per axis, applied on both sides. It goes to the unpooling as it is and to
  // the pooling repeated.
  struct Case {
    Longs spatial, kernel, stride, pad;
  };
  // In the last case the three windows cover positions 0 to 5 of 7, so position 6 is never pooled
  // and must come back as zero.
  const std::vector<Case> cases = {
      {{4, 4}, {2, 2}, {2, 2}, {0, 0}},       {{5}, {3}, {2}, {1}},
      {{5, 6}, {3, 2}, {2, 1}, {1, 0}},       {{3, 4, 5}, {2, 2, 3}, {1, 2, 2}, {0, 1, 1}},
      {{7}, {2}, {2}, {0}},
  };
  // The fixed seed gives the same values on every run, so a failure can be reproduced.
  std::mt19937 random(95);
  for (const Case &c : cases) {
    const long dim = static_cast<long>(c.spatial.size());
    const long batch = 2, channels = 3;
    Longs inShape = {batch};
    inShape.insert(inShape.end(), c.spatial.begin(), c.spatial.end());
    inShape.push_back(channels);
    Longs pooledShape = {batch};
    // The division drops the remainder, in line with the false passed below as the pooling's last
    // argument. For spatial {5, 6} of the third case: (5 + 2 - 3) / 2 + 1 = 3 and (6 + 0 - 2) / 1
    // + 1 = 5.
    for (long j = 0; j < dim; ++j)
      pooledShape.push_back((c.spatial[j] + 2 * c.pad[j] - c.kernel[j]) / c.stride[j] + 1);
    pooledShape.push_back(channels);
    // The pooling wants 2 x dim pads, so {1, 0} becomes {1, 0, 1, 0}. Both sides are equal, as the
    // unpooling has no way to express a different trailing pad.
    Longs pad2 = c.pad;
    pad2.insert(pad2.end(), c.pad.begin(), c.pad.end());
    for (ET type : {ET::f32, ET::f16, ET::si16, ET::si8}) {
      long count = 1;
      for (long extent : inShape)
        count *= extent;
      std::vector<float> values(static_cast<std::size_t>(count));
      // Whole numbers from -100 to 99, which f32, f16, si16 and si8 all hold exactly, so no type
      // rounds or wraps a value.
      for (float &value : values)
        value = static_cast<float>(static_cast<int>(random() % 200) - 100);
      Tensor x = allocateContiguousTensor(inShape, ET::f32);
      std::copy(values.begin(), values.end(), x.getMutableData<float>().data());
      Tensor typed = allocateContiguousTensor(inShape, type);
      for (long i = 0; i < count; ++i) {
        auto *bytes = static_cast<unsigned char *>(typed.storage->data);
        const float v = values[static_cast<std::size_t>(i)];
        if (type == ET::f32) reinterpret_cast<float *>(bytes)[i] = v;
        if (type == ET::f16) reinterpret_cast<half *>(bytes)[i] = half(v);
        if (type == ET::si16) reinterpret_cast<short *>(bytes)[i] = static_cast<short>(v);
        if (type == ET::si8) reinterpret_cast<signed char *>(bytes)[i] = static_cast<signed char>(v);
      }
      Tensor pooled = allocateContiguousTensor(pooledShape, type);
      Tensor indices = allocateContiguousTensor(pooledShape, ET::si64);
      // Dilation stays 1 because MaxUnpoolChannelLast takes no dilation.
      const Longs ones(static_cast<std::size_t>(dim), 1);
      ASSERT_TRUE(MaxPoolWithIndicesChannelLast(pooled, indices, typed, c.kernel, c.stride, pad2, ones, false)
                      .succeeded);
      Tensor back = allocateContiguousTensor(inShape, type);
      // outputShape must have dim values, but back's own shape sets the extents, so zeros will do.
      ASSERT_TRUE(MaxUnpoolChannelLast(back, pooled, indices, Longs(static_cast<std::size_t>(dim), 0), c.kernel,
                                       c.stride, c.pad)
                      .succeeded);
      // The expected output: zeros, then every pooled element's value at
      // the position its index names.
      const long width = getElementByteWidth(type);
      // Built as raw bytes, so one comparison serves the four element types and also demands that
      // unnamed elements are zero in every bit.
      std::vector<unsigned char> expected(static_cast<std::size_t>(count * width), 0);
      const std::vector<long> positions = readElements<long>(indices);
      const auto *pooledBytes = static_cast<const unsigned char *>(pooled.storage->data);
      long plane = 1;
      for (long extent : c.spatial)
        plane *= extent;
      // Pooled positions per batch and channel, taken from the element count: a pooled tensor
      // holds batch x pooledPlane x channels elements.
      const long pooledPlane = static_cast<long>(positions.size()) / (batch * channels);
      for (std::size_t i = 0; i < positions.size(); ++i) {
        // Channels are innermost and batches outermost. For spatial {5}, with 3 pooled positions
        // and 3 channels, element 10 is channel 10 % 3 = 1 of batch 10 / 9 = 1.
        const long k = static_cast<long>(i) % channels;
        const long b = static_cast<long>(i) / (pooledPlane * channels);
        // A negative index would move the copy below into another batch or in front of the buffer,
        // so the test stops here.
        ASSERT_GE(positions[i], 0);
        // The index counts positions within one batch's plane, without batch or channel.
        // Continuing the example, index 4 gives (1 * 5 + 4) * 3 + 1 = 28.
        const long target = (b * plane + positions[i]) * channels + k;
        // Overlapping windows may name the same position, but then both carry the value found
        // there, so the order of the copies does not matter.
        std::memcpy(&expected[static_cast<std::size_t>(target * width)], pooledBytes + i * width,
                    static_cast<std::size_t>(width));
      }
      EXPECT_EQ(storageBytes(back), expected) << getElementTypeName(type) << " dim " << dim;
    }
  }
}

// Some rows hold more than one fault, and the expected message tells which check comes first. A
// change to the order of the checks therefore fails here even if every call is still refused.
TEST(MaxUnpool, RefusalsInCheckOrder) {
  struct Case {
    const char *name;
    Unpool window;
    Longs finShape, foutShape, indicesShape;
    ET finType, foutType, indicesType;
    const char *message;
  };
  const Longs s = {1, 2, 2, 8};
  // A window that fits two spatial axes. Rows that use it put the fault in a shape or an element
  // type instead.
  const Unpool ok = {{0, 0}, {2, 2}, {2, 2}, {0, 0}};
  // The kernel's size sets dim. The second row has one outputShape value and one stride value for
  // two axes, and outputShape is reported; the third row corrects outputShape, and the stride is
  // reported.
  const std::vector<Case> cases = {
      {"kernel of 4", {{0}, {2, 2, 2, 2}, {2}, {0, 0, 0, 0}}, s, s, s, ET::f32, ET::f32, ET::si64,
       "Invalid dim for this op"},
      {"outputShape and stride sizes", {{0}, {2, 2}, {2}, {0, 0}}, s, s, s, ET::f32, ET::f32, ET::si64,
       "Invalid outputShape, size of outputShape must be the same as dim"},
      {"stride size", {{0, 0}, {2, 2}, {2}, {0, 0}}, s, s, s, ET::f32, ET::f32, ET::si64,
       "Invalid stride, size of stride must be the same as dim"},
      {"pad of 2 x dim", {{0, 0}, {2, 2}, {2, 2}, {0, 0, 0, 0}}, s, s, s, ET::f32, ET::f32, ET::si64,
       "Invalid pad, size of pad must be doule of dim"},
      {"ranks", ok, s, s, {1, 2, 8}, ET::f32, ET::f32, ET::si64,
       "Invalid tensor shape, fin and fout must have same rank"},
      {"channels", ok, s, {1, 4, 4, 16}, s, ET::f32, ET::f32, ET::si64,
       "Invalid tensor shape, fin and fout must have same C axis"},
      {"element types", ok, s, {1, 4, 4, 8}, s, ET::si8, ET::f16, ET::si64,
       "Invalid tensor shape, fin and fout must have same element type"},
      {"si32 fout", ok, s, {1, 4, 4, 8}, s, ET::si32, ET::si32, ET::si64, "unknown element type: si32"},
      {"stride of 0", {{0, 0}, {2, 2}, {2, 0}, {0, 0}}, s, {1, 4, 4, 8}, s, ET::f32, ET::f32, ET::si64,
       "Invalid stride, values of stride must be at least 1"},
      {"ui64 indices", ok, s, {1, 4, 4, 8}, s, ET::f32, ET::f32, ET::ui64,
       "Invalid indices, element type of indices must be si64"},
      {"rank not dim + 2", {{0}, {2}, {2}, {0}}, s, {1, 4, 4, 8}, s, ET::f32, ET::f32, ET::si64,
       "Invalid tensor shape, rank of fin and fout must be 3"},
      {"indices of another shape", ok, s, {1, 4, 4, 8}, {1, 2, 1, 8}, ET::f32, ET::f32, ET::si64,
       "Invalid indices, shape of indices must be the same as fin"},
      {"batches", ok, s, {2, 4, 4, 8}, s, ET::f32, ET::f32, ET::si64,
       "Invalid tensor shape, fin and fout must have same N and C axes"},
  };
  for (const Case &c : cases) {
    Tensor fin = allocateContiguousTensor(c.finShape, c.finType);
    Tensor indices = allocateContiguousTensor(c.indicesShape, c.indicesType);
    Tensor fout = allocateContiguousTensor(c.foutShape, c.foutType);
    std::memset(fin.storage->data, 0, fin.storage->size);
    std::memset(indices.storage->data, 0, indices.storage->size);
    // Zeros would hide an early write, since zero is what an unpooling stores in elements that no
    // index names.
    std::memset(fout.storage->data, 0x5A, fout.storage->size);
    const auto before = storageBytes(fout);
    const LogicalResult result =
        MaxUnpoolChannelLast(fout, fin, indices, c.window.outputShape, c.window.kernel, c.window.stride, c.window.pad);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    // A refusal has to come before the first write: fout keeps every byte it had.
    EXPECT_EQ(storageBytes(fout), before) << c.name;
  }
}

TEST(MaxUnpool, StridedFoutKeepsTheStorageBetween) {
  const Tensor fin = makeTensor<short>({1, 2, 2}, ET::si16, {10, 11, 20, 21});
  // Channel 0 sends 10 to position 0 and 20 to position 3; channel 1 sends 11 to position 1 and 21
  // to position 2. The channels go to different positions, so mixing them up would show.
  const Tensor indices = makeTensor<long>({1, 2, 2}, ET::si64, {0, 1, 3, 2});
  Tensor base = allocateContiguousTensor({1, 4, 4}, ET::si16);
  for (short &value : base.getMutableData<short>())
    value = 99;
  // Channel stride of two elements: every other element of the storage.
  Tensor fout = kxtl::test::makeView(base, {1, 4, 2}, {16, 8, 4}, 0);
  // The view's strides are in bytes: 4 bytes are two si16 elements between channels, and 8 bytes
  // are one row of base between positions. The elements at odd places in base lie outside the view
  // and must keep their 99.
  ASSERT_TRUE(MaxUnpoolChannelLast(fout, fin, indices, {0}, {2}, {2}, {0}).succeeded);
  EXPECT_EQ(readElements<short>(base),
            (std::vector<short>{10, 99, 0, 99, 0, 99, 11, 99, 0, 99, 21, 99, 20, 99, 0, 99}));
}

TEST(MaxUnpool, TraceLinesOfEveryCandidate) {
  const Tensor fin = makeTensor<std::uint16_t>({1, 3, 1}, ET::f16, {0x4900, 0x4D00, 0x4F80});  // 10, 20, 30
  const Tensor indices = makeTensor<long>({1, 3, 1}, ET::si64, {2, 0, 2});
  const Unpool w = {{0}, {3}, {1}, {0}};
  const std::vector<std::uint16_t> plain = unpooled<std::uint16_t>(fin, indices, w, {1, 5, 1});
  {
    kxtl::test::DefaultLoggerCapture capture;
    // The capture and the trace point last until the end of the block, so the next block starts
    // with neither.
    TracePoint point({0, 2, 0});
    EXPECT_EQ(unpooled<std::uint16_t>(fin, indices, w, {1, 5, 1}), plain);
    // The value after the arrow is the output once that candidate was considered. Index 0 of input
    // 1 names another position, so the output stays 10; input 2 names position 2 and replaces it
    // with 30.
    EXPECT_EQ(capture.text(), "info|fout[0,2,0] = fin[0,0,0] // 10 -> 10, indice = 2\n"
                              "info|fout[0,2,0] = fin[0,1,0] // 20 -> 10, indice = 0\n"
                              "info|fout[0,2,0] = fin[0,2,0] // 30 -> 30, indice = 2\n");
  }
  {
    // Position 4: candidates 2, 3, 4, of which only 2 lies inside fin.
    kxtl::test::DefaultLoggerCapture capture;
    TracePoint point({0, 4, 0});
    unpooled<std::uint16_t>(fin, indices, w, {1, 5, 1});
    // The candidate is logged although its index 2 does not name position 4, so the output stays
    // 0.
    EXPECT_EQ(capture.text(), "info|fout[0,4,0] = fin[0,2,0] // 30 -> 0, indice = 2\n");
  }
  // Points that name no element of fout: one axis too few, one too many, and channel 1 where there
  // is only channel 0. They must neither log nor change the result.
  for (const Longs &point : std::vector<Longs>{{0, 2}, {0, 2, 0, 0}, {0, 2, 1}}) {
    kxtl::test::DefaultLoggerCapture capture;
    TracePoint trace(point);
    EXPECT_EQ(unpooled<std::uint16_t>(fin, indices, w, {1, 5, 1}), plain);
    EXPECT_EQ(capture.text(), "") << point.size();
  }
}

TEST(MaxUnpool, RunsByName) {
  host::HostArray fin = host::HostArray::of<float>(ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4});
  host::HostArray indices = host::HostArray::of<long>(ET::si64, {1, 2, 2, 1}, {0, 3, 12, 10});
  // Named variables, because the host values view these lists and must not outlive them.
  const Longs outputShape = {0, 0}, kernel = {2, 2}, stride = {2, 2}, pad = {0, 0};
  const auto longs = [](const Longs &values) { return host::array(host::TypeTag::Int64Array, values); };
  const host::HostArray out = host::runRegistered(
      "native::MaxUnpoolChannelLast",
      {fin.value(), indices.value(), longs(outputShape), longs(kernel), longs(stride), longs(pad)});
  EXPECT_EQ(out.rank, 4);
  // Zeros in outputShape leave the extents to the window: (2 - 1) * 2 + 2 = 4 per axis, hence 16
  // elements. Index 12 is row 3, column 0 and index 10 is row 2, column 2, so 4 comes before 3.
  EXPECT_EQ(out.elements<float>(), (std::vector<float>{1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, 0, 0}));
}

} // namespace
} // namespace kxtl::native::test
