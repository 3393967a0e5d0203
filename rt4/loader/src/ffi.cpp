// The exported loading functions: argument checks in their fixed order, then
// the file or memory load, then the owned handle.
#include <cstring>
#include <string>

#include "env_config.hpp"
#include "ffi_support.h"
#include "handle.hpp"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4_fb/verifier.h"
#include "log.hpp"
#include "os.hpp"
#include "panic.hpp"
#include "parsing.h"

namespace kxrt4_loader {
namespace {

constexpr const char* kParseFailure =
    "Parse to parse Kxm file. Kxm file is corrupted, or libkxrt4.so needs to be updated";

Kxrt4Status Code(Status s) { return kxrt4::to_c(s); }

// An image shorter than the ELF magic fails as the ELF check fails one, with
// the same two lines.
AnyError RefuseShortImage() {
    AnyError error = BadData(target::kLoaderParsing, kxm4::parsing::kNotElfMessage);
    KXRT4_LOG_ERROR(target::kLoaderParsing, "{}", kParseFailure);
    return error;
}

// Steps 2 to 4 of the common checks: null, alignment, then the slot cleared.
bool PrepareOut(Kxrt4ObjectHandle* out, Kxrt4Status* status) {
    if (out == nullptr) {
        *status = Code(Status::InvalidArgument);
        return false;
    }
    kxrt4::handle::check_aligned(out, 8);
    *out = kxrt4::handle::empty();
    return true;
}

bool ValidName(const char* name) {
    if (name == nullptr) return false;
    std::string ignored;
    return kxrt4_fb::ValidateUtf8({reinterpret_cast<const uint8_t*>(name), std::strlen(name)}, &ignored);
}

// A file without the ELF magic is copied in only to be refused by the ELF
// check; one shorter than the magic is refused before any NMU memory is taken.
Result<kxrt4_mem::UnifiedBuffer> CopyNonElfFile(const std::string& name) {
    auto bytes = kxrt4_os::io::read_file(name);
    if (!bytes.ok()) {
        AnyError error = bytes.error.to_any_error();
        KXRT4_LOG_ERROR(target::kUnified, "{}", error.with_causes());
        return error;
    }
    if (bytes.value.size() < 4) return RefuseShortImage();
    auto block = kxrt4_mem::UnifiedBuffer::from_slice(bytes.value, "kxm");
    if (!block) return Err(Status::ResourceExhausted, target::kUnified, "Cannot load kxm file from `" + name + "`");
    return block;
}

// The blocks whose CRC-32C the copy that brings a model into its block takes,
// when the section checksums will be checked. Settings that cannot be read
// are left to the check, which stops the process where it always did.
kxrt4::Crc32cBlocks* ChecksumBlocks(kxrt4::Crc32cBlocks& blocks) {
    const kxrt4::EnvConfig* settings = kxrt4::EnvConfig::Peek();
    return settings && settings->enable_crc_check_on() ? &blocks : nullptr;
}

}  // namespace

// The file load: an ELF file is read straight into the model's block; any
// other file is copied in only to be refused by the ELF check.
Result<std::unique_ptr<kxrt4_model::Kxm>> load_kxm_file(const std::string& name) {
    KXRT4_LOG_INFO(target::kLoaderParsing, "Load kxm from file; filename=\"{}\"", name);
    // One open serves the look at the ELF magic and the read.
    auto file = kxm4::parsing::ModelFile::open(name);
    if (!file) return file.take_error();
    const bool elf = file.value().elf();
    kxrt4::Crc32cBlocks blocks;
    kxrt4::Crc32cBlocks* crcs = elf ? ChecksumBlocks(blocks) : nullptr;
    auto block = elf ? kxrt4_mem::UnifiedBuffer::from_open_file(file.value().fd(), file.value().length(), name, "kxm",
                                                                crcs)
                     : CopyNonElfFile(name);
    if (!block) return block.take_error();
    auto model = parsing::check_elf_full(block.take(), crcs);
    if (!model) KXRT4_LOG_ERROR(target::kLoaderParsing, "{}", kParseFailure);
    return model;
}

}  // namespace kxrt4_loader

using namespace kxrt4_loader;

namespace {

// A destroyed model's objects go first; its image stays while nodes still
// hold it.
void FreeModel(void* object) {
    auto* model = static_cast<kxrt4_model::Kxm*>(object);
    std::shared_ptr<void> image = std::move(model->model_image);
    delete model;
    image.reset();
}

Kxrt4Status HeaderByAddress(const void* address, size_t length, Kxrt4ObjectHandle* out) {
    Kxrt4Status status = 0;
    if (!PrepareOut(out, &status)) return status;
    if (address == nullptr) return Code(Status::InvalidArgument);
    return kxrt4::guard([&]() -> Kxrt4Status {
        auto header = parsing::check_elf({static_cast<const uint8_t*>(address), length});
        if (!header) return Code(Status::BadData);
        *out = kxrt4::handle::owned(header.take().release());
        return KXRT4_STATUS_OK;
    });
}

Kxrt4Status HeaderByFilename(const char* filename, Kxrt4ObjectHandle* out) {
    Kxrt4Status status = 0;
    if (!PrepareOut(out, &status)) return status;
    if (!ValidName(filename)) return Code(Status::InvalidArgument);
    return kxrt4::guard([&]() -> Kxrt4Status {
        const std::string name(filename);
        KXRT4_LOG_INFO(target::kLoaderParsing, "Load kxm header from file {}", name);
        auto elf = kxm4::parsing::is_elf_file(name);
        if (!elf) return Code(Status::BadData);
        if (!elf.value()) {
            KXRT4_LOG_ERROR(target::kLoaderParsing, "{}", kxm4::parsing::kNotElfMessage);
            return Code(Status::BadData);
        }
        auto header = kxm4::parsing::parse_header_file(name);
        if (!header) return Code(Status::BadData);
        *out = kxrt4::handle::owned(header.take().release());
        return KXRT4_STATUS_OK;
    });
}

}  // namespace

extern "C" {

KXRT4_API Kxrt4Status kxrt4KxmHeaderCreateByAddress(Kxrt4ObjectHandle, const void* address, size_t length,
                                                    Kxrt4ObjectHandle* out) {
    return HeaderByAddress(address, length, out);
}

KXRT4_API Kxrt4Status kxrt4KxmHeaderCreateByAddress2(Kxrt4ObjectHandle context, const void* address, size_t length,
                                                     Kxrt4ObjectHandle* out) {
    if (context.object == 0) return Code(Status::InvalidArgument);
    return HeaderByAddress(address, length, out);
}

KXRT4_API Kxrt4Status kxrt4KxmHeaderCreateByFilename(Kxrt4ObjectHandle, const char* filename,
                                                     Kxrt4ObjectHandle* out) {
    return HeaderByFilename(filename, out);
}

KXRT4_API Kxrt4Status kxrt4KxmHeaderCreateByFilename2(Kxrt4ObjectHandle context, const char* filename,
                                                      Kxrt4ObjectHandle* out) {
    if (context.object == 0) return Code(Status::InvalidArgument);
    return HeaderByFilename(filename, out);
}

KXRT4_API Kxrt4Status kxrt4KxmCreateByAddress(Kxrt4ObjectHandle, const void* address, size_t length, uint64_t,
                                              Kxrt4ObjectHandle* out) {
    Kxrt4Status status = 0;
    if (!PrepareOut(out, &status)) return status;
    if (address == nullptr) return Code(Status::InvalidArgument);
    return kxrt4::guard([&]() -> Kxrt4Status {
        const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(address), length);
        // Shorter than the ELF magic: refused before any NMU memory is taken.
        if (length < 4) return Code(RefuseShortImage().status());
        kxrt4::Crc32cBlocks blocks;
        kxrt4::Crc32cBlocks* crcs = ChecksumBlocks(blocks);
        auto block = kxrt4_mem::UnifiedBuffer::from_slice(bytes, "kxm", crcs);
        if (!block) return Code(Status::ResourceExhausted);
        auto model = parsing::check_elf_full(block.take(), crcs);
        if (!model) {
            KXRT4_LOG_ERROR(target::kLoaderParsing, "{}", kParseFailure);
            return Code(Status::BadData);
        }
        *out = kxrt4::handle::owned(model.take().release());
        return KXRT4_STATUS_OK;
    });
}

KXRT4_API Kxrt4Status kxrt4KxmCreateByFilename(Kxrt4ObjectHandle, const char* filename, uint64_t,
                                               Kxrt4ObjectHandle* out) {
    Kxrt4Status status = 0;
    if (!PrepareOut(out, &status)) return status;
    if (!ValidName(filename)) return Code(Status::InvalidArgument);
    return kxrt4::guard([&]() -> Kxrt4Status {
        auto model = load_kxm_file(filename);
        if (!model) return Code(model.error().status());
        *out = kxrt4::handle::owned(model.take().release());
        return KXRT4_STATUS_OK;
    });
}

KXRT4_API Kxrt4Status kxrt4KxmDestroy(Kxrt4ObjectHandle* kxm) {
    return kxrt4_model::DestroyOwned<kxrt4_model::Kxm, &FreeModel>(kxm);
}

}  // extern "C"
