// Shared pieces of the resize and threshold ops' record checks and their
// initialisation from model variables.
#pragma once

#include <string>

#include "kx_dsp_records.h"
#include "dspop/dsp_op.h"

namespace vantor::qvx {

// The text of an image record in the initialisations' debug lines.
std::string SpecImage2Str(const kxVPImage& image);

// Whether variable index holds the kind, logging the record's own text
// otherwise.
bool IsKind(const OpInitVariable& variable, uint64_t tag);

}  // namespace vantor::qvx
