// The gather entries: refusals in check order, the unit's position, border,
// exceed and conversion rules, layouts, the multi-type gather on bytes, and
// both run by name as a host runs them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/library_manager.h"
#include "kxtl/m30/aae.h"
#include "m25_test_support.h"

namespace {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using kxtl::m30::intrinsic::AaeGather;
using kxtl::m30::intrinsic::AaeGatherMultiType;

// The booleans of AaeGather in its argument order. The defaults set swap alone, so a test that
// names no flags has component 0 of a move as the row and component 1 as the column.
struct Flags {
  bool round = false, swap = true, clamp = false, top = false, bottom = false, is1D = false, clamp24 = false;
};

// Shortens the calls below: a test sets the flags it is about by name and leaves the others at
// their defaults.
LogicalResult gather(Tensor &fout, const Tensor &fin, const Tensor &move, long pad, std::vector<long> start,
                     Flags f = {}) {
  return AaeGather(fout, fin, move, pad, start, f.round, f.swap, f.clamp, f.top, f.bottom, f.is1D, f.clamp24);
}

// fin [1, rows, columns, 1] of si8 values row * 10 + column.
Tensor grid(long rows, long columns) {
  // The value tells the position it came from: 31 is row 3, column 1. This holds up to ten
  // columns, and the largest value must stay within si8; the 5 by 5 grid ends at 44.
  std::vector<int> values;
  for (long r = 0; r < rows; ++r)
    for (long c = 0; c < columns; ++c)
      values.push_back(static_cast<int>(r * 10 + c));
  return m25test::si8({1, rows, columns, 1}, values);
}

// The one element a single-position gather stores.
long gatherOne(const Tensor &fin, ElementType foutType, std::vector<std::int32_t> move, long pad,
               std::vector<long> start, Flags flags) {
  Tensor fout = kxtl::allocateContiguousTensor({1, 1, 1, 1}, foutType);
  // The number of components becomes the last extent of move, so a caller picks the one-component
  // form of gather1d or the two-component form by the length of the list.
  const long components = static_cast<long>(move.size());
  const Tensor moves = m25test::si32({1, 1, 1, components}, move);
  const LogicalResult result = gather(fout, fin, moves, pad, start, flags);
  // An EXPECT does not stop the function, so after a refusal the element is still read and the
  // caller's comparison runs too.
  EXPECT_TRUE(result.succeeded) << result.message;
  // The element is read at its own type, so that -56 in si8 and 200 in ui8 stay apart once widened
  // to long. Any type not listed is read as ui16, so a new output type needs a case here.
  switch (foutType) {
  case ElementType::si8:
    return m25test::valuesOf<std::int8_t>(fout)[0];
  case ElementType::ui8:
    return m25test::valuesOf<std::uint8_t>(fout)[0];
  case ElementType::si16:
    return m25test::valuesOf<std::int16_t>(fout)[0];
  default:
    return m25test::valuesOf<std::uint16_t>(fout)[0];
  }
}

// A case often breaks several rules at once and expects the message of the check that comes first,
// so moving a check in the kernel shows up here. Each case also requires that fout keeps its
// bytes.
TEST(AaeGatherEntry, RefusesInCheckOrder) {
  struct Case {
    const char *what;
    // Changes the arguments in place before the call. It gets them by reference and may replace a
    // whole tensor, as the rank cases do.
    std::function<void(Tensor &, Tensor &, Tensor &, std::vector<long> &, Flags &)> spoil;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"start of three, all else wrong too",
       [](Tensor &fout, Tensor &fin, Tensor &move, std::vector<long> &start, Flags &flags) {
         // Five arguments are wrong here and the message is the one about start, so its length is
         // checked ahead of the shapes and types.
         start = {0, 0, 0};
         move.shape[3] = 3;
         fin.shape[3] = 5;
         fout.type = ElementType::f32;
         flags.is1D = true;
       },
       "invalid start info. Should contain 2 elements: startH and startW"},
      {"move of three components and a channel mismatch",
       [](Tensor &, Tensor &fin, Tensor &move, std::vector<long> &, Flags &) {
         // With the channels apart as well, this fixes the order: the last extent of move first,
         // then the channels of fin and fout.
         move.shape[3] = 3;
         fin.shape[3] = 5;
       },
       "invalid move tensor shape. The last dims of move must be 1 or 2"},
      {"channel mismatch and an si16 move in gather1d",
       [](Tensor &, Tensor &fin, Tensor &, std::vector<long> &, Flags &flags) {
         // The move is si16 from the setup below, which gather1d refuses, so setting is1D is
         // enough to add the second fault.
         fin.shape[3] = 5;
         flags.is1D = true;
       },
       "invalid tensor shape. The C dims of fin and fout must be same"},
      {"si16 move in gather1d and an si32 fout",
       [](Tensor &fout, Tensor &, Tensor &, std::vector<long> &, Flags &flags) {
         fout.type = ElementType::si32;
         flags.is1D = true;
       },
       "invalid move dtype. Should be si32 when gather1d"},
      // The 4-byte views at strides of their width, as a record gives them.
      {"si32 fout before an f32 fin",
       [](Tensor &fout, Tensor &fin, Tensor &, std::vector<long> &, Flags &) {
         // Strides count bytes: 4 for a channel, 2 * 4 = 8 for a column, 3 * 8 = 24 for a row and
         // 3 * 24 = 72 for the plane.
         fout.type = ElementType::si32;
         fout.strides[0] = 72;
         fout.strides[1] = 24;
         fout.strides[2] = 8;
         fout.strides[3] = 4;
         fin.type = ElementType::f32;
         // Four columns of 8 bytes make a row of 32, and four rows need 128 bytes, exactly what
         // the storage built below holds. strides[0] can stay, since that axis has extent 1.
         fin.strides[1] = 32;
         fin.strides[2] = 8;
         fin.strides[3] = 4;
       },
       "unknown element type: si32"},
      {"f32 fin before an si8 move",
       [](Tensor &, Tensor &fin, Tensor &move, std::vector<long> &, Flags &) {
         // The fin is widened together with the bad move, so the message shows that the type of
         // fin is looked at before that of move.
         fin.type = ElementType::f32;
         fin.strides[1] = 32;
         fin.strides[2] = 8;
         fin.strides[3] = 4;
         move.type = ElementType::si8;
       },
       "unknown element type: f32"},
      {"si8 move", [](Tensor &, Tensor &, Tensor &move, std::vector<long> &, Flags &) { move.type = ElementType::si8; },
       "unknown element type: si8"},
      {"rank 2",
       [](Tensor &fout, Tensor &fin, Tensor &move, std::vector<long> &, Flags &) {
         // Fixing the two leading indices leaves tensors of rank 2. All three are cut alike, so
         // the check for equal ranks has nothing to object to.
         fout = fout.getSubTensor(std::vector<long>{0, 0});
         fin = fin.getSubTensor(std::vector<long>{0, 0});
         move = move.getSubTensor(std::vector<long>{0, 0});
       },
       "invalid rank. Fin, fout and move should have at least 3 dims"},
      {"fin of rank 3 beside rank 4",
       [](Tensor &, Tensor &fin, Tensor &, std::vector<long> &, Flags &) { fin = fin.getSubTensor(0); },
       "invalid rank. Fin, fout and move should have same rank"},
      {"fin of an unknown channel count",
       [](Tensor &, Tensor &fin, Tensor &, std::vector<long> &, Flags &) { fin.shape[3] = -1; },
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -1 at axis 3 is below 0"},
      {"leading extents apart",
       [](Tensor &, Tensor &fin, Tensor &, std::vector<long> &, Flags &) {
         // Only fin gets a second plane; fout and move keep a leading extent of 1.
         fin = m25test::filled<std::int8_t>({2, 4, 4, 2}, ElementType::si8, 1);
       },
       "invalid tensor shape. The leading dims of fin, move and fout must be same"},
      {"move of fewer columns than fout",
       [](Tensor &, Tensor &, Tensor &move, std::vector<long> &, Flags &) { move.shape[2] = 2; },
       "invalid move tensor shape. Move should have a vector for every fout position"},
      {"one component without gather1d",
       [](Tensor &, Tensor &, Tensor &move, std::vector<long> &, Flags &) { move.shape[3] = 1; },
       "invalid move tensor shape. The last dim of move must be 2 when not gather1d"},
      {"empty fin clamped",
       [](Tensor &, Tensor &fin, Tensor &, std::vector<long> &, Flags &flags) {
         // Clamping moves a position to the nearest row of fin, and with no rows there is none to
         // move to.
         fin.shape[1] = 0;
         flags.clamp = true;
       },
       "invalid tensor shape. Fin should not be empty when clampCorners is set"},
      {"fin without storage",
       [](Tensor &, Tensor &fin, Tensor &, std::vector<long> &, Flags &) { fin.storage.reset(); },
       "fin has no storage for its shape"},
      // Refused as a record refuses a view past its bytes.
      {"move reaching past its storage",
       [](Tensor &, Tensor &, Tensor &move, std::vector<long> &, Flags &) { move.strides[1] *= 4; },
       "(Impl invoke) The input params: The 1-th parameter fails to convert. The tensor's 72 bytes do not hold the "
       "elements its shape and strides address"},
      {"fout of more elements than 64 bits count",
       [](Tensor &fout, Tensor &fin, Tensor &move, std::vector<long> &, Flags &) {
         // Three extents of 2^22 make 2^66 positions, more than 64 bits count. With strides of 0
         // they stay on bytes the storage has, so the view does not fail for reaching past its
         // end.
         for (Tensor *t : {&fout, &move})
           for (int d = 0; d < 3; ++d) {
             t->shape[d] = 1L << 22;
             t->strides[d] = 0;
           }
         fin.shape[0] = 1L << 22;
         fin.strides[0] = 0;
       },
       // Over strides 0 it reaches its one element from every position.
       "(Impl invoke) The output params: The 0-th output must not reach one element from two positions"},
  };
  for (const Case &c : cases) {
    // si8 over 4-byte steps: an fout spoiled to a wider type repeats no
    // element, which a record would refuse before the kernel's checks.
    Tensor fout = m25test::filled<std::int32_t>({1, 3, 3, 2}, ElementType::si32, 0x5A5A5A5A);
    fout.type = ElementType::si8;
    // A packed copy of the bytes before the call. It has storage of its own, so a write through
    // target would show as a difference from it.
    const Tensor sentinel = kxtl::makeContiguousCopy(fout);
    // fin and move over bytes enough for the wider types and channels
    // spoiled in, so that each case meets the kernel's own check.
    Tensor fin = m25test::filled<std::int8_t>({1, 4, 4, 8}, ElementType::si8, 1);
    // Two channels of one byte give a column step of 2, a row step of 8 and a plane step of 32, so
    // the si8 view uses 32 of the 128 bytes and an f32 view with the same extents still fits.
    fin.shape[3] = 2;
    fin.strides[2] = 2;
    fin.strides[1] = 8;
    fin.strides[0] = 32;
    // The storage is 3 * 3 * 4 * 2 = 72 bytes, while the view set up next reaches 36 of them. The
    // case that multiplies the row step by 4 makes it 48, so row 2 would begin at byte 96, past
    // the end.
    Tensor move = m25test::filled<std::int16_t>({1, 3, 3, 4}, ElementType::si16, 0);
    move.shape[3] = 2;
    move.strides[2] = 4;
    move.strides[1] = 12;
    move.strides[0] = 36;
    std::vector<long> start{0, 0};
    Flags flags;
    // The case changes the shape, type and strides of this second view. fout keeps its own over
    // the same storage and is what gets compared afterwards.
    Tensor target = fout;
    c.spoil(target, fin, move, start, flags);
    const LogicalResult result = gather(target, fin, move, 0, start, flags);
    EXPECT_FALSE(result.succeeded) << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
    EXPECT_TRUE(Tensor::equal(fout, sentinel)) << c.what;
  }
}

// One position for each rule, on a grid whose values name the row and column read. The pad of a
// case is a value that cannot be taken for the element expected there.
TEST(AaeGatherEntry, PositionsBordersAndExceeds) {
  struct Case {
    const char *what;
    std::vector<std::int32_t> move;
    std::vector<long> start;
    long pad;
    Flags flags;
    long expected;
  };
  Flags swapped, unswapped, clamp24, clamped, top, topClamped, bottom, both, oneD;
  // Without swap the components change places: the move {3, 1} reads row 1, column 3, which is 13,
  // where the default reads 31.
  unswapped.swap = false;
  // The move is limited to the signed 24-bit range before start is added. 10000000 becomes
  // 8388607, and with start -8388605 the column is 2. Unlimited, it would be 1611395, outside the
  // grid, and give the pad. On the other side, -8388608 + 8388610 is again 2.
  clamp24.clamp24 = true;
  clamped.clamp = true;
  top.top = true;
  // An exceed is decided on the row before clamping: row -1 gives -128 even though clamping alone
  // would have moved it to row 0.
  topClamped.top = topClamped.clamp = true;
  // The last row, 4, already counts as past the bottom, while row 3 is still read normally and
  // gives 32.
  bottom.bottom = true;
  both.top = both.bottom = true;
  // In gather1d the row is startH itself and the move shifts the column: start {1, 1} with move 2
  // reads row 1, column 3, which is 13. A second component is ignored.
  oneD.is1D = true;
  Flags oneDClamp24 = oneD;
  oneDClamp24.clamp24 = true;
  const std::vector<Case> cases = {
      {"component 0 is the row with swap", {3, 1}, {0, 0}, 0, swapped, 31},
      {"component 0 is the column without swap", {3, 1}, {0, 0}, 0, unswapped, 13},
      {"24-bit clamp of a large move", {0, 10000000}, {0, -8388605}, 77, clamp24, 2},
      {"no clamp: the same move leaves fin", {0, 10000000}, {0, -8388605}, 77, swapped, 77},
      {"24-bit clamp of a large negative move", {0, -10000000}, {0, 8388610}, 77, clamp24, 2},
      {"left of column 0 reads the pad", {1, -1}, {0, 0}, -3, swapped, -3},
      {"clamped into row 0 and the last column", {-3, 9}, {0, 0}, 0, clamped, 4},
      {"exceed top although clamped", {-1, 0}, {0, 0}, 0, topClamped, -128},
      {"exceed top without clamp", {-1, 2}, {0, 0}, 0, top, -128},
      {"last row exceeds the bottom", {4, 2}, {0, 0}, 0, bottom, -128},
      {"second-last row does not", {3, 2}, {0, 0}, 0, bottom, 32},
      {"both checks, top first", {-1, 0}, {0, 0}, 0, both, -128},
      {"gather1d: row is startH, component 0 the column move", {2}, {1, 1}, 0, oneD, 13},
      {"gather1d reads component 0 only", {2, 3}, {1, 1}, 0, oneD, 13},
      {"gather1d clamps too", {10000000, 3}, {1, -8388604}, 0, oneDClamp24, 13},
  };
  const Tensor fin = grid(5, 5);
  for (const Case &c : cases)
    EXPECT_EQ(gatherOne(fin, ElementType::si8, c.move, c.pad, c.start, c.flags), c.expected) << c.what;
}

TEST(AaeGatherEntry, ConversionsAndPads) {
  struct Case {
    ElementType finType, foutType;
    long finValue, expected;
  };
  // An element is cut to its low bits and the result read at the type of fout. From fin of one
  // byte, that byte is first taken as signed: ui8 200 is -56, so si16 stores -56 and ui16 stores
  // 65536 - 56 = 65480. From 16 bits to 8 the low byte stays: 300 - 256 = 44, and 40000 is 0x9C40,
  // which leaves 0x40 = 64.
  const std::vector<Case> cases = {
      {ElementType::ui8, ElementType::si8, 200, -56},        {ElementType::ui8, ElementType::ui8, 200, 200},
      {ElementType::ui8, ElementType::si16, 200, -56},       {ElementType::ui8, ElementType::ui16, 200, 65480},
      {ElementType::ui8, ElementType::ui16, 100, 100},       {ElementType::si8, ElementType::ui8, -1, 255},
      {ElementType::si8, ElementType::ui16, -1, 65535},      {ElementType::si16, ElementType::si8, 300, 44},
      {ElementType::si16, ElementType::ui8, 300, 44},        {ElementType::si16, ElementType::si8, -300, -44},
      {ElementType::si16, ElementType::ui8, -300, 212},      {ElementType::si16, ElementType::si8, 0x1234, 52},
      {ElementType::ui16, ElementType::si16, 40000, -25536}, {ElementType::ui16, ElementType::si8, 40000, 64},
      {ElementType::ui16, ElementType::ui16, 40000, 40000},  {ElementType::ui16, ElementType::si8, 65408, -128},
  };
  for (const Case &c : cases) {
    Tensor fin = kxtl::allocateContiguousTensor({1, 1, 1, 1}, c.finType);
    // Copies the low bytes of the long, which on a little-endian host are the value at the width
    // of fin.
    std::memcpy(fin.getMutableData<char>().data(), &c.finValue, kxtl::getElementByteWidth(c.finType));
    // Rounding has nothing to act on in these conversions, so one expected value serves both
    // settings.
    for (bool round : {false, true}) {
      Flags flags;
      flags.round = round;
      EXPECT_EQ(gatherOne(fin, c.foutType, {0, 0}, 0, {0, 0}, flags), c.expected)
          << kxtl::getElementTypeName(c.finType) << " " << c.finValue << " to " << kxtl::getElementTypeName(c.foutType);
    }
  }
  // The pad value cut to fin's width, then converted like an element.
  struct Pad {
    ElementType finType, foutType;
    long pad, expected;
  };
  // For example, 511 cut to one byte is 0xFF; as a signed byte it is -1, which ui16 stores as
  // 65535. Likewise -129 leaves 0x7F in si8, which is 127, and 256 leaves 0.
  const std::vector<Pad> pads = {
      {ElementType::ui8, ElementType::ui8, 300, 44},     {ElementType::si8, ElementType::si8, 300, 44},
      {ElementType::si16, ElementType::si16, 300, 300},  {ElementType::si8, ElementType::si8, -129, 127},
      {ElementType::ui8, ElementType::ui16, 511, 65535}, {ElementType::ui8, ElementType::si8, 511, -1},
      {ElementType::si16, ElementType::ui8, -1, 255},    {ElementType::ui8, ElementType::ui8, 256, 0},
  };
  for (const Pad &p : pads) {
    // The content of fin is left unset because it must not matter: the move {0, -1} points to
    // column -1, so the result is made from the pad alone.
    const Tensor fin = kxtl::allocateContiguousTensor({1, 1, 1, 1}, p.finType);
    EXPECT_EQ(gatherOne(fin, p.foutType, {0, -1}, p.pad, {0, 0}, {}), p.expected)
        << kxtl::getElementTypeName(p.finType) << " pad " << p.pad;
  }
}

TEST(AaeGatherEntry, LayoutsAndLeadingCoordinates) {
  // Two planes of fin, each plane's own rows: the kernel runs per plane in
  // order, and fout's channel-sliced view receives exactly its elements.
  const Tensor fin = m25test::si8({2, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18});
  // Plane 0 reads (row 1, column 0) and (row 0, column 1), the pixels {5, 6} and {3, 4}. Plane 1
  // reads (0, 0) and (1, 1) of its own rows, {11, 12} and {17, 18}.
  const Tensor move = m25test::tensorOf<std::int16_t>({2, 1, 2, 2}, ElementType::si16, {1, 0, 0, 1, 0, 0, 1, 1});
  Tensor wide = m25test::filled<std::int8_t>({2, 1, 2, 4}, ElementType::si8, 99);
  Tensor sliced = wide;
  // Two channels at a step of 2 bytes are channels 0 and 2 of wide. Channels 1 and 3 must still
  // hold 99 afterwards, which shows that nothing was written between the elements.
  sliced.shape[3] = 2;
  sliced.strides[3] = 2;
  ASSERT_TRUE(gather(sliced, fin, move, 0, {0, 0}).succeeded);
  EXPECT_EQ(m25test::valuesOf<std::int8_t>(wide),
            (std::vector<std::int8_t>{5, 99, 6, 99, 3, 99, 4, 99, 11, 99, 12, 99, 17, 99, 18, 99}));

  // A fin whose channels are strided reads as its packed copy.
  Tensor finWide = m25test::filled<std::int8_t>({2, 2, 2, 4}, ElementType::si8, 0);
  Tensor finStrided = finWide;
  finStrided.shape[3] = 2;
  finStrided.strides[3] = 2;
  // Writes the elements of fin through the strided view and leaves zeros in the gaps, so a kernel
  // that ignored the stride would return zeros among the values.
  finStrided.fill(fin, {}, {});
  Tensor packed = m25test::filled<std::int8_t>({2, 1, 2, 2}, ElementType::si8, 0);
  ASSERT_TRUE(gather(packed, finStrided, move, 0, {0, 0}).succeeded);
  EXPECT_EQ(m25test::valuesOf<std::int8_t>(packed), (std::vector<std::int8_t>{5, 6, 3, 4, 11, 12, 17, 18}));

  // Rank 3 is one plane; a leading extent of 0 is no work and succeeds.
  Tensor single = m25test::filled<std::int8_t>({1, 2, 2}, ElementType::si8, 0);
  // Dropping the leading axis leaves plane 1 alone, so the result is the second half of the one
  // above.
  ASSERT_TRUE(gather(single, fin.getSubTensor(1), move.getSubTensor(1), 0, {0, 0}).succeeded);
  EXPECT_EQ(m25test::valuesOf<std::int8_t>(single), (std::vector<std::int8_t>{11, 12, 17, 18}));
  Tensor none = m25test::filled<std::int8_t>({0, 1, 2, 2}, ElementType::si8, 0);
  Tensor finNone = m25test::filled<std::int8_t>({0, 2, 2, 2}, ElementType::si8, 0);
  Tensor moveNone = m25test::filled<std::int16_t>({0, 1, 2, 2}, ElementType::si16, 0);
  EXPECT_TRUE(gather(none, finNone, moveNone, 0, {0, 0}).succeeded);
}

TEST(AaeGatherEntry, MovesThatWrapDoNotReachOutsideFin) {
  // 64-bit positions wrap; the window's rows then test as outside fin.
  const Tensor fin = grid(3, 3);
  Tensor fout = m25test::filled<std::int8_t>({1, 1, 2, 1}, ElementType::si8, 0);
  // The first row, INT64_MAX - 5 + 2147483647, wraps to a large negative number and counts as
  // above the top. The second adds -2147483648, does not wrap and stays far below the last row.
  const Tensor move = m25test::si32({1, 1, 2, 2}, {2147483647, 2147483647, -2147483647 - 1, 0});
  // Exceeds come before both clamping and the pad, so the result is -128 either way and the pad of
  // 9 must not appear.
  for (bool clamp : {false, true}) {
    Flags flags;
    flags.clamp = clamp;
    flags.top = flags.bottom = true;
    ASSERT_TRUE(gather(fout, fin, move, 9, {INT64_MAX - 5, INT64_MIN + 5}, flags).succeeded);
    EXPECT_EQ(m25test::valuesOf<std::int8_t>(fout), (std::vector<std::int8_t>{-128, -128}));
  }
}

TEST(AaeGatherMultiType, BytesOfAnyWidth) {
  const std::vector<long> start{0, 0};
  // ui16: the bytes of the element; an exceed sets every byte to 0x80.
  const Tensor fin16 = m25test::tensorOf<std::uint16_t>({1, 2, 2, 1}, ElementType::ui16, {40000, 2, 3, 4});
  Tensor fout16 = m25test::filled<std::uint16_t>({1, 1, 2, 1}, ElementType::ui16, 0);
  const Tensor move = m25test::tensorOf<std::int16_t>({1, 1, 2, 2}, ElementType::si16, {0, 0, -1, 0});
  // The flags are those of AaeGather without the rounding one, so swap comes first and top is the
  // third. The second move has row -1, and two bytes of 0x80 read as ui16 are 0x8080 = 32896.
  ASSERT_TRUE(AaeGatherMultiType(fout16, fin16, move, 0, start, true, false, true, false, false, false).succeeded);
  EXPECT_EQ(m25test::valuesOf<std::uint16_t>(fout16), (std::vector<std::uint16_t>{40000, 32896}));

  // si32 pixels of two channels beside ui16 pixels of four: eight bytes each.
  std::vector<std::int32_t> words(32);
  // The multiples of 0x01020304 give each word its own bytes, so pixels in the wrong order or with
  // swapped bytes would fail the comparison.
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::int32_t>(0x01020304 * (i + 1));
  const Tensor fin32 = m25test::si32({1, 4, 4, 2}, words);
  Tensor fout16x4 = m25test::filled<std::uint16_t>({1, 4, 4, 4}, ElementType::ui16, 0);
  // Each position moves to itself, row h and column w, so the output must be a byte copy of the
  // input.
  std::vector<std::int16_t> identity;
  for (std::int16_t h = 0; h < 4; ++h)
    for (std::int16_t w = 0; w < 4; ++w)
      identity.insert(identity.end(), {h, w});
  const Tensor still = m25test::tensorOf<std::int16_t>({1, 4, 4, 2}, ElementType::si16, identity);
  ASSERT_TRUE(AaeGatherMultiType(fout16x4, fin32, still, 0, start, true, true, false, false, false, false).succeeded);
  // 16 pixels of 8 bytes are the 128 bytes compared. The element types differ, so raw bytes are
  // compared and not values.
  EXPECT_EQ(std::memcmp(fout16x4.getData<char>().data(), fin32.getData<char>().data(), 128), 0);

  // f32 outside fin without clamping: the zero pad, 0.0 in every channel;
  // a strided fout receives the result through the copy back.
  const Tensor finF = m25test::tensorOf<float>({1, 1, 1, 2}, ElementType::f32, {1.5f, -2.0f});
  Tensor wide = m25test::filled<float>({1, 1, 2, 4}, ElementType::f32, 7.0f);
  Tensor foutF = wide;
  foutF.shape[3] = 2;
  // 8 bytes is every second f32, so the view takes channels 0 and 2 of wide and the 7.0 in
  // channels 1 and 3 must survive.
  foutF.strides[3] = 8;
  // The second move asks for row 1 of a fin that has a single row, so that pixel is the pad.
  const Tensor moveF = m25test::tensorOf<std::int16_t>({1, 1, 2, 2}, ElementType::si16, {0, 0, 1, 0});
  ASSERT_TRUE(AaeGatherMultiType(foutF, finF, moveF, 0, start, true, false, false, false, false, false).succeeded);
  EXPECT_EQ(m25test::valuesOf<float>(wide), (std::vector<float>{1.5f, 7.0f, -2.0f, 7.0f, 0.0f, 7.0f, 0.0f, 7.0f}));
}

TEST(AaeGatherMultiType, Refusals) {
  Tensor fout = m25test::filled<std::uint16_t>({1, 1, 1, 1}, ElementType::ui16, 5);
  const Tensor fin = m25test::filled<std::uint16_t>({1, 1, 1, 1}, ElementType::ui16, 1);
  const Tensor move = m25test::filled<std::int16_t>({1, 1, 1, 2}, ElementType::si16, 0);
  struct Case {
    long pad;
    std::vector<long> start;
    ElementType finType;
    std::string message;
  };
  const std::string padMessage = "only support pad value 0 for varied type(>= 16bit)";
  // The first case has a start of one element as well, so its message shows that the pad is
  // checked before the start. The other two are refused with an empty message, and the test pins
  // that as well.
  for (const Case &c : std::vector<Case>{{5, {0}, ElementType::ui16, padMessage},
                                         {0, {0, 0, 0}, ElementType::ui16, ""},
                                         {0, {0, 0}, ElementType::invalid, ""}}) {
    Tensor typedFin = fin;
    typedFin.type = c.finType;
    const LogicalResult result =
        AaeGatherMultiType(fout, typedFin, move, c.pad, c.start, true, false, false, false, false, false);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    // fout is shared by the cases, so the 5 must outlast each refusal.
    EXPECT_EQ(m25test::valuesOf<std::uint16_t>(fout), (std::vector<std::uint16_t>{5}));
  }
}

TEST(AaeGatherRegistered, BothByName) {
  using host::HostArray;
  // The start column of 1 shifts each read by one: column moves of 0 and 1 reach columns 1 and 2.
  const std::vector<long> start{0, 1};
  auto inputs = [&](HostArray &fin, HostArray &move, long pad, int flagCount) {
    std::vector<ude::Value> values{fin.value(), move.value(), host::int64(pad),
                                   host::array(ude::TypeTag::Int64Array, start)};
    // Sets the flag at index 1 and clears the rest. The two entries differ in what that is: with
    // seven flags rounding comes first and index 1 is the swap, with six flags the swap is index 0
    // and index 1 is the clamp.
    for (int i = 0; i < flagCount; ++i)
      values.push_back(host::boolean(i == 1));
    return values;
  };
  HostArray fin = HostArray::of<std::uint8_t>(ElementType::ui8, {1, 1, 3, 1}, {10, 200, 30});
  HostArray move = HostArray::of<std::int16_t>(ElementType::si16, {1, 1, 2, 2}, {0, 0, 0, 1});
  HostArray fout = HostArray::of<std::int8_t>(ElementType::si8, {1, 1, 2, 1}, {0, 0});
  // Flags: roundResult, swapMoveYX set, the rest clear.
  const host::Result result = host::runImplOnly("m30::Gather2d", fout, inputs(fin, move, 0, 7));
  ASSERT_TRUE(result.success) << result.message;
  // Columns 1 and 2 hold 200 and 30; 200 stored as si8 is -56.
  EXPECT_EQ(fout.elements<std::int8_t>(), (std::vector<std::int8_t>{-56, 30}));

  HostArray fin16 = HostArray::of<std::uint16_t>(ElementType::f16, {1, 1, 3, 1}, {0x3C00, 0x4000, 0xC000});
  HostArray fout16 = HostArray::of<std::uint16_t>(ElementType::f16, {1, 1, 2, 1}, {0, 0});
  // Flags: swapMoveYX clear, clampCorners set.
  HostArray moveColumns = HostArray::of<std::int16_t>(ElementType::si16, {1, 1, 2, 2}, {0, 0, 1, 0});
  // With the swap clear, component 0 is the column, so the moves {0, 0} and {1, 0} read columns 1
  // and 2, the second and third bit patterns, unchanged.
  const host::Result multi = host::runImplOnly("m30::Gather2dMultiType", fout16, inputs(fin16, moveColumns, 0, 6));
  ASSERT_TRUE(multi.success) << multi.message;
  EXPECT_EQ(fout16.elements<std::uint16_t>(), (std::vector<std::uint16_t>{0x4000, 0xC000}));
  const host::Result refused = host::runImplOnly("m30::Gather2dMultiType", fout16, inputs(fin16, moveColumns, 1, 6));
  EXPECT_FALSE(refused.success);
  // Looks for the kernel's text inside the message, so the host may add words around it.
  EXPECT_NE(refused.message.find("only support pad value 0 for varied type(>= 16bit)"), std::string::npos);
}

} // namespace
