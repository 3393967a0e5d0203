/*
 * Derives the output descriptors of the reductions, softmax, the normalisations, linear and matrix
 * multiplication. The common path refuses impossible ranks, compares the operands' extents, sizes
 * a scratch descriptor with setOutput, runs the kernel's checks on it and only then writes fout.
 * Many configs keep a type the caller has set in fout, through presetOr, so fout is an input as
 * well as an output. The reductions share verifyReduceAxes and configureReduction and are
 * generated by one macro. The variants without affine operands call the full config with empty
 * tensors in their place.
 */
#include "kxtl/native/reduction_config.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "norm/batch_norm_checks.h"
#include "norm/layer_norm_checks.h"
#include "reduce/reduce_type_checks.h"
#include "linear/linear_checks.h"
#include "matmul/matmul_checks.h"
#include "norm/softmax_checks.h"

namespace kxtl::native {

namespace {

LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

// An operand that was left out comes as an untyped tensor. A rank-0 one has no axis to compare, so
// it is treated in the same way.
bool isPresent(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank >= 1; }

bool isStatic(const Tensor &tensor) { return allStaticShapes(ude::ArrayRef<Tensor>(tensor)); }


// A type the caller set in fout wins over the derived one; invalid means that none was set.
ElementType presetOr(const Tensor &fout, ElementType type) {
  return fout.type != ElementType::invalid ? fout.type : type;
}

// The axes as indices into a tensor of the rank; no value when one is out.
std::optional<std::vector<bool>> reducedAxes(ude::ArrayRef<long> dims, std::int64_t rank) {
  // A negative rank would become a huge size in the cast, so it counts as 0. Any dim is then
  // refused by the range test, while an empty dims gives an empty result.
  std::vector<bool> reduced(static_cast<std::size_t>(rank > 0 ? rank : 0), false);
  for (long dim : dims) {
    const long axis = dim < 0 ? dim + rank : dim;
    if (axis < 0 || axis >= rank)
      return std::nullopt;
    // An axis named twice just sets its flag again here, unlike in verifyReduceAxes, which refuses
    // it.
    reduced[static_cast<std::size_t>(axis)] = true;
  }
  return reduced;
}

// The size of a vector operand: its last extent, 1 for a rank-0 one.
long vectorSize(const Tensor &tensor) { return tensor.rank > 0 ? tensor.shape[tensor.rank - 1] : 1; }

} // namespace

// Drops the reduced axes, or leaves them as 1 with keepDim: fin [2, 3, 4] with dims {-2} gives [2,
// 4] or [2, 1, 4]. An empty dims keeps fin's shape, and reducing every axis without keepDim gives
// rank 0. The caller must have made sure that fin's rank fits the extent array. fout is written
// only after the axes have passed.
LogicalResult verifyReduceAxes(Tensor &fout, const Tensor &fin, ude::ArrayRef<long> dims, bool keepDim,
                               bool argReduce) {
  if (argReduce && dims.size() != 1)
    return failure("ReduceArg op can have only one reduced axis");
  const std::int64_t rank = fin.rank;
  // Each axis at most once, as the kernels take them: an axis listed twice
  // (directly or through its negative form) is refused by its second entry.
  std::vector<bool> reduced(static_cast<std::size_t>(rank > 0 ? rank : 0), false);
  for (long dim : dims) {
    const long axis = dim < 0 ? dim + rank : dim;
    if (axis < 0 || axis >= rank)
      return failure(fmt::format("invalid reduce axis {}, finRank {}", dim, rank));
    if (reduced[static_cast<std::size_t>(axis)])
      return failure(fmt::format("repeated reduce axis {}", dim));
    reduced[static_cast<std::size_t>(axis)] = true;
  }
  std::vector<long> shape;
  for (std::int64_t i = 0; i < rank; ++i) {
    if (!reduced[static_cast<std::size_t>(i)])
      shape.push_back(fin.shape[i]);
    else if (keepDim)
      shape.push_back(1);
  }
  ElementType type = presetOr(fout, fin.type);
  // The result holds positions, so fin's type is no default for it. A preset signed or unsigned
  // integer type is kept; anything else, a preset float included, gives si64.
  if (argReduce) {
    const auto kind = getElementKind(fout.type);
    const bool integer = fout.type != ElementType::invalid &&
                         (kind == ElementKind::signedInteger || kind == ElementKind::unsignedInteger);
    type = integer ? fout.type : ElementType::si64;
  }
  setOutput(fout, shape, type);
  return LogicalResult::success();
}

namespace {

// What sets a reduction apart when it is sized: mean refuses an empty axis list, truth fixes the
// output type to si8 or bool8, arg takes exactly one axis and gives an integer type, and plain
// adds nothing.
enum class ReduceRule { plain, mean, truth, arg };

// The output sized, then the kernel's element-type rules on it.
LogicalResult configureReduction(ReduceRule rule, Tensor &fout, const Tensor &fin, const std::vector<long> &dims,
                                 bool keepDim, LogicalResult (*kernelTypes)(const Tensor &, const Tensor &)) {
  if (rule == ReduceRule::mean && dims.empty())
    return failure("axes must not be empty");
  // A copy and not an empty tensor, because verifyReduceAxes reads the preset type from it.
  Tensor sized = fout;
  LogicalResult result = verifyReduceAxes(sized, fin, dims, keepDim, rule == ReduceRule::arg);
  if (result.failed())
    return result;
  // Replaces the type verifyReduceAxes chose. It looks at fout, which still holds the caller's
  // type: a preset si8 is kept and everything else becomes bool8. It must come before the kernel's
  // type check, which judges the final type.
  if (rule == ReduceRule::truth)
    sized.type = fout.type == ElementType::si8 ? ElementType::si8 : ElementType::bool8;
  if (LogicalResult typed = kernelTypes(sized, fin); typed.failed())
    return typed;
  fout = sized;
  return result;
}

} // namespace

// rule is the name of a ReduceRule member, and the kernel's type check is found by pasting name
// into check##name##Types, so each entry of the list needs a function so named. An impossible rank
// is returned with its own message; later failures get the config's name in front.
#define KXTL_NATIVE_DEFINE_REDUCE_CONFIG(name, rule)                                                                  \
  LogicalResult name##Config(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim) {           \
    if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())                            \
      return refused;                                                                                                  \
    LogicalResult result = configureReduction(ReduceRule::rule, fout, fin, dims, keepDim, &check##name##Types);       \
    if (result.failed())                                                                                               \
      return failure(fmt::format(#name " config error: {}", result.message));                                          \
    return result;                                                                                                     \
  }
KXTL_NATIVE_REDUCE_CONFIGS(KXTL_NATIVE_DEFINE_REDUCE_CONFIG)
#undef KXTL_NATIVE_DEFINE_REDUCE_CONFIG

LogicalResult SoftmaxTailConfig(Tensor &fout, const Tensor &fin, long dim) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // Only the range test is wanted here, so the flags are discarded: the output keeps fin's whole
  // shape.
  if (!reducedAxes(ude::ArrayRef<long>(dim), fin.rank))
    return failure("invalid reduce axis");
  Tensor sized = fout;
  setOutput(sized, fin.getShape().vec(), presetOr(fout, fin.type));
  if (LogicalResult refused = checkSoftmaxSized("SoftmaxTail", sized, fin, dim); refused.failed())
    return refused;
  setOutput(fout, sized.getShape().vec(), sized.type);
  return LogicalResult::success();
}

// weight and bias, where present, must have fin's rank, with fin's extent on each reduced axis and
// 1 on the others: fin [2, 3, 4] with dims {-1} takes a weight of [1, 1, 4].
LogicalResult LayerNormConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                              const std::vector<long> &dims, float) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}, {2, bias}}); refused.failed())
    return refused;
  if (!isStatic(weight) || !isStatic(bias))
    return failure("LayerNorm inputs mean and var should not have dynamic shape");
  const bool hasWeight = isPresent(weight);
  const bool hasBias = isPresent(bias);
  // The loop below indexes weight.shape and bias.shape by fin's axes, so the ranks must agree
  // before it runs.
  if (hasWeight && fin.rank != -1 && weight.rank != fin.rank)
    return failure("parameters rank miss");
  // With a weight present, bias is measured against it, which has already been held to fin's rank;
  // otherwise it is measured against fin directly.
  if (hasBias && (hasWeight ? bias.rank != weight.rank : (fin.rank != -1 && bias.rank != fin.rank)))
    return failure("parameters rank miss");
  const auto reduced = reducedAxes(dims, fin.rank);
  if (!reduced)
    return failure("invalid reduce axis");
  const bool hasFin = isPresent(fin);
  for (std::int64_t i = 0; i < fin.rank; ++i) {
    if ((*reduced)[static_cast<std::size_t>(i)]) {
      // The extent the parameters must meet on this axis. It is fin's, unless that is -1 or fin is
      // not present; then weight's extent stands in, so that weight and bias still have to agree.
      // With fin -1, weight 4 and bias 5, x becomes 4 and the bias is refused.
      std::optional<long> x;
      if (hasFin)
        x = fin.shape[i];
      bool mismatch = false;
      if (hasWeight) {
        if (x && *x != -1)
          mismatch = *x != weight.shape[i];
        else
          x = weight.shape[i];
      }
      if (hasBias && x && *x != -1 && bias.shape[i] != *x)
        mismatch = true;
      if (mismatch)
        return failure(fmt::format("axis {}: on reduce dims, weight and bias axis size is same as input", i));
    } else if ((hasWeight && weight.shape[i] != 1) || (hasBias && bias.shape[i] != 1)) {
      return failure(fmt::format("axis {}: not on reduce dims, weight and bias axis size must be 1", i));
    }
  }
  // The kernel normalises f32 or f16 over an axis list that names at least
  // one axis, with parameters of fin's type.
  Tensor sized;
  setOutput(sized, fin.getShape().vec(), presetOr(fout, fin.type));
  // The check's signature asks for these two results; sizing the output does not need them.
  std::vector<long> normalised;
  std::int64_t blockSize = 0;
  if (LogicalResult refused = norm::checkLayerNormOperands(sized, fin, weight, bias, dims, OperandData::unchecked,
                                                           normalised, blockSize);
      refused.failed())
    return refused;
  // fout has not been touched yet, so presetOr gives the same type as the one just checked.
  setOutput(fout, fin.getShape().vec(), presetOr(fout, fin.type));
  return LogicalResult::success();
}

LogicalResult LayerNormNoAffineConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, float epsilon) {
  return LayerNormConfig(fout, fin, Tensor(), Tensor(), dims, epsilon);
}

// Follows LayerNormConfig with a weight alone, but compares the weight's type with fin's before
// any extent is looked at.
LogicalResult RmsNormConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const std::vector<long> &dims,
                            float) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}}); refused.failed())
    return refused;
  if (!isStatic(weight))
    return failure("RmsNorm inputs mean and var should not have dynamic shape");
  if (weight.type != ElementType::invalid) {
    // A typed rank-0 weight passes this test. isPresent then leaves it out of the extent loop, so
    // it is left to the kernel's check.
    if (weight.rank >= 1 && fin.rank != -1 && weight.rank != fin.rank)
      return failure("parameters rank miss");
    if (fin.type != ElementType::invalid && fin.type != weight.type)
      return failure("fin and weight dtype must be the same");
  }
  const auto reduced = reducedAxes(dims, fin.rank);
  if (!reduced)
    return failure("invalid reduce axis");
  // Equal ranks are part of the condition because the loop reads weight.shape by fin's axes.
  const bool hasWeight = isPresent(weight) && weight.rank == fin.rank;
  for (std::int64_t i = 0; i < fin.rank && hasWeight; ++i) {
    if ((*reduced)[static_cast<std::size_t>(i)]) {
      if (isPresent(fin) && fin.shape[i] != -1 && fin.shape[i] != weight.shape[i])
        return failure(fmt::format("axis {}: on reduce dims, weight axis size is same as input", i));
    } else if (weight.shape[i] != 1) {
      return failure(fmt::format("axis {}: not on reduce dims, weight axis size must be 1", i));
    }
  }
  // As for LayerNorm, the kernel's checks on the output sized.
  Tensor sized;
  setOutput(sized, fin.getShape().vec(), presetOr(fout, fin.type));
  std::vector<long> normalised;
  std::int64_t rowLength = 0;
  if (LogicalResult refused =
          norm::checkRmsNormOperands(sized, fin, weight, dims, OperandData::unchecked, normalised, rowLength);
      refused.failed())
    return refused;
  setOutput(fout, fin.getShape().vec(), presetOr(fout, fin.type));
  return LogicalResult::success();
}

LogicalResult RmsNormNoAffineConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, float epsilon) {
  return RmsNormConfig(fout, fin, Tensor(), dims, epsilon);
}

// The tests here are the whole check; no kernel check follows. The output is fin's shape and type
// even where fout had a type preset, and the two unnamed floats play no part in it.
LogicalResult LpNormalizeConfig(Tensor &fout, const Tensor &fin, float, long dim, float) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  if (fin.rank != 3 && fin.rank != 4)
    return failure("rank must be 3 or 4");
  if (fin.type != ElementType::f32 && fin.type != ElementType::f16)
    return failure("fin should be float32 or float16");
  if (dim < -fin.rank || dim >= fin.rank)
    return failure(fmt::format("dim {} is out of range", dim));
  setOutput(fout, fin.getShape().vec(), fin.type);
  return LogicalResult::success();
}

// Replaces fin's last extent by the weight's first: fin [2, 7, 16] with weight [32, 16] gives [2,
// 7, 32], and a typed bias must then start with an extent of 32.
LogicalResult LinearConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}, {2, bias}}); refused.failed())
    return refused;
  if (!isStatic(fin) || !isStatic(weight))
    return failure("Linear inputs should not have dynamic shape");
  if (fin.rank < 2)
    return failure(fmt::format("operands must be at least 2d, but rank {}", fin.rank));
  // The weight's first and last extents are read: it needs an axis.
  if (weight.rank < 1)
    return failure("Linear weight must have at least one axis");
  const long finChannels = fin.shape[fin.rank - 1];
  const long weightChannels = weight.shape[weight.rank - 1];
  if (finChannels != weightChannels)
    return failure(fmt::format("input.c:[{}] must be equal to weight.c:[{}]", finChannels, weightChannels));
  // Only the bias's first extent is compared here; anything further about its shape is left to
  // checkLinearOperands.
  if (bias.type != ElementType::invalid) {
    if (bias.rank < 1)
      return failure("Linear bias must have at least one axis");
    if (weight.shape[0] != bias.shape[0])
      return failure(fmt::format("weight.n:[{}] must be equal to bias:[{}]", weight.shape[0], bias.shape[0]));
  }
  std::vector<long> shape = fin.getShape().vec();
  shape.back() = weight.shape[0];
  // The kernel's checks on the output so sized; it reads a bias that holds
  // elements, as a host's typed bias will.
  Tensor sized;
  setOutput(sized, shape, presetOr(fout, fin.type));
  // A typed bias with an extent of 0 or less has been through the comparison above, but is
  // reported to the kernel's check as no bias.
  const bool hasBias = bias.type != ElementType::invalid && findNonPositiveDim(bias.getShape()) == bias.getShape().end();
  if (LogicalResult refused = checkLinearOperands(sized, fin, weight, bias, hasBias, OperandData::unchecked);
      refused.failed())
    return refused;
  setOutput(fout, shape, sized.type);
  return LogicalResult::success();
}

LogicalResult LinearNoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight) {
  return LinearConfig(fout, fin, weight, Tensor());
}

LogicalResult BatchNormChannelLastConfig(Tensor &fout, const Tensor &fin, const Tensor &mean, const Tensor &var,
                                         const Tensor &weight, const Tensor &bias, float) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, mean}, {2, var}, {3, weight}, {4, bias}});
      refused.failed())
    return refused;
  if (!allStaticShapes({mean, var, weight, bias}))
    return failure("BatchNorm inputs mean and var should not have dynamic shape");
  if (fin.rank < 2)
    return failure(fmt::format("input must have rank equal to or larger than 2, got {}", fin.rank));
  // vectorSize reads the last extent, so a mean of [8] and one of [1, 8] both have size 8, and a
  // rank-0 one has size 1.
  const long size = vectorSize(mean);
  if (size != vectorSize(var))
    return failure(fmt::format("mean size must equal to var size, mean got {}, var got {}", size, vectorSize(var)));
  const auto extents = fin.getShape();
  // Accepts the size on any axis of fin: a mean of size 3 passes here for fin [3, 5, 5, 8]. Where
  // the channels must lie is settled by the kernel's check further down.
  const bool channelFound = std::find(extents.begin(), extents.end(), size) != extents.end();
  const bool hasWeight = weight.type != ElementType::invalid;
  const bool hasBias = bias.type != ElementType::invalid;
  // Without affine operands only mean is left to compare with fin. With them, the sizes are
  // compared first, so a differing weight or bias is reported ahead of a channel count that fin
  // lacks.
  if (!hasWeight && !hasBias) {
    if (!channelFound)
      return failure("fin.c must equal to mean and var");
  } else {
    // One affine operand without the other has no size to compare.
    if (hasWeight != hasBias)
      return failure("weight and bias must both be given or both be absent");
    if (size != vectorSize(weight))
      return failure(
          fmt::format("mean size must equal to weight size, mean got {}, weight got {}", size, vectorSize(weight)));
    if (size != vectorSize(bias))
      return failure(fmt::format("mean size must equal to bias size, mean got {}, bias got {}", size, vectorSize(bias)));
    if (!channelFound)
      return failure("fin.c must equal to mean, var, weight, bias");
  }
  // The kernel reads the channels on fin's last axis alone; fout is fin.
  if (LogicalResult refused = norm::checkBatchNormOperands(fin, fin, mean, var, weight, bias, OperandData::unchecked);
      refused.failed())
    return refused;
  // Assigns the whole descriptor, where setOutput would write rank, extents and type alone. A type
  // preset in fout is therefore replaced by fin's.
  fout = fin;
  return LogicalResult::success();
}

LogicalResult BatchNormChannelLastNoAffineConfig(Tensor &fout, const Tensor &fin, const Tensor &mean,
                                                 const Tensor &var, float epsilon) {
  return BatchNormChannelLastConfig(fout, fin, mean, var, Tensor(), Tensor(), epsilon);
}

// The ranks choose among four cases: two vectors, matrix by vector, vector by matrix, and two
// operands of rank 2 or more, whose leading axes broadcast. For example lhs [5, 1, 2, 3] and rhs
// [4, 3, 6] share the inner extent 3 and give [5, 4, 2, 6].
LogicalResult MatMulConfig(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, lhs}, {1, rhs}}); refused.failed())
    return refused;
  // Every case below reads a last extent, so rank 0 has to be refused first.
  if (!isPresent(lhs) || !isPresent(rhs))
    return failure("Matmul operands must both have a valid element type and at least one axis");
  if (!allStaticShapes({lhs, rhs}))
    return failure("Matmul inputs should not have dynamic shape");
  const std::int64_t lr = lhs.rank;
  const std::int64_t rr = rhs.rank;
  // fromEnd is negative, -1 being the last axis. -2 is asked only of operands with at least two
  // axes, as the rank-1 cases are split off first.
  const auto at = [](const Tensor &t, std::int64_t fromEnd) { return t.shape[t.rank + fromEnd]; };
  std::vector<long> shape;
  if (lr == 1 && rr == 1) {
    if (at(lhs, -1) != at(rhs, -1))
      return failure(fmt::format("lhs and rhs axis -1 is not equal, lhs[-1]:{}, rhs[-1]:{}", at(lhs, -1), at(rhs, -1)));
    // Two vectors give a single element of rank 1, not a rank-0 scalar.
    shape = {1};
  } else if (rr == 1) {
    if (at(lhs, -1) != rhs.shape[0])
      return failure(fmt::format("lhs[-1]:{} is not equal to rhs[0]:{}", at(lhs, -1), rhs.shape[0]));
    shape.assign(lhs.shape, lhs.shape + lr - 1);
  } else if (lr == 1) {
    if (lhs.shape[0] != at(rhs, -2))
      return failure(fmt::format("lhs[-1]:{} is not equal to rhs[-2]:{}", lhs.shape[0], at(rhs, -2)));
    // rhs without its second last axis, the one summed over: lhs [3] and rhs [4, 3, 6] give [4,
    // 6].
    shape.assign(rhs.shape, rhs.shape + rr);
    shape.erase(shape.end() - 2);
  } else {
    if (at(lhs, -1) != at(rhs, -2))
      return failure(fmt::format("lhs[-1]:{} is not equal to rhs[-2]:{}", at(lhs, -1), at(rhs, -2)));
    const std::int64_t rank = std::max(lr, rr);
    shape.assign(static_cast<std::size_t>(rank), 0);
    // k counts from the end and starts beyond the two matrix axes. The shorter operand runs out of
    // axes first, which acts as an extent of 1. Both cannot run out at once, since k stops at the
    // larger rank.
    for (std::int64_t k = 3; k <= rank; ++k) {
      const std::int64_t li = lr - k;
      const std::int64_t ri = rr - k;
      long extent;
      if (li < 0)
        extent = rhs.shape[ri];
      else if (ri < 0)
        extent = lhs.shape[li];
      else if (lhs.shape[li] == 1)
        extent = rhs.shape[ri];
      else if (rhs.shape[ri] == 1 || lhs.shape[li] == rhs.shape[ri])
        extent = lhs.shape[li];
      else
        return failure(
            fmt::format("lhs[{}]:{} is not equal to rhs[{}]:{}", li, lhs.shape[li], ri, rhs.shape[ri]));
      shape[static_cast<std::size_t>(rank - k)] = extent;
    }
    shape[static_cast<std::size_t>(rank - 2)] = at(lhs, -2);
    shape[static_cast<std::size_t>(rank - 1)] = at(rhs, -1);
  }
  // The kernel's checks on the output so sized.
  Tensor sized;
  // Where fout has no type, operands of one type pass it on and mixed ones give f32. Whether the
  // kernel takes that combination is decided by checkMatMulOperands.
  setOutput(sized, shape, presetOr(fout, lhs.type == rhs.type ? lhs.type : ElementType::f32));
  MatMulViews views;
  if (LogicalResult refused = checkMatMulOperands(sized, lhs, rhs, views); refused.failed())
    return refused;
  // Uses the type that passed the check, so a type preset in fout survives.
  setOutput(fout, shape, sized.type);
  return LogicalResult::success();
}

} // namespace kxtl::native
