// Shared pieces of the resize and threshold ops' record checks and their
// initialisation from model variables.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <string>

#include "kx_dsp_records.h"
#include "dspop/dsp_op.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// The text of an image record in the initialisations' debug lines.
std::string SpecImage2Str(const kxVPImage& image);

// Whether variable index holds the kind, logging the record's own text
// otherwise.
bool IsKind(const OpInitVariable& variable, uint64_t tag);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
