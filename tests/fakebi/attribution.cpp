/*
 * Serves a fixed set of metric trees, their metrics, a directory and the results of decomposing
 * and drilling. The builders make plain JSON once, when AddAttributionFixtures runs, and the tree
 * routes share it read-only. A request passes the authorization check first, then has its tree id
 * cut from the raw target and looked up, and only then reaches the decompose or drill answer. The
 * one thing that changes between requests is the drill counter, which picks the call that fails.
 * Many trees and rows are irregular by design, so tidying the data would remove the cases it
 * stands for.
 */
#include "fakebi/attribution.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

namespace {

using nlohmann::json;

// attributionTreeTarget cuts this off by length alone, so it must stay equal to the fixed part of
// the two "**" route patterns below.
constexpr const char* kAttributionTreePrefix = "/api/metric-platform/metric-tree/";

// The dimension ids cover three cases against the metric "ma-sales": fd-channel is listed at the
// top level, fd-city only among the `subs` of fd-region, and fd-none nowhere. The drill-down
// levels likewise mix a bare number with an object.
json attributionSalesConfig() {
  return json::parse(R"({
    "comparisonEnabled": false, "contributionCalcEnabled": true,
    "timeComparisonSetting": {"advType": "COMPARATIVE", "advValue": {
      "advType": "COMPARATIVE", "dateFdId": "fd-date", "valueType": "VALUE", "granularity": "DAY",
      "mode": "NORMAL", "offsetType": "DAY", "offset": 7, "keep": "yes",
      "window": {"period": ["2024-03-01"], "withMacro": true}}},
    "dimensionDecompositionContent": {"nodeNum": 20, "orderBy": "contributionDesc",
      "decomposableDimensionIds": ["fd-channel", "fd-city", "fd-none"],
      "drillDownLevels": [7, {"dimensionId": "fd-channel"}]},
    "metricDecompositionContent": {"metricRelationTree": [
      {"metricId": "ma-sales", "children": [
        {"metricId": "ma-online", "operation": "+", "children": [
          {"metricId": "ma-app", "operation": "+", "decomposeMode": "dimension"},
          {"metricId": "ma-web", "operation": "+"}]},
        {"metricId": "ma-offline", "operation": "-"}]}]}})");
}

// The config holds the relation tree and nothing else, so trees built this way have neither a time
// comparison nor dimensions. Malformed text throws while the fixtures are being installed.
json attributionRelation(const char* text) {
  return json{{"metricDecompositionContent", {{"metricRelationTree", json::parse(text)}}}};
}

// A chain of diamonds: d0 → (d0l, d0r) → d1 → … → d<n>; every diamond doubles
// the number of paths below it.
json attributionDiamondChain(int diamonds) {
  // The tree is a flat list linked by `parentId`, not nested `children`. The first round adds d0
  // as the root, d0l and d0r below it, and d1x twice, once under each; the next round hangs d1
  // below d1x. Twenty diamonds make 100 entries but 2^20 = 1,048,576 paths from d0 to d20x.
  json list = json::array();
  for (int i = 0; i < diamonds; ++i) {
    const std::string top = "ma-d" + std::to_string(i), next = "ma-d" + std::to_string(i + 1);
    list.push_back({{"metricId", top}, {"parentId", i == 0 ? "" : "ma-d" + std::to_string(i) + "x"}});
    list.push_back({{"metricId", top + "l"}, {"parentId", top}, {"operation", "+"}});
    list.push_back({{"metricId", top + "r"}, {"parentId", top}, {"operation", "+"}});
    list.push_back({{"metricId", next + "x"}, {"parentId", top + "l"}});
    list.push_back({{"metricId", next + "x"}, {"parentId", top + "r"}});
  }
  // Keep only the first top-level entry as the root; the others hang below
  // the joins ("ma-d<i>x") of the diamond above.
  return json{{"metricDecompositionContent", {{"metricRelationTree", list}}}};
}

json attributionTree(const std::string& id, const std::string& name, const std::string& rootID,
                     const std::string& rootName, json config) {
  json tree = {{"metricTreeId", id},
               {"metricTreeName", name},
               {"metricId", rootID},
               {"metricName", rootName},
               {"projectId", "p1"},
               {"projectName", "经营"},
               {"parentDirId", "d1"},
               {"dirPath", json::array({{{"dirName", "经营"}}, {{"dirName", ""}}, {{"dirName", "月报"}}})},
               {"creatorId", "u2"},
               {"creatorName", "李四"},
               {"ctime", "2024-01-05 10:00:00"},
               {"utime", "2024-03-01 09:30:00"},
               {"domId", "dom-9"},
               {"isDel", false}};
  // A null config leaves the member out altogether instead of writing "config": null.
  if (!config.is_null()) tree["config"] = std::move(config);
  return tree;
}

std::map<std::string, json> attributionTrees() {
  std::map<std::string, json> trees;
  trees["mt-sales"] = attributionTree("mt-sales", "销售额拆解", "ma-sales", "销售额", attributionSalesConfig());
  // Only the id is present, so the search reads this tree's name as "" and lists it only when no
  // name is asked for.
  json empty = {{"metricTreeId", "mt-empty"}};
  trees["mt-empty"] = empty;
  json noadv = attributionSalesConfig();
  // The comparison keeps its type but loses `advValue`, and with it the offset and the period.
  noadv["timeComparisonSetting"] = {{"advType", "COMPARATIVE"}};
  trees["mt-noadv"] = attributionTree("mt-noadv", "缺少偏移", "ma-sales", "销售额", noadv);
  json plain = attributionSalesConfig();
  plain.erase("timeComparisonSetting");
  // The only dimension left is one that the metric does not list, so this tree has neither a time
  // comparison nor a usable dimension.
  plain["dimensionDecompositionContent"]["decomposableDimensionIds"] = json::array({"fd-none"});
  trees["mt-plain"] = attributionTree("mt-plain", "无时间对比", "ma-sales", "销售额", plain);
  // The nested children give ma-s → ma-b → ma-c, and the second entry puts ma-b below ma-c, which
  // closes the loop ma-b → ma-c → ma-b.
  trees["mt-cycle"] = attributionTree("mt-cycle", "循环", "ma-s", "", attributionRelation(R"([
    {"metricId": "ma-s", "children": [{"metricId": "ma-b", "children": [{"metricId": "ma-c"}]}]},
    {"metricId": "ma-b", "parentId": "ma-c", "operation": "*"}])"));
  // ma-c has two parents, ma-a and ma-b, but there is no loop: a repeated metric alone does not
  // mean a cycle.
  trees["mt-shared"] = attributionTree("mt-shared", "共享", "ma-s", "", attributionRelation(R"([
    {"metricId": "ma-s", "children": [
      {"metricId": "ma-a", "operation": "+", "children": [{"metricId": "ma-c", "operation": "/"}]},
      {"metricId": "ma-b", "operation": "-", "children": [{"metricId": "ma-c", "operation": "/"}]}]}])"));
  // ma-a appears at two depths, directly below the root and again below ma-b.
  trees["mt-twice"] = attributionTree("mt-twice", "重复起点", "ma-s", "", attributionRelation(R"([
    {"metricId": "ma-s", "children": [{"metricId": "ma-a"}, {"metricId": "ma-b", "children": [{"metricId": "ma-a"}]}]}])"));
  // A walk that follows every path visits over a million of them; one that remembers the metrics
  // it has seen stays small. The 20 must agree with the loop bound in attributionMetrics.
  trees["mt-diamond"] = attributionTree("mt-diamond", "菱形链", "ma-d0", "", attributionDiamondChain(20));
  // The slash and the space in this id reach the server escaped, which exercises the split and
  // decoding in attributionTreeTarget.
  trees["a/b c"] = attributionTree("a/b c", "斜杠树", "ma-sales", "销售额", attributionSalesConfig());
  // Two ids share one name, so a search for it returns two rows and the name alone does not
  // identify a tree.
  trees["mt-dup1"] = attributionTree("mt-dup1", "重名树", "ma-sales", "销售额", attributionSalesConfig());
  trees["mt-dup2"] = attributionTree("mt-dup2", "重名树", "ma-sales", "销售额", attributionSalesConfig());
  trees["mt-profit"] = attributionTree("mt-profit", "利润拆解(新)", "ma-sales", "销售额", attributionSalesConfig());
  return trees;
}

std::map<std::string, json> attributionMetrics() {
  std::map<std::string, json> metrics;
  // The dimension list repeats fd-channel under a second name and ends with an entry whose id is
  // empty; fd-city can be found only by descending into `subs`.
  metrics["ma-sales"] = json::parse(R"({"id": "ma-sales", "name": "销售额",
    "applicableDims": [
      {"fdId": "fd-channel", "name": "渠道", "fdType": "STRING"},
      {"fdId": "fd-region", "name": "区域", "fdType": "STRING",
       "subs": [{"fdId": "fd-city", "name": "城市", "fdType": "STRING"}]},
      {"fdId": "fd-channel", "name": "渠道重复", "fdType": "STRING"},
      {"fdId": "", "name": "无ID"}],
    "timeDim": {"fdId": "fd-date", "name": "日期", "fdType": "DATE"}})");
  const std::map<std::string, std::string> named = {{"ma-online", "线上"}, {"ma-offline", "线下"}, {"ma-app", "App"},
                                                    {"ma-s", "总收入"},    {"ma-a", "甲"},         {"ma-b", "乙"},
                                                    {"ma-c", "丙"}};
  for (const auto& [id, name] : named) metrics[id] = {{"id", id}, {"name", name}};
  // This metric has no name, so its id is all there is to show.
  metrics["ma-web"] = {{"id", "ma-web"}};
  // The bound includes 20 because the last join of the 20-diamond chain is ma-d20x. These metrics
  // carry their name as `metricName`, where the others use `name`.
  for (int i = 0; i <= 20; ++i) {
    const std::string top = "ma-d" + std::to_string(i);
    for (const std::string& id : {top, top + "l", top + "r", top + "x"}) metrics[id] = {{"id", id}, {"metricName", id}};
  }
  return metrics;
}

// The folders disagree in form: the tree count appears as `metricTreeCnt` or `treeCnt`, once as
// the string "4", and folder d2 has no name.
json attributionDirectory() {
  return json::parse(R"({"name": "全部", "id": "root", "type": "DIR", "metricTreeCnt": 5, "allMetricTreeCnt": 8,
    "canManage": true, "canUse": true, "contents": [
      {"name": "经营", "id": "d1", "type": "DIR", "metricTreeCnt": 3, "allMetricTreeCnt": 3, "contents": [
        {"name": "月报", "id": "d3", "type": "DIR", "treeCnt": 2, "canUse": false}]},
      {"id": "d2", "type": "DIR", "metricTreeCnt": "4", "allTreeCnt": 6}]})");
}

// Eight child metrics; contribution values in the fixture's own order.
json attributionDecomposeValues() {
  json values = json::array();
  // The values are unsorted and of both signs, so ordering by value (20 first) and by magnitude
  // (-30 first) give different results. The loop below reads exactly these eight.
  const double contributions[] = {5, -30, 20, 1.5, -2, 12, 0.25, -7};
  for (int i = 0; i < 8; ++i) {
    // Numbers, a percent string and a null stand side by side. The change is a constant and does
    // not follow from the current and comparison values.
    values.push_back({{"metricInfo", {{"name", "子指标" + std::to_string(i + 1)}}},
                      {"currentValue", 1234.5000001 + i},
                      {"comparisonValue", 1000},
                      {"changeValue", 0.1234567},
                      {"changeRate", "12.5%"},
                      {"contributionValue", contributions[i]},
                      {"contributionRate", nullptr}});
  }
  return values;
}

// The first row adds up: 300 - 200 = 100, and 100 / 200 = 0.5. The others are irregular: one is a
// string instead of an object, one has a number among its dimension values and a null
// contribution, and the last has only two members and carries the requested dimension id, which
// shows what the request asked for.
json attributionDrillValues(const std::string& fdID) {
  json values = json::array();
  values.push_back({{"dimensionValue", {"华东", "上海"}},
                    {"currentValue", 300},
                    {"comparisonValue", 200},
                    {"changeValue", 100},
                    {"changeRate", 0.5},
                    {"contributionValue", 10},
                    {"contributionRate", "40%"}});
  values.push_back("not a row");
  values.push_back({{"dimensionValue", {"华东", 7}},
                    {"currentValue", 80},
                    {"contributionValue", nullptr},
                    {"contributionRate", "-40%"}});
  values.push_back({{"dimensionValue", {fdID}}, {"contributionValue", -25}});
  return values;
}

std::string attributionPercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after the percent sign, so a cut-off "%2" at the end is
    // copied as it is. Those two must be hexadecimal, since std::stoi throws when it finds no
    // digits. A "+" is left alone here.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The escaped tree id and what follows it in a raw request target.
std::pair<std::string, std::string> attributionTreeTarget(const Request& r) {
  // Works on the raw target because an escaped slash belongs to the id: "a%2Fb%20c/drill?x=1"
  // after the prefix gives "a/b c" and "/drill". Decoding before the split would cut the id at
  // "a". The query goes first so that a slash inside it is not taken for a separator.
  std::string rest = r.target.substr(std::string(kAttributionTreePrefix).size());
  if (auto q = rest.find('?'); q != std::string::npos) rest.resize(q);
  const auto slash = rest.find('/');
  if (slash == std::string::npos) return {attributionPercentDecode(rest), ""};
  return {attributionPercentDecode(rest.substr(0, slash)), rest.substr(slash)};
}

Response attributionOK(json response) { return JSON(json{{"result", "ok"}, {"response", std::move(response)}}.dump()); }

}  // namespace

void AddAttributionFixtures(Server& server, const AttributionFixtureOptions& options) {
  // Handlers hold these maps as shared const data, so concurrent requests can read them without a
  // lock.
  auto trees = std::make_shared<const std::map<std::string, json>>(attributionTrees());
  auto metrics = std::make_shared<const std::map<std::string, json>>(attributionMetrics());
  auto drills = std::make_shared<std::atomic<int>>(0);
  auto authorize = options.authorize;
  // This and `authorize` are copied because the handlers run after the call has returned, when the
  // caller's options may be gone.
  const int failDrill = options.failDrillCall;
  auto allowed = [authorize](const Request& r) { return !authorize || authorize(r); };

  server.Route("GET", "/api/directory/METRIC_TREE/authorized-tree", [allowed](const Request& r) {
    if (!allowed(r)) return ErrorBody(401, 401, "未登录或登录已过期");
    return attributionOK(attributionDirectory());
  });

  server.Route("GET", "/api/metric-platform/metric-tree/**", [allowed, trees](const Request& r) {
    if (!allowed(r)) return ErrorBody(401, 401, "未登录或登录已过期");
    // The pattern also matches the search path, so it is handled before the tree lookup, which
    // would take "search" for a tree id.
    if (r.path == "/api/metric-platform/metric-tree/search") {
      std::string nameLike;
      if (const auto at = r.query.find("nameLike="); at != std::string::npos) {
        // Skips the 9 characters of "nameLike=" and stops at the next "&": for "nameLike=ab&x=1"
        // the length is 11 - 0 - 9 = 2. Without an "&" the length becomes huge and substr stops at
        // the end of the query.
        std::string value = r.query.substr(at + 9, r.query.find('&', at) - at - 9);
        // Plus signs become spaces before percent-decoding, so an escaped "%2B" still comes out as
        // a plus.
        for (char& c : value) c = c == '+' ? ' ' : c;
        nameLike = attributionPercentDecode(value);
      }
      json data = json::array();
      for (const auto& [id, tree] : *trees) {
        const std::string name = tree.value("metricTreeName", "");
        // An empty search text is found in every name and so lists all trees. "拆解" matches
        // mt-profit and mt-sales, in that order, since the map is sorted by id.
        if (name.find(nameLike) == std::string::npos) continue;
        json row = {{"metricTreeId", id},
                    {"metricTreeName", name},
                    {"metricName", tree.value("metricName", "")},
                    {"projectName", "经营"},
                    {"creatorName", "李四"},
                    {"utime", "2024-03-01 09:30:00"},
                    {"dirPath", tree.value("dirPath", json::array())}};
        data.push_back(std::move(row));
      }
      // The size is taken before `data` is moved into the answer, which would leave nothing to
      // count.
      const size_t total = data.size();
      return attributionOK(json{{"data", std::move(data)}, {"total", total}});
    }
    auto [id, rest] = attributionTreeTarget(r);
    auto it = trees->find(id);
    // Reading a tree takes the bare id; with anything after it the answer is 404 even if the tree
    // exists.
    if (!rest.empty() || it == trees->end()) return ErrorBody(404, 404, "指标树不存在");
    return attributionOK(it->second);
  });

  server.Route("POST", "/api/metric-platform/metric-tree/**", [allowed, trees, drills, failDrill](const Request& r) {
    if (!allowed(r)) return ErrorBody(401, 401, "未登录或登录已过期");
    auto [id, rest] = attributionTreeTarget(r);
    if (trees->find(id) == trees->end()) return ErrorBody(404, 404, "指标树不存在");
    json body = json::parse(r.body, nullptr, false);
    if (rest == "/metric-decompose") {
      return attributionOK(json{{"data", {{"values", attributionDecomposeValues()}}}});
    }
    if (rest == "/drill") {
      // Counts from 1 across all trees, and only calls that were authorized and named a known
      // tree. With failDrillCall 2 the first drill succeeds, the second gets the 500 and the third
      // succeeds again.
      const int call = ++*drills;
      if (call == failDrill) return ErrorBody(500, 500, "维度查询超时");
      const std::string fdID = body.is_object() ? body["drillInfo"].value("dimensionFdId", "") : "";
      return attributionOK(json{{"data", {{"values", attributionDrillValues(fdID)}}}});
    }
    return ErrorBody(404, 404, "no route");
  });

  // One literal route per metric, so that the routes of other metric
  // fixtures keep answering their own ids.
  for (const auto& [id, detail] : *metrics) {
    // The init-capture gives each handler its own copy of the detail, so it does not depend on
    // `metrics`, which is released when this function returns.
    server.Route("GET", "/api/metric-platform/metrics/" + id, [allowed, detail = detail](const Request& r) {
      if (!allowed(r)) return ErrorBody(401, 401, "未登录或登录已过期");
      return attributionOK(detail);
    });
  }
}

}  // namespace tessvar::fakebi
