#include "kxtl/native/unary_config.h"

#include <fmt/format.h>

#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/rank_check.h"

namespace kxtl::native {

namespace {

LogicalResult configureUnary(const char *name, Tensor &fout, const Tensor &fin, ElementType type) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  LogicalResult result = getBroadcastShape(fout, ude::ArrayRef<Tensor>(fin), type);
  if (result.failed())
    return LogicalResult::failure(fmt::format("{} config error: {}", name, result.message));
  return result;
}

LogicalResult configureSameType(const char *name, Tensor &fout, const Tensor &fin) {
  return configureUnary(name, fout, fin, resolveOutputElementType(fout.type, fin));
}

bool isDimInRange(long dim, std::int64_t rank) { return -rank <= dim && dim < rank; }

// fout takes fin's rank and extents only; the element type must be preset.
LogicalResult configureCast(const char *message, Tensor &fout, const Tensor &fin) {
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

#define KXTL_NATIVE_DEFINE_UNARY_CONFIG(name)                                                                         \
  LogicalResult name##Config(Tensor &fout, const Tensor &fin) { return configureSameType(#name, fout, fin); }
KXTL_NATIVE_UNARY_CONFIGS(KXTL_NATIVE_DEFINE_UNARY_CONFIG)
#undef KXTL_NATIVE_DEFINE_UNARY_CONFIG

#define KXTL_NATIVE_DEFINE_UNARY_CONFIG(name, ...)                                                                    \
  LogicalResult name##Config(Tensor &fout, const Tensor &fin, __VA_ARGS__) {                                           \
    return configureSameType(#name, fout, fin);                                                                        \
  }
KXTL_NATIVE_UNARY_CONFIGS_WITH_ATTRIBUTES(KXTL_NATIVE_DEFINE_UNARY_CONFIG)
#undef KXTL_NATIVE_DEFINE_UNARY_CONFIG

LogicalResult SoftmaxConfig(Tensor &fout, const Tensor &fin, long dim) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  if (!isDimInRange(dim, fin.rank))
    return LogicalResult::failure(fmt::format("Softmax config error: invalid dim {}, rank {}", dim, fin.rank));
  return configureSameType("Softmax", fout, fin);
}

LogicalResult LogSoftmaxConfig(Tensor &fout, const Tensor &fin, long dim) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  if (!isDimInRange(dim, fin.rank))
    return LogicalResult::failure("invalid rank");
  return configureSameType("LogSoftmax", fout, fin);
}

LogicalResult LogicalNotConfig(Tensor &fout, const Tensor &fin) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  const ElementType type = fout.type != ElementType::invalid ? fout.type : ElementType::bool8;
  return configureUnary("LogicalNot", fout, fin, type);
}

LogicalResult CastConfig(Tensor &fout, const Tensor &fin, bool) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return configureCast("CastOp config error: invalid fout ElementType", fout, fin);
}

LogicalResult FakeCastConfig(Tensor &fout, const Tensor &fin, const ElementType &) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return configureCast("FakeCast config error: invalid fout ElementType", fout, fin);
}

} // namespace kxtl::native
