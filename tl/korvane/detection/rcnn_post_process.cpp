// R-CNN post-processing: softmax class choice, box decoding and clipping,
// class-wise suppression, rows in fixed point and in float.
#include "kxtl/korvane/rcnn_post_process.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/binary_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/view_span.h"

namespace kxtl::korvane {

namespace {

using native::OperandData;

// A box that passed the score threshold, decoded and clipped, in pixels. classId is at least 1,
// because the class choice leaves out entry 0, and boxIndex is the input row, which settles ties
// in the sort.
struct RcnnCandidate {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
  float probability = 0.0f;
  std::uint32_t classId = 0;
  std::uint32_t boxIndex = 0;
};

// Every check of the config, in its order; the kernel repeats them, since it
// reads the score and delta rows by num_class.
LogicalResult checkRcnnArguments(const Tensor &bbox, const Tensor &score, const Tensor &delta, long image_h,
                                 long image_w, long num_class, long top_n, const std::vector<float> &mean,
                                 const std::vector<float> &deviation, bool image_size_fixed) {
  if (!image_size_fixed)
    return LogicalResult::failure("image_size_fixed must be true.");
  if (num_class > 255)
    return LogicalResult::failure(fmt::format("class number can not be larger than 255, given {}", num_class));
  // The class choice starts at the first foreground class.
  if (num_class < 1)
    return LogicalResult::failure(fmt::format("class number must be at least 1, given {}", num_class));
  if (bbox.rank != 3)
    return LogicalResult::failure(fmt::format("RCNN POST PROCESS bbox tensor rank must be 3, but got {}.", bbox.rank));
  if (score.rank != 4)
    return LogicalResult::failure(
        fmt::format("RCNN POST PROCESS score tensor rank must be 4, but got {}.", score.rank));
  if (delta.rank != 4)
    return LogicalResult::failure(
        fmt::format("RCNN POST PROCESS delta tensor rank must be 4, but got {}.", delta.rank));
  // The kernel copies four values from each of the two lists without asking again.
  if (mean.size() != 4)
    return LogicalResult::failure(
        fmt::format("RCNN POST PROCESS bbox_delta_mean size must be 4, but got {}.", mean.size()));
  if (deviation.size() != 4)
    return LogicalResult::failure(
        fmt::format("RCNN POST PROCESS bbox_delta_std size must be 4, but got {}.", deviation.size()));
  if (bbox.shape[2] != 6)
    return LogicalResult::failure(
        fmt::format("RCNN POST PROCESS bbox_data c channel must be 6, but got {}.", bbox.shape[2]));
  // Sizes of at least 1 keep the clipping limits, size minus one, from going below 0.
  if (!(image_w > 0 && image_h > 0))
    return LogicalResult::failure(
        fmt::format("RCNN POST PROCESS image size invalidate, given h {}, w {}.", image_h, image_w));
  if (bbox.shape[0] != 1)
    return LogicalResult::failure("bbox tensor shape[0] must be 1");
  // One score row per box, with entry 0 for the background: 300 boxes and num_class 2 need scores
  // [300, 1, 1, 3] and deltas [300, 1, 1, 12]. The box counts are compared as stored, so a
  // dynamic, negative extent has to meet the same negative extent.
  if (score.shape[0] != bbox.shape[1] || score.shape[1] != 1 || score.shape[2] != 1 ||
      score.shape[3] != num_class + 1)
    return LogicalResult::failure(fmt::format(
        "score tensor invalidate, tensor shape must be [box_num, 1, 1, (1 + num_class({}))], given [{}, {}, {}, {}].",
        num_class, score.shape[0], score.shape[1], score.shape[2], score.shape[3]));
  if (delta.shape[0] != score.shape[0] || delta.shape[1] != 1 || delta.shape[2] != 1 ||
      delta.shape[3] != 4 * (num_class + 1))
    return LogicalResult::failure(fmt::format("delta tensor invalidate, tensor shape must be [box_num, 1, 1, 4 * (1 "
                                              "+ num_class({}))], given [{}, {}, {}, {}].",
                                              num_class, delta.shape[0], delta.shape[1], delta.shape[2],
                                              delta.shape[3]));
  // -1 means no limit: the row count then follows the number of surviving boxes. Other values fix
  // the number of rows.
  if (top_n != -1 && top_n <= 0)
    return LogicalResult::failure("top_n must be large than 0");
  return LogicalResult::success();
}

// hasData() is asked first, so storage is dereferenced only after it has answered true.
bool viewsStoredData(const Tensor &tensor) { return tensor.hasData() && tensor.storage->data != nullptr; }

// The output as the kernel writes it: a dynamic row dimension counts as its
// bound, which the host allocated. The whole view is copied and filled
// back, so all of it must lie in the storage.
// Unchecked (a config's), the storage is not asked for.
LogicalResult rcnnOutputView(const Tensor &fout, ElementType type, long rows, const char *name, OperandData data,
                             Tensor &view) {
  view = fout;
  for (std::int64_t d = 0; d < view.rank; ++d)
    view.shape[d] = extentMagnitude(view.shape[d]);
  const bool checked = data == OperandData::checked;
  // More rows than needed are accepted, such as [1, 500, 6] for 300, but not fewer, since the
  // kernel may write that many. With no rows to write the output may come without storage.
  if (view.type != type || view.rank != 3 || view.shape[0] < 1 || view.shape[1] < rows || view.shape[2] != 6 ||
      (checked && rows > 0 && !viewsStoredData(view)))
    return LogicalResult::failure(namingDynamicExtent(
        fmt::format("{} should be {} [1, {}, 6] with storage, got {}", name, getElementTypeName(type), rows, fout),
        fout, 1));
  if (checked && !viewFitsStorage(view))
    return LogicalResult::failure(fmt::format("{} {} lies outside its storage", name, fout));
  return LogicalResult::success();
}

// The kernel's checks after the arguments', before it reads a box: the
// operands' types, their data, and the outputs' views.
LogicalResult checkRcnnOperands(const Tensor &fout_fixed, const Tensor &fout_float, const Tensor &bbox,
                                const Tensor &score, const Tensor &delta, long top_n, OperandData data,
                                Tensor &fixedView, Tensor &floatView) {
  const long boxCount = extentMagnitude(bbox.shape[1]);
  if (bbox.type != ElementType::si16 || score.type != ElementType::f32 || delta.type != ElementType::f32)
    return LogicalResult::failure("RcnnPostProcess reads bbox as si16 and score and delta as f32");
  // Without boxes the inputs may be empty; the kernel then takes null pointers and its box loop
  // does not run.
  if (data == OperandData::checked && boxCount > 0 &&
      (!viewsStoredData(bbox) || !viewsStoredData(score) || !viewsStoredData(delta)))
    return LogicalResult::failure("bbox, score and delta should hold data");
  // Without a limit each input box may survive, so the outputs need a row for each one. With a
  // limit the kernel fills exactly top_n rows, whatever the box count.
  const long limit = top_n == -1 ? boxCount : top_n;
  if (LogicalResult fits = rcnnOutputView(fout_fixed, ElementType::si16, limit, "fout_fixed", data, fixedView);
      fits.failed())
    return fits;
  return rcnnOutputView(fout_float, ElementType::f32, limit, "fout_float", data, floatView);
}

// Truncation toward zero into si16, saturated; NaN becomes 0.
std::int16_t toFixed16(float value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value))
    return 0;
  // Casting a float outside the int16 range is undefined, so the limits are tested while the value
  // is still a float. In between, 12.75 gives 12 and -12.75 gives -12.
  if (value >= 32767.0f)
    return std::numeric_limits<std::int16_t>::max();
  if (value <= -32768.0f)
    return std::numeric_limits<std::int16_t>::min();
  return static_cast<std::int16_t>(value);
}

// The probability in 1/128 units as a signed byte: 1.0 gives 127, not a
// wrapped -128.
std::int16_t probabilityFixed(float probability) {
  // 0.75 gives 96. 1.0 gives 128 units, which the next test lowers to 127.
  const std::int16_t units = toFixed16(probability * 128.0f);
  if (units > 127)
    return 127;
  return units < -128 ? std::int16_t{-128} : units;
}

// Limits a value to [0, limit]; the limit is not negative, as the image sides are at least 1. NaN
// fails both comparisons and comes back unchanged: the float row keeps it, and toFixed16 turns it
// into 0 for the fixed row.
float clipCoordinate(float value, float limit) {
  if (value < 0.0f)
    value = 0.0f;
  if (value > limit)
    value = limit;
  return value;
}

} // namespace

// Finds the output shapes by sizing copies of both outputs and putting them through the kernel's
// own checks, without asking for storage. The outputs are assigned only after all checks pass, so
// a refusal leaves both as they were. The two thresholds are unnamed because they have no
// influence on the shape.
LogicalResult RcnnPostProcessConfig(Tensor &fout_fixed, Tensor &fout_float, const Tensor &bbox, const Tensor &score,
                                    const Tensor &delta, long image_h, long image_w, float, float, long num_class,
                                    long top_n, const std::vector<float> &bbox_delta_mean,
                                    const std::vector<float> &bbox_delta_std, bool image_size_fixed) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, bbox}, {1, score}, {2, delta}}); refused.failed())
    return refused;
  if (LogicalResult checked = checkRcnnArguments(bbox, score, delta, image_h, image_w, num_class, top_n,
                                                 bbox_delta_mean, bbox_delta_std, image_size_fixed);
      checked.failed())
    return checked;
  // Without a limit the row count depends on the data, so it is written as a negative bound: 300
  // boxes give -300. A top_n of 100 gives a fixed 100, which the kernel pads if fewer boxes
  // survive.
  const long rows = top_n == -1 ? -extentMagnitude(score.shape[0]) : top_n;
  Tensor fixedSized = fout_fixed;
  Tensor floatSized = fout_float;
  for (Tensor *fout : {&fixedSized, &floatSized}) {
    fout->rank = 3;
    fout->shape[0] = 1;
    fout->shape[1] = rows;
    fout->shape[2] = 6;
  }
  // The types follow the inputs, so a bbox that is not si16 or a score that is not f32 is refused
  // by the operand check below.
  fixedSized.type = bbox.type;
  floatSized.type = score.type;
  // The kernel's checks on the outputs so sized.
  Tensor fixedView;
  Tensor floatView;
  if (LogicalResult checked = checkRcnnOperands(fixedSized, floatSized, bbox, score, delta, top_n,
                                                OperandData::unchecked, fixedView, floatView);
      checked.failed())
    return checked;
  fout_fixed = fixedSized;
  fout_float = floatSized;
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult rcnnPostProcessApart(Tensor &, Tensor &, const Tensor &, const Tensor &, const Tensor &, long,
                                          long, float, float, long, long, const std::vector<float> &,
                                          const std::vector<float> &, bool);

LogicalResult RcnnPostProcess(Tensor &fout_fixed, Tensor &fout_float, const Tensor &bbox, const Tensor &score,
                              const Tensor &delta, long image_h, long image_w, float nms_threshold,
                              float score_threshold, long num_class, long top_n,
                              const std::vector<float> &bbox_delta_mean, const std::vector<float> &bbox_delta_std,
                              bool image_size_fixed) {
  return callBesideOutputs<InputReading::elements>(&rcnnPostProcessApart, fout_fixed, fout_float, bbox, score, delta,
                                                   image_h, image_w, nms_threshold, score_threshold, num_class, top_n,
                                                   bbox_delta_mean, bbox_delta_std, image_size_fixed);
}

// Works in three passes: choose a class and decode a box per input row, sort the candidates by
// probability, then keep them greedily and write rows until the limit. The checks and the box loop
// come before the first write, so a failure in either leaves the outputs untouched.
static LogicalResult rcnnPostProcessApart(Tensor &fout_fixed, Tensor &fout_float, const Tensor &bbox,
                                          const Tensor &score, const Tensor &delta, long image_h, long image_w,
                                          float nms_threshold, float score_threshold, long num_class, long top_n,
                                          const std::vector<float> &bbox_delta_mean,
                                          const std::vector<float> &bbox_delta_std, bool image_size_fixed) {
  if (LogicalResult checked = checkRcnnArguments(bbox, score, delta, image_h, image_w, num_class, top_n,
                                                 bbox_delta_mean, bbox_delta_std, image_size_fixed);
      checked.failed())
    return checked;
  Tensor fixedView;
  Tensor floatView;
  if (LogicalResult checked = checkRcnnOperands(fout_fixed, fout_float, bbox, score, delta, top_n, OperandData::checked,
                                                fixedView, floatView);
      checked.failed())
    return checked;
  const long boxCount = extentMagnitude(bbox.shape[1]);
  const long limit = top_n == -1 ? boxCount : top_n;

  const float mean[4] = {bbox_delta_mean[0], bbox_delta_mean[1], bbox_delta_mean[2], bbox_delta_mean[3]};
  const float deviation[4] = {bbox_delta_std[0], bbox_delta_std[1], bbox_delta_std[2], bbox_delta_std[3]};
  // Coordinates are inclusive, so an image 200 wide has 199 as its largest x.
  const float limitX = static_cast<float>(image_w - 1);
  const float limitY = static_cast<float>(image_h - 1);
  // In contiguous form row i starts at i times the row width, which the pointer arithmetic below
  // relies on.
  const Tensor boxes = toContiguous(bbox);
  const Tensor scores = toContiguous(score);
  const Tensor deltas = toContiguous(delta);
  const std::int16_t *boxData = boxCount > 0 ? boxes.getData<std::int16_t>().data() : nullptr;
  const float *scoreData = boxCount > 0 ? scores.getData<float>().data() : nullptr;
  const float *deltaData = boxCount > 0 ? deltas.getData<float>().data() : nullptr;
  const long scoreWidth = score.shape[3];
  const long deltaWidth = delta.shape[3];

  std::vector<RcnnCandidate> candidates;
  for (long i = 0; i < boxCount; ++i) {
    const std::int16_t *box = boxData + 6 * i;
    // Four negative coordinates end the list, as in the rows of -1 this kernel pads its own output
    // with. The rows after such a row are not read.
    if (box[0] < 0 && box[1] < 0 && box[2] < 0 && box[3] < 0)
      break;
    // Both axes have to be inverted for the call to fail.
    if (box[0] > box[2] && box[1] > box[3])
      return LogicalResult::failure("SoftmaxProcess run error.");
    const float *s = scoreData + i * scoreWidth;
    // The largest score is subtracted before exp, so the exponents are at most 0 and cannot
    // overflow, while the ratio best / sum stays the same. Scores {2, 1, 3} give e0 = 0.368, e1 =
    // 0.135 and 1 for class 2; the sum is 1.503 and class 2 gets 0.665.
    float largest = s[0];
    for (long k = 1; k <= num_class; ++k)
      if (s[k] > largest)
        largest = s[k];
    const float e1 = std::exp(s[1] - largest);
    const float e0 = std::exp(s[0] - largest);
    // The background counts in the sum but cannot be chosen, so a box that is mostly background
    // ends with a low probability. Float addition depends on the order, so adding the terms
    // differently can change the last bits.
    float sum = e1 + e0;
    float best = e1;
    long classId = 1;
    for (long k = 2; k <= num_class; ++k) {
      const float e = std::exp(s[k] - largest);
      sum = sum + e;
      // The strict comparison leaves a tie with the lower class.
      if (best < e) {
        best = e;
        classId = k;
      }
    }
    const float probability = best / sum;
    // A probability equal to the threshold passes. Written in this form, the test also drops a NaN
    // probability, which the sort below could not order.
    if (!(score_threshold <= probability))
      continue;

    // A delta row holds four values per class, background included, so class 2 starts at offset 8.
    const float *d = deltaData + i * deltaWidth + 4 * classId;
    // The si16 coordinates are quarter pixels: 50 stands for 12.5.
    const float qx1 = static_cast<float>(box[0]) * 0.25f;
    const float qy1 = static_cast<float>(box[1]) * 0.25f;
    const float qx2 = static_cast<float>(box[2]) * 0.25f;
    const float qy2 = static_cast<float>(box[3]) * 0.25f;
    // Sides are inclusive: a box from 10 to 19 is 10 wide, and its centre is (10 - 1) * 0.5 + 10 =
    // 14.5.
    const float w = (qx2 - qx1) + 1.0f;
    const float h = (qy2 - qy1) + 1.0f;
    const float cx = (w - 1.0f) * 0.5f + qx1;
    const float cy = (h - 1.0f) * 0.5f + qy1;
    const float dx = d[0] * deviation[0] + mean[0];
    const float dy = d[1] * deviation[1] + mean[1];
    const float dw = d[2] * deviation[2] + mean[2];
    const float dh = d[3] * deviation[3] + mean[3];
    // The centre moves by a share of the box size and the size is scaled by an exponential. With w
    // = 10, cx = 14.5, dx = 0.1 and dw = 0, px is 15.5, pw stays 10 and hw is 4.5, so x runs from
    // 11 to 20.
    const float px = dx * w + cx;
    const float py = dy * h + cy;
    const float pw = w * std::exp(dw);
    const float ph = h * std::exp(dh);
    const float hw = (pw - 1.0f) * 0.5f;
    const float hh = (ph - 1.0f) * 0.5f;
    RcnnCandidate candidate;
    // A box wholly left of the image gets x1 = x2 = 0 and stays a candidate, one pixel wide in the
    // area formula.
    candidate.x1 = clipCoordinate(px - hw, limitX);
    candidate.y1 = clipCoordinate(py - hh, limitY);
    candidate.x2 = clipCoordinate(px + hw, limitX);
    candidate.y2 = clipCoordinate(py + hh, limitY);
    candidate.probability = probability;
    candidate.classId = static_cast<std::uint32_t>(classId);
    candidate.boxIndex = static_cast<std::uint32_t>(i);
    candidates.push_back(candidate);
  }

  // Each input row gives at most one candidate, so box indices differ and the order is fully
  // settled, although std::sort is not stable.
  std::sort(candidates.begin(), candidates.end(), [](const RcnnCandidate &a, const RcnnCandidate &b) {
    return a.probability != b.probability ? a.probability > b.probability : a.boxIndex < b.boxIndex;
  });
  // Filled after the sort, so that areas[k] belongs to candidates[k].
  std::vector<float> areas;
  for (const RcnnCandidate &c : candidates)
    areas.push_back(((c.x2 - c.x1) + 1.0f) * ((c.y2 - c.y1) + 1.0f));

  // These hold the whole views with their present contents, so rows that are not written below
  // keep their values when the data goes back.
  Tensor fixedRows = toContiguous(fixedView);
  Tensor floatRows = toContiguous(floatView);
  // The limit is 0 only when there are no boxes and no top_n; there are then no candidates and the
  // null pointers are not used.
  std::int16_t *fixedData = limit > 0 ? fixedRows.getMutableData<std::int16_t>().data() : nullptr;
  float *floatData = limit > 0 ? floatRows.getMutableData<float>().data() : nullptr;
  std::vector<bool> marked(candidates.size(), false);
  long written = 0;
  for (std::size_t k = 0; k < candidates.size() && written < limit; ++k) {
    if (marked[k])
      continue;
    const RcnnCandidate &kept = candidates[k];
    // Back to quarter pixels, the unit of the input boxes: 12.5 becomes 50, and smaller fractions
    // are cut off. The class id is at most 255 and fits.
    const std::int16_t fixedRow[6] = {toFixed16(kept.x1 * 4.0f), toFixed16(kept.y1 * 4.0f),
                                      toFixed16(kept.x2 * 4.0f), toFixed16(kept.y2 * 4.0f),
                                      probabilityFixed(kept.probability),
                                      static_cast<std::int16_t>(kept.classId)};
    const float floatRow[6] = {kept.x1, kept.y1, kept.x2, kept.y2, kept.probability,
                               static_cast<float>(kept.classId)};
    std::copy_n(fixedRow, 6, fixedData + 6 * written);
    std::copy_n(floatRow, 6, floatData + 6 * written);
    ++written;
    // Marks only candidates behind k, which are no more probable. A marked candidate is skipped
    // above and so suppresses nothing itself.
    for (std::size_t j = k + 1; j < candidates.size(); ++j) {
      const RcnnCandidate &other = candidates[j];
      if (marked[j] || other.classId != kept.classId)
        continue;
      // With inclusive coordinates, boxes that share one pixel column overlap by 1. A gap gives
      // zero or less and is clamped, since two negative sides would multiply to a positive area.
      float iw = (std::min(kept.x2, other.x2) - std::max(kept.x1, other.x1)) + 1.0f;
      float ih = (std::min(kept.y2, other.y2) - std::max(kept.y1, other.y1)) + 1.0f;
      iw = iw < 0.0f ? 0.0f : iw;
      ih = ih < 0.0f ? 0.0f : ih;
      const float inter = iw * ih;
      // Two 10 x 10 boxes shifted by 5 in x share 50, so the ratio is 50 / (200 - 50) = 0.333.
      const float iou = inter / ((areas[k] + areas[j]) - inter);
      // A ratio equal to the threshold does not suppress; 0.333 does at 0.3 but not at 0.5.
      if (nms_threshold < iou)
        marked[j] = true;
    }
  }
  // A fixed row count is filled up with -1 as far as top_n; rows of the view beyond that are left
  // alone. top_n is at least 1 here, so both pointers are set.
  if (top_n != -1) {
    std::fill(fixedData + 6 * written, fixedData + 6 * top_n, std::int16_t{-1});
    std::fill(floatData + 6 * written, floatData + 6 * top_n, -1.0f);
  }
  // Brings the rows back when the output was not contiguous and they were built in a separate
  // buffer.
  fillIfNotSameView(fixedView, fixedRows);
  fillIfNotSameView(floatView, floatRows);
  // Replaces the bound with the number of rows written, which is 0 when no box survives.
  if (top_n == -1) {
    fout_fixed.shape[1] = written;
    fout_float.shape[1] = written;
  }
  return LogicalResult::success();
}

} // namespace kxtl::korvane
