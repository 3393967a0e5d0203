/*
 * Gives the op initialisations their shared helpers, a printable form of an image record and a
 * test of a variable's tag.
 */
#include "op_init.h"

#include <fmt/format.h>

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// Null prints as a bare 0, where the format would give 0x0.
std::string Pointer(const void* p) { return p == nullptr ? "0" : fmt::format("{:#x}", reinterpret_cast<uintptr_t>(p)); }

}  // namespace

std::string SpecImage2Str(const kxVPImage& image) {
    return fmt::format(
        "(imageFormat: {}, imageType: {}, height: {}, width: {}, stride: {}, dataVirAddr: {}, dataPhyAddr: 0x{:x}, "
        "uvVirAddr: {}, uvPhyAddr: 0x{:x}, uvStride: {})",
        static_cast<unsigned>(image.imageFormat), static_cast<unsigned>(image.imageType), image.height, image.width,
        image.stride, Pointer(image.dataVirAddr), image.dataPhyAddr, Pointer(image.uvVirAddr), image.uvPhyAddr,
        image.uvStride);
}

// Compares the tag and logs nothing; the callers write their own message on a mismatch.
bool IsKind(const OpInitVariable& variable, uint64_t tag) { return variable.tag == tag; }

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
