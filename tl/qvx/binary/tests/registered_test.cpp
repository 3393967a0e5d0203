// The fourteen fast binary kernels as a host reaches them: by name in the
// fast platform library, config then implementation, against the same
// names in the reference library.
#include <gtest/gtest.h>

#include "host_run.h"
#include "kxtl/library_manager.h"
#include "qvx_unary_support.h"

namespace kxtl::qvx::test {
namespace registered_binary_cases {

using host::HostArray;

// Runs each name twice on the same operands, once in the fast library and once in the reference
// one, and compares the two outputs; the last two checks use literal expected values instead.
TEST(QvxBinaryRegistered, TheFourteenRunByName) {
  // The three values of row repeat over both rows of ints, so Add gives {9, -11, 10, 2, 2, -5}. As
  // exponents for Pow, the -3 meets -8 and 5, while the 0 meets 2.
  HostArray ints = HostArray::of<int>(ElementType::si32, {2, 3}, std::vector<int>{7, -8, 9, 0, 5, -6});
  HostArray row = HostArray::of<int>(ElementType::si32, {3}, std::vector<int>{2, -3, 1});
  // Both operands broadcast, to {2, 3}. The pair 1.5 and 1.5 is a tie, which separates
  // GreaterEqual (1) from Less (0).
  HostArray floats = HostArray::of<float>(ElementType::f32, {2, 1}, std::vector<float>{1.5f, -2.0f});
  HostArray columns = HostArray::of<float>(ElementType::f32, {1, 3}, std::vector<float>{4.0f, -0.5f, 1.5f});
  // Together the two arrays hold all four truth pairs: Or gives {0, 1, 1, 1}, And {0, 0, 0, 1}.
  HostArray flags = HostArray::of<unsigned char>(ElementType::bool8, {4}, std::vector<unsigned char>{0, 1, 0, 1});
  HostArray others = HostArray::of<unsigned char>(ElementType::bool8, {4}, std::vector<unsigned char>{0, 0, 1, 1});
  struct Case {
    const char *name;
    HostArray *lhs;
    HostArray *rhs;
  };
  const Case cases[] = {
      {"native::Add", &ints, &row},
      {"native::Sub", &ints, &row},
      {"native::Mul", &floats, &columns},
      {"native::Div", &floats, &columns},
      {"native::Max", &ints, &row},
      {"native::Min", &floats, &columns},
      {"native::Equal", &ints, &row},
      {"native::Greater", &ints, &row},
      {"native::GreaterEqual", &floats, &columns},
      {"native::Less", &floats, &columns},
      {"native::LessEqual", &ints, &row},
      {"native::Pow", &ints, &row},
      {"native::LogicalOr", &flags, &others},
      {"native::LogicalAnd", &flags, &others},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const HostArray fast = host::runRegisteredIn(*getQvxHandle(), c.name, {c.lhs->value(), c.rhs->value()});
    const HostArray reference = host::runRegistered(c.name, *c.lhs, *c.rhs);
    EXPECT_EQ(fast.type, reference.type);
    // Bytes are compared, so float results must match bit for bit, with no tolerance.
    EXPECT_EQ(fast.bytes, reference.bytes);
    // Two empty outputs would compare equal above.
    EXPECT_FALSE(fast.bytes.empty());
  }
  // ui8 order and the float tolerance are the fast kernels' own.
  HostArray bytes = HostArray::of<unsigned char>(ElementType::ui8, {2}, std::vector<unsigned char>{255, 1});
  HostArray ones = HostArray::of<unsigned char>(ElementType::ui8, {2}, std::vector<unsigned char>{1, 1});
  // Read as a signed byte, 255 would be -1 and the first answer 0.
  EXPECT_EQ(host::runRegisteredIn(*getQvxHandle(), "native::Greater", {bytes.value(), ones.value()})
                .elements<unsigned char>(),
            (std::vector<unsigned char>{1, 0}));
  HostArray near = HostArray::of<float>(ElementType::f32, {1}, std::vector<float>{1.0e-8f});
  HostArray zero = HostArray::of<float>(ElementType::f32, {1}, std::vector<float>{0.0f});
  // The operands differ by 1.0e-8, so an exact comparison would give 0 here.
  EXPECT_EQ(
      host::runRegisteredIn(*getQvxHandle(), "native::Equal", {near.value(), zero.value()}).elements<unsigned char>(),
      std::vector<unsigned char>{1});
}

} // namespace registered_binary_cases
} // namespace kxtl::qvx::test
