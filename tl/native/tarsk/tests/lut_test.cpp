// The lookup table: the clamped lookup on every code type pair, the float
// wrapper, the refusals in check order, views, tracing, and the kernel run
// by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/tests/descriptor.h"
#include "host_run.h"
#include "kxtl/native/lut.h"
#include "tarsk_int_support.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::capturedLines;
using test::DefaultLoggerCapture;
using test::integerTensor;
using test::readIntegers;
using test::storageBytes;
using test::TracePoint;

// Calls the kernel with neutral scales and zero points. The bit counts stay at 16 even where a
// test uses si8 tensors, since integer operands bring their own code types.
LogicalResult lut(Tensor &fout, const Tensor &fin, const Tensor &table, long tableOffset) {
  return Lut(fout, fin, table, tableOffset, 1.0, 0, 16, 1.0, 0, 16);
}

// A table of L entries 10, 20, ... 10 * L, of the given code type.
Tensor tensTable(ET type, long length) {
  // The values must fit the type: an si8 table can have at most 12 entries, as the 13th would be
  // 130.
  std::vector<long> values;
  for (long i = 1; i <= length; ++i)
    values.push_back(10 * i);
  return integerTensor({length}, type, values);
}

TEST(Lut, ClampsBelowAndAboveTheTableOnEveryCodePair) {
  // Offset -2, four entries: -2 and below take entry 0, 1 and above entry 3.
  const std::vector<long> codes = {-128, -3, -2, -1, 0, 1, 2, 127};
  // The entry is code minus offset, clamped to 0 to 3. Code -1 gives -1 + 2 = 1 and so 20; code
  // 127 gives 129, clamped to 3, and so 40.
  const std::vector<long> expected = {10, 10, 10, 20, 30, 40, 40, 40};
  for (ET out : {ET::si8, ET::si16}) {
    for (ET in : {ET::si8, ET::si16}) {
      // The fill value 99 is not in the table, so an element the kernel failed to write would
      // show.
      Tensor fout = integerTensor({2, 4}, out, std::vector<long>(8, 99));
      // The table takes the output's type, because a table of another type is refused with "type
      // mismatch". The input type varies independently.
      ASSERT_TRUE(lut(fout, integerTensor({2, 4}, in, codes), tensTable(out, 4), -2).succeeded);
      EXPECT_EQ(readIntegers(fout), expected) << getElementTypeName(out) << " " << getElementTypeName(in);
    }
  }
}

TEST(Lut, FullSi8TableAndThirtyTwoBitOffsetArithmetic) {
  // Offset -128 over 256 entries: code x takes entry x + 128.
  std::vector<long> reversed, codes, expected;
  // Entry i holds 127 - i, and code x = i - 128 selects entry i, so the result is -1 - x. Code
  // -128 gives 127 and code 127 gives -128; each entry is read once and none by clamping.
  for (long i = 0; i < 256; ++i) {
    reversed.push_back(127 - i);
    codes.push_back(i - 128);
    expected.push_back(-1 - (i - 128));
  }
  Tensor fout = integerTensor({256}, ET::si8, std::vector<long>(256, 0));
  ASSERT_TRUE(lut(fout, integerTensor({256}, ET::si8, codes), integerTensor({256}, ET::si8, reversed), -128).succeeded);
  EXPECT_EQ(readIntegers(fout), expected);

  // The offset counts with its low 32 bits: 2^32 + 5 is 5. An si16 code
  // 32767 against offset -2^31 wraps to a negative difference: entry 0.
  const Tensor table = tensTable(ET::si16, 4);
  struct Case {
    long offset;
    long code;
    long expected;
  };
  // In the last case -32768 - (2^31 - 1) is below the 32-bit range and wraps to 2147450881, a
  // large positive index, so the last entry, 40, is taken. The shifts by 31 and 32 need a 64-bit
  // long.
  const Case cases[] = {
      {(1L << 32) + 5, 5, 10}, {(1L << 32) + 5, 7, 30}, {-(1L << 31), 32767, 10}, {(1L << 31) - 1, -32768, 40}};
  for (const Case &c : cases) {
    Tensor one = integerTensor({1}, ET::si16, {0});
    ASSERT_TRUE(lut(one, integerTensor({1}, ET::si16, {c.code}), table, c.offset).succeeded);
    EXPECT_EQ(readIntegers(one), std::vector<long>{c.expected}) << c.offset << " " << c.code;
  }
}

TEST(Lut, RankZeroFoutTakesTheFirstElementOfFin) {
  Tensor fout = integerTensor({}, ET::si16, {0});
  // The ranks differ and fin has four elements, yet this is accepted: only its first code, 0, is
  // looked up, which gives entry 0.
  ASSERT_TRUE(lut(fout, integerTensor({2, 2}, ET::si8, {0, 1, 2, 3}), tensTable(ET::si16, 4), 0).succeeded);
  EXPECT_EQ(readIntegers(fout), std::vector<long>{10});
  // A rank-0 fin under a one-element fout.
  Tensor single = integerTensor({1, 1}, ET::si16, {0});
  // Code 2 at offset 0 takes entry 2, which is 30.
  ASSERT_TRUE(lut(single, integerTensor({}, ET::si8, {2}), tensTable(ET::si16, 4), 0).succeeded);
  EXPECT_EQ(readIntegers(single), std::vector<long>{30});
}

// Each case is wrong in one respect as far as possible, so that the message shows which check
// spoke. The output's bytes are compared around the call to show that a refusal comes before any
// write.
TEST(Lut, RefusalsInCheckOrderWriteNothing) {
  const Tensor si8Table = tensTable(ET::si8, 4);
  struct Case {
    const char *name;
    Tensor fout;
    Tensor fin;
    Tensor table;
    std::string message;
  };
  Tensor noStorage = integerTensor({2}, ET::si8, {0, 0});
  // Shape and type stay valid, so only the check for data can refuse this tensor.
  noStorage.storage = nullptr;
  Tensor emptyTable = integerTensor({0}, ET::si8, {});
  Tensor invalidTable = si8Table;
  // Only the type tag changes; the table keeps its shape and its data.
  invalidTable.type = ET::invalid;
  Tensor f32 = test::makeTensor<float>({2}, ET::f32, {1, 2});
  Tensor opaque = integerTensor({2}, ET::si16, {0, 0});
  // The tensor is retagged over its si16 storage, so the refusal comes from the type and not from
  // the contents.
  opaque.type = ET::opaque16;
  // Operands that fit neither the integer nor the float form expect an empty message. The ui8 and
  // si32 cases keep the table's type equal to the output's, so they get past the table's type
  // check and reach the one on code types.
  const Case cases[] = {
      {"float fout, integer fin", f32, integerTensor({2}, ET::si8, {1, 2}), si8Table, ""},
      {"integer fout, float fin", integerTensor({2}, ET::si8, {0, 0}), f32, si8Table, ""},
      {"opaque fin", integerTensor({2}, ET::si16, {0, 0}), opaque, si8Table, ""},
      {"sizes differ", integerTensor({2, 3}, ET::si8, std::vector<long>(6)),
       integerTensor({2, 4}, ET::si8, std::vector<long>(8)), si8Table, "shape mismatch"},
      {"ranks differ", integerTensor({2}, ET::si8, {0, 0}), integerTensor({2, 1}, ET::si8, {0, 0}), si8Table,
       "shape mismatch"},
      {"si16 table for si8 fout", integerTensor({2}, ET::si8, {0, 0}), integerTensor({2}, ET::si8, {0, 0}),
       tensTable(ET::si16, 4), "type mismatch"},
      {"table of the invalid type", integerTensor({2}, ET::si8, {0, 0}), integerTensor({2}, ET::si8, {0, 0}),
       invalidTable, "type mismatch"},
      {"ui8 fout", integerTensor({2}, ET::si8, {0, 0}).reinterpret(ET::ui8), integerTensor({2}, ET::si8, {0, 0}),
       si8Table.reinterpret(ET::ui8), "fout and fin must be si8 or si16"},
      {"si32 fin", integerTensor({2}, ET::si8, {0, 0}), integerTensor({2}, ET::si32, {0, 0}), si8Table,
       "fout and fin must be si8 or si16"},
      {"rank-0 fin under a larger fout", integerTensor({3}, ET::si8, {0, 0, 0}), integerTensor({}, ET::si8, {1}),
       si8Table, "shape mismatch"},
      {"rank-0 fout over an empty fin", integerTensor({}, ET::si8, {0}), integerTensor({2, 0}, ET::si8, {}), si8Table,
       "shape mismatch"},
      {"fin without storage", integerTensor({2}, ET::si8, {0, 0}), noStorage, si8Table, "fout and fin must have data."},
      {"empty table", integerTensor({2}, ET::si8, {0, 0}), integerTensor({2}, ET::si8, {0, 0}), emptyTable,
       "table must not be empty"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    // The snapshot is taken from the tensor handed to the kernel, before the call, and covers its
    // raw storage and not only its decoded values.
    const std::vector<unsigned char> before = storageBytes(fout);
    const LogicalResult result = lut(fout, c.fin, c.table, 0);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(storageBytes(fout), before) << c.name;
  }
}

TEST(Lut, FloatWrapperQuantizesLooksUpAndDequantizes) {
  // fin / 0.5 gives the si8 codes -2 .. 3; offset -2 over entries 10 .. 60;
  // the si16 codes times 0.25, minus zero point 4.
  const std::vector<float> values = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.4f};
  // The zero point is subtracted before scaling: entry 10 gives (10 - 4) * 0.25 = 1.5 and entry 60
  // gives (60 - 4) * 0.25 = 14. The input 1.4 is 2.8 steps of 0.5, rounds to code 3 and so takes
  // entry 3 + 2 = 5, the last one.
  const std::vector<float> expected = {1.5f, 4.0f, 6.5f, 9.0f, 11.5f, 14.0f};
  const Tensor table = tensTable(ET::si16, 6);
  Tensor fin = test::makeTensor<float>({2, 3}, ET::f32, values);
  // The fill of -9 is not among the expected values, so an element left unwritten would fail the
  // comparison.
  Tensor fout = test::makeTensor<float>({2, 3}, ET::f32, std::vector<float>(6, -9.0f));
  // After the offset come the output's scale, zero point and bits, then the input's. The 16 output
  // bits match the si16 table, while the input is quantized to 8 bits.
  ASSERT_TRUE(Lut(fout, fin, table, -2, 0.25, 4, 16, 0.5, 0, 8).succeeded);
  EXPECT_EQ(test::readElements<float>(fout), expected);

  // Any foutBits but 8 makes si16 codes; f16 in and out.
  Tensor halfIn = test::makeTensor<half>({2}, ET::f16, {half(0.0f), half(1.0f)});
  Tensor halfOut = test::makeTensor<half>({2}, ET::f16, {half(0.0f), half(0.0f)});
  // The table is si16, and a table must have the type of the output codes, so success for 4 and 0
  // bits shows that these also make si16 codes.
  for (long bits : {16L, 32L, 4L, 0L}) {
    ASSERT_TRUE(Lut(halfOut, halfIn, table, 0, 1.0, 0, bits, 1.0, 0, bits).succeeded) << bits;
    // The input 1.0 becomes code 1 and takes entry 1, which is 20; scale 1 and zero point 0 leave
    // it unchanged.
    EXPECT_EQ(static_cast<float>(test::readElements<half>(halfOut)[1]), 20.0f) << bits;
  }
}

// The float form answers with its own messages: a table of the wrong type and a shape that differs
// both come out as "Quantize lut failed", not as the text the integer lookup gives for them.
TEST(Lut, FloatWrapperMessagesWriteNothing) {
  const Tensor si16Table = tensTable(ET::si16, 4);
  const Tensor f32In = test::makeTensor<float>({2}, ET::f32, {1, 2});
  struct Case {
    const char *name;
    Tensor fout;
    Tensor fin;
    long foutBits;
    std::string message;
  };
  // The first and last cases change only a float type to f64, and each gets the message of its own
  // side, input or output.
  const Case cases[] = {
      {"f64 fin", test::makeTensor<float>({2}, ET::f32, {7, 7}), test::makeTensor<double>({2}, ET::f64, {1, 2}), 16,
       "Lut fin quantize failed"},
      {"si8 codes against an si16 table", test::makeTensor<float>({2}, ET::f32, {7, 7}), f32In, 8,
       "Quantize lut failed"},
      {"shapes differ", test::makeTensor<float>({3}, ET::f32, {7, 7, 7}), f32In, 16, "Quantize lut failed"},
      {"f64 fout", test::makeTensor<double>({2}, ET::f64, {7, 7}), f32In, 16, "Lut fout quantized failed"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    const std::vector<unsigned char> before = storageBytes(fout);
    // Only the output's bit count varies by case; the input is quantized to 16 bits throughout.
    const LogicalResult result = Lut(fout, c.fin, si16Table, 0, 1.0, 0, c.foutBits, 1.0, 0, 16);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(storageBytes(fout), before) << c.name;
  }
}

TEST(Lut, StridedFoutViewReceivesTheSameValues) {
  // fout is the transpose of a [3, 2] buffer: its rows are not dense.
  const Tensor fin = integerTensor({2, 3}, ET::si8, {-1, 0, 1, 2, 3, 9});
  // With offset 0 over four entries, code -1 is clamped up to entry 0 and code 9 down to entry 3;
  // the codes between them index directly.
  const Tensor table = tensTable(ET::si16, 4);
  Tensor dense = integerTensor({2, 3}, ET::si16, std::vector<long>(6));
  ASSERT_TRUE(lut(dense, fin, table, 0).succeeded);
  Tensor buffer = integerTensor({3, 2}, ET::si16, std::vector<long>(6));
  const long perm[] = {1, 0};
  // The permuted view has shape [2, 3] over the [3, 2] buffer, so neighbours within a row lie two
  // elements apart in storage. A kernel that took rows to be dense would put the results in the
  // wrong places.
  Tensor transposed = buffer.permute(perm);
  ASSERT_TRUE(lut(transposed, fin, table, 0).succeeded);
  EXPECT_EQ(readIntegers(transposed), readIntegers(dense));
  // The literal values pin the dense run, so that the two runs cannot agree on the same wrong
  // result.
  EXPECT_EQ(readIntegers(dense), (std::vector<long>{10, 10, 20, 30, 40, 40}));
}

TEST(Lut, TraceLineOfTheTracedElementOnly) {
  std::vector<long> codes(12, 0);
  // One element, at [0, 3], differs from the rest, so the logged code shows which element was
  // traced.
  codes[3] = -7;
  const Tensor fin = integerTensor({3, 4}, ET::si8, codes);
  std::vector<long> entries(20, 0);
  entries[3] = 12; // code -7 at offset -10
  // Code 0 at offset -10 takes entry 10, so the other eleven elements all read the value 10.
  entries[10] = 10;
  const Tensor tableWithZero = integerTensor({20}, ET::si8, entries);
  // This run without a trace point is the reference for the results of the traced runs below.
  Tensor untraced = integerTensor({3, 4}, ET::si8, std::vector<long>(12));
  ASSERT_TRUE(lut(untraced, fin, tableWithZero, -10).succeeded);
  struct Case {
    std::vector<long> point;
    std::vector<std::string> lines;
  };
  // A point must match the coordinate in rank as well as in value. The point {0, 3, 0} has one
  // index too many, and {3} is not read as a flat index, although element 3 of the storage is [0,
  // 3]. The expected lines end in a space, which the comparison includes.
  const Case cases[] = {{{0, 3}, {"fout[0,3] = lut(fin[0,3]) // lut(-7) -> 12 "}},
                        {{1, 2}, {"fout[1,2] = lut(fin[1,2]) // lut(0) -> 10 "}},
                        {{0, 3, 0}, {}},
                        {{3}, {}}};
  for (const Case &c : cases) {
    Tensor fout = integerTensor({3, 4}, ET::si8, std::vector<long>(12));
    DefaultLoggerCapture capture;
    {
      // The inner block ends the trace point's lifetime before the captured lines are read.
      TracePoint point(c.point);
      ASSERT_TRUE(lut(fout, fin, tableWithZero, -10).succeeded);
    }
    EXPECT_EQ(capturedLines(capture), c.lines) << c.point.size();
    // Tracing may add lines but must leave every output value as it was.
    EXPECT_EQ(readIntegers(fout), readIntegers(untraced));
  }
  // The one element of a rank-0 fout has the coordinate [0].
  Tensor scalar = integerTensor({}, ET::si8, {0});
  DefaultLoggerCapture capture;
  TracePoint point({0});
  // Both operands have rank 0. Code -7 at offset -10 takes entry 3, which holds 12, as in the
  // first case above.
  ASSERT_TRUE(lut(scalar, integerTensor({}, ET::si8, {-7}), tableWithZero, -10).succeeded);
  EXPECT_EQ(capturedLines(capture), std::vector<std::string>{"fout[0] = lut(fin[0]) // lut(-7) -> 12 "});
}

TEST(LutConfig, ShapeAndElementType) {
  Tensor fout;
  const Tensor fin = integerTensor({2, 5}, ET::si16, std::vector<long>(10));
  // The table is default-constructed, so the output follows fin alone: it takes shape [2, 5] and
  // type si16, although the bit counts passed are 8.
  ASSERT_TRUE(LutConfig(fout, fin, Tensor(), 0, 1.0, 0, 8, 1.0, 0, 8).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{2, 5}));
  EXPECT_EQ(fout.type, ET::si16);
  Tensor typed;
  // A type set on the output beforehand is a request and is kept; only the shape is then taken
  // from fin.
  typed.type = ET::si8;
  ASSERT_TRUE(LutConfig(typed, fin, Tensor(), 0, 1.0, 0, 8, 1.0, 0, 8).succeeded);
  EXPECT_EQ(typed.type, ET::si8);
}

// A described table is judged as the kernel judges it, on the fout the
// config sizes (fin's type unless one is asked), in both forms.
TEST(LutConfig, RefusesWhatItsKernelRefuses) {
  using test::descriptor;
  struct Case {
    const char *name;
    ET foutType;
    Tensor fin;
    Tensor table;
    long foutBits;
    std::string message;
  };
  // An invalid output type means that none is asked for, so fin's type is used. In the first case
  // the output thus becomes si8 and the si16 table is refused; in the second the type asked for,
  // si16, makes the si8 table wrong. The si32 case gives the table the same type, so the check on
  // code types is the one that answers.
  const Case cases[] = {
      {"si16 table under the si8 fin's type", ET::invalid, descriptor({2}, ET::si8), descriptor({4}, ET::si16), 16,
       "type mismatch"},
      {"si8 table under an si16 fout asked for", ET::si16, descriptor({2}, ET::si8), descriptor({4}, ET::si8), 16,
       "type mismatch"},
      {"si32 codes", ET::invalid, descriptor({2}, ET::si32), descriptor({4}, ET::si32), 16,
       "fout and fin must be si8 or si16"},
      {"empty table", ET::invalid, descriptor({2}, ET::si8), descriptor({0}, ET::si8), 16, "table must not be empty"},
      {"integer fout over a float fin", ET::si16, descriptor({2}, ET::f32), descriptor({4}, ET::si16), 16, ""},
      {"f64 fin", ET::invalid, descriptor({2}, ET::f64), descriptor({4}, ET::si16), 16, "Lut fin quantize failed"},
      {"si8 codes against an si16 table", ET::invalid, descriptor({2}, ET::f32), descriptor({4}, ET::si16), 8,
       "Quantize lut failed"},
      {"f64 fout", ET::f64, descriptor({2}, ET::f32), descriptor({4}, ET::si16), 16, "Lut fout quantized failed"},
  };
  for (const Case &c : cases) {
    Tensor fout;
    // The requested type is set on an otherwise empty tensor, as a caller of the config would do.
    fout.type = c.foutType;
    const LogicalResult result = LutConfig(fout, c.fin, c.table, 0, 1.0, 0, c.foutBits, 1.0, 0, 16);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    // A refused config must leave the output unsized, so its rank is still that of the default
    // tensor.
    EXPECT_EQ(fout.rank, 0) << c.name;
  }
  // The accepted forms, each sized like fin.
  for (const auto &[fin, table] : {std::pair{descriptor({2, 3}, ET::si8), descriptor({4}, ET::si8)},
                                   std::pair{descriptor({2, 3}, ET::f32), descriptor({4}, ET::si16)}}) {
    Tensor fout;
    // Both forms pass 16 bits. That gives si16 codes for the f32 input, matching its si16 table,
    // and has no effect on the si8 input.
    ASSERT_TRUE(LutConfig(fout, fin, table, 0, 1.0, 0, 16, 1.0, 0, 16).succeeded) << getElementTypeName(fin.type);
    EXPECT_EQ(fout.getShape(), fin.getShape());
    // The output of the float form is f32 like fin; the si16 code type does not appear in the
    // result.
    EXPECT_EQ(fout.type, fin.type);
  }
}

TEST(LutRegistration, RunByName) {
  host::HostArray fin = host::HostArray::of<short>(ET::si16, {2, 2}, {-3, 0, 1, 40});
  host::HostArray table = host::HostArray::of<short>(ET::si16, {4}, {5, 6, 7, 8});
  // The output is not among the arguments but is returned. After the two arrays come the offset,
  // then scale, zero point and bits for the output, and the same three for the input.
  const host::HostArray out = host::runRegistered("native::Lut", {fin.value(), table.value(), host::int64(-1),
                                                                  host::float64(1.0), host::int64(0), host::int64(16),
                                                                  host::float64(1.0), host::int64(0), host::int64(16)});
  EXPECT_EQ(out.type, ET::si16);
  // At offset -1 the codes -3, 0, 1 and 40 give indices -2, 1, 2 and 41, clamped to 0, 1, 2 and 3,
  // so each table entry appears once and in order.
  EXPECT_EQ(out.elements<short>(), (std::vector<short>{5, 6, 7, 8}));
}

} // namespace
} // namespace kxtl::native
