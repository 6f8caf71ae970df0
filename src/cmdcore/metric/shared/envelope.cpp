/*
 * Turns metric replies of uneven shape into JSON documents whose members and order are fixed. Data
 * moves in two steps: the builders read decoded JSON into plain structs, and the JSON functions
 * turn those structs into literal objects that writeMetricJSONEnvelope can print. Whether a member
 * is left out, null or filled is settled while reading and carried in slots and optionals, so the
 * writing step only replays it. No state is shared between calls, and failures come back as error
 * values. Sub-records without usable content are dropped, while a metric, project or directory
 * lacking an id or name is an error.
 */
#include "cmdcore/metric/shared/envelope.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <type_traits>

#include <fmt/format.h>

#include "cmdcore/metric/shared/values.h"
#include "support/compiler.h"
#include "support/textfmt.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;
using support::LiteralValue;
using support::Result;

namespace {

using Members = std::vector<std::pair<std::string, LiteralValue>>;

LiteralValue textValue(std::string s) { return LiteralValue::String(std::move(s)); }
// The number travels as decimal text, so a large integer such as 9007199254740993 keeps its last
// digit, which a double would lose.
LiteralValue intValue(int64_t n) { return LiteralValue::Number(std::to_string(n)); }

// Appends without looking for an earlier member of the same key, so the order of calls sets the
// member order and callers must add each key once.
void addText(Members& m, const char* key, const std::string& s) { m.emplace_back(key, textValue(s)); }
void addTextIfSet(Members& m, const char* key, const std::string& s) {
  if (!s.empty()) addText(m, key, s);
}

// One body serves both JSON types. Members are taken in the order the source iterates them, so the
// sorted or insertion order of the input type carries over, and recursion goes as deep as the
// value is nested.
template <class J>
LiteralValue literalOf(const J& v) {
  switch (v.type()) {
    case J::value_t::boolean: return LiteralValue::Bool(v.template get<bool>());
    case J::value_t::number_integer: return intValue(v.template get<int64_t>());
    // Unsigned values need their own case: 18446744073709551615 read as int64_t would come out as
    // -1.
    case J::value_t::number_unsigned: return LiteralValue::Number(std::to_string(v.template get<uint64_t>()));
    case J::value_t::number_float: {
      double d = v.template get<double>();
      // JSON has no form for NaN or an infinity, so they become null here; cellLiteral uses the
      // display text instead.
      return std::isfinite(d) ? LiteralValue::Number(support::FormatJsonNumber(d)) : LiteralValue::Null();
    }
    case J::value_t::string: return textValue(v.template get<std::string>());
    case J::value_t::array: {
      std::vector<LiteralValue> items;
      items.reserve(v.size());
      for (const auto& el : v) items.push_back(literalOf(el));
      return LiteralValue::Array(std::move(items));
    }
    case J::value_t::object: {
      Members members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), literalOf(it.value()));
      return LiteralValue::Object(std::move(members));
    }
    default: return LiteralValue::Null();
  }
}

// The JSON form of a 32-bit float: its shortest digits, then the writer's
// number rules.
std::string float32JSON(float f) {
  char buf[32];
  // Tries one to nine significant digits and stops at the first text that reads back as the same
  // float. For 0.1f the first try, "0.1", already matches. Nine digits identify every finite
  // float, so the loop ends on a match for the finite values cellLiteral passes.
  for (int precision = 1; precision <= 9; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
  // The short digits are read as a double of their own; widening f directly would give
  // 0.10000000149011612 for 0.1f.
  return support::FormatJsonNumber(std::strtod(buf, nullptr));
}

bool isNumberLiteral(const std::string& text) {
  auto parsed = support::ParseJsonLiteral(text);
  // Comparing the parsed text with the input also refuses text that the parser accepts but does
  // not keep exactly as written.
  return parsed.ok() && parsed->kind() == LiteralValue::Kind::Number && parsed->text() == text;
}

// A typed cell as JSON; a value without a JSON form (a malformed literal,
// NaN, an infinity) gives the display text.
LiteralValue cellLiteral(const render::Cell& c, const std::string& display) {
  // A case that returns has a JSON form; a case that breaks falls through to the display text
  // after the switch.
  switch (c.kind()) {
    case render::Cell::Kind::Null: return LiteralValue::Null();
    case render::Cell::Kind::Bool: return LiteralValue::Bool(c.boolValue());
    case render::Cell::Kind::Text: return textValue(c.text());
    case render::Cell::Kind::Number:
      // The cell's own digits are passed on without a trip through a double, so long decimals lose
      // no precision.
      if (isNumberLiteral(c.text())) return LiteralValue::Number(c.text());
      break;
    case render::Cell::Kind::Float64:
      if (std::isfinite(c.float64Value())) return LiteralValue::Number(support::FormatJsonNumber(c.float64Value()));
      break;
    case render::Cell::Kind::Float32:
      if (std::isfinite(c.float32Value())) return LiteralValue::Number(float32JSON(c.float32Value()));
      break;
    case render::Cell::Kind::Int32: return intValue(c.int32Value());
    case render::Cell::Kind::Int64: return intValue(c.int64Value());
    case render::Cell::Kind::List:
    case render::Cell::Kind::Object: return metricLiteral(c.json());
  }
  return textValue(display);
}

// The lookup rule of the metric record: a key the primary object has (null
// included) comes from it, any other from the secondary.
class contractSource {
 public:
  // Anything but an object is stored as a null pointer, so find needs no type checks. The pointers
  // are borrowed: both documents must outlive this source.
  contractSource(const Json* primary, const Json* secondary)
      : primary_(primary != nullptr && primary->is_object() ? primary : nullptr),
        secondary_(secondary != nullptr && secondary->is_object() ? secondary : nullptr) {}

  // Presence decides, not content: an empty string in the primary hides a filled one in the
  // secondary. A null pointer means that neither object has the key, whereas a JSON null gives a
  // valid pointer, and callers rely on that difference.
  const Json* find(std::string_view key) const {
    if (primary_ != nullptr) {
      if (auto it = primary_->find(key); it != primary_->end()) return &*it;
    }
    if (secondary_ != nullptr) {
      if (auto it = secondary_->find(key); it != secondary_->end()) return &*it;
    }
    return nullptr;
  }
  // A missing key reads as empty text, the same as a member that is present but empty.
  std::string text(std::string_view key) const {
    const Json* v = find(key);
    return v != nullptr ? stringValue(*v) : std::string();
  }

 private:
  const Json* primary_;
  const Json* secondary_;
};

// The id and name are written even when empty, because metricContractFieldValue accepts a field
// that has just one of them.
LiteralValue fieldJSON(const metricContractField& f) {
  Members m;
  addText(m, "id", f.ID);
  addText(m, "name", f.Name);
  addTextIfSet(m, "type", f.Type);
  addTextIfSet(m, "role", f.Role);
  addTextIfSet(m, "datasetId", f.DatasetID);
  return LiteralValue::Object(std::move(m));
}

LiteralValue fieldsJSON(const std::vector<metricContractField>& fields) {
  std::vector<LiteralValue> items;
  for (const auto& f : fields) items.push_back(fieldJSON(f));
  return LiteralValue::Array(std::move(items));
}

template <class T, class Fn>
void addSlot(Members& m, const char* key, const metricContractSlot<T>& slot, Fn&& toJSON) {
  // An absent slot adds nothing, a present slot without a value adds null, and a present slot
  // holding 5 adds 5. The converter runs only when there is a value to convert.
  if (!slot.present) return;
  m.emplace_back(key, slot.value ? toJSON(*slot.value) : LiteralValue::Null());
}

// A list member of the record: null stays null, a list gives the records of
// its usable elements, anything else an empty list.
template <class Fn>
auto contractList(const Json& v, Fn&& element) {
  using T = typename std::invoke_result_t<Fn, const Json&>::value_type;
  // Present is set from the start because callers come here only after finding the key; the paths
  // below differ only in the value.
  metricContractSlot<std::vector<T>> slot{true, std::nullopt};
  if (v.is_null()) return slot;
  // Creating the list before the array check is what makes a string or object give an empty list
  // rather than null.
  slot.value.emplace();
  if (!v.is_array()) return slot;
  for (const Json& el : v) {
    // Unusable elements are dropped without an error, so the result can be shorter than the input:
    // for fields, [{"name":"a"}, 3, {}] gives one record.
    if (auto record = element(el)) slot.value->push_back(std::move(*record));
  }
  return slot;
}

// Shared by metrics and tree nodes. Both values are shown so that the reader can tell which of the
// two is empty.
std::string contractIDNameError(std::string_view what, const std::string& id, const std::string& name) {
  return fmt::format("{}响应缺少稳定契约必填字段: id={} name={}", what, support::Quote(id), support::Quote(name));
}

}  // namespace

LiteralValue metricLiteral(const Json& v) { return literalOf(v); }
LiteralValue metricLiteral(const support::OrderedJson& v) { return literalOf(v); }

TESSVAR_GCC12_STRING_BOUNDS_BEGIN
Error writeMetricJSONEnvelope(std::ostream& w, std::string_view schemaVersion, std::string_view command,
                              std::string_view resultMode, int64_t rowCount, const std::vector<std::string>& columns,
                              const LiteralValue* data, std::string_view path) {
  Members m;
  m.emplace_back("schemaVersion", textValue(std::string(schemaVersion)));
  m.emplace_back("command", textValue(std::string(command)));
  m.emplace_back("resultMode", textValue(std::string(resultMode)));
  m.emplace_back("rowCount", intValue(rowCount));
  // The row count is written as given and is not compared with the data, so callers must keep the
  // two in step.
  if (!columns.empty()) {
    std::vector<LiteralValue> names;
    for (const auto& c : columns) names.push_back(textValue(c));
    m.emplace_back("columns", LiteralValue::Array(std::move(names)));
  }
  // A null pointer leaves the member out, while a pointer to a null literal writes "data" as null.
  // The document is copied, so the caller's stays intact.
  if (data != nullptr) m.emplace_back("data", *data);
  if (!path.empty()) m.emplace_back("path", textValue(std::string(path)));
  w << LiteralValue::Object(std::move(m)).Write({.indent = true}) << '\n';
  // Flushing before the check brings out failures that buffering would hide until later. A stream
  // that had already failed before the call is reported as a write error too.
  w.flush();
  if (!w) return support::NewError("write error");
  return {};
}
TESSVAR_GCC12_STRING_BOUNDS_END

Error writeMetricInlineJSON(std::ostream& w, std::string_view command, const LiteralValue& data, int64_t rowCount,
                            const std::vector<std::string>& columns) {
  // Because data is taken by reference, its address is never null and the "data" member is always
  // written on this path.
  return writeMetricJSONEnvelope(w, kMetricSchemaVersion, command, kMetricResultInline, rowCount, columns, &data, "");
}

LiteralValue metricTabularRecords(const render::TabularData* table) {
  std::vector<LiteralValue> records;
  if (table == nullptr) return LiteralValue::Array();
  for (size_t r = 0; r < table->Rows.size(); ++r) {
    const auto& row = table->Rows[r];
    // The typed rows may be fewer than the display rows, and a typed row may be shorter than its
    // display row; each gap falls back to the display text of that cell.
    const std::vector<render::Cell>* typed = r < table->RawRows.size() ? &table->RawRows[r] : nullptr;
    // The map sorts members by header and merges equal headers. Headers b, a, b over the texts 1,
    // 2, 3 give {"a":"2","b":"3"}.
    std::map<std::string, LiteralValue> record;
    // The shorter side sets the limit: three headers over a row of two cells give two members, and
    // cells beyond the headers are dropped.
    for (size_t c = 0; c < table->Headers.size() && c < row.size(); ++c) {
      record[table->Headers[c]] =
          typed != nullptr && c < typed->size() ? cellLiteral((*typed)[c], row[c]) : textValue(row[c]);
    }
    // Only the values are really moved; map keys are const, so they are copied.
    Members members(std::make_move_iterator(record.begin()), std::make_move_iterator(record.end()));
    records.push_back(LiteralValue::Object(std::move(members)));
  }
  return LiteralValue::Array(std::move(records));
}

// ---- the metric record ----------------------------------------------------

std::optional<metricContractDataset> metricContractDatasetValue(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  metricContractDataset d{support::JsonFirstText(v, {"dsId", "id"}), support::JsonTextMember(v, "name")};
  // One of the two is enough: {"name":"Sales"} is kept with an empty id, and only a dataset with
  // neither is dropped.
  if (d.ID.empty() && d.Name.empty()) return std::nullopt;
  return d;
}

// Used both for the elements of a list and for the single time field. An empty result makes the
// list skip the element but makes the time field null.
std::optional<metricContractField> metricContractFieldValue(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  metricContractField f{support::JsonTextMember(v, "fdId"), support::JsonTextMember(v, "name"),
                        support::JsonTextMember(v, "fdType"), support::JsonTextMember(v, "metaType"),
                        support::JsonTextMember(v, "dsId")};
  if (f.ID.empty() && f.Name.empty()) return std::nullopt;
  return f;
}

metricContractSlot<std::vector<metricContractField>> metricContractFields(const Json& v) {
  return contractList(v, metricContractFieldValue);
}

std::vector<metricContractAcceleration> metricContractAccelerations(const std::vector<Json>& items) {
  std::vector<metricContractAcceleration> out;
  for (const Json& item : items) {
    std::string id = support::JsonTextMember(item, "id");
    // An entry without an id is skipped, so a list that was not empty can still give an empty
    // result.
    if (id.empty()) continue;
    metricContractAcceleration a{std::move(id), {}};
    // Having the key and having an integer are recorded separately: without the key "priority" is
    // left out, and with a value that is no integer it is written as null.
    if (const Json* p = support::JsonMember(item, "acceleratePriority")) {
      a.Priority.present = true;
      a.Priority.value = intFromJSONValue(*p);
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<metricContractStatistics> metricContractStatisticsValue(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  metricContractStatistics s;
  if (const Json* ref = support::JsonMember(v, "referenceAllCnt")) s.ReferenceCount = intFromJSONValue(*ref);
  if (const Json* view = support::JsonMember(v, "viewCnt")) s.ViewCount = intFromJSONValue(*view);
  // The test is for presence, not size: a count of 0 keeps the record, and only two missing counts
  // drop it, so no empty "statistics" object is written.
  if (!s.ReferenceCount && !s.ViewCount) return std::nullopt;
  return s;
}

std::optional<metricContractPermissions> metricContractPermissionsValue(const Json* canManage, const Json* canUse) {
  metricContractPermissions p;
  // Only real JSON booleans count; the text "true" or the number 1 leaves the flag unset. A false
  // is still a value and keeps the record.
  if (canManage != nullptr && canManage->is_boolean()) p.CanManage = canManage->get<bool>();
  if (canUse != nullptr && canUse->is_boolean()) p.CanUse = canUse->get<bool>();
  if (!p.CanManage && !p.CanUse) return std::nullopt;
  return p;
}

metricContractSlot<std::vector<metricContractCustomAttribute>> metricContractCustomAttributes(const Json& v) {
  return contractList(v, [](const Json& el) -> std::optional<metricContractCustomAttribute> {
    std::string name = support::JsonTextMember(el, "name");
    if (name.empty()) return std::nullopt;
    const Json* values = support::JsonListMember(el, "values");
    // The name is the only required member. The list is copied out of the source, so the record
    // does not depend on the reply staying alive.
    return metricContractCustomAttribute{support::JsonTextMember(el, "id"), std::move(name),
                                         support::JsonTextMember(el, "valueType"),
                                         values != nullptr ? *values : Json(nullptr)};
  });
}

Result<metricContractMetric> metricContractFromRaw(const Json* primary, const Json* secondary,
                                                   const std::vector<Json>* accelerations) {
  contractSource src(primary, secondary);
  metricContractMetric m;
  m.ID = src.text("id");
  m.Name = src.text("name");
  m.Status = src.text("status");
  m.Type = src.text("subType");
  m.Description = src.text("desc");
  m.ProjectID = src.text("projectId");
  m.UpdatedAt = src.text("utime");
  m.DirectoryID = src.text("dirId");
  // The fallback starts only after both sources were asked for "dirId", so a "dirId" in the
  // secondary wins over a "parentDirId" in the primary.
  if (m.DirectoryID.empty()) m.DirectoryID = src.text("parentDirId");

  // An empty list passed in still sets the member and is later written as []; only a null pointer
  // leaves it out.
  if (accelerations != nullptr) m.Accelerations = metricContractAccelerations(*accelerations);
  if (const Json* stats = src.find("statisticsData")) m.Statistics = metricContractStatisticsValue(*stats);
  // The flags are looked up one by one, so one may come from the primary and the other from the
  // secondary.
  m.Permissions = metricContractPermissionsValue(src.find("canManage"), src.find("canUse"));

  if (const Json* dims = src.find("applicableDims")) m.Dimensions = metricContractFields(*dims);
  // The key alone makes the slot present, so an unusable value such as {} is written as
  // "timeField": null instead of disappearing.
  if (const Json* timeDim = src.find("timeDim")) {
    m.TimeField.present = true;
    m.TimeField.value = metricContractFieldValue(*timeDim);
  }
  if (const Json* fields = src.find("fdInfos")) m.MeasureFields = metricContractFields(*fields);
  if (const Json* attrs = src.find("bizAttrs")) m.Attributes = metricContractCustomAttributes(*attrs);

  // This is the only failure of the function; unusable optional parts merely leave their members
  // empty or absent.
  if (m.ID.empty() || m.Name.empty()) return support::NewError(contractIDNameError("指标", m.ID, m.Name));
  if (const Json* ds = src.find("dsInfo")) m.Dataset = metricContractDatasetValue(*ds);
  return m;
}

// Members appear in the order of the calls below, so moving a block changes the output that
// readers see.
LiteralValue metricContractMetricJSON(const metricContractMetric& r) {
  Members m;
  addText(m, "id", r.ID);
  addText(m, "name", r.Name);
  addTextIfSet(m, "status", r.Status);
  addTextIfSet(m, "type", r.Type);
  addTextIfSet(m, "description", r.Description);
  addTextIfSet(m, "projectId", r.ProjectID);
  addTextIfSet(m, "directoryId", r.DirectoryID);
  if (r.Dataset) {
    Members d;
    addText(d, "id", r.Dataset->ID);
    addTextIfSet(d, "name", r.Dataset->Name);
    m.emplace_back("dataset", LiteralValue::Object(std::move(d)));
  }
  addSlot(m, "dimensions", r.Dimensions, fieldsJSON);
  addSlot(m, "timeField", r.TimeField, fieldJSON);
  addSlot(m, "measureFields", r.MeasureFields, fieldsJSON);
  // metricContractFromRaw leaves Match unset, so this member appears only when a caller has filled
  // it in.
  if (r.Match) {
    Members match;
    addText(match, "field", r.Match->Field);
    addText(match, "mode", r.Match->Mode);
    if (r.Match->Priority != 0) match.emplace_back("priority", intValue(r.Match->Priority));
    addTextIfSet(match, "keyword", r.Match->Keyword);
    m.emplace_back("match", LiteralValue::Object(std::move(match)));
  }
  // The test asks whether a list was supplied, not whether it has entries.
  if (r.Accelerations) {
    std::vector<LiteralValue> items;
    for (const auto& a : *r.Accelerations) {
      Members acc;
      addText(acc, "id", a.ID);
      addSlot(acc, "priority", a.Priority, intValue);
      items.push_back(LiteralValue::Object(std::move(acc)));
    }
    m.emplace_back("accelerations", LiteralValue::Array(std::move(items)));
  }
  if (r.Statistics) {
    Members s;
    if (r.Statistics->ReferenceCount) s.emplace_back("referenceCount", intValue(*r.Statistics->ReferenceCount));
    if (r.Statistics->ViewCount) s.emplace_back("viewCount", intValue(*r.Statistics->ViewCount));
    m.emplace_back("statistics", LiteralValue::Object(std::move(s)));
  }
  if (r.Permissions) {
    Members p;
    if (r.Permissions->CanManage) p.emplace_back("canManage", LiteralValue::Bool(*r.Permissions->CanManage));
    if (r.Permissions->CanUse) p.emplace_back("canUse", LiteralValue::Bool(*r.Permissions->CanUse));
    m.emplace_back("permissions", LiteralValue::Object(std::move(p)));
  }
  addSlot(m, "customAttributes", r.Attributes, [](const std::vector<metricContractCustomAttribute>& attrs) {
    std::vector<LiteralValue> items;
    for (const auto& a : attrs) {
      Members attr;
      addTextIfSet(attr, "id", a.ID);
      addText(attr, "name", a.Name);
      addTextIfSet(attr, "type", a.Type);
      // Written for each attribute, with null standing for a source that had no list. The elements
      // pass through unfiltered, whatever their types.
      attr.emplace_back("values", metricLiteral(a.Values));
      items.push_back(LiteralValue::Object(std::move(attr)));
    }
    return LiteralValue::Array(std::move(items));
  });
  addTextIfSet(m, "updatedAt", r.UpdatedAt);
  return LiteralValue::Object(std::move(m));
}

// ---- the directory tree ---------------------------------------------------

void metricContractTreeMetadata(metricContractTreeNode& node, const Json& source, bool brief) {
  // In brief mode the four optionals stay unset, and metricContractTreeNodeJSON then omits them
  // without needing the flag itself.
  if (brief) return;
  if (const Json* n = support::JsonMember(source, "metricCnt")) node.MetricCount = intFromJSONValue(*n);
  if (const Json* n = support::JsonMember(source, "allMetricCnt")) node.AllMetricCount = intFromJSONValue(*n);
  node.CanManage = support::JsonBoolMember(source, "canManage");
  node.CanUse = support::JsonBoolMember(source, "canUse");
}

Error validateMetricContractTreeNode(const metricContractTreeNode& node, std::string_view what) {
  // Stricter than the field and dataset rule: a node needs both id and name. The default Error
  // returned below means success.
  if (node.ID.empty() || node.Name.empty()) return support::NewError(contractIDNameError(what, node.ID, node.Name));
  return {};
}

Result<metricContractTreeNode> metricContractTreeDirectory(const Json& directory, bool brief) {
  metricContractTreeNode node;
  node.ID = support::JsonTextMember(directory, "id");
  node.Name = support::JsonTextMember(directory, "name");
  node.Type = support::JsonTextMember(directory, "type");
  if (node.Type.empty()) node.Type = "METRIC_DIRECTORY";
  // Checked before the children are visited, so when a directory and its descendant are both bad,
  // the outer one is reported.
  if (Error err = validateMetricContractTreeNode(node, "指标目录")) return err;
  metricContractTreeMetadata(node, directory, brief);
  if (const Json* contents = support::JsonListMember(directory, "contents")) {
    for (const Json& child : *contents) {
      // Elements that are not objects are skipped, but an object without id or name, such as {},
      // fails the whole tree through the recursive call.
      if (!child.is_object()) continue;
      auto childNode = metricContractTreeDirectory(child, brief);
      if (!childNode.ok()) return childNode.error();
      node.Children.push_back(std::move(*childNode));
    }
  }
  return node;
}

Result<metricContractTreeNode> metricContractTreeProject(const Json& project, bool brief) {
  metricContractTreeNode node;
  node.ID = support::JsonTextMember(project, "id");
  node.Name = support::JsonTextMember(project, "name");
  // Any type in the source is ignored. The children stay empty here; metricContractTree attaches
  // the directory.
  node.Type = "METRIC_PROJECT";
  if (Error err = validateMetricContractTreeNode(node, "指标主题")) return err;
  metricContractTreeMetadata(node, project, brief);
  return node;
}

Result<metricContractTreeNode> metricContractTree(const Json& combined, bool brief) {
  // The values are matched by position, so this line must follow the member order of
  // metricContractTreeNode. The last five are the unset counts and flags and the empty child list.
  metricContractTreeNode root{"metric-directory-tree", "metricDirectoryTree", "ROOT", {}, {}, {}, {}, {}};
  const Json* entries = support::JsonListMember(combined, "response");
  // A reply without the list is not an error; the result is the bare root.
  if (entries == nullptr) return root;
  for (const Json& entry : *entries) {
    const Json* project = support::JsonObjectMember(entry, "project");
    // Skipping the entry also drops its directory tree, as there is no project node to hang it on.
    if (project == nullptr) continue;
    auto node = metricContractTreeProject(*project, brief);
    if (!node.ok()) return node.error();
    if (const Json* tree = support::JsonObjectMember(entry, "tree")) {
      auto dir = metricContractTreeDirectory(*tree, brief);
      if (!dir.ok()) return dir.error();
      // The top directory becomes the project's single child; its contents are not merged into the
      // project.
      node->Children.push_back(std::move(*dir));
    }
    root.Children.push_back(std::move(*node));
  }
  return root;
}

// The fixed root counts as well: a root over two projects with one directory each gives 1 + 2 + 2
// = 5.
int64_t metricContractTreeNodeCount(const metricContractTreeNode& node) {
  int64_t n = 1;
  for (const auto& child : node.Children) n += metricContractTreeNodeCount(child);
  return n;
}

LiteralValue metricContractTreeNodeJSON(const metricContractTreeNode& node) {
  Members m;
  addTextIfSet(m, "id", node.ID);
  addText(m, "name", node.Name);
  addText(m, "type", node.Type);
  // A count of 0 is written, since only an unset optional is left out.
  if (node.MetricCount) m.emplace_back("metricCount", intValue(*node.MetricCount));
  if (node.AllMetricCount) m.emplace_back("allMetricCount", intValue(*node.AllMetricCount));
  if (node.CanManage) m.emplace_back("canManage", LiteralValue::Bool(*node.CanManage));
  if (node.CanUse) m.emplace_back("canUse", LiteralValue::Bool(*node.CanUse));
  std::vector<LiteralValue> children;
  for (const auto& child : node.Children) children.push_back(metricContractTreeNodeJSON(child));
  // A leaf gets an empty list, so readers can walk the tree without testing for the member.
  m.emplace_back("children", LiteralValue::Array(std::move(children)));
  return LiteralValue::Object(std::move(m));
}

}  // namespace tessvar::cmdcore::metric
