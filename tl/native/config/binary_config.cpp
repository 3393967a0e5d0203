#include "kxtl/native/binary_config.h"

#include <vector>

#include <fmt/format.h>

#include "binary/arithmetic.h"
#include "binary/bitwise.h"
#include "binary/shift.h"
#include "binary/sub_mul_rules.h"
#include "compare/compare.h"
#include "config/binary_twin_config.h"
#include "eltwise/prelu_checks.h"
#include "eltwise/where.h"
#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"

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

// A kernel's checks that need no data, made on the fout its config sized.
using KernelChecks = LogicalResult (*)(const Tensor &fout, const Tensor &lhs, const Tensor &rhs);

// The checks of each family of binary kernels, by the name their rows give.
namespace kernel_checks {
template <typename Types>
LogicalResult arithmeticOf(const Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::checkOperands<Types>(fout, lhs, rhs, OperandData::unchecked);
}
constexpr KernelChecks arithmetic = &arithmeticOf<arithmetic::AllTypes>;
constexpr KernelChecks product = &arithmeticOf<arithmetic::MulTypes>;
constexpr KernelChecks power = &arithmeticOf<arithmetic::PowTypes>;
constexpr KernelChecks bitwise = &arithmeticOf<bitwise::BitwiseTypes>;
LogicalResult shift(const Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return shift::checkOperands(fout, lhs, rhs, OperandData::unchecked);
}
LogicalResult compare(const Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return compare::checkOperands(fout, lhs, rhs, OperandData::unchecked);
}
} // namespace kernel_checks

// The steps every binary config takes: the type (fout's own when set), the
// broadcast shape over all operands, the wrapped failure; then its kernel's
// checks on the output so sized.
template <typename Checks>
LogicalResult configureBroadcast(const char *name, TypeRule rule, Tensor &fout, ude::ArrayRef<Tensor> fins,
                                 const Tensor &typeA, const Tensor &typeB, Checks &&kernelChecks) {
  ElementType type = fout.type;
  if (type == ElementType::invalid) {
    if (auto failure = inferType(rule, typeA, typeB, type))
      return LogicalResult::failure(fmt::format("{} config error: {}", name, *failure));
  }
  Tensor sized = fout;
  LogicalResult result = getBroadcastShape(sized, fins, type);
  if (result.failed())
    return LogicalResult::failure(fmt::format("{} config error: {}", name, result.message));
  // Extents not known yet broadcast only beside 1 (or each other): as 1 on
  // every tensor the kernel's checks take them as they will be, and still
  // judge types, ranks and the static extents.
  if (allStaticShapes(fins)) {
    if (LogicalResult refused = kernelChecks(sized, fins); refused.failed())
      return LogicalResult::failure(fmt::format("{} config error: {}", name, refused.message));
  } else {
    std::vector<Tensor> known(fins.begin(), fins.end());
    for (Tensor &fin : known)
      fin = dynamicExtentsAsOne(fin);
    if (LogicalResult refused = kernelChecks(dynamicExtentsAsOne(sized), known); refused.failed())
      return LogicalResult::failure(fmt::format("{} config error: {}", name, refused.message));
  }
  fout.rank = sized.rank;
  for (std::int64_t axis = 0; axis < sized.rank; ++axis)
    fout.shape[axis] = sized.shape[axis];
  fout.type = sized.type;
  return result;
}

} // namespace

#define KXTL_NATIVE_DEFINE_BINARY_CONFIG(name, rule, kernel)                                                           \
  LogicalResult name##TwinConfig(Tensor &fout, const Tensor &lhs, const Tensor &rhs, TwinComputes twinComputes) {      \
    if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, lhs}, {1, rhs}}); refused.failed())                  \
      return refused;                                                                                                  \
    return configureBroadcast(#name, TypeRule::rule, fout, {lhs, rhs}, lhs, rhs, [&](const Tensor &sized, ude::ArrayRef<Tensor> ops) { \
      LogicalResult own = kernel_checks::kernel(sized, ops[0], ops[1]);                                                \
      const bool twinTakes = own.failed() && twinComputes != nullptr && twinComputes(sized, ops[0], ops[1]);           \
      return twinTakes ? LogicalResult::success() : own;                                                               \
    });                                                                                                                \
  }                                                                                                                    \
  LogicalResult name##Config(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {                                     \
    return name##TwinConfig(fout, lhs, rhs, nullptr);                                                                  \
  }
KXTL_NATIVE_BINARY_CONFIGS(KXTL_NATIVE_DEFINE_BINARY_CONFIG)
#undef KXTL_NATIVE_DEFINE_BINARY_CONFIG

LogicalResult PReluConfig(Tensor &fout, const Tensor &fin, const Tensor &slope) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, slope}}); refused.failed())
    return refused;
  return configureBroadcast("PRelu", TypeRule::widest, fout, {fin, slope}, fin, slope,
                            [&](const Tensor &sized, ude::ArrayRef<Tensor> ops) {
                              return checkPReluOperands(sized, ops[0], ops[1], OperandData::unchecked);
  });
}

LogicalResult WhereConfig(Tensor &fout, const Tensor &sls, const Tensor &lhs, const Tensor &rhs) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, sls}, {1, lhs}, {2, rhs}}); refused.failed())
    return refused;
  return configureBroadcast("Where", TypeRule::promote, fout, {sls, lhs, rhs}, lhs, rhs,
                            [&](const Tensor &sized, ude::ArrayRef<Tensor> ops) {
                              return where::checkOperands(sized, ops[0], ops[1], ops[2], OperandData::unchecked);
  });
}

} // namespace kxtl::native
