// Every refusal of the sampling kernels, in check order, with the same
// messages for all four kernels; a refused call writes nothing.
#include <fmt/format.h>

#include "sample_support.h"

namespace kxtl::native::test {
namespace {

// One refused call: the three tensors, the padding flag and the full message expected. The four
// kernels share each row, so a row fits only a refusal they all word alike.
struct CheckCase {
  const char *name;
  Tensor fout, fin, grid;
  bool border;
  std::string message;
};

// A zero-filled f32 tensor with storage.
Tensor stored(const Longs &shape) {
  // Starts at 1 so that an empty shape gives one element; an extent of 0 gives an empty vector.
  long count = 1;
  for (long extent : shape)
    count *= extent;
  return makeTensor<float>(shape, ET::f32, std::vector<float>(static_cast<std::size_t>(count), 0.0f));
}

// Rows that break several rules fix the order of the checks. A fin of rank 0 against a grid of
// rank 4 is refused for fin's rank, yet a fin of rank 2 against a grid of rank 3 is refused for
// unequal ranks, so rank 0 is caught before the comparison and rank 2 after it. With fout f64 and
// grid ui8 the message names f64, so fout's type is looked at first. Moving a check in a kernel
// changes which message these rows get.
TEST(SampleChecks, MessagesInCheckOrder) {
  // Shapes that agree with each other: one 4x4 image of 3 channels and one coordinate pair for
  // each of the 2x2 output pixels. A row swaps in another shape or type where it wants a refusal.
  const Longs image = {1, 4, 4, 3}, grid = {1, 2, 2, 2}, out = {1, 2, 2, 3};
  const Tensor noStorageFin = descriptor(image, ET::f32);
  // The shape and type rows use descriptors without storage, so their refusals have to come before
  // the check for data. In the last row 2^61 channels of 4 bytes make 2^63 bytes, one more than a
  // signed 64-bit size can count, and the refusal is expected although fout has no rows.
  const std::vector<CheckCase> cases = {
      {"fin rank 0", descriptor(out, ET::f32), descriptor({}, ET::f32), descriptor(grid, ET::f32), false,
       "invalid rank. Fin rank should be > 2"},
      {"fin and grid ranks before fin's rank", descriptor({2, 2, 3}, ET::f32), descriptor({4, 3}, ET::f32),
       descriptor({2, 2, 2}, ET::f32), false, "invalid rank. Fin and Grid should have same rank"},
      {"grid rank before its last dimension", descriptor(out, ET::f32), descriptor(image, ET::f32),
       descriptor({2, 2, 3}, ET::f32), false, "invalid rank. Fin and Grid should have same rank"},
      {"fin and fout ranks", descriptor({2, 2, 3}, ET::f32), descriptor(image, ET::f32), descriptor(grid, ET::f32),
       false, "invalid rank. Fin and Fout should have same rank"},
      {"fin rank 2", descriptor({4, 3}, ET::f32), descriptor({4, 3}, ET::f32), descriptor({4, 2}, ET::f32), false,
       "invalid rank. Fin rank should be > 2"},
      {"grid last dimension", descriptor(out, ET::f32), descriptor(image, ET::f32), descriptor({1, 2, 2, 3}, ET::f32),
       false, "invalid grid C value, should be 2"},
      {"untyped fin compares no rank", descriptor(out, ET::f32), descriptor(image, ET::invalid),
       descriptor({1, 1, 2, 2, 3}, ET::f32), false, "invalid grid C value, should be 2"},
      {"untyped grid of another rank", descriptor(out, ET::f32), descriptor(image, ET::f32),
       descriptor({1, 1, 2, 2, 2}, ET::invalid), false, "invalid rank. Fin and Grid should have same rank"},
      {"untyped fout of another rank", descriptor({2, 2, 3}, ET::invalid), descriptor(image, ET::f32),
       descriptor(grid, ET::f32), false, "invalid rank. Fin and Fout should have same rank"},
      {"fout type named first", descriptor(out, ET::f64), descriptor(image, ET::f64), descriptor(grid, ET::ui8), false,
       "unknown element type: f64"},
      {"untyped fout", descriptor(out, ET::invalid), descriptor(image, ET::f32), descriptor(grid, ET::f32), false,
       "unknown element type: invalid"},
      {"grid type", descriptor(out, ET::f32), descriptor(image, ET::f32), descriptor(grid, ET::ui8), false,
       "unknown element type: ui8"},
      {"fin type", descriptor(out, ET::f32), descriptor(image, ET::f16), descriptor(grid, ET::f32), false,
       "invalid element type. Fin and Fout should have same element type"},
      {"fin batch", descriptor(out, ET::f32), descriptor({2, 4, 4, 3}, ET::f32), descriptor(grid, ET::f32), false,
       "invalid shape. Fin, Grid and Fout should have same batch dims"},
      {"grid batch", descriptor(out, ET::f32), descriptor(image, ET::f32), descriptor({2, 2, 2, 2}, ET::f32), false,
       "invalid shape. Fin, Grid and Fout should have same batch dims"},
      {"grid height", descriptor({1, 3, 2, 3}, ET::f32), descriptor(image, ET::f32), descriptor(grid, ET::f32), false,
       "invalid shape. Grid should cover Fout's height and width"},
      {"grid width", descriptor({1, 2, 3, 3}, ET::f32), descriptor(image, ET::f32), descriptor(grid, ET::f32), false,
       "invalid shape. Grid should cover Fout's height and width"},
      {"fin channels", descriptor({1, 2, 2, 4}, ET::f32), descriptor(image, ET::f32), descriptor(grid, ET::f32), false,
       "invalid shape. Fin should have at least Fout's channels"},
      {"border without rows", descriptor(out, ET::f32), descriptor({1, 0, 4, 3}, ET::f32), descriptor(grid, ET::f32),
       true, "invalid shape. Fin should have rows and columns with border padding"},
      {"border without columns", descriptor(out, ET::f32), descriptor({1, 4, 0, 3}, ET::f32), descriptor(grid, ET::f32),
       true, "invalid shape. Fin should have rows and columns with border padding"},
      {"fin without storage", stored(out), noStorageFin, stored(grid), false,
       "invalid data. Fin, Grid and Fout should hold data"},
      {"grid without storage", stored(out), stored(image), descriptor(grid, ET::f32), false,
       "invalid data. Fin, Grid and Fout should hold data"},
      {"fout without storage", descriptor(out, ET::f32), stored(image), stored(grid), false,
       "invalid data. Fin, Grid and Fout should hold data"},
      // 2^61 f32 channels: no pad tensor can be had.
      {"pad tensor without storage", descriptor({1, 0, 1, 1L << 61}, ET::f32), descriptor({1, 1, 1, 1L << 61}, ET::f32),
       descriptor({1, 0, 1, 2}, ET::f32), false, "failed to allocate the pad tensor"},
  };
  for (const CheckCase &c : cases) {
    for (SampleKind kind : allKinds()) {
      SCOPED_TRACE(std::string(c.name) + ", " + kindName(kind));
      // The rows are const and runSample takes fout by non-const reference, so each call gets a
      // local Tensor.
      Tensor fout = c.fout;
      // Taken before the call, because the last check compares the storage with it to show that
      // the refusal wrote nothing.
      const std::vector<unsigned char> before = storageBytes(fout);
      const LogicalResult result = runSample(kind, fout, c.fin, c.grid, c.border, true, 0);
      EXPECT_FALSE(result.succeeded);
      EXPECT_EQ(result.message, c.message);
      EXPECT_EQ(storageBytes(fout), before);
    }
  }
}

// A fin whose height or width is INT64_MIN holds no pixel: refused, where
// every output element would be the pad value, made of nothing; fout is
// left as it was.
TEST(SampleChecks, ExtremeNegativeFinExtentsAreRefused) {
  for (std::size_t axis : {1u, 2u}) {
    Longs image = {1, 4, 4, 3};
    image[axis] = INT64_MIN;
    for (SampleKind kind : allKinds())
      for (bool align : {false, true}) {
        SCOPED_TRACE(std::string(kindName(kind)) + " axis " + std::to_string(axis) + (align ? " aligned" : ""));
        const Tensor pixels = tensorOf({1, 4, 4, 3}, ET::f32, std::vector<float>(48, 1.0f));
        // The strides are those of the dense 4x4 image in bytes: 4 for a channel, 3 * 4 = 12 for a
        // pixel, 4 * 12 = 48 for a row, 4 * 48 = 192 for the image. Only the shape is wrong and
        // the storage is real, so the refusal can't come from missing data.
        const Tensor fin(image, {192, 48, 12, 4}, ET::f32, 0, pixels.storage);
        const Tensor grid = tensorOf({1, 2, 2, 2}, ET::f32, {-1, -1, 0.5f, 0, 0, 0.25f, 1, 1});
        // The old value 3 differs from the pixels' 1 and from the pad value 7, so a write of
        // either shows up.
        Tensor fout = tensorOf({1, 2, 2, 3}, ET::f32, std::vector<float>(12, 3.0f));
        const LogicalResult result = runSample(kind, fout, fin, grid, false, align, 7);
        EXPECT_FALSE(result.succeeded);
        // Only the end of the message is compared; it must name the extent and the axis that was
        // changed.
        EXPECT_TRUE(result.message.ends_with(fmt::format("extent {} at axis {} is below 0", INT64_MIN, axis)))
            << result.message;
        EXPECT_EQ(valuesOf(fout), std::vector<float>(12, 3.0f));
      }
  }
}

// Every image and coordinate type of the tables is served, for every flag.
TEST(SampleChecks, EveryInstanceIsReached) {
  // 4 kernels * 2 image types * 5 coordinate types * 2 * 2 flags make 160 calls. Only success is
  // asked for here; the stored value isn't compared.
  for (SampleKind kind : allKinds())
    for (ET image : {ET::f32, ET::f16})
      for (ET coord : {ET::f32, ET::f16, ET::si64, ET::si32, ET::si16})
        for (bool border : {false, true})
          for (bool align : {false, true}) {
            const Tensor fin = tensorOf({1, 2, 2, 1}, image, {1, 2, 3, 4});
            // 0 is exact in all five coordinate types, so one pair serves the integer and the
            // floating ones.
            const Tensor grid = tensorOf({1, 1, 1, 2}, coord, {0, 0});
            Tensor fout = allocateContiguousTensor({1, 1, 1, 1}, image);
            const LogicalResult result = runSample(kind, fout, fin, grid, border, align, 0);
            EXPECT_TRUE(result.succeeded) << kindName(kind) << " " << result.message;
          }
}

} // namespace
} // namespace kxtl::native::test
