// Writes the seed corpora of the fuzz targets, one directory per target
// under the directory given, from the system's own builders and encoders,
// and the hand-made inputs that reproduce faults found before
// ("repro-" files).
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "elf_writer.h"
#include "kx_mem.h"
#include "kxrt4_fb/kxm_info.h"
#include "kxrt4_fb/task_schema.h"
#include "kxrt4_fb/testing/model_info_builder.h"
#include "kxtl/contiguous.h"
#include "kxtl/tensor.h"
#include "qvx/task/qvx_release_task.h"
#include "sink/raw_socket/net_sink_message.h"
#include "sink/raw_socket/protocol/data_spiliter.h"
#include "sink/raw_socket/protocol/raw_socket_protocol.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

namespace {

// Builds each input in memory and stores it under a root directory that every generator shares
// through Write, so main must set root before it calls the first one. Tensors, model information,
// task blobs and log payloads come from the project's own encoders. The ELF and datagram groups
// also patch or assemble bytes by hand, where an encoder would not produce the malformed layout
// wanted. A builder result that is checked and found bad ends the process with status 1.
fs::path root;

// Truncates an existing file, so a second run replaces files of the same name and leaves others in
// the directory alone. A failed open leaves the stream in a failed state, so the one check after
// the write covers that case too. The two overloads below only unpack their container into this
// one.
void Write(const std::string& target, const std::string& name, const void* data, size_t size) {
  const fs::path dir = root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    std::cerr << "cannot write " << (dir / name) << "\n";
    std::exit(1);
  }
}
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  Write(target, name, bytes.data(), bytes.size());
}
void Write(const std::string& target, const std::string& name, const std::string& text) {
  Write(target, name, text.data(), text.size());
}

// Copies the words in host byte order, eight bytes each: five words give 40 bytes, and on a
// little-endian machine 0xFADE starts them as DE FA 00.
Bytes Words(std::initializer_list<int64_t> words) {
  Bytes bytes(words.size() * 8);
  std::memcpy(bytes.data(), std::data(words), bytes.size());
  return bytes;
}

// --- tensors ---------------------------------------------------------------

void Tensors() {
  // serialize() hands over a new[] buffer that the caller owns; the bytes are copied out before
  // delete[] so that the result manages its own memory.
  auto serialized = [](const kxtl::Tensor& tensor) {
    auto [buffer, length] = tensor.serialize();
    Bytes bytes(buffer, buffer + length);
    delete[] buffer;
    return bytes;
  };
  kxtl::Tensor matrix = kxtl::allocateContiguousTensor({2, 3}, kxtl::ElementType::f32);
  auto values = matrix.getMutableData<float>();
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.5f;
  Write("tensor", "seed-f32-2x3", serialized(matrix));
  // An empty shape means rank 0, which still holds one element, so index 0 is valid here. The 3x0
  // tensor below is the opposite case: rank 2 and no elements.
  kxtl::Tensor scalar = kxtl::allocateContiguousTensor({}, kxtl::ElementType::si8);
  scalar.getMutableData<int8_t>()[0] = -7;
  Write("tensor", "seed-si8-scalar", serialized(scalar));
  Write("tensor", "seed-f64-3x0", serialized(kxtl::allocateContiguousTensor({3, 0}, kxtl::ElementType::f64)));
  kxtl::Tensor wide = kxtl::allocateContiguousTensor({1, 2, 1, 2}, kxtl::ElementType::opaque128);
  Write("tensor", "seed-opaque128-1x2x1x2", serialized(wide));
  // A zero outer size with inner sizes whose strides overflow.
  Write("tensor", "repro-strides-overflow", Words({0xFADE, 0x40003, 2, 0, int64_t{1} << 62}));
}

// --- model information and task blobs ----------------------------------------

void ModelInfo() {
  using namespace kxrt4_fb::kxm_4fb;
  // Add calls return references that later entries take, so strings, memory spaces and types have
  // to be added before the variable that names them.
  kxrt4_fb::testkit::ModelInfoBuilder b;
  auto ddr = b.AddMemspace({.alignment = 64, .size = 4096, .name = b.AddString("ddr_0"),
                            .loc = MemspaceLocation::Ddr});
  auto f32 = b.AddScalarType(TypeUnion::F32Type);
  const int64_t dims[] = {1, 3, 8, 8};
  // memory_size follows from dims: 1 * 3 * 8 * 8 is 192 elements, and at four bytes per f32 that
  // is 768 bytes. Placed at offset 0, the variable fits in the 4096 bytes of ddr_0. Change the
  // dims and the size together.
  auto tensor = b.AddTensorType({.dims = b.AddInt64s(dims), .memory_size = 768});
  auto input = b.AddVariable({.name = b.AddString("input"), .memspace = ddr, .memspace_offset = 0,
                              .type_ = tensor});
  (void)f32;
  (void)input;
  b.AddVersion(4, 1, 0);
  b.AddStringDescription("a small model");
  b.AddGraph({});
  b.AddGraphGroup({.name = b.AddString("main")});
  b.AddQuantInfo({});
  b.AddNode({.name = b.AddString("conv")});
  auto sections = b.Finish();
  if (!sections) std::exit(1);
  Write("model_info", "seed-small-model", sections->kxm_info);
  kxrt4_fb::testkit::ModelInfoBuilder empty;
  Write("model_info", "seed-empty", empty.Finish()->kxm_info);
}

// The span points at the caller's own reference, not at a copy, so it is valid only while that
// reference lives. Callers here pass named locals and use the span within the same statement.
template <class T>
std::span<const kxrt4_fb::Ref<T>> One(const kxrt4_fb::Ref<T>& ref) {
  return std::span<const kxrt4_fb::Ref<T>>(&ref, 1);
}

void TaskBlobs() {
  namespace nmu = kxfw_fb::nmu;
  namespace dsp = kxfw_fb::dsp;
  // Puts the schema selector in front of the buffer. fuzz_task_blob takes the first byte modulo 5:
  // 0 is the header, 1 and 2 NMU basic and detail, 3 and 4 DSP basic and detail. Its cases and the
  // numbers passed here must stay in step.
  auto selected = [](uint8_t schema, std::vector<uint8_t> bytes) {
    bytes.insert(bytes.begin(), schema);
    return bytes;
  };
  {
    kxrt4_fb::TableBuilder builder;
    kxfw_fb::SemanticVersion version;
    version.set_major(1);
    auto header = kxfw_fb::TaskHeader::Build(
        builder, {.version = version,
                  .total_num_bytes = 256,
                  .total_num_bytes_offset = kxfw_fb::UInt64HeaderRelative(),
                  .header_crc32c_offset = kxfw_fb::UInt32HeaderRelative()});
    Write("task_blob", "seed-header", selected(0, builder.Finish(header).value()));
  }
  {
    kxrt4_fb::TableBuilder builder;
    auto address = nmu::DeviceAddr::Build(builder, {.addr = 4096});
    auto memory = nmu::RelocatableMemoryDesc::Build(
        builder, {.host_addr = 0x1000, .size = 64, .device_addrs = builder.CreateTableVector(One(address)),
                  .acu_addr = 0x2000});
    auto basic = nmu::TaskBasicInfo::Build(builder, {.memories = builder.CreateTableVector(One(memory))});
    auto bytes = builder.Finish(basic).value();
    // The same buffer is written for both basic schemas. selected takes its vector by value, so
    // the selector 1 inserted here does not end up in front of the 3 on the next line.
    Write("task_blob", "seed-nmu-basic", selected(1, bytes));
    Write("task_blob", "seed-dsp-basic", selected(3, bytes));
  }
  {
    // Built from the leaf outwards, because each table needs the reference of its child: value,
    // register, function call, task, segment, standalone task, detail. All references belong to
    // this block's builder and must not be mixed with another's.
    kxrt4_fb::TableBuilder builder;
    auto value = kxfw_fb::MemoryValueDesc::Build(builder, {.index = 1, .offset = 64});
    auto gpr = nmu::GprDesc::Build(builder, {.index = 3, .value_type = nmu::ValueDesc::memory,
                                             .value = value});
    auto call = nmu::SimpleAcuFunccall::Build(builder, {.gprs = builder.CreateTableVector(One(gpr))});
    auto task = nmu::SimpleAcuTask::Build(builder, {.funccalls = builder.CreateTableVector(One(call))});
    // inner_type tells a reader which table inner refers to, so the tag and the table must change
    // together; the same holds for value_type and value in the register above.
    auto segment =
        nmu::TaskSegment::Build(builder, {.inner_type = nmu::TaskInner::simple_acu, .inner = task});
    auto standalone = nmu::TaskStandalone::Build(
        builder, {.segments = builder.CreateTableVector(One(segment)), .node_name = builder.CreateString("node")});
    auto features = kxfw_fb::FirmwareFeature::Build(
        builder, {.fw_features = builder.CreateScalarVector(std::span<const uint64_t>())});
    auto detail = nmu::TaskDetailInfo::Build(
        builder, {.tasks = builder.CreateTableVector(One(standalone)), .required_features = features});
    Write("task_blob", "seed-nmu-detail", selected(2, builder.Finish(detail).value()));
  }
  {
    kxrt4_fb::TableBuilder builder;
    auto standalone = dsp::TaskStandalone::Build(builder, {.node_name = builder.CreateString("dsp_node")});
    auto detail = dsp::TaskDetailInfo::Build(builder, {.tasks = builder.CreateTableVector(One(standalone))});
    Write("task_blob", "seed-dsp-detail", selected(4, builder.Finish(detail).value()));
  }
}

// --- ELF objects -----------------------------------------------------------

kxrt4_model::testing::ElfWriter SmallObject(bool is64, bool little) {
  kxrt4_model::testing::ElfWriter writer;
  writer.is64 = is64;
  writer.little_endian = little;
  writer.sections.push_back({.name = ".text", .type = 1, .flags = 6, .address = 0x1000,
                             .bytes = Bytes(32, 0x90)});
  writer.sections.push_back({.name = ".rodata", .type = 1, .flags = 2, .address = 0x2000,
                             .bytes = {1, 2, 3, 4, 5, 6, 7, 8}});
  writer.symbols.push_back({.name = "entry", .value = 0x1000, .size = 32, .section = ".text"});
  writer.symbols.push_back({.name = "table", .value = 0x2000, .size = 8, .info = 0x11, .section = ".rodata"});
  writer.dynamic_symbols.push_back({.name = "external"});
  // Both relocations fall inside .rodata, which covers 0x2000 to 0x2007: one on its first four
  // bytes, one on its last four. Symbol 0 is ELF's reserved null entry, so the second relocation
  // names no symbol and has only its addend, -16.
  writer.dynamic_relocations.push_back({.offset = 0x2000, .type = 1, .symbol = 1, .addend = 4});
  writer.dynamic_relocations.push_back({.offset = 0x2004, .type = 8, .symbol = 0, .addend = -16});
  return writer;
}

// Assembles the value low byte first whatever the host's byte order: 40 00 with width 2 gives
// 0x40. There is no bounds check, so at + width must stay within bytes, and width must not exceed
// 8.
uint64_t Get(const Bytes& bytes, size_t at, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
  return value;
}
// The inverse of Get, with the same bounds rule; bits of value above width bytes are dropped.
void Put(Bytes& bytes, size_t at, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 64-bit little-endian object whose first section of that type lies over
// the ELF header, 24 bytes long, with an entry size that wraps the position
// back before the object.
Bytes WrappingEntrySize(uint32_t type) {
  Bytes bytes = SmallObject(true, true).Write();
  // In a 64-bit ELF header the section table's offset is at 0x28 and its entry count at 0x3C. Each
  // section header is 64 bytes, with its type at offset 4.
  const uint64_t table = Get(bytes, 0x28, 8);
  const uint64_t count = Get(bytes, 0x3C, 2);
  for (uint64_t i = 0; i < count; ++i) {
    const size_t header = table + i * 64;
    if (Get(bytes, header + 4, 4) != type) continue;
    Put(bytes, header + 24, 0, 8);                    // sh_offset
    Put(bytes, header + 32, 24, 8);                   // sh_size
    // Modulo 2^64 this size acts as -8: with the section at offset 0, entry 1 starts at 2^64 - 8,
    // eight bytes before the object. The 24 bytes set above are the size of one 64-bit symbol and
    // also of one rela entry.
    Put(bytes, header + 56, ~uint64_t{0} - 7, 8);     // sh_entsize: 2^64 - 8
    return bytes;
  }
  // Reached when the object has no section of that type; stopping avoids storing an unpatched
  // object under a repro name.
  std::exit(1);
}

void ElfObjects() {
  Write("elf", "seed-64-little", SmallObject(true, true).Write());
  Write("elf", "seed-32-big", SmallObject(false, false).Write());
  Write("elf", "seed-64-big", SmallObject(true, false).Write());
  // Section type 2 is a symbol table and type 4 a relocation table with addends, so SmallObject
  // must keep producing both.
  Write("elf", "repro-symtab-entsize-wrap", WrappingEntrySize(2));
  Write("elf", "repro-rela-entsize-wrap", WrappingEntrySize(4));
}

// --- the log: configuration, commands, network datagrams --------------------

void LogConfig() {
  const json file_sink = {{"sink_name", "file"}, {"enable", 1},
                          {"options", {{"file_name", "app.log"}, {"max_size", 100}, {"rotate_number", 5}}}};
  const json tmg_sink = {{"sink_name", "tmg"}, {"enable", 0},
                         {"options", {{"file_name", "tmg.log"}, {"max_size", 2}, {"rotate_number", 10},
                                      {"store_path", "tmg"}, {"dir_format", "date"}}}};
  // The JSON library turns a brace list into an object when every element is a pair starting with
  // a string, and into an array otherwise. The extra braces around the console entry make it an
  // object, and so "sink" an array of three.
  const json complete = {{"app_name", "demo_app"}, {"prefix_format", "[%L][%n]"}, {"global_level", "log_info"},
                         {"cmd_control", 1}, {"module_level", {{"QVX", "log_warn"}, {"DSP", "log_info"}}},
                         {"sink", {{{"sink_name", "console"}, {"enable", 1}}, file_sink, tmg_sink}}};
  Write("log_config", "seed-complete", complete.dump(2));
  Write("log_config", "seed-minimal", std::string(R"({"global_level": "log_err"})"));
  Write("log_config", "seed-sd", std::string(R"({"sink": [{"sink_name": "sd", "enable": 0}]})"));
  // 1e10 is read as a floating-point number and lies beyond the largest 32-bit signed integer,
  // 2147483647.
  Write("log_config", "repro-cmd-control-float", std::string(R"({"cmd_control": 1e10})"));
}

// fuzz_log_command has its own copy of this value, and the raw-string seeds below spell it out as
// 4242; all of them must change together, or the requests are ignored as meant for another
// process.
constexpr int kPid = 4242;  // the process id the command target answers to

void LogCommands() {
  Write("log_command", "seed-get", json{{"type", "GetLogLevel"}, {"reply_port", 40000},
                                        {"pid", kPid}, {"module_name", "all"}}.dump());
  Write("log_command", "seed-get-every-process",
        json{{"type", "GetLogLevel"}, {"reply_port", 40000}, {"pid", -1}, {"module_name", "global"}}.dump());
  Write("log_command", "seed-set", json{{"type", "SetLogLevel"}, {"reply_port", 40000}, {"pid", kPid},
                                        {"module_name", "global"}, {"log_level", 2}}.dump());
  Write("log_command", "seed-set-module", json{{"type", "SetLogLevel"}, {"reply_port", true}, {"pid", kPid},
                                               {"module_name", "QVX"}, {"log_level", 6}}.dump());
  // Written as raw text to keep the number's exact spelling; dumping a json value would print 1e10
  // as 10000000000.0.
  Write("log_command", "repro-reply-port-float",
        std::string(R"({"type":"GetLogLevel","reply_port":1e10,"pid":4242,"module_name":"all"})"));
  Write("log_command", "repro-level-float",
        std::string(R"({"type":"SetLogLevel","reply_port":40000,"pid":4242,"module_name":"global","log_level":-1e300})"));
}

// Adds the length prefix that fuzz_log_datagrams reads, low byte first: 300 becomes 2C 01. Only 16
// bits are stored, so length must stay below 65536.
void Frame(Bytes& out, const char* data, size_t length) {
  out.push_back(static_cast<uint8_t>(length & 0xFF));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.insert(out.end(), data, data + length);
}

void LogDatagrams() {
  using namespace vantor::vnlog;
  RawSocketProtocol protocol;
  auto packs_of = [&](std::string payload, int pack_size, bool drop_second) {
    DataSpiliter spiliter(pack_size);
    Bytes out;
    auto packs = spiliter.SpilitData(payload.data(), static_cast<int>(payload.size()));
    for (size_t i = 0; i < packs.size(); ++i) {
      auto& pack = packs[i];
      pack->domain_name = "default";
      pack->ip = "192.168.1.20";
      pack->port = 5001;
      // raw_data is read only after this call has built it, and the address fields are filled in
      // before it.
      if (!protocol.BuildNormalData(pack)) std::exit(1);
      // Skipping after the pack is built leaves the others numbered as they were, so the receiver
      // sees a gap at the second pack. A payload that fits in one pack loses nothing.
      if (drop_second && i == 1) continue;
      Frame(out, pack->raw_data->data, static_cast<size_t>(pack->raw_data->length));
    }
    return out;
  };
  HeartbeatMessage heartbeat;
  heartbeat.port = 5002;
  std::strcpy(heartbeat.ip, "192.168.1.21");
  // The fixed arrays must hold the text and its terminator: this id takes 36 characters plus one.
  std::strcpy(heartbeat.receiver_id, "0123abcd-4567-4890-a123-456789abcdef");
  std::strcpy(heartbeat.target, "all");
  heartbeat.module_id = 7;
  Write("log_datagrams", "seed-heartbeat", packs_of(heartbeat.SerilializeTo(), 1400, false));
  LogContentMessage content;
  std::strcpy(content.receiver_id, "0123abcd-4567-4890-a123-456789abcdef");
  const std::string text(300, 'x');
  content.SetContent(text.data(), static_cast<uint32_t>(text.size()));
  Write("log_datagrams", "seed-content-in-packs", packs_of(content.SerilializeTo(), 64, false));
  Write("log_datagrams", "seed-content-pack-lost", packs_of(content.SerilializeTo(), 64, true));
  auto request = std::make_shared<RawSocketRequestData>();
  request->uuid = DataSpiliter::NewUuid();
  request->domain_name = "default";
  request->ip = "192.168.1.20";
  request->port = 5001;
  request->pack_ids = {1, 3};
  if (!protocol.BuildRequestData(request)) std::exit(1);
  Bytes requested;
  Frame(requested, request->raw_data->data, static_cast<size_t>(request->raw_data->length));
  Write("log_datagrams", "seed-request", requested);
  // A request with room for its two ids but not for the extension length.
  Bytes cut = {0xAB, 0xBA, 0x01, 0x01, 0x00, 55};
  const std::string uuid = "0123abcd-4567-4890-a123-456789abcdef";
  cut.insert(cut.end(), uuid.begin(), uuid.end());
  // These 13 bytes bring the datagram to 6 + 36 + 13 = 55 bytes, the number in its sixth byte.
  // Adding or removing a byte here means changing that one too.
  for (uint8_t byte : {0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0x16, 0}) cut.push_back(byte);
  Bytes framed;
  Frame(framed, reinterpret_cast<const char*>(cut.data()), cut.size());
  Write("log_datagrams", "repro-request-extension-cut", framed);
}

// --- relay requests and shared-buffer descriptors ------------------------------

void Relay() {
  using namespace vantor::qvx;
  QVXReleaseTask release;
  release.task_id_ = 77;
  if (release.SerializeReq() != 0) std::exit(1);
  Bytes request(release.msg_.begin(), release.msg_.end());
  Write("relay_request", "seed-release", request);
  kx_mem_common_buf_t buffer{};
  if (kx_mem_module_open() != 0 || kx_mem_alloc_com_buf(4096, 0, &buffer) != 0) std::exit(1);
  // fuzz_relay_request splits its input at kRelayRequestSize, so the descriptor has to follow
  // directly on a request of exactly that size.
  Bytes with_buffer = request;
  // desc views buffer itself, so the offset set further down appears in the second copy without
  // taking the pointer again; with_buffer already holds the earlier bytes.
  const auto* desc = reinterpret_cast<const uint8_t*>(&buffer);
  with_buffer.insert(with_buffer.end(), desc, desc + sizeof(buffer));
  Write("relay_request", "seed-release-and-buffer", with_buffer);
  buffer.offset = 100;
  Bytes with_offset = request;
  with_offset.insert(with_offset.end(), desc, desc + sizeof(buffer));
  Write("relay_request", "seed-release-and-buffer-offset", with_offset);
  // The buffer is released only after both descriptors are written. The files keep just the
  // descriptor bytes, and the target swaps in a live buffer's process and file when it reads them.
  kx_mem_free_buf_with_vaddr(buffer.virt_addr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_corpus <directory>\n";
    return 2;
  }
  root = argv[1];
  Tensors();
  ModelInfo();
  TaskBlobs();
  ElfObjects();
  LogConfig();
  LogCommands();
  LogDatagrams();
  Relay();
  return 0;
}
