/*
 * Converts tensors between a blocked layout, where one opaque element packs the bytes of a whole
 * block, and the native layout, where those bytes are spread over the dimensions. Both directions
 * check the block and tensor first, because the helpers index and divide without checks of their
 * own. They then allocate a packed host result, compute one list of chunk offsets and reuse it for
 * each outer coordinate of a recursive copy. The last block entry is the chunk, a run of adjacent
 * bytes moved as a unit along the last dimension. A block whose last entry lies on another
 * dimension is handled by permuting, converting and permuting back.
 */
#include "kxtl/block_layout.h"
#include "block_layout_steps.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_type.h"
#include "kxtl/opaque_dispatch.h"
#include "kxtl/opaque_type.h"
#include "kxtl/rank_check.h"
#include "kxtl/storage.h"
#include "kxtl/strides.h"
#include "kxtl/view_span.h"
#include "trap_signal.h"

namespace kxtl {

namespace {

// The element width of a layout tensor must be the block's byte count. This
// stop is reported through the default logger, not the library context.
[[noreturn]] void trapLayoutWidthMismatch() {
    spdlog::critical("size of element type of layout tensor is not same as layout block size");
    spdlog::critical("trapped at {0}, line {1}", "Core/Layout", 94);
    // Both messages must be out before the signal stops the process, since a sink may buffer them.
    spdlog::default_logger_raw()->flush();
    stopWithTrapSignal();
}

// Index of an entry's dimension in a list of `rank` items.
std::size_t dimensionOf(std::int64_t axis, std::size_t rank) {
    // With rank 4, axis -1 gives 3 and axis 1 stays 1. Nothing is checked here, so callers must
    // have validated the axis first.
    return static_cast<std::size_t>(axis < 0 ? axis + static_cast<std::int64_t>(rank) : axis);
}

// The shape operations take axes in -rank..rank-1 and sizes of at least 1;
// anything else would index outside the shape or divide by zero.
void checkEntriesFit(const std::vector<BlockAxis>& axes, std::size_t rank) {
    const auto r = static_cast<std::int64_t>(rank);
    for (const BlockAxis& entry : axes) {
        if (entry.axis < -r || entry.axis >= r) {
            trap(fmt::format("layout block axis {} is out of range for rank {}", entry.axis, r));
        }
        if (entry.size < 1) trap(fmt::format("layout block size {} is below 1", entry.size));
    }
}

bool hasEmptyExtent(ude::ArrayRef<long> shape) {
    for (long size : shape) {
        if (size == 0) return true;
    }
    return false;
}

// The conversions address dimensions from the end: every axis in -rank..-1.
void checkConversionFits(const Block& block, const Tensor& input) {
    // This must precede any use of axes.back(). Together with the axis check below it also rules
    // out rank 0, because no axis lies in -0..-1, and the recursive copies rely on at least one
    // dimension.
    if (block.axes.empty()) trap("layout block has no entries");
    // Before its shape is read: a rank past the fixed arrays reads past them.
    if (!hasRankOfATensor(input)) {
        trap(fmt::format("layout conversion of a tensor of rank {}", input.rank));
    }
    for (const BlockAxis& entry : block.axes) {
        if (entry.axis < -input.rank || entry.axis > -1) {
            trap(fmt::format("layout block axis {} is out of range for rank {}", entry.axis,
                             input.rank));
        }
    }
    // A tensor with an extent of 0 may come without data, since the conversions skip the copy for
    // it.
    if (!hasEmptyExtent(input.getShape()) && (!input.hasData() || input.storage->data == nullptr)) {
        trap("layout conversion of a tensor without data");
    }
    // Its elements are read from the bytes its view reaches.
    if (!viewFitsStorage(input)) trap("layout conversion of a view that does not fit its storage");
}

// The sizes multiply to bytes because the last entry counts bytes: entries of sizes 2 and 4 make a
// block of 8 bytes, or two chunks of 4.
std::int64_t blockBytes(const Block& block) {
    std::int64_t bytes = 1;
    for (const BlockAxis& entry : block.axes) bytes *= entry.size;
    return bytes;
}

// The address of a tensor's element at coordinate zero. Byte-exact: the
// offset need not be a multiple of the element width.
template <std::size_t N>
const OpaqueType<N>* elementsOf(const Tensor& tensor) {
    if (!kxtl::storageHasBytes(tensor)) return nullptr;
    return reinterpret_cast<const OpaqueType<N>*>(static_cast<const char*>(tensor.storage->data) +
                                                  tensor.offset);
}
template <std::size_t N>
OpaqueType<N>* mutableElementsOf(const Tensor& tensor) {
    if (!kxtl::storageHasBytes(tensor)) return nullptr;
    return reinterpret_cast<OpaqueType<N>*>(static_cast<char*>(tensor.storage->data) +
                                            tensor.offset);
}

template <typename T>
T* advanceBytes(T* pointer, long bytes) {
    using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
    // Strides are in bytes and may be no multiple of the element width, so the step is taken on a
    // char pointer that keeps the constness of T.
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(pointer) + bytes);
}

// Layout elements of P bytes to native chunks of G bytes. Dimension 0 is the
// outermost loop; chunk c of an element goes to the element's native base
// plus offsets[c].
template <std::size_t P, std::size_t G>
void scatterBlocks(const OpaqueType<P>* layout, OpaqueType<G>* native,
                   ude::ArrayRef<long> outerStrides, ude::ArrayRef<long> shape,
                   ude::ArrayRef<long> layoutStrides, const long* offsets) {
    // The recursion ends at one dimension, not at zero, so the shape must never be empty on entry.
    if (shape.size() == 1) {
        for (long i = 0; i < shape[0]; ++i) {
            const auto* element =
                reinterpret_cast<const char*>(advanceBytes(layout, i * layoutStrides[0]));
            auto* base = reinterpret_cast<char*>(advanceBytes(native, i * outerStrides[0]));
            // P / G is the number of chunks in a block and must equal the length of offsets.
            // Copying with memcpy lets either side lie at any alignment.
            for (std::size_t c = 0; c < P / G; ++c)
                std::memcpy(base + offsets[c], element + c * G, G);
        }
        return;
    }
    for (long i = 0; i < shape[0]; ++i) {
        // Shape and both stride lists lose their first item together, while offsets pass down
        // unchanged because they are relative to each element's base.
        scatterBlocks<P, G>(advanceBytes(layout, i * layoutStrides[0]),
                            advanceBytes(native, i * outerStrides[0]), outerStrides.drop_front(),
                            shape.drop_front(), layoutStrides.drop_front(), offsets);
    }
}

// Native chunks of G bytes into layout elements of P bytes; the inverse walk.
template <std::size_t P, std::size_t G>
void gatherBlocks(OpaqueType<P>* layout, const OpaqueType<G>* native,
                  ude::ArrayRef<long> outerStrides, ude::ArrayRef<long> shape,
                  ude::ArrayRef<long> layoutStrides, const long* offsets) {
    if (shape.size() == 1) {
        for (long i = 0; i < shape[0]; ++i) {
            auto* element = reinterpret_cast<char*>(advanceBytes(layout, i * layoutStrides[0]));
            const auto* base =
                reinterpret_cast<const char*>(advanceBytes(native, i * outerStrides[0]));
            // Chunks are packed in the order of the offset list, the same order scatterBlocks
            // reads, which makes the two walks inverse to each other.
            for (std::size_t c = 0; c < P / G; ++c)
                std::memcpy(element + c * G, base + offsets[c], G);
        }
        return;
    }
    for (long i = 0; i < shape[0]; ++i) {
        gatherBlocks<P, G>(advanceBytes(layout, i * layoutStrides[0]),
                           advanceBytes(native, i * outerStrides[0]), outerStrides.drop_front(),
                           shape.drop_front(), layoutStrides.drop_front(), offsets);
    }
}

// One step of each outer coordinate in the native data: the working view's
// stride times the sizes of the entries on that dimension, the chunk entry
// left out.
std::vector<long> outerStridesOf(const Block& block, ude::ArrayRef<long> viewStrides) {
    // For entries (-2, 2) and (-1, 4) and view strides 20 and 4, the result is 40 and 4: one step
    // of the outer row skips two native rows. The chunk entry is left out because the view already
    // steps by whole chunks.
    std::vector<long> outer = viewStrides.vec();
    const std::size_t rank = outer.size();
    for (std::size_t j = 0; j + 1 < block.axes.size(); ++j) {
        outer[dimensionOf(block.axes[j].axis, rank)] *= block.axes[j].size;
    }
    return outer;
}

// Continuing with outer strides 40 and 4, the entry on -2 gets stride 40 / 2 = 20, so the two
// chunks lie at offsets 0 and 20.
std::vector<long> chunkOffsetsOf(const Block& block, const std::vector<long>& outerStrides) {
    // Work on a copy: getAxisStrides divides in place, and the caller still needs the undivided
    // strides for its walk.
    std::vector<long> work = outerStrides;
    const std::vector<long> strides = getAxisStrides(block.axes.data(), block.axes.size(), work);
    return genOffsets(block.axes, strides);
}

// The same block for the input permuted so that the last entry's dimension
// comes last, converted, and permuted back.
template <typename Conversion>
Tensor convertThroughTransposition(const Block& block, const Tensor& input, Conversion convert) {
    const std::int64_t rank = input.rank;
    const std::int64_t last = rank + block.axes.back().axis;
    const std::vector<long> perm = getToLastPermutation(rank, last);
    const std::vector<long> inverse = getFromLastPermutation(rank, last);
    // The entries keep their order and sizes, and only their axes follow the permutation. With
    // rank 4 and the last entry on -2, dimension 2 moves to the end and becomes -1, while
    // dimension 3 slides down and becomes -2.
    Block remapped = block;
    for (BlockAxis& entry : remapped.axes) {
        const std::int64_t dim = rank + entry.axis;
        const std::int64_t position = dim < last ? dim : dim == last ? rank - 1 : dim - 1;
        entry.axis = position - rank;
    }
    // The remapped last entry is on -1, so the nested conversion takes the direct path and does
    // not come back here.
    return convert(remapped, input.permute(perm)).permute(inverse);
}

}  // namespace

// Entries on one dimension multiply together. Shape 3 x 5 with entries (-2, 2) and (-1, 4) gives 6
// x 20, the last extent counted in bytes.
std::vector<long> Block::getNativeShape(ude::ArrayRef<long> shape) const {
    checkEntriesFit(axes, shape.size());
    std::vector<long> result = shape.vec();
    for (const BlockAxis& entry : axes)
        result[dimensionOf(entry.axis, result.size())] *= entry.size;
    return result;
}

// The reverse of getNativeShape: 6 x 20 with entries (-2, 2) and (-1, 4) gives 3 x 5. The division
// truncates, so an extent of 7 with size 2 gives 3.
std::vector<long> Block::getOuterShape(ude::ArrayRef<long> shape) const {
    checkEntriesFit(axes, shape.size());
    std::vector<long> result = shape.vec();
    for (const BlockAxis& entry : axes)
        result[dimensionOf(entry.axis, result.size())] /= entry.size;
    return result;
}

namespace {

// Depth-first over the entries, so the last one given varies fastest. Sizes 2 and 3 with strides
// 100 and 10 yield 0, 10, 20, 100, 110, 120.
void walkOffsets(ude::ArrayRef<BlockAxis> entries, ude::ArrayRef<long> strides, long base,
                 std::vector<long>& result) {
    if (entries.empty()) {
        result.push_back(base);
        return;
    }
    for (long i = 0; i < entries[0].size; ++i) {
        walkOffsets(entries.drop_front(), strides.drop_front(), base + i * strides[0], result);
    }
}

}  // namespace

std::vector<long> genOffsets(ude::ArrayRef<BlockAxis> entries, ude::ArrayRef<long> strides) {
    std::vector<long> result;
    // Without this return, the size minus 1 below would wrap around.
    if (entries.empty()) return result;
    // The last entry is the chunk itself and adds no offsets. A block of that entry alone still
    // yields one offset, 0.
    walkOffsets(entries.take_front(entries.size() - 1), strides, 0, result);
    return result;
}

std::vector<long> getAxisStrides(const BlockAxis* entries, std::size_t count,
                                 ude::MutableArrayRef<long> work) {
    std::vector<long> result;
    if (count == 0) return result;
    result.reserve(count);
    const auto size = static_cast<std::int64_t>(work.size());
    for (std::size_t j = 0; j + 1 < count; ++j) {
        // The axis must be negative here, since it is added to the rank without the normalization
        // dimensionOf does.
        long& stride = work[static_cast<std::size_t>(size + entries[j].axis)];
        // The reduced stride stays in work for the next entry on this dimension. An outer stride
        // of 16 with two entries of size 2 there gives 8, then 4.
        stride /= entries[j].size;
        result.push_back(stride);
    }
    return result;
}

// For rank 4 and dim 1 this gives 0, 2, 3, 1.
std::vector<long> getToLastPermutation(std::int64_t rank, std::int64_t dim) {
    std::vector<long> perm;
    perm.reserve(static_cast<std::size_t>(rank));
    for (std::int64_t i = 0; i < rank; ++i) {
        if (i != dim) perm.push_back(i);
    }
    perm.push_back(dim);
    return perm;
}

// For rank 4 and dim 1 this gives 0, 3, 1, 2, which undoes 0, 2, 3, 1. Dimensions after dim were
// shifted down by one, hence i - 1.
std::vector<long> getFromLastPermutation(std::int64_t rank, std::int64_t dim) {
    std::vector<long> perm;
    perm.reserve(static_cast<std::size_t>(rank));
    for (std::int64_t i = 0; i < rank; ++i)
        perm.push_back(i < dim ? i : i == dim ? rank - 1 : i - 1);
    return perm;
}

Tensor Block::toNative(const Tensor& layout) const {
    const std::int64_t blockSize = blockBytes(*this);
    // The copy takes its chunk count from the element width but its offsets from the block, so a
    // mismatch would index past the offsets or leave chunks unwritten.
    if (blockSize != layout.getElementByteWidth()) trapLayoutWidthMismatch();
    checkConversionFits(*this, layout);
    if (axes.back().axis != -1) {
        return convertThroughTransposition(
            *this, layout, [](const Block& b, const Tensor& t) { return b.toNative(t); });
    }

    const std::int64_t chunk = axes.back().size;
    const std::size_t rank = static_cast<std::size_t>(layout.rank);
    Tensor view;
    // Turns the runtime chunk size into a compile-time width, so that each chunk copy has a
    // constant size.
    dispatchOpaqueWidth(chunk, [&](auto chunkWidth) {
        constexpr std::size_t G = decltype(chunkWidth)::value;
        // This call also refuses entry sizes below 1, before chunkOffsetsOf divides by them.
        std::vector<long> nativeShape = getNativeShape(layout.getShape());
        // Count the last dimension in chunks instead of bytes: 6 x 20 bytes with chunks of 4
        // become 6 x 5, with packed strides 20 and 4.
        nativeShape[rank - 1] /= static_cast<long>(G);
        const std::vector<long> viewStrides = getStrides(nativeShape, G);
        auto storage = Storage::createUninit(
            static_cast<std::uint64_t>(getContiguousByteExtent(nativeShape, G)), hostDevice, 0);
        if (!storage) trap("cannot allocate the native tensor of a layout conversion");
        view = Tensor(nativeShape, viewStrides, getOpaqueElementType(G), 0, std::move(storage));

        const std::vector<long> outerStrides = outerStridesOf(*this, viewStrides);
        const std::vector<long> offsets = chunkOffsetsOf(*this, outerStrides);
        dispatchOpaqueWidth(layout.getElementByteWidth(), [&](auto blockWidth) {
            constexpr std::size_t P = decltype(blockWidth)::value;
            // Leaves only this lambda: the empty result is still returned. Its element pointers
            // may be null, so the walk is not entered.
            if (hasEmptyExtent(layout.getShape())) return;
            scatterBlocks<P, G>(elementsOf<P>(layout), mutableElementsOf<G>(view), outerStrides,
                                layout.getShape(), layout.getStrides(), offsets.data());
        });
    });
    // The copy worked in elements of G bytes, but callers receive the native data as opaque8
    // whatever the chunk size was.
    return view.reinterpret(ElementType::opaque8);
}

Tensor Block::fromNative(const Tensor& native) const {
    checkConversionFits(*this, native);
    if (axes.back().axis != -1) {
        return convertThroughTransposition(
            *this, native, [](const Block& b, const Tensor& t) { return b.fromNative(t); });
    }

    Tensor result;
    dispatchOpaqueWidth(blockBytes(*this), [&](auto blockWidth) {
        constexpr std::size_t P = decltype(blockWidth)::value;
        // Also checks the entry sizes before any stride is divided by them.
        const std::vector<long> outerShape = getOuterShape(native.getShape());
        const std::vector<long> layoutStrides = getStrides(outerShape, P);
        auto storage = Storage::createUninit(
            static_cast<std::uint64_t>(getContiguousByteExtent(outerShape, P)), hostDevice, 0);
        if (!storage) trap("cannot allocate the layout tensor of a layout conversion");
        result = Tensor(outerShape, layoutStrides, getOpaqueElementType(P), 0, std::move(storage));

        dispatchOpaqueWidth(axes.back().size, [&](auto chunkWidth) {
            constexpr std::size_t G = decltype(chunkWidth)::value;
            // Viewed in chunks so that its strides can serve outerStridesOf. They come from the
            // input itself, which therefore need not be packed, unlike the result.
            const Tensor view = native.reinterpret(getOpaqueElementType(G));
            const std::vector<long> outerStrides = outerStridesOf(*this, view.getStrides());
            const std::vector<long> offsets = chunkOffsetsOf(*this, outerStrides);
            if (hasEmptyExtent(outerShape)) return;
            gatherBlocks<P, G>(mutableElementsOf<P>(result), elementsOf<G>(view), outerStrides,
                               outerShape, layoutStrides, offsets.data());
        });
    });
    return result;
}

}  // namespace kxtl
