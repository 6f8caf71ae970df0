/*
 * Serves a set of order cards whose rows are computed from their index, not stored.
 * AddCardFixtures builds one Fixtures object that all its handlers share; a request passes the
 * authorization check, is matched by card id, and is answered from that object. Since pages, city
 * counts and the total quantity all come from ChartRowAt, the chart, selector and batch answers
 * agree with each other. After construction only the page memo changes, under its mutex. The exact
 * cards go another way: their number literals are pasted into hand-written JSON, because parsing
 * and dumping would alter them.
 */
#include "fakebi/cards.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

using nlohmann::json;

namespace {

// Unicode code points of a UTF-8 text: macro offsets are counted in them.
int64_t codePoints(const std::string& s) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per code
  // point. "共有 " has 7 bytes but counts as 3.
  return std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Card answers name their charset. That also keeps the HTTP library from
// compressing them: its brotli at full strength costs more than a second for
// a 10,000-row answer, which would make the fake server the bottleneck of
// any timing against a client that accepts "br".
Response reply(std::string body) {
  Response r = JSON(std::move(body));
  r.contentType = "application/json; charset=utf-8";
  return r;
}
// Pages already built as text take the std::string overload and are sent as they are; passing them
// through here would quote them as one JSON string.
Response reply(const json& body) { return reply(body.dump()); }

// Shares 400 with badRequest below, so the two differ only in the code 1002 and the message.
Response notFound() { return ErrorBody(400, 1002, "找不到相关卡片"); }
Response badRequest() { return ErrorBody(400, 400, "请求参数错误"); }

// A non-negative whole-number member: absent gives `fallback`, anything but a
// whole number at least `min` gives -1.
int64_t wholeMember(const json& body, const char* name, int64_t fallback, int64_t min) {
  // The callers have checked that the body is an object, and they treat any negative result as a
  // bad request. With min 1, a limit of 0 gives -1, and so does null or a text.
  auto it = body.find(name);
  if (it == body.end()) return fallback;
  // A number written with a fraction or exponent, such as 5.0, is parsed as floating point and
  // refused here, even when its value is whole.
  if (!it->is_number_integer()) return -1;
  // The JSON library keeps non-negative integers as unsigned, and a plain cast of one above
  // INT64_MAX would turn negative. Capping keeps it a huge but valid number: 12345678901234567890
  // becomes 9223372036854775807.
  int64_t v = it->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX))
                                       : it->get<int64_t>();
  return v < min ? -1 : v;
}

json header(const std::string& title, const std::string& origin, const std::string& fdType) {
  return json{{"title", title}, {"originTitle", origin}, {"fdType", fdType}};
}

// Everything the fixture answers with, computed once.
struct Fixtures {
  CardFixtureOptions opt;
  // Runs parallel to FixtureCities(): entry i counts the orders of city i, and the entries add up
  // to the number of chart rows.
  std::vector<int64_t> cityOrders;  // per FixtureCities() entry
  int64_t totalQuantity = 0;
  // 256 MiB, counted over the page texts alone, without keys or map overhead. Nothing is evicted:
  // once a page no longer fits, it is built anew on each request.
  static constexpr size_t kPageMemoBytes = size_t{256} << 20;
  // The memo members are mutable because the handlers hold the object as const. Both the map and
  // its byte count may be touched only with this mutex held.
  mutable std::mutex memoMutex;
  // Keyed by offset and limit together, so overlapping ranges are kept as separate texts.
  mutable std::map<std::pair<int64_t, int64_t>, std::string> pageMemo;
  mutable size_t memoBytes = 0;

  // Walks every chart row once, so set-up time grows with chartRows. The body reads opt and not o,
  // which has been moved from.
  explicit Fixtures(CardFixtureOptions o) : opt(std::move(o)) {
    // Has to come before the loop, which increments entries by index.
    cityOrders.assign(FixtureCities().size(), 0);
    for (int64_t i = 0; i < opt.chartRows; ++i) {
      ChartRow r = ChartRowAt(i);
      totalQuantity += r.quantity;
      // The search always succeeds, because ChartRowAt takes its city from this same list; the
      // index below relies on that.
      auto at = std::find(FixtureCities().begin(), FixtureCities().end(), r.city);
      ++cityOrders[static_cast<size_t>(at - FixtureCities().begin())];
    }
  }

  // Puts card content into the envelope common to this fixture's cards. All of them lie on the one
  // configured page, named both as pgId and as the only entry of pgIds.
  json card(const std::string& id, const std::string& type, const std::string& name, json content) const {
    return json{{"response",
                 {{"cdId", id},
                  {"cdType", type},
                  {"name", name},
                  {"pgId", opt.pageId},
                  {"pgIds", json::array({opt.pageId})},
                  {"pgType", "DASHBOARD"},
                  {"content", std::move(content)}}}};
  }

  // Shared by the cards and by dataset(), which adds the columns. The colCount of 5 must match the
  // number of columns listed there.
  json dsInfo() const {
    return json{{"dsId", opt.datasetId},
                {"name", "订单"},
                {"displayType", "EXCEL"},
                {"rowCount", opt.chartRows},
                {"colCount", 5}};
  }

  // The chart card's fields carry the ids of the dataset's columns they
  // show, so that a filter on them can name its field; "销售额" sums the
  // column "金额".
  json chartCard() const {
    // An empty aggr leaves aggrType out, which is how the dimensions are written; the metrics pass
    // SUM.
    auto field = [](const char* name, const char* fdId, const char* type, const char* aggr) {
      json f = {{"name", name}, {"fdId", fdId}, {"fdType", type}};
      if (*aggr) f["aggrType"] = aggr;
      return f;
    };
    json zones = {
        {"dimension", json::array({field("订单号", "f_order_no", "STRING", ""), field("城市", "f_city", "STRING", ""),
                                   field("下单日期", "f_order_date", "DATE", "")})},
        {"metric",
         json::array({field("销售额", "f_amount", "DOUBLE", "SUM"), field("数量", "f_quantity", "INT", "SUM")})}};
    return card(opt.chartCardId, "CHART", "订单明细",
                {{"chartType", "TABLE"}, {"dsInfo", dsInfo()}, {"meta", {{"chartMain", {{"zoneData", zones}}}}}});
  }

  // The dataset behind the cards, as its details name its columns: what a
  // filter on a column that no card field shows is resolved against.
  json dataset() const {
    // The fdId values here repeat those in chartCard(). They have to stay equal, or a filter
    // resolved through the dataset would name a field that the card does not have.
    auto column = [this](const char* name, const char* fdId, const char* type, const char* metaType) {
      return json{{"name", name}, {"fdId", fdId}, {"fdType", type}, {"metaType", metaType}, {"dsId", opt.datasetId}};
    };
    json info = dsInfo();
    info["uniformResourceType"] = "DATA_SET";
    info["columns"] =
        json::array({column("订单号", "f_order_no", "STRING", "DIM"), column("城市", "f_city", "STRING", "DIM"),
                     column("下单日期", "f_order_date", "DATE", "DIM"), column("金额", "f_amount", "DOUBLE", "METRIC"),
                     column("数量", "f_quantity", "INT", "METRIC")});
    return json{{"response", std::move(info)}};
  }

  // The source field is given by name and type, without an fdId. The options themselves come from
  // selectorPage().
  json selectorCard() const {
    return card(opt.selectorCardId, "SELECTOR", "城市筛选",
                {{"selectorType", "LIST"},
                 {"filterType", "IN"},
                 {"multiSelect", true},
                 {"dsInfo", dsInfo()},
                 {"source", {{"field", {{"name", "城市"}, {"fdType", "STRING"}}}}}});
  }

  json textCard() const {
    // "共有 X 笔订单，销量合计 Y 件。": X shows the chart card's value (its
    // row count), Y the quantity card's.
    const std::string before = "共有 ";
    const std::string middle = " 笔订单，销量合计 ";
    const std::string sentence = before + "X" + middle + "Y" + " 件。";
    // Offsets count from 0, so the length of the text before a placeholder is its offset: X is at
    // 3. The middle part has 10 code points, which puts Y at 3 + 1 + 10 = 14. Deriving both from
    // the strings keeps them right when the wording changes.
    const int64_t xAt = codePoints(before);
    const int64_t yAt = xAt + 1 + codePoints(middle);
    const std::string note = "数据来自示例数据集。";
    json blocks = json::array({{{"text", sentence},
                                {"entityRanges", json::array({{{"key", 0}, {"offset", xAt}, {"length", 1}},
                                                              {{"key", 1}, {"offset", yAt}, {"length", 1}}})}},
                               {{"text", note}, {"entityRanges", json::array()}}});
    // The keys are the texts "0" and "1", while the ranges above use the numbers 0 and 1. Both ids
    // are ones that batch() answers, which is where the values for X and Y come from.
    json entities = {{"0", {{"type", "MACRO"}, {"data", {{"id", opt.chartCardId}}}}},
                     {"1", {{"type", "MACRO"}, {"data", {{"id", opt.quantityCardId}}}}}};
    return card(opt.textCardId, "TEXT", "订单概览",
                {{"text", sentence + "\n" + note}, {"body", {{"blocks", blocks}, {"entityMap", entities}}}});
  }

  // The chart answer for rows [offset, offset + limit), as sent. The rows
  // never change while the server runs, so a page made once is kept (up to
  // kPageMemoBytes in all): a benchmark that asks for the same pages round
  // after round then times its clients, not the server building JSON.
  std::string chartPageBody(int64_t offset, int64_t limit) const {
    // Looks the page up under the lock, builds it without the lock, then locks again to store it.
    // Building is the slow part, so requests for other pages need not wait for it.
    const std::pair<int64_t, int64_t> key(offset, limit);
    {
      std::lock_guard<std::mutex> lock(memoMutex);
      auto it = pageMemo.find(key);
      if (it != pageMemo.end()) return it->second;
    }
    std::string body = chartPage(offset, limit).dump();
    std::lock_guard<std::mutex> lock(memoMutex);
    // Two requests may build the same page at once; emplace keeps the first, and its bool makes
    // sure the bytes are counted only once. The size test comes first, so a page that would exceed
    // the budget is not stored but is still returned.
    if (memoBytes + body.size() <= kPageMemoBytes && pageMemo.emplace(key, body).second) memoBytes += body.size();
    return body;
  }

  // Needs a non-negative offset and limit, which the route checks. With 100 rows, offset 90 and
  // limit 50 give rows 90 to 99 and hasMoreData false; offset 120 gives an empty page that still
  // reports offset 120 and count 100.
  json chartPage(int64_t offset, int64_t limit) const {
    const int64_t start = std::min(offset, opt.chartRows);
    // Compares the limit with the rows that remain instead of adding offset and limit, as that sum
    // could overflow for a limit near INT64_MAX.
    const int64_t end = start + std::min(limit, opt.chartRows - start);
    json dims = json::array();
    json data = json::array();
    for (int64_t i = start; i < end; ++i) {
      ChartRow r = ChartRowAt(i);
      // Labels and values go into separate lists and belong together by position only, so each row
      // must add exactly one entry to both.
      dims.push_back(json::array({{{"title", r.orderNo}}, {{"title", r.city}}, {{"title", r.date}}}));
      data.push_back(json::array({{{"v", r.sales}}, {{"v", r.quantity}}}));
    }
    // Matched to the value columns by position: the first format is for 销售额, the second for 数量.
    json numberFormats = json::array({{{"formatType", "NUMBER"}, {"decimalPlaces", 2}, {"useThousandsSeparator", true}},
                                      {{"formatType", "NUMBER"}, {"decimalPlaces", 0}}});
    json chartMain = {{"row",
                       {{"meta", json::array({header("订单号", "order_no", "STRING"), header("城市", "city", "STRING"),
                                              header("下单日期", "order_date", "DATE")})},
                        {"values", std::move(dims)}}},
                      {"column",
                       {{"values", json::array({json::array({header("销售额", "sales", "DOUBLE")}),
                                                json::array({header("数量", "quantity", "INT")})})},
                        {"metricFieldFormat", {{"numberFormat", std::move(numberFormats)}}}}},
                      {"data", std::move(data)},
                      {"count", opt.chartRows},
                      {"offset", offset},
                      {"limit", limit},
                      {"hasMoreData", end < opt.chartRows}};
    return json{{"response", {{"chartMain", std::move(chartMain)}}}};
  }

  // Its rows come from exactValuePage(), so the one metric here has to match the one value column
  // there.
  json exactCard() const {
    json zones = {{"dimension", json::array({{{"name", "用例"}, {"fdType", "STRING"}}})},
                  {"metric", json::array({{{"name", "数值"}, {"fdType", "DOUBLE"}, {"aggrType", "SUM"}}})}};
    return card(opt.exactCardId, "CHART", "数值边界",
                {{"chartType", "TABLE"}, {"dsInfo", dsInfo()}, {"meta", {{"chartMain", {{"zoneData", zones}}}}}});
  }

  // The metrics of the exact format card, with their number formats.
  static const std::vector<std::pair<std::string, std::string>>& exactFormats() {
    // Read by both the card's details and its data page, so the metrics, the column headers and
    // the formats stay in the same order.
    static const std::vector<std::pair<std::string, std::string>> formats = {
        {"千分位", ",.0f"}, {"两位", ",.2f"}, {"百分比", ",.2%"}};
    return formats;
  }

  json exactFormatCard() const {
    json metrics = json::array();
    for (const auto& [name, specifier] : exactFormats()) {
      metrics.push_back({{"name", name}, {"fdType", "DOUBLE"}, {"aggrType", "SUM"}});
    }
    json zones = {{"dimension", json::array({{{"name", "用例"}, {"fdType", "STRING"}}})}, {"metric", metrics}};
    return card(opt.exactFormatCardId, "CHART", "数值边界格式",
                {{"chartType", "TABLE"}, {"dsInfo", dsInfo()}, {"meta", {{"chartMain", {{"zoneData", zones}}}}}});
  }

  // An exact card's answer, written by hand: a decoded-and-dumped value
  // would no longer hold the literals as the server wrote them. Every value
  // column holds each row's literal; `columns` are the raw JSON of their
  // header paths, `formats` the raw number-format list (empty: none).
  static std::string exactPage(const std::vector<std::string>& columns, const std::string& formats) {
    std::string labels, data;
    for (const ExactRow& r : ExactCardRows()) {
      // One test serves both lists, since data is empty only before the first row.
      if (!data.empty()) {
        labels += ",";
        data += ",";
      }
      // Labels go through the JSON library for quoting and escaping. The literals below are pasted
      // unquoted, so each has to be a valid JSON number by itself.
      labels += json::array({{{"title", r.label}}}).dump();
      data += "[";
      // With three columns, the row for -9007199254740993 becomes three equal
      // {"v":-9007199254740993} objects, one for each format.
      for (size_t c = 0; c < columns.size(); ++c) data += (c ? "," : "") + std::string("{\"v\":") + r.literal + "}";
      data += "]";
    }
    std::string columnValues;
    for (const std::string& column : columns) columnValues += (columnValues.empty() ? "" : ",") + column;
    // Without formats the whole metricFieldFormat member is left out, not sent as an empty list.
    const std::string formatMember = formats.empty() ? "" : R"(,"metricFieldFormat":{"numberFormat":)" + formats + "}";
    // Used as both count and limit: the answer is always the complete set of rows from offset 0.
    const std::string count = std::to_string(ExactCardRows().size());
    return R"({"response":{"chartMain":{"row":{"meta":[{"title":"用例","originTitle":"label","fdType":"STRING"}],)"
           R"("values":[)" +
           labels + R"(]},"column":{"values":[)" + columnValues + "]" + formatMember + R"(},"data":[)" + data +
           R"(],"count":)" + count + R"(,"offset":0,"limit":)" + count + R"(,"hasMoreData":false}}})";
  }

  static std::string exactValuePage() {
    return exactPage({R"([{"title":"数值","originTitle":"value","fdType":"DOUBLE"}])"}, "");
  }

  static std::string exactFormatPage() {
    std::vector<std::string> columns;
    json formats = json::array();
    // Header and format are added in the same pass, which ties each specifier to its column. These
    // formats hold a specifier text, unlike the decimalPlaces objects in chartPage().
    for (const auto& [name, specifier] : exactFormats()) {
      columns.push_back(json::array({header(name, name, "DOUBLE")}).dump());
      formats.push_back({{"specifier", specifier}});
    }
    return exactPage(columns, formats.dump());
  }

  json exactSelectorCard() const {
    return card(opt.exactSelectorCardId, "SELECTOR", "数值边界选项",
                {{"selectorType", "LIST"},
                 {"filterType", "IN"},
                 {"multiSelect", false},
                 {"dsInfo", dsInfo()},
                 {"source", {{"field", {{"name", "数值"}, {"fdType", "DOUBLE"}}}}}});
  }

  // The exact selector's answer, by hand for the same reason: one option per
  // exact row, its label and its number.
  static std::string exactSelectorPage() {
    std::string result;
    for (const ExactRow& r : ExactCardRows()) {
      // Gives options such as {"label":"negative","value":-9007199254740993}, with the label
      // escaped and the number untouched.
      result += (result.empty() ? "" : ",") + std::string(R"({"label":)") + json(r.label).dump() + R"(,"value":)" +
                r.literal + "}";
    }
    const std::string count = std::to_string(ExactCardRows().size());
    return R"({"response":{"count":)" + count + R"(,"limit":)" + count + R"(,"exceedLimit":false,"result":[)" + result +
           "]}}";
  }

  // Count is the number of all cities, not of those returned. With 8 cities, a limit of 3 returns
  // the first three and sets exceedLimit, while a limit of 8 returns all and does not.
  json selectorPage(int64_t limit) const {
    const auto& cities = FixtureCities();
    const int64_t total = static_cast<int64_t>(cities.size());
    json result = json::array();
    for (int64_t i = 0; i < std::min(limit, total); ++i) {
      result.push_back({{"value", cities[static_cast<size_t>(i)]}, {"orders", cityOrders[static_cast<size_t>(i)]}});
    }
    return json{{"response", {{"count", total}, {"limit", limit}, {"exceedLimit", total > limit}, {"result", result}}}};
  }

  // Batch results for the ids this fixture knows, in request order.
  json batch(const json& ids) const {
    json results = json::array();
    for (const json& id : ids) {
      // Entries that are not texts, like unknown ids, are dropped without an error, and an id sent
      // twice is answered twice. The result can therefore be shorter than the request and has to
      // be matched by cdId, not by position.
      if (!id.is_string()) continue;
      const std::string& s = id.get_ref<const std::string&>();
      json value;
      // The chart card's single value is its row count; the quantity card's is the sum made at
      // construction.
      if (s == opt.chartCardId) value = opt.chartRows;
      else if (s == opt.quantityCardId) value = totalQuantity;
      else continue;
      results.push_back({{"cdId", s}, {"data", {{"chartMain", {{"series", json::array({{{"value", value}}})}}}}}});
    }
    return json{{"response", std::move(results)}};
  }
};

}  // namespace

// The order matters: ChartRowAt picks by index, and the selector lists cities in this order.
// Adding or moving a city changes the city of many rows.
const std::vector<std::string>& FixtureCities() {
  static const std::vector<std::string> cities = {"上海", "北京", "广州", "深圳", "杭州", "成都", "武汉", "南京"};
  return cities;
}

// Kept as text because common number types lose them: 9007199254740993 read as a double becomes
// 9007199254740992, 12345678901234567890 exceeds a signed 64-bit integer, and 1e300 would be
// dumped in another spelling.
const std::vector<ExactRow>& ExactCardRows() {
  static const std::vector<ExactRow> rows = {
      {"2^53+1", "9007199254740993"},
      {"20-digits", "12345678901234567890"},
      {"negative", "-9007199254740993"},
      {"decimal", "1234.5678"},
      {"1e300", "1e300"},
  };
  return rows;
}

// Depends on nothing but the index, so any row can be made again at any time, for a page, for the
// totals or for a test's expected values. Changing a formula changes all of these together.
ChartRow ChartRowAt(int64_t index) {
  ChartRow r;
  char buf[32];
  // Numbers start at 1: index 0 is ORD-000001. The width is a minimum, so from the millionth row
  // on the number simply has more digits.
  std::snprintf(buf, sizeof buf, "ORD-%06lld", static_cast<long long>(index + 1));
  r.orderNo = buf;
  const auto& cities = FixtureCities();
  // The index / 7 term shifts the pattern every seven rows. Index 1 gives 3, 深圳; index 7 gives (21
  // + 1) % 8 = 6, 武汉.
  r.city = cities[static_cast<size_t>((index * 3 + index / 7) % static_cast<int64_t>(cities.size()))];
  // Days stop at 28 so that each date exists in every month. Index 30 gives 2024-02-03, and the
  // dates repeat after 12 * 28 = 336 rows.
  std::snprintf(buf, sizeof buf, "2024-%02d-%02d", static_cast<int>((index / 28) % 12 + 1),
                static_cast<int>(index % 28 + 1));
  r.date = buf;
  // Computed in whole hundredths and divided last, so amounts run from 0.00 to 99999.99. Index 0
  // gives 13.01, index 1 gives 92.2.
  r.sales = static_cast<double>((index * 7919 + 1301) % 10000000) / 100.0;
  // Stays within 1 to 20, and any 20 consecutive rows take each value once, adding 210 to the
  // total.
  r.quantity = (index * 37) % 20 + 1;
  return r;
}

void AddCardFixtures(Server& server, const CardFixtureOptions& options) {
  // Copies the options and computes the totals before any route exists. The handlers share
  // ownership, so the data lives as long as one of them does, and all of them use the same page
  // memo.
  auto fx = std::make_shared<const Fixtures>(options);
  auto guarded = [fx](Handler h) {
    return Handler([fx, h = std::move(h)](const Request& r) {
      // Runs ahead of the handler, so a refused request gets 401 whether or not the card exists.
      if (fx->opt.authorize && !fx->opt.authorize(r)) return ErrorBody(401, 401, "未登录或登录已过期");
      return h(r);
    });
  };

  server.Route("GET", "/api/card/{cdId}", guarded([fx](const Request& r) {
                 const std::string& id = r.params.at("cdId");
                 if (id == fx->opt.chartCardId) return reply(fx->chartCard());
                 if (id == fx->opt.selectorCardId) return reply(fx->selectorCard());
                 if (id == fx->opt.textCardId) return reply(fx->textCard());
                 if (id == fx->opt.exactCardId) return reply(fx->exactCard());
                 if (id == fx->opt.exactFormatCardId) return reply(fx->exactFormatCard());
                 if (id == fx->opt.exactSelectorCardId) return reply(fx->exactSelectorCard());
                 // The quantity card has no branch above: its id is answered by the batch route
                 // alone.
                 return notFound();
               }));

  // The dataset id is written into the path at installation, so this route answers for that
  // dataset only.
  server.Route("GET", "/api/data-source/" + options.datasetId,
               guarded([fx](const Request&) { return reply(fx->dataset()); }));

  server.Route("POST", "/api/card/{cdId}/data", guarded([fx](const Request& r) {
                 // The exact cards are answered before the body is read. Offset, limit, the delay
                 // and the failure option have no effect on them.
                 if (r.params.at("cdId") == fx->opt.exactCardId) return reply(Fixtures::exactValuePage());
                 if (r.params.at("cdId") == fx->opt.exactFormatCardId) return reply(Fixtures::exactFormatPage());
                 if (r.params.at("cdId") != fx->opt.chartCardId) return notFound();
                 // With exceptions turned off, malformed JSON yields a discarded value, which is
                 // not an object and so ends as a 400 like any other wrong body.
                 json body = json::parse(r.body, nullptr, false);
                 if (!body.is_object()) return badRequest();
                 const int64_t offset = wholeMember(body, "offset", 0, 0);
                 // A missing limit means the largest page allowed, while a limit of 0 is refused.
                 const int64_t limit = wholeMember(body, "limit", fx->opt.maxLimit, 1);
                 if (offset < 0 || limit < 0) return badRequest();
                 // Sits after the checks, so bad requests return at once, while a page that is
                 // going to fail waits like a good one. A negative delay counts as none.
                 std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, fx->opt.dataDelayMs)));
                 // A negative option turns this off. Only the start of the page is compared: with
                 // 200, a request for offset 100 succeeds even if its limit reaches past row 200.
                 if (fx->opt.failFromOffset >= 0 && offset >= fx->opt.failFromOffset) {
                   return ErrorBody(500, 500, "数据服务暂不可用");
                 }
                 // The limit is capped before the lookup, so all requests above maxLimit share one
                 // memo entry, and the answer reports the capped limit.
                 return reply(fx->chartPageBody(offset, std::min(limit, fx->opt.maxLimit)));
               }));

  server.Route("POST", "/api/selector/{cdId}/data", guarded([fx](const Request& r) {
                 if (r.params.at("cdId") == fx->opt.exactSelectorCardId) return reply(Fixtures::exactSelectorPage());
                 if (r.params.at("cdId") != fx->opt.selectorCardId) return notFound();
                 json body = json::parse(r.body, nullptr, false);
                 if (!body.is_object()) return badRequest();
                 // Falls back to the selector's own default and, unlike the chart's limit, is not
                 // capped by maxLimit.
                 const int64_t limit = wholeMember(body, "limit", fx->opt.selectorDefaultLimit, 1);
                 if (limit < 0) return badRequest();
                 return reply(fx->selectorPage(limit));
               }));

  server.Route("POST", "/api/card/data/batch", guarded([fx](const Request& r) {
                 json body = json::parse(r.body, nullptr, false);
                 // Membership is tested first because operator[] on a non-const object would
                 // insert a missing cdIds as null. An empty list is accepted and gives an empty
                 // response list.
                 if (!body.is_object() || !body.contains("cdIds") || !body["cdIds"].is_array()) return badRequest();
                 return reply(fx->batch(body["cdIds"]));
               }));
}

}  // namespace tessvar::fakebi
