// The scatter engine: the entry's checks in the unit's order, the copy of
// fin into fout, and the per-plane update by index pairs with its traced
// twin, one template over (output, index) types.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "float_bits.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/float_format.h"
#include "kxtl/half.h"
#include "kxtl/m30/sae.h"
#include "kxtl/operand_separation.h"
#include "kxtl/repeated_elements.h"
#include "kxtl/softfloat.h"
#include "kxtl/trace.h"
#include "kxtl/view_span.h"

namespace kxtl::m30::intrinsic {

// Named, so that a unity batch does not merge these helpers with another
// model's.
namespace sae {

namespace {

// Moves updates into the H by W by C planes of a float output, each landing where an index pair
// plus a start offset points. scatter runs the checks, fills fout from fin, picks a plane routine
// by output type, index type and tracing, and calls it once per leading coordinate. The plane
// calls share one SaeScatterContext. Pairs are applied one after another, so pairs that hit the
// same element build on each other. Both exported functions reach scatter through
// callBesideOutputs; the one without updates hands it an empty tensor.
enum class SaeReduceMode : int { ADD = 0, COUNT = 1, MAX = 2, MIN = 3, NONE = 4 };

// 1.0 in f16: sign 0, exponent field 15, which is the bias, and a zero mantissa.
constexpr std::uint16_t kHalfOne = 0x3C00;

// The match is case-sensitive: "ADD" gives nullopt, which scatter turns into its reduce mode
// refusal.
std::optional<SaeReduceMode> parseSaeReduceMode(const std::string &text) {
  if (text == "add")
    return SaeReduceMode::ADD;
  // Both words mean adding one per pair; nothing is divided for "mean". The trace still prints the
  // caller's word, because the context carries the text as well as the mode.
  if (text == "mean" || text == "count")
    return SaeReduceMode::COUNT;
  if (text == "max")
    return SaeReduceMode::MAX;
  if (text == "min")
    return SaeReduceMode::MIN;
  if (text == "none")
    return SaeReduceMode::NONE;
  return std::nullopt;
}

// Takes upper case only, so "even" gives nullopt. scatter calls this after checkOperands, so a bad
// shape is reported ahead of a bad round mode.
std::optional<FloatRoundMode> parseSaeRoundMode(const std::string &text) {
  if (text == "ZERO")
    return FloatRoundMode::ZERO;
  if (text == "EVEN")
    return FloatRoundMode::EVEN;
  if (text == "PINF")
    return FloatRoundMode::PINF;
  if (text == "NINF")
    return FloatRoundMode::NINF;
  return std::nullopt;
}

// False for an operand that was not given, such as a default Tensor(). scatter's rank comparison
// skips such an operand, and checkOperands refuses it as updates unless the mode is the counter.
bool hasShape(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank >= 1; }

// Fixed at rounding to even, apart from the call's own mode, which goes to the sums and to the
// counter's one.
std::uint32_t convert(std::uint32_t from, std::uint32_t bits, std::uint32_t to) {
  std::uint32_t out = 0;
  softFloatConvert(from, bits, to, FloatRoundMode::EVEN, &out, false);
  return out;
}
// A NaN does not come through as a NaN: the trace tests expect 0x7C01 to show as inf and 0xFE00 as
// -inf. Use exactHalf where a NaN has to stay visible.
std::uint32_t widen(std::uint32_t half) { return convert(kFloatCodeF16, half, kFloatCodeF32); }
// Converts f32 to f32 for what the conversion does to special values: a NaN such as 0x7FC00000
// comes out as infinity.
std::uint32_t canonical(std::uint32_t single) { return convert(kFloatCodeF32, single, kFloatCodeF32); }
float asFloat(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
// Serves the trace's lines for the values before the combination, where a NaN prints as nan.
float exactHalf(std::uint16_t bits) { return static_cast<float>(half::fromBits(bits)); }

// Going through memcpy means the address needs no alignment for T and no bytes are read through a
// mistyped pointer. The caller must keep the address inside the plane.
template <typename T> T load(const char *at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
template <typename T> void store(char *at, T value) { std::memcpy(at, &value, sizeof value); }

// Gives null for a tensor without bytes. The offset is added to a char pointer, so it counts
// bytes, not elements.
char *bytesOf(const Tensor &tensor) {
  return !kxtl::storageHasBytes(tensor) ? nullptr : static_cast<char *>(tensor.storage->data) + tensor.offset;
}

// What one call hands to the plane routine.
struct SaeScatterContext {
  SaeReduceMode reduce;
  // The tensors and the two texts below are references to scatter's arguments, so a context must
  // not outlive the call that made it.
  const Tensor &updates;
  const Tensor &indices;
  Tensor &fout;
  // True when a pair is (h, w), false when it is (w, h).
  bool indicesHW;
  // Added to the pair's coordinate and may be negative: start -1 with offset 1 gives row 0.
  long startH;
  long startW;
  // A and B come from indices and give A * B pairs per plane; H, W and C come from fout.
  long A;
  long B;
  long H;
  long W;
  long C;
  // A view of the vector that scatter keeps alive across all plane calls.
  ude::ArrayRef<long> tracePoint;
  // Scratch of the traced routine: set for each element before the combination and read after it,
  // so that both halves of the trace agree.
  bool hit;
  const std::string &reduceText;
  const std::string &roundText;
  FloatRoundMode round;
};

// The combination of one update value with the element it lands on, and
// the values its result line shows.
struct Update {
  // Raw bits of the output type; an f16 result sits in the low half and is narrowed at the store.
  std::uint32_t written;
  // Set by the f16 add and count alone. combineSingle leaves it false, so an f32 NaN gets the
  // normal result line.
  bool nanSkipped;
  float result, value, old;
};

// Decides on raw f16 patterns; the three floats at the end are for the trace and do not affect
// what is stored.
Update combineHalf(SaeReduceMode reduce, std::uint16_t value, std::uint16_t current, FloatRoundMode round) {
  Update u{0, false, 0, 0, 0};
  switch (reduce) {
  case SaeReduceMode::ADD:
  case SaeReduceMode::COUNT:
    // The unit does not add a NaN; it writes its one NaN.
    if (isNan16(value) || isNan16(current)) {
      u.written = kFixedNan16;
      u.nanSkipped = true;
    } else {
      // The round mode shows here: 2048 + 1 gives 0x6800 under ZERO and EVEN but 0x6801, which is
      // 2050, under PINF.
      u.written = softFloatAddF16(value, current, round, true);
    }
    break;
  case SaeReduceMode::MAX:
    u.written = f16Max(value, current);
    break;
  case SaeReduceMode::MIN:
    u.written = f16Min(value, current);
    break;
  case SaeReduceMode::NONE:
    // The bits are copied as they are, so a NaN update 0xFE00 is stored as 0xFE00 and not as the
    // fixed NaN.
    u.written = value;
    break;
  }
  // Shown through widen, so a stored 0x7C01 prints as inf on the result line even where the vOut
  // or vIn line before it printed nan.
  u.result = asFloat(widen(u.written));
  u.value = asFloat(widen(value));
  u.old = asFloat(widen(current));
  return u;
}

// Works in f32 after passing both operands through the conversion, which is why an old value of
// 0x7FC00000 plus 1.5 gives inf here, while the f16 add writes its fixed NaN.
Update combineSingle(SaeReduceMode reduce, std::uint16_t value, std::uint32_t current, FloatRoundMode round) {
  const std::uint32_t value32 = widen(value);
  const std::uint32_t current32 = canonical(current);
  // Starting from the update leaves NONE with nothing to do in its case.
  std::uint32_t r = value32;
  switch (reduce) {
  case SaeReduceMode::ADD:
  case SaeReduceMode::COUNT:
    r = softFloatAddF32(value32, current32, round, false);
    break;
  case SaeReduceMode::MAX:
    r = f32Max(value32, current32);
    break;
  case SaeReduceMode::MIN:
    r = f32Min(value32, current32);
    break;
  case SaeReduceMode::NONE:
    break;
  }
  // The result goes through the same conversion as the operands before it is stored, so the
  // maximum's and minimum's fixed NaN is subject to it too.
  const std::uint32_t written = canonical(r);
  return Update{written, false, asFloat(written), asFloat(value32), asFloat(canonical(current32))};
}

// Output element types by their raw pattern.
template <ElementType Out> struct OutputBits;
// Raw sets the load and store width and the byte step in the plane routine; a new output type
// needs its own specialization.
template <> struct OutputBits<ElementType::f16> {
  using Raw = std::uint16_t;
  static float shown(Raw bits) { return exactHalf(bits); }
  static Update combine(SaeReduceMode m, std::uint16_t v, Raw cur, FloatRoundMode rm) { return combineHalf(m, v, cur, rm); }
};
template <> struct OutputBits<ElementType::f32> {
  using Raw = std::uint32_t;
  // Reinterprets the stored bits without canonical, so the vOut line can show a nan that the
  // result line then gives as inf.
  static float shown(Raw bits) { return asFloat(bits); }
  static Update combine(SaeReduceMode m, std::uint16_t v, Raw cur, FloatRoundMode rm) {
    return combineSingle(m, v, cur, rm);
  }
};

// Updates the single plane at leading. It works on packed planes, so every address follows from A,
// B, H, W and C without strides. Traced is a template argument, so the plain form carries no trace
// test in its inner loop.
template <ElementType Out, typename Index, bool Traced>
void saeScatterPlane(SaeScatterContext &ctx, ude::ArrayRef<long> leading) {
  using Raw = typename OutputBits<Out>::Raw;
  const bool counter = ctx.reduce == SaeReduceMode::COUNT;
  // In counter mode updates may be a default Tensor(), so no sub-tensor is taken from it; updates
  // that were given anyway are not read.
  const Tensor updatePlane = counter ? Tensor() : toContiguous(ctx.updates.getSubTensor(leading));
  const Tensor indexPlane = toContiguous(ctx.indices.getSubTensor(leading));
  // Kept beside the packed plane because the write-back at the end needs the original view as its
  // destination.
  Tensor foutPlane = ctx.fout.getSubTensor(leading);
  const Tensor outPlane = toContiguous(foutPlane);
  const char *updateBytes = counter ? nullptr : bytesOf(updatePlane);
  const char *indexBytes = bytesOf(indexPlane);
  char *outBytes = bytesOf(outPlane);

  for (long a = 0; a < ctx.A; ++a) {
    for (long b = 0; b < ctx.B; ++b) {
      // Row-major number of the pair. With B = 3, (a, b) = (7, 2) is pair 23, whose two
      // coordinates are elements 46 and 47 of the index plane.
      const long pair = a * ctx.B + b;
      // Index is a signed type, so negative offsets stay negative when widened to long.
      const long p0 = load<Index>(indexBytes + (2 * pair) * static_cast<long>(sizeof(Index)));
      const long p1 = load<Index>(indexBytes + (2 * pair + 1) * static_cast<long>(sizeof(Index)));
      // With indicesHW false the pair is column first: (0, 1) on a zero start means w = 0 and h =
      // 1.
      long h = 0, w = 0;
      // A start near the 64-bit limits cannot reach the plane.
      if (__builtin_add_overflow(ctx.startH, ctx.indicesHW ? p0 : p1, &h) ||
          __builtin_add_overflow(ctx.startW, ctx.indicesHW ? p1 : p0, &w))
        continue;
      // Pairs outside the plane are dropped without an error or a trace line. This test is also
      // what keeps the target address below inside the plane.
      if (h < 0 || w < 0 || h >= ctx.H || w >= ctx.W)
        continue;
      const long channels = counter ? 1 : ctx.C;
      for (long c = 0; c < channels; ++c) {
        std::uint16_t value = kHalfOne;
        if (counter) {
          std::uint32_t one = 0;
          // One is exact in f16, so the round mode cannot change it here; it matters in the sum
          // that follows.
          softIntToFloat(kIntCodeSI16, 1, kFloatCodeF16, ctx.round, &one);
          value = static_cast<std::uint16_t>(one);
        } else {
          // Updates are addressed by the pair's number, not by where the pair lands. The factor 2
          // is the size of an f16.
          value = load<std::uint16_t>(updateBytes + (pair * ctx.C + c) * 2);
        }
        // With W = 4 and C = 3, (h, w, c) = (1, 0, 1) is element (1 * 4 + 0) * 3 + 1 = 13, which
        // is byte 26 in f16 and byte 52 in f32.
        char *target = outBytes + ((h * ctx.W + w) * ctx.C + c) * static_cast<long>(sizeof(Raw));
        // Read anew for each pair, so two counts on an element holding 1 leave 3.
        const Raw current = load<Raw>(target);
        if constexpr (Traced) {
          const long outSuffix[3] = {h, w, c};
          const long inSuffix[3] = {a, b, c};
          // The trace point is compared with the output coordinate. Several pairs landing there
          // each print their own block of lines.
          ctx.hit = matchesTracePoint(ctx.tracePoint, leading, outSuffix);
          if (ctx.hit) {
            // Printed before the store, so it shows the value this pair finds, including what
            // earlier pairs added.
            spdlog::info("vOut({}) = {}", formatCoord(leading, outSuffix), OutputBits<Out>::shown(current));
            spdlog::info("vIn({}) = {}", formatCoord(leading, inSuffix), exactHalf(value));
            spdlog::info("reduce mode = {}", ctx.reduceText);
            spdlog::info("round mode = {}", ctx.roundText);
          }
        }
        const Update u = OutputBits<Out>::combine(ctx.reduce, value, current, ctx.round);
        store<Raw>(target, static_cast<Raw>(u.written));
        if constexpr (Traced) {
          if (ctx.hit) {
            const long outSuffix[3] = {h, w, c};
            if (u.nanSkipped)
              spdlog::info("fout  = NAN (fin or fout value is NAN)");
            else
              spdlog::info("fout({}) = {} = {}(fin({}), fou({}))", formatCoord(leading, outSuffix), u.result,
                           ctx.reduceText, u.value, u.old);
          }
        }
      }
    }
  }
  // Copies the packed plane back when it is a separate copy. Without it, the updates to an fout
  // with gaps or reversed rows would be lost.
  fillIfNotSameView(foutPlane, outPlane);
}

using PlaneRoutine = void (*)(SaeScatterContext &, ude::ArrayRef<long>);

// The (output, index) pairs the unit takes.
#define KXTL_SAE_SCATTER_PAIRS(X)                                                                                      \
  X(f16, si16, std::int16_t)                                                                                           \
  X(f16, si32, std::int32_t)                                                                                           \
  X(f32, si16, std::int16_t)                                                                                           \
  X(f32, si32, std::int32_t)

// One accepted type pair with its untraced and traced routines; scatter chooses between the two.
struct PlaneRow {
  ElementType out;
  ElementType index;
  PlaneRoutine plain;
  PlaneRoutine traced;
};

// Built from the pair list, so a pair added there gets both routines. A new output type must also
// pass the test of fout's type in scatter, which runs before this table is searched.
constexpr PlaneRow planeRows[] = {
#define KXTL_SAE_PLANE_ROW(out, index, Index)                                                                          \
  {ElementType::out, ElementType::index, &saeScatterPlane<ElementType::out, Index, false>,                             \
   &saeScatterPlane<ElementType::out, Index, true>},
    KXTL_SAE_SCATTER_PAIRS(KXTL_SAE_PLANE_ROW)
#undef KXTL_SAE_PLANE_ROW
};

LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

// Only a negative extent counts as unknown. Zero is a known extent and passes, leading to an empty
// loop later.
bool hasUnknownExtent(const Tensor &tensor) {
  for (long extent : tensor.getShape())
    if (extent < 0)
      return true;
  return false;
}

// What the unit leaves unchecked and the plane routine relies on, refused
// before anything is written: planes of rank 3, a fin to copy that matches
// fout, f16 updates shaped [..., A, B, C] for every mode that reads them,
// operands that cover fout's leading coordinates, and every element inside
// its storage.
std::optional<std::string> checkOperands(const Tensor &fout, const Tensor &fin, const Tensor &updates,
                                         const Tensor &indices, bool counter, const std::string &reduceText) {
  // Comes first because the reads of shape[rank - 3] below need three dimensions.
  if (fout.rank < 3 || indices.rank < 3)
    return "invalid shape. fout, fin and indices must have at least 3 dimensions";
  // fin is copied whole into fout, so nothing is broadcast or converted.
  if (fin.type != fout.type || fin.rank != fout.rank || fin.getShape() != fout.getShape())
    return "invalid shape. fin must have the shape and element type of fout";
  const long rank = fout.rank;
  // The counter reads no updates, so their type and shape do not matter to it.
  if (!counter) {
    if (!hasShape(updates))
      return fmt::format("scatter reduce mode {} needs updates", reduceText);
    if (updates.type != ElementType::f16)
      return "invalid updates type. updates must be f16";
    // The rank is compared first, and the short circuit keeps the shape reads in range. Indexing
    // indices by fout's rank relies on scatter having compared the ranks already.
    if (updates.rank != rank || updates.shape[rank - 3] != indices.shape[rank - 3] ||
        updates.shape[rank - 2] != indices.shape[rank - 2] || updates.shape[rank - 1] != fout.shape[rank - 1])
      return "invalid updates tensor shape. The last dims of updates must be A and B of indices and C of fout";
  }
  if (hasUnknownExtent(fout) || hasUnknownExtent(indices) || (!counter && hasUnknownExtent(updates)))
    return "fout, fin, indices and updates must have known dimensions";
  // Each leading coordinate of fout is used to pick a plane of indices and updates as well. Larger
  // leading extents there are accepted, and the extra planes are not visited.
  for (long d = 0; d < rank - 3; ++d)
    if (indices.shape[d] < fout.shape[d] || (!counter && updates.shape[d] < fout.shape[d]))
      return "invalid shape. The leading dims of indices and updates must cover those of fout";
  if (!checkedElementCount(fout))
    return tooManyElements("fout").message;
  if (!checkedElementCount(indices))
    return tooManyElements("indices").message;
  if (!counter && !checkedElementCount(updates))
    return tooManyElements("updates").message;
  if (!viewFitsStorage(fout))
    return "fout must hold data";
  // Updates accumulate in place, so two positions sharing one element would mix their results. The
  // operands that are only read carry no such rule; fin may repeat an element through a zero
  // stride.
  if (reachesAnElementTwice(fout))
    return "fout must not reach one element from two positions";
  if (!viewFitsStorage(fin))
    return "fin must hold data";
  if (!viewFitsStorage(indices))
    return "indices must hold data";
  if (!counter && !viewFitsStorage(updates))
    return "updates must hold data";
  return std::nullopt;
}

std::string unknownType(ElementType type) { return std::string("unknown element type: ") + getElementTypeName(type); }

} // namespace

// The first check that fails gives the message, so moving a check changes what a call with two
// faults reports. The order also matters for memory: later checks index shapes that earlier ones
// have bounded.
LogicalResult scatter(Tensor &fout, const Tensor &fin, const Tensor &updates, const Tensor &indices,
                      const std::string &reduceMode, const std::vector<long> &start, bool indicesHW,
                      const std::string &roundMode) {
  if (start.size() != 2)
    return failure("invalid start info. Should contain 2 elements: startH and startW");
  // The rank test guards the read of the last dimension.
  if (indices.rank < 1 || indices.shape[indices.rank - 1] != 2)
    return failure("invalid indices tensor shape. The last dims of move must be 2");
  // Holds the rank of the last operand that was present. Each further one must equal it, and an
  // absent updates tensor is passed over.
  std::optional<std::int64_t> rank;
  for (const Tensor *tensor : {&updates, static_cast<const Tensor *>(&fout), &fin, &indices}) {
    if (!hasShape(*tensor))
      continue;
    if (rank && *rank != tensor->rank)
      return failure("invalid shape. The rank of fin, fout and indices must be same");
    rank = tensor->rank;
  }
  const std::optional<SaeReduceMode> reduce = parseSaeReduceMode(reduceMode);
  if (!reduce)
    return failure("invalid scatter reduce mode");
  const bool counter = *reduce == SaeReduceMode::COUNT;
  if (std::optional<std::string> refusal = checkOperands(fout, fin, updates, indices, counter, reduceMode))
    return failure(std::move(*refusal));

  const std::optional<FloatRoundMode> round = parseSaeRoundMode(roundMode);
  if (!round)
    return failure("invalid scatter round mode");
  const long r = fout.rank;
  const long A = indices.shape[indices.rank - 3], B = indices.shape[indices.rank - 2];
  const long H = fout.shape[r - 3], W = fout.shape[r - 2], C = fout.shape[r - 1];
  // The plane routine writes one channel per pair in counter mode, so a larger C would leave
  // channels uncounted.
  if (counter && C != 1)
    return failure("invalid shape. C size should be equal 1 for scatter counter mode");
  // Tested ahead of the table so that fout's type is the one named when both types are
  // unsupported; a missing row then points to the index type.
  if (fout.type != ElementType::f16 && fout.type != ElementType::f32)
    return failure(unknownType(fout.type));
  const PlaneRow *row = nullptr;
  for (const PlaneRow &candidate : planeRows)
    if (candidate.out == fout.type && candidate.index == indices.type)
      row = &candidate;
  if (row == nullptr)
    return failure(unknownType(indices.type));

  // Every refusal comes before fout is written.
  fillIfNotSameView(fout, fin);

  // Held in a local vector because the context keeps only a view of it.
  const std::vector<long> tracePoint = Context::get().getTracePoint().vec();
  SaeScatterContext ctx{*reduce, updates, indices, fout, indicesHW, start[0], start[1], A, B, H, W, C,
                        tracePoint, false, reduceMode, roundMode, *round};
  // A set trace point selects the traced routine even if no element matches it; the stored results
  // are the same.
  const PlaneRoutine plane = tracePoint.empty() ? row->plain : row->traced;
  const ude::ArrayRef<long> leadingShape = fout.getShape().take_front(static_cast<std::size_t>(r - 3));
  // For rank 3 the leading shape is empty and the count is 1, a single plane. A zero leading
  // extent gives 0, so no plane runs.
  const std::int64_t planes = checkedElementCount(leadingShape).value_or(0);
  std::vector<long> leading(leadingShape.size(), 0);
  for (std::int64_t i = 0; i < planes; ++i) {
    plane(ctx, leading);
    // Counts leading up like an odometer, last coordinate fastest: in a leading shape of [2, 3],
    // (0, 2) is followed by (1, 0).
    for (auto d = static_cast<long>(leading.size()) - 1; d >= 0; --d) {
      if (++leading[static_cast<std::size_t>(d)] < leadingShape[static_cast<std::size_t>(d)])
        break;
      leading[static_cast<std::size_t>(d)] = 0;
    }
  }
  return LogicalResult::success();
}

} // namespace sae

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult saeScatterApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const std::string &,
                                     const std::vector<long> &, bool, const std::string &);

// fin may be the same view as fout; the updates then build on the values fout already holds.
LogicalResult SaeScatter(Tensor &fout, const Tensor &fin, const Tensor &updates, const Tensor &indices,
                         const std::string &reduceMode, const std::vector<long> &start, bool indicesHW,
                         const std::string &roundMode) {
  return callBesideOutputs<InputReading::elements>(&saeScatterApart, fout, fin, updates, indices, reduceMode, start,
                                                   indicesHW, roundMode);
}

static LogicalResult saeScatterApart(Tensor &fout, const Tensor &fin, const Tensor &updates, const Tensor &indices,
                                     const std::string &reduceMode, const std::vector<long> &start, bool indicesHW,
                                     const std::string &roundMode) {
  return sae::scatter(fout, fin, updates, indices, reduceMode, start, indicesHW, roundMode);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult saeScatterNoUpdatesApart(Tensor &, const Tensor &, const Tensor &, const std::string &,
                                              const std::vector<long> &, bool, const std::string &);

// Meant for "mean" and "count". The other modes need updates, and since scatter gets a default
// Tensor() for them, they end in a refusal.
LogicalResult SaeScatterNoUpdates(Tensor &fout, const Tensor &fin, const Tensor &indices, const std::string &reduceMode,
                                  const std::vector<long> &start, bool indicesHW, const std::string &roundMode) {
  return callBesideOutputs<InputReading::elements>(&saeScatterNoUpdatesApart, fout, fin, indices, reduceMode, start,
                                                   indicesHW, roundMode);
}

static LogicalResult saeScatterNoUpdatesApart(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                              const std::string &reduceMode, const std::vector<long> &start,
                                              bool indicesHW, const std::string &roundMode) {
  return sae::scatter(fout, fin, Tensor(), indices, reduceMode, start, indicesHW, roundMode);
}

} // namespace kxtl::m30::intrinsic
