// What the loader's tests share: a fixture that fixes the test march, keeps
// the log lines, resets the NMU stand-in and checks that no NMU block is left
// behind; loading through the exported functions; a temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <kx_nmu.h>

#include <string>
#include <vector>

#include "elf_writer.h"
#include "kxm4_builder.h"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4/kxrt4_model.h"
#include "model_fixture.h"
#include "test_dir.h"

namespace kxrt4_loader::testing {

struct Loaded {
    Kxrt4Status status = 0;
    Kxrt4ObjectHandle handle{};
};

inline Loaded LoadFromMemory(const std::vector<uint8_t>& bytes) {
    Loaded l;
    l.status = kxrt4KxmCreateByAddress({}, bytes.data(), bytes.size(), 0, &l.handle);
    return l;
}

inline Loaded LoadFromFile(const std::string& path) {
    Loaded l;
    l.status = kxrt4KxmCreateByFilename({}, path.c_str(), 0, &l.handle);
    return l;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        kx_nmu_test_reset();
        live_blocks_ = kx_nmu_test_live_blocks();
    }
    void TearDown() override {
        for (auto& h : loaded_) kxrt4KxmDestroy(&h);
        EXPECT_EQ(kx_nmu_test_live_blocks(), live_blocks_) << "NMU memory left behind";
        kx_nmu_test_reset();
    }
    // Keeps a loaded model until the end of the test.
    Kxrt4ObjectHandle Keep(const Loaded& l) {
        loaded_.push_back(l.handle);
        return l.handle;
    }
    // Frees a kept model before the end of the test.
    void Destroy(Kxrt4ObjectHandle& h) {
        for (auto& kept : loaded_)
            if (kept.object == h.object) kept = {};
        kxrt4KxmDestroy(&h);
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_.File(name);
        EXPECT_TRUE(kxrt4_model::testing::WriteFile(path, bytes));
        return path;
    }
    bool Logged(const std::string& target, const std::string& message) const { return log_.Has(target, message); }
    const std::vector<std::string>& Lines() const { return log_.Lines(); }

    kxrt4_model::testing::LogCapture log_;
    kxrt4_model::testing::TestDir dir_;

private:
    uint32_t live_blocks_ = 0;
    std::vector<Kxrt4ObjectHandle> loaded_;
};

}  // namespace kxrt4_loader::testing
