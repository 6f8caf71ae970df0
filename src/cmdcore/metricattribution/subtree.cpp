/*
 * Runs the subtree command: picks one metric tree, flattens its saved decomposition into records,
 * and rebuilds the part below a start metric as nested nodes for text or JSON output.
 * runMetricAttributionSubtree handles arguments, fetching and printing, while
 * buildMetricAttributionSubtree turns the fetched detail into a result. The order inside the build
 * matters: records first, then metric names, because finding a start by name needs both, and the
 * expansion last, because it needs the start and the parent-to-child index. Failures come back as
 * Error values through each step.
 */
#include "cmdcore/metricattribution/subtree.h"

#include <set>

#include "cmdcore/metric/shared/api.h"
#include "cmdcore/metric/shared/group.h"
#include "cmdcore/metric/shared/values.h"
#include "cmdcore/metricattribution/api.h"
#include "support/textfmt.h"
#include "support/treelines.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metricattribution {

using support::Error;
using support::Json;
using support::Result;

namespace {

// An empty list gives an empty string, and {a, b} gives a、b. Callers also pass ready-made name(id)
// entries, not just bare ids.
std::string joinAttributionIDs(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) out += (i > 0 ? "、" : "") + ids[i];
  return out;
}

metricAttributionSubtreeNode subtreeNodeFrom(const metricAttributionRelationRecord& rec,
                                             const attributionMetricNames& names) {
  metricAttributionSubtreeNode node;
  node.MetricID = rec.MetricID;
  auto it = names.find(rec.MetricID);
  // An id that was not fetched and an id whose fetched name is empty are treated alike: the id
  // stands in for the name.
  node.MetricName = it != names.end() && !it->second.empty() ? it->second : rec.MetricID;
  node.Operation = rec.Operation;
  node.DecomposeMode = rec.DecomposeMode;
  return node;
}

// Shared by the node and depth checks, so the message gives both limits. The --raw hint works for
// such a tree because raw output returns before the expansion.
Error subtreeBudgetError() {
  return support::NewError("指标拆解子树过大（超过 " + std::to_string(kSubtreeMaxNodes) + " 个节点或 " +
                           std::to_string(kSubtreeMaxDepth) + " 层），请改用更下层的起点指标，或用 --raw 查看原始配置");
}

// Builds the children below `start` depth first with an explicit stack, so
// that neither a deep nor a wide configuration can exhaust the call stack.
Error expandAttributionSubtree(metricAttributionSubtreeNode& start,
                               const std::vector<metricAttributionRelationRecord>& records,
                               const std::map<std::string, std::vector<size_t>>& childIndex,
                               const attributionMetricNames& names) {
  // One level of the walk: the node being filled, the record indexes of its children (null for a
  // leaf) and the next one to add. The lists belong to childIndex, which must not change during
  // the walk.
  struct frame {
    metricAttributionSubtreeNode* node;
    const std::vector<size_t>* children;
    size_t next;
  };
  auto childrenOf = [&childIndex](const std::string& id) -> const std::vector<size_t>* {
    auto it = childIndex.find(id);
    return it == childIndex.end() ? nullptr : &it->second;
  };
  // The ids from the start down to the node being expanded.
  std::set<std::string> path{start.MetricID};
  std::vector<frame> stack{{&start, childrenOf(start.MetricID), 0}};
  int64_t count = 1;
  while (!stack.empty()) {
    frame& top = stack.back();
    // Leaving a node takes its id off the path, so the metric may appear again elsewhere. With B
    // and C under A, and D under both, D is expanded twice without being a cycle; A below D would
    // be one.
    if (top.children == nullptr || top.next >= top.children->size()) {
      path.erase(top.node->MetricID);
      stack.pop_back();
      continue;
    }
    // next is advanced here because the push at the end of the loop may relocate the frames, after
    // which top must not be used.
    const metricAttributionRelationRecord& rec = records[(*top.children)[top.next++]];
    if (path.count(rec.MetricID) > 0) return support::NewError("指标拆解配置存在循环引用: " + rec.MetricID);
    // The stack holds just the path from the start, so its size is the parent's level and size + 1
    // the child's. With limits of 10000 and 200, a child at level 200 is accepted, while level 201
    // or the 10001st node ends the walk.
    if (++count > kSubtreeMaxNodes || static_cast<int64_t>(stack.size()) + 1 > kSubtreeMaxDepth) {
      return subtreeBudgetError();
    }
    metricAttributionSubtreeNode* parent = top.node;
    // This may relocate earlier siblings, but their frames are already popped. The parent itself
    // stays put, since nothing is added to its own siblings until it is done. The node pointers on
    // the stack rely on this depth-first order.
    parent->Children.push_back(subtreeNodeFrom(rec, names));
    path.insert(rec.MetricID);
    stack.push_back({&parent->Children.back(), childrenOf(rec.MetricID), 0});
  }
  return {};
}

// A node m1 named Sales with operation + and mode calculation becomes "Sales (m1) [operation: +]
// [calculation]". Empty tags are left out, and with none left the brackets go too.
std::string metricAttributionSubtreeLabel(const metricAttributionSubtreeNode& node) {
  std::string out = node.MetricName.empty() ? node.MetricID : node.MetricName;
  out += " (" + node.MetricID + ")";
  std::vector<std::string> tags;
  if (!node.Operation.empty()) tags.push_back("operation: " + node.Operation);
  if (!node.DecomposeMode.empty()) tags.push_back(node.DecomposeMode);
  if (!tags.empty()) {
    out += " [";
    for (size_t i = 0; i < tags.size(); ++i) out += (i > 0 ? "] [" : "") + tags[i];
    out += "]";
  }
  return out;
}

// Adapter for WriteTreeLines. The pointers lead into node.Children, so the tree must stay
// unchanged while its lines are written.
std::vector<const metricAttributionSubtreeNode*> metricAttributionSubtreeChildren(
    const metricAttributionSubtreeNode& node) {
  std::vector<const metricAttributionSubtreeNode*> out;
  for (const auto& child : node.Children) out.push_back(&child);
  return out;
}

// The start node's line has no connector, and its children no prefix.
void writeMetricAttributionSubtreeNodeText(std::string& out, const metricAttributionSubtreeNode& start) {
  out += metricAttributionSubtreeLabel(start) + "\n";
  for (size_t i = 0; i < start.Children.size(); ++i) {
    support::WriteTreeLines(out, start.Children[i], "", i + 1 == start.Children.size(), metricAttributionSubtreeLabel,
                            metricAttributionSubtreeChildren);
  }
}

// Conflicting or missing flags are rejected before provider is called, so bad arguments fail
// without a runtime.
Error runMetricAttributionSubtree(cli::Command& cmd, const Provider& provider, const attributionOptions& o,
                                  const std::vector<std::string>& args) {
  std::string treeID = o.treeID, treeName = o.treeName, metricID = o.metricID, metricName = o.metricName;
  // A positional value counts when both flags of its pair are blank. Positions are fixed: args[1]
  // means the metric even if a flag already names the tree.
  if (!args.empty() && support::IsBlank(treeID) && support::IsBlank(treeName)) treeID = support::TrimmedCopy(args[0]);
  if (args.size() >= 2 && support::IsBlank(metricID) && support::IsBlank(metricName)) {
    metricID = support::TrimmedCopy(args[1]);
  }
  // A tree is required, whereas a missing metric is accepted and later falls back to the tree's
  // root metric.
  if (support::IsBlank(treeID) && support::IsBlank(treeName))
    return support::NewError("必须指定 --tree-id 或 --tree-name");
  if (!support::IsBlank(treeID) && !support::IsBlank(treeName)) {
    return support::NewError("--tree-id 和 --tree-name 不能同时指定");
  }
  if (!support::IsBlank(metricID) && !support::IsBlank(metricName)) {
    return support::NewError("--metric-id 和 --metric-name 不能同时指定");
  }

  auto rtp = provider(cmd);
  if (!rtp.ok()) return rtp.error();
  const Runtime& rt = **rtp;
  std::string id = support::TrimmedCopy(treeID);
  // The checks above leave exactly one of the two non-blank, so an empty id means a name was
  // given.
  if (id.empty()) {
    auto resolved = resolveMetricAttributionTreeIDByName(rt, treeName);
    if (!resolved.ok()) return resolved.error();
    id = std::move(*resolved);
  }
  auto body = getMetricAttributionTree(rt, id);
  if (!body.ok()) return support::WrapPrefix(body.error(), "获取指标树详情失败");
  // Raw output returns before parsing, so it also works for a body the steps below would reject.
  // The start metric plays no part in it.
  if (rt.Raw) {
    metric::metricPrintBody(rt, *body);
    return {};
  }
  auto parsed = unwrapEvalResult(*body);
  if (!parsed.ok()) return support::WrapPrefix(parsed.error(), "解析指标树详情失败");
  const Json detail = unwrapAPIResponse(std::move(*parsed));
  auto result = buildMetricAttributionSubtree(rt, detail, metricID, metricName);
  if (!result.ok()) return result.error();
  // A format other than json is printed as text.
  if (rt.Format.text() == "json") return rt.printJSONValue(result->JSON());
  metric::metricPrintText(rt, renderMetricAttributionSubtreeText(*result));
  return {};
}

}  // namespace

std::string metricAttributionTreeCandidates(const std::vector<const Json*>& trees) {
  std::vector<std::string> entries;
  for (const Json* tree : trees) {
    entries.push_back(support::JsonTextMember(*tree, "metricTreeName") + "(" +
                      support::JsonTextMember(*tree, "metricTreeId") + ")");
  }
  return joinAttributionIDs(entries);
}

// A single exact match wins; failing that, a sole candidate is accepted even if its name differs;
// otherwise the error lists the choices. Searching GMV and getting GMV and GMV2 yields the first,
// while getting just GMV2 yields GMV2.
Result<std::string> resolveMetricAttributionTreeIDByName(const Runtime& rt, std::string_view name) {
  const std::string wanted = support::TrimmedCopy(name);
  if (wanted.empty()) return support::NewError("--tree-name 不能为空");
  auto body = searchMetricAttributionTrees(rt, wanted);
  if (!body.ok()) return support::WrapPrefix(body.error(), "搜索指标树失败");
  auto parsed = unwrapEvalResult(*body);
  if (!parsed.ok()) return support::WrapPrefix(parsed.error(), "解析指标树搜索结果失败");
  // candidates and exact point into response, so it has to live until the return.
  const Json response = unwrapAPIResponse(std::move(*parsed));
  const Json* data = support::JsonListMember(response, "data");
  if (data == nullptr || data->empty())
    return support::NewError("未找到名称匹配 " + support::Quote(wanted) + " 的指标树");
  std::vector<const Json*> candidates, exact;
  for (const Json& item : *data) {
    if (!item.is_object()) continue;
    candidates.push_back(&item);
    const std::string* treeName = support::JsonStringMember(item, "metricTreeName");
    if (treeName != nullptr && *treeName == wanted) exact.push_back(&item);
  }
  if (exact.size() == 1) return support::JsonTextMember(*exact[0], "metricTreeId");
  if (exact.size() > 1) {
    return support::NewError("指标树名称 " + support::Quote(wanted) +
                             " 命中多个完全匹配，请改用 --tree-id: " + metricAttributionTreeCandidates(exact));
  }
  if (candidates.size() == 1) return support::JsonTextMember(*candidates[0], "metricTreeId");
  return support::NewError("指标树名称 " + support::Quote(wanted) +
                           " 命中多个候选，请改用 --tree-id: " + metricAttributionTreeCandidates(candidates));
}

// Flattens the nested lists so that each record's Order equals its index. For A holding B and C,
// followed by D, the records are A, B, C, D with Order 0 to 3. A detail without the expected
// objects gives an empty list, which buildMetricAttributionSubtree reports as an error.
std::vector<metricAttributionRelationRecord> metricAttributionRelationRecords(const Json& detail) {
  std::vector<metricAttributionRelationRecord> records;
  const Json* config = support::JsonObjectMember(detail, "config");
  const Json* content = config == nullptr ? nullptr : support::JsonObjectMember(*config, "metricDecompositionContent");
  const Json* top = content == nullptr ? nullptr : support::JsonListMember(*content, "metricRelationTree");
  if (top == nullptr) return records;
  // Depth first in list order, without recursion: each frame is one list
  // being walked and the trimmed metric id of the node that holds it.
  struct frame {
    const Json* list;
    size_t next;
    std::string enclosing;
  };
  std::vector<frame> stack{{top, 0, ""}};
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.next >= f.list->size()) {
      stack.pop_back();
      continue;
    }
    const Json& node = (*f.list)[f.next++];
    if (!node.is_object()) continue;
    metricAttributionRelationRecord rec;
    rec.MetricID = support::TrimmedCopy(support::JsonTextMember(node, "metricId"));
    rec.ParentID = support::TrimmedCopy(support::JsonTextMember(node, "parentId"));
    // An explicit parentId wins over the nesting, and the enclosing id fills in when it is blank.
    // At the top level that is empty too, so the record stays without a parent.
    if (rec.ParentID.empty()) rec.ParentID = f.enclosing;
    rec.Operation = support::JsonTextMember(node, "operation");
    rec.DecomposeMode = support::JsonTextMember(node, "decomposeMode");
    if (rec.DecomposeMode.empty()) rec.DecomposeMode = "calculation";
    rec.Order = static_cast<int64_t>(records.size());
    const Json* children = support::JsonListMember(node, "children");
    // Copied before rec is moved away, since the children's frame still needs the id.
    std::string enclosing = rec.MetricID;
    records.push_back(std::move(rec));
    // Pushing now puts the children ahead of the next sibling. It may also relocate the frames, so
    // f must not be used after it.
    if (children != nullptr) stack.push_back({children, 0, std::move(enclosing)});
  }
  return records;
}

// Makes one metricGet call per id and stops at the first failure, so the caller gets the full map
// or an error. Ids should be distinct, or a metric is requested again. An empty name is stored as
// it is.
Result<attributionMetricNames> fetchMetricAttributionMetricNames(const Runtime& rt,
                                                                 const std::vector<std::string>& ids) {
  attributionMetricNames names;
  for (const std::string& id : ids) {
    auto body = metric::metricGet(rt, id);
    if (!body.ok()) return support::WrapPrefix(body.error(), "获取指标 " + id + " 详情失败");
    auto parsed = unwrapEvalResult(*body);
    if (!parsed.ok()) return support::WrapPrefix(parsed.error(), "解析指标 " + id + " 详情失败");
    names[id] = support::JsonFirstText(unwrapAPIResponse(std::move(*parsed)), {"name", "metricName"});
  }
  return names;
}

// Needs exact equality with the trimmed name; unlike the tree lookup, a sole near match is not
// accepted.
Result<std::string> resolveMetricAttributionSubtreeMetricIDByName(
    const std::vector<metricAttributionRelationRecord>& records, const attributionMetricNames& names,
    std::string_view name) {
  const std::string wanted = support::TrimmedCopy(name);
  if (wanted.empty()) return support::NewError("--metric-name 不能为空");
  std::set<std::string> seen;
  std::vector<std::string> matches;
  for (const auto& rec : records) {
    // Records that repeat one id count as a single match, while two ids with the same name are
    // ambiguous. Repeated occurrences of the chosen id are dealt with by
    // buildMetricAttributionSubtree.
    if (!seen.insert(rec.MetricID).second) continue;
    auto it = names.find(rec.MetricID);
    if (it != names.end() && it->second == wanted) matches.push_back(rec.MetricID);
  }
  if (matches.size() == 1) return matches[0];
  if (matches.size() > 1) {
    return support::NewError("指标名称 " + support::Quote(wanted) +
                             " 在该指标树拆解配置中命中多个指标，请改用 --metric-id: " + joinAttributionIDs(matches));
  }
  return support::NewError("指标树拆解配置中未找到名称为 " + support::Quote(wanted) + " 的指标");
}

// Expects detail already unwrapped. A non-blank metricName overrides metricID; the command rejects
// that combination beforehand.
Result<metricAttributionSubtreeResult> buildMetricAttributionSubtree(const Runtime& rt, const Json& detail,
                                                                     std::string_view metricID,
                                                                     std::string_view metricName) {
  const auto records = metricAttributionRelationRecords(detail);
  if (records.empty()) {
    return support::NewError("指标树 " + support::JsonFirstText(detail, {"metricTreeName", "metricTreeId"}) +
                             " 没有配置指标拆解");
  }
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& rec : records) {
    // Ids come from the full tree, not just the subtree, because the start may still have to be
    // found by name. A repeated id is fetched once.
    if (!rec.MetricID.empty() && seen.insert(rec.MetricID).second) ids.push_back(rec.MetricID);
  }
  auto names = fetchMetricAttributionMetricNames(rt, ids);
  if (!names.ok()) return names.error();

  std::string startID = support::TrimmedCopy(metricID);
  // The root metric is the default, but it too must occur among the records below.
  if (startID.empty()) startID = support::TrimmedCopy(support::JsonTextMember(detail, "metricId"));
  if (!support::IsBlank(metricName)) {
    auto byName = resolveMetricAttributionSubtreeMetricIDByName(records, *names, metricName);
    if (!byName.ok()) return byName.error();
    startID = std::move(*byName);
  }
  if (startID.empty()) return support::NewError("必须指定 --metric-id 或 --metric-name；指标树详情也缺少根指标 ID");
  const metricAttributionRelationRecord* start = nullptr;
  int occurrences = 0;
  // Counting goes on after the first hit, because an id that occurs twice does not identify one
  // start node.
  for (const auto& rec : records) {
    if (rec.MetricID != startID) continue;
    if (++occurrences == 1) start = &rec;
  }
  if (occurrences == 0) return support::NewError("指标 " + startID + " 不在该指标树的指标拆解配置中");
  if (occurrences > 1) {
    return support::NewError("指标 " + startID + " 在该指标树的指标拆解配置中出现多次，请暂时改用唯一指标节点配置");
  }

  // Records are visited in flat-list order, so every list is already in
  // ascending Order.
  std::map<std::string, std::vector<size_t>> childIndex;
  for (size_t i = 0; i < records.size(); ++i) {
    // Keyed by metric id, so occurrences of one metric share a child list. If records 1 and 2 have
    // parent A, childIndex[A] is {1, 2}. A record without a parent can be a start but not a child.
    if (!records[i].ParentID.empty()) childIndex[records[i].ParentID].push_back(i);
  }

  metricAttributionSubtreeResult result;
  // The start node must be in place first, since the expansion fills its Children through a
  // pointer.
  result.Start = subtreeNodeFrom(*start, *names);
  if (Error err = expandAttributionSubtree(result.Start, records, childIndex, *names)) return err;
  result.MetricTreeID = support::JsonFirstText(detail, {"metricTreeId", "id"});
  result.MetricTreeName = support::JsonTextMember(detail, "metricTreeName");
  result.RootMetricID = support::JsonTextMember(detail, "metricId");
  result.RootMetricName = support::JsonTextMember(detail, "metricName");
  // When the detail carries no root name, the fetched one is used, provided the root occurs in the
  // decomposition.
  if (result.RootMetricName.empty()) {
    auto it = names->find(result.RootMetricID);
    if (it != names->end()) result.RootMetricName = it->second;
  }
  result.TotalNodes = metricAttributionSubtreeCount(result.Start);
  return result;
}

// Includes the node itself, so a leaf gives 1. On an expanded subtree the recursion goes no deeper
// than kSubtreeMaxDepth.
int64_t metricAttributionSubtreeCount(const metricAttributionSubtreeNode& node) {
  int64_t count = 1;
  for (const auto& child : node.Children) count += metricAttributionSubtreeCount(child);
  return count;
}

// An unnamed tree gets a placeholder, while an unnamed metric is shown by its id.
std::string renderMetricAttributionSubtreeText(const metricAttributionSubtreeResult& r) {
  std::string out = "# 指标树拆解子树\n\n";
  out += "- 指标树: " + (r.MetricTreeName.empty() ? std::string("(未命名指标树)") : r.MetricTreeName) + " (" +
         r.MetricTreeID + ")\n";
  out += "- 根指标: " + (r.RootMetricName.empty() ? r.RootMetricID : r.RootMetricName) + " (" + r.RootMetricID + ")\n";
  out += "- 起点指标: " + (r.Start.MetricName.empty() ? r.Start.MetricID : r.Start.MetricName) + " (" +
         r.Start.MetricID + ")\n";
  out += "- 节点数: " + std::to_string(r.TotalNodes) + "\n\n";
  writeMetricAttributionSubtreeNodeText(out, r.Start);
  return out;
}

// A leaf carries an empty 子节点 array rather than lacking the key, so each node has the same shape.
Json metricAttributionSubtreeNodeJSON(const metricAttributionSubtreeNode& node) {
  Json children = Json::array();
  for (const auto& child : node.Children) children.push_back(metricAttributionSubtreeNodeJSON(child));
  return Json{{"指标ID", node.MetricID},
              {"指标名称", node.MetricName},
              {"运算符", node.Operation},
              {"拆解模式", node.DecomposeMode},
              {"子节点", std::move(children)}};
}

Json metricAttributionSubtreeResult::JSON() const {
  return Json{{"指标树ID", MetricTreeID},     {"指标树", MetricTreeName},
              {"根指标ID", RootMetricID},     {"根指标", RootMetricName},
              {"起点指标ID", Start.MetricID}, {"起点指标", Start.MetricName},
              {"节点数", TotalNodes},         {"子树", metricAttributionSubtreeNodeJSON(Start)}};
}

std::unique_ptr<cli::Command> newMetricAttributionSubtreeCmd(Provider provider,
                                                             std::shared_ptr<attributionOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("subtree [metric_tree_id] [metric_id]", "获取指标树中指定指标的拆解子树");
  cmd->longHelp =
      "获取某棵指标树已保存配置中的指标拆解子树。\n"
      "\n"
      "可用 --tree-id / --tree-name 定位指标树，用 --metric-id / --metric-name 定位起点指标。\n"
      "也可简写为 tessvar metric_attribution subtree <metric_tree_id> <metric_id>。\n"
      "未指定起点指标时，默认使用指标树根指标。";
  // Matches the two positions that runMetricAttributionSubtree reads.
  cmd->args = cli::MaximumNArgs(2);
  attributionOptions& o = *opts;
  cli::FlagSet& f = cmd->Flags();
  // The flags write into *opts through these pointers, so the options must outlive flag parsing.
  f.String(&o.treeID, "tree-id", "", "", "指标树 ID");
  f.String(&o.treeName, "tree-name", "", "", "指标树名称，需唯一匹配");
  f.String(&o.metricID, "metric-id", "", "", "指标拆解起点指标 ID");
  f.String(&o.metricName, "metric-name", "", "", "指标拆解起点指标名称，需唯一匹配");
  // Holding opts by shared_ptr keeps the flag targets alive as long as run exists.
  cmd->run = [provider = std::move(provider), opts](cli::Command& self, const std::vector<std::string>& args) {
    return runMetricAttributionSubtree(self, provider, *opts, args);
  };
  return cmd;
}

}  // namespace tessvar::cmdcore::metricattribution
