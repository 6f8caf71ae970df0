// metric_attribution search, tree and get, the group's help, argument
// checks and the headers of its calls, through the real binary against the
// fake BI server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/metricattribution/server_fixture.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = support::Json;
using testutil::RunResult;

// Adds nothing to its base, which supplies server_, Run() and Calls(); it just gives these tests a
// suite of their own. As in the metric tests, the request log grows until it is cleared.
class AttributionCatalogueE2E : public attributiontest::AttributionServerTest {};

TEST_F(AttributionCatalogueE2E, SearchSendsTheKeywordOnlyWhenGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
    std::string summary;
  };
  // The keyword is trimmed and form-encoded: 树 becomes its three UTF-8 bytes %E6%A0%91, and the
  // space in "a b" becomes a plus sign, not the %20 used in paths. Without a keyword nameLike is
  // left out altogether instead of being sent empty. The two spaces at the end of a summary are
  // part of the output.
  const Case cases[] = {
      {{"search"}, "/api/metric-platform/metric-tree/search?orderBy=utimeDesc", "结果: 12  \n"},
      {{"search", "  树 "},
       "/api/metric-platform/metric-tree/search?nameLike=%E6%A0%91&orderBy=utimeDesc",
       "结果: 3  关键词: 树  \n"},
      {{"search", "a b"},
       "/api/metric-platform/metric-tree/search?nameLike=a+b&orderBy=utimeDesc",
       "结果: 0  关键词: a b  \n"},
  };
  for (const Case& c : cases) {
    // Cleared per case, since both the exact call list and the single-request check below assume
    // one run.
    server_.ClearRequests();
    std::vector<std::string> args = {"metric_attribution"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Calls(), std::vector<std::string>{"GET " + c.target});
    EXPECT_THAT(r.out, HasSubstr(c.summary));
    // Neither the directory nor the search carries a Referer or context.
    const auto sent = server_.RequestsTo("GET", "/api/metric-platform/metric-tree/search");
    // Must be an ASSERT: the header checks index the first request and would read past the end of
    // an empty list.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].HasHeader("Referer"));
    EXPECT_FALSE(sent[0].HasHeader("x-dom-id"));
    EXPECT_FALSE(sent[0].HasHeader("user-id"));
  }
}

TEST_F(AttributionCatalogueE2E, SearchTableAndTotals) {
  RunResult csv = Run({"metric_attribution", "search", "重名", "-f", "csv"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  // Two trees with the same name stay separate rows; the id is what tells them apart.
  EXPECT_EQ(csv.out,
            "指标树ID,名称,根指标,所属主题,创建人,最近修改时间,目录路径\n"
            "mt-dup1,重名树,销售额,经营,李四,2024-03-01 09:30:00,经营/月报\n"
            "mt-dup2,重名树,销售额,经营,李四,2024-03-01 09:30:00,经营/月报\n");

  // The total the server reports wins over the row count, cut toward zero;
  // without one the rows are counted.
  const std::pair<const char*, const char*> totals[] = {
      {R"({"response":{"total":42,"data":[{"metricTreeId":"t1","utime":5},7]}})", "结果: 42  "},
      {R"({"response":{"total":7.9,"data":[]}})", "结果: 7  "},
      {R"({"response":{"total":"9","data":[{"metricTreeId":"t1"},{"metricTreeId":"t2"}]}})", "结果: 2  "},
      {R"("{\"response\":{\"total\":1e300,\"data\":[]}}")", "结果: 9223372036854775807  "},
  };
  // In the first reply 42 wins over a list of two entries, one of which is no object. The text "9"
  // does not count as a total, so the two rows are counted. 1e300 does not fit a 64-bit integer
  // and is held at the largest one; that reply also comes wrapped in a JSON string.
  for (const auto& [reply, summary] : totals) {
    server_.Route("GET", "/api/metric-platform/metric-tree/search", fakebi::JSON(reply));
    RunResult r = Run({"metric_attribution", "search"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(summary)) << reply;
  }
}

TEST_F(AttributionCatalogueE2E, RawAndUnreadableBodiesArePrintedAsTheyCame) {
  // The tree reply is valid JSON and is printed untouched because of --raw. The search reply is
  // not JSON and is printed without the flag, still with exit code 0.
  const std::string tree = R"({"response":{"name":"全部"}})";
  server_.Route("GET", "/api/directory/METRIC_TREE/authorized-tree", fakebi::JSON(tree));
  server_.Route("GET", "/api/metric-platform/metric-tree/search", fakebi::Text("维护中"));
  RunResult raw = Run({"metric_attribution", "tree", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(raw.out, tree + "\n");
  RunResult text = Run({"metric_attribution", "search"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, "维护中\n");
}

TEST_F(AttributionCatalogueE2E, TreeTextAndJSON) {
  RunResult text = Run({"metric_attribution", "tree"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // Counts follow the rule of the metric tree: 5/8 when own count and total differ, a single 3
  // when they are equal (d1), a single 2 when there is no total (d3). A permission is shown just
  // where the reply has it, and d2's empty name becomes a placeholder.
  EXPECT_EQ(text.out,
            "# 指标树目录树\n\n"
            "全部 (root) [指标树 5/8 / 可管理 是 / 可使用 是]\n"
            "├── 经营 (d1) [指标树 3]\n"
            "│   └── 月报 (d3) [指标树 2 / 可使用 否]\n"
            "└── (未命名目录) (d2) [指标树 4/6]\n");
  // The format name is case-sensitive here: capital JSON is not json and gives the same text as
  // csv.
  for (const char* format : {"JSON", "csv"}) {
    RunResult other = Run({"metric_attribution", "tree", "-f", format});
    ASSERT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(other.out, text.out) << format;
  }
  RunResult brief = Run({"metric_attribution", "tree", "--brief"});
  ASSERT_EQ(brief.exitCode, 0) << brief.err;
  EXPECT_EQ(brief.out, "# 指标树目录树\n\n全部\n├── 经营\n│   └── 月报\n└── (未命名目录)\n");

  RunResult json = Run({"metric_attribution", "tree", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // Compared byte for byte after both sides go through the same indentation. Counts and flags are
  // texts, members absent from the reply are left out, a leaf has no 子节点, and d2 keeps its empty
  // name because the placeholder belongs to the text form.
  EXPECT_EQ(json.out, support::WriteJsonIndent(support::ParseJson(R"({"名称": "全部", "节点": {
      "ID": "root", "全部指标树数": "8", "可使用": "是", "可管理": "是", "名称": "全部", "指标树数": "5", "类型": "DIR",
      "子节点": [
        {"ID": "d1", "全部指标树数": "3", "名称": "经营", "指标树数": "3", "类型": "DIR",
         "子节点": [{"ID": "d3", "可使用": "否", "名称": "月报", "指标树数": "2", "类型": "DIR"}]},
        {"ID": "d2", "全部指标树数": "6", "名称": "", "指标树数": "4", "类型": "DIR"}]}})")
                                                   .value()) +
                          "\n");
  RunResult briefJSON = Run({"metric_attribution", "tree", "-f", "json", "--brief"});
  ASSERT_EQ(briefJSON.exitCode, 0) << briefJSON.err;
  // Brief JSON keeps names and nesting alone, so d2 is left with nothing but its empty name.
  EXPECT_EQ(support::ParseJson(briefJSON.out).value(),
            support::ParseJson(R"({"名称": "全部", "节点": {"名称": "全部", "子节点": [
              {"名称": "经营", "子节点": [{"名称": "月报"}]}, {"名称": ""}]}})")
                .value());
}

TEST_F(AttributionCatalogueE2E, TreeRootWithoutContents) {
  // A root with neither name nor children must still print one line, with the placeholder and its
  // id but no branches or brackets.
  server_.Route("GET", "/api/directory/METRIC_TREE/authorized-tree", fakebi::JSON(R"({"response":{"id":"r"}})"));
  RunResult r = Run({"metric_attribution", "tree"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "# 指标树目录树\n\n(未命名目录) (r)\n");
}

// In the relation tree the first dash is the list bullet and the second sign is the operator, so
// "- - ma-offline" is a subtracted metric. The top node has no operator and is marked ROOT. Flags
// become 是 or 否, and the offset joins its amount and unit as "7 DAY".
const char* const kFullDetailText =
    "# 指标树: 销售额拆解\n\n"
    "## 基本信息\n"
    "- 指标树ID: mt-sales\n- 所属主题ID: p1\n- 所属主题: 经营\n- 父目录ID: d1\n- 目录路径: 经营/月报\n"
    "- 创建人: 李四\n- 创建人ID: u2\n- 创建时间: 2024-01-05 10:00:00\n- 最近修改时间: 2024-03-01 09:30:00\n"
    "- DomID: dom-9\n- 是否已删除: 否\n\n"
    "## 根指标\n- 指标ID: ma-sales\n- 名称: 销售额\n\n"
    "## 时间对比\n- 是否启用: 否\n- 类型: COMPARATIVE\n- 日期字段ID: fd-date\n- 值类型: VALUE\n- 偏移: 7 DAY\n"
    "- 粒度: DAY\n- 窗口: 2024-03-01\n- 使用宏: 是\n- 模式: NORMAL\n\n"
    "## 维度拆解\n- 贡献计算启用: 是\n- 节点数: 20\n- 排序: contributionDesc\n\n"
    "- 可拆解维度ID:\n  - fd-channel\n  - fd-city\n  - fd-none\n"
    "- 下钻层级:\n  - 第2层: fd-channel\n\n"
    "## 指标拆解\n"
    "- ROOT ma-sales\n  - + ma-online\n    - + ma-app\n    - + ma-web\n  - - ma-offline\n";

TEST_F(AttributionCatalogueE2E, GetTextForEveryFormatButExactJSON) {
  // As with the tree, only the exact lower-case json switches the output; capital JSON and csv
  // give the same text as auto.
  for (const char* format : {"auto", "JSON", "csv"}) {
    RunResult r = Run({"metric_attribution", "get", "mt-sales", "-f", format});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kFullDetailText) << format;
  }
  // The log holds the requests of the three runs above, and the first stands for them. Unlike
  // search, this call carries a Referer pointing at the tree's own edit page as well as the domain
  // and user headers.
  const auto sent = server_.RequestsTo("GET", "/api/metric-platform/metric-tree/mt-sales");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].Header("Referer"), BaseURL() + "/metrics-store/hierarchy/mt-sales/edit/dimension");
  EXPECT_EQ(sent[0].Header("x-dom-id"), DomHeader());
  EXPECT_EQ(sent[0].Header("user-id"), UserHeader());
}

TEST_F(AttributionCatalogueE2E, GetDigestJSON) {
  RunResult r = Run({"metric_attribution", "get", "mt-sales", "-f", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Scalars are written as texts, so the node count is "20" and the level "2", while lists stay
  // lists: the one-entry window is an array here and a plain date in the text form. The top metric
  // has an empty operator, and leaves omit 子节点.
  const Json want = support::ParseJson(R"({
    "基本信息": {"DomID": "dom-9", "创建人": "李四", "创建人ID": "u2", "创建时间": "2024-01-05 10:00:00",
      "所属主题": "经营", "所属主题ID": "p1", "指标树ID": "mt-sales", "是否已删除": "否",
      "最近修改时间": "2024-03-01 09:30:00", "父目录ID": "d1", "目录路径": "经营/月报"},
    "指标拆解": {"指标关系树": [{"指标ID": "ma-sales", "运算符": "", "子节点": [
      {"指标ID": "ma-online", "运算符": "+", "子节点": [{"指标ID": "ma-app", "运算符": "+"}, {"指标ID": "ma-web", "运算符": "+"}]},
      {"指标ID": "ma-offline", "运算符": "-"}]}]},
    "指标树": "销售额拆解",
    "时间对比": {"使用宏": "是", "值类型": "VALUE", "偏移": "7 DAY", "日期字段ID": "fd-date", "是否启用": "否",
      "模式": "NORMAL", "窗口": ["2024-03-01"], "类型": "COMPARATIVE", "粒度": "DAY"},
    "根指标": {"名称": "销售额", "指标ID": "ma-sales"},
    "维度拆解": {"下钻层级": [{"层级": "2", "维度ID": "fd-channel"}], "可拆解维度ID": ["fd-channel", "fd-city", "fd-none"],
      "排序": "contributionDesc", "节点数": "20", "贡献计算启用": "是"}})")
                        .value();
  EXPECT_EQ(r.out, support::WriteJsonIndent(want) + "\n");
}

TEST_F(AttributionCatalogueE2E, GetWithoutConfiguration) {
  RunResult text = Run({"metric_attribution", "get", "mt-empty"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // Sections keep their headings when the tree has no configuration, and the blank lines between
  // them are part of the contract. The relation tree alone prints a placeholder.
  EXPECT_EQ(text.out,
            "# 指标树: (未命名指标树)\n\n"
            "## 基本信息\n- 指标树ID: mt-empty\n\n"
            "## 根指标\n\n"
            "## 时间对比\n\n"
            "## 维度拆解\n\n\n"
            "## 指标拆解\n- (无)\n");
  RunResult json = Run({"metric_attribution", "get", "mt-empty", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json got = support::ParseJson(json.out).value();
  // Absent lists become null and absent scalars become empty text, so the keys exist in either
  // case. The next test shows the contrast: a list that is present but has no usable entry gives
  // an empty array.
  EXPECT_TRUE(got["时间对比"]["窗口"].is_null());
  EXPECT_TRUE(got["维度拆解"]["可拆解维度ID"].is_null());
  EXPECT_TRUE(got["维度拆解"]["下钻层级"].is_null());
  EXPECT_TRUE(got["指标拆解"]["指标关系树"].is_null());
  EXPECT_EQ(got["基本信息"]["是否已删除"], "");
  EXPECT_EQ(got["时间对比"]["偏移"], "");
}

TEST_F(AttributionCatalogueE2E, GetReadingRules) {
  // A detail inside a JSON string; members of unexpected kinds.
  const Json detail = {
      {"metricTreeName", 5},
      {"isDel", "false"},
      {"config",
       {{"timeComparisonSetting",
         {{"advType", "T"}, {"advValue", {{"offset", 0}, {"window", {{"period", {"a", 3, "b"}}}}}}}},
        {"dimensionDecompositionContent", {{"nodeNum", "20"}, {"drillDownLevels", {1, "x"}}}},
        {"metricDecompositionContent", {{"metricRelationTree", {{{"metricId", "r"}, {"children", {}}}}}}}}}};
  // Dumped twice: the inner dump makes the text, the outer one quotes it as a JSON string, so the
  // command has to decode the body two times.
  server_.Route("GET", "/api/metric-platform/metric-tree/t1",
                fakebi::JSON(Json(Json{{"response", detail}}.dump()).dump()));
  RunResult r = Run({"metric_attribution", "get", "t1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The name 5 is a number, not a text, and counts as missing.
  EXPECT_THAT(r.out, HasSubstr("# 指标树: (未命名指标树)\n"));
  // An offset of 0 is a real value and is printed, without a unit as none is given. In the window
  // a, 3, b the number turns into empty text but keeps its place, hence the doubled separator.
  EXPECT_THAT(r.out, HasSubstr("## 时间对比\n- 类型: T\n- 偏移: 0\n- 窗口: a、、b\n\n"));
  // The node count is accepted as text. Both drill-down entries are no objects and are dropped, so
  // the text form shows no levels at all.
  EXPECT_THAT(r.out, HasSubstr("## 维度拆解\n- 节点数: 20\n\n\n## 指标拆解\n- ROOT r\n"));
  RunResult json = Run({"metric_attribution", "get", "t1", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json got = support::ParseJson(json.out).value();
  // The list was present with unusable entries, which is why this is an empty array and not null.
  EXPECT_EQ(got["维度拆解"]["下钻层级"], Json::array());
  EXPECT_EQ(got["指标拆解"]["指标关系树"], Json::parse(R"([{"指标ID": "r", "运算符": ""}])"));

  server_.Route("GET", "/api/metric-platform/metric-tree/t2", fakebi::Text("not json"));
  RunResult plain = Run({"metric_attribution", "get", "t2"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out, "not json\n");
}

TEST_F(AttributionCatalogueE2E, TreeIdIsOneEscapedSegment) {
  // The slash must stay inside the id: a%2Fb%20c is one segment, where an unescaped slash would
  // ask for a different path.
  RunResult r = Run({"metric_attribution", "get", "a/b c"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Calls(), std::vector<std::string>{"GET /api/metric-platform/metric-tree/a%2Fb%20c"});
  // The fake server's HTTP library decodes a received Referer, so its
  // escaped form is checked against the fake transport instead.

  for (const char* id : {"..", "."}) {
    server_.ClearRequests();
    // Dot segments can be resolved away by URL handling and would then name another resource, so
    // the id is refused before a request is made.
    RunResult refused = Run({"metric_attribution", "get", id});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, HasSubstr(std::string("获取指标树详情失败: 无效的资源 ID: \"") + id + "\""));
    EXPECT_THAT(Calls(), IsEmpty());
  }
}

TEST_F(AttributionCatalogueE2E, ArgumentCountsAreCheckedBeforeAnyRequest) {
  // Together with the runs that succeed elsewhere, these cases bound the counts: query takes
  // exactly one argument, get needs one, search takes at most one, subtree refuses three, and tree
  // takes none.
  const std::vector<std::vector<std::string>> refused = {
      {"query"}, {"query", "a", "b"}, {"get"}, {"search", "a", "b"}, {"subtree", "a", "b", "c"}, {"tree", "x"}};
  for (const auto& args : refused) {
    std::vector<std::string> full = {"metric_attribution"};
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = Run(full);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_THAT(r.err, HasSubstr("Error: ")) << args[0];
  }
  // The unfiltered log is checked, so a bad argument count must stop the command even before the
  // user and version lookups.
  EXPECT_THAT(server_.Requests(), IsEmpty());
}

TEST_F(AttributionCatalogueE2E, HelpTexts) {
  RunResult search = Run({"metric_attribution", "search", "--help"});
  ASSERT_EQ(search.exitCode, 0) << search.err;
  // rfind with position 0 yields 0 when the help starts with this text and npos otherwise, so it
  // is a prefix test that leaves the generated usage and flag section free to change. The tabs are
  // part of the expected text.
  EXPECT_EQ(search.out.rfind("搜索指标树。后台自动使用 %keyword% 模糊匹配；\n\t不提供关键词则返回所有指标树。\n\t\n"
                             "\t原始 API JSON 请用 --raw。\n\t\n\t示例:\n\t  tessvar metric_attribution search 未\n"
                             "\t  tessvar metric_attribution search -f json\n"
                             "\t  tessvar metric_attribution search 未 --raw\n",
                             0),
            0u)
      << search.out;
  RunResult subtree = Run({"metric_attribution", "subtree", "--help"});
  ASSERT_EQ(subtree.exitCode, 0) << subtree.err;
  EXPECT_THAT(subtree.out, HasSubstr("获取某棵指标树已保存配置中的指标拆解子树。\n\n可用 --tree-id"));
  RunResult query = Run({"metric_attribution", "query", "--help"});
  ASSERT_EQ(query.exitCode, 0) << query.err;
  // The run of spaces pins the column alignment too, so adding a longer flag name to query can
  // change these lines. The defaults shown must match what the command uses when the flags are not
  // given.
  EXPECT_THAT(query.out, HasSubstr("--target string                 分析目标: index / dim / scan (default \"index\")"));
  EXPECT_THAT(query.out, HasSubstr("--group-limit int               scan 模式下每个维度返回 Top N (default 5)"));
  // The bare group name prints its help and succeeds; it is not treated as a missing subcommand.
  RunResult group = Run({"metric_attribution"});
  ASSERT_EQ(group.exitCode, 0) << group.err;
  EXPECT_THAT(group.out, HasSubstr("指标树归因相关操作，包括指标树目录、搜索、详情和归因分析。"));
}

}  // namespace
}  // namespace tessvar
