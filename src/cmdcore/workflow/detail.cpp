// The digest of one workflow definition and the classifiers behind it.
#include <fmt/format.h>

#include <ctime>
#include <initializer_list>

#include "cmdcore/workflow/digest.h"
#include "cmdcore/workflow/members.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::workflow {

using namespace detail;

namespace {

// The sub-process type of a SUB_PROCESS task that runs a data flow, else "".
std::string subProcessDataflowType(const Json& task) {
  // The match is exact, unlike the any-case one of resolveProcessType: a processType of "dataflow"
  // gives "" here and the task counts as an ordinary sub-process.
  if (JsonTextMember(task, "type") != "SUB_PROCESS") return {};
  std::string type = wfParamText(task, "processType");
  if (type == "DATAFLOW" || type == "DB_DATAFLOW") return type;
  return {};
}

// A number cut to a whole number, or nullopt for anything else.
std::optional<int64_t> wholeNumber(const Json& value) {
  std::optional<double> n = support::JsonNumber(value);
  if (!n) return std::nullopt;
  return support::TruncToInt64(*n);
}

// Seconds since the epoch as local "YYYY-MM-DD HH:MM"; "-" when the C
// library cannot place the instant.
std::string localMinute(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "-";
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  // strftime gives 0 when the text does not fit, and the buffer's content is then undefined, so it
  // must not be read.
  if (n == 0) return "-";
  return std::string(buf, n);
}

// One value of a code the server sends either as a word (any case) or as
// its number.
struct codedName {
  // Must be written in upper case, since the text is converted to upper case before it is
  // compared.
  std::string_view word;
  int64_t number;
  const char* shown;
};

// The display name of such a value: a known word or number by the table,
// another word unchanged, another number as "unknown(n)", anything else
// `absent`.
std::string resolveCodedName(const Json& value, std::initializer_list<codedName> names, const char* absent) {
  // A text is matched by word alone: "online" gives the shown name of ONLINE, but the text "1"
  // matches no word and comes back as "1".
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    const std::string upper = support::ToUpper(text);
    for (const codedName& n : names) {
      if (upper == n.word) return n.shown;
    }
    return text;
  }
  // Numbers are cut before the lookup, so 1.0 and 1.9 both match entry 1, and 7 without an entry
  // gives "unknown(7)".
  if (std::optional<int64_t> number = wholeNumber(value)) {
    for (const codedName& n : names) {
      if (*number == n.number) return n.shown;
    }
    return fmt::format("unknown({})", *number);
  }
  return absent;
}

}  // namespace

// Uses the same three tests as resolveTaskNodeType, so a task accepted here resolves to DATAFLOW
// or DB_DATAFLOW there; change both together.
bool isDataflowTask(const Json& task) {
  if (JsonBoolMember(task, "dataFlowNode").value_or(false) || JsonBoolMember(task, "dbdataFlowNode").value_or(false))
    return true;
  return !subProcessDataflowType(task).empty();
}

std::string resolveTaskNodeType(const Json& task) {
  // The flags outrank the type: a task with dataFlowNode true is DATAFLOW whatever its type says.
  // A SUB_PROCESS that runs something else keeps its own type and comes out as SUB_PROCESS.
  if (JsonBoolMember(task, "dataFlowNode").value_or(false)) return "DATAFLOW";
  if (JsonBoolMember(task, "dbdataFlowNode").value_or(false)) return "DB_DATAFLOW";
  if (std::string sub = subProcessDataflowType(task); !sub.empty()) return sub;
  std::string type = JsonTextMember(task, "type");
  return type.empty() ? "UNKNOWN" : type;
}

std::string resolveProcessType(const Json& value) {
  return resolveCodedName(value,
                          {{"PROCESS", 0, "工作流"},
                           {"DATAFLOW", 1, "数据流"},
                           {"COMPLEMENT", 2, "补数"},
                           {"DB_DATAFLOW", 3, "数据库数据流"}},
                          "未知");
}

std::string resolveScheduleState(const Json& value) {
  return resolveCodedName(value, {{"ONLINE", 1, "已上线"}, {"OFFLINE", 0, "已下线"}}, "-");
}

std::string formatWorkflowTimeField(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  std::optional<double> n = support::JsonNumber(value);
  // The negated comparison refuses NaN as well as zero and negative numbers; a plain *n <= 0 would
  // let NaN through.
  if (!n || !(*n > 0)) return "-";
  int64_t whole = support::TruncToInt64(*n);
  // Above 1e12 the server counts milliseconds: no second count reaches it
  // before the year 33000.
  if (whole > 1000000000000LL) whole /= 1000;
  // A millisecond count arrives here divided: 1700000000000 has become 1700000000, while
  // 1700000000 is passed on unchanged.
  return localMinute(whole);
}

std::map<std::string, std::string> buildDataflowNameMap(const Json& definition) {
  std::map<std::string, std::string> names;
  const Json* flow = JsonObjectMember(definition, "processDefinitionJson");
  const Json* tasks = flow != nullptr ? JsonListMember(*flow, "tasks") : nullptr;
  if (tasks == nullptr) return names;
  for (const Json& task : *tasks) {
    if (!task.is_object() || !isDataflowTask(task)) continue;
    std::string id = wfParamText(task, "processDefinitionId");
    std::string name = JsonTextMember(task, "name");
    // Requiring both keeps empty names out of the map, so a hit in appendDataflowSections is a
    // usable title. When several tasks run the same data flow, the last one's name stays.
    if (!id.empty() && !name.empty()) names[id] = name;
  }
  return names;
}

namespace {

void appendNodeSection(std::string& out, const Json& tasks) {
  out += fmt::format("\n## 工作流节点 ({})\n\n", tasks.size());
  size_t number = 0;
  for (const Json& task : tasks) {
    // Counted before the skip, so the numbers match places in the list: with a non-object second
    // of three, the heading says 3 and the lines read 1 and 3.
    ++number;
    if (!task.is_object()) continue;
    out += fmt::format("  {}. [{}] {} (id={})\n", number, resolveTaskNodeType(task), JsonTextMember(task, "name"),
                       JsonTextMember(task, "id"));
    const Json* pre = JsonListMember(task, "preTasks");
    if (pre == nullptr) continue;
    std::vector<std::string> deps;
    for (const Json& p : *pre) {
      if (p.is_string()) deps.push_back(p.get<std::string>());
    }
    if (!deps.empty()) out += "     依赖: " + support::Join(deps, ", ") + "\n";
  }
}

void appendDataflowSections(std::string& out, const Json& definition, const Json& flows) {
  const std::map<std::string, std::string> names = buildDataflowNameMap(definition);
  out += fmt::format("\n## 数据流 ({})\n", flows.size());
  size_t number = 0;
  for (const Json& flow : flows) {
    ++number;
    if (!flow.is_object()) continue;
    const std::string id = JsonTextMember(flow, "processDefinitionId");
    std::string title = JsonTextMember(flow, "name");
    // The title comes from the flow itself, else from the task that runs it, else it is the id;
    // the lookup goes by the data flow's id, not by the task's.
    if (title.empty()) {
      auto it = names.find(id);
      if (it != names.end()) title = it->second;
    }
    if (title.empty()) title = id;
    out += fmt::format("\n### 数据流 {}: {}\n", number, title);
    out += "- DataflowId: " + id + "\n";
    const Json* content = JsonObjectMember(flow, "content");
    const Json* actions = content != nullptr ? JsonListMember(*content, "actions") : nullptr;
    if (actions == nullptr) continue;
    renderDataflowSummary(out, *actions);
    renderDataflowActions(out, *actions);
  }
}

}  // namespace

std::string renderWorkflowDetail(const Json& definition) {
  std::string out;
  out += "# " + JsonTextMember(definition, "name") + "\n\n";
  out += "- ID: " + JsonTextMember(definition, "processDefinitionId") + "\n";
  // The type, state and time lines appear in each digest, with a placeholder for an unusable
  // value; description and version type are left out when empty.
  out += "- 类型: " + resolveProcessType(JsonMemberOrNull(definition, "processType")) + "\n";
  if (std::string d = JsonTextMember(definition, "description"); !d.empty()) out += "- 描述: " + d + "\n";
  out += "- 调度状态: " + resolveScheduleState(JsonMemberOrNull(definition, "scheduleReleaseState")) + "\n";
  if (std::string v = JsonTextMember(definition, "currentVersionType"); !v.empty()) out += "- 版本类型: " + v + "\n";
  out += "- 创建时间: " + formatWorkflowTimeField(JsonMemberOrNull(definition, "createTime")) + "\n";
  out += "- 更新时间: " + formatWorkflowTimeField(JsonMemberOrNull(definition, "updateTime")) + "\n";

  const Json* flow = JsonObjectMember(definition, "processDefinitionJson");
  const Json* tasks = flow != nullptr ? JsonListMember(*flow, "tasks") : nullptr;
  if (tasks != nullptr && !tasks->empty()) appendNodeSection(out, *tasks);

  // The flows sit beside processDefinitionJson, not inside it, so their sections can appear even
  // when the definition has no tasks; titles then lack the fallback to a task name.
  const Json* flows = JsonListMember(definition, "dataflowJson");
  if (flows != nullptr && !flows->empty()) appendDataflowSections(out, definition, *flows);

  out += "\n";
  return out;
}

}  // namespace tessvar::cmdcore::workflow
