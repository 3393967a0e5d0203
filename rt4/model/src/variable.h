// Named data of a compiled graph: inputs, outputs, constants, temporaries,
// node caches and tuples of child variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handle.hpp"
#include "description.h"
#include "memspace.h"
#include "shared_object.h"
#include "types.h"

namespace kxrt4_model {

enum class InputSemantic : int32_t { Normal = 1, Pyramid = 2, Resizer = 3, ImageY = 4, ImageUv = 5, ImageRoi = 6 };

class Variable : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::Variable> {
public:
    // What the loader hands the constructor.
    struct Record {
        std::string name;
        std::optional<Description> description;
        Arc<Type> type;
        bool type_shared = false;  // the type is shared with other variables
        std::vector<Arc<Variable>> children;
        InputSemantic input_semantic = InputSemantic::Normal;
        std::vector<int64_t> resizer_dest_dims;
        Arc<Memspace> memspace;
        uint64_t offset = 0;
        int32_t special_operator = 0;
    };

    // Refuses a tuple without children and children of a non-tuple (bad data).
    struct Made {
        Arc<Variable> variable;
        Error error;
    };
    static Made Make(Record record);

    // A share of the variable a handle designates (kinds 3, 5 and 7): empty
    // for a null object; another kind, or a gone variable, stops the process.
    static Arc<Variable> FromHandle(Kxrt4ObjectHandle handle) { return ShareFromHandle<Variable>(handle); }

    // Adds the variable's memspace and, for a dynamic shape, the memspace of
    // its run-time shapes.
    template <class Set>
    void CollectMemspaces(Set& set) const {
        if (memspace) set.Insert(memspace);
        if (HasDynamicShape() && type->tensor.dynamic_info) set.Insert(type->tensor.dynamic_info->memspace);
    }
    // Adds the variable, then each child with its own descendants.
    template <class Set>
    static void CollectWithChildren(const Arc<Variable>& variable, Set& set) {
        set.Insert(variable);
        for (const auto& child : variable->children) CollectWithChildren(child, set);
    }

    const Type& GetType() const { return *type; }
    bool HasDynamicShape() const { return type->HasDynamicShape(); }
    std::optional<uint64_t> MaximumSize() const;
    Made MakeResizerCopy(Arc<Memspace> new_memspace, uint64_t new_offset) const;

    std::string name;
    std::optional<Description> description;
    Arc<Type> type;
    bool type_shared = false;
    std::vector<Arc<Variable>> children;
    InputSemantic input_semantic = InputSemantic::Normal;
    std::vector<int64_t> resizer_dest_dims;
    uint64_t id = 0;
    Arc<Memspace> memspace;
    uint64_t offset = 0;
    int32_t special_operator = 0;
};

inline bool SameVariable(const Variable* a, const Variable* b) { return a == b || (a && b && a->id == b->id); }


}  // namespace kxrt4_model
