/*
 * Builds the calls a record is tried with, one per index, from the record's tags, its label and
 * whether it has a config. candidateCall spends the first indexes on enumerated stencil layouts
 * and turns the rest into seeded random draws; both paths start from declaredCall and then fill
 * each input by its tag. One Draw runs through the helpers, so the order of draws is part of the
 * result: an added or removed draw shifts the picks after it. The tables count too, since a pick
 * is taken modulo a length. describeCall goes the other way and turns a call's inputs back into
 * text.
 */
#include "candidates.h"

#include <bit>
#include <functional>
#include <random>

#include <fmt/format.h>

namespace sweep {

namespace {

// The order matters: the first 24 drawn candidates walk this table from its start. That walk uses
// a literal 12, which has to stay equal to the number of entries here, while Draw::from takes the
// length from the array itself.
const ElementType tensorTypes[] = {ElementType::f32,  ElementType::si32, ElementType::si64,  ElementType::f16,
                                   ElementType::si8,  ElementType::ui8,  ElementType::bool8, ElementType::f64,
                                   ElementType::si16, ElementType::ui16, ElementType::ui32,  ElementType::ui64};

// The first two shapes are each paired with all twelve element types before shapes are drawn at
// random, so they should suit many kernels. The empty list is a tensor of rank 0, and the helpers
// that read front, back or an extent have to allow for it.
const std::vector<std::vector<long>> shapes = {{2, 3},       {1, 2, 4, 4}, {4},       {2, 2, 2, 2}, {1, 2, 3},
                                               {1, 4, 2, 2}, {1, 1, 4, 4}, {2},       {1},          {},
                                               {3, 4},       {1, 3, 4, 4}, {1, 2, 2}, {2, 4}};

// Words that mode parameters take across the kernels.
const char *const words[] = {
    "",       "none",     "add",       "mul",     "max",   "min",    "mean",  "sum",     "bilinear", "nearest",
    "linear", "constant", "edge",      "reflect", "tanh",  "round",  "floor", "ceil",    "sub",      "div",
    "xyxy",   "xywh",     "zero",      "border",  "abs",   "and",    "xor",   "pow",     "even",     "cubic",
    "asym",   "ysym",     "true",      "false",   "rcp",   "rsqrt",  "exp",   "sigmoid", "relu",     "less",
    "equal",  "update",   "ij,jk->ik", "default", "f32",   "si8",    "NCHW",  "NHWC",    "psum",     "FLOOR",
    "EVEN",   "ASYM",     "ROUND",     "ABS",     "MUL",   "ZERO",   "SKIP",  "MAX",     "CEIL",     "ADD",
    "SUB",    "MIN",      "NORMAL",    "DEQUANT", "QUANT", "SYMBOL", "GT",    "EQ",      "RCP",      "RGB2BGR"};

// The random source of one candidate. It is passed by reference everywhere, since a copy would
// replay the same numbers.
struct Draw {
  std::mt19937_64 engine;
  explicit Draw(std::uint64_t seed) : engine(seed) {}
  // Gives 0 to count - 1, so count must not be 0.
  std::size_t pick(std::size_t count) { return static_cast<std::size_t>(engine() % count); }
  bool chance(double probability) { return std::uniform_real_distribution<double>(0, 1)(engine) < probability; }
  template <typename T, std::size_t N> const T &from(const T (&items)[N]) { return items[pick(N)]; }
};

// Picks an integer list that may be read as axes, extents, repeats or pads of the given shape. For
// {2, 3} the cases that depend on the shape give {1} (last axis), {1, 1}, {0, 0}, {0, 1} (every
// axis in order), {2, 3} and {0, 0, 0, 0}. At rank 0 the last axis falls back to 0 and the lists
// sized by rank are empty.
std::vector<long> intList(Draw &draw, const std::vector<long> &shape) {
  const long rank = static_cast<long>(shape.size());
  switch (draw.pick(15)) {
  case 0:
    return {};
  case 1:
    return {0};
  case 2:
    return {1};
  case 3:
    return {rank > 0 ? rank - 1 : 0};
  case 4:
    return std::vector<long>(shape.size(), 1);
  case 5:
    return std::vector<long>(shape.size(), 0);
  case 6: {
    std::vector<long> iota(shape.size());
    for (std::size_t i = 0; i < iota.size(); ++i)
      iota[i] = static_cast<long>(i);
    return iota;
  }
  case 7:
    return shape;
  case 8:
    return {1, 1};
  case 9:
    return {2, 2};
  case 10:
    return {0, 0, 0, 0};
  case 11:
    return {1, 1, 1, 1};
  case 12:
    // Two zeros per dimension, the length of a pad list that gives both ends.
    return std::vector<long>(2 * shape.size(), 0);
  case 13:
    return {0, 1};
  default:
    return {2};
  }
}

std::vector<double> realList(Draw &draw, const std::vector<long> &shape) {
  switch (draw.pick(8)) {
  case 0:
    return {};
  case 1:
    return {1.0};
  case 2:
    return {1.0, 1.0};
  case 3:
    return {0.5};
  case 4:
    return std::vector<double>(shape.size(), 1.0);
  case 5:
    // One value per channel when channels are the second dimension: {1, 2, 4, 4} gives two ones.
    // Rank 1 uses its only extent, and rank 0 gives one element, as there is no extent to read.
    return std::vector<double>(shape.empty() ? 1 : static_cast<std::size_t>(shape.size() > 1 ? shape[1] : shape[0]),
                               1.0);
  case 6:
    return {1.0, 1.0, 1.0};
  default:
    return {0.0, 0.0, 0.0};
  }
}

// Half the time this is the first tensor's type, a quarter of the time si32 or si64, and otherwise
// any entry of the table, which can again be the first type.
ElementType otherType(Draw &draw, ElementType first) {
  if (draw.chance(0.5))
    return first;
  if (draw.chance(0.5))
    return draw.chance(0.5) ? ElementType::si32 : ElementType::si64;
  return draw.from(tensorTypes);
}

// Half the time the shape is unchanged; otherwise it is mostly one that relates to the first. From
// {1, 2, 4, 4} the cases give {4}, {1}, {1}, {}, {1, 2, 4, 4} with its front set to 1, {1, 2, 4},
// {1, 2, 1, 1} and {2}, and the last case draws from the table.
std::vector<long> otherShape(Draw &draw, const std::vector<long> &first) {
  if (draw.chance(0.5))
    return first;
  switch (draw.pick(9)) {
  case 0:
    return {first.empty() ? 1 : first.back()};
  case 1:
    return {first.empty() ? 1 : first.front()};
  case 2:
    return {1};
  case 3:
    return {};
  case 4: {
    std::vector<long> shape = first;
    if (!shape.empty())
      shape.front() = 1;
    return shape;
  }
  case 5: {
    std::vector<long> shape = first;
    // A shape of rank 1 is kept whole, so this case does not turn it into a scalar.
    if (shape.size() > 1)
      shape.pop_back();
    return shape;
  }
  case 6: {
    // A filter of extent 1 over the spatial dimensions.
    std::vector<long> shape = first;
    for (std::size_t d = 2; d < shape.size(); ++d)
      shape[d] = 1;
    return shape;
  }
  case 7:
    return {first.size() > 1 ? first[1] : 1};
  default:
    return shapes[draw.pick(shapes.size())];
  }
}

// Window, stride, pad and dilation lists of one spatial rank: ones, or
// zeros at both ends of each dimension.
std::vector<long> windowList(Draw &draw, std::size_t spatial) {
  const double choice = std::uniform_real_distribution<double>(0, 1)(draw.engine);
  if (choice < 0.5)
    return std::vector<long>(spatial, 1);
  if (choice < 0.85)
    return std::vector<long>(2 * spatial, 0);
  return std::vector<long>(spatial, 0);
}

} // namespace

CallSpec declaredCall(const Record &record) {
  CallSpec call;
  for (TypeTag tag : record.outputTags) {
    ArgSpec arg;
    arg.tag = tag;
    call.outputs.push_back(arg);
    // One preset per output, so that presets[o] and outputs[o] can be indexed together;
    // candidateCall relies on this when it replaces some of them.
    call.presets.push_back(ElementType::invalid);
  }
  for (TypeTag tag : record.inputTags) {
    ArgSpec arg;
    arg.tag = tag;
    call.inputs.push_back(arg);
  }
  // The counts are taken from the tags here and not updated later. dynamicOutputCalls swaps in
  // inputs of its own afterwards, which keeps passInputs right because it picks a record with as
  // many input tags.
  call.passOutputs = call.outputs.size();
  call.passInputs = call.inputs.size();
  return call;
}

namespace {

// Stencil calls (convolutions, pools): an input of one to three spatial
// dimensions, channels first or last, a filter of extent 1, a bias per
// output channel; every integer list ones of the spatial rank but one, the
// pads, zeros at both ends. Enumerated, since the parts must agree.
constexpr std::size_t stencilLayouts = 2 * 3 * 3 * 2;

// One block of 36 layouts for each integer list that could be the pads, and one more in which no
// list is. Three lists make 36 * 4 = 144 calls. A record without an integer list, or whose first
// input is not a tensor, has none.
std::size_t stencilCount(const Record &record) {
  std::size_t lists = 0;
  for (TypeTag tag : record.inputTags)
    lists += tag == TypeTag::Int64Array;
  if (lists == 0 || record.inputTags.empty() || record.inputTags[0] != TypeTag::Tensor)
    return 0;
  return stencilLayouts * (lists + 1);
}

// Reads the index as a number of mixed radix: the block chooses the pad list, then the remainder
// gives channel order, spatial rank, type and integer in turn. With three lists, index 40 is block
// 1, remainder 4: channels last, three spatial dimensions, f32, integer 1, and the second list
// holds the pads. It returns false, with call untouched, only when the index is past the count.
bool stencilCall(const Record &record, std::size_t index, CallSpec &call) {
  if (index >= stencilCount(record))
    return false;
  const std::size_t padList = index / stencilLayouts;
  std::size_t layout = index % stencilLayouts;
  const bool channelsLast = layout % 2 == 0;
  layout /= 2;
  const std::size_t spatialRanks[] = {2, 1, 3};
  const std::size_t spatial = spatialRanks[layout % 3];
  layout /= 3;
  const ElementType types[] = {ElementType::f32, ElementType::f16, ElementType::si8};
  const ElementType type = types[layout % 3];
  layout /= 3;
  const long integer = layout % 2 == 0 ? 1 : 0;
  // Braces make one element of this value; parentheses would make that many zeros.
  std::vector<long> input{1};
  std::vector<long> filter{2};
  if (!channelsLast) {
    input.push_back(2);
    filter.push_back(2);
  }
  // With two spatial dimensions this ends as input {1, 4, 4, 2} and filter {2, 1, 1, 2} when
  // channels are last, or {1, 2, 4, 4} and {2, 2, 1, 1} when they are first.
  input.insert(input.end(), spatial, 4);
  filter.insert(filter.end(), spatial, 1);
  if (channelsLast) {
    input.push_back(2);
    filter.push_back(2);
  }
  call = declaredCall(record);
  std::size_t tensor = 0;
  std::size_t list = 0;
  for (ArgSpec &arg : call.inputs) {
    switch (arg.tag) {
    case TypeTag::Tensor:
      arg.tensor.type = type;
      // Tensors are told apart by position alone: input, filter, then length 2 for any further
      // one, matching the filter's 2 output channels.
      arg.tensor.shape = tensor == 0 ? input : tensor == 1 ? filter : std::vector<long>{2};
      ++tensor;
      break;
    case TypeTag::Int64Array:
      // The counter advances once per integer list, whatever other inputs lie between them. In the
      // last block padList equals the number of lists, so none matches and all are ones.
      for (long element : list++ == padList ? std::vector<long>(2 * spatial, 0) : std::vector<long>(spatial, 1))
        arg.words.push_back(static_cast<std::uint64_t>(element));
      break;
    case TypeTag::Float:
      arg.bits = floatBits(1.0f);
      break;
    case TypeTag::Double:
      arg.bits = doubleBits(1.0);
      break;
    case TypeTag::Str:
      arg.text = "none";
      break;
    case TypeTag::Bool:
      // A layout flag says channels last.
      arg.bits = channelsLast ? 1 : 0;
      break;
    default:
      arg.bits = static_cast<std::uint64_t>(integer);
      break;
    }
  }
  // The output can take the input's shape because a filter of extent 1 with ones for strides and
  // zero pads keeps the spatial extents.
  if (!record.hasConfig())
    for (ArgSpec &output : call.outputs) {
      output.tensor.type = type;
      output.tensor.shape = input;
      if (tensor > 1)
        output.tensor.shape[channelsLast ? input.size() - 1 : 1] = 2;
    }
  return true;
}

} // namespace

// An index below stencilCount gives a stencil call, and any other seeds a fresh Draw. No state
// passes from one index to the next, so a single candidate can be rebuilt without making those
// before it.
CallSpec candidateCall(const Record &record, std::size_t index) {
  {
    CallSpec stencil;
    if (stencilCall(record, index, stencil))
      return stencil;
    // Cannot wrap, since stencilCall has just refused the index for being at or past this count.
    // From here on index counts drawn candidates from 0.
    index -= stencilCount(record);
  }
  // The multiplier is odd, so distinct indexes give distinct seeds for one label, and the label
  // keeps records from sharing a sequence.
  Draw draw(std::hash<std::string>()(record.label()) ^ (index * 0x9E3779B97F4A7C15ull));
  CallSpec call = declaredCall(record);
  // The first candidates keep every tensor alike, the later ones mix.
  const bool alike = index < 200 || draw.chance(0.3);
  // Indexes 0 to 11 give the first shape in each type and 12 to 23 the second: index 14 is si64
  // with {1, 2, 4, 4}.
  const ElementType first = index < 24 ? tensorTypes[index % 12] : draw.from(tensorTypes);
  const std::vector<long> firstShape = index < 24 ? shapes[index / 12] : shapes[draw.pick(shapes.size())];
  // Three candidates in ten give all their plain integers one value, 0 or 1. That value is drawn
  // even when it goes unused, so later draws do not depend on this choice.
  const bool sameIntegers = draw.chance(0.3);
  const long sharedInteger = draw.chance(0.5) ? 0 : 1;
  auto integer = [&]() -> long {
    if (sameIntegers)
      return sharedInteger;
    const long values[] = {0, 0, 0, 1, 1, 1, 2, 2, -1, 3, 4};
    return draw.from(values);
  };
  // Half the candidates give every integer list one spatial rank, as
  // window, stride, pad and dilation lists need.
  const bool windows = draw.chance(0.5);
  // For {1, 2, 4, 4} the choices are 2, 2, 1 and 4. The guard keeps the unsigned subtraction from
  // wrapping on ranks below 2. A rank 0 shape can choose 0, which makes every window list empty.
  const std::size_t spatialChoices[] = {firstShape.size() > 2 ? firstShape.size() - 2 : 1, 2, 1, firstShape.size()};
  const std::size_t spatial = spatialChoices[draw.pick(4)];
  bool firstTensor = true;
  // The first tensor made, be it an input or an array's first item, always has the type and shape
  // drawn above, which the lists and guessed outputs are also based on.
  auto tensor = [&]() {
    TensorSpec spec;
    spec.type = alike || firstTensor ? first : otherType(draw, first);
    spec.shape = alike || firstTensor ? firstShape : otherShape(draw, firstShape);
    firstTensor = false;
    return spec;
  };
  for (ArgSpec &arg : call.inputs) {
    switch (arg.tag) {
    case TypeTag::Tensor:
      arg.tensor = tensor();
      break;
    case TypeTag::TensorArray:
      for (std::size_t i = 0, count = 1 + draw.pick(3); i < count; ++i)
        arg.tensors.push_back(tensor());
      break;
    case TypeTag::Str:
      arg.text = draw.from(words);
      break;
    case TypeTag::Int64Array:
      for (long element : windows ? windowList(draw, spatial) : intList(draw, firstShape))
        arg.words.push_back(static_cast<std::uint64_t>(element));
      break;
    case TypeTag::DoubleArray:
      for (double element : realList(draw, firstShape))
        arg.words.push_back(doubleBits(element));
      break;
    case TypeTag::FloatArray:
      for (double element : realList(draw, firstShape))
        arg.words.push_back(floatBits(static_cast<float>(element)));
      break;
    case TypeTag::Bool:
      arg.bits = draw.chance(0.5) ? 1 : 0;
      break;
    case TypeTag::Float:
    case TypeTag::Double: {
      const double values[] = {1.0, 1.0, 0.0, 0.5, 2.0, 0.1};
      const double value = draw.from(values);
      arg.bits = arg.tag == TypeTag::Float ? floatBits(static_cast<float>(value)) : doubleBits(value);
      break;
    }
    // Two in five of these carry an element type's code, half of those the first tensor's own.
    case TypeTag::UInt64:
    case TypeTag::UInt32:
    case TypeTag::UInt16:
    case TypeTag::UInt8:
      arg.bits = draw.chance(0.4) ? kxtl::getElementTypeCode(draw.chance(0.5) ? first : draw.from(tensorTypes))
                                  : static_cast<std::uint64_t>(integer() < 0 ? 1 : integer());
      break;
    default:
      arg.bits = static_cast<std::uint64_t>(integer());
      break;
    }
  }
  for (std::size_t o = 0; o < call.outputs.size(); ++o) {
    // Two outputs in five get a preset type, more often the first tensor's; the others stay
    // invalid as declaredCall left them.
    if (draw.chance(0.4))
      call.presets[o] = draw.chance(0.6) ? first : draw.from(tensorTypes);
    if (record.hasConfig())
      continue;
    // Without a config the output is guessed: mostly like the first input.
    TensorSpec &out = call.outputs[o].tensor;
    out.type = draw.chance(0.6) ? first : draw.from(tensorTypes);
    out.shape = draw.chance(0.5) ? firstShape : otherShape(draw, firstShape);
  }
  return call;
}

// Prints the inputs only, in order; outputs and presets do not appear. Scalars and list elements
// are stored as 64-bit words, so each case has to undo the conversion made for its tag.
std::string describeCall(const CallSpec &call) {
  std::vector<std::string> parts;
  for (const ArgSpec &arg : call.inputs) {
    switch (arg.tag) {
    case TypeTag::Tensor:
      parts.push_back(describe(arg.tensor));
      break;
    case TypeTag::TensorArray: {
      std::vector<std::string> items;
      for (const TensorSpec &tensor : arg.tensors)
        items.push_back(describe(tensor));
      parts.push_back(fmt::format("{{{}}}", fmt::join(items, ",")));
      break;
    }
    case TypeTag::Str:
      parts.push_back(fmt::format("\"{}\"", arg.text));
      break;
    case TypeTag::Int64Array: {
      std::vector<long> items;
      for (std::uint64_t element : arg.words)
        items.push_back(static_cast<long>(element));
      parts.push_back(fmt::format("[{}]", fmt::join(items, ",")));
      break;
    }
    case TypeTag::DoubleArray:
    case TypeTag::FloatArray: {
      std::vector<double> items;
      // A float's pattern sits in the low 32 bits, and bit_cast needs equal sizes, hence the
      // narrowing first. Floats are widened to double here, so 0.1f would print as
      // 0.10000000149011612 in a list but as 0.1 as a scalar.
      for (std::uint64_t element : arg.words)
        items.push_back(arg.tag == TypeTag::DoubleArray ? std::bit_cast<double>(element)
                                                        : std::bit_cast<float>(static_cast<std::uint32_t>(element)));
      parts.push_back(fmt::format("[{}]", fmt::join(items, ",")));
      break;
    }
    case TypeTag::Float:
      parts.push_back(fmt::format("{}", std::bit_cast<float>(static_cast<std::uint32_t>(arg.bits))));
      break;
    case TypeTag::Double:
      parts.push_back(fmt::format("{}", std::bit_cast<double>(arg.bits)));
      break;
    default:
      // Read as signed, so that a stored -1 prints as -1 and not as a huge number. Booleans print
      // as 0 or 1, and element types as their codes.
      parts.push_back(fmt::format("{}", static_cast<long>(arg.bits)));
      break;
    }
  }
  return fmt::format("({})", fmt::join(parts, ", "));
}

} // namespace sweep
