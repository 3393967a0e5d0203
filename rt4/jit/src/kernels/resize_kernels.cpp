#include "resize_kernels.h"

#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "entries.h"
#include "kxtl/strides.h"

namespace kxrt4_jit::kernels {

namespace {

using kxtl::ElementType;

constexpr ImageConvertMode kModeNv12 = 0;
constexpr ImageConvertMode kModeGray = 1;

LogicalResult failure(std::string message = {}) { return LogicalResult::failure(std::move(message)); }

// The bytes a view covers, from its first viewed byte, cut to what its storage
// holds: the host's descriptor gives the shape and the buffer size apart, and
// nothing may be read or written past the buffer.
struct Bytes {
    char* data = nullptr;
    uint64_t size = 0;
};

Bytes bytes_of(const Tensor& t) {
    if (!t.hasData() || t.storage->data == nullptr || t.offset < 0) return {};
    const int64_t width = t.getElementByteWidth();
    if (width <= 0) return {};
    int64_t extent = width;
    for (int64_t i = 0; i < t.rank; ++i) {
        if (t.strides[i] < 0) return {};
        extent += t.strides[i] * (t.shape[i] - 1);
    }
    const auto offset = static_cast<uint64_t>(t.offset);
    if (offset >= t.storage->size) return {};
    const uint64_t room = t.storage->size - offset;
    return {static_cast<char*>(t.storage->data) + offset, std::min<uint64_t>(static_cast<uint64_t>(extent), room)};
}

// The instruction buffer over the program tensor, in whole 64-bit words.
JitVector program_buffer(const Tensor& program) {
    const Bytes b = bytes_of(program);
    if (b.data == nullptr || reinterpret_cast<uintptr_t>(b.data) % alignof(uint64_t) != 0) return {nullptr, 0, 0};
    return {reinterpret_cast<uint64_t*>(b.data), b.size / 8, 0};
}

// The two outputs that receive one 64-bit word each.
struct WordOutputs {
    char* size = nullptr;
    char* third = nullptr;
    void write(uint64_t program_words) const {
        const int64_t words = static_cast<int64_t>(program_words);
        const int64_t zero = 0;
        std::memcpy(size, &words, sizeof words);
        std::memcpy(third, &zero, sizeof zero);
    }
};

std::optional<WordOutputs> word_outputs(const Tensor& size, const Tensor& third) {
    const Bytes s = bytes_of(size);
    const Bytes t = bytes_of(third);
    if (s.size < 8 || t.size < 8) return std::nullopt;
    return WordOutputs{s.data, t.data};
}

const char* kNoWordRoom = "Inst size and the third output need room for one 64-bit element each";

std::optional<JitRoi> roi_of(const Tensor& view) {
    const Bytes b = bytes_of(view);
    if (b.size < 4 * sizeof(int32_t)) return std::nullopt;
    int32_t v[4];
    std::memcpy(v, b.data, sizeof v);
    return JitRoi{v[0], v[1], v[2], v[3]};
}

std::string roi_too_small(const Tensor& view) {
    return fmt::format("roi needs four si32 elements, but its view holds {} bytes", bytes_of(view).size);
}

bool has_image_rank(const Tensor& y) { return y.rank >= 3; }
std::string rank_message(const Tensor& y) {
    return fmt::format("y must have at least three dimensions [..., H, W, C], but has {}", y.rank);
}

JitImage image_of(const Tensor& y, int64_t ic) {
    const int64_t r = y.rank;
    return {y.shape[r - 3], y.shape[r - 2], ic, y.strides[r - 3]};
}

int64_t low32(long value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

InterpMode interp_code(const std::string& text) { return text == "bilinear" ? 0 : 1; }
PadMode pad_code(const std::string& text) { return text == "constant" ? 1 : 0; }

std::optional<PadValue> pad_of(const Longs& pad_values) {
    if (pad_values.size() < 2) return std::nullopt;
    return PadValue{pad_values[0], pad_values[1]};
}
std::string pad_message(const Longs& pad_values) {
    return fmt::format("pad values need two elements (luma, chroma), but got {}", pad_values.size());
}

std::string unknown_type(const Tensor& t) {
    return std::string("unknown element type: ") + kxtl::getElementTypeName(t.type);
}

// A constant: no guard of a making for a fork to copy held, nothing for the
// exit to destroy.
struct MixedPrecisionMode {
    long parameter;
    ImageConvertMode mode;
};
constexpr MixedPrecisionMode kMixedPrecisionModes[] = {{-10, 2}, {10, 3}, {-12, 4}, {12, 5}};

std::optional<ImageConvertMode> lookupMixedPrecisionMode(long parameter) {
    for (const MixedPrecisionMode& row : kMixedPrecisionModes)
        if (row.parameter == parameter) return row.mode;
    return std::nullopt;
}

// Kernels 1 to 4: one image of a ui8 tensor [..., H, W, C].
LogicalResult single_image(Tensor& program, Tensor& size, Tensor& third, const Tensor& y, const Tensor& roi,
                           const Longs& pad_values, const std::string& interpolation, const std::string& pad_mode,
                           const Longs& geometry, const Longs& strides, ImageConvertMode mode, int64_t ic) {
    if (y.type != ElementType::ui8) return failure("y must be ui8");
    if (size.type != ElementType::si64) return failure("Inst size as output, should be i64");
    const auto words = word_outputs(size, third);
    if (!words) return failure(kNoWordRoom);
    if (geometry.size() < 10 || strides.size() < 9)
        return failure(fmt::format("output geometry needs 10 elements and output strides 9, but got {} and {}",
                                   geometry.size(), strides.size()));
    const JitOutput output{low32(geometry[7]), low32(geometry[8]), low32(geometry[9]), low32(strides[8])};
    if (roi.type != ElementType::si32) return failure(unknown_type(roi));
    if (!has_image_rank(y)) return failure(rank_message(y));
    const auto pad = pad_of(pad_values);
    if (!pad) return failure(pad_message(pad_values));

    const int64_t k = y.rank - 3;
    const Longs leading(y.shape, y.shape + k);
    int64_t passes = 1;
    for (long extent : leading) passes *= extent;
    if (passes <= 0) return LogicalResult::success();
    // Every pass would write its program from the start of the one buffer and
    // only the last would survive: one program buffer holds one image.
    if (passes > 1)
        return failure(fmt::format("y holds {} images, but the program buffer holds the program of one", passes));

    const Longs coordinate = kxtl::getCoord(0, leading, kxtl::getStrides(leading, 1));
    const Tensor roi_view = roi.getSubTensor(ude::ArrayRef<long>(coordinate.data(), coordinate.size()));
    const auto region = roi_of(roi_view);
    if (!region) return failure(roi_too_small(roi_view));
    JitVector v = program_buffer(program);
    const JitImage image = image_of(y, ic);
    const int32_t generated =
        kxrt4_jit_roi_resize(&v, &image, &*region, &output, mode, interp_code(interpolation), pad_code(pad_mode), *pad);
    int32_t finishing = 0;
    if (generated != 0) {
        // A failed program becomes two filler words, which the NMU runs as nothing.
        v.size = 0;
        kxrt4_jit_pad_two(&v);
    } else {
        finishing = kxrt4_jit_pad_even(&v);
    }
    words->write(v.size);
    return generated == 0 && finishing == 0 ? LogicalResult::success() : failure();
}

// The images and regions of a batch; fails with the body's message.
struct BatchInputs {
    std::vector<JitImage> images;
    std::vector<JitRoi> rois;
};

std::optional<std::string> collect_batch(const Tensors& ys, const Tensors& rois, int64_t ic, BatchInputs& out) {
    if (rois.size() < ys.size())
        return fmt::format("rois hold {} regions for {} images", rois.size(), ys.size());
    for (size_t i = 0; i < ys.size(); ++i) {
        if (rois[i].type != ElementType::si32) return unknown_type(rois[i]);
        const Tensor view = rois[i].getSubTensor(0L);
        const auto region = roi_of(view);
        if (!region) return roi_too_small(view);
        if (!has_image_rank(ys[i])) return rank_message(ys[i]);
        out.rois.push_back(*region);
        out.images.push_back(image_of(ys[i], ic));
    }
    return std::nullopt;
}

std::optional<std::string> output_size_problem(const Longs& output_size) {
    if (output_size.size() >= 2) return std::nullopt;
    return fmt::format("output size needs two elements (height, width), but got {}", output_size.size());
}

LogicalResult run_batch(Tensor& program, const WordOutputs& words, const BatchInputs& in, const JitOutput& output,
                        ImageConvertMode mode, const std::string& interpolation, const std::string& pad_mode,
                        const PadValue& pad) {
    JitVector v = program_buffer(program);
    const int32_t status = kxrt4_jit_batch_roi_resize(&v, in.images.data(), in.rois.data(), &output, mode,
                                                      interp_code(interpolation), pad_code(pad_mode), pad,
                                                      in.images.size());
    words.write(v.size);
    return status == 0 ? LogicalResult::success() : failure();
}

// Kernels 5 and 6.
LogicalResult batch_images(Tensor& program, Tensor& size, Tensor& third, const Tensors& ys, const Tensors& rois,
                           const Longs& pad_values, const std::string& interpolation, const std::string& pad_mode,
                           const Longs& output_size, ImageConvertMode mode, int64_t ic) {
    if (size.type != ElementType::si64) return failure("Inst size as output, should be i64");
    const auto words = word_outputs(size, third);
    if (!words) return failure(kNoWordRoom);
    BatchInputs in;
    if (auto problem = collect_batch(ys, rois, ic, in)) return failure(*problem);
    if (auto problem = output_size_problem(output_size)) return failure(*problem);
    const JitOutput output{output_size[0], output_size[1], ic, output_size[1]};
    const auto pad = pad_of(pad_values);
    if (!pad) return failure(pad_message(pad_values));
    return run_batch(program, *words, in, output, mode, interpolation, pad_mode, *pad);
}

// Rows of 16-bit samples: the stride is twice the caller's width, which must
// leave that product inside 64 bits.
std::optional<JitOutput> mixed_output(const Longs& output_size) {
    int64_t stride = 0;
    if (__builtin_mul_overflow(output_size[1], int64_t{2}, &stride)) return std::nullopt;
    return JitOutput{output_size[0], output_size[1], 3, stride};
}

std::string mixed_width_message(const Longs& output_size) {
    return fmt::format("output width {} makes a row stride beyond 64 bits", output_size[1]);
}

}  // namespace

LogicalResult M30ResizeInputY(Tensor& program, Tensor& size, Tensor& third, const Tensor& y, const Tensor& roi,
                              const Longs& pad_values, const std::string& interpolation, const std::string& pad_mode,
                              const Longs& output_geometry, const Longs& output_strides) {
    return single_image(program, size, third, y, roi, pad_values, interpolation, pad_mode, output_geometry,
                        output_strides, kModeGray, 1);
}

LogicalResult M30ResizeInputNV12(Tensor& program, Tensor& size, Tensor& third, const Tensor& y, const Tensor&,
                                 const Tensor& roi, const Longs& pad_values, const std::string& interpolation,
                                 const std::string& pad_mode, const Longs& output_geometry,
                                 const Longs& output_strides) {
    return single_image(program, size, third, y, roi, pad_values, interpolation, pad_mode, output_geometry,
                        output_strides, kModeNv12, 3);
}

LogicalResult M30ResizeInputY_V2(Tensor& program, Tensor& size, Tensor& third, const Tensor& y, const Tensor& roi,
                                 const Longs& pad_values, const std::string& interpolation,
                                 const std::string& pad_mode, const Longs&, const Longs& output_geometry,
                                 const Longs& output_strides) {
    return M30ResizeInputY(program, size, third, y, roi, pad_values, interpolation, pad_mode, output_geometry,
                           output_strides);
}

LogicalResult M30ResizeInputNV12_V2(Tensor& program, Tensor& size, Tensor& third, const Tensor& y, const Tensor& uv,
                                    const Tensor& roi, const Longs& pad_values, const std::string& interpolation,
                                    const std::string& pad_mode, const Longs&, const Longs& output_geometry,
                                    const Longs& output_strides) {
    return M30ResizeInputNV12(program, size, third, y, uv, roi, pad_values, interpolation, pad_mode, output_geometry,
                              output_strides);
}

LogicalResult M30BatchResizerNV12(Tensor& program, Tensor& size, Tensor& third, const Tensors& ys, const Tensors&,
                                  const Tensors& rois, const Longs& pad_values, const std::string& interpolation,
                                  const std::string& pad_mode, const Longs& output_size, const Longs&, const Longs&) {
    return batch_images(program, size, third, ys, rois, pad_values, interpolation, pad_mode, output_size, kModeNv12,
                        3);
}

LogicalResult M30BatchResizerGray(Tensor& program, Tensor& size, Tensor& third, const Tensors& ys, const Tensors& rois,
                                  const Longs& pad_values, const std::string& interpolation,
                                  const std::string& pad_mode, const Longs& output_size, const Longs&, const Longs&) {
    return batch_images(program, size, third, ys, rois, pad_values, interpolation, pad_mode, output_size, kModeGray,
                        1);
}

LogicalResult M30RoiResizeMixedPrecision(Tensor& program, Tensor& size, Tensor& third, const Tensor& y, const Tensor&,
                                         const Tensor& roi, long mixed_precision_mode, const Longs& pad_values,
                                         const std::string& interpolation, const std::string& pad_mode,
                                         const Longs& output_size) {
    if (y.type != ElementType::ui16) return failure("mixed precision y must be ui16");
    if (size.type != ElementType::si64) return failure("Inst size as output, should be i64");
    const auto words = word_outputs(size, third);
    if (!words) return failure(kNoWordRoom);
    const auto mode = lookupMixedPrecisionMode(mixed_precision_mode);
    if (!mode) return failure();
    if (roi.type != ElementType::si32) return failure(unknown_type(roi));
    const Tensor view = roi.getSubTensor(0L);
    const auto region = roi_of(view);
    if (!region) return failure(roi_too_small(view));
    if (!has_image_rank(y)) return failure(rank_message(y));
    if (auto problem = output_size_problem(output_size)) return failure(*problem);
    const auto output = mixed_output(output_size);
    if (!output) return failure(mixed_width_message(output_size));
    const auto pad = pad_of(pad_values);
    if (!pad) return failure(pad_message(pad_values));
    const JitImage image = image_of(y, 3);
    JitVector v = program_buffer(program);
    const int32_t status = kxrt4_jit_roi_resize(&v, &image, &*region, &*output, *mode, interp_code(interpolation),
                                                pad_code(pad_mode), *pad);
    words->write(v.size);
    return status == 0 ? LogicalResult::success() : failure();
}

LogicalResult M30BatchMixedPrecision(Tensor& program, Tensor& size, Tensor& third, const Tensors& ys, const Tensors&,
                                     const Tensors& rois, long mixed_precision_mode, const Longs& pad_values,
                                     const std::string& interpolation, const std::string& pad_mode,
                                     const Longs& output_size) {
    if (size.type != ElementType::si64) return failure("Inst size as output, should be i64");
    const auto words = word_outputs(size, third);
    if (!words) return failure(kNoWordRoom);
    BatchInputs in;
    if (auto problem = collect_batch(ys, rois, 3, in)) return failure(*problem);
    if (auto problem = output_size_problem(output_size)) return failure(*problem);
    const auto output = mixed_output(output_size);
    if (!output) return failure(mixed_width_message(output_size));
    const auto mode = lookupMixedPrecisionMode(mixed_precision_mode);
    if (!mode) return failure();
    const auto pad = pad_of(pad_values);
    if (!pad) return failure(pad_message(pad_values));
    return run_batch(program, *words, in, *output, *mode, interpolation, pad_mode, *pad);
}

}  // namespace kxrt4_jit::kernels
