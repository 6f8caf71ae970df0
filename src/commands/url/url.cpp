/*
 * Turns a resource type and id into web and API addresses under one profile's base URL. NewURLCmd
 * hands the parsed options and the two arguments to buildResourceURL, which settles profile, type
 * and id before a per-type branch fills the result that printResourceURL writes. The dataset, ETL
 * and metric-directory branches ask the server only when the matching option is blank. A failed
 * look-up becomes a note for datasets and flows but an error for metric directories. The JSON
 * helpers return pointers into the parsed document, so the decoded value has to outlive them.
 */
#include "commands/url/url.h"

#include <fmt/format.h>

#include <ostream>
#include <utility>

#include "apiclient/client.h"
#include "apiclient/endpoints.h"
#include "commands/common/apifetch.h"
#include "commands/common/resource_fetch.h"
#include "commands/resource/resource.h"
#include "support/encoding.h"
#include "support/unicode.h"

namespace tessvar::commands::url {

using support::Error;
using support::Json;
using support::Result;

namespace {

struct TypeAliases {
  const char* type;
  std::vector<std::string_view> names;
};

// Aliases are compared with lower-cased input, so a spelling with capitals here would never match.
// Rows are searched top to bottom and the first hit wins, so an alias belongs in one row only.
const std::vector<TypeAliases>& resourceURLTypes() {
  static const std::vector<TypeAliases> kTypes = {
      {"card", {"cd", "card"}},
      {"dataset", {"ds", "dataset", "data-set", "data-source", "data_source"}},
      {"page", {"pg", "page", "dashboard"}},
      {"etl", {"etl", "dataflow", "data-flow"}},
      {"dataset-dir",
       {"ds-dir", "dataset-dir", "data-set-dir", "ds-directory", "dataset-directory", "data-set-directory",
        "data-source-dir", "data-source-directory"}},
      {"metric-dir",
       {"metric-dir", "metric-catalog", "metric-directory", "metric-platform-dir", "metric-platform-directory"}},
      {"metric-tree", {"metric-tree", "metrictree", "hierarchy"}},
  };
  return kTypes;
}

std::string trimmed(std::string_view s) { return std::string(support::TrimSpace(s)); }

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The first of the object's "data", "tree" and "root" members that is an
// object, else the object itself.
const Json& innerTreeObject(const Json& obj) {
  // The keys are tried in this order and only one level is opened: {"data": {"tree": {...}}} gives
  // the "data" object, not the tree inside it.
  for (const char* key : {"data", "tree", "root"}) {
    if (const Json* v = support::JsonObjectMember(obj, key)) return *v;
  }
  return obj;
}

// The "response" member when the body has one, else the body.
const Json& responseOrWhole(const Json& body) {
  const Json* v = support::JsonMember(body, "response");
  return v != nullptr ? *v : body;
}

// A trimmed id taken from an option, refused when it would address another
// path than the resource's own; empty when the option was not given.
Result<std::string> optionalPathID(std::string_view value) {
  std::string id = trimmed(value);
  if (id.empty()) return id;
  // The escaped form serves only as the check. The plain id is returned because callers escape it
  // themselves when they build a path or query, and escaping twice could change it.
  auto escaped = support::PathSegmentID(id);
  if (!escaped.ok()) return escaped.error();
  return id;
}

// What the lines and the JSON form print, built per type.
struct Addresses {
  std::string base, id, escapedID;
  std::string join(std::vector<std::string> parts) const { return joinResourceURL(base, parts); }
};

// The API address needs only the card id, the web address also needs the page that shows the card.
// With card c1 and page p1 the web address is the base plus /page/p1?anchor=c1, and PageURL is the
// same without the query. A missing page is no failure: a note explains the gap.
Error fillCard(const Addresses& a, const URLOptions& opts, resourceURLResult& r) {
  r.APIURL = a.join({"api/card", a.escapedID});
  auto page = optionalPathID(opts.pageID);
  if (!page.ok()) return page.error();
  if (page->empty()) {
    r.Notes.push_back("卡片没有稳定独立前端 URL；如需可点击页面链接，请补充 --page-id。");
    return {};
  }
  r.PageID = *page;
  r.PageURL = a.join({"page", support::PathEscape(*page)});
  r.WebURL = r.PageURL + "?" + support::EncodeQuery({{"anchor", a.id}});
  r.Notes.push_back("卡片访问会打开所在仪表板页面并通过 anchor 定位该卡片。");
  return {};
}

// Ends in one of two web addresses. With a parent, given or found, it is the flow's detail page:
// parent d1 and flow e1 give the base plus /data-center/data-flow/d1/e1/details/datasets?limit=50.
// Without one, also after a failed look-up, it is the short /data-center/data-flow/e1.
Error fillETL(const Context& ctx, const Addresses& a, const URLOptions& opts, resourceURLResult& r) {
  r.APIURL = a.join({"api/etl", a.escapedID});
  auto parent = optionalPathID(opts.parentID);
  if (!parent.ok()) return parent.error();
  std::string parentID = *parent;
  if (parentID.empty()) {
    auto found = resolveETLParentID(ctx, a.id);
    if (!found.ok()) {
      r.Notes.push_back(fmt::format("自动获取父目录失败：{}；如需 ETL 详情页 URL，请补充 --parent-id <父目录ID>。",
                                    found.error().Message()));
    } else if (!found->isDirectory) {
      // Skipped for a directory of the ETL tree: parentID then stays empty without a note, and the
      // short address carries the directory's own id.
      parentID = found->parentID;
    }
  }
  if (parentID.empty()) {
    r.WebURL = a.join({"data-center/data-flow", a.escapedID});
    return {};
  }
  r.ParentID = parentID;
  r.WebURL =
      a.join({"data-center/data-flow", support::PathEscape(parentID), a.escapedID, "details/datasets"}) + "?limit=50";
  return {};
}

// Works like fillETL up to the look-up, but has no short address to fall back on. When the parent
// can't be found, WebURL stays empty, the note says why and the result still carries the API
// address.
Error fillDataset(const Context& ctx, const Addresses& a, const URLOptions& opts, resourceURLResult& r) {
  r.APIURL = a.join({"api/data-source", a.escapedID});
  auto parent = optionalPathID(opts.parentID);
  if (!parent.ok()) return parent.error();
  std::string parentID = *parent;
  if (parentID.empty()) {
    auto found = resolveDatasetParentIDFromDetail(ctx, a.id);
    if (!found.ok()) {
      r.Notes.push_back(fmt::format("自动获取父目录失败：{}；如需数据集详情页 URL，请补充 --parent-id <父目录ID>。",
                                    found.error().Message()));
      return {};
    }
    parentID = *found;
  }
  r.ParentID = parentID;
  r.WebURL =
      a.join({"data-center/data-sets", support::PathEscape(parentID), a.escapedID, "details/overview"}) + "?limit=50";
  return {};
}

// The project id is part of both addresses, in the web path and in the API query, so a failed
// look-up ends the run with an error instead of a note.
Error fillMetricDir(const Context& ctx, const Addresses& a, const URLOptions& opts, resourceURLResult& r) {
  auto project = optionalPathID(opts.projectID);
  if (!project.ok()) return project.error();
  std::string projectID = *project;
  if (projectID.empty()) {
    auto found = resolveMetricDirectoryProjectID(ctx, a.id);
    if (!found.ok()) {
      return support::Wrap(
          found.error(),
          fmt::format("自动获取指标目录所属主题失败: {}；请补充 --project-id <指标主题ID>", found.error().Message()));
    }
    projectID = *found;
  }
  r.ProjectID = projectID;
  r.WebURL = a.join({"metrics-store/project", support::PathEscape(projectID), a.escapedID});
  r.APIURL = a.join({"api/directory/METRIC_PLATFORM/unauthorized-tree"}) + "?" +
             support::EncodeQuery({{"projectId", projectID}});
  return {};
}

// The body of a look-up as a JSON object (inside a JSON string too).
Result<Json> decodeLookup(const std::string& body, std::string_view what) {
  auto obj = unwrapEvalResult(body);
  if (!obj.ok()) return support::WrapPrefix(obj.error(), std::string(what));
  return obj;
}

}  // namespace

// Trimming and lower-casing come before the search, so " Data-Source " is compared as
// "data-source" and gives "dataset". The error quotes the argument as it was typed.
Result<std::string> normalizeResourceURLType(std::string_view resourceType) {
  const std::string name = support::ToLower(support::TrimSpace(resourceType));
  for (const auto& t : resourceURLTypes()) {
    for (std::string_view alias : t.names) {
      if (alias == name) return std::string(t.type);
    }
  }
  return support::NewError(fmt::format("不支持的资源类型: {}", resourceType));
}

// Slashes inside a part are kept, so "api/card" adds two segments. Base "b/" with the parts
// "/x/y/", "/" and "z" gives "b/x/y/z". Ids must be escaped beforehand, or a slash within one
// would split it into further segments.
std::string joinResourceURL(std::string_view base, const std::vector<std::string>& parts) {
  std::string out = withoutTrailingSlashes(std::string(base));
  for (const std::string& part : parts) {
    size_t from = part.find_first_not_of('/');
    if (from == std::string::npos) continue;
    size_t to = part.find_last_not_of('/');
    out += "/";
    out.append(part, from, to - from + 1);
  }
  return out;
}

// Taking nullptr lets callers pass JsonMember results unchecked, in order of preference. A number
// is not a text here, so an id sent as 42 counts as absent.
std::string firstResourceURLString(const std::vector<const Json*>& values) {
  for (const Json* v : values) {
    if (v == nullptr || !v->is_string()) continue;
    std::string text = trimmed(v->get_ref<const std::string&>());
    if (!text.empty()) return text;
  }
  return "";
}

// Recurses through "contents" and returns a pointer into `tree`. "dirId" counts only when "id" has
// no usable text: a node with id a and dirId b is not found under b. `id` must not be empty,
// because a node lacking both texts compares as empty; buildResourceURL refuses empty ids before
// it starts a look-up.
const Json* findResourceURLNodeByID(const Json& tree, std::string_view id) {
  if (!tree.is_object()) return nullptr;
  if (firstResourceURLString({support::JsonMember(tree, "id"), support::JsonMember(tree, "dirId")}) == id) {
    return &tree;
  }
  const Json* contents = support::JsonMember(tree, "contents");
  if (contents == nullptr || !contents->is_array()) return nullptr;
  for (const Json& child : *contents) {
    if (const Json* found = findResourceURLNodeByID(child, id)) return found;
  }
  return nullptr;
}

// The result points into `value`, which must stay alive. Objects are opened recursively, so
// {"data": {"list": [{...}]}} gives the inner entry. An empty list under one key lets the next key
// be tried, whereas a list at the top is final even when none of its entries is an object.
std::vector<const Json*> resourceURLListFromValue(const Json& value) {
  std::vector<const Json*> out;
  if (value.is_array()) {
    for (const Json& entry : value) {
      if (entry.is_object()) out.push_back(&entry);
    }
    return out;
  }
  if (value.is_object()) {
    for (const char* key : {"data", "contents", "list", "projects"}) {
      const Json* v = support::JsonMember(value, key);
      if (v == nullptr) continue;
      out = resourceURLListFromValue(*v);
      if (!out.empty()) return out;
    }
  }
  return out;
}

// Looks for parentDirId only in the "data" object of the detail. A missing or blank value is an
// error like a failed request, and either sends resolveETLParentID on to the tree.
Result<std::string> resolveETLParentIDFromDetail(const Context& ctx, const std::string& etlID) {
  apiclient::GetDetailOptions noLineage{.SkipLineage = true, .RequireLineage = false};
  auto body = fetchDetailData(ctx, apiclient::kResourceETL, etlID, {noLineage});
  if (!body.ok()) return body.error();
  auto detail = decodeLookup(*body, "解析 ETL 详情失败");
  if (!detail.ok()) return detail.error();
  std::string parent;
  if (const Json* data = support::JsonObjectMember(*detail, "data")) {
    parent = firstResourceURLString({support::JsonMember(*data, "parentDirId")});
  }
  if (parent.empty()) return support::NewError(fmt::format("ETL {} 缺少 parentDirId", etlID));
  return parent;
}

// Tries two sources: the flow's own detail, then the whole ETL tree. The first error is dropped,
// so a final error speaks of the tree step alone. isDirectory can become true only through the
// tree.
Result<ETLParent> resolveETLParentID(const Context& ctx, const std::string& etlID) {
  // Whatever keeps the detail from naming the parent, the tree may still.
  if (auto parent = resolveETLParentIDFromDetail(ctx, etlID); parent.ok()) return ETLParent{*parent, false};
  auto body = fetchTreeData(ctx, apiclient::kResourceETL);
  if (!body.ok()) return body.error();
  auto decoded = decodeLookup(*body, "解析 ETL 目录树失败");
  if (!decoded.ok()) return decoded.error();
  const Json* response = support::JsonObjectMember(*decoded, "response");
  const Json* node = findResourceURLNodeByID(response != nullptr ? *response : *decoded, etlID);
  if (node == nullptr) return support::NewError(fmt::format("ETL 目录树中未找到资源 {}", etlID));
  // The type is checked before parentDirId because a directory node that names a parent too would
  // otherwise be given a flow's detail address. Case is ignored, so "DIRECTORY" matches as well.
  if (const std::string* type = support::JsonStringMember(*node, "type");
      type != nullptr && support::ToLower(*type) == "directory") {
    return ETLParent{"", true};
  }
  std::string parent = firstResourceURLString({support::JsonMember(*node, "parentDirId")});
  if (parent.empty()) return support::NewError(fmt::format("资源 {} 缺少 parentDirId", etlID));
  return ETLParent{parent, false};
}

// Searches more loosely than the ETL variant: inside "response" if present, then one level into
// "data", "tree" or "root", for parentDirId and then dirId. {"response": {"data": {"dirId": " d1
// "}}} gives d1. There is no second source to fall back on.
Result<std::string> resolveDatasetParentIDFromDetail(const Context& ctx, const std::string& datasetID) {
  apiclient::GetDetailOptions noLineage{.SkipLineage = true, .RequireLineage = false};
  auto body = fetchDetailData(ctx, apiclient::kResourceDataset, datasetID, {noLineage});
  if (!body.ok()) return body.error();
  auto detail = decodeLookup(*body, "解析数据集详情失败");
  if (!detail.ok()) return detail.error();
  std::string parent;
  const Json& scope = responseOrWhole(*detail);
  if (scope.is_object()) {
    const Json& obj = innerTreeObject(scope);
    parent = firstResourceURLString({support::JsonMember(obj, "parentDirId"), support::JsonMember(obj, "dirId")});
  }
  if (parent.empty()) return support::NewError(fmt::format("数据集 {} 缺少 parentDirId", datasetID));
  return parent;
}

// False means the tree was read and the directory is not in it; a tree that can't be fetched or
// read is an error. Callers must keep the two apart, since an unread tree might hold the
// directory.
Result<bool> metricDirectoryExistsInProject(const Context& ctx, const std::string& projectID,
                                            const std::string& dirID) {
  const std::string path =
      "/api/directory/METRIC_PLATFORM/unauthorized-tree?" + support::EncodeQuery({{"projectId", projectID}});
  auto body = fetchAPIDataWithHeaders(ctx, "GET", path, "", {});
  if (!body.ok()) {
    return support::Wrap(body.error(),
                         fmt::format("获取指标目录树失败(projectId={}): {}", projectID, body.error().Message()));
  }
  auto decoded = decodeLookup(*body, fmt::format("解析指标目录树失败(projectId={})", projectID));
  if (!decoded.ok()) return decoded.error();
  const Json& scope = responseOrWhole(*decoded);
  if (!scope.is_object())
    return support::NewError(fmt::format("解析指标目录树失败(projectId={}): response 不是对象", projectID));
  return findResourceURLNodeByID(innerTreeObject(scope), dirID) != nullptr;
}

// Does not stop at the first hit, so that a directory found in two projects is reported rather
// than silently tied to the earlier one. The cost is one request for the list and one for each
// project with an id whose root is not the directory. If p1 has it as root and the tree of p3
// holds it too, there are two matches and the user must name the project.
Result<std::string> resolveMetricDirectoryProjectID(const Context& ctx, const std::string& dirID) {
  auto body = fetchAPIDataWithHeaders(ctx, "GET", "/api/metric-platform/projects", "", {});
  if (!body.ok()) return body.error();
  auto decoded = decodeLookup(*body, "解析指标主题列表失败");
  if (!decoded.ok()) return decoded.error();
  std::vector<const Json*> projects = resourceURLListFromValue(responseOrWhole(*decoded));
  if (projects.empty()) return support::NewError("未找到指标主题 project");
  std::vector<std::string> matches;
  for (const Json* project : projects) {
    std::string id =
        firstResourceURLString({support::JsonMember(*project, "id"), support::JsonMember(*project, "projectId")});
    if (id.empty()) continue;
    std::string root =
        firstResourceURLString({support::JsonMember(*project, "dirId"), support::JsonMember(*project, "directoryId"),
                                support::JsonMember(*project, "rootDirId")});
    // The list already settles this project, which saves fetching its tree.
    if (root == dirID) {
      matches.push_back(id);
      continue;
    }
    auto holds = metricDirectoryExistsInProject(ctx, id, dirID);
    // One unreadable tree ends the search, even after a match: without it nobody could tell
    // whether the match is the only one.
    if (!holds.ok()) return holds.error();
    if (*holds) matches.push_back(id);
  }
  if (matches.size() > 1)
    return support::NewError(fmt::format("目录 {} 在多个指标主题中命中，请明确 --project-id", dirID));
  if (matches.empty()) return support::NewError(fmt::format("所有指标主题中都未找到目录 {}", dirID));
  return matches.front();
}

// Profile, base URL, type and id are settled before the per-type branches, so a bad one ends the
// run before a look-up request is made.
Result<resourceURLResult> buildResourceURL(const Context& ctx, const URLOptions& opts, std::string_view resourceType,
                                           std::string_view resourceID) {
  auto cfg = ctx.loadConfig();
  if (!cfg.ok()) return cfg.error();
  // The project's one rule for the profile of a run, so the address never
  // depends on the order profiles happen to be met in.
  const std::string name = ctx.flags().profile.empty() ? cfg->DefaultProfileName() : ctx.flags().profile;
  auto profile = apiclient::EffectiveProfile(&*cfg, name);
  if (!profile.ok()) return profile.error();
  const std::string base = withoutTrailingSlashes(trimmed((*profile)->BaseURL));
  if (base.empty()) return support::NewError(fmt::format("配置 '{}' 缺少 base_url", name));

  auto type = normalizeResourceURLType(resourceType);
  if (!type.ok()) return type.error();
  const std::string id = trimmed(resourceID);
  if (id.empty()) return support::NewError("resource-id 不能为空");
  auto escaped = support::PathSegmentID(id);
  if (!escaped.ok()) return escaped.error();

  resourceURLResult r;
  r.ResourceType = *type;
  r.ResourceID = id;
  r.Profile = (*profile)->Name.empty() ? name : (*profile)->Name;
  r.BaseURL = base;
  const Addresses a{base, id, *escaped};
  Error err;
  if (*type == "page") {
    r.WebURL = a.join({"page", a.escapedID});
    r.APIURL = a.join({"api/page", a.escapedID});
  } else if (*type == "card") {
    err = fillCard(a, opts, r);
  } else if (*type == "etl") {
    err = fillETL(ctx, a, opts, r);
  } else if (*type == "dataset") {
    err = fillDataset(ctx, a, opts, r);
  } else if (*type == "dataset-dir") {
    r.WebURL = a.join({"data-center/data-sets", a.escapedID});
    r.APIURL = a.join({"api/directory/DATA_SET/authorized-tree"});
  } else if (*type == "metric-dir") {
    err = fillMetricDir(ctx, a, opts, r);
  } else {
    // Only "metric-tree" is left here. A type added to resourceURLTypes without its own branch
    // would be given these metric-tree addresses.
    r.WebURL = a.join({"metrics-store/hierarchy", a.escapedID, "edit/dimension"});
    r.APIURL = a.join({"api/metric-platform/metric-tree", a.escapedID});
  }
  if (err) return err;
  return r;
}

support::OrderedJson resourceURLResultJSON(const resourceURLResult& r) {
  support::OrderedJson out = support::OrderedJson::object();
  out["resourceType"] = r.ResourceType;
  out["resourceId"] = r.ResourceID;
  out["profile"] = r.Profile;
  out["baseUrl"] = r.BaseURL;
  const std::pair<const char*, const std::string*> optional[] = {
      {"webUrl", &r.WebURL},   {"apiUrl", &r.APIURL},     {"pageId", &r.PageID},
      {"pageUrl", &r.PageURL}, {"parentId", &r.ParentID}, {"projectId", &r.ProjectID},
  };
  for (const auto& [key, value] : optional) {
    if (!value->empty()) out[key] = *value;
  }
  if (!r.Notes.empty()) out["notes"] = r.Notes;
  return out;
}

void printResourceURL(cli::Command& cmd, std::string_view format, const resourceURLResult& r) {
  if (format == "json") {
    cmd.Out() << support::WriteJsonIndent(resourceURLResultJSON(r)) << "\n";
    return;
  }
  std::string text = fmt::format("资源类型: {}\n资源 ID: {}\n环境: {}\n", r.ResourceType, r.ResourceID, r.Profile);
  if (!r.WebURL.empty()) text += fmt::format("Web URL: {}\n", r.WebURL);
  // A card with a page has two addresses that differ by the anchor query, so both lines appear;
  // the other types leave PageURL empty.
  if (!r.PageURL.empty() && r.PageURL != r.WebURL) text += fmt::format("页面 URL: {}\n", r.PageURL);
  if (!r.APIURL.empty()) text += fmt::format("API URL: {}\n", r.APIURL);
  for (const std::string& note : r.Notes) text += fmt::format("说明: {}\n", note);
  resource::printText(cmd, text);
}

// The flags write into one URLOptions shared with the run handler. The handler's copy of the
// pointer keeps it alive after this function returns, which the raw addresses given to Flags rely
// on.
std::unique_ptr<cli::Command> NewURLCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("url <resource-type> <resource-id>", "生成 BI 资源的具体访问 URL");
  cmd->aliases = {"resource-url"};
  cmd->longHelp =
      "根据当前 tessvar profile 的 base_url 生成资源访问链接。\n"
      "\n"
      "稳定支持:\n"
      "  page (dashboard, pg)        页面访问 URL 和 API URL\n"
      "  card (cd)                   卡片 API URL；需 --page-id 生成所在页面并定位卡片的 URL\n"
      "  ds (dataset, data-source)   数据集 API URL；详情页 URL 需 --parent-id（缺省时自动反查）\n"
      "  dataset-dir (ds-dir)        数据集目录 URL 和目录树 API URL\n"
      "  etl (dataflow, data-flow)   ETL/数据流 URL 和 API URL；详情页 URL 需 --parent-id（缺省时自动反查）\n"
      "  metric-tree (hierarchy)     指标树编辑页 URL 和 API URL\n"
      "  metric-dir (metric-catalog) 指标目录 URL；可用 --project-id 指定指标主题（缺省时自动反查）\n"
      "\n"
      "命令会读取本地认证配置；数据集/ETL/指标目录在需要自动反查父级时会访问 BI 后端。";
  cmd->example =
      "  tessvar url page <pgId>\n"
      "  tessvar url card <cdId> --page-id <pgId>\n"
      "  tessvar url etl <etlId>\n"
      "  tessvar url ds <dsId>\n"
      "  tessvar url ds-dir <dirId>\n"
      "  tessvar url metric-dir <metricDirId>\n"
      "  tessvar -f json url metric-tree <metricTreeId>";
  cmd->args = cli::ExactArgs(2);
  cmd->SetSilenceUsage(true);
  auto o = std::make_shared<URLOptions>();
  cmd->Flags().String(&o->pageID, "page-id", "", "", "卡片所在页面 ID，用于生成卡片可访问页面 URL");
  cmd->Flags().String(&o->parentID, "parent-id", "", "", "资源父目录 ID，用于生成数据集或 ETL/数据流详情页 URL");
  // One setting under two names: the later one on the command line wins.
  cmd->Flags().String(&o->parentID, "dir-id", "", "", "资源父目录 ID（--parent-id 的别名）");
  cmd->Flags().String(&o->projectID, "project-id", "", "", "指标主题 ID，用于生成指标目录 URL");
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>& args) -> Error {
    auto result = buildResourceURL(ctx, *o, args[0], args[1]);
    if (!result.ok()) return result.error();
    printResourceURL(self, ctx.flags().format.text(), *result);
    return {};
  };
  return cmd;
}

}  // namespace tessvar::commands::url
