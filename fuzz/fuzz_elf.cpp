// Embedded ELF objects: parsed, then every section, symbol and relocation
// the reader hands out is touched, so that a span or a name outside the
// object shows.
#include <cstdint>
#include <string_view>
#include <vector>

#include "elf_reader.h"

namespace {

volatile uint8_t sink;

void Touch(std::string_view text) {
  if (!text.empty()) sink = static_cast<uint8_t>(text.front() ^ text.back());
}

void Touch(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) sink = bytes.front() ^ bytes.back();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  auto parsed = kxrt4_model::ElfObject::Parse(bytes);
  if (!parsed.object) return 0;
  const kxrt4_model::ElfObject& object = *parsed.object;
  for (const auto& section : object.Sections()) {
    Touch(section.name);
    Touch(section.bytes);
    if (object.FindSection(section.name) == nullptr) __builtin_trap();
  }
  for (const auto* symbols : {&object.Symbols(), &object.DynamicSymbols()})
    for (const auto& symbol : *symbols) Touch(symbol.name);
  if (!object.Symbols().empty()) (void)object.FindSymbol(object.Symbols().back().name);
  for (const auto& table : object.RelocationTables()) sink = static_cast<uint8_t>(table.entries.size());
  (void)object.DynamicRelocations();
  return 0;
}
