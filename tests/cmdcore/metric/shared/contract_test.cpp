// The versioned envelope, the metric record with its presence rules, the
// directory-tree record and tables as JSON records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cmdcore/metric/json_text.h"
#include "cmdcore/metric/shared/envelope.h"
#include "fakebi/metric.h"
#include "render/tabular.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {
namespace {

using support::Json;

using metrictest::parseJSON;

// The compact record of a detail, or the error text.
std::string recordOf(const std::string& detail, const std::vector<Json>* accelerations = nullptr) {
  // The detail is the primary source and there is no secondary, so a result can come only from the
  // given members and the optional accelerations.
  Json d = parseJSON(detail);
  auto r = metricContractFromRaw(&d, nullptr, accelerations);
  // A failure becomes text with a prefix, which lets success and error cases share one string
  // comparison.
  if (!r.ok()) return "error: " + r.error().Message();
  return metricContractMetricJSON(*r).Write();
}

// Three outcomes must stay apart: an absent member is left out of the record, a null list is
// written as null, and a value of the wrong kind gets the fallback of its own field.
TEST(MetricContractTest, PresenceRulesOfTheRecord) {
  struct Case {
    const char* name;
    std::string members;  // added to {"id":"m","name":"n"}
    std::string want;     // the record after "id" and "name"
  };
  // Texts are never converted to other kinds: "canManage": "true" gives no permissions and a
  // "viewCnt" of "3" gives no count, while 12.9 is cut to 12. A dimension needs an id or a name,
  // so {"fdType": "STRING"} and the bare 1 are dropped, and the city entry stays with an empty id.
  // A time dimension with neither becomes null. An empty or numeric "dirId" falls through to
  // "parentDirId". An attribute's values are kept only as a list, so the single text "华东" turns
  // into null.
  for (const Case& c : std::vector<Case>{
           {"dims empty", R"("applicableDims": [])", R"("dimensions":[])"},
           {"dims null", R"("applicableDims": null)", R"("dimensions":null)"},
           {"dims absent", "", ""},
           {"dims not a list", R"("applicableDims": {"fdId": "f"})", R"("dimensions":[])"},
           {"dims without id or name",
            R"("applicableDims": [{"fdType": "STRING"}, 1, {"name": "城市", "fdType": "STRING", "metaType": ""}])",
            R"("dimensions":[{"id":"","name":"城市","type":"STRING"}])"},
           {"time dim unrelated", R"("timeDim": {"fdType": "DATE"})", R"("timeField":null)"},
           {"time dim not an object", R"("timeDim": "日期")", R"("timeField":null)"},
           {"fields null", R"("fdInfos": null)", R"("measureFields":null)"},
           {"directory from parent", R"("dirId": "", "parentDirId": "d9")", R"("directoryId":"d9")"},
           {"directory from a numeric dirId", R"("dirId": 5, "parentDirId": "d9")", R"("directoryId":"d9")"},
           {"dataset by id", R"("dsInfo": {"id": "ds1"})", R"("dataset":{"id":"ds1"})"},
           {"dataset without ids", R"("dsInfo": {"dsId": ""})", ""},
           {"can manage false", R"("canManage": false)", R"("permissions":{"canManage":false})"},
           {"can manage text", R"("canManage": "true")", ""},
           {"statistics cut", R"("statisticsData": {"referenceAllCnt": 12.9, "viewCnt": "3"})",
            R"("statistics":{"referenceCount":12})"},
           {"statistics texts only", R"("statisticsData": {"viewCnt": "3"})", ""},
           {"attributes", R"("bizAttrs": [{"name": "区域", "values": "华东"}, {"id": "x"}, {"id": "a", "name": "域",
              "valueType": "ENUM", "values": ["华东", 1]}])",
            R"("customAttributes":[{"name":"区域","values":null},{"id":"a","name":"域","type":"ENUM",)"
            R"("values":["华东",1]}])"},
           {"attributes null", R"("bizAttrs": null)", R"("customAttributes":null)"},
           {"texts", R"("status": "PUBLISHED", "subType": "ATOMIC", "desc": "<口径>", "projectId": 1, "utime": "t")",
            R"("status":"PUBLISHED","type":"ATOMIC","description":"\u003c口径\u003e","updatedAt":"t")"},
       }) {
    // The comma is added only when there are members to follow it. Without that check the "dims
    // absent" case would end in a stray comma and not be valid JSON.
    std::string detail = R"({"id": "m", "name": "n")" + (c.members.empty() ? "" : ", " + c.members) + "}";
    std::string want = R"({"id":"m","name":"n")" + (c.want.empty() ? "" : "," + c.want);
    want += "}";
    // The compact text is compared as a whole, so the order of the members is checked along with
    // their values.
    EXPECT_EQ(recordOf(detail), want) << c.name;
  }
}

// A priority of 2.7 is cut to 2, a text priority becomes null, and a missing one leaves the member
// out. Records whose id is empty or absent are dropped, so five items give three accelerations.
TEST(MetricContractTest, AccelerationPriorities) {
  std::vector<Json> items = {parseJSON(R"({"id": "a", "acceleratePriority": 2.7})"),
                             parseJSON(R"({"id": "b", "acceleratePriority": "high"})"), parseJSON(R"({"id": "c"})"),
                             parseJSON(R"({"id": "", "acceleratePriority": 1})"),
                             parseJSON(R"({"acceleratePriority": 1})")};
  EXPECT_EQ(recordOf(R"({"id": "m", "name": "n"})", &items),
            R"({"id":"m","name":"n","accelerations":[{"id":"a","priority":2},{"id":"b","priority":null},{"id":"c"}]})");
  // An empty list still writes "accelerations":[]. The null pointer that recordOf passes by
  // default leaves the member out, so a caller can tell "none found" from "not asked for".
  std::vector<Json> none;
  EXPECT_EQ(recordOf(R"({"id": "m", "name": "n"})", &none), R"({"id":"m","name":"n","accelerations":[]})");
}

// Both values are quoted and escaped in the message, so the line break in "m\n1" shows as \n and
// the error stays on one line. A numeric id is not turned into text: 7 is reported as an empty id.
TEST(MetricContractTest, RequiredIdAndNameAreQuoted) {
  EXPECT_EQ(recordOf(R"({"id": "m\n1", "desc": "x"})"), "error: 指标响应缺少稳定契约必填字段: id=\"m\\n1\" name=\"\"");
  EXPECT_EQ(recordOf(R"({"id": 7, "name": "毛利"})"), "error: 指标响应缺少稳定契约必填字段: id=\"\" name=\"毛利\"");
}

// The choice between the two sources is made key by key, on whether the key exists and not on
// whether its value is useful. The primary's null "applicableDims" therefore hides the secondary's
// city list and is written as null. Its null "canUse" hides the secondary's true, which leaves no
// permissions in the record. "desc" and "timeDim" exist only in the secondary, so they are read
// from there.
TEST(MetricContractTest, PrimaryKeysWinEvenWhenNullElseTheSecondaryIsRead) {
  Json primary = parseJSON(R"({"id": "m1", "name": "销售额", "applicableDims": null, "canUse": null})");
  Json secondary = parseJSON(R"({"id": "other", "desc": "口径", "applicableDims": [{"name": "城市"}], "canUse": true,
    "timeDim": {"name": "日期"}})");
  auto r = metricContractFromRaw(&primary, &secondary, nullptr);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(metricContractMetricJSON(*r).Write(),
            R"({"id":"m1","name":"销售额","description":"口径","dimensions":null,)"
            R"("timeField":{"id":"","name":"日期"}})");

  // A null primary is allowed, but the secondary must then meet the same demand for an id and a
  // name.
  auto secondaryOnly = metricContractFromRaw(nullptr, &secondary, nullptr);
  EXPECT_FALSE(secondaryOnly.ok());  // the secondary has no name
  Json named = parseJSON(R"({"id": "s", "name": "搜索项"})");
  auto fromSearch = metricContractFromRaw(nullptr, &named, nullptr);
  ASSERT_TRUE(fromSearch.ok());
  EXPECT_EQ(metricContractMetricJSON(*fromSearch).Write(), R"({"id":"s","name":"搜索项"})");
}

// The exact bytes are fixed here: two-space indent, the order of the members and the closing line
// break. Changing any of them changes what readers of the output receive.
TEST(MetricEnvelopeTest, InlineEnvelopeBytes) {
  std::ostringstream out;
  Json d = parseJSON(fakebi::kMetricM2Reply)["response"];
  auto record = metricContractFromRaw(&d, nullptr, nullptr);
  ASSERT_TRUE(record.ok()) << record.error().Message();
  // The empty column list leaves "columns" out of the envelope altogether instead of writing an
  // empty list.
  ASSERT_FALSE(writeMetricInlineJSON(out, "metric.get", metricContractMetricJSON(*record), 1, {}));
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"schemaVersion\": \"1.0\",\n"
            "  \"command\": \"metric.get\",\n"
            "  \"resultMode\": \"inline\",\n"
            "  \"rowCount\": 1,\n"
            "  \"data\": {\n"
            "    \"id\": \"m2\",\n"
            "    \"name\": \"毛利率\",\n"
            "    \"status\": \"OFFLINE\",\n"
            "    \"type\": \"RATIO\",\n"
            "    \"projectId\": \"p2\",\n"
            "    \"directoryId\": \"d9\",\n"
            "    \"dataset\": {\n"
            "      \"id\": \"ds-fin\"\n"
            "    }\n"
            "  }\n"
            "}\n");
}

// The header "b" appears twice and the later column wins, so the first record holds -3 and not
// "x<1>". The keys of a record come out sorted as a, b, c, while "columns" keeps the order the
// caller passed: b, a, c.
TEST(MetricEnvelopeTest, TableRecordsSortTheirKeysWhileColumnsKeepTheTableOrder) {
  render::TabularData t;
  t.Headers = {"b", "a", "b", "c"};
  t.Rows = {{"x<1>", "1.50", "second b", "0.5"}, {"y\u2028&", "2"}};
  // Typed cells take precedence over the texts, and the number 1.50 keeps its digits. The second
  // raw row has one cell only, so its "a" falls back to the text "2" and is written as a string.
  // Neither form of that row reaches the last two columns, so the null "b" stands and "c" is left
  // out.
  t.RawRows = {
      {render::Cell::Text("x<1>"), render::Cell::Number("1.50"), render::Cell::Int64(-3), render::Cell::Float64(0.5)},
      {render::Cell::Null()}};
  std::ostringstream out;
  support::LiteralValue records = metricTabularRecords(&t);
  ASSERT_FALSE(writeMetricJSONEnvelope(out, "1.0", "metric.query", "inline", 2, {"b", "a", "c"}, &records, ""));
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"schemaVersion\": \"1.0\",\n"
            "  \"command\": \"metric.query\",\n"
            "  \"resultMode\": \"inline\",\n"
            "  \"rowCount\": 2,\n"
            "  \"columns\": [\n"
            "    \"b\",\n"
            "    \"a\",\n"
            "    \"c\"\n"
            "  ],\n"
            "  \"data\": [\n"
            "    {\n"
            "      \"a\": 1.50,\n"
            "      \"b\": -3,\n"
            "      \"c\": 0.5\n"
            "    },\n"
            "    {\n"
            "      \"a\": \"2\",\n"
            "      \"b\": null\n"
            "    }\n"
            "  ]\n"
            "}\n");

  std::ostringstream file;
  // A null data pointer leaves "data" out and a non-empty path adds "path", in which the & is
  // escaped. A row count of 0 is still written.
  ASSERT_FALSE(writeMetricJSONEnvelope(file, "1.0", "metric.query", "file", 0, {}, nullptr, "/tmp/a&b.json"));
  EXPECT_EQ(file.str(),
            "{\n  \"schemaVersion\": \"1.0\",\n  \"command\": \"metric.query\",\n  \"resultMode\": \"file\",\n"
            "  \"rowCount\": 0,\n  \"path\": \"/tmp/a\\u0026b.json\"\n}\n");

  std::ostringstream empty;
  // A null table gives an empty list of records, so "data" is [] and not null or missing.
  ASSERT_FALSE(writeMetricInlineJSON(empty, "metric.search", metricTabularRecords(nullptr), 0, {}));
  EXPECT_THAT(empty.str(), ::testing::HasSubstr("  \"rowCount\": 0,\n  \"data\": []\n"));
}

TEST(MetricEnvelopeTest, TextsAreEscapedForEmbedding) {
  render::TabularData t;
  t.Headers = {"名称"};
  t.Rows = {{"a<b>&c\u2028d\u2029"}};
  EXPECT_EQ(metricTabularRecords(&t).Write(), R"([{"名称":"a\u003cb\u003e\u0026c\u2028d\u2029"}])");
}

// An entry without a "project" is skipped together with its tree, which is why "lost" does not
// appear, and the bare "x" among the contents is skipped too. A directory keeps its own type, as
// with CUSTOM, and gets METRIC_DIRECTORY when it has none. The count 2.9 is cut to 2, and the text
// "5" gives no count.
TEST(MetricTreeContractTest, ProjectsDirectoriesAndBriefMode) {
  Json combined = parseJSON(R"({"result": "ok", "response": [
    {"project": {"id": "p1", "name": "经营", "metricCnt": 3, "allMetricCnt": "5", "canManage": true},
     "tree": {"id": "d0", "name": "全部", "metricCnt": 2.9, "canUse": false,
              "contents": [{"id": "d1", "name": "收入", "type": "CUSTOM"}, "x"]}},
    {"tree": {"id": "lost", "name": "无主题"}},
    {"project": {"id": "p2", "name": "财务"}}]})");
  auto root = metricContractTree(combined, false);
  ASSERT_TRUE(root.ok()) << root.error().Message();
  // The count includes the made-up root: root, p1, d0, d1 and p2 make 5.
  EXPECT_EQ(metricContractTreeNodeCount(*root), 5);
  EXPECT_EQ(metricContractTreeNodeJSON(*root).Write(),
            R"({"id":"metric-directory-tree","name":"metricDirectoryTree","type":"ROOT","children":[)"
            R"({"id":"p1","name":"经营","type":"METRIC_PROJECT","metricCount":3,"canManage":true,"children":[)"
            R"({"id":"d0","name":"全部","type":"METRIC_DIRECTORY","metricCount":2,"canUse":false,"children":[)"
            R"({"id":"d1","name":"收入","type":"CUSTOM","children":[]}]}]},)"
            R"({"id":"p2","name":"财务","type":"METRIC_PROJECT","children":[]}]})");

  // Brief mode drops the counts and the permission flags. The checks search the whole text, so a
  // name in the sample data containing "can" or "Count" would break them.
  auto brief = metricContractTree(combined, true);
  ASSERT_TRUE(brief.ok());
  EXPECT_THAT(metricContractTreeNodeJSON(*brief).Write(), ::testing::Not(::testing::HasSubstr("Count")));
  EXPECT_THAT(metricContractTreeNodeJSON(*brief).Write(), ::testing::Not(::testing::HasSubstr("can")));

  // An empty reply is a valid tree of one node, the root with an empty list of children.
  auto emptyTree = metricContractTree(parseJSON(R"({"response": []})"), false);
  ASSERT_TRUE(emptyTree.ok());
  EXPECT_EQ(metricContractTreeNodeCount(*emptyTree), 1);
  EXPECT_EQ(metricContractTreeNodeJSON(*emptyTree).Write(),
            R"({"id":"metric-directory-tree","name":"metricDirectoryTree","type":"ROOT","children":[]})");
}

// One bad node fails the whole tree; it is not skipped like an entry of the wrong kind. Projects
// and directories have their own message texts, and both show the id and name as found.
TEST(MetricTreeContractTest, NodesWithoutIdOrNameFailTheTree) {
  auto project = metricContractTree(parseJSON(R"({"response": [{"project": {"id": "p1"}}]})"), false);
  ASSERT_FALSE(project.ok());
  EXPECT_EQ(project.error().Message(), "指标主题响应缺少稳定契约必填字段: id=\"p1\" name=\"\"");
  // The faulty node sits one level below the project's own directory, so nested contents are
  // checked as well. Brief mode does not relax the rule.
  auto directory = metricContractTree(
      parseJSON(R"({"response": [{"project": {"id": "p1", "name": "经营"}, "tree": {"id": "d0", "name": "全部",
        "contents": [{"name": "无 id"}]}}]})"),
      true);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().Message(), "指标目录响应缺少稳定契约必填字段: id=\"\" name=\"无 id\"");
}

}  // namespace
}  // namespace tessvar::cmdcore::metric
