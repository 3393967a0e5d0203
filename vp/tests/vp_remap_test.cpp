// Remap through a map wrapper: the op that holds a GDC and a DSP member
// (its backends, its hand-over to the scheduler, its relay data and what it
// accepts of a peer's), the argument rules of kxVPRemap on both pyramid
// fixtures, and remaps run to their end on the GDC and on a DSP core.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "kx_ipcfhal_sim.h"
#include "kx_mem_stub.h"
#include "kx_qvx.h"
#include "kx_vmfhl.h"
#include "kx_vp_remap.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/device_util.h"
#include "vp/kx_vp_task.h"
#include "vp/map_wrap.h"
#include "vp/remap_op.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using vantor::qvx::vp::kxVPMapWrapImpl;
using vantor::qvx::vp::VPRemapDspMember;
using vantor::qvx::vp::VPRemapGDCOp;
using vantor::qvx::vp::VPRemapOp;

// Expected for a refused argument. A handle that is already filled gets KX_QVX_ERR_TASK_HANDLE
// instead.
constexpr int32_t kBad = KX_QVX_ERR_INVALID_ARGUMENT;

// Configures the DSP cores and two GDC cores once, before the first test runs, so the tests here
// can submit or run remaps on both backends without setup of their own.
class Platform : public ::testing::Environment {
public:
    void SetUp() override {
        dsp_test::ConfigureDspCores();
        Configuration::GetInstance().SetDeviceCoreNum(GDC, 2);
    }
};
// The initializer does the work: it registers the environment during static initialization, before
// RUN_ALL_TESTS can start. GoogleTest takes ownership of the object, so it must not be deleted
// here.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// Copies the value out instead of casting the pointer, because fields of the relay data can lie
// unaligned: the GDC member starts at byte 36, so its 64-bit memSize sits at 36 + 240 = 276, which
// is no multiple of 8. V has to be trivially copyable, and the caller must keep offset + sizeof(V)
// inside the buffer.
template <typename V>
V At(const void* bytes, size_t offset) {
    V value;
    std::memcpy(&value, static_cast<const uint8_t*>(bytes) + offset, sizeof(V));
    return value;
}

// An identity map of width x height and the wrapper made from it.
class Wrap {
public:
    // Each map point is two doubles, x then y, hence 16 bytes per point. In a map 128 wide, the
    // point of row 1, column 2 starts at double 2 * (128 + 2) = 260 and holds (2, 1). A backend of
    // 0 yields a wrapper for both the GDC and the DSP; a GDC or DSP mask limits it to that one.
    Wrap(int32_t width, int32_t height, uint64_t backend)
        : points_(static_cast<uint64_t>(width) * height * 16) {
        auto* points = static_cast<double*>(points_.data());
        for (int32_t row = 0; row < height; ++row) {
            for (int32_t column = 0; column < width; ++column) {
                points[2 * (static_cast<int64_t>(row) * width + column)] = column;
                points[2 * (static_cast<int64_t>(row) * width + column) + 1] = row;
            }
        }
        // The map and the source get the same size, so the images given to kxVPRemap must both be
        // width x height. The values 1, 3 and 4 come back as bytes 224 to 226 of the DSP member's
        // record.
        kxVPRemapParam param{points_.phy(), points_.data(), width, height, width, height, 1, 3, 4,
                             KX_VP_IMAGE_TYPE_F64C2};
        result_ = kxVPCreateMapWrap(&wrap_, &param, backend);
    }
    // The body runs before the members are destroyed, so the wrapper is released while the point
    // buffer still exists. After a failed creation that left the pointer null there is nothing to
    // release.
    ~Wrap() {
        if (wrap_ != nullptr) kxVPReleaseMapWrap(wrap_);
    }
    int32_t result() const { return result_; }
    kxVPMapWrap_t get() const { return wrap_; }
    // Dereferences the wrapper, so call it only after result() was checked to be 0.
    const kxVPMapWrapImpl& impl() const { return *static_cast<const kxVPMapWrapImpl*>(wrap_); }

private:
    dsp_test::SharedBuffer points_;
    kxVPMapWrap_t wrap_ = nullptr;
    int32_t result_ = -1;
};

// An image over its own buffers: 16-bit pixels for type 12, two planes for
// the formats 1, 10 and 11.
class Image {
public:
    // The buffers are sized for the larger case, 16-bit pixels: at 128x96 the first plane needs
    // 256 * 96 = 24576 bytes and a half-height second plane 256 * 48 = 12288. Tests can therefore
    // raise a stride to 256 without leaving the memory.
    Image(int32_t width, int32_t height, uint8_t format = KX_VP_IMAGE_FORMAT_NV12,
          uint8_t type = KX_VP_IMAGE_TYPE_U8C1)
        : y_(static_cast<uint64_t>(width) * height * 2 + 64), uv_(static_cast<uint64_t>(width) * height + 64) {
        const int32_t bytes = type == KX_VP_IMAGE_TYPE_U16C1 ? 2 : 1;
        image_.imageFormat = format;
        image_.imageType = type;
        image_.width = width;
        image_.height = height;
        image_.stride = width * bytes;
        image_.dataVirAddr = y_.data();
        image_.dataPhyAddr = y_.phy();
        // Other formats keep the null addresses and zero uvStride of the value-initialized image.
        if (format == 1 || format == 10 || format == 11) {
            image_.uvVirAddr = uv_.data();
            image_.uvPhyAddr = uv_.phy();
            // For formats 10 and 11 the uvStride is half the stride: with 16-bit pixels and width
            // 128 the stride is 256 and the uvStride 128. Format 1 has both equal to the width.
            image_.uvStride = format == 1 ? width : width * bytes / 2;
        }
        // Clears the first plane so that a later KX_VMFHL_DST_MARK in FirstByte() can only come
        // from a run, not from old memory.
        std::memset(y_.data(), 0, static_cast<uint64_t>(width) * height * 2 + 64);
    }
    kxVPImage& image() { return image_; }
    uint8_t FirstByte() const { return *static_cast<const uint8_t*>(y_.data()); }

private:
    dsp_test::SharedBuffer y_;
    dsp_test::SharedBuffer uv_;
    kxVPImage image_{};
};

// Takes the image by value, so the caller's image keeps its fields and one valid image can feed
// many cases. The copy still points at the same buffers, which must outlive it.
kxVPImage With(kxVPImage image, const std::function<void(kxVPImage&)>& change) {
    change(image);
    return image;
}

// The remap op of a stashed task.
VPRemapOp* RemapOpOf(kxQVXTaskHandle handle) {
    // The handle goes through QVXTask first because a void pointer has to be cast back to the type
    // it was made from; only then is the step down to VPTask valid. Neither cast is checked, so
    // the handle must belong to a VP task.
    auto* task = static_cast<vp::VPTask*>(static_cast<QVXTask*>(handle));
    // A remap is expected as one segment with one op; anything else gives null, which callers
    // assert on. The op belongs to the task, so the pointer must not be used after
    // kxQVXReleaseTask.
    if (task->segments_.size() != 1 || task->segments_[0].size() != 1) return nullptr;
    return dynamic_cast<VPRemapOp*>(task->segments_[0][0]);
}

// --- the multi-backend op ---

TEST(RemapOp, TheWrapperChoosesTheMembersAndTheRelayDataCarriesThemInBackendOrder) {
    Wrap both(128, 96, 0);
    ASSERT_EQ(both.result(), 0);
    Image src(128, 96), dst(128, 96);
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPRemap(&handle, &dst.image(), &src.image(), both.get()), 0);
    VPRemapOp* op = RemapOpOf(handle);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->GetSupportBackends(), (std::vector<uint8_t>{DSP, GDC}));
    // One byte more than is written: 5, then 4 + 24 for the DSP member's id and data, then 4 + 296
    // for the GDC member's, which makes 333. The data itself starts with a 4-byte mask and ends at
    // 4 + 28 + 300 = 332.
    EXPECT_EQ(op->GetSerializeDataSize(), 333U);
    dsp_test::SharedBuffer data(400);
    // The fill pattern shows where the writing stops: a byte that still holds 0xEE was not
    // written.
    std::memset(data.data(), 0xEE, 400);
    ASSERT_EQ(op->SerializeData(reinterpret_cast<uint64_t>(data.data())), 0);
    // The mask has one bit per active member, here 1 << DSP and 1 << GDC together. The DSP
    // member's id follows at byte 4 and its 24 bytes of data at byte 8, so the GDC member's id
    // comes at byte 32 and its data at 36.
    EXPECT_EQ(At<uint32_t>(data.data(), 0), 6U);
    EXPECT_EQ(At<int32_t>(data.data(), 4), 2072);
    EXPECT_EQ(At<int32_t>(data.data(), 8 + 24), 64);
    // The GDC member's data: the source, the destination, the binary.
    const auto* gdc = static_cast<const uint8_t*>(data.data()) + 36;
    // Width lies 4 bytes and height 8 bytes into an image. The destination starts 120 bytes after
    // the source and the binary's memory record another 120 bytes on, at 240.
    EXPECT_EQ(At<int32_t>(gdc, 4), 128);
    EXPECT_EQ(At<int32_t>(gdc, 120 + 8), 96);
    EXPECT_EQ(At<uint64_t>(gdc, 240), both.impl().gdcConfig->memSize);
    // 332 bytes written, the byte after untouched.
    EXPECT_NE(static_cast<const uint8_t*>(data.data())[331], 0xEE);
    EXPECT_EQ(static_cast<const uint8_t*>(data.data())[332], 0xEE);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);

    Wrap dsp_only(128, 96, KX_QVX_DSP_CORE_ANY);
    ASSERT_EQ(dsp_only.result(), 0);
    // Releasing the task does not change this variable, as the handle is passed by value. It must
    // be null again, since kxVPRemap refuses a handle that is already filled.
    handle = nullptr;
    ASSERT_EQ(kxVPRemap(&handle, &dst.image(), &src.image(), dsp_only.get()), 0);
    op = RemapOpOf(handle);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->GetSupportBackends(), (std::vector<uint8_t>{DSP}));
    // A backend without an active member scores -1, one with a member 100.
    EXPECT_EQ(op->CheckBackend(GDC), -1);
    EXPECT_EQ(op->CheckBackend(DSP), 100);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

// Checks the record handed to the DSP byte by byte: four images of 56 bytes (source, destination,
// integer map, fraction map) and then the three parameter bytes at 4 * 56 = 224. A change to this
// layout has to be matched on the DSP side.
TEST(RemapOp, TheDspMembersRecordNamesTheImagesAndTheWrappersMaps) {
    Wrap dsp_only(128, 96, KX_QVX_DSP_CORE_ANY);
    ASSERT_EQ(dsp_only.result(), 0);
    Image src(128, 96), dst(128, 96);
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPRemap(&handle, &dst.image(), &src.image(), dsp_only.get()), 0);
    VPRemapOp* op = RemapOpOf(handle);
    ASSERT_NE(op, nullptr);
    auto* member = dynamic_cast<VPRemapDspMember*>(op->activeOps.at(DSP));
    ASSERT_NE(member, nullptr);
    const auto* spec = reinterpret_cast<const uint8_t*>(member->spec());
    EXPECT_EQ(std::memcmp(spec, &src.image(), sizeof(kxVPImage)), 0);
    EXPECT_EQ(std::memcmp(spec + 56, &dst.image(), sizeof(kxVPImage)), 0);
    const vp::DspRemapMap& maps = *dsp_only.impl().dspMap;
    // The order matters: the integer plane is at byte 112 and the fraction plane at 112 + 56 =
    // 168.
    const kxQVXSysMem* planes[2] = {&maps.intMap, &maps.fracMap};
    for (int i = 0; i < 2; ++i) {
        const uint8_t* map = spec + 112 + 56 * i;
        EXPECT_EQ(map[0], 0) << i;
        EXPECT_EQ(map[1], 4) << i;
        EXPECT_EQ(At<int32_t>(map, 4), 128) << i;
        EXPECT_EQ(At<int32_t>(map, 8), 96) << i;
        // Four bytes per map point, so a row of 128 points takes 512 bytes. The maps have a single
        // plane, which is why the uv address and uvStride checked below are zero.
        EXPECT_EQ(At<int32_t>(map, 12), 4 * 128) << i;
        EXPECT_EQ(At<void*>(map, 16), planes[i]->virAddr) << i;
        EXPECT_EQ(At<uint64_t>(map, 24), planes[i]->phyAddr) << i;
        EXPECT_EQ(At<uint64_t>(map, 32), 0U) << i;
        EXPECT_EQ(At<int32_t>(map, 48), 0) << i;
    }
    EXPECT_EQ(spec[224], 1);  // linear
    EXPECT_EQ(spec[225], 3);
    EXPECT_EQ(spec[226], 4);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

TEST(RemapOp, SelectBackendHandsOverTheMemberWithTheTaskAndTheRaisedPriority) {
    VPRemapOp op;
    VPRemapDspMember dsp;
    VPRemapGDCOp gdc;
    op.Reset();
    op.AddActiveMember(DSP, &dsp);
    vp::VPTask task;
    op.task_ = &task;
    op.priority_ = 253;
    // With only the DSP member active, asking for the GDC gives null, and that failed choice does
    // not stop the DSP from being chosen next.
    EXPECT_EQ(op.SelectBackend(GDC), nullptr);
    QVXOp* member = op.SelectBackend(DSP);
    ASSERT_EQ(member, &dsp);
    // The scheduler goes on with the member, not the op, so the member must carry the op's task
    // and priority and know its own backend.
    EXPECT_EQ(dsp.task_, &task);
    EXPECT_EQ(dsp.priority_, 253);
    EXPECT_EQ(dsp.backend_type_, DSP);
    EXPECT_EQ(op.backend_type_, DSP);
    // The op has no work of its own; run directly instead of through its member, it fails.
    EXPECT_EQ(op.Infer(), KX_QVX_ERR_TASK_FAILED);

    // A later use with the GDC alone keeps the DSP member owned, not active.
    op.Reset();
    // The op's Reset reaches the members it owns, but gdc has not been added yet and needs its
    // own.
    gdc.Reset();
    op.AddActiveMember(GDC, &gdc);
    EXPECT_EQ(op.GetSupportBackends(), (std::vector<uint8_t>{GDC}));
    EXPECT_EQ(op.OwnedMember(DSP), &dsp);
    // The owned but inactive DSP member adds nothing to the relay data: 5 + 4 + 296 = 305 bytes.
    EXPECT_EQ(op.GetSerializeDataSize(), 5U + 4 + 296);
    EXPECT_EQ(dsp.backend_type_, kNoBackend);  // reset with its owner

    EXPECT_EQ(gdc.CheckBackend(DSP), -1);
    EXPECT_EQ(gdc.CheckBackend(GDC), 100);
    EXPECT_EQ(gdc.GetTypeId(), 64);
    EXPECT_EQ(op.GetTypeId(), 256);
    // Detaches the local task before the op is released. The release is called here, while dsp and
    // gdc still exist: they were declared after op and are destroyed before it.
    op.task_ = nullptr;
    op.Release();
}

// Runs the two steps in both orders. After a dispatch the cancel goes to the member and the op
// stays idle; before a dispatch it marks the op, and SelectBackend passes the mark on to the
// member it hands out.
TEST(RemapOp, ACancelReachesTheDispatchedMemberOrTheOpItself) {
    // What is done to the op, in order: its cancel, its backend's choice.
    enum class Step { kNone, kCancel, kSelect };
    struct Case {
        const char* name;
        Step steps[2];
        // The states of the op and of its member after both.
        uint8_t op_status;
        uint8_t member_status;
    } cases[] = {
        {"NotDispatched", {Step::kCancel, Step::kNone}, QVXOp::cancelled, QVXOp::idle},
        {"Dispatched", {Step::kSelect, Step::kCancel}, QVXOp::idle, QVXOp::cancelled},
        // The member handed out after its op was cancelled (a release
        // landed in the dispatch) is cancelled: its release takes it out of
        // its queue.
        {"CancelledThenDispatched", {Step::kCancel, Step::kSelect}, QVXOp::cancelled, QVXOp::cancelled},
    };
    for (const Case& c : cases) {
        VPRemapOp op;
        VPRemapGDCOp gdc;
        op.Reset();
        gdc.Reset();
        op.AddActiveMember(GDC, &gdc);
        for (Step step : c.steps) {
            if (step == Step::kCancel) op.Cancel();
            if (step == Step::kSelect) {
                EXPECT_EQ(op.SelectBackend(GDC), &gdc) << c.name;
            }
        }
        EXPECT_EQ(op.status_.load(), c.op_status) << c.name;
        EXPECT_EQ(gdc.status_.load(), c.member_status) << c.name;
        op.Release();
    }
}

// A cancel on one thread while a dispatch chooses the op's backend on
// another: whichever comes first, the member handed out ends cancelled.
TEST(RemapOp, ACancelBesideTheChoiceOfTheBackendReachesTheMember) {
    // The interleaving differs from run to run, so one pass proves little; many rounds make it
    // likely that both orders and the overlap occur.
    for (int round = 0; round < 200; ++round) {
        VPRemapOp op;
        VPRemapGDCOp gdc;
        op.Reset();
        gdc.Reset();
        op.AddActiveMember(GDC, &gdc);
        std::atomic<int> ready{0};
        // A spin barrier: each thread counts itself in and waits for the other, so that Cancel and
        // SelectBackend start as close together as possible.
        auto together = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
        };
        QVXOp* chosen = nullptr;
        std::thread dispatch([&] {
            together();
            chosen = op.SelectBackend(GDC);
        });
        together();
        op.Cancel();
        // The join also makes it valid to read chosen, which the other thread wrote without a
        // lock.
        dispatch.join();
        EXPECT_EQ(chosen, &gdc) << "round " << round;
        // Only the member's status is checked. The op's own depends on who came first: cancelled
        // if the cancel did, idle if the choice did.
        EXPECT_EQ(gdc.status_.load(), QVXOp::cancelled) << "round " << round;
        op.Release();
        // Stops at the first bad round instead of repeating the same failure up to 200 times.
        if (HasFailure()) return;
    }
}

// The relay data of a GDC-only op, serialised into shared memory at an
// offset, so that what lies past it is the end of the buffer.
class PeerData {
public:
    PeerData() : buffer_(kSize) { std::memset(buffer_.data(), 0, kSize); }
    uint8_t* at(uint64_t offset) { return static_cast<uint8_t*>(buffer_.data()) + offset; }
    static constexpr uint64_t kSize = 4096;

private:
    dsp_test::SharedBuffer buffer_;
};

// Deserialization must check the mask, the id under each bit and the remaining room before it
// builds a member. Each refused case breaks one of these and is refused with a nonzero result.
TEST(RemapOp, APeersDataBuildsOnlyTheMemberTypesUnderTheirBackendsAndInsideItsBuffer) {
    Image src(128, 96), dst(128, 96);
    dsp_test::SharedBuffer binary(256);
    VPRemapGDCOp gdc;
    gdc.Reset();
    gdc.InitOp(dst.image(), src.image(), binary.mem());
    // Mask, member id and GDC data: 304 bytes, the smallest room in which a GDC member fits.
    const uint64_t whole = 4 + 4 + 296;
    struct Case {
        const char* name;
        uint32_t mask;
        int32_t id;
        uint64_t room;  // bytes from the data to the end of the buffer
        bool accepted;
    } cases[] = {
        {"GdcMember", 1U << GDC, 64, whole, true},
        {"BackendWithoutMemberType", 1U << 0, 64, whole, false},
        {"BitBeyondTheBackends", 1U << 12, 64, whole, false},
        {"HighBit", 1U << 31, 64, whole, false},
        {"DspIdUnderGdcBit", 1U << GDC, 2072, whole, false},
        {"GdcIdUnderDspBit", 1U << DSP, 64, whole, false},
        {"UnknownIdUnderGdcBit", 1U << GDC, 2076, whole, false},
        {"MemberPastTheBuffer", 1U << GDC, 64, whole - 1, false},
        {"IdPastTheBuffer", 1U << GDC, 64, 6, false},
        {"MaskOnly", 0, 0, 4, true},
    };
    for (const Case& c : cases) {
        PeerData data;
        // Places the data so that the buffer ends exactly c.room bytes later. With room for 303
        // bytes the GDC data is one byte short; with 6 the mask fits but the id would end two
        // bytes past the buffer.
        const uint64_t offset = PeerData::kSize - c.room;
        // The GDC data is written in full where it fits; the buffer ends
        // where the case says.
        std::vector<uint8_t> bytes(whole + 8, 0);
        std::memcpy(bytes.data(), &c.mask, 4);
        std::memcpy(bytes.data() + 4, &c.id, 4);
        dsp_test::SharedBuffer scratch(whole + 8);
        ASSERT_EQ(gdc.SerializeData(reinterpret_cast<uint64_t>(scratch.data())), 0);
        std::memcpy(bytes.data() + 8, scratch.data(), 296);
        // Copies no more than the room, so the test itself does not write past the shared buffer.
        std::memcpy(data.at(offset), bytes.data(), c.room < bytes.size() ? c.room : bytes.size());
        VPRemapOp op;
        op.Reset();
        const int rc = op.DeSerializeData(reinterpret_cast<uint64_t>(data.at(offset)), 0);
        EXPECT_EQ(rc == 0, c.accepted) << c.name << " " << rc;
        if (c.accepted && c.mask != 0) {
            EXPECT_EQ(op.GetSupportBackends(), (std::vector<uint8_t>{GDC})) << c.name;
            auto* member = dynamic_cast<VPRemapGDCOp*>(op.activeOps.at(GDC));
            ASSERT_NE(member, nullptr) << c.name;
            EXPECT_EQ(member->src.width, 128) << c.name;
            EXPECT_EQ(member->gdcConfig.memSize, binary.mem().memSize) << c.name;
        }
        // Where the mask is wrong, or the DSP bit carries the GDC's id, no member may have become
        // active. For refusals under the plain GDC bit the test makes no claim about activeOps.
        if (!c.accepted && c.mask != (1U << GDC)) {
            EXPECT_TRUE(op.activeOps.empty()) << c.name;
        }
        op.Release();
    }
}

// --- kxVPRemap's argument rules ---

class RemapRules : public ::testing::Test {
protected:
    // The pyramid units set by a test are global state; clearing them keeps the two-unit rules out
    // of the tests that follow.
    void TearDown() override { SetPymDeviceIdxForTest({}); }
};

// Each refused case starts from images that pass and changes them so that a certain rule applies.
// Stride 112, for example, is a multiple of 16 but below the width 128, and 3856 is 241 * 16 but
// above 3840. For the DSP, uvStride 129 is wide enough but odd, and 126 is even but too short.
// Keep this separation when adding cases, or another rule may hide the one meant.
TEST_F(RemapRules, RefusalsTakeNothingAndLeaveTheHandle) {
    Wrap gdc(128, 96, KX_QVX_GDC_CORE_ANY), dsp(128, 96, KX_QVX_DSP_CORE_ANY), both(128, 96, 0);
    ASSERT_EQ(gdc.result(), 0);
    ASSERT_EQ(dsp.result(), 0);
    ASSERT_EQ(both.result(), 0);
    Image src_image(128, 96), dst_image(128, 96);
    const kxVPImage src = src_image.image();
    const kxVPImage dst = dst_image.image();
    Image y_image(128, 96, KX_VP_IMAGE_FORMAT_Y);
    const kxVPImage y = y_image.image();
    // Its address serves as a pointer that is not null yet names no wrapper, and further down as
    // an already filled handle.
    int unregistered = 0;
    struct Case {
        const char* name;
        kxVPMapWrap_t wrap;
        kxVPImage src;
        kxVPImage dst;
        int32_t code;
    } cases[] = {
        {"GdcAccepts", gdc.get(), src, dst, 0},
        {"DspAccepts", dsp.get(), src, dst, 0},
        {"BothAccept", both.get(), src, dst, 0},
        {"DspTakesY", dsp.get(), y, y, 0},
        {"UnregisteredWrap", &unregistered, src, dst, kBad},
        {"SrcDataNull", gdc.get(), With(src, [](kxVPImage& i) { i.dataVirAddr = nullptr; }), dst, kBad},
        {"SrcDataPhyZero", gdc.get(), With(src, [](kxVPImage& i) { i.dataPhyAddr = 0; }), dst, kBad},
        {"DstUvNull", gdc.get(), src, With(dst, [](kxVPImage& i) { i.uvVirAddr = nullptr; }), kBad},
        {"DstUvPhyZero", gdc.get(), src, With(dst, [](kxVPImage& i) { i.uvPhyAddr = 0; }), kBad},
        {"FormatOutOfRange", dsp.get(), With(src, [](kxVPImage& i) { i.imageFormat = 12; }), dst, kBad},
        {"TypeOutOfRange", dsp.get(), With(src, [](kxVPImage& i) { i.imageType = 13; }), dst, kBad},
        {"FormatsDiffer", dsp.get(), y, dst, kBad},
        {"TypesDiffer", dsp.get(), src, With(dst, [](kxVPImage& i) { i.imageType = 3; }), kBad},
        {"SrcNotTheWrappersSize", dsp.get(), With(src, [](kxVPImage& i) { i.height = 94; }), dst, kBad},
        {"DstNotTheMapSize", dsp.get(), src, With(dst, [](kxVPImage& i) { i.width = 126; }), kBad},
        // GDC, one pyramid unit or none: 8-bit NV12 only.
        {"GdcRefusesY", gdc.get(), y, y, kBad},
        {"GdcRefusesTenBit", gdc.get(), With(src, [](kxVPImage& i) { i.imageFormat = 10; }),
         With(dst, [](kxVPImage& i) { i.imageFormat = 10; }), kBad},
        {"GdcSrcStrideBelowRoundedWidth", gdc.get(), With(src, [](kxVPImage& i) { i.stride = i.uvStride = 112; }),
         dst, kBad},
        {"GdcSrcStrideAbove3840", gdc.get(), With(src, [](kxVPImage& i) { i.stride = i.uvStride = 3856; }), dst,
         kBad},
        {"GdcSrcStrideUnaligned", gdc.get(), With(src, [](kxVPImage& i) { i.stride = i.uvStride = 136; }), dst,
         kBad},
        {"GdcSrcUvStrideUnaligned", gdc.get(), With(src, [](kxVPImage& i) { i.uvStride = 130; }), dst, kBad},
        {"GdcDstStrideBelowWidth", gdc.get(), src, With(dst, [](kxVPImage& i) { i.stride = i.uvStride = 112; }),
         kBad},
        {"GdcEightBitStrideNotUvStride", gdc.get(), With(src, [](kxVPImage& i) { i.stride = 144; }), dst, kBad},
        {"GdcEightBitDstStrideNotUvStride", gdc.get(), src, With(dst, [](kxVPImage& i) { i.uvStride = 144; }), kBad},
        // DSP.
        {"DspDstStrideOneShort", dsp.get(), src, With(dst, [](kxVPImage& i) { i.stride = 127; }), kBad},
        {"DspSrcStrideAbove4096", dsp.get(), With(src, [](kxVPImage& i) { i.stride = 4097; }), dst, kBad},
        {"DspSrcUvStrideOdd", dsp.get(), With(src, [](kxVPImage& i) { i.uvStride = 129; }), dst, kBad},
        {"DspDstUvStrideShort", dsp.get(), src, With(dst, [](kxVPImage& i) { i.uvStride = 126; }), kBad},
        {"DspRefusesType3", dsp.get(), With(y, [](kxVPImage& i) { i.imageType = 3; }),
         With(y, [](kxVPImage& i) { i.imageType = 3; }), kBad},
    };
    for (const Case& c : cases) {
        kxVPImage s = c.src;
        kxVPImage d = c.dst;
        kxQVXTaskHandle handle = nullptr;
        EXPECT_EQ(kxVPRemap(&handle, &d, &s, c.wrap), c.code) << c.name;
        // A refusal must leave the handle null, so the caller has nothing to release. An accepted
        // remap is only stashed here; it is released without ever being submitted.
        if (c.code != 0) {
            EXPECT_EQ(handle, nullptr) << c.name;
        } else if (handle != nullptr) {
            EXPECT_EQ(kxQVXReleaseTask(handle), 0) << c.name;
        }
    }
    kxVPImage s = src;
    kxVPImage d = dst;
    // The handle itself may be null, which asks for a run inside the call, so these refusals are
    // due to the missing destination, source or wrapper.
    EXPECT_EQ(kxVPRemap(nullptr, nullptr, &s, gdc.get()), kBad);
    EXPECT_EQ(kxVPRemap(nullptr, &d, nullptr, gdc.get()), kBad);
    EXPECT_EQ(kxVPRemap(nullptr, &d, &s, nullptr), kBad);
    // A handle that already holds a value is refused and keeps it, so a task the caller still has
    // is not lost by overwriting.
    kxQVXTaskHandle filled = &unregistered;
    EXPECT_EQ(kxVPRemap(&filled, &d, &s, gdc.get()), KX_QVX_ERR_TASK_HANDLE);
    EXPECT_EQ(filled, &unregistered);
}

TEST_F(RemapRules, OddNv12SourceOnTheDsp) {
    Wrap dsp(127, 96, KX_QVX_DSP_CORE_ANY);
    ASSERT_EQ(dsp.result(), 0);
    Image src(127, 96), dst(127, 96);
    // The constructor would set uvStride to 127. With 128 it is even and covers the width, which
    // leaves the odd width as the reason for the refusal; the wrapper itself accepts it.
    src.image().uvStride = 128;
    dst.image().uvStride = 128;
    EXPECT_EQ(kxVPRemap(nullptr, &dst.image(), &src.image(), dsp.get()), kBad);
}

TEST_F(RemapRules, TwoPyramidUnitsLetTheGdcTakeTenAndTwelveBitImages) {
    // Set before the wrappers are made and the remaps checked; TearDown puts it back.
    SetPymDeviceIdxForTest({0, 1});
    Wrap gdc(128, 96, KX_QVX_GDC_CORE_ANY), both(128, 96, 0);
    ASSERT_EQ(gdc.result(), 0);
    ASSERT_EQ(both.result(), 0);
    struct Case {
        const char* name;
        kxVPMapWrap_t wrap;
        uint8_t format;
        uint8_t type;
        int32_t code;
    } cases[] = {
        {"Nv12", gdc.get(), 1, 0, 0},
        {"TenBit", gdc.get(), 10, 12, 0},
        {"TwelveBit", gdc.get(), 11, 12, 0},
        {"TenBitOfBytes", gdc.get(), 10, 0, kBad},
        {"Nv12Of16Bit", gdc.get(), 1, 12, kBad},
        {"OtherType", gdc.get(), 11, 3, kBad},
        {"YFormat", gdc.get(), 0, 0, kBad},
        // The DSP member cannot take them.
        {"TenBitWithDspMaps", both.get(), 10, 12, kBad},
        {"Nv12WithDspMaps", both.get(), 1, 0, 0},
    };
    for (const Case& c : cases) {
        Image src(128, 96, c.format, c.type), dst(128, 96, c.format, c.type);
        // Both strides are forced even for TenBitOfBytes, whose 8-bit pixels would give 128 and
        // 64. Its refusal then comes from the type and not from the strides.
        if (c.format == 10 || c.format == 11) {
            // Stride twice the uvStride, both aligned to 16.
            src.image().stride = dst.image().stride = 256;
            src.image().uvStride = dst.image().uvStride = 128;
        }
        kxQVXTaskHandle handle = nullptr;
        EXPECT_EQ(kxVPRemap(&handle, &dst.image(), &src.image(), c.wrap), c.code) << c.name;
        if (handle != nullptr) {
            EXPECT_EQ(kxQVXReleaseTask(handle), 0) << c.name;
        }
    }
    // The ten-bit stride rule.
    Image src(128, 96, 10, 12), dst(128, 96, 10, 12);
    src.image().stride = dst.image().stride = 256;
    // 144 is a multiple of 16, but twice that is 288 and not the stride of 256. The destination
    // keeps the valid pair 256 and 128, so the source alone breaks the rule.
    src.image().uvStride = 144;
    dst.image().uvStride = 128;
    EXPECT_EQ(kxVPRemap(nullptr, &dst.image(), &src.image(), gdc.get()), kBad);
}

// --- remaps run to their end ---

TEST(RemapRun, TheSchedulerRunsTheMemberOfTheBackendItPicks) {
    Wrap both(128, 96, 0);
    ASSERT_EQ(both.result(), 0);
    struct Case {
        const char* name;
        uint64_t backend;
        bool on_gdc;
    } cases[] = {
        {"Gdc", KX_QVX_GDC_CORE_0, true},
        {"Dsp", KX_QVX_DSP_CORE_0, false},
        {"GdcAgain", KX_QVX_GDC_CORE_ANY, true},
    };
    for (const Case& c : cases) {
        Image src(128, 96), dst(128, 96);
        // Both counters run on across tests, so the checks compare with the values before this
        // remap. That the other unit's counter stands still shows that just one member ran.
        const int32_t gdc_calls = kx_vmfhl_test_gdc_process_calls();
        const int32_t requests = kx_ipcfhal_sim_request_count();
        kxQVXTaskHandle handle = nullptr;
        ASSERT_EQ(kxVPRemap(&handle, &dst.image(), &src.image(), both.get()), 0) << c.name;
        kxQVXSchedParam param{};
        param.backend = c.backend;
        ASSERT_EQ(kxQVXSubmitTask(handle, &param), 0) << c.name;
        EXPECT_EQ(kxQVXWaitTaskDone(handle, dsp_test::kWaitMs), 0) << c.name;
        EXPECT_EQ(kxQVXReleaseTask(handle), 0) << c.name;
        if (c.on_gdc) {
            EXPECT_EQ(kx_vmfhl_test_gdc_process_calls(), gdc_calls + 1) << c.name;
            EXPECT_EQ(dst.FirstByte(), KX_VMFHL_DST_MARK) << c.name;
            EXPECT_EQ(kx_ipcfhal_sim_request_count(), requests) << c.name;
        } else {
            EXPECT_EQ(kx_vmfhl_test_gdc_process_calls(), gdc_calls) << c.name;
            ASSERT_EQ(kx_ipcfhal_sim_request_count(), requests + 1) << c.name;
            dsp_test::SentRequest sent;
            // Requests are numbered from 0, so the count taken before the remap is the index of
            // the new one.
            ASSERT_TRUE(dsp_test::GetRequest(requests, &sent)) << c.name;
            EXPECT_EQ(sent.command, 2072) << c.name;
            // Four images of 56 bytes and three parameter bytes make 227, padded to 232, a
            // multiple of 8.
            EXPECT_EQ(sent.spec_size, 232U) << c.name;
        }
    }
}

TEST(RemapRun, WithoutAHandleTheRemapRunsInTheCallAndGivesTheUnitsResult) {
    Wrap gdc(128, 96, KX_QVX_GDC_CORE_ANY), dsp(128, 96, KX_QVX_DSP_CORE_ANY);
    ASSERT_EQ(gdc.result(), 0);
    ASSERT_EQ(dsp.result(), 0);
    Image src(128, 96), dst(128, 96);
    EXPECT_EQ(kxVPRemap(nullptr, &dst.image(), &src.image(), gdc.get()), 0);
    EXPECT_EQ(dst.FirstByte(), KX_VMFHL_DST_MARK);
    EXPECT_EQ(kxVPRemap(nullptr, &dst.image(), &src.image(), dsp.get()), 0);
    // The failures set here stay in force until they are reset, which is why each is set back to
    // 0; otherwise later remaps in this process would fail too. EXPECT rather than ASSERT lets the
    // test reach those resets after a mismatch.
    kx_vmfhl_test_gdc_fail_process(-8011);
    // The GDC's own code does not reach the caller; it arrives as the general task failure. The
    // DSP code below is mapped to a specific error instead.
    EXPECT_EQ(kxVPRemap(nullptr, &dst.image(), &src.image(), gdc.get()), KX_QVX_ERR_TASK_FAILED);
    kx_vmfhl_test_gdc_fail_process(0);
    kx_ipcfhal_sim_behavior_t behavior{};
    behavior.code = -7000014;
    // The behavior is set per command; 2072 is the id of the DSP remap.
    kx_ipcfhal_sim_set_behavior(2072, &behavior);
    EXPECT_EQ(kxVPRemap(nullptr, &dst.image(), &src.image(), dsp.get()), KX_QVX_ERR_DSP_SCALING);
    behavior.code = 0;
    kx_ipcfhal_sim_set_behavior(2072, &behavior);
}

}  // namespace
