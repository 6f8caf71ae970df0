// The command layer's local sort, cut and column selection: the table it
// leaves, the one warning line and the error it hands back.
#include "commands/common/transforms.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tessvar::commands {
namespace {

render::TabularData Sample() {
  render::TabularData t;
  t.Headers = {"名称", "金额"};
  t.Rows = {{"a", "10"}, {"b", "9"}, {"c", "100"}};
  return t;
}

TEST(ApplyTransformsTest, TheTableTheWarningLineAndTheError) {
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    std::string name, sortAsc, sortDesc;
    int64_t limit;
    std::vector<std::string> columns;
    Rows rows;
    std::string err;    // what goes to the error stream
    std::string error;  // the returned error, "" for none
  } cases[] = {
      {"nothing asked", "", "", 0, {}, {{"a", "10"}, {"b", "9"}, {"c", "100"}}, "", ""},
      {"sorted, cut, one column", "", "金额", 2, {"金额"}, {{"100"}, {"10"}}, "", ""},
      {"a missing column: one line, the rest kept",
       "名称",
       "",
       0,
       {"金额", "无"},
       {{"10"}, {"9"}, {"100"}},
       "⚠ --columns 中不存在的列已忽略: 无\n",
       ""},
      // Not a terminal: the user's text keeps its bytes.
      {"control characters off a terminal",
       "",
       "",
       1,
       {"名称", "x\x1b[2J"},
       {{"a"}},
       "⚠ --columns 中不存在的列已忽略: x\x1b[2J\n",
       ""},
      {"no named column exists",
       "",
       "",
       0,
       {"无", "也无"},
       {{"a", "10"}, {"b", "9"}, {"c", "100"}},
       "",
       "--columns 指定的列均不存在: 无, 也无\n可用列: 名称, 金额"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    render::TabularData t = Sample();
    std::ostringstream err;
    support::Error got = applyTransforms(t, c.sortAsc, c.sortDesc, c.limit, c.columns, err);
    EXPECT_EQ(got ? got.Message() : "", c.error);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(t.Rows, c.rows);
  }
}

}  // namespace
}  // namespace tessvar::commands
