// The entries and kernels read the process's march, fixed once per process:
// Nmu30p here (alignment 64, 8 MiB of SRAM, 32 registers).
#include <gtest/gtest.h>

#include "march_params.hpp"

namespace {

class ProcessMarch : public ::testing::Environment {
public:
    void SetUp() override { kxrt4::fill_march_slots(kxrt4::NmuMarch::Nmu30p); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ProcessMarch);

}  // namespace
