// A 3x3 single-precision matrix, for the warps' inversion on the host.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

class VP_EXPORT Matrix3f {
public:
    // The identity.
    Matrix3f();
    explicit Matrix3f(const float (&elements)[9]);

    float Determinant() const;
    // The inverse, or the identity when the matrix is not invertible.
    Matrix3f Inverse() const;
    // No element of magnitude above 1e-6.
    bool IsZero() const;

    float m[9];  // row order
};

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
