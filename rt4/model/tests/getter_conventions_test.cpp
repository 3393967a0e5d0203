// The check order every exported getter shares: null out-parameter, then
// alignment, then the default, then the null object.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "handle.hpp"
#include "kxm.h"
#include "model_fixture.h"

namespace kxrt4_model {
namespace {

using namespace testing;

// A getter under test: called with an object handle and an out pointer.
struct GetterCase {
    const char* name;
    // Gives both the number of bytes to compare with the default and the position of the guard
    // byte just after them.
    size_t out_size;
    // Decides how far the misalignment test shifts the pointer and which number it expects in the
    // message.
    size_t alignment;
    // Taking void* lets getters with different out-parameter types share one table. The caller
    // must supply storage that fits out_size.
    std::function<Kxrt4Status(Kxrt4ObjectHandle, void*)> call;
    std::vector<uint8_t> default_bytes;  // what the out-parameter holds after -2
};

// Copies the object representation, so a default of whatever type can be checked with memcmp. T
// has to be trivially copyable for this to be meaningful.
template <class T>
std::vector<uint8_t> Bytes(const T& v) {
    std::vector<uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

// Out is named by the caller and supplies the size, the alignment and the cast back from void*, so
// these always agree with each other. Fn is deduced from the argument.
template <class Out, class Fn>
GetterCase Case(const char* name, Fn fn, Out default_value) {
    return GetterCase{name, sizeof(Out), alignof(Out),
                      [fn](Kxrt4ObjectHandle h, void* out) { return fn(h, static_cast<Out*>(out)); },
                      Bytes(default_value)};
}

// Adapts a getter that takes an index by fixing the index at 0. The tests over this table pass a
// null object, so the default and the status do not depend on what index 0 would hold.
template <class Out, class Fn>
GetterCase IndexCase(const char* name, Fn fn, Out default_value) {
    return Case<Out>(name, [fn](Kxrt4ObjectHandle h, Out* out) { return fn(h, 0, out); }, default_value);
}

// Each entry gives the value its getter must leave behind for a null object. Most defaults are
// zero or empty, but some are not: the core index and the type tag use -1, which keeps them apart
// from a valid 0.
std::vector<GetterCase> AllGetters() {
    const Kxrt4ObjectHandle empty{0, 0};
    // Text defaults are compared as pointer bytes, so a getter has to return this very address.
    // Another empty string elsewhere in memory would fail the comparison.
    const char* text = kxrt4::handle::empty_text();
    Kxrt4DefaultQuantizationInfo quant{};
    // Only the channel axis differs from zero in this default, since 0 would be a valid axis.
    quant.channel_axis = INT32_MIN;
    return {
        Case<int32_t>("kxrt4KxmGetNmuMarch", kxrt4KxmGetNmuMarch, 0),
        Case<const char*>("kxrt4KxmGetNmuMarchName", kxrt4KxmGetNmuMarchName, text),
        Case<Kxrt4ObjectHandle>("kxrt4KxmGetToolkitVersion", kxrt4KxmGetToolkitVersion, empty),
        Case<Kxrt4ObjectHandle>("kxrt4KxmGetDescription", kxrt4KxmGetDescription, empty),
        Case<uint64_t>("kxrt4KxmGetNumGraphs", kxrt4KxmGetNumGraphs, 0),
        Case<uint64_t>("kxrt4KxmGetNumGraphGroups", kxrt4KxmGetNumGraphGroups, 0),
        IndexCase<Kxrt4ObjectHandle>("kxrt4KxmGetGraph", kxrt4KxmGetGraph, empty),
        IndexCase<Kxrt4ObjectHandle>("kxrt4KxmGetGraphGroup", kxrt4KxmGetGraphGroup, empty),
        Case<int32_t>("kxrt4KxmHeaderGetNmuMarch", kxrt4KxmHeaderGetNmuMarch, 0),
        Case<const char*>("kxrt4KxmHeaderGetBuildId", kxrt4KxmHeaderGetBuildId, text),
        Case<const char*>("kxrt4GraphGetName", kxrt4GraphGetName, text),
        Case<uint64_t>("kxrt4GraphGetNumNodes", kxrt4GraphGetNumNodes, 0),
        IndexCase<Kxrt4ObjectHandle>("kxrt4GraphGetNode", kxrt4GraphGetNode, empty),
        Case<uint64_t>("kxrt4GraphGetNumMemspaces", kxrt4GraphGetNumMemspaces, 0),
        IndexCase<Kxrt4ObjectHandle>("kxrt4GraphGetInputVariable", kxrt4GraphGetInputVariable, empty),
        Case<uint64_t>("kxrt4GraphGetId", kxrt4GraphGetId, 0),
        Case<uint64_t>("kxrt4GraphGetNumBatches", kxrt4GraphGetNumBatches, 0),
        Case<uint64_t>("kxrt4GraphGroupGetNumGraphs", kxrt4GraphGroupGetNumGraphs, 0),
        Case<const char*>("kxrt4GraphGroupGetName", kxrt4GraphGroupGetName, text),
        Case<const char*>("kxrt4MemspaceGetName", kxrt4MemspaceGetName, text),
        Case<int32_t>("kxrt4MemspaceGetUsage", kxrt4MemspaceGetUsage, 0),
        Case<uint64_t>("kxrt4MemspaceGetSize", kxrt4MemspaceGetSize, 0),
        Case<uint64_t>("kxrt4MemspaceGetAlignment", kxrt4MemspaceGetAlignment, 0),
        Case<int32_t>("kxrt4MemspaceGetLocation", kxrt4MemspaceGetLocation, 0),
        Case<Kxrt4ObjectHandle>("kxrt4MemspaceGetConstantBuffer", kxrt4MemspaceGetConstantBuffer, empty),
        Case<uint64_t>("kxrt4BufferGetAddress", kxrt4BufferGetAddress, 0),
        Case<Kxrt4ObjectHandle>("kxrt4BufferGetMemspace", kxrt4BufferGetMemspace, empty),
        Case<int32_t>("kxrt4LogicalDeviceGetCategory", kxrt4LogicalDeviceGetCategory, 0),
        Case<int32_t>("kxrt4LogicalDeviceGetCoreIndex", kxrt4LogicalDeviceGetCoreIndex, -1),
        Case<uint64_t>("kxrt4DynamicInfoGetShapeOffset", kxrt4DynamicInfoGetShapeOffset, 0),
        Case<Kxrt4Array>("kxrt4DescriptionGetData", kxrt4DescriptionGetData, Kxrt4Array{kxrt4::handle::empty_text(), 0}),
        Case<int32_t>("kxrt4DescriptionGetCategory", kxrt4DescriptionGetCategory, 0),
        Case<const char*>("kxrt4NodeGetName", kxrt4NodeGetName, text),
        Case<uint64_t>("kxrt4NodeGetEstimatedLatencyMicros", kxrt4NodeGetEstimatedLatencyMicros, 0),
        Case<uint64_t>("kxrt4NodeGetNumCores", kxrt4NodeGetNumCores, 0),
        Case<int32_t>("kxrt4NodeGetDeviceCategory", kxrt4NodeGetDeviceCategory, 0),
        IndexCase<Kxrt4ObjectHandle>("kxrt4NodeGetAncestor", kxrt4NodeGetAncestor, empty),
        IndexCase<Kxrt4ObjectHandle>("kxrt4NodeGetVariable", kxrt4NodeGetVariable, empty),
        Case<int32_t>("kxrt4TypeGetTag", kxrt4TypeGetTag, -1),
        Case<int32_t>("kxrt4TypeGetQuantizationMethod", kxrt4TypeGetQuantizationMethod, 0),
        Case<Kxrt4DefaultQuantizationInfo>("kxrt4TypeGetDefaultQuantizationInfo",
                                           kxrt4TypeGetDefaultQuantizationInfo, quant),
        Case<Kxrt4Array>("kxrt4TypeGetTensorDims", kxrt4TypeGetTensorDims, Kxrt4Array{nullptr, 0}),
        Case<Kxrt4ObjectHandle>("kxrt4TypeGetElementType", kxrt4TypeGetElementType, empty),
        Case<uint64_t>("kxrt4TypeGetArrayNumElements", kxrt4TypeGetArrayNumElements, 0),
        Case<const char*>("kxrt4VariableGetName", kxrt4VariableGetName, text),
        Case<Kxrt4ObjectHandle>("kxrt4VariableGetType", kxrt4VariableGetType, empty),
        Case<uint64_t>("kxrt4VariableGetTupleNumChildren", kxrt4VariableGetTupleNumChildren, 0),
        Case<uint8_t>("kxrt4VariableIsConstant", kxrt4VariableIsConstant, 0),
        Case<Kxrt4ObjectHandle>("kxrt4VariableGetMemspace", kxrt4VariableGetMemspace, empty),
        Case<uint64_t>("kxrt4VariableGetMaximumSize", kxrt4VariableGetMaximumSize, 0),
        Case<Kxrt4Array>("kxrt4VariableGetResizerDestDims", kxrt4VariableGetResizerDestDims,
                         Kxrt4Array{nullptr, 0}),
        Case<Kxrt4BatchRange>("kxrt4VariableGetBatchRange", kxrt4VariableGetBatchRange, Kxrt4BatchRange{0, 0}),
        Case<Kxrt4ObjectHandle>("kxrt4ValueGetBuffer", kxrt4ValueGetBuffer, empty),
        Case<uint64_t>("kxrt4ValueGetNumSubValues", kxrt4ValueGetNumSubValues, 0),
        Case<Kxrt4Array>("kxrt4ValueGetTensorDims", kxrt4ValueGetTensorDims, Kxrt4Array{nullptr, 0}),
        Case<const char*>("KXRT4_GRAPH_IAPI.internal_name", KXRT4_GRAPH_IAPI.internal_name, text),
        Case<uint64_t>("KXRT4_NODE_IAPI.parent_graph_id", KXRT4_NODE_IAPI.parent_graph_id, 0),
        Case<Kxrt4ObjectHandle>("KXRT4_NODE_IAPI.hardware_perf_memspace", KXRT4_NODE_IAPI.hardware_perf_memspace,
                                empty),
    };
}

// The object is null as well, so both errors apply at once. Getting -3 and not -2 shows that the
// out-parameter is checked before the object.
TEST(GetterConventionsTest, NullOutComesFirst) {
    for (const GetterCase& g : AllGetters())
        EXPECT_EQ(g.call(Kxrt4ObjectHandle{0, 0}, nullptr), -3) << g.name;
}

TEST(GetterConventionsTest, NullObjectLeavesTheDefault) {
    for (const GetterCase& g : AllGetters()) {
        // The buffer must be larger than every out_size by at least one byte, because the byte at
        // out_size is read as a guard. A getter with a larger out-parameter needs a larger buffer
        // here.
        alignas(16) uint8_t out[64];
        // The 0xCD fill differs from the defaults, so a getter that returns -2 without writing its
        // default fails the comparison.
        std::memset(out, 0xCD, sizeof out);
        EXPECT_EQ(g.call(Kxrt4ObjectHandle{0, 0}, out), -2) << g.name;
        EXPECT_EQ(std::memcmp(out, g.default_bytes.data(), g.out_size), 0) << g.name;
        // The first byte after the out-parameter must still hold the fill. For a uint64_t getter
        // that is out[8].
        EXPECT_EQ(out[g.out_size], 0xCD) << g.name << " wrote past its out-parameter";
    }
}

// The object is null here too, so stopping the process instead of returning -2 shows that
// alignment is checked before the object.
TEST(GetterConventionsTest, MisalignedOutStopsTheProcess) {
    for (const GetterCase& g : AllGetters()) {
        // A one-byte out-parameter cannot be misaligned, and half of 1 is 0, which would leave the
        // pointer unshifted.
        if (g.alignment == 1) continue;
        alignas(16) uint8_t out[80];
        // Half the alignment is the offset that breaks it while keeping every smaller one. For
        // alignment 8 the pointer moves by 4, and for alignment 4 it moves by 2.
        EXPECT_DEATH(g.call(Kxrt4ObjectHandle{0, 0}, out + g.alignment / 2),
                     "KXRT4: Caller BUG: misaligned pointer: address must be a multiple of " +
                         std::to_string(g.alignment) + " but is 0x")
            << g.name;
    }
}

TEST(GetterConventionsTest, ThirtyTwoBitOutNeedsOnlyFourBytes) {
    auto model = MakeThreeGraphModel();
    alignas(8) uint8_t storage[16];
    // The storage is aligned to 8, so storage + 4 is a multiple of 4 but not of 8. That is enough
    // for an int32_t, and the call must succeed.
    auto* out = reinterpret_cast<int32_t*>(storage + 4);
    EXPECT_EQ(kxrt4KxmGetNmuMarch(OwnedHandle(model.get()), out), 0);
    EXPECT_EQ(*out, kTestMarchCode);
    // The same address is now passed as a uint64_t out-parameter, which needs 8, so the process
    // must stop although the model handle is valid.
    auto* count = reinterpret_cast<uint64_t*>(storage + 4);
    EXPECT_DEATH(kxrt4KxmGetNumGraphs(OwnedHandle(model.get()), count), "multiple of 8");
}

// This getter departs from the shared order and so is not in the table. With both arguments null
// it returns -2 for the group, where the others return -3 for the out-parameter.
TEST(GetterConventionsTest, ClassificationChecksTheGroupFirst) {
    EXPECT_EQ(kxrt4GraphGroupGetClassification(Kxrt4ObjectHandle{0, 0}, nullptr), -2);
    int32_t out = 7;
    EXPECT_EQ(kxrt4GraphGroupGetClassification(Kxrt4ObjectHandle{0, 0}, &out), -2);
    // The value 7 survives, so no default is written when the group is null.
    EXPECT_EQ(out, 7);
    auto model = MakeThreeGraphModel();
    Kxrt4ObjectHandle group = BorrowedHandle(model->graph_groups[0].get());
    // Only with a valid group does the null out-parameter get reported as -3.
    EXPECT_EQ(kxrt4GraphGroupGetClassification(group, nullptr), -3);
}

// A null pointer and a pointer to an empty handle both count as success, so cleanup code can call
// these functions without checking first.
TEST(GetterConventionsTest, DestroyFunctionsAcceptNothing) {
    Kxrt4ObjectHandle empty{};
    EXPECT_EQ(kxrt4BufferDestroy(nullptr), 0);
    EXPECT_EQ(kxrt4BufferDestroy(&empty), 0);
    EXPECT_EQ(kxrt4ValueDestroy(&empty), 0);
    EXPECT_EQ(kxrt4KxmHeaderDestroy(&empty), 0);
    alignas(8) uint8_t storage[32];
    // The pointer to the handle itself must be aligned to 8. The check runs before the handle is
    // read, so the uninitialized storage does not matter.
    EXPECT_DEATH(kxrt4BufferDestroy(reinterpret_cast<Kxrt4ObjectHandle*>(storage + 4)), "multiple of 8");
    EXPECT_DEATH(kxrt4KxmHeaderDestroy(reinterpret_cast<Kxrt4ObjectHandle*>(storage + 4)), "multiple of 8");
}

}  // namespace
}  // namespace kxrt4_model
