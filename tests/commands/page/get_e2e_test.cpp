// page get end to end: the page digest with its lineage and brief form, and
// the detail printed when no digest can be made, from the real binary
// against the fake BI server's page fixtures.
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
using ::testing::Not;
using testutil::RunResult;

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
  for (size_t at = r.out.find("## Malloy 查询语法"); at != std::string::npos;
       at = r.out.find("## Malloy 查询语法", at + 1)) {
    ++queries;
  }
  EXPECT_EQ(queries, 1u);
  const size_t pool = r.out.find("# Card 5 [卡片池]: 备用图\n");
  ASSERT_NE(pool, std::string::npos);
  EXPECT_THAT(r.out.substr(pool, r.out.find("# Card 6") - pool), Not(HasSubstr("```malloy")));

  server_.ClearRequests();
  RunResult brief = Run({"page", "get", "pg-sales", "--brief"});
  ASSERT_EQ(brief.exitCode, 0) << brief.err;
  EXPECT_TRUE(server_.RequestsTo("POST", "/api/resource-atlas/pg-sales").empty());
  std::string expected = Golden("page.digest.txt");
  const size_t malloy = expected.find("\n## Malloy 查询语法\n");
  ASSERT_NE(malloy, std::string::npos);
  const size_t fenceEnd = expected.find("```\n", expected.find("```malloy\n") + 1) + 4;
  expected.erase(malloy, fenceEnd - malloy);
  expected.erase(expected.find("\n---\n\n## 血缘关系\n"));
  EXPECT_EQ(brief.out, expected);
}

TEST_F(ResourcesE2E, PageWhoseDigestCannotBeWrittenPrintsTheDetail) {
  RunResult r = Run({"page", "get", "pg-bad"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, support::WriteJsonIndent(Json::parse(Golden("page-bad.json"))["response"]));
}

}  // namespace
}  // namespace tessvar
