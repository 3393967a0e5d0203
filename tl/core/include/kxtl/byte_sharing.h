#pragma once

#include "kxtl/tensor.h"

namespace kxtl {

// How two views' bytes stand to each other.
enum class ByteSharing {
  // No byte of one is a byte of the other.
  none,
  // Some byte is both views': found element by element.
  some,
  // Their address ranges meet and nothing cheaper told them apart: they
  // may share bytes.
  rangesMeet,
};

// Whether the strides alone keep two views' bytes apart, whatever their
// extents. Each view's finest axes that step by the bytes taken so far (a
// packed row, a block of columns) make runs of w bytes; the runs start at
// the first run's address plus multiples of g, the greatest common divisor
// of both views' other moving strides. With d the distance from a's first
// run to b's modulo g, a's bytes take the residues 0 .. wa - 1 from a's
// start and b's the residues d .. d + wb - 1, which stay apart exactly when
// wa <= d <= g - wb: then no byte of one is a byte of the other.
// Interleaved outputs (values and indices, real and imaginary parts) and
// columns of one matrix are told apart this way at any size. False for
// views without data, of one run each, or whose residues meet (they may
// still be apart).
bool stridesKeepBytesApart(const Tensor &a, const Tensor &b) noexcept;

// The ranges first (none when they do not meet), then the strides, then,
// for views of up to 2^20 elements together, every element's bytes; past
// that, or when the listing finds no memory, rangesMeet.
ByteSharing compareBytes(const Tensor &a, const Tensor &b) noexcept;

} // namespace kxtl
