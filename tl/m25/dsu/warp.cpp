// The warp's entry: argument checks, fixed-point constants, dense working
// views, the pad vector and the choice of loop.
#include <cstdint>

#include "kxtl/contiguous.h"
#include "kxtl/m25/dsu.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"
#include "warp_loop.h"

namespace kxtl::m25::dsu {

template <typename T>
Tensor makeFilledTensor(ude::ArrayRef<long> shape, T fill) {
  // An element is one byte, so the strides are byte distances and the span below needs no element
  // size.
  const std::vector<long> strides = getStrides(shape, 1);
  // The span is one byte plus the distance to the last element along each axis. Three channels at
  // stride 1 give 1 + 1 * (3 - 1) = 3 bytes, and an extent of 0 gives 0.
  std::int64_t bytes = 1;
  for (std::size_t i = 0; i < shape.size(); ++i)
    bytes += strides[i] * (shape[i] - 1);
  // The size is limited to 0 before the cast, because a negative count would turn into a huge
  // unsigned one. The storage starts uninitialised, so the loop below has to write every slot.
  auto storage = Storage::createUninit(static_cast<std::uint64_t>(bytes < 0 ? 0 : bytes), hostDevice, 0);
  const ElementType type = std::is_unsigned_v<T> ? ElementType::ui8 : ElementType::si8;
  Tensor tensor(shape, strides, type, 0, std::move(storage));
  for (T &slot : tensor.getMutableData<T>())
    slot = fill;
  return tensor;
}

// The definition is in this file only, so other users of the header can link against just these
// two element types.
template Tensor makeFilledTensor<std::int8_t>(ude::ArrayRef<long>, std::int8_t);
template Tensor makeFilledTensor<std::uint8_t>(ude::ArrayRef<long>, std::uint8_t);

namespace {

// The early comparisons skip a tensor without a type or an axis. This also keeps shape[rank - 1]
// from being read at rank 0; the rank check further down refuses such a tensor.
bool takesPart(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank >= 1; }
bool isByteType(ElementType type) { return type == ElementType::si8 || type == ElementType::ui8; }

// The order of the checks decides which message a call with several mistakes gets, and the tests
// fix that order. Later checks index shapes on the strength of earlier ones, so a reordering can
// also lead to reads outside a shape.
LogicalResult checkWarp(const Tensor &fout, const Tensor &fin, const Tensor &move, const std::vector<long> &stride,
                        const std::vector<long> &start, long moveFracBitNum, bool clampToEdge) {
  if (start.size() != 2)
    return LogicalResult::failure("invalid start info. Should contain 2 elements: startH and startW");
  if (stride.size() != 2)
    return LogicalResult::failure("invalid stride info. Should contain 2 elements: strideH and strideW");
  if (move.rank < 1 || move.shape[move.rank - 1] != 2)
    return LogicalResult::failure("invalid move tensor shape. The last dims of move must be 2");
  const char *channelMessage = "invalid tensor shape. The C dims of fin and fout must be same";
  const char *rankMessage = "invalid shape. The rank of fin, fout and move must be same";
  // A channel extent of -1 in fin passes here. The stricter comparison near the end makes no such
  // exception.
  if (takesPart(fin) && takesPart(fout) && fin.shape[fin.rank - 1] != -1 &&
      fin.shape[fin.rank - 1] != fout.shape[fout.rank - 1])
    return LogicalResult::failure(channelMessage);
  if (takesPart(fin) && takesPart(fout) && fin.rank != fout.rank)
    return LogicalResult::failure(rankMessage);
  // Move is compared with fin when fin takes part and with fout only otherwise.
  const Tensor *reference = takesPart(fin) ? &fin : (takesPart(fout) ? &fout : nullptr);
  if (takesPart(move) && reference != nullptr && move.rank != reference->rank)
    return LogicalResult::failure(rankMessage);
  // Below -12 the shift amounts would leave their range; no value below 0
  // describes a fixed-point displacement.
  if (moveFracBitNum > 16 || moveFracBitNum < 0)
    return LogicalResult::failure("invalid moveFracBitNum");
  // The loops address fin at fout's batch coordinates and move at fout's
  // pixels, two si16 values each.
  if (fin.rank < 3 || fout.rank < 3 || move.rank < 3)
    return LogicalResult::failure("invalid shape. The rank of fin, fout and move must be 3 or more");
  // This repeats the comparison without the takesPart condition, so tensors skipped above are
  // covered before the loops below index all three shapes with fout's axes.
  if (fin.rank != fout.rank || move.rank != fout.rank)
    return LogicalResult::failure(rankMessage);
  if (move.type != ElementType::si16)
    return LogicalResult::failure("invalid move element type. Should be si16");
  // All axes but the last are compared, because the loops read one displacement pair per output
  // pixel.
  for (std::int64_t d = 0; d + 1 < fout.rank; ++d)
    if (move.shape[d] != fout.shape[d])
      return LogicalResult::failure("invalid move tensor shape. The leading dims of move and fout must be same");
  // Only the axes before row, column and channel must agree. The input's height and width may
  // differ from the output's: at rank 4 just axis 0 is compared, at rank 3 none.
  for (std::int64_t d = 0; d + 3 < fout.rank; ++d)
    if (fin.shape[d] != fout.shape[d])
      return LogicalResult::failure("invalid tensor shape. The batch dims of fin and fout must be same");
  if (fin.shape[fin.rank - 1] != fout.shape[fout.rank - 1])
    return LogicalResult::failure(channelMessage);
  // For an extent of 0 the clamped index would be 0 or -1, neither of them inside, and the loop
  // would fall back to the pad pointer, which is null on this path.
  if (clampToEdge && (fin.shape[fin.rank - 3] < 1 || fin.shape[fin.rank - 2] < 1))
    return LogicalResult::failure("invalid fin shape. Clamping to the edge needs at least one row and one column");
  if (!detail::isAddressable(fin) || !detail::isAddressable(fout) || !detail::isAddressable(move))
    return LogicalResult::failure("invalid tensor. fin, fout and move must hold their elements");
  return LogicalResult::success();
}

} // namespace

} // namespace kxtl::m25::dsu

namespace kxtl::m25::intrinsic {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult dsuWarpApart(Tensor &, const Tensor &, const Tensor &, long, const std::string &,
                                  const std::vector<long> &, const std::vector<long> &, bool, bool, long, bool);

LogicalResult DsuWarp(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue, const std::string &mode,
                      const std::vector<long> &stride, const std::vector<long> &start, bool roundResult,
                      bool swapMoveOrder, long moveFracBitNum, bool clampToEdge) {
  // The arguments are forwarded in the order of dsuWarpApart's parameters. Stride and start have
  // the same type, so exchanging them would compile.
  return callBesideOutputs<InputReading::elements>(&dsuWarpApart, fout, fin, move, padValue, mode, stride, start,
                                                   roundResult, swapMoveOrder, moveFracBitNum, clampToEdge);
}

static LogicalResult dsuWarpApart(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                                  const std::string &mode, const std::vector<long> &stride,
                                  const std::vector<long> &start, bool roundResult, bool swapMoveOrder,
                                  long moveFracBitNum, bool clampToEdge) {
  // This has to come first: the code below indexes shapes from the end and reads stride[1] and
  // start[1] without further tests.
  LogicalResult checked = dsu::checkWarp(fout, fin, move, stride, start, moveFracBitNum, clampToEdge);
  if (checked.failed())
    return checked;
  const bool nearest = mode == "nearest";
  // The comparison is exact, so "Bilinear" and "bilinear " are both refused.
  if (!nearest && mode != "bilinear")
    return LogicalResult::failure("Unexpected value");
  // Fout is tested before fin, so when both types are wrong the message names fout's.
  if (!dsu::isByteType(fout.type))
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(fout.type));
  if (!dsu::isByteType(fin.type))
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(fin.type));
  // No output element: nothing to compute, and maybe no storage to address.
  const std::optional<std::int64_t> count = checkedElementCount(fout);
  if (!count)
    return tooManyElements("fout");
  if (*count == 0)
    return LogicalResult::success();
  // Displacements are brought to the 16 fraction bits of the positions. With 8 bits the shift is
  // 8, and 256 << 8 = 65536 is one pixel.
  const long moveShift = 16 - moveFracBitNum;
  // The offset has 12 integer bits besides its sign. With 8 fraction bits the range is 1 << 20, so
  // the largest offset is 1048575 << 8 = 268435200, one 256th below 4096 pixels, and the smallest
  // is exactly -4096 pixels. At 16 bits the range is 1 << 28, which still fits 32 bits.
  const std::int64_t range = static_cast<std::int32_t>(std::int32_t{1} << (moveFracBitNum + 12));
  const std::int64_t offsetMax = (range - 1) << moveShift;
  const std::int64_t offsetMin = -(range << moveShift);
  // The loops index channels and displacement pairs as plain arrays, so the last axis of all three
  // views has to be dense.
  const Tensor finContig = toContiguous(fin, -1);
  const Tensor foutContig = toContiguous(fout, -1);
  const Tensor moveContig = toContiguous(move, -1);
  const long channels = fout.shape[fout.rank - 1];
  Tensor padVector;
  if (!clampToEdge) {
    const std::vector<long> padShape{channels};
    // The pad value is stored in fin's type, since the loop reads it in place of an input pixel
    // and re-centres it in the same way.
    padVector = fin.type == ElementType::si8
                    ? dsu::makeFilledTensor<std::int8_t>(padShape, static_cast<std::int8_t>(padValue))
                    : dsu::makeFilledTensor<std::uint8_t>(padShape, static_cast<std::uint8_t>(padValue));
    // The loop reads through this pointer without a test of its own, so a failed allocation has to
    // end the call here.
    if (channels > 0 && (!padVector.storage || padVector.storage->data == nullptr))
      return LogicalResult::failure("cannot allocate the pad vector");
  }
  // The initialisers are positional, and many neighbours are all long, so a change in the order of
  // WarpParams' fields must be repeated here. The struct keeps references and a raw pointer: the
  // views and padVector have to live until the loop returns.
  const dsu::WarpParams params{fout,
                               foutContig,
                               finContig,
                               moveContig,
                               stride[0],
                               stride[1],
                               start[0],
                               start[1],
                               swapMoveOrder ? 0 : 1,
                               swapMoveOrder ? 1 : 0,
                               moveShift,
                               offsetMin,
                               offsetMax,
                               fin.shape[fin.rank - 3],
                               fin.shape[fin.rank - 2],
                               padVector.storage ? padVector.storage->data : nullptr};
  const dsu::WarpChoice choice{clampToEdge, roundResult, nearest};
  // One copy is taken for the whole call, so the choice of loop and the comparisons inside it use
  // the same point. An empty one selects the loops without tracing.
  const std::vector<long> tracePoint = detail::copyTracePoint();
  const bool signedIn = fin.type == ElementType::si8, signedOut = fout.type == ElementType::si8;
  // Both types are known to be si8 or ui8 by now, so not signed means ui8 in these branches.
  if (signedIn && signedOut)
    dsu::runWarpLoop<std::int8_t, std::int8_t>(choice, params, tracePoint);
  else if (signedIn)
    dsu::runWarpLoop<std::int8_t, std::uint8_t>(choice, params, tracePoint);
  else if (signedOut)
    dsu::runWarpLoop<std::uint8_t, std::int8_t>(choice, params, tracePoint);
  else
    dsu::runWarpLoop<std::uint8_t, std::uint8_t>(choice, params, tracePoint);
  // For a strided fout the results so far exist only in the dense view; without this step the
  // caller's tensor would stay unchanged.
  fillIfNotSameView(fout, foutContig);
  return LogicalResult::success();
}

} // namespace kxtl::m25::intrinsic
