#pragma once
// Software floating point over the hardware's float format codes. The unit
// models compute every narrow-float value through these routines so that
// their bits match the hardware, whatever the host's rounding mode or
// flush-to-zero setting.

#include <cstdint>

namespace kxtl {

// Format code: exponent width << 8 | mantissa width.
inline constexpr uint32_t kFloatCodeF16 = 0x50A;
inline constexpr uint32_t kFloatCodeBF16 = 0x807;
inline constexpr uint32_t kFloatCodeF24 = 0x80F;
inline constexpr uint32_t kFloatCodeF32 = 0x817;

// Integer code: signedness (1 signed, 0 unsigned) << 8 | width in bits.
inline constexpr uint32_t kIntCodeSI8 = 0x108;
inline constexpr uint32_t kIntCodeSI16 = 0x110;
inline constexpr uint32_t kIntCodeSI32 = 0x120;
inline constexpr uint32_t kIntCodeUI8 = 0x008;
inline constexpr uint32_t kIntCodeUI16 = 0x010;
inline constexpr uint32_t kIntCodeUI32 = 0x020;

// Rounding of the software floating point; any other value rounds as ZERO.
// Distinct from the integer kernels' RoundMode.
enum class FloatRoundMode : uint32_t {
    EVEN = 0,
    ZERO = 1,
    PINF = 2,
    NINF = 3,
};

// Arithmetic on raw patterns held in the low bits of a 32-bit word. `ieee`
// (or `subnormals`) true selects the IEEE regime, false the flush regime, in
// which subnormal inputs are zeros, exponent-all-ones inputs are infinities
// and tiny results are flushed. A code other than the four writes 0.
void softFloatAdd(uint32_t a, uint32_t b, FloatRoundMode mode, uint32_t code, uint32_t* out,
                  bool ieee);
void softFloatMul(uint32_t a, uint32_t b, FloatRoundMode mode, uint32_t code, uint32_t* out,
                  bool ieee);
// out = a * b + c with one rounding; a and b in mulCode (fp16), c and the
// result in accCode (fp32 or bf16).
void softFloatFma(uint32_t a, uint32_t b, uint32_t c, FloatRoundMode mode, uint32_t mulCode,
                  uint32_t accCode, uint32_t* out, bool subnormals);

// Conversions. Unsupported pairs print "NOT SUPPORTED" on standard output
// and write 0.
void softFloatConvert(uint32_t srcCode, uint32_t bits, uint32_t dstCode, FloatRoundMode mode,
                      uint32_t* out, bool carryToZero);
void softIntToFloat(uint32_t intCode, uint32_t value, uint32_t dstCode, FloatRoundMode mode,
                    uint32_t* out);
void softFloatToInt(uint32_t srcCode, uint32_t bits, uint32_t intCode, FloatRoundMode mode,
                    uint32_t* out, bool subnormals);
void softFloatReciprocal(uint32_t code, uint32_t bits, uint32_t* out);

// Host single-precision values taken by their fp32 pattern.
uint16_t softFloatF32ToF16(float x);
uint16_t softFloatF32ToBF16(float x);
uint32_t softFloatF32ToF24(float x);
uint32_t softFloatCanonF32(float x);

}  // namespace kxtl
