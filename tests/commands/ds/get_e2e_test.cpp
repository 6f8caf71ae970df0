// ds get end to end: the dataset digests, their brief and raw forms and the
// association summary, from the real binary against the fake BI server's
// dataset fixtures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/resource_digest_fixture.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using commandtest::ResourcesE2E;
using support::Json;
using ::testing::HasSubstr;
using testutil::RunResult;

// The association summary `--assoc` appends for ds-sales.
std::string Associations() {
  return "\n---\n\n## 关联关系\n\n### etl (1)\n- **销售数据清洗** (ID: etl-kinds)\n\n"
         "### fusion (1)\n- **销售宽表融合** (ID: fu-1)\n";
}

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
    auto atlas = server_.RequestsTo("POST", "/api/resource-atlas/" + c.id);
    ASSERT_EQ(atlas.size(), 1u) << c.id;
    EXPECT_EQ(atlas[0].body, R"({"resourceTypeName":"DATA_SET"})") << c.id;
    EXPECT_EQ(atlas[0].Header("X-Orvelle-Command"), "ds.get");
    EXPECT_EQ(r.out.find("# 血缘关系") != std::string::npos, c.lineage) << c.id;
  }
}

TEST_F(ResourcesE2E, DatasetBriefFormsAndTheAssociationSummary) {
  RunResult brief = Run({"ds", "get", "ds-sales", "--brief"});
  ASSERT_EQ(brief.exitCode, 0) << brief.err;
  EXPECT_EQ(brief.out, Golden("sales.brief.txt"));
  EXPECT_TRUE(server_.RequestsTo("POST", "/api/resource-atlas/ds-sales").empty()) << "no lineage with --brief";

  // Only "json" as typed picks the JSON form; any other spelling the text.
  RunResult upper = Run({"ds", "get", "ds-sales", "--brief", "-f", "JSON"});
  ASSERT_EQ(upper.exitCode, 0) << upper.err;
  EXPECT_EQ(upper.out, Golden("sales.brief.txt"));

  RunResult json = Run({"ds", "get", "ds-sales", "--brief", "-f", "json", "--assoc"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const size_t end = json.out.find("\n}") + 2;
  ASSERT_NE(end, std::string::npos + 2);
  EXPECT_EQ(json.out.substr(end), Associations()) << "the summary right after the JSON, no line break between";
  const std::string object = json.out.substr(0, end);
  Json brief_json = Json::parse(object);
  EXPECT_EQ(support::WriteJsonIndent(brief_json), object) << "indented by two spaces, keys in order";
  EXPECT_EQ(brief_json["rowCount"], 2500000);
  EXPECT_EQ(brief_json["fields"].size(), 9u) << "the columns only, the non-object dropped";
  EXPECT_EQ(brief_json["fields"][1],
            Json::parse(R"({"alias":"城市","baseFdType":"STRING","fdId":"f2","fdType":"STRING","metaType":"DIM",
                            "name":"城市","showName":"所在城市"})"));
  EXPECT_EQ(brief_json["fields"][8],
            Json::parse(R"({"baseFdType":"DOUBLE","fdId":"f9","fdType":"DOUBLE","formula":"[a]+[b]",
                            "metaType":"METRIC","name":""})"));

  RunResult full = Run({"ds", "get", "ds-sales", "--assoc"});
  ASSERT_EQ(full.exitCode, 0) << full.err;
  EXPECT_EQ(full.out, Golden("sales.digest.txt") + Associations());
  EXPECT_EQ(server_.RequestsTo("GET", "/api/data-source/ds-sales/associations").size(), 2u);

  // A failed association read leaves the digest alone.
  RunResult failing = Run({"ds", "get", "ds-nocols", "--assoc"});
  ASSERT_EQ(failing.exitCode, 0) << failing.err;
  EXPECT_EQ(failing.out, Golden("nocols.digest.txt"));
  EXPECT_EQ(failing.err, "");
  EXPECT_EQ(server_.RequestsTo("GET", "/api/data-source/ds-nocols/associations").size(), 1u);
}

TEST_F(ResourcesE2E, DatasetRawAndRendererFailure) {
  RunResult raw = Run({"ds", "get", "ds-sales", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(raw.out.find('\n'), raw.out.size() - 1) << "compact, one line break at the end";
  Json composite = Json::parse(raw.out);
  EXPECT_EQ(support::WriteJson(composite) + "\n", raw.out);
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
  EXPECT_EQ(bad.out, support::WriteJsonIndent(detail));
  RunResult brief = Run({"ds", "get", "ds-bad", "--brief"});
  ASSERT_EQ(brief.exitCode, 0) << brief.err;
  EXPECT_THAT(brief.out, HasSubstr("Spark View SQL:\n```sql\nSELECT 1\n```\n")) << "the brief digest lists no inputs";
}

}  // namespace
}  // namespace tessvar
