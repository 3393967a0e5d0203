#include "common/float_exponentials.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kxtl::native {

namespace {

// exp(x) = 2^(k/128) * 2^(r/128) with z = x * 128/ln2 = k + r, |r| <= 1/2.
// The table holds the bits of 2^(i/128) (correctly rounded) less i << 45,
// so that adding the bits of the rounded z shifted left by 45 gives the
// bits of 2^(k/128): its exponent takes k / 128 and the index cancels.
constexpr int tableBits = 7;
alignas(64) constexpr std::uint64_t powersOfTwo[1 << tableBits] = {
    0x3ff0000000000000u, 0x3feff63da9fb3335u, 0x3fefec9a3e778061u, 0x3fefe315e86e7f85u, 0x3fefd9b0d3158574u,
    0x3fefd06b29ddf6deu, 0x3fefc74518759bc8u, 0x3fefbe3ecac6f383u, 0x3fefb5586cf9890fu, 0x3fefac922b7247f7u,
    0x3fefa3ec32d3d1a2u, 0x3fef9b66affed31bu, 0x3fef9301d0125b51u, 0x3fef8abdc06c31ccu, 0x3fef829aaea92de0u,
    0x3fef7a98c8a58e51u, 0x3fef72b83c7d517bu, 0x3fef6af9388c8deau, 0x3fef635beb6fcb75u, 0x3fef5be084045cd4u,
    0x3fef54873168b9aau, 0x3fef4d5022fcd91du, 0x3fef463b88628cd6u, 0x3fef3f49917ddc96u, 0x3fef387a6e756238u,
    0x3fef31ce4fb2a63fu, 0x3fef2b4565e27cddu, 0x3fef24dfe1f56381u, 0x3fef1e9df51fdee1u, 0x3fef187fd0dad990u,
    0x3fef1285a6e4030bu, 0x3fef0cafa93e2f56u, 0x3fef06fe0a31b715u, 0x3fef0170fc4cd831u, 0x3feefc08b26416ffu,
    0x3feef6c55f929ff1u, 0x3feef1a7373aa9cbu, 0x3feeecae6d05d866u, 0x3feee7db34e59ff7u, 0x3feee32dc313a8e5u,
    0x3feedea64c123422u, 0x3feeda4504ac801cu, 0x3feed60a21f72e2au, 0x3feed1f5d950a897u, 0x3feece086061892du,
    0x3feeca41ed1d0057u, 0x3feec6a2b5c13cd0u, 0x3feec32af0d7d3deu, 0x3feebfdad5362a27u, 0x3feebcb299fddd0du,
    0x3feeb9b2769d2ca7u, 0x3feeb6daa2cf6642u, 0x3feeb42b569d4f82u, 0x3feeb1a4ca5d920fu, 0x3feeaf4736b527dau,
    0x3feead12d497c7fdu, 0x3feeab07dd485429u, 0x3feea9268a5946b7u, 0x3feea76f15ad2148u, 0x3feea5e1b976dc09u,
    0x3feea47eb03a5585u, 0x3feea34634ccc320u, 0x3feea23882552225u, 0x3feea155d44ca973u, 0x3feea09e667f3bcdu,
    0x3feea012750bdabfu, 0x3fee9fb23c651a2fu, 0x3fee9f7df9519484u, 0x3fee9f75e8ec5f74u, 0x3fee9f9a48a58174u,
    0x3fee9feb564267c9u, 0x3feea0694fde5d3fu, 0x3feea11473eb0187u, 0x3feea1ed0130c132u, 0x3feea2f336cf4e62u,
    0x3feea427543e1a12u, 0x3feea589994cce13u, 0x3feea71a4623c7adu, 0x3feea8d99b4492edu, 0x3feeaac7d98a6699u,
    0x3feeace5422aa0dbu, 0x3feeaf3216b5448cu, 0x3feeb1ae99157736u, 0x3feeb45b0b91ffc6u, 0x3feeb737b0cdc5e5u,
    0x3feeba44cbc8520fu, 0x3feebd829fde4e50u, 0x3feec0f170ca07bau, 0x3feec49182a3f090u, 0x3feec86319e32323u,
    0x3feecc667b5de565u, 0x3feed09bec4a2d33u, 0x3feed503b23e255du, 0x3feed99e1330b358u, 0x3feede6b5579fdbfu,
    0x3feee36bbfd3f37au, 0x3feee89f995ad3adu, 0x3feeee07298db666u, 0x3feef3a2b84f15fbu, 0x3feef9728de5593au,
    0x3feeff76f2fb5e47u, 0x3fef05b030a1064au, 0x3fef0c1e904bc1d2u, 0x3fef12c25bd71e09u, 0x3fef199bdd85529cu,
    0x3fef20ab5fffd07au, 0x3fef27f12e57d14bu, 0x3fef2f6d9406e7b5u, 0x3fef3720dcef9069u, 0x3fef3f0b555dc3fau,
    0x3fef472d4a07897cu, 0x3fef4f87080d89f2u, 0x3fef5818dcfba487u, 0x3fef60e316c98398u, 0x3fef69e603db3285u,
    0x3fef7321f301b460u, 0x3fef7c97337b9b5fu, 0x3fef864614f5a129u, 0x3fef902ee78b3ff6u, 0x3fef9a51fbc74c83u,
    0x3fefa4afa2a490dau, 0x3fefaf482d8e67f1u, 0x3fefba1bee615a27u, 0x3fefc52b376bba97u, 0x3fefd0765b6e4540u,
    0x3fefdbfdad9cbe14u, 0x3fefe7c1819e90d8u, 0x3feff3c22b8f71f1u,
};

constexpr double inverseLn2N = 0x1.71547652b82fep+7; // 128 / ln 2
// Adding it rounds z to an integer, whose low bits are then those of the
// double's significand (|z| stays far below 2^51).
constexpr double shifter = 0x1.8p52;
// (ln2/128)^k / k!: 2^(r/128) to a relative 2^-49 for |r| <= 1/2.
constexpr double c1 = 0x1.62e42fefa39efp-8;
constexpr double c2 = 0x1.ebfbdff82c58fp-17;
constexpr double c3 = 0x1.c6b08d704a0c0p-26;
constexpr double c4 = 0x1.3b2ab6fba4e77p-35;
// |x| <= 87: e^x is a normal float, far from overflow.
constexpr std::uint32_t largestMagnitude = 0x42AE0000u;
// The estimate is within 2^-45 of e^x, the maths library's value before its
// final rounding within 1.69 * 2^-34 (glibc's and musl's documented bound):
// together under 2^20 units of the double's last place. Estimates closer
// than four times that to a float midpoint (the 29 bits a float drops
// being 2^28 +- 2^22) go to the library, about 1.6% of them.
constexpr std::uint32_t droppedBits = 0x1fffffffu;
constexpr std::uint32_t midpoint = 0x10000000u;
constexpr std::uint32_t guard = 0x400000u;

// values[i] estimated into estimate[i]; other[i] is 1 where that may not
// be the library's float. Written without branches or calls, so that the
// compiler computes several elements at once.
void estimateRun(const float *values, float *estimate, std::uint32_t *other, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(values[i]);
    const std::uint32_t inRange = (bits & 0x7fffffffu) <= largestMagnitude;
    // An element out of range computes e^0 instead: no flags, no overflow.
    const double x = std::bit_cast<float>(bits & (0u - inRange));
    const double z = x * inverseLn2N;
    const double shifted = z + shifter;
    const std::uint64_t k = std::bit_cast<std::uint64_t>(shifted);
    const double r = z - (shifted - shifter);
    const double p = 1.0 + r * (c1 + r * (c2 + r * (c3 + r * c4)));
    const double scale = std::bit_cast<double>(powersOfTwo[k % (1u << tableBits)] + (k << (52 - tableBits)));
    const double y = p * scale;
    const std::uint32_t dropped = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(y)) & droppedBits;
    const std::uint32_t nearMidpoint = dropped - (midpoint - guard) < 2 * guard;
    other[i] = nearMidpoint | (inRange ^ 1u);
    estimate[i] = static_cast<float>(y);
  }
}

} // namespace

FloatExponentials::FloatExponentials() : estimates_(std::fegetround() == FE_TONEAREST) {}

void FloatExponentials::operator()(const float *in, float *out, std::size_t count) const {
  if (!estimates_) {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = std::exp(in[i]);
    return;
  }
  float x[runLength];
  alignas(16) std::uint32_t other[runLength];
  for (std::size_t start = 0; start < count; start += runLength) {
    const std::size_t n = std::min(runLength, count - start);
    // The library's calls read the inputs after the estimates are stored:
    // a run written over its own inputs keeps a copy.
    const float *source = in + start;
    if (in == out) {
      std::memcpy(x, source, n * sizeof(float));
      source = x;
    }
    estimateRun(source, out + start, other, n);
    // Four marks at a time: most groups need no call.
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      std::uint64_t marks[2];
      std::memcpy(marks, other + j, sizeof marks);
      if ((marks[0] | marks[1]) == 0)
        continue;
      for (std::size_t q = j; q < j + 4; ++q)
        if (other[q] != 0)
          out[start + q] = std::exp(source[q]);
    }
    for (; j < n; ++j)
      if (other[j] != 0)
        out[start + j] = std::exp(source[j]);
  }
}

} // namespace kxtl::native
