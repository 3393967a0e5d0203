// The device stand-in reset and the kxm4 writer's sample model, with its DSP
// node, made: the start of the tests that load the sample through the
// exported functions.
#pragma once

#include <kx_nmu.h>

#include <cstdint>
#include <vector>

#include "kxm4_builder.h"
#include "model_fixture.h"

namespace kxrt4_cmd::testing {

inline std::vector<uint8_t> SampleWithDsp() {
    kxrt4_model::testing::EnsureTestMarch();
    kx_nmu_test_reset();
    kx_nmu_test_set_defer_pre_process(1);
    kxrt4_loader::testing::SampleOptions options;
    options.with_dsp = true;
    return kxrt4_loader::testing::SampleModel(options);
}

}  // namespace kxrt4_cmd::testing
