// The normalised metric detail, its lineage text, the value readers, the
// acceleration records and texts, and the grouped display object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cmdcore/metric/json_text.h"
#include "cmdcore/metric/shared/accelerate.h"
#include "cmdcore/metric/shared/detail.h"
#include "cmdcore/metric/shared/display.h"
#include "cmdcore/metric/shared/values.h"
#include "fakebi/metric.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {
namespace {

using support::Json;

using metrictest::parseJSON;

// The result is a value of its own, so it stays usable after the parsed reply is gone.
Json responseOf(const char* reply) { return parseJSON(reply)["response"]; }

// The counts are expected as texts, "12" and "4", while the draft flag and the permissions are
// real booleans. In the lineage, the content, field and child keys stand only on nodes that have
// something for them: the innermost node has none of the three. The empty downstream side keeps
// both of its lists.
const char* kNormalizedM1 = R"({
  "指标ID": "m1", "名称": "销售额", "状态": "在线", "类型": "原子指标", "业务口径": "已支付订单的金额合计",
  "主题ID": "p1", "主题名称": "经营", "目录ID": "d1", "目录路径": ["全部", "收入"],
  "创建时间": "2024-01-05 10:00:00", "最近修改时间": "2024-03-01 09:30:00", "是否有草稿": false,
  "资源类型": "METRIC_ATOMIC", "聚合方式": "SUM", "英文名": "gmv",
  "业务负责人": {"用户ID": "u1", "姓名": "张三", "头像": "", "已删除": false},
  "创建人": {"用户ID": "u2", "姓名": "李四", "头像": "", "已删除": false},
  "数据集": {"数据集ID": "ds-orders", "名称": "订单"},
  "适用维度": [
    {"数据集ID": "ds-orders", "字段ID": "f_city", "名称": "城市", "字段类型": "STRING", "字段角色": "DIM"},
    {"数据集ID": "ds-orders", "字段ID": "f_channel", "名称": "渠道", "字段类型": "STRING", "字段角色": "DIM"}],
  "时间维度": {"数据集ID": "ds-orders", "字段ID": "f_date", "名称": "订单日期", "字段类型": "DATE", "字段角色": "DIM"},
  "指标字段": [{"数据集ID": "ds-orders", "字段ID": "f_amount", "名称": "金额", "字段类型": "DOUBLE", "字段角色": "METRIC"}],
  "统计信息": {"引用数": "12", "访问数": "4"},
  "权限": {"可管理": true, "可使用": true},
  "自定义属性": [{"ID": "a1", "名称": "业务域", "类型": "ENUM", "值": ["华东", "华南"]},
                 {"ID": "a2", "名称": "负责人", "类型": "TEXT", "值": ["王五"]}],
  "血缘关系": {
    "当前资源": {"资源ID": "m1", "资源类型": "METRIC_ATOMIC", "名称": "销售额", "分类": ""},
    "上游": {
      "节点": [{"资源ID": "ds-orders", "资源类型": "DATASET", "名称": "订单", "分类": "数据集",
                "内容": {"rows": 3000},
                "字段": [{"名称": "金额", "字段ID": "f_amount", "字段类型": "DOUBLE", "字段角色": "METRIC"}],
                "子节点": [{"资源ID": "f_amount", "资源类型": "", "名称": "金额", "分类": "",
                            "子节点": [{"资源ID": "f_amount_raw", "资源类型": "", "名称": "原始金额", "分类": ""}]}]}],
      "连线": [{"源ID": "ds-orders", "目标ID": "m1", "源类型": "DATASET", "目标类型": "METRIC_ATOMIC",
                "字段映射": [{"源字段ID": "f_amount", "目标指标ID": "m1"}]}]},
    "下游": {"节点": [], "连线": []}}})";

// The comparison covers the whole object, so a new member in the normalised detail must also be
// added to kNormalizedM1.
TEST(NormalizeMetricDetailTest, FixtureMetricWithLineage) {
  Json detail = responseOf(fakebi::kMetricM1Reply);
  Json lineage = responseOf(fakebi::kMetricM1LineageReply);
  EXPECT_EQ(normalizeMetricDetail(&detail, &lineage), parseJSON(kNormalizedM1));
  // Without a lineage object there is no lineage key at all.
  EXPECT_FALSE(normalizeMetricDetail(&detail, nullptr).contains("血缘关系"));
}

// Each member here is missing, empty or of the wrong kind, to fix which fallback applies. The
// outcome differs by field: another source key, an empty text, false, null, or no key at all.
TEST(NormalizeMetricDetailTest, MissingAndMistypedMembersGiveTheEmptyValues) {
  Json detail = parseJSON(R"({"dirId": 7, "parentDirId": "pd", "status": "OFFLINE", "subType": "RATIO",
    "aggrType": "", "aggregationType": "AVG", "engName": "", "formula": "a/b", "hasDraft": "yes",
    "dirPath": [{"dirName": "一"}, {"dirId": "x"}, "二", {"dirName": "三"}], "applicableDims": {"fdId": "x"},
    "timeDim": ["f"], "fdInfos": [1, {"name": "额"}], "statisticsData": {"referenceAllCnt": 2.5, "viewCnt": true},
    "bizAttrs": [{"name": "区域", "values": ["华东", 3, "", "华南"]}, "x"], "canManage": "true"})");
  Json n = normalizeMetricDetail(&detail, nullptr);
  // The numeric "dirId" does not count as an id, so "parentDirId" is used. The empty "aggrType"
  // gives way to "aggregationType" in the same manner.
  EXPECT_EQ(n["目录ID"], "pd");
  EXPECT_EQ(n["状态"], "OFFLINE");
  EXPECT_EQ(n["类型"], "RATIO");
  EXPECT_EQ(n["聚合方式"], "AVG");
  // An empty English name removes the key, whereas most of the other texts stay as empty strings.
  EXPECT_FALSE(n.contains("英文名"));
  EXPECT_EQ(n["公式"], "a/b");
  EXPECT_EQ(n["是否有草稿"], false);
  // Only path entries with a "dirName" survive. The bare text "二" and the entry with just an id
  // are dropped, and the rest keep their order.
  EXPECT_EQ(n["目录路径"], parseJSON(R"(["一", "三"])"));
  // An object where a list is expected gives null, not an empty list. The list in place of the
  // time dimension gives null too.
  EXPECT_TRUE(n["适用维度"].is_null());
  EXPECT_TRUE(n["时间维度"].is_null());
  // The bare 1 is skipped, and the record with only a name is filled up with empty texts, so each
  // field object has the same five keys.
  EXPECT_EQ(n["指标字段"],
            parseJSON(R"([{"数据集ID": "", "字段ID": "", "名称": "额", "字段类型": "", "字段角色": ""}])"));
  // 2.5 lies halfway between two integers and rounds to the even one, 2. The boolean is no number
  // and gives an empty text.
  EXPECT_EQ(n["统计信息"], parseJSON(R"({"引用数": "2", "访问数": ""})"));
  EXPECT_EQ(n["权限"], parseJSON(R"({"可管理": false, "可使用": false})"));
  EXPECT_EQ(n["自定义属性"], parseJSON(R"([{"ID": "", "名称": "区域", "类型": "", "值": ["华东", "华南"]}])"));

  // A null detail is accepted and gives the same outline. The directory path is null here but the
  // custom attributes are an empty list, and readers have to handle both.
  Json empty = normalizeMetricDetail(nullptr, nullptr);
  EXPECT_TRUE(empty["目录路径"].is_null());
  EXPECT_TRUE(empty["数据集"].is_null());
  EXPECT_EQ(empty["统计信息"], parseJSON(R"({"引用数": "", "访问数": ""})"));
  EXPECT_EQ(empty["自定义属性"], Json::array());
}

// The text stops after one level of children: 金额 is printed, but 原始金额 below it is not, although
// the normalised lineage holds it.
TEST(MetricLineageTextTest, ShowsTheFirstLevelOfChildrenAndNoneForEmptyLists) {
  Json detail = responseOf(fakebi::kMetricM1Reply);
  Json lineage = responseOf(fakebi::kMetricM1LineageReply);
  Json n = normalizeMetricDetail(&detail, &lineage);
  EXPECT_EQ(renderMetricLineageText(n["血缘关系"]),
            "\n\n## 血缘关系\n"
            "- 上游节点:\n"
            "  - 订单 (DATASET) / ds-orders\n"
            "    - 子节点: 金额 (f_amount)\n"
            "- 下游节点:\n"
            "  - 无\n");

  // A side that is present but unusable is printed as "无", while a side that is absent gets no
  // line. Only the upstream side exists here, so the downstream heading is missing.
  Json bare = parseJSON(R"({"crtNode": "x", "backwardAtlas": {"nodes": "none"}})");
  EXPECT_EQ(renderMetricLineageText(normalizeMetricLineage(bare)), "\n\n## 血缘关系\n- 上游节点:\n  - 无\n");
  // A normalised empty reply still prints the section heading. An empty object or null handed
  // straight to the renderer prints nothing, so the text can be appended without a check.
  EXPECT_EQ(renderMetricLineageText(normalizeMetricLineage(Json::object())), "\n\n## 血缘关系\n");
  EXPECT_EQ(renderMetricLineageText(Json::object()), "");
  EXPECT_EQ(renderMetricLineageText(nullptr), "");
}

// A non-empty "uniformResourceType" wins, and otherwise the type is built from "subType" behind
// the prefix METRIC_. The match is case-sensitive: "atomic" gives an empty text, as does a numeric
// type.
TEST(MetricResourceTypeTest, TypeOrSubType) {
  struct Case {
    const char* detail;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"uniformResourceType": "METRIC_X", "subType": "ATOMIC"})", "METRIC_X"},
           {R"({"uniformResourceType": "", "subType": "DERIVED"})", "METRIC_DERIVED"},
           {R"({"subType": "COMPOSITE"})", "METRIC_COMPOSITE"},
           {R"({"subType": "ATOMIC"})", "METRIC_ATOMIC"},
           {R"({"subType": "atomic"})", ""},
           {R"({"uniformResourceType": 3})", ""},
       }) {
    EXPECT_EQ(metricUniformResourceType(parseJSON(c.detail)), c.want) << c.detail;
  }
}

// The halves 2.5 and 3.5 go to 2 and 4, the even neighbours. -0.4 keeps its sign and becomes "-0",
// and 1e20 is written in full although it exceeds 64 bits. Texts pass through unchanged, so "3.50"
// is not rounded, and other kinds give an empty text.
TEST(MetricValueReadersTest, NumberStringRoundsHalfToEvenAndWritesFullDigits) {
  struct Case {
    Json value;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {Json(12), "12"},
           {Json(-7), "-7"},
           {Json(2.5), "2"},
           {Json(3.5), "4"},
           {Json(3.6), "4"},
           {Json(-0.4), "-0"},
           {Json(1e3), "1000"},
           {Json(1e20), "100000000000000000000"},
           {Json(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
           {Json("3.50"), "3.50"},
           {Json(true), ""},
           {Json(nullptr), ""},
           {Json::array({1}), ""},
       }) {
    EXPECT_EQ(numberString(c.value), c.want) << c.value.dump();
  }
}

TEST(MetricValueReadersTest, IntegersStringsAndTextLists) {
  EXPECT_EQ(intFromJSONValue(Json(2.7)), 2);
  EXPECT_EQ(intFromJSONValue(Json(-2.7)), -2);
  // This value is one past 2^53 in size and has no exact double, so the test fails if integers are
  // ever read by way of a double.
  EXPECT_EQ(intFromJSONValue(Json(int64_t{-9007199254740993})), -9007199254740993);
  // The lowest 64-bit integer, -2^63, is exact as a double and must be accepted. The range is not
  // symmetric: 2^63 itself no longer fits.
  EXPECT_EQ(intFromJSONValue(Json(-9223372036854775808.0)), std::numeric_limits<int64_t>::min());
  // Outside the 64-bit range a float is no integer rather than a wrapped one.
  EXPECT_EQ(intFromJSONValue(Json(9223372036854775808.0)), std::nullopt);
  EXPECT_EQ(intFromJSONValue(Json(-1e300)), std::nullopt);
  // The unsigned maximum does not fit a signed 64-bit integer and is refused instead of turning
  // into -1.
  EXPECT_EQ(intFromJSONValue(Json(std::numeric_limits<uint64_t>::max())), std::nullopt);
  EXPECT_EQ(intFromJSONValue(Json("3")), std::nullopt);
  EXPECT_EQ(intFromJSONValue(Json(false)), std::nullopt);

  // Literal-keeping documents keep the server's digits.
  auto literal = support::ParseJsonLiteral(R"([12345678901234567890, 1.50, -42, 4e2, "7", true])");
  ASSERT_TRUE(literal.ok());
  const auto& items = literal->items();
  EXPECT_EQ(numberString(items[0]), "12345678901234567890");
  EXPECT_EQ(numberString(items[1]), "1.50");
  EXPECT_EQ(numberString(items[4]), "7");
  EXPECT_EQ(numberString(items[5]), "");
  EXPECT_EQ(intFromJSONValue(items[2]), -42);
  // Twenty digits overflow 64 bits, so there is no integer even though numberString can return the
  // digits. From a literal only plain integer notation is read: 1.50 is not cut to 1, and 4e2 is
  // refused although its value is 400.
  EXPECT_EQ(intFromJSONValue(items[0]), std::nullopt);
  EXPECT_EQ(intFromJSONValue(items[1]), std::nullopt);
  EXPECT_EQ(intFromJSONValue(items[3]), std::nullopt);
  EXPECT_EQ(intFromJSONValue(items[4]), std::nullopt);

  EXPECT_EQ(stringValue(Json("a")), "a");
  EXPECT_EQ(stringValue(Json(1)), "");

  // Empty texts and other kinds are dropped, but nothing is trimmed, so " b " keeps its spaces. A
  // list left with no texts stays an empty list. A single non-empty text becomes a list of one,
  // while an empty text or a number gives null.
  EXPECT_EQ(interfaceStrings(parseJSON(R"(["a", "", 3, " b "])")), parseJSON(R"(["a", " b "])"));
  EXPECT_EQ(interfaceStrings(parseJSON(R"([1])")), Json::array());
  EXPECT_EQ(interfaceStrings(Json("  ")), parseJSON(R"(["  "])"));
  EXPECT_TRUE(interfaceStrings(Json("")).is_null());
  EXPECT_TRUE(interfaceStrings(Json(3)).is_null());
}

// Names are collected across all items in the order first seen, so the second 区域 adds nothing and
// the empty name is ignored.
TEST(MetricBizAttrTest, NamesOnceAndValuesJoined) {
  Json items = parseJSON(R"([{"bizAttrs": [{"name": "区域", "values": ["华东", 1, "华南"]}, {"name": ""}]},
    "x", {"bizAttrs": [{"name": "负责人", "values": "王五"}, {"name": "区域", "values": null}]}])");
  EXPECT_EQ(collectMetricBizAttrNames(items), (std::vector<std::string>{"区域", "负责人"}));
  // Only the texts of a value list are joined, so the 1 between 华东 and 华南 vanishes.
  EXPECT_EQ(metricBizAttrValues(items[0]), (std::map<std::string, std::string>{{"区域", "华东、华南"}}));
  // A null value still gives its name an entry with an empty text.
  EXPECT_EQ(metricBizAttrValues(items[2]), (std::map<std::string, std::string>{{"负责人", "王五"}, {"区域", ""}}));
}

TEST(MetricAccelerationsTest, RecordsFromEveryReplyShape) {
  const char* records = R"([{"id": "a1"}, 7, {"id": "a2"}])";
  const std::vector<Json> want = {parseJSON(R"({"id": "a1"})"), parseJSON(R"({"id": "a2"})")};
  // The same records are placed at the different spots a reply may hold them, and each must give
  // a1 and a2 in order with the 7 dropped.
  for (const std::string& reply : metrictest::accelerationReplyShapes(records)) {
    EXPECT_EQ(metricAccelerateItems(parseJSON(reply)), want) << reply;
  }
  // An empty list ends the search; a shape without a list gives nothing.
  EXPECT_THAT(metricAccelerateItems(parseJSON(R"({"response": [], "data": [{"id": "x"}]})")), ::testing::IsEmpty());
  // A "response" that is a text does not end the search, so the record under "data" is found. An
  // empty list in the same place would have stopped it.
  EXPECT_THAT(metricAccelerateItems(parseJSON(R"({"response": "none", "data": [{"id": "x"}]})")), ::testing::SizeIs(1));
  EXPECT_THAT(metricAccelerateItems(parseJSON(R"({"response": {"rows": []}})")), ::testing::IsEmpty());
}

TEST(MetricAccelerationsTest, DisplayObjectsAndTexts) {
  std::vector<Json> records = metricAccelerateItems(parseJSON(fakebi::kMetricM1AccelerationsReply));
  // This record adds a dataset without a name and a source id given as a bare text, which must
  // come out as a list of one.
  records.push_back(parseJSON(R"({"id": "a3", "dsInfo": {"id": "ds-x"}, "sourceDsIds": "ds-y"})"));
  Json display = normalizeMetricAccelerations(records);
  // Each display object has the full set of keys even when the record had almost nothing, as acc-2
  // shows. Its fields and dimensions are empty lists, but its time dimension and source datasets
  // are null.
  EXPECT_EQ(display, parseJSON(R"([
    {"加速指标ID": "acc-1", "优先级": "2", "数据集": {"数据集ID": "ds-acc", "名称": "订单加速"},
     "指标字段": [{"名称": "", "字段ID": "f_amount", "字段类型": "", "字段角色": ""}], "聚合方式": "SUM",
     "适用维度": [{"名称": "城市", "字段ID": "f_city", "字段类型": "", "字段角色": ""}],
     "时间维度": {"名称": "订单日期", "字段ID": "f_date", "字段类型": "DATE"}, "来源数据集": ["ds-orders"]},
    {"加速指标ID": "acc-2", "优先级": "1", "数据集": {"数据集ID": "", "名称": ""}, "指标字段": [], "聚合方式": "",
     "适用维度": [], "时间维度": null, "来源数据集": null},
    {"加速指标ID": "a3", "优先级": "", "数据集": {"数据集ID": "ds-x", "名称": ""}, "指标字段": [], "聚合方式": "",
     "适用维度": [], "时间维度": null, "来源数据集": ["ds-y"]}])"));

  // The parts after the colon are dataset name, fields and aggregation, and empty ones are left
  // out together with the colon. For a3 nothing remains but the id: its dataset has an id but no
  // name, and the brief does not fall back to it.
  EXPECT_EQ(metricAccelerateBrief(display), "acc-1(优先级2):订单加速/f_amount/SUM；acc-2(优先级1)；a3");
  EXPECT_EQ(metricAccelerateBrief(Json::array()), "无");
  // A field shows its name with the id in brackets, or whichever of the two it has. The empty
  // object and the 3 add nothing, not even a separator.
  EXPECT_EQ(metricDisplayFieldNames(
                parseJSON(R"([{"名称": "金额", "字段ID": "f1"}, 3, {"名称": "数量"}, {"字段ID": "f3"}, {}])")),
            "金额(f1)、数量、f3");

  Json fields = parseJSON(R"([{"fdName": "金额", "fdId": "f1"}, {"fieldName": "数量"}, {"fdId": "f3"}, {}, "文本"])");
  // Both summaries accept "fdName" and "fieldName" as the name, but only the one for dimensions
  // also takes a bare text, here 文本.
  EXPECT_EQ(metricAccelerateFieldSummary(fields), "金额 (f1)、数量、f3");
  EXPECT_EQ(metricAccelerateDimsSummary(fields), "金额 (f1)、数量、f3、文本");
  EXPECT_EQ(metricAccelerateFieldSummary(Json("金额")), "");
  // "name" is preferred to "fdName" when both are given.
  EXPECT_EQ(metricAccelerateTimeDimSummary(parseJSON(R"({"name": "日期", "fdName": "x", "fdId": "fd"})")), "日期 (fd)");
  EXPECT_EQ(metricAccelerateTimeDimSummary(Json::array()), "");
}

TEST(MetricAccelerationsTest, TableOfTheReply) {
  // The table is built from the raw reply and not from the display objects, so its dimensions
  // include 渠道, which the display list of the same record lacks.
  render::TabularData t = buildMetricAccelerateTabular(parseJSON(fakebi::kMetricM1AccelerationsReply));
  EXPECT_EQ(t.Title, "指标查询加速列表");
  // The size is asserted first because the next lines index the summary, and reading past its end
  // would be undefined behaviour.
  ASSERT_EQ(t.Summary.size(), 1u);
  EXPECT_EQ(t.Summary[0].Key, "结果数");
  EXPECT_EQ(t.Summary[0].Value, "2");
  EXPECT_EQ(t.Headers, (std::vector<std::string>{"加速指标ID", "优先级", "数据集ID", "数据集名称", "字段", "聚合",
                                                 "适用维度", "时间维度"}));
  // Missing parts become empty cells, so acc-2 still fills all eight columns and stays aligned
  // with the headers.
  EXPECT_EQ(t.Rows, (std::vector<std::vector<std::string>>{{"acc-1", "2", "ds-acc", "订单加速", "金额 (f_amount)",
                                                            "SUM", "城市 (f_city)、渠道", "订单日期 (f_date)"},
                                                           {"acc-2", "1", "", "", "", "", "", ""}}));
}

TEST(MetricDetailDisplayTest, GroupsTheNormalisedDetail) {
  Json detail = responseOf(fakebi::kMetricM1Reply);
  Json lineage = responseOf(fakebi::kMetricM1LineageReply);
  Json n = normalizeMetricDetail(&detail, &lineage);
  n["查询加速"] = Json::array();
  // The flag asks for the lineage group, which also needs lineage in the normalised detail.
  Json d = buildMetricDetailJSON(n, true);
  EXPECT_EQ(d["指标"], "销售额");
  EXPECT_EQ(d["基本信息"], parseJSON(R"({"指标ID": "m1", "状态": "在线", "类型": "原子指标", "主题ID": "p1",
    "主题名称": "经营", "目录ID": "d1", "目录路径": ["全部", "收入"], "资源类型": "METRIC_ATOMIC",
    "业务口径": "已支付订单的金额合计", "英文名": "gmv"})"));
  // Booleans turn into words for display: the draft flag false becomes "否", and the permissions
  // below become "是".
  EXPECT_EQ(d["时间信息"], parseJSON(R"({"创建时间": "2024-01-05 10:00:00", "最近修改时间": "2024-03-01 09:30:00",
    "是否有草稿": "否"})"));
  // Only the name and user id of a person are shown. The avatar and the deleted flag of the
  // normalised detail are dropped.
  EXPECT_EQ(
      d["人员信息"],
      parseJSON(R"({"业务负责人": {"姓名": "张三", "用户ID": "u1"}, "创建人": {"姓名": "李四", "用户ID": "u2"}})"));
  EXPECT_EQ(d["权限"], parseJSON(R"({"可管理": "是", "可使用": "是"})"));
  // The time dimension leaves out its role and dataset id, while the measure fields keep the role
  // and leave out only the dataset id.
  EXPECT_EQ(d["数据口径"]["时间维度"], parseJSON(R"({"名称": "订单日期", "字段ID": "f_date", "字段类型": "DATE"})"));
  EXPECT_EQ(d["数据口径"]["指标字段"],
            parseJSON(R"([{"名称": "金额", "字段ID": "f_amount", "字段类型": "DOUBLE", "字段角色": "METRIC"}])"));
  // Value lists are joined with "、" into one text, and the attribute id is dropped.
  EXPECT_EQ(d["自定义属性"], parseJSON(R"([{"名称": "业务域", "类型": "ENUM", "值": "华东、华南"},
    {"名称": "负责人", "类型": "TEXT", "值": "王五"}])"));
  // Unlike the lineage text, this form keeps the children at each depth, so 原始金额 appears. Links,
  // categories, contents and field lists are left out.
  EXPECT_EQ(d["血缘关系"], parseJSON(R"({"上游节点": [{"名称": "订单", "资源类型": "DATASET", "资源ID": "ds-orders",
    "子节点": [{"名称": "金额", "资源类型": "", "资源ID": "f_amount",
                "子节点": [{"名称": "原始金额", "资源类型": "", "资源ID": "f_amount_raw"}]}]}], "下游节点": []})"));
  EXPECT_FALSE(buildMetricDetailJSON(n, false).contains("血缘关系"));

  // A sparse detail: missing groups are null or empty, never absent.
  Json sparse = buildMetricDetailJSON(parseJSON(R"({"是否有草稿": "x", "权限": {"可管理": false}})"), true);
  EXPECT_TRUE(sparse["指标"].is_null());
  // A draft flag that is no boolean gives an empty text, not "否". The missing permission below
  // does the same, so unknown stays distinct from false.
  EXPECT_EQ(sparse["时间信息"]["是否有草稿"], "");
  EXPECT_EQ(sparse["权限"], parseJSON(R"({"可管理": "否", "可使用": ""})"));
  EXPECT_TRUE(sparse["数据口径"]["时间维度"].is_null());
  EXPECT_EQ(sparse["数据口径"]["指标字段"], Json::array());
  EXPECT_TRUE(sparse["人员信息"]["创建人"].is_null());
  // Lineage is the exception to the rule above: with none in the detail the key stays out even
  // though the flag is true.
  EXPECT_FALSE(sparse.contains("血缘关系"));
}

}  // namespace
}  // namespace tessvar::cmdcore::metric
