/*
 * Checks how filter texts such as "城市 EQ 北京" become column filters with field ids. Names are
 * looked up in the card's embedded columns, then in its chart zones, then among the page
 * selectors' fields, and the dataset is read over the transport only if that leaves a question
 * open. A FakeRuntime stands in for the server: replies are registered under method and path
 * before the call, its recorded calls show whether a request was made, and f.err collects the
 * warnings. The later tests call the date filter builder and the dataset reader directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/card/shared/colfilter.h"
#include "cmdcore/card/shared/colfilter_internal.h"
#include "cmdcore/fake_transport.h"
#include "cmdcore/status_error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {
namespace {

using testing::FakeRuntime;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = support::Json;

Json J(const char* text) { return Json::parse(text); }

// Sets only the id and the type. The other members keep their defaults, as for a field about which
// nothing more is known.
filter::FieldInfo Info(std::string fdID, std::string fdType) {
  filter::FieldInfo info;
  info.FdID = std::move(fdID);
  info.FdType = std::move(fdType);
  return info;
}

// A chart card on dataset ds1: 城市 is known to the embedded columns, 金额
// only there without an id (the zone knows it, also by its header 销售金额),
// and the zones hold derived date fields that must stay out.
Json chartContent() {
  // 城市 has the id f_city in the columns and z_city in a zone, so a result shows which source won.
  // The bare string in x and the object in place of a list in z are malformed entries that the
  // lookup has to pass over.
  return J(R"({
    "dsInfo": {"dsId": "ds1", "columns": [
      {"name": "城市", "fdId": "f_city", "fdType": "STRING"},
      {"name": "金额", "fdType": "NUMBER"}
    ]},
    "meta": {"chartMain": {"zoneData": {
      "x": [
        {"name": "金额", "alias": "销售金额", "fdId": "f_amt", "fdType": "DOUBLE", "metaType": "METRIC"},
        {"name": "下单日期", "fdId": "f_date_month", "fdType": "SUB_DATE"},
        "not a field"
      ],
      "y": [
        {"name": "月份", "fdId": "f_m", "fdType": "DATE", "granularity": "MONTH"},
        {"name": "城市", "fdId": "z_city", "fdType": "STRING"}
      ],
      "z": {"name": "ignored"}
    }}}
  })");
}

// An empty dsID makes a card without a dataset. The embedded dsInfo still says ds1 in that case,
// so tests that expect no request also show that the id is taken from meta.dsID.
cardMeta chartMeta(std::string dsID = "ds1") {
  cardMeta meta;
  meta.cardType = "CHART";
  meta.dsID = std::move(dsID);
  meta.content = chartContent();
  return meta;
}

// The key under which replies are registered. It has to agree with the default dsID of chartMeta.
const char* kDatasetPath = "GET /api/data-source/ds1";

// Own names are settled before aliases, whatever the order of the entries: f1's alias 大区 loses to
// f4, which comes later. The alias 区域 of 产品 finds its key taken as well. Derived dates, marked by
// SUB_DATE or a granularity, are left out, as are fields without a non-empty string id. That
// leaves 区域, 产品 and 大区.
TEST(CardZoneFieldInfo, KeepsPlainFieldsFirstNameWinsAliasesOnlyFillFreeKeys) {
  Json content = J(R"({"chartMain": {"zoneData": {
    "a": [
      {"name": "区域", "alias": "大区", "fdId": "f1", "fdType": "STRING", "isAggregated": true},
      {"name": "区域", "fdId": "f2"},
      {"name": "产品", "alias": "区域", "fdId": "f3", "calculationType": "normal"},
      {"name": "大区", "fdId": "f4"},
      {"name": "日期", "fdId": "d_y", "fdType": "SUB_DATE"},
      {"name": "周", "fdId": "d_w", "granularity": "WEEK"},
      {"name": "空", "fdId": ""},
      {"name": "非文本", "fdId": 7}
    ]
  }}})");
  filter::FieldMap fields = cardZoneFieldInfo(content);

  ASSERT_EQ(fields.count("区域"), 1u);
  EXPECT_EQ(fields["区域"].FdID, "f1");
  EXPECT_EQ(fields["区域"].FdType, "STRING");
  EXPECT_EQ(fields["区域"].IsAggregated, std::optional<bool>(true));
  EXPECT_EQ(fields["产品"].FdID, "f3");
  EXPECT_EQ(fields["产品"].CalculationType, "normal");
  // An absent isAggregated stays unset instead of becoming false, so callers can tell unknown from
  // no.
  EXPECT_FALSE(fields["产品"].IsAggregated.has_value());
  // "大区" is f4's own name, so f1's alias of that name does not take it.
  EXPECT_EQ(fields["大区"].FdID, "f4");
  // Uses count because operator[] on a map would add the missing name and upset the size check
  // that follows.
  for (const char* left : {"日期", "周", "空", "非文本"}) EXPECT_EQ(fields.count(left), 0u) << left;
  EXPECT_EQ(fields.size(), 3u);
}

// The two chartMain places are alternatives and are not merged: once the one under meta is usable,
// the outer field o is not seen at all.
TEST(CardZoneFieldInfo, PrefersTheMetaChartAndToleratesOddShapes) {
  Json both = J(R"({"meta": {"chartMain": {"zoneData": {"a": [{"name": "m", "fdId": "inner"}]}}},
                   "chartMain": {"zoneData": {"a": [{"name": "o", "fdId": "outer"}]}}})");
  filter::FieldMap fields = cardZoneFieldInfo(both);
  EXPECT_EQ(fields.count("m"), 1u);
  EXPECT_EQ(fields.count("o"), 0u);

  // Here meta.chartMain is a number, so the outer chart is used instead.
  Json outerOnly =
      J(R"({"meta": {"chartMain": 3}, "chartMain": {"zoneData": {"a": [{"name": "o", "fdId": "outer"}]}}})");
  EXPECT_EQ(cardZoneFieldInfo(outerOnly).at("o").FdID, "outer");

  // Wrong types at different depths all give an empty map, not an error, because a card without
  // usable zones is still a valid card.
  for (const char* odd : {R"(null)", R"([])", R"({"chartMain": {"zoneData": []}})", R"({"meta": []})"}) {
    EXPECT_THAT(cardZoneFieldInfo(J(odd)), IsEmpty()) << odd;
  }
}

// Unlike the zone lookup, this one keeps a column without an id. 金额 comes back with an empty FdID
// and its type, and the caller has to treat the empty id as unresolved.
TEST(CardEmbeddedFieldInfo, ReadsTheEmbeddedDatasetColumns) {
  filter::FieldMap fields = cardEmbeddedFieldInfo(chartContent());
  EXPECT_EQ(fields.at("城市").FdID, "f_city");
  EXPECT_EQ(fields.at("金额").FdID, "");
  EXPECT_EQ(fields.at("金额").FdType, "NUMBER");
  EXPECT_THAT(cardEmbeddedFieldInfo(J(R"({"dsInfo": "ds1"})")), IsEmpty());
  EXPECT_THAT(cardEmbeddedFieldInfo(J("null")), IsEmpty());
}

// Without filter texts there is nothing to resolve, so even a card that has a dataset id causes no
// request.
TEST(ResolveCardColumnFilters, NoFilterTextsAskNothing) {
  FakeRuntime f;
  auto result = resolveCardColumnFilters(f.runtime(), {}, chartMeta(), {}, {});
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_THAT(*result, IsEmpty());
  EXPECT_THAT(f.transport->calls(), IsEmpty());
}

// All three names are answered by the card itself, which is why no call is recorded and nothing is
// written to f.err. Filter values stay strings even for numeric columns: "GT 100" gives ["100"].
TEST(ResolveCardColumnFilters, CardFieldsResolveByNameAndHeaderWithoutTheDataset) {
  FakeRuntime f;
  auto result =
      resolveCardColumnFilters(f.runtime(), {"城市 IN 北京,上海", "销售金额 GT 100", "金额 LE 5"}, chartMeta(), {}, {});
  ASSERT_TRUE(result.ok()) << result.error().Message();
  // Fatal, because the checks below index into the result.
  ASSERT_EQ(result->size(), 3u);
  // The embedded column keeps its id over the zone field of the same name.
  EXPECT_EQ((*result)[0], J(R"({"name": "城市", "fdType": "STRING", "filterType": "IN",
                                 "filterValue": ["北京", "上海"], "fdId": "f_city"})"));
  // A header name resolves to the zone field behind it and keeps its own name.
  EXPECT_EQ((*result)[1], J(R"({"name": "销售金额", "fdType": "DOUBLE", "filterType": "GT",
                                 "filterValue": ["100"], "fdId": "f_amt"})"));
  // An embedded column without an id takes the zone's whole entry.
  EXPECT_EQ((*result)[2], J(R"({"name": "金额", "fdType": "DOUBLE", "filterType": "LE",
                                 "filterValue": ["5"], "fdId": "f_amt"})"));
  EXPECT_THAT(f.transport->calls(), IsEmpty());
  EXPECT_EQ(f.err.str(), "");
}

// Page fields rank below the card's own. 渠道 is known only to the page and gets f_ch, while 城市
// keeps f_city although the page offers page_city.
TEST(ResolveCardColumnFilters, PageSelectorFieldsFillWhatTheCardLacks) {
  FakeRuntime f;
  std::map<std::string, filter::FieldInfo> pageFields{{"渠道", Info("f_ch", "STRING")},
                                                      {"城市", Info("page_city", "STRING")}};
  auto result = resolveCardColumnFilters(f.runtime(), {"渠道 EQ 线上", "城市 EQ 北京"}, chartMeta(), pageFields, {});
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ((*result)[0]["fdId"], "f_ch");
  EXPECT_EQ((*result)[1]["fdId"], "f_city");
  EXPECT_THAT(f.transport->calls(), IsEmpty());
}

// 客户等级 is in neither the card nor the page fields, so exactly one GET is made, with no body and no
// extra headers. The reply may be the object itself, the object under "response", or a JSON string
// that holds the object as text.
TEST(ResolveCardColumnFilters, ADatasetOnlyColumnIsReadOnceFromTheServer) {
  struct Case {
    const char* name;
    std::string reply;
  };
  const char* columns = R"({"columns": [{"name": "客户等级", "fdId": "f_lv", "fdType": "INTEGER"}]})";
  std::vector<Case> cases = {
      {"plain object", columns},
      {"response member", std::string(R"({"response": )") + columns + "}"},
      {"JSON string", support::WriteJson(Json(std::string(columns)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new runtime for each row, so that the count of one call applies to that row alone.
    FakeRuntime f;
    f.transport->answer(kDatasetPath, c.reply);
    auto result = resolveCardColumnFilters(f.runtime(), {"客户等级 GE 3"}, chartMeta(), {}, {});
    ASSERT_TRUE(result.ok()) << result.error().Message();
    EXPECT_EQ(result->at(0), J(R"({"name": "客户等级", "fdType": "INTEGER", "filterType": "GE",
                                    "filterValue": ["3"], "fdId": "f_lv"})"));
    auto calls = f.transport->calls();
    // Fatal, since calls[0] would be out of range if no request had been made.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "GET");
    EXPECT_EQ(calls[0].path, "/api/data-source/ds1");
    EXPECT_EQ(calls[0].body, "");
    EXPECT_THAT(calls[0].headers, IsEmpty());
  }
}

// The error lists every unresolved column at once in the order of the texts, so a user can correct
// them together. 城市 is resolved and does not appear: of the three filters only a and b are named.
TEST(ResolveCardColumnFilters, UnknownColumnsFailTogetherInOneQuotedList) {
  // With a dataset that does not know them either, and on a card without a
  // dataset (never read).
  for (std::string dsID : {"ds1", ""}) {
    SCOPED_TRACE(dsID);
    FakeRuntime f;
    // Without a dataset id no reply is registered, because no request is expected.
    if (!dsID.empty()) f.transport->answer(kDatasetPath, R"({"columns": [{"name": "别的", "fdId": "x"}]})");
    auto result =
        resolveCardColumnFilters(f.runtime(), {"a EQ 1", "城市 EQ 北京", "b NOT_NULL"}, chartMeta(dsID), {}, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message(), "无法解析筛选字段 \"a, b\"：卡片与数据集元数据均缺少 fdId");
    EXPECT_EQ(f.transport->calls().size(), dsID.empty() ? 0u : 1u);
  }
}

// A failed read is not the error that comes back. It is written to f.err as a warning, and the
// result then fails because 客户等级 still has no id, so both messages have to be checked.
TEST(ResolveCardColumnFilters, AFailedDatasetReadWarnsAndStillNeedsEveryColumn) {
  FakeRuntime f;
  f.transport->answer(kDatasetPath, support::MakeError<StatusError>(500, "API 500 Internal Server Error", 0));
  auto result = resolveCardColumnFilters(f.runtime(), {"客户等级 GE 3"}, chartMeta(), {}, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), "无法解析筛选字段 \"客户等级\"：卡片与数据集元数据均缺少 fdId");
  EXPECT_EQ(f.err.str(), "警告: 获取数据集字段类型失败: API 500 Internal Server Error\n");
}

// "城市 EQ 北京 CONTAINS 区" can be read as column 城市 with the value "北京 CONTAINS 区", or as column "城市
// EQ 北京" with the value 区. Although the card knows 城市, only the full list of dataset columns can
// rule out the longer name, so the dataset is read. If that list can't be had, the shorter reading
// is used and a warning names the other one.
TEST(ResolveCardColumnFilters, TwoOperatorWordsReadTheDatasetAndWarnWhenItIsUnavailable) {
  const std::vector<std::string> texts = {"城市 EQ 北京 CONTAINS 区"};
  {
    SCOPED_TRACE("dataset read fails");
    FakeRuntime f;
    f.transport->answer(kDatasetPath, support::MakeError<StatusError>(502, "API 502 Bad Gateway", 0));
    // Succeeds in spite of the 502, because the id of 城市 comes from the card and the dataset was
    // needed only to settle the reading.
    auto result = resolveCardColumnFilters(f.runtime(), texts, chartMeta(), {}, {});
    ASSERT_TRUE(result.ok()) << result.error().Message();
    EXPECT_EQ(result->at(0)["name"], "城市");
    EXPECT_EQ(result->at(0)["filterValue"], J(R"(["北京 CONTAINS 区"])"));
    EXPECT_EQ(f.transport->calls().size(), 1u);
    EXPECT_EQ(f.err.str(),
              "警告: 获取数据集字段类型失败: API 502 Bad Gateway\n"
              "警告: 筛选 \"城市 EQ 北京 CONTAINS 区\" 已按列 \"城市\" 解析，但无法取得完整数据集字段信息，"
              "不能排除你想筛选的是列 \"城市 EQ 北京\"；请核对返回结果\n");
  }
  {
    SCOPED_TRACE("the dataset knows the longer column");
    FakeRuntime f;
    f.transport->answer(kDatasetPath, R"({"columns": [{"name": "城市 EQ 北京", "fdId": "f_odd"}]})");
    auto result = resolveCardColumnFilters(f.runtime(), texts, chartMeta(), {}, {});
    ASSERT_TRUE(result.ok()) << result.error().Message();
    // Once the dataset lists the longer column, that reading wins over the card's 城市, and no
    // warning is due.
    EXPECT_EQ(result->at(0)["name"], "城市 EQ 北京");
    EXPECT_EQ(result->at(0)["filterType"], "CONTAINS");
    EXPECT_EQ(result->at(0)["fdId"], "f_odd");
    EXPECT_EQ(f.err.str(), "");
  }
  {
    SCOPED_TRACE("the dataset has no columns: still incomplete");
    FakeRuntime f;
    // A successful reply without columns proves nothing about the longer name, so it is treated
    // like a failed read and the warning stays.
    f.transport->answer(kDatasetPath, R"({"columns": []})");
    auto result = resolveCardColumnFilters(f.runtime(), texts, chartMeta(), {}, {});
    ASSERT_TRUE(result.ok()) << result.error().Message();
    EXPECT_THAT(f.err.str(), HasSubstr("不能排除你想筛选的是列 \"城市 EQ 北京\""));
  }
  {
    SCOPED_TRACE("no dataset id: never read, still warned");
    FakeRuntime f;
    auto result = resolveCardColumnFilters(f.runtime(), texts, chartMeta(""), {}, {});
    ASSERT_TRUE(result.ok()) << result.error().Message();
    EXPECT_THAT(f.transport->calls(), IsEmpty());
    EXPECT_THAT(f.err.str(), HasSubstr("已按列 \"城市\" 解析"));
  }
}

// The chart has 下单日期 only as a derived month field, which the zone lookup leaves out, so its id
// must come from the dateOnly map. The granularity adds its suffix to the base id: f_order becomes
// f_order_month or f_order_week.
TEST(ResolveCardColumnFilters, DateGranularities) {
  FakeRuntime f;
  // Column names known only as dates, each with its base field id and no suffix.
  const std::map<std::string, std::string> dateOnly{{"下单日期", "f_order"}};
  auto result = resolveCardColumnFilters(
      f.runtime(), {"下单日期 TOMONTH EQ 2024-03", "城市 toquarter IN 2024Q1,2024-Q2", "下单日期 TOWEEK EQ 2024w05"},
      chartMeta(), {}, dateOnly);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  // Known only to the calendar selector: its base id plus the month suffix.
  EXPECT_EQ(result->at(0), J(R"({"name": "下单日期", "fdType": "SUB_DATE", "filterType": "EQ",
                                  "filterValue": ["2024-03"], "granularity": "MONTH",
                                  "parentFdName": "下单日期", "fdId": "f_order_month"})"));
  // A resolved column carries its own id with the suffix.
  EXPECT_EQ(result->at(1)["fdId"], "f_city_quarter");
  // Both spellings of a quarter, 2024Q1 and 2024-Q2, end in the same written form, and the lower
  // case toquarter is accepted too. The month 2024-03 above needs no rewriting.
  EXPECT_EQ(result->at(1)["filterValue"], J(R"(["2024年第1季度", "2024年第2季度"])"));
  EXPECT_EQ(result->at(2)["fdId"], "f_order_week");
  // Weeks are normalised as well: 2024w05 becomes "2024 W05".
  EXPECT_EQ(result->at(2)["filterValue"], J(R"(["2024 W05"])"));
  // The calendar ids count as resolved: nothing to ask the dataset.
  EXPECT_THAT(f.transport->calls(), IsEmpty());
}

// The dateOnly id serves only conditions with a granularity. A plain comparison on the same column
// can't use f_order and fails, here without a request because the card has no dataset.
TEST(ResolveCardColumnFilters, ADateOnlyColumnWithoutGranularityIsStillUnknown) {
  FakeRuntime f;
  auto result =
      resolveCardColumnFilters(f.runtime(), {"下单日期 EQ 2024-03-01"}, chartMeta(""), {}, {{"下单日期", "f_order"}});
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().Message(), HasSubstr("\"下单日期\""));
}

// One bad text fails the whole call before any lookup, even though the first filter is valid. The
// message quotes the text as given, with its spaces, and then the trimmed text that was parsed.
TEST(ResolveCardColumnFilters, ParseErrorsComeBackUnchanged) {
  FakeRuntime f;
  auto result = resolveCardColumnFilters(f.runtime(), {"城市 EQ 北京", " 城市 "}, chartMeta(), {}, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), "解析 filter \" 城市 \" 失败: 格式错误，至少需要 '列名 操作符'，得到: \"城市\"");
  EXPECT_THAT(f.transport->calls(), IsEmpty());
}

// Calls the builder without the resolving step around it. It doesn't fail on an unknown column: it
// returns one object per condition and leaves out fdId, so checking for missing ids is up to the
// caller.
TEST(BuildColumnFiltersWithDateOnly, DateOnlyIdsReplaceUnresolvedEntriesForDateConditionsOnly) {
  const filter::FieldMap fields{{"日期", Info("", "DATE")}, {"城市", Info("f_city", "STRING")}};
  const filter::FieldMap before = fields;
  // Column, operator, values and granularity. The first two share the column 日期 and differ in
  // granularity, which alone decides whether f_d may be used; 别处 is in neither map.
  std::vector<filter::FilterCondition> conds = {
      {"日期", "EQ", {"2024"}, "YEAR"},
      {"日期", "EQ", {"2024-01-01"}, ""},
      {"别处", "GE", {"2024-01-02"}, "DAY"},
  };
  auto out = buildColumnFiltersWithDateOnly(conds, fields, {{"日期", "f_d"}});
  ASSERT_EQ(out.size(), 3u);
  // The empty id in the field map doesn't count as known, so f_d takes its place and gets the year
  // suffix.
  EXPECT_EQ(out[0]["fdId"], "f_d_year");
  EXPECT_EQ(out[0]["fdType"], "SUB_DATE");
  // Without a granularity the field map's own facts are used, id unknown.
  EXPECT_EQ(out[1], J(R"({"name": "日期", "fdType": "DATE", "filterType": "EQ", "filterValue": ["2024-01-01"]})"));
  // Nothing knows the base id: the date object goes without one.
  EXPECT_FALSE(out[2].contains("fdId"));
  EXPECT_EQ(out[2]["granularity"], "DAY");
  // The date-only ids must not be written back into the caller's map, or plain conditions on 日期
  // would start to resolve to f_d.
  EXPECT_EQ(fields, before);
}

// The id must stay one segment of the path: in "a/../b c" the slashes become %2F and the space
// %20, so it can't lead to another resource. Dots inside a longer id are left alone, but an id
// that is only "." or "..", or is empty, is refused.
TEST(FetchCardFieldInfo, EscapesTheIdAsOnePathSegmentAndRefusesDotSegments) {
  FakeRuntime f;
  f.transport->answer("GET /api/data-source/a%2F..%2Fb%20c", R"({"columns": [{"name": "n", "fdId": "i"}]})");
  auto fields = fetchCardFieldInfo(f.runtime(), "a/../b c");
  ASSERT_TRUE(fields.ok()) << fields.error().Message();
  EXPECT_EQ(fields->at("n").FdID, "i");

  for (const char* bad : {".", "..", ""}) {
    auto refused = fetchCardFieldInfo(f.runtime(), bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_THAT(refused.error().Message(), HasSubstr("无效的资源 ID"));
  }
  // Still the one call from the first fetch: the three refused ids were turned down before a
  // request was sent.
  EXPECT_EQ(f.transport->calls().size(), 1u);
}

// An array is not a usable reply and gives a parse error. A null reply, or columns that are not a
// list, counts as a dataset without fields and succeeds with an empty map.
TEST(FetchCardFieldInfo, ErrorsAndEmptyReplies) {
  FakeRuntime f;
  f.transport->answer("GET /api/data-source/bad", "[1, 2]");
  f.transport->answer("GET /api/data-source/null", "null");
  f.transport->answer("GET /api/data-source/nocols", R"({"response": {"columns": "x"}})");
  f.transport->answerStatus("GET /api/data-source/gone", 404);

  auto bad = fetchCardFieldInfo(f.runtime(), "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "解析数据集响应失败: 无法解析 JSON 响应");

  for (const char* id : {"null", "nocols"}) {
    auto empty = fetchCardFieldInfo(f.runtime(), id);
    ASSERT_TRUE(empty.ok()) << id;
    EXPECT_THAT(*empty, IsEmpty()) << id;
  }

  auto missing = fetchCardFieldInfo(f.runtime(), "gone");
  ASSERT_FALSE(missing.ok());
  // The status error has to arrive with its type intact, so that callers can read the code 404;
  // for the same reason it must not carry the parse error's prefix.
  const StatusError* status = support::As<StatusError>(missing.error());
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->Code, 404);
  EXPECT_THAT(missing.error().Message(), Not(HasSubstr("解析数据集响应失败")));
}

}  // namespace
}  // namespace tessvar::cmdcore::card
