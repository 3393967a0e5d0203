// Text of a complex data descriptor, for debug lines.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <string>

#include "kx_hpl.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace hpl {

KX_HPL_API std::string Imaginary2Str(const kxHPLImaginaryData* data);

}  // namespace hpl
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
