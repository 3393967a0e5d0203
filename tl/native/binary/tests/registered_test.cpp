// The arithmetic and shift kernels as a host reaches them: by name through
// the reference library, config first, then the kernel.
#include <gtest/gtest.h>

#include <math.h>

#include "host_run.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using host::HostArray;

// Runs binary kernels through host::runRegistered, which takes a kernel's name and two host arrays
// and hands back an output array whose type, rank and elements are then compared. No test here
// allocates an output, so the type and rank checks test what the config step chose and the element
// checks test the kernel. The tests share no state and can run in any order.
TEST(RegisteredBinaryKernels, ConfigThenKernelByName) {
  struct Case {
    const char *name;
    std::vector<float> expected;
  };
  // lhs [2, 3] against rhs [2, 1] = {-3, 2}.
  const std::vector<Case> cases = {
      {"native::Add", {4, 5, 6, 6, 7, 8}},
      {"native::Div", {7.0f / -3.0f, 8.0f / -3.0f, -3, 2, 2.5f, 3}},
      {"native::Mod", {1, 2, 0, 0, 1, 0}},
      {"native::Rem", {-2, -1, 0, 0, 1, 0}},
      {"native::Max", {7, 8, 9, 4, 5, 6}},
      {"native::Min", {-3, -3, -3, 2, 2, 2}},
      {"native::Pow", {powf(7, -3), powf(8, -3), powf(9, -3), 16, 25, 36}},
  };
  // Mod and Rem differ only in the first row, where the signs differ: 7 by -3 leaves 1 under Mod,
  // with the sign of lhs, and 7 - 9 = -2 under Rem, with the sign of rhs.
  for (const Case &c : cases) {
    const HostArray out = host::runRegistered(c.name, HostArray::of<float>(ET::f32, {2, 3}, {7, 8, 9, 4, 5, 6}),
                                              HostArray::of<float>(ET::f32, {2, 1}, {-3, 2}));
    EXPECT_EQ(out.type, ET::f32) << c.name;
    EXPECT_EQ(out.rank, 2) << c.name;
    // The comparison is exact, with no tolerance, so Div and Pow must give the same floats as the
    // host's division and powf.
    EXPECT_EQ(out.elements<float>(), c.expected) << c.name;
  }
  // The shift configs keep lhs's type.
  const HostArray shifted = host::runRegistered("native::BitShift", HostArray::of<short>(ET::si16, {3}, {-1, 8, 1}),
                                                HostArray::of<signed char>(ET::si8, {3}, {12, 2, -3}));
  EXPECT_EQ(shifted.type, ET::si16);
  EXPECT_EQ(shifted.elements<short>(), (std::vector<short>{15, 2, 8}));
  const HostArray arith = host::runRegistered("native::ArithShift", HostArray::of<short>(ET::si16, {3}, {-1, 8, 1}),
                                              HostArray::of<long>(ET::si64, {1}, {2}));
  EXPECT_EQ(arith.elements<short>(), (std::vector<short>{-1, 2, 0}));
}

// The si64, si32, si16 and f64 rows through the configs, by name. (Div's
// config makes integer operands' fout f32, so its integer rows are not
// reached this way.)
TEST(RegisteredBinaryKernels, WideShortAndDoubleTypesByName) {
  // Written as a subtraction because 9223372036854775808 does not fit in long, so its negation
  // cannot be a literal.
  const long longMin = -9223372036854775807L - 1;
  // Rem follows the divisor's sign: -7 by 3 gives 2 and 7 by -3 gives -2. The third pair has a
  // quotient of 2^63, which overflows long, so a plain C++ % would be undefined there; the kernel
  // must give 0.
  const HostArray rem = host::runRegistered("native::Rem", HostArray::of<long>(ET::si64, {3}, {-7, 7, longMin}),
                                            HostArray::of<long>(ET::si64, {3}, {3, -3, -1}));
  EXPECT_EQ(rem.type, ET::si64);
  EXPECT_EQ(rem.elements<long>(), (std::vector<long>{2, -2, 0}));
  // 2^31 is one past the si32 maximum and is stored as 2147483647, while (-2)^31 is exactly the
  // minimum and fits.
  const HostArray pow = host::runRegistered("native::Pow", HostArray::of<int>(ET::si32, {3}, {2, 0, -2}),
                                            HostArray::of<int>(ET::si32, {1}, {31}));
  EXPECT_EQ(pow.elements<int>(), (std::vector<int>{2147483647, 0, -2147483647 - 1}));
  const HostArray min = host::runRegistered("native::Min", HostArray::of<short>(ET::si16, {2}, {-32768, 7}),
                                            HostArray::of<short>(ET::si16, {2}, {32767, 0}));
  EXPECT_EQ(min.type, ET::si16);
  EXPECT_EQ(min.elements<short>(), (std::vector<short>{-32768, 0}));
  // The remainder -1e-20 has the wrong sign, so the divisor is added; 1 - 1e-20 rounds to 1 in
  // f64, and the result equals the divisor itself.
  const HostArray rem64 = host::runRegistered("native::Rem", HostArray::of<double>(ET::f64, {1}, {-1e-20}),
                                              HostArray::of<double>(ET::f64, {1}, {1}));
  EXPECT_EQ(rem64.elements<double>(), (std::vector<double>{1}));
  const HostArray shifted = host::runRegistered("native::BitShift", HostArray::of<long>(ET::si64, {2}, {-1, 1}),
                                                HostArray::of<int>(ET::si32, {2}, {1, -63}));
  EXPECT_EQ(shifted.type, ET::si64);
  EXPECT_EQ(shifted.elements<long>(), (std::vector<long>{9223372036854775807L, longMin}));
}

// The bitwise kernels found and run by name, their config giving fout the
// operands' type and broadcast shape.
TEST(RegisteredBinaryKernels, BitwiseKernelsByName) {
  struct Case {
    const char *name;
    std::vector<signed char> expected;
  };
  const std::vector<Case> cases = {
      {"native::BitwiseAnd", {10, 0, 1, 1}},
      {"native::BitwiseOr", {-81, -1, 127, -1}},
      {"native::BitwiseXor", {-91, -1, 126, -2}},
  };
  for (const Case &c : cases) {
    const HostArray out = host::runRegistered(c.name, HostArray::of<signed char>(ET::si8, {4}, {-86, -128, 127, -1}),
                                              HostArray::of<signed char>(ET::si8, {4}, {15, 127, 1, 1}));
    EXPECT_EQ(out.type, ET::si8) << c.name;
    EXPECT_EQ(out.elements<signed char>(), c.expected) << c.name;
  }
  // Both operands broadcast here, [2, 1] with [3], so the output is [2, 3], larger than either
  // input. Its second row is 5 xor 3, 0 and -1, giving 6, 5 and -6.
  const HostArray wide = host::runRegistered("native::BitwiseXor", HostArray::of<long>(ET::si64, {2, 1}, {-1, 5}),
                                             HostArray::of<long>(ET::si64, {3}, {3, 0, -1}));
  EXPECT_EQ(wide.rank, 2);
  EXPECT_EQ(wide.elements<long>(), (std::vector<long>{-4, -1, 0, 6, 5, -6}));
  const HostArray shorts = host::runRegistered("native::BitwiseAnd", HostArray::of<short>(ET::si16, {2}, {-256, 255}),
                                               HostArray::of<short>(ET::si16, {}, {255}));
  EXPECT_EQ(shorts.elements<short>(), (std::vector<short>{0, 255}));
}

} // namespace
} // namespace kxtl::native
