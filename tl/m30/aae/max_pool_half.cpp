// f16 max pooling: the older unit's window checks, then one row function
// per border form, plain or traced, chosen once per call.
#include "max_pool_half.h"

#include <cstdint>
#include <vector>

#include <spdlog/spdlog.h>

#include "../../m25/dsu/pool_window.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/float_format.h"
#include "kxtl/half.h"
#include "kxtl/trace.h"

namespace kxtl::m30::aae {

namespace {

constexpr std::uint16_t halfLowest = 0xFBFF;
constexpr std::uint16_t halfNaNResult = 0x7C01;

bool isHalfNaN(std::uint16_t bits) { return (bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0; }

// A NaN on either side gives the fixed pattern; an equal pattern never
// replaces the current one.
std::uint16_t maxHalfStep(std::uint16_t current, std::uint16_t candidate) {
  if (isHalfNaN(current) || isHalfNaN(candidate))
    return halfNaNResult;
  return softFloatLessF16(current, candidate, false) ? candidate : current;
}

float halfValue(std::uint16_t bits) { return static_cast<float>(half::fromBits(bits)); }

// The trace record of one call: the call's own copy of the trace point and
// whether the element being visited is the one it names.
struct TraceState {
  ude::ArrayRef<long> point;
  bool matched = false;
};

// One output row for the coordinate prefix (batch..., oh): initialised,
// then every window position folded in, kh-major, channels innermost.
template <bool BorderClamp, bool Traced> struct AaeMaxPoolHalfRowBody {
  const Tensor &foutWork;
  const Tensor &finWork;
  TraceState &trace;
  const m25::dsu::PoolWindow &window;
  std::uint16_t padValue;

  void operator()(ude::ArrayRef<long> prefix) const {
    const std::int64_t r = foutWork.rank;
    const long finH = finWork.shape[r - 3], finW = finWork.shape[r - 2];
    const long outW = foutWork.shape[r - 2], channels = foutWork.shape[r - 1];
    const long oh = prefix[prefix.size() - 1];
    const ude::ArrayRef<long> batch = prefix.take_front(prefix.size() - 1);
    std::int64_t inBase = 0, outBase = 0;
    for (std::size_t d = 0; d < batch.size(); ++d)
      inBase += batch[d] * finWork.strides[d];
    for (std::size_t d = 0; d < prefix.size(); ++d)
      outBase += prefix[d] * foutWork.strides[d];
    char *outRow = m25::detail::firstByte(foutWork) + outBase;
    // An input without rows or columns may come without storage; no window
    // position then lies inside it.
    const char *image = !storageHasBytes(finWork) ? nullptr : m25::detail::firstByte(finWork) + inBase;
    auto slot = [&](long ow, long c) -> std::uint16_t & {
      return reinterpret_cast<std::uint16_t *>(outRow + ow * foutWork.strides[r - 2])[c];
    };
    auto outCoord = [&](long ow, long c) {
      return formatCoordOfIndex(prefix, ude::ArrayRef<long>(&ow, 1), ude::ArrayRef<long>(&c, 1));
    };
    auto matches = [&](long ow, long c) {
      const long suffix[2] = {ow, c};
      return matchesTracePoint(trace.point, prefix, ude::ArrayRef<long>(suffix, 2));
    };
    for (long ow = 0; ow < outW; ++ow)
      for (long c = 0; c < channels; ++c) {
        slot(ow, c) = halfLowest;
        if constexpr (Traced) {
          trace.matched = matches(ow, c);
          if (trace.matched)
            spdlog::info("fout{} = {} // initialization", outCoord(ow, c), halfValue(halfLowest));
        }
      }
    // Runs of taps that read one position, each folded in once (the step
    // takes a repeated operand as it takes it once): the cost is bounded by
    // fin, not by the window. A traced pixel walks tap by tap, since it logs
    // a line for every tap.
    std::vector<m25::dsu::detail::TapRun> rows, columns;
    m25::dsu::detail::tapRuns(m25::dsu::detail::windowPosition(oh, window.strH, 0, window.padTop), window.kerH, finH,
                              BorderClamp, rows);
    auto pixelTraced = [&](long ow) {
      if constexpr (Traced)
        for (long c = 0; c < channels; ++c)
          if (matches(ow, c))
            return true;
      return false;
    };
    for (long ow = 0; ow < outW; ++ow) {
      if (!pixelTraced(ow)) {
        m25::dsu::detail::tapRuns(m25::dsu::detail::windowPosition(ow, window.strW, 0, window.padLeft), window.kerW,
                                  finW, BorderClamp, columns);
        for (const m25::dsu::detail::TapRun &row : rows)
          for (const m25::dsu::detail::TapRun &column : columns) {
            const bool inside =
                row.position >= 0 && row.position < finH && column.position >= 0 && column.position < finW;
            const std::uint16_t *pixel =
                inside ? reinterpret_cast<const std::uint16_t *>(image + row.position * finWork.strides[r - 3] +
                                                                 column.position * finWork.strides[r - 2])
                       : nullptr;
            for (long c = 0; c < channels; ++c)
              slot(ow, c) = maxHalfStep(slot(ow, c), inside ? pixel[c] : padValue);
          }
        continue;
      }
      for (long kh = 0; kh < window.kerH; ++kh) {
        for (long kw = 0; kw < window.kerW; ++kw) {
          long ih = m25::dsu::detail::windowPosition(oh, window.strH, kh, window.padTop);
          long iw = m25::dsu::detail::windowPosition(ow, window.strW, kw, window.padLeft);
          if constexpr (BorderClamp) {
            ih = ih < 0 ? 0 : (ih < finH - 1 ? ih : finH - 1);
            iw = iw < 0 ? 0 : (iw < finW - 1 ? iw : finW - 1);
          }
          const bool inside = ih >= 0 && ih < finH && iw >= 0 && iw < finW;
          const std::uint16_t *pixel = inside ? reinterpret_cast<const std::uint16_t *>(
                                                    image + ih * finWork.strides[r - 3] + iw * finWork.strides[r - 2])
                                              : nullptr;
          for (long c = 0; c < channels; ++c) {
            std::uint16_t &element = slot(ow, c);
            const std::uint16_t before = element;
            const std::uint16_t candidate = inside ? pixel[c] : padValue;
            element = maxHalfStep(before, candidate);
            if constexpr (Traced) {
              trace.matched = matches(ow, c);
              if (!trace.matched)
                continue;
              if (inside) {
                const long row = ih, column = iw;
                spdlog::info("fout{} = max(fout, fin{}) // max({}, {}) -> {}", outCoord(ow, c),
                             formatCoordOfIndexWithPrefix(batch, ude::ArrayRef<long>(&row, 1),
                                                          ude::ArrayRef<long>(&column, 1), ude::ArrayRef<long>(&c, 1)),
                             halfValue(before), halfValue(candidate), halfValue(element));
              } else {
                spdlog::info("fout{} = max(fout, padValue) // max({}, {}) -> {}", outCoord(ow, c), halfValue(before),
                             halfValue(candidate), halfValue(element));
              }
            }
          }
        }
      }
    }
  }
};

template <bool BorderClamp> using aaeMaxPoolHalfRow = AaeMaxPoolHalfRowBody<BorderClamp, false>;
template <bool BorderClamp> using aaeMaxPoolHalfRowTraced = AaeMaxPoolHalfRowBody<BorderClamp, true>;

template <typename Row> void walkPrefixes(const Tensor &foutWork, const Row &row) {
  const m25::detail::LeadingWalk leading(foutWork, foutWork.rank - 2);
  for (std::int64_t index = 0; index < leading.count; ++index)
    row(leading.at(index));
}

} // namespace

LogicalResult aaeMaxPoolHalf(Tensor &fout, const Tensor &fin, ude::ArrayRef<long> kernel, ude::ArrayRef<long> stride,
                             ude::ArrayRef<long> pad, std::uint16_t padValue, bool borderClamp) {
  m25::dsu::PoolWindow window;
  if (LogicalResult checked = m25::dsu::checkPoolWindow(fout, fin, kernel, stride, pad, padValue, borderClamp, window);
      checked.failed())
    return checked;
  // No output element: nothing to compute, and maybe no storage to address.
  const std::optional<std::int64_t> count = checkedElementCount(fout);
  if (!count)
    return tooManyElements("fout");
  if (*count == 0)
    return LogicalResult::success();
  const Tensor finWork = toContiguous(fin, -1);
  const Tensor foutWork = toContiguous(fout, -1);
  const std::vector<long> tracePoint = m25::detail::copyTracePoint();
  TraceState trace{tracePoint, false};
  if (tracePoint.empty()) {
    if (borderClamp)
      walkPrefixes(foutWork, aaeMaxPoolHalfRow<true>{foutWork, finWork, trace, window, padValue});
    else
      walkPrefixes(foutWork, aaeMaxPoolHalfRow<false>{foutWork, finWork, trace, window, padValue});
  } else {
    if (borderClamp)
      walkPrefixes(foutWork, aaeMaxPoolHalfRowTraced<true>{foutWork, finWork, trace, window, padValue});
    else
      walkPrefixes(foutWork, aaeMaxPoolHalfRowTraced<false>{foutWork, finWork, trace, window, padValue});
  }
  fillIfNotSameView(fout, foutWork);
  return LogicalResult::success();
}

} // namespace kxtl::m30::aae
