// Base calls written by hand: records whose arguments must agree in ways a
// search over their tags does not find (detection post-processing,
// quantised convolutions, normalisations with per-channel operands).
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "arg_specs.h"
#include "candidates.h"

namespace sweep {

namespace {

using namespace args;

// A branch of six cells of five channels, the last the score: one cell
// scores above the threshold.
std::vector<double> detectionBranch() {
  // Parentheses make 30 elements of 0; braces would make the two elements 30 and 0. Element cell *
  // 5 + channel belongs to one cell, so the 30 values fill the {1, 2, 3, 5} shape that
  // dppQuantized() gives them, a grid of 2 rows by 3 columns.
  std::vector<double> values(30, 0);
  // The score is channel 4, so the loop writes elements 4, 9, 14, 19, 24 and 29 with the lowest
  // si8 value; channels 0 to 3 stay 0.
  for (std::size_t cell = 0; cell < 6; ++cell)
    values[cell * 5 + 4] = -128;
  // Element 29 is the score of the last cell, row 1 and column 2 of the 2 x 3 grid. It has to
  // follow the loop, which would otherwise put -128 back.
  values[5 * 5 + 4] = 10;
  return values;
}

// A 4 x 4 feature level whose element at (y, x) is 10 y + x.
std::vector<double> featureLevel() {
  // Rows run outermost, so the value for (y, x) lands at element 4 y + x: element 9 is (2, 1) and
  // holds 21. No two elements are equal, and the largest, 33, fits the si8 tensors built from this
  // list. The 16 values match the {4, 4, 1} shape used with them.
  std::vector<double> values;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      values.push_back(10 * y + x);
  return values;
}

// The 32 bytes of a packed filter output of one item: its count 1 as four
// bytes, filler bytes elsewhere.
std::vector<double> oneItemFilterBytes() {
  // 85 is a nonzero filler, so a field that is meant to be 0 has to be written by the caller.
  // Bytes 4 to 31 leave here as 85; filterItem() and filterBranch() then overwrite part of the
  // second 16-byte row.
  std::vector<double> bytes(32, 85);
  // The count is little-endian: 1, 0, 0, 0 reads as 1. With the filler left in the three upper
  // bytes it would read as 0x55555501.
  bytes[0] = 1;
  for (std::size_t i = 1; i < 4; ++i)
    bytes[i] = 0;
  return bytes;
}

// A packed filter output of one item in 16-byte rows of five channels: the
// count, then at byte 16 the max index 100, the max value -7, the cell
// (0, 1) and the channel values.
std::vector<double> filterItem() {
  // Starts from the shared count row, so only the row at byte 16 is written here.
  std::vector<double> bytes = oneItemFilterBytes();
  // The first eight values are four 16-bit fields, low byte first: 100, 0 is 100; -7, -1 is the
  // bytes F9 FF, which is -7; 0, 0 and 1, 0 are the cell (0, 1). The last five are one byte per
  // channel.
  const std::vector<double> item = {100, 0, -7, -1, 0, 0, 1, 0, -20, -17, -14, -11, -8};
  // The 13 bytes go to bytes 16 to 28 and bytes 29 to 31 keep the filler. The copy does not grow
  // the vector, so an item may hold at most 16 bytes.
  std::copy(item.begin(), item.end(), bytes.begin() + 16);
  return bytes;
}

// One hand-written call. The inputs stand in argument order, tensors and attributes alike, and
// their number is compared with the record's input tags before the call is used, so an argument
// left out on purpose still needs its absent() entry.
struct Written {
  std::vector<ArgSpec> inputs;
  // Outputs of records without a config; of the others, the element types
  // the config is asked for.
  std::vector<ArgSpec> outputs;
};

// One region over levels of 4 x 4 features, each of stride 1.
Written roiAlign(std::size_t levels) {
  // The call has 1 + levels + 7 inputs: the region, the feature levels, then the attributes. Three
  // levels give 11, which must equal the number of input tags of korvane::RoiAlign3 for the call
  // to be taken.
  Written call;
  // The region comes first because arguments are matched by position; its four numbers fill one
  // row of shape {1, 4}.
  call.inputs.push_back(tensor(ElementType::si16, {1, 4}, {0, 0, 12, 12}));
  for (std::size_t level = 0; level < levels; ++level)
    call.inputs.push_back(tensor(ElementType::si8, {4, 4, 1}, featureLevel()));
  // The second list has one entry per level, so its length must follow the levels pushed above.
  // The loop variable is a copy, since elements of a braced list are const; moving from that copy
  // avoids copying its contents a second time.
  for (ArgSpec attribute : {integers({2, 2}), integers(std::vector<long>(levels, 1)), integer(1), text("bilinear"),
                            integer(224), integer(4), reals64({})})
    call.inputs.push_back(std::move(attribute));
  return call;
}

// A packed filter output of one item of one anchor: the count, then at
// byte 16 the item with h 1, w 2, zero deltas and the scores of two
// classes.
std::vector<double> filterBranch() {
  // Bytes 16 to 19, where filterItem() has the max index and max value, keep the filler 85 here,
  // as do bytes 30 and 31.
  std::vector<double> bytes = oneItemFilterBytes();
  // Clears the 16-bit h and w and the four delta bytes before the low bytes are set. Without it, h
  // would be the bytes 1, 85 and read as 21761 instead of 1.
  for (std::size_t i = 20; i < 28; ++i)
    bytes[i] = 0;
  // The low bytes of h at 20 and of w at 22; their high bytes, 21 and 23, are the zeros written by
  // the loop.
  bytes[20] = 1;
  bytes[22] = 2;
  // The two class scores, one byte each, follow the deltas at bytes 24 to 27; the first class has
  // the higher score.
  bytes[28] = 4;
  bytes[29] = 1;
  return bytes;
}

// The anchors (64 x 64 and 16 x 16) and image strides (8, 8) of branches
// of one anchor each.
std::pair<std::vector<long>, std::vector<long>> oneAnchorPerBranch(std::size_t branches) {
  // Both lists are flat, with four anchor numbers and two strides per branch: three branches give
  // 12 and 6. Callers must pass the same branch count here as for their tensors and their other
  // per-branch lists.
  std::vector<long> anchors;
  std::vector<long> strides;
  for (std::size_t branch = 0; branch < branches; ++branch) {
    anchors.insert(anchors.end(), {64, 64, 16, 16});
    strides.insert(strides.end(), {8, 8});
  }
  return {anchors, strides};
}

Written filterPostProcess(std::size_t branches) {
  // The call has branches + 8 inputs, so three branches give 11. The branch tensors must stay in
  // front of the attributes, because filterPostProcessList() cuts them off the front by count.
  Written call;
  for (std::size_t branch = 0; branch < branches; ++branch)
    call.inputs.push_back(tensor(ElementType::si8, {32}, filterBranch()));
  const auto [anchors, strides] = oneAnchorPerBranch(branches);
  // One zero per branch, used for two separate attributes below.
  const std::vector<long> zeros(branches, 0);
  // The anchors, ones, zeros, strides and sixes grow with the branch count, while {100, 100} and
  // the last list of eight numbers keep their length. The order is the argument order and cannot
  // be rearranged freely.
  for (ArgSpec attribute : {integers(anchors), integers(std::vector<long>(branches, 1)), integers(zeros),
                            integers(zeros), integers(strides), integers({100, 100}),
                            integers(std::vector<long>(branches, 6)), integers({0, 128, 0, 12345, 5, 0, 3, 4})})
    call.inputs.push_back(std::move(attribute));
  return call;
}

// A detection post-processing call over branches of detectionBranch(), each
// one anchor of stride 8: the branches one by one, or as one list.
Written dppQuantized(std::size_t branches, bool asList) {
  // One by one, the call has branches + 12 inputs, so five branches give 17; as a list, the
  // branches count as a single input and the total is 13 for any number of them.
  Written call;
  // Each branch is a copy of the same tensor, so the branches differ in neither shape nor values.
  std::vector<ArgSpec> inputs(branches, tensor(ElementType::si8, {1, 2, 3, 5}, detectionBranch()));
  if (asList)
    call.inputs.push_back(tensors(std::move(inputs)));
  else
    call.inputs = std::move(inputs);
  const auto [anchors, strides] = oneAnchorPerBranch(branches);
  const std::vector<long> zeros(branches, 0);
  // The anchors, ones, two lists of zeros and strides carry entries per branch; the plain integers
  // and {100, 200} are given once for the whole call.
  for (ArgSpec attribute : {integers(anchors), integers(std::vector<long>(branches, 1)), integer(0), integer(128),
                            integer(0), integers(zeros), integer(12345), integers(zeros), integers(strides),
                            integers({100, 200}), integer(5), integer(2)})
    call.inputs.push_back(std::move(attribute));
  return call;
}

// The filter post-processing with its branches as one list.
Written filterPostProcessList(std::size_t branches) {
  // Reuses the one-by-one call, so the attributes of both forms stay the same. Only the leading
  // tensors change, from several inputs to one: two branches go from 10 inputs to 9. With a single
  // branch both forms have 9, so the record name alone tells them apart.
  Written call = filterPostProcess(branches);
  // The branches are copied out before the erase destroys them in the call. The casts give the
  // signed offset that iterator arithmetic expects.
  std::vector<ArgSpec> inputs(call.inputs.begin(), call.inputs.begin() + static_cast<long>(branches));
  call.inputs.erase(call.inputs.begin(), call.inputs.begin() + static_cast<long>(branches));
  // The list goes back to the front, where the branches stood, so the attributes follow it in
  // their old order.
  call.inputs.insert(call.inputs.begin(), tensors(std::move(inputs)));
  return call;
}

// The rows, keyed by record name. The multimap lets one name have several rows, for instance for
// different argument lists, and writtenBaseCalls() returns each that fits. A new row needs the
// exact registered name and one entry per input tag; otherwise unusableWrittenCalls() reports it.
const std::multimap<std::string, Written> &writtenCalls() {
  using ET = ElementType;
  // Built once, on the first call. Each row is a name, then inputs and outputs; empty outputs, as
  // for native::DynamicSlice, keep what declaredCall() sets. An output of shape {} has rank 0, as
  // the scalar that "i,i->" gives in native::Einsum: 4 + 10 + 18 = 32.
  static const std::multimap<std::string, Written> calls = {
      {"korvane::RcnnPostProcess",
       {{tensor(ET::si16, {1, 1, 6}, {0, 0, 36, 36, 0, 0}), tensor(ET::f32, {1, 1, 1, 2}, {0}),
         tensor(ET::f32, {1, 1, 1, 8}, {0}), integer(100), integer(100), real32(0.5f), real32(0.5f), integer(1),
         integer(2), reals32({0, 0, 0, 0}), reals32({1, 1, 1, 1}), flag(true)},
        {}}},
      {"native::BatchNormChannelLast",
       {{tensor(ET::f32, {2, 2}, {3, 5, 1, -1}), tensor(ET::f32, {2}, {1, 0}), tensor(ET::f32, {2}, {3, 0}),
         tensor(ET::f32, {2}, {2, 1}), tensor(ET::f32, {2}, {0.5, 0}), real32(1)},
        {}}},
      {"native::BatchNormChannelLastNoAffine",
       {{tensor(ET::f32, {2, 2}, {3, 5, 1, -1}), tensor(ET::f32, {2}, {1, 0}), tensor(ET::f32, {2}, {3, 0}), real32(1)},
        {}}},
      {"native::DynamicSlice",
       {{tensor(ET::si32, {2, 3}, {0, 1, 2, 3, 4, 5}), tensor(ET::si64, {1}, {2}), tensor(ET::si64, {1}, {-10}),
         tensor(ET::si64, {1}, {1}), tensor(ET::si64, {1}, {-2})},
        {}}},
      // The multiply-accumulate with a decoded quantisation row per output
      // channel and a lookup table of 576 entries.
      {"m25::Conv2d",
       {{tensor(ET::si8, {1, 1, 2, 2}, {3, 4, 1, 2}), tensor(ET::si8, {2, 1, 1, 2}, {5, 6, 1, -2}),
         tensor(ET::si64, {2, 6}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}), absent(), tensor(ET::si8, {576}, {0}),
         integer(0), integers({0, 0}), integers({1, 1}), integers({1, 1}), integer(1), integer(64), flag(false),
         flag(true), flag(false)},
        {tensor(ET::si16, {1, 1, 2, 2})}}},
      {"m30::Conv2d",
       {{tensor(ET::si8, {1, 1, 2, 2}, {3, 4, 1, 2}), tensor(ET::si8, {2, 1, 1, 2}, {5, 6, 1, -2}),
         tensor(ET::si64, {2, 6}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}), absent(), tensor(ET::si8, {576}, {0}),
         integer(0), integers({0, 0}), integers({1, 1}), integers({1, 1}), integer(1), flag(false), flag(true),
         flag(false)},
        {tensor(ET::si16, {1, 1, 2, 2})}}},
      {"m30::Warp2d",
       {{tensor(ET::si8, {1, 2, 2, 1}, {10, 20, 30, 40}), tensor(ET::si16, {1, 1, 1, 2}, {0, 128}), integer(0),
         integers({1, 1}), integers({0, 0}), integers({0, 0}), integers({0, 0}), integer(0), text("bilinear"),
         flag(true), flag(true), integer(8), flag(true), flag(false), flag(false), flag(true), flag(false), flag(true)},
        {tensor(ET::ui8, {1, 1, 1, 1})}}},
      {"m25::Resize2d",
       {{tensor(ET::ui8, {1, 2, 2, 1}, {10, 20, 30, 40}), integers({32768, 32768}), integers({65536, 65536}),
         text("bilinear"), flag(true), flag(true), integer(0)},
        {tensor(ET::ui8, {1, 1, 1, 1})}}},
      {"m25::Unary",
       {{tensor(ET::si8, {1, 3}, {-128, -7, 5}), tensor(ET::si32, {1, 3}, {0, 1, 0}), text("ABS"), text("ROUND"),
         flag(true)},
        {tensor(ET::si8, {1, 3})}}},
      {"korvane::Unpack4Bit", {{tensor(ET::opaque8, {1}, {0x8F}), text("SYMBOL")}, {tensor(ET::opaque16, {1})}}},
      {"native::RoiResizeNV12",
       {{tensor(ET::ui8, {1, 2, 2, 1}, {10, 20, 30, 40}), tensor(ET::ui8, {1, 1, 1, 2}, {100, 200}),
         tensor(ET::si32, {1, 4}, {0, 0, 1, 1}), integers({0, 0}), text("bilinear"), text("constant"),
         integers({2, 2})},
        {tensor(ET::ui8, {})}}},
      {"native::RoiResizeY",
       {{tensor(ET::ui8, {1, 2, 2, 1}, {10, 20, 30, 40}), tensor(ET::si32, {1, 4}, {0, 0, 1, 1}), integers({0, 0}),
         text("bilinear"), text("constant"), integers({2, 2})},
        {}}},
      {"native::NonMaxSuppression",
       {{tensor(ET::f32, {1, 2, 4}, {0, 0, 1, 1, 0, 0, 1, 1}), tensor(ET::f32, {1, 1, 2}, {0.5, 0.9}), text("xyxy"),
         real32(0.5f), real32(0.1f), integer(4)},
        {}}},
      {"korvane::RoiAlign",
       {{tensors({tensor(ET::si16, {1, 4}, {0, 0, 12, 12}), tensor(ET::si8, {4, 4, 1}, featureLevel())}),
         integers({2, 2}), integers({1}), integer(1), text("bilinear"), integer(224), integer(4), reals64({})},
        {}}},
      {"korvane::RoiAlign1", roiAlign(1)},
      {"korvane::RoiAlign2", roiAlign(2)},
      {"korvane::RoiAlign3", roiAlign(3)},
      {"korvane::RoiAlign4", roiAlign(4)},
      {"korvane::RoiAlign5", roiAlign(5)},
      {"korvane::DppQuantized1", dppQuantized(1, false)},
      {"korvane::DppQuantized3", dppQuantized(3, false)},
      {"korvane::DppQuantized4", dppQuantized(4, false)},
      {"korvane::FPP2", filterPostProcess(2)},
      {"korvane::FPP3", filterPostProcess(3)},
      {"korvane::FPP4", filterPostProcess(4)},
      {"korvane::DetectionPostProcessQuantized",
       {{tensors({tensor(ET::si8, {1, 2, 3, 5}, detectionBranch())}), integers({64, 64, 16, 16}), integers({1}),
         integer(0), integer(128), integer(0), integers({0}), integer(12345), integers({0}), integers({8, 8}),
         integers({100, 200}), integer(5), integer(2)},
        {}}},
      {"native::Einsum",
       {{tensors({tensor(ET::f32, {3}, {1, 2, 3}), tensor(ET::f32, {3}, {4, 5, 6})}), text("i,i->")},
        {tensor(ET::f32, {})}}},
      {"m25::Lut",
       {{tensor(ET::si8, {3}, {-5, 0, 7}), tensor(ET::si16, {384}, {0}), tensor(ET::si16, {32}, {0}), text("ASYM"),
         text("ROUND"), flag(true)},
        {tensor(ET::si8, {3})}}},
      {"m30::Lut",
       {{tensor(ET::si8, {3}, {-5, 0, 7}), tensor(ET::si16, {384}, {0}), tensor(ET::si16, {32}, {0}),
         tensor(ET::si8, {1}, {0}), text("ASYM"), text("ROUND"), text("NORMAL"), flag(true)},
        {tensor(ET::si8, {3})}}},
      {"m30::LutSimple", {{tensor(ET::si8, {3}, {-5, 0, 7}), tensor(ET::si16, {256}, {0})}, {tensor(ET::si8, {3})}}},
      {"korvane::Nv12ToYuv444Sub128",
       {{tensor(ET::ui8, {1, 2, 2, 1}, {10, 20, 30, 40}), tensor(ET::ui8, {1, 1, 1, 2}, {100, 200})}, {}}},
      {"quant::qcast",
       {{tensor(ET::f32, {3}, {-1.5, 0, 2.25}), reals64({0.5}), integers({0}), flag(false), integer(0), flag(false),
         flag(false)},
        {tensor(ET::si8, {3})}}},
      {"quant::fakequant",
       {{tensor(ET::f32, {3}, {-1.5, 0, 2.25}), reals64({0.5}), integers({0}), flag(true), integer(8), flag(false),
         integer(0), flag(false), flag(false)},
        {}}},
      {"quant::fakequantV2",
       {{tensor(ET::f32, {3}, {-1.5, 0, 2.25}), reals64({0.5}), integers({0}), flag(true), integer(8), flag(false),
         integer(0), flag(false), text("f32")},
        {}}},
      {"m30::Scatter2d",
       {{tensor(ET::f16, {1, 2, 1}), tensor(ET::f16, {1, 1, 1}), tensor(ET::si16, {1, 1, 2}, {0, 1}), text("add"),
         integers({0, 0}), flag(true), text("EVEN")},
        {tensor(ET::f16, {1, 2, 1})}}},
      {"m30::Scatter2dNoUpdates",
       {{tensor(ET::f16, {1, 2, 1}), tensor(ET::si16, {1, 1, 2}, {0, 1}), text("count"), integers({0, 0}), flag(true),
         text("EVEN")},
        {tensor(ET::f16, {1, 2, 1})}}},
      {"native::BlockQuantizedTransRhsMatmul",
       {{tensor(ET::si8, {1, 2}, {1, 2}), tensor(ET::si8, {2, 2}, {3, 4, 5, 6}), tensor(ET::f32, {1, 1}, {0.5}),
         tensor(ET::f32, {2, 1}, {1, 0.25})},
        {}}},
      {"native::RoiResizeNV12MixedPrecision",
       {{tensor(ET::ui16, {1, 2, 2, 1}, {1000, 2000, 3000, 4000}), tensor(ET::ui8, {1, 1, 1, 2}, {100, 200}),
         tensor(ET::si32, {1, 4}, {0, 0, 1, 1}), integer(16), integers({0, 0}), text("bilinear"), text("constant"),
         integers({2, 2})},
        {}}},
      {"korvane::FilterCopy",
       {{tensor(ET::si8, {32}, filterItem()), integer(5), integer(0), integer(16), integer(4)}, {}}},
      {"m25::Warp2d",
       {{tensor(ET::si8, {1, 2, 2, 1}, {10, 20, 30, 40}), tensor(ET::si16, {1, 1, 1, 2}, {0, 128}), integer(0),
         text("bilinear"), integers({1, 1}), integers({0, 0}), flag(false), flag(false), integer(8), flag(false)},
        {tensor(ET::si8, {1, 1, 1, 1})}}},
      // A 1 x 1 tap whose first pixel samples half a column right, scaled by
      // its mask; with a bias and without.
      {"native::DeformConv2dNHWC",
       {{tensor(ET::f32, {1, 1, 2, 1}, {1, 3}), tensor(ET::f32, {1, 1, 1, 1}, {2}),
         tensor(ET::f32, {1, 1, 2, 2}, {0, 0.5, 0, 0}), tensor(ET::f32, {1, 1, 2, 1}, {0.5, 1}),
         tensor(ET::f32, {1}, {0.25}), integers({1, 1}), integers({0, 0, 0, 0}), integers({1, 1}), integer(1),
         integer(1), flag(true)},
        {}}},
      {"native::DeformConv2dNHWCNoBias",
       {{tensor(ET::f32, {1, 1, 2, 1}, {1, 3}), tensor(ET::f32, {1, 1, 1, 1}, {2}),
         tensor(ET::f32, {1, 1, 2, 2}, {0, 0.5, 0, 0}), tensor(ET::f32, {1, 1, 2, 1}, {0.5, 1}), integers({1, 1}),
         integers({0, 0, 0, 0}), integers({1, 1}), integer(1), integer(1), flag(true)},
        {}}},
      {"spu::NonZero", {{tensor(ET::si32, {2, 2}, {0, 3, 5, 0})}, {room(ET::si32, {4, 2})}}},
      // The two largest of 5, 1, 3, 7, 2, 4 in one block: the config's
      // outputs are then written whole.
      {"spu::STopK",
       {{tensor(ET::si8, {1, 6}, {5, 1, 3, 7, 2, 4}), tensor(ET::si32, {1}, {0}), integer(2), integer(1), flag(true),
         flag(true)},
        {tensor(ET::si8, {}), tensor(ET::si32, {})}}},
      {"native::KorvaneScatterNDNoUpdate",
       {{tensor(ET::ui8, {2, 1}, {255, 3}), tensor(ET::si8, {3, 1}, {0, 1, 1}), text("count")}, {}}},
      // A cast between equal types: its copy path, not only its conversions.
      {"m30vpu::UnaryEltwiseCast",
       {{tensor(ET::f32, {7}, {2.5, -300}), text("EVEN"), flag(false)}, {tensor(ET::f32, {})}}},
      {"korvane::DppQuantized2", dppQuantized(2, false)},
      {"korvane::DppQuantized5", dppQuantized(5, false)},
      {"korvane::FPP1", filterPostProcess(1)},
      {"korvane::FPP5", filterPostProcess(5)},
      {"korvane::FilterPostProcess", filterPostProcessList(1)},
      {"korvane::ImagePreProcess",
       {{tensor(ET::ui8, {1, 1, 3}, {235, 128, 128}), text("YUVBT601VIDEO2RGB"), integer(1), reals64({0, 0, 0}),
         reals64({1, 1, 1})},
        {}}},
      {"korvane::ImagePreProcessV2",
       {{tensor(ET::si16, {1, 1, 3}, {1000, 18, 171}), text("SKIP"), text("YHUVL"), integer(1), reals64({0, 0, 0}),
         reals64({1, 1, 1})},
        {}}},
      {"korvane::MixedPrecisionNv12ToYuv444",
       {{tensor(ET::ui16, {1, 1, 2, 1}, {1023, 0}), tensor(ET::ui8, {1, 1, 1, 2}, {50, 200}), integer(-10), flag(true)},
        {}}},
      {"m25::LutSimple", {{tensor(ET::si8, {3}, {-5, 0, 7}), tensor(ET::si16, {256}, {0})}, {tensor(ET::si8, {3})}}},
      // The multiply-accumulate with fp24 post-processing by f32 records of
      // three per output channel.
      {"m30::Conv2dFpp",
       {{tensor(ET::si8, {1, 1, 2, 2}, {3, 4, 1, 2}), tensor(ET::si8, {2, 1, 1, 2}, {5, 6, 1, -2}),
         tensor(ET::f32, {2, 3}, {0.5, 1, 1, 0, 0.5, 1}), absent(), absent(), integer(0), integers({0, 0}),
         integers({1, 1}), integers({1, 1}), integer(1), flag(false), flag(false), flag(false)},
        {tensor(ET::si32, {1, 1, 2, 2})}}},
      {"m30vpu::Resize2d",
       {{tensor(ET::f16, {1, 2, 2, 1}), reals64({0.5, 0.25}), reals64({1, 1}), text("bilinear"), flag(true), integer(0),
         integers({1, 2}), flag(false)},
        {}}},
      {"m30vpu::Warp2d",
       {{tensor(ET::si16, {1, 2, 2, 1}, {10, 20, 30, 40}), tensor(ET::f32, {1, 1, 2, 2}, {0.5, 0.5, 1, 0}), flag(true),
         real64(0), text("bilinear"), text("AbsoluteCoordinate"), reals64({0, 0}), flag(false), flag(false),
         flag(false), flag(false)},
        {}}},
      {"native::MaxUnpoolChannelLast",
       {{tensor(ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4}), tensor(ET::si64, {1, 2, 2, 1}, {0, 3, 12, 10}), integers({0, 0}),
         integers({2, 2}), integers({2, 2}), integers({0, 0})},
        {}}},
      // Two points, the second outside the range, into at most two pillars.
      {"native::PointPillarPreProcess",
       {{tensor(ET::f32, {2, 4}, {0.17, -39.8, 0, 0.5, 100, 0, 0, 1}), reals64({0, -40, -3, 70.4, 40, 1}), reals64({}),
         integers({}), reals64({0.16, 0.16, 4}), integer(2), integer(1)},
        {}}},
      // Records of five si16 words: the identity up to -1, table 0 up to 63,
      // a shift above.
      {"native::TarskFlt",
       {{tensor(ET::si16, {2, 2}, {-5, 1, 64, -1}),
         tensor(ET::si16, {3, 5}, {0, 1, 0, 0, -1, 0, 256, 0, 0, 63, 1, 2, 1, 4, 0}), tensor(ET::si16, {1, 64}, {0}),
         real64(1), integer(0), integer(16), real64(1), integer(0), integer(16), text("CSYM"), text("FLOOR"),
         flag(true)},
        {}}},
      // f32 records of (b, k, max): left range up to 0.5, one table range,
      // right range up to 7.
      {"native::TarskFltF16",
       {{tensor(ET::f16, {2, 2}), tensor(ET::f32, {3, 3}, {0, 1, 0.5, 1, 2, 65504, 0, 1, 7}), tensor(ET::f16, {1, 64}),
         text("CSYM"), text("EVEN"), text("rcp")},
        {}}},
  };
  // The map is static and const, so the reference and the iterators that writtenBaseCalls() takes
  // from it stay valid after the return.
  return calls;
}

} // namespace

// An empty result means that no row fits the record. The sweep test relies on this: when a
// record's base call came from the search although this result is not empty, it reports the
// written call as refused and the test fails.
std::vector<CallSpec> writtenBaseCalls(const Record &record) {
  std::vector<CallSpec> bases;
  // Rows of the same name come back in the order in which they are written in the table; an
  // unknown name gives an empty range and so no calls.
  const auto [first, last] = writtenCalls().equal_range(record.name);
  for (auto it = first; it != last; ++it) {
    // Skips a row meant for another argument list under the same name. The skip is silent here; a
    // row that no record takes is reported by unusableWrittenCalls().
    if (it->second.inputs.size() != record.inputTags.size())
      continue;
    // Starting from the declared call fills in whatever the row does not give. The inputs are then
    // replaced as a whole, which the check above allows because their number equals that of the
    // tags.
    CallSpec call = declaredCall(record);
    call.inputs = it->second.inputs;
    // Stops at the shorter of the two lists: declared outputs beyond the row keep their defaults,
    // and written ones beyond the declaration are ignored. For spu::STopK with two declared
    // outputs, o = 0 sets the si8 one and o = 1 the si32 one.
    for (std::size_t o = 0; o < it->second.outputs.size() && o < call.outputs.size(); ++o) {
      call.outputs[o] = it->second.outputs[o];
      // A config is asked for an element type per output, so the written type is also stored as
      // the preset. The loop bounds o by the outputs alone, so presets must have an entry for each
      // of them.
      if (record.hasConfig())
        call.presets[o] = it->second.outputs[o].tensor.type;
    }
    bases.push_back(std::move(call));
  }
  return bases;
}

// Goes through the table instead of the records and names the rows that writtenBaseCalls() would
// skip for each record given. A renamed record or a changed argument list would otherwise drop its
// row unnoticed; the table test expects this result to be empty.
std::vector<std::string> unusableWrittenCalls(const std::vector<Record> &records) {
  std::vector<std::string> unusable;
  for (const auto &[name, written] : writtenCalls()) {
    // Must stay the same condition as in writtenBaseCalls(), the name and the number of inputs;
    // outputs play no part. One fitting record is enough, and with no records at all each row
    // counts as unusable.
    const bool taken = std::any_of(records.begin(), records.end(), [&, &written = written](const Record &record) {
      return record.name == name && record.inputTags.size() == written.inputs.size();
    });
    // The input count tells rows of one name apart, as in "korvane::RoiAlign3 (11 inputs): no
    // record takes it".
    if (!taken)
      unusable.push_back(name + " (" + std::to_string(written.inputs.size()) + " inputs): no record takes it");
  }
  return unusable;
}

} // namespace sweep
