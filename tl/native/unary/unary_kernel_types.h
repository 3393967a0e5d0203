#pragma once
// The element types each unary kernel of the frame computes, named once: the
// kernel's frame dispatches on them, and its config checks the output it
// sized against them (unary::checkOperands), so that the two cannot differ.

#include "unary/unary_frame.h"

namespace kxtl::native::unary {

// Abs also copies the unsigned and bool8 types, which it has no rows for.
using AbsTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                              ElementType::f16, ElementType::f32, ElementType::f64>;

#define KXTL_NATIVE_UNARY_KERNEL_TYPES(X)                                                                              \
  X(ReLU, SignedAndFloatTypes) X(Sigmoid, FloatTypes) X(Swish, FloatTypes) X(Mish, FloatTypes) X(GELU, FloatTypes)     \
  X(Tan, FloatTypes) X(Tanh, FloatTypes) X(Sqrt, FloatTypes) X(Exp, FloatTypes) X(Abs, AbsTypes)                       \
  X(Acos, FloatTypes) X(Acosh, FloatTypes) X(Asin, FloatTypes) X(Asinh, FloatTypes) X(Atan, FloatTypes)               \
  X(Atanh, FloatTypes) X(Ceil, FloatTypes) X(Sin, FloatTypes) X(Sinh, FloatTypes) X(Cos, FloatTypes)                  \
  X(Cosh, FloatTypes) X(Erf, FloatTypes) X(Floor, FloatTypes) X(Log, FloatTypes) X(Rsqrt, FloatTypes)                 \
  X(Reciprocal, FloatTypes) X(Neg, SignedAndFloatTypes) X(BitwiseNot, SignedTypes) X(Softsign, FloatTypes)            \
  X(Sign, SignedAndFloatTypes) X(LeakyReLU, SignedAndFloatTypes) X(GELUV2, FloatTypes) X(ClampF, FloatTypes)          \
  X(Clamp, SignedTypes) X(Softplus, FloatTypes) X(NanToNum, FloatTypes) X(Round, FloatTypes) X(Elu, FloatTypes)       \
  X(Hardsigmoid, FloatTypes) X(Selu, FloatTypes)

#define KXTL_NATIVE_UNARY_KERNEL_TYPE_ALIAS(name, types) using name##Types = types;
KXTL_NATIVE_UNARY_KERNEL_TYPES(KXTL_NATIVE_UNARY_KERNEL_TYPE_ALIAS)
#undef KXTL_NATIVE_UNARY_KERNEL_TYPE_ALIAS

} // namespace kxtl::native::unary
