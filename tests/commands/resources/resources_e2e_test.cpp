// ds get and page get end to end: the real binary against the fake BI
// server's dataset and page fixtures, with a signed-in profile in a private
// configuration directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/signed_in_server.h"
#include "fakebi/conformance.h"
#include "fakebi/datasets.h"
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

// Runs the binary for `ds get` and `page get` and compares whole outputs with golden texts, so
// even a changed space fails a test. SetUp signs in first and then adds the dataset fixtures to
// the same server. Tests then read that server's request log to see which reads a run made and
// which it skipped. The log grows through a test, so a count covers all earlier runs unless
// ClearRequests came before.
class ResourcesE2E : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    fakebi::AddDatasetFixtures(server_);
  }

  static std::string Golden(const std::string& name) { return fakebi::ReadDatasetFixture(name); }
  // The exact text that `--assoc` adds. It opens with its own line break, so it can be joined
  // directly to a digest or to the closing brace of the JSON form. The number in each heading is
  // the count of items below it.
  static std::string Associations() {
    return "\n---\n\n## 关联关系\n\n### etl (1)\n- **销售数据清洗** (ID: etl-kinds)\n\n"
           "### fusion (1)\n- **销售宽表融合** (ID: fu-1)\n";
  }
};

// For ds-nocols the lineage request is still expected, yet the exit code is 0 and standard error
// is empty: a failed lineage read costs only its section.
TEST_F(ResourcesE2E, DatasetDigestsMatchTheGoldenTexts) {
  struct Case {
    std::string id, golden;
    bool lineage;
  };
  const Case cases[] = {
      {"ds-sales", "sales.digest.txt", true},     // Malloy source, warnings, lineage
      {"ds-nocols", "nocols.digest.txt", false},  // fallback field sections; its lineage fails and is dropped
      {"ds-view", "view.digest.txt", true},       // Spark view inputs without a query heading
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    RunResult r = Run({"ds", "get", c.id});
    ASSERT_EQ(r.exitCode, 0) << c.id << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.id;
    EXPECT_EQ(r.out, Golden(c.golden)) << c.id;
    EXPECT_EQ(server_.RequestsTo("GET", "/api/data-source/" + c.id).size(), 1u) << c.id;
    // Exactly one lineage request per dataset, also where it fails, so a failure is not tried
    // again.
    auto atlas = server_.RequestsTo("POST", "/api/resource-atlas/" + c.id);
    ASSERT_EQ(atlas.size(), 1u) << c.id;
    EXPECT_EQ(atlas[0].body, R"({"resourceTypeName":"DATA_SET"})") << c.id;
    EXPECT_EQ(atlas[0].Header("X-Orvelle-Command"), "ds.get");
    // Comparing two booleans checks that the heading is absent as well as present, independently
    // of what the golden file holds.
    EXPECT_EQ(r.out.find("# 血缘关系") != std::string::npos, c.lineage) << c.id;
  }
}

TEST_F(ResourcesE2E, DatasetBriefFormsAndTheAssociationSummary) {
  RunResult brief = Run({"ds", "get", "ds-sales", "--brief"});
  ASSERT_EQ(brief.exitCode, 0) << brief.err;
  EXPECT_EQ(brief.out, Golden("sales.brief.txt"));
  // This must come before the run without `--brief` further down, which works on the same dataset
  // and would leave a lineage request in the log.
  EXPECT_TRUE(server_.RequestsTo("POST", "/api/resource-atlas/ds-sales").empty()) << "no lineage with --brief";

  // Only "json" as typed picks the JSON form; any other spelling the text.
  RunResult upper = Run({"ds", "get", "ds-sales", "--brief", "-f", "JSON"});
  ASSERT_EQ(upper.exitCode, 0) << upper.err;
  EXPECT_EQ(upper.out, Golden("sales.brief.txt"));

  RunResult json = Run({"ds", "get", "ds-sales", "--brief", "-f", "json", "--assoc"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // Nested braces are indented, so the first brace at the start of a line closes the outer object,
  // and 2 steps past the line break and the brace. With no match, npos + 2 wraps round to 1, which
  // a real match cannot give because its smallest result is 2; hence the odd comparison in the
  // next check.
  const size_t end = json.out.find("\n}") + 2;
  ASSERT_NE(end, std::string::npos + 2);
  EXPECT_EQ(json.out.substr(end), Associations()) << "the summary right after the JSON, no line break between";
  const std::string object = json.out.substr(0, end);
  Json brief_json = Json::parse(object);
  // Parsing and writing again must give the same text, which pins spacing and key order without a
  // golden file.
  EXPECT_EQ(support::WriteJsonIndent(brief_json), object) << "indented by two spaces, keys in order";
  EXPECT_EQ(brief_json["rowCount"], 2500000);
  EXPECT_EQ(brief_json["fields"].size(), 9u) << "the columns only, the non-object dropped";
  EXPECT_EQ(brief_json["fields"][1],
            Json::parse(R"({"alias":"城市","baseFdType":"STRING","fdId":"f2","fdType":"STRING","metaType":"DIM",
                            "name":"城市","showName":"所在城市"})"));
  // This column has no alias or showName, and those keys are left out rather than written empty,
  // while its empty name stays.
  EXPECT_EQ(brief_json["fields"][8],
            Json::parse(R"({"baseFdType":"DOUBLE","fdId":"f9","fdType":"DOUBLE","formula":"[a]+[b]",
                            "metaType":"METRIC","name":""})"));

  RunResult full = Run({"ds", "get", "ds-sales", "--assoc"});
  ASSERT_EQ(full.exitCode, 0) << full.err;
  EXPECT_EQ(full.out, Golden("sales.digest.txt") + Associations());
  // Two reads: one from the JSON run and one from this run. The two earlier brief runs had no
  // `--assoc` and asked for none.
  EXPECT_EQ(server_.RequestsTo("GET", "/api/data-source/ds-sales/associations").size(), 2u);

  // A failed association read leaves the digest alone.
  RunResult failing = Run({"ds", "get", "ds-nocols", "--assoc"});
  ASSERT_EQ(failing.exitCode, 0) << failing.err;
  EXPECT_EQ(failing.out, Golden("nocols.digest.txt"));
  EXPECT_EQ(failing.err, "");
  // The one request proves that the read was attempted, so the summary is missing because the read
  // failed and not because the flag was ignored.
  EXPECT_EQ(server_.RequestsTo("GET", "/api/data-source/ds-nocols/associations").size(), 1u);
}

TEST_F(ResourcesE2E, DatasetRawAndRendererFailure) {
  RunResult raw = Run({"ds", "get", "ds-sales", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  // When the first line break is also the last character, there is no other one in the output.
  EXPECT_EQ(raw.out.find('\n'), raw.out.size() - 1) << "compact, one line break at the end";
  Json composite = Json::parse(raw.out);
  EXPECT_EQ(support::WriteJson(composite) + "\n", raw.out);
  // `data` is what stands under `response` in the fixture; the envelope around it is not printed.
  EXPECT_EQ(composite["data"], Json::parse(Golden("sales.json"))["response"]);
  EXPECT_EQ(composite["lineage"], Json::parse(R"({
      "upstream":[{"id":"etl-kinds","name":"销售数据清洗","type":"DATA_PROCESS_ETL"}],
      "downstream":[{"id":"pg-sales","name":"销售看板","type":"DATA_ANALYSIS_PAGE"}]})"));

  // The inputs of this view are a number, which the full digest cannot
  // list: the detail itself is printed, and the command succeeds.
  RunResult bad = Run({"ds", "get", "ds-bad"});
  ASSERT_EQ(bad.exitCode, 0) << bad.err;
  EXPECT_EQ(bad.err, "");
  const Json detail = Json::parse(Golden("bad.json"))["response"];
  // The comparison is exact, so unlike `--raw` no line break follows the JSON.
  EXPECT_EQ(bad.out, support::WriteJsonIndent(detail));
  RunResult brief = Run({"ds", "get", "ds-bad", "--brief"});
  ASSERT_EQ(brief.exitCode, 0) << brief.err;
  EXPECT_THAT(brief.out, HasSubstr("Spark View SQL:\n```sql\nSELECT 1\n```\n")) << "the brief digest lists no inputs";
}

TEST_F(ResourcesE2E, PageDigestWithLineageAndBrief) {
  RunResult r = Run({"page", "get", "pg-sales"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Golden("page.digest.txt"));
  auto atlas = server_.RequestsTo("POST", "/api/resource-atlas/pg-sales");
  ASSERT_EQ(atlas.size(), 1u);
  EXPECT_EQ(atlas[0].body, R"({"resourceTypeName":"DATA_ANALYSIS_PAGE"})");
  EXPECT_EQ(atlas[0].Header("X-Orvelle-Command"), "page.get");
  // Only the chart with a dataset object has a query; the one without any
  // dataset and the one whose "datasetInfo" is null (its content's dsInfo
  // is not read) have none.
  size_t queries = 0;
  // Each search resumes one byte after the last hit, so every heading is counted once.
  for (size_t at = r.out.find("## Malloy 查询语法"); at != std::string::npos;
       at = r.out.find("## Malloy 查询语法", at + 1)) {
    ++queries;
  }
  EXPECT_EQ(queries, 1u);
  const size_t pool = r.out.find("# Card 5 [卡片池]: 备用图\n");
  ASSERT_NE(pool, std::string::npos);
  // The slice runs from Card 5 up to the heading of Card 6, so a query that belongs to another
  // card cannot fail this check.
  EXPECT_THAT(r.out.substr(pool, r.out.find("# Card 6") - pool), Not(HasSubstr("```malloy")));

  // The full run above has already asked for this page's lineage, so without clearing the log the
  // check for no request would fail.
  server_.ClearRequests();
  RunResult brief = Run({"page", "get", "pg-sales", "--brief"});
  ASSERT_EQ(brief.exitCode, 0) << brief.err;
  EXPECT_TRUE(server_.RequestsTo("POST", "/api/resource-atlas/pg-sales").empty());
  // The expected brief text is the full golden text with the query and the lineage cut out, so the
  // two forms cannot drift apart.
  std::string expected = Golden("page.digest.txt");
  const size_t malloy = expected.find("\n## Malloy 查询语法\n");
  ASSERT_NE(malloy, std::string::npos);
  // The opening fence carries a language name and does not match a bare fence, so the next match
  // is the closing one; 4 covers its three backticks and line break.
  const size_t fenceEnd = expected.find("```\n", expected.find("```malloy\n") + 1) + 4;
  expected.erase(malloy, fenceEnd - malloy);
  // With one argument erase drops everything to the end, so lineage has to be the last section. A
  // missing heading would make erase throw.
  expected.erase(expected.find("\n---\n\n## 血缘关系\n"));
  EXPECT_EQ(brief.out, expected);
}

TEST_F(ResourcesE2E, PageWhoseDigestCannotBeWrittenPrintsTheDetail) {
  RunResult r = Run({"page", "get", "pg-bad"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, support::WriteJsonIndent(Json::parse(Golden("page-bad.json"))["response"]));
}

TEST_F(ResourcesE2E, BadInputFailsWithNothingOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The dot IDs matter because an ID becomes part of the request path, where `.` and `..` are path
  // segments with a meaning of their own.
  const Case cases[] = {
      {{"ds", "get", ""}, "Error: 获取详情失败: 无效的资源 ID: \"\"\n"},
      {{"ds", "get", "..", "--assoc"}, "Error: 获取详情失败: 无效的资源 ID: \"..\"\n"},
      {{"page", "get", "."}, "Error: 获取详情失败: 无效的资源 ID: \".\"\n"},
      {{"ds", "get"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"page", "get", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"ds", "get", "ds-sales", "--validate-downstream", "--brief"},
       "Error: --validate-downstream 不能与 --brief 同时使用\n"},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(server_.RequestCount(), 0u) << c.err;
  }

  for (const std::string group : {"ds", "page"}) {
    // This ID is well formed, so it passes the local check and fails only on the server's answer.
    RunResult missing = Run({group, "get", "nope"});
    EXPECT_EQ(missing.exitCode, 1) << group;
    EXPECT_EQ(missing.out, "") << group;
    EXPECT_THAT(missing.err, HasSubstr("Error: 获取详情失败: API 404")) << group;
  }
}

}  // namespace
}  // namespace tessvar
