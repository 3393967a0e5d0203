#include "mutations.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <regex>

#include <fmt/format.h>

namespace sweep {

namespace {

constexpr long int64Min = std::numeric_limits<long>::min();
constexpr long int64Max = std::numeric_limits<long>::max();
constexpr long huge = long{1} << 40;

const ElementType everyType[] = {
    ElementType::cf8,    ElementType::f16,   ElementType::f32,     ElementType::f64,      ElementType::vbf16,
    ElementType::vf32,   ElementType::tf32,  ElementType::si4x2,   ElementType::si8,      ElementType::si16,
    ElementType::si32,   ElementType::si64,  ElementType::ui8,     ElementType::ui16,     ElementType::ui32,
    ElementType::ui64,   ElementType::bool8, ElementType::opaque8, ElementType::opaque64, ElementType::opaque2048,
    ElementType::invalid};

const std::pair<const char *, long> integerExtremes[] = {{"INT64_MIN", int64Min},
                                                         {"INT64_MAX", int64Max},
                                                         {"-1", -1},
                                                         {"-2^31", -(long{1} << 31)},
                                                         {"2^31", long{1} << 31},
                                                         {"2^32", long{1} << 32},
                                                         {"2^40", huge},
                                                         {"63", 63},
                                                         {"64", 64},
                                                         {"1000", 1000}};

const std::pair<const char *, double> realExtremes[] = {{"NaN", std::numeric_limits<double>::quiet_NaN()},
                                                        {"inf", std::numeric_limits<double>::infinity()},
                                                        {"-inf", -std::numeric_limits<double>::infinity()},
                                                        {"-0", -0.0},
                                                        {"-1", -1.0},
                                                        {"1e300", 1e300},
                                                        {"1e-310", 1e-310}};

// Element codes no type has: widths of 1, 3, 5, 6, 7 and 12 bytes.
const std::uint64_t unknownCodes[] = {0x12345, 0x30003, 0x50201, 0x60103, 0x70003, 0xC0203};

// Shapes whose elements no host buffer holds: a gigabyte of 2-byte
// elements, 2^62 elements in two extents and in one.
const std::pair<const char *, std::vector<long>> hugeShapes[] = {
    {"[16384,16384]", {16384, 16384}}, {"[2^31,2^31]", {long{1} << 31, long{1} << 31}}, {"[2^62]", {long{1} << 62}}};

} // namespace

ude::ArrayRef<ElementType> everyElementType() { return everyType; }

std::vector<TensorSpec *> everyTensor(CallSpec &call) {
  std::vector<TensorSpec *> tensors;
  for (auto *list : {&call.outputs, &call.inputs})
    for (ArgSpec &arg : *list) {
      if (arg.tag == TypeTag::Tensor && !arg.tensor.nullData && arg.tensor.type != ElementType::invalid)
        tensors.push_back(&arg.tensor);
      if (arg.tag == TypeTag::TensorArray)
        for (TensorSpec &tensor : arg.tensors)
          tensors.push_back(&tensor);
    }
  return tensors;
}

namespace {

// The call with every tensor of the first input's shape given extents of
// extent (the rank kept), integer lists reversed if asked, and the first
// input's elements differing from one another: a call whose result
// elements come from other positions, where a kernel does move them; the
// outputs as the config gives them. None without a first tensor input.
// With a rank, those tensors take that rank instead, and each integer list
// of one entry per axis of the first input (its length that rank's) the
// axes of the new rank in reverse: over rank 1 a transpose or a flip
// moves nothing.
std::optional<CallSpec> movedCall(const CallSpec &base, long extent, bool reversed, std::size_t rank = 0) {
  if (base.inputs.empty() || base.inputs[0].tag != TypeTag::Tensor || base.inputs[0].tensor.nullData ||
      base.inputs[0].tensor.type == ElementType::invalid)
    return std::nullopt;
  const std::vector<long> firstShape = base.inputs[0].tensor.shape;
  CallSpec moved = base;
  auto reshape = [&](TensorSpec &tensor) {
    if (tensor.shape != firstShape || tensor.nullData)
      return;
    if (rank > 0)
      tensor.shape.resize(rank);
    std::fill(tensor.shape.begin(), tensor.shape.end(), extent);
    tensor.strides.clear();
  };
  for (ArgSpec &arg : moved.outputs)
    if (arg.tag == TypeTag::Tensor)
      reshape(arg.tensor);
  for (ArgSpec &arg : moved.inputs) {
    if (arg.tag == TypeTag::Tensor)
      reshape(arg.tensor);
    if (rank > 0 && arg.tag == TypeTag::Int64Array && !firstShape.empty() && arg.words.size() == firstShape.size()) {
      arg.words.clear();
      for (std::size_t axis = rank; axis-- > 0;)
        arg.words.push_back(axis);
    }
    if (reversed && arg.tag == TypeTag::Int64Array)
      std::reverse(arg.words.begin(), arg.words.end());
  }
  TensorSpec &input = moved.inputs[0].tensor;
  std::size_t count = 1;
  for (long e : input.shape)
    count *= static_cast<std::size_t>(std::max(e, 1L));
  input.filled = false;
  input.values.clear();
  for (std::size_t e = 0; e < count; ++e)
    input.values.push_back(input.type == ElementType::bool8 ? static_cast<double>(e % 2)
                                                            : static_cast<double>(1 + e % 100));
  return moved;
}

std::optional<CallSpec> inAnotherType(const CallSpec &base, ElementType type);

// Gives a packed view strides of two units per element, in row-major
// order: its bytes lie in the first half of every second unit. False where
// the strides would pass 64 bits.
bool interleaved(TensorSpec &tensor, long unit) {
  std::vector<long> strides(tensor.shape.size());
  long step = 2 * unit;
  for (std::size_t d = tensor.shape.size(); d-- > 0;) {
    strides[d] = step;
    if (tensor.shape[d] < 1 || __builtin_mul_overflow(step, tensor.shape[d], &step))
      return false;
  }
  tensor.strides = std::move(strides);
  return true;
}

class Builder {
public:
  Builder(const CallSpec &base) : base(base) {}
  std::vector<Mutation> mutations;

  // The base call with change applied to a copy.
  void add(std::string what, const std::function<void(CallSpec &)> &change, bool output = false) {
    Mutation mutation{std::move(what), base, output, nullptr};
    change(mutation.call);
    mutations.push_back(std::move(mutation));
  }

  void tensorMutations(const std::string &name, bool output, std::size_t position,
                       const std::function<TensorSpec &(CallSpec &)> &at) {
    const TensorSpec &tensor = at(const_cast<CallSpec &>(base));
    const std::size_t rank = tensor.shape.size();
    for (ElementType type : everyType)
      if (type != tensor.type)
        add(
            fmt::format("{} type {}", name, typeName(type)), [&](CallSpec &call) { at(call).type = type; }, output);
    // Codes of no known type, of widths no kernel moves among them.
    for (std::uint64_t code : unknownCodes)
      add(
          fmt::format("{} type code {:#x}", name, code),
          [&](CallSpec &call) {
            at(call).type = static_cast<ElementType>(code);
            at(call).strides.clear();
          },
          output);
    for (std::size_t r = 0; r <= descriptorRoom; ++r)
      if (r != rank)
        add(
            fmt::format("{} rank {}", name, r),
            [&](CallSpec &call) {
              TensorSpec &changed = at(call);
              changed.shape.resize(r, 2);
              changed.strides.clear();
            },
            output);
    add(
        fmt::format("{} rank 12", name), [&](CallSpec &call) { at(call).shape.assign(12, 1); }, output);
    for (std::size_t d = 0; d < rank; ++d) {
      const std::pair<const char *, long> extents[] = {
          {"0", 0}, {"-1", -1}, {"INT64_MIN", int64Min}, {"INT64_MAX", int64Max}, {"2^40", huge}};
      for (const auto &[label, extent] : extents)
        add(
            fmt::format("{} extent[{}] {}", name, d, label), [&](CallSpec &call) { at(call).shape[d] = extent; },
            output);
      // A broadcast view: a stride of 0 lets the few bytes stand for any count.
      for (const auto &[label, extent] : {std::pair<const char *, long>{"2^40", huge}, {"INT64_MAX", int64Max}})
        add(
            fmt::format("{} extent[{}] {} over stride 0", name, d, label),
            [&](CallSpec &call) {
              TensorSpec &changed = at(call);
              changed.strides = packedStrides(changed.type, changed.shape);
              changed.shape[d] = extent;
              changed.strides[d] = 0;
            },
            output);
      add(
          fmt::format("{} extent[{}] +1", name, d), [&](CallSpec &call) { at(call).shape[d] += 1; }, output);
      add(
          fmt::format("{} extent[{}] -1", name, d),
          [&](CallSpec &call) { at(call).shape[d] = at(call).shape[d] > 0 ? at(call).shape[d] - 1 : 0; }, output);
      const std::pair<const char *, long> strides[] = {
          {"0", 0}, {"-stride", 0}, {"1 byte", 1}, {"INT64_MAX", int64Max}, {"INT64_MIN", int64Min}};
      for (const auto &[label, stride] : strides)
        add(
            fmt::format("{} stride[{}] {}", name, d, label),
            [&](CallSpec &call) {
              TensorSpec &changed = at(call);
              changed.strides = packedStrides(changed.type, changed.shape);
              changed.strides[d] = std::string(label) == "-stride" ? -changed.strides[d] : stride;
            },
            output);
      if (d + 1 < rank)
        add(
            fmt::format("{} stride[{}] overlapping stride[{}]", name, d, d + 1),
            [&](CallSpec &call) {
              TensorSpec &changed = at(call);
              changed.strides = packedStrides(changed.type, changed.shape);
              changed.strides[d] = changed.strides[d + 1];
            },
            output);
    }
    if (rank > 0)
      add(
          fmt::format("{} every stride 0", name),
          [&](CallSpec &call) { at(call).strides.assign(at(call).shape.size(), 0); }, output);
    add(
        fmt::format("{} storage one byte short", name), [&](CallSpec &call) { at(call).byteSizeDelta = -1; }, output);
    add(
        fmt::format("{} storage of 0 bytes", name), [&](CallSpec &call) { at(call).zeroByteSize = true; }, output);
    add(
        fmt::format("{} data misaligned by 1 byte", name), [&](CallSpec &call) { at(call).dataOffset = 1; }, output);
    add(
        fmt::format("{} null data", name), [&](CallSpec &call) { at(call).nullData = true; }, output);
    if (rank > 0) {
      add(
          fmt::format("{} null extents", name), [&](CallSpec &call) { at(call).nullShape = true; }, output);
      add(
          fmt::format("{} null strides", name), [&](CallSpec &call) { at(call).nullStrides = true; }, output);
    }
    // An axis of extent 1 is never stepped: any stride there must do.
    for (std::size_t d = 0; d < rank; ++d)
      for (const auto &[label, stride] : {std::pair<const char *, long>{"INT64_MIN", int64Min},
                                          {"INT64_MAX", int64Max},
                                          {"2^40", huge}})
        add(
            fmt::format("{} extent[{}] 1 over stride {}", name, d, label),
            [&](CallSpec &call) {
              TensorSpec &changed = at(call);
              changed.shape[d] = 1;
              changed.strides = packedStrides(changed.type, changed.shape);
              changed.strides[d] = stride;
            },
            output);
    // A descriptor without data whose shape alone would be huge: nothing
    // may be sized from it before the missing data is seen.
    for (const auto &[label, shape] : hugeShapes)
      add(
          fmt::format("{} {} without data", name, label),
          [&](CallSpec &call) {
            TensorSpec &changed = at(call);
            changed.shape = shape;
            changed.strides.clear();
            changed.nullData = true;
            changed.zeroByteSize = true;
          },
          output);
    // The invalid code, which has no data, over real bytes: nothing may be
    // sized from its extents either.
    for (const auto &[label, shape] : hugeShapes)
      add(
          fmt::format("{} invalid type code {} over its bytes", name, label),
          [&](CallSpec &call) {
            TensorSpec &changed = at(call);
            changed.typeCode = kxtl::getElementTypeCode(ElementType::invalid);
            changed.statedShape = shape;
          },
          output);
    if (output)
      return;
    (void)position;
    // Element values: indices and counts out of range, special reals.
    if (kxtl::isFloatType(tensor.type)) {
      for (const auto &[label, value] : realExtremes)
        add(fmt::format("{} elements {}", name, label), [&](CallSpec &call) {
          at(call).filled = true;
          at(call).fillFloat = value;
        });
    } else {
      for (const auto &[label, value] : integerExtremes)
        add(fmt::format("{} elements {}", name, label), [&](CallSpec &call) {
          at(call).filled = true;
          at(call).fillInteger = value;
        });
    }
  }

  // Every tensor broadcast at once along one axis: 2^40 elements over
  // stride 0 there, the other extents kept or all 1; then each output with
  // one input; then every tensor of an unknown element code.
  void broadcastEveryTensor() {
    std::size_t rank = 0;
    for (TensorSpec *tensor : everyTensor(const_cast<CallSpec &>(base)))
      rank = std::max(rank, tensor->shape.size());
    for (std::size_t d = 0; d < rank; ++d)
      for (bool othersOne : {false, true})
        add(
            fmt::format("every tensor extent[{}] 2^40 over stride 0{}", d, othersOne ? ", other extents 1" : ""),
            [=](CallSpec &call) {
              for (TensorSpec *tensor : everyTensor(call)) {
                if (tensor->shape.size() <= d)
                  continue;
                if (othersOne)
                  std::fill(tensor->shape.begin(), tensor->shape.end(), 1);
                tensor->strides = packedStrides(tensor->type, tensor->shape);
                tensor->shape[d] = huge;
                tensor->strides[d] = 0;
              }
            },
            true);
    // Each output with each tensor input alone, the others as they were (a
    // table operand keeps its length).
    const std::size_t tensors = everyTensor(const_cast<CallSpec &>(base)).size();
    for (std::size_t o = 0; o < base.outputs.size() && tensors > 2; ++o)
      for (std::size_t i = 0; i < base.inputs.size(); ++i) {
        if (base.outputs[o].tag != TypeTag::Tensor || base.inputs[i].tag != TypeTag::Tensor ||
            base.inputs[i].tensor.nullData)
          continue;
        const std::size_t pairRank = std::min(base.outputs[o].tensor.shape.size(), base.inputs[i].tensor.shape.size());
        for (std::size_t d = 0; d < pairRank; ++d)
          add(
              fmt::format("output {} and input {} extent[{}] 2^40 over stride 0, other extents 1", o, i, d),
              [=](CallSpec &call) {
                for (TensorSpec *tensor : {&call.outputs[o].tensor, &call.inputs[i].tensor}) {
                  std::fill(tensor->shape.begin(), tensor->shape.end(), 1);
                  tensor->strides = packedStrides(tensor->type, tensor->shape);
                  tensor->shape[d] = huge;
                  tensor->strides[d] = 0;
                }
              },
              true);
      }
    for (std::uint64_t code : unknownCodes)
      add(
          fmt::format("every tensor type code {:#x}", code),
          [=](CallSpec &call) {
            for (TensorSpec *tensor : everyTensor(call)) {
              tensor->type = static_cast<ElementType>(code);
              tensor->strides.clear();
            }
            for (ElementType &preset : call.presets)
              preset = ElementType::invalid;
          },
          true);
  }

  // A tensor argument given as a Ptr to the host's own kxtl::Tensor: the
  // same view, and views a descriptor could not pass.
  void pointedTensors(const std::string &name, bool output, const std::function<ArgSpec &(CallSpec &)> &at) {
    const std::vector<std::pair<const char *, std::function<void(TensorSpec &)>>> variants = {
        {"", [](TensorSpec &) {}},
        {" one element past its storage",
         [](TensorSpec &tensor) { tensor.byteSizeDelta = -elementWidth(tensor.type); }},
        {" at byte offset 1", [](TensorSpec &tensor) { tensor.dataOffset = 1; }},
        {" of 2^40 elements over stride 0",
         [](TensorSpec &tensor) {
           if (tensor.shape.empty())
             tensor.shape = {1};
           tensor.strides = packedStrides(tensor.type, tensor.shape);
           tensor.shape[0] = huge;
           tensor.strides[0] = 0;
         }},
        {" of rank 11 past its storage", [](TensorSpec &tensor) {
           tensor.shape.assign(11, 2);
           tensor.strides.clear();
           tensor.byteSizeDelta = -static_cast<std::int64_t>(viewBytes(tensor)) + elementWidth(tensor.type);
         }}};
    for (const auto &[label, change] : variants)
      add(
          fmt::format("{} a Ptr to a tensor{}", name, label),
          [&](CallSpec &call) {
            ArgSpec &arg = at(call);
            arg.tag = TypeTag::Ptr;
            arg.pointsAtTensor = true;
            change(arg.tensor);
          },
          output);
  }

  // Output moved at the first byte of the argument under (outputs first,
  // then inputs), one element after it and one before, compared with the
  // call over separate buffers; asGiven: the call's outputs as they are,
  // not the config's.
  void placeOver(const std::string &what, const CallSpec &from, bool asGiven,
                 const std::shared_ptr<const CallSpec> &separate, std::size_t moved, int under,
                 const TensorSpec &underTensor) {
    const TensorSpec &out = from.outputs[moved].tensor;
    // One element of the wider type, so that both views stay aligned.
    const long step = std::max(elementWidth(underTensor.type), elementWidth(out.type));
    // Sizes that permit: both views in one buffer a call can be given.
    if (viewBytes(underTensor) + viewBytes(out) + static_cast<std::uint64_t>(step) > largestBuffer)
      return;
    std::vector<long> shifts = {0, 1, -1};
#ifdef KXTL_SWEEP_DIRECT_CALLS
    // Also by a row of the output and a row of the argument under it (a
    // whole index tuple of an index input), in whole steps, after and
    // before: a kernel that reads a row or a tuple again after its results
    // overwrote it differs only there from separate buffers.
    for (const TensorSpec *tensor : {&out, &underTensor}) {
      if (tensor->shape.empty() || tensor->shape.back() < 2)
        continue;
      long bytes = 0;
      if (__builtin_mul_overflow(tensor->shape.back(), elementWidth(tensor->type), &bytes))
        continue;
      const long rowSteps = bytes / step + (bytes % step != 0);
      for (long shift : {rowSteps, -rowSteps})
        if (std::find(shifts.begin(), shifts.end(), shift) == shifts.end() &&
            viewBytes(underTensor) + viewBytes(out) + static_cast<std::uint64_t>(rowSteps * step) <= largestBuffer)
          shifts.push_back(shift);
    }
#endif
    for (long shift : shifts) {
      const std::string where = shift == 1    ? " one element after"
                                : shift == -1 ? " one element before"
                                : shift > 0   ? fmt::format(" {} elements after", shift)
                                : shift < 0   ? fmt::format(" {} elements before", -shift)
                                              : std::string();
      Mutation mutation{what + where, from, asGiven, separate};
      TensorSpec &shared = mutation.call.outputs[moved].tensor;
      shared.shareWith = under;
      shared.shareOffset = shift * step;
      mutations.push_back(std::move(mutation));
    }
  }

  // The output over an input's bytes (the same view, one element after and
  // one before it), the shared buffer holding the input's values; compared
  // with the call over separate buffers.
  void sharedBuffers(const CallSpec &from, const std::string &prefix, std::size_t onlyInput = SIZE_MAX) {
    const auto separate = std::make_shared<const CallSpec>(from);
    const std::size_t outputs = from.outputs.size();
    for (std::size_t o = 0; o < outputs; ++o) {
      const TensorSpec &out = from.outputs[o].tensor;
      if (from.outputs[o].tag != TypeTag::Tensor || out.type == ElementType::invalid || out.nullData)
        continue;
      for (std::size_t i = 0; i < from.inputs.size(); ++i) {
        if (onlyInput != SIZE_MAX && i != onlyInput)
          continue;
        // An operand left out has no bytes to share.
        const TensorSpec &input = from.inputs[i].tensor;
        if (from.inputs[i].tag != TypeTag::Tensor || input.nullData || input.type == ElementType::invalid)
          continue;
        placeOver(fmt::format("{}output {} over input {}", prefix, o, i), from, true, separate, o,
                  static_cast<int>(outputs + i), input);
      }
    }
  }

  // Every tensor of the first input's shape given a huge one without data
  // at once, or every input of it the invalid code over its bytes: operands that must
  // agree in shape do, and nothing may be sized from them before the
  // missing data is seen.
  void hugeShapesWithoutData() {
    if (base.inputs.empty() || base.inputs[0].tag != TypeTag::Tensor || base.inputs[0].tensor.nullData)
      return;
    const std::vector<long> shape = base.inputs[0].tensor.shape;
    std::size_t alike = 0;
    for (TensorSpec *tensor : everyTensor(const_cast<CallSpec &>(base)))
      alike += tensor->shape == shape;
    if (alike < 3)
      return;
    for (const auto &[label, huge] : hugeShapes) {
      add(
          fmt::format("every tensor of input 0's shape {} without data", label),
          [&](CallSpec &call) {
            for (TensorSpec *tensor : everyTensor(call))
              if (tensor->shape == shape) {
                tensor->shape = huge;
                tensor->strides.clear();
                tensor->nullData = true;
                tensor->zeroByteSize = true;
              }
          },
          true);
      // The outputs keep theirs: an output of the invalid code is one of
      // the widest elements, which extents packed for the type would
      // overlap.
      add(
          fmt::format("every input of input 0's shape invalid type code {} over its bytes", label),
          [&](CallSpec &call) {
            for (ArgSpec &arg : call.inputs)
              if (arg.tag == TypeTag::Tensor && !arg.tensor.nullData && arg.tensor.shape == shape) {
                arg.tensor.typeCode = kxtl::getElementTypeCode(ElementType::invalid);
                arg.tensor.statedShape = huge;
              }
          },
          true);
    }
  }

  // Each pair of outputs over each other's bytes (the same first byte, the
  // later one element after and before the earlier): a success must give
  // what separate buffers give, which bytes written twice cannot.
  // A base call may leave an output without elements (a count of 0): then
  // also the calls with each integer parameter 1 and 2 more, the outputs
  // as the config gives them.
  void outputsOverEachOther() {
    bool empty = false;
    for (const ArgSpec &output : base.outputs)
      empty = empty || (output.tag == TypeTag::Tensor && viewBytes(output.tensor) == 0);
    outputsOverEachOther(base, "", true);
    if (base.outputs.size() < 2)
      return;
    // Outputs of one element or of equal values can hold what separate
    // buffers give by chance: also over extents of 3 and elements that
    // differ.
    if (const std::optional<CallSpec> moved = movedCall(base, 3, false))
      outputsOverEachOther(*moved, "extents 3, elements differing: ", false);
    if (!empty)
      return;
    for (std::size_t i = 0; i < base.inputs.size(); ++i)
      if (base.inputs[i].tag == TypeTag::Int64)
        for (std::uint64_t more : {1u, 2u}) {
          CallSpec larger = base;
          larger.inputs[i].bits += more;
          outputsOverEachOther(larger, fmt::format("input {} {} more: ", i, more), false);
        }
  }

  void outputsOverEachOther(const CallSpec &from, const std::string &prefix, bool asGiven) {
    const auto separate = std::make_shared<const CallSpec>(from);
    auto usable = [&from](std::size_t o) {
      const TensorSpec &tensor = from.outputs[o].tensor;
      return from.outputs[o].tag == TypeTag::Tensor && tensor.type != ElementType::invalid && !tensor.nullData &&
             tensor.shareWith < 0;
    };
    for (std::size_t a = 0; a < from.outputs.size(); ++a)
      for (std::size_t b = a + 1; b < from.outputs.size(); ++b) {
        if (!usable(a) || !usable(b))
          continue;
        placeOver(fmt::format("{}output {} over output {}", prefix, b, a), from, asGiven, separate, b,
                  static_cast<int>(a), from.outputs[a].tensor);
      }
  }

  // Each tensor input broadcast along its last axis of extent 2 or more
  // (stride 0 there), and with a gap after each element, under every output
  // in turn: a kernel reading the input's storage around its elements must
  // read there what separate buffers hold.
  void sharedSpreadInputs() {
    for (std::size_t i = 0; i < base.inputs.size(); ++i) {
      const ArgSpec &arg = base.inputs[i];
      if (arg.tag != TypeTag::Tensor || arg.tensor.nullData || arg.tensor.type == ElementType::invalid ||
          arg.tensor.shape.empty() || !arg.tensor.strides.empty())
        continue;
      const std::vector<long> &shape = arg.tensor.shape;
      const std::vector<long> packed = packedStrides(arg.tensor.type, shape);
      for (std::size_t d = shape.size(); d-- > 0;)
        if (shape[d] > 1) {
          CallSpec broadcast = base;
          broadcast.inputs[i].tensor.strides = packed;
          broadcast.inputs[i].tensor.strides[d] = 0;
          sharedBuffers(broadcast, fmt::format("input {} stride[{}] 0: ", i, d), i);
          break;
        }
      CallSpec gapped = base;
      gapped.inputs[i].tensor.strides = packed;
      for (long &stride : gapped.inputs[i].tensor.strides)
        stride *= 2;
      sharedBuffers(gapped, fmt::format("input {} strides doubled: ", i), i);
    }
  }

  // For a record that keeps an input that is its output's very view: output
  // 0 as input 0's view on calls whose elements move (a result element that
  // comes from other positions, as a flip or a transpose gives): extents of
  // 2 and 3, integer lists reversed, and elements that differ from one
  // another; compared with separate buffers. A call whose elements all stay
  // put cannot tell a kernel that reads before it writes.
  void inPlaceMovingCalls() {
    if (base.outputs.empty() || base.outputs[0].tag != TypeTag::Tensor)
      return;
    bool lists = false;
    for (const ArgSpec &arg : base.inputs)
      lists = lists || (arg.tag == TypeTag::Int64Array && arg.words.size() > 1);
    auto add = [&](const CallSpec &from, long extent, bool reversed, std::size_t rank, const std::string &type) {
      const std::optional<CallSpec> moved = movedCall(from, extent, reversed, rank);
      if (!moved)
        return false;
      Mutation mutation{fmt::format("{}output 0 as input 0's view, {}extents {}{}, elements moved", type,
                                    rank > 0 ? fmt::format("rank {}, axis lists reversed, ", rank) : "", extent,
                                    reversed ? ", integer lists reversed" : ""),
                        *moved, false, std::make_shared<const CallSpec>(*moved)};
      mutation.call.outputs[0].tensor.shareWith = static_cast<int>(moved->outputs.size());
      mutation.call.outputs[0].tensor.shareOffset = 0;
      mutations.push_back(std::move(mutation));
      return true;
    };
    for (long extent : {2L, 3L})
      for (bool reversed : {false, true}) {
        if (reversed && !lists)
          continue;
        if (!add(base, extent, reversed, 0, ""))
          return;
      }
    // A base call of rank 1 moves nothing by its axes: ranks 2 and 3, also
    // in binary32, which fast paths take where they leave other types to
    // the reference kernels.
    if (base.inputs[0].tensor.shape.size() != 1)
      return;
    const std::optional<CallSpec> f32 = inAnotherType(base, ElementType::f32);
    for (std::size_t rank : {2u, 3u}) {
      add(base, rank == 2 ? 3 : 2, false, rank, "");
      if (f32)
        add(*f32, rank == 2 ? 3 : 2, false, rank, "in f32: ");
    }
  }

  // Each input in turn, of an alignment-1 type (opaque64, opaque128) with
  // every tensor of input 0's type, each element 1.5 widths after the last
  // along its last axis and the outer axes packed over that, over bytes
  // that differ from their neighbours; compared with the same call over
  // those elements packed, which a byte-by-byte copy of each element gives.
  // A kernel that addresses such a view as an array of its type reads other
  // bytes.
  void offWidthViews() {
    for (ElementType type : {ElementType::opaque64, ElementType::opaque128}) {
      const std::optional<CallSpec> typed = inAnotherType(base, type);
      if (!typed)
        continue;
      for (std::size_t i = 0; i < typed->inputs.size(); ++i)
        offWidthView(*typed, i, type);
    }
  }

  // Input i of the typed call off its width, and the same call packed.
  void offWidthView(const CallSpec &typed, std::size_t i, ElementType type) {
    if (typed.inputs[i].tag != TypeTag::Tensor)
      return;
    const TensorSpec &input = typed.inputs[i].tensor;
    if (input.type != type || input.nullData || input.shape.empty() || !input.statedShape.empty())
      return;
    const long width = kxtl::getElementByteWidth(type);
    std::vector<long> strides(input.shape.size());
    long step = width + width / 2;
    long count = 1;
    bool fits = true;
    for (std::size_t d = input.shape.size(); d-- > 0;) {
      strides[d] = step;
      fits = fits && input.shape[d] >= 1 && !__builtin_mul_overflow(step, input.shape[d], &step) &&
             !__builtin_mul_overflow(count, input.shape[d], &count);
    }
    CallSpec off = typed;
    TensorSpec &view = off.inputs[i].tensor;
    view.strides = strides;
    if (!fits || count > 4096 || viewBytes(view) > largestBuffer)
      return;
    view.bytes.resize(static_cast<std::size_t>(viewBytes(view)));
    for (std::size_t b = 0; b < view.bytes.size(); ++b)
      view.bytes[b] = static_cast<unsigned char>(b * 7 + 1);
    CallSpec packed = typed;
    std::vector<unsigned char> &elements = packed.inputs[i].tensor.bytes;
    for (long index = 0; index < count; ++index) {
      long rest = index;
      long at = 0;
      for (std::size_t d = input.shape.size(); d-- > 0;) {
        at += rest % input.shape[d] * strides[d];
        rest /= input.shape[d];
      }
      elements.insert(elements.end(), view.bytes.begin() + at, view.bytes.begin() + at + width);
    }
    mutations.push_back({fmt::format("input {} in {}, an element every {} bytes", i, typeName(type), width + width / 2),
                         std::move(off), false, std::make_shared<const CallSpec>(std::move(packed))});
  }

  // For a record with a config, the base call with input 0's first axis
  // one longer, and that of every tensor input whose first extent is the
  // same (a batch the operands share), their elements repeated, on the
  // config's shapes: the kernel must take the shapes its own config gives
  // where it takes those inputs with other outputs (a config giving an
  // extent its kernel does not write).
  void configShapes() {
    if (base.inputs.empty() || base.inputs[0].tag != TypeTag::Tensor || base.inputs[0].tensor.nullData ||
        base.inputs[0].tensor.type == ElementType::invalid || base.inputs[0].tensor.shape.empty() ||
        base.inputs[0].tensor.shape[0] < 1 || !base.inputs[0].tensor.strides.empty())
      return;
    const long first = base.inputs[0].tensor.shape[0];
    Mutation mutation{"input 0's first axis one longer, on the config's shapes", base, false, nullptr};
    for (ArgSpec &arg : mutation.call.inputs)
      if (arg.tag == TypeTag::Tensor && !arg.tensor.nullData && !arg.tensor.shape.empty() &&
          arg.tensor.shape[0] == first && arg.tensor.strides.empty())
        arg.tensor.shape[0] += 1;
    // The base call's outputs, and those with a first extent of input 0's
    // one longer too.
    CallSpec grown = mutation.call;
    bool grew = false;
    for (ArgSpec &arg : grown.outputs)
      if (arg.tag == TypeTag::Tensor && !arg.tensor.nullData && !arg.tensor.shape.empty() &&
          arg.tensor.shape[0] == first && arg.tensor.strides.empty()) {
        arg.tensor.shape[0] += 1;
        grew = true;
      }
    mutation.otherOutputs.push_back(mutation.call);
    if (grew)
      mutation.otherOutputs.push_back(std::move(grown));
    mutations.push_back(std::move(mutation));
  }

  // For a record with a config, the cases a host meets first with an empty
  // or a dynamic batch: every tensor of input 0's shape with an extent of 0
  // on each axis in turn, also with each input of that shape given 1 there
  // (an empty operand beside one that broadcasts), and every input of that
  // shape with the extent not known yet, the kernel given it at its bound.
  // A config may refuse none of them that its kernel computes.
  void emptyAndUnknownExtents() {
    if (base.inputs.empty() || base.inputs[0].tag != TypeTag::Tensor || base.inputs[0].tensor.nullData ||
        base.inputs[0].tensor.type == ElementType::invalid || !base.inputs[0].tensor.strides.empty())
      return;
    const std::vector<long> shape = base.inputs[0].tensor.shape;
    const auto alike = [&shape](const TensorSpec &tensor) {
      return tensor.shape == shape && tensor.strides.empty() && tensor.statedShape.empty();
    };
    std::vector<std::size_t> alikeInputs;
    for (std::size_t i = 0; i < base.inputs.size(); ++i)
      if (base.inputs[i].tag == TypeTag::Tensor && !base.inputs[i].tensor.nullData && alike(base.inputs[i].tensor))
        alikeInputs.push_back(i);
    for (std::size_t d = 0; d < shape.size(); ++d) {
      const auto emptied = [&](CallSpec &call) {
        for (TensorSpec *tensor : everyTensor(call))
          if (alike(*tensor))
            tensor->shape[d] = 0;
      };
      add(fmt::format("every tensor of input 0's shape extent[{}] 0", d), emptied);
      if (alikeInputs.size() > 1)
        for (std::size_t i : alikeInputs)
          add(fmt::format("every tensor of input 0's shape extent[{}] 0, input {}'s 1", d, i), [&](CallSpec &call) {
            emptied(call);
            call.inputs[i].tensor.shape[d] = 1;
          });
      if (shape[d] < 1)
        continue;
      add(fmt::format("every input of input 0's shape extent[{}] not known yet", d), [&](CallSpec &call) {
        for (std::size_t i : alikeInputs)
          call.inputs[i].tensor.shape[d] = -shape[d];
      });
      mutations.back().atBound = true;
    }
  }

  // For a device record, each tensor output in the gaps of each tensor
  // input: both views step two units (the wider of their widths) per
  // element, the input from the buffer's first byte and the output one
  // unit after, so that the strides prove their bytes apart. A refusal
  // that names bytes they share is a fault; a success must give what
  // separate buffers give.
  void outputsApartFromInputs() {
    for (std::size_t o = 0; o < base.outputs.size(); ++o) {
      const TensorSpec &out = base.outputs[o].tensor;
      if (base.outputs[o].tag != TypeTag::Tensor || out.type == ElementType::invalid || out.nullData ||
          out.shape.empty() || !out.strides.empty())
        continue;
      for (std::size_t i = 0; i < base.inputs.size(); ++i) {
        const TensorSpec &input = base.inputs[i].tensor;
        if (base.inputs[i].tag != TypeTag::Tensor || input.type == ElementType::invalid || input.nullData ||
            input.shape.empty() || !input.strides.empty() || !input.statedShape.empty())
          continue;
        const long unit = std::max(elementWidth(out.type), elementWidth(input.type));
        CallSpec apart = base;
        TensorSpec &outView = apart.outputs[o].tensor;
        TensorSpec &inView = apart.inputs[i].tensor;
        if (!interleaved(outView, unit) || !interleaved(inView, unit) ||
            viewBytes(outView) + viewBytes(inView) + static_cast<std::uint64_t>(unit) > largestBuffer)
          continue;
        Mutation mutation{fmt::format("output {} in the gaps of input {}, proved apart", o, i), apart, true,
                          std::make_shared<const CallSpec>(apart)};
        mutation.call.outputs[o].tensor.shareWith = static_cast<int>(base.outputs.size() + i);
        mutation.call.outputs[o].tensor.shareOffset = unit;
        mutation.refusalFaults = {"shares bytes with", "byte range meets"};
        mutations.push_back(std::move(mutation));
      }
    }
  }

  // For a device record, each integer parameter one more than input 0's
  // last extent and than its element count: a count of results (a top-k's
  // k) past what the call can select, whose slots a success must still
  // write.
  void countsPastTheInput() {
    if (base.inputs.empty() || base.inputs[0].tag != TypeTag::Tensor || base.inputs[0].tensor.shape.empty())
      return;
    const std::vector<long> &shape = base.inputs[0].tensor.shape;
    long count = 1;
    for (long extent : shape)
      if (extent < 0 || __builtin_mul_overflow(count, extent, &count))
        return;
    for (std::size_t i = 1; i < base.inputs.size(); ++i) {
      if (base.inputs[i].tag != TypeTag::Int64)
        continue;
      const std::pair<const char *, long> values[] = {{"last extent", shape.back() + 1},
                                                      {"element count", count + 1}};
      for (const auto &[label, value] : values)
        add(fmt::format("input {} one more than input 0's {}", i, label),
            [i, value = value](CallSpec &call) { call.inputs[i].bits = static_cast<std::uint64_t>(value); });
    }
  }

  // For a device record, whose kernels load and store elements of their
  // own type: every tensor of input 0's type in one element of each
  // narrower type (a kernel that loads its own width overruns it), in each
  // other type of the same width, and in each narrower type over the
  // strides of input 0's (gaps after every element, which must keep their
  // bytes).
  void deviceElementTypes() {
    if (base.inputs.empty() || base.inputs[0].tag != TypeTag::Tensor || base.inputs[0].tensor.nullData ||
        base.inputs[0].tensor.type == ElementType::invalid)
      return;
    const ElementType own = base.inputs[0].tensor.type;
    const long width = kxtl::getElementByteWidth(own);
    for (ElementType type : everyType) {
      const long other = kxtl::getElementByteWidth(type);
      if (type == own || type == ElementType::invalid || other <= 0 || other > width || kxtl::isOpaqueType(type))
        continue;
      auto inType = [own, type](CallSpec &call, const std::function<void(TensorSpec &)> &change) {
        for (TensorSpec *tensor : everyTensor(call))
          if (tensor->type == own) {
            change(*tensor);
            tensor->type = type;
            tensor->values.clear();
          }
        for (ElementType &preset : call.presets)
          if (preset == own)
            preset = type;
      };
      if (other == width) {
        add(
            fmt::format("every tensor of input 0's type in {}", typeName(type)),
            [=](CallSpec &call) { inType(call, [](TensorSpec &tensor) { tensor.strides.clear(); }); }, true);
        continue;
      }
      // Aligned as a host's allocator aligns a block (here and below): an
      // alignment check does not stand in front of the overrun.
      add(
          fmt::format("every tensor of input 0's type one element of {}", typeName(type)),
          [=](CallSpec &call) {
            inType(call, [](TensorSpec &tensor) {
              std::fill(tensor.shape.begin(), tensor.shape.end(), 1);
              tensor.strides.clear();
              tensor.alignment = 16;
            });
          },
          true);
      add(
          fmt::format("every tensor of input 0's type in {} over {} strides", typeName(type), typeName(own)),
          [=](CallSpec &call) {
            inType(call, [own](TensorSpec &tensor) {
              tensor.strides = packedStrides(own, tensor.shape);
              tensor.alignment = 16;
            });
          },
          true);
    }
  }

private:
  const CallSpec &base;
};

// The call with every tensor of the first input's element type in another:
// half precision, which some fast paths leave to the reference kernels.
std::optional<CallSpec> inAnotherType(const CallSpec &base, ElementType type) {
  CallSpec call = base;
  const std::vector<TensorSpec *> tensors = everyTensor(call);
  if (tensors.empty())
    return std::nullopt;
  ElementType first = ElementType::invalid;
  for (const ArgSpec &arg : base.inputs)
    if (arg.tag == TypeTag::Tensor && arg.tensor.type != ElementType::invalid && !arg.tensor.nullData) {
      first = arg.tensor.type;
      break;
    }
  if (first == ElementType::invalid || first == type)
    return std::nullopt;
  for (TensorSpec *tensor : tensors)
    if (tensor->type == first) {
      tensor->type = type;
      tensor->strides.clear();
      tensor->values.clear();
    }
  for (ElementType &preset : call.presets)
    if (preset == first)
      preset = type;
  return call;
}

} // namespace

std::vector<Mutation> hostileMutations(const Record &record, const CallSpec &base) {
  Builder builder(base);
  const std::size_t outputs = base.outputs.size();
  // Fewer arguments than declared.
  if (base.passInputs > 0) {
    builder.add("one input fewer", [](CallSpec &call) { call.passInputs -= 1; });
    builder.add("no inputs", [](CallSpec &call) { call.passInputs = 0; });
  }
  if (base.passOutputs > 0) {
    builder.add(
        "one output fewer", [](CallSpec &call) { call.passOutputs -= 1; }, true);
    builder.add(
        "no outputs", [](CallSpec &call) { call.passOutputs = 0; }, true);
  }
  for (std::size_t o = 0; o < outputs; ++o) {
    if (base.outputs[o].tag != TypeTag::Tensor)
      continue;
    const std::string name = fmt::format("output {}", o);
    builder.add(
        name + " tag int64_t", [o](CallSpec &call) { call.outputs[o].tag = TypeTag::Int64; }, true);
    builder.add(
        name + " tag Ptr null", [o](CallSpec &call) { call.outputs[o].tag = TypeTag::Ptr; }, true);
    builder.tensorMutations(name, true, o, [o](CallSpec &call) -> TensorSpec & { return call.outputs[o].tensor; });
    builder.pointedTensors(name, true, [o](CallSpec &call) -> ArgSpec & { return call.outputs[o]; });
  }
#ifdef KXTL_SWEEP_DIRECT_CALLS
  // The writers under failing allocations: the outputs packed as the config
  // gives them, each with a gap after every element, and each over each
  // input's very view.
  builder.add("each allocation failing in turn", [](CallSpec &) {});
  builder.mutations.back().failingAllocations = true;
  builder.add(
      "each allocation failing in turn, every output gapped",
      [](CallSpec &call) {
        for (ArgSpec &output : call.outputs)
          if (output.tag == TypeTag::Tensor && output.tensor.strides.empty() && !output.tensor.nullData &&
              output.tensor.statedShape.empty() &&
              std::all_of(output.tensor.shape.begin(), output.tensor.shape.end(), [](long e) { return e >= 0; })) {
            output.tensor.strides = packedStrides(output.tensor.type, output.tensor.shape);
            for (long &stride : output.tensor.strides)
              stride *= 2;
          }
      },
      true);
  builder.mutations.back().failingAllocations = true;
  const std::size_t beforeShared = builder.mutations.size();
#endif
  builder.sharedBuffers(base, "");
#ifdef KXTL_SWEEP_DIRECT_CALLS
  static const std::regex veryView("output [0-9]+ over input [0-9]+");
  for (std::size_t m = beforeShared; m < builder.mutations.size(); ++m)
    if (std::regex_match(builder.mutations[m].what, veryView))
      builder.mutations[m].failingAllocations = true;
#endif
  if (const std::optional<CallSpec> half = inAnotherType(base, ElementType::f16))
    builder.sharedBuffers(*half, "in f16: ");
  builder.hugeShapesWithoutData();
  builder.sharedSpreadInputs();
  builder.outputsOverEachOther();
  if (record.keepsIdenticalView)
    builder.inPlaceMovingCalls();
  if (record.isDevice()) {
    builder.deviceElementTypes();
    builder.countsPastTheInput();
    builder.outputsApartFromInputs();
  }
  if (record.hasConfig())
    builder.configShapes();
#ifdef KXTL_SWEEP_AGREEMENT
  if (record.hasConfig())
    builder.emptyAndUnknownExtents();
#endif
  builder.offWidthViews();
  builder.broadcastEveryTensor();
#ifdef KXTL_SWEEP_DIRECT_CALLS
  builder.add("each tensor a view past its Storage, given directly", [](CallSpec &) {});
  builder.mutations.back().unfitViews = true;
#endif
  for (std::size_t i = 0; i < base.inputs.size(); ++i) {
    const ArgSpec &arg = base.inputs[i];
    const std::string name = fmt::format("input {}", i);
    // A wrong tag: every argument refuses the tags of the others.
    for (TypeTag tag : {TypeTag::Tensor, TypeTag::Int64, TypeTag::Double, TypeTag::Str, TypeTag::Int64Array,
                        TypeTag::TensorArray, TypeTag::Ptr, static_cast<TypeTag>(0x777)})
      if (tag != arg.tag)
        builder.add(fmt::format("{} tag {}", name, tagName(tag)), [=](CallSpec &call) {
          ArgSpec &changed = call.inputs[i];
          changed = ArgSpec();
          changed.tag = tag;
          changed.tensor.shape = {2};
        });
    switch (arg.tag) {
    case TypeTag::Tensor:
      builder.tensorMutations(name, false, i, [i](CallSpec &call) -> TensorSpec & { return call.inputs[i].tensor; });
      if (!arg.tensor.nullData && arg.tensor.type != ElementType::invalid)
        builder.pointedTensors(name, false, [i](CallSpec &call) -> ArgSpec & { return call.inputs[i]; });
      break;
    case TypeTag::TensorArray: {
      builder.add(name + " no tensors", [i](CallSpec &call) { call.inputs[i].tensors.clear(); });
      builder.add(name + " count 2^40 over one", [i](CallSpec &call) {
        call.inputs[i].lengthOverridden = true;
        call.inputs[i].length = std::uint64_t{1} << 40;
      });
      builder.add(name + " count -1", [i](CallSpec &call) {
        call.inputs[i].lengthOverridden = true;
        call.inputs[i].length = ~std::uint64_t{0};
      });
      builder.add(name + " null records", [i](CallSpec &call) { call.inputs[i].nullPointer = true; });
      builder.add(name + " one tensor more", [i](CallSpec &call) {
        call.inputs[i].tensors.push_back(call.inputs[i].tensors.empty() ? TensorSpec() : call.inputs[i].tensors[0]);
      });
      for (std::size_t t = 0; t < arg.tensors.size(); ++t)
        builder.tensorMutations(fmt::format("{}[{}]", name, t), false, i,
                                [i, t](CallSpec &call) -> TensorSpec & { return call.inputs[i].tensors[t]; });
      break;
    }
    case TypeTag::Str:
    case TypeTag::Int64Array:
    case TypeTag::DoubleArray:
    case TypeTag::FloatArray: {
      builder.add(name + " length 2^40 over its bytes", [i](CallSpec &call) {
        call.inputs[i].lengthOverridden = true;
        call.inputs[i].length = std::uint64_t{1} << 40;
      });
      builder.add(name + " length 2^63", [i](CallSpec &call) {
        call.inputs[i].lengthOverridden = true;
        call.inputs[i].length = std::uint64_t{1} << 63;
      });
      builder.add(name + " null with a length", [i](CallSpec &call) {
        call.inputs[i].nullPointer = true;
        if (!call.inputs[i].lengthOverridden && call.inputs[i].words.empty() && call.inputs[i].text.empty()) {
          call.inputs[i].lengthOverridden = true;
          call.inputs[i].length = 8;
        }
      });
      if (arg.tag == TypeTag::Str) {
        builder.add(name + " empty", [i](CallSpec &call) { call.inputs[i].text.clear(); });
        builder.add(name + " unknown word", [i](CallSpec &call) { call.inputs[i].text = "\xff\x01unknown"; });
        builder.add(name + " of 4096 bytes", [i](CallSpec &call) { call.inputs[i].text.assign(4096, 'a'); });
        break;
      }
      const bool integers = arg.tag == TypeTag::Int64Array;
      const std::size_t width = arg.tag == TypeTag::FloatArray ? 4 : 8;
      builder.add(name + " empty", [i](CallSpec &call) { call.inputs[i].words.clear(); });
      builder.add(name + " one element more", [=](CallSpec &call) {
        auto &list = call.inputs[i].words;
        list.push_back(list.empty() ? (integers ? 1 : doubleBits(1.0)) : list.back());
      });
      builder.add(name + " one element fewer", [i](CallSpec &call) {
        if (!call.inputs[i].words.empty())
          call.inputs[i].words.pop_back();
      });
      builder.add(name + " of 12 elements", [=](CallSpec &call) {
        auto &list = call.inputs[i].words;
        list.resize(12, list.empty() ? (integers ? 1 : doubleBits(1.0)) : list.back());
      });
      builder.add(name + " length not a whole element", [=](CallSpec &call) {
        call.inputs[i].lengthOverridden = true;
        call.inputs[i].length = call.inputs[i].words.size() * width + width / 2;
        call.inputs[i].words.push_back(0);
      });
      for (std::size_t e = 0; e < arg.words.size(); ++e) {
        if (integers) {
          for (const auto &[label, value] : integerExtremes)
            builder.add(fmt::format("{} element {} {}", name, e, label),
                        [=](CallSpec &call) { call.inputs[i].words[e] = static_cast<std::uint64_t>(value); });
        } else {
          for (const auto &[label, value] : realExtremes)
            builder.add(fmt::format("{} element {} {}", name, e, label), [=](CallSpec &call) {
              call.inputs[i].words[e] = width == 4 ? floatBits(static_cast<float>(value)) : doubleBits(value);
            });
        }
      }
      break;
    }
    case TypeTag::Bool:
      builder.add(name + " byte 2", [i](CallSpec &call) { call.inputs[i].bits = 2; });
      builder.add(name + " byte 0xFF over set upper bytes", [i](CallSpec &call) { call.inputs[i].bits = ~0ull; });
      break;
    case TypeTag::Float:
    case TypeTag::Double:
      for (const auto &[label, value] : realExtremes)
        builder.add(fmt::format("{} {}", name, label), [=](CallSpec &call) {
          call.inputs[i].bits = arg.tag == TypeTag::Float ? floatBits(static_cast<float>(value)) : doubleBits(value);
        });
      if (arg.tag == TypeTag::Float)
        builder.add(name + " 3.4e38", [i](CallSpec &call) { call.inputs[i].bits = floatBits(3.4e38f); });
      break;
    default:
      for (const auto &[label, value] : integerExtremes)
        builder.add(fmt::format("{} {}", name, label),
                    [=](CallSpec &call) { call.inputs[i].bits = static_cast<std::uint64_t>(value); });
      break;
    }
  }
  return std::move(builder.mutations);
}

} // namespace sweep
