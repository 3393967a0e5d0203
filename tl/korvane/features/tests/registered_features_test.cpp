// The feature-map kernels as a host reaches them: by name through the
// reference library, config first where the kernel has one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_run.h"

namespace kxtl::korvane {
namespace {

using host::HostArray;
using host::runRegistered;

// Runs a kernel without a config function into a caller-shaped output.
HostArray runInto(const std::string &name, HostArray out, std::vector<host::Value> inputs) {
  // A missing kernel is reported and the output returned as given, because EXPECT lets the
  // function go on and the dereference below would hit a null pointer. ASSERT cannot be used in a
  // function that returns a value.
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), name);
  EXPECT_NE(kernel, nullptr) << name;
  if (kernel == nullptr)
    return out;
  // The pointers refer to elements of the by-value inputs vector, which lives until the return and
  // must not grow once the addresses are taken.
  std::vector<host::Value *> pointers;
  for (host::Value &input : inputs)
    pointers.push_back(&input);
  // The result travels through out itself: outValue is made from it, the kernel writes through
  // outValue, and out is returned afterwards.
  host::Value outValue = out.value();
  const host::Result result = host::invokeImpl(*kernel, {&outValue}, pointers);
  EXPECT_TRUE(result.success) << name << ": " << result.message;
  return out;
}

TEST(RegisteredFeatureKernels, GatherAndRunLengthByName) {
  HostArray data = HostArray::of<std::int8_t>(ElementType::si8, {3, 2}, {1, 2, 3, 4, 5, 6});
  HostArray indices = HostArray::of<std::int32_t>(ElementType::si32, {2, 1}, {2, 0});
  // Row 2 is (5, 6) and row 0 is (1, 2). No output is passed in, unlike with runInto, since the
  // shape comes from the config function.
  const HostArray rows = runRegistered("korvane::KorvaneGatherND", {data.value(), indices.value()});
  EXPECT_EQ(rows.elements<std::int8_t>(), (std::vector<std::int8_t>{5, 6, 1, 2}));

  HostArray values = HostArray::of<std::int8_t>(ElementType::si8, {4}, {5, 5, 5, -2});
  // Type, rank and extents have to be set before allocate(), which is given no size of its own.
  // Four pairs are the worst case for four values, reached when no two neighbours are equal.
  HostArray encodeOut;
  encodeOut.type = ElementType::ui8;
  encodeOut.rank = 2;
  encodeOut.shape[0] = 4;
  encodeOut.shape[1] = 2;
  encodeOut.allocate();
  const HostArray encoded = runInto("korvane::RunLengthEncode", encodeOut, {values.value()});
  // The runs (5, 3) and (-2, 1) fill four bytes, with -2 showing as 256 - 2 = 254. The rest of the
  // output is not checked.
  EXPECT_EQ(std::vector<std::uint8_t>(encoded.bytes.begin(), encoded.bytes.begin() + 4),
            (std::vector<std::uint8_t>{5, 3, 254, 1}));

  HostArray buffer = HostArray::of<std::uint8_t>(ElementType::si8, {8}, {2, 0, 0, 0, 7, 4, 0, 9});
  const HostArray pairs =
      runRegistered("korvane::RlePostProcess", {buffer.value(), host::int64(10), host::int64(4)});
  ASSERT_EQ(pairs.type, ElementType::ui8);
  // The pairs (7, 4) and (0, 9) start at byte 4 of the buffer. The second comes back as (0, 6),
  // which makes the run lengths add up to 4 + 6 = 10, the first number passed in.
  EXPECT_EQ(std::vector<std::uint8_t>(pairs.bytes.begin(), pairs.bytes.begin() + 4),
            (std::vector<std::uint8_t>{7, 4, 0, 6}));
}

TEST(RegisteredFeatureKernels, PackingAndCorrelationByName) {
  HostArray fin = HostArray::of<std::int8_t>(ElementType::si8, {4}, {1, -2, 7, -8});
  const HostArray packed = runInto("korvane::Pack4Bit", HostArray::of<std::int8_t>(ElementType::si8, {2}, {0, 0}),
                                   {fin.value(), host::int64(0)});
  EXPECT_EQ(packed.elements<std::uint8_t>(), (std::vector<std::uint8_t>{0xE1, 0x87}));

  HostArray bytes = HostArray::of<std::uint8_t>(ElementType::opaque8, {1}, {0x8F});
  const std::string mode = "SYMBOL";
  const HostArray unpacked = runInto("korvane::Unpack4Bit", HostArray::of<std::uint8_t>(ElementType::opaque16, {1}, {0, 0}),
                                     {bytes.value(), host::str(mode)});
  EXPECT_EQ(unpacked.elements<std::int8_t>(), (std::vector<std::int8_t>{-1, -8}));

  HostArray lhs = HostArray::of<std::int8_t>(ElementType::si8, {1, 1, 2}, {3, -4});
  HostArray rhs = HostArray::of<std::int8_t>(ElementType::si8, {1, 1, 2}, {2, -2});
  const HostArray product = runInto(
      "korvane::Correlation", HostArray::of<std::int16_t>(ElementType::si16, {1, 1, 1}, {0}),
      {lhs.value(), rhs.value(), host::int64(1), host::int64(0), host::int64(1), host::int64(1), host::int64(0),
       host::boolean(true), host::int64(1), host::int64(0), host::int64(2)});
  // The products add up to 3 * 2 + (-4) * (-2) = 14, and the single output element holds half of
  // that.
  EXPECT_EQ(product.elements<std::int16_t>(), (std::vector<std::int16_t>{7}));
}

TEST(RegisteredFeatureKernels, RoiAlignListAndFixedArityByName) {
  std::vector<std::int8_t> map;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      map.push_back(static_cast<std::int8_t>(10 * y + x));
  HostArray level = HostArray::of<std::int8_t>(ElementType::si8, {4, 4, 1}, map);
  HostArray rois = HostArray::of<std::int16_t>(ElementType::si16, {1, 4}, {0, 0, 12, 12});
  // These are named locals and not temporaries, so they outlive the host values built from them.
  const std::vector<long> shape = {2, 2};
  const std::vector<long> strides = {1};
  const std::vector<double> clip = {};
  const std::string bilinear = "bilinear";
  // Builds the arguments that follow the tensors, in the order that both registered forms take
  // them.
  auto attributes = [&] {
    return std::vector<host::Value>{host::array(ude::TypeTag::Int64Array, shape),
                                    host::array(ude::TypeTag::Int64Array, strides),
                                    host::int64(1),
                                    host::str(bilinear),
                                    host::int64(224),
                                    host::int64(4),
                                    host::array(ude::TypeTag::DoubleArray, clip)};
  };
  std::vector<host::Value> fixed = {rois.value(), level.value()};
  for (host::Value &value : attributes())
    fixed.push_back(value);
  const HostArray viaArgs = runRegistered("korvane::RoiAlign1", fixed);
  EXPECT_EQ(viaArgs.elements<std::int8_t>(), (std::vector<std::int8_t>{0, 2, 20, 22}));

  // The list form takes the boxes and then the levels as one tensor list, so records has to stay
  // alive until the kernel has run. Both routes must give the same patch.
  const host::Value records[] = {rois.value(), level.value()};
  std::vector<host::Value> listed = {host::tensorList(records, 2)};
  for (host::Value &value : attributes())
    listed.push_back(value);
  const HostArray viaList = runRegistered("korvane::RoiAlign", listed);
  EXPECT_EQ(viaList.elements<std::int8_t>(), viaArgs.elements<std::int8_t>());
}

} // namespace
} // namespace kxtl::korvane
