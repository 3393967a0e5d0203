// Output descriptors of the gather and scatter configs, their messages in
// check order, the reduction names, and the index shapes they must refuse
// instead of reading extents a tensor does not have.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/gather_scatter_config.h"

#include "common/tests/descriptor.h"
#include "config/tests/config_cases.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::descriptor;
using Shape = std::vector<long>;
using Case = test::ConfigCase;

// fout's preset type is never looked at: every case presets f16.
void expectCases(std::vector<Case> cases) {
  // The cases arrive by value, so the loop edits its own copy and the rows may stay temporaries at
  // the call. It overwrites the preset of each row, so a preset written into a row here would have
  // no effect. Where a row expects another type, such as si32, a config that left the preset f16
  // in place would not match.
  for (Case &c : cases)
    c.preset = ET::f16;
  // A row holds a name, the config call, then the expected shape, element type and message. An
  // empty message marks a row that must be sized; a refusal gives its message beside {} and f32,
  // so a new refusal row should follow that form.
  test::expectConfigCases(cases, test::expectOnlyDescriptorFields);
}

// Names are matched exactly. A capital letter ("Add"), a trailing space ("add ") and the empty
// string all give unknown rather than an error, so refusing a bad reduction is left to the
// configs, which the scatter rows below expect to answer "Unexpected value".
TEST(GatherScatterConfigs, ReduceModeNames) {
  const std::vector<std::pair<std::string, ScatterReduceMode>> names = {
      {"none", ScatterReduceMode::none},   {"min", ScatterReduceMode::min},     {"max", ScatterReduceMode::max},
      {"add", ScatterReduceMode::add},     {"mul", ScatterReduceMode::mul},     {"mean", ScatterReduceMode::mean},
      {"count", ScatterReduceMode::count}, {"Add", ScatterReduceMode::unknown}, {"sum", ScatterReduceMode::unknown},
      {"", ScatterReduceMode::unknown},    {"add ", ScatterReduceMode::unknown}};
  // Both sides are cast to int so that a mismatch prints as plain numbers, and the name is printed
  // in quotes because the empty one and the one ending in a space could not be told apart
  // otherwise.
  for (const auto &[name, mode] : names)
    EXPECT_EQ(static_cast<int>(parseScatterReduceMode(name)), static_cast<int>(mode)) << '"' << name << '"';
  // Only the last two values are pinned as numbers. An enumerator added ahead of count would shift
  // both and fail here even though every name still parsed to its own mode.
  EXPECT_EQ(static_cast<int>(ScatterReduceMode::count), 6);
  EXPECT_EQ(static_cast<int>(ScatterReduceMode::unknown), 7);
}

// GatherND's output is indices without its last extent, followed by fin's extents after batchDim
// plus the index depth. With indices {2, 5, 1} and batchDim 1 that is {2, 5}, then fin from axis 1
// + 1 = 2, giving {2, 5, 4}; at depth 3 nothing of fin is left and {2, 3} indices give {2}.
// batchDim has to lie below the rank of indices, so 2 is refused for {2, 1} and even 0 for rank-0
// indices. Two rank-11 operands at depth 1 would make 10 + 10 = 20 axes, past the limit of 11.
TEST(GatherScatterConfigs, Gathers) {
  // Shared by the GatherND rows that need an ordinary static input; the lambdas capture it by
  // reference, which holds because expectCases runs them before this scope ends. Rows about fin
  // itself, such as a dynamic or an empty one, build their own descriptor. A negative extent means
  // not known yet, with its magnitude as the bound: it is refused in fin but carried through from
  // indices, so {-2, 1} gives {-2, 3, 4}.
  const Tensor fin = descriptor({2, 3, 4}, ET::f32);
  // GatherElements takes its shape from index and its type from fin. IndexSelect replaces the axis
  // at dim by the whole index shape: dim -2 of {5, 6, 7} is axis 1, so index {2, 3} gives {5, 2,
  // 3, 7}, and a rank-0 index drops the axis. Dim is tested before dynamic extents, which the two
  // "elements dynamic" rows show by changing dim alone. An empty axis is refused only when some
  // index would address it: index {3, 2} on fin {3, 0} fails, {3, 0} passes. GatherElements
  // accepts ui8 indices where the other two refuse them.
  expectCases({
      {"nd one index", [&](Tensor &o) { return GatherNDConfig(o, fin, descriptor({2, 1}, ET::si64), 0); }, {2, 3, 4}, ET::f32, ""},
      {"nd two index", [&](Tensor &o) { return GatherNDConfig(o, fin, descriptor({2, 3}, ET::si64), 0); }, {2}, ET::f32, ""},
      {"nd batch", [&](Tensor &o) { return GatherNDConfig(o, fin, descriptor({2, 5, 1}, ET::si32), 1); }, {2, 5, 4}, ET::f32, ""},
      {"nd dynamic", [](Tensor &o) { return GatherNDConfig(o, descriptor({2, -3}, ET::f32), descriptor({2, 1}, ET::si64), 0); }, {}, ET::f32,
       "GatherND input should not have dynamic shape"},
      {"nd batch rank", [&](Tensor &o) { return GatherNDConfig(o, fin, descriptor({2, 1}, ET::si64), 2); }, {}, ET::f32,
       "invalid batchDim attribute"},
      {"nd index depth", [&](Tensor &o) { return GatherNDConfig(o, fin, descriptor({2, 4}, ET::si64), 0); }, {}, ET::f32,
       "invalid input rank or indices shape"},
      {"nd zero depth", [&](Tensor &o) { return GatherNDConfig(o, fin, descriptor({2, 0}, ET::si64), 0); }, {}, ET::f32,
       "the size of the last dimension of index cannot be dynamic"},
      {"nd output rank", [](Tensor &o) { return GatherNDConfig(o, descriptor({3}, ET::f32), descriptor({1}, ET::si64), 0); }, {}, ET::f32,
       "input, indices and output tensors need to have rank larger than 0."},
      // A negative batchDim would take fin's extents from before axis 0.
      {"nd negative batch", [&](Tensor &o) { return GatherNDConfig(o, fin, descriptor({2, 2, 1}, ET::si64), -1); }, {}, ET::f32,
       "invalid batchDim attribute"},
      {"nd rank-0 indices", [&](Tensor &o) { return GatherNDConfig(o, fin, descriptor({}, ET::si64), 0); }, {}, ET::f32,
       "invalid batchDim attribute"},
      {"nd output too large", [](Tensor &o) { return GatherNDConfig(o, descriptor(Shape(11, 1), ET::f32), descriptor(Shape(11, 1), ET::si64), 0); }, {}, ET::f32,
       "output rank 20 exceeds 11"},
      {"elements", [](Tensor &o) { return GatherElementsConfig(o, descriptor({3, 4}, ET::si8), descriptor({3, 9}, ET::si64), 1); }, {3, 9}, ET::si8, ""},
      {"elements ranks", [](Tensor &o) { return GatherElementsConfig(o, descriptor({3, 4}, ET::si8), descriptor({2, 2, 2}, ET::si64), 0); }, {}, ET::f32,
       "input and index ranks do not match"},
      // The kernel's refusal of an index it cannot read, made on the
      // output sized: the ranks no longer pass over it.
      {"elements untyped index", [](Tensor &o) { return GatherElementsConfig(o, descriptor({3, 4}, ET::si8), descriptor({2, 2, 2}, ET::invalid), -2); }, {}, ET::f32,
       "input, output and index rank miss"},
      {"elements rank 0", [](Tensor &o) { return GatherElementsConfig(o, descriptor({}, ET::si8), descriptor({2}, ET::si64), 0); }, {}, ET::f32,
       "input rank0 tensor error"},
      {"elements dim", [](Tensor &o) { return GatherElementsConfig(o, descriptor({3, 4}, ET::si8), descriptor({3, 4}, ET::si64), -3); }, {}, ET::f32,
       "dim out of range"},
      {"elements dynamic", [](Tensor &o) { return GatherElementsConfig(o, descriptor({3, -4}, ET::si8), descriptor({3, 4}, ET::si64), 2); }, {}, ET::f32,
       "dim out of range"},
      {"elements dynamic after dim", [](Tensor &o) { return GatherElementsConfig(o, descriptor({3, -4}, ET::si8), descriptor({3, 4}, ET::si64), 1); }, {}, ET::f32,
       "GatherElements input should not have dynamic shape"},
      {"select", [](Tensor &o) { return IndexSelectConfig(o, descriptor({5, 6, 7}, ET::f16), descriptor({2, 3}, ET::si64), -2); }, {5, 2, 3, 7}, ET::f16, ""},
      {"select scalar index", [](Tensor &o) { return IndexSelectConfig(o, descriptor({5, 6, 7}, ET::f16), descriptor({}, ET::si64), 2); }, {5, 6}, ET::f16, ""},
      {"select dim", [](Tensor &o) { return IndexSelectConfig(o, descriptor({5, 6, 7}, ET::f16), descriptor({2}, ET::si64), 3); }, {}, ET::f32,
       "dim out of range"},
      {"select dynamic", [](Tensor &o) { return IndexSelectConfig(o, descriptor({-5, 6}, ET::f16), descriptor({2}, ET::si64), 1); }, {}, ET::f32,
       "IndexSelect input should not have dynamic shape"},
      // The kernels' refusals, made on the output the config sizes: index
      // types they do not read, index extents past fin off the axis, and an
      // axis without positions that index values would address.
      {"nd f32 indices", [&](Tensor &o) { return GatherNDConfig(o, fin, descriptor({2, 1}, ET::f32), 0); }, {}, ET::f32,
       "indices element type f32 is not si8, si16, si32 or si64"},
      {"nd ui8 indices", [&](Tensor &o) { return GatherNDConfig(o, fin, descriptor({2, 1}, ET::ui8), 0); }, {}, ET::f32,
       "indices element type ui8 is not si8, si16, si32 or si64"},
      {"nd empty addressed axis", [](Tensor &o) { return GatherNDConfig(o, descriptor({3, 0, 4}, ET::f32), descriptor({2, 2}, ET::si64), 0); }, {}, ET::f32,
       "index value out of tensor range."},
      {"nd no tuples", [](Tensor &o) { return GatherNDConfig(o, descriptor({0, 3, 4}, ET::f32), descriptor({0, 1}, ET::si64), 0); }, {0, 3, 4}, ET::f32, ""},
      {"nd empty slices", [](Tensor &o) { return GatherNDConfig(o, descriptor({2, 0, 4}, ET::f32), descriptor({2, 1}, ET::si64), 0); }, {2, 0, 4}, ET::f32, ""},
      {"nd tuples not known yet", [&](Tensor &o) { return GatherNDConfig(o, fin, descriptor({-2, 1}, ET::si32), 0); }, {-2, 3, 4}, ET::f32, ""},
      {"elements ui8 index", [](Tensor &o) { return GatherElementsConfig(o, descriptor({3, 4}, ET::si8), descriptor({3, 9}, ET::ui8), 1); }, {3, 9}, ET::si8, ""},
      {"elements f16 index", [](Tensor &o) { return GatherElementsConfig(o, descriptor({3, 4}, ET::si8), descriptor({3, 9}, ET::f16), 1); }, {}, ET::f32,
       "index should be int64/int32/int16/int8 type"},
      {"elements rank-0 index", [](Tensor &o) { return GatherElementsConfig(o, descriptor({3, 4}, ET::si8), descriptor({}, ET::si32), 0); }, {}, ET::f32,
       "fout and index must have the input's rank and one shape"},
      {"elements index past fin off the axis", [](Tensor &o) { return GatherElementsConfig(o, descriptor({3, 4}, ET::si8), descriptor({4, 4}, ET::si32), 1); }, {}, ET::f32,
       "index larger than input off the gather axis"},
      {"elements empty axis", [](Tensor &o) { return GatherElementsConfig(o, descriptor({3, 0}, ET::si8), descriptor({3, 2}, ET::si32), 1); }, {}, ET::f32,
       "index value out of tensor range."},
      {"elements empty index on an empty axis", [](Tensor &o) { return GatherElementsConfig(o, descriptor({3, 0}, ET::si8), descriptor({3, 0}, ET::si32), 1); }, {3, 0}, ET::si8, ""},
      {"select ui8 index", [](Tensor &o) { return IndexSelectConfig(o, descriptor({5, 6, 7}, ET::f16), descriptor({2}, ET::ui8), 1); }, {}, ET::f32,
       "index element type ui8 is not si8, si16, si32 or si64"},
      {"select empty axis", [](Tensor &o) { return IndexSelectConfig(o, descriptor({5, 0, 7}, ET::f16), descriptor({}, ET::si64), 1); }, {}, ET::f32,
       "index value out of tensor range."},
      {"select nothing of an empty axis", [](Tensor &o) { return IndexSelectConfig(o, descriptor({5, 0, 7}, ET::f16), descriptor({0}, ET::si64), 1); }, {5, 0, 7}, ET::f16, ""},
      {"select index not known yet", [](Tensor &o) { return IndexSelectConfig(o, descriptor({5, 6, 7}, ET::f16), descriptor({-3}, ET::si8), 0); }, {-3, 6, 7}, ET::f16, ""},
      {"select output too large", [](Tensor &o) { return IndexSelectConfig(o, descriptor(Shape(6, 1), ET::f16), descriptor(Shape(7, 1), ET::si64), 0); }, {}, ET::f32,
       "output rank 12 exceeds 11"},
  });
}

// The output always has fin's shape and type; the work is in checking updates, whose shape must be
// indices without its last extent followed by fin's extents past the index depth. Here that is {2,
// 3} and then {6}, while indices {7, 3} address single elements and need updates {7}. A wrong rank
// and a wrong extent have separate messages: {2, 6} fails by rank, {2, 3, 5} and {2, 4, 6} by
// extent.
TEST(GatherScatterConfigs, ScatterND) {
  const Tensor fin = descriptor({4, 5, 6}, ET::si32);
  // Six tuples of depth 2, each addressing axes 0 and 1 of fin and so replacing or reducing a
  // slice of 6 elements.
  const Tensor indices = descriptor({2, 3, 2}, ET::si64);
  // The bool rows give bool updates as well, so that the types agree and the reduction alone
  // decides: max is refused and mul accepted.
  const Tensor boolFin = descriptor({4, 5, 6}, ET::bool8);
  // Depth needs its own check, since the rank rule can be met by accident. For indices {2, 3, 4}
  // it asks for 3 - 1 + 3 - 4 = 1 axis, which updates {2} have, although fin has no fourth axis to
  // address. The expected answer is therefore "indices shape invalid", not a message about
  // updates.
  expectCases({
      {"nd", [&](Tensor &o) { return ScatterNDConfig(o, fin, indices, descriptor({2, 3, 6}, ET::si32), "none"); }, {4, 5, 6}, ET::si32, ""},
      // The kernel has rows for none, min, max, add and mul alone.
      {"nd unknown reduction", [&](Tensor &o) { return ScatterNDConfig(o, fin, indices, descriptor({2, 3, 6}, ET::si32), "whatever"); }, {}, ET::f32,
       "Unexpected value"},
      {"nd count", [&](Tensor &o) { return ScatterNDConfig(o, fin, indices, descriptor({2, 3, 6}, ET::si32), "count"); }, {}, ET::f32,
       "Unexpected value"},
      {"nd inplace", [&](Tensor &o) { return InplaceScatterNDConfig(o, fin, indices, descriptor({2, 3, 6}, ET::si32), "max", true); }, {4, 5, 6}, ET::si32, ""},
      {"nd full depth", [&](Tensor &o) { return ScatterNDConfig(o, fin, descriptor({7, 3}, ET::si64), descriptor({7}, ET::si32), "add"); }, {4, 5, 6}, ET::si32, ""},
      {"nd shape", [&](Tensor &o) { return ScatterNDConfig(o, fin, indices, descriptor({2, 3, 5}, ET::si32), "none"); }, {}, ET::f32, "updates shape invalid"},
      {"nd lead shape", [&](Tensor &o) { return ScatterNDConfig(o, fin, indices, descriptor({2, 4, 6}, ET::si32), "none"); }, {}, ET::f32, "updates shape invalid"},
      {"nd rank", [&](Tensor &o) { return ScatterNDConfig(o, fin, indices, descriptor({2, 6}, ET::si32), "none"); }, {}, ET::f32, "invalid update rank"},
      {"nd bool max", [&](Tensor &o) { return ScatterNDConfig(o, boolFin, indices, descriptor({2, 3, 6}, ET::bool8), "max"); }, {}, ET::f32,
       "Bool only supports reductions: none, add, mul."},
      {"nd bool mul", [&](Tensor &o) { return ScatterNDConfig(o, boolFin, indices, descriptor({2, 3, 6}, ET::bool8), "mul"); }, {4, 5, 6}, ET::bool8, ""},
      {"nd dynamic", [&](Tensor &o) { return ScatterNDConfig(o, descriptor({4, -5, 6}, ET::si32), indices, descriptor({2, 3, 6}, ET::si32), "none"); }, {}, ET::f32,
       "ScatterND inputs should not have dynamic shape"},
      // An index depth beyond fin's rank, a dynamic one or a rank-0 indices
      // would send the shape tests outside the extents.
      {"nd deep index", [&](Tensor &o) { return ScatterNDConfig(o, fin, descriptor({2, 3, 4}, ET::si64), descriptor({2}, ET::si32), "none"); }, {}, ET::f32,
       "indices shape invalid"},
      {"nd dynamic depth", [&](Tensor &o) { return ScatterNDConfig(o, fin, descriptor({2, -2}, ET::si64), descriptor({2, 5, 6, 7}, ET::si32), "none"); }, {}, ET::f32,
       "indices shape invalid"},
      {"nd rank-0 indices", [&](Tensor &o) { return ScatterNDConfig(o, fin, descriptor({}, ET::si64), descriptor({4, 5, 6}, ET::si32), "none"); }, {}, ET::f32,
       "indices shape invalid"},
  });
}

// The index depth, the last extent of indices, may be 1 or 2 only. Axis 0 is a batch axis that fin
// and indices share, so their first extents must agree. Updates have the rank of indices, take
// their leading extents from it and their last from fin: {3, 5, 2} over {3, 4, 8} needs {3, 5, 8}.
// The messages quote the numbers compared, so changing a shape in a row means working its message
// out again.
TEST(GatherScatterConfigs, KorvaneScatterND) {
  // Rank 3 is the least that depth 2 allows, as fin's rank must be at least depth + 1. The row
  // with fin {3, 4} misses it by one and also has unequal first extents, 3 and 5, so it shows that
  // ranks are tested before extents.
  const Tensor fin = descriptor({3, 4, 8}, ET::f16);
  const Tensor indices = descriptor({3, 5, 2}, ET::si32);
  // A count reads no updates: {9}, an empty Tensor and the form without updates all pass that
  // point. Any other reduction compares them, and a missing operand then counts as rank 0, hence
  // "update's rank=0". An untyped descriptor of rank 1 is still measured by its rank, not taken as
  // missing. The bool rule comes first even for count, which is not among the reductions bool
  // supports.
  expectCases({
      {"scatter", [&](Tensor &o) { return KorvaneScatterNDConfig(o, fin, indices, descriptor({3, 5, 8}, ET::f16), "add"); }, {3, 4, 8}, ET::f16, ""},
      {"count skips updates", [&](Tensor &o) { return KorvaneScatterNDConfig(o, fin, indices, descriptor({9}, ET::f16), "count"); }, {3, 4, 8}, ET::f16, ""},
      {"no update count", [&](Tensor &o) { return KorvaneScatterNDNoUpdateConfig(o, fin, indices, "count"); }, {3, 4, 8}, ET::f16, ""},
      {"dynamic", [&](Tensor &o) { return KorvaneScatterNDConfig(o, descriptor({3, -4, 8}, ET::f16), indices, Tensor{}, "count"); }, {}, ET::f32,
       "KorvaneScatterND inputs should not have dynamic shape"},
      {"bool", [&](Tensor &o) { return KorvaneScatterNDConfig(o, descriptor({3, 4, 8}, ET::bool8), indices, Tensor{}, "count"); }, {}, ET::f32,
       "Bool only supports reductions: none, add, mul."},
      {"depth 3", [&](Tensor &o) { return KorvaneScatterNDConfig(o, fin, descriptor({3, 3}, ET::si32), Tensor{}, "count"); }, {}, ET::f32,
       "The size of the last axis of indices can only be equal to 1 or 2, but get 3."},
      {"fin rank", [](Tensor &o) { return KorvaneScatterNDConfig(o, descriptor({3, 4}, ET::f16), descriptor({5, 2}, ET::si32), Tensor{}, "count"); }, {}, ET::f32,
       "finRank=2 should greater than or equal to indicesShape[-1]+1=3."},
      {"indices rank", [](Tensor &o) { return KorvaneScatterNDConfig(o, descriptor({3, 4, 5, 8}, ET::f16), descriptor({2}, ET::si32), Tensor{}, "count"); }, {}, ET::f32,
       "indicesRank=1 should greater than or equal to finRank-indicesShape[-1]=2."},
      {"batch", [&](Tensor &o) { return KorvaneScatterNDConfig(o, fin, descriptor({2, 5, 1}, ET::si32), Tensor{}, "count"); }, {}, ET::f32,
       "finShape[0]=3 disagrees with indicesShape[0]=2."},
      {"update rank", [&](Tensor &o) { return KorvaneScatterNDConfig(o, fin, indices, descriptor({3, 5, 8, 1}, ET::f16), "add"); }, {}, ET::f32,
       "update's rank=4 disagrees with indices's rank=3"},
      {"update lead", [&](Tensor &o) { return KorvaneScatterNDConfig(o, fin, indices, descriptor({3, 6, 8}, ET::f16), "add"); }, {}, ET::f32,
       "updateShape[1]=6 disagrees with indicesShape[1]=5."},
      {"update channels", [&](Tensor &o) { return KorvaneScatterNDConfig(o, fin, indices, descriptor({3, 5, 7}, ET::f16), "add"); }, {}, ET::f32,
       "updateShape[2]=7 disagrees with finShape[2]=8."},
      // Without updates there are no extents to compare: refused, not read.
      {"no update add", [&](Tensor &o) { return KorvaneScatterNDNoUpdateConfig(o, fin, indices, "add"); }, {}, ET::f32,
       "update's rank=0 disagrees with indices's rank=3"},
      {"untyped short updates", [&](Tensor &o) { return KorvaneScatterNDConfig(o, fin, indices, descriptor({3}, ET::invalid), "add"); }, {}, ET::f32,
       "update's rank=1 disagrees with indices's rank=3"},
      {"rank-0 indices", [&](Tensor &o) { return KorvaneScatterNDConfig(o, fin, descriptor({}, ET::si32), Tensor{}, "count"); }, {}, ET::f32,
       "The size of the last axis of indices can only be equal to 1 or 2, but get 0."},
  });
}

// Updates must match indices in shape, and fin must have their rank. Fin's extents may be larger
// along the scatter axis, as 4 is against 2 here. A fin extent not known yet passes through to the
// output, unlike one in updates, which is refused. Mean is split off: the V2 config sends it to
// another kernel by message, and the mean configs accept nothing else.
TEST(GatherScatterConfigs, ScatterElements) {
  const Tensor fin = descriptor({4, 6}, ET::f32);
  const Tensor idx = descriptor({2, 6}, ET::si64);
  const Tensor upd = descriptor({2, 6}, ET::f32);
  // The three rank rows break the agreement in different places: fin alone (1, 2, 2), updates
  // alone (2, 2, 1), then all three apart (0, 2, 1). A mismatch on axis 1, 5 against 6, has its
  // own message about the C axis, while one on axis 0, 3 against 2, gets the general one about
  // equal shapes.
  expectCases({
      {"element", [&](Tensor &o) { return ScatterElementConfig(o, fin, idx, upd, 0, "add"); }, {4, 6}, ET::f32, ""},
      {"element dynamic fin", [&](Tensor &o) { return ScatterElementConfig(o, descriptor({-4, 6}, ET::f32), idx, upd, 0, "none"); }, {-4, 6}, ET::f32, ""},
      {"element dynamic updates", [&](Tensor &o) { return ScatterElementConfig(o, fin, idx, descriptor({2, -6}, ET::f32), 0, "none"); }, {}, ET::f32,
       "Scatter inputs should not have dynamic shape"},
      {"element bool", [&](Tensor &o) { return ScatterElementConfig(o, descriptor({4, 6}, ET::bool8), idx, upd, 0, "min"); }, {}, ET::f32,
       "Bool only supports reductions: none, add, mul."},
      {"element fin rank", [&](Tensor &o) { return ScatterElementConfig(o, descriptor({24}, ET::f32), idx, upd, 0, "none"); }, {}, ET::f32,
       "data, indices and update rank miss"},
      {"element update rank", [&](Tensor &o) { return ScatterElementConfig(o, fin, idx, descriptor({12}, ET::f32), 0, "none"); }, {}, ET::f32,
       "data, indices and update rank miss"},
      {"element update against indices", [&](Tensor &o) { return ScatterElementConfig(o, descriptor({}, ET::f32), idx, descriptor({12}, ET::f32), 0, "none"); }, {}, ET::f32,
       "data, indices and update rank miss"},
      {"element C axis", [&](Tensor &o) { return ScatterElementConfig(o, fin, idx, descriptor({2, 5}, ET::f32), 0, "none"); }, {}, ET::f32,
       "Invalid tensor shape, indices and update must have same C axis"},
      {"element shape", [&](Tensor &o) { return ScatterElementConfig(o, fin, idx, descriptor({3, 6}, ET::f32), 0, "none"); }, {}, ET::f32,
       "indices and updates should have the same shape."},
      {"v2 mean", [&](Tensor &o) { return ScatterElementV2Config(o, fin, idx, upd, 0, "mean", false); }, {}, ET::f32,
       "mean mode use 'ScatterMeanV2' kernel"},
      {"v2 add", [&](Tensor &o) { return ScatterElementV2Config(o, fin, idx, upd, 0, "add", false); }, {4, 6}, ET::f32, ""},
      {"mean", [&](Tensor &o) { return ScatterMeanConfig(o, fin, idx, upd, 0, "mean"); }, {4, 6}, ET::f32, ""},
      {"mean add", [&](Tensor &o) { return ScatterMeanConfig(o, fin, idx, upd, 0, "add"); }, {}, ET::f32,
       "the kernel only support mean mode"},
      {"mean bool", [&](Tensor &o) { return ScatterMeanConfig(o, descriptor({4, 6}, ET::bool8), idx, upd, 0, "mean"); }, {}, ET::f32,
       "Bool do not support mean mode"},
      {"mean v2", [&](Tensor &o) { return ScatterMeanV2Config(o, fin, idx, upd, 0, "mean", true); }, {4, 6}, ET::f32, ""},
      {"mean v2 none", [&](Tensor &o) { return ScatterMeanV2Config(o, fin, idx, upd, 0, "none", true); }, {}, ET::f32,
       "the kernel only support mean mode"},
  });
}

// The kernels' refusals that need no data, made on the output each config
// sizes: the types and reductions they have rows for, dim, and index
// extents past out.
TEST(GatherScatterConfigs, ScattersRefuseWhatTheirKernelsRefuse) {
  const Tensor fin = descriptor({4, 5, 6}, ET::si32);
  const Tensor tuples = descriptor({2, 3, 2}, ET::si64);
  // Updates that fit tuples over fin, {2, 3} followed by {6}, so the rows using them can fail only
  // on the index type.
  const Tensor rows = descriptor({2, 3, 6}, ET::si32);
  // The output's extents for the element rows. Off the scatter axis indices must stay within them:
  // with dim 0, indices {2, 7} are refused because 7 exceeds 6 on axis 1, even though updates have
  // the same shape.
  const Tensor grid = descriptor({4, 6}, ET::f32);
  const Tensor idx = descriptor({2, 6}, ET::si64);
  const Tensor upd = descriptor({2, 6}, ET::f32);
  // f32 here, unlike the f16 input of the Korvane rows above, so that f16 updates are a second
  // type. An add accepts that mixture and still returns f32; a max refuses it.
  const Tensor korvane = descriptor({3, 4, 8}, ET::f32);
  const Tensor pairs = descriptor({3, 5, 2}, ET::si32);
  // Whether updates may differ in type depends on the config: both V2 forms take f16 updates into
  // f32, while plain ScatterMean refuses them, and bool updates are refused by ScatterElementV2.
  // The empty cases follow what is addressed. ScatterND into {4, 0, 6} at depth 1 addresses axis
  // 0, which has 4 positions, and merely writes empty slices, so it passes. Two rows of indices
  // into an axis of 0 have nowhere to go and are refused, but {0, 6} indices ask for nothing and
  // pass.
  expectCases({
      {"nd real indices", [&](Tensor &o) { return ScatterNDConfig(o, fin, descriptor({2, 3, 2}, ET::f32), rows, "none"); }, {}, ET::f32,
       "unknown element type: f32"},
      {"nd cf8 values", [&](Tensor &o) { return ScatterNDConfig(o, descriptor({4, 5, 6}, ET::cf8), tuples, descriptor({2, 3, 6}, ET::cf8), "none"); }, {}, ET::f32,
       "unknown element type: cf8"},
      {"nd updates of another type", [&](Tensor &o) { return ScatterNDConfig(o, fin, tuples, descriptor({2, 3, 6}, ET::si16), "add"); }, {}, ET::f32,
       "data, updates and out element types differ"},
      {"nd ui64 values", [&](Tensor &o) { return InplaceScatterNDConfig(o, descriptor({4, 5, 6}, ET::ui64), tuples, descriptor({2, 3, 6}, ET::ui64), "mul", false); }, {4, 5, 6}, ET::ui64, ""},
      {"nd empty out", [&](Tensor &o) { return ScatterNDConfig(o, descriptor({4, 0, 6}, ET::si32), descriptor({2, 1}, ET::si64), descriptor({2, 0, 6}, ET::si32), "none"); }, {4, 0, 6}, ET::si32, ""},
      {"korvane unknown reduction", [&](Tensor &o) { return KorvaneScatterNDConfig(o, korvane, pairs, descriptor({3, 5, 8}, ET::f32), "sum"); }, {}, ET::f32,
       "Unexpected value"},
      {"korvane f16 updates of an add", [&](Tensor &o) { return KorvaneScatterNDConfig(o, korvane, pairs, descriptor({3, 5, 8}, ET::f16), "add"); }, {3, 4, 8}, ET::f32, ""},
      {"korvane f16 updates of a max", [&](Tensor &o) { return KorvaneScatterNDConfig(o, korvane, pairs, descriptor({3, 5, 8}, ET::f16), "max"); }, {}, ET::f32,
       "data, updates and out element types differ"},
      {"korvane count of unsigned indices", [&](Tensor &o) { return KorvaneScatterNDNoUpdateConfig(o, korvane, descriptor({3, 5, 2}, ET::ui32), "count"); }, {}, ET::f32,
       "unknown element type: ui32"},
      {"element dim", [&](Tensor &o) { return ScatterElementConfig(o, grid, idx, upd, 2, "none"); }, {}, ET::f32, "dim out of range"},
      {"element real indices", [&](Tensor &o) { return ScatterElementConfig(o, grid, descriptor({2, 6}, ET::f32), upd, 0, "none"); }, {}, ET::f32,
       "unknown element type: f32"},
      {"element unknown reduction", [&](Tensor &o) { return ScatterElementConfig(o, grid, idx, upd, 0, "sum"); }, {}, ET::f32,
       "Unexpected value"},
      {"element indices past out off the axis", [&](Tensor &o) { return ScatterElementConfig(o, grid, descriptor({2, 7}, ET::si64), descriptor({2, 7}, ET::f32), 0, "none"); }, {}, ET::f32,
       "indices larger than out off the scatter axis"},
      {"element into an empty axis", [&](Tensor &o) { return ScatterElementConfig(o, descriptor({0, 6}, ET::f32), idx, upd, 0, "none"); }, {}, ET::f32,
       "index value out of range"},
      {"element nothing into an empty axis", [&](Tensor &o) { return ScatterElementConfig(o, descriptor({0, 6}, ET::f32), descriptor({0, 6}, ET::si64), descriptor({0, 6}, ET::f32), 0, "none"); }, {0, 6}, ET::f32, ""},
      {"v2 f16 updates", [&](Tensor &o) { return ScatterElementV2Config(o, grid, idx, descriptor({2, 6}, ET::f16), 0, "add", true); }, {4, 6}, ET::f32, ""},
      {"v2 bool updates", [&](Tensor &o) { return ScatterElementV2Config(o, grid, idx, descriptor({2, 6}, ET::bool8), 0, "add", true); }, {}, ET::f32,
       "unsupported type yet"},
      {"mean f16 updates", [&](Tensor &o) { return ScatterMeanConfig(o, grid, idx, descriptor({2, 6}, ET::f16), 1, "mean"); }, {}, ET::f32,
       "data, updates and out element types differ"},
      {"mean v2 f16 updates", [&](Tensor &o) { return ScatterMeanV2Config(o, grid, idx, descriptor({2, 6}, ET::f16), 1, "mean", false); }, {4, 6}, ET::f32, ""},
      {"mean si4x2", [&](Tensor &o) { return ScatterMeanConfig(o, descriptor({4, 6}, ET::si4x2), idx, descriptor({2, 6}, ET::si4x2), 1, "mean"); }, {}, ET::f32,
       "unknown element type: si4x2"},
  });
}

} // namespace
} // namespace kxtl::native
