/*
 * Drives the C functions that make instances and pre-initialisation records, and checks the
 * statuses, handles and log lines they leave. The usual path is to create a builder, register a
 * logger on it if one is wanted, and consume it with its into function, which clears the builder
 * handle and fills the out handle. The march parameters and the installed logger belong to the
 * whole process. A second march is refused, so tests that fix different marches cannot share a
 * process.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/instance.hpp"
#include "foundation/log.hpp"
#include "foundation/march_params.hpp"
#include "kxrt4/kxrt4_instance.h"
#include "kxrt4/kxrt4_logger.h"
#include "test_support.hpp"

namespace {

using kxrt4::NmuMarch;

// Collects the lines a logger writes. The logger is given this object's address, so a HostLogger
// must stay where it was constructed for as long as lines can reach it.
struct HostLogger {
    explicit HostLogger(uint32_t level = KXRT4_LOG_LEVEL_WARN) {
        Kxrt4LoggerConfig config{level, &HostLogger::callback, this};
        EXPECT_EQ(kxrt4LoggerCreate(&config, &handle), KXRT4_STATUS_OK);
    }
    // The members outlive the destructor's body, so the vector still exists while the logger is
    // being destroyed.
    ~HostLogger() { kxrt4LoggerDestroy(&handle); }
    static int64_t callback(const char* line, size_t length, const char*, uint32_t, uint64_t,
                            uint64_t, uint64_t, void* user) {
        // The length bounds the copy, so the line need not end in a zero byte, and the text stays
        // readable after the callback returns.
        static_cast<HostLogger*>(user)->lines.emplace_back(line, length);
        return 0;
    }
    Kxrt4ObjectHandle handle{};
    std::vector<std::string> lines;
};

// Makes an instance of the march code with the logger; the builder handle
// is left for inspection.
Kxrt4Status make_instance(int32_t code, HostLogger* logger, Kxrt4ObjectHandle* out,
                          Kxrt4ObjectHandle* builder_left = nullptr) {
    Kxrt4ObjectHandle builder{};
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot stand
    // in a function that returns a status.
    EXPECT_EQ(kxrt4InstanceBuilderCreate(code, &builder), KXRT4_STATUS_OK);
    if (logger) {
        EXPECT_EQ(kxrt4InstanceBuilderRegisterLogger(builder, logger->handle), KXRT4_STATUS_OK);
    }
    // The status goes back unchecked, since some callers expect a refusal.
    Kxrt4Status status = kxrt4InstanceBuilderInto(&builder, out);
    // Copied after the into call, so the caller sees what that call left in the handle.
    if (builder_left) *builder_left = builder;
    return status;
}

TEST(Rt4Instance, WithoutMarchThenAnyMarch) {
    HostLogger logger;
    Kxrt4ObjectHandle plain{};
    ASSERT_EQ(make_instance(0, &logger, &plain), KXRT4_STATUS_OK);
    EXPECT_NE(plain.object, 0u);
    // The low three bits of an owner word are the handle's kind and the rest its generation. The
    // instances here have kind 1, the builders kind 3.
    EXPECT_EQ(plain.owner & 7, 1u);
    // March 0 fixes nothing for the process, which is why the next instance may still choose a
    // march.
    EXPECT_FALSE(kxrt4::march_slots_filled());
    Kxrt4ObjectHandle marched{};
    ASSERT_EQ(make_instance(NmuMarch::Nmu30a3, &logger, &marched), KXRT4_STATUS_OK);
    EXPECT_NE(marched.object, plain.object);
    EXPECT_EQ(kxrt4::MarchHwParams::Get().Family(), kxrt4::TargetFamily::m30a3);
    // The bases lie 0x200000 apart, so core 2 is at 0x56500000 + 0x400000 = 0x56900000. Index 3 is
    // past the last core and gives no address.
    EXPECT_EQ(kxrt4::MarchHwParams::Get().CoreBaseAddr(2), 0x56500000u + 2 * 0x200000u);
    EXPECT_FALSE(kxrt4::MarchHwParams::Get().CoreBaseAddr(3));
    // An instance without march still works afterwards.
    Kxrt4ObjectHandle again{};
    ASSERT_EQ(make_instance(0, &logger, &again), KXRT4_STATUS_OK);
    // The instance without march is one object, found again even after a march has been fixed.
    EXPECT_EQ(again.object, plain.object);
}

TEST(Rt4Instance, SecondMarchIsRefused) {
    HostLogger first, third;
    Kxrt4ObjectHandle a{}, b{}, c{}, builder{};
    ASSERT_EQ(make_instance(NmuMarch::Nmu30g, &first, &a), KXRT4_STATUS_OK);
    ASSERT_EQ(make_instance(NmuMarch::Nmu30g, &first, &b), KXRT4_STATUS_OK);
    // Asking for the same march again is no second march: both handles name one object.
    EXPECT_EQ(a.object, b.object);
    EXPECT_EQ(make_instance(NmuMarch::Nmu30p, &third, &c, &builder), KXRT4_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(c.object, 0u);
    // A refusal consumes the builder just as a success does, so a caller cannot retry with it.
    EXPECT_EQ(builder.object, 0u);
    EXPECT_EQ(builder.owner, 0u);
    // The failing call installed its logger, which then received the error.
    ASSERT_EQ(third.lines.size(), 1u);
    EXPECT_NE(third.lines[0].find("ERROR kxrt4_instance] "), std::string::npos);
    EXPECT_NE(third.lines[0].find("Create Instance multiple times in the same process with "
                                  "different march is not supported"),
              std::string::npos);
    // Same family, other march: refused too.
    EXPECT_EQ(make_instance(NmuMarch::Nmu30g2, &first, &c), KXRT4_STATUS_NOT_SUPPORTED);
    // The first march's parameters stay.
    EXPECT_EQ(kxrt4::FirmwareFeatures()[0], (1ull << 1) | (1ull << 2) | (1ull << 3));
    // The object word is the instance's address, so the test can look behind the handle.
    auto* instance = reinterpret_cast<kxrt4::Kxrt4Instance*>(a.object);
    EXPECT_EQ(instance->march(), NmuMarch(NmuMarch::Nmu30g));
    EXPECT_EQ(instance->hw_params(), &kxrt4::MarchHwParams::Get());
    EXPECT_STREQ(instance->task_target()->name, "m30g");
    // Destroying one handle leaves the others valid.
    EXPECT_EQ(kxrt4InstanceDestroy(&a), KXRT4_STATUS_OK);
    EXPECT_EQ(a.object, 0u);
    // The object is shared, so it must still be readable through b once a has been given back.
    EXPECT_EQ(reinterpret_cast<kxrt4::Kxrt4Instance*>(b.object)->march(), NmuMarch(NmuMarch::Nmu30g));
    EXPECT_EQ(kxrt4InstanceDestroy(nullptr), KXRT4_STATUS_OK);
}

TEST(Rt4Instance, ConcurrentFirstInstancesAgreeOnOneMarch) {
    constexpr int kThreads = 8;
    Kxrt4Status results[kThreads];
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([i, &results] {
            // The odd threads ask for one march and the even ones for another. Each writes its own
            // element of the results, and the joins below come before any of them is read.
            Kxrt4ObjectHandle out{};
            results[i] = make_instance(i % 2 ? NmuMarch::Nmu31 : NmuMarch::Nmu30h, nullptr, &out);
        });
    for (auto& t : threads) t.join();
    // Either march may win the race, so the expected statuses follow from the family that was
    // fixed. If m31 won, thread 3 expects OK and thread 4 NOT_SUPPORTED; otherwise it is the other
    // way round.
    const bool m31 = kxrt4::MarchHwParams::Get().Family() == kxrt4::TargetFamily::m31;
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(results[i], (i % 2 == 1) == m31 ? KXRT4_STATUS_OK : KXRT4_STATUS_NOT_SUPPORTED);
}

// A builder names its logger, it does not copy it: one destroyed before the
// builder is consumed is not read, and the into function still consumes the
// builder, as it always does. The builder has no logger then: the default
// one is installed where a logger is, and a warning says why.
TEST(Rt4Instance, ALoggerDestroyedBeforeTheBuilderIsConsumedIsNotRead) {
    // Both builders go through the same steps. The lambda captures nothing, so it converts to a
    // plain function pointer and gives the instance's create function the one-argument form.
    const struct {
        const char* name;
        Kxrt4Status (*create)(Kxrt4ObjectHandle*);
        Kxrt4Status (*register_logger)(Kxrt4ObjectHandle, Kxrt4ObjectHandle);
        Kxrt4Status (*into)(Kxrt4ObjectHandle*, Kxrt4ObjectHandle*);
    } builders[] = {
        {"instance builder", [](Kxrt4ObjectHandle* out) { return kxrt4InstanceBuilderCreate(0, out); },
         kxrt4InstanceBuilderRegisterLogger, kxrt4InstanceBuilderInto},
        {"pre-initialisation builder", kxrt4PreInitBuilderCreate, kxrt4PreInitBuilderRegisterLogger,
         kxrt4PreInitBuilderInto},
    };
    for (const auto& b : builders) {
        Kxrt4ObjectHandle builder{}, out{};
        ASSERT_EQ(b.create(&builder), KXRT4_STATUS_OK) << b.name;
        {
            // The inner scope destroys the logger while the builder still names it.
            HostLogger logger;
            ASSERT_EQ(b.register_logger(builder, logger.handle), KXRT4_STATUS_OK) << b.name;
        }
        // Capturing starts just before the into call, so the text holds what that call wrote to
        // stderr.
        testing::internal::CaptureStderr();
        EXPECT_EQ(b.into(&builder, &out), KXRT4_STATUS_OK) << b.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(builder.object, 0u) << b.name << ": the builder was not consumed";
        EXPECT_EQ(builder.owner, 0u) << b.name;
        EXPECT_NE(out.object, 0u) << b.name;
        EXPECT_EQ(out.owner & 7, 1u) << b.name;
        // The record stays the first one's (the process's first pre-initialisation
        // may have run before): an instance installs on every call.
        if (b.into == kxrt4InstanceBuilderInto) {
            EXPECT_NE(err.find("The logger registered with the builder was destroyed before the builder was "
                               "consumed; the default logger is installed"),
                      std::string::npos)
                << err;
        }
    }
}

TEST(Rt4Instance, BuilderArguments) {
    // Filled with junk, so that the zero after the failed create shows the function cleared it.
    Kxrt4ObjectHandle builder{5, 5};
    EXPECT_EQ(kxrt4InstanceBuilderCreate(0x123456, &builder), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(builder.object, 0u);
    EXPECT_EQ(kxrt4InstanceBuilderCreate(0, nullptr), KXRT4_STATUS_INVALID_ARGUMENT);
    ASSERT_EQ(kxrt4InstanceBuilderCreate(0, &builder), KXRT4_STATUS_OK);
    EXPECT_EQ(builder.owner & 7, 3u);
    // The same null callback gives INVALID_ARGUMENT on the builder with a march below, so a
    // builder without march is reported first.
    EXPECT_EQ(kxrt4InstanceBuilderRegisterJitKernel(builder, nullptr), KXRT4_STATUS_NULL_OBJECT);
    EXPECT_EQ(kxrt4InstanceBuilderRegisterLogger(builder, Kxrt4ObjectHandle{}),
              KXRT4_STATUS_NULL_OBJECT);
    // The empty builder decides the status, although the second argument is no logger handle
    // either.
    EXPECT_EQ(kxrt4InstanceBuilderRegisterLogger(Kxrt4ObjectHandle{}, builder),
              KXRT4_STATUS_NULL_OBJECT);
    // A null out pointer only releases the builder.
    EXPECT_EQ(kxrt4InstanceBuilderInto(&builder, nullptr), KXRT4_STATUS_OK);
    EXPECT_EQ(builder.object, 0u);
    EXPECT_EQ(builder.owner, 0u);
    Kxrt4ObjectHandle out{9, 9};
    // The builder handle is empty by now. That is no error, but the out handle is still cleared of
    // its 9s.
    EXPECT_EQ(kxrt4InstanceBuilderInto(&builder, &out), KXRT4_STATUS_OK);
    EXPECT_EQ(out.object, 0u);
    EXPECT_EQ(kxrt4InstanceBuilderInto(nullptr, &out), KXRT4_STATUS_OK);

    Kxrt4ObjectHandle marched{};
    ASSERT_EQ(kxrt4InstanceBuilderCreate(NmuMarch::Nmu30p, &marched), KXRT4_STATUS_OK);
    EXPECT_EQ(kxrt4InstanceBuilderRegisterJitKernel(marched, nullptr), KXRT4_STATUS_INVALID_ARGUMENT);
    int registered = 0;
    // A lambda that becomes a C function pointer cannot capture the local count, so it reaches it
    // through a static pointer.
    static int* counter = nullptr;
    counter = &registered;
    EXPECT_EQ(kxrt4InstanceBuilderRegisterJitKernel(marched, [](const void*) { ++*counter; }),
              KXRT4_STATUS_OK);
    // One call per runtime-generated resize kernel.
    EXPECT_EQ(registered, 8);
    EXPECT_EQ(kxrt4InstanceBuilderInto(&marched, nullptr), KXRT4_STATUS_OK);
}

TEST(Rt4Instance, CreateByName) {
    HostLogger logger;
    Kxrt4ObjectHandle builder{};
    // A null logger pointer and a pointer to an empty handle are refused alike.
    EXPECT_EQ(kxrt4InstanceBuilderCreate2("tarsk-e", nullptr, 0, &builder), KXRT4_STATUS_NULL_OBJECT);
    Kxrt4ObjectHandle no_logger{};
    EXPECT_EQ(kxrt4InstanceBuilderCreate2("tarsk-e", &no_logger, 0, &builder),
              KXRT4_STATUS_NULL_OBJECT);
    EXPECT_EQ(kxrt4InstanceBuilderCreate2("tarsk-e", &logger.handle, 0, nullptr),
              KXRT4_STATUS_INVALID_ARGUMENT);
    builder = Kxrt4ObjectHandle{1, 1};
    EXPECT_EQ(kxrt4InstanceBuilderCreate2("tarsk-x", &logger.handle, 0, &builder),
              KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(builder.object, 0u);
    EXPECT_EQ(kxrt4InstanceBuilderCreate2(nullptr, &logger.handle, 0, &builder),
              KXRT4_STATUS_INVALID_ARGUMENT);
    ASSERT_EQ(kxrt4InstanceBuilderCreate2("TARSK-M", &logger.handle, 0, &builder), KXRT4_STATUS_OK);
    auto* b = reinterpret_cast<kxrt4::Kxrt4InstanceBuilder*>(builder.object);
    EXPECT_EQ(b->march, NmuMarch(NmuMarch::Nmu30g2));
    EXPECT_EQ(b->logger.object, logger.handle.object);
    // The builder keeps the logger's address and generation, without the kind bits. An owner word
    // of 0x1003, for example, would give generation 0x200.
    EXPECT_EQ(b->logger.generation, logger.handle.owner >> 3);
    Kxrt4ObjectHandle instance{};
    ASSERT_EQ(kxrt4InstanceBuilderInto(&builder, &instance), KXRT4_STATUS_OK);
    // The builder held Nmu30g2, yet the parameters report Nmu30g, so Code() does not tell which
    // march was asked for.
    EXPECT_EQ(kxrt4::MarchHwParams::Get().Code(), NmuMarch(NmuMarch::Nmu30g));
}

TEST(Rt4Instance, BadSettingMakesIntoReturnPanic) {
    ASSERT_EQ(::setenv("KXRT4_ENABLE_CRC_CHECK", "maybe", 1), 0);
    Kxrt4ObjectHandle builder{}, out{};
    // Creating the builder succeeds despite the bad setting; the failure comes from the into call.
    ASSERT_EQ(kxrt4InstanceBuilderCreate(NmuMarch::Nmu31, &builder), KXRT4_STATUS_OK);
    testing::internal::CaptureStderr();
    // The failure comes back as a status with its text on stderr, and the process goes on. The
    // builder is consumed and no instance is given.
    EXPECT_EQ(kxrt4InstanceBuilderInto(&builder, &out), KXRT4_STATUS_PANIC);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to get env config: Deserialize error message: Deserialize unsupported string to "
                       "boolean"),
              std::string::npos)
        << err;
    EXPECT_EQ(builder.object, 0u);
    EXPECT_EQ(out.object, 0u);
}

// An unreadable level is said once and the instance is made all the same.
TEST(Rt4Instance, UnknownLogLevelIsNoticedAndIgnored) {
    ASSERT_EQ(::setenv("KXRT4_LOG_LEVEL", "loud", 1), 0);
    Kxrt4ObjectHandle builder{}, out{};
    ASSERT_EQ(kxrt4InstanceBuilderCreate(NmuMarch::Nmu31, &builder), KXRT4_STATUS_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kxrt4InstanceBuilderInto(&builder, &out), KXRT4_STATUS_OK);
    const std::string err = testing::internal::GetCapturedStderr();
    // Unlike the bad boolean setting above, a bad level must not end in a panic.
    EXPECT_EQ(err.find("panic"), std::string::npos) << err;
    EXPECT_NE(err.find("KXRT4_LOG_LEVEL=\"loud\" is not a level"), std::string::npos) << err;
}

TEST(Rt4PreInit, InstallsTheFirstLoggerOnly) {
    HostLogger first, second;
    Kxrt4ObjectHandle b1{}, b2{}, r1{}, r2{};
    ASSERT_EQ(kxrt4PreInitBuilderCreate(&b1), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4PreInitBuilderRegisterLogger(b1, first.handle), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4PreInitBuilderInto(&b1, &r1), KXRT4_STATUS_OK);
    EXPECT_EQ(b1.object, 0u);
    EXPECT_EQ(r1.owner & 7, 1u);
    ASSERT_EQ(kxrt4PreInitBuilderCreate(&b2), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4PreInitBuilderRegisterLogger(b2, second.handle), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4PreInitBuilderInto(&b2, &r2), KXRT4_STATUS_OK);
    // The second call succeeds but hands out the record of the first, and its logger is left
    // uninstalled.
    EXPECT_EQ(r1.object, r2.object);
    KXRT4_LOG_WARN("t", "who hears this");
    // A count of exactly 1 also shows that the two pre-initialisations wrote nothing to this
    // logger.
    EXPECT_EQ(first.lines.size(), 1u);
    EXPECT_TRUE(second.lines.empty());
    // An instance re-installs its own logger.
    Kxrt4ObjectHandle instance{};
    ASSERT_EQ(make_instance(0, &second, &instance), KXRT4_STATUS_OK);
    KXRT4_LOG_WARN("t", "now the second");
    // The earlier warning never reached this logger, and making the instance added no line, so
    // only the new warning counts.
    EXPECT_EQ(second.lines.size(), 1u);
    EXPECT_EQ(kxrt4PreInitDestroy(&r1), KXRT4_STATUS_OK);
    EXPECT_EQ(r1.object, 0u);
    EXPECT_EQ(kxrt4PreInitDestroy(nullptr), KXRT4_STATUS_OK);
    EXPECT_EQ(kxrt4PreInitBuilderCreate(nullptr), KXRT4_STATUS_INVALID_ARGUMENT);
}

// A handle whose object word is 0 designates no object, so it is of no
// other kind to refuse: the destroy functions clear it and return 0, and the
// into functions have no builder to take and return 0, as for an empty
// handle (they returned -3 and left it, as for an object of another kind).
TEST(Rt4Instance, ANullObjectWithAnOwnerWordIsNoObjectOfAnotherKind) {
    // The flag marks the functions that must clear the handle; for the into functions only the
    // status is checked.
    const struct {
        const char* name;
        Kxrt4Status (*call)(Kxrt4ObjectHandle*);
        bool clears;
    } cases[] = {
        {"kxrt4InstanceDestroy", kxrt4InstanceDestroy, true},
        {"kxrt4PreInitDestroy", kxrt4PreInitDestroy, true},
        {"kxrt4InstanceBuilderInto", [](Kxrt4ObjectHandle* h) { return kxrt4InstanceBuilderInto(h, nullptr); },
         false},
        {"kxrt4PreInitBuilderInto", [](Kxrt4ObjectHandle* h) { return kxrt4PreInitBuilderInto(h, nullptr); },
         false},
    };
    for (const auto& c : cases) {
        // Object 0 beside a nonzero owner word, with generation 0x200 and kind 3. The destroy
        // functions take kind 1, so they must look at the object word before the kind.
        Kxrt4ObjectHandle h{0, 0x1000 | 3};
        EXPECT_EQ(c.call(&h), KXRT4_STATUS_OK) << c.name;
        if (c.clears) {
            EXPECT_EQ(h.object, 0u) << c.name;
            EXPECT_EQ(h.owner, 0u) << c.name << " leaves the owner word";
        }
    }
    Kxrt4ObjectHandle out{1, 1};
    Kxrt4ObjectHandle builder{0, 0x1000 | 3};
    EXPECT_EQ(kxrt4InstanceBuilderInto(&builder, &out), KXRT4_STATUS_OK);
    EXPECT_EQ(out.object, 0u) << "the out handle is cleared";
}

TEST(Rt4InstanceDeathTest, MisalignedBuilderPointerStops) {
    alignas(16) unsigned char storage[48] = {};
    // The storage is aligned to 16, so this address is a multiple of 4 but not of 8, as a handle's
    // 64-bit words need.
    auto* misaligned = reinterpret_cast<Kxrt4ObjectHandle*>(storage + 4);
    // With a valid pointer to an empty handle and a null out pointer this call returns OK, so the
    // alignment alone stops it. A death test runs the call in a child process, and the test itself
    // goes on.
    EXPECT_DEATH(kxrt4InstanceBuilderInto(misaligned, nullptr), "misaligned pointer");
    EXPECT_DEATH(kxrt4InstanceBuilderCreate(0, misaligned), "misaligned pointer");
    EXPECT_DEATH(kxrt4LoggerDestroy(misaligned), "misaligned pointer");
}

}  // namespace
