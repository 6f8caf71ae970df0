/*
 * Implements the commands that list metric projects and print the metric directory tree. Both
 * start from the same project reply, and both read a project's tree root through
 * fetchMetricProjectTreeRoot: the project command for counts missing from the list, the tree
 * command for the tree itself. The tree command first combines its projects and trees into one
 * JSON value, from which the raw, envelope and text outputs are then made. Requests run one after
 * another, and the first failure ends the command without partial output.
 */
#include "cmdcore/metric/shared/catalogue.h"

#include <fmt/format.h>

#include "cmdcore/metric/shared/api.h"
#include "cmdcore/metric/shared/envelope.h"
#include "cmdcore/metric/shared/group.h"
#include "cmdcore/metric/shared/values.h"
#include "render/format.h"
#include "support/treelines.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;
using support::Result;

namespace {

// The project list of a reply, or nullptr when it holds none.
const Json* projectListOf(const Json& reply) {
  // A list directly under "response" wins, then the "contents" of a "response" object. In that
  // second case a missing list gives nullptr at once, and the reply's own "contents" is not tried.
  // The pointer refers into the reply, which must outlive it.
  const Json* response = support::JsonMember(reply, "response");
  if (response != nullptr && response->is_array()) return response;
  if (response != nullptr && response->is_object()) return support::JsonListMember(*response, "contents");
  return support::JsonListMember(reply, "contents");
}

// Shared by project and directory lines, which differ only in the placeholder for a missing name.
// Name "经营", id "p1" and counts 3 and 5 give "经营 (p1) [指标 3/5]"; brief keeps just the name.
std::string treeLine(const Json& node, bool brief, std::string_view unnamed) {
  std::string name = support::JsonTextMember(node, "name");
  if (name.empty()) name = std::string(unnamed);
  if (brief) return name;
  std::string line = name;
  if (std::string id = support::JsonTextMember(node, "id"); !id.empty()) line += " (" + id + ")";
  std::vector<std::string> attrs = metricTreeAttrs(node);
  if (!attrs.empty()) line += " [" + support::Join(attrs, " / ") + "]";
  return line;
}

Error runMetricProject(const Runtime& rt, const std::string& keyword) {
  auto body = metricListProjects(rt);
  if (!body.ok()) return support::WrapPrefix(body.error(), "获取指标主题失败");
  auto projects = parseMetricProjects(*body);
  if (!projects.ok()) return projects.error();
  // Filtering comes before the counts are filled in, so projects that are dropped cost no tree
  // request.
  std::vector<Json> kept = filterMetricProjectsByName(std::move(*projects), keyword);
  if (Error err = enrichMetricProjectsWithCounts(rt, kept)) return err;
  if (rt.Raw) return rt.printJSONValue(Json{{"result", "ok"}, {"response", kept}});
  metricPrintTable(rt, buildMetricProjectTabular(kept, keyword), rt.Format.name());
  return {};
}

Error runMetricTree(const cli::Command& cmd, const Runtime& rt) {
  // The options are checked before the first request, so a bad combination fails without calling
  // the server.
  if (Error err = validateMetricJSONEnvelopeOptions(cmd, rt)) return err;
  auto combined = fetchMetricDirectoryTrees(rt);
  if (!combined.ok()) return support::WrapPrefix(combined.error(), "获取指标目录树失败");
  // Raw output is tested first and so takes precedence over the envelope.
  if (rt.Raw) return rt.printJSONValue(*combined);
  if (metricJSONEnvelopeRequested(rt)) {
    auto root = metricContractTree(*combined, rt.Brief);
    if (!root.ok()) return support::WrapPrefix(root.error(), "构造指标目录树 JSON 契约失败");
    return writeMetricInlineJSON(*rt.Out, "metric.tree", metricContractTreeNodeJSON(*root),
                                 metricContractTreeNodeCount(*root), {});
  }
  metricPrintText(rt, renderMetricDirectoryTree(*combined, rt.Brief));
  return {};
}

}  // namespace

// Returns copies, so the result does not depend on the reply. A reply without a list gives an
// empty vector, the same as an empty list.
std::vector<Json> metricProjectList(const Json& reply) {
  std::vector<Json> projects;
  const Json* list = projectListOf(reply);
  if (list == nullptr) return projects;
  for (const Json& p : *list) {
    if (p.is_object()) projects.push_back(p);
  }
  return projects;
}

Result<std::vector<Json>> parseMetricProjects(std::string_view body) {
  auto reply = unwrapEvalResult(body);
  if (!reply.ok()) return support::WrapPrefix(reply.error(), "解析指标主题响应失败");
  // Here a reply without a list is an error, while a list with no entries is a valid, empty
  // result. metricProjectList alone cannot tell the two apart.
  if (projectListOf(*reply) == nullptr) return support::NewError("指标主题响应格式不正确");
  return metricProjectList(*reply);
}

// Takes the vector by value so that matches can be moved out of it. A blank keyword keeps every
// project; otherwise the trimmed keyword may appear anywhere in the name, ignoring case.
std::vector<Json> filterMetricProjectsByName(std::vector<Json> projects, std::string_view keyword) {
  const std::string needle = support::ToLower(support::TrimSpace(keyword));
  if (needle.empty()) return projects;
  std::vector<Json> kept;
  for (Json& p : projects) {
    if (support::ToLower(support::JsonTextMember(p, "name")).find(needle) != std::string::npos)
      kept.push_back(std::move(p));
  }
  return kept;
}

// Peels the body in two steps, first the eval result and then the API response, to reach the root
// node. Errors name the project id, because callers run this in a loop over projects.
Result<Json> fetchMetricProjectTreeRoot(const Runtime& rt, const std::string& projectID) {
  auto body = metricDirectoryTree(rt, projectID);
  if (!body.ok()) {
    return support::Wrap(body.error(), fmt::format("获取主题 {} 目录树失败: {}", projectID, body.error().Message()));
  }
  auto reply = unwrapEvalResult(*body);
  if (!reply.ok()) {
    return support::Wrap(reply.error(),
                         fmt::format("解析主题 {} 目录树响应失败: {}", projectID, reply.error().Message()));
  }
  return unwrapAPIResponse(std::move(*reply));
}

// Changes the projects in place. On a failure, those handled earlier keep their new counts, so the
// caller should not use the list as complete.
Error enrichMetricProjectsWithCounts(const Runtime& rt, std::vector<Json>& projects) {
  for (Json& p : projects) {
    bool metricCntSet = !support::JsonTextMember(p, "metricCnt").empty();
    bool allMetricCntSet = !support::JsonTextMember(p, "allMetricCnt").empty();
    // A tree request is made only if at least one count is missing, and a count the list already
    // gave is not overwritten.
    if (metricCntSet && allMetricCntSet) continue;
    std::string id = support::JsonTextMember(p, "id");
    if (id.empty()) continue;
    auto root = fetchMetricProjectTreeRoot(rt, id);
    if (!root.ok()) return root.error();
    // A count the root lacks is stored as null.
    if (!metricCntSet) p["metricCnt"] = support::JsonMemberOrNull(*root, "metricCnt");
    if (!allMetricCntSet) p["allMetricCnt"] = support::JsonMemberOrNull(*root, "allMetricCnt");
  }
  return {};
}

Result<Json> fetchMetricDirectoryTrees(const Runtime& rt) {
  auto body = metricListProjects(rt);
  if (!body.ok()) return support::WrapPrefix(body.error(), "获取指标主题失败");
  auto reply = unwrapEvalResult(*body);
  if (!reply.ok()) return support::WrapPrefix(reply.error(), "解析指标主题响应失败");
  Json entries = Json::array();
  // A reply without a project list gives no entries here rather than an error, and the text output
  // then shows "(no data)". Projects without an id are skipped, as their tree cannot be requested.
  for (Json& project : metricProjectList(*reply)) {
    std::string id = support::JsonTextMember(project, "id");
    if (id.empty()) continue;
    auto root = fetchMetricProjectTreeRoot(rt, id);
    if (!root.ok()) return root.error();
    entries.push_back(Json{{"project", std::move(project)}, {"tree", std::move(*root)}});
  }
  return Json{{"result", "ok"}, {"response", std::move(entries)}};
}

std::vector<std::string> metricTreeAttrs(const Json& node) {
  std::vector<std::string> attrs;
  std::string count = numberString(support::JsonMemberOrNull(node, "metricCnt"));
  // The total is shown only beside the node's own count; without metricCnt, allMetricCnt is left
  // out too.
  if (!count.empty()) {
    std::string all = numberString(support::JsonMemberOrNull(node, "allMetricCnt"));
    // Counts 3 and 5 give "指标 3/5". Equal counts, or a missing total, give just "指标 3".
    attrs.push_back(!all.empty() && all != count ? "指标 " + count + "/" + all : "指标 " + count);
  }
  // The condition tests whether the flag is present, not its value: false still prints "否", and
  // only an absent flag is left out.
  if (std::optional<bool> b = support::JsonBoolMember(node, "canManage"))
    attrs.push_back(std::string("可管理 ") + (*b ? "是" : "否"));
  if (std::optional<bool> b = support::JsonBoolMember(node, "canUse"))
    attrs.push_back(std::string("可使用 ") + (*b ? "是" : "否"));
  return attrs;
}

std::string metricProjectTreeLine(const Json& project, bool brief) { return treeLine(project, brief, "(未命名主题)"); }

std::string metricDirectoryTreeLine(const Json& directory, bool brief) {
  return treeLine(directory, brief, "(未命名目录)");
}

void writeMetricDirectoryNode(std::string& out, const Json& node, const std::string& prefix, bool last, bool brief) {
  // The first callback makes a node's line and the second supplies its children from "contents".
  support::WriteTreeLines(
      out, node, prefix, last, [brief](const Json& n) { return metricDirectoryTreeLine(n, brief); },
      [](const Json& n) { return metricObjectElements(n, "contents"); });
}

std::string renderMetricDirectoryTree(const Json& combined, bool brief) {
  std::string out = "# 指标目录树\n\n";
  const Json* entries = support::JsonListMember(combined, "response");
  if (entries == nullptr || entries->empty()) {
    out += "(no data)\n";
    return out;
  }
  for (size_t i = 0; i < entries->size(); ++i) {
    const Json& entry = (*entries)[i];
    const Json* project = support::JsonObjectMember(entry, "project");
    // An entry without a project object is skipped together with its tree.
    if (project == nullptr) continue;
    if (i > 0) out += "\n";
    out += metricProjectTreeLine(*project, brief);
    out += "\n";
    // The root is drawn as the last and only child under its project line, with no prefix. A
    // project without a tree object shows just its own line.
    if (const Json* tree = support::JsonObjectMember(entry, "tree"))
      writeMetricDirectoryNode(out, *tree, "", true, brief);
  }
  return out;
}

render::TabularData buildMetricProjectTabular(const std::vector<Json>& projects, std::string_view keyword) {
  render::TabularData t;
  t.Title = "指标主题列表";
  t.Headers = {"主题ID", "名称", "可管理", "可使用", "全部指标数"};
  for (const Json& p : projects) {
    // The cells must stay in the order of the headers above, five of each.
    t.Rows.push_back({support::JsonTextMember(p, "id"), support::JsonTextMember(p, "name"),
                      metricYesNoCell(p, "canManage"), metricYesNoCell(p, "canUse"),
                      numberString(support::JsonMemberOrNull(p, "allMetricCnt"))});
  }
  t.Summary.push_back({"结果数", std::to_string(t.Rows.size())});
  if (!keyword.empty()) t.Summary.push_back({"关键词", std::string(keyword)});
  return t;
}

std::unique_ptr<cli::Command> newMetricProjectCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("project [keyword]", "获取指标主题");
  cmd->longHelp = "获取指标主题列表，可按主题名称模糊搜索。\n\n原始 API JSON 请用 --raw。";
  cmd->example =
      "  tessvar metric project\n"
      "  tessvar metric project 经营\n"
      "  tessvar metric project 经营 -f json\n"
      "  tessvar metric project 经营 --raw";
  cmd->args = cli::MaximumNArgs(1);
  // The provider is captured by value because the command outlives this function. The runtime is
  // requested only when the command runs.
  cmd->run = [provider](cli::Command& self, const std::vector<std::string>& args) -> Error {
    // Trimmed here so that a keyword of blanks counts as none in the summary as well as in the
    // filter.
    std::string keyword = args.empty() ? std::string() : support::TrimmedCopy(args[0]);
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    return runMetricProject(**rt, keyword);
  };
  return cmd;
}

std::unique_ptr<cli::Command> newMetricTreeCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("tree", "获取指标目录树");
  cmd->longHelp =
      "获取指标目录树。\n"
      "默认输出目录树结构，最外层展示指标主题。\n"
      "使用 --raw 可查看组合后的原始 API JSON 树结构。\n"
      "使用 --brief 可精简节点详情。";
  cmd->args = cli::NoArgs();
  cmd->run = [provider](cli::Command& self, const std::vector<std::string>&) -> Error {
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    // The command itself is passed along because the envelope check needs it as well as the
    // runtime.
    return runMetricTree(self, **rt);
  };
  return cmd;
}

}  // namespace tessvar::cmdcore::metric
