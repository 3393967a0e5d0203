// Resizer conversion with fusion and the resizers-first order both switched
// off (the settings are read once per process).
#include "jit_model.h"

namespace kxrt4_loader::testing {
namespace {

TEST_F(JitNodeTest, WithoutFusionEveryResizerIsARun) {
    ResizerModel model;
    for (int i = 0; i < 3; ++i)
        model.AddResizer("r" + std::to_string(i) + "_jit_resizer", "jit::M30ResizeInputNV12_V2", true);
    const auto& g = Load(model);
    ASSERT_EQ(g.nodes.size(), 6u);
    for (size_t run = 0; run < 3; ++run) {
        const auto& cpu = *g.nodes[2 * run];
        EXPECT_EQ(cpu.name, "r" + std::to_string(run) + "_jit_resizer_cpu");
        EXPECT_EQ(cpu.operation_name, "jit::M30ResizeInputNV12_V2");
        EXPECT_EQ(cpu.outputs[0]->offset, run * kSlot);
        EXPECT_EQ(cpu.outputs[0]->memspace->Size(), 3 * kSlot);
        EXPECT_EQ(Registers(*g.nodes[2 * run + 1]), (std::vector<uint32_t>{2, 3, 4, 5, 6, 1}));
    }
}

TEST_F(JitNodeTest, WithoutReorderingResizersKeepTheirPlace) {
    ResizerModel model;
    model.AddPlain("p0");
    model.AddResizer("a_jit_resizer", "jit::M30ResizeInputY_V2");
    model.AddPlain("p2");
    model.AddResizer("b_jit_resizer", "jit::M30ResizeInputY");
    const auto& g = Load(model);
    EXPECT_EQ(Names(g), (std::vector<std::string>{"p0", "a_jit_resizer_cpu", "a_jit_resizer_nmu", "p2",
                                                  "b_jit_resizer_cpu", "b_jit_resizer_nmu"}));
    // A node after a resizer follows its NMU node.
    ASSERT_EQ(g.nodes[3]->ancestors.size(), 1u);
    EXPECT_EQ(g.nodes[3]->ancestors[0].get(), g.nodes[2].get());
}

}  // namespace
}  // namespace kxrt4_loader::testing
