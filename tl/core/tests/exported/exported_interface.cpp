// Links the shared library only: what a kernel host reaches must be exported.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kxtl/context.h"
#include "kxtl/element_type.h"
#include "kxtl/tensor.h"
#include "kxtl/tensor_compare.h"
#include "kxtl/version.h"

namespace {

using kxtl::ElementType;
using kxtl::Storage;
using kxtl::Tensor;

TEST(ExportedInterface, VersionSymbolsAreReachable) {
  EXPECT_STREQ(kxtl::getKXTLVersion(), KXTL_VERSION);
  // A full hash has 40 hexadecimal digits; a shortened one would fail here.
  EXPECT_EQ(std::string(kxtl::getKXTLGitHash()).size(), 40u);
  EXPECT_EQ(kxtl::getKXTLSourceDateEpoch(), KXTL_SOURCE_DATE_EPOCH);
  EXPECT_EQ(KXTL_VERSION_WITH_TAG[0], '\0');
}

TEST(ExportedInterface, HostBuffersTensorsRegionsAndSerialisation) {
  // The external storage refers to this vector's memory, so the vector must outlive the tensors
  // over it and must not be resized.
  std::vector<float> host = {0, 1, 2, 3, 4, 5};
  const long shape[] = {2, 3};
  const long strides[] = {12, 4};
  Tensor input(shape, strides, ElementType::f32, 0,
               Storage::createExternal(
                   ude::MutableArrayRef<char>(reinterpret_cast<char *>(host.data()), host.size() * sizeof(float)), 0,
                   0));
  const Tensor transposed = input.permute({1, 0});
  // The transposed byte strides are {4, 12}, so neighbours in the inner dimension lie 12 bytes
  // apart.
  EXPECT_FALSE(transposed.isContiguous(0));
  const auto [bytes, length] = transposed.serialize();
  // serialize hands over an array the caller must release with delete[]; holding it here keeps it
  // alive past the last use of back.
  std::unique_ptr<char[]> owned(bytes);
  const Tensor back = Tensor::deserialize(ude::ArrayRef<char>(bytes, length), true);
  EXPECT_TRUE(Tensor::equal(back, transposed));
  // The round trip packs the elements in logical order, so the plain span now reads the transposed
  // values in sequence.
  EXPECT_EQ(back.getData<float>().vec(), (std::vector<float>{0, 3, 1, 4, 2, 5}));

  const Tensor doubled = back.cast(ElementType::f64);
  EXPECT_EQ(doubled.getData<double>().vec(), (std::vector<double>{0, 3, 1, 4, 2, 5}));
  // A cast converts the values, while this rereads the bytes: two 4-byte floats per row become 8
  // bytes.
  const Tensor bytesView = back.reinterpret(ElementType::si8);
  EXPECT_EQ(bytesView.getShape().vec(), (std::vector<long>{3, 8}));

  Tensor padded = back.expandZeros({4, 2});
  EXPECT_EQ(padded.getData<float>().vec(), (std::vector<float>{0, 3, 1, 4, 2, 5, 0, 0}));
  // The crop takes one row of two elements starting at row 1, column 1 of input, which is 4, 5.
  // They land in row 3, the one expandZeros had added as zeros.
  padded.fill(input.crop({1, 2}, {1, 1}, {}), {3, 0}, {});
  EXPECT_EQ(padded.getData<float>().vec(), (std::vector<float>{0, 3, 1, 4, 2, 5, 4, 5}));
  EXPECT_FALSE(padded.isOverlapped());

  std::ostringstream text;
  text << padded << " " << kxtl::TensorType(padded.getShape(), padded.type);
  // The tensor prints its byte strides, 8x4, after the shape; the type alone has none.
  EXPECT_EQ(text.str(), "Tensor<f32,4x2,8x4> TensorType<f32,4x2>");
}

TEST(ExportedInterface, ContextOfTheHost) {
  kxtl::Context &context = kxtl::Context::get();
  std::vector<std::string> messages;
  // The callback holds a reference to a local vector, so it has to be unregistered before the test
  // returns.
  context.regLogger([&messages](kxtl::LogLevel, const char *message, void *) { messages.push_back(message); },
                    nullptr);
  context.warn("host message");
  context.setTracePoint({1, 2});
  EXPECT_EQ(context.getTracePoint().size(), 2u);
  EXPECT_EQ(context.getTypeId("HostType"), context.getTypeId("HostType"));
  // An empty callback removes the one above, after which the context no longer refers to messages.
  context.regLogger(kxtl::LogCallback(), nullptr);
  EXPECT_EQ(messages, (std::vector<std::string>{"host message"}));
}

TEST(ExportedInterface, ComparisonsAndMetricsOfTheHost) {
  std::vector<float> computed = {1, 2, 3, 4};
  std::vector<float> reference = {1, 2, 3, 6};
  const long shape[] = {4};
  const long strides[] = {4};
  // Takes the vector by reference because the tensor points into it; a by-value parameter would
  // leave the tensor dangling.
  const auto wrap = [&](std::vector<float> &values) {
    return Tensor(shape, strides, ElementType::f32, 0,
                  Storage::createExternal(ude::MutableArrayRef<char>(reinterpret_cast<char *>(values.data()),
                                                                     values.size() * sizeof(float)),
                                          0, 0));
  };
  const Tensor cal = wrap(computed);
  const Tensor ref = wrap(reference);
  // Only the last pair differs, 4 against 6. The difference of 2 exceeds an absolute 0.5, so the
  // tolerance must act relative to the values: half of 6 allows 3.
  EXPECT_TRUE(kxtl::AllClose(cal, ref, 0.5f, 0.0f, false, false).succeeded);
  EXPECT_FALSE(kxtl::AllIdentical(cal, ref, true).succeeded);
  // The largest error is at index 3, and the text names that index.
  EXPECT_EQ(kxtl::MaximumQuantizationNoise(cal, ref).valueText, "[3]");
  // One squared difference of 4 over four elements has mean 1, whose root is exactly 1.
  EXPECT_EQ(kxtl::RootMeanSquareDeviation(cal, ref).value, 1.0f);
  EXPECT_TRUE(kxtl::CosineDistance(cal, ref).succeeded);
  EXPECT_TRUE(kxtl::SignalQuantizationNoiseRatio(cal, ref).succeeded);
  // A default tensor must still yield a text that mentions its shape.
  EXPECT_NE(kxtl::formatMismatchGrid(Tensor()).find("tensor shape"), std::string::npos);
}

} // namespace
