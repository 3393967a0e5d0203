// Transpose: channels-last to channels-first in plain loops that write the
// output in order, channels-first to channels-last in register-sized tiles,
// and any other permutation of f32, si8 and si32 as a gather that copies the
// trailing axes staying in place as whole blocks. Elements move as raw bits.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fast_entry.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_copy.h"
#include "kxtl/native/move.h"
#include "kxtl/operand_separation.h"
#include "kxtl/qvx/unary.h"
#include "operand_checks.h"
#include "shape_size.h"
#include "unary_bodies.h"

namespace kxtl::qvx {

namespace {

// Entry i names the input axis that becomes output axis i: (n, h, w, c) turns into (n, c, h, w)
// here, and the pattern below undoes it.
constexpr std::array<long, 4> channelsLastToFirst = {0, 3, 1, 2};
constexpr std::array<long, 4> channelsFirstToLast = {0, 2, 3, 1};

// The size is tested first, since std::equal reads four entries of permutes. The entries must
// already be normalised: {0, -1, 1, 2} matches only once its -1 has become 3.
bool isPattern(const std::vector<long> &permutes, const std::array<long, 4> &pattern) {
  return permutes.size() == 4 && std::equal(pattern.begin(), pattern.end(), permutes.begin());
}

// The raw-bit type of an element width; void for a width without loops.
template <std::int64_t Width> struct RawBits;
// Assigning unsigned integers copies the bit pattern as it is, NaNs included. Widths other than 1,
// 2, 4 and 8 have no definition and do not compile.
template <> struct RawBits<1> { using type = std::uint8_t; };
template <> struct RawBits<2> { using type = std::uint16_t; };
template <> struct RawBits<4> { using type = std::uint32_t; };
template <> struct RawBits<8> { using type = std::uint64_t; };

// The offset is in bytes, hence the step through char before the cast to T. Null means there is no
// data, which staged takes as nothing to loop over.
template <typename T> const T *stagedData(const Tensor &tensor) {
  return tensor.hasData() ? reinterpret_cast<const T *>(static_cast<const char *>(tensor.storage->data) + tensor.offset)
                          : nullptr;
}

// Both indices are built axis by axis from the outermost. With h = 2, w = 3, c = 4, output (0, 1,
// 1, 2) is element ((0 + 1) * 2 + 1) * 3 + 2 = 11 and comes from input (0, 1, 2, 1), element (1 *
// 3 + 2) * 4 + 1 = 21.
template <typename T>
void nhwcToNchw(const T *in, T *out, std::int64_t n, std::int64_t h, std::int64_t w, std::int64_t c) {
  for (std::int64_t b = 0; b < n; ++b)
    for (std::int64_t ch = 0; ch < c; ++ch)
      for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
          out[((b * c + ch) * h + y) * w + x] = in[((b * h + y) * w + x) * c + ch];
}

// Stages fout and fin, runs the loop on their elements and writes back. An
// input the output meets without being its view is read from a copy.
template <typename T, typename Loop> void staged(Tensor &fout, const Tensor &fin, Loop &&loop) {
  Tensor stagedOut = toContiguous(fout);
  Tensor stagedIn = toContiguous(fin);
  // Has to come after both are staged and before the pointers are taken. The loops write in
  // another order than they read, so an input sharing bytes with the output would be overwritten
  // before it was read.
  separateFromOutput(stagedIn, stagedOut);
  const T *in = stagedData<T>(stagedIn);
  T *out = const_cast<T *>(stagedData<T>(stagedOut));
  if (in != nullptr && out != nullptr)
    loop(in, out);
  // Brings the result back to fout when the loop wrote to a staged tensor that is not fout's own
  // view.
  fillIfNotSameView(fout, stagedOut);
}

// Runs run(bits) with the raw-bit type of the element width.
template <typename Run> LogicalResult withRawBits(std::int64_t width, Run &&run) {
  // The value passed to run is a zero that carries the type; the callers use its decltype. Widths
  // other than 1, 2 and 4 end up as 8 bytes, so callers must have narrowed the element type first.
  switch (width) {
  case 1:
    return run(RawBits<1>::type{});
  case 2:
    return run(RawBits<2>::type{});
  case 4:
    return run(RawBits<4>::type{});
  default:
    return run(RawBits<8>::type{});
  }
}

bool isOneOf(ElementType type, std::initializer_list<ElementType> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

LogicalResult channelsLastToFirstPath(Tensor &fout, const Tensor &fin) {
  using enum ElementType;
  // This list keeps the default branch of withRawBits for the 8-byte types. A type added here
  // needs a width of 1, 2, 4 or 8.
  if (!isOneOf(fin.type, {si8, ui8, bool8, si16, ui16, f32, si32, ui32, f64, si64, ui64})) {
    Context::get().error("Unsupport type enum!");
    return LogicalResult::failure("");
  }
  const std::int64_t n = fin.shape[0], h = fin.shape[1], w = fin.shape[2], c = fin.shape[3];
  return withRawBits(fin.getElementByteWidth(), [&](auto bits) {
    using T = decltype(bits);
    staged<T>(fout, fin, [&](const T *in, T *out) { nhwcToNchw(in, out, n, h, w, c); });
    return LogicalResult::success();
  });
}

LogicalResult channelsFirstToLastPath(Tensor &fout, const Tensor &fin) {
  using enum ElementType;
  // Narrower than the opposite direction: bool8 and the 8-byte types are refused, with an empty
  // message and no log line.
  if (!isOneOf(fin.type, {si8, ui8, si16, ui16, f32, si32, ui32}))
    return LogicalResult::failure("");
  const std::int64_t n = fin.shape[0], c = fin.shape[1], h = fin.shape[2], w = fin.shape[3];
  return withRawBits(fin.getElementByteWidth(), [&](auto bits) {
    using T = decltype(bits);
    // Stays 0 when staged skips the loop for want of data, so a tensor without data counts as
    // done.
    std::int32_t status = 0;
    staged<T>(fout, fin, [&](const T *in, T *out) {
      status = NCHWToNHWC<T>(in, out, static_cast<std::int32_t>(n), static_cast<std::int32_t>(c),
                             static_cast<std::int32_t>(h), static_cast<std::int32_t>(w));
    });
    return status == 0 ? LogicalResult::success() : LogicalResult::failure("");
  });
}

LogicalResult gatherPath(Tensor &fout, const Tensor &fin, const std::vector<long> &permutes) {
  const std::vector<long> inShape = fin.getShape().vec();
  const std::vector<long> outShape = fout.getShape().vec();
  if (fin.type != ElementType::f32 && fin.type != ElementType::si8 && fin.type != ElementType::si32)
    return LogicalResult::failure("Transpose only support float32, int8_t and int32_t Dtype");
  const auto rank = static_cast<std::uint64_t>(fin.rank);
  std::vector<std::uint32_t> strides(rank);
  // strides[j] is how many input elements one step along output axis j skips: the product of the
  // input extents behind axis permutes[j], or 1 for the last axis. [2, 3, 4] by {1, 0, 2} gives 4,
  // 12, 1.
  for (std::uint64_t j = 0; j < rank; ++j) {
    const auto next = static_cast<std::uint64_t>(permutes[j] + 1);
    strides[j] = static_cast<std::uint32_t>(next < rank ? ProdSize(inShape, next, rank) : 1);
  }
  std::int64_t tail = 1, outer = 1, leading = 0;
  bool inPlace = true;
  // Walks from the last axis while the axes stay in place and gathers them into tail. The first
  // moved axis ends that for good: it and the axes before it count in outer, even one that keeps
  // its position. [2, 3, 4] by {1, 0, 2} gives tail 4, outer 6, leading 2.
  for (std::int64_t j = static_cast<std::int64_t>(rank) - 1; j >= 0; --j) {
    const long extent = inShape[static_cast<std::size_t>(permutes[j])];
    inPlace = inPlace && permutes[j] == j;
    if (inPlace) {
      tail *= extent;
    } else {
      outer *= extent;
      ++leading;
    }
  }
  const std::int64_t width = fin.getElementByteWidth();
  // Works on char, so offsets counted in elements are multiplied by width below.
  staged<char>(fout, fin, [&](const char *in, char *out) {
    const std::size_t block = static_cast<std::size_t>(tail * width);
    // A single block needs no counter: no axis moved, or the axes outside the block all have
    // extent 1. Rank 0 also ends here.
    if (outer == 1) {
      std::memcpy(out, in, block);
      return;
    }
    std::vector<std::int32_t> counter(static_cast<std::size_t>(leading), 0);
    for (std::int64_t b = 0; b < outer; ++b) {
      std::int64_t source = 0;
      for (std::int64_t i = 0; i < leading; ++i)
        source += static_cast<std::int64_t>(counter[i]) * strides[i];
      // Elements and blocks alike: a block of one element when tail is 1.
      std::memcpy(out + b * tail * width, in + source * width, block);
      // Advances the counter like an odometer, the last leading axis fastest; an axis that reaches
      // its extent returns to 0 and carries to the one before it. outShape gives the extents
      // because the counter runs over output axes.
      for (std::int64_t i = leading - 1; i >= 0; --i) {
        if (++counter[i] < static_cast<std::int32_t>(outShape[i]))
          break;
        counter[i] = 0;
      }
    }
  });
  return LogicalResult::success();
}

// A view of one T x positions tile, read along channels and written along
// positions, as the register transposes move it.
template <typename T>
void copyTile(const T *in, T *out, std::int64_t c0, std::int64_t channels, std::int64_t j, std::int64_t positions,
              std::int64_t c, std::int64_t s) {
  // Elements in a 16-byte register: 16, 8, 4 or 2. channels and positions must not exceed it, or
  // the tile array overflows.
  constexpr std::int64_t lanes = 16 / sizeof(T);
  T tile[lanes][lanes];
  for (std::int64_t r = 0; r < channels; ++r)
    for (std::int64_t p = 0; p < positions; ++p)
      tile[p][r] = in[(c0 + r) * s + j + p];
  // Position p becomes a row of c channels. With c = 6 and s = 35, channel 1 at position 33 goes
  // from in[68] to out[199].
  for (std::int64_t p = 0; p < positions; ++p)
    for (std::int64_t r = 0; r < channels; ++r)
      out[(j + p) * c + c0 + r] = tile[p][r];
}

} // namespace

template <typename T>
std::int32_t NCHWToNHWC(const T *in, T *out, std::int32_t n, std::int32_t c, std::int32_t h, std::int32_t w) {
  constexpr std::int64_t lanes = 16 / sizeof(T);
  // h is widened before the product, so s and the offsets built on it are 64-bit.
  const std::int64_t s = static_cast<std::int64_t>(h) * w;
  // The channels that fill whole tiles: 17 channels of one byte give 16, 6 channels of four bytes
  // give 4. The rest are copied singly.
  const std::int64_t groups = c / lanes * lanes;
  for (std::int64_t b = 0; b < n; ++b) {
    const T *batchIn = in + b * c * s;
    T *batchOut = out + b * c * s;
    std::int64_t j = 0;
    // Full tiles, then one pass of half tiles, then single positions.
    for (const std::int64_t positions : {lanes, lanes / 2}) {
      // Full tiles repeat while they fit; the half tile is taken once at most. Thirty one-byte
      // positions go as 16, then 8, and leave 6 to the last loop.
      for (int pass = 0; j + positions <= s && (positions == lanes || pass == 0); ++pass, j += positions) {
        for (std::int64_t c0 = 0; c0 < groups; c0 += lanes)
          copyTile(batchIn, batchOut, c0, lanes, j, positions, c, s);
        // The channels past the last whole group, for the same positions, so that j can move on
        // with those positions complete.
        for (std::int64_t ch = groups; ch < c; ++ch)
          for (std::int64_t p = 0; p < positions; ++p)
            batchOut[(j + p) * c + ch] = batchIn[ch * s + j + p];
      }
    }
    // The remaining positions take every channel, grouped or not.
    for (; j < s; ++j)
      for (std::int64_t ch = 0; ch < c; ++ch)
        batchOut[j * c + ch] = batchIn[ch * s + j];
  }
  return 0;
}

// The template is declared in the header but defined here, so other files link against these
// instantiations; a further element type needs its own line.
template std::int32_t NCHWToNHWC<std::uint8_t>(const std::uint8_t *, std::uint8_t *, std::int32_t, std::int32_t,
                                               std::int32_t, std::int32_t);
template std::int32_t NCHWToNHWC<std::uint16_t>(const std::uint16_t *, std::uint16_t *, std::int32_t, std::int32_t,
                                                std::int32_t, std::int32_t);
template std::int32_t NCHWToNHWC<std::uint32_t>(const std::uint32_t *, std::uint32_t *, std::int32_t, std::int32_t,
                                                std::int32_t, std::int32_t);
// Not reached (the 8-byte types are refused first); the width dispatch names it.
template std::int32_t NCHWToNHWC<std::uint64_t>(const std::uint64_t *, std::uint64_t *, std::int32_t, std::int32_t,
                                                std::int32_t, std::int32_t);

LogicalResult TransposeImpl(Tensor &fout, const Tensor &fin, const std::vector<long> &permutes) {
  // An invalid type on either side passes this check, so that an untyped output gets the more
  // exact message of the output check below.
  if (fout.type != ElementType::invalid && fin.type != ElementType::invalid && fout.type != fin.type)
    return LogicalResult::failure("element type disagrees");
  std::vector<long> normalised = permutes;
  // With rank 4, -1 becomes 3. An entry such as -5 becomes -1, stays negative and is refused
  // below.
  for (long &p : normalised)
    if (p < 0)
      p += fin.rank;
  // What the loops take for granted: a permutation of fin's axes, fout of
  // the permuted shape and fin's type, with storage, within 32-bit offsets.
  std::vector<bool> seen(static_cast<std::size_t>(fin.rank), false);
  bool permutation = static_cast<std::int64_t>(normalised.size()) == fin.rank;
  for (std::size_t i = 0; permutation && i < normalised.size(); ++i) {
    const long p = normalised[i];
    // The range is tested before seen is indexed. As many distinct entries in range as there are
    // axes make a permutation.
    permutation = p >= 0 && p < fin.rank && !seen[static_cast<std::size_t>(p)];
    if (permutation)
      seen[static_cast<std::size_t>(p)] = true;
  }
  if (!permutation)
    return LogicalResult::failure(fmt::format("permutes [{}] are no permutation of the {} axes of the input",
                                              fmt::join(permutes, ", "), fin.rank));
  // Asked before the shapes are compared, so an output without type or storage is reported as such
  // whatever its shape.
  if (LogicalResult checked = checkOutputReceives(fout, fin, signed32Limit); checked.failed())
    return checked;
  // Equal ranks first, since the loop indexes both shapes by the input's axes.
  bool permutedShape = fout.rank == fin.rank;
  for (std::size_t i = 0; permutedShape && i < normalised.size(); ++i)
    permutedShape = fout.shape[i] == fin.shape[normalised[i]];
  if (!permutedShape)
    return LogicalResult::failure("output shape is not the permuted input shape");
  if (isPattern(normalised, channelsLastToFirst))
    return channelsLastToFirstPath(fout, fin);
  if (isPattern(normalised, channelsFirstToLast))
    return channelsFirstToLastPath(fout, fin);
  // Takes the normalised entries, because the gather uses them directly as indices.
  return gatherPath(fout, fin, normalised);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult transposeApart(Tensor &, const Tensor &, const std::vector<long> &);

LogicalResult Transpose(Tensor &fout, const Tensor &fin, const std::vector<long> &permutes) {
  return callBesideOutputs<InputReading::elements>(&transposeApart, fout, fin, permutes);
}

static LogicalResult transposeApart(Tensor &fout, const Tensor &fin, const std::vector<long> &permutes) {
  // A refusal by TransposeImpl leaves the output untouched, so the reference kernel can answer the
  // same call from the same starting state.
  return runFastOrReference(TransposeImpl, native::Transpose, fout, fin, permutes);
}

} // namespace kxtl::qvx
