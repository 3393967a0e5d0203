/*
 * Gives the output descriptor of a unary operator, softmax or cast its shape and element type, and
 * refuses the operands that the operator's kernel would refuse. Most configs work on a copy of
 * fout: the shape and type are resolved there, the kernel's own checks run on the result, and fout
 * is written last. A refusal at any step therefore leaves the caller's descriptor as it was. The
 * operators differ mainly in where the type comes from: a preset or fin's for most, bool8 by
 * default for LogicalNot, and a mandatory preset for the casts.
 */
#include "kxtl/native/unary_config.h"

#include <fmt/format.h>

#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "config/unary_twin_config.h"
#include "eltwise/cast_to.h"
#include "kxtl/negative_extent.h"
#include "norm/softmax_checks.h"
#include "unary/fake_cast_checks.h"
#include "unary/gelu_approximation.h"
#include "unary/logical_not.h"
#include "unary/unary_kernel_types.h"

namespace kxtl::native {

namespace {

// Broadcasting a list of one tensor yields that tensor's own shape, so the shared elementwise
// routine serves here too and its failures gain the operator's prefix. It writes to the tensor it
// is given, so callers with further checks to make pass a copy.
LogicalResult configureUnary(const char *name, Tensor &fout, const Tensor &fin, ElementType type) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  LogicalResult result = getBroadcastShape(fout, ude::ArrayRef<Tensor>(fin), type);
  if (result.failed())
    return LogicalResult::failure(fmt::format("{} config error: {}", name, result.message));
  return result;
}

// A type already set on fout wins, otherwise fin's is used: unset over f16 gives f16, a preset f32
// stays f32. Whether the kernel can compute that pair is not decided here.
LogicalResult configureSameType(const char *name, Tensor &fout, const Tensor &fin) {
  return configureUnary(name, fout, fin, resolveOutputElementType(fout.type, fin));
}

// The frame's checks of a kernel of the types, on the output sized.
template <ElementType... E>
LogicalResult kernelChecks(const Tensor &sized, const Tensor &fin, ElementTypes<E...> types) {
  // The frame returns a failure or nothing, turned here into a plain result. The data is left
  // unchecked because a config judges descriptors.
  if (auto failure = unary::checkOperands(sized, fin, types, OperandData::unchecked))
    return *failure;
  return LogicalResult::success();
}

// Abs copies the unsigned and bool8 types, for which it has no rows.
LogicalResult kernelChecks(const Tensor &sized, const Tensor &fin, unary::AbsTypes types) {
  // Chosen over the template for AbsTypes. A copy needs nothing but equal types, so ui16 into ui16
  // passes here although the type list would refuse it.
  if (sized.type != ElementType::invalid && getElementKind(sized.type) == ElementKind::unsignedInteger) {
    if (auto failure = unary::checkSameType(sized, fin))
      return *failure;
    return LogicalResult::success();
  }
  // The empty angle brackets force the template. Without them overload resolution would pick this
  // function again and recurse without end.
  return kernelChecks<>(sized, fin, types);
}

// configureSameType, then the kernel's checks on the output so sized; where
// they refuse, a twin's answer, when it has one, is the record's.
template <typename Types>
LogicalResult configureKernel(const char *name, Tensor &fout, const Tensor &fin, Types types,
                              const UnaryTwinAnswer &twinAnswer = {}) {
  // Type and shape are resolved on a copy, as the checks below need the finished output but may
  // still refuse it.
  Tensor sized = fout;
  if (LogicalResult refused = configureSameType(name, sized, fin); refused.failed())
    return refused;
  if (LogicalResult refused = kernelChecks(sized, fin, types); refused.failed()) {
    // The twin is asked only after the kernel has refused, and sees the sized output. Its success
    // overrides the refusal and lets the write below go ahead; its failure replaces the message;
    // with no answer the kernel's own message stands.
    const std::optional<LogicalResult> twin = twinAnswer ? twinAnswer(sized) : std::nullopt;
    if (!twin || twin->failed())
      return LogicalResult::failure(fmt::format("{} config error: {}", name, (twin ? *twin : refused).message));
  }
  // Rank, extents and type are copied one by one, which leaves the remaining fields of fout, such
  // as its strides, as the caller had them.
  fout.rank = sized.rank;
  for (std::int64_t axis = 0; axis < sized.rank; ++axis)
    fout.shape[axis] = sized.shape[axis];
  fout.type = sized.type;
  return LogicalResult::success();
}

// Negative dims count from the end: rank 3 admits -3 to 2. Rank 0 admits none, since no dim is
// both at least 0 and below 0.
bool isDimInRange(long dim, std::int64_t rank) { return -rank <= dim && dim < rank; }

// fout takes fin's rank and extents only; the element type must be preset.
LogicalResult configureCast(const char *message, Tensor &fout, const Tensor &fin) {
  // The message arrives complete with its prefix and is returned as it is. Type rules are left to
  // the callers, who apply them before or after this step.
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  if (fout.type == ElementType::invalid)
    return LogicalResult::failure(message);
  fout.rank = fin.rank;
  for (std::int64_t axis = 0; axis < fin.rank; ++axis)
    fout.shape[axis] = fin.shape[axis];
  return LogicalResult::success();
}

} // namespace

// One name yields the function, its message prefix and its type list, so adding an operator to the
// list requires a matching Types in the unary namespace.
#define KXTL_NATIVE_DEFINE_UNARY_CONFIG(name)                                                                         \
  LogicalResult name##Config(Tensor &fout, const Tensor &fin) {                                                        \
    return configureKernel(#name, fout, fin, unary::name##Types{});                                                    \
  }
KXTL_NATIVE_UNARY_CONFIGS(KXTL_NATIVE_DEFINE_UNARY_CONFIG)
#undef KXTL_NATIVE_DEFINE_UNARY_CONFIG

#define KXTL_NATIVE_DEFINE_UNARY_CONFIG(name, ...)                                                                    \
  LogicalResult name##Config(Tensor &fout, const Tensor &fin, __VA_ARGS__) {                                           \
    return configureKernel(#name, fout, fin, unary::name##Types{});                                                    \
  }
KXTL_NATIVE_UNARY_CONFIGS_WITH_ATTRIBUTES(KXTL_NATIVE_DEFINE_UNARY_CONFIG)
#undef KXTL_NATIVE_DEFINE_UNARY_CONFIG

LogicalResult GELUV2Config(Tensor &fout, const Tensor &fin, const std::string &approximate) {
  // Checked ahead of shape and types, so an unknown mode is reported even when fin is faulty as
  // well.
  if (std::optional<std::string> fault = geluApproximationFault(approximate))
    return LogicalResult::failure("GELUV2 config error: " + *fault);
  return configureKernel("GELUV2", fout, fin, unary::GELUV2Types{});
}

// The bounds are unnamed because they affect neither shape nor type. Messages carry the prefix
// "Clamp", so a caller cannot tell from the text which of the two entry points refused.
LogicalResult ClampTwinConfig(Tensor &fout, const Tensor &fin, long, long, const UnaryTwinAnswer &twinAnswer) {
  return configureKernel("Clamp", fout, fin, unary::ClampTypes{}, twinAnswer);
}

LogicalResult ClampFTwinConfig(Tensor &fout, const Tensor &fin, double, double, const UnaryTwinAnswer &twinAnswer) {
  return configureKernel("ClampF", fout, fin, unary::ClampFTypes{}, twinAnswer);
}

// configureSameType, then the softmax kernels' checks on the output so
// sized.
LogicalResult configureSoftmax(const char *name, Tensor &fout, const Tensor &fin, long dim) {
  // The check gets the operator's name and its failure is passed on unchanged; adding a prefix
  // here would print it twice.
  Tensor sized = fout;
  if (LogicalResult refused = configureSameType(name, sized, fin); refused.failed())
    return refused;
  if (LogicalResult refused = checkSoftmaxSized(name, sized, fin, dim); refused.failed())
    return refused;
  setOutput(fout, sized.getShape().vec(), sized.type);
  return LogicalResult::success();
}

LogicalResult SoftmaxConfig(Tensor &fout, const Tensor &fin, long dim) {
  // The rank has to be vetted before the dim, because the range test below relies on it.
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  if (!isDimInRange(dim, fin.rank))
    return LogicalResult::failure(fmt::format("Softmax config error: invalid dim {}, rank {}", dim, fin.rank));
  return configureSoftmax("Softmax", fout, fin, dim);
}

LogicalResult LogSoftmaxConfig(Tensor &fout, const Tensor &fin, long dim) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // This text has no prefix and differs from Softmax's; the tests compare it literally.
  if (!isDimInRange(dim, fin.rank))
    return LogicalResult::failure("invalid rank");
  return configureSoftmax("LogSoftmax", fout, fin, dim);
}

LogicalResult LogicalNotConfig(Tensor &fout, const Tensor &fin) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // fin's type plays no part in this choice: f32 into an unset output gives bool8, while a preset
  // si8 stays.
  const ElementType type = fout.type != ElementType::invalid ? fout.type : ElementType::bool8;
  Tensor sized = fout;
  if (LogicalResult refused = configureUnary("LogicalNot", sized, fin, type); refused.failed())
    return refused;
  if (LogicalResult refused = checkLogicalNotTypes(sized, fin); refused.failed())
    return LogicalResult::failure(fmt::format("LogicalNot config error: {}", refused.message));
  // Assigning the whole tensor loses nothing, as sized began as a copy of fout.
  fout = sized;
  return LogicalResult::success();
}

// An unset output type skips the conversion rule and falls through to configureCast, which reports
// it as missing; otherwise the message would blame an unknown type.
LogicalResult CastConfig(Tensor &fout, const Tensor &fin, bool) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // The kernel's type rule on the type the host set.
  if (fout.type != ElementType::invalid)
    if (std::optional<std::string> fault = castTypeFault(fout.type, fin.type))
      return LogicalResult::failure("CastOp config error: " + *fault);
  return configureCast("CastOp config error: invalid fout ElementType", fout, fin);
}

LogicalResult FakeCastConfig(Tensor &fout, const Tensor &fin, const ElementType &type) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // The operand checks need the output's final shape, so it is set on a copy first. That order
  // also means a missing output type is reported before an unsupported dtype.
  Tensor sized = fout;
  if (LogicalResult refused = configureCast("FakeCast config error: invalid fout ElementType", sized, fin);
      refused.failed())
    return refused;
  // The kernel's checks on the output so sized, extents not known yet at
  // their bounds.
  if (LogicalResult refused = checkFakeCastOperands(roomView(sized), roomView(fin), type); refused.failed())
    return LogicalResult::failure("FakeCast config error: " + refused.message);
  // Takes the shape from sized itself and not from its room view, so extents not known yet reach
  // fout as fin gave them.
  setOutput(fout, sized.getShape().vec(), sized.type);
  return LogicalResult::success();
}

} // namespace kxtl::native
