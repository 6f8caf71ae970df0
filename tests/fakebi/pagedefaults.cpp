/*
 * Builds the JSON for a chart card, for the pages that hold it and for their selectors, and
 * installs it as routes on a fake server. The builders nest: target fields go into a column
 * mapping, the mapping and a default value into a selector card, and selector cards into a page,
 * which buildPages stores under its id. Cards and pages are turned into text when the routes are
 * installed, so those routes repeat fixed strings, while firstPickReply computes its answer from
 * each request body. Every route passes through the same authorization wrapper.
 */
#include "fakebi/pagedefaults.h"

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "fakebi/conformance.h"
#include "support/compiler.h"

namespace tessvar::fakebi {

using nlohmann::json;

namespace {

// Served as it stands for cd-pd and parsed again to derive cd-pd-multi and cd-pd-nopage, so an
// edit here changes all three cards, and a JSON syntax error throws while the routes are being
// installed.
const char* kDefaultsCard = R"({"response":{"cdId":"cd-pd","cdType":"CHART","name":"默认筛选卡片",
  "pgId":"pg-pd","pgIds":["pg-pd"," pg-pd ",""],
  "content":{"dsInfo":{"dsId":"ds-pd","columns":[
      {"name":"区域","fdId":"fd_region","fdType":"STRING"},{"name":"日期","fdId":"d","fdType":"DATE"},
      {"name":"金额","fdId":"fd_amount","fdType":"DOUBLE"},{"name":"门店","fdId":"fd_store","fdType":"STRING"}],
    "config":{"dynamicParameters":[
      {"dpId":"dp_limit","name":"上限","valueType":"NUMBER","defaultValue":"10","optionValue":[]},
      {"dpId":"dp_tags","name":"标签","valueType":"STRING","defaultValue":"","multiple":true}]}}}}})";

// One row header, one column header and a single 1x1 data cell; "count" has to agree with the
// number of rows if rows are added.
const char* kOneRow = R"({"response":{"chartMain":{
  "row":{"meta":[{"title":"区域","fdType":"STRING"}],"values":[[{"title":"华东"}]]},
  "column":{"values":[[{"title":"金额","fdType":"DOUBLE"}]]},
  "data":[[{"v":1}]],"count":1,"hasMoreData":false}}})";

// The page's copy of the previewed card; the card's own metadata wins over
// it for field types.
json pageCopy() {
  // Field d is STRING here but DATE in kDefaultsCard, so taking the type from the wrong copy shows
  // in the result.
  return json{{"cdId", "cd-pd"},
              {"cdType", "CHART"},
              {"name", "默认筛选卡片"},
              {"content", {{"dsInfo", {{"columns", json::array({{{"fdId", "d"}, {"fdType", "STRING"}}})}}}}}};
}

json target(const std::string& cdID, const std::string& fdID, const std::string& name, const std::string& fdType = "") {
  // An empty `fdType` leaves the key out instead of storing an empty string, so the type has to be
  // found elsewhere.
  json t = {{"cdId", cdID}, {"fdId", fdID}, {"name", name}};
  if (!fdType.empty()) t["fdType"] = fdType;
  return t;
}

// asFilter with one column mapping to these target fields.
json mappedTo(json targets, json mapping = json::object()) {
  // Keys already in `mapping`, such as "filterLevel", stay beside the target fields; a
  // "targetFields" in it would be replaced.
  mapping["targetFields"] = std::move(targets);
  return json{{"columnMappings", json::array({mapping})}};
}

// A braced list of strings arrives as a JSON array: {"华东", "华北"} becomes ["华东","华北"] and {"z"}
// becomes ["z"].
json fixedValue(json values, const std::string& granularity = "") {
  json dv = {{"valueType", "FIXED_VALUE"}, {"value", std::move(values)}};
  if (!granularity.empty()) dv["granularity"] = granularity;
  return dv;
}

// Carries no value of its own; firstPickReply supplies one when it is asked.
json firstPick() { return json{{"valueType", "FIRST_PICK"}}; }

// A selector card; `content` gets `asFilter` under "settings".
json selector(const std::string& id, const std::string& name, json content, json asFilter,
              const std::string& cdType = "SELECTOR") {
  // A null `asFilter` omits "settings" altogether, as parameterSelector needs: its target is named
  // by "dpId" instead.
  if (!asFilter.is_null()) content["settings"] = {{"asFilter", std::move(asFilter)}};
  return json{{"cdId", id}, {"cdType", cdType}, {"name", name}, {"content", std::move(content)}};
}

// A null argument leaves "defaultValue" out, which is how a selector without a default is written.
json list(json defaultValue) {
  json c = {{"selectorType", "LIST"}};
  if (!defaultValue.is_null()) c["defaultValue"] = std::move(defaultValue);
  return c;
}

// The target has no type, and pageCopy does not list fd_region either, so only the card's own
// columns tell that it is a STRING.
json onRegion() { return mappedTo(json::array({target("cd-pd", "fd_region", "区域")})); }

// The card's copy comes first and the selectors keep the order given. `withCard` is false only for
// pg-nocard.
json page(const std::string& id, json selectors, bool withCard = true) {
  json cards = json::array();
  if (withCard) cards.push_back(pageCopy());
  for (auto& s : selectors) cards.push_back(std::move(s));
  return json{{"response", {{"pgId", id}, {"name", "看板 " + id}, {"cards", std::move(cards)}}}};
}

// A first-pick selector filtering `downstream` through its field `fdID`.
json upstream(const std::string& id, const std::string& name, const std::string& downstream, const std::string& fdID) {
  // `fdID` doubles as the field's name, and no type is given; in the chain and many-parents pages
  // the downstream selector's "source" field supplies it.
  return selector(id, name, list(firstPick()), mappedTo(json::array({target(downstream, fdID, fdID)})));
}

json parameterSelector(const std::string& id, const std::string& name, const std::string& dpID, json defaultValue) {
  // The default is the bare value, such as 1000000 or ["x","y"], not the object with "valueType"
  // that fixedValue builds.
  json content = {{"selectorType", "PARAMETER"}, {"parameter", {{"dpId", dpID}}}, {"defaultValue", defaultValue}};
  return selector(id, name, std::move(content), json());
}

TESSVAR_GCC12_STRING_BOUNDS_BEGIN
std::map<std::string, json> buildPages() {
  // Keyed by page id, so assigning an id a second time would silently replace the earlier page.
  std::map<std::string, json> pages;
  // The target card is not cd-pd, so a selector with this mapping must contribute nothing to cd-pd
  // even though it has a default value.
  const json other = mappedTo(json::array({target("cd-elsewhere", "fd_x", "X", "STRING")}));
  pages["pg-pd"] = page(
      "pg-pd",
      json::array({
          selector("sel-region", "区域筛选", list(fixedValue({"华东", "华北"})), onRegion()),
          selector("sel-month", "月份", list(fixedValue({"2024-05"}, "MONTH")),
                   mappedTo(json::array({target("cd-pd", "d", "日期", "DATE")}))),
          parameterSelector("sel-limit", "上限选择", "dp_limit", 1000000),
          parameterSelector("sel-tags", "标签选择", "dp_tags", json::array({"x", "y"})),
          selector("sel-store", "门店", list(json()), mappedTo(json::array({target("cd-pd", "fd_store", "门店")}))),
          selector("sel-other", "其他", list(fixedValue({"z"})), other),
      }));
  pages["pg-none"] = page("pg-none", json::array({
                                         selector("sel-other", "其他", list(fixedValue({"z"})), other),
                                         selector("fp-other", "其他首选", list(firstPick()), other),
                                     }));

  // A filters B, B filters C, C filters the card. B's target field is typed
  // by B's own source field.
  json b = upstream("sel-b", "B", "sel-c", "fc");
  b["content"]["source"] = {{"field", {{"fdId", "fb"}, {"fdType", "STRING"}}}};
  json c = selector("sel-c", "C", list(firstPick()), onRegion());
  // The three selectors place the data set id differently: C has a blank one in "source" and
  // "ds-c" directly in "content", A has "ds-a" in "source", and B has none.
  c["content"]["source"] = {{"dsId", " "}, {"field", {{"fdId", "fc"}, {"fdType", "STRING"}}}};
  c["content"]["dsId"] = "ds-c";
  json a = upstream("sel-a", "A", "sel-b", "fb");
  a["content"]["source"] = {{"dsId", "ds-a"}};
  // Listed as C, A, B, so the order on the page is not the order of the cascade.
  pages["pg-chain"] = page("pg-chain", json::array({c, a, b}));

  // The leaf counts as well: 19 parents make 20 first-pick selectors on pg-many20, and 20 parents
  // make 21 on pg-many21.
  for (int parents : {19, 20}) {
    json selectors = json::array();
    json leaf = selector("fp-leaf", "叶", list(firstPick()), onRegion());
    leaf["content"]["source"] = {{"field", {{"fdId", "fl"}, {"fdType", "STRING"}}}};
    selectors.push_back(leaf);
    for (int i = 1; i <= parents; ++i) {
      // Pads to two digits, 7 to "07" and 12 to "12", so that the ids sort as text in numeric
      // order.
      std::string n = (i < 10 ? "0" : "") + std::to_string(i);
      selectors.push_back(upstream("fp-up-" + n, "上游" + n, "fp-leaf", "fl"));
    }
    std::string id = "pg-many" + std::to_string(parents + 1);
    pages[id] = page(id, selectors);
  }

  // Y filters both the card and X, and X filters Y, so following parents upwards from the card
  // comes back to Y.
  json y = selector("cyc-y", "循环Y", list(firstPick()),
                    json{{"columnMappings",
                          json::array({{{"targetFields", json::array({target("cd-pd", "fd_region", "区域"),
                                                                      target("cyc-x", "fx", "fx", "STRING")})}}})}});
  pages["pg-cycle"] = page("pg-cycle", json::array({y, upstream("cyc-x", "循环X", "cyc-y", "fy")}));

  // firstPickReply chooses the shape by the selector id, for example "fp-data", not by the page id
  // "pg-shape-data", so the two loop-built names must keep their prefixes.
  for (const char* shape : {"response", "data", "array", "string", "missing"}) {
    std::string id = std::string("fp-") + shape;
    pages["pg-shape-" + std::string(shape)] =
        page("pg-shape-" + std::string(shape),
             json::array({selector(id, "首选" + std::string(shape), list(firstPick()), onRegion())}));
  }

  // The two fixed values are the bounds of a "BT" filter. The target d_month is not among the
  // card's columns; only its base field d is.
  json calendar = {
      {"selectorType", "CALENDAR"}, {"filterType", "BT"}, {"defaultValue", fixedValue({"2024-05-01", "2024-05-31"})}};
  pages["pg-calendar"] = page(
      "pg-calendar", json::array({selector("sel-cal", "日历", calendar,
                                           mappedTo(json::array({target("cd-pd", "d_month", "日期", "SUB_DATE")})))}));
  // Neither od_day nor a field od is among the card's columns, so nothing here gives the base
  // type.
  pages["pg-dateonly"] =
      page("pg-dateonly",
           json::array({selector("sel-od", "下单日历", json{{"selectorType", "CALENDAR"}},
                                 mappedTo(json::array({target("cd-pd", "od_day", "下单日期", "SUB_DATE")})))}));

  // Configurations the preview refuses.
  pages["pg-tree"] =
      page("pg-tree",
           json::array({selector("sel-tree", "树", json{{"selectorType", "TREE"}, {"defaultValue", fixedValue({"a"})}},
                                 onRegion(), "TREE_SELECTOR")}));
  // Only "selectorType" is unusual here; the card type stays SELECTOR, whereas pg-tree changes
  // both.
  pages["pg-kind"] = page(
      "pg-kind",
      json::array({selector("sel-comb", "组合",
                            json{{"selectorType", "combination"}, {"defaultValue", fixedValue({"a"})}}, onRegion())}));
  // "filterLevel" sits in the column mapping, beside "targetFields", not in the selector's
  // content.
  pages["pg-level"] = page(
      "pg-level", json::array({selector(
                      "sel-level", "聚合", list(fixedValue({"a"})),
                      mappedTo(json::array({target("cd-pd", "fd_region", "区域")}), {{"filterLevel", "aggregate"}}))}));
  json aggr = list(fixedValue({"a"}));
  aggr["aggrType"] = "sum";
  pages["pg-aggr"] = page("pg-aggr", json::array({selector("sel-aggr", "求和", aggr, onRegion())}));
  // Two mappings with one target each, unlike cyc-y, which has one mapping with two targets.
  pages["pg-twomaps"] = page(
      "pg-twomaps",
      json::array(
          {selector("sel-two", "两映射", list(fixedValue({"a"})),
                    json{{"columnMappings",
                          json::array({{{"targetFields", json::array({target("cd-pd", "fd_region", "区域")})}},
                                       {{"targetFields", json::array({target("cd-pd", "fd_store", "门店")})}}})}})}));
  pages["pg-custom"] = page(
      "pg-custom", json::array({selector("fp-custom", "自定义", list(firstPick()), onRegion(), "CUSTOM_SELECTOR")}));
  // The leaf alone is an ordinary first-pick selector; what is refused is its tree-typed parent.
  json leaf = selector("fp-leaf", "叶子", list(firstPick()), onRegion());
  pages["pg-treeparent"] = page(
      "pg-treeparent",
      json::array(
          {leaf, selector("sel-treeup", "树上游", json{{"selectorType", "TREE"}, {"defaultValue", fixedValue({"t"})}},
                          mappedTo(json::array({target("fp-leaf", "fl", "fl", "STRING")})), "TREE_SELECTOR")}));
  // No default value together with "canClear" false: a choice is required, but the page supplies
  // none.
  json required = list(json());
  required["props"] = {{"canClear", false}};
  pages["pg-required"] = page("pg-required", json::array({selector("sel-req", "必填", required, onRegion())}));
  // Both selectors target field d, one with "month" granularity, in lower case unlike pg-pd's
  // "MONTH", and one with none.
  pages["pg-dup"] =
      page("pg-dup", json::array({selector("sel-bymonth", "按月", list(fixedValue({"2024-05"}, "month")),
                                           mappedTo(json::array({target("cd-pd", "d", "日期", "DATE")}))),
                                  selector("sel-byday", "按日", list(fixedValue({"2024-05-01"})),
                                           mappedTo(json::array({target("cd-pd", "d", "日期", "DATE")})))}));
  // A single value that contains a comma, for the parameter that accepts several values.
  pages["pg-comma"] =
      page("pg-comma", json::array({parameterSelector("sel-comma", "逗号", "dp_tags", json::array({"a,b"}))}));
  // Two values for dp_limit, which kDefaultsCard does not mark as "multiple".
  pages["pg-notmulti"] =
      page("pg-notmulti", json::array({parameterSelector("sel-nm", "多值", "dp_limit", json::array({1, 2}))}));
  // Here and in pg-unmapped there is no "columnMappings", so no target field is named; pg-unmapped
  // does name cd-pd itself.
  pages["pg-autolink"] =
      page("pg-autolink",
           json::array({selector("sel-auto", "无此列", list(fixedValue({"a"})), json{{"autoLink", json::object()}})}));
  pages["pg-unmapped"] = page(
      "pg-unmapped", json::array({selector("sel-named", "点名", list(fixedValue({"a"})),
                                           json{{"targetCdIds", {"cd-pd"}}, {"autoLink", {{"enabled", false}}}})}));
  pages["pg-nocard"] =
      page("pg-nocard", json::array({selector("sel-region", "区域筛选", list(fixedValue({"a"})), onRegion())}), false);
  return pages;
}
TESSVAR_GCC12_STRING_BOUNDS_END

// The first-pick answer: every requested selector's value is its id with
// "-v", in the shape the first selector's id names.
Response firstPickReply(const Request& r) {
  // Parsing without exceptions yields a discarded value for bad JSON, which is not an object and
  // so gets the 400 below.
  json body = json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.contains("selectInfos") || !body["selectInfos"].is_array()) {
    return ErrorBody(400, 400, "selectInfos 缺失");
  }
  json items = json::array();
  std::string first;
  for (const json& info : body["selectInfos"]) {
    std::string id = info.value("cdId", "");
    // Selectors with a missing or empty id are passed over here, so the shape follows the first id
    // that is not empty.
    if (first.empty()) first = id;
    items.push_back({{"cdId", id},
                     {"content",
                      {{"defaultValue",
                        {{"value", json::array({id + "-v"})}, {"displayValue", id + " 显示"}, {"dvt", "VALUE"}}}}}});
  }
  // In the "data" shape, "response" holds the plain string "ok", so a reader that stops at
  // "response" finds no list.
  if (first == "fp-data") return JSON(json{{"data", items}, {"response", "ok"}}.dump());
  if (first == "fp-array") return JSON(items.dump());
  // Dumped twice: the body is one JSON string whose content is the text of the usual object.
  if (first == "fp-string") return JSON(json(json{{"response", items}}.dump()).dump());
  if (first == "fp-missing") return JSON(json{{"response", json::array({{{"cdId", "other"}}})}}.dump());
  return JSON(json{{"response", items}}.dump());
}

}  // namespace

void AddPageDefaultFixtures(Server& server, const PageDefaultFixtureOptions& options) {
  // Copied out of `options` because the handlers keep using it after this function has returned.
  auto authorize = options.authorize;
  auto guarded = [authorize](Handler h) {
    return Handler([authorize, h = std::move(h)](const Request& r) {
      if (authorize && !authorize(r)) return ErrorBody(401, 401, "未登录或登录已过期");
      return h(r);
    });
  };
  // Captures by reference, which suffices because it is called only within this function; the
  // installed handler holds its own copy of the body.
  auto fixed = [&](const std::string& path, const std::string& body) {
    server.Route("GET", path, guarded([body](const Request&) { return JSON(body); }));
  };
  fixed("/api/card/cd-pd", kDefaultsCard);
  json multi = json::parse(kDefaultsCard);
  multi["response"]["cdId"] = "cd-pd-multi";
  multi["response"]["pgId"] = "p1";
  multi["response"]["pgIds"] = {"p2", "p1"};
  fixed("/api/card/cd-pd-multi", multi.dump());
  // Page membership is removed in both places: "pgId" is erased and "pgIds" keeps a single blank
  // entry.
  json nopage = json::parse(kDefaultsCard);
  nopage["response"]["cdId"] = "cd-pd-nopage";
  nopage["response"].erase("pgId");
  nopage["response"]["pgIds"] = {" "};
  fixed("/api/card/cd-pd-nopage", nopage.dump());
  server.Route("POST", "/api/card/cd-pd/data", guarded([](const Request&) { return JSON(kOneRow); }));

  // Literal page paths, so that the pages of other fixture sets stay served.
  for (const auto& [id, body] : buildPages()) fixed("/api/page/" + id, body.dump());
  server.Route("POST", "/api/page/first-pick", guarded(firstPickReply));
}

}  // namespace tessvar::fakebi
