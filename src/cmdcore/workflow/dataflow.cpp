// The digest of a data flow's actions: a summary, then each action in
// reading order with its inputs, consumers, position and the settings that
// matter for its type.
#include <fmt/format.h>

#include <algorithm>

#include "cmdcore/workflow/digest.h"
#include "cmdcore/workflow/members.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::workflow {

using namespace detail;

namespace {

// Both output types share one settings block, one sort group and one line of the summary, so a
// further output type is added here alone.
bool isOutputActionType(const std::string& type) {
  return type == "OUTPUT_DATASET" || type == "INCREMENT_OUTPUT_DATASET";
}

// The length of a list member that holds at least one element, else 0.
size_t nonEmptyListSize(const Json& action, std::string_view key) {
  const Json* list = JsonListMember(action, key);
  return list != nullptr ? list->size() : 0;
}

// A coordinate of a position object cut to a whole number; 0 when absent.
int64_t positionCoordinate(const Json& position, std::string_view key) {
  const Json* v = support::JsonMember(position, key);
  std::optional<double> n = v != nullptr ? support::JsonNumber(*v) : std::nullopt;
  return n ? support::TruncToInt64(*n) : 0;
}

void appendTextLine(std::string& out, std::string_view label, const std::string& value) {
  // Absent members arrive as empty text, so the digest shows no label without a value.
  if (value.empty()) return;
  out.append(label).append(value).append("\n");
}

// The lines that only actions of one type carry.
void appendActionTypeLines(std::string& out, const std::string& type, const Json& action) {
  // A type without a branch adds nothing: renderDataflowActions has already written the lines
  // common to each action, so an unknown type just lacks its settings.
  if (type == "JOIN" || type == "JOIN_DATA") {
    appendTextLine(out, "- JoinType: ", JsonTextMember(action, "joinType"));
  } else if (type == "GROUP_BY") {
    // nonEmptyListSize gives 0 for a missing or empty list, which is false here, so a line reading
    // 0 does not appear.
    if (size_t n = nonEmptyListSize(action, "groupBy")) out += fmt::format("- GroupBy: {} 字段\n", n);
  } else if (type == "CALCULATOR") {
    if (size_t n = nonEmptyListSize(action, "formulas")) out += fmt::format("- Formulas: {} 个\n", n);
  } else if (type == "SQL_SCRIPT") {
    std::string script = JsonTextMember(action, "sqlScript");
    if (script.empty()) return;
    out += "- SqlScript:\n```sql\n" + script;
    // The closing fence has to start a line of its own: "select 1" gets a line end, while a script
    // that already ends in one does not get a blank line.
    if (script.back() != '\n') out += "\n";
    out += "```\n";
  } else if (type == "APPEND_ROWS") {
    appendTextLine(out, "- UnionType: ", JsonTextMember(action, "unionType"));
  } else if (type == "FILTER_ROWS") {
    std::string combine = JsonTextMember(action, "combineType");
    // The action's own combineType wins; the one inside options is read just as a fallback.
    if (combine.empty()) {
      if (const Json* options = JsonObjectMember(action, "options")) combine = JsonTextMember(*options, "combineType");
    }
    appendTextLine(out, "- CombineType: ", combine);
    if (size_t n = nonEmptyListSize(action, "conditions")) out += fmt::format("- Conditions: {} 条\n", n);
  } else if (type == "INPUT_DATASET") {
    appendTextLine(out, "- InputDsId: ", JsonTextMember(action, "inputDsId"));
    appendTextLine(out, "- DisplayType: ", JsonTextMember(action, "displayType"));
    const Json* fields = JsonListMember(action, "fields");
    if (fields == nullptr || fields->empty()) return;
    std::vector<std::string> shown;
    for (const Json& f : *fields) {
      if (f.is_object()) shown.push_back(JsonTextMember(f, "name") + "(" + JsonTextMember(f, "type") + ")");
    }
    out += fmt::format("- Fields ({}): ", fields->size()) + support::Join(shown, ", ") + "\n";
  } else if (isOutputActionType(type)) {
    appendTextLine(out, "- OutputDsName: ", JsonTextMember(action, "outputDsName"));
    appendTextLine(out, "- ParentDirId: ", JsonTextMember(action, "parentDirId"));
    appendTextLine(out, "- DataSourceDsId: ", JsonTextMember(action, "dataSourceDsId"));
  } else if (type == "SELECT_COLUMNS" || type == "COLLAPSE_COLUMNS") {
    // Unlike the counts above, an empty column list is worth saying.
    if (const Json* columns = JsonListMember(action, "columns"))
      out += fmt::format("- Columns: {} 列\n", columns->size());
  }
}

}  // namespace

// Unlike positionCoordinate this keeps the fraction, so actions at 10.2 and 10.7 sort apart
// although both print as 10. An action without a position sorts as if it stood at 0.
double getPosX(const Json& action) {
  const Json* position = JsonObjectMember(action, "position");
  const Json* x = position != nullptr ? support::JsonMember(*position, "x") : nullptr;
  std::optional<double> n = x != nullptr ? support::JsonNumber(*x) : std::nullopt;
  return n ? *n : 0;
}

// Despite the name, sources play no part in the order. The result holds pointers into `actions`,
// so that array must outlive it and must not be changed while they are in use.
std::vector<const Json*> topoSortActions(const Json& actions) {
  std::vector<const Json*> inputs, steps, outputs;
  if (!actions.is_array()) return {};
  for (const Json& action : actions) {
    if (!action.is_object()) continue;
    std::string type = JsonTextMember(action, "type");
    if (type == "INPUT_DATASET") {
      inputs.push_back(&action);
    } else if (isOutputActionType(type)) {
      outputs.push_back(&action);
    } else {
      // Anything not known as input or output lands here, an action without a type included, so no
      // object is dropped.
      steps.push_back(&action);
    }
  }
  auto byX = [](const Json* a, const Json* b) { return getPosX(*a) < getPosX(*b); };
  std::vector<const Json*> ordered;
  // Positions are compared within one group at a time: an input at x = 500 still comes before a
  // step at x = 10, and an output at x = 0 stays behind both.
  for (auto* group : {&inputs, &steps, &outputs}) {
    std::stable_sort(group->begin(), group->end(), byX);
    ordered.insert(ordered.end(), group->begin(), group->end());
  }
  return ordered;
}

void renderDataflowSummary(std::string& out, const Json& actions) {
  std::map<std::string, int64_t> typeCounts;  // byte order of the type names
  std::vector<std::string> inputs, outputs;
  if (actions.is_array()) {
    for (const Json& action : actions) {
      if (!action.is_object()) continue;
      std::string type = JsonTextMember(action, "type");
      ++typeCounts[type];
      std::string name = JsonTextMember(action, "name");
      if (type == "INPUT_DATASET") {
        std::string ds = JsonTextMember(action, "inputDsId");
        inputs.push_back(ds.empty() ? name : name + " (" + ds + ")");
      } else if (isOutputActionType(type)) {
        std::string outName = JsonTextMember(action, "outputDsName");
        outputs.push_back(outName.empty() ? name : outName);
      }
    }
  }
  // This is the length of the whole array, non-objects included, while the counts by type cover
  // objects alone; for something that is not an array it is 0 and the type line stays empty.
  out += fmt::format("- 节点数: {}\n", actions.is_array() ? actions.size() : 0);
  std::vector<std::string> entries;
  for (const auto& [type, count] : typeCounts) entries.push_back(fmt::format("{}×{}", type, count));
  out += "- 节点类型: " + support::Join(entries, ", ") + "\n";
  if (!inputs.empty()) out += "- 数据输入: " + support::Join(inputs, ", ") + "\n";
  if (!outputs.empty()) out += "- 数据输出: " + support::Join(outputs, ", ") + "\n";
}

// Works in two stages: the first two loops index the whole list, the last one writes. An action
// may name a source, or be used by an action, that stands later in the list, so neither map can be
// filled while writing.
void renderDataflowActions(std::string& out, const Json& actions) {
  std::map<std::string, std::string> names;
  std::map<std::string, std::vector<std::string>> consumers;
  if (actions.is_array()) {
    for (const Json& action : actions) {
      if (!action.is_object()) continue;
      std::string id = JsonTextMember(action, "id");
      // Should an id occur twice, the later action's name is shown for both.
      if (!id.empty()) names[id] = JsonTextMember(action, "name");
    }
    for (const Json& action : actions) {
      if (!action.is_object()) continue;
      std::string id = JsonTextMember(action, "id");
      const Json* sources = JsonListMember(action, "sources");
      if (sources == nullptr) continue;
      for (const Json& s : *sources) {
        // Turns the sources round: if B lists A as a source, consumers["A"] receives B, in list
        // order. is_string has to come before get_ref, which throws for another kind of value.
        if (s.is_string() && !s.get_ref<const std::string&>().empty()) consumers[s.get<std::string>()].push_back(id);
      }
    }
  }
  // "name (id's name)" when the id names an action, the id alone otherwise.
  auto labelled = [&names](const std::string& id) {
    auto it = names.find(id);
    return it != names.end() ? "  - " + id + " (" + it->second + ")\n" : "  - " + id + "\n";
  };

  out += "\n#### 节点详情\n";
  size_t number = 0;
  for (const Json* actionPtr : topoSortActions(actions)) {
    const Json& action = *actionPtr;
    // Counts in reading order, so node 1 is the leftmost input when there is one, whatever its
    // place in the list.
    ++number;
    const std::string id = JsonTextMember(action, "id");
    const std::string type = JsonTextMember(action, "type");
    const std::string name = JsonTextMember(action, "name");
    out += fmt::format("\n**节点{}: [{}] {}**\n", number, type, name.empty() ? id : name);
    out += "- Id: " + id + "\n";
    if (const Json* sources = JsonListMember(action, "sources"); sources != nullptr && !sources->empty()) {
      out += "- Sources (Inputs):\n";
      for (const Json& s : *sources) {
        if (s.is_string() && !s.get_ref<const std::string&>().empty()) out += labelled(s.get<std::string>());
      }
    }
    // Empty sources never entered the map, so an action without an id finds no entry under ""
    // here.
    if (auto it = consumers.find(id); it != consumers.end() && !it->second.empty()) {
      out += "- Used By (Outputs):\n";
      for (const std::string& consumer : it->second) out += labelled(consumer);
    }
    if (const Json* position = JsonObjectMember(action, "position")) {
      out +=
          fmt::format("- Position: ({},{})\n", positionCoordinate(*position, "x"), positionCoordinate(*position, "y"));
    }
    appendActionTypeLines(out, type, action);
  }
}

}  // namespace tessvar::cmdcore::workflow
