// url end to end: the address table of every type, the parent and project
// look-ups, the two printed forms and the checks before any request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "commands/listing_fixture.h"
#include "commands/url/url.h"
#include "support/json.h"

namespace tessvar::navigatetest {
namespace {

using support::Json;
using ::testing::ElementsAreArray;

// `text` with every "{base}" replaced.
std::string withBase(std::string text, const std::string& base) {
  // The search goes on behind the inserted address, not at its start, so a base that itself held
  // "{base}" would stay as it is and could not keep the loop running.
  for (size_t at = text.find("{base}"); at != std::string::npos; at = text.find("{base}", at + base.size())) {
    text.replace(at, 6, base);
  }
  return text;
}

// One row of the table. The arguments are those after "url"; the loop puts the format flag and the
// command name in front.
struct URLCase {
  std::vector<std::string> args;
  std::string json;               // the -f json form; "{base}" stands for the base URL
  // The order counts as well, and an empty list claims that the command sent nothing.
  std::vector<std::string> sent;  // the requests, "METHOD target"
};

// Each row runs twice, first as JSON compared with the literal record, then as text compared with
// lines built from that JSON output. A new type or note therefore needs one literal here, while a
// new text label needs a change in the building of the lines below.
TEST_F(NavigateE2E, URLBuildsTheAddressesOfEveryType) {
  // The members that follow the id in every record. The piece has no comma or newline at its end,
  // so each row continues with "," itself. The placeholder stays in until the comparison, as the
  // address is known only from the running server.
  const std::string common = R"(  "profile": "prod",
  "baseUrl": "{base}")";
  const URLCase cases[] =
      {
          {{"page", "a/b c"},
           R"({
  "resourceType": "page",
  "resourceId": "a/b c",
)" + common + R"(,
  "webUrl": "{base}/page/a%2Fb%20c",
  "apiUrl": "{base}/api/page/a%2Fb%20c"
})",
           {}},
          {{" DASHBOARD ", " pg-1 "},
           R"({
  "resourceType": "page",
  "resourceId": "pg-1",
)" + common + R"(,
  "webUrl": "{base}/page/pg-1",
  "apiUrl": "{base}/api/page/pg-1"
})",
           {}},
          {{"card", "a/b c", "--page-id", " pg-1 "},
           R"({
  "resourceType": "card",
  "resourceId": "a/b c",
)" + common + R"(,
  "webUrl": "{base}/page/pg-1?anchor=a%2Fb+c",
  "apiUrl": "{base}/api/card/a%2Fb%20c",
  "pageId": "pg-1",
  "pageUrl": "{base}/page/pg-1",
  "notes": [
    "卡片访问会打开所在仪表板页面并通过 anchor 定位该卡片。"
  ]
})",
           {}},
          {{"cd", "c1"},
           R"({
  "resourceType": "card",
  "resourceId": "c1",
)" + common + R"(,
  "apiUrl": "{base}/api/card/c1",
  "notes": [
    "卡片没有稳定独立前端 URL；如需可点击页面链接，请补充 --page-id。"
  ]
})",
           {}},
          // The parent from the detail.
          {{"etl", "etl-a"},
           R"({
  "resourceType": "etl",
  "resourceId": "etl-a",
)" + common + R"(,
  "webUrl": "{base}/data-center/data-flow/dir-a/etl-a/details/datasets?limit=50",
  "apiUrl": "{base}/api/etl/etl-a",
  "parentId": "dir-a"
})",
           {"GET /api/etl/etl-a"}},
          // A detail without one: the tree's.
          {{"dataflow", "etl-b"},
           R"({
  "resourceType": "etl",
  "resourceId": "etl-b",
)" + common + R"(,
  "webUrl": "{base}/data-center/data-flow/dir-flows/etl-b/details/datasets?limit=50",
  "apiUrl": "{base}/api/etl/etl-b",
  "parentId": "dir-flows"
})",
           {"GET /api/etl/etl-b", "GET /api/directory/ETL/authorized-tree"}},
          // A directory of the tree: the plain address and no note.
          {{"data-flow", "dir-flows"},
           R"({
  "resourceType": "etl",
  "resourceId": "dir-flows",
)" + common + R"(,
  "webUrl": "{base}/data-center/data-flow/dir-flows",
  "apiUrl": "{base}/api/etl/dir-flows"
})",
           {"GET /api/etl/dir-flows", "GET /api/directory/ETL/authorized-tree"}},
          {{"etl", "etl-orphan"},
           R"({
  "resourceType": "etl",
  "resourceId": "etl-orphan",
)" + common + R"(,
  "webUrl": "{base}/data-center/data-flow/etl-orphan",
  "apiUrl": "{base}/api/etl/etl-orphan",
  "notes": [
    "自动获取父目录失败：资源 etl-orphan 缺少 parentDirId；如需 ETL 详情页 URL，请补充 --parent-id \u003c父目录ID\u003e。"
  ]
})",
           {"GET /api/etl/etl-orphan", "GET /api/directory/ETL/authorized-tree"}},
          {{"etl", "etl-gone"},
           R"({
  "resourceType": "etl",
  "resourceId": "etl-gone",
)" + common + R"(,
  "webUrl": "{base}/data-center/data-flow/etl-gone",
  "apiUrl": "{base}/api/etl/etl-gone",
  "notes": [
    "自动获取父目录失败：ETL 目录树中未找到资源 etl-gone；如需 ETL 详情页 URL，请补充 --parent-id \u003c父目录ID\u003e。"
  ]
})",
           {"GET /api/etl/etl-gone", "GET /api/directory/ETL/authorized-tree"}},
          {{"etl", "e1", "--parent-id", " a/b c "},
           R"({
  "resourceType": "etl",
  "resourceId": "e1",
)" + common + R"(,
  "webUrl": "{base}/data-center/data-flow/a%2Fb%20c/e1/details/datasets?limit=50",
  "apiUrl": "{base}/api/etl/e1",
  "parentId": "a/b c"
})",
           {}},
          {{"DS", "ds-a"},
           R"({
  "resourceType": "dataset",
  "resourceId": "ds-a",
)" + common + R"(,
  "webUrl": "{base}/data-center/data-sets/dsdir-1/ds-a/details/overview?limit=50",
  "apiUrl": "{base}/api/data-source/ds-a",
  "parentId": "dsdir-1"
})",
           {"GET /api/data-source/ds-a"}},
          {{"data_source", "ds-b"},
           R"({
  "resourceType": "dataset",
  "resourceId": "ds-b",
)" + common + R"(,
  "webUrl": "{base}/data-center/data-sets/dsdir-2/ds-b/details/overview?limit=50",
  "apiUrl": "{base}/api/data-source/ds-b",
  "parentId": "dsdir-2"
})",
           {"GET /api/data-source/ds-b"}},
          // A failed look-up is a note, and there is no detail page.
          {{"dataset", "ds-gone"},
           R"({
  "resourceType": "dataset",
  "resourceId": "ds-gone",
)" + common + R"(,
  "apiUrl": "{base}/api/data-source/ds-gone",
  "notes": [
    "自动获取父目录失败：API 404 Not Found (GET /api/data-source/ds-gone): message=no route for GET /api/data-source/ds-gone；如需数据集详情页 URL，请补充 --parent-id \u003c父目录ID\u003e。"
  ]
})",
           {"GET /api/data-source/ds-gone"}},
          // --dir-id and --parent-id are one setting: the later wins.
          {{"ds", "x", "--dir-id", "d1", "--parent-id", "d2"},
           R"({
  "resourceType": "dataset",
  "resourceId": "x",
)" + common + R"(,
  "webUrl": "{base}/data-center/data-sets/d2/x/details/overview?limit=50",
  "apiUrl": "{base}/api/data-source/x",
  "parentId": "d2"
})",
           {}},
          {{"ds", "x", "--parent-id", "d2", "--dir-id", "d1"},
           R"({
  "resourceType": "dataset",
  "resourceId": "x",
)" + common + R"(,
  "webUrl": "{base}/data-center/data-sets/d1/x/details/overview?limit=50",
  "apiUrl": "{base}/api/data-source/x",
  "parentId": "d1"
})",
           {}},
          {{"ds-dir", "a/b c"},
           R"({
  "resourceType": "dataset-dir",
  "resourceId": "a/b c",
)" + common + R"(,
  "webUrl": "{base}/data-center/data-sets/a%2Fb%20c",
  "apiUrl": "{base}/api/directory/DATA_SET/authorized-tree"
})",
           {}},
          {{"hierarchy", "a/b c"},
           R"({
  "resourceType": "metric-tree",
  "resourceId": "a/b c",
)" + common + R"(,
  "webUrl": "{base}/metrics-store/hierarchy/a%2Fb%20c/edit/dimension",
  "apiUrl": "{base}/api/metric-platform/metric-tree/a%2Fb%20c"
})",
           {}},
          // The project over all projects: each tree is asked for.
          {{"metric-dir", "md-one"},
           R"({
  "resourceType": "metric-dir",
  "resourceId": "md-one",
)" + common + R"(,
  "webUrl": "{base}/metrics-store/project/mp1/md-one",
  "apiUrl": "{base}/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=mp1",
  "projectId": "mp1"
})",
           {"GET /api/metric-platform/projects", "GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=mp1",
            "GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=mp2",
            "GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=mp3"}},
          // A project's root directory needs no request of its tree.
          {{"metric-catalog", "mr2"},
           R"({
  "resourceType": "metric-dir",
  "resourceId": "mr2",
)" + common + R"(,
  "webUrl": "{base}/metrics-store/project/mp2/mr2",
  "apiUrl": "{base}/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=mp2",
  "projectId": "mp2"
})",
           {"GET /api/metric-platform/projects", "GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=mp1",
            "GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=mp3"}},
          {{"metric-directory", "m d", "--project-id", "a/b c"},
           R"({
  "resourceType": "metric-dir",
  "resourceId": "m d",
)" + common + R"(,
  "webUrl": "{base}/metrics-store/project/a%2Fb%20c/m%20d",
  "apiUrl": "{base}/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=a%2Fb+c",
  "projectId": "a/b c"
})",
           {}},
      };
  const std::string base = server_.BaseURL();
  for (const URLCase& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    // The text run below overwrites positions 1 and 2, so the format value and the command name
    // must stay at these places.
    std::vector<std::string> args = {"-f", "json", "url"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Drops the requests of the row before, including those of its text run, so that the list
    // checked below belongs to this run alone.
    server_.ClearRequests();
    auto r = Run(args);
    // A fatal check, since the output is parsed further down and a failed run would have no record
    // to parse. It ends the whole test, not just this row.
    ASSERT_EQ(r.exitCode, 0) << what << r.err;
    // A look-up that finds nothing may leave the client's hint; never an error.
    if (c.sent.empty()) {
      // Even a card without a page id, which gets no web address, keeps stderr empty: its remark
      // goes into the notes of the record.
      EXPECT_EQ(r.err, "") << what;
    }
    // The rows whose look-up fails, such as ds-gone with its 404, still exit with 0 and carry the
    // reason as a note.
    EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("Error"))) << what;
    // Text is compared, not parsed values, so the order of the members, the indentation and the
    // escapes are all part of the expectation.
    EXPECT_EQ(r.out, withBase(c.json, base) + "\n") << what;
    // For etl-b this pins the detail first and the directory tree second; for etl-a, whose detail
    // names the parent, a request of the tree would fail the row.
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent)) << what;

    // The text form, under the alias, shows the same addresses and notes.
    const Json record = Json::parse(r.out);
    std::string text = "资源类型: " + record["resourceType"].get<std::string>() +
                       "\n资源 ID: " + record["resourceId"].get<std::string>() + "\n环境: prod\n";
    // A member that is absent from the record gives no line, not an empty one. The page address
    // stands before the API address here, although the JSON has them the other way round. The
    // parent and project ids get no line of their own.
    if (record.contains("webUrl")) text += "Web URL: " + record["webUrl"].get<std::string>() + "\n";
    if (record.contains("pageUrl")) text += "页面 URL: " + record["pageUrl"].get<std::string>() + "\n";
    if (record.contains("apiUrl")) text += "API URL: " + record["apiUrl"].get<std::string>() + "\n";
    // Without a "notes" member the default is an empty array, so nothing is added; otherwise each
    // note has its own labelled line.
    for (const Json& note : record.value("notes", Json::array())) text += "说明: " + note.get<std::string>() + "\n";
    // The alias takes the place of "url", so this run covers the second command name for every row
    // as well.
    args[2] = "resource-url";
    args[1] = "JSON";  // only "json" as typed chooses the JSON form
    // The look-ups are sent a second time here. Their requests are not compared, and the next row
    // clears them before its own run.
    auto t = Run(args);
    ASSERT_EQ(t.exitCode, 0) << what << t.err;
    EXPECT_EQ(t.out, text) << what;
  }
}

// The lines are spelled out here rather than derived from the JSON output, so a mistake shared by
// both forms would still show. No format flag is given, which makes this the default form too.
TEST_F(NavigateE2E, URLPrintsLabelledLines) {
  auto card = Run({"url", "card", "c1", "--page-id", "pg-1"});
  ASSERT_EQ(card.exitCode, 0) << card.err;
  EXPECT_EQ(card.out, withBase("资源类型: card\n"
                               "资源 ID: c1\n"
                               "环境: prod\n"
                               "Web URL: {base}/page/pg-1?anchor=c1\n"
                               "页面 URL: {base}/page/pg-1\n"
                               "API URL: {base}/api/card/c1\n"
                               "说明: 卡片访问会打开所在仪表板页面并通过 anchor 定位该卡片。\n",
                               server_.BaseURL()));
  // Without the page there is neither a web nor a page line, yet the command succeeds and explains
  // the gap in its last line.
  auto bare = Run({"url", "card", "c1"});
  ASSERT_EQ(bare.exitCode, 0) << bare.err;
  EXPECT_EQ(bare.out, withBase("资源类型: card\n"
                               "资源 ID: c1\n"
                               "环境: prod\n"
                               "API URL: {base}/api/card/c1\n"
                               "说明: 卡片没有稳定独立前端 URL；如需可点击页面链接，请补充 --page-id。\n",
                               server_.BaseURL()));
}

// Each row must exit with 1, print nothing on stdout and give exactly one message. Most stop
// before any request; the two metric directories fail only after the projects have been searched.
TEST_F(NavigateE2E, URLFailuresSendNothingOrStopTheProjectLookUp) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::vector<std::string> sent;
  };
  // The project list, then the tree of each project in turn. A match does not end the search,
  // since only the last tree can show that a directory such as md-shared belongs to one project
  // alone.
  const std::vector<std::string> allTrees = {"GET /api/metric-platform/projects",
                                             "GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=mp1",
                                             "GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=mp2",
                                             "GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=mp3"};
  // An unsupported type is echoed as typed, so "Folder " keeps its capital and its blank, while an
  // id is trimmed first: " \t " counts as empty and " .. " is reported as "..". The ids "." and
  // ".." are refused for the resource, page, parent and project alike; URL rules read such path
  // segments as steps, not as names. The argument count leaves out the command name, so "page a b"
  // is 3.
  const Case cases[] = {
      {{"url", "metric-dir", "md-shared"},
       "Error: 自动获取指标目录所属主题失败: 目录 md-shared 在多个指标主题中命中，请明确 --project-id；请补充 "
       "--project-id "
       "<指标主题ID>\n",
       allTrees},
      {{"url", "metric-dir", "md-none"},
       "Error: 自动获取指标目录所属主题失败: 所有指标主题中都未找到目录 md-none；请补充 --project-id <指标主题ID>\n",
       allTrees},
      {{"url", "folder", "x"}, "Error: 不支持的资源类型: folder\n", {}},
      {{"url", "Folder ", "x"}, "Error: 不支持的资源类型: Folder \n", {}},
      {{"url", "page", " \t "}, "Error: resource-id 不能为空\n", {}},
      {{"url", "page", " .. "}, "Error: 无效的资源 ID: \"..\"\n", {}},
      {{"url", "etl", "."}, "Error: 无效的资源 ID: \".\"\n", {}},
      {{"url", "card", "c1", "--page-id", " . "}, "Error: 无效的资源 ID: \".\"\n", {}},
      {{"url", "etl", "e1", "--parent-id", ".."}, "Error: 无效的资源 ID: \"..\"\n", {}},
      {{"url", "ds", "d1", "--dir-id", "."}, "Error: 无效的资源 ID: \".\"\n", {}},
      {{"url", "metric-dir", "m1", "--project-id", ".."}, "Error: 无效的资源 ID: \"..\"\n", {}},
      {{"url", "page"}, "Error: accepts 2 arg(s), received 1\n", {}},
      {{"resource-url", "page", "a", "b"}, "Error: accepts 2 arg(s), received 3\n", {}},
  };
  for (const Case& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    // Needed for the rows with an empty list, which would otherwise see the requests of the metric
    // directories above them.
    server_.ClearRequests();
    auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent)) << what;
  }
}

// Pins the order of the checks: number of arguments, then configuration, then type.
TEST_F(NavigateE2E, URLChecksTheArgumentsBeforeTheConfigurationAndTheTypeAfter) {
  {
    // The inner block ends the stream's life, which flushes and closes the file before the command
    // reads it.
    std::ofstream broken(dir_.path() + "/config.json", std::ios::trunc);
    broken << "{not json";
  }
  // The broken file is already in place, so this message shows that the count is checked without
  // needing a readable configuration.
  auto count = Run({"url", "page"});
  EXPECT_EQ(count.exitCode, 1);
  EXPECT_EQ(count.err, "Error: accepts 2 arg(s), received 1\n");

  auto folder = Run({"url", "folder", "x"});
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_THAT(folder.err, ::testing::StartsWith("Error: 解析配置文件失败: "))
      << "the configuration is read before the type is looked at";
}

// The address comes from the profile flagged as default unless --profile names another one.
TEST_F(NavigateE2E, URLUsesTheChosenProfileAndItsTrimmedBaseURL) {
  auto marked = commandtest::AcmeProfile("b-marked", "  https://bi.example.com/bi//  ", "password", "t");
  marked.IsDefault = true;
  // The flagged profile is neither the first in the list nor the one called "default", so a choice
  // by position or by name would print a different host.
  SaveProfiles({commandtest::AcmeProfile("a-first", "https://first.example.com", "password", "t"), marked,
                commandtest::AcmeProfile("default", "https://default.example.com", "password", "t")});
  struct Case {
    std::vector<std::string> args;
    std::string profile, base;
  };
  const Case cases[] = {
      {{"url", "page", "p1"}, "b-marked", "https://bi.example.com/bi"},
      {{"--profile", "a-first", "url", "page", "p1"}, "a-first", "https://first.example.com"},
  };
  // A page address is built without a request, so the example hosts need not answer.
  for (const Case& c : cases) {
    auto r = Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "资源类型: page\n资源 ID: p1\n环境: " + c.profile + "\nWeb URL: " + c.base +
                         "/page/p1\nAPI URL: " + c.base + "/api/page/p1\n");
  }

  // Once blanks and slashes are trimmed, nothing is left of " /// ", and that is treated like a
  // missing address. The message names the profile concerned.
  SaveProfiles({commandtest::AcmeProfile("default", " /// ", "password", "t")});
  auto empty = Run({"url", "page", "p1"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.err, "Error: 配置 'default' 缺少 base_url\n");
}

TEST(URLTypes, EveryNameAndAliasGivesItsType) {
  // " CARD " and "DS" stand for the rule that outer blanks and letter case do not matter.
  const std::pair<const char*, std::vector<const char*>> table[] = {
      {"card", {"cd", "card", " CARD "}},
      {"dataset", {"ds", "dataset", "data-set", "data-source", "data_source", "DS"}},
      {"page", {"pg", "page", "dashboard"}},
      {"etl", {"etl", "dataflow", "data-flow"}},
      {"dataset-dir",
       {"ds-dir", "dataset-dir", "data-set-dir", "ds-directory", "dataset-directory", "data-set-directory",
        "data-source-dir", "data-source-directory"}},
      {"metric-dir",
       {"metric-dir", "metric-catalog", "metric-directory", "metric-platform-dir", "metric-platform-directory"}},
      {"metric-tree", {"metric-tree", "metrictree", "hierarchy"}},
  };
  for (const auto& [type, names] : table) {
    for (const char* name : names) {
      auto got = commands::url::normalizeResourceURLType(name);
      // Fatal, because the next line reads the value, which exists only on success.
      ASSERT_TRUE(got.ok()) << name << ": " << got.error().Message();
      EXPECT_EQ(*got, type) << name;
    }
  }
  // Names are matched whole and not by pattern: "data_source" is an alias but "ds_dir" is not, a
  // blank does not replace the hyphen of "data-set", and "metric" alone does not stand for the
  // longer names.
  for (const char* other : {"", "folder", "data set", "metric", "ds_dir"}) {
    auto got = commands::url::normalizeResourceURLType(other);
    ASSERT_FALSE(got.ok()) << other;
    EXPECT_EQ(got.error().Message(), std::string("不支持的资源类型: ") + other);
  }
}

TEST(URLJoin, PartsLoseTheirOuterSlashesAndEmptyOnesAreDropped) {
  using commands::url::joinResourceURL;
  // Slashes inside a part survive, so "/data-center/data-flow/" still gives two segments. The
  // parts "" and "//" are both empty after trimming and add no slash of their own.
  EXPECT_EQ(joinResourceURL("https://h/bi//", {"/data-center/data-flow/", "", "//", "x"}),
            "https://h/bi/data-center/data-flow/x");
  // With no part left the base stands alone, without its final slash.
  EXPECT_EQ(joinResourceURL("https://h/", {"/", ""}), "https://h");
}

}  // namespace
}  // namespace tessvar::navigatetest
