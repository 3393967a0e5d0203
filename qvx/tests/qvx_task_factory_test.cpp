// The task factory: ids registered while other threads look them up
// without the lock (the service's receive threads), beyond the directly
// indexed ids and below zero.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qvx/task/qvx_base_task.h"
#include "qvx/task/qvx_task_factory.h"

namespace {

using vantor::qvx::QVXBaseTask;

// A task that tells the id it was made for.
class NumberedTask : public QVXBaseTask {
public:
    explicit NumberedTask(int id) : id_(id) {}
    int GetTypeId() override { return id_; }
    const char* GetType() override { return "NumberedTask"; }
    int32_t Submit() override { return 0; }
    int32_t Register() override { return 0; }
    void Unregister() override {}
    int id_;
};

// Ids registered on one thread while others look them up without the lock
// (the service's receive threads): a lookup that finds an id creates its
// task; clean under ThreadSanitizer. Ids beyond the direct table and
// negative ones take the locked path.
TEST(QVXTaskFactory, LookupsWithoutTheLockBesideLateRegistrationsSeeWholeEntries) {
    auto& factory = vantor::qvx::QVXTaskFactory::GetIns();
    std::vector<int> ids;
    for (int id = 700; id < 1024; ++id) ids.push_back(id);
    for (int id : {1024, 1025, 5000, -3, -4000}) ids.push_back(id);
    std::atomic<bool> registering{true};
    std::atomic<int> readers_up{0};
    std::atomic<int> created{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            readers_up.fetch_add(1);
            while (registering.load()) {
                for (int id : ids) {
                    if (!factory.IsRegistered(id)) continue;
                    QVXBaseTask* task = factory.CreateIfRegistered(id);
                    if (task == nullptr || task->GetTypeId() != id) wrong.fetch_add(1);
                    delete task;
                    created.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    while (readers_up.load() < 3) std::this_thread::yield();
    for (int id : ids) {
        std::this_thread::yield();
        factory.Register(id, [id] { return static_cast<QVXBaseTask*>(new NumberedTask(id)); }, "NumberedTask");
        // Registered twice: the first stays.
        factory.Register(id, [] { return static_cast<QVXBaseTask*>(nullptr); }, "NumberedTask");
    }
    registering = false;
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(created.load(), 0);
    for (int id : ids) {
        QVXBaseTask* task = factory.Create(id);
        ASSERT_NE(task, nullptr) << id;
        EXPECT_EQ(task->GetTypeId(), id);
        delete task;
    }
    EXPECT_EQ(factory.CreateIfRegistered(-5), nullptr);
    EXPECT_EQ(factory.CreateIfRegistered(1023 + 100000), nullptr);
}

}  // namespace
