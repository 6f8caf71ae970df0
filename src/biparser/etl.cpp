/*
 * Turns the raw nodes of an ETL flow into trimmed, cross-linked records and counts them by type.
 * GetNodeList drives the work: etlRawNodes picks the source, each node's config is merged over its
 * own members, and processETLNode derives the keys of its type before filtering by
 * kETLNodeKeptKeys. Only when all records exist are sources and consumers linked by node id.
 * BuildETLSummary then works from the finished records alone, relying on the derived keys.
 */
#include "biparser/etl.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>

namespace tessvar::biparser {

using support::Json;

namespace {

// The keys a node record keeps; everything else of a raw node is dropped.
constexpr std::array<std::string_view, 64> kETLNodeKeptKeys = {
    "id",
    "name",
    "type",
    "sources",
    "position",
    "inputDsId",
    "displayType",
    "cascadeUpdateEnabled",
    "previewScope",
    "previewLimit",
    "previewCombineType",
    "previewConditions",
    "outputDsName",
    "parentDirId",
    "parentDirName",
    "dataSourceDsId",
    "dataSourceCreated",
    "dirPath",
    "dirPathFormatted",
    "columnValue",
    "formulaNames",
    "formulaTypes",
    "formulaExprs",
    "formulaJsons",
    "targetFieldName",
    "fields",
    "separator",
    "removeSelectedFields",
    "newDimJsons",
    "newMetricJsons",
    "zoneRowJsons",
    "zoneMetricJsons",
    "columnJsons",
    "columnName",
    "columnType",
    "columnTypes",
    "dimName",
    "metricName",
    "groupBy",
    "fieldJsons",
    "aggrColumn",
    "aggrType",
    "sameAsOld",
    "conditionJsons",
    "combineType",
    "columnNames",
    "fromText",
    "toText",
    "targetField",
    "valueMappingJsons",
    "defaultValueJson",
    "columnValueMappingJsons",
    "sqlScript",
    "sqlEncoded",
    "fusionFullJson",
    "fusionDsKeys",
    "fusionColumnJsons",
    "fusionSelectedColumnJsons",
    "columnFuseJsons",
    "unionType",
    "unionSchemaSource",
    "isValid",
    "isConfigured",
    "equivalentSql",
};

// The compact JSON text of each element of a server list.
Json etlJsonTexts(const Json& list) {
  Json out = Json::array();
  for (const Json& el : list) out.push_back(support::WriteJson(el));
  return out;
}

bool etlIsList(const Json* v) { return v != nullptr && v->is_array(); }
bool etlIsObject(const Json* v) { return v != nullptr && v->is_object(); }

// node[target] := the JSON texts of src[key], when that is a list.
void etlTextsFrom(Json& node, std::string_view target, const Json& src, std::string_view key) {
  const Json* v = support::JsonMember(src, key);
  // A value that is not a list leaves the target key unset, while an empty list gives an empty
  // one.
  if (etlIsList(v)) node[std::string(target)] = etlJsonTexts(*v);
}

// "fusionFullJson" and "fusionDsKeys" of a join or append node.
void etlFusionBasics(Json& node, const Json& fusion) {
  node["fusionFullJson"] = support::WriteJson(fusion);
  const Json* sources = support::JsonMember(fusion, "dataSources");
  if (!etlIsList(sources)) return;
  Json keys = Json::array();
  for (const Json& ds : *sources) {
    if (!ds.is_object()) continue;
    const std::string* key = support::JsonStringMember(ds, "key");
    // A source without a text key adds an empty text, so the keys stay in step with the object
    // entries of dataSources.
    keys.push_back(key != nullptr ? *key : std::string());
  }
  node["fusionDsKeys"] = std::move(keys);
}

// "columnType" and "columnValue" from a "value" object, which is removed.
void etlLiftValue(Json& node) {
  const Json* value = support::JsonMember(node, "value");
  // When "value" is not an object it stays in the node, and processETLNode drops it later because
  // it is not a kept key. Any flat columnType or columnValue is then left untouched.
  if (!etlIsObject(value)) return;
  // Both parts are copied out first, since `value` points into the node that the lines below
  // change. {"value": {"type": "STRING", "value": "x"}} becomes columnType "STRING" and
  // columnValue "x".
  Json type = support::JsonMemberOrNull(*value, "type");
  Json constant = support::JsonMemberOrNull(*value, "value");
  node["columnType"] = std::move(type);
  node["columnValue"] = std::move(constant);
  node.erase("value");
}

// Each branch replaces the raw settings of one node type with derived keys; a type without a
// branch passes unchanged. A new derived key must also be listed in kETLNodeKeptKeys, or
// processETLNode silently drops it. Values are copied out of the node before it is written to,
// because the pointers from JsonMember refer into it.
void etlDeriveKeys(Json& node, const std::string& type) {
  if (type == "GROUP_BY") {
    const Json* dim = support::JsonMember(node, "newDim");
    const Json* metric = support::JsonMember(node, "newMetric");
    // Both lists are always written, empty when the raw member is missing; the zone lists below
    // appear only when zoneData holds them.
    Json dims = etlIsList(dim) ? etlJsonTexts(*dim) : Json::array();
    Json metrics = etlIsList(metric) ? etlJsonTexts(*metric) : Json::array();
    node["newDimJsons"] = std::move(dims);
    node["newMetricJsons"] = std::move(metrics);
    if (const Json* zone = support::JsonMember(node, "zoneData"); etlIsObject(zone)) {
      Json z = *zone;
      etlTextsFrom(node, "zoneRowJsons", z, "row");
      etlTextsFrom(node, "zoneMetricJsons", z, "metric");
    }
    node.erase("newDim");
    node.erase("newMetric");
    node.erase("zoneData");
  } else if (type == "JOIN_DATA" || type == "APPEND_ROWS") {
    if (const Json* df = support::JsonMember(node, "dataFusion"); etlIsObject(df)) {
      Json fusion = *df;
      etlFusionBasics(node, fusion);
      // Join nodes get only the two basic fusion keys; the column lists and union settings are for
      // appended rows.
      if (type == "APPEND_ROWS") {
        etlTextsFrom(node, "fusionColumnJsons", fusion, "columnList");
        etlTextsFrom(node, "fusionSelectedColumnJsons", fusion, "selectedColumns");
        node["unionType"] = support::JsonMemberOrNull(fusion, "unionType");
        node["unionSchemaSource"] = support::JsonMemberOrNull(fusion, "schemaSource");
      }
    }
    node.erase("dataFusion");
  } else if (type == "CALCULATOR") {
    if (const Json* f = support::JsonMember(node, "formulas"); etlIsList(f)) {
      Json formulas = *f;
      // Names, types and expressions are parallel lists: index i refers to the same formula in all
      // three, with null for a missing member. formulaJsons also keeps elements that are not
      // objects, so [{"name": "a"}, 5] gives one name but two texts, and its indexes can differ.
      Json names = Json::array(), types = Json::array(), exprs = Json::array();
      for (const Json& el : formulas) {
        if (!el.is_object()) continue;
        names.push_back(support::JsonMemberOrNull(el, "name"));
        types.push_back(support::JsonMemberOrNull(el, "type"));
        exprs.push_back(support::JsonMemberOrNull(el, "expr"));
      }
      node["formulaNames"] = std::move(names);
      node["formulaTypes"] = std::move(types);
      node["formulaExprs"] = std::move(exprs);
      node["formulaJsons"] = etlJsonTexts(formulas);
    }
    node.erase("formulas");
  } else if (type == "SQL_SCRIPT") {
    // The script is passed on as received, without decoding; sqlEncoded carries the flag for the
    // reader. Both keys are set even when the raw members are missing, then as null.
    Json encoded = support::JsonMemberOrNull(node, "ifEncoded");
    Json sql = support::JsonMemberOrNull(node, "sql");
    node["sqlEncoded"] = std::move(encoded);
    node["sqlScript"] = std::move(sql);
    node.erase("ifEncoded");
    node.erase("sql");
  } else if (type == "FILTER_ROWS") {
    if (const Json* c = support::JsonMember(node, "conditions"); etlIsList(c))
      node["conditionJsons"] = etlJsonTexts(*c);
    node.erase("conditions");
  } else if (type == "VALUE_MAPPER") {
    node["columnName"] = support::JsonMemberOrNull(node, "column");
    if (const Json* m = support::JsonMember(node, "mappings"); etlIsList(m))
      node["valueMappingJsons"] = etlJsonTexts(*m);
    // A null default counts as no default, while 0, false or an empty text is kept. The value is
    // stored as JSON text, so a text default keeps its quotes.
    if (const Json* d = support::JsonMember(node, "defaultValue"); d != nullptr && !d->is_null()) {
      node["defaultValueJson"] = support::WriteJson(*d);
    }
    node.erase("column");
    node.erase("mappings");
    node.erase("defaultValue");
  } else if (type == "ADD_CONSTANTS") {
    etlLiftValue(node);
    node["columnName"] = support::JsonMemberOrNull(node, "newColumnName");
    node.erase("newColumnName");
  } else if (type == "INPUT_DATASET") {
    if (const Json* p = support::JsonMember(node, "preview"); etlIsObject(p)) {
      // The copy keeps `config` below valid while new keys are written to the node.
      Json preview = *p;
      node["previewScope"] = support::JsonMemberOrNull(preview, "scope");
      if (const Json* config = support::JsonMember(preview, "config"); etlIsObject(config)) {
        node["previewLimit"] = support::JsonMemberOrNull(*config, "limit");
        node["previewCombineType"] = support::JsonMemberOrNull(*config, "combineType");
        etlTextsFrom(node, "previewConditions", *config, "conditions");
      }
    }
    node.erase("preview");
  } else if (type == "OUTPUT_DATASET") {
    if (const Json* d = support::JsonMember(node, "dataSource"); etlIsObject(d)) {
      Json ds = *d;
      node["parentDirName"] = support::JsonMemberOrNull(ds, "parentDirName");
      node["dataSourceDsId"] = support::JsonMemberOrNull(ds, "dsId");
      node["dataSourceCreated"] = support::JsonMemberOrNull(ds, "created");
      if (const Json* path = support::JsonMember(ds, "dirPath"); etlIsList(path)) {
        std::string formatted;
        // Tracks whether a name was added, which an empty `formatted` could not tell: names "" and
        // "A" give " > A". Folders "Sales" and "Reports" give "Sales > Reports", and entries
        // without a text dirName are skipped.
        bool any = false;
        for (const Json& dir : *path) {
          const std::string* name = support::JsonStringMember(dir, "dirName");
          if (name == nullptr) continue;
          if (any) formatted += " > ";
          formatted += *name;
          any = true;
        }
        if (any) node["dirPathFormatted"] = formatted;
        // The full path is kept as JSON text even when no folder had a name and dirPathFormatted
        // is left out.
        node["dirPath"] = support::WriteJson(*path);
      }
    }
    node.erase("dataSource");
  } else if (type == "SELECT_COLUMNS" || type == "COLLAPSE_COLUMNS") {
    if (const Json* c = support::JsonMember(node, "columns"); etlIsList(c)) node["columnJsons"] = etlJsonTexts(*c);
    node.erase("columns");
  } else if (type == "SET_COLUMN_VALUE") {
    etlLiftValue(node);
  } else if (type == "UNCOLLAPSE_COLUMNS") {
    node["columnName"] = support::JsonMemberOrNull(node, "column");
    node.erase("column");
    if (const Json* f = support::JsonMember(node, "fields"); etlIsList(f)) {
      node["fieldJsons"] = etlJsonTexts(*f);
      // Unlike the other raw keys erased in this function, "fields" is itself a kept key. Without
      // this erase the list would reach the record twice; a value that is not a list stays as it
      // is.
      node.erase("fields");
    }
  } else if (type == "SINGLE_VALUE_MAPPER") {
    if (const Json* m = support::JsonMember(node, "mappings"); etlIsList(m)) {
      // The target key differs from that of VALUE_MAPPER, although both read "mappings".
      node["columnValueMappingJsons"] = etlJsonTexts(*m);
    }
    node.erase("mappings");
  }
}

// The raw nodes of the first source that yields any.
std::vector<Json> etlRawNodes(const Json& detail) {
  std::vector<Json> raw;
  if (const std::string* meta = support::JsonStringMember(detail, "meta"); meta != nullptr && !meta->empty()) {
    auto parsed = support::ParseJson(*meta);
    // The meta text is taken whole or not at all: a single element that is neither object nor null
    // sends the search on to "actions". A null element becomes an empty node and still counts as
    // one.
    if (parsed.ok() && parsed->is_array() &&
        std::all_of(parsed->begin(), parsed->end(), [](const Json& n) { return n.is_object() || n.is_null(); })) {
      for (Json& n : *parsed) raw.push_back(n.is_null() ? Json::object() : std::move(n));
      // An empty list does not settle the matter; the next source is tried.
      if (!raw.empty()) return raw;
    }
  }
  if (const Json* actions = support::JsonMember(detail, "actions"); etlIsList(actions)) {
    for (const Json& n : *actions) {
      // Here bad elements are skipped one by one, unlike in the meta text.
      if (n.is_object()) raw.push_back(n);
    }
    if (!raw.empty()) return raw;
  }
  if (const Json* order = support::JsonMember(detail, "nodeOrderList"); etlIsList(order)) {
    const Json* actionMap = support::JsonMember(detail, "actionMap");
    if (!etlIsObject(actionMap)) return {};
    for (const Json& id : *order) {
      if (!id.is_string()) continue;
      // The order list decides the sequence. Ids unknown to actionMap are skipped, and an id
      // listed twice yields its node twice.
      auto it = actionMap->find(id.get_ref<const std::string&>());
      if (it != actionMap->end() && it->is_object()) raw.push_back(*it);
    }
  }
  return raw;
}

std::string etlIDText(const Json& record) {
  const std::string* id = support::JsonStringMember(record, "id");
  return id != nullptr ? *id : std::string();
}

}  // namespace

bool IsETLNodeKeptKey(std::string_view key) {
  return std::find(kETLNodeKeptKeys.begin(), kETLNodeKeptKeys.end(), key) != kETLNodeKeptKeys.end();
}

Json processETLNode(Json node) {
  if (const std::string* type = support::JsonStringMember(node, "type")) {
    // The type is copied because `type` points into the node, which etlDeriveKeys changes while
    // still comparing it.
    const std::string kind = *type;
    etlDeriveKeys(node, kind);
  }
  Json record = Json::object();
  for (auto it = node.begin(); it != node.end(); ++it) {
    if (IsETLNodeKeptKey(it.key())) record[it.key()] = std::move(it.value());
  }
  return record;
}

ETLNodeRecords GetNodeList(const Json& detail) {
  ETLNodeRecords records;
  for (Json& raw : etlRawNodes(detail)) {
    Json merged = Json::object();
    for (auto it = raw.begin(); it != raw.end(); ++it) {
      // Members are moved out of `raw`, but "config" is left in place because it is read right
      // after this loop.
      if (it.key() != "config") merged[it.key()] = std::move(it.value());
    }
    if (const Json* config = support::JsonMember(raw, "config"); etlIsObject(config)) {
      // Config members overwrite node members of the same key: name "a" with a config name "b"
      // gives "b". This covers "type" as well, and so the choice of derived keys. A config that is
      // not an object is dropped.
      for (auto it = config->begin(); it != config->end(); ++it) merged[it.key()] = it.value();
    }
    records.push_back(processETLNode(std::move(merged)));
  }

  // The names of all nodes are gathered before any source is resolved, since a node may refer to
  // one later in the list. With duplicate ids the last name wins.
  std::map<std::string, std::string> names;
  for (const Json& r : records) {
    std::string id = etlIDText(r);
    if (id.empty()) continue;
    const std::string* name = support::JsonStringMember(r, "name");
    names[id] = name != nullptr ? *name : std::string();
  }

  // Consumers are collected by source id and attached in a second pass, because the source's
  // record may already have been visited. If node "2" named "join" lists source "1" named "in",
  // node "2" gets sourcesWithNames [{"id": "1", "name": "in"}] and node "1" gets usedBy [{"id":
  // "2", "name": "join"}].
  std::map<std::string, Json> consumers;
  for (Json& r : records) {
    const Json* sources = support::JsonMember(r, "sources");
    if (!etlIsList(sources)) continue;
    Json withNames = Json::array();
    for (const Json& s : *sources) {
      if (!s.is_string() || s.get_ref<const std::string&>().empty()) continue;
      const std::string& src = s.get_ref<const std::string&>();
      auto known = names.find(src);
      // A source id that matches no node is kept with an empty name. A source listed twice gives
      // two entries here and in usedBy.
      withNames.push_back(Json{{"id", src}, {"name", known != names.end() ? known->second : std::string()}});
      consumers.try_emplace(src, Json::array())
          .first->second.push_back(Json{{"id", etlIDText(r)}, {"name", support::JsonMemberOrNull(r, "name")}});
    }
    // Written only after the loop, as `sources` points into this same record.
    if (!withNames.empty()) r["sourcesWithNames"] = std::move(withNames);
  }
  for (Json& r : records) {
    // Empty source ids were skipped above, so a record without an id finds no consumers here.
    auto it = consumers.find(etlIDText(r));
    if (it != consumers.end()) r["usedBy"] = it->second;
  }
  return records;
}

Json BuildETLSummary(const ETLNodeRecords& records) {
  if (records.empty()) return nullptr;
  std::map<std::string, int64_t> counts;
  Json inputs = Json::array(), outputs = Json::array();
  for (const Json& r : records) {
    const std::string* type = support::JsonStringMember(r, "type");
    const std::string kind = type != nullptr ? *type : std::string();
    // Counted before the checks below, so a dataset node without an id or output name is missing
    // from its list but still appears in nodeTypes. The counts add up to totalNodes.
    counts[kind] += 1;
    const std::string* name = support::JsonStringMember(r, "name");
    if (kind == "INPUT_DATASET") {
      const std::string* ds = support::JsonStringMember(r, "inputDsId");
      if (ds != nullptr && !ds->empty()) {
        // Entries are per node: a dataset read by two input nodes is listed twice.
        inputs.push_back(Json{{"dsId", *ds}, {"name", name != nullptr ? *name : std::string()}});
      }
    } else if (kind == "OUTPUT_DATASET") {
      const std::string* out = support::JsonStringMember(r, "outputDsName");
      if (out != nullptr && !out->empty()) {
        Json entry = {{"name", *out}};
        // processETLNode may have stored a null parentDirName; that is not a text, so the key is
        // left out.
        if (const std::string* dir = support::JsonStringMember(r, "parentDirName")) entry["parentDirName"] = *dir;
        outputs.push_back(std::move(entry));
      }
    }
  }
  Json types = Json::array();
  for (const auto& [kind, count] : counts) types.push_back(Json{{"type", kind}, {"count", count}});
  return Json{{"totalNodes", static_cast<int64_t>(records.size())},
              {"nodeTypes", std::move(types)},
              {"inputDatasets", std::move(inputs)},
              {"outputDatasets", std::move(outputs)}};
}

}  // namespace tessvar::biparser
