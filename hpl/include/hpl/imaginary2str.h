// Text of a complex data descriptor, for debug lines.
#pragma once

#include <string>

#include "kx_hpl.h"

namespace vantor::qvx::hpl {

KX_HPL_API std::string Imaginary2Str(const kxHPLImaginaryData* data);

}  // namespace vantor::qvx::hpl
