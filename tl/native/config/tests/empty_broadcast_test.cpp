// Empty extents broadcast as numpy has them: an axis of 0 beside 1 (or a
// missing axis) is 0, two equal empty shapes give that shape, and 0 beside
// any other extent is refused. The cases and their shapes are numpy's
// (fixtures/make_empty_broadcast_fixture.py); every broadcasting record,
// reference and fast, is asked by name as a host asks it, and its kernel
// computes the empty output its config sized.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/library_manager.h"
#include "kxtl/native/config/elementwise_config.h"

#include "common/tests/descriptor.h"

namespace kxtl::native {
namespace empty_broadcast_cases {

using ET = ElementType;

struct NumpyCase {
  std::vector<std::vector<long>> operands;
  bool broadcasts;
  std::vector<long> shape;
};

const std::vector<NumpyCase> kNumpyCases = {
#include "fixtures/empty_broadcast_fixture.inc"
};

std::string shapesText(const NumpyCase &c) { return testing::PrintToString(c.operands); }

TEST(EmptyExtentBroadcast, ShapesAreNumpys) {
  ASSERT_GT(kNumpyCases.size(), 150u);
  for (const NumpyCase &c : kNumpyCases) {
    SCOPED_TRACE(shapesText(c));
    std::vector<Tensor> fins;
    for (const std::vector<long> &shape : c.operands)
      fins.push_back(test::descriptor(shape, ET::f32));
    Tensor fout;
    fout.rank = 5;
    const LogicalResult result = getBroadcastShape(fout, fins, ET::f32);
    ASSERT_EQ(result.succeeded, c.broadcasts) << result.message;
    if (c.broadcasts)
      EXPECT_EQ(fout.getShape().vec(), c.shape);
    else {
      EXPECT_NE(result.message.find("size not match for all fins"), std::string::npos) << result.message;
      EXPECT_EQ(fout.rank, 5);
    }
  }
}

// A broadcasting record, the element types of its operands (in the config's
// order) and whether the fast library has a record of the name too.
struct BroadcastRecord {
  const char *name;
  std::vector<ET> operands;
  bool fast;
};

const std::vector<BroadcastRecord> kRecords = {
    {"native::Add", {ET::f32, ET::f32}, true},
    {"native::Sub", {ET::si32, ET::si32}, true},
    {"native::Mul", {ET::f32, ET::f32}, true},
    {"native::Div", {ET::f32, ET::f32}, true},
    {"native::Rem", {ET::f32, ET::f32}, false},
    {"native::Mod", {ET::si32, ET::si32}, false},
    {"native::Pow", {ET::f32, ET::f32}, true},
    {"native::Max", {ET::si32, ET::si32}, true},
    {"native::Min", {ET::f32, ET::f32}, true},
    {"native::BitwiseAnd", {ET::si32, ET::si32}, false},
    {"native::BitShift", {ET::si32, ET::si32}, false},
    {"native::Equal", {ET::si32, ET::si32}, true},
    {"native::Greater", {ET::f32, ET::f32}, true},
    {"native::GreaterEqual", {ET::f32, ET::f32}, true},
    {"native::Less", {ET::f32, ET::f32}, true},
    {"native::LessEqual", {ET::si32, ET::si32}, true},
    {"native::LogicalAnd", {ET::bool8, ET::bool8}, true},
    {"native::LogicalOr", {ET::bool8, ET::bool8}, true},
    {"native::Where", {ET::bool8, ET::f32, ET::f32}, false},
};

TEST(EmptyExtentBroadcast, RecordsSizeNumpysShapeAndTheirKernelsComputeIt) {
  std::size_t computed = 0;
  for (const bool fast : {false, true}) {
    const ude::Library &library = fast ? *getQvxHandle() : *getSliverCHandle();
    for (const BroadcastRecord &record : kRecords) {
      if (fast && !record.fast)
        continue;
      const ude::Kernel *kernel = host::findKernel(library, record.name);
      ASSERT_NE(kernel, nullptr) << record.name << (fast ? " (fast)" : "");
      for (const NumpyCase &c : kNumpyCases) {
        if (c.operands.size() != record.operands.size())
          continue;
        SCOPED_TRACE(std::string(record.name) + (fast ? " (fast) " : " ") + shapesText(c));
        std::vector<host::HostArray> operands(c.operands.size());
        std::vector<host::Value> values;
        for (std::size_t i = 0; i < operands.size(); ++i) {
          operands[i].type = record.operands[i];
          operands[i].rank = static_cast<std::int64_t>(c.operands[i].size());
          for (std::size_t a = 0; a < c.operands[i].size(); ++a)
            operands[i].shape[a] = c.operands[i][a];
          operands[i].allocate();
          values.push_back(operands[i].value());
        }
        std::vector<host::Value *> inputs;
        for (host::Value &value : values)
          inputs.push_back(&value);
        host::HostArray out;
        host::Value outValue = host::descriptor(ET::invalid, 0, out.shape, out.strides, nullptr, 0);
        const host::Result config = host::invokeConfig(*kernel, {&outValue}, inputs);
        ASSERT_EQ(config.success, c.broadcasts) << config.message;
        if (!c.broadcasts)
          continue;
        out.type = static_cast<ET>(outValue.payload[ude::descriptor::elementType]);
        out.rank = static_cast<std::int64_t>(outValue.payload[ude::descriptor::rank]);
        ASSERT_EQ(std::vector<long>(out.shape, out.shape + out.rank), c.shape);
        out.allocate();
        outValue = out.value();
        const host::Result impl = host::invokeImpl(*kernel, {&outValue}, inputs);
        EXPECT_TRUE(impl.success) << impl.message;
        computed += impl.success;
      }
    }
  }
  EXPECT_GT(computed, 1000u);
}

} // namespace empty_broadcast_cases
} // namespace kxtl::native
