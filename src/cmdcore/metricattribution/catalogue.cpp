/*
 * Implements the search and tree commands. Both obtain a runtime, make one API call and pass the
 * body to attributionDecodedOrPrinted, which either prints it as it came and ends the command or
 * returns the decoded root. Search then fills a table for the renderer, while tree builds either a
 * JSON digest or an indented text. The builders take only JSON and plain options, so they do no
 * input or output themselves.
 */
#include "cmdcore/metricattribution/catalogue.h"

#include "cmdcore/metric/shared/group.h"
#include "cmdcore/metric/shared/values.h"
#include "cmdcore/metricattribution/api.h"
#include "cmdcore/runtime.h"
#include "render/format.h"
#include "support/treelines.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metricattribution {

using metric::numberString;
using support::Error;
using support::Json;

namespace {

// The first of two counts that is not empty.
std::string firstAttributionCount(const Json& node, std::string_view key, std::string_view fallback) {
  // The fallback is used when the first member gives no text. A count of 0 reads as "0", which is
  // not empty, so it is kept.
  std::string count = numberString(support::JsonMemberOrNull(node, key));
  if (count.empty()) count = numberString(support::JsonMemberOrNull(node, fallback));
  return count;
}

std::string attributionYesNo(bool b) { return b ? "是" : "否"; }

// Prints the body as it came when --raw is on or it is no JSON object;
// otherwise hands back the decoded root.
std::optional<Json> attributionDecodedOrPrinted(const Runtime& rt, const std::string& body) {
  // An empty result means the output is already written, so the caller must return success and
  // print nothing more.
  if (!rt.Raw) {
    auto parsed = unwrapEvalResult(body);
    if (parsed.ok()) return unwrapAPIResponse(std::move(*parsed));
  }
  metric::metricPrintBody(rt, body);
  return std::nullopt;
}

}  // namespace

render::TabularData buildMetricAttributionSearchTabular(const Json& response, std::string_view keyword) {
  render::TabularData table;
  table.Title = "指标树搜索结果";
  table.Headers = {"指标树ID", "名称", "根指标", "所属主题", "创建人", "最近修改时间", "目录路径"};
  if (const Json* data = support::JsonListMember(response, "data")) {
    for (const Json& item : *data) {
      // Items that are no objects get no row, and so do not count in the fallback total below.
      if (!item.is_object()) continue;
      std::vector<std::string> row;
      for (const char* key : {"metricTreeId", "metricTreeName", "metricName", "projectName", "creatorName", "utime"}) {
        row.push_back(support::JsonTextMember(item, key));
      }
      std::string path;
      if (const Json* dirs = support::JsonListMember(item, "dirPath")) {
        for (const Json& dir : *dirs) {
          const std::string name = dir.is_object() ? support::JsonTextMember(dir, "dirName") : std::string();
          // A directory without a name is skipped together with its separator, so names "A", ""
          // and "B" give "A/B".
          if (name.empty()) continue;
          if (!path.empty()) path += "/";
          path += name;
        }
      }
      row.push_back(std::move(path));
      table.Rows.push_back(std::move(row));
    }
  }
  const Json* total = support::JsonMember(response, "total");
  // The server's total wins over the number of rows: a total of 120 with 20 rows shows 120. If it
  // is absent or yields no integer, the rows built are counted instead.
  const std::optional<int64_t> count = total == nullptr ? std::nullopt : support::JsonTruncInt64(*total);
  table.Summary.push_back({"结果", std::to_string(count ? *count : static_cast<int64_t>(table.Rows.size()))});
  if (!keyword.empty()) table.Summary.push_back({"关键词", std::string(keyword)});
  return table;
}

std::vector<std::string> metricAttributionTreeAttrs(const Json& node) {
  std::vector<std::string> attrs;
  const std::string count = firstAttributionCount(node, "metricTreeCnt", "treeCnt");
  if (!count.empty()) {
    const std::string all = firstAttributionCount(node, "allMetricTreeCnt", "allTreeCnt");
    // With a count of 3 and a total of 5 this gives "指标树 3/5"; with both at 3 it gives "指标树 3".
    // When the node has no count of its own, the total is not shown either.
    attrs.push_back(!all.empty() && all != count ? "指标树 " + count + "/" + all : "指标树 " + count);
  }
  // A missing or non-boolean permission adds nothing, which keeps "unknown" apart from "否".
  if (auto b = support::JsonBoolMember(node, "canManage")) attrs.push_back("可管理 " + attributionYesNo(*b));
  if (auto b = support::JsonBoolMember(node, "canUse")) attrs.push_back("可使用 " + attributionYesNo(*b));
  return attrs;
}

// Gives the label of one node without branch marks or a line break. A node "A" with id "d1",
// counts 3 and 5 and canManage true reads "A (d1) [指标树 3/5 / 可管理 是]"; brief stops after the name.
std::string metricAttributionDirectoryTreeLine(const Json& node, bool brief) {
  std::string name = support::JsonTextMember(node, "name");
  if (name.empty()) name = "(未命名目录)";
  if (brief) return name;
  std::string line = name;
  if (const std::string id = support::JsonTextMember(node, "id"); !id.empty()) line += " (" + id + ")";
  const auto attrs = metricAttributionTreeAttrs(node);
  if (!attrs.empty()) {
    line += " [";
    for (size_t i = 0; i < attrs.size(); ++i) line += (i > 0 ? " / " : "") + attrs[i];
    line += "]";
  }
  return line;
}

std::string renderMetricAttributionDirectoryTree(const Json& root, bool brief) {
  std::string out = "# 指标树目录树\n\n";
  out += metricAttributionDirectoryTreeLine(root, brief);
  out += "\n";
  // Only object children are kept, so the test for the last entry below is made against entries
  // that are really drawn.
  const auto children = [](const Json& n) { return metric::metricObjectElements(n, "contents"); };
  const auto label = [brief](const Json& n) { return metricAttributionDirectoryTreeLine(n, brief); };
  const std::vector<const Json*> top = children(root);
  // The root is a plain line, and its children start the branches with an empty prefix. The
  // pointers in top refer into root, which stays alive during the loop.
  for (size_t i = 0; i < top.size(); ++i)
    support::WriteTreeLines(out, *top[i], "", i + 1 == top.size(), label, children);
  return out;
}

Json metricAttributionTreeJSONNode(const Json& node, bool brief) {
  Json out = Json::object();
  out["名称"] = support::JsonTextMember(node, "name");
  if (!brief) {
    out["ID"] = support::JsonTextMember(node, "id");
    out["类型"] = support::JsonTextMember(node, "type");
    // Counts are written as texts and left out when empty. Unlike the text label, the total here
    // does not depend on the node having its own count.
    if (std::string count = firstAttributionCount(node, "metricTreeCnt", "treeCnt"); !count.empty()) {
      out["指标树数"] = count;
    }
    if (std::string all = firstAttributionCount(node, "allMetricTreeCnt", "allTreeCnt"); !all.empty()) {
      out["全部指标树数"] = all;
    }
    if (auto b = support::JsonBoolMember(node, "canManage")) out["可管理"] = attributionYesNo(*b);
    if (auto b = support::JsonBoolMember(node, "canUse")) out["可使用"] = attributionYesNo(*b);
  }
  Json children = Json::array();
  if (const Json* contents = support::JsonListMember(node, "contents")) {
    for (const Json& child : *contents) {
      // Recurses once per level of the directory tree and passes brief down, so a whole tree has
      // the same amount of detail.
      if (child.is_object()) children.push_back(metricAttributionTreeJSONNode(child, brief));
    }
  }
  // A leaf has no "子节点" key at all, rather than an empty list.
  if (!children.empty()) out["子节点"] = std::move(children);
  return out;
}

Json metricAttributionTreeJSON(const Json& root, bool brief) {
  // The top-level name is the member as the server sent it, or null, while the node below carries
  // it as text.
  return Json{{"名称", support::JsonMemberOrNull(root, "name")}, {"节点", metricAttributionTreeJSONNode(root, brief)}};
}

std::unique_ptr<cli::Command> newMetricAttributionSearchCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("search [keyword]", "搜索指标树");
  cmd->longHelp =
      "搜索指标树。后台自动使用 %keyword% 模糊匹配；\n"
      "\t不提供关键词则返回所有指标树。\n"
      "\t\n"
      "\t原始 API JSON 请用 --raw。\n"
      "\t\n"
      "\t示例:\n"
      "\t  tessvar metric_attribution search 未\n"
      "\t  tessvar metric_attribution search -f json\n"
      "\t  tessvar metric_attribution search 未 --raw";
  cmd->args = cli::MaximumNArgs(1);
  cmd->run = [provider = std::move(provider)](cli::Command& self, const std::vector<std::string>& args) -> Error {
    // The trimmed keyword serves both the request and the table's summary. A keyword of blanks
    // only becomes empty and acts as if none was given.
    const std::string keyword = args.empty() ? std::string() : support::TrimmedCopy(args[0]);
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    auto body = searchMetricAttributionTrees(**rt, keyword);
    if (!body.ok()) return support::WrapPrefix(body.error(), "搜索指标树失败");
    auto response = attributionDecodedOrPrinted(**rt, *body);
    // The body has already been printed by the helper, so this is a success.
    if (!response) return {};
    render::RenderTabularTo(*(*rt)->Out, buildMetricAttributionSearchTabular(*response, keyword), (*rt)->Format.name());
    (*rt)->Out->flush();
    return {};
  };
  return cmd;
}

std::unique_ptr<cli::Command> newMetricAttributionTreeCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("tree", "获取指标树目录树");
  cmd->longHelp =
      "获取指标树目录树。\n"
      "\t\n"
      "\t默认输出目录树结构。\n"
      "\t使用 --raw 可查看原始 API 返回的 JSON 树结构。\n"
      "\t使用 --brief 可精简节点详情。";
  cmd->args = cli::NoArgs();
  cmd->run = [provider = std::move(provider)](cli::Command& self, const std::vector<std::string>&) -> Error {
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    auto body = metricAttributionDirectoryTree(**rt);
    if (!body.ok()) return support::WrapPrefix(body.error(), "获取指标树目录树失败");
    auto root = attributionDecodedOrPrinted(**rt, *body);
    if (!root) return {};
    // The JSON form is a digest with its own keys, not the API's body. Other formats get the text
    // tree.
    if ((*rt)->Format.text() == "json") return (*rt)->printJSONValue(metricAttributionTreeJSON(*root, (*rt)->Brief));
    metric::metricPrintText(**rt, renderMetricAttributionDirectoryTree(*root, (*rt)->Brief));
    return {};
  };
  return cmd;
}

}  // namespace tessvar::cmdcore::metricattribution
