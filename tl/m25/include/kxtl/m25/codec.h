#pragma once

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

// Bit-exact models of the older neural processor's data-path codecs: run
// length pairs, 16-value packet compression, the filter-score scan and NV12
// to YUV444. RunLengthEncodePyBinding is registered as "m25::RunLengthEncode".
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::m25::intrinsic {

// fout [N, 2] (ui8 for si8 fin, ui16 for si16 fin: the same width) receives
// the (value bits, count) pairs of the rank-1 fin of N elements, runs split
// at 255 or 65535, and becomes the view of its first P rows. An empty fin
// gives no pairs.
KXTL_EXPORT LogicalResult RunLengthEncode(Tensor &fout, const Tensor &fin);

// RunLengthEncode, then P into count (ui32 or si64). A failed encoding fails
// without a message.
KXTL_EXPORT LogicalResult RunLengthEncodePyBinding(Tensor &count, Tensor &fout, const Tensor &fin);
// count [1] ui32 and fout [N, 2] of the unsigned type of fin's width.
KXTL_EXPORT LogicalResult RunLengthEncodePyBindingInfer(Tensor &count, Tensor &fout, const Tensor &fin);

// fout (rank 1, si8 or si16) receives the values of the pairs fin [P, 2] of
// its width; pairs that expand past fout's end are refused.
KXTL_EXPORT LogicalResult RunLengthDecode(Tensor &fout, const Tensor &fin);

// Packets of 16 si8 values of fin against the reference R, least
// significant bit first into the ui32 words of fout, which becomes the view
// of the words that received bits.
KXTL_EXPORT LogicalResult CompressPacket(Tensor &fout, const Tensor &fin, signed char R);
// The P packets of the stream words into values (si8, 16 x P elements);
// values is written through its storage.
KXTL_EXPORT LogicalResult DecompressPacket(const Tensor &values, Tensor &words, signed char R);

// One record per position of fin ([H, W, C] or [1, H, W, C], si8 or si16)
// whose chosen score (si16 pairs, the first when compareFirst, else the
// second) reaches threshold: both scores, offsets[0] + h, offsets[1] + w,
// the features, zeros to a multiple of 16 bytes. fout (si8 or si16, one row
// per position and one record per row) becomes the view of the kept rows.
KXTL_EXPORT LogicalResult FilterScore(Tensor &fout, const Tensor &score, const Tensor &fin, ude::ArrayRef<long> offsets,
                                      short threshold, bool compareFirst);

// yuv [H, W, 3] (ui8, or si8 with every byte minus 128) from the luma plane
// y [H, W, 1] and the chroma plane uv [(H + 1) / 2, (W + 1) / 2, 2], all ui8.
KXTL_EXPORT LogicalResult Nv12ToYuv444(Tensor &yuv, const Tensor &y, const Tensor &uv);

} // namespace kxtl::m25::intrinsic
