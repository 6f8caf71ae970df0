/*
 * Checks how JSON card replies become tables and preview schemas, and how user-typed column names
 * resolve against them. Chart and selector replies are written inline, parsed, passed to the
 * builders and compared by headers, cells, summary pairs and footer. The schema tests feed one
 * reply to both builders, because schema names have to equal the table's headers. The column
 * lookup tests start from a built or hand-filled table and match by header, alias or header row.
 * No mutable state is shared: kYearReply is constant text, parsed again wherever it is used.
 */
#include "cmdcore/card/data/reply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tessvar::cmdcore::card {
namespace {

using render::Cell;
using render::SummaryItem;
using support::Json;
using ::testing::ElementsAre;
using ::testing::Pair;

// Copies the summary into plain pairs so that one ElementsAre checks keys, values and their order
// together.
std::vector<std::pair<std::string, std::string>> summaryOf(const render::TabularData& t) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const SummaryItem& s : t.Summary) out.emplace_back(s.Key, s.Value);
  return out;
}

// Two years of 销售额 under a 城市 dimension, with one metric group level.
const char* kYearReply = R"({"chartMain":{
  "count": 12, "limit": 1000, "hasMoreData": true,
  "row": {"meta": [{"title": "城市", "fdType": "STRING"}],
          "values": [[{"title": "上海"}], [{"title": "北京"}]]},
  "column": {
    "values": [
      [{"title": "2023", "zoneType": "METRIC_GROUP", "zoneId": "z1"}, {"title": "销售额", "fdType": "DOUBLE"}],
      [{"title": "2024", "zoneType": "METRIC_GROUP", "zoneId": "z2"}, {"originTitle": "销售额"}]
    ],
    "metricFieldFormat": {"numberFormat": [{"specifier": ",.2f"}]}
  },
  "data": [[{"v": 1234.5}, {"v": null}], [{"v": 7}, {}]]
}})";

TEST(ChartTabular, MultiLevelHeadersRowsAndSummary) {
  const auto t = buildChartTabular(Json::parse(kYearReply), "c1", {});
  // A column header joins its level titles with " > ", top level first. The second column's last
  // level has no title, so originTitle supplies the name.
  EXPECT_THAT(t.Headers, ElementsAre("城市", "2023 > 销售额", "2024 > 销售额"));
  // An alias is the last level alone, so two columns may share one; only Headers have to be
  // unique.
  EXPECT_THAT(t.HeaderAliases, ElementsAre("城市", "销售额", "销售额"));
  ASSERT_EQ(t.HeaderRows.size(), 2u);
  // There is one header row per level. Row dimensions have no upper levels, so they stay blank
  // until the last row.
  EXPECT_THAT(t.HeaderRows[0], ElementsAre("", "2023", "2024"));
  EXPECT_THAT(t.HeaderRows[1], ElementsAre("城市", "销售额", "销售额"));
  ASSERT_EQ(t.Rows.size(), 2u);
  // One format, repeated across both column groups.
  EXPECT_THAT(t.Rows[0], ElementsAre("上海", "1,234.50", "<nil>"));
  // An object without "v" gives an empty cell, while an explicit null above prints as <nil>; the
  // sort cells keep the same distinction.
  EXPECT_THAT(t.Rows[1], ElementsAre("北京", "7.00", ""));
  ASSERT_EQ(t.SortRows.size(), 2u);
  // Sort cells hold the value before formatting: 1234.5 stays a number although the shown cell
  // reads "1,234.50".
  EXPECT_THAT(t.SortRows[0], ElementsAre(Cell::Text("上海"), Cell::Float64(1234.5), Cell::Null()));
  EXPECT_THAT(t.SortRows[1], ElementsAre(Cell::Text("北京"), Cell::FromJson(Json(7)), Cell::Text("")));
  EXPECT_TRUE(t.RawRows.empty());
  EXPECT_TRUE(t.Title.empty());
  // 总行数 is the reply's count of 12, while 返回行 counts the two rows actually present in "data".
  EXPECT_THAT(summaryOf(t), ElementsAre(Pair("cdId", "c1"), Pair("type", "CHART"), Pair("总行数", "12"),
                                        Pair("返回行", "2"), Pair("取数上限", "1000"), Pair("更多数据", "是")));
  EXPECT_EQ(t.Footer,
            "数值组 (以下列按组归属，结构化输出列名使用完整路径):\n"
            "  \"2023\" 包含列: 销售额\n"
            "  \"2024\" 包含列: 销售额");
}

TEST(ChartTabular, RawValueFormatKeepsTypedRowsAndDigits) {
  const auto t = buildChartTabular(Json::parse(kYearReply), "c1", {"raw", 2});
  // Raw mode ignores both the ",.2f" specifier and the precision of 2, so 1234.5 gains neither a
  // separator nor a digit.
  EXPECT_THAT(t.Rows[0], ElementsAre("上海", "1234.5", "<nil>"));
  // RawRows is filled in raw mode only; the default options in the test above leave it empty.
  EXPECT_EQ(t.RawRows, t.SortRows);
  EXPECT_EQ(t.RawRows.size(), 2u);
}

TEST(ChartTabular, DegradedFormatAndFormatCycling) {
  const Json reply = Json::parse(R"({"chartMain":{
    "column": {"values": [[{"title": "a"}], [{"title": "b"}], [{"title": "c"}]],
               "metricFieldFormat": {"numberFormat": [{"specifier": ""}, {"prefixUnit": "万", "decimalPlaces": 1}]}},
    "data": [[{"v": 2.5}, {"v": 20000}, {"v": 3.25}]]}})");
  // Two formats serve three columns, so the third wraps round to the first. With precision 1,
  // 20000 becomes 2.0万 through the second format, and 3.25, which is exact in binary, rounds half
  // to even and gives 3.2.
  const auto t = buildChartTabular(reply, "c2", {"formatted", 1});
  // The empty specifier is degraded but still applies: decimals from the precision.
  EXPECT_THAT(t.Rows[0], ElementsAre("2.5", "2.0万", "3.2"));
  // Single-level columns need no separate header rows, so the list stays empty.
  EXPECT_TRUE(t.HeaderRows.empty());
  // "count" is absent and reads as 0 even though one row came back; the absent limit and
  // hasMoreData add no pair at all.
  EXPECT_THAT(summaryOf(t),
              ElementsAre(Pair("cdId", "c2"), Pair("type", "CHART"), Pair("总行数", "0"), Pair("返回行", "1"),
                          Pair("格式降级", "存在未完整支持的高级格式，已按基础小数/单位输出")));
  const auto raw = buildChartTabular(reply, "c2", {"raw", 1});
  EXPECT_EQ(raw.Summary.size(), 4u);  // no degradation note when printing raw values
}

TEST(ChartTabular, FormatWithNothingToApplyIsNotUsed) {
  const Json reply = Json::parse(R"({"chartMain":{
    "column": {"values": [[{"title": "a"}]], "metricFieldFormat": {"numberFormat": [{"formatType": "X"}]}},
    "data": [[{"v": 2.5}]]}})");
  // A formatType alone carries no specifier, unit or decimals. The format is then passed over and
  // the precision of 3 is not applied either: the cell stays "2.5", not "2.500".
  EXPECT_THAT(buildChartTabular(reply, "c", {"formatted", 3}).Rows[0], ElementsAre("2.5"));
}

TEST(ChartTabular, EscapedAndMissingAndDuplicateHeaders) {
  const Json reply = Json::parse(R"({"chartMain":{
    "row": {"meta": [{"title": "城市"}, {"title": "城市"}, "skip", {"title": ""}]},
    "column": {"values": [[{"title": "x"}, "gap", {"title": "m"}], [{"title": "a>b\\c"}], [], "bad"]}}})");
  const auto t = buildChartTabular(reply, "c", {});
  EXPECT_THAT(t.Headers, ElementsAre("城市", "城市 [2]", "Unknown", "x > \\<missing level 2> > m", "a\\>b\\\\c"));
  // Aliases keep the title as sent: no escaping and no [2] suffix.
  EXPECT_THAT(t.HeaderAliases, ElementsAre("城市", "城市", "Unknown", "m", "a>b\\c"));
  ASSERT_EQ(t.HeaderRows.size(), 3u);
  // A column with fewer levels fills from the top, so the one-level title sits here and leaves the
  // rows below blank.
  EXPECT_THAT(t.HeaderRows[0], ElementsAre("", "", "", "x", "a>b\\c"));
  EXPECT_THAT(t.HeaderRows[1], ElementsAre("", "", "", "<missing level 2>", ""));
  // Row dimensions use their de-duplicated names here, unlike in the aliases.
  EXPECT_THAT(t.HeaderRows[2], ElementsAre("城市", "城市 [2]", "Unknown", "m", ""));
  EXPECT_TRUE(t.Rows.empty());
  EXPECT_TRUE(t.Footer.empty());
}

TEST(ChartTabular, WithoutChartMain) {
  // A missing chartMain, one of the wrong type and a root that is not an object all take the same
  // path: a title, the cdId pair and no "type" pair.
  for (const char* text : {R"({})", R"({"chartMain": []})", R"("x")"}) {
    const auto t = buildChartTabular(Json::parse(text), "c9", {});
    EXPECT_EQ(t.Title, "卡片: c9 (无 chartMain 数据)");
    EXPECT_THAT(summaryOf(t), ElementsAre(Pair("cdId", "c9")));
    EXPECT_TRUE(t.Headers.empty());
  }
}

TEST(ChartTabular, MalformedRowsGiveEmptyCells) {
  const Json reply = Json::parse(R"({"chartMain":{
    "row": {"meta": [{"title": "d"}], "values": [[{"title": 5}], "x"]},
    "column": {"values": [[{"title": "m"}]]},
    "data": [[3, {"v": "t"}], "notalist"]}})");
  const auto t = buildChartTabular(reply, "c", {});
  ASSERT_EQ(t.Rows.size(), 2u);
  // The number 5 is no usable title and the bare 3 is no cell object, so both turn into empty
  // text. The row still has three cells under two headers, because its width follows the data and
  // not the column list.
  EXPECT_THAT(t.Rows[0], ElementsAre("", "", "t"));
  // The second row is kept, without cells, so the row count still matches "data".
  EXPECT_TRUE(t.Rows[1].empty());
  EXPECT_THAT(t.SortRows[0], ElementsAre(Cell::Text(""), Cell::Text(""), Cell::Text("t")));
}

TEST(HeaderNames, UniqueAllocation) {
  // Names present in the input are reserved up front. The second A cannot become "A [2]", since
  // the third entry already holds it, so it takes [3] and the last A takes [4].
  EXPECT_THAT(allocateUniqueHeaderNames({"A", "A", "A [2]", "A"}), ElementsAre("A", "A [3]", "A [2]", "A [4]"));
  EXPECT_THAT(allocateUniqueHeaderNames({"x", "y"}), ElementsAre("x", "y"));
  EXPECT_EQ(missingHeaderLevel(missingHeaderMarker(3)), 3);
  // The marker starts with a NUL byte, so the length of 10 has to be passed; without it the string
  // would end at once. Level 0, a non-digit and a missing NUL all return 0, meaning not a marker.
  EXPECT_EQ(missingHeaderLevel(std::string("\0missing:0", 10)), 0);
  EXPECT_EQ(missingHeaderLevel(std::string("\0missing:x", 10)), 0);
  EXPECT_EQ(missingHeaderLevel("missing:2"), 0);
  // Text that is not a marker is returned as it is, existing backslashes included.
  EXPECT_EQ(displayHeaderPart("a\\>b"), "a\\>b");
}

TEST(MetricGroupFooter, GroupsByTakenLevels) {
  const Json chartMain = Json::parse(R"({"column": {"values": [
    [{"title": "G", "zoneType": "METRIC_GROUP", "zoneId": "1"}, {"title": "H", "zoneType": "METRIC_GROUP", "zoneId": "1"}, {"title": "m1"}],
    [{"title": "G", "zoneType": "METRIC_GROUP", "zoneId": "1"}, {"title": "H", "zoneType": "METRIC_GROUP", "zoneId": "2"}, {"title": "m2"}],
    [{"title": "G", "zoneType": "METRIC_GROUP", "zoneId": "1"}, {"originTitle": "m3"}],
    [{"title": "P", "zoneType": "METRIC_GROUP"}, {"title": "m4"}],
    [{"title": "N"}, {"title": "m5"}],
    [{"title": "G", "zoneType": "METRIC_GROUP", "zoneId": "1"}, "gap"]
  ]}})");
  // A group level counts only if its zoneId differs from the level taken before it: m1 has G and H
  // both in zone 1 and lands in "G", while H in zone 2 gives m2 the path "G > H". P has no zoneId
  // and is not taken, which leaves m4 under an empty name. m5 has no group level, and the last
  // column has no object to name it, so neither is listed. Groups appear in order of first use.
  EXPECT_EQ(buildMetricGroupFooter(chartMain),
            "数值组 (以下列按组归属，结构化输出列名使用完整路径):\n"
            "  \"G\" 包含列: m1, m3\n"
            "  \"G > H\" 包含列: m2\n"
            "  \"\" 包含列: m4");
}

TEST(SelectorTabular, RowsFromResultObjects) {
  const Json reply = Json::parse(R"({"count": 3, "limit": 50, "exceedLimit": true, "result": [
    {"value": "a", "label": "甲", "n": 1000000, "tags": [1, "x"], "meta": {"b": 2.5, "a": null}},
    "skip",
    {"value": "b", "extra": 1, "n": 0.00001}
  ]})");
  const auto t = buildSelectorTabular(reply, "s1", "TREE_SELECTOR");
  // The first object alone fixes the columns, so "extra" from a later one is dropped and keys
  // missing later give empty cells.
  EXPECT_THAT(t.Headers, ElementsAre("label", "meta", "n", "tags", "value"));
  ASSERT_EQ(t.Rows.size(), 2u);
  // Nested objects print their keys in sorted order, and large or tiny numbers switch to exponent
  // form: 1000000 becomes 1e+06.
  EXPECT_THAT(t.Rows[0], ElementsAre("甲", "map[a:<nil> b:2.5]", "1e+06", "[1 x]", "a"));
  EXPECT_THAT(t.Rows[1], ElementsAre("", "", "1e-05", "", "b"));
  EXPECT_THAT(summaryOf(t), ElementsAre(Pair("cdId", "s1"), Pair("type", "TREE_SELECTOR"), Pair("总数", "3"),
                                        Pair("限制", "50"), Pair("超出限制", "是")));
}

TEST(SelectorTabular, HeadersInByteOrder) {
  const auto t =
      buildSelectorTabular(Json::parse(R"({"result": [{"城": 1, "a": 2, "Z": 3, "_": 4}]})"), "s", "SELECTOR");
  // Order goes by UTF-8 bytes, not by reply or locale: Z is 0x5A, _ is 0x5F, a is 0x61, and 城
  // starts at 0xE5.
  EXPECT_THAT(t.Headers, ElementsAre("Z", "_", "a", "城"));
  EXPECT_THAT(t.Rows, ElementsAre(ElementsAre("3", "4", "2", "1")));
}

TEST(SelectorTabular, SummaryOnlyWithoutObjectResults) {
  // The first result element decides: with "a" in front, the object behind it is not used.
  for (const char* text : {R"({"result": []})", R"({"result": ["a", {"x": 1}]})", R"({})"}) {
    const Json reply = Json::parse(text);
    const auto t = buildSelectorTabular(reply, "s", "selector");
    // The type is upper-cased in the summary, and count and limit default to 0.
    EXPECT_THAT(summaryOf(t),
                ElementsAre(Pair("cdId", "s"), Pair("type", "SELECTOR"), Pair("总数", "0"), Pair("限制", "0")))
        << text;
    EXPECT_TRUE(t.Headers.empty());
    EXPECT_TRUE(t.Rows.empty());
    EXPECT_TRUE(buildCardPreviewSchema(reply, "SELECTOR").empty());
  }
}

TEST(PreviewSchema, ChartAndSelectorColumns) {
  const Json reply = Json::parse(R"({"chartMain":{
    "row": {"meta": [{"title": "城市", "fdType": "STRING"}, {"title": "城市"}]},
    "column": {"values": [[{"title": "2023", "fdType": "G"}, {"title": "销售额", "fdType": "DOUBLE"}],
                          [{"title": "2024", "fdType": "G"}, "gap"],
                          [{"title": "x", "fdType": "G"}, {"title": "y"}]]}}})");
  const auto schema = buildCardPreviewSchema(reply, "CHART");
  const auto table = buildChartTabular(reply, "c", {});
  // The loop below indexes both lists with one counter, so a size mismatch has to stop the test
  // here.
  ASSERT_EQ(schema.size(), table.Headers.size());
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& c : schema) got.emplace_back(c.Name, c.Type);
  // A column's type comes from its last object level. The gap falls back to the level above and
  // gives "G", but y is an object without fdType, so it gives "-" and does not borrow from x.
  EXPECT_THAT(got, ElementsAre(Pair("城市", "STRING"), Pair("城市 [2]", "-"), Pair("2023 > 销售额", "DOUBLE"),
                               Pair("2024 > \\<missing level 2>", "G"), Pair("x > y", "-")));
  for (size_t i = 0; i < schema.size(); ++i) EXPECT_EQ(schema[i].Name, table.Headers[i]);

  const auto sel = buildCardPreviewSchema(Json::parse(R"({"result": [{"b": 1, "a": 2}]})"), "TREE_SELECTOR");
  ASSERT_EQ(sel.size(), 2u);
  EXPECT_EQ(sel[0].Name, "a");
  EXPECT_EQ(sel[1].Type, "-");
  EXPECT_TRUE(buildCardPreviewSchema(Json::object(), "CHART").empty());
}

TEST(PreviewSchema, FilterByResolvedNames) {
  const std::vector<cardPreviewSchemaColumn> schema = {{"城市", "STRING"}, {"Sales", "DOUBLE"}, {"sales", "INT"}};
  auto names = [](const std::vector<cardPreviewSchemaColumn>& s) {
    std::vector<std::string> out;
    for (const auto& c : s) out.push_back(c.Name);
    return out;
  };
  // The result follows the order of the request, not of the schema, and unknown names drop out.
  EXPECT_THAT(names(filterCardPreviewSchema(schema, {"sales", "城市", "nope"})), ElementsAre("sales", "城市"));
  // Without an exact match, case is folded and the first hit wins.
  EXPECT_THAT(names(filterCardPreviewSchema(schema, {"SALES"})), ElementsAre("Sales"));
  // When nothing matches, the whole schema comes back, just as for an empty request.
  EXPECT_THAT(names(filterCardPreviewSchema(schema, {"nope"})), ElementsAre("城市", "Sales", "sales"));
  EXPECT_THAT(names(filterCardPreviewSchema(schema, {})), ElementsAre("城市", "Sales", "sales"));
  EXPECT_EQ(cardPreviewSchemaIndex(schema, "x"), -1);
}

TEST(ColumnReference, ResolvesHeadersAndAliases) {
  const auto years = buildChartTabular(Json::parse(kYearReply), "c", {});
  struct Case {
    std::string ref;
    std::string want;
  };
  // Unknown and empty references succeed and come back unchanged; only ambiguity is an error.
  for (const Case& c :
       std::vector<Case>{{"2023 > 销售额", "2023 > 销售额"}, {"城市", "城市"}, {"", ""}, {"不存在", "不存在"}}) {
    auto got = resolveCardColumnReference(years, c.ref);
    ASSERT_TRUE(got.ok()) << c.ref;
    EXPECT_EQ(*got, c.want);
  }
  // Both year columns have the alias 销售额, so the error lists their full paths for the user to
  // choose from.
  auto ambiguous = resolveCardColumnReference(years, "销售额");
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(ambiguous.error().Message(), "列名 \"销售额\" 存在歧义，请使用完整路径：2023 > 销售额, 2024 > 销售额");

  // One ambiguous entry fails the whole list, even between two good ones.
  auto list = resolveCardColumnReferences(years, {"城市", "销售额", "2024 > 销售额"});
  EXPECT_FALSE(list.ok());
  auto fine = resolveCardColumnReferences(years, {"城市", "2024 > 销售额"});
  ASSERT_TRUE(fine.ok());
  EXPECT_THAT(*fine, ElementsAre("城市", "2024 > 销售额"));

  const auto escaped =
      buildChartTabular(Json::parse(R"({"chartMain":{"column":{"values":[[{"title":"a>b"}]]}}})"), "c", {});
  // The alias holds the unescaped title and matches without regard to case, but the result is the
  // escaped header.
  auto viaAlias = resolveCardColumnReference(escaped, "A>B");
  ASSERT_TRUE(viaAlias.ok());
  EXPECT_EQ(*viaAlias, "a\\>b");
}

TEST(ColumnReference, CaseAndAliasFallbacks) {
  render::TabularData t;
  t.Headers = {"Sales", "sales", "城市", "x"};
  EXPECT_EQ(*resolveCardColumnReference(t, "sales"), "sales");  // exact wins over folded
  EXPECT_FALSE(resolveCardColumnReference(t, "SALES").ok());    // two folded matches
  // Aliases not one per header: taken per column, then from header rows, then the header.
  t.HeaderAliases = {"", "", "city"};
  // Three aliases face four headers, so column x has none of its own and takes "top" from the
  // header rows, whose lower entry is blank.
  t.HeaderRows = {{"", "", "", "top"}, {"", "", "", ""}};
  EXPECT_EQ(*resolveCardColumnReference(t, "CITY"), "城市");
  EXPECT_EQ(*resolveCardColumnReference(t, "top"), "x");
  auto err = resolveCardColumnReference(t, "\"q\"");
  EXPECT_EQ(*err, "\"q\"");
  // Quotes inside the name are escaped so that the quoted part of the message stays readable.
  EXPECT_EQ(ambiguousCardColumnError("a\"b", {"x", "y"}).Message(), "列名 \"a\\\"b\" 存在歧义，请使用完整路径：x, y");
}

}  // namespace
}  // namespace tessvar::cmdcore::card
