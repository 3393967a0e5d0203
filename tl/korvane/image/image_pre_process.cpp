// ImagePreProcess and ImagePreProcessV2: integer images, channels last, to
// f32 network inputs. One row template per sample type, with a compile-time
// trace flag, does the arithmetic for both the plain and the traced walk.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "image_common.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/korvane/image.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"

namespace kxtl::korvane {

namespace {

using image::isDeterminate;
using image::lastDim;

// Matching is exact. cscTransform reads the input layout from the prefix and the output order from
// the suffix, so a name added here without a branch there passes the checks and leaves the
// channels as they are.
constexpr std::array<const char *, 7> cscModes = {"SKIP",           "YUVBT601FULL2RGB", "YUVBT601FULL2BGR",
                                                  "YUVBT601VIDEO2RGB", "YUVBT601VIDEO2BGR", "RGB2BGR",
                                                  "BGR2RGB"};

bool isCscMode(const std::string &mode) {
  return std::find(cscModes.begin(), cscModes.end(), mode) != cscModes.end();
}

bool startsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }
bool endsWith(const std::string &text, const char *suffix) {
  const std::string tail(suffix);
  // The size test comes first: for a shorter text the unsigned subtraction would wrap to a huge
  // start position.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every product and sum rounded on its own, in the written order; nothing
// clamped.
void cscTransform(const std::string &mode, double &c0, double &c1, double &c2) {
  if (mode == "RGB2BGR" || mode == "BGR2RGB") {
    std::swap(c0, c2);
    return;
  }
  double y = 0, u = c1 - 128, v = c2 - 128, r = 0, g = 0, b = 0;
  // Channels come in as Y, U, V. In full range 200, 128, 228 gives u = 0 and v = 100, so r =
  // 340.17, g = 128.58 and b = 200; the value above 255 is kept.
  if (startsWith(mode, "YUVBT601FULL")) {
    y = c0;
    r = v * 1.4017 + y;
    g = (y - u * 0.3437) - v * 0.7142;
    b = u * 1.7722 + y;
  } else if (startsWith(mode, "YUVBT601VIDEO")) {
    // Video range starts at 16, so Y = 16 gives 0 and Y = 235 gives 219 * 1.164 = 254.916.
    y = (c0 - 16) * 1.164;
    r = v * 1.596 + y;
    g = (y - u * 0.391) - v * 0.813;
    b = u * 2.018 + y;
  } else {
    return;
  }
  if (endsWith(mode, "BGR")) {
    c0 = b;
    c2 = r;
  } else {
    c0 = r;
    c2 = b;
  }
  c1 = g;
}

// The sample types of the dispatch; signed samples are lifted onto the
// unsigned range.
template <typename T>
struct Sample {
  // 1 << 7 = 128 for int8 and 1 << 15 = 32768 for int16, so an int8 of -128 becomes 0 and 127
  // becomes 255. Unsigned types add 0.
  static constexpr int lift = std::is_signed_v<T> ? 1 << (8 * sizeof(T) - 1) : 0;
};

// What stays the same for each row of one call. It holds references, so it is valid only while the
// kernel's arguments and its trace point copy live; imagePreProcessApart builds it on its stack
// and the walk ends before it returns.
struct PreProcessCall {
  const Tensor &fout;
  const Tensor &fin;
  bool convert;
  const std::string &mode;
  long divisor;
  const std::vector<double> &mean;
  const std::vector<double> &sd;
  const std::vector<long> &tracePoint;
};

// The trace point names pixel w at outer coordinate p, whatever its channel.
bool namesPixel(const std::vector<long> &tracePoint, ude::ArrayRef<long> p, long w) {
  // A full point has the outer coordinates plus width and channel: for an output of rank 4, p has
  // two entries and the point must have four. The channel is then left out of the comparison,
  // since a colour conversion makes output channels depend on several input channels.
  if (tracePoint.size() != p.size() + 2)
    return false;
  return matchesTracePoint(ude::ArrayRef<long>(tracePoint.data(), p.size() + 1), p, {w});
}

// Handles the last two dimensions, width by channels, at one outer coordinate. Each pixel runs
// through lift, optional colour conversion, division, mean and sd in double. With Traced false the
// logging is compiled out, while the arithmetic stays the same code.
template <typename T, bool Traced>
void preProcessRow(const PreProcessCall &call, ude::ArrayRef<long> p) {
  Tensor outBlock = call.fout.getSubTensor(p);
  // The loops index by w * c + j, which holds only for packed data, so a strided block is worked
  // on through a contiguous view.
  Tensor outView = toContiguous(outBlock);
  const Tensor inView = toContiguous(call.fin.getSubTensor(p));
  auto out = outView.getMutableData<float>();
  auto in = inView.getData<T>();
  const long c = lastDim(call.fout);
  const long width = call.fout.shape[call.fout.rank - 2];
  const long m = lastDim(call.fin);
  const double divisor = static_cast<double>(call.divisor);
  std::vector<double> v(static_cast<std::size_t>(c));
  for (long w = 0; w < width; ++w) {
    const bool hit = Traced && namesPixel(call.tracePoint, p, w);
    for (long j = 0; j < c; ++j) {
      const T raw = in[static_cast<std::size_t>(w * m + j)];
      v[j] = static_cast<double>(static_cast<int>(raw) + Sample<T>::lift);
      if constexpr (Traced && Sample<T>::lift != 0)
        if (hit)
          spdlog::info(fmt::runtime(Sample<T>::lift == 128 ? "fout{} = fin {} + 128 -> {}"
                                                           : "fout{} = fin {} + 32768 -> {}"),
                       formatCoordOfIndex(p, {w}, {j}), static_cast<int>(raw), v[j]);
    }
    if (call.convert) {
      cscTransform(call.mode, v[0], v[1], v[2]);
      if constexpr (Traced)
        if (hit)
          for (long k = 0; k < 3; ++k)
            spdlog::info("fout{} cscTransform -> {}", formatCoordOfIndex(p, {w}, {k}), v[k]);
    }
    for (long j = 0; j < c; ++j) {
      const double before = v[j];
      // A separate division, rounded before the mean is taken off. Folding divisor and sd into one
      // factor could change the low bits of the result and would lose the traced steps.
      v[j] = before / divisor;
      if constexpr (Traced)
        if (hit)
          spdlog::info("fout{} = fout {} / {} -> {}", formatCoordOfIndex(p, {w}, {j}), before, call.divisor, v[j]);
    }
    for (long j = 0; j < c; ++j) {
      // mean and sd follow the channel order after the conversion, so for a mode ending in BGR
      // entry 0 belongs to blue.
      const double difference = v[j] - call.mean[j];
      // Narrowed to float just once, here. With divisor 100, mean 0.5 and sd 0.5, an si8 sample of
      // 72 is lifted to 200, then gives 200 / 100 = 2, 2 - 0.5 = 1.5 and 1.5 / 0.5 = 3.
      const float result = static_cast<float>(difference / call.sd[j]);
      if constexpr (Traced)
        if (hit) {
          const std::string at = formatCoordOfIndex(p, {w}, {j});
          spdlog::info("fout{} = fout {} - {} -> {}", at, v[j], call.mean[j], difference);
          spdlog::info("fout{} = fout {} / {} -> {}", at, difference, call.sd[j], result);
        }
      out[static_cast<std::size_t>(w * c + j)] = result;
    }
  }
  // When outView is a packed copy, the results reach fout only through this call.
  fillIfNotSameView(outBlock, outView);
}

template <typename T>
void preProcessAll(const PreProcessCall &call) {
  // Everything but width and channels. checkPreProcess has made sure of rank 2 or more; with rank
  // 1 the count -1 would select the whole shape.
  std::vector<long> outer = image::leadingDims(call.fout, call.fout.rank - 2);
  if (call.tracePoint.empty()) {
    // The outer iteration in chunks, one after the other on this thread.
    const long total = image::outerCount(outer);
    const long threads = std::max(1L, Context::get().getNumThreads());
    // Rounded up: 10 rows over 4 threads give 9 / 4 + 1 = 3, so the chunks cover 0-2, 3-5, 6-8 and
    // 9. With 2 rows, per is 1 and the last two chunks start at or past total and do nothing. The
    // thread count is at least 1, as it is the divisor.
    const long per = total == 0 ? 0 : (total - 1) / threads + 1;
    const std::vector<long> strides = getStrides(outer, 1);
    for (long chunk = 0; chunk < threads; ++chunk)
      for (long index = chunk * per; index < std::min((chunk + 1) * per, total); ++index)
        preProcessRow<T, false>(call, getCoord(index, outer, strides));
  } else {
    image::forEachOuter(outer, [&](const std::vector<long> &p) { preProcessRow<T, true>(call, p); });
  }
}

// The sample types of the dispatch, one instance pair each.
using PreProcessSamples = image::TypeList<std::int8_t, std::int16_t, std::uint8_t, std::uint16_t>;

const char *const rankMessage = "fin and fout must be at least 2d";

// The kernel's checks before any write, in its order; unchecked (its
// config), the storage is not asked for.
LogicalResult checkPreProcess(const Tensor &fout, const Tensor &fin, const std::string &cscMode,
                              const std::vector<double> &mean, const std::vector<double> &sd, image::OperandData data) {
  if (!mergeCommonShape({}, fin, fout))
    return LogicalResult::failure("fout and fin shape must be same");
  // An output type not set yet passes here and is refused further down as unknown, so a missing
  // type and a wrong one give different messages.
  if (fout.type != ElementType::f32 && fout.type != ElementType::invalid)
    return LogicalResult::failure("fout dtype must be f32");
  if (sd.size() != mean.size() || static_cast<long>(mean.size()) != lastDim(fin))
    return LogicalResult::failure(
        fmt::format("mean and sd size must be same as fin c dim, fin c {}, mean size {}, sd size {}", lastDim(fin),
                    mean.size(), sd.size()));
  if (!isCscMode(cscMode))
    return LogicalResult::failure(fmt::format("csc mode {} not supported", cscMode));
  const bool convert = cscMode != "SKIP";
  if (convert) {
    // Goes by width, so si16 and ui16 both stop here. The offsets 16 and 128 in cscTransform
    // belong to the 8-bit range.
    if (fin.getElementByteWidth() != 1)
      return LogicalResult::failure("i16 type not support color conversion");
    if ((isDeterminate(fin) && lastDim(fin) != 3) || (isDeterminate(fout) && lastDim(fout) != 3))
      return LogicalResult::failure("fout and fin c dim must be size 3");
    if (mean.size() != 3)
      return LogicalResult::failure(fmt::format("mean and sd size, must be size 3, got {}", mean.size()));
  }
  // What the loops need beyond the checks above, refused before any write.
  if (fin.rank < 2 || fout.rank < 2)
    return LogicalResult::failure(rankMessage);
  // The same list as the dispatch in imagePreProcessApart, so a type admitted here has a loop
  // there and the result of that dispatch needs no test.
  if (!PreProcessSamples::contains(fin.type))
    return image::unknownElementType(fin.type);
  if (fout.type != ElementType::f32)
    return image::unknownElementType(fout.type);
  if (LogicalResult stored = image::requireStorage(fin, "fin", data); stored.failed())
    return stored;
  if (LogicalResult stored = image::requireStorage(fout, "fout", data); stored.failed())
    return stored;
  return LogicalResult::success();
}

// The configs' rules, then check(sized) on the f32 output of fin's shape.
template <typename Check>
LogicalResult configurePreProcess(Tensor &fout, const Tensor &fin, const std::string &cscMode,
                                  const std::vector<double> &mean, const std::vector<double> &sd, Check &&check) {
  if (!allStaticShapes({fin}))
    return LogicalResult::failure("ImagePreProcess input should not have dynamic shape");
  if (!isCscMode(cscMode))
    return LogicalResult::failure(fmt::format("csc mode {} not supported", cscMode));
  if (cscMode == "SKIP") {
    if (lastDim(fin) != static_cast<long>(sd.size()) || sd.size() != mean.size())
      return LogicalResult::failure(fmt::format("fin c dim not match mean and sd size, c dim {}, mean size {}, sd size {}",
                                                lastDim(fin), mean.size(), sd.size()));
  } else {
    if (fin.getElementByteWidth() != 1)
      return LogicalResult::failure("i16 type not support color conversion");
    // Asked by the config alone; checkPreProcess takes any rank from 2 up.
    if (fin.rank != 3 && fin.rank != 4)
      return LogicalResult::failure("rank should be 3 or 4");
    if (lastDim(fin) != 3)
      return LogicalResult::failure("fin c dim must be size 3");
    if (mean.size() != sd.size() || mean.size() != 3)
      return LogicalResult::failure("mean and sd must be size 3");
  }
  // Built on a copy, so a refused config leaves fout as it was given. A type preset on fout is
  // replaced by f32, not compared.
  Tensor sized = fout;
  sized.type = ElementType::f32;
  sized.rank = fin.rank;
  std::copy(fin.shape, fin.shape + fin.rank, sized.shape);
  // The kernel's checks on the output so sized.
  if (LogicalResult checked = check(sized); checked.failed())
    return checked;
  fout = sized;
  return LogicalResult::success();
}

} // namespace

// The divisor plays no part here: it bears on the values, not on the shape or type of the output.
LogicalResult ImagePreProcessConfig(Tensor &fout, const Tensor &fin, const std::string &cscMode, long /*divisor*/,
                                    const std::vector<double> &mean, const std::vector<double> &sd) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return configurePreProcess(fout, fin, cscMode, mean, sd, [&](const Tensor &sized) {
    return checkPreProcess(sized, fin, cscMode, mean, sd, image::OperandData::unchecked);
  });
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult imagePreProcessApart(Tensor &, const Tensor &, const std::string &, long,
                                          const std::vector<double> &, const std::vector<double> &);

LogicalResult ImagePreProcess(Tensor &fout, const Tensor &fin, const std::string &cscMode, long divisor,
                              const std::vector<double> &mean, const std::vector<double> &sd) {
  return callBesideOutputs<InputReading::elements>(&imagePreProcessApart, fout, fin, cscMode, divisor, mean, sd);
}

static LogicalResult imagePreProcessApart(Tensor &fout, const Tensor &fin, const std::string &cscMode, long divisor,
                                          const std::vector<double> &mean, const std::vector<double> &sd) {
  if (LogicalResult checked = checkPreProcess(fout, fin, cscMode, mean, sd, image::OperandData::checked);
      checked.failed())
    return checked;
  const bool convert = cscMode != "SKIP";
  const std::vector<long> tracePoint = image::copyTracePoint();
  const PreProcessCall call{fout, fin, convert, cscMode, divisor, mean, sd, tracePoint};
  PreProcessSamples::dispatch(fin.type, [&]<typename T>() { preProcessAll<T>(call); });
  return LogicalResult::success();
}

namespace {

const char *const yhuvl = "YHUVL";

// Types or ranks not set yet pass, so the config can ask this of an output it has not sized.
// checkUnpacking then insists on si16.
LogicalResult checkYhuvl(const Tensor &fout, const Tensor &fin, const std::string &inputMode) {
  if ((isDeterminate(fin) && lastDim(fin) != 3) || (isDeterminate(fout) && lastDim(fout) != 3))
    return LogicalResult::failure(fmt::format("fout and fin c dim must be size 3 in {} mode", inputMode));
  if (fin.type != ElementType::invalid && fin.type != ElementType::si16)
    return LogicalResult::failure(fmt::format("fin dtype must be si16 in {} mode", inputMode));
  return LogicalResult::success();
}

// The unpacking's checks before it reads fin; unchecked (its config), the
// storage is not asked for.
LogicalResult checkUnpacking(const Tensor &fout, const Tensor &fin, const std::string &inputMode,
                             image::OperandData data) {
  if (LogicalResult checked = checkYhuvl(fout, fin, inputMode); checked.failed())
    return checked;
  // The unpacking reads three si16 channels of every pixel of fin.
  if (fin.type != ElementType::si16)
    return image::unknownElementType(fin.type);
  if (fin.rank < 2)
    return LogicalResult::failure(rankMessage);
  // The unpacking reads only fin; the storage of fout is checked by ImagePreProcess before
  // anything is written there.
  return image::requireStorage(fin, "fin", data);
}

// Channel 0 as it is, channels 1 and 2 moved from the low into the high byte.
template <bool Traced>
void unpackYhuvl(Tensor &unpacked, const Tensor &fin, const std::vector<long> &tracePoint) {
  image::forEachOuter(image::leadingDims(unpacked, unpacked.rank - 2), [&](const std::vector<long> &p) {
    Tensor dstBlock = unpacked.getSubTensor(p);
    Tensor dstView = toContiguous(dstBlock);
    const Tensor srcView = toContiguous(fin.getSubTensor(p));
    auto dst = dstView.getMutableData<std::int16_t>();
    auto src = srcView.getData<std::int16_t>();
    const long width = dstView.shape[0];
    for (long w = 0; w < width; ++w)
      for (long k = 0; k < 3; ++k) {
        const std::size_t at = static_cast<std::size_t>(3 * w + k);
        const unsigned shift = k == 0 ? 0 : 8;
        // The shift drops the old high byte: 0x12FF becomes 0x12FF00 in int, then 0xFF00 in 16
        // bits, stored as -256. Going through uint16 keeps a negative sample from being shifted as
        // a negative int.
        const auto stored = static_cast<std::int16_t>(static_cast<std::uint16_t>(
            static_cast<std::uint16_t>(src[at]) << shift));
        // Needs the exact channel as well, unlike namesPixel, so one point logs one unpacked
        // sample.
        if constexpr (Traced)
          if (tracePoint.size() == p.size() + 2 && matchesTracePoint(tracePoint, p, {w, k}))
            spdlog::info("fin{} = {}, leftShift {} -> {}", formatCoordOfIndex(p, {w}, {k}), src[at], shift, stored);
        dst[at] = stored;
      }
    fillIfNotSameView(dstBlock, dstView);
  });
}

} // namespace

LogicalResult ImagePreProcessV2Config(Tensor &fout, const Tensor &fin, const std::string &cscMode,
                                      const std::string &inputMode, long /*divisor*/, const std::vector<double> &mean,
                                      const std::vector<double> &sd) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // In this mode it is the one look at the shape of fout as the caller gave it;
  // configurePreProcess puts the shape of fin in its place before the later checks.
  if (inputMode == yhuvl)
    if (LogicalResult checked = checkYhuvl(fout, fin, inputMode); checked.failed())
      return checked;
  // The kernel's checks on the output so sized: the unpacking's, then those
  // of the pre-processing of the unpacked si16 copy of fin.
  return configurePreProcess(fout, fin, cscMode, mean, sd, [&](const Tensor &sized) {
    if (inputMode == yhuvl)
      if (LogicalResult checked = checkUnpacking(sized, fin, inputMode, image::OperandData::unchecked);
          checked.failed())
        return checked;
    // fin stands in for its unpacked copy, which has the same shape and type. In YHUVL mode that
    // type is si16, two bytes wide, so a cscMode other than SKIP is refused by the width rule.
    return checkPreProcess(sized, fin, cscMode, mean, sd, image::OperandData::unchecked);
  });
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult imagePreProcessV2Apart(Tensor &, const Tensor &, const std::string &, const std::string &, long,
                                            const std::vector<double> &, const std::vector<double> &);

LogicalResult ImagePreProcessV2(Tensor &fout, const Tensor &fin, const std::string &cscMode,
                                const std::string &inputMode, long divisor, const std::vector<double> &mean,
                                const std::vector<double> &sd) {
  return callBesideOutputs<InputReading::elements>(&imagePreProcessV2Apart, fout, fin, cscMode, inputMode, divisor,
                                                   mean, sd);
}

static LogicalResult imagePreProcessV2Apart(Tensor &fout, const Tensor &fin, const std::string &cscMode,
                                            const std::string &inputMode, long divisor, const std::vector<double> &mean,
                                            const std::vector<double> &sd) {
  // An inputMode other than YHUVL, whatever its text, means plain pre-processing of fin.
  if (inputMode != yhuvl)
    return ImagePreProcess(fout, fin, cscMode, divisor, mean, sd);
  if (LogicalResult checked = checkUnpacking(fout, fin, inputMode, image::OperandData::checked); checked.failed())
    return checked;
  Tensor unpacked = allocateContiguousTensor(fin.getShape(), fin.type);
  const std::vector<long> tracePoint = image::copyTracePoint();
  if (tracePoint.empty())
    unpackYhuvl<false>(unpacked, fin, tracePoint);
  else
    unpackYhuvl<true>(unpacked, fin, tracePoint);
  // The copy is still signed 16-bit, so the row loop adds 32768: a channel 1 sample of 0x00FF was
  // unpacked to -256 and enters the division as 32512. The remaining checks on fout, mean and sd
  // happen in this call.
  return ImagePreProcess(fout, unpacked, cscMode, divisor, mean, sd);
}

} // namespace kxtl::korvane
