// etl tree, etl search and etl get end to end: the real binary against the
// fake BI server's ETL fixtures, with a signed-in profile in a private
// configuration directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/signed_in_server.h"
#include "fakebi/conformance.h"
#include "fakebi/etl.h"
#include "fakebi/server.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using support::Json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testutil::RunResult;

// Compares what etl get, etl search and etl tree print with golden files and literal texts, and
// checks which requests reached the server on the way. SetUp adds the ETL fixtures to the server
// of the base class, and Golden reads from the same fixtures, so expected output can be derived
// from the JSON they hold. Tests that need another reply register it with Route before the run.
// Recorded requests add up over a test, so ClearRequests comes before a run whose requests are
// counted separately.
class ETLE2E : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    fakebi::AddETLFixtures(server_);
  }

  // Takes the full file name, such as kinds.digest.txt or tree.json.
  static std::string Golden(const std::string& name) { return fakebi::ReadETLFixture(name); }
};

TEST_F(ETLE2E, GetPrintsTheGoldenDigestOfEachFlow) {
  // The short name gives both the resource and its golden file: kinds is fetched as etl-kinds and
  // compared with kinds.digest.txt.
  for (const std::string flow : {"kinds", "edge", "order"}) {
    // Without this the lineage and detail counts below would not belong to this flow alone.
    server_.ClearRequests();
    RunResult r = Run({"etl", "get", "etl-" + flow});
    ASSERT_EQ(r.exitCode, 0) << flow << ": " << r.err;
    EXPECT_EQ(r.err, "") << flow;
    EXPECT_EQ(r.out, Golden(flow + ".digest.txt")) << flow;
    ASSERT_EQ(server_.RequestsTo("GET", "/api/etl/etl-" + flow).size(), 1u) << flow;
    auto atlas = server_.RequestsTo("POST", "/api/resource-atlas/etl-" + flow);
    ASSERT_EQ(atlas.size(), 1u) << flow << ": the lineage is asked for, and a failed one is dropped";
    EXPECT_EQ(atlas[0].body, R"({"resourceTypeName":"DATA_PROCESS_ETL"})") << flow;
    // The command path is sent along with the request, its words joined by a dot.
    EXPECT_EQ(atlas[0].Header("X-Orvelle-Command"), "etl.get");
  }
}

TEST_F(ETLE2E, BriefLeavesOutOnlyTheLineage) {
  RunResult r = Run({"etl", "get", "etl-kinds", "--brief"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string full = Golden("kinds.digest.txt");
  // The search starts at the separator before the heading, so the brief text must end before the
  // rule as well, not just before the lineage list.
  const size_t lineage = full.find("\n---\n\n## 血缘关系\n");
  // With npos the substr below would return the whole digest, and the comparison would no longer
  // be about the cut.
  ASSERT_NE(lineage, std::string::npos);
  EXPECT_EQ(r.out, full.substr(0, lineage));
  EXPECT_THAT(r.out, HasSubstr("## 调度状态"));
  EXPECT_THAT(r.out, HasSubstr("- 等价SQL:\n```sql\nSELECT * FROM input1\nUNION ALL\nSELECT * FROM input2\n```\n"));
  // The lineage is not fetched and then dropped; with --brief it is never asked for.
  EXPECT_TRUE(server_.RequestsTo("POST", "/api/resource-atlas/etl-kinds").empty());
}

TEST_F(ETLE2E, RawPrintsTheCompactCompositeAndOneLineBreak) {
  RunResult r = Run({"etl", "get", "etl-kinds", "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Needed for the next check: on empty output both find and size() - 1 give npos, so it would
  // pass.
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "compact, one line break at the end";
  Json composite = Json::parse(r.out);
  // Writing the parsed value again must give the same bytes, which pins spacing, key order and
  // escaping together.
  EXPECT_EQ(support::WriteJson(composite) + "\n", r.out) << "written by the program's own writer";
  // The composite holds the content of the response envelope, not the envelope itself.
  EXPECT_EQ(composite["data"], Json::parse(Golden("kinds.json"))["response"]);
  EXPECT_EQ(composite["lineage"], Json::parse(R"({
      "upstream":[{"id":"ds-orders","name":"订单","type":"DATA_SET"},{"id":"ds-city","name":"城市","type":"DATA_SET"}],
      "downstream":[{"id":"ds-wide","name":"销售宽表","type":"DATA_SET_ETL"}]})"));
}

TEST_F(ETLE2E, DetailsWithoutADigestPrintTheIndentedDetail) {
  RunResult empty = Run({"etl", "get", "etl-empty"});
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out,
            "{\n"
            "  \"actions\": [],\n"
            "  \"description\": \"\\u003cb\\u003eA \\u0026 B\\u003c/b\\u003e\",\n"
            "  \"id\": \"etl-empty\",\n"
            "  \"inputs\": [],\n"
            "  \"meta\": \"\",\n"
            "  \"name\": \"空流程\",\n"
            "  \"ratio\": 0.5\n"
            "}");

  // The node's position is a text instead of coordinates. That is not an error for the user: the
  // detail is printed, stderr stays empty and the exit code is 0.
  RunResult bad = Run({"etl", "get", "etl-bad"});
  ASSERT_EQ(bad.exitCode, 0) << bad.err;
  EXPECT_EQ(bad.err, "");
  EXPECT_EQ(bad.out,
            "{\n"
            "  \"actions\": [\n"
            "    {\n"
            "      \"id\": \"b-1\",\n"
            "      \"name\": \"坏节点\",\n"
            "      \"position\": \"left\",\n"
            "      \"type\": \"INPUT_DATASET\"\n"
            "    }\n"
            "  ],\n"
            "  \"id\": \"etl-bad\",\n"
            "  \"name\": \"坏节点流程\"\n"
            "}");
}

TEST_F(ETLE2E, BodiesThatAreNotJSONPrintAsTheyCame) {
  // A body that is not JSON is passed through with a line break added.
  server_.Route("GET", "/api/etl/etl-html", fakebi::Text("<html>维护中</html>"));
  RunResult r = Run({"etl", "get", "etl-html"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "<html>维护中</html>\n");
  EXPECT_EQ(r.err, "");

  // This body is valid JSON, but a string and not a tree, so its content is printed without the
  // quotes.
  server_.Route("GET", "/api/directory/ETL/authorized-tree", fakebi::Text("\"not a tree\""));
  RunResult tree = Run({"etl", "tree"});
  ASSERT_EQ(tree.exitCode, 0) << tree.err;
  EXPECT_EQ(tree.out, "not a tree\n");
}

TEST_F(ETLE2E, FailuresGoToStandardErrorWithExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool requests;
  };
  // The ID becomes a segment of the request path, where an empty one, "." or ".." would address
  // something else. These are refused up front, as are wrong argument counts.
  const Case cases[] = {
      {{"etl", "get", ""}, "Error: 获取详情失败: 无效的资源 ID: \"\"\n", false},
      {{"etl", "get", "."}, "Error: 获取详情失败: 无效的资源 ID: \".\"\n", false},
      {{"etl", "get", ".."}, "Error: 获取详情失败: 无效的资源 ID: \"..\"\n", false},
      {{"etl", "get"}, "Error: accepts 1 arg(s), received 0\n", false},
      {{"etl", "get", "a", "b"}, "Error: accepts 1 arg(s), received 2\n", false},
      {{"etl", "search", "a", "b"}, "Error: accepts at most 1 arg(s), received 2\n", false},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
    // The refusal has to come before any traffic, not just before the detail request.
    EXPECT_EQ(server_.RequestCount(), 0u) << c.err;
  }

  RunResult missing = Run({"etl", "get", "etl-nope"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  // The text starts with a line break because a hint precedes the error on stderr, so a prefix
  // match would not work here.
  EXPECT_THAT(missing.err, HasSubstr("\nError: 获取详情失败: API 404 Not Found (GET /api/etl/etl-nope): "
                                     "businessStatus=404, message=数据流不存在\n"))
      << "after the client's hint about the profile";

  // From here on both directory endpoints fail, and each command puts its own prefix before the
  // server's message.
  server_.Route("GET", "/api/directory/ETL/authorized-tree", fakebi::ErrorBody(500, 500, "目录服务不可用"));
  server_.Route("GET", "/api/directory/ETL/search", fakebi::ErrorBody(500, 500, "搜索服务不可用"));
  RunResult tree = Run({"etl", "tree"});
  EXPECT_EQ(tree.exitCode, 1);
  EXPECT_EQ(tree.out, "");
  EXPECT_THAT(tree.err, StartsWith("Error: 获取目录树失败: "));
  EXPECT_THAT(tree.err, HasSubstr("目录服务不可用"));
  RunResult search = Run({"etl", "search"});
  EXPECT_EQ(search.exitCode, 1);
  EXPECT_EQ(search.out, "");
  EXPECT_THAT(search.err, StartsWith("Error: 搜索失败: "));
  EXPECT_THAT(search.err, HasSubstr("搜索服务不可用"));
}

TEST_F(ETLE2E, TreeFiltersByDepthAndKeyword) {
  const std::string header = "🔧 ETL (Torvix) 目录结构\n" + std::string(51, '=') + "\n";
  // Depth 0 means no limit. The total of 7 includes the root: three directories, three flows and
  // the root itself.
  RunResult all = Run({"etl", "tree", "--max-depth", "0"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out, header +
                         "总共 7 个节点\n\n"
                         "ETL (root)\n"
                         "├── 销售 (dir-sales)\n"
                         "│   ├── 销售数据清洗 (etl-kinds)\n"
                         "│   └── 月度 (dir-month)\n"
                         "│   │   └── 月度汇总 (etl-month)\n"
                         "└── 运维 (dir-ops)\n"
                         "│   └── 边界流程 (etl-edge)\n");

  // Depth 1 keeps the root and its direct children, and the total counts the 3 nodes left, not the
  // 7 of the full tree.
  RunResult shallow = Run({"etl", "tree", "--max-depth", "1"});
  ASSERT_EQ(shallow.exitCode, 0) << shallow.err;
  EXPECT_EQ(shallow.out, header + "总共 3 个节点\n\nETL (root)\n├── 销售 (dir-sales)\n└── 运维 (dir-ops)\n");

  // Matching nodes are shown with their full path instead of under their parents. The directory
  // and the flow inside it both match, which gives 2; ETL and 销售 appear only as parts of the
  // paths.
  RunResult keyword = Run({"etl", "tree", "-k", "月度"});
  ASSERT_EQ(keyword.exitCode, 0) << keyword.err;
  EXPECT_EQ(keyword.out,
            header + "总共 2 个节点\n\nETL/销售/月度 (dir-month)\n└── ETL/销售/月度/月度汇总 (etl-month)\n");

  RunResult raw = Run({"etl", "tree", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  // The server's body unchanged, with one line break added and no filtering or redrawing.
  EXPECT_EQ(raw.out, Golden("tree.json") + "\n");
}

TEST_F(ETLE2E, SearchSendsItsQueryAndPrintsTheMatches) {
  RunResult all = Run({"etl", "search"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  auto requests = server_.RequestsTo("GET", "/api/directory/ETL/search");
  ASSERT_EQ(requests.size(), 1u);
  // The full query is pinned, so it also shows that dirId and nameLike are left out when neither
  // is given.
  EXPECT_EQ(requests[0].query,
            "dirType=ETL&limit=500&offset=0&orderBy=fileType&permissionType=ALL&resourceOnly=true&searchCategory=ALL");
  EXPECT_THAT(all.out, HasSubstr("(etl-kinds)"));
  EXPECT_THAT(all.out, HasSubstr("(etl-month)"));
  EXPECT_THAT(all.out, HasSubstr("(etl-edge)"));

  server_.ClearRequests();
  RunResult some = Run({"etl", "search", "销售", "-d", "dir-sales"});
  ASSERT_EQ(some.exitCode, 0) << some.err;
  requests = server_.RequestsTo("GET", "/api/directory/ETL/search");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].query, HasSubstr("dirId=dir-sales&"));
  // Each of the two characters is three UTF-8 bytes, percent-encoded one by one. The & right after
  // them shows that the keyword is sent without wildcards, though the help speaks of a %keyword%
  // pattern.
  EXPECT_THAT(requests[0].query, HasSubstr("nameLike=%E9%94%80%E5%94%AE&"));
  EXPECT_THAT(some.out, HasSubstr("(etl-kinds)"));
  EXPECT_THAT(some.out, Not(HasSubstr("(etl-edge)")));

  RunResult raw = Run({"etl", "search", "边界", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  Json body = Json::parse(raw.out);
  // The raw output keeps the envelope, so the count is read under response.
  EXPECT_EQ(body["response"]["count"], 1);
}

TEST_F(ETLE2E, HelpTexts) {
  // A group without a subcommand prints its help and succeeds.
  RunResult group = Run({"etl"});
  ASSERT_EQ(group.exitCode, 0) << group.err;
  EXPECT_THAT(group.out, StartsWith("Torvix 相关操作，包括获取目录树、搜索和获取详情\n"));
  // The blanks are part of the check: the descriptions must line up in one column whatever the
  // length of the command name.
  for (const char* line : {"  get         获取ETL详情\n", "  search      搜索ETL\n", "  tree        获取ETL目录树\n"}) {
    EXPECT_THAT(group.out, HasSubstr(line));
  }
  RunResult search = Run({"etl", "search", "--help"});
  EXPECT_THAT(search.out,
              StartsWith("搜索ETL。后台自动使用 %keyword% 模式进行模糊搜索。\n不提供关键词则搜索所有ETL。\n"));
  EXPECT_THAT(search.out, HasSubstr("-d, --dir-id string"));
  RunResult tree = Run({"etl", "tree", "--help"});
  EXPECT_THAT(
      tree.out,
      StartsWith(
          "获取ETL目录树。\n\n节点很多的环境建议用 --max-depth/--keyword 缩小输出，避免全量树被输出预算截断。\n"));
  EXPECT_THAT(tree.out, HasSubstr("--max-depth int"));
  EXPECT_THAT(tree.out, HasSubstr("最大展示深度；0 表示不限制"));
  EXPECT_THAT(tree.out, HasSubstr("-k, --keyword string"));
}

}  // namespace
}  // namespace tessvar
