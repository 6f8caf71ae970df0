// The node lineage of a workflow definition: task nodes, dependency edges,
// and the datasets, data flows and sub-processes it refers to.
#include "cmdcore/workflow/digest.h"
#include "cmdcore/workflow/members.h"

namespace tessvar::cmdcore::workflow {

using namespace detail;

namespace {

// Returns a pointer into `definition` itself, so the definition must outlive its use. It is null
// when "processDefinitionJson" is no object or holds no "tasks" list, and both callers then go on
// as for a workflow without tasks.
const Json* lineageTasks(const Json& definition) {
  const Json* flow = JsonObjectMember(definition, "processDefinitionJson");
  return flow != nullptr ? JsonListMember(*flow, "tasks") : nullptr;
}

// A task's key: its id, else its name.
std::string lineageTaskKey(const Json& task) {
  std::string id = JsonTextMember(task, "id");
  return id.empty() ? JsonTextMember(task, "name") : id;
}

// Appends {"id", "name", "source"} to resources[list] unless the same id was
// already listed there under the same source.
void addLineageRef(Json& resources, std::set<std::string>& seen, const char* list, const std::string& id,
                   const std::string& name, const std::string& source) {
  // The source is part of the key. A dataset "d1" met twice under "task:7" gives one entry, while
  // "task:7" and "task:8" give two. The first meeting wins, so a name found later does not replace
  // an earlier empty one.
  if (!seen.insert(std::string(list) + ":" + id + ":" + source).second) return;
  resources[list].push_back(Json{{"id", id}, {"name", name}, {"source", source}});
}

// An unknown key yields an empty text, so an edge to a task outside the list is still written,
// just without a name.
std::string lookupName(const std::map<std::string, std::string>& names, const std::string& key) {
  auto it = names.find(key);
  return it != names.end() ? it->second : std::string();
}

}  // namespace

// Params arrive either as an object or as JSON text holding one. Anything else, including text
// that does not parse, becomes null, which the caller skips without an error.
Json paramsMap(const Json& value) {
  if (value.is_object()) return value;
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return nullptr;
  auto decoded = support::ParseJson(value.get_ref<const std::string&>());
  if (!decoded.ok() || !decoded->is_object()) return nullptr;
  return std::move(*decoded);
}

// Walks the value depth first. Each object is tested for its own references before its members are
// visited, and scalars end the walk, so JSON text nested inside a member is not decoded here.
void collectResourceRefsFromMap(Json& resources, std::set<std::string>& seen, const Json& value,
                                const std::string& source) {
  if (value.is_array()) {
    for (const Json& item : value) collectResourceRefsFromMap(resources, seen, item, source);
    return;
  }
  if (!value.is_object()) return;
  // One object gives at most one dataset, however many of these id members it has. The process
  // test below is independent, so the same object may be listed under both.
  std::string ds = JsonFirstText(value, {"dsId", "datasetId", "inputDsId", "originalDatasetId"});
  if (!ds.empty()) {
    addLineageRef(resources, seen, "datasets", ds,
                  JsonFirstText(value, {"name", "datasetName", "dsName", "originalDatasetName"}), source);
  }
  std::string process = JsonFirstText(value, {"processDefinitionId", "subProcessDefinitionId"});
  if (!process.empty()) {
    addLineageRef(resources, seen, "processes", process, JsonFirstText(value, {"processDefinitionName", "name"}),
                  source);
  }
  // Decoded objects iterate in key order, which fixes the order of what the
  // members yield.
  for (const auto& [key, member] : value.items()) collectResourceRefsFromMap(resources, seen, member, source);
}

// One `seen` set spans the tasks and the data flows, and the three lists are present even when
// nothing is found.
Json collectWorkflowLineageResources(const Json& definition) {
  Json resources = {{"datasets", Json::array()}, {"dataflows", Json::array()}, {"processes", Json::array()}};
  std::set<std::string> seen;
  if (const Json* tasks = lineageTasks(definition)) {
    for (const Json& task : *tasks) {
      if (!task.is_object()) continue;
      const std::string source = "task:" + JsonTextMember(task, "id");
      std::string nodeType = resolveTaskNodeType(task);
      // Only these node types are themselves listed as a data flow; other tasks contribute through
      // their params alone.
      if (nodeType == "DATAFLOW" || nodeType == "DB_DATAFLOW") {
        std::string flowID = JsonFirstText(task, {"processDefinitionId", "dataflowId", "subProcessDefinitionId"});
        if (!flowID.empty()) {
          addLineageRef(resources, seen, "dataflows", flowID, JsonTextMember(task, "name"), source);
        }
      }
      if (const Json* params = support::JsonMember(task, "params")) {
        Json decoded = paramsMap(*params);
        if (decoded.is_object()) collectResourceRefsFromMap(resources, seen, decoded, source);
      }
    }
  }
  const Json* flows = JsonListMember(definition, "dataflowJson");
  if (flows == nullptr) return resources;
  for (const Json& flow : *flows) {
    if (!flow.is_object()) continue;
    const std::string id = JsonFirstText(flow, {"processDefinitionId", "dataflowId", "id"});
    // The flow itself is listed under the plain source "dataflow"; what is found inside it gets
    // "dataflow:" and its id.
    if (!id.empty()) addLineageRef(resources, seen, "dataflows", id, JsonTextMember(flow, "name"), "dataflow");
    const Json* content = JsonObjectMember(flow, "content");
    // Without a content object the flow record itself is walked. A flow with only
    // "processDefinitionId" "p1" then appears in dataflows and also in processes, the latter under
    // "dataflow:p1".
    collectResourceRefsFromMap(resources, seen, content != nullptr ? *content : flow, "dataflow:" + id);
  }
  return resources;
}

// Works in two passes over the tasks: the first fills `names`, the second draws edges. A single
// pass would leave "fromName" empty whenever a task is listed before the one it depends on.
Json buildWorkflowLineage(const Json& definition) {
  Json nodes = Json::array();
  Json edges = Json::array();
  if (const Json* tasks = lineageTasks(definition)) {
    std::map<std::string, std::string> names;
    for (const Json& task : *tasks) {
      if (!task.is_object()) continue;
      std::string key = lineageTaskKey(task);
      std::string name = JsonTextMember(task, "name");
      names[key] = name;
      nodes.push_back(Json{{"id", key}, {"name", name}, {"type", resolveTaskNodeType(task)}});
    }
    for (const Json& task : *tasks) {
      if (!task.is_object()) continue;
      const std::string to = lineageTaskKey(task);
      const Json* pre = JsonListMember(task, "preTasks");
      if (pre == nullptr) continue;
      for (const Json& p : *pre) {
        // A dependency that is no text still stands for an edge, with no
        // known start.
        std::string from = p.is_string() ? p.get<std::string>() : std::string();
        // The edge runs from the dependency to the task that names it: task "b" with preTasks
        // ["a"] gives from "a", to "b".
        edges.push_back(
            Json{{"from", from}, {"fromName", lookupName(names, from)}, {"to", to}, {"toName", lookupName(names, to)}});
      }
    }
  }
  Json lineage = Json::object();
  lineage["processDefinitionId"] = JsonTextMember(definition, "processDefinitionId");
  lineage["name"] = JsonTextMember(definition, "name");
  // Empty nodes and edges are written as null, not as [], unlike the lists inside "resources".
  lineage["nodes"] = nodes.empty() ? Json() : std::move(nodes);
  lineage["edges"] = edges.empty() ? Json() : std::move(edges);
  lineage["resources"] = collectWorkflowLineageResources(definition);
  return lineage;
}

}  // namespace tessvar::cmdcore::workflow
