// spu::Sort, spu::TopK and spu::STopK called as their CPU entries: the worked
// examples, the orders of ties, the checks and the bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "spu/kernels.h"
#include "spu_host.h"

namespace {

using spu::ElemType;
using spuhost::Buffer;
using spuhost::checkLine;

// One row, the call's settings and the expected outputs. values and positions run in parallel, one
// entry per output slot; if they are shorter than k, runTopK expects the slots after them to keep
// their fill.
struct SelectCase {
  const char *label;
  std::vector<int> row;
  std::int64_t k;
  bool largest;
  bool sorted;
  std::vector<int> values;
  std::vector<int> positions;
};

// One row of si8 (counting) or si16/si32 (heap) values through spu::TopK.
template <typename V>
void runTopK(const SelectCase &c, ElemType valueType) {
  // The table holds plain ints so that one case can run at several widths; its numbers must fit
  // the narrowest V it is run with, which for si8 means -128 to 127.
  std::vector<V> row(c.row.begin(), c.row.end());
  const long n = static_cast<long>(row.size());
  Buffer<V> input(valueType, {n}, row);
  // The fills 99 and -9 occur in no expected result, so a slot the kernel skipped cannot pass for
  // one it wrote. Keep new cases clear of 99.
  Buffer<V> value(valueType, {c.k}, std::vector<V>(c.k, V(99)));
  Buffer<std::int32_t> index(ElemType::si32, {c.k}, std::vector<std::int32_t>(c.k, -9));
  auto in = input.view();
  auto v = value.view();
  auto i = index.view();
  // A failed assertion leaves this helper only; the caller's loop goes on with its next case. The
  // 0 after c.k is dim, the last dimension of a rank 1 tensor.
  ASSERT_EQ(spu::TopK(v, i, in, c.k, 0, c.largest, c.sorted), 0) << c.label;
  const std::size_t written = c.values.size();
  for (std::size_t j = 0; j < written; ++j) {
    EXPECT_EQ(value.data[j], V(c.values[j])) << c.label << " slot " << j;
    EXPECT_EQ(index.data[j], c.positions[j]) << c.label << " slot " << j;
  }
  for (std::size_t j = written; j < static_cast<std::size_t>(c.k); ++j) {
    EXPECT_EQ(value.data[j], V(99)) << c.label << " untouched slot " << j;
    EXPECT_EQ(index.data[j], -9) << c.label << " untouched slot " << j;
  }
}

// The si8 path orders ties by position. Sorted results go by value and then by ascending position;
// unsorted ones stay in scan order. For {5, -1, 5, 7} with k = 3 and largest, the kept elements
// are 5 at 0, 5 at 2 and 7 at 3: unsorted gives positions 0, 2, 3 and sorted gives 3, 0, 2. When k
// cuts through a run of equal values the earliest are kept, so of the three 4s in the tie cases
// only the one at position 0 is selected.
TEST(TopK, CountingSelectionExamples) {
  const SelectCase cases[] = {
      {"largest sorted", {5, -1, 5, 7}, 3, true, true, {7, 5, 5}, {3, 0, 2}},
      {"largest unsorted", {5, -1, 5, 7}, 3, true, false, {5, 5, 7}, {0, 2, 3}},
      {"smallest unsorted", {5, -1, 5, 7}, 2, false, false, {5, -1}, {0, 1}},
      {"smallest sorted", {5, -1, 5, 7}, 2, false, true, {-1, 5}, {1, 0}},
      {"-128 last when largest", {-128, 127, 0}, 3, true, true, {127, 0, -128}, {1, 2, 0}},
      {"-128 first when smallest", {127, -128}, 2, false, true, {-128, 127}, {1, 0}},
      {"ties cut at k", {4, 4, 2, 9, 4, 1}, 3, false, true, {1, 2, 4}, {5, 2, 0}},
      {"ties cut at k unsorted", {4, 4, 2, 9, 4, 1}, 3, false, false, {4, 2, 1}, {0, 2, 5}},
      {"k = 0", {1, 2}, 0, true, true, {}, {}},
  };
  for (const SelectCase &c : cases)
    runTopK<std::int8_t>(c, ElemType::si8);
}

// Unsorted results come out in heap order, the weakest kept element first. Trace {1, 3, 2, 5, 4}
// with k = 3 and largest: the first three give a heap 1, 3, 2; 5 replaces the root 1 and sinks,
// giving 2, 3, 5; 4 replaces 2, giving 3, 4, 5 from positions 1, 4, 3. An equal value does not
// replace the root, and among equal kept values the later position counts as weaker, so {7, 7, 7}
// with k = 2 gives 1, 0 unsorted and 0, 1 sorted.
TEST(TopK, HeapSelectionExamples) {
  const SelectCase cases[] = {
      {"3 1 3 1 largest unsorted", {3, 1, 3, 1}, 2, true, false, {3, 3}, {2, 0}},
      {"3 1 3 1 largest sorted", {3, 1, 3, 1}, 2, true, true, {3, 3}, {0, 2}},
      {"3 1 3 1 smallest unsorted", {3, 1, 3, 1}, 2, false, false, {1, 1}, {3, 1}},
      {"3 1 3 1 smallest sorted", {3, 1, 3, 1}, 2, false, true, {1, 1}, {1, 3}},
      {"equal values keep the first", {2, 2, 2}, 1, true, true, {2}, {0}},
      {"five largest sorted", {1, 3, 2, 5, 4}, 3, true, true, {5, 4, 3}, {3, 4, 1}},
      {"five largest unsorted", {1, 3, 2, 5, 4}, 3, true, false, {3, 4, 5}, {1, 4, 3}},
      {"sevens sorted", {7, 7, 7}, 2, true, true, {7, 7}, {0, 1}},
      {"sevens unsorted", {7, 7, 7}, 2, true, false, {7, 7}, {1, 0}},
      {"smallest sorted", {4, 4, 2, 9, 4, 1}, 3, false, true, {1, 2, 4}, {5, 2, 0}},
      {"smallest unsorted", {4, 4, 2, 9, 4, 1}, 3, false, false, {4, 1, 2}, {0, 5, 2}},
      {"k = 0", {1, 2}, 0, true, true, {}, {}},
  };
  // Both widths must give the same slots, because the expected order depends on comparisons and
  // positions and not on the element size.
  for (const SelectCase &c : cases) {
    runTopK<std::int16_t>(c, ElemType::si16);
    runTopK<std::int32_t>(c, ElemType::si32);
  }
}

// Comparisons with NaN are false, so a NaN is neither replaced nor able to replace. In {nan, 1, 5,
// 7} it sits at the root from the start and 5 and 7 never get in; in {1, 2, nan, 3} it arrives
// late and is passed over, which leaves 3 at position 3 and 2 at position 1. Zeros of either sign
// are equal, so the first one stays.
TEST(TopK, FloatNaNAndZeros) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    // No expected values are listed: they are the row's own elements at the expected positions,
    // which the loop below looks up.
    std::vector<float> row;
    std::int64_t k;
    bool sorted;
    std::vector<std::int32_t> positions;
  };
  const Case cases[] = {
      {{nan, 1, 5, 7}, 2, false, {0, 1}}, // the NaN root freezes the heap
      {{1, 2, nan, 3}, 2, true, {3, 1}},
      {{-0.0f, 0.0f}, 1, true, {0}},
  };
  for (const Case &c : cases) {
    Buffer<float> input(ElemType::f32, {static_cast<long>(c.row.size())}, c.row);
    Buffer<float> value(ElemType::f32, {c.k}, std::vector<float>(c.k));
    Buffer<std::int32_t> index(ElemType::si32, {c.k}, std::vector<std::int32_t>(c.k));
    auto in = input.view();
    auto v = value.view();
    auto i = index.view();
    ASSERT_EQ(spu::TopK(v, i, in, c.k, 0, true, c.sorted), 0);
    for (std::size_t j = 0; j < c.positions.size(); ++j) {
      EXPECT_EQ(index.data[j], c.positions[j]);
      // Bits are compared because == would fail on a correctly copied NaN and would accept +0
      // where -0 was selected.
      EXPECT_EQ(spuhost::bitsOf(value.data[j]), spuhost::bitsOf(c.row[c.positions[j]]));
    }
  }
}

// Read as signed 16-bit integers, 0xBC00 is -17408 and 0xB800 is -18432, so an order taken from
// the bits would put -0.5 before -1.0 and give positions 1, 0, 2, 3.
TEST(TopK, HalfValuesCompareByValueAndAreCopiedBitForBit) {
  // -1.0, -0.5, 1.0 and the next half above 1.0.
  Buffer<spu::Fp16> input(ElemType::f16, {4},
                          {spu::Fp16::fromBits(0xBC00), spu::Fp16::fromBits(0xB800), spu::Fp16::fromBits(0x3C00),
                           spu::Fp16::fromBits(0x3C01)});
  Buffer<spu::Fp16> value(ElemType::f16, {4}, std::vector<spu::Fp16>(4));
  Buffer<std::int64_t> index(ElemType::si64, {4}, std::vector<std::int64_t>(4));
  auto in = input.view();
  auto v = value.view();
  auto i = index.view();
  // With k equal to the row length, smallest first and sorted, the call is a full ascending sort,
  // and the input is already in that order.
  ASSERT_EQ(spu::TopK(v, i, in, 4, 0, false, true), 0);
  EXPECT_EQ(index.data, (std::vector<std::int64_t>{0, 1, 2, 3}));
  // 0x3C01 differs from 1.0 in its last bit alone, so a copy that rounded on the way would show
  // here.
  EXPECT_EQ(value.data[3].bits, 0x3C01);
}

// Positions restart at each row and are cut to the index type's width. The counting path takes
// this row of 201 with an si8 index, whereas the heap path refuses a row of more than 128 for that
// index type.
TEST(TopK, RowsOfEveryBatchAndPositionsInTheIndexWidth) {
  // Two rows of an si8 input with an si8 index: position 200 is stored as -56.
  std::vector<std::int8_t> rows(2 * 201, 0);
  rows[200] = 5;
  // Flat offset 204 is position 3 of the second row. A position counted from the start of the
  // tensor would be stored as 204 - 256 = -52 instead of 3.
  rows[201 + 3] = 9;
  Buffer<std::int8_t> input(ElemType::si8, {2, 201}, rows);
  Buffer<std::int8_t> value(ElemType::si8, {2, 1}, {0, 0});
  Buffer<std::int8_t> index(ElemType::si8, {2, 1}, {0, 0});
  auto in = input.view();
  auto v = value.view();
  auto i = index.view();
  // k = 1 on dimension 1, the last of a rank 2 input, so each of the two rows fills one slot.
  ASSERT_EQ(spu::TopK(v, i, in, 1, 1, true, true), 0);
  EXPECT_EQ(value.data, (std::vector<std::int8_t>{5, 9}));
  EXPECT_EQ(index.data, (std::vector<std::int8_t>{-56, 3}));
}

// Results are written at the input's batches, k per row: outputs without
// that room are refused before anything is written.
TEST(TopK, OutputsWithoutRoomAreRefused) {
  // Three rows with k = 2 need outputs of 3 x 2. fewRows lacks a row and shortRows lacks a slot
  // per row, while index has exactly the room needed, so value alone causes the refusal.
  Buffer<std::int32_t> input(ElemType::si32, {3, 4}, std::vector<std::int32_t>(12, 1));
  Buffer<std::int32_t> fewRows(ElemType::si32, {2, 2}, std::vector<std::int32_t>(4, 7));
  Buffer<std::int32_t> shortRows(ElemType::si32, {3, 1}, std::vector<std::int32_t>(3, 7));
  Buffer<std::int32_t> index(ElemType::si32, {3, 2}, std::vector<std::int32_t>(6, 7));
  for (Buffer<std::int32_t> *value : {&fewRows, &shortRows}) {
    auto in = input.view();
    auto v = value->view();
    auto i = index.view();
    // -1 is neither the 0 of success nor the 1 of a refusal, so a result that was never set cannot
    // pass the check below.
    int result = -1;
    EXPECT_EQ(spuhost::printed([&] { return spu::TopK(v, i, in, 2, 1, true, true); }, result),
              checkLine("outputHasRoom(value, input, input.getRank() - 1, k) && outputHasRoom(index, input, "
                        "input.getRank() - 1, k)",
                        "topk outputs have no room for k results per row."));
    EXPECT_EQ(result, 1);
    // index could have taken the results, yet it must keep its 7s: both outputs are checked before
    // either is written.
    EXPECT_EQ(index.data, std::vector<std::int32_t>(6, 7));
  }
  // One batch of two blocks of two elements. The list names one block, so k = 2 can be selected,
  // but value has a single slot.
  Buffer<std::int16_t> plane(ElemType::si16, {1, 2, 2}, {1, 2, 3, 4});
  Buffer<std::int16_t> list(ElemType::si16, {1, 1}, {0});
  Buffer<std::int16_t> value(ElemType::si16, {1, 1}, {7});
  auto p = plane.view();
  auto l = list.view();
  auto v = value.view();
  auto i = index.view();
  int result = -1;
  // The printed text is dropped here; the return code and the untouched 7 are what this call is
  // judged by.
  spuhost::printed([&] { return spu::STopK(v, i, p, l, 2, 2, true, true); }, result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(value.data[0], 7);
  // Sort writes as many results as the row has elements, so rows of 3 cannot take the 4 of each
  // input row. The same tensor stands for both outputs, and one check of its 9 elements covers
  // them.
  Buffer<std::int32_t> narrow(ElemType::si32, {3, 3}, std::vector<std::int32_t>(9, 7));
  auto in = input.view();
  auto n = narrow.view();
  spuhost::printed([&] { return spu::Sort(n, n, in, 1, true, true); }, result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(narrow.data, std::vector<std::int32_t>(9, 7));
}

TEST(TopK, BatchDimensionOfZeroWritesNothing) {
  // si8 takes the counting path and si32 the heap path, and each must treat zero batches as a
  // success. The words under the si8 tag are 4 bytes wide, which does not matter as the input has
  // no elements.
  for (ElemType type : {ElemType::si8, ElemType::si32}) {
    Buffer<std::int32_t> input(type, {0, 4}, {});
    // Outputs of no rows, over buffers that would show a write.
    Buffer<std::int32_t> value(type, {1, 2}, {7, 7});
    Buffer<std::int32_t> index(ElemType::si32, {1, 2}, {7, 7});
    // The extent is set to 0 after construction and before view(), so the descriptor says no rows
    // while two elements of real storage lie under it.
    value.shape[0] = 0;
    index.shape[0] = 0;
    auto in = input.view();
    auto v = value.view();
    auto i = index.view();
    EXPECT_EQ(spu::TopK(v, i, in, 2, 1, true, true), 0);
    EXPECT_EQ(index.data, (std::vector<std::int32_t>{7, 7}));
  }
}

// Each call is expected to print the text of one failed condition and nothing more, which pins the
// order where several conditions fail at once: k = 1026 also exceeds the row of 3 and the single
// output slot, yet the heap size is what gets reported.
TEST(TopK, ChecksInOrder) {
  Buffer<std::int32_t> input(ElemType::si32, {2, 3}, std::vector<std::int32_t>(6));
  Buffer<std::int32_t> value(ElemType::si32, {2, 3}, std::vector<std::int32_t>(6, 7));
  // Six elements as in the other tensors but of rank 1, so the rank check is the one it fails.
  Buffer<std::int32_t> flat(ElemType::si32, {6}, std::vector<std::int32_t>(6, 7));
  Buffer<std::int32_t> index(ElemType::si32, {2, 3}, std::vector<std::int32_t>(6, 7));
  // ui8 has the right shape and rank, so this input passes the earlier checks and fails at the
  // choice of a loop by element type.
  Buffer<std::uint8_t> unsignedInput(ElemType::ui8, {2, 3}, std::vector<std::uint8_t>(6, 1));
  // Rows of k = 1 result.
  value.shape[1] = 1;
  // The extents shrink to 2 x 1 while six elements stay allocated. The cases with k = 1 then have
  // outputs of exactly the right shape, and their failure cannot come from the room check.
  index.shape[1] = 1;
  struct Case {
    spu::DynamicTensor value, index, input;
    std::int64_t k, dim;
    int result;
    std::string printed;
  };
  // dim = -1 is not taken as the last dimension; just rank - 1 itself, here 1, is accepted.
  const Case cases[] = {
      {flat.view(), index.view(), input.view(), 1, 1, 1,
       checkLine("(value.getRank() == input.getRank()) && (index.getRank() == input.getRank())",
                 "intput and output should be same rank.")},
      {value.view(), index.view(), input.view(), 1026, 1, 1,
       checkLine("k <= heapSize", "k greater than 1025 is not supported now.")},
      {value.view(), index.view(), input.view(), 1, -1, 1,
       checkLine("dim == static_cast<int64_t>(input.getRank() - 1)", "not last dim is not supported now.")},
      // An element type without a loop is refused, not served by writing nothing.
      {value.view(), index.view(), unsignedInput.view(), 1, 1, 1,
       spuhost::typeNotFound + checkLine("status != notDispatched", "topk element types are not supported.")},
      {value.view(), index.view(), input.view(), -1, 1, 1, checkLine("k >= 0", "k should not be negative.")},
  };
  for (const Case &c : cases) {
    int result = -1;
    // The table is const, so the call is given the tensors of a mutable copy. The copy still
    // refers to the buffers above.
    Case copy = c;
    // The whole text is compared, so a further message from a later check would fail the case as
    // well.
    EXPECT_EQ(spuhost::printed([&] { return spu::TopK(copy.value, copy.index, copy.input, c.k, c.dim, true, true); },
                               result),
              c.printed);
    EXPECT_EQ(result, c.result);
    // The cases share one value buffer, so a write by one of them would also show up in those that
    // follow.
    EXPECT_EQ(value.data, std::vector<std::int32_t>(6, 7));
  }
  // k = 1025 is accepted.
  Buffer<std::int32_t> wide(ElemType::si32, {1025}, std::vector<std::int32_t>(1025, 1));
  // Equal values keep ascending positions when sorted, so the last of the 1025 slots must hold
  // position 1024. That also shows the queue was filled to its end.
  auto w = wide.view();
  Buffer<std::int32_t> wideValue(ElemType::si32, {1025}, std::vector<std::int32_t>(1025));
  Buffer<std::int32_t> wideIndex(ElemType::si32, {1025}, std::vector<std::int32_t>(1025));
  auto wv = wideValue.view();
  auto wi = wideIndex.view();
  EXPECT_EQ(spu::TopK(wv, wi, w, 1025, 0, true, true), 0);
  EXPECT_EQ(wideIndex.data[1024], 1024);
}

// The heap path counts positions in the index type: a row it cannot number
// is refused instead of scanned for ever.
TEST(TopK, RowLongerThanTheIndexTypeIsRefused) {
  // An si8 index numbers positions 0 to 127. A row of 129 has a position 128, so it is refused by
  // its length, even though k = 1 over equal values would select position 0.
  Buffer<std::int16_t> input(ElemType::si16, {129}, std::vector<std::int16_t>(129, 1));
  Buffer<std::int16_t> value(ElemType::si16, {1}, {0});
  Buffer<std::int8_t> index(ElemType::si8, {1}, {0});
  auto in = input.view();
  auto v = value.view();
  auto i = index.view();
  int result = -1;
  EXPECT_EQ(spuhost::printed([&] { return spu::TopK(v, i, in, 1, 0, true, true); }, result),
            checkLine("inputLastDim <= 0 || inputLastDim - 1 <= maxIndexOf<I>()",
                      "topk row is too long for the index type."));
  EXPECT_EQ(result, 1);
  // 128 elements end at position 127, the longest row this index type can number. The outputs of
  // the refused call are used again.
  Buffer<std::int16_t> fits(ElemType::si16, {128}, std::vector<std::int16_t>(128, 1));
  auto f = fits.view();
  EXPECT_EQ(spu::TopK(v, i, f, 1, 0, true, true), 0);
}

// ---- Sort

TEST(Sort, StableInBothOrders) {
  // Equal values keep ascending positions in either direction, so descending is not ascending read
  // backwards. {5, 7, 5, 7} gives 0, 2, 1, 3 ascending; its reverse would be 3, 1, 2, 0, but
  // descending must give 1, 3, 0, 2.
  struct Case {
    std::vector<int> row;
    bool descending;
    std::vector<int> values;
    std::vector<int> positions;
  };
  const Case cases[] = {
      {{5, 7, 5, 7}, true, {7, 7, 5, 5}, {1, 3, 0, 2}},
      {{5, 7, 5, 7}, false, {5, 5, 7, 7}, {0, 2, 1, 3}},
      {{2, 1, 2}, true, {2, 2, 1}, {0, 2, 1}},
      {{-128, 127, 0}, false, {-128, 0, 127}, {0, 2, 1}},
      {{4}, false, {4}, {0}},
  };
  // Both settings of the stable flag are held to the same expectation, so ties must keep their
  // order even when the caller does not ask for it.
  for (const Case &c : cases)
    for (bool stable : {false, true}) {
      const long n = static_cast<long>(c.row.size());
      Buffer<std::int8_t> input(ElemType::si8, {n}, std::vector<std::int8_t>(c.row.begin(), c.row.end()));
      Buffer<std::int8_t> value(ElemType::si8, {n}, std::vector<std::int8_t>(n));
      Buffer<std::int16_t> index(ElemType::si16, {n}, std::vector<std::int16_t>(n));
      auto in = input.view();
      auto v = value.view();
      auto i = index.view();
      ASSERT_EQ(spu::Sort(v, i, in, 0, c.descending, stable), 0);
      // The narrow outputs are widened to int so that whole vectors can be compared with the
      // table.
      EXPECT_EQ(std::vector<int>(value.data.begin(), value.data.end()), c.values);
      EXPECT_EQ(std::vector<int>(index.data.begin(), index.data.end()), c.positions);
    }
}

TEST(Sort, RowsOfABatchAndStrides) {
  // Shape 2 x 3 read through a last stride of two elements; the outputs are
  // contiguous.
  std::vector<float> data = {3, -1, 1, -1, 2, -1, 0, -1, 0, -1, -0.0f, -1};
  Buffer<float> input(ElemType::f32, {2, 3}, data);
  // Strides are in bytes: element (r, c) lies at 24r + 8c. Row 0 reads data[0], [2] and [4], which
  // are 3, 1, 2, and row 1 reads data[6], [8] and [10]. The -1 entries lie in the gaps, and a sort
  // that ignored the strides would bring them to the front.
  input.strides[0] = 24;
  input.strides[1] = 8;
  Buffer<float> value(ElemType::f32, {2, 3}, std::vector<float>(6));
  Buffer<std::int32_t> index(ElemType::si32, {2, 3}, std::vector<std::int32_t>(6));
  auto in = input.view();
  auto v = value.view();
  auto i = index.view();
  ASSERT_EQ(spu::Sort(v, i, in, 1, false, true), 0);
  EXPECT_EQ(value.data[0], 1);
  EXPECT_EQ(value.data[2], 3);
  EXPECT_EQ(index.data, (std::vector<std::int32_t>{1, 2, 0, 0, 1, 2})); // +0, +0, -0 keep their order
}

// Each limit is tried at its last accepted length and one past it. With the usual alignment, an
// si8 value and its position take 4 bytes for an si16 index and 16 for si64, and 2048 x 4 and 512
// x 16 both come to 8192 bytes. An si8 index stops earlier, at the 128 positions it can number.
TEST(Sort, CapacityAndIndexWidthLimits) {
  struct Case {
    ElemType indexType;
    long accepted;
  };
  // si8 values: the pair size sets the limit; with an si8 index the index
  // type itself allows 128 positions only.
  const Case cases[] = {{ElemType::si16, 2048}, {ElemType::si64, 512}, {ElemType::si8, 128}};
  for (const Case &c : cases)
    for (long n : {c.accepted, c.accepted + 1}) {
      Buffer<std::int8_t> input(ElemType::si8, {n}, std::vector<std::int8_t>(n, 1));
      Buffer<std::int8_t> value(ElemType::si8, {n}, std::vector<std::int8_t>(n, 3));
      // Storage of 8 bytes per element is enough for each of the index types tried, whichever tag
      // the buffer carries.
      Buffer<std::int64_t> index(c.indexType, {n}, std::vector<std::int64_t>(n, 3));
      auto in = input.view();
      auto v = value.view();
      auto i = index.view();
      int result = -1;
      const std::string out = spuhost::printed([&] { return spu::Sort(v, i, in, 0, true, false); }, result);
      EXPECT_EQ(result, n == c.accepted ? 0 : 1) << n;
      // The input is all 1 and the output was filled with 3, so slot 0 tells whether the call
      // wrote.
      EXPECT_EQ(value.data[0], n == c.accepted ? 1 : 3) << n;
      if (n != c.accepted) {
        EXPECT_NE(out.find("Expected inputLastDim <="), std::string::npos) << out;
      }
    }
}

TEST(Sort, EmptyRowsAndSharedStorage) {
  // A last dimension of 0 and a batch dimension of 0 write nothing.
  Buffer<std::int32_t> emptyRow(ElemType::si32, {2, 0}, {});
  Buffer<std::int32_t> noBatch(ElemType::si32, {0, 3}, {});
  Buffer<std::int32_t> index(ElemType::si32, {2, 3}, std::vector<std::int32_t>(6, 7));
  // The input also stands as its own value output, which has the right shape in both cases and no
  // element to write.
  for (Buffer<std::int32_t> *in : {&emptyRow, &noBatch}) {
    auto i = in->view();
    // An index of input's shape, over a buffer that would show a write.
    auto x = index.view();
    // Only the descriptor takes the empty shape. The six 7s stay underneath, and the check after
    // the loop covers both calls.
    x.dims = in->shape;
    EXPECT_EQ(spu::Sort(i, x, i, 1, true, true), 0);
  }
  EXPECT_EQ(index.data, std::vector<std::int32_t>(6, 7));
  // Values written over the input: each row is read whole first.
  Buffer<std::int32_t> data(ElemType::si32, {2, 3}, {3, 1, 2, 6, 5, 4});
  auto d = data.view();
  auto x = index.view();
  // d is both value and input, and the positions must still describe the row as it was before
  // sorting: {6, 5, 4} becomes {4, 5, 6} with positions 2, 1, 0.
  ASSERT_EQ(spu::Sort(d, x, d, 1, false, true), 0);
  EXPECT_EQ(data.data, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(index.data, (std::vector<std::int32_t>{1, 2, 0, 2, 1, 0}));
}

// Each call breaks one condition and has the rest in order. v views the same buffer as in, which
// is harmless as these calls are refused.
TEST(Sort, Checks) {
  Buffer<float> input(ElemType::f32, {2, 2}, std::vector<float>(4));
  Buffer<float> deeper(ElemType::f32, {1, 2, 2}, std::vector<float>(4));
  Buffer<std::uint8_t> unsignedInput(ElemType::ui8, {2, 2}, std::vector<std::uint8_t>(4));
  Buffer<std::int32_t> index(ElemType::si32, {2, 2}, std::vector<std::int32_t>(4));
  auto in = input.view();
  auto d = deeper.view();
  auto u = unsignedInput.view();
  auto v = input.view();
  auto i = index.view();
  int result = -1;
  // deeper holds the same four elements in rank 3, so the ranks differ although the element counts
  // agree.
  EXPECT_EQ(spuhost::printed([&] { return spu::Sort(d, i, in, 1, true, true); }, result),
            checkLine("(value.getRank() == input.getRank() )&& (index.getRank() == input.getRank())",
                      "intput and output should be same rank."));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(spuhost::printed([&] { return spu::Sort(v, i, in, -1, true, true); }, result),
            checkLine("dim == static_cast<int64_t>(input.getRank() - 1)", "not last dim is not supported now."));
  EXPECT_EQ(result, 1);
  // Two texts are expected in this order: the one printed when no loop matches the element type,
  // then that of the check on the resulting status.
  EXPECT_EQ(spuhost::printed([&] { return spu::Sort(v, i, u, 1, true, true); }, result),
            spuhost::typeNotFound + checkLine("status != notDispatched", "sort element types are not supported."));
  EXPECT_EQ(result, 1);
}

// ---- STopK

struct BlockCase {
  const char *label;
  // The rows of the input plane. They must all be as long as the first, because runSTopK takes the
  // block size from blocks[0].
  std::vector<std::vector<int>> blocks;
  // The block numbers to select from, in scan order. Blocks not named take no part, and one named
  // twice offers its elements twice.
  std::vector<int> list;
  std::int64_t k;
  bool largest;
  bool sorted;
  std::vector<int> values;
  // Positions count through the whole plane as block number x block size + offset, not through the
  // list. With blocks of 2, the first element of block 2 is position 4 even when the list names
  // that block first.
  std::vector<long> positions;
};

// Flattens the blocks into one rank 2 tensor and runs a single selection over it. No batch
// dimension comes before the blocks, so there is one row of k results.
template <typename V>
void runSTopK(const BlockCase &c, ElemType valueType) {
  const long rows = static_cast<long>(c.blocks.size());
  const long blockSize = static_cast<long>(c.blocks[0].size());
  std::vector<V> plane;
  for (const auto &block : c.blocks)
    for (int x : block)
      plane.push_back(V(x));
  Buffer<V> input(valueType, {rows, blockSize}, plane);
  Buffer<std::int16_t> inputIndex(ElemType::si16, {static_cast<long>(c.list.size())},
                                  std::vector<std::int16_t>(c.list.begin(), c.list.end()));
  // The outputs keep the input's rank, with the block dimension reduced to 1.
  Buffer<V> value(valueType, {1, c.k}, std::vector<V>(c.k, V(99)));
  Buffer<std::int64_t> index(ElemType::si64, {1, c.k}, std::vector<std::int64_t>(c.k, -9));
  auto in = input.view();
  auto ii = inputIndex.view();
  auto v = value.view();
  auto i = index.view();
  ASSERT_EQ(spu::STopK(v, i, in, ii, c.k, 1, c.largest, c.sorted), 0) << c.label;
  for (std::size_t j = 0; j < c.values.size(); ++j) {
    EXPECT_EQ(value.data[j], V(c.values[j])) << c.label << " slot " << j;
    EXPECT_EQ(index.data[j], c.positions[j]) << c.label << " slot " << j;
  }
  for (std::size_t j = c.values.size(); j < static_cast<std::size_t>(c.k); ++j)
    EXPECT_EQ(index.data[j], -9) << c.label << " untouched slot " << j;
}

// Trace the first case: the list starts with block 2, so 7 at 4 and 4 at 5 are staged, with 4 at
// the root. From block 0, the 4 at 0 is no improvement and the 9 at 1 replaces the root, leaving
// 7, 9 from positions 4, 1. With k = 3 and blocks of two, two blocks are staged. Between equal
// values the lower position ranks as the larger, so largest prefers early ties and smallest
// prefers late ones: four 5s with k = 2 give positions 2 and 3.
TEST(STopK, HeapSelectionExamples) {
  const BlockCase cases[] = {
      {"one staged block", {{4, 9}, {9, 1}, {7, 4}}, {2, 0}, 2, true, false, {7, 9}, {4, 1}},
      {"one staged block sorted", {{4, 9}, {9, 1}, {7, 4}}, {2, 0}, 2, true, true, {9, 7}, {1, 4}},
      {"two staged blocks", {{1, 8}, {3, 3}, {9, 0}}, {1, 2, 0}, 3, true, false, {3, 8, 9}, {2, 1, 4}},
      {"two staged blocks sorted", {{1, 8}, {3, 3}, {9, 0}}, {1, 2, 0}, 3, true, true, {9, 8, 3}, {4, 1, 2}},
      {"smallest keeps late ties", {{5, 5}, {5, 5}}, {0, 1}, 2, false, false, {5, 5}, {2, 3}},
      {"smallest keeps late ties sorted", {{5, 5}, {5, 5}}, {0, 1}, 2, false, true, {5, 5}, {3, 2}},
      {"smallest", {{5, 6}, {1, 2}}, {0, 1}, 2, false, false, {2, 1}, {3, 2}},
      {"smallest sorted", {{5, 6}, {1, 2}}, {0, 1}, 2, false, true, {1, 2}, {2, 3}},
      {"worked 1 largest", {{0, 0, 0, 0}, {3, -1, 3, 7}}, {1}, 3, true, false, {3, 3, 7}, {6, 4, 7}},
      {"worked 1 smallest", {{0, 0, 0, 0}, {3, -1, 3, 7}}, {1}, 2, false, false, {3, -1}, {6, 5}},
      {"worked 2 largest", {{5, 1}, {4, 9}, {9, 0}}, {2, 0, 1}, 3, true, false, {5, 9, 9}, {0, 4, 3}},
      {"worked 2 largest sorted", {{5, 1}, {4, 9}, {9, 0}}, {2, 0, 1}, 3, true, true, {9, 9, 5}, {3, 4, 0}},
      {"worked 2 smallest", {{5, 1}, {4, 9}, {9, 0}}, {2, 0, 1}, 3, false, false, {4, 0, 1}, {2, 5, 1}},
      {"worked 2 smallest sorted", {{5, 1}, {4, 9}, {9, 0}}, {2, 0, 1}, 3, false, true, {0, 1, 4}, {5, 1, 2}},
      {"row listed twice", {{5, 1}}, {0, 0}, 2, true, true, {5, 5}, {0, 0}},
  };
  // The tables hold small whole numbers, which si16 and f32 represent exactly, so both types must
  // give the same results.
  for (const BlockCase &c : cases) {
    runSTopK<std::int16_t>(c, ElemType::si16);
    runSTopK<float>(c, ElemType::f32);
  }
}

// Ties differ from the heap path. For smallest over four equal 5s this path keeps positions 0 and
// 1, where the heap keeps 2 and 3, so the element type decides which tie a caller gets. Unsorted
// results follow the list and not the plane: with the list {2, 0}, block 2 is written first, as
// positions 4, 5, and block 0 after it, as 0, 1.
TEST(STopK, CountingSelectionExamples) {
  const BlockCase cases[] = {
      {"largest sorted", {{0, 0, 0, 0}, {3, -1, 3, 7}}, {1}, 3, true, true, {7, 3, 3}, {7, 4, 6}},
      {"largest unsorted", {{0, 0, 0, 0}, {3, -1, 3, 7}}, {1}, 3, true, false, {3, 3, 7}, {4, 6, 7}},
      {"smallest sorted", {{0, 0, 0, 0}, {3, -1, 3, 7}}, {1}, 2, false, true, {-1, 3}, {5, 4}},
      {"smallest unsorted", {{0, 0, 0, 0}, {3, -1, 3, 7}}, {1}, 2, false, false, {3, -1}, {4, 5}},
      {"equal values in scan order", {{5, 5}, {5, 5}}, {0, 1}, 2, false, true, {5, 5}, {0, 1}},
      {"list order is scan order", {{1, 2}, {3, 4}, {5, 6}}, {2, 0}, 4, true, false, {5, 6, 1, 2}, {4, 5, 0, 1}},
  };
  for (const BlockCase &c : cases)
    runSTopK<std::int8_t>(c, ElemType::si8);
}

TEST(STopK, EmptyBatchesWideIndicesAndSignedValues) {
  // No candidates for k = 2: a row list of 0 entries, or blocks of 0
  // elements, is refused on either path, writing nothing; a batch dimension
  // of 0 writes nothing and succeeds.
  for (ElemType type : {ElemType::si8, ElemType::si16}) {
    Buffer<std::int16_t> input(type, {2, 2}, {1, 2, 3, 4});
    Buffer<std::int16_t> noBlocks(type, {2, 0}, {});
    // Rank 3 with a batch extent of 0. Its list needs one rank less, hence the shape {0, 1} of
    // batchlessList.
    Buffer<std::int16_t> batchless(type, {0, 2, 2}, {});
    Buffer<std::int16_t> emptyList(ElemType::si16, {0}, {});
    Buffer<std::int16_t> list(ElemType::si16, {1}, {1});
    Buffer<std::int16_t> batchlessList(ElemType::si16, {0, 1}, {});
    Buffer<std::int16_t> value(type, {1, 2}, {7, 7});
    Buffer<std::int64_t> index(ElemType::si64, {1, 2}, {7, 7});
    // An empty list within an existing batch is an error, because k = 2 results are owed and
    // nothing can supply them. Without a batch no results are owed, so the same k succeeds.
    const std::pair<Buffer<std::int16_t> *, Buffer<std::int16_t> *> cases[] = {
        {&input, &emptyList}, {&batchless, &batchlessList}};
    for (auto [in, rows] : cases) {
      auto i = in->view();
      auto r = rows->view();
      auto v = value.view();
      auto x = index.view();
      // Outputs of as many batches as input: none.
      std::int64_t noBatches[] = {0, 2};
      // Both descriptors point at one local array, which has to outlive the call; it is declared
      // in the loop body for that reason.
      if (in == &batchless)
        v.dims = x.dims = noBatches;
      int result = -1;
      spuhost::printed([&] { return spu::STopK(v, x, i, r, 2, 1, true, true); }, result);
      EXPECT_EQ(result, in == &batchless ? 0 : 1);
    }
    // The list names block 1, which exists but has no elements, so this call too has nothing to
    // select for k = 2.
    auto blockless = noBlocks.view();
    auto oneRow = list.view();
    auto v = value.view();
    auto x = index.view();
    int result = -1;
    spuhost::printed([&] { return spu::STopK(v, x, blockless, oneRow, 2, 1, true, true); }, result);
    EXPECT_EQ(result, 1);
    // The calls for this type share the index buffer, so one comparison at the end covers all
    // three.
    EXPECT_EQ(index.data, (std::vector<std::int64_t>{7, 7}));
  }
  // Candidate index 200 in an si8 index is -56; -128 and 127 in signed order.
  std::vector<std::int8_t> plane(2 * 101, 0);
  // Block 1 starts at 101, which puts 127 at position 200 and -128 at 201. Compared as unsigned
  // bytes, -128 would read as 128 and win the largest selection.
  plane[101 + 99] = 127;
  plane[101 + 100] = -128;
  Buffer<std::int8_t> input(ElemType::si8, {2, 101}, plane);
  Buffer<std::int8_t> list(ElemType::si8, {1}, {1});
  Buffer<std::int8_t> value(ElemType::si8, {1}, {0});
  Buffer<std::int8_t> index(ElemType::si8, {1}, {0});
  auto i = input.view();
  auto r = list.view();
  auto v = value.view();
  auto x = index.view();
  ASSERT_EQ(spu::STopK(v, x, i, r, 1, 1, true, true), 0);
  EXPECT_EQ(value.data[0], 127);
  // The cast repeats the narrowing of the stored position: 200 becomes -56 here, and 201 becomes
  // -55 in the second call.
  EXPECT_EQ(index.data[0], static_cast<std::int8_t>(200));
  ASSERT_EQ(spu::STopK(v, x, i, r, 1, 1, false, true), 0);
  EXPECT_EQ(value.data[0], -128);
  EXPECT_EQ(index.data[0], static_cast<std::int8_t>(201));
}

TEST(STopK, HalfAndFloatOrders) {
  // Half values by value: -1.0 is below -0.5 although its bits read as a
  // signed integer are the greater.
  Buffer<spu::Fp16> half(ElemType::f16, {1, 2}, {spu::Fp16::fromBits(0xBC00), spu::Fp16::fromBits(0xB800)});
  // This one-entry list naming block 0 serves all three parts of the test, as each input is a
  // single block.
  Buffer<std::int32_t> list(ElemType::si32, {1}, {0});
  Buffer<spu::Fp16> hv(ElemType::f16, {1}, std::vector<spu::Fp16>(1));
  Buffer<std::int32_t> hi(ElemType::si32, {1}, {0});
  auto h = half.view();
  auto l = list.view();
  auto v = hv.view();
  auto x = hi.view();
  // k = 1 and smallest, so just one of the two halves can come out. An order by signed bits would
  // select 0xB800 at position 1.
  ASSERT_EQ(spu::STopK(v, x, h, l, 1, 1, false, true), 0);
  EXPECT_EQ(hv.data[0].bits, 0xBC00);
  EXPECT_EQ(hi.data[0], 0);
  // -0 and +0 are equal: smallest first keeps the higher candidate index first.
  Buffer<float> zeros(ElemType::f32, {1, 2}, {0.0f, -0.0f});
  Buffer<float> fv(ElemType::f32, {2}, {9, 9});
  Buffer<std::int32_t> fi(ElemType::si32, {2}, {9, 9});
  auto z = zeros.view();
  auto zv = fv.view();
  auto zi = fi.view();
  ASSERT_EQ(spu::STopK(zv, zi, z, l, 2, 1, false, true), 0);
  EXPECT_EQ(fi.data, (std::vector<std::int32_t>{1, 0}));
  // The position alone does not prove which zero was copied, and == cannot tell them apart; the
  // sign bit shows that slot 0 got the -0 from position 1.
  EXPECT_TRUE(std::signbit(fv.data[0]));
  // A NaN first candidate stays at the root: the first k gathered are kept.
  Buffer<float> withNaN(ElemType::f32, {1, 3}, {std::numeric_limits<float>::quiet_NaN(), 1, 5});
  auto n = withNaN.view();
  Buffer<float> nv(ElemType::f32, {1}, {0});
  Buffer<std::int32_t> ni(ElemType::si32, {1}, {9});
  auto nvv = nv.view();
  auto niv = ni.view();
  // With k = 1 the NaN is the whole heap. Neither 1 nor 5 compares greater than it, so it is
  // returned although larger numbers follow.
  ASSERT_EQ(spu::STopK(nvv, niv, n, l, 1, 1, true, true), 0);
  EXPECT_TRUE(std::isnan(nv.data[0]));
  EXPECT_EQ(ni.data[0], 0);
}

TEST(STopK, ChecksInOrder) {
  Buffer<std::int16_t> input(ElemType::si16, {2, 2}, {1, 2, 3, 4});
  Buffer<std::int16_t> cube(ElemType::si16, {1, 2, 2}, {1, 2, 3, 4});
  Buffer<std::int16_t> line(ElemType::si16, {4}, {1, 2, 3, 4});
  Buffer<std::int16_t> list(ElemType::si16, {2}, {0, 1});
  // Rank 0 paired with the rank 1 line satisfies the first check, 1 == 0 + 1, so that the call
  // gets as far as the check for at least two dimensions.
  Buffer<std::int16_t> scalarList(ElemType::si16, {}, {0});
  // The same entries as list in a 64-bit type. The shapes are valid, and the list's element type
  // is what finds no loop.
  Buffer<std::int64_t> listWide(ElemType::si64, {2}, {0, 1});
  Buffer<std::int16_t> value(ElemType::si16, {1, 2}, {7, 7});
  // Rank 3 against the rank 2 index of the calls below, which is the mismatch the third case
  // needs.
  Buffer<std::int16_t> valueCube(ElemType::si16, {1, 1, 2}, {7, 7});
  Buffer<std::int64_t> index(ElemType::si64, {1, 2}, {7, 7});
  struct Case {
    spu::DynamicTensor value, input, inputIndex;
    std::int64_t k;
    int result;
    std::string printed;
  };
  const Case cases[] = {
      {value.view(), cube.view(), cube.view(), 1, 1,
       checkLine("input.getRank() == inputIndex.getRank() + 1",
                 "Special Topk input rank should be equal to inputIndex rank + 1")},
      {value.view(), line.view(), scalarList.view(), 1, 1,
       checkLine("input.getRank() >= 2", "Special Topk input rank should be greater equal than 2.")},
      {valueCube.view(), input.view(), list.view(), 1, 1,
       checkLine("value.getRank() == index.getRank()", "Special topk rank only support 1.")},
      {value.view(), input.view(), list.view(), 1026, 1,
       checkLine("k <= heapSize", "k greater than 1025 is not supported now.")},
      {value.view(), input.view(), listWide.view(), 2, 1,
       spuhost::typeNotFound + checkLine("status != notDispatched", "topk element types are not supported.")},
  };
  for (const Case &c : cases) {
    Case copy = c;
    // index is the same rank 2 tensor in each case, so the differences between the cases lie in
    // value, input, inputIndex and k.
    auto i = index.view();
    int result = -1;
    EXPECT_EQ(spuhost::printed(
                  [&] { return spu::STopK(copy.value, i, copy.input, copy.inputIndex, c.k, 1, true, true); }, result),
              c.printed);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(index.data, (std::vector<std::int64_t>{7, 7}));
  }
}

// The heap path stages the first blocks whole in its 1025-pair queue: a
// shape whose staged blocks would not fit is refused, as is a listed block
// that input does not have.
TEST(STopK, StagedBlocksBeyondTheQueueAndBadRowNumbersAreRefused) {
  // k = 1025 is itself allowed, but one block of 1000 cannot supply it. Two blocks have to be
  // staged, and their 2000 pairs exceed the queue.
  Buffer<std::int16_t> wide(ElemType::si16, {2, 1000}, std::vector<std::int16_t>(2000, 1));
  Buffer<std::int16_t> list(ElemType::si16, {2}, {0, 1});
  Buffer<std::int16_t> value(ElemType::si16, {1, 1025}, std::vector<std::int16_t>(1025, 7));
  Buffer<std::int64_t> index(ElemType::si64, {1, 1025}, std::vector<std::int64_t>(1025, 7));
  auto in = wide.view();
  auto l = list.view();
  auto v = value.view();
  auto i = index.view();
  int result = -1;
  EXPECT_NE(spuhost::printed([&] { return spu::STopK(v, i, in, l, 1025, 1, true, true); }, result)
                .find("Special topk first blocks exceed the heap size."),
            std::string::npos);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(index.data[0], 7);
  // 1025 blocks of one element fill the queue exactly.
  Buffer<std::int16_t> tall(ElemType::si16, {1025, 1}, std::vector<std::int16_t>(1025, 2));
  std::vector<std::int16_t> all(1025);
  for (int e = 0; e < 1025; ++e)
    all[e] = static_cast<std::int16_t>(e);
  Buffer<std::int16_t> allList(ElemType::si16, {1025}, all);
  auto t = tall.view();
  auto al = allList.view();
  // The boundary that must still pass: k = 1025 with blocks of one element stages 1025 pairs. The
  // values are all equal, so the sorted positions ascend and the last slot holds 1024.
  EXPECT_EQ(spu::STopK(v, i, t, al, 1025, 1, true, true), 0);
  EXPECT_EQ(index.data[1024], 1024);

  // Two blocks exist, so 2 is the first number past the end and -1 the first below the start. Each
  // is tried on the heap path (si16) and the counting path (si8).
  for (std::int16_t bad : {std::int16_t{2}, std::int16_t{-1}})
    for (ElemType type : {ElemType::si16, ElemType::si8}) {
      Buffer<std::int16_t> small(type, {2, 1}, {1, 2});
      // The bad number is the second entry, after a valid 0, so checking just the start of the
      // list would miss it.
      Buffer<std::int16_t> badList(ElemType::si16, {2}, {0, bad});
      Buffer<std::int16_t> typedValue(type, {1, 2}, std::vector<std::int16_t>(2, 7));
      Buffer<std::int64_t> pairIndex(ElemType::si64, {1, 2}, std::vector<std::int64_t>(2, 7));
      auto s = small.view();
      auto b = badList.view();
      auto tv = typedValue.view();
      auto pi = pairIndex.view();
      EXPECT_NE(spuhost::printed([&] { return spu::STopK(tv, pi, s, b, 2, 1, true, true); }, result)
                    .find("Special topk row number is out of range."),
                std::string::npos);
      EXPECT_EQ(result, 1);
    }
}

// A later batch's list naming a block input lacks is refused before the
// first batch writes: both outputs keep the host's bytes, whichever path
// (counting for si8, the heap otherwise) selects.
TEST(STopK, BadListInALaterBatchLeavesEveryOutputUnwritten) {
  struct Case {
    const char *label;
    ElemType type;
    // Two entries per batch, batch 0 first: {0, 1, 0, 7} gives batch 0 the valid list {0, 1} and
    // batch 1 the list {0, 7}, with 7 beyond its two blocks.
    std::vector<std::int32_t> lists;
  };
  const Case cases[] = {
      {"si8, batch 1 past the blocks", ElemType::si8, {0, 1, 0, 7}},
      {"si8, batch 1 negative", ElemType::si8, {0, 1, -1, 0}},
      {"si16, batch 1 past the blocks", ElemType::si16, {0, 1, 0, 7}},
      {"f32, batch 1 past the blocks", ElemType::f32, {0, 1, 0, 7}},
      {"f32, batch 1 negative", ElemType::f32, {0, 1, -1, 0}},
  };
  for (const Case &c : cases) {
    // Two batches of two blocks of two elements; the 4-byte words hold
    // small values whatever the element width.
    Buffer<std::int32_t> input(c.type, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    // The buffers compute strides for 4-byte words whatever their tag. Dividing by 4 and
    // multiplying by the element's real width makes the tensor packed for its type: {16, 8, 4}
    // becomes {8, 4, 2} for si16 and {4, 2, 1} for si8.
    const long width = c.type == ElemType::si8 ? 1 : c.type == ElemType::si16 ? 2 : 4;
    for (int d = 0; d < 3; ++d)
      input.strides[d] = input.strides[d] / 4 * width;
    Buffer<std::int32_t> lists(ElemType::si32, {2, 2}, c.lists);
    Buffer<std::int32_t> value(c.type, {2, 1, 2}, std::vector<std::int32_t>(4, -7));
    // The value output gets the same treatment, so that its strides fit the element type the
    // kernel would write.
    for (int d = 0; d < 3; ++d)
      value.strides[d] = value.strides[d] / 4 * width;
    Buffer<std::int64_t> index(ElemType::si64, {2, 1, 2}, std::vector<std::int64_t>(4, -9));
    auto in = input.view();
    auto l = lists.view();
    auto v = value.view();
    auto i = index.view();
    int result = -1;
    EXPECT_NE(spuhost::printed([&] { return spu::STopK(v, i, in, l, 2, 2, true, true); }, result)
                  .find("Special topk row number is out of range."),
              std::string::npos)
        << c.label;
    EXPECT_EQ(result, 1) << c.label;
    // Whole words of -7 and -9 are compared, so even a single byte written for the valid first
    // batch would show.
    EXPECT_EQ(value.data, std::vector<std::int32_t>(4, -7)) << c.label;
    EXPECT_EQ(index.data, std::vector<std::int64_t>(4, -9)) << c.label;
  }
}

// Outputs larger than what a call writes: a batch more than the input's, a
// slot more than the row (Sort) or than k, an extent above 1 where only
// position 0 is written, a higher rank. Each is refused before anything is
// written, rather than succeeding with elements left as they were.
TEST(SortTopK, OutputsLargerThanTheResultAreRefused) {
  // Most cases enlarge one output and leave the other at the right shape, so each output has to be
  // checked by itself. The STopK cases of rank 3 and 4 are wrong in both.
  struct Case {
    const char *label;
    const char *kernel;
    std::vector<long> value;
    std::vector<long> index;
  };
  const Case cases[] = {
      {"sort batch one larger", "Sort", {3, 4}, {2, 4}},
      {"sort row one longer", "Sort", {2, 5}, {2, 4}},
      {"sort index row one longer", "Sort", {2, 4}, {2, 5}},
      {"topk batch one larger", "TopK", {3, 2}, {2, 2}},
      {"topk one slot more than k", "TopK", {2, 3}, {2, 2}},
      {"topk index one slot more", "TopK", {2, 2}, {2, 3}},
      {"stopk batch one larger", "STopK", {3, 2}, {2, 2}},
      {"stopk one slot more than k", "STopK", {2, 3}, {2, 2}},
      {"stopk between extent of 2", "STopK", {2, 2, 2}, {2, 2, 2}},
      {"stopk block count one larger", "STopK", {2, 4, 2}, {2, 4, 2}},
      {"stopk higher rank", "STopK", {2, 1, 2, 2}, {2, 1, 1, 2}},
      {"stopk higher rank over the block count", "STopK", {2, 3, 1, 2}, {2, 3, 1, 2}},
  };
  // One message per kernel, whichever output is too large and in whichever dimension.
  const std::map<std::string, std::string> reasons = {
      {"Sort", "sort outputs are larger than the input."},
      {"TopK", "topk outputs are larger than k results per row."},
      {"STopK", "Special topk outputs are larger than k results per batch."}};
  // The element count of a shape, used to allocate the oversized outputs in full so that a stray
  // write lands in storage the test compares.
  auto count = [](const std::vector<long> &shape) {
    long n = 1;
    for (long e : shape)
      n *= e;
    return static_cast<std::size_t>(n);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Rows of 4 for Sort and TopK; 3 blocks of 2 for STopK, two listed.
    const bool special = std::string(c.kernel) == "STopK";
    const std::vector<long> shape = special ? std::vector<long>{2, 3, 2} : std::vector<long>{2, 4};
    // Twelve values fill the 2 x 3 x 2 shape of STopK; the 2 x 4 shape of Sort and TopK covers the
    // first eight. None of them is 77, the fill of the outputs.
    Buffer<std::int16_t> input(ElemType::si16, shape, {4, 1, 3, 2, 8, 6, 7, 5, 0, 9, 1, 2});
    Buffer<std::int16_t> list(ElemType::si16, {2, 2}, {0, 2, 1, 0});
    Buffer<std::int16_t> value(ElemType::si16, c.value, std::vector<std::int16_t>(count(c.value), 77));
    Buffer<std::int32_t> index(ElemType::si32, c.index, std::vector<std::int32_t>(count(c.index), 77));
    auto in = input.view();
    auto l = list.view();
    auto v = value.view();
    auto i = index.view();
    int result = -1;
    const std::string printed = spuhost::printed(
        [&] {
          // k = 2 in both selections, and the last dimension is 2 for STopK's rank 3 input and 1
          // for the rank 2 input of the others.
          if (special)
            return spu::STopK(v, i, in, l, 2, 2, true, true);
          if (std::string(c.kernel) == "TopK")
            return spu::TopK(v, i, in, 2, 1, true, true);
          return spu::Sort(v, i, in, 1, false, true);
        },
        result);
    EXPECT_NE(printed.find(reasons.at(c.kernel)), std::string::npos) << printed;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(value.data, std::vector<std::int16_t>(count(c.value), 77));
    EXPECT_EQ(index.data, std::vector<std::int32_t>(count(c.index), 77));
  }
}

// A k greater than the elements a call can select would leave the slots
// past them as the caller's bytes: refused, naming k and that count, on
// both selection paths, before anything is written. TopK selects from a
// row; STopK from the blocks its list names, as many as the list has
// entries.
TEST(TopK, KGreaterThanTheSelectableElementsIsRefused) {
  // The message holds the count worked out from the shapes. For STopK it is list entries x block
  // size: two entries over blocks of 2 make 4, so k = 5 is one too many, even though the input has
  // 6 elements per batch.
  struct Case {
    const char *label;
    bool special;
    std::vector<long> input;
    std::vector<long> list; // STopK's row list, or empty
    std::int64_t k;
    std::string message;
  };
  const Case cases[] = {
      {"topk rows of 3, k 5", false, {2, 3}, {}, 5, "topk k 5 is greater than the 3 elements of a row."},
      {"topk rows of 3, k 4", false, {3}, {}, 4, "topk k 4 is greater than the 3 elements of a row."},
      {"topk rows of 0, k 1", false, {2, 0}, {}, 1, "topk k 1 is greater than the 0 elements of a row."},
      {"stopk one block of 4 listed, k 6", true, {3, 4}, {1}, 6,
       "Special topk k 6 is greater than the 4 elements of its listed blocks."},
      {"stopk two blocks of 2 listed, k 5", true, {2, 3, 2}, {2, 2}, 5,
       "Special topk k 5 is greater than the 4 elements of its listed blocks."},
      {"stopk no block listed, k 1", true, {3, 4}, {0}, 1,
       "Special topk k 1 is greater than the 0 elements of its listed blocks."},
  };
  for (const Case &c : cases)
    for (ElemType type : {ElemType::si8, ElemType::si16}) {
      SCOPED_TRACE(std::string(c.label) + (type == ElemType::si8 ? " (counting)" : " (heap)"));
      auto count = [](const std::vector<long> &shape) {
        long n = 1;
        for (long e : shape)
          n *= e;
        return static_cast<std::size_t>(n);
      };
      // The outputs are shaped to hold exactly k results, so k itself is the one thing wrong. {2,
      // 3, 2} with k = 5 gives {2, 1, 5} for STopK, and {2, 3} with k = 5 gives {2, 5} for TopK.
      std::vector<long> outShape = c.input;
      if (c.special)
        outShape[outShape.size() - 2] = 1;
      outShape.back() = c.k;
      Buffer<std::int16_t> input(type, c.input, std::vector<std::int16_t>(count(c.input), 1));
      // The list takes the input's batch extents, and from c.list just the last number, its entry
      // count: {2, 3, 2} loses its last extent and becomes {2, 3}, then {2, 2}. TopK ignores the
      // tensor, which is still built.
      std::vector<long> listShape = c.input;
      listShape.pop_back();
      if (c.special)
        listShape.back() = c.list.back();
      // The entries are all 0, so a list of two names block 0 twice, and both count towards the
      // selectable elements.
      Buffer<std::int16_t> list(ElemType::si16, listShape, std::vector<std::int16_t>(count(listShape), 0));
      Buffer<std::int16_t> value(type, outShape, std::vector<std::int16_t>(count(outShape), 77));
      Buffer<std::int32_t> index(ElemType::si32, outShape, std::vector<std::int32_t>(count(outShape), 77));
      auto in = input.view();
      auto l = list.view();
      auto v = value.view();
      auto i = index.view();
      int result = -1;
      const std::string printed = spuhost::printed(
          [&] {
            const std::int64_t last = static_cast<std::int64_t>(c.input.size()) - 1;
            return c.special ? spu::STopK(v, i, in, l, c.k, last, true, true)
                             : spu::TopK(v, i, in, c.k, last, true, true);
          },
          result);
      EXPECT_EQ(result, 1);
      EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
      EXPECT_EQ(value.data, std::vector<std::int16_t>(count(outShape), 77));
      EXPECT_EQ(index.data, std::vector<std::int32_t>(count(outShape), 77));
    }
}

// STopKConfig gives the shape STopK writes, one row of k per batch, and
// the call over it writes every element; TopKConfig keeps the input's
// extents with k last.
TEST(STopK, ConfigShapeIsWhatTheKernelWrites) {
  // Three batches of 8 blocks of 16. The values run from 0 to 100, so each fits in the low byte
  // that si8 uses as well as in si16.
  std::vector<std::int16_t> plane(3 * 8 * 16);
  for (std::size_t e = 0; e < plane.size(); ++e)
    plane[e] = static_cast<std::int16_t>((e * 37) % 101);
  for (ElemType type : {ElemType::si8, ElemType::si16}) {
    SCOPED_TRACE(type == ElemType::si8 ? "counting" : "heap");
    Buffer<std::int16_t> input(type, {3, 8, 16}, plane);
    // Each batch has its own pair of blocks: {0, 5}, {7, 1} and {2, 2}. The last names a block
    // twice, which is allowed.
    Buffer<std::int16_t> list(ElemType::si16, {3, 2}, {0, 5, 7, 1, 2, 2});
    Buffer<std::int16_t> value(type, {0, 0, 0}, {});
    Buffer<std::int32_t> index(ElemType::si32, {0, 0, 0}, {});
    auto in = input.view();
    auto l = list.view();
    auto v = value.view();
    auto i = index.view();
    // The outputs go in with extents of 0 and no storage. The config call fills in the extents
    // through the views, and the buffers are read back for them below.
    ASSERT_EQ(spu::STopKConfig(v, i, in, l, 4, 2, true, true), 0);
    // The buffers below hold that shape alone.
    ASSERT_EQ(value.extents(), (std::vector<long>{3, 1, 4}));
    ASSERT_EQ(index.extents(), (std::vector<long>{3, 1, 4}));
    // 3 x 1 x 4 = 12 elements, allocated from the extents just computed, so a config that
    // disagreed with the kernel would make the next call fail.
    Buffer<std::int16_t> values(type, value.extents(), std::vector<std::int16_t>(12, 77));
    Buffer<std::int32_t> indices(ElemType::si32, index.extents(), std::vector<std::int32_t>(12, 77));
    auto vs = values.view();
    auto is = indices.view();
    ASSERT_EQ(spu::STopK(vs, is, in, l, 4, 2, true, true), 0);
    // 77 works as a marker because it is no possible result: it lies in block 4, positions 64 to
    // 79, which none of the lists names.
    for (std::size_t e = 0; e < 12; ++e)
      EXPECT_NE(indices.data[e], 77) << e;
    // The block count before k, as the config gave it before, is refused as
    // every output larger than the result is.
    Buffer<std::int16_t> wide(type, {3, 8, 4}, std::vector<std::int16_t>(96, 77));
    // One row of k per block, 3 x 8 x 4 = 96 elements, where STopK writes one row per batch.
    Buffer<std::int32_t> wideIndex(ElemType::si32, {3, 8, 4}, std::vector<std::int32_t>(96, 77));
    auto w = wide.view();
    auto wi = wideIndex.view();
    int result = -1;
    EXPECT_NE(spuhost::printed([&] { return spu::STopK(w, wi, in, l, 4, 2, true, true); }, result)
                  .find("Special topk outputs are larger than k results per batch."),
              std::string::npos);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(wideIndex.data, std::vector<std::int32_t>(96, 77));
  }
  Buffer<std::int16_t> rows(ElemType::si16, {3, 8, 16}, plane);
  Buffer<std::int16_t> value(ElemType::si16, {0, 0, 0}, {});
  Buffer<std::int32_t> index(ElemType::si32, {0, 0, 0}, {});
  auto r = rows.view();
  auto v = value.view();
  auto i = index.view();
  // TopK selects in each row of the last dimension, so just that extent changes, from 16 to k = 4,
  // and the 8 stays, unlike in STopKConfig.
  ASSERT_EQ(spu::TopKConfig(v, i, r, 4, 2, true, true), 0);
  EXPECT_EQ(value.extents(), (std::vector<long>{3, 8, 4}));
}

} // namespace
