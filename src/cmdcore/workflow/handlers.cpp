// The handlers of the workflow commands: what each sends, and how the
// answers are printed.
#include <fmt/format.h>

#include "cmdcore/workflow/digest.h"
#include "cmdcore/workflow/members.h"
#include "cmdcore/workflow/workflow.h"
#include "render/format.h"
#include "render/tabular.h"
#include "support/encoding.h"
#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::workflow {

using namespace detail;
using support::Error;
using support::Result;

namespace {

// Counts bytes, not characters, and leaves out the "..." that is added, so a shortened text has at
// most 43 bytes.
constexpr size_t kDescriptionBytes = 40;

// Text for the runtime's output, written as it is: tables and bodies that
// are already fit for where they go.
Error writeWorkflowOutput(const Runtime& rt, std::string_view text) {
  *rt.Out << text;
  // The stream may hold the text in its buffer, so a failed write can show up no earlier than the
  // flush; testing before it could report success for lost output.
  rt.Out->flush();
  if (!*rt.Out) return support::NewError("write error");
  return {};
}

// Text for reading (escaped on a terminal).
Error writeWorkflowText(const Runtime& rt, std::string_view text) {
  return writeWorkflowOutput(rt, support::ForTerminal(*rt.Out, text));
}

// A body as the server sent it (a JSON string unquoted) and a line end.
Error writeWorkflowBody(const Runtime& rt, std::string_view body) {
  return writeWorkflowOutput(rt, unwrapEvalStringFor(*rt.Out, body) + "\n");
}

bool wantsJSON(const Runtime& rt) { return rt.Format.kind() == render::OutputFormat::JSON; }

// A counter of the page object cut to a whole number, or `fallback`.
int64_t pageCounter(const Json& page, std::string_view key, int64_t fallback) {
  const Json* v = support::JsonMember(page, key);
  std::optional<double> n = v != nullptr ? support::JsonNumber(*v) : std::nullopt;
  return n ? support::TruncToInt64(*n) : fallback;
}

// "/api/offline-dev/process/" + the id as one segment + `suffix`.
Result<std::string> processPath(std::string_view id, std::string_view suffix) {
  auto segment = support::PathSegmentID(id);
  // A refused id ends here, before a request is made. The suffix is added as it is, so whatever it
  // carries must already be escaped.
  if (!segment.ok()) return segment.error();
  return "/api/offline-dev/process/" + *segment + std::string(suffix);
}

// One settings read: GET or POST `path`, printed under `label`, failures
// wrapped in `failure`.
Error fetchWorkflowSetting(const Runtime& rt, std::string_view method, const Result<std::string>& path,
                           std::string_view body, const char* failure, std::string_view label) {
  // Taking the path as a Result lets callers pass on a refused id unchecked: it gets the same
  // prefix as a failed request, and nothing is sent.
  if (!path.ok()) return support::WrapPrefix(path.error(), failure);
  auto answer = rt.T->Do(method, *path, body, {});
  if (!answer.ok()) return support::WrapPrefix(answer.error(), failure);
  return printWorkflowQueryResult(rt, *answer, label);
}

}  // namespace

// Errors come back without a prefix because each caller names its own operation or, like
// collectEmbeddedDataflows, drops them.
Result<workflowDetail> fetchWorkflowDetail(const Runtime& rt, std::string_view id) {
  auto path = processPath(id, "/select-by-id");
  if (!path.ok()) return path.error();
  auto body = rt.T->Do("GET", *path, "", {});
  if (!body.ok()) return body.error();
  auto object = unwrapEvalResult(*body);
  if (!object.ok()) return object.error();
  // Both forms are kept: raw output prints the body as received, the rest reads the unwrapped
  // definition. The body is moved out here, after its last use.
  return workflowDetail{unwrapAPIResponse(std::move(*object)), std::move(*body)};
}

// ---------------------------------------------------------------------------
// list

std::string buildWorkflowListBody(const workflowOptions& opts, const std::vector<std::string>& args) {
  Json body = {
      {"pageNo", opts.pageNo},    {"pageSize", opts.pageSize}, {"processType", "PROCESS"}, {"isAll", true},
      {"isFetchChildDirs", true}, {"searchType", "ALL"},       {"orderType", "desc"},      {"orderBy", "update_time"},
  };
  // The keyword is matched as typed, blanks included.
  if (!args.empty() && !args[0].empty()) body["searchVal"] = args[0];
  if (!opts.parentDir.empty()) {
    body["parentDirId"] = opts.parentDir;
    body["isFetchChildDirs"] = false;
  }
  if (opts.showChild) body["showChild"] = true;
  return support::WriteJson(body);
}

std::string shortenWorkflowDescription(const std::string& text) {
  if (text.size() <= kDescriptionBytes) return text;
  size_t end = 0;
  while (end < text.size()) {
    size_t size = support::DecodeRune(text, end).size;
    // Steps by whole characters so that none is cut in half: twenty three-byte characters make 60
    // bytes, thirteen of them end at 39, and the next would reach 42, so thirteen stay. Without
    // the test for 0, a size of 0 would loop forever.
    if (size == 0 || end + size > kDescriptionBytes) break;
    end += size;
  }
  return text.substr(0, end) + "...";
}

std::string renderWorkflowList(const Json& page, bool terminal) {
  const int64_t total = pageCounter(page, "total", 0);
  const int64_t current = pageCounter(page, "currentPage", 1);
  const int64_t pages = pageCounter(page, "totalPage", 1);
  const Json* items = JsonListMember(page, "totalList");

  render::TabularData table;
  table.Title = "工作流列表";
  // The third figure is the length of the list on this page, counting elements that the loop below
  // gives no row because they are not objects.
  table.Summary = {{"总数", std::to_string(total)},
                   {"页码", fmt::format("{}/{}", current, pages)},
                   {"本页", std::to_string(items != nullptr ? items->size() : 0)}};
  table.Headers = {"名称", "ID", "版本类型", "更新时间", "描述"};
  if (items != nullptr) {
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      // Cells go by position, so they must stay in the order of Headers.
      table.Rows.push_back({JsonTextMember(item, "name"), JsonTextMember(item, "processDefinitionId"),
                            JsonTextMember(item, "currentVersionType"),
                            formatWorkflowTimeField(JsonMemberOrNull(item, "updateTime")),
                            shortenWorkflowDescription(JsonTextMember(item, "description"))});
    }
  }
  table.Footer = fmt::format("共 {} 条记录", total);
  return render::RenderTabular(table, "table", terminal);
}

// Sends one detail request per listed workflow, one after another, so the time grows with the page
// size.
std::vector<embeddedDataflow> collectEmbeddedDataflows(const Runtime& rt, const Json& items) {
  std::vector<embeddedDataflow> found;
  if (!items.is_array()) return found;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    const std::string name = JsonTextMember(item, "name");
    const std::string id = JsonTextMember(item, "processDefinitionId");
    // A workflow that cannot be read (an unusable id among them) only
    // misses from the table.
    auto detail = fetchWorkflowDetail(rt, id);
    if (!detail.ok()) continue;
    const Json* flow = JsonObjectMember(detail->definition, "processDefinitionJson");
    const Json* tasks = flow != nullptr ? JsonListMember(*flow, "tasks") : nullptr;
    if (tasks == nullptr) continue;
    for (const Json& task : *tasks) {
      if (!task.is_object() || !isDataflowTask(task)) continue;
      // Filled by position: workflow name and id, then the task's name, id and type, then the id
      // of the data flow it runs. All are texts, so two swapped ones would compile unnoticed.
      found.push_back(embeddedDataflow{name, id, JsonTextMember(task, "name"), JsonTextMember(task, "id"),
                                       resolveTaskNodeType(task), wfParamText(task, "processDefinitionId")});
    }
  }
  return found;
}

std::string renderEmbeddedDataflows(const std::vector<embeddedDataflow>& flows, bool terminal) {
  render::TabularData table;
  table.Title = fmt::format("内嵌数据流 ({})", flows.size());
  table.Headers = {"数据流名称", "数据流ID", "类型", "所属工作流", "工作流ID"};
  for (const embeddedDataflow& f : flows) {
    table.Rows.push_back({f.NodeName, f.DataflowID, f.NodeType, f.WorkflowName, f.WorkflowID});
  }
  return "\n" + render::RenderTabular(table, "table", terminal);
}

Error runWorkflowList(const Runtime& rt, const workflowOptions& opts, const std::vector<std::string>& args) {
  auto body = rt.T->Do("POST", "/api/offline-dev/process/list-paging", buildWorkflowListBody(opts, args), {});
  if (!body.ok()) return support::WrapPrefix(body.error(), "查询失败");
  // Comes before the parsing, so raw output works for an answer that does not parse as well.
  if (rt.Raw) return writeWorkflowBody(rt, *body);
  auto object = unwrapEvalResult(*body);
  // An answer that cannot be unwrapped is shown as it came instead of becoming an error.
  if (!object.ok()) return writeWorkflowBody(rt, *body);
  Json page = unwrapAPIResponse(std::move(*object));
  // JSON output ends here with the one page, so showEmbedded affects the tables alone.
  if (wantsJSON(rt)) return rt.printJSONValue(page);

  const bool terminal = support::IsTerminal(*rt.Out);
  // The list is written and flushed before the detail requests start, so it is already visible
  // while they run.
  if (Error err = writeWorkflowOutput(rt, renderWorkflowList(page, terminal))) return err;
  if (!opts.showEmbedded) return {};
  const Json* items = JsonListMember(page, "totalList");
  if (items == nullptr) return {};
  std::vector<embeddedDataflow> flows = collectEmbeddedDataflows(rt, *items);
  if (flows.empty()) return {};
  return writeWorkflowOutput(rt, renderEmbeddedDataflows(flows, terminal));
}

// ---------------------------------------------------------------------------
// get and lineage

Error runWorkflowGet(const Runtime& rt, std::string_view id) {
  // Raw is looked at after the answer has been unwrapped, so a body that fails to unwrap is an
  // error here, where runWorkflowList prints it.
  auto detail = fetchWorkflowDetail(rt, id);
  if (!detail.ok()) return support::WrapPrefix(detail.error(), "查询详情失败");
  if (rt.Raw) return writeWorkflowBody(rt, detail->body);
  if (wantsJSON(rt)) return rt.printJSONValue(detail->definition);
  return writeWorkflowText(rt, renderWorkflowDetail(detail->definition));
}

Error runWorkflowLineage(const Runtime& rt, std::string_view id) {
  auto detail = fetchWorkflowDetail(rt, id);
  if (!detail.ok()) return support::WrapPrefix(detail.error(), "查询工作流血缘失败");
  if (rt.Raw) return writeWorkflowBody(rt, detail->body);
  Json lineage = buildWorkflowLineage(detail->definition);
  if (wantsJSON(rt)) return rt.printJSONValue(lineage);

  // nodes and edges can be null, hence the is_array tests below; resources holds its three lists
  // in each lineage, so they are sized without one.
  const Json& nodes = lineage["nodes"];
  const Json& edges = lineage["edges"];
  const Json& resources = lineage["resources"];
  std::string out = fmt::format("工作流: {} ({})\n", JsonTextMember(lineage, "name"), id);
  out +=
      fmt::format("节点: {}, 依赖边: {}\n", nodes.is_array() ? nodes.size() : 0, edges.is_array() ? edges.size() : 0);
  out += fmt::format("资源引用: 数据集 {}, 数据流 {}, 子流程 {}\n", resources["datasets"].size(),
                     resources["dataflows"].size(), resources["processes"].size());
  if (edges.is_array()) {
    for (const Json& edge : edges) {
      out += fmt::format("- {} -> {}\n", JsonTextMember(edge, "from"), JsonTextMember(edge, "to"));
    }
  }
  return writeWorkflowText(rt, out);
}

// ---------------------------------------------------------------------------
// settings reads

Error printWorkflowQueryResult(const Runtime& rt, std::string_view body, std::string_view label) {
  if (rt.Raw) return writeWorkflowBody(rt, body);
  auto object = unwrapEvalResult(body);
  if (!object.ok()) return writeWorkflowBody(rt, body);
  Json result = unwrapAPIResponse(std::move(*object));
  // The label is left out of JSON output, which would no longer parse with a line of text in
  // front. In text output the value itself still goes through printJSONValue.
  if (!wantsJSON(rt)) {
    if (Error err = writeWorkflowText(rt, std::string(label) + ":\n")) return err;
  }
  return rt.printJSONValue(result);
}

// Takes two requests: the schedule query needs the domId, which is read from the definition first.
// If that read fails, the schedule is not asked for.
Error runWorkflowScheduleGet(const Runtime& rt, std::string_view id) {
  auto detail = fetchWorkflowDetail(rt, id);
  if (!detail.ok()) return support::WrapPrefix(detail.error(), "查询工作流失败");
  // The domain member is sent even when empty.
  std::string query = "?domId=" + support::QueryEscape(JsonTextMember(detail->definition, "domId"));
  return fetchWorkflowSetting(rt, "GET", processPath(id, "/schedule/info" + query), "", "查询调度失败", "调度配置");
}

Error runWorkflowScheduleEventGet(const Runtime& rt, std::string_view id) {
  auto detail = fetchWorkflowDetail(rt, id);
  if (!detail.ok()) return support::WrapPrefix(detail.error(), "查询工作流失败");
  // The id travels as a query value here and skips processPath, but fetchWorkflowDetail above has
  // already refused one that does not fit a path.
  std::string query = support::EncodeQuery(
      {{"domId", JsonTextMember(detail->definition, "domId")}, {"processDefinitionId", std::string(id)}});
  return fetchWorkflowSetting(rt, "GET", "/api/offline-dev/event/trigger/config?" + query, "", "查询事件调度失败",
                              "事件调度配置");
}

Error runWorkflowAlertGet(const Runtime& rt, std::string_view id) {
  Result<std::string> path = support::PathSegmentID(id);
  // The id stands in the middle of this path, under another prefix than processPath builds. A
  // refused id stays in `path` as the error, which fetchWorkflowSetting wraps.
  if (path.ok()) path = "/api/offline-dev/alert/fetch/" + *path + "/details";
  return fetchWorkflowSetting(rt, "GET", path, "", "查询告警失败", "告警配置");
}

Error runWorkflowPermissionGet(const Runtime& rt, std::string_view id) {
  // The id goes into the body as JSON text, so no path check applies; the request takes a list,
  // built here with a single entry.
  Json body = {{"resources", Json::array({Json{{"resourceId", std::string(id)}, {"resourceType", "MASTER_FLOW"}}})}};
  return fetchWorkflowSetting(rt, "POST", std::string("/api/resource-authenticate/batch-get-resource-permission"),
                              support::WriteJson(body), "查询权限失败", "权限");
}

std::string appendDomID(const std::string& path, const std::string& domID) {
  // Unlike in runWorkflowScheduleGet, an empty domain adds nothing. With the domain 7, "/a"
  // becomes "/a?domId=7" and "/a?b=1" becomes "/a?b=1&domId=7".
  if (domID.empty()) return path;
  const char* sep = path.find('?') == std::string::npos ? "?" : "&";
  return path + sep + "domId=" + support::QueryEscape(domID);
}

// Tries the sources in order: the given domain, the domId of the given workflow, the domain of the
// runtime. A workflow that cannot be read is an error, whereas one with an empty domId falls
// through to the runtime.
Result<std::string> workflowInstanceDomID(const Runtime& rt, const workflowOptions& opts) {
  if (!opts.instanceDomID.empty()) return opts.instanceDomID;
  if (!opts.instanceWorkflowID.empty()) {
    auto detail = fetchWorkflowDetail(rt, opts.instanceWorkflowID);
    if (!detail.ok()) return support::WrapPrefix(detail.error(), "查询工作流失败");
    std::string domID = JsonTextMember(detail->definition, "domId");
    if (!domID.empty()) return domID;
  }
  return rt.Domain;
}

Error runWorkflowInstanceGet(const Runtime& rt, const workflowOptions& opts, std::string_view instanceID) {
  // The instance id is checked first, so that a refused one sends nothing.
  auto segment = support::PathSegmentID(instanceID);
  if (!segment.ok()) return support::WrapPrefix(segment.error(), "查询实例失败");
  auto domID = workflowInstanceDomID(rt, opts);
  // Returned without a prefix, since workflowInstanceDomID has already added one.
  if (!domID.ok()) return domID.error();
  std::string path = appendDomID("/api/offline-dev/process/instance/" + *segment + "/select-by-id", *domID);
  return fetchWorkflowSetting(rt, "GET", path, "", "查询实例失败", "实例详情");
}

}  // namespace tessvar::cmdcore::workflow
