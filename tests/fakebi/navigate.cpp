/*
 * Answers the page tree, global search, ETL, data-source and metric-directory look-ups with JSON
 * built in code. Most answers are dumped to text once, at installation, and replayed; only the
 * global search and the metric tree depend on the request. Each route goes through Guarded with
 * the authorizer from the options. A switch that is off leaves its route unregistered rather than
 * making it fail, so a route installed by other fixtures is not touched.
 */
#include "fakebi/navigate.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "fakebi/conformance.h"
#include "fakebi/idp.h"
#include "fakebi/ops.h"

namespace tessvar::fakebi {

namespace {

using nlohmann::json;

// Directory ids are numbers in some places and strings in others (12 and "dir-bulk"), and
// "parentDirId" follows suit, so a reader has to accept both types.
json navigatePageTree() {
  json bulk = json::array();
  for (int i = 1; i <= 80; ++i) {
    char id[32];  // room for any int
    // Two-digit padding gives bulk-01 to bulk-80, so sorting the ids as text keeps their numeric
    // order.
    std::snprintf(id, sizeof id, "bulk-%02d", i);
    bulk.push_back(
        {{"pgId", id}, {"name", std::string("批量页面 ") + id}, {"pgType", "DASHBOARD"}, {"parentDirId", "dir-bulk"}});
  }
  // Inner directories are built before the ones that hold them, because json copies a value on
  // insertion; a later change to `east` would not reach `sales`.
  json east = {
      {"id", 15},
      {"name", "华东"},
      {"type", "DIRECTORY"},
      {"parentDirId", 12},
      {"contents", json::array({
                       {{"pgId", "pg-east"}, {"name", "华东 Sales 周报"}, {"pgType", "DASHBOARD"}, {"parentDirId", 15}},
                       {{"pgId", "pg-east-stock"}, {"name", "华东库存"}, {"isPage", true}, {"parentDirId", 15}},
                   })}};
  json archive = {
      {"id", 16},
      {"name", "SalesArchive"},
      {"type", "DIRECTORY"},
      {"parentDirId", 12},
      {"contents",
       json::array({{{"pgId", "pg-old"}, {"name", "旧报表"}, {"pgType", "LARGE_SCREEN"}, {"parentDirId", 16}}})}};
  json sales = {
      {"id", 12},
      {"name", "销售"},
      {"type", "DIRECTORY"},
      {"parentDirId", "root"},
      {"contents", json::array({
                       {{"pgId", "pg-daily"}, {"name", "销售日报"}, {"pgType", "DASHBOARD"}, {"parentDirId", 12}},
                       east,
                       archive,
                   })}};
  json ops = {
      {"id", 13},
      {"name", "运营"},
      {"type", "DIRECTORY"},
      {"parentDirId", "root"},
      {"contents",
       json::array({{{"pgId", "pg-ops"}, {"name", "运营看板 SALES"}, {"pgType", "DASHBOARD"}, {"parentDirId", 13}}})}};
  json bulkDir = {
      {"id", "dir-bulk"}, {"name", "批量"}, {"type", "DIRECTORY"}, {"parentDirId", "root"}, {"contents", bulk}};
  return {{"result", "ok"},
          {"response",
           {{"id", "root"},
            {"name", "全部页面"},
            {"type", "DIRECTORY"},
            {"contents", json::array({sales, ops, bulkDir})}}}};
}

// The groups name their item's id differently, "id" for datasets and "pgId" for pages. "count" is
// written by hand and must be kept in step with "data".
json globalSearchGroups() {
  return json::array({
      {{"resourceType", "DATA_SET"},
       {"count", 2},
       {"data", json::array({
                    {{"id", "ds-orders"}, {"name", "订单"}, {"path", "数据中心/销售"}},
                    {{"id", "ds-refunds"}, {"name", "退款订单"}, {"path", "数据中心/售后"}},
                })}},
      {{"resourceType", "PAGE"}, {"count", 1}, {"data", json::array({{{"pgId", "pg-daily"}, {"name", "订单日报"}}})}},
  });
}

// A malformed body, a missing keyword and a keyword that is not a string all give "", which leads
// to the ordinary wrapped answer. Testing contains() first also keeps operator[] from inserting a
// null.
std::string navigateKeyword(const Request& r) {
  json body = json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.contains("keyword") || !body["keyword"].is_string()) return "";
  return body["keyword"].get<std::string>();
}

Response globalSearchAnswer(const Request& r) {
  const std::string keyword = navigateKeyword(r);
  const json wrapped = {{"result", "ok"}, {"response", globalSearchGroups()}};
  if (keyword == "html") {
    Response page = Text("  \n\t<!DOCTYPE HTML>\n<html><body>Orvelle</body></html>");
    page.contentType = "text/html";
    return page;
  }
  if (keyword == "list") return JSON(globalSearchGroups().dump());
  // Dumping twice encodes the text as a JSON string: {"a":1} would become "{\"a\":1}", so a client
  // has to parse once for the string and again for its content.
  if (keyword == "string") return JSON(json(wrapped.dump()).dump());
  // Valid JSON that is neither object nor list, so parsing succeeds and the reader must check the
  // type.
  if (keyword == "number") return JSON("42");
  if (keyword == "fail") return ErrorBody(500, 500, "搜索服务不可用");
  return JSON(wrapped.dump());
}

// The root directory sits at a different depth per project: under "response"."data" for mp1,
// directly in "response" for mp2, and under "response"."tree" otherwise. md-shared appears for
// both mp1 and mp2, so that id alone does not settle the project.
json metricTreeOf(const std::string& project) {
  if (project == "mp1") {
    return {{"response",
             {{"data",
               {{"id", "mr1"},
                {"name", "全部"},
                {"contents",
                 json::array({{{"dirId", "md-shared"}, {"name", "共享"}}, {{"id", "md-one"}, {"name", "收入"}}})}}}}}};
  }
  if (project == "mp2") {
    return {{"response", {{"id", "mr2"}, {"name", "全部"}, {"contents", json::array({{{"id", "md-shared"}}})}}}};
  }
  return {{"response", {{"tree", {{"id", "mr3"}, {"name", "全部"}, {"contents", json::array()}}}}}};
}

}  // namespace

void AddNavigateFixtures(Server& server, const NavigateFixtureOptions& options) {
  auto opt = std::make_shared<const NavigateFixtureOptions>(options);
  auto guarded = [opt](Handler h) { return Guarded(opt->authorize, std::move(h)); };
  // `guarded` is captured by reference because `fixed` is used only during this call; the handlers
  // it returns own their text and do not refer back to it.
  auto fixed = [&guarded](json body) { return guarded([text = body.dump()](const Request&) { return JSON(text); }); };

  server.Route("GET", "/api/page-v3", fixed(navigatePageTree()));
  server.Route("POST", "/api/global-search", guarded(globalSearchAnswer));

  server.Route(
      "GET", "/api/etl/etl-a",
      fixed({{"result", "ok"}, {"response", {{"id", "etl-a"}, {"name", "订单清洗"}, {"parentDirId", "dir-a"}}}}));
  server.Route("GET", "/api/etl/etl-b",
               fixed({{"result", "ok"}, {"response", {{"id", "etl-b"}, {"name", "库存汇总"}}}}));
  if (opt->etlTree) {
    // The inner directory spells its type in lower case, unlike the root, so types need a
    // case-insensitive comparison. etl-orphan carries no "parentDirId"; its place in the tree is
    // the only sign of its parent.
    json tree = {
        {"response",
         {{"id", "etl-root"},
          {"name", "ETL"},
          {"type", "DIRECTORY"},
          {"contents",
           json::array({{{"id", "dir-flows"},
                         {"name", "流程"},
                         {"type", "directory"},
                         {"parentDirId", "etl-root"},
                         {"contents",
                          json::array({
                              {{"id", "etl-b"}, {"name", "库存汇总"}, {"type", "ETL"}, {"parentDirId", "dir-flows"}},
                              {{"id", "etl-orphan"}, {"name", "孤立"}, {"type", "ETL"}},
                          })}}})}}}};
    server.Route("GET", "/api/directory/ETL/authorized-tree", fixed(tree));
  }

  server.Route(
      "GET", "/api/data-source/ds-a",
      fixed({{"result", "ok"}, {"response", {{"dsId", "ds-a"}, {"name", "订单"}, {"parentDirId", "dsdir-1"}}}}));
  if (opt->lookupDatasetB) {
    server.Route("GET", "/api/data-source/ds-b",
                 fixed({{"result", "ok"}, {"response", {{"dsId", "ds-b"}, {"name", "退款"}, {"dirId", "dsdir-2"}}}}));
  }

  if (opt->metricProjects) {
    // The entries vary their keys: mp1 uses "id" and "dirId", mp2 "projectId" and "rootDirId", and
    // mp3 names no root, so its root can only be learned from the tree.
    json projects = {{"result", "ok"},
                     {"response",
                      {{"list", json::array({{{"id", "mp1"}, {"name", "经营"}, {"dirId", "mr1"}},
                                             {{"projectId", "mp2"}, {"name", "财务"}, {"rootDirId", "mr2"}},
                                             {{"name", "无编号"}},
                                             {{"id", "mp3"}, {"name", "空主题"}}})}}}};
    server.Route("GET", "/api/metric-platform/projects", fixed(projects));
    server.Route("GET", "/api/directory/METRIC_PLATFORM/unauthorized-tree", guarded([](const Request& r) {
                   auto query = ParseForm(r.query);
                   // A request without "projectId" is treated as the project "", which gets the
                   // same empty tree as mp3.
                   return JSON(metricTreeOf(query.count("projectId") ? query["projectId"] : "").dump());
                 }));
  }
}

}  // namespace tessvar::fakebi
