// The registration tables hold rows only for kernels that exist, in the
// order, and with the tags, counts and config presence, of the full lists in
// data/.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiled_paths.h"
#include "host_values.h"
#include "kxtl/library_manager.h"
#include "ude/add_kernel.h"

namespace {

// One line of a list, its fields separated by whitespace: number, name, output count, config mark
// and comma-separated input tags.
struct Row {
  int number = 0;
  std::string name;
  std::uint64_t outputs = 0;
  bool config = false;
  bool tagsKnown = false;
  std::vector<std::string> tags;
};

// Parses a list into rows, skipping blank lines and those starting with '#'. A line "7 a::B 1
// config X,Y" gives number 7, outputs 1, config true and tags {X, Y}. If the file can't be opened,
// the failure is recorded but not fatal, and the result is empty.
std::vector<Row> readRows(const std::string &file) {
  std::ifstream stream(std::string(KXTL_UDE_TEST_DATA) + "/" + file);
  EXPECT_TRUE(stream.good()) << file;
  std::vector<Row> rows;
  std::string line;
  while (std::getline(stream, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    Row row;
    std::string config, tags;
    fields >> row.number >> row.name >> row.outputs >> config >> tags;
    // Any word other than "config" in this field reads as no config function.
    row.config = config == "config";
    // "?" leaves the tags unknown, so the row is later matched by name alone; "-" means known to
    // be none, which matches only a kernel without input tags.
    row.tagsKnown = tags != "?";
    if (row.tagsKnown && tags != "-") {
      std::istringstream list(tags);
      for (std::string tag; std::getline(list, tag, ',');)
        row.tags.push_back(tag);
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> tagNames(const ude::Kernel &kernel) {
  std::vector<std::string> names;
  // The second bound keeps the index below maxInputs even if a record claims more inputs.
  for (std::uint64_t i = 0; i < kernel.numInputs && i < ude::Kernel::maxInputs; ++i)
    names.push_back(ude::getTypeTagName(kernel.inputTags[i]));
  return names;
}

// Every way the library's records depart from the list; empty when they are,
// in order, a subsequence of it with the list's signatures.
std::vector<std::string> tableProblems(const ude::Library &library, const std::vector<Row> &rows) {
  std::vector<std::string> problems;
  // Index of the first row not yet passed. It only moves forward, which is what enforces the
  // order.
  std::size_t next = 0;
  for (std::size_t k = 0; k < library.kernels.size(); ++k) {
    const ude::Kernel &kernel = *library.kernels[k];
    const std::string name = kernel.name != nullptr ? kernel.name : "";
    const std::vector<std::string> tags = tagNames(kernel);
    // A name may stand in several rows with different tags, so the search passes rows whose known
    // tags differ instead of stopping at the first equal name.
    std::size_t found = next;
    while (found < rows.size() && !(rows[found].name == name && (!rows[found].tagsKnown || rows[found].tags == tags)))
      ++found;
    if (found == rows.size()) {
      problems.push_back("record " + std::to_string(k + 1) + " " + name + " is not a row of the list after row " +
                         (next == 0 ? std::string("0") : std::to_string(rows[next - 1].number)) +
                         " (misplaced, or its input tags differ)");
      // next stays where it was, so one misplaced record doesn't make the records after it fail
      // too.
      continue;
    }
    const Row &row = rows[found];
    // Rows jumped over are not reported here; checkTable finds them by comparing the counts.
    next = found + 1;
    const std::string where = "row " + std::to_string(row.number) + " " + name + ": ";
    if (kernel.numOutputs != row.outputs)
      problems.push_back(where + "outputs " + std::to_string(kernel.numOutputs));
    if ((kernel.config != nullptr) != row.config)
      problems.push_back(where + (row.config ? "config function missing" : "config function not expected"));
    if (kernel.config != nullptr && kernel.config == kernel.impl)
      problems.push_back(where + "config is the implementation");
    if (kernel.file != library.file || kernel.line != library.line || kernel.dispatchKey != library.key)
      problems.push_back(where + "not stamped with its library");
    if (kernel.deviceSource != nullptr)
      problems.push_back(where + "carries device source");
  }
  return problems;
}

// Returns void because the ASSERT macros need it. The row count and the numbering are checked
// first, so that a damaged or unread list stops the check before any record is compared with it.
void checkTable(const ude::Library &library, const char *file, std::size_t fullSize, const char *label) {
  const std::vector<Row> rows = readRows(file);
  ASSERT_EQ(rows.size(), fullSize);
  for (std::size_t i = 0; i < rows.size(); ++i)
    ASSERT_EQ(rows[i].number, static_cast<int>(i + 1)) << file;
  // No problems means the records are a subsequence of the rows; with the equal counts required
  // below, they are the whole list.
  for (const std::string &problem : tableProblems(library, rows))
    ADD_FAILURE() << label << ": " << problem;
  // Each record must also be found by name and input count, the way a lookup asks for it.
  for (const auto &kernel : library.kernels)
    EXPECT_NE(host::findKernel(library, kernel->name, static_cast<std::int64_t>(kernel->numInputs)), nullptr);
  // A row left out of registration is a kernel no host can call.
  EXPECT_EQ(library.kernels.size(), rows.size()) << label << ": rows registered";
  std::cout << label << ": " << library.kernels.size() << " of " << rows.size() << " rows registered\n";
}

TEST(RegistrationTables, ReferenceRowsKeepTheirOrder) {
  std::int64_t first = 0;
  std::int64_t second = 0;
  checkTable(*UDE_LIBRARY_MAIN(&first, &second), "reference_rows.txt", 312, "reference library");
}

TEST(RegistrationTables, FastPlatformRowsKeepTheirOrder) {
  checkTable(*kxtl::getQvxHandle(), "qvx_rows.txt", 28, "fast platform library");
}

// The check itself: a table out of order, or with a wrong signature, is caught.
kxtl::LogicalResult unary(kxtl::Tensor &, const kxtl::Tensor &) { return kxtl::LogicalResult::success(); }
kxtl::LogicalResult binary(kxtl::Tensor &, const kxtl::Tensor &, const kxtl::Tensor &) {
  return kxtl::LogicalResult::success();
}
// Does the same as binary but is a separate function, since tableProblems reports a record whose
// config is its implementation.
kxtl::LogicalResult binaryConfig(kxtl::Tensor &, const kxtl::Tensor &, const kxtl::Tensor &) {
  return kxtl::LogicalResult::success();
}

// Add comes first and moves the search past its row, 48. ReLU and Sub then match no later row,
// while View matches but brings a config function its row doesn't have.
void registerOutOfOrder(ude::Library *library) {
  ude::addKernel(library, "native::Add", &binaryConfig, &binary);
  ude::addKernel(library, "native::ReLU", &unary, &unary);
  ude::addKernel(library, "native::Sub", &unary, &unary);
  ude::addKernel(library, "native::View", &binaryConfig, &binary);
}
UDE_LIBRARY(outOfOrder, CUSTOM, registerOutOfOrder);

TEST(RegistrationTables, DeparturesAreReported) {
  // Fills the table first, as tableProblems only reads the records already in the library.
  registerOutOfOrder(&outOfOrder);
  const std::vector<std::string> problems = tableProblems(outOfOrder, readRows("reference_rows.txt"));
  // Fatal, because the lines below index three entries.
  ASSERT_EQ(problems.size(), 3u) << testing::PrintToString(problems);
  // This message and the next both name row 48: Add was the last match, and a failed search leaves
  // the position alone.
  EXPECT_EQ(problems[0], "record 2 native::ReLU is not a row of the list after row 48 (misplaced, or its input tags differ)");
  EXPECT_EQ(problems[1], "record 3 native::Sub is not a row of the list after row 48 (misplaced, or its input tags differ)");
  // View is still found at row 151 after two failures, so its signature is compared and only the
  // config differs.
  EXPECT_EQ(problems[2], "row 151 native::View: config function not expected");
}

} // namespace
