// The TarskFltF16 kernel: attribute texts, checks, views, the four type
// pairs, tracing, and the kernel run by name through its registration.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "default_logger_capture.h"
#include "host_values.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/library_manager.h"
#include "kxtl/native/tarsk_flt_f16.h"
#include "tarsk_f16_element.h"

namespace kxtl::native {
namespace {

// Runs TarskFltF16 and its Config on small hand-built operands and checks results, log lines and
// refusal messages. A Record holds one range's words, and with no table involved its result is k *
// v + b before rounding. The helpers pack records, tables and inputs into tensors, run() joins an
// input with the shared unit, and halfBitsOf or floatBitsOf read the output back. Results are
// compared as bit patterns because a NaN never equals itself and -0 equals +0 as floats. The trace
// point belongs to the whole process, so tests set it through TracePointScope. The last test
// repeats a run through the host interface.
struct Record {
  float b;
  float k;
  float max;
};

// Copies as many bytes as the shape and type call for, so values must hold at least that many; the
// length of the caller's vector is not checked here. An empty shape list is a scalar and still
// takes one element.
Tensor tensorOf(std::vector<long> shape, ElementType type, const void *values) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  const std::int64_t bytes = getContiguousByteExtent(shape, getElementByteWidth(type));
  // An empty vector may hand over a null data(), and a zero-extent shape such as {0, 64} has
  // nothing to copy. Both skip memcpy, which must not get a null pointer even for zero bytes.
  if (bytes > 0 && values != nullptr && tensor.storage->data != nullptr)
    std::memcpy(tensor.storage->data, values, static_cast<std::size_t>(bytes));
  return tensor;
}
// Takes raw half encodings rather than numbers, so a test can feed a signaling NaN, a subnormal or
// -0 without a conversion changing it.
Tensor halves(std::vector<long> shape, const std::vector<std::uint16_t> &bits) {
  return tensorOf(std::move(shape), ElementType::f16, bits.data());
}
Tensor floats(std::vector<long> shape, const std::vector<float> &values) {
  return tensorOf(std::move(shape), ElementType::f32, values.data());
}
// Sets each byte of the storage, not each element. Tests use 0xAB as a marker: an f16 element that
// was never written still reads 0xABAB, which a zero fill could hide behind a correct zero result.
Tensor filled(std::vector<long> shape, ElementType type, unsigned char byte) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (tensor.storage->data != nullptr)
    std::memset(tensor.storage->data, byte, tensor.storage->size);
  return tensor;
}

// The records operand: count + 2 records of three f32 words.
Tensor recordsOf(const std::vector<Record> &records) {
  // Words go in as b, k, max per record, in range order: the left range, the table ranges, then
  // the right range. The order of records therefore matters as much as their values.
  std::vector<float> words;
  for (const Record &r : records)
    words.insert(words.end(), {r.b, r.k, r.max});
  return floats({static_cast<long>(records.size()), 3}, words);
}
// The tables operand: one 64-half table per table range, segment s with
// k = 1 and b = s.
Tensor segmentTables(long count) {
  // Each segment takes two halves, k then b, so a table is 32 * 2 = 64 halves or 128 bytes. 0x3C00
  // is 1.0. The b values run on across tables: segment 3 of table 1 gets b = 3 + 32 = 35, so a
  // lookup in the wrong table or segment changes the result.
  std::vector<std::uint16_t> bits;
  for (long t = 0; t < count; ++t)
    for (int s = 0; s < 32; ++s)
      bits.insert(bits.end(), {0x3C00, half(s + 32 * static_cast<int>(t)).bits});
  return halves({count, 64}, bits);
}

// The unit that the tests share: left range up to 0.5, one table range,
// right range with bound 7.
Tensor sharedRecords() { return recordsOf({{0, 1, 0.5f}, {1.0f, 2.0f, 65504}, {0, 1, 7.0f}}); }

// Goes through toContiguous first, so a strided view yields its elements in logical order and gaps
// or permuted strides don't show up in the comparison.
std::vector<std::uint16_t> halfBitsOf(const Tensor &tensor) {
  const Tensor dense = toContiguous(tensor);
  const auto data = dense.getData<half>();
  std::vector<std::uint16_t> bits;
  for (const half &value : data)
    bits.push_back(value.bits);
  return bits;
}
// The f32 counterpart of halfBitsOf. It keeps a NaN's payload and quiet bit visible, which the
// checks against 0x7FC02000 depend on.
std::vector<std::uint32_t> floatBitsOf(const Tensor &tensor) {
  const Tensor dense = toContiguous(tensor);
  std::vector<std::uint32_t> bits;
  for (float value : dense.getData<float>())
    bits.push_back(std::bit_cast<std::uint32_t>(value));
  return bits;
}
// Gives the f32 pattern expected when a half result is stored in an f32 output. For example
// 0x3400, which is 0.25, becomes 0x3E800000.
std::uint32_t widenedBits(std::uint16_t bits) {
  return std::bit_cast<std::uint32_t>(static_cast<float>(half::fromBits(bits)));
}

// Sets the process's trace point for one test and clears it after.
struct TracePointScope {
  // The destructor sets an empty point, and it also runs when a failing ASSERT returns from the
  // test early. Without that, later tests in the same process would go on tracing.
  explicit TracePointScope(std::vector<long> point) { Context::get().setTracePoint(point); }
  ~TracePointScope() { Context::get().setTracePoint({}); }
};

// The three shared records and the single table belong together, as the kernel wants count + 2
// records. The default function text "none" selects neither rcp nor rsqrt, so the plain function
// is computed.
LogicalResult run(Tensor &fout, const Tensor &fin, const std::string &symmetry = "ASYM",
                  const std::string &round = "EVEN", const std::string &function = "none") {
  return TarskFltF16(fout, fin, sharedRecords(), segmentTables(1), symmetry, round, function);
}

// Inputs that reach every path: NaN, zeros, subnormal, infinities, the
// left, table and right ranges, negatives for the symmetries.
const std::vector<std::uint16_t> kInputs = {0x7C01, 0xFE00, 0x0000, 0x8000, 0x0001, 0x8201, 0x7C00, 0xFC00,
                                            0x3400, 0x3C00, 0x4100, 0x4400, 0x4A00, 0xC100, 0xBC00, 0xCA00};

// Three symmetries, three functions and four type pairs make the 36 combinations that the nested
// loops below walk through. The empty function text stands for the plain case.
const char *const kSymmetries[] = {"ASYM", "YSYM", "CSYM"};
const char *const kFunctions[] = {"", "rcp", "rsqrt"};

// Each element of fout is the element model's result for fin's element.
TEST(TarskFltF16Kernel, EveryElementIsTheElementModelsResult) {
  using Sym = TarskSymmetry;
  using Func = TarskSpecialFunc;
  const Tensor records = sharedRecords();
  const Tensor tables = segmentTables(1);
  TraceState trace;
  // The context gets raw pointers into the storage of records and tables, so both tensors have to
  // outlive the loop that uses it. Its rounding mode must match the "EVEN" text given to the
  // kernel, or the two sides would round differently.
  const TarskFltF16ElementCtx ctx{trace, static_cast<const unsigned char *>(records.storage->data), 1,
                                  FloatRoundMode::EVEN, static_cast<const unsigned char *>(tables.storage->data)};
  const Tensor fin = halves({4, 4}, kInputs);
  Tensor fout = filled({4, 4}, ElementType::f16, 0xAB);
  // These texts must name the same choices as the template arguments in the loop below, since the
  // kernel picks its path from text and the element model from types.
  ASSERT_TRUE(TarskFltF16(fout, fin, records, tables, "CSYM", "EVEN", "rcp").succeeded);
  const std::vector<std::uint16_t> got = halfBitsOf(fout);
  for (std::size_t i = 0; i < kInputs.size(); ++i) {
    const half x = half::fromBits(kInputs[i]);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ(got[i], (tarskFltF16Element<Sym::CSYM, Func::rcp>(ctx, &x))) << i;
  }
  // A few that the worked cases fix.
  EXPECT_EQ(got[0], 0x7C01);
  // These fixed constants don't come from the element model, so they catch an error that the model
  // and the kernel share. 0xC700 is -7, the right record's bound with the sign of -0, and 0xCAE0
  // is -13.75.
  EXPECT_EQ(got[6], 0x0000);  // rcp(+inf)
  EXPECT_EQ(got[7], 0x8000);  // rcp(-inf), no inversion
  EXPECT_EQ(got[3], 0xC700);  // rcp(-0): sign | bound 7
  EXPECT_EQ(got[13], 0xCAE0); // -2.5: v = 1.25, table 27.5, fixed 13.75, inverted
}

// The four type pairs compute the same bits; an f32 side converts by IEEE.
TEST(TarskFltF16Kernel, TypePairsAgreeAndConvertAtTheBoundary) {
  // Widening a half to f32 is exact, so each finite value and infinity narrows back to the half it
  // came from and both input types feed the kernel the same numbers.
  std::vector<float> asFloats;
  for (std::uint16_t bits : kInputs)
    asFloats.push_back(static_cast<float>(half::fromBits(bits)));
  for (const char *symmetry : kSymmetries)
    for (const char *function : kFunctions) {
      // The f16 to f16 run is the reference for its symmetry and function; the other pairs are
      // measured against it, and the same pair is run again over a marked output.
      Tensor reference = filled({16}, ElementType::f16, 0);
      ASSERT_TRUE(run(reference, halves({16}, kInputs), symmetry, "EVEN", function).succeeded);
      const std::vector<std::uint16_t> expected = halfBitsOf(reference);
      for (ElementType inType : {ElementType::f16, ElementType::f32})
        for (ElementType outType : {ElementType::f16, ElementType::f32}) {
          const Tensor fin = inType == ElementType::f16 ? halves({16}, kInputs) : floats({16}, asFloats);
          Tensor fout = filled({16}, outType, 0xAB);
          ASSERT_TRUE(run(fout, fin, symmetry, "EVEN", function).succeeded);
          for (std::size_t i = 0; i < expected.size(); ++i) {
            // An f32 NaN input stays a NaN and gives 0x7C01 as well.
            if (outType == ElementType::f16)
              EXPECT_EQ(halfBitsOf(fout)[i], expected[i]) << symmetry << function << i;
            else
              EXPECT_EQ(floatBitsOf(fout)[i], widenedBits(expected[i])) << symmetry << function << i;
          }
        }
    }
  Tensor nanOut = filled({1}, ElementType::f32, 0);
  ASSERT_TRUE(run(nanOut, halves({1}, {0x7C01})).succeeded);
  // The loop takes its expected f32 bits from half's own conversion, so this constant pins the NaN
  // independently. 0x7C01 has payload 1, which moves up 13 bits to 0x2000, and the quiet bit
  // 0x00400000 is set, giving 0x7FC02000.
  EXPECT_EQ(floatBitsOf(nanOut)[0], 0x7FC02000u);
}

// Each f32 input is run beside the half it should narrow to, and the two outputs must agree. That
// checks the narrowing without working out what the kernel returns for either.
TEST(TarskFltF16Kernel, NarrowingOfAnF32Input) {
  struct Case {
    float input;
    std::uint16_t seenAs;
  };
  // 65504 is the largest half and the next step would be 65536. Their midpoint 65520 is a tie that
  // goes to infinity, while 65519 falls back to 0x7BFF. The smallest subnormal is about 5.96e-8,
  // so 1.0e-8 is below half of it and becomes a zero that keeps its sign.
  const Case cases[] = {{65520.0f, 0x7C00}, {-65520.0f, 0xFC00}, {65519.0f, 0x7BFF},
                        {1.0e-8f, 0x0000},  {-1.0e-8f, 0x8000},  {NAN, 0x7E00}};
  for (const Case &c : cases) {
    Tensor viaF32 = filled({1}, ElementType::f16, 0);
    Tensor viaF16 = filled({1}, ElementType::f16, 0);
    ASSERT_TRUE(run(viaF32, floats({1}, {c.input})).succeeded);
    ASSERT_TRUE(run(viaF16, halves({1}, {c.seenAs})).succeeded);
    EXPECT_EQ(halfBitsOf(viaF32), halfBitsOf(viaF16)) << c.input;
  }
}

// Texts are compared whole and case-sensitively.
TEST(TarskFltF16Kernel, AttributeTexts) {
  // Left range (x <= 0) gives 1 + 0.61 ulp, the right range -(1 + 0.39 ulp):
  // the four modes round the pair four different ways.
  const Tensor records = recordsOf({{1.0006103515625f, 0, 0}, {-1.0003662109375f, 0, 1}});
  // With zero tables, two records are enough: one for the left range and one for the right. The
  // first dimension gives the count, so it must be 0 here.
  const Tensor noTables = halves({0, 64}, {});
  struct Round {
    const char *text;
    std::vector<std::uint16_t> expected;
  };
  // A half ulp just above 1 is 2^-10, so the left value lies 0.625 ulp above 1 and the right one
  // 0.375 ulp beyond -1. EVEN and PINF lift the first to 0x3C01, and only NINF pushes the second
  // to 0xBC01. A text that matches none of the names, such as "even" or "EVEN ", gives the same
  // pair as NINF.
  const Round rounds[] = {{"EVEN", {0x3C01, 0xBC00}}, {"ZERO", {0x3C00, 0xBC00}}, {"PINF", {0x3C01, 0xBC00}},
                          {"NINF", {0x3C00, 0xBC01}}, {"even", {0x3C00, 0xBC01}}, {"", {0x3C00, 0xBC01}},
                          {"EVEN ", {0x3C00, 0xBC01}}};
  for (const Round &r : rounds) {
    Tensor fout = filled({2}, ElementType::f16, 0);
    // The inputs are -1 and 1. The left record's max is 0, so the first lands in the left range
    // and the second in the right. Both records have k = 0, so the result is b alone and only
    // rounding can change it.
    ASSERT_TRUE(TarskFltF16(fout, halves({2}, {0xBC00, 0x3C00}), records, noTables, "ASYM", r.text, "").succeeded);
    EXPECT_EQ(halfBitsOf(fout), r.expected) << '"' << r.text << '"';
  }

  // f(v) = v on 4.0: 4.0 plain, 0.25 as rcp, 0.5 as rsqrt.
  const Tensor identity = recordsOf({{0, 1, 65504}, {0, 1, 3.0f}});
  struct Function {
    const char *text;
    std::uint16_t expected;
  };
  // 0x3400 is 0.25, 0x3800 is 0.5 and 0x4400 is 4.0. A text with another case or a trailing blank
  // isn't refused; it computes the plain function, unlike a symmetry text, which is refused when
  // unknown.
  const Function functions[] = {{"rcp", 0x3400},  {"rsqrt", 0x3800}, {"RCP", 0x4400},
                                {"rcp ", 0x4400}, {"", 0x4400},      {"none", 0x4400}};
  for (const Function &f : functions) {
    Tensor fout = filled({1}, ElementType::f16, 0);
    ASSERT_TRUE(TarskFltF16(fout, halves({1}, {0x4400}), identity, noTables, "ASYM", "EVEN", f.text).succeeded);
    EXPECT_EQ(halfBitsOf(fout)[0], f.expected) << '"' << f.text << '"';
  }

  // f(v) = v + 1 on -2.5.
  const Tensor plusOne = recordsOf({{1.0f, 1, 65504}, {1.0f, 1, 3.0f}});
  struct Symmetry {
    const char *text;
    std::uint16_t expected;
  };
  // ASYM uses the input as it is: -2.5 + 1 = -1.5, or 0xBE00. YSYM evaluates the magnitude: 2.5 +
  // 1 = 3.5, or 0x4300. CSYM also puts the sign back, giving -3.5, or 0xC300.
  const Symmetry symmetries[] = {{"ASYM", 0xBE00}, {"YSYM", 0x4300}, {"CSYM", 0xC300}};
  for (const Symmetry &s : symmetries) {
    Tensor fout = filled({1}, ElementType::f16, 0);
    ASSERT_TRUE(TarskFltF16(fout, halves({1}, {0xC100}), plusOne, noTables, s.text, "EVEN", "").succeeded);
    EXPECT_EQ(halfBitsOf(fout)[0], s.expected) << s.text;
  }
}

// Every refusal, in check order; fout keeps its bytes.
TEST(TarskFltF16Kernel, RefusalsInCheckOrder) {
  const char *invalid = "fout, fin ,entries and ranges must be all valid.";
  const Tensor none;
  const Tensor f16x4 = halves({4}, {0x3C00, 0x4000, 0x4200, 0x4400});
  const Tensor records = sharedRecords();
  const Tensor tables = segmentTables(1);
  // Only this copy's storage handle is cleared. f16x4 keeps its data for the other cases.
  Tensor noStorage = f16x4;
  noStorage.storage = nullptr;
  Tensor tablesRank0 = halves({}, {0});
  struct Case {
    const char *name;
    Tensor fout;
    Tensor fin;
    Tensor entries;
    Tensor ranges;
    std::string symmetry;
    std::string message;
  };
  // A case with several faults pins which check comes first, since the message must belong to the
  // earliest one. RanksBeforeOperandTypes, for example, has both unequal ranks and invalid entries
  // and expects the rank message, so moving a check in the kernel can break a case here. With a
  // scalar on one side, a differing rank is reported as a shape mismatch instead.
  const std::vector<Case> cases = {
      {"InvalidFoutBeforeAll", none, f16x4, none, none, "asym", invalid},
      {"InvalidFin", filled({4}, ElementType::f16, 0xAB), none, records, tables, "ASYM", invalid},
      {"RanksBeforeOperandTypes", filled({2, 2}, ElementType::f16, 0xAB), halves({1, 2, 2}, {1, 2, 3, 4}), none, tables,
       "ASYM", "fout and fin should have same rank."},
      {"InvalidTables", filled({4}, ElementType::f16, 0xAB), f16x4, records, none, "ASYM", invalid},
      {"InvalidRecords", filled({4}, ElementType::f16, 0xAB), f16x4, none, tables, "ASYM", invalid},
      {"TypePairBeforeSymmetry", filled({4}, ElementType::si16, 0xAB), f16x4, records, tables, "asym",
       "fout and fin must be f32 or f16."},
      {"IntegerInput", filled({4}, ElementType::f32, 0xAB), filled({4}, ElementType::si16, 0), records, tables, "ASYM",
       "fout and fin must be f32 or f16."},
      {"UnknownSymmetry", filled({4}, ElementType::f16, 0xAB), f16x4, records, tables, "asym",
       "symmetryMode must be ASYM, YSYM or CSYM."},
      {"SymmetryWithBlank", filled({4}, ElementType::f16, 0xAB), f16x4, records, tables, "ASYM ",
       "symmetryMode must be ASYM, YSYM or CSYM."},
      {"OtherExtents", filled({2, 3}, ElementType::f16, 0xAB), halves({3, 2}, {1, 2, 3, 4, 5, 6}), records, tables,
       "ASYM", "fout and fin should have same shape."},
      {"ShorterFout", filled({3}, ElementType::f16, 0xAB), f16x4, records, tables, "ASYM",
       "fout and fin should have same shape."},
      {"ScalarFoutLargerFin", filled({}, ElementType::f16, 0xAB), f16x4, records, tables, "ASYM",
       "fout and fin should have same shape."},
      {"LargerFoutScalarFin", filled({4}, ElementType::f16, 0xAB), halves({}, {0x3C00}), records, tables, "ASYM",
       "fout and fin should have same shape."},
      {"EmptyFoutScalarFin", filled({0}, ElementType::f16, 0xAB), halves({}, {0x3C00}), records, tables, "ASYM",
       "fout and fin should have same shape."},
      {"FinWithoutStorage", filled({4}, ElementType::f16, 0xAB), noStorage, records, tables, "ASYM",
       "fout and fin must have data."},
      {"TablesWithoutCount", filled({4}, ElementType::f16, 0xAB), f16x4, records, tablesRank0, "ASYM",
       "ranges must have a first dimension, the number of tables."},
      {"TooFewRecords", filled({4}, ElementType::f16, 0xAB), f16x4, recordsOf({{0, 1, 0}, {0, 1, 0}}), tables, "ASYM",
       "entries must hold count + 2 range records of three words."},
      {"ScalarRecords", filled({4}, ElementType::f16, 0xAB), f16x4, floats({}, {0}), halves({0, 64}, {}), "ASYM",
       "entries must hold count + 2 range records of three words."},
      {"FiveWordsAreNotTwoRecords", filled({4}, ElementType::f16, 0xAB), f16x4, floats({5}, {0, 1, 0, 0, 1}),
       halves({0, 64}, {}), "ASYM", "entries must hold count + 2 range records of three words."},
      {"TooFewTables", filled({4}, ElementType::f16, 0xAB), f16x4,
       recordsOf({{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}), halves({2, 32}, std::vector<std::uint16_t>(64, 0)),
       "ASYM", "ranges must hold count tables of 128 bytes."},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    // The bytes are copied out before the call, so the later comparison holds even if the kernel
    // writes into storage shared with the case. A fout without storage has no bytes to compare.
    const std::vector<unsigned char> before =
        fout.storage ? std::vector<unsigned char>(static_cast<unsigned char *>(fout.storage->data),
                                                  static_cast<unsigned char *>(fout.storage->data) + fout.storage->size)
                     : std::vector<unsigned char>{};
    const LogicalResult result = TarskFltF16(fout, c.fin, c.entries, c.ranges, c.symmetry, "EVEN", "rcp");
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    if (fout.storage) {
      const std::vector<unsigned char> after(static_cast<unsigned char *>(fout.storage->data),
                                             static_cast<unsigned char *>(fout.storage->data) + fout.storage->size);
      EXPECT_EQ(after, before) << c.name;
    }
  }
}

// A scalar may stand beside a tensor of any rank shown here as long as that tensor has exactly one
// element. The input 0x3400 is 0.25, which lies in the left range where k = 1 and b = 0, so the
// output must equal the input.
TEST(TarskFltF16Kernel, ScalarsAndEmptyTensors) {
  Tensor scalar = filled({}, ElementType::f16, 0);
  ASSERT_TRUE(run(scalar, halves({}, {0x3400})).succeeded);
  EXPECT_EQ(halfBitsOf(scalar), (std::vector<std::uint16_t>{0x3400}));
  EXPECT_EQ(scalar.rank, 0);

  Tensor scalarOut = filled({}, ElementType::f32, 0);
  ASSERT_TRUE(run(scalarOut, halves({1}, {0x3400})).succeeded);
  EXPECT_EQ(floatBitsOf(scalarOut), (std::vector<std::uint32_t>{widenedBits(0x3400)}));

  // One element of a higher rank beside a scalar, both ways.
  Tensor deep = filled({1, 1, 1}, ElementType::f16, 0);
  ASSERT_TRUE(run(deep, halves({}, {0x3400})).succeeded);
  EXPECT_EQ(halfBitsOf(deep), (std::vector<std::uint16_t>{0x3400}));
  Tensor scalarFromDeep = filled({}, ElementType::f16, 0);
  ASSERT_TRUE(run(scalarFromDeep, halves({1, 1}, {0x3400})).succeeded);
  EXPECT_EQ(halfBitsOf(scalarFromDeep), (std::vector<std::uint16_t>{0x3400}));

  // A zero extent in any position is a success, not a refusal. There are no elements to compare,
  // so only the status is checked.
  for (const std::vector<long> &shape : std::vector<std::vector<long>>{{0}, {2, 0}, {0, 3}, {2, 0, 3}}) {
    Tensor fout = allocateContiguousTensor(shape, ElementType::f16);
    EXPECT_TRUE(run(fout, allocateContiguousTensor(shape, ElementType::f32)).succeeded);
  }
}

// Strided views read and receive the same values as dense tensors.
TEST(TarskFltF16Kernel, StridedViews) {
  std::vector<std::uint16_t> values;
  for (int i = 0; i < 24; ++i)
    values.push_back(kInputs[static_cast<std::size_t>(i) % kInputs.size()]);
  // The 24 elements cycle through the 16 inputs, so the first eight appear twice.
  const Tensor dense = halves({2, 3, 4}, values);
  for (const char *symmetry : kSymmetries) {
    // fin transposed: its innermost stride is not the element size.
    const Tensor transposed = dense.permute({0, 2, 1});
    // The expected result comes from a dense copy of the same transposed view. Both runs thus see
    // the same logical order and differ only in strides.
    Tensor expected = filled({2, 4, 3}, ElementType::f16, 0);
    ASSERT_TRUE(run(expected, makeContiguousCopy(transposed), symmetry, "EVEN", "rcp").succeeded);
    Tensor fromTransposed = filled({2, 4, 3}, ElementType::f16, 0);
    ASSERT_TRUE(run(fromTransposed, transposed, symmetry, "EVEN", "rcp").succeeded);
    EXPECT_EQ(halfBitsOf(fromTransposed), halfBitsOf(expected)) << symmetry;

    // fout transposed: every result goes back through the dense copy.
    Tensor base = filled({2, 4, 3}, ElementType::f16, 0xAB);
    // base has shape {2, 4, 3}, and swapping its last two dimensions gives a {2, 3, 4} view that
    // matches dense. Results must land in base's storage at the permuted places.
    Tensor foutView = base.permute({0, 2, 1});
    ASSERT_TRUE(run(foutView, dense, symmetry, "EVEN", "rcp").succeeded);
    Tensor direct = filled({2, 3, 4}, ElementType::f16, 0);
    ASSERT_TRUE(run(direct, dense, symmetry, "EVEN", "rcp").succeeded);
    EXPECT_EQ(halfBitsOf(foutView), halfBitsOf(direct)) << symmetry;

    // Dense rows with gaps between them, in place in both operands; the
    // gaps keep their bytes.
    Tensor wideIn = halves({2, 3, 8}, std::vector<std::uint16_t>(48, 0x7C01));
    Tensor wideOut = filled({2, 3, 8}, ElementType::f16, 0xAB);
    for (long a = 0; a < 2; ++a)
      for (long b = 0; b < 3; ++b)
        for (long c = 0; c < 4; ++c)
          wideIn.getMutableData<half>()[static_cast<std::size_t>(a * 24 + b * 8 + c)] =
              half::fromBits(values[static_cast<std::size_t>(a * 12 + b * 4 + c)]);
    const long gapShape[] = {2, 3, 4};
    // Strides are in bytes: 2 for a half, 8 * 2 = 16 for a row and 3 * 16 = 48 for a plane. They
    // match the element index a * 24 + b * 8 + c used to fill wideIn.
    const long gapStrides[] = {48, 16, 2};
    const Tensor gapIn(gapShape, gapStrides, ElementType::f16, 0, wideIn.storage);
    Tensor gapOut(gapShape, gapStrides, ElementType::f16, 0, wideOut.storage);
    ASSERT_TRUE(run(gapOut, gapIn, symmetry, "EVEN", "rcp").succeeded);
    EXPECT_EQ(halfBitsOf(gapOut), halfBitsOf(direct)) << symmetry;
    const auto all = wideOut.getData<half>();
    for (std::size_t i = 0; i < all.size(); ++i) {
      // Each stored row has eight halves and the view covers the first four, so positions 4 to 7
      // must still hold the 0xAB fill.
      if (i % 8 >= 4) {
        EXPECT_EQ(all[i].bits, 0xABAB) << i;
      }
    }
  }
}

// Tracing adds lines and changes no bit, in every one of the 36 loops.
TEST(TarskFltF16Kernel, TracedEqualsUntraced) {
  std::vector<float> asFloats;
  for (std::uint16_t bits : kInputs)
    asFloats.push_back(static_cast<float>(half::fromBits(bits)));
  for (const char *symmetry : kSymmetries)
    for (const char *function : kFunctions)
      for (ElementType inType : {ElementType::f16, ElementType::f32})
        for (ElementType outType : {ElementType::f16, ElementType::f32}) {
          const Tensor fin = inType == ElementType::f16 ? halves({2, 2, 4}, kInputs) : floats({2, 2, 4}, asFloats);
          Tensor untraced = filled({2, 2, 4}, outType, 0);
          ASSERT_TRUE(run(untraced, fin, symmetry, "PINF", function).succeeded);
          Tensor traced = filled({2, 2, 4}, outType, 0);
          {
            // Point (1,1,3) is the last of the 16 elements, index 1 * 8 + 1 * 4 + 3 = 15. The
            // inner block ends both the trace point and the capture before the outputs are
            // compared.
            TracePointScope scope({1, 1, 3});
            kxtl::test::DefaultLoggerCapture capture;
            ASSERT_TRUE(run(traced, fin, symmetry, "PINF", function).succeeded);
            // Proves that the trace really fired; otherwise the comparison below would only set
            // two untraced runs side by side.
            EXPECT_NE(capture.text().find("info|fout[1,1,3] = half("), std::string::npos);
          }
          const Tensor a = toContiguous(untraced);
          const Tensor b = toContiguous(traced);
          // Whole buffers are compared as bytes, which covers NaN payloads and the signs of zeros
          // for either output type.
          EXPECT_EQ(0, std::memcmp(a.storage->data, b.storage->data,
                                   16 * static_cast<std::size_t>(getElementByteWidth(outType))))
              << symmetry << function;
        }
}

// The search resumes one character after each hit, so overlapping matches count too. An empty part
// is not a useful argument.
std::size_t occurrences(const std::string &text, const std::string &part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Checks which points log, what the first and last lines say, and which points stay silent. Each
// block has its own scope and capture, so no text carries over from one to the next.
TEST(TarskFltF16Kernel, TracePoints) {
  std::vector<float> eight;
  for (int i = 0; i < 8; ++i)
    eight.push_back(0.25f * static_cast<float>(i + 1));
  {
    TracePointScope scope({1, 3});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = filled({2, 4}, ElementType::f32, 0);
    ASSERT_TRUE(run(fout, floats({2, 4}, eight)).succeeded);
    const std::string text = capture.text();
    EXPECT_EQ(occurrences(text, "fout"), 1u) << text;
    // Element (1,3) is index 7, whose value is 0.25 * 8 = 2.0, and 16384 is 0x4000, the half
    // encoding of 2.0. The match at position 0 requires this to be the first line logged.
    EXPECT_EQ(text.find("info|val = fin[1,3] // 16384 2\n"), 0u) << text;
    // The log shows the half result even though fout is f32. Casting back to f16 recovers its
    // bits, because the f32 output was widened from a half.
    const std::string last = fmt::format("info|fout[1,3] = half({})\n", halfBitsOf(fout.cast(ElementType::f16))[7]);
    // Guards the subtraction below: a shorter text would wrap the unsigned difference and make
    // substr throw.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
  }
  {
    // A rank-1 tensor is traced by (0, i); its line shows [i].
    TracePointScope scope({0, 4});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = filled({8}, ElementType::f16, 0);
    ASSERT_TRUE(run(fout, floats({8}, eight)).succeeded);
    const std::string text = capture.text();
    // Index 4 holds 0.25 * 5 = 1.25, which is 0x3D00 or 15616. The input line keeps both
    // coordinates, while the result line uses the tensor's own rank.
    EXPECT_EQ(text.find("info|val = fin[0,4] // 15616 1.25\n"), 0u) << text;
    EXPECT_NE(text.find(fmt::format("info|fout[4] = half({})\n", halfBitsOf(fout)[4])), std::string::npos) << text;
    EXPECT_EQ(occurrences(text, "fout"), 1u);
  }
  // A rank-1 tensor needs exactly two coordinates, so {4} has too few and {0, 0, 4} too many. {0,
  // 8} is one past the last index, and {1, 4} names a second row that doesn't exist.
  for (const std::vector<long> &silent : std::vector<std::vector<long>>{{4}, {0, 0, 4}, {0, 8}, {1, 4}}) {
    TracePointScope scope(silent);
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = filled({8}, ElementType::f16, 0);
    ASSERT_TRUE(run(fout, floats({8}, eight)).succeeded);
    EXPECT_EQ(capture.text(), "") << silent.size();
  }
  {
    // A scalar is traced by (0, 0), as if it were a single row with one element, and its result
    // line shows [0].
    TracePointScope scope({0, 0});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = filled({}, ElementType::f16, 0);
    ASSERT_TRUE(run(fout, halves({}, {0x3400})).succeeded);
    EXPECT_EQ(capture.text().find("info|val = fin[0,0] // 13312 0.25\n"), 0u);
    EXPECT_NE(capture.text().find("info|fout[0] = half(13312)\n"), std::string::npos);
  }
  for (ElementType outType : {ElementType::f16, ElementType::f32}) {
    TracePointScope scope({0, 1});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = filled({2}, outType, 0);
    ASSERT_TRUE(run(fout, halves({2}, {0x3400, 0x7C01})).succeeded);
    // Comparing the whole text pins that a NaN input logs just its input line and its result line,
    // with no steps between. 31745 is 0x7C01, and the result line is the same for both output
    // types.
    EXPECT_EQ(capture.text(), "info|val = fin[0,1] // 31745 inf\ninfo|fout[1] = half(31745)\n");
    if (outType == ElementType::f16)
      EXPECT_EQ(halfBitsOf(fout)[1], 0x7C01);
    else
      EXPECT_EQ(floatBitsOf(fout)[1], 0x7FC02000u);
  }
  {
    // A zero-length row writes nothing and logs nothing.
    TracePointScope scope({0, 0});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2, 0}, ElementType::f16);
    ASSERT_TRUE(run(fout, allocateContiguousTensor({2, 0}, ElementType::f16)).succeeded);
    EXPECT_EQ(capture.text(), "");
  }
}

// Records and tables are default-constructed here. The config then still sets fout's shape and
// accepts texts that the kernel would refuse, such as "x" for the symmetry.
TEST(TarskFltF16Config, ShapeAndElementType) {
  const Tensor fin = halves({2, 3}, std::vector<std::uint16_t>(6, 0));
  Tensor fout;
  // A stale rank must be overwritten with fin's rank, not kept or compared.
  fout.rank = 5;
  ASSERT_TRUE(TarskFltF16Config(fout, fin, Tensor(), Tensor(), "", "", "").succeeded);
  EXPECT_EQ(fout.rank, 2);
  EXPECT_EQ(fout.getShape(), fin.getShape());
  EXPECT_EQ(fout.type, ElementType::f16);

  Tensor typed;
  // An element type already set on fout is a request and survives: f32 stays although fin is f16.
  // In the case above, where the test sets none, fout ends up with fin's f16.
  typed.type = ElementType::f32;
  const LogicalResult result = TarskFltF16Config(typed, halves({}, {0}), Tensor(), Tensor(), "x", "y", "z");
  EXPECT_TRUE(result.succeeded);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(typed.rank, 0);
  EXPECT_EQ(typed.type, ElementType::f32);
}

// Described records and tables are judged as the kernel judges them, on
// the fout the config sizes; an attribute it refuses is refused here too.
TEST(TarskFltF16Config, RefusesWhatItsKernelRefuses) {
  using test::descriptor;
  const Tensor records = descriptor({3, 3}, ElementType::f32);
  const Tensor tables = descriptor({1, 64}, ElementType::f16);
  struct Case {
    const char *name;
    ElementType foutType;
    Tensor fin;
    Tensor records;
    Tensor tables;
    std::string symmetry;
    std::string message;
  };
  // The messages are the same texts the kernel gives. The last case has four records, enough for
  // two tables, but 2 * 32 halves are 128 bytes where two tables need 256.
  const Case cases[] = {
      {"si16 fin", ElementType::invalid, descriptor({4}, ElementType::si16), records, tables, "ASYM",
       "fout and fin must be f32 or f16."},
      {"si16 fout asked for", ElementType::si16, descriptor({4}, ElementType::f16), records, tables, "ASYM",
       "fout and fin must be f32 or f16."},
      {"unknown symmetry", ElementType::invalid, descriptor({4}, ElementType::f16), records, tables, "asym",
       "symmetryMode must be ASYM, YSYM or CSYM."},
      {"tables without count", ElementType::invalid, descriptor({4}, ElementType::f16), records,
       descriptor({}, ElementType::f16), "ASYM", "ranges must have a first dimension, the number of tables."},
      {"too few records", ElementType::invalid, descriptor({4}, ElementType::f16), descriptor({2, 3}, ElementType::f32),
       tables, "ASYM", "entries must hold count + 2 range records of three words."},
      {"too few tables", ElementType::invalid, descriptor({4}, ElementType::f16), descriptor({4, 3}, ElementType::f32),
       descriptor({2, 32}, ElementType::f16), "ASYM", "ranges must hold count tables of 128 bytes."},
  };
  for (const Case &c : cases) {
    Tensor fout;
    fout.type = c.foutType;
    const LogicalResult result = TarskFltF16Config(fout, c.fin, c.records, c.tables, c.symmetry, "EVEN", "rcp");
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    // A refused config must leave fout without a shape, so a caller can't mistake it for a sized
    // output.
    EXPECT_EQ(fout.rank, 0) << c.name;
  }
  Tensor fout;
  // The accepted case uses the same records and tables as the refusals, which shows that those
  // cases fail for their one changed operand.
  fout.type = ElementType::f32;
  ASSERT_TRUE(
      TarskFltF16Config(fout, descriptor({2, 3}, ElementType::f16), records, tables, "YSYM", "EVEN", "rcp").succeeded);
  EXPECT_EQ(fout.getShape(), descriptor({2, 3}, ElementType::f16).getShape());
  EXPECT_EQ(fout.type, ElementType::f32);
}

// A host finds the kernel by name, infers fout and runs it.
TEST(TarskFltF16Registration, RunByName) {
  std::int64_t first = 0;
  std::int64_t second = 0;
  const ude::Library *library = UDE_LIBRARY_MAIN(&first, &second);
  const ude::Kernel *kernel = host::findKernel(*library, "native::TarskFltF16");
  ASSERT_NE(kernel, nullptr);

  host::HostTensor fin({2, 2}, {0.25f, 2.0f, -2.5f, std::nanf("")});
  // The same nine words as sharedRecords(), written out because the host side takes its own tensor
  // type.
  host::HostTensor records({3, 3}, {0, 1, 0.5f, 1.0f, 2.0f, 65504, 0, 1, 7.0f});
  const Tensor tableTensor = segmentTables(1);
  long tableShape[] = {1, 64};
  // Strides are in bytes: 2 per half and 64 * 2 = 128 per table. The descriptor is given pointers
  // to these arrays and to tableTensor's data, so all of them stay in scope until the last
  // invocation.
  long tableStrides[] = {128, 2};
  ude::Value tables = host::descriptor(ElementType::f16, 2, tableShape, tableStrides, tableTensor.storage->data, 128);
  host::HostTensor fout;
  fout.type = ElementType::invalid;
  ude::Value finValue = fin.value();
  ude::Value recordsValue = records.value();
  // Named strings rather than temporaries, so the characters outlive each call that uses the
  // values made from them.
  const std::string symmetry = "CSYM", round = "EVEN", function = "rcp";
  ude::Value texts[] = {host::str(symmetry), host::str(round), host::str(function)};

  ude::Value foutShape = fout.shapeOnly();
  // The config step runs first and reports through the payload of foutShape. With fout's type left
  // invalid, the element type it writes is fin's f32.
  const host::Result configured =
      host::invokeConfig(*kernel, {&foutShape}, {&finValue, &recordsValue, &tables, &texts[0], &texts[1], &texts[2]});
  ASSERT_TRUE(configured.success) << configured.message;
  EXPECT_EQ(foutShape.payload[ude::descriptor::rank], 2u);
  EXPECT_EQ(foutShape.payload[ude::descriptor::elementType], getElementTypeCode(ElementType::f32));

  host::HostTensor out({2, 2}, {0, 0, 0, 0});
  ude::Value outValue = out.value();
  const host::Result ran =
      host::invokeImpl(*kernel, {&outValue}, {&finValue, &recordsValue, &tables, &texts[0], &texts[1], &texts[2]});
  ASSERT_TRUE(ran.success) << ran.message;

  Tensor direct = filled({2, 2}, ElementType::f32, 0);
  // The direct call gets the very data the host call used, so a difference in bits can only come
  // from the way through the registration.
  ASSERT_TRUE(TarskFltF16(direct, floats({2, 2}, fin.data), floats({3, 3}, records.data), tableTensor, symmetry, round,
                          function)
                  .succeeded);
  std::vector<std::uint32_t> hostBits;
  for (float value : out.data)
    hostBits.push_back(std::bit_cast<std::uint32_t>(value));
  EXPECT_EQ(hostBits, floatBitsOf(direct));
  // The fourth input is a NaN, so the host path must deliver the same widened 0x7C01 as a direct
  // call.
  EXPECT_EQ(hostBits[3], 0x7FC02000u);

  const std::string unknown = "asym";
  ude::Value badText = host::str(unknown);
  // Only the symmetry text changes from the successful call, so the refusal must come from it. The
  // message is searched for rather than compared whole, which lets the host side add text around
  // it.
  const host::Result refused =
      host::invokeImpl(*kernel, {&outValue}, {&finValue, &recordsValue, &tables, &badText, &texts[1], &texts[2]});
  EXPECT_FALSE(refused.success);
  EXPECT_NE(refused.message.find("symmetryMode must be ASYM, YSYM or CSYM."), std::string::npos) << refused.message;
}

} // namespace
} // namespace kxtl::native
