// An identity remap map of width x height points and the wrapper made from
// it, for a remap test that needs one of either unit.
#pragma once

#include <cstdint>

#include "dsp_test_util.h"
#include "kx_vp_remap.h"

namespace dsp_test {

class IdentityMapWrap {
public:
    IdentityMapWrap(int32_t width, int32_t height, uint64_t backend)
        : points_(static_cast<uint64_t>(width) * height * 16) {
        auto* points = static_cast<double*>(points_.data());
        for (int64_t i = 0; i < static_cast<int64_t>(width) * height; ++i) {
            points[2 * i] = static_cast<double>(i % width);
            points[2 * i + 1] = static_cast<double>(i / width);
        }
        kxVPRemapParam param{points_.phy(), points_.data(), width, height, width, height, 1, 0, 0,
                             KX_VP_IMAGE_TYPE_F64C2};
        if (kxVPCreateMapWrap(&wrap_, &param, backend) != 0) wrap_ = nullptr;
    }
    ~IdentityMapWrap() {
        if (wrap_ != nullptr) kxVPReleaseMapWrap(wrap_);
    }
    IdentityMapWrap(const IdentityMapWrap&) = delete;
    IdentityMapWrap& operator=(const IdentityMapWrap&) = delete;
    // Null when it could not be made.
    kxVPMapWrap_t get() const { return wrap_; }

private:
    SharedBuffer points_;
    kxVPMapWrap_t wrap_ = nullptr;
};

}  // namespace dsp_test
