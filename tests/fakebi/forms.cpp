#include "fakebi/forms.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

namespace {

using nlohmann::json;

Response formEnvelope(const json& data) { return JSON(json{{"code", 0}, {"msg", "ok"}, {"data", data}}.dump()); }

Response formMissing() { return JSON(R"({"code":404,"msg":"表单不存在"})"); }

json formField(const std::string& fdId, const std::string& name, const std::string& type, json settings = nullptr) {
  json f = {{"fdId", fdId}, {"name", name}, {"type", type}};
  if (!settings.is_null()) f["settings"] = std::move(settings);
  return f;
}

json formColumn(const std::string& fdId, const std::string& name, const std::string& type, bool builtIn) {
  return {{"fdId", fdId}, {"name", name}, {"type", type}, {"build-in", builtIn}};
}

json formOptions(std::initializer_list<std::pair<const char*, const char*>> options) {
  json list = json::array();
  for (const auto& [label, value] : options) list.push_back({{"label", label}, {"value", value}});
  return list;
}

json formOrdersDetail() {
  json no = formField("fd_no", "订单号", "STRING", {{"required", true}, {"editable", true}});
  no["keyId"] = "k_no";
  json items = formField("fd_items", "明细", "TABLE", {{"required", true}, {"editable", true}});
  items["keyId"] = "k_items";
  return {{"fmId", "fm-orders"},
          {"name", "销售订单"},
          {"description", "每日订单"},
          {"fmType", "NORMAL"},
          {"definition",
           json::array({no, formField("fd_amt", "金额", "NUMBER", {{"required", false}}),
                        formField("fd_time", "下单时间", "DATE_TIME"),
                        formField("fd_tags", "标签", "MULTI_VALUE_CHOOSER",
                                  {{"options", formOptions({{"红", "red"}, {"黄", "yellow"}, {"蓝", "blue"}})}}),
                        formField("fd_status", "状态", "SINGLE_VALUE_CHOOSER",
                                  {{"editable", false}, {"options", formOptions({{"新建", "new"}, {"完成", "done"}})}}),
                        formField("fd_status_in", "状态 IN", "STRING"), items, formField("fd_note", "备注", ""),
                        formField("fd_start", "开始 时间", "DATE_TIME")})}};
}

json formVisitsDetail() {
  return {{"fmId", "fm-visits"},
          {"name", "拜访记录"},
          {"fmType", "NORMAL"},
          {"definition", json::array({formField("fd_v_status", "状态", "STRING", {{"required", true}}),
                                      formField("fd_v_note", "备注", "STRING")})}};
}

json formItemsDetail() {
  return {{"fmId", "fd_items"},
          {"name", "明细"},
          {"fmType", "SUB_FORM"},
          {"parentId", "fm-orders"},
          {"definition", json::array({formField("fd_sku", "SKU", "STRING"), formField("fd_qty", "数量", "NUMBER")})}};
}

json formColumns(std::initializer_list<std::pair<const char*, const char*>> columns) {
  json list = json::array();
  for (const auto& [fdId, name] : columns) list.push_back({{"fdId", fdId}, {"name", name}});
  return list;
}

// Row i (0-based) of fm-orders.
json formOrderRow(int i) {
  char buf[32];
  json row = json::object();
  std::snprintf(buf, sizeof buf, "r%03d", i + 1);
  row["rowId"] = buf;
  std::snprintf(buf, sizeof buf, "ORD-%03d", i + 1);
  row["fd_no"] = buf;
  row["fd_amt"] = (i + 1) * 1.5;  // 1.5, 3.0, 4.5 ...
  std::snprintf(buf, sizeof buf, "2026-01-%02d", i % 28 + 1);
  row["fd_time"] = buf;
  row["fd_tags"] = i % 2 == 0 ? json::array({"红", "黄"}) : json(nullptr);
  row["fd_status"] = i % 3 == 0 ? "新建" : "完成";
  if (i % 4 != 0) row["fd_note"] = "备注" + std::to_string(i + 1);
  return row;
}

// The page of `rows` rows that a data request asks for.
std::pair<int64_t, int64_t> formPage(const Request& r, int64_t rows) {
  json req = json::parse(r.body, nullptr, false);
  int64_t limit = 50, offset = 0;
  if (req.is_object()) {
    if (req.contains("limit") && req["limit"].is_number_integer()) limit = req["limit"].get<int64_t>();
    if (req.contains("offset") && req["offset"].is_number_integer()) offset = req["offset"].get<int64_t>();
  }
  int64_t from = std::clamp<int64_t>(offset, 0, rows);
  int64_t to = limit > 0 ? std::min(rows, from + limit) : from;
  return {from, to};
}

json formPageData(const Request& r, const json& columns, const std::vector<json>& rows) {
  json req = json::parse(r.body, nullptr, false);
  auto [from, to] = formPage(r, static_cast<int64_t>(rows.size()));
  json data = json::array();
  for (int64_t i = from; i < to; ++i) data.push_back(rows[static_cast<size_t>(i)]);
  json out = {{"columns", columns}, {"data", data}, {"count", rows.size()}};
  out["limit"] = req.is_object() && req.contains("limit") ? req["limit"] : json(50);
  out["offset"] = req.is_object() && req.contains("offset") ? req["offset"] : json(0);
  return out;
}

struct formFixtures {
  FormFixtureOptions opt;
  std::map<std::string, json> details;
  std::map<std::string, std::string> specialData;  // fmId -> whole data answer
  std::vector<json> orderRows, visitRows, itemRows;
};

std::shared_ptr<const formFixtures> makeFormFixtures(const FormFixtureOptions& options) {
  auto fx = std::make_shared<formFixtures>();
  fx->opt = options;
  fx->details = {{"fm-orders", formOrdersDetail()}, {"fm-visits", formVisitsDetail()}, {"fd_items", formItemsDetail()}};
  for (int i = 0; i < kFormOrderRows; ++i) fx->orderRows.push_back(formOrderRow(i));
  fx->visitRows = std::vector<json>{{{"rowId", "v1"}, {"fd_v_status", "已拜访"}, {"fd_v_note", "首次"}},
                                    {{"rowId", "v2"}, {"fd_v_status", "待定"}},
                                    {{"rowId", "v3"}, {"fd_v_status", "已拜访"}, {"fd_v_note", "复访"}}};
  fx->itemRows = std::vector<json>{{{"rowId", "r001"}, {"subId", "s1"}, {"fd_sku", "A-1"}, {"fd_qty", 2}},
                                   {{"rowId", "r001"}, {"subId", "s2"}, {"fd_sku", "B-7"}, {"fd_qty", 1}},
                                   {{"rowId", "r002"}, {"subId", "s3"}, {"fd_sku", "A-1"}, {"fd_qty", 5}}};
  const std::string oneRow =
      R"({"columns":[{"fdId":"f1","name":"名称"}],"data":[{"rowId":"r1","f1":"甲"}],"count":1,"limit":50,"offset":0})";
  fx->specialData = {
      {"fm-list-data", R"({"code":0,"msg":"ok","data":[{"rowId":"x1"}]})"},
      {"fm-code-500", R"({"code":500,"msg":"服务繁忙"})"},
      {"fm-code-500-text", R"({"code":"500","msg":"服务繁忙"})"},
      {"fm-code-0-text", R"({"code":"0","msg":"ok","data":)" + oneRow + "}"},
      {"fm-code-err", R"({"code":"ERR","msg":"坏了"})"},
      {"fm-code-none", R"({"data":)" + oneRow + "}"},
      {"fm-no-data", R"({"code":0,"msg":"ok"})"},
      {"fm-not-object", R"(["code",0])"},
  };
  return fx;
}

json formListItems() {
  return json::array({
      {{"fmId", "fm-orders"},
       {"name", "销售订单"},
       {"fmType", "NORMAL"},
       {"creator", "alice"},
       {"uTime", "2026-01-05 10:00:00"}},
      {{"fmId", "fm-visits"},
       {"name", "拜访记录"},
       {"fmType", "NORMAL"},
       {"creator", "bob"},
       {"uTime", ""},
       {"utime", "2026-01-06 09:30:00"}},
      {{"fmId", "fm-sales-plan"},
       {"name", "销售计划 Plan"},
       {"fmType", "NORMAL"},
       {"creator", "carol"},
       {"uTime", 1767600000},
       {"utime", "2026-01-07 08:00:00"}},
      "not a form",
      {{"fmId", "fm-hr"}, {"name", "员工信息"}, {"fmType", "HR"}, {"creator", 7}},
  });
}

json formTreeNode(const std::string& name, const std::string& id, const std::string& fileType,
                  json children = json::array()) {
  json node = {{"name", name}, {"id", id}, {"fileType", fileType}};
  if (!children.empty()) node["child"] = std::move(children);
  return node;
}

json formFolderTree() {
  json forms = json::array(
      {formTreeNode("销售订单", "fm-orders", "FORM"), formTreeNode("销售计划 Plan", "fm-sales-plan", "FORM")});
  return {{"child", json::array({formTreeNode("销售", "dir-sales", "FOLDER", forms)})}};
}

}  // namespace

void AddFormFixtures(Server& server, const FormFixtureOptions& options) {
  std::shared_ptr<const formFixtures> fx = makeFormFixtures(options);
  auto guarded = [fx](Handler h) {
    return Handler([fx, h = std::move(h)](const Request& r) {
      if (fx->opt.authorize && !fx->opt.authorize(r)) return ErrorBody(401, 401, "未登录或登录已过期");
      return h(r);
    });
  };

  // The detail route before the list: later routes win, and "list" is no
  // form id.
  server.Route("GET", "/survey-engine/api/form/{fmId}", guarded([fx](const Request& r) {
                 auto it = fx->details.find(r.params.at("fmId"));
                 return it == fx->details.end() ? formMissing() : formEnvelope(it->second);
               }));

  server.Route("GET", "/survey-engine/api/form/list", guarded([fx](const Request&) {
                 json items = formListItems();
                 switch (fx->opt.listShape) {
                   case FormListShape::Contents: return formEnvelope({{"contents", items}, {"total", items.size()}});
                   case FormListShape::Data: return formEnvelope({{"data", items}});
                   case FormListShape::Bare: return formEnvelope(items);
                 }
                 return formEnvelope(items);
               }));
  server.Route("GET", "/survey-engine/api/folder/list",
               guarded([](const Request&) { return formEnvelope(formFolderTree()); }));

  server.Route("GET", "/survey-engine/api/form/{fmId}/all-columns", guarded([](const Request& r) {
                 const std::string& id = r.params.at("fmId");
                 if (id == "fm-orders") {
                   json columns = json::array(
                       {formColumn("fd_no", "订单号", "STRING", false), formColumn("fd_amt", "金额", "NUMBER", false),
                        formColumn("c_uid", "创建人", "STRING", true), formColumn("c_no", "订单号", "STRING", true),
                        formColumn("c_utime", "更新时间", "DATE_TIME", true)});
                   return formEnvelope(json::array({{{"fmId", id}, {"fmName", "销售订单"}, {"columns", columns}}}));
                 }
                 if (id == "fm-visits") {
                   return formEnvelope(json::array({formColumn("fd_v_status", "状态", "STRING", false),
                                                    formColumn("c_uid", "创建人", "STRING", true),
                                                    formColumn("c_utime", "更新时间", "DATE_TIME", true)}));
                 }
                 if (id == "fd_items") return ErrorBody(500, 500, "内部错误");
                 return formMissing();
               }));

  server.Route(
      "POST", "/survey-engine/api/form/{fmId}/data", guarded([fx](const Request& r) {
        const std::string& id = r.params.at("fmId");
        if (auto it = fx->specialData.find(id); it != fx->specialData.end()) return JSON(it->second);
        if (id == "fm-orders") {
          json columns = formColumns({{"fd_no", "订单号"},
                                      {"fd_amt", "金额"},
                                      {"fd_time", "下单时间"},
                                      {"fd_tags", "标签"},
                                      {"fd_status", "状态"},
                                      {"fd_note", ""}});
          return formEnvelope(formPageData(r, columns, fx->orderRows));
        }
        if (id == "fm-visits") {
          return formEnvelope(
              formPageData(r, formColumns({{"fd_v_status", "状态"}, {"fd_v_note", "备注"}}), fx->visitRows));
        }
        if (id == "fd_items") {
          return formEnvelope(formPageData(r, formColumns({{"fd_sku", "SKU"}, {"fd_qty", "数量"}}), fx->itemRows));
        }
        return formMissing();
      }));
}

}  // namespace tessvar::fakebi
