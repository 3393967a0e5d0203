// kx_static::ProcessStatic's exit action runs once on an object that was
// made, in the process that made it, and never on one whose constructor
// threw (a thread that could not be started, an allocation that failed):
// each way a library keeps one, unmarked, marked and as a function-local
// static whose first making throws.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "kx_static/process_static.h"

namespace {

struct Counts {
    int made = 0;
    int ended = 0;
    int ended_unmade = 0;
};
Counts counts;
uint64_t mark = 1;
uint64_t Mark() { return mark; }

// Of no heap storage: the wrapper never destroys what it made, which the
// leak check would count.
class Held {
public:
    int size = 0;

private:
    template <typename, auto>
    friend class kx_static::ProcessStatic;
    // Private, as the libraries' are: made by the wrapper alone.
    explicit Held(bool fail) : size(40) {
        if (fail) throw std::runtime_error("cannot start its thread");
        made_ = true;
        ++counts.made;
    }
    void EndAtExit() {
        ++counts.ended;
        if (!made_) ++counts.ended_unmade;
    }
    bool made_ = false;
};

template <auto M>
void Scope(bool fail, uint64_t mark_at_end) {
    try {
        kx_static::ProcessStatic<Held, M> kept(fail);
        EXPECT_EQ(kept.Get().size, 40);
        mark = mark_at_end;
    } catch (const std::runtime_error&) {
    }
}

Held& FunctionLocal(bool fail) {
    static kx_static::ProcessStatic<Held> kept(fail);
    return kept.Get();
}

struct Case {
    const char* name;
    void (*run)();
    Counts expected;
};

const Case kCases[] = {
    {"UnmarkedMade", [] { Scope<nullptr>(false, 1); }, {1, 1, 0}},
    {"UnmarkedThrows", [] { Scope<nullptr>(true, 1); }, {0, 0, 0}},
    {"MarkedMade", [] { Scope<&Mark>(false, 1); }, {1, 1, 0}},
    {"MarkedThrows", [] { Scope<&Mark>(true, 1); }, {0, 0, 0}},
    // A forked child's end leaves its copy as it is.
    {"MarkedEndedInAnotherProcess", [] { Scope<&Mark>(false, 2); }, {1, 0, 0}},
    // The exit action of the second making is the exit's, not the test's.
    {"FunctionLocalFirstMakingThrows",
     [] {
         EXPECT_THROW(FunctionLocal(true), std::runtime_error);
         EXPECT_EQ(FunctionLocal(false).size, 40);
     },
     {1, 0, 0}},
};

class ProcessStaticExitAction : public ::testing::TestWithParam<Case> {};

TEST_P(ProcessStaticExitAction, RunsOnceOnAMadeObjectInTheProcessThatMadeIt) {
    counts = {};
    mark = 1;
    GetParam().run();
    EXPECT_EQ(counts.made, GetParam().expected.made);
    EXPECT_EQ(counts.ended, GetParam().expected.ended);
    EXPECT_EQ(counts.ended_unmade, GetParam().expected.ended_unmade);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessStaticExitAction, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
