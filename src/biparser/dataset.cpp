/*
 * Reshapes a dataset's detail JSON into flat records with predictable keys. ParseDatasetDetail
 * reads the top-level facts, then the nested config and model objects, and sends both column lists
 * through fieldRecords to processDatasetField. ProcessDatasetColumns is a separate step over the
 * two lists that come out of it, and sorts their entries into overlapping groups. No state is kept
 * between calls.
 */
#include "biparser/dataset.h"

#include <string>

namespace tessvar::biparser {

using support::Json;

namespace {

// The member when it is a number, else `fallback`.
Json datasetNumber(const Json& obj, std::string_view key, Json fallback) {
  const Json* v = support::JsonMember(obj, key);
  return v != nullptr && v->is_number() ? *v : fallback;
}

// A formula that is null, an empty text or not a text counts as none. processDatasetField stores
// null for a missing formula, so its records pass through here as plain columns.
bool nonEmptyFormula(const Json& field) {
  const Json* f = support::JsonMember(field, "formula");
  return f != nullptr && f->is_string() && !f->get_ref<const std::string&>().empty();
}

Json fieldRecords(const Json& list, std::string_view defaultMeta, bool virtualColumns) {
  Json out = Json::array();
  for (const Json& c : list) {
    // Elements that are not objects are dropped, so the result can be shorter than the input list.
    if (c.is_object()) out.push_back(processDatasetField(c, defaultMeta, virtualColumns));
  }
  return out;
}

}  // namespace

Json processDatasetField(const Json& column, std::string_view defaultMetaType, bool virtualColumn) {
  Json f = Json::object();
  for (const char* key :
       {"name", "dataType", "annotation", "calculationType", "alias", "showName", "displayName", "fdType"}) {
    f[key] = support::JsonTextMember(column, key);
  }
  const std::string* meta = support::JsonStringMember(column, "metaType");
  // Only a missing or non-text metaType takes the default; an empty text from the server is kept
  // as it is.
  f["metaType"] = meta != nullptr ? *meta : std::string(defaultMetaType);
  f["seqNo"] = datasetNumber(column, "seqNo", 0);
  const Json* formula = support::JsonMember(column, "formula");
  f["formula"] = formula != nullptr ? *formula : Json();
  const std::string* base = support::JsonStringMember(column, "baseFdType");
  // Needs the loop above to have stored "fdType" as a text: with fdType "STRING" and no
  // baseFdType, the result is "STRING".
  f["baseFdType"] = base != nullptr ? *base : f["fdType"].get<std::string>();
  for (const char* key : {"fdId", "dsId"}) {
    // An empty id leaves its key out, unlike the texts above, which are stored even when empty.
    if (std::string v = support::JsonTextMember(column, key); !v.empty()) f[key] = v;
  }
  for (const char* key : {"isAggregated", "hidden", "isSensitive", "isDetectionSensitive"}) {
    const Json* v = support::JsonMember(column, key);
    // A missing flag stays missing, so readers can tell "not stated" from an explicit false.
    if (v != nullptr && v->is_boolean()) f[key] = *v;
  }
  if (virtualColumn) {
    f["isVirtual"] = true;
    if (f["calculationType"].get_ref<const std::string&>().empty()) f["calculationType"] = "normal";
  }
  return f;
}

// Each object lands in normal or calculated by its formula and, independently, in dimensions or
// metrics by its metaType. A DIM column without formula, a METRIC column with one and a virtual
// METRIC give normal 1, calculated 2, dimension 1, metric 2, total 3.
Json ProcessDatasetColumns(const Json& columns, const Json& virtualColumns) {
  Json normal = Json::array(), calculated = Json::array(), dimensions = Json::array(), metrics = Json::array();
  int64_t total = 0;
  auto classify = [&](const Json& field) {
    const std::string meta = support::JsonTextMember(field, "metaType");
    // Both spellings count as a dimension. Another metaType joins neither list, so the two counts
    // need not add up to the total.
    if (meta == "DIM" || meta == "DIMENSION") dimensions.push_back(field);
    if (meta == "METRIC") metrics.push_back(field);
  };
  if (columns.is_array()) {
    // The raw list size is added, so elements skipped below for not being objects still count in
    // the total.
    total += static_cast<int64_t>(columns.size());
    for (const Json& c : columns) {
      if (!c.is_object()) continue;
      (nonEmptyFormula(c) ? calculated : normal).push_back(c);
    }
  }
  if (virtualColumns.is_array()) {
    total += static_cast<int64_t>(virtualColumns.size());
    for (const Json& c : virtualColumns) {
      // Virtual columns are calculated whether or not they carry a formula.
      if (c.is_object()) calculated.push_back(c);
    }
  }
  for (const Json* list : {&columns, &virtualColumns}) {
    if (!list->is_array()) continue;
    for (const Json& c : *list) {
      if (c.is_object()) classify(c);
    }
  }
  Json summary = Json::object();
  // The counts must be read before the lists are moved into the summary below.
  summary["normalCount"] = static_cast<int64_t>(normal.size());
  summary["calculatedCount"] = static_cast<int64_t>(calculated.size());
  summary["dimensionCount"] = static_cast<int64_t>(dimensions.size());
  summary["metricCount"] = static_cast<int64_t>(metrics.size());
  summary["totalCount"] = total;
  summary["normalColumns"] = std::move(normal);
  summary["calculatedColumns"] = std::move(calculated);
  summary["dimensionColumns"] = std::move(dimensions);
  summary["metricColumns"] = std::move(metrics);
  return summary;
}

Json ParseDatasetDetail(const Json& data) {
  Json r = Json::object();
  for (const char* key : {"dsId", "name", "displayType", "description", "uniformResourceType", "status",
                          "parentDirName", "path", "ctime", "utime", "acId"}) {
    r[key] = support::JsonTextMember(data, key);
  }
  r["rowCount"] = datasetNumber(data, "rowCount", 0);
  r["colCount"] = datasetNumber(data, "colCount", 0);
  r["version"] = datasetNumber(data, "version", 1);
  const Json* config = support::JsonObjectMember(data, "config");
  const Json* model = support::JsonObjectMember(data, "model");
  if (config != nullptr) {
    r["sourceType"] = support::JsonTextMember(*config, "sourceType");
    const Json* schedule = support::JsonMember(*config, "enableSchedule");
    r["enableSchedule"] = schedule != nullptr && schedule->is_boolean() && schedule->get<bool>();
    // Null serves as the "not found" mark, so a physicalSize of 0 still wins over
    // latestDataPhysicalSize. With no physicalSize and a latest size of 2048 the result is 2048;
    // with neither it is 0.
    Json size = datasetNumber(*config, "physicalSize", nullptr);
    if (size.is_null()) size = datasetNumber(*config, "latestDataPhysicalSize", 0);
    r["physicalSize"] = size;
    r["datasourceModifyTime"] = support::JsonTextMember(*config, "datasourceModifyTime");
    if (const Json* last = support::JsonObjectMember(*config, "lastExecution")) r["lastExecution"] = *last;
  }
  // The query in config takes precedence; the model's is read only when config has none.
  const Json* query = config != nullptr ? support::JsonObjectMember(*config, "tableQuery") : nullptr;
  if (query == nullptr && model != nullptr) query = support::JsonObjectMember(*model, "tableQuery");
  if (query != nullptr) r["tableQuery"] = *query;
  if (const Json* cron = support::JsonObjectMember(data, "dataCronInfo")) r["dataCronInfo"] = *cron;
  if (model != nullptr) {
    r["dbType"] = support::JsonTextMember(*model, "dbType");
    if (const Json* account = support::JsonObjectMember(*model, "account"))
      r["accountName"] = support::JsonTextMember(*account, "accountName");
    const Json* inputs = support::JsonMember(*model, "inputs");
    if (inputs != nullptr && inputs->is_array() && !inputs->empty()) r["modelInputs"] = *inputs;
  }
  // A missing list leaves its key out, while an empty one gives an empty list. Plain columns
  // without a metaType default to dimensions, virtual ones to metrics.
  if (const Json* cols = support::JsonMember(data, "columns"); cols != nullptr && cols->is_array()) {
    r["columns"] = fieldRecords(*cols, "DIM", false);
  }
  if (const Json* cols = support::JsonMember(data, "virtualColumns"); cols != nullptr && cols->is_array()) {
    r["virtualColumns"] = fieldRecords(*cols, "METRIC", true);
  }
  return r;
}

}  // namespace tessvar::biparser
