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

json formProjectsDetail() {
  json name = formField("fd_pname", "项目名", "STRING");
  name["keyId"] = "k_pname";
  json tasks = formField("fd_tasks", "任务", "TABLE");
  tasks["keyId"] = "k_tasks";
  return {{"fmId", "fm-projects"},
          {"name", "项目"},
          {"fmType", "NORMAL"},
          {"definition", json::array({name, tasks, formField("fd_broken", "异常子表", "TABLE"),
                                      formField("fd_notes", "备忘", "TABLE")})}};
}

json formTasksDetail() {
  json task = formField("fd_task", "任务名", "STRING");
  task["keyId"] = "k_task";
  return {{"fmId", "fd_tasks"},
          {"name", "任务"},
          {"fmType", "SUB_FORM"},
          {"parentId", "fm-projects"},
          {"definition",
           json::array({task,
                        formField("fd_owner", "负责人", "MULTI_VALUE_CHOOSER",
                                  {{"options", formOptions({{"Alice", "alice"}, {"Bob", "bob"}})}}),
                        formField("fd_hours", "工时", "NUMBER"), formField("fd_memo", "说明", "LABEL"),
                        formField("fd_pic", "图片", "IMAGE_SHEET")})}};
}

json formSubFormDetail(const std::string& fmId, const std::string& parentId) {
  return {{"fmId", fmId},
          {"name", fmId},
          {"fmType", "SUB_FORM"},
          {"parentId", parentId},
          {"definition", json::array({formField("fd_b", "备注", "STRING")})}};
}

// The rows of fd_tasks as the server writes them: numbers beyond double
// precision keep their digits.
std::vector<std::string> formTaskRows(int generated) {
  if (generated < 0) {
    return {
        R"({"rowId":"p1","subId":"t1","fd_task":"设计","fd_owner":["alice","bob"],)"
        R"("fd_hours":12345678901234567890123,"c_uid":"alice","fd_memo":"说明文字"})",
        R"({"rowId":"p2","subId":"t2","fd_task":"其他","fd_hours":1})",
        R"({"rowId":"p1","subId":"t3","fd_task":"开发","fd_owner":null,"fd_hours":0.1000000000000000055511151231257827})",
        R"({"rowId":"p1","subId":"","fd_task":"无编号"})",
        R"({"rowId":"p1","subId":"t4","fd_task":"测试"})",
    };
  }
  std::vector<std::string> rows;
  rows.reserve(static_cast<size_t>(generated));
  for (int i = 1; i <= generated; ++i) {
    rows.push_back(R"({"rowId":"p1","subId":"g)" + std::to_string(i) + R"(","fd_task":"任务)" + std::to_string(i) +
                   R"(","fd_hours":)" + std::to_string(i) + "}");
  }
  return rows;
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
  std::vector<std::string> taskRows;  // as written
};

std::shared_ptr<const formFixtures> makeFormFixtures(const FormFixtureOptions& options) {
  auto fx = std::make_shared<formFixtures>();
  fx->opt = options;
  fx->details = {{"fm-orders", formOrdersDetail()},
                 {"fm-visits", formVisitsDetail()},
                 {"fd_items", formItemsDetail()},
                 {"fm-projects", formProjectsDetail()},
                 {"fd_tasks", formTasksDetail()},
                 {"fd_broken", formSubFormDetail("fd_broken", "fm-projects")},
                 {"fd_orphan", formSubFormDetail("fd_orphan", "fm-visits")},
                 {"fd_notes", formSubFormDetail("fd_notes", "fm-projects")},
                 {"fd_stray", formSubFormDetail("fd_stray", "..")}};
  fx->taskRows = formTaskRows(options.taskRows);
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
      {"fd_broken", R"({"code":0,"msg":"ok","data":[{"rowId":"p1","subId":"b1","fd_b":"x"}]})"},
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

// A page of fd_tasks, written as text so its rows keep their literals.
std::string formTaskPage(const Request& r, const formFixtures& fx) {
  auto [from, to] = formPage(r, static_cast<int64_t>(fx.taskRows.size()));
  if (fx.opt.taskPageCap > 0) to = std::min<int64_t>(to, from + fx.opt.taskPageCap);
  std::string rows;
  for (int64_t i = from; i < to; ++i) {
    if (!rows.empty()) rows += ",";
    rows += fx.taskRows[static_cast<size_t>(i)];
  }
  return R"({"code":0,"msg":"ok","data":{"columns":[],"count":)" + std::to_string(fx.taskRows.size()) +
         R"(,"data":[)" + rows + R"(],"offset":)" + std::to_string(from) + "}}";
}

// Whether any text inside `v` is `text`.
bool formHoldsText(const json& v, const std::string& text) {
  if (v.is_string()) return v.get<std::string>() == text;
  if (v.is_structured()) {
    for (const json& item : v) {
      if (formHoldsText(item, text)) return true;
    }
  }
  return false;
}

template <class Guard>
void addFormWriteRoutes(Server& server, const std::shared_ptr<const formFixtures>& fx, Guard guarded) {
  auto known = [fx](const Request& r) { return fx->details.count(r.params.at("fmId")) > 0; };
  server.Route("POST", "/survey-engine/api/form/{fmId}/data/add", guarded([known](const Request& r) {
                 if (!known(r)) return formMissing();
                 json body = json::parse(r.body, nullptr, false);
                 if (!body.is_object() || !body.contains("data")) return JSON(R"({"code":400,"msg":"缺少 data"})");
                 if (formHoldsText(body["data"], "拒绝")) return JSON(R"({"code":400,"msg":"数据校验失败"})");
                 if (r.params.at("fmId") == "fm-orders") return formEnvelope({{"rowId", "r121"}});
                 return formEnvelope(nullptr);
               }));
  server.Route("POST", "/survey-engine/api/form/{fmId}/data/{rowId}/update", guarded([known](const Request& r) {
                 if (!known(r)) return formMissing();
                 json body = json::parse(r.body, nullptr, false);
                 if (!body.is_object() || !body.contains("data") || !body["data"].is_array()) {
                   return JSON(R"({"code":400,"msg":"缺少 data"})");
                 }
                 return formEnvelope(nullptr);
               }));
  server.Route("GET", "/survey-engine/api/form/{fmId}/data/{rowId}/remove", guarded([known](const Request& r) {
                 return known(r) ? formEnvelope(nullptr) : formMissing();
               }));
  server.Route("POST", "/survey-engine/api/form/{fmId}/data/remove-all", guarded([known](const Request& r) {
                 if (!known(r)) return formMissing();
                 if (r.body != R"({"filter":null})") return JSON(R"({"code":400,"msg":"请求体错误"})");
                 return formEnvelope({{"deleted", 42}});
               }));
  server.Route("POST", "/survey-engine/api/form/{fmId}/data/remove", guarded([fx, known](const Request& r) {
                 if (!known(r)) return formMissing();
                 json ids = json::parse(r.body, nullptr, false);
                 if (!ids.is_array()) return JSON(R"({"code":400,"msg":"请求体错误"})");
                 if (r.params.at("fmId") != "fm-orders") return formEnvelope(nullptr);
                 int deleted = 0;
                 for (const json& id : ids) {
                   for (const json& row : fx->orderRows) {
                     if (row["rowId"] == id) ++deleted;
                   }
                 }
                 return formEnvelope({{"deleted", deleted}});
               }));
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

  server.Route("GET", "/survey-engine/api/form/{fmId}/all-columns", guarded([fx](const Request& r) {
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
                 if (id == "fd_tasks") {
                   json columns = json::array({formColumn("fd_task", "任务名", "STRING", false),
                                               formColumn("c_uid", "创建人", "STRING", true)});
                   return formEnvelope(json::array({{{"fmId", id}, {"fmName", "任务"}, {"columns", columns}}}));
                 }
                 if (fx->details.count(id) > 0) return formEnvelope(json::array());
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
        if (id == "fd_tasks") return JSON(formTaskPage(r, *fx));
        if (fx->details.count(id) > 0) return formEnvelope(formPageData(r, json::array(), {}));
        return formMissing();
      }));

  addFormWriteRoutes(server, fx, guarded);
}

}  // namespace tessvar::fakebi
