// Einsum: the equation, its labels and sizes, and the entry that plans the
// contraction and runs it for fout's and fins[0]'s element types.
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/binary_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/negative_extent.h"
#include "kxtl/native/matmul.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/strides.h"
#include "matmul/einsum_contract.h"

namespace kxtl::native {

namespace {

using Labels = std::vector<unsigned char>;
using LabelSizes = std::map<unsigned char, long>;

// The first ellipsis label; the k-th dimension an ellipsis stands for is
// labelled ellipsisLabel + k.
constexpr unsigned char ellipsisLabel = 0x7B;

std::string withoutSpaces(const std::string &equation) {
  std::string text;
  for (char c : equation)
    if (!std::isspace(static_cast<unsigned char>(c)))
      text.push_back(c);
  return text;
}

// An equation that long cannot name the labels of tensors of at most 11
// dimensions in any useful count; a longer text is refused unread.
constexpr std::size_t longestEquation = 4096;

bool isLabel(char c) { return (c >= 'a' && c <= 'z') || c == '.'; }

// "[a-z.]+(,[a-z.]+)*(->[a-z.]*)?" in one pass: one or more non-empty
// operand lists between single commas, then an optional "->" and a possibly
// empty output list.
bool matchesGrammar(const std::string &text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (true) {
    const std::size_t start = i;
    while (i < n && isLabel(text[i]))
      ++i;
    if (i == start)
      return false;
    if (i == n || text[i] != ',')
      break;
    ++i;
  }
  if (i == n)
    return true;
  if (text.compare(i, 2, "->") != 0)
    return false;
  for (i += 2; i < n; ++i)
    if (!isLabel(text[i]))
      return false;
  return true;
}

struct Equation {
  std::vector<std::string> operands;
  bool explicitOutput = false;
  std::string output;
};

Equation splitEquation(const std::string &text) {
  Equation equation;
  const std::size_t arrow = text.find("->");
  const std::string left = arrow == std::string::npos ? text : text.substr(0, arrow);
  if (arrow != std::string::npos) {
    equation.explicitOutput = true;
    equation.output = text.substr(arrow + 2);
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = left.find(',', start);
    equation.operands.push_back(left.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return equation;
}

bool expandEllipsisLabels(const std::string &list, const Tensor &tensor, Labels &expanded, Labels &collected) {
  const long rank = tensor.rank;
  const std::size_t position = list.find("...");
  if (position == std::string::npos) {
    expanded.assign(list.begin(), list.end());
    return static_cast<long>(list.size()) == rank;
  }
  const long count = rank - (static_cast<long>(list.size()) - 3);
  if (count < 0)
    return false;
  expanded.assign(list.begin(), list.begin() + static_cast<long>(position));
  for (long k = 0; k < count; ++k) {
    expanded.push_back(static_cast<unsigned char>(ellipsisLabel + k));
    collected.push_back(static_cast<unsigned char>(ellipsisLabel + k));
  }
  expanded.insert(expanded.end(), list.begin() + static_cast<long>(position) + 3, list.end());
  return true;
}

Labels expandOutputEllipsis(const std::string &output, const Labels &collected) {
  const std::size_t position = output.find("...");
  if (position == std::string::npos)
    return Labels(output.begin(), output.end());
  Labels labels(output.begin(), output.begin() + static_cast<long>(position));
  for (std::size_t k = 0; k < collected.size(); ++k)
    labels.push_back(static_cast<unsigned char>(ellipsisLabel + k));
  labels.insert(labels.end(), output.begin() + static_cast<long>(position) + 3, output.end());
  return labels;
}

// Labels counted exactly once over all inputs, in ascending label order.
Labels implicitOutputLabels(const std::vector<Labels> &inputs) {
  std::map<unsigned char, int> counts;
  for (const Labels &labels : inputs)
    for (unsigned char label : labels)
      ++counts[label];
  Labels output;
  for (const auto &[label, count] : counts)
    if (count == 1)
      output.push_back(label);
  return output;
}

bool buildLabelDimMap(const std::vector<Tensor> &fins, const std::vector<Labels> &inputs, LabelSizes &sizes) {
  LabelSizes map;
  for (std::size_t i = 0; i < fins.size(); ++i)
    for (long d = 0; d < fins[i].rank; ++d) {
      const unsigned char label = inputs[i][static_cast<std::size_t>(d)];
      const long size = fins[i].shape[d];
      auto found = map.find(label);
      if (found == map.end())
        map.emplace(label, size);
      else if (found->second == size || found->second == 1 || size == 1)
        found->second = std::max(found->second, size);
      else
        return false;
    }
  sizes = std::move(map);
  return true;
}

using Contract = void (*)(const EinsumPlan &, void *);

// The contraction for the two element types; null when either has no loop.
Contract contractionFor(ElementType out, ElementType in) {
  Contract contract = nullptr;
  selectElementType(out, EinsumTypes{}, [&](auto o) {
    selectElementType(in, EinsumTypes{}, [&](auto i) { contract = &einsumContract<decltype(o)::value, decltype(i)::value>; });
  });
  return contract;
}

// The equation against the operands: its grammar, one term an operand,
// ellipses that expand.
LogicalResult checkEquation(const std::vector<Tensor> &fins, const std::string &equation) {
  if (equation.size() > longestEquation)
    return LogicalResult::failure(fmt::format("Einsum equation is longer than {} characters", longestEquation));
  const std::string text = withoutSpaces(equation);
  if (!matchesGrammar(text))
    return LogicalResult::failure("Invalid equation");
  const Equation parts = splitEquation(text);
  if (parts.operands.size() != fins.size())
    return LogicalResult::failure("Invalid equation");
  Labels collected;
  for (std::size_t i = 0; i < fins.size(); ++i) {
    Labels expanded;
    if (!expandEllipsisLabels(parts.operands[i], fins[i], expanded, collected))
      return LogicalResult::failure("Failed to parse ellipsis labels");
  }
  return LogicalResult::success();
}

// The operands' labels and their sizes: every operand of the first one's
// type, each label's extents equal or 1, an empty dimension no broadcast
// one. ellipsisInputs counts the operands whose ellipsis expanded.
LogicalResult labelOperands(const std::vector<Tensor> &fins, const Equation &parts, std::vector<Labels> &inputs,
                            Labels &collected, int &ellipsisInputs, LabelSizes &sizes) {
  inputs.assign(fins.size(), Labels());
  ellipsisInputs = 0;
  for (std::size_t i = 0; i < fins.size(); ++i) {
    const std::size_t before = collected.size();
    expandEllipsisLabels(parts.operands[i], fins[i], inputs[i], collected);
    ellipsisInputs += collected.size() > before ? 1 : 0;
  }
  // Every operand is read as fins[0]'s type.
  for (const Tensor &fin : fins)
    if (fin.type != fins[0].type)
      return LogicalResult::failure("Einsum inputs must all have the element type of the first input");
  if (!buildLabelDimMap(fins, inputs, sizes))
    return LogicalResult::failure("Failed to build label dimension map");
  // An empty dimension cannot be read as a broadcast one.
  for (std::size_t i = 0; i < fins.size(); ++i)
    for (long d = 0; d < fins[i].rank; ++d)
      if (fins[i].shape[d] == 0 && sizes[inputs[i][static_cast<std::size_t>(d)]] != 0)
        return LogicalResult::failure("Failed to build label dimension map");
  return LogicalResult::success();
}

} // namespace

namespace {

// What the kernel settles before it reads any element, in its order: the
// labels and their sizes, the output labels and shape, the summed labels,
// the contraction of fout's and fins[0]'s types and fout's element count.
// A config asked before the host set fout's type leaves fout's own checks
// out and asks for fins[0]'s type alone.
LogicalResult planEinsum(const Tensor &fout, const std::vector<Tensor> &fins, const std::string &equation,
                         bool configuring, EinsumPlan &plan, std::vector<Labels> &inputs, LabelSizes &sizes,
                         Contract &contract) {
  const Equation parts = splitEquation(withoutSpaces(equation));
  Labels collected;
  int ellipsisInputs = 0;
  if (LogicalResult labelled = labelOperands(fins, parts, inputs, collected, ellipsisInputs, sizes);
      labelled.failed())
    return labelled;
  if (parts.explicitOutput) {
    if (parts.output.find("...") != std::string::npos && ellipsisInputs > 1)
      return LogicalResult::failure("Einsum output ellipsis is ambiguous with several ellipsis inputs");
    plan.outputLabels = expandOutputEllipsis(parts.output, collected);
  } else {
    plan.outputLabels = implicitOutputLabels(inputs);
  }
  for (unsigned char label : plan.outputLabels) {
    auto found = sizes.find(label);
    if (found == sizes.end())
      return LogicalResult::failure(fmt::format("Einsum output label '{}' is in no input", static_cast<char>(label)));
    plan.outputShape.push_back(found->second);
  }
  const std::set<unsigned char> outputSet(plan.outputLabels.begin(), plan.outputLabels.end());
  for (const auto &[label, size] : sizes)
    if (outputSet.count(label) == 0) {
      plan.summedLabels.push_back(label);
      plan.summedSizes.push_back(size);
    }
  const std::optional<std::int64_t> outputCount = checkedProduct(plan.outputShape);
  if (!outputCount)
    return tooManyElements("Einsum output");
  plan.count = *outputCount;
  if (configuring && fout.type == ElementType::invalid) {
    if (!selectElementType(fins[0].type, EinsumTypes{}, [](auto) {}))
      return unknownElementType(fins[0].type);
    return LogicalResult::success();
  }
  contract = contractionFor(fout.type, fins[0].type);
  if (contract == nullptr)
    return unknownElementType(contractionFor(fout.type, ElementType::f32) == nullptr ? fout.type : fins[0].type);
  // fout holds exactly the output's elements: no silent truncation and no
  // partial write.
  const std::optional<std::int64_t> foutCount = checkedProduct(fout.getShape());
  if (!foutCount)
    return tooManyElements("fout");
  if (*foutCount != *outputCount)
    return LogicalResult::failure(
        fmt::format("Einsum output must hold {} elements, fout holds {}", *outputCount, *foutCount));
  return LogicalResult::success();
}

} // namespace

// fout as the host made it: its checks once its type is set.
LogicalResult EinsumConfig(Tensor &fout, const std::vector<Tensor> &fins, const std::string &equation) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fins}}); refused.failed())
    return refused;
  if (LogicalResult refused = checkEquation(fins, equation); refused.failed())
    return refused;
  EinsumPlan plan;
  std::vector<Labels> inputs;
  LabelSizes sizes;
  Contract contract = nullptr;
  return planEinsum(roomView(fout), fins, equation, true, plan, inputs, sizes, contract);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult einsumApart(Tensor &, const std::vector<Tensor> &, const std::string &);

LogicalResult Einsum(Tensor &fout, const std::vector<Tensor> &fins, const std::string &equation) {
  return callBesideOutputs<InputReading::elements>(&einsumApart, fout, fins, equation);
}

static LogicalResult einsumApart(Tensor &fout, const std::vector<Tensor> &fins, const std::string &equation) {
  if (refuseConfigRanksNoTensorHas({{0, fins}}).failed() || checkEquation(fins, equation).failed())
    return LogicalResult::failure("Einsum config failed");
  EinsumPlan plan;
  std::vector<Labels> inputs;
  LabelSizes sizes;
  Contract contract = nullptr;
  if (LogicalResult planned = planEinsum(fout, fins, equation, false, plan, inputs, sizes, contract);
      planned.failed())
    return planned;
  if (plan.count == 0)
    return LogicalResult::success();
  if (!fout.hasData() || fout.storage->data == nullptr)
    return LogicalResult::failure("Einsum output has no storage");

  // Contiguous forms of the operands broadcast to the label sizes, made once.
  std::vector<Tensor> forms;
  forms.reserve(fins.size());
  bool emptySum = false;
  for (long size : plan.summedSizes)
    emptySum = emptySum || size == 0;
  for (std::size_t i = 0; i < fins.size(); ++i) {
    std::vector<long> shape;
    for (unsigned char label : inputs[i])
      shape.push_back(sizes[label]);
    EinsumPlan::Operand operand;
    operand.labels = inputs[i];
    operand.strides = getStrides(shape, 1);
    if (!emptySum) {
      if (!fins[i].hasData() || fins[i].storage->data == nullptr)
        return LogicalResult::failure("Einsum input has no storage");
      forms.push_back(toContiguous(broadcastView(fins[i], shape, -1)));
      const Tensor &form = forms.back();
      operand.data = static_cast<const char *>(form.storage->data) + form.offset;
    }
    plan.operands.push_back(std::move(operand));
  }
  Tensor work = toContiguous(fout);
  contract(plan, static_cast<char *>(work.storage->data) + work.offset);
  fillIfNotSameView(fout, work);
  return LogicalResult::success();
}

} // namespace kxtl::native
