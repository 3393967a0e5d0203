// The variable pool: plain variables first, then tuples over them.
#include "context.h"
#include "elf_sections.h"
#include "kxrt4_fb/verifier.h"

namespace kxrt4_loader::kxm4::conversion {

using kxrt4_model::InputSemantic;
using kxrt4_model::Type;
using kxrt4_model::Variable;

namespace {

// Common last step for the variables built here: the model's factory accepts or refuses the
// record, and a refusal is passed on with its own status and message.
Result<Arc<Variable>> Make(Variable::Record record) {
    Variable::Made made = Variable::Make(std::move(record));
    if (!made.variable) return AnyError(static_cast<Status>(made.error.status), made.error.message);
    return made.variable;
}

// No description is a valid result, returned as an empty optional. A reference that cannot be
// resolved is an error.
Result<std::optional<kxrt4_model::Description>> DescriptionOf(const fb::VariableInfo& info, const Context& c) {
    if (!info.description()) return std::optional<kxrt4_model::Description>{};
    auto d = get_description(info.description()->index(), c.descriptions);
    if (!d) return d.take_error();
    return std::optional<kxrt4_model::Description>(*d.value());
}

Result<void> NameAndDescription(const fb::VariableInfo& info, const Context& c, Variable::Record& r) {
    auto name = RequiredCStr(info.name(), c.strings(), target::kVariable, "Variable without name");
    if (!name) return name.take_error();
    r.name = name.take();
    auto description = DescriptionOf(info, c);
    if (!description) return description.take_error();
    r.description = description.take();
    return {};
}

// Clones the pooled type under a new id, so two variables that name the same type entry do not
// share one type object.
Result<Arc<Type>> OwnType(const std::shared_ptr<const Type>& type) {
    if (type->kind == Type::Kind::Tuple) return BadData(target::kVariable, "A plain variable cannot have a tuple type");
    return Arc<Type>::Make(type->CloneWithNewId());
}

// Fills the record in the order memspace, type, semantic. The type step relies on the memspace and
// usage found before it, because a variable without a type is accepted only in certain memory.
Result<Arc<Variable>> ConvertPlain(const fb::VariableInfo& info, const Context& c) {
    Variable::Record r;
    if (auto named = NameAndDescription(info, c, r); !named) return named.take_error();
    r.offset = info.memspace_offset().value_or(0);
    std::optional<uint32_t> usage;
    if (auto m = info.memspace()) {
        // One index serves two lists: the usage comes from the schema's memspaces, the object from
        // the converted ones.
        auto u = get_memspace_usage(m->index(), c.root.memspaces());
        if (!u) return u.take_error();
        usage = u.value();
        auto memspace = get_memspace(m->index(), c.memspaces);
        if (!memspace) return memspace.take_error();
        r.memspace = memspace.take();
        // For constant memory of usage 6 the offset is looked up in the ELF sections by the
        // variable's name and replaces the one stored in the schema. The name is checked as UTF-8
        // before the lookup.
        if (r.memspace->IsConstant() && usage == 6) {
            std::string utf8_error;
            if (!kxrt4_fb::ValidateUtf8({reinterpret_cast<const uint8_t*>(r.name.data()), r.name.size()},
                                        &utf8_error))
                return BadData(target::kVariable, utf8_error);
            auto offset = kxrt4_model::AcuSymbolOffset(c.parsed.sections, r.name);
            if (!offset.value) return BadData(target::kVariable, offset.error);
            r.offset = *offset.value;
        }
    }
    if (auto t = info.type_()) {
        auto type = get_type(t->index(), c.types);
        if (!type) return type.take_error();
        auto own = OwnType(type.value());
        if (!own) return own.take_error();
        // A declared type wins whatever the memspace. Without one, a memspace of usage 8 gives the
        // plain memory type, and having neither is an error.
        r.type = own.take();
    } else if (r.memspace) {
        if (usage != 8)
            return BadData(target::kVariable,
                           "If variable `" + r.name + "` has none type, the memspace usage should be `Intermediate`");
        r.type = Arc<Type>::Make(Type::Memory());
    } else {
        return BadData(target::kVariable, "Variable `" + r.name + "` should have a type in kxm4");
    }
    auto semantic = info.input_semantic();
    if (!semantic) return BadData(target::kVariable, "Variable without input semantic");
    switch (static_cast<int32_t>(*semantic)) {
        case 1: r.input_semantic = InputSemantic::Normal; break;
        case 4: r.input_semantic = InputSemantic::ImageY; break;
        case 5: r.input_semantic = InputSemantic::ImageUv; break;
        case 6: r.input_semantic = InputSemantic::ImageRoi; break;
        default:
            return BadData(target::kVariable, "Semantic only support Y/UV/ROI and Normal");
    }
    return Make(std::move(r));
}

// Needs `children` to be present, which convert_variables tests before calling. The tuple's type
// is not read from the schema but made from the number of children.
Result<Arc<Variable>> ConvertTuple(const fb::VariableInfo& info, const Context& c) {
    Variable::Record r;
    const auto children = info.children();
    for (auto child : *children) {
        // An empty slot is a variable not converted yet. Plain variables and earlier tuples pass;
        // the tuple itself or a later one does not.
        if (child.index() >= c.variables.size() || !c.variables[child.index()])
            return BadData(target::kVariable,
                           "Tuple child " + std::to_string(child.index()) + " names no converted variable");
        r.children.push_back(c.variables[child.index()]);
    }
    if (auto named = NameAndDescription(info, c, r); !named) return named.take_error();
    if (auto m = info.memspace()) {
        auto memspace = get_memspace(m->index(), c.memspaces);
        if (!memspace) return memspace.take_error();
        // A memspace with a fixed size of 0 is left out of the record; one with a dynamic size is
        // kept without asking for its size.
        if (memspace.value()->HasDynamicSize() || memspace.value()->Size() != 0) r.memspace = memspace.take();
    }
    r.offset = info.memspace_offset().value_or(0);
    if (info.type_()) return BadData(target::kVariable, "Tuple variable should has none type information.");
    auto semantic = info.input_semantic();
    if (!semantic) return BadData(target::kVariable, "Variable without input semantic");
    switch (static_cast<int32_t>(*semantic)) {
        case 2: r.input_semantic = InputSemantic::Pyramid; break;
        case 3: r.input_semantic = InputSemantic::Resizer; break;
        default:
            return BadData(target::kVariable, "Tuple variable only support Pyramid and Resizer semantic");
    }
    r.type = Arc<Type>::Make(Type::Tuple(r.children.size()));
    return Make(std::move(r));
}

}  // namespace

Result<void> convert_variables(Context& c) {
    auto list = c.root.variables();
    if (!list) return BadData(target::kKxm, "Missing variables in kxm info");
    // Every slot starts empty and keeps its schema index, so references by index stay valid
    // although the slots are filled out of order.
    c.variables.assign(list->size(), nullptr);
    // Pass 0 converts entries without children and pass 1 those with them, so a tuple at index 0
    // can refer to a plain variable at index 5. Presence of the list decides, even if it is empty.
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < list->size(); ++i) {
            const fb::VariableInfo info = (*list)[i];
            const bool tuple = info.children().has_value();
            if (tuple != (pass == 1)) continue;
            auto v = tuple ? ConvertTuple(info, c) : ConvertPlain(info, c);
            if (!v) return v.take_error();
            c.variables[i] = v.take();
        }
    }
    return {};
}

// Makes an untyped-memory variable over a given memspace without a schema entry. Every call uses
// the same name, so the name does not identify the variable; offset and semantic keep the record's
// defaults.
Result<Arc<Variable>> intermediate_variable(const Arc<kxrt4_model::Memspace>& memspace) {
    Variable::Record r;
    r.name = "intermediate_var";
    r.type = Arc<Type>::Make(Type::Memory());
    r.memspace = memspace;
    return Make(std::move(r));
}

}  // namespace kxrt4_loader::kxm4::conversion
