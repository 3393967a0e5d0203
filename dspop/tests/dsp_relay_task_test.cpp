// The service's rebuilding of a relayed task from a client's payload, whose
// counts are checked against the buffer that holds them: one table of
// crafted requests, run against the vision and the signal task. The two
// differ in their segment rule and their texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "dsp_log_capture.h"
#include "dsp_test_util.h"
#include "dspop/dsp_op_table.h"
#include "hpl/hpl_task.h"
#include "kx_qvx.h"
#include "vp/kx_vp_task.h"

namespace {

using namespace vantor::qvx;

class Platform : public ::testing::Environment {
public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// What the table needs of a task type: its id, an op type it rebuilds with
// the size of that op's record, and how to make a fresh task.
struct Kind {
    const char* name;
    int32_t task_type;
    int32_t op_type;
    uint64_t record_size;
    std::function<std::unique_ptr<DspRelayTask>()> make;
};

const Kind kVision{"VPTask", 34, 2065, sizeof(FlipSpec), [] { return std::make_unique<vp::VPTask>(); }};
const Kind kSignal{"HPLTask", 35, 4096, sizeof(FFTSpec), [] { return std::make_unique<hpl::HPLTask>(); }};

// A request whose payload the test writes byte by byte.
struct CraftedRequest {
    explicit CraftedRequest(const Kind& kind) : kind(kind) {
        std::memset(payload.data(), 0, 4096);
        std::memcpy(header, &kind.task_type, 4);
        SetRecord(0x40001000, kind.record_size);
    }
    uint8_t* bytes() { return static_cast<uint8_t*>(payload.data()); }
    // The record descriptor the op data holds: DSP address word and size.
    void SetRecord(uint64_t word, uint64_t size) {
        const uint64_t record[3] = {word, 0x7f0000100000ULL, size};
        std::memcpy(op_data.data(), record, sizeof(record));
    }
    void SetSegments(uint16_t count) { std::memcpy(bytes() + 32, &count, 2); }
    void AddSegment(uint8_t ops) { bytes()[length++] = ops; }
    // op_data_size: the size the op data's descriptor states, 0 for its own.
    void AddOp(int32_t type, uint64_t op_data_size = 0) {
        kx_mem_common_buf_t desc{};
        SerializeBuffer(&desc, reinterpret_cast<uint64_t>(op_data.data()));
        if (op_data_size != 0) desc.size = op_data_size;
        std::memcpy(bytes() + length, &type, 4);
        std::memcpy(bytes() + length + 4, &desc, 48);
        length += 52;
    }
    void AddOp() { AddOp(kind.op_type); }
    // bytes_claimed: the payload size the client states, 0 for the buffer's.
    void Seal(uint64_t bytes_claimed = 0) {
        kx_mem_common_buf_t desc{};
        SerializeBuffer(&desc, reinterpret_cast<uint64_t>(payload.data()));
        if (bytes_claimed != 0) desc.size = bytes_claimed;
        std::memcpy(header + 24, &desc, 48);
    }
    int32_t Rebuild(size_t* segments) {
        return dsp_test::AsService([&] {
            std::unique_ptr<DspRelayTask> task = kind.make();
            task->Reset();
            const int32_t rc = task->DeSerializeReq(header, sizeof(header));
            *segments = task->segments_.size();
            task->Release();
            return rc;
        });
    }

    const Kind& kind;
    dsp_test::SharedBuffer payload{4096};
    dsp_test::SharedBuffer op_data{64};
    uint8_t header[88] = {};
    size_t length = 34;
};

struct Expected {
    size_t segments;      // rebuilt before the refusal, or in all
    const char* message;  // a line the refusal logs, or null
};

TEST(RelayTaskRebuild, CraftedRequestsAreRebuiltOrRefusedWithTheirCodes) {
    struct Case {
        const char* name;
        std::function<void(CraftedRequest&)> build;
        int32_t code;
        Expected vision, signal;
    } cases[] = {
        {"payload that cannot be imported",
         [](CraftedRequest& r) {
             r.SetSegments(0);
             r.Seal();
             kx_mem_common_buf_t none{};
             std::memcpy(r.header + 24, &none, 48);
         },
         KX_QVX_ERR_MEM_INVALID, {0, nullptr}, {0, nullptr}},
        {"payload shorter than its head", [](CraftedRequest& r) { r.Seal(20); }, KX_QVX_ERR_MEM_INVALID,
         {0, "[VP:E] vp task payload of 20 bytes is too short"},
         {0, "[HPL:E] hpl task appendix of 20 bytes is too short"}},
        {"more segments than the payload holds",
         [](CraftedRequest& r) {
             r.SetSegments(60000);
             r.AddSegment(1);
             r.AddOp();
             r.Seal(r.length);
         },
         KX_QVX_ERR_MEM_INVALID, {1, "[VP:E] vp task payload ends before segment 1 of 60000"},
         {1, "[HPL:E] hpl task appendix ends before segment 1 of 60000"}},
        {"more ops than the payload holds",
         [](CraftedRequest& r) {
             r.SetSegments(1);
             r.AddSegment(200);
             r.AddOp();
             r.Seal(r.length);
         },
         KX_QVX_ERR_MEM_INVALID, {1, "[VP:E] vp task payload ends inside op 1 of segment 0"},
         {1, "[HPL:E] hpl task appendix ends inside op 1 of segment 0"}},
        // The vision task has opened the record's segment when it finds the
        // op cut short; the signal task opens one per rebuilt op.
        {"an op record cut short",
         [](CraftedRequest& r) {
             r.SetSegments(1);
             r.AddSegment(1);
             r.AddOp();
             r.Seal(r.length - 1);
         },
         KX_QVX_ERR_MEM_INVALID, {1, nullptr}, {0, nullptr}},
        {"op type nobody registered after one that is",
         [](CraftedRequest& r) {
             r.SetSegments(2);
             r.AddSegment(1);
             r.AddOp();
             r.AddSegment(1);
             r.AddOp(9999);
             r.Seal();
         },
         KX_QVX_ERR_OP_LIMIT, {2, "[QVX:E] op type 9999 create failed of task VPTask.\n"},
         {1, "[HPL:E] op type 9999 create failed of task HPLTask.\n"}},
        {"op data shorter than its record",
         [](CraftedRequest& r) {
             r.SetSegments(1);
             r.AddSegment(1);
             r.AddOp(r.kind.op_type, 16);
             r.Seal();
         },
         KX_QVX_ERR_TASK_FAILED, {1, "[VP:E] op type 2065 data buffer of 16 bytes is too short"},
         {0, "[HPL:E] op type 4096 data of task HPLTask cannot be rebuilt"}},
        {"record of another size",
         [](CraftedRequest& r) {
             r.SetRecord(0x40001000, 1 << 20);
             r.SetSegments(1);
             r.AddSegment(1);
             r.AddOp();
             r.Seal();
         },
         KX_QVX_ERR_TASK_FAILED, {1, nullptr}, {0, "[HPL:E] op type 4096 data of task HPLTask cannot be rebuilt"}},
        {"record without dsp address",
         [](CraftedRequest& r) {
             r.SetRecord(0, r.kind.record_size);
             r.SetSegments(1);
             r.AddSegment(1);
             r.AddOp();
             r.Seal();
         },
         KX_QVX_ERR_TASK_FAILED, {1, nullptr}, {0, nullptr}},
        {"empty segments and none",
         [](CraftedRequest& r) {
             r.SetSegments(2);
             r.AddSegment(0);
             r.AddSegment(0);
             r.Seal();
         },
         0, {0, nullptr}, {0, nullptr}},
        {"an empty segment before one op",
         [](CraftedRequest& r) {
             r.SetSegments(2);
             r.AddSegment(0);
             r.AddSegment(1);
             r.AddOp();
             r.Seal();
         },
         0, {1, nullptr}, {1, nullptr}},
        // A record's ops stay together in the vision task and stand apart in
        // the signal task.
        {"two ops in one record",
         [](CraftedRequest& r) {
             r.SetSegments(1);
             r.AddSegment(2);
             r.AddOp();
             r.AddOp();
             r.Seal();
         },
         0, {1, nullptr}, {2, nullptr}},
    };
    dsp_test::LogCapture log;
    for (const Kind* kind : {&kVision, &kSignal}) {
        for (const Case& c : cases) {
            const Expected& expected = kind == &kVision ? c.vision : c.signal;
            CraftedRequest request(*kind);
            c.build(request);
            size_t segments = 99;
            log.Take();
            EXPECT_EQ(request.Rebuild(&segments), c.code) << kind->name << ": " << c.name;
            EXPECT_EQ(segments, expected.segments) << kind->name << ": " << c.name;
            const std::string text = log.Take();
            if (expected.message != nullptr) {
                EXPECT_NE(text.find(expected.message), std::string::npos) << kind->name << ": " << c.name << "\n"
                                                                           << text;
            }
        }
        // A header shorter than a request is not read at all.
        std::unique_ptr<DspRelayTask> task = kind->make();
        task->Reset();
        uint8_t short_header[40] = {};
        EXPECT_EQ(task->DeSerializeReq(short_header, sizeof(short_header)), KX_QVX_ERR_INVALID_ARGUMENT)
            << kind->name;
    }
}

}  // namespace
