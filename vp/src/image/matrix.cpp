/*
 * Builds 3x3 float matrices and computes their determinant and inverse. Determinant and the
 * cofactors of Inverse go through one two-product helper, so both round the same way on every
 * build. Inverse asks Determinant first and divides only when the result is far enough from zero.
 */
#include "vp/matrix.h"

#include <cmath>

#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

constexpr float kEpsilon = 1e-6F;

// p q - r s, with r s rounded first and one fused multiply-subtract, so the
// result does not depend on how the compiler contracts.
float Difference(float p, float q, float r, float s) {
    const float rs = r * s;
    return std::fmaf(p, q, -rs);
}

}  // namespace

Matrix3f::Matrix3f() : m{1, 0, 0, 0, 1, 0, 0, 0, 1} {}

Matrix3f::Matrix3f(const float (&elements)[9]) {
    for (int i = 0; i < 9; ++i) m[i] = elements[i];
}

float Matrix3f::Determinant() const {
    const float first = Difference(m[4], m[8], m[5], m[7]);
    const float second = Difference(m[3], m[8], m[5], m[6]);
    const float third = Difference(m[3], m[7], m[4], m[6]);
    // Expands along m[0], m[1] and m[2] with signs +, -, +; only this middle product is rounded on
    // its own, the other two are fused into the sum.
    const float middle = m[1] * second;
    const float partial = std::fmaf(m[0], first, -middle);
    return std::fmaf(m[2], third, partial);
}

Matrix3f Matrix3f::Inverse() const {
    const float d = Determinant();
    // The bound is absolute, not relative to the elements: a diagonal of three 0.005 has
    // determinant 1.25e-7 and yields the identity.
    if (std::fabs(d) < kEpsilon) {
        VP_LOGE("The matrix is not invertible, and the identity matrix is returned.");
        return Matrix3f();
    }
    // Listed already transposed, so element i of the inverse is cofactors[i] / d without
    // reordering.
    const float cofactors[9] = {
        Difference(m[4], m[8], m[5], m[7]), Difference(m[2], m[7], m[1], m[8]), Difference(m[1], m[5], m[2], m[4]),
        Difference(m[5], m[6], m[3], m[8]), Difference(m[0], m[8], m[2], m[6]), Difference(m[2], m[3], m[0], m[5]),
        Difference(m[3], m[7], m[4], m[6]), Difference(m[1], m[6], m[0], m[7]), Difference(m[0], m[4], m[1], m[3]),
    };
    Matrix3f inverse;
    for (int i = 0; i < 9; ++i) inverse.m[i] = cofactors[i] / d;
    return inverse;
}

bool Matrix3f::IsZero() const {
    for (float element : m) {
        if (std::fabs(element) > kEpsilon) return false;
    }
    return true;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
