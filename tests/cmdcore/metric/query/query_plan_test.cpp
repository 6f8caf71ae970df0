// The pure steps of `metric query` planning over the query fixture: dimension
// resolution and field maps, the advanced-calculation objects and windows,
// sort entries and the card choice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cmdcore/metric/json_text.h"
#include "cmdcore/metric/query/advcalc.h"
#include "cmdcore/metric/query/dims.h"
#include "cmdcore/metric/query/filterplan.h"
#include "cmdcore/metric/query/query.h"
#include "cmdcore/metric/query/sorting.h"
#include "fakebi/metric.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {
namespace {

using metrictest::parseJSON;
using support::Json;

// Decodes the fixture afresh on each call and hands out the inner response object, so a test owns
// its copy.
Json queryMetric() { return parseJSON(fakebi::kMetricM3Reply)["response"]; }

// The decoded value, or the error's text.
template <class T>
std::string outcome(const support::Result<T>& r, std::string (*show)(const T&)) {
  // Values and errors are folded into one text, which lets a table row state either of them in a
  // single want column. The "error: " prefix is the same one expectedOf looks for.
  return r.ok() ? show(*r) : "error: " + r.error().Message();
}
std::string showJSON(const Json& v) { return v.dump(); }
std::string showList(const std::vector<Json>& v) { return Json(v).dump(); }
// An empty optional becomes the word none, which expectedOf passes through without parsing.
std::string showOptional(const std::optional<Json>& v) { return v ? v->dump() : "none"; }
// The expected text of a table row: compact JSON, or an error as it stands.
std::string expectedOf(const std::string& want) {
  // rfind with position 0 is a prefix test. Other texts are parsed and dumped again, so spacing in
  // a row's literal does not affect the comparison.
  return want.rfind("error: ", 0) == 0 || want == "none" ? want : parseJSON(want).dump();
}

TEST(MetricQueryDims, NormalisedSpecsSplitTrimAndDropRepeats) {
  // The ASCII comma and the Chinese marks ， and 、 all separate names, but a space does not: "订单日期
  // toMonth" stays whole. Of the repeated 日期 and 城市 the first occurrence keeps its place.
  EXPECT_EQ(normalizeMetricQueryDims({"日期，城市、日期", " 城市 ", ",", "订单日期 toMonth"}),
            (std::vector<std::string>{"日期", "城市", "订单日期 toMonth"}));
  // Input made of separators and blanks gives an empty list, not a list with empty names.
  EXPECT_TRUE(normalizeMetricQueryDims({" , 、"}).empty());
}

// The whole text is tried as a name before its last word is read as a granularity. That is why
// "订单日期 toMonth" finds a field of that name, while "日期 tomonth" is split and leads to the child
// field f_date_MONTH.
TEST(MetricQueryDims, EachSpecResolvesByTheFirstRuleThatApplies) {
  const Json detail = queryMetric();
  struct Case {
    const char* spec;
    std::string want;
  };
  // A last word starting with "to" in either case is taken for a modifier: Total is refused as a
  // granularity, but 名称 leaves "城市 名称" an unknown dimension. toDate and toDay both yield the base
  // date field itself, not a child. A known granularity the field does not offer is refused with
  // the list of those it has, which is 无 for the text field 区域.
  const Case cases[] = {
      // A physical name that looks like a date form is never split.
      {"订单日期 toMonth",
       R"({"name":"订单日期 toMonth","alias":"订单日期 toMonth","fdType":"STRING","metaType":"DIM",)"
       R"("key":"f_month_label","fdId":"f_month_label","dsId":"ds-orders"})"},
      {"日期 tomonth",
       R"~({"name":"日期(月)","alias":"日期(月)","fdType":"SUB_DATE","metaType":"DIM","key":"f_date_MONTH",)~"
       R"("fdId":"f_date_MONTH","dsId":"ds-orders","parentFdName":"日期","granularity":"month"})"},
      {"日期  TODATE", R"({"name":"日期","alias":"日期","fdType":"DATE","metaType":"DIM","key":"f_date",)"
                       R"("fdId":"f_date","dsId":"ds-orders"})"},
      {"日期 toDay", R"({"name":"日期","alias":"日期","fdType":"DATE","metaType":"DIM","key":"f_date",)"
                     R"("fdId":"f_date","dsId":"ds-orders"})"},
      {"日期 toHour",
       "error: [METRIC_UNSUPPORTED_DATE_GRANULARITY] 指标 订单量 的维度 \"日期\" 不支持日期粒度 HOUR；"
       "当前可用粒度: YEAR, MONTH, DAY(基础字段)"},
      {"区域 toYear",
       "error: [METRIC_UNSUPPORTED_DATE_GRANULARITY] 指标 订单量 的维度 \"区域\" 不支持日期粒度 YEAR；当前可用粒度: "
       "无"},
      {"日期 toDays",
       "error: [METRIC_INVALID_DATE_GRANULARITY] 日期粒度修饰符 \"toDays\" 不受支持，可选: toYear, toQuarter, toMonth, "
       "toWeek, toDayOfWeek, toDate/toDay, toHour, toMinute, toSecond"},
      {"Gross Total",
       "error: [METRIC_INVALID_DATE_GRANULARITY] 日期粒度修饰符 \"Total\" 不受支持，可选: toYear, toQuarter, toMonth, "
       "toWeek, toDayOfWeek, toDate/toDay, toHour, toMinute, toSecond"},
      {"城市 名称", "error: [METRIC_UNSUPPORTED_DIMENSION] 指标 订单量 不支持维度 \"城市 名称\""},
      {"金额 toMonth",
       "error: [METRIC_UNSUPPORTED_DIMENSION] 指标 订单量 不支持基础维度 \"金额\"（来自 \"金额 toMonth\"）"},
      {"数量", "error: [METRIC_UNSUPPORTED_DIMENSION] 指标 订单量 不支持维度 \"数量\""},
      // Two fields under one public name: the name is ambiguous, each
      // physical name still resolves and carries the public name.
      {"门店",
       "error: [METRIC_AMBIGUOUS_DIMENSION] 指标 订单量 中公共维度 \"门店\" 对应多个物理字段，请改用唯一的物理字段名"},
      {"门店 toMonth",
       "error: [METRIC_AMBIGUOUS_DIMENSION] 指标 订单量 中基础维度 \"门店\" 对应多个字段，请使用唯一名称或别名"},
      {"门店B", R"({"name":"门店B","alias":"门店","fdType":"STRING","metaType":"DIM","key":"f_store_b",)"
                R"("fdId":"f_store_b","dsId":"ds-orders"})"},
      {"区域", R"({"name":"城市","alias":"区域","fdType":"STRING","metaType":"DIM","key":"f_city","fdId":"f_city",)"
               R"("dsId":"ds-orders"})"},
      {"所在城市", R"({"name":"城市","alias":"区域","fdType":"STRING","metaType":"DIM","key":"f_city",)"
                   R"("fdId":"f_city","dsId":"ds-orders"})"},
      // A child of a field with a public dimension.
      {"区县", R"~({"name":"区县","alias":"区域(区县)","fdType":"STRING","metaType":"DIM","key":"f_district",)~"
               R"("fdId":"f_district","dsId":"ds-orders"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(metricQueryResolveDimension(detail, c.spec), showJSON), expectedOf(c.want)) << c.spec;
  }
  // Every member of the dimension object is there even when the field has
  // nothing but a name.
  Json bare = parseJSON(R"({"name": "m", "applicableDims": [{"name": "渠道"}]})");
  // The name also fills alias and key, metaType falls back to DIM and fdType to an empty text.
  // fdId and dsId are left out instead of being written empty.
  EXPECT_EQ(outcome(metricQueryResolveDimension(bare, "渠道"), showJSON),
            expectedOf(R"({"name":"渠道","alias":"渠道","fdType":"","metaType":"DIM","key":"渠道"})"));
}

TEST(MetricQueryDims, FieldMapsHoldTheFieldsThePublicNamesAndTheMetric) {
  const Json detail = queryMetric();
  // Collects the names alone; their order in the map is not part of the check.
  auto keys = [](const filter::FieldMap& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
  };
  filter::FieldMap baseMap = metricQueryBaseFieldInfoMap(detail);
  // The matcher demands exactly these names. The public name 区域 is present beside the physical
  // ones, but the ambiguous 门店 is absent, so a filter cannot silently pick one of its two fields.
  EXPECT_THAT(keys(baseMap), ::testing::UnorderedElementsAre("城市", "区县", "门店A", "门店B", "订单日期 toMonth",
                                                             "日期", "日期(年)", "日期(月)", "数量", "备注", "区域"));
  // A public name leads to the physical field behind it: 区域 and 城市 share f_city.
  EXPECT_EQ(baseMap.at("区域").FdID, "f_city");
  EXPECT_EQ(baseMap.at("日期(月)").FdType, "SUB_DATE");
  EXPECT_EQ(baseMap.at("数量").DatasetID, "ds-orders");

  filter::FieldMap all = metricQueryFieldInfoMap(detail);
  // Must hold before the at() calls below, which throw on a missing key.
  ASSERT_TRUE(all.count("订单量"));
  // The metric is entered like a field, with its own id in place of a field id.
  EXPECT_EQ(all.at("订单量").FdID, "m3");
  EXPECT_EQ(all.at("订单量").FdType, "DOUBLE");

  filter::FieldMap filterable = metricQueryFilterFieldInfoMap(detail);
  EXPECT_FALSE(filterable.count("备注"));
  EXPECT_FALSE(filterable.count("订单量"));
  // Exactly one name fewer than the base map, which together with the missing 备注 shows that the
  // other fields were not lost along the way.
  EXPECT_EQ(filterable.size(), baseMap.size() - 1);
}

// Starts from default options and applies one row's changes, so a row names just the flags it is
// about.
metricOptions calcOptions(const std::function<void(metricOptions&)>& set) {
  metricOptions o;
  set(o);
  return o;
}

// A flag that depends on another is checked first, then the number of main calculations. The order
// shows in the messages, since the first failing check is the one reported.
TEST(MetricQueryAdvCalc, ChecksRunInOrderAndAdvCalcJSONSkipsThem) {
  struct Case {
    std::function<void(metricOptions&)> set;
    std::string want;
  };
  const Case cases[] = {
      {[](metricOptions& o) { o.queryCompareValue = "rate"; }, "--compare-value 需要和 --compare 一起使用"},
      {[](metricOptions& o) {
         o.queryPercentageDim = "城市";
         // A blank value counts as not given. Otherwise the --compare-value check, which comes
         // earlier, would answer instead of the percentage one.
         o.queryCompareValue = " ";
       },
       "--percentage-dim 需要和 --percentage 一起使用"},
      {[](metricOptions& o) { o.queryRecentBase = "2024-05-15"; }, "--recent-base 需要和 --recent 一起使用"},
      {[](metricOptions& o) { o.queryRankOrder = "asc"; }, "--rank-dim / --rank-order 需要和 --rank-top 一起使用"},
      {[](metricOptions& o) {
         o.queryCompare = "yoy";
         o.queryXTD = "ytd";
       },
       "泛化查询参数当前仅支持一种主计算，请在 compare / xtd / last / recent / percentage / rank / adv-calc-json "
       "中选择一种"},
      {[](metricOptions& o) {
         o.queryLast = true;
         // A positive rank count is a main calculation of its own, so together with --last there
         // are two and the call is refused.
         o.queryRankTop = 3;
       },
       "泛化查询参数当前仅支持一种主计算，请在 compare / xtd / last / recent / percentage / rank / adv-calc-json "
       "中选择一种"},
      {[](metricOptions& o) {
         o.queryCompare = "yoy";
         o.queryXTD = "ytd";
         // The raw JSON takes over: two main calculations that were refused above now pass.
         o.queryAdvCalcJSON = "{}";
       },
       ""},
      {[](metricOptions& o) {
         o.queryRankTop = 5;
         o.queryRankDim = "城市";
       },
       ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    support::Error err = validateMetricQueryGenericParameters(calcOptions(cases[i].set));
    // Success is compared as an empty text.
    EXPECT_EQ(err ? err.Message() : "", cases[i].want) << "case " << i;
  }
}

TEST(MetricQueryAdvCalc, EachCalculationBuildsItsObjectAndAlias) {
  const Json detail = queryMetric();
  // A metric without a time dimension. Comparison and --last refuse it, whereas --xtd works on it
  // because its object holds no date field.
  const Json noTime =
      parseJSON(R"({"id": "m9", "name": "无时间", "applicableDims": [{"fdId": "f_c", "name": "城市"}]})");
  struct Case {
    std::function<void(metricOptions&)> set;
    // Points at one of the two local details above, which live until the test ends.
    const Json* detail;
    // The query's dimensions, which matter for --recent: its object records their finest time
    // level when that differs from the unit.
    std::vector<std::string> dims;
    std::string want;
    // Checked for failing rows as well, because the alias is built from the flags alone and does
    // not depend on a valid calculation.
    std::string alias;
  };
  // Words are trimmed and compared without regard to case, so " YoY " works and gives the suffix
  // _yoy. The unit then sets both offsetType and granularity, and the offset of 1 means one such
  // period back.
  const Case cases[] = {
      {[](metricOptions& o) { o.queryCompare = " YoY "; },
       &detail,
       {},
       R"({"advType":"COMPARATIVE","advValue":{"advType":"COMPARATIVE","dateFdId":"f_date","valueType":"VALUE",)"
       R"("offset":1,"offsetType":"YEAR","granularity":"YEAR"}})",
       "订单量_yoy"},
      {[](metricOptions& o) {
         o.queryCompare = "mom";
         // Written as RATE in the object. Without this flag the value type is VALUE, as in the row
         // before.
         o.queryCompareValue = "Rate";
       },
       &detail,
       {},
       R"({"advType":"COMPARATIVE","advValue":{"advType":"COMPARATIVE","dateFdId":"f_date","valueType":"RATE",)"
       R"("offset":1,"offsetType":"MONTH","granularity":"MONTH"}})",
       "订单量_mom"},
      // The time dimension is looked for before the word is checked.
      {[](metricOptions& o) { o.queryCompare = "yearly"; },
       &noTime,
       {},
       "error: 指标 无时间 缺少时间维度，无法执行时间类泛化查询",
       "无时间_yearly"},
      {[](metricOptions& o) { o.queryCompare = "yearly"; },
       &detail,
       {},
       "error: --compare 仅支持 yoy|mom|qoq|wow|dod",
       "订单量_yearly"},
      {[](metricOptions& o) {
         o.queryCompare = "dod";
         // The comparison word is valid here, so the error comes from the value word; the alias
         // still gets its _dod.
         o.queryCompareValue = "ratio";
       },
       &detail,
       {},
       "error: --compare-value 仅支持 value|rate|rawdata",
       "订单量_dod"},
      {[](metricOptions& o) { o.queryXTD = "MTD"; },
       &noTime,
       {},
       R"({"advType":"XTD","advValue":{"advType":"XTD","granularity":"MONTH","includeCurrentValue":true}})",
       "无时间_mtd"},
      {[](metricOptions& o) { o.queryXTD = "htd"; },
       &detail,
       {},
       "error: --xtd 仅支持 ytd|qtd|mtd|wtd|dtd",
       "订单量_htd"},
      {[](metricOptions& o) { o.queryLast = true; },
       &detail,
       {},
       R"({"advType":"LAST","advValue":{"advType":"LAST","dateFdId":"f_date"}})",
       "订单量_last"},
      {[](metricOptions& o) { o.queryLast = true; },
       &noTime,
       {},
       "error: 指标 无时间 缺少时间维度，无法执行时间类泛化查询",
       "无时间_last"},
      {[](metricOptions& o) {
         // The current period is included, so 7 days give the offsets 6 and 0, and 2m further down
         // gives 1 and 0. Among the dimensions the month is finer than the year, hence MONTH is
         // reported beside the unit DAY; the text field 城市 plays no part. The alias lower-cases 7D
         // to 7d.
         o.queryRecent = "7D";
         o.queryRecentBase = " 2024-05-15 ";
       },
       &detail,
       {"城市", "日期 toMonth", "日期(年)"},
       R"({"advType":"RECENT_X","advValue":{"advType":"RECENT_X","granularity":"DAY","baselineOffset":[6,0],)"
       R"("includeCurrentValue":true,"baseline":"2024-05-15","actualFinestDimGranularityOpt":"MONTH"}})",
       "订单量_recent_7d"},
      // A day-level time dimension equals the unit: nothing added.
      {[](metricOptions& o) { o.queryRecent = "+3d"; },
       &detail,
       {"日期"},
       R"({"advType":"RECENT_X","advValue":{"advType":"RECENT_X","granularity":"DAY","baselineOffset":[2,0],)"
       R"("includeCurrentValue":true}})",
       "订单量_recent_+3d"},
      {[](metricOptions& o) { o.queryRecent = "2m"; },
       &detail,
       {"日期 toYear"},
       R"({"advType":"RECENT_X","advValue":{"advType":"RECENT_X","granularity":"MONTH","baselineOffset":[1,0],)"
       R"("includeCurrentValue":true,"actualFinestDimGranularityOpt":"YEAR"}})",
       "订单量_recent_2m"},
      {[](metricOptions& o) { o.queryPercentage = true; },
       &detail,
       {},
       R"({"advType":"LEVEL_PERCENTAGE","advValue":{"advType":"LEVEL_PERCENTAGE","auto":true}})",
       "订单量_percentage"},
      {[](metricOptions& o) {
         o.queryPercentage = true;
         // Naming a dimension switches auto off and adds its field id. The trimmed public name 区域
         // resolves to f_city through the same rules as a query dimension.
         o.queryPercentageDim = " 区域 ";
       },
       &detail,
       {},
       R"({"advType":"LEVEL_PERCENTAGE","advValue":{"advType":"LEVEL_PERCENTAGE","auto":false,"tfdId":"f_city"}})",
       "订单量_percentage"},
      {[](metricOptions& o) {
         o.queryPercentage = true;
         // The resolver's error comes through unchanged, without a mention of the percentage flag.
         o.queryPercentageDim = "门店";
       },
       &detail,
       {},
       "error: [METRIC_AMBIGUOUS_DIMENSION] 指标 订单量 中公共维度 \"门店\" 对应多个物理字段，请改用唯一的物理字段名",
       "订单量_percentage"},
      {[](metricOptions& o) { o.queryRankTop = 5; },
       &detail,
       {},
       R"({"advType":"RANK","advValue":{"advType":"RANK","calDimension":"FIELD","rankType":"RANK","sorting":"DESC",)"
       R"("topN":{"topType":"CUSTOM_NUMBER","count":5,"calculationType":"COUNT"}}})",
       "订单量_rank"},
      {[](metricOptions& o) {
         // The count goes into topN and the order is upper-cased; without an order the row above
         // got DESC. The partition field tfdId appears only when a dimension is named.
         o.queryRankTop = 3;
         o.queryRankOrder = "ASC";
         o.queryRankDim = "门店A";
       },
       &detail,
       {},
       R"({"advType":"RANK","advValue":{"advType":"RANK","calDimension":"FIELD","rankType":"RANK","sorting":"ASC",)"
       R"("topN":{"topType":"CUSTOM_NUMBER","count":3,"calculationType":"COUNT"},"tfdId":"f_store_a"}})",
       "订单量_rank"},
      {[](metricOptions& o) {
         o.queryRankTop = 3;
         // An unknown order is refused instead of falling back to DESC.
         o.queryRankOrder = "top";
       },
       &detail,
       {},
       "error: --rank-order 仅支持 asc|desc",
       "订单量_rank"},
      // Sent as given; the other flags are neither checked nor used, but
      // still name the result column.
      {[](metricOptions& o) {
         // 12345678901 does not fit in 32 bits and must come out as the same integer, with 1.5
         // kept as a fraction. For the alias the comparison goes ahead of the xtd word, so bogus
         // leaves no trace.
         o.queryAdvCalcJSON = R"( {"advType": "CUSTOM", "advValue": {"n": 12345678901, "f": 1.5}} )";
         o.queryCompare = "yoy";
         o.queryXTD = "bogus";
       },
       &detail,
       {},
       R"({"advType":"CUSTOM","advValue":{"n":12345678901,"f":1.5}})",
       "订单量_yoy"},
      {[](metricOptions& o) { o.queryAdvCalcJSON = "null"; }, &detail, {}, "none", "订单量"},
      {[](metricOptions&) {}, &detail, {}, "none", "订单量"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    metricOptions o = calcOptions(cases[i].set);
    EXPECT_EQ(outcome(buildMetricQueryAdvCalc(o, *cases[i].detail, cases[i].dims), showOptional),
              expectedOf(cases[i].want))
        << "case " << i;
    // The alias is computed by a separate function, so its rules have to stay in step with the
    // builder's by hand.
    EXPECT_EQ(metricQueryAdvancedAlias(o, *cases[i].detail), cases[i].alias) << "case " << i;
  }
  metricOptions bad;
  bad.queryAdvCalcJSON = "{bad";
  auto decoded = buildMetricQueryAdvCalc(bad, detail, {});
  ASSERT_FALSE(decoded.ok());
  // Only the start is compared, because the rest of the message comes from the JSON parser.
  EXPECT_THAT(decoded.error().Message(), ::testing::StartsWith("解析 --adv-calc-json 失败: "));
  // Valid JSON that is not an object is refused as well; null is the exception and means no
  // calculation, as in the table.
  bad.queryAdvCalcJSON = "[1]";
  EXPECT_FALSE(buildMetricQueryAdvCalc(bad, detail, {}).ok());
}

// The window starts at the first day of the period holding the base date, moved back by N - 1
// periods, and ends on the base date itself, not at the end of that period.
TEST(MetricQueryAdvCalc, RecentBaseWindowsEndWithTheBasePeriod) {
  const Json detail = queryMetric();
  // Shared by a missing number, a missing unit, zero, a negative count and counts too large to
  // use. An unknown unit letter such as 7x has a message of its own.
  const std::string format = "error: --recent 格式错误，示例：7d、4w、3m、2q、2y";
  struct Case {
    const char* recent;
    // Two-digit months and dashes are required, and the day must exist: 2024-02-30 has the right
    // form and is still refused.
    const char* base;
    std::string want;  // the window, or the error
  };
  // For 2w, 2024-05-15 is a Wednesday; its week began on Monday 05-13 and one week earlier is
  // 05-06. For 14m, May 2024 less 13 months is April 2023. For 2024y, 2024 - 2023 gives year 1,
  // the earliest accepted; 2025y would reach year 0 and is refused. The huge day and week counts
  // must end in the same error, not in an overflowed date.
  const Case cases[] = {
      {"2w", "2024-05-15", "2024-05-06..2024-05-15"},
      {"1w", "2024-05-19", "2024-05-13..2024-05-19"},  // a Sunday ends the week begun on Monday
      {"3m", "2024-05-15", "2024-03-01..2024-05-15"},
      {"14m", "2024-05-15", "2023-04-01..2024-05-15"},
      {"2q", "2024-05-15", "2024-01-01..2024-05-15"},
      {"1q", "2024-05-15", "2024-04-01..2024-05-15"},
      {"3q", "2024-12-31", "2024-04-01..2024-12-31"},
      {"1y", "2024-05-15", "2024-01-01..2024-05-15"},
      {"3d", "2024-05-15", "2024-05-13..2024-05-15"},
      {"3d", "2024-03-01", "2024-02-28..2024-03-01"},
      {"+7d", "2024-05-15", "2024-05-09..2024-05-15"},
      {"2024y", "2024-05-15", "0001-01-01..2024-05-15"},
      {"3d", "2024-02-30", "error: --recent-base 格式错误，要求 YYYY-MM-DD"},
      {"3d", "2024-5-15", "error: --recent-base 格式错误，要求 YYYY-MM-DD"},
      {"3d", "2024/05/15", "error: --recent-base 格式错误，要求 YYYY-MM-DD"},
      {"0d", "2024-05-15", format},
      {"d", "2024-05-15", format},
      {"7", "2024-05-15", format},
      {"-7d", "2024-05-15", format},
      {"99999999999999999999d", "2024-05-15", format},
      {"2025y", "2024-05-15", format},
      {"1000000000d", "2024-05-15", format},
      {"9223372036854775807w", "2024-05-15", format},
      {"7x", "2024-05-15", "error: --recent 仅支持 d|w|m|q|y 后缀"},
  };
  for (const Case& c : cases) {
    metricOptions o;
    o.queryRecent = c.recent;
    o.queryRecentBase = c.base;
    auto filter = metricQueryRecentBaseFilter(o, detail);
    std::string got;
    // Three outcomes are told apart: an error, no filter at all, and a filter whose two bounds are
    // joined for the comparison.
    if (!filter.ok()) {
      got = "error: " + filter.error().Message();
    } else if (!*filter) {
      got = "none";
    } else {
      // The first dereference opens the result, the second the optional inside it; both were
      // tested in the branches above.
      const Json& values = (**filter)["filterValue"];
      got = values[0].get<std::string>() + ".." + values[1].get<std::string>();
    }
    EXPECT_EQ(got, c.want) << c.recent << " " << c.base;
  }

  metricOptions o;
  o.queryRecent = "2w";
  o.queryRecentBase = "2024-05-15";
  auto full = metricQueryRecentBaseFilter(o, detail);
  EXPECT_EQ(outcome(full, showOptional),
            expectedOf(R"({"name":"日期","fdId":"f_date","fdType":"DATE","metaType":"DIM","filterType":"BT",)"
                       R"("filterValue":["2024-05-06","2024-05-15"]})"));
  // A time dimension with nothing but an id is enough: the name falls back to 日期 and the type to
  // DATE.
  Json unnamed = parseJSON(R"({"name": "x", "timeDim": {"fdId": "f_t"}})");
  EXPECT_EQ(outcome(metricQueryRecentBaseFilter(o, unnamed), showOptional),
            expectedOf(R"({"name":"日期","fdId":"f_t","fdType":"DATE","metaType":"DIM","filterType":"BT",)"
                       R"("filterValue":["2024-05-06","2024-05-15"]})"));
  Json noTime = parseJSON(R"({"name": "x"})");
  EXPECT_EQ(outcome(metricQueryRecentBaseFilter(o, noTime), showOptional),
            "error: 指标 x 缺少时间维度，无法执行时间类泛化查询");
  // Without a base date there is no window to compute, so a blank one yields no filter even though
  // --recent is set.
  o.queryRecentBase = " ";
  EXPECT_EQ(outcome(metricQueryRecentBaseFilter(o, detail), showOptional), "none");
}

// A target that resolves becomes an entry with the field's ids; one that does not is either kept
// bare, with name and ordering alone, or refused, depending on cardRule and the active
// calculation.
TEST(MetricQuerySorting, TargetsBecomeResolvedOrBareEntries) {
  const Json detail = queryMetric();
  // The suffix list as the refusal quotes it. The recent suffix ends in a wildcard because the
  // window text becomes part of the column name.
  const std::string suffixes = "_yoy/_mom/_qoq/_wow/_dod/_ytd/_qtd/_mtd/_wtd/_dtd/_last/_recent_*/_percentage/_rank";
  struct Case {
    const char* asc;
    const char* desc;
    // When true, an unknown name such as 同比增长 is kept bare for a later check against the saved
    // card. Ambiguous names and unsupported granularities are refused even then.
    bool cardRule;
    // The calculation in force. Its own result column is a valid target without the card rule:
    // with YoY the name 订单量_yoy passes, but 订单量_mom under yoy does not.
    const char* compare;
    std::string want;
  };
  // The metric sorts by its id, and a numeric field such as 数量 is accepted although it is no
  // dimension, then without an alias. Dimensions carry one, so 所在城市 and 城市 end in the same entry.
  const Case cases[] = {
      {"城市", "", true, "",
       R"([{"name":"城市","ordering":"asc","key":"f_city","fdId":"f_city","dsId":"ds-orders","fdType":"STRING",)"
       R"("metaType":"DIM","alias":"区域"}])"},
      {" ", " 订单量 ", false, "", R"([{"name":"订单量","ordering":"desc","key":"m3","id":"m3","metaType":"METRIC"}])"},
      {"数量", "", false, "",
       R"([{"name":"数量","ordering":"asc","key":"f_qty","fdId":"f_qty","dsId":"ds-orders","fdType":"DOUBLE",)"
       R"("metaType":"METRIC"}])"},
      {"日期 toMonth", "", true, "",
       R"~([{"name":"日期(月)","ordering":"asc","key":"f_date_MONTH","fdId":"f_date_MONTH","dsId":"ds-orders",)~"
       R"~("fdType":"SUB_DATE","metaType":"DIM","alias":"日期(月)","parentFdName":"日期","granularity":"month"}])~"},
      {"所在城市", "", false, "",
       R"([{"name":"城市","ordering":"asc","key":"f_city","fdId":"f_city","dsId":"ds-orders","fdType":"STRING",)"
       R"("metaType":"DIM","alias":"区域"}])"},
      {"", "日期 toHour", true, "",
       "error: [METRIC_UNSUPPORTED_DATE_GRANULARITY] 指标 订单量 的维度 \"日期\" 不支持日期粒度 HOUR；"
       "当前可用粒度: YEAR, MONTH, DAY(基础字段)"},
      {"门店", "", true, "",
       "error: [METRIC_AMBIGUOUS_DIMENSION] 指标 订单量 中公共维度 \"门店\" 对应多个物理字段，请改用唯一的物理字段名"},
      {"同比增长", "", true, "", R"([{"name":"同比增长","ordering":"asc"}])"},
      {"", "", true, "", "[]"},
      {"订单量_yoy", "", false, "YoY", R"([{"name":"订单量_yoy","ordering":"asc"}])"},
      {"订单量_yoy", "", false, "",
       "error: [METRIC_UNSUPPORTED_DIMENSION] 指标 订单量 不支持排序字段 "
       "\"订单量_yoy\"；排序目标可以是适用维度、指标名 "
       "\"订单量\"，或泛化结果列名 <订单量>_<后缀>（" +
           suffixes + "），请先用 `tessvar metric get` 核对字段"},
      {"订单量_mom", "", false, "yoy",
       "error: [METRIC_UNSUPPORTED_DIMENSION] 指标 订单量 不支持排序字段 "
       "\"订单量_mom\"；排序目标可以是适用维度、指标名 "
       "\"订单量\"，或泛化结果列名 <订单量>_<后缀>（" +
           suffixes + "），请先用 `tessvar metric get` 核对字段"},
  };
  for (const Case& c : cases) {
    metricOptions o;
    o.queryCompare = c.compare;
    EXPECT_EQ(outcome(metricQuerySortingWithCardDerived(c.asc, c.desc, detail, c.cardRule, o), showList),
              expectedOf(c.want))
        << c.asc << "|" << c.desc;
  }
}

TEST(MetricQuerySorting, RecentQueriesSortByTheirFirstDateDimension) {
  const Json detail = queryMetric();
  metricOptions o;
  o.queryRecent = "7d";
  o.queryRecentBase = "2024-05-15";
  // 金额 is not a dimension and 城市 is not a date, so both are passed over without an error. 日期
  // toMonth comes before 日期 and wins, newest first.
  auto sorting = metricQueryDefaultSorting(detail, {"金额", "城市", "日期 toMonth", "日期"}, o);
  EXPECT_EQ(outcome(sorting, showList),
            expectedOf(R"~([{"name":"日期(月)","ordering":"desc","key":"f_date_MONTH","fdId":"f_date_MONTH",)~"
                       R"~("dsId":"ds-orders","fdType":"SUB_DATE","metaType":"DIM","alias":"日期(月)",)~"
                       R"("parentFdName":"日期","granularity":"month"}])"));
  // No date dimension means no default order, and the result is an empty list, not an error.
  EXPECT_EQ(outcome(metricQueryDefaultSorting(detail, {"城市"}, o), showList), "[]");
  // An explicit sort switches the default off, even with a date dimension at hand.
  o.querySortAsc = "城市";
  EXPECT_EQ(outcome(metricQueryDefaultSorting(detail, {"日期"}, o), showList), "[]");
  o.querySortAsc = "";
  // The default needs the base date as well; --recent alone does not bring it in.
  o.queryRecentBase = "";
  EXPECT_EQ(outcome(metricQueryDefaultSorting(detail, {"日期"}, o), showList), "[]");
}

TEST(MetricQuerySorting, BareEntriesNeedTheSavedCardToConfirmThem) {
  const Json detail = queryMetric();
  // The name has blanks around it on purpose: lookups and messages must use the trimmed form.
  const std::vector<Json> bare = {parseJSON(R"({"name": " 订单量_同比 ", "ordering": "desc"})")};
  const std::vector<Json> resolved = {parseJSON(R"({"name": "城市", "ordering": "asc", "key": "f_city"})")};
  EXPECT_TRUE(metricQuerySortingNeedsCardMeta(bare));
  EXPECT_FALSE(metricQuerySortingNeedsCardMeta(resolved));
  EXPECT_FALSE(metricQuerySortingNeedsCardMeta({}));
  // A dataset id alone is enough to count as resolved; a key is not required.
  EXPECT_FALSE(metricQuerySortingNeedsCardMeta({parseJSON(R"({"name": "x", "dsId": "ds"})")}));

  // A dry run does not read the saved card, so it cannot confirm a bare column and refuses it.
  // Resolved entries pass, since they need no card.
  EXPECT_EQ(
      validateMetricQueryCardSortingForDryRun(detail, bare).Message(),
      "[METRIC_UNSUPPORTED_DIMENSION] 指标 订单量 无法在 dry-run 中确认排序字段 \"订单量_同比\"；保存卡片高级计算列不在"
      "指标详情中，真实执行会读取卡片编辑配置校验，其他排序字段请先用 `tessvar metric get` 核对");
  EXPECT_FALSE(validateMetricQueryCardSortingForDryRun(detail, resolved));

  // Two columns set against each other: the first has an empty advCalc and is no calculated
  // column, the second has an advType and a title that matches once trimmed.
  Json edit = parseJSON(R"({"content": {"meta": {"chartMain": {"zoneData": {"metric": [
      {"name": "订单量", "advCalc": {}},
      {"title": " 订单量_同比 ", "advCalc": {"advType": "COMPARATIVE"}}]}}}}})");
  Json* zone = ensureMetricQueryZoneData(edit);
  // The pointer is dereferenced in the following checks, so a null has to stop the test here.
  ASSERT_NE(zone, nullptr);
  EXPECT_FALSE(validateMetricQueryCardSortingAgainstZoneData(detail, *zone, bare));
  // 城市 is not among the card's columns, yet it passes: resolved entries are not looked up there.
  EXPECT_FALSE(validateMetricQueryCardSortingAgainstZoneData(detail, *zone, resolved));
  // A column without an advanced calculation does not count.
  EXPECT_FALSE(metricQuerySavedAdvancedSortColumn(*zone, "订单量"));
  // The metric's name in a bare entry gets no special treatment. Its saved column has no
  // calculation, so the entry is refused.
  support::Error refused = validateMetricQueryCardSortingAgainstZoneData(
      detail, *zone, {parseJSON(R"({"name": "订单量", "ordering": "asc"})")});
  EXPECT_EQ(
      refused.Message(),
      "[METRIC_UNSUPPORTED_DIMENSION] 指标 订单量 不支持排序字段 \"订单量\"；排序目标可以是适用维度、指标名 "
      "\"订单量\"、"
      "保存卡片中真实存在的高级计算列，或泛化结果列名 <订单量>_<后缀>（_yoy/_mom/_qoq/_wow/_dod/_ytd/_qtd/_mtd/_wtd/"
      "_dtd/_last/_recent_*/_percentage/_rank），请先用 `tessvar metric get` 核对字段");

  // An array in place of the zoneData object gives null, which tells the caller that the card has
  // an unexpected shape.
  Json broken = parseJSON(R"({"content": {"meta": {"chartMain": {"zoneData": []}}}})");
  EXPECT_EQ(ensureMetricQueryZoneData(broken), nullptr);
}

TEST(MetricQueryCard, ChartCardFirstThenValueCard) {
  auto chosen = [](const std::string& reply) {
    // The kind is joined to the id, so a right id taken from the wrong sort of card would still
    // fail the comparison.
    auto card = chooseMetricQueryCard(parseJSON(reply)["response"]);
    return card.ok() ? card->kind + ":" + card->id : "error: " + card.error().Message();
  };
  EXPECT_EQ(chosen(fakebi::kMetricM3Reply), "chart:cd-m3-chart");
  EXPECT_EQ(chosen(fakebi::kMetricM4Reply), "value:cd-m4-value");
  // An empty chart id counts as none, and with no value card to fall back on the choice ends in an
  // error.
  EXPECT_EQ(chosen(R"({"response": {"metricChartConfig": {"metricChartCdId": ""}}})"),
            "error: 指标详情缺少可查询的卡片 ID");
  // An id at the top level is no substitute for the configuration, and a configuration that is
  // text is treated like a missing one.
  EXPECT_EQ(chosen(R"({"response": {"metricChartCdId": "cd-top", "metricChartConfig": "cd"}})"),
            "error: 指标详情缺少 metricChartConfig，无法查询数据");
}

TEST(MetricQueryDryRun, PlanNamesTheGenericModeAndRefusesADetailWithoutName) {
  Runtime rt;
  std::ostringstream out;
  // The runtime holds a plain pointer, so the stream has to stay alive while rt writes to it.
  rt.Out = &out;
  metricFilterPlan plan;
  plan.Root.CombineType = "AND";
  // One group with one condition that takes no values.
  plan.Groups = {{filter::FilterCondition{"城市", "IS_NULL", {}, ""}}};
  ASSERT_FALSE(writeMetricQueryDryRun(rt, "m3", queryMetric(), {"城市"}, plan,
                                      {parseJSON(R"({"name": "城市", "alias": "", "fdId": 7})")}, true));
  Json data = parseJSON(out.str())["data"];
  EXPECT_EQ(data["queryMode"], "metric-data-v2");
  // The group becomes one query object with its own combineType, and the empty value list is
  // written as [] instead of being dropped.
  EXPECT_EQ(data["normalizedQueries"].dump(),
            R"([{"combineType":"AND","conditions":[{"field":"城市","operator":"IS_NULL","values":[]}]}])");
  // Members that are no text are left out like empty ones.
  EXPECT_EQ(data["resolvedDimensions"].dump(), R"([{"name":"城市"}])");

  std::ostringstream none;
  // A fresh stream, so that output of the successful call cannot hide whether the refused one
  // wrote something.
  rt.Out = &none;
  support::Error err = writeMetricQueryDryRun(rt, "m5", parseJSON(R"({"id": "m5"})"), {}, plan, {}, false);
  EXPECT_EQ(err.Message(), "构造指标查询计划 JSON 契约失败: 指标响应缺少稳定契约必填字段: id=\"m5\" name=\"\"");
  // The missing name is noticed before writing starts, so a reader of the output does not get half
  // a plan.
  EXPECT_EQ(none.str(), "");
}

}  // namespace
}  // namespace tessvar::cmdcore::metric
