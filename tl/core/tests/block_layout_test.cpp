/*
 * Tests the conversion between native byte tensors and layout tensors, whose single elements each
 * hold a whole block of native bytes. The shape, offset and permutation arithmetic is checked
 * first, then both conversions against tables that name the native byte behind every layout byte,
 * and last the stops on bad input. Results are compared through logicalBytes, which follows a
 * tensor's strides, so a packed result and a transposed view with the same elements count as
 * equal. The death tests run the failing call in a child process and match its message.
 */
#include "kxtl/block_layout.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "kxtl/contiguous.h"
#include "kxtl/strides.h"
#include "block_layout_steps.h"
#include "tensor_test_support.h"

namespace kxtl {
namespace {

using ::testing::ElementsAreArray;

// ---------------------------------------------------------------------------
// Shape arithmetic and chunk offsets.

struct ShapeCase {
    // Entries of axis and size. An axis may be counted from the front or, when negative, from the
    // end, and several entries may name one axis.
    std::vector<BlockAxis> block;
    std::vector<long> shape;
    std::vector<long> nativeShape;
    // The shape divided by the block sizes with remainders dropped, so an extent smaller than its
    // block becomes 0.
    std::vector<long> outerShape;
};

TEST(BlockShape, NativeAndOuterShapes) {
    // Both expectations start from the same shape and are not inverses. With entries {-1, 2} and
    // {-1, 8} on an extent of 33, the sizes multiply to 16, so the native extent is 33 * 16 = 528
    // and the outer one 33 / 16 = 2.
    const ShapeCase cases[] = {
        {{}, {2, 3}, {2, 3}, {2, 3}},
        {{{0, 4}}, {2, 3}, {8, 3}, {0, 3}},
        {{{-2, 4}}, {2, 3}, {8, 3}, {0, 3}},
        {{{1, 3}}, {2, 3}, {2, 9}, {2, 1}},
        {{{-1, 2}, {-1, 8}}, {2}, {32}, {0}},
        {{{-1, 2}, {-1, 8}}, {33}, {528}, {2}},
        {{{-2, 4}, {-1, 8}}, {3, 7}, {12, 56}, {0, 0}},
        {{{-2, 4}, {-1, 8}}, {8, 32}, {32, 256}, {2, 4}},
        {{{-1, 4}}, {10}, {40}, {2}},
        {{{-3, 2}, {-1, 4}}, {5, 1, 9}, {10, 1, 36}, {2, 1, 2}},
    };
    for (const ShapeCase& c : cases) {
        const Block block(c.block);
        EXPECT_EQ(block.getNativeShape(c.shape), c.nativeShape) << fmt::format("{}", c.shape);
        EXPECT_EQ(block.getOuterShape(c.shape), c.outerShape) << fmt::format("{}", c.shape);
    }
    // Positions lost to truncation are not recovered.
    const Block block({{-1, 4}});
    // 10 / 4 gives 2 blocks, and 2 * 4 gives 8 rather than 10.
    EXPECT_EQ(block.getNativeShape(block.getOuterShape(std::vector<long>{10})),
              std::vector<long>{8});
}

TEST(BlockShape, ChunkOffsets) {
    const std::vector<BlockAxis> three = {{-3, 2}, {-2, 3}, {-1, 4}};
    // The last entry is the chunk itself and adds no offsets, so two strides serve three entries.
    // The offsets are i * 100 + j * 10 for i below 2 and j below 3, with the last of these indices
    // running fastest.
    EXPECT_EQ(genOffsets(three, std::vector<long>{100, 10}),
              (std::vector<long>{0, 10, 20, 100, 110, 120}));
    // With the chunk as sole entry there is nothing to step over, which leaves the one offset 0.
    const std::vector<BlockAxis> one = {{-1, 16}};
    EXPECT_EQ(genOffsets(one, {}), std::vector<long>{0});

    // The worked example: 8 rows of 32 bytes in 8-byte chunks.
    const std::vector<BlockAxis> rows = {{-2, 4}, {-1, 8}};
    // Byte strides per dimension between whole blocks: four rows of 32 bytes make 128, and one
    // chunk is 8. Dividing 128 by the 4 rows of a block gives the row stride of 32.
    std::vector<long> work = {128, 8};
    const std::vector<long> strides = getAxisStrides(rows.data(), rows.size(), work);
    EXPECT_EQ(strides, std::vector<long>{32});
    EXPECT_EQ(genOffsets(rows, strides), (std::vector<long>{0, 32, 64, 96}));

    // Entries sharing a dimension divide its stride in turn.
    const long s = 48;
    const std::vector<BlockAxis> nested = {{-2, 4}, {-2, 2}, {-1, 8}};
    // The working strides are updated in place. The first entry takes 8s / 4 = 2s and the second
    // 2s / 2 = s, which is also what remains in the array afterwards; the chunk entry leaves its 8
    // alone.
    std::vector<long> nestedWork = {8 * s, 8};
    EXPECT_EQ(getAxisStrides(nested.data(), nested.size(), nestedWork),
              (std::vector<long>{2 * s, s}));
    EXPECT_EQ(nestedWork, (std::vector<long>{s, 8}));
}

TEST(BlockShape, Permutations) {
    // Axis 1 moves to the end while the others keep their order; the second permutation puts the
    // last axis back at position 1.
    EXPECT_EQ(getToLastPermutation(4, 1), (std::vector<long>{0, 2, 3, 1}));
    EXPECT_EQ(getFromLastPermutation(4, 1), (std::vector<long>{0, 3, 1, 2}));
    EXPECT_EQ(getToLastPermutation(3, 2), (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(getFromLastPermutation(3, 2), (std::vector<long>{0, 1, 2}));
    for (long rank = 1; rank <= 5; ++rank) {
        for (long t = 0; t < rank; ++t) {
            const std::vector<long> to = getToLastPermutation(rank, t);
            const std::vector<long> from = getFromLastPermutation(rank, t);
            // Applying one permutation after the other must give the identity for every rank and
            // axis tried, including the last axis, where nothing moves.
            for (long i = 0; i < rank; ++i) EXPECT_EQ(to[from[i]], i) << rank << " " << t;
        }
    }
}

// ---------------------------------------------------------------------------
// Conversions against the numpy reshape/transpose formulation.

struct LayoutCase {
    std::vector<long> nativeShape;
    std::vector<BlockAxis> block;
    std::vector<long> layoutShape;
    // For every layout byte in row-major order, the flat native byte index.
    std::vector<long> source;
};

const std::vector<LayoutCase> kLayoutCases = {
#include "data/block_layout_cases.inc"
};

// An empty shape gives 1, the element count of a rank 0 tensor.
long product(const std::vector<long>& shape) {
    long count = 1;
    for (long size : shape) count *= size;
    return count;
}

long blockBytes(const std::vector<BlockAxis>& block) {
    long bytes = 1;
    for (const BlockAxis& entry : block) bytes *= entry.size;
    return bytes;
}

// The bytes of every element in row-major order of the shape, read through
// the byte strides.
std::vector<uint8_t> logicalBytes(const Tensor& tensor) {
    std::vector<uint8_t> bytes;
    const std::vector<long> shape = tensor.getShape().vec();
    const long count = product(shape);
    // An empty tensor returns before its data pointer or any coordinate is used.
    if (count == 0) return bytes;
    const long width = tensor.getElementByteWidth();
    // Strides for a width of 1 count elements and serve only to split the index into coordinates.
    // The address comes from the tensor's own byte strides.
    const std::vector<long> elementStrides = getStrides(shape, 1);
    const auto* base = static_cast<const uint8_t*>(tensor.storage->data) + tensor.offset;
    for (long index = 0; index < count; ++index) {
        const std::vector<long> coord = getCoord(index, shape, elementStrides);
        long at = 0;
        for (std::size_t d = 0; d < coord.size(); ++d) at += coord[d] * tensor.strides[d];
        bytes.insert(bytes.end(), base + at, base + at + width);
    }
    return bytes;
}

// A packed tensor holding the given bytes.
Tensor makeBytes(const std::vector<long>& shape, ElementType type,
                 const std::vector<uint8_t>& bytes) {
    Tensor tensor = allocateContiguousTensor(shape, type);
    // The copy length below comes from bytes alone, so it has to equal the element count times the
    // width.
    EXPECT_EQ(static_cast<long>(bytes.size()), product(shape) * tensor.getElementByteWidth());
    if (!bytes.empty()) std::memcpy(tensor.storage->data, bytes.data(), bytes.size());
    return tensor;
}

// Native byte i holds byte `plane` of i: planes 0 and 1 together tell every
// index of these cases apart.
std::vector<uint8_t> indexPlane(long count, int plane) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
    // Index 300 is 0x12C, so plane 0 holds 0x2C for it and plane 1 holds 0x01.
    for (long i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i >> (8 * plane));
    return bytes;
}

std::string describe(const LayoutCase& c) {
    std::string entries;
    for (const BlockAxis& e : c.block) entries += fmt::format("({}, {})", e.axis, e.size);
    return fmt::format("native {} block {}", c.nativeShape, entries);
}

TEST(BlockConversion, FromNativeMatchesReshapeAndTranspose) {
    // Guards against a short or empty case table, with which the loops would pass without testing
    // much.
    ASSERT_GE(kLayoutCases.size(), 15u);
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(describe(c));
        const Block block(c.block);
        const long bytes = blockBytes(c.block);
        const long nativeCount = product(c.nativeShape);
        // One byte cannot tell index 0 from 256, so each case runs once with the low and once with
        // the high byte of the index.
        for (int plane : {0, 1}) {
            const std::vector<uint8_t> native = indexPlane(nativeCount, plane);
            const Tensor layout =
                block.fromNative(makeBytes(c.nativeShape, ElementType::opaque8, native));
            ASSERT_EQ(layout.getShape().vec(), c.layoutShape);
            EXPECT_EQ(layout.getElementByteWidth(), bytes);
            EXPECT_TRUE(isOpaqueType(layout.type));
            const std::vector<uint8_t> got = logicalBytes(layout);
            // Fatal on a mismatch, as source has one entry for each layout byte and the comparison
            // below pairs them by position.
            ASSERT_EQ(got.size(), c.source.size());
            std::vector<uint8_t> want;
            for (long index : c.source) want.push_back(native[index]);
            EXPECT_EQ(got, want) << "plane " << plane;
        }
    }
}

TEST(BlockConversion, ToNativeMatchesReshapeAndTranspose) {
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(describe(c));
        const Block block(c.block);
        const long bytes = blockBytes(c.block);
        // Can be smaller than the case's native shape, since rows or columns short of a whole
        // block have no place in the layout.
        const std::vector<long> nativeShape = block.getNativeShape(c.layoutShape);
        for (int plane : {0, 1}) {
            std::vector<uint8_t> layoutBytes;
            // The layout is filled from the table and not by fromNative, so that an error shared
            // by both directions cannot cancel out.
            for (long index : c.source)
                layoutBytes.push_back(static_cast<uint8_t>(index >> (8 * plane)));
            const Tensor native =
                block.toNative(makeBytes(c.layoutShape, getOpaqueElementType(bytes), layoutBytes));
            ASSERT_EQ(native.getShape().vec(), nativeShape);
            EXPECT_EQ(native.type, ElementType::opaque8);
            // Native indices of the cut-down shape, read back through the
            // result's strides (a transposed view on the transposition path).
            const std::vector<uint8_t> got = logicalBytes(native);
            // The bytes carry indices of the full native shape, while the result has the cut one.
            // With a full shape of {3, 10} cut to {3, 8}, position 8 of the result is coordinate
            // {1, 0}, which is index 1 * 10 = 10 in the full shape.
            const std::vector<long> fullStrides = getStrides(c.nativeShape, 1);
            const std::vector<long> cutStrides = getStrides(nativeShape, 1);
            std::vector<uint8_t> want(got.size());
            for (long index = 0; index < static_cast<long>(got.size()); ++index) {
                const std::vector<long> coord = getCoord(index, nativeShape, cutStrides);
                long full = 0;
                for (std::size_t d = 0; d < coord.size(); ++d) full += coord[d] * fullStrides[d];
                want[index] = static_cast<uint8_t>(full >> (8 * plane));
            }
            EXPECT_EQ(got, want) << "plane " << plane;
        }
    }
}

TEST(BlockConversion, TransposedBlocksGiveTransposedViews) {
    // The last entry names the rows, so a chunk runs down a column: four bytes of column 0, then
    // four of column 1. The 2 * 4 = 8 bytes make one opaque64 element.
    const Block block({{-1, 2}, {-2, 4}});
    const Tensor layout = block.fromNative(
        makeBytes({4, 2}, ElementType::opaque8, {0x00, 0x01, 0x10, 0x11, 0x20, 0x21, 0x30, 0x31}));
    ASSERT_EQ(layout.getShape().vec(), (std::vector<long>{1, 1}));
    EXPECT_EQ(layout.type, ElementType::opaque64);
    EXPECT_THAT(logicalBytes(layout),
                ElementsAreArray({0x00, 0x10, 0x20, 0x30, 0x01, 0x11, 0x21, 0x31}));
    const Tensor native = block.toNative(layout);
    EXPECT_EQ(native.getShape().vec(), (std::vector<long>{4, 2}));
    // The way back gives a view with swapped strides, whose elements still read in the original
    // order.
    EXPECT_FALSE(native.isContiguous());
    EXPECT_THAT(logicalBytes(native),
                ElementsAreArray({0x00, 0x01, 0x10, 0x11, 0x20, 0x21, 0x30, 0x31}));
}

TEST(BlockConversion, LayoutRoundTripsOverShapesAndBlocks) {
    // A fixed seed gives the same bytes on every run. Bits from 16 up are taken because the low
    // bits of such a generator repeat after short cycles.
    uint32_t state = 12345;
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(describe(c));
        const Block block(c.block);
        const long bytes = blockBytes(c.block);
        std::vector<uint8_t> random(static_cast<std::size_t>(product(c.layoutShape) * bytes));
        for (uint8_t& b : random) {
            state = state * 1103515245u + 12345u;
            b = static_cast<uint8_t>(state >> 16);
        }
        const Tensor layout = makeBytes(c.layoutShape, getOpaqueElementType(bytes), random);
        // Starting from a layout loses nothing, since the native extents it produces are whole
        // multiples of the blocks.
        const Tensor back = block.fromNative(block.toNative(layout));
        EXPECT_EQ(back.getShape().vec(), c.layoutShape);
        EXPECT_EQ(back.type, layout.type);
        // Off the innermost dimension the result is a transposed view instead.
        if (c.block.back().axis == -1) {
            EXPECT_TRUE(back.isContiguous());
        }
        EXPECT_EQ(logicalBytes(back), random);
        // Native tensors whose blocked extents are whole blocks come back too.
        const Tensor native = block.toNative(layout);
        // The opposite order is lossless for the same reason, and is compared by bytes as either
        // side may be a view.
        EXPECT_EQ(logicalBytes(block.toNative(block.fromNative(native))), logicalBytes(native));
    }
}

TEST(BlockConversion, AnyLayoutElementTypeOfTheBlockWidth) {
    const Block block({{-1, 4}});
    // Two f32 elements of 4 bytes match the block width of 4, which is what toNative goes by. The
    // type itself is not kept: converting back gives opaque32.
    const Tensor layout = makeBytes({2}, ElementType::f32, {1, 2, 3, 4, 5, 6, 7, 8});
    const Tensor native = block.toNative(layout);
    EXPECT_EQ(native.getShape().vec(), std::vector<long>{8});
    EXPECT_EQ(native.type, ElementType::opaque8);
    EXPECT_THAT(logicalBytes(native), ElementsAreArray({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(block.fromNative(native).type, ElementType::opaque32);
}

// Strided and offset views convert as their packed copies do.
TEST(BlockConversion, StridedViewsConvertLikeTheirCopies) {
    const Block block({{-2, 2}, {-1, 4}});
    // A 4 x 8 window at byte 3 of a 6 x 16 byte buffer: outer rows 16 bytes
    // apart, and an offset that is no multiple of the chunk width.
    const Tensor buffer = makeBytes({6, 16}, ElementType::opaque8, indexPlane(96, 0));
    // The last byte read is 3 + 3 * 16 + 7 = 58, inside the buffer's 96.
    const Tensor window = test::makeView(buffer, {4, 8}, {16, 1}, 3);
    const Tensor packed = makeContiguousCopy(window);
    EXPECT_EQ(logicalBytes(block.fromNative(window)), logicalBytes(block.fromNative(packed)));
    // Every other byte of a row: the innermost dimension is not packed.
    const Tensor sparse = test::makeView(buffer, {4, 8}, {16, 2}, 1);
    EXPECT_EQ(logicalBytes(block.fromNative(sparse)),
              logicalBytes(block.fromNative(makeContiguousCopy(sparse))));

    // A layout tensor viewed transposed.
    const Tensor layout = makeBytes({3, 2}, ElementType::opaque64, indexPlane(48, 0));
    // The byte strides {16, 8} become {8, 16}, so neighbours along the last dimension are no
    // longer adjacent in memory.
    const Tensor transposed = layout.permute(std::vector<long>{1, 0});
    EXPECT_EQ(logicalBytes(block.toNative(transposed)),
              logicalBytes(block.toNative(makeContiguousCopy(transposed))));
}

TEST(BlockConversion, EmptyExtentsMoveNothing) {
    const Block block({{-2, 4}, {-1, 8}});
    // A block of 4 by 8 bytes is 32 bytes, the width of opaque256. The empty extent stays 0 while
    // the other grows to 4 * 8 = 32.
    const Tensor emptyLayout =
        allocateContiguousTensor(std::vector<long>{0, 4}, ElementType::opaque256);
    const Tensor native = block.toNative(emptyLayout);
    EXPECT_EQ(native.getShape().vec(), (std::vector<long>{0, 32}));
    const Tensor emptyNative =
        allocateContiguousTensor(std::vector<long>{3, 0}, ElementType::opaque8);
    EXPECT_EQ(block.fromNative(emptyNative).getShape().vec(), (std::vector<long>{0, 0}));
    // Too few rows for one block: an empty layout.
    const Tensor shortNative = makeBytes({3, 8}, ElementType::opaque8, indexPlane(24, 0));
    // 3 / 4 gives 0 block rows and 8 / 8 gives 1 block column.
    EXPECT_EQ(block.fromNative(shortNative).getShape().vec(), (std::vector<long>{0, 1}));
}

// ---------------------------------------------------------------------------
// Failures.

TEST(BlockConversionDeathTest, LayoutWidthOtherThanTheBlockStops) {
    // A block needs elements of 4 bytes and si8 has 1.
    const Block block({{-1, 4}});
    const Tensor layout = makeBytes({4}, ElementType::si8, {1, 2, 3, 4});
    // Death tests match what the child writes to stderr, hence the stderr logger set inside the
    // statement. The pattern includes the source position in the message, so it has to follow when
    // that position changes.
    EXPECT_EXIT(
        {
            test::prepareTrapChild();
            spdlog::set_default_logger(spdlog::stderr_logger_st("block_layout_death"));
            block.toNative(layout);
        },
        ::testing::KilledBySignal(SIGTRAP),
        ::testing::ContainsRegex("size of element type of layout tensor is not same as layout "
                                 "block size\n[^\n]*trapped at Core/Layout, line 94\n"));
}

TEST(BlockConversionDeathTest, BlockBytesWithoutAnOpaqueTypeStop) {
    // The extents 6 and 8 hold at least one block of the positive sizes used here, so it is the
    // byte product that stops each conversion: 3 * 4 = 12, 2 * 3 = 6 and 0 * 4 = 0.
    const Tensor native = makeBytes({6, 8}, ElementType::opaque8, indexPlane(48, 0));
    EXPECT_KXTL_TRAP(Block({{-2, 3}, {-1, 4}}).fromNative(native),
                     "no opaque type for byte size 12");
    EXPECT_KXTL_TRAP(Block({{-2, 2}, {-1, 3}}).fromNative(native),
                     "no opaque type for byte size 6");
    EXPECT_KXTL_TRAP(Block({{-2, 0}, {-1, 4}}).fromNative(native),
                     "no opaque type for byte size 0");
    // The sizes multiply to (-2) * (-4) = 8, which equals the layout's element width. The stop
    // comes from the chunk size -4 of the last entry instead.
    const Tensor layout = makeBytes({2}, ElementType::opaque64, indexPlane(16, 0));
    EXPECT_KXTL_TRAP(Block({{-1, -2}, {-1, -4}}).toNative(layout),
                     "no opaque type for byte size -4");
}

TEST(BlockConversionDeathTest, BlocksThatDoNotFitTheTensorStop) {
    const Tensor native = makeBytes({4, 8}, ElementType::opaque8, indexPlane(32, 0));
    // The block takes 2 * 4 = 8 bytes, a width that has an opaque type, so the axis is what fails:
    // rank 2 reaches back only to -2.
    EXPECT_KXTL_TRAP(Block({{-3, 2}, {-1, 4}}).fromNative(native),
                     "layout block axis -3 is out of range for rank 2");
    // An axis counted from the front is refused by the conversion, although the shape functions
    // accept it.
    EXPECT_KXTL_TRAP(Block({{0, 2}, {-1, 4}}).fromNative(native),
                     "layout block axis 0 is out of range for rank 2");
    EXPECT_KXTL_TRAP(Block().fromNative(native), "layout block has no entries");
    // The product (-1) * (-2) * 2 = 4 would pass as a width, so the sizes have to be tested one by
    // one.
    EXPECT_KXTL_TRAP(Block({{-1, -1}, {-2, -2}, {-1, 2}}).fromNative(native),
                     "layout block size -1 is below 1");
    // For the shape functions the axes counted from the front are 0 and 1 at rank 2.
    EXPECT_KXTL_TRAP(Block({{2, 4}}).getNativeShape(std::vector<long>{4, 8}),
                     "layout block axis 2 is out of range for rank 2");
    EXPECT_KXTL_TRAP(Block({{-1, 0}}).getOuterShape(std::vector<long>{4, 8}),
                     "layout block size 0 is below 1");
    // The 4-byte elements match the block, so the width test passes and the null Storage is what
    // stops the call.
    const Tensor noData(std::vector<long>{2}, std::vector<long>{4}, ElementType::opaque32, 0,
                        nullptr);
    EXPECT_KXTL_TRAP(Block({{-1, 4}}).toNative(noData),
                     "layout conversion of a tensor without data");
}

}  // namespace
}  // namespace kxtl
