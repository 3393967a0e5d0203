// The fourteen fast binary entries: the element-type checks of each group,
// the dispatch to one ComputerHelper instance and the fallback to the
// reference kernel of the same name.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "binary_bodies.h"
#include "binary_instances.h"
#include "fast_entry.h"
#include "kxtl/context.h"
#include "kxtl/element_count.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/compare.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "operand_checks.h"

namespace kxtl::qvx {

namespace {

// The type rules below skip comparisons with an untyped operand instead of refusing it, and
// checkBinaryOperands turns it down later by name.
bool typed(const Tensor &t) { return t.type != ElementType::invalid; }

// The text goes to the log only; the returned failure carries an empty message, so a caller cannot
// tell the reason from the result.
LogicalResult unsupported() {
  Context::get().error("Unsupport type enum!");
  return LogicalResult::failure("");
}

// The broadcast of two shapes, right-aligned; none when they do not fit.
std::optional<std::vector<long>> broadcastShape(ude::ArrayRef<long> a, ude::ArrayRef<long> b) {
  // Shapes are aligned at their last dimension, and the shorter one counts as 1 in front: [4, 1,
  // 3] with [2, 3] gives [4, 2, 3].
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  std::vector<long> shape(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    // The comparison with n - a.size() comes before the index is formed, as the subtraction would
    // wrap for a leading dimension that a lacks. For rank 2 inside rank 3, i = 0 yields 1 and i =
    // 1 reads a[0].
    const long x = i < n - a.size() ? 1 : a[i - (n - a.size())];
    const long y = i < n - b.size() ? 1 : b[i - (n - b.size())];
    // A zero extent follows the same rule as any other: 0 with 1 gives 0, while 0 with 3 does not
    // fit.
    if (x != y && x != 1 && y != 1)
      return std::nullopt;
    shape[i] = x == 1 ? y : x;
  }
  return shape;
}

// The operand check runs before ComputerHelper, which relies on typed operands, matching shapes
// and present storage. T is already fixed here, so unsupported types are reported ahead of shape
// errors.
template <template <typename> class Op, typename T>
LogicalResult runInstance(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  if (LogicalResult checked = checkBinaryOperands(out, lhs, rhs); checked.failed())
    return checked;
  return ComputerHelper<Op<T>, T, InstanceOutput<Op, T>>(out, lhs, rhs);
}

// The instance of the selecting element type; unsupported for a type
// without one.
template <template <typename> class Op>
LogicalResult dispatchOn(ElementType selecting, Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  // Turns the run-time element type into a compile-time one: each listed type becomes a case that
  // returns its own instance, so nothing falls through to the next.
  switch (selecting) {
#define KXTL_QVX_CASE(type, storage)                                                                                   \
  case ElementType::type:                                                                                              \
    return runInstance<Op, storage>(out, lhs, rhs);
    KXTL_QVX_BINARY_TYPES(KXTL_QVX_CASE)
#undef KXTL_QVX_CASE
  default:
    return unsupported();
  }
}

// Whether a body has instances of the type.
bool hasInstances(ElementType type) {
  // Expands the same type list as dispatchOn, so the question and the dispatch cannot disagree
  // when a type is added to or removed from that list.
  switch (type) {
#define KXTL_QVX_CASE(type, storage)                                                                                   \
  case ElementType::type:                                                                                              \
    return true;
    KXTL_QVX_BINARY_TYPES(KXTL_QVX_CASE)
#undef KXTL_QVX_CASE
  default:
    return false;
  }
}

// The instances' own checks, without the data: the operands, and the reach
// of the broadcast frame.
bool instanceComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  // The frame is examined only after the operand check has passed, so it sees shapes that are
  // known to broadcast to that of out. Storage is not asked for, which lets a call be judged
  // before it has data.
  return checkBinaryOperands(out, lhs, rhs, false).succeeded &&
         broadcastFrameComputes(lhs.getShape().vec(), rhs.getShape().vec(), out.getShape().vec());
}

// The type rules of the bodies: success with the selecting type, or the
// refusal; a call of an element type without instances selects it all the
// same (and is unsupported).

// Add, Sub, Mul, Div, Max, Min: out's type chooses.
LogicalResult arithmeticTypes(const Tensor &out, const Tensor &lhs, const Tensor &rhs, ElementType &selecting) {
  // With an untyped lhs nothing is compared here, and out alone still selects the instance; the
  // operand check then refuses the call. With a typed lhs, both rhs and out must match it wherever
  // they have a type.
  if (typed(lhs)) {
    if (typed(rhs) && rhs.type != lhs.type)
      return LogicalResult::failure("type mismatch");
    if (typed(out) && out.type != lhs.type)
      return LogicalResult::failure("type mismatch");
  }
  selecting = out.type;
  return LogicalResult::success();
}

// The comparisons: lhs's type chooses, out must be bool8.
LogicalResult comparisonTypes(const Tensor &out, const Tensor &lhs, const Tensor &rhs, ElementType &selecting) {
  // An untyped lhs leaves nothing to select an instance by, so the call is unsupported if out is
  // bool8 and is otherwise refused for its output type.
  if (!typed(lhs))
    return out.type == ElementType::bool8 ? unsupported() : LogicalResult::failure("Equal output must be bool");
  // The operand mismatch is reported ahead of the output type: f32 against si32 with an f32 output
  // gives "type mismatch".
  if (typed(rhs) && rhs.type != lhs.type)
    return LogicalResult::failure("type mismatch");
  if (out.type != ElementType::bool8)
    return LogicalResult::failure("Equal output must be bool");
  selecting = lhs.type;
  return LogicalResult::success();
}

// The logical kernels: bool8 throughout.
LogicalResult logicalTypes(const Tensor &out, const Tensor &lhs, const Tensor &rhs, const char *onlyBool) {
  // Mismatches come first, so an f32 lhs with a bool8 rhs gives "type mismatch", while f32
  // throughout gives the onlyBool text. An untyped lhs ends at that text too.
  if (typed(lhs)) {
    if (typed(rhs) && rhs.type != lhs.type)
      return LogicalResult::failure("type mismatch");
    if (typed(out) && out.type != lhs.type)
      return LogicalResult::failure("type mismatch");
    if (lhs.type == ElementType::bool8)
      return LogicalResult::success();
  }
  return LogicalResult::failure(onlyBool);
}

using TypeRule = LogicalResult (*)(const Tensor &, const Tensor &, const Tensor &, ElementType &);

// The rule decides which operand's type selects the instance, and dispatchOn then runs it. Both
// steps can refuse, and a refusal must leave out unwritten because the caller may go on to the
// reference kernel.
template <template <typename> class Op>
LogicalResult selectedBody(TypeRule rule, Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  ElementType selecting = ElementType::invalid;
  if (LogicalResult typesTaken = rule(out, lhs, rhs, selecting); typesTaken.failed())
    return typesTaken;
  return dispatchOn<Op>(selecting, out, lhs, rhs);
}

// Answers for selectedBody without running it: the same rule, then hasInstances in place of the
// dispatch and instanceComputes in place of the run. A condition added to one has to be added to
// the other.
bool selectedComputes(TypeRule rule, const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  ElementType selecting = ElementType::invalid;
  return rule(out, lhs, rhs, selecting).succeeded && hasInstances(selecting) && instanceComputes(out, lhs, rhs);
}

// No dispatch is needed, as the type rule lets only a bool8 lhs through and Bool8 is the single
// instance used.
template <template <typename> class Op>
LogicalResult logicalBody(Tensor &out, const Tensor &lhs, const Tensor &rhs, const char *onlyBool) {
  if (LogicalResult typesTaken = logicalTypes(out, lhs, rhs, onlyBool); typesTaken.failed())
    return typesTaken;
  return runInstance<Op, Bool8>(out, lhs, rhs);
}

// Only success or failure is read here, so the refusal text passed to the rule is left empty.
bool logicalComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return logicalTypes(out, lhs, rhs, "").succeeded && instanceComputes(out, lhs, rhs);
}

} // namespace

// The checks build on each other: types first, then negative extents, the broadcast, the shape of
// out, its element count and last the storage. Negative extents must go before the broadcast,
// which would otherwise accept -1 against 1 and give -1.
LogicalResult checkBinaryOperands(const Tensor &out, const Tensor &lhs, const Tensor &rhs, bool withStorage) {
  // The array order decides which operand is named when several are at fault: lhs, then rhs, then
  // out.
  const std::pair<const char *, const Tensor *> operands[] = {{"lhs", &lhs}, {"rhs", &rhs}, {"out", &out}};
  for (auto [name, tensor] : operands)
    if (!typed(*tensor))
      return LogicalResult::failure(fmt::format("{} has no element type", name));
  for (auto [name, tensor] : operands)
    if (std::optional<std::string> negative = negativeExtentText(*tensor, name))
      return LogicalResult::failure(*negative);
  // Equal shapes broadcast to themselves: the common call builds no shape.
  std::optional<std::vector<long>> shape;
  if (lhs.getShape() != rhs.getShape()) {
    shape = broadcastShape(lhs.getShape(), rhs.getShape());
    if (!shape)
      return LogicalResult::failure(fmt::format("shapes [{}] and [{}] do not broadcast",
                                                fmt::join(lhs.getShape(), ", "), fmt::join(rhs.getShape(), ", ")));
  }
  // The reference points into shape when one was built and at lhs's own extents otherwise, so
  // shape is declared outside the branch to outlive it.
  const ude::ArrayRef<long> broadcast = shape ? ude::ArrayRef<long>(*shape) : lhs.getShape();
  if (out.getShape() != broadcast)
    return LogicalResult::failure(fmt::format("out shape [{}] is not the broadcast shape [{}]",
                                              fmt::join(out.getShape(), ", "), fmt::join(broadcast, ", ")));
  // A count that could not be formed is refused in the same way as one above the limit, so the
  // dereference happens only when a value is present.
  const std::optional<std::int64_t> count = checkedElementCount(out);
  if (!count || *count > unsigned32Limit)
    return tooManyElements("out");
  // The count is that of out, so an empty result needs no storage for any operand. With lhs [1]
  // and rhs [0], out is [0] and even lhs may lack data.
  if (*count > 0 && withStorage)
    for (auto [name, tensor] : operands)
      if (!hasStorage(*tensor))
        return LogicalResult::failure(fmt::format("{} has no storage", name));
  return LogicalResult::success();
}

// Each kernel comes as a pair, Impl to run and Computes to ask. Both must name the same type rule,
// or the config would accept or refuse calls by a different measure than the body.
LogicalResult AddImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedBody<binary_op_add>(&arithmeticTypes, out, lhs, rhs);
}
bool AddComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedComputes(&arithmeticTypes, out, lhs, rhs);
}
LogicalResult SubImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedBody<binary_op_sub>(&arithmeticTypes, out, lhs, rhs);
}
bool SubComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedComputes(&arithmeticTypes, out, lhs, rhs);
}
LogicalResult MulImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedBody<binary_op_mul>(&arithmeticTypes, out, lhs, rhs);
}
bool MulComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedComputes(&arithmeticTypes, out, lhs, rhs);
}
LogicalResult DivImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedBody<binary_op_div>(&arithmeticTypes, out, lhs, rhs);
}
bool DivComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedComputes(&arithmeticTypes, out, lhs, rhs);
}
LogicalResult MaxImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedBody<binary_op_max>(&arithmeticTypes, out, lhs, rhs);
}
bool MaxComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedComputes(&arithmeticTypes, out, lhs, rhs);
}
LogicalResult MinImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedBody<binary_op_min>(&arithmeticTypes, out, lhs, rhs);
}
bool MinComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedComputes(&arithmeticTypes, out, lhs, rhs);
}
// The comparisons take their instance from lhs because out is bool8 whatever is compared: two f32
// operands run the f32 instance and write bool8.
LogicalResult EqualImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedBody<binary_op_equal>(&comparisonTypes, out, lhs, rhs);
}
bool EqualComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedComputes(&comparisonTypes, out, lhs, rhs);
}
LogicalResult GreaterImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedBody<binary_op_greater>(&comparisonTypes, out, lhs, rhs);
}
bool GreaterComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedComputes(&comparisonTypes, out, lhs, rhs);
}
LogicalResult GreaterEqualImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedBody<binary_op_greaterorequal>(&comparisonTypes, out, lhs, rhs);
}
bool GreaterEqualComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedComputes(&comparisonTypes, out, lhs, rhs);
}
LogicalResult LessImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedBody<binary_op_less>(&comparisonTypes, out, lhs, rhs);
}
bool LessComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedComputes(&comparisonTypes, out, lhs, rhs);
}
LogicalResult LessEqualImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedBody<binary_op_lessorequal>(&comparisonTypes, out, lhs, rhs);
}
bool LessEqualComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return selectedComputes(&comparisonTypes, out, lhs, rhs);
}
// The message names the kernel because the rule is shared by both logical ones. It is returned
// when lhs is untyped, or when the operands agree on a type other than bool8.
LogicalResult LogicalOrImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return logicalBody<binary_op_or>(out, lhs, rhs, "LogicalOr only support bool");
}
bool LogicalOrComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return logicalComputes(out, lhs, rhs);
}
LogicalResult LogicalAndImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return logicalBody<binary_op_and>(out, lhs, rhs, "LogicalAnd only support bool");
}
bool LogicalAndComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  return logicalComputes(out, lhs, rhs);
}

LogicalResult PowImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs);

// Each out element comes from its own position of lhs and rhs, read before
// it is written: an operand that is out's very view stays, any other that
// meets out's bytes (a shifted view, a broadcast row or element under it) is
// read from a copy, as the record gives it, so that every call gives the
// separate-buffer result.
#define KXTL_QVX_DEFINE_BINARY_ENTRY(name)                                                                             \
  static LogicalResult name##Apart(Tensor &out, const Tensor &lhs, const Tensor &rhs) {                                \
    return runFastOrReference(name##Impl, native::name, out, lhs, rhs);                                                \
  }                                                                                                                    \
  LogicalResult name(Tensor &out, const Tensor &lhs, const Tensor &rhs) {                                              \
    return callBesideOutputs<InputReading::elementsInPlace>(&name##Apart, out, lhs, rhs);                              \
  }
// Each listed kernel gets a public entry and a static step behind it. The entry separates the
// operands first, so the fast body and the reference kernel that may follow it both work on the
// same separated operands. The fallback relies on the fast body refusing before it writes.
KXTL_QVX_BINARY_KERNELS(KXTL_QVX_DEFINE_BINARY_ENTRY)
#undef KXTL_QVX_DEFINE_BINARY_ENTRY

} // namespace kxtl::qvx
