/*
 * Checks how broadcastBinary rewrites two operand views in place so that both take the output's
 * shape, and which BroadcastKind it returns. The views lie over one shared buffer, with strides in
 * bytes, and are compared afterwards by shape, strides, offset and storage; element values play no
 * part. A hand-written table pins the kinds, and a second set of cases compares the strides with
 * numpy's.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kxtl/broadcast.h"
#include "index_cases.h"
#include "tensor_test_support.h"

namespace kxtl {
namespace {

using test::BroadcastCase;
using test::broadcastCases;

// The offset of 4 bytes differs from the output's 0, so an operand that lost its offset or took
// the output's would show.
Tensor viewOf(const Tensor &base, std::vector<long> shape, std::vector<long> strides) {
  return test::makeView(base, shape, strides, 4);
}

struct Case {
  std::vector<long> out;
  std::vector<long> lhsShape, lhsStrides;
  std::vector<long> rhsShape, rhsStrides;
  std::vector<long> lhsViewShape, lhsViewStrides;
  std::vector<long> rhsViewShape, rhsViewStrides;
  BroadcastKind kind;
};

TEST(BroadcastBinary, TableOfCases) {
  // In the first row rhs {3} gains a leading dimension of stride 0 but still steps by 4 in its
  // last one, and counts as v. In the second, lhs {2, 1} steps between rows but has stride 0 in
  // the last dimension, and counts as s. The last row stretches extent 3 to 6 with stride 0.
  const std::vector<Case> cases = {
      {{2, 3}, {2, 3}, {12, 4}, {3}, {4}, {2, 3}, {12, 4}, {2, 3}, {0, 4}, BroadcastKind::vv},
      {{2, 3}, {2, 1}, {4, 4}, {2, 3}, {12, 4}, {2, 3}, {4, 0}, {2, 3}, {12, 4}, BroadcastKind::sv},
      {{2, 3}, {2, 3}, {12, 4}, {2, 1}, {4, 4}, {2, 3}, {12, 4}, {2, 3}, {4, 0}, BroadcastKind::vs},
      {{2, 3}, {2, 1}, {4, 4}, {1, 1}, {4, 4}, {2, 3}, {4, 0}, {2, 3}, {0, 0}, BroadcastKind::vs},
      {{4, 5}, {4, 5}, {20, 4}, {}, {}, {4, 5}, {20, 4}, {4, 5}, {0, 0}, BroadcastKind::vs},
      {{4, 5}, {}, {}, {4, 5}, {20, 4}, {4, 5}, {0, 0}, {4, 5}, {20, 4}, BroadcastKind::sv},
      {{}, {}, {}, {}, {}, {}, {}, {}, {}, BroadcastKind::vv},
      {{1, 3}, {1, 3}, {12, 4}, {1, 3}, {12, 4}, {1, 3}, {12, 4}, {1, 3}, {12, 4}, BroadcastKind::vv},
      {{6}, {3}, {4}, {6}, {4}, {6}, {0}, {6}, {4}, BroadcastKind::sv},
  };
  const Tensor base = test::makeIota<float>({64}, ElementType::f32);
  for (const Case &c : cases) {
    const Tensor out = test::makeView(base, c.out, getStrides(c.out, 4), 0);
    Tensor lhs = viewOf(base, c.lhsShape, c.lhsStrides);
    Tensor rhs = viewOf(base, c.rhsShape, c.rhsStrides);
    // Counted once both operands exist, so an equal count afterwards means the rewritten views
    // hold no extra reference.
    const long countBefore = base.storage.use_count();
    EXPECT_EQ(broadcastBinary(out, lhs, rhs), c.kind) << out;
    EXPECT_EQ(lhs.getShape().vec(), c.lhsViewShape);
    EXPECT_EQ(lhs.getStrides().vec(), c.lhsViewStrides);
    EXPECT_EQ(rhs.getShape().vec(), c.rhsViewShape);
    EXPECT_EQ(rhs.getStrides().vec(), c.rhsViewStrides);
    EXPECT_EQ(lhs.offset, 4);
    EXPECT_EQ(rhs.offset, 4);
    EXPECT_EQ(lhs.storage, base.storage);
    EXPECT_EQ(base.storage.use_count(), countBefore);
  }
}

TEST(BroadcastBinary, ViewsAgreeWithNumpyBroadcastTo) {
  const Tensor base = test::makeIota<signed char>({1}, ElementType::si8);
  for (const BroadcastCase &c : broadcastCases) {
    const Tensor out = test::makeView(base, c.out, getStrides(c.out, c.elementSize), 0);
    Tensor lhs = test::makeView(base, c.operandShape, c.operandStrides, 0);
    Tensor rhs = out;
    broadcastBinary(out, lhs, rhs);
    EXPECT_EQ(lhs.getShape().vec(), c.out);
    // numpy writes 0 for a size-1 dimension that is never stepped; such a
    // dimension keeps its own stride here, so only stepped ones compare.
    for (std::size_t d = 0; d < c.out.size(); ++d)
      if (c.out[d] != 1) {
        EXPECT_EQ(lhs.strides[d], c.viewStrides[d])
            << test::makeView(base, c.operandShape, c.operandStrides, 0) << " dimension " << d;
      }
  }
}

} // namespace
} // namespace kxtl
