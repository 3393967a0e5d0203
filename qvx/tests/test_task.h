// A minimal concrete task for the tests of the base task.
#pragma once

#include "qvx/task/qvx_base_task.h"

namespace qvx_test {

class TestTask : public vantor::qvx::QVXBaseTask {
public:
    int32_t Submit() override { return 0; }
    int32_t Register() override { return 0; }
    void Unregister() override {}
    const char* GetType() override { return type_name; }

    const char* type_name = "QVXBaseTask";
};

class TypedTestTask : public TestTask {
public:
    int GetTypeId() override { return 42; }
};

}  // namespace qvx_test
