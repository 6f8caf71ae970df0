// metric_attribution subtree through the real binary against the fake BI
// server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/metricattribution/server_fixture.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = support::Json;
using testutil::RunResult;

// Runs metric_attribution subtree as a separate process and checks the printed tree, the errors
// and the metric reads. A run settles the tree and the start metric from flags or positional
// arguments, reads the tree, looks up metric names, then expands the tree from the start. Raw
// output leaves this path before the names are looked up. Tests that look at the metric reads
// clear the server's log first, since it gathers the requests of a whole test.
class AttributionSubtreeE2E : public attributiontest::AttributionServerTest {
 protected:
  RunResult Subtree(std::vector<std::string> args) {
    args.insert(args.begin(), {"metric_attribution", "subtree"});
    return Run(args);
  }
  // The metric ids whose details were read, in order.
  std::vector<std::string> MetricReads() const {
    std::vector<std::string> out;
    // The closing slash leaves the bare id after the cut and keeps metric-tree requests out of the
    // list.
    const std::string prefix = "/api/metric-platform/metrics/";
    for (const auto& r : server_.Requests()) {
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r.path.substr(prefix.size()));
    }
    return out;
  }
};

// The start line has no operation because the root has none. A branch with later siblings keeps
// the │ column running beside its children. ma-web appears with its id in the place of a name. The
// JSON format test compares against this text too.
const char* const kSalesSubtree =
    "# 指标树拆解子树\n\n"
    "- 指标树: 销售额拆解 (mt-sales)\n"
    "- 根指标: 销售额 (ma-sales)\n"
    "- 起点指标: 销售额 (ma-sales)\n"
    "- 节点数: 5\n\n"
    "销售额 (ma-sales) [calculation]\n"
    "├── 线上 (ma-online) [operation: +] [calculation]\n"
    "│   ├── App (ma-app) [operation: +] [dimension]\n"
    "│   └── ma-web (ma-web) [operation: +] [calculation]\n"
    "└── 线下 (ma-offline) [operation: -] [calculation]\n";

TEST_F(AttributionSubtreeE2E, ArgumentsFillTheBlankFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string start;  // the start line
  };
  // Positions are fixed: the first argument is the tree and the second the start metric, even when
  // a flag has already set the tree. That is why "ignored" has to stand in front of ma-online. A
  // metric name flag likewise overrules the second argument, so 线上 wins over ma-app.
  const Case cases[] = {
      {{"mt-sales"}, "- 起点指标: 销售额 (ma-sales)\n"},
      {{" mt-sales ", " ma-online "}, "- 起点指标: 线上 (ma-online)\n"},
      {{"--tree-id", "mt-sales", "ignored", "ma-online"}, "- 起点指标: 线上 (ma-online)\n"},
      {{"--tree-name", "利润", "ignored", "ma-online"}, "- 起点指标: 线上 (ma-online)\n"},
      {{"mt-sales", "ma-app", "--metric-name", "线上"}, "- 起点指标: 线上 (ma-online)\n"},
      {{"--tree-id", "mt-sales", "--metric-id", "ma-web"}, "- 起点指标: ma-web (ma-web)\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Subtree(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.start)) << c.args[0];
  }
  RunResult full = Subtree({"mt-sales"});
  ASSERT_EQ(full.exitCode, 0) << full.err;
  EXPECT_EQ(full.out, kSalesSubtree);
  // Every metric of the configuration is named, once, in order.
  server_.ClearRequests();
  // Starting at a leaf prints one node but still reads all five names, and the leaf keeps the
  // operation it has under its parent.
  RunResult leaf = Subtree({"mt-sales", "ma-web"});
  ASSERT_EQ(leaf.exitCode, 0) << leaf.err;
  EXPECT_EQ(MetricReads(), (std::vector<std::string>{"ma-sales", "ma-online", "ma-app", "ma-web", "ma-offline"}));
  EXPECT_THAT(leaf.out, HasSubstr("- 节点数: 1\n\nma-web (ma-web) [operation: +] [calculation]\n"));
  EXPECT_EQ(leaf.out.substr(leaf.out.size() - 1), "\n");
}

TEST_F(AttributionSubtreeE2E, FlagChecksComeBeforeTheConfiguration) {
  // Values of only blanks count as not given. A positional tree id satisfies the tree check, so
  // the last case gets as far as the metric flags.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "必须指定 --tree-id 或 --tree-name"},
      {{"--tree-id", " ", "--tree-name", "  "}, "必须指定 --tree-id 或 --tree-name"},
      {{"--tree-id", "t", "--tree-name", "n"}, "--tree-id 和 --tree-name 不能同时指定"},
      {{"t", "--metric-id", "m", "--metric-name", "n"}, "--metric-id 和 --metric-name 不能同时指定"},
  };
  for (const auto& [args, message] : cases) {
    testutil::RunOptions opts;  // a configuration directory without any profile
    std::vector<std::string> full = {"metric_attribution", "subtree"};
    full.insert(full.end(), args.begin(), args.end());
    // With no profile to load, a flag message can only appear if the flags are checked first.
    RunResult r = testutil::RunTessvar(full, opts);
    EXPECT_EQ(r.exitCode, 1) << message;
    EXPECT_THAT(r.err, HasSubstr("Error: " + message));
  }
  EXPECT_THAT(server_.Requests(), IsEmpty());
}

TEST_F(AttributionSubtreeE2E, TreeAndMetricByName) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string text;
  };
  // Names are trimmed. A tree may be found by part of its name, as 利润 finds 利润拆解(新), provided one
  // tree matches; exact and partial clashes have separate messages. Metric names respect case, so
  // "app" does not find App. An id that occurs twice in the configuration is refused as a start.
  const Case cases[] = {
      {{"--tree-name", " 销售额拆解 "}, 0, "- 指标树: 销售额拆解 (mt-sales)\n"},
      {{"--tree-name", "利润"}, 0, "- 指标树: 利润拆解(新) (mt-profit)\n"},
      {{"--tree-name", "重名树"},
       1,
       "指标树名称 \"重名树\" 命中多个完全匹配，请改用 --tree-id: 重名树(mt-dup1)、重名树(mt-dup2)"},
      {{"--tree-name", "重名"},
       1,
       "指标树名称 \"重名\" 命中多个候选，请改用 --tree-id: 重名树(mt-dup1)、重名树(mt-dup2)"},
      {{"--tree-name", "不存在"}, 1, "未找到名称匹配 \"不存在\" 的指标树"},
      {{"mt-shared", "--metric-name", " 甲 "}, 0, "- 起点指标: 甲 (ma-a)\n"},
      {{"mt-sales", "--metric-name", "app"}, 1, "指标树拆解配置中未找到名称为 \"app\" 的指标"},
      {{"mt-sales", "ma-none"}, 1, "指标 ma-none 不在该指标树的指标拆解配置中"},
      {{"mt-twice", "ma-a"}, 1, "指标 ma-a 在该指标树的指标拆解配置中出现多次，请暂时改用唯一指标节点配置"},
      {{"mt-empty"}, 1, "指标树 mt-empty 没有配置指标拆解"},
      {{"mt-none"}, 1, "获取指标树详情失败: "},
  };
  for (const Case& c : cases) {
    RunResult r = Subtree(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.text << r.err;
    // The text is sought in the output on success and in the error stream on failure.
    EXPECT_THAT(c.exitCode == 0 ? r.out : r.err, HasSubstr(c.text));
    if (c.exitCode != 0) {
      EXPECT_THAT(r.out, IsEmpty()) << c.text;
    }
  }
  // Several metrics of one name.
  server_.Route("GET", "/api/metric-platform/metrics/ma-b", fakebi::JSON(R"({"response":{"name":"甲"}})"));
  RunResult twoNames = Subtree({"mt-shared", "--metric-name", "甲"});
  EXPECT_EQ(twoNames.exitCode, 1);
  EXPECT_THAT(twoNames.err,
              HasSubstr("指标名称 \"甲\" 在该指标树拆解配置中命中多个指标，请改用 --metric-id: ma-a、ma-b"));
}

TEST_F(AttributionSubtreeE2E, SharedMetricsCyclesAndTheBudget) {
  RunResult shared = Subtree({"mt-shared"});
  ASSERT_EQ(shared.exitCode, 0) << shared.err;
  // 丙 hangs under both 甲 and 乙 and is printed and counted under each, so four metrics make 5
  // nodes: 1 + 2 + 2.
  EXPECT_EQ(shared.out,
            "# 指标树拆解子树\n\n"
            "- 指标树: 共享 (mt-shared)\n- 根指标: 总收入 (ma-s)\n- 起点指标: 总收入 (ma-s)\n- 节点数: 5\n\n"
            "总收入 (ma-s) [calculation]\n"
            "├── 甲 (ma-a) [operation: +] [calculation]\n"
            "│   └── 丙 (ma-c) [operation: /] [calculation]\n"
            "└── 乙 (ma-b) [operation: -] [calculation]\n"
            "    └── 丙 (ma-c) [operation: /] [calculation]\n");

  // A metric met again below itself is an error, unlike one shared between branches, and no
  // partial tree is printed.
  RunResult cycle = Subtree({"mt-cycle"});
  EXPECT_EQ(cycle.exitCode, 1);
  EXPECT_THAT(cycle.err, HasSubstr("Error: 指标拆解配置存在循环引用: ma-b\n"));
  EXPECT_THAT(cycle.out, IsEmpty());

  RunResult diamond = Subtree({"mt-diamond"});
  EXPECT_EQ(diamond.exitCode, 1);
  EXPECT_THAT(diamond.err,
              HasSubstr("Error: 指标拆解子树过大（超过 10000 个节点或 200 层），请改用更下层的起点指标，或用 "
                        "--raw 查看原始配置"));
  EXPECT_THAT(diamond.out, IsEmpty());
  // A start low enough in the chain fits.
  RunResult lower = Subtree({"mt-diamond", "ma-d18"});
  ASSERT_EQ(lower.exitCode, 0) << lower.err;
  EXPECT_THAT(lower.out, HasSubstr("- 节点数: 15\n"));
}

TEST_F(AttributionSubtreeE2E, JSONRawAndFormats) {
  // The count of 3 covers the start and its two children only. The start keeps its operation, and
  // leaves have an empty child list instead of no key.
  RunResult json = Subtree({"mt-sales", "ma-online", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json want = support::ParseJson(R"({"子树": {"子节点": [
      {"子节点": [], "拆解模式": "dimension", "指标ID": "ma-app", "指标名称": "App", "运算符": "+"},
      {"子节点": [], "拆解模式": "calculation", "指标ID": "ma-web", "指标名称": "ma-web", "运算符": "+"}],
    "拆解模式": "calculation", "指标ID": "ma-online", "指标名称": "线上", "运算符": "+"},
    "指标树": "销售额拆解", "指标树ID": "mt-sales", "根指标": "销售额", "根指标ID": "ma-sales", "节点数": 3,
    "起点指标": "线上", "起点指标ID": "ma-online"})")
                        .value();
  EXPECT_EQ(json.out, support::WriteJsonIndent(want) + "\n");

  // The format name is matched by case: "JSON" is not taken as json, and the text form is printed.
  RunResult upper = Subtree({"mt-sales", "-f", "JSON"});
  ASSERT_EQ(upper.exitCode, 0) << upper.err;
  EXPECT_EQ(upper.out, kSalesSubtree);

  server_.ClearRequests();
  // ma-none is refused as a start in normal output. Raw prints the tree's details without looking
  // for the start or reading any metric name, so the run succeeds.
  RunResult raw = Subtree({"mt-sales", "ma-none", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(support::ParseJson(raw.out).value()["response"]["metricTreeId"], "mt-sales");
  EXPECT_THAT(MetricReads(), IsEmpty());
}

}  // namespace
}  // namespace tessvar
