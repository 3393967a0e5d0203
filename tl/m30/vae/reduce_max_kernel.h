#pragma once
// The channel max reduction's one template. Per position (every coordinate
// of fin but the last) it scans the channels for the largest value and the
// first channel holding it, counted from startC, starting from the input
// type's minimum or from a packed partial word, and stores value, index or
// both into fout. What differs by type lives in two traits tables: the
// input's (reading, start, partial word, print form) and the output's (what
// each function stores, how it prints). The traced twin is the same
// template with Traced set, so both paths store the same bits.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/element_type.h"
#include "kxtl/float_format.h"
#include "kxtl/half.h"
#include "kxtl/softfloat.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "reduce_max_trace.h"
#include "vae_support.h"

namespace kxtl::m30::intrinsic::vae {

// What one call hands its instance: the working tensors (channel dimension
// dense, outer ones strided), the function, the channel offset and the
// call's own copy of the trace point.
struct ReduceMaxCall {
  const Tensor &finWork;
  const Tensor &foutWork;
  const Tensor &psumWork;
  std::int32_t func;
  std::int64_t startC;
  ude::ArrayRef<long> tracePoint;
};

// The 32-bit partial result: index in bits 15..0, value from bit 16 up. An
// f32 psum carries the same words; its floats are never converted.
struct PackedMaxResult {
  std::uint32_t word;
  std::uint32_t getArg() const { return word & 0xFFFF; }
  static std::uint32_t pack(std::uint32_t val, std::uint32_t arg) { return (val & 0xFFFF) << 16 | (arg & 0xFFFF); }
};

inline constexpr std::uint16_t kHalfLowest = 0xFBFF;

template <typename T> T loadAt(const char *row, long index) {
  return loadElement<T>(row + index * static_cast<long>(sizeof(T)));
}
template <typename T> void storeAt(char *row, long index, T value) {
  storeElement(row + index * static_cast<long>(sizeof(T)), value);
}

// An f16 value truncated toward zero; a NaN gives 0, the infinities the
// int32 bounds.
inline std::int32_t halfToInt32(std::uint32_t bits) {
  if (isNan16(bits))
    return 0;
  std::uint32_t out = 0;
  softFloatToInt(kFloatCodeF16, bits, kIntCodeSI32, FloatRoundMode::ZERO, &out, true);
  return static_cast<std::int32_t>(out);
}
inline std::int16_t halfToInt16(std::uint32_t bits) {
  const std::int32_t value = halfToInt32(bits);
  return static_cast<std::int16_t>(value < -32768 ? -32768 : (value > 32767 ? 32767 : value));
}
// An integer maximum into f16, to nearest with ties to even.
inline std::uint16_t int32ToHalf(std::int32_t value) {
  std::uint32_t out = 0;
  softIntToFloat(kIntCodeSI32, static_cast<std::uint32_t>(value), kFloatCodeF16, FloatRoundMode::EVEN, &out);
  return static_cast<std::uint16_t>(out);
}
// f16 widened exactly to f32; the NaN keeps sign and payload and gets the
// quiet bit (0x7C01 gives 0x7FC02000).
inline std::uint32_t halfToF32Bits(std::uint32_t bits) {
  if (isNan16(bits))
    return (bits & 0x8000) << 16 | 0x7FC00000 | (bits & 0x03FF) << 13;
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF16, bits, kFloatCodeF32, FloatRoundMode::EVEN, &out, false);
  return out;
}

// ---- Inputs: how a channel is read, where a position starts, the value
// field of the partial word and the print form of a channel.
template <ElementType In> struct MaxInput;

template <> struct MaxInput<ElementType::bool8> {
  using Element = std::uint8_t;
  static constexpr bool isHalf = false;
  static constexpr std::int32_t start = 0;
  static constexpr unsigned long topBit = 23;
  static std::int32_t read(Element e) { return e != 0 ? 1 : 0; }
  static std::int32_t fromPsum(std::uint32_t word) { return static_cast<std::int8_t>(word >> 16 & 0xFF); }
  static bool printed(std::int32_t a) { return a != 0; }
};
template <> struct MaxInput<ElementType::si8> {
  using Element = std::int8_t;
  static constexpr bool isHalf = false;
  static constexpr std::int32_t start = -128;
  static constexpr unsigned long topBit = 23;
  static std::int32_t read(Element e) { return e; }
  static std::int32_t fromPsum(std::uint32_t word) { return static_cast<std::int8_t>(word >> 16 & 0xFF); }
  static int printed(std::int32_t a) { return a; }
};
template <> struct MaxInput<ElementType::si16> {
  using Element = std::int16_t;
  static constexpr bool isHalf = false;
  static constexpr std::int32_t start = -32768;
  static constexpr unsigned long topBit = 31;
  static std::int32_t read(Element e) { return e; }
  static std::int32_t fromPsum(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }
  static int printed(std::int32_t a) { return a; }
};
// f16 values stay 16-bit patterns; the one NaN held is 0x7C01 and the
// start is the lowest finite value, not -inf.
template <> struct MaxInput<ElementType::f16> {
  using Element = std::uint16_t;
  static constexpr bool isHalf = true;
  static constexpr std::int32_t start = kHalfLowest;
  static constexpr unsigned long topBit = 31;
  static std::int32_t read(Element e) { return e; }
  static std::int32_t fromPsum(std::uint32_t word) {
    const std::uint32_t bits = word >> 16;
    return static_cast<std::int32_t>(isNan16(bits) ? kFixedNan : bits);
  }
};

// ---- Outputs: what V (value), I (index) and VI (both) store. VI is one
// packed word into si32, two 16-bit elements (index, then value bits) into
// si16 and f16, and nothing a one-byte or f32 output can hold.
enum class PackedForm { none, word, twoHalves };

template <ElementType Out> struct MaxOutput;

template <> struct MaxOutput<ElementType::bool8> {
  using Element = std::uint8_t;
  static constexpr bool storesIndex = true;
  static constexpr PackedForm packed = PackedForm::none;
  template <bool HalfIn> static Element value(std::int32_t val) {
    // A half is zero when its magnitude bits are; NaN and the infinities
    // are not.
    return HalfIn ? (val & 0x7FFF) != 0 : val != 0;
  }
  static Element indexOf(std::uint32_t arg) { return arg != 0; }
  static bool print(Element e) { return e != 0; }
};
template <> struct MaxOutput<ElementType::si8> {
  using Element = std::int8_t;
  static constexpr bool storesIndex = true;
  static constexpr PackedForm packed = PackedForm::none;
  // The low byte, wrapping; an f16 value first becomes a saturated int16.
  template <bool HalfIn> static Element value(std::int32_t val) {
    return static_cast<Element>(HalfIn ? halfToInt16(static_cast<std::uint32_t>(val)) : val);
  }
  static Element indexOf(std::uint32_t arg) { return static_cast<Element>(arg); }
  static int print(Element e) { return e; }
};
template <> struct MaxOutput<ElementType::si16> {
  using Element = std::int16_t;
  static constexpr bool storesIndex = true;
  static constexpr PackedForm packed = PackedForm::twoHalves;
  template <bool HalfIn> static Element value(std::int32_t val) {
    return HalfIn ? halfToInt16(static_cast<std::uint32_t>(val)) : static_cast<Element>(val);
  }
  static Element indexOf(std::uint32_t arg) { return static_cast<Element>(arg); }
  // The value half of the packed word: the low 16 bits, an f16 as its bits.
  static Element packedValue(std::int32_t val) { return static_cast<Element>(val); }
  static int print(Element e) { return e; }
};
template <> struct MaxOutput<ElementType::si32> {
  using Element = std::int32_t;
  static constexpr bool storesIndex = true;
  static constexpr PackedForm packed = PackedForm::word;
  template <bool HalfIn> static Element value(std::int32_t val) {
    return HalfIn ? halfToInt32(static_cast<std::uint32_t>(val)) : val;
  }
  static Element indexOf(std::uint32_t arg) { return static_cast<Element>(arg); }
  static int print(Element e) { return e; }
};
template <> struct MaxOutput<ElementType::f16> {
  using Element = std::uint16_t;
  static constexpr bool storesIndex = false;
  static constexpr PackedForm packed = PackedForm::twoHalves;
  template <bool HalfIn> static Element value(std::int32_t val) {
    return HalfIn ? static_cast<Element>(val) : int32ToHalf(val);
  }
  // The packed halves are raw bit patterns, the index's as well.
  static Element indexOf(std::uint32_t arg) { return static_cast<Element>(arg); }
  static Element packedValue(std::int32_t val) { return static_cast<Element>(val); }
  static float print(Element e) { return exactValue(e); }
};
template <> struct MaxOutput<ElementType::f32> {
  using Element = std::uint32_t;
  static constexpr bool storesIndex = false;
  static constexpr PackedForm packed = PackedForm::none;
  template <bool HalfIn> static Element value(std::int32_t val) {
    return HalfIn ? halfToF32Bits(static_cast<std::uint32_t>(val)) : std::bit_cast<Element>(static_cast<float>(val));
  }
  static float print(Element e) { return std::bit_cast<float>(e); }
};

// ---- One position.
template <ElementType Out, ElementType In, bool Traced>
void storePosition(const ReduceMaxCall &call, bool traced, char *outRow, std::int32_t val, std::uint32_t arg,
                   const std::string &coord) {
  using O = MaxOutput<Out>;
  using Element = typename O::Element;
  constexpr bool halfIn = MaxInput<In>::isHalf;
  switch (call.func) {
  case 3: {
    const Element stored = O::template value<halfIn>(val);
    storeAt(outRow, 0, stored);
    // f16 data logs no value line.
    if constexpr (Traced && !halfIn)
      if (traced)
        spdlog::info("fout{} = val // {}", coord, O::print(stored));
    return;
  }
  case 4:
    if constexpr (O::storesIndex) {
      const Element stored = O::indexOf(arg);
      storeAt(outRow, 0, stored);
      if (Traced && traced)
        spdlog::info("fout{} = arg // {}", coord, O::print(stored));
      return;
    }
    break;
  case 5:
    if constexpr (O::packed == PackedForm::word) {
      if (!(Traced && traced)) {
        storeAt(outRow, 0, static_cast<Element>(PackedMaxResult::pack(static_cast<std::uint32_t>(val), arg)));
        return;
      }
      // Traced, the word is written half by half, as the unit narrates it.
      spdlog::info("fout{} arg // {}", coord, arg);
      auto word = static_cast<std::uint32_t>(loadAt<Element>(outRow, 0));
      word = (word & 0xFFFF0000u) | (arg & 0xFFFF);
      storeAt(outRow, 0, static_cast<Element>(word));
      spdlog::info("index // {}", static_cast<unsigned>(static_cast<std::uint32_t>(val) & 0xFFFF));
      word = (word & 0xFFFF) | (static_cast<std::uint32_t>(val) & 0xFFFF) << 16;
      storeAt(outRow, 0, static_cast<Element>(word));
      spdlog::info("fout{} = arg+val // {}", coord, O::print(loadAt<Element>(outRow, 0)));
      return;
    } else if constexpr (O::packed == PackedForm::twoHalves) {
      const Element index = O::indexOf(arg);
      storeAt(outRow, 0, index);
      if (Traced && traced)
        spdlog::info("fout{} = arg // {}", coord, O::print(index));
      const Element value = O::packedValue(val);
      storeAt(outRow, 1, value);
      if (Traced && traced) {
        if (Out == ElementType::si16 && halfIn)
          spdlog::info("fout{} = half(val) // half({}) -> {}", coord, softValue(static_cast<std::uint32_t>(val)),
                       O::print(value));
        else
          spdlog::info("fout{} = val // {}", coord, O::print(value));
      }
      return;
    }
    break;
  default:
    break;
  }
  // The entry refuses every other function and the cells an output cannot
  // hold before any position runs.
  trap("Should not go this branch.");
}

template <ElementType Out, ElementType In, bool HasPsum, bool Traced>
void reducePosition(const ReduceMaxCall &call, ude::ArrayRef<long> prefix, long k, const char *inRow,
                    const char *psumAt, char *outRow, long channels) {
  using I = MaxInput<In>;
  // The position is traced when the trace point is its fout coordinate
  // with 0 on the last axis.
  bool traced = false;
  if constexpr (Traced) {
    const long outputCoord[2] = {k, 0};
    traced = matchesTracePoint(call.tracePoint, prefix, outputCoord);
  }
  const auto coord = [&](long last) {
    return formatCoordOfIndex(prefix, ude::ArrayRef<long>(&k, 1), ude::ArrayRef<long>(&last, 1));
  };
  const auto startC = static_cast<std::uint64_t>(call.startC);
  std::int32_t val = I::start;
  auto arg = static_cast<std::uint32_t>(startC);
  if (Traced && traced) {
    if constexpr (I::isHalf)
      logStepVal(softValue(static_cast<std::uint32_t>(val)));
    else
      logStepVal(val);
    logStepArg(arg);
  }
  if constexpr (HasPsum) {
    const PackedMaxResult word{loadAt<std::uint32_t>(psumAt, 0)};
    arg = word.getArg();
    if (Traced && traced)
      logStepArgFromPsum(coord(0), arg);
    val = I::fromPsum(word.word);
    if (Traced && traced) {
      if constexpr (I::isHalf)
        logStepValF16FromPsum(coord(0), I::topBit, softValue(static_cast<std::uint32_t>(val)));
      else
        logStepValFromPsum(coord(0), I::topBit, val);
    }
  }
  for (long c = 0; c < channels; ++c) {
    const std::int32_t a = I::read(loadAt<typename I::Element>(inRow, c));
    // c + startC wraps in 64 bits for the trace and keeps 32 bits as arg.
    const auto sum = static_cast<long>(static_cast<std::uint64_t>(c) + startC);
    const std::uint32_t before = arg;
    if constexpr (I::isHalf) {
      const auto bits = static_cast<std::uint32_t>(a);
      if (Traced && traced)
        spdlog::info("a = fp::F16(vi{}) // {} = fp::F16({})", coord(c), softValue(bits), exactValue(bits));
      // The first NaN wins and stays: nothing orders against it.
      if (isNan16(bits) && !isNan16(static_cast<std::uint32_t>(val))) {
        arg = static_cast<std::uint32_t>(sum);
        val = kFixedNan;
        if (Traced && traced) {
          logStepArgStartC(static_cast<int>(c), call.startC, arg);
          logStepValFixedNan(softValue(kFixedNan));
        }
      } else if (softFloatLessF16(static_cast<std::uint16_t>(val), static_cast<std::uint16_t>(bits), false)) {
        arg = static_cast<std::uint32_t>(sum);
        val = a;
        if (Traced && traced) {
          logStepArgSelect(true, sum, before, arg);
          logStepValMax(softValue(static_cast<std::uint32_t>(val)));
        }
      }
    } else {
      if (Traced && traced)
        spdlog::info("a = vi{} // {}", coord(c), I::printed(a));
      // Strictly greater only: the first maximum, or the partial word's
      // index, wins a tie.
      const bool taken = val < a;
      if (taken) {
        val = a;
        arg = static_cast<std::uint32_t>(sum);
      }
      if (Traced && traced) {
        logStepArgSelect(taken, sum, before, arg);
        logStepValMax(val);
      }
    }
  }
  storePosition<Out, In, Traced>(call, traced, outRow, val, arg, Traced && traced ? coord(0) : std::string());
}

inline const char *advanced(const char *base, long bytes) { return base == nullptr ? nullptr : base + bytes; }

// Every position in row-major order: the outer coordinate over fin's first
// rank - 2 dimensions, then the rows of dimension rank - 2; a rank-1 fin is
// one position (empty prefix, row 0). The entry has checked that the
// positions can be counted and that every element reached lies in storage.
template <ElementType Out, ElementType In, bool HasPsum, bool Traced> void reduceAll(const ReduceMaxCall &call) {
  const Tensor &fin = call.finWork, &fout = call.foutWork, &psum = call.psumWork;
  const long rank = fin.rank;
  const long outerRank = rank >= 2 ? rank - 2 : 0;
  const long rows = rank >= 2 ? fin.shape[rank - 2] : 1;
  const long channels = fin.shape[rank - 1];
  long outerCount = 1;
  for (long d = 0; d < outerRank; ++d)
    outerCount *= fin.shape[d];
  if (outerCount == 0 || rows == 0)
    return;
  const char *finBase = firstByteOf(fin);
  const char *psumBase = HasPsum ? firstByteOf(psum) : nullptr;
  char *outBase = firstByteOf(fout);
  std::vector<long> prefix(static_cast<std::size_t>(outerRank), 0);
  for (long outer = 0; outer < outerCount; ++outer) {
    long inOffset = 0, outOffset = 0, psumOffset = 0;
    for (long d = 0; d < outerRank; ++d) {
      inOffset += prefix[d] * fin.strides[d];
      outOffset += prefix[d] * fout.strides[d];
      if constexpr (HasPsum)
        psumOffset += prefix[d] * psum.strides[d];
    }
    for (long k = 0; k < rows; ++k) {
      const long inRow = rank >= 2 ? k * fin.strides[rank - 2] : 0;
      const long outRow = rank >= 2 ? k * fout.strides[rank - 2] : 0;
      long psumRow = 0;
      if constexpr (HasPsum)
        psumRow = rank >= 2 ? k * psum.strides[rank - 2] : 0;
      reducePosition<Out, In, HasPsum, Traced>(call, prefix, k, advanced(finBase, inOffset + inRow),
                                               advanced(psumBase, psumOffset + psumRow), outBase + outOffset + outRow,
                                               channels);
    }
    nextCoordinate(prefix, fin.shape);
  }
}

// The instance of one (fout, fin) pair: the psum kind and the trace point
// choose the loop once per call; func is read per position.
template <ElementType Out, ElementType In> void runReduceMax(const ReduceMaxCall &call) {
  const bool hasPsum = call.psumWork.type != ElementType::invalid;
  if (call.tracePoint.empty())
    hasPsum ? reduceAll<Out, In, true, false>(call) : reduceAll<Out, In, false, false>(call);
  else
    hasPsum ? reduceAll<Out, In, true, true>(call) : reduceAll<Out, In, false, true>(call);
}

#define KXTL_VAE_MAX_PAIR(file, out, in)                                                                                 \
  extern template void runReduceMax<ElementType::out, ElementType::in>(const ReduceMaxCall &);
#include "reduce_max_pairs.def"
#undef KXTL_VAE_MAX_PAIR

} // namespace kxtl::m30::intrinsic::vae
