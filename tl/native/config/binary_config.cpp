#include "kxtl/native/binary_config.h"

#include <fmt/format.h>

#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/rank_check.h"

namespace kxtl::native {

namespace {

// How a binary config infers fout's element type when the caller left it unset.
enum class TypeRule {
  promote,        // promoteTensorTypes of the typed operands
  widest,         // getWidestElementType of the typed operands
  firstOperand,   // the first typed operand's type
  boolean,        // bool8
};

// The element type for fout, or the promotion's failure message.
std::optional<std::string> inferType(TypeRule rule, const Tensor &a, const Tensor &b, ElementType &type) {
  switch (rule) {
  case TypeRule::promote:
    if (auto failure = getPromotionFailure(a, b))
      return failure;
    type = promoteTensorTypes(a, b);
    return std::nullopt;
  case TypeRule::widest:
    type = resolveOutputElementType(ElementType::invalid, {a, b});
    return std::nullopt;
  case TypeRule::firstOperand:
    type = a.type;
    return std::nullopt;
  case TypeRule::boolean:
    type = ElementType::bool8;
    return std::nullopt;
  }
  return std::nullopt;
}

// The three steps every binary config takes: the type (fout's own when set),
// the broadcast shape over all operands, the wrapped failure.
LogicalResult configureBroadcast(const char *name, TypeRule rule, Tensor &fout, ude::ArrayRef<Tensor> fins,
                                 const Tensor &typeA, const Tensor &typeB) {
  ElementType type = fout.type;
  if (type == ElementType::invalid) {
    if (auto failure = inferType(rule, typeA, typeB, type))
      return LogicalResult::failure(fmt::format("{} config error: {}", name, *failure));
  }
  LogicalResult result = getBroadcastShape(fout, fins, type);
  if (result.failed())
    return LogicalResult::failure(fmt::format("{} config error: {}", name, result.message));
  return result;
}

} // namespace

#define KXTL_NATIVE_DEFINE_BINARY_CONFIG(name, rule)                                                                  \
  LogicalResult name##Config(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {                                     \
    if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, lhs}, {1, rhs}}); refused.failed())                  \
      return refused;                                                                                                  \
    return configureBroadcast(#name, TypeRule::rule, fout, {lhs, rhs}, lhs, rhs);                                      \
  }
KXTL_NATIVE_BINARY_CONFIGS(KXTL_NATIVE_DEFINE_BINARY_CONFIG)
#undef KXTL_NATIVE_DEFINE_BINARY_CONFIG

LogicalResult PReluConfig(Tensor &fout, const Tensor &fin, const Tensor &slope) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, slope}}); refused.failed())
    return refused;
  return configureBroadcast("PRelu", TypeRule::widest, fout, {fin, slope}, fin, slope);
}

LogicalResult WhereConfig(Tensor &fout, const Tensor &sls, const Tensor &lhs, const Tensor &rhs) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, sls}, {1, lhs}, {2, rhs}}); refused.failed())
    return refused;
  return configureBroadcast("Where", TypeRule::promote, fout, {sls, lhs, rhs}, lhs, rhs);
}

} // namespace kxtl::native
