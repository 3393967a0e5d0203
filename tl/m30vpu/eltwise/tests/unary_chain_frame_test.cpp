// The frame as the activation, trigonometric, sign and rounding kernels run
// it: checks in order, the rank-0 path, trace lines, traced = untraced,
// configs, and every kernel run by name.
#include <gtest/gtest.h>

#include "host_run.h"
#include "unary_chain_support.h"

namespace kxtl::m30vpu::test::chain_frame {
namespace {

// One refused call: the two tensors handed to the kernel and the exact text its result must carry.
// what only labels a failure.
struct Refusal {
  const char *what;
  Tensor fout, fin;
  std::string message;
};

// The cases come by mutable reference because a kernel takes fout as a plain Tensor &. Each call
// is judged by three things: it fails, it gives the expected message, and fout's storage is the
// same as in the snapshot taken just before.
void expectRefusals(const char *kernel, const UnaryKernel &run, std::vector<Refusal> &cases) {
  for (Refusal &c : cases) {
    const std::vector<unsigned char> before = storageBytes(c.fout);
    const LogicalResult result = run(c.fout, c.fin);
    // EXPECT rather than ASSERT, so one wrong case doesn't hide the rest; the kernel and case
    // names tell the failures apart.
    EXPECT_FALSE(result.succeeded) << kernel << ": " << c.what;
    EXPECT_EQ(result.message, c.message) << kernel << ": " << c.what;
    EXPECT_EQ(storageBytes(c.fout), before) << kernel << ": " << c.what;
  }
}

// Every refusal, in check order, leaves fout's bytes as they were.
TEST(UnaryChainFrame, ChecksInOrderLeaveFoutUntouched) {
  for (const ChainKernel &k : chainKernels()) {
    // Round checks in another order and with another type message, so RoundChecks covers it.
    if (std::string(k.name) == "Round")
      continue;
    // The first listed type is f16 in every row of chainKernels(), which makes other f32. The
    // conditional keeps the two distinct if a row ever starts with another type.
    const ET t = k.types.front(), other = t == ET::f16 ? ET::f32 : ET::f16;
    // A case that breaks two rules shows by its message which check comes first: {2, 3} against
    // {3, 2} with different types must report the shapes. An invalid fout with a valid fin must
    // report the unknown type, so fout's type is looked up before it is compared with fin's. The
    // two shapes both hold six elements, so comparing element counts would not tell them apart.
    std::vector<Refusal> cases = {
        {"shapes differ", filled({2, 3}, t), filled({3, 2}, t), "shape mismatch"},
        {"shape before type", filled({2, 3}, t), filled({3, 2}, other), "shape mismatch"},
        {"invalid fout", descriptor({2, 3}, ET::invalid), filled({2, 3}, t), "unknown element type: invalid"},
        {"fin of another type", filled({2, 3}, t), filled({2, 3}, other), "type mismatch"},
        {"fin of the invalid type", filled({2, 3}, t), untyped({2, 3}, t), "type mismatch"},
        {"rank-0 fin under a matrix", filled({2, 3}, t), filled({}, t), "shape mismatch"},
        {"si8", filled({2, 3}, ET::si8), filled({2, 3}, ET::si8), "unknown element type: si8"},
        {"fin without storage", filled({2, 3}, t), descriptor({2, 3}, t), "fin has no data"},
    };
    // A single type means f16 only. The other kernels accept f32, so this case would not be
    // refused there.
    if (k.types.size() == 1)
      cases.push_back(
          {"f32 to an f16 kernel", filled({2}, ET::f32), filled({2}, ET::f32), "unknown element type: f32"});
    expectRefusals(k.name, k.kernel, cases);
  }
}

// Round compares the types first, then the shapes as the frame does.
TEST(UnaryChainFrame, RoundChecks) {
  // The first case is wrong in both type and shape, and the type message must win. Two invalid
  // tensors have equal types and shapes, so they get past both comparisons and fail only when the
  // element type is looked up.
  std::vector<Refusal> cases = {
      {"types before shapes", filled({2, 3}, ET::f32), filled({3, 2}, ET::f16), "input and output's type must be same"},
      {"fin of the invalid type", filled({2}, ET::f16), untyped({2}, ET::f16), "input and output's type must be same"},
      {"shapes differ", filled({2, 3}, ET::f16), filled({3, 2}, ET::f16), "shape mismatch"},
      {"fin longer than fout", filled({2}, ET::f32), filled({3}, ET::f32), "shape mismatch"},
      {"rank-0 fin under a row", filled({4}, ET::f32), filled({}, ET::f32), "shape mismatch"},
      {"si32", filled({2}, ET::si32), filled({2}, ET::si32), "unknown element type: si32"},
      {"both invalid", untyped({2}, ET::f16), untyped({2}, ET::f16), "unknown element type: invalid"},
      {"fin without storage", filled({2}, ET::f16), descriptor({2}, ET::f16), "fin has no data"},
  };
  expectRefusals("Round", UnaryEltwiseRound, cases);
}

// Patterns of one value for each element type: 2.5, or 5 for si32.
Tensor valueTensor(std::vector<long> shape, ET type) {
  // Starting from 1 gives the empty shape of a rank-0 tensor one element; {3} gives three.
  long count = 1;
  for (long extent : shape)
    count *= extent;
  const std::size_t n = static_cast<std::size_t>(count);
  // 0x4100 is 2.5 as a half: 2 * (1 + 0x100/0x400).
  if (type == ET::f16)
    return makeTensor<half>(shape, type, std::vector<half>(n, hbits(0x4100)));
  if (type == ET::f32)
    return makeTensor<float>(shape, type, std::vector<float>(n, 2.5f));
  // Any type other than the two floats ends up here as int elements, so a new type in the kernel
  // table needs its own branch above.
  return makeTensor<int>(shape, type, std::vector<int>(n, 5));
}

// A rank-0 fout takes fin's first element, with the bits of a rank-1 call,
// and writes no trace line. Round converts its one element too.
TEST(UnaryChainFrame, ScalarOutputs) {
  // The first element of each rank-1 result, one entry per kernel and type. These runs come before
  // the trace point and the capture exist, because point {0} lies inside a row and could log a
  // line.
  std::vector<std::vector<unsigned char>> firsts;
  for (const ChainKernel &k : chainKernels())
    for (ET type : k.types) {
      Tensor row = allocateContiguousTensor({3}, type);
      ASSERT_TRUE(k.kernel(row, valueTensor({3}, type)).succeeded) << k.name;
      firsts.push_back(storageBytes(row));
      // Keeps the bytes of element 0 alone, two for f16, to match the storage of a rank-0 tensor.
      firsts.back().resize(static_cast<std::size_t>(getElementByteWidth(type)));
    }
  // Index 0 is set as the trace point while the rank-0 calls run, so the empty log below shows
  // that they don't trace even then.
  TracePoint point({0});
  kxtl::test::DefaultLoggerCapture capture;
  // Walks firsts in the order it was filled; both loop nests must visit kernels and types alike.
  std::size_t next = 0;
  for (const ChainKernel &k : chainKernels())
    for (ET type : k.types) {
      // The output starts as 0x5A bytes, so a kernel that reports success without storing leaves
      // that pattern behind. The second call reads a three-element fin, of which only the first
      // may count.
      Tensor scalar = filled({}, type);
      ASSERT_TRUE(k.kernel(scalar, valueTensor({}, type)).succeeded) << k.name;
      Tensor fromRow = filled({}, type);
      ASSERT_TRUE(k.kernel(fromRow, valueTensor({3}, type)).succeeded) << k.name;
      EXPECT_EQ(storageBytes(scalar), firsts[next]) << k.name;
      EXPECT_EQ(storageBytes(fromRow), firsts[next]) << k.name;
      ++next;
    }
  EXPECT_EQ(capture.text(), "");
  // The loop shows only that rank 0 agrees with rank 1. This fixes the value itself: 2.5 is a tie
  // and goes to the even 2.0.
  Tensor rounded = filled({}, ET::f32);
  ASSERT_TRUE(UnaryEltwiseRound(rounded, valueTensor({}, ET::f32)).succeeded);
  EXPECT_EQ(readElements<float>(rounded)[0], 2.0f);
}

TEST(UnaryChainFrame, TraceLines) {
  // A kernel, its input, one index per dimension to trace, and the whole expected log text. An
  // empty line means that nothing may be logged.
  struct Traced {
    UnaryKernel kernel;
    Tensor fin;
    std::vector<long> point;
    std::string line;
  };
  // The row and the matrix share these six values, so element n of the row is {n / 3, n % 3} of
  // the matrix: {1, 1} is element 4, 0x4740 or 7.25, which Clip brings to 6.
  std::vector<half> halves = {hbits(0x0000), hbits(0xC000), hbits(0x4248), hbits(0x7E00), hbits(0x4740), hbits(0x3C00)};
  const Tensor row = makeTensor<half>({6}, ET::f16, halves);
  const Tensor matrix = makeTensor<half>({2, 3}, ET::f16, halves);
  const Tensor singles = makeTensor<float>({2, 2}, ET::f32, {0.0f, -2.5f, 3.5f, fbits(0x7FC00000)});
  // The smallest int is written as a difference because 2147483648 does not fit an int. Its
  // negation wraps back to itself, as the Neg line expects.
  const Tensor integers = makeTensor<int>({1, 2}, ET::si32, {7, -2147483647 - 1});
  // Round's line has its own form, with bare values and no space before the newline. The last
  // three points match no element: row 2 of a two-row matrix, then one index and three indices for
  // a rank-2 tensor.
  const Traced cases[] = {
      {UnaryEltwiseSigmoid, row, {0}, "info|fout[0] = M30VpuSigmoid(fin[0]) // M30VpuSigmoid(0) -> 0.5 \n"},
      {UnaryEltwiseSin, row, {2}, "info|fout[2] = M30VpuSin(fin[2]) // M30VpuSin(3.140625) -> 0.0029296875 \n"},
      {UnaryEltwiseCos, matrix, {0, 2}, "info|fout[0,2] = M30VpuCos(fin[0,2]) // M30VpuCos(3.140625) -> -1 \n"},
      {leakyReLU(0.01),
       matrix,
       {0, 1},
       "info|fout[0,1] = M30VpuLeakyReLU(fin[0,1]) // M30VpuLeakyReLU(-2) -> -0.020004272 \n"},
      {clip(0.0, 6.0), matrix, {1, 1}, "info|fout[1,1] = M30VpuClip(fin[1,1]) // M30VpuClip(7.25) -> 6 \n"},
      {clip(0.0, 6.0), singles, {1, 1}, "info|fout[1,1] = M30VpuClip(fin[1,1]) // M30VpuClip(nan) -> nan \n"},
      {UnaryEltwiseAbs, matrix, {1, 0}, "info|fout[1,0] = M30VpuAbs(fin[1,0]) // M30VpuAbs(nan) -> nan \n"},
      {UnaryEltwiseNeg,
       integers,
       {0, 1},
       "info|fout[0,1] = M30VpuNeg(fin[0,1]) // M30VpuNeg(-2147483648) -> -2147483648 \n"},
      {UnaryEltwiseRound, singles, {0, 1}, "info|fout[0,1] = Round(fin[0,1]) // -2.5 -> -2\n"},
      {UnaryEltwiseRound, row, {3}, "info|fout[3] = Round(fin[3]) // nan -> inf\n"},
      {UnaryEltwiseAtan, matrix, {2, 0}, ""},
      {UnaryEltwiseRound, singles, {1}, ""},
      {UnaryEltwiseRound, singles, {1, 1, 0}, ""},
  };
  for (const Traced &c : cases)
    EXPECT_EQ(native::test::tracedLine(c.kernel, c.fin, c.fin.type, c.point), c.line);
}

// Traced and plain calls store the same bytes for every kernel and type, on
// every class of input, at ranks 1 to 3.
TEST(UnaryChainFrame, TracedEqualsUntraced) {
  // Read as f32 these include both zeros, a subnormal, ordinary values, both infinities and a NaN.
  // A si32 kernel takes the same words as integers.
  const std::vector<std::uint32_t> words = {0x00000000, 0x80000000, 0x00000003, 0x3F800000, 0xBF800000, 0x3E99999A,
                                            0xC0200000, 0x447A0000, 0x7F800000, 0xFF800000, 0x7FC00000, 0x4B000001};
  // Halves are cut from the bits, not converted: the upper 16 bits, with the low two bits mixed in
  // by xor. 0x00000003 becomes the subnormal 0x0003, and 0x3F800000 becomes 0x3F80, which is 1.875
  // as a half.
  std::vector<std::uint16_t> halves;
  for (std::uint32_t w : words)
    halves.push_back(static_cast<std::uint16_t>(w >> 16 ^ (w & 0x3)));
  for (const ChainKernel &k : chainKernels())
    for (ET type : k.types)
      for (std::vector<long> shape : {std::vector<long>{12}, std::vector<long>{3, 4}, std::vector<long>{2, 2, 3}}) {
        Tensor fin = allocateContiguousTensor(shape, type);
        // Each shape above holds 12 elements, the length of both pattern lists; a shape with more
        // would read past their end. The copy is 24 bytes for f16 and 48 for the four-byte types.
        std::memcpy(fin.storage->data, type == ET::f16 ? static_cast<const void *>(halves.data()) : words.data(),
                    12 * static_cast<std::size_t>(getElementByteWidth(type)));
        // Index 1 in every dimension exists in all three shapes, so an empty string would mean
        // that the traced call logged nothing.
        EXPECT_NE(native::test::tracedLine(k.kernel, fin, type, std::vector<long>(shape.size(), 1)), "") << k.name;
      }
}

TEST(UnaryChainFrame, Configs) {
  // The prefix comes from the table because Softplus, LeakyReLU and Clip word their config errors
  // differently from the rest.
  for (const ChainKernel &k : chainKernels())
    expectConfig(k.name, k.config, k.configPrefix);
}

// A host runs each kernel by name: config, allocation, kernel.
TEST(UnaryChainFrame, RegisteredByName) {
  // Inputs and results are f16 bit patterns, two of each because fin is built with shape {1, 2}.
  struct Registered {
    const char *name;
    std::vector<std::uint16_t> in, out;
    std::vector<host::Value> attributes;
  };
  // LeakyReLU takes -2 to 0xA51F, the -0.020004272 of the trace test, and Clip takes 7.25 to
  // 0x4600, which is 6.
  const std::vector<Registered> cases = {
      {"Sigmoid", {0x0000, 0xFC00}, {0x3800, 0x0000}, {}},
      {"Swish", {0x8000, 0x7C00}, {0x8000, 0x7C00}, {}},
      {"LeakyReLU", {0xC000, 0x4200}, {0xA51F, 0x4200}, {host::float64(0.01)}},
      {"Softplus", {0x4D01, 0xFC00}, {0x4D01, 0x0000}, {host::float64(1.0), host::float64(20.0)}},
      {"Abs", {0x8001, 0xFE00}, {0x0001, 0x7C01}, {}},
      {"Neg", {0x0000, 0x4000}, {0x0000, 0xC000}, {}},
      {"Clip", {0x8000, 0x4740}, {0x0000, 0x4600}, {host::float64(0.0), host::float64(6.0)}},
      {"GELU", {0x8000, 0x45B0}, {0x8000, 0x7C01}, {}},
      {"Atan", {0x8000, 0x7C00}, {0x0000, 0x3E48}, {}},
      {"Asin", {0x4000, 0x4508}, {0xFC00, 0x7C00}, {}},
      {"Acos", {0x4508, 0xC508}, {0xFC00, 0x7C00}, {}},
      {"Sin", {0x4248, 0x8000}, {0x1A00, 0x8000}, {}},
      {"Cos", {0x4248, 0x8000}, {0xBC00, 0x3C00}, {}},
      {"Round", {0x3E00, 0xB800}, {0x4000, 0x0000}, {}},
  };
  for (const Registered &c : cases) {
    const std::string name = std::string("m30vpu::UnaryEltwise") + c.name;
    host::HostArray fin = host::HostArray::of<std::uint16_t>(ET::f16, {1, 2}, c.in);
    std::vector<host::Value> inputs = {fin.value()};
    // Attributes follow fin in the order of the kernel's own parameters, so Clip gets its minimum
    // before its maximum.
    inputs.insert(inputs.end(), c.attributes.begin(), c.attributes.end());
    const host::HostArray out = host::runRegistered(name, inputs);
    EXPECT_EQ(out.type, ET::f16) << name;
    EXPECT_EQ(out.rank, 2) << name;
    EXPECT_EQ(out.elements<std::uint16_t>(), c.out) << name;
  }
  // 2.5 and a subnormal as f32. Round gives 2.0 and +0; for Sin only the subnormal's result is
  // checked, and it must be +0 as well.
  host::HostArray singles = host::HostArray::of<std::uint32_t>(ET::f32, {2}, {0x40200000, 0x00000005});
  EXPECT_EQ(host::runRegistered("m30vpu::UnaryEltwiseRound", {singles.value()}).elements<std::uint32_t>(),
            (std::vector<std::uint32_t>{0x40000000, 0}));
  EXPECT_EQ(host::runRegistered("m30vpu::UnaryEltwiseSin", {singles.value()}).elements<std::uint32_t>()[1], 0u);
}

} // namespace
} // namespace kxtl::m30vpu::test::chain_frame
