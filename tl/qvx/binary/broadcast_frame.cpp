/*
 * Decides how two operand shapes broadcast against each other. Two predicates recognise a repeated
 * row or column after right alignment. Other unequal shapes are merged into as few dimensions as
 * possible, and the compact rank then picks a loop bucket of 2, 4 or 8. Nothing is kept between
 * calls; results go into the caller's lists and references.
 */
#include "broadcast_frame.h"

#include "kxtl/context.h"
#include "shape_size.h"

namespace kxtl::qvx {

// Appends to x and y, so both must be empty on entry. Shapes [2,3,4] and [4] give y = [1,1,4].
void AlignBroadcastShapes(const std::vector<long> &a, const std::vector<long> &b, std::vector<long> &x,
                          std::vector<long> &y) {
  x.insert(x.end(), a.begin(), a.end());
  y.insert(y.end(), b.begin(), b.end());
  if (a.size() > b.size())
    y.insert(y.begin(), a.size() - b.size(), 1);
  else if (b.size() > a.size())
    x.insert(x.begin(), b.size() - a.size(), 1);
}

bool IsBroadcastBSOpS(const std::vector<long> &a, const std::vector<long> &b, long &rows, long &rowLength) {
  std::vector<long> x, y;
  AlignBroadcastShapes(a, b, x, y);
  const std::size_t n = x.size();
  std::size_t first = 0;
  while (first < n && y[first] == 1)
    ++first;
  // After b's leading 1s, each dimension must match exactly: [2,3,4] with [3,4] gives 2 rows of
  // 12.
  for (std::size_t i = first; i < n; ++i)
    if (x[i] != y[i])
      return false;
  rowLength = NumElements(b);
  rows = rowLength == 0 ? 0 : NumElements(a) / rowLength;
  return true;
}

bool IsBroadcastBSOpB1(const std::vector<long> &a, const std::vector<long> &b, long &rows, long &rowLength) {
  std::vector<long> x, y;
  AlignBroadcastShapes(a, b, x, y);
  std::size_t m = y.size();
  while (m > 0 && y[m - 1] == 1)
    --m;
  // Mirror case, with b's trailing 1s dropped: [2,3,4] with [2,1,1] gives 2 rows of 12.
  for (std::size_t i = m; i-- > 0;)
    if (x[i] != y[i])
      return false;
  rows = NumElements(b);
  rowLength = rows == 0 ? 0 : NumElements(a) / rows;
  return true;
}

namespace {

// The compact dimensions of the broadcast, without the buckets' sizes.
std::uint32_t compactShapes(const std::vector<long> &lhs, const std::vector<long> &rhs, const std::vector<long> &out,
                            std::vector<long> &lhsCompact, std::vector<long> &rhsCompact,
                            std::vector<long> &outCompact) {
  if (lhs == rhs)
    return 0;
  const std::size_t n = out.size();
  // At most one entry is written per dimension, so n entries suffice; the minimum of 8 lets the
  // largest bucket find 1s in unused places.
  const std::size_t length = n > 8 ? n : 8;
  for (std::vector<long> *compact : {&lhsCompact, &rhsCompact, &outCompact})
    compact->resize(length, 1);
  const auto aligned = [n](const std::vector<long> &shape, std::size_t i) {
    const std::size_t missing = n - shape.size();
    return i < missing ? 1L : shape[i - missing];
  };
  long pl = 1, pr = 1, po = 1;
  std::uint32_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const long l = aligned(lhs, i);
    const long r = aligned(rhs, i);
    const long o = out[i];
    // A run grows while both sides match or one side has stayed at 1. Shapes [2,3,4] and [2,1,4]
    // cannot merge and give rank 3, whereas [3,4] against [1,1] becomes 12 against 1.
    if ((l == r && pl == pr) || pl * l <= 1 || pr * r <= 1) {
      pl *= l;
      pr *= r;
      po *= o;
    } else {
      lhsCompact[k] = pl;
      rhsCompact[k] = pr;
      outCompact[k] = po;
      ++k;
      pl = l;
      pr = r;
      po = o;
    }
  }
  if (!(pl <= 1 && pr <= 1)) {
    lhsCompact[k] = pl;
    rhsCompact[k] = pr;
    outCompact[k] = po;
    ++k;
  }
  return k;
}

} // namespace

std::uint32_t BinaryBroadcastShapeCompact(const std::vector<long> &lhs, const std::vector<long> &rhs,
                                          const std::vector<long> &out, std::vector<long> &lhsCompact,
                                          std::vector<long> &rhsCompact, std::vector<long> &outCompact) {
  const std::uint32_t k = compactShapes(lhs, rhs, out, lhsCompact, rhsCompact, outCompact);
  // Equal shapes leave the lists empty, and resizing them would fill in zeros that the walk
  // divides by. Callers handle equal shapes beforehand.
  if (lhs != rhs)
    BinaryBroadcastShapeCompactAssign(k, lhsCompact, rhsCompact, outCompact);
  return k;
}

std::uint32_t compactBroadcastRank(const std::vector<long> &lhs, const std::vector<long> &rhs,
                                   const std::vector<long> &out) {
  std::vector<long> lhsCompact, rhsCompact, outCompact;
  return compactShapes(lhs, rhs, out, lhsCompact, rhsCompact, outCompact);
}

// Has to follow the branches of ComputerHelper, since a shape accepted here must find a loop
// there.
bool broadcastFrameComputes(const std::vector<long> &lhs, const std::vector<long> &rhs, const std::vector<long> &out) {
  long rows = 0;
  long length = 0;
  if (lhs == rhs || NumElements(lhs) == 1 || NumElements(rhs) == 1 || IsBroadcastBSOpS(lhs, rhs, rows, length) ||
      IsBroadcastBSOpS(rhs, lhs, rows, length) || IsBroadcastBSOpB1(lhs, rhs, rows, length) ||
      IsBroadcastBSOpB1(rhs, lhs, rows, length))
    return true;
  return compactBroadcastRank(lhs, rhs, out) <= 8;
}

void BinaryBroadcastShapeCompactAssign(std::uint32_t ndim, std::vector<long> &lhsCompact, std::vector<long> &rhsCompact,
                                       std::vector<long> &outCompact) {
  const std::function<void(std::uint32_t)> resize = [&](std::uint32_t bucket) {
    lhsCompact.resize(bucket, 0);
    rhsCompact.resize(bucket, 0);
    outCompact.resize(bucket, 0);
  };
  // For rank 3 the lists are cut to 4 entries, the last being 1. Above 8 they keep their length
  // and both errors are logged.
  DispatchRankBucket(ndim, resize);
  if (ndim > 8)
    Context::get().error("Too many broadcast dimensions with operands");
}

void DispatchRankBucket(std::uint32_t rank, const std::function<void(std::uint32_t)> &loop) {
  if (rank > 8) {
    Context::get().error("NDim too large");
    return;
  }
  loop(rank <= 2 ? 2u : (rank <= 4 ? 4u : 8u));
}

} // namespace kxtl::qvx
