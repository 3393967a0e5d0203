#include "variable.h"

namespace kxrt4_model {

Variable::Made Variable::Make(Record record) {
    constexpr const char* target = "kxrt4_graph::variable";
    const bool tuple = record.type->kind == Type::Kind::Tuple;
    if (tuple && record.children.empty())
        return {nullptr, MakeError(kBadData, target, "tuple variable should have children")};
    if (!tuple && !record.children.empty())
        return {nullptr, MakeError(kBadData, target, "Non-tuple variable should not have children")};
    Arc<Variable> v = Arc<Variable>::Make();
    v->name = std::move(record.name);
    v->description = record.description;
    v->type = std::move(record.type);
    v->type_shared = record.type_shared;
    v->children = std::move(record.children);
    v->input_semantic = record.input_semantic;
    v->resizer_dest_dims = std::move(record.resizer_dest_dims);
    v->id = NextObjectId();
    v->memspace = std::move(record.memspace);
    v->offset = record.offset;
    v->special_operator = record.special_operator;
    return {std::move(v), {}};
}

std::optional<uint64_t> Variable::MaximumSize() const {
    std::optional<uint64_t> size = type->StaticSize();
    if (HasDynamicShape() && !size) {
        if (memspace && !memspace->HasDynamicSize()) {
            // An offset past the memspace's end leaves no room rather than wrapping around.
            const uint64_t total = memspace->Size();
            return total > offset ? total - offset : 0;
        }
        return std::nullopt;
    }
    return size;
}

Variable::Made Variable::MakeResizerCopy(Arc<Memspace> new_memspace, uint64_t new_offset) const {
    if (name.find('\0') != std::string::npos)
        return {nullptr, MakeError(kInternalError, "kxrt4_graph::variable",
                                   "invalid name for resizer variable, the name holds a NUL byte")};
    Record record;
    record.name = name + "_resizer";
    record.description = description;
    record.type = type_shared ? type : Arc<Type>::Make(type->CloneWithNewId());
    record.type_shared = type_shared;
    record.children = children;
    record.input_semantic = input_semantic;
    record.resizer_dest_dims = resizer_dest_dims;
    record.memspace = std::move(new_memspace);
    record.offset = new_offset;
    record.special_operator = special_operator;
    return Make(std::move(record));
}

}  // namespace kxrt4_model
