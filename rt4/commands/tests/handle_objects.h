// One object of each handle kind, made from the kxm4 writer's sample model
// through the exported functions and taken apart again, and the library
// file's exported symbols: the set-up the handle tests share.
#pragma once

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "command_fixture.h"
#include "handle.hpp"
#include "kxrt4/kxrt4.h"
#include "kxrt4/kxrt4_command.h"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4/kxrt4_model.h"
#include "sample_with_dsp.h"

namespace kxrt4_cmd::testing {

using Kind = kxrt4::handle::ObjectKind;
using Handle = Kxrt4ObjectHandle;

inline const char* KindName(Kind kind) {
    switch (kind) {
#define KXRT4_KIND_NAME(name) \
    case Kind::name:          \
        return #name;
        KXRT4_OBJECT_KINDS(KXRT4_KIND_NAME)
#undef KXRT4_KIND_NAME
    }
    return "?";
}

// The defined symbols of one type (STT_FUNC, STT_OBJECT) in the library
// file's dynamic symbol table.
inline std::set<std::string> ExportedSymbols(const char* path, unsigned type) {
    // Read whole in one call: a byte at a time takes seconds in the sanitizer build.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<char> file(in ? static_cast<size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(file.data(), static_cast<std::streamsize>(file.size()));
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    for (uint16_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        std::memcpy(&section, file.data() + header.e_shoff + uint64_t{i} * header.e_shentsize, sizeof section);
        if (section.sh_type != SHT_DYNSYM) continue;
        Elf64_Shdr strings;
        std::memcpy(&strings, file.data() + header.e_shoff + uint64_t{section.sh_link} * header.e_shentsize,
                    sizeof strings);
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + section.sh_offset + at, sizeof symbol);
            if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != type) continue;
            names.insert(file.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

// One of each kind of object and what they stand on, and taken apart again.
struct ObjectSet {
    std::vector<std::pair<Kind, Handle>> live;
    std::vector<Handle> bound;
    std::vector<std::unique_ptr<HostBlock>> blocks;
    Handle dsp_command{}, dsp_pipeline{};
    Handle constant_buffer{};  // a memspace's own buffer, handed out borrowed
    Arc<Variable> dynamic;

    ObjectSet() { live.reserve(64); }  // the references Make hands out stay valid
    Handle& Make(Kind kind) { return live.emplace_back(kind, Handle{}).second; }
    Handle& Of(Kind kind) {
        for (auto& [k, h] : live)
            if (k == kind) return h;
        static Handle none{};
        return none;
    }
};

// A command of the node with a buffer bound to each memspace the caller
// provides, and a pipeline of it.
inline void MakePipeline(ObjectSet& set, Handle node, Handle* command, Handle* pipeline) {
    Handle builder{};
    ASSERT_EQ(kxrt4CommandBuilderCreate(node, &builder), KXRT4_STATUS_OK);
    uint64_t count = 0;
    ASSERT_EQ(kxrt4NodeGetNumMemspaces(node, &count), KXRT4_STATUS_OK);
    for (uint64_t i = 0; i < count; ++i) {
        Handle memspace{}, constant{}, buffer{};
        ASSERT_EQ(kxrt4NodeGetMemspace(node, i, &memspace), KXRT4_STATUS_OK);
        if (kxrt4MemspaceGetConstantBuffer(memspace, &constant) == KXRT4_STATUS_OK && constant.object) {
            set.constant_buffer = constant;
            continue;
        }
        set.blocks.push_back(std::make_unique<HostBlock>(4096));
        ASSERT_EQ(kxrt4BufferCreate(memspace, set.blocks.back()->address(), &buffer), KXRT4_STATUS_OK);
        set.bound.push_back(buffer);
        ASSERT_EQ(kxrt4CommandBuilderBindBuffer(builder, buffer), KXRT4_STATUS_OK);
    }
    ASSERT_EQ(kxrt4CommandBuilderInto(&builder, command), KXRT4_STATUS_OK);
    Handle pipeline_builder{};
    ASSERT_EQ(kxrt4PipelineBuilderCreate({}, &pipeline_builder), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4PipelineBuilderPushCommand(pipeline_builder, *command), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4PipelineBuilderInto(&pipeline_builder, pipeline), KXRT4_STATUS_OK);
}

inline void MakeSet(ObjectSet& set, const std::vector<uint8_t>& file) {
    Handle& kxm = set.Make(Kind::Kxm);
    ASSERT_EQ(kxrt4KxmCreateByAddress({}, file.data(), file.size(), 0, &kxm), KXRT4_STATUS_OK);
    // The model's version dies with the model; the runtime's lives for good.
    if (kxrt4KxmGetToolkitVersion(kxm, &set.Make(Kind::Version)) != KXRT4_STATUS_OK || !set.Of(Kind::Version).object) {
        ASSERT_EQ(kxrt4GetToolkitVersion(&set.Of(Kind::Version)), KXRT4_STATUS_OK);
    }
    const Kxrt4LoggerConfig config{KXRT4_LOG_LEVEL_ERROR, nullptr, nullptr};
    ASSERT_EQ(kxrt4LoggerCreate(&config, &set.Make(Kind::Logger)), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4InstanceBuilderCreate(0, &set.Make(Kind::InstanceBuilder)), KXRT4_STATUS_OK);
    Handle builder{};
    ASSERT_EQ(kxrt4InstanceBuilderCreate(0, &builder), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4InstanceBuilderInto(&builder, &set.Make(Kind::Instance)), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4PreInitBuilderCreate(&set.Make(Kind::PreInitBuilder)), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4PreInitBuilderCreate(&builder), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4PreInitBuilderInto(&builder, &set.Make(Kind::PreInit)), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4KxmHeaderCreateByAddress({}, file.data(), file.size(), &set.Make(Kind::KxmHeader)),
              KXRT4_STATUS_OK);
    Handle& graph = set.Make(Kind::Graph);
    ASSERT_EQ(kxrt4KxmGetGraphByName(kxm, "main", &graph), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4KxmGetGraphGroup(kxm, 0, &set.Make(Kind::GraphGroup)), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4KxmGetDescription(kxm, &set.Make(Kind::Description)), KXRT4_STATUS_OK);
    // The sample has no dynamic tensor: a variable of one made here.
    const auto shapes = MakeMemspace("shapes", 64, MemspaceUsage::Temporary);
    set.dynamic = MakeTensorVariable("d", {KXRT4_TYPE_TAG_F32, {kDynamic}, {4}, {}, {}, DynamicInfo{{}, shapes, 0, 8}},
                                     MakeMemspace("in", 64, MemspaceUsage::GraphInput));
    ASSERT_EQ(kxrt4VariableGetTensorDynamicInfo(BorrowedHandle(set.dynamic.get()), &set.Make(Kind::DynamicInfo)),
              KXRT4_STATUS_OK);
    Handle& node = set.Make(Kind::Node);
    ASSERT_EQ(kxrt4GraphGetNode(graph, 0, &node), KXRT4_STATUS_OK);
    Handle& variable = set.Make(Kind::Variable);
    ASSERT_EQ(kxrt4GraphGetInputVariable(graph, 0, &variable), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4VariableGetType(variable, &set.Make(Kind::Type)), KXRT4_STATUS_OK);
    Handle& memspace = set.Make(Kind::Memspace);
    ASSERT_EQ(kxrt4VariableGetMemspace(variable, &memspace), KXRT4_STATUS_OK);
    ASSERT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.create(1, 0, &set.Make(Kind::LogicalDevice)), KXRT4_STATUS_OK);
    set.blocks.push_back(std::make_unique<HostBlock>(4096));
    Handle& buffer = set.Make(Kind::Buffer);
    ASSERT_EQ(kxrt4BufferCreate(memspace, set.blocks.back()->address(), &buffer), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4ValueBuilderCreate(variable, &set.Make(Kind::ValueBuilder)), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4ValueBuilderCreate(variable, &builder), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4ValueBuilderSetBuffer(builder, buffer), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4ValueBuilderInto(&builder, &set.Make(Kind::Value)), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4CommandBuilderCreate(node, &set.Make(Kind::CommandBuilder)), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4PipelineBuilderCreate({}, &set.Make(Kind::PipelineBuilder)), KXRT4_STATUS_OK);
    ASSERT_NO_FATAL_FAILURE(MakePipeline(set, node, &set.Make(Kind::Command), &set.Make(Kind::Pipeline)));
    ASSERT_EQ(kxrt4PipelineGetNmuTask2(set.Of(Kind::Pipeline), 0, &set.Make(Kind::NmuTask)), KXRT4_STATUS_OK);
    Handle dsp_node{};
    ASSERT_EQ(kxrt4GraphGetNode(graph, 2, &dsp_node), KXRT4_STATUS_OK);
    ASSERT_NO_FATAL_FAILURE(MakePipeline(set, dsp_node, &set.dsp_command, &set.dsp_pipeline));
    ASSERT_EQ(kxrt4PipelineGetDspTask(set.dsp_pipeline, &set.Make(Kind::DspTask)), KXRT4_STATUS_OK);
}

inline void TakeApart(ObjectSet& set) {
    kxrt4PipelineDestroy(&set.dsp_pipeline);
    kxrt4CommandDestroy(&set.dsp_command);
    kxrt4PipelineDestroy(&set.Of(Kind::Pipeline));
    kxrt4CommandDestroy(&set.Of(Kind::Command));
    kxrt4PipelineBuilderInto(&set.Of(Kind::PipelineBuilder), nullptr);
    kxrt4CommandBuilderInto(&set.Of(Kind::CommandBuilder), nullptr);
    kxrt4ValueDestroy(&set.Of(Kind::Value));
    kxrt4ValueBuilderInto(&set.Of(Kind::ValueBuilder), nullptr);
    for (auto& b : set.bound) kxrt4BufferDestroy(&b);
    kxrt4BufferDestroy(&set.Of(Kind::Buffer));
    KXRT4_LOGICAL_DEVICE_IAPI.release(&set.Of(Kind::LogicalDevice));
    kxrt4KxmDestroy(&set.Of(Kind::Kxm));
    kxrt4KxmHeaderDestroy(&set.Of(Kind::KxmHeader));
    kxrt4InstanceBuilderInto(&set.Of(Kind::InstanceBuilder), nullptr);
    kxrt4PreInitBuilderInto(&set.Of(Kind::PreInitBuilder), nullptr);
    kxrt4LoggerDestroy(&set.Of(Kind::Logger));
    set.dynamic.Reset();
    set.blocks.clear();
}

}  // namespace kxrt4_cmd::testing
