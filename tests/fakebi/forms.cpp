/*
 * Answers the form endpoints of a fake server from fixtures that AddFormFixtures builds once and
 * shares with the route handlers. Forms, columns, lists and ordinary rows are constant data; the
 * rows of three sub-tables live in a mutex-guarded store of JSON texts. An update request reaches
 * that store through the write routes, and later data requests page over what it left. The other
 * write routes check their input and answer without changing anything. Options choose the list's
 * shape and make the store delay, ignore, undo or add to writes.
 */
#include "fakebi/forms.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

namespace {

using nlohmann::json;

// A null `data` is still written, as "data":null, so a success answer always has the key.
Response formEnvelope(const json& data) { return JSON(json{{"code", 0}, {"msg", "ok"}, {"data", data}}.dump()); }

// The failure is the `code` inside the body; there is no "data" key.
Response formMissing() { return JSON(R"({"code":404,"msg":"表单不存在"})"); }

// Without settings the field gets no "settings" key at all, rather than a null one.
json formField(const std::string& fdId, const std::string& name, const std::string& type, json settings = nullptr) {
  json f = {{"fdId", fdId}, {"name", name}, {"type", type}};
  if (!settings.is_null()) f["settings"] = std::move(settings);
  return f;
}

json formColumn(const std::string& fdId, const std::string& name, const std::string& type, bool builtIn) {
  return {{"fdId", fdId}, {"name", name}, {"type", type}, {"build-in", builtIn}};
}

// Each pair is label first, value second: {"红", "red"} becomes {"label":"红","value":"red"}. The
// order rows carry labels ("红"), while the fixed task rows carry values ("alice").
json formOptions(std::initializer_list<std::pair<const char*, const char*>> options) {
  json list = json::array();
  for (const auto& [label, value] : options) list.push_back({{"label", label}, {"value", value}});
  return list;
}

// formField writes no keyId, so it is added by hand, here to fd_no and fd_items alone. The id of
// the TABLE field fd_items is also the fmId of its sub-form, and formSubRowStore::Write relies on
// that match.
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

// parentId has to name the form that holds the fd_items field, because Write skips sub-rows sent
// to any other form.
json formItemsDetail() {
  return {{"fmId", "fd_items"},
          {"name", "明细"},
          {"fmType", "SUB_FORM"},
          {"parentId", "fm-orders"},
          {"definition", json::array({formField("fd_sku", "SKU", "STRING"), formField("fd_qty", "数量", "NUMBER")})}};
}

// The three TABLE fields behave differently: fd_tasks is stored with rows, fd_notes is stored but
// starts empty, and fd_broken has a fixed data answer whose "data" is a list instead of an object.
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

// The type of fd_owner matters beyond this answer: replaceRows looks it up to decide whether a
// one-item list stays a list.
json formTasksDetail() {
  json task = formField("fd_task", "任务名", "STRING");
  task["keyId"] = "k_task";
  return {{"fmId", "fd_tasks"},
          {"name", "任务"},
          {"fmType", "SUB_FORM"},
          {"parentId", "fm-projects"},
          {"definition", json::array({task,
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
  // A negative count selects these fixed rows, zero gives none, and a positive one generates that
  // many. They are texts because parsing 12345678901234567890123 would turn it into a double. They
  // also cover an empty subId, a numeric rowId and the numeric subId 9007199254740993, which is
  // 2^53 + 1 and has no exact double.
  if (generated < 0) {
    return {
        R"({"rowId":"p1","subId":"t1","fd_task":"设计","fd_owner":["alice","bob"],)"
        R"("fd_hours":12345678901234567890123,"c_uid":"alice","fd_memo":"说明文字"})",
        R"({"rowId":"p2","subId":"t2","fd_task":"其他","fd_hours":1})",
        R"({"rowId":"p1","subId":"t3","fd_task":"开发","fd_owner":null,"fd_hours":0.1000000000000000055511151231257827})",
        R"({"rowId":"p1","subId":"","fd_task":"无编号"})",
        R"({"rowId":"p1","subId":"t4","fd_task":"测试"})",
        R"({"rowId":77,"subId":"t77","fd_task":"数字主行","fd_hours":3})",
        R"({"rowId":"p3","subId":9007199254740993,"fd_task":"数字编号"})",
    };
  }
  std::vector<std::string> rows;
  rows.reserve(static_cast<size_t>(generated));
  // All generated rows belong to p1; i = 2 gives subId g2, fd_task 任务2 and fd_hours 2.
  for (int i = 1; i <= generated; ++i) {
    rows.push_back(R"({"rowId":"p1","subId":"g)" + std::to_string(i) + R"(","fd_task":"任务)" + std::to_string(i) +
                   R"(","fd_hours":)" + std::to_string(i) + "}");
  }
  return rows;
}

// Columns of a data answer carry only id and name, unlike those formColumn makes for all-columns.
json formColumns(std::initializer_list<std::pair<const char*, const char*>> columns) {
  json list = json::array();
  for (const auto& [fdId, name] : columns) list.push_back({{"fdId", fdId}, {"name", name}});
  return list;
}

// Row i (0-based) of fm-orders.
json formOrderRow(int i) {
  // Everything follows from i, so any row can be worked out: i = 0 gives r001, ORD-001, 1.5,
  // 2026-01-01, two tags, 新建 and no fd_note.
  char buf[32];
  json row = json::object();
  std::snprintf(buf, sizeof buf, "r%03d", i + 1);
  row["rowId"] = buf;
  std::snprintf(buf, sizeof buf, "ORD-%03d", i + 1);
  row["fd_no"] = buf;
  row["fd_amt"] = (i + 1) * 1.5;  // 1.5, 3.0, 4.5 ...
  // The day stays within 1 to 28, so it is a real date for any row; i = 28 starts again at 01.
  std::snprintf(buf, sizeof buf, "2026-01-%02d", i % 28 + 1);
  row["fd_time"] = buf;
  // An odd i writes an explicit null here, whereas fd_note below leaves its key out when i is a
  // multiple of 4.
  row["fd_tags"] = i % 2 == 0 ? json::array({"红", "黄"}) : json(nullptr);
  row["fd_status"] = i % 3 == 0 ? "新建" : "完成";
  if (i % 4 != 0) row["fd_note"] = "备注" + std::to_string(i + 1);
  return row;
}

// The page of `rows` rows that a data request asks for.
std::pair<int64_t, int64_t> formPage(const Request& r, int64_t rows) {
  // With exceptions turned off, a malformed or empty body parses to a discarded value. That is no
  // object, so limit 50 and offset 0 apply.
  json req = json::parse(r.body, nullptr, false);
  int64_t limit = 50, offset = 0;
  if (req.is_object()) {
    // A value of another type, such as the text "10", is ignored and the default stays.
    if (req.contains("limit") && req["limit"].is_number_integer()) limit = req["limit"].get<int64_t>();
    if (req.contains("offset") && req["offset"].is_number_integer()) offset = req["offset"].get<int64_t>();
  }
  // Clamping keeps `from` within the rows, and a limit of zero or less gives an empty page. Of 120
  // rows, offset 100 and limit 50 give 100 to 120; offset 500 gives 120 to 120, which is empty.
  int64_t from = std::clamp<int64_t>(offset, 0, rows);
  int64_t to = limit > 0 ? std::min(rows, from + limit) : from;
  return {from, to};
}

json formPageData(const Request& r, const json& columns, const std::vector<json>& rows) {
  json req = json::parse(r.body, nullptr, false);
  auto [from, to] = formPage(r, static_cast<int64_t>(rows.size()));
  json data = json::array();
  for (int64_t i = from; i < to; ++i) data.push_back(rows[static_cast<size_t>(i)]);
  // `count` is the number of all rows, not of those on the page, so a client can tell whether more
  // follow.
  json out = {{"columns", columns}, {"data", data}, {"count", rows.size()}};
  // These echo the request's own values, not the bounds from formPage: offset 500 over 3 rows
  // comes back as 500. formSubRowStore::Page writes its clamped offset instead.
  out["limit"] = req.is_object() && req.contains("limit") ? req["limit"] : json(50);
  out["offset"] = req.is_object() && req.contains("offset") ? req["offset"] : json(0);
  return out;
}

// Whether a row's "rowId" names the parent row `id`: the same text, or a
// number spelled so.
bool formRowOfParent(const json& row, const std::string& id) {
  // The contains check must come first, because operator[] on a const json requires the key to
  // exist. A text that failed to parse is no object and so belongs to no parent.
  const json* rowID = row.is_object() && row.contains("rowId") ? &row["rowId"] : nullptr;
  if (rowID == nullptr) return false;
  if (rowID->is_string()) return rowID->get<std::string>() == id;
  // A number is compared by its JSON text: 77 dumps as "77" and matches the id "77" from a request
  // path.
  return rowID->is_number() && rowID->dump() == id;
}

// The sub-rows the fake keeps, as JSON texts (so the fixed rows keep their
// literals until they are written again), and the writes that change them.
class formSubRowStore {
 public:
  // The ids named here decide which sub-forms Keeps accepts and Write can change; the rows
  // themselves arrive later through Set.
  formSubRowStore(const FormFixtureOptions& opt, const std::map<std::string, json>& details) : opt_(opt) {
    for (const auto& [id, detail] : details) {
      if (id == "fd_items" || id == "fd_tasks" || id == "fd_notes") subForms_[id] = detail;
    }
  }

  // Replaces the rows of every parent at once, unlike replaceWith, which exchanges those of one
  // parent.
  void Set(const std::string& subFmID, std::vector<std::string> rows) {
    std::lock_guard<std::mutex> lock(mu_);
    rows_[subFmID] = std::move(rows);
  }

  bool Keeps(const std::string& subFmID) const { return subForms_.count(subFmID) > 0; }

  // A data answer over the kept rows; `cap` above zero limits the page.
  std::string Page(const Request& r, const std::string& subFmID, const json& columns, int cap) {
    // Held until the answer is built, so that a concurrent write cannot change the rows between
    // the list and its count.
    std::lock_guard<std::mutex> lock(mu_);
    const std::vector<std::string>& rows = rows_[subFmID];
    auto [from, to] = formPage(r, static_cast<int64_t>(rows.size()));
    // The cap shortens the page but neither the count nor the echoed limit: 7 rows with limit 50
    // and cap 2 give 2 rows, count 7 and limit 50.
    if (cap > 0) to = std::min<int64_t>(to, from + cap);
    // The stored texts are joined as they are; parsing and dumping them would lose the long
    // digits.
    std::string list;
    for (int64_t i = from; i < to; ++i) {
      if (!list.empty()) list += ",";
      list += rows[static_cast<size_t>(i)];
    }
    json req = json::parse(r.body, nullptr, false);
    const json limit = req.is_object() && req.contains("limit") ? req["limit"] : json(50);
    std::string page = R"({"code":0,"msg":"ok","data":{"columns":)" + columns.dump() + R"(,"count":)" +
                       std::to_string(rows.size()) + R"(,"data":[)" + list + R"(],"limit":)" + limit.dump() +
                       R"(,"offset":)" + std::to_string(from) + "}}";
    // The row is added after the page is built, so only later reads can show it. The counter rises
    // on each fd_tasks read and is tested for equality, so this happens at most once; an option of
    // 0 never matches, as the first read counts as 1.
    if (subFmID == "fd_tasks" && ++taskReads_ == opt_.otherSubRowAfterReads) {
      json other = {{"rowId", "p1"}, {"subId", "other-" + std::to_string(++otherRows_)}, {"fd_task", "他人"}};
      rows_[subFmID].push_back(other.dump());
    }
    return page;
  }

  // Applies the sub-table fields of an update of the parent row `rowID` of
  // the form `fmID`; other fields are not kept.
  void Write(const std::string& fmID, const std::string& rowID, const json& data) {
    for (const json& field : data) {
      // Entries that do not qualify are skipped one by one without failing the update.
      if (!field.is_object() || !field.contains("fdId") || !field["fdId"].is_string()) continue;
      const std::string subFmID = field["fdId"].get<std::string>();
      auto sub = subForms_.find(subFmID);
      // A sub-table sent to the wrong form is dropped: fd_tasks in an update of fm-orders leaves
      // the task rows alone.
      if (sub == subForms_.end() || sub->second.value("parentId", "") != fmID) continue;
      // An empty array passes this check and removes all rows of the parent, while a null or
      // missing value leaves them as they are.
      if (!field.contains("value") || !field["value"].is_array()) continue;
      // Sleeps before taking the lock, so reads during the delay still get the old rows instead of
      // blocking. The delay applies to each accepted sub-table field.
      if (opt_.subRowWriteDelayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(opt_.subRowWriteDelayMs));
      }
      std::lock_guard<std::mutex> lock(mu_);
      // Ignoring skips the replacement alone: the loop below still adds its rows, and the route
      // still answers with success.
      if (!opt_.subRowWritesIgnored) {
        std::vector<std::string> before = replaceRows(sub->second, rowID, field["value"]);
        if (opt_.subRowsRewrittenAfterWrite) {
          json other = {{"rowId", rowID}, {"subId", "other-" + std::to_string(++otherRows_)}};
          // The former rows go back with one new row behind them, so the sent rows are gone again.
          // The lock is held throughout, so no read sees them in between.
          before.push_back(other.dump());
          replaceWith(subFmID, rowID, std::move(before));
        }
      }
      // One counter numbers the rows added here, above and in Page, so their ids never repeat one
      // another, even across sub-forms.
      for (int i = 0; i < opt_.otherSubRowsAfterWrite; ++i) {
        json other = {{"rowId", rowID}, {"subId", "other-" + std::to_string(++otherRows_)}, {"fd_task", "他人"}};
        rows_[subFmID].push_back(other.dump());
      }
    }
  }

 private:
  // The types of a sub-form's fields, by id.
  static std::map<std::string, std::string> fieldTypes(const json& detail) {
    std::map<std::string, std::string> types;
    for (const json& f : detail.value("definition", json::array())) types[f.value("fdId", "")] = f.value("type", "");
    return types;
  }

  // Trims blanks, tabs and line ends from both ends of every text in `v`.
  static void trimTexts(json& v) {
    if (v.is_string()) {
      const std::string text = v.get<std::string>();
      const size_t from = text.find_first_not_of(" \t\r\n");
      // Blank text becomes empty. Otherwise the first to the last non-blank character stay: " a
      // b\n" has them at 1 and 3, so 3 - 1 + 1 = 3 characters are kept, "a b".
      v = from == std::string::npos ? std::string() : text.substr(from, text.find_last_not_of(" \t\r\n") - from + 1);
    } else if (v.is_array()) {
      // Only arrays are entered; texts inside an object keep their blanks.
      for (json& item : v) trimTexts(item);
    }
  }

  // Replaces the rows of the parent row with `rows`; returns those it had.
  std::vector<std::string> replaceWith(const std::string& subFmID, const std::string& rowID,
                                       std::vector<std::string> rows) {
    // Runs, like replaceRows, under the lock that Write holds. The mutex is not recursive, so
    // neither may lock it again.
    std::vector<std::string>& kept = rows_[subFmID];
    std::vector<std::string> others, before;
    // Each text is parsed only to find its parent and then moved on unchanged, so rows of other
    // parents keep their exact digits.
    for (std::string& text : kept) {
      (formRowOfParent(json::parse(text, nullptr, false), rowID) ? before : others).push_back(std::move(text));
    }
    // The new rows go behind those of other parents: with rows of p1, p2, p1, a write to p1 leaves
    // p2 first and then the new p1 rows.
    others.insert(others.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    kept = std::move(others);
    return before;
  }

  // The sent list as stored rows, in place of the parent row's rows.
  std::vector<std::string> replaceRows(const json& subForm, const std::string& rowID, const json& sent) {
    const std::map<std::string, std::string> types = fieldTypes(subForm);
    // The parent's id as its rows spell it (a number stays a number).
    json parentID = rowID;
    // The first stored row of the parent sets the spelling: for the path id "77" and a row with
    // "rowId":77, new rows get the number 77. If the parent has no row yet, the id is written as
    // text.
    for (const std::string& text : rows_[subForm["fmId"].get<std::string>()]) {
      json row = json::parse(text, nullptr, false);
      if (formRowOfParent(row, rowID)) {
        parentID = row["rowId"];
        break;
      }
    }
    std::vector<std::string> rows;
    for (const json& cells : sent) {
      // An entry that is no list is skipped, but an empty list still makes a row, holding just its
      // two ids.
      if (!cells.is_array()) continue;
      json row = {{"rowId", parentID}};
      for (const json& cell : cells) {
        if (!cell.is_object()) continue;
        // A cell whose only key is rowId carries the sub-row's own id, so it is stored as subId;
        // the row's rowId is the parent's.
        if (cell.size() == 1 && cell.contains("rowId")) {
          row["subId"] = cell["rowId"];
          continue;
        }
        if (!cell.contains("fdId") || !cell["fdId"].is_string() || !cell.contains("value")) continue;
        const std::string fdID = cell["fdId"].get<std::string>();
        const json& value = cell["value"];
        auto type = types.find(fdID);
        // A multi-value field keeps its list whatever the length: fd_owner ["alice"] stays a list,
        // while fd_task ["设计"] is stored as the plain text. For other fields, and for ids not in
        // the definition, an empty list leaves the key out and a longer one is stored whole.
        if (type != types.end() && type->second == "MULTI_VALUE_CHOOSER") {
          row[fdID] = value;
        } else if (value.is_array() && value.size() == 1) {
          row[fdID] = value[0];
        } else if (!value.is_array() || !value.empty()) {
          row[fdID] = value;
        }
        // The contains check is needed because an empty list may have stored nothing, and
        // row[fdID] would then create a null entry.
        if (opt_.subRowTextsTrimmedOnStore && row.contains(fdID)) trimTexts(row[fdID]);
      }
      // Only a missing id is made up, as n1, n2 and so on across all sub-forms; one sent as null
      // or empty text stays as sent.
      if (!row.contains("subId")) row["subId"] = std::string("n").append(std::to_string(++newRows_));
      rows.push_back(row.dump());
    }
    return replaceWith(subForm["fmId"].get<std::string>(), rowID, std::move(rows));
  }

  const FormFixtureOptions opt_;
  std::map<std::string, json> subForms_;  // the kept sub-forms' details
  // Guards rows_ and the counters below; the two members above do not change after construction
  // and are read without it.
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> rows_;
  int newRows_ = 0;
  int otherRows_ = 0;
  int taskReads_ = 0;
};

// Handlers hold this through a pointer to const, which fixes everything but the sub-rows:
// `subRows` points to a non-const store, so Write can still change it.
struct formFixtures {
  FormFixtureOptions opt;
  std::map<std::string, json> details;
  std::map<std::string, std::string> specialData;  // fmId -> whole data answer
  std::vector<json> orderRows, visitRows;
  std::shared_ptr<formSubRowStore> subRows;
};

std::shared_ptr<const formFixtures> makeFormFixtures(const FormFixtureOptions& options) {
  auto fx = std::make_shared<formFixtures>();
  fx->opt = options;
  // These keys are what the routes count as known forms. An id found only in specialData or the
  // form list, such as fm-code-500 or fm-hr, gets the missing answer from the detail and write
  // routes.
  fx->details = {{"fm-orders", formOrdersDetail()},
                 {"fm-visits", formVisitsDetail()},
                 {"fd_items", formItemsDetail()},
                 {"fm-projects", formProjectsDetail()},
                 {"fd_tasks", formTasksDetail()},
                 {"fd_broken", formSubFormDetail("fd_broken", "fm-projects")},
                 {"fd_orphan", formSubFormDetail("fd_orphan", "fm-visits")},
                 {"fd_notes", formSubFormDetail("fd_notes", "fm-projects")},
                 {"fd_stray", formSubFormDetail("fd_stray", "..")}};
  for (int i = 0; i < kFormOrderRows; ++i) fx->orderRows.push_back(formOrderRow(i));
  fx->visitRows = std::vector<json>{{{"rowId", "v1"}, {"fd_v_status", "已拜访"}, {"fd_v_note", "首次"}},
                                    {{"rowId", "v2"}, {"fd_v_status", "待定"}},
                                    {{"rowId", "v3"}, {"fd_v_status", "已拜访"}, {"fd_v_note", "复访"}}};
  // Has to follow the filling of `details`, since the constructor copies the kept sub-forms from
  // it.
  fx->subRows = std::make_shared<formSubRowStore>(options, fx->details);
  std::vector<std::string> itemRows;
  for (const json& row : std::vector<json>{{{"rowId", "r001"}, {"subId", "s1"}, {"fd_sku", "A-1"}, {"fd_qty", 2}},
                                           {{"rowId", "r001"}, {"subId", "s2"}, {"fd_sku", "B-7"}, {"fd_qty", 1}},
                                           {{"rowId", "r002"}, {"subId", "s3"}, {"fd_sku", "A-1"}, {"fd_qty", 5}}}) {
    itemRows.push_back(row.dump());
  }
  fx->subRows->Set("fd_items", std::move(itemRows));
  fx->subRows->Set("fd_tasks", formTaskRows(options.taskRows));
  fx->subRows->Set("fd_notes", {});
  const std::string oneRow =
      R"({"columns":[{"fdId":"f1","name":"名称"}],"data":[{"rowId":"r1","f1":"甲"}],"count":1,"limit":50,"offset":0})";
  // Each entry replaces a whole data answer. They vary the envelope: `code` as number, as text or
  // absent, "data" as a list or absent, and an array at the top level.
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
  // The entries differ in shape: fm-visits has an empty uTime beside a filled utime, fm-sales-plan
  // a numeric uTime, fm-hr no time and a numeric creator, and one entry is plain text.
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
  // A node without children has no "child" key, so an empty folder would differ from a form only
  // in its fileType.
  if (!children.empty()) node["child"] = std::move(children);
  return node;
}

json formFolderTree() {
  json forms = json::array(
      {formTreeNode("销售订单", "fm-orders", "FORM"), formTreeNode("销售计划 Plan", "fm-sales-plan", "FORM")});
  return {{"child", json::array({formTreeNode("销售", "dir-sales", "FOLDER", forms)})}};
}

// Whether any text inside `v` is `text`.
bool formHoldsText(const json& v, const std::string& text) {
  // The whole text must be equal; a longer text that contains it does not count. For an object the
  // loop visits the values, so keys are not compared.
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
  // Holds the shared pointer by value, and the handlers copy it, so the fixtures outlive this
  // call.
  auto known = [fx](const Request& r) { return fx->details.count(r.params.at("fmId")) > 0; };
  server.Route("POST", "/survey-engine/api/form/{fmId}/data/add", guarded([known](const Request& r) {
                 if (!known(r)) return formMissing();
                 json body = json::parse(r.body, nullptr, false);
                 if (!body.is_object() || !body.contains("data")) return JSON(R"({"code":400,"msg":"缺少 data"})");
                 // Putting 拒绝 as a value anywhere in the data, however deeply nested, is how a
                 // caller gets the validation failure.
                 if (formHoldsText(body["data"], "拒绝")) return JSON(R"({"code":400,"msg":"数据校验失败"})");
                 // The id is fixed and no row is stored: each add to fm-orders answers r121, and a
                 // later data request does not show it.
                 if (r.params.at("fmId") == "fm-orders") return formEnvelope({{"rowId", "r121"}});
                 return formEnvelope(nullptr);
               }));
  server.Route("POST", "/survey-engine/api/form/{fmId}/data/{rowId}/update", guarded([fx, known](const Request& r) {
                 if (!known(r)) return formMissing();
                 json body = json::parse(r.body, nullptr, false);
                 // Write loops over "data" as a list of field entries, so anything but an array is
                 // turned down here.
                 if (!body.is_object() || !body.contains("data") || !body["data"].is_array()) {
                   return JSON(R"({"code":400,"msg":"缺少 data"})");
                 }
                 fx->subRows->Write(r.params.at("fmId"), r.params.at("rowId"), body["data"]);
                 return formEnvelope(nullptr);
               }));
  // The row id is not looked up, so any id of a known form succeeds.
  server.Route("GET", "/survey-engine/api/form/{fmId}/data/{rowId}/remove",
               guarded([known](const Request& r) { return known(r) ? formEnvelope(nullptr) : formMissing(); }));
  server.Route("POST", "/survey-engine/api/form/{fmId}/data/remove-all", guarded([known](const Request& r) {
                 if (!known(r)) return formMissing();
                 // Compared byte for byte: {"filter": null} with a space is refused, and so is an
                 // empty body.
                 if (r.body != R"({"filter":null})") return JSON(R"({"code":400,"msg":"请求体错误"})");
                 return formEnvelope({{"deleted", 42}});
               }));
  server.Route("POST", "/survey-engine/api/form/{fmId}/data/remove", guarded([fx, known](const Request& r) {
                 if (!known(r)) return formMissing();
                 json ids = json::parse(r.body, nullptr, false);
                 if (!ids.is_array()) return JSON(R"({"code":400,"msg":"请求体错误"})");
                 if (r.params.at("fmId") != "fm-orders") return formEnvelope(nullptr);
                 // Counts matches without removing anything, and a repeated id counts again:
                 // ["r001","r001","zz"] gives 2.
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
  // The wrapper runs the authorization check before the handler looks at the request; when no
  // check is set, each request passes.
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
                   // `total` counts every entry, the plain text one included, so it is 5.
                   case FormListShape::Contents: return formEnvelope({{"contents", items}, {"total", items.size()}});
                   case FormListShape::Data: return formEnvelope({{"data", items}});
                   case FormListShape::Bare: return formEnvelope(items);
                 }
                 // Reached only by a value that none of the cases names; it gets the bare list.
                 return formEnvelope(items);
               }));
  server.Route("GET", "/survey-engine/api/folder/list",
               guarded([](const Request&) { return formEnvelope(formFolderTree()); }));

  server.Route("GET", "/survey-engine/api/form/{fmId}/all-columns", guarded([fx](const Request& r) {
                 const std::string& id = r.params.at("fmId");
                 // Two shapes occur: fm-orders and fd_tasks wrap the columns in an entry with fmId
                 // and fmName, while fm-visits returns the bare column list. In fm-orders, c_no
                 // and fd_no share the name 订单号, so a name alone does not identify a column.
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
                 // Comes after the special cases because their ids are in `details` too; a known
                 // form without columns gives an empty list, not the missing answer.
                 if (fx->details.count(id) > 0) return formEnvelope(json::array());
                 return formMissing();
               }));

  server.Route("POST", "/survey-engine/api/form/{fmId}/data", guarded([fx](const Request& r) {
                 const std::string& id = r.params.at("fmId");
                 // Has to come first: fd_broken is also in `details` and would otherwise answer
                 // with an empty page.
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
                 if (id == "fd_items")
                   return JSON(fx->subRows->Page(r, id, formColumns({{"fd_sku", "SKU"}, {"fd_qty", "数量"}}), 0));
                 // fd_tasks and fd_notes arrive here and answer with an empty column list; the
                 // page cap applies to fd_tasks alone.
                 if (fx->subRows->Keeps(id))
                   return JSON(fx->subRows->Page(r, id, json::array(), id == "fd_tasks" ? fx->opt.taskPageCap : 0));
                 // fm-projects, fd_orphan and fd_stray end here, with no rows and a count of 0.
                 if (fx->details.count(id) > 0) return formEnvelope(formPageData(r, json::array(), {}));
                 return formMissing();
               }));

  // Passing `guarded` on puts the write routes behind the same authorization check.
  addFormWriteRoutes(server, fx, guarded);
}

}  // namespace tessvar::fakebi
