// The form commands through the real binary: exit codes, standard output
// and standard error, against the form fixtures of the fake server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include <nlohmann/json.hpp>

#include "commands/signed_in_server.h"
#include "fakebi/forms.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

class FormE2E : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    fakebi::AddFormFixtures(server_);
  }

  // The sub-rows of fd_tasks under the parent row `parent` as the server
  // holds them now, read through `form query --raw`.
  std::vector<nlohmann::json> TaskRowsOf(const std::string& parent) {
    testutil::RunResult r = Run({"form", "query", "fd_tasks", "--raw", "--limit", "1000"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json body = nlohmann::json::parse(r.out, nullptr, false);
    std::vector<nlohmann::json> rows;
    for (const nlohmann::json& row : body["data"]["data"]) {
      const nlohmann::json& id = row["rowId"];
      if ((id.is_string() && id == parent) || (id.is_number() && id.dump() == parent)) rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::string> TaskNamesOf(const std::string& parent) {
    std::vector<std::string> names;
    for (const nlohmann::json& row : TaskRowsOf(parent)) names.push_back(row.value("fd_task", ""));
    return names;
  }
};

TEST_F(FormE2E, ConcurrentSubRowInsertsIntoOneParentRowKeepEveryRow) {
  // Each write takes a while, so the runs' reads and writes would overlap.
  fakebi::FormFixtureOptions slow;
  slow.subRowWriteDelayMs = 600;
  fakebi::AddFormFixtures(server_, slow);
  constexpr int kRuns = 8;
  std::vector<std::future<testutil::RunResult>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::async(std::launch::async, [this, i] {
      return Run({"form", "add", "fd_tasks", "--parent-row", "p1", "--set", "任务名=并发" + std::to_string(i)});
    }));
  }
  std::vector<std::string> expected = {"设计", "开发", "测试"};
  for (int i = 0; i < kRuns; ++i) {
    testutil::RunResult r = runs[static_cast<size_t>(i)].get();
    EXPECT_EQ(r.exitCode, 0) << i << ": " << r.err;
    EXPECT_EQ(r.out, "✓ 子行已插入 (parentRow: p1)\n") << i;
    expected.push_back("并发" + std::to_string(i));
  }
  EXPECT_THAT(TaskNamesOf("p1"), UnorderedElementsAreArray(expected));
  EXPECT_THAT(TaskNamesOf("p2"), UnorderedElementsAreArray({"其他"})) << "another parent row is not touched";
}

TEST_F(FormE2E, ASubRowThatAnotherWriteDroppedFailsTheInsert) {
  fakebi::FormFixtureOptions overwritten;
  overwritten.subRowsRewrittenAfterWrite = true;
  // Two rows of others in place of ours: one new row alone would be taken
  // for ours, whatever its values.
  overwritten.otherSubRowsAfterWrite = 1;
  fakebi::AddFormFixtures(server_, overwritten);
  testutil::RunResult r =
      Run({"form", "add", "fd_tasks", "--parent-row", "p1", "--set", "任务名=丢失", "--set", "工时=2"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "") << "no success line";
  EXPECT_EQ(r.err,
            "Error: 插入子行失败: 子表在写入期间被其他操作修改，新子行 (任务名=丢失, 工时=2) 不在主表行 p1 "
            "中，请重新执行\n");
  EXPECT_EQ(server_.RequestsTo("POST", "/survey-engine/api/form/fm-projects/data/p1/update").size(), 1u)
      << "written once, never again behind the other client's back";
}

// A server may store a row otherwise than it was sent (texts trimmed): the
// one row with a new id after the write is this run's, whatever its values;
// only among several new rows do the values pick it (texts trimmed, numbers
// by value), and no row to pick still fails the insert.
TEST_F(FormE2E, TheNewSubRowIsFoundWhenTheServerNormalisesIt) {
  struct Case {
    std::string label;
    std::function<void(fakebi::FormFixtureOptions&)> server;
    std::vector<std::string> set;  // the --set values
    bool ok;
    std::vector<std::string> names;  // the sub-rows of p1 afterwards
  };
  const std::vector<std::string> kept = {"设计", "开发", "测试"};
  auto with = [&kept](std::initializer_list<std::string> more) {
    std::vector<std::string> names = kept;
    names.insert(names.end(), more);
    return names;
  };
  const std::vector<Case> cases = {
      {"texts trimmed",
       [](fakebi::FormFixtureOptions& o) { o.subRowTextsTrimmedOnStore = true; },
       {"任务名= 带空格 "},
       true,
       with({"带空格"})},
      {"another client's row beside ours: the values pick ours",
       [](fakebi::FormFixtureOptions& o) {
         o.subRowTextsTrimmedOnStore = true;
         o.otherSubRowsAfterWrite = 1;
       },
       {"任务名= 带空格 ", "工时=2.50"},
       true,
       with({"带空格", "他人"})},
      {"two rows of others, none with our values",
       [](fakebi::FormFixtureOptions& o) {
         o.subRowWritesIgnored = true;
         o.otherSubRowsAfterWrite = 2;
       },
       {"任务名= 带空格 "},
       false,
       {"设计", "开发", "无编号", "测试", "他人", "他人"}},
      {"no new row at all",
       [](fakebi::FormFixtureOptions& o) { o.subRowWritesIgnored = true; },
       {"任务名= 带空格 "},
       false,
       {"设计", "开发", "无编号", "测试"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fakebi::FormFixtureOptions options;
    c.server(options);
    fakebi::AddFormFixtures(server_, options);
    server_.ClearRequests();
    std::vector<std::string> args = {"form", "add", "fd_tasks", "--parent-row", "p1"};
    for (const std::string& set : c.set) {
      args.push_back("--set");
      args.push_back(set);
    }
    testutil::RunResult r = Run(args);
    EXPECT_EQ(server_.RequestsTo("POST", "/survey-engine/api/form/fm-projects/data/p1/update").size(), 1u)
        << "written once";
    if (c.ok) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, "✓ 子行已插入 (parentRow: p1)\n");
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err,
                "Error: 插入子行失败: 子表在写入期间被其他操作修改，新子行 (任务名= 带空格 ) 不在主表行 p1 "
                "中，请重新执行\n");
    }
    EXPECT_EQ(TaskNamesOf("p1"), c.names) << "exactly the rows named, in the server's order";
  }
}

TEST_F(FormE2E, SubRowsWithNumericIdsSurviveAnInsert) {
  struct Case {
    std::string parent;
    std::vector<std::string> names;  // the parent's sub-rows after the insert
    std::string kept;                // a text the kept row still shows
  };
  const std::vector<Case> cases = {
      // The parent's id spelled as a number in its sub-rows.
      {"77", {"数字主行", "新行"}, R"("rowId":77,"subId":"t77")"},
      // A sub-row whose own id is a number, beyond a double's digits.
      {"p3", {"数字编号", "新行"}, R"("subId":9007199254740993)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent);
    testutil::RunResult r = Run({"form", "add", "fd_tasks", "--parent-row", c.parent, "--set", "任务名=新行"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "✓ 子行已插入 (parentRow: " + c.parent + ")\n");
    EXPECT_THAT(TaskNamesOf(c.parent), UnorderedElementsAreArray(c.names));
    testutil::RunResult raw = Run({"form", "query", "fd_tasks", "--raw", "--limit", "1000"});
    EXPECT_THAT(raw.out, HasSubstr(c.kept));
  }
}

TEST_F(FormE2E, SortedPageWithItsWarning) {
  testutil::RunResult r = Run({"form", "query", "fm-orders", "--limit", "3", "--sort-desc", "金额", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "rowId,订单号,金额,下单时间,标签,状态,fd_note\n"
            "r003,ORD-003,4.5,2026-01-03,\"[\"\"红\"\",\"\"黄\"\"]\",完成,备注3\n"
            "r002,ORD-002,3,2026-01-02,,完成,备注2\n"
            "r001,ORD-001,1.5,2026-01-01,\"[\"\"红\"\",\"\"黄\"\"]\",新建,\n");
  EXPECT_EQ(r.err,
            "警告: --sort-* 只对当前页排序（后端不支持排序参数）。本次筛选共命中 120 行，仅取回 3 行，按 \"金额\" "
            "的排序结果只在这 3 行内有效，不是全表 Top-N。如需全表排序，请先用 --limit/--offset "
            "取回全部数据再排序。\n");
  auto sent = server_.RequestsTo("POST", "/survey-engine/api/form/fm-orders/data");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"limit":3,"offset":0})");
  EXPECT_EQ(sent[0].Header("X-Orvelle-Command"), "form.query");
}

TEST_F(FormE2E, RefusedInvocationsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"form", "query", "fm-orders", "--sort-asc", "金额", "--sort-desc", "金额"},
       "Error: --sort-asc 和 --sort-desc 互斥，只能指定一个\n"},
      {{"form", "schema", "a/b"}, "Error: fmId 包含非法字符: a/b\n"},
      {{"form", "query", ".."}, "Error: 无效的资源 ID: \"..\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    testutil::RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(FormE2E, BatchInsertReportsThenFails) {
  testutil::RunOptions opts;
  opts.configDir = dir_.path();
  opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";  // the file credential store, as Run does
  opts.stdinText = R"([{"状态": "a"}, {"状态": "b", "年龄": 3}, {"备注": "c"}])";
  testutil::RunResult r = testutil::RunTessvar({"form", "add", "fm-visits", "--stdin"}, opts);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "✓ 批量插入完成: 2/3 行成功\n");
  EXPECT_EQ(r.err, "行 2 跳过: 未知字段: 年龄\nError: 部分行插入失败: 1/3 行失败\n");
  EXPECT_EQ(server_.RequestsTo("POST", "/survey-engine/api/form/fm-visits/data/add").size(), 2u);

  opts.stdinText = "[]";
  testutil::RunResult empty = testutil::RunTessvar({"form", "add", "fm-visits", "--stdin"}, opts);
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out, "✓ 批量插入完成: 0/0 行成功\n");
}

TEST_F(FormE2E, TheFolderTreeAndTheGroup) {
  testutil::RunResult tree = Run({"form", "list", "--tree"});
  ASSERT_EQ(tree.exitCode, 0) << tree.err;
  EXPECT_EQ(tree.out,
            "表单目录树\n"
            "└── 📁 销售  (dir-sales)\n"
            "    ├── 📋 销售订单  (fm-orders)\n"
            "    └── 📋 销售计划 Plan  (fm-sales-plan)\n");

  testutil::RunResult group = Run({"form"});
  ASSERT_EQ(group.exitCode, 0) << group.err;
  EXPECT_THAT(group.out, HasSubstr("表单填报操作"));
  for (const char* line : {"  list ", "  query ", "  schema ", "  add ", "  update ", "  delete "}) {
    EXPECT_THAT(group.out, HasSubstr(line));
  }
}

}  // namespace
}  // namespace tessvar
