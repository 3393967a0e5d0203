// Pow: the binary_op_pow instances of every type but f32, and the f32 path:
// exp(y log x) by the Cephes single-precision polynomials four lanes at a
// time, powf for the last elements and for every broadcast element.
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

#include "binary_bodies.h"
#include "binary_instances.h"
#include "broadcast_frame_impl.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "lanes.h"
#include "shape_size.h"

namespace kxtl::qvx {

#define KXTL_QVX_INSTANCE(type, storage) KXTL_QVX_INSTANTIATE_ONE(binary_op_pow, storage)
KXTL_QVX_POW_TYPES(KXTL_QVX_INSTANCE)
#undef KXTL_QVX_INSTANCE

namespace {

float fromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// The lanes take positive finite bases and finite exponents; NaN and
// infinite operands, zero and negative bases would come out as numbers the
// maths library does not give (pow(0, -1) as +0, pow(NaN, 1) finite), so
// those elements go to powf.
float powElement(float x, float y) {
  if (std::isfinite(x) && std::isfinite(y) && x > 0.0f)
    return powLane(x, y);
  return std::pow(x, y);
}

// The exponent is fetched by index, so one loop serves both a fixed exponent and one per element.
template <typename Exponent> void powLanes(const float *a, Exponent exponent, float *o, std::int64_t n) {
  std::int64_t i = 0;
  // With n = 10, elements 0 to 7 go through powElement and 8 and 9 through std::pow, so equal
  // operands may differ in their last digits depending on position.
  for (; i + 4 <= n; i += 4)
    for (int k = 0; k < 4; ++k)
      o[i + k] = powElement(a[i + k], exponent(i + k));
  for (; i < n; ++i)
    o[i] = std::pow(a[i], exponent(i));
}

LogicalResult powF32(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  Context::get().debug("pow for neon");
  Tensor outC = toContiguous(out);
  const Tensor lhsC = toContiguous(lhs);
  const Tensor rhsC = toContiguous(rhs);
  float *o = outC.getMutableData<float>().data();
  const float *a = lhsC.getData<float>().data();
  const float *b = rhsC.getData<float>().data();
  const std::vector<long> lhsShape = lhsC.getShape().vec();
  const std::vector<long> rhsShape = rhsC.getShape().vec();
  const std::vector<long> outShape = outC.getShape().vec();
  const std::int64_t n = NumElements(outShape);
  // Only the exact shape {1} takes this path; an exponent of shape [1,1] does not. Its value is
  // read once, before any output is written.
  if (rhsShape == std::vector<long>{1}) {
    const float y = b[0];
    powLanes(
        a, [y](std::int64_t) { return y; }, o, n);
  } else if (lhsShape == rhsShape) {
    powLanes(
        a, [b](std::int64_t i) { return b[i]; }, o, n);
  } else if (!ComputerPowShapeNotEQ(lhsShape, a, rhsShape, b, outShape, o)) {
    // Leaves before the copy back below, so a failed broadcast does not pass outC on to out.
    return LogicalResult::failure("");
  }
  fillIfNotSameView(out, outC);
  return LogicalResult::success();
}

} // namespace

// Computes exp(y * log|x|) and applies the sign at the end. For x = 8 and y = 1 the logarithm is 3
// log 2, k becomes 3, r is close to 0 and the result is about 8.
float powLane(float x, float y) {
  // The parity of y decides the sign for a negative base: x = -2, y = 3 works on 2 and sets z to
  // -1. A zero base is replaced by 1 to keep the logarithm defined, and z = 0 then clears the
  // result. Bases passed by powElement are positive, so z is 1 for them.
  const std::int32_t odd = laneToInt32(y) & 1;
  const bool zero = x == 0.0f;
  const float f = zero ? 1.0f : x;
  const float m0 = f < 0.0f ? -x : f;
  const float s = f < 0.0f && odd == 1 ? -1.0f : 1.0f;
  const float z = zero ? 0.0f : s;
  // m0 split into a mantissa in [0.5, 1) and its exponent.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(m0);
  // m0 is positive here, so the shift leaves just the exponent field. For 8 the field is 130 and e
  // is 3.
  const std::int32_t e = (static_cast<std::int32_t>(bits) >> 23) - 127;
  const float m = fromBits((bits & 0x807FFFFFu) | 0x3F000000u);
  // A small mantissa is doubled and the exponent lowered by one, which leaves the product
  // unchanged but keeps u near 0. For 8, m = 0.5 gives u = 0 and exponent = 3.
  const bool c = m < fromBits(0x3F3504F3u);
  const float u = (m + -1.0f) + (c ? m : 0.0f);
  const float exponent = (static_cast<float>(e) + 1.0f) - (c ? 1.0f : 0.0f);
  const float w = u * u;
  constexpr std::uint32_t p[] = {0x3D9021BBu, 0xBDEBD1B8u, 0x3DEF251Au, 0xBDFE5D4Fu, 0x3E11E9BFu,
                                 0xBE2AAE50u, 0x3E4CCEACu, 0xBE7FFFFCu, 0x3EAAAAAAu};
  float poly = u * fromBits(p[0]) + fromBits(p[1]);
  for (int k = 2; k <= 8; ++k)
    poly = poly * u + fromBits(p[k]);
  // The polynomial ends up multiplied by u cubed, and the logarithm of 1 + u is then u - u*u/2
  // plus that term. The parts of exponent * log 2 are added separately, the small one first and
  // the large one last, to limit rounding loss.
  poly = poly * u;
  poly = poly * w;
  float logarithm = poly + exponent * fromBits(0xB95E8083u);
  logarithm = logarithm - w * 0.5f;
  logarithm = logarithm + u;
  logarithm = logarithm + exponent * fromBits(0x3F318000u);
  float t = y * logarithm;
  // Bounds t on both sides and thereby k. Without this a k of 200 would make 327 below, too large
  // for the eight-bit exponent field, and spill into the sign bit.
  t = laneMin(t, fromBits(0x42B0C0A5u));
  t = laneMax(t, fromBits(0xC2B0C0A5u));
  const float fx = 0.5f + t * fromBits(0x3FB8AA3Bu);
  float k = static_cast<float>(laneToInt32(fx));
  // Turns the conversion into a floor: a k of -1 for fx = -1.3 becomes -2. With the 0.5 added
  // above, k is the whole number nearest to t / log 2.
  if (k > fx)
    k = k - 1.0f;
  // Takes k * log 2 off in the same two parts used for the logarithm, so that the small remainder
  // r keeps its low bits.
  const float r = (t - k * fromBits(0x3F318000u)) - k * fromBits(0xB95E8083u);
  constexpr std::uint32_t q[] = {0x39506967u, 0x3AB743CEu, 0x3C088908u, 0x3D2AA9C1u, 0x3E2AAAAAu};
  float poly2 = r * fromBits(q[0]) + fromBits(q[1]);
  for (int j = 2; j <= 4; ++j)
    poly2 = poly2 * r + fromBits(q[j]);
  // These steps finish the exponential of r as 1 + r + r*r/2 plus the higher terms gathered in
  // poly2.
  poly2 = poly2 * r + 0.5f;
  poly2 = poly2 * (r * r);
  poly2 = poly2 + r;
  poly2 = poly2 + 1.0f;
  // Builds 2 to the power k directly in the exponent field: k = 3 gives 130 << 23, the bits of
  // 8.0.
  const float scale = fromBits(static_cast<std::uint32_t>(laneToInt32(k) + 127) << 23);
  return (poly2 * scale) * z;
}

// Equal shapes must not reach this function, because their compact lists stay empty. It returns
// false with out unwritten when the compact rank exceeds 8.
bool ComputerPowShapeNotEQ(const std::vector<long> &lhsShape, const float *lhs, const std::vector<long> &rhsShape,
                           const float *rhs, const std::vector<long> &outShape, float *out) {
  std::vector<long> lhsCompact, rhsCompact, outCompact;
  const std::uint32_t k = BinaryBroadcastShapeCompact(lhsShape, rhsShape, outShape, lhsCompact, rhsCompact, outCompact);
  const auto n = static_cast<std::uint64_t>(NumElements(outShape));
  bool ran = false;
  const std::function<void(std::uint32_t)> loop = [&](std::uint32_t bucket) {
    ran = true;
    walkCompactShapes(bucket, lhs, rhs, out, n, lhsCompact, rhsCompact, outCompact,
                      [](float l, float r) { return std::pow(l, r); });
  };
  DispatchRankBucket(k, loop);
  return ran;
}

namespace {

// Pow's type rule: lhs's type chooses.
bool powTypesAgree(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  const bool lhsTyped = lhs.type != ElementType::invalid;
  const bool rhsTyped = rhs.type != ElementType::invalid;
  // An untyped out or rhs agrees with any lhs, but a typed out does not accept an untyped lhs.
  return !(out.type != ElementType::invalid && lhs.type != out.type) && !(lhsTyped && rhsTyped && lhs.type != rhs.type);
}

bool hasPowInstances(ElementType type) {
  switch (type) {
#define KXTL_QVX_CASE(type, storage)                                                                                   \
  case ElementType::type:                                                                                              \
    return true;
    KXTL_QVX_POW_TYPES(KXTL_QVX_CASE)
#undef KXTL_QVX_CASE
  default:
    return false;
  }
}

} // namespace

// Answers in advance whether PowImpl has a path for these operands, so its conditions must change
// together with PowImpl and powF32.
bool PowComputes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  if (lhs.type == ElementType::invalid || !powTypesAgree(out, lhs, rhs) ||
      !checkBinaryOperands(out, lhs, rhs, false).succeeded)
    return false;
  const std::vector<long> lhsShape = lhs.getShape().vec();
  const std::vector<long> rhsShape = rhs.getShape().vec();
  const std::vector<long> outShape = out.getShape().vec();
  // The f32 path has no row or column loops of its own, so apart from its two direct cases the
  // compact rank alone decides.
  if (lhs.type == ElementType::f32)
    return rhsShape == std::vector<long>{1} || lhsShape == rhsShape ||
           compactBroadcastRank(lhsShape, rhsShape, outShape) <= 8;
  return hasPowInstances(lhs.type) && broadcastFrameComputes(lhsShape, rhsShape, outShape);
}

LogicalResult PowImpl(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  const bool outTyped = out.type != ElementType::invalid;
  const bool lhsTyped = lhs.type != ElementType::invalid;
  if (outTyped && !lhsTyped) {
    Context::get().error("Unsupport type enum!");
    return LogicalResult::failure("");
  }
  if (!powTypesAgree(out, lhs, rhs))
    return LogicalResult::failure("type mismatch");
  // Has to come before the switch: f32 is missing from the Pow type list and would end in the
  // default error.
  if (lhs.type == ElementType::f32) {
    if (LogicalResult checked = checkBinaryOperands(out, lhs, rhs); checked.failed())
      return checked;
    return powF32(out, lhs, rhs);
  }
  switch (lhs.type) {
// The operand check sits inside each case, so an unsupported type is reported before the operands
// are examined.
#define KXTL_QVX_CASE(type, storage)                                                                                   \
  case ElementType::type:                                                                                              \
    if (LogicalResult checked = checkBinaryOperands(out, lhs, rhs); checked.failed())                                  \
      return checked;                                                                                                  \
    return ComputerHelper<binary_op_pow<storage>, storage, storage>(out, lhs, rhs);
    KXTL_QVX_POW_TYPES(KXTL_QVX_CASE)
#undef KXTL_QVX_CASE
  default:
    Context::get().error("Unsupport type enum!");
    return LogicalResult::failure("");
  }
}

} // namespace kxtl::qvx
