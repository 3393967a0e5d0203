/*
 * Formats a complex data descriptor as one line of text for debug logs, reading the descriptor's
 * fields but not the data behind its addresses.
 */
#include "hpl/imaginary2str.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace hpl {

std::string Imaginary2Str(const kxHPLImaginaryData* data) {
    if (data == nullptr) return "null";
    // The size is fixed: snprintf cuts a longer text at 319 characters plus the terminator instead
    // of writing past the end.
    char text[320];
    std::snprintf(text, sizeof(text),
                  "format:%" PRId32 ", type:%" PRId32 ", real data vir addr: 0x%" PRIxPTR
                  ", real data phy addr: 0x%" PRIx64 ", im data vir addr: 0x%" PRIxPTR
                  ", im data phy addr: 0x%" PRIx64 ", dim num:%" PRId32 ", dim size:%" PRId32 ", %" PRId32
                  ", %" PRId32 ", ",
                  data->imFormat, data->dataType, reinterpret_cast<uintptr_t>(data->realDataVirAddr),
                  data->realDataPhyAddr, reinterpret_cast<uintptr_t>(data->imDataVirAddr), data->imDataPhyAddr,
                  data->numDimensionSize, data->dimensionSize[0], data->dimensionSize[1], data->dimensionSize[2]);
    return text;
}

}  // namespace hpl
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
