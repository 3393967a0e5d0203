#pragma once

#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Bit-exact models of the current neural processor's data-path codecs: the
// flat run-length stream and its post-processing, the lane packet codec,
// CRC-32, the filter score with its output buffer, and NV12 to YUV444.
// Registered as "m30::CompressPacketLane" and "m30::FilterOp".
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::m30::intrinsic {

// fout (fin's type, rank 1) becomes the stream of fin (si8 or si16, rank 1
// or less, not empty): a header block of A elements whose first four bytes
// hold the pair count P (little-endian), the (value, count) pairs from
// element A, zeros up to A x (ceil(2n / A) + 1) elements. A is at least 4
// for si8, 2 for si16. A fout too small or without storage is replaced by a
// new tensor, a larger one cut to the stream.
KXTL_EXPORT LogicalResult RunLengthEncode(Tensor &fout, const Tensor &fin, long A);
// fout receives the values of the stream fin whose pairs begin at element
// offset; a stream that asks for more than fin or fout holds is refused.
KXTL_EXPORT LogicalResult RunLengthDecode(Tensor &fout, const Tensor &fin, long offset);
// encodeData [N, 2] (ui8 or ui16, fin's width) receives the stream's pairs,
// a final run of zeros cut to the N encoded elements, and becomes the view
// of the rows kept; count (ui32 or si64) receives their number.
KXTL_EXPORT LogicalResult RlePostProcess(Tensor &count, Tensor &encodeData, const Tensor &fin, long offset);
// Takes trim elements off a final run of zeros of the count (32-bit) pairs
// (ui8 or ui16) and writes the pairs that remain into newCount (32-bit).
KXTL_EXPORT LogicalResult RunLengthEncodePostProcess(Tensor &newCount, Tensor &pairs, const Tensor &count,
                                                     unsigned long trim);

// The share of lane `lane` of every block of fin (si8), laneCount lanes of
// blockRows / laneCount rows of rowSize bytes in blocks of blockSize
// elements, as one packet stream from word 0 of fout (ui32); with delta each
// packet is coded as its XOR with the lane's previous one. Returns the bytes
// the stream uses; a refused call (wrong types, a share outside fin, a
// stream longer than fout) writes nothing and returns 0.
KXTL_EXPORT unsigned CompressPacketLane(unsigned lane, Tensor &fout, const Tensor &fin, signed char R,
                                        unsigned laneCount, unsigned blockSize, unsigned blockRows, unsigned rowSize,
                                        bool delta);
// The same with the refusal's reason; size receives the bytes used.
KXTL_EXPORT LogicalResult CompressPacketLaneChecked(unsigned &size, unsigned lane, Tensor &fout, const Tensor &fin,
                                                    signed char R, unsigned laneCount, unsigned blockSize,
                                                    unsigned blockRows, unsigned rowSize, bool delta);
// CompressPacketLane with the arguments cut to their widths; the size goes
// into count (si64).
KXTL_EXPORT LogicalResult CompressPacketLanePyBinding(Tensor &count, Tensor &fout, const Tensor &fin, long lane,
                                                      long R, long laneCount, long blockSize, long blockRows,
                                                      long rowSize, bool delta);
// count [1] si64 and fout of fin's shape, ui32.
KXTL_EXPORT LogicalResult CompressPacketLanePyBindingInfer(Tensor &count, Tensor &fout, const Tensor &fin, long lane,
                                                           long R, long laneCount, long blockSize, long blockRows,
                                                           long rowSize, bool delta);
// The lane's packets of the stream fin (ui32) back into its share of fout
// (si8); bytes outside the share keep their values. Returns the stream bytes
// read; a refused call writes nothing and returns 0.
KXTL_EXPORT unsigned DecompressPacketLane(unsigned lane, const Tensor &fin, Tensor &fout, signed char R,
                                          unsigned laneCount, unsigned blockSize, unsigned blockRows,
                                          unsigned rowSize, bool delta);
KXTL_EXPORT LogicalResult DecompressPacketLaneChecked(unsigned &size, unsigned lane, const Tensor &fin, Tensor &fout,
                                                      signed char R, unsigned laneCount, unsigned blockSize,
                                                      unsigned blockRows, unsigned rowSize, bool delta);

// The CRC-32 register (reflected IEEE 802.3 table, no inversion) after the
// bytes of t (ui8), row by row in row-major order, from crc. A tensor that
// is not ui8 or has no storage leaves crc unchanged.
KXTL_EXPORT unsigned crc32(unsigned crc, const Tensor &t);
// The same with the refusal's reason; crc is updated in place.
KXTL_EXPORT LogicalResult crc32Checked(unsigned &crc, const Tensor &t);

// One 64-byte aligned record per position of fin (rank 3 or more, si8 or
// si16) whose chosen score (si16 pairs) reaches threshold: both scores, the
// shifted coordinates, eight zero bytes, the features, zeros. fout (si8 or
// si16, rank 2) becomes the view of its first count rows; records that
// would not fit in fout are refused.
KXTL_EXPORT LogicalResult FilterScore(Tensor &fout, const Tensor &score, const Tensor &fin,
                                      const std::vector<long> &offsets, short threshold, bool compareFirst);
// The unit's whole buffer in fout (si8 or si16): a 64-byte header whose
// first word is the record count (plus baseCount's first 32-bit element when
// addBaseCount), the records by the second score, zeros. flag has no effect.
KXTL_EXPORT LogicalResult FilterOp(Tensor &fout, const Tensor &score, const Tensor &fin, Tensor &baseCount,
                                   const std::vector<long> &offsets, long threshold, bool flag, bool addBaseCount);

// yuv [..., H, W, 3] (ui8, or si8 with every byte minus 128) from y
// [..., H, W, 1] and uv [..., (H + 1) / 2, (W + 1) / 2, 2], all of one rank.
KXTL_EXPORT LogicalResult Nv12ToYuv444(Tensor &yuv, const Tensor &y, const Tensor &uv);

} // namespace kxtl::m30::intrinsic
