// Base calls written by hand: records whose arguments must agree in ways a
// search over their tags does not find (detection post-processing,
// quantised convolutions, normalisations with per-channel operands).
#include <map>

#include "candidates.h"

namespace sweep {

namespace {

ArgSpec tensor(ElementType type, std::vector<long> shape, std::vector<double> values = {}) {
  ArgSpec arg;
  arg.tensor.type = type;
  arg.tensor.shape = std::move(shape);
  arg.tensor.values = std::move(values);
  return arg;
}

// An operand left out: a descriptor of no type and no data.
ArgSpec absent() {
  ArgSpec arg = tensor(ElementType::invalid, {});
  arg.tensor.nullData = true;
  return arg;
}

ArgSpec integer(long value) {
  ArgSpec arg;
  arg.tag = TypeTag::Int64;
  arg.bits = static_cast<std::uint64_t>(value);
  return arg;
}

ArgSpec real32(float value) {
  ArgSpec arg;
  arg.tag = TypeTag::Float;
  arg.bits = floatBits(value);
  return arg;
}

ArgSpec flag(bool value) {
  ArgSpec arg;
  arg.tag = TypeTag::Bool;
  arg.bits = value ? 1 : 0;
  return arg;
}

ArgSpec integers(std::vector<long> values) {
  ArgSpec arg;
  arg.tag = TypeTag::Int64Array;
  for (long value : values)
    arg.words.push_back(static_cast<std::uint64_t>(value));
  return arg;
}

ArgSpec reals32(std::vector<float> values) {
  ArgSpec arg;
  arg.tag = TypeTag::FloatArray;
  for (float value : values)
    arg.words.push_back(floatBits(value));
  return arg;
}

struct Written {
  std::vector<ArgSpec> inputs;
  // Outputs of records without a config; the config decides the others.
  std::vector<ArgSpec> outputs;
};

const std::multimap<std::string, Written> &writtenCalls() {
  using ET = ElementType;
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
       {{tensor(ET::f32, {2, 2}, {3, 5, 1, -1}), tensor(ET::f32, {2}, {1, 0}), tensor(ET::f32, {2}, {3, 0}),
         real32(1)},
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
  };
  return calls;
}

} // namespace

std::vector<CallSpec> writtenBaseCalls(const Record &record) {
  std::vector<CallSpec> bases;
  const auto [first, last] = writtenCalls().equal_range(record.name);
  for (auto it = first; it != last; ++it) {
    if (it->second.inputs.size() != record.inputTags.size())
      continue;
    CallSpec call = declaredCall(record);
    call.inputs = it->second.inputs;
    for (std::size_t o = 0; o < it->second.outputs.size() && o < call.outputs.size(); ++o)
      call.outputs[o] = it->second.outputs[o];
    bases.push_back(std::move(call));
  }
  return bases;
}

} // namespace sweep
