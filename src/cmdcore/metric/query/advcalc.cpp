/*
 * Turns the calculation flags of a metric query into a single JSON object of a type name and its
 * value. buildMetricQueryAdvCalc takes raw JSON if given; otherwise it validates the flags and
 * hands over to the builder of the one active calculation. Builders that need a time field or
 * dimension look up its fdId in the metric's detail. The date filter of a based recent window and
 * the result column's alias are worked out separately from the same options, so their reading of
 * the flags has to stay in step with the builders.
 */
#include "cmdcore/metric/query/advcalc.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <limits>

#include "cmdcore/metric/query/dims.h"
#include "cmdcore/metric/shared/values.h"
#include "support/dates.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;
using support::Result;

namespace {

std::string trimmed(std::string_view s) { return support::TrimmedCopy(s); }
bool given(std::string_view s) { return !support::IsBlank(s); }

// The calculation words of --compare, --xtd and the --recent units with
// their granularity.
struct advCalcWord {
  const char* compare;
  const char* xtd;
  char unit;
  const char* granularity;
};
// Each row ties three spellings to one granularity: mom, mtd and the unit m all mean MONTH. The
// error texts list the words by hand, and recentWindowStart has its own switch over the units, so
// a new row needs changes there too.
constexpr std::array<advCalcWord, 5> kAdvCalcWords = {{
    {"yoy", "ytd", 'y', "YEAR"},
    {"qoq", "qtd", 'q', "QUARTER"},
    {"mom", "mtd", 'm', "MONTH"},
    {"wow", "wtd", 'w', "WEEK"},
    {"dod", "dtd", 'd', "DAY"},
}};

// Coarsest first; the order of the finest-granularity test.
int advCalcGranularityOrder(std::string_view g) {
  static constexpr std::array<std::string_view, 9> order = {"YEAR",      "QUARTER", "MONTH",  "WEEK",  "DAY",
                                                            "DAYOFWEEK", "HOUR",    "MINUTE", "SECOND"};
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == g) return static_cast<int>(i);
  }
  // Equals the starting bestOrder of the finest-granularity search, so an unknown granularity can
  // never win there.
  return -1;
}

// The type is written twice, inside the value and beside it. LAST, for instance, gives advType
// LAST next to an advValue that holds dateFdId and advType LAST again. The value has to be a JSON
// object, since a key is set on it.
Json advCalcObject(const char* type, Json value) {
  value["advType"] = type;
  return Json{{"advType", type}, {"advValue", std::move(value)}};
}

Error recentFormatError() { return support::NewError("--recent 格式错误，示例：7d、4w、3m、2q、2y"); }

// The "fdId" of a dimension spec resolved for a partition, "" when it has
// none as a text.
Result<std::string> advCalcDimensionFDID(const Json& detail, std::string_view spec) {
  auto dim = metricQueryResolveDimension(detail, trimmed(spec));
  if (!dim.ok()) return dim.error();
  return support::JsonTextMember(*dim, "fdId");
}

std::optional<std::chrono::year_month_day> parseRecentBaseDate(std::string_view text) {
  auto d = support::ParseDateYMD(text);
  if (!d.ok()) return std::nullopt;
  return *d;
}

std::string formatRecentDate(std::chrono::year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// The first day of the window of `count` periods that ends with the period
// of `base`. A window that would begin before 0001-01-01 is refused rather
// than wrapped around.
std::optional<std::chrono::year_month_day> recentWindowStart(std::chrono::year_month_day base, int64_t count,
                                                             char unit) {
  using namespace std::chrono;
  // The period of the base counts as the first one, so a count of 1 steps back 0 periods. The
  // count has to be at least 1, which metricQueryRecentSpec ensures.
  const int64_t back = count - 1;
  const sys_days first{year{1} / January / 1};
  const sys_days b{base};
  // Undoes the index year * 12 + (month - 1). March 2024 is 24290; 24290 / 12 is 2024 and 24290 %
  // 12 + 1 is 3. The callers keep the index at 12 or more, so no negative remainder arises.
  auto fromMonthIndex = [](int64_t index) {
    return year_month_day{year{static_cast<int>(index / 12)} / month{static_cast<unsigned>(index % 12 + 1)} / 1};
  };
  const int64_t monthIndex = int64_t{static_cast<int>(base.year())} * 12 + (static_cast<unsigned>(base.month()) - 1);
  switch (unit) {
    case 'd': {
      // The steps are compared with the days available before anything is subtracted, so a huge
      // count is refused without overflowing the date. With 7d and base 2024-03-10, back is 6 and
      // the start is 2024-03-04.
      if (b < first || back > (b - first).count()) return std::nullopt;
      return year_month_day{b - days{back}};
    }
    case 'w': {
      // ISO weekdays run from 1 for Monday to 7 for Sunday, so this lands on the Monday of the
      // base's week. Sunday 2024-03-10 goes back 6 days to 2024-03-04, and 2w then starts on
      // 2024-02-26.
      const sys_days monday = b - days{weekday{b}.iso_encoding() - 1};
      if (monday < first || back > (monday - first).count() / 7) return std::nullopt;
      return year_month_day{monday - days{back * 7}};
    }
    case 'm': {
      // Index 12 is January of year 1, the earliest month allowed. With 3m and a base in March
      // 2024, 24290 - 2 is 24288, which is 2024-01-01.
      if (monthIndex < 12 || back > monthIndex - 12) return std::nullopt;
      return fromMonthIndex(monthIndex - back);
    }
    case 'q': {
      // Drops to the first month of the quarter. May 2024 is 24292 and becomes 24291, April; 2q
      // then steps back three months to 2024-01-01.
      const int64_t quarterIndex = monthIndex - monthIndex % 3;
      if (quarterIndex < 12 || back > (quarterIndex - 12) / 3) return std::nullopt;
      return fromMonthIndex(quarterIndex - back * 3);
    }
    // Years are handled here, as y has no case of its own; any unit added without a case would be
    // counted in years as well. With 2y and a base in 2024 the start is 2023-01-01.
    default: {
      const int64_t y = static_cast<int>(base.year());
      if (y < 1 || back > y - 1) return std::nullopt;
      return year_month_day{year{static_cast<int>(y - back)} / January / 1};
    }
  }
}

}  // namespace

// Flags that are incomplete alone, such as --rank-order without --rank-top, count here too;
// validation then refuses them with a message. A rank top of zero or less counts as not given.
bool metricQueryUsesGenericAPI(const metricOptions& o) {
  return given(o.queryCompare) || given(o.queryCompareValue) || given(o.queryXTD) || o.queryLast ||
         given(o.queryRecent) || o.queryPercentage || given(o.queryPercentageDim) || o.queryRankTop > 0 ||
         given(o.queryRankOrder) || given(o.queryRankDim) || given(o.queryAdvCalcJSON);
}

// An empty Error means the flags are acceptable. Dependent flags are checked before the main
// calculations are counted, so a stray --compare-value is reported as such even when two
// calculations clash.
Error validateMetricQueryGenericParameters(const metricOptions& o) {
  if (given(o.queryAdvCalcJSON)) return {};
  if (given(o.queryCompareValue) && !given(o.queryCompare)) {
    return support::NewError("--compare-value 需要和 --compare 一起使用");
  }
  if (given(o.queryPercentageDim) && !o.queryPercentage) {
    return support::NewError("--percentage-dim 需要和 --percentage 一起使用");
  }
  if (given(o.queryRecentBase) && !given(o.queryRecent)) {
    return support::NewError("--recent-base 需要和 --recent 一起使用");
  }
  if ((given(o.queryRankDim) || given(o.queryRankOrder)) && o.queryRankTop <= 0) {
    return support::NewError("--rank-dim / --rank-order 需要和 --rank-top 一起使用");
  }
  // Only flags that start a calculation are counted, not their modifiers. --compare yoy with
  // --last makes 2 and is refused; 0 is accepted and leads to no calculation object.
  int main = 0;
  main += given(o.queryCompare) ? 1 : 0;
  main += given(o.queryXTD) ? 1 : 0;
  main += o.queryLast ? 1 : 0;
  main += given(o.queryRecent) ? 1 : 0;
  main += o.queryPercentage ? 1 : 0;
  main += (o.queryRankTop > 0 || given(o.queryRankDim)) ? 1 : 0;
  if (main > 1) {
    return support::NewError(
        "泛化查询参数当前仅支持一种主计算，请在 compare / xtd / last / recent / percentage / rank / adv-calc-json "
        "中选择一种");
  }
  return {};
}

Result<std::optional<Json>> buildMetricQueryAdvCalc(const metricOptions& o, const Json& detail,
                                                    const std::vector<std::string>& dims) {
  // Raw JSON wins over every other calculation flag and is passed on as it was parsed, without
  // advCalcObject adding a type. A JSON null means no calculation, while any other non-object is
  // an error.
  if (given(o.queryAdvCalcJSON)) {
    auto decoded = support::ParseJson(o.queryAdvCalcJSON);
    if (!decoded.ok()) return support::WrapPrefix(decoded.error(), "解析 --adv-calc-json 失败");
    if (decoded->is_null()) return std::optional<Json>();
    if (!decoded->is_object()) {
      return support::NewError("解析 --adv-calc-json 失败: 需要 JSON 对象，收到 " + std::string(decoded->type_name()));
    }
    return std::optional<Json>(std::move(*decoded));
  }
  // After this check at most one calculation is active, so the order of the tests below does not
  // decide between competing flags.
  if (Error err = validateMetricQueryGenericParameters(o)) return err;
  auto wrap = [](Result<Json> r) -> Result<std::optional<Json>> {
    if (!r.ok()) return r.error();
    return std::optional<Json>(std::move(*r));
  };
  if (given(o.queryCompare)) return wrap(buildMetricQueryCompareAdvCalc(o, detail));
  if (given(o.queryXTD)) return wrap(buildMetricQueryXTDAdvCalc(o));
  if (o.queryLast) return wrap(buildMetricQueryLastAdvCalc(detail));
  if (given(o.queryRecent)) return wrap(buildMetricQueryRecentAdvCalc(o, detail, dims));
  if (o.queryPercentage) return wrap(buildMetricQueryPercentageAdvCalc(o, detail));
  if (o.queryRankTop > 0 || given(o.queryRankDim)) return wrap(buildMetricQueryRankAdvCalc(o, detail));
  return std::optional<Json>();
}

Result<std::string> metricQueryTimeDimFDID(const Json& detail) {
  const Json* timeDim = support::JsonObjectMember(detail, "timeDim");
  std::string id = timeDim ? support::JsonTextMember(*timeDim, "fdId") : std::string();
  if (id.empty()) {
    return support::NewError(
        fmt::format("指标 {} 缺少时间维度，无法执行时间类泛化查询", support::JsonTextMember(detail, "name")));
  }
  return id;
}

Result<Json> buildMetricQueryCompareAdvCalc(const metricOptions& o, const Json& detail) {
  auto dateFdID = metricQueryTimeDimFDID(detail);
  if (!dateFdID.ok()) return dateFdID.error();
  // Matched without regard to case or surrounding blanks. The time dimension has already been
  // looked up, so a metric without one fails on that before a wrong word is noticed.
  const std::string word = support::ToLower(trimmed(o.queryCompare));
  const advCalcWord* found = nullptr;
  for (const auto& w : kAdvCalcWords) {
    if (word == w.compare) found = &w;
  }
  if (found == nullptr) return support::NewError("--compare 仅支持 yoy|mom|qoq|wow|dod");
  std::string valueType = support::ToUpper(trimmed(o.queryCompareValue));
  if (valueType.empty()) valueType = "VALUE";
  if (valueType != "VALUE" && valueType != "RATE" && valueType != "RAWDATA") {
    return support::NewError("--compare-value 仅支持 value|rate|rawdata");
  }
  // The comparison is always one period back, with the same granularity for the offset and the
  // periods: mom gives offset 1 with MONTH in both places.
  return advCalcObject("COMPARATIVE", Json{{"dateFdId", *dateFdID},
                                           {"valueType", valueType},
                                           {"offset", 1},
                                           {"offsetType", found->granularity},
                                           {"granularity", found->granularity}});
}

// Needs no detail: unlike the compare and last calculations, this value carries no date field id.
Result<Json> buildMetricQueryXTDAdvCalc(const metricOptions& o) {
  const std::string word = support::ToLower(trimmed(o.queryXTD));
  for (const auto& w : kAdvCalcWords) {
    if (word == w.xtd) {
      return advCalcObject("XTD", Json{{"granularity", w.granularity}, {"includeCurrentValue", true}});
    }
  }
  return support::NewError("--xtd 仅支持 ytd|qtd|mtd|wtd|dtd");
}

Result<Json> buildMetricQueryLastAdvCalc(const Json& detail) {
  auto dateFdID = metricQueryTimeDimFDID(detail);
  if (!dateFdID.ok()) return dateFdID.error();
  return advCalcObject("LAST", Json{{"dateFdId", *dateFdID}});
}

Result<metricQueryRecent> metricQueryRecentSpec(const metricOptions& o) {
  const std::string text = support::ToLower(trimmed(o.queryRecent));
  if (text.size() < 2) return recentFormatError();
  // The last byte is the unit and the rest the number. The view points into text, which has to
  // outlive it. The digits are checked before the unit, so 7x gets the message about suffixes but
  // xd the one about the format.
  std::string_view digits(text.data(), text.size() - 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Catches a lone sign, as in +d, which passes the length test above.
  if (digits.empty()) return recentFormatError();
  int64_t count = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return recentFormatError();
    // A count past the 64-bit range cannot name a window.
    if (count > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return recentFormatError();
    count = count * 10 + (c - '0');
  }
  if (count <= 0) return recentFormatError();
  const char unit = text.back();
  for (const auto& w : kAdvCalcWords) {
    if (w.unit == unit) return metricQueryRecent{count, w.granularity, unit};
  }
  return support::NewError("--recent 仅支持 d|w|m|q|y 后缀");
}

Result<Json> buildMetricQueryRecentAdvCalc(const metricOptions& o, const Json& detail,
                                           const std::vector<std::string>& dims) {
  auto spec = metricQueryRecentSpec(o);
  if (!spec.ok()) return spec.error();
  // The offset pair runs from the oldest period to the current one, so 7d gives [6, 0].
  Json value{{"granularity", spec->granularity},
             {"baselineOffset", Json::array({spec->count - 1, 0})},
             {"includeCurrentValue", true}};
  // Passed on as trimmed text; the date is parsed in metricQueryRecentBaseFilter.
  if (given(o.queryRecentBase)) value["baseline"] = trimmed(o.queryRecentBase);
  std::string finest = metricQueryRecentActualFinestGranularity(detail, dims);
  // Left out when no queried dimension lies on the time field or when the finest one already
  // equals the window's granularity.
  if (!finest.empty() && finest != spec->granularity) value["actualFinestDimGranularityOpt"] = finest;
  return advCalcObject("RECENT_X", std::move(value));
}

std::string metricQueryRecentActualFinestGranularity(const Json& detail, const std::vector<std::string>& dims) {
  const Json* timeDim = support::JsonObjectMember(detail, "timeDim");
  const std::string timeFdID = timeDim ? support::JsonTextMember(*timeDim, "fdId") : std::string();
  if (timeFdID.empty()) return "";
  std::string best;
  int bestOrder = -1;
  for (const std::string& spec : dims) {
    // A dimension that cannot be resolved is skipped here, not reported, as this function has no
    // error to return.
    auto dim = metricQueryResolveDimension(detail, spec);
    if (!dim.ok()) continue;
    const std::string fdID = support::JsonTextMember(*dim, "fdId");
    // A dimension belongs to the time field when its id contains the time field's id, so longer
    // ids built around it match too.
    if (fdID.empty() || fdID.find(timeFdID) == std::string::npos) continue;
    std::string g = support::ToUpper(support::TrimSpace(support::JsonTextMember(*dim, "granularity")));
    if (g.empty()) g = "DAY";
    const int order = advCalcGranularityOrder(g);
    // A higher order is finer, so MONTH (2) followed by DAY (4) yields DAY. Dimensions without a
    // granularity were taken as DAY just above.
    if (order > bestOrder) {
      bestOrder = order;
      best = g;
    }
  }
  return best;
}

Result<std::optional<Json>> metricQueryRecentBaseFilter(const metricOptions& o, const Json& detail) {
  if (!given(o.queryRecentBase)) return std::optional<Json>();
  auto spec = metricQueryRecentSpec(o);
  if (!spec.ok()) return spec.error();
  auto base = parseRecentBaseDate(trimmed(o.queryRecentBase));
  if (!base) return support::NewError("--recent-base 格式错误，要求 YYYY-MM-DD");
  auto start = recentWindowStart(*base, spec->count, spec->unit);
  // A window reaching back before year 1 gets the same message as a malformed --recent.
  if (!start) return recentFormatError();
  auto dateFdID = metricQueryTimeDimFDID(detail);
  if (!dateFdID.ok()) return dateFdID.error();
  const Json* timeDim = support::JsonObjectMember(detail, "timeDim");
  std::string name = timeDim ? support::JsonTextMember(*timeDim, "name") : std::string();
  if (name.empty()) name = "日期";
  // The range starts on the first day of the oldest period but ends on the base date itself, not
  // at the end of its period: 3m with base 2024-03-15 gives 2024-01-01 to 2024-03-15.
  return std::optional<Json>(Json{{"name", name},
                                  {"fdId", *dateFdID},
                                  {"fdType", "DATE"},
                                  {"metaType", "DIM"},
                                  {"filterType", "BT"},
                                  {"filterValue", Json::array({formatRecentDate(*start), formatRecentDate(*base)})}});
}

Result<Json> buildMetricQueryPercentageAdvCalc(const metricOptions& o, const Json& detail) {
  // Without a dimension the value only says auto; naming one switches auto off and adds its id as
  // tfdId.
  if (!given(o.queryPercentageDim)) return advCalcObject("LEVEL_PERCENTAGE", Json{{"auto", true}});
  auto fdID = advCalcDimensionFDID(detail, o.queryPercentageDim);
  if (!fdID.ok()) return fdID.error();
  return advCalcObject("LEVEL_PERCENTAGE", Json{{"auto", false}, {"tfdId", *fdID}});
}

Result<Json> buildMetricQueryRankAdvCalc(const metricOptions& o, const Json& detail) {
  std::string order = support::ToLower(trimmed(o.queryRankOrder));
  if (order.empty()) order = "desc";
  if (order != "asc" && order != "desc") return support::NewError("--rank-order 仅支持 asc|desc");
  // The count is taken from --rank-top unchecked. Validation has to run first, as it refuses a
  // rank dimension or order without a positive top.
  Json value{{"calDimension", "FIELD"},
             {"rankType", "RANK"},
             {"sorting", support::ToUpper(order)},
             {"topN", Json{{"topType", "CUSTOM_NUMBER"}, {"count", o.queryRankTop}, {"calculationType", "COUNT"}}}};
  if (given(o.queryRankDim)) {
    auto fdID = advCalcDimensionFDID(detail, o.queryRankDim);
    if (!fdID.ok()) return fdID.error();
    value["tfdId"] = *fdID;
  }
  return advCalcObject("RANK", std::move(value));
}

// Tests the flags in the same order as buildMetricQueryAdvCalc, so the suffix names the
// calculation that was built. A metric called sales gives sales_yoy or sales_recent_7d. Raw JSON
// is not looked at and adds no suffix by itself.
std::string metricQueryAdvancedAlias(const metricOptions& o, const Json& detail) {
  std::string alias = support::JsonTextMember(detail, "name");
  if (given(o.queryCompare)) return alias + "_" + support::ToLower(trimmed(o.queryCompare));
  if (given(o.queryXTD)) return alias + "_" + support::ToLower(trimmed(o.queryXTD));
  if (o.queryLast) return alias + "_last";
  if (given(o.queryRecent)) return alias + "_recent_" + support::ToLower(trimmed(o.queryRecent));
  if (o.queryPercentage) return alias + "_percentage";
  if (o.queryRankTop > 0) return alias + "_rank";
  return alias;
}

}  // namespace tessvar::cmdcore::metric
