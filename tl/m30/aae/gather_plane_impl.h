#pragma once

// The body of the gather kernel, included only by the files that
// instantiate it.

#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "gather_plane.h"
#include "kxtl/trace.h"

namespace kxtl::m30::aae {

namespace gather {

inline std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

inline std::int64_t clampMove(std::int64_t value, long low, long high) {
  return value < low ? low : (high < value ? high : value);
}

// One footprint corner: its channel elements, at fin's pixel or the pad row.
struct Corner {
  const char *at;
  std::int64_t channelStride;
};

template <typename FinT>
void logCornerFetch(const char *name, ude::ArrayRef<long> lead, std::int64_t row, std::int64_t column, long channel,
                    FinT value) {
  const long r = row, col = column, c = channel;
  spdlog::info("{} = fin{} // {}", name, formatCoordOfIndexWithPrefix(lead, {&r, 1}, {&col, 1}, {&c, 1}),
               static_cast<std::int32_t>(value));
}

} // namespace gather

template <typename FinT, typename FoutT, typename MoveT, bool Round, bool Traced>
void aaeGatherPlane(GatherKernelArgs &args, ude::ArrayRef<long> lead) {
  using namespace gather;
  constexpr bool unsignedFin = std::is_unsigned_v<FinT>;
  constexpr bool unsignedFout = std::is_unsigned_v<FoutT>;
  constexpr std::uint32_t finWidth = bitsOf<FinT>();
  constexpr std::uint32_t foutWidth = bitsOf<FoutT>();
  constexpr std::uint32_t finMask = (std::uint32_t{1} << finWidth) - 1;
  // The re-centring of an unsigned input, -finOffset, as this instance's own.
  constexpr std::uint32_t finCentre = std::uint32_t{1} << (finWidth - 1);
  constexpr auto exceedValue = static_cast<FoutT>(std::uint32_t{1} << (foutWidth - 1));
  const std::uint32_t bits = 8 * static_cast<std::uint32_t>(args.fin.getElementByteWidth());
  assert(bits == finWidth && "the selection pairs fin with its own instance");
  const std::int32_t noWeight = 0;

  const Tensor finP = args.finView.getSubTensor(lead);
  const Tensor moveP = args.move.getSubTensor(lead);
  const Tensor foutP = args.fout.getSubTensor(lead);
  const char *finBase = firstByte(finP);
  const char *moveBase = firstByte(moveP);
  char *foutBase = const_cast<char *>(firstByte(foutP));
  const char *pad = firstByte(args.padRow);
  const long channels = foutP.shape[2];
  const long startH = args.start[0], startW = args.start[1];
  const long finH = args.finH, finW = args.finW;
  TraceMatch &trace = args.trace;

  auto cornerAt = [&](std::int64_t row, std::int64_t column) -> Corner {
    if (row >= 0 && row < finH && column >= 0 && column < finW)
      return {finBase + row * finP.strides[0] + column * finP.strides[1], finP.strides[2]};
    return {pad, static_cast<std::int64_t>(sizeof(FinT))};
  };

  for (long h = 0; h < args.foutH; ++h) {
    for (long w = 0; w < args.foutW; ++w) {
      const char *moveAt = moveBase + h * moveP.strides[0] + w * moveP.strides[1];
      const std::int64_t first = clampMove(loadAt<MoveT>(moveAt), args.moveMin, args.moveMax);
      std::int64_t moveY = 0, moveX = 0, moveX1D = 0, curH = startH, curW;
      if (args.is1D) {
        moveX1D = first;
        curW = wrapAdd(startW, moveX1D);
      } else {
        const std::int64_t second = clampMove(loadAt<MoveT>(moveAt + moveP.strides[2]), args.moveMin, args.moveMax);
        moveY = args.swapMoveYX ? first : second;
        moveX = args.swapMoveYX ? second : first;
        curH = wrapAdd(startH, moveY);
        curW = wrapAdd(startW, moveX);
      }
      std::int64_t top = curH, bottom = wrapAdd(curH, 1), left = curW, right = wrapAdd(curW, 1);
      // Both tests see the rows before any clamp: a window whose top row is
      // fin's last row exceeds the bottom.
      const bool exceedTop = top < 0 || bottom < 0;
      const bool exceedBottom = top >= finH || bottom >= finH;
      if (args.clampCorners) {
        top = clampIndex(top, finH);
        bottom = clampIndex(bottom, finH);
        left = clampIndex(left, finW);
        right = clampIndex(right, finW);
      }
      const Corner tlCorner = cornerAt(top, left);
      // The other corners carry weight zero; only the trace shows them.
      const Corner trCorner = Traced ? cornerAt(top, right) : tlCorner;
      const Corner blCorner = Traced ? cornerAt(bottom, left) : tlCorner;
      const Corner brCorner = Traced ? cornerAt(bottom, right) : tlCorner;
      char *out = foutBase + h * foutP.strides[0] + w * foutP.strides[1];
      const bool exceeds = (args.checkTop && exceedTop) || (args.checkBottom && exceedBottom);

      for (long c = 0; c < channels; ++c) {
        bool matched = false;
        if constexpr (Traced) {
          const long suffix[3] = {h, w, c};
          trace.matched = matchesTracePoint(trace.tracePoint, lead, suffix);
          matched = trace.matched;
          if (matched) {
            spdlog::info("moveY = {}, moveX = {}", moveY, moveX);
            spdlog::info("curH {} = clamp(moveY {}) + startH {}", curH, moveY, startH);
            spdlog::info("curW {} = clamp(is1D ({}) ? moveX1D ({}) : moveX ({}) + startW ({})", curW, args.is1D,
                         moveX1D, moveX, startW);
            spdlog::info("topIndex {}", top);
            spdlog::info("leftIndex {}", left);
          }
        }
        const FinT corner[4] = {loadAt<FinT>(tlCorner.at + c * tlCorner.channelStride),
                                loadAt<FinT>(trCorner.at + c * trCorner.channelStride),
                                loadAt<FinT>(blCorner.at + c * blCorner.channelStride),
                                loadAt<FinT>(brCorner.at + c * brCorner.channelStride)};
        static const char *const names[4] = {"tl", "tr", "bl", "br"};
        if constexpr (Traced) {
          if (matched) {
            logCornerFetch(names[0], lead, top, left, c, corner[0]);
            logCornerFetch(names[1], lead, top, right, c, corner[1]);
            logCornerFetch(names[2], lead, bottom, left, c, corner[2]);
            logCornerFetch(names[3], lead, bottom, right, c, corner[3]);
          }
        }
        // An unsigned corner with its top bit flipped; a signed one as read.
        FinT converted[4];
        for (int k = 0; k < 4; ++k) {
          converted[k] = unsignedFin ? static_cast<FinT>((static_cast<std::uint32_t>(corner[k]) - finCentre) & finMask)
                                     : corner[k];
          if constexpr (Traced)
            if (matched)
              spdlog::info(" {} = {}({}) + ({}) = {}", names[k], names[k], static_cast<std::int64_t>(corner[k]),
                           args.finOffset, static_cast<std::int32_t>(converted[k]));
        }

        FoutT value;
        if constexpr (unsignedFout) {
          const FoutT r = aaeBilinearOffsetStep<FinT, FoutT, Round, Traced>(
              converted[0], converted[1], converted[2], converted[3], noWeight, noWeight, bits, trace);
          constexpr std::uint32_t foutCentre = std::uint32_t{1} << (foutWidth - 1);
          value = exceeds ? exceedValue : static_cast<FoutT>(static_cast<std::uint32_t>(r) + foutCentre);
          if constexpr (Traced)
            if (matched && !exceeds)
              spdlog::info("res = res ({}) - ({}) = {}", static_cast<std::int64_t>(r), args.resOffset,
                           static_cast<std::uint32_t>(value));
        } else {
          const std::int32_t res = aaeBlendCentred<FinT, Round, Traced>(converted[0], converted[1], converted[2],
                                                                        converted[3], noWeight, noWeight, bits, trace);
          value = exceeds ? exceedValue : static_cast<FoutT>(res);
        }
        if constexpr (Traced) {
          if (matched && exceeds)
            spdlog::info((args.checkTop && exceedTop) ? "exceed fin top" : "exceed fin bot");
        }
        char *slot = out + c * foutP.strides[2];
        std::memcpy(slot, &value, sizeof(FoutT));
        if constexpr (Traced) {
          if (matched) {
            const FoutT stored = loadAt<FoutT>(slot);
            const long suffixH = h, suffixW = w, suffixC = c;
            spdlog::info("fout{} = res // {}",
                         formatCoordOfIndexWithPrefix(lead, {&suffixH, 1}, {&suffixW, 1}, {&suffixC, 1}),
                         static_cast<std::int32_t>(stored));
          }
        }
      }
    }
  }
}

// Every instance for one fout type, from the lists.
#define KXTL_AAE_GATHER_ROUND_TRACE(FinT, FoutT, MoveT)                                                                \
  template void aaeGatherPlane<FinT, FoutT, MoveT, false, false>(GatherKernelArgs &, ude::ArrayRef<long>);             \
  template void aaeGatherPlane<FinT, FoutT, MoveT, false, true>(GatherKernelArgs &, ude::ArrayRef<long>);              \
  template void aaeGatherPlane<FinT, FoutT, MoveT, true, false>(GatherKernelArgs &, ude::ArrayRef<long>);              \
  template void aaeGatherPlane<FinT, FoutT, MoveT, true, true>(GatherKernelArgs &, ude::ArrayRef<long>);
#define KXTL_AAE_GATHER_FOR_MOVE(moveCode, MoveT, FinT, FoutT) KXTL_AAE_GATHER_ROUND_TRACE(FinT, FoutT, MoveT)
#define KXTL_AAE_GATHER_FOR_FIN(finCode, FinT, FoutT) KXTL_AAE_MOVE_TYPES(KXTL_AAE_GATHER_FOR_MOVE, FinT, FoutT)
#define KXTL_AAE_GATHER_INSTANCES_FOR_FOUT(FoutT) KXTL_AAE_DATA_TYPES(KXTL_AAE_GATHER_FOR_FIN, FoutT)

} // namespace kxtl::m30::aae
