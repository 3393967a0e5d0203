// The direct sweeps of exported functions that no record calls, and the
// exported functions no sweep calls, each with its reason.
#include <cstring>
#include <vector>

#include "exported_calls.h"
#include "kxtl/contiguous.h"
#include "kxtl/m25/codec.h"
#include "kxtl/m25/dsu.h"
#include "kxtl/m25/elt.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/m30/aae.h"
#include "kxtl/m30/codec.h"
#include "kxtl/m30/tae.h"
#include "kxtl/m30/vae.h"
#include "kxtl/native/conv.h"
#include "kxtl/native/norm.h"
#include "kxtl/native/reduce.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/storage.h"
#include "kxtl/tensor_compare.h"

namespace sweep {

// Builds the table that lets exported functions with unlike signatures be called in one way: each
// entry pairs a function's address with a factory for its tensors and a lambda that passes those
// tensors on, with fixed other arguments, and gives back a LogicalResult. The entries written here
// come first, then those of the family functions declared in exported_calls.h. exportExclusions()
// is the counterpart, keyed by demangled signature instead of address, with a reason in place of a
// call. Neither function keeps state, so both build their list anew on each call.
std::vector<ExportedCall> exportedCalls() {
  namespace native = kxtl::native;
  namespace m25 = kxtl::m25::intrinsic;
  namespace m30 = kxtl::m30::intrinsic;
  // One factory serves the six comparison entries below, but they share no tensors: tensorsOf()
  // returns a std::function that owns its specs, and each run of it allocates two new tensors.
  // Both get the same 16 bytes from small(), so the comparisons see equal operands. No byte is
  // above 6, so each f32 read from them is finite and not negative, and no NaN enters the metrics.
  const auto pair4 = tensorsOf({{{4}, f32}, {{4}, f32}});
  // The lambda finds its tensors by position, so a factory's order and its lambda's indices must
  // change together. The extents have to agree with the fixed arguments: ReduceLogSumExp reduces
  // {2, 3} over axis 1 and keeps the axis, hence an output of {2, 1}; the m30 RunLengthDecode
  // stream holds runs of 3 and 2, hence an output of five. Trailing fields are positional too, so
  // an entry that sets a later one spells out those before it, as in {}, 0, {0}. address() deduces
  // its type from the function, so the name given must not be an overloaded one.
  std::vector<ExportedCall> calls{
      {address(&native::LRN), 1, tensorsOf({{{1, 4}, f32}, {{1, 4}, f32}}),
       [](Tensors &t) { return native::LRN(t[0], t[1], 1, 1.0f, 1.0f, 1.0f); }},
      {address(&native::HardMax), 1, tensorsOf({{{2, 3}, f32}, {{2, 3}, f32}}),
       [](Tensors &t) { return native::HardMax(t[0], t[1], 1); }},
      {address(&native::ReduceLp), 1, tensorsOf({{{1, 1, 2}, f32}, {{1, 3, 2}, f32}}),
       [](Tensors &t) { return native::ReduceLp(t[0], t[1], 2); }},
      {address(&native::ReduceLogSumExp), 1, tensorsOf({{{2, 1}, f32}, {{2, 3}, f32}}),
       [](Tensors &t) { return native::ReduceLogSumExp(t[0], t[1], {1}, true); }},
      {address(&native::Conv1dNLC), 1, tensorsOf({{{1, 1, 1}, f32}, {{1, 1, 1}, f32}, {{1, 1, 1}, f32}, {{1}, f32}}),
       [](Tensors &t) { return native::Conv1dNLC(t[0], t[1], t[2], t[3], {1}, {0, 0}, {1}, 1); },
       {3}},
      {address(&kxtl::AllClose), 0, pair4,
       [](Tensors &t) { return kxtl::AllClose(t[0], t[1], 0.0f, 0.0f, false, false); }},
      {address(&kxtl::AllIdentical), 0, pair4, [](Tensors &t) { return kxtl::AllIdentical(t[0], t[1], false); }},
      {address(&kxtl::MaximumQuantizationNoise), 0, pair4,
       [](Tensors &t) { return ofMetric(kxtl::MaximumQuantizationNoise(t[0], t[1])); }},
      {address(&kxtl::RootMeanSquareDeviation), 0, pair4,
       [](Tensors &t) { return ofMetric(kxtl::RootMeanSquareDeviation(t[0], t[1])); }},
      {address(&kxtl::CosineDistance), 0, pair4,
       [](Tensors &t) { return ofMetric(kxtl::CosineDistance(t[0], t[1])); }},
      {address(&kxtl::SignalQuantizationNoiseRatio), 0, pair4,
       [](Tensors &t) { return ofMetric(kxtl::SignalQuantizationNoiseRatio(t[0], t[1])); }},
      {address(&m25::ConvLut), 1, tensorsOf({{{2, 2}, ElementType::si16}, {{2, 2}, ElementType::si16}}),
       [](Tensors &t) {
         // Round brackets matter here: they give 64 entries of value 3, where braces would give a
         // table of two entries, 64 and 3. With the same value in every slot, what is looked up
         // does not depend on the slot. The table is a local of the lambda, so it outlives the
         // call below even if that only refers to it.
         const std::vector<short> table(64, 3);
         // The Longs temporary holds the three values 0, 1 and 2 and lives until the end of this
         // full expression, which covers the whole call. Only the returned LogicalResult leaves
         // the lambda, so nothing that refers to the table or to this list may be carried out with
         // it.
         return m25::ConvLut(t[0], t[1], table, Longs{0, 1, 2});
       }},
      {address(&m25::ConvZigzagWeight), 1, tensorsOf({{{2, 1, 2}, ElementType::si16}, {{2, 1, 1, 2}, ElementType::si16}}),
       [](Tensors &t) { return m25::ConvZigzagWeight(t[0], t[1]); }},
      {address(&m25::DsuEltAvgPoolAcc), 1, tensorsOf({{{1, 2, 2, 1}, ElementType::si32}, {{1, 2, 2, 1}, ElementType::si8}}),
       [](Tensors &t) { return m25::DsuEltAvgPoolAcc(t[0], t[1], Longs{2, 2}, Longs{1, 1}, Longs{1, 1}, 10, false); }},
      {address(&m30::AaeVaeAvgPoolAcc), 1, tensorsOf({{{1, 2, 2, 1}, ElementType::si32}, {{1, 2, 2, 1}, ElementType::si8}}),
       [](Tensors &t) { return m30::AaeVaeAvgPoolAcc(t[0], t[1], Longs{2, 2}, Longs{1, 1}, Longs{1, 1}, 10, false); }},
      {address(&kxtl::m30::intrinsic::crc32Checked), 0, tensorsOf({{{8}, ElementType::ui8}}),
       [](Tensors &t) {
         // A plain unsigned is needed because the checked form's own return value is taken up by
         // the status. It is set to 0 within the lambda, so repeated calls start alike and no
         // checksum carries over from one call to the next.
         unsigned crc = 0;
         // The lambda passes on the status alone and drops crc, so this entry shows whether the
         // call was refused, not which checksum it came to. The tensor's eight bytes are 0 to 6
         // and then 0 again, by the k % 7 rule of small(). The unchecked crc32 has no status to
         // pass on and is listed in exportExclusions() instead, with a pointer to this form.
         return kxtl::m30::intrinsic::crc32Checked(crc, t[0]);
       },
       {}, 1},
      {address(&kxtl::quant::MaxCalibrate), 0, tensorsOf({{{4}, f32}}),
       [](Tensors &t) {
         // MaxCalibrate reports through a result record, not a LogicalResult, so the record is
         // kept in a local for its two fields to be read below. The optional second argument is
         // passed empty. The input is four f32 values made from bytes of at most 6, on a
         // little-endian machine the first being 0x03020100, so all are finite and none is
         // negative.
         const kxtl::quant::MaxCalibrateResult result = kxtl::quant::MaxCalibrate(t[0], std::nullopt, false);
         // Turns the record into the status every entry has to return, as ofMetric() does for a
         // MetricResult: present becomes success, and its absence a failure that carries the
         // record's own message. Without the message the reason for a refusal would be lost here.
         // The calibrated values themselves are not looked at.
         return result.present ? LogicalResult::success() : LogicalResult::failure(result.message);
       }},
      {address(&m25::DsuEltAvgPoolPP), 1, tensorsOf({{{1}, ElementType::si8}, {{1}, ElementType::si32}}),
       [](Tensors &t) { return m25::DsuEltAvgPoolPP(t[0], t[1], 0, 1, 0, kxtl::RoundMode::FLOOR, false); }},
      {address(&m30::AaeVaeAvgPoolPP), 1, tensorsOf({{{1}, ElementType::si8}, {{1}, ElementType::si32}}),
       [](Tensors &t) { return m30::AaeVaeAvgPoolPP(t[0], t[1], 0, 1, 0, kxtl::RoundMode::FLOOR, false); }},
      {address(&m25::RunLengthEncode), 1, tensorsOf({{{3, 2}, ui8}, {{3}, si8}}),
       [](Tensors &t) { return m25::RunLengthEncode(t[0], t[1]); }},
      // Pairs (0, 1), (2, 3), (4, 5): nine elements.
      {address(&m25::RunLengthDecode), 1, tensorsOf({{{9}, si8}, {{3, 2}, ui8}}),
       [](Tensors &t) { return m25::RunLengthDecode(t[0], t[1]); }},
      // fout is replaced by a stream of its own when it holds too few elements.
      {address(&m30::RunLengthEncode), 1, tensorsOf({{{16}, si8}, {{5}, si8}}),
       [](Tensors &t) { return m30::RunLengthEncode(t[0], t[1], 4); }, {}, 0, {0}},
      // A stream of two pairs after its count: 5 x 3, 0 x 2.
      {address(&m30::RunLengthDecode), 1,
       [] { return Tensors{small({5}, si8), valued({8}, si8, {2, 0, 0, 0, 5, 3, 0, 2})}; },
       [](Tensors &t) { return m30::RunLengthDecode(t[0], t[1], 4); }},
      {address(&m30::RlePostProcess), 2,
       [] { return Tensors{small({1}, ui32), small({5, 2}, ui8), valued({8}, si8, {2, 0, 0, 0, 5, 3, 0, 7})}; },
       [](Tensors &t) { return m30::RlePostProcess(t[0], t[1], t[2], 4); }},
      {address(&m30::RunLengthEncodePostProcess), 2,
       [] { return Tensors{small({1}, ui32), valued({2, 2}, ui8, {5, 2, 0, 4}), valued({1}, ui32, {2})}; },
       [](Tensors &t) { return m30::RunLengthEncodePostProcess(t[0], t[1], t[2], 4); }},
      {address(&m25::EncodeQuantInfo), 1, [] { return Tensors{small({1, 2}, si64), valued({1, 6}, si64, {})}; },
       [](Tensors &t) { return m25::EncodeQuantInfo(t[0], t[1]); }},
      {address(&m25::DecodeQuantInfo), 1, [] { return Tensors{small({1, 6}, si64), valued({1, 2}, si64, {})}; },
       [](Tensors &t) { return m25::DecodeQuantInfo(t[0], t[1], 8); }},
      {address(&m30::EncodeQuantInfo), 1, [] { return Tensors{small({1, 2}, si64), valued({1, 6}, si64, {})}; },
       [](Tensors &t) { return m30::EncodeQuantInfo(t[0], t[1], true); }},
      {address(&m30::DecodeQuantInfo), 1, [] { return Tensors{small({1, 6}, si64), valued({1, 2}, si64, {})}; },
       [](Tensors &t) { return m30::DecodeQuantInfo(t[0], t[1], true); }},
      {address(&m25::Nv12ToYuv444), 1, tensorsOf({{{2, 2, 3}, ui8}, {{2, 2, 1}, ui8}, {{1, 1, 2}, ui8}}),
       [](Tensors &t) { return m25::Nv12ToYuv444(t[0], t[1], t[2]); }},
      {address(&m30::Nv12ToYuv444), 1, tensorsOf({{{2, 2, 3}, ui8}, {{2, 2, 1}, ui8}, {{1, 1, 2}, ui8}}),
       [](Tensors &t) { return m30::Nv12ToYuv444(t[0], t[1], t[2]); }},
      {address(&m30::TaeZigzagWeight), 1, tensorsOf({{{2, 1, 2}, si16}, {{2, 1, 1, 2}, si16}}),
       [](Tensors &t) { return m30::TaeZigzagWeight(t[0], t[1]); }},
      {address(&m30::EltSelectFp), 1, tensorsOf({{{4}, f16}, {{4}, f16}, {{4}, f16}, {{4}, ElementType::bool8}}),
       [](Tensors &t) { return m30::EltSelectFp(t[0], t[1], t[2], t[3]); }},
      {address(&m30::EltBinaryFp), 1, tensorsOf({{{4}, f16}, {{4}, f16}, {{4}, f16}}),
       [](Tensors &t) { return m30::EltBinaryFp(t[0], t[1], t[2], "FADD", "EVEN"); }},
      // Into si8, where the scale of quant is read.
      {address(&m30::EltUnaryFp), 1, tensorsOf({{{4}, si8}, {{4}, f16}, {{1}, ElementType::si32}}),
       [](Tensors &t) { return m30::EltUnaryFp(t[0], t[1], t[2], "FABS", "EVEN", false); }},
      {address(&m30::EltDequantFp), 1, tensorsOf({{{4}, f16}, {{4}, si8}, {{4}, f16}, {{1}, ElementType::si32}}),
       [](Tensors &t) { return m30::EltDequantFp(t[0], t[1], t[2], t[3], "DEQUANT", "EVEN"); }, {2}},
      {address(&m30::EltComplexBinaryFp), 1,
       tensorsOf({{{4}, si8}, {{4}, f16}, {{4}, f16}, {{1}, ElementType::si32}}),
       [](Tensors &t) { return m30::EltComplexBinaryFp(t[0], t[1], t[2], t[3], "FADD", "EVEN", true); }},
      {address(&m25::ConvMac), 1, tensorsOf({{{1, 1, 1, 1}, ElementType::si32}, {{1, 1, 1, 1}, si8}, {{1, 1, 1, 1}, si8}}),
       [](Tensors &t) { return m25::ConvMac(t[0], t[1], t[2], Longs{0, 0}, 0, Longs{1, 1}, Longs{1, 1}, 1); }},
      {address(&m30::TaeConvMac), 1,
       tensorsOf({{{1, 1, 1, 1}, ElementType::si32}, {{1, 1, 1, 1}, si8}, {{1, 1, 1, 1}, si8}}),
       [](Tensors &t) { return m30::TaeConvMac(t[0], t[1], t[2], Longs{0, 0}, 0, Longs{1, 1}, Longs{1, 1}, 1); }},
      {address(&kxtl::m25::intrinsic::CompressPacket), 1, tensorsOf({{{8}, ui32}, {{32}, si8}}),
       [](Tensors &t) { return kxtl::m25::intrinsic::CompressPacket(t[0], t[1], 0); }},
      // The packets of the bytes small() gives, as CompressPacket writes
      // them; the words are its output as its refusals name them, the values
      // the tensor it writes.
      {address(&kxtl::m25::intrinsic::DecompressPacket), 1,
       [] {
         // This entry needs a factory of its own because a stream filled by small() would be a
         // byte pattern, not packets. The words come first and the values second, the reverse of
         // DecompressPacket's parameters, which is why the lambda passes t[1] before t[0]. Both
         // tensors take 32 bytes: eight words of four, and 32 values of one.
         Tensors t{small({8}, ui32), small({32}, si8)};
         // The source is a separate tensor with the same bytes as t[1], 0 to 6 repeated and ending
         // at 31 % 7 = 3, so the encoder never touches the tensor that is later decoded into. The
         // last argument, 0, has to match the one given to DecompressPacket. If encoding fails,
         // the words are replaced by a default Tensor, so that leftover pattern bytes do not pass
         // for packets; laneStream() in the codec family does likewise.
         if (kxtl::m25::intrinsic::CompressPacket(t[0], small({32}, si8), 0).failed())
           t[0] = Tensor();
         // Both slots are returned even when encoding failed, since the lambda indexes t[0] and
         // t[1] without asking for the size. A failure therefore shows up as a default Tensor in
         // the first slot, not as a shorter vector.
         return t;
       },
       [](Tensors &t) { return kxtl::m25::intrinsic::DecompressPacket(t[1], t[0], 0); }},
      {address(&m25::EltReduceSum), 1,
       tensorsOf({{{1, 2, 3, 1}, si8}, {{1, 2, 3, 1}, ElementType::si32}, {{1, 2, 3, 2}, si8}}),
       [](Tensors &t) { return m25::EltReduceSum(t[0], t[1], t[2], kxtl::RoundMode::ROUND, true, 1); }},
      {address(&m30::VaeReduceSum), 1,
       tensorsOf({{{1, 2, 3, 1}, si8}, {{1, 2, 3, 1}, ElementType::si32}, {{1, 2, 3, 2}, si8}}),
       [](Tensors &t) { return m30::VaeReduceSum(t[0], t[1], t[2], kxtl::RoundMode::ROUND, true, 1); }},
      // Without a psum: the maximum's index over axes 3 and 1, and index
      // then value per row.
      {address(&kxtl::m30::ReduceMaxI), 1,
       [] { return Tensors{small({1, 1, 1, 1}, ElementType::si32), Tensor(), small({1, 2, 1, 3}, si8)}; },
       [](Tensors &t) { return kxtl::m30::ReduceMaxI(t[0], t[1], t[2], {3, 1}, 10); }},
      {address(&kxtl::m30::ReduceMaxVI), 1,
       [] { return Tensors{small({1, 2, 1, 2}, si16), Tensor(), small({1, 2, 1, 3}, si8)}; },
       [](Tensors &t) { return kxtl::m30::ReduceMaxVI(t[0], t[1], t[2], {-1}, 0); }},
      {address(&m30::TaeFP24Lut), 1, tensorsOf({{{2, 2}, f32}, {{2, 2}, f32}}),
       [](Tensors &t) {
         const std::vector<int> table(64, 0), ranges(8, 0);
         return m30::TaeFP24Lut(t[0], t[1], table, ranges, false);
       }},
  };
  // The braced list holds plain function pointers, so all families must keep the same signature.
  // Each family() returns its vector by value, and that temporary lives until the inner loop ends,
  // which is what allows its entries to be moved from and spares a copy of their factories and
  // lambdas. A new family has to be declared in exported_calls.h and added to this list, or its
  // entries stay out of the result. Nothing here drops duplicates: a function listed in two
  // families would appear twice.
  for (auto family : {exportedConvCalls, exportedTaeCalls, exportedEltCalls, exportedCodecCalls, exportedNativeCalls,
                       exportedVpuCalls})
    for (ExportedCall &call : family())
      calls.push_back(std::move(call));
  // Returned by value, so the caller owns the list and may change it freely. The entries written
  // above hold only recipes at this point: their tensors are allocated, and their kernels run,
  // when a factory or a lambda is invoked. That includes the CompressPacket call that prepares the
  // words for DecompressPacket.
  return calls;
}

// Keys are compared as text, so spacing and qualifiers count: a parameter reads "Tensor const&",
// but a ref-qualified member ends in "const &". A template instantiation also carries its return
// type in front, as in "kxtl::Tensor kxtl::Tensor::full<short>(...)", while an ordinary function
// does not. Changing a parameter type, say long to int, changes the symbol and so calls for a new
// key here. Where a key is split over two literals, the space at the break belongs to it.
std::vector<ExportExclusion> exportExclusions() {
  // Each names one function, whole, as its symbol demangles.
  const std::string viewOf = "returns a view, no status: a rank past the arrays stops with a message before they are "
                             "read; reads no element (hostile_views_test)";
  // Shared by the four listed instantiations of full, so the wording has to hold for one-byte and
  // two-byte elements alike. It keeps two outcomes apart. A size that cannot be expressed stops:
  // shape {2^62, 2} of short needs 2^64 bytes, one more than 64 bits can hold. A size that can be
  // expressed but not allocated gives back a tensor without data, which a caller has to check for.
  const std::string full = "makes a tensor of a shape, no status: a byte count past 64 bits stops with a message; a "
                           "buffer it cannot have leaves it without data (tensor_full_test)";
  // Used as it stands for getData<float> and getMutableData<float>, and with a prefix for
  // dataSpan, the private helper behind both, so an edit changes three reasons at once. Being a
  // std::string is what lets the prefix be joined with +; two character pointers could not be
  // added. Only the float instantiations are keyed below, and one for another type would have a
  // symbol, and need an entry, of its own.
  const std::string typedSpan = "the typed span of the elements, no status: a rank past the arrays, or a view or a "
                                "span of the type past the Storage's bytes, stops with a message before it is "
                                "handed out (hostile_views_test)";
  // Shared by getRef and getMutableRef. For a view of shape {2, 3, 4}, the prefix {1, 2} leaves
  // one trailing dimension, so a reference of rank 1 fits and one of rank 2 stops; {1, 3} lies
  // outside the shape, as the second index ends at 2; {1, 2, 3} is a full coordinate, where rank 1
  // means that single element. The private checks, such as requirePrefixInShape and
  // requireReferenceFits, have entries of their own that repeat parts of this text, so a changed
  // rule must be updated in both places.
  const std::string typedReference = "a typed reference at a prefix, no status: a rank past the arrays, a prefix "
                                     "longer than the rank or outside the shape, a reference of more dimensions "
                                     "than the view's trailing ones (rank 1 at a full coordinate is the element's "
                                     "own), a contiguous one over dimensions from its last to the view's last not "
                                     "packed in elements of its type, or a view past the Storage's bytes stops "
                                     "with a message before it is handed out "
                                     "(hostile_views_test, typed_references_test)";
  // Each overload has its own row, as with the three getSubTensor signatures, because one key
  // stands for one symbol. The shared strings are copied into the rows, so they may go out of
  // scope when the function returns. A reason tells why there is no status to sweep, then what
  // happens on bad input instead: a stop with a message, a plain answer, a tensor without data or
  // an exception. Many end with the test that covers this in brackets, a name to keep in step when
  // a test is renamed.
  return {
      {"kxtl::operator<<(std::ostream&, kxtl::Tensor const&)",
       "prints a tensor's type, extents and strides, reads no element; a rank past the arrays is printed as a number "
       "(serialize_test)"},
      {"kxtl::operator<<(std::ostream&, kxtl::TensorType const&)",
       "prints a tensor type's element type and extents; a rank past its array is printed as a number "
       "(element_type_test)"},
      {"kxtl::formatMismatchGrid[abi:cxx11](kxtl::Tensor const&)",
       "returns a picture, no status: a mask it cannot read is named in it (tensor_compare_test); a map it cannot "
       "allocate throws AllocationError"},
      {"kxtl::m30::intrinsic::crc32(unsigned int, kxtl::Tensor const&)",
       "returns the checksum and has no refusal to give: crc32Checked is its checked form"},
      {"kxtl::native::PrintCompileInfo(kxtl::Tensor&)",
       "prints the build's architecture, reads no element of its tensor"},
      {"kxtl::native::swapLastTwoAxes(kxtl::Tensor&)",
       "returns nothing: a rank outside 2..11 or a view past its Storage is left as given "
       "(block_quantized_matmul_test); a copy it cannot have throws AllocationError"},
      {"kxtl::Tensor::serialize() const",
       "returns bytes, no status: a rank past the arrays, a width no kernel moves or a view past its Storage stops "
       "with a message before any byte is read (hostile_views_test)"},
      {"kxtl::Tensor::cast(kxtl::ElementType) const",
       "returns a tensor, no status: a rank past the arrays, an uncastable type, a view past its Storage or an extent "
       "below 0 over bytes stops with a message before any element is read, which is read bytewise at any alignment "
       "(hostile_views_test, cast_test, cast_negative_extent_test)"},
      {"kxtl::Tensor::reinterpret(kxtl::ElementType) const",
       "returns a view, no status: a rank past the arrays stops with a message; where it copies, so do a width no "
       "kernel moves, a view past its Storage and extents past 64 bits (hostile_views_test)"},
      {"kxtl::Tensor::crop(ude::ArrayRef<long>, ude::ArrayRef<long>, ude::ArrayRef<long>) const", viewOf},
      {"kxtl::Tensor::getSubTensor(long) const", viewOf},
      {"kxtl::Tensor::getSubTensor(long, long) const", viewOf},
      {"kxtl::Tensor::getSubTensor(ude::ArrayRef<long>) const", viewOf},
      {"kxtl::Tensor::permute(ude::ArrayRef<long>) const", viewOf},
      {"kxtl::getSubTensorAlongDim(kxtl::Tensor const&, long, long)",
       "returns a view, no status: a rank past the arrays or a dimension outside it stops with a message before the "
       "arrays are read; an offset past 64 bits gives a view without storage; reads no element "
       "(view_functions_test)"},
      {"kxtl::broadcastView(kxtl::Tensor const&, ude::ArrayRef<long>, long)",
       "returns a view, no status: a rank past the arrays, a target shorter than it or of more than 11 extents stops "
       "with a message before the arrays are read; reads no element (view_functions_test)"},
      {"kxtl::Tensor::unsqueeze(long) const", viewOf},
      {"kxtl::Tensor::expandZeros(ude::ArrayRef<long>) const",
       "returns a tensor, no status: a rank past the arrays, a width no kernel moves or a view past its Storage stops "
       "with a message before anything is allocated (hostile_views_test); a size it cannot have throws "
       "AllocationError"},
      {"kxtl::Tensor kxtl::Tensor::full<short>(ude::ArrayRef<long>, short)", full},
      {"kxtl::Tensor kxtl::Tensor::full<signed char>(ude::ArrayRef<long>, signed char)", full},
      {"kxtl::Tensor kxtl::Tensor::full<unsigned char>(ude::ArrayRef<long>, unsigned char)", full},
      {"kxtl::Tensor kxtl::Tensor::full<unsigned short>(ude::ArrayRef<long>, unsigned short)", full},
      {"kxtl::Tensor::isContiguous(long) const",
       "a question: a rank past the arrays answers false without reading past them; reads no element "
       "(hostile_views_test)"},
      {"kxtl::Tensor::isOverlapped() const",
       "a question: a rank past the arrays answers false; reaches compared in 128 bits; reads no element "
       "(hostile_views_test, overlap_test)"},
      {"kxtl::Tensor::hasData() const",
       "a question: a rank past the arrays answers false; reads no element (hostile_views_test)"},
      {"kxtl::Tensor::Tensor(ude::ArrayRef<long>, ude::ArrayRef<long>, kxtl::ElementType, long, "
       "std::shared_ptr<kxtl::Storage>)",
       "a constructor: more than 11 extents or fewer strides than extents stop with a message before the arrays are "
       "written (tensor_view_test)"},
      {"kxtl::Tensor::deserialize(ude::ArrayRef<char>, bool)",
       "takes bytes, no status: a malformed buffer gives a tensor without data and a logged reason, a wrong magic "
       "number stops with a message (serialize_test)"},
      {"kxtl::Tensor::fill(kxtl::Tensor const&, ude::ArrayRef<long>, ude::ArrayRef<long>)",
       "returns nothing: a rank past the arrays or a view past its Storage stops with a message (hostile_views_test); "
       "nothing is allocated once it writes (failed_allocations_test)"},
      {"kxtl::Tensor::equal(kxtl::Tensor const&, kxtl::Tensor const&)",
       "answers a question: a rank past the arrays or a view past its Storage equals nothing (hostile_views_test); a "
       "copy it cannot have throws AllocationError"},
      {"kxtl::Tensor::sharesBytes(kxtl::Tensor const&) const",
       "compares two views' byte ranges and reads no element (hostile_views_test)"},
      {"kxtl::Tensor::mayShareBytes(kxtl::Tensor const&) const",
       "compares two views' Storages and reads no element (hostile_views_test)"},
      {"kxtl::Block::fromNative(kxtl::Tensor const&) const",
       "returns a tensor, no status: a rank past the arrays or a view past its Storage stops with a message "
       "(hostile_views_test)"},
      {"kxtl::Block::toNative(kxtl::Tensor const&) const",
       "returns a tensor, no status: a rank past the arrays or a view past its Storage stops with a message "
       "(hostile_views_test)"},
      // The members the installed header defines inline or as templates, and
      // the out-of-line parts they call.
      {"kxtl::Tensor::getShape() const",
       "the extents as an array, no status: a rank past the arrays stops with a message before they are read "
       "(hostile_views_test)"},
      {"kxtl::Tensor::getStrides() const",
       "the strides as an array, no status: a rank past the arrays stops with a message before they are read "
       "(hostile_views_test)"},
      {"kxtl::Tensor::arraysOfRank() const",
       "private, getShape's and getStrides' length: a rank past the arrays stops with a message (hostile_views_test)"},
      {"kxtl::Tensor::stopForRank(char const*)",
       "private: stops with \"rank out of range when <doing>\", reads nothing"},
      {"kxtl::Tensor::getElementByteWidth() const", "the width of the record's element type code; reads no array"},
      {"kxtl::Tensor::isScalar() const", "a question of the rank alone; reads no array"},
      {"ude::ArrayRef<float> kxtl::Tensor::getData<float>() const", typedSpan},
      {"ude::MutableArrayRef<float> kxtl::Tensor::getMutableData<float>() const", typedSpan},
      {"kxtl::Tensor::dataSpan(unsigned long) const", "private, getData's and getMutableData's span: " + typedSpan},
      {"kxtl::TensorRef<float, 1, false> kxtl::Tensor::getRef<float, 1, false>(ude::ArrayRef<long>) const &",
       typedReference},
      {"kxtl::MutableTensorRef<float, 1, false> kxtl::Tensor::getMutableRef<float, 1, false>(ude::ArrayRef<long>) "
       "const &",
       typedReference},
      {"kxtl::Tensor::requirePrefixInShape(ude::ArrayRef<long>) const",
       "private, getRef's check: a rank past the arrays, a prefix longer than the rank or an index outside "
       "the shape stops with a message (hostile_views_test, typed_references_test)"},
      {"kxtl::Tensor::requireReferenceFits(unsigned long, unsigned long, bool, unsigned long) const",
       "private, getRef's check of its template arguments: a rank past the arrays, a reference of more dimensions "
       "than the view's trailing ones or a contiguous one over dimensions from its last to the view's last not "
       "packed stops with a message (typed_references_test)"},
      {"kxtl::Tensor::referencePlacement(ude::ArrayRef<long>) const",
       "private, getRef's placement after its checks: the prefix's offset in 64 bits, an overflow placing nothing"},
      {"kxtl::Tensor::requireReferenceElements(unsigned long) const",
       "private, getRef's check of its element type: another width than the view's or a stride of no whole "
       "elements stops with a message (typed_references_test)"},
      {"kxtl::Tensor::stopForReferenceElements(unsigned long) const",
       "private: stops with a message naming the widths or the strides, reads no element (typed_references_test)"},
      {"kxtl::Tensor::stopForAlignment(unsigned long)",
       "private: stops with a message naming the alignment, reads nothing (tensor_span_test)"},
      {"kxtl::Tensor::prefixCovered(ude::ArrayRef<long>) const",
       "private, the prefix's length up to the rank getRef checked; reads no array"},
      {"kxtl::Tensor::elementsFrom(long, long) const",
       "private, getRef's extent of the axes from one on, of a rank it checked; a reach past 64 bits counts 0"},
      {"kxtl::promoteTensorTypes(kxtl::Tensor const&, kxtl::Tensor const&)",
       "answers a question of two records' element types: of their arrays it reads only a rank-1 record's first "
       "extent, and no element"},
      {"kxtl::getCoordOfOffset(kxtl::Tensor const&, long)",
       "returns a coordinate, no status: a rank past the arrays stops with a message before they are read; an index "
       "outside the elements, of a count past 64 bits too, gives none; reads no element"},
      {"kxtl::storageHasBytes(kxtl::Tensor const&)", "a question of the Storage's buffer; reads no array or element"},
  };
}

} // namespace sweep
