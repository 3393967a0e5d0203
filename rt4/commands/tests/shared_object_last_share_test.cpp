// Calls that take a share of a shared object through its handle (a list
// handle, a command's own), while another thread gives back the last share of
// that object. The call either gets its share or is refused; it never stops
// the process, and reads nothing freed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "child_run.h"
#include "command_fixture.h"
#include "handle.hpp"
#include "kxrt4/kxrt4.h"
#include "kxrt4/kxrt4_command.h"
#include "kxrt4/kxrt4_model.h"

namespace kxrt4_cmd::testing {
namespace {

using Handle = Kxrt4ObjectHandle;

// A handle of a shared object whose last share its holder gives back right
// after handing it out.
struct Lent {
    Handle handle{};
    std::function<void()> give_back;
};

// Each exported function that takes a share of the object its handle names,
// with a holder of that object's last share. call() returns the function's
// status and undoes what a success made.
struct ShareRow {
    const char* name;
    std::function<Lent()> lend;
    std::function<Kxrt4Status(Handle)> call;
};

// A command of a node with no memory (nothing to bind), owned by its handle.
Handle MakeCommand(Handle node) {
    Handle builder{}, command{};
    if (kxrt4CommandBuilderCreate(node, &builder) != KXRT4_STATUS_OK) return {};
    if (kxrt4CommandBuilderInto(&builder, &command) != KXRT4_STATUS_OK) return {};
    return command;
}

std::vector<ShareRow> ShareRows(const HostBlock& block, const Arc<Node>& command_node) {
    const TensorSpec f32{KXRT4_TYPE_TAG_F32, {4}};
    return {
        {"kxrt4BufferCreate through a variable's memspace",
         [f32] {
             auto variable = std::make_shared<Arc<Variable>>(
                 MakeTensorVariable("v", f32, MakeMemspace("in", 64, MemspaceUsage::GraphInput)));
             Lent lent;
             kxrt4VariableGetMemspace(BorrowedHandle(variable->get()), &lent.handle);
             lent.give_back = [variable] { *variable = Arc<Variable>(); };
             return lent;
         },
         [&block](Handle h) {
             Handle buffer{};
             const Kxrt4Status s = kxrt4BufferCreate(h, block.address(), &buffer);
             if (s == KXRT4_STATUS_OK) kxrt4BufferDestroy(&buffer);
             return s;
         }},
        {"kxrt4ValueBuilderCreate through a tuple's child",
         [f32] {
             auto tuple = std::make_shared<Arc<Variable>>(MakeTupleVariable("t", {MakeTensorVariable("c", f32)}));
             Lent lent;
             kxrt4VariableGetTupleChild(BorrowedHandle(tuple->get()), 0, &lent.handle);
             lent.give_back = [tuple] { *tuple = Arc<Variable>(); };
             return lent;
         },
         [](Handle h) {
             Handle builder{};
             const Kxrt4Status s = kxrt4ValueBuilderCreate(h, &builder);
             if (s == KXRT4_STATUS_OK) kxrt4ValueBuilderInto(&builder, nullptr);
             return s;
         }},
        {"kxrt4CommandBuilderCreate through a node's ancestor",
         [] {
             NodeSpec spec("n");
             spec.ancestors = {MakeNode(NodeSpec("ancestor"))};
             auto node = std::make_shared<Arc<Node>>(MakeNode(spec));
             Lent lent;
             kxrt4NodeGetAncestor(BorrowedHandle(node->get()), 0, &lent.handle);
             lent.give_back = [node] { *node = Arc<Node>(); };
             return lent;
         },
         [](Handle h) {
             Handle builder{};
             const Kxrt4Status s = kxrt4CommandBuilderCreate(h, &builder);
             if (s == KXRT4_STATUS_OK) kxrt4CommandBuilderInto(&builder, nullptr);
             return s;
         }},
        {"kxrt4PipelineBuilderPushCommand of a command being destroyed",
         [node = SlotHandle(command_node)] {
             auto command = std::make_shared<Handle>(MakeCommand(node));
             Lent lent;
             lent.handle = *command;
             lent.give_back = [command] { kxrt4CommandDestroy(command.get()); };
             return lent;
         },
         [](Handle h) {
             Handle builder{};
             const Kxrt4Status made = kxrt4PipelineBuilderCreate({}, &builder);
             if (made != KXRT4_STATUS_OK) return made;
             const Kxrt4Status s = kxrt4PipelineBuilderPushCommand(builder, h);
             kxrt4PipelineBuilderInto(&builder, nullptr);
             return s;
         }},
    };
}

// One thread keeps calling through the handle the other thread hands out and
// at once gives back the object's last share, with a varying gap between.
TEST(SharedObjectLastShare, AShareTakenBesideTheLastShareGoingIsTakenOrRefused) {
    EnsureTestMarch();
    HostBlock block(4096);
    const Arc<Node> command_node = MakeNode(NodeSpec("command"));
    for (const ShareRow& row : ShareRows(block, command_node)) {
        SCOPED_TRACE(row.name);
        const ChildResult r = RunInChild(
            [&row] {
                std::atomic<bool> stop{false};
                std::atomic<uint64_t> object{0}, owner{0};
                std::atomic<uint64_t> taken{0}, refused{0}, bad{0};
                std::thread caller([&] {
                    while (!stop.load()) {
                        const Handle h{object.load(), owner.load()};
                        if (!h.object) continue;
                        const Kxrt4Status s = row.call(h);
                        if (s == KXRT4_STATUS_OK) {
                            taken.fetch_add(1);
                        } else if (s == KXRT4_STATUS_INVALID_ARGUMENT) {
                            refused.fetch_add(1);
                        } else {
                            bad.fetch_add(1);
                        }
                    }
                });
                for (int i = 0; i < 50000; ++i) {
                    const Lent lent = row.lend();
                    if (!lent.handle.object) return 90;
                    owner.store(lent.handle.owner);
                    object.store(lent.handle.object);
                    for (int spin = 0; spin < (i % 64) * 8; ++spin) asm volatile("" ::: "memory");
                    lent.give_back();
                }
                stop.store(true);
                caller.join();
                std::fprintf(stderr, "%s: %llu taken, %llu refused, %llu other statuses\n", row.name,
                             static_cast<unsigned long long>(taken.load()),
                             static_cast<unsigned long long>(refused.load()),
                             static_cast<unsigned long long>(bad.load()));
                return bad.load() ? 91 : 0;
            },
            std::chrono::seconds(240));
        EXPECT_TRUE(r.exited && r.code == 0)
            << r.Describe() << " (a signal: the process was stopped; 90: no handle; 91: a status other than 0 or -3)";
    }
}

}  // namespace
}  // namespace kxrt4_cmd::testing
