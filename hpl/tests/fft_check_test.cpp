// The argument checks of the four FFT functions, each refusal with its
// code and the one message it logs under "HPL", in check order; and what a
// refused or a pool-starved call takes from the pools.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hpl/hpl_task.h"
#include "hpl/imaginary2str.h"
#include "hpl_test_util.h"
#include "kx_hpl.h"
#include "kx_qvx.h"
#include "dspop/dsp_op_table.h"

namespace {

using namespace vantor::qvx;
using hpl::HPLTask;
using hpl::HPLTaskPool;

// Configures the DSP cores once, before the first test of the program runs.
class Platform : public ::testing::Environment {
public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
// Registered while statics are initialized, which is before the tests are started. googletest
// takes ownership of the object; the variable exists only so that the call is made.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// The order matters: the last FFTTask test uses these values as indexes into its table of op type
// ids.
enum Function { fft1d, ifft1d, fft2d, ifft2d };

// The switch has no default, so a compiler can warn when an enumerator is added without a name.
// The empty string covers values outside the enum.
const char* Name(Function f) {
    switch (f) {
        case fft1d: return "kxFFT1D";
        case ifft1d: return "kxIFFT1D";
        case fft2d: return "kxFFT2D";
        case ifft2d: return "kxIFFT2D";
    }
    return "";
}

// One call's arguments: valid as built, a case spoils what it tests. The
// addresses are never touched: a call that passes only stores its task.
struct Call {
    Function function = fft1d;
    kxHPLImaginaryData src{};
    kxHPLImaginaryData dst{};
    // 32 points divide the length of 64 that the constructor sets.
    kxHPLFFTParam param{KX_HPL_FFT_POINT_32, 1};
    // The two codes differ on purpose: a message that names the points of the wrong axis would not
    // match the expected text.
    kxHPLFFT2DParam param2d{KX_HPL_FFT_POINT_16, KX_HPL_FFT_POINT_32, 1};
    // These replace the pointers at call time in Run, so the descriptors themselves stay intact.
    bool null_src = false, null_dst = false, null_param = false;
    // Run passes the address of this null handle, which makes the library store the task here
    // instead of running it.
    kxQVXTaskHandle handle = nullptr;
    bool null_handle_pointer = false;

    // Fills both sides alike with interleaved F32 data, 64 long or 64 by 32, and leaves the
    // imaginary addresses at zero, which layout 0 allows.
    explicit Call(Function f) : function(f) {
        const bool two = f == fft2d || f == ifft2d;
        for (kxHPLImaginaryData* d : {&src, &dst}) {
            // A made-up value is enough, since the checks only compare addresses with null or
            // zero.
            d->realDataVirAddr = reinterpret_cast<void*>(0x7f0000001000ULL);
            d->realDataPhyAddr = 0x81000000ULL;
            d->dataType = KX_HPL_DATA_TYPE_F32;
            d->imFormat = 0;
            d->dimensionSize[0] = 64;
            d->dimensionSize[1] = two ? 32 : 0;
            d->numDimensionSize = two ? 2 : 1;
        }
    }
    // Two planes of S32 data on both sides.
    void Planar(int32_t type = KX_HPL_DATA_TYPE_S32) {
        // Both sides change together, so the comparison of dst with src still passes and a case
        // fails only on what it spoils afterwards. With F32 the result is a pair of type and
        // layout that is refused.
        for (kxHPLImaginaryData* d : {&src, &dst}) {
            d->dataType = type;
            d->imFormat = 1;
            d->imDataVirAddr = reinterpret_cast<void*>(0x7f0000009000ULL);
            d->imDataPhyAddr = 0x89000000ULL;
        }
    }
    // Turns the flags into null pointers and calls the function under test. The fallback of 1 is
    // neither success nor one of the negative error codes, so it cannot satisfy an expectation by
    // accident.
    int32_t Run() {
        kxQVXTaskHandle* h = null_handle_pointer ? nullptr : &handle;
        kxHPLImaginaryData* d = null_dst ? nullptr : &dst;
        const kxHPLImaginaryData* s = null_src ? nullptr : &src;
        switch (function) {
            case fft1d: return kxFFT1D(h, d, s, null_param ? nullptr : &param);
            case ifft1d: return kxIFFT1D(h, d, s, null_param ? nullptr : &param);
            case fft2d: return kxFFT2D(h, d, s, null_param ? nullptr : &param2d);
            case ifft2d: return kxIFFT2D(h, d, s, null_param ? nullptr : &param2d);
        }
        return 1;
    }
};

// One row of a check table: spoil is applied to a freshly built Call, whose return code and log
// are then compared with the rest of the row.
struct Case {
    const char* name;
    Function function;
    std::function<void(Call&)> spoil;
    int32_t code;
    const char* message;  // the one refusal logged; null for a call that passes
};

// Created on first use and shared by the tests. Those that read it call Take just before the call
// under test, to drop lines left by earlier work.
hpl_test::LogCapture& Log() {
    static hpl_test::LogCapture capture;
    return capture;
}

// Each case gets a new Call, so what one case spoils does not reach the next.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Call call(c.function);
        c.spoil(call);
        // The result is dropped; this empties the capture so that the text read below belongs to
        // this call alone.
        Log().Take();
        const int32_t rc = call.Run();
        const std::string log = Log().Take();
        EXPECT_EQ(rc, c.code) << c.name << "\n" << log;
        if (c.message != nullptr) {
            // The newline is part of the search, so a message that goes on after the expected text
            // does not match.
            EXPECT_NE(log.find(std::string("[HPL:E] ") + c.message + "\n"), std::string::npos) << c.name << "\n" << log;
            // Counts error lines of any tag. Exactly one means that the checks stopped at the
            // first failure and no other layer complained.
            EXPECT_EQ(hpl_test::Lines(log, ":E] "), 1) << c.name << "\n" << log;
        } else {
            // A passing call may still write debug lines, but no error line.
            EXPECT_EQ(hpl_test::Lines(log, ":E] "), 0) << c.name << "\n" << log;
        }
        // A stored task holds a place in the pools, and later tests count on finding them full.
        // The rc test is needed too: after the filled handle case the handle is still 0x1, which
        // is not a task and must not be released.
        if (rc == 0 && call.handle != nullptr) {
            EXPECT_EQ(kxQVXReleaseTask(call.handle), 0) << c.name;
        }
    }
}

constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;

// The rows follow the order of the checks. Some spoil more than one argument to show which test
// wins: the first row nulls dst, src and param, and only dst may be reported.
TEST(FFT1DChecks, EachRefusalInCheckOrder) {
    RunCases({
        {"no dst", fft1d, [](Call& c) { c.null_dst = c.null_src = c.null_param = true; }, kInvalid,
         "dst is null pointer"},
        {"no src", fft1d, [](Call& c) { c.null_src = c.null_param = true; }, kInvalid, "src is null pointer"},
        {"no param", ifft1d, [](Call& c) { c.null_param = true; }, kInvalid, "param is null pointer"},
        {"filled handle", fft1d,
         [](Call& c) {
             // Any non-null value will do, since the check does not look behind the handle. The
             // null address set next would be refused too, so the expected code shows that the
             // handle is tested first.
             c.handle = reinterpret_cast<kxQVXTaskHandle>(0x1);
             c.src.realDataVirAddr = nullptr;
         },
         KX_QVX_ERR_TASK_HANDLE,
         "taskHandle is invalid! nullptr is necessary for taskHandle in order to create a task"},
        {"src real address", fft1d, [](Call& c) { c.src.realDataVirAddr = nullptr; }, kInvalid,
         "src realDataVirAddr is nullptr"},
        {"src real physical", fft1d, [](Call& c) { c.src.realDataPhyAddr = 0; }, kInvalid,
         "src realDataPhyAddr is invalid"},
        {"src imaginary address", fft1d,
         [](Call& c) {
             // Planar has to come first, as it writes the imaginary addresses and would undo the
             // null set below.
             c.Planar();
             c.src.imDataVirAddr = nullptr;
         },
         kInvalid, "src imDataVirAddr is nullptr"},
        {"src imaginary physical", fft1d,
         [](Call& c) {
             c.Planar();
             c.src.imDataPhyAddr = 0;
         },
         kInvalid, "src imDataPhyAddr is invalid"},
        {"dst real address", fft1d, [](Call& c) { c.dst.realDataVirAddr = nullptr; }, kInvalid,
         "dst realDataVirAddr is nullptr"},
        {"dst real physical", fft1d, [](Call& c) { c.dst.realDataPhyAddr = 0; }, kInvalid,
         "dst realDataPhyAddr is invalid"},
        {"dst imaginary address", fft1d,
         [](Call& c) {
             // Layout 1 is what makes the imaginary addresses of dst required. Those of src stay
             // valid, so the checks get as far as dst.
             c.Planar();
             c.dst.imDataVirAddr = nullptr;
         },
         kInvalid, "dst imDataVirAddr is nullptr"},
        {"dst imaginary physical", fft1d,
         [](Call& c) {
             c.Planar();
             c.dst.imDataPhyAddr = 0;
         },
         kInvalid, "dst imDataPhyAddr is invalid"},
        {"src data type 3", fft1d, [](Call& c) { c.src.dataType = 3; }, kInvalid,
         "src dataType : 3 out of range[0, 2]"},
        {"src data type negative", fft1d, [](Call& c) { c.src.dataType = -1; }, kInvalid,
         "src dataType : -1 out of range[0, 2]"},
        {"dst data type", fft1d, [](Call& c) { c.dst.dataType = 3; }, kInvalid,
         "dst dataType : 3 out of range[0, 2]"},
        {"src layout 2", fft1d, [](Call& c) { c.src.imFormat = 2; }, kInvalid, "src imFormat : 2 out of range[0, 1]"},
        {"F32 in two planes", fft1d,
         [](Call& c) {
             // Type 2 and layout 1 are each within their range, so only the test of the pair can
             // refuse them.
             c.Planar(KX_HPL_DATA_TYPE_F32);
         },
         kInvalid,
         "src imFormat only supports: 1 when src dataType is KX_HPL_DATA_TYPE_S16 or KX_HPL_DATA_TYPE_S32, but got "
         "imFormat: 1, dataType: 2"},
        {"S16 interleaved", fft1d, [](Call& c) { c.src.dataType = KX_HPL_DATA_TYPE_S16; }, kInvalid,
         "src imFormat only supports: 0 when src dataType is KX_HPL_DATA_TYPE_F32, but got imFormat: 0, dataType: 0"},
        {"no dimension", fft1d, [](Call& c) { c.src.numDimensionSize = 0; }, kInvalid,
         "src numDimensionSize : 0 out of range[1, 3]"},
        {"four dimensions", ifft1d, [](Call& c) { c.src.numDimensionSize = 4; }, kInvalid,
         "src numDimensionSize : 4 out of range[1, 3]"},
        {"two dimensions", fft1d, [](Call& c) { c.src.numDimensionSize = 2; }, kInvalid,
         "src numDimensionSize only supports: 1, but got: 2"},
        {"point code 7 before a bad length", fft1d,
         [](Call& c) {
             // Code 7 is the first one out of range. Length 8 would fail as well, so the message
             // shows that the code is tested before the length.
             c.param.pSize = 7;
             c.src.dimensionSize[0] = 8;
         },
         kInvalid, "param pSize: 7 out of range[0, 6]"},
        {"point code negative", ifft1d, [](Call& c) { c.param.pSize = -1; }, kInvalid,
         "param pSize: -1 out of range[0, 6]"},
        {"forward length 0", fft1d, [](Call& c) { c.src.dimensionSize[0] = c.dst.dimensionSize[0] = 0; }, kInvalid,
         "src dimensionSize[0] should be multiple of fft point and is 32 here, but got: 0"},
        {"forward length 8", fft1d,
         [](Call& c) {
             // Uses the smallest point count, so length 8 lies under the lower bound of 16 as well
             // as not being a multiple.
             c.param.pSize = KX_HPL_FFT_POINT_16;
             c.src.dimensionSize[0] = 8;
         },
         kInvalid, "src dimensionSize[0] should be multiple of fft point and is 16 here, but got: 8"},
        {"inverse length 48", ifft1d, [](Call& c) { c.src.dimensionSize[0] = 48; }, kInvalid,
         "src dimensionSize[0] should be multiple of ifft point and is 32 here, but got: 48"},
        {"data types differ", fft1d,
         [](Call& c) {
             // With src as S32 in two planes, an S16 dst is still a valid type, which leaves only
             // the comparison to refuse it.
             c.Planar();
             c.dst.dataType = KX_HPL_DATA_TYPE_S16;
         },
         kInvalid, "src dataType should be the same as dst dataType, but src dataType is: 1, dst dataType is: 0"},
        {"layouts differ", ifft1d,
         [](Call& c) {
             // dst becomes S32 in layout 0, a pair that would be refused for src. For dst it is
             // not tested by itself, so the mismatch with src is what gets reported.
             c.Planar();
             c.dst.imFormat = 0;
         },
         kInvalid, "src imFormat should be the same as dst imFormat, but src imFormat is: 1, dst imFormat is: 0"},
        {"dst dimensions", fft1d, [](Call& c) { c.dst.numDimensionSize = 2; }, kInvalid,
         "src numDimensionSize should be the same as dst numDimensionSize, but src numDimensionSize is: 1, dst "
         "numDimensionSize is: 2"},
        {"dst length", fft1d, [](Call& c) { c.dst.dimensionSize[0] = 32; }, kInvalid,
         "src 0 th dimensionSize should be the same as dst 0 th dimensionSize, but src dimensionSize is: 64, dst "
         "dimensionSize is: 32"},
    });
}

// The counterpart of the refusals: arguments right at the limits have to pass without an error
// line, which the null message in each row asks for.
TEST(FFT1DChecks, CallsAtTheEdgesPass) {
    RunCases({
        // The imaginary plane of interleaved data is never looked at.
        {"interleaved without imaginary plane", fft1d, [](Call&) {}, 0, nullptr},
        {"inverse of length 0", ifft1d, [](Call& c) { c.src.dimensionSize[0] = c.dst.dimensionSize[0] = 0; }, 0,
         nullptr},
        {"1024 points over 2048", fft1d,
         [](Call& c) {
             // The highest code, 6, over two whole blocks: 2048 % 1024 is 0.
             c.param.pSize = KX_HPL_FFT_POINT_1024;
             c.src.dimensionSize[0] = c.dst.dimensionSize[0] = 2048;
         },
         0, nullptr},
        {"S16 in two planes", ifft1d, [](Call& c) { c.Planar(KX_HPL_DATA_TYPE_S16); }, 0, nullptr},
        // Entries past the dimension count are not compared.
        {"unused dimensions differ", fft1d, [](Call& c) { c.dst.dimensionSize[1] = 5; }, 0, nullptr},
    });
}

// Samples the shared checks, which both families run through the same code, and then covers what
// is particular to two dimensions: the advice on a dimension of 1, the codes and the lengths of
// each axis.
TEST(FFT2DChecks, EachRefusalInCheckOrder) {
    RunCases({
        {"no param", fft2d, [](Call& c) { c.null_param = true; }, kInvalid, "param is null pointer"},
        {"S16 interleaved", ifft2d, [](Call& c) { c.src.dataType = KX_HPL_DATA_TYPE_S16; }, kInvalid,
         "src imFormat only supports: 0 when src dataType is KX_HPL_DATA_TYPE_F32, but got imFormat: 0, dataType: 0"},
        {"no dimension", fft2d, [](Call& c) { c.src.numDimensionSize = 0; }, kInvalid,
         "src numDimensionSize : 0 out of range[1, 3]"},
        {"four dimensions", fft2d, [](Call& c) { c.src.numDimensionSize = 4; }, kInvalid,
         "src numDimensionSize : 4 out of range[1, 3]"},
        {"one dimension", fft2d, [](Call& c) { c.src.numDimensionSize = 1; }, kInvalid,
         "src numDimensionSize only supports: 2, but got: 1"},
        {"forward with a dimension of 1 and a bad one", fft2d,
         [](Call& c) {
             // Three faults at once: a dimension of 1, a length of 7 and a code of 9. The expected
             // message shows that the dimension of 1 is reported first.
             c.src.dimensionSize[0] = 1;
             c.src.dimensionSize[1] = 7;
             c.param2d.nx = 9;
         },
         kInvalid, "please use kxFFT1D operate when dimensionSize has value 1"},
        {"inverse with a dimension of 1", ifft2d, [](Call& c) { c.src.dimensionSize[1] = 1; }, kInvalid,
         "please use kxIFFT1D operate when dimensionSize has value 1"},
        {"x code 7", fft2d,
         [](Call& c) {
             // Both codes are wrong, and nx has to be the one named.
             c.param2d.nx = 7;
             c.param2d.ny = 7;
         },
         kInvalid, "param nx: 7 out of range[0, 6]"},
        {"y code 7", ifft2d, [](Call& c) { c.param2d.ny = 7; }, kInvalid, "param ny: 7 out of range[0, 6]"},
        {"forward x length 8", fft2d, [](Call& c) { c.src.dimensionSize[0] = 8; }, kInvalid,
         "src dimensionSize[0] should be multiple of 16 fft point in x-axis, but got: 8"},
        {"inverse x length 48 of 32 points", ifft2d,
         [](Call& c) {
             // 48 is above the lower bound of 16, so the refusal comes from the remainder: 48 % 32
             // is 16.
             c.param2d.nx = KX_HPL_FFT_POINT_32;
             c.src.dimensionSize[0] = 48;
         },
         kInvalid, "src dimensionSize[0] should be multiple of 32 ifft point in x-axis, but got: 48"},
        {"inverse x length 0", ifft2d, [](Call& c) { c.src.dimensionSize[0] = 0; }, kInvalid,
         "src dimensionSize[0] should be multiple of 16 ifft point in x-axis, but got: 0"},
        {"forward y length 16 of 32 points", fft2d, [](Call& c) { c.src.dimensionSize[1] = 16; }, kInvalid,
         "src dimensionSize[1] should be multiple of 32 fft point in y-axis, but got: 16"},
        {"inverse y length 40", ifft2d, [](Call& c) { c.src.dimensionSize[1] = 40; }, kInvalid,
         "src dimensionSize[1] should be multiple of 32 ifft point in y-axis, but got: 40"},
        {"layouts differ", fft2d,
         [](Call& c) {
             // Gives both sides two planes, so that resetting the layout of dst is the only
             // difference left.
             c.Planar();
             c.dst.imFormat = 0;
         },
         kInvalid, "src imFormat should be the same as dst imFormat, but src imFormat is: 1, dst imFormat is: 0"},
        {"dst of one dimension", fft2d, [](Call& c) { c.dst.numDimensionSize = 1; }, kInvalid,
         "src numDimensionSize should be the same as dst numDimensionSize, but src numDimensionSize is: 2, dst "
         "numDimensionSize is: 1"},
        {"dst x length", ifft2d, [](Call& c) { c.dst.dimensionSize[0] = 32; }, kInvalid,
         "src 0 th dimensionSize should be the same as dst 0 th dimensionSize, but src dimensionSize is: 64, dst "
         "dimensionSize is: 32"},
        {"dst y length", fft2d, [](Call& c) { c.dst.dimensionSize[1] = 64; }, kInvalid,
         "src 1 th dimensionSize should be the same as dst 1 th dimensionSize, but src dimensionSize is: 32, dst "
         "dimensionSize is: 64"},
        {"passes", ifft2d, [](Call&) {}, 0, nullptr},
    });
}

// Takes every task the pool still gives; they go back with the holder.
struct DrainedTasks {
    // The tasks held here, which the destructor needs to give them back.
    std::vector<HPLTask*> items;
    DrainedTasks() {
        while (HPLTask* item = HPLTaskPool::Alloc()) items.push_back(item);
    }
    // Runs even when a failed ASSERT leaves the test early, so later tests still find the pool
    // full.
    ~DrainedTasks() {
        for (HPLTask* item : items) item->Free();
    }
};

// The pool size is read from the configuration, so the tests hold for whatever value is set. The
// tests expect the same number of ops for each function.
size_t Capacity() { return static_cast<size_t>(Configuration::GetInstance().max_task_num_); }

// Stored tasks of one function, as many as the pools allow; the library's
// op pools are its own, so they are filled and emptied through its calls.
struct StoredTasks {
    std::vector<kxQVXTaskHandle> handles;
    explicit StoredTasks(Function f) {
        // A new Call is needed each round, because a handle that was already filled would be
        // refused before the pools are reached.
        for (;;) {
            Call call(f);
            // The first refusal ends the filling. That call stored no task, so its handle is not
            // kept.
            if (call.Run() != 0) break;
            handles.push_back(call.handle);
        }
    }
    // Releasing a task also returns the op it holds, unless the test has taken the op out before.
    ~StoredTasks() {
        for (kxQVXTaskHandle handle : handles) kxQVXReleaseTask(handle);
    }
};

// Filling the pools afterwards is the proof: had the refused call kept a task or an op, fewer than
// Capacity() calls would succeed.
TEST(FFTPools, AFilledHandleTakesNothingFromThePools) {
    Call call(fft1d);
    call.handle = reinterpret_cast<kxQVXTaskHandle>(0x1);
    EXPECT_EQ(call.Run(), KX_QVX_ERR_TASK_HANDLE);
    StoredTasks stored(fft1d);
    EXPECT_EQ(stored.handles.size(), Capacity());
}

TEST(FFTPools, AFullTaskPoolLeavesTheOpPoolAlone) {
    {
        // The inner scope gives the tasks back before the ops are counted. Without that,
        // StoredTasks would stop at the empty task pool and tell nothing about the ops.
        DrainedTasks tasks;
        ASSERT_EQ(tasks.items.size(), Capacity());
        Log().Take();
        EXPECT_EQ(Call(fft2d).Run(), KX_QVX_ERR_TASK_LIMIT);
        const std::string log = Log().Take();
        // Two layers report the empty pool: the pool itself under QVX and the FFT function under
        // HPL.
        EXPECT_NE(log.find("[QVX:E] no more element can be alloc"), std::string::npos) << log;
        EXPECT_NE(log.find("[HPL:E] task number exceed limit\n"), std::string::npos) << log;
    }
    // Every op of the function is still there for a task.
    StoredTasks stored(fft2d);
    EXPECT_EQ(stored.handles.size(), Capacity());
}

TEST(FFTPools, AFullOpPoolReturnsTheTask) {
    // Every op of the function taken, every task given back without its op.
    std::vector<QVXOp*> ops;
    {
        // Fills both pools through the library; the loop below then parts the ops from their
        // tasks.
        StoredTasks stored(ifft1d);
        ASSERT_EQ(stored.handles.size(), Capacity());
        for (kxQVXTaskHandle handle : stored.handles) {
            auto* task = static_cast<HPLTask*>(static_cast<QVXTask*>(handle));
            // The pointer has to be saved before the segments are cleared, as it is the only way
            // to give the op back at the end.
            ops.push_back(task->segments_.at(0).at(0));
            // With its segments gone the task has no op to return, so when the scope ends the
            // tasks go back to their pool and the ops stay taken.
            task->segments_.clear();
        }
    }
    Log().Take();
    // A task is available and an op is not, so the call fails at its second allocation while
    // already holding a task.
    EXPECT_EQ(Call(ifft1d).Run(), KX_QVX_ERR_OP_LIMIT);
    const std::string log = Log().Take();
    EXPECT_NE(log.find("[HPL:E] op number exceed limit.\n"), std::string::npos) << log;
    {
        DrainedTasks tasks;
        // A full count shows that the failed call gave its task back.
        EXPECT_EQ(tasks.items.size(), Capacity());
    }
    // Another function's op pool is its own.
    Call other(fft1d);
    EXPECT_EQ(other.Run(), 0);
    EXPECT_EQ(kxQVXReleaseTask(other.handle), 0);
    // No task holds these ops any more, so they are returned by hand. The call after the loop
    // shows that the pool can be used again.
    for (QVXOp* op : ops) {
        op->Release();
        op->Free();
    }
    Call again(ifft1d);
    EXPECT_EQ(again.Run(), 0);
    EXPECT_EQ(kxQVXReleaseTask(again.handle), 0);
}

TEST(FFTTask, TheStoredTaskHoldsOneDspOpInOneSegment) {
    // The expected op type ids in the order of Function: fft2d has the value 2 and is looked up as
    // 4098.
    const int ids[] = {4096, 4097, 4098, 4099};
    for (Function f : {fft1d, ifft1d, fft2d, ifft2d}) {
        Call call(f);
        ASSERT_EQ(call.Run(), 0) << Name(f);
        // The handle is cast back in two steps, first to the common task class and then to
        // HPLTask, to reach its segments.
        auto* task = static_cast<HPLTask*>(static_cast<QVXTask*>(call.handle));
        ASSERT_EQ(task->segments_.size(), 1U);
        ASSERT_EQ(task->segments_[0].size(), 1U);
        EXPECT_EQ(task->segments_[0][0]->GetTypeId(), ids[f]);
        EXPECT_EQ(task->GetTypeId(), 35);
        EXPECT_EQ(task->GetSupportBackend(), KX_QVX_DSP_CORE_0 | KX_QVX_DSP_CORE_1 | KX_QVX_DSP_CORE_ANY);
        // An idle status shows that the call only stored the task and did not start it.
        EXPECT_EQ(task->status_, idle);
        EXPECT_EQ(kxQVXReleaseTask(call.handle), 0);
    }
}

TEST(Imaginary2Str, NamesEveryFieldWithTheAddressesInPlaneOrder) {
    // The four addresses are given different values, so that each can be found in the text by
    // itself.
    kxHPLImaginaryData data{};
    data.realDataVirAddr = reinterpret_cast<void*>(0x7f00a1);
    data.realDataPhyAddr = 0xb2;
    data.imDataVirAddr = reinterpret_cast<void*>(0x7f00c3);
    data.imDataPhyAddr = 0xd4;
    data.dataType = KX_HPL_DATA_TYPE_S32;
    data.imFormat = 1;
    data.dimensionSize[0] = 64;
    // A negative size is no valid length, but the function formats without checking, and the sign
    // has to survive.
    data.dimensionSize[1] = -2;
    data.dimensionSize[2] = 9;
    // The count is smaller than the number of entries set above, which the check of the tail
    // relies on.
    data.numDimensionSize = 1;
    const std::string text = hpl::Imaginary2Str(&data);
    // With position 0, rfind can match only at the start of the text, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("format:1, type:1", 0), 0U) << text;
    // The labels are free; each address follows "0x", in plane order.
    size_t at = 0;
    for (const char* address : {"0x7f00a1", "0xb2", "0x7f00c3", "0xd4"}) {
        // The search starts past the previous hit, so the order counts: with the two planes
        // swapped, a later address would not be found.
        const size_t found = text.find(address, at);
        ASSERT_NE(found, std::string::npos) << address << " in " << text;
        at = found + 1;
    }
    // Every dimension entry is printed, whatever the count says.
    const std::string tail = ", dim num:1, dim size:64, -2, 9, ";
    // Guards the subtraction below, which is unsigned and would wrap for a text shorter than the
    // tail.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

}  // namespace
